#ifndef COMPASS_CONSOLEIO_H
#define COMPASS_CONSOLEIO_H

#include <cstdint>
#include <string>

#include "daemon/ParameterBlock.h"

// What a console measurement needs from the console: the measurement
// printout in place of the driver report, and the key device that ends the
// run (QM7175).

extern const char kKeyDevice[];  // "/dev/input/event0"

constexpr uint16_t kKeyEventType = 1;
constexpr uint16_t kKeyEnter = 28;

void ShowMeasurement(const CompassParameterBlock* block);
// The printout as text (QM7163; empty for QM7175).
std::string FormatMeasurement(const CompassParameterBlock* block);

int16_t OpenKeyDevice();
void CloseKeyDevice();
// -1 without a key device; 1 for a released Enter; the code of another
// released key; 0 when no key was released.
int ReadKeyEvent();
int PollStopRequest();

#endif
