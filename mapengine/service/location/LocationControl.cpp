/*
 * Runs the location engine and the facade that feeds it messages. Each timer tick asks Java for
 * fresh data, then looks at the GPS fix and, lacking one, at the current cell, which is answered
 * from the cache and also asked of the server. Replies come back as network messages and update
 * the network record, which GetLocationInfo merges with the GPS fix into the position handed out.
 * Listeners receive only a change message and fetch the position themselves. The facade turns two
 * provider flags into an engine mode.
 */
#include "LocationControl.h"

#include <cmath>
#include <cstring>

#include "AndroidScheduler.h"
#include "CoordTrans.h"
#include "CoordinateEncrypt.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VStrUtil.h"

namespace zmengine {

namespace {

// Java is asked to push fresh GPS, cell and Wi-Fi data.
const int kCallbackPushData = 506;
const unsigned int kMsgTimer = 8;
const unsigned int kMsgPositionChanged = 2004;
// Goes out as the last argument of kMsgPositionChanged when a request brought no usable position;
// an ordinary change sends 0 there.
const long kNoPosition = 201;
// Ticks between two looks at an unchanged cell.
const int kCellCountdown = 2;

CVScheduler* Scheduler() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    return man ? man->m_pScheduler : nullptr;
}

// Reinterprets the bits instead of converting the number: 0x42480000 gives 50.0.
float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

typedef CVMutexHold Hold;

// LOC_MODE_GPS_NET satisfies both this test and GpsMode, so in that mode one pass of LocationProc
// can try the GPS and then the network.
bool NetworkMode(uint8_t mode) { return mode == LOC_MODE_GPS_NET || mode == LOC_MODE_NET || mode == LOC_MODE_NET_NO_WIFI; }
bool GpsMode(uint8_t mode) { return mode == LOC_MODE_GPS_NET || mode == LOC_MODE_GPS; }

}  // namespace

CAppLocation::CAppLocation()
    : m_nMode(LOC_MODE_OFF),
      m_fGpsLon(0),
      m_fGpsLat(0),
      m_nUploadCountdown(0),
      m_nCellCountdown(0),
      m_bRequestPending(0),
      m_nMaxInterval(600),
      m_nMinInterval(1),
      m_nLastNotify(V_GetTickCount()),
      m_nCoorType(COOR_NONE) {
    std::memset(&m_out, 0, sizeof m_out);
    std::memset(&m_gpsRecord, 0, sizeof m_gpsRecord);
    std::memset(&m_netRecord, 0, sizeof m_netRecord);
    std::memset(&m_pendingCell, 0, sizeof m_pendingCell);
}

CAppLocation::~CAppLocation() { UnInitialize(); }

void CAppLocation::SetServices(const tagLocationServices& services) {
    m_http.SetUrlTranslater(services.url);
    m_upload.SetUrlTranslater(services.url);
    m_cellCache.SetSysInfo(services.sysInfo);
}

// Starts only the cell source and the two HTTP users. GPS and Wi-Fi are started by
// SetLocationMode, so this has to run first.
int CAppLocation::Initialize() {
    if (!m_cell.Initialize()) return 0;
    m_http.Init(EN_HTTP_REQ_LOCATION);
    m_upload.Init();
    return 1;
}

int CAppLocation::UnInitialize() {
    m_gps.UnInitialize();
    m_cell.UnInitialize();
    m_nMode = LOC_MODE_OFF;
    m_wifi.UnInitialize();
    return 1;
}

