// The HTTP service and its connection: options, connecting (through a
// proxy profile when one is set), sending a request message with its
// headers, body and HMAC, and turning the engine's callback kinds into
// service response records.
#include "DM_NoMemory.h"
#include "PComm_HTTPSvc.h"
#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PSec_MsgDigest.h"

#include <androidhost/devpath.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

// Drives one HTTP connection from options to delivered results. Connecting creates and sets up the
// engine with or without a proxy, sending puts headers, body and an optional HMAC into it, and the
// engine's events return through one handler. That handler makes a record for each event and
// delivers it, holds it back until a close has finished, or frees it. The method, the tunnel flag
// and the pending record on the connection link a send to the events that follow it. A send needs
// an engine, so a connect must have succeeded before it.
DM_Status connInitClass(DM_PBase_ObjectClass *b, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_SET_OPTION, PComm_IConnection_setOptionImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_GET_OPTION, PComm_IConnection_getOptionImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_GET_OPTION_PARA, PComm_IConnection_getOptionParaImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_CONNECT, PComm_IConnection_connectReqImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_CLOSE, PComm_IConnection_closeHttpImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_CREATE_REQ, PComm_IConnection_createReqMessageImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_CREATE_RESP, PComm_IConnection_createRespMessageImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_DISCONNECT, PComm_IConnection_disconnectImpl);
    DM_PBASE_SET_SLOT(b, PCOMM_CONN_SEND, PComm_IConnection_sendMessageReqImpl);
    return PLANG_OK;
}

// The option functions use the options block without testing it, so a connection must not be
// handed out without one.
DM_Status connConstruct(void *instance)
{
    auto *c = static_cast<PComm_IConnection *>(instance);
    c->options = static_cast<PComm_ConnOptions *>(calloc(1, sizeof(PComm_ConnOptions)));
    return c->options != nullptr ? PLANG_OK : 1;
}

// Frees the options, the proxy store and a record still waiting for a close. The tunnel request is
// not handled here, which is why destroyConnection ends the connect first.
DM_Status connDestruct(void *instance)
{
    auto *c = static_cast<PComm_IConnection *>(instance);
    if (c->options != nullptr) {
        free(c->options->url);
        free(c->options->host);
        free(c->options->userAgent);
    }
    free(c->options);
    c->options = nullptr;
    PComm_ProxySettingSvc_destroy(c->proxySvc);
    c->proxySvc = nullptr;
    free(c->pending);
    c->pending = nullptr;
    return PLANG_OK;
}

// Copies before freeing, so a failed allocation keeps the old text. An empty text clears the field
// to null, which lets the connect code tell an unset URL or host by the pointer alone.
DM_Status setText(char **field, const void *value)
{
    const char *text = static_cast<const char *>(value);
    char *copy = nullptr;
    if (text[0] != 0) {
        copy = strdup(text);
        if (copy == nullptr)
            return 1;
    }
    free(*field);
    *field = copy;
    return PLANG_OK;
}

// A null text becomes an empty string, so a null result always means failure. The caller frees the
// result.
char *utf8(const PLang_UChar *text)
{
    if (text == nullptr)
        return strdup("");
    uint32_t n = 0;
    PLang_UString_length(text, &n);
    PLang_Char *out = nullptr;
    uint32_t length = 0;
    if (PLang_UString_getBytes(text, n, PLANG_CHARSET_UTF8, &out, &length) != PLANG_OK)
        return nullptr;
    return out;
}

// Hands the record over for good. Callers return right after this and touch neither the record nor
// the connection again; keep it that way, since the callback may have freed the record.
void deliver(PComm_IConnection *c, PComm_HTTPSvcRes *r)
{
    if (c->service != nullptr && c->service->callback != nullptr)
        c->service->callback(c->service->context, r);
    else
        free(r);
}

