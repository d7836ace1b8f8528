// The profile store under "DMSettings": the key-34 blob, the nonce folder,
// the folder-name keys, id allocation and the duplicate checks.
#include "PDS_DMProfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "PDS_DMSettingsUtil.hpp"

using namespace dmsettings;

namespace {

// strings(), slots(), isPassword() and the loops of encodeProfile and decodeProfile all depend on
// this number and on one order of fields. Both are part of the stored format, so changing them
// makes blobs already in the registry unreadable.
constexpr uint32_t kStringCount = 11;
// Keeps a length within one byte, which decodeProfile relies on: it takes the count from the first
// byte of the two-byte length.
constexpr uint32_t kMaxUnits = 255;
constexpr uint32_t kTypeString = 7;
constexpr uint32_t kTypeBlob = 9;
// Zero bytes that encodeProfile leaves behind the block. decodeProfile stops at the end of the
// block and does not ask for them.
constexpr uint32_t kTailBytes = 82;

const PLang_UChar kSettings[] = {'D', 'M', 'S', 'e', 't', 't', 'i', 'n', 'g', 's', 0};

// Compares exactly, case included. Null and empty count as equal because ulen gives 0 for both,
// and the test for 0 keeps a null pointer away from memcmp.
bool same(const PLang_UChar *a, const PLang_UChar *b)
{
    uint32_t n = ulen(a);
    return n == ulen(b) && (n == 0 || memcmp(a, b, n * sizeof(PLang_UChar)) == 0);
}

// The eleven strings of the blob, in their stored order.
void strings(const PDS_DMProfile *p, const PLang_UChar *out[kStringCount])
{
    const PLang_UChar *v[kStringCount] = {p->pwcServerAuthName, p->pwcServerAuthSecret, p->pwcClientAuthName,
                                          p->pwcClientAuthSecret, p->pwcServerID, p->pwcProfileName,
                                          p->pwcServerAddress, p->pwcServerPort, p->pwcAccountNodeName,
                                          p->pwcAddrNodeName, p->pwcPortNodeName};
    memcpy(out, v, sizeof v);
}

// Must list the fields in the same order as strings(): encoding goes through that one and decoding
// through this one, so a swap in only one of them would bring texts back in the wrong fields. The
// index has to stay below kStringCount.
PLang_UChar **slots(PDS_DMProfile *p, uint32_t i)
{
    PLang_UChar **v[kStringCount] = {&p->pwcServerAuthName, &p->pwcServerAuthSecret, &p->pwcClientAuthName,
                                     &p->pwcClientAuthSecret, &p->pwcServerID, &p->pwcProfileName,
                                     &p->pwcServerAddress, &p->pwcServerPort, &p->pwcAccountNodeName,
                                     &p->pwcAddrNodeName, &p->pwcPortNodeName};
    return v[i];
}

// The places of the server and client secrets in the stored order. Only these two may be null when
// a profile is encoded; they are stored with length 0 and come back as empty texts, not as null.
bool isPassword(uint32_t i) { return i == 1 || i == 3; }

// Writes 80 bytes at fixed offsets, 0 to 79, so the stored form does not depend on how the struct
// is laid out in memory. getBlock reads the same offsets, and the two have to change together. The
// reserved fields are carried along so that reading and rewriting a profile preserves them.
void putBlock(const PDS_DMProfile *p, uint8_t *b)
{
    put64(b + 0, p->lastSessionStartTime);
    put64(b + 8, p->lastSessionEndTime);
    put32(b + 16, p->sessionId);
    put32(b + 20, p->profileIdWords[0]);
    put32(b + 24, p->profileIdWords[1]);
    put32(b + 28, p->serverAuthType);
    put32(b + 32, p->clientAuthType);
    put32(b + 36, p->reserved1);
    put32(b + 40, p->authPref);
    put32(b + 44, p->lastSessionResultDetail);
    put32(b + 48, p->lastSessionStatus);
    put32(b + 52, p->allowBackgroundUIMode);
    put32(b + 56, p->allowInformativeUIMode);
    put16(b + 60, p->profileId);
    put16(b + 62, p->proxyId);
    memcpy(b + 64, p->reserved2, 2);
    b[66] = p->allowServerAlerts;
    b[67] = p->enabled;
    b[68] = p->locked;
    b[69] = p->readOnly;
    b[70] = p->trustedServer;
    b[71] = p->invisible;
    memcpy(b + 72, p->reserved3, 2);
    b[74] = p->masterProfile;
    b[75] = p->napId;
    memcpy(b + 76, p->reserved4, 4);
}

// Touches only the numbers and reserved bytes, not the text pointers decodeProfile has already
// set. It checks no size itself; the caller must know that a whole block is left.
void getBlock(const uint8_t *b, PDS_DMProfile *p)
{
    p->lastSessionStartTime = get64(b + 0);
    p->lastSessionEndTime = get64(b + 8);
    p->sessionId = get32(b + 16);
    p->profileIdWords[0] = get32(b + 20);
    p->profileIdWords[1] = get32(b + 24);
    p->serverAuthType = get32(b + 28);
    p->clientAuthType = get32(b + 32);
    p->reserved1 = get32(b + 36);
    p->authPref = get32(b + 40);
    p->lastSessionResultDetail = get32(b + 44);
    p->lastSessionStatus = get32(b + 48);
    p->allowBackgroundUIMode = get32(b + 52);
    p->allowInformativeUIMode = get32(b + 56);
    p->profileId = get16(b + 60);
    p->proxyId = get16(b + 62);
    memcpy(p->reserved2, b + 64, 2);
    p->allowServerAlerts = b[66];
    p->enabled = b[67];
    p->locked = b[68];
    p->readOnly = b[69];
    p->trustedServer = b[70];
    p->invisible = b[71];
    memcpy(p->reserved3, b + 72, 2);
    p->masterProfile = b[74];
    p->napId = b[75];
    memcpy(p->reserved4, b + 76, 4);
}

// Owns the array that PPMS_IRegFolder_getKeys fills in, so the many early returns of its users
// need no free of their own.
struct Keys {
    uint32_t *ids = nullptr;
    uint32_t count = 0;
    ~Keys() { free(ids); }
};

// The profile id as decimal UTF-16 text.
void folderName(uint32_t id, PLang_UChar out[12])
{
    // The largest id, 4294967295, has 10 digits and takes 11 of the 12 units with its terminator.
    // The loop below runs up to and including n so that the terminator is copied too.
    char digits[12];
    int n = snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(id));
    for (int i = 0; i <= n; ++i)
        out[i] = static_cast<PLang_UChar>(digits[i]);
}

