/*
 * Moves and zooms the map view by changing the centre and level in the shared m_mapStates and
 * showing cheap frames meanwhile. Those frames are a snapshot of the frame, stretched or shifted,
 * with m_bDrawEnabled at 0 while copied pixels stand in for real drawing. Zooms loop in place;
 * moves, flings, line walks and keep-moves do one step, post a message and continue when it comes
 * back to the matching On method. After a change of centre or level, the bound and screen offset
 * are recomputed before layers are asked for data, since the requests follow the new view.
 */
#include <cmath>
#include <cstdlib>

#include "AndroidScheduler.h"
#include "GeoAlgorithm.h"
#include "MapCore.h"
#include "MapLayer.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VStrUtil.h"

namespace zmengine {

namespace {

// Null means V_GetTickCount is the clock.
MapTickSource g_tickSource = nullptr;
// Tried first by ScratchDC; when it is null or returns null, the core's own m_scratchDC is used.
MapScratchSource g_scratchSource = nullptr;

// Fills the area a shrunken or shifted snapshot leaves uncovered.
const unsigned short kAnimBackground = 0xC618;
// A zoom frame slower than this switches zoom animations off for good.
const unsigned int kSlowFrameMs = 80;
// Moves and flings end once this many pixels or fewer remain.
const int kMoveRest = 5;
// Largest fling step in pixels. Faster flings are cut to this at once, slower ones lose one pixel
// a step.
const int kFlingMax = 17;
// A fling starts when at least one axis reaches this many pixels; 29 on both axes does not start
// one.
const int kFlingStart = 30;

const unsigned int kMsgRedraw = 9;
const unsigned int kMsgFling = 8008;
const unsigned int kMsgKeepMove = 8009;
const unsigned int kMsgMoveStep = 8015;
const unsigned int kMsgLineStep = 8016;
const unsigned int kMsgMoveDone = 8020;
const int kCallbackLevel = 505;

// Null without a global manager. Post and Send then drop the message, so a stepped gesture would
// stop after its first step.
CVScheduler* Bus() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    return man ? man->m_pScheduler : nullptr;
}

void Post(unsigned int message, unsigned int w = 0, long l = 0, EMSGTYPE bus = EMSGTYPE_UI) {
    if (CVScheduler* s = Bus()) s->PostMessage(bus, message, w, l);
}

void Send(unsigned int message) {
    if (CVScheduler* s = Bus()) s->SendMessage(EMSGTYPE_UI, message, 0, 0);
}

void ReqLayer(CMapLayer* layer) {
    if (layer) layer->Req();
}

// Zero counts as positive, so callers that must keep a still axis still have to test for zero
// first.
int Sign(long long v) { return v < 0 ? -1 : 1; }

// Works in 64 bits, so the lowest 32-bit value can be negated without overflow.
long long Abs(long long v) { return v < 0 ? -v : v; }

int32_t Sat(long long v) { return MapSat(v); }

int Trunc(double v) { return static_cast<int>(v); }

}  // namespace

void SetMapTickSource(MapTickSource source) { g_tickSource = source; }

unsigned int MapTickCount() { return g_tickSource ? g_tickSource() : V_GetTickCount(); }

void SetMapScratchSource(MapScratchSource source) { g_scratchSource = source; }

// Returns the cached surface while the size is unchanged and rebuilds it otherwise. The pointer
// stays owned here and is good only until Free or a Get with another size. An empty size gives
// null and leaves the cached surface as it is; a failed creation frees whatever was half made.
CVDC* CMapScratchDC::Get(CVSize size) {
    if (size.cx <= 0 || size.cy <= 0) return nullptr;
    if (m_dc.IsValid() && m_size.cx == size.cx && m_size.cy == size.cy) return &m_dc;
    Free();
    if (!m_dc.CreateDC() || !m_bitmap.CreateCompatibleBitmap(size)) {
        Free();
        return nullptr;
    }
    // SelectObject hands back the bitmap the context held before. Nothing else keeps a handle to
    // it, so it is deleted here, while the new one stays with m_bitmap.
    void* before = m_dc.SelectObject(&m_bitmap);
    if (before) GDIDeleteBitmap(before);
    m_size = size;
    return &m_dc;
}

