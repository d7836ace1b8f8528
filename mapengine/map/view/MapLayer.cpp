/*
 * Keeps the map's overlays and passes drawing and data requests on to helper objects. Four of the
 * layers hold their data as members and hand the addresses to a request object and a drawer, so
 * both work on the same records; until SetReqObj and SetDrawObj have been called, Req and Draw
 * have nothing to pass on to. The distance layer has no such pair and works on points added from
 * the screen. Tap tests and conversions read the shared CMapCore::m_mapStates, so their results
 * depend on the view at the time of the call.
 */
#include "MapLayer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MapCore.h"

int g_nDensityDpi = 0;
int g_nDpiX = 0;
int g_nDpiY = 0;

namespace zmengine {

// A nonzero g_nDensityDpi decides alone: 120 gives 12, 160 gives 15, 240 gives 23. Otherwise one
// axis above 180 is enough for 23, and that test comes before the low one, so 200 by 90 gives 23.
// With nothing set, both axes are 0 and the result is 12.
int MapHitFactor() {
    if (g_nDensityDpi != 0) {
        if (g_nDensityDpi < 160) return 12;
        if (g_nDensityDpi >= 240) return 23;
        return 15;
    }
    if (g_nDpiX > 180 || g_nDpiY > 180) return 23;
    if (g_nDpiX < 96 || g_nDpiY < 96) return 12;
    return 15;
}

namespace {

// The tolerance is in map units, as a tap is after ScrPtToGeoPoint, so it grows with the zoom
// units: 4 units and factor 15 give 60. The cast comes first so that the product is formed in 64
// bits.
long long HitTolerance() {
    return static_cast<long long>(CMapCore::m_mapStates.m_nZoomUnits) * MapHitFactor();
}

// Markers drawn above their anchor: the tap counts only at or north of it.
bool AnchoredBelow(int style) { return (style >= 1 && style <= 10) || style == 23 || style == 24; }

}  // namespace

// ---- CGridLayer

CGridLayer::CGridLayer() : m_pDraw(nullptr), m_pReq(nullptr) {
    m_tiles.SetSize(12);
    m_show.SetSize(12);
}

// The cast gives the template its type, which a bare nullptr can't. The helpers go in the
// destructor body, before the arrays they point to are destroyed as members.
CGridLayer::~CGridLayer() {
    ReplaceOwned(m_pDraw, static_cast<GridDraw*>(nullptr));
    ReplaceOwned(m_pReq, static_cast<GridReq*>(nullptr));
}

void CGridLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw) m_pDraw->Draw(dc);
}

void CGridLayer::Req() {
    if (m_bShow && m_pReq) m_pReq->Req();
}

// The request's memory follows changes of the flag only: showing a shown layer or hiding a hidden
// one calls neither InitMem nor ClearMem. A layer starts shown, so a first Show(1) doesn't call
// InitMem.
CMapLayer* CGridLayer::Show(int show) {
    if (m_pReq) {
        if (!m_bShow && show) m_pReq->InitMem();
        if (m_bShow && !show) m_pReq->ClearMem();
    }
    m_bShow = show;
    return this;
}

// Passing null drops the request, and passing the one already held keeps it and only sets its data
// again.
void CGridLayer::SetReqObj(GridReq* req) {
    ReplaceOwned(m_pReq, req);
    if (m_pReq) m_pReq->SetData(&m_tiles, &m_show);
}

void CGridLayer::SetDrawObj(GridDraw* draw) {
    ReplaceOwned(m_pDraw, draw);
    if (m_pDraw) m_pDraw->SetData(&m_tiles, &m_show);
}

// ---- CVectorLayer

CVectorLayer::CVectorLayer() : m_pReq(nullptr), m_pDraw(nullptr), m_nDataType(0) {
    // Only the boxes are cleared by memset; the element arrays beside them have constructors and
    // must not be overwritten this way.
    std::memset(&m_first.mbr, 0, sizeof m_first.mbr);
    std::memset(&m_shown.mbr, 0, sizeof m_shown.mbr);
}

