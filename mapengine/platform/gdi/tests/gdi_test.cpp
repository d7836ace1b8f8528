/*
 * Checks the 16-bit GDI drawing layer through its handle-based functions: bitmaps and blits,
 * device contexts and object ownership, polygon fills, clipping and lines. Drawing tests work on a
 * small Canvas, which supplies a context and its bitmap, and compare single pixels afterwards;
 * lifetime tests start an EngineEnv and cast the raw handles to their structs to read use counts
 * and attributes. Selecting an object hands back the one selected before, which the caller must
 * then delete or select again. Colours are 5-6-5 values, with white written as 0xFFDF.
 * GDIFillPolygonSmoothAlpha takes points in 1/256 pixel, while GDIPolygon and the line functions
 * take whole pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GdiTestEnv.h"
#include "VGDI.h"
#include "VMem.h"

using namespace zmengine;
using zmtest::Canvas;
using zmtest::Fixed;

// ---- bitmaps and blits ----------------------------------------------------------

TEST(GDIBitmap, RowsArePaddedAndAlways16Bit) {
    zmtest::EngineEnv env;
    // 32 bits are asked for and 16 are given. A row of 3 pixels is 6 bytes, padded to 8, so 5 rows
    // make the 40 bytes of image size expected below.
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(GDICreateBitmap(3, 5, 32, nullptr));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bmWidthBytes, 8);
    EXPECT_EQ(b->bmBitsPixel, 16);
    EXPECT_EQ(b->nUseCount, 1);
    tagVBITMAPINFO info;
    ASSERT_EQ(GDIGetBitmapInfo(b, &info), 1);
    EXPECT_EQ(info.biSizeImage, 5u * 8);
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biBitCount, 16);
    EXPECT_EQ(b->pAlpha, nullptr);
    EXPECT_EQ(GDIDeleteBitmap(b), 1);
    EXPECT_EQ(GDICreateBitmap(0, 5, 16, nullptr), nullptr);
    EXPECT_EQ(GDICreateBitmap(40000, 1, 16, nullptr), nullptr);  // a row past 65535 bytes
    // An attached bitmap uses the caller's memory in place, so null pixels are refused here
    // although GDICreateBitmap accepts them.
    EXPECT_EQ(GDICreateAttachBitmap(4, 4, 16, nullptr), nullptr);
    uint16_t mine[16] = {};
    tagGDIBITMAP* a = static_cast<tagGDIBITMAP*>(GDICreateAttachBitmap(4, 4, 16, mine));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pBits, reinterpret_cast<uint8_t*>(mine));
    EXPECT_EQ(GDIDeleteBitmap(a), 1);  // the pixels stay with their owner
}

// Blends a white two-pixel image onto black at three alphas. Alpha 0 must leave the ground and 255
// must give the source value without rounding loss. At 128 a channel of 248 becomes 248 * 128 >> 8
// = 124, which is 15 in five bits; 0x7BCF holds 15, 30 and 15, with the lowest green bit clear as
// in 0xFFDF.
TEST(GDIBitmap, PngBlendKeepsOpaqueAndTransparentExact) {
    Canvas c(4, 1, 0);
    uint16_t white[2] = {0xFFDF, 0xFFDF};
    struct Case {
        uint8_t alpha;
        uint16_t expect;
    } cases[] = {{0, 0}, {255, 0xFFDF}, {128, 0x7BCF}};
    for (const Case& k : cases) {
        c.Fill(0);
        uint8_t a[2] = {k.alpha, k.alpha};
        tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(2, 1, 16, white, a));
        // The image covers columns 1 and 2 of the four, so columns 0 and 3 show whether the blend
        // writes outside its rectangle.
        ASSERT_EQ(GDIBitBlt(c.dc, 1, 0, 2, 1, src, 0, 0, kSRCCOPY), 1);
        EXPECT_EQ(c.At(0, 0), 0);
        EXPECT_EQ(c.At(1, 0), k.expect) << int(k.alpha);
        EXPECT_EQ(c.At(3, 0), 0);
        GDIDeleteBitmap(src);
    }
}

TEST(GDIBitmap, CopyBlitClipsAndHonoursRop) {
    Canvas c(5, 3, 0);  // odd width: rows padded to 12 bytes
    ASSERT_EQ(c.bmp->bmWidthBytes, 12);
    std::vector<uint16_t> pix(4 * 3);
    // A source row is 3 pixels plus one of padding, so the pixel at (x, y) has the value 0x1000 +
    // 4 * y + x. A wrong row stride therefore shows up as a wrong value.
    for (size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<uint16_t>(0x1000 + i);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(3, 3, 16, pix.data()));  // rows of 8 bytes
    // Only columns 3 and 4 and rows 1 and 2 of the 5 x 3 canvas are hit; the rest of the 3 x 3
    // image is cut off at the right and bottom.
    ASSERT_EQ(GDIBitBlt(c.dc, 3, 1, 3, 3, src, 0, 0, kSRCCOPY), 1);
    const uint16_t* rows = reinterpret_cast<const uint16_t*>(pix.data());
    EXPECT_EQ(c.At(3, 1), rows[0]);
    EXPECT_EQ(c.At(4, 1), rows[1]);
    // The second row starts at index 4, not 3, because of the padding pixel.
    EXPECT_EQ(c.At(3, 2), rows[4]);
    EXPECT_EQ(c.At(2, 1), 0);
    EXPECT_EQ(GDIBitBlt(c.dc, -5, 0, 3, 3, src, 0, 0, kSRCCOPY), 0);  // wholly left
    EXPECT_EQ(GDIBitBlt(c.dc, 0, -3, 3, 3, src, 0, 0, kSRCCOPY), 0);  // wholly above
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 0, 3, src, 0, 0, kSRCCOPY), 0);
    c.Fill(0);
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 3, 3, src, 0, 0, 0x00EE0086), 1);  // not SRCCOPY: nothing drawn
    EXPECT_EQ(c.At(0, 0), 0);
    // A partly negative position moves the source start by the same amount: one column and one row
    // are cut, so the canvas corner gets index 4 + 1 = 5.
    EXPECT_EQ(GDIBitBlt(c.dc, -1, -1, 3, 3, src, 0, 0, kSRCCOPY), 1);
    EXPECT_EQ(c.At(0, 0), rows[5]);  // source (1, 1)
    tagGDIBITMAP* other = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(3, 3, 24, nullptr, nullptr));
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 3, 3, other, 0, 0, kSRCCOPY), 0);  // bits per pixel differ
    GDIDeleteBitmap(other);
    // From raw rows with an alpha plane after them.
    uint8_t raw[3 * 8 + 9];
    std::memset(raw, 0, sizeof raw);
    // Just the first pixel gets a colour and an alpha. The three padded rows take 24 bytes, so its
    // alpha is byte 24; the alpha plane has one byte per pixel and no padding, 9 in all.
    reinterpret_cast<uint16_t*>(raw)[0] = 0xFFDF;
    raw[24] = 255;
    tagVBITMAPINFO info{};
    info.biWidth = 3;
    info.biHeight = 3;
    info.biBitCount = 16;
    // The size counts both parts, 24 bytes of rows and 9 of alpha, 33 together.
    info.biSizeImage = sizeof raw;
    c.Fill(0x1234);
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 3, 3, 0, 0, raw, &info), 1);
    EXPECT_EQ(c.At(0, 0), 0xFFDF);
    EXPECT_EQ(c.At(1, 0), 0x1234);  // alpha 0
    GDIDeleteBitmap(src);
}

// Copies an image of the canvas's own size, so neither clipping nor an offset comes into play and
// the two pixel blocks can be compared as a whole.
TEST(GDIBitmap, FullFrameCopyIsOneBlock) {
    Canvas c(7, 4, 0);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(7, 4, 16, nullptr));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) reinterpret_cast<uint16_t*>(src->pBits + y * src->bmWidthBytes)[x] = uint16_t(y * 7 + x);
    ASSERT_EQ(GDIBitBlt(c.dc, 0, 0, 7, 4, src, 0, 0, kSRCCOPY), 1);
    // A row of 7 pixels is 14 bytes padded to 16, so the comparison also covers the two padding
    // bytes of each row.
    EXPECT_EQ(std::memcmp(c.bmp->pBits, src->pBits, size_t(src->bmWidthBytes) * 4), 0);
    GDIDeleteBitmap(src);
}

// Pins the column mapping of a stretch. The left half, with the middle column of an odd width, is
// counted from the left edge and the right half from the right edge, which makes the result
// symmetrical.
TEST(GDIBitmap, StretchFillsFromBothEnds) {
    Canvas c(5, 1, 0);
    uint16_t two[2] = {0x0001, 0x0002};
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(2, 1, 16, two));
    // For 2 columns onto 5, k = 0, 1, 2 give floor(k * 2 / 5) = 0, so three pixels take the first
    // colour. The last two count from the right, j = 1 and 0, and take the second.
    ASSERT_EQ(GDIStretchBlt(c.dc, 0, 0, 5, 1, src, 0, 0, 2, 1, kSRCCOPY), 1);
    const uint16_t expect[5] = {1, 1, 1, 2, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(c.At(x, 0), expect[x]) << x;
    // The table against floor(k * sw / w) from each end, for many sizes.
    for (int w = 1; w < 40; ++w)
        for (int sw = 1; sw < 12; ++sw) {
            std::vector<uint16_t> cols(size_t(sw) + 1);
            // Each source column holds its own index, so a destination pixel tells which column it
            // was taken from.
            for (int i = 0; i < sw; ++i) cols[size_t(i)] = uint16_t(i);
            tagGDIBITMAP* s = static_cast<tagGDIBITMAP*>(GDICreateBitmap(sw, 1, 16, nullptr));
            std::memcpy(s->pBits, cols.data(), size_t(sw) * 2);
            // The ground 0xFFFF is no valid column index, so a pixel the stretch fails to write is
            // caught.
            Canvas d(w, 1, 0xFFFF);
            ASSERT_EQ(GDIStretchBlt(d.dc, 0, 0, w, 1, s, 0, 0, sw, 1, kSRCCOPY), 1);
            for (int k = 0; k < w; ++k) {
                const int fromLeft = int((long long)k * sw / w);
                const int j = w - 1 - k;
                // With w = 4 and sw = 3 this expects columns 0, 0, 2, 2. Counting from the left
                // alone would give 0, 0, 1, 2, so a simpler formula in the stretch code would fail
                // here.
                int expectCol = k < w / 2 || (w % 2 && k == w / 2) ? fromLeft : sw - 1 - int((long long)j * sw / w);
                ASSERT_EQ(d.At(k, 0), expectCol) << w << " " << sw << " " << k;
            }
            GDIDeleteBitmap(s);
        }
    // Alpha stretch: opaque pixels exact, transparent ones leave the frame.
    uint16_t px[2] = {0xFFDF, 0xFFDF};
    uint8_t al[2] = {255, 0};
    tagGDIBITMAP* pa = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(2, 1, 16, px, al));
    c.Fill(0x0841);
    // Two columns onto four: the left pair comes from the opaque pixel and the right pair from the
    // transparent one, which must leave 0x0841 in place.
    ASSERT_EQ(GDIStretchBlt(c.dc, 0, 0, 4, 1, pa, 0, 0, 2, 1, kSRCCOPY), 1);
    EXPECT_EQ(c.At(0, 0), 0xFFDF);
    EXPECT_EQ(c.At(3, 0), 0x0841);
    GDIDeleteBitmap(pa);
    GDIDeleteBitmap(src);
}

// The position given to the rotation is the centre of the image, not its corner: a 4 x 4 image at
// (5, 5) starts at 5 - 4 / 2 = 3 and fills columns and rows 3 to 6.
TEST(GDIBitmap, RotationWithAngleZeroIsACentredBlit) {
    Canvas c(10, 10, 0);
    std::vector<uint16_t> px(4 * 4, 0x7BCF);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(4, 4, 16, px.data()));
    // The last argument is 128 here, yet the pixels below must keep their full colour: at angle 0
    // it does not dim the image.
    ASSERT_EQ(GDIAlphaRotateBltPng(c.dc, 5, 5, src, 0, 128), 1);
    EXPECT_EQ(c.At(3, 3), 0x7BCF);
    EXPECT_EQ(c.At(6, 6), 0x7BCF);
    EXPECT_EQ(c.At(2, 3), 0);
    EXPECT_EQ(c.At(7, 7), 0);
    EXPECT_EQ(GDIAlphaRotateBltPng(c.dc, 500, 500, src, 45, 255), 0);  // wholly outside
    GDIDeleteBitmap(src);
}

// Quarter and half turns of a uniform opaque image cover exactly the turned
// rectangle, in exactly its colour; inside any turn the colour stays exact.
TEST(GDIBitmap, QuarterTurnsOfAUniformImageAreExact) {
    struct Case {
        int w, h;
        short angle;
    } cases[] = {{4, 4, 90}, {4, 4, 180}, {4, 4, 270}, {6, 4, 90}, {6, 4, 180}, {6, 4, 270},
                 {5, 3, 90}, {5, 3, 180}, {5, 3, 270}, {6, 4, -90}, {4, 4, 360}};
    const uint16_t kColour = 0xFFDF, kGround = 0x0841;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " at " << k.angle);
        Canvas c(16, 16, kGround);
        tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(k.w, k.h, 16, nullptr));
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x) reinterpret_cast<uint16_t*>(src->pBits + y * src->bmWidthBytes)[x] = kColour;
        ASSERT_EQ(GDIAlphaRotateBltPng(c.dc, 8, 8, src, k.angle, 255), 1);
        // The test against 0 rather than 1 matters for negative angles: -90 / 90 % 2 is -1, which
        // is still a quarter turn. 360 gives 4 % 2 = 0 and keeps the sides as they are.
        const bool quarter = (k.angle / 90) % 2 != 0;
        // Quarter turns swap the sides. For 6 x 4 at 90 degrees the turned size is 4 x 6, so left
        // = 8 - 3 + 1 = 6 and top = 8 - 2 - 1 = 5: columns 6 to 9 and rows 5 to 10 must be filled,
        // and nothing else.
        const int tw = quarter ? k.h : k.w, th = quarter ? k.w : k.h;
        // Where the unrotated blit would put an image of the turned size.
        const int left = 8 - k.w / 2 + (k.w - tw) / 2, top = 8 - k.h / 2 + (k.h - th) / 2;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool in = x >= left && x < left + tw && y >= top && y < top + th;
                ASSERT_EQ(c.At(x, y), in ? kColour : kGround) << x << "," << y;
            }
        GDIDeleteBitmap(src);
    }
    // Any angle: pixels well inside keep the exact colour.
    Canvas c(32, 32, kGround);
    std::vector<uint16_t> px(12 * 12, 0x7BCF);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(12, 12, 16, px.data()));
    for (short angle : {30, 45, 123, -71}) {
        c.Fill(kGround);
        ASSERT_EQ(GDIAlphaRotateBltPng(c.dc, 16, 16, src, angle, 255), 1);
        // The block from 13 to 19 reaches at most 3 * sqrt(2), about 4.2 pixels, from the centre
        // at 16. The image extends at least 6 from there in every direction whatever the angle, so
        // no edge blending can touch these pixels.
        for (int y = 13; y < 19; ++y)
            for (int x = 13; x < 19; ++x) ASSERT_EQ(c.At(x, y), 0x7BCF) << angle << " " << x << "," << y;
    }
    GDIDeleteBitmap(src);
}

TEST(GDIBitmap, LoadBitmapChecksItsLengthAndConvertsRows) {
    zmtest::EngineEnv env;
    // A 2 x 2 16-bit BMP (5-5-5, bottom row first).
    std::vector<uint8_t> bmp(40 + 2 * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    // The data starts directly with the info header, without a file header: header size at byte 0,
    // width at 4, height at 8, planes at 12 and bit depth at 14. The rows follow at byte 40.
    put32(0, 40);
    put32(4, 2);
    put32(8, 2);
    bmp[12] = 1;
    bmp[14] = 16;
    const uint16_t red555 = 0x1F << 10, blue555 = 0x1F;
    // Two 16-bit pixels fill a row of 4 bytes exactly, so the bottom row starts at 40 and the top
    // one at 44.
    std::memcpy(&bmp[40], &red555, 2);   // bottom-left
    std::memcpy(&bmp[44], &blue555, 2);  // top-left
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(GDILoadBitmap(bmp.data(), bmp.size()));
    ASSERT_NE(b, nullptr);
    // Loading turns the rows the right way up and widens 5-5-5 to 5-6-5: red moves from 0x7C00 to
    // 0xF800, while blue stays in the low five bits.
    EXPECT_EQ(reinterpret_cast<uint16_t*>(b->pBits)[0], 0x001F);                       // top row: blue
    EXPECT_EQ(reinterpret_cast<uint16_t*>(b->pBits + b->bmWidthBytes)[0], 0xF800);      // red
    GDIDeleteBitmap(b);
    EXPECT_EQ(GDILoadBitmap(bmp.data(), bmp.size() - 1), nullptr);  // rows cut short
    bmp[14] = 8;
    EXPECT_EQ(GDILoadBitmap(bmp.data(), bmp.size()), nullptr);  // 8 bits or less
    put32(0, 4000);
    // The depth goes back to 16 so that the header size is the one wrong field left in this case.
    bmp[14] = 16;
    EXPECT_EQ(GDILoadBitmap(bmp.data(), bmp.size()), nullptr);  // header past the data
    put32(0, 40);
    // A row of 32382 pixels is 64764 bytes, still within the 65535 a bitmap row may have. The
    // refusal thus has to come from comparing the claimed rows with the 48 bytes present, before
    // reading them.
    put32(4, 32382);
    put32(8, 65535);
    EXPECT_EQ(GDILoadBitmap(bmp.data(), bmp.size()), nullptr);  // 4 GB of rows claimed, none there
}

// ---- device contexts ---------------------------------------------------------------

TEST(GDIDC, CreationDefaultsAndAttributes) {
    zmtest::EngineEnv env;
    void* dc = GDICreateDC();
    ASSERT_NE(dc, nullptr);
    tagGDIDC* d = static_cast<tagGDIDC*>(dc);
    // A new context is already complete: it has its own pen, brush, font and a 1 x 1 bitmap, and
    // the clip follows that bitmap's size.
    EXPECT_EQ(d->nBkColor, 0xFFDFu);
    EXPECT_EQ(d->nRowExtra, 2);
    EXPECT_EQ(d->pPen->nWidth, 1);
    EXPECT_EQ(d->pBrush->nColor, 0xFFDFu);
    EXPECT_EQ(d->pFont->nHeight, 16);
    EXPECT_EQ(d->pBitmap->bmWidth, 1);
    EXPECT_EQ(d->nClipRight, 1);
    // A negative spacing is refused with 0x80000000 and leaves the old value; a valid one returns
    // the value it replaces, here the default 2.
    EXPECT_EQ(GDISetTextRowExtra(dc, -1), 0x80000000L);
    EXPECT_EQ(d->nRowExtra, 2);
    EXPECT_EQ(GDISetTextRowExtra(dc, 5), 2);
    EXPECT_EQ(GDISetTextColor(nullptr, 1), -1);
    EXPECT_EQ(GDISetTextColor(dc, 0x1234), 0);
    // Both origin functions return the origin they replace, so the second call shows the (3, 4)
    // the first one set.
    CVPoint old = GDIOffsetViewportOrg(dc, 3, 4);
    EXPECT_TRUE(old == CVPoint(0, 0));
    EXPECT_TRUE(GDISetViewportOrg(dc, 0, 0) == CVPoint(3, 4));
    // The width comes first in GDICreatePen, and 0 is raised to 1.
    tagGDIPEN* pen = static_cast<tagGDIPEN*>(GDICreatePen(0, 5, 0));
    EXPECT_EQ(pen->nWidth, 1);
    GDIDeletePen(pen);
    static const unsigned short face[] = {'a', 0};
    // A font size given in one dimension only is used for both, whichever of the two is 0.
    tagGDIFONT* f1 = static_cast<tagGDIFONT*>(GDICreateFont(0, 12, 0, 0, face));
    tagGDIFONT* f2 = static_cast<tagGDIFONT*>(GDICreateFont(20, 0, 0, 0, face));
    EXPECT_EQ(f1->nHeight, 12);
    EXPECT_EQ(f1->nWidth, 12);
    EXPECT_EQ(f2->nHeight, 20);
    EXPECT_EQ(f2->nWidth, 20);
    EXPECT_EQ(GDICreateFont(1, 1, 0, 0, nullptr), nullptr);
    GDIDeleteFont(f1);
    GDIDeleteFont(f2);
    // The colour set through GDISetTextColor above, 0x1234, must arrive in the pen of the
    // compatible context.
    void* compat = GDICreateCompatibleDC(dc);
    EXPECT_EQ(static_cast<tagGDIDC*>(compat)->pPen->nColor, 0x1234u);
    EXPECT_EQ(GDIDeleteDC(compat), 1);
    EXPECT_EQ(GDIDeleteDC(dc), 1);
    EXPECT_EQ(GDIDeleteDC(nullptr), 0);
}

TEST(GDIDC, SelectingABitmapSetsTheClipAndRefusesOtherDepths) {
    zmtest::EngineEnv env;
    void* dc = GDICreateDC();
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(GDICreateBitmap(30, 20, 16, nullptr));
    // Selecting resizes the clip to the new bitmap and adds one to its use count: one for its
    // creator and one for the context, so 2.
    tagGDIBITMAP* first = static_cast<tagGDIBITMAP*>(GDISelectBitmap(dc, b));
    EXPECT_EQ(static_cast<tagGDIDC*>(dc)->nClipRight, 30);
    EXPECT_EQ(static_cast<tagGDIDC*>(dc)->nClipBottom, 20);
    EXPECT_EQ(b->nUseCount, 2);
    EXPECT_EQ(GDIDeleteBitmap(b), 0);  // selected: refused, and the context owns it now
    EXPECT_EQ(b->nUseCount, 2);
    tagGDIBITMAP* deep = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(2, 2, 24, nullptr, nullptr));
    // The context's bitmap has 16 bits per pixel and this one 24, so the selection fails with
    // null. No reference is taken, and the caller still has to delete it.
    EXPECT_EQ(GDISelectBitmap(dc, deep), nullptr);
    GDIDeleteBitmap(deep);
    EXPECT_EQ(GDIDeleteBitmap(first), 1);  // handed back by the selection: the caller's to free
    EXPECT_EQ(GDIDeleteDC(dc), 1);      // frees b, which nobody else holds
}

TEST(GDIDC, SharedObjectsOutliveEitherContextAndNothingLeaks) {
    zmtest::EngineEnv env;
    void* a = GDICreateDC();
    void* b = GDICreateDC();
    void* pen = GDICreatePen(3, 0x1234, 0);
    void* brush = GDICreateBrush(0x4321, 0);
    tagGDIBITMAP* frame = static_cast<tagGDIBITMAP*>(GDICreateBitmap(8, 8, 16, nullptr));
    void* oldPenA = GDISelectPen(a, pen);
    void* oldPenB = GDISelectPen(b, pen);
    void* oldBrushA = GDISelectBrush(a, brush);
    void* oldBmpA = GDISelectBitmap(a, frame);
    // One use for the creator and one for each of the two contexts.
    EXPECT_EQ(static_cast<tagGDIPEN*>(pen)->nUseCount, 3);
    // A context frees an object whose count is 2, meaning itself and the creator, and otherwise
    // just gives up its own use. The brush and frame pointers dangle from here on and must not be
    // used again.
    EXPECT_EQ(GDIDeleteDC(a), 1);  // frees brush and frame (count 2), keeps the pen
    EXPECT_EQ(static_cast<tagGDIPEN*>(pen)->nWidth, 3);  // still alive (ASan would tell)
    EXPECT_EQ(static_cast<tagGDIPEN*>(pen)->nUseCount, 2);
    EXPECT_EQ(GDIDeletePen(pen), 0);  // b still holds it: refused, b owns it now
    EXPECT_EQ(static_cast<tagGDIPEN*>(pen)->nUseCount, 2);
    EXPECT_EQ(GDIDeleteDC(b), 1);     // frees the pen with itself (LSan would tell)
    // Objects handed back by the selections belong to the caller now.
    EXPECT_EQ(GDIDeletePen(oldPenA), 1);
    EXPECT_EQ(GDIDeletePen(oldPenB), 1);
    EXPECT_EQ(GDIDeleteBrush(oldBrushA), 1);
    EXPECT_EQ(GDIDeleteBitmap(oldBmpA), 1);
}

// A refused delete changes nothing: deleting a selected object twice, then
// the context, frees it exactly once (ASan and LSan check both ways).
TEST(GDIDC, RefusedDeletesChangeNothingAndTheContextFreesTheObject) {
    zmtest::EngineEnv env;
    // Static, so the font lambda can name it without a capture; a lambda with a capture would not
    // convert to the plain function pointer in the table.
    static const unsigned short face[] = {'a', 0};
    // Gives the four kinds of object one shape, so that the same life cycles run for each. The
    // count function reads the use count, which sits in a different struct for every kind.
    struct Kind {
        const char* name;
        void* (*create)();
        void* (*select)(void* dc, void* obj);
        int (*del)(void* obj);
        unsigned (*count)(void* obj);
    } kinds[] = {
        {"pen", [] { return GDICreatePen(2, 0, 0); }, [](void* dc, void* o) { return GDISelectPen(dc, o); },
         GDIDeletePen, [](void* o) -> unsigned { return static_cast<tagGDIPEN*>(o)->nUseCount; }},
        {"brush", [] { return GDICreateBrush(0, 0); }, [](void* dc, void* o) { return GDISelectBrush(dc, o); },
         GDIDeleteBrush, [](void* o) -> unsigned { return static_cast<tagGDIBRUSH*>(o)->nUseCount; }},
        {"font", [] { return GDICreateFont(12, 0, 0, 0, face); },
         [](void* dc, void* o) { return GDISelectFont(dc, o); }, GDIDeleteFont,
         [](void* o) -> unsigned { return static_cast<tagGDIFONT*>(o)->nUseCount; }},
        {"bitmap", [] { return GDICreateBitmap(4, 4, 16, nullptr); },
         [](void* dc, void* o) { return GDISelectBitmap(dc, static_cast<tagGDIBITMAP*>(o)); }, GDIDeleteBitmap,
         [](void* o) -> unsigned { return static_cast<tagGDIBITMAP*>(o)->nUseCount; }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // Delete twice while selected, then the context.
        void* dc = GDICreateDC();
        void* obj = k.create();
        ASSERT_NE(obj, nullptr);
        void* previous = k.select(dc, obj);
        ASSERT_NE(previous, nullptr);
        EXPECT_EQ(k.del(previous), 1);  // handed back: the caller's
        EXPECT_EQ(k.count(obj), 2u);
        EXPECT_EQ(k.del(obj), 0);
        EXPECT_EQ(k.del(obj), 0);
        EXPECT_EQ(k.count(obj), 2u);
        EXPECT_EQ(GDIDeleteDC(dc), 1);  // frees obj
        // Deselected before the context goes: the owner deletes it after.
        dc = GDICreateDC();
        obj = k.create();
        previous = k.select(dc, obj);
        // Selecting the previous object again releases obj and returns it, bringing its count back
        // to 1. Without this step the next line would free obj along with the context and the
        // later delete would hit freed memory.
        EXPECT_EQ(k.select(dc, previous), obj);
        EXPECT_EQ(GDIDeleteDC(dc), 1);  // frees previous, which it holds again
        EXPECT_EQ(k.count(obj), 1u);
        EXPECT_EQ(k.del(obj), 1);
        // Held by two contexts: the owner's delete is refused while either
        // holds it, and the last context frees it.
        void* a = GDICreateDC();
        void* b = GDICreateDC();
        obj = k.create();
        // The inner call selects obj and returns the context's default object, which is deleted at
        // once. After both contexts the count is 1 + 2 = 3.
        EXPECT_EQ(k.del(k.select(a, obj)), 1);
        EXPECT_EQ(k.del(k.select(b, obj)), 1);
        EXPECT_EQ(k.del(obj), 0);
        EXPECT_EQ(k.count(obj), 3u);
        EXPECT_EQ(GDIDeleteDC(a), 1);
        EXPECT_EQ(k.count(obj), 2u);
        // One context is gone but the other still holds obj, so the delete is refused as before
        // and the count stays at 2 for the last context to free it.
        EXPECT_EQ(k.del(obj), 0);
        EXPECT_EQ(GDIDeleteDC(b), 1);
    }
}

// A stock object is chosen by number and becomes the current pen or brush. What comes back
// describes the attributes in force before the call and is the caller's to delete, which is why
// other tests wrap the call in a delete.
TEST(GDIDC, StockObjectsChangeTheSelectionAndReturnADeletableCopy) {
    zmtest::EngineEnv env;
    void* dc = GDICreateDC();
    tagGDIBRUSH* copy = static_cast<tagGDIBRUSH*>(GDISelectStockObject(dc, 1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->nColor, 0xFFDFu);
    EXPECT_EQ(static_cast<tagGDIDC*>(dc)->pBrush->nColor, 0xC618u);
    EXPECT_EQ(GDIDeleteBrush(copy), 1);
    // Number 8 is the null pen, recognised by style 5; the returned pen still has the solid style
    // 0.
    tagGDIPEN* pen = static_cast<tagGDIPEN*>(GDISelectStockObject(dc, 8));
    EXPECT_EQ(static_cast<tagGDIDC*>(dc)->pPen->nStyle, 5);
    EXPECT_EQ(pen->nStyle, 0);
    EXPECT_EQ(GDIDeletePen(pen), 1);
    // An unsupported number returns null, so there is nothing to delete.
    EXPECT_EQ(GDISelectStockObject(dc, 9), nullptr);
    GDIDeleteDC(dc);
}

TEST(GDIDC, SetRectColorClipsToTheBitmap) {
    Canvas c(6, 4, 0);
    // The rectangle runs far past the 6 x 4 bitmap and is cut to columns 4 and 5 and rows 2 and 3.
    // One that misses the bitmap altogether returns 0.
    EXPECT_EQ(GDISetRectColor(c.dc, 4, 2, 100, 100, 0x1111), 1);
    EXPECT_EQ(c.At(5, 3), 0x1111);
    EXPECT_EQ(c.At(3, 3), 0);
    EXPECT_EQ(GDISetRectColor(c.dc, 10, 10, 20, 20, 0x2222), 0);
}

// ---- polygon fill and shapes ---------------------------------------------------------

TEST(GDIFill, PixelAlignedSquareIsExact) {
    Canvas c(8, 8, 0);
    // Edges on pixel borders give whole coverage or none: the square from 2 to 6 fills pixels 2 to
    // 5 and must leave no blended rim.
    auto sq = Fixed({{2, 2}, {6, 2}, {6, 6}, {2, 6}});
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, sq.data(), 4, 0xFFDF, 255), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(x, y), (x >= 2 && x < 6 && y >= 2 && y < 6) ? 0xFFDF : 0) << x << "," << y;
}

TEST(GDIFill, HalfPixelSquareCoverage) {
    Canvas c(4, 4, 0);
    // In 1/256 pixel this is a square from 0.5 to 2.5. A corner pixel is covered by half times
    // half, 64 of 256, and a side pixel by half, 128.
    _VPoint sq[4] = {{128, 128}, {640, 128}, {640, 640}, {128, 640}};
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, sq, 4, 0xFFDF, 255), 1);
    // coverage 64 at the corners, 128 along the sides, 255 in the centre
    auto level = [](int cov) { return int((248u * unsigned(cov)) >> 8) >> 3; };
    EXPECT_EQ(c.Red5(0, 0), level(64));
    EXPECT_EQ(c.Red5(1, 0), level(128));
    EXPECT_EQ(c.Red5(0, 1), level(128));
    EXPECT_EQ(c.At(1, 1), 0xFFDF);
    EXPECT_EQ(c.Red5(2, 2), level(64));
    EXPECT_EQ(c.At(3, 3), 0);
}

TEST(GDIFill, OverlapsFillOnceAndClipEdgesStayInside) {
    Canvas c(10, 10, 0);
    // Two overlapping squares in one polygon (same orientation): no hole.
    auto two = Fixed({{1, 1}, {6, 1}, {6, 6}, {1, 6}, {1, 1}, {4, 4}, {9, 4}, {9, 9}, {4, 9}, {4, 4}});
    // The two squares are joined by a line from (1, 1) to (4, 4) that is walked both ways and so
    // encloses no area. Pixel (5, 5) lies in both squares; an even-odd rule would leave it empty.
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, two.data(), int(two.size()), 0xFFDF, 255), 1);
    EXPECT_EQ(c.At(5, 5), 0xFFDF);
    EXPECT_EQ(c.At(2, 2), 0xFFDF);
    EXPECT_EQ(c.At(8, 8), 0xFFDF);
    EXPECT_EQ(c.At(8, 2), 0);
    c.Fill(0);
    auto outside = Fixed({{20, 20}, {30, 20}, {30, 30}});
    EXPECT_EQ(GDIFillPolygonSmoothAlpha(c.dc, outside.data(), 3, 0xFFDF, 255), 0);
    // The shape begins 5 pixels left of the bitmap. What is clipped away must still count towards
    // the coverage of columns 0 to 2, or they would come out unfilled.
    auto left = Fixed({{-5, 2}, {3, 2}, {3, 5}, {-5, 5}});
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, left.data(), 4, 0xFFDF, 255), 1);
    EXPECT_EQ(c.At(0, 3), 0xFFDF);
    EXPECT_EQ(c.At(2, 3), 0xFFDF);
    EXPECT_EQ(c.At(3, 3), 0);
}

TEST(GDIFill, GlobalAlphaScalesCoverage) {
    Canvas c(4, 4, 0);
    auto sq = Fixed({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, sq.data(), 4, 0xFFDF, 100), 1);
    // Repeats the floating-point scaling with its truncation instead of writing 100, because one
    // step matters: 100 gives 24800 >> 8 = 96 and level 12, while 99 would give 95 and level 11.
    const int n = int(255 * (100 / 255.0));
    EXPECT_EQ(c.Red5(1, 1), int((248u * unsigned(n)) >> 8) >> 3);
    c.Fill(0x1234);
    // Alpha 0 still counts as success; it just leaves the ground as it was.
    ASSERT_EQ(GDIFillPolygonSmoothAlpha(c.dc, sq.data(), 4, 0xFFDF, 0), 1);
    EXPECT_EQ(c.At(1, 1), 0x1234);
}

TEST(GDIShapes, PolygonEllipseAndRoundRect) {
    Canvas c(40, 40, 0);
    _VPoint tri[3] = {{5, 5}, {30, 5}, {5, 30}};
    // Two points enclose nothing, so at least three are required.
    EXPECT_EQ(GDIPolygon(c.dc, tri, 2, 255), 0);
    ASSERT_EQ(GDIPolygon(c.dc, tri, 3, 255), 1);
    EXPECT_EQ(c.At(10, 10), 0xFFDF);  // white brush
    EXPECT_EQ(c.At(5, 20) >> 11, 0);  // black pen outline on the left side
    EXPECT_EQ(GDIEllipse(c.dc, 10, 10, 10, 20, 255), 0);
    c.Fill(0);
    // The old pen and brush handed back are deleted on the spot. With both replaced by null ones
    // GDIPolygon reports 0 but GDIEllipse reports 1, and neither may change a pixel.
    GDIDeletePen(GDISelectStockObject(c.dc, 8));  // null pen
    GDIDeleteBrush(GDISelectStockObject(c.dc, 5));  // null brush
    EXPECT_EQ(GDIPolygon(c.dc, tri, 3, 255), 0);
    EXPECT_EQ(GDIEllipse(c.dc, 0, 0, 30, 30, 255), 1);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(c.At(x, y), 0);  // a null brush does not fill
    GDIDeleteBrush(GDISelectStockObject(c.dc, 0));  // back to a solid brush (white)
    static_cast<tagGDIDC*>(c.dc)->pBrush->nStyle = 0;
    // The box is 1 high, and halving it in whole numbers gives a vertical radius of 0, which is
    // refused.
    EXPECT_EQ(GDIEllipse(c.dc, 0, 0, 6, 1, 255), 0);  // b = 0
    // The circle has its centre at (20, 20) and a radius of 10. Pixel (11, 11) is inside the box
    // but about 12 away from the centre, so it stays black.
    EXPECT_EQ(GDIEllipse(c.dc, 10, 10, 30, 30, 255), 1);
    EXPECT_EQ(c.At(20, 20), 0xFFDF);
    EXPECT_EQ(c.At(11, 11), 0);
    EXPECT_EQ(GDIFillRoundRect(c.dc, 0, 0, 10, 10, 0, 0xFFDF, 255, 0, 1, 0, 255), 0);
    EXPECT_EQ(GDIFillRoundRect(c.dc, 0, 0, 10, 10, 1, 0xFFDF, 255, 0, 1, 0, 255), 1);
    EXPECT_EQ(c.At(5, 5), 0xFFDF);
}

// ---- clipping helpers --------------------------------------------------------------------

TEST(GDIClip, RectLineBlitAndPolygon) {
    _VRect out;
    // Rectangles that share just an edge count as meeting and give a result of zero width, so
    // callers cannot take a return of 1 to mean there is area. A gap of one unit returns 0.
    EXPECT_EQ(GDIClipRect({0, 0, 10, 10}, {10, 0, 20, 10}, &out), 1);  // touching
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(GDIClipRect({0, 0, 10, 10}, {11, 0, 20, 10}, &out), 0);
    _VPoint a, b;
    ASSERT_EQ(GDIClipLine({0, 0, 20, 20}, {-10, 5}, {10, 5}, &a, &b), 1);
    EXPECT_TRUE(a == (_VPoint{0, 5}));
    EXPECT_TRUE(b == (_VPoint{10, 5}));
    EXPECT_EQ(GDIClipLine({0, 0, 20, 20}, {-10, -5}, {-1, -5}, &a, &b), 0);
    // The line passes through both corners of the rectangle, so the clipped ends must be the
    // corners themselves.
    ASSERT_EQ(GDIClipLine({0, 0, 20, 20}, {-10, -10}, {30, 30}, &a, &b), 1);
    EXPECT_TRUE(a == (_VPoint{0, 0}));
    EXPECT_TRUE(b == (_VPoint{20, 20}));
    ASSERT_EQ(GDIClipLine({0, 0, 20, 20}, {5, -5000}, {5, 5000}, &a, &b), 1);  // tall: floating point
    EXPECT_TRUE(a == (_VPoint{5, 0}));
    EXPECT_TRUE(b == (_VPoint{5, 20}));
    int code;
    // The outcode has one bit per side: 1 for left, 2 for right, 4 for y past the bottom and 8 for
    // y before the top. The point (-1, 11) is left of and below the rectangle.
    Encode({0, 0, 10, 10}, -1, 11, &code);
    EXPECT_EQ(code, 1 | 4);
    // Both coordinates are outside by half a unit. Cut to whole numbers they would be 10 and 0 and
    // count as inside, so the float version has to compare without converting.
    EncodeEx({0, 0, 10, 10}, 10.5f, -0.5f, &code);
    EXPECT_EQ(code, 2 | 8);
    _VRect so, dout;
    // The last rectangle limits the destination. Columns -3 to 7 are cut to 0 to 5, which moves
    // the source to 3 to 8; rows 2 to 12 are cut to 2 to 5, which leaves source rows 0 to 3.
    ASSERT_EQ(GDIClipBitBlt({0, 0, 10, 10}, {-3, 2, 7, 12}, {0, 0, 10, 10}, {0, 0, 5, 5}, &so, &dout), 1);
    EXPECT_EQ(so.left, 3);
    EXPECT_EQ(so.right, 8);
    EXPECT_EQ(so.bottom, 3);
    EXPECT_EQ(dout.left, 0);
    ASSERT_EQ(GDIClipStretch({0, 0, 10, 10}, {-10, 0, 10, 20}, {0, 0, 10, 10}, {0, 0, 100, 100}, &so, &dout), 1);
    EXPECT_EQ(so.left, 5);  // half the destination cut: half the source
    EXPECT_EQ(dout.left, 0);
    _VPoint tri[3] = {{-10, 5}, {5, -10}, {5, 5}};
    _VPoint* clipped = nullptr;
    // The long side runs along x + y = -5 and passes outside the corner (0, 0), so the part left
    // is the square from 0 to 5. The function allocates the result, and the caller frees it with
    // CVMem::Deallocate.
    const int n = GDIClipPolygon({0, 0, 10, 10}, tri, &clipped, 3);
    ASSERT_GT(n, 2);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(clipped[i].x, 0);
        EXPECT_GE(clipped[i].y, 0);
    }
    CVMem::Deallocate(clipped);
}

// ---- lines -----------------------------------------------------------------------------

TEST(GDILines, OnePixelLines) {
    Canvas c(12, 12, 0);
    // Both end points are drawn, so this line covers ten pixels, and a level line must not bleed
    // into the row above.
    ASSERT_EQ(GDIDrawLineOneWidthSmooth(c.dc, 0, 5, 9, 5, 0xFFDF), 1);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(c.At(x, 5), x <= 9 ? 0xFFDF : 0) << x;
    EXPECT_EQ(c.At(3, 4), 0);
    c.Fill(0);
    ASSERT_EQ(GDIDrawLineOneWidthSmooth(c.dc, 0, 0, 9, 9, 0xFFDF), 1);
    for (int x = 0; x <= 9; ++x) {
        EXPECT_EQ(c.At(x, x), 0xFFDF);
        if (x < 9) {
            EXPECT_EQ(c.At(x + 1, x), 0);
        }
    }
    c.Fill(0);
    // The styled line sets every third pixel counted from its start: 0, 3, 6 and 9.
    ASSERT_EQ(GDIDrawLineOneWidthSmoothStyle(c.dc, 0, 2, 9, 2, 0xFFDF), 1);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(c.At(x, 2), (x % 3 == 0 && x <= 9) ? 0xFFDF : 0) << x;
    c.Fill(0);
    // A shallow line spreads coverage over two rows that sum to a full pixel.
    ASSERT_EQ(GDIDrawLineOneWidthSmooth(c.dc, 0, 0, 8, 2, 0xFFDF), 1);
    EXPECT_EQ(c.At(0, 0), 0xFFDF);
    // At x = 2 the line is at y = 0.5, halfway between rows 0 and 1. Each half loses a little to
    // truncation, so the sum is only required to exceed 25 of the full 31.
    EXPECT_GT(c.Red5(2, 0) + c.Red5(2, 1), 25);
    // The viewport origin moves one-pixel lines.
    c.Fill(0);
    GDISetViewportOrg(c.dc, 1, 1);
    GDIDrawLineOneWidthSmooth(c.dc, 0, 0, 3, 0, 0xFFDF);
    EXPECT_EQ(c.At(1, 1), 0xFFDF);
    EXPECT_EQ(c.At(0, 0), 0);
}

TEST(GDILines, PensDecideWhatIsDrawn) {
    Canvas c(20, 20, 0);
    // This is the pen selected in the context, so changing its fields takes effect on the next
    // draw without selecting it again.
    tagGDIPEN* pen = static_cast<tagGDIDC*>(c.dc)->pPen;
    pen->nColor = 0xFFDF;
    GDIMoveTo(c.dc, 1, 1);
    pen->nWidth = 0;
    // Width 0 makes GDILineTo fail and leaves the current position alone, whereas the null style
    // below succeeds and moves it.
    EXPECT_EQ(GDILineTo(c.dc, 5, 1, 0), 0);
    EXPECT_TRUE(GDIGetCurrentPosition(c.dc) == CVPoint(1, 1));
    pen->nWidth = 1;
    pen->nStyle = 5;
    EXPECT_EQ(GDILineTo(c.dc, 5, 1, 0), 1);  // draws nothing but moves
    EXPECT_TRUE(GDIGetCurrentPosition(c.dc) == CVPoint(5, 1));
    EXPECT_EQ(c.At(3, 1), 0);
    _VPoint same[3] = {{4, 4}, {4, 4}, {4, 4}};
    pen->nStyle = 0;
    pen->nWidth = 5;
    // Points that all coincide give no direction for a wide line; the call succeeds and draws
    // nothing.
    EXPECT_EQ(GDIPolyline(c.dc, same, 3, 255), 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(c.At(x, y), 0);
    pen->nStyle = 5;
    _VPoint seg[2] = {{2, 10}, {17, 10}};
    EXPECT_EQ(GDIPolyline(c.dc, seg, 2, 255), 1);  // a null pen does not draw
    EXPECT_EQ(c.At(10, 10), 0);
    pen->nStyle = 0;
    pen->nWidth = 1;
    EXPECT_EQ(GDIPolyline(c.dc, seg, 2, 10), 1);  // one-pixel lines ignore alpha
    EXPECT_EQ(c.At(10, 10), 0xFFDF);
}

TEST(GDILines, WidePensOfWidth3And4ShareTheirOutline) {
    Canvas a(30, 30, 0), b(30, 30, 0);
    _VPoint pts[3] = {{3, 3}, {25, 10}, {10, 26}};
    static_cast<tagGDIDC*>(a.dc)->pPen->nWidth = 3;
    static_cast<tagGDIDC*>(b.dc)->pPen->nWidth = 4;
    static_cast<tagGDIDC*>(a.dc)->pPen->nColor = static_cast<tagGDIDC*>(b.dc)->pPen->nColor = 0xFFDF;
    GDIPolyline(a.dc, pts, 3, 255);
    GDIPolyline(b.dc, pts, 3, 255);
    // Widths 3 and 4 must produce the same bytes, padding included, for a path with a bend in it.
    EXPECT_EQ(std::memcmp(a.bmp->pBits, b.bmp->pBits, size_t(a.bmp->bmWidthBytes) * 30), 0);
    EXPECT_EQ(a.At(14, 7) >> 11, 31);
    // Wide lines honour alpha.
    Canvas h(30, 30, 0);
    static_cast<tagGDIDC*>(h.dc)->pPen->nWidth = 4;
    static_cast<tagGDIDC*>(h.dc)->pPen->nColor = 0xFFDF;
    GDIPolyline(h.dc, pts, 3, 128);
    // Half alpha on black should give 248 * 128 >> 8 = 124, about 15 of 31; the limits of 10 and
    // 20 leave room for rounding.
    EXPECT_LT(h.At(14, 7) >> 11, 20);
    EXPECT_GT(h.At(14, 7) >> 11, 10);
    // Large coordinates: the direction ratio needs 64 bits.
    _VPoint far[2] = {{-3000000, 15}, {3000000, 16}};
    EXPECT_EQ(GDIPolylineAGG(h.dc, far, 2, 255), 1);
    // Near x = 0 this line is at y = 15.5, so with a width of 4 pixel (2, 15) lies well inside it
    // and must be full white.
    EXPECT_EQ(h.At(2, 15) >> 11, 31);
}

// A small map-like frame (areas, roads, icons, a tile) written for a person to
// look at; the checks only make sure each layer left its mark.
TEST(GDIFrame, MapLikeFrameIsWrittenForPeopleToSee) {
    Canvas c(400, 300, GDIRGB(236, 232, 224));
    std::vector<_VPoint> area;
    for (int k = 0; k < 600; ++k) {
        // The radius swings between 90 * 0.5 = 45 and 90, giving an outline with five lobes around
        // (140, 150). The points are scaled by 256 for the polygon fill.
        const double t = 2 * M_PI * k / 600, r = 90 * (0.75 + 0.25 * std::sin(5 * t));
        area.push_back({int((140 + r * std::cos(t)) * 256), int((150 + r * std::sin(t)) * 256)});
    }
    GDIFillPolygonSmoothAlpha(c.dc, area.data(), int(area.size()), GDIRGB(170, 210, 160), 220);
    tagGDIPEN* pen = static_cast<tagGDIDC*>(c.dc)->pPen;
    const struct {
        int width;
        unsigned short colour;
        _VPoint pts[4];
    } roads[] = {{10, GDIRGB(250, 200, 90), {{0, 40}, {180, 90}, {260, 60}, {400, 120}}},
                 {6, 0xFFDF, {{60, 300}, {120, 180}, {300, 170}, {380, 0}}},
                 {3, GDIRGB(120, 120, 120), {{0, 250}, {200, 260}, {260, 220}, {400, 280}}}};
    for (const auto& r : roads) {
        pen->nWidth = uint8_t(r.width);
        pen->nColor = r.colour;
        // GDIPolyline gets a copy, so the const road table stays untouched. These points are whole
        // pixels, unlike those of the area.
        _VPoint pts[4] = {r.pts[0], r.pts[1], r.pts[2], r.pts[3]};
        GDIPolyline(c.dc, pts, 4, 255);
    }
    for (int i = 0; i < 12; ++i) {
        const int x = 30 + i * 30, y = 200 + (i % 3) * 15;
        auto tri = Fixed({{x + 0.3, y + 10.5}, {x + 6.0, y + 0.2}, {x + 11.7, y + 10.5}});
        GDIFillPolygonSmoothAlpha(c.dc, tri.data(), 3, GDIRGB(220, 40, 40), 255);
    }
    std::vector<uint16_t> tile(64 * 64);
    std::vector<uint8_t> alpha(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            tile[size_t(y) * 64 + x] = GDIRGB(40, 90, unsigned(160 + x));
            const int dx = x - 32, dy = y - 32;
            // Opaque at the centre and fading outwards inside a radius of 30. The product is taken
            // before the halving, so the value drops by 2 per step of |dx| + |dy|. That sum is at
            // most 42 in the disc, so alpha stays between 171 and 255 and cannot wrap.
            alpha[size_t(y) * 64 + x] = dx * dx + dy * dy < 900 ? uint8_t(255 - 4 * (std::abs(dx) + std::abs(dy)) / 2) : 0;
        }
    tagGDIBITMAP* marker = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(64, 64, 16, tile.data(), alpha.data()));
    GDIAlphaRotateBltPng(c.dc, 320, 200, marker, 30, 255);
    GDIBitBlt(c.dc, 300, 10, 64, 64, marker, 0, 0, kSRCCOPY);
    GDIDeleteBitmap(marker);
    // No road, icon or marker reaches (140, 150), so a change there can only come from the area.
    EXPECT_NE(c.At(140, 150), GDIRGB(236, 232, 224));  // area
    // Pixel (36, 205) lies inside the first icon, whose corner offsets start from (30, 200); its
    // red of 220 is 27 in five bits.
    EXPECT_EQ(c.At(36, 205) >> 11, 220 >> 3);             // icon
    c.Save("map-frame");
}
