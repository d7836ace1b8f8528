/*
 * Builds the engine's threads, events and named semaphores on POSIX calls and atomics. Waiting on
 * an event is done by polling in short sleeps rather than by blocking in the kernel. Threads are
 * detached and are never joined here, so ending one is up to its own procedure.
 */
#include "VThread.h"

#include <fcntl.h>
#include <time.h>

#include <cstdint>
#include <new>

#include "VMem.h"

namespace zmengine {

void V_Sleep(unsigned int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into ts, so a sleep cut short by a signal goes on
    // with the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

unsigned int V_GetMonotonicTick() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and cut only at the end, so the value wraps cleanly at 2^32 ms, about
    // 49.7 days.
    return static_cast<unsigned int>(static_cast<unsigned long long>(ts.tv_sec) * 1000u +
                                     static_cast<unsigned long long>(ts.tv_nsec) / 1000000u);
}

// ---------------------------------------------------------------- CVThread

namespace {

struct ThreadStart {
    CVThread::ThreadProc fn;
    void* arg;
};

void* ThreadTrampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    // The block came from CreateThread and belongs to this thread now. It is copied and freed
    // first because the procedure may run for the life of the program.
    V_Delete(static_cast<ThreadStart*>(p));
    start.fn(start.arg);
    return nullptr;
}

}  // namespace

CVThread::CVThread() : m_hThread(0), m_nPriority(0) {}

CVThread::~CVThread() {
    m_hThread = 0;
}

// The creation status is ignored, so the thread starts at once even when a suspended one is asked
// for.
int CVThread::CreateThread(ThreadProc fn, void* arg, EThreadCreateStatus) {
    if (m_hThread != 0 || !fn) return 0;
    ThreadStart* start = V_New<ThreadStart>(1);
    if (!start) return 0;
    start->fn = fn;
    start->arg = arg;
    pthread_t t;
    if (pthread_create(&t, nullptr, ThreadTrampoline, start) != 0) {
        // The trampoline will not run, so the block has to be freed here.
        V_Delete(start);
        return 0;
    }
    pthread_detach(t);
    m_hThread = t;
    return 1;
}

int CVThread::TerminateThread(unsigned long) {
    if (m_hThread == 0) return 0;
    // Gives the procedure a short time to notice its stop flag; the thread is not killed, and the
    // exit code is ignored. Clearing the handle lets CreateThread be used again.
    V_Sleep(100);
    m_hThread = 0;
    return 1;
}

int CVThread::SetThreadPriority(int) {
    return 0;
}

int CVThread::GetThreadPriority() {
    return 1;
}

// ---------------------------------------------------------------- CVEvent

namespace {

const unsigned int kEventWords = 3;

}  // namespace

CVEvent::CVEvent() : m_hEvent(nullptr) {}

CVEvent::~CVEvent() {
    CloseEvent();
}

std::atomic<int>* CVEvent::Count() const {
    return static_cast<std::atomic<int>*>(m_hEvent.load(std::memory_order_acquire));
}

// Replaces an event that is already held. In the block the word 1 is at byte 0, the count at 4 and
// the manual flag at 8; the handle is published only after all three are filled in. The name is
// ignored.
int CVEvent::CreateEvent(int manualReset, const unsigned short*) {
    CloseEvent();
    char* block = static_cast<char*>(CVMem::Allocate(kEventWords * 4));
    if (!block) return 0;
    const int32_t one = 1;
    const int32_t manual = manualReset ? 1 : 0;
    std::memcpy(block, &one, 4);
    std::memcpy(block + 8, &manual, 4);
    std::atomic<int>* count = new (block + 4) std::atomic<int>(0);
    m_hEvent.store(count, std::memory_order_release);
    return 1;
}

int CVEvent::SetEvent() {
    std::atomic<int>* count = Count();
    if (!count) return 0;
    // Signals add up: two calls on an auto-reset event let two waits through.
    count->fetch_add(1);
    return 1;
}

int CVEvent::ResetEvent() {
    std::atomic<int>* count = Count();
    if (!count) return 0;
    count->store(0);
    return 1;
}

// A manual-reset event stays signalled; an auto-reset one gives each signal
// to exactly one waiter, so the count is lowered by compare-and-swap.
bool CVEvent::TakeSignal(std::atomic<int>* count) const {
    int32_t manual;
    std::memcpy(&manual, reinterpret_cast<const char*>(count) + 4, 4);
    int c = count->load();
    if (manual) return c != 0;
    while (c > 0) {
        // A failed exchange reloads c, so the loop tests the fresh count before trying again.
        if (count->compare_exchange_weak(c, c - 1)) return true;
    }
    return false;
}

int CVEvent::Wait(unsigned int ms) {
    std::atomic<int>* count = Count();
    if (!count) return 1;
    if (ms == kInfinite) {
        while (!TakeSignal(count)) V_Sleep(10);
        return 1;
    }
    long remaining = static_cast<long>(ms);
    for (;;) {
        // Tested before each try, so 0 still gets one look. With 25 the tries come at 25, 15 and
        // 5, and -5 ends the wait after about 30 ms.
        if (remaining < 0) return 0;
        if (TakeSignal(count)) return 1;
        remaining -= 10;
        V_Sleep(10);
    }
}

int CVEvent::CloseEvent() {
    std::atomic<int>* count = Count();
    if (!count) return 0;
    // The handle is cleared before the block is freed, but a running Wait keeps its own count
    // pointer, so waiters must have left by now.
    m_hEvent.store(nullptr, std::memory_order_release);
    count->~atomic<int>();
    CVMem::Deallocate(reinterpret_cast<char*>(count) - 4);
    return 1;
}

// ---------------------------------------------------------------- CVSempahore

CVSempahore::CVSempahore() : m_hSem(nullptr), m_pName(nullptr) {}

CVSempahore::~CVSempahore() {
    if (m_hSem) {
        sem_close(m_hSem);
        // The name is read again here, so the caller's text must outlive the object.
        sem_unlink(m_pName);
        m_hSem = nullptr;
    }
}

int CVSempahore::Create(const char* name) {
    if (!name) return 0;
    // The initial value 1 admits one holder. It applies only when the semaphore is created; an
    // existing one keeps its count.
    sem_t* s = sem_open(name, O_CREAT, 0644, 1);
    if (s == SEM_FAILED) {
        sem_unlink(name);
        return 0;
    }
    m_hSem = s;
    m_pName = name;
    return 1;
}

int CVSempahore::TryLock() {
    if (!m_hSem) return 0;
    return sem_trywait(m_hSem) == 0 ? 1 : 0;
}

int CVSempahore::Unlock() {
    if (!m_hSem) return 0;
    sem_post(m_hSem);
    return 1;
}

// ---------------------------------------------------------------- AutoGuard

AutoGuard::AutoGuard(CVSempahore* sem) : m_pSem(sem), m_bTaken(0) {
    if (m_pSem) m_bTaken = m_pSem->TryLock();
}

AutoGuard::~AutoGuard() {
    if (m_pSem && m_bTaken) m_pSem->Unlock();
}

}  // namespace zmengine
