// The timer service on real POSIX timers, measured on CLOCK_MONOTONIC. The
// timer signal is directed at the test thread, which takes it with a bounded
// sigtimedwait, as the DM thread's loop does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <ctime>
#include <random>
#include <vector>

#include "DM_PSvc_Rex_Timer.h"
#include "DM_Signals.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"

namespace {

// Seconds as a double, so 12 s and 500000000 ns give 12.5. Setting the wall clock does not disturb
// the differences.
double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One callback that ran; at is in seconds since t0_, not an absolute time.
struct Fired {
    int id;
    double at;
};

// Everything happens on the test thread: set starts a timer, run takes the signal and passes it to
// the service, and the service calls record, which notes the id and time. That is why no lock
// guards fired_.
class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigemptyset(&set_);
        sigaddset(&set_, DM_SIG_TIMER);
        // Blocked, the signal stays pending until run asks for it; otherwise its default action
        // would end the process.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        ASSERT_EQ(DM_PSvc_Rex_Timer_createPosixTimer(0, &posix_), 0u);
        ASSERT_EQ(DM_PSvc_Rex_Timer_TimerSvc_createTimerSvcWithOSTimer(&svc_, 30, posix_), 0u);
        t0_ = now();
        fired_.clear();
    }
    void TearDown() override
    {
        // Expired and cancelled records are the caller's; waiting ones are
        // taken out of the heap first.
        for (DM_PSvc_Rex_Timer_Timer *t : made_)
            DM_PSvc_Rex_Timer_Timer_destroyTimer(t);
        DM_PSvc_Rex_Timer_TimerSvc_destoryTimerSvc(svc_);
        timer_delete(posix_);
        // Nothing pending is left for the next test of this process.
        timespec zero{0, 0};
        // With a zero timeout each call takes one pending signal, and the loop ends when none is
        // left. The timer is already deleted, so no new one can follow.
        while (sigtimedwait(&set_, nullptr, &zero) > 0) {
        }
    }
    // Takes timer signals until `count` callbacks ran or `limit` seconds.
    void run(size_t count, double limit)
    {
        // The limit is measured from t0_ in SetUp, not from this call.
        while (fired_.size() < count && now() - t0_ < limit) {
            // Waiting in slices of 0.1 s lets the loop notice the limit even when no signal comes.
            timespec slice{0, 100 * 1000 * 1000};
            if (sigtimedwait(&set_, nullptr, &slice) == DM_SIG_TIMER)
                DM_PSvc_Rex_Timer_TimerSvc_handleOSTimerExpiry(svc_);
        }
    }
    // The timer returned stays owned by made_, and TearDown destroys it even if the test cancelled
    // it; a test must not destroy it itself.
    DM_PSvc_Rex_Timer_Timer *set(int id, uint64_t ms, uint32_t option = DM_TIMER_ONESHOT)
    {
        DM_PSvc_Rex_Timer_Timer *t = nullptr;
        // The service keeps a pointer to this element until the timer expires. A deque's push_back
        // leaves references to older elements valid, where a vector could move them.
        ids_.push_back(id);
        EXPECT_EQ(DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc_, record, &ids_.back(), ms, option, &t), 0u);
        made_.push_back(t);
        return t;
    }
    static DM_Status record(void *handback)
    {
        // Noted before onFire_ runs, so the hook already finds its own firing in fired_.
        current_->fired_.push_back({*static_cast<int *>(handback), now() - current_->t0_});
        if (current_->onFire_)
            current_->onFire_(*static_cast<int *>(handback));
        return 0;
    }
    std::vector<int> order() const
    {
        std::vector<int> out;
        for (const Fired &f : fired_)
            out.push_back(f.id);
        return out;
    }
    // Looks at the first firing of the id only, so the repeats of a periodic timer need a check of
    // their own.
    void expectAt(int id, double seconds)
    {
        for (const Fired &f : fired_)
            if (f.id == id) {
                EXPECT_NEAR(f.at, seconds, 0.3) << "timer " << id;
                return;
            }
        ADD_FAILURE() << "timer " << id << " did not fire";
    }

    sigset_t set_;
    timer_t posix_{};
    DM_PSvc_Rex_Timer_TimerSvc *svc_ = nullptr;
    double t0_ = 0;
    std::vector<Fired> fired_;
    std::deque<int> ids_;
    std::vector<DM_PSvc_Rex_Timer_Timer *> made_;
    std::function<void(int)> onFire_;
    static Timers *current_;

