// The FOTA app-tools agent: the application's FOTA commands carried out
// through the FOTA service proxy and the setting proxy, and what the FOTA
// server service sends back turned into response wrappers for the
// integration layer. While a command awaits its answer, the download
// indication (3010) and 3052 wait behind it, so that the application hears
// the answer first and the indications after it in the order they came.
#include "PDS_FotaAppToolsAgent.h"

#include <cstddef>
#include <cstdlib>

#include "MHA_ILogger.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_FOTASvrSvc.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

namespace {

// Command codes the application sends in a command record. 101 is read synchronously through the
// setting proxy in settingCommand; the others go through command, where the posted ones leave the
// agent waiting until FOTASvcCallback gets the answer. The answer rows of kRoutes carry the same
// numbers back, for example 3046 returns as 102 and 3028 as 103, so a code changed here must
// change there too.
enum : uint32_t {
    kGetAllPending = 101,
    kExecutePending = 102,
    kAbort = 103,
    kSuspend = 104,
    kDeletePending = 105,
    kUpdateLog = 106,
    kUserResponse = 110,
    kCheckForUpdates = 111,
    kNoOperation = 113,
};

// The class word of a command event picks the path: 1 goes to command and 2 to settingCommand.
// With another value the handler keeps its initial status 1, unless the integration layer takes
// the command first.
const uint32_t kKindCommand = 1;
const uint32_t kKindSetting = 2;
const uint32_t kPendingRequests = 1018;

PDS_FotaAppToolsAgent *agentOf(void *p) { return static_cast<PDS_FotaAppToolsAgent *>(p); }

// The wrapper starts zeroed, so the callers set just the fields they need: data stays null and
// error stays 0 until somebody writes them. Null when memory runs out, which each caller checks.
PDS_DMResponseEvent *newWrapper()
{
    auto *w = static_cast<PDS_DMResponseEvent *>(calloc(1, sizeof(PDS_DMResponseEvent)));
    if (w != nullptr)
        w->source = PDS_FOTAATTA_PLUGIN_ID;
    return w;
}

// The application has no core event for a failed command: it is logged and
// the error wrapper goes no further.
DM_Status reportFailure(uint32_t code, DM_Status status)
{
    PDS_DMResponseEvent *w = newWrapper();
    // Without memory for the wrapper the failure is not logged, and the caller gets 1 instead of
    // the status it passed in.
    if (w == nullptr)
        return 1;
    w->requestCode = code;
    w->type = PDS_FOTAATTA_GROUP_ANSWER;
    w->error = 1;
    w->result = status;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "FOTA command %u failed: %u", w->requestCode, w->result);
    free(w);
    return status;
}

// ---- held wrappers ----

int32_t sameKey(const void *x, const void *y) { return x == y ? 1 : 0; }
// The key is a small number kept in a pointer, so the hash is taken from its low 32 bits and
// nothing is dereferenced. It has to agree with sameKey, which compares the pointer values
// themselves.
DM_Status keyHash(const void *key, uint32_t *hash)
{
    return PLang_UString_intGetHashcode(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)), hash);
}
// Turns an arrival number into a map key. Numbers start at 1, so no held wrapper sits under a null
// key.
void *arrival(uint32_t n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(n)); }

// For wrappers whose data is a service event or null, as FOTASvcCallback builds them. The response
// made in settingCommand carries a PDS_AppRespEvt instead and must not be passed here.
void dropWrapper(PDS_DMResponseEvent *w)
{
    PDS_DMMemory_destroyBaseEvent(static_cast<PPMS_SvrSvcEvent *>(w->data));
    free(w);
}

// The wrapper waits under the next arrival number; one that cannot be
// kept is dropped (logged) rather than delivered before the answer.
void hold(PDS_FotaAppToolsAgent *a, PDS_DMResponseEvent *w)
{
    // The map is made for the first wrapper that has to wait. After a failure the pointer is set
    // back to null, so the next indication tries again instead of using a half-made map.
    if (a->held == nullptr && PUtil_HashMap_createHashMap(5, 80, sameKey, keyHash, nullptr, &a->held) != PLANG_OK) {
        a->held = nullptr;
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "indication %u dropped: no memory to hold it", w->requestCode);
        dropWrapper(w);
        return;
    }
    // heldCount moves on only after the put has succeeded, so a wrapper that was dropped leaves no
    // gap. With two already held, the next goes under 3; if that put fails, the following
    // indication is given 3 again.
    if (PUtil_HashMap_put(a->held, arrival(a->heldCount + 1), w) != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "indication %u dropped: no memory to hold it", w->requestCode);
        dropWrapper(w);
        return;
    }
    ++a->heldCount;
}

