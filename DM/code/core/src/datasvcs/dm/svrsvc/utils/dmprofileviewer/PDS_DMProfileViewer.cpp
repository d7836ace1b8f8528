// DM profile 1 in the application's account form, read from the setting
// service and the proxy store, and written back after validation.
//
// A write starts from the stored profile, so that what the account form
// does not carry (node names, the master and enabled flags, the session
// history) survives it. A profile that references a network access point
// has no proxy profile: it reads without proxy fields and writes without
// touching the proxy store.
#include "PDS_DMProfileViewer.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

// Tells whether a "profile<n>" reference names a proxy profile (1) or a network access point (0).
// PDS_DMProfileViewer_getAppDMProfileInfo sets it from the profile it converts;
// PDS_DMProfileViewer_isValidConRef and PDS_DMProfileViewer_setAppDMProfileInfo read it. Until a
// profile has been converted it is 0, so references are taken as network access points.
uint8_t bIsUsedProxy = 0;

namespace {

constexpr uint32_t kProfileId = 1;
constexpr uint32_t kMaxSecret = 31;
constexpr uint32_t kMaxAddress = 255;

// A UTF-8 copy of a UTF-16 text (empty for none); null when out of memory
// or when the text does not convert.
char *toUtf8(const PLang_UChar *s)
{
    static const PLang_UChar kEmpty[] = {0};
    PLang_Char *out = nullptr;
    uint32_t n = 0;
    if (PLang_UString_getBytes(s != nullptr ? s : kEmpty, PLANG_TO_END, PLANG_CHARSET_UTF8, &out, &n) != 0)
        return nullptr;
    return reinterpret_cast<char *>(out);
}

// Gives constants and the local reference buffer a heap copy of their own, because
// PDS_DMProfileViewer_destroyPSTProfileInfo frees each string of the record. The text must not be
// null.
char *dupBytes(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<char *>(malloc(n + 1));
    if (out != nullptr)
        memcpy(out, s, n + 1);
    return out;
}

// A UTF-16 copy of a UTF-8 text (empty for none); the conversion's status.
DM_Status fromUtf8(const char *s, PLang_UChar **out)
{
    *out = nullptr;
    uint32_t n = 0;
    return PLang_UString_createUStringFromCharset(s != nullptr ? s : "", PLANG_TO_END, PLANG_CHARSET_UTF8, out, &n);
}

// Owns the UTF-16 copy of a UTF-8 text for one scope. The destructor frees it unless release has
// handed it on; copying is deleted because two owners would free the same buffer.
class UText {
public:
    explicit UText(const char *s) : status_(fromUtf8(s, &text_)) {}
    ~UText() { free(text_); }
    UText(const UText &) = delete;
    UText &operator=(const UText &) = delete;
    bool ok() const { return status_ == 0 && text_ != nullptr; }
    const PLang_UChar *get() const { return text_; }
    PLang_UChar *release()
    {
        PLang_UChar *t = text_;
        text_ = nullptr;
        return t;
    }

private:
    // Must stay declared before status_: members are initialised in declaration order, and the
    // initialiser of status_ makes fromUtf8 write into text_. The other way round, the null
    // initialiser would run last and lose the converted text. ProxyStore depends on the same
    // order.
    PLang_UChar *text_ = nullptr;
    DM_Status status_;
};

// Folds only A to Z, whatever the locale. The loop stops at the shorter text, so the final test
// for both terminators is what refuses a mere prefix: "W7" matches "w7", while "w70" leaves a "0"
// over and does not.
bool equalsIgnoreCase(const char *s, const char *expected)
{
    if (s == nullptr)
        return false;
    for (; *s != 0 && *expected != 0; ++s, ++expected) {
        char a = *s, b = *expected;
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return *s == 0 && *expected == 0;
}

bool sameIgnoringCase(const PLang_UChar *a, const PLang_UChar *b)
{
    // The lengths start at 0 and decide when either side is null: the two are then the same only
    // if both count 0, so a missing proxy field and an empty one are no change.
    uint32_t na = 0, nb = 0;
    PLang_UString_length(a, &na);
    PLang_UString_length(b, &nb);
    if (a == nullptr || b == nullptr)
        return na == 0 && nb == 0;
    return PLang_UString_equalsIgnoreCase(a, na, b, nb) != 0;
}

// The reference number after the first "e" of "profile<n>".
uint32_t referenceNumber(const char *conRef)
{
    const char *e = conRef == nullptr ? nullptr : strchr(conRef, 'e');
    uint32_t n = 0;
    // The first "e" of "profile" is its last letter, so "profile12" gives 1, then 12; no "e" or no
    // digit gives 0. The loop ends once n passes 0xFFFF, so a long number cannot wrap round to a
    // small one: n is at most 655359 and still above what PDS_DMProfileViewer_setAppDMProfileInfo
    // accepts.
    for (const char *p = e == nullptr ? "" : e + 1; *p >= '0' && *p <= '9' && n <= 0xFFFF; ++p)
        n = n * 10 + static_cast<uint32_t>(*p - '0');
    return n;
}

// Holds a proxy setting service for one scope, so that it is destroyed on each return path. Use
// get() only when status() is 0.
class ProxyStore {
public:
    ProxyStore() : status_(PComm_ProxySettingSvc_createIns(&svc_)) {}
    ~ProxyStore() { PComm_ProxySettingSvc_destroy(svc_); }
    ProxyStore(const ProxyStore &) = delete;
    ProxyStore &operator=(const ProxyStore &) = delete;
    DM_Status status() const { return status_; }
    PComm_ProxySettingSvc *get() const { return svc_; }

private:
    PComm_ProxySettingSvc *svc_ = nullptr;
    DM_Status status_;
};

// Fields the account form does not carry come from the stored profile.
void keepStoredFields(PDS_DMProfile *to, PDS_DMProfile *stored)
{
    // Swapping moves ownership: the new profile takes the stored node names and the stored one
    // gets the pointers they replace, so each text still has one owner when
    // PDS_DMProfileViewer_updateProfile destroys both.
    std::swap(to->pwcAccountNodeName, stored->pwcAccountNodeName);
    std::swap(to->pwcAddrNodeName, stored->pwcAddrNodeName);
    std::swap(to->pwcPortNodeName, stored->pwcPortNodeName);
    to->lastSessionStartTime = stored->lastSessionStartTime;
    to->lastSessionEndTime = stored->lastSessionEndTime;
    to->sessionId = stored->sessionId;
    memcpy(to->profileIdWords, stored->profileIdWords, sizeof to->profileIdWords);
    to->reserved1 = stored->reserved1;
    to->lastSessionResultDetail = stored->lastSessionResultDetail;
    to->lastSessionStatus = stored->lastSessionStatus;
    memcpy(to->reserved2, stored->reserved2, sizeof to->reserved2);
    to->enabled = stored->enabled;
    to->trustedServer = stored->trustedServer;
    memcpy(to->reserved3, stored->reserved3, sizeof to->reserved3);
    to->masterProfile = stored->masterProfile;
    memcpy(to->reserved4, stored->reserved4, sizeof to->reserved4);
}

// The record's proxy address and port taken into proxy where they differ;
// changed tells whether any did. A text that cannot be converted for want of
// memory is a failure (1), not an unchanged field.
DM_Status proxyChanges(const PDS_PSTProfileInfo *r, PComm_ProxyInfo *proxy, int32_t *changed)
{
    *changed = 0;
    if (r == nullptr || proxy == nullptr)
        return 0;
    struct {
        const char *value;
        PLang_UChar **field;
    } pairs[] = {{r->pcProxyPort, &proxy->port}, {r->pcProxyAddr, &proxy->address}};
    // The port comes before the address and proxy is altered as the loop goes. If the address then
    // fails to convert, the port may already be replaced, so the caller must drop proxy instead of
    // writing it, as updateProxy does.
    for (auto &pr : pairs) {
        UText text(pr.value);
        if (pr.value != nullptr && !text.ok())
            return 1;
        if (!text.ok() || sameIgnoringCase(text.get(), *pr.field))
            continue;
        // The old text is freed only now that its replacement exists, and release keeps the
        // destructor of text from freeing what proxy has taken over.
        free(*pr.field);
        *pr.field = text.release();
        *changed = 1;
    }
    return 0;
}

// Reads the proxy profile, lays the record's address and port over it and writes it back only when
// one of them differs. After a failure the later steps are passed over, but control still reaches
// the single release of proxy.
DM_Status updateProxy(const PDS_PSTProfileInfo *record, uint16_t proxyId)
{
    ProxyStore store;
    DM_Status st = store.status();
    PComm_ProxyInfo *proxy = nullptr;
    if (st == 0)
        st = PComm_ProxySettingSvc_getProfilebyID(store.get(), proxyId, &proxy);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PComm_ProxySettingSvc_getProfilebyID/createIns: errCode = %d",
           static_cast<int>(st));
    int32_t changed = 0;
    if (st == 0 && proxy != nullptr)
        st = proxyChanges(record, proxy, &changed);
    if (st == 0 && proxy != nullptr) {
        if (changed) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Proxy Settings are changes so calling update Profile");
            st = PComm_ProxySettingSvc_updateProfilebyID(store.get(), proxy);
        } else {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
                   "Proxy Settings are not changes so calling destroy proxy profile info");
        }
    }
    PComm_ProxySettingSvc_destroyProxyInfo(proxy);
    return st;
}

} // namespace

