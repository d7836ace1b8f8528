/*
 * Runs a headphone or speaker virtualizer followed by a nested equaliser, and manages the settings
 * of this stage. Initialize has to come first, because the other calls rely on the equaliser
 * handle, buffer tables and channel pointers it sets up. Parameter writes pass through setParam,
 * which keeps the readable settings in cfg in step with the derived values the processing blocks
 * use, and clears flags where a block must set itself up again. Process gives the caller's samples
 * to the I/O buffer together with processFrame, which works on one fixed-length frame in the
 * context's channel buffers. Ids unknown here go on to the equaliser.
 */
#include "SVKHalvent.h"

#include <cstring>

#include "SVKPCMUtility.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "svkPppApiRange.h"

namespace {

using namespace svkparam;

// Settings records receive this text as a pointer, not a copy; static storage keeps it valid after
// an instance is gone.
const char kDescription[] = "SVK Halvent and ParametricEQ 32bit fixed-point CORTEX-A8";
const char kVersion[] =
    "2.01.18 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n  Checksum 4db40880bf64942af4fcaaed9408ae6b";

// Samples per channel in one processFrame call; the loops and copies below and the I/O buffer set
// up in Initialize all have to agree on it.
constexpr int kN = SVK_HALVENT_FRAME;
// The value 1.0 in a fixed-point format with 27 fraction bits.
constexpr int32_t kQ27 = 1 << 27;
// Limits of a signed 24-bit sample, 8388607 and -8388608, kept in a 32-bit word.
constexpr int32_t kOutMax = (1 << 23) - 1;
constexpr int32_t kOutMin = -(1 << 23);

SVKHalventContext* ctx(void* instance)
{
    // The cast checks nothing; the entry points below deal with a null instance before they get
    // here.
    return static_cast<SVKHalventContext*>(instance);
}

// Turns a setting in tenths into Q27: 5 gives 67108864, which is 0.5. The multiplication comes
// first to keep precision, and its product fits 32 bits for settings up to 15.
int32_t pceGain(int32_t setting)
{
    return (setting * kQ27) / 10;
}

// Same scale as pceGain but three times as strong: 5 gives 201326592, or 1.5 in Q27. Dividing
// before the factor of 3 keeps the intermediate product within the same bound.
int32_t vlfeGain(int32_t setting)
{
    return ((setting * kQ27) / 10) * 3;
}

// Setting 2 forces the upmix on and 1 leaves it to the channel count: on for mono and stereo, off
// from three channels up. Other values turn it off.
int32_t upmixEnabled(int32_t setting, int32_t channels)
{
    return setting == 2 || (setting == 1 && channels < 3);
}

// An explicit 1 or 2 is kept. Anything else is automatic and picks 1 for mono and 2 for more
// channels.
int32_t upmixOption(int32_t setting, int32_t channels)
{
    if (setting == 1 || setting == 2) {
        return setting;
    }
    return channels == 1 ? 1 : 2;
}

// Touches neither settings nor samples. The reverb has a marker of its own so that it can be
// restarted alone when its gain leaves zero.
void clearHeadphoneFlags(SVKHalventContext* h)
{
    h->headphone.nMarker = 0;
    h->headphone.nReverbMarker = 0;
    h->headphone.pce.nInitialised = 0;
    h->headphone.vlfe.nInitialised = 0;
    h->headphone.upmix.nInitialised = 0;
}

void clearSpeakerFlags(SVKHalventContext* h)
{
    h->speaker.nMarker = 0;
    h->speaker.pce.nInitialised = 0;
    h->speaker.vlfe.nInitialised = 0;
    h->speaker.upmix.nInitialised = 0;
}

void clearAllFlags(SVKHalventContext* h)
{
    clearHeadphoneFlags(h);
    clearSpeakerFlags(h);
}

// 1 or 2 channels: left, right; 5 or 6: centre, left, right, left
// surround, right surround, low frequency.
void layOutTables(SVKHalventContext* h)
{
    const int32_t channels = h->cfg.common.nInChannels;
    // Mono fills both entries as well; the channel count that configureIo passes along tells how
    // many input entries count.
    if (channels <= 2) {
        const int order[2] = {SVK_HLV_CH_LEFT, SVK_HLV_CH_RIGHT};
        for (int k = 0; k < SVK_HALVENT_INPUTS; ++k) {
            h->pIn[k] = k < 2 ? h->channels[order[k]] : nullptr;
        }
    } else {
        const int order[SVK_HALVENT_INPUTS] = {SVK_HLV_CH_CENTER,         SVK_HLV_CH_LEFT,
                                               SVK_HLV_CH_RIGHT,          SVK_HLV_CH_SURROUND_LEFT,
                                               SVK_HLV_CH_SURROUND_RIGHT, SVK_HLV_CH_LFE};
        for (int k = 0; k < SVK_HALVENT_INPUTS; ++k) {
            h->pIn[k] = h->channels[order[k]];
        }
    }
    // The output is stereo for every input layout, so these two entries do not depend on the
    // channel count.
    h->pOut[0] = h->channels[SVK_HLV_CH_OUT_LEFT];
    h->pOut[1] = h->channels[SVK_HLV_CH_OUT_RIGHT];
}

void configureIo(SVKHalventContext* h)
{
    // Must follow layOutTables whenever the channel count has changed, so that the count and the
    // pointer table describe the same layout.
    SVKIOBufferCfgParamsReset(&h->io, h->cfg.common.nInChannels, h->cfg.common.nOutChannels, h->pIn, h->pOut);
}

// PCE and VLFE off, the VLFE at its 100 Hz roll-off without protection.
void blocksOff(SVKPCEState& pce, SVKVLFEState& vlfe)
{
    // The nInitialised flags are left alone here; the reset ids clear them separately through the
    // flag functions.
    pce.nGain = 0;
    pce.nEnabled = 0;
    vlfe.nGain = 0;
    vlfe.nEnabled = 0;
    vlfe.nRollOff = 100;
    vlfe.nSpkrProtect = 0;
}

// Writes each default twice: into cfg, where getParam reads it, and in derived form into the state
// the virtualizer works from. The channel count must already be set, because the upmix values
// depend on it.
void headphoneDefaults(SVKHalventContext* h)
{
    svkHalventCfg& c = h->cfg;
    c.nHeadphonePCEGain = 0;
    c.nHeadphoneVLFEGain = 0;
    c.nHeadphoneVLFERollOff = 100;
    c.nHeadphoneVLFESpkrProtect = 0;
    c.nHeadphoneReverbGain = 5;
    c.nHeadphoneUpMix = 1;
    c.nHeadphoneUpMixOpt = 0;
    SVKHalventHeadphoneState& s = h->headphone;
    // The default setting of 5 becomes 67108864, half of full gain.
    s.nReverbGain = pceGain(c.nHeadphoneReverbGain);
    s.nOutputCopy = 1;
    blocksOff(s.pce, s.vlfe);
    // With the default stereo input, the automatic settings switch the upmix on and choose option
    // 2.
    s.upmix.nEnabled = upmixEnabled(c.nHeadphoneUpMix, c.common.nInChannels);
    s.upmix.nOption = upmixOption(c.nHeadphoneUpMixOpt, c.common.nInChannels);
}

// The speaker counterpart of headphoneDefaults, with the same need for a valid channel count.
// Angle and centre setting are stored unscaled in both places.
void speakerDefaults(SVKHalventContext* h)
{
    svkHalventCfg& c = h->cfg;
    c.nSpeakerPCEGain = 0;
    c.nSpeakerVLFEGain = 0;
    c.nSpeakerVLFERollOff = 100;
    c.nSpeakerVLFESpkrProtect = 0;
    c.nSpeakerSpkrAngle = 20;
    c.nSpeakerCenterSpatial = 1;
    c.nSpeakerUpMix = 1;
    c.nSpeakerUpMixOpt = 0;
    SVKHalventSpeakerState& s = h->speaker;
    s.nSpeakerAngle = 20;
    s.nCenterSpatial = 1;
    s.nOutputCopy = 1;
    blocksOff(s.pce, s.vlfe);
    s.upmix.nEnabled = upmixEnabled(c.nSpeakerUpMix, c.common.nInChannels);
    s.upmix.nOption = upmixOption(c.nSpeakerUpMixOpt, c.common.nInChannels);
}

// Restores this stage's settings and derived values but leaves flags, samples and the equaliser to
// the caller.
void setDefaults(SVKHalventContext* h)
{
    svkHalventCfg& c = h->cfg;
    c.nMode = SVK_HALVENT_MODE_HEADPHONE;
    c.nBypassVirtualizer = 0;
    c.nLimiter = 1;
    // The shared fields come before the two calls at the end, which read nInChannels from here.
    CommonCfg& k = c.common;
    k.nInSampleRate = 48000;
    k.nInChannels = 2;
    k.nInChannelMask = 0x6;
    k.nOutSampleRate = 48000;
    k.nOutChannels = 2;
    k.nOutChannelMask = 0x6;
    k.nBufferLatency = kN;
    k.nMinFrameSize = 1;
    k.nAlgorithmLatency = 0;
    k.LibraryDescriptionString = kDescription;
    k.LibraryVersionString = kVersion;
    headphoneDefaults(h);
    speakerDefaults(h);
}

int32_t passToEq(SVKHalventContext* h, int32_t id, const void* value)
{
    return SVKPEQ_API_SetParam(h->pEq, id, value);
}

// Makes the blocks start over while the settings stay as they are. The equaliser is told too, with
// a null value since this id carries no data, and its answer becomes the result.
int32_t clearStateAll(SVKHalventContext* h)
{
    clearAllFlags(h);
    layOutTables(h);
    return passToEq(h, SVK_PARAM_CLEAR_STATE, nullptr);
}

// A new layout leaves no samples of the old one behind: the virtualizers
// read the buffers of channels the input does not carry as silence.
int32_t reconfigureChannels(SVKHalventContext* h)
{
    std::memset(h->channels, 0, sizeof h->channels);
    // The tables are rebuilt before the I/O buffer is configured from them.
    layOutTables(h);
    configureIo(h);
    const svkHalventCfg& c = h->cfg;
    const int32_t channels = c.common.nInChannels;
    // Just the automatic choices, upmix 1 and option 0, depend on the channel count; explicit ones
    // stay. Going from 2 to 6 channels with upmix 1 turns the upmix off, and going from 2 to 1
    // with option 0 moves the option from 2 to 1.
    if (c.nHeadphoneUpMix == 1) {
        h->headphone.upmix.nEnabled = upmixEnabled(1, channels);
    }
    if (c.nSpeakerUpMix == 1) {
        h->speaker.upmix.nEnabled = upmixEnabled(1, channels);
    }
    if (c.nHeadphoneUpMixOpt == 0) {
        h->headphone.upmix.nOption = upmixOption(0, channels);
    }
    if (c.nSpeakerUpMixOpt == 0) {
        h->speaker.upmix.nOption = upmixOption(0, channels);
    }
    return clearStateAll(h);
}

// The range check answers zero for an acceptable value.
bool fails(const void* value, const svkPppApiRange& range)
{
    return svkPppApiRangeCheck(value, &range) != 0;
}

// The per-virtualizer settings share their handling; these say which
// virtualizer's fields an id touches.
struct Side {
    // These pointers down to upmixOpt lead into cfg and hold the values as the caller set them;
    // the state pointers after them hold what the blocks run with. They point into the context, so
    // a Side is built for one call and not kept.
    int32_t* pce;
    int32_t* vlfe;
    int32_t* rollOff;
    int32_t* protect;
    int32_t* upmix;
    int32_t* upmixOpt;
    SVKPCEState* pceState;
    SVKVLFEState* vlfeState;
    SVKPanorvexState* upmixState;
};

// The order has to match the declaration of Side exactly. The leading pointers share one type, so
// two swapped entries would still compile and would redirect a setting silently.
Side headphoneSide(SVKHalventContext* h)
{
    svkHalventCfg& c = h->cfg;
    SVKHalventHeadphoneState& s = h->headphone;
    return {&c.nHeadphonePCEGain, &c.nHeadphoneVLFEGain, &c.nHeadphoneVLFERollOff, &c.nHeadphoneVLFESpkrProtect,
            &c.nHeadphoneUpMix,   &c.nHeadphoneUpMixOpt, &s.pce,  &s.vlfe, &s.upmix};
}

Side speakerSide(SVKHalventContext* h)
{
    svkHalventCfg& c = h->cfg;
    SVKHalventSpeakerState& s = h->speaker;
    return {&c.nSpeakerPCEGain, &c.nSpeakerVLFEGain, &c.nSpeakerVLFERollOff, &c.nSpeakerVLFESpkrProtect,
            &c.nSpeakerUpMix,   &c.nSpeakerUpMixOpt, &s.pce,  &s.vlfe, &s.upmix};
}

// Ids 11002 to 11008 and 11022 to 11029 apart from the speaker-only ones;
// `field` is the offset from 11002 (headphone) or 11022 (speaker).
int32_t setSideParam(const Side& s, int32_t field, int32_t v)
{
    // The callers pass the distance from their PCE gain id, so the four ids of a side must stay
    // consecutive and in this order.
    switch (field) {
    case 0:  // PCE gain
        // Setting the same value again changes nothing, so a caller may repeat its settings
        // without disturbing a running block.
        if (v == *s.pce) {
            return 0;
        }
        // A block with gain zero is disabled, so whatever it remembers dates from before the
        // pause; clearing the flag makes it start fresh. A change such as 3 to 5 keeps the state
        // and alters the gain alone.
        if (*s.pce == 0) {
            s.pceState->nInitialised = 0;
        }
        *s.pce = v;
        s.pceState->nGain = pceGain(v);
        s.pceState->nEnabled = v != 0;
        return 0;
    case 1:  // VLFE gain
        if (v == *s.vlfe) {
            return 0;
        }
        // Same rule as for the PCE: a fresh start when the gain leaves zero, none between two
        // nonzero gains.
        if (*s.vlfe == 0) {
            s.vlfeState->nInitialised = 0;
        }
        *s.vlfe = v;
        s.vlfeState->nGain = vlfeGain(v);
        s.vlfeState->nEnabled = v != 0;
        return 0;
    case 2:  // VLFE roll-off
        if (v == *s.rollOff) {
            return 0;
        }
        *s.rollOff = v;
        s.vlfeState->nRollOff = v;
        // A new roll-off needs a new setup whatever the gain is; on the bypass path processFrame
        // runs InitSVKVirtualLFE when it finds this flag clear.
        s.vlfeState->nInitialised = 0;
        return 0;
    case 3:  // VLFE speaker protection
        *s.protect = v;
        // cfg keeps the value as given while the block sees 0 or 1. No restart is requested for
        // this switch.
        s.vlfeState->nSpkrProtect = v != 0;
        return 0;
    default:
        break;
    }
    return 0;
}

// Compares the effective state before and after, not the setting. On stereo, moving from 1 to 2
// leaves the upmix on and undisturbed; from 0 to 1 turns it on and requests a fresh start; on six
// channels 0 to 1 leaves it off.
int32_t setUpmix(SVKHalventContext* h, const Side& s, int32_t v)
{
    if (v == *s.upmix) {
        return 0;
    }
    *s.upmix = v;
    const int32_t was = s.upmixState->nEnabled;
    s.upmixState->nEnabled = upmixEnabled(v, h->cfg.common.nInChannels);
    if (!was && s.upmixState->nEnabled) {
        s.upmixState->nInitialised = 0;
    }
    return 0;
}

// Changes the option without a restart. On stereo, going from 0 to 2 alters the stored setting
// while the effective option remains 2.
int32_t setUpmixOpt(SVKHalventContext* h, const Side& s, int32_t v)
{
    if (v == *s.upmixOpt) {
        return 0;
    }
    *s.upmixOpt = v;
    s.upmixState->nOption = upmixOption(v, h->cfg.common.nInChannels);
    return 0;
}

// Pairs a parameter id with the limits its value has to meet.
struct RangedId {
    int32_t id;
    const svkPppApiRange* range;
};

// Finds the limits for an id by linear search. A null result means that setParam makes no range
// check of its own, as for the buffer latency, the reset ids and the ids meant for the equaliser.
const svkPppApiRange* rangeOf(int32_t id)
{
    static const RangedId kRanged[] = {
        {SVK_PARAM_INPUT_SAMPLERATE_I32, &svkPppApiRange_HLV_SVK_PARAM_INPUT_SAMPLERATE_I32},
        {SVK_PARAM_INPUT_CHANNELS_I32, &svkPppApiRange_HLV_SVK_PARAM_INPUT_CHANNELS_I32},
        {SVK_PARAM_INPUT_CHANNEL_MASK_I64, &svkPppApiRange_HLV_SVK_PARAM_INPUT_CHANNEL_MASK_I64},
        {SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32},
        {SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32},
        {SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32},
        {SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32,
         &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32},
        {SVK_PARAM_HALVENT_MODE_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_MODE_I32},
        {SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32},
        {SVK_PARAM_HALVENT_LIMITER_I32, &svkPppApiRange_HLV_SVK_PARAM_HALVENT_LIMITER_I32},
    };
    for (const RangedId& r : kRanged) {
        if (r.id == id) {
            return r.range;
        }
    }
    return nullptr;
}

// Declared early because the two functions call each other: setParam hands a whole record to
// setConfig, which applies it through setParam.
int32_t setConfig(SVKHalventContext* h, const svkHalventCfg& c);

// Applies one parameter. Most cases compare with cfg first and return 0 on an unchanged value, so
// that repeated writes do not restart the processing.
int32_t setParam(SVKHalventContext* h, int32_t id, const void* value)
{
    // Checked before anything is stored, so a value outside its limits leaves settings and state
    // as they were.
    if (const svkPppApiRange* range = rangeOf(id)) {
        if (fails(value, *range)) {
            return SVK_API_ERR_BAD_ARG;
        }
    }
    svkHalventCfg& c = h->cfg;
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32: {
        const int32_t rate = readI32(value);
        // An unchanged rate ends here and does not reach the equaliser.
        if (rate == c.common.nInSampleRate) {
            return 0;
        }
        c.common.nInSampleRate = rate;
        // The stage does not resample, so the output rate follows the input rate.
        c.common.nOutSampleRate = rate;
        clearAllFlags(h);
        // The equaliser needs the new rate as well. Its answer is what the caller gets; the result
        // of the state clearing that follows success is not reported.
        const int32_t result = passToEq(h, id, value);
        if (result >= 0) {
            clearStateAll(h);
        }
        return result;
    }
    case SVK_PARAM_INPUT_CHANNELS_I32: {
        const int32_t n = readI32(value);
        if (n == c.common.nInChannels) {
            return 0;
        }
        c.common.nInChannels = n;
        // Count and mask describe the same layout, so setting one derives the other; the mask case
        // below does it the other way round.
        c.common.nInChannelMask = svkStageMaskForChannels(n);
        return reconfigureChannels(h);
    }
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64: {
        const int64_t mask = readI64(value);
        if (mask == c.common.nInChannelMask) {
            return 0;
        }
        c.common.nInChannelMask = mask;
        c.common.nInChannels = svkStageChannelsForMask(mask);
        return reconfigureChannels(h);
    }
    // Known ids that cannot be written. Listing them here keeps them from falling through to the
    // equaliser.
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32:
    case SVK_PARAM_OUTPUT_CHANNELS_I32:
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64:
    case SVK_PARAM_MIN_FRAME_SIZE_I32:
    case SVK_PARAM_ALGORITHM_LATENCY_I32:
    case SVK_PARAM_LIBRARY_DESCRIPTION_STRING:
    case SVK_PARAM_LIBRARY_VERSION_STRING:
        return SVK_API_ID_NOT_AVAILABLE;
    case SVK_PARAM_RESET: {
        // Remembered because setDefaults puts the count back to 2. After six-channel use the
        // comparison below is 6 against 2, and the buffers are cleared and reconfigured.
        const int32_t channels = c.common.nInChannels;
        setDefaults(h);
        layOutTables(h);
        // The frame buffer must take as many input channels as the stage
        // now reports, or it would read past a caller's two pointers.
        if (channels != c.common.nInChannels) {
            std::memset(h->channels, 0, sizeof h->channels);
            configureIo(h);
        }
        // The equaliser comes back disabled; its mirror follows.
        const int32_t result = passToEq(h, id, value);
        if (result >= 0) {
            h->nEqEnabled = 0;
        }
        return result;
    }
    case SVK_PARAM_CLEAR_STATE:
        return clearStateAll(h);
    case SVK_PARAM_BUFFER_LATENCY_I32:
        // Both fields are passed by address so that the I/O buffer can record the latency and
        // minimum frame size it settles on.
        SVKIOBufferUpdateandConfigure(&h->io, readI32(value), &c.common.nBufferLatency, &c.common.nMinFrameSize);
        return 0;
    // Resets this virtualizer's settings and flags; the speaker side, the shared fields and the
    // equaliser keep theirs. The speaker reset mirrors it.
    case SVK_PARAM_HALVENT_HEADPHONE_RESET:
        headphoneDefaults(h);
        clearHeadphoneFlags(h);
        layOutTables(h);
        return 0;
    case SVK_PARAM_HALVENT_SPEAKER_RESET:
        speakerDefaults(h);
        clearSpeakerFlags(h);
        layOutTables(h);
        return 0;
    case SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32:
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32:
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32:
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32:
        return setSideParam(headphoneSide(h), id - SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, readI32(value));
    case SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32:
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32:
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32:
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32:
        return setSideParam(speakerSide(h), id - SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, readI32(value));
    case SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32: {
        const int32_t v = readI32(value);
        if (v == c.nHeadphoneReverbGain) {
            return 0;
        }
        // Coming back from zero restarts the reverb alone through its own marker, while the rest
        // of the headphone virtualizer runs on.
        if (c.nHeadphoneReverbGain == 0) {
            h->headphone.nReverbMarker = 0;
        }
        c.nHeadphoneReverbGain = v;
        h->headphone.nReverbGain = pceGain(v);
        return 0;
    }
    case SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32:
        return setUpmix(h, headphoneSide(h), readI32(value));
    case SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32:
        return setUpmix(h, speakerSide(h), readI32(value));
    case SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32:
        return setUpmixOpt(h, headphoneSide(h), readI32(value));
    case SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32:
        return setUpmixOpt(h, speakerSide(h), readI32(value));
    case SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32: {
        const int32_t v = readI32(value);
        if (v == c.nSpeakerSpkrAngle) {
            return 0;
        }
        c.nSpeakerSpkrAngle = v;
        h->speaker.nSpeakerAngle = v;
        // The angle affects how the virtualizer is set up, so its marker is cleared; the centre
        // setting below changes without that.
        h->speaker.nMarker = 0;
        return 0;
    }
    case SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32: {
        const int32_t v = readI32(value);
        if (v == c.nSpeakerCenterSpatial) {
            return 0;
        }
        c.nSpeakerCenterSpatial = v;
        h->speaker.nCenterSpatial = v != 0;
        return 0;
    }
    case SVK_PARAM_HALVENT_MODE_I32: {
        const int32_t v = readI32(value);
        if (v == c.nMode) {
            return 0;
        }
        c.nMode = v;
        // Either virtualizer may have stood still for some time when the mode changes, so both
        // start over.
        clearAllFlags(h);
        return 0;
    }
    case SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32:
        // Read afresh in each processFrame call, like the limiter switch below, so the change
        // applies from the next frame without touching any flags.
        c.nBypassVirtualizer = readI32(value);
        return 0;
    case SVK_PARAM_HALVENT_LIMITER_I32:
        c.nLimiter = readI32(value);
        return 0;
    case SVK_PARAM_HALVENT_CONFIG: {
        svkHalventCfg record;
        // Copying first means that value needs no particular alignment, and that applying the
        // record cannot alter it midway if it overlaps the stage's own settings.
        std::memcpy(&record, value, sizeof record);
        return setConfig(h, record);
    }
    case SVK_PARAM_PEQ_ENABLE_I32: {
        const int32_t result = passToEq(h, id, value);
        // The mirror changes only after the equaliser has accepted the value. It is reduced to 0
        // or 1 because processFrame compares it with 1.
        if (result >= 0) {
            h->nEqEnabled = readI32(value) != 0;
        }
        return result;
    }
    default:
        return passToEq(h, id, value);
    }
}

