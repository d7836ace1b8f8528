// The DM transport on the real DM thread against a Python HTTP peer on
// loopback: the POST it sends, the results its owner hears, busy and failed
// sends, refused connections, HTTP errors and a server that never answers.
#include "PDS_ITransport.h"
#include "PIO_File.h"
#include "PLang_UString.h"
#include "http_fixture.hpp"
#include "transport_package1.hpp"

#include <androidhost/devpath.h>

#include <fstream>

namespace {

using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

// The integration layer's User-Agent line, or a failure when empty.
std::string gUserAgent;

struct Heard {
    uint32_t code = 0, state = 0, contentType = 0, contentKind = 0;
    bool message = false;
    std::string content; // the file's bytes or the buffer
};

std::mutex gLock;
std::vector<Heard> gHeard;
DM_Status gAnswerEnded = 0; // what the owner answers to 6007

std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

// The owner, as the sync session will be: it takes the reply's content
// and gives the reply back.
DM_Status transportOwner(void *context, PDS_ITransportResult *r)
{
    auto *t = static_cast<PDS_ITransport *>(context);
    Heard h;
    h.code = r->code;
    h.state = t->state;
    if (r->message != nullptr) {
        PDS_ITransMsg *m = r->message;
        h.message = true;
        h.contentType = m->contentType;
        h.contentKind = m->contentKind;
        if (m->contentKind == PDS_TRANSMSG_FILE) {
            h.content = httptest::readFile(narrow(static_cast<const PLang_UChar *>(m->content)));
            free(m->content);
        } else if (m->content != nullptr) {
            h.content.assign(static_cast<const char *>(m->content), m->contentLength);
        }
        PDS_ITransport_destroyRequest(t);
        PDS_ITransport_destroyResponse(t, m);
    }
    std::lock_guard<std::mutex> g(gLock);
    gHeard.push_back(h);
    return r->code == PDS_TRANSPORT_ENDED ? gAnswerEnded : 0;
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The value of a request header, blanks around it dropped.
std::string header(const std::string &request, const std::string &name)
{
    size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "<none>";
    size_t from = request.find_first_not_of(' ', at + name.size() + 3), to = request.find("\r\n", at + 2);
    return request.substr(from, to - from);
}

class Transport : public SocketWorld {
protected:
    void SetUp() override
    {
        SocketWorld::SetUp();
        saved_ = g_dmhttp_timings;
        g_dmhttp_timings = {1000, 1000, 1000, 1000, 1000};
        gUserAgent = "User-Agent: ACME/X1 IMEI:1 ACME/1.2\n";
        gAnswerEnded = 0;
        {
            std::lock_guard<std::mutex> g(gLock);
            gHeard.clear();
        }
        onDm([this] {
            ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &t_, PDS_TRANSPORT_DMHTTP));
            t_->context = t_;
        });
    }
    void TearDown() override
    {
        // The message still current is the owner's to free, as after a reply.
        onDm([this] {
            PDS_ITransport_destroyRequest(t_);
            PDS_ITransport_destroy(t_);
        });
        g_dmhttp_timings = saved_;
        SocketWorld::TearDown();
    }
    void options(uint16_t port, const std::string &path)
    {
        PDS_ITransportOptions o{};
        snprintf(o.serverAddress, sizeof o.serverAddress, "http://127.0.0.1:%u%s", port, path.c_str());
        o.serverPort = port;
        DM_Status st = 1;
        onDm([&] { st = PDS_ITransport_setOptions(t_, &o); });
        ASSERT_EQ(0u, st);
    }
    // A message for a spool file holding `body`; the file name outlives it.
    PDS_ITransMsg *fileMessage(const std::string &body)
    {
        std::string path = root_ + "/spool.wbxml";
        std::ofstream(path, std::ios::binary) << body;
        name_ = u16(path);
        PDS_ITransMsg *m = nullptr;
        onDm([&] {
            ASSERT_EQ(0u, PDS_ITransport_createMessage(t_, &m));
            ASSERT_EQ(0u, PDS_ITransMsg_setContentType(m, PDS_TRANSMSG_WBXML));
            ASSERT_EQ(0u, PDS_ITransMsg_setContent(m, PDS_TRANSMSG_FILE, const_cast<char16_t *>(name_.c_str())));
        });
        return m;
    }
    DM_Status send(PDS_ITransMsg *m, uint8_t noResponse = 0)
    {
        DM_Status st = 1;
        onDm([&] { st = PDS_ITransport_sendMessage(t_, m, noResponse); });
        return st;
    }
    // Waits until the owner heard `n` results and returns them.
    std::vector<Heard> heard(size_t n, double seconds = 20)
    {
        waitFor(
            [&] {
                std::lock_guard<std::mutex> g(gLock);
                return gHeard.size() >= n;
            },
            seconds);
        std::lock_guard<std::mutex> g(gLock);
        return gHeard;
    }
    uint32_t state()
    {
        uint32_t s = 0;
        onDm([&] { s = t_->state; });
        return s;
    }
    // The requests the peer saw, header and body.
    std::vector<std::string> requests(Peer &peer, size_t n)
    {
        std::vector<std::string> out;
        peer.waitUntil(
            [&] {
                out.clear();
                const std::string &o = peer.output();
                for (size_t at = 0; (at = o.find("REQ ", at)) != std::string::npos;) {
                    size_t end = o.find('\n', at);
                    if (end == std::string::npos)
                        break;
                    size_t hex = o.find(' ', at + 4) + 1;
                    out.push_back(unhex(o.substr(hex, end - hex)));
                    at = end;
                }
                return out.size() >= n;
            },
            10);
        return out;
    }
    Peer peer() { return Peer({"/usr/bin/python3", DM_HTTP_PEER, root_}, "PORT "); }