// Closes the engine after a failed exchange; the record waits when the
// close does.
void closeAndDeliver(PComm_IConnection *c, PComm_HTTPSvcRes *r)
{
    // A result of 11 means the close is still under way. The record is then parked and goes out
    // with the closed event, so the user hears of the failure only once the connection is down. An
    // older parked record is replaced.
    if (c->engine != nullptr && IDMHTTP_Close(c->engine) == 11) {
        free(c->pending);
        c->pending = r;
        return;
    }
    deliver(c, r);
}

// Safe to call with no tunnel request present, because the release ignores null. It resets the
// tunnel state so that the next response counts as an ordinary one.
void endConnect(PComm_IConnection *c)
{
    PComm_HTTPMsg_release(reinterpret_cast<PComm_HTTPMsg *>(c->connectMsg));
    c->connectMsg = nullptr;
    c->connectInProgress = 0;
}

// Codes the user sees unchanged. Code 7 stays 7, for example, while 2 is reported as 5008.
bool passedOn(uint32_t code)
{
    return code == 1 || code == 3 || code == 5 || code == 7 || code == 8 || code == 9 || code == 12 || code == 14;
}

void onResponse(PComm_IConnection *c, PComm_HTTPSvcRes *r, IDMHTTP_Response *resp)
{
    // The answer to our own CONNECT request is not shown as a response. Any 2xx code reports the
    // connection as made, while 407, for instance, gives status 5.
    if (c->connectInProgress) {
        endConnect(c);
        r->status = resp->statusCode / 100 == 2 ? PCOMM_HTTP_CONNECTED : 5;
        deliver(c, r);
        return;
    }
    r->responseFlag = 1;
    PComm_HTTPRespMsg *m = nullptr;
    // Only 200 and 206 give a message. Any other code, such as 404, closes the engine and reports
    // 5008, as does a failure to create the message.
    if ((resp->statusCode != 200 && resp->statusCode != 206) ||
        PComm_IConnection_createRespMessageImpl(c, &m) != PLANG_OK) {
        r->status = PCOMM_HTTP_E_FAILED;
        closeAndDeliver(c, r);
        return;
    }
    r->message = m;
    m->statusCode = PCOMM_HTTP_RESPONSE;
    r->partial = resp->partial;
    // Must come before the body is handled, because the message has an HMAC record only if this
    // call found one in the header block.
    PComm_HTTPRespMsg_setDefaultHeaders(m, c, resp->header);
    r->status = PCOMM_HTTP_RESPONSE;
    // A HEAD answer has no body, so the length comes from the engine and the body description is
    // not read.
    if (c->method == IDMHTTP_HEAD) {
        m->msg.contentLength = static_cast<uint32_t>(c->engine->contentLength);
        deliver(c, r);
        return;
    }
    const IDMHTTP_BodyDesc *d = resp->body;
    // The response is complete here, so both counts are set to the same total.
    r->total = r->received = d->total;
    r->data = d->data;
    r->dataLength = d->data != nullptr ? d->lastLength : 0;
    if (m->msg.hmac != nullptr) {
        // The received body's credential, to be checked against the MAC;
        // without the memory for it the response fails as unreadable.
        std::string body;
        // Declared outside the guarded block so that the file can still be closed when growing the
        // body runs out of memory.
        FILE *f = nullptr;
        bool read = dmCatchNoMemory(false, [&]() {
            // A POST answer with a reply file is read back from that file in 4096-byte pieces,
            // because the credential must cover the whole body. Otherwise the data block in memory
            // is used.
            if (c->method == IDMHTTP_POST && d->replyFile != nullptr) {
                f = fopen(d->replyFile, "rb");
                char buf[4096];
                size_t n;
                while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0)
                    body.append(buf, n);
            } else if (d->data != nullptr) {
                body.assign(reinterpret_cast<const char *>(d->data), d->lastLength);
            }
            return true;
        });
        if (f != nullptr)
            fclose(f);
        if (!read) {
            // Taken off the record before the release, so the receiver does not get a pointer to a
            // freed message.
            r->message = nullptr;
            PComm_HTTPMsg_release(reinterpret_cast<PComm_HTTPMsg *>(m));
            r->status = PCOMM_HTTP_E_FAILED;
            closeAndDeliver(c, r);
            return;
        }
        free(m->msg.hmac->userCredential);
        m->msg.hmac->userCredential = nullptr;
        // Stores the credential of the body that arrived next to the MAC the server sent.
        // Comparing the two is left to the receiver.
        PDS_ISession_createCredFromMsgBody(reinterpret_cast<const uint8_t *>(body.data()),
                                           static_cast<uint32_t>(body.size()), &m->msg.hmac->userCredential);
    }
    if (d->replyFile != nullptr) {
        // The name is copied because the message frees its content for this kind, while the body
        // description belongs to the engine.
        m->msg.contentKind = PCOMM_CONTENT_FILE;
        m->msg.content = strdup(d->replyFile);
    }
    m->msg.contentLength = d->total;
    deliver(c, r);
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PComm_IConnection,
    .slotCount = PCOMM_CONN_SLOTS,
    .instanceSize = sizeof(PComm_IConnection),
    .parent = NULL,
    .initClass = connInitClass,
    .uninitClass = NULL,
    .queryIns = PComm_selfQuery,
    .queryInterface = PComm_selfQuery,
    .constructor = connConstruct,
    .destructor = connDestruct)

