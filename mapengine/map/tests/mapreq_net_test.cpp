/*
 * Runs CMapReqMan against a local HTTP service, from the batch of tile keys through the URL and
 * the reply to the tiles handed out. Ask sends a batch, events report its progress and end, and
 * PharseMapResBuffer turns the bytes received so far into tiles that GetTileData reads. The path
 * chosen with Use selects how the service answers: at once, slowly or in small pieces. The service
 * draws level and key into each tile's colour, so a test can tell which batch a tile came from.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CMapReqMan.h"
#include "MapServiceFixture.h"
#include "VSysInfo.h"

using namespace zmengine;
using namespace zmtest;

namespace {

typedef CVArray<CVString, CVString&> Keys;

// Keys are "x_y" pairs that count up together: MakeKeys(3, 40) gives 100_40, 101_41 and 102_42. A
// smaller batch with the same y0 is therefore a prefix of a larger one.
Keys MakeKeys(int n, int y0 = 0) {
    Keys keys;
    for (int i = 0; i < n; ++i) keys.SetAtGrow(i, CVString((std::to_string(100 + i) + "_" + std::to_string(y0 + i)).c_str()));
    return keys;
}

// The colour of the 4x4 PNG the fixture drew, or -1 when it is no such PNG.
long TileColour(const unsigned char* p, int length) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 8 bytes of signature, 25 of the IHDR chunk, and 12 for the length, type and checksum of
    // IDAT. Checking this first keeps the fixed offsets below inside the buffer.
    if (length < 8 + 25 + 12 || std::memcmp(p, kSig, 8) != 0) return -1;
    const unsigned char* idat = p + 8 + 25;
    const uLong n = (static_cast<uLong>(idat[0]) << 24) | (idat[1] << 16) | (idat[2] << 8) | idat[3];
    if (std::memcmp(idat + 4, "IDAT", 4) != 0 || static_cast<long>(8 + 25 + 12 + n) > length) return -1;
    // Four rows of one filter byte and four RGB pixels, 1 + 4 * 3 = 13 bytes each. The colour is
    // read from the first pixel, just after the first filter byte.
    unsigned char rows[4 * 13];
    uLongf out = sizeof rows;
    if (uncompress(rows, &out, idat + 8, n) != Z_OK || out != sizeof rows) return -1;
    return (static_cast<long>(rows[1]) << 16) | (rows[2] << 8) | rows[3];
}

class MapReqManTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc.ok());
        env.reset(new NetEnv(svc));
        urls.reset(new CUrlTranslater());
        urls->SetSysInfo(&info);
        urls->SetMapStyle(CVString("m256H"));
        man.reset(new CMapReqMan());
        man->SetUrlTransMan(urls.get());
        ASSERT_EQ(1, man->Init());
        Use("whole");
    }
    void TearDown() override {
        // The manager goes first because it holds a plain pointer to the URL translator; the
        // network environment goes last, once nothing uses it.
        man.reset();
        urls.reset();
        env.reset();
    }
    void Use(const char* how) {
        CVStringArray images;
        images.SetAtGrow(0, CVString((std::string("http://svc.fixture.test/mapimg/") + how + "/").c_str()));
        urls->SetMapImageUrls(images);
    }
    // The 41 comes back as lparam of the batch's events, which is how the last test tells two
    // batches apart.
    int Ask(EN_MAP_IMAGE_TYPE type, int level, Keys& keys) {
        return man->GetMapImages(type, level, 0, 0, keys, 41, 1);
    }

    MapService svc;
    std::unique_ptr<NetEnv> env;
    CSysInfo info;
    std::unique_ptr<CUrlTranslater> urls;
    std::unique_ptr<CMapReqMan> man;
};

TEST_F(MapReqManTest, NoKeysOrMoreThanFortySendNothing) {
    // Forty keys is the limit of one batch. Both refusals must happen before anything is sent, so
    // the service sees just the one request for forty.
    Keys none, many = MakeKeys(41);
    EXPECT_EQ(0, Ask(EN_MAP_IMAGE_MAP, 5, none));
    EXPECT_EQ(0, Ask(EN_MAP_IMAGE_MAP, 5, many));
    Keys forty = MakeKeys(40);
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 5, forty));
    ASSERT_EQ(1003, env->events().WaitEnd().message);
    EXPECT_EQ(1u, svc.Requests().size());
}

TEST_F(MapReqManTest, WholeBatchGivesPresentMissingAndEmptyTiles) {
    Keys keys;
    // The service treats y 999 as a missing tile and 998 as an empty one, so this batch covers all
    // three outcomes.
    keys.SetAtGrow(0, CVString("1_2"));
    keys.SetAtGrow(1, CVString("3_999"));
    keys.SetAtGrow(2, CVString("4_998"));
    man->SetMapDownLoadState(0);
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 5, keys));
    EXPECT_EQ(1, man->GetMapDownLoadState());
    EXPECT_EQ(EN_HTTP_REQ_MAPIMAGE, man->Client().GetRequestType());
    ASSERT_EQ(1003, env->events().WaitEnd().message);
    tag_MapImgCombin rec;
    Keys pending;
    man->PharseMapResBuffer(rec, pending);
    EXPECT_EQ(3, pending.GetSize());  // copied before this parse
    EXPECT_EQ(3, rec.count);
    EXPECT_EQ(3, rec.requested);
    EXPECT_EQ(5, rec.level);
    EXPECT_EQ(3, rec.complete);
    EXPECT_EQ(0, rec.consumed);
    // The service paints red as ten times the level, green as x and blue as y: level 5 and key 1_2
    // give (50, 1, 2).
    EXPECT_EQ((50L << 16) | (1 << 8) | 2, TileColour(man->GetTileData(rec, 0), rec.length[0]));
    // A missing tile has no data pointer, while an empty one has a valid pointer and length 0.
    // Callers must keep the two apart.
    EXPECT_EQ(nullptr, man->GetTileData(rec, 1));
    EXPECT_EQ(0, rec.length[2]);
    EXPECT_NE(nullptr, man->GetTileData(rec, 2));
    // The parse that completed the batch also cleared its pending keys; the copy above still holds
    // three because it was taken beforehand.
    EXPECT_EQ(0, man->PendingCount());
    // The URL the service saw: the relay of the batch URL.
    const std::vector<std::string> seen = svc.Requests();
    ASSERT_EQ(1u, seen.size());
    const std::string target = "http://svc.fixture.test/mapimg/whole/?type=m256H&l=5&c=1_2,3_999,4_998&os=android";
    EXPECT_NE(std::string::npos, seen[0].find("GET /?qt=rg&url=" + Percent(target))) << seen[0];
    EXPECT_EQ(std::string::npos, seen[0].find("tick")) << seen[0];
    EXPECT_EQ(std::string::npos, seen[0].find("gzip")) << seen[0];

    // Offline tiles go on their own request type and leave the state alone.
    man->SetMapDownLoadState(0);
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_OFFLINE, 5, keys));
    EXPECT_EQ(0, man->GetMapDownLoadState());
    EXPECT_EQ(EN_HTTP_REQ_OFFLINEIMAGE, man->Client().GetRequestType());
    env->events().Clear();
    ASSERT_EQ(1003, env->events().WaitEnd().message);
}

TEST_F(MapReqManTest, SameKeysWhileBusySendNothing) {
    Use("slow");
    Keys ten = MakeKeys(10), four = MakeKeys(4);
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 9, ten));
    // The request starts on another thread, so the test polls, for two seconds at most, until the
    // client is really busy. Without this the repeated calls could come too early to test
    // anything.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!man->Client().IsBusy(nullptr) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(man->Client().IsBusy(nullptr));
    EXPECT_EQ(0, Ask(EN_MAP_IMAGE_MAP, 9, ten));
    // The four keys are the first four of the ten under way, so a batch wholly contained in the
    // pending one is refused too.
    EXPECT_EQ(0, Ask(EN_MAP_IMAGE_MAP, 9, four));
    ASSERT_EQ(1003, env->events().WaitEnd().message);
    tag_MapImgCombin rec;
    Keys pending;
    man->PharseMapResBuffer(rec, pending);
    EXPECT_EQ(10, rec.complete);
    // Once the batch is done the same keys go out again.
    env->events().Clear();
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 9, ten));
    ASSERT_EQ(1003, env->events().WaitEnd().message);
    // Two requests in all: the first batch and its repeat. The refused calls never reached the
    // service.
    EXPECT_EQ(2u, svc.Requests().size());
}

TEST_F(MapReqManTest, DribbledBatchHandsOutEachTileOnceInOrder) {
    Use("dribble");
    Keys keys = MakeKeys(12);
    keys[5] = CVString("105_999");
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 11, keys));
    std::vector<int> handed;
    std::vector<long> colours;
    tag_MapImgCombin rec;
    // The record is kept across the parses of the loop, since consumed and complete carry the
    // progress from one call to the next; it must start at zero.
    std::memset(&rec, 0, sizeof rec);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int parses = 0, handouts = 0;
    while (std::chrono::steady_clock::now() < until) {
        Keys pending;
        man->PharseMapResBuffer(rec, pending);
        ++parses;
        if (rec.complete > rec.consumed) ++handouts;
        // The tiles from consumed up to complete are those this parse finished. Reading only this
        // range is what hands out each tile once.
        for (int i = rec.consumed; i < rec.complete; ++i) {
            handed.push_back(i);
            // -2 stands for a missing tile, distinct from the -1 TileColour gives for bytes that
            // are not the expected PNG.
            colours.push_back(man->GetTileData(rec, i) ? TileColour(man->GetTileData(rec, i), rec.length[i]) : -2);
        }
        if (rec.count > 0 && rec.complete == rec.count && man->PendingCount() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(12u, handed.size());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(i, handed[static_cast<size_t>(i)]);
        // Tile 5 was given the key 105_999 and must come out as missing in its place, without
        // holding back or shifting the tiles after it.
        const long want = i == 5 ? -2 : (110L << 16) | ((100 + i) << 8) | i;
        EXPECT_EQ(want, colours[static_cast<size_t>(i)]) << i;
    }
    // The tiles came out while the reply was still arriving.
    EXPECT_GT(handouts, 1);
    ASSERT_EQ(1003, env->events().WaitEnd().message);
    EXPECT_GT(env->events().Count(1002), 1);
    EXPECT_GT(env->events().Count(1002), 1);
}

// A new batch while the last one is still arriving: the old reply stops
// before the buffer is cleared, and only the new batch's tiles come out.
// Parsing runs against the socket thread all along (the ThreadSanitizer
// build runs this test).
TEST_F(MapReqManTest, ANewBatchWhileOneArrivesGetsOnlyItsOwnTiles) {
    Use("dribble");
    Keys old = MakeKeys(12);
    ASSERT_EQ(1, Ask(EN_MAP_IMAGE_MAP, 11, old));
    tag_MapImgCombin rec;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops once some tiles, but not all twelve, are done; the new batch has to interrupt a reply
    // that is still arriving.
    do {
        Keys pending;
        man->PharseMapResBuffer(rec, pending);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (rec.complete < 2 && std::chrono::steady_clock::now() < until);
    ASSERT_GE(rec.complete, 2);
    ASSERT_LT(rec.complete, 12);

    Use("whole");
    Keys fresh = MakeKeys(3, 40);
    ASSERT_EQ(1, man->GetMapImages(EN_MAP_IMAGE_TRAFFIC, 7, 0, 0, fresh, 42, 1));
    // Waits for the end of batch 42 by its lparam, so an event of the old batch cannot be taken
    // for it.
    ASSERT_TRUE(env->events().WaitFor([](const std::vector<Event>& all) {
        for (const Event& e : all)
            if (e.message == 1003 && e.lparam == 42) return true;
        return false;
    }));
    Keys pending;
    man->PharseMapResBuffer(rec, pending);
    ASSERT_EQ(3, rec.count);
    ASSERT_EQ(3, rec.complete);
    // Level 7 gives red 70 where the old batch at level 11 gives 110, and y starts at 40 instead
    // of 0, so a leftover tile would show.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((70L << 16) | ((100 + i) << 8) | (40 + i), TileColour(man->GetTileData(rec, i), rec.length[i])) << i;
    for (const Event& e : env->events().All())
        EXPECT_FALSE(e.message == 1003 && e.lparam == 41) << "the first batch was cancelled";
}

}  // namespace
