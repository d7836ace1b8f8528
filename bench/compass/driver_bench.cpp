// Cost of the daemon's driver requests through the host device layer
// against a raw-socket client that sends the same requests, so that what
// the driver layer adds shows; and of one settings save and load.
// The server on the other end is a native one in a child process here, a
// poll loop giving fixed replies, so that the rows time the layer and the
// socket round trips rather than the Python sensor simulator; one row keeps
// the simulator on the other end, for the whole road as the tests see it.
// The sides take turns at going first (bench/peer_ratio.h); "ours/raw" is
// the raw client's time over ours (above 1 ours is faster).
#include <benchmark/benchmark.h>

#include <androidhost/devpath.h>
#include <androidhost/sensordev.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../peer_ratio.h"
#include "SimHarness.h"
#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"
#include "settings/Settings.h"

namespace {

uint32_t getLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool readAll(int s, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(s, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The device end of the host wire format as a native program: both devices
// served from one poll loop in a child process, every request answered at
// once with result 0 and its output bytes (the layout as kind 1, an
// acceleration text, zeros for the rest). Nothing is recorded or checked.
class NativeDevices {
public:
    NativeDevices() {
        MakeDirs(root.file("/dev"));
        const char* const devices[2] = {kMagnetometerDevice, kAccelerometerDevice};
        int listeners[2];
        for (int d = 0; d < 2; ++d) listeners[d] = listenAt(root.path() + devices[d]);
        pid_ = ::fork();
        if (pid_ == 0) {
            serve(listeners);
            ::_exit(0);
        }
        for (int fd : listeners)
            if (fd >= 0) ::close(fd);
    }
    ~NativeDevices() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    TempRoot root;

private:
    static int listenAt(const std::string& path) {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (s >= 0 && (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0)) {
            ::close(s);
            return -1;
        }
        return s;
    }
    // One whole request from s and its reply; false when the caller is gone.
    static bool answer(int s, uint32_t& sessions) {
        uint8_t word[16];
        if (!readAll(s, word, 4)) return false;
        std::vector<uint8_t> reply;
        putLe(reply, 0);
        putLe(reply, 0);
        switch (getLe(word)) {
            case 1: {  // open: flags, path length, path
                if (!readAll(s, word, 8)) return false;
                std::vector<uint8_t> path(getLe(word + 4));
                if (!path.empty() && !readAll(s, path.data(), path.size())) return false;
                putLe(reply, 4);
                putLe(reply, ++sessions);
                break;
            }
            case 2:  // attach: session
                if (!readAll(s, word, 4)) return false;
                putLe(reply, 0);
                break;
            case 3: {  // request: code, in bytes, out bytes, input
                if (!readAll(s, word, 12)) return false;
                const uint32_t code = getLe(word), inN = getLe(word + 4), outN = getLe(word + 8);
                std::vector<uint8_t> in(inN);
                if (inN > 0 && !readAll(s, in.data(), inN)) return false;
                std::vector<uint8_t> out(outN, 0);
                if (code == 0x800C8317u && outN >= 4) out[0] = 1;
                const char text[] = "0 0 720";
                if (code == GSENSOR_REQ_READ_XYZ) std::memcpy(out.data(), text, std::min<size_t>(outN, sizeof text));
                putLe(reply, outN);
                reply.insert(reply.end(), out.begin(), out.end());
                break;
            }
            default:
                return false;
        }
        return ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    }
    [[noreturn]] static void serve(const int listeners[2]) {
        std::vector<pollfd> fds;
        for (int d = 0; d < 2; ++d) fds.push_back({listeners[d], POLLIN, 0});
        uint32_t sessions = 0;
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                if (i < 2) {
                    int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) fds.push_back({c, POLLIN, 0});
                } else if (!answer(fds[i].fd, sessions)) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
                fds[i].revents = 0;
            }
            fds.erase(std::remove_if(fds.begin() + 2, fds.end(), [](const pollfd& p) { return p.fd < 0; }), fds.end());
        }
    }
    pid_t pid_ = -1;
};

// The native devices, with the daemon's driver layer opened on them.
struct NativeLayer {
    NativeLayer() {
        CompassSetProfile(kQM7163Profile);
        ::setenv("ANDROIDHOST_ROOT", devices.root.path().c_str(), 1);
        opened = QMD_OpenDevices() == 1;
    }
    ~NativeLayer() { QMD_CloseDevices(); }
    NativeDevices devices;
    bool opened = false;
};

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
    static void put(std::vector<uint8_t>& b, uint32_t v) { putLe(b, v); }
    static uint32_t get(const uint8_t* p) { return getLe(p); }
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