void CMapScratchDC::Free() {
    m_bitmap.DeleteBitmap();
    m_dc.DeleteDC();
    m_size = CVSize();
}

// Makes the path on first use and reuses it until Free, so callers clean it before filling it.
// Null when the allocation fails.
CComplexPt* CMapLinePath::Get() {
    if (!m_pPath) m_pPath = V_New<CComplexPt>();
    return m_pPath;
}

void CMapLinePath::Free() {
    V_Delete(m_pPath);
    m_pPath = nullptr;
}

// ---- shared pieces ----------------------------------------------------------

CVDC* CMapCore::ScratchDC() {
    if (g_scratchSource) {
        if (CVDC* dc = g_scratchSource()) return dc;
    }
    return m_scratchDC.Get(m_mapStates.m_screenSize);
}

void CMapCore::ReqVectors() {
    ReqLayer(m_pPoiLayer);
    ReqLayer(m_pRouteLayer);
    ReqLayer(m_pRgcLayer);
}

void CMapCore::ReqTrafficWhenTilesBack() {
    // Traffic is asked for only when TilesBack reports the tiles as there; otherwise this call
    // does nothing.
    if (m_pTrafficLayer && TilesBack()) m_pTrafficLayer->Req();
}

// The requests once a gesture has come to rest.
void CMapCore::ReqAfterMove(int tiles) {
    ReqVectors();
    ReqLayer(m_pBkgLayer);
    if (tiles) ReqLayer(m_pGridLayer);
    ReqTrafficWhenTilesBack();
}

// ---- zooms --------------------------------------------------------------------

void CMapCore::ZoomFrames(int zoomIn) {
    // Plays one level of zoom in ten frames but changes no level; AfterZoomStep must follow to do
    // that and to turn drawing back on. With a width of 800, zooming in narrows the source from
    // 760 pixels at x 20 to 400 at x 200, the middle half. Zooming out shrinks the whole picture
    // to the same 400 at x 200.
    CVDC* frame = FrameDC();
    CVDC* scratch = ScratchDC();
    const int W = m_mapStates.m_screenSize.cx, H = m_mapStates.m_screenSize.cy;
    // The frames are scaled from this untouched copy. Scaling the frame's own last result would
    // add up the errors and the zoom.
    if (frame && scratch) scratch->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
    m_bDrawEnabled = 0;
    if (!m_bAnimAllowed || !frame || !scratch) return;
    for (int k = 1; k <= 10; ++k) {
        const unsigned int start = MapTickCount();
        if (zoomIn) {
            const int x = Trunc(k * (W / 40.0)), y = Trunc(k * (H / 40.0));
            frame->StretchBlt(0, 0, W, H, scratch, x, y, Trunc(W - 2 * k * (W / 40.0)),
                              Trunc(H - 2 * k * (H / 40.0)), kSRCCOPY);
        } else {
            CVRect all(0, 0, W, H);
            frame->EraseBackgrond(all, kAnimBackground);
            const int x = k * (W / 40), y = k * (H / 40);
            frame->StretchBlt(x, y, W - 2 * x, H - 2 * y, scratch, 0, 0, W, H, kSRCCOPY);
        }
        Send(kMsgRedraw);
        // The time includes the redraw message. Unsigned subtraction stays right when the tick
        // counter wraps. Once the flag is cleared, further levels of a running ZoomTo still change
        // the level, but without frames.
        if (MapTickCount() - start > kSlowFrameMs) {
            m_bAnimAllowed = 0;
            break;
        }
    }
}

// The level comes first, then the zoom units taken from it, then the bound and offset; the
// requests at the end rely on all of them.
void CMapCore::AfterZoomStep(int zoomIn) {
    m_bDrawEnabled = 1;
    m_mapStates.m_nLevel += zoomIn ? 1 : -1;
    m_mapStates.m_nZoomUnits = GetZoomUnits();
    CalTheBound();
    CalScreeDif();
    ReqCache(1);
    ReqLayer(m_pRouteLayer);
    ReqLayer(m_pPoiLayer);
    ReqLayer(m_pRgcLayer);
}

