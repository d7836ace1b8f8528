/*
 * Tests how the map view moves and zooms: animated moves, flings, zooms, drags, continuous moves
 * and moves along a line. The core advances some movements by posting itself a step message; the
 * harness records it, and the test plays the Java side by calling the matching handler. Results
 * are read from the process-wide map state and from the recorded posts, sends and callbacks. Start
 * clears those records after setting the view up, so counts cover only what the test does. The
 * clock is faked, so no test waits for real time.
 */
#include "ViewHarness.h"

using namespace zmengine;
using zmtest::ViewHarness;

namespace {

class AnimTest : public ViewHarness {
protected:
    // Hands every step message posted since the last call back to the core,
    // as Java would, and records how far the centre moved in pixels.
    std::vector<int> Drive(CMapCore& core, unsigned int step, int axisX = 1) {
        std::vector<int> moved;
        // An index rather than an iterator, because the handlers below append to rec.posts while
        // it is being walked.
        size_t seen = 0;
        // The limit of 100 rounds keeps a step that reposts itself without end from hanging the
        // test.
        for (int guard = 0; guard < 100; ++guard) {
            bool again = false;
            for (; seen < rec.posts.size(); ++seen)
                if (rec.posts[seen].message == step) again = true;
            if (!again) break;
            const CVPoint before = St().m_center;
            if (step == 8015) core.OnMoveTo();
            if (step == 8008) core.OnMoveSlowDown();
            // Dividing by the map units per pixel turns the shift into whole pixels, so expected
            // lists hold at any level.
            const int z = St().m_nZoomUnits;
            moved.push_back(axisX ? (St().m_center.x - before.x) / z : (St().m_center.y - before.y) / z);
        }
        return moved;
    }
};

TEST_F(AnimTest, AnimatedMoveCoversAFifthOfTheRestUntilFivePixelsRemain) {
    CMapCore core;
    Start(core, CVPoint(1000000, 2000000), 17);  // 2 map units per pixel
    const CVPoint target(1000000 + 100 * 2, 2000000);
    core.MoveTo(target, 1, 1, 1);
    // MoveTo takes the first step itself, before any message is handed back, so that step is
    // measured here and put in front of the list.
    std::vector<int> moved = {(St().m_center.x - 1000000) / 2};
    const std::vector<int> rest = Drive(core, 8015);
    moved.insert(moved.end(), rest.begin(), rest.end());
    // Each step is a fifth of the rest, rounded down: 100 gives 20, 80 gives 16, 64 gives 12.
    // After sixteen steps 95 pixels are done, and the last 5 are covered in one go.
    const std::vector<int> expected = {20, 16, 12, 10, 8, 6, 5, 4, 3, 3, 2, 2, 1, 1, 1, 1, 5};
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(St().m_center.x, target.x);
    EXPECT_EQ(St().m_center.y, target.y);
    EXPECT_EQ(rec.Sent(8020), 1);
    EXPECT_EQ(rec.sends.back().message, 8020u);
    // Seventeen steps need sixteen messages, since the last one lands and posts nothing more.
    EXPECT_EQ(rec.Posted(8015), 16);
    EXPECT_GE(rec.layerReqs, 3);  // the layers are requested where the move ends
}

TEST_F(AnimTest, ShortOrUnanimatedMovesLandAtOnce) {
    const struct {
        int dx, animate, redraw, moveDone;
    } cases[] = {{5, 1, 1, 1}, {200, 0, 1, 0}, {200, 1, 0, 1}};
    // At level 18 a pixel is one map unit, so dx = 5 is already within the landing distance. The
    // third row asks for animation without a redraw and also lands at once, with message 8020 but
    // no message 9.
    for (const auto& c : cases) {
        CMapCore core;
        Start(core, CVPoint(0, 0), 18);
        core.MoveTo(CVPoint(c.dx, -c.dx), c.animate, 1, c.redraw);
        EXPECT_EQ(St().m_center.x, c.dx) << c.dx;
        EXPECT_EQ(St().m_center.y, -c.dx) << c.dx;
        EXPECT_EQ(rec.Posted(8015), 0) << c.dx;
        EXPECT_EQ(rec.Sent(8020), c.moveDone) << c.dx;
        EXPECT_EQ(rec.Sent(9), c.redraw) << c.dx;
    }
}

TEST_F(AnimTest, FlingStartsAtThirtyPixelsAndSlowsDown) {
    {
        CMapCore core;
        Start(core, CVPoint(0, 0), 18);
        // The drag is 29 pixels on each axis, about 41 along the diagonal, and still starts no
        // fling: the limit of 30 applies per axis.
        core.MoveSlowDown(CVPoint(100, 100), CVPoint(129, 71));
        EXPECT_EQ(rec.Posted(8008), 0);
        EXPECT_EQ(rec.Sent(9), 1);
    }
    CMapCore core;
    Start(core, CVPoint(0, 0), 16);
    core.MoveSlowDown(CVPoint(100, 100), CVPoint(130, 100));
    ASSERT_EQ(rec.Posted(8008), 1);
    const std::vector<int> moved = Drive(core, 8008);
    // A drag to the east moves the centre west.
    const std::vector<int> expected = {-17, -16, -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5};
    EXPECT_EQ(moved, expected);
    // MoveSlowDown posts the first message and twelve of the thirteen steps post another; the step
    // of 5 pixels ends the fling.
    EXPECT_EQ(rec.Posted(8008), 13);
    EXPECT_GE(rec.layerReqs, 3);
    EXPECT_EQ(core.m_pPoiLayer->m_bShow, 1);
}

TEST_F(AnimTest, StopMoveSlowEndsAFlingAndARunningMove) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 18);
    core.MoveTo(CVPoint(1000, 0), 1, 1, 1);
    // The first step has already gone a fifth of the way, to 200.
    const int x = St().m_center.x;
    core.StopMoveSlow(0);
    // Stopping with 0 makes the present centre the target, so a step message still under way has
    // nowhere left to go.
    EXPECT_EQ(core.m_moveTarget.x, x);
    rec.Clear();
    core.OnMoveTo();
    EXPECT_EQ(St().m_center.x, x);
    EXPECT_EQ(rec.Sent(8020), 1);
    core.MoveTo(CVPoint(5000, 0), 1, 1, 1);
    core.StopMoveSlow(1);  // jumps to the target
    EXPECT_EQ(St().m_center.x, 5000);
}

