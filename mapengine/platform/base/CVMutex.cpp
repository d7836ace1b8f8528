#include "VMutex.h"

#include <pthread.h>
#include <time.h>

namespace zmengine {

namespace {

// A non-zero id for the calling thread: pthread ids are never 0 on this
// C library, but a free lock is marked by 0, so keep one bit set.
unsigned long SelfId() {
    return static_cast<unsigned long>(pthread_self()) | 1ul;
}

void Sleep10ms() {
    struct timespec ts = {0, 10 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

CVMutex::CVMutex() : m_nCount(0), m_nOwner(0) {}

CVMutex::~CVMutex() {
    m_nCount.store(0);
    m_nOwner.store(0);
}

CVMutex* CVMutex::Create(const unsigned short*) {
    return this;
}

bool CVMutex::TryTake(unsigned long self) {
    unsigned long expected = 0;
    if (!m_nOwner.compare_exchange_strong(expected, self, std::memory_order_acquire))
        return false;
    m_nCount.store(1, std::memory_order_relaxed);
    return true;
}

int CVMutex::Lock(unsigned int ms) {
    const unsigned long self = SelfId();
    if (m_nOwner.load(std::memory_order_acquire) == self) {
        m_nCount.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    if (ms == kInfinite) {
        while (!TryTake(self)) Sleep10ms();
        return 1;
    }
    // The remaining time may go negative during the last sleep; the lock is
    // then not taken even if it came free meanwhile.
    long remaining = static_cast<long>(ms);
    for (;;) {
        if (remaining < 0) return 0;
        if (TryTake(self)) return 1;
        remaining -= 10;
        Sleep10ms();
    }
}

int CVMutex::Unlock() {
    int count = m_nCount.load(std::memory_order_relaxed);
    if (count > 0) {
        --count;
        m_nCount.store(count, std::memory_order_relaxed);
        if (count == 0) m_nOwner.store(0, std::memory_order_release);
    }
    return 1;
}

int CVMutex::GetHandle() const {
    return m_nCount.load(std::memory_order_relaxed);
}

}  // namespace zmengine
