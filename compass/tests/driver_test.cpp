// Driver access against the sensor simulator: request codes, argument bytes,
// size limits, layout and acceleration handling.
#include <gtest/gtest.h>

#include <androidhost/sensordev.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

#include "SimFixture.h"
#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"

namespace {

using DriverTest = CompassSimTest;

// Fills a hex string with zeros up to the given number of bytes, two digits each: "0310" with 16
// bytes becomes 32 digits. The hex must not be longer than that, because the unsigned subtraction
// would wrap round to a huge count.
std::string padded(const std::string& hex, size_t bytes) { return hex + std::string(bytes * 2 - hex.size(), '0'); }

// Calls each wrapper once and compares the simulator's records with a table. The table follows the
// order of the calls, so a wrapper added or moved here needs its row added or moved too.
TEST_F(DriverTest, EveryWrapperSendsItsRequestCodeAndArgumentBytes) {
    start(kQM7163Profile);
    sim->command(R"({"cmd":"set","delay_ms":20,"accel_text":"1 2 3"})");
    ASSERT_EQ(QMD_OpenDevices(), 1);
    // Opening the devices makes records of its own, so the count is taken afterwards and the
    // comparison starts from there.
    int first = sim->recordCount();
    int32_t status = -1, flag = -1, us = 0;
    uint8_t data[8], regs[3];
    int16_t accel[3];
    const uint8_t astc = 0x40;
    // Twelve 16-bit values make 24 bytes, the 0x18 inside request code 0x40188310. They travel low
    // byte first: 25 becomes 1900, -2 becomes feff and 0x1234 becomes 3412.
    const int16_t results[12] = {1, 2, 3, 25, 5, 3, 7, 8, 9, -1, -2, 0x1234};
    int16_t verdict = -1;
    EXPECT_EQ(QMD_ResetQM7163(), 1);
    EXPECT_EQ(QMD_SetChipMode(0x11), 1);
    EXPECT_EQ(QMD_ReadMeasurement(data), 1);
    // A write sends a length, the register address and the data. One data byte gives 02 0c 40,
    // where the 2 counts the address as well. The read below sends only its count and address, 03
    // 10. Both fill a 16-byte buffer, although their request codes carry a size of 4.
    EXPECT_EQ(QMD_WriteRegisters(0x0C, &astc, 1), 1);
    EXPECT_EQ(QMD_ReadRegisters(0x10, regs, 3), 1);
    EXPECT_EQ(QMD_ReadDelay(&us), 1);
    EXPECT_EQ(QMD_ReadAccel(accel), 1);
    EXPECT_EQ(QMD_GetOrientFlag(&flag), 1);
    // The open is posted before the wait, so QMD_WaitOpen finds it and returns instead of blocking
    // this thread. The close below works the same way.
    sim->command(R"({"cmd":"open"})");
    EXPECT_EQ(QMD_WaitOpen(&status), 1);
    EXPECT_EQ(status, 1);
    sim->command(R"({"cmd":"close"})");
    EXPECT_EQ(QMD_WaitClose(&status), 1);
    EXPECT_EQ(QMD_SetResult(results), 1);
    EXPECT_EQ(QMD_SetSelfTestResult(&verdict), 1);

    struct Expect {
        const char* device;
        const char* code;
        std::string in;
        int outBytes;
    } expected[] = {
        {"msensor", "0x0000830D", "", 0},
        {"msensor", "0x4002830E", "11", 0},
        {"msensor", "0x8008830F", "", 8},
        {"msensor", "0x4004830B", padded("020c40", 16), 0},
        {"msensor", "0xC004830C", padded("0310", 16), 16},
        {"msensor", "0x80028314", "", 2},
        {"gsensor", "0x80048503", "", 64},
        {"msensor", "0x80048313", "", 4},
        {"msensor", "0x80048311", "", 4},
        {"msensor", "0x80048312", "", 4},
        {"msensor", "0x40188310", "010002000300190005000300070008000900fffffeff3412", 0},
        {"msensor", "0x80028325", "ffff", 0},
    };
    JsonPtr recs = sim->records(first);
    // The sizes must match exactly, so a wrapper that sent an extra request would fail here even
    // if every expected one was present.
    ASSERT_EQ(cJSON_GetArraySize(recs.get()), static_cast<int>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const cJSON* r = cJSON_GetArrayItem(recs.get(), static_cast<int>(i));
        SCOPED_TRACE(expected[i].code);
        EXPECT_EQ(RecordText(r, "device"), expected[i].device);
        EXPECT_EQ(RecordText(r, "code"), expected[i].code);
        EXPECT_EQ(RecordText(r, "in"), expected[i].in);
        EXPECT_EQ(RecordInt(r, "out_n"), expected[i].outBytes);
        EXPECT_EQ(RecordInt(r, "result"), 0);
    }
    // The simulator was given 20 ms and the wrapper reports microseconds.
    EXPECT_EQ(us, 20000);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(data[0], 1);         // ST1: data ready
    EXPECT_EQ(data[7] & 0x10, 0x10);  // output bit of mode 0x11: 16-bit
}

TEST_F(DriverTest, OpeningReadsTheLayoutOnce) {
    start(kQM7163Profile);
    ASSERT_EQ(QMD_OpenDevices(), 1);
    // A second open while the devices are open gives -1 and must leave no trace: the checks below
    // still find two opens and one layout request.
    EXPECT_EQ(QMD_OpenDevices(), -1);
    JsonPtr recs = sim->records();
    auto opens = RecordsNamed(recs.get(), "open");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(RecordText(opens[0], "path"), "/dev/msensor");
    EXPECT_EQ(RecordText(opens[1], "path"), "/dev/gsensor");
    // The access mode is masked out because the flags may carry other bits besides O_RDWR.
    EXPECT_EQ(RecordInt(opens[0], "flags") & O_ACCMODE, O_RDWR);
    auto layout = RecordsNamed(recs.get(), "ECS_IOCTL_GET_LAYOUT");
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(RecordText(layout[0], "code"), "0x800C8317");
    QMD_CloseDevices();
    EXPECT_EQ(QMD_MagnetometerDescriptor(), -1);
    EXPECT_EQ(QMD_AccelerometerDescriptor(), -1);
    EXPECT_TRUE(sim->waitRecords([](const cJSON* r) { return RecordsNamed(r, "close").size() == 2; }));
}

// The transfer buffer has 16 bytes and its first holds the count. That leaves 15 for a read, but
// only 14 for a write, which also has to carry the register address.
TEST_F(DriverTest, OversizedRegisterTransfersNeverReachTheDriver) {
    start(kQM7175Profile);
    ASSERT_EQ(QMD_OpenDevices(), 1);
    uint8_t buf[16] = {0};
    struct Case {
        bool read;
        unsigned count;
        int16_t result;
    } cases[] = {{true, 16, 0}, {true, 15, 1}, {false, 15, 0}, {false, 14, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.read ? "read " : "write ") + std::to_string(c.count));
        int before = sim->recordCount();
        int16_t r = c.read ? QMD_ReadRegisters(0x00, buf, c.count) : QMD_WriteRegisters(0x0F, buf, c.count);
        EXPECT_EQ(r, c.result);
        // An accepted transfer adds exactly one record and a refused one adds none, so the size
        // check happens before the driver is called.
        EXPECT_EQ(sim->recordCount() - before, c.result == 1 ? 1 : 0);
    }
    // A refused read still clears the caller's buffer.
    uint8_t dirty[16];
    // The buffer is filled with 0xAA so that clearing shows, and its first and last bytes are
    // checked to cover the full 16.
    std::fill(std::begin(dirty), std::end(dirty), 0xAA);
    EXPECT_EQ(QMD_ReadRegisters(0x00, dirty, 16), 0);
    EXPECT_EQ(dirty[0], 0);
    EXPECT_EQ(dirty[15], 0);
}

