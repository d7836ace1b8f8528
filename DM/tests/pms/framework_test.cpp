// The server framework driven on the test thread: the DM server's start and
// stop, sessions, routing and synchronous sends. Events are drained by
// calling the server context's drain, as the DM thread does after a signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "DMClientAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

using dmtest::hex;

// rfind from position 0 matches at the start of the line alone. The prefixes end in a space, so
// that "start " does not take in the adaptor's "startSvr" lines.
std::vector<std::string> filtered(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : dmtest::journal())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// A sent event passes to the framework and then to its handler, so tests free the replies they get
// and not the events they send.
PPMS_SvrSvcEvent *event(uint16_t type, uint32_t id, uint32_t words = 1)
{
    return PPMS_SvrSvcEvent_create(type, id, words);
}

// Owns one fresh root, adaptor and server manager per test. server_ and mgr_ are borrowed from the
// framework and are null until start is called. Tests drain the event queue by hand on this
// thread, so posted events stay queued until then.
class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root goes first because it sets the environment the data paths come from, and the
        // journal is cleared before adaptorInit, so it begins with "adaptor init".
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
        dmtest::adaptorInit();
        DMClientAdaptor_getSvrMgr(&svrMgr_);
    }
    void start()
    {
        // A failed assertion leaves this function but not the test that called it; mgr_ then stays
        // null.
        ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        mgr_ = server_->pluginContext->svcMgr;
    }
    void TearDown() override
    {
        // A test that stops the server itself has to set server_ to null, or it would be stopped a
        // second time here. The adaptor goes after the server, and the handlers stay registered
        // until both are down.
        if (server_ != nullptr)
            PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
        dmtest::adaptorUninit();
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }
    uint32_t serviceCount()
    {
        uint32_t n = 0;
        PUtil_HashMap_getSize(mgr_->services, &n);
        return n;
    }
    std::string root_;
    PPMS_ISvrMgr *svrMgr_ = nullptr;
    PPMS_ISvrContext *server_ = nullptr;
    PPMS_ISvrSvcMgr *mgr_ = nullptr;
};

TEST_F(Framework, DmServerStartsItsServicesInOrderAndStopsThemInReverse)
{
    start();
    // The journal shows a service as its hexadecimal class id. The stop list below is this one
    // read backwards.
    EXPECT_EQ(filtered("start "), (std::vector<std::string>{"start 4010002", "start 4020001", "start 4020002",
                                                            "start 4010003"}));
    EXPECT_EQ(filtered("init ").size(), 4u) << "each service is initialised before it starts";
    PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
    server_ = nullptr;
    EXPECT_EQ(filtered("stop "), (std::vector<std::string>{"stop 4010003", "stop 4020002", "stop 4020001",
                                                           "stop 4010002"}));
}

TEST_F(Framework, AServiceThatFailsToStartLeavesNoNullAndStartsOnDemandLater)
{
    // Service 4020002 answers its start with 7, so three of the four services remain in the
    // manager's map.
    dmtest::setStartStatus(PPMS_PLUGIN_FOTAATAPP, 7);
    start();
    EXPECT_EQ(serviceCount(), 3u);
    EXPECT_EQ(filtered("stop 4020002").size(), 0u) << "a service that did not start is not stopped";

    // Still failing: the request is refused with the start's status.
    EXPECT_EQ(PPMS_ISvrSvcMgr_handleEvent(mgr_, [] {
                  auto *e = event(PPMS_EVT_SERVICE_REQUEST, 11);
                  e->target = PPMS_PLUGIN_FOTAATAPP;
                  return e;
              }()),
              7u);
    dmtest::setStartStatus(PPMS_PLUGIN_FOTAATAPP, 0);
    dmtest::clearJournal();
    auto *e = event(PPMS_EVT_SERVICE_REQUEST, 12);
    e->target = PPMS_PLUGIN_FOTAATAPP;
    EXPECT_EQ(PPMS_ISvrSvcMgr_handleEvent(mgr_, e), 0u);
    // The service lives for a single event: init, start, handling and stop happen inside the one
    // handleEvent call.
    EXPECT_EQ(dmtest::journal(),
              (std::vector<std::string>{"init 4020002", "start 4020002", "event 4020002 12", "stop 4020002"}));
    EXPECT_EQ(serviceCount(), 3u) << "an on-demand service is not kept";
}

