// The integration layer's queue of sessions that could not start, its exec
// list of actions that run after a management session, its three one-shot
// retry timers, the idle entry that picks the next piece of work, and the
// generic-alert and notification routines the state machine calls.
#include <cstdlib>

#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_AppRequests.h"
#include "PDS_DMIVLayerQueue.h"
#include "PDS_DMSanSettings.h"
#include "PDS_DMSvc.h"
#include "PDS_FOTASettingSvc.h"
#include "PDS_FOTASvc.h"
#include "PDS_GenericAlert.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// The first value is posted to the DMSVRSVC plug-in when a queued SAN session starts. The three
// timer values go to PDS_DMIVLayer_runTimerEvent, and the last two are the first argument of an
// exec node's callback.
constexpr uint32_t kStartFirstSan = 2062u;
constexpr uint32_t kSanTimerExpired = 2064u;
constexpr uint32_t kGaTimerExpired = 2065u;
constexpr uint32_t kExecTimerExpired = 2066u;
constexpr uint32_t kLawmoExecAtClose = 209u;
constexpr uint32_t kDcmoExecAtClose = 213u;

// The session type Java hears for a queue value that is refused.
uint32_t sessionTypeOf(uint32_t value) { return value == DMIV_FOTA_SESSION ? 3u : value; }

void runTimerEvent(PDS_DMIVLayer *layer, PDS_DMIVLayer_Timer *timer, uint32_t eventId);

// One wrapper for each timer: the service hands back only a client record, so the wrapper supplies
// which timer expired and which event the state machine gets.
void sanTimeout(PDS_DMIVLayer *l) { runTimerEvent(l, &l->sanTimer, kSanTimerExpired); }
void gaTimeout(PDS_DMIVLayer *l) { runTimerEvent(l, &l->gaTimer, kGaTimerExpired); }
void execTimeout(PDS_DMIVLayer *l) { runTimerEvent(l, &l->execTimer, kExecTimerExpired); }

// The timer service calls this on the DM thread, from its signal loop,
// after it took the timer off its heap. The expiry runs there rather than as
// a posted call-back: a posted expiry could still arrive after the layer
// cancelled the timer and freed its record.
DM_Status onExpiry(void *handback)
{
    auto *c = static_cast<PDS_DMIVLayer_TimerClient *>(handback);
    if (c == nullptr || c->layer == nullptr || c->expiry == nullptr)
        return PLANG_E_NULL;
    // This call ends in runTimerEvent, which frees the timer's client, the very record c points
    // to. Nothing may read c after it.
    c->expiry(c->layer);
    return PLANG_OK;
}

void arm(PDS_DMIVLayer *l, PDS_DMIVLayer_Timer *t, uint32_t ms, PDS_DMIVLayer_ExpiryFn expiry)
{
    // Each timer record holds at most one running timer: arming again replaces the earlier one and
    // frees its client.
    PDS_DMIVLayer_cancelTimer(t);
    // The service is fetched on first use and kept in the layer for later calls.
    if (l->timerSvc == nullptr)
        PPMS_IPluginContext_getTimerSvc(nullptr, reinterpret_cast<void **>(&l->timerSvc));
    if (l->timerSvc == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "no timer service: retry not armed");
        return;
    }
    auto *c = static_cast<PDS_DMIVLayer_TimerClient *>(calloc(1, sizeof(PDS_DMIVLayer_TimerClient)));
    if (c == nullptr)
        return;
    c->layer = l;
    c->expiry = expiry;
    // The service counts whole seconds; a shorter delay is one tick, never
    // none, so a retry asked "at once" still goes.
    uint64_t delay = ms < 1000u ? 1000u : ms;
    if (DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(l->timerSvc, onExpiry, c, delay, DM_TIMER_ONESHOT, &t->handle) !=
        PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "retry timer of %u ms not armed", ms);
        free(c);
        t->handle = nullptr;
        return;
    }
    // The client is tied to the timer record only once the service has accepted it; on the failure
    // path above it is freed here and the record stays empty.
    t->client = c;
}