// The reply begins with the count, which the wrapper must drop. If it were passed on, wia[0] would
// be 1 and not 0x48, and the three asa values would be shifted by one.
TEST_F(DriverTest, RegisterReadCopiesBytesAfterTheCount) {
    start(kQM7175Profile);
    sim->command(R"({"cmd":"set","asa":[100,150,200]})");
    ASSERT_EQ(QMD_OpenDevices(), 1);
    uint8_t wia[1], asa[3];
    ASSERT_EQ(QMD_ReadRegisters(0x00, wia, 1), 1);
    EXPECT_EQ(wia[0], 0x48);
    ASSERT_EQ(QMD_SetChipMode(kModeFuseRom), 1);
    ASSERT_EQ(QMD_ReadRegisters(0x10, asa, 3), 1);
    EXPECT_EQ(asa[0], 100);
    EXPECT_EQ(asa[1], 150);
    EXPECT_EQ(asa[2], 200);
}

// The text holds hexadecimal numbers, with negatives in 32-bit two's complement, and 9800 units
// become 720. So 2648 is 9800 and gives 720, fffffe0c is -500 and gives -36 (from -36.7, cut
// toward zero), and 12 is 18 and gives 1.
TEST_F(DriverTest, AccelerationTextConvertsPerChip) {
    struct Case {
        const CompassChipProfile* profile;
        const char* text;
        // The 7163 keeps the axes as they come. The 7175 returns minus the second, then the first,
        // then minus the third, so {-36, 1, 720} becomes {-1, -36, -720}. In the last case the
        // second value is about -34239 and its negation must be held at 32767 as well.
        int16_t expect[3];
    } cases[] = {
        {&kQM7163Profile, "fffffe0c 12 2648", {-36, 1, 720}},
        {&kQM7175Profile, "fffffe0c 12 2648", {-1, -36, -720}},
        {&kQM7163Profile, "0 0 ffffd9b8", {0, 0, -720}},
        {&kQM7175Profile, "2648 0 0", {0, 720, 0}},
        // 466033 units are 34239: saturated, not wrapped to -31297.
        {&kQM7163Profile, "71c71 fff8e38f 0", {32767, -32768, 0}},
        {&kQM7175Profile, "71c71 fff8e38f 0", {32767, 32767, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile->program) + " " + c.text);
        start(*c.profile);
        sim->command(std::string(R"({"cmd":"set","accel_text":")") + c.text + "\"}");
        ASSERT_EQ(QMD_OpenDevices(), 1);
        int16_t out[3] = {0, 0, 0};
        ASSERT_EQ(QMD_ReadAccel(out), 1);
        EXPECT_EQ(out[0], c.expect[0]);
        EXPECT_EQ(out[1], c.expect[1]);
        EXPECT_EQ(out[2], c.expect[2]);
    }
}

