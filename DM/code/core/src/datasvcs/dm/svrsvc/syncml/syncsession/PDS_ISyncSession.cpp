// The sync session: SyncHdr and command numbering of outgoing messages,
// the WBXML spool, the POST through the DM transport and the parse of each
// reply for the DM session.
#include "PDS_ISyncSession.h"
#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PDS_ISyncReader.h"
#include "PDS_ISyncWriter.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"

#include <androidhost/devpath.h>

#include <atomic>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>


namespace {

// Counts UTF-16 units, not bytes, without the terminator. A null text counts as 0, so one test on
// the result covers both a missing and an empty text.
uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s != nullptr && s[n] != 0)
        ++n;
    return n;
}

// The copy is the caller's to free. A null source and a failed allocation both give null, so a
// caller that needs the text can treat either as failure with one check.
PLang_UChar *udup(const PLang_UChar *s)
{
    if (s == nullptr)
        return nullptr;
    uint32_t n = ulen(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        memcpy(out, s, n * sizeof(PLang_UChar));
        out[n] = 0;
    }
    return out;
}

// Widens byte by byte without decoding, so only ASCII text keeps its meaning. The source must not
// be null; the caller frees the result.
PLang_UChar *ascii16(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    // The loop runs to i == n so that the terminator is copied too. The cast keeps a byte such as
    // 0xE9 at 0x00E9, where a signed char would widen to 0xFFE9.
    for (size_t i = 0; i <= n; ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// The longest value, 4294967295, takes ten digits and a terminator, so twelve bytes are enough.
PLang_UChar *decimal16(uint32_t n)
{
    char text[12];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(n));
    return ascii16(text);
}

// UTF-8 bytes of a text, cut to at most `room` - 1 bytes and terminated.
void bytesInto(const PLang_UChar *s, char *out, size_t room)
{
    // Terminated before anything can fail, so a null text or a failed conversion leaves an empty
    // string. That needs a room of at least 1.
    out[0] = 0;
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    if (s == nullptr || PLang_UString_getBytes(s, ulen(s), PLANG_CHARSET_UTF8, &b, &n) != PLANG_OK)
        return;
    // With a room of 8 and ten bytes of text, k is 7 and the terminator lands in out[7], the last
    // byte of the buffer.
    size_t k = n < room - 1 ? n : room - 1;
    memcpy(out, b, k);
    out[k] = 0;
    free(b);
}

// Unlike bytesInto this does not cut the text: the whole conversion is handed over and the caller
// frees it. Null means either no text or a failed conversion.
char *bytesOf(const PLang_UChar *s)
{
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    if (s == nullptr || PLang_UString_getBytes(s, ulen(s), PLANG_CHARSET_UTF8, &b, &n) != PLANG_OK)
        return nullptr;
    return b;
}

const PLang_UChar *spoolName()
{
    // Made once and kept for the process. Null when memory ran out making
    // it: that message is then not spooled, and a later one tries again.
    static std::atomic<PLang_UChar *> kept{nullptr};
    PLang_UChar *name = kept.load(std::memory_order_acquire);
    if (name != nullptr)
        return name;
    // Building the path makes a std::string, which can throw std::bad_alloc; here that becomes
    // null like a failed malloc.
    PLang_UChar *made = dmCatchNoMemory(static_cast<PLang_UChar *>(nullptr), []() {
        return ascii16(androidhost::devicePath(PDS_SYNCSESSION_SPOOL_FILE).c_str());
    });
    if (made == nullptr)
        return nullptr;
    // Two threads may both have made it: the first one kept is the name.
    if (kept.compare_exchange_strong(name, made, std::memory_order_acq_rel))
        return made;
    // The failed exchange has loaded the other thread's pointer into name, so this copy is surplus
    // and both threads return the same one.
    free(made);
    return name;
}

// The length of a URI's scheme (before its ':'); 0 when there is none.
uint32_t schemeLength(const PLang_UChar *uri)
{
    for (uint32_t i = 0; uri != nullptr && uri[i] != 0; ++i) {
        if (uri[i] == ':')
            return i;
        if (uri[i] > 0x7f)
            break;
    }
    return 0;
}

// Folds A to Z only, which is enough for schemes, as schemeLength accepts no others than ASCII
// ones.
PLang_UChar lowered(PLang_UChar c) { return c >= 'A' && c <= 'Z' ? static_cast<PLang_UChar>(c + 32) : c; }

// Whether both URIs have a scheme and it is the same, ignoring case.
bool sameScheme(const PLang_UChar *a, const PLang_UChar *b)
{
    uint32_t n = schemeLength(a);
    if (n == 0 || n != schemeLength(b))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (lowered(a[i]) != lowered(b[i]))
            return false;
    return true;
}

// The counter belongs to the caller and moves on with each command, so a second list continues
// where the first stopped. A failure midway leaves the earlier commands numbered.
DM_Status numberList(PUtil_LinkList *list, uint32_t *counter)
{
    if (list == nullptr)
        return PLANG_OK;
    uint32_t size = 0;
    PUtil_LinkList_getSize(list, &size);
    // A list that is absent is fine, but one that exists and holds nothing fails the whole
    // message.
    if (size == 0)
        return 1;
    for (uint32_t i = 0; i < size; ++i) {
        void *c = nullptr;
        if (PUtil_LinkList_get(list, i, &c) != PLANG_OK || c == nullptr)
            return 1;
        PLang_UChar *id = decimal16((*counter)++);
        if (id == nullptr)
            return 1;
        PDS_ICommand_setCmdID(static_cast<PDS_ICommand *>(c), id);
    }
    return PLANG_OK;
}

// Writes a message into a file through a writer of the given encoding; the
// WBXML header carries version byte 1.
DM_Status writeFile(PDS_ISyncMsg *msg, uint8_t encoding, uint8_t marker, const PLang_UChar *file)
{
    PXML_StreamWriter *w = nullptr;
    bool xml = encoding == PDS_SYNCML_ENCODING_XML;
    DM_Status st = xml ? PXML_StreamWriter_createStreamWriter(&w) : PXML_WBStreamWriter_createWBStreamWriter(&w);
    if (st != PLANG_OK)
        return st;
    void *prm = nullptr;
    // The parameter block has the PXML_WBStreamWriter_Params layout only for the WBXML writer, so
    // the cast below must stay behind the test for XML.
    w->ops->getParameter(w, &prm);
    if (!xml && prm != nullptr) {
        auto *p = static_cast<PXML_WBStreamWriter_Params *>(prm);
        p->version = 1;
        // WBXML writes element names as tokens, and this table set says which token stands for
        // which SyncML DM name, so it has to be in place before the first element.
        p->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    }
    // Truncates a file left by the previous message.
    char *path = bytesOf(file);
    // A path that cannot be converted or opened is passed over here; the status of the write comes
    // from the writer's own calls below.
    FILE *f = path != nullptr ? fopen(path, "wb") : nullptr;
    if (f != nullptr)
        fclose(f);
    free(path);
    st = w->ops->setOutputSourceFileName(w, file);
    if (st == PLANG_OK) {
        // Any encoding other than XML is written as 2, in step with the writer chosen above. The
        // context lives only for this call and borrows the writer and the message.
        PDS_ISyncWriterContext ctx = {xml ? PDS_SYNCML_ENCODING_XML : 2u, marker, w, msg};
        st = PDS_ISyncWriter_writeMessage(&ctx);
    }
    // Reached whether or not the output was set or the message written, so the writer does not
    // outlive the call.
    w->ops->destroy(w);
    return st;
}

} // namespace

