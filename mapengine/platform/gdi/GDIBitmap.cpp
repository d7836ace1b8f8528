/*
 * Creates, loads and frees bitmaps and copies, stretches and rotates them onto the bitmap selected
 * in a device context. Each bitmap is one allocated block with its header in front, so a single
 * deallocation ends it. The public blits resolve the selected bitmap, clip in 64-bit coordinates
 * and then hand plain pointers and strides to the row workers, which rely on that clipping and do
 * no bounds checks in release builds. Stretching and blending work on 16-bit pixels, while plain
 * copies need only equal depths on both sides. Alpha planes hold one byte a pixel with no row
 * padding, unlike pixel rows, which are padded to four bytes.
 */
#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "GDIInternal.h"
#include "VMem.h"

namespace zmengine {

using namespace gdi;

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Each setter clears its own byte
// and leaves the others: green 0xFF put into 0x112233 gives 0x11FF33.
unsigned long GDISetRValue(unsigned long colour, unsigned char v) {
    return (colour & ~0xFF0000ul) | static_cast<unsigned long>(v) << 16;
}
unsigned long GDISetGValue(unsigned long colour, unsigned char v) {
    return (colour & ~0xFF00ul) | static_cast<unsigned long>(v) << 8;
}
unsigned long GDISetBValue(unsigned long colour, unsigned char v) {
    return (colour & ~0xFFul) | v;
}

namespace {

// Rounded up to a multiple of 16, so the rows keep a 16-byte alignment whenever the block itself
// has one.
const size_t kHeader = (sizeof(tagGDIBITMAP) + 15) & ~size_t(15);
// Keeps the total within 32 bits, so the cast to unsigned long for the allocation loses nothing on
// any platform.
const size_t kMaxBlock = 0xFFFFFF00u;

// One block: header, then the rows (unless attached), then the alpha plane.
tagGDIBITMAP* NewBitmap(int width, int height, unsigned bpp, bool rows, bool alpha) {
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || bpp == 0 || bpp > 32) return nullptr;
    // Rows are padded to whole 32-bit words: 3 pixels of 16 bits are 48 bits, rounded up to 64, so
    // 8 bytes.
    const unsigned long long stride = ((static_cast<unsigned long long>(width) * bpp + 31) & ~31ull) / 8;
    // bmWidthBytes has 16 bits. At 16 bits a pixel the widest bitmap is therefore 32766 pixels,
    // with a stride of 65532.
    if (stride > 0xFFFF) return nullptr;
    const unsigned long long rowBytes = rows ? stride * static_cast<unsigned>(height) : 0;
    const unsigned long long alphaBytes = alpha ? static_cast<unsigned long long>(width) * static_cast<unsigned>(height) : 0;
    const unsigned long long total = kHeader + rowBytes + alphaBytes;
    if (total > kMaxBlock) return nullptr;
    char* block = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(total)));
    if (!block) return nullptr;
    // Only the header is cleared. Rows and alpha hold whatever the allocator returned until the
    // caller fills them.
    std::memset(block, 0, kHeader);
    tagGDIBITMAP* b = reinterpret_cast<tagGDIBITMAP*>(block);
    b->bmWidth = static_cast<uint16_t>(width);
    b->bmHeight = static_cast<uint16_t>(height);
    b->bmWidthBytes = static_cast<uint16_t>(stride);
    // One use is the bitmap's own; GDIDeleteBitmap refuses as long as the count is higher.
    b->nUseCount = 1;
    b->bmBitsPixel = static_cast<uint8_t>(bpp);
    b->pBmpInfo = &b->bmpInfo;
    b->pBits = rows ? reinterpret_cast<uint8_t*>(block + kHeader) : nullptr;
    b->pAlpha = alpha ? reinterpret_cast<uint8_t*>(block + kHeader + rowBytes) : nullptr;
    tagVBITMAPINFO& info = b->bmpInfo;
    info.biSize = 40;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(bpp);
    info.biSizeImage = static_cast<uint32_t>(stride * static_cast<unsigned>(height));
    return b;
}

// The source must have the bitmap's own layout, row padding included, because the whole block is
// copied at once. Without a source the rows become zero.
void FillRows(tagGDIBITMAP* b, const void* bits) {
    const size_t bytes = static_cast<size_t>(b->bmWidthBytes) * b->bmHeight;
    if (bits)
        std::memcpy(b->pBits, bits, bytes);
    else
        std::memset(b->pBits, 0, bytes);
}

// Assembles little-endian values byte by byte, so the address needs no alignment and the host's
// byte order does not matter. The top byte is cast before its shift to keep it out of the sign bit
// of an int.
uint32_t Get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The result is null for a null context and also when no bitmap is selected, so callers test it
// before use.
tagGDIBITMAP* Selected(void* dc) { return dc ? DC(dc)->pBitmap : nullptr; }

}  // namespace

