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
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_LinkList.h"

extern "C" int64_t DMClientAdaptor_GetCurrentSystemTime(void);

namespace {

constexpr uint16_t kKindStatus = 0x700D;
constexpr uint16_t kKindAnswer = 0x700B;
constexpr uint32_t kCloseAnswer = 2001;
constexpr uint32_t kEventWords = 7;

// Profile last-session results.
enum : uint32_t {
    kResultAuthFailure = 1,
    kResultNetwork = 2,
    kResultNormal = 3,
    kResultServerAbort = 4,
    kResultUserAbort = 5,
    kResultError = 6
};

constexpr uint32_t kTransportConnected = 6006;
constexpr uint32_t kTransportNoResponse = 6003;
constexpr uint32_t kTransportHttpError = 6004;

PDS_ISyncSession *syncSession(PDS_ISession *s) { return s->syncSession; }

DM_Status sendEvent(PDS_ISession *s, uint16_t kind, uint32_t id, uint32_t words, const uintptr_t *payload)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kind, id, words);
    if (ev == nullptr)
        return PLANG_FAILURE;
    for (uint32_t i = 0; i < words; ++i)
        ev->payload[i] = payload[i];
    return PDS_DMSvrSvc_sendSvcData(s->dmSvrSvc, ev);
}

void sendCloseAnswer(PDS_ISession *s) { sendEvent(s, kKindAnswer, kCloseAnswer, 0, nullptr); }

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
    free(to);
    to = from;
    from = nullptr;
}

void releaseEngine(PDS_ISession *s)
{
    if (s->rma != nullptr)
        PDS_IRMAdapter_destroyRMA(static_cast<PDS_IRMAdapter *>(s->rma));
    s->rma = nullptr;
    if (s->me != nullptr)
        PDS_IME_destroyMEInstance(s->me);
    s->me = nullptr;
}

void writeProfile(PDS_ISession *s)
{
    PDS_DMProfile *stored = nullptr;
    if (PDS_DMSettingSvc_getProfilebyID(s->settingSvc, s->profile.profileId, &stored) != PLANG_OK || stored == nullptr)
        return;
    stored->lastSessionEndTime = DMClientAdaptor_GetCurrentSystemTime();
    moveText(stored->pwcClientNonce, s->auth.clientNonce);
    moveText(stored->pwcServerNonce, s->auth.serverNonce);
    stored->lastSessionStatus = s->profile.lastSessionStatus;
    stored->lastSessionResultDetail = s->profile.lastSessionResultDetail;
    stored->lastSessionStartTime = s->profile.lastSessionStartTime;
    if (s->profile.lastSessionResultDetail != kResultAuthFailure)
        stored->authPref = s->auth.clientAuthType != 0 ? s->auth.clientAuthType : s->profile.clientAuthType;
    if (PDS_DMSettingSvc_setProfilebyID(s->settingSvc, stored) != PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "ISession_endSession: profile %u not stored",
               static_cast<unsigned>(stored->profileId));
    PDS_DMProfile_clear(&s->profile);
    s->profile = *stored;
    free(stored);
}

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

PLang_UString decimalText(uint32_t v)
{
    char digits[12];
    snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(v));
    return asciiText(digits);
}

PLang_UString copyText(const PLang_UChar *t)
{
    PLang_UString out = nullptr;
    if (t != nullptr)
        PLang_UString_copy(t, PLANG_TO_END, &out);
    return out;
}

bool hasText(const PLang_UChar *t) { return t != nullptr && t[0] != 0; }

PDS_IMeta *meta(const char *format, const PLang_UChar *type)
{
    PDS_IMeta *m = nullptr;
    if (PDS_ISyncMsg_createMeta(&m) != PLANG_OK)
        return nullptr;
    if (format != nullptr)
        PDS_IMeta_setFormat(m, asciiText(format));
    if (hasText(type))
        PDS_IMeta_setType(m, copyText(type));
    return m;
}

