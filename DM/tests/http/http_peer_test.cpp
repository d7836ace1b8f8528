// Whole exchanges of the engine on the DM thread against a Python peer that
// misbehaves on purpose (tests/http/data/http_peer.py): downloads into the
// spool file, resumes, chunked bodies, redirects, and every way an exchange
// fails. Timers are shortened to one second.
#include "IDMHTTP.h"
#include "PIO_File.h"
#include "http_fixture.hpp"


namespace {

using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

using httptest::readFile;
using httptest::sh;
using httptest::writeFile;

// What one exchange ended with, as the callback saw it on the DM thread.
struct Outcome {
    // Becomes true only on a response or an error, never on progress, so it marks the end of an
    // exchange; request() polls it.
    bool done = false;
    // A response fills status and leaves error 0, an error does the reverse, which is why the case
    // tables expect 0 in the field that does not apply.
    uint32_t kind = 0, error = 0, status = 0;
    bool partial = false;
    // body gathers the bytes handed over by progress callbacks and, after them, the last piece
    // that comes with the response.
    std::string replyFile, header, body;
    size_t progress = 0;
};

// Guards gOutcome, which the callback writes on the DM thread while the test thread polls and
// copies it.
std::mutex gLock;
Outcome gOutcome;

// The meaning of data depends on kind: progress comes as an IDMHTTP_Result whose data points to an
// IDMHTTP_Progress, a response is an IDMHTTP_Response itself, and an error is an IDMHTTP_Result
// carrying the code. A cast in the wrong branch would read another structure.
DM_Status callback(void *, uint32_t kind, void *data)
{
    std::lock_guard<std::mutex> g(gLock);
    if (kind == IDMHTTP_CB_PROGRESS) {
        auto *p = static_cast<IDMHTTP_Progress *>(static_cast<IDMHTTP_Result *>(data)->data);
        ++gOutcome.progress;
        // A progress call without bytes still counts as progress but adds nothing to the body.
        if (p->data != nullptr)
            gOutcome.body.append(reinterpret_cast<const char *>(p->data), p->length);
    } else if (kind == IDMHTTP_CB_RESPONSE) {
        auto *r = static_cast<IDMHTTP_Response *>(data);
        gOutcome.done = true;
        gOutcome.kind = kind;
        gOutcome.status = r->statusCode;
        gOutcome.partial = r->partial != 0;
        // Null becomes an empty string here and for replyFile, since a std::string must not be
        // built from a null pointer.
        gOutcome.header = r->header != nullptr ? r->header : "";
        gOutcome.replyFile = r->body->replyFile != nullptr ? r->body->replyFile : "";
        // Appends, since earlier pieces of an in-memory body are already there; lastLength covers
        // just this final piece.
        if (r->body->data != nullptr)
            gOutcome.body.append(reinterpret_cast<const char *>(r->body->data), r->body->lastLength);
    } else if (kind == IDMHTTP_CB_ERROR) {
        gOutcome.done = true;
        gOutcome.kind = kind;
        gOutcome.error = static_cast<IDMHTTP_Result *>(data)->code;
    }
    return 0;
}

// Answers 0 whatever size it is asked about. With it installed, the /blob download is expected to
// end with error 8.
int32_t noSpace(uint64_t) { return 0; }

// Folder of the certificates, shared by the whole suite; a test may add files to it, and they go
// when the folder is removed after the last test.
std::string gCerts;

// Owns one engine per test. Calls on the engine run on the DM thread through onDm, while the test
// thread waits for the callback to fill gOutcome. The usual order is peer(), init(), then
// request(), with engine fields changed between the last two because they are set on an
// initialized engine.
class HttpPeer : public SocketWorld {
protected:
    // Runs once for the suite, as making three RSA keys before each test would be slow.
    static void SetUpTestSuite() { gCerts = httptest::makeCertificates(); }
    static void TearDownTestSuite() { dmtest::removeTree(gCerts); }
    void SetUp() override
    {
        SocketWorld::SetUp();
        // The timings and the exchange limit are globals that outlive the test, so TearDown has to
        // put both back.
        saved_ = g_dmhttp_timings;
        savedExchangeMs_ = g_dmhttp_exchangeMs;
        // One second each keeps the time-out tests short;
        // GivesUpAfterThreeAttemptsAndEndsUnansweredRequests derives its lower bound of two
        // seconds from this.
        g_dmhttp_timings = {1000, 1000, 1000, 1000, 1000};
        reset();
        onDm([this] { IDMHTTP_CreateInstance(&e_); });
        dir_ = root_ + "/http";
        // Has to exist before peer() hands it to the Python script and before a test puts its
        // spool and reply files there.
        mkdir(dir_.c_str(), 0700);
        PLang_Char *ssl = nullptr;
        // The path comes back in allocated memory that the caller frees, here once the
        // certificates are copied.
        ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &ssl));
        httptest::installClientCertificates(gCerts, ssl);
        free(ssl);
    }
    // Releases the engine while onDm can still run, and leaves the base class for last.
    void TearDown() override
    {
        onDm([this] { IDMHTTP_Release(e_); });
        // Clears the check even when a test stopped while noSpace was installed, so the next test
        // does not inherit it.
        DMHTTP_setFreeSpaceCheck(nullptr);
        g_dmhttp_timings = saved_;
        g_dmhttp_exchangeMs = savedExchangeMs_;
        SocketWorld::TearDown();
    }
    static void reset()
    {
        std::lock_guard<std::mutex> g(gLock);
        gOutcome = Outcome{};
    }
    // Starts the Python peer on dir_ and learns its port from the line that begins with "PORT ".
    // With tls the server certificate and key follow as two more arguments. The peer lives as long
    // as the returned pointer, so a test must hold it through its exchanges.
    std::unique_ptr<Peer> peer(bool tls = false)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", DM_HTTP_PEER, dir_};
        if (tls) {
            argv.push_back(gCerts + "/srv.pem");
            argv.push_back(gCerts + "/srv.key");
        }
        auto p = std::make_unique<Peer>(argv, "PORT ");
        // Port 0 means that no port was reported, so the peer did not come up.
        EXPECT_NE(0, p->port());
        return p;
    }
    // Without arguments there is no proxy. Tests call it again on the same engine to start over
    // after a failure or before a new case. The ASSERT inside the lambda leaves only the lambda,
    // so a failed init is recorded but the test goes on.
    void init(const char *proxy = nullptr, uint16_t proxyPort = 0, const char *user = nullptr,
              const char *password = nullptr)
    {
        onDm([&] {
            ASSERT_EQ(0u, IDMHTTP_Init(e_, 1, 7, proxy, proxyPort, user, password, 0, "User-Agent: T\r\n",
                                       callback, nullptr));
        });
    }
    // One request; waits for its end and returns it.
    Outcome request(const std::string &url, const std::string &spool = "", const std::string &reply = "",
                    uint32_t method = IDMHTTP_GET, double seconds = 20)
    {
        // Must come before the send: a done left over from the previous exchange would end the
        // wait at once and return the old result.
        reset();
        // Starts as a failure, so a call that never ran cannot pass for success.
        DM_Status st = 1;
        // An empty spool or reply name is passed as null, which asks for the body in memory
        // instead of in a file.
        onDm([&] {
            st = IDMHTTP_SendRequest(e_, url.c_str(), method, nullptr, spool.empty() ? nullptr : spool.c_str(),
                                     reply.empty() ? nullptr : reply.c_str());
        });
        EXPECT_EQ(0u, st) << url;
        // A time-out records a failure but does not stop the test; the outcome is then returned as
        // far as it got, with done still false.
        EXPECT_TRUE(waitFor(
            [] {
                std::lock_guard<std::mutex> g(gLock);
                return gOutcome.done;
            },
            seconds))
            << url;
        std::lock_guard<std::mutex> g(gLock);
        return gOutcome;
    }
    // The bytes that downloads are compared with. No test writes this file, so read it only after
    // peer() has started the script on dir_.
    std::string blob() { return readFile(dir_ + "/blob"); }
    std::string url(const Peer &p, const std::string &path, const char *scheme = "http")
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(p.port()) + path;
    }
    // Requests the peer saw, in order, as text.
    std::vector<std::string> requests(Peer &p)
    {
        // The condition never holds, so this just collects the peer's output for 0.2 seconds and
        // lets late request lines arrive.
        p.waitUntil([] { return false; }, 0.2);
        std::vector<std::string> out;
        const std::string &o = p.output();
        // A line reads "REQ", the connection number, then the request in hex. "REQ 1 4745" gives
        // the number "1" between at + 4 and sp, the text "GE" from the hex, and the entry "1 GE".
        for (size_t at = 0; (at = o.find("REQ ", at)) != std::string::npos;) {
            size_t sp = o.find(' ', at + 4), nl = o.find('\n', at);
            std::string hexText = o.substr(sp + 1, nl - sp - 1), text;
            for (size_t i = 0; i + 1 < hexText.size(); i += 2)
                text += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
            out.push_back(o.substr(at + 4, sp - at - 4) + " " + text);
            // Goes on behind this line. If the newline is not there yet, at becomes npos, the next
            // find fails and the loop ends.
            at = nl;
        }
        return out;
    }

    // Created and released on the DM thread; tests touch its fields only inside onDm.
    IDMHTTP_Engine *e_ = nullptr;
    DMHTTP_Timings saved_{};
    uint32_t savedExchangeMs_ = 0;
    std::string dir_;
};

