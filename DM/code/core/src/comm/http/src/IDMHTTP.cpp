// The HTTP engine's record and entry operations. There is one record in the
// process; the socket it owns finds its way back through the holder field.
#include "IDMHTTP.h"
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

constexpr uint32_t kConnectTimeoutMs = 30000;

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

void report(IDMHTTP_Engine *e, uint32_t kind, uint32_t code)
{
    e->result.code = code;
    e->result.data = nullptr;
    if (e->callback != nullptr)
        e->callback(e->callbackContext, kind, kind == IDMHTTP_CB_CLOSED ? nullptr : &e->result);
}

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

DM_Status connectTimeout(void *handback)
{
    auto *e = static_cast<IDMHTTP_Engine *>(handback);
    if (e->stackStatus == IDMHTTP_STACK_CONNECTING)
        report(e, IDMHTTP_CB_ERROR, 9);
    return 0;
}

void cancelTimer(IDMHTTP_Engine *e)
{
    if (e->exchangeTimer != nullptr)
        DM_PSvc_Rex_Timer_Timer_cancel(e->exchangeTimer);
}

// Writes the kept request once the connection is up. A request larger than
// what the socket takes at once is left to the exchange's writable events.
DM_Status writePending(IDMHTTP_Engine *e)
{
    if (e->sendStatus != 1 || e->socket == nullptr)
        return 0;
    e->sendStatus = 0;
    size_t headerLength = strlen(e->requestHeader);
    const uint8_t *parts[2] = {reinterpret_cast<const uint8_t *>(e->requestHeader), e->body};
    size_t lengths[2] = {headerLength, e->bodyLength};
    for (int i = 0; i < 2; ++i) {
        size_t done = 0;
        while (done < lengths[i]) {
            int32_t n = 0;
            DM_Status st = PComm_ISocket_writeReqImpl(e->socket, const_cast<uint8_t *>(parts[i]) + done,
                                                      static_cast<uint32_t>(lengths[i] - done), &n);
            if (st != 0 || n <= 0) {
                report(e, IDMHTTP_CB_ERROR, 6);
                return 2;
            }
            done += static_cast<size_t>(n);
        }
    }
    e->stackStatus = IDMHTTP_STACK_RECEIVING;
    if (e->noResponse)
        report(e, IDMHTTP_CB_ERROR, 14);
    return 0;
}

} // namespace

extern "C" {

IDMHTTP_Engine g_dm_httpObject;
IDMHTTP_Engine *g_pdm_httpObject = &g_dm_httpObject;

DM_Status IDMHTTP_CreateInstance(IDMHTTP_Engine **out)
{
    PComm_ISocket *socket = g_dm_httpObject.socket;
    memset(&g_dm_httpObject, 0, sizeof g_dm_httpObject);
    g_dm_httpObject.socket = socket;
    g_dm_httpObject.stream = socket;
    g_dm_httpObject.prevConnectionRef = UINT32_MAX;
    PComm_ISocket_setHolder(&g_dm_httpObject.socket);
    if (out != nullptr)
        *out = &g_dm_httpObject;
    return 0;
}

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
    if (connectionRef != e->prevConnectionRef && e->socket != nullptr) {
        PComm_ISocket_closeReqImpl(e->socket);
        cancelTimer(e);
        PComm_ISocket_resetSocket(e->socket);
    }
    if (createSocket(e) != 0)
        return 1;
    e->prevStatus = IDMHTTP_STACK_NEED_CONNECT;
    e->prevConnectionRef = connectionRef;
    e->serverPort = serverPort;
    e->protocol = IDMHTTP_PROTO_UNKNOWN;
    if (e->serverContext == nullptr) {
        e->serverContext = e->socket->serverContext;
        e->serverContextHandle = e->socket->serverContextHandle;
    }
    return 0;
}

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

DM_Status IDMHTTP_Release(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    DM_PSvc_Rex_Timer_Timer_destroyTimer(e->deferredCall);
    DM_PSvc_Rex_Timer_Timer_destroyTimer(e->exchangeTimer);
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
    if (e->stackStatus == IDMHTTP_STACK_NEED_CONNECT)
        e->stackStatus = IDMHTTP_STACK_CONNECTING;
    e->sendStatus = 5;
    DM_PSvc_Rex_Timer_TimerSvc *svc = nullptr;
    PPMS_IPluginContext_getTimerSvc(nullptr, reinterpret_cast<void **>(&svc));
    if (svc == nullptr)
        return 4;
    if (DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc, connectTimeout, e, kConnectTimeoutMs, DM_TIMER_ONESHOT,
                                               &e->exchangeTimer) != 0)
        return 4;
    return 0;
}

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

