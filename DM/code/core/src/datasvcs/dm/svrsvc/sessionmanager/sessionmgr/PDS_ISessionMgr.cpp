// The session manager: the one DM session that may run at a time, its
// number, the application's connect, close and notification answers, and
// the reports of every session's end.
#include "PDS_ISessionMgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSanSettings.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PDS_DMSvrSvc.h"
#include "PDS_DMUtil.h"
#include "PDS_ISession.h"
#include "PDS_ISyncSession.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// Turns service events into actions on the session and into answers. Each event enters through
// handleEvent, which makes sure the setting service exists, dispatches on the event id and
// destroys the event; replies to the service leave through send. A connect request and an accepted
// SAN both end in handleConnect, which loads the profile, builds the session and starts it on the
// sync stack. All of this works on one Manager record, whose state gates connect requests and
// whose session pointer feeds the reports. Reports read the session, so they have to be sent
// before it is destroyed.
const PLang_UChar kFolder[] = {'D', 'M', '/', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 'M', 'G', 'R', 0};
constexpr uint32_t kCounterKey = 1;
constexpr uint32_t kTypeText = 9;
constexpr uint32_t kCounterMax = 65535;
constexpr uint32_t kSanSessionType = 1;

// Callers hold this record as an untyped handle, so the cast in self is unchecked. It owns
// syncStk, settingSvc and session; service is borrowed from the creator and is not released here.
// calloc zeroes it, so each pointer starts null and each flag clear.
struct Manager {
    uint32_t state;
    PDS_ISyncStk *syncStk;
    void *service;
    PDS_DMSettingSvc *settingSvc;
    // Null when there is no session. It can outlive the session's run: a start that fails with
    // networkError set leaves it here while state is already idle, so a non-null pointer alone
    // does not prove that a session is running.
    PDS_ISession *session;
    uint32_t sessionType;
    uint32_t alertType;
    // Keeps the number of the latest session after that session is gone; handleSAN passes it on in
    // either case.
    uint32_t sessionIdNumber;
    uint16_t profileId;
    uint8_t clientInitiated;
    uint8_t sanPending;
    uint8_t execInd;
    uint8_t wait;
};

// Set once creation has succeeded and cleared by the destroy of that same manager. It serves
// callers that hold no handle, such as those of getCurrentSessionProfileId.
Manager *g_pSessionMgr = nullptr;

Manager *self(PDS_ISessionMgr *sm) { return static_cast<Manager *>(sm); }

// Event words carry times as 32-bit halves. Going through uint64_t keeps the bit pattern of a
// negative value, so -1 gives 0xFFFFFFFF.
uint32_t low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

uint32_t connectionTime(const Manager *m)
{
    return m->session != nullptr ? low32(m->session->profile.lastSessionStartTime) : 0;
}

// Creates the event, lets fill write its payload and hands it to the service. fill is a plain
// function pointer, so the lambdas passed in cannot capture; whatever they need comes through m or
// arg. fill runs before send returns, so arg may point at a caller's local. The caller's words
// count must cover the highest index that fill writes.
DM_Status send(Manager *m, uint16_t kind, uint32_t id, uint32_t sequence, uint32_t words,
               void (*fill)(Manager *, uintptr_t *, const void *), const void *arg)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kind, id, words);
    if (ev == nullptr)
        return PLANG_FAILURE;
    ev->sequence = sequence;
    if (fill != nullptr)
        fill(m, ev->payload, arg);
    return PDS_DMSvrSvc_sendSvcData(m->service, ev);
}

void sendError(Manager *m, DM_Status code)
{
    send(m, PDS_SESSIONMGR_KIND_ERROR, PDS_DMSVRSVC_ERR, 0, 1,
         [](Manager *, uintptr_t *w, const void *a) { w[0] = *static_cast<const DM_Status *>(a); }, &code);
}

