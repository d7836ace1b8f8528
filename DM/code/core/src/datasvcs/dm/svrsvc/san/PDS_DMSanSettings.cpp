// The server-alerted notification queue: validity against the profile of
// the sending server, insertion with repeats, drop-head, retries, deletion
// by profile, and the indication when a notification becomes the first.
#include "PDS_DMSanSettings.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PDS_DMSvrSvc.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "Posal.h"

using namespace dmsettings;

namespace {

const PLang_UChar kQueueFolder[] = {'D', 'M', '/', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 'M', 'G', 'R', 0};
constexpr uint32_t kTypeBlob = 9;

// The used entries stand together from slot 0, which is the head, and the first free slot ends the
// queue. Every change has to keep it that way, or entries behind a gap are no longer counted.
struct Queue {
    PDS_DMSanInfo slot[PDS_SAN_SLOTS];
};

// Compares up to the first terminator and then requires both to end there, so "ab" does not match
// "abc". Case matters, two empty ids are equal, and neither pointer may be null.
bool sameId(const PLang_UChar *a, const PLang_UChar *b)
{
    uint32_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (a[i] != b[i])
            return false;
    return a[i] == b[i];
}

// Counts up to the first slot whose inUse is not exactly 1. The result is also the index at which
// a new entry goes.
uint32_t used(const Queue &q)
{
    uint32_t n = 0;
    while (n < PDS_SAN_SLOTS && q.slot[n].inUse == 1)
        ++n;
    return n;
}

// Reads the queue; `missingIsEmpty` turns a missing key into an empty queue.
DM_Status load(Queue &q, Folder &folder, bool missingIsEmpty)
{
    // Cleared before anything can fail, so that every way out leaves a queue of free slots or the
    // stored one.
    memset(&q, 0, sizeof q);
    uint8_t buffer[PDS_SAN_QUEUE_SIZE];
    DM_Status st = PDS_DMSanSettings_getAllSanInfo(buffer, &folder.f);
    // The folder must have been opened even though the value is missing, because the caller stores
    // the new queue through it. This is how the first notification ever gets in.
    if (st == PPMS_REG_E_NO_KEY && missingIsEmpty && folder.f != nullptr)
        return PLANG_OK;
    if (st != PLANG_OK)
        return st;
    for (uint32_t i = 0; i < PDS_SAN_SLOTS; ++i)
        PDS_DMSanSettings_decodeEntry(buffer + i * PDS_SAN_ENTRY_SIZE, &q.slot[i]);
    return PLANG_OK;
}

// Writes all slots, free ones included, so the stored value has its full size and entries removed
// from the queue do not linger in it.
DM_Status store(const Queue &q, PPMS_IRegFolder *folder)
{
    uint8_t buffer[PDS_SAN_QUEUE_SIZE];
    for (uint32_t i = 0; i < PDS_SAN_SLOTS; ++i)
        PDS_DMSanSettings_encodeEntry(&q.slot[i], buffer + i * PDS_SAN_ENTRY_SIZE);
    return PPMS_IRegFolder_setValue(folder, PDS_SAN_KEY_QUEUE, kTypeBlob, buffer, PDS_SAN_QUEUE_SIZE);
}

// Removes slot `at` and moves the later used entries up by one; with
// `countMove`, an entry that had never been retried counts one retry.
void removeAt(Queue &q, uint32_t at, bool countMove)
{
    // Counted before the slot is cleared, since used would stop at the hole. With A, B, C and at =
    // 1, n is 3: C moves to slot 1, slot 2 is cleared, and A, C remain without a gap.
    uint32_t n = used(q);
    memset(&q.slot[at], 0, sizeof q.slot[at]);
    for (uint32_t i = at + 1; i < n; ++i) {
        q.slot[i - 1] = q.slot[i];
        if (countMove && q.slot[i - 1].retryCount == 0)
            q.slot[i - 1].retryCount = 1;
        memset(&q.slot[i], 0, sizeof q.slot[i]);
    }
}

DM_Status readProfile(uint16_t id, PDS_DMProfile *profile)
{
    Folder settings;
    DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings.f);
    if (st == PLANG_OK)
        st = PDS_DMSettingSvrSvc_readProfile(settings.f, id, 0, profile);
    return st;
}

