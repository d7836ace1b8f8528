/* The boundary of a C entry point whose body uses throwing standard
 * containers: running out of memory there becomes the entry's own
 * no-memory status instead of an exception through C (and, behind JNI,
 * the end of the application). C++ only. */
#ifndef DM_NOMEMORY_H
#define DM_NOMEMORY_H

#ifdef __cplusplus

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

/* Runs body and gives what it returns, or noMemory when it throws
 * std::bad_alloc. The body keeps its object as the entry's contract says
 * when that happens: what it built is released by the unwinding, so it
 * holds C allocations in DM_Freed (below) or frees them before anything
 * that may throw. */
template <typename Status, typename Body>
inline Status dmCatchNoMemory(Status noMemory, Body &&body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc &) {
        return noMemory;
    }
}

/* A C allocation (malloc family) released with free when its holder goes,
 * also on the unwinding of a std::bad_alloc. */
struct DM_FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using DM_Freed = std::unique_ptr<T, DM_FreeDeleter>;

#endif

#endif