TEST_F(HttpPeer, DownloadsIntoTheReplyFile)
{
    auto p = peer();
    init();
    std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
    Outcome o = request(url(*p, "/blob"), spool, reply);
    EXPECT_EQ(IDMHTTP_CB_RESPONSE, o.kind);
    EXPECT_EQ(200u, o.status);
    EXPECT_FALSE(o.partial);
    EXPECT_EQ(reply, o.replyFile);
    // Counts progress callbacks, not bytes: the file has to arrive in more than a hundred steps.
    EXPECT_GT(o.progress, 100u);
    // Comparing inside EXPECT_TRUE keeps the binary blob out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(readFile(reply) == blob());
    EXPECT_NE(0, access(spool.c_str(), F_OK)); // moved, not copied
}

TEST_F(HttpPeer, InMemoryBodyArrivesInPieces)
{
    auto p = peer();
    init();
    // With neither a spool nor a reply file the body exists only as callback pieces, so equality
    // also proves that none is lost, doubled or out of order.
    Outcome o = request(url(*p, "/blob"));
    EXPECT_EQ(200u, o.status);
    EXPECT_TRUE(o.body == blob());
    EXPECT_EQ("", o.replyFile);
}

// A resume continues the file only on a 206 that starts at the offset.
TEST_F(HttpPeer, ResumesOnlyWhereThePartialAnswerFits)
{
    struct Case {
        const char *path;
        uint32_t kind, status, error;
        // With 206 the rest is added behind the first 1234567 bytes. With 200 the server sends the
        // file from its start, so the partial data must be replaced, not prefixed. In both cases
        // the reply equals the whole blob.
        bool complete; // else the partial file is left as it was
    } cases[] = {
        {"/blob", IDMHTTP_CB_RESPONSE, 206, 0, true},
        {"/blob200", IDMHTTP_CB_RESPONSE, 200, 0, true},
        {"/blob206wrong", IDMHTTP_CB_ERROR, 0, 7, false},
    };
    auto p = peer();
    const std::string whole = blob();
    const uint32_t offset = 1234567;
    for (const Case &c : cases) {
        std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
        // Written anew for each case, since a completed download moves the spool file away.
        writeFile(spool, whole.substr(0, offset));
        init();
        onDm([&] {
            // Asks for a new connection, so a case does not depend on how the previous one left
            // its own.
            e_->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
            // The Range header tells the server where to begin, while resume and resumeOffset tell
            // the engine what to hold the answer against; both must name the same offset.
            IDMHTTP_AddHeader(e_, "Range", ("bytes=" + std::to_string(offset) + "-").c_str());
            e_->resume = 1;
            e_->resumeOffset = offset;
        });
        Outcome o = request(url(*p, c.path), spool, reply);
        EXPECT_EQ(c.kind, o.kind) << c.path;
        EXPECT_EQ(c.status, o.status) << c.path;
        EXPECT_EQ(c.error, o.error) << c.path;
        if (c.complete) {
            EXPECT_TRUE(readFile(reply) == whole) << c.path;
        } else {
            // Error 7 must come before anything is written: the first 1234567 bytes stay usable
            // for a later resume.
            EXPECT_TRUE(readFile(spool) == whole.substr(0, offset)) << c.path;
        }
    }
}

