#include "SVKBiquadLanes.h"

#include <climits>

// On x86-64 the lanes run in AVX2 registers when the processor has them
// (the signed 32 x 32 -> 64 multiply and wrapping 64-bit adds give the same
// bits as the scalar sum); on ARM with NEON in NEON registers (below);
// elsewhere, and without AVX2, the plain loops run.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SVK_LANES_AVX2 1
#include <immintrin.h>
#endif

// On the phone's ARMv7 the lanes run two to a NEON register: the widening
// multiply-accumulate wraps in 64 bits as the scalar sum does, the narrowing
// shift keeps the shifted sum's low word, and its saturating form holds the
// shifted sum to the int32 range, so every lane keeps the scalar bits.
#if defined(__ARM_NEON) && !defined(SVK_LANES_AVX2)
#define SVK_LANES_NEON 1
#include <arm_neon.h>
#endif

namespace {

constexpr int kShift = 28;
constexpr int kChunk = 256;

// The sum shifted right, as a signed value held to the int32 range.
inline int32_t saturatedOutput(uint64_t acc)
{
    const int64_t v = static_cast<int64_t>(acc) >> kShift;
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// One section with its state in locals.
struct Section {
    int64_t b0, b1, b2, a1, a2;
    int32_t x1, x2, y1, y2;
    uint64_t rounding;
    int32_t* state;

    Section(const SVKBiquadLane& l, int32_t aOffset, uint64_t round)
        : b0(l.coefs[0]), b1(l.coefs[1]), b2(l.coefs[2]), a1(l.coefs[aOffset]), a2(l.coefs[aOffset + 1]),
          x1(l.state[0]), x2(l.state[1]), y1(l.state[2]), y2(l.state[3]), rounding(round), state(l.state)
    {
    }
    // The low word of the sum shifted right: the same bits whether the
    // shift is arithmetic or not; or, saturating, the shifted sum held to
    // the int32 range.
    template <bool Sat = false>
    int32_t step(int32_t x)
    {
        const uint64_t acc = rounding + static_cast<uint64_t>(b0 * x) + static_cast<uint64_t>(b1 * x1) +
                             static_cast<uint64_t>(b2 * x2) - static_cast<uint64_t>(a2 * y2) -
                             static_cast<uint64_t>(a1 * y1);
        const int32_t y = Sat ? saturatedOutput(acc) : static_cast<int32_t>(static_cast<uint32_t>(acc >> kShift));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void save() const
    {
        state[0] = x1;
        state[1] = x2;
        state[2] = y1;
        state[3] = y2;
    }
};

template <bool Sat = false>
void section(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane& lane, int32_t aOffset, uint64_t rounding)
{
    Section s(lane, aOffset, rounding);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = s.template step<Sat>(in[i]);
    }
    s.save();
}

// (y * gain) >> shift, low word, << lift, over samples from .. to - 1.
void scaleRun(int32_t* p, int32_t from, int32_t to, int32_t gain, int32_t shift, int32_t lift)
{
    for (int32_t i = from; i < to; ++i) {
        const uint64_t v = static_cast<uint64_t>((static_cast<int64_t>(p[i]) * gain) >> shift);
        p[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << lift);
    }
}

// Two sections, one per channel, over samples from .. to - 1.
template <bool Sat = false>
void pairRun(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t from, int32_t to,
             const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding)
{
    Section l(lanes[0], aOffset, rounding), r(lanes[1], aOffset, rounding);
    for (int32_t i = from; i < to; ++i) {
        const int32_t xl = inL[i], xr = inR[i];
        outL[i] = l.template step<Sat>(xl);
        outR[i] = r.template step<Sat>(xr);
    }
    l.save();
    r.save();
}

alignas(16) const int32_t kSilence[kChunk] = {};

// A cascade of 2G sections on two channels: lanes[2s] and lanes[2s + 1] are
// section s on the left and right. Section s takes sample t - kSkew s at
// step t, so all of them run side by side, four lanes to a register. Each
// section's outputs wait in the output buffers until the next section
// overwrites them; they come back through memory, so that no lane's input
// hangs on the register its recursion carries. The steps where some section
// has no sample run section by section before and after.
constexpr int32_t kSkew = 4;

template <bool Sat = false>
void cascadeEdge(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n, int32_t from,
                 int32_t to, const SVKBiquadLane* lanes, int32_t sections, int32_t aOffset, uint64_t rounding)
{
    for (int32_t s = 0; s < sections; ++s) {
        const int32_t first = from - kSkew * s > 0 ? from - kSkew * s : 0;
        const int32_t last = to - kSkew * s < n ? to - kSkew * s : n;
        if (first < last) {
            pairRun<Sat>(s == 0 ? inL : outL, s == 0 ? inR : outR, outL, outR, first, last, lanes + 2 * s, aOffset,
                         rounding);
        }
    }
}

// The mono chain's steps where some section has no sample, section by
// section.
[[maybe_unused]] void chainEdge(const int32_t* in, int32_t* out, int32_t n, int32_t from, int32_t to,
                                const SVKBiquadLane* lanes, int32_t count, int32_t aOffset, const uint64_t* rounding)
{
    for (int32_t k = 0; k < count; ++k) {
        const int32_t first = from - kSkew * k > 0 ? from - kSkew * k : 0;
        const int32_t last = to - kSkew * k < n ? to - kSkew * k : n;
        if (first < last) {
            section((k == 0 ? in : out) + first, out + first, last - first, lanes[k], aOffset, rounding[k]);
        }
    }
}

#ifdef SVK_LANES_AVX2

bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) inline __m256i laneWords(const SVKBiquadLane* l, int offset)
{
    return _mm256_set_epi64x(l[3].coefs[offset], l[2].coefs[offset], l[1].coefs[offset], l[0].coefs[offset]);
}

__attribute__((target("avx2"))) inline __m256i laneState(const SVKBiquadLane* l, int j)
{
    return _mm256_set_epi64x(l[3].state[j], l[2].state[j], l[1].state[j], l[0].state[j]);
}

__attribute__((target("avx2"))) inline void saveState(const SVKBiquadLane* l, int j, __m256i v)
{
    alignas(32) int64_t w[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), v);
    for (int k = 0; k < 4; ++k) {
        l[k].state[j] = static_cast<int32_t>(w[k]);
    }
}

