// Request and response messages: stored header values, the body (a file
// name or the caller's buffer), the HMAC record, and what a received
// header block says about content type and HMAC.
#include "PComm_HTTPSvc.h"
#include "PLang_Status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Holds what a request will send and what a response brought, behind getters and setters reached
// directly or through class slots. The request and response classes extend a base message class
// and add their own slots after its fifteen. Ownership differs by field: some setters take over a
// heap block, some make a copy, and some only keep the caller's pointer, and the destructors
// follow the same split. For a received message, one routine reads the header block through the
// connection's engine and fills in content type and HMAC. Content type ids are positions in this
// table plus one, so its order must not change.
const char *const kContentTypes[] = {"application/vnd.syncml.dm+xml", "application/vnd.syncml.dm+wbxml",
                                     "application/vnd.oma.dd+xml", "application/octet-stream"};

// Accepts null, so callers can pass a message's record without checking whether it has one.
void freeHmac(PComm_HMACRecord *r)
{
    if (r == nullptr)
        return;
    free(r->mac);
    free(r->nonce);
    free(r->userCredential);
    free(r);
}

// Copies n characters and adds the closing zero, so the source need not be terminated at n. Gives
// null when memory runs out; otherwise the caller owns the block.
char *copyText(const char *s, size_t n)
{
    auto *out = static_cast<char *>(malloc(n + 1));
    if (out != nullptr) {
        memcpy(out, s, n);
        out[n] = 0;
    }
    return out;
}

// The slot numbers are the interface that callers of the class table use, so they must stay as
// they are. Numbers 5 and 11 are not set here.
DM_Status msgInitClass(DM_PBase_ObjectClass *b, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(b, 1, PComm_HTTPMsg_setContentTypeImpl);
    DM_PBASE_SET_SLOT(b, 2, PComm_HTTPMsg_setCacheCtrlImpl);
    DM_PBASE_SET_SLOT(b, 3, PComm_HTTPMsg_setTransferEncodImpl);
    DM_PBASE_SET_SLOT(b, 4, PComm_HTTPMsg_setContentLengthImpl);
    DM_PBASE_SET_SLOT(b, 6, PComm_HTTPMsg_setContentImpl);
    DM_PBASE_SET_SLOT(b, 7, PComm_HTTPMsg_setHMAC);
    DM_PBASE_SET_SLOT(b, 8, PComm_HTTPMsg_getHMAC);
    DM_PBASE_SET_SLOT(b, 9, PComm_HTTPMsg_getContentTypeImpl);
    DM_PBASE_SET_SLOT(b, 10, PComm_HTTPMsg_getContentLengthImpl);
    DM_PBASE_SET_SLOT(b, 12, PComm_HTTPMsg_getContentImpl);
    DM_PBASE_SET_SLOT(b, 13, PComm_HTTPMsg_getCacheCtrlImpl);
    DM_PBASE_SET_SLOT(b, 14, PComm_HTTPMsg_getTransferEncodImpl);
    DM_PBASE_SET_SLOT(b, 15, PComm_HTTPMsg_setContentRange);
    return PLANG_OK;
}

// Starts at 16 because the base class fills the range up to 15. The response class uses 16 to 19
// for other functions, so a slot above 15 means something only once the message's class is known.
DM_Status reqInitClass(DM_PBase_ObjectClass *b, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(b, 16, PComm_IHTTPReqMsg_setAcceptReq);
    DM_PBASE_SET_SLOT(b, 17, PComm_IHTTPReqMsg_setAcceptCharset);
    DM_PBASE_SET_SLOT(b, 18, PComm_IHTTPReqMsg_getAcceptReq);
    DM_PBASE_SET_SLOT(b, 19, PComm_IHTTPReqMsg_getAcceptCharset);
    DM_PBASE_SET_SLOT(b, 20, PComm_HTTPMsg_setServerResponseFlag);
    return PLANG_OK;
}

