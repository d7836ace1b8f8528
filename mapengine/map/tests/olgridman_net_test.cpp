// The offline grid downloader against the map-service fixture: whole
// cities into region files read back by the independent reader, the batch
// order, the permission, the watchdog and the deletion of shared files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CacheTestUtil.h"
#include "GridReq.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "MapServiceFixture.h"
#include "OLEngine.h"
#include "OLGridMan.h"
#include "OLGridTestUtil.h"
#include "VDraw.h"
#include "VGDI.h"
#include "VSysInfo.h"
#include "GoldenFrame.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// Builds a record whose halves are equal but for the picture version: a pic other than 1 makes the
// server newer than the local data. State 2 means waiting, so the engine queues the city in Init;
// state 4 comes with the full ratio of 10000.
COLUpdateRecord City(int id, int kind, int last, std::initializer_list<const char*> grids, int state = 2,
                     const char* pic = "1") {
    COLUpdateRecord r;
    for (COLUpdateElement* e : {&r.local, &r.server}) {
        e->id = id;
        e->name = CVString("city");
        e->gridKind = kind;
        e->firstLevel = kind;
        e->lastLevel = last;
        e->cityVersion = CVString("1");
        e->picVersion = CVString("1");
        e->taskVersion = CVString("1");
        for (const char* g : grids) {
            CVString s(g);
            e->grids.SetAtGrow(e->grids.GetSize(), s);
        }
    }
    r.local.state = r.server.state = static_cast<uint8_t>(state);
    r.local.ratio = r.server.ratio = state == 4 ? 10000 : 0;
    r.server.picVersion = CVString(pic);
    return r;
}

std::string Keys(const CVArray<CVString, CVString&>& names) {
    std::string s;
    for (int i = 0; i < names.GetSize(); ++i) s += (i ? "," : "") + Narrow(names[i]);
    return s;
}

// Joins a real engine, downloader, map core and offline cache over one temporary directory, with a
// fixture as the map service. The next batch goes out when a reply is parsed, and the test hands
// over the replies itself through Pump, so it can look at the state between batches.
class GridManTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc.ok());
        urls.SetSysInfo(&info);
        urls.SetMapStyle(CVString("m256H"));
        Serve("whole");
        core.Init(CVPoint(760, 1160), CVRect(0, 0, 480, 800), 18);
        core.m_reqMan.SetUrlTransMan(&urls);
        ASSERT_EQ(1, core.m_offline.SetOfflineDataParam(Dir(), CVString("10000001"), 0));
    }
    // The downloader is declared after the core and therefore destroyed before it, so the core
    // must let go of its pointer first.
    void TearDown() override {
        core.SetGridDownloader(nullptr);
        core.m_reqMan.Client().CancelRequest(nullptr);
    }
    // The last path part picks how the service answers. It can be changed in the middle of a test,
    // and later requests then use the new address.
    void Serve(const char* how) {
        CVStringArray images;
        images.SetAtGrow(0, CVString((std::string("http://svc.fixture.test/mapimg/") + how + "/").c_str()));
        urls.SetMapImageUrls(images);
    }
    CVString Dir() const { return CVString((dir.path() + "/").c_str()); }
    // The engine over these stored records (those waiting are queued), and a
    // downloader wired into the map core.
    void Start(std::initializer_list<COLUpdateRecord> records, int permission = 1) {
        // The order matters: the records are saved before Init reads them, and the downloader
        // needs a running engine, so it is made last and then hooked into the core.
        COLUpdate u;
        u.m_dir = Dir();
        for (const COLUpdateRecord& r : records) {
            COLUpdateRecord c = r;
            u.m_records.SetAtGrow(u.m_records.GetSize(), c);
        }
        ASSERT_EQ(1, u.Save());
        engine.reset(new COLEngine(&host));
        engine->Init(Dir(), 0);
        gm.reset(new COLGridMan(engine.get(), permission, &timer));
        gm->InitGridMan(&core.m_reqMan, &core.m_offline);
        core.SetGridDownloader(gm.get());
    }
    const COLUpdateRecord* Stored(int id) {
        void* out = nullptr;
        return engine->OnCommand(OL_RECORD_GET_AT, &id, &out) ? static_cast<COLUpdateRecord*>(out) : nullptr;
    }
    // One batch reply handed to the core as the Java side would; false when
    // none came.
    bool Pump(int ms = 10000) {
        const Event e = env.events().WaitEnd(ms);
        // The event is cleared before the reply is parsed, because parsing can send the next
        // batch, and clearing afterwards could throw away the event of that one.
        env.events().Clear();
        if (e.message == 0) return false;
        core.ParseData(e.lparam, static_cast<unsigned>(e.message));
        return true;
    }
    std::string Dat(const std::string& folder, const std::string& key) const {
        return dir / ("data/" + folder + "/" + key + ".dat");
    }
    std::string Reader(const std::string& path) const {
        return RunTool(std::string(ZM_MAP_PYTHON3) + " " + ZM_MAP_TOOLS + "/dat_reader.py '" + path + "' 2>&1");
    }
    // Polls every 10 ms for up to about 5 seconds, because a request reaches the service some time
    // after it was asked for.
    bool WaitRequests(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (svc.Requests().size() >= n) return true;
            usleep(10000);
        }
        return false;
    }

    // env is built from svc, so svc must stay declared before it. gm comes after engine, and
    // engine after host, so that what is pointed to is destroyed later.
    TempDir dir;
    MapService svc;
    NetEnv env{svc};
    CSysInfo info;
    CUrlTranslater urls;
    CMapCore core;
    QuietOLHost host;
    GridHost timer;
    std::unique_ptr<COLEngine> engine;
    std::unique_ptr<COLGridMan> gm;
};

