/*
 * Checks the view arithmetic of CMapCore: tile division, zoom units, centre clamps, grid edges,
 * screen-to-map conversion and the test for leaving the requested tiles. Each view test builds a
 * core, lets View set centre, level and screen size, then reads the recomputed CMapStates. The
 * state is a static member of CMapCore, so a test must set all it relies on. Expected values are
 * worked by hand, mostly from tiles of 256 pixels and a 480 by 800 screen.
 */
#include <gtest/gtest.h>

#include "MapCore.h"
#include "ViewTestUtil.h"

using zmengine::CMapCore;
using zmengine::CMapStates;
using zmengine::CVPoint;
using zmengine::CVRect;
using zmengine::MapTileDiv;

namespace {

struct DivCase {
    long long value, span;
    int expected;
};

// The rule is truncation, then one less for a negative dividend. So -256 gives -2 and not -1,
// while -999600 / 256 = -3904.7 truncates to -3904 and gives -3905.
TEST(MapTileDivTest, NegativeDividendsRoundOneLower) {
    const DivCase cases[] = {
        {0, 256, 0},     {255, 256, 0},   {256, 256, 1},   {-1, 256, -1},   {-255, 256, -1},
        {-256, 256, -2}, {-257, 256, -2}, {-512, 256, -3}, {-999600, 256, -3905},
    };
    for (const DivCase& c : cases) EXPECT_EQ(MapTileDiv(c.value, c.span), c.expected) << c.value;
}

// One view set up as the core does it and recomputed.
CMapStates& View(CMapCore& core, CVPoint centre, int level, int w = 480, int h = 800) {
    return zmtest::SetTestView(core, centre, level, w, h);
}

TEST(MapCoreViewTest, ZoomUnitsPerLevel) {
    CMapCore core;
    const int levels[][2] = {{18, 1}, {17, 2}, {10, 256}, {3, 32768}};
    for (const auto& l : levels) {
        // Units per pixel double with each level below 18, so level 10 gives 2 to the power 8 =
        // 256.
        CMapCore::m_mapStates.m_nLevel = l[0];
        EXPECT_EQ(core.GetZoomUnits(), l[1]);
    }
}

struct BoundCase {
    const char* name;
    CVPoint centre;
    int level;
    int centreX, centreY, gridTop, gridBottom, topRow;
};

// In the level 18 south case the lower view edge is -31812720 - 400 = -31813120, which is exactly
// the grid bottom. The north cases meet the grid top in the same way. The last check ties grid
// height to five rows at any zoom.
TEST(MapCoreViewTest, BoundsGridAndClamps) {
    const BoundCase cases[] = {
        {"east clamp", CVPoint(30000000, 0), 18, 29360128, 0, 512, -768, 1},
        {"south level 18", CVPoint(0, -40000000), 18, 0, -31812720, -31811840, -31813120, -124266},
        {"north level 18", CVPoint(0, 40000000), 18, 0, 31812720, 31813120, 31811840, 124269},
        {"south level 3", CVPoint(0, -40000000), 3, 0, -20447232, 8388608, -33554432, 0},
        {"north level 3", CVPoint(0, 40000000), 3, 0, 20447232, 33554432, -8388608, 3},
        // A grid wholly south of the equator stays where the view is.
        {"southern view", CVPoint(0, -1000000), 18, 0, -1000000, -999424, -1000704, -3905},
    };
    for (const BoundCase& c : cases) {
        CMapCore core;
        CMapStates& st = View(core, c.centre, c.level);
        EXPECT_EQ(st.m_center.x, c.centreX) << c.name;
        EXPECT_EQ(st.m_center.y, c.centreY) << c.name;
        EXPECT_EQ(st.m_nGridTop, c.gridTop) << c.name;
        EXPECT_EQ(st.m_nGridBottom, c.gridBottom) << c.name;
        EXPECT_EQ(st.m_gridTopRight.y, c.gridTop) << c.name;
        EXPECT_EQ(st.m_nTopRow, c.topRow) << c.name;
        EXPECT_EQ(st.m_nGridTop - st.m_nGridBottom, 5 * 256 * st.m_nZoomUnits) << c.name;
    }
}

TEST(MapCoreViewTest, ClampedCentreGivesTheViewBounds) {
    CMapCore core;
    CMapStates& st = View(core, CVPoint(30000000, 0), 18);
    // The edges must come from the clamped centre; the asked one would put the left edge at
    // 29999760.
    EXPECT_EQ(st.m_nViewLeft, 29360128 - 240);
    EXPECT_EQ(st.m_nViewRight, 29360128 + 240);
    EXPECT_EQ(st.m_nViewTop, 400);
    EXPECT_EQ(st.m_nViewBottom, -400);
    EXPECT_EQ(st.m_nLeftCol, (29360128 - 240) / 256);
}

TEST(MapCoreViewTest, SouthernViewOffsetsAndConversions) {
    CMapCore core;
    CMapStates& st = View(core, CVPoint(0, -1000000), 18);
    EXPECT_EQ(core.m_nGridCols, 3);
    EXPECT_EQ(core.m_nGridRows, 5);
    EXPECT_EQ(st.m_nGridLeft, -256);
    EXPECT_EQ(st.m_nGridRight, 512);
    // The offsets are view edge against grid edge: -240 - (-256) = 16 across, and -999424 -
    // (-999600) = 176 down.
    EXPECT_EQ(st.m_screenOffset.cx, 16);
    EXPECT_EQ(st.m_screenOffset.cy, 176);

    struct {
        CVPoint screen, map;
    } pairs[] = {
        {CVPoint(240, 400), CVPoint(0, -1000000)},
        {CVPoint(0, 0), CVPoint(-240, -999600)},
        {CVPoint(479, 799), CVPoint(239, -1000399)},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(core.ScrPtToGeoPoint(p.screen), p.map);
        EXPECT_EQ(core.GeoPointToScrpt(p.map), p.screen);
        // A fractional x goes down, not towards zero: -240 + 0.75 = -239.25 must still land on
        // screen column 0.
        EXPECT_EQ(st.GeoPointToScrpt(zmengine::_VDPoint{p.map.x + 0.75, p.map.y - 0.0}), p.screen);
        // Hundredths are cut towards zero, so -100000099 still means -1000000.
        EXPECT_EQ(st.Geo100PointToScrpt(CVPoint(p.map.x * 100, p.map.y * 100 - 99)), p.screen);
    }
    // Left of the grid the division rounds one further down.
    EXPECT_EQ(core.GeoPointToScrpt(CVPoint(-257, -1000000)).x, -18);
}

TEST(MapCoreViewTest, ConversionsAtCoarseLevelAndOffsetScreen) {
    CMapCore core;
    CMapStates& st = View(core, CVPoint(1000000, 2000000), 10, 480, 800);
    st.m_screenRect = CVRect(10, 20, 490, 820);
    const CVPoint map = core.ScrPtToGeoPoint(CVPoint(250, 420));
    EXPECT_EQ(map, CVPoint(1000000, 2000000));
    EXPECT_EQ(core.GeoPointToScrpt(map), CVPoint(250, 420));
    // One pixel right and one up adds 256 to both coordinates, because map y grows upwards while
    // screen y grows downwards.
    EXPECT_EQ(core.ScrPtToGeoPoint(CVPoint(251, 419)), CVPoint(1000256, 2000256));
}

TEST(MapCoreViewTest, NeedReCalWhenTheViewLeavesTheRequestedTiles) {
    CMapCore core;
    CMapStates& st = View(core, CVPoint(0, -1000000), 18);
    st.m_nReqMinCol = -1;
    st.m_nReqMaxCol = 0;
    st.m_nReqMinRow = -3908;
    st.m_nReqMaxRow = -3905;
    EXPECT_EQ(core.NeedReCal(), 0);
    const struct {
        int dx, dy;
    } moves[] = {{-17, 0}, {17 + 256, 0}, {0, -256}, {0, 200}};
    // Each move pushes one edge out of the range. With dx = -17 the left edge is -257, which is
    // column -2; with dy = 200 the top edge is -999400, which is row -3904.
    for (const auto& m : moves) {
        View(core, CVPoint(m.dx, -1000000 + m.dy), 18);
        st.m_nReqMinCol = -1;
        st.m_nReqMaxCol = 0;
        st.m_nReqMinRow = -3908;
        st.m_nReqMaxRow = -3905;
        EXPECT_EQ(core.NeedReCal(), 1) << m.dx << "," << m.dy;
    }
}

}  // namespace
