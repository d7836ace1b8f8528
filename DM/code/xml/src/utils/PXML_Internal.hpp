// Shared inside the XML library: the character-class table and small
// UTF-16 helpers.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DM_Types.h"
#include "PXML_Error.h"
#include "PXML_Utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pxml {

enum : uint8_t {
    kLetter10 = 0x01,
    kDigit10 = 0x02,
    kNameChar10 = 0x04,
    kNameStart11 = 0x08,
    kNameChar11 = 0x10,
    kChar10 = 0x20,
    kChar11 = 0x40,
};

const uint8_t *charClasses();

// The Char production of the version (0: XML 1.0, 1: XML 1.1), as a
// character reference must name it.
inline bool isXmlChar(uint32_t c, uint32_t version)
{
    if (c >= 0x10000)
        return c <= 0x10FFFF;
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
        return false;
    if (c >= 0x20)
        return true;
    return version == 1 ? c != 0 : (c == 0x9 || c == 0xA || c == 0xD);
}

// Characters of the version unit by unit, where a surrogate pair is one
// character and a lone surrogate none; `complete` tells that no pair is
// left half read.
struct CharRun {
    bool high = false;
    bool take(PLang_UChar u, uint32_t version)
    {
        if (high) {
            high = false;
            return u >= 0xDC00 && u <= 0xDFFF;
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            return high = true;
        return PXML_Utils_isCharacter(u, version) == 1;
    }
    bool complete() const { return !high; }
};

inline bool allChars(const PLang_UChar *s, size_t n, uint32_t version)
{
    CharRun run;
    for (size_t i = 0; i < n; ++i)
        if (!run.take(s[i], version))
            return false;
    return run.complete();
}

// A reference beyond the code space is a bad reference; one to a code
// point that is no character makes the document not well-formed.
inline uint32_t charRefStatus(uint32_t c, uint32_t version)
{
    if (c > 0x10FFFF)
        return PXML_E_ENTITY;
    return isXmlChar(c, version) ? 0 : PXML_E_NOT_WELL_FORMED;
}

inline PLang_UChar *ucopy(const PLang_UChar *s, uint32_t n)
{
    auto *out = static_cast<PLang_UChar *>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(out, s, n * sizeof(PLang_UChar));
    out[n] = 0;
    return out;
}

inline uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

inline PLang_UChar *ucopyz(const PLang_UChar *s)
{
    return s == nullptr ? nullptr : ucopy(s, ulen(s));
}

inline PLang_UChar *ufromAscii(const char *s)
{
    size_t n = std::strlen(s);
    auto *out = static_cast<PLang_UChar *>(std::malloc((n + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i <= n; ++i)
        out[i] = static_cast<uint8_t>(s[i]);
    return out;
}

// Copies n units to n bytes when every unit is in 1..0x7F, and says
// whether they all were (out is written either way). Four units are tested
// and packed at once: a lane at 0x80 or above shows one of the bits
// 0xFF80, and a zero lane shows its top bit in (v - 1) & ~v (a lane above
// a zero one may too, which changes nothing).
inline bool narrowAscii(const PLang_UChar *s, uint32_t n, char *out)
{
    constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull, kWide = 0xFF80FF80FF80FF80ull;
    uint64_t odd = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Eight at once: a unit is refused when it has a bit of 0xFF80 or is 0.
    {
        const __m128i zero = _mm_setzero_si128(), wide = _mm_set1_epi16(static_cast<short>(0xFF80));
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            const __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(v, zero),
                                             _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, wide), zero),
                                                           _mm_set1_epi16(-1)));
            odd |= static_cast<uint32_t>(_mm_movemask_epi8(bad));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
        }
    }
#endif
    for (; i + 4 <= n; i += 4) {
        uint64_t v;
        std::memcpy(&v, s + i, sizeof v);
        odd |= (v & kWide) | ((v - kOnes) & ~v & kHigh);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Unit k is in bits 16k; the low byte of each goes to byte k (what
        // a unit above 0xFF leaves there does not matter: odd refuses it).
        const uint32_t packed = static_cast<uint32_t>((v & 0xFF) | ((v >> 8) & 0xFF00) | ((v >> 16) & 0xFF0000) |
                                                      ((v >> 24) & 0xFF000000));
        std::memcpy(out + i, &packed, sizeof packed);
#else
        for (uint32_t k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(s[i + k]);
#endif
    }
    for (; i < n; ++i) {
        odd |= (s[i] & 0xFF80u) | (s[i] == 0 ? 1u : 0u);
        out[i] = static_cast<char>(s[i]);
    }
    return odd == 0;
}

// The low byte of each of n units, for units known to be in 0..0x7F (the
// eight-lane pack saturates, which such units never meet).
// Names and texts are mostly short, so the last block of a run of four or
// more overlaps the one before it instead of ending unit by unit.
inline void packUnits(const PLang_UChar *s, uint32_t n, char *out)
{
#if defined(__SSE2__)
    if (n >= 8) {
        auto pack8 = [s, out](uint32_t i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
        };
        for (uint32_t i = 0; i + 8 < n; i += 8)
            pack8(i);
        pack8(n - 8);
        return;
    }
#elif defined(__ARM_NEON)
    if (n >= 8) {
        auto pack8 = [s, out](uint32_t i) {
            vst1_u8(reinterpret_cast<uint8_t *>(out + i), vmovn_u16(vld1q_u16(s + i)));
        };
        for (uint32_t i = 0; i + 8 < n; i += 8)
            pack8(i);
        pack8(n - 8);
        return;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n >= 4) {
        auto pack4 = [s, out](uint32_t i) {
            uint64_t v;
            std::memcpy(&v, s + i, sizeof v);
            const uint32_t packed = static_cast<uint32_t>((v & 0xFF) | ((v >> 8) & 0xFF00) | ((v >> 16) & 0xFF0000) |
                                                          ((v >> 24) & 0xFF000000));
            std::memcpy(out + i, &packed, sizeof packed);
        };
        for (uint32_t i = 0; i + 4 < n; i += 4)
            pack4(i);
        pack4(n - 4);
        return;
    }
#endif
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(s[i]);
}

// Each byte as the unit of the same number (Latin-1 widening).
inline void widenBytes(const unsigned char *b, size_t n, PLang_UChar *out)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const PLang_UChar u[4] = {b[i], b[i + 1], b[i + 2], b[i + 3]};
        std::memcpy(out + i, u, sizeof u);
    }
    for (; i < n; ++i)
        out[i] = b[i];
}

inline bool uequal(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

inline bool uequalAscii(const PLang_UChar *a, uint32_t n, const char *b)
{
    for (uint32_t i = 0; i < n; ++i)
        if (b[i] == 0 || a[i] != static_cast<uint8_t>(b[i]))
            return false;
    return b[n] == 0;
}

} // namespace pxml
