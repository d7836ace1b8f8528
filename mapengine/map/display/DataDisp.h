#ifndef ZMENGINE_DATADISP_H
#define ZMENGINE_DATADISP_H

#include "DrawParam.h"
#include "GeoElement.h"
#include "VDraw.h"

// The feature renderer of the map view: one feature, its points already in
// view pixels, drawn by its draw type and style. Angles are degrees
// clockwise from screen up.
namespace zmengine {

class CDataDisp {
public:
    CDataDisp() {}
    virtual ~CDataDisp() { UnInitMapDisp(); }

    int InitMapDisp(CVString& directory);
    int UnInitMapDisp();

    void DrawGeoElement(CVDC* dc, CGeoElement* e);
    void DrawPointGeoElement(CVDC* dc, CGeoElement* e);
    void DrawLineGeoElement(CVDC* dc, CGeoElement* e);
    void DrawAreaGeoElement(CVDC* dc, CGeoElement* e);
    void DrawTextGeoElement(CVDC* dc, CGeoElement* e);

    void DrawRound(CVDC* dc, int x, int y, int radius, int angle, int opacity);
    void DrawTriangle(CVDC* dc, int x, int y, int size, int offset, int angle, unsigned colour, int opacity);
    void DrawRotateRect(CVDC* dc, int x, int y, int width, int height, int lift, int angle, int opacity);
    void DrawPhone(CVDC* dc, int x, int y, int radius, int heading);
    static _VPoint RotateXY(_VPoint& centre, _VPoint& point, int angle);

    // The direction image that DrawPhone takes for a heading.
    static int PhoneImageId(int heading);

    CDrawParam m_param;
    CVPen m_pen;
    CVBrush m_brush;
};

}  // namespace zmengine

#endif
