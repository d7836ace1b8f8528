/*
 * Runs the headphone virtualizer frame by frame in a HalventRig and checks its two outputs and,
 * for the reverb, the memory left in its state. A test sets gains and upmix on the zeroed state,
 * then passes the rig a step bound to one sample rate and a feed callback that fills the freshly
 * cleared inputs. State survives from one run call to the next on the same rig. The reverb tests
 * depend on this to plant values or change a gain between runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "HalventRig.h"
#include "SVKHalventHeadphone.h"

namespace {

using Rig = HalventRig<SVKHalventHeadphoneState>;

// The returned step refers to the rig rather than copying it, so the rig must outlive it.
auto stepAt(Rig& rig, int32_t rate)
{
    return [&rig, rate] { SVKHalventHeadphone(rig.state.get(), rate); };
}

// With the reverb off, a centre impulse reaches the ears only through the
// shuffler: 0.9 on both at once, then +0.436 left and -0.436 right 123
// samples later.
TEST(HalventHeadphone, CentreGoesThroughTheShufflerOnly)
{
    Rig rig;
    rig.state->nReverbGain = 0;
    const auto out = rig.run(3, stepAt(rig, 48000), [&](int f) {
        if (f == 0) {
            rig.channels[SVK_HLV_CH_CENTER][10] = 1 << 28;
        }
    });
    const auto& l = out[0];
    const auto& r = out[1];
    // The impulse at sample 10 returns at 10 + 123 = 133, which lies in the second frame, so the
    // shuffler's delay has to carry over the frame border.
    EXPECT_EQ(firstNonZero(l), 10);
    EXPECT_EQ(l[10], r[10]);
    for (int n = 11; n < 133; ++n) {
        ASSERT_EQ(l[n], 0) << n;
        ASSERT_EQ(r[n], 0) << n;
    }
    EXPECT_NEAR(l[133], -r[133], 4);  // the 0.707 shift floors both signs
    EXPECT_NEAR(static_cast<double>(l[133]) / l[10], 0.436 / 0.9, 1e-3);
    for (size_t n = 134; n < l.size(); ++n) {
        ASSERT_EQ(l[n], 0) << n;
    }
    // Scale: 0.175 of the centre, >> 2, 0.9, 0.707, then doubled.
    EXPECT_NEAR(l[10] / 268435456.0, 0.175 / 4 * 0.9 * 0.707 * 2, 1e-4);
}

// Tries each lag from 0 to maxLag and returns the one where b, read that much later, matches a
// best; the smallest lag wins a tie. It cannot report b leading a, and b must be at least as long
// as a.
double correlationPeakLag(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int maxLag)
{
    int best = 0;
    double bestValue = -1;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double sum = 0;
        for (size_t n = lag; n < a.size(); ++n) {
            sum += static_cast<double>(a[n - lag]) * b[n];
        }
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// A source on the left reaches the right ear D_a samples later (the front
// contralateral delay), measured by cross-correlation.
TEST(HalventHeadphone, InterauralDelayByCrossCorrelation)
{
    const int32_t rates[3] = {48000, 44100, 16000};
    const int32_t da[3] = {13, 12, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rates[i]);
        Rig rig;
        rig.state->nReverbGain = 0;
        rig.state->upmix.nEnabled = 0;
        const auto out = rig.run(40, stepAt(rig, rates[i]), [&](int) { rig.fillNoise(1, 6); });
        EXPECT_EQ(rig.state->nDa, da[i]);
        const int lag = static_cast<int>(correlationPeakLag(out[0], out[1], 40));
        EXPECT_GE(lag, da[i]);
        // One extra sample is tolerated, so at 48000 a peak at 13 or 14 passes.
        EXPECT_LE(lag, da[i] + 1);
    }
}

TEST(HalventHeadphone, ReverbGainZeroNeitherWritesNorAgesTheMemory)
{
    Rig rig;
    rig.state->nReverbGain = 0;
    // Two frames run first so that start-up work is over before the marker values are planted.
    rig.run(2, stepAt(rig, 48000), [&](int) {});
    rig.state->reverbMemory[5] = 777;
    rig.state->reverbMemory[3000] = -5;
    rig.run(2, stepAt(rig, 48000), [&](int) {
        for (int n = 0; n < Rig::kN; ++n) rig.channels[SVK_HLV_CH_LEFT][n] = 1 << 24;
    });
    EXPECT_EQ(rig.state->reverbMemory[5], 777);
    EXPECT_EQ(rig.state->reverbMemory[3000], -5);
}

TEST(HalventHeadphone, ReverbAddsADecayingTail)
{
    Rig rig;
    rig.state->nReverbGain = (5 << 27) / 10;
    rig.state->upmix.nEnabled = 0;
    const auto out = rig.run(60, stepAt(rig, 48000), [&](int f) {
        if (f == 0) rig.channels[SVK_HLV_CH_LEFT][0] = 1 << 28;
    });
    // Energy well after the direct sound and the ear filters' decay.
    auto energy = [&](size_t from, size_t to) {
        double e = 0;
        for (size_t n = from; n < to; ++n) e += std::pow(out[0][n] / 268435456.0, 2);
        return e;
    };
    // Both windows lie far behind the impulse, and the later one ends with the last sample, 60 *
    // 128 = 7680. It is also the longer of the two, which makes the decay check stricter.
    EXPECT_GT(energy(1500, 3000), 0.0) << "the reverb answers";
    EXPECT_GT(energy(1500, 3000), energy(6000, 7680)) << "and dies away";
}

TEST(HalventHeadphone, RaisingTheReverbFromZeroRestartsOnlyTheReverb)
{
    Rig rig;
    rig.state->nReverbGain = 0;
    rig.run(3, stepAt(rig, 48000), [&](int) {
        for (int n = 0; n < Rig::kN; ++n) rig.channels[SVK_HLV_CH_LEFT][n] = (n % 7) << 22;
    });
    // Saved before the restart and checked for non-zero at the end, which shows that the ear
    // filters were already carrying memory.
    const int32_t earState = rig.state->filterState[SVK_HP_IPSI_FRONT_L][0];
    // A planted value that must be gone after the next frame. Zeroing the marker below requests
    // the restart, and the step sets it back to its constant.
    rig.state->reverbMemory[100] = 12345;
    rig.state->nReverbGain = (3 << 27) / 10;
    rig.state->nReverbMarker = 0;  // as the stage does
    rig.run(1, stepAt(rig, 48000), [&](int) {});
    EXPECT_EQ(rig.state->nReverbMarker, SVK_HALVENT_HEADPHONE_MARKER);
    EXPECT_NE(rig.state->reverbMemory[100], 12345);
    EXPECT_NE(earState, 0) << "the ear filters had memory";
}

// Each channel count gets a fresh rig with reverb, PCE and VLFE gains at setting 10; upmix is on
// for one and two channels only. After 1500 noise frames the helper also runs 600 silent ones.
TEST(HalventHeadphone, LongRunsStayBounded)
{
    for (int channels : {1, 2, 5}) {
        SCOPED_TRACE(channels);
        Rig rig;
        rig.state->nReverbGain = (10 << 27) / 10;
        rig.enableEverything(channels, 100);
        expectBoundedRun(rig, stepAt(rig, 32000), channels, 1500);
    }
}

// Both delays stay near a fixed time, about 0.27 and 0.67 ms, rounded to whole samples: 13 at
// 48000 becomes 9 at 32000.
TEST(HalventHeadphone, DelaysOfEveryRate)
{
    const int32_t rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int32_t da[9] = {2, 3, 3, 4, 6, 6, 9, 12, 13};
    const int32_t db[9] = {5, 7, 8, 11, 15, 16, 22, 30, 32};
    for (int i = 0; i < 9; ++i) {
        int32_t a, b;
        SVKHalventHeadphoneDelays(rates[i], &a, &b);
        EXPECT_EQ(a, da[i]);
        EXPECT_EQ(b, db[i]);
    }
}

}  // namespace
