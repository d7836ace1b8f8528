// One exchange of the HTTP engine over the asynchronous socket: socket
// events, the handshake, writing the request, reading the header and the
// body, the spool file, and the one exchange timer with its retries. Only
// the DM thread runs this; nothing blocks.
#include "IDMHTTP.h"
#include "DMHTTP_Internal.h"
#include "DM_PSvc_Rex_Timer.h"
#include "MHA_ILogger.h"
#include "PComm_ISocket.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include <androidhost/devpath.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// The status a socket call gives when it would have to wait. A reader or writer then arms the
// timer and returns, and a close that gives it is finished later by a socket event or by the close
// time-out.
constexpr DM_Status kWouldBlock = 11;
// One less than IDMHTTP_HEADER_SIZE, so that the terminating zero written at
// responseHeader[headerLength] has a place even when all 2047 bytes are used.
constexpr uint32_t kMaxHeader = 2047;

// Counts only the blocks an ordinary process may use and wants strictly more than `size` bytes.
// When the file system cannot be asked the answer is no, so an exchange fails for lack of storage
// rather than starting a download blindly.
int32_t dataFreeSpace(uint64_t size)
{
    struct statfs fs{};
    if (statfs(androidhost::devicePath("/data").c_str(), &fs) != 0)
        return 0;
    return size < static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) ? 1 : 0;
}

DMHTTP_FreeSpaceFn gFreeSpace = dataFreeSpace;

// The socket calls hand errno values through as their status, which is why it is compared with
// them here. The answer separates error 12 from 7 and also decides whether a broken body may still
// be delivered in part.
bool abortedErrno(DM_Status st)
{
    return st == ECONNABORTED || st == ECONNRESET || st == ENETDOWN || st == ETIMEDOUT || st == ENETUNREACH;
}

bool hasSpool(const IDMHTTP_Engine *e) { return e->spoolFile != nullptr && e->spoolFile[0] != 0; }

// May be called at any time and more than once. Descriptor 0 counts as not open, just like -1, and
// DMHTTP_WriteDataToFile tests it the same way, so a zeroed record needs no preparation.
void closeSpool(IDMHTTP_Engine *e)
{
    if (e->spoolFd > 0)
        ::close(e->spoolFd);
    e->spoolFd = -1;
}

// Every step of an exchange shares this one timer, so arming it for a new step replaces the wait
// of the step before. On failure it returns 4 with timerRunning left at 0.
DM_Status armTimer(IDMHTTP_Engine *e, uint32_t ms, DM_PSvc_Rex_Timer_CallbackFn handler)
{
    dmhttp::cancelTimer(e);
    DM_PSvc_Rex_Timer_TimerSvc *svc = nullptr;
    PPMS_IPluginContext_getTimerSvc(nullptr, reinterpret_cast<void **>(&svc));
    if (svc == nullptr)
        return 4;
    if (DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc, handler, e, ms, DM_TIMER_ONESHOT, &e->exchangeTimer) != 0)
        return 4;
    e->timerRunning = 1;
    return 0;
}

// Each wait counts as an attempt and each byte received sets the count back to 0. With the default
// 30 seconds a silent server brings the count to 1, 2 and 3, and the time-out that finds 3 gives
// up, after about 90 seconds.
void armRead(IDMHTTP_Engine *e)
{
    armTimer(e, g_dmhttp_timings.readMs, DMHTTP_ResponseTimeOut);
    ++e->attempts;
}

// Reader error other than would-block: 12 for a connection that went away,
// 7 for anything else.
void readFailed(IDMHTTP_Engine *e, DM_Status st, const char *where)
{
    // The callback runs inside the report below, so the attempts, the status and the spool file
    // are settled first and it never sees a half-ended exchange.
    e->attempts = 0;
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    closeSpool(e);
    DM_LOG(MHA_MODULE_DM, 1, "%s: %s Occured", where,
           abortedErrno(st) ? "DMHTTP_ABORTED_READ_TIMEOUT" : "DMHTTP_ABORTED_READ_FAILED");
    // The chunk decoder passes 0 for malformed data. That is not an aborted connection, so it
    // comes out as 7.
    dmhttp::report(e, IDMHTTP_CB_ERROR, abortedErrno(st) ? 12 : 7);
}

// The body ended early (the peer closed): what arrived is delivered as a
// partial response.
void deliverPartial(IDMHTTP_Engine *e)
{
    // The response goes straight to the callback here and not through dmhttp::report, which would
    // have stopped the deadline, so it has to be stopped by hand.
    dmhttp::cancelDeadline(e);
    closeSpool(e);
    // The peer has closed, so the status is idle and not connected: the next DMHTTP_Write then
    // creates a new socket instead of writing to the dead one.
    e->stackStatus = IDMHTTP_STACK_IDLE;
    e->attempts = 0;
    dmhttp::fillResponse(e, hasSpool(e) && e->storeBody);
    e->response.partial = 1;
    if (e->callback != nullptr)
        e->callback(e->callbackContext, IDMHTTP_CB_RESPONSE, &e->response);
}

void finishBody(IDMHTTP_Engine *e)
{
    // The file is closed before the response is judged, since whoever receives the answer may open
    // or move it. The connected status lets the next request use the same connection.
    closeSpool(e);
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    DMHTTP_GetData(e, hasSpool(e) && e->storeBody ? e->spoolFile : "");
}

// Stores n bytes of body at the stored count; false after reporting the
// failure (6, or 8 when storage ran out).
bool storeBytes(IDMHTTP_Engine *e, const uint8_t *data, uint32_t n)
{
    // Success without writing: the bytes of a body kept in memory, or of one that must not touch
    // the file, are passed on by the callers themselves.
    if (n == 0 || !hasSpool(e) || !e->storeBody)
        return true;
    // Writes at storedCount but does not advance it. The caller adds the length after success, so
    // the count never covers bytes that failed to reach the file.
    DM_Status st = DMHTTP_WriteDataToFile(e, data, n, e->storedCount, e->spoolFile);
    if (st == 0)
        return true;
    closeSpool(e);
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, st == 521 ? 8 : 6);
    return false;
}

// After this a status of 0 comes with n at zero or above. The body readers depend on it: they take
// 0 as the peer's close and add n to unsigned counters.
DM_Status readSocket(IDMHTTP_Engine *e, void *buffer, uint32_t length, int32_t *n)
{
    *n = 0;
    DM_Status st = PComm_ISocket_readReqImpl(e->socket, buffer, length, n);
    // A TLS connection that ends without its close notice reports no
    // error number; it is a failed read, not data.
    if (st == 0 && *n < 0)
        return EIO;
    return st;
}