// Both devices opened twice under one root: through the host device layer
// and by the raw client.
struct Opened {
    explicit Opened(const std::string& root) {
        ::setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
        mag = androidhost_dev_open(kMagnetometerDevice, O_RDWR);
        acc = androidhost_dev_open(kAccelerometerDevice, O_RDWR);
        rawMag = std::make_unique<RawDevice>(kMagnetometerDevice);
        rawAcc = std::make_unique<RawDevice>(kAccelerometerDevice);
    }
    ~Opened() {
        if (mag >= 0) androidhost_dev_close(mag);
        if (acc >= 0) androidhost_dev_close(acc);
    }
    bool ok() const { return mag >= 0 && acc >= 0 && rawMag->ok() && rawAcc->ok(); }
    int mag = -1, acc = -1;
    std::unique_ptr<RawDevice> rawMag, rawAcc;
};

// The layer's wrappers reach the native devices; so do the descriptors.
struct NativeSides {
    NativeSides() : opened(layer.devices.root.path()) {}
    NativeLayer layer;
    Opened opened;
};

NativeSides& nativeSides() {
    static NativeSides n;
    return n;
}

// The Python simulator with its measurement delay off.
struct SimSides {
    SimSides() : sim(root.path(), "7163"), opened((sim.command(R"({"cmd":"set","measure_ms":0})"), root.path())) {}
    TempRoot root;
    SensorSim sim;
    Opened opened;
};

SimSides& simSides() {
    static SimSides s;
    return s;
}

// Ours and the raw client through benchpeer::Compare; a failed request on
// either side skips the row.
void compare(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& rawSide) {
    bool ok = true;
    benchpeer::Compare(
        state, [&] { ok = ours() && ok; }, {{"raw", [&] { ok = rawSide() && ok; }}});
    if (!ok) state.SkipWithError("request failed");
}

void BM_OrientFlagRequest(benchmark::State& state) {
    NativeSides& n = nativeSides();
    if (!n.layer.opened || !n.opened.ok()) {
        state.SkipWithError("the native devices could not be opened");
        return;
    }
    int32_t flag = 0;
    compare(
        state, [&] { return QMD_GetOrientFlag(&flag) == 1; },
        [&] { return n.opened.rawMag->request(MSENSOR_REQ_GET_ORIENT_FLAG, nullptr, 0, &flag, sizeof flag); });
}
BENCHMARK(BM_OrientFlagRequest);

// The driver part of one measurement cycle: trigger, read, orientation flag,
// acceleration text and the result record. Issued on the descriptors
// directly, as the wrappers would, without the chip build's traces.
void measurementCycle(benchmark::State& state, Opened& o) {
    if (!o.ok()) {
        state.SkipWithError("the devices could not be opened");
        return;
    }
    uint8_t mode = kModeSingle;
    uint8_t data[8];
    char text[64];
    int32_t flag = 0;
    int16_t results[12] = {0};
    compare(
        state,
        [&] {
            return androidhost_dev_ioctl(o.mag, MSENSOR_REQ_SET_MODE, &mode) == 0 &&
                   androidhost_dev_ioctl(o.mag, MSENSOR_REQ_GET_DATA, data) == 0 &&
                   androidhost_dev_ioctl(o.mag, MSENSOR_REQ_GET_ORIENT_FLAG, &flag) == 0 &&
                   androidhost_dev_ioctl(o.acc, GSENSOR_REQ_READ_XYZ, text) == 0 &&
                   androidhost_dev_ioctl(o.mag, MSENSOR_REQ_SET_RESULT, results) == 0;
        },
        [&] {
            return o.rawMag->request(MSENSOR_REQ_SET_MODE, &mode, 1, nullptr, 0) &&
                   o.rawMag->request(MSENSOR_REQ_GET_DATA, nullptr, 0, data, sizeof data) &&
                   o.rawMag->request(MSENSOR_REQ_GET_ORIENT_FLAG, nullptr, 0, &flag, sizeof flag) &&
                   o.rawAcc->request(GSENSOR_REQ_READ_XYZ, nullptr, 0, text, sizeof text) &&
                   o.rawMag->request(MSENSOR_REQ_SET_RESULT, results, sizeof results, nullptr, 0);
        });
}

void BM_MeasurementCycleRequests(benchmark::State& state) { measurementCycle(state, nativeSides().opened); }
BENCHMARK(BM_MeasurementCycleRequests);

// The same against the Python simulator: mostly the simulator's time.
void BM_MeasurementCycleRequestsPythonSim(benchmark::State& state) { measurementCycle(state, simSides().opened); }
BENCHMARK(BM_MeasurementCycleRequestsPythonSim);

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
