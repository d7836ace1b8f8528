// The console menu of both programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <androidhost/inputdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "SimHarness.h"
#include "console/Console.h"
#include "console/ConsoleIO.h"
#include "daemon/ChipProfile.h"

namespace {

// Holds what one pass through the menu gives back: the value ConsoleMenuFrom returned and the text
// it wrote to its output stream.
struct MenuRun {
    int16_t choice;
    std::string printed;
};

MenuRun runMenu(const std::string& input) {
    // The input is copied because fmemopen takes a writable buffer and reads straight from it, so
    // the copy must outlive fin. An empty input goes to /dev/null instead, since fmemopen may
    // refuse a zero-length buffer, and either way the menu sees end of file at once.
    std::string in = input;
    FILE* fin = in.empty() ? std::fopen("/dev/null", "r") : fmemopen(&in[0], in.size(), "r");
    char* outBuf = nullptr;
    size_t outLen = 0;
    FILE* fout = open_memstream(&outBuf, &outLen);
    MenuRun r;
    r.choice = ConsoleMenuFrom(fin, fout);
    // The stream is closed before outBuf is read, because open_memstream only brings the pointer
    // and length up to date on a flush or close. The buffer then belongs to the caller, hence the
    // free below.
    std::fclose(fout);
    std::fclose(fin);
    r.printed.assign(outBuf, outLen);
    free(outBuf);
    return r;
}

// Each input runs against both chip profiles. "2" is a choice only for the 7175, so quitting is 3
// on the 7163 and 4 on the 7175. The first character decides, which is why "quit now" counts as q,
// and an unknown key, a blank line and end of file all give 0.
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
    // The profile is state shared by the whole process, so the 7163 is put back for whichever test
    // runs next.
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
    // With the 7175 profile nothing goes to the stream passed in, though the choice is still read
    // from it.
    EXPECT_EQ(runMenu("t\n").printed, "");
    CompassSetProfile(kQM7163Profile);
}

// A line longer than nine characters is read in pieces: the rest is the
// next choice.
TEST(ConsoleMenu, LongLinesAreReadNineCharactersAtATime) {
    CompassSetProfile(kQM7175Profile);
    // Nine x characters fill the first read and give 0, which leaves "q\n" for the second call and
    // its 4. Both calls must use the same stream for the rest to be found.
    std::string in = "xxxxxxxxxq\n";
    FILE* f = fmemopen(&in[0], in.size(), "r");
    FILE* out = std::fopen("/dev/null", "w");
    EXPECT_EQ(ConsoleMenuFrom(f, out), 0);
    EXPECT_EQ(ConsoleMenuFrom(f, out), 4);
    std::fclose(f);
    std::fclose(out);
    CompassSetProfile(kQM7163Profile);
}

TEST(KeyDevice, RecordsRoundTripFieldByField) {
    const androidhost_input_event ev = {0x01020304u, 0x0A0B0C0Du, 1, 28, -2};
    uint8_t b[ANDROIDHOST_INPUT_EVENT_SIZE];
    androidhost_input_encode(&ev, b);
    // The 16 bytes are sec, usec, type, code and value, each lowest byte first with no padding, so
    // the value -2 ends the record as FE FF FF FF.
    const uint8_t want[16] = {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 28, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
    androidhost_input_event back;
    androidhost_input_decode(b, &back);
    EXPECT_EQ(back.sec, ev.sec);
    EXPECT_EQ(back.usec, ev.usec);
    EXPECT_EQ(back.type, 1);
    EXPECT_EQ(back.code, 28);
    EXPECT_EQ(back.value, -2);
}

// The first key release decides: Enter gives 1, another key its code; key
// presses and other event types are passed over; nothing waiting gives 0.
TEST(KeyDevice, ReleasedKeysEndOrPassTheConsoleRun) {
    TempRoot root;
    ::setenv("ANDROIDHOST_ROOT", root.path().c_str(), 1);
    CompassSetProfile(kQM7175Profile);
    g_compassConsoleMode = 1;
    // The three kinds of result are kept apart: -1 with no device open, 0 when the device is open
    // but has nothing decisive, and otherwise a positive value for a released key.
    EXPECT_EQ(ReadKeyEvent(), -1);
    ASSERT_EQ(androidhost_input_create(kKeyDevice), 0);
    ASSERT_EQ(OpenKeyDevice(), 1);
    EXPECT_EQ(ReadKeyEvent(), 0);
    int w = ::open(root.file("/dev/input/event0").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    // An ASSERT inside this lambda leaves only the lambda, so after a failed write the test goes
    // on to its next check.
    auto send = [w](uint16_t type, uint16_t code, int32_t value) {
        const androidhost_input_event ev = {0, 0, type, code, value};
        uint8_t b[ANDROIDHOST_INPUT_EVENT_SIZE];
        androidhost_input_encode(&ev, b);
        ASSERT_EQ(::write(w, b, sizeof b), static_cast<ssize_t>(sizeof b));
    };
    EXPECT_EQ(ReadKeyEvent(), 0);
    // A press (value 1) of key 30, an event of type 0 and then the release (value 0): a single
    // call reads through the first two and returns 30 for the third.
    send(1, 30, 1);
    send(0, 0, 0);
    send(1, 30, 0);
    EXPECT_EQ(ReadKeyEvent(), 30);
    send(1, 28, 1);
    // This call uses up the Enter press, so the release sent next is the only event left for
    // PollStopRequest to find.
    EXPECT_EQ(ReadKeyEvent(), 0);
    send(1, 28, 0);
    EXPECT_EQ(PollStopRequest(), 1);
    ::close(w);
    CloseKeyDevice();
    EXPECT_EQ(ReadKeyEvent(), -1);
    g_compassConsoleMode = 0;
    EXPECT_EQ(OpenKeyDevice(), 1);  // daemon mode opens nothing
    EXPECT_EQ(ReadKeyEvent(), -1);
    CompassSetProfile(kQM7163Profile);
    ::unsetenv("ANDROIDHOST_ROOT");
}

}  // namespace
