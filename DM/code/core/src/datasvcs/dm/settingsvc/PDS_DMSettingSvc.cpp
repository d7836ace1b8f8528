// The setting proxy: the checks and completions of a profile before it is
// stored, and the synchronous requests to the settings server.
#include "PDS_DMSettingSvc.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "MHA_ILogger.h"
#include "PDS_DMSanSettings.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"

using namespace dmsettings;

namespace {

// The folder each open transaction level was begun on, kept until the level
// ends, so that ending it needs no memory: a level left open for want of a
// folder would keep the registry locked for good. Levels end in the reverse
// order of their start, as the registry counts them; any of the folders
// ends any level, as all are on the one registry. gLevelLock guards
// gLevels and gLevelCount, from whichever thread writes settings.
std::mutex gLevelLock;
constexpr int kKeptLevels = 8;
PPMS_IRegFolder *gLevels[kKeptLevels];
int gLevelCount = 0; // levels open, kept or not (beyond kKeptLevels)

// Takes f for the level just begun.
void keepLevel(PPMS_IRegFolder *&f)
{
    std::lock_guard<std::mutex> hold(gLevelLock);
    if (gLevelCount < kKeptLevels) {
        gLevels[gLevelCount] = f;
        f = nullptr;
    }
    ++gLevelCount;
}

// The folder of the innermost open level; null when none was kept for it.
PPMS_IRegFolder *takeLevel()
{
    std::lock_guard<std::mutex> hold(gLevelLock);
    if (gLevelCount == 0)
        return nullptr;
    --gLevelCount;
    return gLevelCount < kKeptLevels ? gLevels[gLevelCount] : nullptr;
}

bool empty(const PLang_UChar *s) { return s == nullptr || s[0] == 0; }

PLang_UChar *fromAscii(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; out != nullptr && i < n; ++i)
        out[i] = static_cast<PLang_UChar>(s[i]);
    return out;
}

// Fills an absent (or empty) field; `logged` completions name the new value.
bool complete(PLang_UChar **field, PLang_UChar *value, bool logged)
{
    if (!empty(*field)) {
        free(value);
        return true;
    }
    if (value == nullptr)
        return false;
    free(*field);
    *field = value;
    if (logged) {
        char text[32] = {};
        for (uint32_t i = 0; i < sizeof text - 1 && value[i] != 0; ++i)
            text[i] = static_cast<char>(value[i]);
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSettingSvc_Checkprofile %s", text);
    }
    return true;
}

bool forbidden(const PLang_UChar *s)
{
    for (uint32_t i = 0; s != nullptr && s[i] != 0; ++i)
        if (s[i] == '*' || s[i] == '+' || s[i] == '=' || s[i] == '&')
            return true;
    return false;
}

} // namespace

DM_Status PDS_DMSettingSvc_Checkprofile(PDS_DMProfile *p)
{
    if (p == nullptr)
        return PLANG_E_NULL;
    if (empty(p->pwcServerID) || empty(p->pwcProfileName) || empty(p->pwcServerAddress))
        return PDS_DMPROFILE_E_MISSING;
    bool ok = complete(&p->pwcServerAuthName, empty(p->pwcServerAuthName) ? copyOf(p->pwcServerID) : nullptr, false) &&
              complete(&p->pwcClientAuthName, empty(p->pwcClientAuthName) ? copyOf(p->pwcServerID) : nullptr, false) &&
              complete(&p->pwcServerPort, empty(p->pwcServerPort) ? fromAscii("80") : nullptr, false) &&
              complete(&p->pwcAddrNodeName, empty(p->pwcAddrNodeName) ? fromAscii("SvrAddr") : nullptr, true) &&
              complete(&p->pwcPortNodeName, empty(p->pwcPortNodeName) ? fromAscii("Port") : nullptr, true) &&
              complete(&p->pwcAccountNodeName, empty(p->pwcAccountNodeName) ? fromAscii("profile1") : nullptr, true);
    if (!ok)
        return PLANG_E_NO_MEMORY;
    const struct {
        const PLang_UChar *value;
        uint32_t limit;
        bool checkChars;
    } order[] = {
        {p->pwcClientAuthName, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcClientAuthSecret, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerAuthName, PDS_DMPROFILE_MAX_NAME, true},
        {p->pwcServerID, PDS_DMPROFILE_MAX_NAME, true},
        {p->pwcServerAuthSecret, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcProfileName, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerPort, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerAddress, PDS_DMPROFILE_MAX_ADDRESS, false},
    };
    for (const auto &v : order) {
        if (ulen(v.value) > v.limit)
            return PDS_DMPROFILE_E_TOO_LONG;
        if (v.checkChars && forbidden(v.value))
            return PDS_DMPROFILE_E_BAD_CHAR;
    }
    if (p->serverAuthType == 0)
        p->serverAuthType = 2;
    if (p->clientAuthType == 0)
        p->clientAuthType = 2;
    return PLANG_OK;
}

