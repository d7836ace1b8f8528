// Coverage of fills and strokes against cairo (RGB16_565, winding rule) and
// AGG's scanline rasteriser, within one 5-bit step.
#include <gtest/gtest.h>

#include <agg_pixfmt_gray.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GdiTestEnv.h"
#include "VGDI.h"

using namespace zmengine;
using zmtest::Canvas;

namespace {

// A point in pixels. The engine calls need it converted, to 24.8 fixed point for the fills or to
// whole pixels for GDIPolyline, while cairo and AGG take the doubles.
struct Pt {
    double x, y;
};

// All three renderers return kW * kH values row by row, so index y * kW + x is the same pixel in
// each.
const int kW = 64, kH = 48;

// Red channel (5 bits) of every pixel, white on black.
std::vector<int> Ours(const std::vector<Pt>& poly) {
    Canvas c(kW, kH, 0);
    std::vector<_VPoint> p;
    // Rounds to the nearest 1/256 pixel: 23.3 * 256 = 5964.8 becomes 5965. Cutting the fraction
    // off would move the edges by up to a whole step of the fixed-point format.
    for (const Pt& q : poly) p.push_back({int(std::lround(q.x * 256)), int(std::lround(q.y * 256))});
    GDIFillPolygonSmoothAlpha(c.dc, p.data(), int(p.size()), 0xFFDF, 255);
    std::vector<int> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) out.push_back(c.Red5(x, y));
    return out;
}

std::vector<int> Cairo(const std::vector<Pt>& poly, bool stroke = false, double width = 0) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kW, kH);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The winding rule corresponds to AGG's fill_non_zero below. With an even-odd rule the doubly
    // covered middle of the star would stay empty.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_move_to(cr, poly[0].x, poly[0].y);
    for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
    // A stroke keeps its path open so that it has two ends with butt caps, and only a fill closes
    // it. width has no effect on a fill.
    if (stroke) {
        cairo_set_line_width(cr, width);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_stroke(cr);
    } else {
        cairo_close_path(cr);
        cairo_fill(cr);
    }
    // Drawing has to be flushed before the pixels are read directly. cairo chooses the row stride
    // itself, so it is asked for and not computed from kW.
    cairo_surface_flush(s);
    std::vector<int> out;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint16_t p;
            std::memcpy(&p, data + y * stride + 2 * x, 2);
            out.push_back(p >> 11);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

std::vector<int> Agg(const std::vector<Pt>& poly) {
    // Drawn with a margin so that every coordinate AGG sees is positive; the
    // coverage inside the window is the same.
    const int m = 32, bw = kW + 2 * m, bh = kH + 2 * m;
    // One byte of coverage per pixel. With the margin of 32 the leftmost vertex, at -10.3, lands
    // at 21.7, and the window is cut out again when buf is filled.
    std::vector<unsigned char> big(size_t(bw) * bh, 0);
    agg::rendering_buffer rb(big.data(), unsigned(bw), unsigned(bh), bw);
    agg::pixfmt_gray8 pf(rb);
    agg::renderer_base<agg::pixfmt_gray8> base(pf);
    agg::rasterizer_scanline_aa<> ras;
    ras.filling_rule(agg::fill_non_zero);
    ras.move_to_d(poly[0].x + m, poly[0].y + m);
    for (size_t i = 1; i < poly.size(); ++i) ras.line_to_d(poly[i].x + m, poly[i].y + m);
    ras.close_polygon();
    agg::scanline_u8 sl;
    agg::render_scanlines_aa_solid(ras, sl, base, agg::gray8(255));
    std::vector<unsigned char> buf;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) buf.push_back(big[size_t(y + m) * bw + x + m]);
    // The engine's white-over-black formula: full coverage stores the colour,
    // partial coverage a gives (248 * a) / 256 in 5 bits.
    std::vector<int> out;
    // A coverage of 128 gives 248 * 128 / 256 = 124, which is 15 in 5 bits. 255 needs its own
    // case, because the formula would give 247 and so 30 instead of 31.
    for (unsigned char a : buf) out.push_back(a == 255 ? 31 : int((248u * a) >> 8) >> 3);
    return out;
}

