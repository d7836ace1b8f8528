// The stand-ins of a whole DM session's neighbours, shared by the session
// tests and the management-object tests: the integration layer (with its
// device-information cache) and the client adaptor, the FOTA porting
// adaptor where the custom layers are not linked, the real FOTA server
// service, and the real data-services and security factories.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayer.h"
#include "PDS_FOTASvrSvc.h"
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

} // namespace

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

// The FOTA porting adaptor of a phone without a package: the custom layers'
// (dm_custom) where a test links those.
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_initDownload(void) { return 1; }
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_writeDownloadedContent(const uint8_t *, uint32_t) { return 1; }
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_getDownloadedPkgsize(uint64_t *) { return 1; }
__attribute__((weak)) uint64_t PDS_FOTAAdaptor_getAvailableSize(void) { return 0; }
__attribute__((weak)) int32_t PDS_FOTAAdaptor_clearDownloadContent(void) { return 1; }
__attribute__((weak)) void PDS_FOTAAdaptor_downloadComplete(uint32_t) {}
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_setExpectedPackageSize(uint64_t) { return 1; }
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_startFotaUpdate(const PLang_UChar *) { return 0; }
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_getFotaUpdateStatus(uint32_t *out)
{
    *out = 410;
    return 1;
}
__attribute__((weak)) uint32_t PDS_FOTAAdaptor_resetFOTAUpdateStatus(void) { return 1; }
__attribute__((weak)) DM_Status PDS_DMAdaptor_GetDownloadUserAgent(char **out)
{
    *out = strdup("User-Agent: Quenor/Q7 Quenor/1.2\n");
    return 0;
}

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id != PPMS_PLUGIN_FOTASVRSVC)
        return PPMS_E_NOT_SUPPORTED;
    return DM_PBase_Object_createIns(PDS_FOTASvrSvc_getClassInfo, out);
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

