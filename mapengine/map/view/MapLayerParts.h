/*
 * Defines the records that pass between a layer, its request and its drawer, and the base classes
 * of those two helpers. The layer calls SetData or sets the pointers, the setters store what to
 * fetch next, Req fills the records and Draw reads them. The helpers own none of the records they
 * point to, so the layer has to outlive them.
 */
#ifndef ZMENGINE_MAPLAYERPARTS_H
#define ZMENGINE_MAPLAYERPARTS_H

#include <cstdint>

#include "GeoElement.h"
#include "GridReq.h"
#include "ResultRecords.h"
#include "VArray.h"
#include "VDraw.h"
#include "VMap.h"

// The records a layer shares with its request and drawer, and the request and
// drawer interfaces.
// The bases are 8-aligned so that an engine array made for a derived class
// is laid out as one made for its base, which is what the owner frees.
namespace zmengine {

class CVDC;
class CDataDisp;
class CSearchControl;
class CLocationControl;

// The unit of the points depends on the set: hundredths of a map unit in a source, pixels in a
// shown one. The box is copied to the shown set without conversion.
struct tagDataset {
    tagMBR mbr;
    CVArray<CGeoElement, CGeoElement&> elements;
};

// Must stay plain data: the layer clears it with memset, which would break a member that has a
// constructor.
struct tagLocationInfo {
    uint8_t source;
    uint8_t state;
    int32_t mcc, mnc, lac, cellId;
    double x, y;
    double longitude, latitude;
    int32_t radius;
    int32_t direction, speed, altitude;
    int16_t count;
};

// Nothing in this system fills the compass record.
struct tag_CompassInfo {
    int32_t words[4];
};

typedef CVArray<tag_PoiBkgDataElem, tag_PoiBkgDataElem&> PoiBkgCellArray;

// Loads the source only when the data is marked as changed, but rebuilds the shown set on each
// Req. The index setters just store values, which Req compares or reads later.
class alignas(8) CVectorReq {
public:
    virtual ~CVectorReq() {}
    virtual void Req();
    void SetData(tagDataset* source, tagDataset* shown, CSearchControl* search) {
        m_pSource = source;
        m_pShown = shown;
        m_pSearch = search;
    }
    void SetDataType(uint8_t type) { m_nDataType = type; }
    void SetPOIIndex(int index) { m_nPoiIndex = index; }
    void SetRGCIndex(int index) { m_nRgcIndex = index; }
    void SetRouteIndex(int plan, uint8_t kind, int index) {
        m_nRoutePlan = plan;
        m_nFocusKind = kind;
        m_nFocusIndex = index;
    }
    void SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind) {
        m_favPoi = poi;
        m_nFavKind = kind;
    }

    tagDataset* m_pSource = nullptr;
    tagDataset* m_pShown = nullptr;
    tagDataset m_simple;  // the source thinned for the level it was built at
    // For routes the focus is kept between requests and rebuilt when another one is asked for; for
    // POIs it is fetched each time.
    tagDataset m_focus;
    CSearchControl* m_pSearch = nullptr;
    // Starts at 1 so that the first Req with a search control loads the data.
    int m_bDataChanged = 1;
    // Picks the loader in Req, from 1 to 7; any other value gives an empty set.
    uint8_t m_nDataType = 0;
    int m_nRoutePlan = 0;
    // The value asked for and the value built both start at 255, so no focus is fetched until
    // SetRouteIndex asks for one.
    uint8_t m_nFocusKind = 255;
    int m_nFocusIndex = 0;
    int m_nBuiltPlan = 0;
    uint8_t m_nBuiltKind = 255;
    int m_nBuiltIndex = 0;
    int m_nPoiIndex = 0;
    int m_nRgcIndex = 0;
    tag_PoiInfo m_favPoi;
    uint8_t m_nFavKind = 0;
};

class alignas(8) CVectorDraw {
public:
    virtual ~CVectorDraw() {}
    virtual void Draw(CVDC* dc);
    virtual void SetData(tagDataset* source, tagDataset* shown) {
        m_pSource = source;
        m_pShown = shown;
    }
    void SetDispObj(CDataDisp* disp) { m_pDisp = disp; }

    tagDataset* m_pSource = nullptr;
    tagDataset* m_pShown = nullptr;
    CDataDisp* m_pDisp = nullptr;
};

class alignas(8) CBKGReq {
public:
    CBKGReq() : m_states(10) {}
    virtual ~CBKGReq() {}
    virtual void Req();
    void CalBKGQurry();
    void CaltheURLArr();

    PoiBkgCellArray* m_pCells = nullptr;
    // The cells still to be fetched from the net after the cache was asked.
    PoiBkgCellArray m_missing;
    // With no columns or no rows there are no keys, and so no cell is requested.
    int m_nGridCols = 0;
    int m_nGridRows = 0;
    // Keyed "column_row". Null means the cell may be taken, 2 that the current pass has taken it.
    CVMapStringToPtr m_states;
    CSearchControl* m_pSearch = nullptr;
    // While this is empty, Req returns at once and leaves the cells as they are.
    CVString m_keyword;
};

class alignas(8) CBKGDraw {
public:
    virtual ~CBKGDraw() {}
    virtual void Draw(CVDC* dc);

    PoiBkgCellArray* m_pCells = nullptr;
};

class alignas(8) CLocReq {
public:
    virtual ~CLocReq() {}
    virtual void Req();
    void SetData(tagLocationInfo* loc, tag_CompassInfo* compass, CLocationControl* control) {
        m_pLoc = loc;
        m_pCompass = compass;
        m_pControl = control;
    }

    tagLocationInfo* m_pLoc = nullptr;
    tag_CompassInfo* m_pCompass = nullptr;
    CLocationControl* m_pControl = nullptr;
};

class alignas(8) CLocDraw {
public:
    virtual ~CLocDraw() {}
    // The location is not drawn in this system.
    virtual void Draw(CVDC*) {}
    // Also makes the pen and brush, so a drawer that never gets its data has neither.
    void SetData(tagLocationInfo* loc, tag_CompassInfo* compass) {
        m_pLoc = loc;
        m_pCompass = compass;
        m_pen.CreatePen(0, 1, 0xBF1F);
        m_brush.CreateSolidBrush(0xBF1F);
    }
    void SetDispObj(CDataDisp* disp) { m_pDisp = disp; }

    tagLocationInfo* m_pLoc = nullptr;
    tag_CompassInfo* m_pCompass = nullptr;
    CDataDisp* m_pDisp = nullptr;
    CVPen m_pen;
    CVBrush m_brush;
};

}  // namespace zmengine

#endif
