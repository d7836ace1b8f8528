// The engine over the real socket on the DM thread: a request made before
// the connection is up goes out once it is, and one made while a close
// would block goes out on a new connection when the close completes.
#include "IDMHTTP.h"
#include "socket_fixture.hpp"

#include <errno.h>

namespace {

using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::vector<uint32_t> gKinds;
std::mutex gKindsLock;

DM_Status engineCallback(void *, uint32_t kind, void *)
{
    std::lock_guard<std::mutex> g(gKindsLock);
    gKinds.push_back(kind);
    return 0;
}

class HttpExchange : public SocketWorld {
protected:
    void SetUp() override
    {
        SocketWorld::SetUp();
        gKinds.clear();
        onDm([this] { IDMHTTP_CreateInstance(&e_); });
    }
    void TearDown() override
    {
        onDm([this] { IDMHTTP_Release(e_); });
        SocketWorld::TearDown();
    }
    IDMHTTP_Engine *e_ = nullptr;
};

TEST_F(HttpExchange, RequestGoesOutOnceConnected)
{
    Peer peer({"/usr/bin/python3", "-c", socktest::kRecordingPeer}, "PORT ");
    ASSERT_NE(0, peer.port());
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/dm";
    const char body[] = "<SyncML/>";
    DM_Status st = 1;
    onDm([&] {
        ASSERT_EQ(0u, IDMHTTP_Init(e_, 1, 7, nullptr, 0, nullptr, nullptr, 0, "User-Agent: T\n", engineCallback,
                                   nullptr));
        IDMHTTP_Data data{0, 9, 0, reinterpret_cast<const uint8_t *>(body)};
        st = IDMHTTP_SendRequest(e_, url.c_str(), IDMHTTP_POST, &data, nullptr, nullptr);
    });
    EXPECT_EQ(0u, st);
    std::string expect = "POST /dm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                         "\r\nUser-Agent: T\r\ncontent-length:9\r\n\r\n<SyncML/>";
    EXPECT_TRUE(peer.waitStream(hex(expect))) << peer.output();
}

TEST_F(HttpExchange, RequestDuringAClosingConnectionIsSentWhenTheCloseCompletes)
{
    Peer peer({"/usr/bin/python3", "-c", socktest::kRecordingPeer}, "PORT ");
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a";
    onDm([&] {
        IDMHTTP_Init(e_, 1, 7, nullptr, 0, nullptr, nullptr, 0, "User-Agent: T\r\n", engineCallback, nullptr);
        IDMHTTP_SendRequest(e_, url.c_str(), IDMHTTP_GET, nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE(peer.waitOutput("DATA 1 "));
    DM_Status closeStatus = 0, sendStatus = 1;
    blockNextCloses(1);
    std::string second = "http://127.0.0.1:" + std::to_string(peer.port()) + "/b";
    onDm([&] {
        closeStatus = IDMHTTP_Close(e_);
        sendStatus = IDMHTTP_SendRequest(e_, second.c_str(), IDMHTTP_GET, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(11u, closeStatus);
    EXPECT_EQ(0u, sendStatus);
    peer.say("send"); // readiness on the closing socket finishes the close
    std::string expect = "GET /b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\nUser-Agent: T\r\n\r\n";
    EXPECT_TRUE(peer.waitStream(hex(expect))) << peer.output();
    std::lock_guard<std::mutex> g(gKindsLock);
    EXPECT_NE(gKinds.end(), std::find(gKinds.begin(), gKinds.end(), static_cast<uint32_t>(IDMHTTP_CB_CLOSED)));
}

} // namespace
