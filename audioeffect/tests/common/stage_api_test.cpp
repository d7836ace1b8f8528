/*
 * Drives a two-level stage through the shared create, check, nesting and destroy helpers while a
 * counting allocator watches. svkStageCreate takes its memory from the installed hook and runs
 * parentInit on it, and parentInit then places and initialises the child inside the same block.
 * The g_ variables carry forced results into the callbacks and observations out of them, so the
 * fixture resets the counters and failure switches before each of its tests. The layout tests at
 * the end need no hooks and check the size rounding, the config offsets and the channel masks
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "SVKStageApi.h"

namespace {

// A parent stage holding one nested child in its own block, built on the
// shared helpers the way every stage is.
struct ChildStage {
    int32_t initialised;
    int32_t deinitialised;
    int32_t samples[5];
};

struct ParentStage {
    int32_t own[7];
    ChildStage* child;
    int32_t childResult;
};

int32_t g_childInitResult = 0;
int32_t g_deinitCalls = 0;

uint32_t childSize()
{
    return svkStageAlign16(sizeof(ChildStage));
}

// The child follows the parent's rounded size, which is also where svkStageNestedAt puts it. With
// 8-byte pointers the parent's 48 bytes stay 48 and the child's 28 round to 32, so 80 bytes are
// requested. Leaving out either rounding could let the child run past the block.
uint32_t parentSize()
{
    return svkStageAlign16(sizeof(ParentStage)) + childSize();
}

// The check comes before the memset, so a refused block is not touched. A forced failure is
// returned only after the fields are filled in.
int32_t childInit(void* instance)
{
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    auto* c = static_cast<ChildStage*>(instance);
    std::memset(c, 0, sizeof *c);
    c->initialised = 1;
    return g_childInitResult;
}

int32_t parentInit(void* instance)
{
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    auto* p = static_cast<ParentStage*>(instance);
    // This clears the parent only, since the child lies beyond sizeof *p and clears itself. It has
    // to come before the child pointer is stored.
    std::memset(p, 0, sizeof *p);
    p->child = static_cast<ChildStage*>(svkStageNestedAt(p, sizeof(ParentStage)));
    p->childResult = childInit(p->child);
    // Only negative child results count as failures; a positive one is kept in childResult but
    // reported as 0.
    return p->childResult < 0 ? p->childResult : 0;
}

// Follows the child pointer, so the block must have passed through parentInit.
int32_t parentDeinit(void* instance)
{
    ++g_deinitCalls;
    static_cast<ParentStage*>(instance)->child->deinitialised = 1;
    return 0;
}

int g_allocCalls = 0;
void* g_lastAllocation = nullptr;
size_t g_lastSize = 0;
bool g_failAlloc = false;

// Returns zeroed memory eight bytes into a larger malloc block. Of the 16 extra bytes, eight sit
// in front of the result and eight behind it. A forced failure is still counted but leaves the
// last size and address as they were.
void* countingAlloc(size_t n, size_t size)
{
    ++g_allocCalls;
    if (g_failAlloc) {
        return nullptr;
    }
    g_lastSize = n * size;
    // Deliberately off a 16-byte boundary to exercise the alignment.
    auto* raw = static_cast<unsigned char*>(std::malloc(n * size + 16));
    std::memset(raw, 0xa5, 8);
    std::memset(raw + 8, 0, n * size);
    g_lastAllocation = raw + 8;
    return g_lastAllocation;
}

void countingFree(void* p)
{
    EXPECT_EQ(p, g_lastAllocation);
    // Steps back over the eight bytes that countingAlloc skipped, because free needs the address
    // malloc gave.
    std::free(static_cast<unsigned char*>(p) - 8);
}

class StageApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_allocCalls = 0;
        g_failAlloc = false;
        g_childInitResult = 0;
        g_deinitCalls = 0;
        svkStageSetAllocHooks(countingAlloc, countingFree);
    }
    void TearDown() override { svkStageSetAllocHooks(nullptr, nullptr); }
};

TEST_F(StageApi, CreateWithANullHandlePointerAllocatesNothing)
{
    EXPECT_EQ(svkStageCreate(nullptr, parentSize(), parentInit), -2);
    // No allocator call means the handle pointer is examined before any memory is requested.
    EXPECT_EQ(g_allocCalls, 0);
}

TEST_F(StageApi, FailedAllocationLeavesTheHandleUnwritten)
{
    g_failAlloc = true;
    // An arbitrary non-null marker that is never dereferenced; it would expose a failure path that
    // sets the handle to null.
    void* handle = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(svkStageCreate(&handle, parentSize(), parentInit), -1);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
}

TEST_F(StageApi, CreateAlignsTheRecordAndKeepsTheAllocationInAPointerSlot)
{
    void* handle = nullptr;
    ASSERT_EQ(svkStageCreate(&handle, parentSize(), parentInit), 0);
    const auto record = reinterpret_cast<uintptr_t>(handle);
    const auto base = reinterpret_cast<uintptr_t>(g_lastAllocation);
    EXPECT_EQ(record % 16, 0u);
    // At least one whole pointer lies between the allocation and the record,
    // and the record with its nested child fits inside the allocation.
    EXPECT_GE(record, base + sizeof(void*));
    EXPECT_LE(record + parentSize(), base + g_lastSize);
    void* kept;
    // The slot directly below the record holds the address the allocator returned, which differs
    // from the record's own.
    std::memcpy(&kept, reinterpret_cast<void*>(record - sizeof(void*)), sizeof kept);
    EXPECT_EQ(kept, g_lastAllocation);

    auto* p = static_cast<ParentStage*>(handle);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->child), record + svkStageAlign16(sizeof(ParentStage)));
    EXPECT_EQ(p->child->initialised, 1);
    EXPECT_EQ(svkStageDestroy(handle, parentDeinit), 0);
    EXPECT_EQ(g_deinitCalls, 1);
}

TEST_F(StageApi, CreateReturnsTheInitialiseResultWithTheHandleStored)
{
    g_childInitResult = -3;
    void* handle = nullptr;
    EXPECT_EQ(svkStageCreate(&handle, parentSize(), parentInit), -3);
    // A failed initialise does not release the block: the caller receives the handle and still has
    // to destroy it, here without a deinitialise callback.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(svkStageDestroy(handle, nullptr), 0);
}

TEST_F(StageApi, InitializeRefusesNullAndBlocksNotOn16Bytes)
{
    alignas(16) unsigned char block[256];
    EXPECT_EQ(parentInit(block + 8), -4);  // 8- but not 16-aligned
    EXPECT_EQ(parentInit(block + 4), -4);
    EXPECT_EQ(parentInit(nullptr), -2);
    EXPECT_EQ(parentInit(block), 0);
    // The nested child is checked too: placing it off the grid fails.
    EXPECT_EQ(childInit(block + 24), -4);
}

TEST_F(StageApi, DestroyOfNullIsRefused)
{
    EXPECT_EQ(svkStageDestroy(nullptr, parentDeinit), -2);
    EXPECT_EQ(g_deinitCalls, 0);
}

TEST(StageLayout, SizesRoundUpTo16Bytes)
{
    const uint32_t cases[][2] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {28, 32}, {100, 112}};
    for (const auto& c : cases) {
        EXPECT_EQ(svkStageAlign16(c[0]), c[1]) << c[0];
    }
    alignas(16) unsigned char block[64];
    // A 28-byte parent pushes the child to offset 32, while a 32-byte parent needs no padding.
    EXPECT_EQ(svkStageNestedAt(block, 28), block + 32);
    EXPECT_EQ(svkStageNestedAt(block, 32), block + 32);
}

TEST(StageLayout, CommonCfgKeepsEightByteMultiples)
{
    EXPECT_EQ(sizeof(CommonCfg) % 8, 0u);
    EXPECT_EQ(offsetof(CommonCfg, nInChannelMask) % 8, 0u);
    EXPECT_EQ(offsetof(CommonCfg, nOutChannelMask) % 8, 0u);
    EXPECT_EQ(offsetof(CommonCfg, nInChannelMask), 8u);
    EXPECT_EQ(offsetof(CommonCfg, nOutSampleRate), 16u);
}

TEST(StageLayout, ChannelCountsAndMasksGoTogether)
{
    const int64_t masks[] = {0x1, 0x6, 0x1f, 0x3f};
    const int32_t counts[] = {1, 2, 5, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(svkStageMaskForChannels(counts[i]), masks[i]);
        EXPECT_EQ(svkStageChannelsForMask(masks[i]), counts[i]);
    }
    EXPECT_EQ(svkStageMaskForChannels(3), 0);
    // The mapping is not one to one: 0x3 also counts as two channels, although two channels map to
    // 0x6. Three channels have no mask and give 0.
    EXPECT_EQ(svkStageChannelsForMask(0x3), 2);
    // The shift binds before the OR, so bits 40 and 0 are set and the count has to cover the upper
    // half of the mask.
    EXPECT_EQ(svkStageChannelsForMask(int64_t{1} << 40 | 1), 2);
}

}  // namespace
