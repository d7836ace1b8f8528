// The console menu of both programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/Console.h"
#include "daemon/ChipProfile.h"

namespace {

struct MenuRun {
    int16_t choice;
    std::string printed;
};

MenuRun runMenu(const std::string& input) {
    std::string in = input;
    FILE* fin = in.empty() ? std::fopen("/dev/null", "r") : fmemopen(&in[0], in.size(), "r");
    char* outBuf = nullptr;
    size_t outLen = 0;
    FILE* fout = open_memstream(&outBuf, &outLen);
    MenuRun r;
    r.choice = ConsoleMenuFrom(fin, fout);
    std::fclose(fout);
    std::fclose(fin);
    r.printed.assign(outBuf, outLen);
    free(outBuf);
    return r;
}

TEST(ConsoleMenu, ChoicesPerChip) {
    struct Case {
        const char* input;
        int16_t want7163, want7175;
    } cases[] = {
        {"t\n", 1, 1}, {"T\n", 1, 1}, {"1\n", 2, 2}, {"2\n", 0, 3}, {"q\n", 3, 4},
        {"Q\n", 3, 4}, {"x\n", 0, 0}, {"\n", 0, 0},  {"", 0, 0},    {"quit now\n", 3, 4},
    };
    for (const Case& c : cases) {
        CompassSetProfile(kQM7163Profile);
        EXPECT_EQ(runMenu(c.input).choice, c.want7163) << "qmvd7163 " << c.input;
        CompassSetProfile(kQM7175Profile);
        EXPECT_EQ(runMenu(c.input).choice, c.want7175) << "qmvd7175 " << c.input;
    }
    CompassSetProfile(kQM7163Profile);
}

TEST(ConsoleMenu, Qmvd7163PrintsItsMenuAndPrompt) {
    CompassSetProfile(kQM7163Profile);
    EXPECT_EQ(runMenu("t\n").printed,
              " --------------------  QM7163 Console Application -------------------- \n"
              "   T. Start Factory Shipment Test. \n"
              "   1. Start Single Measurement. \n"
              "   Q. Quit application. \n"
              " --------------------------------------------------------------------- \n\n"
              " Please select a number.\n"
              "   ---> \n");
    CompassSetProfile(kQM7175Profile);
    EXPECT_EQ(runMenu("t\n").printed, "");
    CompassSetProfile(kQM7163Profile);
}

// A line longer than nine characters is read in pieces: the rest is the
// next choice.
TEST(ConsoleMenu, LongLinesAreReadNineCharactersAtATime) {
    CompassSetProfile(kQM7175Profile);
    std::string in = "xxxxxxxxxq\n";
    FILE* f = fmemopen(&in[0], in.size(), "r");
    FILE* out = std::fopen("/dev/null", "w");
    EXPECT_EQ(ConsoleMenuFrom(f, out), 0);
    EXPECT_EQ(ConsoleMenuFrom(f, out), 4);
    std::fclose(f);
    std::fclose(out);
    CompassSetProfile(kQM7163Profile);
}

}  // namespace