CVectorLayer::~CVectorLayer() {
    ReplaceOwned(m_pReq, static_cast<CVectorReq*>(nullptr));
    ReplaceOwned(m_pDraw, static_cast<CVectorDraw*>(nullptr));
}

void CVectorLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw) m_pDraw->Draw(dc);
}

void CVectorLayer::Req() {
    if (m_pReq && m_bShow) m_pReq->Req();
}

void CVectorLayer::SetReqObj(CVectorReq* req, CSearchControl* search) {
    ReplaceOwned(m_pReq, req);
    if (m_pReq) m_pReq->SetData(&m_first, &m_shown, search);
}

void CVectorLayer::SetDrawObj(CVectorDraw* draw) {
    ReplaceOwned(m_pDraw, draw);
    if (m_pDraw) m_pDraw->SetData(&m_first, &m_shown);
}

// The type is passed on only to a request that is already set, so call SetReqObj first. Marking
// the data as changed makes the next Req load again even when the type is the same.
void CVectorLayer::SetDataType(uint8_t type) {
    m_nDataType = type;
    if (!m_pReq) return;
    m_pReq->SetDataType(type);
    m_pReq->m_bDataChanged = 1;
}

void CVectorLayer::UpdateData() {
    if (m_pReq) m_pReq->m_bDataChanged = 1;
}

// Stores the place only. Data type 2 reads it while loading, so UpdateData or SetDataType has to
// follow before a new place is shown.
void CVectorLayer::SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind) {
    if (m_pReq) m_pReq->SetFavPoiInfo(poi, kind);
}

void CVectorLayer::SetRGCIndex(int index) {
    if (m_pReq) m_pReq->SetRGCIndex(index);
}

// Takes effect at the next Req without UpdateData, because the focused POI is fetched again on
// each request of type 1.
void CVectorLayer::SetPOIIndex(int index) {
    if (m_pReq) m_pReq->SetPOIIndex(index);
}

// A new kind or index is noticed by the next Req. The plan also picks the data loaded for type 5,
// and that is read again only after UpdateData or SetDataType.
void CVectorLayer::SetRouteIndex(int plan, uint8_t kind, int index) {
    if (m_pReq) m_pReq->SetRouteIndex(plan, kind, index);
}

// Searches the source set, whose points are in hundredths of a map unit, and returns the first
// point in range, not the nearest. On 0 the caller's out is left as it was.
int CVectorLayer::ClickOnVector(CVPoint screen, Attribute& out) {
    if (!m_bShow) return 0;
    const CVPoint tap = CMapCore::m_mapStates.ScrPtToGeoPoint(screen);
    const long long t = HitTolerance();
    for (int e = 0; e < m_first.elements.GetSize(); ++e) {
        const CGeoElement& el = m_first.elements[e];
        if (el.attr.drawType != 1) continue;
        const bool above = AnchoredBelow(el.attr.style);
        for (int i = 0; i < el.geometry.GetPartSize(); ++i) {
            for (int j = 0; j < el.geometry.GetPartContentSize(i); ++j) {
                const _VPoint g = el.geometry.GetPartPt(i, j);
                const long long px = g.x / 100, py = g.y / 100;
                const long long hd = std::llabs(tap.x - px);
                // Halving the height lets a tap count up to twice the tolerance above the anchor:
                // with 60, a tap 100 north gives 50 and hits. The division is done in double,
                // since in integers one unit south would become 0 and pass.
                const double vd = above ? (static_cast<double>(tap.y) - static_cast<double>(py)) / 2.0
                                        : static_cast<double>(std::llabs(py - tap.y));
                if (hd <= t && vd >= 0 && vd <= static_cast<double>(t)) {
                    out = el.attr;
                    // This replaces the position copied with the attributes by the point that was
                    // hit, in map units.
                    out.position = CVPoint(VWrap(px), VWrap(py));
                    return 1;
                }
            }
        }
    }
    return 0;
}

// ---- CBKGLayer

CBKGLayer::CBKGLayer() : m_pDraw(nullptr), m_pReq(nullptr) {}