// The depth argument is ignored: the bitmap has 16 bits a pixel whatever is asked for.
void* GDICreateBitmap(int width, int height, unsigned int, void* bits) {
    tagGDIBITMAP* b = NewBitmap(width, height, 16, true, false);
    if (b) FillRows(b, bits);
    return b;
}

void* GDICreateBmpAlpha(int width, int height, unsigned int bpp, void* bits, void* alpha) {
    tagGDIBITMAP* b = NewBitmap(width, height, bpp, true, alpha != nullptr);
    if (!b) return nullptr;
    FillRows(b, bits);
    // The alpha source must supply width times height bytes, with no padding at the row ends.
    if (alpha) std::memcpy(b->pAlpha, alpha, static_cast<size_t>(width) * static_cast<size_t>(height));
    return b;
}

// The pixels stay the caller's: they must outlive the bitmap, and deleting the bitmap frees only
// the header block. Rows must have the padded 16-bit stride that NewBitmap computes.
void* GDICreateAttachBitmap(int width, int height, unsigned int, void* bits) {
    if (!bits) return nullptr;
    tagGDIBITMAP* b = NewBitmap(width, height, 16, false, false);
    if (b) b->pBits = static_cast<uint8_t*>(bits);
    return b;
}

// Builds a bitmap from a device-independent bitmap in memory: a header of at least 40 bytes with
// the rows straight after it. The rows are copied before they are flipped and converted, so the
// caller's buffer stays unchanged. A negative height is refused, and the result is null on any
// failure.
void* GDILoadBitmap(unsigned char* header, unsigned long length) {
    if (!header || length < 40) return nullptr;
    const uint32_t headerSize = Get32(header);
    const int32_t width = static_cast<int32_t>(Get32(header + 4));
    const int32_t height = static_cast<int32_t>(Get32(header + 8));
    const uint16_t planes = Get16(header + 12);
    const uint16_t bpp = Get16(header + 14);
    const uint32_t important = Get32(header + 36);
    // The header size is checked against length first, because length - headerSize below is
    // unsigned and would wrap. Depths from 9 to 15 pass here but are refused by
    // GDITransformBitmap.
    if (headerSize < 40 || headerSize > length || bpp <= 8 || bpp > 32) return nullptr;
    // The rows must be there before anything is allocated for them.
    if (width <= 0 || height <= 0 ||
        gdi::BytesPerRow(static_cast<unsigned>(width) > 0xFFFF ? 0x10000u : static_cast<unsigned>(width), bpp) *
                static_cast<unsigned long long>(height) >
            length - headerSize)
        return nullptr;
    tagGDIBITMAP* b = NewBitmap(width, height, bpp, true, false);
    if (!b) return nullptr;
    const size_t bytes = static_cast<size_t>(b->bmWidthBytes) * b->bmHeight;
    // The order within this condition matters: the size test must come before the memcpy, which
    // runs while the arguments of GDITransformBitmap are evaluated.
    if (bytes > length - headerSize ||
        !GDITransformBitmap(bpp, static_cast<unsigned char*>(std::memcpy(b->pBits, header + headerSize, bytes)),
                            width, height, b->bmWidthBytes)) {
        CVMem::Deallocate(b);
        return nullptr;
    }
    // NewBitmap derived the other header fields from the checked size; these two are carried over
    // from the source.
    b->bmpInfo.biPlanes = planes;
    b->bmpInfo.biClrImportant = important;
    return b;
}

// Works in place: reverses the row order and, at 16 bits, widens 5-5-5 pixels to 5-6-5. It must
// run once per image, since a second call would flip the rows back and shift the colours again.
// The scratch row is allocated before anything changes, so a result of 0 means the pixels are
// untouched.
int GDITransformBitmap(unsigned short bpp, unsigned char* bits, int width, int height, int bytesPerRow) {
    if (bpp < 16 || !bits || width <= 0 || height <= 0 || bytesPerRow <= 0) return 0;
    unsigned char* tmp = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned long>(bytesPerRow)));
    if (!tmp) return 0;
    // With an odd height the middle row is already in place and the loop stops before it.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        unsigned char* a = bits + static_cast<size_t>(top) * bytesPerRow;
        unsigned char* b = bits + static_cast<size_t>(bottom) * bytesPerRow;
        std::memcpy(tmp, a, static_cast<size_t>(bytesPerRow));
        std::memcpy(a, b, static_cast<size_t>(bytesPerRow));
        std::memcpy(b, tmp, static_cast<size_t>(bytesPerRow));
    }
    CVMem::Deallocate(tmp);
    if (bpp == 16) {
        for (int y = 0; y < height; ++y) {
            unsigned char* row = bits + static_cast<size_t>(y) * bytesPerRow;
            for (int x = 0; x < width; ++x) {
                const unsigned p = row[2 * x] | row[2 * x + 1] << 8;
                // Red and green move up one bit and blue stays, leaving the new lowest green bit
                // zero: 0x7FFF becomes 0xFFDF. A set top bit in the source ends up in bit 16 and
                // is lost when the two bytes are stored.
                const unsigned q = (p >> 5) << 6 | (p & 0x1F);
                row[2 * x] = static_cast<unsigned char>(q);
                row[2 * x + 1] = static_cast<unsigned char>(q >> 8);
            }
        }
    }
    return 1;
}

