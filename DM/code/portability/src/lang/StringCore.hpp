// The algorithms that the byte and the UTF-16 string families share, written
// once over the unit type. Each family's file wraps them with its own names
// and the few rules where the two differ (null handling, hash multiplier,
// which lengths keep only their low 16 bits).
#ifndef DM_PORTABILITY_STRINGCORE_HPP
#define DM_PORTABILITY_STRINGCORE_HPP

#include "DM_Types.h"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace plang {

// Needs a non-null, zero-terminated string; neither is checked here, so the callers test for null
// first.
template <class U> inline uint32_t lengthOf(const U *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}
// Byte strings take the C library's scan, which reads a word at a time.
inline uint32_t lengthOf(const char *s) { return static_cast<uint32_t>(strlen(s)); }

// An explicit length is trusted as it stands: s is not read, and zero units within that length
// count as ordinary data.
template <class U> inline uint32_t resolve(const U *s, uint32_t n) { return n == PLANG_TO_END ? lengthOf(s) : n; }

// Some operations take only the low 16 bits of a length; -1 keeps its meaning.
inline uint32_t low16(uint32_t n) { return n == PLANG_TO_END ? n : (n & 0xFFFFu); }

// Zero-filled room for n units and a terminator; null on overflow or failure.
template <class U> inline U *allocUnits(uint32_t n)
{
    // Where size_t has 32 bits, n + 1 would wrap to 0 for this value. The multiplication by the
    // unit size is checked by calloc itself.
    if (n == UINT32_MAX)
        return nullptr;
    return static_cast<U *>(calloc(static_cast<size_t>(n) + 1, sizeof(U)));
}

using Fold = uint32_t (*)(uint32_t unit);

// Shared by the copy functions of both families. A null *out asks for a new block that the caller
// must free; otherwise *out is a buffer with enough room, whose size cannot be checked here.
template <class U>
DM_Status copy(const U *s, uint32_t n, U **out, bool move, bool terminateGivenWhole)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, n);
    if (*out == nullptr) {
        // Every unit is written, so no zero fill (and glibc's calloc would
        // also bypass its per-thread cache).
        if (len == UINT32_MAX || static_cast<size_t>(len) + 1 > SIZE_MAX / sizeof(U))
            return PLANG_E_NO_MEMORY;
        U *buf = static_cast<U *>(malloc((static_cast<size_t>(len) + 1) * sizeof(U)));
        if (buf == nullptr)
            return PLANG_E_NO_MEMORY;
        // An allocated block is new memory and cannot overlap s, so memcpy is enough whatever move
        // says.
        memcpy(buf, s, sizeof(U) * len);
        buf[len] = 0;
        *out = buf;
        return PLANG_OK;
    }
    if (move)
        memmove(*out, s, sizeof(U) * len);
    else
        memcpy(*out, s, sizeof(U) * len);
    // With an explicit n the caller's buffer gets exactly n units and nothing after them, which
    // allows overwriting the middle of a longer text.
    if (n == PLANG_TO_END && terminateGivenWhole)
        (*out)[len] = 0;
    return PLANG_OK;
}

// Writes src into dst at pos without knowing the size of dst, so the caller guarantees the room.
// At PLANG_TO_END, "abc" plus "de" gives "abcde"; at position 1, "X" turns "abc" into "aXc".
template <class U> DM_Status append(U *dst, uint32_t pos, const U *src, uint32_t m, bool checkPos)
{
    if (dst == nullptr || src == nullptr)
        return PLANG_E_NULL;
    uint32_t at = pos;
    if (pos == PLANG_TO_END)
        at = lengthOf(dst);
    else if (checkPos && pos > lengthOf(dst))
        return PLANG_E_INVALID;
    uint32_t len = resolve(src, m);
    // memmove lets src be a part of dst.
    memmove(dst + at, src, sizeof(U) * len);
    // Only a true append ends the string anew; writing at a given position leaves the units after
    // it, and any old terminator, in place.
    if (pos == PLANG_TO_END)
        dst[at + len] = 0;
    return PLANG_OK;
}

