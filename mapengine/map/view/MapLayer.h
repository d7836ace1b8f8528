/*
 * Declares the map's layers behind one base, so that a caller can show, request and draw them
 * without knowing their kind. A layer owns its request and drawer objects and lends them the
 * addresses of its own records. It must therefore stay at one address while they are attached, and
 * must not be copied, as two layers would then free the same objects.
 */
#ifndef ZMENGINE_MAPLAYER_H
#define ZMENGINE_MAPLAYER_H

#include "MapLayerParts.h"
#include "VDraw.h"
#include "VMem.h"

// Screen density the host may write; the engine never sets them.
extern int g_nDensityDpi;
// The two axis values count only while g_nDensityDpi is zero.
extern int g_nDpiX;
extern int g_nDpiY;

namespace zmengine {

// Request and drawer objects are engine arrays of one element; the owner
// replaces or drops them with the engine's array deletion.
template <class T>
void ReplaceOwned(T*& slot, T* next) {
    // Setting the object already held must not free it, as the slot goes on pointing to it.
    if (slot != next) V_Delete(slot);
    slot = next;
}

class alignas(8) CMapLayer {
public:
    CMapLayer() : m_bShow(1) {}
    virtual ~CMapLayer() {}
    virtual void Draw(CVDC* dc) = 0;
    virtual void Req() = 0;
    // Returns the layer itself, so that calls can be chained.
    virtual CMapLayer* Show(int show) {
        m_bShow = show;
        return this;
    }

    // Zero hides the layer; every other value shows it.
    int m_bShow;
};

class CGridLayer : public CMapLayer {
public:
    CGridLayer();
    ~CGridLayer() override;
    void Draw(CVDC* dc) override;
    void Req() override;
    CMapLayer* Show(int show) override;
    void SetReqObj(GridReq* req);
    void SetDrawObj(GridDraw* draw);

    GirdDataArray m_tiles;
    GirdShowArray m_show;
    GridDraw* m_pDraw;
    GridReq* m_pReq;
};

class CVectorLayer : public CMapLayer {
public:
    CVectorLayer();
    ~CVectorLayer() override;
    void Draw(CVDC* dc) override;
    void Req() override;
    void SetReqObj(CVectorReq* req, CSearchControl* search);
    void SetDrawObj(CVectorDraw* draw);
    void SetDataType(uint8_t type);
    void UpdateData();
    void SetFavPoiInfo(tag_PoiInfo& poi, uint8_t kind);
    void SetRGCIndex(int index);
    void SetPOIIndex(int index);
    void SetRouteIndex(int plan, uint8_t kind, int index);
    int ClickOnVector(CVPoint screen, Attribute& out);

    // The data as loaded, in hundredths of a map unit; tap tests read it, so it must not be
    // thinned or converted.
    tagDataset m_first;
    // The pixel positions the drawer uses, built anew from the source by the request.
    tagDataset m_shown;
    CVectorReq* m_pReq;
    CVectorDraw* m_pDraw;
    uint8_t m_nDataType;
};

class CBKGLayer : public CMapLayer {
public:
    CBKGLayer();
    ~CBKGLayer() override;
    void Draw(CVDC* dc) override;
    void Req() override;
    void SetReqObj(CBKGReq* req, CSearchControl* search);
    void SetDrawObj(CBKGDraw* draw);
    int ClickOnVector(CVPoint screen, Attribute& out);

    CBKGDraw* m_pDraw;
    CBKGReq* m_pReq;
    // The request empties and refills this list, so no reference into it may be kept across a Req.
    PoiBkgCellArray m_cells;
};

class CLocLayer : public CMapLayer {
public:
    CLocLayer();
    ~CLocLayer() override;
    void Draw(CVDC* dc) override;
    void Req() override;
    void SetReqObj(CLocReq* req, CLocationControl* control);
    void SetDrawObj(CLocDraw* draw);

    CLocReq* m_pReq;
    CLocDraw* m_pDraw;
    tagLocationInfo m_loc;
    tag_CompassInfo m_compass;
};

class CCalDisLayer : public CMapLayer {
public:
    CCalDisLayer();
    ~CCalDisLayer() override;
    void Draw(CVDC* dc) override;
    void Req() override {}
    // The layer only borrows the display object, which must outlive its use here.
    int SetDispObj(CDataDisp* disp);
    int AddDispPoint(CVPoint screen);
    int DelDispPoint();
    int RemoveDispPoint();
    int GetDispPointCnt() const { return m_points.GetSize(); }
    CVArray<int, int>& GetDistanceData(int& total);
    CVArray<CVPoint, CVPoint&>& GetDisMidPoint();

    // Map positions in the order they were added; the legs run between neighbours.
    CVArray<CVPoint, CVPoint&> m_points;
    CVArray<CVPoint, CVPoint&> m_mids;
    CVArray<int, int> m_distances;
    CDataDisp* m_pDisp;
    CVPen m_pen;
    CVBrush m_brush;
    // The total of the last GetDistanceData call; adding or removing points doesn't update it.
    int m_nTotal;
};

// The hit tolerance factor from the host's screen density.
int MapHitFactor();

}  // namespace zmengine

#endif