    DMHTTP_Timings saved_{};
    PDS_ITransport *t_ = nullptr;
    std::u16string name_;
};

}  // namespace

extern "C" DM_Status PDS_DMIVLayer_GetUserAgent(char **out)
{
    if (gUserAgent.empty())
        return 1;
    *out = strdup(gUserAgent.c_str());
    return 0;
}

namespace {

TEST_F(Transport, ConnectsThenPostsTheSpoolFileAndDeliversTheReply)
{
    Peer p = peer();
    ASSERT_NE(0, p.port());
    options(p.port(), "/syncml");
    PDS_ITransMsg *m = fileMessage(std::string("\x02\x00\x00\x6a", 4) + "wbxml body");
    ASSERT_EQ(0u, send(m));
    std::vector<Heard> h = heard(2);
    ASSERT_EQ(2u, h.size());
    // The owner hears of the connected first send before the reply.
    EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[0].code);
    EXPECT_FALSE(h[0].message);
    EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[1].code);
    ASSERT_TRUE(h[1].message);
    EXPECT_EQ(uint32_t(PDS_TRANSPORT_IDLE), h[1].state);
    EXPECT_EQ(uint32_t(PDS_TRANSMSG_FILE), h[1].contentKind);
    EXPECT_EQ(uint32_t(PDS_TRANSMSG_XML), h[1].contentType);
    EXPECT_EQ("REPLY:" + std::string("\x02\x00\x00\x6a", 4) + "wbxml body", h[1].content);

    std::vector<std::string> reqs = requests(p, 1);
    ASSERT_EQ(1u, reqs.size());
    const std::string &r = reqs[0];
    EXPECT_EQ(0u, r.find("POST /syncml HTTP/1.1\r\n"));
    EXPECT_EQ("private", header(r, "Cache-Control"));
    EXPECT_EQ("utf-8", header(r, "Accept-Charset"));
    EXPECT_EQ("application/vnd.syncml.dm+wbxml", header(r, "Content-Type"));
    EXPECT_EQ("ACME/X1 IMEI:1 ACME/1.2", header(r, "User-Agent"));

    // The next message, a buffer, goes out from the connected state; one
    // handed over while its reply is awaited is refused and changes nothing.
    static const char kBuffer[] = "<SyncML>second</SyncML>";
    PDS_ITransMsg *second = nullptr;
    DM_Status busy = 0;
    uint32_t stateAfter = 0;
    onDm([&] {
        ASSERT_EQ(0u, PDS_ITransport_createMessage(t_, &second));
        PDS_ITransMsg_setContentType(second, PDS_TRANSMSG_XML);
        PDS_ITransMsg_setContent(second, PDS_TRANSMSG_BUFFER, const_cast<char *>(kBuffer));
        PDS_ITransMsg_setContentLength(second, sizeof kBuffer - 1);
        ASSERT_EQ(0u, PDS_ITransport_sendMessage(t_, second, 0));
        stateAfter = t_->state;
        busy = PDS_ITransport_sendMessage(t_, second, 0);
    });
    EXPECT_EQ(uint32_t(PDS_TRANSPORT_WAITING), stateAfter);
    EXPECT_EQ(PDS_TRANSPORT_E_BUSY, busy);
    h = heard(3);
    ASSERT_EQ(3u, h.size());
    EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[2].code);
    EXPECT_EQ("REPLY:" + std::string(kBuffer), h[2].content);
    reqs = requests(p, 2);
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("application/vnd.syncml.dm+xml", header(reqs[1], "Content-Type"));
    EXPECT_EQ(std::string(kBuffer), reqs[1].substr(reqs[1].size() - (sizeof kBuffer - 1)));

    // The reply file held what the server said (credentials and nonces in
    // a session); it goes with the transport, as does the request's.
    PLang_Char *reply = nullptr;
    PLang_Char *spool = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("test.dat", &reply));
    ASSERT_EQ(0u, PIO_DataDir_getPath("dmhttpmsg.tmp", &spool));
    EXPECT_TRUE(std::ifstream(reinterpret_cast<char *>(reply)).good()) << "the first reply came as a file";
    onDm([this] {
        PDS_ITransport_destroyRequest(t_);
        PDS_ITransport_destroy(t_);
        ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &t_, PDS_TRANSPORT_DMHTTP));
        t_->context = t_;
    });
    EXPECT_FALSE(std::ifstream(reinterpret_cast<char *>(reply)).good()) << "the reply file is left";
    EXPECT_FALSE(std::ifstream(reinterpret_cast<char *>(spool)).good()) << "the request file is left";
    free(reply);
    free(spool);
}

