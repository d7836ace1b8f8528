// The response helpers without a network: folding a header block, header
// lookups, the status line and chunk-size lines.
#include "IDMHTTP.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The engine serves here only as the holder of the header buffer and file names, so no DM thread,
// peer or IDMHTTP_Init is needed.
class HttpResponse : public ::testing::Test {
protected:
    void SetUp() override { IDMHTTP_CreateInstance(&e); }
    void TearDown() override { IDMHTTP_Release(e); }
    // The block as the engine holds it after reading: folded.
    void setHeader(const std::string &raw)
    {
        // Cuts a block that is longer than the engine's buffer; the folding below then works in
        // place.
        snprintf(e->responseHeader, sizeof e->responseHeader, "%s", raw.c_str());
        DMHTTP_SkipLWS(e->responseHeader);
    }
    // Returns the status together with the text. size is what the lookup is told about the buffer
    // and may be smaller than out to provoke an overflow, but must not exceed its 256 bytes.
    std::pair<DM_Status, std::string> value(const char *name, size_t size = 64)
    {
        char out[256] = "";
        DM_Status st = IDMHTTP_GetHeaderValue(e, e->responseHeader, name, out, size);
        return {st, out};
    }
    IDMHTTP_Engine *e = nullptr;
};

TEST_F(HttpResponse, FoldsContinuationLinesAndBlanks)
{
    setHeader("HTTP/1.1 200 OK\r\nX-A: one\r\n   two\r\nX-B:\t \tthree\r\n\r\n");
    // CR LF becomes LF, the line break and blanks before "two" shrink to one blank, and so do the
    // tab, blank and tab before "three".
    EXPECT_STREQ("HTTP/1.1 200 OK\nX-A: one two\nX-B: three\n\n", e->responseHeader);
}

TEST_F(HttpResponse, LooksUpHeadersAtLineStartsOnly)
{
    // Content-Location ends in the wanted name and X-Q quotes it, and both stand before the real
    // field, so a plain text search would find the wrong one.
    setHeader("HTTP/1.1 302 Found\r\nContent-Location: /wrong\r\nX-Q: \"location: /quoted\"\r\n"
              "content-length: 12 \r\nLocation : /right\r\nEmpty:\r\n\r\n");
    struct Case {
        const char *name;
        DM_Status status;
        const char *value;
        // "/right" needs seven bytes with its terminator: size 6 gives 521 and no text, size 7
        // just fits. An empty field and a missing one both give 3.
        size_t size;
    } cases[] = {
        {"location", 0, "/right", 64},   {" Content-Length\t", 0, "12", 64}, {"content-location", 0, "/wrong", 64},
        {"empty", 3, "", 64},            {"missing", 3, "", 64},           {"location", 521, "", 6},
        {"location", 0, "/right", 7},    {"", 1, "", 64},
    };
    for (const Case &c : cases) {
        auto r = value(c.name, c.size);
        EXPECT_EQ(c.status, r.first) << c.name;
        EXPECT_EQ(c.value, r.second) << c.name;
    }
    // A quote that is never closed makes the lookup fail with 1 instead of running past the end of
    // the block.
    setHeader("HTTP/1.1 200 OK\r\nX: \"open\r\n\r\n");
    EXPECT_EQ(1u, value("x").first);
}

TEST_F(HttpResponse, ParsesStatusLines)
{
    struct Case {
        const char *line;
        DM_Status status;
        // version counts 0 for HTTP/0.9, 1 for 1.0 and 2 for 1.1. Another version gives 503, a
        // line that does not parse gives 504.
        uint32_t version, code;
        const char *reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", 0, 2, 200, "OK"},
        {"http/1.0 404 Not Found", 0, 1, 404, "Not Found"},
        {"HTTP/0.9 206 ", 0, 0, 206, ""},
        {"HTTP/2.0 200 OK", 503, 0, 0, ""},
        {"HTTP/1.1 2x0 OK", 504, 0, 0, ""},
        {"HTTX/1.1 200 OK", 504, 0, 0, ""},
        {"HTTP/1.1", 504, 0, 0, ""},
        // A long reason phrase is cut to 31 characters; the status stays.
        {"HTTP/1.1 200 0123456789012345678901234567890123456789", 0, 2, 200, "0123456789012345678901234567890"},
    };
    for (const Case &c : cases) {
        setHeader(std::string(c.line) + "\r\n\r\n");
        IDMHTTP_StatusLine s{};
        EXPECT_EQ(c.status, DMHTTP_GetStatus(e, &s)) << c.line;
        // After a failure the fields are not compared; only the status counts.
        if (c.status != 0)
            continue;
        EXPECT_EQ(c.version, s.version) << c.line;
        EXPECT_EQ(c.code, s.code) << c.line;
        EXPECT_STREQ(c.reason, s.reason) << c.line;
    }
}

TEST_F(HttpResponse, ReadsChunkSizes)
{
    struct Case {
        const char *line;
        DM_Status status;
        // Sizes are hexadecimal: "1a" is 16 + 10 = 26, and "10;name=v" is 16 with the extension
        // ignored. "FFFFFFFF" is the largest 32-bit value, so "100000000" overflows and gives 7.
        uint32_t size;
    } cases[] = {
        {"1a", 0, 26},        {"FFFFFFFF", 0, 0xFFFFFFFFu}, {"10;name=v", 0, 16}, {"10 ; x", 0, 16},
        {"0", 0, 0},          {"100000000", 7, 0},          {"1z", 7, 0},        {"", 7, 0},
        {" 5", 7, 0},         {"5 x", 7, 0},                {"-1", 7, 0},
    };
    for (const Case &c : cases) {
        // A value no case expects, so that the "0" line passes only if the parser really stores 0.
        uint32_t size = 12345;
        EXPECT_EQ(c.status, DMHTTP_ParseChunkSize(c.line, strlen(c.line), &size)) << c.line;
        if (c.status == 0) {
            EXPECT_EQ(c.size, size) << c.line;
        }
    }
}

} // namespace

