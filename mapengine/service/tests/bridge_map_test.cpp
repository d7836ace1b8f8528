// The natives that create and drive the map control.
#include <gtest/gtest.h>

#include <climits>

#include "BridgeState.h"
#include "CoordTrans.h"
#include "MapControl.h"
#include "MapLayer.h"
#include "VWnd.h"

// Drives the map control through the MapProc native and InitMapControlCC, then reads the outcome
// back from the control and from the static map states. The fixture starts and stops the SDK
// around each test. A control exists only after InitMapControlCC has been given a positive window,
// so the tests make one before they expect MapProc to change anything. Touches, zooms and moves
// enter as a message type with two integers, while fling and move steps enter through the
// scheduler's buses.
extern "C" jint Java_com_zorvan_mapapi_Mj_MapProc(JNIEnv*, jobject, jint, jint, jint);

using namespace zmengine;

namespace {

jint MapProc(int type, int a, int b) { return Java_com_zorvan_mapapi_Mj_MapProc(nullptr, nullptr, type, a, b); }

class BridgeMap : public ::testing::Test {
protected:
    void SetUp() override {
        SetEngineMakers(nullptr);
        ASSERT_EQ(1, sdk.Init());
        app = sdk.m_pAppMan;
    }
    void TearDown() override { sdk.UnInit(); }
    // Looks the control up on every call, so it is null until InitMapControlCC has succeeded.
    CMapControl* Map() { return app->m_pMapControl ? app->m_pMapControl->Control() : nullptr; }
    static CMapStates& St() { return CMapCore::m_mapStates; }

