// URL parsing and request formatting of the HTTP engine. Every text goes
// into a fixed buffer through a bounded appender; a text that does not fit
// refuses the request instead of being cut.
#include "IDMHTTP.h"
#include "MHA_ILogger.h"
#include "PDS_DMUtil.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// Appends into a fixed buffer, keeping it terminated; `ok` turns false when
// something did not fit within `limit` characters.
struct Appender {
    char *buf;
    // Counts characters without the terminator, so the buffer must have limit + 1 bytes.
    size_t limit;
    size_t len;
    bool ok;
    Appender(char *b, size_t l) : buf(b), limit(l), len(0), ok(true) { buf[0] = 0; }
    // A piece is added whole or not at all, and after one refusal later pieces are ignored too, so
    // a caller can chain calls and test ok once at the end. With limit 10 and 8 characters
    // present, 2 more fit and 3 are refused.
    Appender &add(const char *s, size_t n)
    {
        if (!ok || len + n > limit) {
            ok = false;
            return *this;
        }
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = 0;
        return *this;
    }
    Appender &add(const char *s) { return add(s, strlen(s)); }
    // Leaves out port 80 whatever the scheme is; 443 is written as :443. The longest text, :65535,
    // takes 7 bytes with its terminator.
    Appender &port(uint16_t p)
    {
        if (p == 80)
            return *this;
        char text[8];
        int n = snprintf(text, sizeof text, ":%u", static_cast<unsigned>(p));
        return add(text, static_cast<size_t>(n));
    }
};

bool isHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// strchr also finds the terminating zero, hence the separate test for it. Spaces and line breaks
// are not in the set, so a path cannot break up the request line.
bool isPathChar(char c) { return isHostChar(c) || (c != 0 && strchr("/?;=+&%@#", c) != nullptr); }

bool allOf(const char *s, size_t n, bool (*pred)(char))
{
    for (size_t i = 0; i < n; ++i)
        if (!pred(s[i]))
            return false;
    return true;
}

// The output must have room for IDMHTTP_TEXT bytes. An empty part is accepted, so a caller that
// needs text, as for the host, checks the length itself.
bool copyPart(char *out, const char *s, size_t n, bool (*pred)(char))
{
    if (n >= IDMHTTP_TEXT || !allOf(s, n, pred))
        return false;
    memcpy(out, s, n);
    out[n] = 0;
    return true;
}

// The one place that turns credentials into an authorization line; the
// credentials themselves never reach a log line.
bool addBasic(Appender &a, IDMHTTP_Engine *e, const char *field, const char *user, const char *password)
{
    int n = snprintf(e->authJoined, sizeof e->authJoined, "%s:%s", user, password);
    // snprintf returns the length it wanted, so this comparison catches a joined text that was
    // cut.
    bool fits = n >= 0 && static_cast<size_t>(n) < sizeof e->authJoined &&
                DMHTTP_Base64Encode(reinterpret_cast<const uint8_t *>(e->authJoined), static_cast<size_t>(n),
                                    e->authEncoded, sizeof e->authEncoded) == 0;
    // The joined text is wiped whether or not the encoding worked, and the encoded form is wiped
    // once it has been appended.
    memset(e->authJoined, 0, sizeof e->authJoined);
    if (!fits) {
        // Spoiling the appender makes DMHTTP_PackRequest refuse the whole request instead of
        // sending it without its authorization.
        a.ok = false;
        return false;
    }
    a.add(field).add(e->authEncoded).add("\r\n");
    memset(e->authEncoded, 0, sizeof e->authEncoded);
    return a.ok;
}

// The static header is the connection's User-Agent line; whatever it ends
// with, it goes out ending in exactly one CR LF.
size_t staticHeaderBody(const IDMHTTP_Engine *e)
{
    size_t n = strlen(e->staticHeader);
    while (n > 0 && (e->staticHeader[n - 1] == '\r' || e->staticHeader[n - 1] == '\n'))
        --n;
    return n;
}

void addStaticHeader(Appender &a, const IDMHTTP_Engine *e)
{
    size_t n = staticHeaderBody(e);
    // An empty header must add nothing, since a bare CR LF would end the header section early.
    if (n > 0)
        a.add(e->staticHeader, n).add("\r\n");
}

} // namespace

