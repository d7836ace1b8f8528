/*
 * Runs CMapCore against a local map service, so the requests, the completion events and the
 * parsing of replies are the real ones. A request ends in an event; the test waits for it and
 * passes its id to ParseData, which stores the tiles and may send the next batch. Events must
 * therefore be cleared before ParseData, or the end of the next batch could be lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GridReq.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "MapServiceFixture.h"
#include "VSysInfo.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// The number of keys a batch URL names.
size_t KeysAsked(const std::string& request) {
    // The batch URL travels inside another request, so its separators are looked for in their
    // encoded form.
    const size_t at = request.find(Percent("&c="));
    if (at == std::string::npos) return 0;
    // Starts one character on, as otherwise the separator that opens this parameter would be found
    // again. No match means the list runs to the end.
    const size_t end = request.find(Percent("&"), at + 1);
    const std::string list = request.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A list has one key more than it has commas: two commas name three keys.
    size_t n = 1;
    for (size_t p = list.find(Percent(",")); p != std::string::npos; p = list.find(Percent(","), p + 1)) ++n;
    return n;
}

struct MapCoreNetTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(svc.ok());
        urls.SetSysInfo(&info);
        urls.SetMapStyle(CVString("m256H"));
        CVStringArray images;
        // Tiles of a whole slot: smaller pictures are not shown.
        images.SetAtGrow(0, CVString("http://svc.fixture.test/mapimg/full/"));
        urls.SetMapImageUrls(images);
    }
    // The order of these members matters. The environment is built from the service, and the core
    // is destroyed first because it keeps pointers to the URL translator.
    MapService svc;
    NetEnv env{svc};
    CSysInfo info;
    CUrlTranslater urls;
    CMapCore core;
};

TEST_F(MapCoreNetTest, LargeViewAsksFortyTilesThenTheRestAndGetsThemAll) {
    // 1080 x 1920 at level 18 off the tile edges: 6 x 9 = 54 tiles.
    core.Init(CVPoint(220 + 540, 200 + 960), CVRect(0, 0, 1080, 1920), 18);
    core.m_reqMan.SetUrlTransMan(&urls);
    core.Req();
    // The view covers x 220 to 1299 and y 200 to 2119. With tiles of 256 that is columns 0 to 5
    // and rows 0 to 8.
    ASSERT_EQ(core.m_pGridLayer->m_tiles.GetSize(), 54);
    for (int round = 0; round < 2; ++round) {
        const Event e = env.events().WaitEnd();
        ASSERT_EQ(e.message, 1003) << round;
        env.events().Clear();
        // Parsing the first reply sends the request for the remaining 14 keys, which the second
        // round waits for.
        core.ParseData(e.lparam, 1003);
    }
    const std::vector<std::string> seen = svc.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(KeysAsked(seen[0]), 40u) << seen[0];
    EXPECT_EQ(KeysAsked(seen[1]), 14u) << seen[1];
    for (int i = 0; i < core.m_pGridLayer->m_tiles.GetSize(); ++i)
        EXPECT_NE(core.m_pGridLayer->m_tiles[i].data, nullptr) << i;
    EXPECT_EQ(core.m_pGridReq->HasWaitingKeys(), 0);
    EXPECT_EQ(core.m_reqMan.GetMapDownLoadState(), 0);
}

// The downloader's side of an offline batch.
struct RecordingDownloader : CMapGridDownloader {
    uint32_t CurrentReqId() const override { return id; }
    int WriteGridData(const unsigned char*, int length, const CVString& key, int level) override {
        // Records the key, whether any bytes came, and the level: "4_998/0/5" is a tile of length
        // 0 at level 5.
        written.push_back(Narrow(key) + "/" + std::to_string(length > 0) + "/" + std::to_string(level));
        return 1;
    }
    void DownloadOfflineDataProc(int all) override { done.push_back(all); }
    uint32_t id = 77;
    std::vector<std::string> written;
    std::vector<int> done;
};

// A tile that exists but is empty is still written and does not stop the batch. A missing one
// does: in the second case 3_999 ends it, so 5_6 is not written although it was asked for, and the
// batch is reported with 0.
TEST_F(MapCoreNetTest, OfflineBatchesGoToTheDownloaderUntilATileIsMissing) {
    core.Init(CVPoint(760, 1160), CVRect(0, 0, 480, 800), 18);
    core.m_reqMan.SetUrlTransMan(&urls);
    RecordingDownloader dl;
    core.SetGridDownloader(&dl);
    const struct {
        std::vector<std::string> keys;
        std::vector<std::string> written;
        int all;
    } cases[] = {
        {{"1_2", "4_998"}, {"1_2/1/5", "4_998/0/5"}, 1},
        {{"1_2", "3_999", "5_6"}, {"1_2/1/5"}, 0},
    };
    for (const auto& c : cases) {
        CVArray<CVString, CVString&> keys;
        for (const std::string& k : c.keys) keys.SetAtGrow(keys.GetSize(), CVString(k.c_str()));
        dl.written.clear();
        dl.done.clear();
        env.events().Clear();
        ASSERT_EQ(core.m_reqMan.GetMapImages(EN_MAP_IMAGE_OFFLINE, 5, 0, 0, keys, dl.id, 1), 1);
        const Event e = env.events().WaitEnd();
        ASSERT_EQ(e.message, 1003);
        // The id decides whose reply it is, so this one must reach neither of the downloader's
        // methods.
        core.ParseData(static_cast<int>(dl.id) + 1, 1003);  // not the downloader's batch
        EXPECT_TRUE(dl.done.empty());
        core.ParseData(e.lparam, 1003);
        EXPECT_EQ(dl.written, c.written);
        EXPECT_EQ(dl.done, std::vector<int>{c.all});
    }
    // The downloader is a local and the core outlives it, so it is detached first.
    core.SetGridDownloader(nullptr);
}

}  // namespace
