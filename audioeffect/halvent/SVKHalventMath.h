// Fixed-point helpers shared by the Halvent blocks: 64-bit products,
// wrapping 32-bit sums (the processor's adds do not saturate) and the
// filter calls on a descriptor with this frame's buffers.
#pragma once

#include <cstdint>

#include "DirectForm2Filter.h"

// The block code's elementwise loops (64-bit products of 32-bit words)
// vectorise with the AVX2 multiply; on x86-64 such functions are built
// twice, and the loader picks the AVX2 build where the processor has it.
// Integer arithmetic gives the same bits either way. The load-time choice
// runs before ThreadSanitizer's runtime is up, so that build keeps the plain
// loops.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__gnu_linux__) && \
    !defined(__SANITIZE_THREAD__)
#define SVK_HALVENT_VECTOR __attribute__((target_clones("avx2", "default")))
#else
#define SVK_HALVENT_VECTOR
#endif

namespace svkhalvent {

inline int64_t mul(int32_t a, int32_t b)
{
    return static_cast<int64_t>(a) * static_cast<int64_t>(b);
}

// Low 32 bits of a 64-bit value.
inline int32_t narrow(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline int32_t add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t times8(int32_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 3);
}

inline int32_t twice(int32_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 1);
}

// (gain * x) >> shift, low 32 bits.
inline int32_t scale(int32_t x, int32_t gain, int shift)
{
    return narrow(mul(x, gain) >> shift);
}

// Runs the descriptor's filter from `in` to `out` (the descriptor keeps
// coefficients, state, order and length).
inline void runFilter(DirectForm2Filter& f, int32_t* in, int32_t* out)
{
    f.pInput = in;
    f.pOutput = out;
    DirectFormIIFilter(&f);
}

// Two channels' filters in one loop, bit for bit as two runFilter calls.
inline void runPair(DirectForm2Filter& l, int32_t* inL, int32_t* outL, DirectForm2Filter& r, int32_t* inR,
                    int32_t* outR)
{
    l.pInput = inL;
    l.pOutput = outL;
    r.pInput = inR;
    r.pOutput = outR;
    DirectFormIIFilterPair(&l, &r);
}

inline void runHighPrecision(DirectForm2Filter& f, int32_t* in, int32_t* out)
{
    f.pInput = in;
    f.pOutput = out;
    DirectFormIISecondOrderFilter_HighPrecision(&f);
}

// Two pairs in a row, the second on the first's outputs, whose buffers may
// be left unwritten.
inline void runCascadePair(DirectForm2Filter& l1, DirectForm2Filter& r1, int32_t* inL, int32_t* inR,
                           DirectForm2Filter& l2, DirectForm2Filter& r2, int32_t* midL, int32_t* midR, int32_t* outL,
                           int32_t* outR)
{
    l1.pInput = inL;
    l1.pOutput = midL;
    r1.pInput = inR;
    r1.pOutput = midR;
    l2.pOutput = outL;
    r2.pOutput = outR;
    DirectFormIIFilterCascadePair(&l1, &r1, &l2, &r2);
}

// Two rounding sections in a row; `mid` may be left unwritten.
inline void runHighPrecisionCascade(DirectForm2Filter& f1, DirectForm2Filter& f2, int32_t* in, int32_t* mid,
                                    int32_t* out)
{
    f1.pInput = in;
    f1.pOutput = mid;
    f2.pOutput = out;
    DirectFormIISecondOrderFilter_HighPrecisionCascade(&f1, &f2);
}

}  // namespace svkhalvent
