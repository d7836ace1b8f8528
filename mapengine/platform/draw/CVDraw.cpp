/*
 * Turns wrapper calls into raster library calls, which either use the held handle or create a new
 * one to hold. A creator refuses while a handle is held or releases that handle first, then gives
 * the library's result to Adopt, which stores it and reports 1 or 0. The path loaders read a file
 * into a temporary block, have it decoded and free the block whatever the result. Drawing methods
 * forward the context handle, and the Rectangle overloads all end in one polygon call. Text
 * methods return zero results without reaching the raster library.
 */
#include <cstdlib>
#include <cstring>

#include "VDraw.h"
#include "VFile.h"

namespace zmengine {

namespace {

// GDILoadBitmap is given the data from the information header on, so both loaders skip this many
// bytes. Offsets into the information header are added to it: the depth field is at 14 + 14 = 28.
const unsigned long kFileHeader = 14;

// Built from single bytes, so p needs no alignment and the result does not depend on the host's
// byte order: bytes 0x10, 0x00 give 16.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// ---- pens, brushes, fonts ------------------------------------------------------

int CVPen::CreatePen(int style, unsigned char width, unsigned long colour) {
    // The held pen goes before the new one is made, so a failed creation leaves the wrapper empty,
    // not with its former pen.
    ReleaseHandle();
    // Only the low byte of the style is kept: 0x102 becomes 2.
    return Adopt(GDICreatePen(width, colour, static_cast<unsigned char>(style & 0xFF)));
}

// Masks style and width to their low bytes, so a width of 0x203 makes a pen of width 3. A null
// record returns before CreatePen and leaves the held pen in place.
int CVPen::CreatePenIndirect(_VPen* pen) {
    if (!pen) return 0;
    return CreatePen(pen->style & 0xFF, static_cast<unsigned char>(pen->width & 0xFF), pen->colour);
}

// Goes through CreatePen, so it too replaces a held pen; GetPenParam then reports style 5.
int CVPen::CreateNullPen() { return CreatePen(5, 1, 0); }

// Reads the library's pen record straight through the handle, so it serves attached pens as well
// as owned ones. When it returns 0, out is left as it was.
int CVPen::GetPenParam(_VPen* out) const {
    if (!m_hHandle || !out) return 0;
    const tagGDIPEN* p = static_cast<const tagGDIPEN*>(m_hHandle);
    out->style = p->nStyle;
    out->width = p->nWidth;
    out->colour = p->nColor;
    return 1;
}

// The second argument of GDICreateBrush is what tells the two creators apart: 0 here, 1 for the
// null brush, whose colour is passed as 0.
int CVBrush::CreateSolidBrush(unsigned long colour) {
    ReleaseHandle();
    return Adopt(GDICreateBrush(colour, 0));
}

int CVBrush::CreateNullBrush() {
    ReleaseHandle();
    return Adopt(GDICreateBrush(0, 1));
}

// Refuses while a font is held, whereas CreateFontIndirect replaces it. The unnamed parameters,
// escapement through clipPrecision, have no effect on the font.
int CVFont::CreateFont(int height, int width, int, int, int, unsigned long, unsigned long, unsigned long,
                       unsigned long, unsigned long, unsigned long, unsigned long quality,
                       unsigned long pitchAndFamily, const unsigned short* face) {
    if (m_hHandle) return 0;
    return Adopt(GDICreateFont(height, width, quality, pitchAndFamily, face));
}

// Takes the same five values as CreateFont from the record and ignores its other fields. The null
// test comes before the release, so a null record costs the caller nothing.
int CVFont::CreateFontIndirect(_VFont* font) {
    if (!font) return 0;
    ReleaseHandle();
    return Adopt(GDICreateFont(font->lfHeight, font->lfWidth, font->lfQuality, font->lfPitchAndFamily,
                               font->lfFaceName));
}

// ---- bitmaps -------------------------------------------------------------------

int CVBitmap::CreateCompatibleBitmap(CVSize& size) {
    // Bitmaps made through this class are 16 bits deep; here no pixels are supplied.
    if (m_hHandle) return 0;
    return Adopt(GDICreateBitmap(static_cast<int>(size.cx), static_cast<int>(size.cy), 16, nullptr));
}

// The planes and depth arguments are ignored: asking for 24 bits still gives a 16-bit bitmap, so
// bits must hold 16-bit pixels.
int CVBitmap::CreateBitmap(int width, int height, unsigned int, unsigned int, void* bits) {
    if (m_hHandle) return 0;
    return Adopt(GDICreateBitmap(width, height, 16, bits));
}

// The bitmap uses the caller's pixel memory itself, so that memory must outlive it. Unlike the
// other bitmap creators, this one replaces a held bitmap, but only when bits is given; with null
// bits the held one stays.
int CVBitmap::CreateAttachBitmap(int width, int height, unsigned int, unsigned int, void* bits) {
    if (m_hHandle) {
        if (!bits) return 0;
        ReleaseHandle();  // an owned bitmap is deleted, not dropped
    }
    return Adopt(GDICreateAttachBitmap(width, height, 16, bits));
}

// The length test must precede the cast, since a negative length would turn into a huge unsigned
// one. The size the decoder reports is not used.
int CVBitmap::LoadPng(unsigned char* data, int length) {
    if (m_hHandle || !data || length <= 0) return 0;
    int size = 0;
    return Adopt(TranslatePng2Bmp(data, static_cast<unsigned long>(length), &size));
}

namespace {

// The whole file in a malloc block; null when it cannot be read whole.
unsigned char* ReadWhole(const unsigned short* path, long& length) {
    // Cleared first, so each failing return leaves a length of 0 beside the null pointer.
    length = 0;
    if (!path) return nullptr;
    CVFile f;
    if (!f.Open(CVString(path), CVFile::kRead)) return nullptr;
    const long n = f.GetLength();
    // An empty file counts as a failure, as does a failed length query that gives a negative
    // number.
    if (n <= 0) return nullptr;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!data) return nullptr;
    // A short read discards the block, so callers never decode a partly filled buffer. On success
    // the caller owns the block and must release it with std::free.
    if (f.Read(data, static_cast<unsigned long>(n)) != static_cast<unsigned long>(n)) {
        std::free(data);
        return nullptr;
    }
    length = n;
    return data;
}

}  // namespace

int CVBitmap::LoadPng(const unsigned short* path) {
    // Tested here as well as in the memory overload, so that a refusal costs no file access.
    if (m_hHandle) return 0;
    long n = 0;
    unsigned char* data = ReadWhole(path, n);
    if (!data) return 0;
    // The memory overload takes an int, while long may be 64 bits wide; a longer file is refused
    // instead of having its length cut.
    const int r = n <= 0x7FFFFFFF ? LoadPng(data, static_cast<int>(n)) : 0;
    std::free(data);
    return r;
}

// The header size is cast to int because a negative length compared as unsigned long would pass
// the test. Passing it also keeps the subtraction below above zero.
int CVBitmap::LoadBitmap(unsigned char* data, int length) {
    if (m_hHandle || !data || length <= static_cast<int>(kFileHeader)) return 0;
    return Adopt(GDILoadBitmap(data + kFileHeader, static_cast<unsigned long>(length) - kFileHeader));
}

int CVBitmap::LoadBitmap(const unsigned short* path) {
    if (m_hHandle) return 0;
    long n = 0;
    unsigned char* data = ReadWhole(path, n);
    if (!data) return 0;
    // More than 30 bytes are required, so the depth field at bytes 28 and 29 can be read from the
    // block.
    int ok = n > static_cast<long>(kFileHeader) + 16;
    // A BM file must be 16 bits deep, so a 24-bit one stops here and never reaches the library.
    // For a BE file the same field must be at least 256, which means its high byte is not zero.
    if (ok && data[0] == 'B' && data[1] == 'M') ok = Le16(data + kFileHeader + 14) == 16;
    else if (ok && data[0] == 'B' && data[1] == 'E') ok = Le16(data + kFileHeader + 14) >= 256;
    if (ok) ok = Adopt(GDILoadBitmap(data + kFileHeader, static_cast<unsigned long>(n) - kFileHeader));
    std::free(data);
    return ok;
}

void* CVBitmap::GetBits() const { return m_hHandle ? Bitmap()->pBits : nullptr; }

tagVBITMAPINFO* CVBitmap::GetBitmapInfo() const { return m_hHandle ? Bitmap()->pBmpInfo : nullptr; }

// An empty wrapper reports 0 by 0, so callers need not test for a bitmap first.
CVSize CVBitmap::GetBitmapSize() const {
    return m_hHandle ? CVSize(Bitmap()->bmWidth, Bitmap()->bmHeight) : CVSize(0, 0);
}

// ---- device contexts -------------------------------------------------------------

int CVDC::CreateDC() {
    if (m_hHandle) return 0;
    return Adopt(GDICreateDC());
}

// Differs from the inherited DeleteHandle: with no context it returns 1, and an attached context
// is forgotten, not kept, with 0 as the result. The library's own result for an owned context is
// not passed on.
int CVDC::DeleteDC() {
    if (!m_hHandle) return 1;
    if (!m_bOwns) {
        m_hHandle = nullptr;
        m_bOwns = 1;
        return 0;
    }
    GDIDeleteDC(m_hHandle);
    m_hHandle = nullptr;
    return 1;
}

// Selecting does not change the wrapper's ownership flag. A null wrapper returns null and leaves
// the context alone, while an empty wrapper still makes the call with a null handle.
void* CVDC::SelectObject(CVBitmap* b) {
    return b ? GDISelectBitmap(m_hHandle, b->Bitmap()) : nullptr;
}
void* CVDC::SelectObject(CVFont* f) { return f ? GDISelectFont(m_hHandle, f->GetHandle()) : nullptr; }
void* CVDC::SelectObject(CVBrush* b) { return b ? GDISelectBrush(m_hHandle, b->GetHandle()) : nullptr; }
void* CVDC::SelectObject(CVPen* p) { return p ? GDISelectPen(m_hHandle, p->GetHandle()) : nullptr; }
void* CVDC::GetCurrentBitmap() const { return GDIGetCurrentBitmap(m_hHandle); }
void* CVDC::GetCurrentFont() const { return GDIGetCurrentFont(m_hHandle); }
void* CVDC::GetCurrentBrush() const { return GDIGetCurrentBrush(m_hHandle); }
void* CVDC::GetCurrentPen() const { return GDIGetCurrentPen(m_hHandle); }

long CVDC::SetTextColor(unsigned long c) { return GDISetTextColor(m_hHandle, c); }
long CVDC::GetTextColor() const { return GDIGetTextColor(m_hHandle); }
long CVDC::SetBkColor(unsigned long c) { return GDISetBkColor(m_hHandle, c); }
long CVDC::GetBkColor() const { return GDIGetBkColor(m_hHandle); }
long CVDC::SetTextCharacterExtra(int e) { return GDISetTextCharacterExtra(m_hHandle, e); }
long CVDC::SetTextRowExtra(int e) { return GDISetTextRowExtra(m_hHandle, e); }
unsigned char CVDC::SetBkMode(EVBkMode m) { return static_cast<unsigned char>(GDISetBkMode(m_hHandle, m)); }
unsigned char CVDC::GetBkMode() const { return static_cast<unsigned char>(GDIGetBkMode(m_hHandle)); }
unsigned char CVDC::SetSmoothMode(EVSmoothMode m) {
    return static_cast<unsigned char>(GDISetSmoothMode(m_hHandle, m));
}

CVPoint CVDC::MoveTo(int x, int y) { return GDIMoveTo(m_hHandle, x, y); }
CVPoint CVDC::MoveTo(CVPoint p) { return GDIMoveTo(m_hHandle, p); }
int CVDC::LineTo(int x, int y, int u) { return GDILineTo(m_hHandle, x, y, u); }
int CVDC::LineTo(_VPoint p, int u) { return GDILineTo(m_hHandle, p, u); }
int CVDC::Polyline(_VPoint* pts, int n, unsigned char a) { return GDIPolyline(m_hHandle, pts, n, a); }
int CVDC::Polygon(_VPoint* pts, int n, unsigned char a) { return GDIPolygon(m_hHandle, pts, n, a); }
int CVDC::Ellipse(int l, int t, int r, int b, unsigned char a) { return GDIEllipse(m_hHandle, l, t, r, b, a); }

int CVDC::Rectangle(_VPoint a, _VPoint b, unsigned char alpha) {
    // The corners run round the outline, so neighbours share a coordinate and the edges stay
    // parallel to the axes. Swapping two of them would make the outline cross itself.
    _VPoint corners[4] = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
    return GDIPolygon(m_hHandle, corners, 4, alpha);
}
int CVDC::Rectangle(int x, int y, int w, int h, unsigned char alpha) {
    // Width and height become the opposite corner: 10, 20, 5, 5 gives corners (10, 20) and (15,
    // 25).
    return Rectangle(_VPoint{x, y}, _VPoint{x + w, y + h}, alpha);
}
int CVDC::Rectangle(_VPoint p, CVSize s, unsigned char alpha) {
    return Rectangle(static_cast<int>(p.x), static_cast<int>(p.y), static_cast<int>(s.cx), static_cast<int>(s.cy),
                     alpha);
}
int CVDC::Rectangle(CVRect& r, unsigned char alpha) {
    return Rectangle(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.Width()),
                     static_cast<int>(r.Height()), alpha);
}