// The proxy: synchronous requests to the settings server.

namespace {

DM_Status ignoreEvent(void *, PPMS_SvrSvcEvent *) { return PLANG_OK; }

// Sends a request of `id` with up to five payload words; an answer's words
// are handed back and the answer freed.
struct Reply {
    DM_Status status = PLANG_OK; // the framework's, a 0x700C status, or an ACL answer's word 0
    bool answered = false;
    bool sent = false; // the request was made and went out
    uintptr_t word0 = 0;
    uintptr_t words[PDS_DMSETTING_ANSWER_WORDS - 1] = {}; // payload words 1 on
};

Reply call(PDS_DMSettingSvc *proxy, uint32_t id, std::initializer_list<uintptr_t> payload, bool settings = true)
{
    Reply r;
    PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 5);
    if (req == nullptr) {
        r.status = PDS_DMSETTINGSVC_E_NO_MEMORY;
        return r;
    }
    uint32_t i = 0;
    for (uintptr_t w : payload)
        req->payload[i++] = w;
    PPMS_SvrSvcEvent *answer = nullptr;
    r.sent = true;
    r.status = PPMS_IAppSession_send(proxy->session, req, nullptr, nullptr, nullptr, &answer);
    // Without an answer the request is its receiver's (the settings server
    // frees one it could not answer, as the framework does one it drops).
    if (answer == nullptr) {
        if (r.status == PLANG_OK)
            r.status = PPMS_E_NULL; // a request left without an answer failed
        return r;
    }
    r.answered = true;
    // A settings request stays its sender's until the answer is in; other
    // requests belong to their receiver.
    if (settings)
        PPMS_SvrSvcEvent_destroy(req);
    r.word0 = answer->payload[0];
    if (answer->type == PPMS_EVT_ERROR_ANSWER)
        r.status = answer->payload[0] != 0 ? static_cast<DM_Status>(answer->payload[0]) : PLANG_E_INVALID;
    else if (!settings) // the ACL requests are answered 0x700B with their status in word 0
        r.status = static_cast<DM_Status>(answer->payload[0]);
    else // only the settings server's answers carry result words
        memcpy(r.words, &answer->payload[1], sizeof r.words);
    PPMS_SvrSvcEvent_destroy(answer);
    return r;
}

// Strings meant to move into a request that could not be made stay with
// the sender, which frees them.
void keepUnsent(const Reply &r, std::initializer_list<uintptr_t> strings)
{
    if (!r.sent)
        for (uintptr_t s : strings)
            free(reinterpret_cast<void *>(s));
}

// Grants a new profile's server its rights; the strings move into the
// request, whose receiver frees them.
DM_Status grantRights(PDS_DMSettingSvc *proxy, bool bootstrap, PLang_UChar **serverId, PLang_UChar **name,
                      uint16_t id)
{
    auto sid = reinterpret_cast<uintptr_t>(*serverId);
    auto nm = reinterpret_cast<uintptr_t>(*name);
    *serverId = nullptr;
    *name = nullptr;
    Reply r = bootstrap ? call(proxy, PDS_DMSETTING_ACL_BOOTSTRAP, {sid, 0, id, nm, 0}, false)
                        : call(proxy, PDS_DMSETTING_ACL_ADD, {sid, nm}, false);
    keepUnsent(r, {sid, nm});
    return r.status;
}

