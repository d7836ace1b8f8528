#ifndef COMPASS_QMD_DRIVER_H
#define COMPASS_QMD_DRIVER_H

#include <cstdint>

// Requests of the magnetometer driver (type 0x83) and the accelerometer
// driver (type 0x85). The codes are the drivers' own, fixed on the 32-bit
// target; they are not rebuilt from the host's encoding macros.
enum CompassSensorIoctl : unsigned long {
    MSENSOR_REQ_WRITE = 0x4004830BUL,
    MSENSOR_REQ_READ = 0xC004830CUL,
    MSENSOR_REQ_RESET = 0x830DUL,
    MSENSOR_REQ_SET_MODE = 0x4002830EUL,
    MSENSOR_REQ_GET_DATA = 0x8008830FUL,
    MSENSOR_REQ_SET_RESULT = 0x40188310UL,
    MSENSOR_REQ_WAIT_OPEN = 0x80048311UL,
    MSENSOR_REQ_WAIT_CLOSE = 0x80048312UL,
    MSENSOR_REQ_GET_ORIENT_FLAG = 0x80048313UL,
    MSENSOR_REQ_GET_DELAY = 0x80028314UL,
    MSENSOR_REQ_SELFTEST_RESULT = 0x80028325UL,
    ECS_IOCTL_GET_LAYOUT = 0x800C8317UL,
    GSENSOR_REQ_READ_XYZ = 0x80048503UL,
};

extern const char kMagnetometerDevice[];    // "/dev/msensor"
extern const char kAccelerometerDevice[];  // "/dev/gsensor"

// Chip mode bytes.
constexpr uint8_t kModePowerDown = 0x00;
constexpr uint8_t kModeSingle = 0x01;
constexpr uint8_t kModeSelfTest = 0x08;
constexpr uint8_t kModeFuseRom = 0x0F;

struct QMD_LayoutValues {
    int kind1First, kind1Second, kind2First, kind2Second;
};

// All results: 1 success, 0 failure, unless stated.
int16_t QMD_OpenDevices();  // -1 when the magnetometer is already open
void QMD_CloseDevices();
int16_t QMD_ResetQM7163();
int16_t QMD_SetChipMode(uint8_t mode);
int16_t QMD_WriteRegisters(uint8_t address, const uint8_t* data, unsigned count);
int16_t QMD_ReadRegisters(uint8_t address, uint8_t* out, unsigned count);
int16_t QMD_ReadMeasurement(uint8_t out[8]);
int16_t QMD_ReadDelay(int32_t* microseconds);
int16_t QMD_ReadAccel(int16_t out[3]);
void ConvertAccelReading(const int32_t in[3], int16_t out[3]);

// The daemon's remaining magnetometer requests.
int16_t QMD_WaitOpen(int32_t* status);
int16_t QMD_WaitClose(int32_t* status);
int16_t QMD_GetOrientFlag(int32_t* flag);
int16_t QMD_SetResult(const int16_t values[12]);
int16_t QMD_SetSelfTestResult(int16_t* result);

QMD_LayoutValues QMD_GetLayoutValues();
int QMD_MagnetometerDescriptor();
int QMD_AccelerometerDescriptor();

// Parses the accelerometer driver's text ("%x %x %x", each word a 32-bit
// two's-complement value). Fails unless the buffer is terminated within its
// size and holds three words.
bool ParseAccelText(const char* buffer, unsigned size, int32_t out[3]);

#endif