// Size lines and CR LF split over reads, a trailer, then the next request
// on the same connection, in memory.
TEST_F(HttpPeer, DecodesChunkedBodiesAndKeepsTheConnection)
{
    auto p = peer();
    init();
    std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
    Outcome o = request(url(*p, "/chunked"), spool, reply);
    EXPECT_EQ(200u, o.status);
    EXPECT_TRUE(readFile(reply) == blob());
    // A connected engine sends the next request on the same connection.
    o = request(url(*p, "/chunked"));
    EXPECT_EQ(200u, o.status);
    EXPECT_TRUE(o.body == blob());
    std::vector<std::string> reqs = requests(*p);
    ASSERT_EQ(2u, reqs.size());
    // Entries start with the peer's connection number, so '1' means the second request came over
    // the first connection.
    EXPECT_EQ('1', reqs[1][0]) << "the second request took a new connection";
}

TEST_F(HttpPeer, ReadsNoMoreThanTheBody)
{
    auto p = peer();
    init();
    // The limit is 5 seconds instead of 20, so an engine that waits for more than the body fails
    // early.
    Outcome o = request(url(*p, "/extra"), "", "", IDMHTTP_GET, 5);
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ("hello", o.body);
}

TEST_F(HttpPeer, FollowsTenRedirectsAndDeliversTheEleventh)
{
    auto p = peer();
    init();
    Outcome o = request(url(*p, "/redirect/10"));
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ("done", o.body);
    // Ten redirects plus the final page make eleven requests.
    EXPECT_EQ(11u, requests(*p).size());
    init();
    o = request(url(*p, "/redirect/11"));
    EXPECT_EQ(302u, o.status);
    // requests() reads the peer's output from its beginning, so the count adds up: 11 from before,
    // then the first request and ten followed redirects. The eleventh redirect is handed to the
    // caller as a 302.
    EXPECT_EQ(11u + 11u, requests(*p).size());
}

