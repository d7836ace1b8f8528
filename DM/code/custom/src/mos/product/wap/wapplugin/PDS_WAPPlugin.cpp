// ./Settings/WAP: the browser's connection profile and start page.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

// The index of a leaf is the id Java knows it by.
const Name kNames[] = {{"ConnProfile", 1}, {"StartPage", 2}};
const Fixed kFixed[] = {{"WAP", "ConnProfile/StartPage", true}};

int byIndex(uint16_t index, const PLang_UChar *) { return index; }

const Member kWAP = {"PDS_WAPPlugin", "Wap.ddf", 200, 201, 228, kNames, std::size(kNames), kFixed, std::size(kFixed),
                     true, byIndex, byIndex, nullptr, PDS_VP_SERVE_ITEMS, false, true};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_WAPPlugin, kWAP)