// Takes the held wrappers out in arrival order; each goes to deliver, or is
// dropped when deliver is null.
template <typename Fn> DM_Status releaseHeld(PDS_FotaAppToolsAgent *a, DM_Status st, Fn deliver)
{
    // Counting up from 1 gives the order of arrival, which the map itself is not relied on for. A
    // number with nothing under it is skipped. The result is the status of the last wrapper
    // delivered, or the st passed in when none was held.
    for (uint32_t k = 1; a->held != nullptr && k <= a->heldCount; ++k) {
        void *found = nullptr;
        if (PUtil_HashMap_removeElement(a->held, arrival(k), &found) != PLANG_OK || found == nullptr)
            continue;
        st = deliver(static_cast<PDS_DMResponseEvent *>(found));
    }
    // The map goes and the count returns to 0 together: the next wait starts a new map at arrival
    // number 1, and a count left over would make the loop look for keys that the new map does not
    // hold.
    if (a->held != nullptr)
        PUtil_HashMap_destroyHashMap(a->held);
    a->held = nullptr;
    a->heldCount = 0;
    return st;
}

// The wrapper belongs to the integration layer after this call, so callers must not read or free
// it afterwards.
DM_Status offer(PDS_DMResponseEvent *w)
{
    w->error = 0;
    return PDS_DMIVLayer_handleFOTAResponse(w);
}

// The answer ends the outstanding command; what waited behind it follows.
DM_Status answerArrived(PDS_FotaAppToolsAgent *a, PDS_DMResponseEvent *w)
{
    // A null wrapper means the command failed and there is nothing to deliver, but the waiting
    // indications are still released. Example: 102 is outstanding and 3010, then 3052 arrive and
    // are held under 1 and 2. When 3046 comes, the layer gets 102 first, then 116, then 107.
    DM_Status st = w != nullptr ? offer(w) : PLANG_OK;
    a->outstanding = 0;
    a->outstandingCommand = PDS_FOTAATTA_NO_COMMAND;
    return releaseHeld(a, st, offer);
}

// ---- commands ----

DM_Status outstandingAfter(PDS_FotaAppToolsAgent *a, uint32_t code, DM_Status st)
{
    // A request that could not be posted will get no answer, so it must not be marked as
    // outstanding: indications would then wait for something that does not come. The failure is
    // reported at once instead.
    if (st != PLANG_OK)
        return reportFailure(code, st);
    a->outstanding = 1;
    a->outstandingCommand = code;
    return PLANG_OK;
}

// Answers a confirmation request and does not become outstanding, since it is itself an answer.
// The record is copied into an event, so it can be freed before the event is sent.
DM_Status userResponse(PDS_FotaAppToolsAgent *a, PDS_FOTA_APP_CmdInfo_S *cmd)
{
    auto *record = reinterpret_cast<PDS_FOTA_UserResp_S *>(cmd->data);
    // Taking the pointer out of the command marks the record as taken. FotaAppHandler frees
    // cmd->data for code 110 at its end and would otherwise free the record a second time.
    cmd->data = 0;
    if (record == nullptr)
        return PPMS_E_NULL;
    PPMS_SvrSvcEvent *answer = PDS_FotaAppToolsAgent_userResponseEvent(record);
    free(record);
    if (answer == nullptr)
        return 1;
    // The proxy posts the event or frees it: it is not ours any more.
    return PDS_FOTASvc_handleUserResponce(a->serviceProxy, answer);
}

DM_Status command(PDS_FotaAppToolsAgent *a, PDS_FOTA_APP_CmdInfo_S *cmd)
{
    // The package id is the low 16 bits of the data word, for example 0x10005 gives 5. It matters
    // to 102 and 105 only; for 110 the same word holds a record pointer and the id is not used.
    uint16_t id = static_cast<uint16_t>(cmd->data & 0xFFFFu);
    switch (cmd->code) {
    case kExecutePending:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_executePendingReq(a->serviceProxy, id));
    case kAbort:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_abortOperation(a->serviceProxy));
    case kSuspend:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_SuspendExecution(a->serviceProxy));
    case kDeletePending:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_deletePendingReq(a->serviceProxy, id));
    case kUpdateLog:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_getUpdateLog(a->serviceProxy));
    case kCheckForUpdates:
        return outstandingAfter(a, cmd->code, PDS_FOTASvc_checkForUpdates(a->serviceProxy));
    case kUserResponse:
        return userResponse(a, cmd);
    case kNoOperation:
        // Accepted and finished at once: nothing is sent, and the agent does not start waiting.
        return PLANG_OK;
    default:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "Logic error for pstCmdInfo->eType in PDS_FotaAppToolsAgent_FotaAppHandler");
        return reportFailure(cmd->code, 1);
    }
}

