// The stretch and the one-pixel lines against references written from their
// rules pixel by pixel, not from the routines' own stepping: destination
// column k from the left takes source column floor(k * sw / w), column k from
// the right the column as far from the source's right edge, the middle one
// of an odd width the left rule; a line's pixel i along its major axis sits
// at fraction 512 + i * slope. The sampling, the clipping and the edges are
// compared on a table of source and target rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GDIInternal.h"
#include "GdiTestEnv.h"
#include "VGDI.h"

using namespace zmengine;
using zmtest::Canvas;

namespace {

// ---- the references, one pixel at a time -----------------------------------

// The source index of destination index k of n, from a source of sn.
int SourceIndex(int k, int n, int sn) {
    // The product is taken in 64 bits before the division. Enlarging 7 to 16, index 3 gives 3 * 7
    // / 16 = 1, and index 12, which is 3 from the far end, gives 6 - 1 = 5, so the two halves
    // mirror each other.
    const auto fromEdge = [&](int d) { return static_cast<int>(static_cast<long long>(d) * sn / n); };
    // For an odd n the middle index still satisfies 2 * k < n and goes by the left rule. Shrinking
    // 40 to 1 therefore takes source index 0, not the centre.
    return 2 * k < n ? fromEdge(k) : sn - 1 - fromEdge(n - 1 - k);
}

// Visits in the order the rule fills: pairs from both ends towards the
// middle, which decides what a stretch onto itself reads.
template <class F>
void RefWalk(int n, int sn, F&& f) {
    // n / 2 leaves out the middle of an odd n, which is visited last, after the pairs: n = 5 goes
    // 0, 4, 1, 3, 2.
    for (int k = 0; k < n / 2; ++k) {
        f(k, SourceIndex(k, n, sn));
        f(n - 1 - k, SourceIndex(n - 1 - k, n, sn));
    }
    if (n & 1) f(n / 2, SourceIndex(n / 2, n, sn));
}

int RefStretchBmp(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride, int sw, int sh) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    // Equal sizes copy whole rows from the top down instead of walking in pairs. memmove allows
    // the source and target rows to overlap, and w * 2 is the row length in bytes at 16 bits per
    // pixel.
    if (w == sw && h == sh) {
        for (int y = 0; y < h; ++y)
            std::memmove(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride,
                         static_cast<size_t>(w) * 2);
        return 1;
    }
    // The walk runs over rows outside and columns inside. Each source pixel is read at the moment
    // it is needed, never from a saved copy, so when dst and src share memory the visiting order
    // becomes part of the result.
    RefWalk(h, sh, [&](int y, int sy) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + static_cast<ptrdiff_t>(sy) * srcStride);
        RefWalk(w, sw, [&](int x, int sx) { d[x] = s[sx]; });
    });
    return 1;
}

int RefStretchPng(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride, const uint8_t* alpha,
                  int alphaStride, int sw, int sh) {
    // There is no shortcut for equal sizes here, unlike in RefStretchBmp: every pixel has to be
    // blended with what the target already holds. The alpha plane has its own stride but is
    // sampled at the same sx and sy as the colours.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    RefWalk(h, sh, [&](int y, int sy) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + static_cast<ptrdiff_t>(sy) * srcStride);
        const uint8_t* a = alpha + static_cast<ptrdiff_t>(sy) * alphaStride;
        RefWalk(w, sw, [&](int x, int sx) { d[x] = gdi::BlendPixel(s[sx], d[x], a[sx]); });
    });
    return 1;
}

// The whole call: clipped as before, then the reference rows.
int RefStretchBlt(tagGDIBITMAP* dst, int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, int sw, int sh) {
    using gdi::R64;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    R64 so, d;
    // The right and bottom edges are summed in 64 bits, since x + w can pass INT_MAX. Both
    // rectangles are cut together, and the sampling below then runs on the cut sizes, not on those
    // the caller asked for.
    if (!gdi::ClipStretch64(R64{sx, sy, static_cast<long long>(sx) + sw, static_cast<long long>(sy) + sh},
                            R64{x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h},
                            R64{0, 0, src->bmWidth, src->bmHeight}, R64{0, 0, dst->bmWidth, dst->bmHeight}, &so, &d))
        return 0;
    // top counts rows of bmWidthBytes, while left counts pixels and is doubled to get bytes.
    uint8_t* dp = dst->pBits + static_cast<ptrdiff_t>(d.top) * dst->bmWidthBytes + d.left * 2;
    const uint8_t* sp = src->pBits + static_cast<ptrdiff_t>(so.top) * src->bmWidthBytes + so.left * 2;
    const int cw = static_cast<int>(d.right - d.left), ch = static_cast<int>(d.bottom - d.top);
    const int csw = static_cast<int>(so.right - so.left), csh = static_cast<int>(so.bottom - so.top);
    // The alpha plane holds one byte per pixel in rows of bmWidth bytes, so its offset uses
    // neither bmWidthBytes nor the doubling of left.
    if (src->pAlpha)
        return RefStretchPng(dp, dst->bmWidthBytes, cw, ch, sp, src->bmWidthBytes,
                             src->pAlpha + static_cast<ptrdiff_t>(so.top) * src->bmWidth + so.left, src->bmWidth, csw,
                             csh);
    return RefStretchBmp(dp, dst->bmWidthBytes, cw, ch, sp, src->bmWidthBytes, csw, csh);
}

