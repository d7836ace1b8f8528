// Parsing a received response header and judging the response: success,
// redirect, authentication request or anything else. Every exchange ends
// here with one callback.
#include "IDMHTTP.h"
#include "DMHTTP_Internal.h"
#include "MHA_ILogger.h"
#include "PComm_ISocket.h"
#include "PPMS_ISvrContext.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Collapses folds and runs of blanks in place. Writing over the input works because each step
// emits at most one character for the one or more it reads, so out can't overtake p. Carriage
// returns are dropped wherever they stand.
void skipLWSPass(char *text)
{
    char *out = text;
    for (const char *p = text; *p != 0;) {
        char c = *p;
        if (c == '\r') {
            ++p;
            continue;
        }
        // A line feed is swallowed only when a blank follows, which marks a continued header line;
        // any other line feed is kept as the end of its header. A lone blank is copied unchanged.
        if ((c == '\n' || isBlank(c)) && isBlank(p[1])) {
            ++p;
            while (isBlank(*p) || *p == '\r')
                ++p;
            *out++ = ' ';
            continue;
        }
        *out++ = c;
        ++p;
    }
    *out = 0;
}

// Returns 0 once the request has been handed over for the new address, and the caller must then
// stay silent. With any other code the caller delivers the redirect response itself.
DM_Status redirect(IDMHTTP_Engine *e)
{
    if (e->method != IDMHTTP_GET)
        return e->method == IDMHTTP_POST ? 517 : 503;
    // Ten redirects are followed in a row; the eleventh ends with 514.
    if (e->redirectCount >= 10)
        return 514;
    char location[IDMHTTP_TEXT];
    if (IDMHTTP_GetHeaderValue(e, e->responseHeader, "location", location, sizeof location) != 0)
        return 512;
    memcpy(e->location, location, sizeof location);
    // The first URL's credentials are not carried into the new one.
    memset(e->urlUser, 0, sizeof e->urlUser);
    memset(e->urlPassword, 0, sizeof e->urlPassword);
    char host[IDMHTTP_TEXT] = "", path[IDMHTTP_TEXT] = "", user[IDMHTTP_TEXT] = "", password[IDMHTTP_TEXT] = "";
    uint16_t port = 0;
    // The parser is given the engine as well, so the protocol in use is saved here and put back
    // before its result is looked at.
    uint32_t protocol = IDMHTTP_PROTO_UNKNOWN, current = e->protocol;
    DM_Status st = DMHTTP_ParseURL(e, location, host, &port, path, user, password, &protocol);
    e->protocol = current;
    if (st != 0)
        return 513;
    // Never from HTTPS down to HTTP (nor the other way).
    if (protocol != current) {
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ParseHeaderOK: redirect to another scheme refused");
        return 515;
    }
    // Catches a target that answers with its own address again. A loop over two addresses passes
    // this test and is ended by the count of ten.
    if (strcmp(location, e->redirectCompare) == 0)
        return 515;
    // Host names compare without regard to case, and the port must match too: the same host on
    // another port counts as a different origin and gets no credentials.
    bool sameOrigin = strcasecmp(host, e->serverHost) == 0 && port == e->serverPort;
    // Credentials go only to the host they came with (the close below also
    // drops the added headers).
    if (sameOrigin) {
        memcpy(e->urlUser, user, sizeof user);
        memcpy(e->urlPassword, password, sizeof password);
    }
    memset(user, 0, sizeof user);
    memset(password, 0, sizeof password);
    // The new host, path and port stay in locals until the close has left the engine ready to
    // connect; a close that ends in another state gives up with 515.
    IDMHTTP_Close(e);
    if (e->stackStatus != IDMHTTP_STACK_NEED_CONNECT)
        return 515;
    memcpy(e->serverHost, host, sizeof host);
    memcpy(e->path, path, sizeof path);
    e->serverPort = port;
    if (dmhttp::createSocket(e) != 0 || IDMHTTP_Connect(e, host, port) != 0)
        return 501;
    if (DMHTTP_Redirect(e, host, port, path) != 0)
        return 515;
    // Recorded after the hand-over succeeded, so a redirect that failed on the way neither counts
    // nor serves for the comparison.
    memcpy(e->redirectCompare, location, sizeof location);
    ++e->redirectCount;
    return 0;
}

} // namespace

