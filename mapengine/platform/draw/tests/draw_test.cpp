/*
 * Tests the drawing wrappers against the real raster library, mainly for who owns and frees a
 * handle. Tests select objects into contexts, delete or destroy the wrappers and then check which
 * handles still live, partly by freeing them once by hand. MakeCanvas gives a context a bitmap to
 * draw in, Pixels takes a snapshot for comparison and BmpFile builds bitmap files in memory. Some
 * expectations show only under a leak or address sanitizer, since a missed or repeated delete need
 * not change a return value.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "VDraw.h"

using namespace zmengine;

namespace {

// The framework builds a new fixture for each test, so m_env is set up before the body runs and
// torn down after the body's own wrappers are gone.
class DrawTest : public ::testing::Test {
protected:
    zmtest::EngineEnv m_env;
};

// Returns a copy, so a snapshot stays as it was when drawing goes on. It spans whole rows of
// bmWidthBytes, padding included, and needs a bitmap selected in dc.
std::vector<uint8_t> Pixels(CVDC& dc) {
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(dc.GetCurrentBitmap());
    return std::vector<uint8_t>(b->pBits, b->pBits + size_t(b->bmWidthBytes) * b->bmHeight);
}

// A DC drawing into a w x h bitmap that the DC owns.
void MakeCanvas(CVDC& dc, int w, int h) {
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(dc.CreateDC(), 1);
    CVBitmap frame;
    CVSize size(w, h);
    ASSERT_EQ(frame.CreateCompatibleBitmap(size), 1);
    // Selecting returns the bitmap the new context came with. No context uses it any more, so it
    // is deleted here or it would leak.
    GDIDeleteBitmap(dc.SelectObject(&frame));
    EXPECT_EQ(frame.DeleteBitmap(), 0) << "a selected bitmap is left to the context";
}

// A bitmap file: 14-byte file header, 40-byte information header, rows.
std::string BmpFile(int w, int h, int bpp, char sig1 = 'M') {
    // Rows are padded to 4 bytes: 5 pixels of 16 bits are 80 bits, (80 + 31) / 32 is 3, and 3 * 4
    // gives 12 bytes.
    const int stride = ((w * bpp + 31) / 32) * 4;
    // Zero-filled, so header fields that are not set below read as 0. A 5 x 3 file of 16 bits
    // takes 54 + 36 = 90 bytes.
    std::string f(14 + 40 + size_t(stride) * h, '\0');
    // Writes the low byte first, the order bitmap files use.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = char(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = sig1;
    put32(2, uint32_t(f.size()));
    // The pixel rows start at 54, after the 14-byte and 40-byte headers.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    // Bytes 28 and 29 hold the depth, which the path overload of LoadBitmap checks.
    f[28] = char(bpp);
    f[29] = char(bpp >> 8);
    put32(34, uint32_t(stride * h));
    // Varied bytes rather than one flat colour; the first is 54 * 7 = 378, which wraps to 122.
    for (size_t i = 54; i < f.size(); ++i) f[i] = char(i * 7);
    return f;
}

TEST_F(DrawTest, TextDrawsNothingAndMeasuresZero) {
    CVDC dc;
    MakeCanvas(dc, 40, 20);
    CVFont font;
    static const unsigned short face[] = {'M', 'S', 'Y', 'H', 0};
    ASSERT_EQ(font.CreateFont(16, 16, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, face), 1);
    EXPECT_EQ(font.CreateFont(8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face), 0) << "a font is held";
    GDIDeleteFont(dc.SelectObject(&font));  // the context's own font comes back to us
    // Taken after the font is selected, so the comparison below covers the text calls alone.
    const std::vector<uint8_t> before = Pixels(dc);
    static const unsigned short text[] = {'m', 'a', 'p', 0};
    _VRect r = {0, 0, 40, 20};
    EXPECT_EQ(dc.DrawText(text, 3, &r, 0), 0);
    EXPECT_EQ(dc.DrawText(CVString(text), &r, 0), 0);
    EXPECT_EQ(dc.DrawTextFat(text, 3, &r, 0), 0);
    EXPECT_EQ(dc.DrawTextFat(CVString(text), &r, 0), 0);
    EXPECT_TRUE(Pixels(dc) == before);
    for (CVSize s : {dc.GetTextExtent(text, 3, 0), dc.GetTextExtent(text, 3), dc.GetTextExtent(CVString(text)),
                     dc.GetTextExtent(CVString(text), 1)}) {
        EXPECT_EQ(s.cx, 0);
        EXPECT_EQ(s.cy, 0);
    }
    // The library refuses because the context still uses the font. The wrapper forgets it all the
    // same, and the context is left with it.
    EXPECT_EQ(font.DeleteFont(), 0) << "selected";
}

TEST_F(DrawTest, SelectedPenSurvivesItsWrapper) {
    CVDC dc;
    MakeCanvas(dc, 16, 16);
    CVPen pen;
    ASSERT_EQ(pen.CreatePen(0, 2, GDIRGB(255, 0, 0)), 1);
    // Kept because DeletePen makes the wrapper forget the handle, while the test must still free
    // the pen at the end.
    void* handle = pen.GetHandle();
    void* old = dc.SelectObject(&pen);
    EXPECT_EQ(pen.DeletePen(), 0);
    EXPECT_EQ(pen.GetHandle(), nullptr);
    EXPECT_EQ(dc.GetCurrentPen(), handle);
    dc.MoveTo(0, 0);
    EXPECT_EQ(dc.LineTo(15, 15, 0), 1) << "the pen still draws";
    CVPen back;
    // Attached, not adopted, so the destructor of back leaves the old pen to the context that has
    // it selected again.
    back.Attach(old);
    dc.SelectObject(&back);  // the red pen is now unselected: nothing owns it but us
    EXPECT_EQ(GDIDeletePen(handle), 1);
}

TEST_F(DrawTest, DetachGivesBackOnlyAttachedHandles) {
    CVBrush owned;
    ASSERT_EQ(owned.CreateSolidBrush(0x1234), 1);
    void* h = owned.GetHandle();
    // The wrapper created this brush, so Detach must return null and leave it held, as the next
    // check confirms.
    EXPECT_EQ(owned.Detach(), nullptr);
    EXPECT_EQ(owned.GetHandle(), h);
    void* spare = GDICreateBrush(0, 0);
    EXPECT_EQ(owned.Attach(spare), 0) << "a handle is held";
    // A refused Attach takes nothing over, so the spare brush is still the test's to free.
    GDIDeleteBrush(spare);

    void* foreign = GDICreateBrush(7, 0);
    CVBrush attached;
    EXPECT_EQ(attached.Attach(nullptr), 0);
    ASSERT_EQ(attached.Attach(foreign), 1);
    EXPECT_EQ(attached.DeleteBrush(), 0) << "attached handles are never deleted";
    // DeleteBrush returned 0 without dropping the handle, which is why Detach can still return it.
    EXPECT_EQ(attached.Detach(), foreign);
    EXPECT_EQ(attached.Detach(), nullptr);
    EXPECT_EQ(GDIDeleteBrush(foreign), 1);
}

// Creating over an attached handle forgets it: its owner still has it.
TEST_F(DrawTest, CreatorsLeaveAttachedHandlesAlive) {
    void* pen = GDICreatePen(1, 0, 0);
    void* brush = GDICreateBrush(0, 0);
    static const unsigned short face[] = {'F', 0};
    void* font = GDICreateFont(10, 10, 0, 0, face);
    {
        // The inner scope makes the wrappers' destructors run before the checks below, so they
        // cover both the creators and the destructors.
        CVPen p;
        p.Attach(pen);
        EXPECT_EQ(p.CreatePen(0, 3, 0x55), 1);
        EXPECT_NE(p.GetHandle(), pen);
        _VPen param;
        EXPECT_EQ(p.GetPenParam(&param), 1);
        EXPECT_EQ(param.width, 3);
        EXPECT_EQ(param.colour, 0x55u);
        CVBrush b;
        b.Attach(brush);
        EXPECT_EQ(b.CreateNullBrush(), 1);
        CVFont f;
        f.Attach(font);
        _VFont lf;
        // Clears the whole record, so the one-letter face name set below is followed by a zero
        // unit.
        std::memset(&lf, 0, sizeof lf);
        lf.lfHeight = 12;
        lf.lfFaceName[0] = 'F';
        EXPECT_EQ(f.CreateFontIndirect(&lf), 1);
    }
    // Still alive: each is freed once here (ASan reports a second free).
    EXPECT_EQ(GDISetPenColor(pen, 9), 0u);
    // A delete that returns 1 shows that the pen was neither freed nor left selected by its
    // wrapper.
    EXPECT_EQ(GDIDeletePen(pen), 1);
    EXPECT_EQ(GDIDeleteBrush(brush), 1);
    EXPECT_EQ(GDIDeleteFont(font), 1);
}

TEST_F(DrawTest, PenCreatorsReplaceOwnedPens) {
    CVPen p;
    // Both values exceed a byte on purpose: 0x102 must come back as 2 and 0x203 as 3.
    _VPen spec = {0x102, 0x203, 0xABCD};
    EXPECT_EQ(p.CreatePenIndirect(nullptr), 0);
    ASSERT_EQ(p.CreatePenIndirect(&spec), 1);
    _VPen out;
    ASSERT_EQ(p.GetPenParam(&out), 1);
    EXPECT_EQ(out.style, 2);
    EXPECT_EQ(out.width, 3);
    ASSERT_EQ(p.CreateNullPen(), 1);  // the first pen is deleted (LSan sees a leak otherwise)
    ASSERT_EQ(p.GetPenParam(&out), 1);
    EXPECT_EQ(out.style, 5);
    CVPen none;
    EXPECT_EQ(none.GetPenParam(&out), 0);
}

TEST_F(DrawTest, AttachBitmapOverAnOwnedOneDeletesIt) {
    // Declared before the bitmap, so it is destroyed after it; the attached bitmap points into
    // this memory. Rows of 8 two-byte pixels take 16 bytes and need no padding.
    std::vector<uint16_t> pixels(8 * 4, 0x1F);
    CVBitmap b;
    ASSERT_EQ(b.CreateBitmap(8, 4, 1, 16, nullptr), 1);
    EXPECT_EQ(b.CreateAttachBitmap(8, 4, 1, 16, nullptr), 0) << "no pixels: the held bitmap stays";
    EXPECT_NE(b.GetBits(), nullptr);
    ASSERT_EQ(b.CreateAttachBitmap(8, 4, 1, 16, pixels.data()), 1);  // LSan: the first one is freed
    // The same address shows that the caller's pixels are used in place, not copied.
    EXPECT_EQ(b.GetBits(), pixels.data());
    EXPECT_EQ(b.GetBitmapSize().cx, 8);
}

TEST_F(DrawTest, RectangleIsThePolygonOfItsCorners) {
    CVDC a, b;
    MakeCanvas(a, 32, 32);
    MakeCanvas(b, 32, 32);
    // Both canvases start from the same white, so a later difference can come only from the
    // shapes.
    for (CVDC* dc : {&a, &b}) {
        CVRect all(0, 0, 32, 32);
        dc->EraseBackgrond(all, kGDIWhite);
    }
    EXPECT_EQ(a.Rectangle(10, 20, 5, 5, 255), 1);
    // The corners that x 10, y 20, width 5 and height 5 must give: 10 + 5 = 15 and 20 + 5 = 25.
    _VPoint corners[4] = {{10, 20}, {15, 20}, {15, 25}, {10, 25}};
    EXPECT_EQ(GDIPolygon(b.GetHandle(), corners, 4, 255), 1);
    EXPECT_TRUE(Pixels(a) == Pixels(b));
    const std::vector<uint8_t> once = Pixels(a);
    // CVRect takes edges, not a size: right 15 and bottom 25 describe the same 5 x 5 area.
    CVRect r(10, 20, 15, 25);
    a.Rectangle(r, 255);
    a.Rectangle(_VPoint{10, 20}, CVSize(5, 5), 255);
    // Drawing the same area again at alpha 255 changes nothing, so a pixel outside it would reveal
    // an overload that works out other corners.
    EXPECT_TRUE(Pixels(a) == once);
}

TEST_F(DrawTest, EraseBackgroundFillsAndRestores) {
    CVDC dc;
    MakeCanvas(dc, 8, 8);
    dc.SetBkColor(0x1111);
    CVRect r(0, 0, 8, 8);
    // The mask clears bit 5, which makes the colour 0x07C0.
    dc.EraseBackgrond(r, 0x07E0 & 0xFFDF);
    EXPECT_EQ(dc.GetBkColor(), 0x1111);
    const std::vector<uint8_t> px = Pixels(dc);
    // Joins the first pixel's two bytes, low byte first.
    EXPECT_EQ(px[0] | px[1] << 8, 0x07E0 & 0xFFDF);
}

TEST_F(DrawTest, BitmapLoadingChecksDepthAndLength) {
    CVBitmap b;
    std::string ok = BmpFile(5, 3, 16);
    // 20 bytes pass the wrapper's own length test but leave 6 after the file header, too few for
    // an information header, so the library must refuse them.
    EXPECT_EQ(b.LoadBitmap(reinterpret_cast<unsigned char*>(&ok[0]), 20), 0) << "shorter data";
    // 89 of the 90 bytes: the headers are whole, but the last row lacks a byte.
    EXPECT_EQ(b.LoadBitmap(reinterpret_cast<unsigned char*>(&ok[0]), int(ok.size()) - 1), 0) << "a row cut";
    ASSERT_EQ(b.LoadBitmap(reinterpret_cast<unsigned char*>(&ok[0]), int(ok.size())), 1);
    EXPECT_EQ(b.GetBitmapSize().cx, 5);
    EXPECT_EQ(b.LoadBitmap(reinterpret_cast<unsigned char*>(&ok[0]), int(ok.size())), 0) << "one is held";

    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zmbmpXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    const struct {
        const char* name;
        std::string data;
        int loads;
    } files[] = {
        {"16.bmp", BmpFile(4, 2, 16), 1},
        {"24.bmp", BmpFile(4, 2, 24), 0},
    };
    for (const auto& f : files) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is loaded.
        std::ofstream(dir + "/" + f.name, std::ios::binary) << f.data;
        // Widens the path unit by unit, which is right for ASCII characters.
        std::u16string path(dir.begin(), dir.end());
        path += u"/";
        path += std::u16string(f.name, f.name + std::strlen(f.name));
        // A new wrapper each round, since one that already holds a bitmap would refuse to load.
        CVBitmap c;
        EXPECT_EQ(c.LoadBitmap(reinterpret_cast<const unsigned short*>(path.c_str())), f.loads) << f.name;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(DrawTest, PngLoadsOnceFromFileOrMemory) {
    char tmpl[] = "/tmp/zmpngXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string path = std::string(tmpl) + "/t.png";
    // One flat colour, so the first pixel can be checked below whatever the row order.
    std::vector<uint16_t> rows(6 * 3, GDIRGB(0, 255, 0));  // 12-byte rows, already 4-aligned
    ASSERT_EQ(SaveBmp2Png(reinterpret_cast<char*>(rows.data()), 6, 3, 16, CVString(path.c_str())), 1);
    std::u16string wide(path.begin(), path.end());
    CVBitmap b;
    ASSERT_EQ(b.LoadPng(reinterpret_cast<const unsigned short*>(wide.c_str())), 1);
    EXPECT_EQ(b.GetBitmapSize().cx, 6);
    EXPECT_EQ(b.GetBitmapSize().cy, 3);
    EXPECT_EQ(*static_cast<uint16_t*>(b.GetBits()), GDIRGB(0, 255, 0));
    EXPECT_EQ(b.LoadPng(reinterpret_cast<const unsigned short*>(wide.c_str())), 0) << "one is held";
    // The first four bytes of a PNG signature followed by twelve zeros, so the start looks right
    // but decoding has to fail.
    unsigned char junk[16] = {0x89, 'P', 'N', 'G'};
    CVBitmap c;
    EXPECT_EQ(c.LoadPng(junk, sizeof junk), 0);
    // After the failed load the wrapper is empty, and both getters return null instead of reading
    // through a handle.
    EXPECT_EQ(c.GetBits(), nullptr);
    EXPECT_EQ(c.GetBitmapInfo(), nullptr);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

TEST_F(DrawTest, ContextsDeleteOnlyWhatTheyOwn) {
    CVDC owner;
    ASSERT_EQ(owner.CreateDC(), 1);
    EXPECT_EQ(owner.CreateDC(), 0);
    CVDC view;
    ASSERT_EQ(view.Attach(owner.GetHandle()), 1);
    // Returning 0 is the normal result for an attached context; the next two checks show that the
    // view is empty and the owner still holds the context.
    EXPECT_EQ(view.DeleteDC(), 0) << "attached: only forgotten";
    EXPECT_EQ(view.IsValid(), 0);
    EXPECT_EQ(owner.IsValid(), 1);
    // The cast picks the pen overload; a bare nullptr would fit all four and not compile.
    EXPECT_EQ(owner.SelectObject(static_cast<CVPen*>(nullptr)), nullptr);
    EXPECT_EQ(owner.DeleteDC(), 1);
    EXPECT_EQ(owner.DeleteDC(), 1) << "none held";
}

}  // namespace
