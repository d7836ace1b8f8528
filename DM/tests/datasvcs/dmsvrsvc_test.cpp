// The DM server service behind plug-in 0x4010002: its slots, the session
// manager's life, log information through a nested settings request, the
// factory bootstrap, client provisioning, raw notifications through the real
// sync stack, refused parsed notifications and ids that are not its own.
#include <vector>

#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PDS_DMSvrSvc.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "PDS_ISyncSession.h"
#include "command_util.hpp"
#include "dmsettings_fixture.hpp"
#include "dmsvrsvc_doubles.hpp"

namespace {

using dmset::fill;
using dmset::narrow;

// The parts of an event worth checking, copied out before the event is destroyed.
struct Seen {
    uint16_t kind;
    uint32_t id;
    uintptr_t word0;
    uint32_t sequence;
};
std::vector<Seen> g_seen;

// Callback of the client session. Replies that a synchronous send was waiting for do not come
// here, so an empty g_seen means that nothing strayed and one entry means an event sent on its
// own.
DM_Status collect(void *, PPMS_SvrSvcEvent *ev)
{
    g_seen.push_back({ev->type, ev->eventId, ev->payload[0], ev->sequence});
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

// What the sync stack handed to the session manager.
struct San {
    void *manager;
    std::string serverId;
    uint16_t sessionId;
};
// Filled by PDS_ISessionMgr_handleSAN at the end of the file, which the sync stack calls for a
// notification it accepts.
std::vector<San> g_sans;

// Used both to sign the notification and as the stored nonce of the account; the digests agree
// only if the two are the same.
const char kSanNonce[] = "bm9uY2UtMTIz";

std::string signedNotification(const std::string &serverId, const std::string &password, unsigned session)
{
    return dmtest_cmd::signedNotification(DM_TEST_SERVER, serverId, password, kSanNonce, session);
}

// Puts a real service object behind the plug-in id of the running server. Requests sent through
// app_ pass the handler below into the event slot of the service, and what it sends back arrives
// as the reply or in g_seen.
class SvrSvc : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_seen.clear();
        svrdbl::reset();
        ASSERT_EQ(DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, &svc_), 0u);
        // Starting creates the session manager double, so the record begins with one "create"
        // call; tests that compare calls clear it first.
        ASSERT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(svc_), 0u);
        // Runs for a nested request too. The registry pointer is saved, hidden if the test asked
        // for that, and put back after the call, because the plug-in context is shared with the
        // rest of the server.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
            PPMS_IPluginContext *pc = nullptr;
            DM_PPMS_IPluginContext_getContext(&pc);
            PPMS_IRegistrySvc *registry = pc->registry;
            if (noRegistry_)
                pc->registry = nullptr;
            DM_Status st = DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(svc_, req);
            pc->registry = registry;
            return st;
        });
        PPMS_ISvrContext *server = nullptr;
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_DMSVRSVC, collect, nullptr, &app_),
                  0u);
    }
    void TearDown() override
    {
        // The client session is closed and the server taken down first, while the service still
        // exists, since the handler uses svc_ until then. Stop and destruction of the object come
        // last.
        PPMS_IAppSession_close(app_);
        dmset::Store::TearDown();
        DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(svc_);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, svc_);
    }
    // Sends synchronously; the reply (or null) is the caller's.
    PPMS_SvrSvcEvent *send(uint32_t id, uintptr_t word0, std::vector<uintptr_t> more = {})
    {
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 1 + static_cast<uint32_t>(more.size()));
        // A fixed number other than 0, so that an event sent with sequence 0 cannot pass for the
        // reply to this request.
        req->sequence = 41;
        req->payload[0] = word0;
        for (size_t i = 0; i < more.size(); ++i)
            req->payload[1 + i] = more[i];
        return send(req);
    }
    // Returns null when no event with the sequence number of the request came back; what did
    // arrive is then found in g_seen.
    PPMS_SvrSvcEvent *send(PPMS_SvrSvcEvent *req)
    {
        PPMS_SvrSvcEvent *reply = nullptr;
        PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply);
        return reply;
    }
    PPMS_IAppSession *app_ = nullptr;
    void *svc_ = nullptr;
    // Read by the handler for each request, so a test sets it around a single send and clears it
    // again before using the store.
    bool noRegistry_ = false;
};

