// The DM session record: its accessors, its state actions, its end and its
// events to the application.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_GenericAlert.h"
#include "PDS_ISession.h"
#include "PDS_ISessionDMInternal.hpp"
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_LinkList.h"

// Supplies the stamps for the start and end of a session.
extern "C" int64_t DMClientAdaptor_GetCurrentSystemTime(void);

using namespace pds_session;

namespace {

// Status events carry progress and errors; answer events carry the session close and the result of
// generic alerts.
constexpr uint16_t kKindStatus = 0x700D;
constexpr uint16_t kKindAnswer = 0x700B;
constexpr uint32_t kCloseAnswer = 2001;
// Status events fill payload slots up to index 6, so they need seven words.
constexpr uint32_t kEventWords = 7;

// Profile last-session results.
enum : uint32_t {
    // Stored as lastSessionResultDetail. Two values also steer the code: kResultNetwork lets a
    // session that never connected be written to the profile, and kResultAuthFailure keeps the
    // stored authentication preference unchanged.
    kResultAuthFailure = 1,
    kResultNetwork = 2,
    kResultNormal = 3,
    kResultServerAbort = 4,
    kResultUserAbort = 5,
    kResultError = 6
};

// Values of the detail argument that comes with PDS_SM_DM_NETWORK_ERROR. The first reports a
// successful connection, so that state code does not by itself mean a failure.
constexpr uint32_t kTransportConnected = 6006;
constexpr uint32_t kTransportNoResponse = 6003;
constexpr uint32_t kTransportHttpError = 6004;

// Copies the payload words into a new event and hands it to the DM service. With zero words the
// payload pointer is not read and may be null.
DM_Status sendEvent(PDS_ISession *s, uint16_t kind, uint32_t id, uint32_t words, const uintptr_t *payload)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kind, id, words);
    if (ev == nullptr)
        return PLANG_FAILURE;
    for (uint32_t i = 0; i < words; ++i)
        ev->payload[i] = payload[i];
    return PDS_DMSvrSvc_sendSvcData(s->dmSvrSvc, ev);
}


void setResult(PDS_ISession *s, uint32_t status, uint32_t result)
{
    s->profile.lastSessionStatus = status;
    s->profile.lastSessionResultDetail = result;
}

// Ownership of a session text moves into the stored profile.
void moveText(PLang_UChar *&to, PLang_UChar *&from)
{
    if (from == nullptr)
        return;
    // A null source returns above, so a stored text is replaced only when the session has one to
    // give.
    free(to);
    to = from;
    from = nullptr;
}

// Destroys the adapter before the engine it was created with. Both pointers are set to null, so
// ending, destroying and a failed start may each call this.
void releaseEngine(PDS_ISession *s)
{
    if (s->rma != nullptr)
        PDS_IRMAdapter_destroyRMA(static_cast<PDS_IRMAdapter *>(s->rma));
    s->rma = nullptr;
    if (s->me != nullptr)
        PDS_IME_destroyMEInstance(s->me);
    s->me = nullptr;
}