// Translates only the registry's missing-key status. Other failures pass unchanged, so a caller
// can tell an unknown id from a registry error.
DM_Status missingAsNotFound(DM_Status st) { return st == PPMS_REG_E_NO_KEY ? PDS_DMPROFILE_E_NOT_FOUND : st; }

// The stored folder name under key `id`, NUL-terminated (caller frees).
DM_Status readFolderName(PPMS_IRegFolder *settings, uint32_t id, PLang_UChar **name)
{
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    // On failure *name is not written, so callers that free it without looking at the status must
    // start it as null.
    DM_Status st = PPMS_IRegFolder_getValue(settings, id, &value, &size, &type);
    if (st != PLANG_OK)
        return missingAsNotFound(st);
    // The registry ends every value with two zero bytes.
    *name = reinterpret_cast<PLang_UChar *>(value);
    return PLANG_OK;
}

DM_Status openProfileFolder(PPMS_IRegFolder *settings, const PLang_UChar *name, bool nonce, PPMS_IRegFolder **out)
{
    Folder profile;
    DM_Status st = PPMS_IRegFolder_getFolderByPath(settings, name, &profile.f);
    // Clearing profile.f hands the folder over to the caller; the local wrapper must not still
    // hold it when it goes out of scope.
    if (st != PLANG_OK || !nonce) {
        *out = profile.f;
        profile.f = nullptr;
        return st;
    }
    return PPMS_IRegFolder_getFolderByPath(profile.f, name, out);
}

DM_Status readNonce(PPMS_IRegFolder *nonces, uint32_t key, PLang_UChar **out)
{
    uint8_t *value = nullptr;
    uint32_t size = 0, type = 0;
    DM_Status st = PPMS_IRegFolder_getValue(nonces, key, &value, &size, &type);
    // A missing nonce leaves the field as it was, which after decodeProfile is null.
    if (st == PLANG_OK)
        *out = reinterpret_cast<PLang_UChar *>(value);
    return st;
}

DM_Status writeString(PPMS_IRegFolder *folder, uint32_t key, const PLang_UChar *s)
{
    // The size is in bytes and leaves out the terminator: "12" is stored as 4 bytes. Reading it
    // back as a terminated text rests on the zero bytes the registry adds.
    return PPMS_IRegFolder_setValue(folder, key, kTypeString, s, ulen(s) * 2);
}