// Pixels that differ from their neighbours in both directions, so a column
// or row taken from the wrong place shows.
void Pattern(tagGDIBITMAP* b, unsigned seed) {
    // The unsigned product wraps modulo 2^32 and its upper 16 bits become the pixel. The outcome
    // depends only on x, y and the seed, so two bitmaps of one size filled with the same seed
    // start out identical.
    for (int y = 0; y < b->bmHeight; ++y) {
        uint16_t* r = gdi::Row(b, y);
        for (int x = 0; x < b->bmWidth; ++x) r[x] = static_cast<uint16_t>((x * 131u + y * 7919u + seed) * 2654435761u >> 16);
    }
    // The alpha cycles through 0, 255 and three in-between entries, so fully clear, fully opaque
    // and blended pixels sit next to each other. Index 2 gives 74, and index 7 gives 259 & 0xFF =
    // 3.
    if (b->pAlpha)
        for (int i = 0; i < b->bmWidth * b->bmHeight; ++i)
            b->pAlpha[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : (i * 37u) & 0xFF);
}

// Only the size of a is looked at, so both bitmaps must have the same width and height. The
// comparison covers the full row stride, and pixels changed outside the target rectangle count as
// differences too.
bool SameBits(const tagGDIBITMAP* a, const tagGDIBITMAP* b) {
    return std::memcmp(a->pBits, b->pBits, static_cast<size_t>(a->bmWidthBytes) * a->bmHeight) == 0;
}

// The initialisers in kCases follow this field order. The bitmap sizes are read by Bitmaps alone;
// OntoItself leaves them 0 because it brings its own canvases.
struct Case {
    const char* what;
    int dstW, dstH;              // target bitmap
    int srcW, srcH;              // source bitmap
    int x, y, w, h;              // target rectangle
    int sx, sy, sw, sh;          // source rectangle
};

// The rows cover enlarging, shrinking, odd sizes, single pixels and clipping on every side.
// "clipped left and top", for example, asks for columns -7 to 22 of a 30-pixel target. The last
// two rows lie off the target or have no source width, and there the return value is compared as
// well as the untouched bitmap.
const Case kCases[] = {
    {"double, the zoom frame", 48, 80, 48, 80, 0, 0, 48, 80, 12, 20, 24, 40},
    {"double, odd window", 47, 81, 47, 81, 0, 0, 47, 81, 11, 20, 23, 40},
    {"enlarge by 3", 30, 30, 10, 10, 0, 0, 30, 30, 0, 0, 10, 10},
    {"enlarge 7 to 16", 16, 16, 7, 7, 0, 0, 16, 16, 0, 0, 7, 7},
    {"enlarge 5 to 17, one row to many", 40, 40, 9, 9, 3, 4, 17, 29, 2, 1, 5, 1},
    {"shrink by 2", 20, 20, 40, 40, 0, 0, 20, 20, 0, 0, 40, 40},
    {"shrink 33 to 7", 10, 10, 40, 40, 1, 2, 7, 7, 3, 4, 33, 33},
    {"shrink to one pixel", 4, 4, 40, 40, 2, 1, 1, 1, 0, 0, 40, 40},
    {"one pixel to all", 13, 11, 3, 3, 0, 0, 13, 11, 1, 1, 1, 1},
    {"one column to a wide row", 64, 2, 4, 4, 0, 0, 64, 2, 2, 0, 1, 4},
    {"same size", 17, 9, 17, 9, 0, 0, 17, 9, 0, 0, 17, 9},
    {"same size, shifted", 17, 9, 20, 12, 2, 1, 15, 8, 3, 4, 15, 8},
    {"mixed: wider, lower", 50, 10, 20, 40, 0, 0, 50, 10, 0, 0, 20, 40},
    {"clipped left and top", 30, 30, 12, 12, -7, -5, 30, 30, 0, 0, 12, 12},
    {"clipped right and bottom", 30, 30, 12, 12, 9, 11, 40, 33, 1, 2, 11, 10},
    {"source past its bitmap", 30, 30, 12, 12, 0, 0, 30, 30, -3, -4, 20, 19},
    {"clipped all round", 25, 21, 13, 17, -11, -9, 50, 41, -2, -3, 17, 23},
    {"wide: 2x over 1080", 1080, 4, 540, 2, 0, 0, 1080, 4, 0, 0, 540, 2},
    {"wide, odd start", 1001, 3, 700, 3, 0, 0, 1001, 3, 99, 0, 501, 2},
    {"wide, shrink", 333, 3, 1000, 3, 0, 0, 333, 3, 1, 0, 999, 3},
    {"maps on the heap", 5000, 3, 2600, 2, 0, 0, 5000, 3, 7, 0, 2500, 2},
    {"off the target", 10, 10, 10, 10, 10, 0, 5, 5, 0, 0, 5, 5},
    {"empty source", 10, 10, 10, 10, 0, 0, 5, 5, 0, 0, 0, 5},
};

