/*
 * Keeps the map's view (centre, zoom level and window) and turns it into a tile grid, layer
 * requests and a frame in an off-screen bitmap. Init builds the layers; Req then computes the grid
 * corners and the view's offset in the grid before the layers ask for data. Network replies enter
 * at ParseData, which matches their id to the offline download, the tile grid or traffic, and
 * decoded tiles lead to a redraw message. Draw paints the layers in list order. The view state is
 * shared, so bounds and offset must be recomputed whenever centre, level or window changes.
 */
#include "MapCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "MapLayer.h"
#include "MapUi.h"
#include "VJavaBridge.h"

namespace zmengine {

namespace {

const double kMaxCenterX = 29360128.0;
const double kMaxCenterY = 40683700.0;
// CalTheBound rounds this outward to a whole tile row, so the edge the grid stops at depends on
// the zoom level.
const long long kPoleLimit = 31812864;
const int kTileSize = 256;
const unsigned long kViewBackground = 0xD69A;
const unsigned long kGridLineColour = 0x8410;
const int kTileFileRecords = 2000;
const unsigned int kMsgRedraw = 9;
const unsigned int kMsgNetAsked = 8011;
const unsigned int kEvtDataArrived = 1002;
const unsigned int kEvtReplyComplete = 1003;

// Division of a signed offset by the zoom units that rounds every negative
// offset one further down, as the tile division does.
int32_t UnitDiv(long long d, long long z) {
    // With z = 4, an offset of 7 gives 1, -7 gives -2 and the exact multiple -8 gives -3, not -2.
    if (d < 0) return VWrap(-((-d) / z) - 1);
    return VWrap(d / z);
}

}  // namespace

// A static member: all CMapCore objects share this one view.
CMapStates CMapCore::m_mapStates;

// Zoom units stay 0 until Init sets them. The conversions and bound calculations that divide by
// them test for 0 first.
CMapStates::CMapStates()
    : m_nViewLeft(0), m_nViewTop(0), m_nViewRight(0), m_nViewBottom(0), m_nLevel(0),
      m_nGridLeft(0), m_nGridTop(0), m_nGridRight(0), m_nGridBottom(0), m_nZoomUnits(0),
      m_nLeftCol(0), m_nTopRow(0), m_nReqMinCol(0), m_nReqMaxCol(0), m_nReqMinRow(0), m_nReqMaxRow(0) {}

// Works from the centre alone, unlike GeoPointToScrpt, which goes through the grid corner and the
// stored offset. With z = 4, centre x 1000, a window 480 wide and left edge 0, screen x 250 gives
// 1000 + 4 * (250 - 240) = 1040.
CVPoint CMapStates::ScrPtToGeoPoint(CVPoint s) const {
    const long long z = m_nZoomUnits;
    // Screen points may come straight from Java: every step in 64 bits.
    const long long x = m_center.x + z * (static_cast<long long>(s.x) - m_screenSize.cx / 2 - m_screenRect.left);
    // Subtracted, because screen y grows downwards while map y grows upwards.
    const long long y = m_center.y - z * (static_cast<long long>(s.y) - m_screenSize.cy / 2 - m_screenRect.top);
    return CVPoint(VWrap(x), VWrap(y));
}

// Takes map units right of and below the grid's top-left corner, turns them into pixels, then
// removes the view's offset in the grid and adds the window's own position. With z = 4, dx = 2000,
// offset 100 and left edge 0, x is 500 - 100 = 400. The result is right only if CalTheBound and
// CalScreeDif ran since the view last changed.
CVPoint CMapStates::FromGridOffset(long long dx, long long dy) const {
    if (m_nZoomUnits == 0) return CVPoint();
    const long long qx = UnitDiv(dx, m_nZoomUnits);
    const long long qy = UnitDiv(dy, m_nZoomUnits);
    return CVPoint(VWrap(qx - (m_screenOffset.cx - static_cast<long long>(m_screenRect.left))),
                   VWrap(qy - (m_screenOffset.cy - static_cast<long long>(m_screenRect.top))));
}

CVPoint CMapStates::GeoPointToScrpt(CVPoint p) const {
    return FromGridOffset(static_cast<long long>(p.x) - m_nGridLeft, static_cast<long long>(m_nGridTop) - p.y);
}

CVPoint CMapStates::GeoPointToScrpt(_VDPoint p) const {
    const double dx = p.x - m_nGridLeft;
    const double dy = m_nGridTop - p.y;
    // Converting a double outside the 64-bit range is undefined, so such offsets leave here. The
    // negated comparison also catches NaN, for which a plain "too large" test would be false.
    if (!(std::fabs(dx) < 9e18) || !(std::fabs(dy) < 9e18)) return CVPoint();
    return FromGridOffset(static_cast<long long>(dx), static_cast<long long>(dy));
}

// Takes coordinates in hundredths of a map unit. The division drops the fraction towards zero, so
// both 199 and 101 become 1.
CVPoint CMapStates::Geo100PointToScrpt(CVPoint g) const {
    return GeoPointToScrpt(CVPoint(g.x / 100, g.y / 100));
}

// m_pDownloader starts at the core's own member and SetGridDownloader never stores null, so the
// calls through it need no null check.
CMapCore::CMapCore()
    : m_layers(10), m_nGridCols(0), m_nGridRows(0), m_pGridLayer(nullptr), m_pTrafficLayer(nullptr),
      m_pPoiLayer(nullptr), m_pRouteLayer(nullptr), m_pBkgLayer(nullptr), m_pRgcLayer(nullptr),
      m_pLocLayer(nullptr), m_pGridReq(nullptr), m_pTrafficReq(nullptr), m_pBkgReq(nullptr),
      m_pSearch(nullptr), m_pLocControl(nullptr), m_bDrawEnabled(1), m_bFirstMove(0), m_pDownloader(&m_noDownloader),
      m_nCityLevel(0), m_pCity(nullptr) {
    std::memset(&m_combin, 0, sizeof m_combin);
}

CMapCore::~CMapCore() { UnInit(); }

namespace {

// A layer the list cannot take is destroyed, as only listed layers are
// destroyed at UnInit.
template <class L>
L* Append(CVList<CMapLayer*, CMapLayer*>& list, L* layer) {
    if (layer && !list.AddTail(layer)) {
        V_Delete(layer);
        return nullptr;
    }
    return layer;
}

// The layer starts hidden; UpdateVectorData or one of the show methods reveals it. The draw object
// has to be in place before it can be given disp, and is tested because its allocation may fail.
CVectorLayer* NewVectorLayer(CVList<CMapLayer*, CMapLayer*>& list, CSearchControl* search, uint8_t type,
                             CDataDisp* disp) {
    CVectorLayer* layer = Append(list, V_New<CVectorLayer>());
    if (!layer) return nullptr;
    layer->SetReqObj(V_New<CVectorReq>(), search);
    layer->SetDrawObj(V_New<CVectorDraw>());
    if (layer->m_pDraw) layer->m_pDraw->SetDispObj(disp);
    layer->SetDataType(type);
    layer->Show(0);
    return layer;
}

template <class R, class D>
CGridLayer* NewGridLayer(CVList<CMapLayer*, CMapLayer*>& list, CMapReqMan& man, R*& req) {
    CGridLayer* layer = Append(list, V_New<CGridLayer>());
    // Cleared before the early return, so that the caller's pointer is null rather than stale when
    // the layer could not be made.
    req = nullptr;
    if (!layer) return nullptr;
    layer->SetDrawObj(V_New<D>());
    req = V_New<R>();
    layer->SetReqObj(req);
    if (req) {
        req->SetSize(kTileSize);
        req->setNetReq(&man);
    }
    return layer;
}

}  // namespace

// A window that does not fit is refused before anything is changed. Otherwise the order matters:
// the window gives the grid size, which the requests need for their slots, and the bounds need the
// zoom units.
int CMapCore::Init(CVPoint centre, CVRect screen, int level) {
    if (!ScreenFits(screen.Width(), screen.Height())) return 0;
    SetScreen(screen);
    m_mapStates.m_center = centre;
    m_mapStates.m_nLevel = level;
    VJava_CallBack(505, level, 0);

    // UnInit leaves the pen and the device context in place, so a later Init finds them and does
    // not create them again.
    if (!m_gridPen.GetHandle()) m_gridPen.CreatePen(2, 1, kGridLineColour);
    if (!m_dc.IsValid() && m_dc.CreateDC()) {
        m_bitmap.CreateCompatibleBitmap(m_mapStates.m_screenSize);
        void* old = m_dc.SelectObject(&m_bitmap);
        // Selecting the frame displaces the bitmap the context held before. This local pointer is
        // the core's only hold on it, so it is deleted here.
        if (old) GDIDeleteBitmap(old);
    }
    m_reqMan.Init();

    // Layers are appended in drawing order: tiles at the bottom, then traffic, background, route,
    // POI and RGC, with the location layer on top.
    m_pGridLayer = NewGridLayer<GridReqEx, GridDrawEx>(m_layers, m_reqMan, m_pGridReq);
    if (m_pGridReq) {
        m_pGridReq->setOfflineDataCache(&m_offline);
        // The offline store now points into the grid request, so UnInit has to take the pointer
        // back when that request goes.
        m_offline.SetGridDataCache(&m_pGridReq->Cache());
    }
    m_pTrafficLayer = NewGridLayer<CTrafficReq, GridDraw>(m_layers, m_reqMan, m_pTrafficReq);
    // Hidden before SizeGridRequests runs, which reads m_bShow to decide whether traffic gets
    // buffers.
    if (m_pTrafficLayer) m_pTrafficLayer->Show(0);
    SizeGridRequests();
    m_pBkgLayer = Append(m_layers, V_New<CBKGLayer>());
    if (m_pBkgLayer) {
        CBKGReq* req = V_New<CBKGReq>();
        if (req) {
            req->m_nGridCols = m_nGridCols;
            req->m_nGridRows = m_nGridRows;
        }
        m_pBkgLayer->SetReqObj(req, m_pSearch);
        m_pBkgLayer->SetDrawObj(V_New<CBKGDraw>());
        m_pBkgReq = m_pBkgLayer->m_pReq;
        m_pBkgLayer->Show(0);
    }
    m_pRouteLayer = NewVectorLayer(m_layers, m_pSearch, 5, &m_disp);
    m_pPoiLayer = NewVectorLayer(m_layers, m_pSearch, 1, &m_disp);
    m_pRgcLayer = NewVectorLayer(m_layers, m_pSearch, 7, &m_disp);
    m_pLocLayer = V_New<CLocLayer>();
    if (m_pLocLayer) {
        m_pLocLayer->SetReqObj(V_New<CLocReq>(), m_pLocControl);
        m_pLocLayer->SetDrawObj(V_New<CLocDraw>());
        if (m_pLocLayer->m_pDraw) m_pLocLayer->m_pDraw->SetDispObj(&m_disp);
        m_pLocLayer->Show(1);
        m_pLocLayer = Append(m_layers, m_pLocLayer);
    }

    // Must precede the two calls below: both return at once while the zoom units are 0.
    m_mapStates.m_nZoomUnits = GetZoomUnits();
    CalTheBound();
    CalScreeDif();

    m_pDownloader->InitGridMan(&m_reqMan, &m_offline);
    m_reqMan.SetMapDownLoadState(0);
    if (!m_offlineDir.IsEmpty()) m_offline.SetOfflineDataParam(m_offlineDir, CVString("10000001"), 0);
    return 1;
}

// Null goes back to the core's own member. Init is where InitGridMan is called, so a downloader
// has to be set before Init to be handed the request manager and offline store there.
void CMapCore::SetGridDownloader(CMapGridDownloader* downloader) {
    m_pDownloader = downloader ? downloader : &m_noDownloader;
}

// Both tile requests follow the grid; traffic gets its buffers only while shown.
void CMapCore::SizeGridRequests() {
    if (m_pGridReq) m_pGridReq->SetPicCount(m_nGridCols, m_nGridRows, kTileFileRecords, CVString("Grid.ca"), 0, 1);
    if (m_pTrafficReq)
        m_pTrafficReq->SetPicCount(m_nGridCols, m_nGridRows, 0, CVString("Traf.ca"), 1,
                                   m_pTrafficLayer && m_pTrafficLayer->m_bShow ? 1 : 0);
}

// The old frame goes first, so that two full frames never live at once.
void CMapCore::ReplaceBitmap() {
    if (!m_dc.IsValid()) return;
    void* tiny = GDICreateBitmap(1, 1, 16, nullptr);
    if (!tiny) return;
    // A stand-in left selected when memory ran out for the last frame is
    // nobody else's: it goes here.
    void* previous = GDISelectBitmap(m_dc.GetHandle(), static_cast<tagGDIBITMAP*>(tiny));
    if (previous && previous != m_bitmap.Bitmap()) GDIDeleteBitmap(previous);
    m_bitmap.DeleteBitmap();
    m_bitmap.CreateCompatibleBitmap(m_mapStates.m_screenSize);
    if (m_bitmap.GetHandle() && GDISelectBitmap(m_dc.GetHandle(), m_bitmap.Bitmap()) == tiny) GDIDeleteBitmap(tiny);
}

// SetScreen comes first because the slots, the frame and the bounds are all sized from it. Drawing
// is switched on before Draw, since a gesture may have switched it off and the new bitmap would
// stay unpainted.
void CMapCore::ScreenChange(CVRect screen) {
    if (!ScreenFits(screen.Width(), screen.Height())) return;
    SetScreen(screen);
    SizeGridRequests();
    ReplaceBitmap();
    Req();
    m_bFirstMove = 1;
    m_bDrawEnabled = 1;
    Draw(nullptr);
    SendUiMessage(kMsgRedraw, 0, 0);
}

// CalTheBound must run before CalScreeDif, which uses the grid corners and the centre it may have
// moved. The zoom units are taken as stored, so a change of level has to store GetZoomUnits()
// before this is called.
void CMapCore::Req() {
    CalTheBound();
    CalScreeDif();
    if (m_pGridLayer) m_pGridLayer->Req();
    // Traffic waits until no map tile is outstanding. If some are, ParseTiles asks for traffic
    // once the last batch of them is complete.
    if (m_pTrafficLayer && m_pGridReq && m_pGridReq->IsDataBack()) m_pTrafficLayer->Req();
    if (m_pRgcLayer) m_pRgcLayer->Req();
    if (m_pPoiLayer) m_pPoiLayer->Req();
    if (m_pRouteLayer) m_pRouteLayer->Req();
    if (m_pBkgLayer) m_pBkgLayer->Req();
    if (m_pLocLayer) m_pLocLayer->Req();
}

// While drawing is disabled the layers are not painted, but the last frame is still copied to the
// target. A null target refreshes the off-screen frame without copying it.
void CMapCore::Draw(CVDC* target) {
    const CMapStates& st = m_mapStates;
    if (m_bDrawEnabled && m_dc.IsValid()) {
        FillBackground();
        DrawBack(&m_dc);
        for (auto* node = m_layers.m_pNodeHead; node; node = node->pNext) node->data->Draw(&m_dc);
    }
    if (target && m_dc.IsValid())
        target->BitBlt(st.m_screenRect.left, st.m_screenRect.top, st.m_screenSize.cx, st.m_screenSize.cy, &m_dc, 0,
                       0, kSRCCOPY);
}

// The whole frame in one colour, row by row: the frame is the core's own
// bitmap of the screen size.
void CMapCore::FillBackground() {
    tagGDIBITMAP* b = m_bitmap.Bitmap();
    // Writing pixels directly needs a 16-bit bitmap with its bits in memory; otherwise the context
    // does the fill.
    if (!b || !b->pBits || b->bmBitsPixel != 16) {
        CVRect all(0, 0, m_mapStates.m_screenSize.cx, m_mapStates.m_screenSize.cy);
        m_dc.EraseBackgrond(all, kViewBackground);
        return;
    }
    // The first row is written without a height test of its own, so an empty bitmap has to leave
    // here.
    if (b->bmHeight == 0) return;
    std::fill_n(reinterpret_cast<uint16_t*>(b->pBits), b->bmWidth, static_cast<uint16_t>(kViewBackground));
    for (int y = 1; y < b->bmHeight; ++y)
        std::memcpy(b->pBits + static_cast<ptrdiff_t>(y) * b->bmWidthBytes, b->pBits, b->bmWidthBytes);
}

// Draws lines a tenth of the shorter side apart, shifted so that they move with the map. For a 480
// x 800 window the step is 48; with a horizontal offset of 100 the first line is at (48 - 4) % 48
// = 44, which is grid pixel 144, a multiple of 48.
void CMapCore::DrawBack(CVDC* dc) {
    if (!dc || !dc->IsValid()) return;
    const CMapStates& st = m_mapStates;
    const int w = st.m_screenSize.cx, h = st.m_screenSize.cy;
    int b = (w < h ? w : h) / 10;
    // A window under 10 pixels would give a step of 0, which would divide by zero below and never
    // end the loops.
    if (b <= 0) b = 1;
    const int fx = (b - st.m_screenOffset.cx % b) % b;
    const int fy = (b - st.m_screenOffset.cy % b) % b;
    void* old = dc->SelectObject(&m_gridPen);
    for (long long x = fx; x < w; x += b) {
        dc->MoveTo(static_cast<int>(x), 0);
        dc->LineTo(static_cast<int>(x), h, 0);
    }
    for (long long y = fy; y < h; y += b) {
        dc->MoveTo(0, static_cast<int>(y));
        dc->LineTo(w, static_cast<int>(y), 0);
    }
    if (old) GDISelectPen(dc->GetHandle(), old);
}

void CMapCore::CancelBatch() { m_reqMan.Client().CancelRequest(nullptr); }

// A reply is used only if its id is the current one, so answers to an earlier request are dropped,
// as are those for a hidden layer. Tile ids run up to 999999 and traffic ids start above 1000000,
// so the two cannot be confused.
void CMapCore::ParseData(int requestId, unsigned int message) {
    if (message != kEvtDataArrived && message != kEvtReplyComplete) return;
    const uint32_t id = static_cast<uint32_t>(requestId);
    if (m_reqMan.GetMapDownLoadState() == 0) {
        // In state 0 replies belong to the offline download. An id of 0 means it has no request
        // running, and replies are ignored while it is importing.
        const uint32_t task = m_pDownloader->CurrentReqId();
        if (task != 0 && id == task && !m_pDownloader->IsImporting()) ParseOffline(message);
        return;
    }
    if (m_pGridReq && m_pGridLayer && m_pGridLayer->m_bShow && id == m_pGridReq->GetReqID())
        ParseTiles(message, 0);
    else if (m_pTrafficReq && m_pTrafficLayer && m_pTrafficLayer->m_bShow && id == m_pTrafficReq->GetReqID())
        ParseTiles(message, 1);
}

namespace {

// Checks the completed tiles, not the requested ones: a reply that stopped early can still have
// none missing here, which is why ParseTiles also compares the counts.
int AnyMissing(CMapReqMan& man, const tag_MapImgCombin& rec) {
    for (int i = 0; i < rec.complete && i < tag_MapImgCombin::kMaxTiles; ++i)
        if (!man.GetTileData(rec, i)) return 1;
    return 0;
}

}  // namespace

void CMapCore::ParseOffline(unsigned int message) {
    tag_MapImgCombin rec;
    TileKeyArray keys;
    m_reqMan.PharseMapResBuffer(rec, keys);
    int stopped = 0;
    // Starts at rec.consumed, so tiles before it are not written again. The other limits keep the
    // index inside both the record's arrays and the key list.
    for (int i = rec.consumed; i < rec.complete && i < tag_MapImgCombin::kMaxTiles && i < keys.GetSize(); ++i) {
        const unsigned char* data = m_reqMan.GetTileData(rec, i);
        if (!data || !m_pDownloader->WriteGridData(data, rec.length[i], keys[i], rec.level)) {
            CancelBatch();
            stopped = 1;
            break;
        }
    }
    // After a partial arrival there is more to wait for. A finished reply, or a batch cancelled
    // above, goes on to the downloader.
    if (message == kEvtDataArrived && !stopped) return;
    m_pDownloader->DownloadOfflineDataProc(AnyMissing(m_reqMan, rec) ? 0 : 1);
}

// Handles both kinds of tile through the base class; the virtual NewPic picks the right decoding.
// Each event takes in the newly completed tiles, while only the end of a reply decides what is
// requested next.
void CMapCore::ParseTiles(unsigned int message, int traffic) {
    GridReq* req = traffic ? static_cast<GridReq*>(m_pTrafficReq) : static_cast<GridReq*>(m_pGridReq);
    tag_MapImgCombin rec;
    TileKeyArray keys;
    m_reqMan.PharseMapResBuffer(rec, keys);
    int arrived = 0;
    for (int i = rec.consumed; i < rec.complete && i < tag_MapImgCombin::kMaxTiles && i < keys.GetSize(); ++i) {
        const unsigned char* data = m_reqMan.GetTileData(rec, i);
        // A tile without bytes is not counted as arrived. AnyMissing finds it again when the reply
        // ends and the layer then repeats its request.
        if (!data) continue;
        req->NewPic(data, rec.length[i], keys[i], rec.level, traffic);
        ++arrived;
    }
    m_combin = rec;
    if (message == kEvtReplyComplete) {
        // Has to come before the layers ask again below: in state 0 ParseData does not pass
        // replies on to this method, so a later reset would lose the answers to the new request.
        m_reqMan.SetMapDownLoadState(0);
        m_pDownloader->DownloadOfflineDataProc(1);
        // With 40 tiles requested and 38 complete this is 0, and the rest are asked for again
        // through Req. A reply with no tiles is never whole, even if the requested count is 0 too.
        const int whole = !AnyMissing(m_reqMan, rec) && rec.complete != 0 && rec.complete == rec.requested;
        if (!traffic) {
            if (!whole) {
                CancelBatch();
                m_pGridLayer->Req();
            } else if (!m_pGridReq->AskNextBatch() && m_pTrafficLayer) {
                // Reached when no further batch was sent, so traffic never competes with waiting
                // map tiles.
                m_pTrafficLayer->Req();
            }
            PostUiMessage(kMsgNetAsked, 0, 0);
            if (m_pTrafficLayer && m_pTrafficLayer->m_bShow) PostUiMessage(kMsgNetAsked, 1, 1);
        } else {
            if (!whole) {
                CancelBatch();
                m_pTrafficLayer->Req();
            } else {
                m_pTrafficReq->AskNextBatch();
            }
            PostUiMessage(kMsgNetAsked, 0, 1);
        }
    }
    if (arrived) {
        m_bDrawEnabled = 1;
        // Rebuilds the view's lists from memory before the redraw is requested, so that the tiles
        // just decoded are in them.
        if (!traffic) m_pGridReq->ReqCache(1);
        SendUiMessage(kMsgRedraw, 0, 0);
    }
}

// Puts the one tile under the centre in a list of its own and lets AskCache fill in its data. With
// z = 4 a tile spans 1024 units, so a centre x of 3000 falls in column 2.
int CMapCore::CanCoverCenter() {
    const CMapStates& st = m_mapStates;
    const long long span = static_cast<long long>(kTileSize) * st.m_nZoomUnits;
    if (!m_pGridReq || span <= 0) return 0;
    GirdDataArray one;
    tagGirdData t = {st.m_nLevel, MapTileDiv(st.m_center.x, span), MapTileDiv(st.m_center.y, span), nullptr, 0};
    one.SetAtGrow(0, t);
    m_pGridReq->AskCache(&one);
    return one[0].data ? 1 : 0;
}

void CMapCore::UpdateCity() {
    const CVPoint c = m_mapStates.m_center;
    // (0, 0) stands for "no centre yet". The first call only records the centre and leaves
    // m_nCityLevel alone, so at any level but 0 the next call asks for the city even if the map
    // has not moved.
    if (m_cityCentre.x == 0 && m_cityCentre.y == 0) {
        m_cityCentre = c;
        return;
    }
    if (!m_pCity) return;
    const long long dx = static_cast<long long>(c.x) - m_cityCentre.x;
    const long long dy = static_cast<long long>(c.y) - m_cityCentre.y;
    // The city is looked up again after a move of more than 15000 units on either axis or a change
    // of level; exactly 15000 is still too little.
    if (dx <= 15000 && dx >= -15000 && dy <= 15000 && dy >= -15000 && m_mapStates.m_nLevel == m_nCityLevel) return;
    const _VDPoint a = {static_cast<double>(c.x) - 500, static_cast<double>(c.y) - 500};
    const _VDPoint b = {static_cast<double>(c.x) + 500, static_cast<double>(c.y) + 500};
    // The centre and level are stored only when the update succeeds, so a failed one is tried
    // again on the next call.
    if (m_pCity->UpdateCurrentCity(a, b, m_mapStates.m_nLevel)) {
        m_cityCentre = c;
        m_nCityLevel = m_mapStates.m_nLevel;
    }
}

// Returns 0 only when the chosen layer does not exist. Traffic and unknown values return 1, and
// drawing is switched on in each case.
int CMapCore::ShowLayers(eMapLayers layer, int show) {
    m_bDrawEnabled = 1;
    CMapLayer* target = nullptr;
    switch (layer) {
        case E_LAYER_GRID: target = m_pGridLayer; break;
        case E_LAYER_TRAFFIC: ShowTraffic(show); return 1;
        case E_LAYER_POI:
        case E_LAYER_FAV_POI: target = m_pPoiLayer; break;
        case E_LAYER_ROUTE: target = m_pRouteLayer; break;
        case E_LAYER_LOC: target = m_pLocLayer; break;
        case E_LAYER_BKG: target = m_pBkgLayer; break;
        case E_LAYER_RGC: target = m_pRgcLayer; break;
        default: return 1;
    }
    if (!target) return 0;
    target->Show(show);
    target->Req();
    return 1;
}

void CMapCore::ShowTraffic(int show) {
    if (!m_pTrafficReq || !m_pTrafficLayer) return;
    // Clears a day and time left by ShowPriv before any tile is requested, since the traffic
    // request keeps them between calls.
    m_pTrafficReq->SetTime(0, 0);
    m_pTrafficReq->DelCatch();
    m_pTrafficLayer->Show(show);
    if (m_pGridReq && m_pGridReq->IsDataBack()) m_pTrafficLayer->Req();
}

void CMapCore::ShowPriv(int show, int day, int time) {
    if (!m_pTrafficReq || !m_pTrafficLayer) return;
    m_pTrafficReq->DelCatch();
    if (show) {
        m_pTrafficReq->SetTime(day, time);
        m_pTrafficLayer->Show(1);
        // Asked for at once, without waiting for the map tiles as ShowTraffic does.
        m_pTrafficLayer->Req();
    } else {
        m_pTrafficLayer->Show(0);
    }
}

void CMapCore::GetPrivTime(int& day, int& time) {
    day = m_pTrafficReq ? m_pTrafficReq->m_nDay : 0;
    time = m_pTrafficReq ? m_pTrafficReq->m_nTime : 0;
}

void CMapCore::ResetMap() {
    if (m_pGridReq) m_pGridReq->DelCatch();
}

tagLocationInfo CMapCore::GetLocInfo() { return m_pCity ? m_pCity->GetLocationInfo() : tagLocationInfo(); }

// Destroys the listed layers and then clears the pointers to them and their requests, so that
// later calls find null and do nothing. The destructor calls this too; a second run finds an empty
// list.
int CMapCore::UnInit() {
    for (auto* node = m_layers.m_pNodeHead; node; node = node->pNext) V_Delete(node->data);
    m_layers.RemoveAll();
    m_pGridLayer = m_pTrafficLayer = nullptr;
    m_pPoiLayer = m_pRouteLayer = m_pRgcLayer = nullptr;
    m_pBkgLayer = nullptr;
    m_pLocLayer = nullptr;
    m_pGridReq = nullptr;
    m_pTrafficReq = nullptr;
    // The cache handed over in Init is a member of the grid request, so the offline store must not
    // keep pointing at it.
    m_offline.SetGridDataCache(nullptr);
    m_pBkgReq = nullptr;
    return 1;
}

// Until drawing is enabled again, Draw only copies the last finished frame. StopMove lifts this
// but neither requests data nor paints.
void CMapCore::StartMove() {
    m_bFirstMove = 1;
    m_bDrawEnabled = 0;
}

void CMapCore::StopMove() {
    m_bFirstMove = 1;
    m_bDrawEnabled = 1;
}

namespace {

// The request runs when hiding as well as when showing.
template <class L>
void ShowAndReq(L* layer, int show) {
    if (!layer) return;
    layer->Show(show);
    layer->Req();
}

}  // namespace

// May be called before or after Init: the pointer is kept for layers made later and also written
// into the requests that already exist.
void CMapCore::SetSearchControl(CSearchControl* search) {
    m_pSearch = search;
    for (CVectorLayer* layer : {m_pRouteLayer, m_pPoiLayer, m_pRgcLayer})
        if (layer && layer->m_pReq) layer->m_pReq->m_pSearch = search;
    if (m_pBkgReq) m_pBkgReq->m_pSearch = search;
}

void CMapCore::ShowPoi(int show) { ShowAndReq(m_pPoiLayer, show); }
void CMapCore::ShowRGC(int show) { ShowAndReq(m_pRgcLayer, show); }
void CMapCore::ShowRoute(int show) { ShowAndReq(m_pRouteLayer, show); }

// Types 1 and 2 go to the POI layer, 3 to 6 to the route layer and 7 to the RGC layer; others are
// ignored. The type is set before UpdateData, so a route layer made with type 5 switches to 4
// before it reads its data.
void CMapCore::UpdateVectorData(int type) {
    CVectorLayer* layer = nullptr;
    if (type == 1 || type == 2)
        layer = m_pPoiLayer;
    else if (type >= 3 && type <= 6)
        layer = m_pRouteLayer;
    else if (type == 7)
        layer = m_pRgcLayer;
    if (!layer) return;
    layer->Show(1);
    layer->SetDataType(static_cast<uint8_t>(type));
    layer->UpdateData();
    layer->Req();
}

void CMapCore::SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind) {
    if (m_pPoiLayer) m_pPoiLayer->SetFavPoiInfo(poi, kind);
}