// Runs at the end of a session: merges its results into the stored profile, saves that, and then
// makes it the session's own profile. If the profile cannot be found, nothing changes.
void writeProfile(PDS_ISession *s)
{
    PDS_DMProfile *stored = nullptr;
    if (PDS_DMSettingSvc_getProfilebyID(s->settingSvc, s->profile.profileId, &stored) != PLANG_OK || stored == nullptr)
        return;
    stored->lastSessionEndTime = DMClientAdaptor_GetCurrentSystemTime();
    // The nonces are moved, not copied, so s->auth no longer has them afterwards. The next session
    // starts from the stored ones, which keeps its digests in step with the server.
    moveText(stored->pwcClientNonce, s->auth.clientNonce);
    moveText(stored->pwcServerNonce, s->auth.serverNonce);
    stored->lastSessionStatus = s->profile.lastSessionStatus;
    stored->lastSessionResultDetail = s->profile.lastSessionResultDetail;
    stored->lastSessionStartTime = s->profile.lastSessionStartTime;
    // After an authentication failure the type in use has proved nothing, so the stored preference
    // stays. Otherwise the type from the server's challenge wins, and the profile's own type is
    // used if that is 0.
    if (s->profile.lastSessionResultDetail != kResultAuthFailure)
        stored->authPref = s->auth.clientAuthType != 0 ? s->auth.clientAuthType : s->profile.clientAuthType;
    if (PDS_DMSettingSvc_setProfilebyID(s->settingSvc, stored) != PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "ISession_endSession: profile %u not stored",
               static_cast<unsigned>(stored->profileId));
    // The old texts are cleared first, then the struct is copied with its pointers. From here
    // s->profile owns them, so only the outer block is freed; clearing stored as well would free
    // the texts twice. This happens even if the save failed.
    PDS_DMProfile_clear(&s->profile);
    s->profile = *stored;
    free(stored);
}

// Ten digits and a terminator fit in 12 bytes for any 32-bit value. The caller owns the result,
// which is null when memory runs out.
PLang_UString decimalText(uint32_t v)
{
    char digits[12];
    snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(v));
    return asciiText(digits);
}

bool isStatus(const PDS_ICommand *c) { return c->type == PDS_CMD_STATUS; }

// True as soon as one element is not a Status. A null list, an empty one and unreadable elements
// count as having none.
bool hasManagementCommand(PUtil_LinkList *list)
{
    uint32_t n = 0;
    if (list == nullptr)
        return false;
    PUtil_LinkList_getSize(list, &n);
    for (uint32_t i = 0; i < n; ++i) {
        void *e = nullptr;
        if (PUtil_LinkList_get(list, i, &e) == 0 && e != nullptr && !isStatus(static_cast<PDS_ICommand *>(e)))
            return true;
    }
    return false;
}

// One Status with `code` for each server command that is not a Status,
// inside Atomic and Sequence too.
DM_Status addStatusTo(PDS_ISyncMsg *serverMsg, PUtil_LinkList *list, PDS_ISyncBody *reply, uint32_t code)
{
    uint32_t n = 0;
    if (list == nullptr)
        return PLANG_OK;
    // An element that cannot be read is skipped, while a Status that cannot be built or added
    // stops the walk. Those added before it stay in the reply.
    PUtil_LinkList_getSize(list, &n);
    for (uint32_t i = 0; i < n; ++i) {
        void *e = nullptr;
        if (PUtil_LinkList_get(list, i, &e) != 0 || e == nullptr)
            continue;
        auto *c = static_cast<PDS_ICommand *>(e);
        if (isStatus(c))
            continue;
        PDS_ICommand *st = nullptr;
        if (PDS_ISyncMsg_createStatusCommand(serverMsg, c, &st) != PLANG_OK)
            return PLANG_FAILURE;
        PDS_ICommand_setData(st, decimalText(code));
        // The reply body takes the command over only on success, so a failed add leaves it to be
        // destroyed here.
        if (PDS_ISyncBody_addCommand(reply, st) != PLANG_OK) {
            PDS_ICommand_destroyCommand(st);
            return PLANG_FAILURE;
        }
        // The container gets its own Status first, then its children: an Atomic with two Replace
        // commands yields three, in that order.
        if (c->type == PDS_CMD_ATOMIC || c->type == PDS_CMD_SEQUENCE)
            if (addStatusTo(serverMsg, c->commands, reply, code) != PLANG_OK)
                return PLANG_FAILURE;
    }
    return PLANG_OK;
}

} // namespace

