/*
 * Runs CVScheduler against recorded bridge hooks, with no Java involved. The fixture points g_java
 * at its own recorder and installs the hooks, so posts, timer calls and detaches end up in lists
 * the tests can read, while sends reach EngineProc or UiProc directly and land in g_log. Other
 * tests drive the ring queues through their static functions, from one thread and from several.
 * The last two run the timer loop, first by a direct call and then on the scheduler's own thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AndroidScheduler.h"
#include "EngineEnv.h"
#include "VJavaBridge.h"
#include "VMem.h"

using namespace zmengine;

namespace {

// Stands where the Java bridge will be: records what would go to Java.
struct JavaRecorder {
    // Guards posts and calls, because the timer loop posts from its own thread while the test
    // reads. The two counters are atomic and need no lock.
    std::mutex mu;
    std::vector<std::array<int, 4>> posts;
    std::vector<std::array<int, 3>> calls;
    std::atomic<int> detaches{0};
    std::atomic<int> vmKnown{1};
};
JavaRecorder* g_java = nullptr;

void RecPost(int bus, int m, int w, int l) {
    std::lock_guard<std::mutex> g(g_java->mu);
    g_java->posts.push_back({bus, m, w, l});
}
void RecCall(int c, int a, int b) {
    std::lock_guard<std::mutex> g(g_java->mu);
    g_java->calls.push_back({c, a, b});
}
void RecDetach() {
    g_java->detaches++;
}
int RecVmKnown() {
    return g_java->vmKnown.load();
}

class SchedulerTest : public ::testing::Test {
protected:
    // The recorders use g_java without a null check, so it is set before the hooks go in and
    // cleared only after they are taken out.
    void SetUp() override {
        g_java = &java;
        VJavaBridgeHooks hooks = {RecPost, RecCall, RecDetach, RecVmKnown};
        VJava_InstallHooks(&hooks);
    }
    void TearDown() override {
        VJava_InstallHooks(nullptr);
        g_java = nullptr;
    }
    zmtest::EngineEnv env;
    JavaRecorder java;
};

struct ProcLog {
    std::vector<std::array<unsigned long, 4>> seen;
};
// The procedures write here unchecked, so a test must set it before it sends anything to a started
// scheduler.
ProcLog* g_log = nullptr;

// The leading 1 or 2 in each entry tells which procedure ran. A non-null ctx would turn the result
// into -1, so an expected 1008 for message 8 also proves that ctx was null.
long EngineProc(void* ctx, unsigned int m, unsigned int w, unsigned long l) {
    g_log->seen.push_back({1, m, w, l});
    return ctx ? -1 : 1000 + m;
}
long UiProc(void* ctx, unsigned int m, unsigned int w, unsigned long l) {
    g_log->seen.push_back({2, m, w, l});
    return ctx ? -1 : 2000 + m;
}

}  // namespace

TEST_F(SchedulerTest, SendRunsTheBusProcedureOnlyWhileStarted) {
    ProcLog log;
    g_log = &log;
    CVScheduler s;
    EXPECT_EQ(s.Init(), 1);
    EXPECT_EQ(s.IsStopped(), 1);
    EXPECT_EQ(s.SendMessage(EMSGTYPE_ENGINE, 5, 0, 0), 0) << "constructed stopped";
    EXPECT_EQ(s.start(EngineProc, UiProc), 1);
    struct Case {
        int bus;
        unsigned m;
        // Buses 1 and 2 reach their procedures; 3 and 0 have none and answer 0, which is why only
        // two entries are logged.
        long expected;
    } cases[] = {{1, 8, 1008}, {2, 9, 2009}, {3, 9, 0}, {0, 9, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(s.SendMessage(static_cast<EMSGTYPE>(c.bus), c.m, 7, -3), c.expected) << c.bus;
    ASSERT_EQ(log.seen.size(), 2u);
    // The signed -3 is widened with its sign, so the procedure sees the top of the unsigned long
    // range.
    EXPECT_EQ(log.seen[0][3], static_cast<unsigned long>(-3L));
    EXPECT_EQ(s.stop(), 1);
    EXPECT_EQ(s.SendMessage(EMSGTYPE_ENGINE, 8, 0, 0), 0);
    EXPECT_EQ(log.seen.size(), 2u) << "nothing is called after stop";
    g_log = nullptr;
}

TEST_F(SchedulerTest, PostGoesToJavaAndAlwaysAnswersZero) {
    CVScheduler s;
    EXPECT_EQ(s.PostMessage(EMSGTYPE_ENGINE, 1002, 3, 4), 0);
    EXPECT_TRUE(java.posts.empty()) << "nothing is posted while stopped";
    s.start(nullptr, nullptr);
    EXPECT_EQ(s.PostMessage(EMSGTYPE_ENGINE, 1002, 3, 4), 0);
    // Values cross the bridge as int, so 0xFFFFFFFF is recorded as -1.
    EXPECT_EQ(s.PostMessage(EMSGTYPE_UI, 9, 0xFFFFFFFFu, -2), 0);
    EXPECT_EQ(s.PostMessage(static_cast<EMSGTYPE>(7), 1, 2, 3), 0) << "another bus still goes to Java";
    ASSERT_EQ(java.posts.size(), 3u);
    EXPECT_EQ(java.posts[0], (std::array<int, 4>{1, 1002, 3, 4}));
    EXPECT_EQ(java.posts[1], (std::array<int, 4>{2, 9, -1, -2}));
    EXPECT_EQ(java.posts[2], (std::array<int, 4>{7, 1, 2, 3}));
    s.stop();
    s.PostMessage(EMSGTYPE_ENGINE, 1, 1, 1);
    EXPECT_EQ(java.posts.size(), 3u);
}

// The scheduler is never started here: timers go to Java even while it is stopped. SetTimer
// answers the id it was given, and 512 carries 0 in its last place.
TEST_F(SchedulerTest, TimersAreTheJavaCalls511And512) {
    CVScheduler s;
    EXPECT_EQ(s.SetTimer(1005, 8000), 1005u);
    EXPECT_EQ(s.KillTimer(1005), 1);
    EXPECT_EQ(s.KillTimer(77), 1) << "unknown ids go to Java as they are";
    ASSERT_EQ(java.calls.size(), 3u);
    EXPECT_EQ(java.calls[0], (std::array<int, 3>{511, 1005, 8000}));
    EXPECT_EQ(java.calls[1], (std::array<int, 3>{512, 1005, 0}));
    EXPECT_EQ(java.calls[2], (std::array<int, 3>{512, 77, 0}));
}

// Takes out the hooks SetUp installed. SetTimer still answers its id, so the result does not tell
// whether Java was reached.
TEST_F(SchedulerTest, WithoutABridgeNothingLeavesAndNothingBreaks) {
    VJava_InstallHooks(nullptr);
    CVScheduler s;
    s.start(nullptr, nullptr);
    EXPECT_EQ(s.PostMessage(EMSGTYPE_ENGINE, 1, 2, 3), 0);
    EXPECT_EQ(s.SetTimer(4, 5), 4u);
    EXPECT_EQ(s.SendMessage(EMSGTYPE_ENGINE, 1, 2, 3), 0) << "no procedure";
    EXPECT_TRUE(java.posts.empty());
}

// Inserts 0 to 49. The fiftieth insert pushes out message 0 and still answers 1, so the caller is
// not told of the loss; reading then gives 1 to 49 in order and after that 0.
TEST_F(SchedulerTest, RingQueueHoldsFortyNineAndDropsTheOldest) {
    CVScheduler s;
    for (unsigned i = 0; i < 50; ++i) {
        tagV_MSG m = {i, i * 2, -static_cast<int32_t>(i)};
        ASSERT_EQ(CVScheduler::InsertQuey(&s.m_engineQueue, m), 1);
    }
    tagV_MSG out;
    for (unsigned i = 1; i < 50; ++i) {
        ASSERT_EQ(s.GetMessage(EMSGTYPE_ENGINE, &out), 1) << i;
        EXPECT_EQ(out.message, i);
        EXPECT_EQ(out.wparam, i * 2);
        EXPECT_EQ(out.lparam, -static_cast<int32_t>(i));
    }
    EXPECT_EQ(s.GetMessage(EMSGTYPE_ENGINE, &out), 0);
    // Bus 3 has no queue, which gives the same answer as an empty one.
    EXPECT_EQ(s.GetMessage(static_cast<EMSGTYPE>(3), &out), 0);
    tagV_MSG m = {1, 2, 3};
    EXPECT_EQ(CVScheduler::InsertQuey(nullptr, m), 0);
    EXPECT_EQ(CVScheduler::GetFromQuery(nullptr, &out), 0);
}

// The message must survive a second start while running, and must be gone after stop and start.
TEST_F(SchedulerTest, StartClearsTheQueuesOnlyWhenStopped) {
    CVScheduler s;
    tagV_MSG m = {42, 0, 0};
    s.start(nullptr, nullptr);
    CVScheduler::InsertQuey(&s.m_uiQueue, m);
    s.start(EngineProc, UiProc);  // running: only the procedures change
    tagV_MSG out;
    EXPECT_EQ(s.GetMessage(EMSGTYPE_UI, &out), 1);
    EXPECT_EQ(out.message, 42u);
    CVScheduler::InsertQuey(&s.m_uiQueue, m);
    s.stop();
    s.start(EngineProc, UiProc);
    EXPECT_EQ(s.GetMessage(EMSGTYPE_UI, &out), 0);
}

// Two writers insert 200 messages in total while one reader removes them. The sum is only bounded
// from above, because a slow reader lets the ring fill up and drop old messages.
TEST_F(SchedulerTest, RingQueueLockExcludesConcurrentWriters) {
    CVScheduler s;
    std::atomic<int> taken{0};
    std::thread reader([&] {
        tagV_MSG out;
        // The limit on tries ends the reader even when dropped messages keep it from ever reaching
        // 200.
        for (int i = 0; i < 4000 && taken < 200; ++i)
            if (CVScheduler::GetFromQuery(&s.m_engineQueue, &out)) taken++;
    });
    std::vector<std::thread> ws;
    for (int t = 0; t < 2; ++t)
        ws.emplace_back([&] {
            for (unsigned i = 0; i < 100; ++i) {
                tagV_MSG m = {i, 0, 0};
                CVScheduler::InsertQuey(&s.m_engineQueue, m);
            }
        });
    for (auto& w : ws) w.join();
    reader.join();
    tagV_MSG out;
    int rest = 0;
    while (CVScheduler::GetFromQuery(&s.m_engineQueue, &out)) rest++;
    EXPECT_LE(taken + rest, 200);
    EXPECT_LE(rest, 49);
    // Zero means that no thread left the queue's lock taken.
    EXPECT_EQ(s.m_engineQueue.lock.load(), 0);
}

// Calling MsgProcess directly is possible only because it returns at once without a VM; no detach
// follows, as nothing was attached.
TEST_F(SchedulerTest, TimerLoopDoesNothingWithoutTheVm) {
    java.vmKnown = 0;
    CVScheduler s;
    EXPECT_EQ(CVScheduler::MsgProcess(&s), 0u);
    EXPECT_EQ(java.detaches.load(), 0);
    EXPECT_EQ(CVScheduler::MsgProcess(nullptr), 0u);
}

// Fills the timer table by hand, since SetTimer goes to Java and leaves it alone. The loop runs
// while stopped, then started, then is ended by UnInit.
TEST_F(SchedulerTest, TimerLoopPostsExpiriesAndDetachesAtTheEnd) {
    CVScheduler s;
    s.m_pTimers = V_New<tagTimerEntry>(2);
    ASSERT_NE(s.m_pTimers, nullptr);
    s.m_nTimerCount = 2;
    s.m_pTimers[0] = {1000, 0, 0};                      // expires every pass
    s.m_pTimers[1] = {2000, 3600u * 1000u, V_GetMonotonicTick()};  // never in this test
    ASSERT_EQ(s.m_thread.CreateThread(CVScheduler::MsgProcess, &s, EThreadCreateRunning), 1);
    // Stopped: no expiry is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard<std::mutex> g(java.mu);
        EXPECT_TRUE(java.posts.empty());
    }
    s.start(nullptr, nullptr);
    // Polls for up to about three seconds instead of one fixed sleep, so a slow machine does not
    // fail the test. The lock is dropped before sleeping, or the loop could not record its posts.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> g(java.mu);
            if (java.posts.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the loop; the detach may come a little later on that thread, hence the wait below.
    s.UnInit();
    for (int i = 0; i < 300 && java.detaches == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(java.detaches.load(), 1);
    std::lock_guard<std::mutex> g(java.mu);
    ASSERT_GE(java.posts.size(), 2u);
    // An expiry is a post to bus 1 with message 8 and the timer id as wparam. The one-hour timer
    // 2000 must not show up.
    for (auto& p : java.posts) EXPECT_EQ(p, (std::array<int, 4>{1, 8, 1000, 0}));
}
