// Hostile local processes against the binder layer: each attack runs in its
// own client process under an unprivileged uid, and afterwards a system
// client must still be answered within a bound.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "BinderTestEnv.h"
#include "EchoProtocol.h"
#include "RawPeer.h"
#include "Wire.h"

using namespace android;
using binder_test::becomeUid;
using binder_test::runInChildWithin;
using binder_test::waitFor;
namespace wire = android::binder_host;

namespace {

// Under the sanitizers freed memory stays in quarantine and every byte has
// shadow bytes, so a process's size says nothing about what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSizesMean = false;
#else
constexpr bool kSizesMean = true;
#endif

constexpr uid_t kApp = 10001;
constexpr uid_t kSystem = 1000;

binder_test::Env gEnv;
pid_t gEcho = -1;
std::string gPolicy;

// ---- what the kernel says about a process --------------------------------------

size_t openFds(pid_t pid) {
    size_t n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// User and system CPU time in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Stops a process and waits until every thread of it has stopped: the
// signal reaches each in its own time.
bool stopProcess(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0) return false;
    return waitFor([&] {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = opendir(tasks.c_str());
        if (d == nullptr) return false;
        bool all = true;
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') all = false;
        }
        closedir(d);
        return all;
    });
}

// ---- clients -----------------------------------------------------------------

sp<IBinder> service(const std::string& name) { return defaultServiceManager()->getService(String16(name.c_str())); }

// A system client asks the manager for the service and the service who it
// is: answers whether both came back within the bound.
bool systemAnswered(const std::string& name = echo::kServiceName,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(3000)) {
    return runInChildWithin(bound, [&] {
               if (!becomeUid(kSystem)) return 10;
               const sp<IBinder> b = defaultServiceManager()->checkService(String16(name.c_str()));
               if (b == nullptr) return 11;
               Parcel data;
               Parcel reply;
               data.writeInterfaceToken(String16(echo::kDescriptor));
               if (b->transact(echo::WHOAMI, data, &reply) != NO_ERROR) return 12;
               reply.readInt32();
               return reply.readInt32() == static_cast<int32_t>(kSystem) ? 0 : 13;
           }) == 0;
}

