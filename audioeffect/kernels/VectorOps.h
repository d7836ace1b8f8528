/* Vector helpers on 32-bit words. */
#ifndef SVK_VECTOR_OPS_H
#define SVK_VECTOR_OPS_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

void Vector_Copy(int32_t* dst, const int32_t* src, int32_t n);
/* Arithmetic right shift; 32 or more gives -1 for negative words and 0 for
 * the rest; a shift of 0 or below copies. */
void Vector_Rshift(int32_t* dst, const int32_t* src, int32_t n, int32_t shift);
/* Left shift without saturation; 32 or more gives 0; 0 or below copies. */
void Vector_Lshift(int32_t* dst, const int32_t* src, int32_t n, int32_t shift);
/* dst = a + b, wrapping. */
void Vector_Add(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n);
/* dst = high word of the signed 64-bit product a * b. */
void Vector_Vector_Mpy(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n);
/* dst = saturate((2 * src * gain) >> 32), then shifted left by 31 - q
 * (right by q - 31 when q exceeds 31): src times a Qq gain. */
void Vector_Scalar_Mpy(int32_t* dst, const int32_t* src, int32_t gain, int32_t n, int32_t q);
/* Number of set bits of the 64-bit value high:low. */
uint32_t GetNumberOfOnes(uint32_t low, uint32_t high);

SVK_EXTERN_C_END

#endif
