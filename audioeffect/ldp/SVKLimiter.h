/* The output peak limiter: 32 samples of look-ahead, block peaks followed
 * by a fast-attack, slow-release follower, a 32-sample average and a soft
 * knee toward the ceiling K0, then the clamp to 2 K0 - 1. Levels are half
 * the 24-bit sample magnitude. */
#ifndef SVK_LIMITER_H
#define SVK_LIMITER_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

#define SVK_LIMITER_BLOCK 32
#define SVK_LIMITER_MAX_FRAME 512

typedef struct SVKLimiterContext {
    int32_t nK0;  /* ceiling */
    int32_t nK1;  /* lower knee, 0.85 K0 */
    int32_t nK2;  /* upper knee, 0.95 K0 */
    int32_t nThreshold;         /* Q23, written by the owner; 0 stands for 0x400000 */
    int32_t nDerivedThreshold;  /* the threshold K0 .. K2 belong to */
    int32_t buffer[2][SVK_LIMITER_MAX_FRAME + SVK_LIMITER_BLOCK];
    int32_t peaks[SVK_LIMITER_MAX_FRAME / SVK_LIMITER_BLOCK + 1];
    int32_t ring[SVK_LIMITER_BLOCK];
    int32_t nLevel;
} SVKLimiterContext;

void InitializeSVKLimiter(SVKLimiterContext* lim);
/* count 1 or 2 channels of n samples in place; n a multiple of 32, at
 * most 512. */
void SVKLimiter(int32_t* const* channels, int32_t count, int32_t n, SVKLimiterContext* lim);

/* Largest absolute value (|-2^31| counted as 2^31 - 1) of 32 samples of two
 * channels, copying them to the two buffers. */
int32_t LimiterMax(int32_t* const* in, int32_t* const* buffers, int32_t n);
/* dst = src clamped to -limit .. limit. */
void SaturateOutput(const int32_t* src, int32_t* dst, int32_t n, int32_t limit);

SVK_EXTERN_C_END

#endif
