// The DM thread run for real in the test process: init on signal 57, posted
// requests, synchronous calls inside the loop, timers, and the stop rules.
// Every other thread of the process blocks the DM signals, as a host must.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <android/log.h>
#include <mutex>

#include "DMClientAdaptor.h"
#include "DM_PSvc_Rex_Timer.h"
#include "DM_Signals.h"
#include "DM_Task.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"
#include "dm_thread_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using dmtest::waitFor;

bool journalHas(const std::string &line)
{
    for (const std::string &l : dmtest::journal())
        if (l == line)
            return true;
    return false;
}

std::vector<std::string> withPrefix(const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : dmtest::journal())
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

PPMS_SvrSvcEvent *request(uint32_t id) { return PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, id, 1); }

class DmThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigset_t set;
        DM_Signals_fillWaitSet(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
    }
    void startThread()
    {
        ASSERT_EQ(pthread_create(&thread_, nullptr, dm_task, nullptr), 0);
        running_ = true;
        ASSERT_TRUE(waitFor([] { return dm_task_isWaiting() == 1; }));
        ASSERT_EQ(pthread_kill(thread_, DM_SIG_INIT), 0);
        ASSERT_TRUE(waitFor([] { return journalHas("event 900"); })) << "Java is told the client is up";
    }
    bool stopThread()
    {
        dm_task_requestStop();
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        bool joined = pthread_timedjoin_np(thread_, nullptr, &deadline) == 0;
        running_ = !joined;
        return joined;
    }
    void TearDown() override
    {
        if (running_ && !stopThread())
            std::_Exit(3); // a DM thread that does not stop would hang the process
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }
    std::string root_;
    pthread_t thread_{};
    bool running_ = false;
};

TEST_F(DmThread, StartsServicesInOrderAndStopsOnlyOnItsOwnersRequest)
{
    startThread();
    EXPECT_EQ(withPrefix("start "), (std::vector<std::string>{"start 4010002", "start 4020001", "start 4020002",
                                                              "start 4010003"}));
    EXPECT_EQ(dm_task_isInitialized(), 1);

    // A second init keeps the running server and tells Java again.
    dmtest::clearJournal();
    pthread_kill(thread_, DM_SIG_INIT);
    ASSERT_TRUE(waitFor([] { return journalHas("event 900"); }));
    EXPECT_TRUE(withPrefix("start").empty());
    EXPECT_FALSE(journalHas("adaptor init"));

    // A process-directed SIGQUIT (a VM's thread-dump request), one queued
    // with a wrong mark and signal 58 leave the engine running.
    kill(getpid(), SIGQUIT);
    union sigval wrong;
    wrong.sival_int = 12345;
    pthread_sigqueue(thread_, SIGQUIT, wrong);
    pthread_kill(thread_, DM_SIG_SPARE);
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, request(41));
    ASSERT_TRUE(waitFor([] { return journalHas("event 4010003 41"); }));
    EXPECT_EQ(dm_task_isWaiting(), 1);
    EXPECT_TRUE(withPrefix("stop ").empty());

    dmtest::clearJournal();
    ASSERT_TRUE(stopThread());
    EXPECT_EQ(withPrefix("stop "), (std::vector<std::string>{"stop 4010003", "stop 4020002", "stop 4020001",
                                                             "stop 4010002"}));
    EXPECT_TRUE(journalHas("adaptor uninit"));
    EXPECT_EQ(dm_task_isWaiting(), 0);
    EXPECT_EQ(dm_task_isInitialized(), 0);
}

TEST_F(DmThread, RequestsFromAnotherThreadAreHandledInOrder)
{
    startThread();
    dmtest::clearJournal();
    std::thread poster([] {
        for (uint32_t i = 0; i < 10; ++i)
            PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(i));
    });
    poster.join();
    ASSERT_TRUE(waitFor([] { return withPrefix("event 4010002").size() == 10; }));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("event 4010002 " + std::to_string(i));
    EXPECT_EQ(withPrefix("event 4010002"), expected);
}

// The DM thread's log lines, as the log layer hands them over (its hook
// runs under the layer's lock, on the logging thread).
class LogLines {
public:
    LogLines() { androidhost_log_set_hook(add, this); }
    ~LogLines() { androidhost_log_set_hook(nullptr, nullptr); }
    size_t count(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const std::string &l : lines_)
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.clear();
    }

