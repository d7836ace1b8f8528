/*
 * Tests CMapCore without a network: Arrive puts coloured tiles into the request buffers, and the
 * tests read the drawn pixels back. Req picks the tiles of the view, ReqCache attaches those in
 * memory, and Draw composes them into a frame, so the calls have to come in that order. The view
 * state is a static member of CMapCore shared by all cores, and Init sets it anew for each test.
 * The last tests feed foreign replies and a fake city locator to check what the core ignores.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GridReq.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "ViewTestUtil.h"

using namespace zmengine;
using namespace zmtest;

namespace {

// Keeps the order of the layer, so comparing two results compares the order of the tiles too.
std::vector<std::string> TileKeys(const CGridLayer& layer) {
    std::vector<std::string> out;
    for (int i = 0; i < layer.m_tiles.GetSize(); ++i) out.push_back(Key(layer.m_tiles[i].x, layer.m_tiles[i].y));
    return out;
}

struct CoreTest : ::testing::Test {
    // Level 18 away from every tile edge, so that no sample lies on one.
    void SetUp() override { core.Init(CVPoint(1000 * 256 + 37, 500 * 256 + 91), CVRect(0, 0, 480, 800), 18); }
    // The tiles of the view arrive and are drawn from memory.
    void AllArrive() {
        // Req comes first because it fills the layer's tile list, from which the keys to deliver
        // are taken.
        core.Req();
        Arrive(*core.m_pGridReq, TileKeys(*core.m_pGridLayer), 18);
        core.m_pGridReq->ReqCache(1);
    }
    CMapCore core;
};

// Each sampled pixel shows the tile that covers its map point.
void ExpectTilesInPlace(const Target& target, int w, int h) {
    const CMapStates& st = CMapCore::m_mapStates;
    const long long span = 256LL * st.m_nZoomUnits;
    int checked = 0;
    for (int y = 3; y < h; y += 37)
        for (int x = 5; x < w; x += 41) {
            const CVPoint m = st.ScrPtToGeoPoint(CVPoint(x, y));
            // The remainder of a negative number is negative in C++, so the span is added and the
            // remainder taken again: with a span of 256, -1 becomes 255.
            const long long inX = ((m.x % span) + span) % span, inY = ((m.y % span) + span) % span;
            // Skips points within a few units of a tile edge, where rounding may pick the
            // neighbouring tile.
            if (inX < 2 || inX > span - 3 || inY < 2 || inY > span - 3) continue;
            ASSERT_EQ(target.At(x, y), Code(18, MapTileDiv(m.x, span), MapTileDiv(m.y, span))) << x << "," << y;
            ++checked;
        }
    // Guards against a pass with hardly any samples compared. A 480 x 800 target has 22 * 12 = 264
    // sample points before the edge check.
    EXPECT_GT(checked, 100);
}

TEST_F(CoreTest, InitBuildsTheLayersAndSizesTheTileGrid) {
    EXPECT_EQ(core.m_layers.GetCount(), 7);
    ASSERT_NE(core.m_pGridReq, nullptr);
    ASSERT_NE(core.m_pTrafficReq, nullptr);
    // 480 pixels can touch three columns of 256 and 800 pixels five rows, depending on where the
    // view lies.
    EXPECT_EQ(core.m_pGridReq->SlotCount(), 3 * 5);
    EXPECT_EQ(core.m_pTrafficReq->SlotCount(), 0);  // traffic starts hidden, without buffers
    EXPECT_EQ(core.m_pTrafficReq->GetReqID(), 1000000u);
    EXPECT_EQ(core.m_reqMan.GetMapDownLoadState(), 0);
    EXPECT_EQ(core.m_bitmap.GetBitmapSize().cx, 480);
    EXPECT_EQ(core.m_bitmap.GetBitmapSize().cy, 800);
}

TEST_F(CoreTest, DrawShowsEveryArrivedTileAtItsPlace) {
    AllArrive();
    Target target(480, 800);
    core.Draw(&target.dc);
    ExpectTilesInPlace(target, 480, 800);

    // A larger screen gets new buffers and a new frame, and its tiles.
    core.ScreenChange(CVRect(0, 0, 1080, 1920));
    // 1080 pixels can touch six columns and 1920 pixels nine rows.
    EXPECT_EQ(core.m_pGridReq->SlotCount(), 6 * 9);
    EXPECT_EQ(core.m_bitmap.GetBitmapSize().cx, 1080);
    AllArrive();
    Target large(1080, 1920);
    core.Draw(&large.dc);
    ExpectTilesInPlace(large, 1080, 1920);
}

TEST_F(CoreTest, WithoutTilesTheBackgroundGridMovesWithTheMap) {
    core.Req();
    Target target(480, 800);
    core.Draw(&target.dc);
    const CMapStates& st = CMapCore::m_mapStates;
    const int b = 48;  // min(480, 800) / 10
    // Finds the first grid line on the screen. An offset of 10 gives 38, and the outer remainder
    // turns 48 into 0 when the offset is a multiple of 48.
    const int first = (b - st.m_screenOffset.cx % b) % b;
    const int firstRow = (b - st.m_screenOffset.cy % b) % b;
    int onLine = 0;
    for (int y = 0; y < 800; ++y) {
        if (target.At(first, y) == 0x8410) ++onLine;
        // Rows that carry a horizontal line are left out, since there the pixel beside the
        // vertical line is not background.
        if ((y - firstRow) % b != 0) {
            EXPECT_EQ(target.At(first + 1, y), 0xD69A) << y;
        }
    }
    EXPECT_GT(onLine, 100);
}

TEST_F(CoreTest, DisabledDrawingLeavesTheFrameAsItIs) {
    AllArrive();
    // Composes the frame without a target. The tiles seen after StartMove and ResetMap must come
    // from this frame.
    core.Draw(nullptr);
    core.StartMove();
    core.ResetMap();
    Target target(480, 800);
    core.Draw(&target.dc);
    ExpectTilesInPlace(target, 480, 800);
}

TEST_F(CoreTest, LayerSwitchesAndTrafficHistory) {
    EXPECT_EQ(core.ShowLayers(static_cast<eMapLayers>(9), 1), 1);
    for (int which : {3, 4}) {
        // Hidden again for each value, so that 3 and 4 each have to show the layer by themselves.
        core.m_pPoiLayer->Show(0);
        EXPECT_EQ(core.ShowLayers(static_cast<eMapLayers>(which), 1), 1);
        EXPECT_EQ(core.m_pPoiLayer->m_bShow, 1) << which;
    }
    core.ShowLayers(E_LAYER_TRAFFIC, 1);
    EXPECT_EQ(core.m_pTrafficLayer->m_bShow, 1);
    // The buffers that were missing at the start are created when the layer is shown.
    EXPECT_EQ(core.m_pTrafficReq->SlotCount(), 3 * 5);
    core.ShowPriv(1, 3, 1400);
    int day = 0, time = 0;
    core.GetPrivTime(day, time);
    EXPECT_EQ(day, 3);
    EXPECT_EQ(time, 1400);
    // Switching off ignores the day and time passed along, so the values from the last switch on
    // remain.
    core.ShowPriv(0, 5, 5);
    EXPECT_EQ(core.m_pTrafficLayer->m_bShow, 0);
    core.GetPrivTime(day, time);
    EXPECT_EQ(day, 3);
    // Plain traffic resets both to 0, leaving the chosen day and time.
    core.ShowTraffic(1);
    core.GetPrivTime(day, time);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(time, 0);
}

TEST_F(CoreTest, TrafficIsAskedOnlyOnceTheTilesAreBack) {
    core.m_pTrafficLayer->Show(1);
    core.Req();  // the tiles went to the network (and failed: no URL)
    EXPECT_EQ(core.m_pGridReq->IsDataBack(), 0);
    EXPECT_EQ(core.m_pTrafficLayer->m_tiles.GetSize(), 0);
    Arrive(*core.m_pGridReq, TileKeys(*core.m_pGridLayer), 18);
    // Now that every tile is found in memory the data counts as back, and the same Req goes on to
    // pick the traffic tiles.
    core.Req();  // every tile from memory
    EXPECT_EQ(core.m_pGridReq->IsDataBack(), 1);
    EXPECT_EQ(TileKeys(*core.m_pTrafficLayer), TileKeys(*core.m_pGridLayer));
}

TEST_F(CoreTest, CentreIsCoveredOnceItsTileIsInMemory) {
    EXPECT_EQ(core.CanCoverCenter(), 0);
    const CMapStates& st = CMapCore::m_mapStates;
    // At level 18 one unit is one pixel, so dividing by 256 gives the tile. Plain division is
    // enough as the centre is positive.
    Arrive(*core.m_pGridReq, {Key(st.m_center.x / 256, st.m_center.y / 256)}, 18);
    EXPECT_EQ(core.CanCoverCenter(), 1);
}

TEST_F(CoreTest, StaleOrForeignRepliesChangeNothing) {
    AllArrive();
    const std::vector<std::string> before = TileKeys(*core.m_pGridLayer);
    const tag_MapImgCombin combin = core.m_combin;
    // Ids that belong to neither request must be ignored whether or not a download is under way.
    for (int state : {0, 1}) {
        core.m_reqMan.SetMapDownLoadState(state);
        core.ParseData(static_cast<int>(core.m_pGridReq->GetReqID()) + 1, 1003);
        core.ParseData(static_cast<int>(core.m_pTrafficReq->GetReqID()) + 7, 1002);
    }
    EXPECT_EQ(TileKeys(*core.m_pGridLayer), before);
    EXPECT_EQ(std::memcmp(&combin, &core.m_combin, sizeof combin), 0);
    // The last round set this to 1. A foreign reply must not mark the running download as
    // finished.
    EXPECT_EQ(core.m_reqMan.GetMapDownLoadState(), 1);
}

struct FakeCity : CMapCityLocator {
    int UpdateCurrentCity(const _VDPoint& a, const _VDPoint& b, int level) override {
        ++asked;
        lastA = a;
        lastB = b;
        lastLevel = level;
        // The answer matters to the core: it remembers the new centre and level only when the city
        // was accepted.
        return accept;
    }
    int asked = 0, accept = 0, lastLevel = 0;
    _VDPoint lastA{0, 0}, lastB{0, 0};
};

TEST_F(CoreTest, CityIsAskedOnlyAfterALongMoveOrAnotherLevel) {
    FakeCity city;
    core.SetCityLocator(&city);
    CMapStates& st = CMapCore::m_mapStates;
    const CVPoint start = st.m_center;
    core.UpdateCity();  // the first centre is only stored
    EXPECT_EQ(city.asked, 0);
    core.UpdateCity();  // no level stored with it yet; refused
    EXPECT_EQ(city.asked, 1);
    city.accept = 1;
    // Nothing has moved, but the refusal stored nothing, so the same question is asked again. This
    // time the answer is kept.
    core.UpdateCity();
    EXPECT_EQ(city.asked, 2);
    // Exactly 15000 on both axes is not far enough. The limit applies to each axis, as the
    // straight distance here is over 21000.
    st.m_center = CVPoint(start.x + 15000, start.y - 15000);
    core.UpdateCity();
    EXPECT_EQ(city.asked, 2);
    st.m_center = CVPoint(start.x + 15001, start.y);
    core.UpdateCity();
    EXPECT_EQ(city.asked, 3);
    // The locator gets two corners, each 500 units from the centre on either axis.
    EXPECT_EQ(city.lastA.x, start.x + 15001 - 500);
    EXPECT_EQ(city.lastB.y, start.y + 500);
    EXPECT_EQ(city.lastLevel, 18);
    // A different level is reason enough to ask, even without a move.
    st.m_nLevel = 17;
    core.UpdateCity();
    EXPECT_EQ(city.asked, 4);
}

}  // namespace
