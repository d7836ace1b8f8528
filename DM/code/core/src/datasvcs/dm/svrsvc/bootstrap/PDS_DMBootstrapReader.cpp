// The factory document read event by event into account and proxy
// records; values land only in the records the counts allocated.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "PDS_DMBootstrap.h"
#include "PDS_DMBootstrapText.hpp"
#include "PLang_Integer.h"
#include "PLang_Status.h"

using namespace dmboot;

namespace {

// "BASIC" 1, "DIGEST" 2, "HMAC" 3; anything else 2.
uint32_t authType(const PLang_UChar *v)
{
    // `is` ignores case and is false for a null text, so "basic" gives 1 as well, while a null or
    // unknown text falls through to 2.
    if (is(v, "BASIC"))
        return 1;
    if (is(v, "HMAC"))
        return 3;
    return 2;
}

// "YES" 1, "NO" 0, with "PROMPT" 2 where allowed; -1 leaves the field.
int yesNo(const PLang_UChar *v, bool prompt)
{
    if (is(v, "YES"))
        return 1;
    if (is(v, "NO"))
        return 0;
    if (prompt && is(v, "PROMPT"))
        return 2;
    return -1;
}

// T comes from the field pointer passed in, so one body writes both the one-byte flags and the
// four-byte UI modes. A -1 from yesNo keeps what the field held, which in a fresh record is the
// zero from calloc.
template <typename T> void setFlag(T *field, int value)
{
    if (value >= 0)
        *field = static_cast<T>(value);
}

bool decimal(const PLang_UChar *v, uint32_t *out)
{
    uint32_t value = 0, count = 0;
    // The output is written only when the parse succeeds, so a null or unreadable text leaves the
    // caller's number as it was.
    if (v == nullptr || PLang_Integer_parseUInt(v, ulen(v), 10, &value, &count) != PLANG_OK)
        return false;
    *out = value;
    return true;
}

// The kind fixes how a text is read and also how many bytes storeAccountValue writes: four for
// Auth and YesNoPrompt, one for YesNo and Byte, two for Word, a pointer for Text. Those writes go
// through a cast, so the compiler does not notice a kind that is wider than its field, and the
// write would run into the neighbouring field.
enum class Kind { Text, Auth, YesNo, YesNoPrompt, Byte, Word };

struct AccountParam {
    const char *name;
    Kind kind;
    size_t offset;
};

#define PARAM(n, k, f) {n, Kind::k, offsetof(PDS_DMProfile, f)}
const AccountParam kAccountParams[] = {
    PARAM("Name", Text, pwcProfileName),
    PARAM("ServerID", Text, pwcServerID),
    PARAM("ServerAuthName", Text, pwcServerAuthName),
    PARAM("ServerPassword", Text, pwcServerAuthSecret),
    PARAM("ServerAuthData", Text, pwcServerNonce),
    PARAM("ServerAuthType", Auth, serverAuthType),
    PARAM("ServerAddress", Text, pwcServerAddress),
    PARAM("Port", Text, pwcServerPort),
    PARAM("UserName", Text, pwcClientAuthName),
    PARAM("UserPassword", Text, pwcClientAuthSecret),
    PARAM("ClientAuthData", Text, pwcClientNonce),
    PARAM("ClientAuthType", Auth, clientAuthType),
    PARAM("AuthPref", Auth, authPref),
    PARAM("TrustedServer", YesNo, trustedServer),
    PARAM("AllowServerAlerts", YesNo, allowServerAlerts),
    PARAM("Locked", YesNo, locked),
    PARAM("MasterProfile", YesNo, masterProfile),
    PARAM("ReadOnly", YesNo, readOnly),
    PARAM("Invisible", YesNo, invisible),
    PARAM("AllowBackgroundUIMode", YesNoPrompt, allowBackgroundUIMode),
    PARAM("AllowInformativeUIMode", YesNoPrompt, allowInformativeUIMode),
    PARAM("NAPID", Byte, napId),
    PARAM("ProxyID", Word, proxyId),
};
#undef PARAM

// No kind is needed here: storeProxyValue treats each listed field as an owned text pointer, so a
// field of another type cannot join this table as it stands.
struct ProxyParam {
    const char *name;
    size_t offset;
};
const ProxyParam kProxyParams[] = {
    {"ProxyPort", offsetof(PComm_ProxyInfo, port)},     {"ProxyName", offsetof(PComm_ProxyInfo, name)},
    {"ProxyAddr", offsetof(PComm_ProxyInfo, address)},  {"ProxyUserName", offsetof(PComm_ProxyInfo, userName)},
    {"ProxyPassword", offsetof(PComm_ProxyInfo, password)},
};

// Stores the value (taken) into the account; false when the name is none
// of the account's.
bool storeAccountValue(PDS_DMProfile *account, const PLang_UChar *name, PLang_UChar *value)
{
    // On true the value has been kept or freed here; on false it still belongs to the caller,
    // which is why text() frees it then.
    for (const AccountParam &p : kAccountParams) {
        if (!is(name, p.name))
            continue;
        char *field = reinterpret_cast<char *>(account) + p.offset;
        uint32_t number = 0;
        switch (p.kind) {
        case Kind::Text:
            // The record takes over the pointer itself and its earlier text is freed, so of a
            // repeated element the last value stays. Returning at once skips the free below.
            replaceText(reinterpret_cast<PLang_UChar **>(field), value);
            return true;
        case Kind::Auth:
            *reinterpret_cast<uint32_t *>(field) = authType(value);
            break;
        case Kind::YesNo:
            setFlag(reinterpret_cast<uint8_t *>(field), yesNo(value, false));
            break;
        case Kind::YesNoPrompt:
            setFlag(reinterpret_cast<uint32_t *>(field), yesNo(value, true));
            break;
        case Kind::Byte:
            if (decimal(value, &number))
                *reinterpret_cast<uint8_t *>(field) = static_cast<uint8_t>(number);
            break;
        case Kind::Word:
            if (decimal(value, &number))
                *reinterpret_cast<uint16_t *>(field) = static_cast<uint16_t>(number);
            break;
        }
        // The other kinds only read the text, so it is released here whether or not it gave a
        // usable value.
        free(value);
        return true;
    }
    return false;
}

// text() asks this before it looks at the account, so a name in both tables would never reach the
// account. "ProxyID" is not in the proxy table and therefore lands in the account's proxyId.
bool isProxyParam(const PLang_UChar *name)
{
    for (const ProxyParam &p : kProxyParams)
        if (is(name, p.name))
            return true;
    return false;
}

// The value is consumed in either case, unlike in storeAccountValue, so the caller must not free
// it afterwards.
void storeProxyValue(PComm_ProxyInfo *proxy, const PLang_UChar *name, PLang_UChar *value)
{
    for (const ProxyParam &p : kProxyParams) {
        if (is(name, p.name)) {
            replaceText(reinterpret_cast<PLang_UChar **>(reinterpret_cast<char *>(proxy) + p.offset), value);
            return;
        }
    }
    free(value);
}

PDS_DMProfile *newAccount()
{
    // The zeroed memory matters: replaceText frees a field's old pointer and PDS_DMProfile_destroy
    // frees the record's texts, so they have to start as null.
    auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
    if (p != nullptr)
        p->enabled = 1;
    return p;
}

PComm_ProxyInfo *newProxy()
{
    auto *p = static_cast<PComm_ProxyInfo *>(calloc(1, sizeof(PComm_ProxyInfo)));
    if (p != nullptr)
        p->flag = 1;
    return p;
}

// A count of 0 still gets one empty slot, which makes the array non-null; text() uses that pointer
// to tell whether the account count has been seen.
template <typename T, typename Make> DM_Status allocate(uint32_t count, T ***array, Make make)
{
    // Refused before the array is touched, so a null array stays null and startTag can tell that
    // there are no records and reset the count.
    if (count > PDS_DMBOOTSTRAP_MAX_RECORDS)
        return 1;
    *array = static_cast<T **>(calloc(count == 0 ? 1 : count, sizeof(T *)));
    if (*array == nullptr)
        return 1;
    for (uint32_t i = 0; i < count; ++i) {
        (*array)[i] = make();
        // The array stays attached with null in the remaining slots, so the records made so far
        // can still be reached by PDS_DMBootstrap_clearDocument.
        if ((*array)[i] == nullptr)
            return 1;
    }
    return PLANG_OK;
}

// The count in the first attribute; a text that is not a decimal number
// counts 0.
DM_Status readCount(PXML_PullParser *parser, uint32_t *count)
{
    PLang_UChar *value = nullptr;
    // The parser has to stand on the start tag that carries the count. A failed lookup returns
    // before *count is written, so the earlier value stays.
    DM_Status st = PXML_PULLPARSER_OPS(parser)->getAttributeValueIndex(parser, 0, &value);
    if (st != PLANG_OK)
        return st;
    uint32_t n = 0;
    *count = decimal(value, &n) ? n : 0;
    free(value);
    return PLANG_OK;
}

// A small state machine: a start tag that is not a container names the parameter, the text right
// after it is stored under that name, and the end tags "Profile" and "ProxyProfile" move on to the
// next record. It owns param, but neither the parser nor the document.
struct Reader {
    PXML_PullParser *parser;
    PDS_DMBootstrapDoc *doc;
    PLang_UChar *param = nullptr;
    uint32_t accountPos = 0, proxyPos = 0;
    bool accountsAllocated = false, proxiesAllocated = false;

