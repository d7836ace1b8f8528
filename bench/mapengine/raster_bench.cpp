// The map frame's work on a 1080 x 1920 16-bit target: icon triangles, area
// polygons, road polylines and a full-frame blit, each
// side by side with cairo (RGB16_565) and AGG (rgb565); and 256 x 256 PNG
// tiles against libpng with a plain 16-bit conversion loop.
#include <benchmark/benchmark.h>
#include <png.h>

#include "../peer_ratio.h"

#include <chrono>
#include <cstdlib>

#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgb_packed.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "VCMMap.h"
#include "VGDI.h"
#include "VGlobalMan.h"
#include "VMem.h"

using namespace zmengine;

namespace {

// Shared by the engine, cairo and AGG targets and by the random scene. Only start points and area
// centres are kept inside these bounds, so shapes may run past the edges of the frame.
const int kW = 1080, kH = 1920;

struct P {
    double x, y;
};
using Path = std::vector<P>;

// Every side draws this one scene, so the work is equal. The fixed seed repeats the random
// sequence from run to run, and the three loops draw from one generator in order: an extra draw in
// an early loop changes every shape after it. The counts 10000, 200 and 2000 are repeated by hand
// in the SetItemsProcessed calls and must change together with them.
struct Scene {
    std::vector<Path> triangles, areas, roads;
    std::vector<int> widths;
    Scene() {
        std::mt19937 rng(2026);
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        for (int i = 0; i < 10000; ++i) {
            const double x = uni(0, kW), y = uni(0, kH);
            triangles.push_back({{x, y}, {x + uni(6, 16), y + uni(-4, 4)}, {x + uni(0, 8), y + uni(8, 16)}});
        }
        for (int i = 0; i < 200; ++i) {
            // The remainder is 0 to 1500, so a polygon has 500 to 2000 vertices.
            const int n = 500 + int(rng() % 1501);
            const double cx = uni(0, kW), cy = uni(0, kH), r = uni(60, 400);
            Path p;
            for (int k = 0; k < n; ++k) {
                // The sine gives each outline seven lobes, with i shifting their phase. The radius
                // swings between 0.4r and r, so r = 100 gives 40 to 100. k stops at n - 1, so the
                // first vertex is not repeated at the end.
                const double t = 2 * M_PI * k / n, rr = r * (0.7 + 0.3 * std::sin(7 * t + i));
                p.push_back({cx + rr * std::cos(t), cy + rr * std::sin(t)});
            }
            areas.push_back(p);
        }
        for (int i = 0; i < 2000; ++i) {
            Path p;
            double x = uni(0, kW), y = uni(0, kH);
            for (int k = 0; k < 8; ++k) {
                // Roads sit on whole pixels because EngineRoads passes int coordinates. With
                // fractions kept, cairo and AGG would draw slightly different lines from the
                // engine. floor also makes the later int cast exact for negative values: -0.5 is
                // stored as -1 here, where a bare cast would give 0.
                p.push_back({std::floor(x), std::floor(y)});
                x += uni(-60, 60);
                y += uni(-60, 60);
            }
            roads.push_back(p);
            // Widths run from 2 to 12, which fits the uint8_t cast in EngineRoads.
            widths.push_back(2 + int(rng() % 11));
        }
    }
};

const Scene& scene() {
    static Scene s;
    return s;
}

struct Engine {
    Engine() {
        // Placement new over calloc, so the storage is zero-filled before the constructor runs.
        // The object stays alive for the whole process, and since its memory came from calloc it
        // must not be handed to plain delete.
        man = new (std::calloc(1, sizeof(CVGlobalMan))) CVGlobalMan();
        man->InitCVGlobalMan(nullptr, 0);
        man->m_nBitsPerPixel = 16;
        CVGlobalMan::SetInstance(man);
        man->m_pCMMap->InitVCMMap(nullptr);
        dc = GDICreateDC();
        frame = static_cast<tagGDIBITMAP*>(GDICreateBitmap(kW, kH, 16, nullptr));
        // Selecting the frame hands back the bitmap the device context held before, which is
        // deleted at once. From here on, drawing through dc goes to the 16-bit frame.
        GDIDeleteBitmap(GDISelectBitmap(dc, frame));
    }
    CVGlobalMan* man;
    void* dc;
    tagGDIBITMAP* frame;
};

// Set up once on the first call and then shared, so state left in the device context, such as the
// pen width, carries over between benchmarks.
Engine& engine() {
    static Engine e;
    return e;
}

// ---- engine ----------------------------------------------------------------------

void EngineFill(const std::vector<Path>& paths, unsigned char alpha) {
    Engine& e = engine();
    // Reused for every path: clear keeps the capacity, so allocation soon stops adding to the
    // measured time.
    std::vector<_VPoint> pts;
    for (const Path& p : paths) {
        pts.clear();
        // Coordinates go in as 1/256 pixel units, so 10.5 becomes 2688. The cast drops anything
        // finer.
        for (const P& q : p) pts.push_back({int(q.x * 256), int(q.y * 256)});
        GDIFillPolygonSmoothAlpha(e.dc, pts.data(), int(pts.size()), 0x7BCF, alpha);
    }
}

void BM_Triangles_Engine(benchmark::State& st) {
    for (auto _ : st) EngineFill(scene().triangles, 255);
    st.SetItemsProcessed(int64_t(st.iterations()) * 10000);
}
void BM_Areas_Engine(benchmark::State& st) {
    // An alpha of 200 makes the areas blend with what is below them, while the triangles are drawn
    // at 255.
    for (auto _ : st) EngineFill(scene().areas, 200);
    st.SetItemsProcessed(int64_t(st.iterations()) * 200);
}
void EngineRoads() {
    Engine& e = engine();
    std::vector<_VPoint> pts;
    for (size_t i = 0; i < scene().roads.size(); ++i) {
        pts.clear();
        for (const P& q : scene().roads[i]) pts.push_back({int(q.x), int(q.y)});
        // The polyline call takes no width, so it is set on the selected pen before each road.
        static_cast<tagGDIDC*>(e.dc)->pPen->nWidth = uint8_t(scene().widths[i]);
        GDIPolylineAGG(e.dc, pts.data(), int(pts.size()), 255);
    }
}
void BM_Roads_Engine(benchmark::State& st) {
    for (auto _ : st) EngineRoads();
    st.SetItemsProcessed(int64_t(st.iterations()) * 2000);
}
void BM_FullFrameBlit_Engine(benchmark::State& st) {
    Engine& e = engine();
    // The source is created and deleted outside the loop, so only the copy is timed.
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(kW, kH, 16, nullptr));
    for (auto _ : st) GDIBitBlt(e.dc, 0, 0, kW, kH, src, 0, 0, kSRCCOPY);
    GDIDeleteBitmap(src);
    st.SetItemsProcessed(int64_t(st.iterations()));
}

