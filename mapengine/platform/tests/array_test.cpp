/*
 * Pins down how CVArray and CVList manage storage and contents. The first tests fix exact
 * capacities, failure results and the treatment of elements that alias the array itself. The
 * random tests then run the same operations on a container and on a standard library model and
 * compare the two after every step. Several checks read public members such as m_nMaxSize and
 * m_pBlocks directly, so a change of growth or block policy fails here even if the contents stay
 * right.
 */
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "EngineEnv.h"
#include "TestText.h"
#include "VArray.h"
#include "VGeometry.h"
#include "VString.h"

using namespace zmengine;
using zmtest::U16;
using zmtest::BlockCount;
using zmtest::W;

namespace {

class CVArrayTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so the engine is up for as long as the
    // containers in the body live.
    zmtest::EngineEnv env;
};

struct Rec {
    int a;
    double b;
};

}  // namespace

TEST_F(CVArrayTest, AutomaticGrowStepTable) {
    struct Case {
        int full, expectCapacity;
    } cases[] = {{10, 14}, {31, 35}, {32, 36}, {100, 112}, {8191, 9214}, {20000, 21024}};
    for (const Case& c : cases) {
        CVArray<int, int> a;
        ASSERT_EQ(a.SetSize(c.full), 1);
        EXPECT_EQ(a.m_nMaxSize, c.full);  // exactly, no reserve
        a.SetAtGrow(c.full, 7);
        EXPECT_EQ(a.m_nSize, c.full + 1);
        EXPECT_EQ(a.m_nMaxSize, c.expectCapacity) << c.full;
    }
    CVArray<int, int> stepped;
    stepped.SetSize(3, 50);
    // The step of 50 given earlier stays in force, so capacity goes from 3 to 53.
    stepped.SetSize(4);
    EXPECT_EQ(stepped.m_nMaxSize, 53);
    EXPECT_EQ(stepped.m_nGrowBy, 50);
    // 200 is beyond 53 + 50 = 103, so the capacity becomes just what was asked.
    stepped.SetSize(200);
    EXPECT_EQ(stepped.m_nMaxSize, 200);  // more than capacity + step asked
}

TEST_F(CVArrayTest, ShrinkKeepsCapacityAndRegrowConstructsFreshDefaults) {
    CVArray<CVString, CVString&> a;
    a.SetSize(4);
    a[2] = "two";
    a.SetSize(1);
    EXPECT_EQ(a.m_nMaxSize, 4);
    // The regrowth stays within capacity 4 and reuses the slot that held "two"; the slot must come
    // back as a new empty string.
    a.SetSize(3);
    EXPECT_TRUE(a[2].IsEmpty());
    // Size zero differs from other shrinks: it gives the storage back instead of keeping the
    // capacity.
    a.SetSize(0);
    EXPECT_EQ(a.m_pData, nullptr);
    EXPECT_EQ(a.m_nMaxSize, 0);
    a.SetAtGrow(5, CVString("x"));
    EXPECT_EQ(a.m_nSize, 6);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(a[i].IsEmpty());
    EXPECT_EQ(U16(a[5]), u"x");
    // A struct without constructors must also read as zero in the slots skipped by the growth.
    CVArray<Rec, Rec&> plain;
    plain.SetAtGrow(2, Rec{1, 2.0});
    EXPECT_EQ(plain[0].a, 0);
    EXPECT_EQ(plain[1].b, 0.0);
}

TEST_F(CVArrayTest, BadSizesFailAndLeaveTheArray) {
    CVArray<CVString, CVString&> a;
    a.SetAtGrow(1, CVString("kept"));
    // Kept to prove that a failed call neither moves nor replaces the storage.
    const CVString* data = a.m_pData;
    EXPECT_EQ(a.SetSize(-1), 0);
    EXPECT_EQ(a.SetSize(0x7FFFFFFF), 0);  // byte count past the 32-bit block size
    // The refused call also passes a step of 9, which must not be recorded: m_nGrowBy is still 0
    // below.
    EXPECT_EQ(a.SetSize(0x7FFFFFFF, 9), 0);
    EXPECT_EQ(a.m_pData, data);
    EXPECT_EQ(a.m_nSize, 2);
    EXPECT_EQ(a.m_nGrowBy, 0);
    EXPECT_EQ(U16(a[1]), u"kept");
    CVArray<int, int> big;
    // 0x40000000 elements of 4 bytes make 2 to the power 32, which would wrap to 0 in a 32-bit
    // byte count.
    EXPECT_EQ(big.SetSize(0x40000000), 0);
    EXPECT_EQ(big.m_pData, nullptr);
}

