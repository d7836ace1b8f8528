// The DM client adaptor: brings the DM runtime up and down on the DM thread,
// starts and stops servers, hands the agents' answers to Java, forwards
// time and device information, and reads the retry configuration from
// "Config.xml".
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CustomUtil.h"
#include "DMClientAdaptorExt.h"
#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_DMProfile.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "Posal.h"
#include "cutils/properties.h"

namespace {

// There is one instance. svrMgr is created by init and set back to null by uninit, which is how
// getCurrentSvr can tell that no manager is running.
struct Adaptor {
    PPMS_ISvrMgr *svrMgr;
    uint32_t flag;
    PPMS_EventQueue queue;
};

// Written by init and uninit on the DM thread; read there.
Adaptor g_adaptor;

const char kCredentialPrefixProperty[] = "persist.dm.credential_prefix";
const char kDefaultCredentialPrefix[] = "quenor-dm-default-credential"; // 28 characters

// On failure the output is left null, and createCredentials relies on that when it cleans up.
DM_Status fromAscii(const std::string &text, PLang_UChar **out)
{
    *out = dmcustom::uascii(text.c_str());
    return *out != nullptr ? PLANG_OK : PLANG_E_NO_MEMORY;
}

// Skips leading blanks, reads digits and ignores whatever follows them: " 12 s" gives 12. Null,
// empty, "-3" and anything above UINT32_MAX give false, and then the output is not written.
bool parseUnsigned(const PLang_UChar *text, uint32_t *out)
{
    size_t i = 0, n = dmcustom::ulen(text);
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i == n || text[i] < '0' || text[i] > '9')
        return false;
    uint64_t v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        // Testing after each digit keeps v from wrapping however long the text is: v is at most
        // 4294967295 before a step, and ten times that still fits in 64 bits. 4294967296 is
        // refused.
        if (v > UINT32_MAX)
            return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Saturates instead of wrapping: 60 gives 60000, 4294967 gives 4294967000, and 4294968 or more
// gives UINT32_MAX.
uint32_t toMilliseconds(uint32_t seconds)
{
    return seconds > UINT32_MAX / 1000u ? UINT32_MAX : seconds * 1000u;
}

} // namespace

extern "C" {

// The adaptor record, once initialised.
void *g_PDS_DMAdaptor_gAdaptorRef = nullptr;

DM_Status DMClientAdaptor_init(void)
{
    g_PDS_DMAdaptor_gAdaptorRef = &g_adaptor;
    q_init(&g_adaptor.queue);
    g_adaptor.flag = 0;
    Posal_initPosal();
    // The status is kept and returned at the end. The loggers are created even when this fails,
    // and they have to exist before the log line below.
    DM_Status st = PPMS_ISvrMgr_createIns(&g_adaptor.svrMgr);
    MHA_ILogger_createClientLoggers();
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Adaptor Inited");
    return st;
}

DM_Status DMClientAdaptor_uninit(void)
{
    PPMS_ISvrMgr_destoryIns(g_adaptor.svrMgr);
    // The reference set by init is not cleared, so this null is what marks the adaptor as down.
    g_adaptor.svrMgr = nullptr;
    PDS_DMIVLayer_clearDevDetails();
    MHA_ILogger_destroyClientLoggers();
    return Posal_uninitPosal();
}

DM_Status DMClientAdaptor_startSvr(uint32_t id)
{
    DM_Status st = PPMS_ISvrMgr_startSvr(g_adaptor.svrMgr, id);
    if (st != PLANG_OK)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "server %x not started: %u", id, st);
    return st;
}

DM_Status DMClientAdaptor_stopSvr(uint32_t id) { return PPMS_ISvrMgr_stopSvr(g_adaptor.svrMgr, id); }

DM_Status DMClientAdaptor_getSvrMgr(PPMS_ISvrMgr **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = g_adaptor.svrMgr;
    return PLANG_OK;
}

DM_Status DMClientAdaptor_getCurrentSvr(PPMS_ISvrContext **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    // When there is no manager the output is not written and the result is still PLANG_OK, so the
    // caller must set its pointer to null beforehand to notice.
    if (g_PDS_DMAdaptor_gAdaptorRef != nullptr && g_adaptor.svrMgr != nullptr)
        PPMS_ISvrMgr_getCurrentSvrContext(g_adaptor.svrMgr, out);
    return PLANG_OK;
}