// Whether slot 0 is valid against its profile; `readable` tells whether
// the profile could be read.
bool headValid(const Queue &q, bool *readable)
{
    PDS_DMProfile profile;
    memset(&profile, 0, sizeof profile);
    DM_Status st = readProfile(q.slot[0].profileId, &profile);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_isFirstSanExists: PDS_DMSettingSvc_getProfilebyID Error Code %d",
           static_cast<int>(st));
    *readable = st == PLANG_OK;
    // Checked on a copy, because PDS_DMSanSettings_isValidSan may raise the entry's UI mode and
    // the queue must keep the mode it was stored with.
    PDS_DMSanInfo copy = q.slot[0];
    bool valid = st == PLANG_OK && PDS_DMSanSettings_isValidSan(&profile, &copy) == 1;
    PDS_DMProfile_clear(&profile);
    return valid;
}

// Drops the head, then every following head that is not valid.
int32_t dropToNextValid(Queue &q, PPMS_IRegFolder *folder)
{
    int32_t found = 0;
    // The first head goes without a check. With A, B, C and B not valid, A is dropped, B is
    // dropped, and C ends the loop with found 1. An entry whose profile cannot be read counts as
    // not valid here and is dropped too.
    while (q.slot[0].inUse == 1) {
        removeAt(q, 0, true);
        if (q.slot[0].inUse != 1)
            break;
        bool readable = false;
        if (headValid(q, &readable)) {
            found = 1;
            break;
        }
    }
    // If the shortened queue cannot be stored, the old head is still the stored one, so no next
    // entry is reported.
    if (store(q, folder) != PLANG_OK)
        found = 0;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_isNextSanExists(): next san exists is %d", found);
    return found;
}

// The UI mode a notification keeps under the profile's permission, or 0
// when it is refused.
uint8_t permittedMode(uint8_t header, const PDS_DMProfile &profile)
{
    uint32_t permission;
    uint8_t mode;
    // A header that names no mode is treated as background and falls under the background
    // permission.
    if (header == 0 || header == PDS_SAN_UI_BACKGROUND) {
        permission = profile.allowBackgroundUIMode;
        mode = PDS_SAN_UI_BACKGROUND;
    } else if (header == PDS_SAN_UI_INFORMATIVE) {
        permission = profile.allowInformativeUIMode;
        mode = PDS_SAN_UI_INFORMATIVE;
    } else if (header == PDS_SAN_UI_INTERACTION) {
        return PDS_SAN_UI_INTERACTION;
    } else {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "A SAN recieved which is of Unknown Type in PDS_DMSanSettings_isValiedSan");
        return 0;
    }
    // Permission 0 refuses, 2 raises the notification to user interaction, and other values keep
    // its mode. Interaction itself returned above, without asking for a permission.
    if (permission == 0)
        return 0;
    return permission == 2 ? PDS_SAN_UI_INTERACTION : mode;
}

// The profile of the sending server, found by its server id.
DM_Status findProfile(const PLang_UChar *serverId, PDS_DMProfile *profile)
{
    PDS_DMProfileInfoList *infos = nullptr;
    DM_Status st = PDS_DMSettingSvrSvc_getAllProfileInfo(PDS_DMPROFILE_SELECT_ALL, &infos);
    if (st != PLANG_OK)
        return st;
    uint16_t id = 0;
    bool alerts = false;
    // Stops at the first profile with this server id. As 0 stands for not found, a profile with id
    // 0 cannot be matched.
    for (uint32_t i = 0; i < infos->count && id == 0; ++i) {
        const PDS_DMProfileInfo *info = infos->profiles[i];
        if (info->pwcServerID != nullptr && sameId(info->pwcServerID, serverId)) {
            id = info->profileId;
            alerts = info->allowServerAlerts != 0;
        }
    }
    // Only the id and the alert permission were taken out of the list, by value, so it can go
    // before they are judged.
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
    // An unknown server and one whose profile does not allow alerts get the same refusal.
    if (id == 0 || !alerts)
        return PDS_SAN_E_REFUSED;
    return readProfile(id, profile);
}