TEST_F(GridManTest, WholeBase11CityDownloadsInOrderedBatchesAndCompletes) {
    // The second grid name is no number pair: it must never become a file.
    Start({City(7, 11, 17, {"1_2", "../../x"})});
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    // One region file is left to fetch: the second grid name was dropped, not counted.
    ASSERT_EQ(gm->RiskCount(), 1);
    EXPECT_EQ(gm->Total(), COLGridMan::kTiles11);
    int batches = 0, lastLevel = 11;
    // The bound of 700 ends the loop if the downloader makes no headway; this region needs 550
    // batches.
    while (gm->RiskCount() > 0 && batches < 700) {
        const CVArray<CVString, CVString&>& names = gm->BatchNames();
        ASSERT_GE(names.GetSize(), 1);
        ASSERT_LE(names.GetSize(), 10);
        // Every tile of a batch lies at the batch level within region (1, 2).
        const int level = gm->BatchLevel(), s = 1 << (level - 11);
        // The level may stay or rise but not fall, since the region file takes its tiles level by
        // level.
        ASSERT_GE(level, lastLevel);
        lastLevel = level;
        for (int i = 0; i < names.GetSize(); ++i) {
            int x = 0, y = 0;
            ASSERT_EQ(1, COLGridMan::FormatGridScript(names[i], x, y));
            // Dividing by s leads back to the region: at level 13 s is 4, so x must lie in 4..7
            // and y in 8..11.
            ASSERT_EQ(x / s, 1) << Narrow(names[i]) << " at " << level;
            ASSERT_EQ(y / s, 2) << Narrow(names[i]) << " at " << level;
        }
        ASSERT_TRUE(Pump()) << batches;
        ++batches;
    }
    // A batch holds up to ten tiles of a single level, so a level takes its tile count divided by
    // ten, rounded up: 4096 tiles at level 17 give 410. Mixing levels would need 547 batches for
    // the 5461 tiles.
    EXPECT_EQ(batches, 550);  // 1 + 1 + 2 + 7 + 26 + 103 + 410 batches, level by level
    const COLUpdateRecord* r = Stored(7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->local.state, COLUpdateElement::kComplete);
    EXPECT_EQ(r->local.ratio, 10000);
    // The timer with id 1005 is set once for the whole city and stopped at completion; setting it
    // for each batch would add entries here.
    EXPECT_EQ(timer.set, std::vector<int>{1005 * 100000 + 8000});
    EXPECT_EQ(timer.killed, std::vector<int>{1005});
    const std::string out = Reader(Dat("0_0", "1_2"));
    // The last header field is the tile count, and 5461 is the full number for levels 11 to 17.
    EXPECT_NE(out.find("header ffffffff 1 10000001 0 0 5461"), std::string::npos) << out;
    for (int l = 11; l <= 17; ++l) {
        const std::string line = "level " + std::to_string(l) + " entries " + std::to_string(1 << (2 * (l - 11))) +
                                 " missing 0";
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    // The fixture's tile at (11, 1, 2) is what the file holds first.
    unsigned char* bytes = nullptr;
    int length = 0;
    ASSERT_EQ(1, core.m_offline.ReadGridData(11, CVString("1_2"), 11, &bytes, length));
    // A PNG starts with an 8-byte signature whose second byte is P, so this tells a stored image
    // from an empty tile.
    EXPECT_GT(length, 8);
    EXPECT_EQ(bytes[1], 'P');
    CVMem::Deallocate(bytes);
    EXPECT_EQ(RunTool("find '" + dir.path() + "' -mindepth 1 -name 'x*' | wc -l"), "0\n");
}

// Resuming goes by the number of tiles in the file. Level 3 has 1 and level 4 has 4, so a count of
// 6 means that 8_4, the first tile of level 5, is there and 8_5 comes next.
TEST_F(GridManTest, RiskDoneSixAsksTheBatchFromTheSecondTileOfLevelFive) {
    // Region (2, 1) of base 3 holding its first six tiles already.
    int c = 0;
    ASSERT_EQ(1, core.m_offline.CreateOfflineDat(3, CVString("2_1"), 3, 10, c));
    // Level, x and y in file order; the cache refuses tiles that come in another order.
    const int first6[][3] = {{3, 2, 1}, {4, 4, 2}, {4, 4, 3}, {4, 5, 2}, {4, 5, 3}, {5, 8, 4}};
    const unsigned char tile[] = {1, 2, 3};
    for (const auto& t : first6) {
        const CVString key((std::to_string(t[1]) + "_" + std::to_string(t[2])).c_str());
        ASSERT_EQ(1, core.m_offline.WriteGridData(3, key, 3, 10, t[0], tile, 3));
    }
    Start({City(5, 3, 10, {"2_1"})});
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    EXPECT_EQ(gm->RiskDone(), 6);
    EXPECT_EQ(gm->Done(), 6);
    EXPECT_EQ(gm->BatchLevel(), 5);
    EXPECT_EQ(Keys(gm->BatchNames()), "8_5,8_6,8_7,9_4,9_5,9_6,9_7,10_4,10_5,10_6");
    ASSERT_TRUE(Pump());
    EXPECT_EQ(gm->RiskDone(), 16);
    // Levels 3 to 5 hold 21 tiles and 16 are done, so five are left. The batch stops there instead
    // of taking in tiles of level 6.
    EXPECT_EQ(Keys(gm->BatchNames()), "10_7,11_4,11_5,11_6,11_7");
    // The second request is sent when the first reply is parsed, so two must arrive although one
    // reply was pumped.
    ASSERT_TRUE(WaitRequests(2));
    const std::vector<std::string> seen = svc.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find(Percent("8_5,8_6,8_7,9_4")), std::string::npos) << seen[0];
}