extern "C" {

int32_t PDS_DMProfileViewer_isValidAuthType(uint32_t value) { return value >= 1 && value <= 3 ? 1 : 0; }
int32_t PDS_DMProfileViewer_isValidBoolData(uint32_t value) { return value <= 1 ? 1 : 0; }
int32_t PDS_DMProfileViewer_isValidllowSANMode(uint32_t value) { return value <= 2 ? 1 : 0; }
// A null text passes, so this limits a value but does not require one. The length is in bytes: a
// UTF-8 character of three bytes counts as three.
int32_t PDS_DMProfileViewer_isValidLength(const char *s, uint32_t max)
{
    return s == nullptr || strlen(s) <= max ? 1 : 0;
}

int32_t PDS_DMProfileViewer_isValidConRef(const char *s)
{
    UText text(s);
    if (s == nullptr || !text.ok() || text.get()[0] == 0)
        return 0;
    // bIsUsedProxy picks where the reference must exist: a proxy by its name in the proxy store, a
    // network access point through the adaptor and with an id other than 0. The service's status
    // is tested first, so one that failed to start is not asked.
    if (bIsUsedProxy) {
        ProxyStore store;
        uint16_t id = 0;
        return store.status() == 0 && PDS_ProxySettingSvc_getProfileIdFromName(store.get(), text.get(), &id) == 0
                   ? 1
                   : 0;
    }
    uint16_t nap = 0;
    return PDS_DMAdaptor_getNAPID(text.get(), &nap) == 0 && nap != 0 ? 1 : 0;
}

int32_t PDS_DMProfileViewer_isValidatePSTProfileInfo(const PDS_PSTProfileInfo *r)
{
    if (r == nullptr)
        return 0;
    // Each rule is evaluated while the array is built, the connection lookups included, and only
    // then does the loop look for a failure; inside a rule && stops at the first failing test.
    // PDS_DMPluginBase_ValidatePortNbr counts as passed at 0, unlike its neighbours.
    const bool rules[] = {
        // 1 to 3: the account's identity
        equalsIgnoreCase(r->pcAppID, "w7"),
        PDS_DMPluginBase_isValidName(r->pcName) != 0,
        PDS_DMPluginBase_isValidServerID(r->pcServerID) != 0,
        // 4: the connection references
        PDS_DMProfileViewer_isValidConRef(r->pcPrefConRef) != 0 && PDS_DMProfileViewer_isValidConRef(r->pcConRef) != 0,
        // 5 to 7: the server's address
        r->authPref >= 1 && r->authPref <= 3,
        PDS_DMProfileViewer_isValidLength(r->pcServerAddr, kMaxAddress) != 0 && equalsIgnoreCase(r->pcAddrType, "URI"),
        PDS_DMPluginBase_ValidatePortNbr(r->pcServerPort) == 0,
        // 8 and 9: the credentials
        equalsIgnoreCase(r->pcServerCredLevel, "SRVCRED") && PDS_DMPluginBase_isValidServerID(r->pcServerAuthName) != 0 &&
            PDS_DMProfileViewer_isValidLength(r->pcServerAuthData, kMaxSecret) != 0 &&
            PDS_DMProfileViewer_isValidLength(r->pcServerAuthSecret, kMaxSecret) != 0 &&
            PDS_DMProfileViewer_isValidAuthType(r->serverAuthType) != 0,
        PDS_DMPluginBase_isValidName(r->pcClientAuthName) != 0 &&
            PDS_DMProfileViewer_isValidLength(r->pcClientAuthData, kMaxSecret) != 0 &&
            PDS_DMProfileViewer_isValidLength(r->pcClientAuthSecret, kMaxSecret) != 0 &&
            PDS_DMProfileViewer_isValidAuthType(r->clientAuthType) != 0,
        // 10: flags and modes
        PDS_DMProfileViewer_isValidBoolData(r->serverAlertsAllowed) != 0 && PDS_DMProfileViewer_isValidBoolData(r->locked) != 0 &&
            PDS_DMProfileViewer_isValidBoolData(r->writable) != 0 && PDS_DMProfileViewer_isValidBoolData(r->visible) != 0 &&
            PDS_DMProfileViewer_isValidllowSANMode(r->backgroundUIMode) != 0 &&
            PDS_DMProfileViewer_isValidllowSANMode(r->informativeUIMode) != 0,
        // 11: the proxy
        PDS_DMProfileViewer_isValidLength(r->pcProxyAddr, kMaxAddress) != 0 && PDS_DMPluginBase_ValidatePortNbr(r->pcProxyPort) == 0,
    };
    for (bool ok : rules)
        if (!ok)
            return 0;
    return 1;
}

// Builds a new record for the account form. Its strings are copies, so the profile and proxy can
// be destroyed afterwards, and the caller frees the record with
// PDS_DMProfileViewer_destroyPSTProfileInfo. The call also sets bIsUsedProxy, on which later
// validation and writing of the record depend.
DM_Status PDS_DMProfileViewer_getAppDMProfileInfo(const PDS_DMProfile *p, const PComm_ProxyInfo *proxy,
                                                  PDS_PSTProfileInfo **out)
{
    if (p == nullptr || out == nullptr)
        return PLANG_E_NULL;
    auto *r = static_cast<PDS_PSTProfileInfo *>(calloc(1, sizeof(PDS_PSTProfileInfo)));
    if (r == nullptr)
        return 1;
    bIsUsedProxy = p->proxyId != 0 ? 1 : 0;
    char ref[32];
    // A proxy takes precedence: proxyId 12 gives "profile12" whatever napId holds, and proxyId 0
    // with napId 3 gives "profile3". Both references of the record get this text.
    snprintf(ref, sizeof ref, "profile%u", static_cast<unsigned>(p->proxyId != 0 ? p->proxyId : p->napId));
    struct {
        char **field;
        const PLang_UChar *text; // converted from UTF-16 when ascii is null
        const char *ascii;
    } strings[] = {
        {&r->pcServerAuthName, p->pwcServerAuthName, nullptr},
        {&r->pcServerAuthSecret, p->pwcServerAuthSecret, nullptr},
        {&r->pcServerAuthData, p->pwcServerNonce, nullptr},
        {&r->pcServerCredLevel, nullptr, "SRVCRED"},
        {&r->pcClientAuthName, p->pwcClientAuthName, nullptr},
        {&r->pcClientAuthSecret, p->pwcClientAuthSecret, nullptr},
        {&r->pcClientAuthData, p->pwcClientNonce, nullptr},
        {&r->pcClientCredLevel, nullptr, "CLCRED"},
        {&r->pcAppID, nullptr, "w7"},
        {&r->pcName, p->pwcProfileName, nullptr},
        {&r->pcServerID, p->pwcServerID, nullptr},
        {&r->pcPrefConRef, nullptr, ref},
        {&r->pcConRef, nullptr, ref},
        {&r->pcAddrType, nullptr, "URI"},
        {&r->pcServerAddr, p->pwcServerAddress, nullptr},
        {&r->pcServerPort, p->pwcServerPort, nullptr},
        {&r->pcProxyAddr, proxy == nullptr ? nullptr : proxy->address, nullptr},
        {&r->pcProxyPort, proxy == nullptr ? nullptr : proxy->port, nullptr},
    };
    for (auto &s : strings) {
        // Without a proxy profile there is no proxy to show.
        if (proxy == nullptr && (s.field == &r->pcProxyAddr || s.field == &r->pcProxyPort))
            continue;
        *s.field = s.ascii != nullptr ? dupBytes(s.ascii) : toUtf8(s.text);
        if (*s.field == nullptr) {
            PDS_DMProfileViewer_destroyPSTProfileInfo(r);
            return 1;
        }
    }
    r->serverAuthType = p->serverAuthType;
    r->clientAuthType = p->clientAuthType;
    r->authPref = p->authPref;
    r->backgroundUIMode = p->allowBackgroundUIMode;
    r->informativeUIMode = p->allowInformativeUIMode;
    r->serverAlertsAllowed = p->allowServerAlerts;
    r->locked = p->locked;
    r->writable = p->readOnly ? 0 : 1;
    r->visible = p->invisible ? 0 : 1;
    *out = r;
    return 0;
}

// A proxy profile that cannot be read fails the whole call instead of giving a record without
// proxy fields. The profile and the proxy are released on success and failure alike, since the
// record holds copies.
DM_Status PDS_DMProfileViewer_getProfile(PDS_DMSettingSvc *settings, PDS_PSTProfileInfo **out)
{
    if (settings == nullptr || out == nullptr)
        return PLANG_E_NULL;
    PDS_DMProfile *profile = nullptr;
    DM_Status st = PDS_DMSettingSvc_getProfilebyID(settings, kProfileId, &profile);
    if (st != 0) {
        PDS_DMProfile_destroy(profile);
        return st;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMProfileViewer_getProfile: Sucess");
    PComm_ProxyInfo *proxy = nullptr;
    if (profile->proxyId != 0) {
        ProxyStore store;
        st = store.status();
        if (st == 0)
            st = PComm_ProxySettingSvc_getProfilebyID(store.get(), profile->proxyId, &proxy);
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMProfileViewer_getProfile/createIns: errCode = %d",
               static_cast<int>(st));
    }
    if (st == 0)
        st = PDS_DMProfileViewer_getAppDMProfileInfo(profile, proxy, out);
    PDS_DMProfile_destroy(profile);
    PComm_ProxySettingSvc_destroyProxyInfo(proxy);
    return st;
}

// Makes a new profile, owned by the caller, from the record. Fields the record does not carry stay
// zero until keepStoredFields fills them. Of the values, only the reference's range is checked
// here, so PDS_DMProfileViewer_updateProfile validates first.
DM_Status PDS_DMProfileViewer_setAppDMProfileInfo(const PDS_PSTProfileInfo *r, PDS_DMProfile **out)
{
    if (r == nullptr || out == nullptr)
        return PLANG_E_NULL;
    auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
    if (p == nullptr)
        return 1;
    struct {
        PLang_UChar **field;
        const char *value;
    } strings[] = {
        {&p->pwcServerAuthName, r->pcServerAuthName},   {&p->pwcServerAuthSecret, r->pcServerAuthSecret},
        {&p->pwcServerNonce, r->pcServerAuthData},      {&p->pwcClientAuthName, r->pcClientAuthName},
        {&p->pwcClientAuthSecret, r->pcClientAuthSecret}, {&p->pwcClientNonce, r->pcClientAuthData},
        {&p->pwcServerID, r->pcServerID},               {&p->pwcProfileName, r->pcName},
        {&p->pwcServerAddress, r->pcServerAddr},        {&p->pwcServerPort, r->pcServerPort},
    };
    for (auto &s : strings) {
        // A null value is stored as an empty text. On failure the fields not yet reached are still
        // null from calloc, so the half-filled profile can be destroyed; running out of memory is
        // reported as 1, like the failed calloc above.
        DM_Status st = fromUtf8(s.value, s.field);
        if (st != 0) {
            PDS_DMProfile_destroy(p);
            return st == PLANG_E_NO_MEMORY ? 1 : st;
        }
    }
    p->profileId = kProfileId;
    p->serverAuthType = r->serverAuthType;
    p->clientAuthType = r->clientAuthType;
    p->authPref = r->authPref;
    p->allowBackgroundUIMode = r->backgroundUIMode;
    p->allowInformativeUIMode = r->informativeUIMode;
    p->allowServerAlerts = r->serverAlertsAllowed;
    p->locked = r->locked;
    p->readOnly = r->writable ? 0 : 1;
    p->invisible = r->visible ? 0 : 1;
    // The number comes from pcPrefConRef alone. A network access point id has 8 bits: "profile300"
    // is refused there, as a cast would make it 44, whereas a proxy id of 300 fits its 16 bits.
    uint32_t ref = referenceNumber(r->pcPrefConRef);
    // A number the reference cannot hold would name another profile.
    if (ref > (bIsUsedProxy ? 0xFFFFu : 0xFFu)) {
        PDS_DMProfile_destroy(p);
        return PLANG_E_RANGE;
    }
    if (bIsUsedProxy)
        p->proxyId = static_cast<uint16_t>(ref);
    else
        p->napId = static_cast<uint8_t>(ref);
    *out = p;
    return 0;
}

// Not a pure test: through proxyChanges it also takes the differing texts into proxy and frees the
// old ones, so proxy must own its strings on the heap.
int32_t PDS_DMProfileViewer_isPSTUpdatedAnyProxySettings(const PDS_PSTProfileInfo *r, PComm_ProxyInfo *proxy)
{
    int32_t changed = 0;
    return proxyChanges(r, proxy, &changed) == 0 ? changed : 0;
}

// Validation, conversion and the merge with the stored profile all come before the transaction
// opens, so a refused record or a failed read writes nothing.
DM_Status PDS_DMProfileViewer_updateProfile(PDS_DMSettingSvc *settings, const PDS_PSTProfileInfo *record)
{
    if (settings == nullptr || record == nullptr)
        return PLANG_E_NULL;
    if (!PDS_DMProfileViewer_isValidatePSTProfileInfo(record)) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DMProfileViewer_updateProfile: record refused by validation");
        return PDS_DMPROFILEVIEWER_E_INVALID;
    }
    PDS_DMProfile *profile = nullptr;
    DM_Status st = PDS_DMProfileViewer_setAppDMProfileInfo(record, &profile);
    if (st != 0)
        return st;
    PDS_DMProfile *stored = nullptr;
    st = PDS_DMSettingSvc_getProfilebyID(settings, kProfileId, &stored);
    // Having no stored profile is not an error: the write then goes on with the fields the record
    // lacks left at zero.
    if (st == 0)
        keepStoredFields(profile, stored);
    else if (st == PDS_DMPROFILE_E_NOT_FOUND || st == PDS_DMPROFILE_E_NONE)
        st = 0;
    PDS_DMProfile_destroy(stored);
    if (st != 0) {
        PDS_DMProfile_destroy(profile);
        return st;
    }
    // The status of opening is kept apart from st, because st goes on to hold the result of the
    // writes while opened alone decides whether there is a transaction to close.
    DM_Status opened = PDS_DMSettingSvc_beginTransaction();
    st = opened;
    if (st == 0) {
        st = PDS_DMSettingSvc_setProfilebyID(settings, profile);
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSettingSvc_setProfilebyID return Error Code = %d",
               static_cast<int>(st));
    }
    if (st == 0 && profile->proxyId != 0)
        st = updateProxy(record, profile->proxyId);
    // An opened transaction is closed on the failure path too, with 0 in place of 1. The status of
    // closing counts only when the writes succeeded, so it does not hide an earlier error.
    if (opened == 0) {
        // The account and its proxy profile are kept together or not at all.
        DM_Status closed = PDS_DMSettingSvc_commitTransaction(st == 0 ? 1 : 0);
        if (st == 0)
            st = closed;
    }
    PDS_DMProfile_destroy(profile);
    return st;
}

// Accepts null and half-filled records, as free ignores null strings. The list must name the same
// fields as the table in PDS_DMProfileViewer_getAppDMProfileInfo, or a string added there would
// leak.
void PDS_DMProfileViewer_destroyPSTProfileInfo(PDS_PSTProfileInfo *r)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "Start of PDS_DMProfileViewer_destroyPSTDMProfileInfo() function ");
    if (r != nullptr) {
        for (char *s : {r->pcServerAuthName, r->pcServerAuthSecret, r->pcServerAuthData, r->pcServerCredLevel,
                        r->pcClientAuthName, r->pcClientAuthSecret, r->pcClientAuthData, r->pcClientCredLevel,
                        r->pcAppID, r->pcName, r->pcServerID, r->pcPrefConRef, r->pcConRef, r->pcAddrType,
                        r->pcServerAddr, r->pcServerPort, r->pcProxyAddr, r->pcProxyPort})
            free(s);
        free(r);
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "End of PDS_DMProfileViewer_destroyPSTDMProfileInfo() function ");
}

} // extern "C"
