// The session manager behind the real DM server service on a real
// registry: session numbers and their wrap read back with sqlite3, connect
// answers, notification sessions, accept and reject, close while running
// and after the end, status indications and the firmware service's report.
// The DM session and the sync stack are recording stand-ins here.
#include <cstring>
#include <functional>
#include <vector>

#include "PDS_DMSanSettings.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_ISession.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"
#include "dmsvrsvc_doubles.hpp"

using dmset::narrow;

namespace {

// Sends requests to the service through an application session and checks the replies, the
// registry counter and the calls that reach the session layer. The C functions below copy what the
// manager hands them into g_session, so tests can still read it after the session is freed. SetUp
// starts the service, routes requests to it and only then opens the application session; TearDown
// closes that session first. Replies come back from send, while other events gather in g_seen
// through collect. Calls made straight on the manager go through within, which runs them inside
// the request handler.
struct SessionRec {
    std::vector<std::string> calls; // "start", "abort 0", "destroy"
    // A plain struct copy: strings it points to are not duplicated and can be read only while
    // their owner keeps them.
    PDS_ISession_ConnectParams params{};
    std::string sessionId;
    uint32_t profileSessionId = 0;
    uint32_t clientAuthType = 0;
    uint8_t clientInitiated = 0;
    uint32_t sessionType = 0, alertType = 0; // as the session reads them at start
    // Set by a test before connecting, not recorded: what the next start returns.
    DM_Status startStatus = 0;
    // Also an input; start copies it into the session's networkError.
    uint8_t networkErrorOnStart = 0;
    // Borrowed from the manager and set back to null on destroy, so that no test reads a freed
    // session through it.
    PDS_ISession *live = nullptr;
    PDS_ISyncSession syncSession{};
};
SessionRec g_session;
std::vector<PPMS_SvrSvcEvent *> g_seen;
std::vector<uintptr_t> g_fota; // payload words 5 and 6 of 3007

// Takes over the event, which stays in g_seen until clearSeen destroys it.
DM_Status collect(void *, PPMS_SvrSvcEvent *ev)
{
    g_seen.push_back(ev);
    return 0;
}

} // namespace

extern "C" {
DM_Status PDS_SyncStk_createSyncStk(PDS_ISessionMgr *, PDS_ISyncStk **out)
{
    *out = svrdbl::syncStackHandle();
    return 0;
}
void PDS_ISyncStk_destroySyncStack(PDS_ISyncStk *) {}
DM_Status PDS_ISyncStk_createSyncSession(PDS_ISyncStk *, PDS_ISession *, PDS_ISyncSession **out)
{
    *out = &g_session.syncSession;
    return 0;
}
DM_Status PDS_ISession_startSession(PDS_ISession *s, PDS_ISession_ConnectParams *params)
{
    g_session.calls.push_back("start");
    g_session.params = *params;
    g_session.sessionId = narrow(s->sessionId);
    g_session.profileSessionId = s->profile.sessionId;
    g_session.clientAuthType = s->auth.clientAuthType;
    g_session.clientInitiated = s->clientInitiated;
    // The manager must already know its session and alert type when it calls start, since they are
    // asked for from inside that call.
    EXPECT_EQ(PDS_ISessionMgr_getSessionType(s->sessionMgr, &g_session.sessionType, &g_session.alertType), 0u);
    g_session.live = s;
    // Copies exactly 16 units and adds no terminator, which is why a longer id is seen shortened
    // to 16 characters in the registration answer.
    memcpy(s->serverId, params->serverId, 16 * sizeof(PLang_UChar));
    // Written whatever startStatus says, so a failing start can show the manager either a network
    // failure or another one.
    s->networkError = g_session.networkErrorOnStart;
    return g_session.startStatus;
}
DM_Status PDS_ISession_handleABORT(PDS_ISession *, uint32_t who)
{
    // Only records the call. The session stays live and no answer follows, so a test has to play
    // the end of the session itself.
    g_session.calls.push_back("abort " + std::to_string(who));
    return 0;
}
void PDS_ISession_destroySession(PDS_ISession *s)
{
    if (s == nullptr)
        return;
    g_session.calls.push_back("destroy");
    g_session.live = nullptr;
    // The profile's contents and the session id are released before the session record that holds
    // their pointers.
    PDS_DMProfile_clear(&s->profile);
    free(s->sessionId);
    free(s);
}
uint32_t PDS_ISession_getCurSessionStatus(PDS_ISession *s) { return s->curStatus; }
}