namespace pds_session {

PDS_ISyncSession *syncSession(PDS_ISession *s) { return s->syncSession; }

// The answer has no payload, and a failure to send it is ignored.
void sendCloseAnswer(PDS_ISession *s) { sendEvent(s, kKindAnswer, kCloseAnswer, 0, nullptr); }

// The loop includes index n, so the terminator is copied too. Going through unsigned char keeps a
// byte such as 0xE9 as 0x00E9 instead of extending its sign. The caller frees the result.
PLang_UString asciiText(const char *a)
{
    size_t n = strlen(a);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i <= n; ++i)
        out[i] = static_cast<unsigned char>(a[i]);
    return out;
}

// Null stays null, and a failed copy normally shows as null as well, so callers that need the text
// test the result.
PLang_UString copyText(const PLang_UChar *t)
{
    PLang_UString out = nullptr;
    if (t != nullptr)
        PLang_UString_copy(t, PLANG_TO_END, &out);
    return out;
}

bool hasText(const PLang_UChar *t) { return t != nullptr && t[0] != 0; }

// Adds an Alert with the given code to the body. The body owns the command on success; the pointer
// in out is only for filling in more and must not be destroyed by the caller.
DM_Status addAlert(PDS_ISyncBody *body, const char *code, PDS_ICommand **out)
{
    PDS_ICommand *c = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_ALERT, &c) != PLANG_OK)
        return PLANG_FAILURE;
    PDS_ICommand_setData(c, asciiText(code));
    DM_Status st = PDS_ISyncBody_addCommand(body, c);
    if (st != PLANG_OK) {
        PDS_ICommand_destroyCommand(c);
        return st;
    }
    if (out != nullptr)
        *out = c;
    return PLANG_OK;
}

// A parsed message keeps all its commands, in their order, in the status
// list; a built one keeps its non-Status commands in the command list.
bool hasAnyManagementCommand(PDS_ISyncBody *body)
{
    return body != nullptr && (hasManagementCommand(body->statusList) || hasManagementCommand(body->commandList));
}

} // namespace pds_session

extern "C" {

// Walks both lists, because the commands of a message may be in either. The second is skipped if
// the first fails.
DM_Status ISession_addStatusToAll(PDS_ISyncMsg *serverMsg, PDS_ISyncMsg *reply, uint32_t code)
{
    if (serverMsg == nullptr || serverMsg->SyncBody == nullptr || reply == nullptr || reply->SyncBody == nullptr)
        return PLANG_E_NULL;
    DM_Status st = addStatusTo(serverMsg, serverMsg->SyncBody->statusList, reply->SyncBody, code);
    return st == PLANG_OK ? addStatusTo(serverMsg, serverMsg->SyncBody->commandList, reply->SyncBody, code) : st;
}

uint8_t ISession_hasAnyManagementCommand(PDS_ISyncMsg *msg)
{
    return msg != nullptr && hasAnyManagementCommand(msg->SyncBody) ? 1 : 0;
}

// Also records the code as the session's current status. The profile id sits in word 6, the same
// place as in the progress event.
DM_Status ISession_sendErrorEvent(PDS_ISession *s, DM_Status code)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    s->curStatus = code;
    uintptr_t w[kEventWords] = {};
    w[1] = 8;
    w[4] = code;
    w[6] = s->profile.profileId;
    return sendEvent(s, kKindStatus, PDS_DMSVRSVC_ERR, kEventWords, w);
}

