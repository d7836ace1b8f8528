/*
 * Holds the two constant chip profiles, the factory-test limits they point to, and the pointer
 * that says which profile is in use. Shared code calls CompassProfile() at each point where the
 * chips differ, so a program must pick its profile before that code runs. The error reporters and
 * the mode-byte helper also live here, because their result depends on the console flag or on the
 * active profile.
 */
#include "daemon/ChipProfile.h"

#include <android/log.h>

#include <cstdio>

const char kCompassLogTag[] = "QMVD2";
int g_compassConsoleMode = 0;

// Rows are found by position, so their order must follow CompassTestItemId exactly; a row moved or
// dropped would pair later readings with the wrong limits.
const CompassTestItem kQM7163Items[kTestItemCount] = {
    {"1-3", "RST_WIA", 0x48, 0x48},        {"1-4", "RST_INFO", 0, 255},         {"1-5", "RST_ST1", 0, 0},
    {"1-6", "RST_HXL", 0, 0},              {"1-7", "RST_HXH", 0, 0},            {"1-8", "RST_HYL", 0, 0},
    {"1-9", "RST_HYH", 0, 0},              {"1-10", "RST_HZL", 0, 0},           {"1-11", "RST_HZH", 0, 0},
    {"1-12", "RST_ST2", 0, 0},             {"1-13", "RST_CNTL1", 0, 0},         {"1-14", "RST_CNTL2", 0, 0},
    {"1-15", "RST_ASTC", 0, 0},            {"1-16", "RST_I2CDIS", 0, 0},        {"1-18", "ASAX", 1, 254},
    {"1-19", "ASAY", 1, 254},              {"1-20", "ASAZ", 1, 254},            {"1-21", "WR_CNTL1", 15, 15},
    {"2-3", "SNG_ST1", 1, 1},              {"2-4", "SNG_HX", -32759, 32759},    {"2-6", "SNG_HY", -32759, 32759},
    {"2-8", "SNG_HZ", -32759, 32759},      {"2-10", "SNG_ST2", 0, 0},           {"2-14", "SLF_ST1", 1, 1},
    {"2-15", "SLF_REVSHX", -5000, 5000},   {"2-17", "SLF_REVSHY", -5000, 5000}, {"2-19", "SLF_REVSHZ", -5000, 5000},
    {"2-21", "SLF_ST2", 0, 0},
};

// The null number at kItemRstCntl2 marks an item this chip does not check. The row must stay,
// since it keeps RST_ASTC and everything after it at the same index as in the other table.
const CompassTestItem kQM7175Items[kTestItemCount] = {
    {"1-3", "RST_WIA", 0x48, 0x48},       {"1-4", "RST_INFO", 0, 255},       {"1-5", "RST_ST1", 0, 0},
    {"1-6", "RST_HXL", 0, 0},             {"1-7", "RST_HXH", 0, 0},          {"1-8", "RST_HYL", 0, 0},
    {"1-9", "RST_HYH", 0, 0},             {"1-10", "RST_HZL", 0, 0},         {"1-11", "RST_HZH", 0, 0},
    {"1-12", "RST_ST2", 0, 0},            {"1-13", "RST_CNTL", 0, 0},        {nullptr, "RST_CNTL2", 0, 0},
    {"1-14", "RST_ASTC", 0, 0},           {"1-15", "RST_I2CDIS", 0, 0},      {"1-17", "ASAX", 1, 254},
    {"1-18", "ASAY", 1, 254},             {"1-19", "ASAZ", 1, 254},          {"1-20", "WR_CNTL", 15, 15},
    {"2-3", "SNG_ST1", 1, 1},             {"2-4", "SNG_HX", -4096, 4095},    {"2-6", "SNG_HY", -4096, 4095},
    {"2-8", "SNG_HZ", -4096, 4095},       {"2-10", "SNG_ST2", 0, 0},         {"2-14", "SLF_ST1", 1, 1},
    {"2-15", "SLF_REVSHX", -100, 100},    {"2-17", "SLF_REVSHY", -100, 100}, {"2-19", "SLF_REVSHZ", -1000, -300},
    {"2-21", "SLF_ST2", 0, 0},
};

// The initialisers are positional: a field added to CompassChipProfile has to be added at the same
// place in both profiles, or neighbouring values of compatible type shift silently.
const CompassChipProfile kQM7163Profile = {
    CompassChip::QM7163,
    "qmvd7163",
    1, 0, 809,
    "QM7163/B for Android v20110826 (Library: v%d.%d.%d.%d) started.",
    true,
    "QM7163/B for Android end (%d).",
    "",
    "",
    false,
    true,
    8,
    {0, 0, 720},
    11,
    true,
    "----tevran---------qmvd7163 demon: cal_val =%d.\n",
    "qmvd7163 : ioctl failed.\n",
    -2, -3, -4, -5, -6,
    true, true, false, true, true,
    true, true, true,
    kQM7163Items, 0x10,
};

const CompassChipProfile kQM7175Profile = {
    CompassChip::QM7175,
    "qmvd7175",
    1, 2, 1126,
    "QM7175/B for Android v 2.0.0.---- (Library: v%d.%d.%d.%d) started.\n",
    false,
    "QM7175/B for Android end.\n",
    "qmvd2 : ",
    "\n",
    true,
    false,
    4,
    {0, 0, -720},
    6,
    false,
    "----tevran---------qmvd7175 demon: cal_val =%d.\n",
    "qmvd7175 : ioctl failed.\n",
    -1, -2, -3, -5, -6,
    false, false, true, false, false,
    false, false, false,
    kQM7175Items, 0x00,
};

namespace {
// QM7163 applies until CompassSetProfile is called.
const CompassChipProfile* g_profile = &kQM7163Profile;
}

const CompassChipProfile& CompassProfile() { return *g_profile; }

// Keeps only the address, so the profile must outlive its use. The pointer is not synchronised;
// set it before other threads start.
void CompassSetProfile(const CompassChipProfile& profile) { g_profile = &profile; }

void CompassErrorSite(const char* function, int site) {
    if (g_compassConsoleMode) {
        std::fprintf(stderr, "%s:%d Error.\n", function, site);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s:%d Error.", function, site);
    }
}

void CompassErrorSiteStdout(const char* function, int site) {
    std::printf("%s:%d Error.\n", function, site);
}

// The low four bits of outbit become the high nibble: mode 0x08 with outbit 1 gives 0x18. The mode
// is ORed in, so its own high nibble has to be clear. Without modeUsesOutbit the mode is returned
// unchanged.
uint8_t CompassModeByte(uint8_t mode, int16_t outbit) {
    if (!CompassProfile().modeUsesOutbit) return mode;
    return static_cast<uint8_t>(((outbit & 0xF) << 4) | mode);
}
