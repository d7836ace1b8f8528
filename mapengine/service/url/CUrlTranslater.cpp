/*
 * Builds the addresses and form fields for the map engine's server requests and hands them back as
 * strings; nothing is sent from here. A typical builder checks its arguments, asks the context for
 * bound and level if it needs them, formats the numbers, appends the texts and ends with the
 * phone-information suffix. That suffix is put together on first use and then reused under the
 * lock; until the system information is set, requests go out without it. Route builders first turn
 * both ends into node strings, while location builders wrap their text and the unescaped suffix
 * into encoded form values.
 */
#include "UrlTranslater.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ServiceHosts.h"
#include "VMutex.h"
#include "VCMMap.h"
#include "VMem.h"
#include "VStrUtil.h"
#include "VZip.h"

namespace zmengine {

namespace {

typedef CVMutexHold Hold;

// The buffer is fixed, so a result longer than 511 characters is cut off. Callers pass only
// integers through it and append names, keywords and joined lists outside, where their length does
// not matter.
CVString F(const char* format, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return CVString(buffer);
}

int T(double v) { return VTruncToInt32(v); }

CVString Enc(const CVString& s) { return UrlEncode(s); }

// Narrow record texts (code page 0).
CVString Text(const char* s, size_t size) {
    char copy[128];
    // A full record field may have no terminator, so the scan stops at the field size, or at 127
    // for fields of 128 bytes or more. That leaves room for the zero written below.
    const size_t n = strnlen(s, size < sizeof copy ? size : sizeof copy - 1);
    std::memcpy(copy, s, n);
    copy[n] = 0;
    return CVString(copy);
}

CVString Decimal(int v) { return F("%d", v); }

}  // namespace

CUrlTranslater::CUrlTranslater()
    : m_pSysInfo(nullptr),
      m_pContext(nullptr),
      m_bPhoneInfo(0),
      m_bShortInfo(0),
      m_bAppIdSuffix(0) {
    // The gateway address ends in a slash and queries such as "?qt=inf" are joined straight to it,
    // whereas the location address is complete as it stands.
    m_strGatewayUrl = CVString("http://") + GetServiceHost(SERVICE_GATEWAY) + "/";
    m_strLocationUrl = CVString("http://") + GetServiceHost(SERVICE_LOCATION) + "/loc";
    m_strMapStyle = "m256";
}

CUrlTranslater::~CUrlTranslater() {}

// The path is joined directly to the host, so it has to bring its own separator: a leading slash,
// or a port as in ":8000/jt/".
CVString CUrlTranslater::Base(int which, const char* path) const {
    return CVString("http://") + GetServiceHost(static_cast<EServiceHost>(which)) + path;
}

void CUrlTranslater::SetAppId(const CVString& id) {
    Hold h(m_lock);
    m_strAppId = id;
}

// Takes the lock itself, so callers leave their own locked block first. While the id is empty the
// flag stays clear, nothing is appended and the next call tries again; once there is an id the
// suffix is built and kept.
void CUrlTranslater::AppIdSuffix(CVString& out) {
    Hold h(m_lock);
    if (!m_bAppIdSuffix && !m_strAppId.IsEmpty()) {
        m_strAppIdSuffix = CVString("&appid=") + m_strAppId;
        m_bAppIdSuffix = 1;
    }
    if (m_bAppIdSuffix) out += m_strAppIdSuffix;
}

// ---------------------------------------------------------------- common pieces

int CUrlTranslater::GetPhoneInfoUrl(CVString& out, int encoded) {
    {
        // This block ends the hold before AppIdSuffix takes the same lock. The application id is
        // added to the caller's copy and not to the cached strings, because it may be set after
        // they were built.
        Hold h(m_lock);
        if (!m_bPhoneInfo) {
            // The flag stays clear and out is left as it was, without even the application id. The
            // URL builders ignore this result and send their request without a suffix, and a later
            // call can still build it.
            if (!m_pSysInfo) return 0;
            const CSysInfo& s = *m_pSysInfo;
            const CVString values[5] = {s.m_strModel, CVString("android"), F("%d.%d.%d", 1, 2, 1), s.m_strIMEI,
                                        CVString("01")};
            const char* names[5] = {"&mb=", "&os=", "&sv=", "&im=", "&resid="};
            const CVString tail = F("&ver=1&screen=(%d,%d)&dpi=(%d,%d)", static_cast<int>(s.m_screenSize.cx),
                                    static_cast<int>(s.m_screenSize.cy), static_cast<int>(s.m_screenDensity.cx),
                                    static_cast<int>(s.m_screenDensity.cy));
            m_strPhoneInfoEncoded.Empty();
            m_strPhoneInfoPlain.Empty();
            for (int i = 0; i < 5; ++i) {
                // The escaped variant goes straight into URLs, the plain one into location
                // payloads, which are base64-encoded as a whole. The numeric tail is the same in
                // both.
                m_strPhoneInfoEncoded += CVString(names[i]) + Enc(values[i]);
                m_strPhoneInfoPlain += CVString(names[i]) + values[i];
            }
            m_strPhoneInfoEncoded += tail;
            m_strPhoneInfoPlain += tail;
            m_bPhoneInfo = 1;
        }
        out = encoded ? m_strPhoneInfoEncoded : m_strPhoneInfoPlain;
    }
    AppIdSuffix(out);
    return 1;
}

// Short suffix for map image requests. It needs no system record, so unlike the phone information
// it cannot fail.
int CUrlTranslater::GetShortInfo(CVString& out) {
    {
        Hold h(m_lock);
        if (!m_bShortInfo) {
            m_strShortInfo = CVString("&os=") + "android";
            m_bShortInfo = 1;
        }
        out = m_strShortInfo;
    }
    AppIdSuffix(out);
    return 1;
}

// Writes one route end as fields separated by "$$": kind, uid, position, escaped name, then empty
// fields. Kind 1 with uid u7, position 10,20 and name a gives "1$$u7$$10,20$$a$$$$$$"; kind 2
// leaves the position empty, as in "2$$u7$$$$a$$$$$$". An unknown kind returns 0 and leaves out
// alone.
int CUrlTranslater::GetRPNodeString(CVString& out, tag_RPNode& node) {
    const CVString uid = Text(node.uid, sizeof node.uid);
    const CVString name = Enc(Text(node.name, sizeof node.name));
    const CVString xy = F("%d,%d", T(node.x), T(node.y));
    switch (node.kind) {
        case 1: out = CVString("1$$") + uid + "$$" + xy + "$$" + name + "$$$$$$"; return 1;
        case 2: out = CVString("2$$") + uid + "$$$$" + name + "$$$$$$"; return 1;
        case 0:
            // Kind 0 sends its position only when both coordinates are above 1. Otherwise, for
            // instance at 0,0, the field is empty but its separators remain, so the name keeps its
            // place.
            if (node.x > 1 && node.y > 1)
                out = CVString("0$$") + uid + "$$" + xy + "$$" + name + "$$$$$$";
            else
                out = CVString("0$$") + uid + "$$$$" + name + "$$$$$$";
            return 1;
        default: return 0;
    }
}

// ---------------------------------------------------------------- searches

namespace {

// Works on a copy, so the caller's bound keeps its hundredfold units. The division drops the
// fraction toward zero: 1299 becomes 12 and -1299 becomes -12.
tagMBR Divided(tagMBR b) {
    b.minx /= 100;
    b.miny /= 100;
    b.maxx /= 100;
    b.maxy /= 100;
    return b;
}

}  // namespace

// The view bound in map units and the level of the map control.
int CUrlTranslater::ViewBound(tagMBR& b) const {
    b = tagMBR{0, 0, 0, 0};
    // The zero bound and level 0 still go into the query, so a search URL can be built before a
    // map is attached.
    if (!m_pContext) return 0;
    m_pContext->GetViewBound(b);
    b = Divided(b);
    return m_pContext->GetLevel();
}

// A city name, when given, replaces the city number in c. The query ends in "wd=" so that the
// escaped keyword can follow directly. An empty keyword is accepted here, unlike in OneSearch.
int CUrlTranslater::ForceSearchPOI(CVString& out, const CVString& keyword, int city, int pageNum, int pageSize,
                                   const CVString* cityName) {
    if (pageSize < 0) return 0;
    tagMBR b;
    const int level = ViewBound(b);
    CVString q;
    if (cityName)
        q = CVString("?qt=con&c=") + Enc(*cityName) +
            F("&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&lc=0&oue=0&wd=", level, b.minx, b.miny, b.maxx, b.maxy,
              pageNum, pageSize);
    else
        q = F("?qt=con&c=%d&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&lc=0&oue=0&wd=", city, level, b.minx, b.miny,
              b.maxx, b.maxy, pageNum, pageSize);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + Enc(keyword) + info;
    return 1;
}

int CUrlTranslater::OneSearch(CVString& out, const CVString& keyword, int city, int pageNum, int pageSize,
                              const CVString* cityName) {
    if (pageSize < 0 || keyword.IsEmpty()) return 0;
    tagMBR b = {0, 0, 0, 0};
    // Uses the bound of the map state, not the view bound, and sends it as the context reports it,
    // without the division by 100 that ViewBound applies.
    if (m_pContext) m_pContext->GetMapStateBound(b);
    const int level = m_pContext ? m_pContext->GetLevel() : 0;
    CVString q;
    if (cityName)
        q = CVString("?qt=s&c=") + Enc(*cityName) +
            F("&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&tn=wl01&pn=%d&rn=%d&lc=0&oue=0&lrn=20&wd=", level, b.minx, b.miny,
              b.maxx, b.maxy, pageNum, pageSize);
    else
        q = F("?qt=s&c=%d&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&tn=wl01&pn=%d&rn=%d&lc=0&oue=0&lrn=20&wd=", city, level,
              b.minx, b.miny, b.maxx, b.maxy, pageNum, pageSize);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + Enc(keyword) + info;
    return 1;
}

// The city is optional here: without a name the query has no c parameter, as there is no number to
// fall back on. The uid is appended without escaping.
int CUrlTranslater::CircumSearchPOI(CVString& out, const CVString& keyword, int radius, const CVString& uid, int,
                                    int pageNum, int pageSize, const CVString* cityName) {
    if (pageSize < 0) return 0;
    tagMBR b;
    const int level = ViewBound(b);
    CVString q;
    if (cityName)
        q = CVString("?qt=nb&c=") + Enc(*cityName) +
            F("&r=%d&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&oue=0", radius, level, b.minx, b.miny, b.maxx,
              b.maxy, pageNum, pageSize);
    else
        q = F("?qt=nb&r=%d&l=%d&b=(%d,%d;%d,%d)&ie=utf-8&pn=%d&rn=%d&oue=0", radius, level, b.minx, b.miny, b.maxx,
              b.maxy, pageNum, pageSize);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + "&wd=" + Enc(keyword) + "&uid=" + uid + info;
    return 1;
}

// Needs no context: the rectangle comes from the two corners and is sent as both ar and b, and the
// level is fixed at 12. The corners keep the order in which the caller gives them.
int CUrlTranslater::AreaSearchPOI(CVString& out, const CVString& keyword, const _VDPoint& c1, const _VDPoint& c2,
                                  int, int pageNum, int pageSize, const CVString*) {
    if (pageSize < 0) return 0;
    const int x1 = T(c1.x), y1 = T(c1.y), x2 = T(c2.x), y2 = T(c2.y);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl +
          F("?qt=zvn2&ie=utf-8&pn=%d&rn=%d&oue=0&ar=(%d,%d;%d,%d)&b=(%d,%d;%d,%d)&l=12&wd=", pageNum, pageSize, x1,
            y1, x2, y2, x1, y1, x2, y2) +
          Enc(keyword) + info;
    return 1;
}

// Same query shape as AreaSearchPOI with the number of keywords added as wdn. The count is not
// checked against the text, so the caller must keep the two in agreement.
int CUrlTranslater::AreaMultiSearchPOI(CVString& out, const CVString& keywords, int keywordCount,
                                       const _VDPoint& c1, const _VDPoint& c2, int, int pageNum, int pageSize,
                                       const CVString*) {
    if (pageSize < 0) return 0;
    const int x1 = T(c1.x), y1 = T(c1.y), x2 = T(c2.x), y2 = T(c2.y);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl +
          F("?qt=zvna&ie=utf-8&pn=%d&rn=%d&oue=0&ar=(%d,%d;%d,%d)&b=(%d,%d;%d,%d)&l=12&wdn=%d&wd=", pageNum,
            pageSize, x1, y1, x2, y2, x1, y1, x2, y2, keywordCount) +
          Enc(keywords) + info;
    return 1;
}

int CUrlTranslater::GetPOIDetail(CVString& out, const CVString& uid) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + "?qt=inf&ie=utf-8&uid=" + uid + info;
    return 1;
}

