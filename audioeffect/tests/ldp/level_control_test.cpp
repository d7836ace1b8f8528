/*
 * Drives the level control through its C entry points and reads results both from the output
 * buffers and straight from the context. The fixture fills in rate and target, then runs
 * Initialize and Configure, so a finished fixture is ready for 256-sample stereo frames. Table
 * lookups and per-rate constants are compared exactly, while the gain is checked by its direction
 * and its limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FixedPointMath.h"
#include "Noise.h"
#include "SVKLLC.h"

namespace {

struct Llc {
    SVKLLCContext llc{};

    // Rate and target are stored before the two setup calls, since the derived fields the tests
    // read, such as nTarget and nMaxGain2, come from them.
    explicit Llc(int32_t rate = 48000, int32_t target = 0)
    {
        llc.nSampleRate = rate;
        llc.nTargetSetting = target;
        SVKLLCInitialize(&llc);
        SVKLLCConfigure(&llc);
    }

    void frame(int32_t* l, int32_t* r, int32_t* outL, int32_t* outR)
    {
        int32_t* const in[2] = {l, r};
        int32_t* const out[2] = {outL, outR};
        SVKLLCProcess(&llc, in, out);
    }
};

TEST(SVKLLC, TargetSettingSelectsTheLevelEntry)
{
    // Targets clamp to -270..-110, and a row covers 5 units: index = (target + 270) / 5, so -200
    // gives row 14 and -110 gives row 32. A setting of 0 lies above the range and ends at -110.
    const struct {
        int32_t setting, target, index;
    } cases[] = {
        {0, -110, 32}, {-100, -110, 32}, {-109, -110, 32}, {-110, -110, 32},
        {-200, -200, 14}, {-270, -270, 0}, {-271, -270, 0},
    };
    for (const auto& c : cases) {
        Llc l(48000, c.setting);
        EXPECT_EQ(l.llc.nTarget, c.target) << c.setting;
        EXPECT_EQ(l.llc.nMaxGain2, FixedLevelTable[c.index][1]) << c.setting;
        EXPECT_EQ(l.llc.nTargetPower, FixedLevelTable[c.index][2]) << c.setting;
    }
    EXPECT_EQ(FixedLevelTable[32][0], 4224253);
    EXPECT_EQ(FixedLevelTable[32][3], 477353248);
    // the peak limit never passes 1.0
    EXPECT_EQ(Llc().llc.nPeakLimit, 0x10000000);
}

TEST(SVKLLC, PerRateCoefficients)
{
    EXPECT_EQ(Llc(44100).llc.s, 527587549);
    EXPECT_EQ(Llc(48000).llc.s, 528335775);
    EXPECT_EQ(Llc(32000).llc.a1, 536538239);  // any other rate takes the 48 kHz row
}

TEST(SVKLLC, FirstTwoFramesAreSilentAndFramesLeaveTwoCallsLater)
{
    Llc l;
    std::vector<std::vector<int32_t>> inL, inR;
    for (int f = 0; f < 4; ++f) {
        inL.push_back(noise(256, 20u + f, 10));
        inR.push_back(noise(256, 40u + f, 10));
    }
    std::vector<int32_t> outL(256), outR(256);
    for (int f = 0; f < 4; ++f) {
        l.frame(inL[f].data(), inR[f].data(), outL.data(), outR.data());
        if (f < 2) {
            for (int n = 0; n < 256; ++n) {
                ASSERT_EQ(outL[n], 0);
                ASSERT_EQ(outR[n], 0);
            }
        } else {
            // the frame of two calls before, times a positive gain above 1.0
            for (int n = 0; n < 256; ++n) {
                // The product is formed in 64 bits because two samples can exceed 32. Inputs 0..15
                // may give a zero product; -1 >> 4 is still -1, so small negative inputs must keep
                // their sign.
                const int64_t x = inL[f - 2][n], y = outL[n];
                ASSERT_TRUE(x * y > 0 || (x >> 4) == 0) << f << " " << n;
                ASSERT_GE(std::abs(y) + 16, std::abs(x)) << f << " " << n;
            }
        }
    }
}

TEST(SVKLLC, SilenceGlidesTheGainTowardTheMaximum)
{
    Llc l;
    std::vector<int32_t> z(256, 0), outL(256), outR(256);
    int32_t previous = l.llc.nGain;
    for (int f = 0; f < 50; ++f) {
        l.frame(z.data(), z.data(), outL.data(), outR.data());
        EXPECT_GE(l.llc.nGain, previous);
        previous = l.llc.nGain;
        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(outL[n], 0);
        }
        EXPECT_EQ(l.llc.nLevel, 167);
    }
    // target sqrt(1335826048 in Q25), about 6.31, in Q25; the gain is Q27
    const int64_t target = Fixed_Sqrt(1335826048, 25);
    // The factor 4 moves Q25 to Q27, and the tolerance is one percent because 50 frames only
    // approach the limit.
    EXPECT_NEAR(l.llc.nGain, target * 4, target * 4 / 100);
}

TEST(SVKLLC, LoudnessMeasureScalesTheSumOfSquares)
{
    std::vector<int32_t> a(256, 1 << 20), b(256, 0);
    int32_t* const t[2] = {a.data(), b.data()};
    // S = 256 * 2^40; S >> 31 = 2^17
    EXPECT_EQ(LoudnessMeasure(t), static_cast<int32_t>(2 * ((int64_t{1 << 17} * 1831588864) >> 32)));
}

}  // namespace
