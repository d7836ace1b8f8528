/*
 * Carries out commands that Java sends as a Bundle and fills Bundles with results for it.
 * sendBundle reads "act" and "opt", picks the handler for the act, and the handler reads its other
 * arguments from the same bundle, into which some also write their answer. Map, search and offline
 * engines are looked up anew through the global manager on each command, and a missing one
 * generally makes the command return 0. Positions cross the Java border as micro-degrees or screen
 * pixels and are turned into map units for the engines.
 */
#include "BundleCommands.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "BundleAccess.h"
#include "CoordTrans.h"
#include "CoordinateEncrypt.h"
#include "EngineAdapters.h"
#include "OLFileText.h"
#include "MapControl.h"
#include "ResultConverters.h"
#include "SearchControlApi.h"
#include "androidhost/devpath.h"

namespace zmengine {

namespace {

CSDKAppMan* AppMan() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man ? man->m_pAppMan : nullptr;
}

// Java's pixel offsets times the units may leave the int range.
int32_t Clamp32(long long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// Null when the manager, the receiver or the control behind the receiver is missing, so callers
// need only one test.
CMapControl* MapControlOf(CSDKAppMan* app) {
    return app && app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
}

// sendBundle forwards only the acts listed here, so a new case in UtilAction also needs its number
// in this list.
bool IsUtilAct(int act) {
    return act == 15010001 || act == 15010100 || act == 15010200 || act == 15010250 || act == 15010900;
}

// The same gate for OfflineAct: an act absent from this table makes sendBundle return 0 before the
// offline engine is asked.
bool IsOfflineAct(int act) {
    static const int kActs[] = {16010100, 16010200, 16010300, 16010400, 16010500, 16011000,
                                16011100, 16011200, 16011300, 16011400, 16011500};
    for (int a : kActs)
        if (a == act) return true;
    return false;
}

// x is the longitude and y the latitude. 116404000 becomes 116.404 degrees before the projection;
// dividing by the double 1e6 keeps the fraction that an integer division would lose.
_VDPoint MapUnitsOfMicroDegrees(int x, int y) { return ll2mc(_VDPoint{x / 1e6, y / 1e6}); }

// With a radius the square about the start, else start to end; map units.
void SearchArea(const BundleIO& io, _VDPoint& corner1, _VDPoint& corner2) {
    // The radius is added to projected coordinates, so it counts in map units. A start at (1000,
    // 2000) with radius 500 gives the corners (500, 1500) and (1500, 2500), and the end keys are
    // not read.
    const int radius = io.GetInt("radius");
    const _VDPoint start = MapUnitsOfMicroDegrees(io.GetInt("start_x"), io.GetInt("start_y"));
    if (radius != 0) {
        corner1 = _VDPoint{start.x - radius, start.y - radius};
        corner2 = _VDPoint{start.x + radius, start.y + radius};
        return;
    }
    corner1 = start;
    corner2 = MapUnitsOfMicroDegrees(io.GetInt("end_x"), io.GetInt("end_y"));
}

// One route end from "<prefix>_x", "_y", "_uid", "_name"; true when a name
// was given.
bool RouteNode(const BundleIO& io, const char* prefix, tag_RPNode& node) {
    char key[32];
    node = tag_RPNode();
    // The kind records how the end is given: 1 by coordinates, 0 by uid alone, 2 when neither was
    // found. Coordinates win over a uid, but the uid is still copied into the node.
    node.kind = 2;
    std::snprintf(key, sizeof key, "%s_x", prefix);
    const int x = io.GetInt(key);
    std::snprintf(key, sizeof key, "%s_y", prefix);
    const int y = io.GetInt(key);
    // A missing key reads as 0, so a zero in either coordinate counts as no position.
    if (x != 0 && y != 0) {
        const _VDPoint mc = MapUnitsOfMicroDegrees(x, y);
        node.x = mc.x;
        node.y = mc.y;
        node.kind = 1;
    }
    std::snprintf(key, sizeof key, "%s_uid", prefix);
    // The limits 32 and 100 leave room for the closing zero: up to 31 bytes of uid and 99 of name
    // are taken, and a longer value reads as not given.
    if (io.GetBytes(key, node.uid, 32) > 0 && node.kind != 1) node.kind = 0;
    std::snprintf(key, sizeof key, "%s_name", prefix);
    return io.GetBytes(key, node.name, 100) > 0;
}

}  // namespace

// Returns 0 for an unknown act as well as for a handler's failure; Java cannot tell the two apart
// from the result.
jint sendBundle(JNIEnv* env, jobject bundle) {
    if (!g_pSDK || !GetGlobalMan() || !bundle) return 0;
    const BundleIO io(env, bundle);
    const int opt = io.GetInt("opt");
    const int act = io.GetInt("act");
    if (act == BUNDLE_MAP) return MapAction(env, bundle, act, opt);
    if (act == BUNDLE_POI_SEARCH) return PoiSearchAction(env, bundle, act, opt);
    if (act == BUNDLE_ROUTE_SEARCH) return NavSearchAction(env, bundle, act, opt);
    if (IsUtilAct(act)) return UtilAction(env, bundle, act, opt);
    if (IsOfflineAct(act)) return OfflineAction(env, bundle, act, opt);
    return 0;
}

jobject getNewBundle(JNIEnv* env, jint type, jint resultType, jint index) {
    if (!g_pSDK || !GetGlobalMan()) return nullptr;
    jobject b = NewBundle(env);
    if (!b) return nullptr;
    // Types other than the two result types get the new bundle back empty, without a search engine
    // being needed.
    if (type != BUNDLE_POI_RESULT && type != BUNDLE_ROUTE_RESULT) return b;
    ISearchControl* search = SearchControlOf(AppMan());
    // The record may be null here, with no engine or no result of that type; it is passed on as it
    // is and the converter's return value decides.
    const void* record = search ? search->GetSearchResult(resultType) : nullptr;
    const int filled = type == BUNDLE_POI_RESULT ? PoiGetRecvRet(env, b, record, resultType, index)
                                                 : NaviGetRecvRet(env, b, record, resultType, index);
    if (filled) return b;
    // An unfilled bundle is not handed out, so its local reference is dropped here and Java
    // receives null.
    env->DeleteLocalRef(b);
    return nullptr;
}

int MapAction(JNIEnv* env, jobject bundle, int, int opt) {
    CMapControl* map = MapControlOf(AppMan());
    if (!map) return 0;
    const BundleIO io(env, bundle);
    switch (opt) {
    case 10020600: {
        const int dx = io.GetInt("dx");
        const int dy = io.GetInt("dy");
        // The map point under the pixel must be taken before the zoom, because the same pixel
        // shows another point afterwards.
        const CVPoint geo = map->m_core.ScrPtToGeoPoint(CVPoint(io.GetInt("x"), io.GetInt("y")));
        map->ZoomTo(map->GetZoomLevel() + io.GetInt("level"), 0, 1);
        // Read after ZoomTo, so that the offsets are scaled by the new level. The 64-bit type
        // keeps the products below from overflowing before Clamp32 limits them.
        const long long u = map->m_core.GetZoomUnits();
        // Places the centre so that the point lies dx, dy pixels from it at the new level. Screen
        // y grows downwards and map y upwards, hence the opposite signs: with geo (1000, 2000), 4
        // units, dx 10 and dy 5 the centre becomes (960, 2020).
        map->MoveTo(CVPoint(Clamp32(geo.x - u * dx), Clamp32(geo.y + u * dy)), 0, 1, 1);
        return 1;
    }
    case 10020400: {
        const int on = io.GetInt("on");
        map->ShowLayers(E_LAYER_TRAFFIC, on);
        // Switching off leaves traffic on the frame until the next redraw,
        // so the redraw is not left to the bus.
        if (on == 0) AppMan()->m_scheduler.SendMessage(EMSGTYPE_UI, 9, 0, 0);
        return 1;
    }
    default:
        return 0;
    }
}

int PoiSearchAction(JNIEnv* env, jobject bundle, int, int opt) {
    const BundleIO io(env, bundle);
    const int page = io.GetInt("page_num");
    const int count = io.GetInt("cnt");
    CVString key;
    // The result is not tested: without a "key" the searches run with an empty text, whereas a
    // missing "uid" or "addr" below ends its command with 0.
    io.GetString("key", key);
    ISearchControl* search = SearchControlOf(AppMan());
    if (!search) return 0;
    switch (opt) {
    case 11010101: {
        // One byte more than the longest name taken, so 32 bytes still fit with their closing
        // zero.
        char city[33];
        io.GetBytes("city", city, sizeof city);
        return search->ForceSearchPOI(nullptr, key, -1, page, count, city);
    }
    case 11010103: {
        const int radius = io.GetInt("radius");
        CVString uid;
        if (!io.GetString("uid", uid)) return 0;
        return search->CircumSearchPOI(nullptr, key, radius, uid, -1, page, count, nullptr);
    }
    case 11010104: {
        _VDPoint c1, c2;
        SearchArea(io, c1, c2);
        return search->AreaSearchPOI(nullptr, key, c1, c2, -1, page, count, nullptr);
    }
    case 11010108:
        return search->OfflineTaskSearch(nullptr, 0, io.GetInt("cityid"));
    case 11010109: {
        const _VDPoint mc = MapUnitsOfMicroDegrees(io.GetInt("x"), io.GetInt("y"));
        // The projected point is a pair of doubles while this search takes whole map units.
        return search->ReverseGeocodingSearch(nullptr, _VPoint{VTruncToInt32(mc.x), VTruncToInt32(mc.y)});
    }
    case 11010111: {
        const int keyCount = io.GetInt("key_num");
        _VDPoint c1, c2;
        SearchArea(io, c1, c2);
        return search->AreaMultiSearchPOI(nullptr, key, keyCount, c1, c2, -1, page, count, nullptr);
    }
    case 11010112: {
        char city[33];
        io.GetBytes("city", city, sizeof city);
        CVString addr;
        if (!io.GetString("addr", addr)) return 0;
        return search->GeocodingSearch(nullptr, addr, -1, city);
    }
    default:
        return 0;
    }
}

int NavSearchAction(JNIEnv* env, jobject bundle, int, int opt) {
    ISearchControl* search = SearchControlOf(AppMan());
    if (!search) return 0;
    const BundleIO io(env, bundle);
    // Both ends are read before opt is looked at, since all three route kinds use them.
    tag_RPNode start, end;
    const bool startNamed = RouteNode(io, "start", start);
    const bool endNamed = RouteNode(io, "end", end);
    char startCity[32] = {}, endCity[32] = {};
    switch (opt) {
    case 11020101: {
        char city[33];
        io.GetBytes("city", city, sizeof city);
        const int policy = io.GetInt("policy");
        // Only the low byte of the policy is passed on, so 259 arrives as 3.
        return search->RoutePlanByBus(nullptr, start, end, policy & 0xFF, -1, city);
    }
    case 11020102:
    case 11020103: {
        if (startNamed) io.GetBytes("start_city", startCity, sizeof startCity);
        if (endNamed) io.GetBytes("end_city", endCity, sizeof endCity);
        // An end without a name passes null for its city. A named end whose city is missing passes
        // an empty string instead, because GetBytes has zeroed the buffer.
        const char* sc = startNamed ? startCity : nullptr;
        const char* ec = endNamed ? endCity : nullptr;
        if (opt == 11020103) return search->RoutePlanByFoot(nullptr, -1, -1, -1, start, end, nullptr, sc, ec);
        const int policy = io.GetInt("policy");
        return search->RoutePlanByCar(nullptr, -1, -1, -1, start, end, policy & 0xFF, nullptr, sc, ec);
    }
    default:
        return 0;
    }
}

int UtilAction(JNIEnv* env, jobject bundle, int act, int opt) {
    const BundleIO io(env, bundle);
    switch (act) {
    case 15010001: {
        CMapControl* map = MapControlOf(AppMan());
        // Without a map the answer is 0 and the command still succeeds, unlike the two conversions
        // below, which return 0 and write nothing.
        io.PutInt("r", map && map->m_core.CanCoverCenter() ? 1 : 0);
        return 1;
    }
    case 15010100: {
        CMapControl* map = MapControlOf(AppMan());
        if (!map) return 0;
        const CVPoint geo = map->m_core.ScrPtToGeoPoint(CVPoint(io.GetInt("x"), io.GetInt("y")));
        const _VPoint d = MicroDegreesOfMapUnits(geo.x, geo.y);
        // The answer overwrites the "x" and "y" the question came in, so both must have been read
        // before the first write.
        io.PutInt("x", d.x);
        io.PutInt("y", d.y);
        return 1;
    }
    case 15010200: {
        CMapControl* map = MapControlOf(AppMan());
        if (!map) return 0;
        // The reverse of the act above: micro-degrees in, screen pixels out, under the same two
        // keys.
        const CVPoint p = CMapCore::m_mapStates.GeoPointToScrpt(MapUnitsOfMicroDegrees(io.GetInt("x"), io.GetInt("y")));
        io.PutInt("x", p.x);
        io.PutInt("y", p.y);
        return 1;
    }
    case 15010250: {
        // The value t picks the conversion: 1 goes through a position fix, 2 converts the point
        // directly. For other values the command returns 1 with "x" and "y" left as Java sent
        // them.
        const int t = io.GetInt("t");
        const double x = io.GetInt("x") / 1e6;
        const double y = io.GetInt("y") / 1e6;
        _VDPoint out{0, 0};
        if (t == 1) {
            CGpsDetailInfo fix = {};
            fix.fLongitude = static_cast<float>(x);
            fix.fLatitude = static_cast<float>(y);
            out = Coordinate_encrypt(fix, false);
        } else if (t == 2) {
            zvn_encrypt(_VDPoint{x, y}, &out);
        } else {
            return 1;
        }
        io.PutInt("x", VTruncToInt32(out.x * 1e6));
        io.PutInt("y", VTruncToInt32(out.y * 1e6));
        return 1;
    }
    case 15010900: {
        if (opt != 15010902) return 1;
        const int state = io.GetInt("state");
        CVMainGlobalMan* man = GetGlobalMan();
        CSysInfo* info = man ? man->m_pSysInfo : nullptr;
        // The stored flag takes 0 or 1 as sent, 255 for -1 and 0 for other values. The grid below
        // is given the state unmapped, so -1 reaches it as -1.
        if (info) info->m_nOfflinePermission = state == 0 || state == 1 ? state : state == -1 ? 255 : 0;
        // A map made later reads the stored flag instead.
        COLGridMan* grid = AppGridMan();
        if (grid && AppOfflineEngine()) grid->OnCommand(12, state);
        return 1;
    }
    default:
        return 0;
    }
}

namespace {

// Micro-degrees of a record's centre in map units.
void CentreOf(const COLUpdateElement& e, int& x, int& y) {
    const _VDPoint ll = mc2ll(_VDPoint{static_cast<double>(e.x), static_cast<double>(e.y)});
    x = static_cast<int>(ll.x * 1e6);
    y = static_cast<int>(ll.y * 1e6);
}

// The server's size while newer data waits, else 0.
int ServerSize(const COLUpdateRecord& r) {
    return r.local.updateFlag == 1 || r.server.updateFlag == 1 ? r.server.size : 0;
}

// The converted names are all kept in a vector because PutTexts works with bare pointers; a string
// made inside the callback would be gone before its text was read.
void PutNames(const BundleIO& io, int count, const std::function<const CVString&(int)>& nameAt) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(OLGbk(nameAt(i)));
    io.PutTexts("name", count, [&](int i) { return names[static_cast<size_t>(i)].c_str(); });
}

int PutCities(const BundleIO& io, const COLSearchRecords* list) {
    // With no list or an empty one nothing is put and 0 is returned. Otherwise "name", "id" and
    // "size" are parallel arrays in which one index means one city.
    if (!list || list->GetSize() == 0) return 0;
    std::vector<int> ids, sizes;
    for (int i = 0; i < list->GetSize(); ++i) {
        ids.push_back((*list)[i].cityId);
        sizes.push_back((*list)[i].size);
    }
    PutNames(io, list->GetSize(), [&](int i) -> const CVString& { return (*list)[i].name; });
    io.PutInts("id", ids);
    io.PutInts("size", sizes);
    return 1;
}

}  // namespace

