/*
 * Runs the host's 16-bit stereo buffers in place through one shared pipeline and hides setting
 * changes behind a crossfade. Each svk_main call compares the requested statuses with the stored
 * ones, creates, retunes or destroys the pipeline when they differ, keeps a copy of the raw input,
 * processes the buffer in chunks and blends the result with the held last sample. The kept input
 * primes a new or cleared pipeline. State is carried between calls in the globals below, so calls
 * must not overlap.
 */
#include <android/log.h>

#include <cstdint>

#include "SVKBoost.h"
#include "SVKHalvent.h"
#include "SVKHost.h"
#include "SVKLDP.h"
#include "SVKParamIds.h"
#include "SVKPipeline.h"

extern "C" {

// Null while no pipeline exists; svk_main takes null with unchanged statuses and an effect on as
// the sign to create again.
void* myInstance = nullptr;
int32_t Boost_pre_status = SVK_BOOST_STATUS_OFF;
// Both statuses start as off, so the first call that asks for an effect takes the path that
// creates the pipeline.
int32_t Halvent_pre_status = SVK_HALVENT_STATUS_OFF;
int32_t Halvent_hp_mode_pre_status = 4;
int16_t svk_lastsample_l = 0;
int16_t svk_lastsample_r = 0;
int32_t svk_fade_active = 0;
// Weight of the held sample in 4096ths. It is kept between calls because a fade can span several
// buffers: with 1024 frames per buffer it takes four.
int32_t svk_fade_weight = SVK_FADE_FRAMES;
int16_t svk_history[2 * SVK_HOST_HISTORY_FRAMES];
int32_t svk_history_frames = 0;
int32_t svk_history_next = 0;

}  // extern "C"