TEST_F(AnimTest, ZoomLevelsAreClampedAndReported) {
    const int cases[][2] = {{20, 18}, {18, 18}, {1, 3}, {12, 12}};
    // Requests are held to levels 3 to 18. The last row asks for the current level, for which no
    // callback 505 is expected.
    for (const auto& c : cases) {
        CMapCore core;
        Start(core, CVPoint(0, 0), 12);
        core.ZoomTo(c[0], 1, 0, 1);
        EXPECT_EQ(St().m_nLevel, c[1]) << c[0];
        // Level 18 has one map unit per pixel and each level below doubles it, so level 12 has 64.
        EXPECT_EQ(St().m_nZoomUnits, 1 << (18 - c[1])) << c[0];
        EXPECT_EQ(rec.Posted(9), 1) << c[0];
        const bool reported = !rec.calls.empty() && rec.calls.back() == std::vector<int>({505, c[1], 0});
        EXPECT_EQ(reported, c[1] != 12) << c[0];
        EXPECT_EQ(core.m_bDrawEnabled, 1);
    }
}

TEST_F(AnimTest, ZoomToBoundHalvesTheLargerSide) {
    const struct {
        CVRect bound;
        int level;
    } cases[] = {
        {CVRect(0, 0, 4 * kW, kH), 16},
        {CVRect(100, 100, 100 + kW, 100 + kH), 18},
        {CVRect(-8 * kW, 0, 0, -kH), 15},
        {CVRect(0, 0, 0, 5000), -1},  // empty at the origin: nothing
    };
    // A bound 1920 wide is four screens of 480, which takes two halvings: 18 - 2 = 16. Eight
    // screens take three and give 15. The rows with negative coordinates or a flipped height
    // follow the same rule, and -1 marks a bound that leaves level 12 as it is.
    for (const auto& c : cases) {
        CMapCore core;
        Start(core, CVPoint(0, 0), 12);
        core.ZoomToBound(c.bound);
        EXPECT_EQ(St().m_nLevel, c.level < 0 ? 12 : c.level) << c.level;
        // Only the level changes; the centre stays at 0 even for a bound that lies elsewhere.
        EXPECT_EQ(St().m_center.x, 0);
    }
}

TEST_F(AnimTest, PointZoomBeyondTheLastLevelDoesNothing) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 18);
    // Unlike ZoomTo, which brings 20 down to 18, a level out of range is refused here without a
    // message or callback.
    core.PointZoom(19, CVPoint(10, 10));
    EXPECT_EQ(St().m_nLevel, 18);
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_TRUE(rec.sends.empty());
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(AnimTest, PointZoomKeepsThePointWhereItIs) {
    CMapCore core;
    Start(core, CVPoint(4000000, 3000000), 12);
    core.PointZoom(13, CVPoint(kW / 2, kH / 2));
    EXPECT_EQ(St().m_nLevel, 13);
    EXPECT_EQ(St().m_center.x, 4000000);
    EXPECT_EQ(St().m_center.y, 3000000);
    // The clock stands still in this test, so no frame counts as slow and the animation runs to
    // its end.
    EXPECT_EQ(rec.Sent(9), 9 + 1 + 1);
    EXPECT_EQ(rec.calls.back(), std::vector<int>({505, 13, 0}));

    // Off centre, the map point under the finger stays under it.
    const CVPoint p(100, 200);
    // The point is 140 pixels left of and 200 above the screen centre, so the centre has to shift
    // to hold it. It must be read before the zoom, as the conversion uses the current state.
    const CVPoint before = St().ScrPtToGeoPoint(p);
    core.PointZoom(14, p);
    const CVPoint after = St().ScrPtToGeoPoint(p);
    // Rounding may cost up to one pixel, which is 16 map units at level 14.
    EXPECT_LE(std::abs(after.x - before.x), St().m_nZoomUnits);
    EXPECT_LE(std::abs(after.y - before.y), St().m_nZoomUnits);
}

