// Small string helpers shared by the adaptors of this area.
#ifndef CUSTOM_UTIL_H
#define CUSTOM_UTIL_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "DM_Types.h"

namespace dmcustom {

inline size_t ulen(const PLang_UChar *s)
{
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

// A new NUL-terminated copy of n units (malloc; freed with free), or null.
inline PLang_UChar *udup(const PLang_UChar *s, size_t n)
{
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        if (n > 0)
            memcpy(out, s, n * sizeof(PLang_UChar));
        out[n] = 0;
    }
    return out;
}

inline PLang_UChar *udup(const PLang_UChar *s) { return s == nullptr ? nullptr : udup(s, ulen(s)); }

// A new UTF-16 string of ASCII text.
inline PLang_UChar *uascii(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out != nullptr)
        for (size_t i = 0; i <= n; ++i)
            out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

inline std::u16string u16of(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(s), ulen(s));
}

// A UTF-16 path in the data directory, or null.
PLang_UChar *dataDirUPath(const char *name);
// The mapped platform path of name in the data directory ("" when it
// cannot be made).
std::string dataDirPath(const char *name);
// Free bytes for the application on the file system that holds path; false
// when it cannot be measured.
bool freeBytes(const std::string &path, uint64_t *out);

} // namespace dmcustom

#endif
