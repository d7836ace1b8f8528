#ifndef ZMENGINE_VGDI_H
#define ZMENGINE_VGDI_H

#include <cstdint>

#include "VGeometry.h"

// The engine's raster library: 16-bit bitmaps, device contexts with pens,
// brushes and fonts, blits, anti-aliased polygons and lines, PNG translation.
// Handles are untyped pointers; every entry point returns 0 or null for null
// handles and bad sizes.
namespace zmengine {

class CVString;

// Engine pixel: red in bits 11-15, green in 6-10, bit 5 always 0, blue in 0-4.
const unsigned long kGDIWhite = 0xFFDF;
const unsigned long kSRCCOPY = 0xCC0020;

inline unsigned short GDIRGB(unsigned r, unsigned g, unsigned b) {
    return static_cast<unsigned short>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3));
}
inline unsigned short GDIGrey(unsigned v) { return static_cast<unsigned short>((v >> 3) * 0x841); }
inline unsigned GDIRed8(unsigned p) { return (p >> 11) << 3; }
inline unsigned GDIGreen8(unsigned p) { return (p & 0x7E0) >> 3; }
inline unsigned GDIBlue8(unsigned p) { return (p & 0x1F) << 3; }

unsigned long GDISetRValue(unsigned long colour, unsigned char v);
unsigned long GDISetGValue(unsigned long colour, unsigned char v);
unsigned long GDISetBValue(unsigned long colour, unsigned char v);

struct tagVBITMAPINFO {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
    uint32_t bmiExtra;
};

struct tagGDIBITMAP {
    uint16_t bmWidth;
    uint16_t bmHeight;
    uint16_t bmWidthBytes;
    uint8_t nUseCount;
    uint8_t bmBitsPixel;
    uint32_t nReserved;
    tagVBITMAPINFO* pBmpInfo;
    uint8_t* pBits;
    uint8_t* pAlpha;
    tagVBITMAPINFO bmpInfo;
};

struct tagGDIPEN {
    uint8_t nStyle;  // 0 solid, 2 dotted, 5 null
    uint8_t nWidth;
    uint16_t nUseCount;
    uint32_t nColor;
};

struct tagGDIBRUSH {
    uint16_t nStyle;  // 0 solid, 1 null
    uint16_t nUseCount;
    uint32_t nColor;
};

struct tagGDIFONT {
    int32_t nHeight;
    int32_t nWidth;
    uint16_t nUseCount;
};

enum EVBkMode { EV_BK_TRANSPARENT = 1, EV_BK_OPAQUE = 2 };
enum EVR2Mode { EV_R2_COPYPEN = 1 };
enum EVSmoothMode { EV_SMOOTH_NONE = 0, EV_SMOOTH_ANTIALIAS = 1 };
typedef unsigned long EVORASTERMode;

struct GDIWorkPool;

struct tagGDIDC {
    uint32_t nTextColor;
    uint32_t nBkColor;
    int32_t nCharExtra;
    int32_t nRowExtra;
    tagGDIPEN* pPen;
    tagGDIBRUSH* pBrush;
    tagGDIFONT* pFont;
    tagGDIBITMAP* pBitmap;
    int32_t nViewportX;
    int32_t nViewportY;
    int32_t nBkMode;
    int32_t nCurX;
    int32_t nCurY;
    int32_t nROP2;
    int32_t nClipLeft;
    int32_t nClipTop;
    int32_t nClipRight;
    int32_t nClipBottom;
    int32_t nSmoothMode;
    // Work memory of the polygon filler, kept between fills.
    GDIWorkPool* pWork;
};

