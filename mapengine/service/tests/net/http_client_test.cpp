/*
 * Drives the HTTP client over real sockets against the map-service child and checks both ends: the
 * requests the service logged, and the events and buffer the client hands back. A test starts a
 * request on a Client, blocks in WaitEnd until the socket side posts an end event, then reads the
 * body and splits the logged requests. The event log keeps old entries, so it is cleared before a
 * further request whose end is awaited. Clients are locals of the test body and are shut down
 * before TearDown takes the engine away.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "HttpClient.h"
#include "MapServiceFixture.h"
#include "ServiceHosts.h"

using namespace zmengine;
using namespace zmtest;

namespace {

const char kTargetHost[] = "http://svc.fixture.test";

// Header lines of a logged request, its request line first.
struct Request {
    std::string line;
    // A set, so tests do not depend on header order; identical lines collapse into one.
    std::set<std::string> headers;
    std::string body;
};

Request Split(const std::string& raw) {
    Request r;
    // Without a blank line the whole text counts as head and the body stays empty.
    const size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    std::istringstream in(head);
    std::string l;
    bool first = true;
    while (std::getline(in, l)) {
        // getline cuts at the line feed only; the last head line has no carriage return, since the
        // cut at the blank line removed it.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (first)
            r.line = l;
        else
            r.headers.insert(l);
        first = false;
    }
    return r;
}

// Matches the name with its case and the following ": ", so for "Range: bytes=0-20479" the value
// starts at index 7. A missing header and an empty one both give "".
std::string Header(const Request& r, const std::string& name) {
    for (const std::string& h : r.headers)
        if (h.compare(0, name.size() + 2, name + ": ") == 0) return h.substr(name.size() + 2);
    return "";
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test runs with a null
        // env.
        ASSERT_TRUE(svc.ok());
        env.reset(new NetEnv(svc));
    }
    // Stops the engine while the service process still runs; svc goes later, with the test object.
    void TearDown() override { env.reset(); }

    // The id is a local copy, so an id written back by RequestGet is lost here; tests that need it
    // call RequestGet themselves.
    int Get(Client& cl, const std::string& path, unsigned long id = 7) {
        CVString url((std::string(kTargetHost) + path).c_str());
        return cl.c.RequestGet(url, id, 0, 0, nullptr);
    }
    std::string Relay(const std::string& path, const char* rc) {
        return "GET /?qt=rg&url=" + Percent(std::string(kTargetHost) + path) + rc + " HTTP/1.1";
    }
    // Puts a file in the service's root, from where the tests fetch it as /file/ plus the name.
    // The assertion leaves only this helper, not the calling test.
    void WriteFile(const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((svc.root() + "/" + name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    // Declared before env, so the service outlives the engine even without TearDown.
    MapService svc;
    std::unique_ptr<NetEnv> env;
};

// ---------------------------------------------------------------- requests

TEST_F(HttpClientTest, RelayedGetsCarryTheGatewayPathRangeAndHeaders) {
    // The relay's rc parameter follows from the request type, and offline images add a further
    // parameter; gzip only decides one header.
    const struct {
        EN_HTTP_REQ_TYPE type;
        int gzip;
        const char* rc;
    } cases[] = {
        {EN_HTTP_REQ_MAPIMAGE, 0, "&rc=1"},
        {EN_HTTP_REQ_CITY, 1, "&rc=0"},
        {EN_HTTP_REQ_OFFLINEIMAGE, 0, "&rc=2&pro=sdk"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rc);
        // The service's log grows over the cases, so each one is judged by what it added.
        const size_t before = svc.Requests().size();
        env->events().Clear();
        Client cl(k.type, 256000, k.gzip);
        ASSERT_EQ(Get(cl, "/gen/100"), 1);
        const Event e = env->events().WaitEnd();
        EXPECT_EQ(e.message, 1003);
        EXPECT_EQ(e.wparam, static_cast<int>(k.type));
        EXPECT_EQ(e.lparam, 7);
        const auto reqs = svc.Requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const Request r = Split(reqs.back());
        EXPECT_EQ(r.line, Relay("/gen/100", k.rc));
        std::set<std::string> want = {
            "Host: gw.fixture.test:80",
            "Accept: */*",
            "Cache-Control: no-cache",
            "User-Agent: Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)",
            "Connection: Keep-Alive",
            "Range: bytes=0-20479",
            "X-Online-Host: gw.fixture.test:80",
        };
        if (k.gzip) want.insert("Accept-Encoding: gzip");
        // Compares the whole set, so an unexpected extra header fails as well as a missing one.
        EXPECT_EQ(r.headers, want);
        // A GET must end at its blank line, with no body after it.
        EXPECT_EQ(reqs.back().substr(reqs.back().size() - 4), "\r\n\r\n");
        EXPECT_EQ(cl.Body(), Generated(100));
    }
}

