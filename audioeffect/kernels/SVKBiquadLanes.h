/* Second-order sections (Q28 coefficients, one shift of the wrapping 64-bit
 * sum by 28 after `rounding` is added) run several at a time, so that their
 * recursions overlap. Every lane gives the bits of the plain one-section
 * loop.
 *
 * A lane is described by its coefficients b0 b1 b2 at coefs[0..2] and a1 a2
 * at coefs[aOffset], coefs[aOffset + 1], and its state x1 x2 y1 y2. */
#ifndef SVK_BIQUAD_LANES_H
#define SVK_BIQUAD_LANES_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

typedef struct SVKBiquadLane {
    const int32_t* coefs;
    int32_t* state;
} SVKBiquadLane;

/* Sections A then B on each of two channels: lanes[0] and lanes[1] are A on
 * the left and right, lanes[2] and lanes[3] are B. Inputs and outputs may be
 * the same buffers. */
void SVKBiquadCascadeStereo(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                            const SVKBiquadLane lanes[4], int32_t aOffset, uint64_t rounding);

/* As SVKBiquadCascadeStereo, but A's outputs, each scaled to the low word
 * of (y * gain) >> shift (0 .. 32) shifted left by lift, go to midL and
 * midR, and B runs on those into outL and outR. The middle buffers must not
 * be the inputs or the outputs. */
void SVKBiquadCascadeStereoScaled(const int32_t* inL, const int32_t* inR, int32_t* midL, int32_t* midR, int32_t* outL,
                                  int32_t* outR, int32_t n, const SVKBiquadLane lanes[4], int32_t aOffset,
                                  uint64_t rounding, int32_t gain, int32_t shift, int32_t lift);

/* Four sections in a row on each of two channels: lanes[2s] and
 * lanes[2s + 1] are section s on the left and right. */
void SVKBiquadCascadeStereo4(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                             const SVKBiquadLane lanes[8], int32_t aOffset, uint64_t rounding);

/* Sections A then B on one channel: lanes[0] is A, lanes[1] is B. */
void SVKBiquadCascadeMono(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane lanes[2], int32_t aOffset,
                          uint64_t rounding);

/* Four independent sections, lane k from in[k] to out[k]; no lane's output
 * may be another lane's input. */
void SVKBiquadQuad(const int32_t* const in[4], int32_t* const out[4], int32_t n, const SVKBiquadLane lanes[4],
                   int32_t aOffset, uint64_t rounding);

/* `count` (1 .. 8; others do nothing) independent sections, lane k from
 * in[k] to out[k]; no lane's output may be another lane's input. */
void SVKBiquadLanes(const int32_t* const in[], int32_t* const out[], int32_t count, int32_t n,
                    const SVKBiquadLane lanes[], int32_t aOffset, uint64_t rounding);

/* `count` (1 .. 4; others do nothing) sections in a row on one channel,
 * lanes[0] first; section k adds rounding[k] before its shift. Input and
 * output may be the same buffer. */
void SVKBiquadChainMono(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane lanes[], int32_t count,
                        int32_t aOffset, const uint64_t rounding[]);

/* One section on each of two channels: lanes[0] left, lanes[1] right. */
void SVKBiquadPair(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                   const SVKBiquadLane lanes[2], int32_t aOffset, uint64_t rounding);

/* The saturating forms: each output is the shifted sum held to the int32
 * range (and so is what the recursion carries) instead of its low word. */
void SVKBiquadCascadeStereoSat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                               const SVKBiquadLane lanes[4], int32_t aOffset, uint64_t rounding);
void SVKBiquadCascadeStereo4Sat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                                const SVKBiquadLane lanes[8], int32_t aOffset, uint64_t rounding);
void SVKBiquadPairSat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                      const SVKBiquadLane lanes[2], int32_t aOffset, uint64_t rounding);
void SVKBiquadSectionSat(const int32_t* in, int32_t* out, int32_t n, SVKBiquadLane lane, int32_t aOffset,
                         uint64_t rounding);

/* Whether the lanes run side by side here; without, each lane kernel is the
 * plain loop once per lane. */
int32_t SVKBiquadLanesOverlap(void);

/* The plain one-section loop. */
void SVKBiquadSection(const int32_t* in, int32_t* out, int32_t n, SVKBiquadLane lane, int32_t aOffset,
                      uint64_t rounding);

SVK_EXTERN_C_END

#endif
