// Thin string helpers with their own UTF-8 codec. They stand beside the
// PLang layer on purpose: the download code relies on this codec's exact
// departures (long forms read, surrogates passed as single units).
#include "TLang.h"
#include "PLang_String.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

// Converts text between UTF-8 and zero-terminated wide strings, and supplies loop-based versions
// of the common string and memory calls. The two charset converters rest on a pair of
// single-character routines that return the number of bytes a character takes, and the converters
// move forward by that number. Lengths are found by scanning for the terminator, so string inputs
// must be zero-terminated. Results that the converters or the duplicate and substring helpers
// allocate come from the C heap and belong to the caller. The two flags are process-wide state,
// set through relaxed atomics.
int32_t g_bIgnoreInvalidChar = 0;
int32_t g_bIgnoreAllInvalidChar = 0;

void set_utf8_ignore_certain_invalid_char(int32_t flag)
{
    // Any non-zero flag is stored as 1. Relaxed order makes the store itself atomic but does not
    // order other memory accesses around it.
    __atomic_store_n(&g_bIgnoreInvalidChar, flag != 0 ? 1 : 0, __ATOMIC_RELAXED);
}

void set_utf8_ignore_all_invalid_char(int32_t flag)
{
    __atomic_store_n(&g_bIgnoreAllInvalidChar, flag != 0 ? 1 : 0, __ATOMIC_RELAXED);
}

int32_t TLang_ignoreCertainInvalidChar(void) { return __atomic_load_n(&g_bIgnoreInvalidChar, __ATOMIC_RELAXED); }

// Decodes one sequence and returns its length in bytes, 1 to 6, or TLANG_E_MALFORMED. E2 82 AC
// starts with 2 from the lead byte, becomes 0x82 after the second byte and 0x20AC after the third.
// Surrogate values are not refused here.
int32_t _utf8_to_ucs4(uint32_t *codePoint, const uint8_t *bytes, uint32_t available)
{
    // Indexed by sequence length: the smallest value that needs that many bytes.
    static const uint32_t kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (bytes == nullptr || available == 0)
        return TLANG_E_MALFORMED;
    uint8_t lead = bytes[0];
    int32_t length;
    uint32_t value;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        length = 5;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        length = 6;
        value = lead & 0x01;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xFE and 0xFF, none of which
        // can start a sequence.
        return TLANG_E_MALFORMED;
    }
    // Must come before the loop, which would otherwise read past the available bytes when a
    // sequence is cut short.
    if (static_cast<uint32_t>(length) > available)
        return TLANG_E_MALFORMED;
    for (int32_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return TLANG_E_MALFORMED;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // Refuses overlong encodings: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
    if (length > 1 && value < kMinimum[length])
        return TLANG_E_MALFORMED;
    // Written only on success, so a failed call leaves the caller's value as it was.
    if (codePoint != nullptr)
        *codePoint = value;
    return length;
}

