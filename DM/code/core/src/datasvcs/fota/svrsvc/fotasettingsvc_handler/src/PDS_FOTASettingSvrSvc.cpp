// The package store under "FOTASettings/PACKAGEDATA": the stored value of a
// package, id allocation and the folder-name keys.
#include "PDS_FOTASettingSvrSvcHandler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PDS_FOTASettingStore.hpp"
#include "PLang_Status.h"
#include "PPMS_IRegistrySvc.h"

using namespace dmsettings;
using namespace fotasettings;

namespace {

// Has to match the number of entries in slot(), because the size, encode, decode and clear loops
// all run to it.
constexpr uint32_t kStringCount = 9;
constexpr uint32_t kTypeText = 2;
constexpr uint32_t kTypeBlob = 9;
// Written after each string. The decoder steps over this unit without comparing it.
constexpr PLang_UChar kSeparator = 0x0030;
const PLang_UChar kPackageData[] = {'F', 'O', 'T', 'A', 'S', 'e', 't', 't', 'i', 'n', 'g', 's', '/',
                                    'P', 'A', 'C', 'K', 'A', 'G', 'E', 'D', 'A', 'T', 'A', 0};

// The nine strings in their stored order.
PLang_UChar **slot(PDS_FOTACompletePkgInfo *r, uint32_t i)
{
    // This order is the storage format. Moving an entry would make records that are already stored
    // decode into the wrong fields.
    PLang_UChar **v[kStringCount] = {&r->pkgName,    &r->pkgPath,       &r->downloadUrl,
                                     &r->promptBeforeDownload, &r->promptBeforeInstall, &r->nodeName,
                                     &r->downloadAndUpdateUrl, &r->pkgVersion, &r->correlator};
    return v[i];
}

const PLang_UChar *string(const PDS_FOTACompletePkgInfo *r, uint32_t i)
{
    // The cast only lets slot() serve const records too; the pointer is read and nothing is
    // changed through it.
    return *slot(const_cast<PDS_FOTACompletePkgInfo *>(r), i);
}

void putTail(const PDS_FOTACompletePkgInfo *r, uint8_t *b)
{
    // Tail layout: two 16-bit ids fill bytes 0-3, eighteen 32-bit words bytes 4-75, three 64-bit
    // times bytes 76-99 and the last word bytes 100-103, which makes 104. The id has to stay
    // first, because write() patches it there.
    put16(b + 0, r->usPkgID);
    put16(b + 2, r->dmProfileId);
    const uint32_t words[] = {r->askCountBeforeDownload, r->askIntervalBeforeDownload, r->askTimeoutBeforeDownload,
                              r->askCountBeforeInstall,  r->askIntervalBeforeInstall,  r->askTimeoutBeforeInstall,
                              r->retryCount,             r->reservedCounter,           r->deferralTime,
                              r->estimatedDownloadTime,  r->estimatedInstallTime,      r->ePkgState,
                              r->severity,               r->mandatory,                 r->execType,
                              r->fwType,                 r->noPendingReq,              r->reserved};
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        put32(b + 4 + 4 * i, words[i]);
    put64(b + 76, static_cast<int64_t>(r->postponementTime));
    put64(b + 84, static_cast<int64_t>(r->timeStamp));
    put64(b + 92, static_cast<int64_t>(r->lastAttemptTime));
    put32(b + 100, r->eDldType);
}

void getTail(const uint8_t *b, PDS_FOTACompletePkgInfo *r)
{
    r->usPkgID = get16(b + 0);
    r->dmProfileId = get16(b + 2);
    // The same fields in the same order as in putTail(). A field added or moved in one has to
    // change in the other, and the offsets from 76 on with it.
    uint32_t *words[] = {&r->askCountBeforeDownload, &r->askIntervalBeforeDownload, &r->askTimeoutBeforeDownload,
                         &r->askCountBeforeInstall,  &r->askIntervalBeforeInstall,  &r->askTimeoutBeforeInstall,
                         &r->retryCount,             &r->reservedCounter,           &r->deferralTime,
                         &r->estimatedDownloadTime,  &r->estimatedInstallTime,      &r->ePkgState,
                         &r->severity,               &r->mandatory,                 &r->execType,
                         &r->fwType,                 &r->noPendingReq,              &r->reserved};
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        *words[i] = get32(b + 4 + 4 * i);
    r->postponementTime = static_cast<uint64_t>(get64(b + 76));
    r->timeStamp = static_cast<uint64_t>(get64(b + 84));
    r->lastAttemptTime = static_cast<uint64_t>(get64(b + 92));
    r->eDldType = get32(b + 100);
}

// The package id as decimal UTF-16 text, terminated; gives the digits.
uint32_t idText(uint16_t id, PLang_UChar out[8])
{
    // The largest id, 65535, takes five digits and a terminator, so eight places are enough. The
    // loop runs to n inclusive to copy the terminator as well.
    char digits[8];
    int n = snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(id));
    for (int i = 0; i <= n; ++i)
        out[i] = static_cast<PLang_UChar>(digits[i]);
    return static_cast<uint32_t>(n);
}

