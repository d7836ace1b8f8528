// Block memory manager. Carving is two subtractions; one allocation per
// block. The block table keeps slot 0 unused so that slots match block ids.
#include "PLang_BMM.h"

#include <cstdlib>
#include <cstring>

#include "PLang_Integer.h"
#include "PLang_Status.h"

namespace {

// Hands out records from equal-sized blocks and takes memory back by whole blocks. The pool tracks
// the free bytes of the newest block and of the one before it; allocation tries the older one
// first, then the newest, then opens another. A caller takes a mark with startAllocation,
// allocates, and passes the mark to release to drop the blocks opened since. Releasing closes both
// tracked blocks, so the next record starts a new one.
constexpr uint32_t kTableStep = 5;

DM_Status resizeTable(PLang_BMM *pool, uint32_t capacity)
{
    // If realloc fails, the old table stays valid and the pool is untouched, so callers can carry
    // on with the former capacity.
    void **table = static_cast<void **>(std::realloc(pool->table, sizeof(void *) * capacity));
    if (table == nullptr)
        return PLANG_E_NO_MEMORY;
    // realloc leaves added space undefined, so the new slots are set to null here.
    if (capacity > pool->capacity)
        std::memset(table + pool->capacity, 0, sizeof(void *) * (capacity - pool->capacity));
    pool->table = table;
    pool->capacity = capacity;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PLang_BMM_createBMM(uint32_t blockSize, uint32_t maxBlocks, PLang_BMM **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (blockSize == 0 || maxBlocks == 0)
        return PLANG_E_INVALID;
    auto *pool = static_cast<PLang_BMM *>(std::calloc(1, sizeof(PLang_BMM)));
    if (pool == nullptr)
        return PLANG_E_NO_MEMORY;
    pool->table = static_cast<void **>(std::calloc(kTableStep, sizeof(void *)));
    if (pool->table == nullptr) {
        std::free(pool);
        return PLANG_E_NO_MEMORY;
    }
    pool->capacity = kTableStep;
    pool->blockSize = blockSize;
    pool->maxBlocks = maxBlocks;
    *out = pool;
    return PLANG_OK;
}

DM_Status PLang_BMM_malloc(PLang_BMM *pool, uint32_t size, void **out)
{
    if (pool == nullptr || out == nullptr)
        return PLANG_E_NULL;
    if (size == 0)
        return PLANG_E_INVALID;
    uint32_t aligned = 0;
    PLang_MemoryManager_align(size, &aligned);
    // Rounding up a size close to the 32-bit limit can wrap to a small number, which would
    // otherwise pass the fit tests below.
    if (aligned < size)
        return PLANG_E_POOL_EXHAUSTED;   // wrapped around
    // Filling the older block first uses up its tail. With blockSize 100 and prevFree 30, a
    // 16-byte record lands at offset 70 and prevFree drops to 14.
    if (pool->blockCount >= 2 && aligned <= pool->prevFree) {
        uint8_t *block = static_cast<uint8_t *>(pool->table[pool->blockCount - 1]);
        *out = block + (pool->blockSize - pool->prevFree);
        pool->prevFree -= aligned;
        return PLANG_OK;
    }
    if (pool->blockCount >= 1 && aligned <= pool->curFree) {
        uint8_t *block = static_cast<uint8_t *>(pool->table[pool->blockCount]);
        *out = block + (pool->blockSize - pool->curFree);
        pool->curFree -= aligned;
        return PLANG_OK;
    }
    // A record never spans blocks: one larger than a block cannot be carved.
    if (pool->blockCount + 1 >= pool->maxBlocks || aligned > pool->blockSize)
        return PLANG_E_POOL_EXHAUSTED;
    // Slot numbers start at 1, so the next block needs index blockCount + 1. With capacity 5 and
    // four blocks open, slot 5 is outside the table and it grows to 10.
    if (pool->blockCount + 1 >= pool->capacity) {
        DM_Status st = resizeTable(pool, pool->capacity + kTableStep);
        if (st != PLANG_OK)
            return st;
    }
    void *block = std::calloc(1, pool->blockSize);
    if (block == nullptr)
        return PLANG_E_NO_MEMORY;
    pool->blockCount++;
    pool->table[pool->blockCount] = block;
    // The block that was newest becomes the older one, so its free count must move over before
    // curFree is overwritten. Whatever was left in the former older block is given up.
    pool->prevFree = pool->curFree;
    pool->curFree = pool->blockSize - aligned;
    *out = block;
    return PLANG_OK;
}

DM_Status PLang_BMM_calloc(PLang_BMM *pool, uint32_t count, uint32_t size, void **out)
{
    if (pool == nullptr || out == nullptr)
        return PLANG_E_NULL;
    // The product is formed in 64 bits so that an oversized request is refused rather than
    // wrapped. A zero count or size ends as PLANG_E_INVALID in PLang_BMM_malloc.
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > 0xFFFFFFFFu)
        return PLANG_E_POOL_EXHAUSTED;
    DM_Status st = PLang_BMM_malloc(pool, static_cast<uint32_t>(total), out);
    if (st == PLANG_OK)
        std::memset(*out, 0, static_cast<size_t>(total));
    return st;
}

// Records are not given back singly; memory returns by block through the release calls or with the
// whole pool.
PLang_BMM *PLang_BMM_free(PLang_BMM *pool)
{
    return pool;
}

DM_Status PLang_BMM_getCurrentBlockId(PLang_BMM *pool, uint32_t *out)
{
    if (pool == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = pool->blockCount;
    return PLANG_OK;
}

DM_Status PLang_BMM_startAllocation(PLang_BMM *pool, uint32_t *mark)
{
    if (pool == nullptr || mark == nullptr)
        return PLANG_E_NULL;
    if (pool->blockCount >= pool->capacity || pool->maxBlocks < pool->capacity)
        return PLANG_E_POOL_EXHAUSTED;
    // Grows the table ahead of the allocations, but not past maxBlocks: capacity 5 with maxBlocks
    // 8 becomes 8, not 10.
    uint32_t want = pool->capacity + kTableStep;
    if (want > pool->maxBlocks)
        want = pool->maxBlocks;
    if (want > pool->capacity) {
        DM_Status st = resizeTable(pool, want);
        if (st != PLANG_OK)
            return st;
    }
    pool->prevFree = 0;
    *mark = pool->blockCount + 1;
    return PLANG_OK;
}

DM_Status PLang_BMM_releaseRange(PLang_BMM *pool, uint32_t firstSlot, uint32_t lastSlot)
{
    if (pool == nullptr)
        return PLANG_E_NULL;
    if (firstSlot == 0 || firstSlot >= pool->capacity || lastSlot >= pool->capacity || lastSlot > pool->blockCount)
        return PLANG_E_INVALID;
    if (firstSlot > lastSlot + 1)
        return PLANG_E_INVALID;
    for (uint32_t i = firstSlot; i <= lastSlot; ++i) {
        std::free(pool->table[i]);
        pool->table[i] = nullptr;
    }
    // Blocks after the range move down so that slots 1..count stay filled.
    uint32_t removed = lastSlot + 1 - firstSlot;
    // With five blocks and slots 2 to 3 released, removed is 2: slot 4 moves to 2, slot 5 to 3,
    // and three blocks remain. Slot numbers above the range held by callers are stale afterwards.
    for (uint32_t i = lastSlot + 1; i <= pool->blockCount; ++i) {
        pool->table[i - removed] = pool->table[i];
        pool->table[i] = nullptr;
    }
    pool->blockCount -= removed;
    // The free counts may describe blocks that were just freed or moved. Zero makes the next
    // allocation open a block, since an aligned size is at least 1.
    pool->prevFree = 0;
    pool->curFree = 0;
    return PLANG_OK;
}

DM_Status PLang_BMM_release(PLang_BMM *pool, uint32_t firstSlot)
{
    if (pool == nullptr)
        return PLANG_E_NULL;
    if (firstSlot == pool->blockCount + 1 && firstSlot < pool->capacity) {
        pool->prevFree = 0;
        pool->curFree = 0;
        return PLANG_OK;   // nothing opened since the mark
    }
    DM_Status st = PLang_BMM_releaseRange(pool, firstSlot, pool->blockCount);
    if (st != PLANG_OK)
        return st;
    // Shrinks by one step per call, and the test keeps the live slots inside: capacity 15 with
    // three blocks leaves 11 spare, so the table goes to 10.
    if (pool->capacity - (pool->blockCount + 1) > kTableStep && pool->capacity > kTableStep)
        resizeTable(pool, pool->capacity - kTableStep);   // a failed shrink keeps the old table
    return PLANG_OK;
}

DM_Status PLang_BMM_destroyBMM(PLang_BMM *pool)
{
    if (pool == nullptr)
        return PLANG_E_NULL;
    for (uint32_t i = 1; i <= pool->blockCount; ++i)
        std::free(pool->table[i]);
    std::free(pool->table);
    std::free(pool);
    return PLANG_OK;
}

} // extern "C"