DM_Status PDS_ISession_sendIndEvent(PDS_ISession *s, uint32_t status)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    s->curStatus = status;
    // Status 6 to 8 mean the session is over. They go to the session manager as an internal close
    // request instead of to the application as progress. If the user aborted, the close answer
    // alone is sent.
    if (status >= 6 && status <= 8) {
        if (s->userAbort) {
            sendCloseAnswer(s);
            return PLANG_OK;
        }
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kKindAnswer, PDS_DMSVRSVC_CLOSESESSION_INT, 2);
        if (ev == nullptr)
            return PLANG_FAILURE;
        ev->payload[0] = status;
        ev->payload[1] = s->profile.profileId;
        return PDS_ISessionMgr_handleEvent(s->sessionMgr, ev);
    }
    // After a user abort the application gets no more progress, though curStatus has already been
    // updated.
    if (s->userAbort)
        return PLANG_OK;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kKindStatus, PDS_DMSVRSVC_SESSIONSTATUS, kEventWords);
    if (ev == nullptr)
        return PLANG_FAILURE;
    // The receiver frees the server id, and may hold the event past the
    // session's end.
    PLang_UString serverId = copyText(s->serverId);
    if (serverId == nullptr) {
        // The event has not been handed over yet, so it is destroyed here.
        PPMS_SvrSvcEvent_destroy(ev);
        return PLANG_FAILURE;
    }
    // The string travels as a pointer in an integer slot, and the start time is cut to its low 32
    // bits: 0x100000005 would arrive as 5.
    ev->payload[0] = reinterpret_cast<uintptr_t>(serverId);
    ev->payload[1] = status;
    ev->payload[3] = static_cast<uint32_t>(static_cast<uint64_t>(s->profile.lastSessionStartTime));
    ev->payload[6] = s->profile.profileId;
    return PDS_DMSvrSvc_sendSvcData(s->dmSvrSvc, ev);
}

// Does its work once: a closed session returns at once, so the several paths that end a session
// may overlap. Set the result before calling, since writeProfile stores whatever result is there.
void ISession_endSession(PDS_ISession *s)
{
    if (s == nullptr || s->state == PDS_SM_SESSION_CLOSED)
        return;
    if (s->syncSession != nullptr)
        PDS_ISyncSession_stopSession(syncSession(s));
    // A network failure is stored even if the connection was never made; any other session that
    // did not connect leaves the stored profile untouched.
    if (s->connected || s->profile.lastSessionResultDetail == kResultNetwork)
        writeProfile(s);
    releaseEngine(s);
    s->state = PDS_SM_SESSION_CLOSED;
}

