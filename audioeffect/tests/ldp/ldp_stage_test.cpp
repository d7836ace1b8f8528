/*
 * Drives the complete loudness stage through its C interface: create, set and get parameters,
 * process frames of 256 samples, destroy. Parameter tests read values back and look into the
 * context for the gains and thresholds derived from them. Signal tests send noise or tones through
 * and compare the output with the input, allowing for 32 samples of delay from the limiter and
 * 1472 from the boost. The last two tests cover switching the boost on and off, where the result
 * depends on whether frames have already run since the state was cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Noise.h"
#include "SVKLDP.h"
#include "SVKParamIds.h"

namespace {

// Owns one stage handle, created here and destroyed with the object. A test may change parameters
// and run signal in any order, and state carries over from one run to the next.
struct Ldp {
    void* stage = nullptr;

    Ldp()
    {
        EXPECT_EQ(SVKLDP_API_Create(&stage), 0);
        set(SVK_PARAM_BUFFER_LATENCY_I32, 0);  // unbuffered, as inside the pipeline
    }
    ~Ldp() { SVKLDP_API_Destroy(stage); }

    SVKLDPContext* ctx() { return static_cast<SVKLDPContext*>(stage); }
    int32_t set(int32_t id, int32_t v) { return SVKLDP_API_SetParam(stage, id, &v); }
    int32_t get(int32_t id)
    {
        // The odd start value makes a getter that returns 0 without writing stand out.
        int32_t v = -12345;
        EXPECT_EQ(SVKLDP_API_GetParam(stage, id, &v), 0) << id;
        return v;
    }

    // Planar 24-bit-in-32 samples through the stage in frames of 256.
    void run(std::vector<int32_t>& l, std::vector<int32_t>& r)
    {
        // Input and output are the same buffers, so the vectors are overwritten. Only whole frames
        // are processed, a shorter tail stays as it was, and r must be at least as long as l. The
        // ASSERT leaves run alone on failure; the calling test goes on.
        for (size_t at = 0; at + 256 <= l.size(); at += 256) {
            void* io[2] = {l.data() + at, r.data() + at};
            ASSERT_EQ(SVKLDP_API_Process(stage, io, 1, 2, io, 1, 2, 256), 0);
        }
    }
};

TEST(SVKLDP, DefaultsAndMasterGain)
{
    Ldp l;
    EXPECT_EQ(l.get(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32), 1);
    EXPECT_EQ(l.get(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32), -60);
    EXPECT_EQ(l.get(SVK_PARAM_LDP_LIMITER_I32), 1);
    // Levels are in tenths of a decibel and the master gain is in Q30: -60 means -6 dB, a factor
    // of 0.501. The limiter threshold is the same number shifted right by 8, thus Q22.
    EXPECT_EQ(l.ctx()->nMasterGain, 0x201373C0);
    EXPECT_EQ(l.ctx()->limiter.nThreshold, 0x201373);
    EXPECT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -600), 0);
    // -60 dB is a factor of 0.001, and 0.001 * 2^30 = 1073741.
    EXPECT_EQ(l.ctx()->nMasterGain, 1073741);
    EXPECT_EQ(l.set(SVK_PARAM_LDP_POST_PROCESS_SCALE_I32, 60), 0);
    EXPECT_EQ(l.ctx()->nPostGain, 0xFF64C0);
    EXPECT_EQ(l.set(SVK_PARAM_LDP_POST_PROCESS_SCALE_I32, 400), 0);
    // The post gain is in Q23, which leaves room for the full +40 dB: 100 * 2^23 = 838860800.
    EXPECT_EQ(l.ctx()->nPostGain, 838860800);
}

TEST(SVKLDP, RangeChecksKeepTheStoredValues)
{
    Ldp l;
    const struct {
        int32_t id, value;
    } bad[] = {
        {SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, 10}, {SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -601},
        {SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, 3}, {SVK_PARAM_LDP_POST_PROCESS_SCALE_I32, 401},
        {SVK_PARAM_LDP_LIMITER_I32, 2}, {SVK_PARAM_INPUT_SAMPLERATE_I32, 32000},
        {SVK_PARAM_BOOST_GAIN_I32, 11}, {SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32, 0},
    };
    for (const auto& b : bad) {
        const int32_t before = l.get(b.id);
        EXPECT_EQ(l.set(b.id, b.value), -2) << b.id;
        // A refused value must leave the old one readable, not a clamped or half-stored one.
        EXPECT_EQ(l.get(b.id), before) << b.id;
    }
    EXPECT_EQ(SVKLDP_API_SetParam(l.stage, SVK_PARAM_LDP_LIMITER_I32, nullptr), -2);
    EXPECT_EQ(SVKLDP_API_SetParam(nullptr, SVK_PARAM_LDP_LIMITER_I32, nullptr), -2);
    int32_t v;
    // Reset and clear are commands without a value, so reading them gives -5, a different error
    // from the -2 of a bad value.
    EXPECT_EQ(SVKLDP_API_GetParam(l.stage, SVK_PARAM_RESET, &v), -5);
    EXPECT_EQ(SVKLDP_API_GetParam(l.stage, SVK_PARAM_CLEAR_STATE, &v), -5);
    EXPECT_EQ(l.set(SVK_PARAM_INPUT_CHANNELS_I32, 2), 2);
}

TEST(SVKLDP, RateReachesLevelControlCompressorAndEqualiser)
{
    Ldp l;
    EXPECT_EQ(l.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100), 0);
    EXPECT_EQ(l.get(SVK_PARAM_OUTPUT_SAMPLERATE_I32), 44100);
    EXPECT_EQ(l.ctx()->llc.s, 527587549);
    // 14 is the fourth band edge at 44.1 kHz; at 48 kHz it would be 13.
    EXPECT_EQ(l.ctx()->boost.bands[3], 14);
    int32_t peqRate = 0;
    EXPECT_EQ(SVKLDP_API_GetParam(l.stage, SVK_PARAM_INPUT_SAMPLERATE_I32, &peqRate), 0);
    EXPECT_EQ(peqRate, 44100);
}

TEST(SVKLDP, BoostOffWithTheVolumeHereScalesExactly)
{
    Ldp l;
    // With 0 the stage applies the master volume itself. The limiter is switched off as well,
    // because it would delay the output by 32 samples and spoil the sample-by-sample comparison.
    ASSERT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, 0), 0);
    ASSERT_EQ(l.set(SVK_PARAM_LDP_LIMITER_I32, 0), 0);
    std::vector<int32_t> a = noise(2048, 3, 8), b = noise(2048, 4, 8);
    const std::vector<int32_t> a0 = a, b0 = b;
    l.run(a, b);
    for (size_t n = 0; n < a.size(); ++n) {
        // 0x201373C0 is the default -6 dB in Q30; the shift drops the fraction, rounding negative
        // products down.
        ASSERT_EQ(a[n], static_cast<int32_t>((int64_t{a0[n]} * 0x201373C0) >> 30)) << n;
        ASSERT_EQ(b[n], static_cast<int32_t>((int64_t{b0[n]} * 0x201373C0) >> 30)) << n;
    }
}

TEST(SVKLDP, DownstreamTwoLeavesTheSignalAndFixesTheThreshold)
{
    Ldp l;
    ASSERT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, 2), 0);
    // 0x400000 is 1.0 in Q22, so the threshold no longer follows the volume level.
    EXPECT_EQ(l.ctx()->limiter.nThreshold, 0x400000);
    std::vector<int32_t> a = noise(2048, 3, 10), b = noise(2048, 4, 10);
    const std::vector<int32_t> a0 = a;
    l.run(a, b);
    for (size_t n = 32; n < a.size(); ++n) {
        // The limiter passes the noise unchanged but 32 samples late, so the first 32 outputs have
        // no input to be compared with.
        ASSERT_EQ(a[n], a0[n - 32]) << n;
    }
}

TEST(SVKLDP, VeryLowVolumeDownstreamKeepsTheLimiterCeilingInRange)
{
    Ldp l;
    ASSERT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -600), 0);
    std::vector<int32_t> a = noise(2048, 3, 9), b = noise(2048, 4, 9);
    const std::vector<int32_t> a0 = a;
    l.run(a, b);
    // With a master gain of only 0.001 this value sits at the top of int32. The samples still come
    // out unchanged, since the volume is applied downstream.
    EXPECT_EQ(l.ctx()->limiter.nK0, INT32_MAX);
    for (size_t n = 32; n < a.size(); ++n) {
        ASSERT_EQ(a[n], a0[n - 32]) << n;
    }
}

// Finds the delay of y against x as the lag with the largest correlation sum. It skips the first
// 4096 samples, well past the delays searched for, and x must be at least as long as y. Of equal
// sums the smallest lag wins, and if no sum exceeds -1 the result is from.
int bestLag(const std::vector<int32_t>& x, const std::vector<int32_t>& y, int from, int to)
{
    int best = from;
    double bestValue = -1;
    for (int lag = from; lag <= to; ++lag) {
        double sum = 0;
        for (size_t n = 4096; n + lag < y.size(); ++n) {
            sum += static_cast<double>(x[n]) * y[n + lag];
        }
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST(SVKLDP, BoostDelaysBy1472AndTheLimiterBy32)
{
    Ldp l;
    ASSERT_EQ(l.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    EXPECT_EQ(l.get(SVK_PARAM_BOOST_ENABLE_I32), 1);
    std::vector<int32_t> a = noise(256 * 64, 3, 12), b = noise(256 * 64, 4, 12);
    const std::vector<int32_t> a0 = a;
    l.run(a, b);
    // The search range contains the expected 1504 with about 100 samples on either side, so a
    // wrong delay shows up as another lag.
    EXPECT_EQ(bestLag(a0, a, 1400, 1600), 1472 + 32);
}

TEST(SVKLDP, ConfigRecordReadsBack)
{
    Ldp l;
    svkLDPAPICfg c{};
    // Starting from the stage's own record means that the fields not changed below go back as they
    // were read.
    ASSERT_EQ(SVKLDP_API_GetParam(l.stage, SVK_PARAM_LDP_CONFIG, &c), 0);
    EXPECT_EQ(c.common.nInSampleRate, 48000);
    EXPECT_STREQ(c.common.LibraryDescriptionString, "SVK Loudness and Dynamic Processing 32bit fixed-point CORTEX-A8");
    c.nMasterVolume = -120;
    c.nMasterVolDownstream = 0;
    c.nPostProcessScale = -30;
    c.nLimiter = 0;
    c.svkBoostCfg = {1, 7, 3, 0};
    c.common.nInSampleRate = 44100;
    ASSERT_EQ(SVKLDP_API_SetParam(l.stage, SVK_PARAM_LDP_CONFIG, &c), 0);
    svkLDPAPICfg back{};
    // A recognisable mask shows whether the getter touches this field.
    back.common.nOutChannelMask = 0x1234;
    ASSERT_EQ(SVKLDP_API_GetParam(l.stage, SVK_PARAM_LDP_CONFIG, &back), 0);
    EXPECT_EQ(back.nMasterVolume, -120);
    EXPECT_EQ(back.nMasterVolDownstream, 0);
    EXPECT_EQ(back.nPostProcessScale, -30);
    EXPECT_EQ(back.nLimiter, 0);
    EXPECT_EQ(back.svkBoostCfg.nBoostEnable, 1);
    EXPECT_EQ(back.svkBoostCfg.nBoostGain, 7);
    EXPECT_EQ(back.svkBoostCfg.nBoostSpeakerProtectFactor, 3);
    EXPECT_EQ(back.common.nInSampleRate, 44100);
    // The output rate follows the input rate, which is the one changed above.
    EXPECT_EQ(back.common.nOutSampleRate, 44100);
    EXPECT_EQ(back.common.nOutChannelMask, 0x1234);  // not written
    // a bad field stops the record with -2
    c.nPostProcessScale = 1000;
    EXPECT_EQ(SVKLDP_API_SetParam(l.stage, SVK_PARAM_LDP_CONFIG, &c), -2);
}

TEST(SVKLDP, BoostLimiterIdAndOthersGoToTheEqualiser)
{
    Ldp l;
    EXPECT_EQ(l.set(SVK_PARAM_BOOST_LIMITER_I32, 1), 1);
    EXPECT_EQ(l.set(SVK_PARAM_PEQ_PRE_GAIN_I32, -3000), 0);
    EXPECT_EQ(l.get(SVK_PARAM_PEQ_PRE_GAIN_I32), -3000);
    EXPECT_EQ(l.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    // Enabling the equaliser must also show in the stage's context, not merely in the parameter
    // that reads back.
    EXPECT_EQ(l.ctx()->nEqEnabled, 1);
}

TEST(SVKLDP, ResetRestoresTheDownstreamCopy)
{
    Ldp l;
    ASSERT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, 0), 0);
    ASSERT_EQ(SVKLDP_API_SetParam(l.stage, SVK_PARAM_RESET, nullptr), 0);
    // The setting exists twice, as a readable parameter and as nDownstream in the context, and the
    // limiter threshold is derived from it. Reset has to bring all three back to their defaults.
    EXPECT_EQ(l.get(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32), 1);
    EXPECT_EQ(l.ctx()->nDownstream, 1);
    EXPECT_EQ(l.ctx()->limiter.nThreshold, 0x201373);
}

TEST(SVKLDP, OverFullScaleInputWithTheBoostKeepsItsSign)
{
    Ldp l;
    ASSERT_EQ(l.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    ASSERT_EQ(l.set(SVK_PARAM_BOOST_GAIN_I32, 10), 0);
    ASSERT_EQ(l.set(SVK_PARAM_LDP_LIMITER_I32, 0), 0);
    ASSERT_EQ(l.set(SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, 2), 0);
    // quiet lead-in raises the level control's gain, then a tone 6 dB over full scale
    const int total = 256 * 200;
    std::vector<int32_t> a(total), b(total);
    for (int n = 0; n < total; ++n) {
        const double amp = n < 256 * 40 ? 1000.0 : 2.0 * 8388607.0;
        a[n] = b[n] = static_cast<int32_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * n / 48000.0)));
    }
    const std::vector<int32_t> a0 = a;
    l.run(a, b);
    // With the limiter off only the boost's delay counts. The loop below starts that many samples
    // after the loud tone begins, so it compares loud tone with loud tone.
    const int delay = 1472;
    double flipped = 0, total2 = 0;
    for (int n = 256 * 40 + delay; n < total; ++n) {
        const double x = a0[n - delay], y = a[n];
        total2 += x * x;
        // A small phase shift may change the sign near a zero crossing. Samples under about a
        // quarter of the tone's amplitude are therefore ignored, which leaves flips that come from
        // wrapping.
        if (x * y < 0 && std::abs(x) > 4e6) {
            flipped += 1;
        }
    }
    EXPECT_EQ(flipped, 0);
    // Confirms that the loop really saw signal; with silence the count of flips would be 0 as
    // well.
    EXPECT_GT(total2, 0);
}

}  // namespace

namespace {

// The boost switched on in a running stage carries on as if it had run
// over the six frames before the switch, from cleared state (a fresh stage
// fed only those frames, limiter off in both); the frame after the switch
// blends the plain copy into it sample by sample, and switching off
// blends back over one frame, after which the copy is exact.
TEST(SVKLDP, BoostSwitchedWhileRunningBlendsOverOneFrame)
{
    constexpr int kN = 256, kBefore = 10, kOn = 12, kOff = 4;
    // r0 takes its length from l0, which is initialised first in the same declaration.
    const std::vector<int32_t> l0 = noise(kN * (kBefore + kOn + kOff), 5, 10), r0 = noise(l0.size(), 6, 10);
    // Copies the frames from 'from' up to but not including 'to'.
    auto frames = [&](const std::vector<int32_t>& x, int from, int to) {
        return std::vector<int32_t>(x.begin() + kN * from, x.begin() + kN * to);
    };
    Ldp running;
    ASSERT_EQ(running.set(SVK_PARAM_LDP_LIMITER_I32, 0), 0);
    std::vector<int32_t> l = frames(l0, 0, kBefore), r = frames(r0, 0, kBefore);
    running.run(l, r);
    EXPECT_EQ(l, frames(l0, 0, kBefore)) << "boost off, volume downstream: a copy";
    ASSERT_EQ(running.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    std::vector<int32_t> onL = frames(l0, kBefore, kBefore + kOn), onR = frames(r0, kBefore, kBefore + kOn);
    running.run(onL, onR);

    Ldp fresh;
    ASSERT_EQ(fresh.set(SVK_PARAM_LDP_LIMITER_I32, 0), 0);
    ASSERT_EQ(fresh.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    // Starting six frames earlier gives the fresh stage the history that the running one is
    // expected to replay, so its output for the switch frame begins at kN * 6.
    std::vector<int32_t> fl = frames(l0, kBefore - 6, kBefore + kOn), fr = frames(r0, kBefore - 6, kBefore + kOn);
    fresh.run(fl, fr);
    for (int i = 0; i < kN * kOn; ++i) {
        const int64_t boosted = fl[kN * 6 + i], plain = l0[kN * kBefore + i];
        // The weight climbs from 1 to 256 across the first frame and then stays there. Sample 0 is
        // 1/256 boost and 255/256 plain, sample 127 is half of each, and sample 255 is already
        // pure boost.
        const int64_t w = i < kN ? i + 1 : kN;
        ASSERT_EQ(onL[i], static_cast<int32_t>((boosted * w + plain * (kN - w)) >> 8)) << i;
    }
    // Six frames are 1536 samples, more than the boost's delay of 1472, so earlier sound has
    // already reached its output.
    EXPECT_NE(std::vector<int32_t>(fl.begin() + kN * 6, fl.begin() + kN * 7), std::vector<int32_t>(kN, 0))
        << "the boost carries sound from the first frame after the switch";

    ASSERT_EQ(running.set(SVK_PARAM_BOOST_ENABLE_I32, 0), 0);
    std::vector<int32_t> offL = frames(l0, kBefore + kOn, kBefore + kOn + kOff);
    std::vector<int32_t> offR = frames(r0, kBefore + kOn, kBefore + kOn + kOff);
    running.run(offL, offR);
    const std::vector<int32_t> plainOff = frames(l0, kBefore + kOn, kBefore + kOn + kOff);
    EXPECT_NE(offL[0], plainOff[0]) << "the first frame after switching off still carries the boost";
    // The fade out ends on the full weight of the copy, so the next frame joins without a step.
    EXPECT_EQ(offL[kN - 1], plainOff[kN - 1]) << "its last sample is the copy";
    EXPECT_EQ(std::vector<int32_t>(offL.begin() + kN, offL.end()),
              std::vector<int32_t>(plainOff.begin() + kN, plainOff.end()));
}

// A stage that has run nothing since its state was cleared switches the
// boost at once: nothing kept, nothing blended.
TEST(SVKLDP, BoostSwitchedOnBeforeAnyFrameStartsAtOnce)
{
    Ldp a, b;
    std::vector<int32_t> l = noise(256 * 8, 7, 10), r = noise(256 * 8, 8, 10);
    std::vector<int32_t> warm = l, warmR = r;
    a.run(warm, warmR);
    // Clearing must come before the boost is enabled: a stage that still counted the warm-up
    // frames as run would blend, and its output would differ from that of b, which has run
    // nothing.
    ASSERT_EQ(a.set(SVK_PARAM_CLEAR_STATE, 0), 0);
    ASSERT_EQ(a.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    ASSERT_EQ(b.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    std::vector<int32_t> al = l, ar = r, bl = l, br = r;
    a.run(al, ar);
    b.run(bl, br);
    EXPECT_EQ(al, bl);
    EXPECT_EQ(ar, br);
}

}  // namespace
