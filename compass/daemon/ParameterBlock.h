#ifndef COMPASS_PARAMETERBLOCK_H
#define COMPASS_PARAMETERBLOCK_H

#include <cstdint>

#include "algorithm/QMSC_Types.h"

// The one record the daemon and the compass algorithm share. Both programs
// use the same record; fields one chip does not use stay zero there.
struct CompassParameterBlock {
    int16_t ho[3];
    int16_t ho_form[2][3];
    int32_t ho32[3];  // QM7163
    int16_t hs[3];
    int16_t href_form[2][3];
    CompassFlucState fluc;
    int16_t hdata[32][3];
    int16_t hn;
    int16_t hvec[3];
    int16_t asa[3];
    CompassHdoeState hdoe;
    int32_t hdst;
    int32_t hdst_form[2];
    int16_t form;
    int16_t suspend_count;
    int16_t drs;
    int16_t decomp_n;
    int16_t dvec[3];
    int16_t hlayout[2][9];  // QM7175
    int16_t yaw, inclination, hr, hr_horiz, ar, pitch180, pitch90, roll180, roll90;
    int16_t mat[9];
    int16_t quat[4];  // QM7163
    int16_t avec[3];
    int16_t alayout[2][9];  // QM7175
    int32_t layout;  // QM7163
    int16_t call_count;
    int16_t outbit;  // QM7163
    int32_t hbase[3];  // QM7163
    int32_t hbase_form[2][3];  // QM7163
};

extern const int16_t CompassLayoutTableA[8][9];
extern const int16_t CompassLayoutTableB[8][9];

// Zeroes the block, sets the normalisation divisors and the chip's averaging
// count, and (QM7175) the axis matrices from the driver's layout values.
void InitParameterBlock(CompassParameterBlock* block);

// Clears every stored per-formation value; the current ones stay.
void ResetCalibration(CompassParameterBlock* block);

#endif