// The service holds no log data itself; it asks the settings server for the profile while still
// handling this request. The second half checks that a missing profile turns into an error answer.
TEST_F(SvrSvc, LogInformationComesFromTheProfileThroughANestedRequest)
{
    PDS_DMProfile p;
    fill(p, "srv.log", "Log");
    p.lastSessionStatus = 200;
    p.lastSessionResultDetail = 3;
    p.lastSessionStartTime = 1000;
    p.lastSessionEndTime = 2000;
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    PDS_DMProfile_clear(&p);

    PPMS_SvrSvcEvent *reply = send(PDS_DMSVRSVC_LOGINFO, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, PPMS_EVT_ANSWER);
    EXPECT_EQ(reply->eventId, PDS_DMSVRSVC_LOGINFO);
    // In a good answer the record is in word 1; in an error answer word 0 holds the status. The
    // record belongs to the receiver, who destroys it apart from the event.
    auto *info = reinterpret_cast<PDS_DMSvrSvcLogInfo *>(reply->payload[1]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->profileId, 1u);
    EXPECT_EQ(narrow(info->pwcServerID), "srv.log");
    EXPECT_EQ(narrow(info->pwcProfileName), "Log");
    EXPECT_EQ(info->lastSessionStatus, 200u);
    EXPECT_EQ(info->lastSessionResultDetail, 3u);
    EXPECT_EQ(info->lastSessionStartTime, 1000);
    EXPECT_EQ(info->lastSessionEndTime, 2000);
    PDS_DMSvrSvc_destroyLoginfo(info);
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_TRUE(g_seen.empty()) << "nothing strayed to the session's callback";

    // Only profile 1 is stored, so id 4 is not found.
    reply = send(PDS_DMSVRSVC_LOGINFO, 4);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, PPMS_EVT_ERROR_ANSWER);
    EXPECT_EQ(reply->payload[0], PDS_DMPROFILE_E_NOT_FOUND);
    PPMS_SvrSvcEvent_destroy(reply);
}

TEST_F(SvrSvc, ParsedNotificationsAreRefusedAndOtherIdsFreed)
{
    // A parsed notification is freed, and nothing is queued.
    auto *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    // The strings and bytes are allocated on the heap because the service frees them together with
    // the notification.
    san->serverId = strdup("srv.log");
    san->message = static_cast<uint8_t *>(malloc(24));
    EXPECT_EQ(send(PDS_DMSVRSVC_PARSEDSAN, reinterpret_cast<uintptr_t>(san)), nullptr);
    EXPECT_EQ(sql("select count(*) from registry_table where path like '%SESSIONMGR';"), "0\n");
    for (uint32_t id : {2007u, 2026u, 2057u})
        EXPECT_EQ(send(id, 0), nullptr) << id;
    EXPECT_TRUE(g_seen.empty());
    // A missing service or a missing event is answered with 1 before anything is touched.
    EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(nullptr, nullptr), 1u);
    EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(svc_, nullptr), 1u);
}

// Walks the plug-in slots in the order of the service's life: class data, start, session created
// and destroyed, stop.
TEST_F(SvrSvc, SlotsRunTheSessionManagerAndKeepTheServerSession)
{
    DM_PBase_ClassInfo *info = nullptr;
    ASSERT_EQ(PDS_DMSvrSvc_getClassInfo(&info), 0u);
    EXPECT_EQ(info->instanceSize, sizeof(PDS_DMSvrSvc));
    EXPECT_EQ(info->classSize, DM_PBASE_CLASS_SIZE(PPMS_PLUGIN_SLOTS));
    // The class leaves the init and destroy slots empty, so whoever calls slots has to expect null
    // there.
    EXPECT_EQ(DM_PBase_Object_getSlot(svc_, PPMS_PLUGIN_SLOT_INIT), nullptr);
    EXPECT_EQ(DM_PBase_Object_getSlot(svc_, PPMS_PLUGIN_SLOT_DESTROY), nullptr);
    void *same = nullptr;
    EXPECT_EQ(info->queryInterface(svc_, info, &same), 0u);
    EXPECT_EQ(same, svc_);

    auto *self = static_cast<PDS_DMSvrSvc *>(svc_);
    EXPECT_EQ(svrdbl::rec().calls, std::vector<std::string>{"create"});
    EXPECT_EQ(svrdbl::rec().service, svc_) << "the session manager answers through this service";
    EXPECT_EQ(self->sessionMgr, svrdbl::sessionMgrHandle());

    // The service keeps the pointer and nothing more, so an empty record on the stack is enough
    // for a session.
    PPMS_ISvrSession sessionRecord{};
    PPMS_ISvrSession *session = &sessionRecord;
    EXPECT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_SESSION_CREATED, PPMS_PluginSessionFn)(svc_, session), 0u);
    EXPECT_EQ(self->svrSession, session);
    EXPECT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, PPMS_PluginSessionFn)(svc_, session), 0u);
    EXPECT_EQ(self->svrSession, nullptr);

    EXPECT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(svc_), 0u);
    EXPECT_EQ(svrdbl::rec().calls.back(), "destroy");
    EXPECT_EQ(PDS_DMSvrSvc_stopImpl(nullptr), 0u);
    // The service was stopped above and TearDown stops it once more, so it is started again to
    // keep the calls in pairs.
    EXPECT_EQ(PDS_DMSvrSvc_startImpl(svc_), 0u) << "for the fixture's stop";
}