// The relay made for a URL is used again for its further blocks only while
// the gateway and the request type stay what they were.
TEST_F(HttpClientTest, RelayFollowsTheGatewayAndTypeOfEachRequest) {
    // One client asks for the same URL three times, so a relay kept from the request before would
    // show as an old gateway or an old rc. The proxy address stays the fixture's, so gw2 changes
    // only what the requests say, not where they go.
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/100"), 1);
    ASSERT_EQ(env->events().WaitEnd().message, 1003);
    SetServiceHost(SERVICE_GATEWAY, "gw2.fixture.test");
    env->events().Clear();
    ASSERT_EQ(Get(cl, "/gen/100"), 1);
    ASSERT_EQ(env->events().WaitEnd().message, 1003);
    // The gateway is still gw2 here, so the third request must combine the new type's rc=1 with
    // the second gateway.
    cl.c.SetRequestType(EN_HTTP_REQ_MAPIMAGE);
    env->events().Clear();
    ASSERT_EQ(Get(cl, "/gen/100"), 1);
    ASSERT_EQ(env->events().WaitEnd().message, 1003);
    SetServiceHost(SERVICE_GATEWAY, "gw.fixture.test");
    const auto reqs = svc.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    const Request first = Split(reqs[0]), second = Split(reqs[1]), third = Split(reqs[2]);
    EXPECT_EQ(first.line, Relay("/gen/100", "&rc=0"));
    EXPECT_EQ(Header(first, "Host"), "gw.fixture.test:80");
    EXPECT_EQ(second.line, Relay("/gen/100", "&rc=0"));
    EXPECT_EQ(Header(second, "Host"), "gw2.fixture.test:80");
    EXPECT_EQ(Header(second, "X-Online-Host"), "gw2.fixture.test:80");
    EXPECT_EQ(third.line, Relay("/gen/100", "&rc=1"));
    EXPECT_EQ(Header(third, "Host"), "gw2.fixture.test:80");
}

TEST_F(HttpClientTest, PostGoesDirectWithFormBodyLengthTypeAndRange) {
    // With no proxy the client connects to the URL's own host, so the request line holds the plain
    // path and X-Online-Host is absent.
    env->SetProxy("");
    Client cl(EN_HTTP_REQ_LOCATION, 10240, 1);
    cl.c.ClearPostParam();
    cl.c.AddPostParam(CVString("bloc"), CVString("YWJj0983cd24fb"));
    CVString url(("http://127.0.0.1:" + std::to_string(svc.port()) + "/loc").c_str());
    ASSERT_EQ(cl.c.RequestPost(url, 42), 1);
    const Event e = env->events().WaitEnd();
    EXPECT_EQ(e.message, 1003);
    EXPECT_EQ(e.lparam, 42);
    const Request r = Split(svc.Requests().back());
    EXPECT_EQ(r.line, "POST /loc HTTP/1.1");
    EXPECT_EQ(r.body, "bloc=YWJj0983cd24fb");
    // Five bytes for "bloc=" and fourteen for the value.
    EXPECT_EQ(Header(r, "Content-Length"), "19");
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(r, "Range"), "bytes=0-20479");
    EXPECT_EQ(Header(r, "Host"), "127.0.0.1:" + std::to_string(svc.port()));
    EXPECT_EQ(Header(r, "X-Online-Host"), "");
    EXPECT_NE(cl.Body().find("\"error\":0"), std::string::npos);
}