// The largest difference in 5-bit steps, and the mean over the pixels where
// either side has partial coverage (edges).
void ExpectWithin(const std::vector<int>& ours, const std::vector<int>& peer, int tolerance, double meanLimit,
                  const std::string& what) {
    int worst = 0, at = -1, edges = 0;
    long sum = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(ours[i] - peer[i]);
        // Pixels that are empty or full on both sides are left out of the mean. Counting them
        // would let a large flat area hide a poor edge.
        if ((ours[i] > 0 && ours[i] < 31) || (peer[i] > 0 && peer[i] < 31)) {
            ++edges;
            sum += d;
        }
        if (d > worst) {
            worst = d;
            at = int(i);
        }
    }
    EXPECT_LE(worst, tolerance) << what << " differs by " << worst << " at (" << at % kW << "," << at / kW << ")";
    if (edges) std::printf("%-36s worst %d, mean on %d edge pixels %.2f\n", what.c_str(), worst, edges, double(sum) / edges);
    // The mean is judged only from 20 edge pixels on. The half-pixel square has 8 around one full
    // pixel, so for it only the worst difference counts.
    if (edges >= 20) {
        EXPECT_LE(double(sum) / edges, meanLimit) << what << ": mean difference on edge pixels";
    }
}

struct Shape {
    const char* name;
    std::vector<Pt> poly;
};

// The star steps by 144 degrees, joining every second corner, so its outline crosses itself and
// winds twice round the centre. The overlapping squares are one path: the bridge from (3,3) to
// (13.7,13.7) is walked there and back and adds no area.
std::vector<Shape> Shapes() {
    std::vector<Pt> star;
    for (int k = 0; k < 5; ++k) {
        const double t = -M_PI / 2 + k * 4 * M_PI / 5;
        star.push_back({32 + 20 * std::cos(t), 24 + 20 * std::sin(t)});
    }
    return {
        {"half-pixel square", {{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}, {0.5, 2.5}}},
        {"overlapping squares", {{3, 3}, {23.3, 3}, {23.3, 23.3}, {3, 23.3}, {3, 3}, {13.7, 13.7}, {40.2, 13.7}, {40.2, 40.2}, {13.7, 40.2}, {13.7, 13.7}}},
        {"self-intersecting star", star},
        {"clipped at the edges", {{-10.3, 5.5}, {70.2, -3.1}, {55.5, 60.7}, {20.1, 30.3}}},
        {"thin sliver", {{1, 10}, {60, 12.2}, {60, 12.6}}},
        {"triangle", {{10.2, 40.7}, {30.9, 2.1}, {47.3, 44.4}}},
    };
}

}  // namespace

TEST(GDIPeers, FillsAgreeWithCairoAndAgg) {
    for (const Shape& s : Shapes()) {
        const std::vector<int> ours = Ours(s.poly);
        // AGG computes exact cell coverage like the engine: one step.
        ExpectWithin(ours, Agg(s.poly), 1, 0.25, std::string("AGG: ") + s.name);
        // cairo's scan converter samples coverage on a grid and scales by 255
        // where the engine scales by 248/256: up to three steps on single
        // pixels, at most one on average.
        ExpectWithin(ours, Cairo(s.poly), 3, 1.0, std::string("cairo: ") + s.name);
    }
    // Frames for a person to look at.
    Canvas c(kW, kH, 0);
    for (const Shape& s : Shapes()) {
        std::vector<_VPoint> p;
        for (const Pt& q : s.poly) p.push_back({int(q.x * 256), int(q.y * 256)});
        GDIFillPolygonSmoothAlpha(c.dc, p.data(), int(p.size()), 0xF800 | 0x07C0, 160);
    }
    c.Save("fills");
}