int CVDC::EraseBackgrond(CVRect& r, unsigned long colour) {
    // The previous background colour is kept so that the last call can put it back. The return
    // value comes from that restoring call, not from the fill.
    const long old = GDISetBkColor(m_hHandle, colour);
    GDISetRectColor(m_hHandle, r.left, r.top, r.right, r.bottom, colour);
    return static_cast<int>(GDISetBkColor(m_hHandle, static_cast<unsigned long>(old)));
}

int CVDC::BitBlt(int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, EVORASTERMode rop) {
    return GDIBitBlt(m_hHandle, x, y, w, h, src, sx, sy, rop);
}
int CVDC::BitBlt(int x, int y, int w, int h, CVDC* src, int sx, int sy, EVORASTERMode rop) {
    return src ? GDIBitBlt(m_hHandle, x, y, w, h, src->GetHandle(), sx, sy, rop) : 0;
}
int CVDC::StretchBlt(int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, int sw, int sh,
                     unsigned long rop) {
    return GDIStretchBlt(m_hHandle, x, y, w, h, src, sx, sy, sw, sh, rop);
}
int CVDC::StretchBlt(int x, int y, int w, int h, CVDC* src, int sx, int sy, int sw, int sh, unsigned long rop) {
    return src ? GDIStretchBlt(m_hHandle, x, y, w, h, src->GetHandle(), sx, sy, sw, sh, rop) : 0;
}
// Copies raw pixels described by info, with no bitmap object involved, through the GDIBitBlt
// overload that takes bits.
int CVDC::SetDIBitsToDevice(int x, int y, unsigned long w, unsigned long h, int sx, int sy, const void* bits,
                            const tagVBITMAPINFO* info) {
    return GDIBitBlt(m_hHandle, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy, bits, info);
}
// Draws into the context given as dc; the wrapper's own handle plays no part.
int CVDC::AlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* src, short angle, unsigned char alpha) {
    return GDIAlphaRotateBltPng(dc, x, y, src, angle, alpha);
}

int CVDC::DrawText(const unsigned short*, int, _VRect*, unsigned int) { return 0; }
int CVDC::DrawText(const CVString&, _VRect*, unsigned int) { return 0; }
int CVDC::DrawTextFat(const unsigned short* text, int count, _VRect* rect, unsigned int format) {
    // DrawText gets a private copy, so the caller's rectangle cannot change, and a null rectangle
    // becomes an empty one.
    _VRect copy = rect ? *rect : _VRect{0, 0, 0, 0};
    return DrawText(text, count, &copy, format);
}
int CVDC::DrawTextFat(const CVString& text, _VRect* rect, unsigned int format) {
    _VRect copy = rect ? *rect : _VRect{0, 0, 0, 0};
    return DrawText(text, &copy, format);
}
CVSize CVDC::GetTextExtent(const unsigned short*, int, int) const { return CVSize(0, 0); }
CVSize CVDC::GetTextExtent(const unsigned short*, int) const { return CVSize(0, 0); }
CVSize CVDC::GetTextExtent(const CVString&, int) const { return CVSize(0, 0); }
CVSize CVDC::GetTextExtent(const CVString&) const { return CVSize(0, 0); }

}  // namespace zmengine
