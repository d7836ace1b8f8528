#ifndef ZMENGINE_RESULTRECORDS_H
#define ZMENGINE_RESULTRECORDS_H

// The engine's data model for what the map service replies: places, cities,
// suggestions, routes, bus lines, offline tasks, geocoding and POI
// background data, and the two request records. Texts are NUL-terminated
// code page 0; geometry is in geometry units. Every record starts empty;
// members copy through their own copy operations, so a copy owns its
// geometry, strings and lists, and self-assignment leaves a record as it is.
#include <cstdint>

#include "ComplexPt.h"
#include "VArray.h"
#include "VString.h"

namespace zmengine {

template <class T>
using RecList = CVArray<T, T&>;

struct tag_PoiClaInfo {
    int32_t code = 0;
    char name[20] = {};
};

struct tag_BusLineInfo {
    char addr[100] = {};
    char name[100] = {};
    char uid[32] = {};
};

struct tag_PoiInfo {
    CComplexPt geo;
    char name[100] = {};
    int32_t poiType = 0;
    int32_t kind = 0;
    int32_t reserved = 0;
    char uid[32] = {};
    RecList<tag_PoiClaInfo> classes;
    char addr[100] = {};
    char tel[80] = {};
    char zip[8] = {};
    int32_t detail = 0;
    RecList<tag_BusLineInfo> buslines;
    int32_t distance = -1;