TEST_F(GridManTest, CityWhoseFilesAreFullCompletesWithoutAsking) {
    // Region (4, 4) of base 11 filled here in file order.
    int c = 0;
    ASSERT_EQ(1, core.m_offline.CreateOfflineDat(11, CVString("4_4"), 11, 17, c));
    const unsigned char tile[] = {7};
    for (int l = 11; l <= 17; ++l) {
        const int s = 1 << (l - 11);
        // These 5461 one-byte tiles need x outside and y inside; with the loops swapped, the
        // second tile of level 12 would be refused.
        for (int x = 4 * s; x < 5 * s; ++x)
            for (int y = 4 * s; y < 5 * s; ++y) {
                const CVString key((std::to_string(x) + "_" + std::to_string(y)).c_str());
                ASSERT_EQ(1, core.m_offline.WriteGridData(11, key, 11, 17, l, tile, 1));
            }
    }
    Start({City(8, 11, 17, {"4_4"})});
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    // With no tile left to fetch there will be no reply to finish the city, so the start command
    // itself must complete it.
    EXPECT_EQ(gm->RiskCount(), 0);
    EXPECT_EQ(gm->CurrentReqId(), 0u);
    const COLUpdateRecord* r = Stored(8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->local.state, COLUpdateElement::kComplete);
    EXPECT_EQ(r->local.ratio, 10000);
    EXPECT_FALSE(Pump(300));
    EXPECT_TRUE(svc.Requests().empty());
}

