// The integration layer's state machine: it decides when a management
// session or a firmware download or update may run. It asks Java whether a
// connection may be used, waits for the access point, starts the session,
// turns the services' answers into core events for Java, and queues or
// retries what cannot run now. Every request and every answer is offered to
// the handler of the current state first; only what the handler leaves goes
// on to the agents or to Java. DM thread only: nothing here is locked.
#include <cstdlib>
#include <cstring>

#include "CustomUtil.h"
#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PComm_ProxySettingSvc.h"
#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_DMIVLayerFota.h"
#include "PDS_DMIVLayerQueue.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSanSettings.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvc.h"
#include "PDS_DldMgr.h"
#include "PDS_FOTASettingSvc.h"
#include "PDS_FOTASvc.h"
#include "PDS_GenericAlert.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"

namespace {

// Integration-layer events.
enum : uint32_t {
    kLockBehaviour = 44,
    kCloseSession = 2001,
    kSessionConnect = 2002,
    kUserAlert = 2009,
    kSanAlert = 2017,
    kSessionStatus = 2019,
    kError = 2024,
    kSessionClosed = 2032,
    kBootstrapDone = 2060,
    kGaDelivered = 2063,
    kSanTimer = 2064,
    kGaTimer = 2065,
    kExecTimer = 2066,
    kFirstSanStored = 2067,
    // Arrives in two ways: as Java's request 34 and as a service's event. writeGaFrom tells them
    // apart by whether a request is set.
    kWriteGa = 2071,
    kExecInd = 3010,
    kConfirm = 3011,
    kDownloadStatus = 3012,
    kUpdateStatus = 3015,
    kExecAfterSession = 3016,
    kNetworkDetails = 3017,
    kFotaGa = 3019,
    kPendingDeleted = 3027,
    // Java's request codes are translated into ids of this range by eventOfRequest and
    // PDS_DMIVLayer_handleFotaRequest. Codes 34 and 44 are the exceptions: they become 2071 and
    // 44.
    kStartup = 5001,
    kDeviceReady = 5002,
    kSuspend = 5003,
    kConfirmAnswer = 5004,
    kApnSet = 5005,
    kApnUnset = 5006,
    kStartSession = 5007,
    kSanAnswer = 5008,
    kExecPending = 5010,
    kFotaExecPending = 5011,
    kUserInput = 5012,
};

// This id and the two below are sent by the layer to the services; no handler here receives them.
constexpr uint32_t kStartFirstSan = 2062u;
constexpr uint32_t kFotaStartExecution = 3003u;
constexpr uint32_t kFotaSuspend = 3013u;

// What one handler call works on: a request from Java (app request or
// FOTA command) or a service's answer in its wrapper.
struct In {
    // A timer sets nothing but this id; the pointers below are then all null, and the handlers
    // must cope with that.
    uint32_t id;
    PDS_AppBaseEvt *req;
    PDS_FOTA_APP_CmdInfo_S *cmd;
    PDS_DMResponseEvent *wrapper;
    // Null for requests and timers, and again after forward() has released the event.
    PPMS_SvrSvcEvent *ev;
    // Set once the wrapper carries a PDS_AppRespEvt in place of the service's event;
    // handleResponse needs it to know which of the two it has to free.
    bool forwarded;
};

// Returns nonzero when the event is consumed here. 0 lets a request go on to the agents; a
// service's answer goes on to Java only if it was also forwarded.
typedef uint32_t (*Handler)(PDS_DMIVLayer *, In *);

// Gives 0 when there is no event, so a handler reached by a timer or a request reads zeros. The
// index must be one the event's payload has.
uintptr_t word(const In *in, int i) { return in->ev != nullptr ? in->ev->payload[i] : 0; }

// A service event whose records the release table does not know is still
// a record of ours.
void releaseEvent(PPMS_SvrSvcEvent *ev)
{
    if (ev == nullptr)
        return;
    // The ids listed here go to the release routine for base events; the default covers the rest.
    // An event id that is new to the layer takes the default until it is listed.
    switch (ev->eventId) {
    case 1001: case 1002: case 2001: case 2002: case 2005: case 2009: case 2010: case 2011: case 2012: case 2013:
    case 2014: case 2017: case 2019: case 2024: case 2032: case 2060: case 2063: case 2067: case 3010: case 3011:
    case 3012: case 3015: case 3016: case 3017: case 3019: case 3027: case 3032: case 3034: case 3040: case 3046:
    case 3051: case 3052: case 34:
        PDS_DMMemory_destroyBaseEvent(ev);
        return;
    default:
        PPMS_SvrSvcEvent_destroy(ev);
    }
}

// Replaces the answer with a core event for Java; false (the record freed)
// when that cannot be allocated: the handler then consumes the answer.
bool forward(In *in, uint32_t coreEventId, void *data)
{
    // Without a wrapper there is nothing to replace, so the event goes straight to Java and
    // forwarded stays false.
    if (in->wrapper == nullptr) {
        PDS_DMIVLayer_toJava(coreEventId, data);
        return true;
    }
    auto *resp = static_cast<PDS_AppRespEvt *>(calloc(1, sizeof(PDS_AppRespEvt)));
    if (resp == nullptr) {
        // userAlert took the alert out of the payload. It is put back here so that it is released
        // together with its event and not by a plain free.
        if (coreEventId == 1007 && in->ev != nullptr)
            in->ev->payload[0] = reinterpret_cast<uintptr_t>(data); // released with its event
        else
            free(data);
        return false;
    }
    resp->coreEventId = coreEventId;
    resp->data = data;
    // The event dies here, so what data points to must have left the payload before the call:
    // userAlert and the update status zero those words. Words still needed must also be read
    // before, as word() gives 0 from now on.
    releaseEvent(in->ev);
    in->ev = nullptr;
    in->wrapper->data = resp;
    in->forwarded = true;
    return true;
}

// Turns the result of forward() round into a handler result: 0 when the indication is on its way
// to Java, 1 when the answer is consumed because memory ran out.
uint32_t forwardSessionInd(In *in, uint32_t status, uint32_t reason, uint32_t type, uint32_t action = 0,
                           uint8_t maxRetries = 0)
{
    auto *r = static_cast<PDS_SessionIndInfo *>(calloc(1, sizeof(PDS_SessionIndInfo)));
    if (r == nullptr)
        return 1;
    r->status = status;
    r->failReason = reason;
    r->sessionType = type;
    r->action = action;
    r->reachedMaxRetries = maxRetries;
    return forward(in, 1000, r) ? 0 : 1;
}

// The record of a request the layer consumes is the layer's to free.
void releaseRequestData(PDS_AppBaseEvt *req)
{
    if (req == nullptr || req->data == 0)
        return;
    void *p = reinterpret_cast<void *>(req->data);
    // The request code decides what data is: a service event, a base event, a flat record or a
    // bare number. A wrong row here would free a number or release a record by the wrong routine.
    switch (req->code) {
    case 21:
    case 22:
        PPMS_SvrSvcEvent_destroy(p);
        break;
    case 34:
        PDS_DMMemory_destroyBaseEvent(static_cast<PPMS_SvrSvcEvent *>(p));
        break;
    case 14:
    case 30:
    case 36:
    case 37:
    case 38:
    case 44:
        free(p);
        break;
    default:
        return; // a value, not a record
    }
    // Cleared so that a second release, or anyone who reads the request later, finds no dangling
    // pointer.
    req->data = 0;
}

// The type is not checked: the event id must already have told the caller which record this is.
// The result is null when there is no request or it carries no data.
template <typename T> T *requestRecord(const In *in)
{
    return in->req != nullptr ? reinterpret_cast<T *>(in->req->data) : nullptr;
}

uint32_t kindOfSession(const PDS_DMIVLayer *l) { return l->sessionType; }

// ---- shared steps ----

void writeGaFrom(PDS_DMIVLayer *l, In *in)
{
    // An alert from Java belongs to the request and is released once written. An alert from a
    // service stays in the event, which handleResponse releases after the handler has consumed it.
    if (in->req != nullptr) {
        PDS_DMIVLayer_writeGenericAlert(l, reinterpret_cast<PPMS_SvrSvcEvent *>(in->req->data));
        releaseRequestData(in->req);
    } else {
        PDS_DMIVLayer_writeGenericAlert(l, in->ev);
    }
}

void retrySan(PDS_DMIVLayer *l)
{
    // The running timer is stopped first, so that it cannot fire later for the attempt made now.
    PDS_DMIVLayer_cancelTimer(&l->sanTimer);
    PDS_DMIVLayer_retrySANSession(l);
}

void retryGa(PDS_DMIVLayer *l)
{
    PDS_DMIVLayer_cancelTimer(&l->gaTimer);
    PDS_DMIVLayer_retryGASession(l);
}

// Looks at the head of the queue only. Callers use it when they let a pending firmware request run
// directly, so that the queued entry does not start it again.
void dropQueuedFota(PDS_DMIVLayer *l)
{
    if (l->queueCount > 0 && l->queue[0] == DMIV_FOTA_SESSION)
        PDS_DMIVLayer_removeFirstQueuedEvent(l);
}

void startSanSession(PDS_DMIVLayer *l)
{
    PDS_DMIVLayer_postReqToDmCore(PPMS_PLUGIN_DMSVRSVC, kStartFirstSan);
    // The busy state ends with the service's answer: busyHandler turns a notification into a
    // question to the user and an error into idle.
    l->state = DMIV_STATE_BUSY;
}

void postToFota(uint32_t eventId)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, eventId, 1);
    // The event is freed here only when sending fails; once accepted it is no longer ours.
    if (ev != nullptr && PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, ev) != PLANG_OK)
        PPMS_SvrSvcEvent_destroy(ev);
}