// Starts and stops the sources a mode needs. A repeated mode returns 1 at once, and an unknown one
// returns 0 with nothing changed. For a known mode, 0 means a step failed, but the mode has
// changed all the same.
int CAppLocation::SetLocationMode(int mode) {
    if (mode == m_nMode) return 1;
    // b starts at 1 so that LOC_MODE_GPS, which has a single step, is judged by that step alone.
    int a = 0, b = 1;
    switch (mode) {
        case LOC_MODE_OFF:
            a = m_gps.UnInitialize();
            b = m_wifi.UnInitialize();
            m_nMode = LOC_MODE_OFF;
            break;
        case LOC_MODE_GPS_NET:
            // Clearing the countdown makes the next LocationProc look at the cell without waiting.
            m_nCellCountdown = 0;
            a = m_gps.Initialize();
            b = m_wifi.Initialize();
            m_nMode = LOC_MODE_GPS_NET;
            break;
        case LOC_MODE_NET:
            m_nCellCountdown = 0;
            a = m_wifi.Initialize();
            b = m_gps.UnInitialize();
            m_nMode = LOC_MODE_NET;
            break;
        case LOC_MODE_NET_NO_WIFI:
            m_nCellCountdown = 0;
            a = m_gps.UnInitialize();
            b = m_wifi.UnInitialize();
            m_nMode = LOC_MODE_NET;
            break;
        case LOC_MODE_GPS:
            a = m_gps.Initialize();
            m_nMode = LOC_MODE_GPS;
            break;
        default:
            return 0;
    }
    return a && b ? 1 : 0;
}

int CAppLocation::ResetGPSMode() {
    if (!GpsMode(m_nMode)) return 0;
    m_gps.UnInitialize();
    return m_gps.Initialize();
}

// Forgets the pending cell so that the next look no longer finds it unchanged and asks again. The
// network record stops being valid at once.
void CAppLocation::ResetLocation() {
    m_pendingCell.dwCellID = 0;
    m_bRequestPending = 0;
    {
        Hold g(m_lock);
        m_netRecord.state = LOC_STATE_RESET;
        m_netRecord.x = m_netRecord.y = 0;
        m_netRecord.longitude = m_netRecord.latitude = 0;
    }
    // Elapsed time now equals the tick count itself, so both notification intervals count as
    // passed once the tick count exceeds them.
    m_nLastNotify = 0;
}

void CAppLocation::GetNoitifyInternal(int& max, int& min) const {
    max = m_nMaxInterval;
    min = m_nMinInterval;
}

// Both values are in seconds. Equal values are accepted, and a minimum of 0 lets every change
// through; a maximum of 5 with a minimum of 10 is refused and the old pair stays.
int CAppLocation::SetNoitifyInternal(int max, int min) {
    if (!(max >= min && min >= 0)) return 0;
    m_nMaxInterval = max;
    m_nMinInterval = min;
    return 1;
}

void CAppLocation::LocationJavaProc() { VJava_CallBack(kCallbackPushData, 0, 0); }

void CAppLocation::UpdateGPSData() { m_gps.GPSManProc(nullptr); }

void CAppLocation::SetCoordinateType(EN_COORDINATE_TYPE type) {
    m_nCoorType = type;
    m_cellCache.SetCoordinateType(type);
}

_VDPoint CAppLocation::CoordinateEncryptByType(const CGpsDetailInfo& fix, EN_COORDINATE_TYPE type) {
    switch (type) {
        case COOR_WGS84: return _VDPoint{fix.fLongitude, fix.fLatitude};
        case COOR_GCJ02: return CoordinateEncryptWcj02(fix);
        default: return Coordinate_encrypt(fix, false);
    }
}

tagLocationInfo CAppLocation::NetRecord() {
    Hold g(m_lock);
    return m_netRecord;
}

