// Line thinning against GEOS's Douglas-Peucker simplifier (GEOSSimplify) on
// road-like lines, same tolerance, same run. Counters: points per second of
// each side and ours/peer, the ratio of the two rates.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "GeoAlgorithm.h"

using namespace zmengine;

namespace {

// Level 16: 16 map units, 1600 in geometry units.
const int kLevel = 16;
const double kGeosTolerance = 4.0 * 4.0 * 100.0;

// A road: a heading that drifts, straight runs and bends, steps of a few
// metres to tens of metres in geometry units.
std::vector<_VPoint> Road(int n) {
    std::mt19937 rng(20260);
    std::normal_distribution<double> turn(0.0, 0.2);
    std::uniform_real_distribution<double> step(200.0, 4000.0);
    double x = 1.2e9, y = 4.8e8, heading = 0.3;
    std::vector<_VPoint> v;
    v.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v.push_back(_VPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
        if ((i / 25) % 3 != 0) heading += turn(rng);
        const double s = step(rng);
        x += s * std::cos(heading);
        y += s * std::sin(heading);
    }
    return v;
}

void Notice(const char*, ...) {}

void BM_SmoothDp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<_VPoint> road = Road(n);
    CVPointArray in;
    in.SetSize(n);
    for (int i = 0; i < n; ++i) in[i] = road[static_cast<size_t>(i)];

    GEOSContextHandle_t ctx = initGEOS_r(Notice, Notice);
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(n), 2);
    for (int i = 0; i < n; ++i) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), road[size_t(i)].x, road[size_t(i)].y);
    GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);

    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0;
    int oursKept = 0, peerKept = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CVPointArray out;
        oursKept = smooth_dp(in, out, kLevel);
        benchmark::DoNotOptimize(out.m_pData);
        const auto t1 = Clock::now();
        GEOSGeometry* thin = GEOSSimplify_r(ctx, line, kGeosTolerance);
        peerKept = GEOSGeomGetNumPoints_r(ctx, thin);
        GEOSGeom_destroy_r(ctx, thin);
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double points = double(n) * double(state.iterations());
    state.counters["ours_pts_per_s"] = points / oursSeconds;
    state.counters["geos_pts_per_s"] = points / peerSeconds;
    state.counters["ours/peer"] = peerSeconds / oursSeconds;
    state.counters["ours_kept"] = oursKept;
    state.counters["geos_kept"] = peerKept;
    GEOSGeom_destroy_r(ctx, line);
    finishGEOS_r(ctx);
}
BENCHMARK(BM_SmoothDp)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