// Limits the level to 3 to 18. Without animation, allowance or redraw, it stretches the old
// picture once as a preview; otherwise it goes through the levels one at a time. The Java callback
// is made only if the level really changed.
void CMapCore::ZoomTo(int level, int request, int animate, int redraw) {
    CMapStates& st = m_mapStates;
    m_bDrawEnabled = 0;
    if (m_pRouteLayer) m_pRouteLayer->UpdateData();
    if (level > 18) level = 18;
    if (level < 3) level = 3;
    const int old = st.m_nLevel;
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;

    if (!animate || !m_bAnimAllowed || !redraw) {
        CVDC* frame = FrameDC();
        CVDC* scratch = ScratchDC();
        const int steps = std::abs(level - old);
        // Keeps the shift below within an int, since the old level is not limited here.
        if (frame && scratch && steps < 31) {
            const int m = 1 << steps;
            scratch->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
            if (level > old) {
                // From level 12 to 14, m is 4: an 800 pixel window is filled from the middle 200
                // pixels, starting at x 300.
                frame->StretchBlt(0, 0, W, H, scratch, (W - W / m) / 2, H / 2 - (H / m) / 2, W / m, H / m, kSRCCOPY);
            } else {
                CVRect all(0, 0, W, H);
                frame->EraseBackgrond(all, kAnimBackground);
                // The reverse case: the whole picture is drawn at 1/m of its size in the middle.
                // An unchanged level also comes here with m at 1, a plain copy.
                frame->StretchBlt((W - W / m) / 2, (H - H / m) / 2, W / m, H / m, scratch, 0, 0, W, H, kSRCCOPY);
            }
        }
    } else {
        const int zoomIn = level > old ? 1 : 0;
        for (int n = std::abs(level - old); n > 0; --n) {
            ZoomFrames(zoomIn);
            AfterZoomStep(zoomIn);
        }
    }

    m_bDrawEnabled = 1;
    st.m_nLevel = level;
    st.m_nZoomUnits = GetZoomUnits();
    // Without request, the level and units change but the bound and offset keep their old values,
    // and no layer is asked.
    if (request) {
        CalTheBound();
        CalScreeDif();
        ReqZoomed();
    }
    if (redraw) Post(kMsgRedraw);
    if (level != old) VJava_CallBack(kCallbackLevel, level, 0);
}

// The requests once a zoom has come to rest: tiles first.
void CMapCore::ReqZoomed() {
    ReqLayer(m_pGridLayer);
    ReqTrafficWhenTilesBack();
    ReqLayer(m_pPoiLayer);
    ReqLayer(m_pRouteLayer);
    ReqLayer(m_pBkgLayer);
    ReqLayer(m_pRgcLayer);
    UpdateCity();
}

// Zooms in around p, which keeps its place on the screen. A level above 18 is refused. A level at
// or below the current one skips the loop but still makes the requests, the redraw and the
// callback.
void CMapCore::PointZoom(int level, CVPoint p) {
    CMapStates& st = m_mapStates;
    if (level > 18) return;
    if (m_pRouteLayer) m_pRouteLayer->UpdateData();
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;
    const long long qx = static_cast<long long>(p.x) - st.m_screenRect.left;
    const long long qy = static_cast<long long>(p.y) - st.m_screenRect.top;
    const int n = level - st.m_nLevel;
    for (int step = 0; step < n; ++step) {
        CVDC* frame = FrameDC();
        CVDC* scratch = ScratchDC();
        if (frame && scratch) scratch->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
        m_bDrawEnabled = 0;
        // Only the first level gets stretched frames; later ones go straight to the redraw.
        if (step == 0 && frame && scratch) {
            // The window half the size whose corner is half-way to p.
            const double right = W - (qx / 2.0 + W / 2);
            const double bottom = H - (qy / 2.0 + H / 2);
            // The source window slides towards its final half-size place. With W 800 and qx 600,
            // right is 100, and at e 9 the source starts at 270 and is 440 wide. The tenth
            // position, 300 and 400 wide, is left to the real redraw below.
            for (int e = 1; e <= 9; ++e) {
                CVRect all(0, 0, W, H);
                frame->EraseBackgrond(all, kAnimBackground);
                const double x = e * qx / 20.0, y = e * qy / 20.0;
                frame->StretchBlt(0, 0, W, H, scratch, Trunc(x), Trunc(y), Trunc(W - x - e * right / 10.0),
                                  Trunc(H - y - e * bottom / 10.0), kSRCCOPY);
                Send(kMsgRedraw);
            }
        }
        m_bDrawEnabled = 1;
        // Must be read before the level changes, as it depends on the current scale. Going
        // half-way keeps p in place when the units halve: a target 400 units away at 4 per pixel
        // is 100 pixels off, and the remaining 200 units at 2 per pixel are again 100.
        const CVPoint target = st.ScrPtToGeoPoint(p);
        st.m_center.x = Sat(st.m_center.x + (static_cast<long long>(target.x) - st.m_center.x) / 2);
        st.m_center.y = Sat(st.m_center.y + (static_cast<long long>(target.y) - st.m_center.y) / 2);
        ++st.m_nLevel;
        st.m_nZoomUnits = GetZoomUnits();
        CalTheBound();
        CalScreeDif();
        ReqCache(1);
        Send(kMsgRedraw);
    }
    ReqZoomed();
    Send(kMsgRedraw);
    VJava_CallBack(kCallbackLevel, st.m_nLevel, 0);
}