// The char counterpart of decimal16; the caller frees the string. It gives 1 for a null out or
// when memory runs out.
DM_Status PDS_UTIL_convertUIntToChar(uint32_t number, char **out)
{
    if (out == nullptr)
        return 1;
    char text[12];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(number));
    *out = strdup(text);
    return *out != nullptr ? PLANG_OK : 1;
}

DM_Status PDS_ISyncStk_createSyncSession(PDS_ISyncStk *stk, PDS_ISession *session, PDS_ISyncSession **out)
{
    if (out == nullptr)
        return 1;
    // Zeroed memory is the starting state the other functions count on: no RespURI adopted or
    // pending, and a message counter of 0, which makes the first MsgID 1. The stack and the
    // session are borrowed and not freed with this record.
    auto *ss = static_cast<PDS_ISyncSession *>(calloc(1, sizeof(PDS_ISyncSession)));
    if (ss == nullptr)
        return 1;
    ss->syncStk = stk;
    ss->session = session;
    *out = ss;
    return PLANG_OK;
}

void PDS_ISyncSession_setSessionParams(PDS_ISyncSession *ss, const PDS_ISyncSessionParams *params)
{
    // A plain struct copy: where the parameters hold pointers, these still lead to the caller's
    // memory, and destroySyncSession does not free them.
    if (ss != nullptr && params != nullptr)
        ss->params = *params;
}

