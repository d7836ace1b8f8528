/*
 * Wraps a pthread mutex that lives as long as its object, with Autolock tying lock and unlock to a
 * scope. Locking results come back as negated errno values. Condition is a friend because its
 * waits need the raw mMutex.
 */
#ifndef ANDROIDHOST_UTILS_MUTEX_H
#define ANDROIDHOST_UTILS_MUTEX_H

#include <pthread.h>

#include <utils/Errors.h>

namespace android {

class Condition;

// A plain (non-recursive) mutex with a scoped lock.
class Mutex {
public:
    enum { PRIVATE = 0, SHARED = 1 };

    Mutex() { pthread_mutex_init(&mMutex, nullptr); }
    // The name is accepted but not kept.
    explicit Mutex(const char*) : Mutex() {}
    explicit Mutex(int type, const char* = nullptr) {
        if (type == SHARED) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            // Lets threads of several processes use the mutex, provided the object itself lies in
            // memory they share.
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutex_init(&mMutex, &attr);
            pthread_mutexattr_destroy(&attr);
        } else {
            pthread_mutex_init(&mMutex, nullptr);
        }
    }
    ~Mutex() { pthread_mutex_destroy(&mMutex); }

    status_t lock() { return -pthread_mutex_lock(&mMutex); }
    void unlock() { pthread_mutex_unlock(&mMutex); }
    // 0 when taken, a negative errno when not.
    status_t tryLock() { return -pthread_mutex_trylock(&mMutex); }

    // Unlocks on every way out of the scope, early returns included. It refers to the Mutex, which
    // must outlive it, and can't be copied, since two guards would unlock the same mutex twice.
    class Autolock {
    public:
        explicit Autolock(Mutex& mutex) : mLock(mutex) { mLock.lock(); }
        explicit Autolock(Mutex* mutex) : mLock(*mutex) { mLock.lock(); }
        ~Autolock() { mLock.unlock(); }

    private:
        Autolock(const Autolock&) = delete;
        Autolock& operator=(const Autolock&) = delete;
        Mutex& mLock;
    };

private:
    friend class Condition;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    pthread_mutex_t mMutex;
};

typedef Mutex::Autolock AutoMutex;

}  // namespace android

#endif