// Sums whose shifted value leaves the int32 range become the nearest sum
// that does not; the signed 64-bit compares choose, lane by lane.
__attribute__((target("avx2"))) inline __m256i clampSum(__m256i acc)
{
    const __m256i hi = _mm256_set1_epi64x((int64_t{INT32_MAX} << kShift) | ((int64_t{1} << kShift) - 1));
    const __m256i lo = _mm256_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(int64_t{INT32_MIN}) << kShift));
    const __m256i above = _mm256_cmpgt_epi64(acc, hi), below = _mm256_cmpgt_epi64(lo, acc);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(acc, hi, above), lo, below);
}

__attribute__((target("avx2"))) inline __m128i clampSum(__m128i acc)
{
    const __m128i hi = _mm_set1_epi64x((int64_t{INT32_MAX} << kShift) | ((int64_t{1} << kShift) - 1));
    const __m128i lo = _mm_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(int64_t{INT32_MIN}) << kShift));
    const __m128i above = _mm_cmpgt_epi64(acc, hi), below = _mm_cmpgt_epi64(lo, acc);
    return _mm_blendv_epi8(_mm_blendv_epi8(acc, hi, above), lo, below);
}

// Four sections' coefficients and states in 64-bit lanes, each word in the
// low half that the signed multiply reads.
struct Lanes4 {
    __m256i b0, b1, b2, a1, a2, round, x1, x2, y1, y2;

    __attribute__((target("avx2"))) Lanes4(const SVKBiquadLane* l, int32_t aOffset, uint64_t rounding)
        : b0(laneWords(l, 0)), b1(laneWords(l, 1)), b2(laneWords(l, 2)), a1(laneWords(l, aOffset)),
          a2(laneWords(l, aOffset + 1)), round(_mm256_set1_epi64x(static_cast<long long>(rounding))),
          x1(laneState(l, 0)), x2(laneState(l, 1)), y1(laneState(l, 2)), y2(laneState(l, 3))
    {
    }
    template <bool Sat = false>
    __attribute__((target("avx2"))) __m256i step(__m256i x)
    {
        __m256i part = _mm256_add_epi64(round, _mm256_mul_epi32(b0, x));
        part = _mm256_add_epi64(part, _mm256_mul_epi32(b1, x1));
        part = _mm256_add_epi64(part, _mm256_mul_epi32(b2, x2));
        part = _mm256_sub_epi64(part, _mm256_mul_epi32(a2, y2));
        __m256i acc = _mm256_sub_epi64(part, _mm256_mul_epi32(a1, y1));
        if (Sat) {
            acc = clampSum(acc);
        }
        const __m256i y = _mm256_srli_epi64(acc, kShift);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    __attribute__((target("avx2"))) void save(const SVKBiquadLane* l) const
    {
        saveState(l, 0, x1);
        saveState(l, 1, x2);
        saveState(l, 2, y1);
        saveState(l, 3, y2);
    }
};

__attribute__((target("avx2"))) inline __m256i fetch(const int32_t* l, const int32_t* r, int32_t i, int32_t j)
{
    const __m128i lo = _mm_insert_epi32(_mm_cvtsi32_si128(l[i]), r[i], 2);
    const __m128i hi = _mm_insert_epi32(_mm_cvtsi32_si128(l[j]), r[j], 2);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__attribute__((target("avx2"))) inline void put(int32_t* l, int32_t* r, int32_t i, int32_t j, __m256i y)
{
    const __m128i lo = _mm256_castsi256_si128(y);
    const __m128i hi = _mm256_extracti128_si256(y, 1);
    l[i] = _mm_cvtsi128_si32(lo);
    r[i] = _mm_extract_epi32(lo, 2);
    l[j] = _mm_cvtsi128_si32(hi);
    r[j] = _mm_extract_epi32(hi, 2);
}

template <int G, bool Sat = false>
__attribute__((target("avx2"))) void cascadeAvx2(const int32_t* inL, const int32_t* inR, int32_t* outL,
                                                 int32_t* outR, int32_t n, const SVKBiquadLane* lanes,
                                                 int32_t aOffset, uint64_t rounding)
{
    constexpr int32_t fill = kSkew * (2 * G - 1);
    cascadeEdge<Sat>(inL, inR, outL, outR, n, 0, fill, lanes, 2 * G, aOffset, rounding);
    Lanes4 v0(lanes, aOffset, rounding);
    Lanes4 v1(lanes + 4 * (G - 1), aOffset, rounding);
    for (int32_t t = fill; t < n; ++t) {
        const __m256i x0 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_insert_epi32(_mm_cvtsi32_si128(inL[t]), inR[t], 2)),
            _mm_insert_epi32(_mm_cvtsi32_si128(outL[t - kSkew]), outR[t - kSkew], 2), 1);
        if (G == 2) {
            const __m256i x1 = fetch(outL, outR, t - 2 * kSkew, t - 3 * kSkew);
            put(outL, outR, t - 2 * kSkew, t - 3 * kSkew, v1.template step<Sat>(x1));
        }
        put(outL, outR, t, t - kSkew, v0.template step<Sat>(x0));
    }
    v0.save(lanes);
    if (G == 2) {
        v1.save(lanes + 4);
    }
    cascadeEdge<Sat>(inL, inR, outL, outR, n, n, n + fill, lanes, 2 * G, aOffset, rounding);
}