// Duplicate checks over the stored profiles; `skip` names a folder to pass.
DM_Status checkDuplicates(PPMS_IRegFolder *settings, const Keys &keys, const PDS_DMProfile *profile,
                          const PLang_UChar *skip)
{
    // Each key of the settings folder stands for one stored profile. Only profiles that can be
    // read are compared, so an unreadable entry does not keep another profile from being saved.
    for (uint32_t i = 0; i < keys.count; ++i) {
        if (skip != nullptr) {
            PLang_UChar *name = nullptr;
            // A replacement usually carries the same server ID and name as its stored form, so
            // without this step a profile would clash with itself.
            if (readFolderName(settings, keys.ids[i], &name) == PLANG_OK && same(name, skip)) {
                free(name);
                continue;
            }
            free(name);
        }
        PDS_DMProfile other;
        // decodeProfile frees whatever texts the record holds before it fills it, so the pointers
        // must be null and not stack leftovers.
        memset(&other, 0, sizeof other);
        DM_Status st = PDS_DMSettingSvrSvc_readProfile(settings, keys.ids[i], 0, &other);
        DM_Status dup = PLANG_OK;
        // The server ID is compared first, so a profile that clashes in both is reported as a
        // duplicate server ID. Two empty names clash as well, since same() treats them as equal.
        if (st == PLANG_OK && same(other.pwcServerID, profile->pwcServerID))
            dup = PDS_DMPROFILE_E_DUP_SERVERID;
        else if (st == PLANG_OK && same(other.pwcProfileName, profile->pwcProfileName))
            dup = PDS_DMPROFILE_E_DUP_NAME;
        PDS_DMProfile_clear(&other);
        if (dup != PLANG_OK)
            return dup;
    }
    return PLANG_OK;
}

// Spreads a profile over two folders named after its id: for id 3, folder "3" holds the blob, and
// a folder "3" inside it holds the two nonces, which are not part of the blob. It does not write
// the folder-name key; a new profile needs writeFolderNameKey as well, or readProfile cannot find
// it.
DM_Status writeProfile(PPMS_IRegFolder *settings, const PDS_DMProfile *profile)
{
    uint8_t *blob = nullptr;
    uint32_t size = 0;
    DM_Status st = PDS_DMSettingSvrSvc_encodeProfile(profile, &blob, &size);
    if (st != PLANG_OK)
        return st;
    PLang_UChar name[12];
    folderName(profile->profileId, name);
    Folder folder, nonces;
    st = openProfileFolder(settings, name, false, &folder.f);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_setValue(folder.f, PDS_DMPROFILE_KEY_BLOB, kTypeBlob, blob, size);
    free(blob);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getFolderByPath(folder.f, name, &nonces.f);
    if (st == PLANG_OK)
        st = writeString(nonces.f, PDS_DMPROFILE_KEY_SERVER_NONCE, profile->pwcServerNonce);
    if (st == PLANG_OK)
        st = writeString(nonces.f, PDS_DMPROFILE_KEY_CLIENT_NONCE, profile->pwcClientNonce);
    return st;
}

// This key makes a profile visible: PPMS_IRegFolder_getKeys lists it, and readProfile finds the
// folder through its value. For id 3, key 3 holds the text "3".
DM_Status writeFolderNameKey(PPMS_IRegFolder *settings, uint32_t id)
{
    PLang_UChar name[12];
    folderName(id, name);
    return writeString(settings, id, name);
}

// A new id, or for an existing one the checks of a replacement.
DM_Status prepare(PPMS_IRegFolder *settings, PDS_DMProfile *profile, int32_t isNew, bool *needKey)
{
    *needKey = false;
    // A record the stored form cannot hold is refused before anything is
    // written, the folder-name key of a new id included.
    uint8_t *trial = nullptr;
    uint32_t size = 0;
    // Only the status of this trial encoding counts. The ids assigned further down lie in the
    // fixed-size block, so they cannot turn a record that passed into one that is too long.
    DM_Status valid = PDS_DMSettingSvrSvc_encodeProfile(profile, &trial, &size);
    free(trial);
    if (valid != PLANG_OK)
        return valid;
    if (isNew) {
        uint16_t id = 0;
        DM_Status st = PDS_DMSettingSvrSvc_allocateId(settings, profile, &id);
        if (st != PLANG_OK)
            return st;
        // A new profile gets one number for both ids, which replaces any proxyId the caller had
        // set.
        profile->proxyId = id;
        profile->profileId = id;
        *needKey = true;
        return PLANG_OK;
    }
    PLang_UChar *name = nullptr;
    // An existing profile must already have its folder-name key, otherwise the result is
    // PDS_DMPROFILE_E_NOT_FOUND. Only its presence matters here, so the text is dropped at once.
    DM_Status st = readFolderName(settings, profile->profileId, &name);
    free(name);
    if (st != PLANG_OK)
        return st;
    return PDS_DMSettingSvrSvc_checkReplacement(settings, profile);
}

} // namespace