TEST_F(HttpClientTest, SameUrlWhileBusyReturnsTheRunningId) {
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/10?slow=600", 5), 1);
    // Busy once the socket thread has started the connect.
    for (int i = 0; i < 200 && !cl.c.IsBusy(nullptr); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(cl.c.IsBusy(nullptr), 1);
    unsigned long id = 99;
    CVString url((std::string(kTargetHost) + "/gen/10?slow=600").c_str());
    // The refused call returns 0 and overwrites 99 with the id of the request under way, so the
    // caller can wait for that one; the service sees a single request.
    EXPECT_EQ(cl.c.RequestGet(url, id, 0, 0, nullptr), 0);
    EXPECT_EQ(id, 5u);
    const Event e = env->events().WaitEnd();
    EXPECT_EQ(e.message, 1003);
    EXPECT_EQ(e.lparam, 5);
    EXPECT_EQ(svc.Requests().size(), 1u);
}

TEST_F(HttpClientTest, NetworkStatusGoesToTheUserInterfaceForItsTypes) {
    for (EN_HTTP_REQ_TYPE type : {EN_HTTP_REQ_SEARCH, EN_HTTP_REQ_CITY}) {
        // Cleared before each client, so the statuses of the type before are not counted again.
        env->events().Clear();
        Client cl(type, 256000, 0);
        CVString url((std::string(kTargetHost) + "/gen/10").c_str());
        unsigned long id = 3;
        // Passes 1 where Get passes 0, so this test cannot use the helper.
        ASSERT_EQ(cl.c.RequestGet(url, id, 1, 0, nullptr), 1);
        EXPECT_EQ(env->events().WaitEnd().message, 1003);
        std::vector<int> status;
        // Read after the end event, by which time the statuses of this request have been posted.
        for (const Event& e : env->events().All())
            if (e.bus == 2) {
                EXPECT_EQ(e.message, 2002);
                EXPECT_EQ(e.wparam, static_cast<int>(type));
                status.push_back(e.lparam);
            }
        // Connecting, sending, then waiting for the reply; city updates post none.
        if (type == EN_HTTP_REQ_SEARCH)
            EXPECT_EQ(status, (std::vector<int>{3, 8, 6}));
        else
            EXPECT_TRUE(status.empty());
    }
}

// ---------------------------------------------------------------- replies

TEST_F(HttpClientTest, LongReplyIsFetchedInThreeBlocks) {
    // Blocks are 20480 bytes, so 50000 bytes need three: two full ones and 9040 bytes from 40960
    // on. The last range still names a full block, up to 61439, past the end of the reply.
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/50000"), 1);
    const Event e = env->events().WaitEnd();
    EXPECT_EQ(e.message, 1003);
    EXPECT_EQ(cl.length, 50000u);
    EXPECT_EQ(cl.Body(), Generated(50000));
    // Collected in a set because the three blocks travel on separate connections and may be logged
    // in any order.
    std::set<std::string> ranges;
    for (const auto& raw : svc.Requests()) ranges.insert(Header(Split(raw), "Range"));
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}));
    EXPECT_EQ(svc.Accepts(), 3);
    // The blocks finish separately, but the owner must hear of one completed reply.
    EXPECT_EQ(env->events().Count(1003), 1);
}

TEST_F(HttpClientTest, ReplyOfOneBlockUsesConnectionZeroOnly) {
    // Exactly one block long: the edge at which a further request would start at the reply's end
    // and fetch nothing.
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/20480"), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.length, 20480u);
    EXPECT_EQ(svc.Requests().size(), 1u);
    EXPECT_EQ(svc.Accepts(), 1);
}