// Picks the reader from what the record says, so that a read event, a close event, a retry after a
// time-out and a self-posted turn all continue exactly where the last read stopped. Nothing about
// the progress is kept on the stack.
void runReader(IDMHTTP_Engine *e)
{
    if (e->receivePhase == 1)
        DMHTTP_ReadHeader(e);
    else if (e->bodyMode == 1)
        DMHTTP_ReadChunkedBody(e);
    else
        DMHTTP_ReadBody(e);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the decimal number that is all of [p, end) but surrounding blanks;
// false when there is none or it overflows 64 bits.
bool parseDecimalRange(const char *p, const char *end, uint64_t *out)
{
    uint64_t v = 0;
    while (p < end && isBlank(*p))
        ++p;
    const char *start = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Keeps v * 10 + 9 within 64 bits whatever the next digit is. The largest v let through is
        // 1844674407370955160; a few numbers just below the 64-bit limit are refused as well,
        // which costs nothing for a body length.
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    while (p < end && isBlank(*p))
        ++p;
    // Refuses a text without digits and one with anything behind them: " 42 " gives 42, while "4
    // 2", "+42" and "42x" fail.
    if (p == start || p != end)
        return false;
    *out = v;
    return true;
}

bool parseDecimal(const char *s, uint64_t *out) { return parseDecimalRange(s, s + strlen(s), out); }

// Calls fn(value, end of value) for every field called `name` (any case) of
// a folded header block, the status line left out.
template <typename Fn> void eachField(const char *block, const char *name, Fn fn)
{
    size_t nameLen = strlen(name);
    // Starting at the first newline is what leaves the status line out, so text in its reason
    // phrase can never pass for a field.
    for (const char *line = strchr(block, '\n'); line != nullptr;) {
        ++line;
        const char *next = strchr(line, '\n');
        // The value handed to fn ends right before the newline and is not zero-terminated, so fn
        // must keep to the end pointer it is given.
        const char *end = next != nullptr ? next : line + strlen(line);
        // The line must be longer than the name before line[nameLen] is looked at. The colon test
        // keeps a longer name that merely starts the same, such as "Content-Length-Extra", from
        // matching.
        if (static_cast<size_t>(end - line) > nameLen && strncasecmp(line, name, nameLen) == 0 && line[nameLen] == ':')
            fn(line + nameLen + 1, end);
        line = next;
    }
}

// Calls fn(item, end of item) for each comma-separated item of a field
// value, blanks around it dropped and empty items skipped.
template <typename Fn> void eachItem(const char *p, const char *end, Fn fn)
{
    while (p < end) {
        const char *comma = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(end - p)));
        const char *itemEnd = comma != nullptr ? comma : end;
        const char *a = p, *b = itemEnd;
        while (a < b && isBlank(*a))
            ++a;
        while (b > a && isBlank(b[-1]))
            --b;
        // A value of nothing but commas and blanks never reaches fn, so callers that need at least
        // one item must notice that themselves. "5, ,5" calls it twice.
        if (a < b)
            fn(a, b);
        p = comma != nullptr ? comma + 1 : end;
    }
}

} // namespace

extern "C" int32_t DMHTTP_ContentLengths(const char *block, uint64_t *length)
{
    // 0 means no field seen, 1 one agreed number, -1 a contradiction. Once negative it stays so,
    // whatever follows: "5, 5" gives 1 with length 5, while a field of 5 and another of 6 give -1.
    // The length may have been written even then, so it counts only with a result of 1.
    int state = 0;
    eachField(block, "content-length", [&](const char *v, const char *end) {
        bool any = false;
        eachItem(v, end, [&](const char *a, const char *b) {
            uint64_t n = 0;
            any = true;
            if (state < 0)
                return;
            if (!parseDecimalRange(a, b, &n) || (state == 1 && n != *length)) {
                state = -1;
                return;
            }
            *length = n;
            state = 1;
        });
        // A field that is present but empty is an error, not the same as no field; otherwise the
        // body would be taken to last until the close.
        if (!any)
            state = -1;
    });
    return state;
}

extern "C" int32_t DMHTTP_TransferCoding(const char *block)
{
    bool present = false;
    int items = 0;
    bool onlyChunked = true;
    eachField(block, "transfer-encoding", [&](const char *v, const char *end) {
        present = true;
        eachItem(v, end, [&](const char *a, const char *b) {
            ++items;
            if (b - a != 7 || strncasecmp(a, "chunked", 7) != 0)
                onlyChunked = false;
        });
    });
    if (!present)
        return 0;
    // Counts items over all the fields together. "gzip, chunked" has two, "chunked, chunked" also
    // has two, and an empty field has none, so each of them gives -1. Only a single "chunked" in
    // any case gives 1.
    return items == 1 && onlyChunked ? 1 : -1;
}

extern "C" int32_t DMHTTP_BlankBeforeColon(const char *raw)
{
    for (const char *line = strchr(raw, '\n'); line != nullptr;) {
        ++line;
        const char *next = strchr(line, '\n');
        const char *end = next != nullptr ? next : line + strlen(line);
        // Lines that begin with a blank continue the field above and may hold a colon of their
        // own, so they are passed over. "Content-Length : 5" is the form that gets reported.
        if (line < end && !isBlank(*line)) {
            const char *colon = static_cast<const char *>(memchr(line, ':', static_cast<size_t>(end - line)));
            if (colon != nullptr && colon > line && isBlank(colon[-1]))
                return 1;
        }
        line = next;
    }
    return 0;
}

namespace {

// "bytes first-last/total" (total may be "*").
bool parseContentRange(const char *v, uint64_t *first, uint64_t *last, uint64_t *total)
{
    // "bytes 100-199/500" gives first 100, last 199 and total 500. The outputs may be partly
    // written when the result is false, so they count only with true.
    if (strncasecmp(v, "bytes", 5) != 0)
        return false;
    const char *p = v + 5;
    while (*p == ' ')
        ++p;
    char *end = nullptr;
    // strtoull would accept leading blanks and a sign, so a digit is demanded before each call.
    if (*p < '0' || *p > '9')
        return false;
    // strtoull tells of an overflow only through errno. It is cleared once here and looked at
    // after both numbers have been read.
    errno = 0;
    *first = strtoull(p, &end, 10);
    if (*end != '-' || end[1] < '0' || end[1] > '9')
        return false;
    *last = strtoull(end + 1, &end, 10);
    if (*end != '/' || errno != 0 || *last < *first)
        return false;
    if (strcmp(end + 1, "*") == 0) {
        *total = *last + 1;
        return true;
    }
    return parseDecimal(end + 1, total) && *total > *last;
}

// The exchange ends at the header: a body without framing is not read.
void deliverUnframed(IDMHTTP_Engine *e)
{
    e->bodyMode = 3;
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    DMHTTP_GetData(e, "");
}

void failExchange(IDMHTTP_Engine *e, uint32_t code)
{
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, code);
}

// A response whose framing cannot be trusted leaves bytes of unknown
// meaning on the connection: the exchange fails (7) and the connection is
// closed, never reused.
void refuseFraming(IDMHTTP_Engine *e, const char *why)
{
    DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ReadHeader: %s", why);
    // Closed before the report, so that the callback already finds the connection going away.
    // DMHTTP_Close leaves attempts at 1, hence the reset after it. The failure is reported at once
    // even if the close itself has to wait.
    DMHTTP_Close(e);
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, 7);
}

// The server closed the connection at the end of a body that had neither
// a length nor chunks: that close is the body's end.
void finishAtClose(IDMHTTP_Engine *e)
{
    closeSpool(e);
    e->response.desc.total = static_cast<uint32_t>(e->storedCount);
    e->attempts = 0;
    // With the connection gone the next request needs a new socket, and idle is the status in
    // which DMHTTP_Write creates one.
    e->stackStatus = IDMHTTP_STACK_IDLE;
    DMHTTP_GetData(e, hasSpool(e) && e->storeBody ? e->spoolFile : "");
}

// The decoder runs size, data, CR, LF and back to size; a size of 0 leads to the trailer, whose
// empty line ends the body. "4\\r\\nWiki\\r\\n0\\r\\n\\r\\n" passes through all of them and stores
// four bytes.
enum { kChunkSize = 0, kChunkData = 1, kChunkCR = 2, kChunkLF = 3, kChunkTrailer = 4 };