TEST_F(Framework, UnknownPluginIdsAndManagerIndexes)
{
    start();
    // 0x1 is a marker that is compared and not followed: on failure the output must stay as it
    // was. 0x2 below does the same for the manager lookup.
    PPMS_IPlugin *plugin = reinterpret_cast<PPMS_IPlugin *>(0x1);
    EXPECT_EQ(PPMS_IPluginMgr_queryPlugin(nullptr, 0x4019999, &plugin), PPMS_E_NO_PLUGIN);
    EXPECT_EQ(plugin, reinterpret_cast<PPMS_IPlugin *>(0x1));
    // A listed management-object id whose module cannot make it: no plug-in
    // was created, whatever the module answered.
    EXPECT_EQ(PPMS_IPluginMgr_queryPlugin(nullptr, 0x5010001, &plugin), PPMS_E_NO_PLUGIN);
    EXPECT_EQ(plugin, reinterpret_cast<PPMS_IPlugin *>(0x1));

    void *out = reinterpret_cast<void *>(0x2);
    EXPECT_EQ(DM_PPMS_IPluginContext_getManager(server_->pluginContext, 6, &out), PPMS_E_UNKNOWN_MANAGER);
    EXPECT_EQ(out, reinterpret_cast<void *>(0x2));
    EXPECT_EQ(DM_PPMS_IPluginContext_getManager(server_->pluginContext, 3, &out), 0u);
    EXPECT_EQ(out, mgr_);

    // The registry plug-in is a plain record: created without an init call.
    PPMS_IPlugin *registry = nullptr;
    ASSERT_EQ(PPMS_IPluginMgr_queryPlugin(nullptr, PPMS_PLUGIN_REGISTRY, &registry), 0u);
    ASSERT_NE(registry, nullptr);
    // Not run by a service manager here, so the test destroys it with the registry's own function.
    PPMS_IRegistrySvc_destroyIns(static_cast<PPMS_IRegistrySvc *>(registry));
}

// Answers req on the session with the answer id and frees req.
void answerOn(PPMS_ISvrSession *session, PPMS_SvrSvcEvent *req, uint32_t id)
{
    auto *a = event(PPMS_EVT_ANSWER, id);
    // The waiting send recognises its reply by this number, so it is copied before req is freed.
    a->sequence = req->sequence;
    PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
    free(req);
}

// Service 0x4010002 answers each request on its session with an answer that
// carries the request's sequence number; before that it may send a stray
// answer with another number.
struct Answerer {
    bool stray = false;
    std::vector<PPMS_ISvrSession *> sessionsSeen;
};

Answerer gAnswerer;

DM_Status answer(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession *session = nullptr;
    // The session is not passed to the handler; the framework keeps it as the current context
    // while the event is handled.
    PPMS_ISvrSession_getSession(&session);
    gAnswerer.sessionsSeen.push_back(session);
    if (gAnswerer.stray) {
        auto *s = event(PPMS_EVT_ANSWER, 999);
        // 100 more than the request's number fits no send in this test, so the waiting loop must
        // not take it as the reply.
        s->sequence = req->sequence + 100;
        PPMS_ISvrSession_sendReq(session, s, nullptr, nullptr, nullptr);
    }
    answerOn(session, req, req->eventId + 1000);
    return 0;
}

std::vector<uint32_t> gCallbackIds;
// Receives what a session gets outside a synchronous wait, or during one when the number does not
// fit, and frees it.
DM_Status onResponse(void *, PPMS_SvrSvcEvent *ev)
{
    gCallbackIds.push_back(ev->eventId);
    free(ev);
    return 0;
}