// An Item {format, type, data, source URI} added to a command.
DM_Status ISession_addItem(PDS_ICommand *cmd, const PLang_UChar *format, const PLang_UChar *type, const PLang_UChar *data,
                  const PLang_UChar *uri)
{
    PDS_IItem *item = nullptr;
    if (PDS_ISyncMsg_createItem(&item) != PLANG_OK)
        return PLANG_FAILURE;
    if (hasText(format) || hasText(type)) {
        PDS_IMeta *m = meta(nullptr, type);
        if (m != nullptr && hasText(format))
            PDS_IMeta_setFormat(m, copyText(format));
        PDS_IItem_setMeta(item, m);
    }
    if (hasText(uri)) {
        PDS_ISource *src = nullptr;
        if (PDS_ISyncMsg_createSource(&src) == PLANG_OK) {
            src->LocURI = copyText(uri);
            PDS_IItem_setSource(item, src);
        }
    }
    if (hasText(data))
        PDS_IItem_setData(item, copyText(data));
    DM_Status st = PDS_ICommand_addItem(cmd, item);
    if (st != PLANG_OK)
        PDS_IItem_destroyItem(item);
    return st;
}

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

bool isStatus(const PDS_ICommand *c) { return c->type == PDS_CMD_STATUS; }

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

// A parsed message keeps all its commands, in their order, in the status
// list; a built one keeps its non-Status commands in the command list.
bool hasAnyManagementCommand(PDS_ISyncBody *body)
{
    return body != nullptr && (hasManagementCommand(body->statusList) || hasManagementCommand(body->commandList));
}

// One Status with `code` for each server command that is not a Status,
// inside Atomic and Sequence too.
DM_Status addStatusTo(PDS_ISyncMsg *serverMsg, PUtil_LinkList *list, PDS_ISyncBody *reply, uint32_t code)
{
    uint32_t n = 0;
    if (list == nullptr)
        return PLANG_OK;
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
        if (PDS_ISyncBody_addCommand(reply, st) != PLANG_OK) {
            PDS_ICommand_destroyCommand(st);
            return PLANG_FAILURE;
        }
        if (c->type == PDS_CMD_ATOMIC || c->type == PDS_CMD_SEQUENCE)
            if (addStatusTo(serverMsg, c->commands, reply, code) != PLANG_OK)
                return PLANG_FAILURE;
    }
    return PLANG_OK;
}

} // namespace

extern "C" {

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
    if (s->userAbort)
        return PLANG_OK;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kKindStatus, PDS_DMSVRSVC_SESSIONSTATUS, kEventWords);
    if (ev == nullptr)
        return PLANG_FAILURE;
    // The receiver frees the server id, and may hold the event past the
    // session's end.
    PLang_UString serverId = copyText(s->serverId);
    if (serverId == nullptr) {
        PPMS_SvrSvcEvent_destroy(ev);
        return PLANG_FAILURE;
    }
    ev->payload[0] = reinterpret_cast<uintptr_t>(serverId);
    ev->payload[1] = status;
    ev->payload[3] = static_cast<uint32_t>(static_cast<uint64_t>(s->profile.lastSessionStartTime));
    ev->payload[6] = s->profile.profileId;
    return PDS_DMSvrSvc_sendSvcData(s->dmSvrSvc, ev);
}