DM_Status indicate(PDS_DMSanSessionState *sm, const PDS_DMSanInfo &head)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_InsertSan(): this is first SAN and sending to IV");
    PPMS_SvrSvcEvent *event = PPMS_SvrSvcEvent_create(PDS_SAN_KIND_INDICATION, PDS_SAN_IND_FIRST, 1);
    if (event == nullptr)
        return PLANG_E_NO_MEMORY;
    // One word carries both ids, the session in the low 16 bits and the profile above it: session
    // 0x0012 with profile 0x0003 gives 0x00030012.
    event->payload[0] = static_cast<uintptr_t>(head.sessionId) | (static_cast<uintptr_t>(head.profileId) << 16);
    // The session state may bring its own send function; the service's is used only when it has
    // none.
    return sm->send != nullptr ? sm->send(sm->svc, event) : PDS_DMSvrSvc_sendSvcData(sm->svc, event);
}

} // namespace

// These offsets are the stored format and PDS_DMSanSettings_decodeEntry reads the same ones, so a
// change to one needs the other and makes queues already stored unreadable. The entry is zeroed
// first, which leaves the units after a short server id as terminators.
void PDS_DMSanSettings_encodeEntry(const PDS_DMSanInfo *e, uint8_t out[PDS_SAN_ENTRY_SIZE])
{
    memset(out, 0, PDS_SAN_ENTRY_SIZE);
    for (uint32_t i = 0; i < PDS_SAN_SERVERID_UNITS - 1 && e->serverId[i] != 0; ++i)
        put16(out + 2 * i, e->serverId[i]);
    put64(out + 64, e->time);
    put16(out + 72, e->sessionId);
    put16(out + 74, e->profileId);
    out[76] = e->uiMode;
    out[77] = e->retryCount;
    out[78] = e->inUse;
    out[79] = e->userInitiated;
}

// Takes the fields as they are stored, without judging them; whether an entry is still acceptable
// is decided later, against its profile.
void PDS_DMSanSettings_decodeEntry(const uint8_t in[PDS_SAN_ENTRY_SIZE], PDS_DMSanInfo *e)
{
    memset(e, 0, sizeof *e);
    // The last unit stays a terminator whatever the stored bytes hold.
    for (uint32_t i = 0; i < PDS_SAN_SERVERID_UNITS - 1; ++i)
        e->serverId[i] = get16(in + 2 * i);
    e->time = get64(in + 64);
    e->sessionId = get16(in + 72);
    e->profileId = get16(in + 74);
    e->uiMode = in[76];
    e->retryCount = in[77];
    e->inUse = in[78];
    e->userInitiated = in[79];
}

// Reads the raw queue and leaves the folder open for the caller to store through. The folder is
// handed out even when the value is missing, which load relies on to start an empty queue. The
// buffer is written only on success.
DM_Status PDS_DMSanSettings_getAllSanInfo(uint8_t buffer[PDS_SAN_QUEUE_SIZE], PPMS_IRegFolder **folder)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_getAllSanInfo()");
    if (buffer == nullptr || folder == nullptr)
        return PLANG_E_NULL;
    *folder = nullptr;
    DM_Status st = openModuleFolder(kQueueFolder, folder);
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getValue(*folder, PDS_SAN_KEY_QUEUE, &value, &size, &type);
    if (st == PLANG_OK) {
        // A shorter stored queue reads as free slots past its end.
        memset(buffer, 0, PDS_SAN_QUEUE_SIZE);
        // At most the buffer's size is copied, so a longer stored value is cut at the last slot.
        memcpy(buffer, value, size < PDS_SAN_QUEUE_SIZE ? size : PDS_SAN_QUEUE_SIZE);
    }
    free(value);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_getAllSanInfo() return errcode %d", static_cast<int>(st));
    return st;
}

