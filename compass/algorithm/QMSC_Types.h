#ifndef COMPASS_QMSC_TYPES_H
#define COMPASS_QMSC_TYPES_H

#include <cstdint>

// Records the compass algorithm keeps inside the parameter block.

struct CompassFlucState {
    int16_t reference[3];
    int16_t threshold;
};

struct CompassHdoeState {
    const int16_t* setTable;  // null: the built-in table
    int16_t fit[32][3];
    int16_t fitHistory[16][3];
    int16_t offsetHistory[16][3];
    int16_t accepted;
    int16_t level;
    int16_t fitRadius;
    int16_t parameterSet;
    const int16_t* levelTable;  // null: the built-in first-stage rows
    int16_t firstStageHistory[16][3];
    int16_t radius;
    int16_t spare;
};

#endif