// Applies a record by sending its fields through setParam, so the range checks, derived values and
// restarts are the same as for single writes. The channel mask, the output fields and the strings
// are not taken from the record; the mask follows from the channel count.
int32_t setConfig(SVKHalventContext* h, const svkHalventCfg& c)
{
    // The channel count comes after the upmix settings. Those are first evaluated against the old
    // count, and reconfigureChannels then evaluates the automatic ones again for the new one.
    const struct {
        int32_t id;
        int32_t value;
    } steps[] = {
        {SVK_PARAM_HALVENT_MODE_I32, c.nMode},
        {SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, c.nBypassVirtualizer},
        {SVK_PARAM_HALVENT_LIMITER_I32, c.nLimiter},
        {SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, c.nHeadphonePCEGain},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, c.nHeadphoneVLFEGain},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32, c.nHeadphoneVLFERollOff},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32, c.nHeadphoneVLFESpkrProtect},
        {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, c.nHeadphoneReverbGain},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32, c.nHeadphoneUpMix},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32, c.nHeadphoneUpMixOpt},
        {SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, c.nSpeakerPCEGain},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32, c.nSpeakerVLFEGain},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32, c.nSpeakerVLFERollOff},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32, c.nSpeakerVLFESpkrProtect},
        {SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, c.nSpeakerSpkrAngle},
        {SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32, c.nSpeakerCenterSpatial},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32, c.nSpeakerUpMix},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32, c.nSpeakerUpMixOpt},
        {SVK_PARAM_INPUT_SAMPLERATE_I32, c.common.nInSampleRate},
        {SVK_PARAM_INPUT_CHANNELS_I32, c.common.nInChannels},
        {SVK_PARAM_BUFFER_LATENCY_I32, c.common.nBufferLatency},
    };
    int32_t result = 0;
    for (const auto& step : steps) {
        result = setParam(h, step.id, &step.value);
        // Stops at the first refusal; the steps applied before it stay in force.
        if (result < 0) {
            return result;
        }
    }
    return result;
}