// Pending firmware requests through the FOTA setting service; null when
// there are none or they cannot be read.
PDS_FOTAPendingReqList *pendingRequests(PDS_DMIVLayer *l)
{
    PDS_FOTAPendingReqList *list = nullptr;
    if (l->fotaSettingSvc == nullptr ||
        PDS_FOTASettingSvc_getAllPendingReq(l->fotaSettingSvc, &list) != PLANG_OK || list == nullptr)
        return nullptr;
    // A list handed on has at least one usable record, so callers may read records[0] unchecked.
    // They must destroy the list themselves.
    if (list->count == 0 || list->records == nullptr || list->records[0] == nullptr) {
        PDS_FotaSettingSvc_DestroyAllPendingReq(list);
        return nullptr;
    }
    return list;
}

// The first stored generic alert's retry count; false when none is stored.
bool firstAlert(uint32_t *retryCount, uint16_t *profileId)
{
    PDS_GenericAlertList list = {};
    bool found = PDS_GenericAlert_getAllGenericAlert(&list, 1) == PLANG_OK && list.count > 0 &&
                 list.alerts != nullptr && list.alerts[0] != nullptr;
    if (found) {
        *retryCount = list.alerts[0]->uiRetryCount;
        if (profileId != nullptr)
            *profileId = list.alerts[0]->uiProfileID;
    }
    // Runs whether or not an alert was found, which is why the values are copied out before it.
    // The list starts zeroed, so the call has defined contents even if the read failed.
    PDS_GenericAlert_freeAllGenericAlert(&list);
    return found;
}

} // namespace

// The state machine's entry for a timer's expiry (PDS_DMIVLayer.cpp).
extern "C" void PDS_DMIVLayer_runTimerEvent(PDS_DMIVLayer *layer, uint32_t eventId);

namespace {
// Both pointers are cleared before the state machine runs, because its handling may arm this same
// timer again. The cancel inside arm would otherwise free the old client and handle a second time.
void runTimerEvent(PDS_DMIVLayer *l, PDS_DMIVLayer_Timer *t, uint32_t eventId)
{
    // The one-shot timer is off the service's heap: its records are ours.
    free(t->client);
    t->client = nullptr;
    DM_PSvc_Rex_Timer_Timer_destroyTimer(t->handle);
    t->handle = nullptr;
    PDS_DMIVLayer_runTimerEvent(l, eventId);
}
} // namespace

