// Proxy profiles in the registry. Every text of the stored form is written
// and read unit by unit in little-endian order; every decoded length is
// checked against what was read.
#include "DM_NoMemory.h"
#include "PComm_ProxySettingSvc.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using UText = std::basic_string<PLang_UChar>;

// Key of the encoded profile inside a profile's own sub-folder. writeBlob and readBlob must use
// the same number, or stored profiles no longer turn up.
constexpr uint32_t kBlobKey = 12;
// The type tags are passed only when writing. The readers here fetch the type but never compare
// it, so length checks alone decide whether a value is usable.
constexpr uint32_t kTypeText = 2;
constexpr uint32_t kTypeBlob = 9;

// The cast through unsigned char stops sign extension: where char is signed, byte 0xE9 would
// otherwise become unit 0xFFE9 instead of 0x00E9.
UText ascii(const char *s)
{
    UText out;
    for (; *s != 0; ++s)
        out += static_cast<PLang_UChar>(static_cast<unsigned char>(*s));
    return out;
}

// Counts units up to the terminating zero, not bytes. Null counts as 0, so a null text is encoded
// exactly like an empty one and comes back from decodeProfile as an empty string, not as null.
size_t ulen(const PLang_UChar *s)
{
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

// Returns a zero-terminated copy from malloc that the caller must free, or null when memory runs
// out. s may be null only when n is 0, since the copy is then skipped.
PLang_UChar *ucopy(const PLang_UChar *s, size_t n)
{
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    if (n > 0)
        memcpy(out, s, n * sizeof(PLang_UChar));
    out[n] = 0;
    return out;
}

// Null equals nothing, not even another null. The lengths are compared first so that memcmp never
// reads past the shorter text.
bool uequal(const PLang_UChar *a, const PLang_UChar *b)
{
    size_t n = ulen(a);
    return a != nullptr && b != nullptr && n == ulen(b) && memcmp(a, b, n * sizeof(PLang_UChar)) == 0;
}

// Units as little-endian bytes and back.
std::vector<uint8_t> leBytes(const UText &t)
{
    // The low byte goes first whatever the machine's own byte order is: unit 0x1234 becomes 34 12.
    // No terminator is added, so the stored length alone marks the end.
    std::vector<uint8_t> out;
    for (PLang_UChar u : t) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

UText fromLe(const uint8_t *bytes, uint32_t length)
{
    UText out;
    // Testing i + 1 drops an odd last byte instead of reading beyond the value: a length of 3
    // gives one unit. With length 0 the bytes are never touched, so null is fine there.
    for (uint32_t i = 0; i + 1 < length; i += 2)
        out += static_cast<PLang_UChar>(bytes[i] | bytes[i + 1] << 8);
    return out;
}

// n units stored little-endian, as a new string.
PLang_UChar *leCopy(const uint8_t *bytes, uint32_t n)
{
    // The caller must already have checked that 2 * n bytes are readable, as decodeProfile does.
    // The result comes from malloc and is released with free.
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<PLang_UChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out[n] = 0;
    return out;
}

// Owns one registry folder handle and destroys it at scope end, so early returns need no cleanup.
// Copying is disabled because two owners would destroy the same handle twice.
class Folder {
public:
    Folder() = default;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder()
    {
        if (f_ != nullptr)
            PPMS_IRegFolder_destroyIns(f_);
    }
    PPMS_IRegFolder *get() const { return f_; }
    // Lets an open call store its handle here. A handle already held is not released first, so use
    // each Folder for one open only.
    PPMS_IRegFolder **out() { return &f_; }

private:
    PPMS_IRegFolder *f_ = nullptr;
};

// Opens the root from which the profile folders and the name references are reached. Transactions
// are begun on this folder too.
DM_Status openBase(PComm_ProxySettingSvc *svc, Folder &base)
{
    return PPMS_IRegistrySvc_getRegFolder(svc->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, base.out());
}

DM_Status openSub(const Folder &parent, const PLang_UChar *relative, Folder &out)
{
    return PPMS_IRegFolder_getFolderByPath(parent.get(), relative, out.out());
}
DM_Status openSub(const Folder &parent, const UText &relative, Folder &out)
{
    return openSub(parent, relative.c_str(), out);
}

// The base folder and its sub-folder `relative`.
DM_Status openBaseAnd(PComm_ProxySettingSvc *svc, Folder &base, const char *relative, Folder &out)
{
    DM_Status st = openBase(svc, base);
    return st == PLANG_OK ? openSub(base, ascii(relative), out) : st;
}

// The sub-folder of "dm/proxy" that holds profile `id`, and its name.
DM_Status idFolderName(const Folder &proxy, uint16_t id, UText *name);
// Finds a profile in two steps: the value under key `id` in "dm/proxy" gives a folder name, and
// that folder holds the profile. For id 3, addProfile stores the text "3", so the profile lies in
// "dm/proxy/3".
DM_Status openProfile(PComm_ProxySettingSvc *svc, Folder &base, Folder &proxy, uint16_t id, UText *name, Folder &sub)
{
    DM_Status st = openBaseAnd(svc, base, "dm/proxy", proxy);
    if (st == PLANG_OK)
        st = idFolderName(proxy, id, name);
    return st == PLANG_OK ? openSub(proxy, *name, sub) : st;
}

// Turns the registry's missing-key status into the profile-level one; every other status, success
// included, passes through unchanged.
DM_Status noId(DM_Status st) { return st == PPMS_REG_E_NO_KEY ? PCOMM_PROXY_E_NO_ID : st; }

// The stored profile of one sub-folder of "dm/proxy"; `found` false when
// nothing was stored there.
DM_Status readBlob(const Folder &sub, PComm_ProxyInfo *record, bool *found)
{
    *found = false;
    uint8_t *value = nullptr;
    uint32_t length = 0, type = 0;
    DM_Status st = PPMS_IRegFolder_getValue(sub.get(), kBlobKey, &value, &length, &type);
    // An empty value is not an error: the status stays PLANG_OK with `found` false. Callers must
    // therefore test `found`, not just the status, before using the record.
    if (st == PLANG_OK && value != nullptr && length > 0) {
        // When decoding fails it has already freed its partial strings and nulled them, so the
        // record owns nothing unless `found` is true.
        st = PComm_ProxySettingSvc_decodeProfile(value, length, record);
        *found = st == PLANG_OK;
    }
    free(value);
    return st;
}

// The name of the sub-folder of "dm/proxy" that holds profile `id`.
DM_Status idFolderName(const Folder &proxy, uint16_t id, UText *name)
{
    uint8_t *value = nullptr;
    uint32_t length = 0, type = 0;
    DM_Status st = PPMS_IRegFolder_getValue(proxy.get(), id, &value, &length, &type);
    // The value gets its holder before fromLe runs, because growing the string can throw and a
    // plain free further down would then be skipped.
    DM_Freed<uint8_t> held(value);
    if (st == PLANG_OK)
        *name = fromLe(value, length);
    return noId(st);
}

// 5014 when another stored profile (not the sub-folder `own`) has the name;
// otherwise the status of reading the last compared sub-folder.
DM_Status checkDuplicate(const Folder &proxy, const PLang_UChar *name, const UText *own)
{
    PLang_UChar **names = nullptr;
    uint32_t count = 0;
    if (PPMS_IRegFolder_getFolders(proxy.get(), &names, &count) != PLANG_OK)
        return PLANG_OK;
    DM_Status last = PLANG_OK, result = PLANG_OK;
    for (uint32_t i = 0; i < count; ++i) {
        // `own` leaves out the profile being updated, which would otherwise clash with its own
        // unchanged name. After a match the loop keeps going without further reads, since each
        // names[i] still has to be freed.
        if (result == PLANG_OK && !(own != nullptr && uequal(names[i], own->c_str()))) {
            Folder sub;
            last = openSub(proxy, names[i], sub);
            PComm_ProxyInfo scratch{};
            bool found = false;
            if (last == PLANG_OK)
                last = readBlob(sub, &scratch, &found);
            // A null name matches nothing, so a profile added without a name passes this check.
            if (found && name != nullptr && uequal(scratch.name, name))
                result = PCOMM_PROXY_E_DUPLICATE;
            PComm_ProxySettingSvc_freeProfileStrings(&scratch);
        }
        free(names[i]);
    }
    free(names);
    return result != PLANG_OK ? result : last;
}

size_t blobLength(const PComm_ProxyInfo *r)
{
    // Five texts at two bytes per unit, five two-byte length headers, and a 14-byte tail: id 2,
    // reserved 3, flag 1, zeros 8. Port "80", name "p", address "h" and no credentials give 2 * (4
    // + 5) + 14 = 32 bytes. This must stay in step with encodeProfile, which relies on it to stay
    // inside its fixed buffer.
    return 2 * (ulen(r->port) + ulen(r->name) + ulen(r->address) + ulen(r->userName) + ulen(r->password) + 5) + 14;
}

// A profile the stored form cannot hold.
bool tooLarge(const PComm_ProxyInfo *r)
{
    // Each text has its own limit besides the total, because its length is stored in a single
    // byte. PCOMM_PROXY_MAX_TEXT must not exceed 255: a text of 256 units would be recorded as
    // length 0.
    for (const PLang_UChar *t : {r->port, r->name, r->address, r->userName, r->password})
        if (ulen(t) > PCOMM_PROXY_MAX_TEXT)
            return true;
    return blobLength(r) > PCOMM_PROXY_BLOB_SIZE;
}

// The writes of one profile as one transaction: kept only when each of them
// and the commit went through, rolled back otherwise, also when memory runs
// out between them.
class Transaction {
public:
    // The folder is borrowed, not owned. Declare the Transaction after its Folder, so that it is
    // destroyed first and can still roll back on a live handle.
    explicit Transaction(PPMS_IRegFolder *f) : f_(f), status_(begin_transaction(f)) {}
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction()
    {
        // Reached with PLANG_OK only if the transaction began and end() was never called, for
        // example when an exception leaves the scope. The argument 0 means roll back.
        if (status_ == PLANG_OK)
            commit_transaction(f_, 0);
    }
    DM_Status status() const { return status_; }
    // The status of the writes, or the commit's when they went through.
    DM_Status end(DM_Status writes)
    {
        status_ = 1; // ended here, not by the destructor
        // The transaction is closed in both cases, with 1 to keep the writes and 0 to drop them. A
        // failed write takes precedence over the rollback's own status, so the caller sees the
        // original cause.
        DM_Status ended = commit_transaction(f_, writes == PLANG_OK ? 1 : 0);
        return writes != PLANG_OK ? writes : ended;
    }

private:
    PPMS_IRegFolder *f_;
    DM_Status status_;
};

DM_Status writeBlob(const Folder &sub, const PComm_ProxyInfo *record)
{
    uint8_t *blob = nullptr;
    uint32_t units = 0;
    DM_Status st = PComm_ProxySettingSvc_encodeProfile(record, &blob, &units);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_setValue(sub.get(), kBlobKey, kTypeBlob, blob, units * 2);
    free(blob);
    return st;
}

} // namespace

extern "C" {

DM_Status PComm_ProxySettingSvc_createIns(PComm_ProxySettingSvc **out)
{
    if (out == nullptr)
        return 1;
    // Zeroed memory leaves registry null when no plug-in context is available; creation still
    // reports success in that case.
    auto *svc = static_cast<PComm_ProxySettingSvc *>(calloc(1, sizeof(PComm_ProxySettingSvc)));
    if (svc == nullptr)
        return 1;
    PPMS_IPluginContext *pc = nullptr;
    if (DM_PPMS_IPluginContext_getContext(&pc) == PLANG_OK && pc != nullptr)
        PPMS_IPluginContext_getRegistrySvc(pc, &svc->registry);
    *out = svc;
    return PLANG_OK;
}

void PComm_ProxySettingSvc_destroy(PComm_ProxySettingSvc *svc) { free(svc); }

// Writes port, name, address, user name and password in that order, then the fixed tail.
// decodeProfile reads by position, so neither order may change alone. On success the caller owns
// *blob and frees it; on failure neither output is touched.
DM_Status PComm_ProxySettingSvc_encodeProfile(const PComm_ProxyInfo *record, uint8_t **blob, uint32_t *units)
{
    if (record == nullptr || blob == nullptr || units == nullptr || tooLarge(record))
        return 1;
    // The buffer has the full fixed size and starts zeroed. tooLarge has already shown that the
    // record fits, so the writes below need no bounds checks.
    auto *out = static_cast<uint8_t *>(calloc(1, PCOMM_PROXY_BLOB_SIZE));
    if (out == nullptr)
        return 1;
    size_t at = 0;
    for (const PLang_UChar *t : {record->port, record->name, record->address, record->userName, record->password}) {
        size_t n = ulen(t);
        // The header is two bytes, the length and a zero. decodeProfile uses just the first and
        // steps over the second.
        out[at++] = static_cast<uint8_t>(n);
        out[at++] = 0;
        for (size_t i = 0; i < n; ++i) {
            out[at++] = static_cast<uint8_t>(t[i]);
            out[at++] = static_cast<uint8_t>(t[i] >> 8);
        }
    }
    out[at++] = static_cast<uint8_t>(record->id);
    out[at++] = static_cast<uint8_t>(record->id >> 8);
    memcpy(out + at, record->reserved, 3);
    at += 3;
    out[at++] = record->flag;
    // Skips eight bytes that calloc left zero. They count towards the stored length, though
    // decodeProfile does not ask for them.
    at += 8;
    // If shrinking fails, realloc leaves the old block valid, so the larger buffer is returned
    // instead and the call still succeeds.
    auto *shrunk = static_cast<uint8_t *>(realloc(out, at));
    *blob = shrunk != nullptr ? shrunk : out;
    *units = static_cast<uint32_t>(at / 2);
    return PLANG_OK;
}

// Rebuilds a record from the stored bytes. On success the record owns five strings to be released
// with freeProfileStrings; on failure it owns none.
DM_Status PComm_ProxySettingSvc_decodeProfile(const uint8_t *blob, uint32_t length, PComm_ProxyInfo *record)
{
    if (blob == nullptr || record == nullptr)
        return 1;
    // Clearing first makes every error path simple: fields not reached yet are null, so freeing
    // all strings is harmless. It also means the record must not own strings on entry, as their
    // pointers would be lost.
    memset(record, 0, sizeof *record);
    PLang_UChar **fields[] = {&record->port, &record->name, &record->address, &record->userName, &record->password};
    uint32_t at = 0;
    for (PLang_UChar **field : fields) {
        if (at + 2 > length) {
            PComm_ProxySettingSvc_freeProfileStrings(record);
            return 1;
        }
        // One byte, so at most 255 units. The check below compares the text's byte count with what
        // is left before anything is copied.
        uint32_t n = blob[at];
        at += 2;
        if (at + 2 * n > length) {
            PComm_ProxySettingSvc_freeProfileStrings(record);
            return 1;
        }
        *field = leCopy(blob + at, n);
        if (*field == nullptr) {
            PComm_ProxySettingSvc_freeProfileStrings(record);
            return 1;
        }
        at += 2 * n;
    }
    // Only id, reserved and flag are required after the texts. In the 32-byte example the texts
    // end at 18, so 24 bytes are enough to decode it.
    if (at + 6 > length) {
        PComm_ProxySettingSvc_freeProfileStrings(record);
        return 1;
    }
    record->id = static_cast<uint16_t>(blob[at] | blob[at + 1] << 8);
    memcpy(record->reserved, blob + at + 2, 3);
    record->flag = blob[at + 5];
    return PLANG_OK;
}

// Stores a new profile under the lowest free id from 1 to 5. Three places are written: the name
// reference, the id key and the encoded profile. On success record->id holds the new id; on
// failure it keeps its old value.
DM_Status PComm_ProxySettingSvc_addProfile(PComm_ProxySettingSvc *svc, PComm_ProxyInfo *record)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || record == nullptr)
            return 1;
        // A record with flag 1 may lack name, address and port; any other must have all three,
        // though they may be empty strings.
        if (record->flag != 1 && (record->name == nullptr || record->address == nullptr || record->port == nullptr))
            return PCOMM_PROXY_E_MISSING;
        if (tooLarge(record))
            return 1;
        Folder base, proxy;
        DM_Status st = openBaseAnd(svc, base, "dm/proxy", proxy);
        if (st != PLANG_OK)
            return st;
        st = checkDuplicate(proxy, record->name, nullptr);
        if (st != PLANG_OK)
            return st;
        uint32_t *keys = nullptr, count = 0;
        // Only an empty folder may read as no profiles: a failed read would
        // hand out the id of one stored already and write over it.
        st = PPMS_IRegFolder_getKeys(proxy.get(), &keys, &count);
        if (st != PLANG_OK && st != PPMS_REG_E_NO_KEY) {
            free(keys);
            return st;
        }
        if (count > 4) {
            free(keys);
            return PCOMM_PROXY_E_FULL;
        }
        uint16_t id = 0;
        // Takes the lowest number not among the keys: with keys 1, 2 and 4 stored, the id is 3. At
        // most four keys get this far, so one of the five candidates is always free.
        for (uint16_t candidate = 1; candidate <= 5 && id == 0; ++candidate) {
            bool taken = false;
            for (uint32_t i = 0; i < count; ++i)
                taken = taken || keys[i] == candidate;
            if (!taken)
                id = candidate;
        }
        free(keys);
        if (id == 0)
            return PCOMM_PROXY_E_FULL;
        PLang_UChar *idText = nullptr;
        uint32_t idLength = 0;
        st = PLang_Integer_toString(id, 10, &idText, &idLength);
        if (st != PLANG_OK)
            return st;
        DM_Freed<PLang_UChar> idHeld(idText);
        UText idName(idText, idLength);
        // The text is stored under the id key without a terminator: id 3 becomes the bytes 33 00,
        // which idFolderName turns back into "3".
        std::vector<uint8_t> idValue = leBytes(idName);
        Folder ref, nameFolder, sub;
        // "dm/proxyRef" maps the other way: one sub-folder per profile name, whose key 1 holds the
        // id. getProfileIdFromName depends on this entry.
        st = openSub(base, ascii("dm/proxyRef"), ref);
        if (st == PLANG_OK && record->flag == 1 && record->name == nullptr) {
            // An unnamed flag 1 profile is named after its id. The copy belongs to the record and
            // is freed with its other strings.
            record->name = ucopy(idName.c_str(), idName.size());
            if (record->name == nullptr)
                return 1;
        }
        if (st == PLANG_OK)
            st = openSub(ref, record->name, nameFolder);
        if (st != PLANG_OK)
            return st;
        // Everything that can be prepared is done before this point, so a failure up to here
        // leaves no registry value to undo.
        Transaction tx(base.get());
        if (tx.status() != PLANG_OK)
            return tx.status();
        // The stored form carries the id; the caller's record gets it only
        // with the profile.
        uint16_t idBefore = record->id;
        record->id = id;
        // The id comes first, low byte first, so id 3 starts with 03 00. The lookup by name reads
        // just these two bytes; the reserved bytes behind them are carried along.
        uint8_t idBytes[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), record->reserved[0],
                              record->reserved[1]};
        st = PPMS_IRegFolder_setValue(nameFolder.get(), 1, kTypeText, idBytes, sizeof idBytes);
        if (st == PLANG_OK)
            st = PPMS_IRegFolder_setValue(proxy.get(), id, kTypeText, idValue.data(), static_cast<uint32_t>(idValue.size()));
        if (st == PLANG_OK)
            st = openSub(proxy, idName, sub);
        if (st == PLANG_OK)
            st = writeBlob(sub, record);
        st = tx.end(st);
        if (st != PLANG_OK)
            record->id = idBefore;
        return st;
    });
}