DM_Status PComm_HTTPSvc_createIns(PComm_HTTPSvc **out, PComm_HTTPSvcCallbackFn callback, void *context)
{
    if (out == nullptr)
        return 1;
    auto *svc = static_cast<PComm_HTTPSvc *>(calloc(1, sizeof(PComm_HTTPSvc)));
    if (svc == nullptr)
        return 1;
    svc->callback = callback;
    svc->context = context;
    *out = svc;
    return PLANG_OK;
}

void PComm_HTTPSvc_destroy(PComm_HTTPSvc *svc) { free(svc); }

// The output is written only on success. On failure the half-made connection is destroyed and the
// proxy store's own status is returned if it has one, otherwise 1.
DM_Status PComm_HTTPSvc_createConnection(PComm_HTTPSvc *svc, PComm_IConnection **out)
{
    if (svc == nullptr || out == nullptr)
        return 1;
    void *made = nullptr;
    if (DM_PBase_Object_createIns(PComm_IConnection_getClassInfo, &made) != PLANG_OK || made == nullptr)
        return 1;
    auto *c = static_cast<PComm_IConnection *>(made);
    DM_Status st = PComm_ProxySettingSvc_createIns(&c->proxySvc);
    // Covers a failed allocation in the constructor as well as a failed proxy store.
    if (st != PLANG_OK || c->options == nullptr) {
        DM_PBase_Object_destoryIns(PComm_IConnection_getClassInfo, c);
        return st != PLANG_OK ? st : 1;
    }
    c->service = svc;
    *out = c;
    return PLANG_OK;
}

DM_Status PComm_HTTPSvc_destroyConnection(PComm_HTTPSvc *svc, PComm_IConnection *c)
{
    (void)svc;
    if (c == nullptr)
        return 1;
    // Must come before the destructor, which does not release the tunnel request.
    endConnect(c);
    return DM_PBase_Object_destoryIns(PComm_IConnection_getClassInfo, c);
}

PComm_HTTPSvcRes *PComm_HTTPSvcRes_destroy(PComm_HTTPSvcRes *record) { return record; }

