/*
 * Tests svkPppApiRangeCheck, which returns 0 for an accepted value and -2 for a refused one. The
 * first tests run it against the stages' own descriptors; later ones build small descriptors by
 * hand to pin down steps, tolerance, counts and malformed input. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "svkPppApiRange.h"

namespace {

// Passes the address of a single value, so the descriptor must have a count of 1; a larger count
// would read past it.
int32_t checkI32(const svkPppApiRange& r, int32_t v)
{
    return svkPppApiRangeCheck(&v, &r);
}

int32_t checkI64(const svkPppApiRange& r, int64_t v)
{
    return svkPppApiRangeCheck(&v, &r);
}

// Pastes a descriptor name together: R(PPP, PIPELINE_PRESET_I32) becomes
// svkPppApiRange_PPP_SVK_PARAM_PIPELINE_PRESET_I32.
#define R(module, param) svkPppApiRange_##module##_SVK_PARAM_##param

struct I32Case {
    const char* what;
    const svkPppApiRange* range;
    int32_t value;
    int32_t expected;
};

TEST(RangeCheck, Int32DescriptorsOfTheStages)
{
    // Many rows sit at a limit, such as strength 10 accepted and 11 refused. Others show that
    // stages differ: 32000 Hz is refused by the pipeline and loudness descriptors but accepted by
    // the virtualizer's.
    const I32Case cases[] = {
        {"pipeline rate 44100", &R(PPP, INPUT_SAMPLERATE_I32), 44100, 0},
        {"pipeline rate 48000", &R(PPP, OUTPUT_SAMPLERATE_I32), 48000, 0},
        {"pipeline rate 32000", &R(PPP, INPUT_SAMPLERATE_I32), 32000, -2},
        {"virtualizer rate 32000", &R(VIR, INPUT_SAMPLERATE_I32), 32000, 0},
        {"virtualizer rate 8000", &R(VIR, INPUT_SAMPLERATE_I32), 8000, 0},
        {"virtualizer rate 96000", &R(VIR, INPUT_SAMPLERATE_I32), 96000, -2},
        {"halvent rate 11025", &R(HLV, INPUT_SAMPLERATE_I32), 11025, 0},
        {"loudness rate 32000", &R(LDP, INPUT_SAMPLERATE_I32), 32000, -2},
        {"boost rate 22050", &R(BST, INPUT_SAMPLERATE_I32), 22050, 0},
        {"equaliser rate 12000", &R(PEQ, INPUT_SAMPLERATE_I32), 12000, 0},
        {"pipeline 5 channels", &R(PPP, INPUT_CHANNELS_I32), 5, 0},
        {"pipeline 3 channels", &R(PPP, INPUT_CHANNELS_I32), 3, -2},
        {"halvent 6 channels", &R(HLV, INPUT_CHANNELS_I32), 6, 0},
        {"loudness 1 channel", &R(LDP, INPUT_CHANNELS_I32), 1, -2},
        {"equaliser 1 channel", &R(PEQ, INPUT_CHANNELS_I32), 1, 0},
        {"pipeline 1 output channel", &R(PPP, OUTPUT_CHANNELS_I32), 1, -2},
        {"boost 1 output channel", &R(BST, OUTPUT_CHANNELS_I32), 1, 0},
        {"speaker angle 12", &R(HLV, HALVENT_SPEAKER_SPKR_ANGLE_I32), 12, -2},
        {"speaker angle 15", &R(HLV, HALVENT_SPEAKER_SPKR_ANGLE_I32), 15, 0},
        {"preset 3", &R(PPP, PIPELINE_PRESET_I32), 3, -2},
        {"preset 2", &R(PPP, PIPELINE_PRESET_I32), 2, 0},
        {"pre-scale -400", &R(PPP, PIPELINE_PRE_PROCESS_SCALE_I32), -400, 0},
        {"pre-scale 401", &R(PPP, PIPELINE_PRE_PROCESS_SCALE_I32), 401, -2},
        {"strength 10", &R(VIR, VIRTUALIZER_STRENGTH_I32), 10, 0},
        {"strength 11", &R(VIR, VIRTUALIZER_STRENGTH_I32), 11, -2},
        {"roll-off 99", &R(HLV, HALVENT_SPEAKER_VLFE_ROLL_OFF_I32), 99, -2},
        {"roll-off 400", &R(HLV, HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32), 400, 0},
        {"master volume -600", &R(LDP, LDP_MASTER_VOLUME_LEVEL_I32), -600, 0},
        {"master volume 1", &R(LDP, LDP_MASTER_VOLUME_LEVEL_I32), 1, -2},
        {"protect factor 0", &R(BST, BOOST_SPKR_PROTECT_FACTOR_I32), 0, -2},
        {"equaliser access rate -1", &R(PEQ, PEQ_FILTER_ACCESS_SAMPLERATE_I32), -1, 0},
        {"equaliser access rate -2", &R(PEQ, PEQ_FILTER_ACCESS_SAMPLERATE_I32), -2, -2},
        {"equaliser band 12", &R(PEQ, PEQ_FILTER_ACCESS_BAND_I32), 12, -2},
        {"equaliser frequency 24 kHz", &R(PEQ, PEQ_FILTER_F_I32), 24000000, 0},
        {"equaliser gain -60001", &R(PEQ, PEQ_FILTER_G_I32), -60001, -2},
        {"equaliser pre-gain -80000", &R(PEQ, PEQ_PRE_GAIN_I32), -80000, 0},
        {"equaliser bands 13", &R(PEQ, PEQ_BANDS_I32), 13, -2},
        {"halvent mode 2", &R(HLV, HALVENT_MODE_I32), 2, 0},
        {"halvent limiter 2", &R(HLV, HALVENT_LIMITER_I32), 2, -2},
    };
    // EXPECT lets the remaining rows run after a failure, and the text names the row that failed.
    for (const I32Case& c : cases) {
        EXPECT_EQ(checkI32(*c.range, c.value), c.expected) << c.what;
    }
}

TEST(RangeCheck, ChannelMasksAreInt64Lists)
{
    struct Case {
        const char* what;
        const svkPppApiRange* range;
        int64_t mask;
        int32_t expected;
    };
    // The same mask can be valid for one stage only: 0x1 passes for the pipeline and equaliser
    // inputs but not for the loudness stage.
    const Case cases[] = {
        {"pipeline 5.1", &R(PPP, INPUT_CHANNEL_MASK_I64), 0x3f, 0},
        {"pipeline mono", &R(PPP, INPUT_CHANNEL_MASK_I64), 0x1, 0},
        {"pipeline output stereo", &R(PPP, OUTPUT_CHANNEL_MASK_I64), 0x6, 0},
        {"loudness mono", &R(LDP, INPUT_CHANNEL_MASK_I64), 0x1, -2},
        {"equaliser mono", &R(PEQ, INPUT_CHANNEL_MASK_I64), 0x1, 0},
        {"boost output mono", &R(BST, OUTPUT_CHANNEL_MASK_I64), 0x1, 0},
        // The high word takes part: 0x6 with a bit set above 32 is not 0x6.
        {"high word set", &R(PPP, INPUT_CHANNEL_MASK_I64), (int64_t{1} << 40) | 0x6, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkI64(*c.range, c.mask), c.expected) << c.what;
    }
    // 0x3 is nobody's mask.
    const svkPppApiRange* masks[] = {&R(PPP, INPUT_CHANNEL_MASK_I64), &R(VIR, INPUT_CHANNEL_MASK_I64),
                                     &R(HLV, INPUT_CHANNEL_MASK_I64), &R(LDP, INPUT_CHANNEL_MASK_I64),
                                     &R(BST, INPUT_CHANNEL_MASK_I64), &R(PEQ, INPUT_CHANNEL_MASK_I64),
                                     &R(PPP, OUTPUT_CHANNEL_MASK_I64), &R(PEQ, OUTPUT_CHANNEL_MASK_I64)};
    for (const svkPppApiRange* r : masks) {
        EXPECT_EQ(checkI64(*r, 0x3), -2);
    }
}

TEST(RangeCheck, Int64ValueTravelsLowWordFirstAtAnyWordBoundary)
{
    // An int64 value inside an int32 array, so only 4-byte aligned.
    int32_t words[3] = {0x1f, 0, 0};
    EXPECT_EQ(svkPppApiRangeCheck(&words[0], &R(PPP, INPUT_CHANNEL_MASK_I64)), 0);
    // The value now starts four bytes further on, so one of the two addresses is not 8-byte
    // aligned. The third element supplies the high word. Read in the wrong word order, the mask
    // would be 0x1f00000000 and be refused.
    int32_t shifted[3] = {0, 0x1f, 0};
    EXPECT_EQ(svkPppApiRangeCheck(&shifted[1], &R(PPP, INPUT_CHANNEL_MASK_I64)), 0);
}

TEST(RangeCheck, StepsTestTheValueItselfNotItsDistanceFromTheMinimum)
{
    svkPppApiRange r{};
    r.nKind = SVK_RANGE_I32;
    r.nCount = 1;
    // Minimum 1, maximum 100, step 3. Steps counted from the minimum would be 1, 4, 7; multiples
    // of the step are 3, 6, 9, so 6 and 7 tell the two rules apart.
    r.u.i32 = {1, 100, 3, 3};
    EXPECT_EQ(checkI32(r, 6), 0);
    EXPECT_EQ(checkI32(r, 7), -2);  // 7 - 1 is a multiple of 3, 7 is not
    EXPECT_EQ(checkI32(r, 99), 0);

    svkPppApiRange r64{};
    r64.nKind = SVK_RANGE_I64;
    r64.nCount = 1;
    // Limits of 2^40 need the full 64 bits. The value 6 fails the step of 4, while 2^40 + 4 is a
    // multiple of 4 and fails only because it exceeds the maximum; cut to 32 bits it would be 4
    // and pass.
    r64.u.i64 = {-(int64_t{1} << 40), int64_t{1} << 40, 4};
    EXPECT_EQ(checkI64(r64, -(int64_t{1} << 39)), 0);
    EXPECT_EQ(checkI64(r64, 6), -2);
    EXPECT_EQ(checkI64(r64, (int64_t{1} << 40) + 4), -2);
}

TEST(RangeCheck, FloatCoefficientsAreCheckedFiveAtATime)
{
    const svkPppApiRange& r = R(PEQ, PEQ_FILTER_COEFS_F32);
    // Includes both limits, -8 and 8, which count as valid.
    const float good[5] = {-8.0f, 8.0f, 0.0f, 1.5f, -0.25f};
    const float bad[5] = {1.0f, 0.0f, 8.5f, 0.0f, 0.0f};
    // Only the fifth value is out of range, so the check has to read all five.
    const float last[5] = {0, 0, 0, 0, -8.01f};
    // Every ordered comparison with NaN is false, so a test for "below minimum or above maximum"
    // alone would let it through.
    const float nan[5] = {0, 0, 0, 0, __builtin_nanf("")};
    EXPECT_EQ(svkPppApiRangeCheck(good, &r), 0);
    EXPECT_EQ(svkPppApiRangeCheck(bad, &r), -2);
    EXPECT_EQ(svkPppApiRangeCheck(last, &r), -2);
    EXPECT_EQ(svkPppApiRangeCheck(nan, &r), -2);
}

TEST(RangeCheck, FloatStepAcceptsValuesWithinToleranceOfAStep)
{
    svkPppApiRange r{};
    r.nKind = SVK_RANGE_F32;
    r.nCount = 2;
    // Range -1 to 1 in steps of 0.25, with two values per check.
    r.u.f32 = {-1.0f, 1.0f, 0.25f, 0.0f};
    const float on[2] = {-0.5f, 0.75f};
    // 1e-7 is large enough to make a float different from 0.25, so this needs the tolerance and
    // not just an exact match.
    const float near[2] = {0.25f + 1e-7f, 1.0f};
    // The first value is valid; 0.3 lies 0.05 from the nearest step and causes the refusal.
    const float off[2] = {0.25f, 0.3f};
    EXPECT_EQ(svkPppApiRangeCheck(on, &r), 0);
    EXPECT_EQ(svkPppApiRangeCheck(near, &r), 0);
    EXPECT_EQ(svkPppApiRangeCheck(off, &r), -2);
}

TEST(RangeCheck, MalformedDescriptorsAndArguments)
{
    int32_t v = 1;
    svkPppApiRange r{};
    r.nKind = 5;
    r.nCount = 1;
    EXPECT_EQ(svkPppApiRangeCheck(&v, &r), -2) << "kind above 4";
    r.nKind = -1;
    EXPECT_EQ(svkPppApiRangeCheck(&v, &r), -2) << "negative kind";

    r.nKind = SVK_RANGE_I32;
    r.nCount = 0;
    // The value 1 lies below this range of 5 to 6, so acceptance can only come from the count of
    // 0.
    r.u.i32 = {5, 6, 1, 5};
    EXPECT_EQ(svkPppApiRangeCheck(&v, &r), 0) << "count 0 checks nothing";

    svkPppApiRange empty{};
    empty.nKind = SVK_RANGE_LIST_I32;
    empty.nCount = 1;
    // With length 0 there is no entry to match, so every value is refused, and the null list
    // pointer must not be followed.
    empty.u.listI32 = {0, nullptr, 0, 0};
    EXPECT_EQ(svkPppApiRangeCheck(&v, &empty), -2) << "empty list";
    empty.nKind = SVK_RANGE_LIST_I64;
    // The count of 1 set above still applies.
    empty.u.listI64 = {0, nullptr, 0, 0, 0};
    int64_t w = 0;
    EXPECT_EQ(svkPppApiRangeCheck(&w, &empty), -2) << "empty int64 list";

    // Null arguments give the ordinary refusal, for the value as well as for the descriptor.
    EXPECT_EQ(svkPppApiRangeCheck(nullptr, &R(PPP, PIPELINE_PRESET_I32)), -2);
    EXPECT_EQ(svkPppApiRangeCheck(&v, nullptr), -2);
}

TEST(RangeCheck, MultiValueCheckStopsAtTheFirstFailure)
{
    static const int32_t list[] = {1, 2};
    svkPppApiRange r{};
    r.nKind = SVK_RANGE_LIST_I32;
    r.nCount = 3;
    r.u.listI32 = {2, list, 1, 1};
    const int32_t ok[3] = {1, 2, 2};
    // Only the middle value is missing from the list. A check that kept just the first or the last
    // result would accept this array.
    const int32_t middle[3] = {1, 3, 2};
    EXPECT_EQ(svkPppApiRangeCheck(ok, &r), 0);
    EXPECT_EQ(svkPppApiRangeCheck(middle, &r), -2);
}

TEST(RangeCheck, SampleRateListIsTheNineRatesInOrder)
{
    const int32_t expected[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    // Compares all nine entries as bytes, so a changed order fails as well as a changed rate.
    EXPECT_EQ(0, std::memcmp(svkPppApiSampleRates, expected, sizeof expected));
    const svkPppApiRange& r = R(PEQ, INPUT_SAMPLERATE_I32);
    // ASSERT ends the test here on a mismatch, because the lines below read the union as an int32
    // list, which is meaningful only for this kind.
    ASSERT_EQ(r.nKind, SVK_RANGE_LIST_I32);
    EXPECT_EQ(r.u.listI32.nLength, 9);
    EXPECT_EQ(r.u.listI32.nDefault, 48000);
}

}  // namespace