// Ascii decimal; anything else reads as 0.
uint32_t parseDecimal(const uint8_t *text, uint32_t size)
{
    // The 64-bit accumulator is checked after every digit, so it cannot wrap. "42x" gives 42, no
    // digits give 0, and 4294967296 is held at 0xFFFFFFFF, which nextSessionNumber then sees as
    // above its limit.
    uint64_t v = 0;
    for (uint32_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

uint32_t parseDecimal(const PLang_UChar *text)
{
    uint32_t v = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text)
        v = v * 10 + (*text - '0');
    return v;
}

// The next session number, stored back before it is used.
DM_Status nextSessionNumber(uint32_t *out)
{
    dmsettings::Folder base, folder;
    DM_Status st = dmsettings::openModuleBase(&base.f);
    if (st != PLANG_OK)
        return st;
    // Used when the folder or the value does not exist yet. A stored 41 gives 42, and a stored
    // number above 65535 starts again at 1.
    uint32_t next = 1;
    if (PPMS_IRegFolder_getFolderByPath(base.f, kFolder, &folder.f) == PLANG_OK) {
        uint8_t *value = nullptr;
        uint32_t size = 0, type = 0;
        if (PPMS_IRegFolder_getValue(folder.f, kCounterKey, &value, &size, &type) == PLANG_OK) {
            uint32_t stored = parseDecimal(value, size);
            next = stored > kCounterMax ? 1 : stored + 1;
        }
        // Runs whether or not the read succeeded, because free accepts null.
        free(value);
    } else {
        st = PPMS_IRegFolder_createFolderByPath(base.f, kFolder, &folder.f);
        if (st != PLANG_OK)
            return st;
    }
    char text[12];
    int n = snprintf(text, sizeof text, "%u", static_cast<unsigned>(next));
    // n leaves out the terminator, so 42 is stored as two bytes. That is why the read above passes
    // the size along instead of looking for a closing zero.
    st = PPMS_IRegFolder_setValue(folder.f, kCounterKey, kTypeText, text, static_cast<uint32_t>(n));
    // The number is handed out only once it is stored. If the write fails, the connect fails too,
    // rather than using a number that a later connect could draw again.
    if (st == PLANG_OK)
        *out = next;
    return st;
}

// Cuts text that is too long and always terminates it: with a capacity of 4, "abcdef" becomes
// "abc" and a zero. A null source gives an empty text. The capacity counts units, not bytes, and
// must be at least 1.
void copyText(PLang_UChar *to, uint32_t capacity, const PLang_UChar *from)
{
    uint32_t i = 0;
    for (; from != nullptr && from[i] != 0 && i + 1 < capacity; ++i)
        to[i] = from[i];
    to[i] = 0;
}

// Copies everything by value, so the parameters do not depend on the lifetime of the profile or
// the event. A non-null passwordOverride, even an empty one, replaces the client password of the
// profile for this session only.
void fillConnectParams(const PDS_DMProfile &p, const PLang_UChar *passwordOverride, PDS_ISession_ConnectParams &c)
{
    memset(&c, 0, sizeof c);
    copyText(c.serverId, PDS_SESSION_TEXT_UNITS, p.pwcServerID);
    copyText(c.serverPassword, PDS_SESSION_TEXT_UNITS, p.pwcServerAuthSecret);
    copyText(c.clientUserName, PDS_SESSION_TEXT_UNITS, p.pwcClientAuthName);
    copyText(c.clientPassword, PDS_SESSION_TEXT_UNITS,
             passwordOverride != nullptr ? passwordOverride : p.pwcClientAuthSecret);
    copyText(c.serverAuthName, PDS_SESSION_TEXT_UNITS, p.pwcServerAuthName);
    copyText(c.sync.serverURI, sizeof c.sync.serverURI / sizeof c.sync.serverURI[0], p.pwcServerAddress);
    c.sync.serverPort = static_cast<uint16_t>(parseDecimal(p.pwcServerPort));
    c.sync.proxyRef = p.proxyId;
    c.sync.networkRef = p.napId;
}

// Callers also come here with no session, for instance on the first connect. Clearing the pointer
// keeps later answers from reading a freed session.
void destroySession(Manager *m)
{
    PDS_ISession_destroySession(m->session);
    m->session = nullptr;
}

// The setting service is created on first need, not with the manager. handleEvent and
// handleConnect both ask for it, since handleConnect can also be called directly; the second call
// then finds it already there.
DM_Status ensureSettingSvc(Manager *m)
{
    return m->settingSvc != nullptr ? PLANG_OK : PDS_DMSettingSvc_createIns(&m->settingSvc);
}

// Must run before destroySession and before profileId is reset, since it reads both. Without a
// session it still answers, with the session's flags clear and the no-management bit set.
void sendSummary(Manager *m, uint32_t sequence)
{
    send(m, PPMS_EVT_ANSWER, PDS_DMSVRSVC_CLOSEDMSESSION_ACK, sequence, 3,
         [](Manager *m, uintptr_t *w, const void *) {
             const PDS_ISession *s = m->session;
             w[0] = m->sessionType;
             uint32_t flags = m->execInd << 16;
             uint32_t noMgmt = 1;
             if (s != nullptr) {
                 // Each flag has its own byte: networkError lowest, genericAlertsSent next, reboot
                 // at the top. A networkError of 1 and a reboot of 1, with the rest clear, give
                 // 0x01000001.
                 flags |= s->networkError | (s->genericAlertsSent << 8) | (static_cast<uint32_t>(s->reboot) << 24);
                 noMgmt = s->mgmtCmdRecd ? 0 : 1;
             }
             w[1] = flags;
             // The low half says that no management command was received, the high half is the
             // profile. Profile 3 without a command gives 0x00030001.
             w[2] = noMgmt | (static_cast<uint32_t>(m->profileId) << 16);
         },
         nullptr);
}

// The first payload word tells two closes apart. Zero with a session present asks for the session
// to be ended and returns early; a nonzero word, or no session at all, is the final close that
// reports and frees.
void handleClose(Manager *m, PPMS_SvrSvcEvent *ev)
{
    m->sanPending = 0;
    if (ev->payload[0] == 0 && m->session != nullptr) {
        if (PDS_ISession_getCurSessionStatus(m->session) == 7 || m->state != PDS_SESSIONMGR_CONNECTED) {
            // Nothing is aborted here. The session is marked with detail 5 and the request is
            // answered under its own sequence, but the session stays until a final close, the next
            // connect or the manager's destroy.
            m->session->profile.lastSessionResultDetail = 5;
            send(m, PPMS_EVT_ANSWER, PDS_DMSVRSVC_CLOSEDMSESSION, ev->sequence, 1, nullptr, nullptr);
        } else {
            PDS_ISession_handleABORT(m->session, PDS_SESSION_ABORT_USER);
            // The pointer is read again after the abort, rather than relying on the session still
            // being there.
            if (m->session != nullptr)
                m->session->closeRequested = 1;
        }
        return;
    }
    m->state = PDS_SESSIONMGR_IDLE;
    // The order matters: the summary takes its flags from the session and its profile number from
    // profileId, and the next two lines wipe both.
    sendSummary(m, ev->sequence);
    destroySession(m);
    m->profileId = 0;
}

// Forwards a status change of the session to the service as an indication, with the session's
// start time and profile beside it. Without a session the time is 0.
void handleSessionStatus(Manager *m, uint32_t status)
{
    struct Arg {
        uint32_t status;
    } arg{status};
    send(m, PPMS_EVT_INDICATION, PDS_DMSVRSVC_SESSIONSTATUS, 0, 7,
         [](Manager *m, uintptr_t *w, const void *a) {
             uint32_t st = static_cast<const Arg *>(a)->status;
             w[1] = st;
             w[3] = connectionTime(m);
             uint32_t closing = st == 7 && m->execInd ? 1u : 0u;
             w[6] = m->profileId | (closing << 16) | (static_cast<uint32_t>(m->execInd) << 24);
         },
         &arg);
    if (status == 6 && m->execInd) {
        m->execInd = 0;
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, PDS_FOTASVRSVC_CHECKACTIVESESSIONRES, 7);
        if (ev != nullptr) {
            uint32_t result = m->session != nullptr ? m->session->profile.lastSessionResultDetail : 0;
            ev->payload[5] = (result == 4 ? 1u : 0u) << 16;
            ev->payload[6] = (result == 2 ? 1u : 0u) << 8;
            PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, ev);
        }
        sendError(m, 1);
    }
}

