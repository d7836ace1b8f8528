/*
 * Wraps the raster library's raw handles in classes that know whether they must delete them.
 * CVGdiHandle holds the handle and the ownership flag and takes the delete function as a template
 * argument; the pen, brush, font, bitmap and context classes add creators and queries on top. An
 * object is created or attached in its wrapper and then selected into a CVDC, whose drawing
 * methods use what is selected. A wrapper may go away while its object is selected, because the
 * library then refuses the delete and the context keeps the object.
 */
#ifndef ZMENGINE_VDRAW_H
#define ZMENGINE_VDRAW_H

#include <cstdint>

#include "VGDI.h"
#include "VGeometry.h"
#include "VString.h"

namespace zmengine {

// Serves both ways: CreatePenIndirect reads it and GetPenParam fills it.
struct _VPen {
    int32_t style;  // low byte used
    int32_t width;  // low byte used
    uint32_t colour;
};

// The layout of the wide-character logical font record.
struct _VFont {
    // CreateFontIndirect uses height, width, quality, pitch and family, and the face name; the
    // other fields are there for the layout. Five 4-byte fields and eight single bytes put the
    // name at offset 28, and the record takes 92 bytes.
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    // Room for 31 units and the zero unit that ends the name.
    unsigned short lfFaceName[32];
};

// One raster handle with its ownership: created handles are owned and deleted
// by the wrapper (a delete the raster library refuses because the object is
// selected leaves it to the context); attached handles are never deleted.
template <int (*Delete)(void*)>
class CVGdiHandle {
public:
    // The empty state is a null handle with the flag at 1. Each path that drops a handle returns
    // to it, so a flag of 0 means an attached handle is held.
    CVGdiHandle() : m_hHandle(nullptr), m_bOwns(1) {}
    // The derived part is already destroyed here, so a virtual delete hook could not reach it; the
    // template argument still names the right function.
    virtual ~CVGdiHandle() {
        if (m_hHandle && m_bOwns) Delete(m_hHandle);
    }
    // Refuses null and refuses while a handle is held, leaving the wrapper unchanged. The caller
    // still owns the handle and must keep it alive while the wrapper uses it.
    int Attach(void* handle) {
        if (!handle || m_hHandle) return 0;
        m_hHandle = handle;
        m_bOwns = 0;
        return 1;
    }
    // Gives back attached handles only. An owned handle yields null and stays held, so ownership
    // cannot leave by this way.
    void* Detach() {
        if (!m_hHandle || m_bOwns) return nullptr;
        void* h = m_hHandle;
        m_hHandle = nullptr;
        m_bOwns = 1;
        return h;
    }
    void* GetHandle() const { return m_hHandle; }
    // Also 1 for an empty wrapper, so it does not tell whether there is a handle.
    int IsOwned() const { return m_bOwns; }

    // A copy would hold the same handle as an owner too, and both destructors would delete it.
    CVGdiHandle(const CVGdiHandle&) = delete;
    CVGdiHandle& operator=(const CVGdiHandle&) = delete;

protected:
    // 0 without a handle or for an attached one; the handle is forgotten
    // whether the raster library freed it or not.
    int DeleteHandle() {
        if (!m_hHandle || !m_bOwns) return 0;
        const int r = Delete(m_hHandle);
        // The flag needs no reset, as it is known to be 1 at this point.
        m_hHandle = nullptr;
        return r;
    }
    // Before a creator replaces the handle: an owned one is deleted, an
    // attached one only forgotten.
    void ReleaseHandle() {
        if (!m_hHandle) return;
        if (m_bOwns) Delete(m_hHandle);
        m_hHandle = nullptr;
        m_bOwns = 1;
    }
    // Overwrites the handle without deleting it, so a creator must first refuse or call
    // ReleaseHandle, or an owned object would leak. A null result leaves the empty state and
    // returns 0.
    int Adopt(void* created) {
        m_hHandle = created;
        m_bOwns = 1;
        return created ? 1 : 0;
    }