namespace {

class SessionMgr : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_seen.clear();
        g_fota.clear();
        g_session = SessionRec();
        ASSERT_EQ(DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, &svc_), 0u);
        ASSERT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(svc_), 0u);
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
            // The test's own request id never reaches the service: the stored function runs here
            // instead and no reply is made.
            if (req->eventId == kWithin) {
                PPMS_SvrSvcEvent_destroy(req);
                within_();
                return DM_Status(0);
            }
            return DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(svc_, req);
        });
        dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, [](PPMS_IPlugin *, PPMS_SvrSvcEvent *ev) {
            // Each event adds three entries: its id, then words 5 and 6.
            g_fota.push_back(ev->eventId);
            g_fota.push_back(ev->payload[5]);
            g_fota.push_back(ev->payload[6]);
            PPMS_SvrSvcEvent_destroy(ev);
            return DM_Status(0);
        });
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server_->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_DMSVRSVC, collect, nullptr, &app_),
                  0u);
        // Borrowed from the service, so mgr_ is valid only until TearDown destroys it.
        mgr_ = static_cast<PDS_DMSvrSvc *>(svc_)->sessionMgr;
        ASSERT_NE(mgr_, nullptr);
    }
    void TearDown() override
    {
        PPMS_IAppSession_close(app_);
        // The manager's setting service is a session on the running server.
        DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(svc_);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, svc_);
        dmset::Store::TearDown();
        // Comes last so that events collected during the shutdown are freed as well.
        clearSeen();
    }
    // Destroys the events only. A string held in a payload word is freed apart and beforehand, as
    // the alert test does with word 3.
    static void clearSeen()
    {
        for (auto *ev : g_seen)
            PPMS_SvrSvcEvent_destroy(ev);
        g_seen.clear();
    }
    // Sends a request (payload words from 0); the reply, or null, is the caller's.
    PPMS_SvrSvcEvent *send(uint32_t id, std::vector<uintptr_t> words)
    {
        // The payload has just as many words as the caller lists, so a request must name every
        // word up to the last one its handler reads.
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, static_cast<uint32_t>(words.size()));
        req->sequence = 41;
        for (size_t i = 0; i < words.size(); ++i)
            req->payload[i] = words[i];
        PPMS_SvrSvcEvent *reply = nullptr;
        PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply);
        return reply;
    }
    // The connect answer's result word; the answer is freed.
    uintptr_t connect(uint16_t profile, uint32_t type = 0, PLang_UChar *password = nullptr)
    {
        // Word 0 is the profile, word 2 the password override and word 3 the type, which the
        // answer repeats in word 4.
        PPMS_SvrSvcEvent *reply = send(PDS_DMSVRSVC_SESSIONCONNECT, {profile, 0, reinterpret_cast<uintptr_t>(password), type});
        EXPECT_NE(reply, nullptr);
        // EXPECT_NE does not stop the test, so this avoids reading a null reply; the odd value
        // then fails the caller's comparison.
        if (reply == nullptr)
            return 0xDEAD;
        EXPECT_EQ(reply->eventId, PDS_DMSVRSVC_SESSIONCONNECT);
        EXPECT_EQ(reply->type, PPMS_EVT_ANSWER);
        EXPECT_EQ(reply->payload[4], type);
        uintptr_t result = reply->payload[1];
        PPMS_SvrSvcEvent_destroy(reply);
        return result;
    }
    // A 1 in word 0 asks for the final close, which is answered with the summary and destroys the
    // session; 0 asks a running session to stop. The caller frees the reply.
    PPMS_SvrSvcEvent *finalClose() { return send(PDS_DMSVRSVC_CLOSEDMSESSION, {1}); }
    // A failed ASSERT here leaves only this helper, and the calling test runs on.
    void endSession()
    {
        PPMS_SvrSvcEvent *ack = finalClose();
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->eventId, PDS_DMSVRSVC_CLOSEDMSESSION_ACK);
        PPMS_SvrSvcEvent_destroy(ack);
    }
    std::string counter()
    {
        // The database keeps text as UTF-16, so the ASCII bytes come as hex.
        std::string hex = sql("select hex(value) from registry_table where "
                              "path='./16777216/16908288/DM/SESSIONMGR' and keyId=1 and keyType=9;");
        std::string out;
        // Takes two hex digits for each character, so "3635" gives "65", and stops at the end of
        // the first line. Without a row the result is empty.
        for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    // Changes an existing row only, so a session must have written the counter before. "65" is
    // stored as the bytes 36 35.
    void setCounter(const std::string &text)
    {
        std::string hex;
        for (char c : text) {
            // Room for two hex digits and the terminator.
            char b[3];
            snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(c));
            hex += b;
        }
        sql("update registry_table set value=X'" + hex +
            "' where path='./16777216/16908288/DM/SESSIONMGR' and keyId=1;");
    }
    // Queues a notification of the profile's server.
    void queueSan(const char *serverId, uint16_t sessionId)
    {
        PDS_ISyncSAN san;
        memset(&san, 0, sizeof san);
        san.serverId = const_cast<PLang_Char *>(reinterpret_cast<const PLang_Char *>(serverId));
        san.sessionId = sessionId;
        san.uiMode = PDS_SAN_UI_BACKGROUND;
        // The notification is a local record with a borrowed server id, so the call has to finish
        // before queueSan returns.
        within([&] { EXPECT_EQ(PDS_ISessionMgr_handleSAN(mgr_, &san), 0u); });
    }
    // The pointers still belong to g_seen and dangle after clearSeen.
    std::vector<PPMS_SvrSvcEvent *> seen(uint32_t id)
    {
        std::vector<PPMS_SvrSvcEvent *> out;
        for (auto *ev : g_seen)
            if (ev->eventId == id)
                out.push_back(ev);
        return out;
    }
    // Runs `f` as the service's handler would, with the application's
    // session current, as the DM session's own calls run.
    void within(std::function<void()> f)
    {
        // Kept in a member because the handler finds it there. A nested call would replace the
        // function while it is running.
        within_ = std::move(f);
        PPMS_SvrSvcEvent_destroy(send(kWithin, {0}));
    }
    // Must differ from every id a test means for the service, since the handler catches it first.
    static constexpr uint32_t kWithin = 9999;
    std::function<void()> within_;
    void *svc_ = nullptr;
    PPMS_ISvrContext *server_ = nullptr;
    PPMS_IAppSession *app_ = nullptr;
    PDS_ISessionMgr *mgr_ = nullptr;
};

