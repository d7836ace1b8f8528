// CPU per measurement cycle of the compass algorithm (decomposition, one
// offset-estimation step, normalisation, direction and smoothing) for each
// chip, beside the same work in double precision in the same run.
//
// Two peers: "peer" works out only the attitude (rotation matrix and atan2)
// from the same samples; "full" does what our cycle does per sample in
// double precision: scaling, the same step filter and fit buffer, a
// least-squares sphere fit with its radius, spread and plane-thickness tests
// whenever a vector is buffered, then everything our direction step reports
// (attitude, inclination, magnitudes, horizontal field, quaternion, smoothed
// yaw). Each is timed over a
// block of samples so that reading the clock does not weigh on either.
// Two inputs: random attitudes, where every sample moves far enough to be
// fitted (the worst case), and a 10 degrees/s yaw sweep sampled every 20 ms
// with pitch and roll held, as a phone turned on a table sees it.
// The direction part alone is compared in the same two ways.
// The sides take turns at going first (bench/peer_ratio.h). Counters: ns
// per cycle of each side, and ours/peer and ours/full, each peer's time
// over ours (above 1 ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../peer_ratio.h"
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

// World-to-device rotation rows for yaw, pitch and roll in radians.
void rotation(double yaw, double pitch, double roll, double r[3][3]) {
    double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll),
           sr = std::sin(roll);
    const double m[3][3] = {{cy * cr - sy * sp * sr, sy * cr + cy * sp * sr, -cp * sr},
                            {-sy * cp, cy * cp, sp},
                            {cy * sr + sy * sp * cr, sy * sr - cy * sp * cr, cp * cr}};
    std::memcpy(r, m, sizeof m);
}

// Field of 50 uT at 60 degrees inclination plus a hard-iron offset, as the
// chip would count it, and gravity of 720 per g.
Sample sampleAt(bool qm7163, double yaw, double pitch, double roll, double noise) {
    const double unit = qm7163 ? 0.15 : 0.3;  // uT per count (QM7163 in 16-bit output)
    double r[3][3];
    rotation(yaw, pitch, roll, r);
    const double world[3] = {0, 25.0, -43.3}, off[3] = {15, -20, 10};
    Sample s;
    s.data[0] = 1;
    for (int k = 0; k < 3; ++k) {
        double f = r[k][0] * world[0] + r[k][1] * world[1] + r[k][2] * world[2] + off[k];
        int c = static_cast<int>(std::lround(f / unit + noise * (k - 1)));
        s.data[1 + 2 * k] = static_cast<int16_t>(c & 0xFF);
        s.data[2 + 2 * k] = static_cast<int16_t>((c >> 8) & 0xFF);
        s.accel[k] = static_cast<int16_t>(std::lround(720 * r[k][2]));
    }
    s.data[7] = qm7163 ? 0x10 : 0;
    return s;
}

constexpr int kSamples = 4096;

std::vector<Sample> randomAttitudes(bool qm7163) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    std::vector<Sample> out;
    for (int i = 0; i < kSamples; ++i) {
        double yaw = u(rng), pitch = u(rng) / 3, roll = u(rng) / 3;
        out.push_back(sampleAt(qm7163, yaw, pitch, roll, 0));
    }
    return out;
}

// 10 degrees/s for 82 s at 20 ms per sample, pitch and roll held at 10 and
// -15 degrees, with a count of noise.
std::vector<Sample> yawSweep(bool qm7163) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> n(-1, 1);
    std::vector<Sample> out;
    for (int i = 0; i < kSamples; ++i)
        out.push_back(sampleAt(qm7163, (i * 0.2) * M_PI / 180, 10 * M_PI / 180, -15 * M_PI / 180, n(rng)));
    return out;
}

int16_t axis(const Sample& s, int k) {
    return static_cast<int16_t>(static_cast<uint16_t>((s.data[1 + 2 * k] & 0xFF) | (s.data[2 + 2 * k] << 8)));
}