// Zooms in while bringing p towards the middle of the window, unlike PointZoom, which holds p
// still. If the level is not above the current one, only the requests and the redraw happen.
void CMapCore::MoveZoom(int level, CVPoint p) {
    CMapStates& st = m_mapStates;
    if (level > 18) return;
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;
    CMapScratchDC temp;
    const int n = level - st.m_nLevel;
    if (n > 0) {
        const long long dx = W / 2 - static_cast<long long>(p.x) + st.m_screenRect.left;
        const long long dy = H / 2 - static_cast<long long>(p.y) + st.m_screenRect.top;
        // The pixel shift for one frame, with ten frames' worth per level. For p 200 pixels right
        // of the middle and two levels, dx is -200 and sx is -10, so each level moves the centre
        // 100 pixels right at its own scale.
        const long long sx = dx / (10LL * n), sy = dy / (10LL * n);
        CVDC* frame = FrameDC();
        CVDC* copy = temp.Get(st.m_screenSize);
        if (frame && copy) copy->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
        m_bDrawEnabled = 0;
        for (int i = 0; frame && copy && i <= 9; ++i) {
            CVRect all(0, 0, W, H);
            frame->EraseBackgrond(all, kAnimBackground);
            frame->StretchBlt(0, 0, W, H, copy, Sat(i * (W / 40 - sx)), Sat(i * (H / 40 - sy)), W - 2 * i * (W / 40),
                              H - 2 * i * (H / 40), kSRCCOPY);
            Send(kMsgRedraw);
        }
        for (int step = 0; step < n; ++step) {
            m_bDrawEnabled = 1;
            // Converted before the level goes up, because the ten shifts are counted in pixels of
            // the old scale.
            st.m_center = st.ScrPtToGeoPoint(
                CVPoint(Sat(W / 2 - 10 * sx + st.m_screenRect.left), Sat(H / 2 - 10 * sy + st.m_screenRect.top)));
            ++st.m_nLevel;
            st.m_nZoomUnits = GetZoomUnits();
            CalTheBound();
            CalScreeDif();
            ReqCache(1);
            Send(kMsgRedraw);
            if (step + 1 < n) {
                if (frame && copy) copy->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
                m_bDrawEnabled = 0;
            }
        }
    }
    ReqZoomed();
    Send(kMsgRedraw);
}

// Picks the level by counting how often each side must be halved to fit the window, starting from
// 18, and takes the larger count. A bound of 3000 x 700 on an 800 x 480 window needs 2 and 1
// halvings, giving level 16. ZoomTo applies the lower limit. The centre is not moved.
void CMapCore::ZoomToBound(CVRect bound) {
    // An empty bound at the origin is taken as unset. An empty one elsewhere goes on.
    if ((bound.Width() == 0 || bound.Height() == 0) && bound.left == 0 && bound.top == 0) return;
    const CMapStates& st = m_mapStates;
    long long w = Abs(static_cast<long long>(bound.right) - bound.left);
    long long h = Abs(static_cast<long long>(bound.bottom) - bound.top);
    int cw = 0, ch = 0;
    while (w > st.m_screenSize.cx) {
        w /= 2;
        ++cw;
    }
    while (h > st.m_screenSize.cy) {
        h /= 2;
        ++ch;
    }
    ZoomTo(18 - (cw > ch ? cw : ch), 1, 0, 1);
}