TEST(GDIPeers, OnePixelLinesMatchTheirAngles) {
    // 0, 45 and 90 degrees are exact; a shallow line keeps its total coverage.
    Canvas c(kW, kH, 0);
    // Both end points belong to the line, so the checks below run up to and including 40. The
    // diagonal covers 38 pixels each way and hits every pixel centre, hence the full colour there
    // as well.
    GDIDrawLineOneWidthSmooth(c.dc, 2, 3, 40, 3, 0xFFDF);
    GDIDrawLineOneWidthSmooth(c.dc, 2, 5, 40, 43, 0xFFDF);
    GDIDrawLineOneWidthSmooth(c.dc, 50, 2, 50, 40, 0xFFDF);
    for (int x = 2; x <= 40; ++x) EXPECT_EQ(c.At(x, 3), 0xFFDF);
    for (int k = 0; k <= 38; ++k) EXPECT_EQ(c.At(2 + k, 5 + k), 0xFFDF);
    for (int y = 2; y <= 40; ++y) EXPECT_EQ(c.At(50, y), 0xFFDF);
    Canvas s(kW, kH, 0);
    // The line climbs 10 rows over 60 columns, so a column's weight is split between neighbouring
    // rows. The reds of a column must still add up to about 31, with some room for rounding each
    // share to 5 bits. The end columns are not checked.
    GDIDrawLineOneWidthSmooth(s.dc, 0, 10, 60, 20, 0xFFDF);
    for (int x = 1; x < 60; ++x) {
        int sum = 0;
        for (int y = 0; y < kH; ++y) sum += s.Red5(x, y);
        EXPECT_GE(sum, 29) << x;
        EXPECT_LE(sum, 32) << x;
    }
    c.Save("lines");
}

TEST(GDIPeers, WidePolylinesAgreeWithCairoStrokeAwayFromTheCaps) {
    struct Case {
        std::vector<Pt> pts;
        int width;
    } cases[] = {
        {{{8, 8}, {56, 14}}, 4},
        {{{8, 40}, {30, 10}, {56, 38}}, 6},
        {{{6, 24}, {58, 24}}, 2},
        {{{10, 10}, {50, 10}, {50, 40}}, 8},
        {{{6, 6}, {42, 42}}, 4},    // 45 degrees
        {{{30, 4}, {30, 44}}, 6},   // 90 degrees
        {{{4, 20}, {60, 27}}, 3},   // shallow
    };
    Canvas frame(kW, kH, 0);
    for (const Case& k : cases) {
        Canvas c(kW, kH, 0);
        // The pen already selected in the context is changed in place, so there is no new pen to
        // select or delete. GDIPolyline takes its width and colour from it.
        tagGDIPEN* pen = static_cast<tagGDIDC*>(c.dc)->pPen;
        pen->nWidth = static_cast<uint8_t>(k.width);
        pen->nColor = 0xFFDF;
        std::vector<_VPoint> p;
        for (const Pt& q : k.pts) p.push_back({int(q.x), int(q.y)});
        GDIPolyline(c.dc, p.data(), int(p.size()), 255);
        // This call draws only into the frame saved for viewing. The vector is static because the
        // lambda returns a pointer into it; the points of a local one would be gone before
        // GDIPolylineAGGEx read them. It takes 24.8 points, whereas GDIPolyline above gets whole
        // pixels.
        GDIPolylineAGGEx(frame.dc, [&] {
            static std::vector<_VPoint> f;
            f.clear();
            for (const Pt& q : k.pts) f.push_back({int(q.x * 256), int(q.y * 256)});
            return f.data();
        }(), int(k.pts.size()), k.width, 0xFFDF, 200);
        // Half width in whole pixels, as the engine rounds the pen.
        const double w = ((k.width + 1) >> 1) * 2.0;
        // cairo gets the rounded width: pens of 3 and 4 both become 4, while 2, 6 and 8 stay as
        // they are. With the nominal 3 the two strokes would differ along their whole length.
        const std::vector<int> peer = Cairo(k.pts, true, w);
        std::vector<int> ours, theirs;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Caps excluded: skip pixels near the end points.
                bool nearEnd = false;
                // Only the first and last points are excluded, within a distance of w from the
                // pixel's centre. Inner corners stay in the comparison, which is why cairo is set
                // to bevel joins.
                for (const Pt* e : {&k.pts.front(), &k.pts.back()})
                    if (std::hypot(x + 0.5 - e->x, y + 0.5 - e->y) < w) nearEnd = true;
                if (nearEnd) continue;
                ours.push_back(c.Red5(x, y));
                theirs.push_back(peer[size_t(y) * kW + x]);
            }
        ExpectWithin(ours, theirs, 3, 1.0, "stroke width " + std::to_string(k.width));
    }
    frame.Save("polylines");
}