DM_Status PDS_ISession_setSessionState(PDS_ISession *s, uint32_t code, DM_Status detail)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // An action ends the session and reports one error; a stored state only
    // reports progress.
    auto fail = [s](uint32_t status, uint32_t result, DM_Status error) {
        setResult(s, status, result);
        ISession_endSession(s);
        ISession_sendErrorEvent(s, error);
    };
    // Some codes are stored as the new state, others only trigger an action. An unknown code does
    // nothing and still returns PLANG_OK.
    switch (code) {
    case PDS_SM_IDLE:
        s->state = code;
        break;
    case PDS_SM_SETUP_RESPONSE_WAIT_1:
        PDS_ISession_sendIndEvent(s, 1);
        s->state = code;
        break;
    case PDS_SM_SETUP_RESPONSE_WAIT_2:
    case PDS_SM_SETUP_RESPONSE_WAIT_3:
        PDS_ISession_sendIndEvent(s, 3);
        s->state = code;
        break;
    case PDS_SM_NORMAL_RESPONSE_WAIT:
    case PDS_SM_AUTH_CHALLENGE_SENT:
        PDS_ISession_sendIndEvent(s, 5);
        s->state = code;
        break;
    case PDS_SM_INVALID_CLIENT_CRED:
        fail(2, kResultAuthFailure, 0x401003Au);
        break;
    case PDS_SM_UNTRUSTED_SERVER:
        fail(2, kResultAuthFailure, 0x4010037u);
        break;
    case PDS_SM_SYNCML_CORRUPTEDMSG:
        fail(2, kResultError, PDS_SESSION_E_CORRUPTED);
        break;
    case PDS_SM_DM_NETWORK_ERROR:
        // A user abort comes first, even before a successful connection. Status 6 then results in
        // the close answer, because sendIndEvent checks userAbort.
        if (s->userAbort) {
            setResult(s, 3, kResultUserAbort);
            ISession_endSession(s);
            PDS_ISession_sendIndEvent(s, 6);
        } else if (detail == kTransportConnected) {
            // This is the connected case: it stamps the start time before the progress events,
            // which carry that time. The connected flag later lets ISession_endSession store the
            // profile.
            PDS_ISessionMgr_setState(s->sessionMgr, PDS_SESSIONMGR_CONNECTED);
            s->connected = 1;
            s->profile.lastSessionStartTime = DMClientAdaptor_GetCurrentSystemTime();
            PDS_ISession_sendIndEvent(s, 2);
            PDS_ISession_sendIndEvent(s, 3);
        } else {
            setResult(s, 2, kResultNetwork);
            ISession_endSession(s);
            s->networkError = 1;
            ISession_sendErrorEvent(s, detail == kTransportNoResponse  ? 0x401003Eu
                                       : detail == kTransportHttpError ? 0x401003Du
                                                                       : 0x401003Cu);
        }
        break;
    case PDS_SM_SESSION_END:
        // A normal end closes the session first and then reports status 7, which goes to the
        // session manager as a close request.
        if (!s->userAbort) {
            setResult(s, 1, kResultNormal);
            ISession_endSession(s);
            PDS_ISession_sendIndEvent(s, 7);
        } else if (s->abortWhileProcessing) {
            setResult(s, 3, kResultUserAbort);
            s->state = PDS_SM_USER_ABORT_WAIT;
            ISession_endSession(s);
            sendCloseAnswer(s);
        } else {
            // No processing was interrupted, so the session only waits in this state and is not
            // yet closed.
            s->state = PDS_SM_USER_ABORT_WAIT;
        }
        break;
    case PDS_SM_SESSION_CLEANUP:
        setResult(s, 3, kResultUserAbort);
        ISession_endSession(s);
        break;
    case PDS_SM_SERVER_ABORT:
        // Only records the result and asks the manager to close; the session is not ended here.
        setResult(s, 3, kResultServerAbort);
        PDS_ISession_sendIndEvent(s, 6);
        break;
    case PDS_SM_SESSION_UNKNOWN:
        // Reports the error without ending the session, unlike the cases that use fail.
        setResult(s, 2, kResultError);
        ISession_sendErrorEvent(s, 0x4010033u);
        break;
    case PDS_SM_SESSION_SERVERR:
        fail(2, kResultError, 0x4010041u);
        break;
    case PDS_SM_SERVERERR_MISSING_CRED:
        fail(2, kResultAuthFailure, 0x4010044u);
        break;
    default:
        break;
    }
    return PLANG_OK;
}

// Server and normal aborts run through the state actions at once. A user abort mostly sets flags,
// which PDS_ISession_setSessionState and PDS_ISession_sendIndEvent act on later.
DM_Status PDS_ISession_handleABORT(PDS_ISession *s, uint32_t who)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    switch (who) {
    case PDS_SESSION_ABORT_SERVER:
        return PDS_ISession_setSessionState(s, PDS_SM_SERVER_ABORT, 0);
    case PDS_SESSION_ABORT_NORMAL:
        return PDS_ISession_setSessionState(s, PDS_SM_SESSION_END, 0);
    case PDS_SESSION_ABORT_USER:
        // While a message is being processed the adapter is told to stop, and abortWhileProcessing
        // makes the later PDS_SM_SESSION_END close the session and answer. Otherwise a connected
        // session goes straight to the waiting state.
        if (s->processing && s->state != PDS_SM_SESSION_CLOSED) {
            PDS_IRMAdapter_handleUserAbort(static_cast<PDS_IRMAdapter *>(s->rma));
            s->abortWhileProcessing = 1;
        } else if (s->connected) {
            s->state = PDS_SM_USER_ABORT_WAIT;
        }
        s->userAbort = 1;
        return PLANG_OK;
    default:
        return PLANG_FAILURE;
    }
}

void PDS_ISession_destroySession(PDS_ISession *s)
{
    if (s == nullptr)
        return;
    // Ending comes first because it stops the sync session and moves the nonces into the profile,
    // all of which are released below. The extra releaseEngine covers a session already closed,
    // where ISession_endSession returns early.
    ISession_endSession(s);
    releaseEngine(s);
    PDS_ISessionAuth_release(&s->auth);
    free(s->sessionId);
    PDS_DMProfile_clear(&s->profile);
    PDS_ISyncSession_destroySyncSession(syncSession(s));
    free(s);
}