    ~Reader() { free(param); }

    DM_Status startTag()
    {
        PLang_UChar *name = nullptr;
        DM_Status st = PXML_PULLPARSER_OPS(parser)->getName(parser, &name);
        if (st != PLANG_OK)
            return st;
        // A second count element would replace records already filled: the
        // first one decides.
        if (is(name, "DMAcc")) {
            if (!accountsAllocated) {
                st = readCount(parser, &doc->accountCount);
                accountsAllocated = st == PLANG_OK;
                if (accountsAllocated)
                    st = allocate(doc->accountCount, &doc->accounts, newAccount);
                // A count without an array would mislead whoever walks the document. A partly
                // filled array keeps its count, so that its slots are visited on release.
                if (st != PLANG_OK && doc->accounts == nullptr)
                    doc->accountCount = 0;
            }
        } else if (is(name, "Proxy")) {
            if (!proxiesAllocated) {
                st = readCount(parser, &doc->proxyCount);
                proxiesAllocated = st == PLANG_OK;
                if (proxiesAllocated) {
                    // Gives every account position a proxy record: with 3 accounts and a proxy
                    // count of 1, 3 proxies are made. The raise sees only an account count already
                    // read, so it takes effect when "DMAcc" comes before "Proxy".
                    if (doc->proxyCount < doc->accountCount)
                        doc->proxyCount = doc->accountCount;
                    st = allocate(doc->proxyCount, &doc->proxies, newProxy);
                }
                if (st != PLANG_OK && doc->proxies == nullptr)
                    doc->proxyCount = 0;
            }
        } else if (!is(name, "DMFactorysetting") && !is(name, "Profile")) {
            // The name itself moves into param and replaces the last one; returning here keeps it
            // from being freed below.
            replaceText(&param, name);
            return st;
        }
        free(name);
        return st;
    }

