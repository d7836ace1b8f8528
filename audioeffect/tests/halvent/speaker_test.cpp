#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "HalventRig.h"
#include "SVKHalventSpeaker.h"

namespace {

using Rig = HalventRig<SVKHalventSpeakerState>;

// 5-channel input (no upmix), centre spatial off, no PCE, no VLFE.
void setUpSurround(Rig& rig, int32_t angle)
{
    rig.state->nSpeakerAngle = angle;
    rig.state->nCenterSpatial = 0;
    rig.state->upmix.nEnabled = 0;
}

std::vector<std::vector<int32_t>> surroundImpulse(Rig& rig, int32_t rate, int frames)
{
    return rig.run(
        frames, [&] { SVKHalventSpeaker(rig.state.get(), rate); },
        [&](int f) {
            if (f == 0) {
                rig.channels[SVK_HLV_CH_SURROUND_LEFT][3] = 1 << 27;
            }
        });
}

// The cross path of a left-surround impulse reaches the right output D2
// samples after the left one, weighted by the angle gain.
TEST(HalventSpeaker, CrossPathDelayAndGainAt48kHz)
{
    Rig wide, narrow;
    setUpSurround(wide, 20);
    setUpSurround(narrow, 5);
    const auto w = surroundImpulse(wide, 48000, 2);
    const auto n = surroundImpulse(narrow, 48000, 2);
    EXPECT_EQ(wide.state->nD2, 9);
    EXPECT_EQ(narrow.state->nD2, 2);
    EXPECT_EQ(wide.state->nD1, 32);
    EXPECT_EQ(firstNonZero(w[0]), 3);
    EXPECT_EQ(firstNonZero(w[1]), 3 + 9);
    EXPECT_EQ(firstNonZero(n[0]), 3);
    EXPECT_EQ(firstNonZero(n[1]), 3 + 2);

    // The left output's first sample is g * InvIpsi b0 * HPF b0 * tone b0 of
    // the same canceller input; the ratio of the two angles is theirs.
    const double inv20 = 203844800.0, inv5 = 248380064.0;
    const double expected = (0.4 * inv5) / (1.0 * inv20);
    EXPECT_NEAR(static_cast<double>(n[0][3]) / w[0][3], expected, 1e-4);
    // And the right output's first cross sample is minus the interaural
    // filter's b0 times the left one.
    EXPECT_NEAR(static_cast<double>(w[1][12]) / w[0][3], -137861618.0 / 268435456.0, 1e-3);
    EXPECT_NEAR(static_cast<double>(n[1][5]) / n[0][3], -226041425.0 / 268435456.0, 1e-3);
}

TEST(HalventSpeaker, DelaysOfEveryRateAndTheEightKilohertzFiveDegreeCase)
{
    const int32_t rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int32_t d1[9] = {5, 7, 8, 11, 15, 16, 22, 30, 32};
    const int32_t d2at20[9] = {1, 2, 2, 3, 4, 4, 6, 8, 9};
    for (int i = 0; i < 9; ++i) {
        int32_t a, b, g;
        SVKHalventSpeakerDelays(rates[i], 20, &a, &b, &g);
        EXPECT_EQ(a, d1[i]);
        EXPECT_EQ(b, d2at20[i]);
        EXPECT_EQ(g, 536870912);
    }
    // The table's D2 = 0 at 8000 Hz and 5 degrees is rendered with one
    // sample of cross delay (the canceller cannot do less).
    Rig rig;
    setUpSurround(rig, 5);
    const auto out = surroundImpulse(rig, 8000, 3);
    EXPECT_EQ(rig.state->nD2, 1);
    EXPECT_EQ(firstNonZero(out[1]), 4);
}

TEST(HalventSpeaker, AngleChangeRestartsTheDelayLinesFromSilence)
{
    Rig rig;
    rig.state->nSpeakerAngle = 20;
    rig.state->nCenterSpatial = 1;
    rig.state->upmix.nEnabled = 0;
    auto noise = [&](int) { rig.fillNoise(5, 4); };
    auto step = [&] { SVKHalventSpeaker(rig.state.get(), 48000); };
    rig.run(10, step, noise);
    // Without a change, silence still carries the tails.
    const auto tail = rig.run(1, step, [](int) {});
    EXPECT_NE(firstNonZero(tail[0]), -1);
    rig.run(10, step, noise);
    // The stage clears the marker on an angle change.
    rig.state->nSpeakerAngle = 10;
    rig.state->nMarker = 0;
    const auto fresh = rig.run(1, step, [](int) {});
    EXPECT_EQ(firstNonZero(fresh[0]), -1);
    EXPECT_EQ(firstNonZero(fresh[1]), -1);
    EXPECT_EQ(rig.state->nD2, 4);
    EXPECT_EQ(rig.state->nAngleGain, 322122560);
}

// Every feature on, loud noise for a long run, then silence: nothing grows
// and the output dies away.
TEST(HalventSpeaker, LongRunsStayBounded)
{
    for (int channels : {1, 2, 5}) {
        SCOPED_TRACE(channels);
        Rig rig;
        rig.state->nSpeakerAngle = 15;
        rig.state->nCenterSpatial = 1;
        rig.enableEverything(channels, 400);
        expectBoundedRun(rig, [&] { SVKHalventSpeaker(rig.state.get(), 44100); }, channels, 1500);
    }
}

TEST(HalventSpeaker, MonoWithUpmixIsPseudoStereo)
{
    Rig rig;
    rig.state->nSpeakerAngle = 20;
    rig.state->nCenterSpatial = 1;
    rig.state->upmix.nEnabled = 1;
    rig.state->upmix.nOption = 1;
    const auto out = rig.run(
        8, [&] { SVKHalventSpeaker(rig.state.get(), 48000); },
        [&](int f) {
            for (int n = 0; n < Rig::kN; ++n) {
                rig.channels[SVK_HLV_CH_LEFT][n] = static_cast<int32_t>(std::lround(
                    (1 << 26) * std::sin(2 * M_PI * 440 * (f * Rig::kN + n) / 48000.0)));
            }
        });
    EXPECT_NE(out[0], out[1]) << "the two sides differ";
    EXPECT_NE(firstNonZero(out[1]), -1);
}

// Every output word over the settings that pick different loops (upmix off,
// mono and stereo upmix; centre spread on and off; the narrowest and widest
// angle; three rates with different delays), loud noise so that the
// wrapping sums wrap, hashed: the same bits on every target and after any
// rework of the loops.
TEST(HalventSpeaker, OutputsKeepTheirBits)
{
    uint32_t hash = 2166136261u;
    for (int32_t rate : {48000, 44100, 8000}) {
        for (int32_t angle : {5, 20}) {
            for (int32_t centre : {0, 1}) {
                for (int channels : {1, 2, 5}) {
                    Rig rig;
                    rig.state->nSpeakerAngle = angle;
                    rig.state->nCenterSpatial = centre;
                    rig.enableEverything(channels, channels == 5 ? 100 : 300);
                    rig.state->vlfe.nSpkrProtect = channels != 2;
                    const auto out = rig.run(
                        12, [&] { SVKHalventSpeaker(rig.state.get(), rate); },
                        [&](int f) { rig.fillNoise(channels, f < 6 ? 1 : 5); });
                    for (const auto& ch : out) {
                        for (int32_t v : ch) {
                            hash = (hash ^ static_cast<uint32_t>(v)) * 16777619u;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(hash, 0x2aee66e9u);
}

}  // namespace