// On success the caller owns *out and releases it with destroyProxyInfo. PLANG_OK with a null *out
// is possible: the profile's folder exists but its value is empty, so callers must check both.
DM_Status PComm_ProxySettingSvc_getProfilebyID(PComm_ProxySettingSvc *svc, uint16_t id, PComm_ProxyInfo **out)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || out == nullptr)
            return 1;
        *out = nullptr;
        Folder base, proxy, sub;
        UText name;
        DM_Status st = openProfile(svc, base, proxy, id, &name, sub);
        if (st != PLANG_OK)
            return noId(st);
        auto *record = static_cast<PComm_ProxyInfo *>(calloc(1, sizeof(PComm_ProxyInfo)));
        if (record == nullptr)
            return 1;
        bool found = false;
        st = readBlob(sub, record, &found);
        if (found)
            *out = record;
        else
            PComm_ProxySettingSvc_destroyProxyInfo(record);
        // openSub and readBlob can also report a missing key, so the status is mapped here once
        // more.
        return noId(st);
    });
}

// record->id selects the profile to overwrite and is not changed. Unlike addProfile, a name is
// required whatever the flag says.
DM_Status PComm_ProxySettingSvc_updateProfilebyID(PComm_ProxySettingSvc *svc, PComm_ProxyInfo *record)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || record == nullptr)
            return 1;
        if (record->name == nullptr)
            return PCOMM_PROXY_E_MISSING;
        if (tooLarge(record))
            return 1;
        Folder base, proxy, sub;
        UText own;
        DM_Status st = openProfile(svc, base, proxy, record->id, &own, sub);
        if (st == PLANG_OK)
            st = checkDuplicate(proxy, record->name, &own);
        if (st == PLANG_OK)
            st = writeBlob(sub, record);
        return st;
    });
}