void PDS_DMProfile_clear(PDS_DMProfile *p)
{
    if (p == nullptr)
        return;
    // The eleven texts of the blob plus the two nonces. A text field added to the record has to be
    // listed here too, or the memset below loses its pointer without freeing it.
    PLang_UChar *all[] = {p->pwcServerAuthName, p->pwcServerAuthSecret, p->pwcServerNonce, p->pwcClientAuthName,
                          p->pwcClientAuthSecret, p->pwcClientNonce, p->pwcServerID, p->pwcProfileName,
                          p->pwcServerAddress, p->pwcServerPort, p->pwcAccountNodeName, p->pwcAddrNodeName,
                          p->pwcPortNodeName};
    for (PLang_UChar *s : all)
        free(s);
    memset(p, 0, sizeof *p);
}

void PDS_DMProfile_destroy(PDS_DMProfile *p)
{
    // A null pointer is fine: the clear returns at once and free ignores it.
    PDS_DMProfile_clear(p);
    free(p);
}

void PDS_DMProfileInfo_clear(PDS_DMProfileInfo *p)
{
    if (p == nullptr)
        return;
    PLang_UChar *all[] = {p->pwcProfileName, p->pwcServerID, p->pwcServerPort, p->pwcServerAddress,
                          p->pwcServerAuthName, p->pwcServerAuthSecret, p->pwcClientAuthName,
                          p->pwcClientAuthSecret};
    for (PLang_UChar *s : all)
        free(s);
    memset(p, 0, sizeof *p);
}

