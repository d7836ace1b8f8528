/*
 * Checks what each tuning function of the host entry writes into a real pipeline, by calling it
 * and reading the parameters back through the pipeline's API. Equaliser tunings are compared with
 * tables held here and are also run on impulses and sines to show that their filters settle. The
 * remaining tests go through the Halvent and boost statuses, often setting a parameter to the
 * opposite value first, so that the value read back must come from the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "HostRig.h"
#include "SVKHalvent.h"
#include "SVKLDP.h"
#include "SVKPEQ.h"
#include "svkPppApiRange.h"

namespace {

using Bands = std::array<std::array<int32_t, 4>, 4>;  // type, frequency, Q, gain

// Frequencies are in thousandths of a hertz and gains in thousandths of a decibel: 10000000 is the
// 10 kHz band and its -2000 is -2 dB.
const Bands kSpeaker = {{{1, 80000, 1000, -20000}, {0, 300000, 1000, 4000}, {0, 2000000, 1000, -100},
                         {0, 10000000, 3000, -2000}}};
// Indexed by headphone mode minus one. The last band is a high shelf (type 2) in modes 1 to 3, but
// type 0 in mode 4.
const Bands kHeadphone[4] = {
    {{{0, 80000, 1000, 3000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 3000}, {2, 7000000, 1000, 4000}}},
    {{{0, 80000, 1000, 4000}, {0, 200000, 1000, 4000}, {0, 4000000, 1000, 3000}, {2, 7000000, 1000, 4000}}},
    {{{0, 80000, 1000, 3000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 2000}, {2, 7000000, 1000, 1000}}},
    {{{0, 80000, 1000, 5000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 3000}, {0, 7000000, 1000, 4000}}},
};

// Starts each test with a pipeline at 44100 Hz and preset 2. It has to be stored in myInstance,
// because svk_SetParas_Halvent and svk_SetParas_Boost take no pipeline argument, and because the
// base class's TearDown destroys what it finds there.
class Tunings : public HostTest {
protected:
    void SetUp() override
    {
        // Must come before the create: the base SetUp resets the process state, which would
        // destroy the new pipeline and null the pointer.
        HostTest::SetUp();
        ASSERT_EQ(SVKPipeline_API_Create(&myInstance), 0);
        ASSERT_EQ(set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100), 0);
        ASSERT_EQ(set(SVK_PARAM_PIPELINE_PRESET_I32, 2), 0);
    }
    // Expects the equaliser to be on with the given gains, and the same four bands in every rate
    // and channel slot. A tuning that wrote only the current rate would fail here.
    void expectBands(const Bands& bands, int32_t pre, int32_t post)
    {
        EXPECT_EQ(get(SVK_PARAM_PEQ_ENABLE_I32), 1);
        EXPECT_EQ(get(SVK_PARAM_PEQ_PRE_GAIN_I32), pre);
        EXPECT_EQ(get(SVK_PARAM_PEQ_POST_GAIN_I32), post);
        EXPECT_EQ(get(SVK_PARAM_PEQ_BANDS_I32), 4);
        for (int32_t rate : svkPppApiSampleRates) {
            for (int32_t channel = 0; channel < 2; ++channel) {
                for (int32_t b = 0; b < 4; ++b) {
                    // The filter parameters have no index of their own. These three selectors
                    // choose the slot that the four reads below refer to, so they must be set
                    // first.
                    ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, rate), 0);
                    ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, channel), 0);
                    ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b), 0);
                    const std::array<int32_t, 4> got = {get(SVK_PARAM_PEQ_FILTER_T_I32), get(SVK_PARAM_PEQ_FILTER_F_I32),
                                                        get(SVK_PARAM_PEQ_FILTER_Q_I32), get(SVK_PARAM_PEQ_FILTER_G_I32)};
                    EXPECT_EQ(got, bands[b]) << "rate " << rate << " channel " << channel << " band " << b;
                }
            }
        }
    }
    // Reads the whole configuration afresh; a copy taken before a tuning call does not follow the
    // change.
    static svkHalventCfg halvent()
    {
        svkHalventCfg c{};
        EXPECT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_HALVENT_CONFIG, &c), 0);
        return c;
    }
    static svkLDPAPICfg loudness()
    {
        svkLDPAPICfg c{};
        EXPECT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_LDP_CONFIG, &c), 0);
        return c;
    }
};

TEST_F(Tunings, EqualiserTablesReadBackAtEveryRateAndChannel)
{
    svk_SetParas_PEQ_speaker(myInstance);
    expectBands(kSpeaker, 1, -2000);
    // Checked before the headphone calls, since the prefix has no speaker or headphone part and
    // could match their lines as well.
    EXPECT_EQ(count("k52804417 svk_SetParas_PEQ"), 1);
    for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        svk_SetParas_PEQ_headphone(myInstance, mode);
        expectBands(kHeadphone[mode - 1], -3000, 6000);
    }
}

// The tunings write every rate, also rates whose half lies below a band
// (the speaker's 10 kHz band and the 7 kHz high shelf at 8000 to 16000
// Hz): at each rate the loudness stage's equaliser turns a half-scale
// impulse into a response that dies away and full-scale sines into
// bounded sines, which die away (to the truncation's offset) once the
// input stops.
TEST_F(Tunings, EveryEqualiserTuningStaysStableAtEveryRate)
{
    // Reaches into the pipeline for the loudness stage's equaliser, so that signals pass through
    // the tuned filters alone, without the other stages. The pipeline keeps ownership of it.
    void* peq = static_cast<SVKLDPContext*>(static_cast<SVKPipelineContext*>(myInstance)->pLDP)->pEq;
    // Full scale of a 24-bit sample, 8388607. The impulse of 1 << 22 below is half of that range.
    constexpr int32_t kFull = (1 << 23) - 1;
    constexpr int kLength = 8192, kTail = 1024;
    // Largest gain of any tuning: -3 dB pre, +5 dB band, +6 dB post, the
    // shelf's overshoot and the neighbouring bands' skirts, with margin.
    const double kBound = 4.0 * (1 << 23);
    for (int tuning = 0; tuning <= 4; ++tuning) {
        if (tuning == 0) {
            svk_SetParas_PEQ_speaker(myInstance);
        } else {
            svk_SetParas_PEQ_headphone(myInstance, tuning);
        }
        for (int32_t rate : svkPppApiSampleRates) {
            SCOPED_TRACE(testing::Message() << "tuning " << tuning << " at " << rate << " Hz");
            // Changes the rate of the equaliser alone. The tuning was written once, before this
            // loop, so each pass tests the bands it stored for that rate.
            ASSERT_EQ(SVKPEQ_API_SetParam(peq, SVK_PARAM_INPUT_SAMPLERATE_I32, &rate), 0);
            // The impulse first, then sines at 1 kHz and at 0.45 of the
            // rate, each followed by silence.
            for (double f : {0.0, 1000.0, 0.45 * rate}) {
                // Without this the filters would still hold the tail of the previous signal, and
                // its decay would be measured as part of this one.
                ASSERT_EQ(SVKPEQ_API_SetParam(peq, SVK_PARAM_CLEAR_STATE, nullptr), 0);
                // Twice the signal length: the second half stays zero and is the silence in which
                // the response has to die away.
                std::vector<int32_t> left(2 * kLength, 0), right;
                // A frequency of 0.0 marks the impulse; a sine at 0 Hz would be all zeros and test
                // nothing.
                if (f == 0.0) {
                    left[0] = 1 << 22;
                } else {
                    for (int i = 0; i < kLength; ++i) {
                        left[i] = static_cast<int32_t>(std::lround(kFull * std::sin(2 * M_PI * f * i / rate)));
                    }
                }
                right = left;
                void* ch[2] = {left.data(), right.data()};
                // The same pointers serve as input and output, so the response replaces the signal
                // in left and right.
                ASSERT_EQ(SVKPEQ_API_Process(peq, ch, 1, 2, ch, 1, 2, 2 * kLength), 0);
                for (const auto* y : {&left, &right}) {
                    double peak = 0, tail = 0;
                    for (int i = 0; i < 2 * kLength; ++i) {
                        peak = std::max(peak, std::fabs(static_cast<double>((*y)[i])));
                        // The tail is the last 1024 of 16384 samples. It starts at 15360, which is
                        // 7168 samples after a sine has stopped. Its limit of 65536 is 1/128 of
                        // full scale, about -42 dBFS.
                        if (i >= 2 * kLength - kTail) {
                            tail = std::max(tail, std::fabs(static_cast<double>((*y)[i])));
                        }
                    }
                    EXPECT_LT(peak, kBound) << "at " << f << " Hz";
                    // The truncating recursions, whose 80 Hz poles lie near
                    // 1, may keep an offset (up to about -52 dBFS here).
                    EXPECT_LT(tail, 65536.0) << "at " << f << " Hz: the response does not die away";
                }
            }
        }
    }
}

// The speaker bands are loaded and the equaliser is switched off before each call. Reading it back
// as on, with the speaker bands and gains untouched, shows that an unknown mode sets the enable
// flag and writes no table.
TEST_F(Tunings, HeadphoneModesOutsideOneToFourOnlyEnableTheEqualiser)
{
    for (int mode : {0, 5}) {
        svk_SetParas_PEQ_speaker(myInstance);
        ASSERT_EQ(set(SVK_PARAM_PEQ_ENABLE_I32, 0), 0);
        svk_SetParas_PEQ_headphone(myInstance, mode);
        expectBands(kSpeaker, 1, -2000);
    }
}

TEST_F(Tunings, HalventSettingsByStatusAndMode)
{
    // Status 1 selects the speaker tuning, which leaves nMode at 1 and the virtualizer active.
    svk_SetParas_Halvent(1, 4);
    svkHalventCfg c = halvent();
    EXPECT_EQ(c.nMode, 1);
    EXPECT_EQ(std::vector<int32_t>({c.nSpeakerPCEGain, c.nSpeakerVLFEGain, c.nSpeakerVLFERollOff,
                                    c.nSpeakerVLFESpkrProtect, c.nSpeakerSpkrAngle, c.nSpeakerCenterSpatial,
                                    c.nSpeakerUpMix, c.nSpeakerUpMixOpt, c.nBypassVirtualizer}),
              std::vector<int32_t>({0, 2, 200, 1, 5, 1, 1, 0, 0}));
    EXPECT_TRUE(logged("k52804417 SVK_PARAM_HALVENT_LIMITER_I32 speaker = 0 error_msg = 0\n"));

    struct Case {
        int32_t mode;
        std::vector<int32_t> values;  // PCE, VLFE, roll-off, protect, reverb, upmix, option
    };
    // Mode 0 expects the same values as mode 4, so a mode outside 1 to 3 does not leave the
    // previous case's settings in place.
    for (const Case& k : {Case{1, {2, 6, 100, 1, 1, 1, 0}}, Case{2, {3, 7, 100, 1, 6, 1, 0}},
                          Case{3, {3, 3, 100, 1, 2, 1, 0}}, Case{4, {1, 4, 100, 1, 1, 1, 0}},
                          Case{0, {1, 4, 100, 1, 1, 1, 0}}}) {
        // Clears the volume that the previous case left at -60, so that the -60 read below proves
        // this call wrote it.
        ASSERT_EQ(set(SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, 0), 0);
        svk_SetParas_Halvent(2, k.mode);
        c = halvent();
        EXPECT_EQ(c.nMode, 0);
        EXPECT_EQ(std::vector<int32_t>({c.nHeadphonePCEGain, c.nHeadphoneVLFEGain, c.nHeadphoneVLFERollOff,
                                        c.nHeadphoneVLFESpkrProtect, c.nHeadphoneReverbGain, c.nHeadphoneUpMix,
                                        c.nHeadphoneUpMixOpt}),
                  k.values)
            << k.mode;
        EXPECT_EQ(loudness().nMasterVolume, -60);
    }

    // Status 3 bypasses the virtualizer and also zeroes the headphone gains, which the last case
    // above had left nonzero.
    svk_SetParas_Halvent(3, 1);
    c = halvent();
    EXPECT_EQ(c.nBypassVirtualizer, 1);
    EXPECT_EQ(std::vector<int32_t>({c.nHeadphonePCEGain, c.nHeadphoneVLFEGain, c.nHeadphoneVLFESpkrProtect,
                                    c.nHeadphoneReverbGain}),
              std::vector<int32_t>({0, 0, 0, 0}));
    EXPECT_TRUE(logged("k52804417 SVKPipeline_API_SetParam bypass, err_msg = 0\n"));
}

TEST_F(Tunings, CertificationPresets)
{
    struct Case {
        int32_t status;
        int32_t mode;
        // Laid out by mode: seven headphone values for mode 0, eight speaker values for mode 1, in
        // the order in which got is built below. Status 13, for example, differs from status 10
        // only in the fifth value, a speaker angle of 10 where 10 has 20.
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {6, 0, {0, 0, 100, 1, 3, 1, 0}},     {7, 0, {0, 4, 100, 1, 3, 1, 0}},
        {8, 0, {5, 0, 100, 1, 3, 1, 0}},     {10, 1, {0, 0, 100, 0, 20, 1, 1, 0}},
        {11, 1, {0, 5, 100, 0, 20, 1, 1, 0}}, {12, 1, {5, 0, 100, 0, 20, 1, 1, 0}},
        {13, 1, {0, 0, 100, 0, 10, 1, 1, 0}},
    };
    for (const Case& k : cases) {
        // Turns the equaliser and the boost on before each case, so that the zeros read below show
        // that the certification status itself switched them off and cleared the pre-gain.
        svk_SetParas_PEQ_speaker(myInstance);
        ASSERT_EQ(set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
        svk_SetParas_Halvent(k.status, 4);
        const svkHalventCfg c = halvent();
        EXPECT_EQ(c.nMode, k.mode) << k.status;
        const std::vector<int32_t> got =
            k.mode == 0 ? std::vector<int32_t>({c.nHeadphonePCEGain, c.nHeadphoneVLFEGain, c.nHeadphoneVLFERollOff,
                                                c.nHeadphoneVLFESpkrProtect, c.nHeadphoneReverbGain,
                                                c.nHeadphoneUpMix, c.nHeadphoneUpMixOpt})
                        : std::vector<int32_t>({c.nSpeakerPCEGain, c.nSpeakerVLFEGain, c.nSpeakerVLFERollOff,
                                                c.nSpeakerVLFESpkrProtect, c.nSpeakerSpkrAngle,
                                                c.nSpeakerCenterSpatial, c.nSpeakerUpMix, c.nSpeakerUpMixOpt});
        EXPECT_EQ(got, k.values) << k.status;
        EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 0);
        EXPECT_EQ(get(SVK_PARAM_PEQ_ENABLE_I32), 0);
        EXPECT_EQ(get(SVK_PARAM_PEQ_PRE_GAIN_I32), 0);
        EXPECT_EQ(loudness().nMasterVolume, 0);
    }
    EXPECT_TRUE(logged("SC EFFECT_HALVENT_SPEAKER_CERT4"));
    // Unknown statuses run only the neutral part and keep the mode.
    ASSERT_EQ(set(SVK_PARAM_HALVENT_MODE_I32, 0), 0);
    ASSERT_EQ(set(SVK_PARAM_BOOST_ENABLE_I32, 1), 0);
    svk_SetParas_Halvent(9, 4);
    EXPECT_EQ(halvent().nMode, 0);
    EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 0);
}

TEST_F(Tunings, BoostSettingsByStatus)
{
    // Status 4 is the normal boost: gain 3 with speaker protection, and the master volume lowered
    // to -120.
    svk_SetParas_Boost(4);
    svkLDPAPICfg l = loudness();
    EXPECT_EQ(l.nMasterVolume, -120);
    svkBoostCfg b{};
    ASSERT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_BOOST_CONFIG, &b), 0);
    EXPECT_EQ(std::vector<int32_t>({b.nBoostEnable, b.nBoostGain, b.nBoostSpeakerProtectFactor}),
              std::vector<int32_t>({1, 3, 1}));
    EXPECT_TRUE(logged("k52804417 svk_SetParas_Boost err_msg1 = 0, n =1\n"));
    // Follows status 4 directly, so the boost must still be on afterwards; only then does status 5
    // turn it off.
    svk_SetParas_Boost(13);  // changes nothing
    EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 1);
    svk_SetParas_Boost(5);
    EXPECT_EQ(get(SVK_PARAM_BOOST_ENABLE_I32), 0);
    EXPECT_TRUE(logged("k52804417 svk_SetParas_Boost off"));
    // Enables the equaliser, so that reading it as off below proves that status 14 disabled it.
    // That status also bypasses the virtualizer and uses gain 4 and volume -60 where status 4 has
    // 3 and -120.
    svk_SetParas_PEQ_speaker(myInstance);
    svk_SetParas_Boost(14);
    ASSERT_EQ(SVKPipeline_API_GetParam(myInstance, SVK_PARAM_BOOST_CONFIG, &b), 0);
    EXPECT_EQ(std::vector<int32_t>({b.nBoostEnable, b.nBoostGain, b.nBoostSpeakerProtectFactor}),
              std::vector<int32_t>({1, 4, 1}));
    EXPECT_EQ(loudness().nMasterVolume, -60);
    EXPECT_EQ(get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    EXPECT_EQ(halvent().nBypassVirtualizer, 1);
    EXPECT_TRUE(logged("SC EFFECT_BOOST_CERT1"));
}

}  // namespace
