/*
 * Runs an offline tile cache against real files in a temporary directory and checks what it
 * stores, refuses and gives back. The fixture gives the cache its directory first, since the
 * region files are later looked for under data/ below it. A test then creates a region file,
 * writes tiles in the order the file demands, and reads them back through the cache, through an
 * external Python reader or as raw bytes. The last two views catch an error that a matching write
 * and read would hide between them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "COfflineDataCache.h"
#include "CacheTestUtil.h"
#include "EngineEnv.h"
#include "VMem.h"

using zmengine::CGridDataCache;
using zmengine::COfflineDataCache;
using zmengine::CVArray;
using zmengine::CVString;
using zmengine::tagGirdData;
using zmtest::TempDir;
using zmtest::TileBytes;

namespace {

// The checksum is printed as eight zero-padded hex digits because it is searched for as text in
// the reader's output.
std::string Crc(const std::vector<unsigned char>& b) {
    char s[16];
    std::snprintf(s, sizeof s, "%08lx", crc32(0, b.data(), static_cast<uInt>(b.size())));
    return s;
}

std::string XY(int x, int y) { return std::to_string(x) + "_" + std::to_string(y); }

class OfflineTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
    TempDir dir;
    COfflineDataCache cache;

    void SetUp() override {
        ASSERT_EQ(1, cache.SetOfflineDataParam(CVString((dir.path() + "/").c_str()), CVString("10000001"), 7));
    }
    // The folder is passed in by the test rather than worked out here, so a wrong choice by the
    // cache shows up. The expected ones follow the region key divided by ten: 3_1 lies in 0_0 and
    // 40_2 in 4_0.
    std::string File(const std::string& folder, const std::string& key) const {
        return dir / ("data/" + folder + "/" + key + ".dat");
    }
    // Standard error is merged into the result, so a reader that fails leaves its message in the
    // text that a failing check prints.
    std::string Reader(const std::string& path) const {
        return zmtest::RunTool(std::string(ZM_MAP_PYTHON3) + " " + ZM_MAP_TOOLS + "/dat_reader.py '" + path +
                               "' 2>&1");
    }
    int Write(int base, int x, int y, int first, int last, int level, const std::vector<unsigned char>& b) {
        return cache.WriteGridData(base, CVString(XY(x, y).c_str()), first, last, level, b.data(),
                                   static_cast<int>(b.size()));
    }
    // ReadGridData hands over a buffer that the caller frees, so the bytes are copied out before
    // CVMem takes them back. On a refused read the range is empty whatever length says, which
    // keeps the initial -1 out of the pointer arithmetic.
    std::vector<unsigned char> Read(int base, int x, int y, int level, int* ok = nullptr) {
        unsigned char* bytes = nullptr;
        int length = -1;
        const int r = cache.ReadGridData(base, CVString(XY(x, y).c_str()), level, &bytes, length);
        if (ok) *ok = r;
        std::vector<unsigned char> out(bytes, bytes + (r ? length : 0));
        zmengine::CVMem::Deallocate(bytes);
        return out;
    }
    // Writes every tile of region (X, Y) of base 3 in file order up to and
    // including (level, x, y); the bytes of each are seeded by its place.
    void FillBase3Until(int X, int Y, int level, int x, int y) {
        // At level l a region is 2^(l-3) tiles wide and high, stored column by column with y
        // running fastest. For region 3_1 at level 5 side is 4, so tx runs 12..15 and ty 4..7. A
        // failed ASSERT ends this helper but not the test that called it.
        for (int l = 3; l <= level; ++l) {
            const int side = 1 << (l - 3);
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j) {
                    const int tx = X * side + i, ty = Y * side + j;
                    ASSERT_EQ(1, Write(3, tx, ty, 3, 10, l, TileBytes(100 + l, l * 1000 + tx * 37 + ty)));
                    if (l == level && tx == x && ty == y) return;
                }
        }
    }
};

TEST_F(OfflineTest, TileIsFoundInItsRegionFileAtItsIndex) {
    CVString path;
    // Level 5 is two levels below base 3, so 13_6 belongs to region 13>>2, 6>>2, which is 3_1.
    ASSERT_EQ(1, cache.GetDatFilePath(path, CVString("13_6"), 5, 3));
    char narrow[256];
    ASSERT_EQ(1, zmengine::CVFile::NarrowPath(path, narrow, sizeof narrow, 0));
    EXPECT_EQ(File("0_0", "3_1"), narrow);
    int count = -1;
    ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("3_1"), 3, 10, count));
    EXPECT_EQ(0, count);
    FillBase3Until(3, 1, 5, 13, 6);
    // One tile of level 3, four of level 4, then 13_6 at column 1, row 2 of its region: index
    // 1*4+2 = 6, the seventh of 16. That leaves the 9 missing tiles the reader must report.
    EXPECT_EQ(1 + 4 + 7, cache.GetCurCount());
    const std::vector<unsigned char> want = TileBytes(105, 5000 + 13 * 37 + 6);
    EXPECT_EQ(want, Read(3, 13, 6, 5));
    const std::string out = Reader(File("0_0", "3_1"));
    EXPECT_NE(std::string::npos, out.find("level 5 entries 16 missing 9\n")) << out;
    EXPECT_NE(std::string::npos, out.find("tile 5 6 ")) << out;
    EXPECT_NE(std::string::npos, out.find(" 105 " + Crc(want) + "\n")) << out;
    // The folders are private.
    struct stat st;
    ASSERT_EQ(0, stat((dir / "data/0_0").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // A level outside the file's levels and a missing tile are not read.
    int ok = 1;
    Read(3, 13, 6, 2, &ok);
    EXPECT_EQ(0, ok);
    // 14_6 has index 2*4+2 = 10, past the last tile written.
    Read(3, 14, 6, 5, &ok);
    EXPECT_EQ(0, ok);
    // The same ground six levels deeper belongs to base 11, for which no file was created.
    Read(11, 13 * 64, 6 * 64, 11, &ok);
    EXPECT_EQ(0, ok);
}

TEST_F(OfflineTest, NewFilesHaveTheLayoutTheReaderExpects) {
    // The entry totals are sums of powers of four: 1+4+...+4^7 = 21845 for levels 3 to 10,
    // 1+...+4^6 = 5461 for 11 to 17, and 4^7 = 16384 for level 18 alone. Level 18 has a file of
    // its own, with the level added to its name. In the header, 10000001 and 7 are what SetUp
    // passed in, and the last field is the tile count.
    const struct {
        int base, first, last;
        const char* key;
        const char* file;
        const char* header;
        int levels;
        int entries;
    } cases[] = {
        {3, 3, 10, "3_1", "3_1", "header ffffffff 1 10000001 0 7 0", 8, 21845},
        {11, 11, 17, "40_2", "40_2", "header ffffffff 1 10000001 0 7 0", 7, 5461},
        {11, 18, 18, "40_2", "40_2_18", "header ffffffff 0 10000001 0 7 0", 1, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int count = -1;
        ASSERT_EQ(1, cache.CreateOfflineDat(c.base, CVString(c.key), c.first, c.last, count));
        EXPECT_EQ(0, count);
        std::istringstream out(Reader(File(c.base == 3 ? "0_0" : "4_0", c.file)));
        std::string line;
        std::getline(out, line);
        EXPECT_EQ(c.header, line);
        int levels = 0, entries = 0;
        while (std::getline(out, line)) {
            int level, n, missing;
            ASSERT_EQ(3, std::sscanf(line.c_str(), "level %d entries %d missing %d", &level, &n, &missing)) << line;
            // A new file has its whole index but no tile yet, so the missing count equals the
            // entries.
            EXPECT_EQ(n, missing);
            EXPECT_EQ(c.last == c.first ? 18 : c.first + levels, level);
            ++levels;
            entries += n;
        }
        EXPECT_EQ(c.levels, levels);
        EXPECT_EQ(c.entries, entries);
    }
}

TEST_F(OfflineTest, TilesOutOfOrderAreRefused) {
    int count = 0;
    ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("0_0"), 3, 10, count));
    // Level 4 before level 3, then the second tile of level 4 before the first.
    EXPECT_EQ(0, Write(3, 0, 1, 3, 10, 4, TileBytes(10, 1)));
    // A tile is accepted only as the next one in file order: level 3 has one entry, then level 4
    // runs 0_0, 0_1 and on. The refusals around this write cover a skipped level, a skipped tile
    // and a repeated one.
    EXPECT_EQ(1, Write(3, 0, 0, 3, 10, 3, TileBytes(10, 1)));
    EXPECT_EQ(0, Write(3, 0, 1, 3, 10, 4, TileBytes(10, 2)));
    EXPECT_EQ(0, Write(3, 0, 0, 3, 10, 3, TileBytes(10, 1)));
    EXPECT_EQ(1, Write(3, 0, 0, 3, 10, 4, TileBytes(10, 2)));
    EXPECT_EQ(1, Write(3, 0, 1, 3, 10, 4, TileBytes(10, 3)));
    // Creating a file that is already there keeps it and reports the tiles inside, here the three
    // accepted writes.
    ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("0_0"), 3, 10, count));
    EXPECT_EQ(3, count);
    // A level-18 file counts from its own first tile.
    ASSERT_EQ(1, cache.CreateOfflineDat(11, CVString("0_0"), 18, 18, count));
    EXPECT_EQ(0, Write(11, 0, 1, 18, 18, 18, TileBytes(10, 4)));
    EXPECT_EQ(1, Write(11, 0, 0, 18, 18, 18, TileBytes(10, 4)));
    EXPECT_EQ(TileBytes(10, 4), Read(11, 0, 0, 18));
}

TEST_F(OfflineTest, CreateKeepsSoundFilesAndRecreatesOthers) {
    int count = -1;
    ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("5_5"), 3, 10, count));
    const std::string path = File("0_0", "5_5");
    std::vector<unsigned char> b = zmtest::ReadFileBytes(path);
    // 21845 tiles make a full file for levels 3 to 10, which is still sound; one more cannot be.
    // The last row has the right mark but a count that would be -1 if taken as signed.
    const struct {
        uint32_t valid, cur;
        int count;
        bool kept;
    } cases[] = {
        {0xFFFFFFFFu, 21845, 21845, true},
        {0xFFFFFFFFu, 21846, 0, false},
        {0xCCCCCCCCu, 3, 0, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cur);
        // The mark sits at byte 0 and the tile count at byte 20. The rest of b stays as the new
        // file had it, so the verdict rests on these two fields.
        zmtest::PutLe32(b, 0, c.valid);
        zmtest::PutLe32(b, 20, c.cur);
        zmtest::WriteFileBytes(path, b);
        ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("5_5"), 3, 10, count));
        EXPECT_EQ(c.count, count);
        const std::vector<unsigned char> after = zmtest::ReadFileBytes(path);
        EXPECT_EQ(0xFFFFFFFFu, zmtest::Le32(after, 0));
        EXPECT_EQ(c.kept ? c.cur : 0u, zmtest::Le32(after, 20));
    }
    // A writer finding a file left mid-write deletes it.
    zmtest::PutLe32(b, 0, 0xCCCCCCCCu);
    zmtest::PutLe32(b, 20, 0);
    zmtest::WriteFileBytes(path, b);
    // Creating replaces such a file with an empty one; writing returns 0 and removes it without a
    // replacement.
    EXPECT_EQ(0, Write(3, 5, 5, 3, 10, 3, TileBytes(10, 1)));
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
}

TEST_F(OfflineTest, EmptyAndLargeTilesReadBack) {
    int count = 0;
    ASSERT_EQ(1, cache.CreateOfflineDat(11, CVString("1_1"), 18, 18, count));
    // A level-18 region is 128 tiles wide, so 128_128 is the first tile of region 1_1. A tile of
    // no bytes is a valid entry and reads back as a 20-byte block: taon, then zeros.
    ASSERT_EQ(1, Write(11, 128, 128, 18, 18, 18, {}));
    std::vector<unsigned char> empty(20, 0);
    std::memcpy(empty.data(), "taon", 4);
    EXPECT_EQ(empty, Read(11, 128, 128, 18));
    // Any tile the batch buffer can carry is kept and shown again.
    const std::vector<unsigned char> big = TileBytes(150000, 9);
    ASSERT_EQ(1, Write(11, 128, 129, 18, 18, 18, big));
    EXPECT_EQ(big, Read(11, 128, 129, 18));
    ASSERT_EQ(1, Write(11, 128, 130, 18, 18, 18, TileBytes(256000, 10)));
    EXPECT_EQ(TileBytes(256000, 10), Read(11, 128, 130, 18));
    // 256000 bytes is the largest tile accepted. The refused one does not advance the file, hence
    // the count of 3 below.
    EXPECT_EQ(0, Write(11, 128, 131, 18, 18, 18, TileBytes(256001, 11)));
    EXPECT_EQ(3, cache.GetCurCount());
    // A stored entry longer than any tile is not read.
    const std::string path = File("0_0", "1_1_18");
    std::vector<unsigned char> b = zmtest::ReadFileBytes(path);
    // The index starts after 40 bytes of header and takes 8 bytes an entry, the length being the
    // second half. Tile 128_129 is entry 1, so its length lies at byte 52.
    zmtest::PutLe32(b, 40 + 8 * 1 + 4, 256001);
    zmtest::WriteFileBytes(path, b);
    int ok = 1;
    Read(11, 128, 129, 18, &ok);
    EXPECT_EQ(0, ok);
}

TEST_F(OfflineTest, HostileNamesAreRefusedAndCreateNothing) {
    // A name must be two int32 numbers joined by one underscore. The list tries path parts, a plus
    // sign, missing and extra fields, trailing characters and values just past the range.
    const char* names[] = {"../1_2", "1_2/x", "99999999999_1", "1_2_19", "1_", "_1", "1_2_", "1__2", "", "1_2\\x",
                           "+1_2", "1_2_18x", "-2147483649_0"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        CVString path;
        // Starting from 5 shows that a refused create sets the count to 0 rather than leaving it
        // alone.
        int count = 5;
        EXPECT_EQ(0, cache.GetDatFilePath(path, CVString(n)));
        EXPECT_EQ(0, cache.CreateOfflineDat(3, CVString(n), 3, 10, count));
        EXPECT_EQ(0, count);
        EXPECT_EQ(0, cache.WriteGridData(3, CVString(n), 3, 10, 3, reinterpret_cast<const unsigned char*>("x"), 1));
        EXPECT_EQ(0, cache.DeleteDat(0, CVString(n), 0, 0));
    }
    // Negative columns or rows address no tile.
    EXPECT_EQ(0, Write(3, -1, 0, 3, 10, 3, TileBytes(4, 1)));
    EXPECT_EQ(0, Write(3, 0, -1, 3, 10, 3, TileBytes(4, 1)));
    CVString path;
    EXPECT_EQ(0, cache.GetDatFilePath(path, CVString("-4_1"), 5, 3));
    // Refused calls must not leave even a folder behind; an accepted GetDatFilePath does make one,
    // as the last check shows.
    EXPECT_EQ("", zmtest::RunTool("ls -A '" + (dir / "data") + "'"));
    // The extremes of int32 are names, made from their numbers.
    EXPECT_EQ(1, cache.GetDatFilePath(path, CVString("-2147483648_2147483647")));
    // The folder name is each number divided by ten and rounded toward zero: -2147483648 gives
    // -214748364.
    EXPECT_EQ("-214748364_214748364\n", zmtest::RunTool("ls -A '" + (dir / "data") + "'"));
}

TEST_F(OfflineTest, OfflineTilesFeedTheMemoryCache) {
    CGridDataCache memory;
    ASSERT_EQ(1, memory.InitGridDataCache(CVString(""), CVString(""), 8, 0, 0));
    cache.SetGridDataCache(&memory);
    int count = 0;
    ASSERT_EQ(1, cache.CreateOfflineDat(3, CVString("2_0"), 3, 10, count));
    ASSERT_EQ(1, Write(3, 2, 0, 3, 10, 3, TileBytes(300, 1)));
    unsigned char other = 'o';
    CVArray<tagGirdData, tagGirdData&> tiles;
    // Four cases: a tile the file holds, the same tile already filled, a level above the file's
    // first one, and a tile of the region that was not written yet.
    tiles.SetAtGrow(0, tagGirdData{3, 2, 0, nullptr, 0});
    tiles.SetAtGrow(1, tagGirdData{3, 2, 0, &other, 1});
    tiles.SetAtGrow(2, tagGirdData{2, 1, 0, nullptr, 0});
    tiles.SetAtGrow(3, tagGirdData{4, 4, 0, nullptr, 0});
    // The call returns 0 although one tile gets filled, so the outcome is read from the array.
    EXPECT_EQ(0, cache.AskForGridOfflineDataCache(tiles));
    ASSERT_NE(nullptr, tiles[0].data);
    EXPECT_EQ(300, tiles[0].length);
    EXPECT_EQ(0, std::memcmp(TileBytes(300, 1).data(), tiles[0].data, 300));
    EXPECT_EQ(&other, tiles[1].data);
    EXPECT_EQ(nullptr, tiles[2].data);
    EXPECT_EQ(nullptr, tiles[3].data);
    int length = 0;
    // The filled pointer is the memory cache's own buffer, found there under level_x_y, so the
    // test must not free it.
    EXPECT_EQ(tiles[0].data, memory.AskForGridDataCache(CVString("/3_2_0"), length));
    EXPECT_EQ(300, length);
}

}  // namespace