void ISession_endSession(PDS_ISession *s)
{
    if (s == nullptr || s->state == PDS_SM_SESSION_CLOSED)
        return;
    if (s->syncSession != nullptr)
        PDS_ISyncSession_stopSession(syncSession(s));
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
        if (s->userAbort) {
            setResult(s, 3, kResultUserAbort);
            ISession_endSession(s);
            PDS_ISession_sendIndEvent(s, 6);
        } else if (detail == kTransportConnected) {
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
            s->state = PDS_SM_USER_ABORT_WAIT;
        }
        break;
    case PDS_SM_SESSION_CLEANUP:
        setResult(s, 3, kResultUserAbort);
        ISession_endSession(s);
        break;
    case PDS_SM_SERVER_ABORT:
        setResult(s, 3, kResultServerAbort);
        PDS_ISession_sendIndEvent(s, 6);
        break;
    case PDS_SM_SESSION_UNKNOWN:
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
    if (s == nullptr || s->sessionId == nullptr || s->sessionId[0] == 0)
        return 0;
    uint64_t v = 0;
    for (const PLang_UChar *p = s->sessionId; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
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
    PDS_GenericAlert_getGenericAlertStatusCode(s->profile.profileId, &code);
    PDS_GenericAlert_destroyGenericAlert(s->profile.profileId);
    uintptr_t w[2] = {s->profile.profileId, code};
    sendEvent(s, kKindAnswer, PDS_DM_GENERICALERT_SEND_SUCESS_EVT, 2, w);
}

} // extern "C"

namespace {

bool textIs(const PLang_UChar *t, const char *ascii)
{
    if (t == nullptr)
        return false;
    for (; *ascii != 0; ++t, ++ascii)
        if (*t != static_cast<unsigned char>(*ascii))
            return false;
    return *t == 0;
}

bool prefixIs(const PLang_UChar *t, const char *ascii, uint32_t units)
{
    if (t == nullptr)
        return false;
    for (uint32_t i = 0; i < units; ++i)
        if (t[i] != static_cast<unsigned char>(ascii[i]) || t[i] == 0)
            return false;
    return true;
}

// Whether a server message belongs to this session: its SessionID is the
// session's own hexadecimal text (digits compared without regard to case).
// A session without an id of its own takes any.
bool ofThisSession(const PDS_ISession *s, const PLang_UChar *id)
{
    const PLang_UChar *own = s->sessionId;
    if (own == nullptr || own[0] == 0)
        return true;
    if (id == nullptr)
        return false;
    auto lower = [](PLang_UChar c) { return c >= 'A' && c <= 'Z' ? static_cast<PLang_UChar>(c + 32) : c; };
    for (; *own != 0; ++own, ++id)
        if (lower(*own) != lower(*id))
            return false;
    return *id == 0;
}

void sendOrNetworkError(PDS_ISession *s, PDS_ISyncMsg *reply, uint8_t noResponse)
{
    DM_Status st = PDS_ISyncSession_sendMessage(syncSession(s), reply, noResponse);
    if (st != PLANG_OK)
        PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
}

// The server's credentials of this message. Under HMAC every message is
// checked, as each carries its own MAC, and one without a valid MAC counts
// a retry like a missing credential.
void checkServer(PDS_ISession *s, PDS_ISyncHdr *hdr)
{
    PDS_ISessionAuth &a = s->auth;
    bool hmac = a.serverAuthType == PDS_AUTH_HMAC;
    if (!hmac && a.serverAuthStatus == PDS_SERVER_AUTH_OK && s->state != PDS_SM_AUTH_CHALLENGE_SENT)
        return;
    uint16_t retries = a.serverRetries;
    uint32_t next = s->state;
    uint8_t progress = 0;
    if (ISession_checkServerCredential(&a, hdr, s->state, &next, &progress) != PLANG_OK)
        return;
    if (hmac && !a.serverAuthenticatedInMessage && a.serverRetries == retries && next == s->state) {
        if (a.serverRetries < PDS_AUTH_MAX_RETRIES)
            ++a.serverRetries;
        else
            next = PDS_SM_UNTRUSTED_SERVER;
    }
    s->state = next;
    if (progress)
        PDS_ISession_sendIndEvent(s, 5);
}

bool serverAuthenticated(const PDS_ISession *s) { return s->auth.serverAuthStatus == PDS_SERVER_AUTH_OK; }

void process(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    s->processing = 1;
    DM_Status st = PDS_IRMAdapter_processMessage(static_cast<PDS_IRMAdapter *>(s->rma), msg, reply);
    if (s->state != PDS_SM_AUTH_CHALLENGE_SENT && s->state != PDS_SM_SESSION_CLOSED)
        PDS_ISession_setSessionState(s, PDS_SM_NORMAL_RESPONSE_WAIT, st);
}

PDS_ISyncMsg *createResponse(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    PDS_ISyncMsg *reply = nullptr;
    if (PDS_ISyncSession_createResponseMsg(syncSession(s), msg, &reply) != PLANG_OK)
        return nullptr;
    return reply;
}

// Sends a reply built without failure; both messages are done with.
void finishReply(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply, DM_Status built, uint8_t noResponse)
{
    if (built == PLANG_OK) {
        PDS_ISyncBody_setFinal(reply->SyncBody, 1);
        sendOrNetworkError(s, reply, noResponse);
    } else {
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, built);
    }
    PDS_ISyncMsg_destroyMsg(reply);
    PDS_ISyncMsg_destroyMsg(msg);
}

