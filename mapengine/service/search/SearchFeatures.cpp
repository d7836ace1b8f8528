// The stored results as features of the vector layers.
#include <climits>
#include <cstring>

#include "RouteTexts.h"
#include "SearchControl.h"

namespace zmengine {

namespace {

enum { kDrawPoint = 1, kDrawLine = 2 };
// Not every style comes from this list: GetPoiVectorData gives each listed place its running
// number as style, and GetFavoPoiVectorData uses one fixed value.
enum {
    kStyleSecondPlace = 12,
    kStyleStation = 14,
    kStyleStopBus = 15,
    kStyleStopSubway = 16,
    kStyleStart = 17,
    kStyleEnd = 18,
    kStyleKeyPoint = 20,
    kStyleFavourite = 22,
    kStyleRgc = 24,
    kStyleBusLine = 61,
    kStyleWalk = 62,
    kStyleRoute = 63,
    kStyleRouteFocus = 66,
    kStyleBusLineFocus = 67,
    kStyleWalkFocus = 68,
};

// Places of these POI kinds are bus or subway lines, not points.
bool IsLineEntry(const tag_PoiInfo& poi) { return poi.kind == 2 || poi.kind == 4; }

// Adds one feature at the end of the dataset and returns it for further filling. When the array
// can't grow, the caller gets a shared scratch element, emptied on each such call, so callers may
// write to the result without a check and the feature is simply lost. Finish with the reference
// before the next Append, since that call resizes the same array.
CGeoElement& Append(tagDataset& d, int kind, int drawType, int style, int index, const char* name,
                    const CComplexPt& geo) {
    const int at = d.elements.GetSize();
    if (!d.elements.SetSize(at + 1)) {
        static CGeoElement sink;
        sink = CGeoElement();
        return sink;
    }
    CGeoElement& out = d.elements[at];
    out.attr.kind = static_cast<uint8_t>(kind);
    out.attr.drawType = static_cast<uint8_t>(drawType);
    out.attr.style = style;
    out.attr.index = index;
    // Names arrive as code page 0 text in fixed record fields and are converted here; a null name
    // leaves the attribute as it is.
    if (name) out.attr.name = GbkToString(name);
    out.geometry = geo;
    return out;
}

// The source field may be full and lack a closing zero, so its length is bounded by size. At most
// one byte less than the target is copied over zeroed memory, which keeps the target terminated; a
// longer uid is cut.
void SetUid(CGeoElement& e, const char* uid, size_t size) {
    const size_t n = strnlen(uid, size);
    std::memset(e.attr.uid, 0, sizeof e.attr.uid);
    std::memcpy(e.attr.uid, uid, n < sizeof e.attr.uid - 1 ? n : sizeof e.attr.uid - 1);
}

void AppendPlace(tagDataset& d, const tag_PoiInfo& poi, int kind, int style, int index) {
    CGeoElement& e = Append(d, kind, kDrawPoint, style, index, poi.name, poi.geo);
    SetUid(e, poi.uid, sizeof poi.uid);
}

// A turn code outside the turn table draws no arrow.
int AngleOfTurn(int turn) {
    // The table serves only for its length here. Code 3 gives 90 and code 0 gives 0, so -1 can't
    // be mistaken for an angle.
    return turn >= 0 && turn < static_cast<int>(sizeof turtype / sizeof turtype[0]) ? turn * 30 : -1;
}

void AppendKeyPoint(tagDataset& d, const tag_CarRouteKeyPt& kp, int index) {
    CVString text = kp.instruction;
    CGeoElement& e = Append(d, 8, kDrawPoint, kStyleKeyPoint, index, nullptr, kp.geo);
    // The instruction is already an engine string, so it is assigned directly; Append's name
    // argument would pass through GbkToString.
    e.attr.name = text;
    e.attr.angle = AngleOfTurn(kp.turn);
}

void AppendNode(tagDataset& d, const tag_BusRouteNode& node, int kind, int style) {
    CGeoElement& e = Append(d, kind, kDrawPoint, style, 0, node.name, node.geo);
    SetUid(e, node.uid, sizeof node.uid);
}

// Sets the dataset's bounds from the first vertex of each point feature and skips lines. It looks
// at all elements, also those present before the caller added its own. Points (5, 7) and (3, 9)
// give x from 3 to 5 and y from 7 to 9; without any point the bounds are all zero.
void PointBounds(tagDataset& d) {
    bool any = false;
    tagMBR m = {0, 0, 0, 0};
    for (int i = 0; i < d.elements.GetSize(); ++i) {
        const CGeoElement& e = d.elements[i];
        if (e.attr.drawType != kDrawPoint || e.geometry.GetPartContentSize(0) < 1) continue;
        const _VPoint p = e.geometry.GetPartPt(0, 0);
        // The first point starts the box. Growing it from the zero box instead would pull the
        // origin into the bounds.
        if (!any) {
            m = {p.x, p.y, p.x, p.y};
            any = true;
            continue;
        }
        if (p.x < m.minx) m.minx = p.x;
        if (p.y < m.miny) m.miny = p.y;
        if (p.x > m.maxx) m.maxx = p.x;
        if (p.y > m.maxy) m.maxy = p.y;
    }
    d.mbr = m;
}

}  // namespace

// The style counts only the drawn places, while the index stays the position in the stored list.
// With a place, a line entry and a place, the features get styles 1 and 2 but indexes 0 and 2.
int CSearchControl::GetPoiVectorData(tagDataset& dataset) {
    if (!m_pPoi) return 0;
    const tag_PoiRst& r = *m_pPoi;
    int number = 0;
    for (int i = 0; i < r.pois.GetSize(); ++i) {
        if (IsLineEntry(r.pois[i])) continue;
        AppendPlace(dataset, r.pois[i], 3, ++number, i);
    }
    for (int i = 0; i < r.centerPois.GetSize(); ++i) AppendPlace(dataset, r.centerPois[i], 5, kStyleSecondPlace, i);
    PointBounds(dataset);
    return 1;
}

int CSearchControl::GetFocusPoiVectorData(tagDataset& dataset, int index) {
    if (!m_pPoi) return 0;
    const tag_PoiRst& r = *m_pPoi;
    // The index is a position in the stored list, the same one GetPoiVectorData writes into its
    // features. A line entry has no point to focus, so it gives 0 like an index out of range.
    if (index < 0 || index >= r.pois.GetSize() || IsLineEntry(r.pois[index])) return 0;
    int style = index + 1;
    if (r.pois.GetSize() > 0 && IsLineEntry(r.pois[0])) --style;
    if (r.pois.GetSize() > 1 && IsLineEntry(r.pois[1])) --style;
    AppendPlace(dataset, r.pois[index], 3, style, index);
    return 1;
}

// The place comes from the caller, not from the store, so this works without any search result;
// the caller also chooses the feature kind.
int CSearchControl::GetFavoPoiVectorData(const tag_PoiInfo& poi, int nodeKind, tagDataset& dataset) {
    AppendPlace(dataset, poi, nodeKind, kStyleFavourite, 0);
    return 1;
}

int CSearchControl::GetFocusRGCVectorData(tagDataset& dataset, int index) {
    // The latest result type decides which stored record is read, so a reverse geocoding result
    // kept from earlier isn't used once another type is current.
    if (m_nCurrentType == 44) {
        if (!m_pReverseGeocoding || index < 0 || index >= m_pReverseGeocoding->pois.GetSize()) return 0;
        AppendPlace(dataset, m_pReverseGeocoding->pois[index], 13, kStyleRgc, index);
        return 1;
    }
    if (m_nCurrentType == 33 || m_nCurrentType == 6) {
        // Both types hold a single place, so the index selects nothing here and is only copied
        // into the feature.
        const tag_PoiInfo* poi = m_nCurrentType == 33 ? m_pSharedPlace
                                 : m_pPoiDetail ? &static_cast<const tag_PoiDeInfo*>(m_pPoiDetail)->poi
                                                : nullptr;
        if (!poi) return 0;
        Append(dataset, 13, kDrawPoint, kStyleRgc, index, poi->name, poi->geo);
        return 1;
    }
    return 1;
}

// Each step's shape already starts at the end of the one before it (the
// reply parser joins them), so it is drawn as it is.
int CSearchControl::RouteVectorData(const tag_CarRouteRst* route, tagDataset& dataset) {
    if (!route) return 0;
    const tag_CarRoute& r = route->route;
    // The index of a step or key point is its position in the route, which is also what
    // RouteFocusVectorData takes as step. The dataset's bounds are not set here.
    for (int i = 0; i < r.steps.GetSize(); ++i) Append(dataset, 0, kDrawLine, kStyleRoute, i, nullptr, r.steps[i].geo);
    for (int i = 0; i < r.keyPoints.GetSize(); ++i) AppendKeyPoint(dataset, r.keyPoints[i], i);
    AppendNode(dataset, route->start, 1, kStyleStart);
    AppendNode(dataset, route->end, 2, kStyleEnd);
    return 1;
}

// Key point k is taken as the start of step k and key point k + 1 as its end. Step 2 therefore
// brings key points 2 and 3, or just 2 when the list holds only three.
int CSearchControl::RouteFocusVectorData(const tag_CarRouteRst* route, tagDataset& dataset, int step) {
    if (!route) return 0;
    const tag_CarRoute& r = route->route;
    if (step < 0 || step >= r.steps.GetSize()) return 0;
    Append(dataset, 0, kDrawLine, kStyleRouteFocus, step, nullptr, r.steps[step].geo);
    // The key points at the step's two ends.
    for (int k = step; k <= step + 1; ++k)
        if (k < r.keyPoints.GetSize()) AppendKeyPoint(dataset, r.keyPoints[k], k);
    return 1;
}

int CSearchControl::GetBusRouteVectorData(tagDataset& dataset, int plan, int scheme) {
    // BusScheme corrects plan and scheme in place, so the group lookups below must come after it.
    // A result that isn't null also means that m_pBusRoute is set, which the start and end nodes
    // rely on.
    const tag_BusRoute* p = BusScheme(plan, scheme);
    if (!p) return 0;
    const RecList<tag_BusLine>& lines = p->lineGroups[scheme];
    const RecList<tag_BusTransStop>& walks = p->transferGroups[scheme];
    for (int i = 0; i < walks.GetSize(); ++i) Append(dataset, 0, kDrawLine, kStyleWalk, i, nullptr, walks[i].walkGeo);
    for (int i = 0; i < lines.GetSize(); ++i) {
        const tag_BusLine& line = lines[i];
        CGeoElement& e = Append(dataset, 0, kDrawLine, kStyleBusLine, i, nullptr, line.geo);
        SetUid(e, line.startUid, sizeof line.startUid);
        const int style = line.type == 1 ? kStyleStopSubway : kStyleStopBus;
        // Boarding where the walk before the line ends, alighting where the
        // walk after it starts.
        if (i < walks.GetSize()) {
            CGeoElement& on = Append(dataset, 8, kDrawPoint, style, i, walks[i].onName, walks[i].onGeo);
            SetUid(on, walks[i].onUid, sizeof walks[i].onUid);
        }
        if (i + 1 < walks.GetSize()) {
            CGeoElement& off = Append(dataset, 8, kDrawPoint, style, i, walks[i + 1].offName, walks[i + 1].offGeo);
            SetUid(off, walks[i + 1].offUid, sizeof walks[i + 1].offUid);
        }
    }
    AppendNode(dataset, m_pBusRoute->start, 1, kStyleStart);
    AppendNode(dataset, m_pBusRoute->end, 2, kStyleEnd);
    return 1;
}

const tag_BusRoute* CSearchControl::BusScheme(int& plan, int& scheme) const {
    if (!m_pBusRoute || m_pBusRoute->plans.GetSize() == 0) return nullptr;
    // Falling back to 0 is valid because the list was just found not to be empty.
    if (plan < 0 || plan >= m_pBusRoute->plans.GetSize()) plan = 0;
    const tag_BusRoute& p = m_pBusRoute->plans[plan];
    // A plan without schemes has nothing to draw.
    if (p.lineGroups.GetSize() == 0 || p.transferGroups.GetSize() == 0) return nullptr;
    // The scheme must exist in both lists, as callers index both with it. With three line groups
    // and two transfer groups, scheme 2 becomes 0.
    if (scheme < 0 || scheme >= p.lineGroups.GetSize() || scheme >= p.transferGroups.GetSize()) scheme = 0;
    return &p;
}

int CSearchControl::GetBusRouteFocusVectorData(tagDataset& dataset, int plan, int scheme, int focus, int n) {
    const tag_BusRoute* p = BusScheme(plan, scheme);
    if (!p) return 0;
    const RecList<tag_BusLine>& lines = p->lineGroups[scheme];
    const RecList<tag_BusTransStop>& walks = p->transferGroups[scheme];
    // Stops take the style of the line they belong to; a line number outside the list gives the
    // bus style instead of a read past the end.
    auto stopStyle = [&](int line) {
        return line >= 0 && line < lines.GetSize() && lines[line].type == 1 ? kStyleStopSubway : kStyleStopBus;
    };
    // A walk in the middle runs from the stop where line n - 1 is left to the stop where line n is
    // boarded. The first walk starts at the route's start and the last one ends at its end, so a
    // route with a single walk gets both nodes.
    if (focus == 1) {
        if (n < 0 || n >= walks.GetSize()) return 0;
        const tag_BusTransStop& w = walks[n];
        Append(dataset, 0, kDrawLine, kStyleWalkFocus, n, nullptr, w.walkGeo);
        if (n == 0)
            AppendNode(dataset, m_pBusRoute->start, 1, kStyleStart);
        else
            Append(dataset, 8, kDrawPoint, stopStyle(n - 1), n, w.offName, w.offGeo);
        if (n == walks.GetSize() - 1)
            AppendNode(dataset, m_pBusRoute->end, 2, kStyleEnd);
        else
            Append(dataset, 8, kDrawPoint, stopStyle(n), n, w.onName, w.onGeo);
        return 1;
    }
    if (focus == 0) {
        // Unlike plan and scheme, n isn't corrected: out of range, nothing is appended and 0 is
        // returned.
        if (n < 0 || n >= lines.GetSize()) return 0;
        const tag_BusLine& line = lines[n];
        CGeoElement& e = Append(dataset, 0, kDrawLine, kStyleBusLineFocus, n, nullptr, line.geo);
        SetUid(e, line.startUid, sizeof line.startUid);
        if (n < walks.GetSize()) Append(dataset, 8, kDrawPoint, stopStyle(n), n, walks[n].onName, walks[n].onGeo);
        if (n + 1 < walks.GetSize())
            Append(dataset, 8, kDrawPoint, stopStyle(n), n, walks[n + 1].offName, walks[n + 1].offGeo);
        return 1;
    }
    return 0;
}

int CSearchControl::GetBusLineVectorData(tagDataset& dataset) {
    // Only the first detail record is drawn, even when the reply holds several.
    if (!m_pBusLine || m_pBusLine->details.GetSize() == 0) return 0;
    const tag_BusLineDetail& line = m_pBusLine->details[0];
    Append(dataset, 0, kDrawLine, kStyleBusLine, 0, nullptr, line.geo);
    // The bounds come from the line's shape, not from its stations, so PointBounds isn't needed.
    dataset.mbr = line.geo.GetMBR();
    for (int i = 0; i < line.stations.GetSize(); ++i) {
        const tag_BusStationInfo& s = line.stations[i];
        CGeoElement& e = Append(dataset, 9, kDrawPoint, kStyleStation, i, s.name, s.geo);
        SetUid(e, s.uid, sizeof s.uid);
    }
    return 1;
}

}  // namespace zmengine
