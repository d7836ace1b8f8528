/*
 * Tests the platform layer's lock, thread, event, named semaphore and scope guard, mostly through
 * their 1 or 0 answers. Helper threads hold a lock or signal an event while the test thread waits
 * on it, and joins or polled flags bring them together again. Timing is checked by lower bounds or
 * outcomes, not by exact durations. Several tests create an EngineEnv first, before they start a
 * CVThread or create an event. Semaphore names are shared across the system, so each one carries
 * the process id.
 */
#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineEnv.h"
#include "VMem.h"
#include "VMutex.h"
#include "VThread.h"

using namespace zmengine;

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Holds a lock on its own thread until told to let go.
class Holder {
public:
    // Returns only once the thread owns the lock, so a test can count on it being taken from the
    // next line on. The thread starts in the body, when all members, the flags included, are
    // already initialised.
    explicit Holder(CVMutex& m) : m_(m) {
        t_ = std::thread([this] {
            m_.Lock(CVMutex::kInfinite);
            held_ = true;
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_.Unlock();
            held_ = false;
        });
        while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Sleeps on the calling thread, so a test that has to wait for the lock meanwhile must call it
    // from another thread.
    void ReleaseAfter(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        release_ = true;
    }
    // Also lets go when ReleaseAfter was never called; without that the join would hang. The mutex
    // must outlive this object, so tests declare it first.
    ~Holder() {
        release_ = true;
        t_.join();
    }

private:
    CVMutex& m_;
    std::thread t_;
    std::atomic<bool> held_{false}, release_{false};
};

}  // namespace

TEST(CVMutexThreads, OwnerLocksThreeTimesAndMustUnlockThreeTimes) {
    CVMutex m;
    ASSERT_EQ(m.Lock(CVMutex::kInfinite), 1);
    ASSERT_EQ(m.Lock(CVMutex::kInfinite), 1);
    ASSERT_EQ(m.Lock(0), 1);  // the owner never waits
    // The handle of a lock is its nesting count: three locks give 3, and 0 means free.
    EXPECT_EQ(m.GetHandle(), 3);
    for (int unlocks = 0; unlocks < 3; ++unlocks) {
        int other = -1;
        // Tries from a fresh thread, because the owner would always get in. A successful try is
        // undone on that same thread, so the lock is not left owned by a thread that has ended.
        std::thread([&] { other = m.Lock(0); if (other) m.Unlock(); }).join();
        EXPECT_EQ(other, 0) << "taken by another thread after " << unlocks << " unlocks";
        m.Unlock();
    }
    int other = -1;
    std::thread([&] { other = m.Lock(0); if (other) m.Unlock(); }).join();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(m.GetHandle(), 0);
}

// The count must not drop below zero: the surplus Unlock at the end leaves 0, not -1, which would
// upset the next Lock.
TEST(CVMutexThreads, UnlockOfAFreeLockKeepsItFree) {
    CVMutex m;
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.GetHandle(), 0);
    EXPECT_EQ(m.Lock(0), 1);
    m.Unlock();
    m.Unlock();
    EXPECT_EQ(m.GetHandle(), 0);
}

// Lock(ms) polls every 10 ms and gives up once the remaining time went
// negative: 0 ms = one sleep, 25 ms = three sleeps. Only the lower bound of
// the time spent is checked (sleeps can be longer on a loaded machine).
TEST(CVMutexThreads, TimedLockGivesUpAfterTheNumberOfPolls) {
    struct Case {
        unsigned ms;
        // With 30 ms the remaining time goes 20, 10, 0, -10. Zero is not yet negative, so there is
        // a fourth sleep and at least 40 ms pass.
        long minSleptMs;
    } cases[] = {{0, 10}, {25, 30}, {30, 40}};
    for (const Case& c : cases) {
        CVMutex m;
        Holder h(m);
        auto t0 = Clock::now();
        EXPECT_EQ(m.Lock(c.ms), 0) << c.ms;
        EXPECT_GE(MsSince(t0), c.minSleptMs) << c.ms;
        EXPECT_EQ(m.GetHandle(), 1) << "the holder's count is untouched";
    }
}

TEST(CVMutexThreads, TimedLockSucceedsWhenTheLockComesFreeInTime) {
    CVMutex m;
    Holder h(m);
    // ReleaseAfter blocks its caller, so it runs on a thread of its own while this one waits in
    // Lock.
    std::thread releaser([&] { h.ReleaseAfter(15); });
    EXPECT_EQ(m.Lock(500), 1);
    EXPECT_EQ(m.GetHandle(), 1);
    m.Unlock();
    releaser.join();
}