TEST_F(CVArrayTest, InsertAtAndRemoveAt) {
    CVArray<CVString, CVString&> a;
    for (const char* s : {"0", "1", "2"}) a.SetAtGrow(a.m_nSize, CVString(s));
    a.InsertAt(1, CVString("v"), 2);
    ASSERT_EQ(a.m_nSize, 5);
    const char16_t* expect[] = {u"0", u"v", u"v", u"1", u"2"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(U16(a[i]), expect[i]);
    // Index 7 is past the end of five elements, so slots 5 and 6 are filled with empty strings and
    // the size becomes 8.
    a.InsertAt(7, CVString("end"));
    EXPECT_EQ(a.m_nSize, 8);
    EXPECT_TRUE(a[5].IsEmpty());
    // Removes the two "v" entries, which brings "1" back to index 1; the capacity does not shrink.
    a.RemoveAt(1, 2);
    EXPECT_EQ(a.m_nSize, 6);
    EXPECT_EQ(U16(a[1]), u"1");
    EXPECT_EQ(a.m_nMaxSize >= 8, true);
    CVArray<_VPoint, _VPoint> pts;
    pts.InsertAt(0, _VPoint{1, 2});
    // The two new points push the first one from index 0 to index 2.
    pts.InsertAt(0, _VPoint{3, 4}, 2);
    EXPECT_EQ(pts.m_nSize, 3);
    EXPECT_EQ(pts[2].x, 1);
}

TEST_F(CVArrayTest, ElementOfTheArrayItselfSurvivesGrowth) {
    CVArray<CVString, CVString&> a;
    a.SetAtGrow(0, CVString("self"));
    // a[0] is passed by reference while the array may move its storage, so the value has to
    // survive the release of the old block. The last index written is 39 * 3 = 117.
    for (int i = 1; i < 40; ++i) a.SetAtGrow(i * 3, a[0]);
    EXPECT_EQ(U16(a[117]), u"self");
    // Here the source element is also shifted by the insertion that reads it.
    a.InsertAt(0, a[117], 3);
    EXPECT_EQ(U16(a[2]), u"self");
}

TEST_F(CVArrayTest, CopyAppendAndSelfAppend) {
    CVArray<CVString, CVString&> a, b;
    a.SetAtGrow(0, CVString("a"));
    a.SetAtGrow(1, CVString("b"));
    CVArray<CVString, CVString&> c(a);
    // Changing the copy must not reach the source, whether or not the strings share storage
    // inside.
    c[0] = "changed";
    EXPECT_EQ(U16(a[0]), u"a");
    b = a;
    EXPECT_EQ(b.m_nSize, 2);
    // Append returns the size before the call, that is, the index of the first added element;
    // adding nothing still returns 2.
    EXPECT_EQ(b.Append(CVArray<CVString, CVString&>()), 2);
    EXPECT_EQ(b.m_nSize, 2);
    EXPECT_EQ(b.Append(a), 2);
    // The source grows while it is read, so only its first four elements may be copied: the size
    // goes from 4 to 8.
    EXPECT_EQ(b.Append(b), 4);
    ASSERT_EQ(b.m_nSize, 8);
    EXPECT_EQ(U16(b[7]), u"b");
    const CVArray<CVString, CVString&>& self = b;
    // Self-assignment must not free the elements before they are copied.
    b = self;
    EXPECT_EQ(b.m_nSize, 8);
}

// Random operation sequences against std::vector.
TEST_F(CVArrayTest, AgreesWithVectorUnderRandomOperations) {
    // The fixed seed makes each run repeat the same sequence, so a failing round and step can be
    // reproduced.
    std::mt19937 rng(777);
    // Gives 0 to n - 1. An n of zero would divide by zero, hence the checks for empty models in
    // the removal case.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 30; ++round) {
        CVArray<CVString, CVString&> a;
        CVArray<unsigned int, unsigned int> n;
        std::vector<std::u16string> ma;
        std::vector<unsigned> mn;
        for (int step = 0; step < 300; ++step) {
            const int size = static_cast<int>(ma.size());
            const std::u16string v = u"v" + std::u16string(size_t(pick(3)), u'x') + char16_t(u'0' + step % 10);
            switch (pick(6)) {
                case 0: {
                    // The index can lie up to four past the end, which exercises the
                    // default-filled gap.
                    int i = pick(size + 5);
                    a.SetAtGrow(i, CVString(W(v)));
                    n.SetAtGrow(i, unsigned(step));
                    if (i >= size) ma.resize(size_t(i) + 1);
                    // The two arrays drift apart in size, so each model is resized by its own
                    // length.
                    if (i >= int(mn.size())) mn.resize(size_t(i) + 1);
                    ma[size_t(i)] = v;
                    mn[size_t(i)] = unsigned(step);
                    break;
                }
                case 1: {
                    int i = pick(size + 3), c = 1 + pick(3);
                    a.InsertAt(i, CVString(W(v)), c);
                    // A vector cannot insert past its end, so the model is first padded with the
                    // empty elements the array makes itself.
                    if (i > size) ma.resize(size_t(i));
                    ma.insert(ma.begin() + i, size_t(c), v);
                    break;
                }
                case 2:
                    if (size > 0) {
                        // The count runs from 1 to size - i, so the removal never reaches past the
                        // end.
                        int i = pick(size), c = 1 + pick(size - i);
                        a.RemoveAt(i, c);
                        ma.erase(ma.begin() + i, ma.begin() + i + c);
                    }
                    if (!mn.empty()) {
                        int i = pick(int(mn.size()));
                        n.RemoveAt(i, 1);
                        mn.erase(mn.begin() + i);
                    }
                    break;
                case 3: {
                    int s = pick(size + 4);
                    a.SetSize(s);
                    ma.resize(size_t(s));
                    break;
                }
                case 4: {
                    CVArray<CVString, CVString&> copy(a);
                    a.Append(copy);
                    std::vector<std::u16string> c = ma;
                    ma.insert(ma.end(), c.begin(), c.end());
                    // Each pass through this case doubles the array; the reset keeps the sizes
                    // small enough for the full comparison after each step.
                    if (ma.size() > 200) {
                        a.SetSize(0);
                        ma.clear();
                    }
                    break;
                }
                case 5: {
                    CVArray<unsigned int, unsigned int> other;
                    // Copying out and assigning back must leave n as it was, so its model needs no
                    // change.
                    other.Copy(n);
                    n = other;
                    break;
                }
            }
            ASSERT_EQ(a.m_nSize, static_cast<int>(ma.size()));
            ASSERT_LE(a.m_nSize, a.m_nMaxSize);
            for (int i = 0; i < a.m_nSize; ++i) ASSERT_EQ(U16(a[i]), ma[size_t(i)]) << round << ":" << step;
            ASSERT_EQ(n.m_nSize, static_cast<int>(mn.size()));
            for (int i = 0; i < n.m_nSize; ++i) ASSERT_EQ(n[i], mn[size_t(i)]);
        }
    }
}

