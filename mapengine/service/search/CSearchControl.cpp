/*
 * Sends map service requests through the engine, remembers the newest result of each kind and
 * tells the UI when one is ready. A request raises a counter and notes the type asked for; if the
 * engine has the answer at once it is saved and announced right away, otherwise the reply arrives
 * later in MsgProc, which drops outdated ids first. Both ways end in saving the record and then
 * posting its type and error. The saved results are borrowed pointers that are not freed here, so
 * the engine's drop hook has to clear or replace them before their records go. City updates have a
 * counter of their own and post no message.
 */
#include <cstring>

#include "MapCore.h"
#include "OLEngine.h"
#include "SearchControl.h"
#include "VGlobalMan.h"

namespace zmengine {

namespace {

// Sent with the result type as first parameter and the error as second, where 0 stands for
// success.
const unsigned int kResultMessage = 2000;
// Error of a reply that could not be decompressed or overflowed the buffer.
const int kUnreadable = 101;

// Looks at the main list only. A reply with nothing but centre places is thus reported as empty,
// although TransDataAndSave keeps it.
bool HoldsPoi(const tag_PoiRst* rst) { return rst && rst->pois.GetSize() > 0; }

}  // namespace

CSearchControl::CSearchControl()
    : m_pCurrentCity(nullptr),
      m_pMultiPoi(nullptr),
      m_pRoadTraffic(nullptr),
      m_pCity(nullptr),
      m_pCityList(nullptr),
      m_pBusRoute(nullptr),
      m_pCarRoute(nullptr),
      m_pFootRoute(nullptr),
      m_pPoiDetail(nullptr),
      m_pBusLine(nullptr),
      m_pRouteAddr(nullptr),
      m_pSpecial(nullptr),
      m_pShortUrl(nullptr),
      m_pPoiBkg(nullptr),
      m_pSuggestion(nullptr),
      m_pOfflineTasks(nullptr),
      m_pGeocoding(nullptr),
      m_pReverseGeocoding(nullptr),
      m_nReqCounter(0),
      m_nCurrentType(0),
      m_nCityCounter(0),
      m_pSharedPlace(nullptr),
      m_pPoi(nullptr) {
    // From here on the engine reports each dropped record, which keeps the borrowed pointers from
    // outliving what they point to.
    m_engine.SetDropHook(OnRecordDropped, this);
}

// The members are destroyed after this body has run. With the hook still set, an engine dropping
// its records at that point would call back into an object that is being torn down.
CSearchControl::~CSearchControl() { m_engine.SetDropHook(nullptr, nullptr); }

int CSearchControl::Init(CMapCore* core) {
    if (core) core->SetSearchControl(this);
    m_engine.Init();
    return 1;
}

int CSearchControl::UnInit() { return m_engine.UnInit(); }

// Called while the record is still intact. The place list is copied and stays readable; other
// results that point to the record become null, so GetSearchResult reports them as absent.
void CSearchControl::OnRecordDropped(void* context, const void* record) {
    CSearchControl* self = static_cast<CSearchControl*>(context);
    if (record == self->m_pPoi) {
        // The copy has to be made before the pointer moves to it. From then on m_pPoi refers to a
        // member of this object, which no later drop can take away.
        self->m_poiResult = *self->m_pPoi;
        self->m_pPoi = &self->m_poiResult;
    }
    // These must be the same types that Slot knows. One added there but not here would keep
    // pointing to a freed record.
    static const int kTypes[] = {45, 505, 2, 7, 14, 20, 31, 6, 18, 23, 26, 500, 510, 506, 507, 35, 44, 33};
    for (int type : kTypes) {
        // The loop doesn't stop at the first match, since one record can be held in more than one
        // place: a list saved for 505 may also be the current m_pPoi.
        const void** slot = self->Slot(type);
        if (slot && *slot == record) *slot = nullptr;
    }
}

// Gives the address of the member for a type, so that one table serves for reading, saving and
// clearing. The city (4) and the place lists (11, 12, 21) have no entry; they are handled
// separately wherever results are read or saved. An unknown type gives null, which callers have to
// check.
const void** CSearchControl::Slot(int resultType) {
    switch (resultType) {
        case 45: return &m_pMultiPoi;
        case 505: return &m_pRoadTraffic;
        case 2: return &m_pCity;
        case 7: return &m_pCityList;
        case 14: return reinterpret_cast<const void**>(&m_pBusRoute);
        case 20: return reinterpret_cast<const void**>(&m_pCarRoute);
        case 31: return reinterpret_cast<const void**>(&m_pFootRoute);
        case 6: return &m_pPoiDetail;
        case 18: return reinterpret_cast<const void**>(&m_pBusLine);
        case 23: return &m_pRouteAddr;
        case 26: return &m_pSpecial;
        case 500: return &m_pShortUrl;
        case 510: return &m_pPoiBkg;
        case 506: return &m_pSuggestion;
        case 507: return &m_pOfflineTasks;
        case 35: return &m_pGeocoding;
        case 44: return reinterpret_cast<const void**>(&m_pReverseGeocoding);
        case 33: return reinterpret_cast<const void**>(&m_pSharedPlace);
        default: return nullptr;
    }
}

void CSearchControl::PostMessageToUI(unsigned int message, unsigned int wparam, long lparam) {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    // Without a global manager or a scheduler the message is silently dropped.
    if (man && man->m_pScheduler) man->m_pScheduler->PostMessage(EMSGTYPE_UI, message, wparam, lparam);
}

unsigned long CSearchControl::NextRequest(int resultType) {
    ++m_nReqCounter;
    // MsgProc gets only an id with the reply, so the type noted here decides how that reply is
    // parsed. There is one such note for all searches, which is why only the latest request can be
    // answered.
    m_nCurrentType = static_cast<int16_t>(resultType);
    return m_nReqCounter;
}

// For an answer that was available at once. It is saved before the message is posted, so a UI that
// reads the result on receiving the message finds it in place.
void CSearchControl::Immediate(void* record, int resultType, int error) {
    TransDataAndSave(record, resultType);
    PostMessageToUI(kResultMessage, static_cast<unsigned int>(resultType), error);
}

// ---------------------------------------------------------------- requests

namespace {

// A city name of a request: code page 0 text from the caller, or none.
struct City {
    // A null or empty name makes get() return null, which tells the engine that no city was named.
    // The pointer from get() leads into this object, so the object has to live until the send call
    // is over.
    explicit City(const char* gbk) : text(GbkToString(gbk)), named(gbk && *gbk) {}
    const CVString* get() const { return named ? &text : nullptr; }
    CVString text;
    bool named;
};

}  // namespace

// The client may have taken the id of a request already under way for the
// same URL; that one is then the latest.
template <class Send>
int CSearchControl::Request(int resultType, Send send, Settle settle) {
    // The three values go to the sender by reference: it may replace the id, change the type to
    // what was really found and set a record if the answer is already there.
    unsigned long id = NextRequest(resultType);
    int type = resultType;
    void* out = nullptr;
    const int r = send(id, type, out);
    // Example: the counter goes from 7 to 8, but the client answers with id 6 of a running
    // request. The counter becomes 6, and the reply with id 6 passes the age check in MsgProc;
    // left at 8, it would be thrown away.
    m_nReqCounter = static_cast<uint32_t>(id);
    // Success without a record means that the answer is still to come through MsgProc, so nothing
    // is announced yet.
    if (!r || !out) return r;
    switch (settle) {
        case SETTLE_ANY: Immediate(out, type, 0); break;
        case SETTLE_SAME_TYPE:
            // A record of another type is neither saved nor announced in this mode.
            if (type == resultType) Immediate(out, type, 0);
            break;
        case SETTLE_POI_LIST:
        case SETTLE_ANY_POI: {
            // Decides whether an empty list counts as error 11. An empty list of type 12 gives 11
            // under SETTLE_ANY_POI but 0 under SETTLE_POI_LIST. The record is cast to a place list
            // only for these types, because others have a different layout.
            const bool poi = type == 11 || (settle == SETTLE_ANY_POI && (type == 12 || type == 21));
            Immediate(out, type, poi && !HoldsPoi(static_cast<const tag_PoiRst*>(out)) ? 11 : 0);
            break;
        }
        case SETTLE_NONE: break;
    }
    return r;
}

int CSearchControl::ForceSearchPOI(void*, const CVString& key, int cityIndex, int page, int count,
                                   const char* city) {
    // Forgets the city list of an earlier search, so that it can't be taken for an answer to this
    // one.
    m_pCityList = nullptr;
    const City c(city);
    return Request(11, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.ForceSearchPOI(id, key, cityIndex, page, count, type, c.get(), out);
    }, SETTLE_POI_LIST);
}