TEST_F(Framework, SynchronousSendsCarryRisingSequenceNumbersAndTakeOnlyTheirReply)
{
    gAnswerer = Answerer{};
    gCallbackIds.clear();
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, answer);
    start();
    PPMS_IAppSession *app = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &app),
              0u);
    ASSERT_NE(app, nullptr);

    // mgr_->sequence is the number the next send will use, so the two sends are expected to carry
    // first and first + 1. Request 1 comes back as 1 + 1000 = 1001.
    uint32_t first = mgr_->sequence;
    PPMS_SvrSvcEvent *reply = nullptr;
    ASSERT_EQ(PPMS_IAppSession_send(app, event(PPMS_EVT_REQUEST, 1), nullptr, nullptr, nullptr, &reply), 0u);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->eventId, 1001u);
    EXPECT_EQ(reply->sequence, first);
    free(reply);

    gAnswerer.stray = true;
    // Here 999 arrives ahead of the real answer. The wait hands it to onResponse and goes on until
    // 1002 comes with the right number.
    ASSERT_EQ(PPMS_IAppSession_send(app, event(PPMS_EVT_REQUEST, 2), nullptr, nullptr, nullptr, &reply), 0u);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->eventId, 1002u);
    EXPECT_EQ(reply->sequence, first + 1);
    free(reply);
    EXPECT_EQ(gCallbackIds, std::vector<uint32_t>{999}) << "the stray answer went to the session's callback";
    // If receiving stayed set, later drains would answer PPMS_E_QUEUE_BUSY, as
    // DrainRunsCallbacksInOrderAndLeavesSynchronousRecords shows.
    EXPECT_EQ(server_->receiving, 0);
    EXPECT_EQ(mgr_->waiting, 0);
    EXPECT_EQ(PPMS_IAppSession_close(app), 0u);
}

TEST_F(Framework, SessionIdsComeFromOneCounterAndClosingRemovesBothEnds)
{
    start();
    PPMS_IAppSession *a = nullptr, *b = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &a),
              0u);
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, onResponse, nullptr, &b), 0u);
    // A session takes two numbers in a row, one for the app end and one for the service end, so
    // the first gets 1 and 2 and the second 3 and 4.
    EXPECT_EQ(a->ownId, 1);
    EXPECT_EQ(a->serviceSessionId, 2);
    EXPECT_EQ(b->ownId, 3);
    EXPECT_EQ(b->serviceSessionId, 4);
    EXPECT_EQ(filtered("created "), (std::vector<std::string>{"created 4010002", "created 4010003"}));

    // Read before the close, after which a must no longer be used.
    uint16_t serviceSide = a->serviceSessionId;
    EXPECT_EQ(PPMS_IAppSession_close(a), 0u);
    EXPECT_EQ(filtered("destroyed "), std::vector<std::string>{"destroyed 4010002"});
    uint32_t n = 0;
    PUtil_HashMap_getSize(mgr_->serverSessions, &n);
    EXPECT_EQ(n, 1u);
    PUtil_HashMap_getSize(mgr_->appSessions, &n);
    EXPECT_EQ(n, 1u);

    // Anything still addressed to the closed session is ignored.
    dmtest::clearJournal();
    auto *late = event(PPMS_EVT_REQUEST, 5);
    late->target = serviceSide;
    // A late request is swallowed with 0, while closing a session that is already gone reports 1.
    // In both cases no service hears of it.
    EXPECT_EQ(PPMS_ISvrSvcMgr_handleEvent(mgr_, late), 0u);
    auto *close = event(PPMS_EVT_CLOSE_SESSION, 0);
    close->target = serviceSide;
    EXPECT_EQ(PPMS_ISvrSvcMgr_handleEvent(mgr_, close), 1u);
    EXPECT_TRUE(dmtest::journal().empty());
    EXPECT_EQ(PPMS_IAppSession_close(b), 0u);
}

TEST_F(Framework, AStoppedServiceTakesItsSessionsWithIt)
{
    start();
    PPMS_IAppSession *a = nullptr, *b = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &a),
              0u);
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, onResponse, nullptr, &b), 0u);
    // Stopping the service removes its end of the session, but the app end a stays the client's to
    // close. Its service-side number is noted so that an event can still be aimed at it.
    const uint16_t gone = a->serviceSessionId;
    ASSERT_EQ(PPMS_ISvrSvcMgr_stopSvrSvc(mgr_, PPMS_PLUGIN_DMSVRSVC), 0u);
    uint32_t n = 0;
    PUtil_HashMap_getSize(mgr_->serverSessions, &n);
    EXPECT_EQ(n, 1u);

    // What the stopped service's client still sends reaches nobody (under
    // the sanitizer a freed service would be read here).
    dmtest::clearJournal();
    auto *late = event(PPMS_EVT_REQUEST, 5);
    late->target = gone;
    EXPECT_EQ(PPMS_ISvrSvcMgr_handleEvent(mgr_, late), 0u);
    // The service end is gone already, so this adds no "destroyed" line to the journal.
    PPMS_IAppSession_close(a);
    EXPECT_TRUE(dmtest::journal().empty());

    // The other service's session goes on working.
    EXPECT_EQ(PPMS_IAppSession_close(b), 0u);
    EXPECT_EQ(filtered("destroyed "), std::vector<std::string>{"destroyed 4010003"});
    PUtil_HashMap_getSize(mgr_->serverSessions, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(Framework, AWaitWithoutReplyEndsWithItsStatusAndLeavesTheQueueWorking)
{
    start();
    // Creating a session waits for an answer. With an unknown service id that wait has to end with
    // the error, leave the marker 0x3 in place and keep no app session in the map.
    PPMS_IAppSession *app = reinterpret_cast<PPMS_IAppSession *>(0x3);
    EXPECT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, 0x4019999, onResponse, nullptr, &app),
              PPMS_E_NO_PLUGIN);
    EXPECT_EQ(app, reinterpret_cast<PPMS_IAppSession *>(0x3));
    uint32_t n = 0;
    PUtil_HashMap_getSize(mgr_->appSessions, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(server_->receiving, 0) << "the drain must not stay refused";

    dmtest::clearJournal();
    auto *req = event(PPMS_EVT_SERVICE_REQUEST, 77);
    // This request queues until the drain below; its delivery proves that the failed wait left the
    // queue usable.
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, req);
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    EXPECT_EQ(dmtest::journal(), std::vector<std::string>{"event 4010003 77"});
}

