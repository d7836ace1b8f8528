/* The Halvent stage: 1, 2, 5 or 6 input channels to stereo through the
 * headphone or the speaker virtualizer, or a plain copy or downmix, then
 * the virtual low-frequency enhancement, the nested equaliser, the soft
 * clipper and the output scaling, on frames of 128 samples. */
#ifndef SVK_HALVENT_H
#define SVK_HALVENT_H

#include <stdint.h>

#include "SVKExport.h"
#include "SVKHalventHeadphone.h"
#include "SVKHalventSpeaker.h"
#include "SVKIOBuffer.h"
#include "SVKStageApi.h"

SVK_EXTERN_C_BEGIN

enum { SVK_HALVENT_MODE_HEADPHONE = 0, SVK_HALVENT_MODE_SPEAKER = 1, SVK_HALVENT_MODE_NONE = 2 };

/* The configuration record passed whole with SVK_PARAM_HALVENT_CONFIG. */
typedef struct svkHalventCfg {
    int32_t nMode;
    int32_t nHeadphonePCEGain;
    int32_t nHeadphoneVLFEGain;
    int32_t nHeadphoneVLFERollOff;
    int32_t nHeadphoneVLFESpkrProtect;
    int32_t nHeadphoneReverbGain;
    int32_t nHeadphoneUpMix;
    int32_t nHeadphoneUpMixOpt;
    int32_t nSpeakerPCEGain;
    int32_t nSpeakerVLFEGain;
    int32_t nSpeakerVLFERollOff;
    int32_t nSpeakerVLFESpkrProtect;
    int32_t nSpeakerSpkrAngle;
    int32_t nSpeakerCenterSpatial;
    int32_t nSpeakerUpMix;
    int32_t nSpeakerUpMixOpt;
    int32_t nBypassVirtualizer;
    int32_t nLimiter;
    CommonCfg common;
} svkHalventCfg;

#define SVK_HALVENT_INPUTS 6

typedef struct SVKHalventContext {
    svkHalventCfg cfg;
    int32_t channels[SVK_HLV_CHANNELS][SVK_HALVENT_FRAME];
    int32_t* pIn[SVK_HALVENT_INPUTS];
    int32_t* pOut[2];
    SVKIOBuffer io;
    SVKHalventHeadphoneState headphone;
    SVKHalventSpeakerState speaker;
    int32_t nEqEnabled;
    void* pEq;
} SVKHalventContext;

SVK_EXPORT uint32_t SVKHalvent_API_GetSizeOf(void);
SVK_EXPORT int32_t SVKHalvent_API_Create(void** handle);
SVK_EXPORT int32_t SVKHalvent_API_Initialize(void* instance);
SVK_EXPORT int32_t SVKHalvent_API_SetParam(void* instance, int32_t id, const void* value);
SVK_EXPORT int32_t SVKHalvent_API_GetParam(void* instance, int32_t id, void* value);
SVK_EXPORT int32_t SVKHalvent_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                          void* const* out, int32_t out_stride, int32_t out_format, int32_t frames);
SVK_EXPORT int32_t SVKHalvent_API_Deinitialize(void* instance);
SVK_EXPORT int32_t SVKHalvent_API_Destroy(void* instance);

SVK_EXTERN_C_END

#endif