void *PDS_ISession_getAppSession(PDS_ISession *s) { return s != nullptr ? s->appSession : nullptr; }
uint8_t PDS_ISession_isMessageAuthenticated(PDS_ISession *s)
{
    return s != nullptr ? s->auth.serverAuthenticatedInMessage : 0;
}
uint32_t PDS_ISession_getSessionState(PDS_ISession *s) { return s != nullptr ? s->state : 0; }
uint32_t PDS_ISession_getCurSessionStatus(PDS_ISession *s) { return s != nullptr ? s->curStatus : 0; }
PDS_ISyncSession *PDS_ISession_getSyncSession(PDS_ISession *s) { return s != nullptr ? s->syncSession : nullptr; }
// Points into the session record, so it is valid only as long as the session and must not be
// freed.
PDS_ISessionAuth *PDS_ISession_getAuth(PDS_ISession *s) { return s != nullptr ? &s->auth : nullptr; }
const PLang_UChar *PDS_ISession_getClientUserName(PDS_ISession *s)
{
    return s != nullptr ? s->profile.pwcClientAuthName : nullptr;
}
uint8_t PDS_ISession_isUserAborted(PDS_ISession *s) { return s != nullptr ? s->userAbort : 0; }

DM_Status PDS_ISession_setRebootFlag(PDS_ISession *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    s->reboot = 1;
    return PLANG_OK;
}

DM_Status PDS_ISession_setMgmtCmdRecd(PDS_ISession *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    s->mgmtCmdRecd = 1;
    return PLANG_OK;
}

