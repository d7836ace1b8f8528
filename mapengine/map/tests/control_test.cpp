/*
 * Drives CMapControl with touch points and engine messages and checks the view state they leave
 * behind. The harness supplies a clock the test sets by hand and a recorder of posted messages and
 * layer requests, so timing and follow-up work can be checked without waiting. A gesture is a
 * touch down, optional moves and a touch up. At level 16, where each test starts, one pixel is 4
 * map units, which is the factor in the expected distances.
 */
#include "MapControl.h"
#include "ViewHarness.h"
#include "VWnd.h"

using namespace zmengine;
using zmtest::ViewHarness;

namespace {

class ControlTest : public ViewHarness {
protected:
    void SetUp() override {
        ViewHarness::SetUp();
        Start(control.m_core, CVPoint(5000000, 2000000), 16);
    }
    CMapControl control;
};

// A second touch zooms if it comes less than 500 ticks after the first and lies less than 50
// pixels away on each axis. The cases stand on both sides of each limit, in both directions.
TEST_F(ControlTest, SecondTouchDownZoomsOnlyWhenNearInTimeAndPlace) {
    const struct {
        unsigned int dt;
        int dx, dy;
        bool zooms;
    } cases[] = {
        {499, 49, 49, true}, {499, -49, -49, true}, {500, 49, 49, false},
        {499, 50, 0, false}, {499, 0, 50, false},   {0, 0, -50, false},
    };
    for (const auto& c : cases) {
        // Undoes what the previous case left. Without this its second touch could count as a first
        // tap, and a zoom would have moved the level to 17. The clock restarts at 20000, far
        // enough from the cleared tap time that the first touch is not taken for a second one.
        control.m_nLastTapTime = 0;
        St().m_nLevel = 16;
        St().m_nZoomUnits = 4;
        rec.now = 20000;
        EXPECT_EQ(control.OnLButtonDown(CVPoint(200, 300)), 1);
        EXPECT_EQ(control.OnLButtonUp(CVPoint(200, 300)), 1);
        rec.now += c.dt;
        const CVPoint second(200 + c.dx, 300 + c.dy);
        EXPECT_EQ(control.OnLButtonDown(second), 1);
        EXPECT_EQ(St().m_nLevel, c.zooms ? 17 : 16) << c.dt << " " << c.dx << " " << c.dy;
        // A touch that zooms must not start a drag as well.
        EXPECT_EQ(control.m_bDragging, c.zooms ? 0 : 1) << c.dt << " " << c.dx << " " << c.dy;
        if (!c.zooms) {
            // A second touch that came too late or too far away becomes the first tap of the next
            // pair.
            EXPECT_EQ(control.m_lastTap.x, second.x);
        }
        control.OnLButtonUp(second);
    }
}

TEST_F(ControlTest, AMoveFarFromTheTapCancelsTheDoubleTap) {
    control.OnLButtonDown(CVPoint(200, 300));
    // 50 pixels is just enough to cancel. The finger returns to its starting point, so distance at
    // touch up alone would not reveal the move.
    control.OnMouseMove(CVPoint(250, 300));
    control.OnLButtonUp(CVPoint(200, 300));
    rec.now += 100;
    control.OnLButtonDown(CVPoint(200, 300));
    EXPECT_EQ(St().m_nLevel, 16);
    EXPECT_EQ(control.m_bDragging, 1);
}

TEST_F(ControlTest, TouchUpWithoutTouchDownChangesNothing) {
    const CVPoint centre = St().m_center;
    EXPECT_EQ(control.OnMouseMove(CVPoint(10, 10)), 0);
    EXPECT_EQ(control.OnLButtonUp(CVPoint(10, 10)), 0);
    EXPECT_EQ(St().m_center.x, centre.x);
    EXPECT_TRUE(rec.sends.empty());
    EXPECT_TRUE(rec.posts.empty());
}

TEST_F(ControlTest, ADragMovesTheCentreBySixtyPixelsOfZoomUnits) {
    const CVPoint centre = St().m_center;
    EXPECT_EQ(control.OnLButtonDown(CVPoint(100, 100)), 1);
    EXPECT_EQ(control.m_core.m_bDrawEnabled, 0);
    EXPECT_EQ(control.OnMouseMove(CVPoint(130, 100)), 1);
    EXPECT_EQ(control.OnLButtonUp(CVPoint(160, 100)), 1);
    // The map follows the finger to the right, so the centre moves left: 60 pixels at 4 units each
    // are 240.
    EXPECT_EQ(St().m_center.x, centre.x - 60 * 4);
    EXPECT_EQ(St().m_center.y, centre.y);
    EXPECT_EQ(control.m_core.m_bDrawEnabled, 1);
    // The last movement (30 px) starts a fling.
    EXPECT_EQ(rec.Posted(8008), 1);
    EXPECT_EQ(control.m_previous.x, 0);
}

TEST_F(ControlTest, TouchesAreTakenRelativeToTheWindow) {
    CVWnd wnd;
    wnd.CreateVWindow(&wnd, 0, nullptr);
    CVSize size(kW, kH);
    wnd.SetVWindowParam(CVPoint(0, 100), size);
    env.man()->m_pWnd = &wnd;
    const CVPoint centre = St().m_center;
    control.OnLButtonDown(CVPoint(100, 200));
    // The window begins at y 100, so a touch at 200 on the screen is at 100 inside it.
    EXPECT_EQ(control.m_dragStart.y, 100);
    control.OnLButtonUp(CVPoint(100, 240));
    // The finger goes down by 40 pixels and the centre's y grows by 160, as map y points up while
    // screen y points down.
    EXPECT_EQ(St().m_center.y, centre.y + 40 * 4);
    // The window is a local of this test, so the manager must let go of it before it is destroyed.
    env.man()->m_pWnd = nullptr;
}

TEST_F(ControlTest, HugeTouchPointsFromJavaDoNotOverflow) {
    // The lowest int is written as a subtraction because 2147483648 does not fit in an int. The
    // distance between the two touches does not fit either, and signed overflow is undefined.
    control.OnLButtonDown(CVPoint(-2147483647 - 1, 2147483647));
    control.OnLButtonUp(CVPoint(2147483647, -2147483647 - 1));
    // Saturated instead of wrapped: the view stays inside its clamps.
    EXPECT_LE(St().m_center.x, 29360128);
    EXPECT_GE(St().m_center.x, -29360128);
}

TEST_F(ControlTest, AFailedImageRequestIsRequestedAgainUnlessDragging) {
    control.m_core.m_reqMan.SetMapDownLoadState(1);
    control.OnLButtonDown(CVPoint(100, 100));
    EXPECT_EQ(control.MsgProc(1004, 1, 0), -1);
    EXPECT_EQ(control.m_core.m_reqMan.GetMapDownLoadState(), 0);
    EXPECT_EQ(rec.layerReqs, 0);
    control.OnLButtonUp(CVPoint(100, 100));
    // Discards requests made by the touch up, so the count below belongs to the failure message.
    rec.Clear();
    control.m_core.m_reqMan.SetMapDownLoadState(1);
    EXPECT_EQ(control.MsgProc(1006, 1, 0), -1);
    EXPECT_EQ(control.m_core.m_reqMan.GetMapDownLoadState(), 0);
    EXPECT_GE(rec.layerReqs, 3);
    rec.Clear();
    // These two messages also return -1 but must not trigger new requests.
    EXPECT_EQ(control.MsgProc(1007, 1, 0), -1);
    EXPECT_EQ(control.MsgProc(8011, 1, 0), -1);
    EXPECT_EQ(rec.layerReqs, 0);
}

TEST_F(ControlTest, FlingStepsArriveThroughTheEngineBus) {
    control.m_core.MoveSlowDown(CVPoint(0, 0), CVPoint(0, 40));
    const int y = St().m_center.y;
    control.MsgProc(8008, 0, 0);
    // The first step of a 40 pixel fling is 17 pixels, or 68 map units.
    EXPECT_EQ(St().m_center.y, y + 17 * 4);
}

TEST_F(ControlTest, ForwardersReachTheCore) {
    // Level 20 is cut to the highest level, 18.
    control.ZoomTo(20, 0, 1);
    EXPECT_EQ(control.GetZoomLevel(), 18);
    control.ZoomOut(2);
    EXPECT_EQ(control.GetZoomLevel(), 16);
    // At level 16 this bound is exactly kW pixels wide and fills the window. One level further in
    // it would be twice as wide.
    control.ZoomToBound(CVRect(0, 0, 4 * kW, kH));
    EXPECT_EQ(control.GetZoomLevel(), 16);
    control.MoveTo(CVPoint(123456, 654321), 0, 1, 1);
    EXPECT_EQ(control.GetMapCenter().x, 123456);
    const tagMBR b = control.GetViewBound();
    EXPECT_EQ(b.minx, St().m_nGridLeft * 100);
    EXPECT_EQ(b.maxy, St().m_nGridTop * 100);
    EXPECT_EQ(control.GetMapViewRect().Width(), 0);
}

// The GBK names must match from the first byte to the last: neither a prefix nor a name with
// something appended counts.
TEST(CityHasITSTest, OnlyWholeNamesOfTheTable) {
    zmtest::EngineEnv env;
    const struct {
        const char* gbk;
        int expected;
    } cases[] = {
        {"\xB1\xB1\xBE\xA9", 1},              // Beijing
        {"\xB1\xB1\xBE\xA9\xCA\xD0", 1},      // Beijing Shi
        {"\xB3\xA3\xD6\xDD\xCA\xD0", 1},      // Changzhou Shi
        {"\xB1\xB1", 0},                      // a prefix
        {"\xB1\xB1\xBE\xA9\xCA\xD0\xCA\xD0", 0},
        {"\xC9\xCF\xBA\xA3", 0},              // Shanghai without Shi
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CMapControl::CityHasITS(CVString(c.gbk)), c.expected) << c.gbk;
}

}  // namespace
