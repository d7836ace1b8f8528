// The asynchronous socket on the DM thread against a Python TCP peer:
// connect, readiness after would-block, refused ports, names that do not
// resolve, closes that would block, and where SIGIO is delivered.
#include "socket_fixture.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

namespace {

using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

std::atomic<int> gStraySigio{0};

class SocketTest : public SocketWorld {};

TEST_F(SocketTest, ConnectsOnceAndReportsReadinessAfterWouldBlock)
{
    // Another thread of the process that takes SIGIO never sees one: the
    // socket's signal goes to the DM thread alone.
    struct sigaction sa{};
    sa.sa_handler = [](int) { gStraySigio.fetch_add(1); };
    sigaction(SIGIO, &sa, nullptr);
    std::atomic<bool> stop{false};
    std::thread bystander([&] {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        pthread_sigmask(SIG_UNBLOCK, &io, nullptr);
        while (!stop.load())
            usleep(1000);
    });

    Peer silent(socktest::pythonPeer("silent"), "PORT ");
    ASSERT_NE(0, silent.port());
    PComm_ISocket *s = create();
    connect(s, "127.0.0.1", silent.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    EXPECT_EQ(PCOMM_ISOCKET_STATE_CONNECTED, view(s).state);

    // A read that would block: the peer's next byte brings one readable event.
    char buf[64];
    DM_Status st = 0;
    int32_t n = 0;
    onDm([&] { st = PComm_ISocket_readReqImpl(s, buf, sizeof buf, &n); });
    EXPECT_EQ(11u, st);
    EXPECT_EQ(static_cast<uint32_t>(DM_SOCKET_EVENT_READ), view(s).waitingEvent);
    silent.say("send");
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_READ_EVENT));
    onDm([&] { st = PComm_ISocket_readReqImpl(s, buf, sizeof buf, &n); });
    EXPECT_EQ(0u, st);
    EXPECT_EQ("x", std::string(buf, static_cast<size_t>(n)));

    // The peer reads nothing: writes fill the buffers until one would block;
    // once it drains, one writable event follows.
    std::vector<char> chunk(65536, 'z');
    size_t rounds = 0;
    do {
        onDm([&] { st = PComm_ISocket_writeReqImpl(s, chunk.data(), static_cast<uint32_t>(chunk.size()), &n); });
    } while (st == 0 && ++rounds < 2000);
    ASSERT_EQ(11u, st);
    EXPECT_EQ(0u, count(PCOMM_ISOCKET_WRITE_EVENT));
    silent.say("drain");
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_WRITE_EVENT));
    EXPECT_EQ(1u, count(PCOMM_ISOCKET_WRITE_EVENT));
    EXPECT_EQ(1u, count(PCOMM_ISOCKET_READ_EVENT));
    EXPECT_EQ(1u, count(PCOMM_ISOCKET_CONNECT_EVENT));

    // A peer that closes: readable, then a read of 0 bytes.
    silent.say("close");
    ASSERT_TRUE(waitFor([&] {
        onDm([&] { st = PComm_ISocket_readReqImpl(s, buf, sizeof buf, &n); });
        return st == 0 && n == 0;
    }));
    stop.store(true);
    bystander.join();
    signal(SIGIO, SIG_DFL);
    EXPECT_EQ(0, gStraySigio.load());
}

TEST_F(SocketTest, RefusedPortPostsTheConnectError)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    close(probe); // nobody listens there now
    PComm_ISocket *s = create();
    connect(s, "127.0.0.1", ntohs(a.sin_port));
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_ERR_EVENT));
    EXPECT_EQ(0u, count(PCOMM_ISOCKET_CONNECT_EVENT));
}

TEST_F(SocketTest, NameIsLookedUpAsAnIpv4Address)
{
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    Peer peer(socktest::pythonPeer("silent"), "PORT ");
    PComm_ISocket *s = create();
    connect(s, "localhost", peer.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), view(s).address);
    EXPECT_EQ("localhost", view(s).tlsHost);
}

TEST_F(SocketTest, UnresolvableNamePostsNothing)
{
    PComm_ISocket_Seams seams{};
    seams.lookup = [](const char *, struct in_addr *) { return EAI_NONAME; };
    setSeams(seams);
    PComm_ISocket *s = create();
    connect(s, "no-such-host.invalid", 80);
    onDm([] {}); // anything posted would be handled before this
    EXPECT_EQ(0u, postedCount());
    EXPECT_EQ(PCOMM_ISOCKET_STATE_IDLE, view(s).state);
    EXPECT_EQ(-1, view(s).fd);
}

TEST_F(SocketTest, CloseThatWouldBlockFinishesOnALaterSignal)
{
    Peer peer(socktest::pythonPeer("echo"), "PORT ");
    PComm_ISocket *s = create();
    connect(s, "127.0.0.1", peer.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    blockNextCloses(1);
    DM_Status st = 0;
    onDm([&] { st = PComm_ISocket_closeReqImpl(s); });
    EXPECT_EQ(11u, st);
    EXPECT_EQ(PCOMM_ISOCKET_STATE_CLOSE_REQUEST, view(s).state);
    peer.say("send"); // the next SIGIO finishes the close
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CLOSE_EVENT));
    EXPECT_EQ(PCOMM_ISOCKET_STATE_IDLE, view(s).state);
    EXPECT_EQ(-1, view(s).fd);

    // Destroyed while its close is pending: parked, freed when it ends.
    Peer second(socktest::pythonPeer("echo"), "PORT ");
    clearPosted();
    connect(s, "127.0.0.1", second.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    blockNextCloses(1);
    onDm([&] {
        st = PComm_ISocket_closeReqImpl(s);
        PComm_ISocket_destoryIns(s);
    });
    EXPECT_EQ(11u, st);
    EXPECT_EQ(nullptr, view(s).held);
    EXPECT_EQ(s, parked());
    second.say("send");
    ASSERT_TRUE(waitFor([&] { return parked() == nullptr; }));
    EXPECT_EQ(0u, count(PCOMM_ISOCKET_CLOSE_EVENT));
}

} // namespace

namespace {

// A close while the connect is still under way closes its descriptor, and
// the next connection starts without the last one's handshake.
TEST_F(SocketTest, CloseDuringAConnectReleasesTheDescriptor)
{
    PComm_ISocket_Seams seams{};
    seams.connect = [](int, const struct sockaddr *, socklen_t) {
        errno = EINPROGRESS;
        return -1;
    };
    setSeams(seams);
    PComm_ISocket *s = create();
    connect(s, "127.0.0.1", 9);
    int fd = view(s).fd;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PCOMM_ISOCKET_STATE_IDLE, view(s).state);
    onDm([&] {
        s->handshakeDone = 1;
        s->handshakeFailed = 1;
        PComm_ISocket_closeReqImpl(s);
    });
    EXPECT_EQ(-1, view(s).fd);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "descriptor " << fd << " left open";
    EXPECT_FALSE(view(s).handshakeDone);
    onDm([&] { EXPECT_EQ(0, s->handshakeFailed); });
}

} // namespace
