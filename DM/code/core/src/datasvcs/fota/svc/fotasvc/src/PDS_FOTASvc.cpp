// The FOTA service proxy: requests posted to the FOTA server service, whose
// answers and indications go to the owner unchanged.
#include "PDS_FOTASvc.h"

#include <cstdlib>
#include <initializer_list>

#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// Sends without waiting; what comes back arrives at PDS_FOTASvc_CallbackHandler. The status
// therefore tells whether the send worked, not whether the service carried the request out. The
// proxy must not be null, which both callers check first.
DM_Status post(PDS_FOTASvc *proxy, PPMS_SvrSvcEvent *event)
{
    return PPMS_IAppSession_sendReq(proxy->session, event, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                    PPMS_ISvrSvc_destorySvrSvcEvent, nullptr);
}

// Builds and posts one request. nullStatus exists because checkForUpdates and SuspendExecution
// answer 1 for a null proxy, where the others answer PPMS_E_NULL.
DM_Status request(PDS_FOTASvc *proxy, uint32_t id, std::initializer_list<uintptr_t> words,
                  DM_Status nullStatus = PPMS_E_NULL)
{
    if (proxy == nullptr)
        return nullStatus;
    // Room for one word even without payload: the service reads word 0 of
    // every request it routes.
    uint32_t n = words.size() > 0 ? static_cast<uint32_t>(words.size()) : 1u;
    PPMS_SvrSvcEvent *event = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, n);
    if (event == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_FOTASvc: no memory for request %u", id);
        return 1;
    }
    uint32_t i = 0;
    for (uintptr_t w : words)
        event->payload[i++] = w;
    return post(proxy, event);
}

} // namespace

extern "C" {

DM_Status PDS_FOTASvc_createIns(PDS_FOTASvc_Callback callback, void *context, PDS_FOTASvc **proxy)
{
    if (callback == nullptr || proxy == nullptr)
        return PPMS_E_NULL;
    *proxy = nullptr;
    auto *p = static_cast<PDS_FOTASvc *>(calloc(1, sizeof(PDS_FOTASvc)));
    if (p == nullptr)
        return 1;
    // Set before the session is opened, because the session's handler calls the callback without
    // checking it for null.
    p->callback = callback;
    p->context = context;
    DM_Status st =
        PPMS_ISvrSvcMgr_openDMServerSession(PPMS_PLUGIN_FOTASVRSVC, PDS_FOTASvc_CallbackHandler, p, &p->session);
    if (st != PLANG_OK) {
        free(p);
        return st;
    }
    *proxy = p;
    return PLANG_OK;
}

DM_Status PDS_FOTASvc_destroy(PDS_FOTASvc *proxy)
{
    if (proxy == nullptr)
        return PLANG_OK;
    // The session holds the proxy as its callback context, so it is closed before the proxy is
    // freed.
    PPMS_IAppSession_close(proxy->session);
    free(proxy);
    return PLANG_OK;
}

DM_Status PDS_FOTASvc_executePendingReq(PDS_FOTASvc *proxy, uint16_t id)
{
    return request(proxy, PDS_FOTASVC_EXEC_PENDING_REQ, {id});
}

DM_Status PDS_FOTASvc_executeAppPendingReq(PDS_FOTASvc *proxy, uint16_t id)
{
    return request(proxy, PDS_FOTASVC_EXEC_APP_PENDING_REQ, {id});
}

DM_Status PDS_FOTASvc_deletePendingReq(PDS_FOTASvc *proxy, uint16_t id)
{
    return request(proxy, PDS_FOTASVC_DELETEPENDING_REQ, {id});
}

DM_Status PDS_FOTASvc_deletePkgDldFail(PDS_FOTASvc *proxy, uint32_t value)
{
    return request(proxy, PDS_FOTASVC_DLDFAIL_DELPKG_REQ, {value});
}

DM_Status PDS_FOTASvc_getUpdateLog(PDS_FOTASvc *proxy) { return request(proxy, PDS_FOTASVC_GETUPDATELOG_REQ, {}); }

// Posts the same request 3030 as handleFirmwareUpdateReq; the two differ only in their answer for
// a null proxy.
DM_Status PDS_FOTASvc_checkForUpdates(PDS_FOTASvc *proxy)
{
    return request(proxy, PDS_FOTASVC_CHECKFIRMWAREUPDATE_REQ, {}, 1);
}

DM_Status PDS_FOTASvc_handleFirmwareUpdateReq(PDS_FOTASvc *proxy)
{
    return request(proxy, PDS_FOTASVC_CHECKFIRMWAREUPDATE_REQ, {});
}

DM_Status PDS_FOTASvc_SuspendExecution(PDS_FOTASvc *proxy)
{
    return request(proxy, PDS_FOTASVC_SUSPEND_EXECUTION, {}, 1);
}

DM_Status PDS_FOTASvc_abortOperation(PDS_FOTASvc *proxy) { return request(proxy, PDS_FOTASVC_ABORTOP_REQ, {}); }

DM_Status PDS_FOTASvc_handleUserResponce(PDS_FOTASvc *proxy, PPMS_SvrSvcEvent *response)
{
    if (proxy == nullptr || response == nullptr)
        return PPMS_E_NULL;
    // Type and id are overwritten, so the event goes out as answer 3025 whatever the caller had
    // set. Its payload is sent unchanged.
    response->type = PPMS_EVT_ANSWER;
    response->eventId = PDS_FOTASVC_HANDLEUSERALERT_RES;
    return post(proxy, response);
}

DM_Status PDS_FOTASvc_CallbackHandler(void *proxy, PPMS_SvrSvcEvent *event)
{
    auto *p = static_cast<PDS_FOTASvc *>(proxy);
    if (p == nullptr || event == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Invalid Argument in PDS_FOTASvc_CallbackHandler ");
        return PPMS_E_NULL;
    }
    // The owner may have destroyed the event when this returns, so it must not be touched
    // afterwards. The owner's status is not passed back to the session.
    p->callback(p->context, event);
    return PLANG_OK;
}

} // extern "C"