// The package's subfolder, named by the text under key <id>.
DM_Status openPackage(PPMS_IRegFolder *data, uint16_t id, PPMS_IRegFolder **out)
{
    // A package is found in two steps: key <id> in PACKAGEDATA gives a folder name, and that name
    // is opened below the same folder.
    uint8_t *name = nullptr;
    uint32_t size = 0, type = 0;
    DM_Status st = PPMS_IRegFolder_getValue(data, id, &name, &size, &type);
    if (st != PLANG_OK)
        return st;
    // The registry ends every value with two zero bytes: the text is terminated.
    st = PPMS_IRegFolder_getFolderByPath(data, reinterpret_cast<PLang_UChar *>(name), out);
    free(name);
    return st;
}

// PACKAGEDATA and the subfolder of package `id`.
DM_Status openRecord(uint16_t id, Folder *data, Folder *package)
{
    // The data folder stays open in the caller's holder beside the package's folder, since a
    // deletion needs both.
    DM_Status st = openPackageData(&data->f);
    if (st == PLANG_OK)
        st = openPackage(data->f, id, &package->f);
    return st;
}

// The lowest of 1-10 that no key holds.
DM_Status newId(PPMS_IRegFolder *data, uint16_t *id)
{
    Keys keys;
    DM_Status st = PPMS_IRegFolder_getKeys(data, &keys.ids, &keys.count);
    // An empty folder is reported as an error status rather than as a count of 0, so the first
    // package is handled here.
    if (st == PPMS_REG_E_NO_KEY) {
        *id = 1;
        return PLANG_OK;
    }
    if (st != PLANG_OK)
        return st;
    if (keys.count >= PDS_FOTASETTING_MAX_PKGS) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Profiles FULL error has been returned in validateADD");
        return PDS_FOTASETTING_E_FULL;
    }
    // Ids of deleted packages are used again: with keys 1, 2 and 4 the new id is 3. Fewer than ten
    // keys are left at this point, so at least one candidate is free.
    for (uint16_t candidate = 1; candidate <= PDS_FOTASETTING_MAX_PKGS; ++candidate) {
        bool used = false;
        for (uint32_t i = 0; i < keys.count && !used; ++i)
            used = keys.ids[i] == candidate;
        if (!used) {
            *id = candidate;
            return PLANG_OK;
        }
    }
    return PDS_FOTASETTING_E_NO_ID;
}

DM_Status write(PPMS_IRegFolder *data, PDS_FOTACompletePkgInfo *record, int32_t add, uint8_t *value, uint32_t size)
{
    // A new package first gets its key, because openPackage() below finds the subfolder through
    // it. The caller has a transaction open, so a later failure does not leave the key behind
    // alone.
    if (add) {
        uint16_t id = 0;
        DM_Status st = newId(data, &id);
        if (st != PLANG_OK)
            return st;
        PLang_UChar text[8];
        uint32_t digits = idText(id, text);
        // The size counts bytes without the terminator: id 10 is stored as two units, 4 bytes.
        st = PPMS_IRegFolder_setValue(data, id, kTypeText, text, 2 * digits);
        if (st != PLANG_OK)
            return st;
        // Set before the record itself is written. If a later step fails,
        // PDS_FOTASettingSvrSvc_setCompletePkgInfo() puts the old id back.
        record->usPkgID = id;
    }
    Folder package;
    DM_Status st = openPackage(data, record->usPkgID, &package.f);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "error has occure while validating the package in PDS_FOTASettingSvrSvc_setCompletePkgInfo");
        return st;
    }
    // The tail carries the id, which a new package has only now.
    put16(value + size - 1 - PDS_FOTASETTING_TAIL_SIZE, record->usPkgID);
    return PPMS_IRegFolder_setValue(package.f, PDS_FOTASETTING_KEY_RECORD, kTypeBlob, value, size);
}

} // namespace

