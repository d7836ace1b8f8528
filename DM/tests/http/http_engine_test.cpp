// The HTTP engine without a network: URL parsing, host normalisation, the
// request bytes for every method and proxy form, the header checks and
// limits, the body limit, and what reaches the log.
#include "IDMHTTP.h"
#include "MHA_ILogger.h"
#include "PDS_DMUtil.h"
#include "PComm_ISocket.h"
#include "dm_doubles.hpp"

#include <android/log.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

DM_Status noCallback(void *, uint32_t, void *) { return 0; }

void capture(int, const char *, const char *text, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(text);
}

class HttpEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        IDMHTTP_CreateInstance(&e);
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        e->callback = noCallback;
    }
    void TearDown() override { IDMHTTP_Release(e); }

    struct Url {
        DM_Status status;
        std::string host, path, user, password;
        uint16_t port;
        uint32_t protocol;
    };
    Url parse(const char *url)
    {
        char host[IDMHTTP_TEXT] = "", path[IDMHTTP_TEXT] = "", user[IDMHTTP_TEXT] = "", pass[IDMHTTP_TEXT] = "";
        uint16_t port = 0;
        uint32_t protocol = 9;
        DM_Status st = DMHTTP_ParseURL(e, url, host, &port, path, user, pass, &protocol);
        return {st, host, path, user, pass, port, protocol};
    }
    std::string pack(uint32_t method, const char *host, uint16_t port, const char *path)
    {
        e->method = method;
        EXPECT_EQ(0u, DMHTTP_PackRequest(e, host, port, path));
        return e->requestHeader;
    }
    IDMHTTP_Engine *e = nullptr;
};