// ---- moves --------------------------------------------------------------------

// One fifth of the remaining distance on each axis; an axis with 5 pixels or
// less left lands on the target at once.
void CMapCore::AnimStep(long long dx, long long dy, int cache) {
    // Expects m_moveTarget to be set, and dx and dy as the pixels left to it. A distance of 30
    // runs 24, 20, 16, 13, 11, 9, 8, 7, 6, 5 and then lands. Above the rest limit a fifth is at
    // least one pixel, so the steps cannot stall on rounding.
    CMapStates& st = m_mapStates;
    const long long z = st.m_nZoomUnits;
    long long sx = 0, sy = 0;
    if (Abs(dx) > kMoveRest)
        sx = dx / 5;
    else
        st.m_center.x = m_moveTarget.x;
    if (Abs(dy) > kMoveRest)
        sy = dy / 5;
    else
        st.m_center.y = m_moveTarget.y;
    // Steps are in pixels, so z turns them into map units. On an axis that has just landed the
    // step is 0 and the target stands.
    st.m_center.x = Sat(st.m_center.x + sx * z);
    st.m_center.y = Sat(st.m_center.y + sy * z);
    CalScreeDif();
    // NeedReCal looks at the view after the new offset is known, so CalScreeDif runs before it,
    // and again once the bound has moved.
    if (NeedReCal()) {
        CalTheBound();
        CalScreeDif();
        ReqCache(cache);
        ReqVectors();
    }
    m_bDrawEnabled = 1;
    Post(kMsgMoveStep);
    Send(kMsgRedraw);
}

// Steps towards the target only if both animate and redraw are set and more than 5 pixels remain
// on an axis; otherwise it jumps. The request flag governs just the tiles and the city. The done
// message is sent here for a short animated move, and by OnMoveTo for a stepped one.
void CMapCore::MoveTo(CVPoint target, int animate, int request, int redraw) {
    CMapStates& st = m_mapStates;
    // Zoom units of 0 would divide by zero below.
    const long long z = st.m_nZoomUnits ? st.m_nZoomUnits : 1;
    const long long dx = (static_cast<long long>(target.x) - st.m_center.x) / z;
    const long long dy = (static_cast<long long>(target.y) - st.m_center.y) / z;
    if (animate && redraw) {
        m_moveTarget = target;
        if (Abs(dx) > kMoveRest || Abs(dy) > kMoveRest) {
            AnimStep(dx, dy, animate);
            return;
        }
    }
    st.m_center = target;
    m_bDrawEnabled = 1;
    CalTheBound();
    CalScreeDif();
    if (request) {
        ReqLayer(m_pGridLayer);
        UpdateCity();
    }
    ReqLayer(m_pPoiLayer);
    ReqLayer(m_pRouteLayer);
    ReqLayer(m_pBkgLayer);
    ReqLayer(m_pRgcLayer);
    ReqTrafficWhenTilesBack();
    if (redraw) Send(kMsgRedraw);
    if (animate) Send(kMsgMoveDone);
}

void CMapCore::MoveTo(_VDPoint target) {
    // The limits are applied while the value is still a double, since converting one out of range
    // is undefined. A NaN comes out of fmin as the upper limit.
    MoveTo(CVPoint(Sat(static_cast<long long>(std::fmax(std::fmin(target.x, 2147483647.0), -2147483648.0))),
                   Sat(static_cast<long long>(std::fmax(std::fmin(target.y, 2147483647.0), -2147483648.0)))),
           1, 1, 1);
}

void CMapCore::MoveToSrcPt(CVPoint screen, int) { MoveTo(m_mapStates.ScrPtToGeoPoint(screen), 1, 1, 1); }

