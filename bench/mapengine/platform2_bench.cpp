// Costs of the map engine's locks, scheduler, file opening and the socket
// thread, each beside the plain system facility it stands on.
#include <benchmark/benchmark.h>

#include "../peer_ratio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "AndroidScheduler.h"
#include "AndroidSocket.h"
#include "VCMMap.h"
#include "VFile.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VMutex.h"

using namespace zmengine;

namespace {

// The engine set up as the SDK entry does.
struct Engine {
    Engine() {
        void* p = std::malloc(sizeof(CVGlobalMan));
        std::memset(p, 0, sizeof(CVGlobalMan));
        man = new (p) CVGlobalMan();
        man->InitCVGlobalMan(nullptr, 0);
        CVGlobalMan::SetInstance(man);
        man->m_pCMMap->InitVCMMap(nullptr);
    }
    ~Engine() {
        man->UnInitCVGlobalMan();
        CVGlobalMan::SetInstance(nullptr);
        man->~CVGlobalMan();
        std::free(man);
    }
    CVGlobalMan* man;
};

// An uncontended lock and unlock, 256 a turn, against std::recursive_mutex.
void BM_CVMutexLockUnlock_VsStd(benchmark::State& state) {
    CVMutex m;
    std::recursive_mutex peer;
    benchpeer::Compare(
        state,
        [&] {
            for (int i = 0; i < 256; ++i) {
                m.Lock(CVMutex::kInfinite);
                m.Unlock();
            }
        },
        {{"std", [&] {
              for (int i = 0; i < 256; ++i) {
                  peer.lock();
                  peer.unlock();
              }
          }}});
}
BENCHMARK(BM_CVMutexLockUnlock_VsStd);

// Taking a lock that another thread holds for 1 ms: a waiter of the
// engine's lock polls in 10 ms steps, a kernel mutex is woken at the unlock.
// Each lock has its own holder thread; only the take is timed.
class Holder {
public:
    Holder(std::function<void()> lock, std::function<void()> unlock)
        : lock_(std::move(lock)), unlock_(std::move(unlock)), t_([this] { Run(); }) {}
    ~Holder() {
        phase_ = 3;
        t_.join();
    }
    // The time to take and give back the lock once the holder has it.
    double TakeUs() {
        phase_ = 1;
        while (phase_.load() != 2) std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        lock_();
        unlock_();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        phase_ = 0;
        return us;
    }

private:
    void Run() {
        for (;;) {
            int p;
            while ((p = phase_.load()) != 1 && p != 3) std::this_thread::yield();
            if (p == 3) return;
            lock_();
            phase_ = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            unlock_();
            while (phase_.load() == 2) std::this_thread::yield();
        }
    }
    std::function<void()> lock_, unlock_;
    std::atomic<int> phase_{0};  // 1 = please hold, 2 = holding, 3 = stop
    std::thread t_;
};

void BM_CVMutexTakeFromHolder_VsStd(benchmark::State& state) {
    CVMutex m;
    std::recursive_mutex peer;
    Holder ours([&] { m.Lock(CVMutex::kInfinite); }, [&] { m.Unlock(); });
    Holder theirs([&] { peer.lock(); }, [&] { peer.unlock(); });
    double oursUs = 0, peerUs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) oursUs += ours.TakeUs();
        peerUs += theirs.TakeUs();
        if (!oursFirst) oursUs += ours.TakeUs();
        oursFirst = !oursFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursUs / n;
    state.counters["std_us"] = peerUs / n;
    state.counters["ours/std"] = oursUs > 0 ? peerUs / oursUs : 0;
}
BENCHMARK(BM_CVMutexTakeFromHolder_VsStd)->UseRealTime()->Unit(benchmark::kMillisecond);

long NopProc(void*, unsigned int m, unsigned int, unsigned long) {
    return m;
}

void BM_SchedulerSendMessage(benchmark::State& state) {
    CVScheduler s;
    s.start(NopProc, NopProc);
    unsigned m = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s.SendMessage(EMSGTYPE_ENGINE, ++m, 0, 0));
}
BENCHMARK(BM_SchedulerSendMessage);

std::atomic<int> g_posts{0};
void CountPost(int, int, int, int) {
    g_posts++;
}

// The native half of a post (the Java half is the JVM's own call cost).
void BM_SchedulerPostMessageNativeSide(benchmark::State& state) {
    VJavaBridgeHooks hooks = {CountPost, nullptr, nullptr, nullptr};
    VJava_InstallHooks(&hooks);
    CVScheduler s;
    s.start(NopProc, NopProc);
    for (auto _ : state) s.PostMessage(EMSGTYPE_ENGINE, 1002, 1, 2);
    VJava_InstallHooks(nullptr);
}
BENCHMARK(BM_SchedulerPostMessageNativeSide);

