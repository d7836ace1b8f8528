/*
 * Counts allocations while armed and makes the chosen one fail. The malloc wrappers and operator
 * new pass through failNow before the real allocator does the work, and frees pass through
 * release, so one set of counters covers both. arm resets that state, disarm freezes it, and
 * failed and live are read before the next arm.
 */
#include "alloc_fail.hpp"

#include <cstddef>
#include <new>

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
void __real_free(void *p);
}

namespace {

// One thread drives the code under test; the state is plain.
bool gArmed = false;
long gTarget = 0;
long gCount = 0;
long gLive = 0;
bool gFailed = false;

// Where a debugger stops to see who met the failure.
__attribute__((noinline)) void hit()
{
    asm volatile("");
}

bool failNow()
{
    if (!gArmed)
        return false;
    // The count rises before the comparison, so the first allocation is 1 and a target of 0 is
    // never met.
    if (++gCount != gTarget)
        return false;
    gFailed = true;
    hit();
    return true;
}

void *allocate(size_t n)
{
    if (failNow())
        return nullptr;
    // A request for zero bytes still gets a block, so null means failure, as operator new
    // requires.
    void *p = __real_malloc(n != 0 ? n : 1);
    if (p != nullptr && gArmed)
        ++gLive;
    return p;
}

void release(void *p)
{
    // The count does not know which blocks it saw: freeing one from before arm takes it below the
    // true number.
    if (p != nullptr && gArmed)
        --gLive;
    __real_free(p);
}

} // namespace

namespace allocfail {

void arm(long k)
{
    gTarget = k;
    gCount = 0;
    gLive = 0;
    gFailed = false;
    gArmed = true;
}

long disarm()
{
    gArmed = false;
    return gCount;
}

bool failed() { return gFailed; }

long live() { return gLive; }

// Restoring the earlier state lets pauses nest.
Pause::Pause() : was_(gArmed) { gArmed = false; }
Pause::~Pause() { gArmed = was_; }

} // namespace allocfail

extern "C" {

void *__wrap_malloc(size_t n) { return allocate(n); }

void *__wrap_calloc(size_t n, size_t size)
{
    if (failNow())
        return nullptr;
    void *p = __real_calloc(n, size);
    if (p != nullptr && gArmed)
        ++gLive;
    return p;
}

void *__wrap_realloc(void *p, size_t n)
{
    if (p == nullptr)
        return allocate(n);
    if (failNow())
        return nullptr;   // the old block stays
    // One block replaces another, so the live count stays as it is.
    return __real_realloc(p, n);
}

void __wrap_free(void *p) { release(p); }

} // extern "C"

void *operator new(size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { release(p); }
void operator delete(void *p, size_t) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete[](void *p, size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
#pragma GCC diagnostic pop