// Returns 1 when the profile allows server alerts, its server id is the entry's, and the entry's
// UI mode is permitted. It may change the entry: permission 2 raises background or informative to
// user interaction, so callers that want to keep the original pass a copy.
int32_t PDS_DMSanSettings_isValidSan(const PDS_DMProfile *profile, PDS_DMSanInfo *entry)
{
    int32_t valid = 0;
    if (profile != nullptr && entry != nullptr && profile->allowServerAlerts != 0 &&
        profile->pwcServerID != nullptr && sameId(entry->serverId, profile->pwcServerID)) {
        valid = 1;
        // Only background and informative are subject to a permission. An entry with another mode
        // stays valid once the server id has matched.
        if (entry->uiMode == PDS_SAN_UI_BACKGROUND) {
            if (profile->allowBackgroundUIMode == 0) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Received San type is Background and UI flag is NO");
                valid = 0;
            } else if (profile->allowBackgroundUIMode == 2) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Received San type is Background");
                entry->uiMode = PDS_SAN_UI_INTERACTION;
            }
        } else if (entry->uiMode == PDS_SAN_UI_INFORMATIVE) {
            if (profile->allowInformativeUIMode == 0) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR,
                       "Received San type is Informative and eAllowInfUIMode flag is NO in the function "
                       "PDS_DMSanSettings_isValidSan");
                valid = 0;
            } else if (profile->allowInformativeUIMode == 2) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
                       "Received San type is Informative in the function PDS_DMSanSettings_isValidSan");
                entry->uiMode = PDS_SAN_UI_INTERACTION;
            }
        }
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_isValidSan(), valid san is %d", valid);
    return valid;
}

