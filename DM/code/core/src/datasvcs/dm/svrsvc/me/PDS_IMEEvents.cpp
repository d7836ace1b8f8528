/*
 * Drives the engine from incoming events and offers its callers the stop, wait, plug-in handle,
 * device detail and bootstrap queries. An event enters through PDS_IME_handleEvent, and takeEvent
 * then routes it to alert handling, the served plug-in or the security manager, freeing it or
 * passing it on. An alert leaves through sendAlert, which suspends the engine; the answer comes
 * back through handleAnswer, which stores it in the alert, closes a failed or aborted group and
 * runs the command loop again. Both sides share the flags suspended, alertSent, waitingForUser and
 * userAbort in the engine record.
 */
#include "PDS_IME.h"
#include "PDS_IMEInternal.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "MHA_ILogger.h"
#include "PLang_UString.h"
#include "PPMS_IRegistrySvc.h"

using namespace pds_me;

namespace {

bool isAlert(PDS_MECommand *c) { return c != nullptr && c->type == PDS_ME_CMD_ALERT; }

// The listed payload words must hold owned strings, as they are freed here before the event that
// carries them.
void freeEventStrings(PPMS_SvrSvcEvent *ev, std::initializer_list<int> words)
{
    for (int w : words)
        PLang_UString_destoryUString(reinterpret_cast<PLang_UChar *>(ev->payload[w]));
    PPMS_SvrSvcEvent_destroy(ev);
}

void freeUserAlert(PDS_MEUserAlert *ui)
{
    if (ui == nullptr)
        return;
    PLang_UString_destoryUString(ui->displayText);
    for (PLang_UString &choice : ui->choices)
        PLang_UString_destoryUString(choice);
    PLang_UString_destoryUString(ui->defaultResponse);
    free(ui);
}

// Sends back the request's own id and sequence, so that the application can match the answer, with
// the status in payload word 0.
DM_Status answerApplication(PDS_IME *me, uint32_t id, uint32_t sequence, DM_Status status)
{
    PPMS_SvrSvcEvent *answer = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, id, 1);
    if (answer == nullptr)
        return 1;
    answer->sequence = sequence;
    answer->payload[0] = status;
    // The send takes the event whether or not it goes out.
    return PDS_DMSvrSvc_sendSvcData(me->dmService, answer);
}

// Takes ownership of the answer, which may be null. The order matters: reset the wait state, judge
// the group, close it if needed, store the answer in the alert, then resume the loop.
DM_Status handleAnswer(PDS_IME *me, PDS_MEAlertResult *answer)
{
    // Ours until the alert holds it, also when memory runs out before.
    struct Held {
        PDS_MEAlertResult *answer;
        ~Held() { PDS_ME_freeAlertResult(answer); }
    } held{answer};
    me->suspended = 0;
    me->alertSent = 0;
    me->waitingForUser = 0;
    DM_LOG(MHA_MODULE_DM, 3,
           "PDS_ME_handleAlertResponse alert response invoked and the wait state is reset Alert Value: %d",
           answer != nullptr ? static_cast<int>(answer->kind) : -1);
    bool inGroup = me->inAtomic || me->inSequence;
    if (answer != nullptr && inGroup) {
        if (answer->kind == PDS_ME_ANSWER_CANCELLED)
            me->userAbort = 1;
        // For alert 1101 in a group, a confirmation clears the failure and a cancellation is left
        // to userAbort. Other kinds are decided by the text: "0" fails the group, while "1" or no
        // text lets it go on.
        if (answer->alertCode == 1101 && answer->kind == PDS_ME_ANSWER_CONFIRMED) {
            me->groupFailed = 0;
        } else if (answer->alertCode == 1101 && answer->kind != PDS_ME_ANSWER_CANCELLED) {
            static const PLang_UChar zero[] = {'0', 0};
            uint32_t len = 0;
            PLang_UString_length(answer->text, &len);
            me->groupFailed = answer->text != nullptr && PLang_UString_equals(answer->text, len, zero, 1) ? 1 : 0;
        }
    }
    // Read before the group is closed, because finishGroup moves current to the group command and
    // the answer would land there.
    PDS_MECommand *alert = me->current;
    DM_Status st = 0;
    if (me->groupFailed || me->userAbort) {
        if (me->inAtomic)
            st = endAtomic(me);
        else if (me->inSequence)
            st = runSequenceOn(me);
    }
    // Cleared after the group is closed: endAtomic and finishGroup read it to refuse the commit
    // and mark what was not run.
    me->userAbort = 0;
    // The guard lets go here; below, the answer is either freed by hand or held by the alert.
    held.answer = nullptr;
    if (alert == nullptr) {
        DM_LOG(MHA_MODULE_DM, 3, "pME->pCurCmd is NULL");
        PDS_ME_freeAlertResult(answer);
    } else {
        if (alert->payload != nullptr) {
            // The handled flag tells the payload's type: a result record once handled, the unsent
            // event before that. Closing the group may already have put a result here.
            if (alert->handled)
                PDS_ME_freeAlertResult(static_cast<PDS_MEAlertResult *>(alert->payload));
            else
                PDS_ME_freeUserAlertEvent(static_cast<PPMS_SvrSvcEvent *>(alert->payload));
        }
        alert->payload = answer;
        alert->handled = 1;
    }
    if (st != 0)
        return st;
    return runLoop(me);
}

