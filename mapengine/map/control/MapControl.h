#ifndef ZMENGINE_MAPCONTROL_H
#define ZMENGINE_MAPCONTROL_H

#include <cstdint>

#include "MapCore.h"
#include "OLGridMan.h"
#include "VString.h"

namespace zmengine {

class Attribute;

// The map view as the rest of the engine sees it: one core plus the touch
// state of a single-finger drag, its fling and the double tap.
class CMapControl {
public:
    // A second touch-down within this time and distance of the last tap
    // zooms in instead of dragging.
    static const unsigned int kDoubleTapMs = 500;
    static const int kDoubleTapPx = 50;

    // The offline engine the grid downloader takes its tasks from, the
    // stored download permission and the downloader's timer and messages.
    explicit CMapControl(IOLCommand* offline = nullptr, int permission = 0, IOLGridTimer* timer = nullptr);
    ~CMapControl();

    int Init(CVPoint centre, CVRect screen, int level);
    int UnInit();

    int OnLButtonDown(CVPoint point);
    int OnMouseMove(CVPoint point);
    int OnLButtonUp(CVPoint point);
    long MsgProc(unsigned int message, unsigned int wparam, long lparam);

    int OnSizeChange(CVRect rect);
    void DrawMap(CVDC* dc);
    int GetZoomLevel() const;
    CVPoint GetMapCenter() const;
    CVRect GetMapViewRect() const;
    tagMBR GetViewBound() const;

    void ZoomTo(int level, int animate, int redraw) { m_core.ZoomTo(level, 1, animate, redraw); }
    void ZoomIn(int n) { ZoomTo(GetZoomLevel() + n, 1, 1); }
    void ZoomOut(int n) { ZoomTo(GetZoomLevel() - n, 1, 1); }
    void PointZoom(int level, CVPoint p) { m_core.PointZoom(level, p); }
    void MoveZoom(int level, CVPoint p) { m_core.MoveZoom(level, p); }
    void ZoomToBound(CVRect bound) { m_core.ZoomToBound(bound); }
    void MoveTo(CVPoint p, int animate, int request, int redraw) { m_core.MoveTo(p, animate, request, redraw); }
    void MoveTo(const CComplexPt& path, int forward);
    void MoveToScrPt(CVPoint p) { m_core.MoveToSrcPt(p, 1); }
    void MoveSlowDown(CVPoint previous, CVPoint current) { m_core.MoveSlowDown(previous, current); }
    void Move(CVPoint from, CVPoint to) { m_core.Move(from, to); }
    void StopMoveSlow(int jump) { m_core.StopMoveSlow(jump); }

    int ShowLayers(eMapLayers layer, int show) { return m_core.ShowLayers(layer, show); }
    void ShowTraffic(int show) { m_core.ShowTraffic(show); }
    void ResetMap() { m_core.ResetMap(); }
    void MoveToLoc();
    void ShowPoi(int show) { m_core.ShowPoi(show); }
    void ShowRGC(int show) { m_core.ShowRGC(show); }
    void ShowRoute(int show) { m_core.ShowRoute(show); }
    void UpDateBKG() { m_core.UpDateBKG(); }
    void SetBKGKey(const CVString& key) { m_core.SetBKGKey(key); }
    void SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind) { m_core.SetFavPoiInfo(poi, kind); }
    void SetRGCIndex(int index) { m_core.SetRGCIndex(index); }
    void SetPoiIndex(int index) { m_core.SetPOIIndex(index); }
    void SetRouteIndex(int plan, uint8_t kind, int index) { m_core.SetRouteIndex(plan, kind, index); }
    void UpdateVectorData(int type) { m_core.UpdateVectorData(type); }
    int ClickOnVector(CVPoint p, Attribute& out) { return m_core.ClickOnVector(p, out); }

    // 1 for the cities with live traffic (GBK names, whole-string match).
    static int CityHasITS(const CVString& name);

    CMapCore m_core;
    // The offline grid downloader the core drives: engine message 8013 and
    // timer 1005 go to it.
    COLGridMan m_gridMan;
    // The marker images of the module directory, registered for the drawers
    // while this control is in use.
    CDispImgResMan m_imgRes;
    int m_bDragging;
    CVPoint m_dragStart;
    CVPoint m_current;
    CVPoint m_previous;
    CVPoint m_lastTap;
    unsigned int m_nLastTapTime;

    CMapControl(const CMapControl&) = delete;
    CMapControl& operator=(const CMapControl&) = delete;

private:
    // The point relative to the window's origin.
    CVPoint InWindow(CVPoint point) const;
};

}  // namespace zmengine

#endif