template <typename T> DM_Status fetch(PDS_DMSettingSvc *proxy, uint32_t id, uint32_t word, T **out)
{
    if (proxy == nullptr || out == nullptr)
        return PDS_DMSETTINGSVC_E_NULL;
    Reply r = call(proxy, id, {word});
    if (r.status == PLANG_OK && r.words[0] != 0)
        *out = reinterpret_cast<T *>(r.words[0]);
    return r.status;
}

} // namespace

DM_Status PDS_DMSettingSvc_createIns(PDS_DMSettingSvc **out)
{
    if (out == nullptr)
        return PLANG_OK;
    *out = nullptr;
    auto *proxy = static_cast<PDS_DMSettingSvc *>(calloc(1, sizeof(PDS_DMSettingSvc)));
    if (proxy == nullptr ||
        PPMS_ISvrSvcMgr_openDMServerSession(PPMS_PLUGIN_DMSVRSVC, ignoreEvent, proxy, &proxy->session) != PLANG_OK) {
        free(proxy);
        return PDS_DMSETTINGSVC_E_NULL;
    }
    *out = proxy;
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvc_destroy(PDS_DMSettingSvc *proxy)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "Enter into PDS_DMSettingSvc_destroy function");
    if (proxy == nullptr)
        return PLANG_OK;
    PPMS_IAppSession_close(proxy->session);
    free(proxy);
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvc_getProfilebyID(PDS_DMSettingSvc *proxy, uint32_t id, PDS_DMProfile **profile)
{
    if (id < 1 || id > PDS_DMPROFILE_MAX) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Invalid profile ID %d", static_cast<int>(id));
        return PDS_DMPROFILE_E_NOT_FOUND;
    }
    return fetch(proxy, PDS_DMSETTING_GET_PROFILE, id, profile);
}

DM_Status PDS_DMSettingSvc_getAllProfiles(PDS_DMSettingSvc *proxy, uint32_t selector, PDS_DMProfileList **list)
{
    return fetch(proxy, PDS_DMSETTING_GET_ALL, selector, list);
}

DM_Status PDS_DMSettingSvc_getAllProfileInfo(PDS_DMSettingSvc *proxy, uint32_t selector,
                                             PDS_DMProfileInfoList **list)
{
    return fetch(proxy, PDS_DMSETTING_GET_ALL_INFO, selector, list);
}

DM_Status PDS_DMSettingSvc_beginTransaction(void)
{
    Folder folder;
    DM_Status st = openModuleBase(&folder.f);
    if (st == PLANG_OK)
        st = begin_transaction(folder.f);
    if (st == PLANG_OK)
        keepLevel(folder.f);
    return st;
}

DM_Status PDS_DMSettingSvc_commitTransaction(int32_t commit)
{
    Folder folder;
    folder.f = takeLevel();
    DM_Status st = folder.f != nullptr ? PLANG_OK : openModuleBase(&folder.f);
    return st == PLANG_OK ? commit_transaction(folder.f, commit) : st;
}

DM_Status PDS_DMSettingSvc_setProfilebyID(PDS_DMSettingSvc *proxy, PDS_DMProfile *profile)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "Enter into PDS_DMSettingSvc_setProfilebyID function");
    if (proxy == nullptr || profile == nullptr)
        return PDS_DMSETTINGSVC_E_NULL;
    DM_Status st = PDS_DMSettingSvc_Checkprofile(profile);
    if (st != PLANG_OK)
        return st;
    st = PDS_DMSettingSvc_beginTransaction();
    if (st != PLANG_OK)
        return st;
    Reply r = call(proxy, PDS_DMSETTING_SET_PROFILE, {reinterpret_cast<uintptr_t>(profile)});
    st = r.status;
    if (st == PLANG_OK && r.words[0] == 1)
        st = grantRights(proxy, profile->masterProfile != 0, &profile->pwcServerID, &profile->pwcProfileName,
                         profile->profileId);
    // A new account without its rights is not kept.
    DM_Status closed = PDS_DMSettingSvc_commitTransaction(st == PLANG_OK ? 1 : 0);
    return st != PLANG_OK ? st : closed;
}