TEST_F(HttpPeer, CredentialsStayWithTheirHost)
{
    // The redirect names the other host as "localhost".
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    auto p = peer();
    init();
    std::string port = std::to_string(p->port());
    // The user info in the URL turns into a Basic authorization header. Both names lead to the
    // same peer, so one list shows what each host was sent.
    Outcome o = request("http://bob:pw@127.0.0.1:" + port + "/elsewhere/" + port);
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ("none", o.body);
    std::vector<std::string> reqs = requests(*p);
    ASSERT_EQ(2u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[0].find("authorization:Basic Ym9iOnB3"));
    // Leaving out the first letter matches the header name with a capital or a small a, and a
    // proxy-authorization header as well.
    EXPECT_EQ(std::string::npos, reqs[1].find("uthorization"));
}

TEST_F(HttpPeer, RefusesARedirectFromHttpsToHttp)
{
    auto plain = peer();
    auto secure = peer(true);
    init();
    Outcome o = request(url(*secure, "/tohttp/" + std::to_string(plain->port()), "https"));
    EXPECT_EQ(IDMHTTP_CB_RESPONSE, o.kind);
    EXPECT_EQ(302u, o.status);
    // The refusal has to come before any request goes out; the caller gets the 302 itself instead
    // of an error.
    EXPECT_EQ(0u, requests(*plain).size());
    init();
    o = request(url(*secure, "/redirect/2", "https"));
    EXPECT_EQ(200u, o.status) << "HTTPS to HTTPS is followed";
}

// The tunnel is up on the proxy's 2xx to CONNECT, with or without a
// "Proxy-agent" header.
TEST_F(HttpPeer, TunnelsThroughAProxyThatNamesNoAgent)
{
    auto proxy = peer();
    auto secure = peer(true);
    init("127.0.0.1", proxy->port(), "pu", "pp");
    // CONNECT is a request of its own, and its 200 is the proxy's. The next request then travels
    // inside the tunnel without another init, which would start the engine over.
    Outcome o = request(url(*secure, "/redirect/0", "https"), "", "", IDMHTTP_CONNECT);
    EXPECT_EQ(IDMHTTP_CB_RESPONSE, o.kind);
    EXPECT_EQ(200u, o.status);
    o = request(url(*secure, "/redirect/0", "https"));
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ("done", o.body);
    std::vector<std::string> reqs = requests(*proxy);
    // The proxy logs just the CONNECT, because what follows passes through it as TLS bytes.
    ASSERT_EQ(1u, reqs.size());
    std::string target = "127.0.0.1:" + std::to_string(secure->port());
    EXPECT_EQ("1 CONNECT " + target + " HTTP/1.1\r\nHOST: " + target +
                  "\r\nproxy-authorization:Basic cHU6cHA=\r\nUser-Agent: T\r\n\r\n",
              reqs[0]);
}