// Raises a counter of pending request 1 and stores it back.
void bumpPending(PDS_DMIVLayer *l, bool postpone)
{
    PDS_FOTAPendingReq *r = nullptr;
    if (l->fotaSettingSvc == nullptr || PDS_FOTASettingSvc_getPendingReq(l->fotaSettingSvc, 1, &r) != PLANG_OK ||
        r == nullptr)
        return;
    // An ordinary retry has no upper limit here, while a postponement stops at the configured
    // maximum: with a limit of 3 the counter goes from 2 to 3 and then stays at 3.
    if (!postpone)
        ++r->retryCount;
    else if (r->reservedCounter < l->config.maxUpdatePostpone)
        ++r->reservedCounter;
    PDS_FOTASettingSvc_setPendingReq(l->fotaSettingSvc, 1, r);
    PDS_FotaSettingSvc_DestroyPendingReq(r);
}

// A notification alert of the DM service: its ids kept, the user asked.
uint32_t raiseSan(PDS_DMIVLayer *l, In *in)
{
    PDS_DMIVLayer_cancelTimer(&l->sanTimer);
    // One word packs both ids: 0x00050001 is profile 1 in the low half and session 5 in the high
    // half.
    uintptr_t ids = word(in, 4);
    l->sanProfileId = static_cast<uint16_t>(ids & 0xFFFFu);
    l->sanSessionId = static_cast<uint16_t>((ids >> 16) & 0xFFFFu);
    l->sanUiMode = static_cast<uint32_t>(word(in, 2));
    // The user's reply is handled in this state, by the kSanAnswer case of userWaitHandler.
    l->state = DMIV_STATE_USER_WAIT;
    auto *r = static_cast<PDS_SANIndInfo *>(calloc(1, sizeof(PDS_SANIndInfo)));
    if (r == nullptr)
        return 1;
    r->sanType = l->sanUiMode;
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    // The server id is optional: if it is missing or cannot be converted to UTF-8, the indication
    // still goes out with a null id.
    auto *serverId = reinterpret_cast<const PLang_UChar *>(word(in, 3));
    if (serverId != nullptr &&
        PLang_UString_getBytes(serverId, PLANG_TO_END, PLANG_CHARSET_UTF8, &bytes, &n) == PLANG_OK)
        r->serverId = bytes;
    return forward(in, 1009, r) ? 0 : 1;
}

// ---- common handler ----

uint32_t commonHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    // Id 0 is an answer whose wrapper holds no event; handleResponse passes that wrapper on by
    // itself.
    case 0:
        return 0;
    case kSanTimer:
        retrySan(l);
        return 1;
    case kGaTimer:
        retryGa(l);
        return 1;
    case kExecTimer:
        // A pending firmware request cannot run in a state that left the timer to this handler, so
        // the wait simply starts again.
        PDS_DMIVLayer_setPendingRequestTimer(l, l->config.retryTime);
        return 1;
    case kFirstSanStored:
        PDS_DMIVLayer_cancelTimer(&l->sanTimer);
        PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_DM_SAN_SESSION);
        return 1;
    case kSanAlert:
        // The DM service raises the next queued notification by itself when
        // the user refuses one; dropping it here would leave that service
        // waiting for an answer that never comes, refusing every session.
        // Queued, it is raised again once the layer is free.
        PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_DM_SAN_SESSION);
        return 1;
    case kWriteGa:
        writeGaFrom(l, in);
        // The alert is stored now and sent later: the timer brings it back as kGaTimer, once the
        // present work has had time to end.
        PDS_DMIVLayer_setGenericAlertTimer(l, 10);
        return 1;
    case kStartSession:
        // A session runs already: the new one is refused, nothing else changes.
        PDS_DMIVLayer_sendSessionInd(3, 2, kindOfSession(l));
        releaseRequestData(in->req);
        return 1;
    default:
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Default Hit in PDS_DMIVLayer_CommonHandler");
        // An event that no state wants is consumed, so a request does not reach the agents and its
        // record must be freed here. For timers and answers the request is null, which the release
        // accepts.
        releaseRequestData(in->req);
        return 1;
    }
}

