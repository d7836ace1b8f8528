/*
 * Checks how the tiles of a map view are chosen, requested, cached, decoded and drawn. The view is
 * process-wide state computed by the core; Req lists the tiles it touches and sends the first
 * batch of those still missing, NewPic takes in an arriving picture, and ReqCache fills base-map
 * tiles from the cache. A recording request replaces the network, so the tests read the batches
 * and feed in the replies themselves. The view must be set before a request is attached, because
 * the grid size is taken from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "GridReq.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "VUtil.h"
#include "ViewTestUtil.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// Records the batches instead of sending them.
template <class Base>
struct Recording : Base {
    // Advances the id and returns 1, so the caller sees a successful send. m_nReqId needs this->
    // because the base class is a template parameter.
    int SendBatch(TileKeyArray& keys) override {
        std::vector<std::string> batch;
        for (int i = 0; i < keys.GetSize(); ++i) batch.push_back(Narrow(keys[i]));
        batches.push_back(batch);
        this->m_nReqId = Base::NextReqId(this->m_nReqId);
        return 1;
    }
    std::vector<std::vector<std::string>> batches;
};

// One view of the process-wide state, as the core computes it.
struct GridTest : ::testing::Test {
    void View(CVPoint centre, int level, int w, int h) { zmtest::SetTestView(core, centre, level, w, h); }
    template <class R>
    R* Attach(int transparent = 0) {
        R* req = V_New<R>();
        layer.SetReqObj(req);
        layer.SetDrawObj(V_New<GridDrawEx>());
        req->SetPicCount(core.m_nGridCols, core.m_nGridRows, 0, CVString("Grid.ca"), transparent, 1);
        return req;
    }
    std::vector<std::string> Tiles() const {
        std::vector<std::string> out;
        for (int i = 0; i < layer.m_tiles.GetSize(); ++i) out.push_back(Key(layer.m_tiles[i].x, layer.m_tiles[i].y));
        return out;
    }
    CMapCore core;
    CGridLayer layer;
};

TEST_F(GridTest, ThreeByTwoViewIsWalkedFromTheCentreOutwards) {
    // Columns 10-12 and rows 20-21 at level 18.
    View(CVPoint(11 * 256 + 128, 21 * 256), 18, 600, 400);
    auto* req = Attach<Recording<GridReqEx>>();
    req->Req();
    const std::vector<std::string> order = {"12_21", "11_21", "10_21", "10_20", "11_20", "12_20"};
    EXPECT_EQ(Tiles(), order);
    ASSERT_EQ(req->batches.size(), 1u);
    EXPECT_EQ(req->batches[0], order);
    const CMapStates& st = CMapCore::m_mapStates;
    EXPECT_EQ(st.m_nReqMinCol, 10);
    EXPECT_EQ(st.m_nReqMaxCol, 12);
    EXPECT_EQ(st.m_nReqMinRow, 20);
    EXPECT_EQ(st.m_nReqMaxRow, 21);
    EXPECT_EQ(req->IsDataBack(), 0);
}

TEST_F(GridTest, TrafficAsksNothingBelowLevelTen) {
    for (int level : {9, 10}) {
        View(CVPoint(1 << 20, 1 << 20), level, 480, 800);
        auto* req = Attach<Recording<CTrafficReq>>(1);
        req->Req();
        EXPECT_EQ(req->batches.size(), level < 10 ? 0u : 1u) << level;
        // 256 * 256 pixels take two bytes of colour and one of alpha each: 131072 + 65536.
        EXPECT_EQ(req->BufferLength(), 196608);
    }
}

TEST_F(GridTest, RequestIdsWrapAndAFailedSendKeepsTheOldOne) {
    // Base-map ids run from 1 to 999999 and traffic ids from 1000001 to 2000000. Each kind wraps
    // to its own first value, so the two ranges stay apart.
    EXPECT_EQ(GridReq::NextReqId(0), 1u);
    EXPECT_EQ(GridReq::NextReqId(999998), 999999u);
    EXPECT_EQ(GridReq::NextReqId(999999), 1u);
    EXPECT_EQ(CTrafficReq::NextReqId(1000000), 1000001u);
    EXPECT_EQ(CTrafficReq::NextReqId(2000000), 1000001u);
    // Without a request manager nothing goes out.
    View(CVPoint(1 << 20, 1 << 20), 12, 480, 800);
    GridReq* tiles = Attach<GridReqEx>();
    tiles->Req();
    EXPECT_EQ(tiles->GetReqID(), 0u);
    EXPECT_EQ(tiles->IsDataBack(), 0);
    CTrafficReq* traffic = Attach<CTrafficReq>(1);
    traffic->Req();
    // Still the starting value, one below the first traffic id: a failed send does not use up a
    // number.
    EXPECT_EQ(traffic->GetReqID(), 1000000u);
}

// ModuleDir takes no arguments, so the directory made inside the test reaches it through this
// global.
CVString g_moduleDir;
CVString ModuleDir() { return g_moduleDir; }

TEST_F(GridTest, TileFilesLiveInTheModuleDirectoryAndNowhereElse) {
    View(CVPoint(1 << 20, 1 << 20), 12, 480, 800);
    // Without a directory from Java there is no place for the files.
    GridReq* req = Attach<GridReqEx>();
    req->SetPicCount(4, 4, 2000, CVString("Grid.ca"), 0, 1);
    EXPECT_EQ(req->Cache().GetFileCache(), nullptr);
    std::string dir = ::testing::TempDir() + "/grid_moduleXXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    g_moduleDir = CVString(dir.c_str());
    CVUtil::SetModuleDirSource(ModuleDir);
    req->SetPicCount(5, 4, 2000, CVString("Grid.ca"), 0, 1);
    // SetPicCount has read the directory by now, so the source can be withdrawn; left in place, it
    // would carry over into later tests.
    CVUtil::SetModuleDirSource(nullptr);
    EXPECT_NE(req->Cache().GetFileCache(), nullptr);
    EXPECT_EQ(req->SlotCount(), 20);
    const std::vector<unsigned char> png = UniformPng(0x1234);
    req->NewPic(png.data(), static_cast<int>(png.size()), CVString("7_8"), 12, 0);
    FILE* f = std::fopen((dir + "/Grid.ca").c_str(), "rb");
    // A failed EXPECT lets the test go on to the clean-up, where both files must go first because
    // rmdir removes only an empty directory.
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    std::remove((dir + "/Grid.ca").c_str());
    std::remove((dir + "/Data.Index").c_str());
    rmdir(dir.c_str());
}

// A grid no window the core takes could need is refused and the grid stays;
// the products that overflowed 32 bits among them.
TEST_F(GridTest, GridsLargerThanTheLargestWindowAreRefused) {
    View(CVPoint(1 << 20, 1 << 20), 12, 480, 800);
    GridReq* req = Attach<GridReqEx>();
    // A grid side is the window side / 256 + 2: 480 gives 3 and 800 gives 5.
    ASSERT_EQ(req->SlotCount(), 3 * 5);
    // The largest window side, 8192, needs 8192 / 256 + 2 = 34, so 35 is the first side refused.
    // In 32 bits 65536 * 65536 is 0 and 8388609 * 8388609 is 16777217, so a test of the wrapped
    // product would be misled about the size.
    const int sides[][2] = {{35, 34}, {34, 35}, {0x7FFFFFFF / 256 + 2, 0x7FFFFFFF / 256 + 2}, {65536, 65536},
                            {0x7FFFFFFF, 2}};
    for (const auto& s : sides) {
        EXPECT_EQ(req->SetPicCount(s[0], s[1], 0, CVString("Grid.ca"), 0, 1), 0) << s[0] << " x " << s[1];
        EXPECT_EQ(req->SlotCount(), 15);
    }
    EXPECT_EQ(req->SetPicCount(34, 34, 0, CVString("Grid.ca"), 0, 0), 1);
    EXPECT_EQ(CMapCore::ScreenFits(8192, 8192), 1);
    EXPECT_EQ(CMapCore::ScreenFits(8193, 1), 0);
    EXPECT_EQ(CMapCore::ScreenFits(1, 0), 0);
}

TEST_F(GridTest, KeysParseBack) {
    const struct {
        const char* key;
        int ok, col, row;
    } cases[] = {{"12_-3", 1, 12, -3}, {"-7_0", 1, -7, 0}, {"123", 0, 0, 0}};
    for (const auto& c : cases) {
        CVString key(c.key);
        int col = 0, row = 0;
        EXPECT_EQ(GridReq::UnFormatXYKey(key, col, row), c.ok) << c.key;
        EXPECT_EQ(col, c.col) << c.key;
        EXPECT_EQ(row, c.row) << c.key;
    }
    EXPECT_EQ(Narrow(FormatXYKey(12, -3)), "12_-3");
}

TEST_F(GridTest, EmptyTilesTakeTheColourOfTheirLevelAndEmptyTrafficStaysClear) {
    const struct {
        int level, transparent;
        uint16_t expected;
    } cases[] = {{9, 0, 0xF79D}, {10, 0, 0xF79E}, {10, 1, 0x0001}};
    for (const auto& c : cases) {
        View(CVPoint(1 << 22, 1 << 22), c.level, 300, 300);
        GridReq* req = c.transparent ? static_cast<GridReq*>(Attach<Recording<CTrafficReq>>(1))
                                     : static_cast<GridReq*>(Attach<Recording<GridReqEx>>());
        req->Req();
        ASSERT_GT(layer.m_tiles.GetSize(), 0);
        // Null data of length 0 is the reply for a tile that has no picture.
        for (const std::string& k : Tiles()) req->NewPic(nullptr, 0, CVString(k.c_str()), c.level, c.transparent);
        if (!c.transparent) static_cast<GridReqEx*>(req)->ReqCache(1);
        Target target(300, 300);
        layer.Draw(&target.dc);
        EXPECT_EQ(target.At(0, 0), c.expected) << c.level << " " << c.transparent;
        EXPECT_EQ(target.At(299, 299), c.expected) << c.level << " " << c.transparent;
    }
}

TEST_F(GridTest, BadCachedBytesAreDroppedAndAskedAgain) {
    View(CVPoint(11 * 256 + 128, 21 * 256), 18, 600, 400);
    auto* req = Attach<Recording<GridReqEx>>();
    const unsigned char junk[] = {'t', 'a', 'o', 'x', 0, 1, 2, 3};
    // Starts with the first byte of the PNG signature and then departs from it, so matching that
    // byte alone is not enough.
    const unsigned char notPng[] = {0x89, 'G', 'I', 'F', 9, 9, 9, 9};
    req->NewPic(junk, sizeof junk, CVString("11_21"), 18, 0);
    req->NewPic(notPng, sizeof notPng, CVString("10_20"), 18, 0);
    Arrive(*req, {"12_20"}, 18);
    req->Req();
    ASSERT_EQ(req->batches.size(), 1u);
    // This is the full order without 12_20, whose picture was usable. The two bad ones count as
    // missing and are asked for again.
    EXPECT_EQ(req->batches[0], (std::vector<std::string>{"12_21", "11_21", "10_21", "10_20", "11_20"}));
    int length = 0;
    EXPECT_EQ(req->Cache().AskForGridDataCache(CVString("/18_11_21"), length), nullptr);
    EXPECT_EQ(req->Cache().AskForGridDataCache(CVString("/18_10_20"), length), nullptr);
    EXPECT_NE(req->Cache().AskForGridDataCache(CVString("/18_12_20"), length), nullptr);
}

TEST_F(GridTest, TrafficTileOfTheWrongSizeIsLeftWithoutPixels) {
    View(CVPoint(1 << 22, 1 << 22), 12, 300, 300);
    auto* req = Attach<Recording<CTrafficReq>>(1);
    req->Req();
    ASSERT_GT(layer.m_tiles.GetSize(), 0);
    const tagGirdData first = layer.m_tiles[0];
    // An opaque tile decodes to pixels only, short of the alpha plane.
    const std::vector<unsigned char> png = UniformPng(0x4321);
    EXPECT_EQ(req->NewPic(png.data(), static_cast<int>(png.size()), FormatXYKey(first.x, first.y), 12, 1), 0);
    EXPECT_EQ(layer.m_tiles[0].data, nullptr);
    EXPECT_EQ(layer.m_tiles[0].length, -1);
}

TEST_F(GridTest, MissingTileShowsTheEnlargedSquareOfItsCachedParent) {
    // Tile (5, 6) at level 14 with only its level-12 parent (1, 1) cached.
    View(CVPoint(5 * 4096 + 2048, 6 * 4096 + 2048), 14, 256, 256);
    auto* req = Attach<Recording<GridReqEx>>();
    std::vector<uint16_t> parent(65536);
    // Each 16 by 16 block gets its own colour, x / 16 in the red bits and y / 16 in the green, so
    // a pixel tells which block of the parent it came from.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) parent[y * 256 + x] = static_cast<uint16_t>(((x / 16) << 11) | ((y / 16) << 6));
    const std::vector<unsigned char> png = Png(parent);
    req->NewPic(png.data(), static_cast<int>(png.size()), CVString("1_1"), 12, 0);
    req->Req();
    int j = -1;
    for (int i = 0; i < layer.m_tiles.GetSize(); ++i)
        if (layer.m_tiles[i].x == 5 && layer.m_tiles[i].y == 6) j = i;
    ASSERT_GE(j, 0);
    EXPECT_EQ(layer.m_tiles[j].data, nullptr);
    // Two levels up, the parent is (5 >> 2, 6 >> 2) = (1, 1). Inside it the tile is column 5 & 3 =
    // 1, starting at x 64, and row 6 & 3 = 2. Tile rows count upwards but image rows downwards, so
    // it starts at y (3 - 2) * 64 = 64. Pixel (100, 150) therefore comes from (89, 101) and reads
    // 0x2980.
    const tagGirdDataForShow& e = layer.m_show[j];
    ASSERT_NE(e.pixels, nullptr);
    EXPECT_EQ(e.subLevel, 12);
    EXPECT_EQ(e.subCol, 1);
    EXPECT_EQ(e.subRow, 1);
    // Source square (64, 64) to (128, 128), four times enlarged.
    for (int t : {8, 100, 248})
        for (int u : {8, 150, 248})
            EXPECT_EQ(e.pixels[u * 256 + t], static_cast<uint16_t>((((64 + t / 4) / 16) << 11) | (((64 + u / 4) / 16) << 6)))
                << t << "," << u;
}

// Slot buffers hold whatever the last tile (or the allocator) left in them;
// a picture smaller than a tile must not let that through, whether it came
// as the tile itself or as the parent that would stand in for it.
TEST_F(GridTest, PicturesSmallerThanATileShowNothingOfTheirSlot) {
    const std::vector<unsigned char> small = Png(std::vector<uint16_t>(16, 0x1234), 4);
    const struct {
        const char* name;
        bool parentOnly;
    } cases[] = {{"tile", false}, {"parent", true}};
    for (const auto& c : cases) {
        View(CVPoint(11 * 256 + 128, 21 * 256), 18, 600, 400);
        auto* req = Attach<Recording<GridReqEx>>();
        // Filling the slots with a pattern makes leftovers visible: pixels that the small picture
        // does not cover would be drawn as 0xA5A5.
        for (int i = 0; i < req->SlotCount(); ++i)
            for (int p = 0; p < kGridTilePixels; ++p) req->Slot(i)[p] = 0xA5A5;
        req->Req();
        ASSERT_GT(layer.m_tiles.GetSize(), 0) << c.name;
        for (const std::string& k : Tiles()) {
            int x = 0, y = 0;
            CVString key(k.c_str());
            GridReq::UnFormatXYKey(key, x, y);
            // Halving column and row gives the tile's parent one level up, at 17.
            const CVString at = c.parentOnly ? FormatXYKey(x >> 1, y >> 1) : key;
            req->NewPic(small.data(), static_cast<int>(small.size()), at, c.parentOnly ? 17 : 18, 0);
        }
        req->ReqCache(1);
        Target target(600, 400);
        layer.Draw(&target.dc);
        int drawn = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) drawn += target.At(x, y) != 0x0001;
        EXPECT_EQ(drawn, 0) << c.name;
    }
}

// Every tile of a large view is asked for, 40 at a time, and lands in its slot.
void ExpectEveryTile(GridTest& g, int w, int h, size_t expectTiles) {
    // The view starts at (220, 200). At 1080 by 1920 it reaches x 1300 and y 2120, touching 6
    // columns and 9 rows, or 54 tiles; at 2160 by 3840 it touches 10 and 16, or 160.
    g.View(CVPoint(220 + w / 2, 200 + h / 2), 18, w, h);
    auto* req = g.Attach<Recording<GridReqEx>>();
    req->Req();
    ASSERT_EQ(g.layer.m_tiles.GetSize(), static_cast<int>(expectTiles));
    // Req has sent the first batch; each further call sends one more until none is left.
    while (req->AskNextBatch()) {
    }
    std::vector<std::string> asked;
    for (const auto& b : req->batches) {
        EXPECT_LE(b.size(), 40u);
        asked.insert(asked.end(), b.begin(), b.end());
    }
    // Comparing the lists in order also rules out a tile that is asked for twice or skipped
    // between two batches.
    EXPECT_EQ(asked, g.Tiles());
    // The division rounds up: 54 tiles take 2 batches and 160 take 4.
    EXPECT_EQ(req->batches.size(), (expectTiles + 39) / 40);
    for (size_t b = 0; b < req->batches.size(); ++b) {
        Arrive(*req, req->batches[b], 18);
        req->ReqCache(1);
    }
    for (int i = 0; i < g.layer.m_tiles.GetSize(); ++i) {
        const tagGirdData& t = g.layer.m_tiles[i];
        ASSERT_NE(t.data, nullptr) << Key(t.x, t.y);
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(t.data)[300], Code(18, t.x, t.y)) << Key(t.x, t.y);
    }
}

TEST_F(GridTest, ViewsOfMoreThanFortyAndMoreThanAHundredTilesGetEveryTile) {
    ExpectEveryTile(*this, 1080, 1920, 54);
    ExpectEveryTile(*this, 2160, 3840, 160);
    // The grid reserves more slots than the 160 tiles in view: 2160 / 256 + 2 = 10 columns by 3840
    // / 256 + 2 = 17 rows.
    EXPECT_EQ(core.m_nGridCols * core.m_nGridRows, 170);
}

TEST_F(GridTest, MovingOneTileKeepsTheDecodedBuffers) {
    View(CVPoint(11 * 256 + 128, 21 * 256), 18, 600, 400);
    auto* req = Attach<Recording<GridReqEx>>();
    req->Req();
    Arrive(*req, Tiles(), 18);
    req->ReqCache(1);
    auto columns = [this]() {
        std::map<std::string, const unsigned char*> kept;
        for (int i = 0; i < layer.m_tiles.GetSize(); ++i)
            if (layer.m_tiles[i].x == 11 || layer.m_tiles[i].x == 12)
                kept[Key(layer.m_tiles[i].x, layer.m_tiles[i].y)] = layer.m_tiles[i].data;
        return kept;
    };
    const auto before = columns();
    ASSERT_EQ(before.size(), 4u);
    View(CVPoint(12 * 256 + 128, 21 * 256), 18, 600, 400);
    // The view now covers columns 11 to 13. The four tiles in columns 11 and 12 must keep the very
    // same buffers, so pointers are compared and not pixels; column 13 has never arrived and stays
    // without data.
    req->ReqCache(1);
    EXPECT_EQ(columns(), before);
    for (int i = 0; i < layer.m_tiles.GetSize(); ++i)
        EXPECT_EQ(layer.m_tiles[i].data == nullptr, layer.m_tiles[i].x == 13) << Key(layer.m_tiles[i].x, layer.m_tiles[i].y);
}

}  // namespace