    DM_Status text()
    {
        // Until the account array exists nothing is stored, proxy values included, and the text is
        // not even fetched.
        if (doc->accounts == nullptr)
            return PLANG_OK;
        PLang_UChar *value = nullptr;
        DM_Status st = PXML_PULLPARSER_OPS(parser)->getText(parser, &value);
        if (st != PLANG_OK || value == nullptr)
            return st;
        if (isProxyParam(param)) {
            // Past the announced records a value has nowhere to go.
            if (doc->proxies != nullptr && proxyPos < doc->proxyCount)
                storeProxyValue(doc->proxies[proxyPos], param, value);
            else
                free(value);
        } else if (accountPos >= doc->accountCount || !storeAccountValue(doc->accounts[accountPos], param, value)) {
            // The value is still ours here: either the announced accounts are used up and the
            // store was never called, or the name is in neither table.
            free(value);
        }
        return PLANG_OK;
    }

    DM_Status endTag()
    {
        PLang_UChar *name = nullptr;
        DM_Status st = PXML_PULLPARSER_OPS(parser)->getName(parser, &name);
        if (st != PLANG_OK)
            return st;
        // Exact case is required here, whereas start tags match in any case. The positions stop at
        // the count: after the second of 2 profiles accountPos is 2, and text() drops later
        // account values.
        if (isExactly(name, "Profile") && accountPos < doc->accountCount)
            ++accountPos;
        else if (isExactly(name, "ProxyProfile") && proxyPos < doc->proxyCount)
            ++proxyPos;
        free(name);
        return PLANG_OK;
    }