void answerActiveSession(Manager *m, uint32_t sequence)
{
    send(m, PPMS_EVT_ANSWER, PDS_DMSVRSVC_GETACTIVESESSION, sequence, 4,
         [](Manager *m, uintptr_t *w, const void *) {
             w[1] = m->session != nullptr ? m->profileId : 0;
             w[2] = connectionTime(m);
             w[3] = m->sessionType;
         },
         nullptr);
}

void answerRegister(Manager *m, uint32_t sequence)
{
    // With no session only word 3 is written, as status 8. Otherwise word 3 holds the current
    // status, and word 0 repeats it only when it is above 8: status 10 gives 10 in both, status 4
    // gives 0 and 4.
    send(m, PPMS_EVT_ANSWER, PDS_DMSVRSVC_REGTOACTSESSION, sequence, 4,
         [](Manager *m, uintptr_t *w, const void *) {
             if (m->session == nullptr) {
                 w[3] = 8;
                 return;
             }
             uint32_t cur = PDS_ISession_getCurSessionStatus(m->session);
             w[0] = cur > 8 ? cur : 0;
             w[1] = reinterpret_cast<uintptr_t>(dmsettings::copyOf(m->session->serverId));
             w[2] = connectionTime(m);
             w[3] = cur;
         },
         nullptr);
}

