/*
 * Chains two nested stages, the virtualizer and then the loudness stage, behind one parameter and
 * process interface. Initialize places both stages behind the context in a single block, sets
 * defaults, applies preset 0 and then connects the frame buffer to the channel arrays. Process
 * hands the caller's audio to that buffer, which is given processFrame as its callback. Parameters
 * are answered from the context's own copy or forwarded to a nested stage. Presets take the same
 * route as a caller's settings, so they meet the same checks and refusals.
 */
#include "SVKPipeline.h"

#include <cmath>
#include <cstring>

#include "SVKHalventRecord.h"
#include "SVKLDP.h"
#include "SVKPCMUtility.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "SVKVirtualizer.h"
#include "svkPppApiRange.h"

namespace {

using namespace svkparam;

const char kDescription[] = "SVK Pipeline 32bit fixed-point CORTEX-A8";
const char kVersion[] =
    "1.00.04 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n  Checksum 37d2398fb3bbc193400afc09c134c0cf";

constexpr int kN = SVK_PIPELINE_FRAME;
// 1.0 in Q23, equal to what setPreScale computes for a scale of 0.
constexpr int32_t kUnity = 0x800000;
// The internal format carries 24-bit samples; the virtualizer's conversion
// shifts them left by 8, so a louder sample would wrap there.
constexpr int32_t kMax24 = (1 << 23) - 1;
constexpr int32_t kMin24 = -(1 << 23);

// One table row; SVKPipelineSelectPreset sends its values one after another through the normal
// parameter route.
struct Preset {
    int32_t scale;
    int32_t outDevice;
    svkHalventCfg halvent;
    svkLDPAPICfg loudness;
    int32_t eqEnable, eqPreGain, eqPostGain, eqBands;
};

// Only the mode differs between presets. The common part is filled in later by replaceRecord.
constexpr svkHalventCfg halventRecord(int32_t mode)
{
    return svkHalventRecord(mode, 4, 1, 3);
}

// The braces zero every field not assigned here, including the common part, so this record must go
// through replaceRecord before it reaches the stage.
constexpr svkLDPAPICfg loudnessRecord(int32_t boost)
{
    svkLDPAPICfg c{};
    c.nLimiter = 1;
    c.nMasterVolume = -60;
    c.nMasterVolDownstream = 0;
    c.nPostProcessScale = 0;
    c.svkBoostCfg.nBoostEnable = boost;
    c.svkBoostCfg.nBoostGain = 4;
    c.svkBoostCfg.nBoostSpeakerProtectFactor = 1;
    return c;
}

// Indexed by preset number. Presets 1 and 2 both select the speaker with boost on and differ only
// in the Halvent mode, 2 against 1; preset 0 is for headphones with boost off.
constexpr Preset kPresets[SVK_PIPELINE_PRESETS] = {
    {0, SVK_VIRTUALIZER_HEADPHONE, halventRecord(0), loudnessRecord(0), 0, 0, 0, 0},
    {0, SVK_VIRTUALIZER_SPEAKER, halventRecord(2), loudnessRecord(1), 0, 0, 0, 0},
    {0, SVK_VIRTUALIZER_SPEAKER, halventRecord(1), loudnessRecord(1), 0, 0, 0, 0},
};

SVKPipelineContext* ctx(void* instance)
{
    return static_cast<SVKPipelineContext*>(instance);
}

// Joins null and out-of-range into one answer, so a caller may read the value as soon as this
// returns false.
bool fails(const void* value, const svkPppApiRange& range)
{
    return value == nullptr || svkPppApiRangeCheck(value, &range) != 0;
}

// Uses the public entry so that a preset value is checked and routed exactly like one from
// outside.
int32_t set(void* instance, int32_t id, int32_t value)
{
    return SVKPipeline_API_SetParam(instance, id, &value);
}

// Replaces a nested stage's record but keeps its common part.
template <typename Cfg>
int32_t replaceRecord(void* instance, int32_t id, Cfg record)
{
    Cfg current;
    const int32_t result = SVKPipeline_API_GetParam(instance, id, &current);
    if (result < 0) {
        return result;
    }
    // The table record is a constant that knows nothing of the current format; sent unchanged, its
    // own common part would replace the one just read.
    record.common = current.common;
    return SVKPipeline_API_SetParam(instance, id, &record);
}

// The channel pointers point into the context itself, so the block can't be copied or moved after
// this. Clearing the output keeps samples of an earlier layout from staying in it.
void layOutBuffers(SVKPipelineContext* p)
{
    for (int c = 0; c < SVK_PIPELINE_IN_CHANNELS; ++c) {
        p->pIn[c] = p->input[c];
    }
    for (int c = 0; c < SVK_PIPELINE_OUT_CHANNELS; ++c) {
        p->pOut[c] = p->output[c];
    }
    std::memset(p->output, 0, sizeof p->output);
}

// The channel counts in common must already hold the new values, because the buffer is reset from
// them.
void reconfigureIo(SVKPipelineContext* p)
{
    layOutBuffers(p);
    SVKIOBufferCfgParamsReset(&p->io, p->common.nInChannels, p->common.nOutChannels, p->pIn, p->pOut);
}

// Passes to the virtualizer, then, unless that failed, to the loudness stage.
int32_t toBoth(SVKPipelineContext* p, int32_t id, const void* value)
{
    const int32_t result = SVKVirtualizer_API_SetParam(p->pVirtualizer, id, value);
    if (result < 0) {
        return result;
    }
    return SVKLDP_API_SetParam(p->pLDP, id, value);
}

// Turns tenths of a dB into a linear Q23 gain: scale * 0.005 is scale / 10 / 20, the exponent of
// ten. A scale of -60 (-6 dB) gives exponent -0.3, factor 0.501 and a gain of about 4204263. A
// scale of 400 gives 100 * 2^23 = 838860800, which still fits an int32.
int32_t setPreScale(SVKPipelineContext* p, const void* value)
{
    if (fails(value, svkPppApiRange_PPP_SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32)) {
        return SVK_API_ERR_BAD_ARG;
    }
    p->nPreProcessScale = readI32(value);
    const float exponent = static_cast<float>(p->nPreProcessScale) * 0.005f;
    p->nPreProcessGain = static_cast<int32_t>(std::pow(10.0, static_cast<double>(exponent)) * 8388608.0);
    return 0;
}

int32_t setParam(SVKPipelineContext* p, int32_t id, const void* value)
{
    // Boost ids are refused while preset 0 is active. nPreset changes only after a preset has been
    // applied, so on the way from 0 to 1 this test still sees 0, and a preset step that used a
    // boost id would be refused. The test is numeric, so the boost ids must stay within these two
    // bounds.
    if (id >= SVK_PARAM_BOOST_ENABLE_I32 && id <= SVK_PARAM_BOOST_CONFIG && p->nPreset == 0) {
        return SVK_API_ID_NOT_AVAILABLE;
    }
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
        if (fails(value, svkPppApiRange_PPP_SVK_PARAM_INPUT_SAMPLERATE_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->common.nInSampleRate = readI32(value);
        return toBoth(p, id, value);
    case SVK_PARAM_INPUT_CHANNELS_I32: {
        if (fails(value, svkPppApiRange_PPP_SVK_PARAM_INPUT_CHANNELS_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        // Repeating the current count skips the buffer reset but is still forwarded to the
        // virtualizer.
        if (readI32(value) != p->common.nInChannels) {
            p->common.nInChannels = readI32(value);
            reconfigureIo(p);
        }
        const int32_t result = SVKVirtualizer_API_SetParam(p->pVirtualizer, id, value);
        // The virtualizer settles the mask that goes with the new count. Reading it back keeps the
        // mask case below from comparing against an outdated one.
        if (result == 0) {
            SVKVirtualizer_API_GetParam(p->pVirtualizer, SVK_PARAM_INPUT_CHANNEL_MASK_I64, &p->common.nInChannelMask);
        }
        return result;
    }
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64:
        if (fails(value, svkPppApiRange_PPP_SVK_PARAM_INPUT_CHANNEL_MASK_I64)) {
            return SVK_API_ERR_BAD_ARG;
        }
        if (readI64(value) != p->common.nInChannelMask) {
            p->common.nInChannelMask = readI64(value);
            // Here the count follows from the mask, the reverse of the case above. Both must be
            // updated before reconfigureIo reads the count.
            p->common.nInChannels = svkStageChannelsForMask(p->common.nInChannelMask);
            reconfigureIo(p);
        }
        return SVKVirtualizer_API_SetParam(p->pVirtualizer, id, value);
    // These can be read but not set; they are refused before the value is looked at, so even a
    // null value gets this result.
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32:
    case SVK_PARAM_OUTPUT_CHANNELS_I32:
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64:
    case SVK_PARAM_MIN_FRAME_SIZE_I32:
    case SVK_PARAM_ALGORITHM_LATENCY_I32:
    case SVK_PARAM_LIBRARY_DESCRIPTION_STRING:
    case SVK_PARAM_LIBRARY_VERSION_STRING:
        return SVK_API_ID_NOT_AVAILABLE;
    case SVK_PARAM_RESET:
    case SVK_PARAM_CLEAR_STATE:
        return toBoth(p, id, value);
    case SVK_PARAM_BUFFER_LATENCY_I32: {
        if (value == nullptr) {
            return SVK_API_ERR_BAD_ARG;
        }
        // The buffer code receives the addresses of both common fields because getParam reports
        // latency and minimum frame size from there.
        SVKIOBufferUpdateandConfigure(&p->io, readI32(value), &p->common.nBufferLatency, &p->common.nMinFrameSize);
        // The pipeline's own frame buffer is the only one: nested stages
        // always run unbuffered.
        const int32_t unbuffered = 0;
        return toBoth(p, id, &unbuffered);
    }
    case SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32:
        return setPreScale(p, value);
    case SVK_PARAM_PIPELINE_PRESET_I32: {
        if (fails(value, svkPppApiRange_PPP_SVK_PARAM_PIPELINE_PRESET_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t result = SVKPipelineSelectPreset(p, readI32(value));
        // The number is recorded only after every step has succeeded. Initialize calls
        // SVKPipelineSelectPreset directly and needs no such update, since setDefaults has already
        // stored 0.
        if (result >= 0) {
            p->nPreset = readI32(value);
        }
        return result;
    }
    default: {
        // The loudness stage is asked first, and only "not owned" passes the id on. An id that
        // both stages know therefore reaches the loudness stage alone, and its other errors go
        // straight back to the caller.
        const int32_t result = SVKLDP_API_SetParam(p->pLDP, id, value);
        if (result == SVK_API_ID_NOT_OWNED) {
            return SVKVirtualizer_API_SetParam(p->pVirtualizer, id, value);
        }
        return result;
    }
    }
}

int32_t getParam(SVKPipelineContext* p, int32_t id, void* value)
{
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
        writeI32(value, p->common.nInSampleRate);
        return 0;
    case SVK_PARAM_INPUT_CHANNELS_I32:
        writeI32(value, p->common.nInChannels);
        return 0;
    case SVK_PARAM_BUFFER_LATENCY_I32:
        writeI32(value, p->common.nBufferLatency);
        return 0;
    case SVK_PARAM_MIN_FRAME_SIZE_I32:
        writeI32(value, p->common.nMinFrameSize);
        return 0;
    case SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32:
        writeI32(value, p->nPreProcessScale);
        return 0;
    case SVK_PARAM_PIPELINE_PRESET_I32:
        writeI32(value, p->nPreset);
        return 0;
    default:
        break;
    }
    // These common ids go to the virtualizer without asking the loudness stage first, unlike the
    // rest below. The comparison relies on the numeric order of the ids.
    if (id >= SVK_PARAM_INPUT_CHANNEL_MASK_I64 && id <= SVK_PARAM_ALGORITHM_LATENCY_I32) {
        return SVKVirtualizer_API_GetParam(p->pVirtualizer, id, value);
    }
    const int32_t result = SVKLDP_API_GetParam(p->pLDP, id, value);
    if (result == SVK_API_ID_NOT_OWNED) {
        return SVKVirtualizer_API_GetParam(p->pVirtualizer, id, value);
    }
    return result;
}

// Handles exactly one frame of kN samples per channel, from pIn to pOut. The pre-scale overwrites
// the input in place.
int32_t processFrame(void* context)
{
    SVKPipelineContext* p = ctx(context);
    // At scale 0 the gain is 2^23 and the shift by 23 would return each sample unchanged, so the
    // loop is skipped.
    if (p->nPreProcessScale != 0) {
        const int64_t gain = p->nPreProcessGain;
        for (int c = 0; c < p->common.nInChannels; ++c) {
            int32_t* x = p->pIn[c];
            for (int i = 0; i < kN; ++i) {
                // The product needs 64 bits. At +6 dB a sample of 6000000 becomes about 11.97
                // million and is limited to 8388607. The shift rounds downwards, so -1 at half
                // gain stays -1.
                const int64_t y = (static_cast<int64_t>(x[i]) * gain) >> 23;
                x[i] = static_cast<int32_t>(y > kMax24 ? kMax24 : (y < kMin24 ? kMin24 : y));
            }
        }
    }
    void* const* in = reinterpret_cast<void* const*>(p->pIn);
    void* const* out = reinterpret_cast<void* const*>(p->pOut);
    const int32_t result = SVKVirtualizer_API_Process(p->pVirtualizer, in, 1, SVK_PCM_FORMAT_I24_IN_32, out, 1,
                                                      SVK_PCM_FORMAT_I24_IN_32, kN);
    // Stops here so that the loudness stage doesn't run on a frame the virtualizer failed to
    // produce.
    if (result < 0) {
        return result;
    }
    // Works in place: the virtualizer's output is both source and destination.
    return SVKLDP_API_Process(p->pLDP, out, 1, SVK_PCM_FORMAT_I24_IN_32, out, 1, SVK_PCM_FORMAT_I24_IN_32, kN);
}

// Must run before reconfigureIo, which takes the channel counts from here. The nested stages are
// not told of these values.
void setDefaults(SVKPipelineContext* p)
{
    CommonCfg& k = p->common;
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
    p->nPreProcessScale = 0;
    p->nPreProcessGain = kUnity;
    p->nPreset = 0;
}

}  // namespace

extern "C" {

int32_t SVKPipelineSelectPreset(void* instance, int32_t preset)
{
    // Must come before the table is indexed.
    if (preset < 0 || preset >= SVK_PIPELINE_PRESETS) {
        return SVK_API_ERR_BAD_ARG;
    }
    const Preset& r = kPresets[preset];
    int32_t result = set(instance, SVK_PARAM_PIPELINE_PRE_PROCESS_SCALE_I32, r.scale);
    if (result < 0) {
        return result;
    }
    result = set(instance, SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32, r.outDevice);
    if (result < 0) {
        return result;
    }
    result = replaceRecord(instance, SVK_PARAM_HALVENT_CONFIG, r.halvent);
    if (result < 0) {
        return result;
    }
    // Replaces the whole loudness record, so every preset change also puts the master volume back
    // to -60, whatever the caller had set.
    result = replaceRecord(instance, SVK_PARAM_LDP_CONFIG, r.loudness);
    if (result < 0) {
        return result;
    }
    // All presets hold 0 here, so selecting any of them switches the equaliser off and clears both
    // gains.
    const int32_t switches[3][2] = {{SVK_PARAM_PEQ_ENABLE_I32, r.eqEnable},
                                    {SVK_PARAM_PEQ_PRE_GAIN_I32, r.eqPreGain},
                                    {SVK_PARAM_PEQ_POST_GAIN_I32, r.eqPostGain}};
    for (const auto& s : switches) {
        result = set(instance, s[0], s[1]);
        if (result < 0) {
            return result;
        }
    }
    // The stored records carry no bands.
    return result;
}

// Context, virtualizer and loudness stage lie in this order, with padding to 16 bytes after each.
// Initialize computes the same offsets, so a change to one needs the same change in the other.
uint32_t SVKPipeline_API_GetSizeOf(void)
{
    return svkStageAlign16(svkStageAlign16(svkStageAlign16(static_cast<uint32_t>(sizeof(SVKPipelineContext))) +
                                           SVKVirtualizer_API_GetSizeOf()) +
                           SVKLDP_API_GetSizeOf());
}

int32_t SVKPipeline_API_Create(void** handle)
{
    return svkStageCreate(handle, SVKPipeline_API_GetSizeOf(), SVKPipeline_API_Initialize);
}

int32_t SVKPipeline_API_Initialize(void* instance)
{
    // Checked before the memset, so a refused block is not written to.
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    SVKPipelineContext* p = ctx(instance);
    std::memset(p, 0, sizeof *p);
    p->pVirtualizer = svkStageNestedAt(p, static_cast<uint32_t>(sizeof *p));
    int32_t result = SVKVirtualizer_API_Initialize(p->pVirtualizer);
    if (result < 0) {
        return result;
    }
    const uint32_t ldpAt = svkStageAlign16(static_cast<uint32_t>(sizeof *p)) + SVKVirtualizer_API_GetSizeOf();
    p->pLDP = svkStageNestedAt(p, ldpAt);
    result = SVKLDP_API_Initialize(p->pLDP);
    if (result < 0) {
        return result;
    }
    setDefaults(p);
    const int32_t unbuffered = 0;
    if (SVKVirtualizer_API_SetParam(p->pVirtualizer, SVK_PARAM_BUFFER_LATENCY_I32, &unbuffered) >= 0) {
        SVKLDP_API_SetParam(p->pLDP, SVK_PARAM_BUFFER_LATENCY_I32, &unbuffered);
    }
    // Needs both nested stages initialised, because replaceRecord reads their current records
    // before writing them.
    result = SVKPipelineSelectPreset(p, 0);
    if (result < 0) {
        return result;
    }
    // The buffer has to know its frame length before reconfigureIo resets it with channel counts
    // and pointers.
    SVKIOBufferInitialize(&p->io, kN);
    reconfigureIo(p);
    return result;
}

int32_t SVKPipeline_API_SetParam(void* instance, int32_t id, const void* value)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    return setParam(ctx(instance), id, value);
}

int32_t SVKPipeline_API_GetParam(void* instance, int32_t id, void* value)
{
    return svkStageGetParam(instance, id, value, kDescription, kVersion,
                            [&] { return getParam(ctx(instance), id, value); });
}

int32_t SVKPipeline_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                void* const* out, int32_t out_stride, int32_t out_format, int32_t frames)
{
    if (instance == nullptr || in == nullptr || out == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKPipelineContext* p = ctx(instance);
    // Both inner formats must match those processFrame passes to the nested stages, and the 24-bit
    // limits of the pre-scale.
    return SVKIOBufferRun(&p->io, in, in_stride, in_format, out, out_stride, out_format, frames,
                          SVK_PCM_FORMAT_I24_IN_32, SVK_PCM_FORMAT_I24_IN_32, processFrame, p);
}

// The nested pointer is read from the context, so the block must have been initialised.
int32_t SVKPipeline_API_Deinitialize(void* instance)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    return SVKVirtualizer_API_Deinitialize(ctx(instance)->pVirtualizer);
}

int32_t SVKPipeline_API_Destroy(void* instance)
{
    return svkStageDestroy(instance, SVKPipeline_API_Deinitialize);
}

}  // extern "C"