// Capacity counts units without the terminator: a buffer with capacity 8 must have room for 9. The
// buffer has to be heap memory if it may grow, and src should not point into it, since the block
// may move and its tail is shifted before src is read.
template <class U>
DM_Status insert(U **buf, uint32_t *len, uint32_t *capacity, uint32_t pos, const U *src, uint32_t m, uint32_t grow)
{
    if (buf == nullptr || *buf == nullptr || src == nullptr)
        return PLANG_E_NULL;
    // A missing or PLANG_TO_END length is measured, which needs a terminated buffer.
    uint32_t length = (len == nullptr || *len == PLANG_TO_END) ? lengthOf(*buf) : *len;
    bool capKnown = capacity != nullptr && *capacity != PLANG_TO_END;
    if (pos == PLANG_TO_END)
        pos = length;
    if (pos > length)
        return PLANG_E_INVALID;
    uint32_t add = resolve(src, m);
    // Rejects a total that would wrap or reach UINT32_MAX, the value that cannot serve as a
    // length.
    if (add >= UINT32_MAX - length)
        return PLANG_E_NO_MEMORY;
    uint32_t total = length + add;
    U *b = *buf;
    uint32_t cap = capKnown ? *capacity : 0;
    // An unknown capacity counts as too small, so such a buffer is always reallocated, or refused
    // with PLANG_E_FULL when grow is 0.
    if (!capKnown || cap < total) {
        // grow is only a yes or no: the new block fits the total exactly, without spare room, so
        // repeated inserts reallocate each time.
        if (grow == 0)
            return PLANG_E_FULL;
        U *r = static_cast<U *>(realloc(b, sizeof(U) * (static_cast<size_t>(total) + 1)));
        if (r == nullptr)
            return PLANG_E_NO_MEMORY; // the caller's buffer is untouched
        b = r;
        cap = total;
    }
    // The tail must move before src is written into the gap. Inserting 2 units at 1 into "abcd"
    // moves the 3 units "bcd" from 1 to 3.
    memmove(b + pos + add, b + pos, sizeof(U) * (length - pos));
    memmove(b + pos, src, sizeof(U) * add);
    b[total] = 0;
    *buf = b;
    if (len != nullptr)
        *len = total;
    // A capacity that came in unknown is known from now on, so the next call can skip the
    // reallocation if the text fits.
    if (capacity != nullptr)
        *capacity = cap;
    return PLANG_OK;
}

// Hands out a copy of s[begin, begin+count): allocated and terminated when
// *out is null, else into the caller's buffer without a terminator.
template <class U> DM_Status copyRange(const U *s, uint32_t begin, uint32_t count, U **out, uint32_t *outLen)
{
    if (*out == nullptr) {
        // The block is zero-filled and one unit longer than count, which supplies the terminator.
        U *b = allocUnits<U>(count);
        if (b == nullptr)
            return PLANG_E_NO_MEMORY;
        *out = b;
    }
    memcpy(*out, s + begin, sizeof(U) * count);
    if (outLen != nullptr)
        *outLen = count;
    return PLANG_OK;
}

// end is inclusive: 1 to 3 of "abcdef" gives "bcd", and begin equal to end gives one unit. s must
// be terminated, because its length is always measured.
template <class U> DM_Status substring(const U *s, uint32_t begin, uint32_t end, U **out, uint32_t *outLen)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t len = lengthOf(s);
    if (end == PLANG_TO_END) {
        // Without this case len - 1 would wrap around. The call succeeds but leaves *out alone, so
        // a null stays null.
        if (len == 0) {
            if (outLen != nullptr)
                *outLen = 0;
            return PLANG_OK;
        }
        end = len - 1;
    }
    if (!(begin <= end && end <= len))
        return PLANG_E_RANGE;
    return copyRange(s, begin, end - begin + 1, out, outLen);
}

// The sign gives the order and the value is the difference of the first differing units: "abd"
// against "abc" gives 1. A null string ranks like an empty one, so null against "b" gives -98.
template <class U> int32_t compareTo(const U *a, uint32_t n, const U *b)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr)
        return -static_cast<int32_t>(b[0]);
    if (b == nullptr)
        return static_cast<int32_t>(a[0]);
    n = low16(n);
    for (uint32_t i = 0; n == PLANG_TO_END || i < n; ++i) {
        // Ends the open-ended loop at the terminator of a: "ab" against "abc" gives -99, and equal
        // strings give 0.
        if (n == PLANG_TO_END && a[i] == 0)
            return -static_cast<int32_t>(b[i]);
        if (a[i] != b[i])
            return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
        // Reached with a[i] equal to b[i], so both strings end here before n units were compared.
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

// Both strings must have at least len units. A zero unit does not stop the comparison.
template <class U> bool sameUnits(const U *a, const U *b, uint32_t len, Fold fold)
{
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t x = a[i], y = b[i];
        if (fold != nullptr) {
            x = fold(x);
            y = fold(y);
        }
        if (x != y)
            return false;
    }
    return true;
}

