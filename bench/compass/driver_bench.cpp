// Cost of the daemon's driver requests through the host device layer
// against a raw-socket client that sends the same requests to the same
// sensor simulator, so that what the driver layer adds shows; and of one
// settings save and load. "ours/raw" is our request rate over the raw
// client's (above 1 ours is faster).
#include <benchmark/benchmark.h>

#include <androidhost/devpath.h>
#include <androidhost/sensordev.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// The peer: one device's wire protocol spoken directly, one open
// connection and one attached request connection, the reply read into the
// caller's buffer, with nothing of the device layer between.
class RawDevice {
public:
    explicit RawDevice(const char* device) {
        const std::string sock = androidhost::devicePath(device);
        open_ = connectTo(sock);
        uint8_t head[12] = {};
        std::vector<uint8_t> req;
        put(req, 1);
        put(req, 0);
        put(req, static_cast<uint32_t>(std::strlen(device)));
        req.insert(req.end(), device, device + std::strlen(device));
        uint8_t session[4] = {};
        if (!exchange(open_, req, head, session, sizeof session)) return;
        req_ = connectTo(sock);
        req.clear();
        put(req, 2);
        req.insert(req.end(), session, session + 4);
        ok_ = exchange(req_, req, head, nullptr, 0);
    }
    ~RawDevice() {
        if (req_ >= 0) ::close(req_);
        if (open_ >= 0) ::close(open_);
    }
    bool ok() const { return ok_; }
    // One request; true when the peer's result is not negative.
    bool request(uint32_t code, const void* in, uint32_t inN, void* out, uint32_t outN) {
        std::vector<uint8_t>& req = scratch_;
        req.clear();
        put(req, 3);
        put(req, code);
        put(req, inN);
        put(req, outN);
        const uint8_t* p = static_cast<const uint8_t*>(in);
        req.insert(req.end(), p, p + inN);
        uint8_t head[12];
        return exchange(req_, req, head, static_cast<uint8_t*>(out), outN) && static_cast<int32_t>(get(head)) >= 0;
    }

private:
    static void put(std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static uint32_t get(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static int connectTo(const std::string& path) {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    static bool all(int s, uint8_t* p, size_t n, bool sending) {
        while (n > 0) {
            ssize_t k = sending ? ::send(s, p, n, MSG_NOSIGNAL) : ::recv(s, p, n, 0);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    // Sends req and reads the 12-byte head and up to cap bytes of data; any
    // further data is read and dropped.
    static bool exchange(int s, std::vector<uint8_t>& req, uint8_t* head, uint8_t* out, uint32_t cap) {
        if (s < 0 || !all(s, req.data(), req.size(), true) || !all(s, head, 12, false)) return false;
        uint32_t n = get(head + 8);
        uint32_t keep = n < cap ? n : cap;
        if (keep > 0 && !all(s, out, keep, false)) return false;
        uint8_t drop[256];
        for (uint32_t left = n - keep; left > 0;) {
            uint32_t k = left < sizeof drop ? left : sizeof drop;
            if (!all(s, drop, k, false)) return false;
            left -= k;
        }
        return true;
    }
    int open_ = -1;
    int req_ = -1;
    bool ok_ = false;
    std::vector<uint8_t> scratch_;
};

struct RawPeer {
    RawDevice mag{kMagnetometerDevice};
    RawDevice acc{kAccelerometerDevice};
};

RawPeer& raw() {
    peer();
    static RawPeer r;
    return r;
}

using Clock = std::chrono::steady_clock;

template <typename Side>
bool timed(Side side, double& us) {
    auto t0 = Clock::now();
    bool ok = side();
    us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return ok;
}

// Runs ours and the raw client on every iteration, each timed, taking turns
// at going first, and reports both and their ratio.
template <typename Ours, typename Raw>
void compare(benchmark::State& state, Ours ours, Raw rawSide) {
    double oursUs = 0, rawUs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        bool ok = oursFirst ? timed(ours, oursUs) && timed(rawSide, rawUs)
                            : timed(rawSide, rawUs) && timed(ours, oursUs);
        oursFirst = !oursFirst;
        if (!ok) state.SkipWithError("request failed");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursUs / n;
    state.counters["raw_us"] = rawUs / n;
    state.counters["ours/raw"] = oursUs > 0 ? rawUs / oursUs : 0;
}

void BM_OrientFlagRequest(benchmark::State& state) {
    RawPeer& r = raw();
    if (!r.mag.ok()) state.SkipWithError("raw client could not attach");
    int32_t flag = 0;
    compare(
        state, [&] { return QMD_GetOrientFlag(&flag); },
        [&] { return r.mag.request(MSENSOR_REQ_GET_ORIENT_FLAG, nullptr, 0, &flag, sizeof flag); });
}
BENCHMARK(BM_OrientFlagRequest);

// The driver part of one measurement cycle: trigger, read, orientation flag,
// acceleration text and the result record. Issued on the descriptors
// directly, as the wrappers would, without the chip build's traces.
void BM_MeasurementCycleRequests(benchmark::State& state) {
    RawPeer& r = raw();
    if (!r.mag.ok() || !r.acc.ok()) state.SkipWithError("raw client could not attach");
    const int mag = QMD_MagnetometerDescriptor();
    const int acc = QMD_AccelerometerDescriptor();
    uint8_t mode = kModeSingle;
    uint8_t data[8];
    char text[64];
    int32_t flag = 0;
    int16_t results[12] = {0};
    compare(
        state,
        [&] {
            return androidhost_dev_ioctl(mag, MSENSOR_REQ_SET_MODE, &mode) == 0 &&
                   androidhost_dev_ioctl(mag, MSENSOR_REQ_GET_DATA, data) == 0 &&
                   androidhost_dev_ioctl(mag, MSENSOR_REQ_GET_ORIENT_FLAG, &flag) == 0 &&
                   androidhost_dev_ioctl(acc, GSENSOR_REQ_READ_XYZ, text) == 0 &&
                   androidhost_dev_ioctl(mag, MSENSOR_REQ_SET_RESULT, results) == 0;
        },
        [&] {
            return r.mag.request(MSENSOR_REQ_SET_MODE, &mode, 1, nullptr, 0) &&
                   r.mag.request(MSENSOR_REQ_GET_DATA, nullptr, 0, data, sizeof data) &&
                   r.mag.request(MSENSOR_REQ_GET_ORIENT_FLAG, nullptr, 0, &flag, sizeof flag) &&
                   r.acc.request(GSENSOR_REQ_READ_XYZ, nullptr, 0, text, sizeof text) &&
                   r.mag.request(MSENSOR_REQ_SET_RESULT, results, sizeof results, nullptr, 0);
        });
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
