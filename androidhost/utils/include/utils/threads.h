#ifndef ANDROIDHOST_UTILS_THREADS_H
#define ANDROIDHOST_UTILS_THREADS_H

#include <utils/Condition.h>
#include <utils/Mutex.h>

#endif