DM_Status fotasettings::openPackageData(PPMS_IRegFolder **out) { return openModuleFolder(kPackageData, out); }

DM_Status fotasettings::packageIds(Keys *keys)
{
    Folder data;
    DM_Status st = openPackageData(&data.f);
    // The keys of PACKAGEDATA are the package ids themselves, so the key list needs no conversion.
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getKeys(data.f, &keys->ids, &keys->count);
    return st;
}

void PDS_FOTACompletePkgInfo_clear(PDS_FOTACompletePkgInfo *record)
{
    if (record == nullptr)
        return;
    // Strings that were not set are null, which free() accepts. Zeroing the record afterwards
    // makes a second clear harmless.
    for (uint32_t i = 0; i < kStringCount; ++i)
        free(*slot(record, i));
    memset(record, 0, sizeof *record);
}

DM_Status PDS_FOTASettingSvrSvc_encodePkgInfo(const PDS_FOTACompletePkgInfo *record, uint8_t **value,
                                              uint32_t *size)
{
    if (record == nullptr || value == nullptr || size == nullptr)
        return PLANG_E_NULL;
    // Lengths from the server are unbounded: the sum is taken in 64 bits
    // and checked against the buffer before anything is built.
    uint64_t total = PDS_FOTASETTING_TAIL_SIZE + 1;
    // Each string takes 2 bytes of length, 2 per unit and 2 for the separator: four units take 2 *
    // (4 + 2) = 12 bytes. Nine empty strings give 36 + 105 = 141 bytes in all.
    for (uint32_t i = 0; i < kStringCount; ++i)
        total += 2 * (static_cast<uint64_t>(ulen(string(record, i))) + 2);
    // The limit leaves room for 1679 units over all nine strings: 105 + 2 * (1679 + 18) = 3499
    // bytes, while one unit more would need 3501.
    if (total > PDS_FOTASETTING_BUFFER_SIZE) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "package record of %llu bytes exceeds the writer's buffer",
               static_cast<unsigned long long>(total));
        return PDS_FOTASETTING_E_TOO_LONG;
    }
    // The zeroed block also supplies the final zero byte, which nothing below writes.
    auto *out = static_cast<uint8_t *>(calloc(static_cast<size_t>(total), 1));
    if (out == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory allocation failure in PDS_FOTASettingSvc_serialiazePkgContent");
        return PLANG_E_NO_MEMORY;
    }
    uint8_t *at = out;
    for (uint32_t i = 0; i < kStringCount; ++i) {
        const PLang_UChar *s = string(record, i);
        uint32_t n = ulen(s);
        // The cast loses nothing, since the size check above keeps each length far below 65536.
        put16(at, static_cast<uint16_t>(n));
        at += 2;
        for (uint32_t k = 0; k < n; ++k, at += 2)
            put16(at, s[k]);
        put16(at, kSeparator);
        at += 2;
    }
    // The tail now starts at total - 105. write() counts back from the end by the same amount to
    // find the id, so nothing may be added after the tail without changing it there.
    putTail(record, at);
    *value = out;
    *size = static_cast<uint32_t>(total);
    return PLANG_OK;
}

DM_Status PDS_FOTASettingSvrSvc_decodePkgInfo(const uint8_t *value, uint32_t size, PDS_FOTACompletePkgInfo *record)
{
    if (value == nullptr || record == nullptr)
        return PLANG_E_NULL;
    // Clearing frees whatever the string pointers hold, so the caller has to pass a record that
    // was zeroed or filled before, not raw memory.
    PDS_FOTACompletePkgInfo_clear(record);
    uint64_t at = 0;
    for (uint32_t i = 0; i < kStringCount; ++i) {
        if (at + 2 > size)
            break;
        uint32_t n = get16(value + at);
        at += 2;
        // The string and its separator have to lie inside the value. In a value of 141 bytes a
        // first length of 100 would need 2 + 200 + 2 = 204, so the position is moved past the end
        // and the check after the loop refuses the record.
        if (at + 2 * static_cast<uint64_t>(n) + 2 > size) {
            at = size + 1;
            break;
        }
        // One zeroed unit more than the length terminates the string. An empty string still gets
        // its own block, so a null slot after the loop means that the string was not reached.
        auto *s = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
        if (s == nullptr) {
            PDS_FOTACompletePkgInfo_clear(record);
            return PLANG_E_NO_MEMORY;
        }
        for (uint32_t k = 0; k < n; ++k)
            s[k] = get16(value + at + 2 * k);
        *slot(record, i) = s;
        at += 2 * static_cast<uint64_t>(n) + 2;
    }
    // The last slot is filled only when all nine strings were read, so testing it covers the
    // earlier ones. The zero byte after the tail is not required here.
    if (at + PDS_FOTASETTING_TAIL_SIZE > size || *slot(record, kStringCount - 1) == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "stored package record of %u bytes is damaged",
               static_cast<unsigned>(size));
        // Strings decoded before the damage was found are freed, and the caller gets an all-zero
        // record with the error.
        PDS_FOTACompletePkgInfo_clear(record);
        return PDS_FOTASETTING_E_NONE;
    }
    getTail(value + at, record);
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_DETAIL, "After deserialize pstPkgInfo->eDldType = %d",
           static_cast<int>(record->eDldType));
    return PLANG_OK;
}