int GDIDeleteBitmap(void* bitmap) {
    if (!bitmap) return 0;
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(bitmap);
    if (b->nUseCount > 1) return 0;  // still selected: refused, nothing changes
    CVMem::Deallocate(b);
    return 1;
}

int GDIGetBitmapInfo(void* bitmap, tagVBITMAPINFO* out) {
    if (!bitmap || !out) return 0;
    *out = static_cast<tagGDIBITMAP*>(bitmap)->bmpInfo;
    return 1;
}

// ---- row workers -------------------------------------------------------------

int GDIBitBltBmpData(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h,
                     unsigned long rop) {
    // The strides are in bytes and must cover a full row of 16-bit pixels. The check disappears
    // when NDEBUG is defined, so callers have to meet it themselves.
    assert(w <= 0 || h <= 0 || (dst != nullptr && src != nullptr && dstStride >= 2 * w && srcStride >= 2 * w));
    if (rop != kSRCCOPY) return 0;
    const size_t bytes = static_cast<size_t>(w) * 2;
    for (int y = 0; y < h; ++y)
        std::memmove(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride, bytes);
    return 1;
}

// Blends 16-bit pixels with one alpha byte for each source pixel. Both pixel strides and
// alphaStride are in bytes, which for alpha is the same as pixels.
int GDIBitBltPngData(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, const uint8_t* alpha,
                     int alphaStride, int w, int h, unsigned long rop) {
    assert(w <= 0 || h <= 0 ||
           (dst != nullptr && src != nullptr && alpha != nullptr && dstStride >= 2 * w && srcStride >= 2 * w &&
            alphaStride >= w));
    if (rop != kSRCCOPY) return 0;
    for (int y = 0; y < h; ++y) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src + static_cast<ptrdiff_t>(y) * srcStride);
        const uint8_t* a = alpha + static_cast<ptrdiff_t>(y) * alphaStride;
        for (int x = 0; x < w; ++x) {
            const unsigned av = a[x];
            // Fully transparent pixels are skipped, so the target is not written at all there.
            if (av == 0) continue;
            d[x] = BlendPixel(s[x], d[x], av);
        }
    }
    return 1;
}

namespace {

// Nearest neighbour with an error accumulator, from both ends towards the
// middle: destination position k from the near end takes source position
// floor(k * sn / n) from the source's near end, and the same from the far
// ends; the middle of an odd n comes from the near side.
template <class F>
void StretchWalk(int n, int sn, F&& f) {
    // Both lengths must be positive. part is less than n and err stays below n, so a single
    // subtraction is enough in each step. For n = 5 and sn = 3 the positions 0 to 4 take 0, 0, 1,
    // 2, 2, where a plain floor from one end would give 0, 0, 1, 1, 2.
    const int whole = sn / n, part = sn % n;
    int s = 0, err = 0;
    for (int k = 0; k < n / 2; ++k) {
        f(k, s);
        f(n - 1 - k, sn - 1 - s);
        s += whole;
        err += part;
        if (err >= n) {
            err -= n;
            ++s;
        }
    }
    // By now s has advanced n / 2 times, so it is the near side's value for the middle position.
    if (n & 1) f(n / 2, s);
}

// The walk above, written down once per call: a column map for every row and
// a row map, so that target rows are filled in order and a row that takes the
// same source row as the one before is a copy of it.
class StretchMaps {
public:
    StretchMaps(int w, int h, int sw, int sh) {
        // Returning early leaves m_cols null, so Ready() is false and the caller walks the pixels
        // directly instead. A failed allocation ends the same way.
        if (sw > 0xFFFF || sh > 0xFFFF) return;  // the maps hold 16-bit indices
        const size_t n = static_cast<size_t>(w) + static_cast<size_t>(h);
        // The inline array serves as long as w + h is at most 4096, which spares an allocation for
        // each blit.
        uint16_t* maps = m_local;
        if (n > sizeof m_local / sizeof m_local[0]) {
            maps = m_heap = static_cast<uint16_t*>(CVMem::Allocate(static_cast<unsigned long>(n * sizeof(uint16_t))));
            if (!maps) return;
        }
        m_cols = maps;
        // One array holds both maps: w column entries first, then h row entries.
        m_rows = maps + w;
        StretchWalk(w, sw, [&](int k, int s) { m_cols[k] = static_cast<uint16_t>(s); });
        StretchWalk(h, sh, [&](int k, int s) { m_rows[k] = static_cast<uint16_t>(s); });
        // Each source pixel twice, in order: the zoom animation's frame.
        m_doubled = w >= 2;
        // Width 4 from 2 maps to 0, 0, 1, 1 and counts as doubled, as does width 3 from 2 with 0,
        // 0, 1. Width 5 from 3 maps to 0, 0, 1, 2, 2 and does not.
        for (int x = 0; x < w && m_doubled; ++x) m_doubled = m_cols[x] == m_cols[0] + x / 2;
    }
    ~StretchMaps() {
        if (m_heap) CVMem::Deallocate(m_heap);
    }
    // Copying is ruled out because m_cols and m_rows may point into the object's own array, and
    // because m_heap has one owner.
    StretchMaps(const StretchMaps&) = delete;
    StretchMaps& operator=(const StretchMaps&) = delete;