// Values are copied, so the caller's variable or text may go away afterwards. Ids above 13 are
// refused with 5005.
DM_Status PComm_IConnection_setOptionImpl(PComm_IConnection *c, uint32_t id, const void *value)
{
    if (c == nullptr || value == nullptr)
        return 1;
    if (id > PCOMM_OPT_PROGRESS)
        return PCOMM_HTTP_E_UNKNOWN;
    PComm_ConnOptions *o = c->options;
    // Each option reads exactly its own width from the value.
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    switch (id) {
    case PCOMM_OPT_URL:
        return setText(&o->url, value);
    case PCOMM_OPT_HOST:
        return setText(&o->host, value);
    case PCOMM_OPT_USER_AGENT:
        return setText(&o->userAgent, value);
    case PCOMM_OPT_HMAC:
        o->hmac = *static_cast<const uint8_t *>(value);
        return PLANG_OK;
    case PCOMM_OPT_PROGRESS:
        o->progress = *static_cast<const uint8_t *>(value);
        return PLANG_OK;
    case PCOMM_OPT_4:
    case PCOMM_OPT_5:
    case PCOMM_OPT_6:
    case PCOMM_OPT_9:
        // Copied byte by byte, so the value pointer needs no particular alignment.
        memcpy(&u32, value, sizeof u32);
        (id == PCOMM_OPT_4 ? o->opt4 : id == PCOMM_OPT_5 ? o->opt5 : id == PCOMM_OPT_6 ? o->opt6 : o->opt9) = u32;
        return PLANG_OK;
    default:
        break;
    }
    // The ids left over at this point, 1, 2, 3, 7 and 10, take 16 bits.
    memcpy(&u16, value, sizeof u16);
    switch (id) {
    case PCOMM_OPT_PROXY_ID: o->proxyId = u16; break;
    case PCOMM_OPT_2: o->opt2 = u16; break;
    case PCOMM_OPT_3: o->opt3 = u16; break;
    case PCOMM_OPT_PORT: o->port = u16; break;
    // Only option 10 gets here. It is widened from 16 to 32 bits.
    default: o->networkRef = u16; break;
    }
    return PLANG_OK;
}

// Writes exactly the width of the option, so the caller's variable must match it. Text options and
// option 13 give 1; the URL and host are read through getOptionPara.
DM_Status PComm_IConnection_getOptionImpl(PComm_IConnection *c, uint32_t id, void *out)
{
    if (c == nullptr)
        return PCOMM_HTTP_E_NO_CONNECTION;
    if (out == nullptr)
        return 1;
    PComm_ConnOptions *o = c->options;
    switch (id) {
    case PCOMM_OPT_PROXY_ID: memcpy(out, &o->proxyId, 2); return PLANG_OK;
    case PCOMM_OPT_2: memcpy(out, &o->opt2, 2); return PLANG_OK;
    case PCOMM_OPT_3: memcpy(out, &o->opt3, 2); return PLANG_OK;
    case PCOMM_OPT_PORT: memcpy(out, &o->port, 2); return PLANG_OK;
    case PCOMM_OPT_4: memcpy(out, &o->opt4, 4); return PLANG_OK;
    case PCOMM_OPT_5: memcpy(out, &o->opt5, 4); return PLANG_OK;
    case PCOMM_OPT_6: memcpy(out, &o->opt6, 4); return PLANG_OK;
    case PCOMM_OPT_9: memcpy(out, &o->opt9, 4); return PLANG_OK;
    case PCOMM_OPT_NETREF: memcpy(out, &o->networkRef, 4); return PLANG_OK;
    case PCOMM_OPT_HMAC: memcpy(out, &o->hmac, 1); return PLANG_OK;
    default: return 1;
    }
}

// Lends the stored pointer, which is valid until the option is set again or the connection goes.
// When the text is unset the result is still OK but the output is left as it was, so the caller
// must set it to null beforehand.
DM_Status PComm_IConnection_getOptionParaImpl(PComm_IConnection *c, uint32_t id, const char **out)
{
    if (c == nullptr || out == nullptr)
        return 1;
    const char *field = id == PCOMM_OPT_URL ? c->options->url : id == PCOMM_OPT_HOST ? c->options->host : nullptr;
    if (id != PCOMM_OPT_URL && id != PCOMM_OPT_HOST)
        return 1;
    if (field != nullptr)
        *out = field;
    return PLANG_OK;
}