DM_Status PDS_FOTASettingSvrSvc_getCompletePkgInfo(PDS_FOTACompletePkgInfo *record, uint16_t id)
{
    if (record == nullptr)
        return PLANG_E_NULL;
    // Done before the folders are opened, so a failed lookup also leaves an empty record. The
    // record must already be zeroed or filled, as for the decoder.
    PDS_FOTACompletePkgInfo_clear(record);
    Folder data, package;
    DM_Status st = openRecord(id, &data, &package);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "Error has been occured while returning thefolder name in PDS_FOTASettingSvrSvc_getCompletePkgInfo");
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "PkgId=%d, Errorcode=%d", static_cast<int>(id), static_cast<int>(st));
        return st;
    }
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    st = PPMS_IRegFolder_getValue(package.f, PDS_FOTASETTING_KEY_RECORD, &value, &size, &type);
    if (st == PLANG_OK)
        st = PDS_FOTASettingSvrSvc_decodePkgInfo(value, size, record);
    // Also reached when the read failed; the pointer starts as null for that case.
    free(value);
    return st;
}

DM_Status PDS_FOTASettingSvrSvc_setCompletePkgInfo(PDS_FOTACompletePkgInfo *record, int32_t add)
{
    if (record == nullptr)
        return PLANG_E_NULL;
    // The value is built first: a record that would not fit is refused
    // before a new package's key is written.
    uint8_t *value = nullptr;
    uint32_t size = 0;
    DM_Status st = PDS_FOTASettingSvrSvc_encodePkgInfo(record, &value, &size);
    if (st != PLANG_OK)
        return st;
    Folder data;
    st = openPackageData(&data.f);
    if (st == PLANG_OK)
        st = begin_transaction(data.f);
    // No transaction is open on this path, so only the encoded value has to be released.
    if (st != PLANG_OK) {
        free(value);
        return st;
    }
    uint16_t before = record->usPkgID;
    // The key and the record are written together or not at all.
    st = write(data.f, record, add, value, size);
    // Called after a failed write as well, with 0 instead of 1, because the transaction opened
    // above has to be closed either way. The first error is the one reported.
    DM_Status closed = commit_transaction(data.f, st == PLANG_OK ? 1 : 0);
    if (st == PLANG_OK)
        st = closed;
    // An id taken for a package that was not stored must not stay in the record, or the caller
    // would take it for an existing package.
    if (st != PLANG_OK)
        record->usPkgID = before;
    free(value);
    return st;
}

DM_Status PDS_FOTASettingSvrSvc_deleteCompletePkgInfo(uint16_t id)
{
    Folder data, package;
    // The subfolder has to be opened before the key is removed, since the key holds its name. An
    // id without a key ends here with nothing changed.
    DM_Status st = openRecord(id, &data, &package);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "package does not exists for the given package ID in PDS_FOTASettingSvrSvc_deleteCompletePkgInfo");
        return st;
    }
    st = begin_transaction(data.f);
    if (st != PLANG_OK)
        return st;
    // Key and subfolder go in one transaction. With only the first step done, the old record would
    // stay in a folder that no key leads to.
    st = PPMS_IRegFolder_removeValue(data.f, id);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_clear(package.f);
    DM_Status closed = commit_transaction(data.f, st == PLANG_OK ? 1 : 0);
    return st == PLANG_OK ? closed : st;
}
