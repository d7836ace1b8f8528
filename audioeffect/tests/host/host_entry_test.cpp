#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "HostRig.h"
#include "SVKHalvent.h"
#include "SVKStageApi.h"

namespace {

using HostEntry = HostTest;

// The blend of one crossfaded sample with the held one at weight w.
int16_t blend(int16_t x, int16_t held, int32_t w)
{
    return static_cast<int16_t>((x * (4096 - w) + held * w) >> 12);
}

TEST_F(HostEntry, AllOffPassesTheBufferAndHoldsItsLastFrame)
{
    const std::vector<int16_t> in = stereoNoise(300, 1);
    std::vector<int16_t> buf = in;
    callMain(3, 5, buf, 4);
    EXPECT_EQ(buf, in);
    EXPECT_EQ(myInstance, nullptr);
    EXPECT_EQ(svk_lastsample_l, in[598]);
    EXPECT_EQ(svk_lastsample_r, in[599]);
    EXPECT_TRUE(logged("k52804417 SVK Halvent status: 3 Boost status:5\n buff_size = 300"));
    EXPECT_TRUE(logged("k52804417 svk_main end Boost_status 5,Halvent_status 3"));
}

// A change of the headphone mode alone while all off creates nothing but
// fades from the held samples for 4096 frames across calls; a change in
// the middle continues the weight.
TEST_F(HostEntry, CrossfadeRunsAcrossCallsAndContinuesOnAChange)
{
    std::vector<int16_t> first = stereoNoise(100, 2);
    callMain(3, 5, first, 4);
    const int16_t heldL = first[198], heldR = first[199];
    const std::vector<int16_t> in = stereoNoise(5000, 3);
    std::vector<int16_t> out;
    const int calls[][2] = {{1000, 1}, {1000, 2}, {3000, 2}};  // frames, mode
    int at = 0;
    for (const auto& c : calls) {
        std::vector<int16_t> buf(in.begin() + 2 * at, in.begin() + 2 * (at + c[0]));
        callMain(3, 5, buf, c[1]);
        out.insert(out.end(), buf.begin(), buf.end());
        at += c[0];
    }
    EXPECT_EQ(myInstance, nullptr);
    EXPECT_EQ(count("k52804417 svk_SetParas"), 0);
    for (int i = 0; i < 5000; ++i) {
        const int32_t w = 4096 - i;
        const int16_t l = w >= 1 ? blend(in[2 * i], heldL, w) : in[2 * i];
        const int16_t r = w >= 1 ? blend(in[2 * i + 1], heldR, w) : in[2 * i + 1];
        ASSERT_EQ(out[2 * i], l) << i;
        ASSERT_EQ(out[2 * i + 1], r) << i;
    }
    EXPECT_EQ(out[0], heldL) << "the first frame after a change is the held sample";
    EXPECT_EQ(svk_fade_active, 0);
    EXPECT_EQ(svk_lastsample_l, in[9998]);
}

TEST_F(HostEntry, SwitchingOnCreatesAndTunesSwitchingOffDestroys)
{
    std::vector<int16_t> buf = stereoNoise(250, 4);
    const std::vector<int16_t> in = buf;
    callMain(2, 5, buf, 1);
    ASSERT_NE(myInstance, nullptr);
    EXPECT_EQ(get(SVK_PARAM_INPUT_SAMPLERATE_I32), 44100);
    EXPECT_EQ(get(SVK_PARAM_PIPELINE_PRESET_I32), 2);
    EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 0);
    EXPECT_EQ(get(SVK_PARAM_PEQ_PRE_GAIN_I32), -3000);
    svkHalventCfg c{};
    ASSERT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_HALVENT_CONFIG, &c), 0);
    EXPECT_EQ(c.nMode, 0);
    EXPECT_EQ(c.nHeadphoneVLFEGain, 6);
    for (const char* text : {"k52804417 SVK Halvent OFF -> ON", "k52804417 SVKPipeline_API_Create, err_msg = 0\n",
                             "k52804417 SVK_PARAM_PIPELINE_PRESET_I32-speaker err_msg 0\n",
                             "k52804417 svk_SetParas_Halvent", "SVK Halvent framenum:(0)",
                             "k52804417 SVKPipeline_API_Process1 err=0", "SVK remaining_sample:10",
                             "k52804417 SVKPipeline_API_Process2 err=0"}) {
        EXPECT_TRUE(logged(text)) << text;
    }
    EXPECT_EQ(count("k52804417 svk_SetParas_Boost_status"), 0);
    EXPECT_EQ(std::vector<int16_t>(buf.begin(), buf.begin() + 500), std::vector<int16_t>(500, 0))
        << "the buffered pipeline is still filling: held 0 blends with silence";

    lines.clear();
    callMain(2, 5, buf, 1);
    EXPECT_EQ(count("k52804417 svk_SetParas"), 0) << "identical calls only process";
    EXPECT_EQ(count("SVK Halvent framenum:"), 1);

    callMain(3, 5, buf, 1);
    EXPECT_EQ(myInstance, nullptr);
    EXPECT_TRUE(logged("k52804417 SVKPipeline_API_Destroy, err_msg = 0\n"));
}

