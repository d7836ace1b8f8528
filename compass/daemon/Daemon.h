#ifndef COMPASS_DAEMON_H
#define COMPASS_DAEMON_H

#include <atomic>

#include "daemon/ParameterBlock.h"

// The program body of both compass daemons, after the program has fixed its
// chip profile. Returns the exit code.
int CompassMain(int argc, char** argv);

void SignalHandler(int signal);
void LogStarted();
void LogStopped(int code);
void* MeasureThreadEntry(void* block);

// Ends the mode loop of QM7163.
extern std::atomic<int> g_compassExitFlag;

#endif