void CMapCore::SetRGCIndex(int index) {
    if (m_pRgcLayer) m_pRgcLayer->SetRGCIndex(index);
}

void CMapCore::SetPOIIndex(int index) {
    if (m_pPoiLayer) m_pPoiLayer->SetPOIIndex(index);
}

void CMapCore::SetRouteIndex(int plan, uint8_t kind, int index) {
    if (m_pRouteLayer) m_pRouteLayer->SetRouteIndex(plan, kind, index);
}

// Only stores the word; UpDateBKG makes the request that uses it.
void CMapCore::SetBKGKey(const CVString& keyword) {
    if (m_pBkgReq) m_pBkgReq->m_keyword = keyword;
}

void CMapCore::UpDateBKG() {
    if (m_pBkgLayer) m_pBkgLayer->Req();
}

void CMapCore::UpdateLoc() {
    if (m_pLocLayer) m_pLocLayer->Req();
}

// Every layer is asked, so the record ends up with the last hit's feature.
int CMapCore::ClickOnVector(CVPoint screen, Attribute& out) {
    int hit = 0;
    if (m_pPoiLayer && m_pPoiLayer->m_bShow) hit |= m_pPoiLayer->ClickOnVector(screen, out);
    if (m_pRouteLayer && m_pRouteLayer->m_bShow) hit |= m_pRouteLayer->ClickOnVector(screen, out);
    if (m_pBkgLayer && m_pBkgLayer->m_bShow) hit |= m_pBkgLayer->ClickOnVector(screen, out);
    if (m_pRgcLayer && m_pRgcLayer->m_bShow) hit |= m_pRgcLayer->ClickOnVector(screen, out);
    return hit ? 1 : 0;
}