TEST_F(Transport, FallsBackToItsOwnUserAgent)
{
    gUserAgent.clear();
    Peer p = peer();
    options(p.port(), "/syncml");
    ASSERT_EQ(0u, send(fileMessage("x")));
    std::vector<std::string> reqs = requests(p, 1);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("Quenor/1.0/", header(reqs[0], "User-Agent"));
}

TEST_F(Transport, ReportsAnHttpErrorAndKeepsWaiting)
{
    Peer p = peer();
    options(p.port(), "/error500");
    ASSERT_EQ(0u, send(fileMessage("x")));
    std::vector<Heard> h = heard(2);
    ASSERT_EQ(2u, h.size());
    EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[0].code);
    EXPECT_EQ(PDS_TRANSPORT_HTTP_ERROR, h[1].code);
    EXPECT_FALSE(h[1].message);
    EXPECT_EQ(uint32_t(PDS_TRANSPORT_WAITING), state());
}

// A reply beyond the declared message size times the factor of the system
// property is refused unread, as a reply that cannot be read; the file it
// came in goes. Without the property the factor is 4.
TEST_F(Transport, RefusesAReplyBeyondItsBoundUnread)
{
    EXPECT_EQ(4u * PDS_TRANSPORT_DECLARED_MAX_MSG, PDS_ITransport_replyLimit());
    std::string props = root_ + "/build.prop";
    std::ofstream(props) << PDS_TRANSPORT_REPLY_LIMIT_PROPERTY << "=1\n";
    setenv("ANDROIDHOST_PROPERTIES", props.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ANDROIDHOST_PROPERTIES"); }
    } unset;
    EXPECT_EQ(uint64_t(PDS_TRANSPORT_DECLARED_MAX_MSG), PDS_ITransport_replyLimit());
    // The peer's reply is "REPLY:" and the body: 20000 bytes, then 20001,
    // each to a transport of its own.
    const size_t fits = PDS_TRANSPORT_DECLARED_MAX_MSG - 6;
    for (size_t body : {fits, fits + 1}) {
        SCOPED_TRACE(body);
        onDm([this] {
            PDS_ITransport_destroyRequest(t_);
            PDS_ITransport_destroy(t_);
            ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &t_, PDS_TRANSPORT_DMHTTP));
            t_->context = t_;
        });
        {
            std::lock_guard<std::mutex> g(gLock);
            gHeard.clear();
        }
        Peer p = peer();
        options(p.port(), "/syncml");
        ASSERT_EQ(0u, send(fileMessage(std::string(body, 'a'))));
        std::vector<Heard> h = heard(2);
        ASSERT_EQ(2u, h.size());
        EXPECT_EQ(body == fits ? PDS_TRANSPORT_SUCCESS : PDS_TRANSPORT_READ_FAILED, h[1].code);
        EXPECT_EQ(body == fits, h[1].message);
        EXPECT_EQ(body == fits ? PDS_TRANSPORT_DECLARED_MAX_MSG : 0u, h[1].content.size());
    }
    PLang_Char *reply = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("test.dat", &reply));
    EXPECT_FALSE(std::ifstream(reinterpret_cast<char *>(reply)).good()) << "the refused reply's file is left";
    free(reply);
}

