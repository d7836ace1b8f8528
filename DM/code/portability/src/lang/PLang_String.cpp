// Byte strings: search, compare, copy, case mapping.
#include "PLang_String.h"
#include "StringCore.hpp"

namespace {

using B = PLang_Char;

// Works on ASCII letters alone: 'a' (0x61) becomes 'A' (0x41), while digits, signs and bytes from
// 0x80 up come back unchanged, even if they were sign-extended on the way in.
uint32_t upper(uint32_t u) { return u >= 'a' && u <= 'z' ? u - 0x20 : u; }
uint32_t lower(uint32_t u) { return u >= 'A' && u <= 'Z' ? u + 0x20 : u; }

// Bytes are compared as unsigned values.
const unsigned char *ub(const B *s) { return reinterpret_cast<const unsigned char *>(s); }

// Vertical tab and form feed are not in this set, so removeWhiteSpaces keeps them.
bool isWhite(B c) { return c == '\t' || c == ' ' || c == '\r' || c == '\n'; }

} // namespace

extern "C" {

DM_Status PLang_String_length(const B *s, uint32_t *len)
{
    if (s == nullptr || len == nullptr)
        return PLANG_E_NULL;
    *len = plang::lengthOf(s);
    return PLANG_OK;
}

// Always allocates, whatever *out holds on entry: the old value is neither read nor freed. On
// failure *out keeps that old value.
DM_Status PLang_String_createString(const B *s, uint32_t n, B **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    B *fresh = nullptr;
    // The null in fresh is what makes copy() take its allocating branch.
    DM_Status st = plang::copy(s, n, &fresh, false, true);
    if (st == PLANG_OK)
        *out = fresh;
    return st;
}

// With a non-null *out this fills the caller's buffer, which must not overlap s. The terminator is
// written there only when n is PLANG_TO_END.
DM_Status PLang_String_copy(const B *s, uint32_t n, B **out) { return plang::copy(s, n, out, false, true); }
// Source and target may overlap here. A given buffer never gets a terminator, not even for
// PLANG_TO_END, so the caller has to write it; an allocated result is terminated.
DM_Status PLang_String_safeCopy(const B *s, uint32_t n, B **out) { return plang::copy(s, n, out, true, false); }

DM_Status PLang_String_destoryString(B *s)
{
    // Null is accepted, because free() ignores it; the UTF-16 counterpart reports PLANG_E_NULL
    // instead.
    free(s);
    return PLANG_OK;
}

DM_Status PLang_String_append(B *dst, uint32_t pos, const B *src, uint32_t m)
{
    // The byte family checks pos against the current length of dst, so dst must be zero-terminated
    // even when pos is given.
    return plang::append(dst, pos, src, m, true);
}

DM_Status PLang_String_insert(B **buf, uint32_t *len, uint32_t *capacity, uint32_t pos, const B *src, uint32_t m,
                              uint32_t grow)
{
    return plang::insert(buf, len, capacity, pos, src, m, grow);
}

DM_Status PLang_String_substring(const B *s, uint32_t begin, uint32_t end, B **out, uint32_t *outLen)
{
    return plang::substring(s, begin, end, out, outLen);
}

int32_t PLang_String_compareTo(const B *a, uint32_t n, const B *b)
{
    return plang::compareTo(a != nullptr ? ub(a) : nullptr, n, b != nullptr ? ub(b) : nullptr);
}

int32_t PLang_String_equals(const B *a, uint32_t n, const B *b, uint32_t m)
{
    // Two null pointers do not count as equal here, unlike in PLang_String_startsWith and
    // PLang_String_endsWith.
    return plang::equals(a, n, b, m, nullptr, false);
}

int32_t PLang_String_equalsIgnoreCase(const B *a, uint32_t n, const B *b, uint32_t m)
{
    return plang::equals(a, n, b, m, upper, false);
}

int32_t PLang_String_voidEquals(const void *a, const void *b)
{
    // Both strings are measured up to their zero byte, as the hash function below does, so strings
    // that are equal here also hash alike.
    return PLang_String_equals(static_cast<const B *>(a), PLANG_TO_END, static_cast<const B *>(b), PLANG_TO_END);
}

DM_Status PLang_String_voidGetHashcode(const void *s, uint32_t *hash)
{
    // Reading through unsigned char keeps bytes from 0x80 up positive, so the hash does not depend
    // on the signedness of char. "ab" gives 97 * 31 + 98 = 3105.
    return plang::hashOf<unsigned char>(s, hash, 31);
}

int32_t PLang_String_startsWith(const B *s, uint32_t n, const B *prefix, uint32_t m)
{
    return plang::startsWith(s, n, prefix, m, false);
}

int32_t PLang_String_endsWith(const B *s, uint32_t n, const B *suffix, uint32_t m)
{
    return plang::endsWith(s, n, suffix, m);
}

DM_Status PLang_String_indexOfChar(const B *s, uint32_t n, uint32_t from, B c, uint32_t *idx)
{
    // An explicit length is cut to its low 16 bits here, while PLang_String_lastIndexOfChar uses
    // all 32.
    return plang::indexOfUnit(s, n, from, c, idx, true);
}

DM_Status PLang_String_lastIndexOfChar(const B *s, uint32_t n, uint32_t from, B c, uint32_t *idx)
{
    return plang::lastIndexOfUnit(s, n, from, c, idx);
}

DM_Status PLang_String_indexOf(const B *s, uint32_t n, uint32_t from, const B *sub, uint32_t m, uint32_t *idx)
{
    return plang::indexOf(s, n, from, sub, m, idx, nullptr);
}

DM_Status PLang_String_lastIndexOf(const B *s, uint32_t n, uint32_t from, const B *sub, uint32_t m, uint32_t *idx)
{
    return plang::lastIndexOf(s, n, from, sub, m, idx);
}

DM_Status PLang_String_indexOfIgnoreCase(const B *s, uint32_t n, uint32_t from, const B *sub, uint32_t m,
                                         uint32_t *idx)
{
    return plang::indexOf(s, n, from, sub, m, idx, upper);
}

DM_Status PLang_String_replaceChar(B *s, uint32_t n, B oldChar, B newChar)
{
    // Changes the caller's string in place and uses the full 32-bit length.
    return plang::replaceUnit(s, n, oldChar, newChar, false);
}

DM_Status PLang_String_toLowerCase(const B *s, uint32_t n, B **out, uint32_t *outLen)
{
    return plang::mapUnits(s, n, out, outLen, lower, nullptr);
}

DM_Status PLang_String_toUpperCase(const B *s, uint32_t n, B **out, uint32_t *outLen)
{
    return plang::mapUnits(s, n, out, outLen, upper, nullptr);
}

DM_Status PLang_String_toFirstLetterUpperCase(const B *s, uint32_t n, B **out, uint32_t *outLen)
{
    // The first letter after a blank goes through upper, the rest through lower: "hELLO wORLD"
    // becomes "Hello World".
    return plang::mapUnits(s, n, out, outLen, lower, upper);
}

DM_Status PLang_String_removeWhiteSpaces(const B *s, uint32_t n, B **out)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    // Must be noted before filterUnits runs, since *out is non-null afterwards and the two cases
    // could no longer be told apart.
    bool allocated = *out == nullptr;
    uint32_t kept = 0;
    DM_Status st = plang::filterUnits(s, plang::resolve(s, n), out, &kept, isWhite);
    if (st != PLANG_OK)
        return st;
    // The buffer shrinks to what is left (a given buffer must be heap memory).
    B *shrunk = static_cast<B *>(realloc(*out, static_cast<size_t>(kept) + 1));
    // A failed realloc leaves the old block valid. It is freed only if it was allocated here; a
    // given buffer stays with the caller, already holding the filtered text.
    if (shrunk == nullptr) {
        if (allocated) {
            free(*out);
            *out = nullptr;
        }
        return PLANG_E_NO_MEMORY;
    }
    *out = shrunk;
    return PLANG_OK;
}

} // extern "C"