// Holds the bitmaps of one case. ours is selected into dc and drawn through the GDI call, while
// ref is never selected, since the reference writes to it through its pointer.
class Bitmaps {
public:
    Bitmaps(const Case& c, bool alpha) {
        ours = static_cast<tagGDIBITMAP*>(GDICreateBitmap(c.dstW, c.dstH, 16, nullptr));
        ref = static_cast<tagGDIBITMAP*>(GDICreateBitmap(c.dstW, c.dstH, 16, nullptr));
        src = static_cast<tagGDIBITMAP*>(alpha ? GDICreateBmpAlpha(c.srcW, c.srcH, 16, nullptr,
                                                                   std::vector<uint8_t>(size_t(c.srcW) * c.srcH).data())
                                               : GDICreateBitmap(c.srcW, c.srcH, 16, nullptr));
        // Both targets get the same seed. Pixels the stretch leaves alone then compare equal, and
        // the alpha path blends over the same background on both sides.
        Pattern(ours, 5);
        Pattern(ref, 5);
        Pattern(src, 11);
        dc = GDICreateDC();
        old = static_cast<tagGDIBITMAP*>(GDISelectBitmap(dc, ours));
    }
    ~Bitmaps() {
        // The first bitmap goes back into the context before anything is freed, so that ours is no
        // longer selected when it is deleted and the context is deleted holding its own bitmap.
        GDISelectBitmap(dc, old);
        GDIDeleteDC(dc);
        GDIDeleteBitmap(ours);
        GDIDeleteBitmap(ref);
        GDIDeleteBitmap(src);
    }
    tagGDIBITMAP* ours;
    tagGDIBITMAP* ref;
    tagGDIBITMAP* src;
    void* dc;
    tagGDIBITMAP* old;
};

}  // namespace

TEST(GDIFastPathsSame, EveryRectangleMatchesTheReference) {
    zmtest::EngineEnv env;
    env.man()->m_nBitsPerPixel = 16;
    for (bool alpha : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (alpha ? " (alpha)" : ""));
            // New bitmaps for each case, so one case's output never becomes the background of the
            // next.
            Bitmaps b(c, alpha);
            const int want = RefStretchBlt(b.ref, c.x, c.y, c.w, c.h, b.src, c.sx, c.sy, c.sw, c.sh);
            EXPECT_EQ(GDIStretchBlt(b.dc, c.x, c.y, c.w, c.h, b.src, c.sx, c.sy, c.sw, c.sh, kSRCCOPY), want);
            EXPECT_TRUE(SameBits(b.ours, b.ref));
        }
    }
}