// Map units per pixel: 1 at level 18, 4 at level 16 and 32768 at level 3. Above level 18 the
// fraction is cut to 0, the value the calculations test for. Nothing is stored here.
int CMapCore::GetZoomUnits() {
    return static_cast<int>(std::pow(2.0, 18 - m_mapStates.m_nLevel));
}

void CMapCore::SetScreen(const CVRect& screen) {
    m_mapStates.m_screenRect = screen;
    m_mapStates.m_screenSize = screen.Size();
    // One extra column makes up for the remainder the division drops, the other for a view
    // starting inside a tile. A width of 480 gives 1 + 2 = 3 columns, or 768 pixels, enough even
    // when the view starts 255 pixels into the first. 8192 gives 34, the limit kMaxGridSlots is
    // built on.
    m_nGridCols = m_mapStates.m_screenSize.cx / kTileSize + 2;
    m_nGridRows = m_mapStates.m_screenSize.cy / kTileSize + 2;
}

// Limits the centre, finds the tile at the view's top-left corner and lays the grid out from
// there, then moves grid and centre back inside the north and south limits. With z = 4, centre
// (5000, 5000) and a 480 x 800 window, the view's left and top are 4040 and 6600, so the grid
// starts at column 3 and row 6 and spans x 3072 to 6144 and y 2048 to 7168.
void CMapCore::CalTheBound() {
    CMapStates& st = m_mapStates;
    const long long z = st.m_nZoomUnits;
    const long long S = kTileSize * z;
    if (S == 0) return;
    if (st.m_center.x > kMaxCenterX) st.m_center.x = static_cast<int32_t>(kMaxCenterX);
    if (st.m_center.x < -kMaxCenterX) st.m_center.x = static_cast<int32_t>(-kMaxCenterX);
    if (st.m_center.y > kMaxCenterY) st.m_center.y = static_cast<int32_t>(kMaxCenterY);
    if (st.m_center.y < -kMaxCenterY) st.m_center.y = static_cast<int32_t>(-kMaxCenterY);

    const long long halfW = z * (st.m_screenSize.cx / 2);
    const long long halfH = z * (st.m_screenSize.cy / 2);
    const long long cx = st.m_center.x, cy = st.m_center.y;
    st.m_nViewLeft = VWrap(cx - halfW);
    st.m_nViewRight = VWrap(cx + halfW);
    st.m_nViewTop = VWrap(cy + halfH);
    st.m_nViewBottom = VWrap(cy - halfH);

    st.m_nLeftCol = MapTileDiv(st.m_nViewLeft, S);
    st.m_nTopRow = MapTileDiv(st.m_nViewTop, S);
    const long long cols = m_nGridCols, rows = m_nGridRows;
    // Row numbers grow northwards, so the grid's rows are counted down from the top one, whose
    // upper edge is one tile above its own coordinate.
    long long bottomY = S * (st.m_nTopRow - (rows - 1));
    long long topY = S + S * st.m_nTopRow;
    st.m_gridBottomLeft = CVPoint(VWrap(st.m_nLeftCol * S), VWrap(bottomY));
    st.m_gridTopRight = CVPoint(VWrap(S * (st.m_nLeftCol + cols)), VWrap(topY));

    // The lower edge of the tile row holding the southern limit. At level 3 a tile spans 8388608
    // units, the limit divides to 3 and the edge is -4 tiles, or -33554432.
    const long long south = ((-kPoleLimit / S) - 1) * S;
    if (bottomY < south) {
        st.m_gridBottomLeft.y = VWrap(south);
        st.m_gridTopRight.y = VWrap(south + rows * S);
        st.m_nTopRow = VWrap((rows - 1) + south / S);
        // The centre moves only if the view itself would reach past the edge; otherwise just the
        // spare rows shift.
        if (st.m_center.y - south < halfH) st.m_center.y = VWrap(south + halfH);
    }
    // Only a grid reaching past the northern limit moves there: a grid lying
    // south of the equator is a real southern view and keeps its tiles.
    const long long north = S + (kPoleLimit / S) * S;
    // Tested after the south, so a grid taller than the whole range ends up aligned to the
    // northern edge.
    if (static_cast<long long>(st.m_gridTopRight.y) > north) {
        st.m_gridTopRight.y = VWrap(north);
        st.m_gridBottomLeft.y = VWrap(north - rows * S);
        st.m_nTopRow = VWrap(north / S - 1);
        if (north - st.m_center.y < halfH) st.m_center.y = VWrap(north - halfH);
    }
    // Copied after both shifts, because GeoPointToScrpt measures from these edges.
    st.m_nGridLeft = st.m_gridBottomLeft.x;
    st.m_nGridTop = st.m_gridTopRight.y;
    st.m_nGridRight = st.m_gridTopRight.x;
    st.m_nGridBottom = st.m_gridBottomLeft.y;
}