namespace {

// The arguments do real work: the create, destroy and process calls sit inside SVK_LOG, so a macro
// that expanded to nothing would stop the audio processing along with the log.
#define SVK_LOG(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

bool allOff(int32_t halvent, int32_t boost)
{
    return halvent == SVK_HALVENT_STATUS_OFF && boost == SVK_BOOST_STATUS_OFF;
}

int32_t set(int32_t id, int32_t value)
{
    return SVKPipeline_API_SetParam(myInstance, id, &value);
}

// A new pipeline at the host's fixed format, then every tuning: a new
// pipeline starts from preset 2, whose speaker virtualisation must not run
// when the statuses say otherwise, so the Halvent tuning always follows.
void createAndTune(int32_t halvent, int32_t boost, int32_t hp_mode, bool boostTuning)
{
    SVK_LOG("k52804417 SVK Halvent OFF -> ON");
    SVK_LOG("k52804417 SVKPipeline_API_Create, err_msg = %d\n", SVKPipeline_API_Create(&myInstance));
    set(SVK_PARAM_INPUT_SAMPLERATE_I32, 44100);
    set(SVK_PARAM_INPUT_CHANNELS_I32, 2);
    SVK_LOG("k52804417 SVK_PARAM_PIPELINE_PRESET_I32-speaker err_msg %d\n", set(SVK_PARAM_PIPELINE_PRESET_I32, 2));
    set(SVK_PARAM_BOOST_ENABLE_I32, 0);
    // The equaliser comes before the Halvent and boost tunings because their certification
    // variants switch it off again.
    if (halvent == SVK_HALVENT_STATUS_SPEAKER || boost == SVK_BOOST_STATUS_ON) {
        svk_SetParas_PEQ_speaker(myInstance);
    } else {
        svk_SetParas_PEQ_headphone(myInstance, hp_mode);
    }
    SVK_LOG("k52804417 svk_SetParas_Halvent");
    svk_SetParas_Halvent(halvent, hp_mode);
    if (boostTuning) {
        SVK_LOG("k52804417 svk_SetParas_Boost_status %d", boost);
        svk_SetParas_Boost(boost);
    }
}

// Retunes a running pipeline. The equaliser is set on each call, the other two parts only if their
// own setting changed. That is judged against the stored statuses, so this must run before
// svk_main updates them.
void tune(int32_t halvent, int32_t boost, int32_t hp_mode)
{
    if (halvent == SVK_HALVENT_STATUS_SPEAKER || boost == SVK_BOOST_STATUS_ON) {
        svk_SetParas_PEQ_speaker(myInstance);
    } else {
        svk_SetParas_PEQ_headphone(myInstance, hp_mode);
    }
    if (halvent != Halvent_pre_status || hp_mode != Halvent_hp_mode_pre_status) {
        SVK_LOG("k52804417 svk_SetParas_Halvent");
        svk_SetParas_Halvent(halvent, hp_mode);
    }
    // The boost goes last because a Halvent certification tuning switches it off; when both
    // change, the boost's own setting has the final word.
    if (boost != Boost_pre_status) {
        SVK_LOG("k52804417 svk_SetParas_Boost_status %d", boost);
        svk_SetParas_Boost(boost);
    }
}

// Asks the pipeline rather than the status, since certification tunings also switch the boost:
// boost status 14 turns it on, Halvent status 6 turns it off. A failed query counts as off.
bool boostEnabled()
{
    int32_t on = 0;
    return SVKPipeline_API_GetParam(myInstance, SVK_PARAM_BOOST_ENABLE_I32, &on) == 0 && on == 1;
}

int32_t processChunk(int16_t* samples, int32_t frames)
{
    // Left and right start one sample apart and each steps by 4 bytes, the size of a stereo frame.
    // Input and output share the pointers, so the samples are overwritten.
    void* ptrs[2] = {samples, samples + 1};
    return SVKPipeline_API_Process(myInstance, ptrs, 2, 4, ptrs, 2, 4, frames);
}

void recordHistory(const int16_t* samples, int32_t frames)
{
    // A buffer longer than the ring would only overwrite itself, so of 3000 frames the first 952
    // are skipped.
    const int32_t from = frames > SVK_HOST_HISTORY_FRAMES ? frames - SVK_HOST_HISTORY_FRAMES : 0;
    for (int32_t i = from; i < frames; ++i) {
        svk_history[2 * svk_history_next] = samples[2 * i];
        svk_history[2 * svk_history_next + 1] = samples[2 * i + 1];
        svk_history_next = (svk_history_next + 1) % SVK_HOST_HISTORY_FRAMES;
    }
    const int32_t kept = svk_history_frames + (frames - from);
    svk_history_frames = kept < SVK_HOST_HISTORY_FRAMES ? kept : SVK_HOST_HISTORY_FRAMES;
}

// A new pipeline starts with empty frame buffer, filters and delay lines:
// its output would be silent for as long as its delay (1760 frames with
// the boost) and then start at once, while the crossfade from the held
// sample has already given it much of its weight. It runs first over the
// input kept from before, its output thrown away, so that it carries on
// from the signal the host had.
void primePipeline()
{
    int16_t chunk[2 * SVK_HOST_CHUNK];
    // Steps back from the write position to the oldest frame; adding the ring size keeps the
    // remainder from going negative. With 500 frames kept and the next write at 500 this gives 0;
    // with a full ring it gives the write position itself.
    int32_t at = (svk_history_next - svk_history_frames + SVK_HOST_HISTORY_FRAMES) % SVK_HOST_HISTORY_FRAMES;
    for (int32_t left = svk_history_frames; left > 0;) {
        const int32_t n = left < SVK_HOST_CHUNK ? left : SVK_HOST_CHUNK;
        for (int32_t i = 0; i < n; ++i) {
            chunk[2 * i] = svk_history[2 * at];
            chunk[2 * i + 1] = svk_history[2 * at + 1];
            at = (at + 1) % SVK_HOST_HISTORY_FRAMES;
        }
        // Works on the local copy, so the ring keeps its raw input. A full ring takes eight chunks
        // of 240 frames and one of 128.
        processChunk(chunk, n);
        left -= n;
    }
}

}  // namespace

