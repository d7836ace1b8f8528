// The DM transport over the client's HTTP service: options, the POST of a
// SyncML message, and the service's events turned into the owner's result
// codes.
#include "PDS_ITransport.h"
#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

#include <androidhost/devpath.h>
#include <cutils/properties.h>

#include <sys/stat.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Used when the device layer supplies no user agent.
const char kDefaultUserAgent[] = "User-Agent:Quenor/1.0/";
// Both paths go through androidhost::devicePath before use, for the POST as well as for the
// removal in PDS_ITransport_destroy, so the two places must stay in step.
const char kSpoolFile[] = "/data/data/com.quenor.android.dmclient/dmhttpmsg.tmp";
const char kReplyFile[] = "/data/data/com.quenor.android.dmclient/test.dat";

// Passes a result to the owner and returns the owner's verdict, which onConnected and
// onConnectionEvent use to choose the next state. A missing callback counts as a refusal. The
// result struct lives on the stack, so the callback must not keep its address.
DM_Status report(PDS_ITransport *t, uint32_t code, PDS_ITransMsg *message = nullptr)
{
    if (t->callback == nullptr)
        return 1;
    PDS_ITransportResult result{code, message};
    return t->callback(t->context, &result);
}

DM_Status setOption(PDS_ITransport *t, uint32_t id, const void *value)
{
    DM_Status st = PComm_IConnection_setOptionImpl(t->connection, id, value);
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_DM, 1, "transport option %u failed: %u", static_cast<unsigned>(id),
               static_cast<unsigned>(st));
    return st;
}

// The caller frees the returned string; null means the conversion failed.
char *utf8(const PLang_UChar *text)
{
    uint32_t n = 0;
    PLang_UString_length(text, &n);
    PLang_Char *out = nullptr;
    uint32_t length = 0;
    if (PLang_UString_getBytes(text, n, PLANG_CHARSET_UTF8, &out, &length) != PLANG_OK)
        return nullptr;
    return out;
}

PLang_UChar *utf16(const char *text)
{
    PLang_UChar *out = nullptr;
    uint32_t length = 0;
    if (PLang_UString_createUStringFromCharset(text, static_cast<uint32_t>(strlen(text)), PLANG_CHARSET_UTF8, &out,
                                               &length) != PLANG_OK)
        return nullptr;
    return out;
}

// The content of an HTTP message as the service keeps it: a file name or
// a buffer.
const void *contentOf(PComm_HTTPMsg *m)
{
    uint32_t kind = 0;
    void *c = nullptr;
    PComm_HTTPMsg_getContentImpl(m, &kind, &c);
    return c;
}

