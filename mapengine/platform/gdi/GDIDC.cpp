/*
 * Creates, configures and destroys drawing contexts and the pens, brushes and fonts selected into
 * them, handing them out as untyped handles. A context starts with a default pen, brush, font and
 * 1x1 bitmap, so its four slots are filled; selecting swaps one slot and returns the object that
 * was there. A use count ties this together: the creators here set it to 1, selection adds one,
 * displacement takes one off, and deletion reads it to decide whether memory is freed. To keep an
 * object beyond the life of its context, select the earlier one back before calling GDIDeleteDC.
 */
#include <cstring>
#include <limits>
#include <new>

#include "GDIInternal.h"
#include "GDIWork.h"
#include "VGlobalMan.h"
#include "VMem.h"

namespace zmengine {

using namespace gdi;

// The ownership rule is written down in VGDI.h.
namespace {

// No constructor runs, so T must be a plain record for which all-zero bytes are a valid state.
// NewDC relies on this: slots it has not filled yet are null, and text colour, viewport and clip
// origin start at 0.
template <class T>
T* NewRecord() {
    T* p = static_cast<T*>(CVMem::Allocate(sizeof(T)));
    if (p) std::memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

// What a deleted context does with one of its objects: one held by at most
// one other owner goes with the context, others lose this holder.
template <class T>
void ReleaseFromDC(T* obj) {
    if (!obj) return;
    // A count of 1 is the context's own default object and 2 is a creator plus this context; both
    // are freed. With 3, a second context still holds the object, so it drops to 2 and goes when
    // that context is deleted.
    if (obj->nUseCount >= 3) {
        --obj->nUseCount;
        return;
    }
    CVMem::Deallocate(obj);
}

// T must match what the handle really points to, since the cast is unchecked. A created object
// never selected has count 1 and a displaced default has 0; both can be freed.
template <class T>
int DeleteObject(void* handle) {
    if (!handle) return 0;
    T* obj = static_cast<T*>(handle);
    if (obj->nUseCount > 1) return 0;  // still selected: refused, nothing changes
    CVMem::Deallocate(obj);
    return 1;
}

// Returns the displaced object, which the caller must select back or delete, because the context
// no longer refers to it. Null means refusal, with slot and counts unchanged, as long as the slot
// was filled.
template <class T>
T* Swap(T*& slot, T* next) {
    T* old = slot;
    // Selecting the current object again must not count twice, or its later deletion would be
    // refused.
    if (next == old) return old;
    if (next->nUseCount == std::numeric_limits<decltype(next->nUseCount)>::max()) return nullptr;  // would wrap
    ++next->nUseCount;
    // A default object has count 1 for the context alone, so displacing it leaves 0; selecting it
    // back restores 1. The test keeps a count already at 0 from wrapping.
    if (old && old->nUseCount > 0) --old->nUseCount;
    slot = next;
    return old;
}

// Depth 16 takes the plain bitmap creator and other depths the alpha one. The depth chosen here
// decides which bitmaps GDISelectBitmap will later accept.
tagGDIDC* NewDC(unsigned long penColour, unsigned long brushColour, unsigned bpp) {
    tagGDIDC* dc = NewRecord<tagGDIDC>();
    if (!dc) return nullptr;
    dc->nBkColor = kGDIWhite;
    dc->nRowExtra = 2;
    dc->pPen = static_cast<tagGDIPEN*>(GDICreatePen(1, penColour, 0));
    dc->pBrush = static_cast<tagGDIBRUSH*>(GDICreateBrush(brushColour, 0));
    tagGDIFONT* font = NewRecord<tagGDIFONT>();
    if (font) {
        font->nHeight = font->nWidth = 16;
        font->nUseCount = 1;  // face "MSYH.TTF": no text is rendered
    }
    dc->pFont = font;
    tagGDIBITMAP* bmp = nullptr;
    if (bpp == 16)
        bmp = static_cast<tagGDIBITMAP*>(GDICreateBitmap(1, 1, 16, nullptr));
    else
        bmp = static_cast<tagGDIBITMAP*>(GDICreateBmpAlpha(1, 1, bpp, nullptr, nullptr));
    dc->pBitmap = bmp;
    dc->nBkMode = EV_BK_OPAQUE;
    dc->nROP2 = EV_R2_COPYPEN;
    dc->nSmoothMode = EV_SMOOTH_ANTIALIAS;
    // A partly built context is never returned. GDIDeleteDC can clean it up because ReleaseFromDC
    // skips slots that are still null.
    if (!dc->pPen || !dc->pBrush || !dc->pFont || !dc->pBitmap) {
        GDIDeleteDC(dc);
        return nullptr;
    }
    dc->nClipRight = bmp->bmWidth;
    dc->nClipBottom = bmp->bmHeight;
    return dc;
}

}  // namespace

void* GDICreateDC() {
    return NewDC(0, kGDIWhite, 16);
}

// Text and background settings are carried over, and the new pen and brush take the other
// context's text and background colours. Its selected objects, viewport, clip, raster mode and
// smoothing are not copied.
void* GDICreateCompatibleDC(void* other) {
    if (!other) return nullptr;
    tagGDIDC* o = DC(other);
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    // The depth comes from the global manager, not from the other context's bitmap; without a
    // manager or a positive depth it is 16.
    const unsigned bpp = man && man->m_nBitsPerPixel > 0 ? static_cast<unsigned>(man->m_nBitsPerPixel) : 16;
    tagGDIDC* dc = NewDC(o->nTextColor, o->nBkColor, bpp);
    if (!dc) return nullptr;
    dc->nTextColor = o->nTextColor;
    dc->nBkColor = o->nBkColor;
    dc->nCharExtra = o->nCharExtra;
    dc->nRowExtra = o->nRowExtra;
    dc->nBkMode = o->nBkMode;
    return dc;
}

// Frees selected objects along with the context: a pen created by the caller (1) and selected once
// (2) is gone afterwards, and the caller's handle to it is dangling.
int GDIDeleteDC(void* handle) {
    if (!handle) return 0;
    tagGDIDC* dc = DC(handle);
    ReleaseFromDC(dc->pPen);
    ReleaseFromDC(dc->pBrush);
    ReleaseFromDC(dc->pFont);
    ReleaseFromDC(dc->pBitmap);
    GDIWorkPool::Destroy(dc->pWork);
    CVMem::Deallocate(dc);
    return 1;
}

void* GDICreatePen(unsigned char width, unsigned long colour, unsigned char style) {
    tagGDIPEN* pen = NewRecord<tagGDIPEN>();
    if (!pen) return nullptr;
    pen->nStyle = style;
    // Width 0 is raised to 1 here; GDISetPenWidth stores its argument unchanged.
    pen->nWidth = width ? width : 1;
    pen->nUseCount = 1;
    pen->nColor = static_cast<uint32_t>(colour);
    return pen;
}

void* GDICreateBrush(unsigned long colour, unsigned short style) {
    tagGDIBRUSH* brush = NewRecord<tagGDIBRUSH>();
    if (!brush) return nullptr;
    brush->nStyle = style;
    brush->nUseCount = 1;
    brush->nColor = static_cast<uint32_t>(colour);
    return brush;
}

// The face must be given but is not stored, and the two unnamed arguments are ignored.
void* GDICreateFont(int height, int width, unsigned long, unsigned long, const unsigned short* face) {
    if (!face || !CVGlobalMan::GetInstance()) return nullptr;
    tagGDIFONT* font = NewRecord<tagGDIFONT>();
    if (!font) return nullptr;
    // Height is settled first because the width may fall back to it: (0, 12) gives 12 by 12, and
    // (20, 0) gives 20 by 20.
    font->nHeight = height > 0 ? height : width;
    font->nWidth = width != 0 ? width : font->nHeight;
    font->nUseCount = 1;
    return font;
}

int GDIDeletePen(void* pen) { return DeleteObject<tagGDIPEN>(pen); }
int GDIDeleteBrush(void* brush) { return DeleteObject<tagGDIBRUSH>(brush); }
int GDIDeleteFont(void* font) { return DeleteObject<tagGDIFONT>(font); }

void* GDISelectPen(void* dc, void* pen) {
    if (!dc || !pen) return nullptr;
    return Swap(DC(dc)->pPen, static_cast<tagGDIPEN*>(pen));
}

void* GDISelectBrush(void* dc, void* brush) {
    if (!dc || !brush) return nullptr;
    return Swap(DC(dc)->pBrush, static_cast<tagGDIBRUSH*>(brush));
}

void* GDISelectFont(void* dc, void* font) {
    if (!dc || !font) return nullptr;
    return Swap(DC(dc)->pFont, static_cast<tagGDIFONT*>(font));
}

void* GDISelectBitmap(void* handle, tagGDIBITMAP* bitmap) {
    if (!handle || !bitmap) return nullptr;
    tagGDIDC* dc = DC(handle);
    // Depths are compared before the clip is touched, so a refused bitmap leaves the clip as it
    // was.
    if (dc->pBitmap && dc->pBitmap->bmBitsPixel != bitmap->bmBitsPixel) return nullptr;
    // The clip is reset to the whole new bitmap, since the old one may reach outside it. A
    // narrower clip must be set again after selecting.
    dc->nClipLeft = dc->nClipTop = 0;
    dc->nClipRight = bitmap->bmWidth;
    dc->nClipBottom = bitmap->bmHeight;
    return Swap(dc->pBitmap, bitmap);
}

// These getters lend the pointer without raising the use count, so it is good only while the
// object stays alive.
void* GDIGetCurrentPen(void* dc) { return dc ? DC(dc)->pPen : nullptr; }
void* GDIGetCurrentBrush(void* dc) { return dc ? DC(dc)->pBrush : nullptr; }
void* GDIGetCurrentFont(void* dc) { return dc ? DC(dc)->pFont : nullptr; }
void* GDIGetCurrentBitmap(void* dc) { return dc ? DC(dc)->pBitmap : nullptr; }

// The copy of the previous settings belongs to the caller (use count 1), so
// that it can be deleted like any created object.
void* GDISelectStockObject(void* handle, int index) {
    if (!handle) return nullptr;
    tagGDIDC* dc = DC(handle);
    static const uint32_t kBrushColours[5] = {0xFFDF, 0xC618, 0x8410, 0x4208, 0};
    // Stock settings are written into the selected brush itself, so other contexts sharing it
    // change too. Indexes 0 to 4 replace only the colour and 5 only the style; the copy has to be
    // taken first to preserve the old values.
    if (index >= 0 && index <= 5) {
        tagGDIBRUSH* b = dc->pBrush;
        if (!b) return nullptr;
        void* copy = GDICreateBrush(b->nColor, b->nStyle);
        if (index == 5)
            b->nStyle = 1;
        else
            b->nColor = kBrushColours[index];
        return copy;
    }
    // Pens work the same way: 6 and 7 change the colour, 8 the style. Other indexes return null
    // and change nothing.
    if (index >= 6 && index <= 8) {
        tagGDIPEN* p = dc->pPen;
        if (!p) return nullptr;
        void* copy = GDICreatePen(p->nWidth, p->nColor, p->nStyle);
        if (index == 6)
            p->nColor = 0xFFDF;
        else if (index == 7)
            p->nColor = 0;
        else
            p->nStyle = 5;
        return copy;
    }
    return nullptr;
}

long GDISetTextColor(void* dc, unsigned long colour) {
    if (!dc) return -1;
    long old = DC(dc)->nTextColor;
    DC(dc)->nTextColor = static_cast<uint32_t>(colour);
    return old;
}
long GDIGetTextColor(void* dc) { return dc ? static_cast<long>(DC(dc)->nTextColor) : -1; }
long GDISetBkColor(void* dc, unsigned long colour) {
    if (!dc) return -1;
    long old = DC(dc)->nBkColor;
    DC(dc)->nBkColor = static_cast<uint32_t>(colour);
    return old;
}
long GDIGetBkColor(void* dc) { return dc ? static_cast<long>(DC(dc)->nBkColor) : -1; }

long GDISetTextCharacterExtra(void* dc, int extra) {
    // Accepted extras run from 0 to the largest int, so this error value cannot be confused with
    // one of them.
    if (!dc || extra < 0) return 0x80000000L;
    long old = DC(dc)->nCharExtra;
    DC(dc)->nCharExtra = extra;
    return old;
}
long GDISetTextRowExtra(void* dc, int extra) {
    if (!dc || extra < 0) return 0x80000000L;
    long old = DC(dc)->nRowExtra;
    DC(dc)->nRowExtra = extra;
    return old;
}
// A null context gives 0 here, whereas the raster and smoothing setters below give -1.
int GDISetBkMode(void* dc, int mode) {
    if (!dc) return 0;
    int old = DC(dc)->nBkMode;
    DC(dc)->nBkMode = mode;
    return old;
}
int GDIGetBkMode(void* dc) { return dc ? DC(dc)->nBkMode : 0; }
int GDISetROP2(void* dc, EVR2Mode mode) {
    if (!dc) return -1;
    int old = DC(dc)->nROP2;
    DC(dc)->nROP2 = mode;
    return old;
}
int GDISetSmoothMode(void* dc, EVSmoothMode mode) {
    if (!dc) return -1;
    int old = DC(dc)->nSmoothMode;
    DC(dc)->nSmoothMode = mode;
    return old;
}
CVPoint GDISetViewportOrg(void* dc, long x, long y) {
    if (!dc) return CVPoint(0, 0);
    CVPoint old(DC(dc)->nViewportX, DC(dc)->nViewportY);
    DC(dc)->nViewportX = static_cast<int32_t>(x);
    DC(dc)->nViewportY = static_cast<int32_t>(y);
    return old;
}
// The result is the origin before the move, so passing it to GDISetViewportOrg undoes the offset.
CVPoint GDIOffsetViewportOrg(void* dc, long dx, long dy) {
    if (!dc) return CVPoint(0, 0);
    CVPoint old(DC(dc)->nViewportX, DC(dc)->nViewportY);
    DC(dc)->nViewportX = VAdd(old.x, dx);
    DC(dc)->nViewportY = VAdd(old.y, dy);
    return old;
}

// The pen and brush accessors from here on require a non-null handle, unlike the context
// functions. They edit the shared record, so a change shows in whichever contexts have it
// selected.
unsigned char GDISetPenStyle(void* pen, unsigned char style) {
    unsigned char old = static_cast<tagGDIPEN*>(pen)->nStyle;
    static_cast<tagGDIPEN*>(pen)->nStyle = style;
    return old;
}
unsigned char GDISetPenWidth(void* pen, unsigned char width) {
    unsigned char old = static_cast<tagGDIPEN*>(pen)->nWidth;
    static_cast<tagGDIPEN*>(pen)->nWidth = width;
    return old;
}
unsigned long GDISetPenColor(void* pen, unsigned long colour) {
    unsigned long old = static_cast<tagGDIPEN*>(pen)->nColor;
    static_cast<tagGDIPEN*>(pen)->nColor = static_cast<uint32_t>(colour);
    return old;
}
unsigned char GDIGetPenWidth(void* pen) { return static_cast<tagGDIPEN*>(pen)->nWidth; }
unsigned short GDISetBrushStyle(void* brush, unsigned short style) {
    unsigned short old = static_cast<tagGDIBRUSH*>(brush)->nStyle;
    static_cast<tagGDIBRUSH*>(brush)->nStyle = style;
    return old;
}
unsigned long GDISetBrushColor(void* brush, unsigned long colour) {
    unsigned long old = static_cast<tagGDIBRUSH*>(brush)->nColor;
    static_cast<tagGDIBRUSH*>(brush)->nColor = static_cast<uint32_t>(colour);
    return old;
}

// Coordinates are bitmap pixels: neither the viewport origin nor the context's clip is applied.
// They are clamped to int first, so that a larger long does not wrap to the opposite side.
int GDISetRectColor(void* handle, long left, long top, long right, long bottom, unsigned long colour) {
    if (!handle || !DC(handle)->pBitmap) return 0;
    tagGDIBITMAP* b = DC(handle)->pBitmap;
    _VRect r;
    if (!GDIClipRect(_VRect{0, 0, b->bmWidth, b->bmHeight},
                     _VRect{ClampInt(left), ClampInt(top), ClampInt(right), ClampInt(bottom)}, &r))
        return 0;
    // The loop writes 16-bit pixels through Row, which would land at the wrong offsets in another
    // depth.
    if (b->bmBitsPixel != 16) return 1;
    const uint16_t c = static_cast<uint16_t>(colour);
    // Right and bottom are exclusive: a clipped span from 2 to 5 paints columns 2, 3 and 4.
    for (int y = r.top; y < r.bottom; ++y) {
        uint16_t* row = Row(b, y);
        for (int x = r.left; x < r.right; ++x) row[x] = c;
    }
    return 1;
}

}  // namespace zmengine