// The service keeps its first client; a session opened for one request
// and closed again does not take its place.
TEST_F(SvrSvc, TheFirstSessionStaysTheServicesClient)
{
    auto *self = static_cast<PDS_DMSvrSvc *>(svc_);
    PPMS_ISvrSession first{}, passing{};
    auto created = DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_SESSION_CREATED, PPMS_PluginSessionFn);
    auto destroyed = DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, PPMS_PluginSessionFn);
    // The second session is ignored on creation, and its end must not clear the pointer either.
    // Only the end of the first session sets it back to null.
    created(svc_, &first);
    created(svc_, &passing);
    destroyed(svc_, &passing);
    EXPECT_EQ(self->svrSession, &first);
    destroyed(svc_, &first);
    EXPECT_EQ(self->svrSession, nullptr);
}

// While the service manager handles an event of another service's session
// (the FOTA server service shares it), what this service sends goes to its
// own client, not to the other service's.
TEST_F(SvrSvc, AnswersGoToTheServicesOwnClientWhileAnotherServiceIsActive)
{
    auto *self = static_cast<PDS_DMSvrSvc *>(svc_);
    // Gets the ids of events that reach the other client; it must stay empty.
    std::vector<uint32_t> other;
    PPMS_ISvrContext *server = nullptr;
    PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server);
    // The framework tells the real service its client; the stand-in plug-in
    // in front of it does not, so the first request does.
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [self](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
        PPMS_ISvrSession *session = nullptr;
        PPMS_ISvrSession_getSession(&session);
        PDS_DMSvrSvc_svrSessionCreatedImpl(self, session);
        PPMS_SvrSvcEvent_destroy(req);
        return DM_Status{0};
    });
    // While this handler runs, the active session is that of the other service. The indication is
    // sent from here on purpose, because an answer to the active session would then go to the
    // wrong client.
    dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
        PPMS_SvrSvcEvent *ind = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, PDS_DMSVRSVC_SESSIONSTATUS, 1);
        EXPECT_EQ(PDS_DMSvrSvc_sendSvcData(svc_, ind), 0u);
        PPMS_SvrSvcEvent_destroy(req);
        return DM_Status{0};
    });
    PPMS_IAppSession *fota = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(
                  server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC,
                  [](void *seen, PPMS_SvrSvcEvent *ev) {
                      static_cast<std::vector<uint32_t> *>(seen)->push_back(ev->eventId);
                      PPMS_SvrSvcEvent_destroy(ev);
                      return DM_Status{0};
                  },
                  &other, &fota),
              0u);
    // This request serves only to let the handler above tell the service its client; without it
    // there would be no session to send to.
    PPMS_SvrSvcEvent_destroy(send(PDS_DMSVRSVC_GETACTIVESESSION, 0));
    ASSERT_NE(self->svrSession, nullptr);
    PPMS_SvrSvcEvent *reply = nullptr;
    PPMS_IAppSession_send(fota, PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 3003, 1), nullptr, nullptr, nullptr,
                          &reply);
    PPMS_SvrSvcEvent_destroy(reply);
    EXPECT_TRUE(other.empty()) << "the other service's client heard " << other.size();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].id, static_cast<uint32_t>(PDS_DMSVRSVC_SESSIONSTATUS));
    PPMS_IAppSession_close(fota);
    self->svrSession = nullptr;
}

