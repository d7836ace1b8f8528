// UTF-16 character classes and case tables. Latin-1, Latin Extended-A and
// the listed parts of Latin Extended-B and Additional, Cyrillic and (for
// upper-casing only) Greek small letters.
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "StringCore.hpp"
#include "UCharCase.hpp"

namespace {

struct Range {
    uint16_t first, last;
};

// Rows where odd units are small letters and even units capitals.
constexpr Range kOddSmall[] = {{0x0100, 0x0137}, {0x014A, 0x0177}, {0x01A0, 0x01A1}, {0x01FA, 0x01FF},
                               {0x1E80, 0x1E85}, {0x1EA0, 0x1EF9}, {0x0460, 0x0481}, {0x048A, 0x04BF},
                               {0x04D0, 0x04FF}};
// Rows where even units are small letters and odd units capitals.
constexpr Range kEvenSmall[] = {{0x0139, 0x0148}, {0x0179, 0x017E}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC},
                                {0x04C1, 0x04CE}};

template <size_t N> bool inAny(const Range (&rows)[N], uint32_t c)
{
    for (const Range &r : rows)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

bool in(uint32_t c, uint32_t first, uint32_t last) { return c >= first && c <= last; }

// U+00D7 and U+00F7 are the multiplication and division signs. They keep
// their letter classes (capital and small, as the Latin-1 rows give them) but
// are never case-mapped into each other.
bool latin1Sign(uint32_t c) { return c == 0xD7 || c == 0xF7; }

uint32_t typeOf(uint32_t c)
{
    if (in(c, 0x41, 0x5A) || in(c, 0xC0, 0xDE))
        return PLANG_UCHAR_CAPITAL;
    if (in(c, 0x61, 0x7A) || in(c, 0xE0, 0xFF))
        return PLANG_UCHAR_SMALL;
    if (inAny(kOddSmall, c))
        return (c & 1) ? PLANG_UCHAR_SMALL : PLANG_UCHAR_CAPITAL;
    if (inAny(kEvenSmall, c))
        return (c & 1) ? PLANG_UCHAR_CAPITAL : PLANG_UCHAR_SMALL;
    if (c == 0x138 || c == 0x149 || in(c, 0x430, 0x45F) || c == 0x4CF)
        return PLANG_UCHAR_SMALL;
    if (c == 0x178 || in(c, 0x400, 0x42F) || c == 0x4C0)
        return PLANG_UCHAR_CAPITAL;
    return PLANG_UCHAR_OTHER;
}

bool pairRow(uint32_t c) { return inAny(kOddSmall, c) || inAny(kEvenSmall, c); }

uint32_t upper(uint32_t c)
{
    // U+00FF has its capital outside Latin-1; mapping it by -0x20 would give U+00DF.
    if (in(c, 0x61, 0x7A) || (in(c, 0xE0, 0xFE) && !latin1Sign(c)))
        return c - 0x20;
    if (pairRow(c))
        return typeOf(c) == PLANG_UCHAR_SMALL ? c - 1 : c;
    if (in(c, 0x430, 0x44F))
        return c - 0x20;
    if (in(c, 0x450, 0x45F))
        return c - 0x50;
    if (c == 0x4CF)
        return 0x4C0;
    if (in(c, 0x3B1, 0x3C1) || in(c, 0x3C3, 0x3CB))
        return c - 0x20;
    if (c == 0x3AC)
        return 0x386;
    if (in(c, 0x3AD, 0x3AF))
        return c - 0x25;
    if (c == 0x3CC)
        return 0x38C;
    if (in(c, 0x3CD, 0x3CE))
        return c - 0x3F;
    return c;
}

uint32_t lower(uint32_t c)
{
    if (in(c, 0x41, 0x5A) || (in(c, 0xC0, 0xDE) && !latin1Sign(c)))
        return c + 0x20;
    if (pairRow(c))
        return typeOf(c) == PLANG_UCHAR_CAPITAL ? c + 1 : c;
    if (in(c, 0x410, 0x42F))
        return c + 0x20;
    if (in(c, 0x400, 0x40F))
        return c + 0x50;
    if (c == 0x4C0)
        return 0x4CF;
    return c;
}

} // namespace

// Shared with PLang_UString.cpp for its case-insensitive operations.
uint32_t PLang_UChar_upperUnit(uint32_t c) { return upper(c); }
uint32_t PLang_UChar_lowerUnit(uint32_t c) { return lower(c); }

extern "C" {

int32_t PLang_UChar_isLowerCase(PLang_UChar c) { return typeOf(c) == PLANG_UCHAR_SMALL ? 1 : 0; }
int32_t PLang_UChar_isUpperCase(PLang_UChar c) { return typeOf(c) == PLANG_UCHAR_CAPITAL ? 1 : 0; }
int32_t PLang_UChar_isAlpha(PLang_UChar c) { return typeOf(c) != PLANG_UCHAR_OTHER ? 1 : 0; }

DM_Status PLang_UChar_toLowerCase(PLang_UChar c, PLang_UChar *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = static_cast<PLang_UChar>(lower(c));
    return PLANG_OK;
}

DM_Status PLang_UChar_toUpperCase(PLang_UChar c, PLang_UChar *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = static_cast<PLang_UChar>(upper(c));
    return PLANG_OK;
}

int32_t PLang_UChar_isDigit(PLang_UChar c, uint32_t radix)
{
    if (PLang_UChar_isLowerCase(c) || c < '0')
        return 0;
    uint32_t v = static_cast<uint32_t>(c) - '0';
    if (PLang_UChar_isUpperCase(c))
        v -= 7;
    return v < radix ? 1 : 0;
}

DM_Status PLang_UChar_getDigit(PLang_UChar c, uint32_t radix, uint32_t *value)
{
    return plang::digitOf(c, radix, value);
}

DM_Status PLang_UChar_getUChar(uint32_t value, uint32_t radix, PLang_UChar *out)
{
    return plang::digitUnit(value, radix, 'a', out);
}

DM_Status PLang_UChar_getType(PLang_UChar c, uint32_t *type)
{
    if (type == nullptr)
        return PLANG_E_NULL;
    *type = typeOf(c);
    return PLANG_OK;
}

DM_Status PLang_UChar_setUChar(PLang_UChar *buf, uint32_t n, PLang_UChar c)
{
    if (buf == nullptr)
        return PLANG_E_NULL;
    for (uint32_t i = 0; i < n; ++i)
        buf[i] = c;
    return PLANG_OK;
}

DM_Status PLang_UChar_toChar(PLang_UChar c, PLang_Char *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = static_cast<PLang_Char>(c & 0xFF);
    return PLANG_OK;
}

} // extern "C"