// A message the server did not sign validly gets its challenge and no
// command of it runs.
void refuseUnauthenticated(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    uint32_t code = s->auth.syncHdrStatus;
    DM_Status st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, code);
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, code);
    finishReply(s, msg, reply, st, 0);
}

void setupResponse(PDS_ISession *s, PDS_ISyncMsg *msg, PDS_ISyncMsg *reply)
{
    bool accepted = s->auth.clientAuthStatus == PDS_CLIENT_AUTH_ACCEPTED;
    if (serverAuthenticated(s) && accepted) {
        ISession_reportGenericAlerts(s);
        process(s, msg, reply);
        return;
    }
    if (accepted && !hasAnyManagementCommand(msg->SyncBody)) {
        // Only an authenticated server may confirm the generic alerts.
        if (serverAuthenticated(s))
            ISession_reportGenericAlerts(s);
        PDS_ISyncMsg_destroyMsg(reply);
        PDS_ISyncMsg_destroyMsg(msg);
        PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_NORMAL);
        return;
    }
    DM_Status st = PLANG_OK;
    if (!accepted)
        st = ISession_createPackage1(s, reply);
    if (st == PLANG_OK)
        st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, s->auth.syncHdrStatus);
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, s->auth.syncHdrStatus);
    if (st != PLANG_OK) {
        PDS_ISyncMsg_destroyMsg(reply);
        PDS_ISyncMsg_destroyMsg(msg);
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, st);
        return;
    }
    PDS_ISyncBody_setFinal(reply->SyncBody, 1);
    uint32_t was = s->state;
    DM_Status sent = PDS_ISyncSession_sendMessage(syncSession(s), reply, 0);
    PDS_ISyncMsg_destroyMsg(reply);
    PDS_ISyncMsg_destroyMsg(msg);
    if (sent != PLANG_OK)
        PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, sent);
    else
        PDS_ISession_setSessionState(s, was == PDS_SM_SETUP_RESPONSE_WAIT_2 ? PDS_SM_SETUP_RESPONSE_WAIT_3
                                                                         : PDS_SM_SETUP_RESPONSE_WAIT_2, 0);
}

void abortResponse(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (!hasAnyManagementCommand(msg->SyncBody)) {
        PDS_ISyncMsg_destroyMsg(msg);
        if (s->closeRequested && s->userAbort) {
            sendCloseAnswer(s);
            s->closeRequested = 0;
        }
        PDS_ISession_setSessionState(s, PDS_SM_SESSION_CLEANUP, 0);
        return;
    }
    PDS_ISyncMsg *reply = createResponse(s, msg);
    DM_Status st = reply != nullptr ? PLANG_OK : PLANG_FAILURE;
    if (st == PLANG_OK)
        st = ISession_FillHeaderStatus(&s->auth, msg->SyncHdr, reply->SyncBody, s->auth.syncHdrStatus);
    if (st == PLANG_OK)
        st = ISession_addStatusToAll(msg, reply, 215);
    if (st == PLANG_OK)
        st = addAlert(reply->SyncBody, "1223", nullptr);
    finishReply(s, msg, reply, st, 1);
}

} // namespace

