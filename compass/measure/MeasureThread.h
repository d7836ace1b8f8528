#ifndef COMPASS_MEASURETHREAD_H
#define COMPASS_MEASURETHREAD_H

#include <atomic>
#include <cstdint>

#include "daemon/ParameterBlock.h"

// Set by main (and the stop-signal handler) to end the measurement run; the
// thread reads it once per cycle.
extern std::atomic<int> g_compassStopFlag;
// Set by the handler of SIGINT (QM7163) and SIGTERM: the program stops as
// when the sensor is closed and ends.
extern std::atomic<int> g_compassExitFlag;

struct CompassIntervalRow {
    int32_t interval_us;
    int32_t decimation;
};
extern const CompassIntervalRow CompassIntervalTable[8];

// Status bits of QM7163's processing.
enum : int16_t {
    kMagReady = 0x00, kMagFormation = 0x01, kMagDataError = 0x02, kMagOverflow = 0x04, kMagBase = 0x10,
    kMagBaseClipped = 0x18, kMagFluctuation = 0x20, kMagNormFailed = 0x40, kMagDecompFailed = 0x80,
};
// Status values of QM7175's processing.
enum : int16_t {
    kEventFailed = 0, kEventReady = 1, kEventFormation = 2, kEventFluctuation = 3, kEventOverflow = 4,
    kEventDataError = 5,
};

void MeasureSNGLoop(CompassParameterBlock* block);
int16_t LookupInterval(int32_t request_us, CompassIntervalRow* out);
int16_t InitMeasure(CompassParameterBlock* block);
int16_t ReinitMeasure(CompassParameterBlock* block);
int16_t FetchAcceleration(CompassParameterBlock* block);
int16_t GetFormation();
int16_t OpenFormation();
void CloseFormation();
int16_t GetMagneticVector(const int16_t data[8], CompassParameterBlock* block, int16_t formation, int16_t decimation);
int16_t CalcDirection(CompassParameterBlock* block);
int16_t MeasuringEventProcess(const int16_t data[8], CompassParameterBlock* block, int16_t formation,
                              int16_t decimation, int16_t rearm);
int16_t ApplyLayout(int32_t pattern, int16_t v[3]);
// QM7175: hvec through the layout pattern of the current formation.
void ConvertLayout(CompassParameterBlock* block);
void BuildResultRecord(const CompassParameterBlock* block, int16_t out[12]);
void ReportResult(CompassParameterBlock* block);
// Sleep left of an interval after a cycle that took elapsed_us: within [0, interval].
int64_t RemainingSleep(int64_t interval_us, int64_t elapsed_us);

#endif