TEST(CVMutexThreads, ExcludesEveryOtherThread) {
    CVMutex m;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                m.Lock(CVMutex::kInfinite);
                m.Lock(CVMutex::kInfinite);
                // A value other than 0 before the add means another thread is between Lock and
                // Unlock. This catches an overlap even when the counter happens to come out right
                // at 4 x 200 = 800.
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                inside.fetch_sub(1);
                m.Unlock();
                m.Unlock();
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 800);
    EXPECT_EQ(m.GetHandle(), 0);
}

namespace {

std::atomic<int> g_runs{0};
// Holds the thread inside its procedure, so the second CreateThread is tried while the first is
// surely still running.
std::atomic<bool> g_go{false};

// Counts the run before it stores done, so a test that has seen done = 1 also reads the finished
// count.
unsigned long CountingProc(void* arg) {
    while (!g_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_runs.fetch_add(1);
    static_cast<std::atomic<int>*>(arg)->store(1);
    return 0;
}

}  // namespace

// TerminateThread answers 0 with no thread and 1 when there was one, and sets the handle back to
// 0.
TEST(CVThreadTest, OneThreadPerObject) {
    zmtest::EngineEnv env;
    g_runs = 0;
    g_go = false;
    std::atomic<int> done{0};
    CVThread t;
    EXPECT_EQ(t.GetHandle(), pthread_t(0));
    EXPECT_EQ(t.TerminateThread(0), 0);
    ASSERT_EQ(t.CreateThread(CountingProc, &done, EThreadCreateRunning), 1);
    EXPECT_NE(t.GetHandle(), pthread_t(0));
    EXPECT_EQ(t.CreateThread(CountingProc, &done, EThreadCreateRunning), 0);
    EXPECT_EQ(t.CreateThread(nullptr, nullptr, EThreadCreateRunning), 0);
    g_go = true;
    // Waits about one second at most, so a thread that never runs fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(t.TerminateThread(0), 1);
    EXPECT_EQ(t.GetHandle(), pthread_t(0));
    EXPECT_EQ(g_runs.load(), 1) << "the refused CreateThread started nothing";
    // The priority cannot be changed: setting it answers 0 and reading it gives 1.
    EXPECT_EQ(t.SetThreadPriority(5), 0);
    EXPECT_EQ(t.GetThreadPriority(), 1);
}

// Wait answers 1 here, so waiting on an event that was never created passes straight through
// instead of blocking.
TEST(CVEventTest, WithoutAnEvent) {
    CVEvent e;
    EXPECT_EQ(e.Wait(0), 1);
    EXPECT_EQ(e.SetEvent(), 0);
    EXPECT_EQ(e.ResetEvent(), 0);
    EXPECT_EQ(e.CloseEvent(), 0);
    EXPECT_EQ(e.GetHandle(), nullptr);
}

TEST(CVEventTest, HandlePointsAtTheSignalCountOfThreeWords) {
    zmtest::EngineEnv env;
    CVEvent e;
    ASSERT_EQ(e.CreateEvent(1, nullptr), 1);
    const char* h = static_cast<const char*>(e.GetHandle());
    int32_t w[3];
    // The handle points at the second word, so the block starts 4 bytes before it. The second word
    // counts signals and the third holds the first argument of CreateEvent: 1 for manual reset, 0
    // for automatic.
    std::memcpy(w, h - 4, 12);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 1);
    e.SetEvent();
    e.SetEvent();
    std::memcpy(w, h - 4, 12);
    // Two sets give 2: signals add up even on a manual-reset event.
    EXPECT_EQ(w[1], 2);
    // The three words take 12 bytes, but the allocator reports a block of 16.
    EXPECT_EQ(CVMem::BlockSize(h - 4), 16u);
    // A new CreateEvent replaces the block.
    ASSERT_EQ(e.CreateEvent(0, nullptr), 1);
    std::memcpy(w, static_cast<const char*>(e.GetHandle()) - 4, 12);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(e.CloseEvent(), 1);
    EXPECT_EQ(e.GetHandle(), nullptr);
}

