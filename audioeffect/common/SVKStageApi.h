/* What every processing stage shares: the return codes, the common part of
 * the configuration, and the one-block, 16-byte aligned instance layout. */
#ifndef SVK_STAGE_API_H
#define SVK_STAGE_API_H

#include <stddef.h>
#include <stdint.h>

#include "SVKExport.h"

SVK_EXTERN_C_BEGIN

/* Return codes of every stage operation. */
enum {
    SVK_API_SUCCESS = 0,
    SVK_API_ID_NOT_OWNED = 1,      /* not this stage's id: offer it elsewhere */
    SVK_API_ID_NOT_AVAILABLE = 2,  /* this stage's id, but not settable or readable here */
    SVK_API_ERR_NO_MEMORY = -1,
    SVK_API_ERR_BAD_ARG = -2,      /* null instance or value, or a value out of range */
    SVK_API_ERR_BAD_FORMAT = -3,   /* unknown sample format or a pair not converted */
    SVK_API_ERR_ALIGNMENT = -4,    /* instance not 16-byte aligned */
    SVK_API_ERR_SET_ONLY = -5      /* a command id asked for with GetParam */
};

/* Channel mask bits. */
enum {
    SVK_CHANNEL_CENTER = 0x1,
    SVK_CHANNEL_LEFT = 0x2,
    SVK_CHANNEL_RIGHT = 0x4,
    SVK_CHANNEL_SURROUND_LEFT = 0x8,
    SVK_CHANNEL_SURROUND_RIGHT = 0x10,
    SVK_CHANNEL_LFE = 0x20
};

/* The common part of each stage's configuration. The two texts are
 * pointers, so they take a pointer's width; the rest keeps its width. */
typedef struct CommonCfg {
    int32_t nInSampleRate;
    int32_t nInChannels;
    int64_t nInChannelMask;
    int32_t nOutSampleRate;
    int32_t nOutChannels;
    int64_t nOutChannelMask;
    int32_t nBufferLatency;
    int32_t nMinFrameSize;
    int32_t nAlgorithmLatency;
    const char* LibraryDescriptionString;
    const char* LibraryVersionString;
    int32_t nSpare;
} CommonCfg;

/* The 64-bit masks sit on 8-byte boundaries and the record stays a multiple
 * of 8 bytes: 56 bytes with the target's 4-byte pointers. */
#ifdef __cplusplus
#define SVK_STATIC_ASSERT static_assert
#else
#define SVK_STATIC_ASSERT _Static_assert
#endif
SVK_STATIC_ASSERT(offsetof(CommonCfg, nInChannelMask) == 8, "input mask at 8");
SVK_STATIC_ASSERT(offsetof(CommonCfg, nOutChannelMask) == 24, "output mask at 24");
SVK_STATIC_ASSERT(offsetof(CommonCfg, LibraryDescriptionString) == 48 - (sizeof(void *) == 4 ? 4 : 0),
                  "texts after the nine numbers");
SVK_STATIC_ASSERT(sizeof(CommonCfg) % 8 == 0, "a multiple of 8 bytes");
SVK_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(CommonCfg) == 56, "56 bytes on the target");

/* Instances and nested instances start on 16-byte boundaries for the
 * vector code of the kernels. */
#define SVK_STAGE_ALIGN 16u

/* size rounded up to the next multiple of 16. */
uint32_t svkStageAlign16(uint32_t size);

/* 0 for a usable instance block, -2 for null, -4 when it is not 16-byte
 * aligned: the check at the head of every Initialize. */
int32_t svkStageCheckBlock(const void* instance);

/* The nested instance that starts at the first 16-byte boundary at or past
 * byte offset `offset` of its parent's block. */
void* svkStageNestedAt(void* parent, uint32_t offset);

typedef int32_t (*svkStageInitFn)(void* instance);
typedef int32_t (*svkStageDeinitFn)(void* instance);

/* Create of a top-level stage: one zero-filled allocation holding the
 * aligned record of `size` bytes, with the allocation's address kept in a
 * pointer-sized slot just before it. -2 for a null handle pointer (nothing
 * is allocated), -1 when the allocation fails (the handle is not written);
 * otherwise the handle is stored and init's result returned. */
int32_t svkStageCreate(void** handle, uint32_t size, svkStageInitFn init);

/* Destroy of a top-level stage: -2 for null; otherwise deinit (when given),
 * free the allocation kept before the record, 0. */
int32_t svkStageDestroy(void* instance, svkStageDeinitFn deinit);

/* Channel counts and masks go together: 1 <-> 0x1, 2 <-> 0x6,
 * 5 <-> 0x1f, 6 <-> 0x3f. A count outside these gives mask 0. */
int64_t svkStageMaskForChannels(int32_t channels);
/* The number of set bits of a mask. */
int32_t svkStageChannelsForMask(int64_t mask);

/* The head of every stage's GetParam: -2 for a null value; the texts of
 * 10012 and 10013 (written as a pointer) even for a null instance, 0; -2
 * for a null instance; otherwise SVK_STAGE_GET_GO_ON, and the stage answers
 * the id itself. */
#define SVK_STAGE_GET_GO_ON 1
int32_t svkStageGetParamHead(const void* instance, int32_t id, void* value, const char* description,
                             const char* version);

/* Allocation hooks for tests (null restores calloc/free). */
void svkStageSetAllocHooks(void* (*alloc)(size_t count, size_t size), void (*release)(void* p));

SVK_EXTERN_C_END

#ifdef __cplusplus
/* A stage's whole GetParam: the head above, then the stage's own answer. */
template <typename Answer>
inline int32_t svkStageGetParam(void* instance, int32_t id, void* value, const char* description, const char* version,
                                Answer answer)
{
    const int32_t head = svkStageGetParamHead(instance, id, value, description, version);
    return head != SVK_STAGE_GET_GO_ON ? head : answer();
}
#endif

#endif