// Looks up the proxy profile, sets up the engine with or without it, and starts the connect. An OK
// result means only that the connect was accepted; the outcome comes through handleStkResponse.
DM_Status PComm_IConnection_connectReqImpl(PComm_IConnection *c)
{
    if (c == nullptr || c->service == nullptr)
        return PCOMM_HTTP_E_NO_CONNECTION;
    IDMHTTP_CreateInstance(&c->engine);
    PComm_ConnOptions *o = c->options;
    PComm_ProxyInfo *profile = nullptr;
    // Profile ids start at 1, so 0 means no proxy. The lookup result is not checked, because a
    // profile that stays null leads to the direct branch below.
    if (o->proxyId != 0)
        PComm_ProxySettingSvc_getProfilebyID(c->proxySvc, o->proxyId, &profile);
    DM_Status st;
    // A profile with no address also leads to a direct connection.
    if (profile != nullptr && profile->address != nullptr && profile->address[0] != 0) {
        // The profile holds 16-bit text while the engine takes UTF-8, so all four fields are
        // converted first and freed together after the setup, whether or not it worked.
        char *user = utf8(profile->userName), *address = utf8(profile->address), *password = utf8(profile->password);
        char *portText = utf8(profile->port);
        char *end = nullptr;
        unsigned long port = portText != nullptr ? strtoul(portText, &end, 10) : 0;
        // The whole port text must be a number up to 65535: "8080" passes, "80a" and "70000" do
        // not, and an empty text gives 0. The null tests must stay ahead of the look at end, which
        // is set only when there was a text to parse.
        if (user == nullptr || address == nullptr || password == nullptr || portText == nullptr || *end != 0 ||
            port > 65535) {
            DM_LOG(MHA_MODULE_DM, 1, "get proxy address %d", static_cast<int>(o->proxyId));
            st = 1;
        } else {
            c->engine->proxyInUse = 1;
            st = IDMHTTP_Init(c->engine, 1, o->networkRef, address, static_cast<uint16_t>(port), user, password,
                              o->port, o->userAgent, PComm_IConnection_handleStkResponse, c);
        }
        if (password != nullptr)
            memset(password, 0, strlen(password));
        free(user);
        free(address);
        free(password);
        free(portText);
    } else {
        c->engine->proxyInUse = 0;
        st = IDMHTTP_Init(c->engine, 1, o->networkRef, nullptr, 0, nullptr, nullptr, o->port, o->userAgent,
                          PComm_IConnection_handleStkResponse, c);
    }
    PComm_ProxySettingSvc_destroyProxyInfo(profile);
    if (st == PLANG_OK)
        st = o->url != nullptr ? DMHTTPAgent_Connect(c->engine, o->url, nullptr, nullptr)
                               : IDMHTTP_Connect(c->engine, o->host != nullptr ? o->host : "", o->port);
    if (st != PLANG_OK) {
        // Leaves no half-ready engine behind. With the pointer null, a later send returns 0x10004.
        IDMHTTP_Release(c->engine);
        c->engine = nullptr;
    }
    return st;
}

// Asks the engine to close but keeps it, so the closed event can still arrive. Use disconnect to
// give the engine up as well.
DM_Status PComm_IConnection_closeHttpImpl(PComm_IConnection *c)
{
    if (c == nullptr || c->engine == nullptr)
        return 1;
    return IDMHTTP_Close(c->engine);
}

// Works without an engine too, so it can be called after a failed connect. The engine pointer is
// cleared after the release, and later sends are refused.
DM_Status PComm_IConnection_disconnectImpl(PComm_IConnection *c)
{
    if (c == nullptr)
        return 1;
    if (c->engine != nullptr) {
        IDMHTTP_Close(c->engine);
        IDMHTTP_Release(c->engine);
        c->engine = nullptr;
    }
    endConnect(c);
    return PLANG_OK;
}

