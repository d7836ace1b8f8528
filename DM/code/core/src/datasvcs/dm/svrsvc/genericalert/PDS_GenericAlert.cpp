// The generic alert store: two slots, an index of 24 bytes and five UTF-16
// keys per slot, written until a session delivers them.
#include "PDS_GenericAlert.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"

using namespace dmsettings;

namespace {

const PLang_UChar kFolder[] = {'.', '/', 'F', 'o', 't', 'a', '/', 'G', 'e', 'n', 'e', 'r',
                               'i', 'c', 'A', 'l', 'e', 'r', 't', 0};
constexpr uint32_t kTypeString = 8;
constexpr uint32_t kTypeBlob = 9;
// These numbers name the stored values, so changing one would lose the strings already written
// under it.
enum Key : uint32_t { kSource = 1, kType = 2, kCorrelator = 3, kData = 4, kFormat = 5 };

// One slot in memory. The slot is taken only when assigned is exactly 1; number counts from 1,
// while the array index counts from 0.
struct Slot {
    uint32_t number;
    uint16_t profileId;
    uint8_t assigned;
    uint8_t zero;
    uint32_t retries;
};

struct Index {
    Slot slot[PDS_GENALERT_SLOTS];
};

// Decodes the stored index field by field, so the stored form depends on neither struct padding
// nor byte order.
DM_Status readIndex(PPMS_IRegFolder *folder, Index &index)
{
    // Cleared before the read, so a missing index leaves two unassigned slots.
    // PDS_GenericAlert_writeGenericAlert relies on this for the first alert.
    memset(&index, 0, sizeof index);
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    DM_Status st = PPMS_IRegFolder_getValue(folder, PDS_GENALERT_KEY_INDEX, &value, &size, &type);
    if (st != PLANG_OK)
        return st;
    // Only slots that fit whole are decoded. With 12 bytes per slot, a 12-byte value fills slot 0
    // and stops before slot 1, which stays unassigned.
    for (uint32_t i = 0; i < PDS_GENALERT_SLOTS && (i + 1) * PDS_GENALERT_SLOT_SIZE <= size; ++i) {
        const uint8_t *b = value + i * PDS_GENALERT_SLOT_SIZE;
        index.slot[i] = {get32(b), get16(b + 4), b[6], b[7], get32(b + 8)};
    }
    free(value);
    return PLANG_OK;
}

// Must mirror the offsets in readIndex. Slot number 1 with profile 258 and 3 retries becomes 01 00
// 00 00, 02 01, 01, 00, 03 00 00 00.
DM_Status writeIndex(PPMS_IRegFolder *folder, const Index &index)
{
    uint8_t buffer[PDS_GENALERT_INDEX_SIZE] = {};
    for (uint32_t i = 0; i < PDS_GENALERT_SLOTS; ++i) {
        uint8_t *b = buffer + i * PDS_GENALERT_SLOT_SIZE;
        put32(b, index.slot[i].number);
        put16(b + 4, index.slot[i].profileId);
        b[6] = index.slot[i].assigned;
        b[7] = 0;
        put32(b + 8, index.slot[i].retries);
    }
    return PPMS_IRegFolder_setValue(folder, PDS_GENALERT_KEY_INDEX, kTypeBlob, buffer, sizeof buffer);
}

DM_Status openSlot(PPMS_IRegFolder *folder, uint32_t number, PPMS_IRegFolder **out)
{
    // The folder name is a single digit, so number must lie between 1 and 9; callers pass the
    // array index plus 1, giving "1" and "2".
    PLang_UChar name[2] = {static_cast<PLang_UChar>('0' + number), 0};
    return PPMS_IRegFolder_getFolderByPath(folder, name, out);
}

// A stored string, or null when its key is missing.
DM_Status readString(PPMS_IRegFolder *slot, uint32_t key, PLang_UChar **out)
{
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    *out = nullptr;
    DM_Status st = PPMS_IRegFolder_getValue(slot, key, &value, &size, &type);
    // A missing key counts as success with a null string, so callers must be ready for null. A
    // string that is returned belongs to the caller.
    if (st == PPMS_REG_E_NO_KEY)
        return PLANG_OK;
    if (st == PLANG_OK)
        *out = reinterpret_cast<PLang_UChar *>(value); // ends in two zero bytes
    return st;
}

// The store's folder and index; `absent` is logged when there is no index.
DM_Status openIndex(Folder &folder, Index &index, const char *absent)
{
    // The handle stays in the caller's Folder, which releases it on failure too and keeps it open
    // for later slot access.
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    if (st == PLANG_OK)
        st = readIndex(folder.f, index);
    if (st == PPMS_REG_E_NO_KEY)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "%s", absent);
    return st;
}

