/*
 * Turns search calls into HTTP requests and replies into typed records. A request method has the
 * URL translater build a URL, looks it up in a cache where its kind has one, and otherwise sends
 * it, leaving what the reply will need in members: URL, result type, keyword, page, city, route
 * kind. ProcAppSearchResData later parses the search buffer, and ParseReply picks a parser by type
 * and keeps the record in a cache under m_strUrl or in a member. Those members describe only the
 * latest request, so its reply must be processed before another overwrites them. City updates have
 * their own client and buffer.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "JsonReply.h"
#include "SearchEngine.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"

namespace zmengine {

namespace {

// 地图上点选的点, the name of the place an area search was made around.
const char kPickedPointName[] = "\xB5\xD8\xCD\xBC\xC9\xCF\xB5\xE3\xD1\xA1\xB5\xC4\xB5\xE3";

// A reply held in a client's buffer, converted to code page 0 and parsed:
// the tree, or null with error 102 (conversion) or 3 (parse). length is the
// reply length word, capped at the buffer.
cJSON* ParseBuffer(const char* buffer, unsigned length, unsigned capacity, int& error) {
    if (length > capacity) length = capacity;
    unsigned count = 0;
    char* gbk = Utf8ToAnsic(buffer, length, count);
    // error is written only on failure, so callers set their own starting value.
    if (!gbk) {
        error = 102;
        return nullptr;
    }
    // count includes the terminator, which the parser must not see as text: a count of 11 means 10
    // bytes to parse.
    cJSON* tree = JsonParseGbk(gbk, count ? count - 1 : 0);
    V_Delete(gbk);
    if (!tree) error = 3;
    return tree;
}

// A record the cache had no room for is gone already.
void* NotKept(int& error) {
    // The caller's pointer is dangling by now, so callers return this null at once instead of
    // touching the record.
    error = 3;
    return nullptr;
}

// Takes the pointer by reference to null it, and accepts null because callers use one failure
// branch for both a failed allocation and a failed parse.
template <class T>
void FreeRecord(T*& record) {
    if (record) V_Delete(record);
    record = nullptr;
}

}  // namespace

// Names of places are short: those convert on the stack.
CVString GbkToString(const char* text) {
    if (!text || !*text) return CVString();
    const int n = static_cast<int>(std::strlen(text));
    unsigned short local[128];
    // n bytes give at most n units, so n + 1 leaves room for the terminator. A name of 127 bytes
    // still fits the local array; one of 128 goes to the heap.
    unsigned short* wide =
        n < 128 ? local : static_cast<unsigned short*>(CVMem::Allocate((n + 1) * sizeof(unsigned short)));
    if (!wide) return CVString();
    const int units = VUtil_MultiByteToWideChar(0, text, n, wide, n + 1);
    // The converter is given a length and so does not terminate the text itself. A count outside
    // 1..n is treated as a failure and gives an empty string.
    wide[units > 0 && units <= n ? units : 0] = 0;
    CVString out(wide);
    if (wide != local) CVMem::Deallocate(wide);
    return out;
}

// Writes at most size - 1 bytes and a terminator. out is made empty first, so an empty text or a
// failed allocation still leaves a valid string there.
void StringToGbk(const CVString& text, char* out, int size) {
    if (size <= 0) return;
    out[0] = 0;
    const int units = text.GetLength();
    if (!units) return;
    // Two bytes per unit is the most code page 0 needs here, so the whole text is converted first
    // and cut to size afterwards.
    const int room = units * 2 + 1;
    char* gbk = static_cast<char*>(CVMem::Allocate(room));
    if (!gbk) return;
    const int n = VUtil_WideCharToMultiByte(0, text, units, gbk, room, nullptr, nullptr);
    // Clamps to 0..size - 1. With size 60, a result of 80 bytes keeps 59 and puts the terminator
    // at index 59; a negative result keeps none.
    const int keep = n < 0 ? 0 : (n < size - 1 ? n : size - 1);
    std::memcpy(out, gbk, keep);
    out[keep] = 0;
    CVMem::Deallocate(gbk);
}

// A failed buffer allocation does not stop construction: Init then registers that buffer with a
// capacity of 0, and the methods that read it return null.
CSearchEngine::CSearchEngine()
    : m_pSearchBuffer(static_cast<char*>(CVMem::Allocate(kSearchBuffer))),
      m_nSearchLength(0),
      m_nResultType(0),
      m_nPage(0),
      m_pCityBuffer(static_cast<char*>(CVMem::Allocate(kCityBuffer))),
      m_nCityLength(0),
      m_reverseGeocodingPoint{0, 0},
      m_bReverseGeocodingKept(0),
      m_nRouteKind(0),
      m_pUrlTrans(nullptr) {
    if (m_pSearchBuffer) std::memset(m_pSearchBuffer, 0, kSearchBuffer);
    if (m_pCityBuffer) std::memset(m_pCityBuffer, 0, kCityBuffer);
}

// The clients leave the socket thread before their buffers go.
CSearchEngine::~CSearchEngine() {
    m_searchClient.UnInit();
    m_cityClient.UnInit();
    m_searchClient.RegsiterBuffer(nullptr, nullptr, 0);
    m_cityClient.RegsiterBuffer(nullptr, nullptr, 0);
    CVMem::Deallocate(m_pSearchBuffer);
    CVMem::Deallocate(m_pCityBuffer);
}

// While this is null, the request methods return 0 without sending anything.
CUrlTranslater* CSearchEngine::Trans() const { return m_pUrlTrans; }

// One hook serves the four caches that hand out record pointers. Records kept as members of the
// engine are overwritten in place and never reported through it.
void CSearchEngine::SetDropHook(CAppDataCache::DropHook hook, void* context) {
    m_poiCache.SetDropHook(hook, context);
    m_routeCache.SetDropHook(hook, context);
    m_detailCache.SetDropHook(hook, context);
    m_suggestionCache.SetDropHook(hook, context);
}

// Must run before the first request: it hands the clients their buffers and length words, and
// gives the record caches their capacities, which start at 0.
int CSearchEngine::Init() {
    m_searchClient.Init();
    m_searchClient.SetRequestType(static_cast<EN_HTTP_REQ_TYPE>(0));
    m_searchClient.RegsiterBuffer(m_pSearchBuffer, &m_nSearchLength, m_pSearchBuffer ? kSearchBuffer : 0);
    m_searchClient.SetUseGzip(1);
    m_searchClient.SetTimeOut(kSearchTimeOutMs);
    m_cityClient.Init();
    // The request types 0 and 3 set here are the numbers CancelRequest uses to choose a client.
    m_cityClient.SetRequestType(static_cast<EN_HTTP_REQ_TYPE>(3));
    m_cityClient.RegsiterBuffer(m_pCityBuffer, &m_nCityLength, m_pCityBuffer ? kCityBuffer : 0);
    m_cityClient.SetUseGzip(1);
    m_poiCache.SetCacheSize(5);
    m_routeCache.SetCacheSize(5);
    m_detailCache.SetCacheSize(5);
    m_suggestionCache.SetCacheSize(50);
    return 1;
}

// Cancels pending requests, then empties the caches, which tells the drop hook of each record. The
// clients and buffers stay until the destructor.
int CSearchEngine::UnInit() {
    m_searchClient.CancelRequest(nullptr);
    m_cityClient.CancelRequest(nullptr);
    m_poiCache.Clear();
    m_routeCache.Clear();
    m_detailCache.Clear();
    m_suggestionCache.Clear();
    m_poiBkgCache.RemoveAllCache();
    return 1;
}

// Types other than 0 and 3 cancel nothing.
void CSearchEngine::CancelRequest(int requestType) {
    if (requestType == 0) m_searchClient.CancelRequest(nullptr);
    if (requestType == 3) m_cityClient.CancelRequest(nullptr);
}

// Remembers the URL because ParseReply files the record under m_strUrl. It must be the same text
// the request method looked up, or a repeated search would never hit the cache.
int CSearchEngine::Get(CVString& url, unsigned long& id, int notify) {
    m_strUrl = url;
    return m_searchClient.RequestGet(url, id, notify, 0, nullptr) ? 1 : 0;
}

// A miss leaves resultType and out as they were. On a hit the record still belongs to the cache,
// so the caller must not free it, and resultType becomes the type it was filed under, which can
// differ from the one asked for.
int CSearchEngine::FromCache(CAppDataCache& cache, const CVString& url, int& resultType, void*& out) {
    void* record = nullptr;
    int16_t type = -1;
    if (!cache.FindCacheElem(url, record, type)) return 0;
    m_strUrl = url;
    resultType = type;
    out = record;
    return 1;
}

// Chooses the city that replies without one of their own (code below 1) are given. If the stored
// city has code 7, asking for 0 or 7 copies it whole, while asking for 9 starts a blank record
// holding just code 9 and the name, if one was passed.
void CSearchEngine::SetRequestCity(int city, const CVString* cityName) {
    if (city != 0 && city != m_storedCity.code) {
        m_reqCity = tag_CityQueryRst();
        m_reqCity.code = city;
        if (cityName) StringToGbk(*cityName, m_reqCity.name, sizeof m_reqCity.name);
    } else {
        m_reqCity = m_storedCity;
    }
}

// Saves what the reply does not bring back: PoiReply and the multi-keyword case copy these into
// the record. Cache hits return before this call, since their record was filled in when it was
// first parsed.
void CSearchEngine::KeepPoiRequest(const CVString& keyword, int page, int city, const CVString* cityName) {
    m_strKeyword = keyword;
    m_nPage = page;
    SetRequestCity(city, cityName);
}

// Builds the place that PoiReply appends to centerPois for an area search.
void CSearchEngine::PreparePickedPoint(const _VDPoint& corner1, const _VDPoint& corner2) {
    m_pickedPoint = tag_PoiInfo();
    // The middle is scaled by 100 before truncation, while the rectangle below stays in whole
    // units. Corners (10, 20) and (30, 40) give a middle of (2000, 3000) and a rectangle of 10,
    // 20, 30, 40.
    m_pickedPoint.kind = 2;
    const _VPoint middle = {VTruncToInt32((corner1.x + corner2.x) / 2 * 100),
                            VTruncToInt32((corner1.y + corner2.y) / 2 * 100)};
    m_pickedPoint.geo = CComplexPt(middle);
    // The size of the array includes its terminator, so the copied name is complete.
    std::memcpy(m_pickedPoint.name, kPickedPointName, sizeof kPickedPointName);
    m_searchRect = CVRect(VTruncToInt32(corner1.x), VTruncToInt32(corner1.y), VTruncToInt32(corner2.x),
                          VTruncToInt32(corner2.y));
}

// Sets the pattern for the cached searches. A return of 1 with out set means the record came from
// the cache; 1 with out untouched means a request was sent and the reply comes later. Callers
// should therefore clear out beforehand to tell the two apart. 0 means no URL could be built or
// the request was not accepted.
int CSearchEngine::ForceSearchPOI(unsigned long& id, const CVString& keyword, int city, int page, int count,
                                  int& resultType, const CVString* cityName, void*& out) {
    m_nResultType = resultType = 11;
    CVString url;
    if (!Trans() || !Trans()->ForceSearchPOI(url, keyword, city, page, count, cityName)) return 0;
    if (FromCache(m_poiCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    KeepPoiRequest(keyword, page, city, cityName);
    return r;
}

// A new search reports type 12, but PoiReply files its record as 11, so a repeat served from the
// cache changes resultType to 11.
int CSearchEngine::CircumSearchPOI(unsigned long& id, const CVString& keyword, int radius, const CVString& uid,
                                   int city, int page, int count, int& resultType, const CVString* cityName,
                                   void*& out) {
    m_nResultType = resultType = 12;
    CVString url;
    if (!Trans() || !Trans()->CircumSearchPOI(url, keyword, radius, uid, city, page, count, cityName)) return 0;
    if (FromCache(m_poiCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    KeepPoiRequest(keyword, page, city, cityName);
    return r;
}

int CSearchEngine::AreaSearchPOI(unsigned long& id, const CVString& keyword, const _VDPoint& corner1,
                                 const _VDPoint& corner2, int city, int page, int count, int& resultType,
                                 const CVString* cityName, void*& out) {
    m_nResultType = resultType = 21;
    CVString url;
    if (!Trans() || !Trans()->AreaSearchPOI(url, keyword, corner1, corner2, city, page, count, cityName)) return 0;
    if (FromCache(m_poiCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    KeepPoiRequest(keyword, page, city, cityName);
    // Needed only when a request goes out: a cached record already holds its centre point. It
    // replaces the point of the previous area search.
    PreparePickedPoint(corner1, corner2);
    return r;
}

// Uses the same five-entry cache as the single-keyword searches, but its records are filed as 45,
// so a hit keeps the type asked for.
int CSearchEngine::AreaMultiSearchPOI(unsigned long& id, const CVString& keyword, int keyCount,
                                      const _VDPoint& corner1, const _VDPoint& corner2, int city, int page,
                                      int count, int& resultType, const CVString* cityName, void*& out) {
    m_nResultType = resultType = 45;
    CVString url;
    if (!Trans() ||
        !Trans()->AreaMultiSearchPOI(url, keyword, keyCount, corner1, corner2, city, page, count, cityName))
        return 0;
    if (FromCache(m_poiCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    KeepPoiRequest(keyword, page, city, cityName);
    PreparePickedPoint(corner1, corner2);
    return r;
}

int CSearchEngine::OneSearch(unsigned long& id, const CVString& keyword, int city, int page, int count,
                             int& resultType, const CVString* cityName, void*& out) {
    m_nResultType = resultType = 11;
    CVString url;
    if (!Trans() || !Trans()->OneSearch(url, keyword, city, page, count, cityName)) return 0;
    // The reply to a free-form query may be a place list or a route, and ParseReply files it by
    // the type it turns out to be. The same URL can thus be in either cache.
    if (FromCache(m_poiCache, url, resultType, out) || FromCache(m_routeCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    KeepPoiRequest(keyword, page, city, cityName);
    // Kind 3 means the request itself does not say what sort of route is wanted, so the
    // address-choice reply (case 23 in ParseReply) works out its flag from its own lists.
    m_nRouteKind = 3;
    return r;
}

int CSearchEngine::RoutePlanByBus(unsigned long& id, tag_RPNode& start, tag_RPNode& end, int policy, int city,
                                  int& resultType, const CVString* cityName, void*& out) {
    m_nResultType = resultType = 14;
    CVString url;
    if (!Trans() || !Trans()->RoutePlanByBus(url, start, end, policy, city, cityName)) return 0;
    if (FromCache(m_routeCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    SetRequestCity(city, cityName);
    // Car, bus and foot requests leave 0, 1 and 2 here. If the service answers with a choice of
    // addresses instead of a route, case 23 copies the number into the record's flag.
    m_nRouteKind = 1;
    return r;
}

int CSearchEngine::RoutePlanByCar(unsigned long& id, int city, int startCity, int endCity, tag_RPNode& start,
                                  tag_RPNode& end, int policy, int& resultType, const CVString* cityName,
                                  const CVString* startCityName, const CVString* endCityName, void*& out) {
    m_nResultType = resultType = 20;
    CVString url;
    if (!Trans() || !Trans()->RoutePlanByCar(url, city, startCity, endCity, start, end, policy, cityName,
                                             startCityName, endCityName))
        return 0;
    if (FromCache(m_routeCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    SetRequestCity(city, cityName);
    m_nRouteKind = 0;
    return r;
}

int CSearchEngine::RoutePlanByFoot(unsigned long& id, int city, int startCity, int endCity, tag_RPNode& start,
                                   tag_RPNode& end, int& resultType, const CVString* cityName,
                                   const CVString* startCityName, const CVString* endCityName, void*& out) {
    m_nResultType = resultType = 31;
    CVString url;
    if (!Trans() ||
        !Trans()->RoutePlanByFoot(url, city, startCity, endCity, start, end, cityName, startCityName, endCityName))
        return 0;
    if (FromCache(m_routeCache, url, resultType, out)) return 1;
    const int r = Get(url, id);
    SetRequestCity(city, cityName);
    m_nRouteKind = 2;
    return r;
}

// Keeps a single record in m_geocoding rather than a cache. It is offered again only if a city
// name is given, equals the record's city, and the address equals the last one requested; without
// a city name the request always goes to the network.
int CSearchEngine::GeocodingSearch(unsigned long& id, const CVString& address, int city, const CVString* cityName,
                                   int& resultType, void*& out) {
    m_nResultType = resultType = 35;
    CVString url;
    if (!Trans() || !Trans()->GeocodingSearch(url, address, city, cityName)) return 0;
    if (cityName && !cityName->IsEmpty() && GbkToString(m_geocoding.cityName).Compare(*cityName) == 0 &&
        address.Compare(m_strGeocodingQuery) == 0) {
        out = &m_geocoding;
        return 1;
    }
    m_strGeocodingQuery = address;
    return Get(url, id);
}

int CSearchEngine::ReverseGeocodingSearch(unsigned long& id, const _VPoint& point, int& resultType, void*& out) {
    m_nResultType = resultType = 44;
    CVString url;
    if (!Trans() || !Trans()->ReverseGeocodingSearch(url, point)) return 0;
    // The flag is needed besides the coordinates: the point starts as (0, 0), and a first request
    // for exactly that place must not be answered with an empty record.
    if (m_bReverseGeocodingKept && point.x == m_reverseGeocodingPoint.x && point.y == m_reverseGeocodingPoint.y) {
        out = &m_reverseGeocoding;
        return 1;
    }
    m_reverseGeocodingPoint = point;
    // Cleared until ParseReply has read the new reply. Otherwise a failed reply would leave the
    // previous place's record matching the new point.
    m_bReverseGeocodingKept = 0;
    return Get(url, id);
}

// Has no out parameter because nothing is looked up beforehand; the list arrives in m_tasks when
// the reply is parsed.
int CSearchEngine::OfflineTaskSearch(unsigned long& id, int a, CVArray<int, int>& cityIds, int& resultType) {
    m_nResultType = resultType = 507;
    CVString url;
    if (!Trans() || !Trans()->OfflineTaskSearch(url, a, cityIds)) return 0;
    return Get(url, id);
}

// The record takes nothing from the request, so no keyword, page or city is saved. This cache
// holds 50 entries against 5 in the others.
int CSearchEngine::SuggestionSearch(unsigned long& id, const CVString& text, int a, int b, int& resultType,
                                    void*& out) {
    m_nResultType = resultType = 506;
    CVString url;
    if (!Trans() || !Trans()->SuggestionSearch(url, text, a, b)) return 0;
    if (FromCache(m_suggestionCache, url, resultType, out)) return 1;
    return Get(url, id);
}

int CSearchEngine::GetPOIDetail(unsigned long& id, const CVString& uid, int& resultType, void*& out) {
    m_nResultType = resultType = 6;
    CVString url;
    if (!Trans() || !Trans()->GetPOIDetail(url, uid)) return 0;
    if (FromCache(m_detailCache, url, resultType, out)) return 1;
    return Get(url, id);
}

// Goes to the network each time; the reply is read into m_busLine, replacing the line read before.
int CSearchEngine::GetBusLineDetail(unsigned long& id, int city, const CVString& uid, int& resultType,
                                    const CVString* cityName) {
    m_nResultType = resultType = 18;
    CVString url;
    if (!Trans() || !Trans()->GetBusLineDetail(url, city, uid, cityName)) return 0;
    return Get(url, id);
}

// Uses the city client and leaves m_strUrl and m_nResultType alone, so it can run beside a search
// without upsetting how that search's reply is filed. The answer is read by ProcCityUpdateResData.
int CSearchEngine::UpdateCurrentCity(unsigned long& id, const _VDPoint& corner1, const _VDPoint& corner2,
                                     int level) {
    CVString url;
    if (!Trans() || !Trans()->UpdateCurrentCity(url, corner1, corner2, level)) return 0;
    return m_cityClient.RequestGet(url, id, 1, 0, nullptr) ? 1 : 0;
}

// Asks for several cells in one request. tileId[0] is taken from the first cell only, so all the
// cells passed must share it.
int CSearchEngine::GetPoiBkgDataFromNet(unsigned long& id, int city, const CVString& keyword,
                                        RecList<tag_PoiBkgDataElem>& cells, const tagMBR& bound) {
    m_nResultType = 510;
    if (cells.GetSize() == 0 || !Trans()) return 0;
    CVStringArray texts;
    for (int i = 0; i < cells.GetSize(); ++i) {
        char t[32];
        // A cell with tileId {12, 345, 678} becomes "345_678", and the 12 goes into the URL
        // separately. Two ints with signs and the underscore need at most 23 characters, so 32
        // bytes are enough.
        std::snprintf(t, sizeof t, "%d_%d", cells[i].tileId[1], cells[i].tileId[2]);
        CVString s(t);
        texts.SetAtGrow(texts.GetSize(), s);
    }
    CVString url;
    if (!Trans()->GetPoiBkgDataUrl(url, city, keyword, cells[0].tileId[0], texts, 20, bound)) return 0;
    // The only search sent with notify 0.
    return Get(url, id, 0);
}

int CSearchEngine::GetPoiRGCByShortUrl(unsigned long& id, const CVString& shareId) {
    m_nResultType = 33;
    if (shareId.IsEmpty() || !Trans()) return 0;
    CVString url;
    if (!Trans()->GetPoiRGCUrl(url)) return 0;
    // The client is reused, so parameters of an earlier post are dropped before the new ones are
    // added.
    m_searchClient.ClearPostParam();
    m_searchClient.AddPostParam(CVString("act"), CVString("read_share"));
    m_searchClient.AddPostParam(CVString("shareId"), shareId);
    // Set by hand because this is a POST and does not pass through Get.
    m_strUrl = url;
    return m_searchClient.RequestPost(url, id) ? 1 : 0;
}

// ---------------------------------------------------------------- replies

void CSearchEngine::FillKeyword(char (&field)[60]) const {
    static_assert(sizeof field == kKeywordBytes + 1, "keyword field");
    // The field holds 59 bytes and a terminator; a longer keyword is cut.
    StringToGbk(m_strKeyword, field, sizeof field);
}

// Handles types 11, 12 and 21. type is a copy, so the change of resultType to 505 below does not
// affect which parser ran. The record returned belongs to m_poiCache, or is the member
// m_roadTraffic.
void* CSearchEngine::PoiReply(cJSON* reply, int type, int currentType, int& resultType, int& error) {
    tag_PoiRst* rst = V_New<tag_PoiRst>();
    if (!rst) {
        error = 3;
        return nullptr;
    }
    CJsonObjParser p;
    const int ok = type == 11 ? p.ParsePoiListRst(reply, *rst)
                   : type == 12 ? p.ParseCircumSearchRst(reply, *rst)
                                : p.ParseAreaSearchRst(reply, *rst);
    if (!ok) {
        FreeRecord(rst);
        error = 3;
        return nullptr;
    }
    if (type == 21) rst->centerPois.SetAtGrow(rst->centerPois.GetSize(), m_pickedPoint);
    FillKeyword(rst->keyword);
    rst->pageIndex = m_nPage;
    // The city saved with the request stands in when the reply names none.
    if (rst->city.code < 1) rst->city = m_reqCity;
    // An empty list is reported as error 11, yet the record is still cached and returned, so a
    // caller can get a non-null record together with an error.
    error = rst->pois.GetSize() == 0 ? 11 : 0;
    // A road traffic search gets a copy in a member and nothing is cached, so the heap record has
    // to be freed here. The copy lasts until the next such reply.
    if (currentType == 505) {
        m_roadTraffic = *rst;
        FreeRecord(rst);
        resultType = 505;
        return &m_roadTraffic;
    }
    if (!m_poiCache.AddCacheElem(m_strUrl, rst, 11, APPDataDestructCallBack)) return NotKept(error);
    return rst;
}

// Looks at the service's error number before parsing, so a refused request yields no record. Bus
// replies and car or foot replies number their errors differently and are mapped separately.
void* CSearchEngine::RouteReply(cJSON* reply, int type, int& error) {
    CJsonObjParser p;
    int number = 0;
    p.GetErrNo(reply, number);
    if (type == 14) {
        if (number != 0) {
            // 6 becomes 13, 1 becomes 14, and other non-zero numbers become 11.
            error = number == 6 ? 13 : number == 1 ? 14 : 11;
            return nullptr;
        }
        tag_BusRouteRst* rst = V_New<tag_BusRouteRst>();
        if (!rst || !p.ParseBusRouteRst(reply, *rst)) {
            FreeRecord(rst);
            error = 3;
            return nullptr;
        }
        if (rst->city.code < 1) rst->city = m_reqCity;
        // Unlike an empty place list, a reply without plans is dropped and never cached, so the
        // same request goes to the network again.
        if (rst->plans.GetSize() == 0) {
            FreeRecord(rst);
            error = 11;
            return nullptr;
        }
        if (!m_routeCache.AddCacheElem(m_strUrl, rst, 14, APPDataDestructCallBack)) return NotKept(error);
        error = 0;
        return rst;
    }
    if (number != 0) {
        error = number == 4 ? 14 : 11;
        return nullptr;
    }
    tag_CarRouteRst* rst = V_New<tag_CarRouteRst>();
    if (!rst || !(type == 20 ? p.ParseCarRouteRst(reply, *rst) : p.ParseFootRouteRst(reply, *rst))) {
        FreeRecord(rst);
        error = 3;
        return nullptr;
    }
    if (rst->city.code < 1) rst->city = m_reqCity;
    // Dropped only if both signs of a route are missing: a total of 1 with no steps is still kept.
    if (rst->total < 1 && rst->route.steps.GetSize() == 0) {
        FreeRecord(rst);
        error = 11;
        return nullptr;
    }
    // Car and foot routes share a record type but are filed under their own numbers, so a cache
    // hit reports 20 or 31 correctly.
    if (!m_routeCache.AddCacheElem(m_strUrl, rst, static_cast<int16_t>(type), APPDataDestructCallBack))
        return NotKept(error);
    error = 0;
    return rst;
}

// Returns a record the caller does not own: it lies in a cache or in a member that a later reply
// of the same kind overwrites. Leaving the switch by break means the parse failed and ends in
// error 3.
void* CSearchEngine::ParseReply(cJSON* reply, int& resultType, int& error, int currentType) {
    CJsonObjParser p;
    EN_APP_RESULT_TYPE t = RESULT_NONE;
    // The type named in the reply wins, since the service may answer a search with something else,
    // such as a city choice. The requested type is only the fallback.
    resultType = p.GetResultType(reply, t) ? static_cast<int>(t) : m_nResultType;
    // A road traffic search accepts just a place list or a city choice; anything else counts as no
    // result.
    if (currentType == 505) {
        if (resultType != 11 && resultType != 2) {
            resultType = 505;
            error = 11;
            return nullptr;
        }
    }
    error = 0;
    switch (resultType) {
        case 2:
            if (!p.ParseCityQueryRst(reply, m_cityQuery)) break;
            m_storedCity = m_cityQuery;
            return &m_cityQuery;
        case 4: {
            // Parsed into a local first, so a bad reply leaves the stored city intact.
            tag_CityQueryRst city;
            if (!p.ParseCenterCityRst(reply, city)) break;
            m_storedCity = city;
            return &m_storedCity;
        }
        case 6: {
            tag_PoiDeInfo* info = V_New<tag_PoiDeInfo>();
            if (!info || !p.ParsePoiDeInfo(reply, *info)) {
                FreeRecord(info);
                break;
            }
            if (!m_detailCache.AddCacheElem(m_strUrl, info, 6, APPDataDestructCallBack)) return NotKept(error);
            return info;
        }
        case 7:
            if (!p.ParseCityList(reply, m_cityList)) break;
            if (m_cityList.city.code < 1) m_cityList.city = m_reqCity;
            return &m_cityList;
        case 11:
        case 12:
        case 21:
            return PoiReply(reply, resultType, currentType, resultType, error);
        case 14:
        case 20:
        case 31:
            return RouteReply(reply, resultType, error);
        case 18:
            if (!p.ParseBusLineDeInfo(reply, m_busLine)) break;
            return &m_busLine;
        case 23:
            if (!p.ParseRouteAddrRst(reply, m_routeAddr)) break;
            // A known route kind is copied as it is. For kind 3 the flag is 0 if there are start
            // or end candidates, and 1 if both lists are empty.
            m_routeAddr.info.flag = static_cast<uint8_t>(
                m_nRouteKind != 3 ? m_nRouteKind
                                  : (m_routeAddr.starts.GetSize() || m_routeAddr.ends.GetSize() ? 0 : 1));
            if (m_routeAddr.city.code < 1) m_routeAddr.city = m_reqCity;
            return &m_routeAddr;
        case 26:
            if (!p.ParseEspecialQueryRst(reply, m_special)) break;
            return &m_special;
        case 28: {
            tag_CityQueryRst city;
            // A district reply shares m_special with type 26 and is reported as such, even when
            // parsing fails. It also moves the stored city.
            resultType = 26;
            if (!p.ParseDistrictRst(reply, m_special, city)) break;
            m_storedCity = city;
            return &m_special;
        }
        case 35:
            // The parser may set error itself. That value reaches the caller only on success;
            // after a failed parse it is replaced by 3.
            if (!p.ParseGCRst(reply, m_geocoding, error)) break;
            return &m_geocoding;
        case 44:
            if (!p.ParseRGCRst(reply, m_reverseGeocoding, error)) break;
            m_bReverseGeocodingKept = 1;
            return &m_reverseGeocoding;
        case 45: {
            tag_MultiPoiRst* rst = V_New<tag_MultiPoiRst>();
            if (!rst || !p.ParseAreaMultiSearchRst(reply, *rst)) {
                FreeRecord(rst);
                break;
            }
            FillKeyword(rst->keyword);
            rst->pageIndex = m_nPage;
            if (rst->city.code < 1) rst->city = m_reqCity;
            if (!m_poiCache.AddCacheElem(m_strUrl, rst, 45, APPDataDestructCallBack)) return NotKept(error);
            return rst;
        }
        case 500:
            if (!p.ParseShortUrl(reply, m_strShortUrl)) break;
            return &m_strShortUrl;
        case 506: {
            tag_SuggestionResult* rst = V_New<tag_SuggestionResult>();
            if (!rst || !p.ParseSuggestRst(reply, *rst)) {
                FreeRecord(rst);
                break;
            }
            if (!m_suggestionCache.AddCacheElem(m_strUrl, rst, 506, APPDataDestructCallBack)) return NotKept(error);
            return rst;
        }
        case 507:
            // Emptied first so that tasks from an earlier reply do not mix with the new ones.
            m_tasks.SetSize(0);
            if (!p.ParseOfflineTaskRst(reply, m_tasks)) break;
            return &m_tasks;
        case 510:
            if (!p.ParsePoiBkgDataRst(reply, m_poiBkg)) break;
            // Stored under the keyword the reply carries, not the one last searched. The cells are
            // returned whether or not storing them succeeds.
            m_poiBkgCache.AddPoiBkgDataToCache(m_poiBkg.keyword, m_poiBkg.cells);
            return &m_poiBkg;
        default:
            resultType = currentType;
            error = 11;
            return nullptr;
    }
    error = 3;
    return nullptr;
}

// With no reply in the buffer it returns null and leaves error and resultType untouched, so the
// caller must set them beforehand.
void* CSearchEngine::ProcAppSearchResData(unsigned long, int& resultType, int& error, int& currentType) {
    if (m_nSearchLength == 0 || !m_pSearchBuffer) return nullptr;
    cJSON* reply = ParseBuffer(m_pSearchBuffer, m_nSearchLength, kSearchBuffer, error);
    if (!reply) {
        // Only a parse failure falls back to currentType; after a conversion failure (102)
        // resultType stays as the caller passed it.
        if (error == 3) resultType = currentType;
        return nullptr;
    }
    void* record = ParseReply(reply, resultType, error, currentType);
    // The tree is freed on success and failure alike, so records must not point into it.
    cJSON_Delete(reply);
    return record;
}

// A reply of another type is no city: error 3, so that the current city
// stays as it was.
tag_CityQueryRst* CSearchEngine::ProcCityUpdateResData(int& error) {
    error = 3;
    if (m_nCityLength == 0 || !m_pCityBuffer) return nullptr;
    cJSON* reply = ParseBuffer(m_pCityBuffer, m_nCityLength, kCityBuffer, error);
    if (!reply) return nullptr;
    CJsonObjParser p;
    EN_APP_RESULT_TYPE t = RESULT_NONE;
    tag_CityQueryRst* out = nullptr;
    error = 3;
    if (p.GetResultType(reply, t) && t == RESULT_CENTER_CITY) {
        tag_CityQueryRst city;
        if (p.ParseCenterCityRst(reply, city)) {
            // Assigned only after a full parse. SetRequestCity reads this city for later searches.
            m_storedCity = city;
            out = &m_storedCity;
            error = 0;
        }
    }
    cJSON_Delete(reply);
    return out;
}

// This reply keeps its UTF-8 form; the parser converts the texts it reads.
tag_PoiInfo* CSearchEngine::ProcPoiRGCData(int& error) {
    // The length word is capped here because this path does not go through ParseBuffer.
    const unsigned length = m_nSearchLength < static_cast<unsigned>(kSearchBuffer) ? m_nSearchLength : kSearchBuffer;
    if (length == 0 || !m_pSearchBuffer) return nullptr;
    cJSON* reply = JsonParseUtf8(m_pSearchBuffer, length);
    if (!reply) {
        error = 3;
        return nullptr;
    }
    CJsonObjParser p;
    tag_PoiInfo* out = nullptr;
    // Stays 3 unless the parse succeeds. The place is returned from m_sharedPlace, which the next
    // shared place overwrites.
    error = 3;
    if (p.ParsePoiRGCInfo(reply, m_sharedPlace)) {
        out = &m_sharedPlace;
        error = 0;
    }
    cJSON_Delete(reply);
    return out;
}

}  // namespace zmengine