TEST_F(SessionMgr, SessionNumbersCountInTheRegistryAndWrapAfter65536)
{
    uint16_t id = add("srv.one", "One");
    ASSERT_NE(id, 0);
    struct Step {
        const char *stored; // null: as the last session left it
        // The number in upper-case hex: 13 is "D" and 65536 is "10000".
        const char *sessionId;
        // The counter in decimal. From a stored 65535 the session gets 65536, which is stored as
        // it is, and the next connect starts again at 1. From "12abc" the leading 12 counts,
        // giving 13.
        const char *after;
    } steps[] = {{nullptr, "1", "1"}, {nullptr, "2", "2"}, {"65535", "10000", "65536"}, {nullptr, "1", "1"},
                 {"12abc", "D", "13"}};
    for (const Step &s : steps) {
        // The steps depend on their order: a null carries on from the counter the step before
        // left.
        if (s.stored != nullptr)
            setCounter(s.stored);
        ASSERT_EQ(connect(id), 0u) << s.sessionId;
        EXPECT_EQ(g_session.sessionId, s.sessionId);
        EXPECT_EQ(counter(), s.after);
        EXPECT_EQ(g_session.clientInitiated, 1);
        EXPECT_EQ(PDS_SessionMgr_getCurrentSessionProfileId(), id);
        endSession();
        EXPECT_EQ(PDS_SessionMgr_getCurrentSessionProfileId(), 0u);
    }
}