TEST_F(AnimTest, ASlowZoomFrameSwitchesAnimationsOffForGood) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 10);
    rec.tickStep = 1;  // fast frames: ten per level
    core.ZoomTo(11, 1, 1, 1);
    EXPECT_EQ(rec.Sent(9), 10);
    EXPECT_EQ(core.m_bAnimAllowed, 1);
    rec.Clear();
    rec.tickStep = 81;  // each frame takes 81 ms
    core.ZoomTo(13, 1, 1, 1);
    // The first slow frame cuts the animation short, yet the view still reaches level 13.
    EXPECT_EQ(rec.Sent(9), 1);
    EXPECT_EQ(core.m_bAnimAllowed, 0);
    EXPECT_EQ(St().m_nLevel, 13);
    rec.Clear();
    rec.tickStep = 1;
    core.ZoomTo(12, 1, 1, 1);
    // Although the clock is fast again, no frames are sent; a single posted redraw takes their
    // place.
    EXPECT_EQ(rec.Sent(9), 0);
    EXPECT_EQ(rec.Posted(9), 1);
    EXPECT_EQ(St().m_nLevel, 12);
}

TEST_F(AnimTest, DragShiftMovesTheFrameNotTheCentre) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 18);
    core.StartMove();
    // Read after StartMove, so that only the two Move calls are measured: 30 + 10 = 40 and -10 + 5
    // = -5.
    const CVSize offset = St().m_screenOffset;
    core.Move(CVPoint(100, 100), CVPoint(130, 90));
    core.Move(CVPoint(130, 90), CVPoint(140, 95));
    EXPECT_EQ(core.m_dragOffset.x, 40);
    EXPECT_EQ(core.m_dragOffset.y, -5);
    EXPECT_EQ(St().m_screenOffset.cx, offset.cx - 40);
    EXPECT_EQ(St().m_center.x, 0);
    EXPECT_EQ(core.m_bDrawEnabled, 0);
}

TEST_F(AnimTest, KeepMoveStepsOnTheEngineBusUntilStopped) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 18);
    core.KeepMove(CVPoint(2, 0));
    // If this second call were accepted, there would be two posts and the centre would also drift
    // vertically.
    core.KeepMove(CVPoint(0, 9));  // one runs already
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_EQ(rec.posts[0].bus, 1);
    EXPECT_EQ(rec.posts[0].message, 8009u);
    // The speed grows by one pixel a step and the centre runs against it: -2, -5, -9.
    const int steps[] = {2, 3, 4};
    int x = 0;
    for (int s : steps) {
        core.OnKeepMove();
        x -= s;
        EXPECT_EQ(St().m_center.x, x);
    }
    EXPECT_EQ(core.m_pRouteLayer->m_bShow, 1);
    core.StopKeepMove();
    // Clearing here means that the layer requests counted below come from the final OnKeepMove
    // alone.
    rec.Clear();
    core.OnKeepMove();  // the step already posted ends it
    EXPECT_EQ(rec.posts.size(), 0u);
    EXPECT_EQ(core.m_bDrawEnabled, 1);
    EXPECT_GE(rec.layerReqs, 3);
}

TEST_F(AnimTest, LineMoveWalksThePathPartByPart) {
    CMapCore core;
    Start(core, CVPoint(0, 0), 18);
    CComplexPt point(_VPoint{30000, 40000});
    point.SetType(1);
    core.MoveTo(point, 1);
    // Geometry coordinates are a hundred times the map units, so 30000 becomes 300.
    EXPECT_EQ(core.m_moveTarget.x, 300);
    EXPECT_EQ(core.m_moveTarget.y, 400);

    // A short line goes to its far end in the walking direction.
    CComplexPt line;
    line.SetType(2);
    CVPointArray pts;
    for (int i = 0; i < 3; ++i) pts.SetAtGrow(i, _VPoint{i * 100000, 0});
    line.AddPart(&pts);
    core.MoveTo(line, 1);
    EXPECT_EQ(core.m_moveTarget.x, 2000);
    core.MoveTo(line, 0);
    // With 0 the walk runs backwards, so the target is the first point of the line.
    EXPECT_EQ(core.m_moveTarget.x, 0);
    EXPECT_EQ(core.m_linePath.Current(), nullptr);
    // No path is left over and no follow-up step is posted, because one move covers the whole
    // line.
    EXPECT_EQ(rec.Posted(8016), 0);
}

}  // namespace