__attribute__((target("avx2"))) inline __m256i gather4(const int32_t* const* p, int32_t t)
{
    const __m128i lo = _mm_insert_epi32(_mm_cvtsi32_si128(p[0][t]), p[1][t], 2);
    const __m128i hi = _mm_insert_epi32(_mm_cvtsi32_si128(p[2][t]), p[3][t], 2);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__attribute__((target("avx2"))) inline void scatter4(int32_t* const* p, int32_t t, int32_t count, __m256i y)
{
    const __m128i lo = _mm256_castsi256_si128(y);
    const __m128i hi = _mm256_extracti128_si256(y, 1);
    p[0][t] = _mm_cvtsi128_si32(lo);
    if (count > 1) {
        p[1][t] = _mm_extract_epi32(lo, 2);
    }
    if (count > 2) {
        p[2][t] = _mm_cvtsi128_si32(hi);
    }
    if (count > 3) {
        p[3][t] = _mm_extract_epi32(hi, 2);
    }
}

// Up to eight sections in two registers; the lanes past `count` run on the
// first lane's input with zero words and keep their outputs to themselves.
// The two registers' recursions do not wait on each other, so the second
// costs little more than the first.
__attribute__((target("avx2"))) void wideAvx2(const int32_t* const* in, int32_t* const* out, int32_t count,
                                              int32_t n, const SVKBiquadLane* lanes, int32_t aOffset,
                                              uint64_t rounding)
{
    static const int32_t zeros[8] = {};
    int32_t idle[8][4] = {};
    SVKBiquadLane all[8];
    const int32_t* src[8];
    for (int32_t k = 0; k < 8; ++k) {
        all[k] = k < count ? lanes[k] : SVKBiquadLane{zeros, idle[k]};
        src[k] = k < count ? in[k] : in[0];
    }
    Lanes4 v0(all, aOffset, rounding);
    if (count <= 4) {
        for (int32_t t = 0; t < n; ++t) {
            scatter4(out, t, count, v0.step(gather4(src, t)));
        }
    } else {
        Lanes4 v1(all + 4, aOffset, rounding);
        for (int32_t t = 0; t < n; ++t) {
            const __m256i x0 = gather4(src, t);
            const __m256i x1 = gather4(src + 4, t);
            const __m256i y0 = v0.step(x0);
            const __m256i y1 = v1.step(x1);
            scatter4(out, t, 4, y0);
            scatter4(out + 4, t, count - 4, y1);
        }
        v1.save(all + 4);
    }
    v0.save(all);
}

// The stereo cascade with A's outputs scaled on their way to B: A's lanes
// keep their own outputs for the recursion and put the scaled words into
// the middle buffers, which B reads kSkew steps later.
__attribute__((target("avx2"))) void scaledCascadeAvx2(const int32_t* inL, const int32_t* inR, int32_t* midL,
                                                       int32_t* midR, int32_t* outL, int32_t* outR, int32_t n,
                                                       const SVKBiquadLane* lanes, int32_t aOffset,
                                                       uint64_t rounding, int32_t gain, int32_t shift,
                                                       int32_t lift)
{
    pairRun(inL, inR, midL, midR, 0, kSkew, lanes, aOffset, rounding);
    scaleRun(midL, 0, kSkew, gain, shift, lift);
    scaleRun(midR, 0, kSkew, gain, shift, lift);
    Lanes4 v(lanes, aOffset, rounding);
    const __m256i g = _mm256_set1_epi64x(gain);
    const __m128i sh = _mm_cvtsi32_si128(shift), up = _mm_cvtsi32_si128(lift);
    for (int32_t t = kSkew; t < n; ++t) {
        const __m256i x = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_insert_epi32(_mm_cvtsi32_si128(inL[t]), inR[t], 2)),
            _mm_insert_epi32(_mm_cvtsi32_si128(midL[t - kSkew]), midR[t - kSkew], 2), 1);
        const __m256i y = v.step(x);
        const __m128i a = _mm256_castsi256_si128(_mm256_sll_epi64(_mm256_srl_epi64(_mm256_mul_epi32(y, g), sh), up));
        const __m128i b = _mm256_extracti128_si256(y, 1);
        midL[t] = _mm_cvtsi128_si32(a);
        midR[t] = _mm_extract_epi32(a, 2);
        outL[t - kSkew] = _mm_cvtsi128_si32(b);
        outR[t - kSkew] = _mm_extract_epi32(b, 2);
    }
    v.save(lanes);
    pairRun(midL, midR, outL, outR, n - kSkew, n, lanes + 2, aOffset, rounding);
}