extern "C" {

DM_Status PDS_ISession_handleMessage(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (s == nullptr || msg == nullptr || msg->SyncHdr == nullptr || msg->SyncBody == nullptr) {
        PDS_ISyncMsg_destroyMsg(msg);
        return PLANG_E_NULL;
    }
    // A message of another session is not answered and none of its
    // commands runs: it ends this session as corrupted.
    if (!ofThisSession(s, msg->SyncHdr->SessionID)) {
        DM_LOG(MHA_MODULE_DM, 1, "server message of another session refused");
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, PDS_SESSION_E_CORRUPTED);
    }
    PDS_ISessionAuth &a = s->auth;
    a.syncHdrStatus = 200;
    a.serverAuthenticatedInMessage = 0;
    PDS_ICommand *hdrStatus = nullptr;
    if (ISession_getHeaderStatus(msg->SyncBody, &hdrStatus) != PLANG_OK) {
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, PDS_SESSION_E_CORRUPTED);
    }
    const PLang_UChar *data = hdrStatus->Data;
    if (textIs(data, "200") || textIs(data, "212"))
        a.clientAuthStatus = PDS_CLIENT_AUTH_ACCEPTED;
    else if (textIs(data, "401") || textIs(data, "407"))
        a.clientAuthStatus = PDS_CLIENT_AUTH_REJECTED;
    else if (s->state != PDS_SM_USER_ABORT_WAIT)
        s->state = PDS_SM_SESSION_SERVERR;
    if (s->state != PDS_SM_SESSION_SERVERR) {
        uint32_t was = s->state;
        ISession_followChallenge(&a, hdrStatus);
        checkServer(s, msg->SyncHdr);
        if (!prefixIs(msg->SyncHdr->VerDTD, "1.2", 3))
            s->state = PDS_SM_VERDTD_MISMATCH;
        else if (!prefixIs(msg->SyncHdr->VerProto, "DM/1.2", 5))
            s->state = PDS_SM_VERPROTO_MISMATCH;
        if (was == PDS_SM_USER_ABORT_WAIT)
            s->state = was;
    }
    PDS_ISyncMsg *reply = nullptr;
    switch (s->state) {
    case PDS_SM_SETUP_RESPONSE_WAIT_1:
    case PDS_SM_SETUP_RESPONSE_WAIT_2:
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        setupResponse(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_SETUP_RESPONSE_WAIT_3:
        if (serverAuthenticated(s) && a.clientAuthStatus == PDS_CLIENT_AUTH_ACCEPTED) {
            reply = createResponse(s, msg);
            if (reply == nullptr)
                break;
            ISession_reportGenericAlerts(s);
            process(s, msg, reply);
            return PLANG_OK;
        }
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, serverAuthenticated(s)                             ? PDS_SM_INVALID_CLIENT_CRED
                                               : a.serverAuthStatus == PDS_SERVER_AUTH_MISSING ? PDS_SM_SERVERERR_MISSING_CRED
                                                                                                : PDS_SM_UNTRUSTED_SERVER,
                                            0);
    case PDS_SM_NORMAL_RESPONSE_WAIT:
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        if (a.serverAuthType == PDS_AUTH_HMAC && !a.serverAuthenticatedInMessage)
            refuseUnauthenticated(s, msg, reply);
        else
            process(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_AUTH_CHALLENGE_SENT:
        if (!a.serverAuthenticatedInMessage) {
            PDS_ISyncMsg_destroyMsg(msg);
            return PDS_ISession_setSessionState(s, PDS_SM_UNTRUSTED_SERVER, 0);
        }
        reply = createResponse(s, msg);
        if (reply == nullptr)
            break;
        s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
        process(s, msg, reply);
        return PLANG_OK;
    case PDS_SM_USER_ABORT_WAIT:
        abortResponse(s, msg);
        return PLANG_OK;
    case PDS_SM_UNTRUSTED_SERVER:
    case PDS_SM_SESSION_SERVERR:
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, s->state, 0);
    case PDS_SM_VERPROTO_MISMATCH:
    case PDS_SM_VERDTD_MISMATCH:
        PDS_ISyncMsg_destroyMsg(msg);
        return PDS_ISession_setSessionState(s, PDS_SM_SYNCML_CORRUPTEDMSG, 0);
    default:
        PDS_ISyncMsg_destroyMsg(msg);
        return PLANG_OK;
    }
    // No response could be made.
    PDS_ISyncMsg_destroyMsg(msg);
    return PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, 0);
}

