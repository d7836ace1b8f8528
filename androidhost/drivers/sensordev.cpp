#include <androidhost/sensordev.h>

#include <androidhost/devpath.h>
#include <androidhost/endian.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef __ANDROID__

extern "C" {
int androidhost_dev_open(const char* path, int flags) { return ::open(path, flags); }
int androidhost_dev_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int androidhost_dev_close(int fd) { return ::close(fd); }
}

#else

// Host wire format, every field little-endian and written one by one:
//   to the peer   u32 op; op 1 (open):   u32 flags, u32 n, n bytes of the device path
//                         op 2 (attach): u32 session
//                         op 3 (ioctl):  u32 request, u32 in_n, u32 out_n, in_n bytes
//   from the peer i32 result, i32 errno, u32 n, n bytes
//                 (an open replies with the 4-byte session id).
// The connection that did the open stands for the open file: the peer sees the
// device closed when it goes away. Requests travel on further connections
// attached to that session, one per concurrent caller, so a thread blocked in
// a waiting request does not hold up another thread's requests on the same
// descriptor.

namespace {

constexpr uint32_t kOpOpen = 1;
constexpr uint32_t kOpAttach = 2;
constexpr uint32_t kOpIoctl = 3;
constexpr uint32_t kMaxReply = 4096;

using androidhost::getLe32;
using androidhost::putLe32;

// Whole-buffer send and receive. An interrupted call fails with EINTR, as an
// interrupted driver wait does; the connection is then out of step and dropped.
bool sendAll(int s, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::send(s, p, n, MSG_NOSIGNAL);
        if (k < 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool recvAll(int s, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(s, p, n, 0);
        if (k == 0) errno = EIO;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

struct Reply {
    int32_t result = -1;
    int32_t err = EIO;
    std::vector<uint8_t> data;
};

bool exchange(int s, const std::vector<uint8_t>& req, Reply& rep) {
    if (!sendAll(s, req.data(), req.size())) return false;
    uint8_t head[12];
    if (!recvAll(s, head, sizeof head)) return false;
    rep.result = static_cast<int32_t>(getLe32(head));
    rep.err = static_cast<int32_t>(getLe32(head + 4));
    uint32_t n = getLe32(head + 8);
    if (n > kMaxReply) {
        errno = EIO;
        return false;
    }
    rep.data.resize(n);
    return n == 0 || recvAll(s, rep.data.data(), n);
}

int connectTo(const std::string& sockPath) {
    sockaddr_un addr{};
    if (sockPath.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    int rc;
    do {
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int e = errno;
        ::close(s);
        errno = e == ECONNREFUSED ? ENXIO : e;
        return -1;
    }
    return s;
}

struct Device {
    std::string sockPath;
    uint32_t session = 0;
    // Guards idle. Any thread of the daemon may take or give back a
    // connection; never held while talking to the simulator.
    std::mutex lock;
    std::vector<int> idle;  // attached connections not in use

    ~Device() {
        for (int s : idle) ::close(s);
    }
};

// Guards g_devices. Released before a device's own lock is taken (devices
// are shared pointers, so one found stays valid after a close).
std::mutex g_lock;
std::map<int, std::shared_ptr<Device>> g_devices;

std::shared_ptr<Device> findDevice(int fd) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_devices.find(fd);
    return it == g_devices.end() ? nullptr : it->second;
}

int takeConnection(Device& dev) {
    {
        std::lock_guard<std::mutex> guard(dev.lock);
        if (!dev.idle.empty()) {
            int s = dev.idle.back();
            dev.idle.pop_back();
            return s;
        }
    }
    int s = connectTo(dev.sockPath);
    if (s < 0) return -1;
    std::vector<uint8_t> req;
    putLe32(req, kOpAttach);
    putLe32(req, dev.session);
    Reply rep;
    if (!exchange(s, req, rep) || rep.result < 0) {
        int e = rep.result < 0 && rep.err != 0 ? rep.err : errno;
        ::close(s);
        errno = e;
        return -1;
    }
    return s;
}

void giveBack(Device& dev, int s) {
    std::lock_guard<std::mutex> guard(dev.lock);
    dev.idle.push_back(s);
}

struct Layout {
    unsigned long code;
    unsigned in;
    unsigned out;
};

// The magnetometer (type 0x83) and accelerometer (type 0x85) requests. The
// size bits of these codes were made on a 32-bit target and do not give the
// argument sizes, so the sizes are listed here.
constexpr Layout kLayouts[] = {
    {0x4004830BUL, 16, 0},   // register write: [count + 1, address, data...]
    {0xC004830CUL, 16, 16},  // register read: in [count, address], data back at 1..count
    {0x0000830DUL, 0, 0},    // chip reset, argument unused
    {0x4002830EUL, 1, 0},    // operation mode byte
    {0x8008830FUL, 0, 8},    // measurement bytes
    {0x40188310UL, 24, 0},   // twelve int16 results
    {0x80048311UL, 0, 4},    // int32 open-wait status
    {0x80048312UL, 0, 4},    // int32 close-wait status
    {0x80048313UL, 0, 4},    // int32 orientation flag
    {0x80028314UL, 0, 2},    // int16 delay in ms
    {0x80028325UL, 2, 0},    // int16 self-test result handed to the driver
    {0x800C8317UL, 0, 12},   // int32[3] layout
    {0x80048503UL, 0, 64},   // acceleration text
};

}  // namespace

extern "C" {

int androidhost_dev_request_layout(unsigned long request, unsigned* in_bytes, unsigned* out_bytes) {
    for (const Layout& l : kLayouts) {
        if (l.code == request) {
            if (in_bytes != nullptr) *in_bytes = l.in;
            if (out_bytes != nullptr) *out_bytes = l.out;
            return 1;
        }
    }
    return 0;
}

int androidhost_dev_open(const char* path, int flags) {
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string mapped = androidhost::devicePath(path);
    struct stat st {};
    if (::stat(mapped.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return ::open(mapped.c_str(), flags | O_CLOEXEC);
    }
    int s = connectTo(mapped);
    if (s < 0) return -1;
    std::vector<uint8_t> req;
    size_t n = std::strlen(path);
    putLe32(req, kOpOpen);
    putLe32(req, static_cast<uint32_t>(flags));
    putLe32(req, static_cast<uint32_t>(n));
    req.insert(req.end(), path, path + n);
    Reply rep;
    if (!exchange(s, req, rep) || rep.result < 0 || rep.data.size() != 4) {
        int e = rep.result < 0 && rep.err != 0 ? rep.err : (errno != 0 ? errno : EIO);
        ::close(s);
        errno = e;
        return -1;
    }
    auto dev = std::make_shared<Device>();
    dev->sockPath = mapped;
    dev->session = getLe32(rep.data.data());
    std::lock_guard<std::mutex> guard(g_lock);
    g_devices[s] = dev;
    return s;
}

int androidhost_dev_ioctl(int fd, unsigned long request, void* arg) {
    std::shared_ptr<Device> dev = findDevice(fd);
    if (!dev) return ::ioctl(fd, request, arg);
    unsigned in = 0, out = 0;
    if (!androidhost_dev_request_layout(request, &in, &out)) {
        errno = ENOTTY;
        return -1;
    }
    if ((in > 0 || out > 0) && arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::vector<uint8_t> req;
    putLe32(req, kOpIoctl);
    putLe32(req, static_cast<uint32_t>(request));
    putLe32(req, in);
    putLe32(req, out);
    const uint8_t* a = static_cast<const uint8_t*>(arg);
    if (in > 0) req.insert(req.end(), a, a + in);
    int s = takeConnection(*dev);
    if (s < 0) return -1;
    Reply rep;
    if (!exchange(s, req, rep)) {
        int e = errno;
        ::close(s);
        errno = e;
        return -1;
    }
    giveBack(*dev, s);
    if (out > 0 && !rep.data.empty()) {
        std::memcpy(arg, rep.data.data(), rep.data.size() < out ? rep.data.size() : out);
    }
    if (rep.result < 0) {
        errno = rep.err != 0 ? rep.err : EIO;
        return -1;
    }
    return rep.result;
}

int androidhost_dev_close(int fd) {
    std::shared_ptr<Device> dev;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_devices.find(fd);
        if (it != g_devices.end()) {
            dev = it->second;
            g_devices.erase(it);
        }
    }
    if (dev) {
        std::lock_guard<std::mutex> guard(dev->lock);
        for (int s : dev->idle) ::close(s);
        dev->idle.clear();
    }
    return ::close(fd);
}

}  // extern "C"

#endif
