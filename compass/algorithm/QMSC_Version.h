/*
 * Declares getters for the version numbers held in the chip profile.
 */
#ifndef COMPASS_QMSC_VERSION_H
#define COMPASS_QMSC_VERSION_H

#include <cstdint>

int16_t QMSC_VersionMajor();
int16_t QMSC_VersionMinor();
int16_t QMSC_VersionBuild();

#endif