DM_Status PComm_ProxySettingSvc_deleteProfileByID(PComm_ProxySettingSvc *svc, uint16_t id)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr)
            return 1;
        Folder base, proxy, ref, nameFolder, sub;
        UText own;
        DM_Status st = openProfile(svc, base, proxy, id, &own, sub);
        if (st == PLANG_OK)
            st = openSub(base, ascii("dm/proxyRef"), ref);
        PComm_ProxyInfo *record = nullptr;
        // The profile is read for its name alone, which is needed to find its entry under
        // "dm/proxyRef".
        if (st == PLANG_OK)
            st = PComm_ProxySettingSvc_getProfilebyID(svc, id, &record);
        // With no profile or an empty name, nameFolder stays unopened, and the null check in the
        // transaction below skips it.
        if (st == PLANG_OK && record != nullptr && record->name != nullptr && record->name[0] != 0)
            st = openSub(ref, record->name, nameFolder);
        PComm_ProxySettingSvc_destroyProxyInfo(record);
        if (st != PLANG_OK)
            return noId(st);
        // All three go or none: a half-deleted profile keeps its id taken or
        // its name claimed with no profile behind it.
        Transaction tx(base.get());
        if (tx.status() != PLANG_OK)
            return tx.status();
        st = PPMS_IRegFolder_deleteKey(proxy.get(), id);
        // A key that is already gone counts as deleted, so the remaining clears still run.
        if (st == PPMS_REG_E_NO_KEY)
            st = PLANG_OK;
        if (st == PLANG_OK)
            st = PPMS_IRegFolder_clear(sub.get());
        if (st == PLANG_OK && nameFolder.get() != nullptr)
            st = PPMS_IRegFolder_clear(nameFolder.get());
        return noId(tx.end(st));
    });
}