// ---- cairo -------------------------------------------------------------------------

struct Cairo {
    // State the drawing functions rely on without setting it again: winding fill and bevel joins,
    // which match AGG's default non-zero fill and the join set in AggRoads, and an opaque grey
    // source.
    Cairo() {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kW, kH);
        cr = cairo_create(surface);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};
Cairo& cairo() {
    static Cairo c;
    return c;
}

void CairoPath(cairo_t* cr, const Path& p) {
    // Reads p[0] unchecked, so a path must have at least one point; those in the scene have three
    // or more.
    cairo_move_to(cr, p[0].x, p[0].y);
    for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].x, p[i].y);
}

void CairoFill(const std::vector<Path>& paths, unsigned alpha) {
    cairo_t* cr = cairo().cr;
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, alpha / 255.0);
    for (const Path& p : paths) {
        CairoPath(cr, p);
        // cairo_fill also clears the current path, so the next polygon starts empty.
        cairo_fill(cr);
    }
    // Back to opaque grey, because CairoRoads sets no source of its own and would otherwise stroke
    // with the alpha of the last fill.
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
}
void CairoRoads() {
    cairo_t* cr = cairo().cr;
    for (size_t i = 0; i < scene().roads.size(); ++i) {
        CairoPath(cr, scene().roads[i]);
        // Rounds the width up to an even number: 5 becomes 6 and 4 stays 4. AggRoads uses the same
        // formula, so both peers stroke equal widths.
        cairo_set_line_width(cr, ((scene().widths[i] + 1) >> 1) * 2);
        cairo_stroke(cr);
    }
}
void CairoBlit(cairo_surface_t* src) {
    cairo_t* cr = cairo().cr;
    cairo_set_source_surface(cr, src, 0, 0);
    // SOURCE replaces the destination pixels instead of blending. OVER is put back afterwards for
    // the fills and strokes that share this context.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Besides restoring the grey, this drops the context's reference to src, so the caller's
    // cairo_surface_destroy can really free it.
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
}