DM_Status PDS_ISession_messageComplete(PDS_ISession *s, PDS_ISyncMsg *received, PDS_ISyncMsg *reply,
                                       uint32_t authenticationFailed, uint32_t noResponse)
{
    if (s == nullptr || received == nullptr || reply == nullptr) {
        PDS_ISyncMsg_destroyMsg(received);
        PDS_ISyncMsg_destroyMsg(reply);
        return PLANG_E_NULL;
    }
    PDS_ISessionAuth &a = s->auth;
    s->processing = 0;
    uint32_t code = 200;
    uint32_t next = PDS_SM_NORMAL_RESPONSE_WAIT;
    if (a.serverAuthenticatedInMessage)
        code = 212;
    if (authenticationFailed == 1) {
        code = 407;
        next = PDS_SM_AUTH_CHALLENGE_SENT;
    }
    if (a.syncHdrStatus != 0 && a.syncHdrStatus != 200) {
        code = a.syncHdrStatus;
        a.syncHdrStatus = 200;
    }
    DM_Status st = ISession_FillHeaderStatus(&a, received->SyncHdr, reply->SyncBody, code);
    if (st == PLANG_OK)
        st = PDS_ISyncSession_sendMessage(syncSession(s), reply, static_cast<uint8_t>(noResponse));
    // Cleared only after the send, which adopts a RespURI of an
    // authenticated reply.
    a.serverAuthenticatedInMessage = 0;
    // The session owns both messages whatever the send did with the reply.
    PDS_ISyncMsg_destroyMsg(received);
    PDS_ISyncMsg_destroyMsg(reply);
    if (st == 0x4010043u)
        return PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
    s->state = next;
    if (st != PLANG_OK)
        return PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, st);
    return PLANG_OK;
}


} // extern "C"