DM_Status PDS_DMSettingSvc_DestroyAllProfiles(PDS_DMProfileList *list)
{
    if (list == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; i < list->count; ++i)
        PDS_DMProfile_destroy(list->profiles[i]);
    free(list->profiles);
    free(list);
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvc_DestroyAllProfileInfo(PDS_DMProfileInfoList *list)
{
    if (list == nullptr)
        return PLANG_OK;
    // The info records are parts of one block, so their texts are released in place and the
    // records are not freed one by one.
    for (uint32_t i = 0; i < list->count; ++i)
        PDS_DMProfileInfo_clear(list->profiles[i]);
    // The first pointer is the start of the block that getAllProfileInfo allocates, so this one
    // free releases all records. A caller must therefore not reorder or replace the pointers in
    // the list.
    if (list->count > 0)
        free(list->profiles[0]);
    free(list->profiles);
    free(list);
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvrSvc_encodeProfile(const PDS_DMProfile *profile, uint8_t **blob, uint32_t *size)
{
    if (profile == nullptr || blob == nullptr || size == nullptr)
        return PLANG_E_NULL;
    const PLang_UChar *s[kStringCount];
    strings(profile, s);
    uint32_t units = 0;
    for (uint32_t i = 0; i < kStringCount; ++i) {
        // An empty text is accepted, but null is not, except for the two passwords.
        if (s[i] == nullptr && !isPassword(i))
            return PDS_DMPROFILE_E_MISSING;
        uint32_t n = ulen(s[i]);
        if (n > kMaxUnits)
            return PDS_DMPROFILE_E_TOO_LONG;
        // One unit for the length plus the text itself: a port "443" takes 4 units, or 8 bytes.
        // Eleven texts of at most 255 units come to no more than 2816 units, so the sums here
        // cannot overflow.
        units += 1 + n;
    }
    uint32_t total = 2 * units + PDS_DMPROFILE_BLOCK_SIZE + kTailBytes;
    if (total > PDS_DMPROFILE_BUFFER_SIZE) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "profile of %u bytes exceeds the writer's buffer",
               static_cast<unsigned>(total));
        return PDS_DMPROFILE_E_TOO_LONG;
    }
    auto *out = static_cast<uint8_t *>(calloc(total, 1));
    if (out == nullptr)
        return PLANG_E_NO_MEMORY;
    uint8_t *at = out;
    for (uint32_t i = 0; i < kStringCount; ++i) {
        // A null password gives 0 here, so its length is written and the inner loop never touches
        // the pointer.
        uint32_t n = ulen(s[i]);
        put16(at, static_cast<uint16_t>(n));
        at += 2;
        for (uint32_t k = 0; k < n; ++k, at += 2)
            put16(at, s[i][k]);
    }
    putBlock(profile, at);
    *blob = out;
    *size = total;
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvrSvc_decodeProfile(const uint8_t *blob, uint32_t size, PDS_DMProfile *profile)
{
    if (blob == nullptr || profile == nullptr)
        return PLANG_E_NULL;
    // The record must be zeroed or hold texts it owns, because they are freed before decoding
    // starts. Each later failure clears it again, so a caller has nothing to release after an
    // error.
    PDS_DMProfile_clear(profile);
    uint32_t at = 0;
    for (uint32_t i = 0; i < kStringCount; ++i) {
        // Sizes are checked before each read: first the length, then the text, then the block. One
        // round advances by at most 512 bytes, 2 for the length and 510 for 255 units, so these
        // sums cannot wrap.
        if (at + 2 > size) {
            PDS_DMProfile_clear(profile);
            return PDS_DMPROFILE_E_NONE;
        }
        uint32_t n = blob[at];
        at += 2;
        if (at + 2 * n > size) {
            PDS_DMProfile_clear(profile);
            return PDS_DMPROFILE_E_NONE;
        }
        // The extra zeroed unit ends the text. A length of 0 also gives an allocated, empty text
        // instead of null, so a decoded profile passes encodeProfile's null check when it is
        // written back.
        PLang_UChar *str = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
        if (str == nullptr) {
            PDS_DMProfile_clear(profile);
            return PLANG_E_NO_MEMORY;
        }
        for (uint32_t k = 0; k < n; ++k)
            str[k] = get16(blob + at + 2 * k);
        *slots(profile, i) = str;
        at += 2 * n;
    }
    if (at + PDS_DMPROFILE_BLOCK_SIZE > size) {
        PDS_DMProfile_clear(profile);
        return PDS_DMPROFILE_E_NONE;
    }
    getBlock(blob + at, profile);
    return PLANG_OK;
}

DM_Status dmsettings::openModuleBase(PPMS_IRegFolder **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    // A context without a registry is answered like no context at all, before the registry pointer
    // is used.
    if (pc == nullptr || pc->registry == nullptr)
        return PPMS_REG_E_NULL;
    return PPMS_IRegistrySvc_getRegFolder(pc->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, out);
}

DM_Status dmsettings::openModuleFolder(const PLang_UChar *relative, PPMS_IRegFolder **out)
{
    if (relative == nullptr || out == nullptr)
        return PLANG_E_NULL;
    Folder base;
    DM_Status st = openModuleBase(&base.f);
    if (st != PLANG_OK)
        return st;
    return PPMS_IRegFolder_getFolderByPath(base.f, relative, out);
}

DM_Status PDS_DMSettingSvrSvc_openSettings(PPMS_IRegFolder **settings)
{
    return openModuleFolder(kSettings, settings);
}

DM_Status PDS_DMSettingSvrSvc_readProfile(PPMS_IRegFolder *settings, uint32_t id, int32_t nonces,
                                          PDS_DMProfile *profile)
{
    if (settings == nullptr || profile == nullptr)
        return PLANG_E_NULL;
    PLang_UChar *name = nullptr;
    DM_Status st = readFolderName(settings, id, &name);
    if (st != PLANG_OK)
        return st;
    Folder folder, nonce;
    // The folder comes from the text stored under the key, not from the id directly, so a profile
    // without its folder-name key is never reached.
    st = openProfileFolder(settings, name, false, &folder.f);
    uint8_t *blob = nullptr;
    uint32_t size = 0, type = 0;
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getValue(folder.f, PDS_DMPROFILE_KEY_BLOB, &blob, &size, &type);
    // The folder-name key is there but the blob is not, as is the case between writeFolderNameKey
    // and writeProfile. This is told apart from an unknown id, which gave
    // PDS_DMPROFILE_E_NOT_FOUND above.
    if (st == PPMS_REG_E_NO_KEY)
        st = PDS_DMPROFILE_E_NONE;
    if (st == PLANG_OK)
        st = PDS_DMSettingSvrSvc_decodeProfile(blob, size, profile);
    free(blob);
    // A profile read without nonces has null in both nonce fields. It should not go to
    // writeProfile like that, since writeProfile writes both nonces each time and would pass on
    // empty ones.
    if (st == PLANG_OK && nonces) {
        st = PPMS_IRegFolder_getFolderByPath(folder.f, name, &nonce.f);
        if (st == PLANG_OK)
            st = readNonce(nonce.f, PDS_DMPROFILE_KEY_SERVER_NONCE, &profile->pwcServerNonce);
        // The client nonce is optional: its status is dropped and the field stays null. A missing
        // server nonce, by contrast, fails the read and clears the record.
        if (st == PLANG_OK)
            (void)readNonce(nonce.f, PDS_DMPROFILE_KEY_CLIENT_NONCE, &profile->pwcClientNonce);
        if (st != PLANG_OK)
            PDS_DMProfile_clear(profile);
    }
    free(name);
    return st;
}

DM_Status PDS_DMSettingSvrSvc_allocateId(PPMS_IRegFolder *settings, const PDS_DMProfile *profile, uint16_t *id)
{
    if (settings == nullptr || profile == nullptr || id == nullptr)
        return PLANG_E_NULL;
    Keys keys;
    DM_Status st = PPMS_IRegFolder_getKeys(settings, &keys.ids, &keys.count);
    // An empty store has nothing to compare against, so the first id is given out without the
    // duplicate checks.
    if (st == PPMS_REG_E_NO_KEY) {
        *id = 1;
        return PLANG_OK;
    }
    if (st != PLANG_OK)
        return st;
    // Runs before the check for a full store, so a duplicate is reported as such even when no id
    // is free. Passing null as the folder to skip compares against all stored profiles.
    st = checkDuplicates(settings, keys, profile, nullptr);
    if (st != PLANG_OK)
        return st;
    if (keys.count >= PDS_DMPROFILE_MAX)
        return PDS_DMPROFILE_E_NO_FREE_ID;
    // The lowest free number wins, so the id of a deleted profile is used again: with keys 1, 2
    // and 4 the new id is 3.
    for (uint16_t candidate = 1; candidate <= PDS_DMPROFILE_MAX; ++candidate) {
        bool used = false;
        for (uint32_t i = 0; i < keys.count; ++i)
            used = used || keys.ids[i] == candidate;
        if (!used) {
            *id = candidate;
            return PLANG_OK;
        }
    }
    return PDS_DMPROFILE_E_NO_FREE_ID;
}

DM_Status PDS_DMSettingSvrSvc_checkReplacement(PPMS_IRegFolder *settings, const PDS_DMProfile *profile)
{
    if (settings == nullptr || profile == nullptr)
        return PLANG_E_NULL;
    Keys keys;
    DM_Status st = PPMS_IRegFolder_getKeys(settings, &keys.ids, &keys.count);
    if (st == PPMS_REG_E_NO_KEY)
        return PLANG_OK;
    if (st != PLANG_OK)
        return st;
    PLang_UChar self[12];
    // Built by the same function that made the stored folder name, so checkDuplicates recognises
    // the profile's own entry by comparing texts.
    folderName(profile->profileId, self);
    return checkDuplicates(settings, keys, profile, self);
}

DM_Status PDS_DMSettingSvrSvc_setProfile(PDS_DMProfile *profile, int32_t *isNew)
{
    if (profile == nullptr || isNew == nullptr)
        return PLANG_E_NULL;
    Folder settings;
    DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings.f);
    if (st != PLANG_OK)
        return st;
    // An id of 0 marks a new profile; allocateId starts at 1 and so never gives out 0.
    int32_t fresh = profile->profileId == 0 ? 1 : 0;
    bool needKey = false;
    st = prepare(settings.f, profile, fresh, &needKey);
    if (st != PLANG_OK)
        return st;
    // Needed only for a new id; for an existing profile prepare has just confirmed that the key is
    // there.
    if (needKey && (st = writeFolderNameKey(settings.f, profile->profileId)) != PLANG_OK)
        return st;
    st = begin_transaction(settings.f);
    if (st != PLANG_OK)
        return st;
    // Can only be set after prepare, which gives a new profile its id. Both words go into the
    // blob, so they must be in place before writeProfile encodes the record.
    profile->profileIdWords[0] = profile->profileId;
    profile->profileIdWords[1] = profile->profileId;
    st = writeProfile(settings.f, profile);
    // The transaction is closed whether or not the write worked. The write's own error takes
    // precedence, and the closing status counts only when the write succeeded.
    DM_Status closed = commit_transaction(settings.f, 1);
    if (st == PLANG_OK)
        st = closed;
    // On failure *isNew keeps the caller's value, so it means something only together with
    // PLANG_OK.
    if (st == PLANG_OK)
        *isNew = fresh;
    return st;
}

