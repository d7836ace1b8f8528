// UTF-16 strings: the byte family's operations in units, plus trimming,
// new-line handling and the conversions to and from byte charsets.
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "StringCore.hpp"
#include "UCharCase.hpp"

namespace {

using W = PLang_UChar;

// Covers the blank and every control unit below it. A no-break space (U+00A0) is above the limit
// and stays.
bool atMostBlank(W u) { return u <= 0x20; }
bool isWhite(W u) { return u == '\r' || u == '\n' || u == '\t' || u == ' '; }

// The copy of s without leading and trailing units that strip() selects.
template <class Strip> DM_Status trimUnits(const W *s, uint32_t n, W **out, uint32_t *outLen, Strip strip)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t len = plang::resolve(s, n);
    // Empty input succeeds without touching *out, so a null pointer stays null and callers must
    // check it before reading a result.
    if (len == 0) {
        if (outLen != nullptr)
            *outLen = 0;
        return PLANG_OK;
    }
    uint32_t begin = 0, end = len;
    while (begin < len && strip(s[begin]))
        ++begin;
    // Past this test s[begin] is known to be a kept unit, so the loop below stops there at the
    // latest and the copied range holds at least one unit.
    if (begin == len)
        return PLANG_E_RANGE; // nothing but what is stripped
    while (end > begin && strip(s[end - 1]))
        --end;
    // Only an allocated result is terminated; with a given buffer the caller depends on *outLen.
    return plang::copyRange(s, begin, end - begin, out, outLen);
}

