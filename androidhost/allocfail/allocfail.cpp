// The countdown and the allocators it stands in front of. The C allocators
// are wrapped with the linker's --wrap (the real ones stay reachable as
// __real_*), operator new is replaced: both end in the real malloc, which
// AddressSanitizer intercepts, so its leak check sees every block.
#include "allocfail.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t count, size_t n);
void *__real_realloc(void *p, size_t n);
char *__real_strdup(const char *s);
char *__real_strndup(const char *s, size_t n);
void __real_free(void *p);
int __real_posix_memalign(void **out, size_t alignment, size_t n);
}

namespace {

// Both the failure test and the live count look at this flag, so while it is off the wrappers go
// straight to the real allocators.
std::atomic<bool> g_armed{false};
// Runs on below zero after the chosen allocation; that is how a persistent failure knows its turn
// has passed.
std::atomic<long> g_countdown{0};
std::atomic<long> g_count{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_failed{false};
// Signed because it can drop below zero: a block taken before the arm and freed after it is
// subtracted without ever having been added.
std::atomic<long> g_live{0};

// Where a debugger stops to see who met the failure.
__attribute__((noinline)) void hit() { asm volatile(""); }

// Hands the pointer back unchanged so that it can wrap a return expression. A null is a failed
// allocation, not a block, and adds nothing.
template <typename T> T *counted(T *p)
{
    if (p != nullptr && g_armed)
        ++g_live;
    return p;
}

void *alignedBlock(size_t n, std::align_val_t a)
{
    size_t al = static_cast<size_t>(a);
    // posix_memalign refuses an alignment smaller than a pointer, so a request for 4 becomes 8 on
    // a 64-bit target.
    if (al < sizeof(void *))
        al = sizeof(void *);
    void *p = nullptr;
    // Operator new must give a distinct non-null pointer even for size 0, hence the one byte. The
    // real function is called because the callers have already counted this allocation.
    return __real_posix_memalign(&p, al, n != 0 ? n : 1) == 0 ? counted(p) : nullptr;
}

void *throwingNew(size_t n)
{
    if (allocfail_should_fail())
        throw std::bad_alloc();
    // Calling plain malloc here would go through the wrapper and take two steps of the countdown
    // for one new.
    void *p = counted(__real_malloc(n != 0 ? n : 1));
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void *throwingAlignedNew(size_t n, std::align_val_t a)
{
    if (allocfail_should_fail())
        throw std::bad_alloc();
    void *p = alignedBlock(n, a);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" {

void allocfail_arm(long k, int persistent)
{
    g_count = 0;
    g_live = 0;
    g_failed = false;
    g_countdown = k;
    g_persistent = persistent != 0;
    // Set last, so that nothing is counted against values left from the previous run.
    g_armed = true;
}

long allocfail_disarm(void)
{
    // Only the flag changes: the count, the failure mark and the live balance stay readable until
    // the next arm.
    g_armed = false;
    return g_count;
}

int allocfail_failed(void) { return g_failed ? 1 : 0; }

long allocfail_live(void) { return g_live; }

// The exchange reads and clears in one step. A nested pause gets 0, so its resume leaves counting
// off until the outer one restores it.
int allocfail_pause(void) { return g_armed.exchange(false) ? 1 : 0; }

void allocfail_resume(int armed) { g_armed = armed != 0; }

int allocfail_should_fail(void)
{
    if (!g_armed)
        return 0;
    ++g_count;
    // With k = 2 the calls see 1, 0, -1: the second fails, and the third only when persistent.
    // With k = 0 the first call already sees -1, so nothing fails unless persistent is set, and
    // then everything does.
    long left = --g_countdown;
    if (left == 0 || (left < 0 && g_persistent)) {
        g_failed = true;
        hit();
        return 1;
    }
    return 0;
}

// The countdown is asked first, so an injected failure takes no memory and leaves nothing to give
// back.
void *__wrap_malloc(size_t n) { return allocfail_should_fail() ? nullptr : counted(__real_malloc(n)); }
void *__wrap_calloc(size_t count, size_t n)
{
    return allocfail_should_fail() ? nullptr : counted(__real_calloc(count, n));
}
// A failed realloc leaves the old block; one of a null block is a new one.
void *__wrap_realloc(void *p, size_t n)
{
    if (allocfail_should_fail())
        return nullptr;
    // Resizing an existing block leaves the number of blocks as it was, so only the null case is
    // counted.
    return p == nullptr ? counted(__real_realloc(p, n)) : __real_realloc(p, n);
}
char *__wrap_strdup(const char *s) { return allocfail_should_fail() ? nullptr : counted(__real_strdup(s)); }
char *__wrap_strndup(const char *s, size_t n)
{
    return allocfail_should_fail() ? nullptr : counted(__real_strndup(s, n));
}
// Where malloc aligns to less than max_align_t needs (the 32-bit target),
// the map engine's memory comes through here.
int __wrap_posix_memalign(void **out, size_t alignment, size_t n)
{
    if (allocfail_should_fail())
        return ENOMEM;
    const int rc = __real_posix_memalign(out, alignment, n);
    if (rc == 0)
        counted(*out);
    return rc;
}

void __wrap_free(void *p)
{
    if (p != nullptr && g_armed)
        --g_live;
    __real_free(p);
}

} // extern "C"

void *operator new(size_t n) { return throwingNew(n); }
void *operator new[](size_t n) { return throwingNew(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    // A noexcept form cannot throw, so an injected failure comes back as null.
    return allocfail_should_fail() ? nullptr : counted(__real_malloc(n != 0 ? n : 1));
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return allocfail_should_fail() ? nullptr : counted(__real_malloc(n != 0 ? n : 1));
}
void *operator new(size_t n, std::align_val_t a) { return throwingAlignedNew(n, a); }
void *operator new[](size_t n, std::align_val_t a) { return throwingAlignedNew(n, a); }
void *operator new(size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocfail_should_fail() ? nullptr : alignedBlock(n, a);
}
void *operator new[](size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocfail_should_fail() ? nullptr : alignedBlock(n, a);
}

// This free is redirected to __wrap_free, which keeps the live count in step with new. Aligned
// blocks come from posix_memalign and are released by free too, so every form can ignore size and
// alignment.
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { free(p); }