    // The flat form: 356 bytes and 24 per class and 232 per bus line, in
    // little-endian words. Write and Read give the byte count, or 0 when the
    // buffer is too short (Read also for counts the buffer cannot hold; the
    // record is then unchanged).
    int GetSize() const;
    int Write(char* buffer, int length) const;
    int Read(char* buffer, int length);
    // The bus lines as "description(name)" joined by ';'.
    CVString GetPasslineRst(int unused) const;
};

struct tag_CityInfo {
    int32_t code = 0;
    int32_t num = 0;
    char name[100] = {};
};

struct tag_Psrs {
    int32_t count = 0;
    RecList<CVString> texts;
};

struct tag_PoiExtItem {
    CVString title;
    CVString info;
};

struct tag_SubWayAroundInfo {
    CVString busStop;
    CVString exitName;
    CVString exitRound;
};

struct tag_SubWayLineInfo {
    char firstTime[12] = {};
    char lastTime[12] = {};
    char lineName[100] = {};
    char terminals[100] = {};
    char uid[32] = {};
};

struct tag_BusStationInfo {
    char name[100] = {};
    char uid[32] = {};
    CComplexPt geo;
};

struct tag_EspecailQueryRst {
    double x = 0;
    double y = 0;
    int32_t level = 0;
};

// Stored raw in the POI background files: 152 bytes on every host.
struct tag_PoiBkgBaseData {
    char name[100] = {};
    char uid[32] = {};
    char pad[4] = {};
    double x = 0;
    double y = 0;
};
static_assert(sizeof(tag_PoiBkgBaseData) == 152, "POI background records are 152 bytes");

struct tag_PoiBkgDataElem {
    int32_t tileId[3] = {};
    RecList<tag_PoiBkgBaseData> pois;
};

struct tag_CityQueryRst {
    int32_t cityType = 0;
    int32_t code = 0;
    char name[100] = {};
    CComplexPt geo;
    int32_t level = 0;
    char uid[32] = {};
    int32_t supBus = 0;
    int32_t supSubway = 0;
    int32_t supTraffic = 0;
};

struct tag_PoiRst {
    int8_t kind = 0;  // 0 keyword list, 1 nearby, 2 area
    int32_t total = 0;
    int32_t count = 0;
    int32_t opGel = 0;
    char keyword[60] = {};
    tag_CityQueryRst city;
    char rgcAddr[100] = {};
    char rgcStreetNumber[40] = {};
    char rgcStreet[40] = {};
    char rgcDistrict[40] = {};
    char rgcCity[40] = {};
    char rgcProvince[40] = {};
    int32_t rgcX = 0;
    int32_t rgcY = 0;
    RecList<tag_PoiInfo> pois;
    tag_Psrs psrs;
    tag_Psrs suggestQuery;
    RecList<tag_PoiInfo> centerPois;
    CVString text;
    int32_t pageIndex = 0;  // the request's page, set by the search engine
};

struct tag_MultiPoiRst {
    int8_t kind = 0;
    char keyword[60] = {};
    tag_CityQueryRst city;
    RecList<RecList<tag_PoiInfo>> poiLists;
    RecList<int> totals;
    RecList<int> counts;
    int32_t pageIndex = 0;  // the request's page, set by the search engine
};

struct tag_PoiExtInfo {
    uint8_t srcKind = 255;
    RecList<tag_PoiExtItem> details;
    RecList<tag_PoiExtItem> titleLinks;
    RecList<CVString> pictures;
    CVString price;
    RecList<tag_SubWayLineInfo> subwayLines;
    RecList<tag_SubWayAroundInfo> subwayExits;
    RecList<tag_PoiExtItem> around;
};

struct tag_PoiDeInfo {
    tag_PoiInfo poi;
    tag_PoiExtInfo ext;
};

struct tag_CityListRst {
    int32_t count = 0;
    int32_t currentNull = 0;
    RecList<tag_CityInfo> cities;
    tag_CityQueryRst city;
};

// A route end point, built by the Bundle commands and read by the URL
// builder; x and y in map units.
struct tag_RPNode {
    double x = 0;
    double y = 0;
    uint8_t kind = 0;  // 0 point, 1 POI with uid and point, 2 keyword only
    char name[100] = {};
    char uid[98] = {};
};

struct tag_BusRouteNode {
    int32_t busStop = 0;
    CComplexPt geo;
    char uid[32] = {};
    char name[100] = {};
};

struct tag_RPAddrPoi {
    char uid[32] = {};
    char name[100] = {};
    char addr[100] = {};
    CComplexPt geo;
};

struct tag_RPAddrResultInfo {
    int32_t startCount = 0;
    int32_t endCount = 0;
    int32_t startIsCityList = 0;
    int32_t endIsCityList = 0;
    int32_t startUnique = 0;
    int32_t endUnique = 0;
    int32_t startCityCode = 0;
    int32_t endCityCode = 0;
    char startCityName[100] = {};
    char endCityName[100] = {};
    char startKeyword[60] = {};
    char endKeyword[60] = {};
    uint8_t flag = 3;
    int32_t ifNav = 0;
};

struct tag_RouteAddrRst {
    tag_RPAddrResultInfo info;
    RecList<tag_RPAddrPoi> starts;
    RecList<tag_RPAddrPoi> ends;
    RecList<tag_CityInfo> startCities;
    RecList<tag_CityInfo> endCities;
    tag_CityQueryRst city;
};

struct tag_CarRouteKeyPt {
    int32_t direction = 0;
    CComplexPt geo;
    int32_t action = 0;
    int32_t turn = 0;
    char actionText[20] = {};
    char turnText[20] = {};
    CVString instruction;
    CVString distanceText;
    CVString markedInstruction;
};

struct tag_Link {
    char roadName[100] = {};
    int32_t roadType = 0;
    char roadTypeText[20] = {};
    int32_t distance = 0;
    CComplexPt geo;
    CVString instruction;
    CVString markedInstruction;
};

struct tag_CarRoute {
    int32_t distance = 0;
    int32_t time = 0;
    RecList<tag_CarRouteKeyPt> keyPoints;
    RecList<tag_Link> steps;
};

struct tag_CarRouteRst {
    int32_t total = 0;
    int32_t policy = 0;
    uint8_t planKind = 0;
    tag_CityQueryRst city;
    tag_BusRouteNode start;
    tag_BusRouteNode end;
    tag_CityInfo startCity;
    tag_CityInfo endCity;
    tag_CarRoute route;
    CVString text;
};

struct tag_BusLine {
    int32_t distance = 0;
    char startUid[32] = {};
    char endUid[32] = {};
    char name[100] = {};
    int32_t stationNum = 0;
    int32_t type = 0;
    char groupText[32] = {};
    CComplexPt geo;
    CVString instruction;
    CVString markedInstruction;
};

struct tag_BusTransStop {
    char onUid[32] = {};
    char offUid[32] = {};
    char onName[100] = {};
    char offName[100] = {};
    CComplexPt onGeo;
    CComplexPt offGeo;
    int32_t walkDirection = 0;
    int32_t walkDistance = 0;
    CComplexPt walkGeo;
    CVString instruction[4];
};

struct tag_BusRoute {
    RecList<RecList<tag_BusLine>> lineGroups;
    RecList<RecList<tag_BusTransStop>> transferGroups;
    CVArray<unsigned, unsigned> totals;
    int32_t first = 0;
    int32_t second = 0;
};

struct tag_BusRouteRst {
    int32_t total = 0;
    int32_t policy = 0;
    int32_t lineType1 = 0;
    uint8_t planKind = 3;
    tag_CityQueryRst city;
    tag_BusRouteNode start;
    tag_BusRouteNode end;
    RecList<tag_BusRoute> plans;
    CVString text;
};

struct tag_BusLineDetail {
    char text[100] = {};
    char endTime[12] = {};
    CComplexPt geo;
    int32_t monTicket = 0;
    int32_t maxPrice = 0;
    char name[100] = {};
    char startTime[12] = {};
    char uid[32] = {};
    RecList<tag_BusStationInfo> stations;
};

struct tag_BusLineDetailRst {
    int32_t total = 0;
    int32_t count = 0;
    RecList<tag_BusLineDetail> details;
};

struct tag_OfflineTask {
    int32_t cityId = -1;
    CVString name;
    int32_t size = 0;
    int32_t centerX = 0;
    int32_t centerY = 0;
    int32_t level = 0;
    int32_t startLevel = 0;
    int32_t endLevel = 0;
    CVString cityVer;
    RecList<CVString> grids;
};

struct tag_SuggestionResult {
    CVString query;
    RecList<CVString> displays;
    RecList<CVString> prefixes;
    RecList<CVString> firsts;
    RecList<CVString> seconds;
    RecList<CVString> thirds;
    RecList<int> numbers;
    int32_t t = 0;
    int32_t p = 0;
};

struct tag_RGCInfo {
    char addr[100] = {};
    char cityName[40] = {};
    int32_t x = 0;
    int32_t y = 0;
};

struct tag_LocReqRst {
    int16_t kind = 0;  // 503 position, 504 upload
    double x = 0;
    double y = 0;
    int32_t radius = 0;
    int32_t error = 0;
};

struct tag_NewVerinfo {
    char version[20] = {};
    uint32_t timestamp = 0;
    char file[100] = {};
    int32_t fragments = 0;
    int32_t fileSize = 0;
    char md5[50] = {};
    char description[100] = {};
    int32_t interval = 0;
    int32_t force = 0;
};

struct tag_PoiBkgDataRst {
    int32_t count = 0;
    int32_t error = 0;
    CVString keyword;
    RecList<tag_PoiBkgDataElem> cells;
};

// A batched map image request.
struct tag_MapReq {
    int8_t imageType = 0;  // EN_MAP_IMAGE_TYPE
    int32_t level = -1;
    int32_t day = -1;
    int32_t time = -1;
    RecList<CVString> keys;
};

}  // namespace zmengine

#endif