// A reply of the HTTP service turned into a transport message; the
// response object stays the transport's until the reply is destroyed.
DM_Status deliverReply(PDS_ITransport *t, PComm_HTTPSvcRes *r)
{
    // Set before the owner is told, so the callback may already send the next message from inside
    // the report.
    t->state = PDS_TRANSPORT_IDLE;
    // The previous response is released only if it is a different object; otherwise the one just
    // delivered would be lost.
    if (t->response != nullptr && t->response != r->message)
        PComm_HTTPMsg_release(&t->response->msg);
    t->response = r->message;
    // Ownership moves to the transport. Without this, PDS_ITransport_handleSvcResp would release
    // the same response after this function returns.
    r->message = nullptr;
    auto *reply = static_cast<PDS_ITransMsg *>(calloc(1, sizeof(PDS_ITransMsg)));
    PComm_HTTPMsg *m = t->response != nullptr ? &t->response->msg : nullptr;
    bool ok = reply != nullptr && m != nullptr;
    if (ok) {
        PComm_HTTPMsg_getHMAC(m, &reply->hmac);
        PComm_HTTPMsg_getContentTypeImpl(m, &reply->contentType);
        uint32_t kind = 0;
        void *content = nullptr;
        PComm_HTTPMsg_getContentImpl(m, &kind, &content);
        reply->contentLength = m->contentLength;
        if (content == nullptr) {
            ok = false;
        } else if (kind == PCOMM_CONTENT_FILE) {
            reply->contentKind = PDS_TRANSMSG_FILE;
            // The service gives the file name as UTF-8 while the owner gets its own UTF-16 copy. A
            // buffer, by contrast, is passed on without copying here.
            reply->content = utf16(static_cast<const char *>(content));
            ok = reply->content != nullptr;
        } else {
            reply->contentKind = PDS_TRANSMSG_BUFFER;
            reply->content = content;
        }
    }
    // The owner gets whatever part of the reply was filled in, or null if there was no memory for
    // it, so the callback must accept a null message with this code.
    if (!ok)
        return report(t, PDS_TRANSPORT_READ_FAILED, reply);
    // A server that ignores the declared message size gets no parse of it:
    // a reply far beyond it would cost many times its size to read.
    uint64_t length = reply->contentLength;
    struct stat file;
    // For a file the size on disk counts, not the length the message states. A file that cannot be
    // examined counts as 0 bytes and so passes the limit.
    if (reply->contentKind == PDS_TRANSMSG_FILE)
        length = stat(static_cast<const char *>(contentOf(m)), &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
    uint64_t limit = PDS_ITransport_replyLimit();
    if (length > limit) {
        DM_LOG(MHA_MODULE_DM, 1, "reply of %llu bytes refused, beyond %llu", static_cast<unsigned long long>(length),
               static_cast<unsigned long long>(limit));
        // Only a file reply has content of its own to free, the UTF-16 name; a buffer came from
        // the response object. The oversized file is deleted too.
        if (reply->contentKind == PDS_TRANSMSG_FILE) {
            remove(static_cast<const char *>(contentOf(m)));
            free(reply->content);
        }
        free(reply);
        return report(t, PDS_TRANSPORT_READ_FAILED);
    }
    return report(t, PDS_TRANSPORT_SUCCESS, reply);
}

// Completes the first PDS_ITransport_sendMessage, which only stored the message and asked for a
// connection. The stored message is posted now, and the owner learns the outcome through the
// callback, since the original call has long returned.
void onConnected(PDS_ITransport *t)
{
    // While this state holds, onConnectionEvent records a failure as ABORTING instead of reporting
    // it, so the check after the send can report it once.
    t->state = PDS_TRANSPORT_SENDING;
    uint8_t noResponse = t->pendingNoResponse;
    t->pendingNoResponse = 0;
    DM_Status st = PDS_ITransport_sendMessageHandler(t, noResponse);
    if (st != PLANG_OK || t->state == PDS_TRANSPORT_ABORTING) {
        t->state = PDS_TRANSPORT_FAILED;
        report(t, PDS_TRANSPORT_READ_FAILED);
        return;
    }
    // The owner hears of the first send before the state moves on.
    t->state = report(t, PDS_TRANSPORT_SUCCESS) == PLANG_OK ? PDS_TRANSPORT_WAITING : PDS_TRANSPORT_FAILED;
}

// Turns connection events into owner results. The codes handled in the switch return from there;
// any other code is a failure whose treatment depends on whether a send is in progress.
void onConnectionEvent(PDS_ITransport *t, uint32_t code)
{
    switch (code) {
    case PCOMM_HTTP_CONNECTED:
        onConnected(t);
        return;
    // These four are reported without changing the state.
    case 5:
    case 7:
    case 9:
    case 12:
        report(t, PDS_TRANSPORT_CONNECTION_ERROR);
        return;
    case 3:
        // The second result and the failed state follow only if the owner accepted the first; with
        // a refusal the state stays as it was.
        if (report(t, PDS_TRANSPORT_ENDED) == PLANG_OK) {
            t->state = PDS_TRANSPORT_FAILED;
            report(t, PDS_TRANSPORT_NO_RESPONSE);
        }
        return;
    case 14:
        report(t, PDS_TRANSPORT_ENDED);
        return;
    case PCOMM_HTTP_CLOSED:
        return;
    default:
        break;
    }
    // The send is still running further up the call stack, so the failure is only noted.
    // PDS_ITransport_sendMessage then returns PDS_TRANSPORT_E_ABORTED, or onConnected reports the
    // failure.
    if (t->state == PDS_TRANSPORT_SENDING) {
        t->state = PDS_TRANSPORT_ABORTING;
        return;
    }
    t->state = PDS_TRANSPORT_FAILED;
    report(t, code == 1 ? PDS_TRANSPORT_NO_RESPONSE : PDS_TRANSPORT_HOST_NOT_FOUND);
}

} // namespace

