// The HTTP engine's record and entry operations. There is one record in the
// process; the socket it owns finds its way back through the holder field.
#include "IDMHTTP.h"
#include "DMHTTP_Internal.h"
#include "DM_PSvc_Rex_Timer.h"
#include "MHA_ILogger.h"
#include "PComm_ISocket.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// A null source counts as empty text. A text that does not fit leaves the buffer as it was: with
// size 256, 255 characters are taken and 256 are refused, since the terminator needs a byte too.
bool copyText(char *out, const char *in, size_t size)
{
    if (in == nullptr) {
        out[0] = 0;
        return true;
    }
    size_t n = strlen(in);
    if (n >= size)
        return false;
    memcpy(out, in, n + 1);
    return true;
}

} // namespace

namespace dmhttp {

// Makes a socket only when the record has none; an existing one is kept and counts as success. The
// holder is registered with the address of the socket field, not its value, and this happens on
// both paths.
DM_Status createSocket(IDMHTTP_Engine *e)
{
    PComm_ISocket_setHolder(&e->socket);
    if (e->socket != nullptr)
        return 0;
    if (PComm_ISocket_createIns(DMHTTP_CALLBACK, e, &e->socket) != 0) {
        DM_LOG(MHA_MODULE_DM, 1, "PComm_ISocket_createIns Failed");
        return 1;
    }
    e->stream = e->socket;
    return 0;
}

// Replays the one request that IDMHTTP_SendRequest stored while the stack was closing, and does
// nothing as long as the close is still running.
void sendDeferred(IDMHTTP_Engine *e)
{
    if (!e->deferredPending || e->stackStatus == IDMHTTP_STACK_CLOSING)
        return;
    // The flag is cleared and the data and URL are copied to locals before the send, because
    // IDMHTTP_SendRequest writes the same deferred fields if it has to store a request again.
    e->deferredPending = 0;
    IDMHTTP_Data data = e->deferredData;
    char url[IDMHTTP_URL_SIZE];
    memcpy(url, e->deferredUrl, sizeof url);
    if (e->sendStatus == 1)
        e->sendStatus = 5;
    IDMHTTP_SendRequest(e, url, e->deferredMethod, &data, e->spoolFile,
                        e->deferredReplyFile[0] != 0 ? e->deferredReplyFile : nullptr);
}

} // namespace dmhttp

using dmhttp::createSocket;

