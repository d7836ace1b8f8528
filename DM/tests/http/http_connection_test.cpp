// The HTTP connection on the DM thread: through tinyproxy to nginx over
// HTTP, over HTTPS through a CONNECT tunnel with a client certificate, the
// request headers and the x-syncml-hmac header checked against Python, and
// what a response header says.
#include "PComm_HTTPSvc.h"
#include "PIO_File.h"
#include "http_fixture.hpp"

#include <random>
#include <set>

namespace {

using httptest::readFile;
using httptest::writeFile;
using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

struct Record {
    uint32_t status = 0, total = 0, contentType = 0;
    std::string data, content;
    bool hmac = false;
    std::string hmacUser, hmacMac, hmacCredential;
};

std::mutex gLock;
std::vector<Record> gRecords;

DM_Status serviceCallback(void *, PComm_HTTPSvcRes *r)
{
    Record rec;
    rec.status = r->status;
    rec.total = r->total;
    if (r->data != nullptr)
        rec.data.assign(reinterpret_cast<const char *>(r->data), r->dataLength);
    if (r->message != nullptr) {
        PComm_HTTPMsg *m = &r->message->msg;
        PComm_HTTPMsg_getContentTypeImpl(m, &rec.contentType);
        if (m->contentKind == PCOMM_CONTENT_FILE && m->content != nullptr)
            rec.content = static_cast<const char *>(m->content);
        if (m->hmac != nullptr) {
            rec.hmac = true;
            rec.hmacUser = m->hmac->userName;
            rec.hmacMac = m->hmac->mac != nullptr ? m->hmac->mac : "";
            rec.hmacCredential = m->hmac->userCredential != nullptr ? m->hmac->userCredential : "";
        }
        PComm_HTTPMsg_release(m);
    }
    free(r);
    std::lock_guard<std::mutex> g(gLock);
    gRecords.push_back(rec);
    return 0;
}

std::string gCerts;

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, 0);
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

