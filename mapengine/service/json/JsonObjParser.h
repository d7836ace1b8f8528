#ifndef ZMENGINE_JSONOBJPARSER_H
#define ZMENGINE_JSONOBJPARSER_H

// The map service's JSON replies read into the result records. The parser
// holds no state; one is made on the stack per reply. Every operation
// returns 1 when the parts it needs were there, else 0 (a record may then
// hold what was read before the missing part).
#include <cjson/cJSON.h>

#include "OLVersionRecord.h"
#include "ResultRecords.h"

namespace zmengine {

// The result types of the replies this parser reads.
enum EN_APP_RESULT_TYPE {
    RESULT_NONE = 0,
    RESULT_CITY = 2,
    RESULT_CENTER_CITY = 4,
    RESULT_POI_DETAIL = 6,
    RESULT_CITY_LIST = 7,
    RESULT_POI_LIST = 11,
    RESULT_NEARBY = 12,
    RESULT_BUS_ROUTE = 14,
    RESULT_BUS_LINE = 18,
    RESULT_CAR_ROUTE = 20,
    RESULT_AREA = 21,
    RESULT_ROUTE_ADDR = 23,
    RESULT_SPECIAL = 26,
    RESULT_DISTRICT = 28,
    RESULT_FOOT_ROUTE = 31,
    RESULT_GEOCODING = 35,
    RESULT_REVERSE_GEOCODING = 44,
    RESULT_MULTI_AREA = 45,
    RESULT_SHORT_URL = 500,
    RESULT_SUGGESTION = 506,
    RESULT_OFFLINE_TASKS = 507,
    RESULT_POI_BKG = 510,
};

enum EN_TRAFFIC_KIND { TRAFFIC_CAR = 0, TRAFFIC_BUS = 1, TRAFFIC_FOOT = 2 };

// Which of a transfer's four instruction texts is which.
enum EN_BUS_TRANS_TEXT {
    BUS_TEXT_WALK = 0,         // "步行…,到达…"
    BUS_TEXT_WALK_MARKED = 1,  // the same with font mark-up
    BUS_TEXT_ARRIVE = 2,       // how the station is reached
    BUS_TEXT_BOARD = 3,        // where to get on and what to ride
};

// Distances and durations as the instruction texts write them.
void FormatDisString(int metres, CVString& out);
void FormatTimeString(int seconds, CVString& out);
int int2PlanKind(EN_TRAFFIC_KIND kind, int policy);

class CJsonObjParser {
public:
    CJsonObjParser() {}
    ~CJsonObjParser() {}

    // Item readers: 1 when the key holds an item of the expected type.
    int GetJsonItem(cJSON* object, const char* key, int& out);
    int GetJsonItem(cJSON* object, const char* key, long& out);
    int GetJsonItem(cJSON* object, const char* key, unsigned long& out);
    int GetJsonItem(cJSON* object, const char* key, double& out);
    int GetJsonItem(cJSON* object, const char* key, char* dst, int size, int dedupe);
    int GetJsonItem(cJSON* object, const char* key, CComplexPt& geometry);
    int GetJsonItem(cJSON* object, const char* key, CVArray<tag_PoiClaInfo, tag_PoiClaInfo&>& classes);
    int GetClaFromJson(cJSON* pair, tag_PoiClaInfo& out);
    int GetJsonArrayItem(cJSON* array, int index, int& out);
    int GetResultType(cJSON* reply, EN_APP_RESULT_TYPE& type);
    int GetErrNo(cJSON* reply, int& error);

    static int int2PoiType(int poiType);
    static int ProcessTelNum(char* text);
    static void DeleteSameStringInAddr(char* text);
    static int String2ExtType(const char* name);
    static int IsEscapedQuotes(char c);

    // Places, cities and the single-object results.
    int GetPoiContentFromJson(cJSON* object, tag_PoiInfo& poi);
    int ParsePoiListRst(cJSON* reply, tag_PoiRst& rst);
    int ParseCircumSearchRst(cJSON* reply, tag_PoiRst& rst);
    int ParseAreaSearchRst(cJSON* reply, tag_PoiRst& rst);
    int ParseAreaMultiSearchRst(cJSON* reply, tag_MultiPoiRst& rst);
    int GetPsrsFromJson(cJSON* object, tag_Psrs& psrs);
    int GetSuggestQueryFromJson(cJSON* array, tag_Psrs& psrs);
    int ParsePoiDeInfo(cJSON* reply, tag_PoiDeInfo& info);
    int GetPoiExtFromJson(cJSON* object, tag_PoiExtInfo& ext);
    int ParseCityQueryRst(cJSON* reply, tag_CityQueryRst& city);
    int ParseCenterCityRst(cJSON* reply, tag_CityQueryRst& city);
    int GetCurrentCityFromJson(cJSON* object, tag_CityQueryRst& city);
    int ParseCityList(cJSON* reply, tag_CityListRst& list);
    int ParseEspecialQueryRst(cJSON* reply, tag_EspecailQueryRst& rst);
    int ParseDistrictRst(cJSON* reply, tag_EspecailQueryRst& rst, tag_CityQueryRst& city);
    int ParseSuggestRst(cJSON* reply, tag_SuggestionResult& rst);
    int ParseShortUrl(cJSON* reply, CVString& url);
    // This reply comes without the conversion to code page 0: parse it with
    // JsonParseUtf8; the two texts are converted here.
    int ParsePoiRGCInfo(cJSON* reply, tag_PoiInfo& poi);
    int ParsePoiBkgDataRst(cJSON* reply, tag_PoiBkgDataRst& rst);