extern "C" {

PDS_DMIVLayer *g_PDS_DMIVRef = nullptr;

// ---- Java ----

void PDS_DMIVLayer_toJava(uint32_t coreEventId, void *data)
{
    auto *resp = static_cast<PDS_AppRespEvt *>(calloc(1, sizeof(PDS_AppRespEvt)));
    auto *w = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
    // data is taken over by this function whatever happens and is freed when the wrapping fails.
    // It must therefore be null or come from the malloc family, and the caller must not use it
    // afterwards.
    if (resp == nullptr || w == nullptr) {
        free(resp);
        free(w);
        free(data);
        return;
    }
    resp->coreEventId = coreEventId;
    resp->data = data;
    w->source = 0x4010003u;
    w->data = resp;
    DMClientAdaptor_sendResp(w);
}

void PDS_DMIVLayer_sendSessionInd(uint32_t status, uint32_t failReason, uint32_t sessionType)
{
    auto *r = static_cast<PDS_SessionIndInfo *>(calloc(1, sizeof(PDS_SessionIndInfo)));
    if (r == nullptr)
        return;
    r->status = status;
    r->failReason = failReason;
    r->sessionType = sessionType;
    PDS_DMIVLayer_toJava(1000, r);
}

void PDS_DMIVLayer_sendStartIndtoApplication(uint32_t type)
{
    // The type travels as the value of the pointer argument itself, not as an address to read
    // from.
    jniappadaptorHandleAppResp(nullptr, 1024, reinterpret_cast<void *>(static_cast<uintptr_t>(type)));
}

// The request and the waiting state are recorded before the application is asked, so an answer
// given within the call already finds them. Any type other than 1 and 2, such as the 4 used for
// generic alerts, asks about a data session.
void PDS_DMIVLayer_askJava(PDS_DMIVLayer *l, uint32_t requestType)
{
    l->waitingRequest = requestType;
    l->state = DMIV_STATE_APP_WAIT;
    if (requestType == 1)
        PDS_FOTAAdaptor_canStartDownload();
    else if (requestType == 2)
        PDS_FOTAAdaptor_canStartUpdate();
    else
        PDS_DMAdaptor_canStartDataSession();
}

// Runs only the first pending request and returns 1, or returns 0 and leaves the state untouched
// when there is none. The package id is read before the list that holds it is destroyed.
uint32_t PDS_DMIVLayer_executeFirstPending(PDS_DMIVLayer *l)
{
    PDS_FOTAPendingReqList *list = pendingRequests(l);
    if (list == nullptr)
        return 0;
    PDS_FOTASvc_executePendingReq(l->fotaSvc, list->records[0]->usPkgID);
    PDS_FotaSettingSvc_DestroyAllPendingReq(list);
    l->dataKind = 1;
    l->state = DMIV_STATE_DATA_SESSION;
    return 1;
}

// ---- queue ----

DM_Status PDS_DMIVLayer_queueEventToBeProcessed(PDS_DMIVLayer *l, uint32_t value)
{
    if (l == nullptr)
        return 1;
    if (l->queueCount >= PDS_DMIVLAYER_QUEUE_SIZE) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Events for Priority Queue Exceeded the limit");
        // Whoever asked for this session hears that it will not run.
        PDS_DMIVLayer_sendSessionInd(3, 2, sessionTypeOf(value));
        return 1;
    }
    // Other values are simply appended. A SAN session makes the whole queue sort ascending, so the
    // lowest value is taken next: 3, 1, 2 becomes 1, 2, 3. Equal values keep their order because
    // only a greater one is swapped.
    l->queue[l->queueCount++] = value;
    if (value == DMIV_DM_SAN_SESSION)
        for (uint8_t pass = 0; pass + 1 < l->queueCount; ++pass)
            for (uint8_t i = 0; i + 1 < l->queueCount - pass; ++i)
                if (l->queue[i] > l->queue[i + 1]) {
                    uint32_t v = l->queue[i];
                    l->queue[i] = l->queue[i + 1];
                    l->queue[i + 1] = v;
                }
    return 0;
}

void PDS_DMIVLayer_removeFirstQueuedEvent(PDS_DMIVLayer *l)
{
    if (l == nullptr || l->queueCount == 0)
        return;
    for (uint8_t i = 0; i + 1 < l->queueCount; ++i)
        l->queue[i] = l->queue[i + 1];
    // The vacated last slot is zeroed, since enterIdleState takes a zero in the first slot as no
    // work.
    l->queue[--l->queueCount] = 0;
}

// Acts on the first entry but leaves it in the queue; enterIdleState removes it straight
// afterwards.
void PDS_DMIVLayer_processFirstQueuedEvent(PDS_DMIVLayer *l)
{
    if (l->queueCount == 0) {
        l->state = DMIV_STATE_IDLE;
        return;
    }
    switch (l->queue[0]) {
    case DMIV_GA_SESSION:
        l->sessionType = 2;
        PDS_DMIVLayer_askJava(l, 4);
        break;
    case DMIV_FOTA_SESSION:
        // The pending firmware request is run now, so a retry still waiting for it is dropped
        // first.
        PDS_DMIVLayer_cancelTimer(&l->execTimer);
        PDS_DMIVLayer_executeFirstPending(l);
        break;
    default:
        if (PDS_DMIVLayer_checkIfSANExists()) {
            PDS_DMIVLayer_postReqToDmCore(PPMS_PLUGIN_DMSVRSVC, kStartFirstSan);
            l->state = DMIV_STATE_BUSY;
        } else {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "San is not present");
        }
        break;
    }
}

// ---- exec list ----

uint32_t PDS_DMIVLayer_getExecType(const PDS_DMIVLayer_ExecNode *node) { return node != nullptr ? node->execType : 0; }