// While a service handles its session's event, the session is found, also
// after a nested synchronous send made by the service has returned.
std::vector<bool> gSameSession;
// The handler's route to the manager; the test sets it after start, when mgr_ is known.
PPMS_ISvrSvcMgr *gMgr = nullptr;
DM_Status nestedHandler(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession *before = nullptr, *after = nullptr;
    PPMS_ISvrSession_getSession(&before);
    PPMS_IAppSession *inner = nullptr;
    // Creating and closing a session are synchronous sends of their own, so both nest inside the
    // outer one. Each must put the outer session back as the current one.
    PPMS_ISvrSvcMgr_createSession(gMgr, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, onResponse, nullptr, &inner);
    PPMS_ISvrSession_getSession(&after);
    // Two null results would also be equal, so the first check asks for a session as well.
    gSameSession.push_back(before != nullptr && before == after);
    PPMS_IAppSession_close(inner);
    PPMS_ISvrSession_getSession(&after);
    gSameSession.push_back(before == after);
    answerOn(before, req, 1);
    return 0;
}

TEST_F(Framework, TheHandledSessionStaysCurrentAcrossNestedSends)
{
    gSameSession.clear();
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, nestedHandler);
    start();
    gMgr = mgr_;
    PPMS_IAppSession *app = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &app),
              0u);
    PPMS_SvrSvcEvent *reply = nullptr;
    ASSERT_EQ(PPMS_IAppSession_send(app, event(PPMS_EVT_REQUEST, 1), nullptr, nullptr, nullptr, &reply), 0u);
    free(reply);
    EXPECT_EQ(gSameSession, (std::vector<bool>{true, true}));
    EXPECT_EQ(PPMS_IAppSession_close(app), 0u);
}

// A service that answers and then sends an indication on the same session:
// both go into the waiting loop, which ends at the answer.
DM_Status answerThenIndicate(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    answerOn(session, req, req->eventId + 1000);
    // The answer is already queued at this point, so the wait will end with this indication still
    // behind it.
    PPMS_ISvrSession_sendReq(session, event(PPMS_EVT_INDICATION, 4242), nullptr, nullptr, nullptr);
    return 0;
}

TEST_F(Framework, WhatArrivesAfterTheReplyOfAWaitIsDeliveredByTheNextDrain)
{
    gCallbackIds.clear();
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, answerThenIndicate);
    start();
    PPMS_IAppSession *app = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &app),
              0u);
    // An event queued before the wait keeps its place behind the stranded one.
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, event(0, 31));
    PPMS_SvrSvcEvent *reply = nullptr;
    ASSERT_EQ(PPMS_IAppSession_send(app, event(PPMS_EVT_REQUEST, 1), nullptr, nullptr, nullptr, &reply), 0u);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->eventId, 1001u);
    free(reply);
    EXPECT_TRUE(gCallbackIds.empty());
    // The indication was not dropped and not delivered: it was moved from the synchronous queue to
    // where the next drain finds it.
    EXPECT_EQ(q_cnt(&server_->syncQueue), 0);
    dmtest::clearJournal();
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    EXPECT_EQ(gCallbackIds, std::vector<uint32_t>{4242});
    EXPECT_EQ(dmtest::journal(), std::vector<std::string>{"event 4010003 31"});
    EXPECT_EQ(PPMS_IAppSession_close(app), 0u);
}

