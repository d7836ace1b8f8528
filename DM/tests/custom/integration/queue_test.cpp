// The integration layer's queue of waiting sessions and its exec list, on a
// layer object of the test's own (no DM thread: nothing here arms a timer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "PDS_DMIVLayerQueue.h"
#include "integration_java.hpp"

namespace {

std::vector<uint32_t> queued(const PDS_DMIVLayer &l) { return {l.queue, l.queue + l.queueCount}; }

struct QueueCase {
    const char *name;
    std::vector<uint32_t> before;
    uint32_t added;
    std::vector<uint32_t> after;
};

class IVLayerQueue : public ::testing::TestWithParam<QueueCase> {
protected:
    void SetUp() override { ivtest::resetJava(); }
    PDS_DMIVLayer layer_{};
};

// A notification session goes before everything else; other kinds keep the
// order they came in.
TEST_P(IVLayerQueue, KeepsNotificationSessionsFirst)
{
    const QueueCase &c = GetParam();
    for (uint32_t v : c.before)
        ASSERT_EQ(0u, PDS_DMIVLayer_queueEventToBeProcessed(&layer_, v));
    PDS_DMIVLayer_queueEventToBeProcessed(&layer_, c.added);
    EXPECT_EQ(c.after, queued(layer_));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, IVLayerQueue,
    ::testing::Values(QueueCase{"SanIntoEmpty", {}, 1, {1}}, QueueCase{"SanBeforeOthers", {2, 3}, 1, {1, 2, 3}},
                      QueueCase{"OthersUnsorted", {3}, 2, {3, 2}}, QueueCase{"SanAfterSan", {1, 3}, 1, {1, 1, 3}},
                      QueueCase{"SanIntoMixed", {3, 2, 3}, 1, {1, 2, 3, 3}},
                      QueueCase{"EleventhDropped", {3, 2, 3, 2, 3, 2, 3, 2, 3, 2}, 1, {3, 2, 3, 2, 3, 2, 3, 2, 3, 2}},
                      QueueCase{"EleventhOtherDropped", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<QueueCase> &i) { return std::string(i.param.name); });

TEST(IVLayerQueueEdges, RemovingTheHeadMovesTheRestUp)
{
    PDS_DMIVLayer l{};
    for (uint32_t v : {2u, 3u, 1u})
        PDS_DMIVLayer_queueEventToBeProcessed(&l, v);
    PDS_DMIVLayer_removeFirstQueuedEvent(&l);
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), queued(l));
    EXPECT_EQ(0u, l.queue[2]);
    PDS_DMIVLayer_removeFirstQueuedEvent(&l);
    PDS_DMIVLayer_removeFirstQueuedEvent(&l);
    PDS_DMIVLayer_removeFirstQueuedEvent(&l); // empty: nothing changes
    EXPECT_EQ(0u, l.queueCount);
}

// A session that finds the queue full is refused to Java, never dropped in
// silence: the session indication says it cannot start now.
TEST(IVLayerQueueEdges, AFullQueueRefusesToJava)
{
    ivtest::resetJava();
    PDS_DMIVLayer l{};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(0u, PDS_DMIVLayer_queueEventToBeProcessed(&l, 3));
    EXPECT_TRUE(ivtest::coreEvents().empty());
    EXPECT_NE(0u, PDS_DMIVLayer_queueEventToBeProcessed(&l, 2));
    std::vector<ivtest::CoreEvent> heard = ivtest::coreEvents();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(1000u, heard[0].id);
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 2, 0, 0}), heard[0].words);
    EXPECT_EQ(10u, l.queueCount);
}

// ---- exec list ----

std::vector<std::pair<uint32_t, uintptr_t>> gRan;
void fwExec(void *arg) { gRan.emplace_back(0, reinterpret_cast<uintptr_t>(arg)); }
void pluginExec(uint32_t eventId, void *arg) { gRan.emplace_back(eventId, reinterpret_cast<uintptr_t>(arg)); }

struct Exec {
    uint32_t type;
    uintptr_t argument;
};

