// One frame of map features at 1080 x 1920: 200 pin markers and a route of
// 2,000 points (6 pixels wide, 0.9 opaque), drawn by the feature renderer on
// the default resources, against cairo drawing the same shapes (the same
// pin image, the same polyline) into an RGB16_565 surface in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "../peer_ratio.h"
#include "../../mapengine/platform/tests/EngineEnv.h"
#include "DataDisp.h"

using namespace zmengine;

namespace {

const int kW = 1080, kH = 1920;

struct Scene {
    Scene() {
        CVString dir(ZM_MAP_RES_DIR);
        disp.InitMapDisp(dir);
        images.LoadImgRes(dir);
        // This registers a pointer to a member, which the destructor has to clear again.
        SetDispImgResMan(&images);
        CVSize size(kW, kH);
        frame.CreateCompatibleBitmap(size);
        dc.CreateDC();
        // Selecting the frame hands back the bitmap the context held before, which is deleted here
        // because nothing else keeps it.
        if (void* own = dc.SelectObject(&frame)) GDIDeleteBitmap(own);
        // A fixed seed gives the same marker positions in every run. The low 8 bits are shifted
        // out because they repeat in short cycles in a generator of this kind. x falls in 20 to
        // 1059 and y in 40 to 1899.
        unsigned s = 12345;
        for (int i = 0; i < 200; ++i) {
            s = s * 1103515245u + 12345u;
            const int x = 20 + static_cast<int>((s >> 8) % (kW - 40));
            s = s * 1103515245u + 12345u;
            const int y = 40 + static_cast<int>((s >> 8) % (kH - 60));
            CGeoElement e;
            e.attr.drawType = 1;
            e.attr.style = 1;
            CVArray<_VPoint, _VPoint> pt;
            pt.SetAtGrow(0, _VPoint{x, y});
            e.geometry.AddPart(&pt);
            markers.push_back(e);
        }
        CVArray<_VPoint, _VPoint> line;
        for (int i = 0; i < 2000; ++i) {
            // Dividing by 1999 makes t reach exactly 1 at the last point, so y runs from 60 to
            // 1860 while x swings 80 pixels to either side of a slanted line.
            const double t = i / 1999.0;
            line.SetAtGrow(i, _VPoint{static_cast<int32_t>(60 + t * (kW - 120) + 80 * std::sin(t * 40)),
                                      static_cast<int32_t>(60 + t * (kH - 120))});
        }
        route.attr.drawType = 2;
        route.attr.style = 63;
        route.geometry.AddPart(&line);

        peer = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kW, kH);
        cr = cairo_create(peer);
        pin = cairo_image_surface_create_from_png((std::string(ZM_MAP_RES_DIR) + "/pin_red.png").c_str());
    }
    ~Scene() {
        // Members are destroyed after this body, so the registered pointer is dropped while images
        // still exists.
        SetDispImgResMan(nullptr);
        cairo_surface_destroy(pin);
        cairo_destroy(cr);
        cairo_surface_destroy(peer);
        frame.DeleteBitmap();
    }
    void Ours() {
        CVRect all(0, 0, kW, kH);
        // 0xEF5B is the 5-6-5 form of the peer's background: 29, 58 and 27 scale to 0xE8, 0xE8 and
        // 0xD8. Repainting it each frame keeps the translucent route from building up over earlier
        // frames.
        dc.EraseBackgrond(all, 0xEF5B);
        disp.DrawGeoElement(&dc, &route);
        for (CGeoElement& e : markers) disp.DrawGeoElement(&dc, &e);
    }
    void Peer() {
        cairo_set_source_rgb(cr, 0xE8 / 255.0, 0xE8 / 255.0, 0xD8 / 255.0);
        cairo_paint(cr);
        cairo_set_line_width(cr, 6);
        cairo_set_source_rgba(cr, 56 / 255.0, 104 / 255.0, 216 / 255.0, 0.9);
        CVArray<_VPoint, _VPoint>* p = route.geometry.GetPart(0);
        cairo_move_to(cr, (*p)[0].x, (*p)[0].y);
        for (int i = 1; i < p->GetSize(); ++i) cairo_line_to(cr, (*p)[i].x, (*p)[i].y);
        cairo_stroke(cr);
        for (CGeoElement& e : markers) {
            const _VPoint at = e.geometry.GetPartPt(0, 0);
            // The marker's point lies 12 pixels right of and 32 below the image's corner, so a
            // marker at (100, 200) puts the corner at (88, 168).
            cairo_set_source_surface(cr, pin, at.x - 12, at.y - 32);
            cairo_paint(cr);
        }
        // Flushing completes any pending drawing, so its cost falls inside the peer's time.
        cairo_surface_flush(peer);
    }

    // Declared first so that it is constructed before the engine objects below and destroyed after
    // them.
    zmtest::EngineEnv env;
    CDataDisp disp;
    CDispImgResMan images;
    CVBitmap frame;
    CVDC dc;
    std::vector<CGeoElement> markers;
    CGeoElement route;
    cairo_surface_t* peer;
    cairo_t* cr;
    cairo_surface_t* pin;
};

void BM_FeatureFrame(benchmark::State& st) {
    // Built outside the comparison, so loading resources and making the shapes are not timed.
    Scene s;
    benchpeer::Compare(st, [&] { s.Ours(); }, {{"cairo", [&] { s.Peer(); }}});
}
BENCHMARK(BM_FeatureFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
