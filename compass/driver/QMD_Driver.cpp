/*
 * Wraps the magnetometer and accelerometer drivers behind functions that return 1 or 0.
 * QMD_OpenDevices opens both descriptors and caches the layout; most later calls then pass through
 * magRequest, while the chip reset and the accelerometer read issue their own ioctl. A descriptor
 * of -1 means closed, and requests made in that state fail without reaching the driver.
 */
#include "driver/QMD_Driver.h"

#include <android/log.h>
#include <androidhost/sensordev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "daemon/ChipProfile.h"

const char kMagnetometerDevice[] = "/dev/msensor";
const char kAccelerometerDevice[] = "/dev/gsensor";

namespace {

int g_magFd = -1;
int g_accFd = -1;
// QMD_OpenDevices fills only one of the two pairs; the other stays 0, which fillMagneticMatrix
// takes as no valid kind.
QMD_LayoutValues g_layout = {0, 0, 0, 0};

// Failures of driver access are traces on standard output in QM7163 builds.
void trace7163(const char* text) {
    if (CompassIs7163()) std::fputs(text, stdout);
}

// A request cut short by a signal also returns 0 and is not retried. The daemon's mode loop relies
// on this to get out of a blocking wait when it is told to stop.
int16_t magRequest(unsigned long request, void* arg) {
    if (g_magFd == -1) {
        trace7163("Device file is not opened.\n");
        return 0;
    }
    if (androidhost_dev_ioctl(g_magFd, request, arg) < 0) {
        trace7163("ioctl error.\n");
        return 0;
    }
    return 1;
}

void printBytes(const uint8_t* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) std::printf(" %02x", p[i]);
    std::printf("\n");
}

}  // namespace

// A failure after the first open leaves that descriptor open, and another call would then return
// -1. The caller therefore has to run QMD_CloseDevices after a failure too, as CompassMain does.
int16_t QMD_OpenDevices() {
    if (g_magFd != -1) return -1;
    g_layout = {0, 0, 0, 0};
    g_magFd = androidhost_dev_open(kMagnetometerDevice, O_RDWR);
    if (g_magFd < 0) {
        // The other functions compare with exactly -1, so any negative result is stored as that
        // value.
        g_magFd = -1;
        trace7163("open error.\n");
        return 0;
    }
    g_accFd = androidhost_dev_open(kAccelerometerDevice, O_RDWR);
    if (g_accFd < 0) {
        g_accFd = -1;
        trace7163("open error.\n");
        return 0;
    }
    if (CompassIs7163()) std::printf("ECS_IOCTL_GET_LAYOUT:0x%x\n", static_cast<unsigned>(ECS_IOCTL_GET_LAYOUT));
    int32_t layout[3] = {0, 0, 0};
    if (!magRequest(ECS_IOCTL_GET_LAYOUT, layout)) return 0;
    __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "get layout data: %d, %d, %d.\n",
                        static_cast<int>(layout[0]), static_cast<int>(layout[1]), static_cast<int>(layout[2]));
    // The first word selects the pair that the other two belong to: {2, 3, 5} gives kind2First = 3
    // and kind2Second = 5. Any other selector fails the open.
    if (layout[0] == 1) {
        g_layout.kind1First = layout[1];
        g_layout.kind1Second = layout[2];
    } else if (layout[0] == 2) {
        g_layout.kind2First = layout[1];
        g_layout.kind2Second = layout[2];
    } else {
        trace7163("Get layout setting error!\n");
        return 0;
    }
    return 1;
}

// Resetting each descriptor to -1 makes a second call harmless and lets QMD_OpenDevices run again.
void QMD_CloseDevices() {
    if (g_magFd != -1) {
        androidhost_dev_close(g_magFd);
        g_magFd = -1;
    }
    if (g_accFd != -1) {
        androidhost_dev_close(g_accFd);
        g_accFd = -1;
    }
}

int16_t QMD_ResetQM7163() {
    if (g_magFd == -1) {
        __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "Magnetometer is not opened.\n");
        return 0;
    }
    if (androidhost_dev_ioctl(g_magFd, MSENSOR_REQ_RESET, nullptr) < 0) {
        // Fetched before any other library call can change errno.
        const char* why = std::strerror(errno);
        if (g_compassConsoleMode) {
            std::fprintf(stderr, "%s:%d %s Error (%s).\n", "QMD_ResetQM7163", 296, "ioctl", why);
        } else {
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s:%d %s Error (%s).", "QMD_ResetQM7163", 296,
                                "ioctl", why);
        }
        return 0;
    }
    return 1;
}

int16_t QMD_SetChipMode(uint8_t mode) {
    uint8_t m = mode;
    return magRequest(MSENSOR_REQ_SET_MODE, &m);
}

// The request buffer holds a length, the address and then the data. The length counts the address
// as well, so two data bytes give a length of 3. Fourteen data bytes fill the 16-byte buffer
// exactly.
int16_t QMD_WriteRegisters(uint8_t address, const uint8_t* data, unsigned count) {
    if (count > 14) {
        trace7163("Tx size is too large.\n");
        return 0;
    }
    uint8_t buf[16] = {0};
    buf[0] = static_cast<uint8_t>(count + 1);
    buf[1] = address;
    if (count > 0) std::memcpy(buf + 2, data, count);
    if (!magRequest(MSENSOR_REQ_WRITE, buf)) return 0;
    if (!CompassIs7163()) {
        std::printf("addr=%02x data=", address);
        printBytes(data, count);
    }
    return 1;
}