// ---- state 0: idle ----

uint32_t idleHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kWriteGa:
        writeGaFrom(l, in);
        // Nothing else runs in idle, so the stored alert is processed at once instead of through a
        // timer.
        PDS_DMIVLayer_ProcessGenericAlert(l);
        return 1;
    case kGaTimer:
        // 4 is the question to Java for a notification or alert session; 1 and 2 are those for
        // firmware. With a 4 still open, the alert queues instead of asking again.
        if (l->waitingRequest == 4) {
            PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_GA_SESSION);
            return 1;
        }
        if (l->waitingRequest != 0)
            PDS_DMIVLayer_checkDMAppserviceRegistration(l);
        // Set before asking: apnWaitHandler later reads the session type to know that the
        // connection was meant for an alert.
        l->sessionType = 2;
        PDS_DMIVLayer_askJava(l, 4);
        return 1;
    case kExecTimer:
        if (l->waitingRequest != 0)
            PDS_DMIVLayer_checkDMAppserviceRegistration(l);
        PDS_DMIVLayer_executeFirstPending(l);
        return 1;
    case kSanTimer:
    case kFirstSanStored:
        if (l->waitingRequest == 4) {
            l->sessionType = 1;
            PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_DM_SAN_SESSION);
        } else if (l->waitingRequest != 0 && l->sessionType != 1 && l->sessionType != 2) {
            PDS_DMIVLayer_checkDMAppserviceRegistration(l);
        }
        if (PDS_DMIVLayer_checkIfSANExists())
            startSanSession(l);
        return 1;
    case kSanAlert:
        // The next notification, raised by the DM service after the user
        // refused one.
        return raiseSan(l, in);
    case kStartSession:
        // Profile 1 and a plain session, whatever Java named.
        releaseRequestData(in->req);
        l->state = DMIV_STATE_DATA_SESSION;
        l->dataKind = 0;
        // The type Java is told when the session closes. A plain session reports 5, an alert
        // session 2, a firmware download 3 and an update 4.
        l->reportedSessionType = 5;
        PDS_DMSvc_StartSessionReq(l->dmSvc, 1, nullptr, 0);
        return 1;
    case kStartup:
        PDS_DMIVLayer_storeDevDetails();
        PDS_DMSvc_Bootstrap(l->dmSvc);
        // startUpHandler now waits for the bootstrap's answer, which decides what runs first.
        l->state = DMIV_STATE_STARTUP;
        return 1;
    case kDeviceReady: {
        auto *r = requestRecord<PDS_DeviceReadyInfo>(in);
        uint32_t type = r != nullptr ? r->requestType : 0;
        l->waitingRequest = 0;
        if (type == 1 || type == 2) {
            PDS_DMIVLayer_cancelTimer(&l->execTimer);
            // The pending firmware request is started directly on the next line; a queued entry
            // for it would start it a second time.
            dropQueuedFota(l);
            PDS_DMIVLayer_executeFirstPending(l);
        } else if (type == 4 && l->queueCount > 0) {
            // The head is processed first and removed afterwards, since processing has to find it
            // still in place.
            PDS_DMIVLayer_processFirstQueuedEvent(l);
            PDS_DMIVLayer_removeFirstQueuedEvent(l);
        }
        releaseRequestData(in->req);
        return 1;
    }
    case kExecPending:
        PDS_DMIVLayer_cancelTimer(&l->execTimer);
        l->dataKind = 1;
        l->state = DMIV_STATE_DATA_SESSION;
        dropQueuedFota(l);
        // Not consumed: the command goes on to the FOTA agent, which does the work. The layer has
        // only moved to the firmware session so that the answers find the right handler.
        return 0;
    case kFotaExecPending: {
        PDS_FOTAPendingReqList *list = nullptr;
        if (l->fotaSettingSvc != nullptr &&
            PDS_FOTASettingSvc_getAllPendingReq(l->fotaSettingSvc, &list) == PLANG_OK && list != nullptr &&
            list->count > 0 && list->records != nullptr && list->records[0] != nullptr)
            PDS_FOTASvc_deletePendingReq(l->fotaSvc, list->records[0]->usPkgID);
        // The package id was read from the first record above, so the list may go only now.
        PDS_FotaSettingSvc_DestroyAllPendingReq(list);
        l->dataKind = 1;
        l->state = DMIV_STATE_DATA_SESSION;
        return 1;
    }
    default:
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Default hit in idle Handler");
        return commonHandler(l, in);
    }
}

// ---- state 1: start-up ----

uint32_t startUpHandler(PDS_DMIVLayer *l, In *in)
{
    if (in->id != kBootstrapDone)
        return commonHandler(l, in);
    if (word(in, 0) == 1)
        PDS_DldMgr_deleteFile();
    // The object starts out zeroed, so the retry limits and times that the later states compare
    // against are filled in here, before anything is started.
    DMClientAdaptor_getConfigParams(&l->config);
    PDS_FOTAPendingReqList *pending = nullptr;
    if (l->fotaSettingSvc != nullptr)
        PDS_FOTASettingSvc_getAllPendingReq(l->fotaSettingSvc, &pending);
    uint16_t gaProfile = 0;
    bool alerts = false;
    {
        PDS_GenericAlertList list = {};
        alerts = PDS_GenericAlert_getAllGenericAlert(&list, 1) == PLANG_OK && list.count > 0 &&
                 list.alerts != nullptr && list.alerts[0] != nullptr;
        // The profile id is copied out because the list is freed before the choice below is made.
        if (alerts)
            gaProfile = list.alerts[0]->uiProfileID;
        PDS_GenericAlert_freeAllGenericAlert(&list);
    }
    bool hasPending = pending != nullptr && pending->count > 0 && pending->records != nullptr &&
                      pending->records[0] != nullptr;
    // One kind of work is started, in this order: a pending firmware request, a stored
    // notification, a stored alert. With none of them the layer turns idle. A notification found
    // beside a firmware request is queued behind it.
    if (hasPending) {
        if (PDS_DMIVLayer_checkIfSANExists())
            PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_DM_SAN_SESSION);
        PDS_FOTASvc_executePendingReq(l->fotaSvc, pending->records[0]->usPkgID);
        l->dataKind = 1;
        l->state = DMIV_STATE_DATA_SESSION;
    } else if (PDS_DMIVLayer_checkIfSANExists()) {
        startSanSession(l);
    } else if (alerts) {
        l->gaProfileId = gaProfile;
        l->sessionType = 2;
        PDS_DMIVLayer_askJava(l, 4);
    } else {
        PDS_DMIVLayer_enterIdleState(l);
    }
    PDS_FotaSettingSvc_DestroyAllPendingReq(pending);
    return 1;
}

// ---- state 2: data session ----