// Works on a partly filled entry as well, because entries are zeroed when allocated and freeing
// null does nothing.
void freeInfo(PDS_GenericAlertInfo *info)
{
    if (info == nullptr)
        return;
    free(info->pwcFormat);
    free(info->pwcAlertType);
    free(info->pwcData);
    free(info->pwcSourceURI);
    free(info->pwcCorrelator);
    free(info);
}

} // namespace

// Stores an alert in the first unassigned slot. It does not look for an earlier alert of the same
// profile, so one profile can occupy both slots.
DM_Status PDS_GenericAlert_writeGenericAlert(const PDS_GenericAlert *alert)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "createGenericAlert() is called");
    if (alert == nullptr)
        return 1;
    Folder folder, slot;
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "GetRegFodler has returned error in PDS_GenericAlert_writeGenericAlert");
        return st;
    }
    Index index;
    st = readIndex(folder.f, index);
    // A missing index is no error here: it means that nothing has been stored yet, and writeIndex
    // creates it at the end.
    if (st != PLANG_OK && st != PPMS_REG_E_NO_KEY) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_RESOURCE,
               "Get value is returning error in PDS_GenericAlert_writeGenericAlert");
        return st;
    }
    // Gives 0, 1 or, when both are taken, PDS_GENALERT_SLOTS. The two slots are spelled out, so a
    // different slot count needs a change here too.
    uint32_t free_ = index.slot[0].assigned != 1 ? 0 : index.slot[1].assigned != 1 ? 1 : PDS_GENALERT_SLOTS;
    if (free_ == PDS_GENALERT_SLOTS)
        return PDS_GENALERT_E_FULL;
    // Changes only the copy in memory. With slot 0 taken, free_ is 1, the number is 2 and the
    // strings go to folder "2".
    index.slot[free_] = {free_ + 1, alert->uiProfileID, 1, 0, 0};
    st = openSlot(folder.f, free_ + 1, &slot.f);
    const struct {
        uint32_t key;
        const PLang_UChar *value;
    } keys[] = {{kSource, alert->pwcSourceURI},
                {kType, alert->pwcAlertType},
                {kCorrelator, alert->pwcCorrelator},
                {kData, alert->pwcData},
                {kFormat, alert->pwcFormat}};
    // The stored length is in bytes and leaves out the terminator: "200" is written as 6 bytes.
    // The first failure stops further writes.
    for (const auto &k : keys)
        if (st == PLANG_OK)
            st = PPMS_IRegFolder_setValue(slot.f, k.key, kTypeString, k.value, 2 * ulen(k.value));
    if (st != PLANG_OK)
        return st;
    // Written last, so a failure among the strings leaves the stored index as it was and the slot
    // still counts as free.
    return writeIndex(folder.f, index);
}

// Common exit of PDS_GenericAlert_getAllGenericAlert. It releases both handles and turns a missing
// key into success, so an empty store yields an empty list, not an error.
DM_Status PDS_GenericAlert_getAllGenericAlertClearAllocations(DM_Status status, PPMS_IRegFolder *index,
                                                              PPMS_IRegFolder *slot)
{
    PPMS_IRegFolder_destroyIns(index);
    PPMS_IRegFolder_destroyIns(slot);
    return status == PPMS_REG_E_NO_KEY ? PLANG_OK : status;
}

