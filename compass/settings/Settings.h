#ifndef COMPASS_SETTINGS_H
#define COMPASS_SETTINGS_H

#include <cstdint>
#include <cstdio>

#include "daemon/ParameterBlock.h"

extern const char kSettingsFile[];  // "/data/misc/qmvd/qmvd_set.txt"

// The calibration per formation as a text file, one "key = value" line per
// value, in one fixed order. 1 on success, 0 on failure.
int16_t SaveParameters(CompassParameterBlock* block);
int16_t LoadParameters(CompassParameterBlock* block);

// Both work on the given path (already mapped); the daemon uses the built-in
// settings path.
int16_t SaveParametersTo(const char* path, CompassParameterBlock* block);
int16_t LoadParametersFrom(const char* path, CompassParameterBlock* block);

// Removes a temporary file that a save killed part way left behind.
void RemoveSettingsTemporary();
void RemoveSettingsTemporaryFrom(const char* path);

int16_t SaveInt16(FILE* file, const char* key, int16_t value);
int16_t SaveInt32(FILE* file, const char* key, int32_t value);
int16_t SaveInt16Vector(FILE* file, const char* stem, const int16_t v[3]);
int16_t SaveInt32Vector(FILE* file, const char* stem, const int32_t v[3]);
int16_t LoadInt(FILE* file, const char* key, int* value);
int16_t LoadInt16(FILE* file, const char* key, int16_t* value);
int16_t LoadInt32(FILE* file, const char* key, int32_t* value);
int16_t LoadInt16Vector(FILE* file, const char* stem, int16_t v[3]);
int16_t LoadInt32Vector(FILE* file, const char* stem, int32_t v[3]);

#endif
