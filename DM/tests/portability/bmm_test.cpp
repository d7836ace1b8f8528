// The block pool: carving from the previous and current blocks, new blocks,
// limits, marks and release.
#include <gtest/gtest.h>

#include <cstdint>

#include "PLang_BMM.h"
#include "PLang_Status.h"

namespace {

TEST(PLangBMM, CarvesRecordsFromBlocks)
{
    PLang_BMM *pool = nullptr;
    ASSERT_EQ(0u, PLang_BMM_createBMM(2000, 100, &pool));
    EXPECT_EQ(5u, pool->capacity);
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 16, &a));
    // Block ids start at 1: the first block sits in table[1] and the second in table[2].
    EXPECT_EQ(pool->table[1], a);
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 16, &b));
    // Records lie directly behind each other with no header between them, so the second starts 16
    // bytes after the first.
    EXPECT_EQ(static_cast<uint8_t *>(a) + 16, b);
    // Two records of 16 leave 1968 of the 2000 bytes, so 1990 cannot fit in block 1.
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 1990, &c));   // larger than what is left: a new block
    EXPECT_EQ(pool->table[2], c);
    EXPECT_EQ(2u, pool->blockCount);
    // Block 2 has only 10 bytes left, while block 1 is used up to offset 32, which is where this
    // record must start.
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 100, &d));   // from the free end of the previous block
    EXPECT_EQ(static_cast<uint8_t *>(a) + 32, d);
    ASSERT_EQ(0u, PLang_BMM_calloc(pool, 3, 8, &d));
    EXPECT_EQ(0u, static_cast<uint8_t *>(d)[0]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d) % 8);   // records may hold pointers
    void *none = nullptr;
    EXPECT_EQ(PLANG_E_INVALID, PLang_BMM_malloc(pool, 0, &none));
    // One byte above the block size is refused although only 2 of at most 100 blocks are open.
    EXPECT_EQ(PLANG_E_POOL_EXHAUSTED, PLang_BMM_malloc(pool, 2001, &none));   // never spans blocks
    EXPECT_EQ(PLANG_E_NULL, PLang_BMM_malloc(nullptr, 8, &none));
    uint32_t id = 0;
    // Carving from block 1 in between does not change the current block, which is still the one
    // opened last.
    EXPECT_EQ(0u, PLang_BMM_getCurrentBlockId(pool, &id));
    EXPECT_EQ(2u, id);
    // PLang_BMM_free hands back the pool itself, which still has to be destroyed afterwards.
    EXPECT_EQ(pool, PLang_BMM_free(pool));
    EXPECT_EQ(0u, PLang_BMM_destroyBMM(pool));
}

TEST(PLangBMM, StopsAtTheBlockLimitAndGrowsItsTable)
{
    PLang_BMM *pool = nullptr;
    ASSERT_EQ(0u, PLang_BMM_createBMM(64, 9, &pool));
    void *r = nullptr;
    // Each request fills a whole block of 64 bytes, so eight requests open eight blocks. With a
    // maximum of 9 the next request already fails.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0u, PLang_BMM_malloc(pool, 64, &r)) << i;
    EXPECT_EQ(8u, pool->blockCount);
    EXPECT_EQ(PLANG_E_POOL_EXHAUSTED, PLang_BMM_malloc(pool, 64, &r));
    // Ids run up to 8 with slot 0 in front, so the table needs at least nine entries.
    EXPECT_GE(pool->capacity, 9u);
    PLang_BMM_destroyBMM(pool);
}

TEST(PLangBMM, ReleaseFromAMarkFreesTheBlocksOpenedSince)
{
    PLang_BMM *pool = nullptr;
    ASSERT_EQ(0u, PLang_BMM_createBMM(100, 50, &pool));
    void *r = nullptr;
    // 96 of 100 bytes leave room for 4, so each later request of 96 has to open a block of its
    // own.
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 96, &r));
    uint32_t mark = 0;
    ASSERT_EQ(0u, PLang_BMM_startAllocation(pool, &mark));
    EXPECT_EQ(10u, pool->capacity);
    // Twelve more blocks make 13 in all, more than the table's 10 entries, so this also makes the
    // table grow while a mark is held.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(0u, PLang_BMM_malloc(pool, 96, &r));
    EXPECT_EQ(13u, pool->blockCount);
    ASSERT_EQ(0u, PLang_BMM_release(pool, mark));
    EXPECT_EQ(1u, pool->blockCount);
    EXPECT_LT(pool->capacity, 20u);
    EXPECT_EQ(PLANG_E_INVALID, PLang_BMM_releaseRange(pool, 1, 400));
    // The 4 bytes left in block 1 are too few for 8, so a block is opened, and it takes id 2 again
    // after the release.
    ASSERT_EQ(0u, PLang_BMM_malloc(pool, 8, &r));
    EXPECT_EQ(pool->table[2], r);
    PLang_BMM_destroyBMM(pool);

    ASSERT_EQ(0u, PLang_BMM_createBMM(100, 3, &pool));
    // The value 77 shows that a failed startAllocation leaves the caller's mark alone.
    mark = 77;
    EXPECT_EQ(PLANG_E_POOL_EXHAUSTED, PLang_BMM_startAllocation(pool, &mark));   // maximum below the table
    EXPECT_EQ(77u, mark);
    PLang_BMM_destroyBMM(pool);
}

} // namespace