// Builds the position to hand out from the mode, the latest fix and the network record. A usable
// fix wins; without one, the combined mode falls back to the network record, while GPS mode
// returns the old GPS record marked as having no position.
tagLocationInfo CAppLocation::GetLocationInfo() {
    {
        // The transform is set up by a fixed point before any real fix is
        // converted, so that the first one does not come out unconverted.
        CGpsDetailInfo start;
        std::memset(&start, 0, sizeof start);
        start.fLongitude = 116.19852f;
        start.fLatitude = 39.908207f;
        CoordinateEncryptWcj02(start);
        Coordinate_encrypt(start, true);
        CoordinateEncryptByType(start, m_nCoorType);
    }
    // Held to the end, because m_out is both rewritten and copied out below.
    Hold g(m_lock);
    CGpsDetailInfo fix;
    std::memset(&fix, 0, sizeof fix);
    switch (m_nMode) {
        case LOC_MODE_OFF:
            m_out.state = LOC_STATE_NONE;
            m_out.source = LOC_SOURCE_NONE;
            break;
        case LOC_MODE_GPS_NET:
        case LOC_MODE_GPS:
            fix = m_gps.GetLastLocation();
            if (fix.nState == 3) break;
            // The old coordinates stay in the record, so its state must say that they no longer
            // count.
            m_gpsRecord.state = LOC_STATE_NONE;
            m_out = m_nMode == LOC_MODE_GPS ? m_gpsRecord : m_netRecord;
            break;
        case LOC_MODE_NET:
        case LOC_MODE_NET_NO_WIFI:
            m_out = m_netRecord;
            break;
        default:
            break;
    }
    // The zeroed fix keeps this branch closed in the modes that never read the GPS.
    if (fix.nState == 3) {
        // x and y are the service's map units whatever the coordinate type; only longitude and
        // latitude follow m_nCoorType.
        const _VDPoint mc = Coordinate_encrypt(fix, true);
        const _VDPoint ll = CoordinateEncryptByType(fix, m_nCoorType);
        m_gpsRecord.x = mc.x;
        m_gpsRecord.y = mc.y;
        m_gpsRecord.longitude = ll.x;
        m_gpsRecord.latitude = ll.y;
        m_gpsRecord.source = LOC_SOURCE_GPS;
        m_gpsRecord.radius = static_cast<int32_t>(VTruncToInt32(AsFloat(fix.nAccuracy)));
        m_gpsRecord.direction = static_cast<int32_t>(fix.nDirection);
        m_gpsRecord.speed = static_cast<int32_t>(fix.nSpeed);
        m_gpsRecord.altitude = static_cast<int32_t>(fix.nAltitude);
        m_gpsRecord.count = static_cast<int16_t>(fix.nCount);
        m_gpsRecord.state = LOC_STATE_VALID;
        // Remembers the raw fix just handed out. LocationProc compares new fixes with it to decide
        // whether the device has moved.
        m_fGpsLon = fix.fLongitude;
        m_fGpsLat = fix.fLatitude;
        m_out = m_gpsRecord;
        return m_out;
    }
    // Limits only the copy handed out: a network radius of 3500 is returned as 2000 while the
    // record keeps 3500. A valid GPS fix has already returned above and is not limited.
    if (m_out.radius > kMaxRadius) m_out.radius = kMaxRadius;
    return m_out;
}

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is 512
// ms. The product is taken in 64 bits so that a large number of seconds cannot overflow.
bool CAppLocation::ShortestPassed() const {
    const unsigned int elapsed = V_GetTickCount() - m_nLastNotify;
    return elapsed >= static_cast<uint64_t>(m_nMinInterval) * 1000u;
}

void CAppLocation::Notify() {
    m_nLastNotify = V_GetTickCount();
    if (CVScheduler* s = Scheduler()) s->SendMessage(EMSGTYPE_UI, kMsgPositionChanged, 0, 0);
}

void CAppLocation::NotifyAtMostEveryShortest() {
    if (ShortestPassed()) Notify();
}