// Collects the assigned slots of one profile, or of any profile when profileId is 0. With slots
// for profiles 3 and 5, 0 returns both and 5 returns one entry, at alerts[0].
DM_Status PDS_GenericAlert_getAllGenericAlert(PDS_GenericAlertList *list, uint16_t profileId)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
           "PDS_GenericAlert_getAllGenericAlert() is called to check the availability of generic alerts");
    if (list == nullptr)
        return 1;
    // Earlier contents are dropped without being freed, so a list that was used before must go
    // through PDS_GenericAlert_freeAllGenericAlert first.
    list->alerts = nullptr;
    list->count = 0;
    PPMS_IRegFolder *folder = nullptr, *slot = nullptr;
    DM_Status st = openModuleFolder(kFolder, &folder);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "GetRegFodler has returned error in PDS_GenericAlert_getAllGenericAlert");
        return PDS_GenericAlert_getAllGenericAlertClearAllocations(st, folder, slot);
    }
    Index index;
    st = readIndex(folder, index);
    if (st == PPMS_REG_E_NO_KEY)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "No Generic Alerts available in PDS_GenericAlert_getAllGenericAlert");
    for (uint32_t i = 0; st == PLANG_OK && i < PDS_GENALERT_SLOTS; ++i) {
        const Slot &s = index.slot[i];
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR,
               "i =  %d, stCompleteInfo[i].bAssigned = %d, stCompleteInfo[i].uiProfileID = %d", static_cast<int>(i),
               s.assigned, s.profileId);
        if (s.assigned != 1 || (profileId != 0 && profileId != s.profileId))
            continue;
        // Allocated at the first match with room for each slot; without a match alerts stays null
        // and count 0.
        if (list->alerts == nullptr)
            list->alerts = static_cast<PDS_GenericAlertInfo **>(calloc(PDS_GENALERT_SLOTS, sizeof(void *)));
        auto *info = static_cast<PDS_GenericAlertInfo *>(calloc(1, sizeof(PDS_GenericAlertInfo)));
        if (list->alerts == nullptr || info == nullptr) {
            // Covers the case where the entry was allocated but the array was not: the entry is in
            // no list yet and would leak.
            free(info);
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_RESOURCE, "Memory allocation failed in PDS_GenericAlert_getAllGenericAlert");
            st = PLANG_E_NO_MEMORY;
            break;
        }
        // Listed before its strings are read, so that a failed read frees it together with the
        // rest of the list.
        list->alerts[list->count++] = info;
        info->uiProfileID = s.profileId;
        info->uiRetryCount = s.retries;
        // Lets go of the previous slot's handle before the variable is reused; the last one is
        // released at the common exit.
        PPMS_IRegFolder_destroyIns(slot);
        slot = nullptr;
        st = openSlot(folder, i + 1, &slot);
        PLang_UChar **fields[] = {&info->pwcFormat, &info->pwcAlertType, &info->pwcData, &info->pwcSourceURI,
                                  &info->pwcCorrelator};
        // Runs parallel to fields, so both arrays must keep the same order.
        const uint32_t keys[] = {kFormat, kType, kData, kSource, kCorrelator};
        for (int k = 0; k < 5 && st == PLANG_OK; ++k)
            st = readString(slot, keys[k], fields[k]);
    }
    // A real error empties the list, so the caller never gets a partial one with a failure status.
    // After a missing key the entries gathered so far stay.
    if (st != PLANG_OK && st != PPMS_REG_E_NO_KEY)
        PDS_GenericAlert_freeAllGenericAlert(list);
    return PDS_GenericAlert_getAllGenericAlertClearAllocations(st, folder, slot);
}

void PDS_GenericAlert_freeAllGenericAlert(PDS_GenericAlertList *list)
{
    if (list == nullptr)
        return;
    for (uint32_t i = 0; i < list->count; ++i)
        freeInfo(list->alerts[i]);
    free(list->alerts);
    // The reset makes a second call harmless. The list structure itself stays with the caller.
    list->alerts = nullptr;
    list->count = 0;
}

