/*
 * Turns the host's status numbers into parameter writes on the pipeline. Constant tables hold the
 * values, small helpers send them one by one, and the exported routines pick the table for a
 * status. The equaliser routines take a handle, while the Halvent and boost routines work on the
 * shared myInstance. Statuses outside the ordinary ones go on to the certification routines, which
 * change settings belonging to other parts too, so the order in which the host calls these
 * routines decides the final state.
 */
#include <android/log.h>

#include <cstddef>
#include <cstdint>

#include "SVKHost.h"
#include "SVKParamIds.h"
#include "SVKPipeline.h"

namespace {

// One parameter write; arrays of these are sent in order.
struct Step {
    int32_t id;
    int32_t value;
};

struct Band {
    int32_t type;
    int32_t freq;  // 0.001 Hz
    int32_t q;     // 0.001
    int32_t gain;  // 0.001 dB
};

// A complete equaliser setting. The four bands match the band count and the loop in applyPeq, so
// the three must change together.
struct PeqTuning {
    int32_t preGain;
    int32_t postGain;
    Band bands[4];
};

// In the units of Band, the first entry reads as 80 Hz, a Q of 1 and -20 dB, the second as 300 Hz,
// a Q of 1 and +4 dB.
constexpr PeqTuning kPeqSpeaker = {
    1, -2000, {{1, 80000, 1000, -20000}, {0, 300000, 1000, 4000}, {0, 2000000, 1000, -100}, {0, 10000000, 3000, -2000}}};

// One row for each headphone mode from 1 to 4, picked with hp_mode - 1.
constexpr PeqTuning kPeqHeadphone[4] = {
    {-3000, 6000, {{0, 80000, 1000, 3000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 3000}, {2, 7000000, 1000, 4000}}},
    {-3000, 6000, {{0, 80000, 1000, 4000}, {0, 200000, 1000, 4000}, {0, 4000000, 1000, 3000}, {2, 7000000, 1000, 4000}}},
    {-3000, 6000, {{0, 80000, 1000, 3000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 2000}, {2, 7000000, 1000, 1000}}},
    {-3000, 6000, {{0, 80000, 1000, 5000}, {0, 120000, 1000, 3000}, {0, 1000000, 2000, 3000}, {0, 7000000, 1000, 4000}}},
};

// Headphone settings, ids 11002 to 11008 in order; the last row serves
// every mode but 1 to 3.
constexpr int32_t kHalventHeadphone[4][7] = {
    {2, 6, 100, 1, 1, 1, 0}, {3, 7, 100, 1, 6, 1, 0}, {3, 3, 100, 1, 2, 1, 0}, {1, 4, 100, 1, 1, 1, 0}};
// Speaker settings, ids 11022 to 11029 in order.
constexpr int32_t kHalventSpeaker[8] = {0, 2, 200, 1, 5, 1, 1, 0};

// One certification setting: the status that selects it, the line to log, the mode to set and a
// run of values for consecutive ids.
struct CertTuning {
    int32_t status;
    const char* text;
    int32_t mode;
    int32_t firstId;
    int32_t values[8];
    // How many of the values are sent. Headphone rows use 7 of the 8 slots, and the zero left in
    // the last one is not written.
    int32_t count;
};

// The statuses are distinct, so at most one row matches. The mode agrees with the id range: 0 with
// the headphone ids, 1 with the speaker ids.
constexpr CertTuning kHalventCert[] = {
    {6, "SC EFFECT_HALVENT_HEADPHONE_CERT1", 0, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, {0, 0, 100, 1, 3, 1, 0}, 7},
    {7, "SC EFFECT_HALVENT_HEADPHONE_CERT2", 0, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, {0, 4, 100, 1, 3, 1, 0}, 7},
    {8, "SC EFFECT_HALVENT_HEADPHONE_CERT3", 0, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, {5, 0, 100, 1, 3, 1, 0}, 7},
    {10, "SC EFFECT_HALVENT_SPEAKER_CERT1", 1, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, {0, 0, 100, 0, 20, 1, 1, 0}, 8},
    {11, "SC EFFECT_HALVENT_SPEAKER_CERT2", 1, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, {0, 5, 100, 0, 20, 1, 1, 0}, 8},
    {12, "SC EFFECT_HALVENT_SPEAKER_CERT3", 1, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, {5, 0, 100, 0, 20, 1, 1, 0}, 8},
    {13, "SC EFFECT_HALVENT_SPEAKER_CERT4", 1, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, {0, 0, 100, 0, 10, 1, 1, 0}, 8},
};

// Common ground for the Halvent certification settings: boost and equaliser off and their gains at
// 0, so that an earlier tuning does not colour the result.
constexpr Step kCertNeutral[] = {{SVK_PARAM_BOOST_ENABLE_I32, 0},
                                 {SVK_PARAM_PEQ_ENABLE_I32, 0},
                                 {SVK_PARAM_PEQ_PRE_GAIN_I32, 0},
                                 {SVK_PARAM_PEQ_POST_GAIN_I32, 0},
                                 {SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, 0}};

constexpr Step kHalventOff[] = {{SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, 1},
                                {SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, 0},
                                {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 0},
                                {SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32, 0},
                                {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 0}};

// Sets up the boost alone: equaliser off and virtualizer bypassed, with a boost gain of 4 where
// the ordinary setting uses 3.
constexpr Step kBoostCert[] = {{SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -60},
                               {SVK_PARAM_PEQ_PRE_GAIN_I32, 0},
                               {SVK_PARAM_PEQ_POST_GAIN_I32, 0},
                               {SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, 1},
                               {SVK_PARAM_PEQ_ENABLE_I32, 0},
                               {SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, 0},
                               {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 0},
                               {SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32, 0},
                               {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, 0},
                               {SVK_PARAM_BOOST_ENABLE_I32, 1},
                               {SVK_PARAM_BOOST_GAIN_I32, 4},
                               {SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32, 1}};

int32_t set(void* handle, int32_t id, int32_t value)
{
    return SVKPipeline_API_SetParam(handle, id, &value);
}

// Sends each step even if an earlier one failed, and returns only the code of the last, so an
// earlier error does not reach the caller.
template <size_t N>
int32_t apply(void* handle, const Step (&steps)[N])
{
    int32_t result = 0;
    for (const Step& s : steps) {
        result = set(handle, s.id, s.value);
    }
    return result;
}

// Consecutive ids from firstId, one value each.
int32_t applyRun(void* handle, int32_t firstId, const int32_t* values, int count)
{
    // As in apply, the code of the last write is what comes back; it stays 0 when count is 0.
    int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        // For the first headphone row, 2 goes to id 11002, 6 to 11003 and 100 to 11004. The order
        // of the values in a table is therefore part of its meaning.
        result = set(handle, firstId + i, values[i]);
    }
    return result;
}