// Takes over the event: it goes to the plug-in that is running an existence check, else to the one
// being served. With no record or no response handler it is destroyed and 1 is returned.
DM_Status handlePluginResponse(PDS_IME *me, PPMS_SvrSvcEvent *ev)
{
    // During an existence check the awaited plug-in is the one in checkRecord, which need not be
    // the served one.
    PluginRecord *r = me->checkRunning ? me->checkRecord : me->served;
    // A response may change descriptions just as a request may, so kept ones are dropped first.
    newDescEpoch(me);
    auto respond = r == nullptr ? nullptr
                                : DM_PBASE_SLOT(r->plugin, PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE, PDS_DMPlugin_HandleResponseFn);
    if (respond == nullptr) {
        PPMS_SvrSvcEvent_destroy(ev);
        return 1;
    }
    return respond(r->plugin, ev);
}

PLang_UString decimal(const char *digits)
{
    size_t n = strlen(digits);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        // Runs to n inclusive, which copies the ending zero as well.
        for (size_t i = 0; i <= n; ++i)
            out[i] = static_cast<unsigned char>(digits[i]);
    }
    return out;
}

} // namespace

namespace pds_me {

// Sends the alert's event and suspends the engine. A second call for the same alert, as when the
// application comes up, finds no payload and sends nothing twice.
DM_Status sendAlert(PDS_IME *me, PDS_MECommand *c)
{
    auto *ev = c != nullptr ? static_cast<PPMS_SvrSvcEvent *>(c->payload) : nullptr;
    // Ownership moves from the command to the send here. A handled alert holds a result record
    // instead of an event, so it must not be sent.
    if (c != nullptr && !c->handled)
        c->payload = nullptr;
    else
        ev = nullptr;
    me->alertSent = 1;
    DM_LOG(MHA_MODULE_DM, 3, "Application is up, Send alert to Application");
    if (ev != nullptr) {
        DM_LOG(MHA_MODULE_DM, 3, "Sending Svc Evt to App");
        auto *ui = reinterpret_cast<PDS_MEUserAlert *>(ev->payload[0]);
        // Kept for answers made up later, when the application stays silent or the user aborts and
        // the alert itself is gone.
        me->lastAlertType = ui != nullptr ? ui->alertCode : 0;
        me->waitingForUser = 1;
        // A failed send frees the event record but not the alert it carries.
        if (PDS_DMSvrSvc_sendSvcData(me->dmService, ev) != 0)
            freeUserAlert(ui);
    }
    me->suspended = 1;
    return 0;
}

void alertAbortCheck(PDS_IME *me)
{
    PDS_MECommand *c = me->current;
    // Applies to an alert that was sent but has neither payload nor answer when an abort comes. It
    // ends as cancelled if the user was still being asked, else as not executed.
    if (!me->userAbort || !isAlert(c) || c->payload != nullptr || c->handled || !me->alertSent)
        return;
    setAlertResult(me, c, me->waitingForUser ? PDS_ME_ANSWER_CANCELLED : PDS_ME_ANSWER_NOT_EXECUTED, me->lastAlertType);
}

} // namespace pds_me