// The last number used, 19, must match the slotCount in the class definition below.
DM_Status respInitClass(DM_PBase_ObjectClass *b, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(b, 16, PComm_HTTPRespMsg_getFullContentLengthImpl);
    DM_PBASE_SET_SLOT(b, 17, PComm_HTTPRespMsg_getStatusCodeImpl);
    DM_PBASE_SET_SLOT(b, 18, PComm_HTTPRespMsg_getStatusPhraseImpl);
    DM_PBASE_SET_SLOT(b, 19, PComm_HTTPRespMsg_setStatusCodeImpl);
    return PLANG_OK;
}

// Every getter: 1 without a message or an out pointer.
template <class M, class O, class F> DM_Status get(const M *m, O *out, F M::*field)
{
    if (m == nullptr || out == nullptr)
        return 1;
    *out = m->*field;
    return PLANG_OK;
}

// Gives each request an empty HMAC record, so a caller can fill in user name, nonce and credential
// through getHMAC without allocating one.
DM_Status reqConstruct(void *instance)
{
    auto *m = static_cast<PComm_IHTTPReqMsg *>(instance);
    m->msg.hmac = static_cast<PComm_HMACRecord *>(calloc(1, sizeof(PComm_HMACRecord)));
    return m->msg.hmac != nullptr ? PLANG_OK : 1;
}

// The base class has no destructor of its own, so each derived destructor must call
// PComm_HTTPMsg_destroy for the shared fields and then free its own. acceptCharset is the caller's
// and is left alone.
DM_Status reqDestruct(void *instance)
{
    auto *m = static_cast<PComm_IHTTPReqMsg *>(instance);
    PComm_HTTPMsg_destroy(&m->msg);
    free(m->accept);
    m->accept = nullptr;
    return PLANG_OK;
}

DM_Status respDestruct(void *instance)
{
    auto *m = static_cast<PComm_HTTPRespMsg *>(instance);
    PComm_HTTPMsg_destroy(&m->msg);
    free(m->statusPhrase);
    m->statusPhrase = nullptr;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PComm_HTTPMsg,
    .slotCount = 15,
    .instanceSize = sizeof(PComm_HTTPMsg),
    .parent = NULL,
    .initClass = msgInitClass,
    .uninitClass = NULL,
    .queryIns = PComm_selfQuery,
    .queryInterface = PComm_selfQuery,
    .constructor = NULL,
    .destructor = NULL)

DM_PBASE_DEFINE_CLASS(PComm_IHTTPReqMsg,
    .slotCount = 20,
    .instanceSize = sizeof(PComm_IHTTPReqMsg),
    .parent = PComm_HTTPMsg_getClassInfo,
    .initClass = reqInitClass,
    .uninitClass = NULL,
    .queryIns = PComm_selfQuery,
    .queryInterface = PComm_selfQuery,
    .constructor = reqConstruct,
    .destructor = reqDestruct)

DM_PBASE_DEFINE_CLASS(PComm_HTTPRespMsg,
    .slotCount = 19,
    .instanceSize = sizeof(PComm_HTTPRespMsg),
    .parent = PComm_HTTPMsg_getClassInfo,
    .initClass = respInitClass,
    .uninitClass = NULL,
    .queryIns = PComm_selfQuery,
    .queryInterface = PComm_selfQuery,
    .constructor = NULL,
    .destructor = respDestruct)

namespace {
// Only the addresses matter: four elements of one array are sure to have four different ones.
// Compare the pointers, not the numbers behind them.
const uint32_t kInterfaces[4] = {1, 2, 3, 4};
}

const void *PComm_IConnection_getInterfaceClassInfo(void) { return &kInterfaces[0]; }
const void *PComm_IHTTPMsg_getInterfaceClassInfo(void) { return &kInterfaces[1]; }
const void *PComm_IHTTPReqMsg_getInterfaceClassInfo(void) { return &kInterfaces[2]; }
const void *PComm_IHTTPRespMsg_getInterfaceClassInfo(void) { return &kInterfaces[3]; }