int CUrlTranslater::GeocodingSearch(CVString& out, const CVString& address, int city, const CVString* cityName) {
    CVString q;
    if (cityName) {
        CVString name = *cityName;
        // A null name means the city number is used, while an empty one stands for the search
        // control's current city. With no context the name stays empty and the query carries a
        // bare "cn=".
        if (name.IsEmpty() && m_pContext) name = m_pContext->GetCurrentCityName();
        q = CVString("?qt=gc&cn=") + Enc(name) + "&ie=utf-8&oue=0&wd=";
    } else {
        q = F("?qt=gc&c=%d&ie=utf-8&oue=0&wd=", city);
    }
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + Enc(address) + info;
    return 1;
}

// Takes bound and level from the caller instead of the context, and writes the bound without the
// parentheses the searches use, as in "b=1,2;3,4".
int CUrlTranslater::UpdateCurrentCity(CVString& out, const _VDPoint& c1, const _VDPoint& c2, int level) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl +
          F("?qt=cen&b=%d,%d;%d,%d&l=%d&ie=utf-8&tn=wl01&oue=0", T(c1.x), T(c1.y), T(c2.x), T(c2.y), level) + info;
    return 1;
}

int CUrlTranslater::GetBusLineDetail(CVString& out, int city, const CVString& uid, const CVString* cityName) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + "?qt=bsl&ie=utf-8&oue=0" + (cityName ? CVString("&c=") + Enc(*cityName) : F("&c=%d", city)) +
          "&uid=" + uid + info;
    return 1;
}