// Header read; decides the framing and starts the body reader. Returns
// true when it was an interim answer and the real one is still to be read.
bool headerComplete(IDMHTTP_Engine *e)
{
    e->responseHeader[e->headerLength] = 0;
    // HTTP/1.1 allows no white space between a field name and its colon;
    // such a field could name a different header to another reader.
    if (DMHTTP_BlankBeforeColon(e->responseHeader)) {
        refuseFraming(e, "white space before a header's colon");
        return false;
    }
    // From here on runReader sends events to a body reader. An interim answer sets the phase back
    // to 1 below.
    e->receivePhase = 2;
    e->headerComplete = 1;
    DMHTTP_SkipLWS(e->responseHeader);
    e->contentLength = 0;
    e->bodyEnd = 0;
    e->storedCount = 0;
    e->windowFill = 0;
    e->storeBody = 1;
    IDMHTTP_StatusLine status{};
    bool parsed = DMHTTP_GetStatus(e, &status) == 0;
    char value[IDMHTTP_TEXT];

    // 100 Continue and the other interim answers come before the real one;
    // a switch of protocols was never asked for.
    if (parsed && status.code / 100 == 1) {
        if (status.code == 101) {
            refuseFraming(e, "a protocol switch nobody asked for");
            return false;
        }
        // The next header is read into the start of the buffer. The resume flag has not been
        // looked at yet, so an interim answer does not use it up and it applies to the real one.
        e->headerLength = 0;
        memset(e->responseHeader, 0, sizeof e->responseHeader);
        e->headerComplete = 0;
        e->receivePhase = 1;
        return true;
    }

    // A tunnel is up when the proxy answers the CONNECT with 2xx; whatever
    // else it says is its answer to be judged.
    if (e->method == IDMHTTP_CONNECT) {
        // The proxy's 2xx is not reported yet. The TLS handshake through the tunnel runs first,
        // and its event in DMHTTP_CALLBACK then hands this same header on to DMHTTP_GetData.
        if (parsed && status.code / 100 == 2 && e->protocol == IDMHTTP_PROTO_HTTPS) {
            e->bodyMode = 2;
            DMHTTP_DoHandShake(e);
            return false;
        }
        deliverUnframed(e);
        return false;
    }

    // A resumed download continues the file only on a 206 for exactly the
    // offset asked; a 200 replaces the file; any other answer leaves it.
    bool resume = e->resume != 0;
    uint64_t first = 0, last = 0, total = 0;
    // The range serves three ends: it proves a resumed part starts where asked, it gives the
    // length when there is no Content-Length, and it gives the full size for progress.
    bool haveRange = IDMHTTP_GetHeaderValue(e, e->responseHeader, "content-Range", value, sizeof value) == 0 &&
                     parseContentRange(value, &first, &last, &total);
    if (resume) {
        // Used up by the first final answer, whatever its status.
        e->resume = 0;
        if (parsed && status.code == 206) {
            if (!haveRange || first != e->resumeOffset) {
                refuseFraming(e, "partial content not at the resume offset");
                return false;
            }
            // Counting starts at the offset, so file positions and bodyEnd continue from the bytes
            // already stored. Resuming at 1000 with 500 bytes to come writes from 1000 and ends at
            // 1500.
            e->storedCount = first;
        } else if (parsed && status.code == 200) {
            // A 200 brings the resource from its first byte. The file was not emptied when the
            // request was sent, and storing never truncates, so without this a shorter new body
            // would keep the tail of the old one.
            if (hasSpool(e) && truncate(e->spoolFile, 0) != 0) {
                failExchange(e, 6);
                return false;
            }
        } else {
            // The body is then an error text or the like; writing it would overwrite the start of
            // the partial download.
            e->storeBody = 0;
        }
    }

    // Answers to HEAD, 204 and 304 end at their header whatever it says.
    bool head = e->method == IDMHTTP_HEAD;
    bool noBody = head || (parsed && (status.code == 204 || status.code == 304));
    int coding = DMHTTP_TransferCoding(e->responseHeader);
    uint64_t length = 0;
    int lengths = DMHTTP_ContentLengths(e->responseHeader, &length);
    // An answer that has no body is exempt, because for it the coding describes bytes that are
    // never sent.
    if (coding < 0 && !noBody) {
        refuseFraming(e, "a transfer coding that is not decoded");
        return false;
    }
    // Chunked framing decides alone: any Content-Length beside it is ignored, even one that does
    // not parse.
    if (coding == 1 && !noBody) {
        e->bodyMode = 1;
        e->chunkState = kChunkSize;
        e->chunkSizeLength = 0;
        e->chunkRemaining = 0;
        DMHTTP_ReadChunkedBody(e);
        return false;
    }
    // This holds for answers without a body too, unlike the check of the coding above.
    if (coding == 0 && lengths < 0) {
        refuseFraming(e, "a Content-Length that does not parse or several that differ");
        return false;
    }
    bool haveLength = coding == 0 && lengths == 1;
    if (!haveLength && haveRange && coding == 0) {
        // The range is inclusive at both ends, so 100-199 is 100 bytes.
        length = last - first + 1;
        haveLength = true;
    }
    if (!haveLength) {
        // Without a readable status line nothing says that a body follows, so the exchange ends
        // here instead of waiting for a close.
        if (noBody || !parsed) {
            deliverUnframed(e);
            return false;
        }
        // Neither a length nor chunks: the body lasts until the server
        // closes the connection.
        e->bodyMode = 3;
        DMHTTP_ReadBody(e);
        return false;
    }
    e->bodyMode = 2;
    // bodyEnd is a position in the stored count, not a length, and so includes the bytes a resumed
    // download already had. contentLength is kept apart because a 206 may cover only part of the
    // resource.
    e->bodyEnd = e->storedCount + length;
    e->contentLength = haveRange && parsed && status.code == 206 ? total : e->bodyEnd;
    // An empty body must not reach DMHTTP_ReadBody: it would ask for zero bytes, get none and take
    // that for an early close.
    if (length == 0 || noBody) {
        e->stackStatus = IDMHTTP_STACK_CONNECTED;
        DMHTTP_GetData(e, noBody ? "" : (hasSpool(e) && e->storeBody ? e->spoolFile : ""));
        return false;
    }
    // With the length known the whole body is checked against storage before any of it is read,
    // spool file or not. Chunked bodies and those that last until the close are checked piece by
    // piece in DMHTTP_WriteDataToFile.
    if (!DMHTTP_GetFreeSpace(e, length)) {
        failExchange(e, 8);
        return false;
    }
    DMHTTP_ReadBody(e);
    return false;
}

// Reads the header a byte at a time; true once it ends with its empty
// line, false when the reader waits or the exchange ended.
bool readHeaderBytes(IDMHTTP_Engine *e)
{
    for (;;) {
        // Reading single bytes keeps the first body byte on the socket, so the body readers start
        // with an empty window. A header that reaches 2047 bytes without its empty line fails with
        // 7; one that ends exactly there has already returned.
        if (e->headerLength >= kMaxHeader) {
            e->attempts = 0;
            e->stackStatus = IDMHTTP_STACK_CONNECTED;
            dmhttp::report(e, IDMHTTP_CB_ERROR, 7);
            return false;
        }
        e->receivePhase = 1;
        int32_t n = 0;
        DM_Status st = readSocket(e, e->responseHeader + e->headerLength, 1, &n);
        if (st != 0 && st != kWouldBlock) {
            readFailed(e, st, "DMHTTP_ReadHeader");
            return false;
        }
        if (st == kWouldBlock || n <= 0) {
            armRead(e);
            return false;
        }
        e->attempts = 0;
        ++e->headerLength;
        if (e->headerLength >= 4 && memcmp(e->responseHeader + e->headerLength - 4, "\r\n\r\n", 4) == 0)
            return true;
    }
}

