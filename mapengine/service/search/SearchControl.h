#ifndef ZMENGINE_SEARCHCONTROL_H
#define ZMENGINE_SEARCHCONTROL_H

// The facade every search and route request passes through: it numbers the
// requests (only the latest one may deliver), keeps the latest result of
// each result type, announces results on the user-interface bus and turns
// stored results into map features. Every entry runs on the engine thread
// (the Bundle commands, the bus messages and the vector layers' requests all
// do), so it holds no lock.
#include <cstdint>
#include <functional>

#include "MapLayerParts.h"
#include "SearchControlApi.h"
#include "SearchEngine.h"
#include "SdkBridge.h"

namespace zmengine {

class CMapCore;

class CSearchControl : public IVSearchReceiver, public ISearchControl {
public:
    CSearchControl();
    ~CSearchControl() override;

    // The map core whose layers fetch features here (may be null).
    int Init(CMapCore* core = nullptr);
    int UnInit();
    CSearchEngine& Engine() { return m_engine; }

    // IVEngineReceiver, IVSearchReceiver.
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) override;
    void RepeatLastReq() override { m_engine.RepeatLastReq(); }

    // ISearchControl: the requests of the Bundle commands.
    int ForceSearchPOI(void* ctx, const CVString& key, int cityIndex, int page, int count,
                       const char* city) override;
    int CircumSearchPOI(void* ctx, const CVString& key, int radius, const CVString& uid, int cityIndex, int page,
                        int count, const char* city) override;
    int AreaSearchPOI(void* ctx, const CVString& key, const _VDPoint& corner1, const _VDPoint& corner2,
                      int cityIndex, int page, int count, const char* city) override;
    int AreaMultiSearchPOI(void* ctx, const CVString& key, int keyCount, const _VDPoint& corner1,
                           const _VDPoint& corner2, int cityIndex, int page, int count, const char* city) override;
    int OfflineTaskSearch(void* ctx, int a, int cityId) override;
    int ReverseGeocodingSearch(void* ctx, const _VPoint& point) override;
    int GeocodingSearch(void* ctx, const CVString& address, int cityIndex, const char* city) override;
    int RoutePlanByBus(void* ctx, tag_RPNode& start, tag_RPNode& end, int policy, int cityIndex,
                       const char* city) override;
    int RoutePlanByCar(void* ctx, int a, int b, int c, tag_RPNode& start, tag_RPNode& end, int policy,
                       const char* text, const char* startCity, const char* endCity) override;
    int RoutePlanByFoot(void* ctx, int a, int b, int c, tag_RPNode& start, tag_RPNode& end, const char* text,
                        const char* startCity, const char* endCity) override;
    const void* GetSearchResult(int resultType) override;

    // The other requests.
    int OneSearch(void* ctx, const CVString& key, int cityIndex, int page, int count, const char* city);
    int OfflineTaskSearch(void* ctx, int a, CVArray<int, int>& cityIds);
    int SuggestionSearch(void* ctx, const CVString& text, int a, int b);
    int ITSRoadSearch(void* ctx, const CVString& text, int cityIndex);
    int GetPOIDetail(void* ctx, const CVString& uid);
    int GetBusLineDetail(void* ctx, int cityIndex, const CVString& uid, const char* city);
    int GetPoiRGCByShortUrl(void* ctx, const CVString& id);
    int GetLongUrl(void* ctx, const CVString& url);
    int GetPoiBkgDataFromNet(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells, const tagMBR& mbr);
    int GetPoiBkgDataFromCache(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells,
                               RecList<tag_PoiBkgDataElem>& missing) {
        return m_engine.GetPoiBkgDataFromCache(keyword, cells, missing);
    }
    int UpdateCurrentCity(const _VDPoint& point1, const _VDPoint& point2, int level);
    int GetCurrentCityInfo(tag_CityQueryRst& out);
    void CancelRequest(int requestType) { m_engine.CancelRequest(requestType); }

    int TransDataAndSave(void* record, int resultType);
    // The offline engine's commands (action, in, out), which take the
    // offline task lists as update records; unset, the lists are only kept.
    void SetOfflineCommand(std::function<int(int, void*, void**)> command) { m_offlineCommand = std::move(command); }
    void PostMessageToUI(unsigned int message, unsigned int wparam, long lparam);