static void fillOptions(PDS_ISyncSession *ss, PDS_ITransportOptions *o)
{
    // Only the address is replaced here; the other options stay as the caller read them. An
    // adopted RespURI takes precedence over the configured server for every later message.
    const PLang_UChar *address = ss->respURI != nullptr ? ss->respURI : ss->params.serverURI;
    bytesInto(address, o->serverAddress, sizeof o->serverAddress);
}

DM_Status PDS_ISyncSession_startSession(PDS_ISyncSession *ss)
{
    if (ss == nullptr)
        return 1;
    // The transport gets this session as the context of ISyncSession_processResponse, which is how
    // a reply finds its way back. sendMessage needs this transport, so the session has to be
    // started first. If the options fail below, the transport stays in the session and is
    // destroyed with it.
    DM_Status st = PDS_ITransport_create(ss, ISyncSession_processResponse, &ss->transport, PDS_TRANSPORT_DMHTTP);
    if (st != PLANG_OK)
        return st;
    PDS_ITransportOptions o;
    memset(&o, 0, sizeof o);
    bytesInto(ss->params.serverURI, o.serverAddress, sizeof o.serverAddress);
    o.serverPort = ss->params.serverPort;
    o.proxyRef = ss->params.proxyRef;
    o.networkRef = ss->params.networkRef;
    PDS_ISessionAuth *auth = PDS_ISession_getAuth(ss->session);
    o.hmac = auth != nullptr && auth->clientAuthType == PDS_AUTH_HMAC ? 1 : 0;
    st = PDS_ITransport_setOptions(ss->transport, &o);
    ss->encoding = 2;
    // sendMessage takes its encoding from the context, and anything but XML goes out as WBXML.
    ss->context.encoding = 2;
    return st;
}

// Builds a message with its header filled from the session parameters and gives it to the caller.
// On failure *out is null and the half-built message is destroyed here.
DM_Status PDS_ISyncSession_createRequestMsg(PDS_ISyncSession *ss, PDS_ISyncMsg **out)
{
    if (ss == nullptr || out == nullptr)
        return 1;
    *out = nullptr;
    PDS_ISyncMsg *m = nullptr;
    if (PDS_ISyncMsg_createMessage(&m) != PLANG_OK)
        return 1;
    PDS_ISyncHdr *h = m->SyncHdr;
    h->VerDTD = udup(ss->params.VerDTD);
    h->VerProto = udup(ss->params.VerProto);
    h->SessionID = udup(ss->params.SessionID);
    // The counter itself moves only once the message is complete. With a counter of 2 the message
    // gets MsgID 3, and if a later step fails the next attempt gets 3 again.
    h->MsgID = decimal16(ss->context.messageCounter + 1);
    // udup also gives null for a missing parameter, so the version, protocol and session texts
    // must all be set before a message can be made.
    bool ok = h->VerDTD != nullptr && h->VerProto != nullptr && h->SessionID != nullptr && h->MsgID != nullptr;
    if (ok && ss->params.serverURI[0] != 0) {
        PDS_ITarget *t = nullptr;
        ok = PDS_ISyncMsg_createTarget(&t) == PLANG_OK;
        if (ok) {
            // The target is hung into the header before its text is copied, so that destroying the
            // message on failure reaches it as well.
            PDS_ISyncHdr_setTarget(h, t);
            t->LocURI = udup(ss->params.serverURI);
            ok = t->LocURI != nullptr;
        }
    }
    if (!ok) {
        PDS_ISyncMsg_destroyMsg(m);
        return 1;
    }
    ss->context.messageCounter++;
    *out = m;
    return PLANG_OK;
}