TEST_F(SessionMgr, ConnectFillsTheParametersFromTheProfileAndThePasswordOverride)
{
    PDS_DMProfile p;
    dmset::fill(p, "srv.params.with.a.long.server.identifier", "Params");
    // The port that fill put there is freed before its replacement, as the profile owns its
    // strings.
    free(p.pwcServerPort);
    p.pwcServerPort = dmset::ustr("8443");
    p.proxyId = 3;
    p.napId = 2;
    p.authPref = 3;
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    // Read after the profile is stored and before the clear below wipes the record.
    uint16_t id = p.profileId, proxy = p.proxyId;
    PDS_DMProfile_clear(&p);

    ASSERT_EQ(connect(id, 4, dmset::ustr("override")), 0u);
    const PDS_ISession_ConnectParams &c = g_session.params;
    // The 40-character id is cut to 31, ending in "server.i".
    EXPECT_EQ(narrow(c.serverId), std::string("srv.params.with.a.long.server.identifier").substr(0, 31));
    // The password sent with the connect request wins over the profile's, while the user name
    // still comes from the profile.
    EXPECT_EQ(narrow(c.clientPassword), "override");
    EXPECT_EQ(narrow(c.clientUserName), "user");
    EXPECT_EQ(narrow(c.serverPassword), "srvpass");
    EXPECT_EQ(narrow(c.sync.serverURI), "http://127.0.0.1/dm");
    // The profile holds the port as text, and the parameters carry it as a number.
    EXPECT_EQ(c.sync.serverPort, 8443);
    EXPECT_EQ(c.sync.proxyRef, proxy);
    EXPECT_EQ(c.sync.networkRef, 2);
    EXPECT_EQ(g_session.clientAuthType, 3u);
    EXPECT_EQ(g_session.profileSessionId, 1u);
    EXPECT_EQ(g_session.sessionType, 4u);
    EXPECT_EQ(g_session.alertType, 0u);

    PPMS_SvrSvcEvent *active = send(PDS_DMSVRSVC_GETACTIVESESSION, {0});
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->payload[1], id);
    EXPECT_EQ(active->payload[3], 4u);
    PPMS_SvrSvcEvent_destroy(active);

    // Written straight into the live session; the registration answer must show it in both word 0
    // and word 3.
    g_session.live->curStatus = 0x4010044;
    PPMS_SvrSvcEvent *reg = send(PDS_DMSVRSVC_REGTOACTSESSION, {0});
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->payload[0], 0x4010044u);
    EXPECT_EQ(narrow(reinterpret_cast<PLang_UChar *>(reg->payload[1])), "srv.params.with.");
    EXPECT_EQ(reg->payload[3], 0x4010044u);
    // The string in word 1 is the receiver's to free, apart from the event.
    free(reinterpret_cast<void *>(reg->payload[1]));
    PPMS_SvrSvcEvent_destroy(reg);
    endSession();

    reg = send(PDS_DMSVRSVC_REGTOACTSESSION, {0});
    ASSERT_NE(reg, nullptr);
    // Without a session the answer still comes, with no server id and status 8.
    EXPECT_EQ(reg->payload[1], 0u);
    EXPECT_EQ(reg->payload[3], 8u);
    PPMS_SvrSvcEvent_destroy(reg);
}

TEST_F(SessionMgr, OneSessionAtATimeAndFailedStartsLeaveTheManagerIdle)
{
    uint16_t id = add("srv.one", "One");
    ASSERT_EQ(connect(id), 0u);
    EXPECT_EQ(connect(id), 1u) << "a second connect while one runs";
    // The refused connect must not touch the running session: neither a second start nor a destroy
    // is recorded.
    EXPECT_EQ(g_session.calls, (std::vector<std::string>{"start"}));
    endSession();

    EXPECT_EQ(connect(4), PDS_DMPROFILE_E_NOT_FOUND) << "no such profile";
    g_session.calls.clear();
    g_session.startStatus = 0x4010005;
    EXPECT_EQ(connect(id), 0x4010005u);
    // A start that fails without a network error has its session destroyed within the same
    // connect.
    EXPECT_EQ(g_session.calls, (std::vector<std::string>{"start", "destroy"}));
    EXPECT_EQ(PDS_SessionMgr_getCurrentSessionProfileId(), 0u);

    // A network failure keeps the session for the summary.
    g_session.calls.clear();
    // startStatus still holds the failure, so only the network flag differs from the case before.
    g_session.networkErrorOnStart = 1;
    EXPECT_EQ(connect(id), 0x4010005u);
    EXPECT_EQ(g_session.calls, (std::vector<std::string>{"start"}));
    PPMS_SvrSvcEvent *ack = finalClose();
    ASSERT_NE(ack, nullptr);
    // The lowest byte of word 1 is the network error flag.
    EXPECT_EQ(ack->payload[1] & 0xFF, 1u) << "network error in the summary";
    PPMS_SvrSvcEvent_destroy(ack);
    EXPECT_EQ(g_session.calls.back(), "destroy");

    // Kept and not closed: the next connect replaces it.
    EXPECT_EQ(connect(id), 0x4010005u);
    // Cleared after the failing connect, so the list shows only the next one: the kept session is
    // destroyed before the new one starts.
    g_session.calls.clear();
    g_session.startStatus = 0;
    g_session.networkErrorOnStart = 0;
    EXPECT_EQ(connect(id), 0u) << "idle again";
    EXPECT_EQ(g_session.calls, (std::vector<std::string>{"destroy", "start"}));
    endSession();
}

