// The DM server service: the plug-in that every device-management request
// of the application side reaches, and its dispatch.
#include "PDS_DMSvrSvc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "MHA_ILogger.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PDS_IME.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"

using namespace dmsettings;

namespace {

// The engine's alert record keeps nine choices and -1 for an absent number;
// the application side reads its own record of ten options. The texts move
// over; the engine's shell is freed once the application side has it.
PDS_DMAppTA_UserAlert *appAlert(const PDS_MEUserAlert *ui)
{
    // Zeroed, so options beyond the engine's choices stay null.
    auto *a = static_cast<PDS_DMAppTA_UserAlert *>(calloc(1, sizeof(PDS_DMAppTA_UserAlert)));
    if (a == nullptr)
        return nullptr;
    // Maps the engine's "absent" to the application side's 0: -1 becomes 0, 30 stays 30.
    auto number = [](int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
    // Text pointers are moved, not duplicated. From here both records point at the same strings,
    // so whoever drops one of them may free its shell but not its texts.
    a->displayMessage = ui->displayText;
    for (uint32_t i = 0; i < ui->choiceCount && i < PDS_ME_MAX_CHOICES; ++i)
        a->options[i] = ui->choices[i];
    a->alertType = ui->alertCode;
    a->minDisplayTime = number(ui->minDT);
    a->maxDisplayTime = number(ui->maxDT);
    a->maxLength = number(ui->maxLen);
    a->echoType = static_cast<uint8_t>(ui->echo);
    a->defaultResponse = ui->defaultResponse;
    a->inputType = ui->inputType;
    a->optionCount = ui->choiceCount;
    return a;
}

// Reads the profile named in word 0 and answers with a record of its last session. The request
// itself is not freed here; the dispatcher destroys it after this returns.
DM_Status logInfo(void *svc, PPMS_SvrSvcEvent *event)
{
    PDS_DMSettingSvc *proxy = nullptr;
    DM_Status st = PDS_DMSettingSvc_createIns(&proxy);
    if (st != PLANG_OK)
        return st;
    PDS_DMProfile *profile = nullptr;
    st = PDS_DMSettingSvc_getProfilebyID(proxy, static_cast<uint32_t>(event->payload[0]), &profile);
    PDS_DMSvrSvcLogInfo *info = nullptr;
    if (st == PLANG_OK && profile != nullptr) {
        // The answer needs its own copies of the texts, because the profile they come from is
        // destroyed before the answer is sent.
        info = static_cast<PDS_DMSvrSvcLogInfo *>(calloc(1, sizeof(PDS_DMSvrSvcLogInfo)));
        if (info != nullptr) {
            info->profileId = profile->profileId;
            info->pwcProfileName = copyOf(profile->pwcProfileName);
            info->pwcServerID = copyOf(profile->pwcServerID);
            info->lastSessionStatus = profile->lastSessionStatus;
            info->lastSessionResultDetail = profile->lastSessionResultDetail;
            info->lastSessionStartTime = profile->lastSessionStartTime;
            info->lastSessionEndTime = profile->lastSessionEndTime;
        }
    }
    PDS_DMSettingSvc_DestroyProfile(profile);
    // Closing the proxy waits on this server's queue: done before the answer
    // is posted, so that the close's wait cannot take the answer away.
    PDS_DMSettingSvc_destroy(proxy);
    // Reading the profile is not enough: the record must also have been allocated, otherwise an
    // error answer goes out.
    bool ok = st == PLANG_OK && info != nullptr;
    PPMS_SvrSvcEvent *answer =
        PPMS_SvrSvcEvent_create(ok ? PPMS_EVT_ANSWER : PPMS_EVT_ERROR_ANSWER, PDS_DMSVRSVC_LOGINFO, 2);
    DM_Status sent = 1;
    if (answer != nullptr) {
        // The answer carries the request's sequence number, which ties it to the request it
        // belongs to.
        answer->sequence = event->sequence;
        // Word 0 is 0 on success, the read's status if the read failed, and PLANG_E_NO_MEMORY if
        // the read worked but no record came of it.
        answer->payload[0] = ok ? 0 : (st != PLANG_OK ? st : PLANG_E_NO_MEMORY);
        answer->payload[1] = reinterpret_cast<uintptr_t>(ok ? info : nullptr);
        sent = PDS_DMSvrSvc_sendSvcData(svc, answer);
    }
    // A record that did not go out with an answer stays nobody's.
    if (!ok || answer == nullptr || sent != PLANG_OK)
        PDS_DMSvrSvc_destroyLoginfo(info);
    return sent;
}

// Runs the factory bootstrap and reports it to the client. The bootstrap's own status goes back to
// the dispatcher, while the client gets the done flag.
DM_Status factoryBootstrap(void *svc)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Handle DM Bootstrap");
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Enter pds_DMSvrSvc_Handle_Bootstrap");
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    PPMS_IRegistrySvc *reg = nullptr;
    if (pc != nullptr)
        PPMS_IPluginContext_getRegistrySvc(pc, &reg);
    uint8_t done = 0;
    DM_Status st = PPMS_E_NULL;
    // The sender waits for 2060 even when nothing could be bootstrapped.
    if (reg != nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "pds_DMSvrSvc_Handle_Bootstrap pRegSvc is not null");
        st = PDS_DMBootstrap_handleFactoryBootstrap(&done);
    }
    // Tells whether the registry service was reachable, not whether the bootstrap succeeded. With
    // a registry the answer is an ordinary one holding done, even after a failed bootstrap;
    // without one it is an error answer holding PPMS_E_NULL.
    bool ok = reg != nullptr;
    PPMS_SvrSvcEvent *answer =
        PPMS_SvrSvcEvent_create(ok ? PPMS_EVT_ANSWER : PPMS_EVT_ERROR_ANSWER, PDS_DMSVRSVC_BOOTSTRAP_DONE, 1);
    if (answer != nullptr) {
        answer->payload[0] = ok ? done : st;
        PDS_DMSvrSvc_sendSvcData(svc, answer);
    }
    return st;
}

