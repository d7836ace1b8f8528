// The offset estimator's rewritten loops against the forms they replaced,
// on random inputs, and a trace of whole estimation steps pinned to the
// values the earlier forms gave.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "algorithm/QMSC_Hdoe.h"
#include "algorithm/QMSC_Math.h"
#include "daemon/ChipProfile.h"

namespace {

// Checks the offset estimator at two depths. Two plain reference forms, twoPassMoments and
// perComponentRadius, get the same random vectors from VectorSource as the library's functions,
// and the results must agree bit for bit. The last test goes further: stepTrace carries one
// estimator state through 6000 steps, hashes outputs and internal arrays into a Trace, and the
// hash must equal a fixed value per chip. Seeded generators supply the vectors, so the order and
// number of draws are part of the expected result.
int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Rounds half up by adding the highest bit that the shift drops, so s must be at least 1. With s =
// 2, 6 gives 1 + 1 = 2 and -6 gives -2 + 1 = -1.
int32_t rshiftRound(int32_t v, int s) { return (v >> s) + ((v >> (s - 1)) & 1); }

// The moments as they were formed before: the means first, then the sums of
// products with the differences from them.
int16_t twoPassMoments(const int16_t v[][3], int16_t n, int16_t matrix[3][3], int16_t right[3]) {
    // Outside 1 to 32 vectors it returns before touching matrix or right, and the test compares
    // that too.
    if (n > 32 || n < 1) return 0;
    int32_t inv = QMSC_DivQ15(1, n);
    int64_t sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < n; ++i) {
        sx += inv * v[i][0];
        sy += inv * v[i][1];
        sz += inv * v[i][2];
    }
    const int32_t mx = static_cast<int32_t>(sx >> 15), my = static_cast<int32_t>(sy >> 15),
                  mz = static_cast<int32_t>(sz >> 15);
    int64_t axx = 0, ayx = 0, ayy = 0, azx = 0, azy = 0, azz = 0, bx = 0, by = 0, bz = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t x = v[i][0], y = v[i][1], z = v[i][2];
        // Three squares of -32768 add up to 3 * 2^30 = 3221225472, which is past int32_t but
        // inside uint32_t. After the shift by 11 the value fits int32_t again.
        const uint32_t square = static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y) + static_cast<uint32_t>(z * z);
        const int32_t s = static_cast<int32_t>(square >> 11);
        const int32_t dx = x - mx, dy = y - my, dz = z - mz;
        // Only one factor is centred. With an exact mean m the sum of x * (x - m) equals the sum
        // of (x - m)^2, but the mean here is truncated, so centring both factors can change the
        // low bits. One product can come close to 2^31, hence the 64-bit sums.
        axx += static_cast<int64_t>(x) * dx;
        ayx += static_cast<int64_t>(y) * dx;
        ayy += static_cast<int64_t>(y) * dy;
        azx += static_cast<int64_t>(z) * dx;
        azy += static_cast<int64_t>(z) * dy;
        azz += static_cast<int64_t>(z) * dz;
        bx += static_cast<int64_t>(s) * dx;
        by += static_cast<int64_t>(s) * dy;
        bz += static_cast<int64_t>(s) * dz;
    }
    const int64_t wa[3][3] = {{axx, 0, 0}, {ayx, ayy, 0}, {azx, azy, azz}}, wb[3] = {bx, by, bz};
    int32_t a[3][3], b[3];
    for (int r = 0; r < 3; ++r) {
        // On a sphere around c, the squared length of v is 2 * (c . v) plus a constant, and the
        // constant drops out against the centred factors. Halving the right side therefore leaves
        // matrix * centre = right, apart from the 2^-11 already taken out of s.
        b[r] = clamp32(wb[r] >> 1);
        for (int c = 0; c <= r; ++c) a[r][c] = a[c][r] = clamp32(wa[r][c]);
    }
    // One shift serves all twelve values, because the equations keep their solution only if both
    // sides are scaled alike. The value with the least headroom decides: a largest value of
    // 1000000 allows a shift by 11, and 2048000000 >> 18 gives 7812.
    int16_t norm = 31;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int16_t k = QMSC_Norm32(a[r][c]);
            if (k < norm) norm = k;
        }
        int16_t k = QMSC_Norm32(b[r]);
        if (k < norm) norm = k;
    }
    auto scale = [norm](int32_t x) {
        // The left shift goes through uint32_t so that negative values shift with defined results.
        // The arithmetic shift back by 18 leaves 14 signed bits, -8192 to 8191.
        return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(x) << norm) >> 18);
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) matrix[r][c] = scale(a[r][c]);
        right[r] = scale(b[r]);
    }
    // A scaled diagonal of 5 or less means little spread along that axis next to the largest
    // entry, and the result is 0. Matrix and right have been written by then in either case.
    return (matrix[0][0] > 5 && matrix[1][1] > 5 && matrix[2][2] > 5) ? 4 : 0;
}