namespace dmhttp {

// The record points into the engine instead of holding copies, so header and file name change when
// the engine's buffers do. A status line that can't be parsed gives code 0.
void fillResponse(IDMHTTP_Engine *e, bool withFile)
{
    IDMHTTP_StatusLine status{};
    e->response.statusCode = DMHTTP_GetStatus(e, &status) == 0 ? status.code : 0;
    e->response.header = e->responseHeader;
    e->response.body = &e->response.desc;
    e->response.partial = 0;
    e->response.desc.kind = 1;
    e->response.desc.replyFile = withFile && e->replyFile[0] != 0 ? e->replyFile : nullptr;
}

} // namespace dmhttp

extern "C" {

void DMHTTP_SkipLWS(char *text)
{
    if (text == nullptr)
        return;
    // One pass can leave new pairs of blanks behind. In "a \r\n b" the first blank is copied,
    // because a carriage return follows it, and the fold becomes a second blank; the next pass
    // joins the two.
    for (int pass = 0; pass < 3; ++pass)
        skipLWSPass(text);
}

// Copies the first line without its line feed; a carriage return before it stays in the copy.
// Empty text gives an empty line and 0.
DM_Status DMHTTP_GetHeaderLine(const char *text, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return 1;
    memset(out, 0, size);
    if (text == nullptr || text[0] == 0 || text[0] == '\n')
        return 0;
    const char *lf = strchr(text, '\n');
    // The line needs room for its terminating zero: with size 10, nine characters fit and ten give
    // 505.
    if (lf == nullptr || static_cast<size_t>(lf - text) >= size)
        return 505;
    memcpy(out, text, static_cast<size_t>(lf - text));
    return 0;
}

// Finds the first header of that name, ignoring case. Returns 0 with the value in out, 3 when the
// header is absent or empty, 521 when the value doesn't fit or memory runs out, 522 when no line
// end follows, and 1 for bad arguments or an unclosed quote. Unless the result is 0, out is left
// untouched.
DM_Status IDMHTTP_GetHeaderValue(IDMHTTP_Engine *e, const char *block, const char *name, char *out, size_t size)
{
    if (e == nullptr || block == nullptr || name == nullptr || out == nullptr || size == 0 || block[0] == 0)
        return 1;
    while (isBlank(*name))
        ++name;
    size_t nameLen = strlen(name);
    while (nameLen > 0 && isBlank(name[nameLen - 1]))
        --nameLen;
    if (nameLen == 0)
        return 1;
    // Names inside quoted strings are not header names.
    size_t blockLen = strlen(block);
    const char *search = block;
    char *masked = nullptr;
    if (strchr(block, '"') != nullptr) {
        masked = static_cast<char *>(malloc(blockLen + 1));
        if (masked == nullptr)
            return 521;
        memcpy(masked, block, blockLen + 1);
        bool inside = false;
        // The quotes themselves stay and the text between them becomes blanks, line feeds
        // included, so a quoted line feed can't start a new line. The length doesn't change, which
        // keeps offsets equal in both copies.
        for (char *p = masked; *p != 0; ++p) {
            if (*p == '"')
                inside = !inside;
            else if (inside)
                *p = ' ';
        }
        if (inside) {
            free(masked);
            return 1;
        }
        search = masked;
    }
    DM_Status result = 3;
    for (const char *line = search; *line != 0;) {
        const char *next = strchr(line, '\n');
        if (strncasecmp(line, name, nameLen) == 0) {
            const char *p = line + nameLen;
            while (isBlank(*p))
                ++p;
            // The colon test rejects longer names: looking for "content", the line
            // "Content-Length: 5" matches seven letters, but a hyphen follows and the search goes
            // on.
            if (*p == ':') {
                ++p;
                while (isBlank(*p))
                    ++p;
                if (*p == 0 || *p == '\r' || *p == '\n') {
                    result = 3;
                    break;
                }
                const char *vEnd = strchr(p, '\r');
                if (vEnd == nullptr)
                    vEnd = strchr(p, '\n');
                if (vEnd == nullptr) {
                    result = 522;
                    break;
                }
                // In the masked copy a closing quote still stands, so trimming stops there and
                // blanks inside the quotes survive.
                while (vEnd > p && isBlank(vEnd[-1]))
                    --vEnd;
                size_t n = static_cast<size_t>(vEnd - p);
                if (n > size - 1) {
                    result = 521;
                    break;
                }
                memset(out, 0, size);
                // The value is taken from the original block at the same offset, since the masked
                // copy has lost its quoted text.
                memcpy(out, block + (p - search), n);
                result = 0;
                break;
            }
        }
        if (next == nullptr)
            break;
        line = next + 1;
    }
    // The loop is left by break, not return, so that the masked copy is freed on each path;
    // without quotes the pointer is null and free does nothing.
    free(masked);
    return result;
}

// Splits the status line into version, code and reason. It also refreshes the engine's own copy of
// the line. A malformed line gives 504, an unsupported version 503.
DM_Status DMHTTP_GetStatus(IDMHTTP_Engine *e, IDMHTTP_StatusLine *out)
{
    if (e == nullptr || out == nullptr)
        return 1;
    DM_Status st = DMHTTP_GetHeaderLine(e->responseHeader, e->statusLine, sizeof e->statusLine);
    if (st != 0)
        return st;
    const char *l = e->statusLine;
    size_t len = strlen(l);
    if (len <= 7 || strncasecmp(l, "HTTP/", 5) != 0 || !isdigit(static_cast<unsigned char>(l[5]))) {
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_GetStatus: returning DMHTTP_EPARSESTATUS");
        return 504;
    }
    const char *p = l + 5;
    uint32_t major = 0, minor = 0;
    // The bound keeps a long run of digits from overflowing: the number stops at four significant
    // digits, and a further digit then fails the test for the dot.
    for (; isdigit(static_cast<unsigned char>(*p)) && major < 1000; ++p)
        major = major * 10 + static_cast<uint32_t>(*p - '0');
    if (*p != '.')
        return 504;
    ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 504;
    for (; isdigit(static_cast<unsigned char>(*p)) && minor < 1000; ++p)
        minor = minor * 10 + static_cast<uint32_t>(*p - '0');
    if (*p != ' ')
        return 504;
    ++p;
    // The version is stored as 0 for 0.9, 1 for 1.0 and 2 for 1.1.
    if (major == 0 && minor == 9)
        out->version = 0;
    else if (major == 1 && minor <= 1)
        out->version = minor + 1;
    else
        return 503;
    // Stops at the first character that is no digit, so a short line isn't read past its
    // terminating zero.
    for (int i = 0; i < 3; ++i)
        if (!isdigit(static_cast<unsigned char>(p[i]))) {
            DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_GetStatus: returning DMHTTP_EPARSESTATUS");
            return 504;
        }
    out->code = static_cast<uint32_t>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
    p += 3;
    if (*p == ' ')
        ++p;
    // A long reason phrase is cut rather than losing the status.
    memset(out->reason, 0, sizeof out->reason);
    size_t n = strlen(p);
    if (n > sizeof out->reason - 1)
        n = sizeof out->reason - 1;
    memcpy(out->reason, p, n);
    return 0;
}

// Checks how the body was framed, then moves the spool file to the reply name. The bytes are moved
// as received; chunks are not decoded here.
DM_Status DMHTTP_ParseData(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    char value[IDMHTTP_TEXT];
    // A transfer encoding other than plain "chunked" is refused. Without that header, a proxy's
    // answer that has no usable content length is refused as well.
    if (IDMHTTP_GetHeaderValue(e, e->responseHeader, "transfer-encoding", value, sizeof value) == 0) {
        if (strcasecmp(value, "chunked") != 0)
            return 5;
    } else if (IDMHTTP_GetHeaderValue(e, e->responseHeader, "content-length", value, sizeof value) != 0 &&
               IDMHTTP_GetHeaderValue(e, e->responseHeader, "Proxy-agent", value, sizeof value) == 0) {
        return 5;
    }
    // No spool name means there is no file to move.
    if (e->spoolName[0] == 0)
        return 0;
    struct stat st{};
    if (stat(e->spoolName, &st) != 0) {
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ProcessCommonData file Create Error");
        return 1;
    }
    // With equal names the body is already in place, and the unlink below would delete it.
    if (e->replyFile[0] == 0 || strcmp(e->replyFile, e->spoolName) == 0)
        return 0;
    unlink(e->replyFile);
    return rename(e->spoolName, e->replyFile) == 0 ? 0 : 1;
}

// Queues the header parsing as a server event instead of running it here. The event carries the
// bare engine pointer, so the engine must still exist when the event is handled.
DM_Status DMHTTP_GetData(IDMHTTP_Engine *e, const char *spoolName)
{
    if (e == nullptr)
        return 1;
    snprintf(e->spoolName, sizeof e->spoolName, "%s", spoolName != nullptr ? spoolName : "");
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    PPMS_ISvrContext *ctx = e->serverContext;
    // An engine without a context of its own borrows the one of its socket.
    if (ctx == nullptr && e->socket != nullptr)
        ctx = e->socket->serverContext;
    if (ev == nullptr || ctx == nullptr) {
        free(ev);
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_GetData Allocation Error");
        return 8;
    }
    ev->type = PPMS_EVT_CALLBACK;
    ev->function = [](void *engine, void *, void *) -> DM_Status { return DMHTTP_ParseHeaderOK(engine); };
    ev->arg1 = e;
    return PPMS_ISvrContext_sendSvrEvent(ctx, ev);
}

// Returns 0 on every path; failures reach the application through the response record or the log.
DM_Status DMHTTP_ParseHeaderOK(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    if (e == nullptr || e->callback == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1,
               "DMHTTP_ParseHeaderOK: APP callback NULL means HTTP reference already freed, so return");
        return 0;
    }
    // The answer is here; a redirect sets a deadline of its own.
    dmhttp::cancelDeadline(e);
    bool withFile = e->spoolName[0] != 0;
    IDMHTTP_StatusLine status{};
    if (DMHTTP_GetStatus(e, &status) != 0) {
        dmhttp::fillResponse(e, withFile);
        e->response.statusCode = 0;
        e->callback(e->callbackContext, IDMHTTP_CB_RESPONSE, &e->response);
        return 0;
    }
    char value[IDMHTTP_TEXT];
    if (e->stackStatus != IDMHTTP_STACK_IDLE &&
        IDMHTTP_GetHeaderValue(e, e->responseHeader, "connection", value, sizeof value) == 0 &&
        strncasecmp(value, "close", 5) == 0) {
        // The close is still under way: the phase is noted and no callback is made from here, so
        // the response stays unreported for now.
        if (IDMHTTP_Close(e) == 11 || e->stackStatus == IDMHTTP_STACK_CLOSING) {
            e->receivePhase = 4;
            return 0;
        }
        e->stackStatus = IDMHTTP_STACK_IDLE;
    }
    // Filled in before the switch, so a redirect that is refused is still reported with its own
    // status and header.
    dmhttp::fillResponse(e, withFile);
    switch (status.code) {
    case 200:
    case 206: {
        if (e->method != IDMHTTP_HEAD && e->method != IDMHTTP_CONNECT) {
            // A failure here is logged but doesn't hold back the callback; the application still
            // sees 200 or 206.
            DM_Status st = DMHTTP_ParseData(e);
            if (st != 0)
                DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_SuccessProcess err %d", static_cast<int>(st));
        }
        e->attempts = 0;
        break;
    }
    case 301:
    case 302:
    case 305: {
        DM_Status st = redirect(e);
        // The new request brings its own answer, so a callback now would report one request twice.
        if (st == 0)
            return 0;
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ParseHeaderOK: redirect not followed %d", static_cast<int>(st));
        break;
    }
    // Authentication requests go to the application unchanged and without a log entry.
    case 401:
    case 407:
        break;
    default:
        // A 2xx answer to CONNECT is a normal result and isn't logged; a 204 to a GET is.
        if (status.code / 100 != 2 || e->method != IDMHTTP_CONNECT)
            DM_LOG(MHA_MODULE_DM, 3, "DMHTTP_ParseHeaderOK: Invalid Status Code %d", static_cast<int>(status.code));
        break;
    }
    e->callback(e->callbackContext, IDMHTTP_CB_RESPONSE, &e->response);
    return 0;
}

} // extern "C"

