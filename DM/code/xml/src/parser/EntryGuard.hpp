// The one rule for running out of memory at the parsers' C interface:
// every operation answers 1003. The layers beneath say it with their own
// code (119) and the standard containers with std::bad_alloc; neither may
// leave an operation.
#pragma once
#include <new>

#include "PLang_Status.h"
#include "PXML_Error.h"

namespace pxml {

inline DM_Status asNoMemory(DM_Status st)
{
    return st == PLANG_E_NO_MEMORY ? PXML_E_NO_MEMORY : st;
}

template <typename F, F f>
struct Entry;

template <typename... A, DM_Status (*f)(A...)>
struct Entry<DM_Status (*)(A...), f> {
    static DM_Status call(A... a) noexcept
    {
        try {
            return asNoMemory(f(a...));
        } catch (const std::bad_alloc &) {
            return PXML_E_NO_MEMORY;
        }
    }
};

} // namespace pxml

// The guarded form of an operation, for an operation table.
#define PXML_ENTRY(f) (&pxml::Entry<decltype(&f), &f>::call)

namespace pxml {

// The same rule around a body of its own.
template <typename F>
DM_Status guarded(F &&body) noexcept
{
    try {
        return asNoMemory(body());
    } catch (const std::bad_alloc &) {
        return PXML_E_NO_MEMORY;
    }
}

} // namespace pxml