TEST_F(GridManTest, PermissionZeroHoldsTheDownloadAndOneResumesAtTheSameTile) {
    Start({City(3, 11, 17, {"4_4"})}, 0);
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    // The city is loaded and its region file counted, but request id 0 shows that nothing was
    // asked.
    EXPECT_EQ(gm->CurrentReqId(), 0u);
    EXPECT_EQ(gm->RiskCount(), 1);
    ASSERT_EQ(1, gm->OnCommand(12, 1));
    EXPECT_EQ(Keys(gm->BatchNames()), "4_4");
    ASSERT_TRUE(Pump());  // level 11 done; level 12 asked
    EXPECT_EQ(Keys(gm->BatchNames()), "8_8,8_9,9_8,9_9");
    ASSERT_EQ(1, gm->OnCommand(12, 0));
    ASSERT_TRUE(Pump());
    // The batch under way when the permission goes is still taken: 1 tile of level 11 and 4 of
    // level 12.
    EXPECT_EQ(gm->Done(), 5);
    // Nothing more is asked while the permission is withdrawn, whatever comes.
    EXPECT_FALSE(Pump(500));
    gm->DownloadOfflineDataProc(1);
    gm->MsgProc(8, 1005, 0);
    // A second tick without progress would normally restart the batch, so this is the one that
    // must hold back.
    gm->MsgProc(8, 1005, 0);
    EXPECT_EQ(svc.Requests().size(), 2u);
    ASSERT_EQ(1, gm->OnCommand(12, 1));
    EXPECT_EQ(gm->BatchLevel(), 13);
    // Region 4_4 starts at 4*4 = 16 in both directions at level 13, and this is its first ten of
    // 16 tiles.
    EXPECT_EQ(Keys(gm->BatchNames()), "16_16,16_17,16_18,16_19,17_16,17_17,17_18,17_19,18_16,18_17");
    ASSERT_TRUE(Pump());
    EXPECT_EQ(gm->Done(), 15);
}

TEST_F(GridManTest, WatchdogRestartsAStalledBatchAndAfterThreeStrikesWhileTheViewLoads) {
    Serve("stall");
    Start({City(4, 11, 17, {"4_4"})});
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_EQ(1, gm->MsgProc(8, 1005, 0));  // first tick: nothing seen before
    EXPECT_EQ(svc.Requests().size(), 1u);
    EXPECT_EQ(1, gm->MsgProc(8, 1005, 0));  // no progress, view idle: at once
    ASSERT_TRUE(WaitRequests(2));
    // While the view's tiles are in flight it waits for three strikes.
    core.m_reqMan.SetMapDownLoadState(1);
    for (int strike = 1; strike <= 2; ++strike) {
        gm->MsgProc(8, 1005, 0);
        EXPECT_EQ(gm->Strikes(), strike);
    }
    EXPECT_EQ(svc.Requests().size(), 2u);
    // The third strike restarts the batch, sets the strikes back to 0 and clears the view's
    // loading state, so the next tick without progress acts at once again.
    gm->MsgProc(8, 1005, 0);
    EXPECT_EQ(gm->Strikes(), 0);
    EXPECT_EQ(core.m_reqMan.GetMapDownLoadState(), 0);
    ASSERT_TRUE(WaitRequests(3));
    // The service answers again: the next restart goes on where it stood.
    Serve("whole");
    gm->MsgProc(8, 1005, 0);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(gm->Done(), 1);
    // Three stalled requests, the restart and the batch of level 12 make five.
    EXPECT_TRUE(WaitRequests(5));  // and level 12 is asked
}