// Returns the encoded length, 1 to 6; with a null buffer it only measures. The buffer must have
// room for that length, and no terminator is added.
int32_t _ucs4_to_utf8(uint8_t *bytes, uint32_t codePoint)
{
    static const uint32_t kLimit[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
    static const uint8_t kLeadMark[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // With the top bit clear the value is at most 0x7FFFFFFF, the last limit, so the length search
    // below stays inside the table.
    if (codePoint & 0x80000000u)
        return TLANG_E_MALFORMED;
    int32_t length = 1;
    while (codePoint > kLimit[length - 1])
        ++length;
    if (bytes != nullptr) {
        uint32_t v = codePoint;
        // Fills from the last byte backwards, six bits at a time, leaving the lead byte's bits in
        // v. 0x20AC gives AC, then 82, then the lead byte E2.
        for (int32_t i = length - 1; i > 0; --i) {
            bytes[i] = static_cast<uint8_t>(0x80 | (v & 0x3F));
            v >>= 6;
        }
        bytes[0] = static_cast<uint8_t>(kLeadMark[length] | v);
    }
    return length;
}

// A null *bytes asks for an allocated buffer; otherwise the caller's buffer is used and must
// already be large enough. A non-zero charset returns 0 and leaves both outputs untouched.
DM_Status TLang_UString_getBytes(const PLang_UChar *s, uint32_t length, uint32_t charset, PLang_Char **bytes,
                                 uint32_t *count)
{
    if (charset != 0)
        return 0;
    if (s == nullptr || bytes == nullptr)
        return 1;
    // The whole string is measured even when length is given, so s needs its terminator. A length
    // beyond the end is cut back to the string.
    uint32_t units = TLang_wstrlen(s);
    if (length != PLANG_TO_END && length < units)
        units = length;
    // The encoder writes at most six bytes for a unit, so eight per unit plus one for the
    // terminator is enough.
    if (*bytes == nullptr) {
        *bytes = static_cast<PLang_Char *>(calloc(static_cast<size_t>(units) * 8 + 1, 1));
        if (*bytes == nullptr)
            return 1;
    }
    auto *out = reinterpret_cast<uint8_t *>(*bytes);
    uint32_t written = 0;
    DM_Status st = 0;
    for (uint32_t i = 0; i < units; ++i) {
        // Conversion stops at the first surrogate, paired or not. What was converted before it is
        // still terminated and counted, alongside the error status.
        if (s[i] >= 0xD800 && s[i] <= 0xDFFF) {
            st = TLANG_E_MALFORMED;
            break;
        }
        written += static_cast<uint32_t>(_ucs4_to_utf8(out + written, s[i]));
    }
    // The count includes this terminator, so "ab" reports 3.
    out[written++] = 0;
    if (count != nullptr)
        *count = written;
    return st;
}

DM_Status TLang_UString_createUStringFromCharset(const PLang_Char *s, uint32_t length, uint32_t charset,
                                                 PLang_UChar **out, uint32_t *count)
{
    (void)length;
    if (charset != 0)
        return 0;
    if (s == nullptr || out == nullptr)
        return 1;
    uint32_t n = TLang_strlen(s);
    // Each decoded unit consumes at least one byte, so there are never more units than input
    // bytes.
    auto *units = static_cast<PLang_UChar *>(calloc(static_cast<size_t>(n) * 8 + 2, 1));
    if (units == nullptr)
        return 1;
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    uint32_t pos = 0, produced = 0;
    while (pos < n) {
        uint32_t cp = 0;
        int32_t len = _utf8_to_ucs4(&cp, b + pos, n - pos);
        // A malformed sequence, or a character too large for one unit, ends the loop; the text
        // before it is kept and the call still returns 0.
        if (len == TLANG_E_MALFORMED || cp > 0xFFFF)
            break;
        units[produced++] = static_cast<PLang_UChar>(cp);
        pos += static_cast<uint32_t>(len);
    }
    units[produced] = 0;
    *out = units;
    if (count != nullptr)
        *count = produced + 1;
    return 0;
}

uint32_t TLang_strlen(const char *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

char *TLang_strcpy(char *dest, const char *src)
{
    uint32_t i = 0;
    while ((dest[i] = src[i]) != 0)
        ++i;
    return dest;
}

char *TLang_strcat(char *dest, const char *src)
{
    TLang_strcpy(dest + TLang_strlen(dest), src);
    return dest;
}

// The limit is never the deciding factor for ordinary strings: the comparison ends at the first
// difference or at the shared terminator.
int32_t TLang_strcmp(const char *a, const char *b)
{
    return TLang_strncmp(a, b, UINT32_MAX);
}

void *TLang_memcpy(void *dest, const void *src, uint32_t n)
{
    auto *d = static_cast<uint8_t *>(dest);
    const auto *s = static_cast<const uint8_t *>(src);
    for (uint32_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dest;
}

char *TLang_strdup(const char *s)
{
    if (s == nullptr)
        return nullptr;
    // The extra one copies the terminator too. The caller releases the copy with free.
    uint32_t n = TLang_strlen(s) + 1;
    char *copy = static_cast<char *>(malloc(n));
    return copy == nullptr ? nullptr : static_cast<char *>(TLang_memcpy(copy, s, n));
}

int32_t TLang_toupper(int32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int32_t TLang_tolower(int32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

char *TLang_strupr(char *s)
{
    // The cast to unsigned char keeps bytes above 0x7F from turning negative; they pass through
    // unchanged, as only ASCII letters are mapped.
    for (char *p = s; *p != 0; ++p)
        *p = static_cast<char>(TLang_toupper(static_cast<unsigned char>(*p)));
    return s;
}

char *TLang_strlwr(char *s)
{
    for (char *p = s; *p != 0; ++p)
        *p = static_cast<char>(TLang_tolower(static_cast<unsigned char>(*p)));
    return s;
}

int32_t TLang_strncmp(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Equal bytes that are both zero end the comparison with 0, so nothing after the
        // terminator is read.
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}

int32_t TLang_strnicmp(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (TLang_tolower(x) != TLang_tolower(y))
            return x - y;
        if (x == 0)
            return 0;
    }
    return 0;
}

int32_t TLang_stricmp(const char *a, const char *b) { return TLang_strnicmp(a, b, UINT32_MAX); }

char *TLang_strncpy(char *dest, const char *src, uint32_t n)
{
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dest[i] = src[i];
    // Pads the rest with zeros. When src has n or more characters, dest gets no terminator.
    for (; i < n; ++i)
        dest[i] = 0;
    return dest;
}

char *TLang_strncat(char *dest, const char *src, uint32_t n)
{
    char *end = dest + TLang_strlen(dest);
    uint32_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        end[i] = src[i];
    // Written after up to n copied characters, so dest needs room for its old text, n more and
    // this terminator.
    end[i] = 0;
    return dest;
}

char *TLang_strchr(const char *s, int32_t c)
{
    for (;; ++s) {
        // Tested before the end check, so searching for 0 finds the terminator.
        if (*s == static_cast<char>(c))
            return const_cast<char *>(s);
        if (*s == 0)
            return nullptr;
    }
}

char *TLang_strrchr(const char *s, int32_t c)
{
    const char *found = nullptr;
    // The terminator is not examined here, so a search for 0 returns null, unlike TLang_strchr.
    for (; *s != 0; ++s)
        if (*s == static_cast<char>(c))
            found = s;
    return const_cast<char *>(found);
}

char *TLang_strstr(const char *haystack, const char *needle)
{
    uint32_t m = TLang_strlen(needle);
    for (const char *p = haystack;; ++p) {
        // An empty needle matches at once and returns haystack. Near the end, the haystack's
        // terminator counts as a difference and stops the comparison.
        if (TLang_strncmp(p, needle, m) == 0)
            return const_cast<char *>(p);
        if (*p == 0)
            return nullptr;
    }
}

int32_t TLang_indexofChar(const char *s, int32_t c)
{
    const char *p = TLang_strchr(s, c);
    return p == nullptr ? -1 : static_cast<int32_t>(p - s);
}

int32_t TLang_atoi(const char *s)
{
    int32_t sign = 1;
    if (*s == '-' || *s == '+')
        sign = *s++ == '-' ? -1 : 1;
    // Accumulates unsigned so that overflow wraps instead of being undefined. "-12" builds 12 and
    // is negated at the end; leading spaces are not skipped, and no digits gives 0.
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = v * 10u + static_cast<uint32_t>(*s - '0');
    return static_cast<int32_t>(sign < 0 ? 0u - v : v);
}

int32_t TLang_vsprintf(char *buffer, const char *format, va_list args)
{
    uint32_t count = 0;
    PLang_String_vprintf(buffer, PLANG_TO_END, &count, format, args);
    return static_cast<int32_t>(count);
}

uint32_t TLang_wstrlen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

PLang_UChar *TLang_wstrcpy(PLang_UChar *dest, const PLang_UChar *src)
{
    uint32_t i = 0;
    while ((dest[i] = src[i]) != 0)
        ++i;
    return dest;
}

int32_t TLang_wStringEquals(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    for (uint32_t i = 0;; ++i) {
        if (a[i] != b[i])
            return 0;
        if (a[i] == 0)
            return 1;
    }
}

int32_t TLang_indexOfwChar(const PLang_UChar *s, int32_t start, PLang_UChar unit, int32_t *index)
{
    if (s == nullptr || index == nullptr)
        return 2;
    // A negative start searches from the beginning. When nothing matches, *index receives the
    // position where the search stopped and the status is 5.
    int32_t i = start < 0 ? 0 : start;
    int32_t n = static_cast<int32_t>(TLang_wstrlen(s));
    for (; i < n; ++i) {
        if (s[i] == unit) {
            *index = i;
            return 0;
        }
    }
    *index = i;
    return 5;
}

// Both bounds are inclusive: first 1 and last 3 copy three units. A null *result is allocated;
// otherwise the caller's buffer needs room for the count plus a terminator. An empty source
// returns 0 without touching *result.
int32_t TLang_wSubstring(const PLang_UChar *s, int32_t first, int32_t last, PLang_UChar **result, int32_t *length)
{
    if (s == nullptr || result == nullptr)
        return 2;
    int32_t n = static_cast<int32_t>(TLang_wstrlen(s));
    if (n == 0) {
        if (length != nullptr)
            *length = 0;
        return 0;
    }
    // -1 stands for the last unit of the string.
    if (last == -1)
        last = n - 1;
    if (first < 0 || last < 0 || last > n || first > last)
        return 6;
    int32_t count = last - first + 1;
    if (*result == nullptr) {
        *result = static_cast<PLang_UChar *>(calloc(static_cast<size_t>(count) + 1, sizeof(PLang_UChar)));
        if (*result == nullptr)
            return 7;
    }
    for (int32_t i = 0; i < count; ++i)
        (*result)[i] = s[first + i];
    (*result)[count] = 0;
    if (length != nullptr)
        *length = count;
    return 0;
}

} // extern "C"