// The buffer carries count and address to the driver, and the reply is taken from buf[1] on, where
// the address was. One leading byte plus 15 data bytes is the most that fits. The output is zeroed
// before the size check, so it reads as zeros after a failure and must have room for count bytes
// even when count is refused.
int16_t QMD_ReadRegisters(uint8_t address, uint8_t* out, unsigned count) {
    if (count > 0 && out != nullptr) std::memset(out, 0, count);
    if (count > 15) {
        trace7163("Rx size is too large.\n");
        return 0;
    }
    uint8_t buf[16] = {0};
    buf[0] = static_cast<uint8_t>(count);
    buf[1] = address;
    if (!magRequest(MSENSOR_REQ_READ, buf)) return 0;
    if (count > 0) std::memcpy(out, buf + 1, count);
    if (!CompassIs7163()) {
        std::printf("addr=%02x len=%d data=", address, static_cast<int>(count));
        printBytes(out, count);
    }
    return 1;
}

int16_t QMD_ReadMeasurement(uint8_t out[8]) {
    std::memset(out, 0, 8);
    if (!magRequest(MSENSOR_REQ_GET_DATA, out)) return 0;
    if (!CompassIs7163()) {
        std::printf("bdata=");
        printBytes(out, 8);
    }
    return 1;
}

// The driver reports milliseconds in 16 bits; the largest, 32767, becomes 32767000, which fits in
// 32 bits. On failure the output is left untouched.
int16_t QMD_ReadDelay(int32_t* microseconds) {
    int16_t ms = 0;
    if (!magRequest(MSENSOR_REQ_GET_DELAY, &ms)) return 0;
    *microseconds = static_cast<int32_t>(ms) * 1000;
    return 1;
}

bool ParseAccelText(const char* buffer, unsigned size, int32_t out[3]) {
    // sscanf needs a terminated string, so a buffer without a zero byte is refused before parsing.
    if (std::memchr(buffer, '\0', size) == nullptr) return false;
    unsigned int w[3];
    if (std::sscanf(buffer, "%x %x %x", &w[0], &w[1], &w[2]) != 3) return false;
    for (int i = 0; i < 3; ++i) {
        // The words are read as unsigned and then reinterpreted, so "fffffc2c" becomes -980.
        uint32_t u = w[i];
        out[i] = static_cast<int32_t>(u);
    }
    return true;
}

namespace {

int16_t saturate16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

}  // namespace

// Scales by 72/980, rounding toward zero: 980 gives 72, 9800 gives 720 and 13 gives 0. QM7175 also
// swaps the first two axes and changes signs, so {980, 0, 9800} becomes {0, 72, -720}; QM7163
// keeps the axes as they are.
void ConvertAccelReading(const int32_t in[3], int16_t out[3]) {
    // Widened and saturated: a stray driver value must neither overflow the
    // product nor wrap round to the opposite direction.
    int64_t v[3];
    for (int i = 0; i < 3; ++i) v[i] = static_cast<int64_t>(in[i]) * 72 / 980;
    if (CompassIs7163()) {
        out[0] = saturate16(v[0]);
        out[1] = saturate16(v[1]);
        out[2] = saturate16(v[2]);
    } else {
        out[0] = saturate16(-v[1]);
        out[1] = saturate16(v[0]);
        out[2] = saturate16(-v[2]);
    }
}

int16_t QMD_ReadAccel(int16_t out[3]) {
    char buf[64];
    std::memset(buf, 0, sizeof buf);
    int32_t raw[3];
    // The checks run left to right, so the text is parsed only after a successful read. On any
    // failure out keeps its old contents.
    if (g_accFd == -1 || androidhost_dev_ioctl(g_accFd, GSENSOR_REQ_READ_XYZ, buf) < 0 ||
        !ParseAccelText(buf, sizeof buf, raw)) {
        trace7163("Get gsensor data error.\n");
        return 0;
    }
    ConvertAccelReading(raw, out);
    if (CompassIs7163()) std::printf("Get gsensor data %d, %d, %d.\n", out[0], out[1], out[2]);
    return 1;
}

int16_t QMD_WaitOpen(int32_t* status) { return magRequest(MSENSOR_REQ_WAIT_OPEN, status); }
int16_t QMD_WaitClose(int32_t* status) { return magRequest(MSENSOR_REQ_WAIT_CLOSE, status); }
int16_t QMD_GetOrientFlag(int32_t* flag) { return magRequest(MSENSOR_REQ_GET_ORIENT_FLAG, flag); }

// The request takes a non-const pointer, so the twelve values go through a local copy.
int16_t QMD_SetResult(const int16_t values[12]) {
    int16_t v[12];
    std::memcpy(v, values, sizeof v);
    return magRequest(MSENSOR_REQ_SET_RESULT, v);
}

int16_t QMD_SetSelfTestResult(int16_t* result) { return magRequest(MSENSOR_REQ_SELFTEST_RESULT, result); }

// Returns a copy, which is all zeros until QMD_OpenDevices has read a layout; closing the devices
// does not clear it.
QMD_LayoutValues QMD_GetLayoutValues() { return g_layout; }
int QMD_MagnetometerDescriptor() { return g_magFd; }
int QMD_AccelerometerDescriptor() { return g_accFd; }