int CUrlTranslater::GetPoiBkgDataUrl(CVString& out, int city, const CVString& keyword, int level,
                                     const CVStringArray& cells, int count, const tagMBR& bound) {
    if (cells.GetSize() == 0) return 0;
    // The cells "a" and "b" become "a,b". The list is added outside F because its length has no
    // limit.
    CVString joined;
    for (int i = 0; i < cells.GetSize(); ++i) {
        if (i) joined += ",";
        joined += cells[i];
    }
    // The bound comes in at a hundred times the units sent, so 120000 goes out as 1200.
    const tagMBR b = Divided(bound);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + "?qt=bkg_data_ex&wd=" + Enc(keyword) + F("&c=%d&rn=%d&l=%d&xy=", city, count, level) +
          joined + F("&b=(%d,%d;%d,%d)", b.minx, b.miny, b.maxx, b.maxy) + info;
    return 1;
}

// ---------------------------------------------------------------- routes

CVString CUrlTranslater::CityPart(int number, const CVString* name) const {
    // Only a null name selects the number; an empty name is still used and leaves the city value
    // blank.
    return name ? Enc(*name) : Decimal(number);
}

int CUrlTranslater::Route(CVString& out, const char* keywordQuery, const char* plainQuery, int city, int startCity,
                          int endCity, tag_RPNode& start, tag_RPNode& end, const CVString* cityName,
                          const CVString* startCityName, const CVString* endCityName) {
    CVString s, e;
    // Both ends are converted first, so an end of unknown kind stops the call before out is
    // written.
    if (!GetRPNodeString(s, start) || !GetRPNodeString(e, end)) return 0;
    CVString q;
    // True when exactly one end is a keyword. With a keyword start, the query holds the start city
    // as c, the start's name as wd and the end node as en; the keyword's own node string is not
    // sent. If both or neither are keywords, the plain query sends both nodes and the three
    // cities.
    if ((start.kind == 2) != (end.kind == 2)) {
        const bool startIsKeyword = start.kind == 2;
        tag_RPNode& keyword = startIsKeyword ? start : end;
        q = CVString(keywordQuery) + "&c=" +
            (startIsKeyword ? CityPart(startCity, startCityName) : CityPart(endCity, endCityName)) + "&wd=" +
            Enc(Text(keyword.name, sizeof keyword.name)) + (startIsKeyword ? CVString("&en=") + e : CVString("&sn=") + s);
    } else {
        q = CVString(plainQuery) + "&c=" + CityPart(city, cityName) + "&sc=" + CityPart(startCity, startCityName) +
            "&ec=" + CityPart(endCity, endCityName) + "&sn=" + s + "&en=" + e;
    }
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + info;
    return 1;
}