namespace {

const char *authTypeName(uint32_t type)
{
    return type == PDS_AUTH_MD5 ? "syncml:auth-md5" : type == PDS_AUTH_HMAC ? "syncml:auth-MAC" : "syncml:auth-basic";
}

DM_Status fillHeader(PDS_ISession *s, PDS_ISyncHdr *hdr, const PDS_IME_DeviceDetails &dd, uint32_t type)
{
    PDS_ISource *src = nullptr;
    if (PDS_ISyncMsg_createSource(&src) != PLANG_OK)
        return PLANG_FAILURE;
    src->LocURI = copyText(dd.items[0].value);
    if (type == PDS_AUTH_MD5)
        src->LocName = copyText(s->profile.pwcClientAuthName);
    PDS_ISource_destroySource(hdr->Source);
    hdr->Source = src;
    if (s->auth.clientAuthType == PDS_AUTH_HMAC)
        return PLANG_OK; // the MAC goes in the HTTP header instead
    PDS_ICred *cred = nullptr;
    if (PDS_ISyncMsg_createCred(&cred) != PLANG_OK)
        return PLANG_FAILURE;
    PLang_UString typeName = asciiText(authTypeName(type));
    PDS_ICred_setMeta(cred, meta("b64", typeName));
    free(typeName);
    // An HMAC account has no credential for the SyncHdr; the Basic one
    // would give its password away.
    PLang_UString data = nullptr;
    if (type != PDS_AUTH_HMAC && ISession_createClientDigest(&s->auth, type, 1, &data) == PLANG_OK && hasText(data))
        PDS_ICred_setData(cred, data);
    else
        free(data);
    PDS_ICred_destroyCred(hdr->Cred);
    hdr->Cred = cred;
    PDS_IMeta *m = nullptr;
    if (PDS_ISyncMsg_createMeta(&m) != PLANG_OK)
        return PLANG_FAILURE;
    PDS_IMeta_setMaxMsgSize(m, asciiText("20000"));
    PDS_IMeta_setMaxObjSize(m, asciiText("40000"));
    PDS_IMeta_destroyMeta(hdr->Meta);
    hdr->Meta = m;
    return PLANG_OK;
}

DM_Status addStoredAlerts(PDS_ISession *s, PDS_ISyncBody *body)
{
    PDS_GenericAlertList list = {};
    if (PDS_GenericAlert_getAllGenericAlert(&list, s->profile.profileId) != PLANG_OK)
        return PLANG_OK; // none stored
    DM_Status st = PLANG_OK;
    for (uint32_t i = 0; i < list.count && st == PLANG_OK; ++i) {
        const PDS_GenericAlertInfo *g = list.alerts[i];
        PDS_ICommand *alert = nullptr;
        st = addAlert(body, "1226", &alert);
        if (st != PLANG_OK)
            break;
        if (hasText(g->pwcCorrelator))
            PDS_ICommand_setCorrelator(alert, copyText(g->pwcCorrelator));
        if (hasText(g->pwcData))
            st = ISession_addItem(alert, g->pwcFormat, g->pwcAlertType, g->pwcData, g->pwcSourceURI);
    }
    if (list.count > 0 && st == PLANG_OK)
        s->genericAlertsSent = 1;
    PDS_GenericAlert_freeAllGenericAlert(&list);
    return st;
}

// The Meta Type of the generic alert that opens a session of this type;
// null for the types that open without one.
const char *sessionTypeAlert(uint32_t index)
{
    static const char *const kFirmware = "org.openmobilealliance.dm.firmwareupdate.userrequest";
    static const char *const kTypes[] = {
        nullptr, nullptr, nullptr, kFirmware, "org.openmobilealliance.dm.prlupdate.userrequest", kFirmware,
        "org.openmobilealliance.dm.deviceconfiguration.hfa", nullptr, nullptr, nullptr};
    return index < sizeof kTypes / sizeof kTypes[0] ? kTypes[index] : nullptr;
}

// A notification's alert type, when it brought one, stands for the
// session type.
DM_Status ISession_createGeneticAlert(PDS_ISession *s, PDS_ISyncBody *body)
{
    uint32_t sessionType = 0, alertType = 0;
    if (PDS_ISessionMgr_getSessionType(s->sessionMgr, &sessionType, &alertType) != PLANG_OK)
        return PLANG_OK;
    const char *type = sessionTypeAlert(!s->clientInitiated && alertType != 0 ? alertType : sessionType);
    if (type == nullptr)
        return PLANG_OK;
    PDS_ICommand *alert = nullptr;
    DM_Status st = addAlert(body, "1226", &alert);
    if (st != PLANG_OK)
        return st;
    PLang_UString format = asciiText("int"), typeText = asciiText(type);
    st = format != nullptr && typeText != nullptr ? ISession_addItem(alert, format, typeText, nullptr, nullptr) : PLANG_FAILURE;
    free(format);
    free(typeText);
    return st;
}

DM_Status addDeviceDetails(PDS_ISyncBody *body, const PDS_IME_DeviceDetails &dd)
{
    PDS_ICommand *replace = nullptr;
    if (PDS_ISyncMsg_createCommand(PDS_CMD_REPLACE, &replace) != PLANG_OK)
        return PLANG_FAILURE;
    DM_Status st = PLANG_OK;
    for (const PDS_IME_DevDetailItem &item : dd.items)
        if (item.value != nullptr && st == PLANG_OK)
            st = ISession_addItem(replace, item.format, item.type, item.value, item.uri);
    if (st == PLANG_OK)
        st = PDS_ISyncBody_addCommand(body, replace);
    if (st != PLANG_OK)
        PDS_ICommand_destroyCommand(replace);
    return st;
}

} // namespace

