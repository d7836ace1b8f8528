/* Sample formats and the copy that converts between them. */
#ifndef SVK_PCM_UTILITY_H
#define SVK_PCM_UTILITY_H

#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

enum {
    SVK_PCM_FORMAT_F32 = 0,      /* float, -1.0 .. 1.0 */
    SVK_PCM_FORMAT_I32 = 1,      /* int32, full scale */
    SVK_PCM_FORMAT_I24_IN_32 = 2, /* int32 holding 24-bit samples (internal) */
    SVK_PCM_FORMAT_I16_IN_32 = 3, /* int32 holding 16-bit samples */
    SVK_PCM_FORMAT_I16 = 4       /* int16 */
};

/* Copies `frames` samples of each of `channels` channels from src[c] to
 * dst[c], converting formats; strides count samples of each side's format.
 * Every used pointer is advanced by frames * stride, so consecutive calls
 * continue where the last stopped. -3 for an unknown format (nothing is
 * copied); -2 when a channel's source or destination pointer is null (the
 * channels before it stay copied); otherwise 0. Narrowing to int16
 * saturates. */
int32_t SVKPCMUtilityCopy(void** src, int32_t src_stride, int32_t src_format, void** dst, int32_t dst_stride,
                          int32_t dst_format, int32_t channels, int32_t frames);

/* The 32-bit to 32-bit paths: left shift by 8, plain copy, arithmetic right
 * shift by 8; same pointer, null and count rules. */
int32_t SVKPCMCopyI24ToI32(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                           int32_t frames);
int32_t SVKPCMCopyI32(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                      int32_t frames);
int32_t SVKPCMCopyI32ToI24(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                           int32_t frames);

SVK_EXTERN_C_END

#endif