int CUrlTranslater::RoutePlanByFoot(CVString& out, int city, int startCity, int endCity, tag_RPNode& start,
                                    tag_RPNode& end, const CVString* cityName, const CVString* startCityName,
                                    const CVString* endCityName) {
    return Route(out, "?qt=wse&ie=utf-8&oue=0&lrn=20", "?qt=walk&ie=utf-8&oue=0&lrn=20", city, startCity, endCity,
                 start, end, cityName, startCityName, endCityName);
}

int CUrlTranslater::RoutePlanByCar(CVString& out, int city, int startCity, int endCity, tag_RPNode& start,
                                   tag_RPNode& end, int policy, const CVString* cityName,
                                   const CVString* startCityName, const CVString* endCityName) {
    // Policies 1 and 2 pass through; any other value falls back to 0.
    const int sy = (policy == 1 || policy == 2) ? policy : 0;
    // The filled queries are 34 characters long and fit easily. Route copies them into its own
    // string, so they need not outlive this call.
    char keyword[64], plain[64];
    std::snprintf(keyword, sizeof keyword, "?qt=nse&sy=%d&ie=utf-8&oue=0&lrn=20", sy);
    std::snprintf(plain, sizeof plain, "?qt=nav&sy=%d&ie=utf-8&oue=0&lrn=20", sy);
    return Route(out, keyword, plain, city, startCity, endCity, start, end, cityName, startCityName, endCityName);
}