template <class U> int32_t equals(const U *a, uint32_t n, const U *b, uint32_t m, Fold fold, bool nullsEqual)
{
    if (a == nullptr || b == nullptr)
        return nullsEqual && a == nullptr && b == nullptr ? 1 : 0;
    uint32_t la = resolve(a, n), lb = resolve(b, m);
    // Lengths are compared first, so sameUnits never reads beyond the shorter string. Folding maps
    // unit to unit and cannot change a length.
    return la == lb && sameUnits(a, b, la, fold) ? 1 : 0;
}

template <class U> DM_Status hashOf(const void *s, uint32_t *hash, uint32_t multiplier)
{
    if (s == nullptr || hash == nullptr)
        return PLANG_E_NULL;
    // The sum wraps modulo 2^32, which is well defined for unsigned values. An empty string hashes
    // to 0.
    uint32_t h = 0;
    for (const U *p = static_cast<const U *>(s); *p != 0; ++p)
        h = h * multiplier + static_cast<uint32_t>(*p);
    *hash = h;
    return PLANG_OK;
}

// Null matches only null. An empty prefix matches every non-null string, as there is nothing to
// compare.
template <class U> int32_t startsWith(const U *s, uint32_t n, const U *prefix, uint32_t m, bool lowLengths)
{
    if (s == nullptr || prefix == nullptr)
        return s == nullptr && prefix == nullptr ? 1 : 0;
    if (lowLengths) {
        n = low16(n);
        m = low16(m);
    }
    uint32_t ls = resolve(s, n), lp = resolve(prefix, m);
    return lp <= ls && sameUnits(s, prefix, lp, nullptr) ? 1 : 0;
}

template <class U> int32_t endsWith(const U *s, uint32_t n, const U *suffix, uint32_t m)
{
    if (s == nullptr || suffix == nullptr)
        return s == nullptr && suffix == nullptr ? 1 : 0;
    uint32_t ls = resolve(s, n), lx = resolve(suffix, m);
    // Keeps ls - lx below from wrapping around when the suffix is longer than the string.
    if (ls < lx)
        return 0;
    return sameUnits(s + (ls - lx), suffix, lx, nullptr) ? 1 : 0;
}

template <class U> DM_Status indexOfUnit(const U *s, uint32_t n, uint32_t from, U c, uint32_t *idx, bool lowLength)
{
    if (s == nullptr || idx == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, lowLength ? low16(n) : n);
    // A start at or past the end skips the loop and yields PLANG_E_NOT_FOUND, not a range error as
    // in indexOf.
    for (uint32_t i = from; i < len; ++i)
        if (s[i] == c) {
            *idx = i;
            return PLANG_OK;
        }
    return PLANG_E_NOT_FOUND;
}

template <class U> DM_Status lastIndexOfUnit(const U *s, uint32_t n, uint32_t from, U c, uint32_t *idx)
{
    if (s == nullptr || idx == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, n);
    if (len == 0)
        return PLANG_E_NOT_FOUND;
    // Starts beyond the end are pulled back to the last unit; the empty string was ruled out
    // above, so len - 1 cannot wrap.
    uint32_t i = (from == PLANG_TO_END || from >= len) ? len - 1 : from;
    for (;; --i) {
        if (s[i] == c) {
            *idx = i;
            return PLANG_OK;
        }
        // Must be tested before the decrement: i is unsigned, so a condition such as i >= 0 would
        // never end the loop.
        if (i == 0)
            return PLANG_E_NOT_FOUND;
    }
}

template <class U>
DM_Status indexOf(const U *s, uint32_t n, uint32_t from, const U *sub, uint32_t m, uint32_t *idx, Fold fold)
{
    if (s == nullptr || sub == nullptr || idx == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, n), ml = resolve(sub, m);
    // An empty search text is an error in both directions, not a match at the start.
    if (ml == 0)
        return PLANG_E_INVALID;
    if (from > len || ml > len)
        return PLANG_E_RANGE;
    // i never passes len: at i == len nothing remains, and ml is at least 1. With len 5 and ml 2
    // the last position tried is 3.
    for (uint32_t i = from; ml <= len - i; ++i)
        if (sameUnits(s + i, sub, ml, fold)) {
            *idx = i;
            return PLANG_OK;
        }
    return PLANG_E_NOT_FOUND;
}