uint32_t userAlert(PDS_DMIVLayer *l, In *in)
{
    l->state = DMIV_STATE_USER_WAIT;
    auto *alert = reinterpret_cast<PDS_DMAppTA_UserAlert *>(word(in, 0));
    if (alert == nullptr)
        return 1;
    // Taken out of the payload so that releasing the event in forward() does not free the alert
    // that Java is about to get.
    in->ev->payload[0] = 0;
    // Both values are read before either is replaced. 0 and 0 become 20 and 30, 0 and 15 become 15
    // and 15, 10 and 0 become 10 and 30.
    uint32_t min = alert->minDisplayTime, max = alert->maxDisplayTime;
    alert->minDisplayTime = min > 0 ? min : (max > 0 ? max : 20);
    alert->maxDisplayTime = max > 0 ? max : 30;
    return forward(in, 1007, alert) ? 0 : 1;
}

uint32_t sessionClosed(PDS_DMIVLayer *l, In *in)
{
    // The lowest byte is the network error and the byte above it marks an alert session: 0x0101 is
    // an alert session that lost its connection, 0x0100 one that closed normally.
    uint32_t flags = static_cast<uint32_t>(word(in, 1));
    bool networkError = (flags & 0xFFu) != 0;
    bool gaSession = ((flags >> 8) & 0xFFu) == 1;
    bool sanSession = word(in, 0) == 1;
    uint32_t status = 2, reason = 0, action = 0;
    uint8_t maxRetries = 0;
    if (networkError) {
        status = 3;
        reason = 3;
        // The first waiting exec request cannot run after a lost connection: its owner is told of
        // the failure, by callback or through the FOTA service, and the node is removed. Further
        // nodes stay in the list.
        if (PDS_DMIVLayer_ExecNode *head = l->execHead) {
            if (head->execType == DMIV_EXEC_LAWMO && head->callback != nullptr)
                head->callback(210, reinterpret_cast<void *>(head->argument));
            else if (head->execType == DMIV_EXEC_DCMO && head->callback != nullptr)
                head->callback(214, reinterpret_cast<void *>(head->argument));
            else if (head->execType == DMIV_EXEC_FIRMWARE)
                PDS_FOTASvc_deletePkgDldFail(l->fotaSvc, 15);
            PDS_DMIVLayer_DeleteExecRequest(&l->execHead);
        }
        if (gaSession) {
            // The stored alert is tried again only while its count is below the limit: with a
            // limit of 3, counts 0 to 2 are retried and 3 is not.
            PDS_GenericAlertList list = {};
            if (PDS_GenericAlert_getAllGenericAlert(&list, 1) == PLANG_OK && list.count > 0 &&
                list.alerts != nullptr && list.alerts[0] != nullptr &&
                list.alerts[0]->uiRetryCount < l->config.retryCount) {
                l->gaProfileId = list.alerts[0]->uiProfileID;
                uint32_t count = 0;
                PDS_GenericAlert_updateGenericAlertInfo(l->gaProfileId, 0, &count);
                retryGa(l);
            } else {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "GA retry count exceeds max hence not processing the GA");
            }
            PDS_GenericAlert_freeAllGenericAlert(&list);
        }
        if (sanSession) {
            // Once the count has reached the limit, Java is told so through maxRetries and only a
            // following notification is tried. Below the limit the stored notification's data is
            // updated before the same one is retried.
            uint32_t count = 0;
            PDS_DMSanSettings_GetSanRetryCount(&count);
            if (count >= l->config.retryCount) {
                maxRetries = 1;
                if (PDS_DMSanSettings_isNextSanExists())
                    retrySan(l);
            } else {
                PDS_DMSanSettings_UpdateSanInfo();
                retrySan(l);
            }
        }
    } else {
        // Tells Java whether an exec request is still waiting after this session (2) or not (4).
        action = l->execHead != nullptr ? 2 : 4;
        if (sanSession && PDS_DMSanSettings_isNextSanExists())
            retrySan(l);
    }
    // Read before the layer goes idle, so that Java is told the type of the session that has just
    // closed.
    uint32_t reported = l->reportedSessionType;
    l->sessionType = 0;
    PDS_DMIVLayer_enterIdleState(l);
    return forwardSessionInd(in, status, reason, reported, action, maxRetries);
}

uint32_t dmSessionHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kError:
    case kCloseSession:
        // The state does not change yet: the end of the session arrives as kSessionClosed, and
        // sessionClosed does the retries and the clean-up.
        PDS_DMSvc_StopSessionReq(l->dmSvc, 1);
        return 1;
    case kWriteGa:
        writeGaFrom(l, in);
        PDS_DMIVLayer_setGenericAlertTimer(l, 10);
        return 1;
    case kGaDelivered:
        PDS_DMIVLayer_cancelTimer(&l->gaTimer);
        return 1;
    case kExecAfterSession:
        // InsertExecRequest takes its input from these fields of the layer, so all four must be
        // set before the call. A firmware request brings a function and no callback; the plug-in
        // registration below does it the other way round.
        l->insertExecType = static_cast<uint32_t>(word(in, 4));
        l->insertFunction = reinterpret_cast<PDS_DMIVLayer_FwExecFn>(word(in, 2));
        l->insertCallback = nullptr;
        l->insertArgument = word(in, 0);
        PDS_DMIVLayer_InsertExecRequest(l);
        return 1;
    case kLockBehaviour: {
        // The management object's registration: the exec type and its argument.
        auto *r = requestRecord<PDS_PluginBehaviorRecord>(in);
        if (r != nullptr) {
            l->insertExecType = r->execType;
            l->insertArgument = r->argument;
            l->insertFunction = nullptr;
            l->insertCallback = PDS_pluginAdaptor_handleExecCmd;
            PDS_DMIVLayer_InsertExecRequest(l);
        }
        releaseRequestData(in->req);
        return 1;
    }
    case kSuspend: {
        auto *r = requestRecord<PDS_StatusInfo>(in);
        // Kept for abortWaitHandler, which retries a notification or alert session after the close
        // only if this is not 0.
        l->failStatus = r != nullptr ? r->status : 0;
        PDS_DMSvc_StopSessionReq(l->dmSvc, 0);
        l->state = DMIV_STATE_ABORT_WAIT;
        releaseRequestData(in->req);
        return 1;
    }
    case kUserAlert:
        return userAlert(l, in);
    case kSessionStatus: {
        uint32_t st = static_cast<uint32_t>(word(in, 1));
        // These three statuses end the session without an indication; the others are reported to
        // Java as progress, with status 1.
        if (st == 6 || st == 7 || st == 8) {
            PDS_DMSvc_StopSessionReq(l->dmSvc, 1);
            return 1;
        }
        return forwardSessionInd(in, 1, 0, l->sessionType);
    }
    case kSessionConnect: {
        // 0 means there is no connection failure to handle.
        if (word(in, 1) == 0)
            return 1;
        // Must be read before the next line: forwarding releases the event, after which word()
        // gives 0 and no retry would be chosen.
        uint32_t type = static_cast<uint32_t>(word(in, 4));
        uint32_t consumed = forwardSessionInd(in, 3, 2, l->sessionType);
        if (type == 1)
            retrySan(l);
        else if (type == 2)
            retryGa(l);
        PDS_DMIVLayer_enterIdleState(l);
        return consumed;
    }
    case kSessionClosed:
        return sessionClosed(l, in);
    default:
        return commonHandler(l, in);
    }
}