TEST_F(SessionMgr, CloseWhileConnectedAbortsAndAfterTheEndIsAnsweredAtOnce)
{
    uint16_t id = add("srv.one", "One");
    ASSERT_EQ(connect(id, 2), 0u);
    // The recording start never reports a connection, so the test moves the manager to that state
    // itself.
    PDS_ISessionMgr_setState(mgr_, PDS_SESSIONMGR_CONNECTED);
    PPMS_SvrSvcEvent *reply = send(PDS_DMSVRSVC_CLOSEDMSESSION, {0});
    EXPECT_EQ(reply, nullptr) << "the abort answers later";
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_EQ(g_session.calls, (std::vector<std::string>{"start", "abort 0"}));
    ASSERT_NE(g_session.live, nullptr);
    EXPECT_EQ(g_session.live->closeRequested, 1);

    // With status 7 the same close request is answered at once instead of aborting, and the
    // profile's result detail becomes 5.
    g_session.live->curStatus = 7;
    reply = send(PDS_DMSVRSVC_CLOSEDMSESSION, {0});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->eventId, PDS_DMSVRSVC_CLOSEDMSESSION);
    EXPECT_EQ(g_session.live->profile.lastSessionResultDetail, 5u);
    PPMS_SvrSvcEvent_destroy(reply);

    g_session.live->reboot = 1;
    g_session.live->genericAlertsSent = 1;
    g_session.live->mgmtCmdRecd = 1;
    reply = finalClose();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->eventId, PDS_DMSVRSVC_CLOSEDMSESSION_ACK);
    EXPECT_EQ(reply->payload[0], 2u);
    // Word 1 packs flags a byte each: bytes 1 and 3 are set here, and byte 0, the network error,
    // stays 0.
    EXPECT_EQ(reply->payload[1], 0x01000100u);
    // The profile id sits in the upper half, so profile 1 gives 0x10000.
    EXPECT_EQ(reply->payload[2], static_cast<uintptr_t>(id) << 16);
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_EQ(g_session.calls.back(), "destroy");
}

TEST_F(SessionMgr, NotificationSessionsUseTheNotificationsIdAndLeaveTheCounter)
{
    uint16_t id = add("srv.one", "One");
    ASSERT_EQ(connect(id), 0u);
    endSession();
    ASSERT_EQ(counter(), "1");

    // Word 5 is 1 to accept, word 6 the alert type, and word 7 holds the session id in its low
    // half and the profile above it: profile 1 gives 0x1BEEF.
    PPMS_SvrSvcEvent *reply = send(PDS_DMSVRSVC_SANRESPONSE,
                                   {0, 0, 0, 0, 0, 1, 0x200, 0xBEEFu | (static_cast<uintptr_t>(id) << 16)});
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_EQ(g_session.sessionId, "BEEF");
    EXPECT_EQ(g_session.profileSessionId, 0xBEEFu);
    EXPECT_EQ(g_session.clientInitiated, 0);
    EXPECT_EQ(g_session.sessionType, 1u);
    EXPECT_EQ(g_session.alertType, 0x200u);
    EXPECT_EQ(counter(), "1");
    EXPECT_EQ(PDS_SessionMgr_getCurrentSessionProfileId(), id);
    // Both outputs may be null; a null manager is an error.
    EXPECT_EQ(PDS_ISessionMgr_getSessionType(mgr_, nullptr, nullptr), 0u);
    EXPECT_EQ(PDS_ISessionMgr_getSessionType(nullptr, nullptr, nullptr), PLANG_E_NULL);
}

