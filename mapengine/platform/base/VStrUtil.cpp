/*
 * Text routines for zero-terminated strings of 16-bit units, with a few narrow counterparts,
 * number parsing, a millisecond clock and a formatter. Case changes touch the ASCII letters alone,
 * and lengths count units, not characters. The number parsers accept a null text, while the copy,
 * search and comparison routines expect real pointers. Destination sizes are not checked, so the
 * caller must provide the room.
 */
#include "VStrUtil.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "VCMMap.h"
#include "VMem.h"

namespace zmengine {

namespace {

bool IsUpper(unsigned v) { return v >= 'A' && v <= 'Z'; }
bool IsLower(unsigned v) { return v >= 'a' && v <= 'z'; }
bool IsLetter(unsigned v) { return IsUpper(v) || IsLower(v); }
unsigned ToLower(unsigned v) { return IsUpper(v) ? v + 32 : v; }

int HexDigit(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    // The negative result is what ends the digit loop in V_wtol16, including at the terminator.
    return -1;
}

}  // namespace

int wcslen(const unsigned short* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

unsigned short* wcscpy(unsigned short* d, const unsigned short* s) {
    while ((*d = *s++) != 0) ++d;
    // This is the address of the terminator just written, not the start of the copy; wcscat below
    // returns the start.
    return d;
}

unsigned short* wcscat(unsigned short* d, const unsigned short* s) {
    wcscpy(d + wcslen(d), s);
    return d;
}

unsigned short* wcsncpy(unsigned short* d, const unsigned short* s, int n) {
    int i = 0;
    for (; i < n && s[i]; ++i) d[i] = s[i];
    // The terminator is written only if it fits within n, and the rest is not padded. With n = 3,
    // "ab" gives a, b, 0, while "abc" fills all three units and leaves the text unterminated.
    if (i < n) d[i] = 0;
    return d;
}

int wcscmp(const unsigned short* a, const unsigned short* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int V_wcsncmp(const unsigned short* a, const unsigned short* b, int n) {
    for (int i = 0; i < n; ++i) {
        // Returns the difference of the units, where wcscmp returns only -1, 0 or 1: "a" against
        // "c" gives -2.
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (!a[i]) return 0;
    }
    return 0;
}

int _wcsicmp(const unsigned short* a, const unsigned short* b) {
    for (;; ++a, ++b) {
        unsigned x = *a, y = *b;
        // A text that ends first is the smaller; when both end together this yields 0.
        if (!x) return -static_cast<int>(y);
        if (!y) return static_cast<int>(x);
        // Case folds only when both units are letters; a letter against any other unit is compared
        // as it stands.
        if (IsLetter(x) && IsLetter(y)) {
            x = ToLower(x);
            y = ToLower(y);
        }
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
}

unsigned short* wcschr(const unsigned short* s, unsigned short c) {
    for (;; ++s) {
        // Tested before the end check, so searching for 0 finds the terminator; wcsrchr keeps the
        // same order.
        if (*s == c) return const_cast<unsigned short*>(s);
        if (!*s) return nullptr;
    }
}

unsigned short* wcsrchr(const unsigned short* s, unsigned short c) {
    const unsigned short* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return const_cast<unsigned short*>(found);
    }
}

unsigned short* wcsstr(const unsigned short* s, const unsigned short* t) {
    // An empty s gives null even when t is empty too; an empty t otherwise matches at the start.
    if (!*s) return nullptr;
    if (!*t) return const_cast<unsigned short*>(s);
    for (; *s; ++s) {
        // The comparison cannot run past the end of s, because its terminator differs from every
        // non-zero unit of t.
        int i = 0;
        while (t[i] && s[i] == t[i]) ++i;
        if (!t[i]) return const_cast<unsigned short*>(s);
    }
    return nullptr;
}

unsigned short* wcspbrk(const unsigned short* s, const unsigned short* set) {
    for (; *s; ++s)
        for (const unsigned short* c = set; *c; ++c)
            if (*c == *s) return const_cast<unsigned short*>(s);
    return nullptr;
}

unsigned short* _wcsupr(unsigned short* s) {
    for (unsigned short* p = s; *p; ++p)
        if (IsLower(*p)) *p = static_cast<unsigned short>(*p - 32);
    return s;
}

unsigned short* _wcslwr(unsigned short* s) {
    for (unsigned short* p = s; *p; ++p)
        if (IsUpper(*p)) *p = static_cast<unsigned short>(*p + 32);
    return s;
}

unsigned short* _wcsrev(unsigned short* s) {
    int n = wcslen(s);
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned short t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    return s;
}

// Only the space character counts; tabs and line breaks do not.
int iswspace(unsigned short c) { return c == 0x20; }
int VIsSpace(int c) { return c == 0x20; }

// An empty engine string hands out a null buffer: that reads as no digits.
int _wtol(const unsigned short* s, int* end) {
    if (!s) {
        if (end) *end = 0;
        return 0;
    }
    int i = 0;
    bool negative = false;
    // Only a minus sign is recognised: a leading space or plus ends the parse with no digits read.
    if (s[0] == '-') {
        negative = true;
        i = 1;
    }
    unsigned value = 0;  // wraps like the unchecked original
    for (; s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + (s[i] - '0');
    // The count includes the minus sign: "-12x" returns -12 with *end = 3, and a lone "-" returns
    // 0 with *end = 1.
    if (end) *end = i;
    // Negated while unsigned, so that wrapped values stay defined: "4294967297" reads as 1.
    return static_cast<int>(negative ? 0u - value : value);
}

int _wtoi(const unsigned short* s) { return _wtol(s, nullptr); }

int V_wtol16(const unsigned short* s, int* count) {
    unsigned value = 0;
    int i = 0;
    if (!s) {
        if (count) *count = 0;
        return 0;
    }
    // No prefix or sign is skipped: "1Fg" gives 31 with a count of 2, "0x1F" stops at the x with 0
    // and a count of 1. Eight digits fill the word, so "FFFFFFFF" returns -1.
    for (int d; (d = HexDigit(s[i])) >= 0; ++i) value = value * 16 + static_cast<unsigned>(d);
    if (count) *count = i;
    return static_cast<int>(value);
}

int _vcstol(const unsigned short* s, unsigned short** end, int base) {
    int n = 0, value;
    if (base == 10)
        value = _wtol(s, &n);
    else if (base == 16)
        value = V_wtol16(s, &n);
    else
        return 0;
    // When no digit was read in base 16, *end equals s. For a base other than 10 or 16 the
    // function has already returned and *end is untouched.
    if (end) *end = const_cast<unsigned short*>(s + n);
    return value;
}

char* V_strupr(char* s) {
    for (char* p = s; *p; ++p)
        if (IsLower(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p - 32);
    return s;
}

char* V_strlwr(char* s) {
    for (char* p = s; *p; ++p)
        if (IsUpper(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p + 32);
    return s;
}

// Both narrow comparisons keep a double-byte character (a byte of 0x81 or
// more and its follower) together and compare it exactly; only single ASCII
// letters fold case. A text that is a prefix of the other is the smaller.
int _strnicmp(const unsigned char* a, const unsigned char* b, int n) {
    bool trail = false;
    for (int i = 0; i < n; ++i) {
        unsigned x = a[i], y = b[i];
        if (!trail) {
            if (x < 0x81 && y < 0x81) {
                x = ToLower(x);
                y = ToLower(y);
            }
            // Set only when both texts have the same lead byte, so the next byte is compared
            // exactly: 0xB0 0x41 against 0xB0 0x61 gives -32, although 0x41 and 0x61 alone would
            // be equal. A differing lead byte returns just below.
            trail = a[i] >= 0x81 && a[i] == b[i];
        } else {
            trail = false;
        }
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
        // x equals y here, so both texts end together.
        if (!x) return 0;
    }
    return 0;
}

int V_stricmp(const char* a, const char* b) {
    return _strnicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b),
                     0x7FFFFFFF);
}

char* V_strrev(char* s) {
    const size_t n = std::strlen(s);
    char* work = static_cast<char*>(CVMem::Allocate(n + 1));
    // Without the work buffer the text is returned unreversed.
    if (!work) return s;
    size_t out = n;
    work[n] = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A double-byte character moves as a pair with its byte order kept: a, B0 A1, b becomes b,
        // B0 A1, a. A lead byte at the very end has no follower and moves alone.
        if (c >= 0x81 && i + 1 < n) {
            out -= 2;
            work[out] = s[i];
            work[out + 1] = s[i + 1];
            i += 2;
        } else {
            work[--out] = s[i++];
        }
    }
    std::memcpy(s, work, n + 1);
    CVMem::Deallocate(work);
    return s;
}

unsigned int V_GetTickCount() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Wall-clock milliseconds cut to 32 bits, which wrap about every 49.7 days. Unsigned
    // subtraction still gives the right interval across a wrap: 5 - 0xFFFFFFFB is 10.
    return static_cast<unsigned int>(static_cast<unsigned long long>(tv.tv_sec) * 1000u +
                                     static_cast<unsigned long long>(tv.tv_usec) / 1000u);
}

int vswprintf(unsigned short* out, const unsigned short* format, va_list args) {
    // The narrow format is kept in out's own storage (512 units = 1024 bytes).
    char* narrowFormat = reinterpret_cast<char*>(out);
    // out must have room for 512 units, whatever the length of the result, since it first serves
    // as this buffer.
    int n = VUtil_WideCharToMultiByte(0, format, -1, narrowFormat, 511, nullptr, nullptr);
    narrowFormat[n] = 0;
    char text[512];
    va_list copy;
    va_copy(copy, args);
    // The C library does the formatting, so %s takes a narrow string. The result goes to text, not
    // out, because the format is still being read from there; anything beyond 511 bytes is cut.
    int r = std::vsnprintf(text, sizeof text, narrowFormat, copy);
    va_end(copy);
    // A formatting error yields an empty text.
    if (r < 0) text[0] = 0;
    int units = VUtil_MultiByteToWideChar(0, text, static_cast<int>(std::strlen(text)), out, 511);
    out[units] = 0;
    return units;
}

}  // namespace zmengine
