#ifndef ZMENGINE_SEARCHENGINE_H
#define ZMENGINE_SEARCHENGINE_H

// The work behind the search control: each request's URL, the answers its
// caches hold, the two HTTP clients and the parsing of complete replies into
// result records. Runs on the engine thread only; the clients' socket thread
// writes the reply buffers, which are read here after the completion event.
#include <cstdint>

#include "HttpClient.h"
#include "JsonObjParser.h"
#include "ResultCache.h"
#include "ResultRecords.h"
#include "UrlTranslater.h"

namespace zmengine {

class CSearchEngine {
public:
    static const int kSearchBuffer = 256000;
    static const int kCityBuffer = 15360;
    static const int kSearchTimeOutMs = 20000;
    // The GBK keyword field of a POI result holds this many bytes and a zero.
    static const int kKeywordBytes = 59;

    CSearchEngine();
    ~CSearchEngine();

    // The URL builder (the engine's by default when null).
    void SetUrlTrans(CUrlTranslater* trans) { m_pUrlTrans = trans; }
    int Init();
    int UnInit();
    void CancelRequest(int requestType);
    // Told of each cached record just before it is destroyed.
    void SetDropHook(CAppDataCache::DropHook hook, void* context);

    // Requests. 1 when issued or answered from the stored results (then out
    // and resultType are set), 0 when no URL could be built or the client
    // refused; cityName is the request's city in code page 0 or null.
    int ForceSearchPOI(unsigned long& id, const CVString& keyword, int city, int page, int count, int& resultType,
                       const CVString* cityName, void*& out);
    int CircumSearchPOI(unsigned long& id, const CVString& keyword, int radius, const CVString& uid, int city,
                        int page, int count, int& resultType, const CVString* cityName, void*& out);
    int AreaSearchPOI(unsigned long& id, const CVString& keyword, const _VDPoint& corner1, const _VDPoint& corner2,
                      int city, int page, int count, int& resultType, const CVString* cityName, void*& out);
    int AreaMultiSearchPOI(unsigned long& id, const CVString& keyword, int keyCount, const _VDPoint& corner1,
                           const _VDPoint& corner2, int city, int page, int count, int& resultType,
                           const CVString* cityName, void*& out);
    int OneSearch(unsigned long& id, const CVString& keyword, int city, int page, int count, int& resultType,
                  const CVString* cityName, void*& out);
    int RoutePlanByBus(unsigned long& id, tag_RPNode& start, tag_RPNode& end, int policy, int city, int& resultType,
                       const CVString* cityName, void*& out);
    int RoutePlanByCar(unsigned long& id, int city, int startCity, int endCity, tag_RPNode& start, tag_RPNode& end,
                       int policy, int& resultType, const CVString* cityName, const CVString* startCityName,
                       const CVString* endCityName, void*& out);
    int RoutePlanByFoot(unsigned long& id, int city, int startCity, int endCity, tag_RPNode& start,
                        tag_RPNode& end, int& resultType, const CVString* cityName, const CVString* startCityName,
                        const CVString* endCityName, void*& out);
    int GeocodingSearch(unsigned long& id, const CVString& address, int city, const CVString* cityName,
                        int& resultType, void*& out);
    int ReverseGeocodingSearch(unsigned long& id, const _VPoint& point, int& resultType, void*& out);
    int OfflineTaskSearch(unsigned long& id, int a, CVArray<int, int>& cityIds, int& resultType);
    int SuggestionSearch(unsigned long& id, const CVString& text, int a, int b, int& resultType, void*& out);
    int GetPOIDetail(unsigned long& id, const CVString& uid, int& resultType, void*& out);
    int GetBusLineDetail(unsigned long& id, int city, const CVString& uid, int& resultType,
                         const CVString* cityName);
    int UpdateCurrentCity(unsigned long& id, const _VDPoint& corner1, const _VDPoint& corner2, int level);
    int GetPoiBkgDataFromNet(unsigned long& id, int city, const CVString& keyword,
                             RecList<tag_PoiBkgDataElem>& cells, const tagMBR& bound);
    int GetPoiRGCByShortUrl(unsigned long& id, const CVString& shareId);
    int GetLongUrl(unsigned long&, const CVString&) { return 1; }
    int GetPoiBkgDataFromCache(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells,
                               RecList<tag_PoiBkgDataElem>& missing) {
        return m_poiBkgCache.GetPoiBkgData(keyword, cells, missing);
    }
    int RepeatLastReq() { return m_searchClient.RepeatLastReq(0, nullptr); }