int32_t getParam(SVKHalventContext* h, int32_t id, void* value);

// Collects the settings through getParam, so a record shows the same values as single reads.
void fillConfig(SVKHalventContext* h, svkHalventCfg* out)
{
    const struct {
        int32_t id;
        int32_t* field;
    } fields[] = {
        {SVK_PARAM_HALVENT_MODE_I32, &out->nMode},
        {SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32, &out->nHeadphonePCEGain},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, &out->nHeadphoneVLFEGain},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32, &out->nHeadphoneVLFERollOff},
        {SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32, &out->nHeadphoneVLFESpkrProtect},
        {SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32, &out->nHeadphoneReverbGain},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32, &out->nHeadphoneUpMix},
        {SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32, &out->nHeadphoneUpMixOpt},
        {SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, &out->nSpeakerPCEGain},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32, &out->nSpeakerVLFEGain},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32, &out->nSpeakerVLFERollOff},
        {SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32, &out->nSpeakerVLFESpkrProtect},
        {SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32, &out->nSpeakerSpkrAngle},
        {SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32, &out->nSpeakerCenterSpatial},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32, &out->nSpeakerUpMix},
        {SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32, &out->nSpeakerUpMixOpt},
        {SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32, &out->nBypassVirtualizer},
        {SVK_PARAM_HALVENT_LIMITER_I32, &out->nLimiter},
        {SVK_PARAM_INPUT_SAMPLERATE_I32, &out->common.nInSampleRate},
        {SVK_PARAM_INPUT_CHANNELS_I32, &out->common.nInChannels},
        {SVK_PARAM_OUTPUT_SAMPLERATE_I32, &out->common.nOutSampleRate},
        {SVK_PARAM_OUTPUT_CHANNELS_I32, &out->common.nOutChannels},
        {SVK_PARAM_BUFFER_LATENCY_I32, &out->common.nBufferLatency},
        {SVK_PARAM_MIN_FRAME_SIZE_I32, &out->common.nMinFrameSize},
        {SVK_PARAM_ALGORITHM_LATENCY_I32, &out->common.nAlgorithmLatency},
    };
    for (const auto& f : fields) {
        // The results can be ignored: each id listed is one that getParam answers itself with 0.
        // The config id must not join the list, since getParam would then call back into this
        // function.
        getParam(h, f.id, f.field);
    }
    // The masks are 64 bits wide and do not fit the table of 32-bit fields.
    getParam(h, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &out->common.nInChannelMask);
    getParam(h, SVK_PARAM_OUTPUT_CHANNEL_MASK_I64, &out->common.nOutChannelMask);
    out->common.LibraryDescriptionString = kDescription;
    out->common.LibraryVersionString = kVersion;
}

