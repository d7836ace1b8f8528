#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SVKFilterBank.h"

namespace {

// Analysis and synthesis back to back on a whole signal, 64 samples a step.
struct Cascade {
    SVKAnalysisState a{};
    SVKSynthesisState s{};
    int32_t scratch[256]{};

    std::vector<int32_t> run(const std::vector<int32_t>& x)
    {
        std::vector<int32_t> y(x.size());
        int32_t bands[128];
        for (size_t at = 0; at + 64 <= x.size(); at += 64) {
            SVKAnalysisFilterBankCore_I32(a.history, x.data() + at, bands, scratch, a.tail, 5);
            SVKSynthesisFilterBankCore_I32(s.v, bands, y.data() + at, scratch, 5);
        }
        return y;
    }
};

TEST(SVKFilterBank, ImpulseComesBack960SamplesLaterAtUnitGain)
{
    for (int phase : {0, 1, 31, 63}) {
        std::vector<int32_t> x(64 * 40, 0);
        const int at = 64 * 3 + phase;
        x[at] = 1 << 22;
        const std::vector<int32_t> y = Cascade().run(x);
        for (int n = 0; n < static_cast<int>(y.size()); ++n) {
            if (n == at + 960) {
                EXPECT_NEAR(y[n], 4194240, 512) << phase;
            } else {
                // the truncations of the fixed-point path: about -72 dB
                EXPECT_LE(std::abs(y[n]), 1024) << phase << " at " << n;
            }
        }
    }
}

TEST(SVKFilterBank, SineReconstructsWithinAFewHundredUnits)
{
    const int total = 64 * 188;
    std::vector<int32_t> x(total);
    for (int n = 0; n < total; ++n) {
        x[n] = static_cast<int32_t>(std::lround((1 << 21) * std::sin(2 * M_PI * 1000.0 * n / 48000.0)));
    }
    const std::vector<int32_t> y = Cascade().run(x);
    int32_t worst = 0;
    for (int n = 2048; n < total; ++n) {
        worst = std::max(worst, std::abs(y[n] - x[n - 960]));
    }
    EXPECT_LE(worst, 600);
}

TEST(SVKFilterBank, AnalysisWriteIndexCycles)
{
    SVKAnalysisState a{};
    int32_t scratch[256], bands[128], in[64] = {};
    const int32_t expected[] = {192, 128, 64, 0, 192};
    for (int32_t e : expected) {
        SVKAnalysisFilterBankCore_I32(a.history, in, bands, scratch, a.tail, 5);
        EXPECT_EQ(a.tail[0], e);
    }
}

TEST(SVKFft128, SingleValueAndConstantBlocks)
{
    int32_t x[256] = {};
    x[0] = 12345;
    x[1] = -777;
    ComplexFft128_I32(x);
    for (int k = 0; k < 128; ++k) {
        EXPECT_NEAR(x[2 * k], 12345, 1) << k;
        EXPECT_NEAR(x[2 * k + 1], -777, 1) << k;
    }
    for (int k = 0; k < 128; ++k) {
        x[2 * k] = 1000;
        x[2 * k + 1] = -3000;
    }
    ComplexFft128_I32(x);
    // each twiddle product truncates: bin 0 loses up to one unit per
    // butterfly of stages 3 to 7
    EXPECT_NEAR(x[0], 128000, 31);
    EXPECT_NEAR(x[1], -384000, 31);
    for (int k = 1; k < 128; ++k) {
        EXPECT_NEAR(x[2 * k], 0, 64) << k;
        EXPECT_NEAR(x[2 * k + 1], 0, 64) << k;
    }
}

}  // namespace

namespace {

// The bank multiplies by its tables without the saturation case: no
// table word may be -2^31.
TEST(SVKFilterBank, NoTableWordIsMinusOne)
{
    const struct {
        const int32_t* words;
        int n;
    } tables[] = {
        {FilterBankCoeffs_I32, 1024}, {FBankCosineTables_I32, 128}, {FBankSineTables_I32, 128},
        {FBankExpTables_I32, 128},    {FftCos_SineTables_128_I32, 256},
    };
    for (const auto& t : tables) {
        for (int k = 0; k < t.n; ++k) {
            ASSERT_NE(t.words[k], INT32_MIN) << k;
        }
    }
}

}  // namespace

namespace {

// Every word of a long run (quiet and near-full-scale noise, then one FFT
// of full-range words that wrap) hashed: the same bits on every target and
// after any rework of the loops.
TEST(SVKFilterBank, OutputsKeepTheirBits)
{
    SVKAnalysisState a{};
    SVKSynthesisState s{};
    int32_t scratch[256]{}, bands[128], in[64], out[64];
    uint32_t seed = 1, hash = 2166136261u;
    auto mix = [&hash](const int32_t* w, int n) {
        for (int i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<uint32_t>(w[i])) * 16777619u;
        }
    };
    for (int k = 0; k < 3000; ++k) {
        for (int32_t& v : in) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int32_t>(seed) >> (k < 1500 ? 6 : 1);
        }
        SVKAnalysisFilterBankCore_I32(a.history, in, bands, scratch, a.tail, 5);
        mix(bands, 128);
        SVKSynthesisFilterBankCore_I32(s.v, bands, out, scratch, 5);
        mix(out, 64);
    }
    int32_t x[256];
    for (int32_t& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int32_t>(seed);
    }
    ComplexFft128_I32(x);
    mix(x, 256);
    EXPECT_EQ(hash, 0x87652ccbu);
}

}  // namespace
