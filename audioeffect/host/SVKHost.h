/* The host entry: the one call the audio host makes per buffer of
 * interleaved 16-bit stereo, with the tuning routines it applies after a
 * change of the statuses and the crossfade from the last sample handed
 * back. One caller thread; no locks. */
#ifndef SVK_HOST_H
#define SVK_HOST_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

enum {
    SVK_HALVENT_STATUS_SPEAKER = 1,
    SVK_HALVENT_STATUS_HEADPHONE = 2,
    SVK_HALVENT_STATUS_OFF = 3,
    SVK_BOOST_STATUS_ON = 4,
    SVK_BOOST_STATUS_OFF = 5
};

#define SVK_HOST_CHUNK 240
#define SVK_FADE_FRAMES 4096
#define SVK_FADE_IN_FRAMES 1024
/* Input frames kept for starting a new pipeline: more than its longest
 * delay (the boost's 1472, the frame buffer's 256 and the limiter's 32). */
#define SVK_HOST_HISTORY_FRAMES 2048

SVK_EXPORT void svk_main(int32_t halvent_status, int32_t boost_status, int16_t* samples, int32_t length_bytes,
                         int32_t hp_mode);
SVK_EXPORT void svk_fade2(int16_t* samples, int32_t frames, int32_t* active);
/* Fades in from the held samples over the first 1024 frames, or over the
 * caller's frames when there are fewer. */
SVK_EXPORT void svk_fade(int16_t* samples, int32_t frames);
SVK_EXPORT void svk_log(void);

SVK_EXPORT int32_t svk_SetParas_PEQ_speaker(void* handle);
SVK_EXPORT int32_t svk_SetParas_PEQ_headphone(void* handle, int32_t hp_mode);
SVK_EXPORT int32_t svk_SetParas_Halvent(int32_t halvent_status, int32_t hp_mode);
SVK_EXPORT int32_t svk_SetParas_Boost(int32_t boost_status);
SVK_EXPORT int32_t svk_SetParas_HalventCert(int32_t halvent_status);
SVK_EXPORT int32_t svk_SetParas_BoostCert(int32_t boost_status);

/* The process-wide state of the host entry (not exported). */
extern void* myInstance;
extern int32_t Boost_pre_status;
extern int32_t Halvent_pre_status;
extern int32_t Halvent_hp_mode_pre_status;
extern int16_t svk_lastsample_l;
extern int16_t svk_lastsample_r;
extern int32_t svk_fade_active;
extern int32_t svk_fade_weight;
/* The last input frames handed in, interleaved; svk_history_frames of them
 * are valid, the oldest at svk_history_next once the ring is full. */
extern int16_t svk_history[2 * SVK_HOST_HISTORY_FRAMES];
extern int32_t svk_history_frames;
extern int32_t svk_history_next;

SVK_EXTERN_C_END

#endif
