/*
 * Carries out the factory shipment test and reads the chip's sensitivity adjustment bytes. The
 * test body takes the chip through reset state, fuse ROM, one normal measurement and one with the
 * self-test field on, and compares what it reads with the limits in the chip's profile.
 * CheckTestItem folds each comparison into a running verdict that cannot recover once an item has
 * failed. The order of the steps matters, because the self-test values are corrected with the
 * bytes read from the fuse ROM earlier on.
 */
#include "selftest/SelfTest.h"

#include <cstdio>
#include <cstring>

#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"

namespace {

const char kDashes[] = "--------------------------------------------------------------------\n";

// One item of the chip's test table; items the chip does not have are skipped.
void checkItem(CompassTestItemId id, int value, int16_t* verdict) {
    const CompassTestItem& it = CompassProfile().testItems[id];
    if (it.number == nullptr) return;
    CheckTestItem(it.number, it.name, value, it.low, static_cast<int16_t>(it.high), verdict);
}

// The ST2 items expect the output-width bit as read on chips that have one.
void checkSt2(CompassTestItemId id, uint8_t st2, int16_t* verdict) {
    const CompassTestItem& it = CompassProfile().testItems[id];
    // Low and high are both the masked bits of the reading itself, so the item passes only if no
    // bit outside the mask is set. With a mask of 0x10, a reading of 0x10 passes, while 0x18 is
    // compared with 0x10 and fails.
    int s = st2 & CompassProfile().testSt2Mask;
    CheckTestItem(it.number, it.name, st2, s, static_cast<int16_t>(s), verdict);
}

}  // namespace

int MeasuredAxisValue(uint8_t low, uint8_t high, uint8_t st2) {
    // The cast to 16 bits restores the sign: bytes 0xFF and 0xFF give -1, not 65535.
    int v = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    // Bit 0x10 clear means the narrower output. Scaling by 4 brings it to the 16-bit scale, so one
    // pair of limits serves both widths: 100 becomes 400.
    if (CompassProfile().selectableWidth && (st2 & 0x10) == 0) v *= 4;
    return v;
}

int AdjustedSelfTestValue(int value, int asa) {
    // An asa of 128 gives a factor of 1, 0 gives 0.5 and 255 just under 1.5. A value of 200 with
    // asa 192 becomes 200 x 1.25 = 250. The conversion back to int cuts the fraction towards zero.
    float f = static_cast<float>(value) * (static_cast<float>(asa - 128) * 0.5f * 0.0078125f + 1.0f);
    return static_cast<int>(f);
}

int16_t AdjustSelfTestValue(int value, int asa) { return static_cast<int16_t>(AdjustedSelfTestValue(value, asa)); }

std::string FormatTestItem(const char* number, const char* name, int value, int low, int16_t high, bool passed) {
    char line[160];
    std::snprintf(line, sizeof line, " %7s  %-10s      %c    %9d    [%9d    %9d]\n", number, name, passed ? '.' : 'F',
                  value, low, static_cast<int>(high));
    return line;
}

// A null number with the name START or END marks a frame row, which counts as passed; other calls
// compare the value with both limits inclusive. Printing happens on the QM7163 only, but the
// verdict is updated on both chips.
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
            // A verdict of 0, a test that could not be carried out, is printed as failed too.
            std::fputs(*verdict == 1 ? "Factory shipment test was passed.\n\n" : "Factory shipment test was failed.\n\n",
                       stdout);
        }
        item = 1;
    } else {
        item = (low <= value && value <= high) ? 1 : -1;
        if (print) std::fputs(FormatTestItem(number, name, value, low, high, item == 1).c_str(), stdout);
    }
    // A verdict of 0 stays 0 and one of -1 stays -1, so a later pass cannot hide an earlier
    // failure.
    if (*verdict != 0) *verdict = (*verdict == 1 && item == 1) ? 1 : -1;
    return item;
}

// The two chips use opposite codes: 0 is success on the QM7163 and failure on the other, so
// results of ReadFUSEROM have to be tested through this function.
bool FuseRomReadSucceeded(int16_t result) { return CompassIs7163() ? result == 0 : result == 1; }

int16_t ReadFUSEROM(CompassParameterBlock* block) {
    const bool is63 = CompassIs7163();
    const int16_t failure = is63 ? 0x80 : 0;
    const char* fn = "ReadQM7163FUSEROM";
    // The chip is powered down before fuse-ROM mode is entered and again after the read, so that
    // it is left idle for whatever follows.
    if (!QMD_SetChipMode(kModePowerDown)) {
        if (is63) CompassErrorSiteStdout(fn, 269);
        return failure;
    }
    if (!QMD_SetChipMode(kModeFuseRom)) {
        if (is63) CompassErrorSite(fn, 275);
        return failure;
    }
    // Read into a local buffer first, so a failed read leaves the block's old bytes in place.
    uint8_t asa[3];
    if (!QMD_ReadRegisters(kRegASAX, asa, 3)) {
        if (is63) CompassErrorSite(fn, 281);
        return failure;
    }
    // From here on the block holds the new bytes, even if the power-down below fails and the
    // function reports failure.
    for (int i = 0; i < 3; ++i) block->asa[i] = asa[i];
    if (!QMD_SetChipMode(kModePowerDown)) {
        if (is63) CompassErrorSite(fn, 298);
        return failure;
    }
    if (is63) std::printf("%s: asa(dec)=%d,%d,%d\n", fn, asa[0], asa[1], asa[2]);
    return is63 ? 0 : 1;
}

