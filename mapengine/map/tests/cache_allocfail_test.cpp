// The tile caches when memory runs out, in SQLite's manner: a session of
// cache work over files a clean session left (start, a pass over a tile
// list, tiles added to the file, one removed, one asked for alone, the end)
// runs again and again with the k-th allocation failing in run k, until a
// run makes fewer than k. No run may crash, leak (the AddressSanitizer
// build's leak check), hand out bytes that are not the tile's, or leave
// files that a clean start cannot open or that give a tile wrong bytes.
#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CGridDataCache.h"
#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "allocfail.h"

using zmengine::CGridDataCache;
using zmengine::CVArray;
using zmengine::CVString;
using zmengine::tagGirdData;

namespace {

typedef CVArray<tagGirdData, tagGirdData&> Tiles;

// Tiles 0-2 are in the files before the session, 3 and 4 are added in it
// (3 over two blocks), tile 1 is removed; 5 is never stored.
const int kTiles = 6;
const int kLength[kTiles] = {700, 2500, 300, 3000, 500, 100};

struct Fixture {
    std::vector<unsigned char> bytes[kTiles];
    CVString key[kTiles];
};

class CacheAllocFail : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
    zmtest::TempDir dir;
    Fixture f;

    void SetUp() override {
        for (int i = 0; i < kTiles; ++i) {
            f.bytes[i] = zmtest::TileBytes(kLength[i], 40 + i);
            f.key[i] = CVString(("/12_" + std::to_string(100 + i) + "_7").c_str());
        }
        indexFile = dir / "Data.Index";
        dataFile = dir / "Grid.ca";
        index = CVString(indexFile.c_str());
        data = CVString(dataFile.c_str());
    }
    const CVString& Index() const { return index; }
    const CVString& Data() const { return data; }
    CVString index, data;
    std::string indexFile, dataFile;
    bool Same(int i, const unsigned char* p, int n) const {
        return n == kLength[i] && std::memcmp(p, f.bytes[i].data(), static_cast<size_t>(n)) == 0;
    }

    // The files a clean session leaves with tiles 0-2.
    void Seed() {
        unlink(indexFile.c_str());
        unlink(dataFile.c_str());
        CGridDataCache c;
        ASSERT_EQ(c.InitGridDataCache(Index(), Data(), 4, 8, 1 << 20), 1);
        for (int i = 0; i < 3; ++i) c.AddToGridDataCache(f.key[i], f.bytes[i].data(), kLength[i], 1);
        c.UnInitGridDataCache();
    }

    // The session; it allocates nothing itself. Returns how many handed-out
    // tiles had bytes that were not theirs.
    int Session() {
        int wrong = 0;
        CGridDataCache c;
        if (!c.InitGridDataCache(Index(), Data(), 4, 8, 1 << 20)) return 0;
        Tiles tiles;
        tiles.SetSize(kTiles);
        for (int i = 0; i < tiles.GetSize(); ++i) {
            tagGirdData t = {12, 100 + i, 7, nullptr, 0};
            tiles[i] = t;
        }
        c.AskForGridDataCache(tiles);
        for (int i = 0; i < tiles.GetSize(); ++i)
            if (tiles[i].data && !Same(i, tiles[i].data, tiles[i].length)) ++wrong;
        for (int i = 3; i < 5; ++i) c.AddToGridDataCache(f.key[i], f.bytes[i].data(), kLength[i], 1);
        c.RemoveAtGridData(f.key[1], 1);
        for (int i : {3, 0}) {
            int n = 0;
            const unsigned char* p = c.AskForGridDataCache(f.key[i], n);
            if (p && !Same(i, p, n)) ++wrong;
        }
        c.UnInitGridDataCache();
        return wrong;
    }

    // What a clean start finds afterwards, tile by tile (1 whole, 0 none,
    // -1 wrong bytes); 0 when it cannot start.
    int Reopen(int found[kTiles]) {
        CGridDataCache c;
        if (!c.InitGridDataCache(Index(), Data(), 4, 8, 1 << 20)) return 0;
        for (int i = 0; i < kTiles; ++i) {
            int n = 0;
            const unsigned char* p = c.AskForGridDataCache(f.key[i], n);
            found[i] = !p ? 0 : Same(i, p, n) ? 1 : -1;
        }
        c.UnInitGridDataCache();
        return 1;
    }

    void EveryK(bool persistent) {
        Seed();
        allocfail_arm(LONG_MAX, 0);
        ASSERT_EQ(Session(), 0);
        const long total = allocfail_disarm();
        int full[kTiles];
        ASSERT_EQ(Reopen(full), 1);
        const int want[kTiles] = {1, 0, 1, 1, 1, 0};
        for (int i = 0; i < kTiles; ++i) ASSERT_EQ(full[i], want[i]) << "tile " << i << " after a clean session";
        ASSERT_GT(total, 10);
        for (long k = 1; k <= total; ++k) {
            Seed();
            allocfail_arm(k, persistent);
            const int wrong = Session();
            allocfail_disarm();
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            ASSERT_EQ(wrong, 0) << at;
            int found[kTiles];
            ASSERT_EQ(Reopen(found), 1) << at;
            for (int i = 0; i < kTiles; ++i) ASSERT_NE(found[i], -1) << at << ", tile " << i;
            ASSERT_EQ(found[5], 0) << at;
        }
    }
};

TEST_F(CacheAllocFail, EachAllocationFailingOnceNeverGivesWrongBytes) { EveryK(false); }

TEST_F(CacheAllocFail, MemoryRunningOutForGoodNeverGivesWrongBytes) { EveryK(true); }

}  // namespace
