#include "measure/MeasureThread.h"

#include <unistd.h>

std::atomic<int> g_compassStopFlag{0};

// The measurement cycle comes with the compass algorithm; until it is there
// the run only keeps to the stop flag at the default interval.
void MeasureSNGLoop(CompassParameterBlock* /*block*/) {
    while (g_compassStopFlag.load() != 1) ::usleep(125000);
}