// One pass of the engine, run on each location timer tick: GPS check, cell look, longest-interval
// notification, then upload.
void CAppLocation::LocationProc() {
    CGpsDetailInfo fix;
    std::memset(&fix, 0, sizeof fix);
    bool haveFix = false;
    if (GpsMode(m_nMode)) {
        UpdateGPSData();
        fix = m_gps.GetLastLocation();
        haveFix = fix.nState == 3;
        // The comparison is with the fix GetLocationInfo last returned, not with the previous
        // tick. A move held back by the shortest interval is therefore still seen on later passes.
        if (haveFix && (std::fabs(double(fix.fLongitude) - m_fGpsLon) > 1e-7 ||
                        std::fabs(double(fix.fLatitude) - m_fGpsLat) > 1e-7))
            NotifyAtMostEveryShortest();
    }
    RILCELLTOWERINFO cell;
    std::memset(&cell, 0, sizeof cell);
    if (!haveFix && NetworkMode(m_nMode)) {
        if (m_nCellCountdown > 0) {
            --m_nCellCountdown;
        } else {
            cell.dwCellID = static_cast<uint32_t>(g_CellInfo.nCellId);
            cell.dwLocationAreaCode = static_cast<uint32_t>(g_CellInfo.nLac);
            cell.dwMobileCountryCode = static_cast<uint32_t>(g_CellInfo.nMcc);
            cell.dwMobileNetworkCode = static_cast<uint32_t>(g_CellInfo.nMnc);
            const CVString second = g_CellInfo.strDataB;
            const CVString third = g_CellInfo.strDataC;
            const CVString cellText = UploadApp::getCellDetail(cell);
            // Same cell and same Wi-Fi data as in the last accepted request: nothing new to ask,
            // so the look is put off.
            if (cell.dwCellID == m_pendingCell.dwCellID && cell.dwLocationAreaCode == m_pendingCell.dwLocationAreaCode &&
                third.Compare(static_cast<const unsigned short*>(m_strLastWifi)) == 0) {
                m_nCellCountdown = kCellCountdown;
            } else if (cell.dwCellID == 0 && third.IsEmpty()) {
                m_nCellCountdown = kCellCountdown;
            } else {
                _VDPoint mc{0, 0};
                int radius = 0;
                // A cached position is used at once, but the request below is still made, so the
                // server's answer can replace it.
                if (m_cellCache.GetCellInfo(cell, mc, radius)) {
                    {
                        Hold g(m_lock);
                        const _VDPoint ll = mc2ll(mc);
                        m_netRecord.x = mc.x;
                        m_netRecord.y = mc.y;
                        m_netRecord.longitude = ll.x;
                        m_netRecord.latitude = ll.y;
                        m_netRecord.radius = radius;
                        m_netRecord.cellId = static_cast<int32_t>(cell.dwCellID);
                        m_netRecord.state = LOC_STATE_VALID;
                        m_netRecord.source = LOC_SOURCE_NET;
                    }
                    NotifyAtMostEveryShortest();
                }
                // The pending cell and texts change only when the request is accepted. If the
                // client is busy, the countdown stays at 0 and the next tick tries again.
                if (m_http.IsIdle() && m_http.GetPosByCellID(cellText, second, third, 0, m_nCoorType)) {
                    m_bRequestPending = 1;
                    m_pendingCell = cell;
                    m_strLastCell = cellText;
                    m_strLastWifi = third;
                }
            }
        }
    }
    // Repeats the notification even when nothing changed, provided the position is valid. While it
    // is not, m_nLastNotify stays old and each pass tests again.
    if (V_GetTickCount() - m_nLastNotify >= static_cast<uint64_t>(m_nMaxInterval) * 1000u) {
        if (GetLocationInfo().state == LOC_STATE_VALID) Notify();
    }
    // The countdown is in milliseconds and drops by one timer period per pass. If uploadInfo
    // returns 5000, five passes count down and the sixth uploads.
    if (m_nUploadCountdown > 0) {
        m_nUploadCountdown -= 1000;
    } else {
        // The local cell is filled only on passes that looked at it; otherwise the cell manager's
        // last one is used.
        const RILCELLTOWERINFO up = cell.dwCellID != 0 ? cell : m_cell.GetLastCellInfo();
        m_nUploadCountdown = m_upload.uploadInfo(up, fix, g_CellInfo.strWifi);
    }
}

