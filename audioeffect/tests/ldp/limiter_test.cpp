#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Noise.h"
#include "SVKLimiter.h"

namespace {

struct Limiter {
    SVKLimiterContext lim{};

    explicit Limiter(int32_t threshold)
    {
        lim.nThreshold = threshold;
        InitializeSVKLimiter(&lim);
    }

    // Two channels in frames of 256.
    void run(std::vector<int32_t>& l, std::vector<int32_t>& r)
    {
        for (size_t at = 0; at + 256 <= l.size(); at += 256) {
            int32_t* const ch[2] = {l.data() + at, r.data() + at};
            SVKLimiter(ch, 2, 256, &lim);
        }
    }
};

TEST(SVKLimiter, LevelsFollowTheThreshold)
{
    const struct {
        int32_t threshold, k0, k1, k2;
    } cases[] = {
        {0, 0x400000, 0x36666A, 0x3CCCCB},
        {0x400000, 0x400000, 0x36666A, 0x3CCCCB},
        {0x201373, 0x7FB263, 0x6C8ADB, 0x794FDA},
    };
    for (const auto& c : cases) {
        Limiter l(c.threshold);
        std::vector<int32_t> a(256, 0), b(256, 0);
        l.run(a, b);
        EXPECT_EQ(l.lim.nK0, c.k0) << c.threshold;
        EXPECT_EQ(l.lim.nK1, c.k1) << c.threshold;
        EXPECT_EQ(l.lim.nK2, c.k2) << c.threshold;
    }
}

TEST(SVKLimiter, SilenceAndQuietSignalsAreOnlyDelayedBy32)
{
    for (int shift : {31, 12}) {  // silence, and noise at about -36 dBFS of 24 bits
        std::vector<int32_t> l = noise(2048, 5, shift), r = noise(2048, 6, shift);
        const std::vector<int32_t> l0 = l, r0 = r;
        Limiter lim(0x400000);
        lim.run(l, r);
        for (int n = 0; n < 32; ++n) {
            EXPECT_EQ(l[n], 0);
        }
        for (int n = 32; n < 2048; ++n) {
            ASSERT_EQ(l[n], l0[n - 32]) << n;
            ASSERT_EQ(r[n], r0[n - 32]) << n;
        }
        if (shift == 31) {
            EXPECT_EQ(lim.lim.nLevel, 1);
        }
    }
}

TEST(SVKLimiter, LoudNoiseStaysWithinFullScaleWithoutWrapping)
{
    // noise 12 dB over the 24-bit full scale
    std::vector<int32_t> l = noise(48128, 7, 6), r = noise(48128, 8, 6);
    const std::vector<int32_t> l0 = l;
    Limiter lim(0x400000);
    lim.run(l, r);
    for (size_t n = 0; n < l.size(); ++n) {
        ASSERT_LE(l[n], (1 << 23) - 1);
        ASSERT_GE(l[n], -(1 << 23));
        ASSERT_LE(r[n], (1 << 23) - 1);
        ASSERT_GE(r[n], -(1 << 23));
        // the gain never turns a sample's sign
        if (n >= 32 && l[n] != 0) {
            ASSERT_TRUE((l[n] > 0) == (l0[n - 32] > 0)) << n;
        }
    }
    // the 16-bit conversion after the library (>> 8) sees no wrap either
    for (int32_t v : l) {
        ASSERT_LE(v >> 8, 32767);
        ASSERT_GE(v >> 8, -32768);
    }
}

TEST(SVKLimiter, SmallThresholdsSaturateTheCeilingInsteadOfWrapping)
{
    // a master volume of -60 dB after the library: half of 2^30 x 10^-3 >> 8;
    // 2^47 / T >> 3 then needs more than 32 bits
    for (int32_t threshold : {2097, 8191, 1}) {
        Limiter lim(threshold);
        std::vector<int32_t> l = noise(4096, 9, 1), r = noise(4096, 10, 1);
        const std::vector<int32_t> l0 = l;
        lim.run(l, r);
        EXPECT_EQ(lim.lim.nK0, INT32_MAX) << threshold;
        EXPECT_GT(lim.lim.nK1, 0) << threshold;
        EXPECT_GT(lim.lim.nK2, 0) << threshold;
        EXPECT_GE(lim.lim.nK0, lim.lim.nK2);
        EXPECT_GE(lim.lim.nK2, lim.lim.nK1);
        // far above anything the stage carries: passes delayed, unchanged
        for (int n = 32; n < 4096; ++n) {
            ASSERT_EQ(l[n], l0[n - 32]) << threshold << " at " << n;
        }
    }
}

TEST(SVKLimiter, FollowerSeesAFullScaleBlockEarly)
{
    std::vector<int32_t> l(1024, 0), r(1024, 0);
    for (int n = 512; n < 544; ++n) {
        l[n] = (n & 1) ? (1 << 23) - 1 : -(1 << 23);
    }
    Limiter lim(0x400000);
    lim.run(l, r);
    // the block leaves 32 samples later, already turned down
    int32_t peak = 0;
    for (int n = 544; n < 576; ++n) {
        peak = std::max(peak, std::abs(l[n]));
    }
    EXPECT_LT(peak, (1 << 23) - 1);
    EXPECT_GT(peak, 1 << 22);
}

}  // namespace