void BM_Triangles_Cairo(benchmark::State& st) {
    for (auto _ : st) CairoFill(scene().triangles, 255);
    st.SetItemsProcessed(int64_t(st.iterations()) * 10000);
}
void BM_Areas_Cairo(benchmark::State& st) {
    for (auto _ : st) CairoFill(scene().areas, 200);
    st.SetItemsProcessed(int64_t(st.iterations()) * 200);
}
void BM_Roads_Cairo(benchmark::State& st) {
    for (auto _ : st) CairoRoads();
    st.SetItemsProcessed(int64_t(st.iterations()) * 2000);
}
void BM_FullFrameBlit_Cairo(benchmark::State& st) {
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kW, kH);
    for (auto _ : st) CairoBlit(src);
    cairo_surface_destroy(src);
    st.SetItemsProcessed(int64_t(st.iterations()));
}

// ---- AGG --------------------------------------------------------------------------------

struct Agg {
    // Each member points into the one before it: rb into buf, pf to rb, base to pf. Members are
    // initialised in declaration order, so the fields must keep this order, and a copied or moved
    // Agg would still point at the old object. A row is 1080 * 2 = 2160 bytes.
    Agg() : buf(size_t(kW) * kH * 2), rb(buf.data(), kW, kH, kW * 2), pf(rb), base(pf) {}
    std::vector<unsigned char> buf;
    agg::rendering_buffer rb;
    agg::pixfmt_rgb565 pf;
    agg::renderer_base<agg::pixfmt_rgb565> base;
    // Kept between shapes so that their internal buffers are reused rather than allocated for each
    // path.
    agg::rasterizer_scanline_aa<> ras;
    agg::scanline_u8 sl;
};
Agg& agg() {
    static Agg a;
    return a;
}

void AggFill(const std::vector<Path>& paths, unsigned alpha) {
    Agg& a = agg();
    for (const Path& p : paths) {
        // Without the reset the previous outline would stay in the rasterizer and be drawn again
        // with this one.
        a.ras.reset();
        a.ras.move_to_d(p[0].x, p[0].y);
        for (size_t i = 1; i < p.size(); ++i) a.ras.line_to_d(p[i].x, p[i].y);
        agg::render_scanlines_aa_solid(a.ras, a.sl, a.base, agg::rgba8(128, 128, 128, alpha));
    }
}
void BM_Triangles_Agg(benchmark::State& st) {
    for (auto _ : st) AggFill(scene().triangles, 255);
    st.SetItemsProcessed(int64_t(st.iterations()) * 10000);
}
void BM_Areas_Agg(benchmark::State& st) {
    for (auto _ : st) AggFill(scene().areas, 200);
    st.SetItemsProcessed(int64_t(st.iterations()) * 200);
}
void AggRoads() {
    Agg& a = agg();
    for (size_t i = 0; i < scene().roads.size(); ++i) {
        agg::path_storage path;
        const Path& p = scene().roads[i];
        path.move_to(p[0].x, p[0].y);
        for (size_t k = 1; k < p.size(); ++k) path.line_to(p[k].x, p[k].y);
        // The stroke only refers to path and generates its outline when add_path walks it. Path
        // must therefore outlive it, and width and join must be set before that call.
        agg::conv_stroke<agg::path_storage> stroke(path);
        stroke.width(((scene().widths[i] + 1) >> 1) * 2);
        stroke.line_join(agg::bevel_join);
        a.ras.reset();
        a.ras.add_path(stroke);
        agg::render_scanlines_aa_solid(a.ras, a.sl, a.base, agg::rgba8(128, 128, 128, 255));
    }
}
void BM_Roads_Agg(benchmark::State& st) {
    for (auto _ : st) AggRoads();
    st.SetItemsProcessed(int64_t(st.iterations()) * 2000);
}

