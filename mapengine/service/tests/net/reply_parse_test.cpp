#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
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
    // Bytes 0 to 20479 were asked: a shorter block would leave a gap.
    EXPECT_EQ(p.accepted, 0);

    Parsed bare("HTTP/1.1 200\r\nContent-Length: 99999999999\r\n\r\n");
    EXPECT_EQ(bare.conn->m_nStatus, 200);
    EXPECT_EQ(bare.c.GetResContentLength(bare.conn), -1);
}

// Header texts are stored as the code page reads them: ASCII widened as it
// stands, GBK decoded, a zero byte ending the text, names lower-cased; short
// ASCII texts take a faster road than the rest, and both must agree with
// CVString's own conversion.
TEST(ReplyParse, HeaderTextsAreThoseTheCodePageGives) {
    const std::string longValue(300, 'v');
    const struct {
        std::string name, value;
    } lines[] = {
        {"X-Plain", "abc 123"},
        {"X-Gbk", "\xD6\xD0\xCE\xC4 text"},
        {"X-\xB5\xD8Name", "v"},
        {"X-Euro", "\x80 sign"},
        {"X-Empty", ""},
        {"X-Long", longValue},
        {std::string("X-Zero\0Tail", 11), std::string("before\0after", 12)},
        {"MiXeD-CaSe", "KeepCase"},
    };
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (const auto& l : lines) reply += l.name + ": " + l.value + "\r\n";
    reply += "\r\n";
    Parsed p(reply);
    EXPECT_EQ(p.conn->m_resHeaders.GetCount(), static_cast<int>(std::size(lines)));
    for (const auto& l : lines) {
        CVString name(l.name.c_str());
        name.MakeLower();
        const CVString want(l.value.c_str());
        CVString got;
        ASSERT_TRUE(p.conn->m_resHeaders.Lookup(name, got)) << l.name;
        EXPECT_EQ(got.Compare(want), 0) << l.name;
        EXPECT_EQ(got.GetLength(), want.GetLength()) << l.name;
    }
}

// A GET block is taken only as the part it asked for.
TEST(ReplyParse, BlocksAreAcceptedOnlyAsTheirOwnRange) {
    const struct {
        const char* header;
        int accepted;
    } cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/9\r\nContent-Length: 9\r\n\r\n", 1},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-4/9\r\nContent-Length: 5\r\n\r\n", 0},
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
        // Leading zeros and trailer fields are part of the format.
        {"0005\r\nhello\r\n000\r\n\r\n", 1, "hello"},
        {"00000000000000000000003\r\nabc\r\n0\r\n\r\n", 1, "abc"},
        {"5\r\nhello\r\n0\r\nExpires: never\r\nX-Sum:1\r\n\r\n", 1, "hello"},
        {"5\r\nhello\r\n0\r\nX-Sum: 1\r\n", 0, nullptr},
        {"5\r\nhello\r\n0\r\nno colon\r\n\r\n", -3, nullptr},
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

// What the framing announces decides when a reply or block is complete;
// a length or range that cannot be read, or is not the one asked, refuses
// the reply. The parts are received in full except the last byte, then the
// last byte arrives.
TEST(ReplyParse, LengthsAndRangesMustParseAndMatchTheRequest) {
    const struct {
        const char* reply;
        int accepted;
        int length;  // of the whole reply once complete
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 005 \r\n\r\nhello", 1, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5 0\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhello", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 1, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Length: 5\r\n\r\nhello", 0, 0},
        // A block's length is its range when no Content-Length is given.
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/9\r\n\r\n123456789", 1, 9},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/9\r\nContent-Length: 8\r\n\r\n12345678", 0, 0},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/4294967296\r\n\r\n123456789", 0, 0},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/*\r\n\r\n123456789", 0, 0},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/9x\r\n\r\n123456789", 0, 0},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-8/8\r\n\r\n123456789", 0, 0},
        // Asked 0 to 20479 of 50000: to the end of the file is not that.
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-49999/50000\r\n\r\n", 0, 0},
        {"HTTP/1.1 206 P\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 0-4/5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, 0},
        // No body whatever the headers say.
        {"HTTP/1.1 204 No Content\r\n\r\n", 1, 0},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", 1, 0},
        {"HTTP/1.1 101 Switching\r\n\r\n", 0, 0},
        {"garbage\r\n\r\n", 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        const std::string reply = k.reply;
        const size_t end = reply.find("\r\n\r\n") + 4;
        if (reply.size() == end) {
            Parsed p(reply);
            ASSERT_EQ(p.accepted, k.accepted);
            if (k.accepted) {
                EXPECT_EQ(p.c.IsReadFinished(p.conn), 1);
            }
            continue;
        }
        Parsed p(reply.substr(0, reply.size() - 1));
        ASSERT_EQ(p.accepted, k.accepted);
        if (!k.accepted) continue;
        EXPECT_EQ(p.c.IsReadFinished(p.conn), 0);
        p.buf[static_cast<size_t>(p.conn->m_nWritePos)] = reply.back();
        ++p.conn->m_nWritePos;
        EXPECT_EQ(p.c.IsReadFinished(p.conn), 1);
        EXPECT_EQ(p.length, static_cast<unsigned int>(k.length));
    }
}

// A redirect is followed only to an http(s) URL on the host and port of the
// request it answers, read as a URL parser reads them.
TEST(ReplyParse, RedirectsAreFollowedOnlyToTheSameHost) {
    const struct {
        const char* to;
        int followed;
    } cases[] = {
        {"http://service.host/b", 1},
        {"HTTP://Service.HOST/b?q=1", 1},
        {"http://service.host:80/b", 1},
        {"http://service.host", 1},
        {"http://service.host?next=@other.host/", 1},
        {"http://service.host#@other.host", 1},
        {"http://service.host@other.host/x", 0},
        {"http://service.host:80@other.host/x", 0},
        {"http://user:pw@service.host/x", 0},
        {"http://service.host\\@other.host/x", 0},
        {"http://service.host.other.host/x", 0},
        {"http://other.host/?u=http://service.host/", 0},
        {"http://service.host:8080/x", 0},
        {"http://service.host:80x/x", 0},
        {"https://service.host/x", 0},
        {"file://service.host/etc/passwd", 0},
        {"ftp://service.host/x", 0},
        {"javascript:alert(1)//service.host", 0},
        {"//service.host/x", 0},
        {"/x", 0},
        {"http:///x", 0},
        {"http://serv ice.host/x", 0},
        {"http://%73ervice.host/x", 0},
    };
    zmtest::EngineEnv env;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.to);
        CHttpClient c;
        c.m_strLastReqUrl = "http://service.host/a";
        c.m_strRedirectUrl = k.to;
        EXPECT_EQ(c.RepeatLastReq(1, nullptr), k.followed);
        EXPECT_EQ(CHttpClient::RedirectAllowed("http://service.host/a", k.to), k.followed);
    }
    EXPECT_EQ(CHttpClient::RedirectAllowed("https://service.host/a", "https://service.host:443/b"), 1);
    EXPECT_EQ(CHttpClient::RedirectAllowed("service.host/a", "http://service.host/b"), 0);
}

}  // namespace
