/*
 * Tests the hash maps through their public calls and by looking at their inner pointers. The first
 * tests fix single rules: when memory is taken and given back, what indexing does to absent keys,
 * and how hashes lead to buckets and to the order of enumeration. The last two run random
 * operations from fixed seeds, one comparing a reused map with a new one and the other comparing
 * four kinds of map with std::unordered_map. An environment is set up before each test, ahead of
 * the maps that the test declares.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "EngineEnv.h"
#include "TestText.h"
#include "VMap.h"

using namespace zmengine;
using zmtest::U16;
using zmtest::BlockCount;
using zmtest::W;

namespace {

class CVMapTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
};


// The free list is checked as well as the blocks: its nodes lie inside the blocks, so a pointer
// left there would dangle once they are freed.
template <class M>
void ExpectHoldsNoMemory(const M& m) {
    EXPECT_EQ(m.m_pHashTable, nullptr);
    EXPECT_EQ(m.m_pBlocks, nullptr);
    EXPECT_EQ(m.m_pFreeList, nullptr);
    EXPECT_EQ(m.GetCount(), 0);
}

}  // namespace

TEST_F(CVMapTest, TableAndBlocksComeWithTheFirstKeyAndGoWithTheLast) {
    CVMapStringToPtr m(10);
    ExpectHoldsNoMemory(m);
    // The size is known before the table exists. The table itself is allocated with the first key.
    EXPECT_EQ(m.GetHashTableSize(), 17u);
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    int dummy;
    m.SetAt(W(u"k0"), &dummy);
    ASSERT_NE(m.m_pHashTable, nullptr);
    EXPECT_EQ(V_ArrayCount(m.m_pHashTable), 17u);
    EXPECT_EQ(BlockCount(m.m_pBlocks), 1);
    // k0 to k9 fill the one block of ten nodes that the constructor argument asks for, and the
    // eleventh key needs a second block.
    for (int i = 1; i < 10; ++i) m.SetAt(W(u"k" + std::u16string(1, char16_t(u'0' + i))), &dummy);
    EXPECT_EQ(BlockCount(m.m_pBlocks), 1);
    m.SetAt(W(u"eleventh"), &dummy);
    EXPECT_EQ(BlockCount(m.m_pBlocks), 2);
    m.RemoveAll();
    ExpectHoldsNoMemory(m);
    // A null value is still an entry. Removing it empties the map, which gives back the table and
    // blocks just as RemoveAll does.
    m.SetAt(W(u"only"), nullptr);
    EXPECT_EQ(m.RemoveKey(W(u"only")), 1);
    EXPECT_EQ(m.RemoveKey(W(u"only")), 0);
    ExpectHoldsNoMemory(m);
}

TEST_F(CVMapTest, IndexInsertsAbsentKeysWithNullOrEmptyValues) {
    CVMapWordToPtr w;
    // Reading through the index inserts the key, so the count rises to 1. Lookup is the way to ask
    // without changing the map.
    EXPECT_EQ(w[5], nullptr);
    EXPECT_EQ(w.GetCount(), 1);
    CVMapStringToString s;
    EXPECT_TRUE(s[W(u"k")].IsEmpty());
    EXPECT_EQ(s.GetCount(), 1);
    s[W(u"k")] = "value";
    CVString out;
    EXPECT_EQ(s.Lookup(W(u"k"), out), 1);
    EXPECT_EQ(U16(out), u"value");
    CVString untouched("x");
    EXPECT_EQ(s.Lookup(W(u"K"), untouched), 0);  // keys are case-sensitive
    const unsigned short* stored = nullptr;
    // Points at the key held by the map, since the temporary passed in is gone by the next line.
    EXPECT_EQ(s.LookupKey(W(u"k"), stored), 1);
    EXPECT_EQ(U16(stored), u"k");
    CVMapDWordToString d;
    d.SetAt(0xDEADBEEF, W(u"beef"));
    EXPECT_EQ(d.Lookup(0xDEADBEEF, out), 1);
    EXPECT_EQ(U16(out), u"beef");
    unsigned long key = 0;
    EXPECT_EQ(d.LookupKey(0xDEADBEEF, key), 1);
    EXPECT_EQ(key, 0xDEADBEEFul);
    CVMapPtrToPtr p;
    int a, b;
    p.SetAt(&a, &b);
    EXPECT_EQ(p.GetValueAt(&a), &b);
    // &b is stored as a value only, and as a key it is absent.
    EXPECT_EQ(p.GetValueAt(&b), nullptr);
    void* v = &a;
    EXPECT_EQ(p.Lookup(&b, v), 0);
    // A failed lookup leaves the output variable as it was, so only the return value tells whether
    // the key was found.
    EXPECT_EQ(v, &a);
}

TEST_F(CVMapTest, BucketsFollowTheHashes) {
    CVMapWordToPtr w;
    unsigned b1, b2;
    // Word keys lose their low four bits before the modulo, so 0x10 and 0x1F both land in bucket
    // 1. The bucket is reported even though the map is empty.
    w.GetAssocAt(0x10, b1);
    w.GetAssocAt(0x1F, b2);
    EXPECT_EQ(b1, 1u);
    EXPECT_EQ(b2, 1u);
    CVMapStringToPtr s;
    // Each character is added to 33 times the hash so far: 97 * 33 + 98 = 3299, and 3299 % 17 puts
    // the key in bucket 1.
    EXPECT_EQ(s.HashKey(W(u"ab")), 'a' * 33u + 'b');
    unsigned b;
    s.GetAssocAt(W(u"ab"), b);
    EXPECT_EQ(b, ('a' * 33u + 'b') % 17);
    s.InitHashTable(100, 1);
    EXPECT_EQ(V_ArrayCount(s.m_pHashTable), 100u);
    std::set<unsigned> used;
    for (int i = 0; i < 200; ++i) {
        // i % 26 and i / 26 together make 200 different keys.
        std::u16string k = u"key" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26);
        s.SetAt(W(k), nullptr);
        s.GetAssocAt(W(k), b);
        EXPECT_LT(b, 100u);
        used.insert(b);
    }
    // More buckets than the default 17 can only be in use if the new size reached the hashing.
    EXPECT_GT(used.size(), 17u);
    s.InitHashTable(0, 1);  // refused: keys are taken modulo the size
    EXPECT_EQ(s.GetHashTableSize(), 100u);
}

TEST_F(CVMapTest, IterationIsByBucketNewestFirst) {
    CVMapWordToPtr w;
    // 0x10 and 0x1F share bucket 1; 0x05 is in bucket 0; 0x20 in bucket 2.
    for (unsigned short k : {0x10, 0x20, 0x1F, 0x05}) w.SetAt(k, reinterpret_cast<void*>(uintptr_t(k)));
    std::vector<unsigned short> order;
    // GetNextAssoc moves pos on to the following entry and sets it to null after the last one,
    // which ends the loop.
    for (void* pos = w.GetStartPosition(); pos;) {
        unsigned short key = 0;
        void* value = nullptr;
        w.GetNextAssoc(pos, key, value);
        EXPECT_EQ(value, reinterpret_cast<void*>(uintptr_t(key)));
        order.push_back(key);
    }
    // Within bucket 1, 0x1F comes before 0x10 because a new entry goes to the head of its chain.
    EXPECT_EQ(order, (std::vector<unsigned short>{0x05, 0x1F, 0x10, 0x20}));
}

// A map emptied with RemoveAllKept and filled again with SetAtKept reads,
// counts and enumerates as a new map filled with SetAt, round after round
// of fills that share some keys and values, differ in others and repeat a
// key; RemoveAll afterwards leaves no memory.
TEST_F(CVMapTest, KeptRefillReadsAsANewMap) {
    std::mt19937 rng(7);
    const char16_t* const names[] = {u"server", u"date", u"content-length", u"content-range", u"etag",
                                     u"x-a",    u"x-bb", u"connection",     u"last-modified", u"via"};
    const char16_t* const values[] = {u"", u"1", u"22", u"bytes 0-20479/256000", u"bytes 20480-40959/256000",
                                      u"keep-alive", u"\u554a\u554a"};
    CVMapStringToString kept;
    for (int round = 0; round < 60; ++round) {
        // In the first round this runs on a map that was never filled, which has to work too.
        kept.RemoveAllKept();
        EXPECT_EQ(kept.GetCount(), 0);
        EXPECT_EQ(kept.GetStartPosition(), nullptr);
        CVMapStringToString fresh;
        // Up to 11 entries drawn from 10 names, so repeated keys are common, and a round with none
        // is possible.
        const int entries = static_cast<int>(rng() % 12);
        for (int e = 0; e < entries; ++e) {
            const W name(names[rng() % std::size(names)]);
            const W value(values[rng() % std::size(values)]);
            kept.SetAtKept(name, static_cast<const unsigned short*>(value));
            fresh.SetAt(name, value);
        }
        ASSERT_EQ(kept.GetCount(), fresh.GetCount()) << "round " << round;
        std::vector<std::u16string> a, b;
        for (void* pos = kept.GetStartPosition(); pos;) {
            CVString k, v;
            kept.GetNextAssoc(pos, k, v);
            a.push_back(U16(k) + u"=" + U16(v));
        }
        for (void* pos = fresh.GetStartPosition(); pos;) {
            CVString k, v;
            fresh.GetNextAssoc(pos, k, v);
            b.push_back(U16(k) + u"=" + U16(v));
        }
        // Compares lists and not sets, so reused nodes must also enumerate in the order of a
        // freshly filled map.
        EXPECT_EQ(a, b) << "round " << round;
        for (const char16_t* n : names) {
            CVString x, y;
            // Goes through the full list of names, so keys left over from an earlier round would
            // be found here and give the map away.
            EXPECT_EQ(kept.Lookup(W(n), x), fresh.Lookup(W(n), y));
            EXPECT_EQ(U16(x), U16(y));
        }
    }
    kept.RemoveAll();
    ExpectHoldsNoMemory(kept);
    // Memory held back for reuse has a pointer of its own, which ExpectHoldsNoMemory does not look
    // at.
    EXPECT_EQ(kept.m_pKept, nullptr);
}

// Random operation sequences against std::unordered_map, for every kind.
TEST_F(CVMapTest, AgreesWithUnorderedMapUnderRandomOperations) {
    std::mt19937 rng(4242);
    // Small block sizes make the maps add blocks often during the run.
    CVMapStringToString ss(3);
    CVMapStringToPtr sp(10);
    CVMapWordToPtr wp(2);
    CVMapDWordToString ds(5);
    std::unordered_map<std::u16string, std::u16string> mss;
    std::unordered_map<std::u16string, void*> msp;
    std::unordered_map<unsigned short, void*> mwp;
    std::unordered_map<uint32_t, std::u16string> mds;
    for (int step = 0; step < 3000; ++step) {
        const unsigned r = rng();
        std::u16string key = u"k" + std::u16string(1, char16_t(u'a' + r % 23));
        // Turns some keys into ones that differ only in the case of the first letter, which must
        // remain separate entries.
        if (r % 5 == 0) key = u"K" + key.substr(1);
        // The low part of 0 to 2 falls within the four bits that the hash drops, so up to three
        // keys collide on purpose.
        const unsigned short wkey = static_cast<unsigned short>(r % 97 * 16 + r % 3);
        const uint32_t dkey = (r % 41) * 0x01000193u;
        void* value = reinterpret_cast<void*>(uintptr_t(step + 1));
        const std::u16string svalue = u"v" + std::u16string(size_t(r % 3), u'#');
        // Two steps in three insert, so the maps fill up while removals still hit existing keys.
        // The choice uses higher bits than the key does, to keep the two apart.
        if ((r >> 8) % 3 != 0) {
            ss.SetAt(W(key), W(svalue));
            mss[key] = svalue;
            sp.SetAt(W(key), value);
            msp[key] = value;
            wp.SetAt(wkey, value);
            mwp[wkey] = value;
            ds.SetAt(dkey, W(svalue));
            mds[dkey] = svalue;
        } else {
            // erase returns how many entries went, 1 or 0, which is what RemoveKey must return.
            EXPECT_EQ(ss.RemoveKey(W(key)), int(mss.erase(key)));
            EXPECT_EQ(sp.RemoveKey(W(key)), int(msp.erase(key)));
            EXPECT_EQ(wp.RemoveKey(wkey), int(mwp.erase(wkey)));
            EXPECT_EQ(ds.RemoveKey(dkey), int(mds.erase(dkey)));
        }
        ASSERT_EQ(ss.GetCount(), int(mss.size()));
        ASSERT_EQ(sp.GetCount(), int(msp.size()));
        ASSERT_EQ(wp.GetCount(), int(mwp.size()));
        ASSERT_EQ(ds.GetCount(), int(mds.size()));
        // Full scans are costly, so they run every 50 steps, while the counts are checked on each
        // step.
        if (step % 50 == 0) {
            std::unordered_map<std::u16string, std::u16string> seen;
            for (void* pos = ss.GetStartPosition(); pos;) {
                CVString k, v;
                ss.GetNextAssoc(pos, k, v);
                // emplace reports false for a key already seen, so an entry enumerated twice fails
                // here.
                ASSERT_TRUE(seen.emplace(U16(k), U16(v)).second);
            }
            ASSERT_EQ(seen, mss);
            std::unordered_map<unsigned short, void*> wseen;
            for (void* pos = wp.GetStartPosition(); pos;) {
                unsigned short k = 0;
                void* v = nullptr;
                wp.GetNextAssoc(pos, k, v);
                ASSERT_TRUE(wseen.emplace(k, v).second);
            }
            ASSERT_EQ(wseen, mwp);
            std::unordered_map<uint32_t, std::u16string> dseen;
            for (void* pos = ds.GetStartPosition(); pos;) {
                unsigned long k = 0;
                CVString v;
                ds.GetNextAssoc(pos, k, v);
                ASSERT_TRUE(dseen.emplace(uint32_t(k), U16(v)).second);
            }
            ASSERT_EQ(dseen, mds);
            for (const auto& [k, v] : msp) {
                void* got = nullptr;
                ASSERT_EQ(sp.Lookup(W(k), got), 1);
                ASSERT_EQ(got, v);
            }
        }
        if (mss.empty()) ExpectHoldsNoMemory(ss);
        if (mwp.empty()) ExpectHoldsNoMemory(wp);
    }
    // Emptying every map key by key leaves no memory behind.
    for (const auto& kv : std::unordered_map<std::u16string, std::u16string>(mss)) ss.RemoveKey(W(kv.first));
    // Walks a copy of the reference map, whose keys list what is still stored.
    for (const auto& kv : std::unordered_map<unsigned short, void*>(mwp)) wp.RemoveKey(kv.first);
    for (const auto& kv : std::unordered_map<uint32_t, std::u16string>(mds)) ds.RemoveKey(kv.first);
    ExpectHoldsNoMemory(ss);
    ExpectHoldsNoMemory(wp);
    ExpectHoldsNoMemory(ds);
}