// Checks the notification against the sender's profile, then queues it: a repeat of the same
// server and session replaces the older entry and moves to the end, a new one is appended. The
// main loop is told only when the queue has got a new head.
DM_Status PDS_DMSanSettings_InsertSan(PDS_DMSanSessionState *sm, const PDS_ISyncSAN *san)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_InsertSan()");
    if (sm == nullptr || san == nullptr || san->serverId == nullptr)
        return PDS_SAN_E_REFUSED;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Validate san info, Server id = %s", san->serverId);
    PDS_DMSanInfo entry;
    memset(&entry, 0, sizeof entry);
    // The identifier's bytes are UTF-8, as the digest check read them.
    PLang_UChar *id = nullptr;
    uint32_t units = 0;
    if (PLang_UString_createUString(san->serverId, static_cast<uint32_t>(strlen(san->serverId)), &id, &units) !=
        PLANG_OK)
        return PDS_SAN_E_REFUSED;
    // Longer than any profile's server id: no profile can match.
    bool fitsEntry = id != nullptr && units < PDS_SAN_SERVERID_UNITS;
    // The entry was zeroed and units is below the array's size, so the copied id stays terminated.
    if (fitsEntry)
        memcpy(entry.serverId, id, units * sizeof(PLang_UChar));
    free(id);
    if (!fitsEntry)
        return PDS_SAN_E_REFUSED;
    PDS_DMProfile profile;
    memset(&profile, 0, sizeof profile);
    if (findProfile(entry.serverId, &profile) != PLANG_OK)
        return PDS_SAN_E_REFUSED;
    uint8_t mode = permittedMode(san->uiMode, profile);
    uint32_t sidLength = 0;
    while (profile.pwcServerID != nullptr && profile.pwcServerID[sidLength] != 0)
        ++sidLength;
    bool fits = sidLength < PDS_SAN_SERVERID_UNITS;
    // The entry takes the server id from the profile just read, cleared first so that nothing of
    // the earlier copy stays behind a shorter one.
    if (fits) {
        memset(entry.serverId, 0, sizeof entry.serverId);
        memcpy(entry.serverId, profile.pwcServerID, sidLength * sizeof(PLang_UChar));
    }
    entry.profileId = profile.profileId;
    // What the entry needs has been copied out by now. The refusals wait until after this line, so
    // that both the accepted and the refused way have the profile cleared.
    PDS_DMProfile_clear(&profile);
    if (mode == 0 || !fits)
        return PDS_SAN_E_REFUSED;
    entry.sessionId = san->sessionId;
    entry.uiMode = mode;
    // The entry counts as started by the user when the masked initiator bits are zero, that is,
    // when the header does not name the server.
    entry.userInitiated = (san->initiator & PDS_SAN_INITIATOR_MASK) == 0 ? 1 : 0;
    entry.retryCount = 0;
    entry.inUse = 1;
    PLang_System_getCurrentTime(&entry.time);

    Queue q;
    Folder folder;
    // A missing queue counts as empty only here among the callers of load; for the others it is an
    // error.
    DM_Status st = load(q, folder, true);
    if (st != PLANG_OK)
        return st;
    uint32_t count = used(q);
    bool first = false;
    bool placed = false;
    for (uint32_t i = 0; i < count && !placed; ++i) {
        if (sm->sessionRunning && sm->startedFromSan) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "DM San Info Session Id %d : Profile info session id %d",
                   entry.sessionId, static_cast<int>(sm->profileSessionId));
            // While a session started by a notification runs, slot 0 stands for it, so a repeat of
            // that notification is not queued again. st is PLANG_OK here: the caller sees success
            // although nothing was stored.
            if (sameId(q.slot[0].serverId, entry.serverId) && q.slot[0].sessionId == entry.sessionId) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR,
                       "SAN is rejected since the current session is started fromSAN with same sessionID and ServerID");
                return st;
            }
        }
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "DM San Info Session Id %d : stAllSanInfo session id %d",
               entry.sessionId, q.slot[i].sessionId);
        if (sameId(q.slot[i].serverId, entry.serverId) && q.slot[i].sessionId == entry.sessionId) {
            removeAt(q, i, false);
            // count does not change, as one entry left and one comes in. With A, B, C and a repeat
            // of A the queue becomes B, C, A, and because i was 0 there is a new head, B, to
            // indicate.
            q.slot[count - 1] = entry;
            first = i == 0;
            placed = true;
        }
    }
    if (!placed) {
        // Only a new notification needs a free slot; a repeat was placed above even in a full
        // queue.
        if (count == PDS_SAN_SLOTS) {
            // The queue stays as it was; the sender learns that nothing was kept.
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "SAN queue is full, notification dropped");
            return PDS_SAN_E_REFUSED;
        }
        q.slot[count] = entry;
        first = count == 0;
    }
    // Stored before the indication, since whoever receives it reads the head back from the stored
    // queue.
    st = store(q, folder.f);
    if (st != PLANG_OK)
        return st;
    // The head is sent rather than the new entry, as after a repeat of the old head they can
    // differ.
    return first ? indicate(sm, q.slot[0]) : PLANG_OK;
}

// Gives out the head if its profile can be read and still accepts it. The caller's entry is
// written only then, with the UI mode as the profile raises it. An invalid head is refused but
// stays queued.
DM_Status PDS_DMSanSettings_getFirstSanInfo(PDS_DMSanInfo *entry)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_getFirstSanInfo()");
    DM_Status result = PDS_SAN_E_REFUSED;
    Queue q;
    Folder folder;
    if (entry != nullptr && load(q, folder, false) == PLANG_OK && q.slot[0].inUse == 1) {
        PDS_DMProfile profile;
        memset(&profile, 0, sizeof profile);
        DM_Status st = readProfile(q.slot[0].profileId, &profile);
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_getFirstSanInfo() profile ID %d, errCode %d",
               q.slot[0].profileId, static_cast<int>(st));
        PDS_DMSanInfo copy = q.slot[0];
        if (st == PLANG_OK && PDS_DMSanSettings_isValidSan(&profile, &copy) == 1) {
            *entry = copy;
            result = PLANG_OK;
        }
        PDS_DMProfile_clear(&profile);
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_getFirstSanInfo() return errcode %d",
           static_cast<int>(result));
    return result;
}