DM_Status postSelf(IDMHTTP_Engine *e, PPMS_CallbackFn fn)
{
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    if (ev == nullptr)
        return 8;
    ev->type = PPMS_EVT_CALLBACK;
    ev->function = fn;
    ev->arg1 = e;
    ev->keep = 0;
    PPMS_ISvrContext *ctx = e->serverContext;
    // The socket's context serves when the engine has none. With neither there is no queue to post
    // to, and the event is freed here.
    if (ctx == nullptr && e->socket != nullptr)
        ctx = e->socket->serverContext;
    if (ctx == nullptr) {
        free(ev);
        return 1;
    }
    return PPMS_ISvrContext_sendSvrEvent(ctx, ev);
}

// Closes after a step gave up; true when the close waits (11).
bool closeForGivingUp(IDMHTTP_Engine *e, uint32_t prev)
{
    DM_Status st = e->socket != nullptr ? PComm_ISocket_closeReqImpl(e->socket) : 0;
    if (st == kWouldBlock) {
        // Remembers which step gave up: 4 for connecting, 7 for writing, 8 for reading. The close
        // event in DMHTTP_CALLBACK and DMHTTP_CloseTimeOut read it to finish that step once the
        // socket is gone.
        e->prevStatus = prev;
        e->stackStatus = IDMHTTP_STACK_CLOSING;
        // Does nothing while a timer is running, so every caller cancels the step's own timer
        // before it comes here.
        DMHTTP_Close_Timer(e);
        return true;
    }
    if (e->socket != nullptr)
        PComm_ISocket_resetSocket(e->socket);
    return false;
}

// Closes the connection of a step that gave up and reports `code`; a close
// that waits reports through its completion instead.
void giveUp(IDMHTTP_Engine *e, uint32_t prev, uint32_t code)
{
    // The close event then calls the step's time-out handler again. The status no longer allows a
    // retry, so that second pass comes back here with the socket reset and makes the report.
    if (closeForGivingUp(e, prev))
        return;
    e->stackStatus = e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, code);
}

} // namespace

namespace dmhttp {

void report(IDMHTTP_Engine *e, uint32_t kind, uint32_t code)
{
    // Only the kinds that end an exchange stop its deadline; the connected and closed reports
    // leave it as it is.
    if (kind == IDMHTTP_CB_ERROR || kind == IDMHTTP_CB_RESPONSE)
        cancelDeadline(e);
    // There is one result record, overwritten by the next report or progress, so the callback has
    // to take what it needs before it returns.
    e->result.code = code;
    e->result.data = nullptr;
    if (e->callback != nullptr)
        e->callback(e->callbackContext, kind, kind == IDMHTTP_CB_CLOSED ? nullptr : &e->result);
}

void cancelTimer(IDMHTTP_Engine *e)
{
    // Readers cancel on every turn; only a running timer is touched.
    if (e->exchangeTimer != nullptr && e->timerRunning)
        DM_PSvc_Rex_Timer_Timer_cancel(e->exchangeTimer);
    e->timerRunning = 0;
}

DM_Status armConnectTimer(IDMHTTP_Engine *e)
{
    return armTimer(e, g_dmhttp_timings.connectMs, DMHTTP_ConnectTimeOut);
}

void armDeadline(IDMHTTP_Engine *e)
{
    // The deadline has a timer of its own, because the step timer starts afresh with every wait
    // and would never stop a server that sends a byte now and then. If it cannot be set the
    // exchange goes on under the step timers alone.
    cancelDeadline(e);
    DM_PSvc_Rex_Timer_TimerSvc *svc = nullptr;
    PPMS_IPluginContext_getTimerSvc(nullptr, reinterpret_cast<void **>(&svc));
    uint32_t ms = g_dmhttp_exchangeMs != 0 ? g_dmhttp_exchangeMs : DMHTTP_EXCHANGE_MS_DEFAULT;
    if (svc != nullptr &&
        DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc, DMHTTP_ExchangeTimeOut, e, ms, DM_TIMER_ONESHOT,
                                               &e->deadlineTimer) == 0)
        e->deadlineRunning = 1;
    else
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTP: the exchange deadline could not be set");
}

void cancelDeadline(IDMHTTP_Engine *e)
{
    if (e->deadlineTimer != nullptr && e->deadlineRunning)
        DM_PSvc_Rex_Timer_Timer_cancel(e->deadlineTimer);
    e->deadlineRunning = 0;
}

void releaseExchange(IDMHTTP_Engine *e)
{
    closeSpool(e);
    // Frees the last piece of a body kept in memory. This is what ends the life of the data given
    // out with the previous response.
    free(e->response.desc.data);
    e->response.desc.data = nullptr;
}

} // namespace dmhttp