// Handles 101 in one pass: the proxy call waits for the list, a summary of it is built, and the
// response is sent before returning. The outstanding command is not touched, so this can run while
// another command awaits its answer.
DM_Status settingCommand(PDS_FotaAppToolsAgent *a, const PDS_FOTA_APP_CmdInfo_S *cmd)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Fota Settings app handler called %d", static_cast<int>(cmd->code));
    if (cmd->code != kGetAllPending) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "Logic error for pstCmdInfo->eType in PDS_FotaAppToolsAgent_FotaSettingsAppHandler");
        return reportFailure(cmd->code, 1);
    }
    PDS_FOTAPendingReqList *list = nullptr;
    // When the setting proxy could not be created it is null here, and the call answers with an
    // error status instead of a list. The response is still sent then, with null data behind event
    // 1018, and the error status is returned.
    DM_Status st = PDS_FOTASettingSvc_getAllPendingReq(a->settingProxy, &list);
    PDS_PendingReqInfo *info = nullptr;
    if (st == PLANG_OK && list != nullptr) {
        info = static_cast<PDS_PendingReqInfo *>(calloc(1, sizeof(PDS_PendingReqInfo)));
        if (info == nullptr) {
            PDS_FotaSettingSvc_DestroyAllPendingReq(list);
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
                   "Memory error for PDS_PendingReqResEvent_S in PDS_FotaAppToolsAgent_FotaSettingsAppHandler");
            return 1;
        }
        // The summary gives the total, but details of the first record alone: with three pending
        // requests, count is 3 and the other fields describe records[0]. For an empty list they
        // stay 0 from the calloc.
        info->count = list->count;
        if (list->count > 0 && list->records != nullptr && list->records[0] != nullptr) {
            const PDS_FOTAPendingReq *first = list->records[0];
            info->downloadType = first->eDldType;
            info->packageState = first->ePkgState;
            info->postponeCount = first->retryCount;
        }
    }
    // The summary holds copied values and no pointers into the list, so the list can go before the
    // response is sent.
    PDS_FotaSettingSvc_DestroyAllPendingReq(list);
    auto *resp = static_cast<PDS_AppRespEvt *>(calloc(1, sizeof(PDS_AppRespEvt)));
    // The wrapper is asked for only if the response record was allocated, so one null test covers
    // both failures. In either case resp and info may be null, which free accepts.
    PDS_DMResponseEvent *w = resp != nullptr ? newWrapper() : nullptr;
    if (w == nullptr) {
        free(resp);
        free(info);
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "Memory error for PDS_FOTA_APP_resp_info_S in PDS_FotaAppToolsAgent_FotaSettingsAppHandler");
        return 1;
    }
    resp->coreEventId = kPendingRequests;
    resp->data = info;
    w->data = resp;
    w->requestCode = kGetAllPending;
    w->type = PDS_FOTAATTA_GROUP_ANSWER;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Send the response to client");
    // The wrapper, the response record and the summary hang together from here on, and none of
    // them is freed in this function after the call.
    DMClientAdaptor_sendResp(w);
    return st;
}

// ---- service events ----