namespace {
// When at was the first node, the new one becomes the head, hence the pointer to the head pointer.
// insertAfter needs none, because a node placed after another is never first.
void insertBefore(PDS_DMIVLayer_ExecNode **head, PDS_DMIVLayer_ExecNode *at, PDS_DMIVLayer_ExecNode *n)
{
    n->next = at;
    n->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = n;
    else
        *head = n;
    at->prev = n;
}
void insertAfter(PDS_DMIVLayer_ExecNode *at, PDS_DMIVLayer_ExecNode *n)
{
    n->prev = at;
    n->next = at->next;
    if (at->next != nullptr)
        at->next->prev = n;
    at->next = n;
}
} // namespace

// The LAWMO part of the insertion, from the first node whose type is not
// lower than LAWMO: ordered by sub-type, an equal one dropped. 0 inserted,
// 1 dropped.
DM_Status PDS_DMIVLayer_InsertLawmoExecRequest(PDS_DMIVLayer *l, PDS_DMIVLayer_ExecNode *node,
                                               PDS_DMIVLayer_ExecNode *n)
{
    if (node->execType != DMIV_EXEC_LAWMO) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "First LAWMO exec, insert it at beginning");
        insertBefore(&l->execHead, node, n);
        return 0;
    }
    for (PDS_DMIVLayer_ExecNode *at = node;; at = at->next) {
        // Stopping at the first node of another type keeps the LAWMO nodes together. With
        // sub-types 1 and 3 in the list, a new 2 passes 1 and goes before 3, while a new 3 is
        // freed and the list stays as it was.
        if (at->execType != DMIV_EXEC_LAWMO || n->argument < at->argument) {
            insertBefore(&l->execHead, at, n);
            return 0;
        }
        if (n->argument == at->argument) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Already present, ignore this");
            free(n);
            return 1;
        }
        // The tail is handled here, so the loop never steps on to a null node.
        if (at->next == nullptr) {
            insertAfter(at, n);
            return 0;
        }
    }
}

// The request is read from the layer's insert fields, which must be set before the call. The list
// is kept in ascending order of type, so the head is the next to run. Returns 1 only when memory
// runs out; a dropped LAWMO duplicate also gives 0.
DM_Status PDS_DMIVLayer_InsertExecRequest(PDS_DMIVLayer *l)
{
    auto *n = static_cast<PDS_DMIVLayer_ExecNode *>(calloc(1, sizeof(PDS_DMIVLayer_ExecNode)));
    if (n == nullptr)
        return 1;
    n->execType = l->insertExecType;
    n->function = l->insertFunction;
    n->callback = l->insertCallback;
    n->argument = l->insertArgument;
    if (l->execHead == nullptr) {
        l->execHead = n;
        return 0;
    }
    PDS_DMIVLayer_ExecNode *at = l->execHead;
    while (at->execType < n->execType && at->next != nullptr)
        at = at->next;
    // The walk stops either at the first node whose type is not lower or at the last node. Still
    // being lower here means the end was reached, so the new node becomes the tail.
    if (at->execType < n->execType) {
        insertAfter(at, n);
        return 0;
    }
    if (n->execType == DMIV_EXEC_LAWMO) {
        PDS_DMIVLayer_InsertLawmoExecRequest(l, at, n);
        return 0;
    }
    if (at->execType == n->execType)
        insertAfter(at, n);
    else
        insertBefore(&l->execHead, at, n);
    return 0;
}

// Removes and frees just the first node; the new head loses its back link, which would otherwise
// point to freed memory.
void PDS_DMIVLayer_DeleteExecRequest(PDS_DMIVLayer_ExecNode **head)
{
    if (head == nullptr || *head == nullptr)
        return;
    PDS_DMIVLayer_ExecNode *old = *head;
    *head = old->next;
    if (*head != nullptr)
        (*head)->prev = nullptr;
    free(old);
}