// Applies the reply to the cell in m_pendingCell, which LocationProc set when the request was
// accepted. A bad reply leaves a record of the same cell alone and clears one of any other cell.
void CAppLocation::OnPositionReply() {
    tag_LocReqRst r;
    m_http.PharseReqResult(r);
    const bool valid = r.kind == LOC_REQ_POSITION && r.error == LOC_RESULT_FOUND && r.x != 0 && r.y != 0;
    m_bRequestPending = 0;
    m_nCellCountdown = kCellCountdown;
    if (!valid) {
        bool announce = false;
        {
            Hold g(m_lock);
            const bool same = m_netRecord.cellId == static_cast<int32_t>(m_pendingCell.dwCellID) &&
                              m_netRecord.lac == static_cast<int32_t>(m_pendingCell.dwLocationAreaCode) &&
                              m_pendingCell.dwCellID != 0;
            if (!same) {
                // The zeroed state matches none of the LOC_STATE values, so the old position is no
                // longer taken as valid. The pending cell's identity is stored so that a second
                // failure for it is not announced again.
                std::memset(&m_netRecord, 0, sizeof m_netRecord);
                m_netRecord.mcc = static_cast<int32_t>(m_pendingCell.dwMobileCountryCode);
                m_netRecord.mnc = static_cast<int32_t>(m_pendingCell.dwMobileNetworkCode);
                m_netRecord.lac = static_cast<int32_t>(m_pendingCell.dwLocationAreaCode);
                m_netRecord.cellId = static_cast<int32_t>(m_pendingCell.dwCellID);
                announce = true;
            }
        }
        // Sent after the lock is released and without Notify, so neither the shortest interval nor
        // m_nLastNotify is involved.
        if (announce)
            if (CVScheduler* s = Scheduler()) s->SendMessage(EMSGTYPE_UI, kMsgPositionChanged, 0, kNoPosition);
        return;
    }
    _VDPoint mc, ll, before;
    {
        Hold g(m_lock);
        // Kept for the movement test at the end, since the record is about to be overwritten.
        before = _VDPoint{m_netRecord.x, m_netRecord.y};
        // For these two types the reply is read as degrees, otherwise as map units; the missing
        // form is computed so that the record holds both.
        if (m_nCoorType == COOR_WGS84 || m_nCoorType == COOR_GCJ02) {
            ll = _VDPoint{r.x, r.y};
            mc = ll2mc(ll);
        } else {
            mc = _VDPoint{r.x, r.y};
            ll = mc2ll(mc);
        }
        m_netRecord.x = mc.x;
        m_netRecord.y = mc.y;
        m_netRecord.longitude = ll.x;
        m_netRecord.latitude = ll.y;
        m_netRecord.mcc = static_cast<int32_t>(m_pendingCell.dwMobileCountryCode);
        m_netRecord.mnc = static_cast<int32_t>(m_pendingCell.dwMobileNetworkCode);
        m_netRecord.lac = static_cast<int32_t>(m_pendingCell.dwLocationAreaCode);
        m_netRecord.cellId = static_cast<int32_t>(m_pendingCell.dwCellID);
        m_netRecord.radius = r.radius;
        m_netRecord.state = LOC_STATE_VALID;
        m_netRecord.source = LOC_SOURCE_NET;
        m_netRecord.direction = m_netRecord.speed = m_netRecord.altitude = 0;
    }
    // Only a fully identified cell is cached, in map units, the form LocationProc expects when it
    // converts a hit with mc2ll.
    if (m_pendingCell.dwCellID != 0 && m_pendingCell.dwLocationAreaCode != 0)
        m_cellCache.AddCellInfo(m_pendingCell, mc, r.radius);
    // The move must exceed a third of the new radius on one axis to be announced: with radius 600,
    // a shift of 150 on both axes stays silent and 250 on one does not.
    const double third = r.radius / 3;
    if (std::fabs(mc.x - before.x) > third || std::fabs(mc.y - before.y) > third) NotifyAtMostEveryShortest();
}