// Boost on alone: the new pipeline's preset 2 would virtualise the
// speaker, but Halvent is off.
TEST_F(HostEntry, BoostOnlySwitchRunsTheHalventTuning)
{
    std::vector<int16_t> buf = stereoNoise(480, 5);
    callMain(3, 4, buf, 4);
    ASSERT_NE(myInstance, nullptr);
    svkHalventCfg c{};
    ASSERT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_HALVENT_CONFIG, &c), 0);
    EXPECT_EQ(c.nBypassVirtualizer, 1);
    EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 1);
    EXPECT_TRUE(logged("k52804417 svk_SetParas_Boost_status 4"));
}

// The largest step between consecutive frames of either channel over
// frames from .. to - 1.
int32_t largestStep(const std::vector<int16_t>& x, int from, int to)
{
    int32_t step = 0;
    for (int i = from + 1; i < to; ++i) {
        for (int c = 0; c < 2; ++c) {
            step = std::max(step, std::abs(x[2 * i + c] - x[2 * (i - 1) + c]));
        }
    }
    return step;
}

// A 200 Hz sine at -6 dBFS through a status switch at 2 s, in buffers of
// 960 frames: across the switch and its crossfade no frame steps more than
// three times the largest step of the settled output before and after. A
// switch that starts the boost (or changes the chain while it runs) must
// not let its empty filter banks or its 1472-frame delay through as a
// click, and the other switches keep what they had.
TEST_F(HostEntry, SwitchesInvolvingTheBoostAreAsSmoothAsTheOthers)
{
    struct Case {
        int32_t halvent, boost, toHalvent, toBoost;
    };
    const Case cases[] = {
        {1, 5, 1, 4},   // boost on under the speaker tuning
        {1, 4, 1, 5},   // and off
        {3, 5, 3, 4},   // boost alone from all off: a new pipeline
        {1, 5, 1, 14},  // boost certification: boost on, virtualizer bypassed
        {1, 4, 1, 14},  // the virtualizer bypassed while the boost runs
        {1, 5, 3, 4},   // virtualizer off, boost on
        {2, 4, 1, 4},   // headphone to speaker under the boost
        {1, 5, 2, 5},   // speaker to headphone, no boost
        {3, 5, 1, 5},   // speaker from all off
    };
    constexpr int kRate = 44100, kBuffer = 960;
    constexpr int kFrames = 5 * kRate / kBuffer * kBuffer, kSwitch = 2 * kRate / kBuffer * kBuffer;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "(" << k.halvent << "," << k.boost << ") -> (" << k.toHalvent << ","
                                        << k.toBoost << ")");
        reset();
        std::vector<int16_t> x(2 * kFrames);
        for (int i = 0; i < kFrames; ++i) {
            x[2 * i] = x[2 * i + 1] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 200 * i / kRate)));
        }
        for (int at = 0; at < kFrames; at += kBuffer) {
            const bool after = at >= kSwitch;
            svk_main(after ? k.toHalvent : k.halvent, after ? k.toBoost : k.boost, x.data() + 2 * at, kBuffer * 4, 4);
        }
        const int32_t settled =
            std::max(largestStep(x, kSwitch - kRate, kSwitch), largestStep(x, kFrames - kRate, kFrames));
        const int32_t across = largestStep(x, kSwitch - 1, kSwitch + 2 * SVK_FADE_FRAMES);
        EXPECT_GT(settled, 20) << "the effect passes the sine";
        EXPECT_LE(across, 3 * settled) << "settled step " << settled;
    }
}