class HttpConnection : public SocketWorld {
protected:
    static void SetUpTestSuite() { gCerts = httptest::makeCertificates(); }
    static void TearDownTestSuite() { dmtest::removeTree(gCerts); }
    void SetUp() override
    {
        SocketWorld::SetUp();
        saved_ = g_dmhttp_timings;
        g_dmhttp_timings = {2000, 2000, 2000, 2000, 2000};
        {
            std::lock_guard<std::mutex> g(gLock);
            gRecords.clear();
        }
        dir_ = root_ + "/peers";
        mkdir(dir_.c_str(), 0700);
        PLang_Char *ssl = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &ssl));
        httptest::installClientCertificates(gCerts, ssl);
        free(ssl);
        onDm([this] {
            ASSERT_EQ(0u, PComm_HTTPSvc_createIns(&svc_, serviceCallback, nullptr));
            ASSERT_EQ(0u, PComm_HTTPSvc_createConnection(svc_, &conn_));
        });
    }
    void TearDown() override
    {
        onDm([this] {
            PComm_IConnection_disconnectImpl(conn_);
            PComm_HTTPSvc_destroyConnection(svc_, conn_);
            PComm_HTTPSvc_destroy(svc_);
        });
        g_dmhttp_timings = saved_;
        SocketWorld::TearDown();
    }
    // Stores a proxy profile and names it in option 1.
    void useProxy(uint16_t port, const char *user, const char *password)
    {
        onDm([&] {
            auto u = [](const std::string &s) {
                auto *out = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
                for (size_t i = 0; i < s.size(); ++i)
                    out[i] = static_cast<unsigned char>(s[i]);
                return out;
            };
            PComm_ProxyInfo p{};
            p.port = u(std::to_string(port));
            p.name = u("proxy");
            p.address = u("127.0.0.1");
            p.userName = u(user);
            p.password = u(password);
            ASSERT_EQ(0u, PComm_ProxySettingSvc_addProfile(conn_->proxySvc, &p));
            ASSERT_EQ(0u, PComm_IConnection_setOptionImpl(conn_, PCOMM_OPT_PROXY_ID, &p.id));
            PComm_ProxySettingSvc_freeProfileStrings(&p);
        });
    }
    void setUrl(const std::string &url)
    {
        onDm([&] {
            ASSERT_EQ(0u, PComm_IConnection_setOptionImpl(conn_, PCOMM_OPT_URL, url.c_str()));
            ASSERT_EQ(0u, PComm_IConnection_setOptionImpl(conn_, PCOMM_OPT_USER_AGENT, "User-Agent: DMTest"));
        });
    }
    // Waits for the next record and returns it.
    Record next(double seconds = 20)
    {
        size_t want = seen_ + 1;
        EXPECT_TRUE(waitFor(
            [&] {
                std::lock_guard<std::mutex> g(gLock);
                return gRecords.size() >= want;
            },
            seconds));
        std::lock_guard<std::mutex> g(gLock);
        if (gRecords.size() < want)
            return Record{};
        return gRecords[seen_++];
    }
    // The next record that is not progress: an answer's body without a
    // length arrives in pieces before the outcome.
    Record outcome(double seconds = 20)
    {
        Record r = next(seconds);
        while (r.status == PCOMM_HTTP_PROGRESS)
            r = next(seconds);
        return r;
    }
    Record connect()
    {
        DM_Status st = 1;
        onDm([&] { st = DM_PBASE_CALL(conn_, PCOMM_CONN_CONNECT, DM_Status (*)(PComm_IConnection *))(conn_); });
        EXPECT_EQ(0u, st);
        return next();
    }
    // Sends a request built by `fill` and returns the send status.
    template <class Fill>
    DM_Status send(uint32_t method, Fill fill, const std::string &spool = "", const std::string &reply = "")
    {
        DM_Status st = 1;
        onDm([&] {
            PComm_IHTTPReqMsg *m = nullptr;
            ASSERT_EQ(0u, PComm_IConnection_createReqMessageImpl(conn_, &m));
            fill(m);
            st = PComm_IConnection_sendMessageReqImpl(conn_, m, method, spool.empty() ? nullptr : spool.c_str(),
                                                      reply.empty() ? nullptr : reply.c_str());
            PComm_HTTPMsg_release(&m->msg);
        });
        return st;
    }
    static void noBody(PComm_IHTTPReqMsg *) {}

    DMHTTP_Timings saved_{};
    std::string dir_;
    PComm_HTTPSvc *svc_ = nullptr;
    PComm_IConnection *conn_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(HttpConnection, GetsAndPostsThroughTinyproxy)
{
    httptest::Nginx nginx(dir_, gCerts);
    httptest::TinyProxy proxy(dir_, "dm", "s3cret");
    ASSERT_TRUE(nginx.ready() && proxy.ready());
    const std::string blob = randomBytes(5 << 20, 26);
    writeFile(nginx.www() + "/blob", blob);
    useProxy(proxy.port(), "dm", "s3cret");
    std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    setUrl(base + "/blob");
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
    ASSERT_EQ(0u, send(IDMHTTP_GET, noBody, spool, reply));
    Record r = next();
    EXPECT_EQ(PCOMM_HTTP_RESPONSE, r.status);
    EXPECT_EQ(reply, r.content);
    EXPECT_EQ(blob.size(), r.total);
    EXPECT_TRUE(readFile(reply) == blob);

    // File bodies up to 20479 bytes go out; one more byte is refused. A
    // connected engine keeps its URL: another URL needs a new connect.
    onDm([&] { PComm_IConnection_disconnectImpl(conn_); });
    setUrl(base + "/post");
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    for (size_t size : {size_t(20479), size_t(20480)}) {
        std::string file = dir_ + "/body" + std::to_string(size);
        writeFile(file, std::string(size, 'b'));
        DM_Status st = send(IDMHTTP_POST, [&](PComm_IHTTPReqMsg *m) {
            PComm_HTTPMsg_setContentImpl(&m->msg, PCOMM_CONTENT_FILE, strdup(file.c_str()));
        });
        if (size == 20479) {
            ASSERT_EQ(0u, st);
            r = next();
            EXPECT_EQ(PCOMM_HTTP_RESPONSE, r.status);
            EXPECT_EQ("len=20479 hmac=", r.data);
        } else {
            EXPECT_EQ(PCOMM_HTTP_E_BODY_SIZE, st);
        }
    }
}

// A message with a range start resumes into the partial file: nginx
// answers 206 from that offset and the file comes out whole.
TEST_F(HttpConnection, ResumesADownloadFromNginx)
{
    httptest::Nginx nginx(dir_, gCerts);
    ASSERT_TRUE(nginx.ready());
    const std::string blob = randomBytes(3 << 20, 11);
    writeFile(nginx.www() + "/blob", blob);
    setUrl("http://127.0.0.1:" + std::to_string(nginx.port()) + "/blob");
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    std::string spool = dir_ + "/spool", reply = dir_ + "/reply";
    writeFile(spool, blob.substr(0, 1000));
    ASSERT_EQ(0u, send(
                      IDMHTTP_GET, [](PComm_IHTTPReqMsg *m) { PComm_HTTPMsg_setContentRange(&m->msg, 1000); },
                      spool, reply));
    Record r = next();
    EXPECT_EQ(PCOMM_HTTP_RESPONSE, r.status);
    EXPECT_EQ(blob.size(), r.total);
    EXPECT_TRUE(readFile(reply) == blob);
}