extern "C" {

// In order: connect 30 s, handshake 10 s, read 30 s, write 30 s and close 30 s. Most steps wait
// more than once, so the real limit of a step is a multiple of its value.
DMHTTP_Timings g_dmhttp_timings = {30000, 10000, 30000, 30000, 30000};
uint32_t g_dmhttp_exchangeMs = DMHTTP_EXCHANGE_MS_DEFAULT;

void DMHTTP_setFreeSpaceCheck(DMHTTP_FreeSpaceFn fn) { gFreeSpace = fn != nullptr ? fn : dataFreeSpace; }

int32_t DMHTTP_GetFreeSpace(IDMHTTP_Engine *e, uint64_t size)
{
    (void)e;
    return gFreeSpace(size);
}

DM_Status DMHTTP_CALLBACK(void *engine, void *record, void *manager)
{
    (void)manager;
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    // The record belongs to this function and is freed on every path, after its code has been
    // copied out.
    if (e == nullptr || record == nullptr) {
        free(record);
        return 1;
    }
    uint32_t code = static_cast<PComm_ISocket_ConnectRecord *>(record)->code;
    free(record);
    // Read and write events leave the timer alone, since the reader and the writer cancel it
    // themselves. One that comes in the wrong status is ignored, and the wait in progress must
    // then keep its timer.
    if (code != PCOMM_ISOCKET_WRITE_EVENT && code != PCOMM_ISOCKET_READ_EVENT)
        dmhttp::cancelTimer(e);
    bool proxy = e->proxyAddress[0] != 0;
    switch (code) {
    case PCOMM_ISOCKET_CONNECT_EVENT:
        if (e->stackStatus == IDMHTTP_STACK_CLOSING)
            return 0;
        // A direct HTTPS connection needs its handshake before anything is sent. Through a proxy
        // the CONNECT request goes out in the clear first, and the handshake follows the proxy's
        // answer.
        if (e->protocol == IDMHTTP_PROTO_HTTPS && !proxy) {
            e->stackStatus = IDMHTTP_STACK_CONNECTING;
            return DMHTTP_DoHandShake(e);
        }
        return DMHTTP_TCPConnected(e);
    case PCOMM_ISOCKET_HANDSHAKED_EVENT:
        if (e->stackStatus == IDMHTTP_STACK_CLOSING)
            return 0;
        if (!proxy)
            return DMHTTP_TCPConnected(e);
        // The tunnel's handshake: the proxy's answer is judged now.
        e->sendStatus = 5;
        e->stackStatus = IDMHTTP_STACK_HANDSHAKED;
        e->attempts = 0;
        return DMHTTP_GetData(e, "");
    case PCOMM_ISOCKET_CONNECT_ERR_EVENT:
        e->sendStatus = 5;
        e->stackStatus = IDMHTTP_STACK_CONNECTED;
        dmhttp::report(e, IDMHTTP_CB_ERROR, 5);
        return 1;
    case PCOMM_ISOCKET_WRITE_EVENT:
        if ((e->stackStatus == IDMHTTP_STACK_CONNECTED || e->stackStatus == IDMHTTP_STACK_SENDING) &&
            (e->sendStatus == 2 || e->sendStatus == 3))
            return DMHTTP_WriteCallBack(e);
        // While closing, a write event is taken as the sign that the close is through and falls
        // into the case below.
        if (e->stackStatus != IDMHTTP_STACK_CLOSING) {
            DM_LOG(MHA_MODULE_DM, 3, "Write Event received in invalid stack status %d",
                   static_cast<int>(e->stackStatus));
            return 0;
        }
        [[fallthrough]];
    case PCOMM_ISOCKET_CLOSE_EVENT:
        if (e->stackStatus == IDMHTTP_STACK_CLOSING) {
            dmhttp::cancelTimer(e);
            if (e->socket != nullptr)
                PComm_ISocket_resetSocket(e->socket);
            // Set before the handlers below are called: the write and read time-outs retry only in
            // the sending or receiving status, so with this one they go straight to their reports.
            e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
            switch (e->prevStatus) {
            // A connect that gave up starts its next try from here with a new socket, so the
            // exchange is still going and a waiting request is not sent yet.
            case 4:
                return DMHTTP_ConnectTimeOut(e);
            case 7:
                DMHTTP_WriteTimeOut(e);
                break;
            case 8:
                DMHTTP_ResponseTimeOut(e);
                break;
            case 3:
                dmhttp::report(e, IDMHTTP_CB_CLOSED, 0);
                break;
            default:
                break;
            }
            // In phase 4 DMHTTP_ParseHeaderOK still has to run once the connection is closed.
            // Moving to 5 first makes sure it is called once for this close.
            if (e->receivePhase == 4) {
                e->stackStatus = IDMHTTP_STACK_IDLE;
                e->receivePhase = 5;
                DMHTTP_ParseHeaderOK(e);
            }
            dmhttp::sendDeferred(e);
            return 0;
        }
        // Bytes may still be waiting in the socket when the peer closes. The reader takes those
        // first and finds the end of the stream by itself.
        if (e->stackStatus == IDMHTTP_STACK_RECEIVING) {
            runReader(e);
            return 0;
        }
        if (e->socket != nullptr)
            PComm_ISocket_resetSocket(e->socket);
        e->stackStatus = e->prevStatus = IDMHTTP_STACK_IDLE;
        return 0;
    case PCOMM_ISOCKET_READ_EVENT:
        if (e->stackStatus == IDMHTTP_STACK_RECEIVING) {
            runReader(e);
            return 0;
        }
        DM_LOG(MHA_MODULE_DM, 4, "Read Event received in invalid stack status %d", static_cast<int>(e->stackStatus));
        return 0;
    default:
        return 0;
    }
}

DM_Status DMHTTP_TCPConnected(IDMHTTP_Engine *e)
{
    PComm_ISocket_getAIOStream(e->socket, &e->stream);
    // The body follows the header in a second write; it must not wait for
    // the acknowledgement of the first.
    int on = 1;
    if (e->socket != nullptr && e->socket->fd >= 0)
        setsockopt(e->socket->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    // A send status of 2 means DMHTTP_Write left a request waiting for the connection. Calling it
    // again with the stored values neither replaces them nor restarts the deadline, so the time
    // spent connecting counts towards the whole exchange.
    if (e->sendStatus == 2) {
        if (DMHTTP_Write(e, e->sendHeader, e->sendBody, e->sendBodyLength) != 0 &&
            e->stackStatus != IDMHTTP_STACK_CONNECTED) {
            e->stackStatus = IDMHTTP_STACK_CONNECTED;
        }
        return 0;
    }
    e->sendStatus = 5;
    // With no request waiting the caller wanted only the connection: 15 tells of an HTTPS one
    // through a proxy, 11 of any other.
    dmhttp::report(e, IDMHTTP_CB_CONNECTED,
                   e->protocol == IDMHTTP_PROTO_HTTPS && e->proxyAddress[0] != 0 ? 15 : 11);
    return 0;
}

DM_Status DMHTTP_DoHandShake(IDMHTTP_Engine *e)
{
    e->stackStatus = IDMHTTP_STACK_CONNECTING;
    PComm_ISocket_doHandShake(e->socket, 1);
    // Counted from 1, and each further try adds one up to 3, so a silent peer gets three waits of
    // 10 seconds by default before error 9.
    e->attempts = 1;
    // The handshake may have finished (and posted its event) already; the
    // event cancels the timer.
    armTimer(e, g_dmhttp_timings.handshakeMs, DMHTTP_HandshakeTimeOut);
    return 0;
}

DM_Status DMHTTP_HandshakeTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    dmhttp::cancelTimer(e);
    // A handshake that failed outright (the certificate was refused) stays
    // failed; only one that is still waiting for the peer is given more time.
    bool refused = e->socket != nullptr && e->socket->handshakeFailed;
    if (e->attempts < 3 && !e->abruptClose && !refused) {
        DM_LOG(MHA_MODULE_DM, 3,
               "http connection retry count does not exceed maximum and again doing handshake");
        PComm_ISocket_doHandShake(e->socket, 1);
        // The handshake finished during this call. Its posted event carries the exchange on, so no
        // new timer is wanted, which would fire into a later step.
        if (e->socket != nullptr && e->socket->handshakeDone) {
            e->socket->handshakeDone = 0;
            return 0;
        }
        armTimer(e, g_dmhttp_timings.handshakeMs, DMHTTP_HandshakeTimeOut);
        e->stackStatus = IDMHTTP_STACK_CONNECTING;
        ++e->attempts;
        return 0;
    }
    DM_LOG(MHA_MODULE_DM, 1, "http connection retry count exceed maximum in DMHTTP_HandshakeTimeOut");
    e->stackStatus = e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, 9);
    return 0;
}

DM_Status DMHTTP_ConnectTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    dmhttp::cancelTimer(e);
    if (e->attempts < 3 && !e->abruptClose) {
        // If the close has to wait, its event calls this function again with the attempts
        // unchanged, and the new connection is made then.
        if (closeForGivingUp(e, 4))
            return 0;
        e->stackStatus = e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
        if (dmhttp::createSocket(e) != 0) {
            dmhttp::report(e, IDMHTTP_CB_ERROR, 9);
            return 0;
        }
        bool proxy = e->proxyAddress[0] != 0;
        PComm_ConnectTarget target{};
        snprintf(target.host, sizeof target.host, "%s", proxy ? e->proxyAddress : e->serverHost);
        target.port = proxy ? e->proxyPort : e->serverPort;
        DM_LOG(MHA_MODULE_DM, 3,
               "http connection retry count does not exceed maximum and again trying for connection in "
               "DMHTTP_ConnectTimeOut");
        PComm_ISocket_connectReq(e->socket, &target, e->protocol == IDMHTTP_PROTO_HTTPS ? 1 : 0);
        // Moves on only if the status is still as set above, so a change made while the connect
        // call ran is not overwritten.
        if (e->stackStatus == IDMHTTP_STACK_NEED_CONNECT)
            e->stackStatus = IDMHTTP_STACK_CONNECTING;
        armTimer(e, g_dmhttp_timings.connectMs, DMHTTP_ConnectTimeOut);
        ++e->attempts;
        return 0;
    }
    DM_LOG(MHA_MODULE_DM, 1, "http connection retry count exceed maximum in DMHTTP_ConnectTimeOut");
    e->stackStatus = e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, 9);
    return 0;
}

