// ./Settings/Streaming: the media-streaming proxy and UDP port range; the
// profile name and the network information are constants of the phone.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"Streaming", 0}, {"Name", 1},    {"ConnProfile", 2}, {"ProxyAddr", 3},
                       {"ProxyPort", 4}, {"NetInfo", 5}, {"MinUdpPort", 6},  {"MaxUdpPort", 7}};
const Fixed kFixed[] = {{"Streaming", "ConnProfile/ProxyAddr/ProxyPort/MinUdpPort/MaxUdpPort", true},
                        {"Name", "Streaming", false},
                        {"NetInfo", "EGPRS,10,100", false}};

int leaf(uint16_t index, const PLang_UChar *) { return index >= 2 && index <= 7 && index != 5 ? index : -1; }
int byIndex(uint16_t index, const PLang_UChar *) { return index; }

const Member kStreaming = {"PDS_StreamingPlugin", "Streaming.ddf", 222, 223, 231, kNames, std::size(kNames), kFixed,
                           std::size(kFixed), false, leaf, byIndex, nullptr, 0, true, false};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_StreamingPlugin, kStreaming)