struct Route {
    // The service event to match, and the request code and group that the response wrapper gets
    // for it.
    uint32_t eventId, code, group;
    // keepEvent: the event travels on as the wrapper's data; otherwise it is destroyed and the
    // data is null. holdable: the event waits while a command is outstanding.
    bool keepEvent, holdable;
};
// For example 3027 becomes a group 101 wrapper with code 105 and the event as data, while 3028
// becomes code 103 with no data. Just 3010 and 3052 are holdable. An event whose payload the layer
// needs must have keepEvent set.
const Route kRoutes[] = {
    {3010, 116, PDS_FOTAATTA_GROUP_PROGRESS, true, true},
    {3011, 110, PDS_FOTAATTA_GROUP_CONFIRM, true, false},
    {3012, 117, PDS_FOTAATTA_GROUP_PROGRESS, true, false},
    {3015, 118, PDS_FOTAATTA_GROUP_PROGRESS, true, false},
    {3016, 120, PDS_FOTAATTA_GROUP_DETAILS, true, false},
    {3017, 119, PDS_FOTAATTA_GROUP_DETAILS, true, false},
    {3019, 0, 0, true, false},
    {3027, 105, PDS_FOTAATTA_GROUP_ANSWER, true, false},
    {3028, 103, PDS_FOTAATTA_GROUP_ANSWER, false, false},
    {3032, 111, PDS_FOTAATTA_GROUP_ANSWER, false, false},
    {3034, 106, PDS_FOTAATTA_GROUP_ANSWER, true, false},
    {3046, 102, PDS_FOTAATTA_GROUP_ANSWER, false, false},
    {3051, 112, PDS_FOTAATTA_GROUP_ANSWER, false, false},
    {3052, 107, PDS_FOTAATTA_GROUP_ANSWER, true, true},
    {3056, 115, PDS_FOTAATTA_GROUP_ANSWER, true, false},
};

// Null for an event without a row. FOTASvcCallback then destroys the event and passes on a wrapper
// whose code, group and data are all zero.
const Route *routeOf(uint32_t eventId)
{
    for (const Route &r : kRoutes)
        if (r.eventId == eventId)
            return &r;
    return nullptr;
}

// ---- plug-in slots ----

static_assert(offsetof(PDS_FotaAppToolsAgent, svrSession) == offsetof(PPMS_ServicePlugin, svrSession),
              "the framework keeps the session in the plug-in's head");

// The two session slots are the framework's own functions, which work on the plug-in's head; that
// is why the offset of svrSession is checked above.
const PPMS_ServicePluginSlots kSlots = {PDS_FotaAppToolsAgent_startImpl, PDS_FotaAppToolsAgent_stopImpl,
                                        PPMS_ServicePlugin_sessionCreated, PPMS_ServicePlugin_sessionClosed,
                                        PDS_FotaAppToolsAgent_FotaAppHandler};

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    return PPMS_ServicePlugin_initClass(block, &kSlots);
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PDS_FotaAppToolsAgent, .slotCount = PPMS_PLUGIN_SLOTS,
                      .instanceSize = sizeof(PDS_FotaAppToolsAgent), .parent = nullptr, .initClass = initClass,
                      .uninitClass = nullptr, .queryIns = DM_PBase_Object_querySelf,
                      .queryInterface = DM_PBase_Object_querySelf)

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    switch (id) {
    case PPMS_PLUGIN_FOTASVRSVC:
        return DM_PBase_Object_createIns(PDS_FOTASvrSvc_getClassInfo, out);
    case PPMS_PLUGIN_FOTAATAPP:
        return DM_PBase_Object_createIns(PDS_FotaAppToolsAgent_getClassInfo, out);
    default:
        return PPMS_E_NOT_SUPPORTED;
    }
}

PPMS_SvrSvcEvent *PDS_FotaAppToolsAgent_userResponseEvent(const PDS_FOTA_UserResp_S *record)
{
    if (record == nullptr)
        return nullptr;
    // Three words, because the deferral sits at index 2. Word 0 is not written here.
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, PDS_FOTASVC_HANDLEUSERALERT_RES, 3);
    if (ev != nullptr) {
        ev->payload[1] = record->answer;
        ev->payload[2] = record->deferral;
    }
    return ev;
}

DM_Status PDS_FotaAppToolsAgent_startImpl(void *agent)
{
    if (agent == nullptr)
        return 1;
    PDS_FotaAppToolsAgent *a = agentOf(agent);
    // The agent is the callback's context, so it has to outlive the service proxy. stopImpl
    // destroys the proxy for that reason.
    DM_Status st = PDS_FOTASvc_createIns(PDS_FotaAppToolsAgent_FOTASvcCallback, a, &a->serviceProxy);
    if (st != PLANG_OK) {
        a->serviceProxy = nullptr;
        return st;
    }
    // Without settings access the agent still runs: a start that failed
    // would make the framework drop the agent without stopping it, leaving
    // the layer with a service proxy that is gone.
    st = PDS_FOTASettingSvc_createIns(&a->settingProxy);
    if (st != PLANG_OK) {
        a->settingProxy = nullptr;
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "FOTA setting proxy not created (%u): no settings access", st);
    }
    // Comes after both proxies have been tried, because the layer is given the pointers
    // themselves. The setting proxy may be null here, the service proxy not.
    PDS_DMIVLayer_init(a->serviceProxy, a->settingProxy);
    a->outstanding = 0;
    a->outstandingCommand = PDS_FOTAATTA_NO_COMMAND;
    return PLANG_OK;
}