    CZorvanMapsSDKUI sdk;
    CSDKAppMan* app = nullptr;
};

TEST_F(BridgeMap, MapControlIsMadeOnceForAPositiveWindow) {
    EXPECT_EQ(0, MapProc(4098, 15, 0));  // nothing to drive yet
    EXPECT_EQ(0, InitMapControlCC(0, 800));
    EXPECT_EQ(0, InitMapControlCC(480, -1));
    EXPECT_EQ(nullptr, app->m_pMapControl);
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    IVMapReceiver* first = app->m_pMapControl;
    ASSERT_NE(nullptr, Map());
    // A second call with another size still returns 1 but keeps the first control; the 480 by 800
    // checks below show that the new size is ignored.
    EXPECT_EQ(1, InitMapControlCC(320, 240));
    EXPECT_EQ(first, app->m_pMapControl);

    EXPECT_EQ(12, Map()->GetZoomLevel());
    EXPECT_EQ(12958162, St().m_center.x);
    EXPECT_EQ(4825907, St().m_center.y);
    EXPECT_EQ(480, St().m_screenSize.cx);
    EXPECT_EQ(800, St().m_screenSize.cy);
    ASSERT_NE(nullptr, GetGlobalMan()->m_pWnd);
    EXPECT_EQ(480, Map()->GetMapViewRect().Width());
    EXPECT_EQ(800, Map()->GetMapViewRect().Height());
    // The map's first layer is the tile layer.
    EXPECT_EQ(static_cast<CMapLayer*>(Map()->m_core.m_pGridLayer), Map()->m_core.m_layers.m_pNodeHead->data);
}

TEST_F(BridgeMap, MapProcDrivesTouchZoomAndMoves) {
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    EXPECT_EQ(1, MapProc(4098, 15, 0));
    EXPECT_EQ(15, Map()->GetZoomLevel());
    // A level above the range still returns 1 and ends at 18, the highest level.
    EXPECT_EQ(1, MapProc(4098, 40, 0));
    EXPECT_EQ(18, Map()->GetZoomLevel());
    EXPECT_EQ(0, MapProc(4098 + 1, 12, 0));
    EXPECT_EQ(18, Map()->GetZoomLevel());

    const CVPoint centre = St().m_center;
    EXPECT_EQ(0, MapProc(4, 100, 100));
    EXPECT_EQ(1, Map()->m_bDragging);
    // Down at x 100, move to 130, up at 160: the finger travels 60 pixels right. At level 18 a
    // pixel is one map unit, so the centre moves 60 units left.
    EXPECT_EQ(0, MapProc(3, 130, 100));
    EXPECT_EQ(0, MapProc(5, 160, 100));
    EXPECT_EQ(0, Map()->m_bDragging);
    EXPECT_EQ(centre.x - 60, St().m_center.x);
    MapProc(4355, 0, 0);
    EXPECT_EQ(0, Map()->m_core.m_flingSpeed.x);

    const double lon = 116.404, lat = 39.915;
    EXPECT_EQ(0, MapProc(4102, int(lon * 1e6), int(lat * 1e6)));
    const _VDPoint mc = ll2mc(_VDPoint{116404000 / 1e6, 39915000 / 1e6});
    EXPECT_EQ(int(mc.x), St().m_center.x);
    EXPECT_EQ(int(mc.y), St().m_center.y);
}

TEST_F(BridgeMap, ZoomToSpanPicksTheLevelThatFits) {
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    const CVPoint c = St().m_center;
    const double viewUnits = 480.0 * 64;  // level 12
    // At level 12 the view is 480 * 64 = 30720 units wide. A share of 1.8 asks for 55296 units,
    // which needs level 11 with its 61440; 0.45 asks for 13824, which still fits the 15360 of
    // level 13.
    const struct {
        double share;
        int level;
    } cases[] = {{0.9, 12}, {1.8, 11}, {0.45, 13}, {3.6, 10}};
    for (const auto& k : cases) {
        // Every case starts from the same level and centre, since the case before has changed the
        // zoom.
        Map()->ZoomTo(12, 0, 0);
        St().m_center = c;
        const _VDPoint w = mc2ll(_VDPoint{c.x - k.share * viewUnits / 2, double(c.y)});
        const _VDPoint e = mc2ll(_VDPoint{c.x + k.share * viewUnits / 2, double(c.y)});
        MapProc(4354, int((e.x - w.x) * 1e6), 0);
        EXPECT_EQ(k.level, Map()->GetZoomLevel()) << k.share;
    }
}

TEST_F(BridgeMap, ArgumentsAtTheIntLimitsAreSafe) {
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    const int extremes[] = {INT_MIN, -1, 0, INT_MAX};
    // State carries over from call to call, so the limits below must hold after all 112
    // combinations.
    for (int type : {3, 4, 5, 4102, 4103, 4353, 4354})
        for (int a : extremes)
            for (int b : extremes) MapProc(type, a, b);
    EXPECT_GE(Map()->GetZoomLevel(), 3);
    EXPECT_LE(Map()->GetZoomLevel(), 18);
    EXPECT_LE(St().m_center.x, 29360128);
    EXPECT_GE(St().m_center.x, -29360128);
}

TEST_F(BridgeMap, EngineBusHandsFlingStepsToTheMap) {
    ASSERT_EQ(1, InitMapControlCC(480, 800));
    ASSERT_EQ(1, app->start("a", nullptr));
    Map()->m_core.MoveSlowDown(CVPoint(0, 0), CVPoint(40, 0));
    const int x = St().m_center.x;
    app->m_scheduler.SendMessage(EMSGTYPE_ENGINE, 8008, 0, 0);
    // At level 12 a pixel is 64 units: the first fling step covers 17 pixels and the next 16,
    // whichever bus carries it.
    EXPECT_EQ(x - 17 * 64, St().m_center.x);
    app->m_scheduler.SendMessage(EMSGTYPE_UI, 8008, 0, 0);
    EXPECT_EQ(x - (17 + 16) * 64, St().m_center.x);
    // A move step on the user-interface bus.
    Map()->m_core.MoveTo(CVPoint(St().m_center.x + 1000 * 64, St().m_center.y), 1, 1, 1);
    const int mx = St().m_center.x;
    app->m_scheduler.SendMessage(EMSGTYPE_UI, 8015, 0, 0);
    // The target is 1000 pixels away, but one step covers 160 of them, 10240 units.
    EXPECT_EQ(mx + 160 * 64, St().m_center.x);
    app->stop();
}

}  // namespace
