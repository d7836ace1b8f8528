#ifndef COMPASS_SELFTEST_H
#define COMPASS_SELFTEST_H

#include <cstdint>
#include <string>

#include "daemon/ParameterBlock.h"

// Chip registers.
enum : uint8_t {
    kRegWIA = 0x00, kRegINFO = 0x01, kRegST1 = 0x02, kRegHXL = 0x03, kRegST2 = 0x09,
    kRegCNTL1 = 0x0A, kRegCNTL2 = 0x0B, kRegASTC = 0x0C, kRegI2CDIS = 0x0F, kRegASAX = 0x10,
};

// Reads the three sensitivity adjustment bytes into block->asa. QM7163:
// 0 success, 0x80 failure; QM7175: 1 success, 0 failure.
int16_t ReadFUSEROM(CompassParameterBlock* block);
bool FuseRomReadSucceeded(int16_t result);

// The factory shipment test: 1 passed, -1 failed, 0 could not be carried out.
int16_t FctShipmntTestProcess_Body(CompassParameterBlock* block);
// The same framed by the printed table (console).
int16_t FctShipmntTestProcess(CompassParameterBlock* block);

int16_t CheckTestItem(const char* number, const char* name, int value, int low, int16_t high, int16_t* verdict);
// The table line CheckTestItem prints for an item (QM7163).
std::string FormatTestItem(const char* number, const char* name, int value, int low, int16_t high, bool passed);

// Axis value of a measurement: signed 16 bits, times 4 for QM7163's 14-bit output.
int MeasuredAxisValue(uint8_t low, uint8_t high, uint8_t st2);
// Self-test value of an axis corrected by the axis's ASA byte, as computed
// (the value the limits are checked against), and narrowed to 16 bits.
int AdjustedSelfTestValue(int value, int asa);
int16_t AdjustSelfTestValue(int value, int asa);

#endif