// Sections in a row on one channel, section k on sample t - kSkew k at step
// t, one lane each; as in the stereo cascade, each section's outputs wait in
// the output buffer for the next. The steps where some section has no
// sample run section by section.
template <int Count>
__attribute__((target("avx2"))) void chainAvx2(const int32_t* in, int32_t* out, int32_t n,
                                               const SVKBiquadLane* lanes, int32_t aOffset,
                                               const uint64_t* rounding)
{
    constexpr int32_t fill = kSkew * (Count - 1);
    const auto edge = [&](int32_t from, int32_t to) {
        chainEdge(in, out, n, from, to, lanes, Count, aOffset, rounding);
    };
    edge(0, fill);
    static const int32_t zeros[8] = {};
    int32_t idle[4][4] = {};
    SVKBiquadLane all[4];
    uint64_t round[4] = {};
    for (int k = 0; k < 4; ++k) {
        all[k] = k < Count ? lanes[k] : SVKBiquadLane{zeros, idle[k]};
        round[k] = k < Count ? rounding[k] : 0;
    }
    Lanes4 v(all, aOffset, 0);
    v.round = _mm256_set_epi64x(static_cast<long long>(round[3]), static_cast<long long>(round[2]),
                                static_cast<long long>(round[1]), static_cast<long long>(round[0]));
    for (int32_t t = fill; t < n; ++t) {
        const __m256i x = _mm256_set_epi64x(Count > 3 ? out[t - 3 * kSkew] : 0, Count > 2 ? out[t - 2 * kSkew] : 0,
                                            out[t - kSkew], in[t]);
        const __m256i y = v.step(x);
        const __m128i lo = _mm256_castsi256_si128(y);
        const __m128i hi = _mm256_extracti128_si256(y, 1);
        out[t] = _mm_cvtsi128_si32(lo);
        out[t - kSkew] = _mm_extract_epi32(lo, 2);
        if (Count > 2) {
            out[t - 2 * kSkew] = _mm_cvtsi128_si32(hi);
        }
        if (Count > 3) {
            out[t - 3 * kSkew] = _mm_extract_epi32(hi, 2);
        }
    }
    v.save(all);
    edge(n, n + fill);
}

// The part of each output that does not wait on earlier outputs
// (rounding + b0 x[t] + b1 x[t-1] + b2 x[t-2]).
inline uint64_t inputTerms(const Section& s, int32_t x0, int32_t x1, int32_t x2)
{
    return s.rounding + static_cast<uint64_t>(s.b0 * x0) + static_cast<uint64_t>(s.b1 * x1) +
           static_cast<uint64_t>(s.b2 * x2);
}

__attribute__((target("avx2"))) inline __m256i widen4(const int32_t* p)
{
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i inputTerms4(const int32_t* in, const __m256i* b, __m256i round)
{
    __m256i sum = _mm256_add_epi64(round, _mm256_mul_epi32(b[0], widen4(in)));
    sum = _mm256_add_epi64(sum, _mm256_mul_epi32(b[1], widen4(in - 1)));
    return _mm256_add_epi64(sum, _mm256_mul_epi32(b[2], widen4(in - 2)));
}

// inputTerms of both channels for samples 0 .. m - 1, left and right side
// by side in ff[t]; the sections' x1 and x2 are the inputs before in[0].
__attribute__((target("avx2"))) void pairInputTerms(const int32_t* inL, const int32_t* inR, int32_t m,
                                                    const Section& l, const Section& r, __m128i* ff)
{
    const auto scalar = [](const Section& s, const int32_t* in, int32_t t) {
        return static_cast<long long>(t == 0   ? inputTerms(s, in[0], s.x1, s.x2)
                                      : t == 1 ? inputTerms(s, in[1], in[0], s.x1)
                                               : inputTerms(s, in[t], in[t - 1], in[t - 2]));
    };
    int32_t t = 0;
    for (; t < m && t < 2; ++t) {
        ff[t] = _mm_set_epi64x(scalar(r, inR, t), scalar(l, inL, t));
    }
    const __m256i bl[3] = {_mm256_set1_epi64x(l.b0), _mm256_set1_epi64x(l.b1), _mm256_set1_epi64x(l.b2)};
    const __m256i br[3] = {_mm256_set1_epi64x(r.b0), _mm256_set1_epi64x(r.b1), _mm256_set1_epi64x(r.b2)};
    const __m256i round = _mm256_set1_epi64x(static_cast<long long>(l.rounding));
    for (; t + 4 <= m; t += 4) {
        const __m256i sl = inputTerms4(inL + t, bl, round);
        const __m256i sr = inputTerms4(inR + t, br, round);
        const __m256i lo = _mm256_unpacklo_epi64(sl, sr);
        const __m256i hi = _mm256_unpackhi_epi64(sl, sr);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ff + t), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ff + t + 2), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; t < m; ++t) {
        ff[t] = _mm_set_epi64x(scalar(r, inR, t), scalar(l, inL, t));
    }
}

