// Round trip of a small two-way binder transaction between two processes,
// against a raw request/reply ping-pong of the same size over a Unix stream
// socket between two processes, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include "../peer_ratio.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

using namespace android;

namespace {

// One frame header (48 bytes) and one int32 of data: what the binder call
// below puts on the socket each way.
constexpr size_t kMessageSize = 52;

// What the binder layer's receives offer for descriptors: 253 of them.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(int) * 253);

class Incrementer : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        const int32_t next = data.readInt32() + 1;
        if (reply != nullptr) reply->writeInt32(next);
        return NO_ERROR;
    }
};

// A child process serving one end of a new socket pair; the other end is
// this process's.
bool forkServer(pid_t* pid, int* fd, void (*serve)(int)) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    *pid = fork();
    if (*pid == 0) {
        close(sv[0]);
        serve(sv[1]);
        _exit(0);
    }
    close(sv[1]);
    if (*pid < 0) {
        close(sv[0]);
        return false;
    }
    *fd = sv[0];
    return true;
}

struct Peers {
    pid_t binderServer = -1;
    pid_t rawServer = -1;
    int rawFd = -1;
    pid_t callsServer = -1;
    int callsFd = -1;
    std::string dir;
    sp<IBinder> service;

    ~Peers() {
        for (pid_t p : {binderServer, rawServer, callsServer}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        }
    }

    bool startBinder() {
        if (service != nullptr) return true;
        char tmpl[] = "/tmp/ahbenchXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return false;
        dir = tmpl;
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        setenv("ANDROIDHOST_SERVICEMANAGER_UID", std::to_string(geteuid()).c_str(), 1);
        binderServer = fork();
        if (binderServer == 0) {
            if (ProcessState::self()->becomeContextManager(new Incrementer()) != NO_ERROR) _exit(1);
            IPCThreadState::self()->joinThreadPool(true);
            _exit(0);
        }
        const std::string sock = dir + "/manager/servicemanager";
        for (int i = 0; i < 1000 && access(sock.c_str(), F_OK) != 0; ++i) usleep(5000);
        service = ProcessState::self()->getContextObject(nullptr);
        return service != nullptr && service->pingBinder() == NO_ERROR;
    }

    bool startRaw() {
        if (rawFd >= 0) return true;
        return forkServer(&rawServer, &rawFd, [](int fd) {
            char buf[kMessageSize];
            for (;;) {
                size_t got = 0;
                while (got < sizeof buf) {
                    const ssize_t n = read(fd, buf + got, sizeof buf - got);
                    if (n <= 0) _exit(0);
                    got += static_cast<size_t>(n);
                }
                if (write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) _exit(1);
            }
        });
    }

    bool startCalls();
};

// A receive of up to 4 KB with room for descriptors, as the binder layer's.
ssize_t receiveWithControl(int fd, char* buf, bool wait) {
    alignas(struct cmsghdr) char control[kControlSize];
    struct iovec iov = {buf, 4096};
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    return recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
}

// One frame as the binder layer sends it: header, data and an empty
// object table in one sendmsg.
bool sendFrame(int fd, char* buf) {
    struct iovec iov[3] = {{buf, 48}, {buf + 48, kMessageSize - 48}, {buf, 0}};
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    return sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(kMessageSize);
}

