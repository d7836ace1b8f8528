#ifndef ZMENGINE_MAPCORE_H
#define ZMENGINE_MAPCORE_H

#include <cstdint>

#include "CMapReqMan.h"
#include "COfflineDataCache.h"
#include "ComplexPt.h"
#include "DataDisp.h"
#include "MapCoreAnim.h"
#include "MapLayerParts.h"
#include "VArray.h"
#include "VDraw.h"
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

// The offline grid downloader as the map core drives it. This one has no
// task: it takes nothing and never asks for a batch.
class CMapGridDownloader {
public:
    virtual ~CMapGridDownloader() {}
    virtual void InitGridMan(CMapReqMan*, COfflineDataCache*) {}
    // The id of the offline batch under way (0: none).
    virtual uint32_t CurrentReqId() const { return 0; }
    virtual int IsImporting() const { return 0; }
    virtual int WriteGridData(const unsigned char*, int, const CVString&, int) { return 0; }
    virtual void DownloadOfflineDataProc(int /*all*/) {}
};

// Where the core finds the current city and the location record; the search
// and location controls come later and stand behind this.
class CMapCityLocator {
public:
    virtual ~CMapCityLocator() {}
    // Non-zero when the city of the square around the centre was taken.
    virtual int UpdateCurrentCity(const _VDPoint&, const _VDPoint&, int) { return 0; }
    virtual tagLocationInfo GetLocationInfo() { return tagLocationInfo(); }
};

enum eMapLayers {
    E_LAYER_GRID = 1,
    E_LAYER_TRAFFIC = 2,
    E_LAYER_POI = 3,
    E_LAYER_FAV_POI = 4,
    E_LAYER_ROUTE = 5,
    E_LAYER_LOC = 6,
    E_LAYER_BKG = 7,
    E_LAYER_RGC = 8,
};

class CMapLayer;
class CGridLayer;
class CVectorLayer;
class CBKGLayer;
class CLocLayer;
class GridReqEx;
class CTrafficReq;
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

    // The largest window side the engine takes. A 16-bit frame of 8192 x 8192
    // is 128 MB, and its tile grid of (8192 / 256 + 2)^2 slots of 128 KB
    // another 148 MB: a larger window is refused rather than half-built.
    static const int kMaxScreenSide = 8192;
    // 1 when a window of w x h pixels is one the engine can hold.
    static int ScreenFits(long long w, long long h) {
        return w > 0 && h > 0 && w <= kMaxScreenSide && h <= kMaxScreenSide ? 1 : 0;
    }

    int Init(CVPoint centre, CVRect screen, int level);
    int UnInit();

    void StartMove();
    void StopMove();

    void ScreenChange(CVRect screen);
    void Req();
    void Draw(CVDC* target);
    void DrawBack(CVDC* dc);
    void ParseData(int requestId, unsigned int message);
    int CanCoverCenter();
    void UpdateCity();
    int ShowLayers(eMapLayers layer, int show);
    void ShowTraffic(int show);
    void ShowPriv(int show, int day, int time);
    void GetPrivTime(int& day, int& time);
    void ResetMap();
    tagLocationInfo GetLocInfo();
    // The downloader the core drives (not owned; null: one with no task).
    void SetGridDownloader(CMapGridDownloader* downloader);
    // The offline data directory of the system information, before Init.
    void SetOfflineDir(const CVString& dir) { m_offlineDir = dir; }
    void SetCityLocator(CMapCityLocator* city) { m_pCity = city; }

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
    // The search control the vector and background layers ask; it may be
    // made before or after the layers, so the layers are linked either way.
    void SetSearchControl(CSearchControl* search);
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
    GridReqEx* m_pGridReq;
    CTrafficReq* m_pTrafficReq;
    CBKGReq* m_pBkgReq;
    CSearchControl* m_pSearch;
    CLocationControl* m_pLocControl;
    int m_bDrawEnabled;
    int m_bFirstMove;

    CMapReqMan m_reqMan;
    COfflineDataCache m_offline;
    CMapGridDownloader m_noDownloader;
    CMapGridDownloader* m_pDownloader;
    tag_MapImgCombin m_combin;
    CVPoint m_cityCentre;
    int m_nCityLevel;
    CMapCityLocator* m_pCity;
    CVDC m_dc;
    CVBitmap m_bitmap;
    CVPen m_gridPen;
    CVString m_offlineDir;
    // The feature renderer the vector layers draw with; its styles are
    // loaded by whoever knows the resource directory (the map control).
    CDataDisp m_disp;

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
    void ReqAfterMove(int tiles);
    void ReqVectors();
    void ReqTrafficWhenTilesBack();
    void ZoomFrames(int zoomIn);
    void AfterZoomStep(int zoomIn);
    void ReqZoomed();
    void ReqCache(int substitutes);
    int TilesBack();
    CVDC* FrameDC();
    CVDC* ScratchDC();

private:
    void ParseTiles(unsigned int message, int traffic);
    void ParseOffline(unsigned int message);
    void SizeGridRequests();
    void ReplaceBitmap();
    void CancelBatch();
    void FillBackground();
};

}  // namespace zmengine

#endif
