// ./Settings/AGPS: the assisted-positioning server and its connection.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"AGPS", 0},           {"IAPID", 1},       {"ProviderIP", 2}, {"AGPSName", 3},
                       {"AGPSServerPort", 4}, {"ConnProfile", 5}, {"AGPSServer", 6}};
const Fixed kFixed[] = {{"AGPS", "ProviderIP/ConnProfile/AGPSServer", true}};

// A read of index 1 to 6 goes to Java under the same number; AGPS itself, index 0, gives -1
// because kFixed answers it with its child list.
int leaf(uint16_t index, const PLang_UChar *) { return index >= 1 && index <= 6 ? index : -1; }
int byIndex(uint16_t index, const PLang_UChar *) { return index; }

// Reads take their parameter id from leaf, writes from byIndex. The null secrets entry means no
// leaf is withheld from reading.
const Member kAGPS = {"PDS_AGPSPlugin", "AGPS.ddf", 218, 219, 230, kNames, std::size(kNames), kFixed,
                      std::size(kFixed), false, leaf, byIndex, nullptr, 0, true, false};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_AGPSPlugin, kAGPS)
