/*
 * Converts between time units and reads the monotonic clock as signed 64-bit nanoseconds, which
 * suit intervals and deadlines but not calendar dates.
 */
#ifndef ANDROIDHOST_UTILS_TIMERS_H
#define ANDROIDHOST_UTILS_TIMERS_H

#include <cstdint>
#include <ctime>

namespace android {

typedef int64_t nsecs_t;

inline nsecs_t seconds_to_nanoseconds(nsecs_t secs) { return secs * 1000000000; }
inline nsecs_t milliseconds_to_nanoseconds(nsecs_t ms) { return ms * 1000000; }
// Division drops the remainder: 1999999 ns gives 1, and anything under a millisecond gives 0.
inline nsecs_t ns2ms(nsecs_t ns) { return ns / 1000000; }
inline nsecs_t ms2ns(nsecs_t ms) { return ms * 1000000; }

// Monotonic time in nanoseconds.
inline nsecs_t systemTime() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<nsecs_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace android

#endif
