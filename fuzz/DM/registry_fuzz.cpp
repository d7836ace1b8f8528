// Folder names as a server could send them: whatever UTF-16 units arrive are
// stored, listed and renamed, and the table must hold exactly what the
// operations promise (no name acts as a wildcard or reaches into SQL).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

using U = std::basic_string<PLang_UChar>;

struct Registry {
    std::string root = dmtest::makeRoot();
    PPMS_IRegistrySvc *svc = nullptr;
    PPMS_IRegFolder *base = nullptr;
    Registry()
    {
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

// Names split at units 0 (no unit 0 may sit inside a name).
std::vector<U> names(const uint8_t *data, size_t size)
{
    std::vector<U> out(1);
    for (size_t i = 0; i + 1 < size && out.size() < 8; i += 2) {
        PLang_UChar c = static_cast<PLang_UChar>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            out.emplace_back();
        else if (out.back().size() < 40)
            out.back().push_back(c);
    }
    out.erase(std::remove(out.begin(), out.end(), U()), out.end());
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
    std::vector<U> in = names(data, size);
    const PLang_UChar top[] = {'F', 0};
    PPMS_IRegFolder *parent = nullptr;
    PPMS_IRegFolder_getFolderByPath(r.base, top, &parent);
    std::set<U> expected;
    for (const U &name : in) {
        PPMS_IRegFolder *child = nullptr;
        if (PPMS_IRegFolder_getFolderByPath(parent, name.c_str(), &child) != 0)
            abort();
        if (PPMS_IRegFolder_setValue(child, 1, 1, name.data(), static_cast<uint32_t>(name.size() * 2)) != 0)
            abort();
        uint8_t *value = nullptr;
        uint32_t length = 0, type = 0;
        if (PPMS_IRegFolder_getValue(child, 1, &value, &length, &type) != 0 || length != name.size() * 2 ||
            memcmp(value, name.data(), length) != 0)
            abort();
        free(value);
        PPMS_IRegFolder_destroyIns(child);
        U first = name.substr(0, name.find(PLang_UChar('/')));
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
    for (const U &name : in) {
        PPMS_IRegFolder *child = nullptr;
        PPMS_IRegFolder_getFolderByPath(parent, name.c_str(), &child);
        PPMS_IRegFolder_clear(child);
        PPMS_IRegFolder_destroyIns(child);
    }
    if (!listed(parent).empty())
        abort();
    PPMS_IRegFolder_destroyIns(parent);
    return 0;
}
