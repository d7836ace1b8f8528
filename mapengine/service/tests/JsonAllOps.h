#ifndef ZMENGINE_TEST_JSONALLOPS_H
#define ZMENGINE_TEST_JSONALLOPS_H

// Every parse operation on one tree, whatever its result type: a hostile
// reply must leave each of them with a status and whole records.
#include "JsonObjParser.h"

namespace zmtest {

// The number of results RunAllParsers hands back in `each`.
constexpr int kParserResults = 27;

// With `each`, every operation's own result lands in it, in order.
inline int RunAllParsers(zmengine::CJsonObjParser& p, cJSON* t, int* each = nullptr) {
    using namespace zmengine;
    int ok = 0;
    int slot = 0;
    auto one = [&](int v) {
        if (each && slot < kParserResults) each[slot++] = v;
        return v;
    };
    EN_APP_RESULT_TYPE type;
    int error = 0;
    ok += one(p.GetResultType(t, type)) + one(p.GetErrNo(t, error));
    { tag_PoiRst r; ok += one(p.ParsePoiListRst(t, r)); }
    { tag_PoiRst r; ok += one(p.ParseCircumSearchRst(t, r)); }
    { tag_PoiRst r; ok += one(p.ParseAreaSearchRst(t, r)); }
    { tag_MultiPoiRst r; ok += one(p.ParseAreaMultiSearchRst(t, r)); }
    { tag_PoiDeInfo r; ok += one(p.ParsePoiDeInfo(t, r)); }
    { tag_CityQueryRst r; ok += one(p.ParseCityQueryRst(t, r)) + one(p.ParseCenterCityRst(t, r)); }
    { tag_CityListRst r; ok += one(p.ParseCityList(t, r)); }
    { tag_EspecailQueryRst r; tag_CityQueryRst c; ok += one(p.ParseEspecialQueryRst(t, r)) + one(p.ParseDistrictRst(t, r, c)); }
    { tag_SuggestionResult r; ok += one(p.ParseSuggestRst(t, r)); }
    { CVString r; ok += one(p.ParseShortUrl(t, r)); }
    { tag_PoiInfo r; ok += one(p.ParsePoiRGCInfo(t, r)); }
    { tag_PoiBkgDataRst r; ok += one(p.ParsePoiBkgDataRst(t, r)); }
    { tag_CarRouteRst r; ok += one(p.ParseCarRouteRst(t, r)); }
    { tag_CarRouteRst r; ok += one(p.ParseFootRouteRst(t, r)); }
    { tag_BusRouteRst r; ok += one(p.ParseBusRouteRst(t, r)); }
    { tag_BusLineDetailRst r; ok += one(p.ParseBusLineDeInfo(t, r)); }
    { tag_RouteAddrRst r; ok += one(p.ParseRouteAddrRst(t, r)); }
    { tag_RGCInfo r; ok += one(p.ParseGCRst(t, r, error)); }
    { tag_PoiRst r; ok += one(p.ParseRGCRst(t, r, error)); }
    { tag_LocReqRst r; ok += one(p.ParseLoctionInfo(t, r)); }
    { CVArray<tag_OfflineTask, tag_OfflineTask&> r; ok += one(p.ParseOfflineTaskRst(t, r)); }
    { COLVersionRecord r; ok += one(p.ParseOfflineVersionRst(t, r)); }
    { tag_NewVerinfo r; ok += one(p.ParseNewVerInfo(t, r)); }
    return ok;
}

}  // namespace zmtest

#endif
