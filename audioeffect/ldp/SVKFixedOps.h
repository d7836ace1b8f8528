// Element operations of the boost path: the target's saturating doubling
// multiply and wrapping 32-bit arithmetic, in portable C++.
#pragma once

#include <cstdint>

namespace svkfixed {

// High word of the doubled product; only -2^31 * -2^31 saturates.
inline int32_t mulHigh31(int32_t a, int32_t b)
{
    if (a == INT32_MIN && b == INT32_MIN) {
        return INT32_MAX;
    }
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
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
