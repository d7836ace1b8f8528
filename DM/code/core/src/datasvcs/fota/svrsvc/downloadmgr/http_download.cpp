// The download manager's HTTP helpers: the connect with its options and the
// request message of a descriptor, package or report request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PDS_DMIVLayer.h"
#include "PDS_DldMgr.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

namespace {

const char kDefaultUserAgent[] = "User-Agent:Quenor/1.0/";

// The integration layer's line names the device (its DevId) for the DM
// server; the hosts a descriptor names get the line without it.
std::string withoutDeviceId(const char *line)
{
    std::string in(line), out;
    const std::string head = "User-Agent:";
    if (in.compare(0, head.size(), head) != 0)
        return kDefaultUserAgent;
    std::string rest = in.substr(head.size());
    bool newline = !rest.empty() && rest.back() == '\n';
    if (newline)
        rest.pop_back();
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find(' ', at);
        if (end == std::string::npos)
            end = rest.size();
        std::string token = rest.substr(at, end - at);
        if (!token.empty() && token.find(':') == std::string::npos)
            out += (out.empty() ? "" : " ") + token;
        at = end + 1;
    }
    if (out.empty())
        return kDefaultUserAgent;
    return head + " " + out + (newline ? "\n" : "");
}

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
    DM_Status st = setOption(c, PCOMM_OPT_NETREF, &accessPoint);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_PROXY_ID, &proxyProfile);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_PROGRESS, &progress);
    if (st == PLANG_OK)
        st = setOption(c, PCOMM_OPT_URL, u);
    free(u);
    if (st == PLANG_OK) {
        char *line = nullptr;
        std::string agent;
        bool made = dmCatchNoMemory(false, [&]() {
            agent = PDS_DMIVLayer_GetUserAgent(&line) == PLANG_OK && line != nullptr ? withoutDeviceId(line)
                                                                                       : kDefaultUserAgent;
            return true;
        });
        free(line);
        st = setOption(c, PCOMM_OPT_USER_AGENT, made ? agent.c_str() : kDefaultUserAgent);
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
    if (st != PLANG_OK || m == nullptr)
        return st != PLANG_OK ? st : 1;
    st = PComm_HTTPMsg_setCacheCtrlImpl(&m->msg, "private");
    if (st == PLANG_OK)
        st = PComm_IHTTPReqMsg_setAcceptCharset(m, "utf-8");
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
        uint32_t method = kind == PDS_DLD_REQ_REPORT ? IDMHTTP_POST
                          : kind == PDS_DLD_REQ_CONTENTTYPE ? IDMHTTP_HEAD
                                                            : IDMHTTP_GET;
        st = DM_PBASE_CALL(c, PCOMM_CONN_SEND, SendFn)(c, m, method, spoolFile, bodyFile);
    }
    if (st != PLANG_OK) {
        PComm_HTTPMsg_release(&m->msg);
        return st;
    }
    *message = m;
    return PLANG_OK;
}

} // extern "C"