DM_Status DMHTTP_Write(IDMHTTP_Engine *e, const char *header, const uint8_t *body, uint32_t bodyLength)
{
    if (e == nullptr || header == nullptr)
        return 1;
    uint32_t s = e->stackStatus;
    // A request is taken when idle, connecting, connected, handshaked or closing. Sending and
    // receiving mean another exchange is under way, and status 3 is refused as well.
    if (s != 2 && s != 4 && s != 5 && s != 6 && s != 11)
        return 4;
    // Creates and empties the file before anything is sent, so a bad path shows at once and no old
    // bytes remain. A resumed download must keep its file. When the connection comes up this runs
    // a second time, which does no harm as nothing has been stored yet.
    if (hasSpool(e) && !e->resume) {
        closeSpool(e);
        int fd = open(e->spoolFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOENT ? 1 : 4;
        ::close(fd);
    }
    // Only the pointers are kept, so the header and the body must stay in place until the request
    // has been written out. A request already waiting is left as it is.
    if (e->sendStatus != 2) {
        dmhttp::armDeadline(e);
        e->sendHeader = header;
        e->sendHeaderLength = static_cast<uint32_t>(strlen(header));
        e->sendBody = bodyLength > 0 ? body : nullptr;
        e->sendBodyLength = bodyLength > 0 ? bodyLength : 0;
        e->sentCount = 0;
        e->sendStatus = 2;
    }
    // The request stays stored with send status 2 and goes out once the connection is up.
    if (s == IDMHTTP_STACK_CONNECTING || s == IDMHTTP_STACK_CLOSING)
        return 0;
    if (s == IDMHTTP_STACK_IDLE) {
        if (dmhttp::createSocket(e) != 0)
            return 2;
        bool proxy = e->proxyAddress[0] != 0;
        PComm_ConnectTarget target{};
        memcpy(target.host, e->target.host, sizeof target.host);
        target.port = proxy ? e->proxyPort : e->serverPort;
        e->attempts = 1;
        e->stackStatus = IDMHTTP_STACK_CONNECTING;
        PComm_ISocket_connectReq(e->socket, &target, e->protocol == IDMHTTP_PROTO_HTTPS ? 1 : 0);
        armTimer(e, g_dmhttp_timings.connectMs, DMHTTP_ConnectTimeOut);
        return 0;
    }
    e->stackStatus = IDMHTTP_STACK_SENDING;
    e->attempts = 1;
    return DMHTTP_WriteCallBack(e);
}

// Writes what is left of the header, then of the body, until the socket
// would block; a partial write is simply continued.
DM_Status DMHTTP_WriteCallBack(IDMHTTP_Engine *e)
{
    dmhttp::cancelTimer(e);
    e->stackStatus = IDMHTTP_STACK_SENDING;
    for (;;) {
        // Send status 2 is the header and 3 the body, and sentCount counts within the current
        // part. If a 200-byte header stops after 120 bytes, the next write event continues with
        // the remaining 80 and then starts the body at 0.
        bool inHeader = e->sendStatus == 2;
        const uint8_t *part = inHeader ? reinterpret_cast<const uint8_t *>(e->sendHeader) : e->sendBody;
        uint32_t length = inHeader ? e->sendHeaderLength : e->sendBodyLength;
        if (e->sentCount >= length) {
            if (inHeader && e->sendBodyLength > 0) {
                e->sendStatus = 3;
                e->sentCount = 0;
                continue;
            }
            break;
        }
        int32_t n = 0;
        DM_Status st = PComm_ISocket_writeReqImpl(e->socket, const_cast<uint8_t *>(part) + e->sentCount,
                                                  length - e->sentCount, &n);
        // A write that accepts nothing is treated as one that would block; otherwise the loop
        // would spin.
        if (st == kWouldBlock || (st == 0 && n == 0)) {
            armTimer(e, g_dmhttp_timings.writeMs, DMHTTP_WriteTimeOut);
            ++e->attempts;
            return 0;
        }
        if (st != 0 || n < 0) {
            e->stackStatus = IDMHTTP_STACK_CONNECTED;
            e->sendStatus = 5;
            e->attempts = 1;
            dmhttp::report(e, IDMHTTP_CB_ERROR, 6);
            return 2;
        }
        e->sentCount += static_cast<uint32_t>(n);
        e->attempts = 1;
    }
    // The status changes before reading starts, because read events and time-outs are acted on
    // only while receiving.
    e->stackStatus = IDMHTTP_STACK_RECEIVING;
    e->sendStatus = 5;
    if (e->noResponse)
        return DMHTTP_sendUserRespToApp(e);
    return DMHTTP_Read(e);
}

DM_Status DMHTTP_WriteTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    dmhttp::cancelTimer(e);
    // The count starts at 1 and goes up as each wait begins, so the first time-out finds 2.
    // Stopping at 4 therefore gives three waits, about 90 seconds by default. Any progress sets it
    // back to 1.
    if (e->attempts < 4 && !e->abruptClose && e->stackStatus == IDMHTTP_STACK_SENDING)
        return DMHTTP_WriteCallBack(e);
    DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_WriteTimeOut: Write Max Retry Reached.");
    giveUp(e, 7, 6);
    return 0;
}

DM_Status DMHTTP_sendUserRespToApp(IDMHTTP_Engine *e)
{
    e->stackStatus = IDMHTTP_STACK_CONNECTED;
    e->sendStatus = 5;
    e->attempts = 0;
    // A request sent without wanting an answer ends with code 14 under the error kind, which also
    // stops its deadline.
    dmhttp::report(e, IDMHTTP_CB_ERROR, 14);
    return 0;
}

DM_Status DMHTTP_Read(IDMHTTP_Engine *e)
{
    e->windowFill = 0;
    e->storedCount = 0;
    e->headerComplete = 0;
    e->headerLength = 0;
    memset(e->responseHeader, 0, sizeof e->responseHeader);
    e->attempts = 0;
    e->turnCount = 0;
    e->bodyMode = 0;
    e->receivePhase = 1;
    // Must come before the response is cleared, or the pointer to the previous body would be lost
    // without being freed.
    dmhttp::releaseExchange(e);
    memset(&e->response, 0, sizeof e->response);
    return DMHTTP_ReadHeader(e);
}

DM_Status DMHTTP_ReadHeader(IDMHTTP_Engine *e)
{
    dmhttp::cancelTimer(e);
    if (e->socket == nullptr)
        return 1;
    // Goes round again only after an interim answer; when the body reader has been started or the
    // exchange has ended, the loop is left.
    do {
        if (!readHeaderBytes(e))
            return 0;
    } while (headerComplete(e));
    return 0;
}