    bool Ready() const { return m_cols != nullptr; }
    const uint16_t* Cols() const { return m_cols; }
    const uint16_t* Rows() const { return m_rows; }
    bool Doubled() const { return m_doubled; }

private:
    uint16_t m_local[4096];
    uint16_t* m_heap = nullptr;
    uint16_t* m_cols = nullptr;
    uint16_t* m_rows = nullptr;
    bool m_doubled = false;
};

// Pairs of equal pixels, two target pixels a word: which half is which does
// not matter, so this holds on either byte order.
void DoubleRowScalar(uint16_t* d, const uint16_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        // Multiplying by 0x10001 puts the pixel into both halves: 0x1234 becomes 0x12341234. The
        // memcpy stores it without requiring d to be aligned to four bytes.
        const uint32_t v = s[i] * 0x10001u;
        std::memcpy(d + 2 * i, &v, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Only this function is built with AVX2 instructions, so it may run only after HasAvx2() has
// answered true. Each step reads 16 pixels and writes 32, and the scalar version finishes the
// rest: for n = 20, one step and 4 single pixels.
__attribute__((target("avx2"))) void DoubleRowAvx2(uint16_t* d, const uint16_t* s, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        v = _mm256_permute4x64_epi64(v, 0xD8);  // 64-bit quarters 0 2 1 3: each lane holds its own half
        // Unpacking works within each 128-bit half. After the permutation the low quarters hold
        // pixels 0 to 7 and the high quarters 8 to 15, so the two stores come out in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_unpacklo_epi16(v, v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i + 16), _mm256_unpackhi_epi16(v, v));
    }
    DoubleRowScalar(d + 2 * i, s + i, n - i);
}

bool HasAvx2() {
    // The processor is asked once; later calls read the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

#if defined(__ARM_NEON) && !defined(__x86_64__)
// The interleaving store writes each pixel twice, eight source pixels a step.
void DoubleRowNeon(uint16_t* d, const uint16_t* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint16x8_t v = vld1q_u16(s + i);
        vst2q_u16(d + 2 * i, uint16x8x2_t{{v, v}});
    }
    DoubleRowScalar(d + 2 * i, s + i, n - i);
}
#endif

// n counts source pixels, so d must have room for 2 * n. The scalar line at the end serves x86
// processors without AVX2 and platforms with neither instruction set.
void DoubleRow(uint16_t* d, const uint16_t* s, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) return DoubleRowAvx2(d, s, n);
#elif defined(__ARM_NEON)
    return DoubleRowNeon(d, s, n);
#endif
    DoubleRowScalar(d, s, n);
}

void MapRow(uint16_t* d, const uint16_t* s, const uint16_t* cols, int w) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        // Four pixels are loaded before any is stored. The entries of cols must lie inside the
        // source row, as nothing is checked here.
        const uint16_t a = s[cols[x]], b = s[cols[x + 1]], c = s[cols[x + 2]], e = s[cols[x + 3]];
        d[x] = a;
        d[x + 1] = b;
        d[x + 2] = c;
        d[x + 3] = e;
    }
    for (; x < w; ++x) d[x] = s[cols[x]];
}

// Does any byte of one block of rows lie in the other? Then rows written
// early are read later, and only the original order gives the old result.
bool Overlap(const uint8_t* a, int aStride, int aRows, int aBytes, const uint8_t* b, int bStride, int bRows,
             int bBytes) {
    // Without a positive stride the ranges below would mean nothing, so the answer is the cautious
    // one, which sends the caller to the slower walk.
    if (aStride <= 0 || bStride <= 0) return true;
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
    // The last row counts only its used bytes, not its full stride. The whole span between first
    // and last byte is compared, so two areas side by side in one bitmap also count as
    // overlapping, which costs speed but not correctness.
    const uintptr_t a1 = a0 + static_cast<uintptr_t>(aRows - 1) * static_cast<uintptr_t>(aStride) + aBytes;
    const uintptr_t b1 = b0 + static_cast<uintptr_t>(bRows - 1) * static_cast<uintptr_t>(bStride) + bBytes;
    return a0 < b1 && b0 < a1;
}

}  // namespace