TEST_F(HttpPeer, ProxiedRequestsNameTheWholeUrl)
{
    auto proxy = peer();
    init("127.0.0.1", proxy->port());
    // The name need not resolve: the engine connects to the proxy, and this peer answers in the
    // proxy's place.
    Outcome o = request("http://dm.example:8080/redirect/0");
    EXPECT_EQ(200u, o.status);
    std::vector<std::string> reqs = requests(*proxy);
    ASSERT_EQ(1u, reqs.size());
    // The whole text is compared, so it also shows that no proxy-authorization header is sent when
    // init got no user.
    EXPECT_EQ("1 GET http://dm.example:8080/redirect/0 HTTP/1.1\r\nHost: dm.example:8080\r\n"
              "User-Agent: T\r\n\r\n",
              reqs[0]);
}

TEST_F(HttpPeer, ReportsEveryWayAnExchangeFails)
{
    auto p = peer();
    struct Case {
        const char *path;
        uint32_t error;
        // noSpace makes the free space check refuse (error 8); fullDevice spools to /dev/full,
        // where Linux fails writes for lack of space (error 6).
        bool noSpace, fullDevice;
    } cases[] = {
        {"/huge", 7, false, false},   {"/silence", 3, false, false},  {"/reset", 12, false, false},
        {"/badchunk", 7, false, false}, {"/hugechunk", 7, false, false}, {"/blob", 8, true, false},
        {"/blob", 6, false, true},
    };
    for (const Case &c : cases) {
        // Set in each round, so that the /blob case after the refused one runs without the check.
        DMHTTP_setFreeSpaceCheck(c.noSpace ? noSpace : nullptr);
        init();
        onDm([&] { e_->stackStatus = IDMHTTP_STACK_NEED_CONNECT; });
        Outcome o = request(url(*p, c.path), c.fullDevice ? "/dev/full" : "",
                            c.fullDevice ? dir_ + "/reply" : "");
        EXPECT_EQ(IDMHTTP_CB_ERROR, o.kind) << c.path;
        EXPECT_EQ(c.error, o.error) << c.path;
    }
}

TEST_F(HttpPeer, ClosesWhenTheServerSaysSoAndCutsLongReasons)
{
    auto p = peer();
    init();
    Outcome o = request(url(*p, "/close"));
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ("hello", o.body);
    // An answer that announces the close leaves the engine idle, not connected, so the next
    // request works without another init.
    onDm([&] { EXPECT_EQ(static_cast<uint32_t>(IDMHTTP_STACK_IDLE), e_->stackStatus); });
    o = request(url(*p, "/longreason"));
    EXPECT_EQ(200u, o.status);
    EXPECT_EQ(2u, requests(*p).size());
}

} // namespace

namespace {

// Writing into a connection the server closed fails the exchange; the
// process lives on.
TEST_F(HttpPeer, AWriteToAClosedConnectionFailsTheExchange)
{
    auto p = peer();
    init();
    Outcome o = request(url(*p, "/quietclose"));
    EXPECT_EQ(200u, o.status);
    // Static storage keeps this large buffer off the stack and alive after the lambda returns,
    // whereas data ends with the call.
    static uint8_t body[IDMHTTP_MAX_BODY];
    // The first request may still go out before the close is seen; the
    // engine stays on the dead connection until a write fails.
    bool failed = false;
    for (int i = 0; i < 3 && !failed; ++i) {
        reset();
        DM_Status st = 1;
        onDm([&] {
            IDMHTTP_Data data{0, sizeof body, 0, body};
            st = IDMHTTP_SendRequest(e_, url(*p, "/quietclose").c_str(), IDMHTTP_POST, &data, nullptr, nullptr);
        });
        // A refused send counts as a failure right away and skips the wait. The condition accepts
        // only an error, so a try that is answered normally takes the full ten seconds before the
        // next one starts.
        failed = st != 0 || waitFor(
                                [] {
                                    std::lock_guard<std::mutex> g(gLock);
                                    return gOutcome.done && gOutcome.kind == IDMHTTP_CB_ERROR;
                                },
                                10);
    }
    EXPECT_TRUE(failed);
}

} // namespace

