#ifndef COMPASS_DAEMON_H
#define COMPASS_DAEMON_H

#include "daemon/ParameterBlock.h"

// The program body of both compass daemons, after the program has fixed its
// chip profile. Returns the exit code.
int CompassMain(int argc, char** argv);

void SignalHandler(int signal);
void LogStarted();
void LogStopped(int code);
void* MeasureThreadEntry(void* block);

// Exit code of a program that a stop signal (SIGINT for QM7163, SIGTERM for
// both) ended, whatever it was waiting for at the time.
constexpr int kCompassSignalExitCode = 0;

#endif
