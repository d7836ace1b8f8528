#ifndef COMPASS_CONSOLE_H
#define COMPASS_CONSOLE_H

#include <cstdint>
#include <cstdio>

#include "daemon/ParameterBlock.h"

// Menu choices. QM7163: 1 self-test, 2 measurement, 3 quit; QM7175: 1
// self-test, 2 measurement, 3 the key '2' (no action), 4 quit; 0 unknown.
int16_t ConsoleMenu();
// The same on the given streams (the program uses standard input and output).
int16_t ConsoleMenuFrom(FILE* in, FILE* out);

// Console loop of QM7175 started with "-s"; returns the exit code.
int ConsoleLoop(CompassParameterBlock* block);

#endif