// ---- who owns a drawing object -------------------------------------------------
//
// Pens, brushes, fonts and bitmaps carry a use count: 1 for the creator, plus
// one for every context that has it selected. Selecting raises the new
// object's count and lowers the replaced one's; the replaced object goes back
// to the caller.
//
// GDIDeletePen, GDIDeleteBrush, GDIDeleteFont and GDIDeleteBitmap free the
// object only at count 1 (or 0: a context's own object handed back by a
// selection), that is while no context holds it. Otherwise they answer 0 and
// change nothing, so a second refused delete is as harmless as the first.
//
// GDIDeleteDC frees each of its four selected objects whose count is below 3
// (held by this context and at most one other owner) and lowers the count of
// the others. An owner whose delete was refused therefore drops its handle:
// the context has become the owner and frees the object with itself. An owner
// that still keeps the handle of an object selected in a context must not use
// it once that context is deleted, unless the object was selected in yet
// another context at that time (count 3 or more), which then holds it.

// ---- bitmaps and blits ------------------------------------------------------

void* GDICreateBitmap(int width, int height, unsigned int bpp, void* bits);
void* GDICreateBmpAlpha(int width, int height, unsigned int bpp, void* bits, void* alpha);
void* GDICreateAttachBitmap(int width, int height, unsigned int bpp, void* bits);
// header: a Windows bitmap information header followed by the pixel rows;
// length: the bytes available from header on.
void* GDILoadBitmap(unsigned char* header, unsigned long length);
int GDITransformBitmap(unsigned short bpp, unsigned char* bits, int width, int height, int bytesPerRow);
int GDIDeleteBitmap(void* bitmap);
int GDIGetBitmapInfo(void* bitmap, tagVBITMAPINFO* out);

int GDIBitBlt(void* dc, int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, unsigned long rop);
int GDIBitBlt(void* dc, int x, int y, int w, int h, void* srcDC, int sx, int sy, unsigned long rop);
int GDIBitBlt(void* dc, int x, int y, int w, int h, int sx, int sy, const void* bits, const tagVBITMAPINFO* info);
int GDIStretchBlt(void* dc, int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, int sw, int sh,
                  unsigned long rop);
int GDIStretchBlt(void* dc, int x, int y, int w, int h, void* srcDC, int sx, int sy, int sw, int sh,
                  unsigned long rop);
int GDIAlphaRotateBltPng(void* dc, int cx, int cy, tagGDIBITMAP* src, short angle, unsigned char alpha);
int GDIAlphaRotatePng(void* dc, tagGDIBITMAP* src, int cx, int cy, int width, int height, short angle,
                      unsigned char alpha);

// Row workers on raw 16-bit pixel memory.
int GDIBitBltBmpData(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h,
                     unsigned long rop);
int GDIBitBltPngData(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, const uint8_t* alpha,
                     int alphaStride, int w, int h, unsigned long rop);
int GDIStretchBltBmpData(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride, int sw,
                         int sh, unsigned long rop);
int GDIStretchBltPngData(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride,
                         const uint8_t* alpha, int alphaStride, int sw, int sh);

// ---- device contexts -------------------------------------------------------

void* GDICreateDC();
void* GDICreateCompatibleDC(void* other);
int GDIDeleteDC(void* dc);
void* GDICreatePen(unsigned char width, unsigned long colour, unsigned char style);
void* GDICreateBrush(unsigned long colour, unsigned short style);
void* GDICreateFont(int height, int width, unsigned long quality, unsigned long pitchAndFamily,
                    const unsigned short* face);
int GDIDeletePen(void* pen);
int GDIDeleteBrush(void* brush);
int GDIDeleteFont(void* font);
void* GDISelectPen(void* dc, void* pen);
void* GDISelectBrush(void* dc, void* brush);
void* GDISelectFont(void* dc, void* font);
void* GDISelectBitmap(void* dc, tagGDIBITMAP* bitmap);
void* GDIGetCurrentPen(void* dc);
void* GDIGetCurrentBrush(void* dc);
void* GDIGetCurrentFont(void* dc);
void* GDIGetCurrentBitmap(void* dc);
void* GDISelectStockObject(void* dc, int index);

