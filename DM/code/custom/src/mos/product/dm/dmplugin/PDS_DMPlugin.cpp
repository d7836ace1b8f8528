// ./Settings/DM: the connection the DM client itself uses.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

// The index of a leaf is the id Java knows it by.
const Name kNames[] = {{"ConnProfile", 1}, {"UserName", 2}, {"PassWord", 3}};
const Fixed kFixed[] = {{"DM", "ConnProfile/UserName/PassWord", true}};
const char *const kSecrets[] = {"PassWord", nullptr};

int byIndex(uint16_t index, const PLang_UChar *) { return index; }

const Member kDM = {"PDS_DMPlugin", "DM.ddf", 224, 225, 0, kNames, std::size(kNames), kFixed, std::size(kFixed),
                    true, byIndex, byIndex, kSecrets, PDS_VP_SERVE_ITEMS, false, true};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_DMPlugin, kDM)