int CSearchControl::CircumSearchPOI(void*, const CVString& key, int radius, const CVString& uid, int cityIndex,
                                    int page, int count, const char* city) {
    m_pCityList = nullptr;
    const City c(city);
    return Request(12, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.CircumSearchPOI(id, key, radius, uid, cityIndex, page, count, type, c.get(), out);
    }, SETTLE_ANY_POI);
}

int CSearchControl::AreaSearchPOI(void*, const CVString& key, const _VDPoint& corner1, const _VDPoint& corner2,
                                  int cityIndex, int page, int count, const char* city) {
    m_pCityList = nullptr;
    const City c(city);
    return Request(21, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.AreaSearchPOI(id, key, corner1, corner2, cityIndex, page, count, type, c.get(), out);
    }, SETTLE_ANY_POI);
}

int CSearchControl::AreaMultiSearchPOI(void*, const CVString& key, int keyCount, const _VDPoint& corner1,
                                       const _VDPoint& corner2, int cityIndex, int page, int count,
                                       const char* city) {
    m_pCityList = nullptr;
    const City c(city);
    // The settle mode for any type is used because the usual record here holds several lists, and
    // the check for an empty place list would read it as the wrong type.
    return Request(45, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.AreaMultiSearchPOI(id, key, keyCount, corner1, corner2, cityIndex, page, count, type,
                                           c.get(), out);
    }, SETTLE_ANY);
}