TEST_F(HttpEngine, ParsesUrls)
{
    struct Case {
        const char *url;
        DM_Status status;
        const char *host, *path, *user, *password;
        uint16_t port;
        uint32_t protocol;
    } cases[] = {
        {"https://dm.example.com/dm", 0, "dm.example.com", "/dm", "", "", 443, 1},
        {"HTTP://dm.example.com", 0, "dm.example.com", "/", "", "", 80, 0},
        {"http://bob:s3cret@host:8080/a/b?x=1&y=%20#f", 0, "host", "/a/b?x=1&y=%20#f", "bob", "s3cret", 8080, 0},
        {"http://alice@host/", 0, "host", "/", "alice", "", 80, 0},
        {"http://host:/p", 0, "host", "/p", "", "", 80, 0},
        {"http://host:65535/", 0, "host", "/", "", "", 65535, 0},
        {"http://host:1", 0, "host", "/", "", "", 1, 0},
        {"http://host:0/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://host:65536/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://host:80x/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://host/a b", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://host/a<b", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"ftp://host/", 1, nullptr, nullptr, nullptr, nullptr, 0, 3},
        {"host/path", 1, nullptr, nullptr, nullptr, nullptr, 0, 9},
        {"http:///path", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://a@b@host/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://us%er:pw@host/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://user@/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://ho$t/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"http://h:1:2/", 1, nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"verylongscheme://host/", 1, nullptr, nullptr, nullptr, nullptr, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Url u = parse(c.url);
        EXPECT_EQ(c.status, u.status);
        if (c.status == 0) {
            EXPECT_EQ(c.host, u.host);
            EXPECT_EQ(c.path, u.path);
            EXPECT_EQ(c.user, u.user);
            EXPECT_EQ(c.password, u.password);
            EXPECT_EQ(c.port, u.port);
        }
        if (c.status == 0 || c.protocol != 0) {
            EXPECT_EQ(c.protocol, u.protocol);
        }
    }
    std::string longHost = "http://" + std::string(256, 'a') + "/";
    EXPECT_EQ(1u, parse(longHost.c_str()).status);
    std::string longPath = "http://h/" + std::string(255, 'p');
    EXPECT_EQ(1u, parse(longPath.c_str()).status);
}

TEST_F(HttpEngine, ServerPortReplacesOnlyTheDefaultPorts)
{
    struct Case {
        const char *url;
        uint16_t configured, expect;
    } cases[] = {
        {"http://127.0.0.1/", 8443, 8443},  {"https://127.0.0.1/", 8443, 8443}, {"http://127.0.0.1:443/", 9000, 9000},
        {"http://127.0.0.1:8080/", 9000, 8080}, {"https://127.0.0.1/", 0, 443},
    };
    for (const Case &c : cases) {
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        e->serverPort = c.configured;
        // No timer service here: the connect itself is refused after parsing.
        DMHTTPAgent_Connect(e, c.url, nullptr, nullptr);
        EXPECT_EQ(c.expect, e->serverPort) << c.url;
        EXPECT_EQ(c.expect, e->target.port) << c.url;
    }
}

TEST_F(HttpEngine, NormalisesDottedAddressesOnly)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"010.001.002.003", "10.1.2.3"}, {"192.168.0.1", "192.168.0.1"}, {"224.0.0.1", "224.0.0.1"},
        {"1.2.3.256", "1.2.3.256"},      {"1.2.3", "1.2.3"},             {"1.2.3.4.5", "1.2.3.4.5"},
        {"dm.example.com", "dm.example.com"}, {"0001.2.3.4", "0001.2.3.4"},
    };
    for (const Case &c : cases) {
        char out[IDMHTTP_TEXT];
        DMHTTP_NormaliseHost(c.in, out, sizeof out);
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST_F(HttpEngine, FormatsDirectRequests)
{
    strcpy(e->staticHeader, "User-Agent: DMClient/1.0\n"); // a bare LF end is mended
    e->protocol = IDMHTTP_PROTO_HTTP;
    EXPECT_EQ("GET /dm?x=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: DMClient/1.0\r\n\r\n", pack(IDMHTTP_GET, "h", 80, "/dm?x=1"));
    ASSERT_EQ(0u, IDMHTTP_AddHeader(e, "Content-Type", "application/vnd.syncml.dm+wbxml"));
    ASSERT_EQ(0u, IDMHTTP_AddHeader(e, "Accept", "*/*"));
    e->bodyLength = 123;
    e->protocol = IDMHTTP_PROTO_HTTPS;
    EXPECT_EQ("POST /dm HTTP/1.1\r\nHost: h:443\r\nUser-Agent: DMClient/1.0\r\n"
              "Content-Type:application/vnd.syncml.dm+wbxml\r\nAccept:*/*\r\ncontent-length:123\r\n\r\n",
              pack(IDMHTTP_POST, "h", 443, "/dm"));
    strcpy(e->staticHeader, "User-Agent: X"); // no line end at all
    strcpy(e->urlUser, "Aladdin");
    strcpy(e->urlPassword, "open sesame");
    e->addedHeaders[0] = 0;
    EXPECT_EQ("HEAD / HTTP/1.1\r\nHost: h:8080\r\nauthorization:Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
              "User-Agent: X\r\n\r\n",
              pack(IDMHTTP_HEAD, "h", 8080, "/"));
    e->method = 7;
    EXPECT_EQ(1u, DMHTTP_PackRequest(e, "h", 80, "/"));
}

TEST_F(HttpEngine, FormatsProxyRequestsWithProxyCredentials)
{
    strcpy(e->staticHeader, "User-Agent: X\r\n");
    strcpy(e->proxyAddress, "10.0.0.1");
    strcpy(e->proxyUser, "px");
    strcpy(e->proxyPassword, "py");
    e->protocol = IDMHTTP_PROTO_HTTP;
    EXPECT_EQ("GET http://h:8080/a HTTP/1.1\r\nHost: h:8080\r\nproxy-authorization:Basic cHg6cHk=\r\n"
              "User-Agent: X\r\n\r\n",
              pack(IDMHTTP_GET, "h", 8080, "/a"));
    EXPECT_EQ("GET http://h/a HTTP/1.1\r\nHost: h\r\nproxy-authorization:Basic cHg6cHk=\r\nUser-Agent: X\r\n\r\n",
              pack(IDMHTTP_GET, "h", 80, "/a"));
    // HTTPS: a CONNECT to the origin, with the proxy's credentials; the
    // request itself travels inside the tunnel without them.
    e->protocol = IDMHTTP_PROTO_HTTPS;
    EXPECT_EQ("CONNECT h:443 HTTP/1.1\r\nHOST: h:443\r\nproxy-authorization:Basic cHg6cHk=\r\nUser-Agent: X\r\n\r\n",
              pack(IDMHTTP_CONNECT, "h", 443, "/a"));
    EXPECT_EQ("GET /a HTTP/1.1\r\nHost: h:443\r\nUser-Agent: X\r\n\r\n", pack(IDMHTTP_GET, "h", 443, "/a"));
    e->proxyUser[0] = 0;
    strcpy(e->staticHeader, "User-Agent: X\r\n\r\n");
    EXPECT_EQ("CONNECT h:443 HTTP/1.1\r\nHOST: h:443\r\nUser-Agent: X\r\n\r\n", pack(IDMHTTP_CONNECT, "h", 443, "/"));
}

TEST_F(HttpEngine, AddHeaderRefusesLineBreaksWrongStatesAndOverflow)
{
    EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "X-A", "1\r\nEvil: yes"));
    EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "X-A\n", "1"));
    EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "X-A", "1\r"));
    EXPECT_STREQ("", e->addedHeaders);
    EXPECT_EQ(1u, IDMHTTP_AddHeader(e, "X-A", nullptr));
    for (uint32_t s : {2u, 3u, 5u, 6u, 11u}) {
        e->stackStatus = s;
        EXPECT_EQ(0u, IDMHTTP_AddHeader(e, "X", "1")) << s;
    }
    for (uint32_t s : {4u, 7u, 9u}) {
        e->stackStatus = s;
        EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "X", "1")) << s;
    }
    e->stackStatus = 3;
    EXPECT_EQ(0u, IDMHTTP_AddHeader(e, nullptr, nullptr));
    EXPECT_STREQ("", e->addedHeaders);
    // 2047 characters at most: "N:" + value + CR LF, with five counted.
    std::string value(2047 - 5 - 1, 'v');
    EXPECT_EQ(0u, IDMHTTP_AddHeader(e, "N", value.c_str()));
    EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "", ""));
    IDMHTTP_AddHeader(e, nullptr, nullptr);
    value.push_back('v');
    EXPECT_EQ(4u, IDMHTTP_AddHeader(e, "N", value.c_str()));
}

