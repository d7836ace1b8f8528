/* The I/O frame buffer: cuts a caller's stream of any length into the
 * stage's fixed frames, either one frame late (buffered) or by demanding
 * whole frames (unbuffered). It only points at the owner's channel buffers. */
#ifndef SVK_IO_BUFFER_H
#define SVK_IO_BUFFER_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

#define SVK_IO_MAX_CHANNELS 8

typedef struct SVKIOBuffer {
    int32_t nMode;        /* 1 buffered, 0 unbuffered */
    int32_t nFrameSize;   /* frames per processing frame */
    int32_t nInChannels;
    int32_t nOutChannels;
    int32_t* pInBase[SVK_IO_MAX_CHANNELS];
    int32_t* pOutBase[SVK_IO_MAX_CHANNELS];
    void* pInWork[SVK_IO_MAX_CHANNELS];   /* next sample written, current frame */
    void* pOutWork[SVK_IO_MAX_CHANNELS];  /* next sample read, last frame */
    int32_t nFill;          /* frames already in the current input frame */
    int32_t nOutRemaining;  /* frames of the last output frame not yet handed out */
} SVKIOBuffer;

void SVKIOBufferInitialize(SVKIOBuffer* buf, int32_t frame_size);
/* Counts are limited to 8. */
void SVKIOBufferCfgParamsReset(SVKIOBuffer* buf, int32_t in_channels, int32_t out_channels,
                               int32_t* const in_buffers[], int32_t* const out_buffers[]);
void SVKIOBufferUpdateandConfigure(SVKIOBuffer* buf, int32_t latency_flag, int32_t* buffer_latency,
                                   int32_t* min_frame_size);
/* One step of the owner's process loop; see SVKIOBufferRun. */
int32_t SVKIOBufferCopyInOutSamples(SVKIOBuffer* buf, void** in, int32_t in_stride, int32_t in_format, void** out,
                                    int32_t out_stride, int32_t out_format, int32_t* remaining,
                                    int32_t internal_in_format, int32_t internal_out_format);
/* True when a whole input frame is in and the last output frame is out. */
int32_t SVKIOBufferCheckValidFrame(const SVKIOBuffer* buf);
void SVKIOBufferReset(SVKIOBuffer* buf);
int32_t SVKIOBufferCopyOutSamples(SVKIOBuffer* buf, void** out, int32_t out_stride, int32_t out_format,
                                  int32_t internal_format);

/* The owner's process loop for one Process call: copies of the caller's
 * in_channels input and out_channels output pointers advance while the
 * steps move samples; whenever a whole frame is in, the frame buffer is
 * reset and process_frame(context) turns the owner's input buffers into its
 * output buffers. Stops at the first negative result and returns it, else
 * the last result. A call of 0 frames or fewer does nothing and returns 0. */
typedef int32_t (*SVKIOBufferFrameFn)(void* context);
int32_t SVKIOBufferRun(SVKIOBuffer* buf, void* const* in, int32_t in_stride, int32_t in_format, void* const* out,
                       int32_t out_stride, int32_t out_format, int32_t frames, int32_t internal_in_format,
                       int32_t internal_out_format, SVKIOBufferFrameFn process_frame, void* context);

SVK_EXTERN_C_END

#endif