// Stretches 16-bit pixels by nearest neighbour. Equal sizes go to the plain copy. Otherwise the
// maps allow rows to be filled from top to bottom, unless source and target overlap or the maps
// could not be built, in which case StretchWalk drives both directions itself.
int GDIStretchBltBmpData(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride, int sw,
                         int sh, unsigned long rop) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    assert(dst != nullptr && src != nullptr && dstStride >= 2 * w && srcStride >= 2 * sw);
    if (w == sw && h == sh && rop == kSRCCOPY) return GDIBitBltBmpData(dst, dstStride, src, srcStride, w, h, rop);
    auto row = [&](int y) { return reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride); };
    auto srcRow = [&](int sy) {
        return reinterpret_cast<const uint16_t*>(src + static_cast<ptrdiff_t>(sy) * srcStride);
    };
    StretchMaps maps(w, h, sw, sh);
    if (!maps.Ready() || Overlap(dst, dstStride, h, 2 * w, src, srcStride, sh, 2 * sw)) {
        // Here the rows are visited from both ends inwards, with each source pixel read at the
        // moment its target is written.
        StretchWalk(h, sh, [&](int y, int sy) {
            uint16_t* d = row(y);
            const uint16_t* s = srcRow(sy);
            StretchWalk(w, sw, [&](int x, int sx) { d[x] = s[sx]; });
        });
        return 1;
    }
    const uint16_t* cols = maps.Cols();
    const uint16_t* rows = maps.Rows();
    for (int y = 0; y < h; ++y) {
        uint16_t* d = row(y);
        // The row above is already complete and came from the same source row, so it can be
        // copied. At twice the height this spares about half of the column work.
        if (y > 0 && rows[y] == rows[y - 1]) {
            std::memcpy(d, row(y - 1), static_cast<size_t>(w) * 2);
            continue;
        }
        const uint16_t* s = srcRow(rows[y]);
        if (maps.Doubled()) {
            DoubleRow(d, s + cols[0], w / 2);
            // DoubleRow writes whole pairs only, so an odd width leaves its last pixel to be
            // filled from the map.
            if (w & 1) d[w - 1] = s[cols[w - 1]];
        } else {
            MapRow(d, s, cols, w);
        }
    }
    return 1;
}

// The blending counterpart of GDIStretchBltBmpData, with the same choice between maps and direct
// walk. Rows that share a source row cannot be copied from one another, because each result also
// depends on what the target held before.
int GDIStretchBltPngData(uint8_t* dst, int dstStride, int w, int h, const uint8_t* src, int srcStride,
                         const uint8_t* alpha, int alphaStride, int sw, int sh) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
    assert(dst != nullptr && src != nullptr && alpha != nullptr && dstStride >= 2 * w && srcStride >= 2 * sw &&
           alphaStride >= sw);
    auto pixel = [](uint16_t* d, const uint16_t* s, const uint8_t* a, int x, int sx) {
        d[x] = BlendPixel(s[sx], d[x], a[sx]);
    };
    auto rowsAt = [&](int y, int sy, uint16_t*& d, const uint16_t*& s, const uint8_t*& a) {
        d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        s = reinterpret_cast<const uint16_t*>(src + static_cast<ptrdiff_t>(sy) * srcStride);
        // Alpha is looked up with the source coordinates, so it is stretched exactly as the
        // colours are.
        a = alpha + static_cast<ptrdiff_t>(sy) * alphaStride;
    };
    StretchMaps maps(w, h, sw, sh);
    if (!maps.Ready() || Overlap(dst, dstStride, h, 2 * w, src, srcStride, sh, 2 * sw)) {
        StretchWalk(h, sh, [&](int y, int sy) {
            uint16_t* d;
            const uint16_t* s;
            const uint8_t* a;
            rowsAt(y, sy, d, s, a);
            StretchWalk(w, sw, [&](int x, int sx) { pixel(d, s, a, x, sx); });
        });
        return 1;
    }
    const uint16_t* cols = maps.Cols();
    for (int y = 0; y < h; ++y) {
        uint16_t* d;
        const uint16_t* s;
        const uint8_t* a;
        rowsAt(y, maps.Rows()[y], d, s, a);
        for (int x = 0; x < w; ++x) pixel(d, s, a, x, cols[x]);
    }
    return 1;
}

// ---- blits ---------------------------------------------------------------------