// One section on each channel in two passes per chunk: the input terms of
// the chunk first, four samples to a register, then both recursions in one
// register, where a multiply, a subtraction and the shift lie between one
// output and the next. After the shift a lane's low word is the output, the
// word the signed multiply reads, so no sign extension waits on the path.
// A chunk's inputs are read before its outputs are written, so a channel
// may run in place.
template <bool Sat = false>
__attribute__((target("avx2"))) void pairSplitAvx2(const int32_t* inL, const int32_t* inR, int32_t* outL,
                                                   int32_t* outR, int32_t n, const SVKBiquadLane* lanes,
                                                   int32_t aOffset, uint64_t rounding)
{
    constexpr int32_t kPart = 64;
    Section l(lanes[0], aOffset, rounding), r(lanes[1], aOffset, rounding);
    __m128i ff[kPart + 1];
    const __m128i a1 = _mm_set_epi64x(r.a1, l.a1), a2 = _mm_set_epi64x(r.a2, l.a2);
    __m128i y1 = _mm_set_epi64x(r.y1, l.y1), y2 = _mm_set_epi64x(r.y2, l.y2);
    for (int32_t done = 0; done < n; done += kPart) {
        const int32_t m = n - done < kPart ? n - done : kPart;
        pairInputTerms(inL + done, inR + done, m, l, r, ff);
        l.x2 = m > 1 ? inL[done + m - 2] : l.x1;
        l.x1 = inL[done + m - 1];
        r.x2 = m > 1 ? inR[done + m - 2] : r.x1;
        r.x1 = inR[done + m - 1];
        ff[m] = _mm_setzero_si128();
        __m128i part = _mm_sub_epi64(ff[0], _mm_mul_epi32(a2, y2));
        int32_t* ol = outL + done;
        int32_t* orr = outR + done;
        for (int32_t t = 0; t < m; ++t) {
            __m128i acc = _mm_sub_epi64(part, _mm_mul_epi32(a1, y1));
            if (Sat) {
                acc = clampSum(acc);
            }
            const __m128i y = _mm_srli_epi64(acc, kShift);
            part = _mm_sub_epi64(ff[t + 1], _mm_mul_epi32(a2, y1));
            y2 = y1;
            y1 = y;
            ol[t] = _mm_cvtsi128_si32(y);
            orr[t] = _mm_extract_epi32(y, 2);
        }
    }
    l.y1 = _mm_cvtsi128_si32(y1);
    r.y1 = _mm_extract_epi32(y1, 2);
    l.y2 = _mm_cvtsi128_si32(y2);
    r.y2 = _mm_extract_epi32(y2, 2);
    l.save();
    r.save();
}
#endif


#ifdef SVK_LANES_NEON

inline int32x2_t pairOf(int32_t a, int32_t b)
{
    return vset_lane_s32(b, vdup_n_s32(a), 1);
}

// Two sections, one to a 64-bit lane.
struct Lanes2 {
    int32x2_t b0, b1, b2, a1, a2, x1, x2, y1, y2;
    int64x2_t round;