// The caller owns the message and frees it with PComm_HTTPMsg_release. It is not tied to this
// connection, which serves only as a check for null.
DM_Status PComm_IConnection_createReqMessageImpl(PComm_IConnection *c, PComm_IHTTPReqMsg **out)
{
    if (c == nullptr || out == nullptr)
        return 1;
    void *m = nullptr;
    if (DM_PBase_Object_createIns(PComm_IHTTPReqMsg_getClassInfo, &m) != PLANG_OK || m == nullptr) {
        PComm_HTTPMsg_release(static_cast<PComm_HTTPMsg *>(m));
        return 1;
    }
    *out = static_cast<PComm_IHTTPReqMsg *>(m);
    return PLANG_OK;
}

DM_Status PComm_IConnection_createRespMessageImpl(PComm_IConnection *c, PComm_HTTPRespMsg **out)
{
    if (c == nullptr || out == nullptr)
        return 1;
    void *m = nullptr;
    if (DM_PBase_Object_createIns(PComm_HTTPRespMsg_getClassInfo, &m) != PLANG_OK || m == nullptr)
        return 1;
    *out = static_cast<PComm_HTTPRespMsg *>(m);
    return PLANG_OK;
}

DM_Status PComm_IConnection_sendMessageReqImpl(PComm_IConnection *c, PComm_IHTTPReqMsg *req, uint32_t method,
                                               const char *spoolFile, const char *replyFile)
{
    if (c == nullptr || req == nullptr)
        return 1;
    if (c->engine == nullptr)
        return PCOMM_HTTP_E_NO_CONNECTION;
    IDMHTTP_Engine *e = c->engine;
    // A connection whose last request asked for its close carries no further
    // request (the server may have closed it already): the next one connects
    // anew.
    if (c->closeAsked &&
        (e->stackStatus == IDMHTTP_STACK_CONNECTED || e->stackStatus == IDMHTTP_STACK_HANDSHAKED))
        IDMHTTP_Close(e);
    // Cleared even when nothing was closed. It is set again only if this send succeeds over a
    // protocol other than HTTPS.
    c->closeAsked = 0;
    PComm_HTTPMsg *m = &req->msg;
    // Stored before the request goes out, because onResponse relies on it to judge the answer.
    c->method = method;
    snprintf(c->spoolFile, sizeof c->spoolFile, "%s", spoolFile != nullptr ? spoolFile : "");
    snprintf(c->replyFile, sizeof c->replyFile, "%s", replyFile != nullptr ? replyFile : "");
    e->noResponse = req->noResponse != 0;
    IDMHTTP_AddHeader(e, nullptr, nullptr);
    // Entries with a null value are skipped, so unset message fields send no header. HTTPS asks
    // for keep-alive and anything else for close, which must agree with the closeAsked rule at the
    // end of this method.
    struct {
        const char *name, *value;
    } headers[] = {
        {"Accept", req->accept},
        {"Transfer-Encoding", m->transferEncoding},
        {"Accept-Charset", req->acceptCharset},
        {"Connection", e->protocol == IDMHTTP_PROTO_HTTPS ? "keep-alive" : "close"},
        {"Accept-Language", " en-US"},
        {"Cache-Control", m->cacheCtrl},
        {"Content-Type", m->contentType},
        {"Range", m->rangeText},
    };
    // Leaving here is possible without cleanup, because no body has been read yet.
    for (const auto &h : headers)
        if (h.value != nullptr && IDMHTTP_AddHeader(e, h.name, h.value) != PLANG_OK)
            return PCOMM_HTTP_E_HEADER;
    // The engine must know the same offset that the Range header asks for, so both come from the
    // one setContentRange call.
    if (m->rangeText != nullptr) {
        e->resume = 1;
        e->resumeOffset = m->rangeStart;
    }
    uint8_t *fileBody = nullptr;
    const uint8_t *body = nullptr;
    uint32_t length = 0;
    if (m->contentKind == PCOMM_CONTENT_FILE && m->content != nullptr) {
        FILE *f = fopen(static_cast<const char *>(m->content), "rb");
        if (f == nullptr)
            return 1;
        struct stat st{};
        // Tested before the allocation. A file of 20479 bytes is the largest that goes out; one
        // byte more gives 5011.
        if (fstat(fileno(f), &st) != 0 || st.st_size > static_cast<off_t>(PCOMM_HTTP_MAX_FILE_BODY)) {
            fclose(f);
            return PCOMM_HTTP_E_BODY_SIZE;
        }
        length = static_cast<uint32_t>(st.st_size);
        // The extra byte keeps the request above zero, so an empty file does not look like a
        // failed allocation where malloc(0) gives null.
        fileBody = static_cast<uint8_t *>(malloc(length + 1));
        // A short read counts as failure, so a truncated body is not sent.
        if (fileBody == nullptr || fread(fileBody, 1, length, f) != length) {
            fclose(f);
            free(fileBody);
            return 1;
        }
        fclose(f);
        body = fileBody;
    } else if (m->content != nullptr) {
        // Here the caller must have set the content length as well, since a buffer does not tell
        // its own size.
        body = static_cast<const uint8_t *>(m->content);
        length = m->contentLength;
    }
    // Signs only when option 11 is 1 and there is a body. The body's credential is made first,
    // then combined with the user's credential and the nonce into the MAC. Missing texts count as
    // empty.
    if (c->options->hmac == 1 && body != nullptr && length > 0 && m->hmac != nullptr) {
        PComm_HMACRecord *h = m->hmac;
        char *bodyCred = nullptr;
        DM_Status st = PDS_ISession_createCredFromMsgBody(body, length, &bodyCred);
        if (st == PLANG_OK)
            st = ISession_createHMACDigest(h->userCredential != nullptr ? h->userCredential : "", h->nonce != nullptr ? h->nonce : "",
                                           bodyCred != nullptr ? bodyCred : "", &h->mac);
        free(bodyCred);
        if (st != PLANG_OK) {
            free(fileBody);
            return st;
        }
        // The fixed text takes 32 of the 150 usable characters, which leaves 118 for user name and
        // MAC. A longer value is refused with 5006 and not cut short.
        char value[151];
        int n = snprintf(value, sizeof value, "algorithm=%s, username=\"%s\", mac=%s", "MD5", h->userName, h->mac);
        // MAC and credential serve one send only. To send the same message signed again, the
        // caller must set the credential anew; user name and nonce stay.
        free(h->mac);
        h->mac = nullptr;
        free(h->userCredential);
        h->userCredential = nullptr;
        if (n < 0 || static_cast<size_t>(n) >= sizeof value ||
            IDMHTTP_AddHeader(e, "x-syncml-hmac", value) != PLANG_OK) {
            free(fileBody);
            return PCOMM_HTTP_E_HEADER;
        }
    }
    IDMHTTP_Data data{0, length, 0, body};
    DM_Status st = IDMHTTP_SendRequest(e, c->options->url, method, &data, spoolFile, replyFile);
    // The file body lives only until the send call returns. Each earlier exit after the file was
    // read has to free it too.
    free(fileBody);
    // Remembers that "Connection: close" went out, so the next send closes this connection first.
    // A failed send does not set the flag.
    if (st == PLANG_OK && e->protocol != IDMHTTP_PROTO_HTTPS)
        c->closeAsked = 1;
    return st;
}