namespace {


// The common end of the GDIBitBlt overloads. It clips the request against both bitmaps and then
// takes one of three ways: a single memcpy for a complete bitmap of the same layout, a blend when
// there is alpha at 16 bits, or a row-by-row copy. Depths must match, as nothing is converted, and
// an empty intersection answers 0.
int BlitFrom(tagGDIBITMAP* dst, int x, int y, int w, int h, const uint8_t* bits, int srcW, int srcH, int srcStride,
             int bpp, const uint8_t* alpha, int sx, int sy, unsigned long rop) {
    if (!dst || !bits || w <= 0 || h <= 0 || bpp != dst->bmBitsPixel) return 0;
    // Extents such as x + w may pass the edge of int: clipped wide, the
    // rectangles left lie inside the bitmaps.
    R64 wide, dw;
    if (!ClipBitBlt64(R64{sx, sy, static_cast<long long>(sx) + w, static_cast<long long>(sy) + h},
                      R64{x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h}, R64{0, 0, srcW, srcH},
                      R64{0, 0, dst->bmWidth, dst->bmHeight}, &wide, &dw))
        return 0;
    const _VRect so{static_cast<int>(wide.left), static_cast<int>(wide.top), static_cast<int>(wide.right),
                    static_cast<int>(wide.bottom)};
    const _VRect d{static_cast<int>(dw.left), static_cast<int>(dw.top), static_cast<int>(dw.right),
                   static_cast<int>(dw.bottom)};
    const int cw = d.right - d.left, ch = d.bottom - d.top;
    const int bytesPP = bpp / 8;
    // One memcpy is valid only if both bitmaps are covered entirely and their strides agree, since
    // it takes the padding along with the pixels.
    if (!alpha && rop == kSRCCOPY && d.left == 0 && d.top == 0 && so.left == 0 && so.top == 0 &&
        cw == dst->bmWidth && ch == dst->bmHeight && srcW == cw && srcH == ch && srcStride == dst->bmWidthBytes) {
        std::memcpy(dst->pBits, bits, static_cast<size_t>(srcStride) * static_cast<size_t>(ch));
        return 1;
    }
    uint8_t* dp = dst->pBits + static_cast<ptrdiff_t>(d.top) * dst->bmWidthBytes + d.left * bytesPP;
    const uint8_t* sp = bits + static_cast<ptrdiff_t>(so.top) * srcStride + so.left * bytesPP;
    if (alpha && bpp == 16) {
        // The alpha plane is addressed with srcW as its stride, while the pixel rows use srcStride
        // with its padding.
        GDIBitBltPngData(dp, dst->bmWidthBytes, sp, srcStride, alpha + static_cast<ptrdiff_t>(so.top) * srcW + so.left,
                         srcW, cw, ch, rop);
    } else if (rop == kSRCCOPY) {
        for (int row = 0; row < ch; ++row)
            std::memmove(dp + static_cast<ptrdiff_t>(row) * dst->bmWidthBytes, sp + static_cast<ptrdiff_t>(row) * srcStride,
                         static_cast<size_t>(cw) * static_cast<size_t>(bytesPP));
    }
    return 1;
}

}  // namespace

int GDIBitBlt(void* dc, int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, unsigned long rop) {
    if (!src) return 0;
    return BlitFrom(Selected(dc), x, y, w, h, src->pBits, src->bmWidth, src->bmHeight, src->bmWidthBytes,
                    src->bmBitsPixel, src->pAlpha, sx, sy, rop);
}

// The pointer's type selects the overload: a void* is read as a device context. A bitmap handle
// from one of the create functions must be cast to tagGDIBITMAP* first, or its header would be
// taken for a context.
int GDIBitBlt(void* dc, int x, int y, int w, int h, void* srcDC, int sx, int sy, unsigned long rop) {
    if (!srcDC) return 0;
    return GDIBitBlt(dc, x, y, w, h, Selected(srcDC), sx, sy, rop);
}

// Draws from raw rows described by info, without creating a bitmap. The rows are expected from the
// top down with the usual four-byte padding.
int GDIBitBlt(void* dc, int x, int y, int w, int h, int sx, int sy, const void* bits, const tagVBITMAPINFO* info) {
    if (!info || !bits || info->biWidth <= 0 || info->biHeight <= 0 || info->biBitCount == 0) return 0;
    const unsigned long long stride = ((static_cast<unsigned long long>(info->biBitCount) * info->biWidth + 31) >> 5) * 4;
    const unsigned long long rows = stride * static_cast<unsigned long long>(info->biHeight);
    if (stride > 0x7FFFFFFF) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(bits);
    // A size beyond the rows themselves announces an alpha plane right behind them. For 10 by 4
    // pixels at 16 bits the stride is 20 and the rows take 80 bytes, so a biSizeImage of 120
    // places the 40 alpha bytes at offset 80.
    const uint8_t* alpha = info->biSizeImage > rows ? p + rows : nullptr;
    return BlitFrom(Selected(dc), x, y, w, h, p, info->biWidth, info->biHeight, static_cast<int>(stride),
                    info->biBitCount, alpha, sx, sy, kSRCCOPY);
}