    Lanes2(const SVKBiquadLane& p, const SVKBiquadLane& q, int32_t aOffset, uint64_t rp, uint64_t rq)
        : b0(pairOf(p.coefs[0], q.coefs[0])), b1(pairOf(p.coefs[1], q.coefs[1])), b2(pairOf(p.coefs[2], q.coefs[2])),
          a1(pairOf(p.coefs[aOffset], q.coefs[aOffset])), a2(pairOf(p.coefs[aOffset + 1], q.coefs[aOffset + 1])),
          x1(pairOf(p.state[0], q.state[0])), x2(pairOf(p.state[1], q.state[1])),
          y1(pairOf(p.state[2], q.state[2])), y2(pairOf(p.state[3], q.state[3])),
          round(vsetq_lane_s64(static_cast<int64_t>(rq), vdupq_n_s64(static_cast<int64_t>(rp)), 1))
    {
    }
    template <bool Sat = false>
    int32x2_t step(int32x2_t x)
    {
        int64x2_t acc = vmlal_s32(round, b0, x);
        acc = vmlal_s32(acc, b1, x1);
        acc = vmlal_s32(acc, b2, x2);
        acc = vmlsl_s32(acc, a2, y2);
        acc = vmlsl_s32(acc, a1, y1);
        const int32x2_t y = Sat ? vqshrn_n_s64(acc, kShift) : vshrn_n_s64(acc, kShift);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    static void put(int32_t* state, int32x2_t v, int lane, int j)
    {
        state[j] = lane == 0 ? vget_lane_s32(v, 0) : vget_lane_s32(v, 1);
    }
    void save(const SVKBiquadLane& p, const SVKBiquadLane& q) const
    {
        const int32x2_t words[4] = {x1, x2, y1, y2};
        for (int j = 0; j < 4; ++j) {
            put(p.state, words[j], 0, j);
            put(q.state, words[j], 1, j);
        }
    }
};

inline void putPair(int32_t* p, int32_t* q, int32_t i, int32x2_t y)
{
    p[i] = vget_lane_s32(y, 0);
    q[i] = vget_lane_s32(y, 1);
}

template <bool Sat = false>
void pairNeon(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t from, int32_t to,
              const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding)
{
    Lanes2 v(lanes[0], lanes[1], aOffset, rounding, rounding);
    for (int32_t i = from; i < to; ++i) {
        putPair(outL, outR, i, v.template step<Sat>(pairOf(inL[i], inR[i])));
    }
    v.save(lanes[0], lanes[1]);
}

// The stereo cascade of `Sections` sections, one register per section (its
// left and right lanes), section s on sample t - kSkew s at step t; each
// section reads the word it then overwrites, so the order within a step is
// free.
template <int Sections, bool Sat = false>
void cascadeNeon(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                 const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding)
{
    constexpr int32_t fill = kSkew * (Sections - 1);
    cascadeEdge<Sat>(inL, inR, outL, outR, n, 0, fill, lanes, Sections, aOffset, rounding);
    Lanes2 v0(lanes[0], lanes[1], aOffset, rounding, rounding);
    Lanes2 v1(lanes[2], lanes[3], aOffset, rounding, rounding);
    Lanes2 v2(lanes[Sections > 2 ? 4 : 0], lanes[Sections > 2 ? 5 : 1], aOffset, rounding, rounding);
    Lanes2 v3(lanes[Sections > 2 ? 6 : 0], lanes[Sections > 2 ? 7 : 1], aOffset, rounding, rounding);
    for (int32_t t = fill; t < n; ++t) {
        if (Sections > 2) {
            const int32_t i3 = t - 3 * kSkew, i2 = t - 2 * kSkew;
            putPair(outL, outR, i3, v3.template step<Sat>(pairOf(outL[i3], outR[i3])));
            putPair(outL, outR, i2, v2.template step<Sat>(pairOf(outL[i2], outR[i2])));
        }
        const int32_t i1 = t - kSkew;
        putPair(outL, outR, i1, v1.template step<Sat>(pairOf(outL[i1], outR[i1])));
        putPair(outL, outR, t, v0.template step<Sat>(pairOf(inL[t], inR[t])));
    }
    v0.save(lanes[0], lanes[1]);
    v1.save(lanes[2], lanes[3]);
    if (Sections > 2) {
        v2.save(lanes[4], lanes[5]);
        v3.save(lanes[6], lanes[7]);
    }
    cascadeEdge<Sat>(inL, inR, outL, outR, n, n, n + fill, lanes, Sections, aOffset, rounding);
}

// A stereo pair of sections scaled on the way from A to B, as the AVX2 form:
// A's lanes keep their own outputs and put the scaled words in the middle
// buffers, which B reads kSkew steps later.
void scaledCascadeNeon(const int32_t* inL, const int32_t* inR, int32_t* midL, int32_t* midR, int32_t* outL,
                       int32_t* outR, int32_t n, const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding,
                       int32_t gain, int32_t shift, int32_t lift)
{
    pairRun(inL, inR, midL, midR, 0, kSkew, lanes, aOffset, rounding);
    scaleRun(midL, 0, kSkew, gain, shift, lift);
    scaleRun(midR, 0, kSkew, gain, shift, lift);
    Lanes2 a(lanes[0], lanes[1], aOffset, rounding, rounding);
    Lanes2 b(lanes[2], lanes[3], aOffset, rounding, rounding);
    const int32x2_t g = vdup_n_s32(gain);
    const int64x2_t down = vdupq_n_s64(-static_cast<int64_t>(shift));
    const int32x2_t up = vdup_n_s32(lift);
    for (int32_t t = kSkew; t < n; ++t) {
        const int32_t i = t - kSkew;
        putPair(outL, outR, i, b.step(pairOf(midL[i], midR[i])));
        const int32x2_t y = a.step(pairOf(inL[t], inR[t]));
        const uint64x2_t scaled = vshlq_u64(vreinterpretq_u64_s64(vmull_s32(y, g)), down);
        putPair(midL, midR, t, vreinterpret_s32_u32(vshl_u32(vmovn_u64(scaled), up)));
    }
    a.save(lanes[0], lanes[1]);
    b.save(lanes[2], lanes[3]);
    pairRun(midL, midR, outL, outR, n - kSkew, n, lanes + 2, aOffset, rounding);
}

// Sections in a row on one channel, two to a register, section k on sample
// t - kSkew k at step t (as the stereo cascade); a register's second lane
// of an odd count runs an idle section on zeros.
template <int Count>
void chainNeon(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane* lanes, int32_t aOffset,
               const uint64_t* rounding)
{
    constexpr int32_t fill = kSkew * (Count - 1);
    const auto edge = [&](int32_t from, int32_t to) {
        chainEdge(in, out, n, from, to, lanes, Count, aOffset, rounding);
    };
    edge(0, fill);
    static const int32_t zeros[8] = {};
    int32_t idle[4] = {};
    const SVKBiquadLane none{zeros, idle};
    const SVKBiquadLane& l3 = Count > 3 ? lanes[3] : none;
    Lanes2 v0(lanes[0], lanes[1], aOffset, rounding[0], rounding[1]);
    Lanes2 v1(Count > 2 ? lanes[2] : none, l3, aOffset, Count > 2 ? rounding[2] : 0, Count > 3 ? rounding[3] : 0);
    for (int32_t t = fill; t < n; ++t) {
        if (Count > 2) {
            const int32_t i2 = t - 2 * kSkew, i3 = Count > 3 ? t - 3 * kSkew : 0;
            const int32x2_t y = v1.step(pairOf(out[i2], Count > 3 ? out[i3] : 0));
            out[i2] = vget_lane_s32(y, 0);
            if (Count > 3) {
                out[i3] = vget_lane_s32(y, 1);
            }
        }
        const int32_t i1 = t - kSkew;
        const int32x2_t y = v0.step(pairOf(in[t], out[i1]));
        out[t] = vget_lane_s32(y, 0);
        out[i1] = vget_lane_s32(y, 1);
    }
    v0.save(lanes[0], lanes[1]);
    if (Count > 2) {
        v1.save(lanes[2], l3);
    }
    edge(n, n + fill);
}

// Independent sections two to a register; an odd last one runs alone.
void wideNeon(const int32_t* const* in, int32_t* const* out, int32_t count, int32_t n, const SVKBiquadLane* lanes,
              int32_t aOffset, uint64_t rounding)
{
    int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        Lanes2 v(lanes[k], lanes[k + 1], aOffset, rounding, rounding);
        const int32_t *p = in[k], *q = in[k + 1];
        int32_t *op = out[k], *oq = out[k + 1];
        for (int32_t t = 0; t < n; ++t) {
            putPair(op, oq, t, v.step(pairOf(p[t], q[t])));
        }
        v.save(lanes[k], lanes[k + 1]);
    }
    if (k < count) {
        section(in[k], out[k], n, lanes[k], aOffset, rounding);
    }
}
#endif

