/*
 * Declares the builder that turns map and search requests into server addresses, together with the
 * small interface through which it reads the map's state. An owner first supplies the system
 * record, context, application id, map style and image addresses, then calls one method per
 * request. A method that refuses its input returns 0 and leaves its outputs as they were. Suffixes
 * shared between requests are cached in the object under one lock; the other settings are read
 * without it, so they should be in place before several threads build addresses.
 */
#ifndef ZMENGINE_URLTRANSLATER_H
#define ZMENGINE_URLTRANSLATER_H

#include "ComplexPt.h"
#include "ResultRecords.h"
#include "VArray.h"
#include "VGeometry.h"
#include "VMutex.h"
#include "VString.h"
#include "VSysInfo.h"

namespace zmengine {

// GetLocationReqUrl adds a coor parameter for the first two values and nothing for COOR_NONE.
enum EN_COORDINATE_TYPE { COOR_WGS84 = 0, COOR_GCJ02 = 1, COOR_NONE = 2 };

// What the URL builder reads from the map and the search control, which
// arrive in later steps. Without a context bounds and level read as 0 and
// the current city has no name.
class IVUrlContext {
public:
    virtual ~IVUrlContext() {}
    // The map control's view bound (map units x 100) and zoom level.
    virtual int GetViewBound(tagMBR& bound) = 0;
    // Sent as l in the searches that take their bound from the context.
    virtual int GetLevel() = 0;
    // The bound of the current map state.
    virtual int GetMapStateBound(tagMBR& bound) = 0;
    // The name of the search control's current city.
    virtual CVString GetCurrentCityName() = 0;
};

typedef CVArray<CVString, CVString&> CVStringArray;

// The system record and the context are kept as bare pointers and never deleted here, so they must
// stay alive for as long as they are set.
class CUrlTranslater {
public:
    CUrlTranslater();
    virtual ~CUrlTranslater();

    // The device information record the phone-information suffix is read
    // from, the engines' context and the application id.
    void SetSysInfo(CSysInfo* info) { m_pSysInfo = info; }
    void SetContext(IVUrlContext* context) { m_pContext = context; }
    // Takes the lock, as another thread may be building the suffix from the id at the same moment.
    void SetAppId(const CVString& id);
    void SetMapStyle(const CVString& style) { m_strMapStyle = style; }
    void SetMapImageUrls(const CVStringArray& urls) { m_arrImageUrls.Copy(urls); }

    // A nonzero encoded picks the escaped form for use in a URL, zero the plain form.
    int GetPhoneInfoUrl(CVString& out, int encoded);
    int GetShortInfo(CVString& out);
    int GetRPNodeString(CVString& out, tag_RPNode& node);

    // In this search and in OneSearch a non-null cityName wins over the city number, even when it
    // is empty.
    int ForceSearchPOI(CVString& out, const CVString& keyword, int city, int pageNum, int pageSize,
                       const CVString* cityName);
    int OneSearch(CVString& out, const CVString& keyword, int city, int pageNum, int pageSize,
                  const CVString* cityName);
    int CircumSearchPOI(CVString& out, const CVString& keyword, int radius, const CVString& uid, int ignored,
                        int pageNum, int pageSize, const CVString* cityName);
    // The corners are sent as whole numbers without scaling, so they are given in the units of the
    // query itself.
    int AreaSearchPOI(CVString& out, const CVString& keyword, const _VDPoint& corner1, const _VDPoint& corner2,
                      int ignored, int pageNum, int pageSize, const CVString* ignoredName);
    int AreaMultiSearchPOI(CVString& out, const CVString& keywords, int keywordCount, const _VDPoint& corner1,
                           const _VDPoint& corner2, int ignored, int pageNum, int pageSize,
                           const CVString* ignoredName);
    int GetPOIDetail(CVString& out, const CVString& uid);
    int GeocodingSearch(CVString& out, const CVString& address, int city, const CVString* cityName);
    int UpdateCurrentCity(CVString& out, const _VDPoint& corner1, const _VDPoint& corner2, int level);
    int GetBusLineDetail(CVString& out, int city, const CVString& uid, const CVString* cityName);
    int GetPoiBkgDataUrl(CVString& out, int city, const CVString& keyword, int level, const CVStringArray& cells,
                         int count, const tagMBR& bound);
    // The foot and car planners take a number and an optional name for each city, and a non-null
    // name wins. The nodes are only read, although they are passed as non-const references.
    int RoutePlanByFoot(CVString& out, int city, int startCity, int endCity, tag_RPNode& start, tag_RPNode& end,
                        const CVString* cityName, const CVString* startCityName, const CVString* endCityName);
    int RoutePlanByCar(CVString& out, int city, int startCity, int endCity, tag_RPNode& start, tag_RPNode& end,
                       int policy, const CVString* cityName, const CVString* startCityName,
                       const CVString* endCityName);
    int RoutePlanByBus(CVString& out, tag_RPNode& start, tag_RPNode& end, int policy, int city,
                       const CVString* cityName);

