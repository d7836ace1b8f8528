/*
 * Tests the engine's asynchronous sockets and their manager against real loopback peers. A test
 * queues Create, Connect and Close on a CVSocket; the manager's thread carries them out while the
 * scheduler runs and reports each state through the owner's callback, which drives a ping/pong
 * exchange. Tests wait for conditions with a deadline and then compare the recorded states with
 * what the server and the DNS fake counted. State shared with the socket thread is read under a
 * lock or through atomics. The last tests use sockets and managers without the fixture, to check
 * the state rules, the registry table and the shutdown.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AndroidScheduler.h"
#include "AndroidSocket.h"
#include "EngineEnv.h"
#include "SocketPeers.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"

using namespace zmengine;
using zmtest::LoopbackServer;

namespace {

using Clock = std::chrono::steady_clock;

// Checks the condition every 5 ms on the calling thread and returns as soon as it holds. The last
// check after the deadline catches a change that came during the final sleep. The default of 10 s
// is only an upper bound, so passing tests do not pay for it.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The command queue and the closing flag as the owner may read them: under
// the socket's lock, which the socket thread takes to change them.
int Queued(CVSocket& s) {
    s.m_lock.Lock(CVMutex::kInfinite);
    const int n = s.m_arrCmd.GetSize();
    s.m_lock.Unlock();
    return n;
}
int Closing(CVSocket& s) {
    s.m_lock.Lock(CVMutex::kInfinite);
    const int c = s.m_bClosing;
    s.m_lock.Unlock();
    return c;
}

// The engine's DNS cache as far as the socket thread sees it.
class FakeDnsCache : public IVDnsCache {
public:
    // A miss returns 0 and leaves address and port untouched. Lookups are counted before the
    // search, so hits and misses both count.
    int GetHostByName(CVString& host, unsigned int& address, unsigned int& port) override {
        std::lock_guard<std::mutex> g(mu);
        lookups++;
        auto it = entries.find(Key(host));
        if (it == entries.end()) return 0;
        address = it->second.first;
        port = it->second.second;
        return 1;
    }
    int AddHostAndName(CVString& host, unsigned int address, unsigned int port) override {
        std::lock_guard<std::mutex> g(mu);
        adds++;
        entries[Key(host)] = {address, port};
        return 1;
    }
    // A string without a buffer gets the empty key instead of being read through a null pointer.
    static std::u16string Key(const CVString& s) {
        const unsigned short* p = s;
        return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : std::u16string();
    }
    std::mutex mu;
    int lookups = 0, adds = 0;
    std::map<std::u16string, std::pair<unsigned, unsigned>> entries;
};

// Names the test's resolver knows; everything else fails, so that no test
// asks the network.
std::mutex g_resolverMu;
std::vector<std::string> g_resolved;
// Runs on the socket thread, hence the lock around the log. The name is recorded before it is
// judged, so failed lookups show up in the log too. The address is handed back in network byte
// order.
int TestResolver(const char* host, uint32_t* address) {
    std::lock_guard<std::mutex> g(g_resolverMu);
    g_resolved.push_back(host);
    if (std::string(host) == "peer.test" || std::string(host) == "127.0.0.1") {
        *address = htonl(INADDR_LOOPBACK);
        return 1;
    }
    return 0;
}

// An owner of one socket that drives a ping/pong exchange from its callback,
// as the HTTP client does: send on 4, wait on 7, read on 5, keep the
// connection (state 12) once the reply is complete.
struct Owner {
    CVSocket sock;
    std::mutex mu;
    std::vector<int> states;
    std::string got;
    std::atomic<int> exchanges{0};
    // Starts at 1 so that a value of 0 or below proves that a Recv really ran and failed or met
    // the end of the stream.
    std::atomic<int> lastRecv{1};
    bool keepAlive = true;
    bool ping = true;
    CVSocketMan* registry = nullptr;

    // Registered sockets leave the registry before they go away, also when
    // a test stops early.
    int Register(CVSocketMan& m) {
        registry = &m;
        return m.AddSocket(&sock);
    }
    // The manager must still exist here. In the fixture tests it does, because the owner is a
    // local of the test body and the manager a member of the fixture. A socket already removed by
    // the test is simply not found, and RemoveSocket returns 0.
    ~Owner() {
        if (registry) registry->RemoveSocket(&sock);
    }

    // Runs on the socket thread. The state is read once at the start, because Send, Recv and
    // SetSocketState below change it, and the recorded value must be the one that was reported.
    static int Callback(void* p) {
        Owner* o = static_cast<Owner*>(p);
        const int st = o->sock.GetSocketState();
        {
            std::lock_guard<std::mutex> g(o->mu);
            o->states.push_back(st);
        }
        if (st == ESocketConnected && o->ping) o->sock.Send("ping\n", 5);
        if (st == ESocketSendDone) o->sock.Recv(nullptr, 0);  // -2: wait for data
        if (st == ESocketReadable) {
            char buf[64];
            const int r = o->sock.Recv(buf, sizeof buf);
            o->lastRecv = r;
            if (r > 0) {
                std::lock_guard<std::mutex> g(o->mu);
                o->got.append(buf, static_cast<size_t>(r));
                // The reply may arrive in pieces: after "po" nothing happens, and after "ng\n" the
                // last five bytes match. The buffer is then emptied so that the next exchange
                // starts fresh.
                if (o->got.size() >= 5 && o->got.compare(o->got.size() - 5, 5, "pong\n") == 0) {
                    o->got.clear();
                    if (o->keepAlive) o->sock.SetSocketState(ESocketKeepAlive);
                    // Counted last, after the state is set: a test that sees the new count also
                    // finds the socket already in the keep-alive state.
                    o->exchanges++;
                }
            }
        }
        return 0;
    }
    // Both calls only queue a command, so this returns before any connection exists. Create comes
    // first because it sets the owner and callback that the connect will report to.
    void Start(const char* host, uint16_t port) {
        sock.Create(VSOCK_STREAM, this, Callback);
        CVString h(host);
        sock.Connect(h, port);
    }
    std::vector<int> States() {
        std::lock_guard<std::mutex> g(mu);
        return states;
    }
    bool Saw(int st) {
        std::lock_guard<std::mutex> g(mu);
        for (int s : states)
            if (s == st) return true;
        return false;
    }
    void ClearStates() {
        std::lock_guard<std::mutex> g(mu);
        states.clear();
    }
};

class SocketTest : public ::testing::Test {
protected:
    // The scheduler, resolver and DNS cache are in place before InitSocketMan starts the thread
    // that uses them. The log of resolved names is global, so it is emptied here to keep the tests
    // independent of each other.
    void SetUp() override {
        env.man()->m_pScheduler = &sched;
        sched.start(nullptr, nullptr);
        CVSocketMan::SetResolver(TestResolver);
        {
            std::lock_guard<std::mutex> g(g_resolverMu);
            g_resolved.clear();
        }
        man.SetDnsCache(&dns);
        ASSERT_EQ(man.InitSocketMan(), 1);
        ASSERT_EQ(man.SetSocketMax(30), 1);
    }
    // The thread has to end first, since it may still call the resolver and consult the scheduler
    // until then.
    void TearDown() override {
        man.UnInitSocketMan();
        CVSocketMan::SetResolver(nullptr);
        env.man()->m_pScheduler = nullptr;
    }
    std::vector<std::string> Resolved() {
        std::lock_guard<std::mutex> g(g_resolverMu);
        return g_resolved;
    }

    // Members are destroyed in reverse order, so the manager goes before the cache, scheduler and
    // environment it works with.
    zmtest::EngineEnv env;
    CVScheduler sched;
    FakeDnsCache dns;
    CVSocketMan man;
};

}  // namespace

// Three requests to one host and port must share a single connection. The proof is taken from both
// sides: the descriptor stays the same, and the server counts one accept but three requests.
TEST_F(SocketTest, KeepAliveConnectionIsReusedForTheSamePeer) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    Owner o;
    ASSERT_EQ(o.Register(man), 1);
    o.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
    // One full exchange gives exactly these three callbacks. The change to keep-alive is made by
    // the owner itself and is not reported back.
    EXPECT_EQ(o.States(), (std::vector<int>{ESocketConnected, ESocketSendDone, ESocketReadable}));
    EXPECT_EQ(o.sock.GetSocketState(), ESocketKeepAlive);
    const int fd = o.sock.GetSocketHandle();
    EXPECT_GE(fd, 0);
    {
        std::lock_guard<std::mutex> g(dns.mu);
        EXPECT_EQ(dns.lookups, 1);
        ASSERT_EQ(dns.adds, 1);
        auto e = dns.entries.at(u"peer.test");
        EXPECT_EQ(e.first, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(e.second, htons(server.port())) << "the port is cached in network byte order";
    }

    for (int round = 2; round <= 3; ++round) {
        o.ClearStates();
        o.Start("peer.test", server.port());
        ASSERT_TRUE(WaitFor([&] { return o.exchanges == round; }));
        // A reused connection still reports that it is connected, because that callback is what
        // makes the owner send its next ping.
        EXPECT_EQ(o.States().front(), ESocketConnected);
    }
    EXPECT_EQ(server.accepts(), 1) << "one connection served three requests";
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(o.sock.GetSocketHandle(), fd);
    std::lock_guard<std::mutex> g(dns.mu);
    EXPECT_EQ(dns.lookups, 1) << "a reused connection asks no name";
    man.RemoveSocket(&o.sock);
}

// The first round misses the cache, asks the resolver and adds the answer; the second finds it
// there. That gives two lookups, but one add and one resolver call.
TEST_F(SocketTest, CachedNamesAreNotResolvedAgain) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    Owner o;
    // Without the keep-alive state Close really ends the connection, so the second round has to
    // connect again and needs the address again.
    o.keepAlive = false;
    o.Register(man);
    for (int round = 1; round <= 2; ++round) {
        o.Start("peer.test", server.port());
        ASSERT_TRUE(WaitFor([&] { return o.exchanges == round; }));
        o.sock.Close();
        // The close is carried out later on the socket thread, so the round waits until the
        // descriptor is gone.
        ASSERT_TRUE(WaitFor([&] { return o.sock.GetSocketHandle() < 0; }));
    }
    EXPECT_EQ(server.accepts(), 2);
    EXPECT_EQ(Resolved(), std::vector<std::string>{"peer.test"});
    std::lock_guard<std::mutex> g(dns.mu);
    EXPECT_EQ(dns.lookups, 2);
    EXPECT_EQ(dns.adds, 1);
    man.RemoveSocket(&o.sock);
}

// An idle connection may serve only the peer it was made for. Both servers share one address and
// differ in port, so the port alone must be enough to tell peers apart.
TEST_F(SocketTest, IdleConnectionToAnotherPeerIsReplacedByANewOne) {
    LoopbackServer a(LoopbackServer::KeepAlive), b(LoopbackServer::KeepAlive);
    Owner o;
    o.Register(man);
    o.Start("127.0.0.1", a.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
    o.ClearStates();
    // Only a Connect, no Create: the socket still gets a fresh descriptor.
    CVString host("127.0.0.1");
    o.sock.Connect(host, b.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 2; }));
    EXPECT_FALSE(o.Saw(ESocketConnectFailed));
    EXPECT_EQ(b.accepts(), 1);
    // The server learns of the close from its own poll loop, a little after the new exchange may
    // have finished, so this needs a wait and not a plain check.
    EXPECT_TRUE(WaitFor([&] { return a.clientCloses() == 1; })) << "the old connection was closed";
    // And with Create first, as the HTTP client does.
    o.ClearStates();
    o.Start("127.0.0.1", a.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 3; }));
    EXPECT_EQ(a.accepts(), 2);
    EXPECT_TRUE(WaitFor([&] { return b.clientCloses() == 1; }));
    man.RemoveSocket(&o.sock);
}

TEST_F(SocketTest, SilentServerEndsTheWaitAtTheTimeOut) {
    LoopbackServer server(LoopbackServer::Silent);
    Owner o;
    // SetTimeOut returns the previous value, which shows the default of 10000 ms.
    EXPECT_EQ(o.sock.SetTimeOut(300), 10000u);
    o.Register(man);
    const auto t0 = Clock::now();
    o.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return o.Saw(ESocketRecvEnd); }));
    // Only the lower bound is exact: the wait must not end before the 300 ms set above. WaitFor
    // supplies the upper bound.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 300);
    EXPECT_EQ(o.States(), (std::vector<int>{ESocketConnected, ESocketSendDone, ESocketRecvEnd}));
    EXPECT_EQ(o.exchanges.load(), 0);
    man.RemoveSocket(&o.sock);
}

TEST_F(SocketTest, ServerThatClosesAtOnceEndsTheReceive) {
    LoopbackServer server(LoopbackServer::CloseAtOnce);
    Owner o;
    o.Register(man);
    o.Start("peer.test", server.port());
    // Waits for the current state and not for a recorded callback: the failed Recv inside the
    // readable callback sets this state itself.
    ASSERT_TRUE(WaitFor([&] { return o.sock.GetSocketState() == ESocketRecvEnd; }));
    EXPECT_TRUE(o.Saw(ESocketReadable));
    EXPECT_LE(o.lastRecv.load(), 0) << "end of stream (0) or a reset (-1)";
    EXPECT_EQ(server.accepts(), 1);
    man.RemoveSocket(&o.sock);
}

// Whatever the reason for a failure, the owner must get exactly one callback, with the failed
// state. The resolver log then shows whether the name was turned down before or after the lookup.
// The two long names mark the limit: 127 characters reach the resolver uncut, 128 do not reach it
// at all.
TEST_F(SocketTest, ConnectFailuresReportState9) {
    struct Case {
        std::string host;
        bool resolverAsked;
    } cases[] = {
        {"127.0.0.1", true},                // closed port: refused
        {"unknown.test", true},             // name not resolved
        {std::string(128, 'h'), false},     // too long: refused, not cut
        {std::string(127, 'h'), true},      // the longest name is passed whole
        {"\xB5\xD8\xCD\xBC.test", false},   // not ASCII (GBK text)
        {"", false},
    };
    const uint16_t closed = zmtest::ClosedPort();
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(g_resolverMu);
            g_resolved.clear();
        }
        Owner o;
        o.Register(man);
        o.Start(c.host.c_str(), closed);
        ASSERT_TRUE(WaitFor([&] { return o.Saw(ESocketConnectFailed); })) << c.host;
        EXPECT_EQ(o.States(), std::vector<int>{ESocketConnectFailed}) << c.host;
        const std::vector<std::string> asked = Resolved();
        if (c.resolverAsked) {
            EXPECT_TRUE(asked == std::vector<std::string>{c.host} || c.host == "127.0.0.1") << c.host;
        } else {
            EXPECT_TRUE(asked.empty()) << c.host;
        }
        man.RemoveSocket(&o.sock);
    }
}

TEST_F(SocketTest, PendingConnectFailsAfterHalfTheTimeOut) {
    LoopbackServer server(LoopbackServer::Backlog);
    // Fill the server's accept queue so that further handshakes stay pending.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // A blocking connect would hang the test itself once the queue is full.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(server.port());
        connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
    }
    Owner o;
    o.sock.SetTimeOut(600);
    o.Register(man);
    const auto t0 = Clock::now();
    o.Start("peer.test", server.port());
    // Waiting for either result lets an unexpected connection fail at the next check at once
    // instead of after the full 10 s.
    ASSERT_TRUE(WaitFor([&] { return o.Saw(ESocketConnectFailed) || o.Saw(ESocketConnected); }));
    EXPECT_EQ(o.States(), std::vector<int>{ESocketConnectFailed});
    // A connect gets half of the time-out: 600 ms set above gives at least 300 ms here.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 300);
    man.RemoveSocket(&o.sock);
    // The fillers stay open until now because they are what keeps the accept queue full.
    for (int fd : fillers) close(fd);
}

// 1024 is the usual size of an fd_set, so a wait built on select could not handle the descriptors
// used here.
TEST_F(SocketTest, WorksWithDescriptorsAbove1024) {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    const rlim_t want = 1400;
    // Only the soft limit is raised, which needs no privilege as long as the hard limit allows
    // 1400. With a lower hard limit the test is skipped.
    if (rl.rlim_cur < want) {
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) GTEST_SKIP() << "descriptor limit too low";
        struct rlimit raised = rl;
        raised.rlim_cur = want;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    std::vector<int> filler;
    const int devnull = open("/dev/null", O_RDONLY);
    // dup returns the lowest free number, so the loop fills every gap up to 1100. Each descriptor
    // opened afterwards lies above that, and the limit of 1400 leaves room for the server and both
    // clients.
    while (true) {
        const int fd = dup(devnull);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
        if (fd >= 1100) break;
    }
    LoopbackServer server(LoopbackServer::KeepAlive);
    Owner a, b;
    a.Register(man);
    b.Register(man);
    a.Start("peer.test", server.port());
    b.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return a.exchanges == 1 && b.exchanges == 1; }));
    EXPECT_GE(a.sock.GetSocketHandle(), 1024);
    EXPECT_GE(b.sock.GetSocketHandle(), 1024);
    // The owners' destructors will ask for removal again, which finds nothing to remove.
    man.RemoveAllSocket();
    for (int fd : filler) close(fd);
    close(devnull);
    // Lowering the limit again does not close descriptors that are already open above it.
    setrlimit(RLIMIT_NOFILE, &rl);
}

// While the scheduler is stopped the socket thread must leave the queue alone. Nothing may be lost
// either: after the restart the same two commands lead to a normal exchange.
TEST_F(SocketTest, StoppedSchedulerMovesNothing) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    sched.stop();
    Owner o;
    o.Register(man);
    o.Start("peer.test", server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(350));  // three passes' worth
    EXPECT_EQ(o.sock.GetSocketHandle(), -1);
    EXPECT_EQ(Queued(o.sock), 2) << "create and connect still queued";
    EXPECT_EQ(server.accepts(), 0);
    EXPECT_TRUE(o.States().empty());
    sched.start(nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
    man.RemoveSocket(&o.sock);
}

// Close has two effects, checked in turn: it throws away commands that have not run yet, and it
// leaves a connection in the keep-alive state open for reuse. Stopping the scheduler makes the
// queue contents predictable in between.
TEST_F(SocketTest, CloseDropsQueuedCommandsAndKeepsAnIdleConnection) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    Owner o;
    o.Register(man);
    // Queued create and connect are dropped: only the close runs.
    sched.stop();
    o.Start("peer.test", server.port());
    o.sock.Close();
    // Start had queued two commands; Close removes both and leaves just its own.
    ASSERT_EQ(Queued(o.sock), 1);
    EXPECT_EQ(o.sock.m_arrCmd[0], CVSocket::kCmdClose);  // the scheduler is stopped: nothing runs
    EXPECT_EQ(Closing(o.sock), 1);
    sched.start(nullptr, nullptr);
    // The queue empties when the command is taken and the flag clears when the close is done, so
    // both are awaited.
    ASSERT_TRUE(WaitFor([&] { return Queued(o.sock) == 0 && Closing(o.sock) == 0; }));
    EXPECT_EQ(o.sock.GetSocketHandle(), -1);
    EXPECT_EQ(server.accepts(), 0);

    // Close on an idle connection keeps it; close, create, connect reuses it.
    o.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
    const int fd = o.sock.GetSocketHandle();
    o.sock.Close();
    ASSERT_TRUE(WaitFor([&] { return Closing(o.sock) == 0; }));
    EXPECT_EQ(o.sock.GetSocketState(), ESocketKeepAlive);
    EXPECT_EQ(o.sock.GetSocketHandle(), fd);
    // With the scheduler stopped, close, create and connect are all waiting when it starts again.
    // The idle connection has to survive the close and then serve the connect, as the unchanged
    // descriptor and accept count show.
    sched.stop();
    o.sock.Close();
    o.Start("peer.test", server.port());
    sched.start(nullptr, nullptr);
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 2; }));
    EXPECT_EQ(server.accepts(), 1);
    EXPECT_EQ(o.sock.GetSocketHandle(), fd);
    man.RemoveSocket(&o.sock);
}

TEST_F(SocketTest, IdleConnectionClosedByThePeerIsClosedWithoutCallback) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    Owner o;
    o.Register(man);
    o.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
    // Taken while the connection is idle, so any callback caused by the drop would make the count
    // grow.
    const size_t seen = o.States().size();
    server.DropConnections();
    // Both conditions are needed: the descriptor is gone and the state is back to none, so the
    // next Start begins from a clean socket.
    ASSERT_TRUE(WaitFor([&] { return o.sock.GetSocketHandle() == -1 && o.sock.GetSocketState() == ESocketNone; }));
    EXPECT_EQ(o.States().size(), seen) << "no callback";
    // The next request connects anew.
    o.Start("peer.test", server.port());
    ASSERT_TRUE(WaitFor([&] { return o.exchanges == 2; }));
    EXPECT_EQ(server.accepts(), 2);
    man.RemoveSocket(&o.sock);
}

// Owners on several threads create, connect and close 30 sockets while the
// socket thread serves them and calls back: under ThreadSanitizer every
// field the two sides share must be ordered by the socket's lock.
TEST_F(SocketTest, ThirtySocketsCycleWhileTheThreadServesThem) {
    LoopbackServer server(LoopbackServer::KeepAlive);
    const int kThreads = 6, kPerThread = 5, kRounds = 3;
    std::vector<std::unique_ptr<Owner>> owners;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        owners.emplace_back(new Owner);
        // Even indices reuse their connection and odd ones do not, so both paths run side by side.
        owners.back()->keepAlive = i % 2 == 0;  // the others connect anew each round
        ASSERT_EQ(owners.back()->Register(man), 1);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 1; round <= kRounds; ++round) {
                // All five sockets are started before the first is awaited, so up to 30 are in
                // flight at once, the number the fixture allows. Each thread has its own range:
                // thread 2 uses owners 10 to 14.
                for (int k = 0; k < kPerThread; ++k) {
                    Owner& o = *owners[size_t(t * kPerThread + k)];
                    o.Start("peer.test", server.port());
                    (void)o.sock.GetObj();
                }
                for (int k = 0; k < kPerThread; ++k) {
                    Owner& o = *owners[size_t(t * kPerThread + k)];
                    // Failures on the worker threads are only counted; the main thread checks the
                    // count after the join.
                    if (!WaitFor([&] { return o.exchanges >= round; })) failures++;
                    o.sock.Close();
                    // The next round's Create must not overtake this close, so the thread waits
                    // until the flag is cleared.
                    if (!WaitFor([&] { return Closing(o.sock) == 0; })) failures++;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto& o : owners) EXPECT_EQ(o->exchanges.load(), kRounds);
    for (auto& o : owners) man.RemoveSocket(&o->sock);
}

// An owner that learns of its callbacks through a relaxed counter only (no
// lock of its own to order things): its next Create and Connect must still
// be ordered with the socket thread's reads of owner, callback and port.
std::atomic<int> g_relaxedCalls{0};
int RelaxedCallback(void*) {
    g_relaxedCalls.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

TEST_F(SocketTest, ReconnectsAfterCallbacksNeedNoOtherOrdering) {
    const uint16_t closed = zmtest::ClosedPort();
    std::vector<std::unique_ptr<CVSocket>> socks;
    for (int i = 0; i < 10; ++i) {
        socks.emplace_back(new CVSocket);
        ASSERT_EQ(man.AddSocket(socks.back().get()), 1);
    }
    g_relaxedCalls.store(0, std::memory_order_relaxed);
    int expected = 0;
    for (int round = 0; round < 3; ++round) {
        int owner = round;
        for (auto& s : socks) {
            // The callback ignores its pointer, so the address of a variable that lives for one
            // round will do. It is passed so that the owner field is written again each round.
            s->Create(VSOCK_STREAM, &owner, RelaxedCallback);
            CVString h("127.0.0.1");
            // The port alternates between closed and closed + 1, so each round stores a value that
            // differs from the one before.
            s->Connect(h, static_cast<uint16_t>(closed + round % 2));
        }
        // The counter is never reset between rounds, so the target grows: 10, 20, then 30 calls.
        expected += int(socks.size());
        ASSERT_TRUE(WaitFor([&] { return g_relaxedCalls.load(std::memory_order_relaxed) >= expected; }));
    }
    for (auto& s : socks) man.RemoveSocket(s.get());
}

// No manager is involved here, so no thread touches the socket and the test may set its descriptor
// and state directly. A refused call must leave the state as it was.
TEST(CVSocketAlone, SendAndRecvRefuseWithoutDescriptorOrInTheWrongState) {
    CVSocket s;
    EXPECT_EQ(s.GetSocketHandle(), -1);
    EXPECT_EQ(s.GetSocketState(), ESocketNone);
    char buf[4];
    EXPECT_EQ(s.Send("x", 1), -1);
    EXPECT_EQ(s.Recv(buf, 4), -1);
    EXPECT_EQ(s.GetSocketState(), ESocketNone);
    // With a descriptor (an unconnected one suffices for the state rules).
    s.m_hSocket = socket(AF_INET, SOCK_STREAM, 0);
    s.SetSocketState(ESocketSending);
    EXPECT_EQ(s.Send("x", 1), -1) << "a send is in progress";
    s.SetSocketState(ESocketConnected);
    // In the connected state Recv does not read: it returns -2 and moves to waiting for data. A
    // second call while waiting is refused with -1 and changes nothing.
    EXPECT_EQ(s.Recv(buf, 4), -2);
    EXPECT_EQ(s.GetSocketState(), ESocketWaitData);
    EXPECT_EQ(s.Recv(buf, 4), -1);
    EXPECT_EQ(s.GetSocketState(), ESocketWaitData);
    s.SetSocketState(ESocketReadable);
    // In the readable state Recv really reads. The descriptor is not connected, so the read fails
    // and the state moves to the end of receiving.
    EXPECT_EQ(s.Recv(buf, 4), -1) << "not connected";
    EXPECT_EQ(s.GetSocketState(), ESocketRecvEnd);
    EXPECT_EQ(s.GetObj(), nullptr);
    EXPECT_EQ(s.SetTimeOut(50), 10000u);
    // Each call returns the value set by the one before it: first the default 10000, then 50.
    EXPECT_EQ(s.SetTimeOut(70), 50u);
}

TEST(CVSocketAlone, SendToAGonePeerFailsWithoutSignal) {
    // With SIGPIPE at its default a send to a closed peer would end the
    // whole host process.
    struct sigaction dfl = {}, old;
    dfl.sa_handler = SIG_DFL;
    // The test needs the default action, since an ignored signal would hide the difference. The
    // old action is put back at the end, as it applies to the whole process.
    sigaction(SIGPIPE, &dfl, &old);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Closing the other end first makes the very first send fail with EPIPE.
    close(sv[1]);
    CVSocket s;
    s.m_hSocket = sv[0];
    s.SetSocketState(ESocketConnected);
    EXPECT_EQ(s.Send("ping\n", 5), -1);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
}

// Checks the table without starting the manager's thread, so its fields can be read directly.
// Adding fails before a size is set, for a null socket and when the table is full; four sockets
// against a limit of three reach the last case.
TEST(CVSocketManTable, RegistryKeepsOrderAndLimits) {
    zmtest::EngineEnv env;
    CVSocketMan man;
    CVSocket s[4];
    EXPECT_EQ(man.AddSocket(&s[0]), 0) << "no table yet";
    EXPECT_EQ(man.SetSocketMax(0), 0);
    ASSERT_EQ(man.SetSocketMax(3), 1);
    EXPECT_EQ(man.AddSocket(nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(man.AddSocket(&s[i]), 1);
    EXPECT_EQ(man.AddSocket(&s[3]), 0) << "full";
    EXPECT_EQ(man.RemoveSocket(&s[3]), 0);
    EXPECT_EQ(man.GetSocketCount(), 3);
    EXPECT_EQ(man.RemoveSocket(&s[1]), 1);
    ASSERT_EQ(man.GetSocketCount(), 2);
    // Removing the middle entry closes the gap and keeps the order: 0, 1, 2 becomes 0, 2.
    EXPECT_EQ(man.m_ppSockets[0], &s[0]);
    EXPECT_EQ(man.m_ppSockets[1], &s[2]);
    EXPECT_EQ(man.RemoveAllSocket(), 1);
    EXPECT_EQ(man.GetSocketCount(), 0);
    // Once emptied, the table can be given a new size.
    ASSERT_EQ(man.SetSocketMax(2), 1);
    EXPECT_EQ(man.m_nMax, 2);
    CVString proxy("10.0.0.1:8080");
    man.SetProxyName(proxy);
    EXPECT_EQ(man.GetProxyName().Compare("10.0.0.1:8080"), 0);
    EXPECT_EQ(man.GetConnectStatus(), 2);
    EXPECT_EQ(man.EstablishConnection(0), 1);
    EXPECT_EQ(man.GetCurrentIapId(), 0);
    CVArray<CVString, CVString&> names;
    EXPECT_EQ(man.EnumConnectionNames(names), 0);
    man.UnInitSocketMan();  // no thread: returns at once
    EXPECT_EQ(man.m_nMax, 0);
}

namespace {
std::atomic<int> g_detachCalls{0};
std::atomic<bool> g_detachOnOtherThread{false};
pthread_t g_testThread;
// Runs on whichever thread detaches. The flag is set only when that is not the test's own thread.
void CountDetach() {
    g_detachCalls++;
    if (!pthread_equal(pthread_self(), g_testThread)) g_detachOnOtherThread = true;
}
}  // namespace

TEST(CVSocketManThread, UnInitWaitsForTheThreadAndNothingRunsAfterIt) {
    zmtest::EngineEnv env;
    // Set before the socket thread exists, so its detach call compares against a valid id.
    g_testThread = pthread_self();
    g_detachCalls = 0;
    VJavaBridgeHooks hooks = {nullptr, nullptr, CountDetach, nullptr};
    VJava_InstallHooks(&hooks);
    CVScheduler sched;
    env.man()->m_pScheduler = &sched;
    sched.start(nullptr, nullptr);
    LoopbackServer server(LoopbackServer::KeepAlive);
    // Declared outside the block so that it outlives the manager. It is added directly and not
    // through Register, so its destructor does not reach for a manager that is already gone.
    Owner o;
    {
        CVSocketMan man;
        ASSERT_EQ(man.InitSocketMan(), 1);
        EXPECT_EQ(man.InitSocketMan(), 0) << "one thread per manager";
        man.SetSocketMax(30);
        man.AddSocket(&o.sock);  // o outlives this manager
        // A callback holding the pass open while UnInit starts.
        o.Start("127.0.0.1", server.port());
        ASSERT_TRUE(WaitFor([&] { return o.exchanges == 1; }));
        man.UnInitSocketMan();
        EXPECT_EQ(man.m_thread.GetHandle(), pthread_t(0));
        EXPECT_EQ(man.m_ppSockets, nullptr);
        // Right after UnInit the count must already be 1, without waiting: that is the proof that
        // UnInit returned only after the thread had finished.
        EXPECT_EQ(g_detachCalls.load(), 1) << "the socket thread detaches from the VM before it ends";
        EXPECT_TRUE(g_detachOnOtherThread.load());
        // This command is bait: a pass that still ran would take it from the queue. It has to be
        // there after the pause.
        o.sock.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(Queued(o.sock), 1) << "no pass runs after UnInit";
    }  // the destructor's UnInit again is harmless
    VJava_InstallHooks(nullptr);
    env.man()->m_pScheduler = nullptr;
}
