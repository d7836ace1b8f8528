/* The Halvent speaker virtualizer: front widening, virtual surround
 * speakers through head filters and a recursive crosstalk canceller, centre
 * spread and tone filter, one 128-sample frame at a time. */
#ifndef SVK_HALVENT_SPEAKER_H
#define SVK_HALVENT_SPEAKER_H

#include <stdint.h>

#include "DirectForm2Filter.h"
#include "SVKExport.h"
#include "SVKHalventBlocks.h"
#include "SVKHalventChannels.h"

SVK_EXTERN_C_BEGIN

#define SVK_HALVENT_SPEAKER_MARKER 0x20002000u
#define SVK_SPEAKER_MAX_D1 32
#define SVK_SPEAKER_MAX_D2 9
#define SVK_CENTER_SPREAD_DELAY 123

extern const int32_t CCSECoef[6];

enum {
    SVK_SPK_SPATIAL,
    SVK_SPK_IPSI_L, SVK_SPK_IPSI_R,
    SVK_SPK_CONTRA_L, SVK_SPK_CONTRA_R,
    SVK_SPK_ITF_L, SVK_SPK_ITF_R,
    SVK_SPK_INV_IPSI_L, SVK_SPK_INV_IPSI_R,
    SVK_SPK_HPF_L, SVK_SPK_HPF_R,
    SVK_SPK_TONE_L, SVK_SPK_TONE_R,
    SVK_SPK_CENTER_SPREAD,
    SVK_SPK_FILTERS
};

typedef struct SVKHalventSpeakerState {
    uint32_t nMarker;
    int32_t nSpeakerAngle;   /* 5, 10, 15, 20 */
    int32_t nOutputCopy;
    int32_t nCenterSpatial;  /* 0, 1 */
    int32_t nFrameCount;

    int32_t side[SVK_HALVENT_FRAME];
    int32_t spatialSide[SVK_HALVENT_FRAME];
    int32_t ipsiL[SVK_HALVENT_FRAME];
    int32_t ipsiR[SVK_HALVENT_FRAME];
    /* D1 samples of history in front of each frame */
    int32_t contraInL[SVK_SPEAKER_MAX_D1 + SVK_HALVENT_FRAME];
    int32_t contraInR[SVK_SPEAKER_MAX_D1 + SVK_HALVENT_FRAME];
    int32_t contraL[SVK_HALVENT_FRAME];
    int32_t contraR[SVK_HALVENT_FRAME];
    /* D2 - 1 samples of history in front of each frame */
    int32_t crossL[SVK_SPEAKER_MAX_D2 + SVK_HALVENT_FRAME];
    int32_t crossR[SVK_SPEAKER_MAX_D2 + SVK_HALVENT_FRAME];
    int32_t temp[SVK_HALVENT_FRAME];
    int32_t mixL[SVK_HALVENT_FRAME];
    int32_t mixR[SVK_HALVENT_FRAME];
    int32_t toneL[SVK_HALVENT_FRAME];
    int32_t toneR[SVK_HALVENT_FRAME];
    int32_t A[SVK_HALVENT_FRAME];
    int32_t B[SVK_HALVENT_FRAME];
    int32_t C[SVK_HALVENT_FRAME];
    int32_t SL[SVK_HALVENT_FRAME];
    int32_t SR[SVK_HALVENT_FRAME];
    int32_t centreLine[SVK_HALVENT_FRAME];

    int32_t filterState[SVK_SPK_FILTERS][4];
    DirectForm2Filter desc[SVK_SPK_FILTERS];
    int32_t nD1;
    int32_t nD2;
    int32_t nAngleGain;  /* Q29 */

    int32_t* pChannels[SVK_HLV_CHANNELS];
    SVKPanorvexState upmix;
    SVKPCEState pce;
    SVKVLFEState vlfe;
} SVKHalventSpeakerState;

void InitHalventSpeaker(SVKHalventSpeakerState* s, int32_t sample_rate);
void SVKHalventSpeaker(SVKHalventSpeakerState* s, int32_t sample_rate);
void ExitHalventSpeaker(SVKHalventSpeakerState* s);

/* The delays and the angle gain for a rate and angle (unknown rates take
 * 48000's, unknown angles 20's). */
void SVKHalventSpeakerDelays(int32_t sample_rate, int32_t angle, int32_t* d1, int32_t* d2, int32_t* gain);

SVK_EXTERN_C_END

#endif
