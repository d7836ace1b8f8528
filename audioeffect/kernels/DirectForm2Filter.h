/* Recursive fixed-point filters on 32-bit samples.
 *
 * Coefficients are Q28 (1.0 = 268435456) and laid out b0 .. bN, a0 .. aN;
 * a0 is 1.0 and never read. y[n] = sum b_j x[n-j] - sum_{j>=1} a_j y[n-j].
 * State: x[n-1] .. x[n-N], then y[n-1] .. y[n-N] of the previous block. */
#ifndef SVK_DIRECT_FORM2_FILTER_H
#define SVK_DIRECT_FORM2_FILTER_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

typedef struct DirectForm2Filter {
    int32_t* pInput;
    const int32_t* pCoefs;
    int32_t* pState;
    int32_t* pOutput;  /* may be pInput */
    int32_t nOrder;
    int32_t nBlockSize;
} DirectForm2Filter;

/* The owners fill the descriptors; these do nothing. */
void InitDirectForm2Filter(DirectForm2Filter* f);
void ExitDirectForm2Filter(DirectForm2Filter* f);
void InitDirectForm2Filter1stOrder(DirectForm2Filter* f);
void ExitDirectForm2Filter1stOrder(DirectForm2Filter* f);

/* Order 1, 2, 3 to the order's kernel, anything else to the generic one. */
void DirectFormIIFilter(DirectForm2Filter* f);

/* Each output is the whole 64-bit sum of products shifted right by 28 once.
 * The library's blocks are even (128, 256); any n >= 0 is handled. */
void DirectFormIIFilter_1st(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n);
void DirectFormIIFilter_2nd(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n);
void DirectFormIIFilter_3rd(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n);
/* The second-order sum with 2^27 added before the shift (round to nearest). */
void DirectFormIIFilter_2ndOrderHighPrecn(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs,
                                          int32_t n);

/* Two descriptors run as DirectFormIIFilter would run each, in one loop.
 * Same order and block size: the order's kernel on both channels together,
 * with the same bits as two separate calls; otherwise one after the other.
 * The two channels' buffers and states must not overlap each other (a
 * channel may still run in place). */
void DirectFormIIFilterPair(DirectForm2Filter* left, DirectForm2Filter* right);

/* DirectFormIIFilterPair(left1, right1), then left2 and right2 on the first
 * pair's outputs (their own pInput is not read) into their pOutput. Where
 * the four recursions overlap, the first pair's output buffers are left
 * unwritten unless they are the second's. */
void DirectFormIIFilterCascadePair(DirectForm2Filter* left1, DirectForm2Filter* right1, DirectForm2Filter* left2,
                                   DirectForm2Filter* right2);

/* DirectFormIIFilterPair(left1, right1); their outputs scaled in place to
 * the low word of (y * gain) >> shift (0 .. 32) shifted left by lift; then
 * DirectFormIIFilterPair(left2, right2) on those (their own pInput is not
 * read). The first pair's outputs must not be its inputs or the second's
 * outputs. */
void DirectFormIIFilterCascadePairScaled(DirectForm2Filter* left1, DirectForm2Filter* right1, DirectForm2Filter* left2,
                                         DirectForm2Filter* right2, int32_t gain, int32_t shift, int32_t lift);

/* DirectFormIIFilterPair(f[0], f[1]) and DirectFormIIFilterPair(f[2], f[3]),
 * side by side; no descriptor's output may be another's input. */
void DirectFormIIFilterQuad(DirectForm2Filter* const f[4]);
/* `count` (1 .. 8; others do nothing) descriptors as DirectFormIIFilter
 * would run each, side by side; no descriptor's output may be another's
 * input. */
void DirectFormIIFilterLanes(DirectForm2Filter* const f[], int32_t count);
/* One sample through the first-order kernel, with the same bits: its
 * output, the state moved on. Inline, for recursions that feed each output
 * back before the next sample exists. */
static inline int32_t DirectFormIIFilter_1stStep(int32_t x, int32_t* state, const int32_t* coefs)
{
    const uint64_t sum = (uint64_t)((int64_t)coefs[0] * x) + (uint64_t)((int64_t)coefs[1] * state[0]) -
                         (uint64_t)((int64_t)coefs[3] * state[1]);
    const int32_t y = (int32_t)(uint32_t)(uint64_t)((int64_t)sum >> 28);
    state[0] = x;
    state[1] = y;
    return y;
}

/* `count` (1 .. 4; others do nothing) descriptors in a row on one channel:
 * f[k] takes f[k - 1]'s output (its own pInput is not read) into its
 * pOutput, as DirectFormIISecondOrderFilter_HighPrecision where
 * highPrecision[k] is set, else as DirectFormIIFilter. As in the cascades,
 * the earlier outputs may be left unwritten. */
void DirectFormIIFilterChain(DirectForm2Filter* const f[], const int32_t highPrecision[], int32_t count);

/* Any order: every product is shifted right by 28 by itself and the terms
 * are summed, which differs in the low bits from the kernels above. */
void DirectFormIIFilterGeneric(DirectForm2Filter* f);

void DirectFormIISecondOrderFilter_HighPrecision(DirectForm2Filter* f);

/* DirectFormIISecondOrderFilter_HighPrecision on first, then on second with
 * first's output as input (second's pInput is not read); as above, first's
 * output buffer may be left unwritten. */
void DirectFormIISecondOrderFilter_HighPrecisionCascade(DirectForm2Filter* first, DirectForm2Filter* second);

/* Variants with other coefficient formats; nothing in the library calls
 * them.
 * - First order, Q31 coefficients (b0 b1 a0 a1): each product's high word,
 *   the sum doubled.
 * - Second and third order, Q30 coefficients: the high words' sum times 4.
 * - Second order, Q28 coefficients, double-precision feedback: the state is
 *   x1 x2 y1 y2 followed by the 28 fraction bits of y1 and y2 that the
 *   output shift drops (6 words); the feedback products use the output with
 *   those bits, so the recursion carries no truncation error. */
void DirectFormIIFirstOrderFilter(DirectForm2Filter* f);
void DirectFormIISecondOrderFilter(DirectForm2Filter* f);
void DirectFormIIThirdOrderFilter(DirectForm2Filter* f);
void DirectFormIISecondOrderFilter_DoublePrecision(DirectForm2Filter* f);

SVK_EXTERN_C_END

#endif