class IVLayerExecList : public ::testing::Test {
protected:
    void TearDown() override
    {
        while (layer_.execHead != nullptr)
            PDS_DMIVLayer_DeleteExecRequest(&layer_.execHead);
    }
    void insert(uint32_t type, uintptr_t argument)
    {
        layer_.insertExecType = type;
        layer_.insertArgument = argument;
        layer_.insertFunction = type == DMIV_EXEC_FIRMWARE ? fwExec : nullptr;
        layer_.insertCallback = type == DMIV_EXEC_FIRMWARE ? nullptr : pluginExec;
        ASSERT_EQ(0u, PDS_DMIVLayer_InsertExecRequest(&layer_));
    }
    // The list in order, checking the back links on the way.
    std::vector<std::pair<uint32_t, uintptr_t>> list()
    {
        std::vector<std::pair<uint32_t, uintptr_t>> out;
        const PDS_DMIVLayer_ExecNode *prev = nullptr;
        for (const PDS_DMIVLayer_ExecNode *n = layer_.execHead; n != nullptr; prev = n, n = n->next) {
            EXPECT_EQ(prev, n->prev);
            out.emplace_back(n->execType, n->argument);
        }
        return out;
    }
    PDS_DMIVLayer layer_{};
};

// Ordered by type, LAWMO requests among themselves by sub-type; a second
// LAWMO request of one sub-type is dropped.
TEST_F(IVLayerExecList, OrdersByTypeAndLawmoSubType)
{
    struct Step {
        Exec add;
        std::vector<std::pair<uint32_t, uintptr_t>> after;
    };
    const Step steps[] = {
        {{1, 5}, {{1, 5}}},
        {{1, 2}, {{1, 2}, {1, 5}}},
        {{1, 3}, {{1, 2}, {1, 3}, {1, 5}}},
        {{1, 2}, {{1, 2}, {1, 3}, {1, 5}}},
        {{3, 7}, {{1, 2}, {1, 3}, {1, 5}, {3, 7}}},
        {{2, 9}, {{1, 2}, {1, 3}, {1, 5}, {2, 9}, {3, 7}}},
        {{1, 8}, {{1, 2}, {1, 3}, {1, 5}, {1, 8}, {2, 9}, {3, 7}}},
        {{2, 4}, {{1, 2}, {1, 3}, {1, 5}, {1, 8}, {2, 9}, {2, 4}, {3, 7}}},
        {{1, 1}, {{1, 1}, {1, 2}, {1, 3}, {1, 5}, {1, 8}, {2, 9}, {2, 4}, {3, 7}}},
    };
    for (const Step &s : steps) {
        insert(s.add.type, s.add.argument);
        EXPECT_EQ(s.after, list()) << "after adding " << s.add.type << "/" << s.add.argument;
    }
}

TEST_F(IVLayerExecList, NonLawmoTypesKeepTheirArrivalOrder)
{
    insert(3, 1);
    insert(2, 2);
    insert(3, 3);
    insert(2, 4);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uintptr_t>>{{2, 2}, {2, 4}, {3, 1}, {3, 3}}), list());
}

// Each run takes the head: a LAWMO exec is called with 209, a DCMO exec with
// 213, a firmware exec gets its argument; the empty list runs nothing.
TEST_F(IVLayerExecList, RunsTheHeadWithItsEvent)
{
    gRan.clear();
    insert(3, 30);
    insert(1, 10);
    insert(2, 20);
    EXPECT_EQ(1u, PDS_DMIVLayer_ProcessExecList(&layer_));
    EXPECT_EQ(2u, PDS_DMIVLayer_ProcessExecList(&layer_));
    EXPECT_EQ(nullptr, layer_.execHead->prev);
    EXPECT_EQ(3u, PDS_DMIVLayer_ProcessExecList(&layer_));
    EXPECT_EQ(0u, PDS_DMIVLayer_ProcessExecList(&layer_));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uintptr_t>>{{209, 10}, {0, 20}, {213, 30}}), gRan);
}

} // namespace
