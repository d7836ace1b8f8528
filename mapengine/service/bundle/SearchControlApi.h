#ifndef ZMENGINE_SEARCHCONTROLAPI_H
#define ZMENGINE_SEARCHCONTROLAPI_H

// What the Bundle commands and getNewBundle need of the search control. The
// search control implements it beside its engine receiver; until then the
// commands find none and answer 0. The first argument (a context) is not
// used; a null city text means "no city". Texts named city are code page 0.
#include "ComplexPt.h"
#include "ResultRecords.h"
#include "SdkBridge.h"
#include "VString.h"

namespace zmengine {

class ISearchControl {
public:
    virtual ~ISearchControl() {}
    virtual int ForceSearchPOI(void* ctx, const CVString& key, int cityIndex, int page, int count,
                               const char* city) = 0;
    virtual int CircumSearchPOI(void* ctx, const CVString& key, int radius, const CVString& uid, int cityIndex,
                                int page, int count, const char* city) = 0;
    virtual int AreaSearchPOI(void* ctx, const CVString& key, const _VDPoint& corner1, const _VDPoint& corner2,
                              int cityIndex, int page, int count, const char* city) = 0;
    virtual int AreaMultiSearchPOI(void* ctx, const CVString& key, int keyCount, const _VDPoint& corner1,
                                   const _VDPoint& corner2, int cityIndex, int page, int count,
                                   const char* city) = 0;
    virtual int OfflineTaskSearch(void* ctx, int a, int cityId) = 0;
    virtual int ReverseGeocodingSearch(void* ctx, const _VPoint& point) = 0;
    virtual int GeocodingSearch(void* ctx, const CVString& address, int cityIndex, const char* city) = 0;
    virtual int RoutePlanByBus(void* ctx, tag_RPNode& start, tag_RPNode& end, int policy, int cityIndex,
                               const char* city) = 0;
    virtual int RoutePlanByCar(void* ctx, int a, int b, int c, tag_RPNode& start, tag_RPNode& end, int policy,
                               const char* text, const char* startCity, const char* endCity) = 0;
    virtual int RoutePlanByFoot(void* ctx, int a, int b, int c, tag_RPNode& start, tag_RPNode& end,
                                const char* text, const char* startCity, const char* endCity) = 0;
    // The stored record of a result type (its record type as the result
    // converters read it), or null.
    virtual const void* GetSearchResult(int resultType) = 0;
};

// The application manager's search engine when it offers these calls.
inline ISearchControl* SearchControlOf(const CSDKAppMan* app) {
    return app && app->m_pSearch ? dynamic_cast<ISearchControl*>(app->m_pSearch) : nullptr;
}

}  // namespace zmengine

#endif
