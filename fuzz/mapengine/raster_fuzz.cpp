// The raster entry points take coordinates from map data and gestures:
// points, sizes, pen widths, radii, angles and blit rectangles anywhere in
// int reach small bitmaps here, which nothing may write outside of and no
// arithmetic may overflow on the way.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "VGDI.h"
#include "VGlobalMan.h"
#include "VMem.h"

using namespace zmengine;

namespace {

// Small values, the edges of int and everything in between.
int Coord(FuzzedDataProvider& in) {
    // Both ends of int and their neighbours are here, so that a sum, difference or negation of two
    // coordinates can leave int's range.
    static const int kEdges[] = {INT_MIN, INT_MIN + 1, -(1 << 24) - 10, -1000000000, -1, 0, 1,
                                 (1 << 23),  (1 << 24) + 10, 1000000000, INT_MAX - 1, INT_MAX};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<int>(-80, 80);
        case 1:
            return in.PickValueInArray(kEdges);
        // The nudge of up to 3 is added in long long, since INT_MAX + 3 would overflow an int. The
        // result is then clamped, so that sum comes back as INT_MAX.
        case 2: {
            const long long v = static_cast<long long>(in.PickValueInArray(kEdges)) + in.ConsumeIntegralInRange<int>(-3, 3);
            return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
        }
        default:
            return in.ConsumeIntegral<int>();
    }
}

// The count may be 0, so callers also pass empty lists to the drawing calls. The braces fix the
// order of the two draws for each point, the first member before the second.
std::vector<_VPoint> Points(FuzzedDataProvider& in, int most) {
    std::vector<_VPoint> p(static_cast<size_t>(in.ConsumeIntegralInRange<int>(0, most)));
    for (auto& q : p) q = _VPoint{Coord(in), Coord(in)};
    return p;
}

// Makes a 16-bit source of at most 12 by 12 pixels, with or without an alpha plane. The caller
// owns it and must release it with GDIDeleteBitmap.
tagGDIBITMAP* SmallBitmap(FuzzedDataProvider& in) {
    const int w = in.ConsumeIntegralInRange<int>(1, 12), h = in.ConsumeIntegralInRange<int>(1, 12);
    // One spare pixel per row covers rows padded to 32 bits: a width of 5 takes 80 bits, padded to
    // 96, which is 6 pixels. The alpha plane below has one byte per pixel and no padding.
    std::vector<uint16_t> px(static_cast<size_t>((w + 1) * h));
    for (auto& v : px) v = in.ConsumeIntegral<uint16_t>();
    std::vector<uint8_t> alpha(static_cast<size_t>(w * h));
    for (auto& a : alpha) a = in.ConsumeIntegral<uint8_t>();
    return static_cast<tagGDIBITMAP*>(in.ConsumeBool() ? GDICreateBmpAlpha(w, h, 16, px.data(), alpha.data())
                                                       : GDICreateBitmap(w, h, 16, px.data()));
}

// Pixels written are checked to stay inside the frame: guard words around it.
const uint16_t kGuard = 0xA5A5;

}  // namespace

