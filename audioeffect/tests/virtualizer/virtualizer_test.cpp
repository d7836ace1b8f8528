/*
 * Tests the virtualizer stage, which wraps a Halvent stage that in turn holds an equaliser. A
 * strength from 1 to 10 picks a record of settings that is written into the nested Halvent,
 * strength 0 puts it in mode 2, and the output device or a callback decides between modes 0 and 1.
 * The tests set these inputs and read the outcome back through ids that the virtualizer passes on.
 * Order counts: a changed strength overwrites settings made directly, and setting the device drops
 * the callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StageRig.h"

namespace {

using Rig = StageRig<VirtualizerApi>;
constexpr int kN = 128;

SVKVirtualizerContext* ctxOf(Rig& rig)
{
    return static_cast<SVKVirtualizerContext*>(rig.stage);
}

// The parameter's value is itself a pointer, so the address of the local copy is passed. A null
// pointer is thus sent as a value, which is not the same as passing no value.
int32_t setPointer(Rig& rig, int32_t id, const void* pointer)
{
    return SVKVirtualizer_API_SetParam(rig.stage, id, &pointer);
}

// The equaliser's coefficients of band 0, rate 48000, channel 0.
std::vector<float> band0(Rig& rig)
{
    std::vector<float> c(5);
    // The rate and band selectors decide which filter the coefficient id reads, so they have to be
    // set first.
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 48000), 0);
    EXPECT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 0), 0);
    EXPECT_EQ(SVKVirtualizer_API_GetParam(rig.stage, SVK_PARAM_PEQ_FILTER_COEFS_F32, c.data()), 0);
    return c;
}

// Expects five coefficients. A failed ASSERT leaves this helper alone, and the calling test goes
// on.
void loadBand0(Rig& rig, std::vector<float> c)
{
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, 48000), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, 0), 0);
    ASSERT_EQ(SVKVirtualizer_API_SetParam(rig.stage, SVK_PARAM_PEQ_FILTER_COEFS_F32, c.data()), 0);
}

TEST(SVKVirtualizer, StartsAtStrengthZeroWithoutVirtualisation)
{
    Rig rig;
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_STRENGTH_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    const void* table = nullptr;
    ASSERT_EQ(SVKVirtualizer_API_GetParam(rig.stage, SVK_PARAM_VIRTUALIZER_STRENGTH_TABLE, &table), 0);
    // The table is returned as an address, so identity is compared and not contents.
    EXPECT_EQ(table, static_cast<const void*>(SVKVirtualizerStrengthTable));
    const char* text = nullptr;
    ASSERT_EQ(SVKVirtualizer_API_GetParam(nullptr, SVK_PARAM_LIBRARY_DESCRIPTION_STRING, &text), 0);
    EXPECT_STREQ(text, "SVK Virtualizer 32bit fixed-point CORTEX-A8");
    ASSERT_EQ(SVKVirtualizer_API_GetParam(nullptr, SVK_PARAM_LIBRARY_VERSION_STRING, &text), 0);
    EXPECT_STREQ(text, "1.00.04 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n"
                       "  Checksum 37d2398fb3bbc193400afc09c134c0cf");
    EXPECT_EQ(rig.get(SVK_PARAM_BUFFER_LATENCY_I32), 128) << "common ids come from Halvent";
}

// The device doubles as the expected mode, since with a nonzero strength the mode equals the
// device.
struct StrengthCase {
    int32_t device;
    int32_t strength;
    int32_t vlfe, protect, reverb;
    bool equaliserLoaded;
};

// The strength selects its record; the speaker's equaliser table (the
// pass-through) is loaded only for device 1.
TEST(SVKVirtualizer, StrengthAppliesItsRecordForTheDevice)
{
    const StrengthCase cases[] = {
        {1, 3, 0, 0, 2, true}, {0, 3, 0, 0, 2, false}, {1, 7, 4, 1, 3, true}, {0, 10, 4, 1, 3, false},
        {1, 1, 0, 0, 2, true}, {1, 6, 4, 1, 3, true},
    };
    for (const StrengthCase& sc : cases) {
        Rig rig;
        ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, sc.device), 0);
        EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 2) << "strength 0 keeps mode 2";
        // Marker values: these coefficients and the pre-gain of 3000 survive when no equaliser
        // table is loaded (device 0). With device 1 they give way to 1, 0, 0, 0, 0 and a pre-gain
        // of 0.
        const std::vector<float> raw = {0.5f, 0.25f, 0.125f, -0.5f, 0.25f};
        loadBand0(rig, raw);
        ASSERT_EQ(rig.set(SVK_PARAM_PEQ_PRE_GAIN_I32, 3000), 0);
        // The strength goes last, because its change from 0 is what applies the record.
        ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, sc.strength), 0);
        const svkHalventCfg c = rig.config();
        EXPECT_EQ(c.nMode, sc.device) << "strength " << sc.strength;
        EXPECT_EQ(c.nHeadphoneVLFEGain, sc.vlfe);
        EXPECT_EQ(c.nHeadphoneVLFESpkrProtect, sc.protect);
        EXPECT_EQ(c.nHeadphoneReverbGain, sc.reverb);
        EXPECT_EQ(c.nHeadphoneUpMix, 1);
        EXPECT_EQ(c.nSpeakerSpkrAngle, 20);
        EXPECT_EQ(c.nSpeakerUpMix, 1);
        // Halvent's own default is 1, so 0 shows that the record was written.
        EXPECT_EQ(c.nLimiter, 0);
        EXPECT_EQ(c.common.nInSampleRate, 48000) << "the common part is kept";
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
        const std::vector<float> pass = {1.0f, 0, 0, 0, 0};
        EXPECT_EQ(band0(rig), sc.equaliserLoaded ? pass : raw) << "strength " << sc.strength;
        EXPECT_EQ(rig.get(SVK_PARAM_PEQ_PRE_GAIN_I32), sc.equaliserLoaded ? 0 : 3000);
    }
}

TEST(SVKVirtualizer, ChangedStrengthAppliesTheRecordAgain)
{
    Rig rig;
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 7), 0);
    // 9 stands out from the record's 4, so a rewrite is visible: setting strength 7 again keeps 9,
    // and moving to 8 brings back 4.
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 9), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 7), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32), 9) << "the same strength changes nothing";
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 8), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32), 4);
    ASSERT_EQ(rig.set(SVK_PARAM_PEQ_ENABLE_I32, 1), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 0), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 2);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 0);
    // A reset brings back the built-in table and applies the strength anew.
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 2), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 8), 0);
    ASSERT_EQ(SVKVirtualizer_API_SetParam(rig.stage, SVK_PARAM_RESET, nullptr), 0);
    // 2 comes from the record; the default of a plain Halvent would be 5.
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32), 2);
}

TEST(SVKVirtualizer, OutputDeviceSetsTheModeAndRemovesTheCallback)
{
    Rig rig;
    svkVirtualizerDeviceCallback cb = [](void*, void* const*, int32_t) -> int32_t { return 0; };
    ASSERT_EQ(setPointer(rig, SVK_PARAM_VIRTUALIZER_DEVICE_CALLBACK, reinterpret_cast<const void*>(cb)), 0);
    EXPECT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, 2), -2);
    EXPECT_NE(ctxOf(rig)->pCallback, nullptr) << "a refused device keeps the callback";
    // Mode 1 serves as a mark: it stays if the next device call leaves Halvent alone.
    ASSERT_EQ(rig.set(SVK_PARAM_HALVENT_MODE_I32, 1), 0);
    EXPECT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, 0), 0);
    EXPECT_EQ(ctxOf(rig)->pCallback, nullptr) << "removed even for the same device";
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 1) << "Halvent untouched for the same device";
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, 1), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 2) << "mode 2 while the strength is 0";
    // With a nonzero strength the device does reach the mode, so going back to device 0 gives mode
    // 0 and not 2.
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 4), 0);
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, 0), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32), 0);
}

// State handed to detect through the callback context; a test changes device between runs to alter
// the answer.
struct Detector {
    int32_t device = 1;
    int calls = 0;
    void* const* lastIn = nullptr;
};

// The context has to be set before the first run, since the pointer is used without a check.
int32_t detect(void* context, void* const* in, int32_t)
{
    Detector* d = static_cast<Detector*>(context);
    ++d->calls;
    d->lastIn = in;
    return d->device;
}

// A callback answering 1 switches Halvent to speaker processing before the
// frame: the output is what a Halvent in mode 1 makes of the same input.
TEST(SVKVirtualizer, CallbackSwitchesTheModeBeforeTheFrame)
{
    Rig rig;
    Detector d;
    // Unbuffered, so that a frame is processed in the same call that asks the callback.
    ASSERT_EQ(rig.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
    ASSERT_EQ(setPointer(rig, SVK_PARAM_VIRTUALIZER_DEVICE_CALLBACK, reinterpret_cast<const void*>(&detect)), 0);
    ASSERT_EQ(setPointer(rig, SVK_PARAM_VIRTUALIZER_CALLBACK_CONTEXT, &d), 0);
    const Planar in = noiseChannels(2, 2 * kN, 3);
    const Planar out = rig.run(in, {kN});
    // Two calls of one frame each, with one question per call.
    EXPECT_EQ(d.calls, 2);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32), 1);

    // The strength is still 0, so no record has changed the nested Halvent and a new one with its
    // defaults can serve as the reference.
    StageRig<HalventApi> speaker;
    ASSERT_EQ(speaker.set(SVK_PARAM_BUFFER_LATENCY_I32, 0), 0);
    ASSERT_EQ(speaker.set(SVK_PARAM_HALVENT_MODE_I32, 1), 0);
    EXPECT_EQ(speaker.run(in, {kN}), out);

    d.device = 0;
    rig.run(noiseChannels(2, kN, 3), {kN});
    // The answer 0 leads to mode 0 although the strength is 0; a device change made by parameter
    // at strength 0 leads to mode 2 instead.
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0);
    // Without a callback the device stays (the fallback is -1).
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, 0), 0);
    d.device = 1;
    rig.run(noiseChannels(2, kN, 3), {kN});
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_MODE_I32), 0);
    // Two calls in the first run, one with the answer 0, none after the removal.
    EXPECT_EQ(d.calls, 3);
}

TEST(SVKVirtualizer, StrengthTableCanBeReplaced)
{
    Rig rig;
    // Value-initialised, so the equaliser pointers that are not set below are null.
    svkVirtualizerStrengthCfg custom{};
    custom.halvent = SVKVirtualizerStrengthTable[0]->halvent;
    custom.halvent.nHeadphonePCEGain = 7;
    custom.halvent.nLimiter = 1;
    svkVirtualizerPEQCfg eq = svkVirtualizerPEQDefaultCfg;
    eq.nEnable = 1;
    eq.nPostGain = -3000;
    // Entry 0 goes with device 0, which is what a new stage starts with.
    custom.peq[0] = &eq;
    const svkVirtualizerStrengthCfg* table[10];
    // Ten entries with the same record, so the test does not depend on which of them strength 5
    // picks.
    for (auto& t : table) {
        t = &custom;
    }
    ASSERT_EQ(rig.set(SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 5), 0);
    // The new table takes effect at once, without a change of strength.
    ASSERT_EQ(setPointer(rig, SVK_PARAM_VIRTUALIZER_STRENGTH_TABLE, table), 0);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32), 7);
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_LIMITER_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_ENABLE_I32), 1);
    EXPECT_EQ(rig.get(SVK_PARAM_PEQ_POST_GAIN_I32), -3000);
    EXPECT_EQ(setPointer(rig, SVK_PARAM_VIRTUALIZER_STRENGTH_TABLE, nullptr), -2);
    ASSERT_EQ(SVKVirtualizer_API_SetParam(rig.stage, SVK_PARAM_RESET, nullptr), 0);
    // 0 instead of 7 shows that the reset went back to the built-in table.
    EXPECT_EQ(rig.get(SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32), 0);
}

TEST(SVKVirtualizer, RoutesIdsToHalventOrRefusesThem)
{
    Rig rig;
    // A result of 1 marks an id the stage does not take, 2 one that can be read but not set, and
    // -2 a bad value.
    struct Case {
        int32_t id, value, result;
    } cases[] = {
        {10000, 0, 1},        {SVK_PARAM_INPUT_SAMPLERATE_I32, 44100, 0},
        {SVK_PARAM_INPUT_CHANNELS_I32, 6, 0}, {SVK_PARAM_OUTPUT_CHANNELS_I32, 2, 2},
        {13001, 1, 1},        {14000, 0, 1}, {14006, 0, 1},
        {SVK_PARAM_VIRTUALIZER_STRENGTH_I32, 11, -2}, {SVK_PARAM_VIRTUALIZER_STRENGTH_I32, -1, -2},
        {SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, 12, -2}, {12015, 0, 2}, {17001, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.set(c.id, c.value), c.result) << c.id;
    }
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_SAMPLERATE_I32), 44100);
    EXPECT_EQ(rig.get(SVK_PARAM_INPUT_CHANNELS_I32), 6);
    // Still 0 after 11 and -1 were refused.
    EXPECT_EQ(rig.get(SVK_PARAM_VIRTUALIZER_STRENGTH_I32), 0);
    EXPECT_EQ(rig.get(12016), 2);
    int32_t v = 0;
    EXPECT_EQ(SVKVirtualizer_API_GetParam(rig.stage, 13001, &v), 1);
    EXPECT_EQ(SVKVirtualizer_API_GetParam(rig.stage, SVK_PARAM_RESET, &v), -5);
    EXPECT_EQ(SVKVirtualizer_API_GetParam(rig.stage, SVK_PARAM_HALVENT_HEADPHONE_RESET, &v), -5);
    EXPECT_EQ(SVKVirtualizer_API_GetParam(rig.stage, SVK_PARAM_VIRTUALIZER_STRENGTH_I32, nullptr), -2);
    EXPECT_EQ(SVKVirtualizer_API_SetParam(nullptr, SVK_PARAM_VIRTUALIZER_STRENGTH_I32, &v), -2);
    EXPECT_EQ(SVKVirtualizer_API_SetParam(rig.stage, SVK_PARAM_VIRTUALIZER_STRENGTH_I32, nullptr), -2);
    EXPECT_EQ(SVKVirtualizer_API_Process(nullptr, nullptr, 1, 1, nullptr, 1, 2, 0), -2);
}

TEST(SVKVirtualizer, NestsHalventAndTheEqualiserInOneBlock)
{
    EXPECT_EQ(SVKVirtualizer_API_Create(nullptr), -2);
    // One block holds the virtualizer's context and the whole Halvent block, so its size must
    // cover both.
    EXPECT_GE(SVKVirtualizer_API_GetSizeOf(), SVKHalvent_API_GetSizeOf() + sizeof(SVKVirtualizerContext));
    std::vector<unsigned char> block(SVKVirtualizer_API_GetSizeOf() + 32);
    unsigned char* aligned = block.data() + (16 - reinterpret_cast<uintptr_t>(block.data()) % 16) % 16;
    EXPECT_EQ(SVKVirtualizer_API_Initialize(aligned + 4), -4);
    ASSERT_EQ(SVKVirtualizer_API_Initialize(aligned), 0);
    auto* v = reinterpret_cast<SVKVirtualizerContext*>(aligned);
    auto* h = static_cast<unsigned char*>(v->pHalvent);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 16, 0u);
    EXPECT_GE(h, aligned + sizeof(SVKVirtualizerContext));
    auto* eq = static_cast<unsigned char*>(reinterpret_cast<SVKHalventContext*>(h)->pEq);
    // The equaliser sits innermost, and its end must still lie within the size that the
    // virtualizer reports.
    EXPECT_LE(eq + SVKPEQ_API_GetSizeOf(), aligned + SVKVirtualizer_API_GetSizeOf());
    EXPECT_EQ(SVKVirtualizer_API_Deinitialize(aligned), 0);
    EXPECT_EQ(SVKVirtualizer_API_Deinitialize(nullptr), -2);
    EXPECT_EQ(SVKVirtualizer_API_Destroy(nullptr), -2);
}

}  // namespace