DM_Status PDS_DMSettingSvrSvc_setCompleteProfileInfo(PDS_DMProfile *profile, int32_t isNew)
{
    if (profile == nullptr)
        return PLANG_E_NULL;
    Folder settings;
    DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings.f);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR,
               "error has occure while validating the Profile in PDS_DMSettingSvrSvc_setCompleteProfileInfo");
        return st;
    }
    bool needKey = false;
    // Here the caller says whether the profile is new, and for a new one prepare overwrites
    // whatever profileId it came with. Unlike setProfile, this path opens no transaction itself
    // and stores profileIdWords as the caller left them.
    st = prepare(settings.f, profile, isNew, &needKey);
    if (st == PLANG_OK && needKey)
        st = writeFolderNameKey(settings.f, profile->profileId);
    if (st == PLANG_OK)
        st = writeProfile(settings.f, profile);
    return st;
}

DM_Status PDS_DMSettingSvrSvc_deleteProfile(uint32_t id, PLang_UChar **serverId, PLang_UChar **name)
{
    if (serverId == nullptr || name == nullptr)
        return PLANG_E_NULL;
    Folder settings, folder, nonces;
    DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings.f);
    if (st != PLANG_OK)
        return st;
    PDS_DMProfile profile;
    memset(&profile, 0, sizeof profile);
    // Read before anything is removed: the lock has to be known first, and the server ID and name
    // handed back at the end exist only in the stored record.
    st = PDS_DMSettingSvrSvc_readProfile(settings.f, id, 0, &profile);
    if (st == PLANG_OK && profile.locked)
        st = PDS_DMPROFILE_E_LOCKED;
    PLang_UChar folderText[12];
    folderName(id, folderText);
    // Takes the profile out of the key list first. From here on its folder can no longer be looked
    // up through readFolderName, which is why the name was built from the id.
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_removeValue(settings.f, id);
    if (st == PLANG_OK)
        st = openProfileFolder(settings.f, folderText, false, &folder.f);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_clear(folder.f);
    // A deleted account's nonces do not stay behind in the database.
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_getFolderByPath(folder.f, folderText, &nonces.f);
    if (st == PLANG_OK)
        st = PPMS_IRegFolder_clear(nonces.f);
    if (st == PLANG_OK) {
        *serverId = copyOf(profile.pwcServerID);
        *name = copyOf(profile.pwcProfileName);
        // The caller gets both texts or neither. The profile has already been removed at this
        // point, so PLANG_E_NO_MEMORY here says only that the texts could not be returned.
        if (*serverId == nullptr || *name == nullptr) {
            free(*serverId);
            free(*name);
            *serverId = *name = nullptr;
            st = PLANG_E_NO_MEMORY;
        }
    }
    PDS_DMProfile_clear(&profile);
    return st;
}