// Refuses with result 1 unless the manager is idle. The connect's outcome travels in word 1 of the
// answer, while the return value is only that of sending it, so a failed connect does not also
// make handleEvent send an error event.
DM_Status handleConnectRequest(Manager *m, PPMS_SvrSvcEvent *ev)
{
    DM_Status result = 1;
    if (m->state == PDS_SESSIONMGR_IDLE) {
        m->sessionType = static_cast<uint32_t>(ev->payload[3]);
        result = PDS_SessionMgr_handleConnect(m, ev, nullptr);
    }
    // Word 2 points to the password override that handleConnect reads, so it can be freed only
    // after that call. It is freed on refusal as well, and zeroed so that the event no longer
    // carries the pointer when handleEvent destroys it.
    free(reinterpret_cast<void *>(ev->payload[2]));
    ev->payload[2] = 0;
    struct Arg {
        DM_Status result;
    } arg{result};
    return send(m, PPMS_EVT_ANSWER, PDS_DMSVRSVC_SESSIONCONNECT, ev->sequence, 5,
                [](Manager *m, uintptr_t *w, const void *a) {
                    w[1] = static_cast<const Arg *>(a)->result;
                    w[4] = m->sessionType;
                },
                &arg);
}

DM_Status handleSanResponse(Manager *m, PPMS_SvrSvcEvent *ev)
{
    // Any response ends the alerting state, including values other than 1 and 2, which do nothing
    // more.
    m->state = PDS_SESSIONMGR_IDLE;
    uintptr_t response = ev->payload[5];
    if (response == 1) {
        m->sessionType = kSanSessionType;
        m->alertType = static_cast<uint32_t>(ev->payload[6]);
        PDS_DMSanInfo san;
        memset(&san, 0, sizeof san);
        // The session id is in the low half and the profile in the high half: 0x00020011 means
        // session 17 of profile 2. sendSANAlert packs its word 4 the other way round.
        san.sessionId = static_cast<uint16_t>(ev->payload[7] & 0xFFFF);
        san.profileId = static_cast<uint16_t>((ev->payload[7] >> 16) & 0xFFFF);
        return PDS_SessionMgr_handleConnect(m, nullptr, &san);
    }
    if (response == 2) {
        // After response 2 the next stored SAN, if there is one, is alerted at once, which puts
        // the manager back into the alerting state.
        m->sanPending = 0;
        PDS_DMSanInfo next;
        if (PDS_DMSanSettings_isNextSanExists() && PDS_DMSanSettings_getFirstSanInfo(&next) == PLANG_OK)
            return PDS_SessionMgr_sendSANAlert(m, &next);
    }
    return PLANG_OK;
}

