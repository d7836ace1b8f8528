/*
 * Drives the whole pipeline through its C API and checks parameter defaults and routing, gain
 * conversion, delay, independence from call sizes, saturation and failed creation. Tests that need
 * a live instance build their own PipelineRig, set parameters first and then push interleaved
 * stereo through it in place. Where the API does not expose a value, the instance handle is cast
 * to its context so the nested state can be read directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PipelineRig.h"
#include "SVKHalvent.h"
#include "SVKLDP.h"

namespace {

constexpr int kLimiterDelay = 32;
constexpr int kFrame = 256;

// Virtualisation off, boost off, unity master volume: only the delays remain.
void makeNeutral(PipelineRig& rig)
{
    // An ASSERT here returns only from this helper, so the calling test carries on after a
    // failure.
    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRESET_I32, 1), 0);
    // Must come after the preset: preset 0 refuses boost ids, and selecting preset 1 switches the
    // boost on.
    ASSERT_EQ(rig.set(SVK_PARAM_BOOST_ENABLE_I32, 0), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, 0), 0);
}

TEST(SVKPipeline, InitializeSetsTheDefaultsAndPresetZero)
{
    PipelineRig rig;
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_SAMPLERATE_I32), 48000);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 256);
    EXPECT_EQ(rig.get(SVK_PARAM_MIN_FRAME_SIZE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRESET_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0) << "preset 0 is the headphone record";
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32), -60);
    // The description is readable without an instance; other ids need one and give -2 on a null
    // handle.
    const char* text = nullptr;
    ASSERT_EQ(SVKPipeline_API_GetParam(nullptr, SVK_PARAM_LIBRARY_DESCRIPTION_STRING, &text), 0);
    EXPECT_STREQ(text, "SVK Pipeline 32bit fixed-point CORTEX-A8");
    int32_t v = 0;
    EXPECT_EQ(SVKPipeline_API_GetParam(nullptr, SVK_PARAM_PIPELINE_PRESET_I32, &v), -2);
    EXPECT_EQ(SVKPipeline_API_SetParam(nullptr, SVK_PARAM_PIPELINE_PRESET_I32, &v), -2);
    // The nested stages run unbuffered whatever the pipeline's mode.
    auto* p = static_cast<SVKPipelineContext*>(rig.stage);
    EXPECT_EQ(static_cast<SVKLDPContext*>(p->pLDP)->cfg.common.nBufferLatency, 0);
    ASSERT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 0);
    // The value read back is not the value written: 1 selects buffering and reads as 256.
    ASSERT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 1), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 256);
    EXPECT_EQ(static_cast<SVKLDPContext*>(p->pLDP)->cfg.common.nBufferLatency, 0);
}

TEST(SVKPipeline, PresetsAndRouting)
{
    PipelineRig rig;
    // A result of 2 means no stage took the id, while -2 means the value or handle was refused.
    EXPECT_EQ(rig.set(SVK_PARAM_BOOST_ENABLE_I32, 1), 2) << "boost ids are refused under preset 0";
    EXPECT_EQ(rig.set(SVK_PARAM_BOOST_GAIN_I32, 3), 2);
    EXPECT_EQ(rig.set(SVK_PARAM_PIPELINE_PRESET_I32, 3), -2);
    EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRESET_I32), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRESET_I32, 2), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRESET_I32), 2);
    // The mode does not follow the preset number: preset 2 gives mode 1 and preset 1 gives mode 2.
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_BOOST_ENABLE_I32), 1);
    EXPECT_EQ(rig.set(SVK_PARAM_BOOST_ENABLE_I32, 0), 0) << "reaches the boost now";
    EXPECT_EQ(rig.get(SVK_PARAM_BOOST_ENABLE_I32), 0);
    // The boost was just switched off, so reading 1 afterwards shows that selecting a preset
    // reloads its setting.
    ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRESET_I32, 1), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_BOOST_ENABLE_I32), 1);
    // The Halvent record passes the loudness stage's "not mine" on to the
    // virtualizer.
    svkHalventCfg cfg{};
    ASSERT_EQ(SVKPipeline_API_GetParam(rig.stage, SVK_PARAM_HALVENT_CONFIG, &cfg), 0);
    EXPECT_EQ(cfg.nSpeakerSpkrAngle, 20);
    EXPECT_EQ(cfg.nHeadphoneReverbGain, 3);
    // Rates reach both nested stages.
    ASSERT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_SAMPLERATE_I32), 44100);
    auto* p = static_cast<SVKPipelineContext*>(rig.stage);
    EXPECT_EQ(static_cast<SVKLDPContext*>(p->pLDP)->cfg.common.nInSampleRate, 44100);
    EXPECT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 12345), -2);
    EXPECT_EQ(rig.set(SVK_PARAM_OUTPUT_CHANNELS_I32, 2), 2);
    // The same count still reaches the virtualizer.
    EXPECT_EQ(rig.set(SVK_PARAM_INPUT_CHANNELS_I32, 2), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 2);
}

TEST(SVKPipeline, PreScaleGainFromTenthsOfDecibels)
{
    PipelineRig rig;
    auto* p = static_cast<SVKPipelineContext*>(rig.stage);
    struct Case {
        int32_t scale;
        int32_t gain;
    };
    // Unity is 0x800000, or 2^23, and the scale counts tenths of a decibel: -400 is -40 dB, a
    // factor of 0.01, giving 83886. Zero comes last because the refused 401 below must leave it in
    // place.
    for (const Case c : {Case{60, 16737472}, Case{-400, 83886}, Case{0, 0x800000}}) {
        ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32, c.scale), 0);
        EXPECT_EQ(p->nPreProcessGain, c.gain) << c.scale;
        EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32), c.scale);
    }
    EXPECT_EQ(rig.set(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32, 401), -2);
    EXPECT_EQ(rig.get(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32), 0);
}

TEST(SVKPipeline, NeutralSettingsDelayTheInputExactly)
{
    PipelineRig rig;
    makeNeutral(rig);
    const int frames = 8 * kFrame;
    const std::vector<int16_t> in = stereoNoise(frames, 7);
    std::vector<int16_t> out = in;
    // 240 does not divide 256, so call boundaries drift across the internal frame boundaries.
    rig.run(out, {240});
    // 256 + 32 = 288 frames, hence 576 interleaved samples of silence before the first input
    // sample appears.
    const int delay = kFrame + kLimiterDelay;
    for (int i = 0; i < 2 * delay; ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    for (int i = 2 * delay; i < 2 * frames; ++i) {
        ASSERT_EQ(out[i], in[i - 2 * delay]) << i;
    }
}

TEST(SVKPipeline, CallSizesDoNotChangeTheOutput)
{
    // The extra 17 frames leave a partial internal frame at the end.
    const int frames = 20 * kFrame + 17;
    const std::vector<int16_t> in = stereoNoise(frames, 11);
    std::vector<std::vector<int16_t>> outs;
    // One call for everything, a steady 240, and a mixed cycle: 1 + 255 fills a frame exactly,
    // while 513 overruns two frames by one.
    for (const std::vector<int>& calls : {std::vector<int>{frames}, {240}, {1, 255, 256, 513, 10}}) {
        // A new instance for each pass keeps buffered samples and filter state from carrying over.
        PipelineRig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100), 0);
        ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRESET_I32, 2), 0);
        outs.push_back(in);
        rig.run(outs.back(), calls);
    }
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[2], outs[0]);
    // Three silent outputs would also match each other, so equality alone is not enough.
    EXPECT_NE(outs[0], std::vector<int16_t>(in.size(), 0)) << "the speaker preset passes sound";
}

// +40 dB on a loud positive input: without saturation the scaled samples
// wrap negative at the virtualizer's input.
TEST(SVKPipeline, PreScaleSaturates)
{
    PipelineRig rig;
    makeNeutral(rig);
    // 400 tenths is a factor of 100, taking 20000 to 2000000, far past the 16-bit limit of 32767.
    ASSERT_EQ(rig.set(SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32, 400), 0);
    const int frames = 16 * kFrame;
    std::vector<int16_t> out(2 * frames, 20000);
    rig.run(out, {240});
    // Starts after the delay, whose zeros would fail the check.
    for (int i = 2 * (kFrame + kLimiterDelay); i < 2 * frames; ++i) {
        ASSERT_GT(out[i], 0) << i;
    }
}

TEST(SVKPipeline, CreateFailsCleanlyWithoutMemory)
{
    // No rig is used, since its constructor expects creation to succeed. The hooks take no
    // instance, so they would affect later tests if left set.
    svkStageSetAllocHooks([](size_t, size_t) -> void* { return nullptr; }, nullptr);
    void* h = nullptr;
    // EXPECT rather than ASSERT lets a failing test still reach the hook reset.
    EXPECT_EQ(SVKPipeline_API_Create(&h), -1);
    EXPECT_EQ(h, nullptr);
    svkStageSetAllocHooks(nullptr, nullptr);
    int32_t frames[2] = {0, 0};
    void* ptrs[2] = {&frames[0], &frames[1]};
    EXPECT_EQ(SVKPipeline_API_Process(nullptr, ptrs, 2, 4, ptrs, 2, 4, 1), -2);
}

}  // namespace
