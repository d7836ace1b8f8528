// The element operations of SVKFixedOps.h on four 32-bit lanes, for the
// phone's ARMv7 with NEON (chosen at build time). Each gives the bits of its
// scalar form: the saturating doubling multiply's high word is the product
// shifted right by 31, saturated exactly where mulHigh31 saturates (both
// factors -2^31), and integer adds and left shifts wrap.
#pragma once

#if defined(__ARM_NEON) && !defined(__x86_64__)
#define SVK_FIXED_NEON 1

#include <arm_neon.h>

namespace svkfixed {

inline int32x4_t mulHigh31x4(int32x4_t a, int32x4_t b)
{
    return vqdmulhq_s32(a, b);
}

// mulTable31: a table word is never -2^31, so nothing saturates.
inline int32x4_t mulTable31x4(int32x4_t table, int32x4_t b)
{
    return vqdmulhq_s32(table, b);
}

}  // namespace svkfixed

#endif