// Unlike the searches above, this one leaves the stored city list as it is.
int CSearchControl::OneSearch(void*, const CVString& key, int cityIndex, int page, int count, const char* city) {
    const City c(city);
    return Request(11, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.OneSearch(id, key, cityIndex, page, count, type, c.get(), out);
    }, SETTLE_ANY_POI);
}

// Road traffic is asked as a keyword search of three places; a list
// answered at once is the road-traffic result.
int CSearchControl::ITSRoadSearch(void*, const CVString& text, int cityIndex) {
    unsigned long id = NextRequest(505);
    // The request is noted as 505, but the engine is asked for an ordinary list of type 11. That
    // is why Request isn't used: it would save the answer as a place list and replace the one in
    // m_pPoi.
    int type = 11;
    void* out = nullptr;
    const int r = m_engine.OneSearch(id, text, cityIndex, 0, 3, type, nullptr, out);
    m_nReqCounter = static_cast<uint32_t>(id);
    // If the engine changed the type, the record isn't a place list and is neither saved nor
    // announced.
    if (r && out && type == 11) {
        TransDataAndSave(out, 505);
        PostMessageToUI(kResultMessage, 505, HoldsPoi(static_cast<const tag_PoiRst*>(out)) ? 0 : 11);
    }
    return r;
}

int CSearchControl::ReverseGeocodingSearch(void*, const _VPoint& point) {
    return Request(44, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.ReverseGeocodingSearch(id, point, type, out);
    }, SETTLE_SAME_TYPE);
}

int CSearchControl::GeocodingSearch(void*, const CVString& address, int cityIndex, const char* city) {
    const City c(city);
    return Request(35, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.GeocodingSearch(id, address, cityIndex, c.get(), type, out);
    }, SETTLE_SAME_TYPE);
}

int CSearchControl::RoutePlanByBus(void*, tag_RPNode& start, tag_RPNode& end, int policy, int cityIndex,
                                   const char* city) {
    const City c(city);
    return Request(14, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.RoutePlanByBus(id, start, end, policy, cityIndex, type, c.get(), out);
    }, SETTLE_ANY);
}

int CSearchControl::RoutePlanByCar(void*, int a, int b, int c, tag_RPNode& start, tag_RPNode& end, int policy,
                                   const char* text, const char* startCity, const char* endCity) {
    const City name(text), s(startCity), e(endCity);
    // The type is passed by reference and the settle mode accepts whatever comes back, so a record
    // of another kind goes into the member for its own type and is announced under that type.
    return Request(20, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.RoutePlanByCar(id, a, b, c, start, end, policy, type, name.get(), s.get(), e.get(), out);
    }, SETTLE_ANY);
}

int CSearchControl::RoutePlanByFoot(void*, int a, int b, int c, tag_RPNode& start, tag_RPNode& end,
                                    const char* text, const char* startCity, const char* endCity) {
    const City name(text), s(startCity), e(endCity);
    return Request(31, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.RoutePlanByFoot(id, a, b, c, start, end, type, name.get(), s.get(), e.get(), out);
    }, SETTLE_ANY);
}

int CSearchControl::OfflineTaskSearch(void* ctx, int a, int cityId) {
    CVArray<int, int> ids;
    // Index 0 of an empty array, so this grows it to one element.
    ids.SetAtGrow(0, cityId);
    return OfflineTaskSearch(ctx, a, ids);
}

