// The settings server's request handlers: every request gets an answer on
// the server session that carried it.
#include "PDS_DMSettingSvrSvcHandler.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"

using namespace dmsettings;

namespace {

// The result words of a success, or null for a failure.
struct Result {
    // Starts as success, so a handler that has nothing to read first, such as setFromApp with a
    // new profile, goes straight on to its next step.
    DM_Status status = PLANG_OK;
    // Zeroed, so a word that a handler leaves unset goes out as 0. A word is either a plain number
    // or a pointer that the receiver of the answer takes over.
    uintptr_t words[PDS_DMSETTING_ANSWER_WORDS - 1] = {};
};

// Packs the status into payload[0] and, on success only, the result words behind it. The return
// value tells how the sending went, not the request: a refused request whose error answer went out
// still gives PLANG_OK.
DM_Status answer(const PPMS_SvrSvcEvent *request, const Result &r)
{
    bool ok = r.status == PLANG_OK;
    PPMS_SvrSvcEvent *a = PPMS_SvrSvcEvent_create(ok ? PPMS_EVT_ANSWER : PPMS_EVT_ERROR_ANSWER, request->eventId,
                                                  PDS_DMSETTING_ANSWER_WORDS);
    if (a == nullptr)
        return PLANG_E_NO_MEMORY;
    a->sequence = request->sequence;
    // A missing registry key reaches the sender as PDS_DMPROFILE_E_NOT_FOUND; other failures keep
    // their own status.
    a->payload[0] = ok ? 0 : (r.status == PPMS_REG_E_NO_KEY ? PDS_DMPROFILE_E_NOT_FOUND : r.status);
    if (ok)
        memcpy(&a->payload[1], r.words, sizeof r.words);
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    if (session == nullptr) {
        // No session has taken the answer yet, so it still belongs to this function.
        PPMS_SvrSvcEvent_destroy(a);
        return PPMS_E_NULL;
    }
    return PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
}

// The sender frees its request once the answer is in; without an answer it
// has left the request here, as on every other way the framework drops one,
// so it is freed here.
DM_Status answerOrFree(PPMS_SvrSvcEvent *request, const Result &r)
{
    DM_Status st = answer(request, r);
    if (st != PLANG_OK)
        PPMS_SvrSvcEvent_destroy(request);
    return st;
}

// Reads one stored profile into a zeroed heap record. On success the record leaves through
// words[0] and is no longer owned here; if the answer cannot be sent, handleEvent destroys it.
Result getProfile(uint32_t id)
{
    Result r;
    auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
    PPMS_IRegFolder *settings = nullptr;
    // Without a record the folder is not opened, and the status test below then skips the read as
    // well.
    r.status = p == nullptr ? PLANG_E_NO_MEMORY : PDS_DMSettingSvrSvc_openSettings(&settings);
    if (r.status == PLANG_OK)
        r.status = PDS_DMSettingSvrSvc_readProfile(settings, id, 1, p);
    PPMS_IRegFolder_destroyIns(settings);
    if (r.status == PDS_DMPROFILE_E_NOT_FOUND || r.status == PPMS_REG_E_NO_KEY)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "REG KEY NOT CREATED");
    if (r.status != PLANG_OK) {
        free(p);
        return r;
    }
    r.words[0] = reinterpret_cast<uintptr_t>(p);
    return r;
}

Result setProfile(PDS_DMProfile *p)
{
    Result r;
    int32_t isNew = 0;
    // A request without a record is answered as not found, and isNew stays 0.
    r.status = p == nullptr ? PDS_DMPROFILE_E_NOT_FOUND : PDS_DMSettingSvrSvc_setProfile(p, &isNew);
    r.words[0] = static_cast<uintptr_t>(isNew);
    return r;
}

// The status of a deletion that finds no registry service.
constexpr DM_Status kNoRegistry = 0x1010000u;