DM_Status PComm_IConnection_handleAbruptClose(PComm_IConnection *c, uint8_t flag)
{
    if (c == nullptr || c->engine == nullptr)
        return 1;
    return IDMHTTP_handleAbruptClose(c->engine, flag);
}

// The engine's single way back into this code, registered when connecting. One zero-filled record
// is made up front, and every path below must deliver it, park it or free it exactly once.
DM_Status PComm_IConnection_handleStkResponse(void *connection, uint32_t kind, void *data)
{
    auto *c = static_cast<PComm_IConnection *>(connection);
    if (c == nullptr)
        return 1;
    auto *r = static_cast<PComm_HTTPSvcRes *>(calloc(1, sizeof(PComm_HTTPSvcRes)));
    if (r == nullptr)
        return 1;
    switch (kind) {
    case IDMHTTP_CB_RESPONSE:
        onResponse(c, r, static_cast<IDMHTTP_Response *>(data));
        return 0;
    case IDMHTTP_CB_PROGRESS: {
        auto *p = static_cast<IDMHTTP_Progress *>(static_cast<IDMHTTP_Result *>(data)->data);
        r->total = static_cast<uint32_t>(p->total);
        r->received = static_cast<uint32_t>(p->received);
        r->data = p->data;
        r->dataLength = p->length;
        // A block with unknown total (0) always goes to the user. With a known total, option 13
        // must be 1 and the block must not be the last: 400 of 1000 is reported, 1000 of 1000 is
        // not.
        if (p->data != nullptr && (p->total == 0 || (c->options->progress == 1 && p->received < p->total))) {
            r->status = PCOMM_HTTP_PROGRESS;
            r->responseFlag = 1;
            deliver(c, r);
        } else {
            free(r);
        }
        return 0;
    }
    case IDMHTTP_CB_ERROR: {
        // An error during the tunnel setup ends it, otherwise the next response would be taken for
        // the CONNECT answer.
        if (c->connectInProgress)
            endConnect(c);
        uint32_t code = static_cast<IDMHTTP_Result *>(data)->code;
        r->status = passedOn(code) ? code : PCOMM_HTTP_E_FAILED;
        closeAndDeliver(c, r);
        return 0;
    }
    case IDMHTTP_CB_CONNECTED: {
        uint32_t code = static_cast<IDMHTTP_Result *>(data)->code;
        // With this code the connection is not yet reported to the user. A CONNECT request goes
        // out first, and onResponse reports the result when its answer arrives.
        if (code == 15) {
            // Without the memory for the paths the callback fails (1), as
            // when the request cannot be made.
            std::string spool, reply;
            if (!dmCatchNoMemory(false, [&]() {
                    spool = androidhost::devicePath("/data/data/com.quenor.android.dmclient/dmhttpmsg.tmp");
                    reply = androidhost::devicePath("/data/data/com.quenor.android.dmclient/test.dat");
                    return true;
                })) {
                free(r);
                return 1;
            }
            // Nothing is delivered at this stage, so the record is dropped before the request is
            // built.
            free(r);
            PComm_IHTTPReqMsg *m = nullptr;
            if (PComm_IConnection_createReqMessageImpl(c, &m) != PLANG_OK)
                return 1;
            // Must run before the new request is stored, because it releases the stored one and
            // clears the flag.
            endConnect(c);
            c->connectMsg = m;
            // Set ahead of the send, so that an answer or error is recognised as the tunnel's
            // however early it comes.
            c->connectInProgress = 1;
            return PComm_IConnection_sendMessageReqImpl(c, m, IDMHTTP_CONNECT, spool.c_str(), reply.c_str());
        }
        r->status = code == 11 ? PCOMM_HTTP_CONNECTED : code;
        // Code 5 is a failed connect, so the engine is closed before or along with the report.
        // Other codes leave it as it is.
        if (code == 5)
            closeAndDeliver(c, r);
        else
            deliver(c, r);
        return 0;
    }
    case IDMHTTP_CB_CLOSED:
        // A parked failure takes the place of the plain closed record, so the user gets one record
        // carrying the original cause. The pending pointer is cleared before delivery, so the
        // record cannot be used twice.
        if (c->pending != nullptr) {
            free(r);
            r = c->pending;
            c->pending = nullptr;
        } else {
            r->status = PCOMM_HTTP_CLOSED;
        }
        deliver(c, r);
        return 0;
    default:
        // Unknown event kinds are ignored and count as handled.
        free(r);
        return 0;
    }
}

} // extern "C"
