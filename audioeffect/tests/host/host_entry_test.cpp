#include <gtest/gtest.h>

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