uint32_t downloadStatus(PDS_DMIVLayer *l, In *in)
{
    uint32_t statusId = static_cast<uint32_t>(word(in, 0));
    // Other status values are consumed without telling Java; this also keeps the index into the
    // table below in range.
    if (statusId < 1 || statusId > 3)
        return 1;
    auto *r = static_cast<PDS_DownloadStatusInfo *>(calloc(1, sizeof(PDS_DownloadStatusInfo)));
    if (r == nullptr)
        return 1;
    // The service and Java number the last two states differently: 2 becomes 3, and the failure 3
    // becomes 2.
    static const uint32_t kJavaStatus[] = {0, 1, 3, 2};
    r->status = kJavaStatus[statusId];
    r->totalSize = static_cast<uint32_t>(word(in, 4));
    r->downloadedSize = static_cast<uint32_t>(word(in, 5));
    r->downloadType = static_cast<uint32_t>(word(in, 7));
    if (statusId == 3) {
        uint32_t reason = static_cast<uint32_t>(word(in, 2));
        uint32_t retries = static_cast<uint32_t>(word(in, 6) & 0xFFu);
        // These reasons are not worth a second attempt: the request is deleted at once, whatever
        // its retry count.
        bool final = reason == 4 || reason == 8 || reason == 9 || reason == 10 || reason == 11 || reason == 13;
        // The limit itself still counts: with a limit of 3, a failure after 3 retries is tried
        // again and one after 4 is not. A retry raises the stored counter, starts the exec timer
        // anew and leaves the session.
        if (reason != 0 && !final && retries <= l->config.retryCount) {
            PDS_DMIVLayer_cancelTimer(&l->execTimer);
            bumpPending(l, false);
            PDS_DMIVLayer_setPendingRequestTimer(l, l->config.retryTime);
            PDS_DMIVLayer_enterIdleState(l);
        } else if (reason != 0) {
            // Only a failure that used up its retries gets this code; a final reason leaves it at
            // 0. In both cases the request is deleted.
            if (!final)
                r->failStatus = 6;
            PDS_FOTASvc_deletePkgDldFail(l->fotaSvc, reason);
        }
    }
    return forward(in, 1002, r) ? 0 : 1;
}

uint32_t networkDetails(PDS_DMIVLayer *l, In *in)
{
    // The event carries the function to answer with, its context and the profile id. The caller
    // gets its answer through that function, not through an event.
    auto fn = reinterpret_cast<PDS_DMIVLayer_NetworkDetailsFn>(word(in, 2));
    void *context = reinterpret_cast<void *>(word(in, 0));
    auto *d = static_cast<PDS_DMIVLayer_NetworkDetails *>(calloc(1, sizeof(PDS_DMIVLayer_NetworkDetails)));
    // One test serves both failures, as freeing a null record is harmless. The requester's
    // function is not called then.
    if (d == nullptr || fn == nullptr) {
        free(d);
        return 1;
    }
    d->profileId = static_cast<uint32_t>(word(in, 1) & 0xFFFFu);
    PDS_DMProfile *profile = nullptr;
    if (l->dmSettingSvc != nullptr &&
        PDS_DMSettingSvc_getProfilebyID(l->dmSettingSvc, d->profileId, &profile) == PLANG_OK && profile != nullptr &&
        profile->proxyId != 0) {
        d->proxyRef = profile->proxyId;
        PComm_ProxySettingSvc *proxies = nullptr;
        PComm_ProxyInfo *p = nullptr;
        if (PComm_ProxySettingSvc_createIns(&proxies) == PLANG_OK &&
            PComm_ProxySettingSvc_getProfilebyID(proxies, d->proxyRef, &p) == PLANG_OK && p != nullptr) {
            // An empty string is turned into null. The strings are duplicated because the proxy
            // record they come from is destroyed before the answer is used.
            auto copy = [](const PLang_UChar *s) { return s != nullptr && s[0] != 0 ? dmcustom::udup(s) : nullptr; };
            d->proxyAddress = copy(p->address);
            d->proxyUserName = copy(p->userName);
            d->proxyPassword = copy(p->password);
            uint32_t port = 0;
            // Reads leading digits only: "8080" grows as 8, 80, 808, 8080, and "80a" ends at 80. A
            // missing or empty port stays 0.
            for (const PLang_UChar *c = p->port; c != nullptr && *c >= '0' && *c <= '9'; ++c)
                port = port * 10 + (*c - '0');
            d->proxyPort = port;
        }
        PComm_ProxySettingSvc_destroyProxyInfo(p);
        PComm_ProxySettingSvc_destroy(proxies);
    }
    PDS_DMSettingSvc_DestroyProfile(profile);
    // Called even when no proxy was found; the fields are then null and zero. The record goes over
    // to the function and is not freed here.
    fn(context, d, 1);
    return 1;
}

