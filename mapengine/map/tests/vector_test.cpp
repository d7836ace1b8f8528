// The vector, POI background and location requests on a stored search result.
#include <gtest/gtest.h>

#include <string>

#include "DataDisp.h"
#include "EngineEnv.h"
#include "MapLayer.h"
#include "SearchControl.h"
#include "ViewTestUtil.h"

namespace {

using namespace zmengine;

// A car route of three straight steps with key points at their joins.
tag_CarRouteRst Route(int x0, int y0) {
    tag_CarRouteRst r;
    for (int s = 0; s < 3; ++s) {
        tag_Link step;
        CVArray<_VPoint, _VPoint> pts;
        for (int k = 0; k <= 4; ++k) pts.SetAtGrow(k, _VPoint{(x0 + (s * 4 + k) * 200) * 100, (y0 + s * 300) * 100});
        step.geo.AddPart(&pts);
        r.route.steps.SetAtGrow(s, step);
    }
    return r;
}

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.SetScreen(CVRect(0, 0, 400, 400));
        zmtest::SetTestView(core, CVPoint(12950000, 4830000), 15, 400, 400);
    }
    zmtest::EngineEnv env;
    CMapCore core;
    CSearchControl search;
    tagDataset source, shown;
};

TEST_F(VectorTest, AFocusOnlyChangeRebuildsOnlyTheFocus) {
    tag_CarRouteRst route = Route(12949000, 4830000);
    ASSERT_EQ(search.TransDataAndSave(&route, 20), 1);
    CVectorReq req;
    req.SetData(&source, &shown, &search);
    req.SetDataType(4);
    req.SetRouteIndex(0, 0, 1);
    req.Req();
    const int routeFeatures = source.elements.GetSize();
    ASSERT_GT(routeFeatures, 3);
    ASSERT_GT(shown.elements.GetSize(), routeFeatures);
    const CGeoElement& focus = shown.elements[routeFeatures];
    EXPECT_EQ(focus.attr.style, 66);
    EXPECT_EQ(focus.attr.index, 1);

    // The kept copy is not asked again: an emptied source stays empty.
    source.elements.SetSize(0);
    req.SetRouteIndex(0, 0, 2);
    req.Req();
    EXPECT_EQ(source.elements.GetSize(), 0);
    ASSERT_GT(shown.elements.GetSize(), routeFeatures);
    EXPECT_EQ(shown.elements[routeFeatures].attr.index, 2);
    // Points are kept as grid pixels plus the screen's corner: the route's
    // second step starts 300 map units north of the first.
    const CMapStates& st = CMapCore::m_mapStates;
    const CVPoint want = st.Geo100PointToScrpt(CVPoint(route.route.steps[2].geo.GetPartPt(0, 0).x,
                                                       route.route.steps[2].geo.GetPartPt(0, 0).y));
    EXPECT_EQ(shown.elements[routeFeatures].geometry.GetPartPt(0, 0).x, want.x + st.m_screenOffset.cx);
    EXPECT_EQ(shown.elements[routeFeatures].geometry.GetPartPt(0, 0).y, want.y + st.m_screenOffset.cy);

    // A focus index without a step records the focus as built and adds nothing.
    req.SetRouteIndex(0, 0, 9);
    req.Req();
    EXPECT_EQ(shown.elements.GetSize(), routeFeatures);
}

TEST_F(VectorTest, PoiFocusGoesOnTopAndNoControlAsksNothing) {
    tag_PoiRst rst;
    for (int i = 0; i < 3; ++i) {
        tag_PoiInfo p;
        std::snprintf(p.uid, sizeof p.uid, "u%d", i);
        p.geo = CComplexPt(_VPoint{(12950000 + i * 500) * 100, 4830000 * 100});
        rst.pois.SetAtGrow(i, p);
    }
    ASSERT_EQ(search.TransDataAndSave(&rst, 11), 1);
    CVectorReq req;
    req.SetData(&source, &shown, &search);
    req.SetDataType(1);
    req.SetPOIIndex(1);
    req.Req();
    ASSERT_EQ(shown.elements.GetSize(), 4);
    EXPECT_EQ(shown.elements[3].attr.index, 1);
    req.SetPOIIndex(7);
    req.Req();
    EXPECT_EQ(shown.elements.GetSize(), 3);

    // No control: the kept copy is converted again, nothing is asked.
    CVectorReq bare;
    tagDataset src2, shown2;
    bare.SetData(&src2, &shown2, nullptr);
    bare.SetDataType(1);
    bare.m_simple = source;
    bare.Req();
    EXPECT_EQ(src2.elements.GetSize(), 0);
    ASSERT_EQ(shown2.elements.GetSize(), 3);
    EXPECT_EQ(shown2.elements[0].geometry.GetPartPt(0, 0).x, shown.elements[0].geometry.GetPartPt(0, 0).x);
}

TEST_F(VectorTest, EmptyKeywordRequestsNothing) {
    PoiBkgCellArray cells;
    tag_PoiBkgDataElem kept;
    kept.tileId[0] = 3;
    cells.SetAtGrow(0, kept);
    CBKGReq req;
    req.m_pCells = &cells;
    req.m_nGridCols = core.m_nGridCols;
    req.m_nGridRows = core.m_nGridRows;
    req.Req();
    EXPECT_EQ(req.m_states.GetCount(), 0);
    ASSERT_EQ(cells.GetSize(), 1);
    EXPECT_EQ(cells[0].tileId[0], 3);
}

TEST_F(VectorTest, BackgroundCellsCoverTheViewEvenWhenLarge) {
    const struct {
        int w, h;
    } screens[] = {{400, 400}, {2560, 2560}};
    for (const auto& s : screens) {
        zmtest::SetTestView(core, CVPoint(12950000, 4830000), 15, s.w, s.h);
        const CMapStates& st = CMapCore::m_mapStates;
        PoiBkgCellArray cells;
        CBKGReq req;
        req.m_pCells = &cells;
        req.m_nGridCols = core.m_nGridCols;
        req.m_nGridRows = core.m_nGridRows;
        req.m_keyword = CVString("park");
        const long long span = 256LL * st.m_nZoomUnits;
        const int i = MapTileDiv(st.m_nViewLeft, span), k = MapTileDiv(st.m_nViewRight, span);
        const int l = MapTileDiv(st.m_nViewBottom, span), j = MapTileDiv(st.m_nViewTop, span);
        for (int pass = 0; pass < 2; ++pass) {
            req.Req();
            ASSERT_EQ(cells.GetSize(), (k - i + 1) * (j - l + 1)) << s.w << " pass " << pass;
            int n = 0;
            for (int c = i; c <= k; ++c)
                for (int r = l; r <= j; ++r, ++n) {
                    EXPECT_EQ(cells[n].tileId[0], 15);
                    EXPECT_EQ(cells[n].tileId[1], c);
                    EXPECT_EQ(cells[n].tileId[2], r);
                }
        }
        if (s.w > 1000) {
            EXPECT_GT(req.m_states.GetCount(), 100);
        }
    }
}

}  // namespace
