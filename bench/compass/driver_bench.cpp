// Cost of the daemon's driver requests through the host device layer, with
// the sensor simulator as the peer, and of one settings save and load.
#include <benchmark/benchmark.h>

#include <androidhost/sensordev.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "SimHarness.h"
#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"
#include "settings/Settings.h"

namespace {

struct Peer {
    Peer() : sim(root.path(), "7163") {
        CompassSetProfile(kQM7163Profile);
        ::setenv("ANDROIDHOST_ROOT", root.path().c_str(), 1);
        sim.command(R"({"cmd":"set","measure_ms":0})");
        QMD_OpenDevices();
    }
    ~Peer() { QMD_CloseDevices(); }
    TempRoot root;
    SensorSim sim;
};

Peer& peer() {
    static Peer p;
    return p;
}

void BM_OrientFlagRequest(benchmark::State& state) {
    peer();
    int32_t flag = 0;
    for (auto _ : state) {
        if (!QMD_GetOrientFlag(&flag)) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(flag);
    }
}
BENCHMARK(BM_OrientFlagRequest);

// The driver part of one measurement cycle: trigger, read, orientation flag,
// acceleration text and the result record. Issued on the descriptors
// directly, as the wrappers would, without the chip build's traces.
void BM_MeasurementCycleRequests(benchmark::State& state) {
    peer();
    const int mag = QMD_MagnetometerDescriptor();
    const int acc = QMD_AccelerometerDescriptor();
    uint8_t mode = kModeSingle;
    uint8_t data[8];
    char text[64];
    int32_t flag = 0;
    int16_t results[12] = {0};
    for (auto _ : state) {
        bool ok = androidhost_dev_ioctl(mag, MSENSOR_REQ_SET_MODE, &mode) == 0 &&
                  androidhost_dev_ioctl(mag, MSENSOR_REQ_GET_DATA, data) == 0 &&
                  androidhost_dev_ioctl(mag, MSENSOR_REQ_GET_ORIENT_FLAG, &flag) == 0 &&
                  androidhost_dev_ioctl(acc, GSENSOR_REQ_READ_XYZ, text) == 0 &&
                  androidhost_dev_ioctl(mag, MSENSOR_REQ_SET_RESULT, results) == 0;
        if (!ok) state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_MeasurementCycleRequests);

void BM_SettingsSaveAndLoad(benchmark::State& state) {
    CompassSetProfile(kQM7163Profile);
    TempRoot root;
    std::string path = root.file("/qmvd_set.txt");
    CompassParameterBlock block;
    std::memset(&block, 0, sizeof block);
    block.hbase_form[0][0] = 123456;
    for (auto _ : state) {
        if (!SaveParametersTo(path.c_str(), &block) || !LoadParametersFrom(path.c_str(), &block))
            state.SkipWithError("settings failed");
    }
}
BENCHMARK(BM_SettingsSaveAndLoad);

}  // namespace