// The same scenes with every side in one loop, for the ratios.
void BM_Triangles_VsPeers(benchmark::State& st) {
    benchpeer::Compare(st, [] { EngineFill(scene().triangles, 255); },
                       {{"cairo", [] { CairoFill(scene().triangles, 255); }},
                        {"agg", [] { AggFill(scene().triangles, 255); }}});
}
void BM_Areas_VsPeers(benchmark::State& st) {
    benchpeer::Compare(st, [] { EngineFill(scene().areas, 200); },
                       {{"cairo", [] { CairoFill(scene().areas, 200); }}, {"agg", [] { AggFill(scene().areas, 200); }}});
}
void BM_Roads_VsPeers(benchmark::State& st) {
    benchpeer::Compare(st, EngineRoads, {{"cairo", CairoRoads}, {"agg", AggRoads}});
}
void BM_FullFrameBlit_VsCairo(benchmark::State& st) {
    Engine& e = engine();
    tagGDIBITMAP* src = static_cast<tagGDIBITMAP*>(GDICreateBitmap(kW, kH, 16, nullptr));
    cairo_surface_t* csrc = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kW, kH);
    // The lambdas capture by reference, so both source images are released only after Compare has
    // returned.
    benchpeer::Compare(st, [&] { GDIBitBlt(e.dc, 0, 0, kW, kH, src, 0, 0, kSRCCOPY); },
                       {{"cairo", [&] { CairoBlit(csrc); }}});
    cairo_surface_destroy(csrc);
    GDIDeleteBitmap(src);
}

// ---- PNG tiles ---------------------------------------------------------------------------------

std::vector<unsigned char> Encode(png_image& image, const void* pixels, const void* colourMap) {
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The second call writes the file and
    // sets size to the bytes used, to which the vector is then cut. A row stride of 0 means
    // tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colourMap);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colourMap);
    out.resize(size);
    return out;
}

// A synthetic tile: gradients over a checkerboard, 24-bit RGB.
std::vector<unsigned char> SyntheticTile() {
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            unsigned char* p = &rgb[size_t(3 * (y * 256 + x))];
            // Squares of 16 pixels alternate between flat 240 and a ramp in x: at y = 0, x = 5
            // gives 5 and x = 20 gives 240.
            p[0] = (x / 16 + y / 16) % 2 ? 240 : uint8_t(x);
            p[1] = uint8_t(y);
            // The largest product, 255 * 255 = 65025, shifts down to 254, so the cast loses
            // nothing.
            p[2] = uint8_t((x * y) >> 8);
        }
    png_image image;
    // libpng expects the fields not set below, among them its opaque pointer, to be zero.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 256;
    image.format = PNG_FORMAT_RGB;
    return Encode(image, rgb.data(), nullptr);
}

