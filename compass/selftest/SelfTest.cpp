#include "selftest/SelfTest.h"

#include <cstdio>
#include <cstring>

#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"

namespace {

const char kDashes[] = "--------------------------------------------------------------------\n";

uint8_t singleModeByte(const CompassParameterBlock* block) {
    if (CompassIs7163()) return static_cast<uint8_t>(((block->outbit & 0xF) << 4) | kModeSingle);
    return kModeSingle;
}

uint8_t selfTestModeByte(const CompassParameterBlock* block) {
    if (CompassIs7163()) return static_cast<uint8_t>(((block->outbit & 0xF) << 4) | kModeSelfTest);
    return kModeSelfTest;
}

// Test numbers and names that differ between the chips.
const char* num(const char* n7163, const char* n7175) { return CompassIs7163() ? n7163 : n7175; }

}  // namespace

int MeasuredAxisValue(uint8_t low, uint8_t high, uint8_t st2) {
    int v = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    if (CompassIs7163() && (st2 & 0x10) == 0) v *= 4;
    return v;
}

int16_t AdjustSelfTestValue(int value, int asa) {
    float f = static_cast<float>(value) * (static_cast<float>(asa - 128) * 0.5f * 0.0078125f + 1.0f);
    return static_cast<int16_t>(static_cast<int32_t>(f));
}

std::string FormatTestItem(const char* number, const char* name, int value, int low, int16_t high, bool passed) {
    char line[160];
    std::snprintf(line, sizeof line, " %7s  %-10s      %c    %9d    [%9d    %9d]\n", number, name, passed ? '.' : 'F',
                  value, low, static_cast<int>(high));
    return line;
}

int16_t CheckTestItem(const char* number, const char* name, int value, int low, int16_t high, int16_t* verdict) {
    int16_t item;
    bool print = CompassIs7163();
    if (number == nullptr && name != nullptr && std::strncmp(name, "START", 5) == 0) {
        if (print) {
            std::fputs(kDashes, stdout);
            std::fputs(" Test No. Test Name    Fail    Test Data    [      Low         High]\n", stdout);
            std::fputs(kDashes, stdout);
        }
        item = 1;
    } else if (number == nullptr && name != nullptr && std::strncmp(name, "END", 3) == 0) {
        if (print) {
            std::fputs(kDashes, stdout);
            std::fputs(*verdict == 1 ? "Factory shipment test was passed.\n\n" : "Factory shipment test was failed.\n\n",
                       stdout);
        }
        item = 1;
    } else {
        item = (low <= value && value <= high) ? 1 : -1;
        if (print) std::fputs(FormatTestItem(number, name, value, low, high, item == 1).c_str(), stdout);
    }
    if (*verdict != 0) *verdict = (*verdict == 1 && item == 1) ? 1 : -1;
    return item;
}

bool FuseRomReadSucceeded(int16_t result) { return CompassIs7163() ? result == 0 : result == 1; }

int16_t ReadFUSEROM(CompassParameterBlock* block) {
    const bool is63 = CompassIs7163();
    const int16_t failure = is63 ? 0x80 : 0;
    const char* fn = "ReadQM7163FUSEROM";
    if (!QMD_SetChipMode(kModePowerDown)) {
        if (is63) CompassErrorSiteStdout(fn, 269);
        return failure;
    }
    if (!QMD_SetChipMode(kModeFuseRom)) {
        if (is63) CompassErrorSite(fn, 275);
        return failure;
    }
    uint8_t asa[3];
    if (!QMD_ReadRegisters(kRegASAX, asa, 3)) {
        if (is63) CompassErrorSite(fn, 281);
        return failure;
    }
    for (int i = 0; i < 3; ++i) block->asa[i] = asa[i];
    if (!QMD_SetChipMode(kModePowerDown)) {
        if (is63) CompassErrorSite(fn, 298);
        return failure;
    }
    if (is63) std::printf("%s: asa(dec)=%d,%d,%d\n", fn, asa[0], asa[1], asa[2]);
    return is63 ? 0 : 1;
}