TEST_F(HttpEngine, RefusesHeadersThatDoNotFit)
{
    e->protocol = IDMHTTP_PROTO_HTTP;
    e->method = IDMHTTP_GET;
    memset(e->staticHeader, 'u', 1500);
    e->staticHeader[1500] = 0;
    ASSERT_EQ(0u, IDMHTTP_AddHeader(e, "N", std::string(400, 'v').c_str()));
    EXPECT_EQ(0u, DMHTTP_PackRequest(e, "h", 80, "/"));
    ASSERT_EQ(0u, IDMHTTP_AddHeader(e, "M", std::string(200, 'w').c_str()));
    EXPECT_EQ(1u, DMHTTP_PackRequest(e, "h", 80, "/"));
}

TEST_F(HttpEngine, BodyLimitAndRequestsDuringAClose)
{
    std::vector<uint8_t> body(20481, 'b');
    IDMHTTP_Data data{0, 20481, 0, body.data()};
    e->stackStatus = IDMHTTP_STACK_CLOSING;
    EXPECT_EQ(4u, IDMHTTP_SendRequest(e, "http://h/", IDMHTTP_POST, &data, nullptr, nullptr));
    EXPECT_EQ(0, e->deferredPending);
    data.length = 20480;
    EXPECT_EQ(0u, IDMHTTP_SendRequest(e, "http://h/", IDMHTTP_POST, &data, nullptr, nullptr));
    EXPECT_EQ(1, e->deferredPending);
    EXPECT_STREQ("http://h/", e->deferredUrl);
    for (uint32_t s : {4u, 7u, 9u}) {
        e->stackStatus = s;
        EXPECT_EQ(4u, IDMHTTP_SendRequest(e, "http://h/", IDMHTTP_GET, nullptr, nullptr, nullptr)) << s;
    }
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    data.length = 20481;
    EXPECT_EQ(4u, IDMHTTP_SendRequest(e, "http://h/", IDMHTTP_POST, &data, nullptr, nullptr));
    data.kind = 1;
    data.length = 1;
    EXPECT_EQ(4u, IDMHTTP_SendRequest(e, "http://h/", IDMHTTP_POST, &data, nullptr, nullptr));
}