TEST_F(HttpClientTest, BodiesAreDecodedToTheirBytes) {
    const std::string text(3000, 'm');
    WriteFile("t.txt", text);
    std::string gbk;
    // Bytes above 0x7F must arrive unchanged, since the client does no text conversion; 400 rounds
    // of five bytes make 2000.
    for (int i = 0; i < 400; ++i) gbk += "\xB1\xB1\xBE\xA9 ";
    WriteFile("gbk.txt", gbk);
    // Bytes that do not compress: the gzip body itself spans three blocks.
    std::string noise(60000, '\0');
    unsigned v = 1;
    // A fixed seed gives the same bytes in each run. Unsigned arithmetic wraps without undefined
    // behaviour, and the top byte is taken because the low bits of such a generator repeat
    // quickly.
    for (char& ch : noise) ch = static_cast<char>((v = v * 1103515245u + 12345u) >> 24);
    WriteFile("noise.bin", noise);
    // The gzip column is the client's setting and goes with gzip=1 in the path, which selects the
    // reply.
    const struct {
        const char* path;
        int gzip;
        std::string want;
    } cases[] = {
        {"/gen/5?chunked=5", 0, Generated(5)},
        {"/gen/7000?chunked=1000", 0, Generated(7000)},
        {"/gen/30000?gzip=1", 1, Generated(30000)},
        {"/file/t.txt?gzip=1", 1, text},
        {"/gen/3000?close=1", 0, Generated(3000)},
        {"/gen/200?redirect=", 0, "moved"},
        {"/file/gbk.txt", 0, gbk},
        {"/file/noise.bin?gzip=1", 1, noise},
        {"/file/gbk.txt?gzip=1&chunked=700", 1, gbk},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        env->events().Clear();
        Client cl(EN_HTTP_REQ_SEARCH, 256000, k.gzip);
        // A buffer that held something else: a decoded body leaves nothing
        // of it behind, a body that lands as it came leaves it past its end.
        std::fill(cl.buf.begin(), cl.buf.end(), '\xEE');
        ASSERT_EQ(Get(cl, k.path), 1);
        EXPECT_EQ(env->events().WaitEnd().message, 1003);
        EXPECT_EQ(cl.length, k.want.size());
        EXPECT_EQ(cl.Body(), k.want);
        const std::string path(k.path);
        const bool decoded = k.gzip || path.find("chunked=") != std::string::npos;
        // Counts the filler bytes left past the body. For the 3000 byte reply that is not decoded,
        // 256000 - 3000 = 253000 must remain; for the five byte chunked one, none.
        const size_t stale = static_cast<size_t>(std::count(cl.buf.begin() + cl.length, cl.buf.end(), '\xEE'));
        EXPECT_EQ(stale, decoded ? 0u : cl.buf.size() - cl.length);
    }
}

TEST_F(HttpClientTest, RedirectIsHandedToTheOwnerAndFollowedOnTheSameHostOnly) {
    // A redirect does not end the request by itself: the client posts 1120 and keeps the target as
    // its last request, and the owner decides by calling RepeatLastReq.
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    const std::string same = std::string(kTargetHost) + "/gen/64";
    ASSERT_EQ(Get(cl, "/gen/1?redirect=" + Percent(same)), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1120);
    CVString where;
    cl.c.GetLastReq(1, where);
    EXPECT_EQ(Narrow(where), same);
    env->events().Clear();
    EXPECT_EQ(cl.c.RepeatLastReq(1, nullptr), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.Body(), Generated(64));

    // Another host is not followed: nothing is sent, 1004.
    env->events().Clear();
    ASSERT_EQ(Get(cl, "/gen/1?redirect=" + Percent("http://other.fixture.test/gen/64")), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1120);
    // Taken after the 1120 event, so the redirecting request itself is already counted.
    const size_t sent = svc.Requests().size();
    env->events().Clear();
    EXPECT_EQ(cl.c.RepeatLastReq(1, nullptr), 0);
    // Counted without waiting, so 1004 must have been posted by the time RepeatLastReq returns.
    EXPECT_EQ(env->events().Count(1004), 1);
    EXPECT_EQ(svc.Requests().size(), sent);
}

TEST_F(HttpClientTest, GatewayPageIsRepeatedAndEndsAfterFiveRedirectsInARow) {
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/300?wml=once"), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1120);
    CVString where;
    cl.c.GetLastReq(1, where);
    // The gateway's page names no new target, so the request to repeat is the original URL.
    EXPECT_EQ(Narrow(where), std::string(kTargetHost) + "/gen/300?wml=once");
    env->events().Clear();
    EXPECT_EQ(cl.c.RepeatLastReq(1, nullptr), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.Body(), Generated(300));

    // This request and five accepted repeats each bring a 1120, six in all; the repeat after the
    // sixth is refused. The redirect answered above does not count towards the five, since a
    // completed reply lies between.
    ASSERT_EQ(Get(cl, "/gen/300?wml=always"), 1);
    for (int i = 0; i < 5; ++i) {
        env->events().Clear();
        ASSERT_EQ(env->events().WaitEnd().message, 1120) << i;
        env->events().Clear();
        ASSERT_EQ(cl.c.RepeatLastReq(1, nullptr), 1);
    }
    EXPECT_EQ(env->events().WaitEnd().message, 1120);
    env->events().Clear();
    EXPECT_EQ(cl.c.RepeatLastReq(1, nullptr), 0);
    EXPECT_EQ(env->events().Count(1004), 1);
}

TEST_F(HttpClientTest, TruncatedReplyResumesWithRange) {
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/15000?truncate=6000"), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.Body(), Generated(15000));
    const auto reqs = svc.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The 6000 bytes received are kept and the request resumes at offset 6000; the range still
    // ends at 20479, the end of the first block.
    EXPECT_EQ(Header(Split(reqs[1]), "Range"), "bytes=6000-20479");
}

