#ifndef ZMENGINE_SERVICELOCK_H
#define ZMENGINE_SERVICELOCK_H

#include "VMutex.h"

namespace zmengine {

// Holds a CVMutex for one scope.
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