int CUrlTranslater::RoutePlanByBus(CVString& out, tag_RPNode& start, tag_RPNode& end, int policy, int city,
                                   const CVString* cityName) {
    // Policy 4 gives 2, 5 gives 3, 6 gives 4, and anything else, including 1 to 3, gives 0.
    const int sy = policy == 5 ? 3 : policy == 6 ? 4 : policy == 4 ? 2 : 0;
    CVString s, e;
    if (!GetRPNodeString(s, start) || !GetRPNodeString(e, end)) return 0;
    // One city serves both ends, whereas Route picks the city of the keyword end. The choice
    // between the two query forms follows the same rule as there.
    const CVString cityPart = CVString("&c=") + CityPart(city, cityName);
    CVString q;
    if ((start.kind == 2) != (end.kind == 2)) {
        const bool startIsKeyword = start.kind == 2;
        tag_RPNode& keyword = startIsKeyword ? start : end;
        q = F("?qt=bse&sy=%d&ie=utf-8&oue=0&lrn=20", sy) + cityPart + "&wd=" +
            Enc(Text(keyword.name, sizeof keyword.name)) + (startIsKeyword ? CVString("&en=") + e : CVString("&sn=") + s);
    } else {
        q = F("?qt=bt&sy=%d&ie=utf-8&ex=1&oue=0&lrn=20", sy) + cityPart + "&sn=" + s + "&en=" + e;
    }
    // Reached only through policy 6, for either query form.
    if (sy == 4) q += "&f=[0,2,4,7,5,8,9,10,11]";
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = m_strGatewayUrl + q + info;
    return 1;
}

