#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "NarrowText.h"
#include "HttpClient.h"

using namespace zmengine;

namespace {

std::string N(const CVString& s) { return zmtest::Narrow(s); }

// A client whose connection 0 holds a received reply, without sockets.
struct Parsed {
    explicit Parsed(const std::string& reply, int capacity = 4096, int method = 0) : buf(capacity) {
        c.RegsiterBuffer(buf.data(), &length, capacity);
        c.m_nMethod = method;
        c.InitHttpContentAndFlag(nullptr);
        conn = c.Connection(0);
        const size_t end = reply.find("\r\n\r\n") + 4;
        std::memcpy(conn->m_pHeader, reply.data(), end);
        conn->m_nHeaderLength = static_cast<int>(end);
        conn->m_bHeaderDone = 1;
        c.PharseHttpResHeader(conn);
        accepted = c.HeaderAccepted(conn);
        const std::string body = reply.substr(end);
        std::memcpy(buf.data(), body.data(), body.size());
        conn->m_nWritePos = static_cast<int>(body.size());
    }
    std::string Header(const char* name) {
        CVString v;
        return c.GetResHeader(conn, CVString(name), v) ? N(v) : "<none>";
    }

    zmtest::EngineEnv env;
    std::vector<char> buf;
    unsigned int length = 0;
    CHttpClient c;
    tagClientSocket* conn;
    int accepted;
};

TEST(ReplyParse, HeaderLinesAreReadAsTheyStand) {
    Parsed p("HTTP/1.1 206 Partial Content\r\nContent-Length:12\r\nX-Odd:   a b \r\nno colon here\r\n"
             "CONTENT-RANGE: bytes 0-11/50000\r\n\r\nhello world!");
    EXPECT_EQ(p.conn->m_nStatus, 206);
    EXPECT_EQ(p.Header("content-length"), "12");
    EXPECT_EQ(p.Header("Content-Length"), "12");
    EXPECT_EQ(p.Header("x-odd"), "a b ");
    EXPECT_EQ(p.Header("no colon here"), "<none>");
    EXPECT_EQ(p.c.GetResContentLength(p.conn), 12);
    EXPECT_EQ(p.c.GetResContentTotalSize(p.conn), 50000);
    EXPECT_EQ(p.accepted, 1);

    Parsed bare("HTTP/1.1 200\r\nContent-Length: 99999999999\r\n\r\n");
    EXPECT_EQ(bare.conn->m_nStatus, 200);
    EXPECT_EQ(bare.c.GetResContentLength(bare.conn), -1);
}

// A GET block is taken only as the part it asked for.
TEST(ReplyParse, BlocksAreAcceptedOnlyAsTheirOwnRange) {
    const struct {
        const char* header;
        int accepted;
    } cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-4/9\r\nContent-Length: 5\r\n\r\n", 1},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 5-8/9\r\nContent-Length: 4\r\n\r\n", 0},
        {"HTTP/1.1 206 P\r\nContent-Length: 5\r\n\r\n", 0},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes x-4/9\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 1},
        {"HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n", 1},
    };
    for (const auto& k : cases) {
        Parsed p(k.header);
        EXPECT_EQ(p.accepted, k.accepted) << k.header;
    }
    // A POST reply is not a block.
    Parsed post("HTTP/1.1 206 P\r\nContent-Range: bytes 7-8/9\r\n\r\n", 4096, 1);
    EXPECT_EQ(post.accepted, 1);
}

TEST(ReplyParse, ChunkedBodiesDecodeOrEndAsMalformed) {
    const struct {
        const char* body;
        int finished;  // IsReadFinished
        const char* decoded;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", 1, "hello"},
        {"5;name=v\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 1, "helloabc"},
        {"5\r\nhello\r\n0\r\n", 0, nullptr},
        {"5\r\nhel", 0, nullptr},
        {"ffffffffffff\r\nab", 0, nullptr},
        {"zz\r\nhello\r\n0\r\n\r\n", -3, nullptr},
        {"1ffffffffffffffff\r\n", -3, nullptr},
        {"5\r\nhelloXX0\r\n\r\n", -3, nullptr},
        {"5 \r\nhello\r\n0\r\n\r\n", -3, nullptr},
    };
    for (const auto& k : cases) {
        Parsed p(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n") + k.body);
        EXPECT_EQ(p.c.IsReadFinished(p.conn), k.finished) << k.body;
        if (k.decoded) {
            ASSERT_EQ(p.c.PharseChunkedData(p.conn), 1);
            EXPECT_EQ(std::string(p.buf.data(), p.length), k.decoded);
            EXPECT_EQ(p.conn->m_nWritePos, static_cast<int>(std::strlen(k.decoded)));
        }
    }
}

}  // namespace
