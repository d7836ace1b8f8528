// The lock-and-wipe object: the phone keeps no LAWMO data of its own. Its
// leaves are read and written by Java (events 206, 207), its operations are
// executed by Java (208); an accepted operation goes to the integration
// layer's exec list, which tells Java to carry it out when the session
// ends. The lock code is never read back. No row of the module's table
// creates this class; a build that binds it gives it a class id.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

// The parameter id of a node is its index: what Java and the exec list
// know it by.
const Name kNames[] = {{"LAWMO", 2},      {"State", 3},      {"AvailableWipeList", 4}, {"WipeList", 5},
                       {"ListItemName", 6}, {"ToBeWiped", 7}, {"LAWMOConfig", 8},       {"NotifyUser", 9},
                       {"Operations", 10}, {"FullyLock", 11}, {"PartiallyLock", 12},    {"FactoryReset", 13},
                       {"Wipe", 14},        {"Unlock", 15},    {"Ext", 16},              {"LockCode", 17}};
const Fixed kFixed[] = {{"LAWMO", "State/Operations", true},
                        {"AvailableWipeList", "WipeList", true},
                        {"WipeList", "ListItemName/ToBeWiped", true},
                        {"LAWMOConfig", "NotifyUser", true},
                        {"Operations", "PartiallyLock/Unlock/FactoryReset", true},
                        {"Ext", "LockCode", true}};
const char *const kSecrets[] = {"LockCode", nullptr};

// The leaves Java serves.
int leaf(uint16_t index, const PLang_UChar *)
{
    return index == 3 || index == 6 || index == 7 || index == 9 || index == 17 ? index : -1;
}
int operation(uint16_t index, const PLang_UChar *) { return index >= 11 && index <= 15 ? index : -1; }

const Member kLawmo = {"PDS_LawmoPlugin", "LockAndWipe.ddf", 206, 207, 0, kNames, std::size(kNames), kFixed,
                       std::size(kFixed), false, leaf, leaf, kSecrets, 0, false, true, 208, operation};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_LawmoPlugin, kLawmo)