// Runs one node per call and returns its type, or 0 for an empty list. The type is copied out
// because the node is freed before the return.
uint32_t PDS_DMIVLayer_ProcessExecList(PDS_DMIVLayer *l)
{
    PDS_DMIVLayer_ExecNode *n = l->execHead;
    if (n == nullptr)
        return 0;
    uint32_t type = n->execType;
    void *arg = reinterpret_cast<void *>(n->argument);
    if (type == DMIV_EXEC_FIRMWARE && n->function != nullptr)
        n->function(arg);
    else if (type == DMIV_EXEC_LAWMO && n->callback != nullptr)
        n->callback(kLawmoExecAtClose, arg);
    else if (type == DMIV_EXEC_DCMO && n->callback != nullptr)
        n->callback(kDcmoExecAtClose, arg);
    PDS_DMIVLayer_DeleteExecRequest(&l->execHead);
    // After a firmware node, enterIdleState may arm this timer again through
    // checkDMAppserviceRegistration, so the cancel has to come before that.
    PDS_DMIVLayer_cancelTimer(&l->execTimer);
    return type;
}

// ---- idle entry ----

void PDS_DMIVLayer_enterIdleState(PDS_DMIVLayer *l)
{
    uint32_t ran = PDS_DMIVLayer_ProcessExecList(l);
    if (ran == DMIV_EXEC_LAWMO || ran == DMIV_EXEC_DCMO) {
        l->state = DMIV_STATE_APP_WAIT;
        return;
    }
    if (ran == DMIV_EXEC_FIRMWARE) {
        PDS_DMIVLayer_checkDMAppserviceRegistration(l);
        l->dataKind = 1;
        l->state = DMIV_STATE_DATA_SESSION;
        return;
    }
    if (l->queueCount > 0 && l->queue[0] != 0) {
        PDS_DMIVLayer_processFirstQueuedEvent(l);
        PDS_DMIVLayer_removeFirstQueuedEvent(l);
        return;
    }
    // Reached only with an empty exec list and nothing queued, and only then is the adaptor told
    // that sessions have stopped.
    l->state = DMIV_STATE_APN_WAIT;
    PDS_DMAdaptor_SessionStopIntimation();
}

// ---- timers ----

void PDS_DMIVLayer_cancelTimer(PDS_DMIVLayer_Timer *t)
{
    if (t == nullptr)
        return;
    // The timer goes before its client, because the service holds the client as the hand-back for
    // onExpiry.
    if (t->handle != nullptr)
        DM_PSvc_Rex_Timer_Timer_destroyTimer(t->handle);
    t->handle = nullptr;
    free(t->client);
    t->client = nullptr;
}

void PDS_DMIVLayer_setPendingRequestTimer(PDS_DMIVLayer *l, uint32_t ms) { arm(l, &l->execTimer, ms, execTimeout); }
void PDS_DMIVLayer_setGenericAlertTimer(PDS_DMIVLayer *l, uint32_t ms) { arm(l, &l->gaTimer, ms, gaTimeout); }
void PDS_DMIVLayer_setSanTimer(PDS_DMIVLayer *l, uint32_t ms) { arm(l, &l->sanTimer, ms, sanTimeout); }

uint32_t PDS_DMIVLayer_retrySANSession(PDS_DMIVLayer *l)
{
    uint32_t count = 0;
    PDS_DMSanSettings_GetSanRetryCount(&count);
    // The limit itself still gets a retry: with retryCount 3, stored counts 0 to 3 arm the timer
    // and return 1, while 4 returns 0.
    if (count > l->config.retryCount)
        return 0;
    PDS_DMIVLayer_setSanTimer(l, l->config.retryTime);
    return 1;
}

void PDS_DMIVLayer_retryGASession(PDS_DMIVLayer *l)
{
    uint32_t count = 0;
    // With no alert stored there is nothing to retry.
    if (firstAlert(&count, nullptr) && count <= l->config.retryCount)
        PDS_DMIVLayer_setGenericAlertTimer(l, l->config.retryTime);
}

// Only a firmware download (1) or update (2) that was waiting on the application gets the retry
// timer. The waiting request is cleared in every case, so a second call arms nothing.
void PDS_DMIVLayer_checkDMAppserviceRegistration(PDS_DMIVLayer *l)
{
    if (l->waitingRequest == 1 || l->waitingRequest == 2)
        PDS_DMIVLayer_setPendingRequestTimer(l, l->config.sessionDefaultRetryTime);
    l->waitingRequest = 0;
}