TEST_F(GridManTest, ChangedVersionKeepsTheFileAnotherCompleteCityCounts) {
    // Cities 1 and 2 are complete and share 12_3; city 2 gets a new picture
    // version.
    const unsigned char tile[] = {9, 9};
    for (const char* key : {"12_3", "13_3"}) {
        int c = 0;
        ASSERT_EQ(1, core.m_offline.CreateOfflineDat(3, CVString(key), 3, 10, c));
        ASSERT_EQ(1, core.m_offline.WriteGridData(3, CVString(key), 3, 10, 3, tile, 2));
    }
    // Permission 0 limits the start to its work on the files, so no downloaded tile changes the
    // counts below.
    Start({City(1, 3, 10, {"12_3"}, 4), City(2, 3, 10, {"12_3", "13_3"}, 4, "2")}, 0);
    int two = 2;
    ASSERT_EQ(1, engine->OnCommand(OL_RECORD_START, &two, nullptr));
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    EXPECT_EQ(gm->Current().local.id, 2);
    // The reader's header line ends with the tile count, so the line ending tells a kept file from
    // one made anew. 12_3 stays because the complete city 1 uses it; 13_3 belongs to city 2 alone,
    // whose pictures are out of date.
    EXPECT_NE(Reader(Dat("1_0", "12_3")).find(" 1\n"), std::string::npos);   // kept: one tile
    EXPECT_NE(Reader(Dat("1_0", "13_3")).find(" 0\n"), std::string::npos);   // deleted, made anew
    // One tile is kept in 12_3 and none in 13_3. Neither file is full, so both are still to be
    // fetched.
    EXPECT_EQ(gm->Done(), 1);
    EXPECT_EQ(gm->RiskCount(), 2);
    // Removing city 1 leaves 12_3 to city 2, which still counts it.
    int one = 1;
    // The record goes first, so that city 1 no longer counts as a user of its grids when the
    // downloader deals with its files.
    ASSERT_EQ(1, engine->OnCommand(OL_RECORD_REMOVE, &one, nullptr));
    ASSERT_EQ(1, gm->OnCommand(3, 1));
    EXPECT_NE(Reader(Dat("1_0", "12_3")).find(" 1\n"), std::string::npos);
}

TEST_F(GridManTest, CityIsDrawnFromItsFilesWithTheServiceStopped) {
    // Levels 3 to 5 of region (2, 1) in four batches of screen-sized tiles.
    Serve("full");
    Start({City(6, 3, 10, {"2_1"})});
    ASSERT_EQ(1, gm->OnCommand(1, 0));
    // Levels 3 to 5 hold 1+4+16 = 21 tiles, asked in batches of 1, 4, 10 and 6. The bound of 10
    // rounds ends the loop if the count stands still.
    for (int i = 0; i < 10 && gm->RiskDone() < 21; ++i) ASSERT_TRUE(Pump());
    ASSERT_EQ(gm->RiskDone(), 21);
    ASSERT_EQ(1, gm->OnCommand(12, 0));
    svc.Stop();

    // A view at level 5 on the middle of the region, tiles 9..10 by 4..7.
    CMapCore view;
    view.SetOfflineDir(Dir());
    // A tile of 256 pixels at level 5 spans 256 << (18-5) map units. The centre is the corner
    // between columns 9 and 10 and rows 5 and 6; 240 pixels to each side and 400 up and down reach
    // the tiles named above.
    const int span = 256 << 13;
    ASSERT_EQ(1, view.Init(CVPoint(10 * span, 6 * span), CVRect(0, 0, 480, 800), 5));
    view.m_reqMan.SetUrlTransMan(&urls);
    view.Req();
    // Without this check an empty tile list would pass the loop below unnoticed.
    ASSERT_GT(view.m_pGridLayer->m_tiles.GetSize(), 0);
    for (int i = 0; i < view.m_pGridLayer->m_tiles.GetSize(); ++i)
        EXPECT_NE(view.m_pGridLayer->m_tiles[i].data, nullptr) << i;
    view.Draw(nullptr);
    tagGDIBITMAP* b = view.m_bitmap.Bitmap();
    ASSERT_NE(b, nullptr);
    const std::string golden = std::string(ZM_MAP_GOLDEN_DIR) + "/offline_city.png";
    const std::string frame = dir / "frame.png";
    const char* update = std::getenv("ZM_UPDATE_GOLDEN");
    // When the variable starts with 1, the frame is written over the golden image and then
    // compared with itself, so such a run renews the image and does not test the drawing.
    const std::string out = update && *update == '1' ? golden : frame;
    ASSERT_EQ(SaveBmp2Png(reinterpret_cast<char*>(b->pBits), b->bmWidth, b->bmHeight, 16, CVString(out.c_str())), 1);
    const std::vector<uint16_t> want = zmtest::Decoded(golden), got = zmtest::Decoded(out);
    ASSERT_FALSE(want.empty()) << golden;
    ASSERT_EQ(want.size(), got.size());
    // Pixels must match exactly; counting the differences shows how far off a failing frame is.
    int differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += want[i] != got[i];
    EXPECT_EQ(differ, 0);
}

}  // namespace
