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
    const char* settingsReadFormat;
    bool settingsHaveBase;  // HSUC_HBASE_FORM%d lines
    const char* calValLine;
    const char* ioctlFailedLine;
    int exitDevices, exitFuse, exitOpenWait, exitThread, exitCloseWait;
};

extern const CompassChipProfile kQM7163Profile;
extern const CompassChipProfile kQM7175Profile;

const CompassChipProfile& CompassProfile();
void CompassSetProfile(const CompassChipProfile& profile);
inline bool CompassIs7163() { return CompassProfile().chip == CompassChip::QM7163; }

// Log tag of both programs.
extern const char kCompassLogTag[];

// Console mode: errors go to standard error instead of the log.
extern int g_compassConsoleMode;

// "%s:%d Error." at ERROR (console mode: "%s:%d Error.\n" on standard error).
void CompassErrorSite(const char* function, int site);
// "%s:%d Error.\n" on standard output, in every mode.
void CompassErrorSiteStdout(const char* function, int site);

#endif