// The radius figures as they were formed before, a 64-bit difference per
// component.
void perComponentRadius(const int16_t v[][3], int16_t n, const int16_t centre[3], int16_t mode, int16_t* radius,
                        int16_t* spread) {
    *radius = 0;
    *spread = 0;
    if (mode != 4 || n < 1) return;
    int64_t sum = 0;
    int16_t hi = -32768, lo = 32767;
    for (int i = 0; i < n; ++i) {
        int64_t sq = 0;
        for (int k = 0; k < 3; ++k) {
            // A difference can reach 65535 and its square 4294836225, so both need 64 bits. The
            // sum is capped to int32_t only when the root is taken.
            int64_t d = static_cast<int64_t>(v[i][k]) - centre[k];
            sq += d * d;
        }
        int16_t dist = QMSC_ISqrt(clamp32(sq));
        sum += static_cast<int64_t>(dist) * dist;
        if (dist > hi) hi = dist;
        if (dist < lo) lo = dist;
    }
    // The scales are split so that the product keeps precision: sum / 128 times 2048 / n is 16
    // times the mean square, its root is 4 times the RMS distance, and the last shift by 2 removes
    // the 4. One vector at distance 100 gives 78 * 2048 = 159744, a root just under 400, and a
    // radius of 100.
    int32_t s = rshiftRound(clamp32(sum), 7);
    int32_t inv = rshiftRound(QMSC_DivQ15(1, n), 4);
    int32_t root = QMSC_ISqrt(clamp32(static_cast<int64_t>(s) * inv));
    *radius = static_cast<int16_t>(rshiftRound(root, 2));
    *spread = static_cast<int16_t>(hi - lo);
}

// Vectors of one of several kinds: anywhere in the int16 range, at its
// ends, or on a sphere of a magnetometer's size around a random centre.
struct VectorSource {
    explicit VectorSource(unsigned seed) : rng(seed) {}
    void fill(int16_t v[][3], int n) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        std::uniform_int_distribution<int> any(-32768, 32767), small(-2000, 2000), end(0, 1);
        // Drawn for every kind, although only kind 2 uses it.
        const int16_t centre[3] = {static_cast<int16_t>(small(rng)), static_cast<int16_t>(small(rng)),
                                   static_cast<int16_t>(small(rng))};
        std::normal_distribution<double> g(0.0, 1.0);
        for (int i = 0; i < n; ++i) {
            double d[3] = {g(rng), g(rng), g(rng)};
            // The tiny addend keeps the division for kind 2 away from zero.
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-9;
            for (int k = 0; k < 3; ++k) {
                switch (kind) {
                    case 0: v[i][k] = static_cast<int16_t>(any(rng)); break;
                    case 1: v[i][k] = end(rng) ? 32767 : -32768; break;
                    // With the centre within 2000 of zero and a radius of 900, a component stays
                    // within 2900, so the cast loses nothing.
                    case 2: v[i][k] = static_cast<int16_t>(centre[k] + std::lround(900 * d[k] / len)); break;
                    default: v[i][k] = static_cast<int16_t>(small(rng)); break;
                }
            }
        }
    }
    // Open to the tests, which draw their counts, centres and modes from the same stream as the
    // vectors.
    std::mt19937 rng;
};

// Counts run from 0 to 33, one past each end of the accepted range, so refusals are compared as
// well as sums.
TEST(QmscHdoeRewrite, MomentsMatchTheTwoPassForm) {
    VectorSource src(11);
    std::uniform_int_distribution<int> count(0, 33);
    for (int t = 0; t < 20000; ++t) {
        int16_t v[33][3];
        const int16_t n = static_cast<int16_t>(count(src.rng));
        src.fill(v, 33);
        int16_t m1[3][3], r1[3], m2[3][3], r2[3];
        // Both pairs start from the same bytes, so after a refused call they compare equal only if
        // the tested function wrote nothing either.
        std::memset(m1, 0x55, sizeof m1);
        std::memset(m2, 0x55, sizeof m2);
        std::memset(r1, 0x55, sizeof r1);
        std::memset(r2, 0x55, sizeof r2);
        const int16_t got = QMSC_ComputeMoments(v, n, m1, r1), want = twoPassMoments(v, n, m2, r2);
        ASSERT_EQ(got, want) << "case " << t << " n " << n;
        ASSERT_EQ(std::memcmp(m1, m2, sizeof m1), 0) << "case " << t << " n " << n;
        ASSERT_EQ(std::memcmp(r1, r2, sizeof r1), 0) << "case " << t << " n " << n;
    }
}