    // Complete replies: the record (owned by the engine or its caches) or
    // null, with the result type and the error to announce.
    void* ProcAppSearchResData(unsigned long unused, int& resultType, int& error, int& currentType);
    tag_CityQueryRst* ProcCityUpdateResData(int& error);
    tag_PoiInfo* ProcPoiRGCData(int& error);

    CHttpClient& SearchClient() { return m_searchClient; }
    CHttpClient& CityClient() { return m_cityClient; }
    const tag_CityQueryRst& StoredCity() const { return m_storedCity; }
    const tag_CityQueryRst& RequestCity() const { return m_reqCity; }

    CSearchEngine(const CSearchEngine&) = delete;
    CSearchEngine& operator=(const CSearchEngine&) = delete;

    // The search client and its reply.
    CHttpClient m_searchClient;
    char* m_pSearchBuffer;
    unsigned int m_nSearchLength;
    CVString m_strUrl;
    int m_nResultType;
    CVString m_strKeyword;
    int m_nPage;
    tag_CityQueryRst m_reqCity;
    tag_PoiInfo m_pickedPoint;
    CVRect m_searchRect;
    // The city-update client and its reply.
    CHttpClient m_cityClient;
    char* m_pCityBuffer;
    unsigned int m_nCityLength;
    // The caches.
    CAppDataCache m_poiCache;
    CAppDataCache m_routeCache;
    CAppDataCache m_detailCache;
    CAppDataCache m_suggestionCache;
    CPoiBkgDataCache m_poiBkgCache;
    // Reused records, each overwritten by the next reply of its type.
    tag_PoiRst m_roadTraffic;
    tag_CityQueryRst m_storedCity;
    tag_CityQueryRst m_cityQuery;
    tag_CityListRst m_cityList;
    tag_BusLineDetailRst m_busLine;
    tag_RouteAddrRst m_routeAddr;
    tag_EspecailQueryRst m_special;
    CVString m_strShortUrl;
    tag_PoiInfo m_sharedPlace;
    tag_PoiBkgDataRst m_poiBkg;
    CVArray<tag_OfflineTask, tag_OfflineTask&> m_tasks;
    tag_RGCInfo m_geocoding;
    CVString m_strGeocodingQuery;
    tag_PoiRst m_reverseGeocoding;
    _VPoint m_reverseGeocodingPoint;
    int m_bReverseGeocodingKept;
    int m_nRouteKind;  // 0 car, 1 bus, 2 foot, 3 one-box search

private:
    CUrlTranslater* Trans() const;
    int Get(CVString& url, unsigned long& id, int notify = 1);
    int FromCache(CAppDataCache& cache, const CVString& url, int& resultType, void*& out);
    void SetRequestCity(int city, const CVString* cityName);
    void KeepPoiRequest(const CVString& keyword, int page, int city, const CVString* cityName);
    void PreparePickedPoint(const _VDPoint& corner1, const _VDPoint& corner2);
    void* ParseReply(cJSON* reply, int& resultType, int& error, int currentType);
    void* PoiReply(cJSON* reply, int type, int currentType, int& resultType, int& error);
    void* RouteReply(cJSON* reply, int type, int& error);
    void FillKeyword(char (&field)[60]) const;

    CUrlTranslater* m_pUrlTrans;
};

// Code page 0 text as an engine string, and back (at most size - 1 bytes
// and a zero byte).
CVString GbkToString(const char* text);
void StringToGbk(const CVString& text, char* out, int size);

}  // namespace zmengine

#endif
