/* Block memory manager: a pool for many small records that die together.
 * Memory is carved from fixed-size zero-filled blocks; blocks are allocated
 * and freed whole, single records are never freed.
 *
 * Statuses: 0 success, 114 null argument, 115 invalid size or slot,
 * 108 pool exhausted, 119 no memory. */
#ifndef PLANG_BMM_H
#define PLANG_BMM_H

#include "DM_Types.h"

DM_BEGIN_DECLS

#define PLANG_E_POOL_EXHAUSTED 108u

typedef struct PLang_BMM {
    uint32_t blockCount;   /* blocks in use: slots 1..blockCount of the table */
    uint32_t maxBlocks;
    uint32_t blockSize;
    uint32_t prevFree;     /* free bytes at the end of the previous block */
    uint32_t curFree;      /* free bytes at the end of the current block */
    uint32_t capacity;     /* slots of the block table */
    void **table;
} PLang_BMM;

DM_Status PLang_BMM_createBMM(uint32_t blockSize, uint32_t maxBlocks, PLang_BMM **out);
DM_Status PLang_BMM_malloc(PLang_BMM *pool, uint32_t size, void **out);
DM_Status PLang_BMM_calloc(PLang_BMM *pool, uint32_t count, uint32_t size, void **out);
PLang_BMM *PLang_BMM_free(PLang_BMM *pool);
DM_Status PLang_BMM_getCurrentBlockId(PLang_BMM *pool, uint32_t *out);
/* The mark is the first slot that a block opened after this call takes;
 * PLang_BMM_release(pool, mark) frees exactly those blocks. */
DM_Status PLang_BMM_startAllocation(PLang_BMM *pool, uint32_t *mark);
DM_Status PLang_BMM_releaseRange(PLang_BMM *pool, uint32_t firstSlot, uint32_t lastSlot);
DM_Status PLang_BMM_release(PLang_BMM *pool, uint32_t firstSlot);
DM_Status PLang_BMM_destroyBMM(PLang_BMM *pool);

DM_END_DECLS

#endif