namespace {

DM_Status takeEvent(PDS_IME *me, PPMS_SvrSvcEvent *event)
{
    if (me == nullptr || event == nullptr)
        return 0;
    uint32_t id = event->eventId;
    // Once a stop is requested, the event is dropped unprocessed and the abort path runs instead.
    // A user answer carries its own record, which has to be freed apart from the event.
    if (me->stopRequested) {
        DM_LOG(MHA_MODULE_DM, 3, "ME received User Abort on receiving event ID %d", static_cast<int>(id));
        if (id == PDS_ME_EVT_USER_ANSWER)
            PDS_ME_freeAlertResult(reinterpret_cast<PDS_MEAlertResult *>(event->payload[0]));
        PPMS_SvrSvcEvent_destroy(event);
        return PDS_IME_handleUsrAbort(me);
    }
    DM_LOG(MHA_MODULE_DM, 3, "ME received event ID %d", static_cast<int>(id));
    switch (id) {
    case PDS_ME_EVT_APP_UP:
        PPMS_SvrSvcEvent_destroy(event);
        // An alert that became current before the application was up is sent now; without one
        // there is nothing to do.
        return isAlert(me->current) ? sendAlert(me, me->current) : 0;
    case PDS_ME_EVT_APP_SILENT: {
        PPMS_SvrSvcEvent_destroy(event);
        auto *answer = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
        if (answer == nullptr) {
            // No room for the answer: the alert still ends as cancelled,
            // or the list would wait for it for ever. It is told as not
            // executed, having no record.
            if (me->inAtomic || me->inSequence)
                me->userAbort = 1;
            handleAnswer(me, nullptr);
            return 1;
        }
        // Silence is turned into a cancelled answer of the last alert's type, so it takes the same
        // path as a real one.
        answer->alertCode = me->lastAlertType;
        answer->kind = PDS_ME_ANSWER_CANCELLED;
        return handleAnswer(me, answer);
    }
    case PDS_ME_EVT_USER_ANSWER: {
        // Fetched before the event is destroyed; handleAnswer owns the record from then on.
        auto *answer = reinterpret_cast<PDS_MEAlertResult *>(event->payload[0]);
        PPMS_SvrSvcEvent_destroy(event);
        return handleAnswer(me, answer);
    }
    case PDS_ME_EVT_CONTINUE:
        PPMS_SvrSvcEvent_destroy(event);
        return continueAfterPlugin(me);
    case PDS_ME_EVT_DELETE_SERVER_ACL: {
        if (event->payload[4] != 1)
            // A profile stored during a session still needs its bootstrap
            // entry and ACLs; the security manager answers and frees.
            return PDS_ISecMgr_updateDMAccACLInfo(me->dmService, event);
        DM_Status st = PDS_ISecMgr_deleteServerFromACL(me->secMgr, nullptr, event);
        // The answer needs the event's sequence, so it goes out before the event and its strings
        // are freed.
        answerApplication(me, id, event->sequence, st);
        freeEventStrings(event, {0, 3});
        return st;
    }
    case PDS_ME_EVT_UPDATE_SERVER_ACL: {
        DM_Status st = PDS_ISecMgr_updateServerinACL(me->secMgr, event);
        answerApplication(me, id, event->sequence, st);
        // The profile name in word 3 came with the request too.
        freeEventStrings(event, {0, 1, 3});
        return st;
    }
    case PDS_ME_EVT_PLUGIN_RESPONSE:
        return handlePluginResponse(me, event);
    default:
        PPMS_SvrSvcEvent_destroy(event);
        return 0;
    }
}

} // namespace

