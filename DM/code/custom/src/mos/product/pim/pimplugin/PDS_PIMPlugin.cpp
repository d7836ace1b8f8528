// PIM settings (no node of the static tree binds them): the server
// addresses of the address book and calendar.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"PIM", 5}, {"Addr", 1}, {"ConnProfile", 2}, {"AddressBookURI", 3}, {"CalendarURI", 4}};
const Fixed kFixed[] = {{"PIM", "Addr/ConnProfile/AddressBookURI", true}};

int byIndex(uint16_t index, const PLang_UChar *) { return index; }

const Member kPIM = {"PDS_PIMPlugin", "Pim.ddf", 204, 205, 0, kNames, std::size(kNames), kFixed, std::size(kFixed),
                     false, byIndex, byIndex, nullptr, PDS_VP_SERVE_ITEMS, false, true};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_PIMPlugin, kPIM)