// Records posted while a drain runs wait for the next drain.
DM_Status postsAnother(void *, void *, void *)
{
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, event(0, 1));
}

TEST_F(Framework, ADrainHandlesOnlyWhatWasQueuedWhenItStarted)
{
    start();
    // calloc leaves keep at 0, so the drain frees the record after running it.
    auto *cb = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    cb->type = PPMS_EVT_CALLBACK;
    cb->function = postsAnother;
    PPMS_ISvrContext_sendSvrEvent(server_, cb);
    dmtest::clearJournal();
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    // The callback's own event was queued during the drain, so it is still there and goes out with
    // the second one. Without that limit a callback that posts itself again would keep a drain
    // running forever.
    EXPECT_TRUE(dmtest::journal().empty());
    EXPECT_EQ(q_cnt(&server_->eventQueue), 1);
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    EXPECT_EQ(dmtest::journal(), std::vector<std::string>{"event 4010003 1"});
}

// The active-context switch: which context each side holds after a record
// is activated and deactivated again.
TEST_F(Framework, DeactivatingRestoresTheSavedContextsByTheirKind)
{
    start();
    // Compared by address; other differs from the rest in its kind alone.
    PPMS_ContextRecord s1{PPMS_CONTEXT_SESSION, nullptr}, s2{PPMS_CONTEXT_SESSION, nullptr},
        s3{PPMS_CONTEXT_SESSION, nullptr}, other{1, nullptr};
    // On deactivation the server context gets back what it had. The manager takes its own saved
    // session, failing that the one the server context had saved, and failing both keeps the
    // session that was active: with s1 saved by the server alone, both sides end at s1.
    struct Case {
        const char *name;
        PPMS_ContextRecord *serverBefore, *managerBefore, *activated;
        PPMS_ContextRecord *serverDuring, *managerDuring;
        PPMS_ContextRecord *serverAfter, *managerAfter;
    } cases[] = {
        {"nothing saved: the manager keeps the handled session", nullptr, nullptr, &s2, &s2, &s2, nullptr, &s2},
        {"the same session saved on both sides", &s1, &s1, &s2, &s2, &s2, &s1, &s1},
        {"only the manager saved a session", nullptr, &s1, &s2, &s2, &s2, nullptr, &s1},
        {"only the server context saved a session", &s1, nullptr, &s2, &s2, &s2, &s1, &s1},
        {"both saved sessions: the manager's wins", &s1, &s3, &s2, &s2, &s2, &s1, &s3},
        {"already active: nothing changes", &s1, &s1, &s1, &s1, &s1, &s1, &s1},
        {"a record that is not a session leaves the manager", nullptr, &s1, &other, &other, &s1, nullptr, &s1},
    };
    for (const Case &c : cases) {
        server_->activeContext = c.serverBefore;
        mgr_->activeContext = c.managerBefore;
        // Activation reports the saved contexts here, and deactivateContext needs the same pair to
        // restore them.
        PPMS_ContextRecord *prevServer = nullptr, *prevManager = nullptr;
        ASSERT_EQ(PPMS_ISvrContext_activateContext(server_, c.activated, &prevServer, &prevManager), 0u);
        EXPECT_EQ(server_->activeContext, c.serverDuring) << c.name;
        EXPECT_EQ(mgr_->activeContext, c.managerDuring) << c.name;
        ASSERT_EQ(PPMS_ISvrContext_deactivateContext(server_, c.activated, prevServer, prevManager), 0u);
        EXPECT_EQ(server_->activeContext, c.serverAfter) << c.name;
        EXPECT_EQ(mgr_->activeContext, c.managerAfter) << c.name;
    }
    // The records live on this stack, so neither side may still point at one when TearDown stops
    // the server.
    server_->activeContext = nullptr;
    mgr_->activeContext = nullptr;
}

// A handler that closes another session whose server end the manager still
// holds as its current context: nothing keeps the freed session.
PPMS_IAppSession *gToClose = nullptr;
PPMS_ISvrSession *gSeenAfterClose = nullptr;
// Runs as the second session's handler and closes the first one from inside it, then notes which
// session counts as current before answering.
DM_Status closesOther(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    PPMS_IAppSession_close(gToClose);
    PPMS_ISvrSession_getSession(&gSeenAfterClose);
    answerOn(session, req, 2);
    return 0;
}