public:
    // The service calls the static record, which finds the running test through current_.
    // GoogleTest builds a new fixture for each test, so the pointer is renewed every time.
    Timers() { current_ = this; }
};
Timers *Timers::current_ = nullptr;

// The key is the duration in whole seconds, rounded down: 2999 ms gives 2. 500 ms gives key 0 but
// is armed as 1, because a zero value would disarm a POSIX timer.
TEST_F(Timers, KeepWholeSecondsAndNeverArmZero)
{
    struct Case {
        uint64_t ms;
        uint32_t key;
        uint32_t armed;
    } cases[] = {{2999, 2, 2}, {500, 0, 1}, {0, 0, 1}, {1000, 1, 1}};
    for (const Case &c : cases) {
        DM_PSvc_Rex_Timer_Timer *t = set(1, c.ms);
        ASSERT_NE(t, nullptr);
        uint32_t armed = 0;
        DM_PSvc_Rex_Timer_TimerSvc_armedSeconds(svc_, &armed);
        EXPECT_EQ(t->key, c.key) << c.ms << " ms";
        EXPECT_EQ(armed, c.armed) << c.ms << " ms";
        // Leaves the heap empty, so the next case is again the first timer and decides the armed
        // value.
        DM_PSvc_Rex_Timer_Timer_cancel(t);
    }
    DM_PSvc_Rex_Timer_Timer *none = nullptr;
    EXPECT_EQ(DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc_, record, nullptr, 1000, 3, &none), PLANG_E_INVALID);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(nullptr, record, nullptr, 1000, 2, &none), PLANG_E_NULL);
    // Starts at 9 so that a call that stored nothing could not pass for a disarmed timer.
    uint32_t armed = 9;
    DM_PSvc_Rex_Timer_TimerSvc_armedSeconds(svc_, &armed);
    EXPECT_EQ(armed, 0u) << "no timer left: disarmed";
}

// The 10 s, 15 s and 12 s example, scaled to 1, 3 and 2 seconds.
TEST_F(Timers, LaterTimersExpireAtTheirOwnTime)
{
    set(10, 1000);
    set(15, 3000);
    set(12, 2000);
    run(3, 5);
    EXPECT_EQ(order(), (std::vector<int>{10, 12, 15}));
    expectAt(10, 1);
    expectAt(12, 2);
    expectAt(15, 3);
}

TEST_F(Timers, EqualDurationsAreAcceptedAndExpireTogether)
{
    set(1, 1000);
    set(2, 1000);
    run(2, 3);
    // Timers with the same key fire in the order they were set.
    EXPECT_EQ(order(), (std::vector<int>{1, 2}));
    expectAt(1, 1);
    expectAt(2, 1);
}

TEST_F(Timers, CancellingTheFirstReArmsForTheSecond)
{
    DM_PSvc_Rex_Timer_Timer *first = set(1, 1000);
    set(2, 2000);
    EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_cancel(first), 0u);
    uint32_t armed = 0;
    DM_PSvc_Rex_Timer_TimerSvc_armedSeconds(svc_, &armed);
    // The cancel follows at once, so the second timer still has its full 2 seconds.
    EXPECT_EQ(armed, 2u);
    EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_cancel(first), 0u) << "a second cancel changes nothing";
    EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_isActive(first), 0);
    // Two callbacks can no longer come, so this runs to 2.6 s and gives the cancelled timer time
    // to show up by mistake.
    run(2, 2.6);
    EXPECT_EQ(order(), std::vector<int>{2});
    expectAt(2, 2);
}