    // Routes and the other results.
    int ParseCarRouteRst(cJSON* reply, tag_CarRouteRst& rst);
    int ParseFootRouteRst(cJSON* reply, tag_CarRouteRst& rst);
    int ParseCarOrFootRouteRst(cJSON* reply, tag_CarRouteRst& rst, EN_TRAFFIC_KIND kind);
    int GetCarorFootRouteFromJson(cJSON* object, tag_CarRoute& route, EN_TRAFFIC_KIND kind);
    int ParseBusRouteRst(cJSON* reply, tag_BusRouteRst& rst);
    int GetBusRouteFromJson(cJSON* object, tag_BusRoute& route);
    int GetBusLineFromJson(cJSON* object, tag_BusLine& line);
    int ParseBusLineDeInfo(cJSON* reply, tag_BusLineDetailRst& rst);
    int ParseRouteAddrRst(cJSON* reply, tag_RouteAddrRst& rst);
    int ParseGCRst(cJSON* reply, tag_RGCInfo& info, int& error);
    int ParseRGCRst(cJSON* reply, tag_PoiRst& rst, int& error);
    int ParseLoctionInfo(cJSON* reply, tag_LocReqRst& loc);
    int ParseOfflineTaskRst(cJSON* reply, CVArray<tag_OfflineTask, tag_OfflineTask&>& tasks);
    int ParseOfflineVersionRst(cJSON* reply, COLVersionRecord& version);
    int ParseNewVerInfo(cJSON* reply, tag_NewVerinfo& info);
    int ParseArInfo(const char* text, _VDPoint& corner1, _VDPoint& corner2);

    // The instruction texts, written into the records in place.
    void BuildCarTipString(tag_CarRoute& route);
    void BuildFootTipString(tag_CarRoute& route) { BuildCarTipString(route); }
    void BuildBusTipString(tag_BusRouteRst& rst);

private:
    int GetPoiArray(cJSON* array, RecList<tag_PoiInfo>& pois);
    int ParsePoiSearch(cJSON* reply, tag_PoiRst& rst, int kind, int withKeyword);
    int GetBlinfoFromJson(cJSON* object, tag_BusLineInfo& line);
    int GetExtItems(cJSON* array, const char* second, RecList<tag_PoiExtItem>& items);
    int GetExtLineInfo(cJSON* array, RecList<tag_SubWayLineInfo>& lines);
    int GetExtAroundInfo(cJSON* array, RecList<tag_SubWayAroundInfo>& exits);
    int GetCityInfoFromJson(cJSON* object, tag_CityInfo& city);
    int GetCityInfoArrayFromJson(cJSON* array, RecList<tag_CityInfo>& cities);
    int GetRouteNode(cJSON* object, tag_BusRouteNode& node);
    int GetKPSFromJson(cJSON* object, tag_CarRouteKeyPt& kp, EN_TRAFFIC_KIND kind);
    int GetLinkFromJson(cJSON* object, tag_Link& link);
    int GetOneBusRouteFromJson(cJSON* array, RecList<tag_BusLine>& group, tag_BusRoute* numbers);
    int GetOneTransFromJson(cJSON* array, RecList<tag_BusTransStop>& group);
    int GetTransStopFromJson(cJSON* object, tag_BusTransStop& stop);
    int GetOneLineDetaiInfo(cJSON* object, tag_BusLineDetail& detail);
    int GetRPAddrResInfoFromJson(cJSON* object, tag_RPAddrResultInfo& info);
    int GetRPAddrListFromJson(cJSON* array, RecList<tag_RPAddrPoi>& list);
    int GeocodingContent(cJSON* reply, int& error, cJSON*& content);
    int GetStringText(cJSON* object, const char* key, CVString& out);
};

}  // namespace zmengine

#endif