// Measures the remaining distance afresh from m_moveTarget, so a target changed between steps is
// followed from wherever the centre is.
void CMapCore::OnMoveTo() {
    CMapStates& st = m_mapStates;
    const long long z = st.m_nZoomUnits ? st.m_nZoomUnits : 1;
    const long long dx = (static_cast<long long>(m_moveTarget.x) - st.m_center.x) / z;
    const long long dy = (static_cast<long long>(m_moveTarget.y) - st.m_center.y) / z;
    if (Abs(dx) > kMoveRest || Abs(dy) > kMoveRest) {
        AnimStep(dx, dy, 0);
        return;
    }
    st.m_center = m_moveTarget;
    m_bDrawEnabled = 1;
    CalTheBound();
    CalScreeDif();
    ReqAfterMove(1);
    Send(kMsgRedraw);
    Send(kMsgMoveDone);
}

// ---- fling --------------------------------------------------------------------

void CMapCore::MoveSlowDown(CVPoint previous, CVPoint current) {
    // The last drag distance becomes the speed in pixels per step.
    m_flingSpeed = CVPoint(Sat(static_cast<long long>(current.x) - previous.x),
                           Sat(static_cast<long long>(current.y) - previous.y));
    CalTheBound();
    CalScreeDif();
    if (Abs(m_flingSpeed.x) < kFlingStart && Abs(m_flingSpeed.y) < kFlingStart) {
        Req();
        Send(kMsgRedraw);
        return;
    }
    Post(kMsgFling);
}

void CMapCore::OnMoveSlowDown() {
    CMapStates& st = m_mapStates;
    // Requests during the fling must not change what the user chose to see.
    const int shown[3] = {m_pPoiLayer ? m_pPoiLayer->m_bShow : 0, m_pRouteLayer ? m_pRouteLayer->m_bShow : 0,
                          m_pRgcLayer ? m_pRgcLayer->m_bShow : 0};
    int32_t* axes[2] = {&m_flingSpeed.x, &m_flingSpeed.y};
    for (int32_t* v : axes) {
        // An axis at 5 or less is not slowed further: with a speed of (17, 3), y keeps moving 3
        // pixels a step until x has run down. A speed of 40 goes 17, 16 and so on to 5, 143 pixels
        // in 13 steps.
        const long long a = Abs(*v);
        if (a > kMoveRest) *v = Sign(*v) * (a > kFlingMax ? kFlingMax : static_cast<int>(a - 1));
    }
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;
    // The picture follows the finger, so the centre moves the opposite way.
    st.m_center = st.ScrPtToGeoPoint(CVPoint(Sat(W / 2 - static_cast<long long>(m_flingSpeed.x) + st.m_screenRect.left),
                                             Sat(H / 2 - static_cast<long long>(m_flingSpeed.y) + st.m_screenRect.top)));
    CalScreeDif();
    // During the fling only the vector layers are asked; tiles and background wait for the rest
    // branch below.
    if (NeedReCal()) {
        CalTheBound();
        CalScreeDif();
        ReqVectors();
    }
    if (Abs(m_flingSpeed.x) > kMoveRest || Abs(m_flingSpeed.y) > kMoveRest) {
        Post(kMsgFling);
        Send(kMsgRedraw);
    } else {
        ReqAfterMove(1);
        UpdateCity();
        Send(kMsgRedraw);
    }
    if (m_pPoiLayer) m_pPoiLayer->m_bShow = shown[0];
    if (m_pRouteLayer) m_pRouteLayer->m_bShow = shown[1];
    if (m_pRgcLayer) m_pRgcLayer->m_bShow = shown[2];
}

void CMapCore::StopMoveSlow(int jump) {
    // A fling step already posted is not recalled. With zero speed it leaves the centre alone and
    // ends in its rest branch.
    m_flingSpeed = CVPoint();
    // Without a jump the target becomes the present centre, so a move step still on its way finds
    // no distance left.
    if (jump)
        MoveTo(m_moveTarget, 0, 1, 1);
    else
        m_moveTarget = m_mapStates.m_center;
}

// ---- drag shift ---------------------------------------------------------------

