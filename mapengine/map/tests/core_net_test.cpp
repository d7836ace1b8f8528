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
    const size_t at = request.find(Percent("&c="));
    if (at == std::string::npos) return 0;
    const size_t end = request.find(Percent("&"), at + 1);
    const std::string list = request.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t n = 1;
    for (size_t p = list.find(Percent(",")); p != std::string::npos; p = list.find(Percent(","), p + 1)) ++n;
    return n;
}

TEST(MapCoreNetTest, LargeViewAsksFortyTilesThenTheRestAndGetsThemAll) {
    MapService svc;
    ASSERT_TRUE(svc.ok());
    NetEnv env(svc);
    CSysInfo info;
    CUrlTranslater urls;
    urls.SetSysInfo(&info);
    urls.SetMapStyle(CVString("m256H"));
    CVStringArray images;
    images.SetAtGrow(0, CVString("http://svc.fixture.test/mapimg/whole/"));
    urls.SetMapImageUrls(images);

    CMapCore core;
    // 1080 x 1920 at level 18 off the tile edges: 6 x 9 = 54 tiles.
    core.Init(CVPoint(220 + 540, 200 + 960), CVRect(0, 0, 1080, 1920), 18);
    core.m_reqMan.SetUrlTransMan(&urls);
    core.Req();
    ASSERT_EQ(core.m_pGridLayer->m_tiles.GetSize(), 54);
    for (int round = 0; round < 2; ++round) {
        const Event e = env.events().WaitEnd();
        ASSERT_EQ(e.message, 1003) << round;
        env.events().Clear();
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

}  // namespace
