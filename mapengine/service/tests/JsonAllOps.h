#ifndef ZMENGINE_TEST_JSONALLOPS_H
#define ZMENGINE_TEST_JSONALLOPS_H

// Every parse operation on one tree, whatever its result type: a hostile
// reply must leave each of them with a status and whole records.
#include "JsonObjParser.h"

namespace zmtest {

inline int RunAllParsers(zmengine::CJsonObjParser& p, cJSON* t) {
    using namespace zmengine;
    int ok = 0;
    EN_APP_RESULT_TYPE type;
    int error = 0;
    ok += p.GetResultType(t, type) + p.GetErrNo(t, error);
    { tag_PoiRst r; ok += p.ParsePoiListRst(t, r); }
    { tag_PoiRst r; ok += p.ParseCircumSearchRst(t, r); }
    { tag_PoiRst r; ok += p.ParseAreaSearchRst(t, r); }
    { tag_MultiPoiRst r; ok += p.ParseAreaMultiSearchRst(t, r); }
    { tag_PoiDeInfo r; ok += p.ParsePoiDeInfo(t, r); }
    { tag_CityQueryRst r; ok += p.ParseCityQueryRst(t, r) + p.ParseCenterCityRst(t, r); }
    { tag_CityListRst r; ok += p.ParseCityList(t, r); }
    { tag_EspecailQueryRst r; tag_CityQueryRst c; ok += p.ParseEspecialQueryRst(t, r) + p.ParseDistrictRst(t, r, c); }
    { tag_SuggestionResult r; ok += p.ParseSuggestRst(t, r); }
    { CVString r; ok += p.ParseShortUrl(t, r); }
    { tag_PoiInfo r; ok += p.ParsePoiRGCInfo(t, r); }
    { tag_PoiBkgDataRst r; ok += p.ParsePoiBkgDataRst(t, r); }
    { tag_CarRouteRst r; ok += p.ParseCarRouteRst(t, r); }
    { tag_CarRouteRst r; ok += p.ParseFootRouteRst(t, r); }
    { tag_BusRouteRst r; ok += p.ParseBusRouteRst(t, r); }
    { tag_BusLineDetailRst r; ok += p.ParseBusLineDeInfo(t, r); }
    { tag_RouteAddrRst r; ok += p.ParseRouteAddrRst(t, r); }
    { tag_RGCInfo r; ok += p.ParseGCRst(t, r, error); }
    { tag_PoiRst r; ok += p.ParseRGCRst(t, r, error); }
    { tag_LocReqRst r; ok += p.ParseLoctionInfo(t, r); }
    { CVArray<tag_OfflineTask, tag_OfflineTask&> r; ok += p.ParseOfflineTaskRst(t, r); }
    { COLVersionRecord r; ok += p.ParseOfflineVersionRst(t, r); }
    { tag_NewVerinfo r; ok += p.ParseNewVerInfo(t, r); }
    return ok;
}

}  // namespace zmtest

#endif