void logLine(const char* text)
{
    __android_log_write(ANDROID_LOG_ERROR, nullptr, text);
}

// Writes the settings common to the whole equaliser first, then the bands one after another. The
// result is the code of the last band's gain.
int32_t applyPeq(void* handle, const PeqTuning& t)
{
    const Step head[] = {{SVK_PARAM_PEQ_PRE_GAIN_I32, t.preGain},
                         {SVK_PARAM_PEQ_POST_GAIN_I32, t.postGain},
                         {SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32, -1},
                         {SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32, -1},
                         {SVK_PARAM_PEQ_BANDS_I32, 4}};
    int32_t result = apply(handle, head);
    for (int b = 0; b < 4; ++b) {
        const Band& band = t.bands[b];
        // The type, frequency, Q and gain ids are the same for each band, so the band has to be
        // selected before they are written.
        const Step steps[] = {{SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b},
                              {SVK_PARAM_PEQ_FILTER_T_I32, band.type},
                              {SVK_PARAM_PEQ_FILTER_F_I32, band.freq},
                              {SVK_PARAM_PEQ_FILTER_Q_I32, band.q},
                              {SVK_PARAM_PEQ_FILTER_G_I32, band.gain}};
        result = apply(handle, steps);
    }
    return result;
}

}  // namespace

