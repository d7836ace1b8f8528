#ifndef ZMENGINE_MAPCORE_H
#define ZMENGINE_MAPCORE_H

#include <cstdint>

#include "ComplexPt.h"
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
};

}  // namespace zmengine

#endif