// The low byte of wparam holds the request type. Uploads go to the uploader, and everything else
// is treated as the position request.
void CAppLocation::NetMsgProc(unsigned int message, unsigned int wparam, unsigned long) {
    if ((wparam & 0xFF) == EN_HTTP_REQ_LOCUPLOAD) {
        m_upload.NetMsgProc(message);
        return;
    }
    switch (message) {
        case HTTP_EVT_DONE:
            OnPositionReply();
            break;
        case HTTP_EVT_CONNECT_FAILED:
        case HTTP_EVT_SEND_FAILED:
        case HTTP_EVT_RECV_FAILED:
        case HTTP_EVT_BUFFER_FULL: {
            m_bRequestPending = 0;
            Hold g(m_lock);
            // Unless the record already belongs to the pending cell, that cell is forgotten, so
            // the next look asks for it again.
            if (m_netRecord.cellId != static_cast<int32_t>(m_pendingCell.dwCellID)) m_pendingCell.dwCellID = 0;
            break;
        }
        case 1100:
        case HTTP_EVT_REDIRECT:
            m_bRequestPending = 0;
            m_pendingCell.dwCellID = 0;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- the facade

CLocationControl::CLocationControl() : m_nProviders(3) {}

CLocationControl::~CLocationControl() {}

// Both provider flags are set at construction, so by default this enters LOC_MODE_GPS_NET. Returns
// 0 when there is no scheduler to run the 1000 ms timer.
unsigned long CLocationControl::Init() {
    m_engine.Initialize();
    SetProvider();
    CVScheduler* s = Scheduler();
    return s ? s->SetTimer(kLocationTimer, 1000) : 0;
}

void CLocationControl::UnInit() {
    if (CVScheduler* s = Scheduler()) s->KillTimer(kLocationTimer);
    m_engine.UnInitialize();
}

// Changes the flag without touching the engine; the mode follows at the next SetProvider. Bit 0 is
// GPS and bit 1 the network.
int CLocationControl::EnableProviderFlagOnly(int provider) {
    if (provider == LOC_PROVIDER_GPS) m_nProviders |= 1;
    else if (provider == LOC_PROVIDER_NET) m_nProviders |= 2;
    else return 0;
    return 1;
}

int CLocationControl::DisableProviderFlagOnly(int provider) {
    if (provider == LOC_PROVIDER_GPS) m_nProviders &= ~1;
    else if (provider == LOC_PROVIDER_NET) m_nProviders &= ~2;
    else return 0;
    return 1;
}

// Also returns 0 when the provider was already enabled, so 0 does not by itself mean failure.
int CLocationControl::EnableProvider(int provider) {
    const int before = m_nProviders;
    if (!EnableProviderFlagOnly(provider) || before == m_nProviders) return 0;
    return SetProvider();
}

int CLocationControl::DisableProvider(int provider) {
    const int before = m_nProviders;
    if (!DisableProviderFlagOnly(provider) || before == m_nProviders) return 0;
    return SetProvider();
}

// The flags index the table directly: 2, network only, selects LOC_MODE_NET, and 3 selects
// LOC_MODE_GPS_NET.
int CLocationControl::SetProvider() {
    static const int kModes[4] = {LOC_MODE_OFF, LOC_MODE_GPS, LOC_MODE_NET, LOC_MODE_GPS_NET};
    return m_engine.SetLocationMode(kModes[m_nProviders & 3]);
}

long CLocationControl::MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) {
    if (message == kMsgTimer) {
        if (wparam == kLocationTimer) {
            // Java is asked for data before the pass that reads it. Timer messages with another id
            // are ignored.
            m_engine.LocationJavaProc();
            m_engine.LocationProc();
        }
        return 0;
    }
    m_engine.NetMsgProc(message, wparam, lparam);
    return 0;
}

}  // namespace zmengine