// ---------------------------------------------------------------- other URLs

int CUrlTranslater::SuggestionSearch(CVString& out, const CVString& keyword, int type, int cityId) {
    if (keyword.IsEmpty()) return 0;
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = Base(SERVICE_WEB, "/su?wd=") + Enc(keyword) + F("&cid=%d&type=%d", cityId, type) + info;
    return 1;
}

int CUrlTranslater::ReverseGeocodingSearch(CVString& out, _VPoint point) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = Base(SERVICE_API, "/") + F("api?x=%d&y=%d&qt=rgc", point.x, point.y) + info;
    return 1;
}

int CUrlTranslater::GetMapImgReqUrl(CVString& out, tag_MapReq& request, int noTick) {
    // Needs at least one key and a list from SetMapImageUrls, of which only the first address is
    // used below.
    if (request.keys.GetSize() == 0 || m_arrImageUrls.GetSize() == 0) return 0;
    CVString q;
    switch (request.imageType) {
        // Types 0 and 3 share the configured map style, and type 2 also carries day and time. Type
        // 1 at level 12 with keys a and b gives "?type=tra&l=12&c=a,b".
        case 0:
        case 3: q = CVString("?type=") + m_strMapStyle + F("&l=%d&c=", request.level); break;
        case 1: q = F("?type=tra&l=%d&c=", request.level); break;
        case 2: q = F("?type=trahis&day=%d&time=%d&l=%d&c=", request.day, request.time, request.level); break;
        default: break;
    }
    for (int i = 0; i < request.keys.GetSize(); ++i) {
        if (i) q += ",";
        q += request.keys[i];
    }
    CVString info;
    GetShortInfo(info);
    out = m_arrImageUrls[0] + q + info;
    // The tick count makes the address change over time, so a caller that needs the same address
    // for the same keys passes a nonzero noTick.
    if (!noTick) out += F("&tick=%d", static_cast<int>(V_GetTickCount()));
    return 1;
}

const char* CUrlTranslater::Dpi() const {
    // One axis above 180 is enough for hdpi below, so 160 by 240 counts as hdpi while 180 by 180
    // stays ldpi.
    if (!m_pSysInfo) return "ldpi";
    return (m_pSysInfo->m_screenDensity.cx > 180 || m_pSysInfo->m_screenDensity.cy > 180) ? "hdpi" : "ldpi";
}

// Same query as OfflineTaskSearch but without the list of cities. Neither of them carries the
// phone suffix.
int CUrlTranslater::OfflineVersSearch(CVString& out, int) {
    out = Base(SERVICE_OFFLINE, "/offlinemap/?qt=taskcity") + "&dpi=" + Dpi();
    return 1;
}

int CUrlTranslater::OfflineTaskSearch(CVString& out, int, CVArray<int, int>& cityIds) {
    // An empty list would leave a blank c, so it is refused. Cities 1 and 2 give "&c=1,2".
    if (cityIds.GetSize() == 0) return 0;
    CVString ids;
    for (int i = 0; i < cityIds.GetSize(); ++i) {
        if (i) ids += ",";
        ids += Decimal(cityIds[i]);
    }
    out = Base(SERVICE_OFFLINE, "/offlinemap/?qt=taskcity") + "&c=" + ids + "&dpi=" + Dpi();
    return 1;
}

int CUrlTranslater::ConfigureFileSearch(CVString& out, const CVString& name) {
    out = Base(SERVICE_DOWNLOAD, "/update/") + name;
    return 1;
}

int CUrlTranslater::ConfigureVerSearch(CVString& out, const CVString& name) {
    out = Base(SERVICE_CONFIG_IPV4, ":8000/jt/") + name;
    return 1;
}

int CUrlTranslater::GetVersionCheckUrl(CVString& out) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = Base(SERVICE_DOWNLOAD, "/s/UpdateInfo.php") + "?qt=upv" + info;
    return 1;
}