TEST_F(Transport, ReportsARefusedConnection)
{
    options(httptest::freePort(), "/syncml");
    ASSERT_EQ(0u, send(fileMessage("x")));
    std::vector<Heard> h = heard(1);
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(PDS_TRANSPORT_CONNECTION_ERROR, h[0].code);
    EXPECT_FALSE(h[0].message);
}

// A server that never answers: the owner hears 6007, and 6003 only when it
// lets the transport go on; a failed transport refuses further sends.
TEST_F(Transport, EndsWithoutAReplyWhenTheServerIsSilent)
{
    for (DM_Status answer : {DM_Status(0), DM_Status(1)}) {
        SCOPED_TRACE(answer);
        {
            std::lock_guard<std::mutex> g(gLock);
            gHeard.clear();
        }
        gAnswerEnded = answer;
        onDm([this] {
            PDS_ITransport_destroy(t_);
            ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &t_, PDS_TRANSPORT_DMHTTP));
            t_->context = t_;
        });
        Peer p = peer();
        options(p.port(), "/silence");
        PDS_ITransMsg *m = fileMessage("x");
        ASSERT_EQ(0u, send(m));
        std::vector<Heard> h = heard(answer == 0 ? 3 : 2, 30);
        ASSERT_EQ(answer == 0 ? 3u : 2u, h.size());
        EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[0].code);
        EXPECT_EQ(PDS_TRANSPORT_ENDED, h[1].code);
        if (answer == 0) {
            EXPECT_EQ(PDS_TRANSPORT_NO_RESPONSE, h[2].code);
            EXPECT_EQ(uint32_t(PDS_TRANSPORT_FAILED), state());
            EXPECT_EQ(PDS_TRANSPORT_E_FAILED, send(m));
        } else {
            // Nothing more comes.
            EXPECT_FALSE(waitFor(
                [] {
                    std::lock_guard<std::mutex> g(gLock);
                    return gHeard.size() > 2;
                },
                1.5));
            EXPECT_NE(uint32_t(PDS_TRANSPORT_FAILED), state());
        }
        onDm([this] { PDS_ITransport_destroyRequest(t_); });
    }
}

