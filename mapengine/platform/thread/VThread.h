#ifndef ZMENGINE_VTHREAD_H
#define ZMENGINE_VTHREAD_H

#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "VMutex.h"

namespace zmengine {

enum EThreadCreateStatus {
    EThreadCreateRunning = 0,
    EThreadCreateSuspended = 1,
};

// One detached worker thread per object. The thread ends by its own stop
// flags; TerminateThread only forgets it.
class CVThread {
public:
    typedef unsigned long (*ThreadProc)(void*);

    CVThread();
    virtual ~CVThread();

    // 0 when a thread is already held or cannot be started, else 1.
    int CreateThread(ThreadProc fn, void* arg, EThreadCreateStatus status);
    int TerminateThread(unsigned long exitCode);
    int SetThreadPriority(int priority);
    int GetThreadPriority();
    pthread_t GetHandle() const { return m_hThread; }

    CVThread(const CVThread&) = delete;
    CVThread& operator=(const CVThread&) = delete;

private:
    pthread_t m_hThread;  // 0 = no thread
    [[maybe_unused]] int m_nPriority;  // kept, not used
};

// A counting event polled in 10 ms steps. The handle points at the signal
// count inside one engine block of three words {1, count, manual-reset flag}.
class CVEvent {
public:
    static constexpr unsigned int kInfinite = 0xFFFFFFFFu;

    CVEvent();
    virtual ~CVEvent();

    int CreateEvent(int manualReset, const unsigned short* name);
    int SetEvent();
    int ResetEvent();
    // 1 when signalled (or without an event), 0 on time-out.
    int Wait(unsigned int ms);
    int CloseEvent();
    void* GetHandle() const { return m_hEvent.load(std::memory_order_acquire); }

    CVEvent(const CVEvent&) = delete;
    CVEvent& operator=(const CVEvent&) = delete;

private:
    std::atomic<int>* Count() const;
    bool TakeSignal(std::atomic<int>* count) const;

    std::atomic<void*> m_hEvent;
};

// A named POSIX semaphore with an initial value of 1. The name is the
// caller's text and is not copied.
class CVSempahore {
public:
    CVSempahore();
    virtual ~CVSempahore();

    int Create(const char* name);
    int TryLock();
    int Unlock();
    sem_t* GetHandle() const { return m_hSem; }

    CVSempahore(const CVSempahore&) = delete;
    CVSempahore& operator=(const CVSempahore&) = delete;

private:
    sem_t* m_hSem;
    const char* m_pName;
};

// Takes a semaphore without waiting and gives it back when it goes out of
// scope, but only when it got it.
class AutoGuard {
public:
    explicit AutoGuard(CVSempahore* sem);
    ~AutoGuard();
    int isOk() const { return m_bTaken; }

    AutoGuard(const AutoGuard&) = delete;
    AutoGuard& operator=(const AutoGuard&) = delete;

private:
    CVSempahore* m_pSem;
    int m_bTaken;
};

// The engine's 10 ms polling step.
void V_Sleep(unsigned int ms);

// Milliseconds on a clock that never goes back, for measuring time-outs;
// wraps at 32 bits like the tick counter.
unsigned int V_GetMonotonicTick();

}  // namespace zmengine

#endif
