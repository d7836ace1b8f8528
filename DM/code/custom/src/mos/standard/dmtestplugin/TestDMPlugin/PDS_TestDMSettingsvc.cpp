// The test object's store: one record of 2000 bytes in "testmo.txt" of the
// data directory, UTF-16 in the platform's byte order, zero padded:
// name "$" test node "$" leaf value.
#include "PDS_CustomPluginModule.h"

#include <cstdlib>
#include <cstring>

#include "PIO_File.h"
#include "PLang_UString.h"
#include "TIO.h"

namespace {

// 2000 bytes give 1000 units of two bytes; the buffers and loop limits below are counted in these
// units.
constexpr uint32_t kUnits = PDS_TESTMO_RECORD_BYTES / sizeof(PLang_UChar);
constexpr DM_Status kNoMemory = 0x10005u;

// The file's path, or null without memory.
char *storePath()
{
    // The caller owns the returned path and releases it with free.
    PLang_Char *path = nullptr;
    if (PIO_DataDir_getPath("testmo.txt", &path) != 0)
        return nullptr;
    return path;
}

// [from, to) of units as a new string; null when empty or without memory.
PLang_UChar *part(const PLang_UChar *text, uint32_t from, uint32_t to)
{
    // An empty range gives null, so an absent field and an empty one look the same to GetProfile.
    if (to <= from)
        return nullptr;
    // calloc zeroes the one extra unit, which becomes the terminator.
    auto *out = static_cast<PLang_UChar *>(calloc(to - from + 1, sizeof(PLang_UChar)));
    if (out != nullptr)
        memcpy(out, text + from, (to - from) * sizeof(PLang_UChar));
    return out;
}

} // namespace

extern "C" {

// Reads the record and splits it at its first two "$". *out stays null unless the result is 0; the
// caller then owns the record and frees it with PDS_TestDMSettingsvc_DestroyProfile.
DM_Status PDS_TestDMSettingsvc_GetProfile(PDS_TestMORecord **out)
{
    if (out == nullptr)
        return 1;
    *out = nullptr;
    char *path = storePath();
    if (path == nullptr)
        return kNoMemory;
    TIO_File *f = TIO_fopen(path, 2 /* read */);
    free(path);
    if (f == nullptr)
        return 1;
    // The unit past the record stays zero, so even a completely filled record ends in a
    // terminator, and a short read leaves zeros behind it.
    PLang_UChar text[kUnits + 1] = {};
    uint32_t got = TIO_fread(text, 1, PDS_TESTMO_RECORD_BYTES, f);
    TIO_fclose(f);
    if (got == 0)
        return 1;
    uint32_t len = 0;
    while (len < kUnits && text[len] != 0)
        ++len;
    // len stands for "no separator found". "ab$Test$x" has len 9, first 2 and second 7, giving
    // "ab", "Test" and "x"; a further "$" would belong to the leaf.
    uint32_t first = len, second = len;
    for (uint32_t i = 0; i < len; ++i)
        if (text[i] == '$') {
            if (first == len)
                first = i;
            else if (second == len) {
                second = i;
                break;
            }
        }
    auto *r = static_cast<PDS_TestMORecord *>(calloc(1, sizeof(PDS_TestMORecord)));
    if (r == nullptr)
        return kNoMemory;
    r->name = part(text, 0, first);
    if (first < len)
        r->testNode = part(text, first + 1, second);
    if (second < len)
        r->leaf = part(text, second + 1, len);
    // A record needs a name. This also catches a failed allocation of the name, since part returns
    // null for both.
    if (r->name == nullptr) {
        PDS_TestDMSettingsvc_DestroyProfile(r);
        return 1;
    }
    *out = r;
    return 0;
}

DM_Status PDS_TestDMSettingsvc_AddProfile(const PDS_TestMORecord *record)
{
    if (record == nullptr)
        return 1;
    // At most 1000 units, the terminator among them.
    PLang_UChar text[kUnits] = {};
    // Null fields add nothing but both separators are still written, so a bare object "ab" is
    // stored as "ab$$" and reads back without test node and leaf.
    uint32_t at = 0;
    auto put = [&](const PLang_UChar *s) {
        // Stops after 999 units, so the last one keeps its zero.
        for (; s != nullptr && *s != 0 && at + 1 < kUnits; ++s)
            text[at++] = *s;
    };
    const PLang_UChar dollar[] = {'$', 0};
    put(record->name);
    put(dollar);
    put(record->testNode);
    put(dollar);
    put(record->leaf);
    char *path = storePath();
    if (path == nullptr)
        return kNoMemory;
    TIO_File *f = TIO_fopen(path, TIO_MODE_WRITE);
    free(path);
    if (f == nullptr)
        return 1;
    uint32_t written = TIO_fwrite(text, 1, PDS_TESTMO_RECORD_BYTES, f);
    int32_t closed = TIO_fclose(f);
    // The close counts too, because buffered data may fail to reach the file only then.
    return written == PDS_TESTMO_RECORD_BYTES && closed == 0 ? 0 : 1;
}

DM_Status PDS_TestDMSettingsvc_UpdateProfile(const PDS_TestMORecord *record)
{
    // The old file must go before the new one is written; if the delete fails, nothing is written
    // and its status is returned.
    DM_Status st = PDS_TestDMSettingsvc_DeleteProfile(record);
    return st == 0 ? PDS_TestDMSettingsvc_AddProfile(record) : st;
}

// The argument is ignored: the store holds a single record, so deleting the object means removing
// the file.
DM_Status PDS_TestDMSettingsvc_DeleteProfile(const PDS_TestMORecord *)
{
    char *path = storePath();
    if (path == nullptr)
        return kNoMemory;
    int32_t st = TIO_fremove(path);
    free(path);
    return st == 0 ? 0 : 1;
}

// Accepts null, so callers can use it on a record that was never allocated. The strings go first
// because their pointers live in the record.
void PDS_TestDMSettingsvc_DestroyProfile(PDS_TestMORecord *record)
{
    if (record == nullptr)
        return;
    PLang_UString_destoryUString(record->name);
    PLang_UString_destoryUString(record->testNode);
    PLang_UString_destoryUString(record->leaf);
    free(record);
}

} // extern "C"
