// The stand-ins of a whole DM session's neighbours, shared by the session
// tests and the management-object tests: the integration layer (with its
// device-information cache) and the client adaptor, the FOTA server
// service recording what reaches it, and the real data-services and
// security factories.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayer.h"
#include "PDS_IME.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "session_e2e_devid.hpp"

namespace {

PLang_UString owned(const std::string &s)
{
    auto *out = static_cast<PLang_UChar *>(malloc((s.size() + 1) * sizeof(PLang_UChar)));
    for (size_t i = 0; i <= s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

using e2e::kDevId;

// ---- the FOTA server service: records what reaches it ----

std::mutex gFotaLock;
std::vector<uint32_t> gFota;

DM_Status fotaEvent(PPMS_IPlugin *, PPMS_SvrSvcEvent *ev)
{
    {
        std::lock_guard<std::mutex> g(gFotaLock);
        gFota.push_back(ev->eventId);
    }
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}
DM_Status fotaClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_HANDLE_EVENT, fotaEvent);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(E2EFotaService, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(DM_PBase_Object),
                      .parent = nullptr, .initClass = fotaClass)
}

// The integration layer's and the adaptor's stand-ins. The device
// information and its User-Agent line are the custom layers' (dm_custom)
// where a test links those.
extern "C" {
__attribute__((weak)) DM_Status PDS_DMIVLayer_GetUserAgent(char **out)
{
    *out = strdup("User-Agent: Quenor/Q7 IMEI:004999010640000 Quenor/1.2\n");
    return 0;
}
int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return 1767225600; }
__attribute__((weak)) DM_Status PDS_DMIVLayer_GetDevInfo(PLang_UString record[5])
{
    const char *values[5] = {kDevId, "Quenor", "Q7", "1.2", "en-US"};
    for (int i = 0; i < 5; ++i)
        record[i] = owned(values[i]);
    return 0;
}
__attribute__((weak)) void PDS_DMAdaptor_kickDog(void) {}
// The DevDetail cache, for the management objects' sessions.
__attribute__((weak)) DM_Status PDS_DMIVLayer_GetDevDetail(PDS_DMDevDetailRecord *r)
{
    r->uriMaxDepth = owned("16");
    r->uriMaxTotalLength = owned("255");
    r->uriMaxSegmentLength = owned("31");
    r->deviceType = owned("phone");
    r->oem = owned("Quenor");
    r->fwVersion = owned("fw-1.0.7");
    r->swVersion = owned("sw-2.3.4");
    r->hwVersion = owned("hw-B");
    r->largeObjectSupport = 1;
    return 0;
}

__attribute__((weak)) void PDS_DMIVLayer_DestroyDevDetail(PDS_DMDevDetailRecord *r)
{
    if (r == nullptr)
        return;
    PLang_UString all[] = {r->uriMaxDepth, r->uriMaxTotalLength, r->uriMaxSegmentLength, r->deviceType,
                           r->oem,         r->fwVersion,         r->swVersion,           r->hwVersion};
    for (PLang_UString s : all)
        PLang_UString_destoryUString(s);
    *r = PDS_DMDevDetailRecord{};
}

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id != PPMS_PLUGIN_FOTASVRSVC)
        return PPMS_E_NOT_SUPPORTED;
    return DM_PBase_Object_createIns(E2EFotaService_getClassInfo, out);
}
DM_Status PDS_DMIVLayer_setDMSvc(PDS_DMSvc *, PDS_DMSettingSvc *) { return 0; }
__attribute__((weak)) DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *) { return 0; }
DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return 1;
    PPMS_SvrSvcEvent_destroy(static_cast<PPMS_SvrSvcEvent *>(r->data));
    free(r);
    return 0;
}
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *r)
{
    free(r->data);
    free(r);
    return 0;
}
} // extern "C"

// The test doubles define both factories weakly; a reference from here, ahead
// of them on the link line, brings in the app-tools agent's real ones.
extern DM_Status (*const g_e2eRealFactories[2])(uint32_t, PPMS_IPlugin **);
DM_Status (*const g_e2eRealFactories[2])(uint32_t, PPMS_IPlugin **) = {PDS_DataSvcsPluginModule_createPlugin,
                                                                       PDS_SecurityPluginModule_createPlugin};