// A tile as map servers send them: an 8-bit palette image of flat land,
// blocks, a river and roads with soft edges, so long runs compress well
// and the palette path is the one taken.
std::vector<unsigned char> MapTile() {
    static const unsigned char kColours[][3] = {
        {242, 239, 233}, {230, 226, 218}, {216, 208, 201}, {170, 211, 223}, {160, 200, 214},
        {255, 255, 255}, {200, 196, 188}, {248, 214, 170}, {205, 235, 176}, {180, 180, 180}};
    std::vector<unsigned char> idx(256 * 256, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Later tests overwrite earlier ones, so their order is the drawing order: blocks, the
            // band of colour 8, the river, then the two sets of roads on top. Every value assigned
            // must be an index into kColours.
            unsigned char c = 0;
            // One in three cells of a 24 x 20 grid is a block, with a 4-pixel gap at its left and
            // top. About a fifth of its pixels take colour 2 as texture: at y = 10, x = 10 gives
            // 80, a multiple of 5, so 2, while x = 11 gives 87, so 1.
            if (((x / 24) + (y / 20)) % 3 == 0 && x % 24 > 3 && y % 20 > 3) c = (x * 7 + y) % 5 == 0 ? 2 : 1;
            // The lower edge zigzags every 40 columns, from 190 at x = 0 to 210 at x = 20 and
            // back.
            if (y > 150 && y < 190 + (x % 40 < 20 ? x % 20 : 20 - x % 20)) c = 8;
            // The river's centre curves from row 60 at x = 0 to row 168 at x = 255. It is 19 rows
            // thick, the outermost row on each side in the edge colour.
            const int river = 60 + (x * x) / 600;
            if (y > river - 10 && y < river + 10) c = (y == river - 9 || y == river + 9) ? 4 : 3;
            // x - y / 2 goes down to -127. Adding 400 keeps the sum positive, since a negative
            // remainder would pass the d1 < 6 test and paint road where none belongs.
            const int d1 = (x - y / 2 + 400) % 64, d2 = (y + x / 3) % 90;
            if (d1 < 6) c = d1 == 0 || d1 == 5 ? 6 : 5;
            if (d2 < 5) c = d2 == 0 || d2 == 4 ? 9 : 7;
            idx[size_t(y * 256 + x)] = c;
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 256;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = sizeof kColours / sizeof kColours[0];
    return Encode(image, idx.data(), kColours);
}

// A read cursor over bytes it does not own; p and left move together in ReadMemory.
struct Memory {
    const unsigned char* p;
    size_t left;
};

void ReadMemory(png_structp png, png_bytep data, png_size_t length) {
    Memory* m = static_cast<Memory*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in LibpngTo565, so a truncated file never
    // reaches the memcpy.
    if (length > m->left) png_error(png, "short");
    std::memcpy(data, m->p, length);
    m->p += length;
    m->left -= length;
}

// The peer: libpng expanding to 8-bit RGB, then a plain loop to 16-bit
// 5-6-5 pixels in a buffer of the same stride.
char* LibpngTo565(const std::vector<unsigned char>& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Both pointers are assigned after setjmp and read after a possible longjmp. Without volatile
    // their values would then be indeterminate. Starting as null makes the frees harmless if the
    // error comes before the allocations.
    char* volatile out = nullptr;
    png_bytep volatile row = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(row);
        std::free(out);
        return nullptr;
    }
    Memory m{file.data(), file.size()};
    png_set_read_fn(png, &m, ReadMemory);
    png_read_info(png, info);
    // Together these four turn palette, grey, 16-bit and alpha images into three bytes per pixel,
    // which the 3 * x indexing below depends on.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Must come after the transforms and before png_get_rowbytes, which otherwise would give the
    // row size of the file's own format.
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Rows are rounded up to a multiple of 4 bytes: 256 pixels take 512 bytes, and 3 pixels take 8
    // rather than 6.
    const size_t stride = ((size_t(w) * 16 + 31) >> 5) * 4;
    row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
    out = static_cast<char*>(std::malloc(stride * h));
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row, nullptr);
        uint16_t* o = reinterpret_cast<uint16_t*>(out + stride * y);
        for (png_uint_32 x = 0; x < w; ++x)
            o[x] = uint16_t((row[3 * x] >> 3) << 11 | (row[3 * x + 1] >> 3) << 6 | (row[3 * x + 2] >> 3));
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    // The caller owns the buffer and releases it with std::free; null means decoding failed.
    return out;
}

// Ours and the peer on the same tile, in turns.
void PngTile(benchmark::State& st, const std::vector<unsigned char>& png) {
    // Called only for its setup, so that the engine is initialised before the timed turns begin.
    engine();
    bool ok = true;
    benchpeer::Compare(
        st,
        [&] {
            int size = 0;
            char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(const_cast<unsigned char*>(png.data())),
                                             png.size(), &size);
            benchmark::DoNotOptimize(buf);
            ok = ok && buf;
            // Each side frees its result inside its own turn, so allocation and release count for
            // both. This buffer goes back through the engine's allocator, the peer's through
            // std::free.
            CVMem::Deallocate(buf);
        },
        {{"libpng565", [&] {
              char* peer = LibpngTo565(png);
              benchmark::DoNotOptimize(peer);
              ok = ok && peer;
              std::free(peer);
          }}});
    // One failed decode on either side is remembered in ok and marks the whole benchmark as
    // failed, so a quick failure cannot pass for a fast decode.
    if (!ok) st.SkipWithError("decoding failed");
}

// The tile is built and encoded before PngTile starts, so neither step enters the comparison.
void BM_PngTile_Synthetic(benchmark::State& st) { PngTile(st, SyntheticTile()); }
void BM_PngTile_Map(benchmark::State& st) { PngTile(st, MapTile()); }

}  // namespace

BENCHMARK(BM_Triangles_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_Agg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Areas_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Areas_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Areas_Agg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roads_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roads_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roads_Agg)->Unit(benchmark::kMillisecond);
// One iteration is a single copy here, hence microseconds; the vector scenes draw hundreds or
// thousands of shapes per iteration and report milliseconds.
BENCHMARK(BM_FullFrameBlit_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullFrameBlit_Cairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Triangles_VsPeers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Areas_VsPeers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roads_VsPeers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameBlit_VsCairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngTile_Synthetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngTile_Map)->Unit(benchmark::kMicrosecond);
