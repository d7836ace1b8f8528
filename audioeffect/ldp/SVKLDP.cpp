/*
 * Runs a stereo loudness stage on fixed-point frames and keeps its settings in one configuration
 * record. The public calls check their arguments; a parameter change goes through setParam, which
 * updates the record and then the gains, filters or limiter derived from it, and ids the stage
 * does not know go on to the boost and then to the nested equaliser. Audio enters through the
 * buffer layer, which is handed processFrame: boost or plain copy, then equaliser, post gain and
 * limiter. Both audio paths share the input history and the fade flag, so that the boost can be
 * switched while audio runs. An instance must be initialised before other calls, since the
 * equaliser pointer and pointer tables are set there.
 */
#include "SVKLDP.h"

#include <cmath>
#include <cstring>

#include "SVKPCMUtility.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "VectorOps.h"
#include "svkPppApiRange.h"

namespace {

using namespace svkparam;

const char kDescription[] = "SVK Loudness and Dynamic Processing 32bit fixed-point CORTEX-A8";
const char kVersion[] =
    "2.01.18 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n  Checksum 4db40880bf64942af4fcaaed9408ae6b";

// The blend in blendPaths divides by this length with a shift of 8, so its weights add up to unity
// gain only for a frame of 256 samples.
constexpr int kN = SVK_LDP_FRAME;
constexpr int kSub = 64;
// This is 2^22, the same value that updateMasterVol derives at volume 0, where the gain is 2^30
// and 2^30 >> 8 = 2^22.
constexpr int32_t kFixedThreshold = 0x400000;

SVKLDPContext* ctx(void* instance)
{
    return static_cast<SVKLDPContext*>(instance);
}

bool fails(const void* value, const svkPppApiRange& range)
{
    return svkPppApiRangeCheck(value, &range) != 0;
}

// Fills the record only. The derived gains, the processing copy of the downstream flag and the
// filter settings keep their old values until applyConfig runs.
void setDefaultConfig(SVKLDPContext* l)
{
    svkLDPAPICfg& c = l->cfg;
    c.nLimiter = 1;
    // The volume counts tenths of a decibel, so this is -6 dB.
    c.nMasterVolume = -60;
    c.nMasterVolDownstream = 1;
    c.nPostProcessScale = 0;
    SVKBoostSetDefaultConfig(&c.svkBoostCfg, 0);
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
}

// Clamps the volume to -600..0 in the record itself, so a later read returns the clamped value,
// and copies the downstream flag to the field the audio code reads. Because the volume never
// exceeds 0, the gain made from it stays at or below 2^30. It must run before updateMasterVol,
// which uses both results.
void copyMasterVolParams(SVKLDPContext* l)
{
    svkLDPAPICfg& c = l->cfg;
    c.nMasterVolume = c.nMasterVolume > 0 ? 0 : (c.nMasterVolume < -600 ? -600 : c.nMasterVolume);
    l->nDownstream = c.nMasterVolDownstream;
}

void updateMasterVol(SVKLDPContext* l)
{
    // Dividing tenths of a decibel by 200 gives the power of ten for an amplitude: -60 becomes
    // -0.3, a gain of about 0.501, held with 30 fraction bits.
    const float exponent = static_cast<float>(l->cfg.nMasterVolume) * 0.005f;
    const float g = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    l->nMasterGain = static_cast<int32_t>(g * 1073741824.0f);
    // With the flag at 1 the samples are not scaled by the volume in this stage, and the limiter
    // threshold follows the volume instead: at -60 it is about 0.501 * 2^22. With other values the
    // threshold stays fixed.
    l->limiter.nThreshold = l->nDownstream == 1 ? (l->nMasterGain >> 8) : kFixedThreshold;
}

// The reference writes the clamped scale back to the record. The limit of 400 gives 10^2 = 100,
// and 100 * 2^23 = 838860800 still fits in 32 bits; a scale of about 482 would not. At -400 the
// gain is 0.01, and 0 gives exactly 2^23, which is unity.
void updatePostProcessScale(SVKLDPContext* l)
{
    int32_t& s = l->cfg.nPostProcessScale;
    float exponent;
    if (s > 400) {
        s = 400;
        exponent = 2.0f;
    } else if (s < -400) {
        s = -400;
        exponent = -2.0f;
    } else {
        exponent = static_cast<float>(s) * 0.005f;
    }
    l->nPostGain = static_cast<int32_t>(std::pow(10.0, static_cast<double>(exponent)) * 8388608.0);
}

// The rate is handed to the boost and level control first, and the two configure calls follow, so
// keep this order when adding a part that depends on the rate.
void updateSampleRate(SVKLDPContext* l)
{
    SVKBoostUpdateSampleRate(&l->boost, &l->llc, &l->cfg.common.nInSampleRate);
    SVKLLCConfigure(&l->llc);
    SVKMBandCompressorConfigure(&l->boost);
}

// Pushes the whole record into the processing parts. Any code that replaces the record wholesale,
// as the reset does, has to call this afterwards.
void applyConfig(SVKLDPContext* l)
{
    SVKBoostUpdateNumCh(&l->boost, &l->cfg.common);
    SVKBoostUpdateGain(&l->boost, &l->cfg.svkBoostCfg);
    SVKBoostUpdateSpkrOverloadFactor(&l->boost, &l->cfg.svkBoostCfg);
    SVKMBandCompressorConfigure(&l->boost);
    // The processing copy of the downstream setting follows the record, or
    // a reset would keep scaling the signal as the old setting did.
    copyMasterVolParams(l);
    updateMasterVol(l);
    updatePostProcessScale(l);
    updateSampleRate(l);
}

// The input table is filled only for two input channels; otherwise its entries keep what they
// held. Call this before configureIo, which passes both tables to the buffer layer.
void setPointerTables(SVKLDPContext* l)
{
    l->pOut[0] = l->output[0];
    l->pOut[1] = l->output[1];
    if (l->cfg.common.nInChannels == 2) {
        l->pIn[0] = l->input[0];
        l->pIn[1] = l->input[1];
    }
}

void configureIo(SVKLDPContext* l)
{
    SVKIOBufferCfgParamsReset(&l->io, l->cfg.common.nInChannels, l->cfg.common.nOutChannels, l->pIn, l->pOut);
}

// Returns the signal state to silence but leaves the record and the derived gains alone. The boost
// gets pointers to the same analysis and synthesis states that boostPath uses, so clearing them
// here serves both.
void ldpInitialize(SVKLDPContext* l)
{
    std::memset(l->pSlots, 0, sizeof l->pSlots);
    std::memset(l->subbands, 0, sizeof l->subbands);
    std::memset(l->analysis, 0, sizeof l->analysis);
    std::memset(l->synthesis, 0, sizeof l->synthesis);
    std::memset(l->scratch, 0, sizeof l->scratch);
    std::memset(l->output, 0, sizeof l->output);
    for (int c = 0; c < 2; ++c) {
        l->pAnalysis[c] = &l->analysis[c];
        l->pSynthesis[c] = &l->synthesis[c];
        l->boost.pAnalysis[c] = &l->analysis[c];
        l->boost.pSynthesis[c] = &l->synthesis[c];
    }
    SVKLLCInitialize(&l->llc);
    SVKMBandCompressorInitialize(&l->boost);
    InitializeSVKLimiter(&l->limiter);
    // A count of zero marks the history as empty, so the old samples need no clearing:
    // boostSwitchedOn reads no more frames than this count.
    l->nHistoryFrames = 0;
    l->nHistoryNext = 0;
    l->nBoostFade = 0;
    l->nBoostFrames = 0;
}

int32_t passToEq(SVKLDPContext* l, int32_t id, const void* value)
{
    return SVKPEQ_API_SetParam(l->pEq, id, value);
}

// Clears the stage and then the equaliser, whose result is the one returned.
int32_t clearState(SVKLDPContext* l)
{
    setPointerTables(l);
    ldpInitialize(l);
    return passToEq(l, SVK_PARAM_CLEAR_STATE, nullptr);
}

// Declared ahead because setParam and setConfig call each other. The recursion ends because the
// steps of setConfig do not include the id of the whole record.
int32_t setConfig(SVKLDPContext* l, const svkLDPAPICfg& c);

// Cases that compare the new value with the record return early when nothing changes, so a host
// may repeat a setting without disturbing the sound. Range checks come before the record is
// written, so a value they reject leaves it as it was.
int32_t setParam(SVKLDPContext* l, int32_t id, const void* value)
{
    svkLDPAPICfg& c = l->cfg;
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32: {
        if (fails(value, svkPppApiRange_LDP_SVK_PARAM_INPUT_SAMPLERATE_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t rate = readI32(value);
        if (rate == c.common.nInSampleRate) {
            return 0;
        }
        c.common.nInSampleRate = rate;
        updateSampleRate(l);
        const int32_t result = passToEq(l, id, value);
        if (result < 0) {
            return result;
        }
        // Filter states and kept frames belong to the old rate, so they are dropped once the
        // equaliser has taken the new one.
        clearState(l);
        return result;
    }
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64: {
        if (fails(value, svkPppApiRange_LDP_SVK_PARAM_INPUT_CHANNEL_MASK_I64)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int64_t mask = readI64(value);
        if (mask == c.common.nInChannelMask) {
            return 0;
        }
        c.common.nInChannelMask = mask;
        c.common.nInChannels = 2;
        setPointerTables(l);
        configureIo(l);
        // The history goes too, so a boost switched on right after this has no old frames to run
        // over.
        clearState(l);
        return 0;
    }
    case SVK_PARAM_OUTPUT_CHANNELS_I32: {
        if (fails(value, svkPppApiRange_LDP_SVK_PARAM_OUTPUT_CHANNELS_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t n = readI32(value);
        if (n == c.common.nOutChannels) {
            return 0;
        }
        c.common.nOutChannels = n;
        setPointerTables(l);
        configureIo(l);
        SVKBoostUpdateNumCh(&l->boost, &c.common);
        return 0;
    }
    // These ids can be read through getParam or SVKLDP_API_GetParam but not set here.
    case SVK_PARAM_INPUT_CHANNELS_I32:
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32:
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64:
    case SVK_PARAM_MIN_FRAME_SIZE_I32:
    case SVK_PARAM_ALGORITHM_LATENCY_I32:
    case SVK_PARAM_LIBRARY_DESCRIPTION_STRING:
    case SVK_PARAM_LIBRARY_VERSION_STRING:
        return SVK_API_ID_NOT_AVAILABLE;
    // Both this case and the next one accept a null value, and neither reads it.
    case SVK_PARAM_RESET:
        setDefaultConfig(l);
        applyConfig(l);
        setPointerTables(l);
        return passToEq(l, id, nullptr);
    case SVK_PARAM_CLEAR_STATE:
        return clearState(l);
    case SVK_PARAM_BUFFER_LATENCY_I32:
        // The buffer layer receives pointers to the latency and minimum frame size in the record,
        // so both can change through this one id.
        SVKIOBufferUpdateandConfigure(&l->io, readI32(value), &c.common.nBufferLatency, &c.common.nMinFrameSize);
        return 0;
    case SVK_PARAM_PEQ_ENABLE_I32: {
        const int32_t result = passToEq(l, id, value);
        if (result >= 0) {
            // Mirrored only once the equaliser has accepted the value, because processFrame
            // decides from this field whether to call it.
            l->nEqEnabled = readI32(value);
        }
        return result;
    }
    case SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32:
    case SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32: {
        const bool downstream = id == SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32;
        if (fails(value, downstream ? svkPppApiRange_LDP_SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32
                                    : svkPppApiRange_LDP_SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        // The two ids differ only in the field they write; the gain and the limiter threshold
        // depend on both, so either change recomputes them.
        int32_t& field = downstream ? c.nMasterVolDownstream : c.nMasterVolume;
        const int32_t v = readI32(value);
        if (v != field) {
            field = v;
            copyMasterVolParams(l);
            updateMasterVol(l);
        }
        return 0;
    }
    case SVK_PARAM_LDP_POST_PROCESS_SCALE_I32: {
        if (fails(value, svkPppApiRange_LDP_SVK_PARAM_LDP_POST_PROCESS_SCALE_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t v = readI32(value);
        if (v != c.nPostProcessScale) {
            c.nPostProcessScale = v;
            updatePostProcessScale(l);
        }
        return 0;
    }
    case SVK_PARAM_LDP_LIMITER_I32: {
        if (fails(value, svkPppApiRange_LDP_SVK_PARAM_LDP_LIMITER_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t v = readI32(value);
        if (v != c.nLimiter) {
            c.nLimiter = v;
            // The limiter is set up afresh when it is switched on or off, and a repeated value
            // leaves it running undisturbed.
            InitializeSVKLimiter(&l->limiter);
        }
        return 0;
    }
    case SVK_PARAM_LDP_CONFIG: {
        // Copying to a local record means the caller's memory needs no particular alignment.
        svkLDPAPICfg record;
        std::memcpy(&record, value, sizeof record);
        return setConfig(l, record);
    }
    default: {
        const int32_t result = SVKBoostSetConfigParam(&l->llc, &l->boost, &c.svkBoostCfg, id, value);
        // This one result means that the boost does not know the id, so the equaliser is asked
        // next. Other results, errors included, are the boost's own answer and go back to the
        // caller.
        if (result == SVK_API_ID_NOT_OWNED) {
            return passToEq(l, id, value);
        }
        return result;
    }
    }
}

// Sends each field through setParam, so a whole record meets the same checks and early returns as
// single settings. The steps run in table order and a negative result ends them, with the earlier
// ones already applied. Fields that setParam refuses, such as the output rate, are left out of the
// table.
int32_t setConfig(SVKLDPContext* l, const svkLDPAPICfg& c)
{
    const struct {
        int32_t id;
        const void* value;
    } steps[] = {
        {SVK_PARAM_INPUT_SAMPLERATE_I32, &c.common.nInSampleRate},
        {SVK_PARAM_INPUT_CHANNEL_MASK_I64, &c.common.nInChannelMask},
        {SVK_PARAM_OUTPUT_CHANNELS_I32, &c.common.nOutChannels},
        {SVK_PARAM_BUFFER_LATENCY_I32, &c.common.nBufferLatency},
        {SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, &c.nMasterVolume},
        {SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, &c.nMasterVolDownstream},
        {SVK_PARAM_LDP_POST_PROCESS_SCALE_I32, &c.nPostProcessScale},
        {SVK_PARAM_LDP_LIMITER_I32, &c.nLimiter},
    };
    for (const auto& step : steps) {
        const int32_t result = setParam(l, step.id, step.value);
        if (result < 0) {
            return result;
        }
    }
    // The boost settings go last, through the default case of setParam, when rate, channels and
    // volume are already in place.
    return setParam(l, SVK_PARAM_BOOST_CONFIG, &c.svkBoostCfg);
}

// Declared ahead because reading the whole record calls fillConfig, which calls back here for its
// fields.
int32_t getParam(SVKLDPContext* l, int32_t id, void* value);

int32_t fillConfig(SVKLDPContext* l, svkLDPAPICfg* out)
{
    CommonCfg& k = out->common;
    const struct {
        int32_t id;
        void* field;
    } fields[] = {
        {SVK_PARAM_INPUT_SAMPLERATE_I32, &k.nInSampleRate},
        {SVK_PARAM_OUTPUT_SAMPLERATE_I32, &k.nOutSampleRate},
        {SVK_PARAM_INPUT_CHANNELS_I32, &k.nInChannels},
        {SVK_PARAM_OUTPUT_CHANNELS_I32, &k.nOutChannels},
        {SVK_PARAM_INPUT_CHANNEL_MASK_I64, &k.nInChannelMask},
        {SVK_PARAM_BUFFER_LATENCY_I32, &k.nBufferLatency},
        {SVK_PARAM_ALGORITHM_LATENCY_I32, &k.nAlgorithmLatency},
        {SVK_PARAM_MIN_FRAME_SIZE_I32, &k.nMinFrameSize},
        {SVK_PARAM_LIBRARY_DESCRIPTION_STRING, &k.LibraryDescriptionString},
        {SVK_PARAM_LIBRARY_VERSION_STRING, &k.LibraryVersionString},
        {SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32, &out->nMasterVolume},
        {SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32, &out->nMasterVolDownstream},
        {SVK_PARAM_LDP_POST_PROCESS_SCALE_I32, &out->nPostProcessScale},
        {SVK_PARAM_LDP_LIMITER_I32, &out->nLimiter},
        {SVK_PARAM_BOOST_CONFIG, &out->svkBoostCfg},
    };
    for (const auto& f : fields) {
        // getParam has no case for the two strings, so they are read through the public call,
        // which supplies them itself.
        const int32_t result = f.id == SVK_PARAM_LIBRARY_DESCRIPTION_STRING || f.id == SVK_PARAM_LIBRARY_VERSION_STRING
                                   ? SVKLDP_API_GetParam(l, f.id, f.field)
                                   : getParam(l, f.id, f.field);
        if (result < 0) {
            return result;
        }
    }
    return 0;
}

// Values of 32 bits are collected in v and written once at the end. The 64-bit masks and the
// record return early, so that the final write does not touch them.
int32_t getParam(SVKLDPContext* l, int32_t id, void* value)
{
    const svkLDPAPICfg& c = l->cfg;
    int32_t v = 0;
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
    // The stage does not convert rates, so the output rate reads as the input rate, whatever the
    // record's own output field holds.
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32: v = c.common.nInSampleRate; break;
    case SVK_PARAM_INPUT_CHANNELS_I32: v = c.common.nInChannels; break;
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64: writeI64(value, c.common.nInChannelMask); return 0;
    case SVK_PARAM_OUTPUT_CHANNELS_I32: v = c.common.nOutChannels; break;
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64: writeI64(value, 0x6); return 0;
    case SVK_PARAM_RESET:
    case SVK_PARAM_CLEAR_STATE: return SVK_API_ERR_SET_ONLY;
    case SVK_PARAM_BUFFER_LATENCY_I32: v = c.common.nBufferLatency; break;
    case SVK_PARAM_MIN_FRAME_SIZE_I32: v = c.common.nMinFrameSize; break;
    case SVK_PARAM_ALGORITHM_LATENCY_I32: v = c.common.nAlgorithmLatency; break;
    case SVK_PARAM_LDP_MASTER_VOLUME_DOWNSTREAM_I32: v = c.nMasterVolDownstream; break;
    case SVK_PARAM_LDP_MASTER_VOLUME_LEVEL_I32: v = c.nMasterVolume; break;
    case SVK_PARAM_LDP_POST_PROCESS_SCALE_I32: v = c.nPostProcessScale; break;
    case SVK_PARAM_LDP_LIMITER_I32: v = c.nLimiter; break;
    case SVK_PARAM_LDP_CONFIG: {
        svkLDPAPICfg record;
        // The caller's record is read first so that fields fillConfig does not fill, such as the
        // output channel mask, come back as the caller had them.
        std::memcpy(&record, value, sizeof record);
        const int32_t result = fillConfig(l, &record);
        std::memcpy(value, &record, sizeof record);
        return result;
    }
    default: {
        const int32_t result = SVKBoostGetConfigParam(&c.svkBoostCfg, id, value);
        if (result == SVK_API_ID_NOT_OWNED) {
            return SVKPEQ_API_GetParam(l->pEq, id, value);
        }
        return result;
    }
    }
    writeI32(value, v);
    return 0;
}

// A gain of 2^30 leaves samples unchanged. The product is formed in 64 bits, and the shift rounds
// down, not towards zero: with a gain of 2^29, 1000 becomes 500 and -3 becomes -2.
void scaleQ30(int32_t* x, int n, int32_t gain)
{
    for (int k = 0; k < n; ++k) {
        x[k] = static_cast<int32_t>((static_cast<int64_t>(x[k]) * gain) >> 30);
    }
}

// The input of the frame with the master volume where it applies here.
void copyPath(SVKLDPContext* l)
{
    for (int c = 0; c < 2; ++c) {
        Vector_Copy(l->output[c], l->input[c], kN);
    }
    if (l->nDownstream == 0) {
        scaleQ30(l->output[0], kN, l->nMasterGain);
        scaleQ30(l->output[1], kN, l->nMasterGain);
    }
}

// Level control, then per sub-frame analysis, compressor, sub-band master
// volume and synthesis; out may be in.
void boostPath(SVKLDPContext* l, int32_t* const* in, int32_t* const* out)
{
    const int32_t channels = l->cfg.common.nOutChannels;
    SVKLLCProcess(&l->llc, in, out);
    for (int k = 0; k < SVK_LDP_SUBFRAMES; ++k) {
        for (int32_t c = 0; c < channels; ++c) {
            // Each sub-frame turns 64 samples into 128 sub-band words. The analysis must read its
            // 64 samples before the synthesis below writes its result over the same place in out.
            SVKAnalysisFilterBankCore_I32(l->analysis[c].history, out[c] + kSub * k, l->subbands[c] + 128 * k,
                                          l->scratch, l->analysis[c].tail, 5);
        }
        int32_t* const bands[2] = {l->subbands[0] + 128 * k, l->subbands[1] + 128 * k};
        SVKMBandCompressorProcess(&l->boost, bands);
        // The volume is applied after the compressor, so the compressor works on levels that do
        // not move with the volume setting.
        if (l->nDownstream == 0) {
            scaleQ30(bands[0], 128, l->nMasterGain);
            scaleQ30(bands[1], 128, l->nMasterGain);
        }
        for (int32_t c = 0; c < channels; ++c) {
            SVKSynthesisFilterBankCore_I32(l->synthesis[c].v, bands[c], out[c] + kSub * k, l->scratch, 5);
        }
    }
    // Frames run while priming count as well, so a switch-off right after a primed switch-on still
    // fades.
    ++l->nBoostFrames;
}

// Keeps the newest input frames in a ring. The next slot to write is also the oldest frame once
// the ring is full. Frames are recorded on either path, so the history is ready whenever the boost
// comes on.
void recordHistory(SVKLDPContext* l)
{
    for (int c = 0; c < 2; ++c) {
        Vector_Copy(l->history[l->nHistoryNext][c], l->input[c], kN);
    }
    l->nHistoryNext = (l->nHistoryNext + 1) % SVK_LDP_HISTORY_FRAMES;
    if (l->nHistoryFrames < SVK_LDP_HISTORY_FRAMES) {
        ++l->nHistoryFrames;
    }
}

// The boost path delays by 1472 samples, the copy path by none: the frame
// after a switch blends the two, so that the time step between them does
// not reach the output as a click.
void blendPaths(SVKLDPContext* l, int32_t toBoost)
{
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kN; ++i) {
            // Here output holds the boost signal and w is its share. Towards the boost, w runs
            // from 1 to kN, so the last sample is all boost; away from it, w runs from kN - 1 to 0
            // and the last sample is all plain. Halfway, at w = 128, a boost sample of 1000 and a
            // plain one of 600 give (128000 + 76800) >> 8 = 800.
            const int64_t w = toBoost > 0 ? i + 1 : kN - 1 - i;
            int64_t plain = l->input[c][i];
            if (l->nDownstream == 0) {
                // The boost signal already carries the volume from its sub-bands, so the plain one
                // needs it too, or the level would jump in the blend.
                plain = (plain * l->nMasterGain) >> 30;
            }
            l->output[c][i] = static_cast<int32_t>((l->output[c][i] * w + plain * (kN - w)) >> 8);
        }
    }
}

void ldpProcess(SVKLDPContext* l)
{
    recordHistory(l);
    const int32_t fade = l->nBoostFade;
    // Clearing the flag here limits the blend to one frame.
    l->nBoostFade = 0;
    // A pending fade keeps the boost path running for one more frame after a switch-off, since the
    // blend needs its output to fade from.
    if (fade == 0 && l->cfg.svkBoostCfg.nBoostEnable != 1) {
        copyPath(l);
        return;
    }
    boostPath(l, l->pIn, l->pOut);
    if (fade != 0) {
        blendPaths(l, fade);
    }
}

// The boost switched on while the stage runs starts from cleared level
// control and filter banks, whose output would stay silent for 1472
// samples and then start at once: it first runs over the frames kept, so
// that it carries on from the signal the stage had.
void boostSwitchedOn(SVKLDPContext* l)
{
    l->nBoostFrames = 0;
    // Drops a fade still pending from an earlier switch-off.
    l->nBoostFade = 0;
    // With no earlier signal there is nothing to carry on from, so the first frame comes from the
    // boost path without a blend.
    if (l->nHistoryFrames == 0) {
        return;
    }
    int32_t* const io[2] = {l->prime[0], l->prime[1]};
    for (int32_t k = 0; k < l->nHistoryFrames; ++k) {
        // Visits the kept frames from oldest to newest. Adding the ring size keeps the dividend
        // from going negative: with a ring of 6, all full and the next slot 2, k = 0 gives (2 - 6
        // + 0 + 6) % 6 = 2, the oldest frame.
        const int32_t at = (l->nHistoryNext - l->nHistoryFrames + k + SVK_LDP_HISTORY_FRAMES) % SVK_LDP_HISTORY_FRAMES;
        for (int c = 0; c < 2; ++c) {
            // boostPath works in place here, so it gets a copy; run on the history itself, it
            // would overwrite the kept input. The output of these runs is not played.
            Vector_Copy(l->prime[c], l->history[at][c], kN);
        }
        boostPath(l, io, io);
    }
    l->nBoostFade = 1;
}

// A fade is asked for only if the boost path has run since it was last switched on or cleared;
// otherwise it has no sound to fade from.
void boostSwitchedOff(SVKLDPContext* l)
{
    l->nBoostFade = l->nBoostFrames > 0 ? -1 : 0;
}

// Processes one frame of kN samples from input to output, as the callback given to SVKIOBufferRun.
// The equaliser works in place on the output, and a negative result from it ends the frame before
// the post gain and limiter.
int32_t processFrame(void* context)
{
    SVKLDPContext* l = ctx(context);
    ldpProcess(l);
    if (l->nEqEnabled == 1) {
        void* outs[2] = {l->output[0], l->output[1]};
        const int32_t result = SVKPEQ_API_Process(l->pEq, outs, 1, SVK_PCM_FORMAT_I24_IN_32, outs, 1,
                                                  SVK_PCM_FORMAT_I24_IN_32, kN);
        if (result < 0) {
            return result;
        }
    }
    // A scale of 0 means a gain of exactly 2^23, so skipping the loop gives the same samples.
    if (l->cfg.nPostProcessScale != 0) {
        for (auto& ch : l->output) {
            for (int32_t& s : ch) {
                s = static_cast<int32_t>((static_cast<int64_t>(s) * l->nPostGain) >> 23);
            }
        }
    }
    // The limiter comes last so that it sees the signal after the equaliser and post gain.
    if (l->cfg.nLimiter == 1) {
        SVKLimiter(l->pOut, l->cfg.common.nOutChannels, kN, &l->limiter);
    }
    return 0;
}

}  // namespace

extern "C" {

// The equaliser lives in the same memory block as the context. The size given here must match the
// one given to SVKPEQNestedInitialize, or the two would disagree on the layout.
uint32_t SVKLDP_API_GetSizeOf(void)
{
    return SVKPEQNestedSizeOf(static_cast<uint32_t>(sizeof(SVKLDPContext)));
}

int32_t SVKLDP_API_Create(void** handle)
{
    return svkStageCreate(handle, SVKLDP_API_GetSizeOf(), SVKLDP_API_Initialize);
}

int32_t SVKLDP_API_Initialize(void* instance)
{
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    SVKLDPContext* l = ctx(instance);
    // The context is cleared before the nested equaliser is set up, because that call stores its
    // pointer in the context and a later clear would lose it.
    std::memset(l, 0, sizeof *l);
    int32_t result = SVKPEQNestedInitialize(l, static_cast<uint32_t>(sizeof *l), &l->pEq);
    if (result < 0) {
        return result;
    }
    setDefaultConfig(l);
    ldpInitialize(l);
    // Needs the defaults from setDefaultConfig, and comes after ldpInitialize so that the limiter
    // threshold is set on an initialised limiter.
    applyConfig(l);
    SVKIOBufferInitialize(&l->io, kN);
    setPointerTables(l);
    configureIo(l);
    return 0;
}

int32_t SVKLDP_API_SetParam(void* instance, int32_t id, const void* value)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    if (value == nullptr && id != SVK_PARAM_RESET && id != SVK_PARAM_CLEAR_STATE) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKLDPContext* l = ctx(instance);
    // Comparing the enable flag before and after catches a switch by any route: a boost id, a
    // whole record or a reset. It also lets the priming run once, with all new settings in place,
    // and it applies even when setParam returns an error after changing the flag.
    const bool wasOn = l->cfg.svkBoostCfg.nBoostEnable == 1;
    const int32_t result = setParam(l, id, value);
    const bool isOn = l->cfg.svkBoostCfg.nBoostEnable == 1;
    if (isOn && !wasOn) {
        boostSwitchedOn(l);
    } else if (wasOn && !isOn) {
        boostSwitchedOff(l);
    }
    return result;
}

int32_t SVKLDP_API_GetParam(void* instance, int32_t id, void* value)
{
    return svkStageGetParam(instance, id, value, kDescription, kVersion,
                            [&] { return getParam(ctx(instance), id, value); });
}

int32_t SVKLDP_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format, void* const* out,
                           int32_t out_stride, int32_t out_format, int32_t frames)
{
    if (instance == nullptr || in == nullptr || out == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKLDPContext* l = ctx(instance);
    // The two fixed formats match what processFrame passes to the equaliser, so they must change
    // together.
    return SVKIOBufferRun(&l->io, in, in_stride, in_format, out, out_stride, out_format, frames,
                          SVK_PCM_FORMAT_I24_IN_32, SVK_PCM_FORMAT_I24_IN_32, processFrame, l);
}

int32_t SVKLDP_API_Deinitialize(void* instance)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKLDPContext* l = ctx(instance);
    // The equaliser is shut down first; if it reports an error, the call returns with the stage's
    // own parts untouched.
    const int32_t result = SVKPEQ_API_Deinitialize(l->pEq);
    if (result < 0) {
        return result;
    }
    SVKMBandCompressorDeinitialize(&l->boost);
    SVKLLCDeinitialize(&l->llc);
    ExitFBankTables_I32();
    return 0;
}

int32_t SVKLDP_API_Destroy(void* instance)
{
    return svkStageDestroy(instance, SVKLDP_API_Deinitialize);
}

}  // extern "C"
