#ifndef COMPASS_CONSOLE_H
#define COMPASS_CONSOLE_H

#include "daemon/ParameterBlock.h"

// Console loop of QM7175 started with "-s"; returns the exit code.
int ConsoleLoop(CompassParameterBlock* block);

#endif
