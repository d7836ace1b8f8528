/* Fixed-point square root, division and logarithm. */
#ifndef SVK_FIXED_POINT_MATH_H
#define SVK_FIXED_POINT_MATH_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

/* Square root of the Qq number x, in Qq. */
int32_t Fixed_Sqrt(int32_t x, int32_t q);
/* Bit-pair integer square root over iterations + 1 steps: consumes the 32
 * bits of x followed by 2 (iterations + 1) - 32 zero bits. */
uint32_t Fixed_SqrtBits(uint32_t x, int32_t iterations);

/* numerator / denominator in Qq through a normalised Newton-Raphson
 * reciprocal; 0 when either operand is 0; saturates at the int32 limits. */
int32_t NR_Div(int32_t numerator, int32_t denominator, int32_t q);

/* log10 of the Q(q_in) value x, in Q(q_out); INT32_MIN for x <= 0;
 * saturates at the int32 limits. */
int32_t log10_fixed(int32_t x, int32_t q_in, int32_t q_out);
int32_t log10_fixed64(int64_t x, int32_t q_in, int32_t q_out);

SVK_EXTERN_C_END

#endif
