// The test setting service: one opaque record in the registry.
#include "PDS_TestDMSettingSvc.h"

#include <cstdlib>
#include <cstring>

#include "PDS_DMProfile.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"

using namespace dmsettings;

namespace {

// The closing 0 ends the path, since no length travels with it to openModuleFolder or
// folderExists. Every record call here works on this one folder, so the service holds at most one
// record.
const PLang_UChar kFolder[] = {'.', '/', 'D', 'M', '/', 'T', 'E', 'S', 'T', 'N', 'O', 'N', 'E', 0};
// The string has a key of its own because its length varies, while the blob under kKeyRecord is
// written at a fixed size.
constexpr uint32_t kKeyRecord = 1, kKeyString = 2, kTypeBlob = 9, kTypeBytes = 5;

} // namespace

DM_Status PDS_TestDMSettingSvc_create(PDS_TestDMSettingSvc **svc)
{
    if (svc == nullptr)
        return PDS_TESTDMSETTING_E_NULL;
    *svc = static_cast<PDS_TestDMSettingSvc *>(calloc(1, sizeof(PDS_TestDMSettingSvc)));
    return *svc == nullptr ? PLANG_E_NO_MEMORY : PLANG_OK;
}

DM_Status PDS_TestDMSettingSvc_destroy(PDS_TestDMSettingSvc *svc)
{
    if (svc == nullptr)
        return PDS_TESTDMSETTING_E_NULL;
    free(svc);
    return PLANG_OK;
}

// Takes the record over: once both arguments are non-null it is freed on success and on failure
// alike, so the caller must not touch it afterwards. A return for a null argument leaves it with
// the caller.
DM_Status PDS_TestDMSettingSvc_setProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile *record)
{
    if (svc == nullptr || record == nullptr)
        return PDS_TESTDMSETTING_E_NULL;
    Folder folder;
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    // The string goes first and the blob follows only if that worked, so a failed string write
    // leaves the stored blob as it was. The length leaves out the terminating zero: "abc" is
    // stored as 3 bytes.
    if (st == PLANG_OK && record->string != nullptr) {
        st = PPMS_IRegFolder_setValue(folder.f, kKeyString, kTypeBytes, record->string,
                                      static_cast<uint32_t>(strlen(record->string)));
        free(record->string);
        // destroyProfileInfo below frees record->string again, so the pointer has to be null by
        // then.
        record->string = nullptr;
    }
    if (st == PLANG_OK) {
        // Zeroed first, so that bytes covered by neither head nor tail are stored as 0. Offset 68
        // for the tail must match the one getProfileInfo reads from.
        uint8_t stored[PDS_TESTDMSETTING_SIZE] = {};
        memcpy(stored, record->head, sizeof record->head);
        memcpy(stored + 68, record->tail, sizeof record->tail);
        st = PPMS_IRegFolder_setValue(folder.f, kKeyRecord, kTypeBlob, stored, sizeof stored);
    }
    PDS_TestDMSettingSvc_destroyProfileInfo(record);
    return st;
}

// Refuses to overwrite: an existing folder counts as an existing record. The record is taken over
// only when setProfileInfo is reached; after a duplicate or a failed base open it still belongs to
// the caller.
DM_Status PDS_TestDMSettingSvc_addProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile *record)
{
    if (svc == nullptr || record == nullptr)
        return PDS_TESTDMSETTING_E_NULL;
    Folder base;
    DM_Status st = openModuleBase(&base.f);
    if (st != PLANG_OK)
        return st;
    if (PPMS_IRegFolder_folderExists(base.f, kFolder) == 1)
        return PDS_DMPROFILE_E_DUP_NAME;
    return PDS_TestDMSettingSvc_setProfileInfo(svc, record);
}

DM_Status PDS_TestDMSettingSvc_getProfileInfo(PDS_TestDMSettingSvc *svc, PDS_TestDMProfile **record)
{
    if (svc == nullptr || record == nullptr)
        return PDS_TESTDMSETTING_E_NULL;
    Folder folder;
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getValue(folder.f, kKeyRecord, &value, &size, &type);
    // A missing key becomes the profile-level code, so callers can tell "no record yet" from a
    // registry failure.
    if (st == PPMS_REG_E_NO_KEY)
        st = PDS_DMPROFILE_E_NOT_FOUND;
    if (st != PLANG_OK)
        return st;
    auto *out = static_cast<PDS_TestDMProfile *>(calloc(1, sizeof(PDS_TestDMProfile)));
    if (out == nullptr) {
        free(value);
        return PLANG_E_NO_MEMORY;
    }
    uint8_t stored[PDS_TESTDMSETTING_SIZE] = {};
    // Copies the smaller of the two sizes. A stored value of 68 bytes, for example, leaves the
    // tail all zero, and a longer value is cut at the buffer's end.
    memcpy(stored, value, size < sizeof stored ? size : sizeof stored);
    free(value);
    memcpy(out->head, stored, sizeof out->head);
    memcpy(out->tail, stored + 68, sizeof out->tail);
    uint8_t *text = nullptr;
    // The string is optional: if it cannot be read, out->string stays null from calloc and the
    // call still succeeds. The caller releases the result with destroyProfileInfo.
    if (PPMS_IRegFolder_getValue(folder.f, kKeyString, &text, &size, &type) == PLANG_OK)
        out->string = reinterpret_cast<PLang_Char *>(text); // ends in zero bytes
    *record = out;
    return PLANG_OK;
}

DM_Status PDS_TestDMSettingSvc_deleteProfileInfo(void)
{
    Folder folder;
    DM_Status st = openModuleFolder(kFolder, &folder.f);
    return st == PLANG_OK ? PPMS_IRegFolder_clear(folder.f) : st;
}

DM_Status PDS_TestDMSettingSvc_destroyProfileInfo(PDS_TestDMProfile *record)
{
    if (record == nullptr)
        return PLANG_OK;
    free(record->string);
    free(record);
    return PLANG_OK;
}