// On success the two words carry the server id and name of the deleted profile as strings for the
// receiver to free. The registry is checked first, so its absence is reported with a status of its
// own before any deletion is tried.
Result deleteProfile(uint32_t id)
{
    Result r;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    if (pc == nullptr || pc->registry == nullptr) {
        r.status = kNoRegistry;
        return r;
    }
    PLang_UChar *serverId = nullptr, *name = nullptr;
    r.status = PDS_DMSettingSvrSvc_deleteProfile(id, &serverId, &name);
    r.words[0] = reinterpret_cast<uintptr_t>(serverId);
    r.words[1] = reinterpret_cast<uintptr_t>(name);
    return r;
}

// The application's strings replace the stored ones (copies, the record
// keeps its own).
bool takeOver(PDS_DMProfile *p, const PDS_DMProfileInfo *info)
{
    // Pairs each string of the record with its source, so that one loop gives them the same
    // treatment.
    struct {
        PLang_UChar **to;
        const PLang_UChar *from;
    } fields[] = {{&p->pwcProfileName, info->pwcProfileName},         {&p->pwcServerID, info->pwcServerID},
                  {&p->pwcServerAuthName, info->pwcServerAuthName},   {&p->pwcServerAuthSecret, info->pwcServerAuthSecret},
                  {&p->pwcClientAuthName, info->pwcClientAuthName},   {&p->pwcClientAuthSecret, info->pwcClientAuthSecret},
                  {&p->pwcServerAddress, info->pwcServerAddress},     {&p->pwcServerPort, info->pwcServerPort}};
    bool ok = true;
    for (auto &f : fields) {
        // The old string goes before the new one is copied, so info must not share strings with
        // the record.
        free(*f.to);
        *f.to = copyOf(f.from);
        // A null source is a valid empty field, not a failure. The loop runs on after a failed
        // copy, which leaves each pointer either null or the record's own copy, fit for the later
        // clear.
        ok = ok && (f.from == nullptr || *f.to != nullptr);
    }
    p->proxyId = info->proxyId;
    p->napId = info->napId;
    p->locked = info->locked;
    p->allowServerAlerts = info->allowServerAlerts;
    p->enabled = info->enabled;
    p->allowBackgroundUIMode = info->allowBackgroundUIMode;
    p->allowInformativeUIMode = info->allowInformativeUIMode;
    return ok;
}

// Merges the application's form into a full record, checks it and stores it. An existing profile
// is read first, so whatever takeOver does not set keeps its stored value.
Result setFromApp(PDS_DMProfileInfo *info)
{
    Result r;
    if (info == nullptr) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "The Profile does not exists for the given Profile ID");
        r.status = PDS_DMPROFILE_E_NOT_FOUND;
        return r;
    }
    PDS_DMProfile p;
    memset(&p, 0, sizeof p);
    // Id 0 asks for a new profile: isNew becomes 1, the read is skipped and the record starts out
    // zeroed. With id 7, isNew is 0 and profile 7 is loaded.
    int32_t isNew = info->profileId == 0 ? 1 : 0;
    if (!isNew) {
        PPMS_IRegFolder *settings = nullptr;
        r.status = PDS_DMSettingSvrSvc_openSettings(&settings);
        if (r.status == PLANG_OK)
            r.status = PDS_DMSettingSvrSvc_readProfile(settings, info->profileId, 1, &p);
        PPMS_IRegFolder_destroyIns(settings);
    }
    if (r.status == PLANG_OK && !takeOver(&p, info))
        r.status = PLANG_E_NO_MEMORY;
    // The application's form passes the same checks as the proxy's record,
    // so that no value can spill past the stored form or the queue's fields.
    if (r.status == PLANG_OK)
        r.status = PDS_DMSettingSvc_Checkprofile(&p);
    if (r.status == PLANG_OK)
        r.status = PDS_DMSettingSvrSvc_setCompleteProfileInfo(&p, isNew);
    // The id goes back through the sender's own structure, which must therefore stay valid until
    // the answer arrives. After a failure it is left untouched.
    if (r.status == PLANG_OK)
        info->profileId = p.profileId;
    r.words[0] = static_cast<uintptr_t>(isNew & 0xFF);
    // Reached after success and failure alike, because the record lives on the stack while its
    // strings are heap copies.
    PDS_DMProfile_clear(&p);
    return r;
}