// Tells whether there is a valid notification to work on. Though it reads like a query, it can
// change the stored queue: a head that is not valid is dropped, and so are those after it until a
// valid one is found.
int32_t PDS_DMSanSettings_isFirstSanExists(void)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_isFirstSanExists()");
    Queue q;
    Folder folder;
    if (load(q, folder, false) != PLANG_OK || q.slot[0].inUse != 1)
        return 0;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_isFirstSanExists: PDS_DMSanSettings_getAllSanInfo Sucess");
    bool readable = false;
    if (headValid(q, &readable))
        return 1;
    // A profile that could not be read says nothing about the notification, so the queue is left
    // as it is.
    if (!readable)
        return 0;
    int32_t next = dropToNextValid(q, folder.f);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_isFirstSanExists(): another san exists is %d", next);
    return next;
}

// Always drops the head, valid or not, so it belongs after the head has been dealt with; each
// further call costs another entry. An empty queue gives 0.
int32_t PDS_DMSanSettings_isNextSanExists(void)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_isNextSanExists()");
    Queue q;
    Folder folder;
    if (load(q, folder, false) != PLANG_OK)
        return 0;
    return dropToNextValid(q, folder.f);
}

// Removes the head only, not the whole queue. The entries behind it move up, and one never retried
// then counts one retry. The new head is neither checked nor indicated.
DM_Status PDS_DMSanSettings_ResetSanInfo(void)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_ResetSanInfo()");
    Queue q;
    Folder folder;
    DM_Status st = load(q, folder, false);
    if (st != PLANG_OK)
        return st;
    removeAt(q, 0, true);
    return store(q, folder.f);
}

DM_Status PDS_DMSanSettings_UpdateSanInfo(void)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_UpdateSanInfo()");
    Queue q;
    Folder folder;
    DM_Status st = load(q, folder, false);
    if (st != PLANG_OK)
        return st;
    // The count is kept in eight bits, so 255 is followed by 0.
    q.slot[0].retryCount = static_cast<uint8_t>(q.slot[0].retryCount + 1);
    return store(q, folder.f);
}

// On a failed load *count keeps the caller's value, and the log line reads it either way, so it
// must be set before the call.
DM_Status PDS_DMSanSettings_GetSanRetryCount(uint32_t *count)
{
    if (count == nullptr)
        return PLANG_E_NULL;
    Queue q;
    Folder folder;
    DM_Status st = load(q, folder, false);
    if (st == PLANG_OK)
        *count = q.slot[0].retryCount;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_DMSanSettings_GetSanRetryCount() and retry count is %d",
           static_cast<int>(*count));
    return st;
}

// Removes every entry of one profile. The others keep their order and retry counts, and no
// indication is sent when the head changes. The queue is stored even if nothing matched.
DM_Status PDS_DMSanSettings_DeleteSanInfo(uint16_t profileId)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSanSettings_DeleteSanInfo invoked");
    Queue q;
    Folder folder;
    DM_Status st = load(q, folder, false);
    if (st != PLANG_OK)
        return st;
    uint32_t i = 0;
    while (i < PDS_SAN_SLOTS && q.slot[i].inUse == 1) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "SAN deleted at position %d", static_cast<int>(i));
        // After a removal i stays, because the next entry has moved into this slot. Deleting
        // profile 5 from 5, 5, 7 removes twice at slot 0 and then steps past 7; stepping on each
        // time would miss the second 5.
        if (q.slot[i].profileId == profileId)
            removeAt(q, i, false);
        else
            ++i;
    }
    return store(q, folder.f);
}
