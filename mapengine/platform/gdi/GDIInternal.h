#ifndef ZMENGINE_GDIINTERNAL_H
#define ZMENGINE_GDIINTERNAL_H

#include <cassert>
#include <cstdint>
#include <climits>
#include <cstring>

#include "GDISpan.h"
#include "VGDI.h"

namespace zmengine {
namespace gdi {

inline tagGDIDC* DC(void* dc) { return static_cast<tagGDIDC*>(dc); }

inline uint16_t* Row(tagGDIBITMAP* b, int y) {
    assert(b != nullptr && b->pBits != nullptr && y >= 0 && y < b->bmHeight);
    return reinterpret_cast<uint16_t*>(b->pBits + static_cast<size_t>(y) * b->bmWidthBytes);
}

// Coordinates as wide as the arithmetic on them needs: pixel coordinates
// from outside reach the edges of int, and their 24.8 forms, sums and
// products must not wrap before they are clipped to a bitmap.
struct P64 {
    long long x;
    long long y;
};

const long long kFar = 1LL << 60;  // beyond any coordinate that can matter

inline long long ClampFar(long long v) { return v < -kFar ? -kFar : (v > kFar ? kFar : v); }

// Nearest integer, halves away from zero, limited to the far range (NaN
// gives 0), so that no conversion leaves the range of its type.
inline long long RoundHalfAway(double v) {
    if (!(v == v)) return 0;
    if (v <= -static_cast<double>(kFar)) return -kFar;
    if (v >= static_cast<double>(kFar)) return kFar;
    return static_cast<long long>(v < 0.0 ? v - 0.5 : v + 0.5);
}

// Truncation towards zero with the same limits.
inline long long TruncFar(double v) {
    if (!(v == v)) return 0;
    if (v <= -static_cast<double>(kFar)) return -kFar;
    if (v >= static_cast<double>(kFar)) return kFar;
    return static_cast<long long>(v);
}

inline int32_t ClampInt(long long v) {
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}

// The filler and the wide-line outline on wide coordinates (24.8); the
// public entry points convert and call these.
int FillPolygon64(tagGDIDC* dc, const P64* points, int count, unsigned long colour, unsigned char alpha);
int WidePolyline64(tagGDIDC* dc, const P64* points, int count, long long halfWidth, unsigned long colour,
                   unsigned char alpha);
// A rectangle on wide coordinates, for extents such as x + w that may pass
// the edge of int.
struct R64 {
    long long left, top, right, bottom;
};
int ClipBitBlt64(R64 s, R64 d, const R64& sb, const R64& db, R64* srcOut, R64* dstOut);
int ClipStretch64(R64 s, R64 d, const R64& sb, const R64& db, R64* srcOut, R64* dstOut);

// Cohen-Sutherland on wide end points; the results lie inside clip.
int ClipLine64(const _VRect& clip, P64 p0, P64 p1, P64* out0, P64* out1);

inline unsigned BytesPerRow(unsigned width, unsigned bpp) { return ((width * bpp + 31) & ~31u) / 8; }

}  // namespace gdi
}  // namespace zmengine

#endif
