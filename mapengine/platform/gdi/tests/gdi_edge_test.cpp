// Coordinates at the edges of int: map coordinates come from servers and
// gestures, so every entry point must draw the visible part of what it is
// given, and the sanitizer build checks that nothing overflows on the way.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "GDIWork.h"
#include "GdiTestEnv.h"
#include "VGDI.h"
#include "VMem.h"

using namespace zmengine;
using zmtest::Canvas;

namespace {

int Lit(Canvas& c) {
    int n = 0;
    for (int y = 0; y < c.bmp->bmHeight; ++y)
        for (int x = 0; x < c.bmp->bmWidth; ++x) n += c.At(x, y) != 0;
    return n;
}

void UsePen(Canvas& c, unsigned char width) {
    GDIDeletePen(GDISelectPen(c.dc, GDICreatePen(width, 0xFFDF, 0)));
}

}  // namespace

TEST(GDIEdges, FarLinesAndPolygonsDrawTheirVisiblePart) {
    Canvas c(20, 16, 0);
    UsePen(c, 4);
    // A wide line running far to the right: its 24.8 form passes 2^31.
    ASSERT_EQ(GDIDrawLine(c.dc, 10, 8, 9000000, 8, 255), 1);
    EXPECT_EQ(c.At(15, 8), 0xFFDF);
    EXPECT_EQ(c.At(19, 7), 0xFFDF);
    EXPECT_EQ(c.At(5, 8), 0);  // not on the wrong side
    // A triangle reaching x = 2^24 + 10.
    c.Fill(0);
    _VPoint tri[3] = {{0, 0}, {(1 << 24) + 10, 8}, {0, 16}};
    GDIDeletePen(GDISelectStockObject(c.dc, 8));  // null pen: the fill alone
    ASSERT_EQ(GDIPolygon(c.dc, tri, 3, 255), 1);
    EXPECT_EQ(c.At(5, 8), 0xFFDF);
    EXPECT_EQ(c.At(19, 8), 0xFFDF);
    // 24.8 points at the ends of int.
    c.Fill(0);
    _VPoint big[3] = {{INT_MIN, INT_MIN}, {INT_MAX, 0}, {INT_MIN, INT_MAX}};
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, big, 3, 0xFFDF, 255), 1);
    EXPECT_EQ(Lit(c), 20 * 16);
    // A long near-horizontal one-pixel line whose integer slope is 0.
    Canvas thin(5, 8, 0);
    _VPoint a, b;
    ASSERT_EQ(GDIClipLine({0, 0, 5, 8}, {-1000000000, -1}, {1000000000, 1}, &a, &b), 1);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(b.y, 0);
    ASSERT_EQ(GDIDrawLineOneWidthSmooth(thin.dc, -1000000000, -1, 1000000000, 1, 0xFFDF), 1);
    EXPECT_EQ(thin.At(2, 0), 0xFFDF);
    // The viewport moves the line without wrapping.
    GDISetViewportOrg(thin.dc, INT_MAX, 0);
    ASSERT_EQ(GDIDrawLineOneWidthSmooth(thin.dc, INT_MAX, 3, INT_MAX, 5, 0xFFDF), 0);
}

TEST(GDIEdges, HugeShapesAreClippedNotWrapped) {
    Canvas c(20, 16, 0);
    // An ellipse of +-2e9 covers the whole bitmap.
    ASSERT_EQ(GDIEllipse(c.dc, -2000000000, -2000000000, 2000000000, 2000000000, 255), 1);
    EXPECT_EQ(c.At(10, 8), 0xFFDF);
    EXPECT_EQ(c.At(0, 0), 0xFFDF);
    // A radius past half the shorter side is capped there: the same shape
    // as with that radius, and no ten million points.
    Canvas capped(20, 16, 0), exact(20, 16, 0);
    ASSERT_EQ(GDIFillRoundRect(capped.dc, 2, 2, 18, 12, 5000000, 0xFFDF, 255, 1, 2, 0x001F, 255), 1);
    ASSERT_EQ(GDIFillRoundRect(exact.dc, 2, 2, 18, 12, 5, 0xFFDF, 255, 1, 2, 0x001F, 255), 1);
    EXPECT_EQ(std::memcmp(capped.bmp->pBits, exact.bmp->pBits, size_t(capped.bmp->bmWidthBytes) * 16), 0);
    EXPECT_GT(Lit(capped), 50);
    GDIWorkPool* pool = static_cast<tagGDIDC*>(capped.dc)->pWork;
    ASSERT_NE(pool, nullptr);
    EXPECT_LT(pool->scratchCap, 4096u);
    // A round rect spanning all of int.
    c.Fill(0);
    ASSERT_EQ(GDIFillRoundRect(c.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 0xFFDF, 255, 1, INT_MAX, 0, 255), 1);
    // Far-off vertices through the polygon clipper.
    _VPoint tri[3] = {{-2000000000, -2000000000}, {2000000000, 0}, {0, 2000000000}};
    _VPoint* out = nullptr;
    const int n = GDIClipPolygon({0, 0, 10, 10}, tri, &out, 3);
    ASSERT_GT(n, 2);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(out[i].x, 0);
        EXPECT_LE(out[i].x, 10);
        EXPECT_GE(out[i].y, 0);
        EXPECT_LE(out[i].y, 10);
    }
    CVMem::Deallocate(out);
}