namespace {

// Reads the selected profiles; `skipUnreadable` passes over a profile that
// cannot be read instead of failing with its status.
DM_Status collect(uint32_t selector, bool skipUnreadable, PDS_DMProfile **out, uint32_t *count)
{
    *count = 0;
    Folder settings;
    DM_Status st = PDS_DMSettingSvrSvc_openSettings(&settings.f);
    if (st != PLANG_OK)
        return st;
    Keys keys;
    st = PPMS_IRegFolder_getKeys(settings.f, &keys.ids, &keys.count);
    if (st == PPMS_REG_E_NO_KEY)
        return PDS_DMPROFILE_E_NONE;
    if (st != PLANG_OK)
        return st;
    // The second condition keeps within the caller's array, which must have PDS_DMPROFILE_MAX
    // slots. When the function returns early with an error, the first *count slots still hold
    // records, and the caller has to release them.
    for (uint32_t i = 0; i < keys.count && *count < PDS_DMPROFILE_MAX; ++i) {
        PDS_DMProfile *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
        if (p == nullptr)
            st = PPMS_REG_E_NO_MEMORY;
        else
            st = PDS_DMSettingSvrSvc_readProfile(settings.f, keys.ids[i], 0, p);
        if (st != PLANG_OK) {
            // A failed read leaves no texts in the record, so a plain free is enough; after a
            // failed calloc the pointer is null and this does nothing.
            free(p);
            // A record that could not be allocated ends the collection even when unreadable
            // profiles are passed over; it says nothing about the stored profile itself.
            if (skipUnreadable && st != PPMS_REG_E_NO_MEMORY) {
                DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "profile key %u unreadable: 0x%x",
                       static_cast<unsigned>(keys.ids[i]), static_cast<unsigned>(st));
                continue;
            }
            return st;
        }
        // A selector other than PDS_DMPROFILE_SELECT_ALL is compared with the enabled byte, so 1
        // picks the profiles whose enabled is 1. The others are destroyed at once and take no
        // slot.
        if (selector == PDS_DMPROFILE_SELECT_ALL || selector == p->enabled)
            out[(*count)++] = p;
        else
            PDS_DMProfile_destroy(p);
    }
    // No match is an error status, so with PLANG_OK the count is at least 1. The callers rely on
    // this when they allocate arrays of that size.
    return *count == 0 ? PDS_DMPROFILE_E_NONE : PLANG_OK;
}