    void* m_hHandle;
    // 1 when the wrapper must delete the handle, 0 when it was attached.
    int m_bOwns;
};

// The creators here replace a held pen: an owned one is deleted, an attached one forgotten.
class CVPen : public CVGdiHandle<GDIDeletePen> {
public:
    int CreatePen(int style, unsigned char width, unsigned long colour);
    int CreatePenIndirect(_VPen* pen);
    int CreateNullPen();
    int GetPenParam(_VPen* out) const;
    int DeletePen() { return DeleteHandle(); }
};

class CVBrush : public CVGdiHandle<GDIDeleteBrush> {
public:
    int CreateSolidBrush(unsigned long colour);
    int CreateNullBrush();
    int DeleteBrush() { return DeleteHandle(); }
};

// The two creators differ when a font is held: CreateFont returns 0 and keeps it,
// CreateFontIndirect replaces it.
class CVFont : public CVGdiHandle<GDIDeleteFont> {
public:
    int CreateFont(int height, int width, int escapement, int orientation, int weight, unsigned long italic,
                   unsigned long underline, unsigned long strikeOut, unsigned long charSet,
                   unsigned long outPrecision, unsigned long clipPrecision, unsigned long quality,
                   unsigned long pitchAndFamily, const unsigned short* face);
    int CreateFontIndirect(_VFont* font);
    int DeleteFont() { return DeleteHandle(); }
};

// Creating or loading needs an empty wrapper, so call DeleteBitmap or Detach before reusing one;
// CreateAttachBitmap is the exception.
class CVBitmap : public CVGdiHandle<GDIDeleteBitmap> {
public:
    int CreateCompatibleBitmap(CVSize& size);
    int CreateBitmap(int width, int height, unsigned int planes, unsigned int bpp, void* bits);
    int CreateAttachBitmap(int width, int height, unsigned int planes, unsigned int bpp, void* bits);
    int LoadPng(unsigned char* data, int length);
    int LoadPng(const unsigned short* path);
    // data: a bitmap file of length bytes (its 14-byte file header first).
    int LoadBitmap(unsigned char* data, int length);
    int LoadBitmap(const unsigned short* path);
    void* GetBits() const;
    tagVBITMAPINFO* GetBitmapInfo() const;
    CVSize GetBitmapSize() const;
    int DeleteBitmap() { return DeleteHandle(); }
    // Null when the wrapper is empty. The cast is unchecked, so a handle given to Attach must
    // really be a tagGDIBITMAP.
    tagGDIBITMAP* Bitmap() const { return static_cast<tagGDIBITMAP*>(m_hHandle); }
};

// Inherits the ownership rules but has its own DeleteDC, which also lets go of an attached
// context.
class CVDC : public CVGdiHandle<GDIDeleteDC> {
public:
    int CreateDC();
    int DeleteDC();
    int IsValid() const { return m_hHandle ? 1 : 0; }

    // These return what the library's select call returns. When a bitmap, font or pen replaces the
    // context's own, that is the former object, and the caller must then delete it or select it
    // again later.
    void* SelectObject(CVBitmap* bitmap);
    void* SelectObject(CVFont* font);
    void* SelectObject(CVBrush* brush);
    void* SelectObject(CVPen* pen);
    void* GetCurrentBitmap() const;
    void* GetCurrentFont() const;
    void* GetCurrentBrush() const;
    void* GetCurrentPen() const;

    long SetTextColor(unsigned long colour);
    long GetTextColor() const;
    long SetBkColor(unsigned long colour);
    long GetBkColor() const;
    long SetTextCharacterExtra(int extra);
    long SetTextRowExtra(int extra);
    unsigned char SetBkMode(EVBkMode mode);
    unsigned char GetBkMode() const;
    unsigned char SetSmoothMode(EVSmoothMode mode);

    CVPoint MoveTo(int x, int y);
    CVPoint MoveTo(CVPoint p);
    int LineTo(int x, int y, int unused);
    int LineTo(_VPoint p, int unused);
    int Polyline(_VPoint* points, int count, unsigned char alpha);
    int Polygon(_VPoint* points, int count, unsigned char alpha);
    int Ellipse(int left, int top, int right, int bottom, unsigned char alpha);
    int Rectangle(_VPoint a, _VPoint b, unsigned char alpha);
    // Takes a size, while the overload above takes two opposite corners; the forms with a CVSize
    // or CVRect are reduced to this one.
    int Rectangle(int x, int y, int w, int h, unsigned char alpha);
    int Rectangle(_VPoint p, CVSize s, unsigned char alpha);
    int Rectangle(CVRect& r, unsigned char alpha);
    int EraseBackgrond(CVRect& r, unsigned long colour);

    int BitBlt(int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, EVORASTERMode rop);
    int BitBlt(int x, int y, int w, int h, CVDC* src, int sx, int sy, EVORASTERMode rop);
    int StretchBlt(int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, int sw, int sh,
                   unsigned long rop);
    int StretchBlt(int x, int y, int w, int h, CVDC* src, int sx, int sy, int sw, int sh, unsigned long rop);
    int SetDIBitsToDevice(int x, int y, unsigned long w, unsigned long h, int sx, int sy, const void* bits,
                          const tagVBITMAPINFO* info);
    int AlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* src, short angle, unsigned char alpha);

    // Text is measured and drawn by nothing: no text is rendered.
    int DrawText(const unsigned short* text, int count, _VRect* rect, unsigned int format);
    int DrawText(const CVString& text, _VRect* rect, unsigned int format);
    int DrawTextFat(const unsigned short* text, int count, _VRect* rect, unsigned int format);
    int DrawTextFat(const CVString& text, _VRect* rect, unsigned int format);
    CVSize GetTextExtent(const unsigned short* text, int count, int extra) const;
    CVSize GetTextExtent(const unsigned short* text, int count) const;
    CVSize GetTextExtent(const CVString& text, int extra) const;
    CVSize GetTextExtent(const CVString& text) const;
};

}  // namespace zmengine

#endif