// One conversion pass between units and bytes. An allocated output holds
// n * max bytes per unit * factor (+1) elements; a given one's capacity comes
// in through *outLen. shrink: trim an allocated output to what was written.
template <class In, class Out, class Pass>
DM_Status convert(const In *in, uint32_t n, uint32_t charset, uint32_t factor, bool shrink, Pass pass, Out **out,
                  uint32_t *outLen)
{
    // The output pointer itself is required, but it may point to null, which asks for an
    // allocation.
    if (in == nullptr || out == nullptr)
        return PLANG_E_NULL;
    PLang_Charset *handle = nullptr;
    DM_Status st = PLang_Charset_queryCharset(charset, &handle);
    if (st != PLANG_OK)
        return st;
    uint32_t max = 0;
    PLang_Charset_getMaxBytesPerUChar(handle, &max);
    uint32_t len = plang::resolve(in, n);
    bool allocate = *out == nullptr;
    // For a given buffer *outLen must hold its size in elements before the call. Without outLen
    // the capacity handed to the pass is 0.
    uint64_t capacity = outLen != nullptr ? *outLen : 0;
    Out *buf = *out;
    if (allocate) {
        // Computed in 64 bits so that the product cannot wrap before the limit test. With 10 input
        // elements, a maximum of 3 and a factor of 2 the room is 60 elements, plus one for the
        // terminator.
        capacity = static_cast<uint64_t>(len) * max * factor;
        if (capacity >= UINT32_MAX / 2)
            return PLANG_E_NO_MEMORY;
        buf = static_cast<Out *>(calloc(capacity + 1, sizeof(Out)));
        if (buf == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    uint32_t written = 0;
    // The pass gets the capacity without the extra terminator element, so written can reach
    // capacity and buf[written] below still lies inside the block.
    st = pass(handle, in, len, buf, static_cast<uint32_t>(capacity), &written);
    // On failure an allocated block is released and *out and *outLen keep their values; a given
    // buffer may already be partly filled.
    if (st != PLANG_OK) {
        if (allocate)
            free(buf);
        return st;
    }
    if (allocate) {
        if (shrink) {
            // Failing to shrink is no error: the larger block is still valid and is handed out as
            // it is.
            Out *shrunk = static_cast<Out *>(realloc(buf, sizeof(Out) * (static_cast<size_t>(written) + 1)));
            if (shrunk != nullptr)
                buf = shrunk;
        }
        // Written after the realloc, whose size includes this element. A given buffer is not
        // terminated, so its user needs *outLen.
        buf[written] = 0;
        *out = buf;
    }
    if (outLen != nullptr)
        *outLen = written;
    return PLANG_OK;
}

DM_Status encode(const W *s, uint32_t n, uint32_t charset, uint32_t factor, PLang_Char **out, uint32_t *outLen)
{
    // Allocated byte output is always trimmed to the bytes written plus the terminator.
    return convert(s, n, charset, factor, true, PLang_Charset_encodeBuffer, out, outLen);
}

} // namespace

extern "C" {

DM_Status PLang_UString_length(const W *s, uint32_t *len)
{
    if (s == nullptr || len == nullptr)
        return PLANG_E_NULL;
    *len = plang::lengthOf(s);
    return PLANG_OK;
}

DM_Status PLang_UString_copy(const W *s, uint32_t n, W **out) { return plang::copy(s, n, out, false, true); }
DM_Status PLang_UString_copy_to_mem(const W *s, uint32_t n, W **out) { return plang::copy(s, n, out, false, true); }
// Allows overlap like the byte version, but does terminate a given buffer when n is PLANG_TO_END.
DM_Status PLang_UString_safeCopy(const W *s, uint32_t n, W **out) { return plang::copy(s, n, out, true, true); }

// With a given n this behaves like strncpy: exactly n units are written, "ab" with n = 4 giving
// 'a', 'b', 0, 0. If s has n or more units, dst ends up without a terminator.
DM_Status PLang_UString_simpleCopy(const W *s, uint32_t n, W *dst)
{
    if (s == nullptr || dst == nullptr)
        return PLANG_E_NULL;
    uint32_t i = 0;
    if (n == PLANG_TO_END) {
        // The test comes after the copy, so the zero unit is copied too; dst needs room for the
        // length plus one.
        do
            dst[i] = s[i];
        while (s[i++] != 0);
        return PLANG_OK;
    }
    for (; i < n && s[i] != 0; ++i)
        dst[i] = s[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return PLANG_OK;
}

DM_Status PLang_UString_destoryUString(W *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    free(s);
    return PLANG_OK;
}

DM_Status PLang_UString_append(W *dst, uint32_t pos, const W *src, uint32_t m)
{
    // No position check in this family: pos is used as given, and dst is measured only for
    // PLANG_TO_END. The caller must make sure that pos + m units fit.
    return plang::append(dst, pos, src, m, false);
}

DM_Status PLang_UString_insert(W **buf, uint32_t *len, uint32_t *capacity, uint32_t pos, const W *src, uint32_t m,
                               uint32_t grow)
{
    return plang::insert(buf, len, capacity, pos, src, m, grow);
}

DM_Status PLang_UString_substring(const W *s, uint32_t begin, uint32_t end, W **out, uint32_t *outLen)
{
    return plang::substring(s, begin, end, out, outLen);
}

DM_Status PLang_UString_trim(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    return trimUnits(s, n, out, outLen, atMostBlank);
}

DM_Status PLang_UString_trimWhiteSpaces(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    return trimUnits(s, n, out, outLen, isWhite);
}

// Replaces the caller's string with a new block. *len is output only; the input length is taken
// from the zero unit.
DM_Status PLang_UString_removeWhiteSpaces(W **s, uint32_t *len)
{
    if (s == nullptr || *s == nullptr || len == nullptr)
        return PLANG_E_NULL;
    // Filtering into a separate block leaves *s and *len intact if the allocation fails.
    W *fresh = nullptr;
    uint32_t kept = 0;
    // CR stays: only TAB, blank and LF go.
    DM_Status st = plang::filterUnits(*s, plang::lengthOf(*s), &fresh, &kept,
                                      [](W u) { return u == '\t' || u == ' ' || u == '\n'; });
    if (st != PLANG_OK)
        return st;
    // The old string must therefore come from malloc or its relatives, and other pointers into it
    // are invalid after this call.
    free(*s);
    *s = fresh;
    *len = kept;
    return PLANG_OK;
}

DM_Status PLang_UString_removeNewLine(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t kept = 0;
    // Only LF is dropped, so "a\r\nb" becomes "a\rb". A given buffer needs room for the whole
    // input plus a terminator.
    DM_Status st = plang::filterUnits(s, plang::resolve(s, n), out, &kept, [](W u) { return u == '\n'; });
    if (st == PLANG_OK && outLen != nullptr)
        *outLen = kept;
    return st;
}

DM_Status PLang_UString_countNewLine(const W *s, uint32_t n, uint32_t *count)
{
    if (s == nullptr || count == nullptr)
        return PLANG_E_NULL;
    // Counts LF units: CR LF counts once and a lone CR not at all.
    uint32_t len = plang::resolve(s, n), c = 0;
    for (uint32_t i = 0; i < len; ++i)
        c += s[i] == '\n' ? 1 : 0;
    *count = c;
    return PLANG_OK;
}

DM_Status PLang_UString_ReverseString(const W *s, uint32_t n, W **out)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t len = plang::resolve(s, n);
    // A given buffer must hold len + 1 units, as the terminator is written in both cases.
    W *dst = *out != nullptr ? *out : plang::allocUnits<W>(len);
    if (dst == nullptr)
        return PLANG_E_NO_MEMORY;
    // Reads from the end of s while writing from the start of dst, so the two must not overlap; in
    // place, the second half would read units already replaced.
    for (uint32_t i = 0; i < len; ++i)
        dst[i] = s[len - 1 - i];
    dst[len] = 0;
    *out = dst;
    return PLANG_OK;
}

int32_t PLang_UString_compareTo(const W *a, uint32_t n, const W *b) { return plang::compareTo(a, n, b); }

int32_t PLang_UString_equals(const W *a, uint32_t n, const W *b, uint32_t m)
{
    // Two nulls are equal in this family, and so they are in PLang_UString_voidEquals, which calls
    // this. The variant that ignores case treats them as different.
    return plang::equals(a, n, b, m, nullptr, true);
}

int32_t PLang_UString_equalsIgnoreCase(const W *a, uint32_t n, const W *b, uint32_t m)
{
    return plang::equals(a, n, b, m, PLang_UChar_upperUnit, false);
}

int32_t PLang_UString_voidEquals(const void *a, const void *b)
{
    return PLang_UString_equals(static_cast<const W *>(a), PLANG_TO_END, static_cast<const W *>(b), PLANG_TO_END);
}

// Same scheme as the byte hash with another multiplier: "ab" gives 97 * 32 + 98 = 3202, so hashes
// of the two families cannot be mixed.
DM_Status PLang_UString_voidGetHashcode(const void *s, uint32_t *hash) { return plang::hashOf<W>(s, hash, 32); }

int32_t PLang_UString_startsWith(const W *s, uint32_t n, const W *prefix, uint32_t m)
{
    // Explicit lengths of both the string and the prefix are reduced to 16 bits;
    // PLang_UString_endsWith uses them whole.
    return plang::startsWith(s, n, prefix, m, true);
}

int32_t PLang_UString_endsWith(const W *s, uint32_t n, const W *suffix, uint32_t m)
{
    return plang::endsWith(s, n, suffix, m);
}

DM_Status PLang_UString_indexOfUChar(const W *s, uint32_t n, uint32_t from, W c, uint32_t *idx)
{
    return plang::indexOfUnit(s, n, from, c, idx, true);
}

DM_Status PLang_UString_lastIndexOfUChar(const W *s, uint32_t n, uint32_t from, W c, uint32_t *idx)
{
    return plang::lastIndexOfUnit(s, n, from, c, idx);
}

DM_Status PLang_UString_indexOf(const W *s, uint32_t n, uint32_t from, const W *sub, uint32_t m, uint32_t *idx)
{
    return plang::indexOf(s, n, from, sub, m, idx, nullptr);
}

DM_Status PLang_UString_lastIndexOf(const W *s, uint32_t n, uint32_t from, const W *sub, uint32_t m, uint32_t *idx)
{
    return plang::lastIndexOf(s, n, from, sub, m, idx);
}

DM_Status PLang_UString_indexOfIgnoreCase(const W *s, uint32_t n, uint32_t from, const W *sub, uint32_t m,
                                          uint32_t *idx)
{
    return plang::indexOf(s, n, from, sub, m, idx, PLang_UChar_upperUnit);
}

DM_Status PLang_UString_replaceUChar(W *s, uint32_t n, W oldChar, W newChar)
{
    // An explicit length is cut to 16 bits: with n = 0x10005 only the first 5 units are changed.
    return plang::replaceUnit(s, n, oldChar, newChar, true);
}

DM_Status PLang_UString_toLowerCase(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    return plang::mapUnits(s, n, out, outLen, PLang_UChar_lowerUnit, nullptr);
}

DM_Status PLang_UString_toUpperCase(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    return plang::mapUnits(s, n, out, outLen, PLang_UChar_upperUnit, nullptr);
}

DM_Status PLang_UString_toFirstLetterUpperCase(const W *s, uint32_t n, W **out, uint32_t *outLen)
{
    return plang::mapUnits(s, n, out, outLen, PLang_UChar_lowerUnit, PLang_UChar_upperUnit);
}

DM_Status PLang_UString_getBytes(const W *s, uint32_t n, uint32_t charset, PLang_Char **out, uint32_t *outLen)
{
    // The factor of 2 doubles the room of an allocated result; for a given buffer it has no
    // effect.
    return encode(s, n, charset, 2, out, outLen);
}

DM_Status PLang_UString_toString(const W *s, uint32_t n, PLang_Char **out, uint32_t *outLen)
{
    // outLen is mandatory here, whereas PLang_UString_getBytes accepts null.
    if (outLen == nullptr)
        return PLANG_E_NULL;
    return encode(s, n, PLANG_CHARSET_ISO_8859_1, 1, out, outLen);
}

DM_Status PLang_UString_getMaxBytesCount(const W *s, uint32_t n, uint32_t charset, uint32_t *count)
{
    // The count is an upper bound for the encoded text and leaves out the terminator; 10 units at
    // a maximum of 3 bytes give 30.
    if (s == nullptr || count == nullptr)
        return PLANG_E_NULL;
    uint32_t max = 0;
    DM_Status st = PLang_CharsetName_getMaxBytesPerUChar(charset, &max);
    if (st != PLANG_OK)
        return st;
    *count = plang::resolve(s, n) * max;
    return PLANG_OK;
}

DM_Status PLang_UString_createUStringFromCharset(const PLang_Char *bytes, uint32_t n, uint32_t charset, W **out,
                                                 uint32_t *outLen)
{
    // Shrunk only when the input was measured up to its zero byte.
    return convert(bytes, n, charset, 1, n == PLANG_TO_END, PLang_Charset_decodeBuffer, out, outLen);
}

DM_Status PLang_UString_createUString(const PLang_Char *bytes, uint32_t n, W **out, uint32_t *outLen)
{
    PLang_Charset *handle = nullptr;
    if (PLang_Charset_getDefaultCharset(&handle) != PLANG_OK || handle == nullptr)
        return PLANG_E_NO_DEFAULT_CHARSET;
    return PLang_UString_createUStringFromCharset(bytes, n, PLANG_CHARSET_UTF8, out, outLen);
}

DM_Status PLang_UString_intGetHashcode(uint32_t key, uint32_t *hash)
{
    if (hash == nullptr)
        return PLANG_E_NULL;
    *hash = key;
    return PLANG_OK;
}

DM_Status PLang_UString_int64GetHashcode(uint64_t key, uint32_t *hash)
{
    // Keys that differ only in the high word share a hash: 0x100000005 and 5 both give 5.
    if (hash == nullptr)
        return PLANG_E_NULL;
    *hash = static_cast<uint32_t>(key); // the low word selects the bucket
    return PLANG_OK;
}

} // extern "C"
