/*
 * Holds stereo or mono frames under a ceiling in three passes. The first copies the input behind
 * 32 kept samples and lists block peaks, the second follows those peaks and scales the delayed
 * samples, and the third clamps them back into the caller's channels and keeps the last 32 for the
 * next call. The last block peak, the envelope ring and its average also carry over, so one
 * context must serve one continuous stream.
 */
#include "SVKLimiter.h"

#include <cassert>
#include <cstring>

#include "SVKFixedOps.h"

using svkfixed::sat32;

namespace {

constexpr int kBlock = SVK_LIMITER_BLOCK;
constexpr int32_t kDefaultThreshold = 0x400000;
constexpr int64_t kK1Ratio = 0x36666A;
constexpr int64_t kK2Ratio = 0x3CCCCB;
constexpr int64_t kSqrt2 = 0x5A7EF9;
constexpr int32_t kFullScale24 = (1 << 23) - 1;

struct Pair {
    int64_t a, b;
};
// Each pair sums to 2^22, so the follower settles at the peak itself. The fast pair covers 99.9%
// of a step within 32 samples, the length of the look-ahead; the other two need thousands of
// samples.
constexpr Pair kFastAttack = {0x33F6C4, 0x0C093C};
constexpr Pair kMediumAttack = {0x3FF92D, 0x6D3};
constexpr Pair kRelease = {0x3FFC96, 0x36A};

int32_t absSat(int32_t x)
{
    return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x);
}

// Below a threshold of 65536 the ceiling and the knees pass the 32-bit
// range; they are formed in 64 bits and saturate instead of wrapping.
int64_t scaleSat(int64_t q, int64_t ratio)
{
    if (q > INT64_MAX / ratio) {
        return INT32_MAX;
    }
    return sat32((q * ratio) >> 25);
}

void derive(SVKLimiterContext* lim)
{
    const int32_t t = lim->nThreshold == 0 ? kDefaultThreshold : lim->nThreshold;
    // K0 is 2^44 / t, so a smaller threshold raises the ceiling: 0x400000 gives q = 2^25 and K0 =
    // 2^22, and 0x200000 gives K0 = 2^23. Negative thresholds count as 1.
    const int64_t q = (int64_t{1} << 47) / (t > 0 ? t : 1);
    lim->nK0 = sat32(q >> 3);
    lim->nK1 = static_cast<int32_t>(scaleSat(q, kK1Ratio));
    lim->nK2 = static_cast<int32_t>(scaleSat(q, kK2Ratio));
    lim->nDerivedThreshold = t;
}

int32_t blockMax(const int32_t* x, int32_t peak)
{
    for (int k = 0; k < kBlock; ++k) {
        const int32_t a = absSat(x[k]);
        peak = a > peak ? a : peak;
    }
    return peak;
}

}  // namespace

extern "C" {

int32_t LimiterMax(int32_t* const* in, int32_t* const* buffers, int32_t n)
{
    assert(n == kBlock);
    int32_t peak = blockMax(in[0], blockMax(in[1], 0));
    std::memcpy(buffers[0], in[0], sizeof(int32_t) * static_cast<size_t>(n));
    std::memcpy(buffers[1], in[1], sizeof(int32_t) * static_cast<size_t>(n));
    return peak;
}

void SaturateOutput(const int32_t* src, int32_t* dst, int32_t n, int32_t limit)
{
    // The 24-bit ceiling keeps the format's own asymmetric range.
    const int32_t hi = limit;
    const int32_t lo = limit == kFullScale24 ? -(1 << 23) : -limit;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = src[k];
        dst[k] = v > hi ? hi : (v < lo ? lo : v);
    }
}

void InitializeSVKLimiter(SVKLimiterContext* lim)
{
    for (auto& b : lim->buffer) {
        std::memset(b, 0, sizeof(int32_t) * kBlock);
    }
    std::memset(lim->peaks, 0, sizeof lim->peaks);
    std::memset(lim->ring, 0, sizeof lim->ring);
    lim->nLevel = 0;
    if (lim->nThreshold == 0) {
        // The same values derive gives for this threshold.
        lim->nThreshold = kDefaultThreshold;
        lim->nK0 = kDefaultThreshold;
        lim->nK1 = 0x36666A;
        lim->nK2 = 0x3CCCCB;
    } else {
        const int32_t remembered = lim->nDerivedThreshold;
        derive(lim);
        lim->nDerivedThreshold = remembered;
    }
}