template <class U>
DM_Status lastIndexOf(const U *s, uint32_t n, uint32_t from, const U *sub, uint32_t m, uint32_t *idx)
{
    if (s == nullptr || sub == nullptr || idx == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, n), ml = resolve(sub, m);
    if (ml == 0)
        return PLANG_E_INVALID;
    // PLANG_TO_END is exempt from the range check because it means the last possible position
    // here.
    if ((from != PLANG_TO_END && from > len) || ml > len)
        return PLANG_E_RANGE;
    // The last place where sub still fits, for example 3 for len 5 and ml 2. A smaller from lowers
    // the start; a larger one has no effect.
    uint32_t i = len - ml;
    if (from != PLANG_TO_END && from < i)
        i = from;
    for (;; --i) {
        if (sameUnits(s + i, sub, ml, nullptr)) {
            *idx = i;
            return PLANG_OK;
        }
        if (i == 0)
            return PLANG_E_NOT_FOUND;
    }
}

template <class U> DM_Status replaceUnit(U *s, uint32_t n, U oldUnit, U newUnit, bool lowLength)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // With PLANG_TO_END the length is fixed before the loop, so replacing units by zero does not
    // shorten the run.
    uint32_t len = resolve(s, lowLength ? low16(n) : n);
    for (uint32_t i = 0; i < len; ++i)
        if (s[i] == oldUnit)
            s[i] = newUnit;
    return PLANG_OK;
}

// Maps every unit; words (separated by the blank alone) may start with
// their own mapping.
template <class U>
DM_Status mapUnits(const U *s, uint32_t n, U **out, uint32_t *outLen, Fold map, Fold wordStart)
{
    if (s == nullptr || out == nullptr)
        return PLANG_E_NULL;
    uint32_t len = resolve(s, n);
    U *dst = *out;
    if (dst == nullptr) {
        dst = allocUnits<U>(len);
        if (dst == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    // The start of the text counts as a word start, even without a blank before it.
    bool atWordStart = true;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t u = s[i];
        // Blanks bypass both mappings. TAB and LF do not start a word: with lower and upper as
        // mappings, "a\tb" becomes "A\tb".
        dst[i] = static_cast<U>(u == 0x20 ? u : ((atWordStart && wordStart != nullptr) ? wordStart(u) : map(u)));
        atWordStart = u == 0x20;
    }
    // A given buffer with an explicit n gets exactly n units, so part of a longer text can be
    // mapped in place.
    if (*out == nullptr || n == PLANG_TO_END)
        dst[len] = 0;
    *out = dst;
    if (outLen != nullptr)
        *outLen = len;
    return PLANG_OK;
}

// Copy of s without the units drop() selects, terminated; *kept gets the
// units written. Allocates when *out is null.
template <class U, class Drop> DM_Status filterUnits(const U *s, uint32_t len, U **out, uint32_t *kept, Drop drop)
{
    // A given buffer may need len + 1 units, since nothing might be dropped. It may be s itself,
    // because k never runs ahead of i.
    U *dst = *out;
    if (dst == nullptr) {
        dst = allocUnits<U>(len);
        if (dst == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < len; ++i)
        if (!drop(s[i]))
            dst[k++] = s[i];
    dst[k] = 0;
    *out = dst;
    *kept = k;
    return PLANG_OK;
}

// Value of an ASCII digit or letter in a radix from 2 to 16 (both cases).
inline DM_Status digitOf(uint32_t c, uint32_t radix, uint32_t *value)
{
    if (value == nullptr)
        return PLANG_E_NULL;
    if (radix < 2 || radix > 16)
        return PLANG_E_BAD_RADIX;
    uint32_t v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else
        return PLANG_E_NOT_NUMBER;
    // Letters beyond the radix are rejected here: 'f' is 15 and valid in radix 16, while 'g' is 16
    // and is not.
    if (v >= radix)
        return PLANG_E_NOT_NUMBER;
    *value = v;
    return PLANG_OK;
}

// The digit unit for value; letters from 'A' or 'a' as the family wants.
template <class U> DM_Status digitUnit(uint32_t value, uint32_t radix, char ten, U *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (radix < 2 || radix > 16)
        return PLANG_E_BAD_RADIX;
    // A value is a single digit, so it must lie below the radix. With ten = 'a', the value 11
    // becomes 97 + 11 - 10 = 98, which is 'b'.
    if (value >= radix)
        return PLANG_E_INVALID;
    *out = static_cast<U>(value < 10 ? '0' + value : ten + value - 10);
    return PLANG_OK;
}

} // namespace plang

#endif
