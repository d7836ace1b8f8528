#ifndef ZMENGINE_MAPCORE_H
#define ZMENGINE_MAPCORE_H

#include <cstdint>

#include "ComplexPt.h"
#include "CMapReqMan.h"
#include "MapCoreAnim.h"
#include "VArray.h"
#include "VGeometry.h"

namespace zmengine {

// The engine's tile division: truncate, then one lower for any negative
// dividend, so an exact negative multiple lands one column below the floor.
// Tile keys written by earlier versions depend on this.
inline int32_t MapTileDiv(long long value, long long span) {
    long long q = value / span;
    if (value < 0) --q;
    return VWrap(q);
}

// The one view state of the process.
class CMapStates {
public:
    CMapStates();
    ~CMapStates() {}

    CVPoint ScrPtToGeoPoint(CVPoint screen) const;
    CVPoint GeoPointToScrpt(CVPoint map) const;
    CVPoint GeoPointToScrpt(_VDPoint map) const;
    CVPoint Geo100PointToScrpt(CVPoint geo100) const;
    int getZoomUnits(int) { return 0; }

    int32_t m_nViewLeft, m_nViewTop, m_nViewRight, m_nViewBottom;
    int32_t m_nLevel;
    int32_t m_nGridLeft, m_nGridTop, m_nGridRight, m_nGridBottom;
    CVSize m_screenSize;
    CVRect m_screenRect;
    CVPoint m_center;
    CVSize m_screenOffset;
    int32_t m_nZoomUnits;
    int32_t m_nLeftCol, m_nTopRow;
    CVPoint m_gridBottomLeft, m_gridTopRight;
    int32_t m_nReqMinCol, m_nReqMaxCol, m_nReqMinRow, m_nReqMaxRow;

private:
    CVPoint FromGridOffset(long long dx, long long dy) const;
};

class CMapLayer;
class CGridLayer;
class CVectorLayer;
class CBKGLayer;
class CLocLayer;
class GridReq;
class CBKGReq;
class CSearchControl;
class Attribute;
class CVString;
struct tag_PoiInfo;
class CLocationControl;

class CMapCore {
public:
    CMapCore();
    ~CMapCore();

    static CMapStates m_mapStates;

    int Init(CVPoint centre, CVRect screen, int level);
    int UnInit();

    void StartMove();
    void StopMove();

    // Animated moves and zooms; each step of a move or fling is posted and
    // comes back as a separate call.
    void ZoomTo(int level, int request, int animate, int redraw);
    void PointZoom(int level, CVPoint screen);
    void MoveZoom(int level, CVPoint screen);
    void ZoomToBound(CVRect bound);
    void MoveTo(CVPoint target, int animate, int request, int redraw);
    void MoveTo(_VDPoint target);
    void MoveToSrcPt(CVPoint screen, int unused);
    void OnMoveTo();
    void MoveSlowDown(CVPoint previous, CVPoint current);
    void OnMoveSlowDown();
    void StopMoveSlow(int jump);
    void Move(CVPoint from, CVPoint to);
    void MoveTo(const CComplexPt& path, int forward);
    void OnLineMoveTo(int code, int forward);
    void KeepMove(CVPoint direction);
    void OnKeepMove();
    void StopKeepMove();

    // Layer controls.
    void ShowPoi(int show);
    void ShowRGC(int show);
    void ShowRoute(int show);
    void UpdateVectorData(int type);
    void SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind);
    void SetRGCIndex(int index);
    void SetPOIIndex(int index);
    void SetRouteIndex(int plan, uint8_t kind, int index);
    void SetBKGKey(const CVString& keyword);
    void UpDateBKG();
    void UpdateLoc();
    int ClickOnVector(CVPoint screen, Attribute& out);

    int GetZoomUnits();
    CVPoint GeoPointToScrpt(CVPoint map) { return m_mapStates.GeoPointToScrpt(map); }
    CVPoint ScrPtToGeoPoint(CVPoint screen) { return m_mapStates.ScrPtToGeoPoint(screen); }

    void CalTheBound();
    void CalScreeDif();
    int NeedReCal();

    // Stores the screen in the view state and sizes the tile grid to it.
    void SetScreen(const CVRect& screen);

    CVList<CMapLayer*, CMapLayer*> m_layers;
    int m_nGridCols;
    int m_nGridRows;
    CGridLayer* m_pGridLayer;
    CGridLayer* m_pTrafficLayer;
    CVectorLayer* m_pPoiLayer;
    CVectorLayer* m_pRouteLayer;
    CBKGLayer* m_pBkgLayer;
    CVectorLayer* m_pRgcLayer;
    CLocLayer* m_pLocLayer;
    GridReq* m_pGridReq;
    GridReq* m_pTrafficReq;
    CBKGReq* m_pBkgReq;
    CSearchControl* m_pSearch;
    CLocationControl* m_pLocControl;
    int m_bDrawEnabled;
    int m_bFirstMove;

    // Animation state.
    CVPoint m_flingSpeed;
    CVPoint m_keepDir;
    int m_nKeepStep = 0;
    CVPoint m_dragOffset;
    int m_bAnimAllowed = 1;
    CVSize m_savedOffset;
    CVPoint m_moveTarget;
    CMapScratchDC m_keepDC;
    CMapLinePath m_linePath;
    CMapScratchDC m_scratchDC;

    void AnimStep(long long dx, long long dy, int cache);
    void ArriveAt(CVPoint target, int request, int redraw, int finished);
    void ReqAfterMove(int tiles);
    void ReqVectors();
    void ReqTrafficWhenTilesBack();
    void ZoomFrames(int zoomIn);
    void AfterZoomStep(int zoomIn);
    void ReqZoomed();
    void ReqCache(int substitutes);
    int TilesBack();

    // Until the tile and drawing work is merged (PendingCore.cpp).
    void Req();
    void UpdateCity();
    void ScreenChange(CVRect screen);
    void Draw(CVDC* target);
    void ParseData(int requestId, unsigned int message);
    CMapReqMan m_reqMan;
    CMapScratchDC m_offDC;
    CVDC* FrameDC();
    CVDC* ScratchDC();
};

}  // namespace zmengine

#endif