extern "C" {

// The limit is a factor from a system property times the declared maximum message size. A property
// of 20 allows twenty times that size; an unset one, 0, 1001 or 12k falls back to the default
// factor.
uint64_t PDS_ITransport_replyLimit(void)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(PDS_TRANSPORT_REPLY_LIMIT_PROPERTY, value, "");
    char *end = nullptr;
    unsigned long factor = strtoul(value, &end, 10);
    // The first character is tested because strtoul would also take leading blanks and signs, and
    // would turn -1 into a huge number. The end test refuses trailing characters.
    if (value[0] < '0' || value[0] > '9' || *end != 0 || factor < 1 || factor > 1000)
        factor = PDS_TRANSPORT_REPLY_LIMIT_DEFAULT;
    // Widened before multiplying, so the product is formed in 64 bits.
    return static_cast<uint64_t>(factor) * PDS_TRANSPORT_DECLARED_MAX_MSG;
}

DM_Status PDS_ITransport_create(void *context, PDS_ITransportCallbackFn callback, PDS_ITransport **out,
                                uint32_t kind)
{
    if (out == nullptr)
        return 1;
    *out = nullptr;
    // Another kind is not an error: the call succeeds with a null transport, so callers must check
    // the pointer as well as the status.
    if (kind != PDS_TRANSPORT_DMHTTP)
        return PLANG_OK;
    auto *t = static_cast<PDS_ITransport *>(calloc(1, sizeof(PDS_ITransport)));
    if (t == nullptr)
        return 1;
    // Set before the service is created, because PDS_ITransport_destroy looks at the kind to
    // decide whether there is HTTP state to take down, also after a creation that failed halfway.
    t->kind = kind;
    t->context = context;
    t->callback = callback;
    // The transport registers itself as the context, so each service event reaches
    // PDS_ITransport_handleSvcResp with this pointer.
    DM_Status st = PComm_HTTPSvc_createIns(&t->service, PDS_ITransport_handleSvcResp, t);
    if (st == PLANG_OK)
        st = PComm_HTTPSvc_createConnection(t->service, &t->connection);
    if (st != PLANG_OK) {
        PDS_ITransport_destroy(t);
        return st;
    }
    t->state = PDS_TRANSPORT_NOT_CONNECTED;
    *out = t;
    return PLANG_OK;
}

// Takes things down in reverse order of creation: messages, then the connection, then the service
// it came from. A message still held in t->message is not freed here;
// PDS_ITransport_destroyRequest does that and must run while the transport exists.
void PDS_ITransport_destroy(PDS_ITransport *t)
{
    if (t == nullptr)
        return;
    if (t->kind == PDS_TRANSPORT_DMHTTP) {
        t->requestOutstanding = 0;
        PComm_HTTPMsg_release(t->request != nullptr ? &t->request->msg : nullptr);
        PComm_HTTPMsg_release(t->response != nullptr ? &t->response->msg : nullptr);
        t->request = nullptr;
        t->response = nullptr;
        if (t->connection != nullptr) {
            PComm_IConnection_disconnectImpl(t->connection);
            PComm_HTTPSvc_destroyConnection(t->service, t->connection);
        }
        PComm_HTTPSvc_destroy(t->service);
        // The request and reply files hold a session's credentials, MACs
        // and nonces; they are only ever read while their exchange runs.
        dmCatchNoMemory(false, []() {
            remove(androidhost::devicePath(kSpoolFile).c_str());
            remove(androidhost::devicePath(kReplyFile).c_str());
            return true;
        });
    }
    free(t);
}