// Takes over r and the response inside it: both are freed on each path where r is not null, and
// the caller must not use them afterwards.
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    auto *resp = static_cast<PDS_AppRespEvt *>(r->data);
    if (resp == nullptr) {
        // An error wrapper: the agent reported it already.
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "response %u: error %u, nothing for Java", r->requestCode, r->result);
        free(r);
        return PLANG_OK;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "core event %u to Java", resp->coreEventId);
    // This has to come before the releases below, since the Java side reads resp->data during the
    // call.
    jniappadaptorHandleAppResp(nullptr, resp->coreEventId, resp->data);
    // The dispatcher leaves these two records to their sender.
    if (resp->coreEventId == 1020)
        PDS_DMSettingSvc_DestroyAllProfileInfo(static_cast<PDS_DMProfileInfoList *>(resp->data));
    else if (resp->coreEventId == 1026)
        PDS_DMProfileViewer_destroyPSTProfileInfo(resp->data);
    // Freed only now because the two releases above still read the data pointer from it.
    free(resp);
    free(r);
    return PLANG_OK;
}

int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return PDS_DMAdaptor_GetCurrentSystemTime(); }
DM_Status DMClientAdaptor_getDeviceId(PLang_Char **out, uint8_t *outFlag) { return PDS_DMIVLayer_getDeviceId(out, outFlag); }
DM_Status DMClientAdaptor_getDevInfo(PLang_UString record[5]) { return PDS_DMIVLayer_GetDevInfo(record); }
DM_Status DMClientAdaptor_getDevDetail(PDS_DMDevDetailRecord *out) { return PDS_DMIVLayer_GetDevDetail(out); }

DM_Status DMClientAdaptor_delete_database(const char *path)
{
    if (path == nullptr)
        return PLANG_FAILURE;
    int rc = remove(path);
    // errno is saved at once, as the logging call below may change it. A file that does not exist
    // counts as a failure.
    int err = rc == 0 ? 0 : errno;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "database removal: %d, errno %d", rc, err);
    return rc == 0 ? PLANG_OK : PLANG_FAILURE;
}

// Both outputs receive the same text, the hex MD5 digest of the prefix followed by the lower-cased
// input: "AbC9" is hashed as the prefix plus "abc9". They are separate allocations, so the caller
// frees each one. On failure both are null.
DM_Status DMClientAdaptor_createCredentials(const PLang_UChar *text, PLang_UChar **userName, PLang_UChar **password)
{
    if (text == nullptr || userName == nullptr || password == nullptr)
        return PLANG_E_NULL;
    *userName = *password = nullptr;
    try {
        char prefix[PROPERTY_VALUE_MAX];
        // An unset property yields the default. Changing either one changes the credentials made
        // for the same input.
        property_get(kCredentialPrefixProperty, prefix, kDefaultCredentialPrefix);
        std::string input(prefix);
        // Lower-cased; the text is an identifier, ASCII in practice.
        for (size_t i = 0, n = dmcustom::ulen(text); i < n; ++i) {
            PLang_UChar c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<PLang_UChar>(c - 'A' + 'a');
            // Narrowing to char would drop the upper bits and let different texts give the same
            // digest, so anything outside ASCII is refused. Both outputs are still null at this
            // point.
            if (c > 0x7F)
                return PLANG_E_INVALID;
            input.push_back(static_cast<char>(c));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr) != 1)
            return PLANG_FAILURE;
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < len; ++i) {
            // The high half comes first: byte 0x3f becomes "3f". The 16 bytes of MD5 make 32
            // characters.
            hex.push_back(kHex[digest[i] >> 4]);
            hex.push_back(kHex[digest[i] & 15]);
        }
        // The second copy is tried only if the first succeeded, so when this fails password is
        // null and userName is the only one that may need freeing.
        if (fromAscii(hex, userName) != PLANG_OK || fromAscii(hex, password) != PLANG_OK) {
            free(*userName);
            *userName = nullptr;
            return PLANG_E_NO_MEMORY;
        }
        return PLANG_OK;
    } catch (const std::bad_alloc &) {
        return PLANG_E_NO_MEMORY;
    }
}

// ---- "Config.xml" ----

uint32_t DMClientAdaptor_getElementIndex(const PLang_UChar *name)
{
    // The result is the position in this table plus one, which leaves 0 for an unknown name:
    // "RetryTime" gives 2. The cases in HandleParamValue depend on this order. The match is exact,
    // including case.
    static const char16_t *const kNames[] = {u"RetryCount", u"RetryTime", u"SessionDefaultRetryTime",
                                             u"AppDisplayTime", u"MaxUpdatePostpone"};
    std::u16string n = dmcustom::u16of(name);
    for (uint32_t i = 0; i < 5; ++i)
        if (n == kNames[i])
            return i + 1;
    return 0;
}

