#ifndef ZMENGINE_VMUTEX_H
#define ZMENGINE_VMUTEX_H

#include <atomic>

namespace zmengine {

// Recursive lock of two words. Waiting polls in 10 ms sleeps; a time-out in
// milliseconds of 0xFFFFFFFF waits without limit.
class CVMutex {
public:
    static const unsigned int kInfinite = 0xFFFFFFFFu;

    CVMutex();
    virtual ~CVMutex();

    // The name is not used; returns the lock itself.
    CVMutex* Create(const unsigned short* name);
    // 1 when taken, 0 on time-out.
    int Lock(unsigned int ms);
    int Unlock();
    // The current lock count.
    int GetHandle() const;

    CVMutex(const CVMutex&) = delete;
    CVMutex& operator=(const CVMutex&) = delete;

private:
    bool TryTake(unsigned long self);

    std::atomic<int> m_nCount;
    std::atomic<unsigned long> m_nOwner;  // 0 when free
};

// Holds a CVMutex for one scope, waiting without limit.
class CVMutexHold {
public:
    explicit CVMutexHold(CVMutex& m) : m_(m) { m_.Lock(CVMutex::kInfinite); }
    ~CVMutexHold() { m_.Unlock(); }
    CVMutexHold(const CVMutexHold&) = delete;
    CVMutexHold& operator=(const CVMutexHold&) = delete;

private:
    CVMutex& m_;
};

}  // namespace zmengine

#endif