// Every pair of sizes up to 24 on both axes, at odd strides, straight on the
// row workers.
TEST(GDIFastPathsSame, AllSmallSizesOnTheRowWorkers) {
    // Rows are 54 bytes, 48 for the widest image and 6 spare. The alpha rows are 27 bytes for 24
    // columns. A worker that took the width for the stride would read or write the wrong place.
    const int kMax = 24, stride = 2 * kMax + 6;
    std::vector<uint8_t> src(size_t(stride) * kMax), alpha(size_t(kMax + 3) * kMax);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 151u >> 1 ^ i);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : i * 29u);
    std::vector<uint8_t> ours(size_t(stride) * kMax), ref(ours.size());
    int bad = 0;
    for (int w = 1; w <= kMax; ++w)
        for (int sw = 1; sw <= kMax; ++sw)
            for (int h : {1, 2, 3, 7, 24})
                for (int sh : {1, 2, 5, 12, 24}) {
                    // Both targets restart from the same bytes for each combination of sizes. The
                    // alpha stretch further down is not given a fresh target: it blends over what
                    // the plain stretch has just written.
                    for (size_t i = 0; i < ours.size(); ++i) ours[i] = ref[i] = static_cast<uint8_t>(i * 7u);
                    EXPECT_EQ(GDIStretchBltBmpData(ours.data(), stride, w, h, src.data(), stride, sw, sh, kSRCCOPY),
                              RefStretchBmp(ref.data(), stride, w, h, src.data(), stride, sw, sh));
                    // The whole buffers are compared, including the spare bytes and the rows below
                    // h, so a write past the target shows. Mismatches are only counted, which
                    // keeps a failure from printing its way through 14400 combinations.
                    bad += ours != ref;
                    EXPECT_EQ(GDIStretchBltPngData(ours.data(), stride, w, h, src.data(), stride, alpha.data(),
                                                   kMax + 3, sw, sh),
                              RefStretchPng(ref.data(), stride, w, h, src.data(), stride, alpha.data(), kMax + 3, sw, sh));
                    bad += ours != ref;
                }
    EXPECT_EQ(bad, 0);
}

// A bitmap stretched onto itself reads rows the stretch has already written;
// the result must still be the old one.
TEST(GDIFastPathsSame, OntoItself) {
    Canvas ours(40, 30), ref(40, 30);
    Pattern(ours.bmp, 3);
    Pattern(ref.bmp, 3);
    // An enlargement from the middle, a shrink and a shift by one pixel at nearly equal size. The
    // canvases are not refilled in between, so each case works on the result of the one before.
    for (const Case& c : {Case{"", 0, 0, 0, 0, 0, 0, 40, 30, 10, 7, 20, 15}, Case{"", 0, 0, 0, 0, 5, 3, 20, 15, 0, 0, 40, 30},
                          Case{"", 0, 0, 0, 0, 1, 1, 30, 20, 0, 0, 31, 21}}) {
        // Source and target are one bitmap on both sides. In the first case rows 14 and 15 both
        // come from row 14, and row 14 has already been overwritten with its own stretched columns
        // when row 15 reads it. A different visiting order would give other pixels.
        ASSERT_EQ(GDIStretchBlt(ours.dc, c.x, c.y, c.w, c.h, ours.bmp, c.sx, c.sy, c.sw, c.sh, kSRCCOPY),
                  RefStretchBlt(ref.bmp, c.x, c.y, c.w, c.h, ref.bmp, c.sx, c.sy, c.sw, c.sh));
        EXPECT_TRUE(SameBits(ours.bmp, ref.bmp));
    }
}

