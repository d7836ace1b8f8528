// A full map frame (background, grid lines, every tile in its slot, copied
// into the window) and one zoom-animation frame (the frame stretched twice),
// against cairo composing the same frame on RGB565 surfaces in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../peer_ratio.h"
#include "GridReq.h"
#include "MapCore.h"
#include "MapLayer.h"

using namespace zmengine;

namespace {

// Each pixel is the colour with its low five bits, RGB565 blue, changed every 16 pixels: row 0
// runs through 0 to 15, row 1 through 16 to 31, and row 2 starts over. The PNG is written to a
// temporary file and read back; a failed save yields an empty vector.
std::vector<unsigned char> TilePng(uint16_t colour) {
    std::vector<uint16_t> pixels(65536);
    for (int i = 0; i < 65536; ++i) pixels[i] = static_cast<uint16_t>(colour ^ ((i >> 4) & 0x1F));
    char name[] = "/tmp/zm_mapview_benchXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::vector<unsigned char> data;
    if (SaveBmp2Png(reinterpret_cast<char*>(pixels.data()), 256, 256, 16, CVString(name)) == 1) {
        FILE* f = std::fopen(name, "rb");
        unsigned char buf[4096];
        size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        if (f) std::fclose(f);
    }
    std::remove(name);
    return data;
}

// One screen with every tile decoded into its slot, and the window to copy to.
struct Frame {
    Frame(int w, int h) : w(w), h(h) {
        // The centre is 37 and 91 units past a multiple of 256, not on one.
        core.Init(CVPoint(1000 * 256 + 37, 500 * 256 + 91), CVRect(0, 0, w, h), 18);
        core.Req();
        GirdDataArray& tiles = core.m_pGridLayer->m_tiles;
        for (int i = 0; i < tiles.GetSize(); ++i) {
            // The multiplier spreads neighbouring indices over the 16 bits, and the mask clears
            // bit 5, the lowest green bit: i = 1 gives 0x9E37, then 0x9E17.
            const std::vector<unsigned char> png = TilePng(static_cast<uint16_t>((i * 2654435761u) >> 16) & 0xFFDF);
            core.m_pGridReq->NewPic(png.data(), static_cast<int>(png.size()), FormatXYKey(tiles[i].x, tiles[i].y), 18,
                                    0);
        }
        core.m_pGridReq->ReqCache(1);
        CVSize size(w, h);
        window.CreateCompatibleBitmap(size);
        dc.CreateDC();
        // The bitmap the context held before is handed back here and has to be deleted by the
        // caller.
        if (void* own = dc.SelectObject(&window)) GDIDeleteBitmap(own);

        const CMapStates& st = CMapCore::m_mapStates;
        peerFrame = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, w, h);
        peerWindow = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, w, h);
        for (int i = 0; i < tiles.GetSize(); ++i) {
            if (!tiles[i].data) continue;
            PeerTile t;
            // Cairo wraps the engine's own pixels without copying them, 512 bytes a row for 256
            // pixels of two bytes. The slots must therefore be filled before this and stay in
            // place while the surfaces live.
            t.surface = cairo_image_surface_create_for_data(tiles[i].data, CAIRO_FORMAT_RGB16_565, 256, 256, 512);
            // Columns grow to the right but rows grow upwards, hence the swapped subtraction for
            // y. With an offset of 37, the tile one column right of the leftmost lands at x = 219.
            t.x = (tiles[i].x - st.m_nLeftCol) * 256 - st.m_screenOffset.cx;
            t.y = (st.m_nTopRow - tiles[i].y) * 256 - st.m_screenOffset.cy;
            peerTiles.push_back(t);
        }
    }
    // The body runs before the members are destroyed, so the surfaces go before the core whose
    // tile pixels they borrow.
    ~Frame() {
        for (auto& t : peerTiles) cairo_surface_destroy(t.surface);
        cairo_surface_destroy(peerFrame);
        cairo_surface_destroy(peerWindow);
        window.DeleteBitmap();
    }
    void Ours() { core.Draw(&dc); }
    void Peer() {
        cairo_t* cr = cairo_create(peerFrame);
        cairo_set_source_rgb(cr, 0xD0 / 255.0, 0xD0 / 255.0, 0xD0 / 255.0);
        cairo_paint(cr);
        // The background grid the engine draws under the tiles.
        const int step = (w < h ? w : h) / 10;
        const CMapStates& st = CMapCore::m_mapStates;
        cairo_set_source_rgb(cr, 0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0);
        cairo_set_line_width(cr, 1);
        // Grid lines move with the map: at width 480 the step is 48, and an offset of 37 puts the
        // first line at 11. The outer remainder turns a start of 48 into 0, so the line on the
        // edge is kept.
        for (int x = (step - st.m_screenOffset.cx % step) % step; x < w; x += step) {
            // A line one unit wide centred on the half pixel fills one column exactly; on a whole
            // coordinate it would be smeared over two.
            cairo_move_to(cr, x + 0.5, 0);
            cairo_line_to(cr, x + 0.5, h);
        }
        for (int y = (step - st.m_screenOffset.cy % step) % step; y < h; y += step) {
            cairo_move_to(cr, 0, y + 0.5);
            cairo_line_to(cr, w, y + 0.5);
        }
        cairo_stroke(cr);
        for (const auto& t : peerTiles) {
            cairo_set_source_surface(cr, t.surface, t.x, t.y);
            cairo_rectangle(cr, t.x, t.y, 256, 256);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_t* win = cairo_create(peerWindow);
        // SOURCE overwrites the window's pixels, making this a plain copy with no blending.
        cairo_set_operator(win, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(win, peerFrame, 0, 0);
        cairo_paint(win);
        cairo_destroy(win);
    }
    // The centre half of the frame stretched over the whole window.
    void OursZoom() { dc.StretchBlt(0, 0, w, h, &core.m_dc, w / 4, h / 4, w / 2, h / 2, kSRCCOPY); }
    void PeerZoom() {
        cairo_t* win = cairo_create(peerWindow);
        cairo_set_operator(win, CAIRO_OPERATOR_SOURCE);
        cairo_scale(win, 2, 2);
        // The offset is in units before scaling: at width 480, frame column 120 lands on window
        // column 0 and column 360 on 480.
        cairo_set_source_surface(win, peerFrame, -w / 4, -h / 4);
        // The filter belongs to the pattern that the call above has just created, so it must be
        // set after it; the default filter would interpolate.
        cairo_pattern_set_filter(cairo_get_source(win), CAIRO_FILTER_NEAREST);
        cairo_paint(win);
        cairo_destroy(win);
    }

    struct PeerTile {
        cairo_surface_t* surface;
        int x, y;
    };
    int w, h;
    CMapCore core;
    CVBitmap window;
    CVDC dc;
    cairo_surface_t* peerFrame;
    cairo_surface_t* peerWindow;
    std::vector<PeerTile> peerTiles;
};

void BM_FullDraw(benchmark::State& st) {
    Frame f(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    benchpeer::Compare(st, [&] { f.Ours(); }, {{"cairo", [&] { f.Peer(); }}});
}
BENCHMARK(BM_FullDraw)->Args({480, 800})->Args({1080, 1920})->Unit(benchmark::kMicrosecond);

void BM_ZoomFrame(benchmark::State& st) {
    // Building the frame, PNG encoding and decoding included, stays outside the compared work.
    Frame f(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    // Each zoom only reads a frame already composed, so both sides draw theirs once beforehand.
    f.Ours();
    f.Peer();
    benchpeer::Compare(st, [&] { f.OursZoom(); }, {{"cairo", [&] { f.PeerZoom(); }}});
}
BENCHMARK(BM_ZoomFrame)->Args({480, 800})->Args({1080, 1920})->Unit(benchmark::kMicrosecond);

}  // namespace