// Inside an attacker: the test may look now.
int gReady = -1;
int gStop = -1;
void ready() {
    char c = 1;
    if (write(gReady, &c, 1) != 1) _exit(99);
}
// Inside an attacker: whether the test has called stop(), waiting up to ms.
bool stopped(int ms) {
    struct pollfd p{gStop, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// An attacking process: body runs as uid, tells the test when its attack is
// in place (ready()), and goes on until the test calls stop(); its exit
// status is the body's.
struct Attacker {
    pid_t pid = -1;
    int readyFd = -1;
    int stopFd = -1;

    void start(uid_t uid, const std::function<int()>& body) {
        int r[2];
        int s[2];
        if (pipe(r) != 0 || pipe(s) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(r[0]);
            close(s[1]);
            gReady = r[1];
            gStop = s[0];
            if (!becomeUid(uid)) _exit(98);
            _exit(body());
        }
        close(r[1]);
        close(s[0]);
        readyFd = r[0];
        stopFd = s[1];
    }
    bool waitReady(int ms = 20000) {
        struct pollfd p{readyFd, POLLIN, 0};
        char c;
        return poll(&p, 1, ms) > 0 && read(readyFd, &c, 1) == 1;
    }
    // Waits for the attacker to end by itself, then ends it: its exit
    // status, or -1.
    int finish(int ms) {
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                   std::chrono::milliseconds(ms));
        if (ended) {
            close(stopFd);
            close(readyFd);
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return stop(0) >= 0 ? -1 : -1;
    }
    // Ends the attack: its exit status, or -1.
    int stop(int ms = 20000) {
        close(stopFd);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                   std::chrono::milliseconds(ms));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(readyFd);
        pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Attacker() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string echoEndpoint(uint64_t* token) {
    const sp<IBinder> b = service(echo::kServiceName);
    *token = b->remoteBinder()->token();
    return gEnv.dir + "/" + b->remoteBinder()->endpoint();
}

std::string managerPath() { return gEnv.dir + "/manager/servicemanager"; }

// A transaction frame with the given data and binder objects.
std::vector<uint8_t> transactionBytes(uint64_t target, uint32_t code, const Parcel& data,
                                      const std::vector<std::string>& binderEndpoints = {}) {
    wire::Frame f;
    f.type = wire::kFrameTransaction;
    f.code = code;
    f.target = target;
    for (size_t i = 0; i < binderEndpoints.size(); ++i) {
        wire::WireObject o;
        o.kind = wire::kWireBinder;
        o.endpoint = binderEndpoints[i];
        o.token = i + 1;
        f.objects.push_back(o);
    }
    return raw_peer::frameBytes(f, std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
}

// A look-up at the manager carrying binders that name these endpoints.
std::vector<uint8_t> checkServiceFrame(const std::vector<std::string>& binderEndpoints) {
    Parcel p;
    p.writeInterfaceToken(String16("android.os.IServiceManager"));
    p.writeString16(String16("nothing.here"));
    return transactionBytes(0, IServiceManager::CHECK_SERVICE_TRANSACTION, p, binderEndpoints);
}

// The reply frame's status, or 1 when none came.
int32_t readStatus(int fd) {
    wire::Connection c;
    c.fd = fd;
    wire::Frame f;
    const wire::IoResult r = wire::readFrame(c, &f, wire::nowMs() + 5000);
    c.fd = -1;
    wire::closeFds(f.fds);
    return r == wire::IoResult::Ok ? f.status : 1;
}

class BinderAttack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gPolicy = binder_test::makeScratchDir() + "/services.table";
        std::ofstream(gPolicy) << "# name uid...\nandroidhost.test.guarded 1001\n";
        chmod(gPolicy.c_str(), 0644);
        setenv("ANDROIDHOST_SERVICE_POLICY", gPolicy.c_str(), 1);
        gEnv.start();
        // Registered in full before a test stalls the manager.
        gEcho = gEnv.startService({ECHO_SERVICE_PATH, echo::kServiceName}, echo::kServiceName, echo::kRegisteredFdEnv);
    }
    static void TearDownTestSuite() { gEnv.stopAll(); }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "attackers of other uids need root";
    }

    // A service of its own for an attack that changes the service, started
    // with extra settings.
    static pid_t startOwnService(const std::string& name, const std::vector<std::pair<const char*, const char*>>& env) {
        for (const auto& e : env) setenv(e.first, e.second, 1);
        const pid_t pid = gEnv.startService({ECHO_SERVICE_PATH, name}, name);
        for (const auto& e : env) unsetenv(e.first);
        return pid;
    }
};

// ---- the attacks ---------------------------------------------------------------

TEST_F(BinderAttack, ReferencesNamingAFullBacklogDoNotHoldThePool) {
    // Every binder in a request becomes a proxy whose end reports back to the
    // endpoint it names: here one that never takes a connection.
    Attacker a;
    a.start(kApp, [] {
        const std::string evil = gEnv.dir + "/evil.full";
        const int l = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, evil.c_str(), sizeof addr.sun_path - 1);
        if (bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 0) != 0) return 2;
        std::vector<int> held;
        for (int i = 0; i < 64; ++i) {
            const int c = raw_peer::connectPath(evil, true);
            if (c < 0) break;
            held.push_back(c);
        }
        const std::vector<uint8_t> frame = checkServiceFrame({"evil.full"});
        for (int i = 0; i < 24; ++i) {
            const int fd = raw_peer::connectPath(managerPath());
            if (fd < 0 || !raw_peer::sendWithFds(fd, frame.data(), frame.size(), {})) return 3;
            held.push_back(fd);
        }
        ready();
        while (!stopped(1000)) {
        }
        return 0;
    });
    ASSERT_TRUE(a.waitReady());
    EXPECT_TRUE(systemAnswered());
    EXPECT_EQ(a.stop(), 0);
}