const int16_t kMag[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
const int16_t kAcc[9] = {0, -1, 0, 1, 0, 0, 0, 0, -1};

// Kept out of line so that an instruction count can find each cycle.
#define BENCH_CYCLE __attribute__((noinline))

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
    BENCH_CYCLE void cycle(const Sample& s) {
        int16_t have[3], over, err, ovf, moved;
        QMSC_Decomp(s.data, b.decomp_n, b.asa, b.hdata, b.hbase, &b.hn, have, &over, &err, &ovf, &moved);
        QMSC_HDOEStep(&b.hdoe, b.hdata, b.hn, 0, 1, b.ho, &b.hdst);
        QMSC_VNorm(have, b.ho, b.hs, 833, b.hvec);
        direction(s);
    }
    // Only the attitude from the calibrated vector, as the peer computes it.
    BENCH_CYCLE void directionOf(const Sample& s) {
        for (int k = 0; k < 3; ++k) {
            int16_t c = axis(s, k);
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

// The attitude in double precision from a field and gravity vector.
struct Attitude {
    double yaw = 0, pitch = 0, roll = 0;
    void from(const double field[3], const int16_t accel[3]) {
        double h[3] = {field[0], field[1], field[2]}, a[3];
        for (int k = 0; k < 3; ++k) a[k] = -accel[k];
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

// Everything our direction step reports, in double precision: the attitude,
// the field's inclination, both magnitudes, the horizontal field, the
// quaternion of the rotation and the smoothed yaw.
struct FullAttitude {
    Attitude att;
    double inclination = 0, hr = 0, ar = 0, horizontal = 0, q[4] = {1, 0, 0, 0}, smoothed = 0;
    void from(const double h[3], const int16_t accel[3]) {
        att.from(h, accel);
        hr = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        ar = std::sqrt(static_cast<double>(accel[0]) * accel[0] + static_cast<double>(accel[1]) * accel[1] +
                       static_cast<double>(accel[2]) * accel[2]);
        double dot = (h[0] * accel[0] + h[1] * accel[1] + h[2] * accel[2]) / (hr * ar);
        inclination = std::asin(std::max(-1.0, std::min(1.0, dot)));
        horizontal = hr * std::cos(inclination);
        // Quaternion of the matrix from yaw, pitch and roll.
        double cy = std::cos(att.yaw / 2), sy = std::sin(att.yaw / 2), cp = std::cos(att.pitch / 2),
               sp = std::sin(att.pitch / 2), cr = std::cos(att.roll / 2), sr = std::sin(att.roll / 2);
        q[0] = cy * cp * cr + sy * sp * sr;
        q[1] = cy * sp * cr + sy * cp * sr;
        q[2] = cy * cp * sr - sy * sp * cr;
        q[3] = sy * cp * cr - cy * sp * sr;
        // One sixteenth of a small turn, half of a large one.
        double e = std::remainder(att.yaw - smoothed, 2 * M_PI);
        smoothed = std::remainder(smoothed + e * (std::fabs(e) < 7.1 * M_PI / 180 ? 1.0 / 16 : 0.5), 2 * M_PI);
    }
};

// The attitude alone: scaled field less the known offset.
struct Peer {
    double unit;
    Attitude att;
    BENCH_CYCLE void cycle(const Sample& s) {
        double h[3];
        const double off[3] = {15, -20, 10};
        for (int k = 0; k < 3; ++k) h[k] = axis(s, k) * unit - off[k];
        att.from(h, s.accel);
    }
};

// Solves the symmetric positive n x n system m x = b (n = 2 or 3) by Cholesky.
bool choleskySolve(double m[3][3], const double b[3], int n, double x[3]) {
    double l[3][3] = {{0}}, y[3];
    for (int j = 0; j < n; ++j) {
        double d = m[j][j];
        for (int k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
        if (d <= 0) return false;
        l[j][j] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            double t = m[i][j];
            for (int k = 0; k < j; ++k) t -= l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    for (int i = 0; i < n; ++i) {
        double t = b[i];
        for (int k = 0; k < i; ++k) t -= l[i][k] * y[k];
        y[i] = t / l[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double t = y[i];
        for (int k = i + 1; k < n; ++k) t -= l[k][i] * x[k];
        x[i] = t / l[i][i];
    }
    return true;
}

// The same work per sample as our cycle, in double precision: the field in
// 0.06 uT, the fit buffer behind the same step filter, a least-squares sphere
// fit with its acceptance figures whenever a vector is buffered, the offset
// taken from an accepted fit, and the attitude.
struct FullPeer {
    double unit;
    double fit[32][3];
    int count = 0;
    double offset[3] = {0, 0, 0};
    double radius = 0, spread = 0, thickness = 0;
    FullAttitude att;
    BENCH_CYCLE void cycle(const Sample& s, int n, int step) {
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = axis(s, k) * unit / 0.06;
        bool moved = count == 0;
        if (!moved) {
            moved = true;
            for (int k = 0; k < 3; ++k)
                if (std::fabs(v[k] - fit[0][k]) < step) moved = false;
        }
        if (moved) {
            std::memmove(fit[1], fit[0], sizeof(fit[0]) * 31);
            for (int k = 0; k < 3; ++k) fit[0][k] = v[k];
            if (count < 32) ++count;
            if (count >= n) sphere(n);
        }
        double h[3];
        for (int k = 0; k < 3; ++k) h[k] = (v[k] - offset[k]) * 0.06;
        att.from(h, s.accel);
    }
    // Only the direction step, from the field less the known offset.
    BENCH_CYCLE void directionOf(const Sample& s) {
        double h[3];
        const double off[3] = {15, -20, 10};
        for (int k = 0; k < 3; ++k) h[k] = axis(s, k) * unit - off[k];
        att.from(h, s.accel);
    }
    void sphere(int n) {
        double mean[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) mean[k] += fit[i][k] / n;
        double a[3][3] = {{0}}, b[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            double d[3], sq = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = fit[i][k] - mean[k];
                sq += fit[i][k] * fit[i][k];
            }
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) a[r][c] += 2 * d[r] * d[c];
                b[r] += sq * d[r];
            }
        }
        double c[3];
        if (!choleskySolve(a, b, 3, c)) return;
        double sum = 0, hi = 0, lo = 1e300;
        for (int i = 0; i < n; ++i) {
            double q = 0;
            for (int k = 0; k < 3; ++k) q += (fit[i][k] - c[k]) * (fit[i][k] - c[k]);
            double dist = std::sqrt(q);
            sum += q;
            hi = std::max(hi, dist);
            lo = std::min(lo, dist);
        }
        radius = std::sqrt(sum / n);
        spread = hi - lo;
        // Plane through the vectors: normal 1 along z, the other two from the
        // 2 x 2 system of the scatter matrix; thickness across it.
        double sub[3][3] = {{a[0][0], a[0][1], 0}, {a[1][0], a[1][1], 0}, {0, 0, 0}}, rhs[3] = {-a[0][2], -a[1][2], 0},
               u[3];
        if (!choleskySolve(sub, rhs, 2, u)) return;
        double normal[3] = {u[0], u[1], 1}, len = std::sqrt(u[0] * u[0] + u[1] * u[1] + 1), pmax = -1e300, pmin = 1e300;
        for (int i = 0; i < n; ++i) {
            double p = (normal[0] * fit[i][0] + normal[1] * fit[i][1] + normal[2] * fit[i][2]) / len;
            pmax = std::max(pmax, p);
            pmin = std::min(pmin, p);
        }
        thickness = pmax - pmin;
        if (radius > 300 && radius < 1167 && spread * 2048 < radius * 500 && thickness > 64)
            for (int k = 0; k < 3; ++k) offset[k] = c[k];
    }
};

enum class Input { Random, Sweep };

template <bool kWhole, Input kInput>
void runCycles(benchmark::State& state, const CompassChipProfile& profile) {
    const bool is63 = &profile == &kQM7163Profile;
    const std::vector<Sample> in = kInput == Input::Random ? randomAttitudes(is63) : yawSweep(is63);
    Ours ours(profile);
    Peer peer{is63 ? 0.15 : 0.3, {}};
    FullPeer full{is63 ? 0.15 : 0.3, {}, 0, {0, 0, 0}, 0, 0, 0, {}};
    // Each side walks the same blocks in the same order on its own index.
    constexpr size_t kBlock = 64;
    size_t atOurs = 0, atPeer = 0, atFull = 0;
    auto next = [&in](size_t& at) {
        const Sample* block = &in[at];
        at = (at + kBlock) % in.size();
        return block;
    };
    const benchpeer::Costs us = benchpeer::Compare(
        state,
        [&] {
            const Sample* block = next(atOurs);
            for (size_t j = 0; j < kBlock; ++j) {
                if (kWhole) {
                    ours.cycle(block[j]);
                } else {
                    ours.directionOf(block[j]);
                }
                benchmark::DoNotOptimize(ours.b.yaw);
            }
        },
        {{"peer",
          [&] {
              const Sample* block = next(atPeer);
              for (size_t j = 0; j < kBlock; ++j) {
                  peer.cycle(block[j]);
                  benchmark::DoNotOptimize(peer.att);
              }
          }},
         {"full", [&] {
              const Sample* block = next(atFull);
              // The fit size and step our estimator is at, read before
              // or after our block of the round, as the turn falls.
              const int16_t level = ours.b.hdoe.level;
              const int n = 16 + 4 * level, step = level == 0 ? 16 : 48;
              for (size_t j = 0; j < kBlock; ++j) {
                  if (kWhole) {
                      full.cycle(block[j], n, step);
                  } else {
                      full.directionOf(block[j]);
                  }
                  benchmark::DoNotOptimize(full.att);
              }
          }}});
    state.counters["ours_ns"] = us.ours * 1e3 / kBlock;
    state.counters["peer_ns"] = us.peers[0] * 1e3 / kBlock;
    state.counters["full_ns"] = us.peers[1] * 1e3 / kBlock;
    CompassSetProfile(kQM7163Profile);
}

// The whole cycle on random attitudes: every sample is fitted.
void BM_CycleQM7163(benchmark::State& state) { runCycles<true, Input::Random>(state, kQM7163Profile); }
void BM_CycleQM7175(benchmark::State& state) { runCycles<true, Input::Random>(state, kQM7175Profile); }
// The whole cycle on a slow sweep: most samples move less than the fit step.
void BM_SweepQM7163(benchmark::State& state) { runCycles<true, Input::Sweep>(state, kQM7163Profile); }
void BM_SweepQM7175(benchmark::State& state) { runCycles<true, Input::Sweep>(state, kQM7175Profile); }
// The direction part alone against the same attitude in double precision.
void BM_DirectionQM7163(benchmark::State& state) { runCycles<false, Input::Random>(state, kQM7163Profile); }
void BM_DirectionQM7175(benchmark::State& state) { runCycles<false, Input::Random>(state, kQM7175Profile); }
BENCHMARK(BM_CycleQM7163);
BENCHMARK(BM_CycleQM7175);
BENCHMARK(BM_SweepQM7163);
BENCHMARK(BM_SweepQM7175);
BENCHMARK(BM_DirectionQM7163);
BENCHMARK(BM_DirectionQM7175);

}  // namespace