DM_Status DMHTTP_ReadBody(IDMHTTP_Engine *e)
{
    dmhttp::cancelTimer(e);
    if (e->socket == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "pMe->aioStream is NULL IN DMHTTP_ReadBody");
        return 1;
    }
    for (;;) {
        // Never more than the body still owes: bytes behind it are not ours.
        uint32_t room = DMHTTP_WINDOW - e->windowFill;
        // With 12000 bytes to come the first read asks for the full window of 10240 and, once
        // those are stored, the next asks for 1760. A body that lasts until the close has no such
        // limit.
        uint64_t owed = e->bodyMode == 3 ? room : e->bodyEnd - e->storedCount - e->windowFill;
        uint32_t want = owed < room ? static_cast<uint32_t>(owed) : room;
        int32_t n = 0;
        DM_Status st = readSocket(e, e->window + e->windowFill, want, &n);
        if ((st == kWouldBlock) || (st == 0 && n > static_cast<int32_t>(want))) {
            armRead(e);
            return 0;
        }
        if (st != 0) {
            // Once something has been stored, an error such as a TLS stream ending without its
            // notice still delivers the part received. A lost connection, or a failure before the
            // first stored byte, is reported as an error.
            if (e->storedCount == 0 || abortedErrno(st)) {
                readFailed(e, st, "DMHTTP_ReadBody");
                return 0;
            }
            storeBytes(e, e->window, e->windowFill);
            deliverPartial(e);
            return 0;
        }
        if (n == 0) {
            if (!storeBytes(e, e->window, e->windowFill))
                return 0;
            e->storedCount += e->windowFill;
            e->windowFill = 0;
            // The same event has two meanings: a body without a length is complete at the close,
            // while one with a known length was cut short.
            if (e->bodyMode == 3)
                finishAtClose(e);
            else
                deliverPartial(e);
            return 0;
        }
        e->attempts = 0;
        e->windowFill += static_cast<uint32_t>(n);
        if (e->bodyMode == 2 && e->storedCount + e->windowFill == e->bodyEnd) {
            IDMHTTP_BodyDesc &d = e->response.desc;
            d.total = static_cast<uint32_t>(e->storedCount + e->windowFill);
            d.lastLength = e->windowFill;
            // The last piece is not announced as progress. Without a spool file it travels in a
            // copy inside the response, because the window is reused by the next exchange.
            if (!hasSpool(e) || !e->storeBody) {
                free(d.data);
                d.data = static_cast<uint8_t *>(malloc(e->windowFill));
                if (d.data == nullptr) {
                    e->stackStatus = IDMHTTP_STACK_CONNECTED;
                    dmhttp::report(e, IDMHTTP_CB_ERROR, 8);
                    return 0;
                }
                memcpy(d.data, e->window, e->windowFill);
            } else if (!storeBytes(e, e->window, e->windowFill)) {
                return 0;
            }
            e->storedCount += e->windowFill;
            e->windowFill = 0;
            finishBody(e);
            return 0;
        }
        e->bodyProgress.total = e->contentLength;
        e->bodyProgress.received = e->storedCount + e->windowFill;
        bool inMemory = !hasSpool(e) || !e->storeBody;
        e->bodyProgress.data = inMemory ? e->window : nullptr;
        e->bodyProgress.length = inMemory ? e->windowFill : 0;
        e->result.code = 2;
        e->result.data = &e->bodyProgress;
        // The callback sees a piece before it is stored, so the received count already includes
        // bytes whose write may yet fail.
        if (e->callback != nullptr)
            e->callback(e->callbackContext, IDMHTTP_CB_PROGRESS, &e->result);
        if (!storeBytes(e, e->window, e->windowFill))
            return 0;
        e->storedCount += e->windowFill;
        e->turnCount += e->windowFill;
        e->windowFill = 0;
        // After two full windows the reader posts itself an event and returns, so that a fast
        // server cannot keep the DM thread from its other work. ReadAsyncFlowCB picks the body up
        // again.
        if (e->turnCount >= DMHTTP_TURN_BYTES) {
            e->turnCount = 0;
            DMHTTP_MakeReadAsyncFlow(e);
            return 0;
        }
    }
}

DM_Status DMHTTP_ParseChunkSize(const char *line, size_t length, uint32_t *size)
{
    uint64_t v = 0;
    size_t i = 0;
    for (; i < length; ++i) {
        char c = line[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        // v never exceeds 32 bits before this step, so the product always fits in 64. "1A;name=x"
        // gives 26, and "100000000" is refused at its ninth digit.
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > UINT32_MAX)
            return 7;
    }
    if (i == 0)
        return 7;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // Only an extension may follow the digits, so "1A g" and "1Ag" are both refused.
    if (i < length && line[i] != ';')
        return 7;
    *size = static_cast<uint32_t>(v);
    return 0;
}

// Decodes one window of a chunked body; chunk data goes to the spool file
// and to the callback as it arrives.
DM_Status DMHTTP_ReadChunkedBody(IDMHTTP_Engine *e)
{
    dmhttp::cancelTimer(e);
    if (e->socket == nullptr)
        return 1;
    for (;;) {
        int32_t n = 0;
        DM_Status st = readSocket(e, e->window, DMHTTP_WINDOW - 1, &n);
        if (st == kWouldBlock) {
            armRead(e);
            return 0;
        }
        if (st != 0) {
            readFailed(e, st, "DMHTTP_ReadChunkedBody");
            return 0;
        }
        // A close before the final empty line means the body is incomplete, even when it falls
        // between two chunks.
        if (n == 0) {
            deliverPartial(e);
            return 0;
        }
        e->attempts = 0;
        const uint8_t *p = e->window;
        const uint8_t *end = e->window + n;
        // The state, the remaining count and the size digits live in the record, so a window may
        // end anywhere, even between the two digits of a size such as 1A. Every byte is used up
        // before the next read, and the window is never carried over.
        while (p < end) {
            switch (e->chunkState) {
            case kChunkData: {
                uint64_t avail = static_cast<uint64_t>(end - p);
                uint32_t take = static_cast<uint32_t>(avail < e->chunkRemaining ? avail : e->chunkRemaining);
                e->chunkProgress.total = 0;
                // Unlike in DMHTTP_ReadBody this is the length of the piece, not a running sum.
                e->chunkProgress.received = take;
                e->chunkProgress.data = p;
                e->chunkProgress.length = take;
                e->chunkProgress.spare = 0;
                e->result.code = 2;
                e->result.data = &e->chunkProgress;
                if (e->callback != nullptr)
                    e->callback(e->callbackContext, IDMHTTP_CB_PROGRESS, &e->result);
                if (!storeBytes(e, p, take))
                    return 0;
                e->storedCount += take;
                e->response.desc.lastLength = take;
                e->chunkRemaining -= take;
                p += take;
                if (e->chunkRemaining == 0)
                    e->chunkState = kChunkCR;
                break;
            }
            case kChunkCR:
            case kChunkLF:
                // The line end behind a chunk may be CR LF or a lone LF. Anything else means the
                // size did not match the data, and the exchange fails with 7.
                if (*p == '\r' && e->chunkState == kChunkCR) {
                    e->chunkState = kChunkLF;
                } else if (*p == '\n') {
                    e->chunkState = kChunkSize;
                    e->chunkSizeLength = 0;
                } else {
                    readFailed(e, 0, "DMHTTP_ReadChunkedBody");
                    return 0;
                }
                ++p;
                break;
            case kChunkSize:
            case kChunkTrailer: {
                uint8_t c = *p++;
                if (c != '\n') {
                    if (c == '\r')
                        continue;
                    // Up to 63 characters are kept. A longer size line is refused; in a trailer
                    // only whether the line is empty matters, so the rest can be dropped.
                    if (e->chunkSizeLength >= sizeof e->chunkSizeText - 1) {
                        if (e->chunkState == kChunkTrailer)
                            continue; // trailer fields are not kept
                        readFailed(e, 0, "DMHTTP_ReadChunkedBody");
                        return 0;
                    }
                    e->chunkSizeText[e->chunkSizeLength++] = static_cast<char>(c);
                    continue;
                }
                size_t length = e->chunkSizeLength;
                e->chunkSizeLength = 0;
                if (e->chunkState == kChunkTrailer) {
                    if (length != 0)
                        continue;
                    // The empty line after the trailers ends the body.
                    e->response.desc.total = static_cast<uint32_t>(e->storedCount);
                    finishBody(e);
                    return 0;
                }
                // Empty lines where a size should be are skipped.
                if (length == 0)
                    continue;
                uint32_t size = 0;
                if (DMHTTP_ParseChunkSize(e->chunkSizeText, length, &size) != 0) {
                    DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ReadChunkedBody: bad chunk size");
                    readFailed(e, 0, "DMHTTP_ReadChunkedBody");
                    return 0;
                }
                if (size == 0) {
                    e->chunkState = kChunkTrailer;
                } else {
                    e->chunkRemaining = size;
                    e->chunkState = kChunkData;
                }
                break;
            }
            default:
                return 0;
            }
        }
        e->turnCount += static_cast<uint32_t>(n);
        if (e->turnCount >= DMHTTP_TURN_BYTES) {
            e->turnCount = 0;
            DMHTTP_MakeReadAsyncFlow(e);
            return 0;
        }
    }
}