namespace {

// A chunked body lying raw in the spool file becomes plain data in the
// reply file.
TEST_F(HttpResponse, TurnsASpooledChunkedBodyIntoData)
{
    char dir[] = "/tmp/dmchunkXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string spool = std::string(dir) + "/spool", reply = std::string(dir) + "/reply";
    struct Case {
        std::string raw;
        // A bad size line gives 511 after a chunk has been decoded, whose data stays in the reply,
        // and 5 when it is the very first line.
        DM_Status status;
        std::string data;
    } cases[] = {
        {"5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", 0, "hello world"},
        {"5\r\nhello\r\nzz\r\n", 511, "hello"},
        {"zz\r\n", 5, ""},
    };
    for (const Case &c : cases) {
        FILE *f = fopen(spool.c_str(), "wb");
        fwrite(c.raw.data(), 1, c.raw.size(), f);
        fclose(f);
        // Empties the reply file, which still holds "hello world" from the first case when the
        // second begins.
        fclose(fopen(reply.c_str(), "wb"));
        // The engine keeps only this pointer, so spool must outlive its use; replyFile is an array
        // and gets a copy.
        e->spoolFile = spool.c_str();
        snprintf(e->replyFile, sizeof e->replyFile, "%s", reply.c_str());
        EXPECT_EQ(c.status, DMHTTP_ProcessChunkedData(e)) << c.raw;
        std::string got;
        f = fopen(reply.c_str(), "rb");
        char buf[64];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            got.append(buf, n);
        fclose(f);
        EXPECT_EQ(c.data, got) << c.raw;
    }
    // Drops the pointer before spool goes out of scope, as the engine is released later, in
    // TearDown. Without a spool file the call has nothing to decode and returns 0.
    e->spoolFile = nullptr;
    EXPECT_EQ(0u, DMHTTP_ProcessChunkedData(e));
    unlink(spool.c_str());
    unlink(reply.c_str());
    // Works only on an empty folder, hence after both files are gone.
    rmdir(dir);
}

} // namespace

namespace {

// How a header frames its body: every Content-Length and Transfer-Encoding
// field counts, not only the first, and a field name never ends in blanks.
TEST(HttpFraming, ReadsEveryLengthAndCodingField)
{
    struct Case {
        const char *fields; // after the status line, before the empty line
        // 0 means no such field, 1 that all values agree, even if repeated as in "5, 5", and -1
        // that they differ or one is not a plain number that fits.
        int32_t lengths;
        uint64_t length;
        // coding is 1 for exactly one "chunked", -1 for anything else and 0 without the field.
        // blank is 1 when a blank or tab stands between a field name and its colon; a colon in a
        // continuation line or a value does not count.
        int32_t coding, blank;
    } cases[] = {
        {"X-A: b\r\n", 0, 0, 0, 0},
        {"Content-Length: 12\r\n", 1, 12, 0, 0},
        {"content-length: 5\r\nContent-Length:5\r\n", 1, 5, 0, 0},
        {"Content-Length: 5, 5\r\n", 1, 5, 0, 0},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", -1, 0, 0, 0},
        {"Content-Length: 5, 6\r\n", -1, 0, 0, 0},
        {"Content-Length: 5x\r\n", -1, 0, 0, 0},
        {"Content-Length: -1\r\n", -1, 0, 0, 0},
        {"Content-Length: 99999999999999999999999\r\n", -1, 0, 0, 0},
        {"Content-Length:\r\n", -1, 0, 0, 0},
        {"X-Content-Length: 7\r\n", 0, 0, 0, 0},
        {"Transfer-Encoding: chunked\r\n", 0, 0, 1, 0},
        {"transfer-encoding:  Chunked \r\n", 0, 0, 1, 0},
        {"Transfer-Encoding: gzip, chunked\r\n", 0, 0, -1, 0},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 0, 0, -1, 0},
        {"Transfer-Encoding: chunked, chunked\r\n", 0, 0, -1, 0},
        {"Transfer-Encoding: identity\r\n", 0, 0, -1, 0},
        {"Transfer-Encoding:\r\n", 0, 0, -1, 0},
        {"Transfer-Encoding: chunkedx\r\n", 0, 0, -1, 0},
        {"Content-Length : 7\r\n", 0, 0, 0, 1},
        {"X-A\t: b\r\nContent-Length: 2\r\n", 1, 2, 0, 1},
        {"X-A: folded\r\n more : text\r\n", 0, 0, 0, 0},
        {"X-A: b : c\r\n", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        // The status line holds a blank before a colon on purpose: it is not a field and must not
        // set blank.
        std::string raw = std::string("HTTP/1.1 200 OK : yes\r\n") + c.fields + "\r\n";
        // Takes the block as received, while the two functions below take the folded copy.
        EXPECT_EQ(c.blank, DMHTTP_BlankBeforeColon(raw.c_str()));
        // Folding rewrites its argument, so it gets a writable copy closed with a zero byte.
        std::vector<char> folded(raw.begin(), raw.end());
        folded.push_back(0);
        DMHTTP_SkipLWS(folded.data());
        uint64_t length = 0;
        EXPECT_EQ(c.lengths, DMHTTP_ContentLengths(folded.data(), &length));
        // length is compared only when there is one agreed value.
        if (c.lengths == 1) {
            EXPECT_EQ(c.length, length);
        }
        EXPECT_EQ(c.coding, DMHTTP_TransferCoding(folded.data()));
    }
}

} // namespace