    int SuggestionSearch(CVString& out, const CVString& keyword, int type, int cityId);
    int ReverseGeocodingSearch(CVString& out, _VPoint point);
    int GetMapImgReqUrl(CVString& out, tag_MapReq& request, int noTick);
    int OfflineVersSearch(CVString& out, int ignored);
    int OfflineTaskSearch(CVString& out, int ignored, CVArray<int, int>& cityIds);
    int ConfigureFileSearch(CVString& out, const CVString& name);
    int ConfigureVerSearch(CVString& out, const CVString& name);
    int GetVersionCheckUrl(CVString& out);
    // A kind of 0 selects the tj query and 1 the ll query; other kinds, a null array or a count
    // below 1 return 0.
    int GetLogUrl(CVString& out, unsigned long* values, int count, int kind);
    int GetPoiDeShareUrl(CVString& url, CVString& name, CVString& value, const CVString& uid);
    int GetMapShareUrl(CVString& url, CVString& name, CVString& value, _VPoint point, int level);
    int GetCarRouteSharUrl(CVString& url, CVString& name, CVString& value, int city, int startCity, int endCity,
                           _VPoint start, _VPoint end, const CVString& startName, const CVString& endName);
    int GetBusRouteSharUrl(CVString& url, CVString& name, CVString& value, int city, _VPoint start, _VPoint end,
                           const CVString& startName, const CVString& endName, int plan);
    int GetPoiRGCUrl(CVString& out);
    int GetPoiRGCShareUrl(int x, int y, CVString& t, CVString& cnt, CVString& out);
    int UpLogdataSearch(CVString&) { return 1; }
    int DownWifiGridDataSearch(CVString&) { return 1; }

    // Touches no object state, so it needs neither the lock nor an instance.
    static int Md5AndBase64Encode(const CVString& in, CVString& out);
    // Appends to names and values without clearing them, so a fresh form needs empty arrays.
    int GetLocationReqUrl(CVString& url, CVStringArray& names, CVStringArray& values, const CVString& cellText,
                          const CVString& wifiText, EN_COORDINATE_TYPE type);
    int GetLocUploadReqUrl(CVString& url, CVStringArray& names, CVStringArray& values,
                           const CVStringArray& records);

    // The lock and the flags it guards belong to one object, so copying is ruled out.
    CUrlTranslater(const CUrlTranslater&) = delete;
    CUrlTranslater& operator=(const CUrlTranslater&) = delete;

    // Has to end in a slash, because the builders append their query straight to it.
    CVString m_strGatewayUrl;
    CVString m_strLocationUrl;
    CVString m_strMapStyle;
    CVStringArray m_arrImageUrls;

private:
    CVString Base(int which, const char* path) const;
    CVString CityPart(int number, const CVString* name) const;
    const char* Dpi() const;
    // Returns the level and not a success flag, so 0 can mean either no context or level 0.
    int ViewBound(tagMBR& bound) const;
    // Both queries must already hold "?" and a first parameter, as the city is appended with
    // "&c=".
    int Route(CVString& out, const char* keywordQuery, const char* plainQuery, int city, int startCity,
              int endCity, tag_RPNode& start, tag_RPNode& end, const CVString* cityName,
              const CVString* startCityName, const CVString* endCityName);
    void AppIdSuffix(CVString& out);

    CSysInfo* m_pSysInfo;
    IVUrlContext* m_pContext;
    // Guards the suffixes built once (phone information, short information,
    // application id) and their flags, as URLs may be built on any thread.
    // Never held while the context is asked.
    CVMutex m_lock;
    // Set only after both phone strings are complete, so a nonzero value read under the lock means
    // they can be copied.
    int m_bPhoneInfo;
    CVString m_strPhoneInfoEncoded;
    CVString m_strPhoneInfoPlain;
    int m_bShortInfo;
    CVString m_strShortInfo;
    CVString m_strAppId;
    // Stays 0 while the id is empty, so that an id set later is still picked up.
    int m_bAppIdSuffix;
    CVString m_strAppIdSuffix;
};

}  // namespace zmengine

#endif