int CSearchControl::OfflineTaskSearch(void*, int a, CVArray<int, int>& cityIds) {
    // The record argument is left unnamed because this engine call has no way to return one; the
    // tasks arrive through MsgProc.
    return Request(507, [&](unsigned long& id, int& type, void*&) {
        return m_engine.OfflineTaskSearch(id, a, cityIds, type);
    }, SETTLE_NONE);
}

int CSearchControl::SuggestionSearch(void*, const CVString& text, int a, int b) {
    return Request(506, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.SuggestionSearch(id, text, a, b, type, out);
    }, SETTLE_SAME_TYPE);
}

int CSearchControl::GetPOIDetail(void*, const CVString& uid) {
    return Request(6, [&](unsigned long& id, int& type, void*& out) {
        return m_engine.GetPOIDetail(id, uid, type, out);
    }, SETTLE_ANY);
}

int CSearchControl::GetBusLineDetail(void*, int cityIndex, const CVString& uid, const char* city) {
    const City c(city);
    return Request(18, [&](unsigned long& id, int& type, void*&) {
        return m_engine.GetBusLineDetail(id, cityIndex, uid, type, c.get());
    }, SETTLE_NONE);
}

int CSearchControl::GetPoiRGCByShortUrl(void*, const CVString& shareId) {
    // The engine isn't told a type here. The 33 noted by NextRequest is what makes MsgProc choose
    // the separate parser for this reply.
    return Request(33, [&](unsigned long& id, int&, void*&) { return m_engine.GetPoiRGCByShortUrl(id, shareId); },
                   SETTLE_NONE);
}

int CSearchControl::GetLongUrl(void*, const CVString& url) {
    // The answer is the address the service redirects to, not a record. Noting 508 makes MsgProc
    // keep that address and not repeat the request.
    unsigned long id = NextRequest(508);
    return m_engine.GetLongUrl(id, url);
}

int CSearchControl::GetPoiBkgDataFromNet(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells,
                                         const tagMBR& mbr) {
    // City code 0 is sent as long as no city is known.
    const int city = m_pCurrentCity ? m_pCurrentCity->code : 0;
    return Request(510, [&](unsigned long& id, int&, void*&) {
        return m_engine.GetPoiBkgDataFromNet(id, city, keyword, cells, mbr);
    }, SETTLE_NONE);
}

int CSearchControl::UpdateCurrentCity(const _VDPoint& point1, const _VDPoint& point2, int level) {
    // A separate counter, so that a city update while the map moves doesn't make a running search
    // look outdated.
    unsigned long id = ++m_nCityCounter;
    const int r = m_engine.UpdateCurrentCity(id, point1, point2, level);
    m_nCityCounter = static_cast<uint32_t>(id);
    return r;
}

// Returns 1 even when no city is known, and the argument then keeps its contents. A caller can
// tell the two apart only by what it put in beforehand.
int CSearchControl::GetCurrentCityInfo(tag_CityQueryRst& out) {
    if (m_pCurrentCity) out = *m_pCurrentCity;
    return 1;
}

// The returned pointer is borrowed and can become outdated when the engine drops the record, so it
// should be fetched anew for each result message. Null means that there is no such result.
const void* CSearchControl::GetSearchResult(int resultType) {
    switch (resultType) {
        case 4: return m_pCurrentCity;
        // The three kinds of place search share one member, so asking for 12 may return the list
        // of a later search of type 11.
        case 11:
        case 12:
        case 21: return m_pPoi;
        // Answered with null on purpose of the switch, before Slot is asked, although Slot does
        // have a member for 510. The address for 508 is kept as text in m_strLongUrl.
        case 510:
        case 508: return nullptr;
        default: {
            const void** slot = Slot(resultType);
            return slot ? *slot : nullptr;
        }
    }
}

// ---------------------------------------------------------------- results

int CSearchControl::TransDataAndSave(void* record, int resultType) {
    switch (resultType) {
        case 11:
        case 12:
        case 21: {
            const tag_PoiRst* rst = static_cast<const tag_PoiRst*>(record);
            // A list with neither places nor centre places is not kept, so the previous list stays
            // readable while the UI is told of the empty result.
            if (rst && (rst->pois.GetSize() > 0 || rst->centerPois.GetSize() > 0)) m_pPoi = rst;
            return 1;
        }
        case 4:
            m_pCurrentCity = static_cast<const tag_CityQueryRst*>(record);
            return 1;
        case 507:
            m_pOfflineTasks = record;
            // The tasks are passed on only when an offline command is set; the pointer is kept
            // either way.
            if (record && m_offlineCommand) GiveOfflineTasks(*static_cast<const RecList<tag_OfflineTask>*>(record));
            return 1;
        default: {
            const void** slot = Slot(resultType);
            if (slot) *slot = record;
            return 1;
        }
    }
}

