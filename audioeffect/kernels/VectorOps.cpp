/*
 * Applies copies, shifts, wrapping sums and fixed-point products element by element over int32
 * buffers and keeps no state; an n of zero or less leaves dst untouched.
 */
#include "VectorOps.h"

#include <cstring>
#include <initializer_list>

// Plain loops over restrict-free data: the compiler vectorises them; the
// results match the vector units' lane by lane.

extern "C" {

void Vector_Copy(int32_t* dst, const int32_t* src, int32_t n)
{
    // Testing n first keeps a negative count from becoming a huge size_t; memmove allows the
    // buffers to overlap.
    if (n > 0 && dst != src) {
        std::memmove(dst, src, static_cast<size_t>(n) * sizeof(int32_t));
    }
}

void Vector_Rshift(int32_t* dst, const int32_t* src, int32_t n, int32_t shift)
{
    if (shift <= 0) {
        Vector_Copy(dst, src, n);
        return;
    }
    // Shifting a 32-bit word by 32 or more is undefined; 31 already leaves just the sign, so -5
    // gives -1.
    const int s = shift > 31 ? 31 : static_cast<int>(shift);
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = src[i] >> s;
    }
}

void Vector_Lshift(int32_t* dst, const int32_t* src, int32_t n, int32_t shift)
{
    if (shift <= 0) {
        Vector_Copy(dst, src, n);
        return;
    }
    if (shift > 31) {
        for (int32_t i = 0; i < n; ++i) {
            dst[i] = 0;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Shifting as unsigned drops the high bits without signed overflow.
        dst[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) << shift);
    }
}

void Vector_Add(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = static_cast<int32_t>(static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]));
    }
}

void Vector_Vector_Mpy(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = static_cast<int32_t>((static_cast<int64_t>(a[i]) * b[i]) >> 32);
    }
}

void Vector_Scalar_Mpy(int32_t* dst, const int32_t* src, int32_t gain, int32_t n, int32_t q)
{
    // q = 27 leaves 4 places to shift left; q = 33 gives -2, so 2 places right.
    const int32_t left = 31 - q;
    for (int32_t i = 0; i < n; ++i) {
        // Saturating doubling multiply, high half: only -1 * -1 saturates.
        int64_t p = (static_cast<int64_t>(src[i]) * gain) >> 31;
        // Two INT32_MIN factors give 2^62 >> 31 = 2^31, one past INT32_MAX.
        if (p > INT32_MAX) {
            p = INT32_MAX;
        }
        int32_t v = static_cast<int32_t>(p);
        if (left > 0) {
            v = left > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << left);
        } else if (left < 0) {
            v = v >> (left < -31 ? 31 : -left);
        }
        dst[i] = v;
    }
}

uint32_t GetNumberOfOnes(uint32_t low, uint32_t high)
{
    uint32_t count = 0;
    for (uint32_t w : {low, high}) {
        while (w != 0) {
            // Clears the lowest set bit, so the loop runs once per one: 12, 8, 0 counts two.
            w &= w - 1;
            ++count;
        }
    }
    return count;
}

}  // extern "C"