// The request's words are 0 the profile, 1 the proxy record, 2 the callback and 3 the mode.
// PDS_DMClientProvisioning takes over both records and frees them whatever the outcome.
DM_Status clientProvisioning(PPMS_SvrSvcEvent *event)
{
    auto *profile = reinterpret_cast<PDS_DMProfile *>(event->payload[0]);
    auto done = reinterpret_cast<PDS_DMSvrSvc_ProvisionedFn>(event->payload[2]);
    DM_Status st = PDS_DMClientProvisioning(static_cast<uint8_t>(event->payload[3]), profile,
                                            reinterpret_cast<void *>(event->payload[1]));
    // The profile has been freed by now, so its pointer is taken out before the dispatcher
    // destroys the event.
    event->payload[0] = 0;
    // The callback hears just 1 for stored or 0 for not stored; the exact status goes back to the
    // dispatcher.
    if (done != nullptr)
        done(st == PLANG_OK ? 1 : 0);
    return st;
}

// Wraps the raw message from word 0, with its length in word 1, in a buffer for the session
// manager's sync stack, which then does the parsing.
DM_Status rawNotification(PDS_DMSvrSvc *self, PPMS_SvrSvcEvent *event)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSVRSVC_SANIND recieved SAN");
    PDS_ISyncStk *stk = nullptr;
    PDS_ISessionMgr_getSyncStk(self->sessionMgr, &stk);
    auto *buffer = static_cast<PDS_ISyncStk_SANBuffer *>(calloc(1, sizeof(PDS_ISyncStk_SANBuffer)));
    if (buffer == nullptr) {
        free(reinterpret_cast<void *>(event->payload[0]));
        return 1;
    }
    buffer->message = reinterpret_cast<uint8_t *>(event->payload[0]);
    buffer->length = static_cast<uint32_t>(event->payload[1]);
    buffer->kind = 1;
    PDS_ISyncStk_SANRequest request = {0, buffer};
    // The message now hangs on the buffer, so the event gives up its pointer before the dispatcher
    // destroys it.
    event->payload[0] = 0;
    PDS_ISyncStk_handleSAN(stk, &request);
    return PLANG_OK;
}

// Answers the application side's ACL request with the security manager's
// status in word 0 of a 0x700B answer; its sender waits for it.
DM_Status answerAcl(void *svc, uint32_t id, uint32_t sequence, DM_Status status)
{
    // The answer reuses the request's event id. If it cannot be allocated, the caller still gets
    // the security manager's status as the return value.
    PPMS_SvrSvcEvent *answer = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, id, 1);
    if (answer == nullptr)
        return status;
    answer->sequence = sequence;
    answer->payload[0] = status;
    return PDS_DMSvrSvc_sendSvcData(svc, answer);
}