// The session manager destroys these events, so the service must not free them or answer them
// itself. The reset request is different: it becomes a call of its own and no event is passed on.
TEST_F(SvrSvc, SessionRowsGoToTheSessionManagerWhichOwnsThem)
{
    // Still 0 here; the answer turns to 1 once request 2010 has gone through the loop below.
    EXPECT_EQ(PDS_DMSvrSvc_isAppRecievesEvents(svc_, 1), 0u);
    svrdbl::rec().calls.clear();
    for (uint32_t id : {2001u, 2002u, 2003u, 2005u, 2006u, 2010u, 2062u})
        EXPECT_EQ(send(id, 0), nullptr) << id;
    EXPECT_EQ(send(PDS_DMSVRSVC_RESET_EXEC_IND, 0), nullptr);
    EXPECT_EQ(svrdbl::rec().calls,
              (std::vector<std::string>{"event 2001", "event 2002", "event 2003", "event 2005", "event 2006",
                                        "event 2010", "event 2062", "reset"}));
    EXPECT_EQ(PDS_DMSvrSvc_isAppRecievesEvents(svc_, 1), 1u) << "2010 registers for active-session events";
    EXPECT_EQ(PDS_DMSvrSvc_isAppRecievesEvents(svc_, 0), 0u);
    EXPECT_EQ(PDS_DMSvrSvc_isAppRecievesEvents(nullptr, 1), 0u);
    // The session manager's status comes back unchanged.
    auto *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 2001u, 1);
    // Called directly, since a client sees replies and not the status returned; 7 is what the
    // double returns.
    EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(svc_, ev), 7u);
    EXPECT_TRUE(g_seen.empty());
}

// The answer goes out as an event of its own with another id and sequence 0. The synchronous send,
// waiting for 41, therefore returns null and the event lands in g_seen.
TEST_F(SvrSvc, FactoryBootstrapIsAnsweredWithSequenceZeroEvenWithoutARegistry)
{
    // word0 is the done flag in a normal answer and the status in an error answer; bootstraps is
    // how many calls must reach the bootstrap.
    struct Case {
        bool noRegistry;
        uint8_t done;
        uint32_t status;
        uint16_t kind;
        uintptr_t word0;
        size_t bootstraps;
    };
    // In the second case the bootstrap fails with 5, yet the answer is a normal one with word 0 =
    // 0, so the status itself is not passed on. In the third there is no registry and the
    // bootstrap is not run at all.
    for (const Case &c : {Case{false, 1, 0, PPMS_EVT_ANSWER, 1, 1}, Case{false, 0, 5, PPMS_EVT_ANSWER, 0, 1},
                          Case{true, 1, 0, PPMS_EVT_ERROR_ANSWER, PPMS_E_NULL, 0}}) {
        // Also drops the "create" recorded by SetUp, so that the size of calls counts the
        // bootstrap alone.
        svrdbl::reset();
        g_seen.clear();
        svrdbl::rec().bootstrapDone = c.done;
        svrdbl::rec().bootstrapStatus = c.status;
        noRegistry_ = c.noRegistry;
        EXPECT_EQ(send(PDS_DMSVRSVC_FACTORY_BOOTSTRAP, 0), nullptr);
        noRegistry_ = false;
        EXPECT_EQ(svrdbl::rec().calls.size(), c.bootstraps);
        ASSERT_EQ(g_seen.size(), 1u) << "the sender always hears back";
        EXPECT_EQ(g_seen[0].kind, c.kind);
        EXPECT_EQ(g_seen[0].id, PDS_DMSVRSVC_BOOTSTRAP_DONE);
        EXPECT_EQ(g_seen[0].sequence, 0u);
        EXPECT_EQ(g_seen[0].word0, c.word0);
    }
}

// A deletion that finds no registry service is still answered, with the
// status the settings server gives that case.
TEST_F(SvrSvc, ADeletionWithoutARegistryIsAnswered)
{
    noRegistry_ = true;
    PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_DMSETTING_DEL_PROFILE, 1);
    req->payload[0] = 1;
    PPMS_SvrSvcEvent *reply = send(req);
    PPMS_SvrSvcEvent_destroy(req); // a settings request stays its sender's
    noRegistry_ = false;
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, PPMS_EVT_ERROR_ANSWER);
    EXPECT_EQ(reply->eventId, PDS_DMSETTING_DEL_PROFILE);
    EXPECT_EQ(reply->payload[0], 0x1010000u);
    PPMS_SvrSvcEvent_destroy(reply);
}

// Starts at -1, which the callback is not expected to deliver, so a callback that was not called
// differs from a reported failure, 0.
int g_provisioned = -1;
void provisioned(int32_t ok) { g_provisioned = ok; }

