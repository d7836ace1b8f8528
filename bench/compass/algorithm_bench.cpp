// CPU per measurement cycle of the compass algorithm (decomposition, one
// offset-estimation step, normalisation, direction and smoothing) for each
// chip, beside the same attitude worked out in double precision with a
// rotation matrix and atan2 from the same samples, in the same run.
// Counter ours/peer: time of our cycle over the double-precision one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/QMSC_Decomp.h"
#include "algorithm/QMSC_Direction.h"
#include "algorithm/QMSC_Hdoe.h"
#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"

namespace {

struct Sample {
    int16_t data[8];
    int16_t accel[3];
};

// Random attitudes: field of 50 uT at 60 degrees inclination plus a hard-iron
// offset, as the chip would count them, and gravity of 720 per g.
std::vector<Sample> samples(bool qm7163, int n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    std::vector<Sample> out;
    const double unit = qm7163 ? 0.15 : 0.3;  // uT per count (QM7163 in 16-bit output)
    for (int i = 0; i < n; ++i) {
        double yaw = u(rng), pitch = u(rng) / 3, roll = u(rng) / 3;
        double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll),
               sr = std::sin(roll);
        // Rows of the world-to-device rotation.
        double r[3][3] = {{cy * cr - sy * sp * sr, sy * cr + cy * sp * sr, -cp * sr},
                          {-sy * cp, cy * cp, sp},
                          {cy * sr + sy * sp * cr, sy * sr - cy * sp * cr, cp * cr}};
        const double world[3] = {0, 25.0, -43.3}, off[3] = {15, -20, 10};
        Sample s;
        s.data[0] = 1;
        for (int k = 0; k < 3; ++k) {
            double f = r[k][0] * world[0] + r[k][1] * world[1] + r[k][2] * world[2] + off[k];
            int c = static_cast<int>(std::lround(f / unit));
            s.data[1 + 2 * k] = static_cast<int16_t>(c & 0xFF);
            s.data[2 + 2 * k] = static_cast<int16_t>((c >> 8) & 0xFF);
            s.accel[k] = static_cast<int16_t>(std::lround(720 * r[k][2]));
        }
        s.data[7] = qm7163 ? 0x10 : 0;
        out.push_back(s);
    }
    return out;
}

const int16_t kMag[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
const int16_t kAcc[9] = {0, -1, 0, 1, 0, 0, 0, 0, -1};

struct Ours {
    explicit Ours(const CompassChipProfile& p) {
        CompassSetProfile(p);
        std::memset(&b, 0, sizeof b);
        for (int k = 0; k < 3; ++k) {
            b.hs[k] = 833;
            b.asa[k] = 128;
        }
        b.decomp_n = p.decompN;
        QMSC_InitDataBuffer(b.hdata);
        QMSC_HDOEChangeLevel(&b.hdoe, nullptr, nullptr, 1, b.ho, 0);
    }
    void cycle(const Sample& s) {
        int16_t have[3], over, err, ovf, moved;
        QMSC_Decomp(s.data, b.decomp_n, b.asa, b.hdata, b.hbase, &b.hn, have, &over, &err, &ovf, &moved);
        QMSC_HDOEStep(&b.hdoe, b.hdata, b.hn, 0, 1, b.ho, &b.hdst);
        QMSC_VNorm(have, b.ho, b.hs, 833, b.hvec);
        direction(s);
    }
    // Only the attitude from the calibrated vector, as the peer computes it.
    void directionOf(const Sample& s) {
        for (int k = 0; k < 3; ++k) {
            int16_t c = static_cast<int16_t>(static_cast<uint16_t>((s.data[1 + 2 * k] & 0xFF) | (s.data[2 + 2 * k] << 8)));
            b.hvec[k] = static_cast<int16_t>(c * 5 / 2);
        }
        direction(s);
    }
    void direction(const Sample& s) {
        int16_t previous = b.yaw;
        b.drs = QMSC_Direction6D(b.hvec, s.accel, b.dvec, kMag, kAcc, &b.yaw, &b.inclination, &b.hr, &b.hr_horiz, &b.ar,
                                 &b.pitch180, &b.pitch90, &b.roll180, &b.roll90, b.mat, b.quat);
        b.yaw = QMSC_SmoothAngle(b.yaw, previous, 4128);
    }
    CompassParameterBlock b;
};

// The same attitude in double precision: scaled field less the offset, a
// rotation matrix from field and gravity, and its angles.
struct Peer {
    double unit, yaw = 0, pitch = 0, roll = 0;
    void cycle(const Sample& s) {
        double h[3], a[3];
        const double off[3] = {15, -20, 10};
        for (int k = 0; k < 3; ++k) {
            int16_t c = static_cast<int16_t>(static_cast<uint16_t>((s.data[1 + 2 * k] & 0xFF) | (s.data[2 + 2 * k] << 8)));
            h[k] = c * unit - off[k];
            a[k] = -s.accel[k];
        }
        auto norm = [](double v[3]) {
            double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int k = 0; k < 3; ++k) v[k] /= l;
        };
        norm(a);
        double e[3] = {h[1] * a[2] - h[2] * a[1], h[2] * a[0] - h[0] * a[2], h[0] * a[1] - h[1] * a[0]};
        norm(e);
        double n[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
        const double m[3][3] = {{n[0], n[1], n[2]}, {e[0], e[1], e[2]}, {-a[0], -a[1], -a[2]}};
        yaw = std::atan2(m[1][1], m[0][1]);
        pitch = std::atan2(-m[2][1], m[2][2]);
        roll = std::asin(m[2][0]);
    }
};

template <bool kWhole>
void runCycles(benchmark::State& state, const CompassChipProfile& profile) {
    const bool is63 = &profile == &kQM7163Profile;
    const std::vector<Sample> in = samples(is63, 4096);
    Ours ours(profile);
    Peer peer{is63 ? 0.15 : 0.3};
    double oursNs = 0, peerNs = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Sample& s = in[i++ & 4095];
        auto t0 = std::chrono::steady_clock::now();
        if (kWhole) {
            ours.cycle(s);
        } else {
            ours.directionOf(s);
        }
        benchmark::DoNotOptimize(ours.b.yaw);
        auto t1 = std::chrono::steady_clock::now();
        peer.cycle(s);
        benchmark::DoNotOptimize(peer.yaw);
        benchmark::DoNotOptimize(peer.pitch);
        benchmark::DoNotOptimize(peer.roll);
        auto t2 = std::chrono::steady_clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["ours_ns"] = benchmark::Counter(oursNs, benchmark::Counter::kAvgIterations);
    state.counters["peer_ns"] = benchmark::Counter(peerNs, benchmark::Counter::kAvgIterations);
    state.counters["ours/peer"] = peerNs > 0 ? oursNs / peerNs : 0;
    CompassSetProfile(kQM7163Profile);
}

// The whole cycle against the peer's attitude alone: offset estimation has
// no counterpart there.
void BM_CycleQM7163(benchmark::State& state) { runCycles<true>(state, kQM7163Profile); }
void BM_CycleQM7175(benchmark::State& state) { runCycles<true>(state, kQM7175Profile); }
// The direction part alone against the same attitude in double precision.
void BM_DirectionQM7163(benchmark::State& state) { runCycles<false>(state, kQM7163Profile); }
void BM_DirectionQM7175(benchmark::State& state) { runCycles<false>(state, kQM7175Profile); }
BENCHMARK(BM_CycleQM7163);
BENCHMARK(BM_CycleQM7175);
BENCHMARK(BM_DirectionQM7163);
BENCHMARK(BM_DirectionQM7175);

}  // namespace