template <bool Sat = false>
void cascadeStereo(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                   const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding)
{
    if (n <= 0) {
        return;
    }
#ifdef SVK_LANES_AVX2
    if (n > kSkew && haveAvx2()) {
        cascadeAvx2<1, Sat>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
        return;
    }
#elif defined(SVK_LANES_NEON)
    if (n > kSkew) {
        cascadeNeon<2, Sat>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
        return;
    }
#endif
    section<Sat>(inL, outL, n, lanes[0], aOffset, rounding);
    section<Sat>(outL, outL, n, lanes[2], aOffset, rounding);
    section<Sat>(inR, outR, n, lanes[1], aOffset, rounding);
    section<Sat>(outR, outR, n, lanes[3], aOffset, rounding);
}

template <bool Sat>
void cascadeStereo4(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                    const SVKBiquadLane* lanes, int32_t aOffset, uint64_t rounding)
{
#ifdef SVK_LANES_AVX2
    if (n > 3 * kSkew && haveAvx2()) {
        cascadeAvx2<2, Sat>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
        return;
    }
#elif defined(SVK_LANES_NEON)
    if (n > 3 * kSkew) {
        cascadeNeon<4, Sat>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
        return;
    }
#endif
    cascadeEdge<Sat>(inL, inR, outL, outR, n, 0, n + 3 * kSkew, lanes, 4, aOffset, rounding);
}

template <bool Sat>
void pair(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n, const SVKBiquadLane* lanes,
          int32_t aOffset, uint64_t rounding)
{
#ifdef SVK_LANES_AVX2
    if (n > 0 && haveAvx2()) {
        pairSplitAvx2<Sat>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
        return;
    }
#elif defined(SVK_LANES_NEON)
    pairNeon<Sat>(inL, inR, outL, outR, 0, n, lanes, aOffset, rounding);
    return;
#endif
    pairRun<Sat>(inL, inR, outL, outR, 0, n, lanes, aOffset, rounding);
}

}  // namespace