extern "C" {

void svk_main(int32_t halvent_status, int32_t boost_status, int16_t* samples, int32_t length_bytes, int32_t hp_mode)
{
    // Nothing to read behind a null buffer.
    const int32_t frames = samples == nullptr ? 0 : length_bytes / 4;
    // A buffer of 1000 frames gives 4 full chunks, and the 40 frames left over are processed on
    // their own.
    const int32_t chunks = frames / SVK_HOST_CHUNK;
    SVK_LOG("k52804417 SVK Halvent status: %d Boost status:%d\n buff_size = %d", halvent_status, boost_status,
            frames);
    const bool nowOff = allOff(halvent_status, boost_status);
    const bool wasOff = allOff(Halvent_pre_status, Boost_pre_status);
    if (boost_status != Boost_pre_status || halvent_status != Halvent_pre_status ||
        hp_mode != Halvent_hp_mode_pre_status) {
        svk_fade_active = 1;
        if (nowOff && !wasOff) {
            SVK_LOG("k52804417 SVK ON -> OFF");
            SVK_LOG("k52804417 SVKPipeline_API_Destroy, err_msg = %d\n", SVKPipeline_API_Destroy(myInstance));
            myInstance = nullptr;
        } else if (nowOff) {
            // only the headphone mode changed while everything is off
        } else if (wasOff) {
            // The stored boost status is off here, so the boost is tuned only when it is being
            // switched on; otherwise createAndTune has already disabled it.
            createAndTune(halvent_status, boost_status, hp_mode, boost_status != Boost_pre_status);
            primePipeline();
        } else {
            // With the boost on before or after, a change anywhere in the
            // chain reaches the output 1472 frames later than elsewhere,
            // when the crossfade has given the new output nearly half its
            // weight: the tuned pipeline starts afresh from the kept input
            // instead, so that its output carries on from the held sample.
            const bool boostBefore = boostEnabled();
            tune(halvent_status, boost_status, hp_mode);
            // Checked on both sides of the tuning, because the tuning may have switched the boost
            // either way.
            if (boostBefore || boostEnabled()) {
                SVKPipeline_API_SetParam(myInstance, SVK_PARAM_CLEAR_STATE, nullptr);
                primePipeline();
            }
        }
    } else if (!nowOff && myInstance == nullptr) {
        // An earlier create failed: try again rather than stay silently off.
        svk_fade_active = 1;
        // The stored statuses already equal the requested ones here and cannot tell what changed,
        // so the boost tuning is asked for outright.
        createAndTune(halvent_status, boost_status, hp_mode, true);
        primePipeline();
    }
    // Must stand after the priming, or this buffer would go through the pipeline twice, and before
    // the processing, which overwrites the samples. It also runs while everything is off, so that
    // a pipeline created later has input to start from.
    recordHistory(samples, frames);
    if (!nowOff) {
        for (int32_t k = 0; k < chunks; ++k) {
            SVK_LOG("SVK Halvent framenum:(%d)", k);
            SVK_LOG("k52804417 SVKPipeline_API_Process1 err=%d",
                    processChunk(samples + 2 * SVK_HOST_CHUNK * k, SVK_HOST_CHUNK));
        }
        const int32_t rest = frames - SVK_HOST_CHUNK * chunks;
        if (rest > 0) {
            SVK_LOG("SVK remaining_sample:%d", rest);
            SVK_LOG("k52804417 SVKPipeline_API_Process2 err=%d", processChunk(samples + 2 * SVK_HOST_CHUNK * chunks, rest));
        }
    }
    svk_fade2(samples, frames, &svk_fade_active);
    // The held sample stays fixed while a fade runs, since it is what the fade starts from. The
    // frame count check keeps an empty or null buffer from being indexed.
    if (svk_fade_active == 0 && frames >= 1) {
        svk_lastsample_l = samples[2 * frames - 2];
        svk_lastsample_r = samples[2 * frames - 1];
    }
    // Stored last, because the branches above and tune compare against the previous values.
    Boost_pre_status = boost_status;
    Halvent_pre_status = halvent_status;
    Halvent_hp_mode_pre_status = hp_mode;
    SVK_LOG("k52804417 svk_main end Boost_status %d,Halvent_status %d", boost_status, halvent_status);
}

// Crossfades from the held sample to the buffer over 4096 frames, resuming at the stored weight on
// each call. Does nothing unless active is 1, and clears it when the fade is over.
void svk_fade2(int16_t* samples, int32_t frames, int32_t* active)
{
    if (*active != 1) {
        return;
    }
    int32_t w = svk_fade_weight;
    for (int32_t i = 0; i < frames; ++i) {
        // Tested before blending, so the end is noticed one frame after the last blended one. If a
        // buffer ends exactly there, the fade stays active until the next call that brings a
        // frame.
        if (w < 1) {
            *active = 0;
            svk_fade_weight = SVK_FADE_FRAMES;
            return;
        }
        int16_t* f = samples + 2 * i;
        // With a new sample of 1000, a held one of 200 and w at 1024, this is (1000 * 3072 + 200 *
        // 1024) >> 12 = 800. The weights add up to 4096, so the result stays within 16 bits.
        f[0] = static_cast<int16_t>((f[0] * (SVK_FADE_FRAMES - w) + svk_lastsample_l * w) >> 12);
        f[1] = static_cast<int16_t>((f[1] * (SVK_FADE_FRAMES - w) + svk_lastsample_r * w) >> 12);
        --w;
    }
    svk_fade_weight = w;
}

void svk_fade(int16_t* samples, int32_t frames)
{
    const int32_t n = frames < SVK_FADE_IN_FRAMES ? frames : SVK_FADE_IN_FRAMES;
    for (int32_t i = 0; i < n; ++i) {
        int16_t* f = samples + 2 * i;
        // Frame 0 is the held sample itself, and at frame 512 both sides weigh the same. The fade
        // state used by svk_fade2 is not touched.
        f[0] = static_cast<int16_t>((f[0] * i + svk_lastsample_l * (SVK_FADE_IN_FRAMES - i)) >> 10);
        f[1] = static_cast<int16_t>((f[1] * i + svk_lastsample_r * (SVK_FADE_IN_FRAMES - i)) >> 10);
    }
}

void svk_log(void)
{
    // Zeroed so that fields a failed query leaves alone are logged as 0.
    svkHalventCfg h{};
    svkBoostCfg b{};
    svkLDPAPICfg l{};
    SVK_LOG("svk_log get HALVENT_CONFIG err1=%d", SVKPipeline_API_GetParam(myInstance, SVK_PARAM_HALVENT_CONFIG, &h));
    SVK_LOG("svk_log get BOOST_CONFIG err2=%d", SVKPipeline_API_GetParam(myInstance, SVK_PARAM_BOOST_CONFIG, &b));
    SVK_LOG("svk_log get LDP_CONFIG err3=%d", SVKPipeline_API_GetParam(myInstance, SVK_PARAM_LDP_CONFIG, &l));
    SVK_LOG("mysvkHalventCfg: nMode=%d, nHeadphonePCEGain=%d, nHeadphoneVLFEGain=%d, nHeadphoneVLFERollOff=%d, "
            "nHeadphoneVLFESpkrProtect=%d, nHeadphoneReverbGain=%d, nHeadphoneUpMix=%d, nHeadphoneUpMixOpt=%d",
            h.nMode, h.nHeadphonePCEGain, h.nHeadphoneVLFEGain, h.nHeadphoneVLFERollOff, h.nHeadphoneVLFESpkrProtect,
            h.nHeadphoneReverbGain, h.nHeadphoneUpMix, h.nHeadphoneUpMixOpt);
    SVK_LOG("mysvkHalventCfg: nSpeakerPCEGain=%d, nSpeakerVLFEGain=%d, nSpeakerVLFERollOff=%d, "
            "nSpeakerVLFESpkrProtect=%d, nSpeakerSpkrAngle=%d, nSpeakerCenterSpatial=%d, nSpeakerUpMix=%d, "
            "nSpeakerUpMixOpt=%d",
            h.nSpeakerPCEGain, h.nSpeakerVLFEGain, h.nSpeakerVLFERollOff, h.nSpeakerVLFESpkrProtect,
            h.nSpeakerSpkrAngle, h.nSpeakerCenterSpatial, h.nSpeakerUpMix, h.nSpeakerUpMixOpt);
    SVK_LOG("mysvkHalventCfg: nBypassVirtualizer=%d, nLimiter=%d", h.nBypassVirtualizer, h.nLimiter);
    const CommonCfg& c = h.common;
    SVK_LOG("mysvkHalventCfg.CommonCfg: nInSampleRate=%d, nInChannels=%d, nInChannelMask=%d", c.nInSampleRate,
            c.nInChannels, static_cast<int32_t>(c.nInChannelMask));
    SVK_LOG("mysvkHalventCfg.CommonCfg: nOutSampleRate=%d, nOutChannels=%d, nOutChannelMask=%d", c.nOutSampleRate,
            c.nOutChannels, static_cast<int32_t>(c.nOutChannelMask));
    // The two strings are logged as the code of their first character, or 0 for a null pointer.
    SVK_LOG("mysvkHalventCfg.CommonCfg: nBufferLatency=%d, nMinFrameSize=%d, nAlgorithmLatency=%d, "
            "LibraryDescriptionString=%d, LibraryVersionString=%d",
            c.nBufferLatency, c.nMinFrameSize, c.nAlgorithmLatency,
            c.LibraryDescriptionString ? c.LibraryDescriptionString[0] : 0,
            c.LibraryVersionString ? c.LibraryVersionString[0] : 0);
    SVK_LOG("mysvkBoostCfg: nBoostEnable=%d, nBoostGain=%d, nBoostSpeakerProtectFactor=%d", b.nBoostEnable,
            b.nBoostGain, b.nBoostSpeakerProtectFactor);
    SVK_LOG("mysvkLDPAPICfg: nLimiter=%d, nMasterVolume=%d, nMasterVolDownstream=%d, nPostProcessScale=%d",
            l.nLimiter, l.nMasterVolume, l.nMasterVolDownstream, l.nPostProcessScale);
}

}  // extern "C"
