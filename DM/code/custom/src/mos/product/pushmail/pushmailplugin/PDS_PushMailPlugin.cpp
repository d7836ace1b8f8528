// ./Settings/PushMail: the mail servers for sending and receiving.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"PushMail", 0},      {"ConnProfile", 1}, {"SendServer", 2},    {"SendPort", 3}, {"SendUseSecCon", 4},
                       {"RecvServer", 5},    {"RecvPort", 6},    {"RecvUseSecCon", 7}, {"Recvpro", 8}};
const Fixed kFixed[] = {
    {"PushMail", "ConnProfile/SendServer/SendPort/SendUseSecCon/RecvServer/RecvPort/RecvUseSecCon/Recvpro", true}};

// Index 0 is the interior node and gives -1; the others pass through unchanged, so RecvPort goes
// to Java as 6. A leaf added to kNames with index 9 needs this upper bound raised too.
int leaf(uint16_t index, const PLang_UChar *) { return index >= 1 && index <= 8 ? index : -1; }

// The 0 after event 221 means no created event.
const Member kPushMail = {"PDS_PushMailPlugin", "PushMail.ddf", 220, 221, 0, kNames, std::size(kNames), kFixed,
                          std::size(kFixed), false, leaf, leaf, nullptr, 0, true, false};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_PushMailPlugin, kPushMail)
