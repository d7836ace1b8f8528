/*
 * Turns one map feature into drawing calls on a device context. DrawGeoElement picks a drawer by
 * draw type; that drawer looks up the feature's style in m_param and draws nothing when there is
 * none. Point features and the phone marker borrow images from the shared resource manager and
 * hand them back after the copy. InitMapDisp has to run first, since it fills the style tables and
 * creates the pen and brush that DrawRound selects.
 */
#include "DataDisp.h"

#include <cmath>

namespace zmengine {

namespace {

const float kPi = 3.1415927f;

// Sine and cosine are snapped to millionths: the single-precision pi puts
// right angles and multiples of 30 degrees an ulp beside 0, 1/2 and 1, and
// which side a library or build lands on would move a truncated offset by a
// pixel.
double Snap(double v) { return std::round(v * 1e6) / 1e6; }

struct Trig {
    explicit Trig(int degrees) {
        const double t = degrees * static_cast<double>(kPi) / 180.0;
        sin = Snap(std::sin(t));
        cos = Snap(std::cos(t));
    }
    double sin, cos;
};

// The point at distance r in direction a from p.
_VPoint Toward(_VPoint p, double r, int a) {
    // Screen y grows downwards, hence the minus on the cosine. Offsets are cut towards zero: r 10
    // at 120 degrees gives +8 and +5.
    const Trig t(a);
    return {p.x + static_cast<int32_t>(r * t.sin), p.y + static_cast<int32_t>(-r * t.cos)};
}

// Styles whose image stands on its point with the bottom edge; the others are centred on it.
bool IsPin(int style) { return (style >= 1 && style <= 10) || style == 23 || style == 24; }

template <class F>
void EachPoint(CGeoElement* e, F&& f) {
    for (int i = 0; i < e->geometry.GetPartSize(); ++i) {
        CVArray<_VPoint, _VPoint>* part = e->geometry.GetPart(i);
        for (int j = 0; part && j < part->GetSize(); ++j) f((*part)[j]);
    }
}

template <class F>
void EachPart(CGeoElement* e, F&& f) {
    for (int i = 0; i < e->geometry.GetPartSize(); ++i) {
        CVArray<_VPoint, _VPoint>* part = e->geometry.GetPart(i);
        // Empty parts are skipped, so f can rely on at least one point.
        if (part && part->GetSize() > 0) f(part->GetData(), part->GetSize());
    }
}

// Restores the context's pen and brush as they were when it was made.
class Selection {
public:
    explicit Selection(CVDC* dc) : m_dc(dc), m_pen(dc->GetCurrentPen()), m_brush(dc->GetCurrentBrush()) {}
    ~Selection() {
        GDISelectPen(m_dc->GetHandle(), m_pen);
        GDISelectBrush(m_dc->GetHandle(), m_brush);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    CVDC* m_dc;
    void* m_pen;
    void* m_brush;
};

// Copies an image of the resource manager with its top-left at (x, y).
void Blit(CVDC* dc, CVBitmap* image, int x, int y, int w, int h) {
    if (image && image->Bitmap()) dc->BitBlt(x, y, w, h, image->Bitmap(), 0, 0, kSRCCOPY);
}

}  // namespace

int CDataDisp::InitMapDisp(CVString& directory) {
    if (!m_param.InitDrawParam(directory)) return 0;
    // Line style 63 is the fourth record of the line table (63 - 60 = 3); a shorter table falls
    // back to the fixed colour.
    const tagLineStyle* s = m_param.GetLineDrawParam(63);
    m_pen.CreatePen(0, 1, s ? static_cast<unsigned long>(s->colour) : 0x3B5Bul);
    m_brush.CreateSolidBrush(0xFFDF);
    return 1;
}

int CDataDisp::UnInitMapDisp() {
    m_param.UnInitDrawParam();
    m_pen.DeletePen();
    m_brush.DeleteBrush();
    return 1;
}

void CDataDisp::DrawGeoElement(CVDC* dc, CGeoElement* e) {
    if (!dc || !e) return;
    switch (e->attr.drawType) {
        case 1: DrawPointGeoElement(dc, e); break;
        case 2: DrawLineGeoElement(dc, e); break;
        case 3: DrawAreaGeoElement(dc, e); break;
        case 4: DrawTextGeoElement(dc, e); break;
        default: break;
    }
}

void CDataDisp::DrawPointGeoElement(CVDC* dc, CGeoElement* e) {
    const PointStyle* s = m_param.GetPointDrawParam(e->attr.style);
    if (!s) return;
    // Style 20 is drawn, not copied from an image, so it is handled before the manager is needed;
    // the style's width serves as the radius.
    if (e->attr.style == 20) {
        EachPoint(e, [&](const _VPoint& p) { DrawRound(dc, p.x, p.y, s->width, e->attr.angle, 255); });
        return;
    }
    CDispImgResMan* man = GetDispImgResMan();
    if (!man) return;
    int iw = 0, ih = 0;
    ERESTYPE type = RES_BMP;
    CVBitmap* image = man->GetImgResHandle(s->srcId, iw, ih, type);
    if (!image) return;
    const int w = s->width, h = s->height;
    const bool pin = IsPin(e->attr.style);
    // A 24 by 30 image at (100, 100) gets its top-left at (88, 70) as a pin and at (88, 85)
    // otherwise.
    EachPoint(e, [&](const _VPoint& p) { Blit(dc, image, p.x - w / 2, pin ? p.y - h : p.y - h / 2, w, h); });
    // Pairs with GetImgResHandle above: an image that is not resident was loaded for this call and
    // is dropped again here.
    man->DestroyImgRes(s->srcId);
}

void CDataDisp::DrawLineGeoElement(CVDC* dc, CGeoElement* e) {
    const tagLineStyle* s = m_param.GetLineDrawParam(e->attr.style);
    if (!s) return;
    CVPen pen;
    pen.CreatePen(0, static_cast<unsigned char>(s->weight & 0xFF), static_cast<unsigned long>(s->colour));
    // The file's opacity is meant to lie in 0..1; beyond it the byte saturates.
    const float a = s->opacity * 255;
    // An opacity of 0.5 gives 127.5 and so 127; negative values and NaN end at 0.
    const unsigned char alpha = a >= 255 ? 255 : a > 0 ? static_cast<unsigned char>(a) : 0;
    // Declared after the pen and so destroyed before it: the context has its old pen back by the
    // time the local one goes.
    Selection keep(dc);
    dc->SelectObject(&pen);
    EachPart(e, [&](_VPoint* pts, int n) { dc->Polyline(pts, n, alpha); });
}

void CDataDisp::DrawAreaGeoElement(CVDC* dc, CGeoElement* e) {
    const tagSurfaceStyle* surface = m_param.GetSurfaceDrawParam(e->attr.style);
    // The outline comes from the line table through the surface's lineStyle. Without that line
    // style the fill is not drawn either.
    const tagLineStyle* line = surface ? m_param.GetLineDrawParam(surface->lineStyle) : nullptr;
    if (!line) return;
    CVPen pen;
    pen.CreatePen(line->dashStyle, static_cast<unsigned char>(line->weight & 0xFF),
                  static_cast<unsigned long>(line->colour));
    CVBrush brush;
    brush.CreateSolidBrush(static_cast<unsigned long>(surface->fillColour));
    Selection keep(dc);
    dc->SelectObject(&pen);
    dc->SelectObject(&brush);
    EachPart(e, [&](_VPoint* pts, int n) { dc->Polygon(pts, n, 255); });
}

void CDataDisp::DrawTextGeoElement(CVDC* dc, CGeoElement* e) {
    const tagTextStyle* s = m_param.GetTextDrawParam(e->attr.style);
    if (!s) return;
    const CVString face("MSYH.TTF");
    CVFont font;
    font.CreateFont(s->fontSize, s->fontSize, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face);
    void* oldFont = dc->SelectObject(&font);
    const long oldColour = dc->SetTextColor(static_cast<unsigned long>(s->textColour));
    EachPoint(e, [&](const _VPoint& p) {
        const CVSize extent = dc->GetTextExtent(e->attr.name);
        _VRect r = {p.x, p.y, p.x + extent.cx, p.y + extent.cy};
        dc->DrawText(e->attr.name, &r, 0);
    });
    // Colour and font are put back by hand, as Selection covers just pen and brush; this has to
    // happen while the local font still exists.
    dc->SetTextColor(static_cast<unsigned long>(oldColour));
    GDISelectFont(dc->GetHandle(), oldFont);
}

void CDataDisp::DrawRound(CVDC* dc, int x, int y, int r, int a, int opacity) {
    if (!dc) return;
    Selection keep(dc);
    dc->SelectObject(&m_pen);
    dc->SelectObject(&m_brush);
    const unsigned char alpha = static_cast<unsigned char>(opacity);
    dc->Ellipse(x - r, y - r, x + r, y + r, alpha);
    const double g = static_cast<int>(0.6 * r);
    const _VPoint c = {x, y};
    // The three angles are a - 120, a and a + 120, wrapped by a full turn where needed. With r 10
    // and a 90 at (100, 100), g is 6 and the open line runs (97, 95), (106, 100), (97, 105), an
    // arrow pointing right.
    _VPoint chevron[3] = {Toward(c, g, a <= 120 ? a + 240 : a - 120), Toward(c, g, a > 360 ? a - 360 : a),
                          Toward(c, g, a > 240 ? a - 240 : a + 120)};
    dc->Polyline(chevron, 3, alpha);
}

void CDataDisp::DrawTriangle(CVDC* dc, int x, int y, int s, int d, int a, unsigned colour, int opacity) {
    if (!dc) return;
    if (a > 360) a -= 360;
    const _VPoint c = Toward({x, y}, d, a);
    // An arrowhead: the tip lies 2s ahead of c, the two tails s away behind it, and c itself as
    // fourth corner makes the notch. Only the brush is replaced, so the pen is the one the context
    // holds.
    _VPoint pts[4] = {Toward(c, s, a - 120), Toward(c, 2.0 * s, a), Toward(c, s, a + 120), c};
    CVBrush brush;
    brush.CreateSolidBrush(colour);
    Selection keep(dc);
    dc->SelectObject(&brush);
    dc->Polygon(pts, 4, static_cast<unsigned char>(opacity));
}

void CDataDisp::DrawRotateRect(CVDC* dc, int x, int y, int w, int h, int lift, int a, int opacity) {
    if (!dc) return;
    _VPoint c = {x, y};
    const int top = y - lift - h / 2, left = x - w / 2;
    _VPoint corners[4] = {{left, top}, {left + w, top}, {left + w, top + h}, {left, top + h}};
    // The upright box, centred lift pixels above (x, y), is swung around that point. With lift 30
    // and a 90 its centre moves from 30 above to 30 right.
    for (_VPoint& p : corners) p = RotateXY(c, p, a);
    dc->Polygon(corners, 4, static_cast<unsigned char>(opacity));
}

int CDataDisp::PhoneImageId(int heading) {
    // Adding 10 centres the 20-degree sectors on their headings, and the second modulo brings
    // negative headings into range. 350 to 369 give image 110, 349 gives 127 and -30 also gives
    // 127.
    const int k = (((heading + 10) % 360) + 360) % 360 / 20;
    return 110 + k;
}

void CDataDisp::DrawPhone(CVDC* dc, int x, int y, int r, int heading) {
    CDispImgResMan* man = GetDispImgResMan();
    if (!dc || !man) return;
    const int id = PhoneImageId(heading);
    int w = 0, h = 0;
    ERESTYPE type = RES_BMP;
    CVBitmap* image = man->GetImgResHandle(static_cast<unsigned long>(id), w, h, type);
    if (!image) return;
    _VPoint c = {x, y};
    _VPoint top = {x, y - r - h / 2};
    // Turns by the image's own 20-degree step, not by the exact heading, so that position and
    // picture agree. Before turning, the image's lower edge lies r above the centre.
    const _VPoint centre = RotateXY(c, top, 20 * (id - 110));
    Blit(dc, image, centre.x - w / 2, centre.y - h / 2, w, h);
    man->DestroyImgRes(static_cast<unsigned long>(id));
}

_VPoint CDataDisp::RotateXY(_VPoint& c, _VPoint& p, int a) {
    const Trig t(a);
    const double dx = p.x - c.x, dy = c.y - p.y;
    return {c.x + static_cast<int32_t>(dx * t.cos + dy * t.sin), c.y - static_cast<int32_t>(-dx * t.sin + dy * t.cos)};
}

}  // namespace zmengine
