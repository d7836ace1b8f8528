// Element operations of the boost path: the target's saturating doubling
// multiply and wrapping 32-bit arithmetic, in portable C++.
#pragma once

#include <cstdint>

namespace svkfixed {

// High word of the doubled product; only -2^31 * -2^31 saturates, and it
// is the one product whose shifted value passes INT32_MAX. Branch-free so
// that the loops vectorise.
inline int32_t mulHigh31(int32_t a, int32_t b)
{
    const int64_t p = (static_cast<int64_t>(a) * b) >> 31;
    return static_cast<int32_t>(p < INT32_MAX ? p : INT32_MAX);
}

// The same for a table operand that is never -2^31 (every twiddle,
// window and prototype word is below 1.0 in magnitude), so the product
// cannot saturate.
inline int32_t mulTable31(int32_t table, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(table) * b) >> 31);
}

inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrapShl(int32_t a, int shift)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
}

inline int32_t sat32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

}  // namespace svkfixed