// ---- CVList ---------------------------------------------------------------


TEST_F(CVArrayTest, ListAllocatesNodesInBlocksAndFreesThemWhenEmpty) {
    CVList<int*, int*> list(10);
    int values[11];
    for (int i = 0; i < 10; ++i) list.AddTail(&values[i]);
    EXPECT_EQ(BlockCount(list.m_pBlocks), 1);
    // Nodes of a block are handed out in order.
    EXPECT_EQ(reinterpret_cast<char*>(list.m_pNodeHead->pNext) - reinterpret_cast<char*>(list.m_pNodeHead),
              static_cast<long>(sizeof(*list.m_pNodeHead)));
    // The first block of ten nodes is full, so the eleventh element needs a second block.
    list.AddTail(&values[10]);
    EXPECT_EQ(BlockCount(list.m_pBlocks), 2);
    EXPECT_EQ(list.GetCount(), 11);
    // Elements leave in the order they were added, and removing the last one releases both blocks
    // and the free chain.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(list.RemoveHead(), &values[i]);
    EXPECT_EQ(list.m_pBlocks, nullptr);
    EXPECT_EQ(list.m_pNodeHead, nullptr);
    EXPECT_EQ(list.m_pNodeTail, nullptr);
    EXPECT_EQ(list.m_pNodeFree, nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);  // empty: a default element
}

TEST_F(CVArrayTest, ListAgreesWithStdListUnderRandomOperations) {
    std::mt19937 rng(99);
    // Blocks of three nodes make block changes and node reuse frequent.
    CVList<CVString, CVString&> list(3);
    std::list<std::u16string> model;
    for (int step = 0; step < 2000; ++step) {
        // Adds about two times in three, and whenever the model is empty, because front and
        // pop_front need an element.
        if (rng() % 3 != 0 || model.empty()) {
            std::u16string v = u"n" + std::u16string(size_t(rng() % 4), u'z');
            ASSERT_NE(list.AddTail(CVString(W(v))), nullptr);
            model.push_back(v);
        } else {
            ASSERT_EQ(U16(list.RemoveHead()), model.front());
            model.pop_front();
        }
        ASSERT_EQ(list.GetCount(), static_cast<int>(model.size()));
        auto it = model.begin();
        const CVList<CVString, CVString&>::CVNode* prev = nullptr;
        // Walks forward while checking each back link; prev ends on the last node, or null for an
        // empty list, and must equal the tail.
        for (auto* n = list.m_pNodeHead; n; prev = n, n = n->pNext, ++it) {
            ASSERT_EQ(n->pPrev, prev);
            ASSERT_EQ(U16(n->data), *it);
        }
        ASSERT_EQ(list.m_pNodeTail, prev);
        if (model.empty()) {
            ASSERT_EQ(list.m_pBlocks, nullptr);
        }
    }
}