// Shared by both list requests. After a failed get, whatever was built so far is destroyed here
// and words[0] stays 0, so no half-filled list leaves.
template <typename List, typename Get, typename Destroy>
Result list(uint32_t selector, Get get, Destroy destroy)
{
    Result r;
    List *l = nullptr;
    r.status = get(selector, &l);
    if (r.status != PLANG_OK)
        destroy(l);
    else
        r.words[0] = reinterpret_cast<uintptr_t>(l);
    return r;
}

} // namespace

// Sends its own answer, so a caller must neither answer again nor touch the event afterwards: it
// is freed here or by its sender.
DM_Status PDS_DMSettingSvrSvc_setProfileInfoFromApp(void *, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PLANG_E_NULL;
    Result r = setFromApp(reinterpret_cast<PDS_DMProfileInfo *>(event->payload[0]));
    DM_Status st = answerOrFree(event, r);
    if (st == PLANG_E_NO_MEMORY)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Malloc falied in PDS_DMSettingSvrSvc_updateProfileInfo");
    return st;
}

DM_Status PDS_DMSettingSvrSvcHandler_handleEvent(void *svc, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PLANG_E_NULL;
    // Depending on the event id this is a number or a pointer to the sender's structure; the cases
    // below cast it accordingly.
    uintptr_t word0 = event->payload[0];
    Result r;
    switch (event->eventId) {
    case PDS_DMSETTING_GET_ALL_INFO:
        r = list<PDS_DMProfileInfoList>(static_cast<uint32_t>(word0), PDS_DMSettingSvrSvc_getAllProfileInfo,
                                        PDS_DMSettingSvc_DestroyAllProfileInfo);
        break;
    case PDS_DMSETTING_GET_ALL:
        r = list<PDS_DMProfileList>(static_cast<uint32_t>(word0), PDS_DMSettingSvrSvc_getAllProfiles,
                                    PDS_DMSettingSvc_DestroyAllProfiles);
        break;
    case PDS_DMSETTING_GET_PROFILE:
        r = getProfile(static_cast<uint32_t>(word0));
        break;
    case PDS_DMSETTING_SET_PROFILE:
        r = setProfile(reinterpret_cast<PDS_DMProfile *>(word0));
        break;
    case PDS_DMSETTING_DEL_PROFILE:
        r = deleteProfile(static_cast<uint32_t>(word0));
        break;
    case PDS_DMSETTING_SET_FROM_APP:
        // Returns at once, since that function has already answered or freed the event.
        return PDS_DMSettingSvrSvc_setProfileInfoFromApp(svc, event);
    default:
        // An unknown id still gets an error answer, so its sender is not left waiting.
        r.status = PLANG_E_INVALID;
        break;
    }
    // Saved first, because answerOrFree may free the event and the cleanup below still needs the
    // id.
    uint32_t id = event->eventId;
    DM_Status st = answerOrFree(event, r);
    // Only successful results own memory here. PDS_DMSETTING_SET_PROFILE has no branch because its
    // word is a flag, not a pointer.
    if (st != PLANG_OK && r.status == PLANG_OK) {
        // An answer that could not go out leaves nothing for anyone to free.
        if (id == PDS_DMSETTING_GET_ALL_INFO)
            PDS_DMSettingSvc_DestroyAllProfileInfo(reinterpret_cast<PDS_DMProfileInfoList *>(r.words[0]));
        else if (id == PDS_DMSETTING_GET_ALL)
            PDS_DMSettingSvc_DestroyAllProfiles(reinterpret_cast<PDS_DMProfileList *>(r.words[0]));
        else if (id == PDS_DMSETTING_GET_PROFILE)
            PDS_DMProfile_destroy(reinterpret_cast<PDS_DMProfile *>(r.words[0]));
        else if (id == PDS_DMSETTING_DEL_PROFILE) {
            free(reinterpret_cast<void *>(r.words[0]));
            free(reinterpret_cast<void *>(r.words[1]));
        }
    }
    return st;
}