namespace {

// The one-pixel line, each pixel placed from its index along the major axis.
void RefSmoothLine(tagGDIDC* dc, int x0, int y0, int x1, int y1, unsigned long colour) {
    tagGDIBITMAP* bmp = dc->pBitmap;
    // The viewport is added in 64 bits, because end points at INT_MIN or INT_MAX plus an offset do
    // not fit an int.
    gdi::P64 wa{static_cast<long long>(x0) + dc->nViewportX, static_cast<long long>(y0) + dc->nViewportY};
    gdi::P64 wb{static_cast<long long>(x1) + dc->nViewportX, static_cast<long long>(y1) + dc->nViewportY};
    // The line is cut to the bitmap here, and the context's clip rectangle is applied later, pixel
    // by pixel. The slope therefore does not change with the clip rectangle.
    if (!gdi::ClipLine64(_VRect{0, 0, bmp->bmWidth, bmp->bmHeight}, wa, wb, &wa, &wb)) return;
    _VPoint a{static_cast<int>(wa.x), static_cast<int>(wa.y)}, b{static_cast<int>(wb.x), static_cast<int>(wb.y)};
    // Lines run from left to right whichever end was given first. A vertical line keeps its
    // direction, which is why majorStep can be -1.
    if (b.x < a.x) std::swap(a, b);
    // The clip rectangle may reach past the bitmap, as -3 to 99 does in the test, so it is
    // narrowed to the bitmap before plot relies on it. Right and bottom are exclusive.
    const int clipL = std::max(dc->nClipLeft, 0), clipT = std::max(dc->nClipTop, 0);
    const int clipR = std::min(dc->nClipRight, static_cast<int>(bmp->bmWidth));
    const int clipB = std::min(dc->nClipBottom, static_cast<int>(bmp->bmHeight));
    const unsigned c = static_cast<uint16_t>(colour);
    auto plot = [&](int x, int y, unsigned w) {
        if (x < clipL || x >= clipR || y < clipT || y >= clipB) return;
        uint16_t* p = gdi::Row(bmp, y) + x;
        *p = gdi::Mix1024(c, w).Over(*p);
    };
    const int dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int major = xMajor ? std::abs(dx) : std::abs(dy);
    const int minor = xMajor ? std::abs(dy) : std::abs(dx);
    // The slope has 10 fractional bits and is rounded down; a single point has major 0 and gets
    // slope 0. From (2,3) to (25,11) it is 8 * 1024 / 23 = 356.
    const int slope = major ? static_cast<int>((static_cast<long long>(minor) << 10) / major) : 0;
    const int majorStep = xMajor ? 1 : (dy < 0 ? -1 : 1);
    const int minorStep = xMajor ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
    const int ma0 = xMajor ? a.x : a.y, mi0 = xMajor ? a.y : a.x;
    for (int i = 0; i <= major; ++i) {
        // Starting at 512 puts the first pixel at its centre. With slope 356, step 1 is at 868:
        // weight 668 on the same row and 356 on the next. Step 2 is at 1224, one row further with
        // fraction 200: weight 712 there and 312 on the row before.
        const long long at = 512 + static_cast<long long>(i) * slope;
        const int ma = ma0 + i * majorStep;
        const int mi = mi0 + static_cast<int>(at >> 10) * minorStep;
        const int f = static_cast<int>(at & 1023);
        // Exactly on the centre the pixel takes the full weight and no neighbour is touched. This
        // holds all along horizontal, vertical and 45-degree lines, whose slope is 0 or 1024.
        if (f == 512) {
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
}

}  // namespace

TEST(GDIFastPathsSame, OnePixelLinesMatchTheWalk) {
    struct Line {
        int x0, y0, x1, y1;
    };
    const Line lines[] = {
        {0, 5, 30, 5},     {30, 5, 0, 5},     {-10, 7, 100, 7},   {4, 0, 4, 20},    {4, 20, 4, 0},
        {6, -50, 6, 500},  {3, 3, 3, 3},      {0, 0, 29, 0},      {29, 0, 29, 19},  {-5, -1, 40, -1},
        {30, 2, 30, 9},    {2, 3, 25, 11},    {25, 11, 2, 3},     {1, 18, 17, 0},   {INT_MIN, 9, INT_MAX, 9},
        {12, INT_MIN, 12, INT_MAX},
    };
    struct Clip {
        int l, t, r, b, vx, vy;
    };
    // The sets are the whole bitmap, an inner window, a rectangle larger than the bitmap, a
    // shifted viewport and an empty rectangle with equal left and right, in which nothing may be
    // drawn.
    const Clip clips[] = {{0, 0, 30, 20, 0, 0}, {5, 4, 21, 15, 0, 0}, {-3, -3, 99, 99, 0, 0}, {0, 0, 30, 20, 3, -2},
                          {10, 10, 10, 15, 0, 0}};
    for (const Clip& k : clips)
        for (const Line& l : lines) {
            // A patterned background makes a wrong weight visible in the blend, and fresh canvases
            // keep one line from being drawn over another.
            Canvas ours(30, 20), ref(30, 20);
            Pattern(ours.bmp, 9);
            Pattern(ref.bmp, 9);
            for (Canvas* c : {&ours, &ref}) {
                tagGDIDC* dc = static_cast<tagGDIDC*>(c->dc);
                dc->nClipLeft = k.l;
                dc->nClipTop = k.t;
                dc->nClipRight = k.r;
                dc->nClipBottom = k.b;
                dc->nViewportX = k.vx;
                dc->nViewportY = k.vy;
            }
            GDIDrawLineOneWidthSmooth(ours.dc, l.x0, l.y0, l.x1, l.y1, 0xF81F);
            RefSmoothLine(static_cast<tagGDIDC*>(ref.dc), l.x0, l.y0, l.x1, l.y1, 0xF81F);
            EXPECT_TRUE(SameBits(ours.bmp, ref.bmp)) << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1
                                                     << " clip " << k.l << "," << k.t << "," << k.r << "," << k.b;
        }
}