CBKGLayer::~CBKGLayer() {
    ReplaceOwned(m_pDraw, static_cast<CBKGDraw*>(nullptr));
    ReplaceOwned(m_pReq, static_cast<CBKGReq*>(nullptr));
}

void CBKGLayer::Draw(CVDC* dc) {
    if (m_bShow && m_pDraw) m_pDraw->Draw(dc);
}

void CBKGLayer::Req() {
    if (m_bShow && m_pReq) m_pReq->Req();
}

// The layer owns what it is given, so a replaced request is destroyed
// rather than left behind.
void CBKGLayer::SetReqObj(CBKGReq* req, CSearchControl* search) {
    ReplaceOwned(m_pReq, req);
    if (!m_pReq) return;
    m_pReq->m_pSearch = search;
    m_pReq->m_pCells = &m_cells;
}

void CBKGLayer::SetDrawObj(CBKGDraw* draw) {
    ReplaceOwned(m_pDraw, draw);
    if (m_pDraw) m_pDraw->m_pCells = &m_cells;
}

// Finds the cell of the current level under the tap and searches that one alone; the first POI
// closer than the tolerance on both axes wins. With 4 zoom units a cell spans 1024, so a tap at x
// 5000 falls in column 4.
int CBKGLayer::ClickOnVector(CVPoint screen, Attribute& out) {
    const CMapStates& st = CMapCore::m_mapStates;
    const CVPoint tap = st.ScrPtToGeoPoint(screen);
    const long long t = HitTolerance();
    const long long S = 256LL * st.m_nZoomUnits;
    if (S == 0) return 0;
    const long long col = tap.x / S, row = tap.y / S;
    for (int c = 0; c < m_cells.GetSize(); ++c) {
        const tag_PoiBkgDataElem& cell = m_cells[c];
        if (cell.tileId[0] != st.m_nLevel || cell.tileId[1] != col || cell.tileId[2] != row) continue;
        for (int p = 0; p < cell.pois.GetSize(); ++p) {
            const tag_PoiBkgBaseData& poi = cell.pois[p];
            const double dx = std::trunc(poi.x - tap.x), dy = std::trunc(poi.y - tap.y);
            // Written as a negated test so that a POI with a NaN coordinate is skipped.
            if (!(std::fabs(dx) < static_cast<double>(t) && std::fabs(dy) < static_cast<double>(t))) continue;
            out.kind = 4;
            // The name may fill its buffer without a terminator, so its length is bounded before a
            // terminated string is made.
            out.name = CVString(std::string(poi.name, strnlen(poi.name, sizeof poi.name)).c_str());
            out.position = CVPoint(VWrap(static_cast<long long>(poi.x)), VWrap(static_cast<long long>(poi.y)));
            // The size is taken from the target, so poi.uid must be at least as long as out.uid.
            std::memcpy(out.uid, poi.uid, sizeof out.uid);
            return 1;
        }
        return 0;
    }
    return 0;
}

// ---- CLocLayer

CLocLayer::CLocLayer() : m_pReq(nullptr), m_pDraw(nullptr) {
    std::memset(&m_loc, 0, sizeof m_loc);
    std::memset(&m_compass, 0, sizeof m_compass);
}

CLocLayer::~CLocLayer() {
    ReplaceOwned(m_pReq, static_cast<CLocReq*>(nullptr));
    ReplaceOwned(m_pDraw, static_cast<CLocDraw*>(nullptr));
}

void CLocLayer::Draw(CVDC* dc) {
    if (m_pDraw) m_pDraw->Draw(dc);
}

void CLocLayer::Req() {
    if (m_bShow && m_pReq) m_pReq->Req();
}

void CLocLayer::SetReqObj(CLocReq* req, CLocationControl* control) {
    ReplaceOwned(m_pReq, req);
    if (m_pReq) m_pReq->SetData(&m_loc, &m_compass, control);
}

void CLocLayer::SetDrawObj(CLocDraw* draw) {
    ReplaceOwned(m_pDraw, draw);
    if (m_pDraw) m_pDraw->SetData(&m_loc, &m_compass);
}