TEST_F(HostEntry, FailedCreateIsRetriedOnTheNextCall)
{
    svkStageSetAllocHooks([](size_t, size_t) -> void* { return nullptr; }, nullptr);
    const std::vector<int16_t> in = stereoNoise(240, 6);
    std::vector<int16_t> buf = in;
    callMain(1, 5, buf, 4);
    svkStageSetAllocHooks(nullptr, nullptr);
    EXPECT_EQ(myInstance, nullptr);
    EXPECT_TRUE(logged("k52804417 SVKPipeline_API_Create, err_msg = -1\n"));
    EXPECT_TRUE(logged("k52804417 SVKPipeline_API_Process1 err=-2"));
    lines.clear();
    callMain(1, 5, buf, 4);
    ASSERT_NE(myInstance, nullptr);
    EXPECT_TRUE(logged("k52804417 SVKPipeline_API_Create, err_msg = 0\n"));
    svkHalventCfg c{};
    ASSERT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_HALVENT_CONFIG, &c), 0);
    EXPECT_EQ(c.nSpeakerVLFERollOff, 200) << "the retry applies the tunings";
    EXPECT_EQ(get(SVK_PARAM_PEQ_PRE_GAIN_I32), 1);
}

TEST_F(HostEntry, FadeInStaysInsideTheCallersFrames)
{
    svk_lastsample_l = 1000;
    svk_lastsample_r = -1000;
    std::vector<int16_t> buf(2 * 20, 0);
    svk_fade(buf.data(), 10);
    EXPECT_EQ(buf[0], 1000);
    EXPECT_EQ(buf[1], -1000);
    EXPECT_EQ(buf[2 * 9], (1000 * (1024 - 9)) >> 10);
    EXPECT_EQ(std::vector<int16_t>(buf.begin() + 20, buf.end()), std::vector<int16_t>(20, 0));
    std::vector<int16_t> longer(2 * 1100, 0);
    svk_fade(longer.data(), 1100);
    EXPECT_EQ(longer[2 * 1023], (1000 * 1) >> 10);
    EXPECT_EQ(longer[2 * 1024], 0);
}

TEST_F(HostEntry, ShortAndNullBuffersAreLeftAlone)
{
    int16_t two[2] = {5, 6};
    svk_main(1, 5, two, 3, 4);
    EXPECT_EQ(two[0], 5);
    EXPECT_EQ(svk_lastsample_l, 0);
    svk_main(1, 5, nullptr, 4000, 4);
    EXPECT_EQ(svk_lastsample_l, 0);
}

TEST_F(HostEntry, LogWritesTheThreeRecords)
{
    std::vector<int16_t> buf = stereoNoise(240, 7);
    callMain(1, 4, buf, 4);
    lines.clear();
    svk_log();
    EXPECT_TRUE(logged("svk_log get HALVENT_CONFIG err1=0"));
    EXPECT_TRUE(logged("svk_log get BOOST_CONFIG err2=0"));
    EXPECT_TRUE(logged("mysvkBoostCfg: nBoostEnable=1, nBoostGain=3, nBoostSpeakerProtectFactor=1"));
    EXPECT_TRUE(logged("mysvkHalventCfg.CommonCfg: nInSampleRate=44100, nInChannels=2, nInChannelMask=6"));
    EXPECT_EQ(lines.size(), 11u);
}

}  // namespace