void release(PDS_DMProfile **profiles, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        PDS_DMProfile_destroy(profiles[i]);
}

} // namespace

DM_Status PDS_DMSettingSvrSvc_getAllProfiles(uint32_t selector, PDS_DMProfileList **list)
{
    if (list == nullptr)
        return PLANG_E_NULL;
    PDS_DMProfile *found[PDS_DMPROFILE_MAX] = {};
    uint32_t count = 0;
    // One unreadable profile fails the whole call here, whereas getAllProfileInfo leaves it out
    // and goes on.
    DM_Status st = collect(selector, false, found, &count);
    if (st != PLANG_OK) {
        release(found, count);
        return st;
    }
    auto *out = static_cast<PDS_DMProfileList *>(calloc(1, sizeof(PDS_DMProfileList)));
    auto **array = static_cast<PDS_DMProfile **>(calloc(count, sizeof(PDS_DMProfile *)));
    // Both allocations are checked together; free ignores whichever of them is null, and the
    // collected records still have to be released.
    if (out == nullptr || array == nullptr) {
        free(out);
        free(array);
        release(found, count);
        return PPMS_REG_E_NO_MEMORY;
    }
    // Only the pointers are copied, so the list now owns the records and found must not be
    // released any more. PDS_DMSettingSvc_DestroyAllProfiles frees them together with the list.
    memcpy(array, found, count * sizeof(PDS_DMProfile *));
    out->count = count;
    out->profiles = array;
    *list = out;
    return PLANG_OK;
}

DM_Status PDS_DMSettingSvrSvc_getAllProfileInfo(uint32_t selector, PDS_DMProfileInfoList **list)
{
    if (list == nullptr)
        return PLANG_E_NULL;
    PDS_DMProfile *found[PDS_DMPROFILE_MAX] = {};
    uint32_t count = 0;
    DM_Status st = collect(selector, true, found, &count);
    if (st != PLANG_OK) {
        release(found, count);
        return st;
    }
    auto *out = static_cast<PDS_DMProfileInfoList *>(calloc(1, sizeof(PDS_DMProfileInfoList)));
    auto **array = static_cast<PDS_DMProfileInfo **>(calloc(count, sizeof(PDS_DMProfileInfo *)));
    // All info records share this block and the array merely points into it.
    // PDS_DMSettingSvc_DestroyAllProfileInfo depends on that layout, as it frees the block through
    // the first pointer.
    auto *block = static_cast<PDS_DMProfileInfo *>(calloc(count, sizeof(PDS_DMProfileInfo)));
    if (out == nullptr || array == nullptr || block == nullptr) {
        free(out);
        free(array);
        free(block);
        release(found, count);
        return PPMS_REG_E_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        PDS_DMProfile *p = found[i];
        PDS_DMProfileInfo *info = &block[i];
        info->lastSessionStartTime = p->lastSessionStartTime;
        info->lastSessionEndTime = p->lastSessionEndTime;
        info->lastSessionStatus = p->lastSessionStatus;
        info->allowInformativeUIMode = p->allowInformativeUIMode;
        info->allowBackgroundUIMode = p->allowBackgroundUIMode;
        info->lastSessionResultDetail = p->lastSessionResultDetail;
        info->profileId = p->profileId;
        info->proxyId = p->proxyId;
        // The strings move over; the node names are freed with the record.
        info->pwcProfileName = p->pwcProfileName;
        info->pwcServerID = p->pwcServerID;
        info->pwcServerPort = p->pwcServerPort;
        info->pwcServerAddress = p->pwcServerAddress;
        info->pwcServerAuthName = p->pwcServerAuthName;
        info->pwcServerAuthSecret = p->pwcServerAuthSecret;
        info->pwcClientAuthName = p->pwcClientAuthName;
        info->pwcClientAuthSecret = p->pwcClientAuthSecret;
        // The moved pointers must be null before the record is destroyed below, or the texts that
        // info now owns would be freed with it.
        p->pwcProfileName = p->pwcServerID = p->pwcServerPort = p->pwcServerAddress = nullptr;
        p->pwcServerAuthName = p->pwcServerAuthSecret = p->pwcClientAuthName = p->pwcClientAuthSecret = nullptr;
        info->locked = p->locked;
        info->allowServerAlerts = p->allowServerAlerts;
        info->enabled = p->enabled;
        info->readOnly = p->readOnly;
        info->invisible = p->invisible;
        info->napId = p->napId;
        array[i] = info;
        PDS_DMProfile_destroy(p);
    }
    out->count = count;
    out->profiles = array;
    *list = out;
    return PLANG_OK;
}
