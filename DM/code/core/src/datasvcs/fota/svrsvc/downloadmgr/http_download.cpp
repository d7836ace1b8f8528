// The download manager's HTTP helpers: the connect with its options and the
// request message of a descriptor, package or report request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DldMgr.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

namespace {

// Carries a download request out in two steps: one function sets the options on a connection and
// starts the connect, the other builds a request message, picks the HTTP method from the request
// kind and sends it. Both stop at the first failing status and return it. The connection stays the
// caller's, while a message passes to the caller only once it has been sent.
const char kDefaultUserAgent[] = "User-Agent:Quenor/1.0/";

// Gives null for a null or empty string as well as for a failed conversion, so the caller needs
// one test. The caller releases the result with free().
char *utf8Of(const PLang_UChar *text)
{
    uint32_t n = 0;
    if (text == nullptr || PLang_UString_length(text, &n) != PLANG_OK || n == 0)
        return nullptr;
    PLang_Char *out = nullptr;
    uint32_t length = 0;
    if (PLang_UString_getBytes(text, n, PLANG_CHARSET_UTF8, &out, &length) != PLANG_OK)
        return nullptr;
    return out;
}

using SetOptionFn = DM_Status (*)(PComm_IConnection *, uint32_t, const void *);
using ConnectFn = DM_Status (*)(PComm_IConnection *);
using CreateReqFn = DM_Status (*)(PComm_IConnection *, PComm_IHTTPReqMsg **);
using SendFn = DM_Status (*)(PComm_IConnection *, PComm_IHTTPReqMsg *, uint32_t, const char *, const char *);

} // namespace

extern "C" {

DM_Status PDS_Http_Dld_connectReq(PComm_IConnection *c, const PLang_UChar *url, uint16_t accessPoint,
                                  uint16_t proxyProfile)
{
    if (c == nullptr || url == nullptr)
        return 1;
    char *u = utf8Of(url);
    if (u == nullptr || u[0] == '\0') {
        free(u);
        return 1;
    }
    // A connect makes the connection a new engine; the one of an earlier
    // exchange (its timers, its last block) is released first.
    if (c->engine != nullptr)
        PComm_IConnection_disconnectImpl(c);
    auto setOption = DM_PBASE_CALL(c, PCOMM_CONN_SET_OPTION, SetOptionFn);
    const uint8_t progress = 1;
    // The options are set before the connect below, and after a failure the remaining ones are
    // skipped and no connect is tried.
    DM_Status st = setOption(c, PCOMM_OPT_NETREF, &accessPoint);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_PROXY_ID, &proxyProfile);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_PROGRESS, &progress);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_URL, u);
    free(u);
    if (st == PLANG_OK) {
        // The hosts a descriptor names are not the DM server: their line
        // carries no device id.
        char *line = nullptr;
        // Both a failed call and a null line lead to the default. Like the default, the option's
        // text is a whole header line with the field name in front.
        bool got = PDS_DMAdaptor_GetDownloadUserAgent(&line) == PLANG_OK && line != nullptr;
        st = setOption(c, PCOMM_OPT_USER_AGENT, got ? line : kDefaultUserAgent);
        free(line);
    }
    if (st != PLANG_OK)
        return st;
    return DM_PBASE_CALL(c, PCOMM_CONN_CONNECT, ConnectFn)(c);
}

DM_Status PDS_Http_Dld_sendMessageHandler(PComm_IConnection *c, PComm_IHTTPReqMsg **message, uint32_t kind,
                                          uint8_t resume, const char *spoolFile, const char *bodyFile,
                                          const char *bodyText, uint32_t resumeOffset)
{
    if (c == nullptr || message == nullptr)
        return 1;
    PComm_IHTTPReqMsg *m = nullptr;
    DM_Status st = DM_PBASE_CALL(c, PCOMM_CONN_CREATE_REQ, CreateReqFn)(c, &m);
    // Success without a message is turned into an error, because the steps below use m.
    if (st != PLANG_OK || m == nullptr)
        return st != PLANG_OK ? st : 1;
    st = PComm_HTTPMsg_setCacheCtrlImpl(&m->msg, "private");
    if (st == PLANG_OK)
        st = PComm_IHTTPReqMsg_setAcceptCharset(m, "utf-8");
    // The length is the byte count without the terminator. With no bodyText, neither a length nor
    // a content is set here.
    if (st == PLANG_OK && bodyText != nullptr) {
        st = PComm_HTTPMsg_setContentLengthImpl(&m->msg, static_cast<uint32_t>(strlen(bodyText)));
        if (st == PLANG_OK)
            st = PComm_HTTPMsg_setContentImpl(&m->msg, PCOMM_CONTENT_BUFFER, const_cast<char *>(bodyText));
    }
    if (st == PLANG_OK && resume == 1) {
        st = PComm_HTTPMsg_setContentRange(&m->msg, resumeOffset);
        DM_LOG(MHA_MODULE_FOTA, 4, "PDS_Http_Dld_sendMessageHandler(): Download Mgr resume initiated");
    }
    if (st == PLANG_OK) {
        // A report goes out as POST and a content type query as HEAD; every other kind,
        // PDS_DLD_REQ_DOWNLOAD included, becomes GET.
        uint32_t method = kind == PDS_DLD_REQ_REPORT ? IDMHTTP_POST
                          : kind == PDS_DLD_REQ_CONTENTTYPE ? IDMHTTP_HEAD
                                                            : IDMHTTP_GET;
        st = DM_PBASE_CALL(c, PCOMM_CONN_SEND, SendFn)(c, m, method, spoolFile, bodyFile);
    }
    // This covers a failure in any step since the message was created. *message is left untouched,
    // so the caller has nothing new to release and must not rely on its value.
    if (st != PLANG_OK) {
        PComm_HTTPMsg_release(&m->msg);
        return st;
    }
    *message = m;
    return PLANG_OK;
}

} // extern "C"