private:
    static void add(int, const char *, const char *text, void *self)
    {
        auto *me = static_cast<LogLines *>(self);
        std::lock_guard<std::mutex> hold(me->lock_);
        me->lines_.push_back(text);
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

const char kEventWake[] = "PPMS_SVRMGR_EVENT_Q_SIG Signal recieved in function dmtask_signalhandler";

// Records posted while the event signal is pending ride on it: posts from
// the DM thread during a drain are run by one later wake, as many posts
// from several threads at once are all run, none waiting for a signal that
// was never sent.
TEST_F(DmThread, PostsWhileTheEventSignalIsPendingShareItAndAllRun)
{
    std::atomic<int> handled{0};
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [&handled](PPMS_IPlugin *, PPMS_SvrSvcEvent *ev) {
        if (ev->eventId == 1)
            for (int i = 0; i < 50; ++i)
                PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(2));
        free(ev);
        ++handled;
        return DM_Status{0};
    });
    startThread();
    LogLines log;
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(1));
    ASSERT_TRUE(waitFor([&] { return handled.load() == 51; }));
    // The wake of the first post and the one wake its 50 posts share, each
    // with its line.
    ASSERT_TRUE(waitFor([&] { return log.count(kEventWake) >= 2; }));
    EXPECT_EQ(2u, log.count(kEventWake));
    EXPECT_EQ(2u, log.count("dmtask_signalhandler Signal Received 10"));

    handled = 0;
    const int kPosters = 4, kEach = 400;
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t)
        posters.emplace_back([] {
            for (int i = 0; i < kEach; ++i)
                PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(3));
        });
    for (std::thread &t : posters)
        t.join();
    EXPECT_TRUE(waitFor([&] { return handled.load() == kPosters * kEach; }, 30)) << handled.load();
}

// The agent (0x4010003) calls the DM server service (0x4010002)
// synchronously; the service answers at once, into the waiting loop.
DM_Status agentCalls(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    uint32_t target = static_cast<uint32_t>(req->eventId);
    free(req);
    PPMS_ISvrSvcMgr *mgr = nullptr;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    mgr = pc->svcMgr;
    PPMS_IAppSession *app = nullptr;
    DM_Status st = PPMS_ISvrSvcMgr_createSession(mgr, PPMS_PLUGIN_DMSVR, target, nullptr, nullptr, &app);
    dmtest::note("session " + dmtest::hex(st));
    if (st != 0)
        return st;
    PPMS_SvrSvcEvent *reply = nullptr;
    st = PPMS_IAppSession_send(app, PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 5, 1), nullptr, nullptr, nullptr,
                               &reply);
    dmtest::note("reply " + std::to_string(st) + " " + std::to_string(reply != nullptr ? reply->eventId : 0) +
                 (pthread_equal(pthread_self(), dm_task_threadId()) ? " on the DM thread" : " elsewhere"));
    free(reply);
    PPMS_IAppSession_close(app);
    return 0;
}

DM_Status serviceAnswers(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    PPMS_SvrSvcEvent *a = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, req->eventId * 100, 1);
    a->sequence = req->sequence;
    free(req);
    return PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
}

TEST_F(DmThread, SynchronousCallsAreAnsweredInsideTheLoopAndAFailedWaitLeavesItWorking)
{
    dmtest::setHandler(PPMS_PLUGIN_DMATTA, agentCalls);
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serviceAnswers);
    startThread();
    dmtest::clearJournal();
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, request(PPMS_PLUGIN_DMSVRSVC));
    ASSERT_TRUE(waitFor([] { return !withPrefix("reply").empty(); }));
    EXPECT_EQ(withPrefix("reply"), std::vector<std::string>{"reply 0 500 on the DM thread"});

    // A session to a service that no module lists: the wait fails...
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMATTA, request(0x4019999));
    ASSERT_TRUE(waitFor([] { return journalHas("session 1000101"); }));
    // ...and later requests are still drained.
    dmtest::clearJournal();
    for (uint32_t i = 0; i < 3; ++i)
        PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, request(i));
    EXPECT_TRUE(waitFor([] { return withPrefix("event 4020001").size() == 3; }));
}