// Owners on two threads start and cancel requests while the socket thread
// reads replies into the same client: the two client locks are taken in one
// order on both paths, so this neither deadlocks nor races.
TEST_F(HttpClientTest, RequestsFromOtherThreadsWhileRepliesArrive) {
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    std::atomic<bool> stop{false};
    // The two threads ask for different sizes, 30000 to 36000 and 30001 to 36001, so their URLs
    // never match, and pause 40 and 53 ms, so their calls keep shifting against each other.
    auto owner = [&](int which) {
        for (int i = 0; !stop.load(); ++i) {
            CVString url((std::string(kTargetHost) + "/gen/" + std::to_string(30000 + (i % 7) * 1000 + which)).c_str());
            unsigned long id = static_cast<unsigned long>(i);
            // The result is ignored, since the other thread may have a request running or cancel
            // this one; only the locking matters here.
            cl.c.RequestGet(url, id, 1, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + which * 13));
            if (i % 3 == 0) cl.c.CancelRequest(nullptr);
            int bytes = 0;
            cl.c.GetSocketStatus(bytes);
        }
    };
    std::thread a(owner, 0), b(owner, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    a.join();
    b.join();
    env->events().Clear();
    // 45000 is outside the threads' sizes, so this cannot be taken for a request still running.
    // Their ids count up from 0, one per pause of at least 40 ms, and stay well below 77 in the
    // 1.5 seconds.
    ASSERT_EQ(Get(cl, "/gen/45000", 77), 1);
    // WaitEnd would accept the late end of an older request, so this waits for id 77 itself.
    EXPECT_TRUE(env->events().WaitFor(
        [](const std::vector<Event>& all) {
            for (const Event& e : all)
                if (e.bus == 1 && e.message == 1003 && e.lparam == 77) return true;
            return false;
        },
        15000));
    EXPECT_EQ(cl.Body(), Generated(45000));
}

// ---------------------------------------------------------------- connects

std::atomic<int> g_failuresLeft{0};
int FlakyResolver(const char* host, uint32_t* address) {
    // fetch_sub returns the value before the decrement: starting at 2, the calls see 2, 1 and 0,
    // so two fail and the third succeeds. Further calls go below zero and succeed too.
    if (g_failuresLeft.fetch_sub(1) > 0) return 0;
    (void)host;
    *address = htonl(0x7F000001);
    return 1;
}

TEST_F(HttpClientTest, ThreeConnectErrorsGiveOne1004AndTwoAreRetried) {
    // A host name instead of an address, so connecting has to go through the resolver.
    env->SetProxy("proxy.fixture.test:" + std::to_string(svc.port()));
    // The resolver is set for the whole class, not for one manager, so it is put back at the end
    // or later tests would use it.
    CVSocketMan::SetResolver(FlakyResolver);
    // Three failures use up the attempts and end in 1004; after two, the third attempt succeeds
    // and the owner sees no error.
    for (int failures : {3, 2}) {
        SCOPED_TRACE(failures);
        env->events().Clear();
        g_failuresLeft = failures;
        Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
        ASSERT_EQ(Get(cl, "/gen/10"), 1);
        const Event e = env->events().WaitEnd(15000);
        EXPECT_EQ(e.message, failures == 3 ? 1004 : 1003);
        EXPECT_EQ(env->events().Count(1004), failures == 3 ? 1 : 0);
        if (failures == 3) {
            // The request given up stays known: it can be repeated.
            env->events().Clear();
            g_failuresLeft = 0;
            // Works without the URL being given again, which shows that 1004 did not clear the
            // last request.
            EXPECT_EQ(cl.c.RepeatLastReq(0, nullptr), 1);
            EXPECT_EQ(env->events().WaitEnd().message, 1003);
            EXPECT_EQ(cl.Body(), Generated(10));
        }
    }
    CVSocketMan::SetResolver(nullptr);
}

std::atomic<int> g_resolves{0};
int CountingResolver(const char*, uint32_t* address) {
    // Atomic, because the count is read on the test's thread while lookups may run on another.
    ++g_resolves;
    *address = htonl(0x7F000001);
    return 1;
}