// Address, port, network and proxy are required, and the first that fails ends the call with its
// status. The options set before it stay in force.
DM_Status PDS_ITransport_setOptions(PDS_ITransport *t, const PDS_ITransportOptions *o)
{
    if (t == nullptr || o == nullptr || t->connection == nullptr)
        return 1;
    char address[sizeof o->serverAddress];
    snprintf(address, sizeof address, "%s", o->serverAddress);
    uint16_t port = static_cast<uint16_t>(o->serverPort);
    uint16_t network = static_cast<uint16_t>(o->networkRef);
    uint16_t proxy = static_cast<uint16_t>(o->proxyRef);
    DM_Status st = setOption(t, PCOMM_OPT_URL, address);
    if (st == PLANG_OK)
        st = setOption(t, PCOMM_OPT_PORT, &port);
    if (st == PLANG_OK)
        st = setOption(t, PCOMM_OPT_NETREF, &network);
    if (st == PLANG_OK)
        st = setOption(t, PCOMM_OPT_PROXY_ID, &proxy);
    if (st != PLANG_OK)
        return st;
    char *agent = nullptr;
    if (PDS_DMIVLayer_GetUserAgent(&agent) != PLANG_OK || agent == nullptr) {
        // The getter may have failed after setting a string. The default is duplicated so that one
        // free below suits both sources.
        free(agent);
        agent = strdup(kDefaultUserAgent);
    }
    // The status is dropped on purpose of the flow: a refused user agent is logged by setOption
    // but does not stop the configuration.
    if (agent != nullptr)
        setOption(t, PCOMM_OPT_USER_AGENT, agent);
    free(agent);
    uint8_t hmac = o->hmac;
    return setOption(t, PCOMM_OPT_HMAC, &hmac);
}

// Reads the settings back from the connection, with the address taken from its host option rather
// than the URL that was set. If a later read fails, the fields not reached are stored as 0 and the
// status tells of it.
DM_Status PDS_ITransport_getOptions(PDS_ITransport *t, PDS_ITransportOptions *o)
{
    if (t == nullptr || o == nullptr || t->connection == nullptr)
        return 1;
    const char *host = nullptr;
    DM_Status st = PComm_IConnection_getOptionParaImpl(t->connection, PCOMM_OPT_HOST, &host);
    if (st != PLANG_OK)
        return st;
    snprintf(o->serverAddress, sizeof o->serverAddress, "%s", host != nullptr ? host : "");
    uint16_t port = 0, proxy = 0;
    uint32_t network = 0;
    st = PComm_IConnection_getOptionImpl(t->connection, PCOMM_OPT_PORT, &port);
    if (st == PLANG_OK)
        st = PComm_IConnection_getOptionImpl(t->connection, PCOMM_OPT_NETREF, &network);
    if (st == PLANG_OK)
        st = PComm_IConnection_getOptionImpl(t->connection, PCOMM_OPT_PROXY_ID, &proxy);
    o->serverPort = port;
    o->networkRef = network;
    o->proxyRef = proxy;
    return st;
}

DM_Status PDS_ITransport_createMessage(PDS_ITransport *t, PDS_ITransMsg **out)
{
    if (t == nullptr || out == nullptr)
        return 1;
    auto *m = static_cast<PDS_ITransMsg *>(calloc(1, sizeof(PDS_ITransMsg)));
    if (m == nullptr)
        return 1;
    // The transport remembers the message from the start, so PDS_ITransport_destroyRequest frees
    // it even if it is never sent.
    t->message = m;
    *out = m;
    return PLANG_OK;
}

DM_Status PDS_ITransMsg_setContentType(PDS_ITransMsg *m, uint32_t type)
{
    if (m == nullptr)
        return 1;
    m->contentType = type;
    return PLANG_OK;
}

DM_Status PDS_ITransMsg_getContentType(PDS_ITransMsg *m, uint32_t *type)
{
    if (m == nullptr || type == nullptr)
        return 1;
    *type = m->contentType;
    return PLANG_OK;
}

// Stores the pointer without copying, so the content must last until the message is sent. For a
// file it is a UTF-16 name, which PDS_ITransport_sendMessageHandler converts; for a buffer it is
// the bytes themselves.
DM_Status PDS_ITransMsg_setContent(PDS_ITransMsg *m, uint32_t kind, void *content)
{
    if (m == nullptr || (kind != PDS_TRANSMSG_FILE && kind != PDS_TRANSMSG_BUFFER))
        return 1;
    // The kind is kept: a buffer taken for a file name would be read as one.
    m->contentKind = kind;
    m->content = content;
    return PLANG_OK;
}