// Two sets are stored, so of three waiters two get 1 and the third times out with 0. Adding the
// answers gives 2 in whatever order the threads run.
TEST(CVEventTest, AutoResetReleasesOneWaitPerSet) {
    zmtest::EngineEnv env;
    CVEvent e;
    ASSERT_EQ(e.CreateEvent(0, nullptr), 1);
    EXPECT_EQ(e.Wait(0), 0);
    e.SetEvent();
    e.SetEvent();
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i) ts.emplace_back([&] { released += e.Wait(60); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(e.Wait(0), 0);
}

// A wait takes nothing from a manual-reset event, so one set serves all five; only ResetEvent
// makes the next wait time out.
TEST(CVEventTest, ManualResetReleasesEveryWaitUntilReset) {
    zmtest::EngineEnv env;
    CVEvent e;
    ASSERT_EQ(e.CreateEvent(1, nullptr), 1);
    e.SetEvent();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e.Wait(0), 1);
    e.ResetEvent();
    EXPECT_EQ(e.Wait(20), 0);
}

TEST(CVEventTest, InfiniteWaitEndsWhenAnotherThreadSets) {
    zmtest::EngineEnv env;
    CVEvent e;
    ASSERT_EQ(e.CreateEvent(0, nullptr), 1);
    std::thread setter([&] {
        // Makes it likely that the main thread is already waiting. The test also holds if it is
        // not, because the signal is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.SetEvent();
    });
    EXPECT_EQ(e.Wait(CVEvent::kInfinite), 1);
    setter.join();
}

namespace {

// The process id keeps test runs going on at the same time from sharing a semaphore. POSIX names
// start with a slash and contain no other.
std::string SemName(const char* what) {
    return "/zmengine-test-" + std::to_string(getpid()) + "-" + what;
}

// Opening without O_CREAT succeeds only if the name exists, so the check does not create what it
// looks for.
bool NameExists(const std::string& name) {
    sem_t* s = sem_open(name.c_str(), 0);
    if (s == SEM_FAILED) return false;
    sem_close(s);
    return true;
}

}  // namespace

// The value starts at 1: the first TryLock takes it, the second gets 0, and Unlock puts it back.
// Before Create, both calls answer 0.
TEST(CVSempahoreTest, CreatedTakenAndRemoved) {
    const std::string name = SemName("life");
    {
        CVSempahore s;
        EXPECT_EQ(s.TryLock(), 0);
        EXPECT_EQ(s.Unlock(), 0);
        EXPECT_EQ(s.Create(nullptr), 0);
        ASSERT_EQ(s.Create(name.c_str()), 1);
        EXPECT_NE(s.GetHandle(), nullptr);
        EXPECT_TRUE(NameExists(name));
        EXPECT_EQ(s.TryLock(), 1);
        EXPECT_EQ(s.TryLock(), 0);
        EXPECT_EQ(s.Unlock(), 1);
        EXPECT_EQ(s.TryLock(), 1);
        s.Unlock();
    }
    EXPECT_FALSE(NameExists(name)) << "the destructor removes the name";
}

// The second Create opens the existing semaphore and does not set its value again, so what a takes
// is missing for b.
TEST(CVSempahoreTest, SecondObjectOnTheSameNameSharesTheValue) {
    const std::string name = SemName("shared");
    CVSempahore a, b;
    ASSERT_EQ(a.Create(name.c_str()), 1);
    ASSERT_EQ(b.Create(name.c_str()), 1);
    EXPECT_EQ(a.TryLock(), 1);
    EXPECT_EQ(b.TryLock(), 0);
    a.Unlock();
    EXPECT_EQ(b.TryLock(), 1);
    b.Unlock();
}

TEST(CVSempahoreTest, CreateFailureRemovesTheName) {
    CVSempahore s;
    // A name with a second slash cannot be a semaphore name.
    EXPECT_EQ(s.Create("/zmengine/not-a-name"), 0);
    EXPECT_EQ(s.GetHandle(), nullptr);
}

// A guard that failed to take the semaphore must not post when it ends, or the value would rise
// above 1 and let two holders in.
TEST(AutoGuardTest, ReleasesOnlyWhatItTook) {
    const std::string name = SemName("guard");
    CVSempahore s;
    ASSERT_EQ(s.Create(name.c_str()), 1);
    {
        AutoGuard first(&s);
        EXPECT_EQ(first.isOk(), 1);
        {
            AutoGuard second(&s);
            EXPECT_EQ(second.isOk(), 0);
        }
        // The failed guard must not have posted: the value is still 0.
        EXPECT_EQ(s.TryLock(), 0);
    }
    EXPECT_EQ(s.TryLock(), 1);
    // A second success here would mean that some guard had posted once too often.
    EXPECT_EQ(s.TryLock(), 0) << "the value went back to exactly 1";
    s.Unlock();
    // A guard on null reports that it holds nothing, and its destructor has to cope with the null
    // as well.
    AutoGuard none(nullptr);
    EXPECT_EQ(none.isOk(), 0);
}