TEST_F(HttpEngine, CredentialsNeverReachTheLog)
{
    std::vector<std::string> lines;
    std::string root = dmtest::makeRoot();
    ASSERT_EQ(0u, MHA_ILogger_createClientLoggers());
    androidhost_log_set_hook(capture, &lines);
    e->protocol = IDMHTTP_PROTO_HTTP;
    strcpy(e->proxyAddress, "10.0.0.1");
    strcpy(e->proxyUser, "proxyuser");
    strcpy(e->proxyPassword, "Pr0xyPass");
    strcpy(e->urlUser, "dmuser");
    strcpy(e->urlPassword, "Dm5ecret");
    e->method = IDMHTTP_GET;
    ASSERT_EQ(0u, DMHTTP_PackRequest(e, "h", 80, "/"));
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    DMHTTPAgent_Connect(e, "ftp://dmuser:Dm5ecret@h/", "dmuser", "Dm5ecret");
    e->stackStatus = 7;
    IDMHTTP_SendRequest(e, "http://dmuser:Dm5ecret@h/", IDMHTTP_GET, nullptr, nullptr, nullptr);
    androidhost_log_set_hook(nullptr, nullptr);
    MHA_ILogger_destroyClientLoggers();
    dmtest::removeTree(root);
    EXPECT_FALSE(lines.empty());
    for (const std::string &l : lines)
        for (const char *secret : {"Pr0xyPass", "Dm5ecret", "cHJveHl1c2VyOlByMHh5UGFzcw", "ZG11c2VyOkRtNWVjcmV0"})
            EXPECT_EQ(std::string::npos, l.find(secret)) << l;
    // The scratch buffers do not keep the credentials either.
    EXPECT_EQ(0, e->authJoined[0]);
    EXPECT_EQ(0, e->authEncoded[0]);
}

TEST(DMUtil, IpRangesAndHexText)
{
    EXPECT_EQ(1, PDS_DMUtil_IsIPAddrInValidRange(223, 1));
    EXPECT_EQ(0, PDS_DMUtil_IsIPAddrInValidRange(224, 1));
    EXPECT_EQ(1, PDS_DMUtil_IsIPAddrInValidRange(255, 4));
    EXPECT_EQ(0, PDS_DMUtil_IsIPAddrInValidRange(256, 2));
    EXPECT_EQ(0, PDS_DMUtil_IsIPAddrInValidRange(1, 5));
    EXPECT_EQ(0, PDS_DMUtil_IsIPAddrInValidRange(1, 0));
    struct Case {
        const char *text;
        uint64_t value;
    } cases[] = {{"FFFFFFFF", 4294967295ull}, {"1x10", 16}, {"0x1F", 31}, {"1f", 31}, {"", 0}, {"1g", 16},
                 {"FFFFFFFFFFFFFFFF", UINT64_MAX}};
    for (const Case &c : cases) {
        uint64_t v = 99;
        EXPECT_EQ(0u, PDS_DMUtil_HexStrToDecimal(c.text, &v));
        EXPECT_EQ(c.value, v) << c.text;
    }
}

} // namespace