DM_Status PDS_ITransMsg_getContent(PDS_ITransMsg *m, void **content)
{
    if (m == nullptr || content == nullptr)
        return 1;
    *content = m->content;
    return PLANG_OK;
}

// A length belongs to a buffer only. The kind is checked here, so PDS_ITransMsg_setContent, which
// sets it, should come first.
DM_Status PDS_ITransMsg_setContentLength(PDS_ITransMsg *m, uint32_t length)
{
    if (m == nullptr || m->contentKind != PDS_TRANSMSG_BUFFER)
        return 1;
    m->contentLength = length;
    return PLANG_OK;
}

DM_Status PDS_ITransMsg_getContentLength(PDS_ITransMsg *m, uint32_t *length)
{
    // A file message is refused and length is left untouched; its size has to come from the file.
    if (m == nullptr || length == nullptr || m->contentKind != PDS_TRANSMSG_BUFFER)
        return 1;
    *length = m->contentLength;
    return PLANG_OK;
}

// The state decides what happens. The first message only starts the connection, and a good status
// then means the request to connect was accepted; the POST follows from onConnected. Once idle, a
// message is posted within the call.
DM_Status PDS_ITransport_sendMessage(PDS_ITransport *t, PDS_ITransMsg *message, uint8_t noResponse)
{
    if (t == nullptr || message == nullptr)
        return 1;
    switch (t->state) {
    case PDS_TRANSPORT_NOT_CONNECTED:
        t->message = message;
        // Kept with the message until the connection is up, since onConnected has no other way to
        // learn it.
        t->pendingNoResponse = noResponse;
        return PComm_IConnection_connectReqImpl(t->connection);
    case PDS_TRANSPORT_IDLE: {
        t->message = message;
        t->state = PDS_TRANSPORT_SENDING;
        DM_Status st = PDS_ITransport_sendMessageHandler(t, noResponse);
        // A connection failure during the send sets ABORTING from the event handler, and it
        // outranks the status the send itself returned.
        return t->state == PDS_TRANSPORT_ABORTING ? PDS_TRANSPORT_E_ABORTED : st;
    }
    case PDS_TRANSPORT_FAILED:
        return PDS_TRANSPORT_E_FAILED;
    default:
        // A message handed over while another is under way is not taken.
        return PDS_TRANSPORT_E_BUSY;
    }
}

// Builds an HTTP request from t->message and posts it. Both callers set the state to SENDING
// first, which lets an event arriving during the call be told from one that comes later.
DM_Status PDS_ITransport_sendMessageHandler(PDS_ITransport *t, uint8_t noResponse)
{
    if (t == nullptr || t->message == nullptr)
        return 1;
    PDS_ITransMsg *msg = t->message;
    PComm_IHTTPReqMsg *req = nullptr;
    DM_Status st = PComm_IConnection_createReqMessageImpl(t->connection, &req);
    if (st != PLANG_OK)
        return st;
    // The old request is given up only once a new one exists. The new one is stored at once, so
    // after a failure further down it is still released by the next send or by the transport's
    // cleanup.
    PComm_HTTPMsg_release(t->request != nullptr ? &t->request->msg : nullptr);
    t->request = req;
    PComm_HTTPMsg *m = &req->msg;
    st = PComm_HTTPMsg_setContentTypeImpl(m, msg->contentType);
    if (st == PLANG_OK)
        st = PComm_HTTPMsg_setCacheCtrlImpl(m, "private");
    if (st == PLANG_OK && msg->hmac != nullptr) {
        st = PComm_HTTPMsg_setHMAC(m, msg->hmac);
        // The request now owns the record; clearing the pointer keeps
        // PDS_ITransport_destroyRequest from freeing it a second time.
        if (st == PLANG_OK)
            msg->hmac = nullptr;
    }
    if (st == PLANG_OK && msg->content != nullptr) {
        if (msg->contentKind == PDS_TRANSMSG_BUFFER) {
            st = PComm_HTTPMsg_setContentLengthImpl(m, msg->contentLength);
            if (st == PLANG_OK)
                st = PComm_HTTPMsg_setContentImpl(m, PCOMM_CONTENT_BUFFER, msg->content);
        } else {
            char *name = utf8(static_cast<const PLang_UChar *>(msg->content));
            st = name != nullptr ? PComm_HTTPMsg_setContentImpl(m, PCOMM_CONTENT_FILE, name) : 1;
            // Once accepted, the name is left to the request. It is freed here only if it was
            // refused, or harmlessly as null if the conversion failed.
            if (st != PLANG_OK)
                free(name);
        }
    }
    if (st == PLANG_OK)
        st = PComm_IHTTPReqMsg_setAcceptCharset(req, "utf-8");
    std::string spool, reply;
    if (st == PLANG_OK && !dmCatchNoMemory(false, [&]() {
            spool = androidhost::devicePath(kSpoolFile);
            reply = androidhost::devicePath(kReplyFile);
            return true;
        }))
        st = 1; // out of memory: the request fails as unsendable
    if (st != PLANG_OK)
        return st;
    // Raised before the send so that it already holds for anything that runs inside the call, and
    // taken back if the send fails.
    t->requestOutstanding = 1;
    PComm_HTTPMsg_setServerResponseFlag(req, noResponse);
    st = PComm_IConnection_sendMessageReqImpl(t->connection, req, IDMHTTP_POST, spool.c_str(), reply.c_str());
    if (st != PLANG_OK) {
        t->requestOutstanding = 0;
        return st;
    }
    // An event during the send may have set ABORTING; overwriting it would hide the failure from
    // the caller.
    if (t->state != PDS_TRANSPORT_ABORTING)
        t->state = PDS_TRANSPORT_WAITING;
    return PLANG_OK;
}