DM_Status DMClientAdaptor_HandleParamValue(uint32_t index, const PLang_UChar *text, DMClientAdaptor_ConfigParams *c)
{
    uint32_t *word = nullptr;
    switch (index) {
    case 1: word = &c->retryCount; break;
    case 2: word = &c->retryTime; break;
    case 3: word = &c->sessionDefaultRetryTime; break;
    case 5: word = &c->maxUpdatePostpone; break;
    // Index 4 (AppDisplayTime) is a known name but has no field here, so its text is dropped just
    // like that of an unknown element.
    default: return 0;
    }
    uint32_t v = 0;
    // Text that is not a number leaves the field at its previous value, and the caller is not
    // told.
    if (parseUnsigned(text, &v))
        *word = v;
    return 0;
}

// Returns a parser ready to read, or null when the file cannot be opened or any step fails.
// Whoever gets the parser must destroy it; parseConfigFile does so at its end.
PXML_PullParser *DMClientAdaptor_initParser(const PLang_UChar *path)
{
    PXML_PullParser *p = nullptr;
    if (path == nullptr || PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0 || p == nullptr)
        return nullptr;
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    bool present = false;
    if (PLang_UString_getBytes(path, PLANG_TO_END, PLANG_CHARSET_UTF8, &bytes, &n) == PLANG_OK && bytes != nullptr) {
        // Opened only to learn whether the file can be read, then closed; the parser is given the
        // name, not this handle. fopen needs bytes, hence the conversion from UTF-16.
        FILE *f = fopen(bytes, "r");
        present = f != nullptr;
        if (f != nullptr)
            fclose(f);
    }
    free(bytes);
    PXML_PullParserParameter *param = nullptr;
    // The presence test comes first, so a parser is never pointed at a file that could not be
    // opened.
    if (!present || PXML_PULLPARSER_OPS(p)->setInputSourceFileName(p, path) != 0 ||
        PXML_PULLPARSER_OPS(p)->getParameter(p, &param) != 0 || param == nullptr) {
        PXML_PULLPARSER_OPS(p)->destroyPullParser(p);
        return nullptr;
    }
    param->checkWellFormed = 1;
    param->skipComments = 1;
    param->namespaces = 1;
    return p;
}

DM_Status DMClientAdaptor_parseConfigFile(PXML_PullParser *p, DMClientAdaptor_ConfigParams *c)
{
    if (p == nullptr || c == nullptr)
        return PLANG_E_NULL;
    DM_Status st = 0;
    // Carries the element from its start tag to the text that follows: the tag RetryTime sets 2,
    // and the text "60" then goes to retryTime.
    uint32_t index = 0;
    for (;;) {
        uint32_t ev = 0;
        st = PXML_PULLPARSER_OPS(p)->next(p, &ev);
        if (st != 0 || ev == PXML_END_DOCUMENT)
            break;
        PLang_UChar *s = nullptr;
        if (ev == PXML_START_TAG) {
            PXML_PULLPARSER_OPS(p)->getLocalName(p, &s);
            index = DMClientAdaptor_getElementIndex(s);
        } else if (ev == PXML_TEXT) {
            PXML_PULLPARSER_OPS(p)->getText(p, &s);
            DMClientAdaptor_HandleParamValue(index, s, c);
        } else if (ev == PXML_END_TAG) {
            // Without this, the line break after an end tag would be taken as more text of the
            // element just closed.
            index = 0;
        }
        // Names and texts are handed over by the parser and freed on each round; for other events
        // s is still null.
        free(s);
    }
    // The file gives seconds, the callers get milliseconds. This runs even when parsing stopped on
    // an error. A field the file did not set is multiplied too, so its value on entry counts as
    // seconds.
    c->retryTime = toMilliseconds(c->retryTime);
    c->sessionDefaultRetryTime = toMilliseconds(c->sessionDefaultRetryTime);
    PXML_PULLPARSER_OPS(p)->destroyPullParser(p);
    return st;
}

DM_Status DMClientAdaptor_getConfigParams(DMClientAdaptor_ConfigParams *c)
{
    if (c == nullptr)
        return PLANG_E_NULL;
    PLang_UChar *path = dmcustom::dataDirUPath(DMCLIENTADAPTOR_CONFIG_FILE);
    PXML_PullParser *p = DMClientAdaptor_initParser(path);
    free(path);
    if (p == nullptr) {
        c->retryCount = 2;
        // Already in milliseconds, because this path skips the conversion: it equals a file value
        // of 60.
        c->retryTime = 60000;
        c->sessionDefaultRetryTime = 60000;
        c->maxUpdatePostpone = 3;
        return 0;
    }
    return DMClientAdaptor_parseConfigFile(p, c);
}

} // extern "C"