// Lists id and name of each profile folder. The caller frees the result with destroyProxyInfoList.
// Having no folders is reported as PCOMM_PROXY_E_NONE, not as an empty list.
DM_Status PComm_ProxySettingSvc_getAllProfiles(PComm_ProxySettingSvc *svc, PComm_ProxyInfoList **out)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || out == nullptr)
            return 1;
        Folder base, proxy;
        DM_Status st = openBaseAnd(svc, base, "dm/proxy", proxy);
        if (st != PLANG_OK)
            return st;
        PLang_UChar **names = nullptr;
        uint32_t count = 0;
        st = PPMS_IRegFolder_getFolders(proxy.get(), &names, &count);
        if (st == PPMS_REG_E_NO_FOLDERS || (st == PLANG_OK && count == 0)) {
            free(names);
            return PCOMM_PROXY_E_NONE;
        }
        if (st != PLANG_OK)
            return st;
        auto *list = static_cast<PComm_ProxyInfoList *>(calloc(1, sizeof(PComm_ProxyInfoList)));
        if (list != nullptr)
            list->entries = static_cast<PComm_ProxyInfoEntry **>(calloc(count, sizeof(PComm_ProxyInfoEntry *)));
        st = list != nullptr && list->entries != nullptr ? PLANG_OK : 1;
        // Runs through all names even after a failure, because each one has to be freed; only the
        // reading stops.
        for (uint32_t i = 0; i < count; ++i) {
            if (st == PLANG_OK) {
                auto *entry = static_cast<PComm_ProxyInfoEntry *>(calloc(1, sizeof(PComm_ProxyInfoEntry)));
                Folder sub;
                PComm_ProxyInfo scratch{};
                bool found = false;
                st = entry == nullptr ? 1 : openSub(proxy, names[i], sub);
                if (st == PLANG_OK)
                    st = readBlob(sub, &scratch, &found);
                if (entry != nullptr) {
                    if (found) {
                        // The name moves from scratch to the entry. Nulling it in scratch keeps
                        // freeProfileStrings below from freeing a string the list now owns.
                        entry->id = scratch.id;
                        entry->name = scratch.name;
                        scratch.name = nullptr;
                    }
                    // The entry is appended even when its folder could not be read, so that
                    // destroyProxyInfoList frees it on failure. A folder with an empty value
                    // leaves an entry with id 0 and a null name.
                    list->entries[list->count++] = entry;
                }
                PComm_ProxySettingSvc_freeProfileStrings(&scratch);
            }
            free(names[i]);
        }
        free(names);
        if (st != PLANG_OK) {
            PComm_ProxySettingSvc_destroyProxyInfoList(list);
            return st;
        }
        *out = list;
        return PLANG_OK;
    });
}

