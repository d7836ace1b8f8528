// The scanner's inner loops over buffered UTF-16 units. Documents are
// mostly long runs of plain ASCII, so where the processor has 128-bit
// lanes (SSE2 on x86-64, NEON on the phone) eight units are judged at
// once; the per-unit loops stay as the portable form and finish every run,
// so all give the same index.
#pragma once
#include <cstdint>

#include "DM_Types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define PXML_SCAN_NEON 1
#endif

namespace pxml {

// The first index in [i, end) whose unit ends a run of plain text: a
// control unit (line ends included), one at 0x7F or above, '<', ']', and
// '&' or ' ' when the options stop there.
inline uint32_t plainTextEndUnits(const PLang_UChar *b, uint32_t i, uint32_t end, bool stopAmp, bool stopWs)
{
    while (i < end) {
        PLang_UChar c = b[i];
        if (c >= 0x5E && c < 0x7F)
            ++i;
        else if (c == '<' || (c == '&' && stopAmp) || c == ']' || c == '\r' || c < 0x20 || c >= 0x7F ||
                 (c == ' ' && stopWs))
            break;
        else
            ++i;
    }
    return i;
}

// The first index in [i, end) holding d or c.
inline uint32_t findEitherUnits(const PLang_UChar *b, uint32_t i, uint32_t end, PLang_UChar d, PLang_UChar c)
{
    while (i < end && b[i] != d && b[i] != c)
        ++i;
    return i;
}

#if defined(__SSE2__)
// Lane mask of 8 units (two bits per unit) to the index of the first set one.
inline uint32_t firstLane(int mask)
{
    return static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
}
#elif defined(PXML_SCAN_NEON)
// Blocks of 8 units from i while stops(block) sets none of their lanes:
// the index of the first set lane, or where the whole blocks end (the
// unit loops finish from there, and stand still on a stop unit).
template <class Stops>
inline uint32_t laneScan(const PLang_UChar *b, uint32_t i, uint32_t end, Stops stops)
{
    while (i + 8 <= end) {
        const uint64_t bytes = vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(stops(vld1q_u16(b + i)))), 0);
        if (bytes != 0)
            return i + static_cast<uint32_t>(__builtin_ctzll(bytes)) / 8;
        i += 8;
    }
    return i;
}
#endif

inline uint32_t plainTextEnd(const PLang_UChar *b, uint32_t i, uint32_t end, bool stopAmp, bool stopWs)
{
#if defined(__SSE2__)
    // Outside 0x20..0x7E: (c - 0x20) above 0x5E unsigned, compared signed
    // with the sign bit flipped. An option that does not stop compares with
    // zero, which the range test stops at already.
    const __m128i base = _mm_set1_epi16(0x20), flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i limit = _mm_set1_epi16(static_cast<short>(0x5E - 0x8000));
    const __m128i lt = _mm_set1_epi16('<'), rb = _mm_set1_epi16(']');
    const __m128i amp = _mm_set1_epi16(stopAmp ? '&' : 0), sp = _mm_set1_epi16(stopWs ? ' ' : 0);
    while (i + 8 <= end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        __m128i stop = _mm_cmpgt_epi16(_mm_xor_si128(_mm_sub_epi16(v, base), flip), limit);
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, rb)));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, sp)));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return i + firstLane(mask);
        i += 8;
    }
#elif defined(PXML_SCAN_NEON)
    // The same tests: (c - 0x20) above 0x5E unsigned, then the stop units.
    const uint16x8_t base = vdupq_n_u16(0x20), span = vdupq_n_u16(0x5E);
    const uint16x8_t lt = vdupq_n_u16('<'), rb = vdupq_n_u16(']');
    const uint16x8_t amp = vdupq_n_u16(stopAmp ? '&' : 0), sp = vdupq_n_u16(stopWs ? ' ' : 0);
    i = laneScan(b, i, end, [&](uint16x8_t v) {
        const uint16x8_t stop = vorrq_u16(vcgtq_u16(vsubq_u16(v, base), span),
                                          vorrq_u16(vceqq_u16(v, lt), vceqq_u16(v, rb)));
        return vorrq_u16(stop, vorrq_u16(vceqq_u16(v, amp), vceqq_u16(v, sp)));
    });
#endif
    return plainTextEndUnits(b, i, end, stopAmp, stopWs);
}

inline uint32_t findEither(const PLang_UChar *b, uint32_t i, uint32_t end, PLang_UChar d, PLang_UChar c)
{
#if defined(__SSE2__)
    const __m128i vd = _mm_set1_epi16(static_cast<short>(d)), vc = _mm_set1_epi16(static_cast<short>(c));
    while (i + 8 <= end) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, vd), _mm_cmpeq_epi16(v, vc)));
        if (mask != 0)
            return i + firstLane(mask);
        i += 8;
    }
#elif defined(PXML_SCAN_NEON)
    const uint16x8_t vd = vdupq_n_u16(d), vc = vdupq_n_u16(c);
    i = laneScan(b, i, end, [&](uint16x8_t v) { return vorrq_u16(vceqq_u16(v, vd), vceqq_u16(v, vc)); });
#endif
    return findEitherUnits(b, i, end, d, c);
}

} // namespace pxml
