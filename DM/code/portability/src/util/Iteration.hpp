// The built-in iterator every container shares: a state word (1 running,
// 2 changed since the start) and a position that the container's Impl
// knows how to read and advance.
#ifndef DM_PORTABILITY_ITERATION_HPP
#define DM_PORTABILITY_ITERATION_HPP

#include "DM_Types.h"
#include "PLang_Status.h"

namespace putil {

constexpr uint32_t kRunning = 1;
constexpr uint32_t kChanged = 2;

// Impl: positioned(c), value(c), hasSuccessor(c), advance(c), kEmpty, kEnd.
template <class C, class Impl> struct Iteration {
    static DM_Status check(C *c)
    {
        if (c == nullptr)
            return PUTIL_E_NULL;
        if (c->iterationState == kChanged)
            return PUTIL_E_CHANGED;
        if (c->iterationState != kRunning || !Impl::positioned(c))
            return Impl::kEmpty;
        return PLANG_OK;
    }

    template <class V> static DM_Status current(C *c, V *out)
    {
        DM_Status st = out == nullptr ? PUTIL_E_NULL : check(c);
        if (st == PLANG_OK)
            *out = Impl::value(c);
        return st;
    }

    static DM_Status hasNext(C *c)
    {
        DM_Status st = check(c);
        if (st != PLANG_OK)
            return st;
        return Impl::hasSuccessor(c) ? PLANG_OK : Impl::kEnd;
    }

    template <class V> static DM_Status next(C *c, V *out)
    {
        if (out == nullptr)
            return PUTIL_E_NULL;
        DM_Status st = hasNext(c);
        if (st != PLANG_OK)
            return st;
        Impl::advance(c);
        *out = Impl::value(c);
        return PLANG_OK;
    }
};

} // namespace putil

#endif