// Both bitmaps must have 16 bits a pixel. The pointers handed on start at the clipped corners, and
// the scale comes from the clipped sizes, so the workers stay inside both bitmaps.
int GDIStretchBlt(void* dc, int x, int y, int w, int h, tagGDIBITMAP* src, int sx, int sy, int sw, int sh,
                  unsigned long rop) {
    tagGDIBITMAP* dst = Selected(dc);
    if (!dst || !src || w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || src->bmBitsPixel != 16 || dst->bmBitsPixel != 16)
        return 0;
    R64 so, d;
    if (!ClipStretch64(R64{sx, sy, static_cast<long long>(sx) + sw, static_cast<long long>(sy) + sh},
                       R64{x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h},
                       R64{0, 0, src->bmWidth, src->bmHeight}, R64{0, 0, dst->bmWidth, dst->bmHeight}, &so, &d))
        return 0;
    uint8_t* dp = dst->pBits + static_cast<ptrdiff_t>(d.top) * dst->bmWidthBytes + d.left * 2;
    const uint8_t* sp = src->pBits + static_cast<ptrdiff_t>(so.top) * src->bmWidthBytes + so.left * 2;
    const int cw = static_cast<int>(d.right - d.left), ch = static_cast<int>(d.bottom - d.top);
    const int csw = static_cast<int>(so.right - so.left), csh = static_cast<int>(so.bottom - so.top);
    // An alpha plane in the source selects blending; its rows are bmWidth bytes apart, not
    // bmWidthBytes.
    if (src->pAlpha)
        return GDIStretchBltPngData(dp, dst->bmWidthBytes, cw, ch, sp, src->bmWidthBytes,
                                    src->pAlpha + static_cast<ptrdiff_t>(so.top) * src->bmWidth + so.left, src->bmWidth,
                                    csw, csh);
    return GDIStretchBltBmpData(dp, dst->bmWidthBytes, cw, ch, sp, src->bmWidthBytes, csw, csh, rop);
}

int GDIStretchBlt(void* dc, int x, int y, int w, int h, void* srcDC, int sx, int sy, int sw, int sh,
                  unsigned long rop) {
    if (!srcDC) return 0;
    return GDIStretchBlt(dc, x, y, w, h, Selected(srcDC), sx, sy, sw, sh, rop);
}

// Draws src centred on (cx, cy). Without rotation the top left corner is the centre less half the
// size, rounded down: a width of 33 at cx = 100 starts at 84.
int GDIAlphaRotateBltPng(void* dc, int cx, int cy, tagGDIBITMAP* src, short angle, unsigned char alpha) {
    if (!src) return 0;
    // Clamped, a corner past the edge of int still lies off every bitmap.
    if (angle == 0)
        return GDIBitBlt(dc, ClampInt(static_cast<long long>(cx) - src->bmWidth / 2),
                         ClampInt(static_cast<long long>(cy) - src->bmHeight / 2), src->bmWidth, src->bmHeight, src, 0,
                         0, kSRCCOPY);
    return GDIAlphaRotatePng(dc, src, cx, cy, src->bmWidth, src->bmHeight, angle, alpha);
}

