#ifndef COMPASS_MEASURETHREAD_H
#define COMPASS_MEASURETHREAD_H

#include <atomic>

#include "daemon/ParameterBlock.h"

// Set by main (and the SIGINT handler) to end the measurement run; the
// thread reads it once per cycle.
extern std::atomic<int> g_compassStopFlag;

void MeasureSNGLoop(CompassParameterBlock* block);

#endif