// Between sessions a server id is renamed in the ACLs all the same, and its
// sender hears how that went.
DM_Status renameWithoutEngine(void *svc, PPMS_SvrSvcEvent *event)
{
    // With no engine running there is no security manager to borrow, so one is created for this
    // single rename and destroyed again at once.
    PDS_ISecMgr *sm = nullptr;
    DM_Status st = PDS_SecMgr_createSecurityManager(&sm);
    if (st == PLANG_OK)
        st = PDS_ISecMgr_updateServerinACL(sm, event);
    PDS_ISecMgr_destroySecurityManager(sm);
    // Has to come before the event is destroyed, as the answer takes its id and sequence from it.
    // It is sent after a failure too, so the sender is not left waiting.
    answerAcl(svc, event->eventId, event->sequence, st);
    // Words 0, 1 and 3 carry heap blocks that end with this request; word 2 is not freed. A word
    // of 0 is harmless, since free accepts null.
    for (int w : {0, 1, 3})
        free(reinterpret_cast<void *>(event->payload[w]));
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

// Hands the event to the running engine if there is one. Without an engine the two ACL changes are
// still carried out, because they concern stored data and not a session, and the other ids are
// dropped. The event is used up on each path, so the dispatcher must not destroy it again.
DM_Status toEngine(PDS_DMSvrSvc *self, PPMS_SvrSvcEvent *event)
{
    PDS_IME *me = nullptr;
    PDS_ISessionMgr_getMEReference(self->sessionMgr, &me);
    if (me != nullptr) {
        PDS_IME_handleEvent(me, event);
        return PLANG_OK;
    }
    switch (event->eventId) {
    case PDS_ME_EVT_DELETE_SERVER_ACL:
        PDS_ISecMgr_updateDMAccACLInfo(self, event);
        return PLANG_OK;
    case PDS_ME_EVT_UPDATE_SERVER_ACL:
        // The status is not returned here: the sender learns it from the answer that
        // renameWithoutEngine posts.
        renameWithoutEngine(self, event);
        return PLANG_OK;
    default:
        PPMS_SvrSvcEvent_destroy(event);
        return PLANG_OK;
    }
}

// Passes the id of a provisioned account on to the client. A fresh event is needed because the
// dispatcher destroys the incoming one right after this call.
DM_Status forwardProvisioned(void *svc, const PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent *out = PPMS_SvrSvcEvent_create(0, PDS_DMSVRSVC_CPBOOTSTRAP, 1);
    if (out == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Memory Allocation Fails");
        return 1;
    }
    out->payload[0] = event->payload[0];
    return PDS_DMSvrSvc_sendSvcData(svc, out);
}

// The started service, for the app-tools agent's way to the running engine.
PDS_DMSvrSvc *gRunning = nullptr;

} // namespace