void CMapCore::Move(CVPoint from, CVPoint to) {
    CMapStates& st = m_mapStates;
    m_flingSpeed = CVPoint();
    m_bDrawEnabled = 0;
    CVDC* frame = FrameDC();
    CVDC* scratch = ScratchDC();
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;
    // The snapshot and starting offset are taken once per drag, so later calls shift the original
    // picture by the whole distance. A drag from x 100 to 130 lowers the offset by 30 and gives a
    // drag offset of +30.
    if (m_bFirstMove) {
        m_bFirstMove = 0;
        if (frame && scratch) scratch->BitBlt(0, 0, W, H, frame, 0, 0, kSRCCOPY);
        m_savedOffset = st.m_screenOffset;
    }
    st.m_screenOffset.cx = Sat(st.m_screenOffset.cx + static_cast<long long>(from.x) - to.x);
    st.m_screenOffset.cy = Sat(st.m_screenOffset.cy + static_cast<long long>(from.y) - to.y);
    m_dragOffset = CVPoint(Sat(static_cast<long long>(m_savedOffset.cx) - st.m_screenOffset.cx),
                           Sat(static_cast<long long>(m_savedOffset.cy) - st.m_screenOffset.cy));
    if (!frame || !scratch) return;
    CVRect all(0, 0, W, H);
    frame->EraseBackgrond(all, kAnimBackground);
    frame->BitBlt(m_dragOffset.x, m_dragOffset.y, W, H, scratch, 0, 0, kSRCCOPY);
}

// ---- line moves ---------------------------------------------------------------

namespace {

// Path coordinates are hundredths of a map unit; the rest is cut off.
CVPoint GeoPoint(const CComplexPt& g, int part, int index) {
    const _VPoint p = g.GetPartPt(part, index);
    return CVPoint(static_cast<long>(p.x / 100), static_cast<long>(p.y / 100));
}

// Parts are walked from the last one backwards, and points from the end.
int PartAt(const CComplexPt& g, int i, int forward) { return forward ? i : g.GetPartSize() - 1 - i; }

int PointAt(const CComplexPt& g, int part, int b, int forward) {
    return forward ? b : g.GetPartContentSize(part) - 1 - b;
}

}  // namespace

void CMapCore::MoveTo(const CComplexPt& path, int forward) {
    // Types 0 and 1 are treated as points and lead to a move to the first one. Type 2 is walked as
    // a line, and other types are ignored.
    const int type = path.GetType();
    if (type == 1 || (type == 0 && path.GetPartSize() > 0)) {
        if (path.GetPartContentSize(0) > 0) MoveTo(GeoPoint(path, 0, 0), 1, 1, 1);
        return;
    }
    if (type != 2) return;
    CComplexPt* line = m_linePath.Get();
    if (!line) return;
    line->Clean();
    // Thins the line for the current level into m_linePath, which must outlive this call because
    // the later steps read it.
    smooth_dp(&path, m_mapStates.m_nLevel, line);
    const int parts = line->GetPartSize();
    // Too short to walk: one animated move goes straight to the end the walk would reach, the last
    // point forwards or the first backwards.
    if (parts == 1 && line->GetPartContentSize(0) < 4) {
        const int n = line->GetPartContentSize(0);
        if (n > 0) MoveTo(GeoPoint(*line, 0, forward ? n - 1 : 0), 1, 1, 1);
        m_linePath.Free();
        return;
    }
    for (int i = 0; i < parts; ++i) {
        const int part = PartAt(*line, i, forward);
        const int n = line->GetPartContentSize(part);
        if (n < 2) continue;
        MoveTo(GeoPoint(*line, part, forward ? 0 : n - 1), 0, 0, 1);
        // The low 16 bits carry the next point and the high 16 the part, so both must fit. The
        // stride is about a tenth of the part: 35 points give 4, hence points 4, 8 and so on to
        // 32, then the last one.
        Post(kMsgLineStep, static_cast<unsigned int>((n / 10 + 1) | (i << 16)), forward);
        return;
    }
    m_linePath.Free();
}

