#ifndef ZMENGINE_GDIINTERNAL_H
#define ZMENGINE_GDIINTERNAL_H

#include <cstdint>
#include <cstring>

#include "VGDI.h"

namespace zmengine {
namespace gdi {

inline tagGDIDC* DC(void* dc) { return static_cast<tagGDIDC*>(dc); }

inline uint16_t* Row(tagGDIBITMAP* b, int y) {
    return reinterpret_cast<uint16_t*>(b->pBits + static_cast<size_t>(y) * b->bmWidthBytes);
}

inline unsigned Narrow(unsigned r8, unsigned g8, unsigned b8) { return (r8 >> 3) << 11 | (g8 >> 3) << 6 | (b8 >> 3); }

// The blend of the blits and fills: channels widened to 8 bits, combined as
// (src * a + dst * (255 - a)) / 256 and narrowed again.
inline uint16_t Blend256(unsigned src, unsigned dst, unsigned a) {
    const unsigned na = 255 - a;
    const unsigned r = (GDIRed8(src) * a + GDIRed8(dst) * na) >> 8;
    const unsigned g = (GDIGreen8(src) * a + GDIGreen8(dst) * na) >> 8;
    const unsigned b = (GDIBlue8(src) * a + GDIBlue8(dst) * na) >> 8;
    return static_cast<uint16_t>(Narrow(r, g, b));
}

// The PNG blend with its ends exact: an opaque source pixel comes out as it
// is and a transparent one leaves the destination.
inline uint16_t BlendPng(unsigned src, unsigned dst, unsigned a) {
    if (a == 255) return static_cast<uint16_t>(src);
    if (a == 0) return static_cast<uint16_t>(dst);
    return Blend256(src, dst, a);
}

// One-pixel lines weigh in 1/1024.
inline uint16_t Blend1024(unsigned src, unsigned dst, unsigned w) {
    const unsigned nw = 1024 - w;
    const unsigned r = (GDIRed8(src) * w + GDIRed8(dst) * nw) >> 10;
    const unsigned g = (GDIGreen8(src) * w + GDIGreen8(dst) * nw) >> 10;
    const unsigned b = (GDIBlue8(src) * w + GDIBlue8(dst) * nw) >> 10;
    return static_cast<uint16_t>(Narrow(r, g, b));
}

inline unsigned BytesPerRow(unsigned width, unsigned bpp) { return ((width * bpp + 31) & ~31u) / 8; }

}  // namespace gdi
}  // namespace zmengine

#endif
