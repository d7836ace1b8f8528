// A driver simulator's replies as the sensor device layer reads them. The
// first byte says how many requests follow the open (low three bits); one
// byte per request picks its code among the carried ones; the rest is the
// simulator's side: replies, each a little-endian u16 length and that many
// bytes, sent in turn for each request the simulator receives (open, attach
// and ioctl alike). A reply that is not exactly one well-formed answer, or
// a request with no reply left, ends that connection, as a simulator that
// dies would.
//
// Holds: no crash or hang; an ioctl writes no byte beyond its argument's
// size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <androidhost/sensordev.h>

#include "FuzzScratch.h"

namespace {

constexpr unsigned long kCodes[] = {0x4004830BUL, 0xC004830CUL, 0x0000830DUL, 0x4002830EUL, 0x8008830FUL,
                                    0x40188310UL, 0x80048311UL, 0x80048312UL, 0x80048313UL, 0x80048314UL,
                                    0x80028325UL, 0x800C8317UL, 0x80048503UL, 0x12345678UL};

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool readAll(int s, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(s, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool skip(int s, size_t n) {
    uint8_t buf[256];
    while (n > 0) {
        const size_t k = n < sizeof buf ? n : sizeof buf;
        if (!readAll(s, buf, k)) return false;
        n -= k;
    }
    return true;
}

// Reads one whole request off a connection.
bool readRequest(int s) {
    uint8_t w[12];
    if (!readAll(s, w, 4)) return false;
    switch (get32(w)) {
    case 1:
        return readAll(s, w, 8) && get32(w + 4) <= 4096 && skip(s, get32(w + 4));
    case 2:
        return readAll(s, w, 4);
    case 3:
        return readAll(s, w, 12) && get32(w + 4) <= 4096 && skip(s, get32(w + 4));
    default:
        return false;
    }
}

class Simulator {
public:
    explicit Simulator(const std::string& path) {
        mListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (mListen < 0 || path.size() >= sizeof addr.sun_path) std::abort();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(mListen, 16) != 0) {
            std::abort();
        }
        std::thread([this] { serve(); }).detach();
    }

    void script(std::deque<std::vector<uint8_t>> replies) {
        std::lock_guard<std::mutex> g(mLock);
        mReplies = std::move(replies);
    }

private:
    void serve() {
        std::vector<int> conns;
        for (;;) {
            std::vector<pollfd> fds{{mListen, POLLIN, 0}};
            for (int c : conns) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
            std::vector<int> keep;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) keep.push_back(c);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                const int c = fds[i].fd;
                if (fds[i].revents == 0 || answer(c)) {
                    keep.push_back(c);
                } else {
                    ::close(c);
                }
            }
            conns.swap(keep);
        }
    }

    // Answers false when the connection is to end.
    bool answer(int c) {
        if (!readRequest(c)) return false;
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> g(mLock);
            if (mReplies.empty()) return false;
            reply = std::move(mReplies.front());
            mReplies.pop_front();
        }
        if (!reply.empty() && ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
            return false;
        }
        return reply.size() >= 12 && get32(reply.data() + 8) <= 4096 && reply.size() == 12 + get32(reply.data() + 8);
    }

    int mListen = -1;
    std::mutex mLock;
    std::deque<std::vector<uint8_t>> mReplies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Simulator* sim = [] {
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        return new Simulator(fuzz::scratchPath("dev/msensor"));
    }();
    if (size < 1) return 0;
    const size_t requests = data[0] & 7;
    if (size < 1 + requests) return 0;
    const uint8_t* picks = data + 1;
    std::deque<std::vector<uint8_t>> replies;
    for (size_t i = 1 + requests; i + 2 <= size;) {
        const size_t n = data[i] | data[i + 1] << 8;
        i += 2;
        const size_t take = n < size - i ? n : size - i;
        replies.emplace_back(data + i, data + i + take);
        i += take;
    }
    sim->script(std::move(replies));

    const int fd = androidhost_dev_open("/dev/msensor", O_RDWR);
    if (fd < 0) return 0;
    for (size_t r = 0; r < requests; ++r) {
        const unsigned long code = kCodes[picks[r] % (sizeof kCodes / sizeof kCodes[0])];
        unsigned in = 0, out = 0;
        androidhost_dev_request_layout(code, &in, &out);
        uint8_t arg[4096 + 64];
        std::memset(arg, 0xA5, sizeof arg);
        androidhost_dev_ioctl(fd, code, arg);
        const unsigned used = in > out ? in : out;
        for (size_t i = used; i < sizeof arg; ++i) {
            if (arg[i] != 0xA5) std::abort();
        }
    }
    androidhost_dev_close(fd);
    return 0;
}