DM_Status PDS_ISyncSession_createResponseMsg(PDS_ISyncSession *ss, PDS_ISyncMsg *serverMsg, PDS_ISyncMsg **out)
{
    if (ss == nullptr || out == nullptr)
        return 1;
    *out = nullptr;
    // The Target in the server's header is this client as the server addressed it, and it becomes
    // the Source of the answer. Checking it before the message is made keeps a bad header from
    // using up a MsgID.
    PDS_ITarget *st = serverMsg != nullptr && serverMsg->SyncHdr != nullptr ? serverMsg->SyncHdr->Target : nullptr;
    if (st == nullptr)
        return 1;
    PDS_ISyncMsg *m = nullptr;
    DM_Status r = PDS_ISyncSession_createRequestMsg(ss, &m);
    if (r != PLANG_OK)
        return r;
    PDS_ISource *src = nullptr;
    bool ok = PDS_ISyncMsg_createSource(&src) == PLANG_OK;
    if (ok) {
        PDS_ISyncHdr_setSource(m->SyncHdr, src);
        // Missing and empty texts are both left null, and the writer omits a LocURI or LocName
        // that is null.
        if (ulen(st->LocURI) != 0)
            ok = (src->LocURI = udup(st->LocURI)) != nullptr;
        if (ok && ulen(st->LocName) != 0)
            ok = (src->LocName = udup(st->LocName)) != nullptr;
    }
    if (!ok) {
        PDS_ISyncMsg_destroyMsg(m);
        return 1;
    }
    *out = m;
    return PLANG_OK;
}

DM_Status ISyncSession_resolveCommandID(PDS_ISyncMsg *msg)
{
    if (msg == nullptr || msg->SyncBody == nullptr)
        return 1;
    // Numbering restarts at 1 for each message and runs through both lists, statuses first, as the
    // writer puts them. Two statuses and three commands get 1, 2 and then 3, 4, 5.
    uint32_t counter = 1;
    DM_Status st = numberList(msg->SyncBody->statusList, &counter);
    if (st == PLANG_OK)
        st = numberList(msg->SyncBody->commandList, &counter);
    return st;
}

// The context is a PDS_ISyncMLContext, not the session. The commands are numbered in either case;
// only a write of 1 also puts the message into a file, and that file is the caller's, not the
// spool.
DM_Status PDS_ISyncSession_processLargeRequest(void *context, const char *fileName, uint8_t write)
{
    auto *ctx = static_cast<PDS_ISyncMLContext *>(context);
    if (ctx == nullptr || ctx->message == nullptr)
        return 1;
    DM_Status st = ISyncSession_resolveCommandID(ctx->message);
    if (st != PLANG_OK || write != 1)
        return st;
    if (fileName == nullptr)
        return 1;
    PLang_UChar *file = ascii16(fileName);
    if (file == nullptr)
        return 1;
    st = writeFile(ctx->message, ctx->encoding, ctx->emptyDataMarker, file);
    free(file);
    return st;
}

// Adopts the last reply's RespURI once that reply proved authenticated and
// kept the scheme of the server URI; anything else is dropped.
static void adoptRespURI(PDS_ISyncSession *ss)
{
    // Taken out of the session before it is judged, so each pending URI is decided on once and is
    // then either kept or freed.
    PLang_UString pending = ss->pendingRespURI;
    ss->pendingRespURI = nullptr;
    if (pending == nullptr)
        return;
    if (ss->respURI == nullptr && PDS_ISession_isMessageAuthenticated(ss->session) == 1 &&
        sameScheme(ss->params.serverURI, pending)) {
        ss->respURI = pending;
        return;
    }
    DM_LOG(MHA_MODULE_DM, 2, "RespURI of the server not taken");
    free(pending);
}

DM_Status ISyncSession_createHMACRecord(PDS_ISyncSession *ss, PComm_HMACRecord **out)
{
    PDS_ISessionAuth *auth = ss != nullptr ? PDS_ISession_getAuth(ss->session) : nullptr;
    if (auth == nullptr || out == nullptr)
        return 1;
    auto *h = static_cast<PComm_HMACRecord *>(calloc(1, sizeof(PComm_HMACRecord)));
    if (h == nullptr)
        return 1;
    // The user name is cut to the record's fixed field, while the nonce and the credential are
    // heap copies that go with the record.
    bytesInto(PDS_ISession_getClientUserName(ss->session), h->userName, sizeof h->userName);
    h->nonce = bytesOf(auth->clientNonce != nullptr ? auth->clientNonce : reinterpret_cast<const PLang_UChar *>(u""));
    h->userCredential = strdup(auth->clientDigest != nullptr ? auth->clientDigest : "");
    // A missing nonce or digest was replaced before copying, so null here means that a copy
    // failed. The record is zeroed at the start, which makes freeing the one that was never set
    // harmless.
    if (h->nonce == nullptr || h->userCredential == nullptr) {
        free(h->nonce);
        free(h->userCredential);
        free(h);
        return 1;
    }
    *out = h;
    return PLANG_OK;
}