TEST(GDIEdges, BlitExtentsAndRotationCentresAtTheEdges) {
    Canvas c(20, 16, 0);
    std::vector<uint16_t> px(4 * 4, 0x7BCF);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(4, 4, 16, px.data()));
    // x + w passes INT_MAX: the source's 4 columns are what is drawn.
    ASSERT_EQ(GDIBitBlt(c.dc, 12, 3, INT_MAX, INT_MAX, src, 0, 0, kSRCCOPY), 1);
    EXPECT_EQ(c.At(12, 3), 0x7BCF);
    EXPECT_EQ(c.At(15, 6), 0x7BCF);
    EXPECT_EQ(c.At(16, 3), 0);
    EXPECT_EQ(c.At(11, 3), 0);
    EXPECT_EQ(GDIBitBlt(c.dc, INT_MAX, INT_MAX, INT_MAX, INT_MAX, src, INT_MIN, INT_MIN, kSRCCOPY), 0);
    // A source far left of its bitmap: the cut passes the whole destination.
    EXPECT_EQ(GDIBitBlt(c.dc, 4, 0, INT_MAX, 4, src, -INT_MAX, 0, kSRCCOPY), 0);
    _VRect cutS, cutD;
    EXPECT_EQ(GDIClipBitBlt({-INT_MAX, 0, 4, 4}, {47, 0, INT_MAX, 4}, {0, 0, 4, 4}, {0, 0, 48, 16}, &cutS, &cutD), 0);
    // Stretches with extents at the edges of int.
    c.Fill(0);
    ASSERT_EQ(GDIStretchBlt(c.dc, INT_MIN, 0, INT_MAX, 16, src, 0, 0, 4, 4, kSRCCOPY), 0);
    EXPECT_EQ(GDIStretchBlt(c.dc, 2, 2, INT_MAX, INT_MAX, src, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kSRCCOPY), 0);
    EXPECT_EQ(GDIStretchBlt(c.dc, 2, 2, INT_MAX, INT_MAX, src, 0, 0, 4, 4, kSRCCOPY), 1);
    EXPECT_EQ(c.At(2, 2), 0x7BCF);
    _VRect so, dout;
    EXPECT_EQ(GDIClipStretch({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN, 0, INT_MAX, 10}, {0, 0, 4, 4},
                             {0, 0, 20, 16}, &so, &dout),
              1);
    EXPECT_GE(so.left, 0);
    EXPECT_LE(so.right, 4);
    // Rotation about centres at the ends of int: wholly outside.
    EXPECT_EQ(GDIAlphaRotateBltPng(c.dc, INT_MIN, 5, src, 45, 255), 0);
    EXPECT_EQ(GDIAlphaRotateBltPng(c.dc, INT_MIN, INT_MIN, src, 0, 255), 0);
    EXPECT_EQ(GDIAlphaRotateBltPng(c.dc, INT_MAX, INT_MIN, src, 90, 255), 0);
    EXPECT_EQ(GDIAlphaRotatePng(c.dc, src, INT_MAX, INT_MAX, 4, 4, 30, 128), 0);
#if LONG_MAX > INT_MAX
    // A rectangle fill whose long coordinates lie past int (where long is
    // wider than int; on the 32-bit target they are the same type).
    EXPECT_EQ(GDISetRectColor(c.dc, -(1L << 40), 0, 1L << 40, 1, 0x1111), 1);
    EXPECT_EQ(c.At(0, 0), 0x1111);
    EXPECT_EQ(c.At(19, 0), 0x1111);
#endif
    GDIDeleteBitmap(src);
}