DM_Status PDS_FotaAppToolsAgent_stopImpl(void *agent)
{
    if (agent == nullptr)
        return PLANG_OK;
    PDS_FotaAppToolsAgent *a = agentOf(agent);
    // Each proxy pointer is cleared after its destroy. A second stop then passes null, which both
    // destroy functions accept, and finds no held map either.
    PDS_FOTASvc_destroy(a->serviceProxy);
    a->serviceProxy = nullptr;
    PDS_FOTASettingSvc_destroy(a->settingProxy);
    a->settingProxy = nullptr;
    PDS_DMIVLayer_uninit();
    // Held indications have nobody left to go to.
    releaseHeld(a, PLANG_OK, [](PDS_DMResponseEvent *w) {
        dropWrapper(w);
        return PLANG_OK;
    });
    return PLANG_OK;
}

DM_Status PDS_FotaAppToolsAgent_FotaAppHandler(void *agent, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return 1;
    auto *cmd = reinterpret_cast<PDS_FOTA_APP_CmdInfo_S *>(event->payload[PDS_DMATTA_WORD_RECORD]);
    uintptr_t kind = event->payload[PDS_DMATTA_WORD_CLASS];
    DM_Status st = 1;
    if (agent != nullptr && cmd != nullptr) {
        // The integration layer is asked before the class word is looked at, so it can take a
        // command of either class.
        if (PDS_DMIVLayer_handleFotaRequest(cmd) != 0) {
            // The layer took the command with what it carries.
            cmd->data = 0;
            st = PLANG_OK;
        } else if (kind == kKindCommand) {
            st = command(agentOf(agent), cmd);
        } else if (kind == kKindSetting) {
            st = settingCommand(agentOf(agent), cmd);
        }
    }
    // 110's answer record, when nothing above has taken it.
    if (cmd != nullptr && cmd->code == kUserResponse)
        free(reinterpret_cast<void *>(cmd->data));
    free(cmd);
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

DM_Status PDS_FotaAppToolsAgent_FOTASvcCallback(void *agent, PPMS_SvrSvcEvent *event)
{
    if (agent == nullptr || event == nullptr) {
        PDS_DMMemory_destroyBaseEvent(event);
        return 1;
    }
    PDS_FotaAppToolsAgent *a = agentOf(agent);
    PDS_DMResponseEvent *w = newWrapper();
    if (w == nullptr) {
        PDS_DMMemory_destroyBaseEvent(event);
        return 1;
    }
    if (event->type == PPMS_EVT_ERROR_ANSWER) {
        // The status is read before the event is destroyed. A zero status counts as a plain
        // success: an empty wrapper is delivered as the answer.
        auto code = static_cast<DM_Status>(event->payload[0]);
        PPMS_SvrSvcEvent_destroy(event);
        if (code != PLANG_OK) {
            // Still the answer: the command is over, and what waited for it
            // goes on.
            free(w);
            // Must run before answerArrived, which resets the code to 100. If an abort fails with
            // status 7, the log says that command 103 failed with 7.
            reportFailure(a->outstandingCommand, code);
            answerArrived(a, nullptr);
            return code;
        }
        return answerArrived(a, w);
    }
    const Route *route = routeOf(event->eventId);
    // An event that is not kept is destroyed here, and the pointer cleared so that the wrapper
    // does not carry a dangling one.
    if (route == nullptr || !route->keepEvent) {
        PDS_DMMemory_destroyBaseEvent(event);
        event = nullptr;
    }
    if (route != nullptr) {
        w->requestCode = route->code;
        w->type = route->group;
    }
    w->data = event;
    if (route != nullptr && route->holdable && a->outstanding) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "indication %u waits for the answer to %u", route->eventId,
               a->outstandingCommand);
        // The wrapper now belongs to the held map, or has been dropped if it could not be stored.
        // PLANG_OK is returned in both cases.
        hold(a, w);
        return PLANG_OK;
    }
    return answerArrived(a, w);
}

} // extern "C"
