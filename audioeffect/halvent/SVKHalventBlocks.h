/* Building blocks of the Halvent virtualizers. Every block works on one
 * frame of 128 samples at the stage's processing level (1.0 = 2^28). */
#ifndef SVK_HALVENT_BLOCKS_H
#define SVK_HALVENT_BLOCKS_H

#include <stdint.h>

#include "DirectForm2Filter.h"
#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

#define SVK_HALVENT_FRAME 128
#define SVK_DECORRELATOR_DELAY 89

/* Filter tables, Q28. A 12-entry table is two second-order sections in
 * cascade, the first with b2 = a2 = 0. The same coefficients serve every
 * sample rate. */
extern const int32_t svkHlvLpfHG_1[12], svkHlvLpfHG_2[12], svkHlvLpfHG_3[12], svkHlvLpfHG_4[12];
extern const int32_t svkHlvVHCut_1[12], svkHlvVHCut_2[12], svkHlvVHCut_3[12], svkHlvVHCut_4[12];
extern const int32_t svkHlvHpfHG_1[4], svkHlvHpfHG_15[4], svkHlvHpfHG_2[4], svkHlvHpfHG_3[4], svkHlvHpfHG_4[4];
extern const int32_t PCE_Filter_48KHz[6], PCE_Filter_44_1KHz[6];
/* Decorrelator coefficients, Q30 {c0, c1, c2 (unused), c3}. */
extern const int32_t deCorrLsFilter_reducedCoeff[4], deCorrRsFilter_reducedCoeff[4];

/* 89-sample all-pass. State: the last 89 inputs, then the last 89 outputs,
 * oldest first. Input and output may be one buffer. */
typedef struct SVKDecorrelator {
    int32_t* pInput;
    const int32_t* pCoefs;
    int32_t* pState;
    int32_t* pOutput;
    int32_t nDelay;
    int32_t nFrame;
} SVKDecorrelator;

void InitDecorrelator(SVKDecorrelator* d);
void ExitDecorrelator(SVKDecorrelator* d);
void Decorrelator(SVKDecorrelator* d);

/* The Panorvex upmix. */
enum { SVK_PANORVEX_SIDE_L, SVK_PANORVEX_SIDE_R, SVK_PANORVEX_MONO_L, SVK_PANORVEX_MONO_R };
typedef struct SVKPanorvexState {
    int32_t nEnabled;
    int32_t nOption;  /* 1 mono source, 2 stereo */
    int32_t nInitialised;
    int32_t state[4][2 * SVK_DECORRELATOR_DELAY];
    SVKDecorrelator desc[4];
} SVKPanorvexState;

void InitSVKPanorvex(SVKPanorvexState* s);
void ExitSVKPanorvex(SVKPanorvexState* s);
void SVKPanorvex(int32_t* left, int32_t* right, int32_t* side_left_out, int32_t* side_right_out, int32_t* mid_out,
                 SVKPanorvexState* s);

/* PCE: outputs filter(x) - (1 + gain) x per channel. */
typedef struct SVKPCEState {
    int32_t nGain;  /* Q27 */
    int32_t nEnabled;
    int32_t nInitialised;
    int32_t state[2][4];
    DirectForm2Filter desc[2];
} SVKPCEState;

void InitSVKPCE(SVKPCEState* s, int32_t sample_rate);
void ExitSVKPCE(SVKPCEState* s);
void SVKHalventPCE(int32_t* a, int32_t* b, int32_t* work_a, int32_t* work_b, SVKPCEState* s);
/* The second half of SVKHalventPCE: a and b from their filtered copies. */
void SVKHalventPCEMix(int32_t* a, int32_t* b, const int32_t* work_a, const int32_t* work_b, const SVKPCEState* s);

/* Virtual low-frequency enhancement. */
enum {
    SVK_VLFE_LPF1,
    SVK_VLFE_LPF2,
    SVK_VLFE_CUT1,
    SVK_VLFE_CUT2,
    SVK_VLFE_HPF,
    SVK_VLFE_PROTECT_L,
    SVK_VLFE_PROTECT_R,
    SVK_VLFE_FILTERS
};
typedef struct SVKVLFEState {
    int32_t nInitialised;
    int32_t nEnabled;
    int32_t nGain;  /* Q27 */
    int32_t nRollOff;  /* Hz */
    int32_t nSpkrProtect;
    int32_t lpfState[2][4];
    int32_t cutState[2][4];
    int32_t hpfState[3][2];
    int32_t nDelay;
    int32_t delayLeft[SVK_HALVENT_FRAME];
    int32_t delayRight[SVK_HALVENT_FRAME];
    DirectForm2Filter desc[SVK_VLFE_FILTERS];
} SVKVLFEState;

void InitSVKVirtualLFE(SVKVLFEState* s);
void ExitSVKVirtualLFE(SVKVLFEState* s);
void SVKHalventVirtualLFE(int32_t* left, int32_t* right, int32_t* work1, int32_t* work2, SVKVLFEState* s);
void VirtualLFESaturate(const int32_t* input, int32_t* output);

/* Initialises each of the three blocks whose initialised flag the stage
 * cleared. */
void SVKHalventInitPendingBlocks(SVKPanorvexState* upmix, SVKPCEState* pce, SVKVLFEState* vlfe,
                                 int32_t sample_rate);

/* inputs: centre, left, right, left surround, right surround. */
void SVKHalventDownMix(int32_t* const inputs[5], int32_t* const outputs[2]);
void HalventSoftClip(int32_t* left, int32_t* right);

/* dst = ((src * gain) >> 32) << 1; n a multiple of 4. */
void svkVectorScale(int32_t* dst, const int32_t* src, int32_t gain, int32_t n);
/* dst = (src * (gain >> 1)) >> 32. */
void svkVectorScale2(int32_t* dst, const int32_t* src, int32_t gain, int32_t n);
/* Lattice all-pass step over two delay buffers, Q29 gains, n even. */
void svkReverbOpt2(int32_t* a, int32_t* b, int32_t g1, int32_t g2, int32_t n);

SVK_EXTERN_C_END

#endif