// Each task becomes a record with a new local side; the service's side
// takes the picture and task versions of the offline version last announced.
void CSearchControl::GiveOfflineTasks(const RecList<tag_OfflineTask>& tasks) {
    COLVersionRecord version;
    // Asked once before the loop, so all records of this batch carry the same two versions.
    m_offlineCommand(OL_VERSION_GET, &version, nullptr);
    COLUpdateRecords records;
    for (int i = 0; i < tasks.GetSize(); ++i) {
        const tag_OfflineTask& t = tasks[i];
        COLUpdateRecord r;
        COLUpdateElement& s = r.server;
        s.id = t.cityId;
        s.name = t.name;
        s.size = t.size;
        s.x = t.centerX;
        s.y = t.centerY;
        s.gridKind = t.level;
        s.firstLevel = t.startLevel;
        s.lastLevel = t.endLevel;
        s.cityVersion = t.cityVer;
        s.grids.Copy(t.grids);
        s.picVersion = version.picVersion;
        s.taskVersion = version.taskVersion;
        records.SetAtGrow(records.GetSize(), r);
    }
    // The list is a local variable, so the command has to be done with it, or have its own copy,
    // by the time it returns.
    m_offlineCommand(OL_RECORD_ADDS, &records, nullptr);
}

// Receives the events of the HTTP side. The low byte of the first parameter tells who asked, 0 for
// a search and 3 for a city update, and the second holds the request id. Other senders get 0 and
// are ignored.
long CSearchControl::MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) {
    const unsigned int type = wparam & 0xFF;
    // Drops replies to requests that were overtaken: with the counter at 8, id 7 is turned away
    // with -1 and id 8 goes on. This has to come before the switch, since an old reply would
    // otherwise be parsed as the type of the newest request.
    if (type == 0 && lparam < m_nReqCounter) return -1;
    if (type == 3 && lparam < m_nCityCounter) return -1;
    switch (message) {
        case HTTP_EVT_BUFFER_FULL:
            // Only a search reports this to the UI; a city update that overflows passes without a
            // message.
            if (type == 0) PostMessageToUI(kResultMessage, static_cast<unsigned int>(m_nCurrentType), kUnreadable);
            return 0;
        case HTTP_EVT_REDIRECT:
            if (type != 0) return 0;
            // For 508 the redirect itself is the answer, so the address is stored and announced.
            // For other searches the request is repeated and the result comes with a later event.
            if (m_nCurrentType == 508) {
                m_engine.SearchClient().GetLastReq(1, m_strLongUrl);
                if (!m_strLongUrl.IsEmpty()) PostMessageToUI(kResultMessage, 508, 0);
            } else {
                m_engine.SearchClient().RepeatLastReq(1, nullptr);
            }
            return 0;
        case HTTP_EVT_DONE:
            break;
        default:
            return 0;
    }
    if (type == 3) {
        int error = 0;
        const tag_CityQueryRst* city = m_engine.ProcCityUpdateResData(error);
        // A failed update keeps the city known before. No message is posted, so users of the city
        // have to ask for it.
        if (error == 0 && city) m_pCurrentCity = city;
        return 0;
    }
    if (type != 0) return 0;
    // Starts as the type asked for, but the parser may change it, for instance when a search is
    // answered with a list of cities. Saving and announcing both use the final type, which keeps
    // the message and the stored record in step.
    int resultType = m_nCurrentType;
    int error = 0;
    void* record = nullptr;
    if (m_nCurrentType == 33) {
        record = m_engine.ProcPoiRGCData(error);
        if (record) resultType = 33;
    } else {
        int current = m_nCurrentType;
        record = m_engine.ProcAppSearchResData(lparam, resultType, error, current);
    }
    // A complete reply that gave nothing (an empty body) is no success.
    if (!record && error == 0) error = 3;
    // Without a record the older result of this type stays in place, so the receiver of the
    // message should check the error before reading the result.
    if (record) TransDataAndSave(record, resultType);
    // POI background data is for the engine, not the UI, so its message goes to the engine's queue
    // with the type and the error as parameters.
    if (resultType == 510) {
        CVGlobalMan* man = CVGlobalMan::GetInstance();
        if (man && man->m_pScheduler) man->m_pScheduler->PostMessage(EMSGTYPE_ENGINE, 8010, 510, error);
    } else {
        PostMessageToUI(kResultMessage, static_cast<unsigned int>(resultType), error);
    }
    return 0;
}

}  // namespace zmengine