// A DM timer set by a service expires as a call-back on the DM thread.
PSvc_TimerClientContext gRecord;
DM_PSvc_Rex_Timer_Timer *gTimer = nullptr;
int gTimerData = 0;
DM_Status timerFired(void *data)
{
    dmtest::note(std::string("timer ") + (data == &gTimerData ? "data" : "wrong") +
                 (pthread_equal(pthread_self(), dm_task_threadId()) ? " on the DM thread" : " elsewhere"));
    return 0;
}

DM_Status setsTimer(PPMS_IPlugin *, PPMS_SvrSvcEvent *req)
{
    free(req);
    gRecord = PSvc_TimerClientContext{nullptr, nullptr, &gTimerData, timerFired};
    PSvc_ITimerSvc_getSvr(&gRecord);
    PSvc_ITimerSvc_getClientContext(&gRecord);
    void *svc = nullptr;
    PPMS_IPluginContext_getTimerSvc(nullptr, &svc);
    DM_Status st = DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(static_cast<DM_PSvc_Rex_Timer_TimerSvc *>(svc),
                                                          DM_PSvc_Rex_Timer_TimerSvc_handleExpiry, &gRecord, 1000,
                                                          DM_TIMER_ONESHOT, &gTimer);
    dmtest::note("armed " + std::to_string(st));
    return 0;
}

TEST_F(DmThread, TimersExpireAsCallbacksOnTheDmThread)
{
    dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, setsTimer);
    startThread();
    dmtest::clearJournal();
    auto t0 = Clock::now();
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, request(1));
    ASSERT_TRUE(waitFor([] { return !withPrefix("timer").empty(); }, 4));
    double waited = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(withPrefix("armed"), std::vector<std::string>{"armed 0"});
    EXPECT_EQ(withPrefix("timer"), std::vector<std::string>{"timer data on the DM thread"});
    EXPECT_GT(waited, 0.8);
    ASSERT_TRUE(stopThread());
    free(gTimer); // a one-shot that expired is out of the heap; its record is the caller's
    gTimer = nullptr;
}

// Posters keep posting while the DM thread stops: each post lands in the
// running server's queue or is refused once stop has begun; none reaches
// the context that stop frees (AddressSanitizer would see it).
TEST_F(DmThread, PostsRacingAStopAreQueuedOrRefusedNeverLost)
{
    for (int round = 0; round < 12; ++round) {
        dmtest::resetServices();
        startThread();
        std::atomic<bool> done{false};
        std::atomic<int> refused{0};
        std::vector<std::thread> posters;
        // The posters end with the round, also when an assertion ends it early.
        struct JoinAtEnd {
            std::atomic<bool> &done;
            std::vector<std::thread> &threads;
            ~JoinAtEnd()
            {
                done = true;
                for (std::thread &t : threads)
                    t.join();
            }
        } joinAtEnd{done, posters};
        for (int t = 0; t < 3; ++t)
            posters.emplace_back([&] {
                while (!done.load())
                    if (PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(7)) != 0)
                        ++refused;
            });
        ASSERT_TRUE(waitFor([] { return !withPrefix("event 4010002").empty(); }, 30));
        ASSERT_TRUE(stopThread());
        ASSERT_TRUE(waitFor([&] { return refused.load() > 0; }, 30)) << "a stopped server refuses posts";
    }
    EXPECT_NE(PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(8)), 0u);
}

// A poster faster than its handler keeps the event queue full; a timer set
// before and a stop asked meanwhile are still served.
TEST_F(DmThread, AFullEventQueueHoldsBackNeitherTimersNorStop)
{
    std::atomic<int> handled{0};
    dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [&handled](PPMS_IPlugin *, PPMS_SvrSvcEvent *ev) {
        free(ev);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++handled;
        return DM_Status{0};
    });
    dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, setsTimer);
    startThread();
    dmtest::clearJournal();
    PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, request(1));
    std::atomic<bool> done{false};
    std::thread poster([&] {
        int posted = 0;
        while (!done.load()) {
            if (posted - handled.load() >= 2000) { // keep the backlog bounded
                std::this_thread::yield();
                continue;
            }
            if (PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, request(2)) == 0)
                ++posted;
        }
    });
    bool timerServed = waitFor([] { return !withPrefix("timer").empty(); }, 5);
    bool stopped = stopThread();
    done = true;
    poster.join();
    if (!stopped)
        stopped = stopThread();
    EXPECT_TRUE(timerServed);
    EXPECT_TRUE(stopped);
    EXPECT_GT(handled.load(), 0);
    free(gTimer);
    gTimer = nullptr;
}

} // namespace