DM_Status PDS_ISyncSession_sendMessage(PDS_ISyncSession *ss, PDS_ISyncMsg *msg, uint8_t noResponse)
{
    if (ss == nullptr || msg == nullptr || msg->SyncHdr == nullptr)
        return 1;
    // Must come before the target and the transport address are set below, so that this very
    // message already goes to a newly adopted URI.
    adoptRespURI(ss);
    // Borrowed for the time of the writing only. It is cleared on each way out, so the context
    // does not keep a pointer to a message the caller may free.
    ss->context.message = msg;
    uint8_t encoding = ss->context.encoding;
    PDS_ITarget *t = msg->SyncHdr->Target;
    if (ss->respURI != nullptr && t != nullptr && t->LocURI != nullptr) {
        PLang_UChar *copy = udup(ss->respURI);
        if (copy == nullptr) {
            ss->context.message = nullptr;
            return 1;
        }
        // The header's target follows the address the message is posted to. Target and source
        // share one record type, hence the source's setter; the session keeps its own respURI, as
        // the message gets a copy.
        PDS_ISource_setLocURI(t, copy);
    }
    // The CmdIDs are part of what is written, so numbering has to come before the spooling.
    DM_Status st = ISyncSession_resolveCommandID(msg);
    if (st == PLANG_OK && spoolName() == nullptr)
        st = 1;
    if (st == PLANG_OK)
        st = writeFile(msg, encoding, ss->context.emptyDataMarker, spoolName());
    ss->context.message = nullptr;
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, 1, "message not spooled: %u", static_cast<unsigned>(st));
        return st;
    }
    PDS_ITransMsg *tm = nullptr;
    st = PDS_ITransport_createMessage(ss->transport, &tm);
    if (st != PLANG_OK)
        return st;
    PDS_ITransMsg_setContentType(tm, encoding == PDS_SYNCML_ENCODING_XML ? PDS_TRANSMSG_XML : PDS_TRANSMSG_WBXML);
    // The name belongs to spoolName, which hands out the same pointer for later messages, so it
    // must not be freed along with this one. The cast only fits the parameter's type.
    PDS_ITransMsg_setContent(tm, PDS_TRANSMSG_FILE, const_cast<PLang_UChar *>(spoolName()));
    PDS_ITransportOptions o;
    memset(&o, 0, sizeof o);
    // Reading the current options first keeps the port, proxy and network set by startSession, as
    // the structure is written back as a whole.
    PDS_ITransport_getOptions(ss->transport, &o);
    fillOptions(ss, &o);
    PDS_ISessionAuth *auth = PDS_ISession_getAuth(ss->session);
    // Decided anew for each message, so a change of the authentication type since startSession
    // takes effect with the next send.
    o.hmac = 0;
    if (auth != nullptr && auth->clientAuthType == PDS_AUTH_HMAC) {
        PComm_HMACRecord *h = nullptr;
        st = ISyncSession_createHMACRecord(ss, &h);
        if (st != PLANG_OK)
            return st;
        // A record already on the message is freed with its three texts before the new one takes
        // its place; from then on the new record goes with the message.
        if (tm->hmac != nullptr) {
            free(tm->hmac->mac);
            free(tm->hmac->nonce);
            free(tm->hmac->userCredential);
            free(tm->hmac);
        }
        tm->hmac = h;
        o.hmac = 1;
    }
    st = PDS_ITransport_setOptions(ss->transport, &o);
    if (st == PLANG_OK)
        st = PDS_ITransport_sendMessage(ss->transport, tm, noResponse);
    return st;
}

