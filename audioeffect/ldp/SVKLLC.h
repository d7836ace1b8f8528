/* The loudness level control: K-weighted loudness of each 256-sample
 * stereo frame, two smoothed estimates with level-dependent time
 * constants, and a gain toward the target level applied with a one-pole
 * glide to the input two frames (512 samples) later. */
#ifndef SVK_LLC_H
#define SVK_LLC_H

#include <stdint.h>

#include "DirectForm2Filter.h"
#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

#define SVK_LLC_FRAME 256
#define SVK_LLC_LEVELS 33

typedef struct SVKLLCContext {
    int32_t nSampleRate;
    int32_t nTargetSetting;  /* 0.1 dB; 0 selects -11.0 dB */
    int32_t* pDelay[2];
    int32_t* pWeighted[2];
    int32_t nGain;  /* Q27 */
    int32_t nLevel;
    int32_t nSlow;  /* A */
    int32_t nFast;  /* B */
    int32_t nMinGain2;    /* Q25 */
    int32_t nMaxGain2;    /* Q25 */
    int32_t nTargetPower;
    int32_t nTarget;      /* 0.1 dB */
    int32_t nPeakLimit;   /* Q28 */
    int32_t a1, a2, a3, b1, b2, b3, s;  /* Q29 */
    int32_t state[4][4];
    int32_t delay[2][3 * SVK_LLC_FRAME];
    DirectForm2Filter filters[4];
    int32_t weighted[2][SVK_LLC_FRAME];
    int32_t temp[SVK_LLC_FRAME];
    int32_t nWrite;
    int32_t nRead;
} SVKLLCContext;

/* {min squared gain Q25, max squared gain Q25, target power Q28, peak
 * limit Q28} for the levels -27.0 .. -11.0 dB in 0.5 dB steps. */
extern const int32_t FixedLevelTable[SVK_LLC_LEVELS][4];

void SVKLLCInitialize(SVKLLCContext* llc);
void SVKLLCConfigure(SVKLLCContext* llc);
void SVKLLCProcess(SVKLLCContext* llc, int32_t* const* in, int32_t* const* out);
void SVKLLCDeinitialize(SVKLLCContext* llc);

int32_t LoudnessMeasure(int32_t* const* table);
int32_t LLCMax(int32_t* const* in, int32_t* store_left, int32_t* store_right, const int32_t* peak_left,
               const int32_t* peak_right);
int32_t SVKLLC_ApplyGain_asm(const int32_t* src_left, const int32_t* src_right, int32_t* dst_left,
                             int32_t* dst_right, int32_t gain, int32_t s, int32_t step);

SVK_EXTERN_C_END

#endif