namespace {

// Reports a non-blocking connect as under way without starting one. The socket never becomes
// connected, and only the connect timer can end the attempt.
int neverConnects(int, const struct sockaddr *, socklen_t)
{
    errno = EINPROGRESS;
    return -1;
}

// Connects that never finish and handshakes nobody answers are tried three
// times, then given up with 9; a request that expects no answer ends with
// 14 once it is written.
TEST_F(HttpPeer, GivesUpAfterThreeAttemptsAndEndsUnansweredRequests)
{
    Peer silent(socktest::pythonPeer("silent"), "PORT ");
    ASSERT_NE(0, silent.port());
    init();
    auto start = socktest::Clock::now();
    Outcome o = request(url(silent, "/x", "https"));
    EXPECT_EQ(IDMHTTP_CB_ERROR, o.kind);
    EXPECT_EQ(9u, o.error) << "handshake";
    // A single attempt would give up after about one second, so two seconds or more prove that the
    // handshake was tried again.
    EXPECT_GE(socktest::Clock::now() - start, std::chrono::seconds(2));

    // Replaces only connect and leaves the other seams empty. Port 9 in the URL below is therefore
    // never contacted.
    PComm_ISocket_Seams seams{};
    seams.connect = neverConnects;
    setSeams(seams);
    init();
    onDm([&] { e_->stackStatus = IDMHTTP_STACK_NEED_CONNECT; });
    o = request("http://127.0.0.1:9/x");
    EXPECT_EQ(IDMHTTP_CB_ERROR, o.kind);
    EXPECT_EQ(9u, o.error) << "connect";
    // The real connect has to be back before the next exchange, which needs a working connection.
    setSeams(PComm_ISocket_Seams{});

    auto p = peer();
    init();
    // Set after init. The same path without this flag ends with the read time-out 3 in
    // ReportsEveryWayAnExchangeFails.
    onDm([&] { e_->noResponse = 1; });
    o = request(url(*p, "/silence"));
    EXPECT_EQ(IDMHTTP_CB_ERROR, o.kind);
    EXPECT_EQ(14u, o.error);
}

} // namespace

namespace {

// HTTP/1.1 framing of answers: a body without length or chunks lasts to
// the close, interim answers are passed over, and framings that two readers
// could take differently fail the exchange (7) and are never reused.
TEST_F(HttpPeer, FramesAnswersAsHttp11Does)
{
    auto p = peer();
    const std::string whole = blob();
    struct Case {
        const char *path;
        uint32_t kind, status, error;
        std::string body;
    } cases[] = {
        {"/http10", IDMHTTP_CB_RESPONSE, 200, 0, whole.substr(0, 30000)},
        {"/continue", IDMHTTP_CB_RESPONSE, 200, 0, "real"},
        {"/samelen", IDMHTTP_CB_RESPONSE, 200, 0, "hello"},
        {"/nocontent", IDMHTTP_CB_RESPONSE, 204, 0, ""},
        {"/switch", IDMHTTP_CB_ERROR, 0, 7, ""},
        {"/gzipchunked", IDMHTTP_CB_ERROR, 0, 7, ""},
        {"/tetwice", IDMHTTP_CB_ERROR, 0, 7, ""},
        {"/duplen", IDMHTTP_CB_ERROR, 0, 7, ""},
        {"/spacecolon", IDMHTTP_CB_ERROR, 0, 7, ""},
    };
    for (const Case &c : cases) {
        // Runs each answer once in memory and once through files, since both ways must frame the
        // body alike.
        for (bool spooled : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (spooled ? " spooled" : " in memory"));
            init();
            std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
            // Removes the reply of an earlier round, which could otherwise pass for this one's.
            remove(reply.c_str());
            Outcome o = request(url(*p, c.path), spooled ? spool : "", spooled ? reply : "");
            EXPECT_EQ(c.kind, o.kind);
            EXPECT_EQ(c.status, o.status);
            EXPECT_EQ(c.error, o.error);
            EXPECT_FALSE(o.partial);
            if (c.kind == IDMHTTP_CB_RESPONSE) {
                EXPECT_TRUE((spooled ? readFile(reply) : o.body) == c.body);
            } else {
                // After a doubtful framing the leftover bytes could be taken for the next answer,
                // so the engine must ask for a new connection.
                onDm([&] { EXPECT_EQ(static_cast<uint32_t>(IDMHTTP_STACK_NEED_CONNECT), e_->stackStatus); });
            }
        }
    }
    // A 204 leaves the connection to the next request.
    init();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(204u, request(url(*p, "/nocontent")).status);
    std::vector<std::string> reqs = requests(*p);
    ASSERT_LE(2u, reqs.size());
    // Compares the connection numbers at the start of the last two entries; three characters leave
    // room for numbers above 9, such as "17 ".
    EXPECT_EQ(reqs[reqs.size() - 2].substr(0, 3), reqs.back().substr(0, 3)) << "the 204's connection was not reused";
}