// Turns the reply into message records and sets *out only on success. The reply itself stays the
// caller's.
static DM_Status parseReply(PDS_ISyncSession *ss, PDS_ITransMsg *reply, PDS_ISyncMsg **out)
{
    PXML_PullParser *p = nullptr;
    DM_Status st;
    if (reply->contentType == PDS_TRANSMSG_XML) {
        st = PXML_XML_PullParser_createPullParser(0, nullptr, &p);
        PXML_PullParserParameter *prm = nullptr;
        if (st == PLANG_OK && p->ops->getParameter(p, &prm) == PLANG_OK && prm != nullptr)
            prm->entityMode = 2; // an entity reference inside a text must not cut the text
    } else if (reply->contentType == PDS_TRANSMSG_WBXML) {
        st = PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    } else {
        DM_LOG(MHA_MODULE_DM, 1, "reply content type %u: 0x%x", static_cast<unsigned>(reply->contentType),
               PDS_SYNCSESSION_E_CONTENT_TYPE);
        // No parser exists yet at this point, so there is nothing to clean up.
        return PDS_SYNCSESSION_E_CONTENT_TYPE;
    }
    if (st != PLANG_OK)
        return st;
    // A failure from here on only skips the remaining steps; control still reaches the clean-up
    // below, which needs the parser.
    if (reply->content == nullptr)
        st = 1;
    else if (reply->contentKind == PDS_TRANSMSG_BUFFER)
        st = p->ops->setInputSourceBuffer(p, static_cast<const uint8_t *>(reply->content), reply->contentLength, 1);
    else
        st = p->ops->setInputSourceFileName(p, static_cast<const PLang_UChar *>(reply->content));
    PDS_ISyncReaderContext rc = {};
    rc.parser = p;
    if (st == PLANG_OK)
        st = PUtil_LLStack_createLLStack(nullptr, nullptr, &rc.stack);
    if (st == PLANG_OK)
        st = PDS_ISyncReader_parseMessage(&rc);
    // The stack is null when an earlier step failed. It and the parser are finished with on every
    // outcome, and only the message leaves this function.
    if (rc.stack != nullptr)
        PUtil_LLStack_destroyLLStack(rc.stack);
    p->ops->destroyPullParser(p);
    (void)ss;
    if (st != PLANG_OK) {
        // A parse that stops midway can leave part of a message behind, which nobody else would
        // free.
        PDS_ISyncMsg_destroyMsg(rc.message);
        return st != 0 ? st : 1;
    }
    *out = rc.message;
    // A parse that reports success without producing a message still counts as a failure.
    return rc.message != nullptr ? PLANG_OK : 1;
}

// The transport's callback. A readable reply goes to the session as a message; an unreadable one,
// a success without a reply and a transport error become a session state; an ended transport is
// reported only after a user's abort.
DM_Status ISyncSession_processResponse(void *context, PDS_ITransportResult *result)
{
    auto *ss = static_cast<PDS_ISyncSession *>(context);
    if (ss == nullptr || result == nullptr)
        return 1;
    PDS_ITransMsg *reply = result->message;
    if (result->code == PDS_TRANSPORT_SUCCESS && reply != nullptr) {
        // The request has been answered, so it is released before the reply is worked on.
        PDS_ITransport_destroyRequest(ss->transport);
        PDS_ISyncMsg *msg = nullptr;
        DM_Status st = parseReply(ss, reply, &msg);
        if (reply->contentKind == PDS_TRANSMSG_FILE) {
            // the transport made this name for the reply; a buffer stays the HTTP response's
            free(reply->content);
            // Cleared so that destroying the response below does not meet a freed pointer. This
            // has to wait for parseReply, which opens the file by this name.
            reply->content = nullptr;
        }
        if (st != PLANG_OK) {
            PDS_ITransport_destroyResponse(ss->transport, reply);
            PDS_ISession_setSessionState(ss->session, PDS_SM_SYNCML_CORRUPTEDMSG, st);
            return st;
        }
        PDS_ISessionAuth *auth = PDS_ISession_getAuth(ss->session);
        if (reply->hmac != nullptr && auth != nullptr) {
            // The two texts are moved, not copied: the previous reply's are freed, and the
            // record's pointers are nulled so that destroying the response leaves them alone. They
            // must be in place before the session handles the message.
            free(auth->serverMAC);
            free(auth->bodyDigest);
            auth->serverMAC = reply->hmac->mac;
            auth->bodyDigest = reply->hmac->userCredential;
            reply->hmac->mac = nullptr;
            reply->hmac->userCredential = nullptr;
        }
        PDS_ITransport_destroyResponse(ss->transport, reply);
        // Also moved out of the message, and only while no RespURI has been adopted. A newer
        // reply's URI replaces one still pending; adoptRespURI judges it at the next send.
        if (ss->respURI == nullptr && msg->SyncHdr != nullptr && msg->SyncHdr->RespURI != nullptr) {
            free(ss->pendingRespURI);
            ss->pendingRespURI = msg->SyncHdr->RespURI;
            msg->SyncHdr->RespURI = nullptr;
        }
        // The message passes to the session here and is not freed in this function.
        return PDS_ISession_handleMessage(ss->session, msg);
    }
    if (result->code == PDS_TRANSPORT_SUCCESS)
        return PDS_ISession_setSessionState(ss->session, PDS_SM_DM_NETWORK_ERROR, PDS_TRANSPORT_SUCCESS);
    if (result->code == PDS_TRANSPORT_ENDED) {
        // An ended transport is normal unless the user aborted; only then does the session hear of
        // it.
        if (PDS_ISession_isUserAborted(ss->session) == 1)
            return PDS_ISession_setSessionState(ss->session, PDS_SM_DM_NETWORK_ERROR, PDS_TRANSPORT_SUCCESS);
        return PLANG_OK;
    }
    PDS_ITransport_destroyRequest(ss->transport);
    if (reply != nullptr)
        PDS_ITransport_destroyResponse(ss->transport, reply);
    return PDS_ISession_setSessionState(ss->session, PDS_SM_DM_NETWORK_ERROR, result->code);
}

