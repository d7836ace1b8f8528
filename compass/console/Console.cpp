#include "console/Console.h"

// The console menu comes with the measurement run it drives; until then the
// console quits at once.
int ConsoleLoop(CompassParameterBlock* /*block*/) { return 0; }