int CUrlTranslater::GetLogUrl(CVString& out, unsigned long* values, int count, int kind) {
    if (!values || count < 1 || (kind != 0 && kind != 1)) return 0;
    CVString q = m_strGatewayUrl + "net.gif" + (kind == 0 ? "?qt=tj&c=(" : "?qt=ll&v=(");
    // Only nonzero values are written, each with its index, so 0, 5, 0, 7 give "1,5;3,7;" before
    // the closing bracket. If the values are zero throughout, the brackets stay empty and the call
    // still succeeds.
    for (int i = 0; i < count; ++i)
        if (values[i]) q += F("%d,%d;", i, static_cast<int>(values[i]));
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = q + ")" + info;
    return 1;
}

// As in the map, car and bus share methods, url receives the address to call, and name and value
// receive one field whose value is the page to be linked. That page address as a whole is not
// escaped here.
int CUrlTranslater::GetPoiDeShareUrl(CVString& url, CVString& name, CVString& value, const CVString& uid) {
    if (uid.IsEmpty()) return 0;
    CVString info;
    GetPhoneInfoUrl(info, 1);
    url = Base(SERVICE_SHORTURL, "/") + info;
    name = "url";
    value = Base(SERVICE_WAP, "/s") + "?tn=Detail&pid=" + uid;
    return 1;
}

int CUrlTranslater::GetMapShareUrl(CVString& url, CVString& name, CVString& value, _VPoint p, int level) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    url = Base(SERVICE_SHORTURL, "/") + info;
    name = "url";
    // The point is written twice, as x and y and again as x1 and y1, and the picture size is
    // fixed.
    value = Base(SERVICE_WAP, "/s") +
            F("?tn=Pic&level=%d&x=%d&y=%d&x1=%d&y1=%d&height=150&width=128", level, p.x, p.y, p.x, p.y);
    return 1;
}

int CUrlTranslater::GetCarRouteSharUrl(CVString& url, CVString& name, CVString& value, int city, int startCity,
                                       int endCity, _VPoint s, _VPoint e, const CVString& startName,
                                       const CVString& endName) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    url = Base(SERVICE_SHORTURL, "/") + info;
    name = "url";
    // The two names are escaped and appended after F, so that long ones are not cut.
    value = Base(SERVICE_WAP, "/s") +
            F("?city_code=%d&tn=Drive&sx=%d&sy=%d&ex1=%d&ey=%d&sc=%d&ec=%d&info=1&refer=1", city, s.x, s.y, e.x, e.y,
              startCity, endCity) +
            "&start=" + Enc(startName) + "&end=" + Enc(endName);
    return 1;
}

// Unlike the car version there is one city for the whole route, and plan goes out unchanged as pn.
int CUrlTranslater::GetBusRouteSharUrl(CVString& url, CVString& name, CVString& value, int city, _VPoint s,
                                       _VPoint e, const CVString& startName, const CVString& endName, int plan) {
    CVString info;
    GetPhoneInfoUrl(info, 1);
    url = Base(SERVICE_SHORTURL, "/") + info;
    name = "url";
    value = Base(SERVICE_WAP, "/s") +
            F("?city_code=%d&tn=Line&sx=%d&sy=%d&ex1=%d&ey=%d&pn=%d&brn=1&info=1", city, s.x, s.y, e.x, e.y, plan) +
            "&start=" + Enc(startName) + "&end=" + Enc(endName);
    return 1;
}

int CUrlTranslater::GetPoiRGCUrl(CVString& out) {
    out = Base(SERVICE_WEB, "/userflag/share.php");
    return 1;
}

// t and cnt are input and output: the caller's strings are replaced by their escaped form. Passing
// the same strings again would escape them twice, so each call needs the raw texts.
int CUrlTranslater::GetPoiRGCShareUrl(int x, int y, CVString& t, CVString& cnt, CVString& out) {
    t = Enc(t);
    cnt = Enc(cnt);
    CVString info;
    GetPhoneInfoUrl(info, 1);
    out = Base(SERVICE_SHARE, "/flocshare/ps.php") + F("?qt=cs&geo=%d|%d", x, y) + "&t=" + t + "&cnt=" + cnt + info;
    return 1;
}

