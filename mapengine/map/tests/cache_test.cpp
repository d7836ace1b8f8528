/*
 * Exercises the two tile stores, the in-memory CGridDataCache and the on-disk CGridDataFileCache.
 * Each test gets its own directory, and reopening the same two files there stands for a restart.
 * The file cache tests store tiles with Put and read them back with Has, both of which derive
 * content from a seed, so a swapped or torn tile shows up as wrong bytes. Later tests also read or
 * patch the index and data files directly, which ties them to exact offsets: a change of the
 * on-disk format must be made here as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CGridDataCache.h"
#include "CGridDataFileCache.h"
#include "CacheTestUtil.h"
#include "EngineEnv.h"

using zmengine::CGridDataCache;
using zmengine::CGridDataFileCache;
using zmengine::CVArray;
using zmengine::CVString;
using zmengine::tagGirdData;
using zmengine::tagMemIndex;
using zmtest::TempDir;
using zmtest::TileBytes;

namespace {

typedef CVArray<tagGirdData, tagGirdData&> Tiles;

const int kMapRecords = 2000;
const int kMapBytes = 0x6400000;

// The tile carries the caller's pointer, not a copy, so the bytes must outlive the call the tile
// is passed to. Without data it serves as a question for AskForGridDataCache.
tagGirdData Tile(int level, int x, int y, unsigned char* data = nullptr, int length = 0) {
    tagGirdData t = {level, x, y, data, length};
    return t;
}

// Level 10, x 3, y 1 gives "/10_3_1". Tests that ask by text must build the same key the caches
// derive from a tile's numbers.
std::string KeyText(int level, int x, int y) {
    return "/" + std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y);
}

class CacheTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
    TempDir dir;
    CVString IndexPath() const { return CVString((dir / "Data.Index").c_str()); }
    CVString DataPath() const { return CVString((dir / "Grid.ca").c_str()); }

    // Stores tile (level, x, y) of the given length and seed in the file cache.
    static int Put(CGridDataFileCache& fc, int x, int length, int seed) {
        // The bytes are freed when Put returns, so a later Has succeeds only if the file cache
        // kept its own copy.
        std::vector<unsigned char> bytes = TileBytes(length, seed);
        tagMemIndex image;
        // Zeroing the whole record gives the fields not set below a defined value.
        std::memset(&image, 0, sizeof image);
        image.pData = bytes.data();
        image.nLength = length;
        return fc.AddGridMemData(CVString(KeyText(10, x, 1).c_str()), &image);
    }

    // 1 when the file cache returns exactly the bytes of that seed.
    static bool Has(CGridDataFileCache& fc, int x, int length, int seed) {
        // An ask also refreshes the tile, which the eviction tests count on: calling Has changes
        // which tile is the oldest.
        tagMemIndex* r = fc.AskForGridMemData(CVString(KeyText(10, x, 1).c_str()));
        if (!r || !r->pData) return false;
        const std::vector<unsigned char> want = TileBytes(length, seed);
        // The length is compared first, so memcmp does not run past a shorter buffer.
        const bool same = r->nLength == length && std::memcmp(r->pData, want.data(), want.size()) == 0;
        // The buffer of a hit belongs to the caller, while the record stays with the cache.
        // Clearing the pointer afterwards keeps the record from naming freed memory.
        zmengine::CVMem::Deallocate(r->pData);
        r->pData = nullptr;
        return same;
    }

    std::string Reader() const {
        // Standard error is merged into the output, so a crash of the script appears in the text
        // the test compares instead of vanishing.
        return zmtest::RunTool(std::string(ZM_MAP_PYTHON3) + " " + ZM_MAP_TOOLS + "/gridcache_reader.py '" +
                               (dir / "Data.Index") + "' '" + (dir / "Grid.ca") + "' 2>&1");
    }
};

// ---- memory cache ----------------------------------------------------------

struct MemStep {
    char op;  // 'A' add, 'R' remove, '+' ask expecting the bytes, '-' ask expecting a miss
    int x;
    char byte;  // the tile's only byte for 'A' and '+'
};

// The steps run in order on a fresh cache with this many slots.
struct MemCase {
    const char* name;
    int slots;
    std::vector<MemStep> steps;
};

// The first case traces as follows: with two slots, adding 1 and 2 fills the cache, asking for 1
// makes 2 the oldest, and adding 3 therefore drops 2. In the reuse case, removing 1 leaves a free
// slot for 3, so 2 survives. The asks then run 2, 3, which leaves 2 the oldest when 1 is added
// again.
TEST_F(CacheTest, MemoryCacheKeepsTheMostRecentlyUsed) {
    const MemCase cases[] = {
        {"a refreshed tile survives", 2, {{'A', 1, 'a'}, {'A', 2, 'b'}, {'+', 1, 'a'}, {'A', 3, 'c'},
                                          {'-', 2, 0}, {'+', 1, 'a'}, {'+', 3, 'c'}}},
        {"the first bytes of a key stay", 2, {{'A', 1, 'a'}, {'A', 1, 'z'}, {'+', 1, 'a'}}},
        {"a removed slot is reused first", 2, {{'A', 1, 'a'}, {'A', 2, 'b'}, {'R', 1, 0}, {'-', 1, 0},
                                               {'A', 3, 'c'}, {'+', 2, 'b'}, {'+', 3, 'c'},
                                               {'A', 1, 'd'}, {'+', 1, 'd'}, {'-', 2, 0}}},
        {"one slot holds the last tile", 1, {{'A', 1, 'a'}, {'A', 2, 'b'}, {'-', 1, 0}, {'+', 2, 'b'}}},
        {"removing a missing tile changes nothing", 2, {{'A', 1, 'a'}, {'R', 9, 0}, {'+', 1, 'a'}}},
    };
    for (const MemCase& c : cases) {
        SCOPED_TRACE(c.name);
        CGridDataCache cache;
        ASSERT_EQ(1, cache.InitGridDataCache(CVString(""), CVString(""), c.slots, 0, 0));
        for (const MemStep& s : c.steps) {
            unsigned char byte = static_cast<unsigned char>(s.byte);
            Tiles tiles;
            tiles.SetAtGrow(0, Tile(7, s.x, 2, &byte, 1));
            if (s.op == 'A') {
                cache.AddToGridDataCache(tiles, 0);
                continue;
            }
            if (s.op == 'R') {
                cache.RemoveAtGridData(tiles[0], 0);
                continue;
            }
            // A null pointer with length -1 is a state no hit can leave behind, so an untouched
            // miss can be told from one that was reset to length 0.
            tiles[0].data = nullptr;
            tiles[0].length = -1;
            cache.AskForGridDataCache(tiles);
            if (s.op == '+') {
                ASSERT_NE(nullptr, tiles[0].data) << "x " << s.x;
                EXPECT_EQ(1, tiles[0].length);
                EXPECT_EQ(s.byte, static_cast<char>(tiles[0].data[0]));
            } else {
                // Without a file cache a missed tile is left as it was.
                EXPECT_EQ(nullptr, tiles[0].data) << "x " << s.x;
                EXPECT_EQ(-1, tiles[0].length);
            }
        }
    }
}

// After a refused initialisation the object must still accept every call used here. The add is
// dropped, the ask returns null and cleaning reports success.
TEST_F(CacheTest, MemoryCacheRefusesNoSlotsAndFindsNothingThen) {
    CGridDataCache cache;
    EXPECT_EQ(0, cache.InitGridDataCache(CVString(""), CVString(""), 0, 0, 0));
    EXPECT_EQ(0, cache.InitGridDataCache(CVString(""), CVString(""), -3, 0, 0));
    unsigned char byte = 'q';
    Tiles tiles;
    tiles.SetAtGrow(0, Tile(7, 1, 2, &byte, 1));
    cache.AddToGridDataCache(tiles, 1);
    // Starts at 5 so that the 0 below proves the ask writes the length on a miss too.
    int length = 5;
    EXPECT_EQ(nullptr, cache.AskForGridDataCache(CVString(KeyText(7, 1, 2).c_str()), length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, cache.GetGridSize());
    EXPECT_EQ(1, cache.CleanGridData());
}

// The first cache stores with flag 1, which passes the tile on to the file, and is destroyed at
// the end of its block. The second starts with empty memory, so whatever it finds must come from
// disk.
TEST_F(CacheTest, MemoryCacheAdoptsTilesFoundOnDisk) {
    const std::vector<unsigned char> bytes = TileBytes(5000, 7);
    {
        CGridDataCache cache;
        ASSERT_EQ(1, cache.InitGridDataCache(IndexPath(), DataPath(), 4, 100, 1 << 20));
        Tiles tiles;
        tiles.SetAtGrow(0, Tile(12, 3300, 1500, const_cast<unsigned char*>(bytes.data()), 5000));
        cache.AddToGridDataCache(tiles, 1);
    }
    CGridDataCache cache;
    ASSERT_EQ(1, cache.InitGridDataCache(IndexPath(), DataPath(), 4, 100, 1 << 20));
    Tiles tiles;
    tiles.SetAtGrow(0, Tile(12, 3300, 1500));
    // The pointer and length of this tile are deliberate junk. A miss that left them alone would
    // hand the caller an address that holds no tile.
    tiles.SetAtGrow(1, Tile(12, 1, 1, reinterpret_cast<unsigned char*>(&tiles), 77));
    cache.AskForGridDataCache(tiles);
    ASSERT_NE(nullptr, tiles[0].data);
    ASSERT_EQ(5000, tiles[0].length);
    EXPECT_EQ(0, std::memcmp(bytes.data(), tiles[0].data, bytes.size()));
    // With a file cache a miss is reported as no data.
    EXPECT_EQ(nullptr, tiles[1].data);
    EXPECT_EQ(0, tiles[1].length);
    // The next ask is a memory hit: the same bytes, even with the disk gone.
    unsigned char* first = tiles[0].data;
    // This removes the tile from the file alone. The ask after it can succeed only from memory,
    // and the unchanged address shows that the same buffer is handed out again.
    cache.GetFileCache()->RemoveAtGridData(CVString(KeyText(12, 3300, 1500).c_str()));
    tiles[0].data = nullptr;
    cache.AskForGridDataCache(tiles);
    EXPECT_EQ(first, tiles[0].data);
    // Removing from memory and file forgets it everywhere.
    cache.RemoveAtGridData(tiles[0], 1);
    // The tile still carries its old pointer here, so null afterwards means the ask searched both
    // stores and reported the miss.
    cache.AskForGridDataCache(tiles);
    EXPECT_EQ(nullptr, tiles[0].data);
}

// A pass asks with its tile list, then adds and removes while it still reads
// what it was handed: those bytes stay until the next tile-list ask.
TEST_F(CacheTest, MemoryCacheHandedOutTilesOutliveAddsUntilTheNextPass) {
    CGridDataCache cache;
    ASSERT_EQ(1, cache.InitGridDataCache(IndexPath(), DataPath(), 2, 0, 0));
    std::vector<std::vector<unsigned char>> bytes;
    // Both length and seed differ per tile, so the bytes of one cannot pass for another's.
    for (int i = 0; i < 6; ++i) bytes.push_back(TileBytes(3000 + i, i));
    auto add = [&](int i) {
        Tiles one;
        one.SetAtGrow(0, Tile(12, i, 0, bytes[static_cast<size_t>(i)].data(), 3000 + i));
        cache.AddToGridDataCache(one, 0);
    };
    // The returned array holds pointers into the cache's memory. Each call of this lambda is a
    // tile-list ask and so ends the lifetime of what the previous one handed out.
    auto ask = [&](int a, int b) {
        Tiles two;
        two.SetAtGrow(0, Tile(12, a, 0));
        two.SetAtGrow(1, Tile(12, b, 0));
        cache.AskForGridDataCache(two);
        return two;
    };
    auto holds = [&](const unsigned char* p, int i) {
        return p && std::memcmp(p, bytes[static_cast<size_t>(i)].data(), bytes[static_cast<size_t>(i)].size()) == 0;
    };
    add(0);
    add(1);
    Tiles pass = ask(0, 1);
    ASSERT_NE(nullptr, pass[0].data);
    ASSERT_NE(nullptr, pass[1].data);
    // Both slots given up while the pass still holds their bytes.
    add(2);
    cache.RemoveAtGridData(pass[1], 0);
    // Tiles 0 and 1 have both lost their slots by now, and the cache holds 2 and 3.
    add(3);
    int length = 0;
    // Asking by text for one tile does not start a new pass, so the bytes of 0 and 1 must survive
    // it. The pointer it returns gets the same protection.
    unsigned char* three = cache.AskForGridDataCache(CVString(KeyText(12, 3, 0).c_str()), length);
    ASSERT_NE(nullptr, three);
    // Adding 4 and 5 pushes 2 and 3 out of the two slots. All three buffers checked below now
    // belong to tiles that are no longer cached.
    add(4);
    add(5);
    EXPECT_TRUE(holds(pass[0].data, 0));
    EXPECT_TRUE(holds(pass[1].data, 1));
    EXPECT_TRUE(holds(three, 3));
    // The next pass finds what is cached now.
    Tiles next = ask(0, 5);
    EXPECT_EQ(nullptr, next[0].data);
    EXPECT_TRUE(holds(next[1].data, 5));
}

// ---- file cache --------------------------------------------------------------

// Every entry takes the cache's lock: threads storing, reading and removing
// their own tiles at once never see another's bytes or a torn chain (the
// ThreadSanitizer build runs this too).
TEST_F(CacheTest, FileCacheEntriesFromSeveralThreadsKeepEveryTileWhole) {
    CGridDataFileCache fc;
    // The limits are roomy on purpose. At most 240 tiles of up to two blocks each stay far below
    // 1000 records and 64 MiB, so nothing is evicted and any missing tile is an error.
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 1000, 64 << 20));
    const int kThreads = 4, kTiles = 60;
    // Each thread writes to its own element, so the counters need no lock. They are read after the
    // joins.
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTiles; ++i) {
                // Spacing the threads 1000 apart keeps their tiles distinct, and x doubles as the
                // seed, so bytes from another thread's tile would not match.
                const int x = t * 1000 + i, length = 1000 + 37 * i + t;
                if (Put(fc, x, length, x) != 1 || !Has(fc, x, length, x)) ++bad[static_cast<size_t>(t)];
                if (i % 3 == 0) fc.RemoveAtGridData(CVString(KeyText(10, x, 1).c_str()));
                // The result is ignored; the call mixes a reader of the free list in with the
                // writers.
                fc.GetFreeCount();
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, bad[static_cast<size_t>(t)]) << t;
    // Every third tile was removed, 20 of each thread's 60, which leaves 4 * 40 = 160.
    EXPECT_EQ(kThreads * (kTiles - kTiles / 3), fc.GetCount());
    // Rereads tiles 1, 4, 7 and so on after all writing has ended, to catch chains that a later
    // store or remove of another thread damaged.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 1; i < kTiles; i += 3) EXPECT_TRUE(Has(fc, t * 1000 + i, 1000 + 37 * i + t, t * 1000 + i));
}


// A block is 2048 bytes. The first one of a tile carries 1976 bytes of it and each further one
// 2040, so the cases sit on both sides of the limits 1976 and 1976 + 2040 = 4016. For 20000 bytes,
// 18024 remain after the first block and need nine more, ten in all.
TEST_F(CacheTest, FileCacheTilesTakeWholeBlocks) {
    const struct {
        int length;
        int blocks;
    } cases[] = {{1, 1}, {1976, 1}, {1977, 2}, {4016, 2}, {4017, 3}, {20000, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.blocks, CGridDataFileCache::BlocksFor(c.length));
        CGridDataFileCache fc;
        ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 1 << 20));
        // The cases share one pair of files, so the previous tile has to go before the size is
        // measured.
        fc.CleanGridData();
        ASSERT_EQ(1, Put(fc, 1, c.length, c.length));
        // The extra block is block 0, which holds no tile but counts towards the file size.
        EXPECT_EQ(2048L * (1 + c.blocks), fc.GetGridSize());
        EXPECT_TRUE(Has(fc, 1, c.length, c.length));
    }
}

TEST_F(CacheTest, FileCacheLayoutMatchesTheIndependentReader) {
    // In blocks these are 1, 2, 3, 10 and 2. Handed out in order from block 1, they fill blocks 1
    // to 18.
    std::map<int, int> lengths = {{1, 100}, {2, 1977}, {3, 4017}, {4, 20000}, {5, 3000}};
    {
        CGridDataFileCache fc;
        ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 8, 1 << 20));
        for (const auto& kv : lengths) ASSERT_EQ(1, Put(fc, kv.first, kv.second, kv.first));
        fc.RemoveAtGridData(CVString(KeyText(10, 3, 1).c_str()));
        // While open the index says so.
        EXPECT_EQ(0u, zmtest::Le32(zmtest::ReadFileBytes(dir / "Data.Index"), 4));
        // Closing writes out the final index. It has to happen before the reader runs, as the file
        // on disk is marked as open until then.
        EXPECT_EQ(1, fc.UnInitGridDataCache());
    }
    // Tile 3 took blocks 4..6 (1 + 2 + 3 before it was removed).
    std::ostringstream want;
    want << "state 0 1010 blocks " << 1 + 1 + 2 + 3 + 10 + 2 << "\n";
    // Records are listed from the newest to the oldest, so the last tile stored comes first. Tile
    // 3 is gone.
    const int order[] = {5, 4, 2, 1};
    const char* chains[] = {"17,18", "7,8,9,10,11,12,13,14,15,16", "2,3", "1"};
    for (int i = 0; i < 4; ++i) {
        const int x = order[i];
        const std::vector<unsigned char> b = TileBytes(lengths[x], x);
        char crc[16];
        // Eight hex digits with leading zeros, the form in which the reader must print its
        // checksum for the texts to match.
        std::snprintf(crc, sizeof crc, "%08lx", crc32(0, b.data(), static_cast<uInt>(b.size())));
        // atoi stops at the comma, so "17,18" yields the first block, 17.
        int first = std::atoi(chains[i]);
        want << "record " << KeyText(10, x, 1) << " " << first << " " << lengths[x] << " " << chains[i] << " " << crc
             << "\n";
    }
    want << "free 4 5 6\n";
    EXPECT_EQ(want.str(), Reader());
    // Byte by byte: header zeros and the record's meaningless words are 0.
    const std::vector<unsigned char> index = zmtest::ReadFileBytes(dir / "Data.Index");
    // A 64-byte header, four records of 84 bytes, a 4-byte free count and three free block numbers
    // of 4 bytes: 64 + 336 + 4 + 12 = 416.
    ASSERT_EQ(64u + 84u * 4 + 4 + 12, index.size());
    EXPECT_EQ(4u, zmtest::Le32(index, 8));
    for (size_t at = 12; at < 64; at += 4) EXPECT_EQ(0u, zmtest::Le32(index, at));
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(0u, zmtest::Le32(index, 64 + 84 * r + 68));
        EXPECT_EQ(0u, zmtest::Le32(index, 64 + 84 * r + 76));
        EXPECT_EQ(0u, zmtest::Le32(index, 64 + 84 * r + 80));
    }

    // A restart finds every tile and reuses the freed blocks first.
    CGridDataFileCache fc;
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 8, 1 << 20));
    // The clean close must be recognised. A rebuild here could restore the same tiles and hide a
    // faulty index.
    EXPECT_EQ(0, fc.GetRebuildCount());
    for (const auto& kv : lengths)
        EXPECT_EQ(kv.first != 3, Has(fc, kv.first, kv.second, kv.first)) << kv.first;
    // 4017 bytes need three blocks, exactly the freed 4, 5 and 6. The chain therefore starts at 4
    // and the file stays at 19 blocks.
    ASSERT_EQ(1, Put(fc, 6, 4017, 6));
    EXPECT_EQ(4u, fc.GetNewest()->nFirstBlock);
    EXPECT_EQ(2048L * 19, fc.GetGridSize());
    EXPECT_TRUE(Has(fc, 6, 4017, 6));
}

TEST_F(CacheTest, FileCacheFullCapacityEvictsTheOldest) {
    CGridDataFileCache fc;
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 3, 1 << 20));
    for (int x = 1; x <= 3; ++x) ASSERT_EQ(1, Put(fc, x, 3000, x));
    EXPECT_TRUE(Has(fc, 1, 3000, 1));  // tile 2 is now the oldest
    ASSERT_EQ(1, Put(fc, 4, 3000, 4));
    EXPECT_FALSE(Has(fc, 2, 3000, 2));
    EXPECT_TRUE(Has(fc, 1, 3000, 1));
    EXPECT_TRUE(Has(fc, 3, 3000, 3));
    EXPECT_TRUE(Has(fc, 4, 3000, 4));
    EXPECT_EQ(3, fc.GetCount());
    // Tile 2's blocks were reused: the file did not grow.
    EXPECT_EQ(2048L * 7, fc.GetGridSize());
}

TEST_F(CacheTest, FileCacheCeilingEvictsAndRefusesWhatNeverFits) {
    CGridDataFileCache fc;
    // Eight blocks: block 0 and seven for tiles.
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 100, 8 * 2048));
    ASSERT_EQ(1, Put(fc, 1, 6000, 1));  // 3 blocks
    ASSERT_EQ(1, Put(fc, 2, 6000, 2));  // 3 blocks
    // Block 0 and two tiles use seven of the eight blocks. One is left and three are needed, so
    // tile 1 has to give up its blocks.
    ASSERT_EQ(1, Put(fc, 3, 6000, 3));  // needs the oldest's blocks
    EXPECT_FALSE(Has(fc, 1, 6000, 1));
    EXPECT_TRUE(Has(fc, 2, 6000, 2));
    EXPECT_TRUE(Has(fc, 3, 6000, 3));
    EXPECT_LE(fc.GetGridSize(), 8 * 2048);
    // 20000 bytes need ten blocks and at most seven can ever be free. The store must be refused up
    // front: evicting for it would throw away tile 3 for nothing.
    EXPECT_EQ(0, Put(fc, 9, 20000, 9));
    EXPECT_TRUE(Has(fc, 3, 6000, 3));
}

TEST_F(CacheTest, FileCacheRemovedBlocksServeTheNextTileOfTheSameSize) {
    CGridDataFileCache fc;
    // Six blocks hold block 0 and two tiles of two blocks each, with one to spare. The third tile
    // fits only if the removed blocks are used again.
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 6 * 2048));
    ASSERT_EQ(1, Put(fc, 1, 4000, 1));
    ASSERT_EQ(1, Put(fc, 2, 4000, 2));
    // Read before the removal, while tile 2 is still the newest record.
    const uint32_t first = fc.GetNewest()->nFirstBlock;
    ASSERT_EQ(1, fc.RemoveAtGridData(CVString(KeyText(10, 2, 1).c_str())));
    ASSERT_EQ(1, Put(fc, 3, 4000, 3));
    EXPECT_EQ(first, fc.GetNewest()->nFirstBlock);
    EXPECT_TRUE(Has(fc, 1, 4000, 1));
    EXPECT_TRUE(Has(fc, 3, 4000, 3));
}

// The child fills the cache and is killed while it is still open, so neither a close nor a
// destructor can finish the index. The parent then opens the same files and must recover the tiles
// from the data file.
TEST_F(CacheTest, FileCacheKilledRunIsRebuiltFromTheDataFile) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        CGridDataFileCache fc;
        fc.InitGridDataCache(IndexPath(), DataPath(), 50, 1 << 20);
        for (int x = 1; x <= 12; ++x) Put(fc, x, 1000 * x, x);
        fc.RemoveAtGridData(CVString(KeyText(10, 5, 1).c_str()));
        (void)!write(ready[1], "k", 1);
        // The child must not return from here: leaving the block would close the cache cleanly and
        // carry on with the test in a second process.
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking for good.
    close(ready[1]);
    char c = 0;
    // Waits until the child has done all its stores and the removal, so the kill cannot land in
    // the middle of them.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Confirms that the child ended by the signal and did not exit by itself, which would test
    // something else.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(0u, zmtest::Le32(zmtest::ReadFileBytes(dir / "Data.Index"), 4));
    CGridDataFileCache fc;
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 50, 1 << 20));
    EXPECT_EQ(1, fc.GetRebuildCount());
    EXPECT_EQ(11, fc.GetCount());
    for (int x = 1; x <= 12; ++x) EXPECT_EQ(x != 5, Has(fc, x, 1000 * x, x)) << x;
    // Tile 5's three blocks are free again, lowest first.
    ASSERT_EQ(3, fc.GetFreeCount());
    EXPECT_LT(fc.GetFreeBlock(0), fc.GetFreeBlock(1));
}

// 3000 bytes are not a multiple of 2048, so the data file cannot be one the cache wrote whole. The
// index was closed cleanly, yet it must be dropped too, since its records describe blocks that are
// gone.
TEST_F(CacheTest, FileCacheDataFileOfPartialBlocksResetsBoth) {
    {
        CGridDataFileCache fc;
        ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 1 << 20));
        ASSERT_EQ(1, Put(fc, 1, 500, 1));
    }
    zmtest::WriteFileBytes(dir / "Grid.ca", std::vector<unsigned char>(3000, 0x11));
    CGridDataFileCache fc;
    ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 1 << 20));
    EXPECT_EQ(0, fc.GetCount());
    EXPECT_FALSE(Has(fc, 1, 500, 1));
    // Just block 0 is left.
    EXPECT_EQ(2048, fc.GetGridSize());
    // The index size counts the header plus all ten records of the capacity, even though no tile
    // is stored.
    EXPECT_EQ(64 + 84 * 10, fc.GetCacheSize());
    ASSERT_EQ(1, Put(fc, 2, 500, 2));
    EXPECT_TRUE(Has(fc, 2, 500, 2));
}

// Damage done to a cleanly closed cache of tiles 1 (1 block at 1), 2 (3 blocks
// at 2, 3, 4) and 3 (1 block at 5), with tile 4 removed (blocks 6, 7 free).
struct Damage {
    const char* name;
    void (*apply)(std::vector<unsigned char>& index, std::vector<unsigned char>& data);
    // Bit x - 1 stands for tile x: 7 expects all three, 5 tiles 1 and 3, and 3 tiles 1 and 2.
    int intactTiles;  // tiles 1..3 expected back, as a bit set
};

// Finds the byte offset of the record of tile x. Keys are stored as two-byte characters, so in
// "/10_1_1" the x digit is character 4, at byte 8 of the record. This works for one-digit x and
// only before the record count at offset 8 is damaged. 0 means not found, as that offset lies in
// the header.
size_t RecordOf(const std::vector<unsigned char>& index, int x) {
    for (size_t r = 0; r < zmtest::Le32(index, 8); ++r)
        if (index[64 + 84 * r + 8] == '0' + x) return 64 + 84 * r;
    return 0;
}

// In a record the first block is at offset 64 and the tile length at 72. With two free blocks the
// index ends in their count and two numbers, so the count is 12 bytes from the end. Damage to the
// index alone loses no tile, because the data file suffices for a rebuild. A data block begins
// with a length and the number of the next block, so damage there costs the tile whose chain it
// hits.
const Damage kDamages[] = {
    {"first block 0", [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, RecordOf(i, 1) + 64, 0); }, 7},
    {"two records share a block",
     [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, RecordOf(i, 3) + 64, 1); }, 7},
    {"block out of range",
     [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, RecordOf(i, 3) + 64, 0x7FFFFFF); }, 7},
    {"huge length", [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, RecordOf(i, 2) + 72, 0xFFFFFFF0u); }, 7},
    {"huge record count", [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, 8, 0xFFFFFFFFu); }, 7},
    {"free block used by a tile",
     [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, i.size() - 4, 3); }, 7},
    {"huge free count", [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { zmtest::PutLe32(i, i.size() - 12, 0x40000000u); }, 7},
    {"key without its end",
     [](std::vector<unsigned char>& i, std::vector<unsigned char>&) {
         // Fills all 64 key bytes, so no terminating zero is left and a reader that trusts one
         // would run on into the next field.
         const size_t at = RecordOf(i, 1);
         for (size_t k = 0; k < 64; ++k) i[at + k] = 'a';
     }, 7},
    {"chain loops back",
     [](std::vector<unsigned char>&, std::vector<unsigned char>& d) { zmtest::PutLe32(d, 3 * 2048 + 4, 2); }, 5},
    {"chain points past the end",
     [](std::vector<unsigned char>&, std::vector<unsigned char>& d) { zmtest::PutLe32(d, 2 * 2048 + 4, 900); }, 5},
    {"tile length beyond its chain",
     [](std::vector<unsigned char>&, std::vector<unsigned char>& d) { zmtest::PutLe32(d, 5 * 2048, 0x7FFF0000u); }, 3},
    {"index cut short", [](std::vector<unsigned char>& i, std::vector<unsigned char>&) { i.resize(100); }, 7},
};

TEST_F(CacheTest, FileCacheDamagedIndexOrChainIsRebuilt) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        {
            CGridDataFileCache fc;
            ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 1 << 20));
            // The files still hold what the previous damage left, so the cache is emptied to get
            // the block numbers the table relies on.
            fc.CleanGridData();
            ASSERT_EQ(1, Put(fc, 1, 1000, 1));
            ASSERT_EQ(1, Put(fc, 2, 5000, 2));
            ASSERT_EQ(1, Put(fc, 3, 1000, 3));
            ASSERT_EQ(1, Put(fc, 4, 3000, 4));
            fc.RemoveAtGridData(CVString(KeyText(10, 4, 1).c_str()));
        }
        std::vector<unsigned char> index = zmtest::ReadFileBytes(dir / "Data.Index");
        std::vector<unsigned char> data = zmtest::ReadFileBytes(dir / "Grid.ca");
        // Block 0 plus 1 + 3 + 1 + 2 blocks. Removing tile 4 does not shrink the file, and the
        // offsets patched next depend on this layout.
        ASSERT_EQ(2048u * 8, data.size());
        d.apply(index, data);
        zmtest::WriteFileBytes(dir / "Data.Index", index);
        zmtest::WriteFileBytes(dir / "Grid.ca", data);
        CGridDataFileCache fc;
        ASSERT_EQ(1, fc.InitGridDataCache(IndexPath(), DataPath(), 10, 1 << 20));
        EXPECT_EQ(1, fc.GetRebuildCount());
        // Indexed by tile number, so element 0 is a filler.
        const int lengths[] = {0, 1000, 5000, 1000};
        for (int x = 1; x <= 3; ++x)
            EXPECT_EQ((d.intactTiles >> (x - 1)) & 1, Has(fc, x, lengths[x], x) ? 1 : 0) << x;
        // 9000 bytes take five blocks, more than tile 4 left free, so a wrong free list after the
        // rebuild would show in the bytes.
        ASSERT_EQ(1, Put(fc, 5, 9000, 5));
        EXPECT_TRUE(Has(fc, 5, 9000, 5));
    }
}

}  // namespace
