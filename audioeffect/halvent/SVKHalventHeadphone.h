/* The Halvent headphone virtualizer: virtual loudspeakers through ear
 * filters with interaural delays, an all-pass lattice reverb and the centre
 * shuffler, one 128-sample frame at a time. */
#ifndef SVK_HALVENT_HEADPHONE_H
#define SVK_HALVENT_HEADPHONE_H

#include <stdint.h>

#include "DirectForm2Filter.h"
#include "SVKExport.h"
#include "SVKHalventBlocks.h"
#include "SVKHalventChannels.h"

SVK_EXTERN_C_BEGIN

#define SVK_HALVENT_HEADPHONE_MARKER 0x10001000u
#define SVK_HEADPHONE_MAX_DA 13
#define SVK_HEADPHONE_MAX_DB 32
#define SVK_REVERB_MEMORY 3077
#define SVK_SHUFFLER_DELAY 123

enum {
    SVK_HP_IPSI_FRONT_L, SVK_HP_IPSI_FRONT_R,
    SVK_HP_CONTRA_FRONT_L, SVK_HP_CONTRA_FRONT_R,
    SVK_HP_EQ_L, SVK_HP_EQ_R,
    SVK_HP_IPSI_REAR_L, SVK_HP_IPSI_REAR_R,
    SVK_HP_CONTRA_REAR_L, SVK_HP_CONTRA_REAR_R,
    SVK_HP_REVERB,
    SVK_HP_FILTERS
};

/* Six lattice sections over the reverb memory. */
typedef struct ReverbVars {
    int32_t a[6];   /* section start offsets */
    int32_t b[6];   /* section end offsets */
    int32_t g1[6];  /* Q29 */
    int32_t g2[6];  /* Q29 */
} ReverbVars;
extern const ReverbVars svkHalventReverbVars;

typedef struct SVKHalventHeadphoneState {
    int32_t nReverbGain;  /* Q27 */
    int32_t nSpare;
    int32_t nOutputCopy;
    uint32_t nMarker;
    uint32_t nReverbMarker;
    int32_t nFrameCount;

    int32_t filterState[SVK_HP_FILTERS][4];
    int32_t reverbMemory[SVK_REVERB_MEMORY];

    int32_t earL[SVK_HALVENT_FRAME];
    int32_t earR[SVK_HALVENT_FRAME];
    int32_t ipsiP[SVK_HALVENT_FRAME];
    int32_t contraP[SVK_HALVENT_FRAME];
    int32_t ipsiQ[SVK_HALVENT_FRAME];
    int32_t contraQ[SVK_HALVENT_FRAME];
    int32_t ipsiSL[SVK_HALVENT_FRAME];
    int32_t contraSL[SVK_HALVENT_FRAME];
    int32_t ipsiSR[SVK_HALVENT_FRAME];
    int32_t contraSR[SVK_HALVENT_FRAME];
    int32_t eqSL[SVK_HALVENT_FRAME];
    int32_t eqSR[SVK_HALVENT_FRAME];
    /* delay history in front of each frame */
    int32_t contraInP[SVK_HEADPHONE_MAX_DA + SVK_HALVENT_FRAME];
    int32_t contraInQ[SVK_HEADPHONE_MAX_DA + SVK_HALVENT_FRAME];
    int32_t contraInSL[SVK_HEADPHONE_MAX_DB + SVK_HALVENT_FRAME];
    int32_t contraInSR[SVK_HEADPHONE_MAX_DB + SVK_HALVENT_FRAME];
    int32_t reverbIn[SVK_HALVENT_FRAME];
    int32_t reverbOut[SVK_HALVENT_FRAME];
    int32_t P[SVK_HALVENT_FRAME];
    int32_t Q[SVK_HALVENT_FRAME];
    int32_t C[SVK_HALVENT_FRAME];
    int32_t SL[SVK_HALVENT_FRAME];
    int32_t SR[SVK_HALVENT_FRAME];
    int32_t shufflerLine[SVK_HALVENT_FRAME];

    DirectForm2Filter desc[SVK_HP_FILTERS];
    int32_t nDa;
    int32_t nDb;

    int32_t* pChannels[SVK_HLV_CHANNELS];
    SVKPCEState pce;
    SVKVLFEState vlfe;
    SVKPanorvexState upmix;
} SVKHalventHeadphoneState;

void InitHalventHeadphone(SVKHalventHeadphoneState* s, int32_t sample_rate);
void InitHalventHeadphoneReverb(SVKHalventHeadphoneState* s);
void SVKHalventHeadphone(SVKHalventHeadphoneState* s, int32_t sample_rate);
void ExitHalventHeadphone(SVKHalventHeadphoneState* s);

/* X1 = 0.9 c + 0.436 c[n-123], X2 = 0.9 c - 0.436 c[n-123]; the line
 * carries the last 123 centre samples across frames. */
void Shuffler(const int32_t* input, int32_t* line, int32_t* out_a, int32_t* out_b);

/* The front and rear contralateral delays of a rate (unknown rates take
 * 48000's). */
void SVKHalventHeadphoneDelays(int32_t sample_rate, int32_t* da, int32_t* db);

SVK_EXTERN_C_END

#endif