// Sends an event to the service's client, picking the session first and then converting a user
// alert if the event carries one. The event is used up by the call: it is destroyed when no
// session is found or the alert cannot be built, and handed to the framework otherwise.
DM_Status PDS_DMSvrSvc_sendSvcData(void *svc, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    // The FOTA server service shares the service manager, so the session
    // of the event being handled may be one of its own (a download that
    // led to a DM session); this service's answers go to its own client.
    if (session == nullptr || session->service == nullptr || session->service->pluginId != PPMS_PLUGIN_DMSVRSVC) {
        // Callers without a service pointer may pass null and reach the started instance through
        // gRunning.
        auto *self = static_cast<PDS_DMSvrSvc *>(svc != nullptr ? svc : gRunning);
        if (self != nullptr && self->svrSession != nullptr)
            session = self->svrSession;
    }
    if (session == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    // Both id and type are checked because word 0 is an engine alert only in a request with this
    // id. An answer with the same id passes through unchanged.
    auto *ui = event->eventId == PDS_ME_EVT_USER_ANSWER && event->type == PPMS_EVT_REQUEST
                   ? reinterpret_cast<PDS_MEUserAlert *>(event->payload[0])
                   : nullptr;
    if (ui == nullptr)
        return PPMS_ISvrSession_sendReq(session, event, nullptr, nullptr, nullptr);
    // A failed send leaves the engine's record with the engine.
    PDS_DMAppTA_UserAlert *a = appAlert(ui);
    if (a == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return 1;
    }
    // Swapped only after the conversion has worked, so the client never receives the engine's own
    // layout.
    event->payload[0] = reinterpret_cast<uintptr_t>(a);
    DM_Status st = PPMS_ISvrSession_sendReq(session, event, nullptr, nullptr, nullptr);
    // Exactly one shell is freed: the new one if the send failed, the engine's if it succeeded.
    // The texts are left alone both times, since the surviving record still points at them.
    if (st != PLANG_OK)
        free(a);
    else
        free(ui);
    return st;
}

// Frees the record with the two texts copied into it by logInfo. Null is accepted, which logInfo
// relies on when it never got as far as building a record.
void PDS_DMSvrSvc_destroyLoginfo(PDS_DMSvrSvcLogInfo *record)
{
    if (record == nullptr)
        return;
    free(record->pwcProfileName);
    free(record->pwcServerID);
    free(record);
}

// Routes each event by id, with two kinds of ending. Cases that return have passed the event on to
// a handler that deals with it, while cases that break leave it to the destroy call at the end. A
// new case must pick the ending that fits its handler, or the event is leaked or freed twice.
DM_Status PDS_DMSvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event)
{
    if (svc == nullptr || event == nullptr)
        return 1;
    auto *self = static_cast<PDS_DMSvrSvc *>(svc);
    DM_Status st = PLANG_OK;
    switch (event->eventId) {
    case PDS_DMSVRSVC_REGTOACTSESSION:
        // Set before the session manager sees the event, so isAppRecievesEvents already reports
        // the session while the event is being handled.
        self->activeSession = 1;
        return PDS_ISessionMgr_handleEvent(self->sessionMgr, event);
    case PDS_DMSVRSVC_CLOSEDMSESSION:
    case PDS_DMSVRSVC_SESSIONCONNECT:
    case PDS_DMSVRSVC_SANRESPONSE:
    case PDS_DMSVRSVC_GETACTIVESESSION:
    case 2006u:
    case PDS_DMSVRSVC_START_FIRST_SAN_EVT:
        return PDS_ISessionMgr_handleEvent(self->sessionMgr, event);
    case 1004u:
    case 1005u:
    case 2009u:
    case 2031u:
    case 2051u:
    case PDS_ME_EVT_DELETE_SERVER_ACL:
    case PDS_ME_EVT_UPDATE_SERVER_ACL:
        return toEngine(self, event);
    case PDS_DMSETTING_ACL_ADD: {
        // Read out beforehand because the security manager is given the event. C++ does not fix
        // the order in which arguments are evaluated, so reading it inside the call below could
        // happen after the event is gone.
        uint32_t sequence = event->sequence;
        return answerAcl(svc, PDS_DMSETTING_ACL_ADD, sequence, PDS_ISecMgr_AddSvrIDinACLInfo(event));
    }
    case PDS_DMSVRSVC_RESET_EXEC_IND:
        PDS_ISessionMgr_resetExecInd(self->sessionMgr);
        break;
    case PDS_DMSVRSVC_FACTORY_BOOTSTRAP:
        st = factoryBootstrap(svc);
        break;
    case PDS_DMSVRSVC_CLIENT_PROVISIONING:
        st = clientProvisioning(event);
        break;
    case PDS_DMSVRSVC_SANIND:
        st = rawNotification(self, event);
        break;
    case PDS_DMSETTING_GET_ALL_INFO:
    case PDS_DMSETTING_GET_PROFILE:
    case PDS_DMSETTING_SET_PROFILE:
    case PDS_DMSETTING_DEL_PROFILE:
    case PDS_DMSETTING_GET_ALL:
    case PDS_DMSETTING_SET_FROM_APP:
        // The synchronous sender frees its request after the answer.
        return PDS_DMSettingSvrSvcHandler_handleEvent(svc, event);
    case PDS_DMSVRSVC_LOGINFO:
        st = logInfo(svc, event);
        break;
    case PDS_DMSVRSVC_CPBOOTSTRAP:
        st = forwardProvisioned(svc, event);
        break;
    case PDS_DMSVRSVC_PARSEDSAN:
        // A parsed notification skipped the digest check of the raw path.
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "parsed SAN refused; notifications enter raw");
        // The refused content is freed separately, ahead of the event that carries it, and the
        // caller gets status 1.
        PDS_ISyncSAN_destroySANContent(reinterpret_cast<PDS_ISyncSAN *>(event->payload[0]));
        st = 1;
        break;
    // An unknown id is not an error: the event is destroyed and PLANG_OK returned.
    default:
        break;
    }
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