TEST_F(BinderAttack, TricklingPeersHoldNoThreadAndAreDroppedAtTheFrameDeadline) {
    const std::string name = "androidhost.test.trickle";
    startOwnService(name, {{"ANDROIDHOST_BINDER_FRAME_TIMEOUT_MS", "1000"}});
    const sp<IBinder> b = service(name);
    const std::string path = gEnv.dir + "/" + b->remoteBinder()->endpoint();
    Parcel ping;
    const std::vector<uint8_t> frame = transactionBytes(b->remoteBinder()->token(), IBinder::PING_TRANSACTION, ping);

    constexpr int kPeers = 24;
    Attacker a;
    a.start(kApp, [&] {
        std::vector<int> fds;
        for (int i = 0; i < kPeers; ++i) {
            const int fd = raw_peer::connectPath(path);
            if (fd < 0 || send(fd, frame.data(), 8, MSG_NOSIGNAL) != 8) return 2;
            fds.push_back(fd);
        }
        ready();
        // One byte every 200 ms on each, as long as the server keeps it.
        std::vector<bool> dropped(kPeers, false);
        int n = 0;
        for (size_t at = 8; at < frame.size() && n < kPeers && !stopped(200); ++at) {
            for (int i = 0; i < kPeers; ++i) {
                if (!dropped[i] && send(fds[i], &frame[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) dropped[i] = true;
                char c;
                if (!dropped[i] && recv(fds[i], &c, 1, MSG_DONTWAIT) == 0) dropped[i] = true;
            }
            n = 0;
            for (bool d : dropped) n += d;
        }
        return n;
    });
    ASSERT_TRUE(a.waitReady());
    EXPECT_TRUE(systemAnswered(name, std::chrono::milliseconds(1500)));
    // Past the deadline every trickler has been dropped, and the attacker
    // ends by itself.
    EXPECT_EQ(a.finish(5000), kPeers);
    EXPECT_TRUE(systemAnswered(name));
}

TEST_F(BinderAttack, ParkedDescriptorsAndIdleConnectionsAreBounded) {
    uint64_t token = 0;
    const std::string path = echoEndpoint(&token);
    Parcel ping;
    const std::vector<uint8_t> frame = transactionBytes(token, IBinder::PING_TRANSACTION, ping);
    const size_t before = openFds(gEcho);

    Attacker a;
    a.start(kApp, [&] {
        std::vector<int> spare;
        for (int i = 0; i < 100; ++i) spare.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        std::vector<int> conns;
        for (int i = 0; i < 120; ++i) {
            const int fd = raw_peer::connectPath(path);
            if (fd < 0) break;
            conns.push_back(fd);
            // A frame that claims none of the descriptors sent with it.
            for (int k = 0; k < 3; ++k) {
                if (!raw_peer::sendWithFds(fd, frame.data(), frame.size(), spare)) break;
                if (readStatus(fd) != NO_ERROR) break;
            }
        }
        ready();
        while (!stopped(1000)) {
        }
        return 0;
    });
    ASSERT_TRUE(a.waitReady());
    // At most the uid's connections, and nothing parked on them.
    EXPECT_LE(openFds(gEcho), before + 70);
    EXPECT_TRUE(systemAnswered());
    EXPECT_EQ(a.stop(), 0);
}

TEST_F(BinderAttack, BigFramesTrickledInAreCappedPerUidAndAnsweredWithAnError) {
    uint64_t token = 0;
    const std::string path = echoEndpoint(&token);
    Parcel big;
    big.setDataSize(wire::kMaxDataSize - 64);
    const std::vector<uint8_t> frame = transactionBytes(token, IBinder::PING_TRANSACTION, big);
    const long rssBefore = rssKb(gEcho);
    constexpr int kPeers = 20;

    Attacker a;
    a.start(kApp, [&] {
        std::vector<int> conns;
        for (int i = 0; i < kPeers; ++i) {
            const int fd = raw_peer::connectPath(path);
            if (fd < 0) return 2;
            struct timeval tv{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            // All but the last byte.
            size_t sent = 0;
            while (sent < frame.size() - 1) {
                const ssize_t n = send(fd, frame.data() + sent, frame.size() - 1 - sent, MSG_NOSIGNAL);
                if (n <= 0) return 3;
                sent += static_cast<size_t>(n);
            }
            conns.push_back(fd);
        }
        ready();
        while (!stopped(1000)) {
        }
        int refused = 0;
        for (int fd : conns) {
            if (send(fd, &frame.back(), 1, MSG_NOSIGNAL) != 1) return 4;
            const int32_t status = readStatus(fd);
            if (status == 1) return 5;  // no answer
            refused += status == FAILED_TRANSACTION;
        }
        return refused > 0 && refused < kPeers ? 0 : 6;
    });
    ASSERT_TRUE(a.waitReady(30000));
    if (kSizesMean) {
        EXPECT_LT(rssKb(gEcho) - rssBefore, 20 * 1024);
    }
    EXPECT_TRUE(systemAnswered());
    EXPECT_EQ(a.stop(), 0);
    EXPECT_TRUE(systemAnswered());
}

TEST_F(BinderAttack, ACallerThatTakesNoRepliesHoldsNoThreadAndOnlyItsShareOfMemory) {
    uint64_t token = 0;
    const std::string path = echoEndpoint(&token);
    constexpr int kPeers = 20;
    Attacker a;
    a.start(kApp, [&] {
        // Each asks for a reply of 1.5 MB and never reads it.
        const std::string text(1536u << 10, 'r');
        std::vector<int> conns;
        for (int i = 0; i < kPeers; ++i) {
            const int mem = memfd_create("reply", MFD_CLOEXEC);
            if (mem < 0 || write(mem, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 2;
            lseek(mem, 0, SEEK_SET);
            Parcel req;
            req.writeInterfaceToken(String16(echo::kDescriptor));
            req.writeFileDescriptor(mem);
            wire::Frame f;
            f.type = wire::kFrameTransaction;
            f.code = echo::READ_FD;
            f.target = token;
            wire::WireObject o;
            o.kind = wire::kWireFd;
            f.objects.push_back(o);
            const std::vector<uint8_t> bytes =
                raw_peer::frameBytes(f, std::vector<uint8_t>(req.data(), req.data() + req.dataSize()));
            const int fd = raw_peer::connectPath(path);
            if (fd < 0 || !raw_peer::sendWithFds(fd, bytes.data(), bytes.size(), {mem})) return 3;
            close(mem);
            conns.push_back(fd);
        }
        ready();
        // Beyond the uid's share, requests are refused with an error or their
        // replies not kept (the connection ends): seen without taking a
        // reply.
        int n = 0;
        for (int round = 0; round < 100 && n < kPeers / 2 && !stopped(50); ++round) {
            n = 0;
            for (int fd : conns) {
                struct pollfd p{fd, POLLIN | POLLRDHUP, 0};
                if (poll(&p, 1, 0) <= 0) continue;
                uint8_t head[wire::kHeaderSize];
                wire::Frame f;
                size_t used = 0;
                uint32_t fds = 0;
                const bool refused = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == sizeof head &&
                                     wire::decodeFrame(head, sizeof head, &used, &f, &fds) == wire::DecodeResult::Ok &&
                                     f.status == FAILED_TRANSACTION;
                n += refused || (p.revents & (POLLRDHUP | POLLHUP)) != 0;
            }
        }
        return n;
    });
    ASSERT_TRUE(a.waitReady());
    EXPECT_TRUE(systemAnswered());
    EXPECT_GE(a.finish(10000), kPeers / 2);
    EXPECT_TRUE(systemAnswered());
}

TEST_F(BinderAttack, ManyMadeUpEndpointNamesLeaveNoTableBehind) {
    const long rssBefore = rssKb(gEnv.manager);
    Attacker a;
    a.start(kApp, [] {
        const int fd = raw_peer::connectPath(managerPath());
        if (fd < 0) return 2;
        for (int round = 0; round < 300; ++round) {
            std::vector<std::string> names;
            for (int i = 0; i < 1000; ++i) names.push_back("made-up." + std::to_string(round * 1000 + i));
            const std::vector<uint8_t> frame = checkServiceFrame(names);
            if (!raw_peer::sendWithFds(fd, frame.data(), frame.size(), {})) return 3;
            if (readStatus(fd) != NO_ERROR) return 4;
        }
        return 0;
    });
    EXPECT_EQ(a.stop(60000), 0);
    EXPECT_TRUE(systemAnswered());
    // What the names cost is given back once their references are. Kept
    // names cost about 40 MB here; the allocator's own slack under load has
    // been seen at 21 MB, so the bound sits between the two.
    EXPECT_TRUE(!kSizesMean ||
                waitFor([&] { return rssKb(gEnv.manager) - rssBefore < 30 * 1024; }, std::chrono::seconds(10)))
        << rssKb(gEnv.manager) - rssBefore << " kB more";
}

TEST_F(BinderAttack, ASquattingManagerIsNotTrustedAndTheRealOneTakesItsPlace) {
    const std::string dir = binder_test::makeScratchDir();
    // The squatter starts first, in a folder where no manager runs yet.
    class Yes : public BBinder {
        status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
            if (reply != nullptr) reply->writeInt32(NO_ERROR);
            return NO_ERROR;
        }
    };
    Attacker squatter;
    squatter.start(kApp, [&] {
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        if (ProcessState::self()->becomeContextManager(new Yes()) != NO_ERROR) return 2;
        ProcessState::self()->startThreadPool();
        ready();
        while (!stopped(1000)) {
        }
        return 0;
    });
    ASSERT_TRUE(squatter.waitReady());

    // A root daemon does not register with it: it gives up with status 1.
    const auto runDaemon = [&](const std::string& name) {
        return runInChildWithin(std::chrono::seconds(10), [&] {
            setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
            execl(ECHO_SERVICE_PATH, ECHO_SERVICE_PATH, name.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
    };
    EXPECT_EQ(runDaemon("androidhost.test.fooled"), 1);

    // The real manager moves the squatter's folder aside and serves.
    const pid_t real = fork();
    if (real == 0) {
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        execl(ANDROIDHOST_SERVICEMANAGER_PATH, ANDROIDHOST_SERVICEMANAGER_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    const int rc = runInChildWithin(std::chrono::seconds(15), [&] {
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        if (!waitFor([] { return ProcessState::self()->getContextObject(nullptr)->pingBinder() == NO_ERROR; })) {
            return 2;
        }
        const pid_t svc = fork();
        if (svc == 0) {
            execl(ECHO_SERVICE_PATH, ECHO_SERVICE_PATH, "androidhost.test.real", static_cast<char*>(nullptr));
            _exit(127);
        }
        const bool up = waitFor([] {
            return defaultServiceManager()->checkService(String16("androidhost.test.real")) != nullptr;
        });
        kill(svc, SIGKILL);
        waitpid(svc, nullptr, 0);
        return up ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    kill(real, SIGKILL);
    waitpid(real, nullptr, 0);
    EXPECT_EQ(squatter.stop(), 0);
    EXPECT_TRUE(systemAnswered());
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(BinderAttack, WellKnownNamesAreTakenOnlyByTheUidsThePolicyNames) {
    const struct {
        uid_t uid;
        const char* name;
        status_t want;
    } cases[] = {
        {2000, "MiscAgent", PERMISSION_DENIED},
        {2000, "drm.drmManager", PERMISSION_DENIED},
        {1001, "MiscAgent", PERMISSION_DENIED},
        // From the table file.
        {1002, "androidhost.test.guarded", PERMISSION_DENIED},
        {1001, "androidhost.test.guarded", NO_ERROR},
        {2000, "androidhost.test.open", NO_ERROR},
        {kSystem, "drm.drmManager", NO_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.name);
        const int rc = runInChildWithin(std::chrono::seconds(10), [&] {
            if (!becomeUid(c.uid)) return 100;
            const status_t err = defaultServiceManager()->addService(String16(c.name), new BBinder());
            return err == c.want ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
    }
    EXPECT_TRUE(systemAnswered());
}

TEST_F(BinderAttack, CallsToAStalledPeerReturnWithinTheirDeadline) {
    ASSERT_TRUE(stopProcess(gEnv.manager));
    const auto within = [](int ms, const std::function<bool()>& call) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = call();
        return ok && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms);
    };
    const int rc = runInChildWithin(std::chrono::seconds(15), [&] {
        if (!becomeUid(kSystem)) return 10;
        setenv("ANDROIDHOST_BINDER_CALL_TIMEOUT_MS", "300", 1);
        if (!within(3000, [] { return defaultServiceManager()->checkService(String16(echo::kServiceName)) == nullptr; }))
            return 11;
        if (!within(3000, [] {
                return defaultServiceManager()->addService(String16("androidhost.test.late"), new BBinder()) ==
                       TIMED_OUT;
            }))
            return 12;
        // The documented five seconds of getService hold.
        if (!within(8000, [] { return defaultServiceManager()->getService(String16(echo::kServiceName)) == nullptr; }))
            return 13;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    kill(gEnv.manager, SIGCONT);
    EXPECT_TRUE(systemAnswered());

    // A deadline for one call, on a service that stalls.
    const sp<IBinder> echoSvc = service(echo::kServiceName);
    ASSERT_TRUE(echoSvc != nullptr) << "the manager no longer gives the echo service";
    ASSERT_TRUE(stopProcess(gEcho));
    EXPECT_TRUE(within(2000, [&] {
        ScopedCallTimeout bound(200);
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(String16(echo::kDescriptor));
        return echoSvc->transact(echo::WHOAMI, data, &reply) == TIMED_OUT;
    }));
    kill(gEcho, SIGCONT);
    EXPECT_TRUE(systemAnswered());
}

TEST_F(BinderAttack, OneUidCannotTakeEveryServingThread) {
    // Calls that wait inside the service until a hundred callers are there.
    std::vector<pid_t> callers;
    for (int i = 0; i < 16; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!becomeUid(kApp)) _exit(100);
            Parcel d;
            Parcel r;
            d.writeInterfaceToken(String16(echo::kDescriptor));
            d.writeInt32(100);
            _exit(service(echo::kServiceName)->transact(echo::BARRIER, d, &r) == FAILED_TRANSACTION ? 7 : 0);
        }
        callers.push_back(pid);
    }
    // Those beyond the uid's share are refused at once.
    int refused = 0;
    EXPECT_TRUE(waitFor([&] {
        for (pid_t& p : callers) {
            int status = 0;
            if (p > 0 && waitpid(p, &status, WNOHANG) == p) {
                refused += WIFEXITED(status) && WEXITSTATUS(status) == 7;
                p = -1;
            }
        }
        return refused >= 6;
    }));
    EXPECT_TRUE(systemAnswered());
    for (pid_t p : callers) {
        if (p > 0) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
}

TEST_F(BinderAttack, RunningOutOfDescriptorsBacksOffInsteadOfSpinning) {
    const std::string name = "androidhost.test.fdlimit";
    const pid_t svc = startOwnService(name, {});
    const struct rlimit low{48, 48};
    ASSERT_EQ(prlimit(svc, RLIMIT_NOFILE, &low, nullptr), 0);
    const sp<IBinder> b = service(name);
    const std::string path = gEnv.dir + "/" + b->remoteBinder()->endpoint();

    Attacker a;
    a.start(kApp, [&] {
        std::vector<int> conns;
        for (int i = 0; i < 60; ++i) {
            const int fd = raw_peer::connectPath(path, true);
            if (fd >= 0) conns.push_back(fd);
        }
        ready();
        while (!stopped(1000)) {
        }
        return 0;
    });
    ASSERT_TRUE(a.waitReady());
    const long cpu0 = cpuTicks(svc);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = cpuTicks(svc) - cpu0;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks in one second";
    EXPECT_EQ(a.stop(), 0);
    EXPECT_TRUE(systemAnswered(name));
}

TEST_F(BinderAttack, StaleEndpointSocketsAreRemovedAtStartUp) {
    // A socket left by a process that is gone, and one of a live process.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const auto plant = [](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    };
    const std::string stale = gEnv.dir + "/p" + std::to_string(gone) + "-0123456789abcdef";
    const std::string live = gEnv.dir + "/p" + std::to_string(getpid()) + "-0123456789abcdef";
    ASSERT_TRUE(plant(stale));
    ASSERT_TRUE(plant(live));
    startOwnService("androidhost.test.fresh", {});
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    EXPECT_EQ(access(live.c_str(), F_OK), 0);
    unlink(live.c_str());
}

TEST_F(BinderAttack, TheRuntimeNeverOpensTheFoldersAboveItsOwn) {
    // The default folder under the device mapping: dev and dev/socket stay
    // closed to others, so nobody can plant a name such as dev/misc there.
    const std::string root = binder_test::makeScratchDir();
    chmod(root.c_str(), 0755);
    const int rc = runInChildWithin(std::chrono::seconds(10), [&] {
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
        unsetenv("ANDROIDHOST_BINDER_DIR");
        ProcessState::self()->startThreadPool();
        struct stat st;
        if (stat((root + "/dev").c_str(), &st) != 0 || (st.st_mode & 07777) != 0755) return 1;
        if (stat((root + "/dev/socket").c_str(), &st) != 0 || (st.st_mode & 07777) != 0755) return 2;
        if (stat((root + "/dev/socket/binder").c_str(), &st) != 0 || (st.st_mode & 07777) != 01777) return 3;
        // And an app cannot plant the link the misc agent would write through.
        return runInChildWithin(std::chrono::seconds(5), [&] {
            if (!becomeUid(kApp)) return 10;
            return symlink("/etc/passwd", (root + "/dev/misc").c_str()) != 0 && errno == EACCES ? 0 : 11;
        });
    });
    EXPECT_EQ(rc, 0);
    const std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(systemAnswered());
}

}  // namespace
