/*
 * Tests the multiband compressor behind the boost, from single functions up to a tone passed
 * through the whole chain. A context is configured from gain, speaker protect factor and sample
 * rate; processing then scales the sub-bands by their limits, measures and smooths band power, and
 * applies one gain per band to both channels. Sub-bands are 128 words a channel, two words to a
 * band, and are changed in place. The last test repeats the two inner loops in plain scalar
 * arithmetic and demands identical bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SVKBoost.h"
#include "SVKFilterBank.h"
#include "SVKParamIds.h"

namespace {

// A two-channel compressor made ready to process. The order matters: the defaults come first so
// that they do not overwrite the requested gain and factor, and the three updates fill the context
// before Configure and Initialize, which receive nothing but that context.
struct Boost {
    SVKBoostContext boost{};
    svkBoostCfg cfg{};
    SVKLLCContext llc{};

    Boost(int32_t gain, int32_t factor, int32_t rate = 48000)
    {
        SVKBoostSetDefaultConfig(&cfg, 1);
        cfg.nBoostGain = gain;
        cfg.nBoostSpeakerProtectFactor = factor;
        boost.nChannels = 2;
        SVKBoostUpdateSampleRate(&boost, &llc, &rate);
        SVKBoostUpdateGain(&boost, &cfg);
        SVKBoostUpdateSpkrOverloadFactor(&boost, &cfg);
        SVKMBandCompressorConfigure(&boost);
        SVKMBandCompressorInitialize(&boost);
    }
};

TEST(SVKBoost, ConfigurationFromGainAndFactor)
{
    // Boosts and limits are in Q27: for gain 4 the effective boost 0x27333340 is 4.9 and the first
    // limit 0x139999A0 is half of it, 2.45. A knee of -1 means that the row does not check it.
    const struct {
        int32_t gain, factor, e, l1, l2, top, low, lowMid;
    } cases[] = {
        {4, 1, 0x27333340, 0x139999A0, 0x27333340, 0x04E147AB, 0x06D70A3E, 0x04E147AB},
        {10, 1, 0x50000020, 0x18000000, 0x28000000, 0x01978D4E, -1, -1},
        {10, 5, 0x50000020, 0x08000003, 0x10000006, 0x01978D4E, 0x08000002, -1},
        {2, 1, 0x199999A0, 0x10000000, 0x199999A0, -1, -1, -1},
    };
    for (const auto& c : cases) {
        Boost b(c.gain, c.factor);
        EXPECT_EQ(b.boost.nEffectiveBoost, c.e) << c.gain << "/" << c.factor;
        EXPECT_EQ(b.boost.limits[0], c.l1) << c.gain << "/" << c.factor;
        EXPECT_EQ(b.boost.limits[1], c.l2) << c.gain << "/" << c.factor;
        if (c.top >= 0) {
            EXPECT_EQ(b.boost.nTopKnee, c.top);
        }
        if (c.low >= 0) {
            EXPECT_EQ(b.boost.nLowKnee, c.low);
        }
        if (c.lowMid >= 0) {
            EXPECT_EQ(b.boost.nLowMidKnee, c.lowMid);
        }
        // No band may be limited more loosely than the effective boost, whatever the factor.
        for (int i = 0; i < 64; ++i) {
            EXPECT_LE(b.boost.limits[i], c.e);
        }
    }
    // gain 2: the 5.0 and 4.0 bands are lowered to E = 3.2, the 3.0 bands stay
    Boost low(2, 1);
    EXPECT_EQ(low.boost.limits[2], 0x199999A0);
    EXPECT_EQ(low.boost.limits[12], 0x199999A0);
    EXPECT_EQ(low.boost.limits[16], 0x18000000);
}

TEST(SVKBoost, BandLayoutByRate)
{
    // The edges follow frequency, not index. With 64 bands over half the rate, a band is 375 Hz
    // wide at 48 kHz and 62.5 Hz at 8 kHz, so edge 5 and edge 30 both stand for 1875 Hz. At 96 kHz
    // the 48 kHz edges are used unchanged.
    const struct {
        int32_t rate;
        int32_t bands[6];
    } cases[] = {
        {48000, {1, 2, 5, 13, 29, 40}}, {44100, {1, 2, 5, 14, 32, 43}},
        {8000, {6, 12, 30, 64, 0, 0}},  {96000, {1, 2, 5, 13, 29, 40}},
    };
    for (const auto& c : cases) {
        Boost b(4, 1, c.rate);
        EXPECT_EQ(0, std::memcmp(b.boost.bands, c.bands, sizeof c.bands)) << c.rate;
    }
}

TEST(SVKBoost, MBandGainIsUnityBelowTheKneeAndApproachesFullScale)
{
    // silent groups: the -30 dB level pair gives about 1.0
    EXPECT_NEAR(ComputeMBandGain(0x8187A, 0x1F9F4003, 0x04E147AB), 0x1000000, 0x1000);
    // far above the knee the level maps to 1.0: the gain approaches g
    const int32_t x = 0x40000000, g = static_cast<int32_t>((int64_t{1} << 48) / x);
    EXPECT_NEAR(ComputeMBandGain(x, g, 0x04E147AB), g, g / 50);
    // the denominator guard
    EXPECT_NE(ComputeMBandGain(0x1000000 + 0x10000, 0x1000000, 0x7FFFFFF8), INT32_MIN);
}

TEST(SVKBoost, ZeroGainLeavesTheSubBandsAlone)
{
    Boost b(0, 1);
    std::vector<int32_t> l(128), r(128);
    for (int i = 0; i < 128; ++i) {
        l[i] = i * 1000 - 50000;
        r[i] = 7777 - i * 300;
    }
    // The compressor writes into the buffers it reads, so the comparison needs copies taken
    // beforehand.
    const std::vector<int32_t> l0 = l, r0 = r;
    int32_t* const bands[2] = {l.data(), r.data()};
    SVKMBandCompressorProcess(&b.boost, bands);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(SVKBoost, SetConfigParamChecksAndRoutes)
{
    Boost b(4, 1);
    b.cfg.nBoostEnable = 0;
    int32_t v = 11;
    EXPECT_EQ(SVKBoostSetConfigParam(&b.llc, &b.boost, &b.cfg, SVK_PARAM_BOOST_GAIN_I32, &v), -2);
    // The rejected 11 must not have reached the configuration.
    EXPECT_EQ(b.cfg.nBoostGain, 4);
    v = 1;
    // This id gets a third answer, 1, apart from 0 for accepted and -2 for out of range; reading
    // it below gives 1 too.
    EXPECT_EQ(SVKBoostSetConfigParam(&b.llc, &b.boost, &b.cfg, SVK_PARAM_BOOST_LIMITER_I32, &v), 1);
    const int32_t record[3] = {1, 10, 5};
    EXPECT_EQ(SVKBoostSetConfigParam(&b.llc, &b.boost, &b.cfg, SVK_PARAM_BOOST_CONFIG, record), 0);
    // Setting the record also recomputes the context: the gain appears in Q27 and the first limit
    // equals that of the 10/5 row in the configuration test.
    EXPECT_EQ(b.boost.nBoostGain, 10 << 27);
    EXPECT_EQ(b.boost.limits[0], 0x08000003);
    int32_t back[3] = {};
    EXPECT_EQ(SVKBoostGetConfigParam(&b.cfg, SVK_PARAM_BOOST_CONFIG, back), 0);
    EXPECT_EQ(0, std::memcmp(back, record, sizeof back));
    EXPECT_EQ(SVKBoostGetConfigParam(&b.cfg, SVK_PARAM_BOOST_LIMITER_I32, back), 1);
}

// A 1 kHz tone through analysis, compressor and synthesis; the peak of
// the last quarter second.
int32_t tonePeak(double dbfs, int32_t gain)
{
    Boost b(gain, 1);
    SVKAnalysisState a[2]{};
    SVKSynthesisState s[2]{};
    int32_t scratch[256];
    int32_t bands[2][128];
    int32_t in[64], out[64];
    int32_t peak = 0;
    // Full scale is 2^23 - 1 inside 32-bit words, so levels above 0 dB still fit: +27 dB is about
    // 22.4 times that, or 188 million.
    const double amp = std::pow(10.0, dbfs / 20.0) * 8388607.0;
    const int blocks = 48000 / 64;
    for (int k = 0; k < blocks; ++k) {
        for (int n = 0; n < 64; ++n) {
            in[n] = static_cast<int32_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * (64 * k + n) / 48000.0)));
        }
        // Both channels carry the same tone but keep their own filter history. The context is set
        // up for two channels, so both must be analysed even though the left one alone is
        // synthesised and measured.
        for (int c = 0; c < 2; ++c) {
            SVKAnalysisFilterBankCore_I32(a[c].history, in, bands[c], scratch, a[c].tail, 5);
        }
        int32_t* const table[2] = {bands[0], bands[1]};
        SVKMBandCompressorProcess(&b.boost, table);
        SVKSynthesisFilterBankCore_I32(s[0].v, bands[0], out, scratch, 5);
        // The first three quarters let the filters and the smoothed levels settle before the peak
        // is taken.
        if (k >= blocks * 3 / 4) {
            for (int32_t v : out) {
                peak = std::max(peak, std::abs(v));
            }
        }
    }
    return peak;
}

TEST(SVKBoost, ToneSweptUpGivesAMonotoneOutputBelowFullScale)
{
    int32_t previous = 0;
    for (int db = -60; db <= 0; db += 6) {
        const int32_t peak = tonePeak(db, 4);
        EXPECT_GE(peak, previous) << db;
        EXPECT_LT(peak, 1 << 23) << db;
        previous = peak;
    }
}

TEST(SVKBoost, OverFullScaleToneIsCompressedNotWrapped)
{
    // At the largest boost, bands 27 dB over a full-scale tone's (over
    // full-scale input behind the level control's +16 dB) have limited
    // powers past 2^31: wrapped, they read as silence and the tone left
    // at some 56 times full scale.
    const int32_t below = tonePeak(24, 10);
    const int32_t over = tonePeak(27, 10);
    EXPECT_GE(over, below);
    // Twice full scale leaves room for overshoot, yet lies far below what a wrapped power would
    // let through.
    EXPECT_LT(over, 1 << 24);
}

}  // namespace

namespace {

int32_t refMulHigh31(int32_t a, int32_t b)
{
    // The product INT32_MIN * INT32_MIN alone gets out of range, 2^62 >> 31 = 2^31. No lower clamp
    // is needed, because the most negative product gives -(2^31 - 1).
    const int64_t p = (static_cast<int64_t>(a) * b) >> 31;
    return static_cast<int32_t>(p > INT32_MAX ? INT32_MAX : p);
}

int32_t refSat(int64_t v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

int32_t refShl(int32_t v, int s)
{
    // Shifting as unsigned drops the bits that leave the top, so an overflow wraps in a defined
    // way, as the loops do.
    return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}

}  // namespace

// The two compressor loops on every kind of word (full-scale negatives whose
// squares saturate, powers at the saturation edge, random words) against
// their arithmetic written out one band at a time.
TEST(SVKBoost, CompressorLoopsGiveTheBandByBandBits)
{
    constexpr int kB = SVK_FBANK_BANDS;
    uint32_t seed = 5;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // The last two words test the saturation edge. Shifted left by 8 they become 1518500096 and
    // 1518500352, on either side of 2^30.5, where twice the Q31 square reaches 2^31.
    const int32_t edges[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 1 << 22, -(1 << 22), 0x5A82799A >> 8, 0x5A827A >> 0};
    for (int round = 0; round < 40; ++round) {
        std::vector<int32_t> x[2] = {std::vector<int32_t>(2 * kB), std::vector<int32_t>(2 * kB)};
        int32_t limits[kB], gains[kB], smoothing[2][kB], expectSmooth[2][kB];
        for (int c = 0; c < 2; ++c) {
            for (int32_t& v : x[c]) {
                // The differing periods mix edge and random operands; in rounds 9, 21 and 33 edge
                // words meet edge limits. The random right shift varies the magnitude, from full
                // range down to a few bits.
                v = round % 3 == 0 ? edges[next() % 9] : static_cast<int32_t>(next()) >> (next() % 24);
            }
            for (int i = 0; i < kB; ++i) {
                smoothing[c][i] = expectSmooth[c][i] = static_cast<int32_t>(next()) >> 2;
            }
        }
        for (int i = 0; i < kB; ++i) {
            limits[i] = round % 4 == 1 ? edges[next() % 9] : static_cast<int32_t>(next());
            gains[i] = round % 5 == 2 ? edges[next() % 9] : static_cast<int32_t>(next());
        }
        std::vector<int32_t> expect[2] = {x[0], x[1]};
        int32_t expectPower[kB];
        for (int c = 0; c < 2; ++c) {
            int32_t t[kB];
            for (int i = 0; i < kB; ++i) {
                int32_t* v = &expect[c][2 * i];
                // With the product's >> 31 and this shift, a limit of 1.0 in Q27 multiplies the
                // word by 2^(27 - 31 + 8) = 16.
                v[0] = refShl(refMulHigh31(v[0], limits[i]), 8);
                v[1] = refShl(refMulHigh31(v[1], limits[i]), 8);
                t[i] = refSat(2 * static_cast<int64_t>(refMulHigh31(v[0], v[0])) +
                              2 * static_cast<int64_t>(refMulHigh31(v[1], v[1])));
            }
            int32_t* s = expectSmooth[c];
            // Band 0 alone keeps history: half its old value joins half the powers of bands 0 and
            // 1. The other bands are overwritten with the sum over themselves and their
            // neighbours, and the last band has just one neighbour.
            s[0] = refSat(static_cast<int64_t>(t[0] >> 1) + (t[1] >> 1) + (s[0] >> 1));
            for (int i = 1; i < kB - 1; ++i) {
                s[i] = refSat(static_cast<int64_t>(t[i - 1]) + t[i] + t[i + 1]);
            }
            s[kB - 1] = refSat(static_cast<int64_t>(t[kB - 2]) + t[kB - 1]);
        }
        for (int i = 0; i < kB; ++i) {
            // The louder channel sets the power of a band.
            expectPower[i] = std::max(expectSmooth[0][i], expectSmooth[1][i]);
        }
        int32_t* bands[2] = {x[0].data(), x[1].data()};
        int32_t power[kB];
        SVKMBandCompressor_Loop1(bands, limits, smoothing, 2, power);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(x[c], expect[c]) << "round " << round << " channel " << c;
            EXPECT_EQ(0, std::memcmp(smoothing[c], expectSmooth[c], sizeof smoothing[c])) << "round " << round;
        }
        EXPECT_EQ(0, std::memcmp(power, expectPower, sizeof power)) << "round " << round;

        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kB; ++i) {
                for (int k = 0; k < 2; ++k) {
                    // The expected words continue from the first loop's output, since the second
                    // loop works on the same buffers.
                    expect[c][2 * i + k] = refShl(refMulHigh31(expect[c][2 * i + k], gains[i]), 2);
                }
            }
        }
        SVKMBandCompressor_Loop2(bands, gains, 2);
        EXPECT_EQ(x[0], expect[0]) << "round " << round;
        EXPECT_EQ(x[1], expect[1]) << "round " << round;
    }
}
