#ifndef COMPASS_QMSC_HDOE_H
#define COMPASS_QMSC_HDOE_H

#include <cstdint>

#include "algorithm/QMSC_Types.h"

// Offset estimation: sphere fits over the vectors the device sweeps, a
// confidence level that rises as successive fits agree; the fluctuation check
// that restarts it on a sudden change of field; the base move of chips whose
// vectors are kept relative to a magnetic base.

// One row of the parameter table.
struct QMSC_HdoeRow {
    int16_t n, m, step, span, spanSum, agree, thick, rMax, rMin, spread, up, avg, toSet1, toSet0;
};
extern const QMSC_HdoeRow QMSC_HdoeTable[9];

struct QMSC_Moments {
    int16_t a[3][3];
    int16_t b[3];
};

void QMSC_HDOEInit(CompassHdoeState* hdoe, const int16_t ho[3], int16_t level, int16_t clear);
int16_t QMSC_HDOEChangeLevel(CompassHdoeState* hdoe, const int16_t* setTable, const int16_t* levelTable, int16_t set,
                             const int16_t ho[3], int32_t hdst);
int16_t QMSC_HDOEStep(CompassHdoeState* hdoe, const int16_t hdata[][3], int16_t hn, int16_t useSetFlag,
                      int16_t useLevelFlag, int16_t ho[3], int32_t* hdst);
int16_t QMSC_HDOEEstimate(const int16_t vector[3], const QMSC_HdoeRow& row, int16_t fit[32][3],
                          int16_t history[16][3], int16_t centre[3], int16_t* radius, int16_t* added, int16_t stage);
int16_t QMSC_CheckFit(const int16_t centred[][3], const int16_t history[16][3], const QMSC_HdoeRow& row,
                      const QMSC_Moments& moments, int16_t fitResult, int16_t radius, int16_t spread);
int16_t QMSC_FitSphere(const int16_t centred[][3], int16_t n, int16_t centre[3], QMSC_Moments* moments,
                       int16_t* radius, int16_t* spread);
int16_t QMSC_ComputeMoments(const int16_t v[][3], int16_t n, int16_t matrix[3][3], int16_t right[3]);
void QMSC_RadiusStats(const int16_t v[][3], int16_t n, const int16_t centre[3], int16_t mode, int16_t* radius,
                      int16_t* spread);
int16_t QMSC_CheckConditioning(const int16_t centred[][3], int16_t n, const QMSC_Moments& moments, int16_t plane[4],
                               int16_t* thickness);

int16_t QMSC_InitFluctuationCheck(CompassFlucState* fluc, const int16_t reference[3], int16_t threshold);
int16_t QMSC_CheckFluctuation(CompassFlucState* fluc, const int16_t v[3]);
void QMSC_UpdateBase(const int32_t oldBase[3], const int32_t newBase[3], int16_t ho[3], int32_t ho32[3],
                     int16_t* clipped);

#endif