long GDISetTextColor(void* dc, unsigned long colour);
long GDIGetTextColor(void* dc);
long GDISetBkColor(void* dc, unsigned long colour);
long GDIGetBkColor(void* dc);
long GDISetTextCharacterExtra(void* dc, int extra);
long GDISetTextRowExtra(void* dc, int extra);
int GDISetBkMode(void* dc, int mode);
int GDIGetBkMode(void* dc);
int GDISetROP2(void* dc, EVR2Mode mode);
int GDISetSmoothMode(void* dc, EVSmoothMode mode);
CVPoint GDISetViewportOrg(void* dc, long x, long y);
CVPoint GDIOffsetViewportOrg(void* dc, long dx, long dy);
unsigned char GDISetPenStyle(void* pen, unsigned char style);
unsigned char GDISetPenWidth(void* pen, unsigned char width);
unsigned long GDISetPenColor(void* pen, unsigned long colour);
unsigned char GDIGetPenWidth(void* pen);
unsigned short GDISetBrushStyle(void* brush, unsigned short style);
unsigned long GDISetBrushColor(void* brush, unsigned long colour);
int GDISetRectColor(void* dc, long left, long top, long right, long bottom, unsigned long colour);

// ---- polygons, shapes and clipping ------------------------------------------

// points in 24.8 fixed point.
int GDIFillPolygonSmoothAlpha(void* dc, _VPoint* points, int count, unsigned long colour, unsigned char alpha);
int GDIPolygon(void* dc, _VPoint* points, int count, unsigned char alpha);
int GDIEllipse(void* dc, int left, int top, int right, int bottom, unsigned char alpha);
int GDIFillRoundRect(void* dc, int left, int top, int right, int bottom, int radius, unsigned long fillColour,
                     int fillAlpha, int outline, int outlineWidth, unsigned long outlineColour, int outlineAlpha);
int GDIClipRect(_VRect clip, _VRect rect, _VRect* out);
int GDIClipLine(_VRect clip, _VPoint p0, _VPoint p1, _VPoint* out0, _VPoint* out1);
int GDIClipBitBlt(_VRect srcRect, _VRect dstRect, _VRect srcBounds, _VRect dstBounds, _VRect* srcOut,
                  _VRect* dstOut);
int GDIClipStretch(_VRect srcRect, _VRect dstRect, _VRect srcBounds, _VRect dstBounds, _VRect* srcOut,
                   _VRect* dstOut);
int GDIClipPolygon(_VRect clip, _VPoint* points, _VPoint** out, int count);
void Encode(_VRect clip, int x, int y, int* code);
void EncodeEx(_VRect clip, float x, float y, int* code);

// ---- lines -------------------------------------------------------------------

int GDIDrawLine(void* dc, int x0, int y0, int x1, int y1, unsigned char alpha);
CVPoint GDIMoveTo(void* dc, int x, int y);
CVPoint GDIMoveTo(void* dc, CVPoint p);
int GDILineTo(void* dc, int x, int y, int unused);
int GDILineTo(void* dc, _VPoint p, int unused);
CVPoint GDIGetCurrentPosition(void* dc);
int GDIPolyline(void* dc, _VPoint* points, int count, unsigned char alpha);
int GDIPolylineAGG(void* dc, _VPoint* points, int count, unsigned char alpha);
int GDIPolylineAGGEx(void* dc, _VPoint* points, int count, int width, unsigned long colour, unsigned char alpha);
int GDIDrawLineOneWidthSmooth(void* dc, int x0, int y0, int x1, int y1, unsigned long colour);
int GDIDrawLineOneWidthSmoothStyle(void* dc, int x0, int y0, int x1, int y1, unsigned long colour);

// ---- PNG -------------------------------------------------------------------

// PNG data of length bytes; size receives the decoded buffer's byte size.
void* TranslatePng2Bmp(unsigned char* data, unsigned long length, int* size);
char* TranslatePng2BmpData(char* data, unsigned long length, int* size);
// bits: rows of ((width * bpp + 31) / 32) * 4 bytes, as engine bitmaps keep them.
int SaveBmp2Png(char* bits, int width, int height, int bpp, const CVString& path);

}  // namespace zmengine

#endif