TEST_F(SessionMgr, RejectingANotificationBringsTheNextAlert)
{
    add("srv.one", "One");
    uint16_t two = add("srv.two", "Two");
    queueSan("srv.one", 0x11);
    queueSan("srv.two", 0x22);
    // Drops whatever the queueing itself sent, so the counts below cover only the alerts asked
    // for.
    clearSeen();

    PPMS_SvrSvcEvent_destroy(send(PDS_DMSVRSVC_START_FIRST_SAN_EVT, {0}));
    auto alerts = seen(PDS_DMSVRSVC_SANALERT);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->type, PPMS_EVT_REQUEST);
    // Here the profile is in the low half and the session id above it, 0x110001, the reverse of
    // word 7 in the response.
    EXPECT_EQ(alerts[0]->payload[4], 1u | (0x11u << 16));
    EXPECT_EQ(narrow(reinterpret_cast<PLang_UChar *>(alerts[0]->payload[3])), "srv.one");
    EXPECT_EQ(alerts[0]->payload[2], PDS_SAN_UI_BACKGROUND);
    free(reinterpret_cast<void *>(alerts[0]->payload[3]));
    clearSeen();

    // A 2 in word 5 rejects the notification, and the alert for the second one must follow without
    // another start request.
    PPMS_SvrSvcEvent_destroy(send(PDS_DMSVRSVC_SANRESPONSE, {0, 0, 0, 0, 0, 2, 0, 0}));
    alerts = seen(PDS_DMSVRSVC_SANALERT);
    ASSERT_EQ(alerts.size(), 1u) << "the next one at once";
    EXPECT_EQ(alerts[0]->payload[4], two | (0x22u << 16));
    free(reinterpret_cast<void *>(alerts[0]->payload[3]));
    clearSeen();
    // Rejecting starts no session.
    EXPECT_TRUE(g_session.calls.empty());

    PPMS_SvrSvcEvent_destroy(send(PDS_DMSVRSVC_SANRESPONSE, {0, 0, 0, 0, 0, 2, 0, 0}));
    EXPECT_TRUE(seen(PDS_DMSVRSVC_SANALERT).empty()) << "the queue is empty";
}

TEST_F(SessionMgr, StatusIndicationsAndTheFirmwareServiceReport)
{
    uint16_t id = add("srv.one", "One");
    ASSERT_EQ(connect(id), 0u);
    clearSeen();
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_DMSVRSVC_CLOSESESSION_INT, 1);
    ev->payload[0] = 6;
    // Word 0 of the internal close event, 6, must come out as word 1 of the indication, with the
    // profile id in word 6.
    within([&] { EXPECT_EQ(PDS_ISessionMgr_handleEvent(mgr_, ev), 0u); });
    auto ind = seen(PDS_DMSVRSVC_SESSIONSTATUS);
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0]->type, PPMS_EVT_INDICATION);
    EXPECT_EQ(ind[0]->payload[1], 6u);
    EXPECT_EQ(ind[0]->payload[6], id);
    EXPECT_TRUE(seen(PDS_DMSVRSVC_ERR).empty()) << "no exec indication, no report";
    // Gives the server a turn, so a report waiting in its queue would reach the handler before the
    // check.
    PPMS_ISvrContext_handleEvent(server_);
    EXPECT_TRUE(g_fota.empty());
    endSession();
}

TEST_F(SessionMgr, UnknownIdsDoNothingAndFailuresGoOutAsErrors)
{
    clearSeen();
    within([&] {
        // An id the manager does not know is no error: it returns 0 and sends nothing.
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 2999, 1);
        EXPECT_EQ(PDS_ISessionMgr_handleEvent(mgr_, ev), 0u);
    });
    EXPECT_TRUE(g_seen.empty());

    within([&] {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_DMSVRSVC_START_FIRST_SAN_EVT, 1);
        // With an empty queue the call fails, and the failure also goes to the application as one
        // error event with its reason in word 0.
        EXPECT_NE(PDS_ISessionMgr_handleEvent(mgr_, ev), 0u) << "nothing queued";
    });
    auto err = seen(PDS_DMSVRSVC_ERR);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0]->type, PDS_SESSIONMGR_KIND_ERROR);
    EXPECT_EQ(err[0]->payload[0], PDS_SAN_E_REFUSED);
}

} // namespace