extern "C" {

IDMHTTP_Engine g_dm_httpObject;
IDMHTTP_Engine *g_pdm_httpObject = &g_dm_httpObject;

// Resets the one static record but carries its socket across the memset, so an open socket is not
// lost. No memory is allocated, and a second call hands out the same record, wiped.
DM_Status IDMHTTP_CreateInstance(IDMHTTP_Engine **out)
{
    PComm_ISocket *socket = g_dm_httpObject.socket;
    memset(&g_dm_httpObject, 0, sizeof g_dm_httpObject);
    g_dm_httpObject.socket = socket;
    g_dm_httpObject.stream = socket;
    // No ordinary connection reference equals this value, so the first IDMHTTP_Init sees a change
    // of connection and closes and resets a socket that was carried over.
    g_dm_httpObject.prevConnectionRef = UINT32_MAX;
    // Zero is a valid file descriptor, so the memset alone would not mark the spool file as
    // closed.
    g_dm_httpObject.spoolFd = -1;
    PComm_ISocket_setHolder(&g_dm_httpObject.socket);
    if (out != nullptr)
        *out = &g_dm_httpObject;
    return 0;
}

// Prepares the record for one connection. The lengths are checked before the proxy and header
// fields are written, so a refusal with 1 for a long text leaves the former settings standing. The
// callback and its context are stored earlier and stay stored even when the transport is refused
// with 4.
DM_Status IDMHTTP_Init(IDMHTTP_Engine *e, uint32_t transport, uint32_t connectionRef, const char *proxyAddress,
                       uint16_t proxyPort, const char *proxyUser, const char *proxyPassword, uint16_t serverPort,
                       const char *staticHeader, IDMHTTP_CallbackFn callback, void *context)
{
    if (e == nullptr || callback == nullptr)
        return 1;
    e->callback = callback;
    e->callbackContext = context;
    if (transport != 1)
        return 4;
    // Only a non-empty address makes a proxy. Without one the user, password and port arguments
    // are ignored and the stored proxy texts are emptied below.
    bool proxy = proxyAddress != nullptr && proxyAddress[0] != 0;
    if (proxy && strlen(proxyAddress) > 255)
        return 1;
    if (proxy && proxyUser != nullptr && strlen(proxyUser) > 255) {
        DM_LOG(MHA_MODULE_DM, 1, "Proxy User Name length is more than 255");
        return 1;
    }
    if (proxy && proxyPassword != nullptr && strlen(proxyPassword) > 255) {
        DM_LOG(MHA_MODULE_DM, 1, "Proxy Password length is more than 255");
        return 1;
    }
    if (staticHeader != nullptr && strlen(staticHeader) > 2047) {
        DM_LOG(MHA_MODULE_DM, 1, "Static Header length is more than 2KB");
        return 1;
    }
    e->connectionRef = connectionRef;
    e->proxyAddress[0] = e->proxyUser[0] = e->proxyPassword[0] = 0;
    if (proxy) {
        copyText(e->proxyAddress, proxyAddress, sizeof e->proxyAddress);
        copyText(e->proxyUser, proxyUser, sizeof e->proxyUser);
        copyText(e->proxyPassword, proxyPassword, sizeof e->proxyPassword);
        e->proxyPort = proxyPort != 0 ? proxyPort : 80;
    }
    copyText(e->staticHeader, staticHeader, sizeof e->staticHeader);
    e->addedHeaders[0] = 0;
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    memset(e->redirectCompare, 0, sizeof e->redirectCompare);
    // A socket kept from another connection reference is closed, its timer cancelled and the
    // socket reset before reuse. With an unchanged reference it is left alone, and createSocket
    // then simply keeps it.
    if (connectionRef != e->prevConnectionRef && e->socket != nullptr) {
        PComm_ISocket_closeReqImpl(e->socket);
        dmhttp::cancelTimer(e);
        PComm_ISocket_resetSocket(e->socket);
    }
    if (createSocket(e) != 0)
        return 1;
    e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->prevConnectionRef = connectionRef;
    e->serverPort = serverPort;
    e->protocol = IDMHTTP_PROTO_UNKNOWN;
    // Taken from the socket once; later calls keep the first context until the record is wiped.
    if (e->serverContext == nullptr) {
        e->serverContext = e->socket->serverContext;
        e->serverContextHandle = e->socket->serverContextHandle;
    }
    return 0;
}

// Drops what the last exchange left in the record, namely the redirect location, body length and
// added headers, and then leaves the actual closing to DMHTTP_Close. A request waiting in the
// deferred fields is not touched here.
DM_Status IDMHTTP_Close(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    e->attempts = 1;
    memset(e->location, 0, sizeof e->location);
    e->bodyLength = 0;
    e->addedHeaders[0] = 0;
    return DMHTTP_Close(e);
}

// The exchange, the timers and the socket are let go while the record still holds their handles.
// The memset therefore has to come last.
DM_Status IDMHTTP_Release(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    dmhttp::releaseExchange(e);
    DM_PSvc_Rex_Timer_Timer_destroyTimer(e->deferredCall);
    DM_PSvc_Rex_Timer_Timer_destroyTimer(e->exchangeTimer);
    DM_PSvc_Rex_Timer_Timer_destroyTimer(e->deadlineTimer);
    PComm_ISocket_setHolder(&e->socket);
    PComm_ISocket_Closenetlib(e->socket);
    memset(e, 0, sizeof *e);
    return 0;
}

DM_Status IDMHTTP_handleAbruptClose(IDMHTTP_Engine *e, uint8_t flag)
{
    if (e == nullptr)
        return 1;
    e->abruptClose = flag;
    return 0;
}

// Opens the connection to the proxy if one is set, otherwise to the host itself. With proxy
// address p and port 8080, a call for host h and port 443 connects to p on 8080, while h remains
// the name given for TLS. The wait is bounded by the connect timer armed at the end.
DM_Status IDMHTTP_Connect(IDMHTTP_Engine *e, const char *host, uint16_t port)
{
    if (e == nullptr || host == nullptr)
        return 1;
    if (e->stackStatus != IDMHTTP_STACK_NEED_CONNECT) {
        DM_LOG(MHA_MODULE_DM, 1, "IDMHTTP_Connect StactStatus Not NEED_CONNECT");
        return 4;
    }
    if (createSocket(e) != 0)
        return 4;
    bool proxy = e->proxyAddress[0] != 0;
    DMHTTP_NormaliseHost(proxy ? e->proxyAddress : host, e->target.host, sizeof e->target.host);
    e->target.port = proxy ? e->proxyPort : port;
    e->attempts = 1;
    // The certificate is checked against the origin server, also through a
    // proxy tunnel.
    char origin[IDMHTTP_TEXT];
    DMHTTP_NormaliseHost(host, origin, sizeof origin);
    PComm_ISocket_setTlsHost(e->socket, origin);
    PComm_ConnectTarget target;
    memcpy(target.host, e->target.host, sizeof target.host);
    target.port = e->target.port;
    PComm_ISocket_connectReq(e->socket, &target, e->protocol == IDMHTTP_PROTO_HTTPS ? 1 : 0);
    // The status is tested again because it may have moved on during the connect request; a newer
    // status must not be overwritten with CONNECTING.
    if (e->stackStatus == IDMHTTP_STACK_NEED_CONNECT)
        e->stackStatus = IDMHTTP_STACK_CONNECTING;
    e->sendStatus = 5;
    return dmhttp::armConnectTimer(e);
}

// Parses the URL into the record and connects to what it names. A null user or password clears the
// stored one. Credentials inside the URL replace those passed in, because the parser writes to the
// same two buffers.
DM_Status DMHTTPAgent_Connect(IDMHTTP_Engine *e, const char *url, const char *user, const char *password)
{
    if (e == nullptr || url == nullptr)
        return 1;
    if (e->stackStatus != IDMHTTP_STACK_NEED_CONNECT) {
        DM_LOG(MHA_MODULE_DM, 1, "DMHTTPAgent_Connect: StackStatus not NEED_CONNECT %d",
               static_cast<int>(e->stackStatus));
        return 4;
    }
    if (!copyText(e->urlUser, user, sizeof e->urlUser) || !copyText(e->urlPassword, password, sizeof e->urlPassword))
        return 1;
    uint16_t saved = e->serverPort;
    uint16_t port = 0;
    if (DMHTTP_ParseURL(e, url, e->serverHost, &port, e->path, e->urlUser, e->urlPassword, &e->protocol) != 0)
        return 1;
    if (saved != 0 && (port == 80 || port == 443))
        port = saved;
    e->serverPort = port;
    return IDMHTTP_Connect(e, e->serverHost, port) == 0 ? 0 : 501;
}

// Sends a further request over the connection that is already open; host and port only change the
// request text. It needs stack status 4 or 5, and a POST is refused with 4.
DM_Status DMHTTP_Redirect(IDMHTTP_Engine *e, const char *host, uint16_t port, const char *path)
{
    if (e == nullptr || host == nullptr || path == nullptr)
        return 1;
    if ((e->stackStatus != 4 && e->stackStatus != 5) || e->method == IDMHTTP_POST)
        return 4;
    if (strlen(host) >= IDMHTTP_TEXT || strlen(path) >= IDMHTTP_TEXT)
        return 1;
    if (DMHTTP_PackRequest(e, host, port, path) != 0)
        return 1;
    return DMHTTP_Write(e, e->requestHeader, e->body, e->bodyLength) == 0 ? 0 : 2;
}

// Takes one of three ways by stack status. While closing, the request is stored for sendDeferred;
// in 2 or 3 the connection is closed and opened anew from the URL; in 5 or 6 the request goes out
// on the present connection. It returns 4 for a refused call, 501 for a failed reconnect, 1 for a
// request that cannot be formatted and 2 for a failed write.
DM_Status IDMHTTP_SendRequest(IDMHTTP_Engine *e, const char *url, uint32_t method, const IDMHTTP_Data *data,
                              const char *spoolFile, const char *replyFile)
{
    if (e == nullptr)
        return 1;
    // The replay passes the record's own copy back in; the pointer test keeps strcpy from copying
    // a buffer onto itself.
    if (spoolFile != nullptr && spoolFile != e->spoolCopy) {
        if (strlen(spoolFile) >= sizeof e->spoolCopy)
            return 4;
        strcpy(e->spoolCopy, spoolFile);
    }
    e->spoolFile = spoolFile != nullptr ? e->spoolCopy : nullptr;
    if (e->stackStatus == IDMHTTP_STACK_CLOSING) {
        // Kept whole, so that the close's completion can send it.
        if (url == nullptr || !copyText(e->deferredUrl, url, sizeof e->deferredUrl) ||
            (data != nullptr && data->kind == 0 && data->length > IDMHTTP_MAX_BODY) ||
            !copyText(e->deferredReplyFile, replyFile, sizeof e->deferredReplyFile))
            return 4;
        e->deferredMethod = method;
        e->deferredData = data != nullptr ? *data : IDMHTTP_Data{0, 0, 0, nullptr};
        // The caller may reuse its buffer after the call, so a kind 0 body is moved into the
        // record and the stored descriptor is pointed at it.
        if (data != nullptr && data->kind == 0 && data->length > 0) {
            memcpy(e->body, data->buffer, data->length);
            e->deferredData.buffer = e->body;
        }
        // There is one slot: a second request made during the same close replaces the first. The 0
        // returned here means stored, not sent.
        e->deferredPending = 1;
        e->sendStatus = 1;
        DM_LOG(MHA_MODULE_DM, 3, "Close Wait:IDMHTTP_SendRequest");
        return 0;
    }
    e->method = method;
    // The status is kept in a local because the reconnect below changes the field.
    uint32_t s = e->stackStatus;
    if (s != 2 && s != 3 && s != 5 && s != 6) {
        DM_LOG(MHA_MODULE_DM, 1, "In Vaild Stack Status %d: IDMHTTP_SendRequest", static_cast<int>(s));
        return 4;
    }
    if (data != nullptr) {
        if (data->kind == 1 || (data->kind == 0 && data->length > IDMHTTP_MAX_BODY)) {
            DM_LOG(MHA_MODULE_DM, 1, "InVaild Data type %d/dataLen %d:IDMHTTP_SendRequest", static_cast<int>(data->kind),
                   static_cast<int>(data->length));
            return 4;
        }
        // With null data this block is skipped, so the body length and kind from before stay in
        // force. Data of length 0 empties the body.
        e->bodyLength = 0;
        e->bodyKind = data->kind;
        if (data->kind == 0 && data->length > 0) {
            // A replayed request already has its body in place, and memcpy must not be given
            // overlapping buffers.
            if (data->buffer != e->body)
                memcpy(e->body, data->buffer, data->length);
            e->bodyLength = data->length;
        }
    }
    if (spoolFile != nullptr && replyFile != nullptr) {
        if (strlen(replyFile) > 127)
            return 4;
        // Opening for append creates the file if needed and proves it writable without cutting
        // what it already holds.
        FILE *f = fopen(replyFile, "a");
        if (f == nullptr)
            return 4;
        fclose(f);
        strcpy(e->replyFile, replyFile);
    }
    if (url != nullptr)
        copyText(e->redirectCompare, url, sizeof e->redirectCompare);
    if (s == 2 || s == 3) {
        DMHTTP_Close(e);
        if (createSocket(e) != 0)
            return 501;
        // DMHTTPAgent_Connect refuses every other status, so it is set by hand after the close.
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        if (url == nullptr || DMHTTPAgent_Connect(e, url, nullptr, nullptr) != 0)
            return 501;
    }
    // Host, port and path come from the record. On a connection that stayed open the url argument
    // was only stored for comparison and does not change the target.
    if (DMHTTP_PackRequest(e, e->serverHost, e->serverPort, e->path) != 0)
        return 1;
    if (DMHTTP_Write(e, e->requestHeader, e->body, e->bodyLength) != 0)
        return 2;
    e->redirectCount = 0;
    return 0;
}

} // extern "C"
