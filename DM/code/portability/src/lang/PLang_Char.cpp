// Byte characters: ASCII letters only; digits of radix 2 to 16.
#include "PLang_Status.h"
#include "PLang_String.h"
#include "StringCore.hpp"

namespace {

// Classifies single byte characters and changes their case by fixed ASCII ranges, whatever the
// locale, and passes digit conversion on to the plang helpers. Going through unsigned char makes a
// byte such as 0xE9 compare as 233, not as a negative number where char is signed.
inline unsigned byteOf(PLang_Char c) { return static_cast<unsigned char>(c); }

} // namespace

extern "C" {

int32_t PLang_Char_isLowerCase(PLang_Char c) { return byteOf(c) >= 'a' && byteOf(c) <= 'z' ? 1 : 0; }
int32_t PLang_Char_isUpperCase(PLang_Char c) { return byteOf(c) >= 'A' && byteOf(c) <= 'Z' ? 1 : 0; }
int32_t PLang_Char_isAlpha(PLang_Char c) { return PLang_Char_isLowerCase(c) || PLang_Char_isUpperCase(c) ? 1 : 0; }

int32_t PLang_Char_isDigit(PLang_Char c, uint32_t radix)
{
    unsigned b = byteOf(c);
    uint32_t value;
    // Letters of both cases count on from 10: 'f' gives 0x66 - 0x61 + 10 = 15 and passes for radix
    // 16, while 'g' gives 16 and does not.
    if (PLang_Char_isUpperCase(c))
        value = b - 'A' + 10;
    else if (PLang_Char_isLowerCase(c))
        value = b - 'a' + 10;
    else if (b >= '0')
        value = b - '0';
    else
        return 0;
    return value < radix ? 1 : 0;
}

// Characters outside A to Z come back unchanged with PLANG_OK.
DM_Status PLang_Char_toLowerCase(PLang_Char c, PLang_Char *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = PLang_Char_isUpperCase(c) ? static_cast<PLang_Char>(c + 0x20) : c;
    return PLANG_OK;
}

DM_Status PLang_Char_toUpperCase(PLang_Char c, PLang_Char *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = PLang_Char_isLowerCase(c) ? static_cast<PLang_Char>(c - 0x20) : c;
    return PLANG_OK;
}

DM_Status PLang_Char_getDigit(PLang_Char c, uint32_t radix, uint32_t *value)
{
    return plang::digitOf(byteOf(c), radix, value);
}

DM_Status PLang_Char_getChar(uint32_t value, uint32_t radix, PLang_Char *out)
{
    return plang::digitUnit(value, radix, 'A', out);
}

} // extern "C"