// Draws up to twelve operations picked by the input onto one small frame, then looks at the guard
// words on both sides of its pixels. The device context keeps its state from one operation to the
// next, so a pen or origin set early affects later drawing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CVGlobalMan* man = [] {
        CVGlobalMan* m = new (std::calloc(1, sizeof(CVGlobalMan))) CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        // The depth is set after InitCVGlobalMan and before the instance is published. It matches
        // the 16 bits used for the bitmaps below.
        m->m_nBitsPerPixel = 16;
        CVGlobalMan::SetInstance(m);
        return m;
    }();
    (void)man;
    FuzzedDataProvider in(data, size);
    const int w = in.ConsumeIntegralInRange<int>(1, 48), h = in.ConsumeIntegralInRange<int>(1, 48);
    void* dc = GDICreateDC();
    if (!dc) return 0;
    // The frame's pixels live in guarded memory the test owns.
    const int stride = ((w * 16 + 31) & ~31) / 8;
    // Eight guard words stand before the pixels and eight after. For w = 5 and h = 3 the stride is
    // 12 bytes, or 6 words, so the block has 18 + 16 = 34 words. The vector must not be resized
    // once the frame points into it.
    std::vector<uint16_t> mem(static_cast<size_t>(stride / 2 * h + 16), kGuard);
    tagGDIBITMAP* frame = static_cast<tagGDIBITMAP*>(GDICreateAttachBitmap(w, h, 16, mem.data() + 8));
    // Clears the pixels with the padding at each row's end, and leaves the guards alone. The
    // stride is a multiple of 4, so halving it gives whole words.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride / 2; ++x) mem[8 + static_cast<size_t>(y * stride / 2 + x)] = 0;
    // Selecting hands back the bitmap that was in the context before, which is deleted here; the
    // frame stays selected for the whole run.
    GDIDeleteBitmap(GDISelectBitmap(dc, frame));
    if (in.ConsumeBool()) GDISetViewportOrg(dc, Coord(in), Coord(in));

    // Stops when the input runs out, because the provider would then return only fixed minimum
    // values and repeat the same operation.
    for (int op = 0; op < 12 && in.remaining_bytes() > 0; ++op) {
        const unsigned char alpha = in.ConsumeIntegral<uint8_t>();
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0: {
                std::vector<_VPoint> p = Points(in, 12);
                GDIFillPolygonSmoothAlpha(dc, p.data(), static_cast<int>(p.size()), in.ConsumeIntegral<uint16_t>(), alpha);
                break;
            }
            case 1: {
                std::vector<_VPoint> p = Points(in, 12);
                GDIPolygon(dc, p.data(), static_cast<int>(p.size()), alpha);
                break;
            }
            case 2: {
                static const unsigned char kStyles[] = {0, 2, 5, 1};
                // The new pen is selected before the old one is deleted, so the context never
                // holds a deleted pen. The new pen stays for later operations.
                GDIDeletePen(GDISelectPen(dc, GDICreatePen(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint16_t>(),
                                                           in.PickValueInArray(kStyles))));
                GDIDrawLine(dc, Coord(in), Coord(in), Coord(in), Coord(in), alpha);
                GDILineTo(dc, Coord(in), Coord(in), 0);
                break;
            }
            case 3: {
                std::vector<_VPoint> p = Points(in, 10);
                GDIPolyline(dc, p.data(), static_cast<int>(p.size()), alpha);
                // Takes the same points as the call above, with a width that may be zero, negative
                // or huge.
                GDIPolylineAGGEx(dc, p.data(), static_cast<int>(p.size()), Coord(in), in.ConsumeIntegral<uint16_t>(), alpha);
                break;
            }
            case 4:
                GDIEllipse(dc, Coord(in), Coord(in), Coord(in), Coord(in), alpha);
                break;
            case 5:
                GDIFillRoundRect(dc, Coord(in), Coord(in), Coord(in), Coord(in), Coord(in), in.ConsumeIntegral<uint16_t>(),
                                 alpha, in.ConsumeBool(), Coord(in), in.ConsumeIntegral<uint16_t>(), Coord(in));
                break;
            case 6: {
                tagGDIBITMAP* src = SmallBitmap(in);
                // The rectangle is drawn without regard to the source's size, so it can start
                // outside the source, be far larger than it, or have negative extents.
                GDIBitBlt(dc, Coord(in), Coord(in), Coord(in), Coord(in), src, Coord(in), Coord(in),
                          in.ConsumeBool() ? kSRCCOPY : in.ConsumeIntegral<uint32_t>());
                // The source was never selected into the context, so it is released here within
                // the same operation.
                GDIDeleteBitmap(src);
                break;
            }
            case 7: {
                tagGDIBITMAP* src = SmallBitmap(in);
                GDIStretchBlt(dc, Coord(in), Coord(in), Coord(in), Coord(in), src, Coord(in), Coord(in), Coord(in),
                              Coord(in), kSRCCOPY);
                GDIDeleteBitmap(src);
                break;
            }
            case 8: {
                tagGDIBITMAP* src = SmallBitmap(in);
                // Any short is allowed, so negative angles and those beyond a full turn occur as
                // well.
                const short angle = in.ConsumeIntegral<short>();
                if (in.ConsumeBool())
                    GDIAlphaRotateBltPng(dc, Coord(in), Coord(in), src, angle, alpha);
                else
                    GDIAlphaRotatePng(dc, src, Coord(in), Coord(in), Coord(in), Coord(in), angle, alpha);
                GDIDeleteBitmap(src);
                break;
            }
            case 9: {
                std::vector<_VPoint> p = Points(in, 12);
                _VPoint* out = nullptr;
                const _VRect clip{Coord(in), Coord(in), Coord(in), Coord(in)};
                // The clipped points come back in a block from the engine's allocator, so CVMem
                // must free it, and only when the count is positive.
                if (GDIClipPolygon(clip, p.data(), &out, static_cast<int>(p.size())) > 0) CVMem::Deallocate(out);
                _VPoint a, b;
                GDIClipLine(clip, _VPoint{Coord(in), Coord(in)}, _VPoint{Coord(in), Coord(in)}, &a, &b);
                _VRect so, d;
                const _VRect s{Coord(in), Coord(in), Coord(in), Coord(in)}, t{Coord(in), Coord(in), Coord(in), Coord(in)};
                // Both clip helpers get the same rectangles, which may be inverted, along with the
                // frame's real bounds. Their results are not compared with anything: the run only
                // exercises the arithmetic.
                GDIClipStretch(s, t, clip, _VRect{0, 0, w, h}, &so, &d);
                GDIClipBitBlt(s, t, clip, _VRect{0, 0, w, h}, &so, &d);
                break;
            }
            case 10:
                GDISetRectColor(dc, Coord(in), Coord(in), Coord(in), Coord(in), in.ConsumeIntegral<uint16_t>());
                break;
            default: {
                // Raw rows described by an information header.
                const int bw = in.ConsumeIntegralInRange<int>(1, 8), bh = in.ConsumeIntegralInRange<int>(1, 8);
                // Rows are padded to 32 bits: bw = 3 gives (48 + 31) >> 5 = 2 units, or 8 bytes,
                // so bh = 2 takes 16 bytes. The buffer adds bw * bh = 6 more, making 22.
                const size_t rows = static_cast<size_t>(((bw * 16 + 31) >> 5) * 4 * bh);
                std::vector<uint8_t> bits(rows + static_cast<size_t>(bw * bh));
                for (auto& v : bits) v = in.ConsumeIntegral<uint8_t>();
                tagVBITMAPINFO info{};
                info.biSize = 40;
                info.biWidth = bw;
                info.biHeight = bh;
                info.biBitCount = 16;
                // The header states either the whole buffer or the rows alone, 22 or 16 in that
                // example. Both lie within bits, so the stated size never exceeds what is there.
                info.biSizeImage = static_cast<uint32_t>(in.ConsumeBool() ? bits.size() : rows);
                GDIBitBlt(dc, Coord(in), Coord(in), Coord(in), Coord(in), Coord(in), Coord(in), bits.data(), &info);
                break;
            }
        }
    }
    // Checks the eight words at each end once all operations are done. A changed guard means some
    // operation wrote outside the frame, though not which one.
    for (int i = 0; i < 8; ++i)
        if (mem[static_cast<size_t>(i)] != kGuard || mem[mem.size() - 1 - static_cast<size_t>(i)] != kGuard) std::abort();
    GDIDeleteDC(dc);  // frees the frame header; its pixels are ours
    return 0;
}