// Positions are 8-bit fixed point with 256 as one pixel, so that a quarter
// turn steps whole pixels and the image keeps its size; the bilinear weights
// (256 - f, f) sum to one and round, so uniform and opaque regions come out
// exact. Pixel centres are sampled about the image's centre, which lies where
// the unrotated blit would put it.
int GDIAlphaRotatePng(void* dc, tagGDIBITMAP* src, int cx, int cy, int width, int height, short angle,
                      unsigned char alpha) {
    tagGDIBITMAP* dst = Selected(dc);
    if (!dst || !src || src->bmBitsPixel != 16 || dst->bmBitsPixel != 16) return 0;
    // A larger size than the bitmap's is cut down, a smaller one uses only the top left part of
    // the source.
    if (width > src->bmWidth) width = src->bmWidth;
    if (height > src->bmHeight) height = src->bmHeight;
    if (width <= 0 || height <= 0) return 0;
    // At 90 degrees s becomes 256 and c becomes 0, so each step moves exactly one source pixel.
    const double rad = angle * 3.1415927 / 180.0;
    // Rounded, not truncated: sin 90 degrees is a hair below one.
    const long long s = std::llround(std::sin(rad) * 256), c = std::llround(std::cos(rad) * 256);
    // The centre on the bitmap, doubled so that half pixels are whole.
    const long long cx2 = 2LL * cx + (width & 1), cy2 = 2LL * cy + (height & 1);
    // Half extents of the rotated image, with a pixel to spare on each side.
    const long long ex = ((std::llabs(c) * width + std::llabs(s) * height) >> 9) + 2;
    // The shift by 9 removes the factor 256 and halves the result. An image of 32 by 16 turned by
    // 90 degrees has ex = 8 + 2 and ey = 16 + 2.
    const long long ey = ((std::llabs(s) * width + std::llabs(c) * height) >> 9) + 2;
    const long long left = (cx2 >> 1) - ex, top = (cy2 >> 1) - ey;
    const long long boxRight = (cx2 >> 1) + ex + 1, boxBottom = (cy2 >> 1) + ey + 1;
    // A box that misses the target is rejected while still in 64 bits, because a centre near the
    // limits of int would not survive the casts below.
    if (boxRight <= 0 || boxBottom <= 0 || left >= dst->bmWidth || top >= dst->bmHeight) return 0;
    // Cut to the bitmap, every distance to the centre is small.
    const int x0 = left < 0 ? 0 : static_cast<int>(left), y0 = top < 0 ? 0 : static_cast<int>(top);
    const int right = static_cast<int>(std::min<long long>(boxRight, dst->bmWidth));
    const int bottom = static_cast<int>(std::min<long long>(boxBottom, dst->bmHeight));
    // The added 128 rounds to nearest, and f = 0 returns a unchanged.
    auto lerp = [](unsigned a, unsigned b, unsigned f) { return (a * (256 - f) + b * f + 128) >> 8; };
    for (int y = y0; y < bottom; ++y) {
        uint16_t* d = Row(dst, y);
        // A pixel's centre is at y + 0.5, hence 2 * y + 1 in doubled units. For width 33 at cx =
        // 100 the doubled centre is 201, the same as twice the left edge 84 plus 33.
        const long long dY = 2LL * y + 1 - cy2, dX = 2LL * x0 + 1 - cx2;
        // The source position of the pixel centre, doubled, in 1/256.
        long long FX = dX * c + dY * s + (width - 1) * 256LL;
        // This is the inverse rotation, from target to source, so no target pixel is left out.
        // With row 0 at the top, a positive angle turns clockwise: at 90 degrees the source x
        // grows with the target y.
        long long FY = -dX * s + dY * c + (height - 1) * 256LL;
        // One pixel to the right adds 2 to dX, so FX and FY follow by addition alone. The steps
        // sit in the loop header so that they also happen after a continue.
        for (int x = x0; x < right; ++x, FX += 2 * c, FY -= 2 * s) {
            if (FX < 0 || FY < 0) continue;
            const long long fx = FX >> 1, fy = FY >> 1;
            // The upper bits give the source pixel, and the low 8 bits the weights towards its
            // right and lower neighbours.
            const int ix = static_cast<int>(fx >> 8), iy = static_cast<int>(fy >> 8);
            if (ix >= width || iy >= height) continue;
            const unsigned wx = static_cast<unsigned>(fx & 255), wy = static_cast<unsigned>(fy & 255);
            unsigned px[4], pa[4];
            const int nx[4] = {ix, ix + 1, ix, ix + 1}, ny[4] = {iy, iy, iy + 1, iy + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] >= width || ny[k] >= height) {
                    // A neighbour beyond the right or lower edge counts as the target's own colour
                    // with alpha 0, so those edges fade into the background and nothing is read
                    // outside the source.
                    px[k] = d[x];
                    pa[k] = 0;
                } else {
                    px[k] = Row(src, ny[k])[nx[k]];
                    pa[k] = src->pAlpha ? src->pAlpha[static_cast<size_t>(ny[k]) * src->bmWidth + nx[k]] : 255;
                }
            }
            if ((pa[0] | pa[1] | pa[2] | pa[3]) == 0) continue;
            // Interpolates one 8-bit channel, first along the upper and lower pair and then
            // between the two results.
            auto mix = [&](unsigned (*ch)(unsigned)) {
                return lerp(lerp(ch(px[0]), ch(px[1]), wx), lerp(ch(px[2]), ch(px[3]), wx), wy);
            };
            const unsigned r = mix(GDIRed8), g = mix(GDIGreen8), b = mix(GDIBlue8);
            unsigned A = lerp(lerp(pa[0], pa[1], wx), lerp(pa[2], pa[3], wx), wy);
            // 255 is left out because the shift would darken it: 255 * 255 >> 8 is 254. An alpha
            // of 128 turns full opacity into 127.
            if (alpha != 255) A = (A * alpha) >> 8;
            const unsigned colour = Narrow(r, g, b);
            d[x] = BlendPixel(colour, d[x], A);
        }
    }
    return 1;
}

}  // namespace zmengine