extern "C" {

int32_t svk_SetParas_PEQ_speaker(void* handle)
{
    logLine("k52804417 svk_SetParas_PEQ");
    set(handle, SVK_PARAM_PEQ_ENABLE_I32, 1);
    return applyPeq(handle, kPeqSpeaker);
}

int32_t svk_SetParas_PEQ_headphone(void* handle, int32_t hp_mode)
{
    logLine("k52804417 svk_SetParas_PEQ");
    const int32_t result = set(handle, SVK_PARAM_PEQ_ENABLE_I32, 1);
    // Keeps the table index in range. For other modes the equaliser is switched on but keeps the
    // bands and gains it already had.
    if (hp_mode < 1 || hp_mode > 4) {
        return result;
    }
    return applyPeq(handle, kPeqHeadphone[hp_mode - 1]);
}

int32_t svk_SetParas_Halvent(int32_t halvent_status, int32_t hp_mode)
{
    void* h = myInstance;
    // Lifts a bypass left by an earlier off or boost certification setting. The headphone, speaker
    // and certification paths rely on this, as they do not write the bypass themselves; the off
    // case sets it again.
    int32_t result = set(h, SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, 0);
    switch (halvent_status) {
    case SVK_HALVENT_STATUS_OFF:
        result = apply(h, kHalventOff);
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "k52804417 SVKPipeline_API_SetParam bypass, err_msg = %d\n",
                            result);
        return result;
    case SVK_HALVENT_STATUS_HEADPHONE: {
        set(h, SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -60);
        result = set(h, SVK_PARAM_HALVENT_MODE_I32, 0);
        __android_log_print(ANDROID_LOG_ERROR, nullptr,
                            "k52804417 SVKPipeline_API_SetParam EFFECT_HALVENT_HEADPHONE_ON, err_msg = %d\n", result);
        // Modes 1 to 3 have rows of their own; 4 and anything out of range, such as 0, use row 3.
        // This differs from the equaliser, which leaves its tuning alone for an unknown mode.
        const int row = hp_mode >= 1 && hp_mode <= 3 ? hp_mode - 1 : 3;
        return applyRun(h, SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, kHalventHeadphone[row], 7);
    }
    // The headphone mode has no effect on the speaker settings.
    case SVK_HALVENT_STATUS_SPEAKER: {
        result = set(h, SVK_PARAM_HALVENT_MODE_I32, 1);
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "k52804417 SVKPipeline_API_SetParam 011, err_msg = %d\n",
                            result);
        applyRun(h, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, kHalventSpeaker, 8);
        int32_t limiter = 0;
        // The limiter is read back for the log only, and the code returned is that of this read.
        result = SVKPipeline_API_GetParam(h, SVK_PARAM_HALVENT_LIMITER_I32, &limiter);
        __android_log_print(ANDROID_LOG_ERROR, nullptr,
                            "k52804417 SVK_PARAM_HALVENT_LIMITER_I32 speaker = %d error_msg = %d\n", limiter, result);
        return result;
    }
    default:
        return svk_SetParas_HalventCert(halvent_status);
    }
}

int32_t svk_SetParas_HalventCert(int32_t halvent_status)
{
    void* h = myInstance;
    // Runs before the lookup, so a status without a row, such as 9, still gets these neutral
    // settings. It also undoes the equaliser the host has just switched on, which is why the host
    // tunes that first.
    int32_t result = apply(h, kCertNeutral);
    for (const CertTuning& c : kHalventCert) {
        if (c.status == halvent_status) {
            logLine(c.text);
            set(h, SVK_PARAM_HALVENT_MODE_I32, c.mode);
            result = applyRun(h, c.firstId, c.values, c.count);
        }
    }
    return result;
}

// Off only clears the enable flag and leaves gain and protection factor as they were; on writes
// them afresh. Other values are handed to the certification routine.
int32_t svk_SetParas_Boost(int32_t boost_status)
{
    void* h = myInstance;
    if (boost_status == SVK_BOOST_STATUS_OFF) {
        const int32_t result = set(h, SVK_PARAM_BOOST_ENABLE_I32, 0);
        logLine("k52804417 svk_SetParas_Boost off");
        return result;
    }
    if (boost_status != SVK_BOOST_STATUS_ON) {
        return svk_SetParas_BoostCert(boost_status);
    }
    set(h, SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, -120);
    // The master volume of -120 just written replaces the -60 of the headphone setting when the
    // host tunes both, as the boost comes second.
    int32_t result = set(h, SVK_PARAM_BOOST_ENABLE_I32, 1);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "k52804417 svk_SetParas_Boost err_msg1 = %d, n =%d\n", result, 1);
    result = set(h, SVK_PARAM_BOOST_GAIN_I32, 3);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "k52804417 svk_SetParas_Boost err_msg2 = %d\n", result);
    result = set(h, SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32, 1);
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "k52804417 svk_SetParas_Boost error_msg3 = %d\n", result);
    return result;
}

// Only status 14 has a setting. Other values return 0 without touching the pipeline, so a 0 here
// does not prove that anything was written.
int32_t svk_SetParas_BoostCert(int32_t boost_status)
{
    if (boost_status != 14) {
        return 0;
    }
    logLine("SC EFFECT_BOOST_CERT1");
    return apply(myInstance, kBoostCert);
}

}  // extern "C"