TEST_F(HttpConnection, WrongProxyCredentialsFail)
{
    httptest::Nginx nginx(dir_, gCerts);
    httptest::TinyProxy proxy(dir_, "dm", "s3cret");
    ASSERT_TRUE(nginx.ready() && proxy.ready());
    writeFile(nginx.www() + "/a", "a");
    useProxy(proxy.port(), "dm", "wrong");
    setUrl("http://127.0.0.1:" + std::to_string(nginx.port()) + "/a");
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    ASSERT_EQ(0u, send(IDMHTTP_GET, noBody));
    EXPECT_EQ(PCOMM_HTTP_E_FAILED, outcome().status);
}

TEST_F(HttpConnection, TunnelsHttpsThroughTinyproxyWithAClientCertificate)
{
    httptest::Nginx nginx(dir_, gCerts);
    httptest::TinyProxy proxy(dir_, "dm", "s3cret");
    ASSERT_TRUE(nginx.ready() && proxy.ready());
    const std::string blob = randomBytes(1 << 20, 7);
    writeFile(nginx.www() + "/blob", blob);
    useProxy(proxy.port(), "dm", "s3cret");
    std::string base = "https://127.0.0.1:" + std::to_string(nginx.tlsPort());
    setUrl(base + "/post");
    // The proxy's 200 to CONNECT and the handshake come before "connected".
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    const std::string body = "<SyncML>" + std::string(20000, 'x') + "</SyncML>";
    ASSERT_EQ(0u, send(IDMHTTP_POST, [&](PComm_IHTTPReqMsg *m) {
        PComm_HTTPMsg_setContentImpl(&m->msg, PCOMM_CONTENT_BUFFER, const_cast<char *>(body.data()));
        PComm_HTTPMsg_setContentLengthImpl(&m->msg, static_cast<uint32_t>(body.size()));
        PComm_HTTPMsg_setContentTypeImpl(&m->msg, 1);
    }));
    Record r = next();
    EXPECT_EQ(PCOMM_HTTP_RESPONSE, r.status);
    EXPECT_EQ("len=" + std::to_string(body.size()) + " hmac=", r.data);
}

TEST_F(HttpConnection, SendsTheHeadersInOrderWithTheHmacOfTheBody)
{
    Peer peer({"/usr/bin/python3", DM_HTTP_PEER, dir_}, "PORT ");
    ASSERT_NE(0, peer.port());
    setUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/hmacreply/server");
    uint8_t on = 1;
    onDm([&] { PComm_IConnection_setOptionImpl(conn_, PCOMM_OPT_HMAC, &on); });
    EXPECT_EQ(PCOMM_HTTP_CONNECTED, connect().status);
    const std::string body = "<SyncML>hmac</SyncML>";
    ASSERT_EQ(0u, send(IDMHTTP_POST, [&](PComm_IHTTPReqMsg *m) {
        PComm_HTTPMsg_setContentImpl(&m->msg, PCOMM_CONTENT_BUFFER, const_cast<char *>(body.data()));
        PComm_HTTPMsg_setContentLengthImpl(&m->msg, static_cast<uint32_t>(body.size()));
        PComm_HTTPMsg_setContentTypeImpl(&m->msg, 2);
        PComm_HTTPMsg_setCacheCtrlImpl(&m->msg, "private");
        PComm_IHTTPReqMsg_setAcceptCharset(m, "utf-8");
        PComm_IHTTPReqMsg_setAcceptReq(m, strdup("application/vnd.syncml.dm+wbxml"));
        snprintf(m->msg.hmac->userName, sizeof m->msg.hmac->userName, "dmuser");
        m->msg.hmac->nonce = strdup("bm9uY2UtMQ==");
        m->msg.hmac->userCredential = strdup("Y3JlZGVudGlhbA==");
    }));
    Record r = next();
    EXPECT_EQ(PCOMM_HTTP_RESPONSE, r.status);
    EXPECT_EQ(1u, r.contentType);
    EXPECT_TRUE(r.hmac);
    EXPECT_EQ("server", r.hmacUser);
    EXPECT_EQ("TUFD", r.hmacMac);
    ASSERT_TRUE(peer.waitOutput("REQ 1 "));
    peer.waitUntil([] { return false; }, 0.2);
    std::string out = peer.output();
    size_t at = out.find("REQ 1 ") + 6;
    std::string hexText = out.substr(at, out.find('\n', at) - at), request;
    for (size_t i = 0; i + 1 < hexText.size(); i += 2)
        request += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
    std::string py = "python3 -c \"import base64,hashlib;b=base64.b64encode(hashlib.md5(b'" + body +
                     "').digest());print(base64.b64encode(hashlib.md5(b'Y3JlZGVudGlhbA==:'+base64.b64decode("
                     "'bm9uY2UtMQ==')+b':'+b).digest()).decode(),end='')\"";
    FILE *p = popen(py.c_str(), "r");
    char buf[128] = "";
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, p));
    pclose(p);
    std::string expect = "POST /hmacreply/server HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                         "\r\nUser-Agent: DMTest\r\nAccept:application/vnd.syncml.dm+wbxml\r\nAccept-Charset:utf-8\r\n"
                         "Connection:close\r\nAccept-Language: en-US\r\nCache-Control:private\r\n"
                         "Content-Type:application/vnd.syncml.dm+wbxml\r\n"
                         "x-syncml-hmac:algorithm=MD5, username=\"dmuser\", mac=" +
                         std::string(buf) + "\r\ncontent-length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(expect, request);
}

