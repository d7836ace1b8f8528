/* Filter tables of the Halvent virtualizers for the nine sample rates, Q28.
 * The 48 kHz tables are the reference shapes; the other rates are the same
 * shapes re-discretised (SVKHalventRateTables.c, generated). */
#ifndef SVK_HALVENT_RATE_TABLES_H
#define SVK_HALVENT_RATE_TABLES_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

typedef struct SVKHalventSpeakerTables {
    int32_t nSampleRate;
    const int32_t* pSpatial;    /* 2nd order: side band-pass */
    const int32_t* pIpsi;       /* 1st order */
    const int32_t* pContra;     /* 1st order */
    const int32_t* pHPF;        /* 1st order */
    const int32_t* pSparkle;    /* 2nd order: tone */
    const int32_t* pITF[4];     /* 1st order, angles 5, 10, 15, 20 */
    const int32_t* pInvIpsi[4]; /* 1st order, angles 5, 10, 15, 20 */
} SVKHalventSpeakerTables;

typedef struct SVKHalventHeadphoneTables {
    int32_t nSampleRate;
    const int32_t* pIpsiFront;
    const int32_t* pContraFront;
    const int32_t* pIpsiRear;
    const int32_t* pContraRear;
    const int32_t* pReverbFilter;
    const int32_t* pEQ;  /* 2nd order */
} SVKHalventHeadphoneTables;

/* In the order of svkPppApiSampleRates. */
extern const SVKHalventSpeakerTables svkHalventSpeakerTables[9];
extern const SVKHalventHeadphoneTables svkHalventHeadphoneTables[9];

/* Index of a supported rate in the tables; other rates take 48000's. */
int32_t SVKHalventRateIndex(int32_t sample_rate);

SVK_EXTERN_C_END

#endif
