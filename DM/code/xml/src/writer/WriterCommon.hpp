// Small helpers shared by the two stream writers.
#ifndef DM_XML_WRITER_COMMON_HPP
#define DM_XML_WRITER_COMMON_HPP

#include <stdlib.h>
#include <string.h>

#include <string>

#include "DM_Types.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"

struct PXML_StreamWriter;

namespace pxmlw {

using UStr = std::basic_string<PLang_UChar>;

inline uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

inline UStr ascii(const char *s) { return UStr(s, s + strlen(s)); }

// A malloc'd, terminated copy of n units; null when memory runs out.
inline PLang_UChar *dup(const PLang_UChar *s, uint32_t n)
{
    auto *c = static_cast<PLang_UChar *>(malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    if (c != nullptr) {
        memcpy(c, s, n * sizeof(PLang_UChar));
        c[n] = 0;
    }
    return c;
}

inline bool xmlCodePoint(uint32_t c) { return pxml::isXmlChar(c, 0); }

// Every character XML 1.0 allows, surrogates only in pairs.
inline bool allXmlChars(const PLang_UChar *s, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            ++i;
            continue;
        }
        // The library's own character class: what our reader takes.
        if ((c >= 0xDC00 && c <= 0xDFFF) || PXML_Utils_isCharacter(static_cast<PLang_UChar>(c), 0) == 0)
            return false;
    }
    return true;
}

DM_Status writeStartElementNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *local,
                              const PLang_UChar *uri);
DM_Status writeAttributeNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri,
                           const PLang_UChar *local, const PLang_UChar *value);
DM_Status writeNamespace(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri);
DM_Status writeDefaultNamespace(PXML_StreamWriter *w, const PLang_UChar *uri);

} // namespace pxmlw

#endif