uint32_t fotaSessionHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kExecInd: {
        // Type 0 is a download and asks Java with 1 as session type 3; type 1 is an update and
        // asks with 2 as session type 4. The package id is kept so that kPendingDeleted can tell
        // whether the running timer belongs to the deleted request.
        l->lastExecType = word(in, 0) != 0 ? 1 : 0;
        l->packageId = static_cast<uint16_t>(word(in, 3));
        uint32_t type = l->lastExecType == 1 ? 2u : 1u;
        l->sessionType = l->reportedSessionType = l->lastExecType == 1 ? 4u : 3u;
        PDS_DMIVLayer_askJava(l, type);
        return 1;
    }
    case kConfirm: {
        if (l->lastExecType > 1)
            return 1;
        l->state = DMIV_STATE_USER_WAIT;
        if (l->lastExecType == 0) {
            auto *r = static_cast<PDS_ExecConfirmInfo *>(calloc(1, sizeof(PDS_ExecConfirmInfo)));
            if (r == nullptr)
                return 1;
            r->downloadType = static_cast<uint32_t>(word(in, 5));
            return forward(in, 1001, r) ? 0 : 1;
        }
        // An update that may still be postponed goes to Java without a record. One is made only
        // when the count has reached the limit: with a limit of 3, a count of 3 sets
        // maxPostponeReached.
        PDS_ExecConfirmInfo *r = nullptr;
        if (word(in, 4) >= l->config.maxUpdatePostpone) {
            r = static_cast<PDS_ExecConfirmInfo *>(calloc(1, sizeof(PDS_ExecConfirmInfo)));
            if (r == nullptr)
                return 1;
            r->maxPostponeReached = 1;
        }
        return forward(in, 1003, r) ? 0 : 1;
    }
    case kDownloadStatus:
        return downloadStatus(l, in);
    case kUpdateStatus: {
        auto *r = static_cast<PDS_UpdateStatusInfo *>(calloc(1, sizeof(PDS_UpdateStatusInfo)));
        if (r == nullptr)
            return 1;
        r->dateAndTime = static_cast<uint32_t>(word(in, 0));
        r->spare = reinterpret_cast<char *>(word(in, 2));
        r->firmwareVersion = reinterpret_cast<PLang_UChar *>(word(in, 3));
        // The two strings now belong to the record for Java; left in the payload they would be
        // freed with the event.
        in->ev->payload[2] = in->ev->payload[3] = 0;
        r->resultCode = static_cast<uint32_t>(word(in, 4));
        r->status = static_cast<uint8_t>(word(in, 5));
        return forward(in, 1023, r) ? 0 : 1;
    }
    case kNetworkDetails:
        return networkDetails(l, in);
    case kFotaGa:
        writeGaFrom(l, in);
        PDS_DMIVLayer_ProcessGenericAlert(l);
        return 1;
    case kPendingDeleted:
        if (static_cast<uint16_t>(word(in, 0)) == l->packageId)
            PDS_DMIVLayer_cancelTimer(&l->execTimer);
        return 1;
    case kSuspend: {
        auto *r = requestRecord<PDS_StatusInfo>(in);
        l->failStatus = r != nullptr ? r->status : 0;
        // The service is asked to stop, and its download status then ends the abort wait.
        postToFota(kFotaSuspend);
        l->state = DMIV_STATE_ABORT_WAIT;
        releaseRequestData(in->req);
        return 1;
    }
    default:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "event %u not handled in the FOTA session", in->id);
        return commonHandler(l, in);
    }
}

uint32_t dataSessionHandler(PDS_DMIVLayer *l, In *in)
{
    // 0 is a management session and 1 a firmware session. Whoever enters this state has to set
    // dataKind too, or the events reach the wrong handler.
    if (l->dataKind == 0)
        return dmSessionHandler(l, in);
    if (l->dataKind == 1)
        return fotaSessionHandler(l, in);
    return 0;
}

// ---- state 3: user wait ----

uint32_t userWaitHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kSanAnswer: {
        auto *r = requestRecord<PPMS_SvrSvcEvent>(in);
        // Read before the release, which frees the event that holds the answer.
        uint32_t answer = r != nullptr ? static_cast<uint32_t>(r->payload[5]) : 0;
        releaseRequestData(in->req);
        if (answer == 1) {
            // The user agreed, but the service is not told yet: Java must first allow the
            // connection and set the access point. Only then does apnWaitHandler send the service
            // its 1.
            l->sessionType = 1;
            PDS_DMIVLayer_askJava(l, 4);
        } else {
            // The layer answers for the user here; the agent must not answer
            // again with a record the layer has freed.
            PDS_DMIVLayer_sendSanResponse(l, answer);
        }
        return 1;
    }
    case kUserInput:
        // The answer to an alert raised during a session: the session resumes, and 0 lets the
        // agent take the input on to the service.
        l->state = DMIV_STATE_DATA_SESSION;
        return 0;
    case kConfirmAnswer: {
        l->waitingRequest = 0;
        // The record stays valid for the whole case: PDS_DMIVLayer_handleFotaRequest frees it
        // after the handler has consumed the command.
        auto *r = in->cmd != nullptr ? reinterpret_cast<PDS_FOTA_UserResp_S *>(in->cmd->data) : nullptr;
        if (r == nullptr)
            return 1;
        l->userAnswer = r->answer;
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, 3025u, 3);
        if (ev != nullptr) {
            ev->payload[1] = r->answer;
            ev->payload[2] = r->deferral;
        }
        if (r->answer == 2) {
            // Answer 2 goes ahead with the firmware work. With 0 or 1 the layer waits for the
            // service to wind down, and the deferral kept here sets the timer in abortWaitHandler.
            l->dataKind = 1;
            l->state = DMIV_STATE_DATA_SESSION;
            PDS_FOTASvc_handleUserResponce(l->fotaSvc, ev);
        } else if (r->answer == 0 || r->answer == 1) {
            l->deferralTime = r->deferral;
            PDS_FOTASvc_handleUserResponce(l->fotaSvc, ev);
            l->state = DMIV_STATE_ABORT_WAIT;
        } else {
            PPMS_SvrSvcEvent_destroy(ev);
        }
        return 1;
    }
    default:
        return commonHandler(l, in);
    }
}

// ---- state 4: app wait ----

uint32_t appWaitHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kDeviceReady: {
        auto *r = requestRecord<PDS_DeviceReadyInfo>(in);
        // A missing record reads as a refusal of type 0, for which neither branch below does
        // anything.
        uint32_t start = r != nullptr ? r->startStatus : 0, type = r != nullptr ? r->requestType : 0;
        l->failStatus = r != nullptr ? r->failStatus : 0;
        releaseRequestData(in->req);
        if (start == 1) {
            if (type == 1 || type == 2 || type == 4) {
                // Java allowed the connection; the next step is the answer about the access point,
                // handled in this new state.
                l->state = DMIV_STATE_APN_WAIT;
                PDS_DMAdaptor_SessionStartIntimation(type);
            }
        } else if (type == 1 || type == 2) {
            // Java refused a firmware connection: the service is suspended, and the layer waits
            // for its status before it goes idle.
            postToFota(kFotaSuspend);
            l->state = DMIV_STATE_ABORT_WAIT;
        } else if (type == 4) {
            l->waitingRequest = 0;
            if (l->sessionType == 1) {
                // The service waits for an answer to its notification, so the refusal must be sent
                // to it.
                PDS_DMIVLayer_sendSanResponse(l, 3);
            } else {
                // Worked out before the layer goes idle, then queued, so that the refused alert
                // session runs at a later time. A session type of 0 queues nothing.
                uint32_t again = l->sessionType == 2 ? static_cast<uint32_t>(DMIV_GA_SESSION) : l->sessionType;
                PDS_DMIVLayer_enterIdleState(l);
                if (again != 0)
                    PDS_DMIVLayer_queueEventToBeProcessed(l, again);
            }
        }
        return 1;
    }
    case kSuspend:
        PDS_DMIVLayer_checkDMAppserviceRegistration(l);
        releaseRequestData(in->req);
        PDS_DMIVLayer_enterIdleState(l);
        return 1;
    case kWriteGa:
        writeGaFrom(l, in);
        PDS_DMIVLayer_setGenericAlertTimer(l, 10);
        l->state = DMIV_STATE_IDLE;
        return 1;
    default:
        return commonHandler(l, in);
    }
}