DM_Status PDS_ProxySettingSvc_getProfileIdFromName(PComm_ProxySettingSvc *svc, const PLang_UChar *name, uint16_t *id)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || id == nullptr)
            return 1;
        Folder base, ref, nameFolder;
        DM_Status st = openBaseAnd(svc, base, "dm/proxyRef", ref);
        if (st != PLANG_OK)
            return st;
        // An empty name is rejected before it can be used as a path, and a name folder that cannot
        // be opened is reported as PCOMM_PROXY_E_NONE too.
        if (name == nullptr || name[0] == 0 || openSub(ref, name, nameFolder) != PLANG_OK)
            return PCOMM_PROXY_E_NONE;
        uint8_t *value = nullptr;
        uint32_t length = 0, type = 0;
        st = PPMS_IRegFolder_getValue(nameFolder.get(), 1, &value, &length, &type);
        // A value shorter than two bytes cannot hold an id and is treated like a missing key. *id
        // is written only on success.
        if (st == PLANG_OK && length >= 2)
            *id = static_cast<uint16_t>(value[0] | value[1] << 8);
        else if (st == PLANG_OK)
            st = PPMS_REG_E_NO_KEY;
        free(value);
        return st;
    });
}

// Hands out a separate copy, since the record it comes from is destroyed here; the caller frees
// it. *name stays untouched on failure and also when the stored profile is empty, where the status
// is still PLANG_OK.
DM_Status PDS_ProxySettingSvc_getProfileNameFromId(PComm_ProxySettingSvc *svc, uint16_t id, PLang_UChar **name)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (svc == nullptr || name == nullptr)
            return 1;
        PComm_ProxyInfo *record = nullptr;
        DM_Status st = PComm_ProxySettingSvc_getProfilebyID(svc, id, &record);
        if (st == PLANG_OK && record != nullptr) {
            PLang_UChar *copy = ucopy(record->name, ulen(record->name));
            if (copy == nullptr)
                st = 1;
            else
                *name = copy;
        }
        PComm_ProxySettingSvc_destroyProxyInfo(record);
        return st;
    });
}