// Finds how many pixels the view's top-left corner lies inside the grid. Continuing the example in
// CalTheBound: (5000 - 960 - 3072) / 4 = 242 across and (7168 - 5000 - 1600) / 4 = 142 down. The
// half sizes must be rounded as they are there, or the picture would shift.
void CMapCore::CalScreeDif() {
    CMapStates& st = m_mapStates;
    const long long z = st.m_nZoomUnits;
    if (z == 0) return;
    const long long halfW = z * (st.m_screenSize.cx / 2);
    const long long halfH = z * (st.m_screenSize.cy / 2);
    st.m_screenOffset.cx = VWrap((st.m_center.x - halfW - st.m_gridBottomLeft.x) / z);
    st.m_screenOffset.cy = VWrap((st.m_gridTopRight.y - static_cast<long long>(st.m_center.y) - halfH) / z);
}

// Moves and flings shift the centre without recomputing the bounds, so the
// edges are taken from the centre as it is now; the stored bounds would still
// describe where the gesture started.
int CMapCore::NeedReCal() {
    const CMapStates& st = m_mapStates;
    const long long z = st.m_nZoomUnits;
    const long long S = kTileSize * z;
    if (S == 0) return 0;
    const long long halfW = z * (st.m_screenSize.cx / 2);
    const long long halfH = z * (st.m_screenSize.cy / 2);
    const long long cx = st.m_center.x, cy = st.m_center.y;
    // Returns 1 as soon as one edge of the view leaves the tile range stored in the m_nReq fields.
    // With 1024-unit tiles, a half width of 960 and a last column of 5, a centre x of 5000 still
    // fits, but 5200 puts the right edge at 6160, in column 6.
    if (MapTileDiv(cx - halfW, S) < st.m_nReqMinCol) return 1;
    if (MapTileDiv(cx + halfW, S) > st.m_nReqMaxCol) return 1;
    // The bottom edge is held against the lowest row, as rows are numbered northwards.
    if (MapTileDiv(cy - halfH, S) < st.m_nReqMinRow) return 1;
    if (MapTileDiv(cy + halfH, S) > st.m_nReqMaxRow) return 1;
    return 0;
}

}  // namespace zmengine