TEST(GDIPeers, RotationAgreesWithCairoBilinear) {
    const int n = 16;
    std::vector<uint16_t> px(size_t(n) * n);
    // Red rises by 16 per column, two 5-bit steps, so sampling a wrong column shows in the red
    // channel compared below.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) px[size_t(y) * n + x] = GDIRGB(unsigned(x * 16), unsigned(y * 16), 128);
    Canvas c(kW, kH, 0);
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(n, n, 16, px.data()));
    ASSERT_EQ(GDIAlphaRotatePng(c.dc, src, 32, 24, n, n, 30, 255), 1);
    // cairo: the same image rotated by 30 degrees about its centre at (32, 24).
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const uint16_t p = px[size_t(y) * n + x];
            // CAIRO_FORMAT_RGB24 stores a pixel as a 32-bit word with red in bits 16 to 23 and the
            // top byte unused.
            uint32_t v = GDIRed8(p) << 16 | GDIGreen8(p) << 8 | GDIBlue8(p);
            std::memcpy(cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img) + 4 * x, &v, 4);
        }
    // cairo must be told that the pixels were written behind its back before the surface is used
    // as a source.
    cairo_surface_mark_dirty(img);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
    cairo_t* cr = cairo_create(dst);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // The last transformation is applied to the points first: the image's centre moves to the
    // origin, is turned there and is then carried to (32, 24). In another order it would swing
    // around a different point.
    cairo_translate(cr, 32, 24);
    cairo_rotate(cr, 30 * M_PI / 180);
    cairo_translate(cr, -n / 2.0, -n / 2.0);
    cairo_set_source_surface(cr, img, 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after
    // cairo_set_source_surface, which installs a new one.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, n, n);
    cairo_fill(cr);
    cairo_surface_flush(dst);
    int compared = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Compare well inside the rotated image only.
            const double dx = x + 0.5 - 32, dy = y + 0.5 - 24;
            // Turns the pixel's centre back by 30 degrees to get its place in the unrotated image,
            // measured from the middle. Only |u| and |v| up to 6 are kept, so the image's border
            // and its blending do not enter the comparison.
            const double u = dx * std::cos(-30 * M_PI / 180) - dy * std::sin(-30 * M_PI / 180);
            const double v = dx * std::sin(-30 * M_PI / 180) + dy * std::cos(-30 * M_PI / 180);
            if (std::fabs(u) > n / 2.0 - 2 || std::fabs(v) > n / 2.0 - 2) continue;
            uint32_t q;
            std::memcpy(&q, cairo_image_surface_get_data(dst) + y * cairo_image_surface_get_stride(dst) + 4 * x, 4);
            const int r = int(q >> 16 & 255) >> 3, ours = c.At(x, y) >> 11;
            worst = std::max(worst, std::abs(r - ours));
            ++compared;
        }
    // Guards against a test that passes because nothing was compared: worst would then still be 0.
    // The kept square is 12 by 12, about 144 pixels, well above the limit.
    EXPECT_GT(compared, 60);
    EXPECT_LE(worst, 1);  // one 5-bit step of rounding against cairo's exact filter
    cairo_destroy(cr);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(img);
    c.Save("rotation");
    GDIDeleteBitmap(src);
}