// Deletes a profile's alerts when deleteInfo is exactly 1; any other value adds one to their retry
// counts. Unlike in PDS_GenericAlert_getAllGenericAlert, profile 0 is no wildcard. The log line
// reads *count, so the caller must set it beforehand.
DM_Status PDS_GenericAlert_updateGenericAlertInfo(uint16_t profileId, int32_t deleteInfo, uint32_t *count)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
           "Entering PDS_GenericAlert_updateGenericAlertInfo()uiProfileID = %d, bDeleteInfo = %d, puiCount = %d",
           profileId, static_cast<int>(deleteInfo), count != nullptr ? static_cast<int>(*count) : 0);
    Folder folder;
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    if (st != PLANG_OK)
        return st;
    Index index;
    st = readIndex(folder.f, index);
    if (st != PLANG_OK)
        return st;
    bool matched = false;
    for (uint32_t i = 0; i < PDS_GENALERT_SLOTS; ++i) {
        Slot &s = index.slot[i];
        if (s.assigned != 1 || s.profileId != profileId)
            continue;
        matched = true;
        if (deleteInfo == 1) {
            // Zeroing clears assigned, which is what makes the slot free again once the index is
            // written.
            memset(&s, 0, sizeof s);
            Folder slot;
            // The outcome of the clearing is not checked: the index decides whether a slot is in
            // use, and a later alert rewrites all five strings.
            if (openSlot(folder.f, i + 1, &slot.f) == PLANG_OK)
                PPMS_IRegFolder_clear(slot.f);
        } else {
            ++s.retries;
            // If both slots belong to the profile, both are incremented and the caller sees the
            // value of slot 1.
            if (count != nullptr)
                *count = s.retries;
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
                   "PDS_GenericAlert_updateGenericAlertInfo(): GenAlert retry count is incremented to %d",
                   static_cast<int>(s.retries));
        }
    }
    // One write covers all changed slots. Without a match nothing is written and the result is
    // still PLANG_OK.
    if (matched) {
        DM_Status written = writeIndex(folder.f, index);
        if (written != PLANG_OK)
            return written;
    }
    return st;
}

DM_Status PDS_GenericAlert_destroyGenericAlert(uint16_t profileId)
{
    return PDS_GenericAlert_updateGenericAlertInfo(profileId, 1, nullptr);
}

// Without a matching alert it returns PLANG_OK and leaves *count alone, so the caller should
// preset it; the log line reads it as well.
DM_Status PDS_GenericAlert_getGenericAlertRetryCnt(uint16_t profileId, uint32_t *count)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_GenericAlert_getGenericAlertRetryCnt()uiProfileID = %d, puiCount = %d",
           profileId, count != nullptr ? static_cast<int>(*count) : 0);
    if (count == nullptr)
        return 1;
    Folder folder;
    Index index;
    DM_Status st = openIndex(folder, index, "PDS_GenericAlert_getGenericAlertRetryCnt(): GA is not present");
    if (st != PLANG_OK)
        return st;
    for (const Slot &s : index.slot) {
        if (s.assigned == 1 && s.profileId == profileId) {
            *count = s.retries;
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_GenericAlert_getGenericAlertRetryCnt(): GenAlert retry count is %d",
                   static_cast<int>(s.retries));
        }
    }
    return PLANG_OK;
}

// Takes the status code from the alert's data string, which must consist of decimal digits only.
// Without a matching slot it returns PLANG_OK and *code keeps its value.
DM_Status PDS_GenericAlert_getGenericAlertStatusCode(uint16_t profileId, uint32_t *code)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_GenericAlert_getGenericAlertStatusCode()uiProfileID = %d",
           profileId);
    if (code == nullptr)
        return 1;
    Folder folder;
    Index index;
    DM_Status st = openIndex(folder, index, "PDS_GenericAlert_getGenericAlertStatusCode(): GA is not present");
    if (st != PLANG_OK)
        return st;
    for (uint32_t i = 0; i < PDS_GENALERT_SLOTS; ++i) {
        if (index.slot[i].assigned != 1 || index.slot[i].profileId != profileId)
            continue;
        Folder slot;
        PLang_UChar *data = nullptr;
        st = openSlot(folder.f, i + 1, &slot.f);
        if (st == PLANG_OK)
            st = readString(slot.f, kData, &data);
        uint32_t value = 0;
        // Missing or empty data fails at once, and the loop below is then not entered.
        bool digits = data != nullptr && data[0] != 0;
        for (uint32_t k = 0; digits && data[k] != 0; ++k) {
            // The limit is tested before multiplying, so value cannot wrap: 0x19999998 is
            // 429496728, and times 10 plus 9 gives 4294967289, which fits 32 bits. "200" runs
            // through 2, 20 and 200.
            digits = data[k] >= '0' && data[k] <= '9' && value <= 0x19999998u;
            value = value * 10 + static_cast<uint32_t>(data[k] - '0');
        }
        // Freed ahead of the status and digit checks, so that each way out below is covered.
        free(data);
        if (st != PLANG_OK)
            return st;
        // A result that is not a decimal number leaves the code as it was.
        if (!digits)
            return 1;
        *code = value;
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Entering PDS_GenericAlert_getGenericAlertStatusCode()Value = %d",
               static_cast<int>(value));
    }
    return PLANG_OK;
}