// Reads one setting. Cases that end in break share the 32-bit write at the bottom; 64-bit values,
// the record and the equaliser's answers are written in their own branch and return directly.
int32_t getParam(SVKHalventContext* h, int32_t id, void* value)
{
    const svkHalventCfg& c = h->cfg;
    int32_t v = 0;
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
    // Both ids read the input rate, as the two rates are kept equal.
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32: v = c.common.nInSampleRate; break;
    case SVK_PARAM_INPUT_CHANNELS_I32: v = c.common.nInChannels; break;
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64: writeI64(value, c.common.nInChannelMask); return 0;
    case SVK_PARAM_OUTPUT_CHANNELS_I32: v = 2; break;
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64: writeI64(value, 0x6); return 0;
    // These ids are commands without a stored value, so there is nothing to read.
    case SVK_PARAM_RESET:
    case SVK_PARAM_CLEAR_STATE:
    case SVK_PARAM_HALVENT_HEADPHONE_RESET:
    case SVK_PARAM_HALVENT_SPEAKER_RESET: return SVK_API_ERR_SET_ONLY;
    case SVK_PARAM_BUFFER_LATENCY_I32: v = c.common.nBufferLatency; break;
    case SVK_PARAM_MIN_FRAME_SIZE_I32: v = c.common.nMinFrameSize; break;
    case SVK_PARAM_ALGORITHM_LATENCY_I32: v = 0; break;
    case SVK_PARAM_HALVENT_HEADPHONE_PCE_GAIN_I32: v = c.nHeadphonePCEGain; break;
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32: v = c.nHeadphoneVLFEGain; break;
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32: v = c.nHeadphoneVLFERollOff; break;
    case SVK_PARAM_HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32: v = c.nHeadphoneVLFESpkrProtect; break;
    case SVK_PARAM_HALVENT_HEADPHONE_REVERB_GAIN_I32: v = c.nHeadphoneReverbGain; break;
    case SVK_PARAM_HALVENT_HEADPHONE_UPMIX_I32: v = c.nHeadphoneUpMix; break;
    case SVK_PARAM_HALVENT_HEADPHONE_UPMIX_OPT_I32: v = c.nHeadphoneUpMixOpt; break;
    case SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32: v = c.nSpeakerPCEGain; break;
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_GAIN_I32: v = c.nSpeakerVLFEGain; break;
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_ROLL_OFF_I32: v = c.nSpeakerVLFERollOff; break;
    case SVK_PARAM_HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32: v = c.nSpeakerVLFESpkrProtect; break;
    case SVK_PARAM_HALVENT_SPEAKER_SPKR_ANGLE_I32: v = c.nSpeakerSpkrAngle; break;
    case SVK_PARAM_HALVENT_SPEAKER_CENTER_SPATIAL_I32: v = c.nSpeakerCenterSpatial; break;
    case SVK_PARAM_HALVENT_SPEAKER_UPMIX_I32: v = c.nSpeakerUpMix; break;
    case SVK_PARAM_HALVENT_SPEAKER_UPMIX_OPT_I32: v = c.nSpeakerUpMixOpt; break;
    case SVK_PARAM_HALVENT_MODE_I32: v = c.nMode; break;
    case SVK_PARAM_HALVENT_BYPASS_VIRTUALIZER_I32: v = c.nBypassVirtualizer; break;
    case SVK_PARAM_HALVENT_LIMITER_I32: v = c.nLimiter; break;
    case SVK_PARAM_HALVENT_CONFIG: {
        // Field by field, so the caller's spare word stays as it was.
        svkHalventCfg record;
        std::memcpy(&record, value, sizeof record);
        fillConfig(h, &record);
        std::memcpy(value, &record, sizeof record);
        return 0;
    }
    default:
        // The equaliser writes the value and decides what an unknown id returns.
        return SVKPEQ_API_GetParam(h->pEq, id, value);
    }
    writeI32(value, v);
    return 0;
}