// ---- state 5: busy ----

uint32_t busyHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kSanAlert:
        return raiseSan(l, in);
    case kError:
        // The service had no notification to offer, or failed; nothing else is waiting in this
        // state.
        l->state = DMIV_STATE_IDLE;
        return 1;
    default:
        return commonHandler(l, in);
    }
}

// ---- state 6: APN wait ----

uint32_t apnWaitHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kApnSet: {
        auto *r = requestRecord<PDS_StatusInfo>(in);
        // No record counts as a failure.
        uint32_t status = r != nullptr ? r->status : 1;
        releaseRequestData(in->req);
        // The open question tells what the access point was wanted for. It is read here and
        // cleared at the end of each path.
        uint32_t type = l->waitingRequest;
        if (status != 0) {
            if (type == 4 && l->sessionType == 1) {
                PDS_DMIVLayer_cancelTimer(&l->sanTimer);
                // A result of 0 means that the retries are used up: this notification is given up
                // and the next one, if there is any, gets its turn.
                if (PDS_DMIVLayer_retrySANSession(l) == 0) {
                    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "SAN retry count exceeds max hence discarding the current SAN");
                    if (PDS_DMSanSettings_isNextSanExists())
                        retrySan(l);
                } else {
                    PDS_DMSanSettings_UpdateSanInfo();
                }
            } else if (type == 4 && l->sessionType == 2) {
                PDS_DMIVLayer_setGenericAlertTimer(l, l->config.retryTime);
            } else {
                PDS_DMIVLayer_setPendingRequestTimer(l, l->config.retryTime);
            }
            l->waitingRequest = 0;
            PDS_DMIVLayer_enterIdleState(l);
            return 1;
        }
        if (type != 4) {
            // The state is set before the service is told to start, so that its first events find
            // the firmware handler.
            l->dataKind = 1;
            l->state = DMIV_STATE_DATA_SESSION;
            postToFota(kFotaStartExecution);
        } else if (l->sessionType == 1) {
            // This is the user's consent, held back since userWaitHandler until the connection was
            // there.
            PDS_DMIVLayer_sendSanResponse(l, 1);
        } else if (l->sessionType == 2) {
            l->gaProfileId = 1;
            PDS_DMIVLayer_sendStartIndtoApplication(2);
            PDS_DMSvc_StartSessionReq(l->dmSvc, 1, nullptr, 2);
            l->state = DMIV_STATE_DATA_SESSION;
            l->dataKind = 0;
            l->reportedSessionType = 2;
        }
        // With no question open, a notification arriving in this state is put to the user at once
        // instead of being queued.
        l->waitingRequest = 0;
        return 1;
    }
    case kSanAlert:
        // While the access point is being released, nothing else waits: the
        // user is asked at once, and the release's answer finds nothing to do.
        if (l->waitingRequest == 0)
            return raiseSan(l, in);
        return commonHandler(l, in);
    case kApnUnset: {
        auto *r = requestRecord<PDS_StatusInfo>(in);
        // Only a reported success ends the state here; a failure or a missing record leaves it
        // unchanged.
        if (r != nullptr && r->status == 0) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Change the IV state to idle since the APN is unset");
            l->state = DMIV_STATE_IDLE;
        }
        releaseRequestData(in->req);
        return 1;
    }
    default:
        return commonHandler(l, in);
    }
}

// ---- state 7: abort wait ----

uint32_t abortWaitHandler(PDS_DMIVLayer *l, In *in)
{
    switch (in->id) {
    case kError:
    case kCloseSession:
        PDS_DMSvc_StopSessionReq(l->dmSvc, 1);
        return 1;
    case kSessionStatus:
        // The session is being stopped, so its progress is no longer reported to Java.
        return 1;
    case kSessionClosed: {
        // A nonzero failStatus marks an interruption that should be made good: the notification or
        // alert session is tried again. With 0 the session simply ends.
        if (l->failStatus != 0) {
            if (l->sessionType == 1)
                retrySan(l);
            else if (l->sessionType == 2)
                retryGa(l);
        }
        uint32_t consumed = forwardSessionInd(in, 2, 1, l->reportedSessionType);
        PDS_DMIVLayer_enterIdleState(l);
        return consumed;
    }
    case kDownloadStatus: {
        uint32_t statusId = static_cast<uint32_t>(word(in, 0));
        // Status 1 does not end the download, so the wait goes on.
        if (statusId == 1)
            return 1;
        PDS_DMIVLayer_enterIdleState(l);
        // Status 10 is a postponement: the exec timer is set anew, and reason 8 also counts
        // against the number of postponements allowed.
        if (statusId == 10) {
            PDS_DMIVLayer_cancelTimer(&l->execTimer);
            if (word(in, 2) == 8)
                bumpPending(l, true);
            // The user's own deferral comes first; 0 means none was given and the configured
            // default is taken.
            PDS_DMIVLayer_setPendingRequestTimer(l, l->deferralTime != 0 ? l->deferralTime
                                                                         : l->config.sessionDefaultRetryTime);
        } else if (l->failStatus == 0) {
            return 1;
        } else {
            // A download cut off by a suspension is queued, to be taken up again later.
            PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_FOTA_SESSION);
        }
        // For these values Java is sent no status; for others it gets a failed download with
        // failStatus 4.
        if (l->failStatus == 0 || l->failStatus == 3 || l->failStatus == 7)
            return 1;
        auto *r = static_cast<PDS_DownloadStatusInfo *>(calloc(1, sizeof(PDS_DownloadStatusInfo)));
        if (r == nullptr)
            return 1;
        r->status = 2;
        r->failStatus = 4;
        r->downloadType = static_cast<uint32_t>(word(in, 7));
        return forward(in, 1002, r) ? 0 : 1;
    }
    default:
        return commonHandler(l, in);
    }
}

// Indexed by the state's number, so the order must follow the DMIV_STATE values. A new state needs
// a row here and a higher bound in run().
const Handler kHandlers[8] = {idleHandler,    startUpHandler, dataSessionHandler, userWaitHandler,
                              appWaitHandler, busyHandler,    apnWaitHandler,     abortWaitHandler};

uint32_t run(PDS_DMIVLayer *l, In *in)
{
    // A value outside the table is treated as idle rather than used as an index.
    uint32_t state = l->state < 8 ? l->state : static_cast<uint32_t>(DMIV_STATE_IDLE);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "integration layer: event %u in state %u", in->id, state);
    return kHandlers[state](l, in);
}

PDS_DMIVLayer *ensureLayer()
{
    // Either agent may be first to need the object. Zeroed memory makes it idle, with no services,
    // timers or requests.
    if (g_PDS_DMIVRef == nullptr)
        g_PDS_DMIVRef = static_cast<PDS_DMIVLayer *>(calloc(1, sizeof(PDS_DMIVLayer)));
    return g_PDS_DMIVRef;
}