// Entry point for the service's events. It consumes r on every path, together with any message
// still attached. Replies and HTTP errors return the owner's verdict, while connection events and
// progress return PLANG_OK.
DM_Status PDS_ITransport_handleSvcResp(void *transport, PComm_HTTPSvcRes *r)
{
    auto *t = static_cast<PDS_ITransport *>(transport);
    if (r == nullptr)
        return 1;
    if (t == nullptr) {
        PComm_HTTPMsg_release(r->message != nullptr ? &r->message->msg : nullptr);
        free(r);
        return 1;
    }
    DM_Status st = PLANG_OK;
    // A flag of 1 marks an event of the HTTP exchange, where progress is passed over silently;
    // otherwise the status is a connection code.
    if (r->responseFlag == 1) {
        if (r->status == PCOMM_HTTP_RESPONSE)
            st = deliverReply(t, r);
        else if (r->status != PCOMM_HTTP_PROGRESS)
            st = report(t, PDS_TRANSPORT_HTTP_ERROR);
    } else {
        onConnectionEvent(t, r->status);
    }
    // After a delivered reply r->message is null, because deliverReply took it, so the response
    // survives this release.
    PComm_HTTPMsg_release(r->message != nullptr ? &r->message->msg : nullptr);
    free(r);
    return st;
}

// Frees the message as well as the HTTP request, so the pointer handed out by
// PDS_ITransport_createMessage is dead afterwards. The message's content is not freed here.
void PDS_ITransport_destroyRequest(PDS_ITransport *t)
{
    if (t == nullptr)
        return;
    PComm_HTTPMsg_release(t->request != nullptr ? &t->request->msg : nullptr);
    t->request = nullptr;
    if (t->message != nullptr) {
        // A record that never reached the HTTP request is still the message's.
        PComm_HMACRecord *h = t->message->hmac;
        if (h != nullptr) {
            free(h->mac);
            free(h->nonce);
            free(h->userCredential);
            free(h);
        }
        free(t->message);
        t->message = nullptr;
    }
}

// The content of a buffer reply belongs to the response released here, so it must be used before
// this call. With a null transport only the reply struct is freed.
void PDS_ITransport_destroyResponse(PDS_ITransport *t, PDS_ITransMsg *reply)
{
    if (t != nullptr && t->kind == PDS_TRANSPORT_DMHTTP) {
        PComm_HTTPMsg_release(t->response != nullptr ? &t->response->msg : nullptr);
        t->response = nullptr;
    }
    free(reply);
}

DM_Status PDS_ITransport_handleAbruptClose(PDS_ITransport *t, uint8_t reason)
{
    if (t == nullptr)
        return 1;
    return PComm_IConnection_handleAbruptClose(t->connection, reason);
}

} // extern "C"