    // The feature builders of the vector layers: 1 when the source result is
    // there (features appended), else 0.
    int GetPoiVectorData(tagDataset& dataset);
    int GetFocusPoiVectorData(tagDataset& dataset, int index);
    int GetFavoPoiVectorData(const tag_PoiInfo& poi, int nodeKind, tagDataset& dataset);
    int GetFocusRGCVectorData(tagDataset& dataset, int index);
    int GetCarRouteVectorData(tagDataset& dataset) { return RouteVectorData(m_pCarRoute, dataset); }
    int GetFootRouteVectorData(tagDataset& dataset) { return RouteVectorData(m_pFootRoute, dataset); }
    int GetCarRouteFocusVectorData(tagDataset& dataset, int step) {
        return RouteFocusVectorData(m_pCarRoute, dataset, step);
    }
    int GetFootRouteFocusVectorData(tagDataset& dataset, int step) {
        return RouteFocusVectorData(m_pFootRoute, dataset, step);
    }
    int GetBusRouteVectorData(tagDataset& dataset, int plan, int scheme);
    // focus 1: walking segment n, focus 0: bus line n.
    int GetBusRouteFocusVectorData(tagDataset& dataset, int plan, int scheme, int focus, int n);
    int GetBusLineVectorData(tagDataset& dataset);

    uint32_t RequestCounter() const { return m_nReqCounter; }
    int CurrentResultType() const { return m_nCurrentType; }

    CSearchControl(const CSearchControl&) = delete;
    CSearchControl& operator=(const CSearchControl&) = delete;

private:
    static void OnRecordDropped(void* context, const void* record);
    const void** Slot(int resultType);
    unsigned long NextRequest(int resultType);
    // Stores and announces a result the engine answered at once.
    void Immediate(void* record, int resultType, int error);
    // What is done with a result the engine answered at once: store and
    // announce it (a POI list with error 11 when it holds no POI, a second
    // kind also when it is of type 12 or 21), only when it is of the
    // request's type, or nothing.
    enum Settle { SETTLE_ANY, SETTLE_POI_LIST, SETTLE_ANY_POI, SETTLE_SAME_TYPE, SETTLE_NONE };
    template <class Send>
    int Request(int resultType, Send send, Settle settle);
    void GiveOfflineTasks(const RecList<tag_OfflineTask>& tasks);
    int RouteVectorData(const tag_CarRouteRst* route, tagDataset& dataset);
    // The plan and scheme to draw (out-of-range ones fall back to 0), null
    // when there is no bus route or its plan has no scheme.
    const tag_BusRoute* BusScheme(int& plan, int& scheme) const;
    int RouteFocusVectorData(const tag_CarRouteRst* route, tagDataset& dataset, int step);

    const tag_CityQueryRst* m_pCurrentCity;
    tag_PoiRst m_poiResult;
    // The store: records the engine or its caches own.
    const void* m_pMultiPoi;        // 45
    const void* m_pRoadTraffic;     // 505
    const void* m_pCity;            // 2
    const void* m_pCityList;        // 7
    const tag_BusRouteRst* m_pBusRoute;   // 14
    const tag_CarRouteRst* m_pCarRoute;   // 20
    const tag_CarRouteRst* m_pFootRoute;  // 31
    const void* m_pPoiDetail;       // 6
    const tag_BusLineDetailRst* m_pBusLine;  // 18
    const void* m_pRouteAddr;       // 23
    const void* m_pSpecial;         // 26
    const void* m_pShortUrl;        // 500
    CVString m_strLongUrl;          // 508
    const void* m_pPoiBkg;          // 510
    const void* m_pSuggestion;      // 506
    const void* m_pOfflineTasks;    // 507
    std::function<int(int, void*, void**)> m_offlineCommand;
    const void* m_pGeocoding;       // 35
    const tag_PoiRst* m_pReverseGeocoding;  // 44
    CSearchEngine m_engine;
    uint32_t m_nReqCounter;
    int16_t m_nCurrentType;
    uint32_t m_nCityCounter;
    const tag_PoiInfo* m_pSharedPlace;  // 33
    // The stored POI result: the POI cache's record while the cache keeps
    // it, the copy above once the cache drops it; null until a list with
    // places came.
    const tag_PoiRst* m_pPoi;
};

}  // namespace zmengine

#endif