DM_Status dispatch(Manager *m, PPMS_SvrSvcEvent *ev)
{
    switch (ev->eventId) {
    case PDS_DMSVRSVC_CLOSEDMSESSION:
        handleClose(m, ev);
        return PLANG_OK;
    case PDS_DMSVRSVC_SESSIONCONNECT:
        return handleConnectRequest(m, ev);
    case PDS_DMSVRSVC_SANRESPONSE:
        return handleSanResponse(m, ev);
    case PDS_DMSVRSVC_GETACTIVESESSION:
        answerActiveSession(m, ev->sequence);
        return PLANG_OK;
    case PDS_DMSVRSVC_REGTOACTSESSION:
        answerRegister(m, ev->sequence);
        return PLANG_OK;
    case PDS_DMSVRSVC_CLOSESESSION_INT:
        handleSessionStatus(m, static_cast<uint32_t>(ev->payload[0]));
        return PLANG_OK;
    case PDS_DMSVRSVC_START_FIRST_SAN_EVT: {
        PDS_DMSanInfo first;
        DM_Status st = PDS_DMSanSettings_getFirstSanInfo(&first);
        return st == PLANG_OK ? PDS_SessionMgr_sendSANAlert(m, &first) : st;
    }
    // Unknown events count as handled, so they cause no error event.
    default:
        return PLANG_OK;
    }
}

} // namespace

