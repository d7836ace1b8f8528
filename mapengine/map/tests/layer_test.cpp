/*
 * Checks the map layers, and the core that holds them, against results worked out by hand. The
 * first tests give single layers counting request and draw objects and look at ownership,
 * visibility, hit testing and distances in a fixed 480 x 800 view. The later ones let
 * CMapCore::Init build the layers and then steer them through the core's control calls. The view
 * lives in the static CMapCore::m_mapStates, which outlasts a test, so each test sets it through
 * SetUp or Init before relying on it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MapCore.h"
#include "MapLayer.h"

using namespace zmengine;

namespace {

// SetUp zeroes these counters, so totals in LayerTest count from the start of a test. g_alive
// rises in constructors and falls in destructors; 0 after a scope closes means no counted object
// was leaked.
int g_alive = 0;
int g_initMem = 0;
int g_clearMem = 0;
int g_reqs = 0;

// The overrides only count, so a test can tell how often the layer calls them while none of the
// base class work runs.
struct CountedGridReq : GridReq {
    CountedGridReq() { ++g_alive; }
    ~CountedGridReq() override { --g_alive; }
    void InitMem() override { ++g_initMem; }
    void ClearMem() override { ++g_clearMem; }
    void Req() override { ++g_reqs; }
};

struct CountedGridDraw : GridDraw {
    CountedGridDraw() { ++g_alive; }
    ~CountedGridDraw() override { --g_alive; }
};

struct CountedVectorReq : CVectorReq {
    CountedVectorReq() { ++g_alive; }
    ~CountedVectorReq() override { --g_alive; }
    void Req() override { ++g_reqs; }
};

struct LayerTest : ::testing::Test {
    void SetUp() override {
        g_alive = g_initMem = g_clearMem = g_reqs = 0;
        // Level 18 at (0, 0) on 480 x 800: screen (sx, sy) is map (sx - 240, 400 - sy).
        core.SetScreen(CVRect(0, 0, 480, 800));
        // This is a reference to static state: the level 17 that the background test leaves behind
        // would reach the next test if it were not set again here.
        CMapStates& st = CMapCore::m_mapStates;
        st.m_center = CVPoint(0, 0);
        st.m_nLevel = 18;
        st.m_nZoomUnits = core.GetZoomUnits();
        core.CalTheBound();
        core.CalScreeDif();
    }
    // Inverse of the mapping noted in SetUp, so tests can be written in map units. The y axis
    // flips: map (3, 4) becomes screen (243, 396).
    static CVPoint Screen(int mx, int my) { return CVPoint(mx + 240, 400 - my); }
    CMapCore core;
};

TEST_F(LayerTest, GridLayerOwnsWhatItIsGivenAndSharesItsLists) {
    {
        CGridLayer layer;
        CountedGridReq* first = V_New<CountedGridReq>();
        // The layer takes ownership here, so the test never deletes the object itself.
        layer.SetReqObj(first);
        layer.SetDrawObj(V_New<CountedGridDraw>());
        EXPECT_EQ(g_alive, 2);
        // Both objects point at the layer's own lists rather than at copies, so what one of them
        // changes is seen through the layer.
        EXPECT_EQ(first->m_pTiles, &layer.m_tiles);
        EXPECT_EQ(layer.m_pDraw->m_pShow, &layer.m_show);
        EXPECT_EQ(layer.m_tiles.GetSize(), 12);
        // Replacing the request deletes the old one: 2 + 1 - 1 leaves 2 alive. From here on first
        // dangles and must not be read.
        layer.SetReqObj(V_New<CountedGridReq>());
        EXPECT_EQ(g_alive, 2);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST_F(LayerTest, GridLayerBuffersFollowOnlyChangesOfShow) {
    CGridLayer layer;
    layer.SetReqObj(V_New<CountedGridReq>());
    // Running totals after each Show call. A new layer is already shown, so the first Show(1)
    // changes nothing; hiding clears once, showing again initialises once, and repeated values add
    // nothing.
    const struct {
        int show, initMem, clearMem;
    } steps[] = {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 1, 1}, {1, 1, 1}};
    for (const auto& s : steps) {
        layer.Show(s.show);
        EXPECT_EQ(g_initMem, s.initMem);
        EXPECT_EQ(g_clearMem, s.clearMem);
    }
    // The layer is shown after the last step, so this request counts; the one after Show(0) does
    // not, which leaves the total at 1.
    layer.Req();
    layer.Show(0);
    layer.Req();
    EXPECT_EQ(g_reqs, 1);
}

TEST_F(LayerTest, VectorLayerRequestsOnlyWithARequestWhileShown) {
    CVectorLayer layer;
    // No request object is set yet, so this must return without calling anything.
    layer.Req();
    layer.SetReqObj(V_New<CountedVectorReq>(), nullptr);
    EXPECT_EQ(layer.m_pReq->m_pSource, &layer.m_first);
    layer.Req();
    layer.Show(0);
    layer.Req();
    EXPECT_EQ(g_reqs, 1);
    // The layer passes the type on to its request and marks the data as changed, so the request
    // does not keep working with the old type.
    layer.SetDataType(5);
    EXPECT_EQ(layer.m_pReq->m_nDataType, 5);
    EXPECT_EQ(layer.m_pReq->m_bDataChanged, 1);
}

// Builds a one-point feature. Geometry is stored in hundredths of a map unit, hence the factor
// 100, while hits report whole units: 30 is stored as 3000 and comes back as 30.
CGeoElement Feature(int drawType, int style, int mx, int my, int index) {
    CGeoElement el;
    el.attr.drawType = static_cast<uint8_t>(drawType);
    el.attr.style = style;
    el.attr.index = index;
    CVPointArray part;
    // The empty part has to be added first, because AddPartPt addresses an existing part by its
    // index.
    el.geometry.AddPart(&part);
    el.geometry.AddPartPt(0, _VPoint{mx * 100, my * 100});
    return el;
}

TEST_F(LayerTest, VectorHitTestTable) {
    const int t = 12;  // zoom units 1, density unset
    ASSERT_EQ(MapHitFactor(), 12);
    // Taps are offsets from the feature's anchor. A marker is hit from its anchor up to 2t north
    // and t to either side, as its picture stands on the anchor; a plain point is hit within t in
    // all directions. With t = 12, a tap 24 north hits the marker and 25 misses.
    struct Case {
        const char* name;
        int drawType, style, tapDx, tapDy, hit;
    } cases[] = {
        {"marker, t east and 2t north", 1, 5, t, 2 * t, 1},
        {"marker, one unit further north", 1, 5, t, 2 * t + 1, 0},
        {"marker, one unit further east", 1, 5, t + 1, 0, 0},
        {"marker, south of its anchor", 1, 5, 0, -1, 0},
        {"marker style 23, on its anchor", 1, 23, 0, 0, 1},
        {"plain point, t south", 1, 11, -t, -t, 1},
        {"plain point, t + 1 north", 1, 11, 0, t + 1, 0},
        {"line on its point", 2, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CVectorLayer layer;
        CGeoElement el = Feature(c.drawType, c.style, 30, -50, 7);
        layer.m_first.elements.SetAtGrow(0, el);
        Attribute out;
        EXPECT_EQ(layer.ClickOnVector(Screen(30 + c.tapDx, -50 + c.tapDy), out), c.hit) << c.name;
        if (c.hit) {
            EXPECT_EQ(out.index, 7) << c.name;
            EXPECT_EQ(out.position, CVPoint(30, -50)) << c.name;
        }
        // A hidden layer must report no hit even for a tap right on the feature.
        layer.Show(0);
        EXPECT_EQ(layer.ClickOnVector(Screen(30, -50), out), 0) << c.name;
    }
}

TEST_F(LayerTest, BackgroundHitTestFindsTheCellByTruncatedDivision) {
    CBKGLayer layer;
    tag_PoiBkgDataElem cell;
    cell.tileId[0] = 18;
    cell.tileId[1] = 0;  // x / 256 truncates: -100 is in column 0
    cell.tileId[2] = 0;
    tag_PoiBkgBaseData poi;
    std::strcpy(poi.name, "cafe");
    // The uid is filled to its last byte with no terminator, so the check of uid[31] below shows
    // it is copied by length and not as a string.
    std::memset(poi.uid, 'u', sizeof poi.uid);
    poi.x = -100.5;
    poi.y = 50.25;
    cell.pois.SetAtGrow(0, poi);
    layer.m_cells.SetAtGrow(0, cell);
    layer.Show(0);  // asked shown or not
    // The reach is again 12 units around the point, and all five taps fall in cell (0, 0). West of
    // x = -100, 12 units hit and 13 miss. The reported position drops the fractions: (-100.5,
    // 50.25) becomes (-100, 50).
    const struct {
        int mx, my, hit;
    } taps[] = {{-100, 50, 1}, {-112, 50, 1}, {-113, 50, 0}, {-100, 63, 0}, {-100, 39, 1}};
    for (const auto& tp : taps) {
        Attribute out;
        EXPECT_EQ(layer.ClickOnVector(Screen(tp.mx, tp.my), out), tp.hit) << tp.mx << "," << tp.my;
        if (!tp.hit) continue;
        EXPECT_EQ(out.kind, 4);
        EXPECT_EQ(out.name.Compare("cafe"), 0);
        EXPECT_EQ(out.position, CVPoint(-100, 50));
        EXPECT_EQ(out.uid[31], 'u');
    }
    // The cell carries level 18 in tileId[0], so at level 17 it no longer matches and the same tap
    // finds nothing.
    CMapCore::m_mapStates.m_nLevel = 17;
    Attribute out;
    EXPECT_EQ(layer.ClickOnVector(Screen(-100, 50), out), 0);
}

TEST_F(LayerTest, DistanceLayerSumsConsecutiveDistances) {
    CCalDisLayer layer;
    int total = -1;
    layer.AddDispPoint(Screen(0, 0));
    EXPECT_EQ(layer.GetDistanceData(total).GetSize(), 0);
    // One point has no distance, so the list is empty and total keeps the value it had before the
    // call.
    EXPECT_EQ(total, -1);
    layer.AddDispPoint(Screen(3, 4));
    EXPECT_EQ(layer.AddDispPoint(Screen(3, 10)), 3);
    CVArray<int, int>& d = layer.GetDistanceData(total);
    // Three points give two legs: (0, 0) to (3, 4) is 5, and (3, 4) to (3, 10) is 6, together 11.
    ASSERT_EQ(d.GetSize(), 2);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[1], 6);
    EXPECT_EQ(total, 11);
    CVArray<CVPoint, CVPoint&>& mids = layer.GetDisMidPoint();
    ASSERT_EQ(mids.GetSize(), 2);
    // Midpoints are in screen units and truncated: between (240, 400) and (243, 396) lies (241.5,
    // 398), stored as (241, 398).
    EXPECT_EQ(mids[0], CVPoint(241, 398));
    // DelDispPoint drops one point and returns how many remain, RemoveDispPoint empties the list,
    // and deleting from an empty list stays at 0.
    EXPECT_EQ(layer.DelDispPoint(), 2);
    EXPECT_EQ(layer.RemoveDispPoint(), 0);
    EXPECT_EQ(layer.DelDispPoint(), 0);
}

}  // namespace

namespace {

TEST(MapCoreInitTest, SevenLayersInDrawingOrderAndUnInitEmptiesTheList) {
    CMapCore core;
    ASSERT_EQ(core.Init(CVPoint(0, -1000000), CVRect(0, 0, 480, 800), 18), 1);
    ASSERT_EQ(core.m_layers.GetCount(), 7);
    CMapLayer* expected[] = {core.m_pGridLayer, core.m_pTrafficLayer, core.m_pBkgLayer, core.m_pRouteLayer,
                             core.m_pPoiLayer,  core.m_pRgcLayer,     core.m_pLocLayer};
    // Right after Init only the grid and the location layer, first and last in the list, are
    // shown.
    const int shown[] = {1, 0, 0, 0, 0, 0, 1};
    int i = 0;
    for (auto* n = core.m_layers.m_pNodeHead; n; n = n->pNext, ++i) {
        EXPECT_EQ(n->data, expected[i]) << i;
        EXPECT_EQ(n->data->m_bShow, shown[i]) << i;
    }
    EXPECT_EQ(core.m_pRouteLayer->m_nDataType, 5);
    EXPECT_EQ(core.m_pPoiLayer->m_nDataType, 1);
    EXPECT_EQ(core.m_pRgcLayer->m_nDataType, 7);
    EXPECT_EQ(core.m_pGridReq, core.m_pGridLayer->m_pReq);
    EXPECT_EQ(core.m_pTrafficReq, core.m_pTrafficLayer->m_pReq);
    EXPECT_EQ(core.m_pBkgReq->m_nGridCols, 3);
    EXPECT_EQ(core.m_pBkgReq->m_nGridRows, 5);
    EXPECT_EQ(core.m_pBkgReq->m_pCells, &core.m_pBkgLayer->m_cells);
    EXPECT_EQ(core.m_pLocLayer->m_pReq->m_pLoc, &core.m_pLocLayer->m_loc);
    // The view is ready for the first request.
    EXPECT_EQ(CMapCore::m_mapStates.m_nZoomUnits, 1);
    // The view's top edge is -1000000 + 400 = -999600. The next multiple of 256 above it is
    // -999424, and the 176 units between them are the vertical screen offset.
    EXPECT_EQ(CMapCore::m_mapStates.m_nGridTop, -999424);
    EXPECT_EQ(CMapCore::m_mapStates.m_screenOffset.cy, 176);

    EXPECT_EQ(core.UnInit(), 1);
    EXPECT_EQ(core.m_layers.GetCount(), 0);
    EXPECT_EQ(core.m_pGridLayer, nullptr);
    // Init must work again after UnInit, with the grid sized anew for the larger screen and no
    // layers left over from the first round.
    ASSERT_EQ(core.Init(CVPoint(0, 0), CVRect(0, 0, 1080, 1920), 10), 1);
    EXPECT_EQ(core.m_nGridCols, 6);
    EXPECT_EQ(core.m_nGridRows, 9);
    EXPECT_EQ(core.m_layers.GetCount(), 7);
}

}  // namespace

namespace {

TEST(MapCoreControlTest, ClickAsksEveryShownLayerAndKeepsTheLastHit) {
    CMapCore core;
    core.Init(CVPoint(0, 0), CVRect(0, 0, 480, 800), 18);
    CGeoElement poi = Feature(1, 11, 5, 5, 1);
    CGeoElement route = Feature(1, 11, 5, 5, 2);
    CGeoElement rgc = Feature(1, 11, 5, 5, 3);
    core.m_pPoiLayer->m_first.elements.SetAtGrow(0, poi);
    core.m_pRouteLayer->m_first.elements.SetAtGrow(0, route);
    core.m_pRgcLayer->m_first.elements.SetAtGrow(0, rgc);
    Attribute out;
    // On this view the tap is map (5, 5), exactly where the three features lie, so only visibility
    // and asking order decide the result.
    const CVPoint tap(245, 395);
    EXPECT_EQ(core.ClickOnVector(tap, out), 0);  // all hidden after Init
    core.ShowPoi(1);
    core.ShowRoute(1);
    EXPECT_EQ(core.ClickOnVector(tap, out), 1);
    // Both layers are hit and the route overwrites the poi's result, although the route comes
    // before the poi in the drawing list.
    EXPECT_EQ(out.index, 2);
    core.ShowRoute(0);
    core.ShowRGC(1);
    EXPECT_EQ(core.ClickOnVector(tap, out), 1);
    EXPECT_EQ(out.index, 3);
    EXPECT_EQ(core.ClickOnVector(CVPoint(300, 300), out), 0);
}

TEST(MapCoreControlTest, VectorDataTypesSelectTheirLayer) {
    CMapCore core;
    core.Init(CVPoint(0, 0), CVRect(0, 0, 480, 800), 18);
    // Types 1 and 2 share the poi layer and 3 and 6 the route layer, so the loop hides the layer
    // and clears the changed flag before each call; otherwise the previous row could make the next
    // one pass.
    const struct {
        int type;
        CVectorLayer* CMapCore::*layer;
    } cases[] = {{1, &CMapCore::m_pPoiLayer}, {2, &CMapCore::m_pPoiLayer}, {3, &CMapCore::m_pRouteLayer},
                 {6, &CMapCore::m_pRouteLayer}, {7, &CMapCore::m_pRgcLayer}};
    for (const auto& c : cases) {
        CVectorLayer* layer = core.*c.layer;
        layer->Show(0);
        layer->m_pReq->m_bDataChanged = 0;
        core.UpdateVectorData(c.type);
        EXPECT_EQ(layer->m_bShow, 1) << c.type;
        EXPECT_EQ(layer->m_nDataType, c.type) << c.type;
        EXPECT_EQ(layer->m_pReq->m_nDataType, c.type) << c.type;
        EXPECT_EQ(layer->m_pReq->m_bDataChanged, 1) << c.type;
    }
    core.m_pPoiLayer->Show(0);
    // Types 8 and 0 belong to no layer: the hidden poi layer stays hidden and the rgc layer keeps
    // its type 7.
    core.UpdateVectorData(8);
    core.UpdateVectorData(0);
    EXPECT_EQ(core.m_pPoiLayer->m_bShow, 0);
    EXPECT_EQ(core.m_pRgcLayer->m_nDataType, 7);
    core.SetBKGKey(CVString("hotel"));
    EXPECT_EQ(core.m_pBkgReq->m_keyword.Compare("hotel"), 0);
    core.SetRouteIndex(2, 1, 3);
    EXPECT_EQ(core.m_pRouteLayer->m_pReq->m_nFocusIndex, 3);
    core.StartMove();
    EXPECT_EQ(core.m_bDrawEnabled, 0);
    core.StopMove();
    EXPECT_EQ(core.m_bDrawEnabled, 1);
    EXPECT_EQ(core.m_bFirstMove, 1);
}

}  // namespace
