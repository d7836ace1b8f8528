// What the core needs of the layers that sit between it and the JNI side
// (the client adaptor, the integration layer, the porting adaptors and the
// settings and firmware objects) for as long as those are not in the library:
// the client adaptor brings the framework up and hands the agents' answers
// to the core-event dispatcher; everything else refuses or answers nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DMClientAdaptor.h"
#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayer.h"
#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSvc.h"
#include "PDS_FOTASettingSvc.h"
#include "PDS_IME.h"
#include "PDS_ITransport.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "Posal.h"

namespace {

// DM thread only: written by init and uninit on it.
PPMS_ISvrMgr *g_svrMgr = nullptr;
PDS_DMSettingSvc *g_settingProxy = nullptr;
PDS_DMSvc *g_serviceProxy = nullptr;

} // namespace

extern "C" {

DM_Status DMClientAdaptor_init(void)
{
    Posal_initPosal();
    MHA_ILogger_createClientLoggers();
    return PPMS_ISvrMgr_createIns(&g_svrMgr);
}

DM_Status DMClientAdaptor_uninit(void)
{
    PPMS_ISvrMgr_destoryIns(g_svrMgr);
    g_svrMgr = nullptr;
    g_settingProxy = nullptr;
    g_serviceProxy = nullptr;
    MHA_ILogger_destroyClientLoggers();
    return Posal_uninitPosal();
}

DM_Status DMClientAdaptor_startSvr(uint32_t id) { return PPMS_ISvrMgr_startSvr(g_svrMgr, id); }
DM_Status DMClientAdaptor_stopSvr(uint32_t id) { return PPMS_ISvrMgr_stopSvr(g_svrMgr, id); }

DM_Status DMClientAdaptor_getSvrMgr(PPMS_ISvrMgr **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = g_svrMgr;
    return PLANG_OK;
}

DM_Status DMClientAdaptor_getCurrentSvr(PPMS_ISvrContext **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = nullptr;
    if (g_svrMgr != nullptr)
        PPMS_ISvrMgr_getCurrentSvrContext(g_svrMgr, out);
    return PLANG_OK;
}

DM_Status DMClientAdaptor_delete_database(const char *path) { return remove(path) == 0 ? PLANG_OK : PLANG_FAILURE; }

// The agents' answers for Java: the core event rides in the data record.
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    auto *resp = static_cast<PDS_AppRespEvt *>(r->data);
    if (resp != nullptr) {
        jniappadaptorHandleAppResp(nullptr, resp->coreEventId, resp->data);
        // The dispatcher leaves these two to their sender.
        if (resp->coreEventId == 1020)
            PDS_DMSettingSvc_DestroyAllProfileInfo(static_cast<PDS_DMProfileInfoList *>(resp->data));
        else if (resp->coreEventId == 1026)
            PDS_DMProfileViewer_destroyPSTProfileInfo(resp->data);
        free(resp);
    }
    free(r);
    return PLANG_OK;
}

DM_Status PDS_DMIVLayer_setDMSvc(PDS_DMSvc *serviceProxy, PDS_DMSettingSvc *settingProxy)
{
    g_serviceProxy = serviceProxy;
    g_settingProxy = settingProxy;
    return PLANG_OK;
}

DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *request)
{
    // Device start-up: the accounts of the factory bootstrap document.
    if (request != nullptr && request->code == 28) {
        PDS_DMIVLayer_storeDevDetails();
        PDS_DMSvc_Bootstrap(g_serviceProxy);
        return 1;
    }
    // A profile from Java carries no secrets; the stored ones stay.
    if (request != nullptr && request->code == 8 && request->data != 0 &&
        jniappadaptor_keepStoredSecrets(g_settingProxy, reinterpret_cast<PDS_DMProfileInfo *>(request->data)) !=
            PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "profile %u: stored secrets not found",
               static_cast<unsigned>(reinterpret_cast<PDS_DMProfileInfo *>(request->data)->profileId));
    return 0;
}

DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    if (r->data != nullptr && r->type != 1)
        PPMS_SvrSvcEvent_destroy(r->data);
    else if (r->data != nullptr)
        free(r->data);
    free(r);
    return PLANG_OK;
}

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }
DM_Status PDS_FOTASettingSvc_deletePkgInfo(PDS_FOTASettingSvc *, uint16_t) { return PLANG_FAILURE; }
DM_Status PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy)
{
    *proxy = nullptr;
    return PLANG_FAILURE;
}
DM_Status PDS_FOTASettingSvc_destroy(PDS_FOTASettingSvc *) { return PLANG_OK; }
DM_Status PDS_FOTASettingSvc_setPkgInfo(PDS_FOTASettingSvc *, PDS_FOTAPkgInfo *) { return PLANG_FAILURE; }
// The client adaptor's clock, until the client adaptor is in.
int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return PDS_DMAdaptor_GetCurrentSystemTime(); }

} // extern "C"