extern "C" {

DM_Status PDS_SessionMgr_createSessionMgr(void *service, PDS_ISessionMgr **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = nullptr;
    auto *m = static_cast<Manager *>(calloc(1, sizeof(Manager)));
    if (m == nullptr)
        return PLANG_FAILURE;
    m->service = service;
    // The stack receives the manager's pointer while the record is still being set up. The global
    // and the caller's pointer are set only after this succeeds, so a failure leaves neither
    // pointing at freed memory.
    DM_Status st = PDS_SyncStk_createSyncStk(m, &m->syncStk);
    if (st != PLANG_OK) {
        free(m);
        return st;
    }
    m->state = PDS_SESSIONMGR_IDLE;
    g_pSessionMgr = m;
    *out = m;
    return PLANG_OK;
}

DM_Status PDS_ISessionMgr_destroySessionMgr(PDS_ISessionMgr *sm)
{
    Manager *m = self(sm);
    if (m == nullptr)
        return PLANG_OK;
    // The session goes before the stack, because its sync session was created on that stack.
    destroySession(m);
    PDS_ISyncStk_destroySyncStack(m->syncStk);
    if (m->settingSvc != nullptr)
        PDS_DMSettingSvc_destroy(m->settingSvc);
    if (g_pSessionMgr == m)
        g_pSessionMgr = nullptr;
    free(m);
    return PLANG_OK;
}

// Takes ownership of the event and destroys it on every path, so the caller must not touch it
// afterwards. A failure from the setting service or a handler is both returned and sent to the
// service as an error event.
DM_Status PDS_ISessionMgr_handleEvent(PDS_ISessionMgr *sm, PPMS_SvrSvcEvent *event)
{
    Manager *m = self(sm);
    if (m == nullptr || event == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PLANG_E_NULL;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_ISessionMgr_handleEvent: event %u in state %u",
           static_cast<unsigned>(event->eventId), static_cast<unsigned>(m->state));
    DM_Status st = ensureSettingSvc(m);
    if (st == PLANG_OK)
        st = dispatch(m, event);
    if (st != PLANG_OK)
        sendError(m, st);
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *sm, const PDS_ISyncSAN *san)
{
    Manager *m = self(sm);
    if (m == nullptr || san == nullptr)
        return PLANG_E_NULL;
    // InsertSan gets a snapshot of the session rather than the manager itself. startedFromSan
    // needs a session as well as a clear clientInitiated, since that flag is also clear before the
    // first connect.
    PDS_DMSanSessionState state;
    memset(&state, 0, sizeof state);
    state.sessionRunning = m->session != nullptr;
    state.startedFromSan = m->session != nullptr && !m->clientInitiated;
    state.profileSessionId = m->sessionIdNumber;
    state.svc = m->service;
    return PDS_DMSanSettings_InsertSan(&state, san);
}

void PDS_ISessionMgr_setState(PDS_ISessionMgr *sm, uint32_t state)
{
    if (sm != nullptr)
        self(sm)->state = state;
}

DM_Status PDS_ISessionMgr_getSessionType(PDS_ISessionMgr *sm, uint32_t *sessionType, uint32_t *alertType)
{
    if (sm == nullptr)
        return PLANG_E_NULL;
    if (sessionType != nullptr)
        *sessionType = self(sm)->sessionType;
    if (alertType != nullptr)
        *alertType = self(sm)->alertType;
    return PLANG_OK;
}

uint8_t PDS_ISessionMgr_isWait(PDS_ISessionMgr *sm) { return sm != nullptr ? self(sm)->wait : 0; }

DM_Status PDS_ISessionMgr_resetExecInd(PDS_ISessionMgr *sm)
{
    Manager *m = self(sm);
    if (m == nullptr)
        return PLANG_E_NULL;
    m->state = PDS_SESSIONMGR_IDLE;
    m->execInd = 0;
    m->wait = 0;
    return PLANG_OK;
}

DM_Status PDS_ISessionMgr_getSyncStk(PDS_ISessionMgr *sm, PDS_ISyncStk **out)
{
    if (sm == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = self(sm)->syncStk;
    return PLANG_OK;
}

DM_Status PDS_ISessionMgr_getRMAdapter(PDS_ISessionMgr *sm, void **out)
{
    if (sm == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = self(sm)->session != nullptr ? self(sm)->session->rma : nullptr;
    return PLANG_OK;
}

DM_Status PDS_ISessionMgr_getMEReference(PDS_ISessionMgr *sm, PDS_IME **out)
{
    if (sm == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = self(sm)->session != nullptr ? self(sm)->session->me : nullptr;
    return PLANG_OK;
}

uint32_t PDS_SessionMgr_getCurrentSessionProfileId(void)
{
    return g_pSessionMgr != nullptr && g_pSessionMgr->session != nullptr ? g_pSessionMgr->profileId : 0;
}

// Exactly one source is used: with connect set, san is ignored. The caller sets sessionType
// beforehand. On success the state is not touched again after the start, so it is STARTING or
// whatever setState was given meanwhile.
DM_Status PDS_SessionMgr_handleConnect(PDS_ISessionMgr *sm, PPMS_SvrSvcEvent *connect, const PDS_DMSanInfo *san)
{
    Manager *m = self(sm);
    if (m == nullptr || (connect == nullptr && san == nullptr))
        return PLANG_E_NULL;
    DM_Status st = ensureSettingSvc(m);
    if (st != PLANG_OK)
        return st;
    uint32_t profileId = connect != nullptr ? static_cast<uint32_t>(connect->payload[0]) : san->profileId;
    PDS_DMProfile *profile = nullptr;
    st = PDS_DMSettingSvc_getProfilebyID(m->settingSvc, profileId, &profile);
    if (st != PLANG_OK)
        return st;
    if (profile == nullptr)
        return PDS_DMPROFILE_E_NOT_FOUND;
    uint32_t number = 0;
    // A SAN brings the session number chosen by the server; a connect request draws the next one
    // from the stored counter.
    if (connect == nullptr) {
        m->clientInitiated = 0;
        m->sanPending = 1;
        number = san->sessionId;
    } else {
        m->clientInitiated = 1;
        st = nextSessionNumber(&number);
    }
    PLang_UChar *sessionId = nullptr;
    if (st == PLANG_OK)
        st = PDS_DMUtil_decimalToHexaStr(number, &sessionId);
    // Up to this point the old session is untouched, so a failed number, text or allocation costs
    // nothing but the two local blocks freed below.
    auto *s = st == PLANG_OK ? static_cast<PDS_ISession *>(calloc(1, sizeof(PDS_ISession))) : nullptr;
    if (s == nullptr) {
        free(sessionId);
        PDS_DMProfile_destroy(profile);
        return st != PLANG_OK ? st : PLANG_FAILURE;
    }
    // A session kept after a network failure has had its summary chance.
    destroySession(m);
    m->sessionIdNumber = number;
    m->profileId = profile->profileId;
    m->state = PDS_SESSIONMGR_STARTING;
    s->sessionMgr = m;
    s->dmSvrSvc = m->service;
    s->sessionId = sessionId;
    s->settingSvc = m->settingSvc;
    // The structure copy moves the profile's text pointers into the session. Only the outer block
    // is freed next; PDS_DMProfile_destroy here would free texts the session now owns.
    s->profile = *profile;
    free(profile);
    s->profile.sessionId = number;
    s->auth.clientAuthType = s->profile.authPref;
    s->clientInitiated = m->clientInitiated;
    // Stored before the sync session is created and started, so that anything reached from those
    // calls finds it, and so that the failure branch can clean up through the manager.
    m->session = s;
    st = PDS_ISyncStk_createSyncSession(m->syncStk, s, &s->syncSession);
    if (st == PLANG_OK) {
        PDS_ISession_ConnectParams params;
        fillConnectParams(s->profile,
                          connect != nullptr ? reinterpret_cast<const PLang_UChar *>(connect->payload[2]) : nullptr,
                          params);
        st = PDS_ISession_startSession(s, &params);
        memset(&params, 0, sizeof params);
    }
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_SessionMgr_handleConnect: start failed %d", static_cast<int>(st));
        // The session is looked up again because the start may already have removed it. One with
        // networkError set is kept, so that a later final close can still report the failure.
        if (m->session != nullptr && !m->session->networkError)
            destroySession(m);
        m->state = PDS_SESSIONMGR_IDLE;
        m->profileId = 0;
    }
    return st;
}

// Sends the alert and waits for the answer in the alerting state. That state also makes
// handleConnectRequest refuse connects until a SAN response sets the manager idle.
DM_Status PDS_SessionMgr_sendSANAlert(PDS_ISessionMgr *sm, const PDS_DMSanInfo *san)
{
    Manager *m = self(sm);
    if (m == nullptr || san == nullptr)
        return PLANG_E_NULL;
    DM_Status st = send(m, PPMS_EVT_REQUEST, PDS_DMSVRSVC_SANALERT, 0, 6,
                        [](Manager *, uintptr_t *w, const void *a) {
                            auto *e = static_cast<const PDS_DMSanInfo *>(a);
                            auto t = static_cast<uint64_t>(e->time);
                            // The 64-bit time takes two words, low half first, because a payload
                            // word may be only 32 bits wide.
                            w[0] = static_cast<uint32_t>(t);
                            w[1] = static_cast<uint32_t>(t >> 32);
                            w[2] = e->uiMode;
                            w[3] = reinterpret_cast<uintptr_t>(dmsettings::copyOf(e->serverId));
                            // Profile 2 with session 17 gives 0x00110002.
                            w[4] = e->profileId | (static_cast<uint32_t>(e->sessionId) << 16);
                            w[5] = e->retryCount;
                        },
                        san);
    m->state = PDS_SESSIONMGR_ALERTING;
    m->sanPending = 1;
    return st;
}

} // extern "C"
