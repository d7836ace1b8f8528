/*
 * Exercises the parametric equaliser through its parameter and process calls, and looks into its
 * context for the designed coefficients and filter states. Band settings are stored per sample
 * rate, channel and band; access selectors choose which entries a set call reaches, and an update
 * turns changed settings into Q28 coefficients. Processing applies the pre-gain, the enabled bands
 * and the post-gain in that order. The tests follow this path from design through audio to
 * parameter handling, and check in several places that a refused value leaves the earlier state as
 * it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "PeqRig.h"
#include "SVKStageApi.h"

namespace {

// 1.0 in Q28, the format of the designed coefficients, which therefore cover -8.0 up to just under
// 8.0.
constexpr int32_t kOne = 1 << 28;

TEST(SVKPEQ, MapsSampleRatesToTheirIndex)
{
    const int32_t rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(SVKPEQSampleRateIndex(rates[i]), i) << rates[i];
        EXPECT_EQ(SVKPEQSampleRateTable[i], rates[i]);
    }
    EXPECT_EQ(SVKPEQSampleRateIndex(-1), -1);
    // An unsupported rate gives an index outside 0..8 on either side of the range, so a caller has
    // to check both bounds before using it on a table.
    EXPECT_EQ(SVKPEQSampleRateIndex(96000), 11);
}

TEST(SVKPEQ, DesignsTheOneKilohertzPeakWithinThirtyTwoUnits)
{
    PeqRig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 48000), 0);
    // Q and gain are in thousandths and frequency in thousandths of a hertz: this is Q 1.0, 1 kHz
    // and +6 dB.
    rig.band(3, SVK_PEQ_PEAKING, 1000, 1000000, 6000);
    // Indexed by rate, channel and band; 8 is 48000 Hz. The five values are the three numerator
    // terms followed by the two feedback terms, and for a peak the second and fourth are equal.
    const int32_t* c = rig.ctx()->coefs[8][0][3];
    const int32_t exact[5] = {280234023, -508771283, 232927427, -508771283, 244725994};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(c[k], exact[k], 32) << "coefficient " << k;
    }
    // Only the accessed rate was designed.
    EXPECT_NEAR(rig.ctx()->coefs[7][0][3][0], kOne, 64);
}

TEST(SVKPEQ, GainZeroGivesUnityBandsOfEveryType)
{
    PeqRig rig;
    for (int32_t type = 0; type < 3; ++type) {
        rig.band(5, type, 700, 3000000, 0);
        const int32_t* c = rig.ctx()->coefs[8][1][5];
        // At 0 dB the numerator equals the denominator, so the filter cancels to unity without its
        // terms being zero. The tolerance of 64 units leaves room for rounding in the design.
        EXPECT_NEAR(c[0], kOne, 64) << type;
        EXPECT_NEAR(c[1], c[3], 64) << type;
        EXPECT_NEAR(c[2], c[4], 64) << type;
    }
    // Initialize leaves every band a unity filter, the 0 Hz high shelf too.
    const int32_t* shelf = rig.ctx()->coefs[0][0][11];
    EXPECT_EQ(shelf[1], shelf[3]);
    EXPECT_EQ(shelf[2], shelf[4]);
}

// A band at or above half a rate is flat at that rate (exact unity
// coefficients), whatever its type; just below half the rate it is designed.
TEST(SVKPEQ, BandsAtOrAboveHalfTheRateAreFlatThere)
{
    PeqRig rig;
    const int32_t unity[5] = {kOne, 0, 0, 0, 0};
    for (int32_t type = 0; type < 3; ++type) {
        rig.band(2, type, 1000, 10000000, 6000);  // 10 kHz, +6 dB
        for (int32_t r = 0; r < 9; ++r) {
            const int32_t* c = rig.ctx()->coefs[r][0][2];
            // 20000 is compared with the rates, so 8000 to 16000 Hz must be flat and 22050 Hz
            // upward must be designed.
            const bool above = 2 * 10000 >= SVKPEQSampleRateTable[r];
            EXPECT_EQ(std::equal(c, c + 5, unity), above) << "type " << type << " rate " << SVKPEQSampleRateTable[r];
        }
        rig.band(2, type, 1000, 4000000, 6000);  // 4 kHz: exactly half of 8000 Hz
        EXPECT_TRUE(std::equal(rig.ctx()->coefs[0][1][2], rig.ctx()->coefs[0][1][2] + 5, unity));
        // At 11025 Hz half the rate is 5512.5 Hz, so the same 4 kHz band is a real filter there.
        EXPECT_FALSE(std::equal(rig.ctx()->coefs[1][1][2], rig.ctx()->coefs[1][1][2] + 5, unity));
    }
}

// Pre-gain, band gains and post-gain inside their ranges can lift a
// full-scale input past 2^31: the samples hold at the int32 range instead
// of wrapping to the other sign, on the in-place stereo road, the
// one-channel-at-a-time road and with one channel.
TEST(SVKPEQ, GainsPastTheWordSaturateInsteadOfWrapping)
{
    struct Case {
        int32_t pre, bandGain, post;
    };
    // A 24-bit full-scale sample has a factor of 256, about 48.2 dB, before it leaves int32. The
    // first case reaches 48.5 dB and passes the limit in the band, since 40 dB alone still fits.
    // The others pass it in the post-gain, the last one with 32 dB before that stage and 52 dB
    // after it.
    const Case cases[] = {{40000, 8500, 0}, {40000, 0, 40000}, {20000, 12000, 20000}};
    constexpr int kN = 24000;
    std::vector<int32_t> x(kN);
    for (int i = 0; i < kN; ++i) {
        // The tone sits at the centre of the band, where a peaking filter gives its full gain, and
        // has a period of 48 samples.
        x[i] = static_cast<int32_t>(std::lround(8388607.0 * std::sin(2 * M_PI * 1000.0 * i / 48000.0)));
    }
    for (const Case& k : cases) {
        // Road 0 is stereo in place, road 1 is stereo into separate buffers and road 2 is a single
        // channel.
        for (int road = 0; road < 3; ++road) {
            SCOPED_TRACE(testing::Message() << "pre " << k.pre << " band " << k.bandGain << " post " << k.post
                                            << " road " << road);
            PeqRig rig;
            if (road == 2) {
                ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 1), 0);
            }
            ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
            ASSERT_EQ(rig.set(SVK_PARAM_PEQ_PRE_GAIN_I32, k.pre), 0);
            ASSERT_EQ(rig.set(SVK_PARAM_PEQ_POST_GAIN_I32, k.post), 0);
            ASSERT_EQ(rig.set(SVK_PARAM_PEQ_BANDS_I32, 1), 0);
            rig.band(0, SVK_PEQ_PEAKING, 1000, 1000000, k.bandGain);
            std::vector<int32_t> l = x, r = x, outL(kN), outR(kN);
            void* in[2] = {l.data(), r.data()};
            void* out[2] = {road == 0 ? l.data() : outL.data(), road == 0 ? r.data() : outR.data()};
            ASSERT_EQ(SVKPEQ_API_Process(rig.peq, in, 1, 2, out, 1, 2, kN), 0);
            const std::vector<int32_t>& y = road == 0 ? l : outL;
            int flipped = 0;
            bool top = false, bottom = false;
            for (int i = 0; i < kN; ++i) {
                // Samples within a quarter of full scale are skipped, because close to a zero
                // crossing a tiny shift could change the sign without any wrap.
                if (std::abs(x[i]) > (1 << 21) && (y[i] < 0) != (x[i] < 0)) {
                    ++flipped;
                }
                top = top || y[i] == INT32_MAX;
                bottom = bottom || y[i] == INT32_MIN;
            }
            EXPECT_EQ(flipped, 0);
            EXPECT_TRUE(top && bottom) << "held at both ends of the range";
            if (road != 2) {
                EXPECT_EQ(road == 0 ? r : outR, y) << "both channels alike";
            }
        }
    }
}

// A shelf slope too steep for its gain has no real design (the square
// root of a negative number): the band gets defined coefficients, silence,
// rather than whatever a NaN converts to.
TEST(SVKPEQ, ShelfTooSteepForItsGainIsSilent)
{
    PeqRig rig;
    // Slope 2.0 at +30 dB. In the common cookbook formula A = 10^(30/40) = 5.62, and (A + 1/A) *
    // (1/2 - 1) + 2 is about -0.9, which stands under the square root.
    rig.band(11, SVK_PEQ_HIGH_SHELF, 2000, 6000000, 30000);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rig.ctx()->coefs[8][0][11][k], 0) << k;
    }
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    std::vector<std::vector<int32_t>> ch = {noise(256, 1, 8), noise(256, 2, 8)};
    ASSERT_EQ(rig.run(ch, {256}), 0);
}

TEST(SVKPEQ, PreGainOfMinusEightyDecibelsIsFactor839)
{
    PeqRig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_PRE_GAIN_I32, -80000), 0);
    // Linear gains are Q23: 10^-4 * 2^23 is 838.86, rounded to 839, and +40 dB is 100 * 2^23 =
    // 838860800.
    EXPECT_EQ(rig.ctx()->nPreGainLinear, 839);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_PRE_GAIN_I32), -80000);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_POST_GAIN_I32, 40000), 0);
    EXPECT_EQ(rig.ctx()->nPostGainLinear, 838860800);
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_PRE_GAIN_I32, -80001), -2);
    EXPECT_EQ(rig.ctx()->nPreGainLinear, 839);
}

TEST(SVKPEQ, GainsApplyWhileDisabledAndWithNoBands)
{
    // Disabled, and enabled with zero bands, must give the same samples: the bands drop out but
    // both gains stay in force.
    for (int32_t enable : {0, 1}) {
        PeqRig rig;
        rig.band(3, SVK_PEQ_PEAKING, 1000, 1000000, 12000);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, enable), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_BANDS_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_PRE_GAIN_I32, -6000), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_POST_GAIN_I32, -80000), 0);
        const int32_t pre = rig.ctx()->nPreGainLinear;
        std::vector<std::vector<int32_t>> ch = {noise(300, 1, 9), noise(300, 2, 9)};
        const auto in = ch;
        ASSERT_EQ(rig.run(ch, {300}), 0);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 300; ++i) {
                // The two gains are separate steps, each rounding down, so folding them into a
                // single factor would change low bits. The product needs 64 bits before the shift.
                const int32_t once = static_cast<int32_t>((static_cast<int64_t>(in[c][i]) * pre) >> 23);
                ASSERT_EQ(ch[c][i], static_cast<int32_t>((static_cast<int64_t>(once) * 839) >> 23)) << i;
            }
        }
    }
}

TEST(SVKPEQ, DisabledWithoutGainsCopiesExactly)
{
    PeqRig rig;
    // The band is designed with +12 dB but the equaliser stays off, so the exact copy below shows
    // that a designed band has no effect by itself.
    rig.band(3, SVK_PEQ_PEAKING, 1000, 1000000, 12000);
    std::vector<std::vector<int32_t>> ch = {noise(700, 3, 8), noise(700, 4, 8)};
    const auto in = ch;
    ASSERT_EQ(rig.run(ch, {700}), 0);
    EXPECT_EQ(ch, in);
}

// Q at or below the minimum would divide by zero (0) or put the poles
// outside the unit circle (negative): refused, nothing changes.
TEST(SVKPEQ, RefusesUnusableQ)
{
    PeqRig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 4), 0);
    const int32_t before[5] = {rig.ctx()->coefs[8][0][4][0], rig.ctx()->coefs[8][0][4][1],
                               rig.ctx()->coefs[8][0][4][2], rig.ctx()->coefs[8][0][4][3],
                               rig.ctx()->coefs[8][0][4][4]};
    // The list covers zero, negative values, the value right below the minimum and one above the
    // upper end.
    for (int32_t q : {0, -1, -1000, -100000, SVK_PEQ_MIN_Q - 1, 100001}) {
        EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_Q_I32, q), -2) << q;
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_Q_I32), 1000);
        // A refused value must leave the stored setting and the running coefficients alone, so
        // they are compared byte for byte.
        EXPECT_EQ(std::memcmp(before, rig.ctx()->coefs[8][0][4], sizeof before), 0);
    }
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_Q_I32, SVK_PEQ_MIN_Q), 0);

    // 9 rates, 2 channels and 12 bands with type, Q, frequency and gain each, in that order.
    std::vector<int32_t> table(9 * 2 * 12 * 4);
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_FILTER_TABLE_I32, table.data()), 0);
    auto loaded = table;
    // The bad Q is in entry 37, while the valid gain change is in entry 2, ahead of it. A loader
    // that stored entries as it checked them would leave the 9000 behind, so the whole table has
    // to be checked before anything is written.
    loaded[4 * 37 + 1] = 0;
    loaded[4 * 2 + 3] = 9000;
    EXPECT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_FILTER_TABLE_I32, loaded.data()), -2);
    std::vector<int32_t> after(table.size());
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_FILTER_TABLE_I32, after.data()), 0);
    EXPECT_EQ(after, table);
}

// The smallest accepted Q at the largest cut and boost stays stable: a
// loud noise burst followed by silence dies away.
TEST(SVKPEQ, SmallestQStaysStable)
{
    for (int32_t type = 0; type < 3; ++type) {
        for (int32_t g : {-60000, 60000}) {
            PeqRig rig;
            rig.band(0, type, SVK_PEQ_MIN_Q, 1000000, g);
            ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
            std::vector<std::vector<int32_t>> ch = {noise(4096, 5, 16), std::vector<int32_t>(4096, 0)};
            // The burst ends at sample 4096 and the check starts at 47000, which leaves the filter
            // almost 0.9 seconds at 48 kHz to decay.
            ch[0].resize(48000, 0);
            ch[1].resize(48000, 0);
            ASSERT_EQ(rig.run(ch, {256}), 0);
            for (int i = 47000; i < 48000; ++i) {
                ASSERT_LT(std::abs(ch[0][i]), 1 << 12) << "type " << type << " gain " << g;
            }
        }
    }
}

// The filter takes samples in pairs; an odd count processes its last
// sample the same way, so any cut of a stream gives the same samples.
TEST(SVKPEQ, OddFrameCountsMatchOneEvenBlock)
{
    // Each list is repeated until the stream is used up, so calls start at odd positions and the
    // filter state must carry over from one call to the next.
    const std::vector<std::vector<int>> cuts = {{1}, {3}, {255}, {257, 1}, {7, 120, 1}};
    PeqRig whole;
    whole.band(2, SVK_PEQ_PEAKING, 2000, 400000, 9000);
    whole.band(11, SVK_PEQ_HIGH_SHELF, 700, 6000000, -6000);
    ASSERT_EQ(whole.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    std::vector<std::vector<int32_t>> reference = {noise(1024, 7, 10), noise(1024, 8, 10)};
    const auto in = reference;
    ASSERT_EQ(whole.run(reference, {1024}), 0);
    // Makes sure the filter altered the signal; otherwise a plain copy would satisfy the
    // comparisons below.
    ASSERT_NE(reference, in);
    for (const auto& cut : cuts) {
        PeqRig rig;
        rig.band(2, SVK_PEQ_PEAKING, 2000, 400000, 9000);
        rig.band(11, SVK_PEQ_HIGH_SHELF, 700, 6000000, -6000);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
        auto ch = in;
        ASSERT_EQ(rig.run(ch, cut), 0);
        EXPECT_EQ(ch, reference) << "first call of " << cut[0];
    }
}

struct SelectorCase {
    // An access value of -1 selects all rates or both channels. The expected ranges are half open:
    // 44100 Hz is rate 7, written as 7 to 8.
    int32_t accessRate;
    int32_t accessChannel;
    int32_t firstRate, endRate, firstChannel, endChannel;
};

TEST(SVKPEQ, AccessSelectorsPickTheBandsSetAndRead)
{
    const SelectorCase cases[] = {
        {44100, 1, 7, 8, 1, 2},
        {-1, -1, 0, 9, 0, 2},
        {8000, 0, 0, 1, 0, 1},
        {-1, 1, 0, 9, 1, 2},
        {22050, -1, 4, 5, 0, 2},
    };
    for (const SelectorCase& sc : cases) {
        PeqRig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, sc.accessRate), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, sc.accessChannel), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 6), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_F_I32, 5000000), 0);
        for (int r = 0; r < 9; ++r) {
            for (int c = 0; c < 2; ++c) {
                // Band 6 starts at 6 kHz, so 5000000 marks the entries the selectors reached and
                // 6000000 the ones that must be untouched.
                const bool inside = r >= sc.firstRate && r < sc.endRate && c >= sc.firstChannel && c < sc.endChannel;
                EXPECT_EQ(rig.ctx()->params[r][c][6].nF, inside ? 5000000 : 6000000)
                    << "access " << sc.accessRate << "/" << sc.accessChannel << " at " << r << "/" << c;
            }
        }
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_F_I32), 5000000);
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32), sc.accessRate);
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32), sc.accessChannel);
        // Reads come from the first accessed rate and channel.
        rig.ctx()->params[sc.firstRate][sc.firstChannel][6].nG = 777;
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_G_I32), 777);
    }
    PeqRig rig;
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 96000), -2);
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, 2), -2);
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 12), -2);
    // The refused selectors above must not replace the current one, which still means all rates.
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32), -1);
}

struct UpdateCase {
    const char* what;
    int32_t autoUpdate;
    bool designedAtOnce;
};

TEST(SVKPEQ, AutoUpdateDesignsAtOnceOrWhenSwitchedOn)
{
    const UpdateCase cases[] = {{"auto update on", 1, true}, {"auto update off", 0, false}};
    for (const UpdateCase& uc : cases) {
        PeqRig rig;
        const int32_t unity = rig.ctx()->coefs[8][0][3][0];
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32, uc.autoUpdate), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 3), 0);
        // With automatic update off, both writes are just stored and the band stays marked as
        // changed, so the later design sees the last value, 6000.
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_G_I32, 3000), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_G_I32, 6000), 0);
        EXPECT_EQ(rig.ctx()->coefs[8][0][3][0] != unity, uc.designedAtOnce) << uc.what;
        EXPECT_EQ(rig.ctx()->params[8][0][3].nChanged, uc.designedAtOnce ? 0 : 1) << uc.what;
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32), uc.autoUpdate);
        // Switching the update on designs the waiting bands. Band 3 has 1 kHz and Q 1.0 by
        // default, so its first coefficient matches the +6 dB peak designed in the earlier test.
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32, 1), 0);
        EXPECT_NEAR(rig.ctx()->coefs[8][0][3][0], 280234023, 32) << uc.what;
        EXPECT_EQ(rig.ctx()->params[8][0][3].nChanged, 0);
    }
}

TEST(SVKPEQ, RawCoefficientsLoadIntoTheAccessBandUntilTheNextUpdate)
{
    PeqRig rig;
    // Automatic update stays off while the raw values are loaded, so that switching it on later is
    // the event that triggers the new design.
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32, 0), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 48000), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 9), 0);
    // Values are scaled by 2^28: 0.5 becomes 134217728 and -8.0 lands exactly on INT32_MIN. 8.0
    // would be 2^31, one too many, so it is accepted but held at INT32_MAX; 8.5 is refused further
    // down.
    const float coefs[5] = {0.5f, -1.25f, 0.25f, -8.0f, 8.0f};
    ASSERT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_FILTER_COEFS_F32, coefs), 0);
    const int32_t expected[5] = {134217728, -335544320, 67108864, INT32_MIN, INT32_MAX};
    // No channel was selected, so the load reaches both channels, but just the 48 kHz rate.
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(rig.ctx()->coefs[8][c][9][k], expected[k]) << k;
        }
    }
    EXPECT_EQ(rig.ctx()->coefs[7][0][9][0], kOne);
    float back[5];
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_FILTER_COEFS_F32, back), 0);
    EXPECT_FLOAT_EQ(back[0], 0.5f);
    EXPECT_FLOAT_EQ(back[1], -1.25f);
    const float bad[5] = {0.5f, 8.5f, 0, 0, 0};
    EXPECT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_FILTER_COEFS_F32, bad), -2);
    EXPECT_EQ(rig.ctx()->coefs[8][0][9][1], expected[1]);
    // The band is marked changed, so the next update designs it again.
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32, 1), 0);
    // The stored settings still say 0 dB, so the new design replaces the raw values with a unity
    // filter.
    EXPECT_NEAR(rig.ctx()->coefs[8][0][9][0], kOne, 64);
}

struct ClearCase {
    const char* what;
    int32_t autoClear;
    bool sameParameters;  // a design that hits the cache
    bool stateCleared;
};

TEST(SVKPEQ, AutoClearClearsTheDesignedBandOnly)
{
    const ClearCase cases[] = {
        {"auto clear on", 1, false, true},
        {"auto clear off", 0, false, false},
        {"cache hit", 1, true, false},
    };
    for (const ClearCase& cc : cases) {
        PeqRig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_AUTO_CLEAR_STATE_I32, cc.autoClear), 0);
        // The selectors restrict the design to channel 0 at 48 kHz, which leaves channel 1 as a
        // witness for states that must not be cleared.
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 48000), 0);
        rig.band(4, SVK_PEQ_PEAKING, 1000, 2000000, 3000);
        // The marks are written after the band is set up, because those designs could clear states
        // themselves. The first index is the channel and the second the band.
        for (auto& band : rig.ctx()->state) {
            for (auto& s : band) {
                s[0] = s[1] = s[2] = s[3] = 99;
            }
        }
        // Writing 3000 again repeats settings that are already designed, so the result comes from
        // the cache and the state survives even with automatic clearing on.
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_G_I32, cc.sameParameters ? 3000 : 4000), 0);
        EXPECT_EQ(rig.ctx()->state[0][4][0] == 0, cc.stateCleared) << cc.what;
        EXPECT_EQ(rig.ctx()->state[1][4][0], 99) << cc.what;
        EXPECT_EQ(rig.ctx()->state[0][3][0], 99) << cc.what;
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_AUTO_CLEAR_STATE_I32), cc.autoClear);
    }
}

TEST(SVKPEQ, EnablingAndConfigurationChangesClearTheStates)
{
    struct Change {
        int32_t id;
        // Wide enough for the channel mask, the one 64-bit parameter in the list.
        int64_t value;
        bool clears;
    };
    // Writing the rate or channel count already in force must not clear, so a caller may repeat
    // its configuration without a break in the sound. The mask 0x1 clears because it changes two
    // channels into one.
    const Change changes[] = {
        {SVK_PARAM_PEQ_ENABLE_I32, 1, true},   {SVK_PARAM_INPUT_SAMPLERATE_I32, 44100, true},
        {SVK_PARAM_INPUT_SAMPLERATE_I32, 48000, false}, {SVK_PARAM_INPUT_CHANNELS_I32, 1, true},
        {SVK_PARAM_INPUT_CHANNELS_I32, 2, false}, {SVK_PARAM_INPUT_CHANNEL_MASK_I64, 0x1, true},
        {SVK_PARAM_CLEAR_STATE, 0, true},
    };
    for (const Change& ch : changes) {
        PeqRig rig;
        rig.ctx()->state[1][7][2] = 5;
        const int32_t small = static_cast<int32_t>(ch.value);
        // The id fixes how many bytes are read through the pointer, so the mask needs the 64-bit
        // value and the other ids the 32-bit copy.
        const void* value = ch.id == SVK_PARAM_INPUT_CHANNEL_MASK_I64 ? static_cast<const void*>(&ch.value)
                                                                      : static_cast<const void*>(&small);
        ASSERT_EQ(SVKPEQ_API_SetParam(rig.peq, ch.id, value), 0) << ch.id;
        EXPECT_EQ(rig.ctx()->state[1][7][2] == 0, ch.clears) << ch.id << " " << ch.value;
    }
    PeqRig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    rig.ctx()->state[0][0][0] = 5;
    // Clearing is tied to the change from off to on; repeating the on value keeps the running
    // states.
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    EXPECT_EQ(rig.ctx()->state[0][0][0], 5) << "already on";
}

TEST(SVKPEQ, CommonIdsSetAndReadBack)
{
    PeqRig rig;
    EXPECT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 32000), 0);
    // Input and output share one rate, so setting either side is visible on the other. 44000 is
    // not among the supported rates and is refused.
    EXPECT_EQ(rig.get(SVK_PARAM_OUTPUT_SAMPLERATE_I32), 32000);
    EXPECT_EQ(rig.set(SVK_PARAM_OUTPUT_SAMPLERATE_I32, 44000), -2);
    EXPECT_EQ(rig.set(SVK_PARAM_OUTPUT_CHANNELS_I32, 1), 0);
    int64_t mask = 0;
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &mask), 0);
    EXPECT_EQ(mask, 0x1);
    // The channel count follows the number of bits set, not their positions: 0x6 gives two
    // channels, and 0x1f with five bits is refused.
    mask = 0x6;
    EXPECT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_OUTPUT_CHANNEL_MASK_I64, &mask), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
    mask = 0x1f;
    EXPECT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &mask), -2);
    EXPECT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 3), -2);
    for (int32_t id = SVK_PARAM_BUFFER_LATENCY_I32; id <= SVK_PARAM_LIBRARY_VERSION_STRING; ++id) {
        // Return code 2 means that the id is known but can just be read; 1, checked further down,
        // means that the id is unknown.
        EXPECT_EQ(rig.set(id, 0), 2) << id;
    }
    for (int32_t id : {12015, 12016, 12017}) {
        EXPECT_EQ(rig.set(id, 0), 2) << id;
    }
    // These report the dimensions of the tables: 12 bands, 2 channels and 9 rates.
    EXPECT_EQ(rig.get(12015), 12);
    EXPECT_EQ(rig.get(12016), 2);
    EXPECT_EQ(rig.get(12017), 9);
    EXPECT_EQ(rig.get(SVK_PARAM_MIN_FRAME_SIZE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 0);
    for (int32_t id : {10000, 10014, 12000, 12020, 11031, 14001}) {
        int32_t v = 0;
        EXPECT_EQ(rig.set(id, 0), 1) << id;
        EXPECT_EQ(SVKPEQ_API_GetParam(rig.peq, id, &v), 1) << id;
    }
    int32_t v = 0;
    // Reset and clear are commands with no value behind them, so reading them gives -5 and not the
    // unknown-id code.
    EXPECT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_RESET, &v), -5);
    EXPECT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_CLEAR_STATE, &v), -5);
    EXPECT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_ENABLE_I32, nullptr), -2);
    EXPECT_EQ(SVKPEQ_API_SetParam(nullptr, SVK_PARAM_RESET, nullptr), -2);
    EXPECT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_ENABLE_I32, nullptr), -2);

    const char* text = nullptr;
    // The description and version can be read without an instance, and the call returns a pointer
    // to the text. Other ids need a handle, as the last check shows.
    ASSERT_EQ(SVKPEQ_API_GetParam(nullptr, SVK_PARAM_LIBRARY_DESCRIPTION_STRING, &text), 0);
    EXPECT_STREQ(text, "SVK Parametric EQ 32bit fixed-point CORTEX-A8");
    ASSERT_EQ(SVKPEQ_API_GetParam(nullptr, SVK_PARAM_LIBRARY_VERSION_STRING, &text), 0);
    EXPECT_STREQ(text, "2.01.18 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n"
                       "  Checksum 4db40880bf64942af4fcaaed9408ae6b");
    EXPECT_EQ(SVKPEQ_API_GetParam(nullptr, SVK_PARAM_PEQ_ENABLE_I32, &v), -2);
}

TEST(SVKPEQ, ResetRestoresTheDefaults)
{
    PeqRig rig;
    rig.band(0, SVK_PEQ_PEAKING, 3000, 123000, -5000);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_BANDS_I32, 4), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 1), 0);
    // The command carries no data, so a null value pointer is accepted here, unlike for parameters
    // that hold a value.
    ASSERT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_RESET, nullptr), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_BANDS_I32), 12);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_SAMPLERATE_I32), 48000);
    const int32_t freqs[12] = {80, 200, 400, 1000, 2000, 4000, 6000, 8000, 10000, 15000, 18000, 0};
    for (int32_t b = 0; b < 12; ++b) {
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b), 0);
        // Band 0 has type 1, band 11 is the high shelf with type 2, and the ten between them are
        // peaks with type 0.
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_T_I32), b == 0 ? 1 : (b == 11 ? 2 : 0));
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_F_I32), freqs[b] * 1000);
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_Q_I32), 1000);
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_FILTER_G_I32), 0);
    }
}

TEST(SVKPEQ, WholeTablesLoadAndReadBack)
{
    PeqRig rig;
    std::vector<int32_t> params(9 * 2 * 12 * 4);
    // Frequencies run from 100 to 960 Hz, below half of the lowest rate, so no band is replaced by
    // the flat filter. Gains stay within -6 to +6 dB.
    for (size_t i = 0; i < params.size(); i += 4) {
        params[i] = static_cast<int32_t>(i / 4) % 3;
        params[i + 1] = 500 + static_cast<int32_t>(i);
        params[i + 2] = 100000 + static_cast<int32_t>(i) * 1000;
        params[i + 3] = (static_cast<int32_t>(i) % 13) * 1000 - 6000;
    }
    // Unlike an unusable Q, an unknown type does not make the load fail; it is stored and reads
    // back as 7.
    params[4 * 30] = 7;  // an unknown type: the band outputs silence
    ASSERT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_FILTER_TABLE_I32, params.data()), 0);
    std::vector<int32_t> back(params.size());
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_FILTER_TABLE_I32, back.data()), 0);
    EXPECT_EQ(back, params);
    // With 24 entries per rate, entry 30 is rate 1, channel 0, band 6, and each entry has five
    // coefficients.
    const int32_t* silent = &rig.ctx()->coefs[0][0][0][0] + 5 * 30;
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(silent[k], 0);
    }
    // Designed like the single-band path: band 5 of rate 2, channel 1.
    PeqRig single;
    // Entry 2 * 24 + 12 + 5 = 65. The same four settings go through the single-band path and must
    // give identical bytes.
    const int32_t* p = &params[4 * (2 * 24 + 12 + 5)];
    ASSERT_EQ(single.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 12000), 0);
    ASSERT_EQ(single.set(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, 1), 0);
    single.band(5, p[0], p[1], p[2], p[3]);
    EXPECT_EQ(std::memcmp(single.ctx()->coefs[2][1][5], rig.ctx()->coefs[2][1][5], 5 * sizeof(int32_t)), 0);

    std::vector<float> coefs(9 * 2 * 12 * 5);
    for (size_t i = 0; i < coefs.size(); ++i) {
        // The values are multiples of 1/8 from -1.0 to 1.0, which float and Q28 both hold exactly,
        // so the round trip can be compared without tolerance. The pattern length of 17 shares no
        // factor with the table sizes, so shifted entries show.
        coefs[i] = static_cast<float>(static_cast<int>(i % 17) - 8) / 8.0f;
    }
    ASSERT_EQ(SVKPEQ_API_SetParam(rig.peq, SVK_PARAM_PEQ_COEF_TABLE_F32, coefs.data()), 0);
    std::vector<float> coefsBack(coefs.size());
    ASSERT_EQ(SVKPEQ_API_GetParam(rig.peq, SVK_PARAM_PEQ_COEF_TABLE_F32, coefsBack.data()), 0);
    EXPECT_EQ(coefsBack, coefs);
    EXPECT_EQ(rig.ctx()->params[3][1][2].nChanged, 0) << "changed flags untouched";
}

TEST(SVKPEQ, ProcessConvertsFormatsAndReportsBadOnes)
{
    PeqRig rig;
    std::vector<int16_t> interleaved = {1000, -2000, 3000, -4000};
    std::vector<int16_t> out(4, 0);
    void* in[2] = {interleaved.data(), interleaved.data() + 1};
    void* outs[2] = {out.data(), out.data() + 1};
    ASSERT_EQ(SVKPEQ_API_Process(rig.peq, in, 2, 4, outs, 2, 4, 2), 0);
    // With the equaliser off and unity gains, int16 samples must survive the conversion to the
    // internal format and back unchanged.
    EXPECT_EQ(out, interleaved);
    EXPECT_EQ(SVKPEQ_API_Process(rig.peq, in, 2, 5, outs, 2, 4, 2), -3);
    EXPECT_EQ(SVKPEQ_API_Process(rig.peq, nullptr, 2, 4, outs, 2, 4, 2), -2);
    EXPECT_EQ(SVKPEQ_API_Process(nullptr, in, 2, 4, outs, 2, 4, 2), -2);
    EXPECT_EQ(SVKPEQ_API_Process(rig.peq, in, 2, 4, outs, 2, 4, 0), 0);
}

TEST(SVKPEQ, LifecycleChecksHandlesAndAlignment)
{
    EXPECT_EQ(SVKPEQ_API_Create(nullptr), -2);
    // The 32 spare bytes cover up to 15 for alignment plus the 8 of the deliberately misaligned
    // address.
    std::vector<unsigned char> block(SVKPEQ_API_GetSizeOf() + 32);
    // The outer remainder turns a distance of 16 into 0 for a block that is already aligned; an
    // address ending in 4 moves up by 12.
    unsigned char* aligned = block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16;
    EXPECT_EQ(SVKPEQ_API_Initialize(aligned + 8), -4);
    EXPECT_EQ(SVKPEQ_API_Initialize(nullptr), -2);
    EXPECT_EQ(SVKPEQ_API_Initialize(aligned), 0);
    EXPECT_EQ(SVKPEQ_API_Deinitialize(aligned), 0);
    EXPECT_EQ(SVKPEQ_API_Deinitialize(nullptr), -2);
    EXPECT_EQ(SVKPEQ_API_Destroy(nullptr), -2);
    // A size that is a multiple of 16 keeps instances aligned when they are placed one after
    // another in memory.
    EXPECT_EQ(SVKPEQ_API_GetSizeOf() % 16, 0u);
}

}  // namespace