// Four words go in: the profile, the proxy profile, the completion callback and the mode. The
// outcome comes through the callback and no event is sent, for status 0 as well as for 3.
TEST_F(SvrSvc, ClientProvisioningHandsTheProfileOverAndCompletes)
{
    // Only its address matters; the test checks that the same pointer comes through.
    int proxyProfile = 0;
    for (uint32_t status : {0u, 3u}) {
        svrdbl::reset();
        g_provisioned = -1;
        svrdbl::rec().provisionStatus = status;
        auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
        EXPECT_EQ(send(PDS_DMSVRSVC_CLIENT_PROVISIONING, reinterpret_cast<uintptr_t>(p),
                       {reinterpret_cast<uintptr_t>(&proxyProfile), reinterpret_cast<uintptr_t>(provisioned), 2}),
                  nullptr);
        EXPECT_EQ(svrdbl::rec().provisioned, p);
        EXPECT_EQ(svrdbl::rec().proxyProfile, &proxyProfile);
        EXPECT_EQ(svrdbl::rec().provisionMode, 2u);
        EXPECT_EQ(g_provisioned, status == 0 ? 1 : 0) << status;
        // The double keeps the profile without freeing it, so it is still the test's to free, on
        // success and on failure.
        free(p);
    }
    EXPECT_TRUE(g_seen.empty());
}

// The real sync stack behind the service: a raw notification reaches the
// session manager only when its digest proves it comes from a stored
// account; the stack owns the bytes either way.
TEST_F(SvrSvc, RawNotificationsReachTheSessionManagerThroughTheSyncStacksDigestCheck)
{
    PDS_ISyncStk *stk = nullptr;
    ASSERT_EQ(PDS_SyncStk_createSyncStk(svrdbl::sessionMgrHandle(), &stk), 0u);
    // From here on the service gets this stack from the session manager double in place of the
    // bare handle, so the raw bytes are really parsed and checked.
    svrdbl::rec().syncStack = stk;
    PDS_DMProfile p;
    fill(p, "dmsrv", "Dmsrv");
    free(p.pwcServerNonce);
    // The notifications are signed with this nonce, so the one set by fill has to be replaced for
    // the digests to match.
    p.pwcServerNonce = dmset::ustr(kSanNonce);
    int32_t isNew = -1;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    PDS_DMProfile_clear(&p);

    // The literal is split after \x02 because the d that follows is a hex digit and would be read
    // as part of the escape. It also holds a zero byte, so its length is taken as sizeof less one,
    // 19 bytes, and not with strlen.
    static const char kJunk[] = "\x01\x02" "digest-and-body" "\x00\xff";
    struct Case {
        const char *name;
        std::string bytes;
        bool queued;
    } cases[] = {
        {"signed for its account", signedNotification("dmsrv", "srvpass", 0xBEEF), true},
        {"another password", signedNotification("dmsrv", "srvpasS", 0x2222), false},
        {"an unknown server", signedNotification("dmsrv2", "srvpass", 0x3333), false},
        {"not a notification", std::string(kJunk, sizeof kJunk - 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sans.clear();
        // A new heap copy for each case, because the stack frees the bytes whether it accepts them
        // or not.
        auto *bytes = static_cast<uint8_t *>(malloc(c.bytes.size()));
        memcpy(bytes, c.bytes.data(), c.bytes.size());
        // Word 0 is the address of the bytes and word 1 their length; the bytes carry no end mark.
        EXPECT_EQ(send(PDS_DMSVRSVC_SANIND, reinterpret_cast<uintptr_t>(bytes), {c.bytes.size()}), nullptr);
        if (c.queued) {
            ASSERT_EQ(g_sans.size(), 1u);
            EXPECT_EQ(g_sans[0].manager, svrdbl::sessionMgrHandle());
            EXPECT_EQ(g_sans[0].serverId, "dmsrv");
            EXPECT_EQ(g_sans[0].sessionId, 0xBEEF);
        } else {
            EXPECT_TRUE(g_sans.empty());
        }
        EXPECT_TRUE(g_seen.empty()) << "nothing answers a notification";
    }
    // The test created this stack, and the session manager double does not destroy it.
    PDS_ISyncStk_destroySyncStack(stk);
}

} // namespace

namespace {

// Builds a request with five payload words and puts the strings in by position. An empty string
// skips its word: {"srv.gone", "", "", "Gone"} fills words 0 and 3. The strings are on the heap,
// for the receiver to free.
PPMS_SvrSvcEvent *aclRequest(uint32_t id, std::initializer_list<std::string> strings)
{
    PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 5);
    req->sequence = 17;
    uint32_t w = 0;
    for (const std::string &s : strings) {
        if (!s.empty())
            req->payload[w] = reinterpret_cast<uintptr_t>(dmset::ustr(s));
        ++w;
    }
    return req;
}

// The same ids are sent twice, with an engine and without. With one, the engine gets them
// unchanged and in order; without one, a request that alters the access rights must still be
// carried out.
TEST_F(SvrSvc, EngineRowsReachTheEngineOrFallBackBetweenSessions)
{
    const std::vector<uint32_t> rows = {1004u, 1005u, 2009u, 2031u, 2051u, 2028u, 2054u};
    svrdbl::rec().calls.clear();
    svrdbl::rec().engine = true;
    // The events are handed over and not destroyed here; the engine double does that.
    for (uint32_t id : rows)
        EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(svc_, aclRequest(id, {})), 0u) << id;
    std::vector<std::string> expected;
    for (uint32_t id : rows)
        expected.push_back("me " + std::to_string(id));
    EXPECT_EQ(svrdbl::rec().calls, expected);

    // Between sessions the engine rows are dropped, except the ACL ones.
    svrdbl::rec().calls.clear();
    svrdbl::rec().engine = false;
    for (uint32_t id : {1004u, 1005u, 2009u, 2031u, 2051u})
        EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(svc_, aclRequest(id, {})), 0u) << id;
    EXPECT_TRUE(svrdbl::rec().calls.empty());
    // With no engine the service takes 2028 to the security manager itself, which reads the server
    // id in word 0 and frees words 0 and 3.
    EXPECT_EQ(PDS_DMSvrSvc_handleEventImpl(svc_, aclRequest(2028u, {"srv.gone", "", "", "Gone"})), 0u);
    EXPECT_EQ(svrdbl::rec().calls, std::vector<std::string>{"acl info"});
    EXPECT_EQ(svrdbl::rec().aclServerIds, std::vector<std::string>{"srv.gone"});
}

