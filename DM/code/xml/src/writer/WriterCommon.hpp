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

// Every character XML 1.0 allows, surrogates only in pairs; the library's
// own character class, which is what our reader takes.
inline bool allXmlChars(const PLang_UChar *s, uint32_t n) { return pxml::allChars(s, n, 0); }

DM_Status writeStartElementNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *local,
                              const PLang_UChar *uri);
DM_Status writeAttributeNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri,
                           const PLang_UChar *local, const PLang_UChar *value);
DM_Status writeNamespace(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri);
DM_Status writeDefaultNamespace(PXML_StreamWriter *w, const PLang_UChar *uri);

} // namespace pxmlw

#endif