extern "C" {

// Frees the alert in payload word 0 and then the event. Meant for an event that was not sent,
// since sendAlert gives up ownership of the others.
void PDS_ME_freeUserAlertEvent(PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return;
    freeUserAlert(reinterpret_cast<PDS_MEUserAlert *>(event->payload[0]));
    PPMS_SvrSvcEvent_destroy(event);
}

void PDS_ME_freeAlertResult(PDS_MEAlertResult *result)
{
    if (result == nullptr)
        return;
    PLang_UString_destoryUString(result->text);
    free(result);
}

DM_Status PDS_IME_handleEvent(PDS_IME *me, PPMS_SvrSvcEvent *event)
{
    return guarded(me, [&]() -> DM_Status { return takeEvent(me, event); });
}

// Sets a flag and nothing more; takeEvent acts on it when the next event arrives.
DM_Status PDS_IME_stopOperation(PDS_IME *me)
{
    if (me != nullptr)
        me->stopRequested = 1;
    return 0;
}

DM_Status PDS_IME_handleUsrAbort(PDS_IME *me)
{
    if (me == nullptr)
        return 0;
    return guarded(me, [&]() -> DM_Status {
        // Set before the group is closed, so that endAtomic passes commit 0 to the plug-ins it
        // ends.
        me->userAbort = 1;
        DM_Status st = 0;
        if (me->inAtomic)
            st = endAtomic(me);
        else if (me->inSequence)
            st = runSequenceOn(me);
        if (st != 0)
            return st;
        return runLoop(me);
    });
}

DM_Status PDS_IME_handleUserAlertResponse(PDS_IME *me, void *) { return PDS_IDMSession_continue(me); }

uint32_t PDS_IME_isWait(PDS_IME *me)
{
    uint32_t wait = me != nullptr ? me->waitingForUser : 0;
    DM_LOG(MHA_MODULE_DM, 3, "PDS_IME_isWait() is called and it will return %d", static_cast<int>(wait));
    return wait;
}

DM_Status PDS_IME_getServedPluginHandle(PDS_IME *me, uint32_t *handle)
{
    // Process-wide, so that a handle from an ended session never names a
    // plug-in of a later one.
    static uint32_t lastHandle = 0;
    if (me == nullptr || handle == nullptr || me->served == nullptr)
        return 1;
    if (me->served->handle == 0) {
        // Zero means no handle yet, so the counter skips it when it wraps: after 0xffffffff comes
        // 1.
        if (++lastHandle == 0)
            ++lastHandle;
        me->served->handle = lastHandle;
    }
    *handle = me->served->handle;
    return 0;
}

DM_Status PDS_IME_getPluginByHandle(PDS_IME *me, uint32_t handle, PDS_IDMPlugin **plugin)
{
    if (plugin == nullptr)
        return 1;
    *plugin = nullptr;
    // Records without a handle hold 0, so searching for 0 would match one of them.
    if (me == nullptr || handle == 0)
        return 1;
    for (pds_me::PluginRecord *r : pds_me::records(me)) {
        if (r->handle == handle) {
            *plugin = r->plugin;
            return 0;
        }
    }
    return 1;
}

DM_Status PDS_IME_ResetWaitState(PDS_IME *me)
{
    if (me != nullptr)
        me->waitingForUser = 0;
    DM_LOG(MHA_MODULE_DM, 3, "PDS_IME_ResetWaitState() is called and the state is reset");
    return 0;
}

DM_Status PDS_IME_getDeviceDetails(void *anything, PDS_IME_DeviceDetails *details)
{
    if (anything == nullptr || details == nullptr)
        return 1;
    static const char16_t *const uris[5] = {u"./DevInfo/DevId", u"./DevInfo/Man", u"./DevInfo/Mod", u"./DevInfo/DmV",
                                            u"./DevInfo/Lang"};
    memset(details, 0, sizeof *details);
    PLang_UString values[5] = {};
    DM_Status st = PDS_DMIVLayer_GetDevInfo(values);
    // The values are stored even when the query failed, so the caller can release whatever was
    // filled in with PDS_IME_freeDeviceDetails.
    for (int i = 0; i < 5; ++i) {
        details->items[i].format = reinterpret_cast<const PLang_UChar *>(u"chr");
        details->items[i].type = reinterpret_cast<const PLang_UChar *>(u"text/plain");
        details->items[i].uri = reinterpret_cast<const PLang_UChar *>(uris[i]);
        details->items[i].value = values[i];
    }
    if (st != 0)
        return st;
    details->maxObjSize = decimal("40000");
    details->maxMsgSize = decimal("20000");
    return details->maxObjSize == nullptr || details->maxMsgSize == nullptr ? 1 : 0;
}

void PDS_IME_freeDeviceDetails(PDS_IME_DeviceDetails *details)
{
    if (details == nullptr)
        return;
    // Format, type and uri point to constant text and are not freed. Freed pointers are nulled, so
    // a second call finds none of the old ones.
    for (PDS_IME_DevDetailItem &item : details->items) {
        PLang_UString_destoryUString(item.value);
        item.value = nullptr;
    }
    PLang_UString_destoryUString(details->maxObjSize);
    PLang_UString_destoryUString(details->maxMsgSize);
    details->maxObjSize = details->maxMsgSize = nullptr;
}

void PDS_IME_getCurrntDeviceDetails(PDS_IME *me, void **details)
{
    if (me == nullptr || details == nullptr || me->tree == nullptr)
        return;
    *details = me->tree->deviceDetails;
}

} // extern "C"