uint32_t eventOfRequest(uint32_t code)
{
    switch (code) {
    case 14: return kStartSession;
    case 21: return kSanAnswer;
    case 22: return kUserInput;
    case 28: return kStartup;
    case 30: return kDeviceReady;
    case 34: return kWriteGa;
    case 36: return kApnSet;
    case 37: return kApnUnset;
    case 38: return kSuspend;
    case 44: return kLockBehaviour;
    // 0 means that the request is none of the layer's business and goes on to the agents
    // untouched.
    default: return 0;
    }
}

DM_Status handleResponse(PDS_DMResponseEvent *w)
{
    PDS_DMIVLayer *l = g_PDS_DMIVRef;
    // Without a layer no one can take the answer, so both the wrapper and its event are freed
    // here.
    if (l == nullptr || w == nullptr) {
        if (w != nullptr) {
            releaseEvent(static_cast<PPMS_SvrSvcEvent *>(w->data));
            free(w);
        }
        return 1;
    }
    In in = {};
    in.wrapper = w;
    in.ev = static_cast<PPMS_SvrSvcEvent *>(w->data);
    in.id = in.ev != nullptr ? in.ev->eventId : 0;
    uint32_t consumed = run(l, &in);
    if (in.ev == nullptr && !in.forwarded) {
        // An error wrapper: nothing of it is for Java.
        return DMClientAdaptor_sendResp(w);
    }
    // Only an answer that was forwarded and not consumed reaches Java. In the other cases the
    // wrapper is freed with what it holds at that moment: the service's event, or the response
    // record that has replaced it.
    if (consumed != 0 || !in.forwarded) {
        releaseEvent(in.forwarded ? nullptr : in.ev);
        if (in.forwarded) {
            auto *resp = static_cast<PDS_AppRespEvt *>(w->data);
            free(resp->data);
            free(resp);
        }
        free(w);
        return PLANG_OK;
    }
    return DMClientAdaptor_sendResp(w);
}

void dropLayer(PDS_DMIVLayer *l)
{
    // The timers go first, because a timer event is run with a pointer to this object and must not
    // fire after the free.
    PDS_DMIVLayer_cancelTimer(&l->sanTimer);
    PDS_DMIVLayer_cancelTimer(&l->gaTimer);
    PDS_DMIVLayer_cancelTimer(&l->execTimer);
    while (l->execHead != nullptr)
        PDS_DMIVLayer_DeleteExecRequest(&l->execHead);
    free(l);
    if (g_PDS_DMIVRef == l)
        g_PDS_DMIVRef = nullptr;
}

} // namespace

extern "C" {

// The way in for timers. The handler's result is ignored, as there is neither a request to pass on
// nor an answer to free.
void PDS_DMIVLayer_runTimerEvent(PDS_DMIVLayer *layer, uint32_t eventId)
{
    if (layer == nullptr)
        return;
    In in = {};
    in.id = eventId;
    run(layer, &in);
}

DM_Status PDS_DMIVLayer_init(PDS_FOTASvc *fotaSvc, PDS_FOTASettingSvc *fotaSettingSvc)
{
    if (fotaSvc == nullptr)
        return 1;
    // The DM app-tools agent may have started first and made the object.
    PDS_DMIVLayer *l = ensureLayer();
    if (l == nullptr)
        return 1;
    // Without the setting proxy the FOTA agent still runs; the layer then
    // finds no pending requests.
    l->fotaSvc = fotaSvc;
    l->fotaSettingSvc = fotaSettingSvc;
    // The 1 reports the missing setting service only; the object stays in place and usable.
    return fotaSettingSvc == nullptr ? 1 : 0;
}

void PDS_DMIVLayer_uninit(void)
{
    if (g_PDS_DMIVRef != nullptr)
        dropLayer(g_PDS_DMIVRef);
}

DM_Status PDS_DMIVLayer_setDMSvc(PDS_DMSvc *dmSvc, PDS_DMSettingSvc *dmSettingSvc)
{
    // A null for either service means detach. The object is kept while the FOTA side still uses
    // it, and the result is 1 in this case too.
    if (dmSvc == nullptr || dmSettingSvc == nullptr) {
        // The DM app-tools agent stops: its proxies go with it, and without
        // a FOTA side the layer has nobody left.
        if (PDS_DMIVLayer *l = g_PDS_DMIVRef) {
            l->dmSvc = nullptr;
            l->dmSettingSvc = nullptr;
            if (l->fotaSvc == nullptr)
                dropLayer(l);
        }
        return 1;
    }
    // Without the FOTA side (or before it starts) DM sessions still run.
    PDS_DMIVLayer *l = ensureLayer();
    if (l == nullptr)
        return 1;
    l->dmSvc = dmSvc;
    l->dmSettingSvc = dmSettingSvc;
    return 0;
}

DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *request)
{
    PDS_DMIVLayer *l = g_PDS_DMIVRef;
    if (l == nullptr || request == nullptr)
        return 0;
    if (request->code == 40) {
        PDS_DMIVLayer_UpdateLangChange(l, reinterpret_cast<PLang_UChar *>(request->data));
        // The text has been handed to the language change, so the request must not keep a pointer
        // to it.
        request->data = 0;
        return 1;
    }
    // A profile from Java carries no secrets; the stored ones stay.
    if (request->code == 8 && request->data != 0 &&
        jniappadaptor_keepStoredSecrets(l->dmSettingSvc, reinterpret_cast<PDS_DMProfileInfo *>(request->data)) !=
            PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "profile %u: stored secrets not found",
               static_cast<unsigned>(reinterpret_cast<PDS_DMProfileInfo *>(request->data)->profileId));
    uint32_t id = eventOfRequest(request->code);
    if (id == 0)
        return 0;
    In in = {};
    in.id = id;
    in.req = request;
    // 0 tells the caller to pass the request on to the agents; nonzero means that the layer has
    // dealt with it and with its record.
    return run(l, &in);
}

DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *command)
{
    PDS_DMIVLayer *l = g_PDS_DMIVRef;
    if (l == nullptr || command == nullptr)
        return 0;
    In in = {};
    in.cmd = command;
    if (command->code == 102)
        in.id = kExecPending;
    else if (command->code == 110)
        in.id = kConfirmAnswer;
    else
        return 0;
    uint32_t taken = run(l, &in);
    // A command the layer takes is its own with what it carries.
    if (taken != 0 && command->code == 110) {
        // Only the user's answer carries a record. When the layer does not take the command, the
        // record stays with it for the agent.
        free(reinterpret_cast<void *>(command->data));
        command->data = 0;
    }
    return taken;
}

// Both services' answers take the same path: the layer's state, not the sender, decides who
// handles them.
DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *wrapper) { return handleResponse(wrapper); }
DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *wrapper) { return handleResponse(wrapper); }

} // extern "C"
