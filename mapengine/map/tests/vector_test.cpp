// The vector, POI background and location requests on a stored search result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DataDisp.h"
#include "EngineEnv.h"
#include "MapLayer.h"
#include "SearchControl.h"
#include "GoldenFrame.h"
#include "ViewTestUtil.h"

namespace {

using namespace zmengine;

// A car route of three steps, each going east then turning north, with key
// points at the joins and its start and end.
tag_CarRouteRst Route(int x0, int y0, int east = 800, int north = 600) {
    tag_CarRouteRst r;
    _VPoint at = {x0, y0};
    for (int s = 0; s < 3; ++s) {
        tag_Link step;
        CVArray<_VPoint, _VPoint> pts;
        pts.SetAtGrow(0, _VPoint{at.x * 100, at.y * 100});
        at.x += east;
        pts.SetAtGrow(1, _VPoint{at.x * 100, at.y * 100});
        at.y += north;
        pts.SetAtGrow(2, _VPoint{at.x * 100, at.y * 100});
        step.geo.AddPart(&pts);
        r.route.steps.SetAtGrow(s, step);
        tag_CarRouteKeyPt kp;
        kp.geo = CComplexPt(pts[0]);
        kp.turn = s + 1;
        r.route.keyPoints.SetAtGrow(s, kp);
    }
    r.start.geo = CComplexPt(r.route.steps[0].geo.GetPartPt(0, 0));
    r.end.geo = CComplexPt(_VPoint{at.x * 100, at.y * 100});
    return r;
}

// Writes the frame next to the test and compares it with the committed one;
// ZM_UPDATE_GOLDEN=1 writes the committed one instead.
void ExpectGolden(zmtest::Target& t, const std::string& name) {
    const std::string golden = std::string(ZM_MAP_GOLDEN_DIR) + "/" + name + ".png";
    const std::string frame = ::testing::TempDir() + "/zm_golden_" + name + ".png";
    tagGDIBITMAP* b = t.bitmap.Bitmap();
    const char* update = std::getenv("ZM_UPDATE_GOLDEN");
    const std::string out = update && *update == '1' ? golden : frame;
    ASSERT_EQ(SaveBmp2Png(reinterpret_cast<char*>(b->pBits), b->bmWidth, b->bmHeight, 16, CVString(out.c_str())), 1);
    const std::vector<uint16_t> want = zmtest::Decoded(golden), got = zmtest::Decoded(out);
    if (out == frame) std::remove(frame.c_str());
    ASSERT_FALSE(want.empty()) << golden;
    int differ = 0, first = -1;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        if (want[i] != got[i]) {
            if (first < 0) first = static_cast<int>(i);
            ++differ;
        }
    ASSERT_EQ(want.size(), got.size()) << name;
    EXPECT_EQ(differ, 0) << name << " differs from " << golden << " first at " << first;
}

// The default resources, loaded as the map control loads them.
class Resources {
public:
    explicit Resources(CDataDisp& disp) {
        CVString dir(ZM_MAP_RES_DIR);
        loaded = disp.InitMapDisp(dir) && images.LoadImgRes(dir);
        SetDispImgResMan(&images);
    }
    ~Resources() { SetDispImgResMan(nullptr); }
    CDispImgResMan images;
    bool loaded;
};

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.SetScreen(CVRect(0, 0, 400, 400));
        zmtest::SetTestView(core, CVPoint(12950000, 4830000), 15, 400, 400);
    }
    // The car route stored and shown with its second step focused.
    void ShowCarRoute(tag_CarRouteRst& route, CVectorReq& req) {
        ASSERT_EQ(search.TransDataAndSave(&route, 20), 1);
        req.SetData(&source, &shown, &search);
        req.SetDataType(4);
        req.SetRouteIndex(0, 0, 1);
        req.Req();
    }
    zmtest::EngineEnv env;
    CMapCore core;
    CSearchControl search;
    tagDataset source, shown;
};

TEST_F(VectorTest, AFocusOnlyChangeRebuildsOnlyTheFocus) {
    tag_CarRouteRst route = Route(12949000, 4830000);
    CVectorReq req;
    ShowCarRoute(route, req);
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

// New data (here a bus route with no scheme to focus) draws no focus left
// from the route before, even when the focus asked for is the reset one.
TEST_F(VectorTest, NewDataDropsTheFocusOfTheDataBefore) {
    tag_CarRouteRst route = Route(12949000, 4830000);
    CVectorReq req;
    ShowCarRoute(route, req);
    // Back to the reset focus: a car route focuses its first step for it.
    req.SetRouteIndex(0, 255, 0);
    req.Req();
    const int routeFeatures = source.elements.GetSize();
    ASSERT_GT(shown.elements.GetSize(), routeFeatures);

    req.SetDataType(5);
    req.m_bDataChanged = 1;
    req.Req();
    EXPECT_EQ(source.elements.GetSize(), 0);
    EXPECT_EQ(shown.elements.GetSize(), 0);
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

TEST_F(VectorTest, GoldenPlaceSearchRouteAndBackground) {
    CDataDisp disp;
    Resources res(disp);
    ASSERT_TRUE(res.loaded);
    const CMapStates& st = CMapCore::m_mapStates;
    const CVPoint c = st.m_center;
    const int z = st.m_nZoomUnits;

    // Places around the centre, the second one focused.
    tag_PoiRst places;
    for (int i = 0; i < 5; ++i) {
        tag_PoiInfo p;
        p.geo = CComplexPt(_VPoint{(c.x + (i - 2) * 60 * z) * 100, (c.y + ((i * 37) % 5 - 2) * 40 * z) * 100});
        places.pois.SetAtGrow(i, p);
    }
    tag_CarRouteRst route = Route(c.x - 150 * z, c.y - 150 * z, 90 * z, 70 * z);
    PoiBkgCellArray cells;
    tag_PoiBkgDataElem cell;
    for (int i = 0; i < 6; ++i) {
        tag_PoiBkgBaseData poi;
        poi.x = c.x + (i - 3) * 50.0 * z;
        poi.y = c.y + 150.0 * z - (i % 2) * 30.0 * z;
        cell.pois.SetAtGrow(i, poi);
    }
    cells.SetAtGrow(0, cell);

    const struct {
        const char* name;
        int type;
        void* record;
        int resultType;
    } frames[] = {{"place_search", 1, &places, 11}, {"car_route", 4, &route, 20}, {"poi_background", 0, nullptr, 0}};
    for (const auto& f : frames) {
        zmtest::Target t(400, 400);
        CVRect all(0, 0, 400, 400);
        t.dc.EraseBackgrond(all, 0xEF5B);
        if (f.record) {
            ASSERT_EQ(search.TransDataAndSave(f.record, f.resultType), 1);
            CVectorReq req;
            CVectorDraw draw;
            tagDataset src, shown;
            req.SetData(&src, &shown, &search);
            draw.SetData(&src, &shown);
            draw.SetDispObj(&disp);
            req.SetDataType(static_cast<uint8_t>(f.type));
            req.SetPOIIndex(1);
            req.SetRouteIndex(0, 0, 1);
            req.Req();
            draw.Draw(&t.dc);
        } else {
            CBKGDraw draw;
            draw.m_pCells = &cells;
            draw.Draw(&t.dc);
        }
        ExpectGolden(t, f.name);
    }
}

}  // namespace