// Frees every text but the name, leaving id and name usable. The pointers are nulled, so a later
// freeProfileStrings on the same record does not free them twice.
void PComm_ProxySettingSvc_freeUnusedInfo(PComm_ProxyInfo *record)
{
    if (record == nullptr)
        return;
    for (PLang_UChar **t : {&record->port, &record->address, &record->userName, &record->password}) {
        free(*t);
        *t = nullptr;
    }
}

void PComm_ProxySettingSvc_freeProfileStrings(PComm_ProxyInfo *record)
{
    if (record == nullptr)
        return;
    PComm_ProxySettingSvc_freeUnusedInfo(record);
    free(record->name);
    record->name = nullptr;
}

// For records that were themselves allocated on the heap; those on the stack, like the scratch
// records above, get freeProfileStrings instead. Null is accepted.
void PComm_ProxySettingSvc_destroyProxyInfo(PComm_ProxyInfo *record)
{
    PComm_ProxySettingSvc_freeProfileStrings(record);
    free(record);
}

void PComm_ProxySettingSvc_destroyProxyInfoList(PComm_ProxyInfoList *list)
{
    if (list == nullptr)
        return;
    // count covers just the entries appended so far, so a list abandoned halfway through
    // getAllProfiles is released correctly, even when its entries array was never allocated.
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i] != nullptr)
            free(list->entries[i]->name);
        free(list->entries[i]);
    }
    free(list->entries);
    free(list);
}

} // extern "C"