DM_Status IDMHTTP_SendRequest(IDMHTTP_Engine *e, const char *url, uint32_t method, const IDMHTTP_Data *data,
                              const char *spoolFile, const char *replyFile)
{
    if (e == nullptr)
        return 1;
    e->spoolFile = spoolFile;
    if (e->stackStatus == IDMHTTP_STACK_CLOSING) {
        // Kept whole, so that the close's completion can send it.
        if (url == nullptr || !copyText(e->deferredUrl, url, sizeof e->deferredUrl) ||
            (data != nullptr && data->kind == 0 && data->length > IDMHTTP_MAX_BODY) ||
            !copyText(e->deferredReplyFile, replyFile, sizeof e->deferredReplyFile))
            return 4;
        e->deferredMethod = method;
        e->deferredData = data != nullptr ? *data : IDMHTTP_Data{0, 0, 0, nullptr};
        if (data != nullptr && data->kind == 0 && data->length > 0) {
            memcpy(e->body, data->buffer, data->length);
            e->deferredData.buffer = e->body;
        }
        e->deferredPending = 1;
        e->sendStatus = 1;
        DM_LOG(MHA_MODULE_DM, 3, "Close Wait:IDMHTTP_SendRequest");
        return 0;
    }
    e->method = method;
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
        e->bodyLength = 0;
        e->bodyKind = data->kind;
        if (data->kind == 0 && data->length > 0) {
            if (data->buffer != e->body)
                memcpy(e->body, data->buffer, data->length);
            e->bodyLength = data->length;
        }
    }
    if (spoolFile != nullptr && replyFile != nullptr) {
        if (strlen(replyFile) > 127)
            return 4;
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
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        if (url == nullptr || DMHTTPAgent_Connect(e, url, nullptr, nullptr) != 0)
            return 501;
    }
    if (DMHTTP_PackRequest(e, e->serverHost, e->serverPort, e->path) != 0)
        return 1;
    if (DMHTTP_Write(e, e->requestHeader, e->body, e->bodyLength) != 0)
        return 2;
    e->redirectCount = 0;
    return 0;
}

DM_Status DMHTTP_Write(IDMHTTP_Engine *e, const char *header, const uint8_t *body, uint32_t bodyLength)
{
    (void)header;
    (void)body;
    (void)bodyLength;
    if (e == nullptr)
        return 1;
    e->sendStatus = 1;
    if (e->stackStatus == IDMHTTP_STACK_CONNECTED || e->stackStatus == IDMHTTP_STACK_HANDSHAKED) {
        e->stackStatus = IDMHTTP_STACK_SENDING;
        return writePending(e);
    }
    return 0;
}

DM_Status DMHTTP_Close(IDMHTTP_Engine *e)
{
    if (e == nullptr)
        return 1;
    cancelTimer(e);
    if (e->socket == nullptr || e->socket->fd < 0) {
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        return 0;
    }
    DM_Status st = PComm_ISocket_closeReqImpl(e->socket);
    if (st == 11) {
        e->stackStatus = IDMHTTP_STACK_CLOSING;
        return 11;
    }
    PComm_ISocket_resetSocket(e->socket);
    e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
    return 0;
}

DM_Status DMHTTP_CALLBACK(void *engine, void *record, void *manager)
{
    (void)manager;
    auto *e = static_cast<IDMHTTP_Engine *>(engine);
    if (e == nullptr || record == nullptr) {
        free(record);
        return 1;
    }
    auto *connect = static_cast<PComm_ISocket_ConnectRecord *>(record);
    uint32_t code = connect->code;
    free(record);
    switch (code) {
    case PCOMM_ISOCKET_CONNECT_EVENT:
        cancelTimer(e);
        e->stackStatus = IDMHTTP_STACK_CONNECTED;
        if (e->protocol == IDMHTTP_PROTO_HTTPS && e->proxyAddress[0] == 0) {
            PComm_ISocket_doHandShake(e->socket, 1);
            return 0;
        }
        if (e->sendStatus == 1)
            return DMHTTP_Write(e, e->requestHeader, e->body, e->bodyLength);
        report(e, IDMHTTP_CB_CONNECTED, e->protocol == IDMHTTP_PROTO_HTTPS ? 15 : 11);
        return 0;
    case PCOMM_ISOCKET_HANDSHAKED_EVENT:
        e->stackStatus = IDMHTTP_STACK_HANDSHAKED;
        if (e->sendStatus == 1)
            return DMHTTP_Write(e, e->requestHeader, e->body, e->bodyLength);
        report(e, IDMHTTP_CB_CONNECTED, 11);
        return 0;
    case PCOMM_ISOCKET_CONNECT_ERR_EVENT:
        cancelTimer(e);
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        report(e, IDMHTTP_CB_ERROR, 5);
        return 0;
    case PCOMM_ISOCKET_CLOSE_EVENT:
        e->stackStatus = IDMHTTP_STACK_NEED_CONNECT;
        report(e, IDMHTTP_CB_CLOSED, 0);
        if (e->deferredPending) {
            e->deferredPending = 0;
            IDMHTTP_Data data = e->deferredData;
            char url[IDMHTTP_URL_SIZE];
            memcpy(url, e->deferredUrl, sizeof url);
            IDMHTTP_SendRequest(e, url, e->deferredMethod, &data, e->spoolFile,
                                e->deferredReplyFile[0] != 0 ? e->deferredReplyFile : nullptr);
        }
        return 0;
    default:
        return 0;
    }
}

} // extern "C"