extern "C" {

// Needs room for the padded text and its terminator: 4 input bytes give (4 + 2) / 3 * 4 = 8
// characters, so size must be at least 9.
DM_Status DMHTTP_Base64Encode(const uint8_t *in, size_t length, char *out, size_t size)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t need = (length + 2) / 3 * 4;
    if (out == nullptr || need >= size)
        return 1;
    size_t o = 0;
    // Each group of three bytes becomes four characters, with = for the bytes missing at the end.
    // The single byte 77 gives the indexes 19 and 16, so the result is TQ==.
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length)
            v |= in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return 0;
}

uint32_t DMHTTP_GetProtocolType(const char *scheme)
{
    if (scheme != nullptr && strcasecmp(scheme, "HTTP") == 0)
        return IDMHTTP_PROTO_HTTP;
    if (scheme != nullptr && strcasecmp(scheme, "HTTPS") == 0)
        return IDMHTTP_PROTO_HTTPS;
    DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_GetProtocolType: Unknown protocol");
    return IDMHTTP_PROTO_UNKNOWN;
}

DM_Status DMHTTP_ParseURL(IDMHTTP_Engine *e, const char *url, char *host, uint16_t *port, char *path, char *user,
                          char *password, uint32_t *protocol)
{
    if (e == nullptr || url == nullptr || host == nullptr || port == nullptr || path == nullptr || user == nullptr ||
        password == nullptr || protocol == nullptr)
        return 1;
    const char *sep = strstr(url, "://");
    // Eleven characters and the terminator just fill the scheme buffer.
    if (sep == nullptr || sep - url > 11)
        return 1;
    char scheme[12];
    memcpy(scheme, url, static_cast<size_t>(sep - url));
    scheme[sep - url] = 0;
    *protocol = DMHTTP_GetProtocolType(scheme);
    e->protocol = *protocol;
    if (*protocol == IDMHTTP_PROTO_UNKNOWN)
        return 1;

    const char *auth = sep + 3;
    if (*auth == 0 || *auth == '/')
        return 1;
    const char *slash = strchr(auth, '/');
    size_t authLen = slash != nullptr ? static_cast<size_t>(slash - auth) : strlen(auth);
    if (authLen >= IDMHTTP_TEXT)
        return 1;
    if (slash == nullptr) {
        strcpy(path, "/");
    } else if (!copyPart(path, slash, strlen(slash), isPathChar)) {
        return 1;
    }
    memcpy(e->authority, auth, authLen);
    e->authority[authLen] = 0;

    const char *hostPart = e->authority;
    char *at = strchr(e->authority, '@');
    e->userInfo[0] = 0;
    if (at != nullptr) {
        // With two @ signs it would be unclear where the host begins.
        if (strchr(at + 1, '@') != nullptr)
            return 1;
        size_t infoLen = static_cast<size_t>(at - e->authority);
        memcpy(e->userInfo, e->authority, infoLen);
        e->userInfo[infoLen] = 0;
        const char *colon = strchr(e->userInfo, ':');
        size_t nameLen = colon != nullptr ? static_cast<size_t>(colon - e->userInfo) : infoLen;
        // Credentials are held to the host's character set, so a percent escape in them is
        // refused, not decoded.
        if (!copyPart(user, e->userInfo, nameLen, isHostChar))
            return 1;
        if (colon == nullptr)
            password[0] = 0;
        else if (!copyPart(password, colon + 1, strlen(colon + 1), isHostChar))
            return 1;
        hostPart = at + 1;
    }

    uint16_t defaultPort = *protocol == IDMHTTP_PROTO_HTTPS ? 443 : 80;
    // The first colon ends the host, so a bracketed IPv6 address is refused at its opening
    // bracket.
    const char *colon = strchr(hostPart, ':');
    size_t hostLen = colon != nullptr ? static_cast<size_t>(colon - hostPart) : strlen(hostPart);
    if (hostLen == 0 || !copyPart(host, hostPart, hostLen, isHostChar))
        return 1;
    if (colon == nullptr || colon[1] == 0) {
        *port = defaultPort;
        return 0;
    }
    uint32_t value = 0;
    const char *p = colon + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Checking the range after each digit keeps the value from overflowing: it is at most
        // 65535 before the next step. 65536, 0 and trailing text are refused.
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535)
            return 1;
    }
    if (*p != 0 || value == 0)
        return 1;
    *port = static_cast<uint16_t>(value);
    return 0;
}

