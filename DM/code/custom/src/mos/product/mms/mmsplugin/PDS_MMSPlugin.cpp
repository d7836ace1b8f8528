// ./Settings/MMS: the message centre, its access point and proxies.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"MMS", 8},       {"MMSC", 0},      {"APN", 1},      {"UserName", 2}, {"PassWord", 3},
                       {"ProxyAddr", 4}, {"ProxyPort", 5}, {"MMSProxy", 6}, {"MMSPort", 7}};
const Fixed kFixed[] = {{"MMS", "MMSC/APN/UserName/PassWord/ProxyAddr/ProxyPort", true}};
const char *const kSecrets[] = {"PassWord", nullptr};

// MMSC has index 0, so 0 is a real parameter id here and only -1 means not forwarded. The interior
// node MMS sits at 8, just past the last leaf, and so gives -1.
int leaf(uint16_t index, const PLang_UChar *) { return index <= 7 ? index : -1; }

// Reads and writes share leaf, so index 8 is refused in both directions.
const Member kMMS = {"PDS_MMSPlugin", "MMS.ddf", 216, 217, 229, kNames, std::size(kNames), kFixed, std::size(kFixed),
                     false, leaf, leaf, kSecrets, PDS_VP_SERVE_ITEMS, false, false};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_MMSPlugin, kMMS)