TEST_F(HttpClientTest, DnsCacheResolvesEachHostOnce) {
    // The socket manager holds a pointer to this local, so it must be detached before the test
    // returns.
    CDNSCache cache;
    env->sockets().SetDnsCache(&cache);
    env->SetProxy("proxy.fixture.test:" + std::to_string(svc.port()));
    CVSocketMan::SetResolver(CountingResolver);
    g_resolves = 0;
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/50000"), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.Body(), Generated(50000));
    // A reply of 50000 bytes takes three connections to the same proxy name; only the first may
    // reach the resolver.
    EXPECT_EQ(g_resolves.load(), 1);
    CVString host("proxy.fixture.test");
    unsigned int address = 0, port = 0;
    ASSERT_EQ(cache.GetHostByName(host, address, port), 1);
    // The cache returns both address and port in network byte order, so the expected values are
    // converted.
    EXPECT_EQ(address, htonl(0x7F000001));
    EXPECT_EQ(port, htons(static_cast<uint16_t>(svc.port())));
    // Shuts the client down before the cache is detached, so no connection of its own is left to
    // use it; the destructor calls UnInit once more.
    cl.c.UnInit();
    env->sockets().SetDnsCache(nullptr);
    CVSocketMan::SetResolver(nullptr);
}

// ---------------------------------------------------------------- unsafe replies

TEST_F(HttpClientTest, RepliesThatDoNotFitOrLieEndWithAnError) {
    // A length of 0 means the kept bytes are not checked in that case, not that none are expected.
    // The capacity of 40960 holds exactly two blocks, so a third would start right at the buffer's
    // end and must not be requested.
    const struct {
        const char* path;
        int capacity;
        int gzip;
        int event;
        unsigned int length;  // contiguous bytes kept
    } cases[] = {
        {"/gen/10?flood=1", 256000, 0, 1007, 0},
        {"/gen/50000", 10240, 0, 1007, 10240},
        {"/gen/50000", 40960, 0, 1007, 40960},
        {"/gen/50000?lie=1", 256000, 0, 1006, 0},
        {"/gen/30000?close=1", 10240, 0, 1007, 10240},
        {"/gen/100?badchunk=1", 256000, 0, 1006, 0},
        {"/gen/100000?gzip=1", 4096, 1, 1007, 0},
        {"/gen/100?extra=50", 256000, 0, 1004, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " capacity " + std::to_string(k.capacity));
        env->events().Clear();
        const size_t before = svc.Requests().size();
        Client cl(EN_HTTP_REQ_SEARCH, k.capacity, k.gzip);
        ASSERT_EQ(Get(cl, k.path), 1);
        EXPECT_EQ(env->events().WaitEnd().message, k.event);
        // One event, and no block asked at or past the buffer's end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int ends = 0;
        // Counts the range 1003 to 1007 only, so a 1120 would not appear here.
        for (const Event& e : env->events().All()) ends += e.bus == 1 && e.message >= 1003 && e.message <= 1007;
        EXPECT_EQ(ends, 1);
        const auto reqs = svc.Requests();
        for (size_t i = before; i < reqs.size(); ++i) {
            const std::string range = Header(Split(reqs[i]), "Range");
            // Skips the six characters of "bytes=" and stops at the dash: "bytes=20480-40959"
            // gives 20480.
            const long first = std::atol(range.c_str() + 6);
            EXPECT_LT(first, k.capacity) << range;
        }
        if (k.event == 1007 && k.length) {
            EXPECT_EQ(cl.length, k.length);
        }
        if (k.length) {
            // The bytes that did fit must be the start of the reply, not only the right number of
            // bytes.
            EXPECT_EQ(std::string(cl.buf.data(), k.length), Generated(k.length));
        }
        if (std::string(k.path).find("lie=1") != std::string::npos) {
            // The refused blocks wrote nothing.
            EXPECT_EQ(std::string(cl.buf.data() + 20480, 40960), std::string(40960, '\0'));
        }
    }
}

TEST_F(HttpClientTest, WholeReplyForARangeEndsTheBlocks) {
    // The first request asks for bytes 0-20479 but gets all 50000. The client must take the reply
    // as complete, where the same size in blocks takes three requests.
    Client cl(EN_HTTP_REQ_SEARCH, 256000, 0);
    ASSERT_EQ(Get(cl, "/gen/50000?norange=1"), 1);
    EXPECT_EQ(env->events().WaitEnd().message, 1003);
    EXPECT_EQ(cl.length, 50000u);
    EXPECT_EQ(cl.Body(), Generated(50000));
    EXPECT_EQ(svc.Requests().size(), 1u);
}

}  // namespace