// Every exchange has an overall deadline however steadily the server
// trickles; exchanges that end within it are untouched, also one after
// another on the same connection.
TEST_F(HttpPeer, ATricklingServerFailsAsAReadTimeOut)
{
    auto p = peer();
    // Longer than the one-second read timer, which a steady trickle keeps from running out; only
    // this limit ends such an exchange. TearDown restores it.
    g_dmhttp_exchangeMs = 2000;
    struct Case {
        const char *path;
        uint32_t kind, error;
    } cases[] = {
        {"/tricklehead/300", IDMHTTP_CB_ERROR, 3},
        {"/trickle/300/100", IDMHTTP_CB_ERROR, 3},
        {"/trickle/200/5", IDMHTTP_CB_RESPONSE, 0},
        {"/trickle/200/5", IDMHTTP_CB_RESPONSE, 0},
        {"/trickle/200/5", IDMHTTP_CB_RESPONSE, 0},
    };
    init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome o = request(url(*p, c.path), "", "", IDMHTTP_GET, 10);
        EXPECT_EQ(c.kind, o.kind);
        EXPECT_EQ(c.error, o.error);
        if (c.kind == IDMHTTP_CB_RESPONSE) {
            EXPECT_EQ(blob().substr(0, 5), o.body);
        } else {
            // Starts over only after a failure. The three short exchanges at the end therefore
            // share one initialized engine, and each must get the full two seconds for itself.
            init();
        }
    }
}

// A server certificate that is refused ends the exchange with 9 also after
// good sessions on the same engine: each connection shakes hands afresh.
TEST_F(HttpPeer, RefusedCertificatesEndTheHandshakeAfterGoodSessions)
{
    // A certificate for another host from the trusted CA, and a
    // self-signed one for the right address.
    ASSERT_EQ(0, sh("openssl req -newkey rsa:2048 -nodes -subj /CN=other.example -keyout " + gCerts +
                    "/other.key -out " + gCerts + "/other.csr"));
    writeFile(gCerts + "/other.ext", "subjectAltName=DNS:other.example\n");
    // Signed by the run's CA, so the chain is good and the host name alone is wrong.
    ASSERT_EQ(0, sh("openssl x509 -req -days 2 -in " + gCerts + "/other.csr -CA " + gCerts + "/ca.pem -CAkey " +
                    gCerts + "/ca.key -CAcreateserial -extfile " + gCerts + "/other.ext -out " + gCerts +
                    "/other.pem"));
    // Carries the right address but no signature of the CA, so trust alone is missing.
    ASSERT_EQ(0, sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1 -keyout " + gCerts + "/self.key -out " + gCerts + "/self.pem"));
    // Port 0 lets openssl pick a free port, which Peer reads from the "ACCEPT" line; -www makes it
    // answer requests with an HTML status page.
    auto server = [](const std::string &cert) {
        return std::make_unique<Peer>(std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0",
                                                               "-cert", gCerts + "/" + cert + ".pem", "-key",
                                                               gCerts + "/" + cert + ".key", "-www"},
                                      "ACCEPT 127.0.0.1:");
    };
    struct Case {
        const char *cert;
        uint32_t kind, error;
    } cases[] = {
        {"srv", IDMHTTP_CB_RESPONSE, 0},
        {"other", IDMHTTP_CB_ERROR, 9},
        {"self", IDMHTTP_CB_ERROR, 9},
        {"srv", IDMHTTP_CB_RESPONSE, 0},
        {"self", IDMHTTP_CB_ERROR, 9},
    };
    // The good certificate comes first and again between refusals: a session remembered from a
    // good round must not let a bad certificate through, nor a refusal spoil the next good round.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert);
        auto s = server(c.cert);
        ASSERT_NE(0, s->port());
        init();
        Outcome o = request(url(*s, "/", "https"), "", "", IDMHTTP_GET, 8);
        EXPECT_EQ(c.kind, o.kind);
        EXPECT_EQ(c.error, o.error);
        if (c.kind == IDMHTTP_CB_RESPONSE) {
            EXPECT_EQ(200u, o.status);
            EXPECT_NE(std::string::npos, o.body.find("<HTML>")) << "read to the close";
        }
    }
}

} // namespace
