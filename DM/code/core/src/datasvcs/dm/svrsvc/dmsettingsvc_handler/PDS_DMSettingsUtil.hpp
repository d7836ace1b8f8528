// Little-endian fields and registry folder handles shared by the profile
// store, the notification queue and the generic alert store.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PPMS_IRegistrySvc.h"

namespace dmsettings {

inline void put16(uint8_t *b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t *b, int64_t v)
{
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(u >> (8 * i));
}
inline uint16_t get16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
inline uint32_t get32(const uint8_t *b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
inline int64_t get64(const uint8_t *b)
{
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | b[i];
    return static_cast<int64_t>(u);
}

// Units of a UTF-16 string (0 for null).
inline uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s != nullptr && s[n] != 0)
        ++n;
    return n;
}

// A terminated copy (caller frees), or null for null or no memory.
inline PLang_UChar *copyOf(const PLang_UChar *s)
{
    if (s == nullptr)
        return nullptr;
    uint32_t n = ulen(s);
    auto *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    if (out != nullptr)
        memcpy(out, s, n * sizeof(PLang_UChar));
    return out;
}

// A folder handle released on every path.
struct Folder {
    PPMS_IRegFolder *f = nullptr;
    Folder() = default;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder() { PPMS_IRegFolder_destroyIns(f); }
};

// The DM module's registry folder, from the plug-in context's registry.
DM_Status openModuleBase(PPMS_IRegFolder **out);
// A folder (relative path, UTF-16) of the DM module's registry folder.
DM_Status openModuleFolder(const PLang_UChar *relative, PPMS_IRegFolder **out);

} // namespace dmsettings