extern "C" {

int32_t SVKBiquadLanesOverlap(void)
{
#ifdef SVK_LANES_AVX2
    return haveAvx2() ? 1 : 0;
#elif defined(SVK_LANES_NEON)
    return 1;
#else
    return 0;
#endif
}

void SVKBiquadSection(const int32_t* in, int32_t* out, int32_t n, SVKBiquadLane lane, int32_t aOffset,
                      uint64_t rounding)
{
    section(in, out, n, lane, aOffset, rounding);
}

void SVKBiquadCascadeStereo(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                            const SVKBiquadLane lanes[4], int32_t aOffset, uint64_t rounding)
{
    cascadeStereo(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

void SVKBiquadCascadeStereo4(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                             const SVKBiquadLane lanes[8], int32_t aOffset, uint64_t rounding)
{
    cascadeStereo4<false>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

void SVKBiquadCascadeStereoSat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                               const SVKBiquadLane lanes[4], int32_t aOffset, uint64_t rounding)
{
    cascadeStereo<true>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

void SVKBiquadCascadeStereo4Sat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                                const SVKBiquadLane lanes[8], int32_t aOffset, uint64_t rounding)
{
    cascadeStereo4<true>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

void SVKBiquadPairSat(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                      const SVKBiquadLane lanes[2], int32_t aOffset, uint64_t rounding)
{
    pair<true>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

void SVKBiquadSectionSat(const int32_t* in, int32_t* out, int32_t n, SVKBiquadLane lane, int32_t aOffset,
                         uint64_t rounding)
{
    section<true>(in, out, n, lane, aOffset, rounding);
}

// The right channel's lanes run on silence with zero coefficients.
void SVKBiquadCascadeMono(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane lanes[2], int32_t aOffset,
                          uint64_t rounding)
{
#ifdef SVK_LANES_AVX2
    if (haveAvx2()) {
        static const int32_t zeros[8] = {};
        int32_t idle[2][4] = {};
        int32_t sink[kChunk];
        const SVKBiquadLane all[4] = {lanes[0], {zeros, idle[0]}, lanes[1], {zeros, idle[1]}};
        for (int32_t done = 0; done < n; done += kChunk) {
            const int32_t m = n - done < kChunk ? n - done : kChunk;
            cascadeStereo(in + done, kSilence, out + done, sink, m, all, aOffset, rounding);
        }
        return;
    }
#elif defined(SVK_LANES_NEON)
    if (n > kSkew) {
        const uint64_t round[2] = {rounding, rounding};
        chainNeon<2>(in, out, n, lanes, aOffset, round);
        return;
    }
#endif
    section(in, out, n, lanes[0], aOffset, rounding);
    section(out, out, n, lanes[1], aOffset, rounding);
}

void SVKBiquadQuad(const int32_t* const in[4], int32_t* const out[4], int32_t n, const SVKBiquadLane lanes[4],
                   int32_t aOffset, uint64_t rounding)
{
    SVKBiquadLanes(in, out, 4, n, lanes, aOffset, rounding);
}

void SVKBiquadLanes(const int32_t* const in[], int32_t* const out[], int32_t count, int32_t n,
                    const SVKBiquadLane lanes[], int32_t aOffset, uint64_t rounding)
{
    if (count <= 0 || count > 8) {
        return;
    }
#ifdef SVK_LANES_AVX2
    if (n > 0 && haveAvx2()) {
        wideAvx2(in, out, count, n, lanes, aOffset, rounding);
        return;
    }
#elif defined(SVK_LANES_NEON)
    wideNeon(in, out, count, n, lanes, aOffset, rounding);
    return;
#endif
    for (int32_t k = 0; k < count; ++k) {
        section(in[k], out[k], n, lanes[k], aOffset, rounding);
    }
}

void SVKBiquadCascadeStereoScaled(const int32_t* inL, const int32_t* inR, int32_t* midL, int32_t* midR, int32_t* outL,
                                  int32_t* outR, int32_t n, const SVKBiquadLane lanes[4], int32_t aOffset,
                                  uint64_t rounding, int32_t gain, int32_t shift, int32_t lift)
{
    if (n <= 0) {
        return;
    }
#ifdef SVK_LANES_AVX2
    if (n > kSkew && haveAvx2()) {
        scaledCascadeAvx2(inL, inR, midL, midR, outL, outR, n, lanes, aOffset, rounding, gain, shift, lift);
        return;
    }
#elif defined(SVK_LANES_NEON)
    if (n > kSkew) {
        scaledCascadeNeon(inL, inR, midL, midR, outL, outR, n, lanes, aOffset, rounding, gain, shift, lift);
        return;
    }
#endif
    pairRun(inL, inR, midL, midR, 0, n, lanes, aOffset, rounding);
    scaleRun(midL, 0, n, gain, shift, lift);
    scaleRun(midR, 0, n, gain, shift, lift);
    pairRun(midL, midR, outL, outR, 0, n, lanes + 2, aOffset, rounding);
}

void SVKBiquadChainMono(const int32_t* in, int32_t* out, int32_t n, const SVKBiquadLane lanes[], int32_t count,
                        int32_t aOffset, const uint64_t rounding[])
{
    if (count <= 0 || count > 4 || n <= 0) {
        return;
    }
#ifdef SVK_LANES_AVX2
    if (n > kSkew * (count - 1) && haveAvx2()) {
        switch (count) {
        case 2: chainAvx2<2>(in, out, n, lanes, aOffset, rounding); return;
        case 3: chainAvx2<3>(in, out, n, lanes, aOffset, rounding); return;
        case 4: chainAvx2<4>(in, out, n, lanes, aOffset, rounding); return;
        default: break;
        }
    }
#elif defined(SVK_LANES_NEON)
    if (n > kSkew * (count - 1)) {
        switch (count) {
        case 2: chainNeon<2>(in, out, n, lanes, aOffset, rounding); return;
        case 3: chainNeon<3>(in, out, n, lanes, aOffset, rounding); return;
        case 4: chainNeon<4>(in, out, n, lanes, aOffset, rounding); return;
        default: break;
        }
    }
#endif
    for (int32_t k = 0; k < count; ++k) {
        section(k == 0 ? in : out, out, n, lanes[k], aOffset, rounding[k]);
    }
}

// Both channels in one loop; their recursions overlap in the scalar units.
void SVKBiquadPair(const int32_t* inL, const int32_t* inR, int32_t* outL, int32_t* outR, int32_t n,
                   const SVKBiquadLane lanes[2], int32_t aOffset, uint64_t rounding)
{
    pair<false>(inL, inR, outL, outR, n, lanes, aOffset, rounding);
}

}  // extern "C"