// The requested class is ignored and the same instance comes back for any target, with no check
// that it fits. The out pointer must not be null.
DM_Status PComm_selfQuery(void *instance, DM_PBase_ClassInfo *, void **out)
{
    *out = instance;
    return PLANG_OK;
}

// Frees the fields but not the message itself. Each pointer is cleared after its free, so a second
// call finds nothing left to free.
DM_Status PComm_HTTPMsg_destroy(PComm_HTTPMsg *m)
{
    if (m == nullptr)
        return 1;
    free(m->transferEncoding);
    free(m->contentType);
    free(m->rangeText);
    m->transferEncoding = m->contentType = m->rangeText = nullptr;
    // Every kind but the caller's buffer counts as owned, so a file name stored as content must be
    // a heap block.
    if (m->contentKind != PCOMM_CONTENT_BUFFER)
        free(m->content);
    m->content = nullptr;
    freeHmac(m->hmac);
    m->hmac = nullptr;
    return PLANG_OK;
}

// Needs only the object and not its class, so requests and responses can both be released here.
void PComm_HTTPMsg_release(PComm_HTTPMsg *m)
{
    if (m != nullptr)
        DM_PBase_Object_destoryInsSelf(m);
}

// Ids 1 to 4 pick a type, so 2 gives "application/vnd.syncml.dm+wbxml"; others are refused with
// 5005. The copy is made before the old text is freed, so a failed allocation leaves the message
// unchanged.
DM_Status PComm_HTTPMsg_setContentTypeImpl(PComm_HTTPMsg *m, uint32_t id)
{
    if (m == nullptr)
        return 1;
    if (id < 1 || id > 4)
        return PCOMM_HTTP_E_UNKNOWN;
    char *t = copyText(kContentTypes[id - 1], strlen(kContentTypes[id - 1]));
    if (t == nullptr)
        return 1;
    free(m->contentType);
    m->contentType = t;
    return PLANG_OK;
}

// Gives 5 when no type is stored or the text is not in the table.
DM_Status PComm_HTTPMsg_getContentTypeImpl(PComm_HTTPMsg *m, uint32_t *id)
{
    if (m == nullptr || id == nullptr)
        return 1;
    *id = 5;
    for (uint32_t i = 0; i < 4; ++i)
        if (m->contentType != nullptr && strcmp(m->contentType, kContentTypes[i]) == 0)
            *id = i + 1;
    return PLANG_OK;
}

// Keeps the pointer without copying, so the text must live as long as the message may be sent.
DM_Status PComm_HTTPMsg_setCacheCtrlImpl(PComm_HTTPMsg *m, const char *value)
{
    if (m == nullptr || value == nullptr)
        return 1;
    m->cacheCtrl = value;
    return PLANG_OK;
}

DM_Status PComm_HTTPMsg_getCacheCtrlImpl(PComm_HTTPMsg *m, const char **out)
{
    return get(m, out, &PComm_HTTPMsg::cacheCtrl);
}

// Takes over the heap block and frees the one held before, so the caller must not free the value
// after a successful call.
DM_Status PComm_HTTPMsg_setTransferEncodImpl(PComm_HTTPMsg *m, char *value)
{
    if (m == nullptr || value == nullptr)
        return 1;
    free(m->transferEncoding);
    m->transferEncoding = value;
    return PLANG_OK;
}

DM_Status PComm_HTTPMsg_getTransferEncodImpl(PComm_HTTPMsg *m, const char **out)
{
    return get(m, out, &PComm_HTTPMsg::transferEncoding);
}

DM_Status PComm_HTTPMsg_setContentLengthImpl(PComm_HTTPMsg *m, uint32_t length)
{
    if (m == nullptr)
        return 1;
    m->contentLength = length;
    return PLANG_OK;
}

