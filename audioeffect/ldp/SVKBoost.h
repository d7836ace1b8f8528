/* The boost of the loudness stage: per-band gain limits derived from the
 * boost gain and the speaker protection factor, and the multiband
 * compressor that applies them to the 64 sub-bands of each sub-frame and
 * soft-saturates each band group above its knee. */
#ifndef SVK_BOOST_H
#define SVK_BOOST_H

#include <stdint.h>

#include "SVKExport.h"
#include "SVKFilterBank.h"
#include "SVKLLC.h"
#include "SVKStageApi.h"

SVK_EXTERN_C_BEGIN

typedef struct svkBoostCfg {
    int32_t nBoostEnable;
    int32_t nBoostGain;
    int32_t nBoostSpeakerProtectFactor;
    int32_t nSpare;
} svkBoostCfg;

typedef struct SVKBoostContext {
    int32_t nBoostGain;      /* Q27 */
    int32_t nOverloadFactor; /* Q27 */
    int32_t nChannels;
    int32_t nSampleRate;
    int32_t nTopKnee, nLowKnee, nLowMidKnee; /* Q27 */
    int32_t nEffectiveBoost;                 /* Q27 */
    SVKAnalysisState* pAnalysis[2];
    SVKSynthesisState* pSynthesis[2];
    int32_t limits[SVK_FBANK_BANDS] __attribute__((aligned(16))); /* Q27 */
    int32_t smoothing[2][SVK_FBANK_BANDS];
    int32_t bands[6]; /* B0 .. B5 */
} SVKBoostContext;

void SVKBoostSetDefaultConfig(svkBoostCfg* cfg, int32_t enable);
int32_t SVKBoostGetConfigParam(const svkBoostCfg* cfg, int32_t id, void* value);
int32_t SVKBoostSetConfigParam(SVKLLCContext* llc, SVKBoostContext* boost, svkBoostCfg* cfg, int32_t id,
                               const void* value);
void SVKBoostUpdateGain(SVKBoostContext* boost, const svkBoostCfg* cfg);
void SVKBoostUpdateSpkrOverloadFactor(SVKBoostContext* boost, const svkBoostCfg* cfg);
void SVKBoostUpdateSampleRate(SVKBoostContext* boost, SVKLLCContext* llc, const int32_t* rate);
void SVKBoostUpdateNumCh(SVKBoostContext* boost, const CommonCfg* common);
void SVKBoostResetFBank(SVKBoostContext* boost);

void SVKMBandCompressorInitialize(SVKBoostContext* boost);
void SVKMBandCompressorDeinitialize(SVKBoostContext* boost);
void SVKMBandCompressorConfigure(SVKBoostContext* boost);
void SVKMBandCompressorProcess(SVKBoostContext* boost, int32_t* const* subbands);

/* Level x and its inverse g in Q24, knee k in Q27: the gain in Q24. */
int32_t ComputeMBandGain(int32_t x, int32_t g, int32_t k);
void SVKMBandCompressor_Loop1(int32_t* const* subbands, const int32_t* limits, int32_t (*smoothing)[SVK_FBANK_BANDS],
                              int32_t channels, int32_t* power_out);
void SVKMBandCompressor_Loop2(int32_t* const* subbands, const int32_t* gains, int32_t channels);

SVK_EXTERN_C_END

#endif
