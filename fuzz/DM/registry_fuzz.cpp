// Folder names and values as a server could send them: whatever UTF-16
// units arrive are stored, listed and renamed, and the table must hold
// exactly what the operations promise (no name acts as a wildcard or reaches
// into SQL). The input is a list of records: a byte giving the name's length
// in units, the name (little-endian units), a key id byte, a byte giving the
// value's length, the value. The database lies in memory (tmpfs) and every
// folder made is removed again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PPMS_IRegistrySvc.h"
#include "FuzzScratch.h"
#include "dm_doubles.hpp"

namespace {

using U = std::basic_string<PLang_UChar>;

struct Registry {
    PPMS_IRegistrySvc *svc = nullptr;
    PPMS_IRegFolder *base = nullptr;
    Registry()
    {
        setenv("ANDROIDHOST_ROOT", fuzz::scratchDir().c_str(), 1);
        dmtest::clearJournal(); // the stand-in client adaptor the registry calls
        if (PPMS_IRegistrySvc_createIns(&svc) != 0)
            abort();
        PPMS_IRegistrySvc_getRegFolder(svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

struct Entry {
    U name;
    uint32_t key;
    std::string value;
};

std::vector<Entry> entries(const uint8_t *data, size_t size)
{
    std::vector<Entry> out;
    size_t i = 0;
    while (out.size() < 8 && i < size) {
        Entry e;
        size_t units = data[i++] % 41;
        if (i + units * 2 + 2 > size)
            break;
        for (size_t k = 0; k < units; ++k, i += 2)
            e.name.push_back(static_cast<PLang_UChar>(data[i] | (data[i + 1] << 8)));
        e.key = 1u + data[i++]; // key 0 names no key
        size_t len = data[i++];
        len = len < size - i ? len : size - i;
        e.value.assign(reinterpret_cast<const char *>(data + i), len);
        i += len;
        // No unit 0 may sit inside a name.
        if (!e.name.empty() && e.name.find(PLang_UChar(0)) == U::npos)
            out.push_back(e);
    }
    return out;
}

std::set<U> listed(PPMS_IRegFolder *f)
{
    PLang_UChar **got = nullptr;
    uint32_t n = 0;
    std::set<U> out;
    if (PPMS_IRegFolder_getFolders(f, &got, &n) == 0)
        for (uint32_t i = 0; i < n; ++i) {
            out.insert(U(got[i]));
            free(got[i]);
        }
    free(got);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Registry &r = registry();
    std::vector<Entry> in = entries(data, size);
    const PLang_UChar top[] = {'F', 0};
    PPMS_IRegFolder *parent = nullptr;
    PPMS_IRegFolder_getFolderByPath(r.base, top, &parent);
    std::set<U> expected;
    for (const Entry &e : in) {
        PPMS_IRegFolder *child = nullptr;
        if (PPMS_IRegFolder_getFolderByPath(parent, e.name.c_str(), &child) != 0)
            abort();
        if (PPMS_IRegFolder_setValue(child, e.key, 1, e.value.data(), static_cast<uint32_t>(e.value.size())) != 0)
            abort();
        uint8_t *value = nullptr;
        uint32_t length = 0, type = 0;
        if (PPMS_IRegFolder_getValue(child, e.key, &value, &length, &type) != 0 || length != e.value.size() ||
            (length > 0 && memcmp(value, e.value.data(), length) != 0))
            abort();
        free(value);
        PPMS_IRegFolder_destroyIns(child);
        U first = e.name.substr(0, e.name.find(PLang_UChar('/')));
        if (!first.empty())
            expected.insert(first);
    }
    // Exactly the first components below F are listed (a name that begins
    // with '/' makes an empty component, which names no folder).
    std::set<U> got = listed(parent);
    if (got != expected)
        abort();
    // Renaming the whole of F away and back keeps every row.
    const PLang_UChar other[] = {'G', 0};
    if (PPMS_IRegFolder_folderRename(parent, other) != 0)
        abort();
    PPMS_IRegFolder *moved = nullptr;
    PPMS_IRegFolder_getFolderByPath(r.base, other, &moved);
    if (listed(moved) != got)
        abort();
    if (PPMS_IRegFolder_folderRename(moved, top) != 0)
        abort();
    PPMS_IRegFolder_destroyIns(moved);
    // Clean for the next input: every row below the base is ours.
    for (const Entry &e : in) {
        PPMS_IRegFolder *child = nullptr;
        PPMS_IRegFolder_getFolderByPath(parent, e.name.c_str(), &child);
        PPMS_IRegFolder_remove(child);
        PPMS_IRegFolder_destroyIns(child);
    }
    if (!listed(parent).empty())
        abort();
    PPMS_IRegFolder_remove(parent);
    if (!listed(r.base).empty())
        abort();
    PPMS_IRegFolder_destroyIns(parent);
    return 0;
}