void PDS_ISyncSession_stopSession(PDS_ISyncSession *) {}

void PDS_ISyncSession_destroySyncSession(PDS_ISyncSession *ss)
{
    if (ss == nullptr)
        return;
    // A message sent with no response expected is still the transport's
    // current one; it is the owner's to free.
    PDS_ITransport_destroyRequest(ss->transport);
    // The request has to go first, as it is released through this transport.
    PDS_ITransport_destroy(ss->transport);
    free(ss->respURI);
    free(ss->pendingRespURI);
    free(ss);
    // The spool holds the last message with its credential and nonces;
    // nothing reads it once the session has gone.
    dmCatchNoMemory(false, []() {
        // The path is built again because remove takes bytes and spoolName holds UTF-16. If memory
        // runs out, the removal is skipped and the teardown still completes.
        remove(androidhost::devicePath(PDS_SYNCSESSION_SPOOL_FILE).c_str());
        return true;
    });
}

DM_Status ISession_ResolveURI(const PLang_UChar *uri, uint32_t port, PLang_UString *out)
{
    if (uri == nullptr || out == nullptr)
        return 1;
    *out = nullptr;
    uint32_t n = ulen(uri);
    if (port == 0) {
        *out = udup(uri);
        return *out != nullptr ? PLANG_OK : 1;
    }
    // Here the status is PLANG_OK while *out stays null, so a caller has to look at *out as well
    // as at the status.
    if (n >= 250)
        return PLANG_OK;
    uint32_t slash = 0;
    while (slash < n && uri[slash] != '/')
        ++slash;
    if (slash == n)
        return 1;
    uint32_t at = slash;
    // Without a second slash, as in "host/path", the first one already ends the host and the port
    // goes in front of it.
    if (slash + 1 < n && uri[slash + 1] == '/') {
        at = slash + 2;
        while (at < n && uri[at] != '/')
            ++at;
        if (at == n)
            return 1;
    }
    char digits[12];
    int k = snprintf(digits, sizeof digits, ":%u", static_cast<unsigned>(port));
    auto *r = static_cast<PLang_UChar *>(malloc((n + k + 1) * sizeof(PLang_UChar)));
    if (r == nullptr)
        return 1;
    memcpy(r, uri, at * sizeof(PLang_UChar));
    for (int i = 0; i < k; ++i)
        r[at + i] = static_cast<unsigned char>(digits[i]);
    // The rest of the URI moves up by the k units of the port text. In the example 11 units come
    // before it, 5 are inserted and 5 follow, which makes n + k = 21 and puts the terminator at
    // r[21].
    memcpy(r + at + k, uri + at, (n - at) * sizeof(PLang_UChar));
    r[n + k] = 0;
    *out = r;
    return PLANG_OK;
}