void SVKLimiter(int32_t* const* channels, int32_t count, int32_t n, SVKLimiterContext* lim)
{
    // The buffers and the peak list are sized for SVK_LIMITER_MAX_FRAME in
    // whole blocks; the stage hands over nothing else.
    assert(lim != nullptr && channels != nullptr && (count == 1 || count == 2));
    assert(n >= 0 && n <= SVK_LIMITER_MAX_FRAME && n % kBlock == 0);
    // The owner may change nThreshold between calls; the knees follow at the next frame.
    if (lim->nThreshold != lim->nDerivedThreshold) {
        derive(lim);
    }
    const int blocks = n / kBlock;
    int32_t previous = lim->peaks[0];
    for (int k = 0; k < blocks; ++k) {
        int32_t m;
        if (count == 2) {
            int32_t* const in[2] = {channels[0] + kBlock * k, channels[1] + kBlock * k};
            int32_t* const bufs[2] = {lim->buffer[0] + kBlock + kBlock * k, lim->buffer[1] + kBlock + kBlock * k};
            m = LimiterMax(in, bufs, kBlock);
        } else {
            m = 0;
            for (int32_t c = 0; c < count; ++c) {
                m = blockMax(channels[c] + kBlock * k, m);
                std::memcpy(lim->buffer[c] + kBlock + kBlock * k, channels[c] + kBlock * k, sizeof(int32_t) * kBlock);
            }
        }
        // Covers the block being played and the one after it, at half magnitude. Block peaks 100,
        // 900, 200 after silence give 50, 450, 450, so the gain starts falling one block before
        // the 900 is played and stays down through it.
        lim->peaks[k + 1] = (m > previous ? m : previous) >> 1;
        previous = m;
    }
    // Kept unhalved, as the next call compares it with raw peaks.
    lim->peaks[0] = previous;

    const int64_t k0 = lim->nK0, k1 = lim->nK1, k2 = lim->nK2;
    // The newest envelope value, since n is a multiple of 32 and each call ends on the ring's last
    // entry.
    int64_t e = lim->ring[kBlock - 1];
    int64_t s = lim->nLevel;
    for (int i = 0; i < n; ++i) {
        const int64_t p = lim->peaks[i / kBlock + 1];
        const int j = i % kBlock;
        const Pair& pair = (p > 2 * e || p > (k1 > e ? k1 : e)) ? kFastAttack
                           : (p > ((e * kSqrt2) >> 22))         ? kMediumAttack
                                                                 : kRelease;
        e = static_cast<int32_t>(((pair.a * e) >> 22) + ((pair.b * p) >> 22));
        // Running mean of the last 32 envelope values: the new one enters and the one it replaces
        // leaves. The shift rounds down, and the floor at 1 stops s from drifting below zero in
        // silence.
        s = static_cast<int32_t>(s + ((e - lim->ring[j]) >> 5));
        if (s < 1) {
            s = 1;
        }
        lim->ring[j] = static_cast<int32_t>(e);
        if (s > k1) {
            // The slope is 1/2 above K1 and 1/4 above K2, capped at K0. With K0 as 1, a level of
            // 1.2 gives 1.025, then 0.9875; from about 1.25 on, the result stays at 1.
            int64_t g = (s + k1) >> 1;
            if (g > k2) {
                g = (g + k2) >> 1;
            }
            if (g < s) {
                // Q21 gain, the same for both channels so the stereo image does not shift.
                const int64_t gain = (((g < k0 ? g : k0) >> 1) << 22) / s;
                for (int32_t c = 0; c < count; ++c) {
                    lim->buffer[c][i] = static_cast<int32_t>((lim->buffer[c][i] * gain) >> 21);
                }
            }
        }
    }
    lim->nLevel = static_cast<int32_t>(s);

    // Twice K0, because levels are half the sample magnitude; the default gives 2^23 - 1. The
    // clamp catches peaks the averaged gain lets through.
    const int32_t limit = sat32(2 * k0 - 1);
    for (int32_t c = 0; c < count; ++c) {
        SaturateOutput(lim->buffer[c], channels[c], n, limit);
        std::memmove(lim->buffer[c], lim->buffer[c] + n, sizeof(int32_t) * kBlock);
    }
}

}  // extern "C"