TEST_F(HttpConnection, ReadsContentTypesAndHmacFromResponses)
{
    struct Case {
        const char *header;
        uint32_t type;
        bool hmac;
        const char *user;
    } cases[] = {
        {"Content-Type: application/vnd.syncml.dm+xml", 1, false, ""},
        {"Content-Type: application/vnd.syncml.dm+wbxml", 2, false, ""},
        {"Content-Type: application/vnd.oma.dd+xml", 3, false, ""},
        {"Content-Type: application/octet-stream", 4, false, ""},
        {"Content-Type: text/plain", 5, false, ""},
        {"x-syncml-hmac: algorithm=MD5, username=\"u\", mac=abc", 5, true, "u"},
        // A user name that does not fit the record's 32-byte field.
        {"x-syncml-hmac: algorithm=MD5, username=\"0123456789012345678901234567890123\", mac=abc", 5, false, ""},
    };
    onDm([&] {
        IDMHTTP_Engine *e = nullptr;
        IDMHTTP_CreateInstance(&e);
        conn_->engine = e;
        for (const Case &c : cases) {
            PComm_HTTPRespMsg *m = nullptr;
            ASSERT_EQ(0u, PComm_IConnection_createRespMessageImpl(conn_, &m));
            std::string header = std::string("HTTP/1.1 200 OK\n") + c.header + "\n\n";
            EXPECT_EQ(0u, PComm_HTTPRespMsg_setDefaultHeaders(m, conn_, header.c_str()));
            uint32_t type = 0;
            PComm_HTTPMsg_getContentTypeImpl(&m->msg, &type);
            EXPECT_EQ(c.type, type) << c.header;
            EXPECT_EQ(c.hmac, m->msg.hmac != nullptr) << c.header;
            if (m->msg.hmac != nullptr) {
                EXPECT_STREQ(c.user, m->msg.hmac->userName);
                EXPECT_STREQ("abc", m->msg.hmac->mac);
            }
            PComm_HTTPMsg_release(&m->msg);
        }
        IDMHTTP_Release(e);
        conn_->engine = nullptr;
    });
}

TEST_F(HttpConnection, RefusesUnknownOptionsAndContentTypes)
{
    onDm([&] {
        uint16_t v = 1;
        EXPECT_EQ(PCOMM_HTTP_E_UNKNOWN, PComm_IConnection_setOptionImpl(conn_, 14, &v));
        EXPECT_EQ(1u, PComm_IConnection_setOptionImpl(conn_, 1, nullptr));
        PComm_IHTTPReqMsg *m = nullptr;
        ASSERT_EQ(0u, PComm_IConnection_createReqMessageImpl(conn_, &m));
        EXPECT_EQ(PCOMM_HTTP_E_UNKNOWN, PComm_HTTPMsg_setContentTypeImpl(&m->msg, 5));
        EXPECT_EQ(0u, PComm_HTTPMsg_setContentRange(&m->msg, 1000));
        EXPECT_STREQ("bytes=1000-", m->msg.rangeText);
        PComm_HTTPMsg_release(&m->msg);
    });
    std::set<const void *> ids = {PComm_IConnection_getInterfaceClassInfo(), PComm_IHTTPMsg_getInterfaceClassInfo(),
                                  PComm_IHTTPReqMsg_getInterfaceClassInfo(),
                                  PComm_IHTTPRespMsg_getInterfaceClassInfo()};
    EXPECT_EQ(4u, ids.size());
    EXPECT_EQ(PComm_IHTTPMsg_getInterfaceClassInfo(), PComm_IHTTPMsg_getInterfaceClassInfo());
}

} // namespace