TEST_F(DriverTest, MalformedAccelerationTextFails) {
    start(kQM7163Profile);
    ASSERT_EQ(QMD_OpenDevices(), 1);
    const char* cases[] = {
        R"({"cmd":"set","accel_text":"12 34"})",
        R"({"cmd":"set","accel_text":""})",
        R"({"cmd":"set","accel_text":"zz 1 2"})",
        R"({"cmd":"set","accel_text":"1 2 3","accel_unterminated":true})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        // Values set in the simulator stay until they are changed, so the unterminated flag is
        // cleared before each case and only the case that asks for it runs with it.
        sim->command(R"({"cmd":"set","accel_unterminated":false})");
        sim->command(c);
        // The 7s show that a failed read leaves the caller's values alone. The faults are too few
        // numbers, no text, a number that is not hexadecimal and text without its terminator.
        int16_t out[3] = {7, 7, 7};
        EXPECT_EQ(QMD_ReadAccel(out), 0);
        EXPECT_EQ(out[0], 7);
    }
}

// The first layout number selects the pair that receives the other two: [2,3,5] fills the kind2
// fields and [1,4,6] the kind1 fields. Kinds 0 and 3 are refused, and the 4 and 6 of the case
// before them must not show through.
TEST_F(DriverTest, LayoutKindsAreStoredOrRejected) {
    struct Case {
        const char* layout;
        int16_t result;
        QMD_LayoutValues values;
    } cases[] = {
        {"[2,3,5]", 1, {0, 0, 3, 5}},
        {"[1,4,6]", 1, {4, 6, 0, 0}},
        {"[0,1,1]", 0, {0, 0, 0, 0}},
        {"[3,1,1]", 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        start(kQM7175Profile);
        sim->command(std::string(R"({"cmd":"set","layout":)") + c.layout + "}");
        EXPECT_EQ(QMD_OpenDevices(), c.result);
        QMD_LayoutValues v = QMD_GetLayoutValues();
        EXPECT_EQ(v.kind1First, c.values.kind1First);
        EXPECT_EQ(v.kind1Second, c.values.kind1Second);
        EXPECT_EQ(v.kind2First, c.values.kind2First);
        EXPECT_EQ(v.kind2Second, c.values.kind2Second);
        // A rejected layout leaves both devices open for the caller to close.
        EXPECT_NE(QMD_MagnetometerDescriptor(), -1);
        EXPECT_NE(QMD_AccelerometerDescriptor(), -1);
    }
}

TEST_F(DriverTest, MissingDevicesFailTheOpen) {
    start(kQM7163Profile, "msensor");
    EXPECT_EQ(QMD_OpenDevices(), 0);
    // The magnetometer is opened first and stays open when the accelerometer is missing, so the
    // caller has to call QMD_CloseDevices even after a failed open.
    EXPECT_NE(QMD_MagnetometerDescriptor(), -1);
    EXPECT_EQ(QMD_AccelerometerDescriptor(), -1);
    QMD_CloseDevices();
    ::setenv("ANDROIDHOST_ROOT", (root.path() + "/nothing-here").c_str(), 1);
    EXPECT_EQ(QMD_OpenDevices(), 0);
    EXPECT_EQ(QMD_MagnetometerDescriptor(), -1);
}

TEST_F(DriverTest, FailedOrUnopenedRequestsReportFailure) {
    start(kQM7163Profile);
    int32_t us = 0;
    int before = sim->recordCount();
    EXPECT_EQ(QMD_ReadDelay(&us), 0);  // not opened
    EXPECT_EQ(QMD_ResetQM7163(), 0);
    // Without open devices the wrappers fail by themselves, and nothing reaches the simulator.
    EXPECT_EQ(sim->recordCount(), before);
    ASSERT_EQ(QMD_OpenDevices(), 1);
    // With a count of 1 only the next such request fails. The second round of calls succeeds,
    // which shows that one failure does not spoil the open devices.
    sim->command(R"({"cmd":"fail","request":"MSENSOR_REQ_GET_DELAY","count":1})");
    sim->command(R"({"cmd":"fail","request":"MSENSOR_REQ_RESET","count":1})");
    EXPECT_EQ(QMD_ReadDelay(&us), 0);
    EXPECT_EQ(QMD_ResetQM7163(), 0);
    EXPECT_EQ(QMD_ReadDelay(&us), 1);
    EXPECT_EQ(QMD_ResetQM7163(), 1);
    // A measurement read with nothing triggered fails after the driver's wait.
    sim->command(R"({"cmd":"set","data_timeout_ms":20})");
    uint8_t data[8];
    // No measurement was started after the reset, so no data ever becomes ready. The 20 ms timeout
    // set above keeps the driver's wait short.
    EXPECT_EQ(QMD_ReadMeasurement(data), 0);
}

// The device layer itself: a caller blocked in a driver wait does not hold
// up another thread's requests on the same descriptor, and requests the
// layer does not know are refused locally.
TEST_F(DriverTest, DeviceLayerServesConcurrentCallers) {
    start(kQM7163Profile);
    // The sensor is opened first so that the close wait really blocks instead of finding it
    // already closed.
    sim->command(R"({"cmd":"open"})");
    int fd = androidhost_dev_open("/dev/msensor", O_RDWR);
    ASSERT_GE(fd, 0);
    int32_t closeStatus = -1;
    // Starts at -2, which is neither success nor the -1 of a failed request, so a thread that
    // never stored its result would be noticed.
    int closeRc = -2;
    std::thread waiter([&] { closeRc = androidhost_dev_ioctl(fd, MSENSOR_REQ_WAIT_CLOSE, &closeStatus); });
    // The other thread must already be blocked before the next request is sent, or the test would
    // not show that the two overlap.
    ASSERT_TRUE(sim->waitBlocked("MSENSOR_REQ_WAIT_CLOSE"));
    int32_t flag = -1;
    EXPECT_EQ(androidhost_dev_ioctl(fd, MSENSOR_REQ_GET_ORIENT_FLAG, &flag), 0);
    EXPECT_EQ(flag, 0);
    sim->command(R"({"cmd":"close"})");
    // The join comes before closeRc and closeStatus are read, since the other thread writes them
    // without a lock.
    waiter.join();
    EXPECT_EQ(closeRc, 0);
    EXPECT_EQ(closeStatus, 0);

    // errno is cleared before each call expected to fail, so the ENOTTY checked afterwards can
    // only come from that call.
    errno = 0;
    EXPECT_EQ(androidhost_dev_ioctl(fd, 0x40048399UL, &flag), -1);
    EXPECT_EQ(errno, ENOTTY);
    // A request the accelerometer does not serve fails in the driver.
    int gfd = androidhost_dev_open("/dev/gsensor", O_RDWR);
    ASSERT_GE(gfd, 0);
    errno = 0;
    EXPECT_EQ(androidhost_dev_ioctl(gfd, MSENSOR_REQ_GET_ORIENT_FLAG, &flag), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(androidhost_dev_close(gfd), 0);
    EXPECT_EQ(androidhost_dev_close(fd), 0);
}

TEST_F(DriverTest, DeviceLayerOpensPlainFilesAndReportsMissingOnes) {
    start(kQM7163Profile);
    MakeDirs(root.file("/dev"));
    WriteFile(root.file("/dev/plain"), "x");
    int fd = androidhost_dev_open("/dev/plain", O_RDONLY);
    ASSERT_GE(fd, 0);
    int32_t v;
    // An ordinary file opens through the same call, but it has no driver behind it, so a device
    // request on it fails while closing it still works.
    EXPECT_EQ(androidhost_dev_ioctl(fd, MSENSOR_REQ_GET_ORIENT_FLAG, &v), -1);
    EXPECT_EQ(androidhost_dev_close(fd), 0);
    errno = 0;
    EXPECT_EQ(androidhost_dev_open("/dev/absent", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
