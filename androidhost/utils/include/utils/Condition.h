/*
 * Puts a thread to sleep on a pthread condition variable until it is signalled or a relative time
 * runs out. The caller must hold the Mutex when it waits; pthread releases it during the sleep and
 * takes it again before returning. Wakeups can be spurious, so the guarded state has to be tested
 * in a loop around the wait.
 */
#ifndef ANDROIDHOST_UTILS_CONDITION_H
#define ANDROIDHOST_UTILS_CONDITION_H

#include <pthread.h>
#include <time.h>

#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

// A condition variable on the monotonic clock.
class Condition {
public:
    Condition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&mCond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~Condition() { pthread_cond_destroy(&mCond); }

    // pthread answers a positive errno value; negating it gives the status_t form, with 0 staying
    // OK.
    status_t wait(Mutex& mutex) { return -pthread_cond_wait(&mCond, &mutex.mMutex); }
    // Waits at most reltime nanoseconds; TIMED_OUT when the time ran out.
    status_t waitRelative(Mutex& mutex, nsecs_t reltime) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // pthread wants an absolute time: at 10 s and 700000000 ns, a reltime of 1500000000 gives
        // 12200000000, split below into 12 s and 200000000 ns. The clock read here must be the one
        // set on mCond in the constructor.
        const nsecs_t deadline = static_cast<nsecs_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec + reltime;
        ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
        ts.tv_nsec = static_cast<long>(deadline % 1000000000);
        return -pthread_cond_timedwait(&mCond, &mutex.mMutex, &ts);
    }
    void signal() { pthread_cond_signal(&mCond); }
    void broadcast() { pthread_cond_broadcast(&mCond); }

private:
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    pthread_cond_t mCond;
};

}  // namespace android

#endif
