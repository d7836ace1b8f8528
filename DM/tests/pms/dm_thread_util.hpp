// Waiting with a bound, and running code on the real DM thread, for tests
// that start dm_task.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"

namespace dmtest {

// Polls pred every few milliseconds for at most `seconds`.
template <typename Pred> bool waitFor(Pred pred, double seconds = 5)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Runs fn on the DM thread as a call-back event and waits for it; false
// when there is no server to post to or fn did not run in time.
inline bool onDmThread(std::function<void()> fn, double seconds = 10)
{
    std::atomic<bool> done{false};
    struct Job {
        std::function<void()> *fn;
        std::atomic<bool> *done;
    } job{&fn, &done};
    PPMS_ISvrMgr *mgr = nullptr;
    PPMS_ISvrContext *ctx = nullptr;
    PPMS_ISvrMgr_getSvrMgr(&mgr);
    PPMS_ISvrMgr_getCurrentSvrContext(mgr, &ctx);
    if (ctx == nullptr)
        return false;
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    ev->type = PPMS_EVT_CALLBACK;
    ev->function = [](void *a, void *, void *) -> DM_Status {
        auto *j = static_cast<Job *>(a);
        (*j->fn)();
        j->done->store(true);
        return 0;
    };
    ev->arg1 = &job;
    PPMS_ISvrContext_sendSvrEvent(ctx, ev);
    return waitFor([&] { return done.load(); }, seconds);
}

} // namespace dmtest
