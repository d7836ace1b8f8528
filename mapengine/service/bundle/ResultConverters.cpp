/*
 * Copies stored search records into Java Bundles, choosing the converter by a result type number.
 * PoiGetRecvRet and NaviGetRecvRet take an untyped record and cast it to the struct that belongs
 * to the number, so number and record must come from the same search. Converters write plain
 * values straight into the Bundle they are given. For nested results they make a child Bundle,
 * fill it, set it at its index in a BundleList and put the list under its key last. When a child
 * can't be made, most converters stop filling and still deliver what they have.
 */
#include "ResultConverters.h"

#include <cstdio>

#include "CoordTrans.h"

namespace zmengine {

namespace {

// Reads point 0 of part 0 and nothing else of the shape. Both sizes are tested before the read,
// and on false `out` is left as it was, so callers must not use it then.
bool FirstPoint(const CComplexPt& geo, _VPoint& out) {
    if (geo.GetPartSize() < 1 || geo.GetPartContentSize(0) < 1) return false;
    out = geo.GetPartPt(0, 0);
    return true;
}

// Degrees of a place's point; 0, 0 without geometry.
_VPoint PlaceDegrees(const CComplexPt& geo) {
    _VPoint p;
    // The 0, 0 entry is a placeholder: callers push one x and one y for each place, and leaving
    // one out would shift the later points against the names.
    if (!FirstPoint(geo, p)) return _VPoint{0, 0};
    return MicroDegreesOfGeo(p);
}

// A start or end point, only when both geometry-unit coordinates are set.
void PutEndPoint(const BundleIO& io, const char* kx, const char* ky, const CComplexPt& geo) {
    _VPoint p;
    // A zero in either coordinate counts as "not set". Both keys are then absent, so a reader can
    // tell a missing end point from a real one by the key.
    if (!FirstPoint(geo, p) || p.x == 0 || p.y == 0) return;
    const _VPoint d = MicroDegreesOfGeo(p);
    io.PutInt(kx, d.x);
    io.PutInt(ky, d.y);
}

// An empty text leaves the key out instead of storing "". `text` must not be null, since its first
// byte is read at once.
void PutIfText(const BundleIO& io, const char* key, const char* text) {
    if (text[0]) io.PutText(key, text);
}

// The same rule for wide strings, which go through PutUnits instead of PutText.
void PutIfText(const BundleIO& io, const char* key, const CVString& text) {
    if (!text.IsEmpty()) io.PutUnits(key, text);
}

// The points of the shape's first part as degrees and as raw geometry units.
void PutShape(const BundleIO& io, const CComplexPt& geo, const char* kx, const char* ky, const char* kmx,
              const char* kmy) {
    // A shape without points writes none of the four keys. Otherwise all four arrays have the same
    // length, and index j is the same point in each.
    if (geo.GetPartSize() < 1) return;
    const int n = geo.GetPartContentSize(0);
    if (n < 1) return;
    std::vector<int> x, y, mx, my;
    for (int j = 0; j < n; ++j) {
        const _VPoint p = geo.GetPartPt(0, j);
        const _VPoint d = MicroDegreesOfGeo(p);
        x.push_back(d.x);
        y.push_back(d.y);
        mx.push_back(p.x);
        my.push_back(p.y);
    }
    io.PutInts(kx, x);
    io.PutInts(ky, y);
    io.PutInts(kmx, mx);
    io.PutInts(kmy, my);
}

// Writes one place list as parallel arrays: index i is the same place in aryCaption, aryAddr,
// aryTel, aryZip, aryType, aryX and aryY. Each array therefore needs an entry for every place,
// even one without text or geometry.
void PutPlaces(const BundleIO& io, const RecList<tag_PoiInfo>& pois) {
    const int n = pois.GetSize();
    io.PutTexts("aryCaption", n, [&](int i) { return pois[i].name; });
    io.PutTexts("aryAddr", n, [&](int i) { return pois[i].addr; });
    io.PutTexts("aryTel", n, [&](int i) { return pois[i].tel; });
    io.PutTexts("aryZip", n, [&](int i) { return pois[i].zip; });
    std::vector<int> kind, x, y;
    for (int i = 0; i < n; ++i) {
        kind.push_back(pois[i].kind);
        const _VPoint d = PlaceDegrees(pois[i].geo);
        x.push_back(d.x);
        y.push_back(d.y);
    }
    io.PutInts("aryType", kind);
    io.PutInts("aryX", x);
    io.PutInts("aryY", y);
}

// Takes map units, not the hundredfold geometry units that PlaceDegrees and PutEndPoint start
// from. Zero is not treated as missing here, so both keys are written in every case.
void PutMapUnitPoint(const BundleIO& io, double x, double y) {
    const _VPoint d = MicroDegreesOfMapUnits(x, y);
    io.PutInt("x", d.x);
    io.PutInt("y", d.y);
}

// iCityNum is the length of the arrays sent here, while iTotal is the count stored in the record.
void CityList(const BundleIO& io, const tag_CityListRst& r) {
    const int n = r.cities.GetSize();
    io.PutTexts("aryCity", n, [&](int i) { return r.cities[i].name; });
    std::vector<int> num;
    for (int i = 0; i < n; ++i) num.push_back(r.cities[i].num);
    io.PutInts("aryNum", num);
    io.PutInt("iCityNum", n);
    io.PutInt("iTotal", r.count);
}

// iCurrNumPois counts the places in this record; iTotal is the total the reply gave, which can be
// larger when the result has several pages.
void PoiList(const BundleIO& io, const tag_PoiRst& r) {
    PutPlaces(io, r.pois);
    io.PutInt("iPageIndex", r.pageIndex);
    io.PutInt("iCurrNumPois", r.pois.GetSize());
    io.PutInt("iTotal", r.total);
    io.PutText("city", r.city.name);
}

void Geocoding(const BundleIO& io, const tag_RGCInfo& r) {
    PutIfText(io, "addr", r.addr);
    PutMapUnitPoint(io, r.x, r.y);
}

// Uses the same record type as the place list but reads its rgc fields. The place arrays are added
// only when there are places, so their keys can be absent.
void ReverseGeocoding(const BundleIO& io, const tag_PoiRst& r) {
    PutIfText(io, "addr", r.rgcAddr);
    PutIfText(io, "streetNumber", r.rgcStreetNumber);
    PutIfText(io, "street", r.rgcStreet);
    PutIfText(io, "district", r.rgcDistrict);
    PutIfText(io, "city", r.rgcCity);
    PutIfText(io, "province", r.rgcProvince);
    PutMapUnitPoint(io, r.rgcX, r.rgcY);
    if (r.pois.GetSize() > 0) PutPlaces(io, r.pois);
}

void MultiPoi(const BundleIO& io, const tag_MultiPoiRst& r) {
    const int n = r.poiLists.GetSize();
    BundleList list(io.env(), n);
    for (int i = 0; i < n && list.Ok(); ++i) {
        const RecList<tag_PoiInfo>& pois = r.poiLists[i];
        // A keyword without places keeps its slot as a null element. With lists of 3, 0 and 2
        // places the array has length 3 and element 1 is null, so the index still tells which
        // keyword it belongs to.
        if (pois.GetSize() == 0) continue;
        jobject b = NewBundle(io.env());
        if (!b) break;
        const BundleIO e(io.env(), b);
        PutPlaces(e, pois);
        e.PutInt("iCurrNumPois", pois.GetSize());
        // The totals are a separate list and may be shorter than the place lists; a missing total
        // is sent as 0.
        e.PutInt("iTotal", i < r.totals.GetSize() ? r.totals[i] : 0);
        e.PutText("city", r.city.name);
        list.Set(i, b);
    }
    list.Put(io, "aryMultiPoiList");
    io.PutInt("iPageIndex", r.pageIndex);
}

// Works for any node type with a name and a geo. Names are written even when empty, but the
// coordinates only when they are set.
template <class Node>
void RouteEnds(const BundleIO& io, const Node& start, const Node& end) {
    io.PutText("st_name", start.name);
    io.PutText("en_name", end.name);
    PutEndPoint(io, "st_pt_x", "st_pt_y", start.geo);
    PutEndPoint(io, "en_pt_x", "en_pt_y", end.geo);
}

// A plan's schemes run over the longer of its two lists; the scheme
// converter stops where either ends.
int SchemeCount(const tag_BusRoute& plan) {
    const int lines = plan.lineGroups.GetSize();
    const int walks = plan.transferGroups.GetSize();
    return lines > walks ? lines : walks;
}

void BusRoute(const BundleIO& io, const tag_BusRouteRst& r) {
    RouteEnds(io, r.start, r.end);
    int total = 0;
    // The array length is fixed when the BundleList is made, so the schemes of all plans are
    // counted first. Without any scheme aryPlan is not written.
    for (int p = 0; p < r.plans.GetSize(); ++p) total += SchemeCount(r.plans[p]);
    if (total < 1) return;
    BundleList list(io.env(), total);
    int k = 0;
    for (int p = 0; p < r.plans.GetSize() && list.Ok(); ++p) {
        // k runs on across the plans and flattens them: plans with 2 and 3 schemes fill elements 0
        // to 1 and 2 to 4.
        for (int s = 0; s < SchemeCount(r.plans[p]); ++s, ++k) {
            jobject b = NewBundle(io.env());
            if (!b) {
                // Leaves both loops at once but still delivers the schemes finished so far; the
                // remaining elements stay null.
                list.Put(io, "aryPlan");
                return;
            }
            GetTransitRoutePlan(BundleIO(io.env(), b), r.plans[p], s);
            list.Set(k, b);
        }
    }
    list.Put(io, "aryPlan");
}

void CarRoute(const BundleIO& io, const tag_CarRouteRst& r) {
    RouteEnds(io, r.start, r.end);
    io.PutInt("planNum", r.total);
    // The record holds one route, so only that one is converted, whatever planNum says.
    if (r.total > 0) GetDrivingRoutePlan(io, r.route);
}

template <class List, class Fill>
jobject FilledOrNull(JNIEnv* env, const List& list, Fill fill) {
    // An empty list gives null instead of an empty Bundle, so the element itself shows that there
    // is nothing to choose from.
    if (list.GetSize() == 0) return nullptr;
    jobject b = NewBundle(env);
    if (b) fill(BundleIO(env, b), list);
    return b;
}

void RouteAddr(const BundleIO& io, const tag_RouteAddrRst& r) {
    BundleList list(io.env(), 4);
    if (list.Ok()) {
        // The order of the four slots is fixed: start addresses, start cities, end addresses, end
        // cities. A reader finds each list only by its position.
        list.Set(0, FilledOrNull(io.env(), r.starts, GetRouteAddrList));
        list.Set(1, FilledOrNull(io.env(), r.startCities, GetRouteCityList));
        list.Set(2, FilledOrNull(io.env(), r.ends, GetRouteAddrList));
        list.Set(3, FilledOrNull(io.env(), r.endCities, GetRouteCityList));
        list.Put(io, "aryAddr");
    }
    io.PutInt("type", r.info.flag);
}

}  // namespace

_VPoint MicroDegreesOfMapUnits(double x, double y) {
    // mc2ll projects to degrees, and the product with 1e6 is cut, not rounded: 116.4041239 becomes
    // 116404123.
    const _VDPoint ll = mc2ll(_VDPoint{x, y});
    return _VPoint{VTruncToInt32(ll.x * 1e6), VTruncToInt32(ll.y * 1e6)};
}

// Geometry units are hundredths of map units: 1295000000 becomes 12950000 before the projection.
_VPoint MicroDegreesOfGeo(const _VPoint& geo) { return MicroDegreesOfMapUnits(geo.x / 100, geo.y / 100); }

int PoiGetRecvRet(JNIEnv* env, jobject bundle, const void* record, int resultType, int) {
    if (!record) return 0;
    const BundleIO io(env, bundle);
    // The casts are unchecked, so each number must stay tied to the record type its search stores.
    // Types 11, 12, 21 and 44 share tag_PoiRst, but 44 reads other fields of it.
    switch (resultType) {
    case 7:
        CityList(io, *static_cast<const tag_CityListRst*>(record));
        break;
    case 11:
    case 12:
    case 21:
        PoiList(io, *static_cast<const tag_PoiRst*>(record));
        break;
    case 35:
        Geocoding(io, *static_cast<const tag_RGCInfo*>(record));
        break;
    case 44:
        ReverseGeocoding(io, *static_cast<const tag_PoiRst*>(record));
        break;
    case 45:
        MultiPoi(io, *static_cast<const tag_MultiPoiRst*>(record));
        break;
    default:
        break;
    }
    return 1;
}

int NaviGetRecvRet(JNIEnv* env, jobject bundle, const void* record, int resultType, int) {
    if (!record) return 0;
    // These numbers repeat the cases of NaviRec. A new route result has to be added in both
    // places, or it is never converted.
    if (resultType == 14 || resultType == 20 || resultType == 23 || resultType == 31)
        NaviRec(BundleIO(env, bundle), resultType, record);
    return 1;
}

// Does not test `record` for null; NaviGetRecvRet has done so before the call.
void NaviRec(const BundleIO& io, int resultType, const void* record) {
    switch (resultType) {
    case 14:
        BusRoute(io, *static_cast<const tag_BusRouteRst*>(record));
        break;
    case 20:
    case 31:
        CarRoute(io, *static_cast<const tag_CarRouteRst*>(record));
        break;
    case 23:
        RouteAddr(io, *static_cast<const tag_RouteAddrRst*>(record));
        break;
    default:
        break;
    }
}

void GetTransitRoutePlan(const BundleIO& io, const tag_BusRoute& plan, int scheme) {
    // Written before the range check, so a scheme that exists in only one of the two lists still
    // gets its distance. A missing total is sent as 0.
    io.PutInt("distance", scheme >= 0 && scheme < plan.totals.GetSize() ? int(plan.totals[scheme]) : 0);
    // Past the end of either list there is nothing to pair.
    if (scheme < 0 || scheme >= plan.lineGroups.GetSize() || scheme >= plan.transferGroups.GetSize()) return;
    const RecList<tag_BusLine>& lines = plan.lineGroups[scheme];
    const RecList<tag_BusTransStop>& walks = plan.transferGroups[scheme];
    const int L = lines.GetSize();
    const int W = walks.GetSize();
    {
        BundleList aryLine(io.env(), L);
        if (L >= 1 && W >= 2) {
            // A ride lies between two walks: line i-1 starts after walk i-1 and ends before walk
            // i. Two lines and three walks give the pairs (0,1) and (1,2). With three lines and
            // three walks n is 2 and the third element stays null.
            const int n = L < W - 1 ? L : W - 1;
            for (int i = 1; i <= n && aryLine.Ok(); ++i) {
                jobject b = NewBundle(io.env());
                if (!b) break;
                const BundleIO e(io.env(), b);
                GetBusLine(e, lines[i - 1]);
                GetStationInfo(e, walks[i - 1], walks[i]);
                aryLine.Set(i - 1, b);
            }
        }
        aryLine.Put(io, "aryLine");
    }
    // Walks need no partner, so each one gets an element, including the first and the last.
    BundleList aryRoute(io.env(), W);
    for (int i = 0; i < W && aryRoute.Ok(); ++i) {
        jobject b = NewBundle(io.env());
        if (!b) break;
        GetBusTrans(BundleIO(io.env(), b), walks[i]);
        aryRoute.Set(i, b);
    }
    aryRoute.Put(io, "aryRoute");
}

void GetBusLine(const BundleIO& io, const tag_BusLine& line) {
    io.PutInt("distance", line.distance);
    io.PutInt("numStops", line.stationNum);
    io.PutInt("type", line.type);
    io.PutText("title", line.name);
    io.PutText("uid", line.startUid);
    PutShape(io, line.geo, "aryX", "aryY", "aryMcX", "aryMcY");
}

// The ride begins at the boarding stop of the walk before it and ends at the alighting stop of the
// walk after it, which is why two segments are needed for one line.
void GetStationInfo(const BundleIO& io, const tag_BusTransStop& before, const tag_BusTransStop& after) {
    io.PutText("getOnStopName", before.onName);
    PutEndPoint(io, "getOnStopPtX", "getOnStopPtY", before.onGeo);
    io.PutText("getOffStopName", after.offName);
    PutEndPoint(io, "getOffStopPtX", "getOffStopPtY", after.offGeo);
    PutIfText(io, "getOnTip", before.instruction[3]);
}

// A walk starts where the last ride was left (offGeo) and ends where the next one is boarded
// (onGeo).
void GetBusTrans(const BundleIO& io, const tag_BusTransStop& segment) {
    io.PutInt("distance", segment.walkDistance);
    PutIfText(io, "getOffTip", segment.instruction[2]);
    PutEndPoint(io, "startX", "startY", segment.offGeo);
    PutShape(io, segment.walkGeo, "aryX", "aryY", "aryMcX", "aryMcY");
    PutEndPoint(io, "endX", "endY", segment.onGeo);
}

void GetDrivingRoutePlan(const BundleIO& io, const tag_CarRoute& route) {
    io.PutInt("distance", route.distance);
    BundleList list(io.env(), 1);
    // aryRoute is a one-element array. If the list or the Bundle can't be made, only the distance
    // is delivered.
    jobject b = list.Ok() ? NewBundle(io.env()) : nullptr;
    if (!b) return;
    GetRouteInfo(BundleIO(io.env(), b), route);
    list.Set(0, b);
    list.Put(io, "aryRoute");
}

void GetRouteInfo(const BundleIO& io, const tag_CarRoute& route) {
    io.PutInt("link", route.steps.GetSize());
    io.PutInt("distance", route.distance);
    for (int i = 0; i < route.steps.GetSize(); ++i) {
        // Each step has its own numbered keys: step 0 writes aryX0, aryY0, aryMcX0 and aryMcY0.
        // "link" tells how many numbers to try, and a step without geometry leaves its number out.
        // The longest prefix plus any int fits well within 64 bytes.
        char kx[64], ky[64], kmx[64], kmy[64];
        std::snprintf(kx, sizeof kx, "aryX%d", i);
        std::snprintf(ky, sizeof ky, "aryY%d", i);
        std::snprintf(kmx, sizeof kmx, "aryMcX%d", i);
        std::snprintf(kmy, sizeof kmy, "aryMcY%d", i);
        PutShape(io, route.steps[i].geo, kx, ky, kmx, kmy);
    }
    // Key points are a list of their own, separate from the steps above, and may differ from them
    // in number.
    const int n = route.keyPoints.GetSize();
    if (n < 1) return;
    BundleList steps(io.env(), n);
    for (int i = 0; i < n && steps.Ok(); ++i) {
        jobject b = NewBundle(io.env());
        if (!b) break;
        const BundleIO e(io.env(), b);
        const tag_CarRouteKeyPt& kp = route.keyPoints[i];
        const _VPoint d = PlaceDegrees(kp.geo);
        e.PutInt("x", d.x);
        e.PutInt("y", d.y);
        e.PutInt("dir", kp.turn);
        e.PutUnits("tip", kp.instruction);
        steps.Set(i, b);
    }
    steps.Put(io, "aryStep");
}

// Uses the key names of PutPlaces for the fields a candidate has, with the same parallel indexes.
void GetRouteAddrList(const BundleIO& io, const RecList<tag_RPAddrPoi>& candidates) {
    const int n = candidates.GetSize();
    io.PutTexts("aryCaption", n, [&](int i) { return candidates[i].name; });
    io.PutTexts("aryAddr", n, [&](int i) { return candidates[i].addr; });
    std::vector<int> x, y;
    for (int i = 0; i < n; ++i) {
        const _VPoint d = PlaceDegrees(candidates[i].geo);
        x.push_back(d.x);
        y.push_back(d.y);
    }
    io.PutInts("aryX", x);
    io.PutInts("aryY", y);
}

// Writes the same two arrays as CityList but no counts; the array length is the count.
void GetRouteCityList(const BundleIO& io, const RecList<tag_CityInfo>& cities) {
    const int n = cities.GetSize();
    io.PutTexts("aryCity", n, [&](int i) { return cities[i].name; });
    std::vector<int> num;
    for (int i = 0; i < n; ++i) num.push_back(cities[i].num);
    io.PutInts("aryNum", num);
}

}  // namespace zmengine