DM_Status PComm_HTTPMsg_getContentLengthImpl(PComm_HTTPMsg *m, uint32_t *out)
{
    return get(m, out, &PComm_HTTPMsg::contentLength);
}

// The old content is freed only if it was owned and is not the very pointer being set again. The
// length is not touched, so a buffer also needs setContentLength.
DM_Status PComm_HTTPMsg_setContentImpl(PComm_HTTPMsg *m, uint32_t kind, void *content)
{
    if (m == nullptr || content == nullptr)
        return 1;
    if (m->contentKind != PCOMM_CONTENT_BUFFER && m->content != content)
        free(m->content);
    m->contentKind = kind;
    m->content = content;
    return PLANG_OK;
}

DM_Status PComm_HTTPMsg_getContentImpl(PComm_HTTPMsg *m, uint32_t *kind, void **content)
{
    if (m == nullptr || kind == nullptr || content == nullptr)
        return 1;
    *kind = m->contentKind == PCOMM_CONTENT_BUFFER ? PCOMM_CONTENT_BUFFER : PCOMM_CONTENT_FILE;
    *content = m->content;
    return PLANG_OK;
}

// Takes over the record. Passing the one already held, for instance after editing it through
// getHMAC, keeps it instead of freeing it.
DM_Status PComm_HTTPMsg_setHMAC(PComm_HTTPMsg *m, PComm_HMACRecord *record)
{
    if (m == nullptr || record == nullptr)
        return 1;
    if (m->hmac != record)
        freeHmac(m->hmac);
    m->hmac = record;
    return PLANG_OK;
}

DM_Status PComm_HTTPMsg_getHMAC(PComm_HTTPMsg *m, PComm_HMACRecord **out)
{
    if (m == nullptr || out == nullptr)
        return 1;
    *out = m->hmac;
    return PLANG_OK;
}

// Asks for everything from the start offset on: 1024 gives "bytes=1024-". Text and number are
// stored together only after the copy succeeds, so they cannot disagree.
DM_Status PComm_HTTPMsg_setContentRange(PComm_HTTPMsg *m, uint32_t start)
{
    if (m == nullptr)
        return 1;
    // The longest result, "bytes=4294967295-", has 17 characters and fits.
    char text[24];
    int n = snprintf(text, sizeof text, "bytes=%u-", static_cast<unsigned>(start));
    char *t = copyText(text, static_cast<size_t>(n));
    if (t == nullptr)
        return 1;
    free(m->rangeText);
    m->rangeText = t;
    m->rangeStart = start;
    return PLANG_OK;
}

DM_Status PComm_IHTTPReqMsg_setAcceptReq(PComm_IHTTPReqMsg *m, char *value)
{
    if (m == nullptr || value == nullptr)
        return 1;
    free(m->accept);
    m->accept = value;
    return PLANG_OK;
}

DM_Status PComm_IHTTPReqMsg_getAcceptReq(PComm_IHTTPReqMsg *m, const char **out)
{
    return get(m, out, &PComm_IHTTPReqMsg::accept);
}

DM_Status PComm_IHTTPReqMsg_setAcceptCharset(PComm_IHTTPReqMsg *m, const char *value)
{
    if (m == nullptr || value == nullptr)
        return 1;
    m->acceptCharset = value;
    return PLANG_OK;
}

DM_Status PComm_IHTTPReqMsg_getAcceptCharset(PComm_IHTTPReqMsg *m, const char **out)
{
    return get(m, out, &PComm_IHTTPReqMsg::acceptCharset);
}

DM_Status PComm_HTTPMsg_setServerResponseFlag(PComm_IHTTPReqMsg *m, uint32_t flag)
{
    if (m == nullptr)
        return 1;
    m->noResponse = flag;
    return PLANG_OK;
}

DM_Status PComm_HTTPRespMsg_getFullContentLengthImpl(PComm_HTTPRespMsg *m, uint32_t *out)
{
    return get(m, out, &PComm_HTTPRespMsg::fullContentLength);
}