// A package 1 to the test DM server over TLS, the client showing its
// certificate: the server checks the credential and answers in SyncML.
TEST_F(Transport, TalksToTheTestServerOverTlsWithAClientCertificate)
{
    std::string certs = httptest::makeCertificates();
    PLang_Char *ssl = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &ssl));
    httptest::installClientCertificates(certs, ssl);
    free(ssl);
    std::string script = root_ + "/script.json";
    std::ofstream(script) << R"({"client_auth": "basic", "server_auth": "basic", "client_name": "cli",
        "client_password": "clipw", "server_name": "srv", "server_password": "srvpw",
        "packages": [{"commands": [["Get", "./DevInfo/DevId"]]}]})";
    Peer p({"/usr/bin/python3", DM_TEST_SERVER, "serve", script, "--tls", certs + "/srv.pem", certs + "/srv.key",
            certs + "/ca.pem"},
           "PORT ");
    ASSERT_NE(0, p.port());
    PDS_ITransportOptions o{};
    snprintf(o.serverAddress, sizeof o.serverAddress, "https://127.0.0.1:%u/dm", p.port());
    o.serverPort = p.port();
    onDm([&] { ASSERT_EQ(0u, PDS_ITransport_setOptions(t_, &o)); });
    const std::string package = transporttest::package1("https://127.0.0.1/dm");
    PDS_ITransMsg *m = nullptr;
    onDm([&] { ASSERT_EQ(0u, transporttest::bufferMessage(t_, package, &m)); });
    ASSERT_EQ(0u, send(m));
    std::vector<Heard> h = heard(2, 30);
    ASSERT_EQ(2u, h.size());
    EXPECT_EQ(PDS_TRANSPORT_SUCCESS, h[1].code);
    EXPECT_EQ(uint32_t(PDS_TRANSMSG_XML), h[1].contentType);
    EXPECT_NE(std::string::npos, h[1].content.find("<Cmd>SyncHdr</Cmd><Data>212</Data>")) << h[1].content;
    EXPECT_NE(std::string::npos, h[1].content.find("<LocURI>./DevInfo/DevId</LocURI>"));
    EXPECT_TRUE(p.waitOutput("\"client_ok\": true"));
    dmtest::removeTree(certs);
}

TEST_F(Transport, KeepsItsOptionsAndGivesNoTransportForKindOne)
{
    PDS_ITransportOptions o{};
    snprintf(o.serverAddress, sizeof o.serverAddress, "http://127.0.0.1:1/x");
    o.serverPort = 8080;
    o.proxyRef = 7;
    o.networkRef = 3;
    o.hmac = 1;
    PDS_ITransportOptions back{};
    memset(back.serverAddress, 'z', sizeof back.serverAddress);
    PDS_ITransport *none = reinterpret_cast<PDS_ITransport *>(&back);
    uint8_t hmac = 0;
    onDm([&] {
        ASSERT_EQ(0u, PDS_ITransport_setOptions(t_, &o));
        ASSERT_EQ(0u, PDS_ITransport_getOptions(t_, &back));
        PComm_IConnection_getOptionImpl(t_->connection, PCOMM_OPT_HMAC, &hmac);
        ASSERT_EQ(0u, PDS_ITransport_create(nullptr, transportOwner, &none, PDS_TRANSPORT_NONE));
    });
    EXPECT_EQ(8080u, back.serverPort);
    EXPECT_EQ(7u, back.proxyRef);
    EXPECT_EQ(3u, back.networkRef);
    EXPECT_EQ(1, hmac);
    // The address comes back from the proxy address, which nothing set.
    EXPECT_STREQ("", back.serverAddress);
    EXPECT_EQ(nullptr, none);
}

// A buffer message must go out as its bytes, never as a file name.
TEST_F(Transport, KeepsTheContentKindOfAMessage)
{
    PDS_ITransMsg m{};
    static char bytes[] = "abc";
    EXPECT_EQ(1u, PDS_ITransMsg_setContentLength(&m, 3));
    ASSERT_EQ(0u, PDS_ITransMsg_setContent(&m, PDS_TRANSMSG_BUFFER, bytes));
    EXPECT_EQ(uint32_t(PDS_TRANSMSG_BUFFER), m.contentKind);
    ASSERT_EQ(0u, PDS_ITransMsg_setContentLength(&m, 3));
    uint32_t n = 0;
    ASSERT_EQ(0u, PDS_ITransMsg_getContentLength(&m, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1u, PDS_ITransMsg_setContent(&m, 2, bytes));
}

} // namespace
