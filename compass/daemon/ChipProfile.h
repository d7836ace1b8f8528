#ifndef COMPASS_CHIPPROFILE_H
#define COMPASS_CHIPPROFILE_H

#include <cstdint>

// What differs between the two compass programs. Each program fixes its
// profile before anything else runs; the shared code asks CompassProfile().
enum class CompassChip { QM7163, QM7175 };

struct CompassChipProfile {
    CompassChip chip;
    const char* program;  // "qmvd7163"
    int libMajor, libMinor, libBuild;
    const char* startLine;  // format with the four version numbers
    bool extraStartLines;
    const char* stopLine;  // 7163: carries the exit code
    const char* msgPrefix;  // mode-loop messages: prefix + text + suffix
    const char* msgSuffix;
    bool consoleArgument;  // "-s..." enters console mode
    bool handlesSigint;
    int16_t decompN;
    int16_t accelDefault[3];  // acceleration while the orientation flag is 0
    int settingsValueWidth;  // characters of a value read back ("%63s = %11d" / "%63s = %6d")
    bool settingsHaveBase;  // HSUC_HBASE_FORM%d lines
    const char* calValLine;
    const char* ioctlFailedLine;
    int exitDevices, exitFuse, exitOpenWait, exitThread, exitCloseWait;

    // Compass algorithm library of the chip.
    bool libSaturates;        // sums and rotations saturate (else keep the low 16 bits)
    bool libQuaternion;       // the direction calculation also gives the quaternion
    bool libYawWithoutAccel;  // a failed acceleration normalisation keeps bit 0
    bool libChecksDivisors;   // the normalisation rejects non-positive divisors
    bool hasMagneticBase;     // the magnetic base re-centres the decomposed vectors

    // Chip modes: measurement and self-test bytes carry outbit in the high nibble.
    bool modeUsesOutbit;
    bool resetBeforeMeasuring;  // reset request (else power-down mode 0)
    // 14/16-bit output selected by ST2 bit 4 (else 13-bit, used as read).
    bool selectableWidth;

    // Factory shipment test items, indexed by CompassTestItemId.
    const struct CompassTestItem* testItems;
    uint8_t testSt2Mask;  // SNG_ST2 / SLF_ST2 limits: ST2 & mask
};

// Items of the factory shipment test. An item whose number is null is not
// checked on that chip.
enum CompassTestItemId {
    kItemRstWia, kItemRstInfo, kItemRstSt1, kItemRstHxl, kItemRstHxh, kItemRstHyl, kItemRstHyh, kItemRstHzl,
    kItemRstHzh, kItemRstSt2, kItemRstCntl1, kItemRstCntl2, kItemRstAstc, kItemRstI2cdis, kItemAsax, kItemAsay,
    kItemAsaz, kItemWrCntl1, kItemSngSt1, kItemSngHx, kItemSngHy, kItemSngHz, kItemSngSt2, kItemSlfSt1,
    kItemSlfRevshx, kItemSlfRevshy, kItemSlfRevshz, kItemSlfSt2, kTestItemCount
};

struct CompassTestItem {
    const char* number;
    const char* name;
    int low, high;
};

extern const CompassChipProfile kQM7163Profile;
extern const CompassChipProfile kQM7175Profile;

const CompassChipProfile& CompassProfile();
void CompassSetProfile(const CompassChipProfile& profile);
inline bool CompassIs7163() { return CompassProfile().chip == CompassChip::QM7163; }

// A measurement or self-test mode byte as the chip takes it.
uint8_t CompassModeByte(uint8_t mode, int16_t outbit);

// Log tag of both programs.
extern const char kCompassLogTag[];

// Console mode: errors go to standard error instead of the log.
extern int g_compassConsoleMode;

// "%s:%d Error." at ERROR (console mode: "%s:%d Error.\n" on standard error).
void CompassErrorSite(const char* function, int site);
// "%s:%d Error.\n" on standard output, in every mode.
void CompassErrorSiteStdout(const char* function, int site);

#endif