// Declared static here so that the definition further down is private to this file as well,
// although it lies outside the unnamed namespace.
static int OfflineAct(JNIEnv* env, jobject bundle, int act, int opt);

// The lists below grow vectors and strings, and a C++ exception must not unwind through the JNI
// call into Java. Running out of memory thus becomes a plain 0, though keys put before the throw
// stay in the bundle.
int OfflineAction(JNIEnv* env, jobject bundle, int act, int opt) {
    try {
        return OfflineAct(env, bundle, act, opt);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int OfflineAct(JNIEnv* env, jobject bundle, int act, int opt) {
    COLEngine* engine = AppOfflineEngine();
    if (!engine) return 0;
    const BundleIO io(env, bundle);
    // For the single-city acts opt carries the city id. The engine takes it by address, hence the
    // local copy.
    int city = opt;
    void* out = nullptr;
    switch (act) {
    case 16010100: return engine->OnCommand(OL_RECORD_START, &city, nullptr);
    case 16010200: return engine->OnCommand(OL_RECORD_SUSPEND, &city, nullptr);
    case 16010300: return engine->OnCommand(OL_RECORD_REMOVE, &city, nullptr);
    case 16010400: {
        // The return value is not used; out starts as null, so a null or empty list is what
        // signals that there is nothing to report.
        engine->OnCommand(OL_RECORD_GET_ALL, nullptr, &out);
        const COLUpdateRecords* records = static_cast<const COLUpdateRecords*>(out);
        if (!records || records->GetSize() == 0) return 0;
        // One vector for each key, filled in the same pass, so that index i means the same record
        // in every array, including the names put after the loop.
        std::vector<int> ids, ratios, sizes, states, xs, ys, serverSizes;
        for (int i = 0; i < records->GetSize(); ++i) {
            const COLUpdateRecord& r = (*records)[i];
            int x = 0, y = 0;
            CentreOf(r.local, x, y);
            ids.push_back(r.local.id);
            ratios.push_back(r.local.ratio);
            sizes.push_back(r.local.size);
            states.push_back(r.local.state);
            xs.push_back(x);
            ys.push_back(y);
            serverSizes.push_back(ServerSize(r));
        }
        PutNames(io, records->GetSize(), [&](int i) -> const CVString& { return (*records)[i].local.name; });
        io.PutInts("id", ids);
        io.PutInts("ratio", ratios);
        io.PutInts("size", sizes);
        // The state goes under "download" in this list but under "state" in the single record of
        // the next act; the reader on the Java side has to use the matching key.
        io.PutInts("download", states);
        io.PutInts("cityptx", xs);
        io.PutInts("citypty", ys);
        io.PutInts("serversize", serverSizes);
        return 1;
    }
    case 16010500: {
        // Both the result and the pointer are tested because the record is dereferenced right
        // after.
        if (!engine->OnCommand(OL_RECORD_GET_AT, &city, &out) || !out) return 0;
        const COLUpdateRecord& r = *static_cast<const COLUpdateRecord*>(out);
        int x = 0, y = 0;
        CentreOf(r.local, x, y);
        io.PutUnits("name", r.local.name);
        io.PutInt("id", r.local.id);
        io.PutInt("ratio", r.local.ratio);
        io.PutInt("size", r.local.size);
        io.PutInt("state", r.local.state);
        io.PutInt("cityptx", x);
        io.PutInt("citypty", y);
        io.PutInt("serversize", ServerSize(r));
        return 1;
    }
    case 16011000:
        engine->OnCommand(OL_HOTCITY_GET, nullptr, &out);
        return PutCities(io, static_cast<const COLSearchRecords*>(out));
    case 16011100: {
        CVString key;
        // A missing key leaves the text empty, and the engine is still asked with it.
        io.GetString("key", key);
        engine->OnCommand(OL_SCHCITY_GET, &key, &out);
        return PutCities(io, static_cast<const COLSearchRecords*>(out));
    }
    case 16011200: return engine->OnCommand(OL_RECORD_CLEAN, nullptr, nullptr);
    case 16011300: return engine->OnCommand(OL_CHECK_CITYID, &city, nullptr);
    case 16011400:
        // Posted to the engine bus rather than run here, so the 1 returned says nothing about the
        // outcome.
        if (CSDKAppMan* app = AppMan()) app->m_scheduler.PostMessage(EMSGTYPE_ENGINE, COLEngine::kMsgGrid, 1, 0);
        return 1;
    case 16011500: {
        COLGridMan* grid = AppGridMan();
        if (!grid) return 0;
        // The card's root is a device path.
        const std::string root = androidhost::devicePath("/sdcard/");
        // The count goes back under "num", and the command returns 1 even when the scan gives 0.
        io.PutInt("num", grid->ScanOfflineMap(CVString(root.c_str())));
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace zmengine
