/* The virtualizer stage: a strength (0 to 10) and the output device
 * (headphone or speaker) select a whole Halvent configuration from a
 * strength table; an optional device-detect callback is polled on every
 * Process. Everything else passes to the nested Halvent stage. */
#ifndef SVK_VIRTUALIZER_H
#define SVK_VIRTUALIZER_H

#include <stdint.h>

#include "SVKExport.h"
#include "SVKHalvent.h"
#include "SVKPEQ.h"

SVK_EXTERN_C_BEGIN

enum { SVK_VIRTUALIZER_HEADPHONE = 0, SVK_VIRTUALIZER_SPEAKER = 1 };
#define SVK_VIRTUALIZER_STRENGTHS 10

/* An equaliser table: the layout that SVK_PARAM_PEQ_COEF_TABLE_F32 takes,
 * behind the three switches. */
typedef struct svkVirtualizerPEQCfg {
    int32_t nEnable;
    int32_t nPreGain;
    int32_t nPostGain;
    float coefs[SVK_PEQ_RATES][SVK_PEQ_MAX_CHANNELS][SVK_PEQ_MAX_BANDS][SVK_PEQ_COEFS];
} svkVirtualizerPEQCfg;

/* One strength: the Halvent configuration and the equaliser table for
 * each output device (null: the equaliser is left as it is). */
typedef struct svkVirtualizerStrengthCfg {
    svkHalventCfg halvent;
    const svkVirtualizerPEQCfg* peq[2];
} svkVirtualizerStrengthCfg;

/* Answers the current output device (0 or 1) for the frame about to be
 * processed. */
typedef int32_t (*svkVirtualizerDeviceCallback)(void* context, void* const* in, int32_t in_stride);

typedef struct SVKVirtualizerContext {
    int32_t nStrength;
    int32_t nOutDevice;
    svkVirtualizerDeviceCallback pCallback;
    void* pCallbackContext;
    const svkVirtualizerStrengthCfg* const* pStrengthTable;  /* 10 entries, strength - 1 */
    void* pHalvent;
} SVKVirtualizerContext;

extern const svkVirtualizerPEQCfg svkVirtualizerPEQDefaultCfg;
extern const svkVirtualizerStrengthCfg* const SVKVirtualizerStrengthTable[SVK_VIRTUALIZER_STRENGTHS];

SVK_EXPORT uint32_t SVKVirtualizer_API_GetSizeOf(void);
SVK_EXPORT int32_t SVKVirtualizer_API_Create(void** handle);
SVK_EXPORT int32_t SVKVirtualizer_API_Initialize(void* instance);
SVK_EXPORT int32_t SVKVirtualizer_API_SetParam(void* instance, int32_t id, const void* value);
SVK_EXPORT int32_t SVKVirtualizer_API_GetParam(void* instance, int32_t id, void* value);
SVK_EXPORT int32_t SVKVirtualizer_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                              void* const* out, int32_t out_stride, int32_t out_format,
                                              int32_t frames);
SVK_EXPORT int32_t SVKVirtualizer_API_Deinitialize(void* instance);
SVK_EXPORT int32_t SVKVirtualizer_API_Destroy(void* instance);

SVK_EXTERN_C_END

#endif