namespace {

// Reads the next chunk-size line at `at` (one empty line may come first);
// false when there is none within 1023 bytes or it does not parse.
bool nextChunkSize(FILE *in, long *at, uint32_t *size)
{
    char buf[1024];
    if (fseek(in, *at, SEEK_SET) != 0)
        return false;
    size_t n = fread(buf, 1, 1023, in);
    buf[n] = 0;
    size_t from = 0;
    // The empty line is the line end that closes the previous chunk's data. For "\r\n1A\r\n" the
    // search starts at 2, finds the line feed at 5, drops the carriage return to leave "1A", and
    // moves the position on by 6.
    if (n >= 2 && buf[0] == '\r' && buf[1] == '\n')
        from = 2;
    else if (n >= 1 && buf[0] == '\n')
        from = 1;
    const char *lf = static_cast<const char *>(memchr(buf + from, '\n', n - from));
    if (lf == nullptr)
        return false;
    size_t length = static_cast<size_t>(lf - (buf + from));
    if (length > 0 && buf[from + length - 1] == '\r')
        --length;
    if (DMHTTP_ParseChunkSize(buf + from, length, size) != 0)
        return false;
    *at += static_cast<long>(lf - buf) + 1;
    return true;
}

} // namespace

// Decodes the chunked spool file into the reply file. The reply file must already exist and must
// be a different file, because opening it for writing empties it. Returns 5 when no data could be
// copied and 511 when decoding broke off after some.
extern "C" DM_Status DMHTTP_ProcessChunkedData(IDMHTTP_Engine *e)
{
    if (e == nullptr || e->spoolFile == nullptr || e->spoolFile[0] == 0)
        return 0;
    struct stat st{};
    if (e->replyFile[0] == 0 || stat(e->replyFile, &st) != 0)
        return 5;
    FILE *in = fopen(e->spoolFile, "rb");
    if (in == nullptr)
        return 5;
    FILE *out = fopen(e->replyFile, "wb");
    if (out == nullptr) {
        fclose(in);
        return 5;
    }
    long at = 0;
    uint64_t copied = 0;
    DM_Status result = 0;
    for (;;) {
        uint32_t size = 0;
        if (!nextChunkSize(in, &at, &size)) {
            result = copied > 0 ? 511 : 5;
            break;
        }
        // A zero size marks the last chunk; trailer lines after it are not read.
        if (size == 0)
            break;
        // Reading the size line took up to 1023 bytes, mostly chunk data, so the file must be set
        // back to where the data begins.
        fseek(in, at, SEEK_SET);
        uint8_t piece[DMHTTP_WINDOW];
        uint32_t left = size;
        while (left > 0) {
            size_t want = left < sizeof piece ? left : sizeof piece;
            size_t got = fread(piece, 1, want, in);
            if (got == 0 || fwrite(piece, 1, got, out) != got)
                break;
            left -= static_cast<uint32_t>(got);
            copied += got;
        }
        // The chunk came up short. If it announces 100 bytes and the file ends after 60, 40 are
        // left and the result is 511; the 60 bytes stay in the reply file.
        if (left > 0) {
            result = copied > 0 ? 511 : 5;
            break;
        }
        // Now at the line end behind the data, which the next size line search skips.
        at += static_cast<long>(size);
    }
    fclose(in);
    fclose(out);
    return result;
}
