/* The pipeline stage: the top-level stage the host entry creates. One
 * block holds the pipeline, the virtualizer (with Halvent and its
 * equaliser) and the loudness and dynamics stage (with its equaliser); the
 * pipeline cuts any caller's stream into 256-frame frames, applies the
 * optional pre-scale, runs the virtualizer and then the loudness stage, and
 * routes every parameter id to the stage that owns it. */
#ifndef SVK_PIPELINE_H
#define SVK_PIPELINE_H

#include <stdint.h>

#include "SVKExport.h"
#include "SVKIOBuffer.h"
#include "SVKStageApi.h"

SVK_EXTERN_C_BEGIN

#define SVK_PIPELINE_FRAME 256
#define SVK_PIPELINE_IN_CHANNELS 8
#define SVK_PIPELINE_OUT_CHANNELS 2
#define SVK_PIPELINE_PRESETS 3

typedef struct SVKPipelineContext {
    CommonCfg common;
    int32_t nPreProcessScale; /* 0.1 dB */
    int32_t nPreset;
    int32_t nPreProcessGain;  /* Q23 */
    void* pVirtualizer;
    void* pLDP;
    int32_t input[SVK_PIPELINE_IN_CHANNELS][SVK_PIPELINE_FRAME] __attribute__((aligned(16)));
    int32_t output[SVK_PIPELINE_OUT_CHANNELS][SVK_PIPELINE_FRAME] __attribute__((aligned(16)));
    int32_t* pIn[SVK_PIPELINE_IN_CHANNELS];
    int32_t* pOut[SVK_PIPELINE_OUT_CHANNELS];
    SVKIOBuffer io;
} SVKPipelineContext;

SVK_EXPORT uint32_t SVKPipeline_API_GetSizeOf(void);
SVK_EXPORT int32_t SVKPipeline_API_Create(void** handle);
SVK_EXPORT int32_t SVKPipeline_API_Initialize(void* instance);
SVK_EXPORT int32_t SVKPipeline_API_SetParam(void* instance, int32_t id, const void* value);
SVK_EXPORT int32_t SVKPipeline_API_GetParam(void* instance, int32_t id, void* value);
SVK_EXPORT int32_t SVKPipeline_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                           void* const* out, int32_t out_stride, int32_t out_format,
                                           int32_t frames);
SVK_EXPORT int32_t SVKPipeline_API_Deinitialize(void* instance);
SVK_EXPORT int32_t SVKPipeline_API_Destroy(void* instance);

/* Applies preset 0, 1 or 2 through the pipeline's own routing; the first
 * negative result stops it and is returned. */
int32_t SVKPipelineSelectPreset(void* instance, int32_t preset);

SVK_EXTERN_C_END

#endif
