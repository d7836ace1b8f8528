// What the core needs of the layers that sit between it and the JNI side
// (the integration layer's state machine, the FOTA server service and the
// settings and firmware objects) for as long as those are not in the library:
// the integration layer runs the factory bootstrap at device start-up and
// keeps the stored secrets of a profile from Java; everything else refuses
// or answers nothing.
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
#include "PDS_FotaAppToolsAgent.h"
#include "PDS_IME.h"
#include "PDS_ITransport.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "Posal.h"

namespace {

// DM thread only: written when the DM app-tools agent starts and stops.
PDS_DMSettingSvc *g_settingProxy = nullptr;
PDS_DMSvc *g_serviceProxy = nullptr;

} // namespace

extern "C" {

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

// The FOTA side of the integration layer: weak, so that the layer's own
// definitions take their place. Without them the FOTA app-tools agent's
// commands all go to the agent, and what the FOTA server service reports is
// released here.
__attribute__((weak)) DM_Status PDS_DMIVLayer_init(PDS_FOTASvc *, PDS_FOTASettingSvc *) { return PLANG_OK; }
__attribute__((weak)) void PDS_DMIVLayer_uninit(void) {}
__attribute__((weak)) DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *) { return 0; }
__attribute__((weak)) DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return 1;
    PDS_DMMemory_destroyBaseEvent(static_cast<PPMS_SvrSvcEvent *>(r->data));
    free(r);
    return PLANG_OK;
}

} // extern "C"