// Decimal digits only; anything else, or a value past 32 bits, is 0.
uint32_t PDS_ISession_getSessionID(PDS_ISession *s)
{
    // The result 0 also stands for a missing or empty id, so it cannot be told apart from the id
    // "0".
    if (s == nullptr || s->sessionId == nullptr || s->sessionId[0] == 0)
        return 0;
    uint64_t v = 0;
    for (const PLang_UChar *p = s->sessionId; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        // The range is checked after each digit, so v is at most 0xFFFFFFFF before it is
        // multiplied and cannot overflow 64 bits. "4294967295" is returned as it is; "4294967296"
        // gives 0.
        v = v * 10 + (*p - '0');
        if (v > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<uint32_t>(v);
}


// The generic alerts sent in package 1 were answered: report their status
// and forget them.
void ISession_reportGenericAlerts(PDS_ISession *s)
{
    if (!s->genericAlertsSent)
        return;
    s->genericAlertsSent = 0;
    uint32_t code = 0;
    // The code must be read before the alert is destroyed. Clearing the flag above makes a second
    // call do nothing, so the event is sent once for each package.
    PDS_GenericAlert_getGenericAlertStatusCode(s->profile.profileId, &code);
    PDS_GenericAlert_destroyGenericAlert(s->profile.profileId);
    uintptr_t w[2] = {s->profile.profileId, code};
    sendEvent(s, kKindAnswer, PDS_DM_GENERICALERT_SEND_SUCESS_EVT, 2, w);
}

} // extern "C"

namespace {

// room counts the terminator, so at most room - 1 units are copied and longer text is cut. With
// room 4, "abcdef" becomes "abc". Null gives an empty text; room must be at least 1.
void copyUnits(PLang_UChar *to, uint32_t room, const PLang_UChar *from)
{
    uint32_t i = 0;
    for (; from != nullptr && from[i] != 0 && i + 1 < room; ++i)
        to[i] = from[i];
    to[i] = 0;
}

// Has no bound, so use it only for short literals known to fit the target field.
void copyAscii(PLang_UChar *to, const char *from)
{
    for (; *from != 0; ++from, ++to)
        *to = static_cast<unsigned char>(*from);
    *to = 0;
}

// Frees the old nonce and stores a copy, so the session and its profile each own theirs. Null in
// the profile clears the session's nonce.
void takeNonce(PLang_UString &to, const PLang_UChar *from)
{
    free(to);
    to = copyText(from);
}

// Sets up the engine, the nonces, the sync session and the credentials, then sends package 1.
// After the setup each step runs only if the one before succeeded. The caller cleans up on
// failure.
DM_Status startSession(PDS_ISession *s, PDS_ISession_ConnectParams *c)
{
    DM_Status st = PDS_ME_createMEInstance(s->dmSvrSvc, c->serverId, &s->me);
    PDS_IRMAdapter *rma = nullptr;
    if (st == PLANG_OK)
        // The adapter numbers an oversize reply's parts through the sync
        // session's writer context, the one the sync session sends with.
        st = PDS_RMAdapter_createRMA(s, s->me, s->syncSession != nullptr ? &s->syncSession->context : nullptr, &rma);
    // Stored before the status is tested, so that releaseEngine can find whatever was created.
    s->rma = rma;
    if (st != PLANG_OK)
        return st;
    copyUnits(s->serverId, PDS_SESSION_SERVERID_UNITS, c->serverId);
    takeNonce(s->auth.clientNonce, s->profile.pwcClientNonce);
    takeNonce(s->auth.serverNonce, s->profile.pwcServerNonce);
    s->auth.serverAuthType = s->profile.serverAuthType;

    // The struct starts zeroed, so fields not set below are 0.
    PDS_ISyncSessionParams p = {};
    copyAscii(p.VerDTD, "1.2");
    copyAscii(p.VerProto, "DM/1.2");
    copyUnits(p.SessionID, sizeof p.SessionID / sizeof p.SessionID[0], s->sessionId);
    copyUnits(p.serverURI, sizeof p.serverURI / sizeof p.serverURI[0], c->sync.serverURI);
    p.serverPort = c->sync.serverPort;
    p.proxyRef = c->sync.proxyRef;
    p.networkRef = c->sync.networkRef;
    PDS_ISyncSession_setSessionParams(syncSession(s), &p);
    st = PDS_ISyncSession_startSession(syncSession(s));
    if (st == PLANG_OK)
        st = ISession_setCredentials(&s->auth, c->serverAuthName, c->serverPassword, c->clientUserName,
                                     c->clientPassword);
    PDS_ISyncMsg *request = nullptr;
    if (st == PLANG_OK)
        st = PDS_ISyncSession_createRequestMsg(syncSession(s), &request);
    if (st == PLANG_OK)
        st = ISession_createPackage1(s, request);
    if (st == PLANG_OK) {
        // A failed send is reported through the network error state, which ends the session and
        // sends an error event unless the user aborted. Failures of earlier steps send no event
        // from here and are seen only in the return value.
        st = PDS_ISyncSession_sendMessage(syncSession(s), request, 0);
        if (st == PLANG_OK)
            PDS_ISession_setSessionState(s, PDS_SM_SETUP_RESPONSE_WAIT_1, 0);
        else
            PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
    }
    // The request still belongs to this function after sending, whether that worked or not.
    PDS_ISyncMsg_destroyMsg(request);
    return st;
}

} // namespace

extern "C" {

DM_Status PDS_ISession_startSession(PDS_ISession *s, PDS_ISession_ConnectParams *c)
{
    if (s == nullptr || c == nullptr)
        return PLANG_FAILURE;
    DM_Status st = startSession(s, c);
    if (st != PLANG_OK) {
        // After a failed send the session may already be closed and its engine released; repeating
        // both is harmless because the pointers are null by then. For earlier failures this is the
        // only cleanup, and the caller still has to destroy the session.
        releaseEngine(s);
        s->state = PDS_SM_SESSION_CLOSED;
    }
    return st;
}

} // extern "C"
