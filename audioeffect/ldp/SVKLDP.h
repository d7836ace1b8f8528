/* The loudness and dynamics stage: the boost (level control, then per
 * 64-sample sub-frame analysis, multiband compressor, sub-band master
 * volume and synthesis) or a plain copy with the master volume, then the
 * nested equaliser, the post-process scale and the output peak limiter,
 * on stereo frames of 256 samples. */
#ifndef SVK_LDP_H
#define SVK_LDP_H

#include <stdint.h>

#include "SVKBoost.h"
#include "SVKExport.h"
#include "SVKFilterBank.h"
#include "SVKIOBuffer.h"
#include "SVKLLC.h"
#include "SVKLimiter.h"
#include "SVKStageApi.h"

SVK_EXTERN_C_BEGIN

#define SVK_LDP_FRAME 256
#define SVK_LDP_SUBFRAMES 4
/* Input frames kept for starting the boost on a running stage: the level
 * control's two frames and the filter bank's 960 samples fit in six. */
#define SVK_LDP_HISTORY_FRAMES 6

typedef struct svkLDPAPICfg {
    int32_t nLimiter;
    int32_t nMasterVolume;        /* 0.1 dB, -600 .. 0 */
    int32_t nMasterVolDownstream; /* 0 here, 1 after the library with the limiter following, 2 after */
    int32_t nPostProcessScale;    /* 0.1 dB, -400 .. 400 */
    svkBoostCfg svkBoostCfg;
    CommonCfg common;
} svkLDPAPICfg;

typedef struct SVKLDPContext {
    svkLDPAPICfg cfg;
    int32_t nPostGain;   /* Q23 */
    int32_t nMasterGain; /* Q30 */
    int32_t nDownstream;
    int32_t* pSlots[8];
    SVKAnalysisState* pAnalysis[2];
    SVKSynthesisState* pSynthesis[2];
    int32_t subbands[2][SVK_LDP_SUBFRAMES * 128] __attribute__((aligned(16)));
    int32_t input[2][SVK_LDP_FRAME] __attribute__((aligned(16)));
    int32_t output[2][SVK_LDP_FRAME] __attribute__((aligned(16)));
    SVKLimiterContext limiter;
    SVKAnalysisState analysis[2] __attribute__((aligned(16)));
    SVKSynthesisState synthesis[2] __attribute__((aligned(16)));
    int32_t scratch[256] __attribute__((aligned(16)));
    SVKIOBuffer io;
    SVKLLCContext llc;
    SVKBoostContext boost;
    int32_t* pIn[2];
    int32_t* pOut[2];
    int32_t nEqEnabled;
    void* pEq;
    /* The last input frames, oldest at nHistoryNext once the ring is full,
     * and how many of them arrived since the state was last cleared. */
    int32_t history[SVK_LDP_HISTORY_FRAMES][2][SVK_LDP_FRAME] __attribute__((aligned(16)));
    int32_t prime[2][SVK_LDP_FRAME] __attribute__((aligned(16)));
    int32_t nHistoryFrames;
    int32_t nHistoryNext;
    /* A boost switch on a running stage blends the two paths over the next
     * frame: 1 from the copy to the boost, -1 back; 0 none. */
    int32_t nBoostFade;
    /* Frames the boost has run since it was switched on. */
    int32_t nBoostFrames;
} SVKLDPContext;

SVK_EXPORT uint32_t SVKLDP_API_GetSizeOf(void);
SVK_EXPORT int32_t SVKLDP_API_Create(void** handle);
SVK_EXPORT int32_t SVKLDP_API_Initialize(void* instance);
SVK_EXPORT int32_t SVKLDP_API_SetParam(void* instance, int32_t id, const void* value);
SVK_EXPORT int32_t SVKLDP_API_GetParam(void* instance, int32_t id, void* value);
SVK_EXPORT int32_t SVKLDP_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                      void* const* out, int32_t out_stride, int32_t out_format, int32_t frames);
SVK_EXPORT int32_t SVKLDP_API_Deinitialize(void* instance);
SVK_EXPORT int32_t SVKLDP_API_Destroy(void* instance);

SVK_EXTERN_C_END

#endif