// The peer making the system calls of a binder round trip and nothing else:
// the caller checks its uid, sends, and waits for the reply under a receive
// time-out; the server waits in an edge-triggered epoll set, reads without
// blocking and answers (a read that takes less than it had room for leaves
// nothing behind, so the connection needs no arming again). What ours costs
// above it is ours to cut; what it costs above the raw pair is the price of
// those calls.
bool Peers::startCalls() {
    if (callsFd >= 0) return true;
    const bool started = forkServer(&callsServer, &callsFd, [](int fd) {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) _exit(1);
        char buf[4096];
        for (;;) {
            struct epoll_event got;
            if (epoll_wait(ep, &got, 1, -1) != 1) continue;
            // Requests come one at a time, each in one piece.
            if (receiveWithControl(fd, buf, false) != static_cast<ssize_t>(kMessageSize)) _exit(0);
            if (!sendFrame(fd, buf)) _exit(1);
        }
    });
    struct timeval tv = {5, 0};
    return started && setsockopt(callsFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

Peers& peers() {
    static Peers p;
    return p;
}

// One raw round trip of kMessageSize bytes each way; false on a failure.
bool rawRoundTrip(int fd, char* buf) {
    if (write(fd, buf, kMessageSize) != static_cast<ssize_t>(kMessageSize)) return false;
    size_t got = 0;
    while (got < kMessageSize) {
        const ssize_t n = read(fd, buf + got, kMessageSize - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Mean nanoseconds of a raw round trip over n of them, or -1.
double rawNanosPerRoundTrip(int n) {
    if (!peers().startRaw()) return -1;
    char buf[kMessageSize];
    std::memset(buf, 7, sizeof buf);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (!rawRoundTrip(peers().rawFd, buf)) return -1;
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_BinderTwoWayRoundTrip(benchmark::State& state) {
    if (!peers().startBinder()) {
        state.SkipWithError("binder peer did not start");
        return;
    }
    const sp<IBinder>& svc = peers().service;
    // The peer, a raw socket ping-pong of the same size, is measured in the
    // same run, before and after, so that both see the same machine.
    const double rawBefore = rawNanosPerRoundTrip(20000);
    int32_t v = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Parcel data;
        Parcel reply;
        data.writeInt32(v);
        if (svc->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply) != NO_ERROR) {
            state.SkipWithError("transaction failed");
            return;
        }
        v = reply.readInt32();
    }
    const double ours =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
    const double raw = (rawBefore + rawNanosPerRoundTrip(20000)) / 2;
    if (rawBefore > 0 && raw > 0) {
        state.counters["raw_ns"] = raw;
        state.counters["ours_per_peer"] = ours / raw;
    }
    benchmark::DoNotOptimize(v);
    if (v != static_cast<int32_t>(state.iterations())) state.SkipWithError("wrong answers");
}
BENCHMARK(BM_BinderTwoWayRoundTrip);

void BM_RawUnixSocketPingPong(benchmark::State& state) {
    if (!peers().startRaw()) {
        state.SkipWithError("raw peer did not start");
        return;
    }
    char buf[kMessageSize];
    std::memset(buf, 7, sizeof buf);
    for (auto _ : state) {
        if (!rawRoundTrip(peers().rawFd, buf)) {
            state.SkipWithError("raw round trip failed");
            return;
        }
    }
}
BENCHMARK(BM_RawUnixSocketPingPong);

// The three round trips in one loop, 16 of each a turn.
void BM_BinderVsRawSocket(benchmark::State& state) {
    if (!peers().startBinder() || !peers().startRaw() || !peers().startCalls()) {
        state.SkipWithError("a peer did not start");
        return;
    }
    const sp<IBinder>& svc = peers().service;
    const int fd = peers().rawFd;
    const int callsFd = peers().callsFd;
    bool ok = true;
    benchpeer::Compare(
        state,
        [&] {
            for (int k = 0; k < 16; ++k) {
                Parcel data;
                Parcel reply;
                data.writeInt32(k);
                ok = ok && svc->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply) == NO_ERROR;
            }
        },
        {{"raw", [&] {
              char buf[kMessageSize];
              std::memset(buf, 7, sizeof buf);
              for (int k = 0; k < 16; ++k) {
                  ok = ok && write(fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf);
                  for (size_t got = 0; ok && got < sizeof buf;) {
                      const ssize_t n = read(fd, buf + got, sizeof buf - got);
                      ok = n > 0;
                      got += n > 0 ? static_cast<size_t>(n) : 0;
                  }
              }
          }},
         {"calls", [&] {
              char buf[4096];
              std::memset(buf, 7, kMessageSize);
              for (int k = 0; k < 16; ++k) {
                  ok = ok && geteuid() != static_cast<uid_t>(-1) && sendFrame(callsFd, buf) &&
                       receiveWithControl(callsFd, buf, true) == static_cast<ssize_t>(kMessageSize);
              }
          }}});
    if (!ok) state.SkipWithError("a round trip failed");
}
BENCHMARK(BM_BinderVsRawSocket);

}  // namespace
