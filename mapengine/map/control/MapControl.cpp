/*
 * Turns touches, window messages and size changes into calls on the map core, and answers
 * questions about the current view. A touch runs through down, move and up, which share the drag
 * flag and a few remembered points, kept relative to the window's top-left corner. Timer and grid
 * messages go to the grid manager, while the other handled ones drive the core. The view itself is
 * kept in the static CMapCore::m_mapStates, so the getters read it from there.
 */
#include "MapControl.h"

#include "GeoElement.h"
#include "VUtil.h"
#include "VGlobalMan.h"
#include "VWnd.h"

namespace zmengine {

namespace {

int32_t Sat(long long v) { return MapSat(v); }

// Widened before subtracting, since two 32-bit coordinates can lie further apart than 32 bits
// hold: 2147483647 and -1 give 2147483648.
long long Dist(int32_t a, int32_t b) {
    const long long d = static_cast<long long>(a) - b;
    return d < 0 ? -d : d;
}

// Null until the global manager exists and has a window, so callers test the result.
CVWnd* Window() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    return man ? man->m_pWnd : nullptr;
}

const uint8_t kLocationFixed = 3;

// The cities with live traffic, in code page 0.
const char* const kTrafficCities[] = {
    "\xB1\xB1\xBE\xA9",          // Beijing
    "\xB1\xB1\xBE\xA9\xCA\xD0",  // Beijing Shi
    "\xC9\xCF\xBA\xA3\xCA\xD0",  // Shanghai Shi
    "\xB9\xE3\xD6\xDD\xCA\xD0",  // Guangzhou Shi
    "\xC9\xEE\xDB\xDA\xCA\xD0",  // Shenzhen Shi
    "\xC4\xCF\xBE\xA9\xCA\xD0",  // Nanjing Shi
    "\xC4\xCF\xB2\xFD\xCA\xD0",  // Nanchang Shi
    "\xB3\xC9\xB6\xBC\xCA\xD0",  // Chengdu Shi
    "\xD6\xD8\xC7\xEC\xCA\xD0",  // Chongqing Shi
    "\xCE\xE4\xBA\xBA\xCA\xD0",  // Wuhan Shi
    "\xB4\xF3\xC1\xAC\xCA\xD0",  // Dalian Shi
    "\xB3\xA3\xD6\xDD\xCA\xD0",  // Changzhou Shi
};

}  // namespace

CMapControl::CMapControl(IOLCommand* offline, int permission, IOLGridTimer* timer)
    : m_gridMan(offline, permission, timer), m_bDragging(0), m_nLastTapTime(0) {}

// The core and the global image pointer both refer to members of this object, so they are detached
// before those members go. The global is cleared only while it still points at this control's
// images.
CMapControl::~CMapControl() {
    m_gridMan.JoinImport();
    m_core.SetGridDownloader(nullptr);
    if (GetDispImgResMan() == &m_imgRes) SetDispImgResMan(nullptr);
}

// The styles and marker images live in the module directory; without them
// the map still works, only no search result, route or marker is drawn.
int CMapControl::Init(CVPoint centre, CVRect screen, int level) {
    unsigned short buffer[512] = {0};
    const unsigned long n = CVUtil::GetModuleFileName(buffer, 512);
    // Drops a trailing slash, but n > 1 leaves a bare "/" alone.
    if (n > 1 && n < 512 && buffer[n - 1] == '/') buffer[n - 1] = 0;
    CVString dir(buffer);
    if (!dir.IsEmpty()) {
        m_core.m_disp.InitMapDisp(dir);
        // A repeated Init starts from an empty image set, and the set becomes the global one only
        // once it has loaded.
        m_imgRes.UnLoadImgRes();
        if (m_imgRes.LoadImgRes(dir)) SetDispImgResMan(&m_imgRes);
    }
    m_core.SetGridDownloader(&m_gridMan);
    return m_core.Init(centre, screen, level);
}

int CMapControl::UnInit() {
    // Unregistered before unloading, so that nobody finds the images through the global pointer
    // once they are gone.
    if (GetDispImgResMan() == &m_imgRes) SetDispImgResMan(nullptr);
    m_imgRes.UnLoadImgRes();
    m_core.m_disp.UnInitMapDisp();
    return m_core.UnInit();
}

// With the window's corner at (100, 200), the point (150, 300) becomes (50, 100). Without a window
// the rectangle stays zero and the point keeps its values.
CVPoint CMapControl::InWindow(CVPoint point) const {
    _VRect r = {};
    if (CVWnd* wnd = Window()) wnd->GetWindowRect(&r);
    return CVPoint(Sat(static_cast<long long>(point.x) - r.left), Sat(static_cast<long long>(point.y) - r.top));
}

int CMapControl::OnLButtonDown(CVPoint point) {
    const CVPoint p = InWindow(point);
    const unsigned int now = MapTickCount();
    // A zero time means no earlier tap to pair with. The unsigned difference stays right when the
    // tick counter wraps: from 0xFFFFFFFB to 5 is 10.
    if (m_nLastTapTime && now - m_nLastTapTime < kDoubleTapMs && Dist(p.x, m_lastTap.x) < kDoubleTapPx &&
        Dist(p.y, m_lastTap.y) < kDoubleTapPx) {
        m_core.PointZoom(GetZoomLevel() + 1, p);
        return 1;
    }
    Attribute hit;
    // A touch that hits a vector element starts no drag and leaves the tap memory as it was.
    if (m_core.ClickOnVector(p, hit)) return 0;
    m_current = m_dragStart = m_previous = m_lastTap = p;
    m_nLastTapTime = now;
    m_bDragging = 1;
    m_core.StopMoveSlow(0);
    m_core.StartMove();
    return 1;
}

