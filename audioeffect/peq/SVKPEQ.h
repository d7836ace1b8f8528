/* The parametric equaliser: up to 12 second-order bands per channel for one
 * or two channels, with a pre-gain and a post-gain. Band parameters and
 * coefficients are kept for each of the nine sample rates, so a tuning can
 * be loaded for every rate at once. */
#ifndef SVK_PEQ_H
#define SVK_PEQ_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

#define SVK_PEQ_MAX_BANDS 12
#define SVK_PEQ_MAX_CHANNELS 2
#define SVK_PEQ_RATES 9
#define SVK_PEQ_COEFS 5
#define SVK_PEQ_WORK 256

/* The smallest Q (times 1000) a band accepts: at 0 the design divides by
 * zero and below it the poles leave the unit circle. */
#define SVK_PEQ_MIN_Q 10

enum { SVK_PEQ_PEAKING = 0, SVK_PEQ_LOW_SHELF = 1, SVK_PEQ_HIGH_SHELF = 2 };

/* Query-only ids: the maximum bands, channels and rates. */
enum {
    SVK_PARAM_PEQ_MAX_BANDS_I32 = 12015,
    SVK_PARAM_PEQ_MAX_CHANNELS_I32 = 12016,
    SVK_PARAM_PEQ_MAX_RATES_I32 = 12017
};

typedef struct SVKPEQBandParam {
    int32_t nChanged;  /* 1 while the coefficients are older than the parameters */
    int32_t nType;
    int32_t nQ;  /* Q (shelves: slope) x 1000 */
    int32_t nF;  /* Hz x 1000 */
    int32_t nG;  /* 0.001 dB */
} SVKPEQBandParam;

typedef struct SVKPEQDesignCache {
    int32_t coefs[SVK_PEQ_COEFS];
    int32_t nType, nQ, nF, nG, nRateIndex;
    int32_t nValid;
} SVKPEQDesignCache;

typedef struct SVKPEQContext {
    int32_t nEnable;
    int32_t nPreGain;   /* 0.001 dB */
    int32_t nPostGain;  /* 0.001 dB */
    int32_t nBands;
    int32_t nChannels;
    int64_t llChannelMask;
    int32_t nSampleRate;
    int32_t nAccessSampleRate;  /* -1 all */
    int32_t nAccessChannel;     /* -1 both */
    int32_t nAccessBand;
    int32_t nMinFrameSize;
    int32_t nAutoUpdate;
    int32_t nAutoClear;
    int32_t nFirstRate, nEndRate;
    int32_t nFirstChannel, nEndChannel;
    int32_t nPreGainLinear;   /* Q23 */
    int32_t nPostGainLinear;  /* Q23 */
    SVKPEQBandParam params[SVK_PEQ_RATES][SVK_PEQ_MAX_CHANNELS][SVK_PEQ_MAX_BANDS];
    int32_t state[SVK_PEQ_MAX_CHANNELS][SVK_PEQ_MAX_BANDS][4];  /* x1 x2 y1 y2 */
    int32_t coefs[SVK_PEQ_RATES][SVK_PEQ_MAX_CHANNELS][SVK_PEQ_MAX_BANDS][SVK_PEQ_COEFS];  /* Q28 */
    SVKPEQDesignCache cache;
    int32_t work[SVK_PEQ_WORK];
} SVKPEQContext;

extern const int32_t SVKPEQSampleRateTable[15];
extern const int32_t SVKPEQDefaultBandFrequencies[SVK_PEQ_MAX_BANDS];

/* 0 .. 8 for the nine rates, -1 for a negative rate. */
int32_t SVKPEQSampleRateIndex(int32_t sample_rate);

/* Direct form I over n samples (any n), coefficients b0 b1 b2 a1 a2 in Q28,
 * state x1 x2 y1 y2 carried across calls; in and out may be one buffer. */
void SVKBiquadFilter_I32(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n);

SVK_EXPORT uint32_t SVKPEQ_API_GetSizeOf(void);
SVK_EXPORT int32_t SVKPEQ_API_Create(void** handle);
SVK_EXPORT int32_t SVKPEQ_API_Initialize(void* instance);
SVK_EXPORT int32_t SVKPEQ_API_SetParam(void* instance, int32_t id, const void* value);
SVK_EXPORT int32_t SVKPEQ_API_GetParam(void* instance, int32_t id, void* value);
SVK_EXPORT int32_t SVKPEQ_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                      void* const* out, int32_t out_stride, int32_t out_format, int32_t frames);
SVK_EXPORT int32_t SVKPEQ_API_Deinitialize(void* instance);
SVK_EXPORT int32_t SVKPEQ_API_Destroy(void* instance);

/* For a stage that nests the equaliser after its own record of ownerSize
 * bytes: the size of the whole block, and the equaliser's set-up there
 * (address into *eq, initialised, two channels). */
uint32_t SVKPEQNestedSizeOf(uint32_t ownerSize);
int32_t SVKPEQNestedInitialize(void* owner, uint32_t ownerSize, void** eq);

SVK_EXTERN_C_END

#endif