TEST_F(Framework, ASessionClosedInsideAHandlerLeavesNoContextBehind)
{
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, answer);
    dmtest::setHandler(PPMS_PLUGIN_DMATTA, closesOther);
    gAnswerer = Answerer{};
    start();
    PPMS_IAppSession *first = nullptr, *second = nullptr;
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr, &first),
              0u);
    ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, onResponse, nullptr, &second),
              0u);
    PPMS_SvrSvcEvent *reply = nullptr;
    ASSERT_EQ(PPMS_IAppSession_send(first, event(PPMS_EVT_REQUEST, 1), nullptr, nullptr, nullptr, &reply), 0u);
    free(reply);
    ASSERT_EQ(gAnswerer.sessionsSeen.size(), 1u);
    // After the close this pointer is good for comparing alone, as the object behind it has been
    // freed.
    PPMS_ISvrSession *firstServerEnd = gAnswerer.sessionsSeen[0];
    PPMS_ISvrSession *current = nullptr;
    PPMS_ISvrSession_getSession(&current);
    EXPECT_EQ(current, firstServerEnd) << "the handled session stays current after its handler";

    gToClose = first;
    ASSERT_EQ(PPMS_IAppSession_send(second, event(PPMS_EVT_REQUEST, 2), nullptr, nullptr, nullptr, &reply), 0u);
    free(reply);
    EXPECT_NE(gSeenAfterClose, firstServerEnd);
    PPMS_ISvrSession_getSession(&current);
    EXPECT_NE(current, firstServerEnd);
    EXPECT_NE(current, nullptr);
    EXPECT_EQ(PPMS_IAppSession_close(second), 0u);
}

int gCalls = 0;
// Checks what the drain hands to a call-back: the record's own first argument, and a non-null
// manager in third place.
DM_Status countCall(void *arg1, void *, void *manager)
{
    ++gCalls;
    EXPECT_EQ(arg1, &gCalls);
    EXPECT_NE(manager, nullptr);
    return 0;
}

TEST_F(Framework, DrainRunsCallbacksInOrderAndLeavesSynchronousRecords)
{
    start();
    gCalls = 0;
    // keep = 1 tells the drain not to free the record. It has static storage, so freeing it would
    // be an error; the copy in once has keep at 0 and is left to the framework.
    static PPMS_CallbackEvent kept{};
    kept.type = PPMS_EVT_CALLBACK;
    kept.function = countCall;
    kept.arg1 = &gCalls;
    kept.keep = 1;
    auto *once = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    *once = kept;
    once->keep = 0;
    PPMS_ISvrContext_sendSvrEvent(server_, &kept);
    PPMS_ISvrContext_sendSvrEvent(server_, once);
    auto *sync = event(PPMS_EVT_ANSWER, 3);
    // The last argument 1 puts the event in the synchronous queue, which is why the count there is
    // 1 after the drain.
    PPMS_ISvrContext_send(server_, sync, 1);

    // Ten requests posted from another thread, handled in posting order.
    std::thread poster([] {
        for (uint32_t i = 0; i < 10; ++i)
            PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, event(0, i));
    });
    // Joining first puts ten requests in the queue before the drain starts, as a drain takes what
    // is queued at its start.
    poster.join();
    dmtest::clearJournal();
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    EXPECT_EQ(gCalls, 2);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("event 4010003 " + std::to_string(i));
    EXPECT_EQ(dmtest::journal(), expected);
    EXPECT_EQ(q_cnt(&server_->syncQueue), 1) << "a drain leaves the synchronous queue alone";
    EXPECT_EQ(q_cnt(&server_->eventQueue), 0);

    // The kept record can be posted again: it was not freed.
    PPMS_ISvrContext_sendSvrEvent(server_, &kept);
    // Stands for a synchronous wait in progress: the drain is refused, and the kept record stays
    // queued for the call after it. That makes 2 + 1 = 3 calls.
    server_->receiving = 1;
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), PPMS_E_QUEUE_BUSY);
    server_->receiving = 0;
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    EXPECT_EQ(gCalls, 3);
}

} // namespace