DM_Status PDS_DMSettingSvc_setProfileInfoFromApp(PDS_DMSettingSvc *proxy, PDS_DMProfileInfo *info)
{
    if (proxy == nullptr || info == nullptr)
        return PDS_DMSETTINGSVC_E_NULL;
    DM_Status st = PDS_DMSettingSvc_beginTransaction();
    if (st != PLANG_OK)
        return st;
    Reply r = call(proxy, PDS_DMSETTING_SET_FROM_APP, {reinterpret_cast<uintptr_t>(info)});
    st = r.status;
    if (st == PLANG_OK && (r.words[0] & 0xFF) == 1)
        st = grantRights(proxy, info->locked != 0, &info->pwcServerID, &info->pwcProfileName, info->profileId);
    DM_Status closed = PDS_DMSettingSvc_commitTransaction(st == PLANG_OK ? 1 : 0);
    return st != PLANG_OK ? st : closed;
}

DM_Status PDS_DMSettingSvc_deleteProfilebyID(PDS_DMSettingSvc *proxy, uint32_t id)
{
    if (proxy == nullptr)
        return PDS_DMSETTINGSVC_E_NULL;
    if (id < 1 || id > PDS_DMPROFILE_MAX)
        return PDS_DMPROFILE_E_NOT_FOUND;
    DM_Status st = PDS_DMSettingSvc_beginTransaction();
    if (st != PLANG_OK)
        return st;
    Reply r = call(proxy, PDS_DMSETTING_DEL_PROFILE, {id});
    if (r.status != PLANG_OK) {
        PDS_DMSettingSvc_commitTransaction(0);
        return r.status;
    }
    PDS_DMSanSettings_DeleteSanInfo(static_cast<uint16_t>(id));
    Reply acl = call(proxy, PDS_DMSETTING_ACL_BOOTSTRAP, {r.words[0], 0, id, r.words[1], 1}, false);
    keepUnsent(acl, {r.words[0], r.words[1]});
    DM_Status closed = PDS_DMSettingSvc_commitTransaction(1);
    return acl.status != PLANG_OK ? acl.status : closed;
}

DM_Status PDS_DMSettingSvc_updateAclServerID(PDS_DMSettingSvc *proxy, const PDS_DMProfile *profile,
                                            const PLang_UChar *oldServerId)
{
    if (proxy == nullptr || profile == nullptr)
        return PDS_DMSETTINGSVC_E_NULL;
    PLang_UChar *copies[] = {copyOf(oldServerId), copyOf(profile->pwcServerID), copyOf(profile->pwcProfileName)};
    Reply r = call(proxy, PDS_DMSETTING_ACL_RENAME,
                   {reinterpret_cast<uintptr_t>(copies[0]), reinterpret_cast<uintptr_t>(copies[1]), profile->profileId,
                    reinterpret_cast<uintptr_t>(copies[2])},
                   false);
    // The copies went with the request to its receiver.
    keepUnsent(r, {reinterpret_cast<uintptr_t>(copies[0]), reinterpret_cast<uintptr_t>(copies[1]),
                   reinterpret_cast<uintptr_t>(copies[2])});
    if (!r.answered)
        return r.status;
    return static_cast<DM_Status>(r.word0);
}

DM_Status PDS_DMSettingSvc_DestroyProfileInfo(PDS_DMProfile *profile)
{
    PDS_DMProfile_clear(profile);
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvc_DestroyProfile(PDS_DMProfile *profile)
{
    PDS_DMProfile_destroy(profile);
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvc_DestroyPfInfo(PDS_DMProfileInfo *info)
{
    PDS_DMProfileInfo_clear(info);
    free(info);
    return PLANG_OK;
}