    DM_Status run()
    {
        uint32_t previous = PXML_START_DOCUMENT;
        DM_Status st = PLANG_OK;
        // The first failing status ends the loop and is returned; what was read so far stays in
        // the document for the caller to release.
        while (st == PLANG_OK && PXML_PULLPARSER_OPS(parser)->hasNext(parser)) {
            uint32_t ev = 0;
            st = PXML_PULLPARSER_OPS(parser)->next(parser, &ev);
            if (st != PLANG_OK)
                break;
            if (ev == PXML_END_DOCUMENT)
                break;
            if (ev == PXML_START_TAG)
                st = startTag();
            else if (ev == PXML_TEXT && previous == PXML_START_TAG)
                st = text();
            else if (ev == PXML_END_TAG)
                st = endTag();
            // Lets through only text that directly follows a start tag. If "Name" holds "abc" and
            // a line break follows its end tag, "abc" is stored and the break is ignored instead
            // of replacing it.
            previous = ev;
        }
        return st;
    }
};

} // namespace

extern "C" {

DM_Status PDS_DMBootstrap_createParser(PXML_PullParser **parser)
{
    if (parser == nullptr)
        return 1;
    DM_Status st = PXML_XML_PullParser_createPullParser(0, nullptr, parser);
    if (st != PLANG_OK)
        return st;
    PXML_PullParserParameter *param = nullptr;
    st = PXML_PULLPARSER_OPS(*parser)->getParameter(*parser, &param);
    // A parser that hands back no parameter block keeps its own entity mode, and the call still
    // succeeds.
    if (st == PLANG_OK && param != nullptr)
        param->entityMode = 2;
    return st;
}

void PDS_DMBootstrap_clearDocument(PDS_DMBootstrapDoc *doc)
{
    if (doc == nullptr)
        return;
    for (uint32_t i = 0; doc->accounts != nullptr && i < doc->accountCount; ++i)
        PDS_DMProfile_destroy(doc->accounts[i]);
    for (uint32_t i = 0; doc->proxies != nullptr && i < doc->proxyCount; ++i)
        PComm_ProxySettingSvc_destroyProxyInfo(doc->proxies[i]);
    free(doc->accounts);
    free(doc->proxies);
    // Null arrays and zero counts make a second clear do nothing and leave the document ready to
    // be read into again.
    memset(doc, 0, sizeof *doc);
}

DM_Status PDS_DMBootstrap_readDocument(PXML_PullParser *parser, PDS_DMBootstrapDoc *doc)
{
    if (parser == nullptr || doc == nullptr)
        return 1;
    DM_Status st = PLANG_OK;
    {
        // The document must come in zeroed or cleared, since the reader tests its arrays and
        // counts before it sets them.
        Reader reader{parser, doc};
        st = reader.run();
    }
    // Without a proxy count each account still gets a blank proxy record: 2 accounts give 2
    // proxies.
    if (st == PLANG_OK && doc->proxyCount == 0 && doc->accountCount > 0) {
        // A "Proxy" count of 0 read ahead of "DMAcc" leaves the one-slot array that allocate makes
        // for zero; it has to go before the pointer is set anew.
        free(doc->proxies);
        doc->proxies = nullptr;
        doc->proxyCount = doc->accountCount;
        st = allocate(doc->proxyCount, &doc->proxies, newProxy);
        if (st != PLANG_OK && doc->proxies == nullptr)
            doc->proxyCount = 0;
    }
    return st;
}

} // extern "C"