namespace {

TEST_F(Framework, AnExplicitResetClearsTheRegistryOnlyBeforeTheBootstrapMarker)
{
    start();
    // Opens the folder anew for the count, so the result comes from the registry as it is now and
    // not from a folder opened before the reset.
    auto stored = [&] {
        PPMS_IRegFolder *base = nullptr;
        PPMS_IRegistrySvc_getRegFolder(server_->pluginContext->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2,
                                       &base);
        uint32_t *keys = nullptr, n = 0;
        PPMS_IRegFolder_getKeys(base, &keys, &n);
        free(keys);
        PPMS_IRegFolder_destroyIns(base);
        return n;
    };
    auto put = [&] {
        PPMS_IRegFolder *base = nullptr;
        PPMS_IRegistrySvc_getRegFolder(server_->pluginContext->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2,
                                       &base);
        PPMS_IRegFolder_setValue(base, 1, 1, "v", 1);
        PPMS_IRegFolder_destroyIns(base);
    };
    put();
    std::string marker = root_ + "/data/data/com.quenor.android.dmclient/bootstrap.dat";
    // Opening for writing creates an empty file; its presence is enough to block the reset.
    FILE *f = fopen(marker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(PPMS_IRegistrySvc_RegistryReset(), 0u);
    EXPECT_EQ(stored(), 1u) << "the factory bootstrap confirmed the data";
    remove(marker.c_str());
    EXPECT_EQ(PPMS_IRegistrySvc_RegistryReset(), 0u);
    EXPECT_EQ(stored(), 0u);
    // One line in two resets: the first did not even try to delete, as a failed try would also
    // have been journalled.
    EXPECT_EQ(filtered("delete "), std::vector<std::string>{"delete ok"});
}

// A service closes its own end: the client's app session goes from its map.
PPMS_ISvrSession *gServiceEnd = nullptr;
// Sends no answer, so it has to be reached with sendReq; a synchronous send would wait for a reply
// that does not come.
DM_Status remember(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession_getSession(&gServiceEnd);
    free(req);
    return 0;
}

// An app session to the DM server service, whose end of it is then kept in
// gServiceEnd.
class ServiceEnd : public Framework {
protected:
    void openServiceEnd()
    {
        gServiceEnd = nullptr;
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, remember);
        start();
        PPMS_IAppSession *app = nullptr;
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(mgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, onResponse, nullptr,
                                                &app),
                  0u);
        PPMS_IAppSession_sendReq(app, event(PPMS_EVT_REQUEST, 1), nullptr, nullptr, nullptr);
        // sendReq just queued the request; this drain runs remember, which fills gServiceEnd.
        // Callers check it for null before use.
        EXPECT_EQ(PPMS_ISvrContext_handleEvent(server_), 0u);
    }
};