void BM_RingQueueInsertTake(benchmark::State& state) {
    CVScheduler s;
    tagV_MSG m = {1, 2, 3}, out;
    for (auto _ : state) {
        CVScheduler::InsertQuey(&s.m_engineQueue, m);
        CVScheduler::GetFromQuery(&s.m_engineQueue, &out);
    }
}
BENCHMARK(BM_RingQueueInsertTake);

std::string TempDir() {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zmbench-XXXXXX";
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    return mkdtemp(buf) ? buf : "/tmp";
}

// Opening a file with a Chinese name: the GBK conversion with its round-trip
// check, against fopen of the already narrow path.
void BM_CVFileOpenClose_VsStdio(benchmark::State& state) {
    Engine engine;
    const std::string dir = TempDir();
    std::u16string path(dir.begin(), dir.end());
    path += u"/地图缓存数据.dat";
    CVString p(reinterpret_cast<const unsigned short*>(path.c_str()));
    {
        CVFile f;
        f.Open(p, 0x1004);
    }
    char narrow[256];
    CVFile::NarrowPath(reinterpret_cast<const unsigned short*>(path.c_str()), narrow, sizeof narrow, 0);
    benchpeer::Compare(
        state,
        [&] {
            CVFile f;
            benchmark::DoNotOptimize(f.Open(p, 1));
            f.Close();
        },
        {{"stdio", [&] {
              FILE* f = std::fopen(narrow, "rb");
              benchmark::DoNotOptimize(f);
              if (f) std::fclose(f);
          }}});
    CVFile::Remove(p);
    rmdir(dir.c_str());
}
BENCHMARK(BM_CVFileOpenClose_VsStdio);

// A loopback echo peer for the round trips.
class Echo {
public:
    Echo() {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
        listen(lfd, 4);
        socklen_t len = sizeof sa;
        getsockname(lfd, reinterpret_cast<struct sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        t = std::thread([this] {
            const int c = accept(lfd, nullptr, nullptr);
            char b[64];
            ssize_t n;
            while (c >= 0 && (n = recv(c, b, sizeof b, 0)) > 0) send(c, b, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (c >= 0) close(c);
        });
    }
    ~Echo() {
        shutdown(lfd, SHUT_RDWR);
        close(lfd);
        t.join();
    }
    int lfd;
    uint16_t port;
    std::thread t;
};

struct RoundTripOwner {
    CVSocket sock;
    std::atomic<int> done{0};
    static int Callback(void* p) {
        RoundTripOwner* o = static_cast<RoundTripOwner*>(p);
        switch (o->sock.GetSocketState()) {
            case ESocketConnected:
                o->sock.Send("ping\n", 5);
                break;
            case ESocketSendDone:
                o->sock.Recv(nullptr, 0);
                break;
            case ESocketReadable: {
                char b[8];
                if (o->sock.Recv(b, sizeof b) > 0) {
                    o->sock.SetSocketState(ESocketKeepAlive);
                    o->done++;
                }
                break;
            }
            default:
                break;
        }
        return 0;
    }
};

// A request and reply through the socket thread on a kept-alive
// connection, against the same exchange with blocking calls on a plain
// socket (the peer's own latency): each step of ours waits for the next pass
// of the socket thread (100 ms apart), so this measures the reaction time
// the design chose, not the network.
void BM_SocketThreadRoundTripKeepAlive_VsBlocking(benchmark::State& state) {
    Engine engine;
    CVScheduler sched;
    engine.man->m_pScheduler = &sched;
    sched.start(nullptr, nullptr);
    Echo echo;
    CVSocketMan man;
    man.InitSocketMan();
    man.SetSocketMax(30);
    RoundTripOwner o;
    man.AddSocket(&o.sock);
    CVString host("127.0.0.1");
    int expected = 0;
    Echo peerEcho;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(peerEcho.port);
    connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    benchpeer::Compare(
        state,
        [&] {
            o.sock.Create(VSOCK_STREAM, &o, RoundTripOwner::Callback);
            o.sock.Connect(host, echo.port);
            ++expected;
            while (o.done.load() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        {{"blocking_socket", [&] {
              char b[8];
              send(fd, "ping\n", 5, MSG_NOSIGNAL);
              recv(fd, b, sizeof b, 0);
          }}});
    close(fd);
    man.RemoveSocket(&o.sock);
    man.UnInitSocketMan();
    engine.man->m_pScheduler = nullptr;
}
BENCHMARK(BM_SocketThreadRoundTripKeepAlive_VsBlocking)->UseRealTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