void DMHTTP_NormaliseHost(const char *host, char *out, size_t size)
{
    uint32_t parts[4] = {0, 0, 0, 0};
    const char *p = host;
    bool dotted = true;
    for (uint32_t i = 0; i < 4 && dotted; ++i) {
        const char *start = p;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9' && p - start < 4)
            v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        // A part needs one to three digits, a value in range, and a dot after it, or the end of
        // the text after the fourth. The loop above stops at four digits, which this length test
        // then rejects.
        dotted = p > start && p - start < 4 && PDS_DMUtil_IsIPAddrInValidRange(v, i + 1) &&
                 (i == 3 ? *p == 0 : *p == '.');
        parts[i] = v;
        if (i < 3)
            ++p;
    }
    if (dotted && size >= 16)
        snprintf(out, size, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    else if (out != host)
        snprintf(out, size, "%s", host);
}

DM_Status DMHTTP_PackRequest(IDMHTTP_Engine *e, const char *host, uint16_t port, const char *path)
{
    static const char *const kMethods[] = {"GET ", "POST ", "HEAD ", "CONNECT "};
    if (e == nullptr || host == nullptr || path == nullptr || e->method > IDMHTTP_CONNECT)
        return 1;
    bool connect = e->method == IDMHTTP_CONNECT;
    bool proxy = e->proxyAddress[0] != 0;
    Appender a(e->requestHeader, IDMHTTP_HEADER_SIZE - 1);
    a.add(kMethods[e->method]);
    if (proxy && e->protocol == IDMHTTP_PROTO_HTTP)
        a.add("http://").add(host).port(port).add(path);
    else if (proxy && connect)
        a.add(host).port(port);
    else if (!connect)
        a.add(path);
    a.add(" HTTP/1.1\r\n").add(connect ? "HOST: " : "Host: ").add(host).port(port).add("\r\n");
    // With HTTPS only the CONNECT carries the proxy's credentials; the requests after it travel
    // through the tunnel to the origin server, which must not receive them.
    bool proxyAuth = proxy && e->proxyUser[0] != 0 && (connect || e->protocol == IDMHTTP_PROTO_HTTP);
    // A CONNECT is addressed to the proxy, so it ends here without the URL's credentials or the
    // added headers.
    if (connect) {
        if (proxyAuth)
            addBasic(a, e, "proxy-authorization:Basic ", e->proxyUser, e->proxyPassword);
        addStaticHeader(a, e);
        a.add("\r\n");
        return a.ok ? 0 : 1;
    }
    if (e->urlUser[0] != 0)
        addBasic(a, e, "authorization:Basic ", e->urlUser, e->urlPassword);
    if (proxyAuth)
        addBasic(a, e, "proxy-authorization:Basic ", e->proxyUser, e->proxyPassword);
    // The 2 stands for the static header's line end. The limit leaves room for the blank line that
    // closes the header.
    if (a.len + staticHeaderBody(e) + 2 + strlen(e->addedHeaders) > 2045)
        a.ok = false;
    addStaticHeader(a, e);
    a.add(e->addedHeaders);
    if (e->method == IDMHTTP_POST) {
        // A POST states its length even when the body is empty, as content-length:0.
        char line[40];
        int n = snprintf(line, sizeof line, "content-length:%u\r\n", static_cast<unsigned>(e->bodyLength));
        a.add(line, static_cast<size_t>(n));
    }
    a.add("\r\n");
    return a.ok ? 0 : 1;
}

// Appends one line to those sent with following requests; they stay until a null name,
// IDMHTTP_Close or IDMHTTP_Init clears them. The null name works in any stack status, adding only
// in those listed.
DM_Status IDMHTTP_AddHeader(IDMHTTP_Engine *e, const char *name, const char *value)
{
    if (e == nullptr)
        return 1;
    if (name == nullptr) {
        e->addedHeaders[0] = 0;
        return 0;
    }
    uint32_t s = e->stackStatus;
    if (s != 2 && s != 3 && s != 5 && s != 6 && s != 11)
        return 4;
    if (value == nullptr)
        return 1;
    // A line break would let a caller's value start a header or a request
    // of its own.
    if (strpbrk(name, "\r\n") != nullptr || strpbrk(value, "\r\n") != nullptr)
        return 4;
    size_t have = strlen(e->addedHeaders);
    if (have + strlen(name) + strlen(value) + 5 > 2047)
        return 4;
    // The appender starts on the old terminator, so the zero its constructor writes loses nothing.
    Appender a(e->addedHeaders + have, IDMHTTP_HEADER_SIZE - 1 - have);
    a.add(name).add(":").add(value).add("\r\n");
    return 0;
}

} // extern "C"