TEST_F(ServiceEnd, AServiceClosingItsSessionRemovesTheClientsEnd)
{
    openServiceEnd();
    ASSERT_NE(gServiceEnd, nullptr);
    EXPECT_EQ(PPMS_ISvrSession_close(gServiceEnd), 0u);
    // Starts at 9 so that a call that writes nothing cannot pass for an empty map.
    uint32_t n = 9;
    PUtil_HashMap_getSize(mgr_->appSessions, &n);
    EXPECT_EQ(n, 0u);
    PUtil_HashMap_getSize(mgr_->serverSessions, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(server_->receiving, 0);
}

// A service that closes the ended session with the framework's slot frees
// both ends and keeps no pointer to what was freed.
TEST_F(ServiceEnd, TheClosingSessionSlotClosesBothEndsAndForgetsTheSession)
{
    openServiceEnd();
    ASSERT_NE(gServiceEnd, nullptr);
    PPMS_ServicePlugin plugin{};
    EXPECT_EQ(PPMS_ServicePlugin_sessionCreated(&plugin, gServiceEnd), 0u);
    EXPECT_EQ(plugin.svrSession, gServiceEnd);
    EXPECT_EQ(PPMS_ServicePlugin_sessionClosed(&plugin, gServiceEnd), 0u);
    EXPECT_EQ(plugin.svrSession, nullptr);
    uint32_t n = 9;
    PUtil_HashMap_getSize(mgr_->appSessions, &n);
    EXPECT_EQ(n, 0u);
    PUtil_HashMap_getSize(mgr_->serverSessions, &n);
    EXPECT_EQ(n, 0u);
}

// What a service keeps as its session through each way of keeping: a null
// plug-in keeps nothing and does not fail.
TEST(ServicePlugin, KeepsAndForgetsItsSessionAsItsFlagsSay)
{
    // Empty sessions serve, as they are compared by address.
    PPMS_ISvrSession a{}, b{};
    struct Case {
        uint32_t how;
        PPMS_ISvrSession *afterSecond; // a, then b created
        PPMS_ISvrSession *afterOtherEnds;
    };
    // With no flags the later session replaces the earlier, and the end of either clears the
    // pointer: a, b, then a ends gives null. KEEP_FIRST holds on to a, and FORGET_OWN ignores the
    // end of a session that is not the kept one, so b survives the end of a.
    const Case cases[] = {
        {0, &b, nullptr},
        {PPMS_SESSION_KEEP_FIRST, &a, nullptr},
        {PPMS_SESSION_FORGET_OWN, &b, &b},
        {PPMS_SESSION_KEEP_FIRST | PPMS_SESSION_FORGET_OWN, &a, &a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        PPMS_ServicePlugin plugin{};
        EXPECT_EQ(PPMS_ServicePlugin_keepSession(&plugin, &a, c.how), 0u);
        EXPECT_EQ(plugin.svrSession, &a);
        EXPECT_EQ(PPMS_ServicePlugin_keepSession(&plugin, &b, c.how), 0u);
        EXPECT_EQ(plugin.svrSession, c.afterSecond);
        // The session that was not kept ends first, then the kept one; after the second the
        // pointer must be null whatever the flags.
        PPMS_ISvrSession *other = c.afterSecond == &a ? &b : &a;
        EXPECT_EQ(PPMS_ServicePlugin_forgetSession(&plugin, other, c.how), 0u);
        EXPECT_EQ(plugin.svrSession, c.afterOtherEnds);
        EXPECT_EQ(PPMS_ServicePlugin_forgetSession(&plugin, c.afterSecond, c.how), 0u);
        EXPECT_EQ(plugin.svrSession, nullptr);
        EXPECT_EQ(PPMS_ServicePlugin_keepSession(nullptr, &a, c.how), 0u);
        EXPECT_EQ(PPMS_ServicePlugin_forgetSession(nullptr, &a, c.how), 0u);
    }
}

// Distinct results tell which function a slot ended up with.
DM_Status startSlot(PPMS_IPlugin *) { return 11; }
DM_Status stopSlot(PPMS_IPlugin *) { return 12; }
DM_Status handleSlot(PPMS_IPlugin *, PPMS_SvrSvcEvent *) { return 13; }

// The class block gets the service's operations in the framework's slots and
// leaves init and destroy empty, so that the framework's own destroy runs.
TEST(ServicePlugin, InitClassFillsTheServiceSlots)
{
    EXPECT_EQ(PPMS_ServicePlugin_initClass(nullptr, nullptr), PPMS_E_NULL);
    const PPMS_ServicePluginSlots slots = {startSlot, stopSlot, PPMS_ServicePlugin_sessionCreated,
                                           PPMS_ServicePlugin_sessionClosed, handleSlot};
    // A class block as the object model hands it over: zero-filled, then a
    // leftover in init and destroy that the fill must clear.
    auto *block = static_cast<DM_PBase_ObjectClass *>(calloc(PPMS_PLUGIN_SLOTS + 1, sizeof(DM_PBase_ObjectClass)));
    ASSERT_NE(block, nullptr);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_INIT, startSlot);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_DESTROY, startSlot);
    EXPECT_EQ(PPMS_ServicePlugin_initClass(block, &slots), 0u);
    DM_PBase_Object instance{block};
    EXPECT_EQ(DM_PBASE_SLOT(&instance, PPMS_PLUGIN_SLOT_INIT, PPMS_PluginFn), nullptr);
    EXPECT_EQ(DM_PBASE_SLOT(&instance, PPMS_PLUGIN_SLOT_DESTROY, PPMS_PluginFn), nullptr);
    // Null arguments will do, since the three stubs ignore them.
    EXPECT_EQ(DM_PBASE_CALL(&instance, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(nullptr), 11u);
    EXPECT_EQ(DM_PBASE_CALL(&instance, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(nullptr), 12u);
    EXPECT_EQ(DM_PBASE_SLOT(&instance, PPMS_PLUGIN_SLOT_SESSION_CREATED, PPMS_PluginSessionFn),
              PPMS_ServicePlugin_sessionCreated);
    EXPECT_EQ(DM_PBASE_SLOT(&instance, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, PPMS_PluginSessionFn),
              PPMS_ServicePlugin_sessionClosed);
    EXPECT_EQ(DM_PBASE_CALL(&instance, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(nullptr, nullptr), 13u);
    free(block);
}

} // namespace