extern "C" {

DM_Status ISession_createPackage1(PDS_ISession *s, PDS_ISyncMsg *msg)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    PDS_ISyncMsg *own = nullptr;
    if (msg == nullptr) {
        if (PDS_ISyncSession_createRequestMsg(syncSession(s), &own) != PLANG_OK || own == nullptr)
            return PLANG_FAILURE;
        msg = own;
    }
    uint32_t type = s->profile.authPref != 0 ? s->profile.authPref : s->profile.clientAuthType;
    if (s->auth.clientAuthType != 0)
        type = s->auth.clientAuthType;
    PDS_IME_DeviceDetails dd = {};
    DM_Status st = PDS_IME_getDeviceDetails(s->me, &dd);
    if (st == PLANG_OK)
        st = fillHeader(s, msg->SyncHdr, dd, type);
    if (st == PLANG_OK)
        st = addAlert(msg->SyncBody, s->clientInitiated ? "1201" : "1200", nullptr);
    if (st == PLANG_OK)
        st = ISession_createGeneticAlert(s, msg->SyncBody);
    if (st == PLANG_OK)
        st = addStoredAlerts(s, msg->SyncBody);
    if (st == PLANG_OK)
        st = addDeviceDetails(msg->SyncBody, dd);
    if (st == PLANG_OK)
        PDS_ISyncBody_setFinal(msg->SyncBody, 1);
    PDS_IME_freeDeviceDetails(&dd);
    if (own != nullptr) {
        if (st == PLANG_OK)
            st = PDS_ISyncSession_sendMessage(syncSession(s), own, 0);
        PDS_ISyncMsg_destroyMsg(own);
    }
    return st;
}


} // extern "C"

namespace {

void copyUnits(PLang_UChar *to, uint32_t room, const PLang_UChar *from)
{
    uint32_t i = 0;
    for (; from != nullptr && from[i] != 0 && i + 1 < room; ++i)
        to[i] = from[i];
    to[i] = 0;
}

void copyAscii(PLang_UChar *to, const char *from)
{
    for (; *from != 0; ++from, ++to)
        *to = static_cast<unsigned char>(*from);
    *to = 0;
}

void takeNonce(PLang_UString &to, const PLang_UChar *from)
{
    free(to);
    to = copyText(from);
}

DM_Status startSession(PDS_ISession *s, PDS_ISession_ConnectParams *c)
{
    DM_Status st = PDS_ME_createMEInstance(s->dmSvrSvc, c->serverId, &s->me);
    PDS_IRMAdapter *rma = nullptr;
    if (st == PLANG_OK)
        // The adapter numbers an oversize reply's parts through the sync
        // session's writer context, the one the sync session sends with.
        st = PDS_RMAdapter_createRMA(s, s->me, s->syncSession != nullptr ? &s->syncSession->context : nullptr, &rma);
    s->rma = rma;
    if (st != PLANG_OK)
        return st;
    copyUnits(s->serverId, PDS_SESSION_SERVERID_UNITS, c->serverId);
    takeNonce(s->auth.clientNonce, s->profile.pwcClientNonce);
    takeNonce(s->auth.serverNonce, s->profile.pwcServerNonce);
    s->auth.serverAuthType = s->profile.serverAuthType;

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
        st = PDS_ISyncSession_sendMessage(syncSession(s), request, 0);
        if (st == PLANG_OK)
            PDS_ISession_setSessionState(s, PDS_SM_SETUP_RESPONSE_WAIT_1, 0);
        else
            PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, st);
    }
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
        releaseEngine(s);
        s->state = PDS_SM_SESSION_CLOSED;
    }
    return st;
}

} // extern "C"