// ---------------------------------------------------------------- location forms

int CUrlTranslater::Md5AndBase64Encode(const CVString& in, CVString& out) {
    const unsigned short* units = in;
    const int n = in.GetLength();
    // The first call only measures, the second fills the buffer. Empty input ends here with 0.
    const int need = n > 0 ? VUtil_WideCharToMultiByte(0, units, n, nullptr, 0, nullptr, nullptr) : 0;
    if (need <= 0) return 0;
    char* bytes = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(need) + 1));
    if (!bytes) return 0;
    // The extra zeroed byte terminates the text. Both strlen and encode depend on it, as encode is
    // given no length.
    std::memset(bytes, 0, static_cast<size_t>(need) + 1);
    VUtil_WideCharToMultiByte(0, units, n, bytes, need, nullptr, nullptr);
    const size_t length = std::strlen(bytes);
    // Base64 turns each started group of 3 bytes into 4 characters, and one more is needed for the
    // terminator: 4 bytes take (4 + 2) / 3 * 4 + 1 = 9.
    char* b64 = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>((length + 2) / 3 * 4 + 1)));
    unsigned char digest[33] = {};
    MD5 md5;
    md5.MD5Check(digest, reinterpret_cast<unsigned char*>(bytes), static_cast<unsigned int>(length));
    // The digest must be text of exactly 32 characters, since a slice is cut from it below. Both
    // buffers are released on this path too, and out stays untouched.
    if (!b64 || strnlen(reinterpret_cast<char*>(digest), sizeof digest) != 32) {
        CVMem::Deallocate(b64);
        CVMem::Deallocate(bytes);
        return 0;
    }
    encode(b64, bytes);
    // Characters 5 to 14 of the digest, counted from 0, follow the base64 text. Their fixed length
    // of 10 lets them be split off again from the end.
    char check[11];
    std::memcpy(check, digest + 5, 10);
    check[10] = 0;
    out = CVString(b64) + check;
    CVMem::Deallocate(b64);
    CVMem::Deallocate(bytes);
    return 1;
}

int CUrlTranslater::GetLocationReqUrl(CVString& url, CVStringArray& names, CVStringArray& values,
                                      const CVString& cellText, const CVString& wifiText, EN_COORDINATE_TYPE type) {
    CVString info;
    // The plain suffix is used because the payload is encoded as a whole and does not become part
    // of the URL.
    GetPhoneInfoUrl(info, 0);
    CVString payload = CVString("&cl=") + cellText + "&wf=" + wifiText + info + "&prod=zorvanmap";
    if (type == COOR_WGS84) payload += "&coor=wgs84";
    if (type == COOR_GCJ02) payload += "&coor=gcj02";
    CVString encoded;
    if (!Md5AndBase64Encode(payload, encoded)) return 0;
    CVString name("bloc");
    // Name and value are added only after the encoding succeeded, so the two arrays grow in step
    // and a failure adds nothing.
    names.SetAtGrow(names.GetSize(), name);
    values.SetAtGrow(values.GetSize(), encoded);
    url = m_strLocationUrl;
    return 1;
}

int CUrlTranslater::GetLocUploadReqUrl(CVString& url, CVStringArray& names, CVStringArray& values,
                                       const CVStringArray& records) {
    CVString info;
    GetPhoneInfoUrl(info, 0);
    // At most the first 20 records are taken. The field number is the record's index, so if record
    // 1 cannot be encoded the fields are cldc[0] and cldc[2]. The result is 1 even when no field
    // was added.
    for (int i = 0; i < records.GetSize() && i < 20; ++i) {
        CVString encoded;
        if (!Md5AndBase64Encode(records[i] + info, encoded)) continue;
        CVString name = F("cldc[%d]", i);
        names.SetAtGrow(names.GetSize(), name);
        values.SetAtGrow(values.GetSize(), encoded);
    }
    url = m_strLocationUrl;
    return 1;
}

}  // namespace zmengine