// ---- CCalDisLayer

CCalDisLayer::CCalDisLayer() : m_pDisp(nullptr), m_nTotal(0) {}

CCalDisLayer::~CCalDisLayer() {}

// The result tells only whether the brush was made. The display object isn't owned, and Draw does
// nothing until one is set.
int CCalDisLayer::SetDispObj(CDataDisp* disp) {
    m_pDisp = disp;
    m_pen.CreatePen(0, 4, 0x30A208);
    return m_brush.CreateSolidBrush(0xE700);
}

// The point is kept in map units so that it stays on its place when the map moves or zooms.
int CCalDisLayer::AddDispPoint(CVPoint screen) {
    CVPoint map = CMapCore::m_mapStates.ScrPtToGeoPoint(screen);
    m_points.SetAtGrow(m_points.GetSize(), map);
    return m_points.GetSize();
}

int CCalDisLayer::DelDispPoint() {
    if (m_points.GetSize() > 0) m_points.RemoveAt(m_points.GetSize() - 1);
    return m_points.GetSize();
}

int CCalDisLayer::RemoveDispPoint() {
    m_points.SetSize(0);
    return 0;
}

// Entry i is the length from point i to point i + 1, cut to a whole number. Points (0,0), (3,4),
// (3,10) give 5 and 6, total 11. The total adds the cut lengths, so it matches the listed ones.
// The array is a member and is refilled by the next call.
CVArray<int, int>& CCalDisLayer::GetDistanceData(int& total) {
    m_distances.SetSize(0);
    if (m_points.GetSize() < 2) {
        m_nTotal = 0;
        return m_distances;
    }
    long long sum = 0;
    for (int i = 0; i + 1 < m_points.GetSize(); ++i) {
        // One side is widened first so that the difference of two far points can't overflow an
        // int.
        const double dx = static_cast<double>(m_points[i + 1].x) - m_points[i].x;
        const double dy = static_cast<double>(m_points[i + 1].y) - m_points[i].y;
        const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        m_distances.SetAtGrow(m_distances.GetSize(), d);
        sum += d;
    }
    m_nTotal = VWrap(sum);
    total = m_nTotal;
    return m_distances;
}

namespace {

// A map point relative to the view's top-left corner.
CVPoint ViewPoint(const CVPoint& map) {
    const CMapStates& st = CMapCore::m_mapStates;
    CVPoint s = st.GeoPointToScrpt(map);
    return CVPoint(static_cast<long long>(s.x) - st.m_screenRect.left, static_cast<long long>(s.y) - st.m_screenRect.top);
}

}  // namespace

// Gives one view pixel position per leg, so n points give n - 1. They hold for the present view
// only and must be fetched again after a move or zoom.
CVArray<CVPoint, CVPoint&>& CCalDisLayer::GetDisMidPoint() {
    m_mids.SetSize(0);
    for (int i = 0; i + 1 < m_points.GetSize(); ++i) {
        const CVPoint a = ViewPoint(m_points[i]), b = ViewPoint(m_points[i + 1]);
        CVPoint mid((static_cast<long long>(a.x) + b.x) / 2, (static_cast<long long>(a.y) + b.y) / 2);
        m_mids.SetAtGrow(m_mids.GetSize(), mid);
    }
    return m_mids;
}

void CCalDisLayer::Draw(CVDC* dc) {
    if (!m_bShow || !dc || !m_pDisp || m_points.GetSize() == 0) return;
    const int n = m_points.GetSize();
    // The line to the next point is drawn before this point's dot, so each dot lies over both
    // lines that meet in it.
    for (int i = 0; i < n; ++i) {
        const CVPoint p = ViewPoint(m_points[i]);
        if (i + 1 < n) {
            _VPoint line[2] = {p, ViewPoint(m_points[i + 1])};
            dc->Polyline(line, 2, 255);
        }
        dc->Ellipse(p.x - 4, p.y - 4, p.x + 4, p.y + 4, 255);
    }
}

}  // namespace zmengine