int16_t FctShipmntTestProcess_Body(CompassParameterBlock* block) {
    const bool is63 = CompassIs7163();
    int16_t verdict = 1;
    // A test cut short by a failed driver call must not leave the chip's
    // self-test field on: every later measurement would carry it.
    auto abort = [is63](int site) -> int16_t {
        if (is63) CompassErrorSite("FctShipmntTestProcess_Body", site);
        const uint8_t off = 0;
        QMD_WriteRegisters(kRegASTC, &off, 1);
        return 0;
    };

    // 1. Start from a known chip state.
    if (!(is63 ? QMD_ResetQM7163() : QMD_SetChipMode(kModePowerDown))) return abort(427);

    // 2. Registers after the reset.
    uint8_t a[7], b[6];
    if (!QMD_ReadRegisters(kRegWIA, a, 7)) return abort(443);
    if (!QMD_ReadRegisters(0x07, b, 6)) return abort(451);
    CheckTestItem("1-3", "RST_WIA", a[0], 0x48, 0x48, &verdict);
    CheckTestItem("1-4", "RST_INFO", a[1], 0, 255, &verdict);
    CheckTestItem("1-5", "RST_ST1", a[2], 0, 0, &verdict);
    CheckTestItem("1-6", "RST_HXL", a[3], 0, 0, &verdict);
    CheckTestItem("1-7", "RST_HXH", a[4], 0, 0, &verdict);
    CheckTestItem("1-8", "RST_HYL", a[5], 0, 0, &verdict);
    CheckTestItem("1-9", "RST_HYH", a[6], 0, 0, &verdict);
    CheckTestItem("1-10", "RST_HZL", b[0], 0, 0, &verdict);
    CheckTestItem("1-11", "RST_HZH", b[1], 0, 0, &verdict);
    CheckTestItem("1-12", "RST_ST2", b[2], 0, 0, &verdict);
    CheckTestItem("1-13", is63 ? "RST_CNTL1" : "RST_CNTL", b[3], 0, 0, &verdict);
    if (is63) CheckTestItem("1-14", "RST_CNTL2", b[4], 0, 0, &verdict);
    CheckTestItem(num("1-15", "1-14"), "RST_ASTC", b[5], 0, 0, &verdict);

    // 3. I2C disable register.
    uint8_t i2c;
    if (!QMD_ReadRegisters(kRegI2CDIS, &i2c, 1)) return abort(472);
    CheckTestItem(num("1-16", "1-15"), "RST_I2CDIS", i2c, 0, 0, &verdict);

    // 4. Fuse ROM.
    if (!QMD_SetChipMode(kModeFuseRom)) return abort(483);
    uint8_t asa[3];
    if (!QMD_ReadRegisters(kRegASAX, asa, 3)) return abort(489);
    CheckTestItem(num("1-18", "1-17"), "ASAX", asa[0], 1, 254, &verdict);
    CheckTestItem(num("1-19", "1-18"), "ASAY", asa[1], 1, 254, &verdict);
    CheckTestItem(num("1-20", "1-19"), "ASAZ", asa[2], 1, 254, &verdict);

    // 5. Control register as written in fuse-ROM mode.
    uint8_t cntl;
    if (!QMD_ReadRegisters(kRegCNTL1, &cntl, 1)) return abort(503);
    if (!QMD_SetChipMode(kModePowerDown)) return abort(509);
    CheckTestItem(num("1-21", "1-20"), is63 ? "WR_CNTL1" : "WR_CNTL", cntl, 15, 15, &verdict);

    // 6. One single measurement.
    const int axisLimit = is63 ? 32759 : 4095;
    const int axisLow = is63 ? -32759 : -4096;
    uint8_t m[8];
    if (!QMD_SetChipMode(singleModeByte(block))) return abort(522);
    if (!QMD_ReadMeasurement(m)) return abort(531);
    CheckTestItem("2-3", "SNG_ST1", m[0], 1, 1, &verdict);
    CheckTestItem("2-4", "SNG_HX", MeasuredAxisValue(m[1], m[2], m[7]), axisLow, static_cast<int16_t>(axisLimit),
                  &verdict);
    CheckTestItem("2-6", "SNG_HY", MeasuredAxisValue(m[3], m[4], m[7]), axisLow, static_cast<int16_t>(axisLimit),
                  &verdict);
    CheckTestItem("2-8", "SNG_HZ", MeasuredAxisValue(m[5], m[6], m[7]), axisLow, static_cast<int16_t>(axisLimit),
                  &verdict);
    int s = is63 ? (m[7] & 0x10) : 0;
    CheckTestItem("2-10", "SNG_ST2", m[7], s, static_cast<int16_t>(s), &verdict);

    // 7. Measurement with the self-test field on.
    const uint8_t on = 0x40;
    if (!QMD_WriteRegisters(kRegASTC, &on, 1)) return abort(573);
    if (!QMD_SetChipMode(selfTestModeByte(block))) return abort(579);
    if (!QMD_ReadMeasurement(m)) return abort(588);
    CheckTestItem("2-14", "SLF_ST1", m[0], 1, 1, &verdict);
    const int xyLow = is63 ? -5000 : -100;
    const int16_t xyHigh = is63 ? 5000 : 100;
    const int zLow = is63 ? -5000 : -1000;
    const int16_t zHigh = is63 ? 5000 : -300;
    CheckTestItem("2-15", "SLF_REVSHX", AdjustSelfTestValue(MeasuredAxisValue(m[1], m[2], m[7]), asa[0]), xyLow,
                  xyHigh, &verdict);
    CheckTestItem("2-17", "SLF_REVSHY", AdjustSelfTestValue(MeasuredAxisValue(m[3], m[4], m[7]), asa[1]), xyLow,
                  xyHigh, &verdict);
    CheckTestItem("2-19", "SLF_REVSHZ", AdjustSelfTestValue(MeasuredAxisValue(m[5], m[6], m[7]), asa[2]), zLow, zHigh,
                  &verdict);
    s = is63 ? (m[7] & 0x10) : 0;
    CheckTestItem("2-21", "SLF_ST2", m[7], s, static_cast<int16_t>(s), &verdict);

    // 8. Self-test field off.
    const uint8_t off = 0;
    if (!QMD_WriteRegisters(kRegASTC, &off, 1)) {
        if (is63) CompassErrorSite("FctShipmntTestProcess_Body", 657);
        return 0;
    }
    return verdict;
}

int16_t FctShipmntTestProcess(CompassParameterBlock* block) {
    int16_t verdict = 1;
    CheckTestItem(nullptr, "START", 0, 0, 0, &verdict);
    verdict = FctShipmntTestProcess_Body(block);
    CheckTestItem(nullptr, "END", 0, 0, 0, &verdict);
    return verdict;
}
