/*
 * Draws one-pixel smooth and dotted lines straight into 16-bit bitmaps, and turns wider lines into
 * a closed outline that the polygon filler paints. The pen's width and style, or explicit
 * arguments, decide between the two. One-pixel lines are shifted by the viewport, clipped to the
 * bitmap and walked pixel by pixel; wide ones are converted to 24.8 fixed point and outlined in
 * the context's work pool. The current position is kept in the device context, where GDILineTo
 * starts from it and moves it on after a successful draw.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "GDIInternal.h"
#include "GDIWork.h"

namespace zmengine {

using namespace gdi;

namespace {

// Walks a one-pixel line as the smooth and the dotted forms share it; only
// steps whose index is a multiple of every are drawn.
int SmoothLine(void* handle, int x0, int y0, int x1, int y1, unsigned long colour, int every) {
    if (!handle) return 0;
    tagGDIDC* dc = DC(handle);
    tagGDIBITMAP* bmp = dc->pBitmap;
    if (!bmp || bmp->bmBitsPixel != 16) return 0;
    // The viewport moves the line in wide arithmetic; what is left after
    // clipping lies inside the bitmap.
    P64 wa{static_cast<long long>(x0) + dc->nViewportX, static_cast<long long>(y0) + dc->nViewportY};
    P64 wb{static_cast<long long>(x1) + dc->nViewportX, static_cast<long long>(y1) + dc->nViewportY};
    // ClipLine64 counts the right and bottom edges as inside, so a coordinate may come back equal
    // to bmWidth or bmHeight. The half-open tests below drop that column or row before any pixel
    // is touched.
    if (!ClipLine64(_VRect{0, 0, bmp->bmWidth, bmp->bmHeight}, wa, wb, &wa, &wb)) return 0;
    _VPoint a{static_cast<int>(wa.x), static_cast<int>(wa.y)}, b{static_cast<int>(wb.x), static_cast<int>(wb.y)};
    // Ordering the ends by x makes dx zero or positive, which the level run and the x-major step
    // of 1 rely on. Dots are therefore counted from the left end of the clipped line.
    if (b.x < a.x) std::swap(a, b);
    const int clipL = std::max(dc->nClipLeft, 0), clipT = std::max(dc->nClipTop, 0);
    const int clipR = std::min(dc->nClipRight, static_cast<int>(bmp->bmWidth));
    const int clipB = std::min(dc->nClipBottom, static_cast<int>(bmp->bmHeight));
    const unsigned c = static_cast<uint16_t>(colour);
    // w is the colour's share in 1024ths. The bounds are tested per pixel because the neighbour of
    // an edge pixel may lie outside the clip box.
    auto plot = [&](int x, int y, unsigned w) {
        if (x < clipL || x >= clipR || y < clipT || y >= clipB) return;
        uint16_t* p = Row(bmp, y) + x;
        *p = Mix1024(c, w).Over(*p);
    };
    // Level and upright lines cover every pixel they pass fully, so each is
    // stored: runs instead of the walk (the background grid is made of them).
    if (every == 1 && a.y == b.y) {
        if (a.y < clipT || a.y >= clipB) return 1;
        const int from = std::max(a.x, clipL), to = std::min(b.x + 1, clipR);
        if (from < to) std::fill_n(Row(bmp, a.y) + from, to - from, static_cast<uint16_t>(c));
        return 1;
    }
    if (every == 1 && a.x == b.x) {
        if (a.x < clipL || a.x >= clipR) return 1;
        const int from = std::max(std::min(a.y, b.y), clipT), to = std::min(std::max(a.y, b.y) + 1, clipB);
        for (int y = from; y < to; ++y) Row(bmp, y)[a.x] = static_cast<uint16_t>(c);
        return 1;
    }
    const int dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int major = xMajor ? std::abs(dx) : std::abs(dy);
    const int minor = xMajor ? std::abs(dy) : std::abs(dx);
    // Minor-axis gain per major step, with 10 fraction bits: dx 4 and dy 1 give 1024 / 4 = 256.
    // major is 0 for a single point, where the loop runs once.
    const int slope = major ? static_cast<int>((static_cast<long long>(minor) << 10) / major) : 0;
    const int majorStep = xMajor ? 1 : (dy < 0 ? -1 : 1);
    const int minorStep = xMajor ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
    int ma = xMajor ? a.x : a.y, mi = xMajor ? a.y : a.x;
    // f is the line's place across the pixel, 512 being the centre. With slope 256 it runs 512,
    // 768, 0 (mi has stepped on), 256, 512, so the pixel at mi gets weights 1024, 768, 512, 768,
    // 1024.
    int f = 512;
    for (int i = 0; i <= major; ++i, ma += majorStep) {
        if (i % every == 0) {
            if (i == 0 || f == 512) {
                xMajor ? plot(ma, mi, 1024) : plot(mi, ma, 1024);
            } else {
                const unsigned w = static_cast<unsigned>(1024 - std::abs(f - 512));
                // Past the centre the rest of the weight goes to the pixel ahead, before it to the
                // one behind; the two weights sum to 1024.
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
        // slope is at most 1024 and f was below 1024, so one subtraction brings f back into range.
        if (f >= 1024) {
            mi += minorStep;
            f -= 1024;
        }
    }
    return 1;
}

// Direction of a segment scaled to the half width h, in integer steps.
P64 Direction(long long dx, long long dy, long long h) {
    // The two ends must differ, as the longer axis is the divisor. ratio is the shorter axis in
    // 256ths of the longer one, so length lies between 256 and 362. For dx 768, dy 1024 and h 256,
    // ratio is 192, length 320 and the result {153, 204}.
    const bool xLonger = std::llabs(dx) >= std::llabs(dy);
    const long long lon = xLonger ? dx : dy, sh = xLonger ? dy : dx;
    const long long ratio = sh * 256 / std::llabs(lon);
    long long length = static_cast<long long>(std::sqrt(static_cast<double>(ratio * ratio + 65536)));
    if (length < 1) length = 1;
    const long long along = (lon < 0 ? -1 : 1) * (h * 256 / length);
    const long long across = ratio * h / length;
    return xLonger ? P64{along, across} : P64{across, along};
}

// Scales by 181/256, about the cosine of 45 degrees, so the sum of two perpendicular vectors of
// length h comes back to length h.
inline long long Cap(long long v) { return (v * 181) >> 8; }

// Points of a polyline as the outline code reads them: pixels, 24.8 or
// already wide, all turned into wide 24.8.
struct PixelPoints {
    const _VPoint* p;
    P64 operator[](int i) const { return P64{static_cast<long long>(p[i].x) * 256, static_cast<long long>(p[i].y) * 256}; }
};
struct FixedPoints {
    const _VPoint* p;
    P64 operator[](int i) const { return P64{p[i].x, p[i].y}; }
};
struct WidePoints {
    const P64* p;
    P64 operator[](int i) const { return p[i]; }
};

// Outline of a wide polyline: half-octagon caps, bevel joins. The outline is
// built in wide arithmetic; the filler clips it before anything narrows.
template <class Points>
int WidePolyline(tagGDIDC* dc, Points in, int count, long long h, unsigned long colour, unsigned char alpha) {
    if (!in.p || count < 2 || h <= 0) return 1;
    // Points reach 2^41 (pixels of int range in 24.8); a half width beyond
    // 2^40 covers any bitmap already and keeps the outline far from overflow.
    h = std::min(h, 1LL << 40);
    GDIWorkPool* pool = GDIWorkPool::Of(dc);
    if (!pool) return 0;
    // Points without repeats, then the outline: 10 + 4 per interior point.
    const size_t outlineSize = 10 + 4 * static_cast<size_t>(count);
    // The first count entries take the points, the rest the outline. This must not be the pool's
    // Scratch block, because the incoming points may lie there, as they do for an ellipse.
    P64* buf = static_cast<P64*>(pool->Outline((static_cast<size_t>(count) + outlineSize) * sizeof(P64)));
    if (!buf) return 0;
    P64* p = buf;
    P64* o = buf + count;
    int m = 0;
    for (int i = 0; i < count; ++i) {
        const P64 q = in[i];
        // A repeated point would make a segment of zero length, for which Direction would divide
        // by zero.
        if (m > 0 && q.x == p[m - 1].x && q.y == p[m - 1].y) continue;
        p[m++] = q;
    }
    if (m < 2) return 1;
    const int segs = m - 1;
    auto D = [&](int s) { return Direction(p[s + 1].x - p[s].x, p[s + 1].y - p[s].y, h); };
    auto add = [](const P64& a, long long x, long long y) { return P64{a.x + x, a.y + y}; };
    int k = 0;
    {
        // The outline is one closed loop: the end cap from -n over d to +n, back along the +n
        // side, the start cap, then forward along the -n side. For (0,0) to (10,0) pixels and h
        // 256 the end cap runs (2560,-256), (2741,-181), (2816,0), (2741,181), (2560,256).
        const P64 d = D(segs - 1), n{-d.y, d.x};
        const P64& e = p[m - 1];
        o[k++] = add(e, -n.x, -n.y);
        o[k++] = add(e, Cap(d.x - n.x), Cap(d.y - n.y));
        o[k++] = add(e, d.x, d.y);
        o[k++] = add(e, Cap(d.x + n.x), Cap(d.y + n.y));
        o[k++] = add(e, n.x, n.y);
    }
    for (int v = m - 2; v >= 1; --v) {
        const P64 df = D(v), dp = D(v - 1);
        // An interior point gives the offsets of both adjoining segments, and the straight side
        // between them is the bevel. Going backwards the later segment comes first; the forward
        // run below reverses that.
        o[k++] = add(p[v], -df.y, df.x);
        o[k++] = add(p[v], -dp.y, dp.x);
    }
    {
        const P64 d = D(0), n{-d.y, d.x};
        const P64& s = p[0];
        o[k++] = add(s, n.x, n.y);
        o[k++] = add(s, Cap(n.x - d.x), Cap(n.y - d.y));
        o[k++] = add(s, -d.x, -d.y);
        o[k++] = add(s, Cap(-n.x - d.x), Cap(-n.y - d.y));
        o[k++] = add(s, -n.x, -n.y);
    }
    for (int v = 1; v <= m - 2; ++v) {
        const P64 dp = D(v - 1), df = D(v);
        o[k++] = add(p[v], dp.y, -dp.x);
        o[k++] = add(p[v], df.y, -df.x);
    }
    FillPolygon64(dc, o, k, colour, alpha);
    return 1;
}

}  // namespace

int gdi::WidePolyline64(tagGDIDC* dc, const P64* points, int count, long long halfWidth, unsigned long colour,
                   unsigned char alpha) {
    return WidePolyline(dc, WidePoints{points}, count, halfWidth, colour, alpha);
}

int GDIDrawLineOneWidthSmooth(void* dc, int x0, int y0, int x1, int y1, unsigned long colour) {
    return SmoothLine(dc, x0, y0, x1, y1, colour, 1);
}

int GDIDrawLineOneWidthSmoothStyle(void* dc, int x0, int y0, int x1, int y1, unsigned long colour) {
    return SmoothLine(dc, x0, y0, x1, y1, colour, 3);
}

// Style 2 gives the dotted line whatever the width; other non-zero styles draw nothing but still
// return 1. The result of the one-pixel forms is ignored, so a line off the bitmap also returns 1
// and GDILineTo moves on. alpha affects the wide form alone.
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
    // The half width is rounded up to a whole pixel: pen width 3 gives 2 * 256 = 512, the same as
    // width 4.
    WidePolyline(DC(handle), PixelPoints{points}, count, static_cast<long long>((pen->nWidth + 1) >> 1) * 256,
                 pen->nColor, alpha);
    return 1;
}

// Points are in 24.8 but width is in pixels and keeps its half: width 3 gives a half width of 384,
// or 1.5 pixels.
int GDIPolylineAGGEx(void* handle, _VPoint* points, int count, int width, unsigned long colour, unsigned char alpha) {
    if (!handle) return 0;
    WidePolyline(DC(handle), FixedPoints{points}, count, TruncFar(width * 0.5 * 256), colour, alpha);
    return 1;
}

}  // namespace zmengine