TEST(QmscHdoeRewrite, RadiusStatsMatchThePerComponentForm) {
    VectorSource src(12);
    std::uniform_int_distribution<int> count(0, 32), any(-32768, 32767), small(-2000, 2000), mode(3, 4);
    for (int t = 0; t < 20000; ++t) {
        int16_t v[32][3];
        const int16_t n = static_cast<int16_t>(count(src.rng));
        src.fill(v, 32);
        // Every third case takes the centre from the whole int16 range, where differences outgrow
        // int16 and the squares reach the clamp.
        const bool wide = t % 3 == 0;
        const int16_t centre[3] = {static_cast<int16_t>(wide ? any(src.rng) : small(src.rng)),
                                   static_cast<int16_t>(wide ? any(src.rng) : small(src.rng)),
                                   static_cast<int16_t>(wide ? any(src.rng) : small(src.rng))};
        // Every 50th case may draw mode 3, for which both figures must be 0.
        const int16_t md = static_cast<int16_t>(t % 50 == 0 ? mode(src.rng) : 4);
        // The start values differ between the two sides, so an output that the tested function
        // leaves unwritten does not match by chance on the early return.
        int16_t r1 = 1, s1 = 1, r2 = 2, s2 = 2;
        QMSC_RadiusStats(v, n, centre, md, &r1, &s1);
        perComponentRadius(v, n, centre, md, &r2, &s2);
        ASSERT_EQ(r1, r2) << "case " << t;
        ASSERT_EQ(s1, s2) << "case " << t;
    }
}

// FNV-1a over the estimator's outputs and state after every step.
struct Trace {
    uint64_t h = 1469598103934665603ull;
    void add(int64_t v) {
        // Each value is widened to 64 bits and taken low byte first, so the hash depends neither
        // on the host's byte order nor on a field's declared width. Adding, dropping or reordering
        // add calls does change the pinned values.
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint8_t>(v >> (8 * i));
            h *= 1099511628211ull;
        }
    }
};

// Whole steps, on both chips, over vectors that a turning phone gives (a
// sphere, slowly or quickly walked, several per call) mixed with far ones
// whose spans leave the int16 range, so that the centring saturates.
uint64_t stepTrace(const CompassChipProfile& profile, unsigned seed, int32_t* highest) {
    CompassSetProfile(profile);
    CompassHdoeState hdoe;
    std::memset(&hdoe, 0, sizeof hdoe);
    int16_t ho[3] = {0, 0, 0};
    int32_t hdst = 0;
    QMSC_HDOEChangeLevel(&hdoe, nullptr, nullptr, 1, ho, 0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_int_distribution<int> any(-32768, 32767), per(1, 4), noise(-3, 3), pick(0, 99);
    const double centre[3] = {250, -400, 120};
    Trace t;
    *highest = 0;
    for (int step = 0; step < 6000; ++step) {
        const int n = per(rng);
        int16_t v[4][3];
        for (int i = 0; i < n; ++i) {
            const int kind = pick(rng);
            double d[3] = {g(rng), g(rng), g(rng)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-9;
            // The sphere grows from 700 to 1000 half way, so the state built on the first size has
            // to cope with the second.
            const double radius = step < 3000 ? 700 : 1000;
            for (int k = 0; k < 3; ++k) {
                // Of 100 picks, 0 and 1 give a random vector, 2 and 3 one with all components at
                // an end of the range, and the other 96 a point on the sphere with noise of up to
                // 3 units.
                if (kind < 2) {
                    v[i][k] = static_cast<int16_t>(any(rng));
                } else if (kind < 4) {
                    v[i][k] = static_cast<int16_t>(kind == 2 ? 32767 : -32768);
                } else {
                    v[i][k] = static_cast<int16_t>(std::lround(centre[k] + radius * d[k] / len) + noise(rng));
                }
            }
        }
        // Restarts the estimator inside the run, so the trace also covers initialising a state
        // that is already full.
        if (step == 4500) QMSC_HDOEInit(&hdoe, ho, 2, 0);
        const int16_t count = QMSC_HDOEStep(&hdoe, v, static_cast<int16_t>(n), 0, 1, ho, &hdst);
        t.add(count);
        if (hdst > *highest) *highest = hdst;
        t.add(hdst);
        for (int k = 0; k < 3; ++k) t.add(ho[k]);
        t.add(hdoe.radius);
        t.add(hdoe.fitRadius);
        t.add(hdoe.parameterSet);
        t.add(hdoe.level);
        t.add(hdoe.accepted);
        // Hashing the internal arrays shows a deviation at the step where it arises, even if the
        // offset itself has not changed yet.
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 3; ++k) t.add(hdoe.fit[i][k]);
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 3; ++k) {
                t.add(hdoe.fitHistory[i][k]);
                t.add(hdoe.firstStageHistory[i][k]);
                t.add(hdoe.offsetHistory[i][k]);
            }
    }
    CompassSetProfile(kQM7163Profile);
    return t.h;
}

TEST(QmscHdoeRewrite, StepTraceIsUnchanged) {
    const struct {
        const CompassChipProfile* profile;
        unsigned seed;
        uint64_t want;
    } cases[] = {{&kQM7163Profile, 21, 0xa15c2b4b7b45d79eull}, {&kQM7175Profile, 22, 0x6a65bc1ebf674cccull}};
    for (const auto& c : cases) {
        int32_t highest = 0;
        EXPECT_EQ(stepTrace(*c.profile, c.seed, &highest), c.want) << c.profile->program;
        // Guards the meaning of the hash: a run that stayed on lower levels would pin nothing
        // about the code for level 3.
        EXPECT_EQ(highest, 3) << "the trace never reached the top level";
    }
}

}  // namespace