int16_t FctShipmntTestProcess_Body(CompassParameterBlock* block) {
    const CompassChipProfile& p = CompassProfile();
    const bool is63 = CompassIs7163();
    // An item outside its limits does not stop the test; the remaining items still run and the
    // result is -1. Only a failed driver call ends it early, with 0.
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
    if (!(p.resetBeforeMeasuring ? QMD_ResetQM7163() : QMD_SetChipMode(kModePowerDown))) return abort(427);

    // 2. Registers after the reset: 0x00..0x06, then 0x07..0x0C.
    uint8_t a[7], b[6];
    if (!QMD_ReadRegisters(kRegWIA, a, 7)) return abort(443);
    if (!QMD_ReadRegisters(0x07, b, 6)) return abort(451);
    // Relies on seven consecutive item ids from kItemRstWia on, in register order; an id inserted
    // among them would pair readings with the wrong limits.
    for (int i = 0; i < 7; ++i) checkItem(static_cast<CompassTestItemId>(kItemRstWia + i), a[i], &verdict);
    checkItem(kItemRstHzl, b[0], &verdict);
    checkItem(kItemRstHzh, b[1], &verdict);
    checkItem(kItemRstSt2, b[2], &verdict);
    checkItem(kItemRstCntl1, b[3], &verdict);
    checkItem(kItemRstCntl2, b[4], &verdict);
    checkItem(kItemRstAstc, b[5], &verdict);

    // 3. I2C disable register.
    uint8_t i2c;
    if (!QMD_ReadRegisters(kRegI2CDIS, &i2c, 1)) return abort(472);
    checkItem(kItemRstI2cdis, i2c, &verdict);

    // 4. Fuse ROM.
    if (!QMD_SetChipMode(kModeFuseRom)) return abort(483);
    uint8_t asa[3];
    if (!QMD_ReadRegisters(kRegASAX, asa, 3)) return abort(489);
    checkItem(kItemAsax, asa[0], &verdict);
    checkItem(kItemAsay, asa[1], &verdict);
    checkItem(kItemAsaz, asa[2], &verdict);

    // 5. Control register as written in fuse-ROM mode.
    uint8_t cntl;
    // Read before the power-down, so that the value is still the one set for fuse-ROM mode.
    if (!QMD_ReadRegisters(kRegCNTL1, &cntl, 1)) return abort(503);
    if (!QMD_SetChipMode(kModePowerDown)) return abort(509);
    checkItem(kItemWrCntl1, cntl, &verdict);

    // 6. One single measurement.
    uint8_t m[8];
    if (!QMD_SetChipMode(CompassModeByte(kModeSingle, block->outbit))) return abort(522);
    if (!QMD_ReadMeasurement(m)) return abort(531);
    checkItem(kItemSngSt1, m[0], &verdict);
    // Each axis comes low byte first, and the last byte, m[7], tells the output width for all
    // three.
    checkItem(kItemSngHx, MeasuredAxisValue(m[1], m[2], m[7]), &verdict);
    checkItem(kItemSngHy, MeasuredAxisValue(m[3], m[4], m[7]), &verdict);
    checkItem(kItemSngHz, MeasuredAxisValue(m[5], m[6], m[7]), &verdict);
    checkSt2(kItemSngSt2, m[7], &verdict);

    // 7. Measurement with the self-test field on. The adjusted values are
    // checked as computed: narrowed to 16 bits, a reading far out of range
    // could wrap into the window.
    const uint8_t on = 0x40;
    if (!QMD_WriteRegisters(kRegASTC, &on, 1)) return abort(573);
    if (!QMD_SetChipMode(CompassModeByte(kModeSelfTest, block->outbit))) return abort(579);
    if (!QMD_ReadMeasurement(m)) return abort(588);
    checkItem(kItemSlfSt1, m[0], &verdict);
    // The width scaling comes first and the correction second, using the asa bytes from step 4.
    checkItem(kItemSlfRevshx, AdjustedSelfTestValue(MeasuredAxisValue(m[1], m[2], m[7]), asa[0]), &verdict);
    checkItem(kItemSlfRevshy, AdjustedSelfTestValue(MeasuredAxisValue(m[3], m[4], m[7]), asa[1]), &verdict);
    checkItem(kItemSlfRevshz, AdjustedSelfTestValue(MeasuredAxisValue(m[5], m[6], m[7]), asa[2]), &verdict);
    checkSt2(kItemSlfSt2, m[7], &verdict);

    // 8. Self-test field off.
    const uint8_t off = 0;
    // This does not go through abort, which would only repeat the write that has just failed.
    if (!QMD_WriteRegisters(kRegASTC, &off, 1)) {
        if (is63) CompassErrorSite("FctShipmntTestProcess_Body", 657);
        return 0;
    }
    return verdict;
}

int16_t FctShipmntTestProcess(CompassParameterBlock* block) {
    int16_t verdict = 1;
    CheckTestItem(nullptr, "START", 0, 0, 0, &verdict);
    // The body starts its own verdict and replaces the one used for the START row. The END row
    // then prints it and leaves it unchanged.
    verdict = FctShipmntTestProcess_Body(block);
    CheckTestItem(nullptr, "END", 0, 0, 0, &verdict);
    return verdict;
}