TEST_F(Timers, ThirtyTimersWithRandomCancelsFollowTheReferenceSchedule)
{
    // A fixed seed gives the same plan on every run.
    std::mt19937 rng(6);
    struct Planned {
        int id;
        int seconds;
        bool cancelled;
    };
    std::vector<Planned> plan;
    std::vector<DM_PSvc_Rex_Timer_Timer *> timers;
    for (int i = 0; i < 30; ++i) {
        int seconds = 1 + static_cast<int>(rng() % 3);
        plan.push_back({i, seconds, false});
        // The added 0 to 999 ms must make no difference: 2 s plus 750 ms is 2750 ms, which still
        // expires at 2.
        timers.push_back(set(i, static_cast<uint64_t>(seconds) * 1000 + rng() % 1000));
    }
    // A third cancelled at once, a few more from inside the first expiry.
    for (int i = 0; i < 30; ++i)
        if (rng() % 3 == 0) {
            plan[i].cancelled = true;
            DM_PSvc_Rex_Timer_Timer_cancel(timers[i]);
        }
    // Up to three timers due at 3 s, far enough behind the first expiry to be cancelled from
    // inside it.
    std::vector<int> late;
    for (int i = 0; i < 30 && late.size() < 3; ++i)
        if (!plan[i].cancelled && plan[i].seconds == 3)
            late.push_back(i);
    bool done = false;
    // Called for each expiry but acts on the first only. It refers to locals of this test, which
    // is fine because TearDown handles no expiry.
    onFire_ = [&](int) {
        if (done)
            return;
        done = true;
        for (int i : late) {
            plan[i].cancelled = true;
            DM_PSvc_Rex_Timer_Timer_cancel(timers[i]);
        }
    };
    // Counted before anything fires, so it still includes the late timers. Once those are
    // cancelled the count given to run is out of reach, and it waits the full 4.5 s.
    size_t live = 0;
    for (const Planned &p : plan)
        live += p.cancelled ? 0 : 1;
    run(live + late.size(), 4.5);
    run(live + late.size(), 4.5); // nothing more may come
    // Built after the run, because the callback marks the late timers as cancelled in plan.
    std::vector<Planned> ref;
    for (const Planned &p : plan)
        if (!p.cancelled)
            ref.push_back(p);
    // A stable sort keeps timers of the same second in the order they were set, which is the
    // service's own rule for equal keys.
    std::stable_sort(ref.begin(), ref.end(), [](const Planned &a, const Planned &b) { return a.seconds < b.seconds; });
    std::vector<int> refOrder;
    for (const Planned &p : ref)
        refOrder.push_back(p.id);
    EXPECT_EQ(order(), refOrder);
    for (const Planned &p : ref)
        expectAt(p.id, p.seconds);
}

TEST_F(Timers, PeriodicTimersRepeatAndOneShotsRefuseARestart)
{
    DM_PSvc_Rex_Timer_Timer *periodic = set(1, 1000, DM_TIMER_PERIODIC);
    DM_PSvc_Rex_Timer_Timer *once = set(2, 1000);
    onFire_ = [&](int id) {
        if (id == 2) {
            EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_cancel(once), 0u) << "cancelling itself is harmless";
        }
    };
    run(3, 2.6);
    // At 1 s both timers fire in the order set, and at 2 s the periodic one comes again.
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 1}));
    // The repeat is checked directly, since expectAt would find the firing at 1 s.
    EXPECT_NEAR(fired_.back().at, 2, 0.3);
    EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_restart(once, 5), PLANG_E_INVALID);
    EXPECT_EQ(DM_PSvc_Rex_Timer_Timer_restart(periodic, 1), 0u);
}

// Serves twice: its value counts the calls, and its address is the data the callback must receive.
int gAppCalls = 0;
DM_Status appCallback(void *data)
{
    ++gAppCalls;
    EXPECT_EQ(data, &gAppCalls);
    return 0;
}

// Expiry and callback are two steps: handleExpiry only queues a record on the context, and
// handleEvent takes it off and calls appCallback.
TEST(TimerWrapper, PostsACallbackRecordThatRunsOnTheDrainingThread)
{
    std::string root = dmtest::makeRoot();
    PPMS_ISvrContext *ctx = nullptr;
    ASSERT_EQ(PPMS_ISvrContext_createIns(nullptr, nullptr, nullptr, &ctx), 0u);
    PSvc_TimerClientContext record{nullptr, ctx, &gAppCalls, appCallback};
    gAppCalls = 0;
    EXPECT_EQ(DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(&record), 0u);
    EXPECT_EQ(gAppCalls, 0) << "nothing runs where the expiry is taken";
    EXPECT_EQ(q_cnt(&ctx->eventQueue), 1);
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(ctx), 0u);
    EXPECT_EQ(gAppCalls, 1);

    // With null data the event is still queued and handled, but the callback is not called, so the
    // count stays at 1.
    PSvc_TimerClientContext empty{nullptr, ctx, nullptr, appCallback};
    DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(&empty);
    EXPECT_EQ(PPMS_ISvrContext_handleEvent(ctx), 0u);
    EXPECT_EQ(gAppCalls, 1) << "a record without data only logs";
    PPMS_ISvrContext_destoryIns(ctx);
    dmtest::removeTree(root);
}

} // namespace