// PLANG_OK does not mean that an engine is running. The result is set to null first and stays null
// when the service is not started, so callers must test the pointer as well as the status.
DM_Status PDS_DMSvrSvc_getRunningME(PDS_IME **out)
{
    if (out == nullptr)
        return 1;
    *out = nullptr;
    if (gRunning == nullptr || gRunning->sessionMgr == nullptr)
        return PLANG_OK;
    return PDS_ISessionMgr_getMEReference(gRunning->sessionMgr, out);
}

DM_Status PDS_DMSvrSvc_startImpl(void *svc)
{
    if (svc == nullptr)
        return 1;
    DM_Status st = PDS_SessionMgr_createSessionMgr(svc, &static_cast<PDS_DMSvrSvc *>(svc)->sessionMgr);
    // Published only once the session manager exists, so getRunningME and sendSvcData cannot pick
    // up an instance whose start failed.
    if (st == PLANG_OK)
        gRunning = static_cast<PDS_DMSvrSvc *>(svc);
    return st;
}

DM_Status PDS_DMSvrSvc_stopImpl(void *svc)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Enter into PDS_DMSvrSvc_stopImpl function");
    if (svc != nullptr) {
        auto *self = static_cast<PDS_DMSvrSvc *>(svc);
        // Withdrawn before the session manager is destroyed, so that no lookup through gRunning
        // reaches a manager being torn down. The comparison keeps the stop of one instance from
        // unpublishing another.
        if (gRunning == self)
            gRunning = nullptr;
        PDS_ISessionMgr_destroySessionMgr(self->sessionMgr);
        self->sessionMgr = nullptr;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "End of PDS_DMSvrSvc_stopImpl function");
    return PLANG_OK;
}

// The service's client is the first session opened to it (the app-tools
// agent's, for the service's life); sessions that proxies open for one
// request come and go without taking its place.
DM_Status PDS_DMSvrSvc_svrSessionCreatedImpl(void *svc, PPMS_ISvrSession *session)
{
    // The flags must be the same as in svrSessionDestroyedImpl, so that keeping and forgetting
    // follow one rule.
    return PPMS_ServicePlugin_keepSession(svc, session, PPMS_SESSION_KEEP_FIRST | PPMS_SESSION_FORGET_OWN);
}

DM_Status PDS_DMSvrSvc_svrSessionDestroyedImpl(void *svc, PPMS_ISvrSession *session)
{
    return PPMS_ServicePlugin_forgetSession(svc, session, PPMS_SESSION_KEEP_FIRST | PPMS_SESSION_FORGET_OWN);
}

// A non-zero selector asks for the active-session flag, which REGTOACTSESSION sets; 0 asks for the
// second flag. A null service receives nothing.
uint8_t PDS_DMSvrSvc_isAppRecievesEvents(void *svc, uint32_t which)
{
    if (svc == nullptr)
        return 0;
    auto *self = static_cast<PDS_DMSvrSvc *>(svc);
    return which != 0 ? self->activeSession : self->secondEvents;
}

namespace {

// The framework reaches the session through its own PPMS_ServicePlugin view of the instance, so
// svrSession must sit at the same offset in both types. Moving the field stops the build here
// instead of corrupting memory at run time.
static_assert(offsetof(PDS_DMSvrSvc, svrSession) == offsetof(PPMS_ServicePlugin, svrSession),
              "the framework keeps the session in the plug-in's head");

// Filled by position: start, stop, session created, session destroyed, event. The order has to
// follow the slot structure.
const PPMS_ServicePluginSlots kSlots = {PDS_DMSvrSvc_startImpl, PDS_DMSvrSvc_stopImpl,
                                        PDS_DMSvrSvc_svrSessionCreatedImpl, PDS_DMSvrSvc_svrSessionDestroyedImpl,
                                        PDS_DMSvrSvc_handleEventImpl};

// Passes on the address of kSlots, which has static lifetime and so remains valid for as long as
// the class is in use.
DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    return PPMS_ServicePlugin_initClass(block, &kSlots);
}

} // namespace

extern "C" {
// The instance size is that of the full service type, so that its own fields behind the common
// plug-in head get memory too.
DM_PBASE_DEFINE_CLASS(PDS_DMSvrSvc, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(PDS_DMSvrSvc),
                      .parent = nullptr, .initClass = initClass, .uninitClass = nullptr,
                      .queryIns = DM_PBase_Object_querySelf, .queryInterface = DM_PBase_Object_querySelf)
}