void CMapCore::OnLineMoveTo(int code, int forward) {
    CComplexPt* line = m_linePath.Current();
    // A step that arrives after the path was freed is dropped.
    if (!line) return;
    const int first = (code >> 16) & 0xFFFF;
    const int b = code & 0xFFFF;
    const int parts = line->GetPartSize();
    for (int i = first; i < parts; ++i) {
        const int part = PartAt(*line, i, forward);
        const int n = line->GetPartContentSize(part);
        if (n > 3 && b < n - 1) {
            MoveTo(GeoPoint(*line, part, PointAt(*line, part, b, forward)), forward, forward, 1);
            Post(kMsgLineStep, static_cast<unsigned int>((b + n / 10 + 1) | (i << 16)), forward);
            return;
        }
        if (n > 0) MoveTo(GeoPoint(*line, part, PointAt(*line, part, n - 1, forward)), 1, 1, 1);
    }
    m_linePath.Free();
}

// ---- keep-move ----------------------------------------------------------------

// Its steps travel on the engine bus, whose router hands them to the map
// control; the user-interface bus has no place for them.
void CMapCore::KeepMove(CVPoint direction) {
    // A second call is ignored while a direction is set; StopKeepMove must clear it first, or two
    // chains of steps would run.
    if (m_keepDir.x || m_keepDir.y) return;
    m_keepDir = direction;
    m_nKeepStep = 0;
    m_dragOffset = CVPoint();
    m_keepDC.Get(m_mapStates.m_screenSize);
    Post(kMsgKeepMove, 0, 0, EMSGTYPE_ENGINE);
}

void CMapCore::OnKeepMove() {
    CMapStates& st = m_mapStates;
    // StopKeepMove only clears the direction. The step still posted arrives here, makes the final
    // requests and posts no more, which ends the chain.
    if (!m_keepDir.x && !m_keepDir.y) {
        m_bDrawEnabled = 1;
        CalTheBound();
        CalScreeDif();
        ReqAfterMove(1);
        UpdateCity();
        Send(kMsgRedraw);
        return;
    }
    const int routeShown = m_pRouteLayer ? m_pRouteLayer->m_bShow : 0;
    if (m_pRouteLayer) m_pRouteLayer->m_bShow = 0;
    m_bDrawEnabled = 0;
    long long c = m_keepDir.x, b = m_keepDir.y;
    // The speed grows by one pixel a step: a direction of 3 moves 3, 4, 5, and -3 moves -3, -4,
    // -5. A zero axis stays at rest.
    if (c) c += Sign(c) * static_cast<long long>(m_nKeepStep);
    if (b) b += Sign(b) * static_cast<long long>(m_nKeepStep);
    ++m_nKeepStep;
    m_dragOffset = CVPoint(Sat(m_dragOffset.x + c), Sat(m_dragOffset.y + b));
    const int W = st.m_screenSize.cx, H = st.m_screenSize.cy;
    st.m_center = st.ScrPtToGeoPoint(CVPoint(Sat(W / 2 - c + st.m_screenRect.left), Sat(H / 2 - b + st.m_screenRect.top)));
    CalScreeDif();
    // Old pixels are shifted until the total reaches half the window, then the layers are drawn
    // afresh. At width 800 and direction 10, that is the 21st step, with 420 pixels.
    if (Abs(m_dragOffset.x) < W / 2 && Abs(m_dragOffset.y) < H / 2) {
        CVDC* frame = FrameDC();
        CVDC* keep = m_keepDC.Get(st.m_screenSize);
        if (frame && keep) {
            CVRect all(0, 0, W, H);
            keep->EraseBackgrond(all, kAnimBackground);
            // Shifted by way of a second surface, so the frame is never copied onto itself and the
            // uncovered strip gets the background.
            keep->BitBlt(Sat(c), Sat(b), W, H, frame, 0, 0, kSRCCOPY);
            frame->BitBlt(0, 0, W, H, keep, 0, 0, kSRCCOPY);
        }
    } else {
        m_bDrawEnabled = 1;
        m_dragOffset = CVPoint();
        CalTheBound();
        CalScreeDif();
        ReqCache(1);
        ReqVectors();
    }
    Send(kMsgRedraw);
    // The route was hidden only for this step's redraw; the user's choice is put back.
    if (m_pRouteLayer) m_pRouteLayer->m_bShow = routeShown;
    Post(kMsgKeepMove, 0, 0, EMSGTYPE_ENGINE);
}

void CMapCore::StopKeepMove() {
    m_keepDir = CVPoint();
    m_nKeepStep = 0;
    m_keepDC.Free();
}

}  // namespace zmengine
