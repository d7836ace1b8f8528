#include "daemon/ChipProfile.h"

#include <android/log.h>

#include <cstdio>

const char kCompassLogTag[] = "QMVD2";
int g_compassConsoleMode = 0;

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
    "%63s = %11d",
    true,
    "----tevran---------qmvd7163 demon: cal_val =%d.\n",
    "qmvd7163 : ioctl failed.\n",
    -2, -3, -4, -5, -6,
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
    "%63s = %6d",
    false,
    "----tevran---------qmvd7175 demon: cal_val =%d.\n",
    "qmvd7175 : ioctl failed.\n",
    -1, -2, -3, -5, -6,
};

namespace {
const CompassChipProfile* g_profile = &kQM7163Profile;
}

const CompassChipProfile& CompassProfile() { return *g_profile; }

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