uint32_t PDS_DMIVLayer_checkIfSANExists(void) { return PDS_DMSanSettings_isFirstSanExists() != 0 ? 1u : 0u; }

// ---- generic alerts and notifications ----

void PDS_DMIVLayer_writeGenericAlert(PDS_DMIVLayer *l, PPMS_SvrSvcEvent *alert)
{
    if (alert == nullptr)
        return;
    PDS_GenericAlert ga = {};
    // The record only borrows the strings: payload slots 0 to 3 carry pointers stored as integers,
    // and slot 4 carries the profile id, cut to 16 bits. The event must have at least these five
    // slots and outlive the store call.
    ga.pwcSourceURI = reinterpret_cast<PLang_UChar *>(alert->payload[0]);
    ga.pwcAlertType = reinterpret_cast<PLang_UChar *>(alert->payload[1]);
    ga.pwcCorrelator = reinterpret_cast<PLang_UChar *>(alert->payload[2]);
    ga.pwcData = reinterpret_cast<PLang_UChar *>(alert->payload[3]);
    static PLang_UChar format[] = {'c', 'h', 'r', 0};
    ga.pwcFormat = format;
    ga.uiProfileID = static_cast<uint16_t>(alert->payload[4]);
    // Remembered in the layer before the store, so it is set even when storing fails.
    l->gaProfileId = ga.uiProfileID;
    DM_Status st = PDS_GenericAlert_writeGenericAlert(&ga);
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "generic alert not stored: %u", st);
}

void PDS_DMIVLayer_ProcessGenericAlert(PDS_DMIVLayer *l)
{
    uint32_t count = 0;
    // No stored alert and a used-up count end the same way, by moving on to other work. With
    // retryCount 3, counts 0 to 2 ask the application and 3 goes to the idle entry.
    if (!firstAlert(&count, nullptr) || count >= l->config.retryCount) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
               "PDS_DMIVLayer_ProcessGenericAlert(): generic alert retry counts exceeds max limit not processing");
        PDS_DMIVLayer_enterIdleState(l);
        return;
    }
    l->sessionType = 2;
    PDS_DMIVLayer_askJava(l, 4);
}

// If the answer event cannot be created, neither the state nor the queue changes. Otherwise the
// layer's state is settled first and the service gets the answer last.
void PDS_DMIVLayer_sendSanResponse(PDS_DMIVLayer *l, uint32_t answer)
{
    PPMS_SvrSvcEvent *r = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, 2003u, 8);
    if (r == nullptr)
        return;
    r->payload[5] = answer;
    if (answer == 2) {
        PDS_DMIVLayer_enterIdleState(l);
    } else if (answer == 3) {
        // The session is put off: the layer goes idle and the SAN session is queued for a later
        // idle entry. If the queue is full, the application is told by the queue call.
        l->state = DMIV_STATE_IDLE;
        l->sessionType = 1;
        PDS_DMIVLayer_queueEventToBeProcessed(l, DMIV_DM_SAN_SESSION);
    } else if (answer == 1) {
        // Packs two ids into one slot, session in the low 16 bits and profile above: session 5
        // with profile 2 gives 0x20005. This holds only while the session id fits in 16 bits.
        r->payload[7] = l->sanSessionId | (static_cast<uintptr_t>(l->sanProfileId) << 16);
        l->state = DMIV_STATE_DATA_SESSION;
        l->dataKind = 0;
        l->sessionType = 1;
        l->reportedSessionType = 1;
    }
    PDS_DMSvc_HandleSANRes(l->dmSvc, r);
}

DM_Status PDS_DMIVLayer_postReqToDmCore(uint32_t pluginId, uint32_t eventId)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, eventId, 1);
    if (ev == nullptr)
        return 1;
    DM_Status st = PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, pluginId, ev);
    // A refused event is still ours and must be destroyed here; after a successful send it is no
    // longer touched.
    if (st != PLANG_OK)
        PPMS_SvrSvcEvent_destroy(ev);
    return st;
}

} // extern "C"