// Gives up three low bits for headroom when the blocks that follow may raise the level;
// processFrame shifts by the remaining five at the end.
void shiftBoth(int32_t* left, int32_t* right, int shift)
{
    for (int n = 0; n < kN; ++n) {
        left[n] >>= shift;
        right[n] >>= shift;
    }
}

// The processing blocks may reach a few times their level; the stage hands
// out 24-bit samples, so the last step saturates instead of letting the
// caller's conversion wrap them.
void scaleOut(int32_t* left, int32_t* right, int shift)
{
    for (int n = 0; n < kN; ++n) {
        // With a shift of 5, a sample of 300000000 becomes 9375000 and is held at 8388607.
        int32_t l = left[n] >> shift, r = right[n] >> shift;
        left[n] = l > kOutMax ? kOutMax : (l < kOutMin ? kOutMin : l);
        right[n] = r > kOutMax ? kOutMax : (r < kOutMin ? kOutMin : r);
    }
}

// Processes one frame in the channel buffers: virtualizer or plain copy or downmix first, then the
// equaliser, then the limiter and the conversion to 24 bits. A negative result reports an
// equaliser failure.
int32_t processFrame(void* context)
{
    SVKHalventContext* h = ctx(context);
    const svkHalventCfg& c = h->cfg;
    const int32_t rate = c.common.nInSampleRate;
    int32_t* outL = h->channels[SVK_HLV_CH_OUT_LEFT];
    int32_t* outR = h->channels[SVK_HLV_CH_OUT_RIGHT];
    // Tells whether the output already sits three bits below the 32-bit input level. It decides
    // the final shift, and it keeps the headroom shift from being applied twice.
    bool scaled = false;
    if (c.nMode == SVK_HALVENT_MODE_HEADPHONE && !c.nBypassVirtualizer) {
        SVKHalventHeadphone(&h->headphone, rate);
        scaled = true;
    } else if (c.nMode == SVK_HALVENT_MODE_SPEAKER && !c.nBypassVirtualizer) {
        SVKHalventSpeaker(&h->speaker, rate);
        scaled = true;
    } else {
        const int32_t* left = h->channels[SVK_HLV_CH_LEFT];
        // Without the virtualizer, mono goes to both outputs and stereo is copied straight through
        // at full 32-bit level.
        if (c.common.nInChannels == 1) {
            std::memcpy(outL, left, sizeof(int32_t) * kN);
            std::memcpy(outR, left, sizeof(int32_t) * kN);
        } else if (c.common.nInChannels == 2) {
            std::memcpy(outL, left, sizeof(int32_t) * kN);
            std::memcpy(outR, h->channels[SVK_HLV_CH_RIGHT], sizeof(int32_t) * kN);
        } else {
            // More than two channels have to be folded down to stereo. The low-frequency channel
            // is not among the inputs handed over.
            int32_t* const inputs[5] = {h->channels[SVK_HLV_CH_CENTER], h->channels[SVK_HLV_CH_LEFT],
                                        h->channels[SVK_HLV_CH_RIGHT], h->channels[SVK_HLV_CH_SURROUND_LEFT],
                                        h->channels[SVK_HLV_CH_SURROUND_RIGHT]};
            int32_t* const outputs[2] = {outL, outR};
            SVKHalventDownMix(inputs, outputs);
            scaled = true;
        }
        // The virtual bass can run although the virtualizer is bypassed. The two extra buffers
        // belong to the selected mode's virtualizer, which does not run on this path and so does
        // not need them in this frame.
        SVKVLFEState* vlfe = nullptr;
        int32_t *w1 = nullptr, *w2 = nullptr;
        if (c.nMode == SVK_HALVENT_MODE_HEADPHONE && h->headphone.vlfe.nEnabled) {
            vlfe = &h->headphone.vlfe;
            w1 = h->headphone.earL;
            w2 = h->headphone.earR;
        } else if (c.nMode == SVK_HALVENT_MODE_SPEAKER && h->speaker.vlfe.nEnabled) {
            vlfe = &h->speaker.vlfe;
            w1 = h->speaker.A;
            w2 = h->speaker.B;
        }
        if (vlfe != nullptr) {
            if (!scaled) {
                shiftBoth(outL, outR, 3);
                scaled = true;
            }
            // Picks up a flag cleared by a new roll-off, a gain leaving zero or a state reset, so
            // the setup happens before the next use and not inside the parameter call.
            if (!vlfe->nInitialised) {
                InitSVKVirtualLFE(vlfe);
            }
            SVKHalventVirtualLFE(outL, outR, w1, w2, vlfe);
        }
    }
    if (h->nEqEnabled == 1) {
        if (!scaled) {
            shiftBoth(outL, outR, 3);
            scaled = true;
        }
        // The same pointers serve as input and output, so the equaliser works in place on the kN
        // samples of each channel.
        void* outs[2] = {outL, outR};
        const int32_t result = SVKPEQ_API_Process(h->pEq, outs, 1, SVK_PCM_FORMAT_I24_IN_32, outs, 1,
                                                  SVK_PCM_FORMAT_I24_IN_32, kN);
        // Returns before the final conversion, so the output buffers still hold samples at the
        // internal level.
        if (result < 0) {
            return result;
        }
    }
    if (!scaled) {
        // An untouched copy loses eight bits in one step. A 32-bit word shifted by 8 fits 24 bits
        // exactly, so the limiter is not needed here and the saturation has no effect.
        scaleOut(outL, outR, 8);
    } else {
        if (c.nLimiter == 1) {
            HalventSoftClip(outL, outR);
        }
        // Three bits went earlier and five go now, which matches the direct path: 1073741824
        // becomes 134217728 and then 4194304, the same as a single shift by 8. The clamp still
        // applies when the limiter is off.
        scaleOut(outL, outR, 5);
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t SVKHalvent_API_GetSizeOf(void)
{
    // The equaliser is nested with this context, so its needs enter the total. The context size
    // given here has to be the one that Initialize passes on.
    return SVKPEQNestedSizeOf(static_cast<uint32_t>(sizeof(SVKHalventContext)));
}

int32_t SVKHalvent_API_Create(void** handle)
{
    return svkStageCreate(handle, SVKHalvent_API_GetSizeOf(), SVKHalvent_API_Initialize);
}

int32_t SVKHalvent_API_Initialize(void* instance)
{
    // Rejects an unsuitable block before anything is written to it.
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    SVKHalventContext* h = ctx(instance);
    // Zeroes flags, sample buffers and pointers together. It has to come before the nested setup,
    // which stores the equaliser handle in this same context.
    std::memset(h, 0, sizeof *h);
    const int32_t result = SVKPEQNestedInitialize(h, static_cast<uint32_t>(sizeof *h), &h->pEq);
    if (result < 0) {
        return result;
    }
    // The defaults supply the channel count for the tables and the rate for the block setup, so
    // they precede both.
    setDefaults(h);
    SVKIOBufferInitialize(&h->io, kN);
    layOutTables(h);
    configureIo(h);
    for (int k = 0; k < SVK_HLV_CHANNELS; ++k) {
        // The virtualizers reach the samples through these pointers into the context itself. An
        // initialised instance therefore cannot be moved or copied byte by byte to another
        // address.
        h->headphone.pChannels[k] = h->channels[k];
        h->speaker.pChannels[k] = h->channels[k];
    }
    const int32_t rate = h->cfg.common.nInSampleRate;
    InitHalventHeadphone(&h->headphone, rate);
    InitHalventHeadphoneReverb(&h->headphone);
    InitSVKPanorvex(&h->headphone.upmix);
    InitSVKPCE(&h->headphone.pce, rate);
    InitSVKVirtualLFE(&h->headphone.vlfe);
    InitHalventSpeaker(&h->speaker, rate);
    return result;
}

int32_t SVKHalvent_API_SetParam(void* instance, int32_t id, const void* value)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    // The four commands carry no data and accept a null value. For the rest it is refused here,
    // because setParam reads the value without a further check.
    if (value == nullptr && id != SVK_PARAM_RESET && id != SVK_PARAM_CLEAR_STATE &&
        id != SVK_PARAM_HALVENT_HEADPHONE_RESET && id != SVK_PARAM_HALVENT_SPEAKER_RESET) {
        return SVK_API_ERR_BAD_ARG;
    }
    return setParam(ctx(instance), id, value);
}

int32_t SVKHalvent_API_GetParam(void* instance, int32_t id, void* value)
{
    // The shared helper receives the two strings and a callback to the stage's own getParam.
    return svkStageGetParam(instance, id, value, kDescription, kVersion,
                            [&] { return getParam(ctx(instance), id, value); });
}

int32_t SVKHalvent_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                               void* const* out, int32_t out_stride, int32_t out_format, int32_t frames)
{
    if (instance == nullptr || in == nullptr || out == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKHalventContext* h = ctx(instance);
    // The two formats before processFrame describe the channel buffers: full 32-bit samples coming
    // in and 24-bit samples in 32-bit words going out, which is what its final shifts produce.
    return SVKIOBufferRun(&h->io, in, in_stride, in_format, out, out_stride, out_format, frames, SVK_PCM_FORMAT_I32,
                          SVK_PCM_FORMAT_I24_IN_32, processFrame, h);
}

int32_t SVKHalvent_API_Deinitialize(void* instance)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    // Needs an instance that Initialize completed, since the equaliser handle is read from it.
    return SVKPEQ_API_Deinitialize(ctx(instance)->pEq);
}

int32_t SVKHalvent_API_Destroy(void* instance)
{
    // Passes Deinitialize along as a callback, the counterpart of Create, which passes Initialize.
    return svkStageDestroy(instance, SVKHalvent_API_Deinitialize);
}

}  // extern "C"
