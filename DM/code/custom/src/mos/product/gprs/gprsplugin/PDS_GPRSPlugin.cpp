// ./Settings/GPRS: the two access points TLNet and TLWap, whose leaves are
// the same; Java knows a leaf by its index plus 10 under TLNet and plus 20
// under TLWap.
#include "PDS_CustomPluginModule.h"
#include "common/PDS_JavaMO.hpp"

namespace {

using namespace pds_javamo;

const Name kNames[] = {{"GPRS", 9},     {"TLNet", 10},    {"TLWap", 20},     {"ConnProfileName", 1},   {"APN", 2},
                       {"UserName", 3}, {"PassWord", 4}, {"ProxyAddr", 5}, {"ProxyPortNbr", 6}};
const char kLeaves[] = "APN/UserName/PassWord/ProxyAddr/ProxyPortNbr";
const Fixed kFixed[] = {{"GPRS", "TLNet/TLWap", true}, {"TLNet", kLeaves, true}, {"TLWap", kLeaves, true}};
const char *const kSecrets[] = {"PassWord", nullptr};

int getId(uint16_t index, const PLang_UChar *uri)
{
    return index + (pds_mo::sameIgnoringCase(pds_mo::ancestor(uri, 1), "TLNet") ? 10 : 20);
}
int setId(uint16_t index, const PLang_UChar *uri) { return index + (pds_mo::ancestor(uri, 1) == u"TLNet" ? 10 : 20); }

const Member kGPRS = {"PDS_GPRSPlugin", "Gprs.ddf", 202, 203, 227, kNames, std::size(kNames), kFixed,
                      std::size(kFixed), false, getId, setId, kSecrets, PDS_VP_SERVE_ITEMS, false, true};

} // namespace

PDS_JAVAMO_DEFINE_CLASS(PDS_GPRSPlugin, kGPRS)