int CMapControl::OnMouseMove(CVPoint point) {
    const CVPoint p = InWindow(point);
    // Moving out of tap range forgets the tap, so a drag cannot serve as the first half of a
    // double tap.
    if (Dist(p.x, m_lastTap.x) >= kDoubleTapPx || Dist(p.y, m_lastTap.y) >= kDoubleTapPx) m_nLastTapTime = 0;
    if (!m_bDragging) return 0;
    // Stays one move behind m_current, so that the touch-up can pass on the last stretch of the
    // drag.
    m_previous = m_current;
    m_current = p;
    return 1;
}

int CMapControl::OnLButtonUp(CVPoint point) {
    if (!m_bDragging) return 0;
    const CVPoint p = InWindow(point);
    m_bDragging = 0;
    m_core.StopMove();
    CMapStates& st = CMapCore::m_mapStates;
    // The new centre lies opposite to the drag. On a 480 x 800 screen at (0, 0), dragging from
    // (200, 300) to (260, 300) picks screen point (180, 400), 60 left of the middle. It is
    // converted before m_center changes.
    const CVPoint c(Sat(st.m_screenSize.cx / 2 + static_cast<long long>(st.m_screenRect.left) + m_dragStart.x - p.x),
                    Sat(st.m_screenSize.cy / 2 + static_cast<long long>(st.m_screenRect.top) + m_dragStart.y - p.y));
    const CVPoint centre = st.ScrPtToGeoPoint(c);
    st.m_center = centre;
    if (m_previous.x == 0 && m_previous.y == 0) {
        m_core.MoveTo(centre, 0, 1, 1);
    } else {
        m_core.MoveSlowDown(m_previous, p);
        m_previous = CVPoint();
    }
    return 1;
}

// Returns -1 for every message, handled or not, so the result tells the caller nothing.
long CMapControl::MsgProc(unsigned int message, unsigned int wparam, long lparam) {
    switch (message) {
        case COLGridMan::kMsgTimer: m_gridMan.MsgProc(message, wparam, lparam); break;
        case COLEngine::kMsgGrid: m_gridMan.OnCommand(static_cast<int>(wparam), static_cast<int>(lparam)); break;
        case 1002:
        // The message number goes along, so ParseData can tell 1002 from 1003.
        case 1003: m_core.ParseData(static_cast<int>(lparam), message); break;
        case 1004:
        case 1005:
        case 1006:
            m_core.m_reqMan.Client().CancelRequest(nullptr);
            m_core.m_reqMan.SetMapDownLoadState(0);
            m_core.m_pDownloader->DownloadOfflineDataProc(1);
            // A drag requests anyway at its touch-up.
            if (!m_bDragging) m_core.Req();
            break;
        case 1120: m_core.Req(); break;
        case 8008: m_core.OnMoveSlowDown(); break;
        case 8009: m_core.OnKeepMove(); break;
        default: break;
    }
    return -1;
}

// The window takes the position and size, the core only the size: its rectangle starts at (0, 0).
int CMapControl::OnSizeChange(CVRect rect) {
    if (CVWnd* wnd = Window()) {
        CVSize size = rect.Size();
        wnd->SetVWindowParam(CVPoint(rect.left, rect.top), size);
    }
    m_core.ScreenChange(CVRect(0, 0, rect.Width(), rect.Height()));
    return 1;
}

void CMapControl::DrawMap(CVDC* dc) { m_core.Draw(dc); }

int CMapControl::GetZoomLevel() const { return CMapCore::m_mapStates.m_nLevel; }

CVPoint CMapControl::GetMapCenter() const { return CMapCore::m_mapStates.m_center; }

CVRect CMapControl::GetMapViewRect() const {
    CVWnd* wnd = Window();
    if (!wnd) return CVRect();
    _VRect r = {};
    wnd->GetWindowRect(&r);
    return CVRect(r);
}

// Multiplying by 100.0 works in double, so the product is whole before MapSatD narrows it: a grid
// edge of 30000000 gives 3000000000, above the 32-bit limit of 2147483647.
tagMBR CMapControl::GetViewBound() const {
    const CMapStates& st = CMapCore::m_mapStates;
    tagMBR b;
    // Grids far from the equator exceed 32 bits in geometry units.
    b.minx = MapSatD(st.m_nGridLeft * 100.0);
    b.miny = MapSatD(st.m_nGridBottom * 100.0);
    b.maxx = MapSatD(st.m_nGridRight * 100.0);
    b.maxy = MapSatD(st.m_nGridTop * 100.0);
    return b;
}

// In any state other than kLocationFixed the map stays where it is.
void CMapControl::MoveToLoc() {
    const tagLocationInfo loc = m_core.GetLocInfo();
    if (loc.state == kLocationFixed) m_core.MoveTo(_VDPoint{loc.x, loc.y});
}

void CMapControl::MoveTo(const CComplexPt& path, int forward) {
    const CComplexPt copy(path);
    m_core.MoveTo(copy, forward);
}

// The whole name must match. Beijing is listed with and without its "Shi" ending, the other cities
// only with it, so a bare "Shanghai" gives 0.
int CMapControl::CityHasITS(const CVString& name) {
    for (const char* city : kTrafficCities)
        if (name.Compare(city) == 0) return 1;
    return 0;
}

}  // namespace zmengine
