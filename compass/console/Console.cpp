/*
 * Runs the text console: a loop reads a line, turns its first character into a menu code and
 * starts the self-test or a measurement on the caller's parameter block. The codes depend on the
 * chip profile, so the loop compares against choiceCode() results, not raw enum values. It ends on
 * the quit key or once the exit flag is set.
 */
#include "console/Console.h"

#include <android/log.h>

#include <cstring>

#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"
#include "measure/MeasureThread.h"
#include "selftest/SelfTest.h"
#include "settings/Settings.h"

namespace {

const char* const kMenu7163[] = {
    " --------------------  QM7163 Console Application -------------------- \n",
    "   T. Start Factory Shipment Test. \n",
    "   1. Start Single Measurement. \n",
    "   Q. Quit application. \n",
    " --------------------------------------------------------------------- \n\n",
    " Please select a number.\n",
    "   ---> ",
};

enum Choice { kUnknown, kSelfTest, kMeasure, kKeyTwo, kQuit };

int16_t choiceCode(Choice c) {
    // The enum order is the QM7175 numbering. QM7163 has no entry for '2', so that key folds into
    // 0 and quit moves from 4 to 3.
    if (CompassIs7163()) return c == kQuit ? 3 : (c == kKeyTwo ? 0 : static_cast<int16_t>(c));
    return static_cast<int16_t>(c);
}

void logError7175(const char* text) {
    if (!CompassIs7163()) __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s", text);
}

void consoleMeasurement(CompassParameterBlock* block) {
    if (!LoadParameters(block)) {
        logError7175("qmvd2 : Setting file can't be read.\n");
        // An unreadable settings file does not stop the measurement; it starts from reset
        // calibration instead, and the save afterwards writes the block back.
        ResetCalibration(block);
    }
    if (CompassIs7163()) g_compassStopFlag.store(0);
    MeasureSNGLoop(block);
    if (!SaveParameters(block)) logError7175("qmvd2 : Setting file can't be saved.\n");
}

}  // namespace

int16_t ConsoleMenuFrom(FILE* in, FILE* out) {
    const bool is63 = CompassIs7163();
    if (is63) {
        for (const char* line : kMenu7163) std::fputs(line, out);
        std::fflush(out);
    }
    char buf[20];
    std::memset(buf, 0, sizeof buf);
    // Just the first character decides, so "1x" also starts a measurement. A failed read leaves an
    // empty string, which falls to the default case.
    if (std::fgets(buf, 10, in) == nullptr) buf[0] = '\0';
    if (is63) std::fputs("\n", out);
    switch (buf[0]) {
    case 'T':
    case 't':
        return choiceCode(kSelfTest);
    case '1':
        return choiceCode(kMeasure);
    case '2':
        return choiceCode(kKeyTwo);
    case 'Q':
    case 'q':
        return choiceCode(kQuit);
    default:
        return choiceCode(kUnknown);
    }
}

int16_t ConsoleMenu() { return ConsoleMenuFrom(stdin, stdout); }

int ConsoleLoop(CompassParameterBlock* block) {
    const bool is63 = CompassIs7163();
    const int16_t quit = choiceCode(kQuit);
    for (;;) {
        // A stop signal interrupts the menu read; the loop ends as on quit.
        if (g_compassExitFlag.load() != 0) return 0;
        int16_t choice = ConsoleMenu();
        // The flag is tested again because a signal can arrive while the menu read blocks; without
        // this, the interrupted read would be handled as an unknown choice.
        if (g_compassExitFlag.load() != 0 || choice == quit) return 0;
        if (choice == choiceCode(kSelfTest)) {
            FctShipmntTestProcess(block);
        } else if (choice == choiceCode(kMeasure)) {
            consoleMeasurement(block);
        } else if (is63) {
            std::fputs("Unknown operation mode.\n", stdout);
        }
        std::fflush(stdout);
    }
}