DM_Status DMHTTP_WriteDataToFile(IDMHTTP_Engine *e, const uint8_t *data, uint32_t length, uint64_t offset,
                                 const char *fileName)
{
    if (e == nullptr || fileName == nullptr)
        return 502;
    // Asks for twice the piece, so 10240 bytes need 20480 free, which keeps some storage in
    // reserve. storeBytes turns 521 into error 8 and the other failures into 6.
    if (!DMHTTP_GetFreeSpace(e, static_cast<uint64_t>(length) * 2))
        return 521;
    if (e->spoolFd <= 0) {
        // Opened without truncation, since a resumed download must keep what it has. DMHTTP_Write
        // has already emptied the file of a new one. The descriptor stays open for the following
        // pieces.
        e->spoolFd = open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (e->spoolFd < 0) {
            DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_WriteDataToFile: Create File Error");
            e->spoolFd = -1;
            return 508;
        }
    }
    uint32_t done = 0;
    while (done < length) {
        ssize_t w = pwrite(e->spoolFd, data + done, length - done, static_cast<off_t>(offset + done));
        // Short writes are continued and interrupted ones repeated. A write of nothing counts as a
        // failure, or the loop would never end.
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_WriteDataToFile: Write File Error");
            return 510;
        }
        done += static_cast<uint32_t>(w);
    }
    return 0;
}

DM_Status DMHTTP_MakeReadAsyncFlow(IDMHTTP_Engine *e) { return postSelf(e, DMHTTP_ReadAsyncFlowCB); }

DM_Status DMHTTP_ReadAsyncFlowCB(void *engine, void *, void *)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    if (e == nullptr)
        return 1;
    // The exchange may have ended or failed between posting and delivery, so the event is obeyed
    // only while a body is still being read.
    if (e->stackStatus == IDMHTTP_STACK_RECEIVING && e->receivePhase == 2) {
        runReader(e);
        return 0;
    }
    DM_LOG(MHA_MODULE_DM, 3, "DMHTTP_ReadAsyncFlowCB: invalid status %d phase %d", static_cast<int>(e->stackStatus),
           static_cast<int>(e->receivePhase));
    return 0;
}

DM_Status DMHTTP_ReadAsyncChunkedBody(IDMHTTP_Engine *e) { return postSelf(e, DMHTTP_selfcallback); }

DM_Status DMHTTP_selfcallback(void *engine, void *unused, void *manager)
{
    if (engine == nullptr)
        return 1;
    DMHTTP_ReadAsyncFlowCB(engine, unused, manager);
    return 0;
}

DM_Status DMHTTP_ResponseTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    dmhttp::cancelTimer(e);
    // A retry is one more read, not a new request. When this is called from the close event the
    // status is no longer receiving, so it goes on to the report.
    if (e->attempts < 3 && !e->abruptClose && e->stackStatus == IDMHTTP_STACK_RECEIVING) {
        runReader(e);
        return 0;
    }
    closeSpool(e);
    // With no socket left, an answer whose header arrived complete is still judged; without one
    // the read time-out is reported.
    if (e->socket == nullptr) {
        e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
        e->stackStatus = IDMHTTP_STACK_IDLE;
        if (e->headerComplete)
            return DMHTTP_GetData(e, hasSpool(e) && e->storeBody ? e->spoolFile : "");
        e->attempts = 0;
        dmhttp::report(e, IDMHTTP_CB_ERROR, 3);
        return 0;
    }
    if (closeForGivingUp(e, 8))
        return 0;
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->prevStatus = 8;
    e->attempts = 0;
    dmhttp::report(e, IDMHTTP_CB_ERROR, 3);
    return 0;
}

DM_Status DMHTTP_Close_Timer(IDMHTTP_Engine *e)
{
    // A timer already running is kept, so repeated calls do not push the limit for the close
    // further away.
    if (e->timerRunning)
        return 0;
    return armTimer(e, g_dmhttp_timings.closeMs, DMHTTP_CloseTimeOut);
}

DM_Status DMHTTP_CloseTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    if (e->socket != nullptr)
        PComm_ISocket_closeReqImpl(e->socket);
    dmhttp::cancelTimer(e);
    if (e->socket != nullptr)
        PComm_ISocket_resetSocket(e->socket);
    // Read before it is overwritten below. Only a read or write that gave up still owes a report,
    // 3 or 6; for the other values the socket is dropped without one.
    uint32_t prev = e->prevStatus;
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    if (prev == 8 || prev == 7) {
        e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
        e->attempts = 0;
        dmhttp::report(e, IDMHTTP_CB_ERROR, prev == 8 ? 3 : 6);
    }
    if (e->receivePhase == 4) {
        e->stackStatus = IDMHTTP_STACK_IDLE;
        e->receivePhase = 5;
        DMHTTP_ParseHeaderOK(e);
    }
    return 0;
}

DM_Status DMHTTP_ExchangeTimeOut(void *engine)
{
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    if (e == nullptr)
        return 1;
    // The one-shot timer has just fired, so the flag is cleared to keep later code from cancelling
    // it.
    e->deadlineRunning = 0;
    uint32_t s = e->stackStatus;
    bool inProgress = s == IDMHTTP_STACK_CONNECTING || s == IDMHTTP_STACK_SENDING || s == IDMHTTP_STACK_RECEIVING ||
                      (s == IDMHTTP_STACK_CONNECTED && (e->sendStatus == 2 || e->sendStatus == 3));
    if (!inProgress)
        return 0;
    DM_LOG(MHA_MODULE_DM, 1, "DMHTTP_ExchangeTimeOut: no complete answer in time, stack status %d",
           static_cast<int>(s));
    dmhttp::cancelTimer(e);
    closeSpool(e);
    // Marks the request as no longer waiting; otherwise the next connection to come up would send
    // it.
    e->sendStatus = 5;
    // A close that waits ends the exchange through the read time-out, with
    // no retry left.
    e->attempts = 3;
    giveUp(e, 8, 3);
    return 0;
}

DM_Status DMHTTP_Close(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    e->abruptClose = 0;
    // With this value the close event reports IDMHTTP_CB_CLOSED. A close that completes at once
    // makes no report; the caller learns it from the result 0, while 11 means the event is still
    // to come.
    e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    // The step's timer has to go first, or DMHTTP_Close_Timer would find it running and leave the
    // close under the wrong handler.
    dmhttp::cancelTimer(e);
    dmhttp::cancelDeadline(e);
    e->attempts = 1;
    closeSpool(e);
    if (e->socket == nullptr || e->socket->fd < 0) {
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        return 0;
    }
    DM_Status st = PComm_ISocket_closeReqImpl(e->socket);
    if (st == kWouldBlock) {
        e->stackStatus = IDMHTTP_STACK_CLOSING;
        DMHTTP_Close_Timer(e);
        return 11;
    }
    DM_LOG(MHA_MODULE_DM, 4, "Socket Closed Immediately");
    PComm_ISocket_resetSocket(e->socket);
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    return 0;
}

} // extern "C"
