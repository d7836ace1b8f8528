// Text helpers of the bootstrap: the engine's ASCII names as UTF-16, and
// values moved into records.
#pragma once
#include <cstdlib>
#include <string>

#include "PLang_UString.h"

namespace dmboot {

// A UTF-16 literal from ASCII, for the engine's own names and texts.
struct U {
    explicit U(const char *s)
    {
        for (; *s != 0; ++s)
            units.push_back(static_cast<PLang_UChar>(static_cast<unsigned char>(*s)));
        units.push_back(0);
    }
    const PLang_UChar *get() const { return units.data(); }
    std::basic_string<PLang_UChar> units;
};

inline uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s != nullptr && s[n] != 0)
        ++n;
    return n;
}

inline bool is(const PLang_UChar *name, const char *ascii)
{
    U u(ascii);
    return name != nullptr && PLang_UString_equalsIgnoreCase(name, ulen(name), u.get(), ulen(u.get())) != 0;
}

inline bool isExactly(const PLang_UChar *name, const char *ascii)
{
    U u(ascii);
    return name != nullptr && PLang_UString_equals(name, ulen(name), u.get(), ulen(u.get())) != 0;
}

inline PLang_UChar *copyOf(const char *ascii)
{
    U u(ascii);
    PLang_UChar *out = nullptr;
    PLang_UString_copy(u.get(), ulen(u.get()), &out);
    return out;
}

inline void replaceText(PLang_UChar **field, PLang_UChar *value)
{
    free(*field);
    *field = value;
}

} // namespace dmboot