TEST_F(SvrSvc, AclRequestsWithoutAnEngineAreAnsweredWithTheSecurityManagersStatus)
{
    // A rename between sessions used to go unanswered; the proxy now hears
    // the security manager's status, a failure included.
    PDS_DMSettingSvc *proxy = nullptr;
    ASSERT_EQ(PDS_DMSettingSvc_createIns(&proxy), 0u);
    PDS_DMProfile p;
    fill(p, "srv.new", "Renamed");
    PLang_UChar *old = dmset::ustr("srv.old");
    // Both a success and a failure are tried, since a proxy that made up its own status could pass
    // with just one of them.
    for (uint32_t status : {0u, 0x55u}) {
        svrdbl::rec().aclStatus = status;
        svrdbl::rec().calls.clear();
        EXPECT_EQ(PDS_DMSettingSvc_updateAclServerID(proxy, &p, old), status);
        EXPECT_EQ(svrdbl::rec().calls, std::vector<std::string>{"acl rename"});
    }
    // Word 0 of a rename carries the old id, the one under which the entries are found.
    EXPECT_EQ(svrdbl::rec().aclServerIds.back(), "srv.old");
    free(old);
    PDS_DMProfile_clear(&p);
    PDS_DMSettingSvc_destroy(proxy);

    for (uint32_t status : {0u, 0x56u}) {
        svrdbl::rec().aclStatus = status;
        // Only an answer with the request's sequence number comes back as
        // the reply of a synchronous send.
        PPMS_SvrSvcEvent *reply = send(aclRequest(PDS_DMSETTING_ACL_ADD, {"srv.add", "Add"}));
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->type, PPMS_EVT_ANSWER) << "the status travels in word 0";
        EXPECT_EQ(reply->eventId, PDS_DMSETTING_ACL_ADD);
        // With 0x56 the event is still of the normal answer type, so a caller has to look at word
        // 0 and not just at the type.
        EXPECT_EQ(reply->payload[0], status);
        PPMS_SvrSvcEvent_destroy(reply);
    }
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(svrdbl::rec().aclServerIds.back(), "srv.add");
}

} // namespace

// Called by the real sync stack for a notification it accepts. The record is copied, since san is
// only lent for the call, and a missing server id is stored as an empty string.
DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *sm, const PDS_ISyncSAN *san)
{
    g_sans.push_back({sm, san->serverId != nullptr ? reinterpret_cast<const char *>(san->serverId) : "", san->sessionId});
    return 0;
}
