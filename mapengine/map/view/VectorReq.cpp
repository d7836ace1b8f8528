// The vector, POI background and location requests and drawers.
#include <cstdio>

#include "DataDisp.h"
#include "GeoAlgorithm.h"
#include "LocationControl.h"
#include "MapCore.h"
#include "MapLayerParts.h"
#include "SearchControl.h"

namespace zmengine {

namespace {

// Kept positions are grid pixels plus the screen's top-left corner, so that
// a drag or an animated move only changes what the drawer subtracts.
void ToKept(CGeoElement& e) {
    // Converts in place, so it may run only once on an element; a second pass would treat pixels
    // as map positions.
    const CMapStates& st = CMapCore::m_mapStates;
    for (int i = 0; i < e.geometry.GetPartSize(); ++i) {
        CVArray<_VPoint, _VPoint>* part = e.geometry.GetPart(i);
        for (int j = 0; part && j < part->GetSize(); ++j) {
            _VPoint& p = (*part)[j];
            const CVPoint s = st.Geo100PointToScrpt(CVPoint(p.x, p.y));
            p.x = VWrap(static_cast<long long>(s.x) + st.m_screenOffset.cx);
            p.y = VWrap(static_cast<long long>(s.y) + st.m_screenOffset.cy);
        }
    }
}

// Undoes the offset with the values of the moment. A grid pixel of 300 kept at offset 40 is stored
// as 340; with the rectangle's left at 100 it is drawn at 200, and after a drag to offset 50 at
// 190.
void ToView(CGeoElement& e) {
    const CMapStates& st = CMapCore::m_mapStates;
    const long long dx = static_cast<long long>(st.m_screenOffset.cx) + st.m_screenRect.left;
    const long long dy = static_cast<long long>(st.m_screenOffset.cy) + st.m_screenRect.top;
    for (int i = 0; i < e.geometry.GetPartSize(); ++i) {
        CVArray<_VPoint, _VPoint>* part = e.geometry.GetPart(i);
        for (int j = 0; part && j < part->GetSize(); ++j) {
            _VPoint& p = (*part)[j];
            p.x = VWrap(p.x - dx);
            p.y = VWrap(p.y - dy);
        }
    }
}

// An element for which smooth_dp gives 0 keeps its full geometry.
void Thin(tagDataset& d) {
    const int level = CMapCore::m_mapStates.m_nLevel;
    for (int i = 0; i < d.elements.GetSize(); ++i) {
        CComplexPt thin;
        if (smooth_dp(&d.elements[i].geometry, level, &thin)) d.elements[i].geometry = thin;
    }
}

void Clear(tagDataset& d) {
    d.elements.SetSize(0);
    d.mbr = tagMBR{0, 0, 0, 0};
}

// Only the stored element is converted. The thinned set and the focus must stay in source units,
// because they are converted afresh on the next Req.
void AppendKept(tagDataset& to, const CGeoElement& e) {
    const int at = to.elements.GetSize();
    to.elements.SetAtGrow(at, const_cast<CGeoElement&>(e));
    // If the array could not grow there is no element at this index to convert.
    if (to.elements.GetSize() > at) ToKept(to.elements[at]);
}

}  // namespace

// Works in stages: load and thin the source if it changed, convert all of it into the shown set,
// then add the focus for POIs and routes.
void CVectorReq::Req() {
    if (!m_pShown || !m_pSource) return;
    // Without a search control the mark stays set, so the load is only put off.
    if (m_pSearch && m_bDataChanged) {
        m_bDataChanged = 0;
        Clear(*m_pSource);
        switch (m_nDataType) {
            case 1: m_pSearch->GetPoiVectorData(*m_pSource); break;
            case 2: m_pSearch->GetFavoPoiVectorData(m_favPoi, m_nFavKind, *m_pSource); break;
            case 3: m_pSearch->GetBusLineVectorData(*m_pSource); break;
            case 4: m_pSearch->GetCarRouteVectorData(*m_pSource); break;
            case 5: m_pSearch->GetBusRouteVectorData(*m_pSource, m_nRoutePlan, 0); break;
            case 6: m_pSearch->GetFootRouteVectorData(*m_pSource); break;
            case 7: m_pSearch->GetFocusRGCVectorData(*m_pSource, m_nRgcIndex); break;
            default: break;
        }
        // Thinning works on a second set, since the layer's tap test needs every point of the
        // source.
        m_simple = *m_pSource;
        Thin(m_simple);
        // The focus built for the data before belongs to another route: kept,
        // it would be drawn on the new one whenever the focus asked for now
        // equals the reset one below.
        Clear(m_focus);
        m_nBuiltPlan = 0;
        m_nBuiltKind = 255;
        m_nBuiltIndex = 0;
    }
    Clear(*m_pShown);
    m_pShown->mbr = m_simple.mbr;
    for (int i = 0; i < m_simple.elements.GetSize(); ++i) AppendKept(*m_pShown, m_simple.elements[i]);

    // Fetched on each call, so a new POI index needs no reload. A nonzero result means success
    // here, and only the first element is shown.
    if (m_nDataType == 1) {
        Clear(m_focus);
        if (m_pSearch && m_pSearch->GetFocusPoiVectorData(m_focus, m_nPoiIndex) && m_focus.elements.GetSize() > 0 &&
            m_focus.elements[0].geometry.GetPartSize() > 0)
            AppendKept(*m_pShown, m_focus.elements[0]);
        return;
    }
    if (m_nDataType < 4 || m_nDataType > 6) return;
    // The focus is reused while kind and index match the last one built. After a reload both are
    // back at 255 and 0, so asking for kind 1, index 2 builds once and the following calls reuse
    // it.
    bool built = m_nFocusKind == m_nBuiltKind && m_nFocusIndex == m_nBuiltIndex;
    if (!built && m_pSearch) {
        Clear(m_focus);
        int r = 0;
        if (m_nDataType == 4) r = m_pSearch->GetCarRouteFocusVectorData(m_focus, m_nFocusIndex);
        if (m_nDataType == 5)
            r = m_pSearch->GetBusRouteFocusVectorData(m_focus, m_nRoutePlan, 0, m_nFocusKind, m_nFocusIndex);
        if (m_nDataType == 6) r = m_pSearch->GetFootRouteFocusVectorData(m_focus, m_nFocusIndex);
        // A zero result is recorded at once, even with an empty focus, so it isn't asked for
        // again. A nonzero one with elements is thinned and recorded below; with none it stays
        // unrecorded and the next Req tries again.
        if (r == 0) {
            m_nBuiltPlan = m_nRoutePlan;
            m_nBuiltKind = m_nFocusKind;
            m_nBuiltIndex = m_nFocusIndex;
            built = true;
        }
    }
    if (m_focus.elements.GetSize() == 0) return;
    if (!built) {
        Thin(m_focus);
        m_nBuiltPlan = m_nRoutePlan;
        m_nBuiltKind = m_nFocusKind;
        m_nBuiltIndex = m_nFocusIndex;
    }
    // Added last, so that the drawer, which goes through the set in order, paints the focus over
    // the route.
    for (int i = 0; i < m_focus.elements.GetSize(); ++i) AppendKept(*m_pShown, m_focus.elements[i]);
}

void CVectorDraw::Draw(CVDC* dc) {
    if (!dc || !m_pShown || !m_pDisp) return;
    // The copy keeps the shown set intact for the next frame. Converted in place, a kept 340 with
    // 140 to subtract would give 200, then 60 on the second draw.
    tagDataset copy = *m_pShown;
    for (int i = 0; i < copy.elements.GetSize(); ++i) {
        ToView(copy.elements[i]);
        m_pDisp->DrawGeoElement(dc, &copy.elements[i]);
    }
}

// Rebuilds the state map to hold just the keys of the current grid. Left 4, top 2, three columns
// and two rows give 4_2, 4_1, 5_2, 5_1, 6_2 and 6_1. Cells that have left the grid are forgotten.
void CBKGReq::CalBKGQurry() {
    const CMapStates& st = CMapCore::m_mapStates;
    const long long span = 256LL * st.m_nZoomUnits;
    if (span <= 0) return;
    const long long left = MapTileDiv(st.m_nViewLeft, span);
    const long long top = st.m_nViewTop / span;
    CVMapStringToPtr fresh(10);
    char key[32];
    for (int c = 0; c < m_nGridCols; ++c)
        for (int r = 0; r < m_nGridRows; ++r) {
            // Two ints of up to 11 characters, the underscore and the terminator need 24 bytes, so
            // the buffer is large enough.
            std::snprintf(key, sizeof key, "%d_%d", static_cast<int>(left + c), static_cast<int>(top - r));
            const CVString k(key);
            void* state = nullptr;
            // A cell taken in the last pass is freed again, so that each Req lists all the cells
            // in view.
            if (!m_states.Lookup(k, state) || state == reinterpret_cast<void*>(2)) state = nullptr;
            fresh.SetAt(k, state);
        }
    m_states.RemoveAll();
    CVString k;
    void* state = nullptr;
    for (void* pos = fresh.GetStartPosition(); pos;) {
        fresh.GetNextAssoc(pos, k, state);
        m_states.SetAt(k, state);
    }
}

// The state map holds only the keys of the current grid (CalBKGQurry), so
// it is never emptied here: emptying it on a large view would forget every
// cell and take none.
void CBKGReq::CaltheURLArr() {
    // Relies on CalBKGQurry having run for the same view: a cell whose key isn't in the map is
    // passed over.
    if (!m_pCells) return;
    m_pCells->SetSize(0);
    const CMapStates& st = CMapCore::m_mapStates;
    const long long span = 256LL * st.m_nZoomUnits;
    if (span <= 0) return;
    // Both ends are included, so cells that are only partly in view are listed too.
    const long long i = MapTileDiv(st.m_nViewLeft, span), k = MapTileDiv(st.m_nViewRight, span);
    const long long l = MapTileDiv(st.m_nViewBottom, span), j = MapTileDiv(st.m_nViewTop, span);
    char key[32];
    for (long long c = i; c <= k; ++c)
        for (long long r = l; r <= j; ++r) {
            std::snprintf(key, sizeof key, "%d_%d", static_cast<int>(c), static_cast<int>(r));
            const CVString name(key);
            void* state = nullptr;
            if (!m_states.Lookup(name, state) || state != nullptr) continue;
            m_states.SetAt(name, reinterpret_cast<void*>(2));
            tag_PoiBkgDataElem cell;
            // Level, column and row are what the layer's tap test later compares to find the cell.
            cell.tileId[0] = st.m_nLevel;
            cell.tileId[1] = static_cast<int32_t>(c);
            cell.tileId[2] = static_cast<int32_t>(r);
            m_pCells->SetAtGrow(m_pCells->GetSize(), cell);
        }
}

void CBKGReq::Req() {
    if (m_keyword.IsEmpty()) return;
    // The order matters: the keys must be those of the present grid before the cells are picked
    // from them.
    CalBKGQurry();
    CaltheURLArr();
    if (!m_pSearch || !m_pCells) return;
    m_missing.SetSize(0);
    m_pSearch->GetPoiBkgDataFromCache(m_keyword, *m_pCells, m_missing);
    if (m_missing.GetSize() == 0) return;
    const CMapStates& st = CMapCore::m_mapStates;
    // The box covers the whole grid, not just the view, in hundredths of a map unit; the products
    // are formed in 64 bits and brought back by VWrap.
    const tagMBR mbr = {VWrap(100LL * st.m_nGridLeft), VWrap(100LL * st.m_nGridBottom),
                        VWrap(100LL * st.m_nGridRight), VWrap(100LL * st.m_nGridTop)};
    m_pSearch->GetPoiBkgDataFromNet(m_keyword, m_missing, mbr);
}

// The marker image is fetched once for all POIs and released after the loops, so no return may be
// added between the two.
void CBKGDraw::Draw(CVDC* dc) {
    CDispImgResMan* man = GetDispImgResMan();
    if (!dc || !man || !m_pCells) return;
    int w = 0, h = 0;
    ERESTYPE type = RES_BMP;
    CVBitmap* image = man->GetImgResHandle(140, w, h, type);
    if (!image) return;
    const CMapStates& st = CMapCore::m_mapStates;
    for (int c = 0; c < m_pCells->GetSize(); ++c) {
        const tag_PoiBkgDataElem& cell = (*m_pCells)[c];
        for (int p = 0; p < cell.pois.GetSize(); ++p) {
            const tag_PoiBkgBaseData& poi = cell.pois[p];
            const _VDPoint at = {static_cast<double>(static_cast<long long>(poi.x)),
                                 static_cast<double>(static_cast<long long>(poi.y))};
            const CVPoint s = st.GeoPointToScrpt(at);
            // Taking off half the image size centres the marker on its position: at 20 pixels wide
            // it starts 10 to the left.
            const int x = s.x - st.m_screenRect.left - w / 2, y = s.y - st.m_screenRect.top - h / 2;
            if (image->Bitmap()) dc->BitBlt(x, y, w, h, image->Bitmap(), 0, 0, kSRCCOPY);
        }
    }
    man->DestroyImgRes(140);
}

void CLocReq::Req() {
    // Overwrites the layer's whole record; without a control the last location stays.
    if (m_pControl && m_pLoc) *m_pLoc = m_pControl->GetLocationInfo();
}

}  // namespace zmengine
