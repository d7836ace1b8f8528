/*
 * Checks the Halvent stage through its C interface: its settings, refusals and resets, and the
 * samples it returns. A test builds a fresh StageRig, changes settings, runs noise, square waves
 * or silence through it and compares the result with arithmetic done in the test, with a second
 * rig or with fixed bounds. Mode 2 is simple enough to be computed sample by sample; modes 0 and 1
 * are not. Where a setting's effect has no parameter id, ctxOf reads the context directly.
 * Buffering is on by default and delays the output by one frame, so the sample-exact mode 2 tests
 * go through unbufferedRun.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "StageRig.h"
#include "SVKHalventBlocks.h"

namespace {

using Rig = StageRig<HalventApi>;
// Samples in one processing frame. With buffering off a call of 200 samples is refused, one of 128
// is taken.
constexpr int kN = 128;

// The public handle is the context itself, so a cast is enough to see fields that have no
// parameter id.
SVKHalventContext* ctxOf(Rig& rig)
{
    return static_cast<SVKHalventContext*>(rig.stage);
}

// Latency 0 lines output sample i up with input sample i, so a test can compare by index. The
// input length has to be a multiple of kN, or the last call would be a short one, which the stage
// refuses with -2.
Planar unbufferedRun(Rig& rig, const Planar& in)
{
    EXPECT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
    return rig.run(in, {kN});
}

TEST(SVKHalventStage, StartsWithItsDefaults)
{
    Rig rig;
    const svkHalventCfg c = rig.config();
    EXPECT_EQ(c.nMode, 0);
    EXPECT_EQ(c.nHeadphoneReverbGain, 5);
    EXPECT_EQ(c.nHeadphoneUpMix, 1);
    EXPECT_EQ(c.nHeadphoneVLFERollOff, 100);
    EXPECT_EQ(c.nSpeakerSpkrAngle, 20);
    EXPECT_EQ(c.nSpeakerCenterSpatial, 1);
    EXPECT_EQ(c.nSpeakerUpMix, 1);
    EXPECT_EQ(c.nLimiter, 1);
    EXPECT_EQ(c.common.nInSampleRate, 48000);
    EXPECT_EQ(c.common.nInChannels, 2);
    // Two bits set, to match the two channels.
    EXPECT_EQ(c.common.nInChannelMask, 0x6);
    EXPECT_EQ(c.common.nOutChannels, 2);
    EXPECT_EQ(c.common.nBufferLatency, 128);
    EXPECT_EQ(c.common.nMinFrameSize, 1);
    EXPECT_STREQ(c.common.LibraryDescriptionString, "SVK Halvent and ParametricEQ 32bit fixed-point CORTEX-A8");
    // Gains are set in tenths and kept with 27 fraction bits: 5 becomes 671088640 / 10 = 67108864,
    // which is 0.5. This shows that the default reached the headphone block and not just the
    // stored record.
    EXPECT_EQ(ctxOf(rig)->headphone.nReverbGain, (5 << 27) / 10);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
}

TEST(SVKHalventStage, AnswersItsQueries)
{
    Rig rig;
    int32_t v = 0;
    // These ids trigger an action and hold no value, so reading them gives -5, unlike an unknown
    // id, which gives 1.
    for (int32_t id : {SVK_PARAM_HALVENT_HEADPHONE_RESET, SVK_PARAM_HALVENT_SPEAKER_RESET, SVK_PARAM_RESET,
                       SVK_PARAM_CLEAR_STATE}) {
        EXPECT_EQ(SVKHalvent_API_GetParam(rig.stage, id, &v), -5) << id;
    }
    EXPECT_EQ(rig.get(SVK_PARAM_OUTPUT_CHANNELS_I32), 2);
    // The mask is 64 bits wide, so it cannot go through rig.get, which offers a 32-bit variable.
    int64_t mask = 0;
    ASSERT_EQ(SVKHalvent_API_GetParam(rig.stage, SVK_PARAM_OUTPUT_CHANNEL_MASK_I64, &mask), 0);
    EXPECT_EQ(mask, 0x6);
    EXPECT_EQ(rig.get(SVK_PARAM_OUTPUT_SAMPLERATE_I32), 48000);
    EXPECT_EQ(rig.get(SVK_PARAM_ALGORITHM_LATENCY_I32), 0);
    EXPECT_EQ(rig.get(12015), 12) << "equaliser ids reach the equaliser";
    EXPECT_EQ(SVKHalvent_API_GetParam(rig.stage, 13001, &v), 1);
    EXPECT_EQ(SVKHalvent_API_GetParam(rig.stage, SVK_PARAM_HALVENT_MODE_I32, nullptr), -2);
    const char* text = nullptr;
    // The version string belongs to the library and is answered without a handle; the mode needs
    // one and gives -2 below.
    ASSERT_EQ(SVKHalvent_API_GetParam(nullptr, SVK_PARAM_LIBRARY_VERSION_STRING, &text), 0);
    EXPECT_STREQ(text, "2.01.18 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n"
                       "  Checksum 4db40880bf64942af4fcaaed9408ae6b");
    EXPECT_EQ(SVKHalvent_API_GetParam(nullptr, SVK_PARAM_HALVENT_MODE_I32, &v), -2);

    // The record is filled field by field: the spare word stays.
    svkHalventCfg c;
    // A known pattern in each byte shows which fields the call leaves unwritten.
    std::memset(&c, 0x5a, sizeof c);
    ASSERT_EQ(SVKHalvent_API_GetParam(rig.stage, SVK_PARAM_HALVENT_CONFIG, &c), 0);
    EXPECT_EQ(c.common.nSpare, 0x5a5a5a5a);
    EXPECT_EQ(c.common.nOutSampleRate, 48000);
    EXPECT_EQ(c.common.nOutChannelMask, 0x6);
    EXPECT_EQ(c.common.nAlgorithmLatency, 0);
}

TEST(SVKHalventStage, RefusesWhatItCannotTake)
{
    Rig rig;
    // The results tell the kinds of refusal apart: -2 for a value that is not permitted, 2 for an
    // id that can be read but not set, 1 for an id the stage does not take.
    struct Case {
        int32_t id;
        int32_t value;
        int32_t result;
    } cases[] = {
        {SVK_PARAM_HALVENT_MODE_I32, 3, -2},
        {SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, 12, -2},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32, 99, -2},
        {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 11, -2},
        {SVK_PARAM_INPUT_SAMPLERATE_I32, 96000, -2},
        {SVK_PARAM_INPUT_CHANNELS_I32, 3, -2},
        {SVK_PARAM_OUTPUT_SAMPLERATE_I32, 48000, 2},
        {SVK_PARAM_OUTPUT_CHANNELS_I32, 2, 2},
        {SVK_PARAM_MIN_FRAME_SIZE_I32, 1, 2},
        {SVK_PARAM_LIBRARY_VERSION_STRING, 0, 2},
        {13001, 1, 1},
        {11030, 1, 1},
        {12015, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.set(c.id, c.value), c.result) << c.id << " = " << c.value;
    }
    // A refused value must leave the stored one in place, here the defaults.
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32), 20);
    EXPECT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_HALVENT_MODE_I32, nullptr), -2);
    EXPECT_EQ(SVKHalvent_API_SetParam(nullptr, SVK_PARAM_RESET, nullptr), -2);
    // The null value that is refused for the mode is accepted here, because these ids carry no
    // value.
    for (int32_t id : {SVK_PARAM_RESET, SVK_PARAM_CLEAR_STATE, SVK_PARAM_HALVENT_HEADPHONE_RESET,
                       SVK_PARAM_HALVENT_SPEAKER_RESET}) {
        EXPECT_EQ(SVKHalvent_API_SetParam(rig.stage, id, nullptr), 0) << id;
    }
}

// In mode 2 with the equaliser off a stereo stream passes unscaled:
// full-scale samples in, the same samples >> 8 out (no soft clip).
TEST(SVKHalventStage, ModeTwoStereoIsTheInputShiftedBy8)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
    const Planar in = noiseChannels(2, 4 * kN, 0);
    const Planar out = unbufferedRun(rig, in);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 4 * kN; ++i) {
            // The shift rounds toward minus infinity: -257 >> 8 is -2, where a division by 256
            // would give -1. A stage that divided would fail here on negative samples.
            ASSERT_EQ(out[c][i], in[c][i] >> 8) << c << " " << i;
        }
    }
}

TEST(SVKHalventStage, ModeTwoMonoFeedsBothOutputs)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 1), 0);
    int64_t mask = 0;
    ASSERT_EQ(SVKHalvent_API_GetParam(rig.stage, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &mask), 0);
    // Setting the count also rewrites the mask, from 0x6 to the single bit 0x1.
    EXPECT_EQ(mask, 0x1);
    const Planar in = noiseChannels(1, 2 * kN, 0);
    const Planar out = unbufferedRun(rig, in);
    for (int i = 0; i < 2 * kN; ++i) {
        ASSERT_EQ(out[0][i], in[0][i] >> 8);
        ASSERT_EQ(out[1][i], in[0][i] >> 8);
    }
}

// 5.1 in mode 2: (L + 0.7071 C + 0.7071 Ls) / 16, the low-frequency
// channel unused, then the soft clip and >> 5.
TEST(SVKHalventStage, ModeTwoFiveOneIsTheDownmixWithoutLowFrequency)
{
    // With the limiter off the sum goes straight to the final shift and clamp; with it on the sum
    // passes through the soft clip first.
    for (int32_t limiter : {0, 1}) {
        Rig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_LIMITER_I32, limiter), 0);
        int64_t mask = 0x3f;
        ASSERT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &mask), 0);
        // The count follows from the mask: 0x3f has six bits set.
        EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 6);
        Planar in = noiseChannels(6, 2 * kN, 0);
        const Planar out = unbufferedRun(rig, in);
        // The first output is already taken, so this alters the input of the second rig alone.
        // That rig is new, so no state from the first run can affect the comparison.
        for (auto& v : in[5]) {
            v = INT32_MAX;
        }
        Rig other;
        ASSERT_EQ(other.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
        ASSERT_EQ(other.set(SVK_PARAM_HALVENT_LIMITER_I32, limiter), 0);
        ASSERT_EQ(SVKHalvent_API_SetParam(other.stage, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &mask), 0);
        EXPECT_EQ(unbufferedRun(other, in), out) << "the low-frequency channel is not used";

        // About 0.707 with 30 fraction bits. A product >> 32 is thus 0.707 / 4 of the sample, and
        // the further >> 2 makes it 0.707 / 16, level with the two shifts by 2 of the left and
        // right channels.
        const int64_t k = 759135488;
        for (int i = 0; i < 2 * kN; ++i) {
            // The channel order is centre, left, right, left surround, right surround, low
            // frequency.
            const int32_t side[2][2] = {{in[1][i], in[3][i]}, {in[2][i], in[4][i]}};
            for (int c = 0; c < 2; ++c) {
                // Each term is shifted before the addition. This keeps the sum within 32 bits, as
                // three full-scale terms reach about 2.414 * 2^27 or 324 million, and it rounds
                // each term on its own, which the exact comparison depends on.
                int32_t v = ((side[c][0] >> 2) >> 2) + static_cast<int32_t>(((in[0][i] * k) >> 32) >> 2) +
                            static_cast<int32_t>(((side[c][1] * k) >> 32) >> 2);
                if (limiter) {
                    // The soft clip runs on whole frames; one sample in a
                    // frame of zeros gives its curve.
                    std::vector<int32_t> a(kN, 0), b(kN, 0);
                    a[0] = v;
                    HalventSoftClip(a.data(), b.data());
                    v = a[0];
                }
                // The clamp matters with the limiter off: 324 million >> 5 is about 10.1 million,
                // above the 24-bit maximum of 8388607.
                const int32_t expected = std::min(std::max(v >> 5, -(1 << 23)), (1 << 23) - 1);
                ASSERT_EQ(out[c][i], expected) << "limiter " << limiter << " channel " << c << " at " << i;
            }
        }
    }
}

// With the equaliser on (no bands), mode 2 runs at input level / 8: soft
// clip, then >> 5.
TEST(SVKHalventStage, ModeTwoWithTheEqualiserScalesThroughTheSoftClip)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
    // With no bands the equaliser path is taken but nothing is filtered.
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_BANDS_I32, 0), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    const Planar in = noiseChannels(2, 2 * kN, 0);
    const Planar out = unbufferedRun(rig, in);
    for (int i = 0; i < 2 * kN; i += kN) {
        std::vector<int32_t> a(kN), b(kN);
        for (int n = 0; n < kN; ++n) {
            // The >> 3 here and the >> 5 below add up to the >> 8 of the plain path, so the soft
            // clip is what sets the two paths apart. Both channels are prepared as a whole frame,
            // since the clip works on frames.
            a[n] = in[0][i + n] >> 3;
            b[n] = in[1][i + n] >> 3;
        }
        HalventSoftClip(a.data(), b.data());
        for (int n = 0; n < kN; ++n) {
            ASSERT_EQ(out[0][i + n], a[n] >> 5);
            ASSERT_EQ(out[1][i + n], b[n] >> 5);
        }
    }
}

// Buffered: one frame late, and any cut of the stream gives the same
// samples as one large call.
TEST(SVKHalventStage, FrameCallsEqualOneLargeCall)
{
    // The latency stays at its default of 128. The gains are set for headphone and speaker alike,
    // so one setup serves both modes and the VLFE and PCE blocks take part in the comparison.
    for (int32_t mode : {0, 1}) {
        Rig whole;
        ASSERT_EQ(whole.set(SVK_PARAM_HALVENT_MODE_I32, mode), 0);
        ASSERT_EQ(whole.set(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 5), 0);
        ASSERT_EQ(whole.set(SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, 5), 0);
        const Planar in = noiseChannels(2, 20 * kN, 3);
        const Planar reference = whole.run(in, {20 * kN});
        for (int i = 0; i < kN; ++i) {
            ASSERT_EQ(reference[0][i], 0) << "the first frame out is silence";
        }
        // The cuts cover whole frames, calls that cross frame borders (100, 28, 300), and a single
        // sample followed by 255. A new rig for each starts from the same empty buffers as the
        // reference.
        for (const std::vector<int>& calls : std::vector<std::vector<int>>{{kN}, {100, 28, 300}, {1, 255}}) {
            Rig rig;
            ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, mode), 0);
            ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 5), 0);
            ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, 5), 0);
            EXPECT_EQ(rig.run(in, calls), reference) << "mode " << mode << " calls of " << calls[0];
        }
    }
}

TEST(SVKHalventStage, UnbufferedNeedsWholeFrames)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 0);
    // Turning buffering off raises the smallest call from 1 sample to a whole frame.
    EXPECT_EQ(rig.get(SVK_PARAM_MIN_FRAME_SIZE_I32), 128);
    std::vector<int32_t> l(200), r(200), ol(200), orr(200);
    void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    // 200 samples are one frame and 72 left over, so the call is refused. The arrays hold 200,
    // which also covers the 128-sample calls below.
    EXPECT_EQ(SVKHalvent_API_Process(rig.stage, in, 1, 1, out, 1, 2, 200), -2);
    EXPECT_EQ(SVKHalvent_API_Process(rig.stage, nullptr, 1, 1, out, 1, 2, 128), -2);
    EXPECT_EQ(SVKHalvent_API_Process(rig.stage, in, 1, 1, nullptr, 1, 2, 128), -2);
    // A format the stage does not know has its own result, -3.
    EXPECT_EQ(SVKHalvent_API_Process(rig.stage, in, 1, 9, out, 1, 2, 128), -3);
}

// 11034 applies its fields in order and stops at the first it refuses.
TEST(SVKHalventStage, ConfigRecordAppliesTheFieldsBeforeABadOne)
{
    Rig rig;
    // Starting from the current record keeps the fields not set here at values the stage accepts,
    // so the angle is the one that gets refused.
    svkHalventCfg c = rig.config();
    c.nMode = 1;
    c.nBypassVirtualizer = 1;
    c.nLimiter = 0;
    c.nHeadphonePCEGain = 3;
    c.nHeadphoneReverbGain = 9;
    c.nHeadphoneUpMixOpt = 2;
    c.nSpeakerPCEGain = 4;
    c.nSpeakerVLFEGain = 6;
    c.nSpeakerVLFERollOff = 300;
    c.nSpeakerVLFESpkrProtect = 1;
    // 12 is refused. The fields applied after it, among them the sample rate in the common part,
    // must then stay as they were.
    c.nSpeakerSpkrAngle = 12;
    c.nSpeakerCenterSpatial = 0;
    c.common.nInSampleRate = 44100;
    EXPECT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_HALVENT_CONFIG, &c), -2);
    const svkHalventCfg got = rig.config();
    EXPECT_EQ(got.nMode, 1);
    EXPECT_EQ(got.nBypassVirtualizer, 1);
    EXPECT_EQ(got.nLimiter, 0);
    EXPECT_EQ(got.nHeadphonePCEGain, 3);
    EXPECT_EQ(got.nHeadphoneReverbGain, 9);
    EXPECT_EQ(got.nHeadphoneUpMixOpt, 2);
    EXPECT_EQ(got.nSpeakerPCEGain, 4);
    EXPECT_EQ(got.nSpeakerVLFEGain, 6);
    EXPECT_EQ(got.nSpeakerVLFERollOff, 300);
    EXPECT_EQ(got.nSpeakerVLFESpkrProtect, 1);
    EXPECT_EQ(got.nSpeakerSpkrAngle, 20) << "the refused field";
    EXPECT_EQ(got.nSpeakerCenterSpatial, 1) << "after the refused field";
    EXPECT_EQ(got.common.nInSampleRate, 48000);

    // The same record with an accepted angle goes through, including the values that the first
    // call did not reach.
    c.nSpeakerSpkrAngle = 10;
    c.common.nInChannels = 6;
    c.common.nBufferLatency = 0;
    EXPECT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_HALVENT_CONFIG, &c), 0);
    const svkHalventCfg all = rig.config();
    EXPECT_EQ(all.nSpeakerSpkrAngle, 10);
    EXPECT_EQ(all.nSpeakerCenterSpatial, 0);
    EXPECT_EQ(all.common.nInSampleRate, 44100);
    EXPECT_EQ(all.common.nInChannels, 6);
    // The record still carries mask 0x6 from the first read, so 0x3f shows that the channel count
    // decides the mask.
    EXPECT_EQ(all.common.nInChannelMask, 0x3f);
    EXPECT_EQ(all.common.nBufferLatency, 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_SAMPLERATE_I32), 44100);
    EXPECT_EQ(ctxOf(rig)->speaker.nSpeakerAngle, 10);
    // Gain 6 is 0.6 with 27 fraction bits, times 3: 805306368 / 10 = 80530636, then 241591908.
    // Dividing first keeps this in 32 bits, since 805306368 * 3 would overflow.
    EXPECT_EQ(ctxOf(rig)->speaker.vlfe.nGain, ((6 << 27) / 10) * 3);
}

// Which settings ask which blocks to initialise again, and which leave a
// value equal to the stored one alone.
TEST(SVKHalventStage, SettingChangesClearTheFlagsOfTheBlocksTheyAffect)
{
    // The five booleans say which markers must have dropped to 0 once id is set to value; false
    // means that the marker must still stand. The settings in before are made ahead of the check.
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> before;
        int32_t id, value;
        bool headphonePce, headphoneVlfe, speakerMarker, headphoneMarker, reverb;
    };
    // A gain going from 0 to a positive value clears its block's flag, while a change between two
    // positive gains does not (PCE 4 to 6, reverb 5 to 3). Roll-off and angle clear theirs when
    // the value really changes. A new mode, rate or channel count clears all five, and a headphone
    // or speaker reset clears those of its own side.
    const Case cases[] = {
        {"PCE 0 to 4", {}, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, 4, true, false, false, false, false},
        {"PCE 4 to 6", {{SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, 4}}, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, 6,
         false, false, false, false, false},
        {"VLFE 0 to 2", {}, SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 2, false, true, false, false, false},
        {"roll-off", {}, SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32, 200, false, true, false, false, false},
        {"same roll-off", {}, SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32, 100, false, false, false, false, false},
        {"angle", {}, SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, 5, false, false, true, false, false},
        {"same angle", {}, SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, 20, false, false, false, false, false},
        {"reverb from 0", {{SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 0}},
         SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 3, false, false, false, false, true},
        {"reverb 5 to 3", {}, SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 3, false, false, false, false, false},
        {"mode", {}, SVK_PARAM_HALVENT_MODE_I32, 1, true, true, true, true, true},
        {"same mode", {}, SVK_PARAM_HALVENT_MODE_I32, 0, false, false, false, false, false},
        {"rate", {}, SVK_PARAM_INPUT_SAMPLERATE_I32, 32000, true, true, true, true, true},
        {"same rate", {}, SVK_PARAM_INPUT_SAMPLERATE_I32, 48000, false, false, false, false, false},
        {"channels", {}, SVK_PARAM_INPUT_CHANNELS_I32, 5, true, true, true, true, true},
        {"headphone reset", {}, SVK_PARAM_HALVENT_HEADPHONE_RESET, 0, true, true, false, true, true},
        {"speaker reset", {}, SVK_PARAM_HALVENT_SPEAKER_RESET, 0, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (const auto& b : c.before) {
            ASSERT_EQ(rig.set(b.first, b.second), 0) << c.what;
        }
        // As if both virtualizers had run.
        SVKHalventContext* h = ctxOf(rig);
        // The markers are set by hand since no audio is run, and after the before settings,
        // because those may clear them.
        h->headphone.nMarker = h->headphone.nReverbMarker = SVK_HALVENT_HEADPHONE_MARKER;
        h->speaker.nMarker = SVK_HALVENT_SPEAKER_MARKER;
        h->headphone.pce.nInitialised = h->headphone.vlfe.nInitialised = 1;
        ASSERT_EQ(rig.set(c.id, c.value), 0) << c.what;
        // Comparing two booleans checks both directions: a flag cleared without need fails as
        // well.
        EXPECT_EQ(h->headphone.pce.nInitialised == 0, c.headphonePce) << c.what;
        EXPECT_EQ(h->headphone.vlfe.nInitialised == 0, c.headphoneVlfe) << c.what;
        EXPECT_EQ(h->speaker.nMarker == 0, c.speakerMarker) << c.what;
        EXPECT_EQ(h->headphone.nMarker == 0, c.headphoneMarker) << c.what;
        EXPECT_EQ(h->headphone.nReverbMarker == 0, c.reverb) << c.what;
    }
}

TEST(SVKHalventStage, UpmixFollowsTheSettingAndTheChannelCount)
{
    struct Case {
        int32_t channels, upmix, option;
        int32_t enabled, optionUsed;
    };
    // Setting 0 turns the upmix off, 1 turns it on for one or two channels, and 2 turns it on for
    // five and six as well. Option 0 picks 1 for mono and 2 otherwise; a nonzero option is used as
    // given, so mono with option 2 keeps 2.
    const Case cases[] = {
        {2, 1, 0, 1, 2}, {1, 1, 0, 1, 1}, {6, 1, 0, 0, 2}, {5, 2, 0, 1, 2},
        {2, 0, 0, 0, 2}, {1, 1, 2, 1, 2}, {6, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32, c.upmix), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32, c.upmix), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32, c.option), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32, c.option), 0);
        // Set last, so the expected state depends on the upmix being worked out again when the
        // channel count changes.
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, c.channels), 0);
        for (const SVKPanorvexState* u : {&ctxOf(rig)->headphone.upmix, &ctxOf(rig)->speaker.upmix}) {
            EXPECT_EQ(u->nEnabled, c.enabled) << c.channels << " channels, upmix " << c.upmix;
            EXPECT_EQ(u->nOption, c.optionUsed) << c.channels << " channels, option " << c.option;
        }
    }
}

// The processing level can reach several times full scale / 8 (the VLFE
// and PCE at their largest settings); without the limiter the stage must
// saturate its 24-bit output, never wrap it.
TEST(SVKHalventStage, OutputSaturatesForFullScaleSquaresAndImpulses)
{
    // 9 rates, 4 layouts, 3 modes and 2 signals make 216 runs, each with a new rig.
    const int32_t rates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int32_t layouts[4] = {1, 2, 5, 6};
    int clamped = 0;
    for (int32_t rate : rates) {
        for (int32_t channels : layouts) {
            for (int32_t mode : {0, 1, 2}) {
                for (int signal = 0; signal < 2; ++signal) {
                    Rig rig;
                    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, rate), 0);
                    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, channels), 0);
                    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, mode), 0);
                    // With the limiter off no soft clip rounds the peaks ahead of the final clamp.
                    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_LIMITER_I32, 0), 0);
                    for (int32_t id : {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32,
                                       SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32,
                                       SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32}) {
                        ASSERT_EQ(rig.set(id, 10), 0);
                    }
                    const int n = 24 * kN;
                    // One period of a 50 Hz signal: 960 samples at 48000, 160 at 8000. The 3072
                    // samples of a run hold 3.2 periods at the highest rate and 19.2 at the
                    // lowest.
                    const int period = rate / 50;
                    Planar in(channels, std::vector<int32_t>(n, 0));
                    for (int c = 0; c < channels; ++c) {
                        for (int i = 0; i < n; ++i) {
                            // Signal 0 is a square wave between the two extremes; signal 1 has a
                            // positive impulse at the start of a period and a negative one
                            // half-way.
                            if (signal == 0) {
                                in[c][i] = (i / (period / 2)) % 2 ? INT32_MIN : INT32_MAX;
                            } else {
                                in[c][i] = i % period == 0 ? INT32_MAX : (i % period == period / 2 ? INT32_MIN : 0);
                            }
                        }
                    }
                    const Planar out = rig.run(in, {n});
                    for (const auto& ch : out) {
                        for (int32_t v : ch) {
                            ASSERT_GE(v, -(1 << 23)) << rate << " Hz " << channels << " ch mode " << mode;
                            ASSERT_LE(v, (1 << 23) - 1) << rate << " Hz " << channels << " ch mode " << mode;
                            // Counted because the bounds alone would also hold if the signals
                            // never came near them.
                            clamped += v == (1 << 23) - 1 || v == -(1 << 23);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(clamped, 0) << "the signals reach the limits somewhere";
}

// The same overdriven stream handed out as full-scale 32-bit samples keeps
// the sign of the stage's 24-bit result: the conversion cannot wrap.
TEST(SVKHalventStage, FullScaleOutputOfAnOverdrivenStreamDoesNotWrap)
{
    const int n = 32 * kN;
    // 16-bit input, passed below as format 4. The sign switches after 60 samples, which makes a
    // 100 Hz square wave at 12000.
    std::vector<std::vector<int16_t>> in(6, std::vector<int16_t>(n));
    for (auto& ch : in) {
        for (int i = 0; i < n; ++i) {
            ch[i] = (i / 60) % 2 ? INT16_MIN : INT16_MAX;
        }
    }
    std::vector<void*> ins;
    for (auto& ch : in) {
        ins.push_back(ch.data());
    }
    std::vector<std::vector<int32_t>> outputs;
    // Format 2 comes first, so outputs[0] holds the stage's own 24-bit values and outputs[1] the
    // full-scale ones.
    for (int32_t format : {2, 1}) {
        Rig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 12000), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 6), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_LIMITER_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 10), 0);
        std::vector<int32_t> left(n), right(n);
        void* outs[2] = {left.data(), right.data()};
        ASSERT_EQ(SVKHalvent_API_Process(rig.stage, ins.data(), 1, 4, outs, 1, format, n), 0);
        outputs.push_back(left);
    }
    int extremes = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t own = outputs[0][i], full = outputs[1][i];
        // Going from 24 to 32 bits takes 8388607 to 2147483392, which still fits; one step more,
        // 8388608, would land on 2^31 and turn negative.
        ASSERT_EQ(own < 0, full < 0) << i;
        // Makes sure that the stream did hit the 24-bit limits, where a wrap would show.
        extremes += own == (1 << 23) - 1 || own == -(1 << 23);
    }
    EXPECT_GT(extremes, 0);
}

// A narrower layout leaves no samples of the wider one behind: after 5.1
// noise and a switch to stereo, silence stays silent.
TEST(SVKHalventStage, ChannelChangeForgetsTheOldSurrounds)
{
    for (int32_t mode : {0, 1}) {
        Rig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, mode), 0);
        // No reverb, so its tail cannot be mistaken for old samples.
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 0), 0);
        // Without the upmix the virtualizers read the surround and centre
        // buffers even for stereo input.
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 6), 0);
        // Fills the six-channel buffers; the output is not needed.
        rig.run(noiseChannels(6, 4 * kN, 2), {kN});
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 2), 0);
        const Planar out = rig.run(Planar(2, std::vector<int32_t>(40 * kN, 0)), {kN});
        for (int c = 0; c < 2; ++c) {
            // Just the last of the 40 frames is checked, which gives the filters time to ring out.
            // Old surround samples left in a buffer would be read again frame after frame and
            // would not fade. The margin of 16, against a 24-bit maximum of 8388607, allows for a
            // rounding residue.
            for (int i = 39 * kN; i < 40 * kN; ++i) {
                ASSERT_LE(std::abs(out[c][i]), 16) << "mode " << mode << " channel " << c << " at " << i;
            }
        }
    }
}

// After a reset the stage reports two input channels, and it reads two.
TEST(SVKHalventStage, ResetReadsAsManyChannelsAsItReports)
{
    Rig rig;
    // Both settings differ from the defaults, so the reads after the reset prove that they were
    // put back.
    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 6), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 1), 0);
    ASSERT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_RESET, nullptr), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0);
    std::vector<int32_t> l(kN, 1000), r(kN, -1000), ol(kN), orr(kN);
    // A stage still set to six channels would read past the end of this heap array, which a memory
    // checker can report.
    std::unique_ptr<void*[]> in(new void*[2]{l.data(), r.data()});  // exactly two pointers
    void* out[2] = {ol.data(), orr.data()};
    EXPECT_EQ(SVKHalvent_API_Process(rig.stage, in.get(), 1, 1, out, 1, 2, kN), 0);
}

// After a reset the equaliser is off, and so is the stage's copy of that
// switch: mode 2 stereo is again the plain input >> 8, no soft clip.
TEST(SVKHalventStage, ResetSwitchesTheEqualiserPathOff)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    ASSERT_EQ(SVKHalvent_API_SetParam(rig.stage, SVK_PARAM_RESET, nullptr), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    // The mode is chosen after the reset, because the reset puts it back to 0.
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 2), 0);
    const Planar in = noiseChannels(2, 2 * kN, 0);
    const Planar out = unbufferedRun(rig, in);
    for (int i = 0; i < 2 * kN; ++i) {
        // Had the stage kept its copy of the switch, the soft clip would run and loud samples
        // would differ.
        ASSERT_EQ(out[0][i], in[0][i] >> 8) << i;
    }
}

TEST(SVKHalventStage, LifecycleChecksHandlesAndAlignment)
{
    EXPECT_EQ(SVKHalvent_API_Create(nullptr), -2);
    // The 32 spare bytes cover the shift to a 16-byte boundary, which is at most 15.
    std::vector<unsigned char> block(SVKHalvent_API_GetSizeOf() + 32);
    // An address with remainder 5 moves up by 11; one already aligned gives 16 % 16 = 0 and stays.
    unsigned char* aligned = block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16;
    EXPECT_EQ(SVKHalvent_API_Initialize(aligned + 8), -4);
    EXPECT_EQ(SVKHalvent_API_Initialize(nullptr), -2);
    EXPECT_EQ(SVKHalvent_API_Initialize(aligned), 0);
    SVKHalventContext* h = reinterpret_cast<SVKHalventContext*>(aligned);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->pEq) % 16, 0u);
    // The equaliser lives in the same block, behind the context, and is aligned to 16 bytes like
    // it.
    EXPECT_GE(static_cast<unsigned char*>(h->pEq), aligned + sizeof(SVKHalventContext));
    // Deinitialize rather than Destroy, since the vector owns this memory.
    EXPECT_EQ(SVKHalvent_API_Deinitialize(aligned), 0);
    EXPECT_EQ(SVKHalvent_API_Deinitialize(nullptr), -2);
    EXPECT_EQ(SVKHalvent_API_Destroy(nullptr), -2);
}

}  // namespace