// Compares the identifier with the stored profile entries. The flag is written only on a match, so
// the caller must set it to 0 beforehand.
DM_Status PDS_IME_checkServerIdentifierforBootstrap(PDS_IME *me, const PLang_UChar *serverId, uint8_t *isBootstrap)
{
    if (me == nullptr || serverId == nullptr || isBootstrap == nullptr)
        return PDS_ME_E_NULL;
    PPMS_IRegistrySvc *registry = nullptr;
    PPMS_IRegFolder *base = nullptr, *profiles = nullptr;
    PPMS_IRegFolderData *data = nullptr;
    DM_Status st = PPMS_IRegistrySvc_createIns(&registry);
    if (st == 0)
        st = PPMS_IRegistrySvc_getRegFolder(registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
    static const char16_t kProfiles[] = u"DM/BOOTSTRAPPROFILES";
    // A missing folder only means no server was bootstrapped.
    if (st == 0 && PPMS_IRegFolder_getFolderByPath(base, reinterpret_cast<const PLang_UChar *>(kProfiles), &profiles) == 0 &&
        PPMS_IRegFolder_getFolderData(profiles, &data) == 0 && data != nullptr) {
        // Counts the bytes without the ending zero, two per unit: a three-letter identifier gives
        // 6, and an entry must have exactly that length to match.
        size_t bytes = 0;
        while (serverId[bytes / 2] != 0)
            bytes += 2;
        for (uint32_t i = 0; i < data->count; ++i) {
            const PPMS_IRegEntry *e = data->entries[i];
            if (e != nullptr && e->length == bytes && memcmp(e->value, serverId, bytes) == 0)
                *isBootstrap = 1;
        }
    }
    PPMS_IRegFolder_destroyFolderData(data);
    PPMS_IRegFolder_destroyIns(profiles);
    PPMS_IRegFolder_destroyIns(base);
    PPMS_IRegistrySvc_destroyIns(registry);
    return st;
}

DM_Status PDS_IME_checkIsBootstrapServer(PDS_IME *me, const PLang_UChar *serverId, uint8_t *isBootstrap)
{
    return PDS_IME_checkServerIdentifierforBootstrap(me, serverId, isBootstrap);
}

// The identifier handed out is still the engine's own string; the caller must neither free it nor
// keep it beyond the engine.
DM_Status PDS_IME_getCurrentServerIdentifier(PDS_IME *me, const PLang_UChar **serverId, uint8_t *isBootstrap)
{
    if (me == nullptr || serverId == nullptr)
        return PDS_ME_E_NULL;
    *serverId = me->serverId;
    return PDS_IME_checkServerIdentifierforBootstrap(me, me->serverId, isBootstrap);
}
