// The request codes carry their argument size (bits 16..29 of the Linux ioctl
// encoding) as the 32-bit drivers see it. These checks hold on the host and
// on the target alike, so a record whose width drifts fails to compile.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/QMD_Driver.h"
#include "androidhost/sensordev.h"

namespace {

constexpr unsigned SizeBits(unsigned long code) { return static_cast<unsigned>((code >> 16) & 0x3FFF); }

static_assert(SizeBits(MSENSOR_REQ_GET_DATA) == sizeof(uint8_t[8]), "measurement bytes");
static_assert(SizeBits(MSENSOR_REQ_SET_RESULT) == sizeof(int16_t[12]), "twelve results");
static_assert(SizeBits(MSENSOR_REQ_WAIT_OPEN) == sizeof(int32_t), "open status");
static_assert(SizeBits(MSENSOR_REQ_WAIT_CLOSE) == sizeof(int32_t), "close status");
static_assert(SizeBits(MSENSOR_REQ_GET_ORIENT_FLAG) == sizeof(int32_t), "orientation flag");
static_assert(SizeBits(MSENSOR_REQ_GET_DELAY) == sizeof(int16_t), "delay");
static_assert(SizeBits(MSENSOR_REQ_SELFTEST_RESULT) == sizeof(int16_t), "self-test result");
static_assert(SizeBits(ECS_IOCTL_GET_LAYOUT) == sizeof(int32_t[3]), "layout words");
static_assert(SizeBits(MSENSOR_REQ_RESET) == 0, "reset takes nothing");
// The buffer requests encode the size of the pointer the 32-bit driver takes.
static_assert(SizeBits(MSENSOR_REQ_WRITE) == 4 && SizeBits(MSENSOR_REQ_READ) == 4 &&
                  SizeBits(GSENSOR_REQ_READ_XYZ) == 4,
              "buffer requests carry a 32-bit pointer");
#if defined(__arm__)
static_assert(sizeof(void*) == 4, "the drivers' pointer width");
#endif

TEST(RequestLayout, HostLayerCarriesTheBytesTheCodesAnnounce) {
    const unsigned long valueRequests[] = {
        MSENSOR_REQ_GET_DATA,     MSENSOR_REQ_SET_RESULT,     MSENSOR_REQ_WAIT_OPEN,
        MSENSOR_REQ_WAIT_CLOSE,   MSENSOR_REQ_GET_ORIENT_FLAG, MSENSOR_REQ_GET_DELAY,
        MSENSOR_REQ_SELFTEST_RESULT, ECS_IOCTL_GET_LAYOUT,
    };
    for (unsigned long code : valueRequests) {
        unsigned in = 0, out = 0;
        ASSERT_EQ(1, androidhost_dev_request_layout(code, &in, &out)) << std::hex << code;
        EXPECT_EQ(SizeBits(code), in + out) << std::hex << code;
    }
}

}  // namespace
