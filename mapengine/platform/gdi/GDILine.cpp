#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "GDIInternal.h"
#include "GDIWork.h"

namespace zmengine {

using namespace gdi;

namespace {

bool NullPen(const tagGDIPEN* p) { return !p || p->nStyle == 5 || p->nWidth == 0; }

// Walks a one-pixel line as the smooth and the dotted forms share it; only
// steps whose index is a multiple of every are drawn.
int SmoothLine(void* handle, int x0, int y0, int x1, int y1, unsigned long colour, int every) {
    if (!handle) return 0;
    tagGDIDC* dc = DC(handle);
    tagGDIBITMAP* bmp = dc->pBitmap;
    if (!bmp || bmp->bmBitsPixel != 16) return 0;
    _VPoint a{VAdd(x0, dc->nViewportX), VAdd(y0, dc->nViewportY)};
    _VPoint b{VAdd(x1, dc->nViewportX), VAdd(y1, dc->nViewportY)};
    if (!GDIClipLine(_VRect{0, 0, bmp->bmWidth, bmp->bmHeight}, a, b, &a, &b)) return 0;
    if (b.x < a.x) std::swap(a, b);
    const int clipL = std::max(dc->nClipLeft, 0), clipT = std::max(dc->nClipTop, 0);
    const int clipR = std::min(dc->nClipRight, static_cast<int>(bmp->bmWidth));
    const int clipB = std::min(dc->nClipBottom, static_cast<int>(bmp->bmHeight));
    const unsigned c = static_cast<uint16_t>(colour);
    auto plot = [&](int x, int y, unsigned w) {
        if (x < clipL || x >= clipR || y < clipT || y >= clipB) return;
        uint16_t* p = Row(bmp, y) + x;
        *p = w >= 1024 ? static_cast<uint16_t>(c) : Blend1024(c, *p, w);
    };
    const int dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int major = xMajor ? std::abs(dx) : std::abs(dy);
    const int minor = xMajor ? std::abs(dy) : std::abs(dx);
    const int slope = major ? static_cast<int>((static_cast<long long>(minor) << 10) / major) : 0;
    const int majorStep = xMajor ? 1 : (dy < 0 ? -1 : 1);
    const int minorStep = xMajor ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
    int ma = xMajor ? a.x : a.y, mi = xMajor ? a.y : a.x;
    int f = 512;
    for (int i = 0; i <= major; ++i, ma += majorStep) {
        if (i % every == 0) {
            if (i == 0 || f == 512) {
                xMajor ? plot(ma, mi, 1024) : plot(mi, ma, 1024);
            } else {
                const unsigned w = static_cast<unsigned>(1024 - std::abs(f - 512));
                const int nb = f > 512 ? mi + minorStep : mi - minorStep;
                if (xMajor) {
                    plot(ma, mi, w);
                    plot(ma, nb, 1024 - w);
                } else {
                    plot(mi, ma, w);
                    plot(nb, ma, 1024 - w);
                }
            }
        }
        f += slope;
        if (f >= 1024) {
            mi += minorStep;
            f -= 1024;
        }
    }
    return 1;
}

// Direction of a segment scaled to the half width h, in integer steps.
_VPoint Direction(long long dx, long long dy, long long h) {
    const bool xLonger = std::llabs(dx) >= std::llabs(dy);
    const long long lon = xLonger ? dx : dy, sh = xLonger ? dy : dx;
    const long long ratio = sh * 256 / std::llabs(lon);
    long long length = static_cast<long long>(std::sqrt(static_cast<double>(ratio * ratio + 65536)));
    if (length < 1) length = 1;
    const long long along = (lon < 0 ? -1 : 1) * (h * 256 / length);
    const long long across = ratio * h / length;
    return xLonger ? _VPoint{VWrap(along), VWrap(across)} : _VPoint{VWrap(across), VWrap(along)};
}

inline int Cap(long long v) { return VWrap((v * 181) >> 8); }

// Outline of a wide polyline: half-octagon caps, bevel joins.
int WidePolyline(tagGDIDC* dc, const _VPoint* in, int count, bool pixels, long long h, unsigned long colour,
                 unsigned char alpha) {
    if (!in || count < 2 || h <= 0) return 1;
    GDIWorkPool* pool = GDIWorkPool::Of(dc);
    if (!pool) return 0;
    // Points in 24.8 without repeats, then the outline: 10 + 4 per interior point.
    const size_t outlineSize = 10 + 4 * static_cast<size_t>(count);
    _VPoint* buf = static_cast<_VPoint*>(pool->Outline((static_cast<size_t>(count) + outlineSize) * sizeof(_VPoint)));
    if (!buf) return 0;
    _VPoint* p = buf;
    _VPoint* o = buf + count;
    int m = 0;
    for (int i = 0; i < count; ++i) {
        _VPoint q = pixels ? _VPoint{VWrap(static_cast<long long>(in[i].x) * 256), VWrap(static_cast<long long>(in[i].y) * 256)}
                           : in[i];
        if (m > 0 && q == p[m - 1]) continue;
        p[m++] = q;
    }
    if (m < 2) return 1;
    const int segs = m - 1;
    auto D = [&](int s) {
        return Direction(static_cast<long long>(p[s + 1].x) - p[s].x, static_cast<long long>(p[s + 1].y) - p[s].y, h);
    };
    auto add = [](const _VPoint& a, long long x, long long y) { return _VPoint{VAdd(a.x, x), VAdd(a.y, y)}; };
    int k = 0;
    {
        const _VPoint d = D(segs - 1), n{-d.y, d.x};
        const _VPoint& e = p[m - 1];
        o[k++] = add(e, -n.x, -n.y);
        o[k++] = add(e, Cap(static_cast<long long>(d.x) - n.x), Cap(static_cast<long long>(d.y) - n.y));
        o[k++] = add(e, d.x, d.y);
        o[k++] = add(e, Cap(static_cast<long long>(d.x) + n.x), Cap(static_cast<long long>(d.y) + n.y));
        o[k++] = add(e, n.x, n.y);
    }
    for (int v = m - 2; v >= 1; --v) {
        const _VPoint df = D(v), dp = D(v - 1);
        o[k++] = add(p[v], -df.y, df.x);
        o[k++] = add(p[v], -dp.y, dp.x);
    }
    {
        const _VPoint d = D(0), n{-d.y, d.x};
        const _VPoint& s = p[0];
        o[k++] = add(s, n.x, n.y);
        o[k++] = add(s, Cap(static_cast<long long>(n.x) - d.x), Cap(static_cast<long long>(n.y) - d.y));
        o[k++] = add(s, -d.x, -d.y);
        o[k++] = add(s, Cap(-static_cast<long long>(n.x) - d.x), Cap(-static_cast<long long>(n.y) - d.y));
        o[k++] = add(s, -n.x, -n.y);
    }
    for (int v = 1; v <= m - 2; ++v) {
        const _VPoint dp = D(v - 1), df = D(v);
        o[k++] = add(p[v], dp.y, -dp.x);
        o[k++] = add(p[v], df.y, -df.x);
    }
    GDIFillPolygonSmoothAlpha(dc, o, k, colour, alpha);
    return 1;
}

}  // namespace

int GDIDrawLineOneWidthSmooth(void* dc, int x0, int y0, int x1, int y1, unsigned long colour) {
    return SmoothLine(dc, x0, y0, x1, y1, colour, 1);
}

int GDIDrawLineOneWidthSmoothStyle(void* dc, int x0, int y0, int x1, int y1, unsigned long colour) {
    return SmoothLine(dc, x0, y0, x1, y1, colour, 3);
}

int GDIDrawLine(void* handle, int x0, int y0, int x1, int y1, unsigned char alpha) {
    if (!handle || !DC(handle)->pPen) return 0;
    const tagGDIPEN* pen = DC(handle)->pPen;
    if (pen->nWidth == 0) return 0;
    if (pen->nStyle != 0) {
        if (pen->nStyle == 2) GDIDrawLineOneWidthSmoothStyle(handle, x0, y0, x1, y1, pen->nColor);
        return 1;
    }
    if (pen->nWidth == 1) {
        GDIDrawLineOneWidthSmooth(handle, x0, y0, x1, y1, pen->nColor);
        return 1;
    }
    _VPoint pts[2] = {{x0, y0}, {x1, y1}};
    return GDIPolylineAGG(handle, pts, 2, alpha);
}

CVPoint GDIMoveTo(void* handle, int x, int y) {
    if (!handle) return CVPoint(-1, -1);
    tagGDIDC* dc = DC(handle);
    CVPoint old(dc->nCurX, dc->nCurY);
    dc->nCurX = x;
    dc->nCurY = y;
    return old;
}

CVPoint GDIMoveTo(void* dc, CVPoint p) { return GDIMoveTo(dc, p.x, p.y); }

int GDILineTo(void* handle, int x, int y, int) {
    if (!handle) return 0;
    tagGDIDC* dc = DC(handle);
    if (!GDIDrawLine(handle, dc->nCurX, dc->nCurY, x, y, 255)) return 0;
    dc->nCurX = x;
    dc->nCurY = y;
    return 1;
}

int GDILineTo(void* dc, _VPoint p, int unused) { return GDILineTo(dc, p.x, p.y, unused); }

CVPoint GDIGetCurrentPosition(void* handle) {
    if (!handle) return CVPoint(-1, -1);
    return CVPoint(DC(handle)->nCurX, DC(handle)->nCurY);
}

int GDIPolyline(void* handle, _VPoint* points, int count, unsigned char alpha) {
    if (!handle || !points || count < 2) return 0;
    const tagGDIPEN* pen = DC(handle)->pPen;
    if (NullPen(pen)) return 1;  // a null or zero-width pen draws nothing
    if (pen->nWidth > 1) return GDIPolylineAGG(handle, points, count, alpha);
    for (int i = 0; i + 1 < count; ++i)
        GDIDrawLineOneWidthSmooth(handle, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, pen->nColor);
    return 1;
}

int GDIPolylineAGG(void* handle, _VPoint* points, int count, unsigned char alpha) {
    if (!handle || !DC(handle)->pPen) return 0;
    const tagGDIPEN* pen = DC(handle)->pPen;
    WidePolyline(DC(handle), points, count, true, static_cast<long long>((pen->nWidth + 1) >> 1) * 256, pen->nColor,
                 alpha);
    return 1;
}

int GDIPolylineAGGEx(void* handle, _VPoint* points, int count, int width, unsigned long colour, unsigned char alpha) {
    if (!handle) return 0;
    WidePolyline(DC(handle), points, count, false, static_cast<long long>(width * 0.5 * 256), colour, alpha);
    return 1;
}

}  // namespace zmengine