DM_Status PComm_HTTPRespMsg_getStatusCodeImpl(PComm_HTTPRespMsg *m, uint32_t *out)
{
    return get(m, out, &PComm_HTTPRespMsg::statusCode);
}

DM_Status PComm_HTTPRespMsg_getStatusPhraseImpl(PComm_HTTPRespMsg *m, const char **out)
{
    return get(m, out, &PComm_HTTPRespMsg::statusPhrase);
}

DM_Status PComm_HTTPRespMsg_setStatusCodeImpl(PComm_HTTPRespMsg *m, uint32_t code)
{
    if (m == nullptr)
        return 1;
    m->statusCode = code;
    return PLANG_OK;
}

// A missing header is no error: the result is still OK and the field stays unset. The engine is
// needed for the header lookup, so a connection without one gives 1.
DM_Status PComm_HTTPRespMsg_setDefaultHeaders(PComm_HTTPRespMsg *m, PComm_IConnection *c, const char *header)
{
    if (m == nullptr || c == nullptr || c->engine == nullptr || header == nullptr)
        return 1;
    char value[IDMHTTP_TEXT];
    if (IDMHTTP_GetHeaderValue(c->engine, header, "Content-Type", value, sizeof value) == 0) {
        uint32_t id = 0;
        const char *plus = strrchr(value, '+');
        // The suffix is compared by its first letters only, so parameters after it do no harm:
        // "application/vnd.syncml.dm+xml; charset=UTF-8" gives 1. The octet-stream type has no
        // plus sign and must match exactly.
        if (plus != nullptr) {
            if (strncmp(plus + 1, "xml", 3) == 0)
                id = strncmp(value, "application/vnd.oma.dd+xml", 26) == 0 ? 3 : 1;
            else if (strncmp(plus + 1, "wbxml", 5) == 0)
                id = 2;
        } else if (strcmp(value, "application/octet-stream") == 0) {
            id = 4;
        }
        // An unrecognised type arrives as 0, which the setter refuses, so the message keeps no
        // type and getContentType then reports 5.
        PComm_HTTPMsg_setContentTypeImpl(&m->msg, id);
    }
    if (IDMHTTP_GetHeaderValue(c->engine, header, "x-syncml-hmac", value, sizeof value) != 0)
        return PLANG_OK;
    // Finds the parts by position, not by name. In algorithm=MD5, username="bob", mac=Qx== the
    // second equals sign leads to the opening quote, the next quote closes the name, and the first
    // equals sign after that starts the MAC. If one of these marks is absent, no record is made.
    const char *eq = strchr(value, '=');
    eq = eq != nullptr ? strchr(eq + 1, '=') : nullptr;
    const char *open = eq != nullptr ? strchr(eq, '"') : nullptr;
    const char *close = open != nullptr ? strchr(open + 1, '"') : nullptr;
    const char *macEq = close != nullptr ? strchr(close, '=') : nullptr;
    if (macEq == nullptr)
        return PLANG_OK;
    // For "bob" this is 3, and for an empty name 0.
    size_t userLength = static_cast<size_t>(close - open - 1);
    // A user name that does not fit the record's field gives no record.
    if (userLength >= sizeof(PComm_HMACRecord{}.userName))
        return PLANG_OK;
    auto *r = static_cast<PComm_HMACRecord *>(calloc(1, sizeof(PComm_HMACRecord)));
    if (r == nullptr)
        return 1;
    // The MAC runs to the end of the value, so Base64 padding such as "==" stays part of it.
    const char *mac = macEq + 1;
    r->mac = copyText(mac, strlen(mac));
    // No closing zero is copied; the zero-filled record supplies it, because the length is at most
    // 31.
    memcpy(r->userName, open + 1, userLength);
    if (r->mac == nullptr) {
        freeHmac(r);
        return 1;
    }
    return PComm_HTTPMsg_setHMAC(&m->msg, r);
}

} // extern "C"
