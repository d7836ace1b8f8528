/*
 * Turns the parameter block into the QM7163 measurement text and tells a measurement when to stop.
 * The stop request comes from the exit flag or a key release in console mode, and from the stop
 * flag otherwise. The key functions share one descriptor, where -1 means closed, so OpenKeyDevice
 * has to succeed in console mode before key events can be read.
 */
#include "console/ConsoleIO.h"

#include <androidhost/inputdev.h>

#include <fcntl.h>

#include <cstdio>

#include "daemon/ChipProfile.h"
#include "measure/MeasureThread.h"

const char kKeyDevice[] = "/dev/input/event0";

namespace {

int g_keyFd = -1;

void appendf(std::string& out, const char* fmt, double a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a);
    out += buf;
}

// Angles are held in 1/64 degree: 5760 prints as 90.0.
float deg(int16_t v) { return static_cast<float>(v) / 64.0f; }
// One field unit is 0.06 uT, so 1000 prints as 60.0.
float micro(int32_t v) { return static_cast<float>(v) * 0.06f; }

}  // namespace

std::string FormatMeasurement(const CompassParameterBlock* b) {
    std::string out;
    // Other chips get an empty string, which makes ShowMeasurement print nothing for them.
    if (!CompassIs7163()) return out;
    char buf[160];
    std::snprintf(buf, sizeof buf, "FORMATION = %d\n", b->form);
    out += buf;
    // Bit 0 of drs gates the heading and bit 1 pitch and roll, independently: drs = 1 prints a
    // heading but dashes for the other two.
    if (b->drs & 1) {
        appendf(out, "THETA[deg]=%6.1f, ", deg(b->yaw));
    } else {
        out += "THETA[deg]= -    , ";
    }
    if (b->drs & 2) {
        std::snprintf(buf, sizeof buf, "PITCH[deg]=%6.1f(%6.1f), ROLL[deg]=%6.1f(%6.1f)\n", deg(b->pitch180),
                      deg(b->pitch90), deg(b->roll180), deg(b->roll90));
        out += buf;
    } else {
        out += "PITCH[deg]= -    ( -    ), ROLL[deg]= -    ( -    )\n";
    }
    appendf(out, "HR[uT]=%5.1f\n", micro(b->hr));
    appendf(out, "HR HORIZ[uT]=%5.1f\n", micro(b->hr_horiz));
    appendf(out, "INCLINATION[deg]=%6.1f\n", deg(b->inclination));
    out += b->hdoe.parameterSet != 0 ? "HDOE Parameter Set:Normal\n" : "HDOE Parameter Set:Small\n";
    std::snprintf(buf, sizeof buf, "LEVEL=%2d\n", static_cast<int>(b->hdst));
    out += buf;
    // The offset is kept relative to the base, so both are added to show the full value.
    std::snprintf(buf, sizeof buf, "HOFFSET[uT]:  x=%8.1f, y=%8.1f, z=%8.1f\n", micro(b->ho[0] + b->hbase[0]),
                  micro(b->ho[1] + b->hbase[1]), micro(b->ho[2] + b->hbase[2]));
    out += buf;
    appendf(out, "DOE HR[uT]=%5.1f\n", micro(b->hdoe.radius));
    out += "\n";
    return out;
}

void ShowMeasurement(const CompassParameterBlock* block) {
    std::string text = FormatMeasurement(block);
    std::fputs(text.c_str(), stdout);
}

int16_t OpenKeyDevice() {
    // Counts as success with nothing to open, and a repeated call keeps the descriptor already
    // held instead of leaking it.
    if (!g_compassConsoleMode || g_keyFd != -1) return 1;
    g_keyFd = androidhost_input_open(kKeyDevice, O_RDONLY | O_NONBLOCK);
    if (g_keyFd < 0) {
        // Failures are stored as exactly -1, the value the other functions test for.
        g_keyFd = -1;
        return 0;
    }
    return 1;
}

void CloseKeyDevice() {
    if (g_keyFd != -1) {
        androidhost_input_close(g_keyFd);
        g_keyFd = -1;
    }
}

int ReadKeyEvent() {
    if (g_keyFd == -1) return -1;
    uint8_t rec[ANDROIDHOST_INPUT_EVENT_SIZE];
    // The device is opened non-blocking, so this drains queued records and ends with 0 once a full
    // record is no longer available.
    while (androidhost_input_read(g_keyFd, rec, sizeof rec) == static_cast<ssize_t>(sizeof rec)) {
        androidhost_input_event ev;
        androidhost_input_decode(rec, &ev);
        // Value 0 is a key release; presses and repeats are skipped, so one keystroke counts once.
        // Enter becomes 1, other keys keep their code.
        if (ev.type == kKeyEventType && ev.value == 0) return ev.code == kKeyEnter ? 1 : ev.code;
    }
    return 0;
}

int PollStopRequest() {
    // A stop signal ends a console measurement as the Enter key does.
    if (g_compassConsoleMode) return g_compassExitFlag.load() != 0 ? 1 : ReadKeyEvent();
    return g_compassStopFlag.load() != 0 ? 1 : 0;
}
