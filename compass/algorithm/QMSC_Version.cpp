/*
 * Reads the version numbers from the chip profile on each call, so they follow whichever profile
 * is set.
 */
#include "algorithm/QMSC_Version.h"

#include "daemon/ChipProfile.h"

int16_t QMSC_VersionMajor() { return static_cast<int16_t>(CompassProfile().libMajor); }
int16_t QMSC_VersionMinor() { return static_cast<int16_t>(CompassProfile().libMinor); }
int16_t QMSC_VersionBuild() { return static_cast<int16_t>(CompassProfile().libBuild); }
