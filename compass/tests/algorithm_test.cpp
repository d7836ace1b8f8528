// The compass algorithm's fixed-point kernels, decomposition, direction and
// offset estimation.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/QMSC_Decomp.h"
#include "algorithm/QMSC_Direction.h"
#include "algorithm/QMSC_Hdoe.h"
#include "algorithm/QMSC_Math.h"
#include "daemon/ChipProfile.h"

namespace {

// Sets a profile for one scope. On exit it goes back to the QM7163 profile, not to whatever was
// active before, so guards do not nest.
class ProfileGuard {
public:
    explicit ProfileGuard(const CompassChipProfile& p) { CompassSetProfile(p); }
    ~ProfileGuard() { CompassSetProfile(kQM7163Profile); }
};

// Angles count 64 to a degree: 23040 is a full turn and 5760 a right angle. WrapAngle's flag picks
// the range, 0 to 23039 or -11520 to 11519. SmoothAngle moves from its second argument towards the
// first by the short way round: from 23000 to 40 is 80 units across zero, and the result is 23005.
// A large step, 0 to 2880, is taken by half.
TEST(QmscKernels, TableOfCases) {
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"WrapAngle(23040, 0)", QMSC_WrapAngle(23040, 0), 0},
        {"WrapAngle(11520, 1)", QMSC_WrapAngle(11520, 1), -11520},
        {"WrapAngle(-1, 0)", QMSC_WrapAngle(-1, 0), 23039},
        {"WrapAngle(11519, 1)", QMSC_WrapAngle(11519, 1), 11519},
        {"WrapAngle(-23041, 0)", QMSC_WrapAngle(-23041, 0), 23039},
        {"Sin(5760)", QMSC_Sin(5760), 32767},
        {"Sin(0)", QMSC_Sin(0), 0},
        {"Sin(17280)", QMSC_Sin(17280), -32767},
        {"Sin(11520)", QMSC_Sin(11520), 0},
        {"Cos(0)", QMSC_Cos(0), 32767},
        {"Cos(17280)", QMSC_Cos(17280), 0},
        {"Atan2(1, 0)", QMSC_Atan2(1, 0), 0},
        {"Atan2(0, 1)", QMSC_Atan2(0, 1), 5760},
        {"Atan2(0, 0)", QMSC_Atan2(0, 0), -1},
        {"Atan2(-1, 0)", QMSC_Atan2(-1, 0), 11520},
        {"Atan2(0, -1)", QMSC_Atan2(0, -1), 17280},
        {"Atan2(100, 100)", QMSC_Atan2(100, 100), 2880},
        {"Atan2(-32768, 0)", QMSC_Atan2(-32768, 0), 11520},
        {"Atan2(1000, -1)", QMSC_Atan2(1000, -1), 23036},
        {"AtanRatio(32767)", QMSC_AtanRatio(32767), 2880},
        {"AtanRatio(285)", QMSC_AtanRatio(285), 32},
        {"AtanRatio(0)", QMSC_AtanRatio(0), 0},
        {"ISqrt(0x3FFFFFFF)", QMSC_ISqrt(0x3FFFFFFF), 32767},
        {"ISqrt(-5)", QMSC_ISqrt(-5), 0},
        {"ISqrt(99)", QMSC_ISqrt(99), 9},
        {"ISqrt(100)", QMSC_ISqrt(100), 10},
        {"DivQ15(1, 2)", QMSC_DivQ15(1, 2), 16384},
        {"DivQ15(1, 3)", QMSC_DivQ15(1, 3), 10922},
        {"Norm32(1)", QMSC_Norm32(1), 30},
        {"Norm32(0)", QMSC_Norm32(0), 31},
        {"Norm32(-0x40000000)", QMSC_Norm32(-0x40000000), 1},
        {"Norm16(0)", QMSC_Norm16(0), 15},
        {"Norm16(0x4000)", QMSC_Norm16(0x4000), 0},
        {"Norm16(1)", QMSC_Norm16(1), 14},
        {"Norm16(-1)", QMSC_Norm16(-1), 15},
        {"Norm16(-0x4000)", QMSC_Norm16(-0x4000), 1},
        {"Norm16(-0x4001)", QMSC_Norm16(-0x4001), 0},
        {"Norm32(0x7FFFFFFF)", QMSC_Norm32(0x7FFFFFFF), 0},
        {"Abs16(-32768)", QMSC_Abs16(-32768), 32767},
        {"Abs16(-5)", QMSC_Abs16(-5), 5},
        {"SmoothAngle(100, 0)", QMSC_SmoothAngle(100, 0, 4128), 6},
        {"SmoothAngle(2880, 0)", QMSC_SmoothAngle(2880, 0, 4128), 1440},
        {"SmoothAngle(40, 23000)", QMSC_SmoothAngle(40, 23000, 4128), 23005},
        {"SmoothAngle(23000, 40)", QMSC_SmoothAngle(23000, 40, 4128), 35},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(QmscKernels, TablesHoldTheirEndEntries) {
    // The checked sine and tangent entries belong to i - 0.5 degrees: sin(0.5 degrees) * 32768 is
    // 286 for entry 1. The inverse root entries fit 32768 / sqrt(1 + i / 16), so entry 1 is 31790
    // and entry 48, the root of 4, is 16384; entry 0 is held at 32767 to fit 16 bits.
    EXPECT_EQ(QMSC_SinTable[1], 286);
    EXPECT_EQ(QMSC_SinTable[2], 858);
    EXPECT_EQ(QMSC_SinTable[90], 32766);
    EXPECT_EQ(QMSC_TanTable[1], 285);
    EXPECT_EQ(QMSC_TanTable[2], 858);
    EXPECT_EQ(QMSC_TanTable[45], 32200);
    EXPECT_EQ(QMSC_InvSqrtTable[0], 32767);
    EXPECT_EQ(QMSC_InvSqrtTable[1], 31790);
    EXPECT_EQ(QMSC_InvSqrtTable[48], 16384);
}

// Sine and arctangent follow the real functions over the whole circle.
TEST(QmscKernels, SinAndAtan2TrackTheRealFunctions) {
    for (int a = -23040; a < 2 * 23040; a += 7) {
        double want = 32768.0 * std::sin(a / 64.0 * M_PI / 180.0);
        // The loop runs to 46079, past what int16_t holds, so larger angles are passed one turn
        // lower: 33000 goes in as 9960, which has the same sine.
        ASSERT_NEAR(QMSC_Sin(static_cast<int16_t>(a > 32767 ? a - 23040 : a)), want, 6.0) << a;
    }
    for (int deg10 = 0; deg10 < 3600; deg10 += 3) {
        double rad = deg10 / 10.0 * M_PI / 180.0;
        int16_t x = static_cast<int16_t>(std::lround(20000 * std::cos(rad)));
        int16_t y = static_cast<int16_t>(std::lround(20000 * std::sin(rad)));
        double got = QMSC_Atan2(x, y);
        double want = deg10 / 10.0 * 64.0;
        // The difference is folded into half a turn either way, so 23039 against 1 counts as -2
        // and not as 23038.
        double diff = std::remainder(got - want, 23040.0);
        ASSERT_LE(std::fabs(diff), 2.0) << deg10 / 10.0 << " deg";
    }
}

TEST(QmscKernels, InvSqrtAndDivNormScale) {
    for (int32_t a : {1, 2, 3, 100, 833 * 833, 2048 * 2048, 0x3FFFFFFF}) {
        int16_t e;
        int32_t m = QMSC_InvSqrt(a, &e);
        // The result is 1 / sqrt(a) in units of 2^-30: for a = 100 it is near 107374182, a tenth
        // of 2^30. The tolerance is relative, 0.2 percent.
        EXPECT_NEAR(m / std::pow(2.0, 30) * std::sqrt(static_cast<double>(a)), 1.0, 2e-3) << a;
    }
    int16_t e;
    // The quotient is m * 2^-(15 + e). Here 16384 with e = -1 gives 16384 / 2^14 = 1.
    int16_t m = QMSC_DivNorm(833, 833, &e);
    EXPECT_EQ(m, 16384);
    EXPECT_EQ(e, -1);
    m = QMSC_DivNorm(1, 3, &e);
    EXPECT_NEAR(m * std::pow(2.0, -(15 + e)), 1.0 / 3.0, 1e-4);
}

// The solver returns the solution in units of 1/8192. The first unknown is about 0.309, so x[0]
// must lie within one unit of 2531. Factoring comes first, since the solve works only from the
// factor and b.
TEST(QmscKernels, CholeskySolvesWithinOneUnit) {
    const int16_t a[3][3] = {{4000, 300, -200}, {300, 3000, 100}, {-200, 100, 5000}};
    const int16_t b[3] = {1000, -2000, 500};
    QMSC_Factor f;
    ASSERT_EQ(QMSC_FactorMatrix(a, 3, &f), 1);
    int16_t x[3];
    QMSC_SolveFactored(&f, b, x);
    // Exact solution times 2^13, worked out by hand-free Cramer's rule.
    double det = 0, m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[i][j];
    auto det3 = [](double q[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    det = det3(m);
    for (int c = 0; c < 3; ++c) {
        double q[3][3];
        std::memcpy(q, m, sizeof q);
        // Cramer's rule: column c is replaced by b, and the ratio of the determinants is unknown
        // c.
        for (int r = 0; r < 3; ++r) q[r][c] = b[r];
        EXPECT_NEAR(x[c], det3(q) / det * 8192.0, 1.0) << c;
    }
    // The first two rows are equal, so elimination leaves a zero second pivot and the
    // factorisation must report 0.
    const int16_t singular[3][3] = {{100, 100, 0}, {100, 100, 0}, {0, 0, 100}};
    EXPECT_EQ(QMSC_FactorMatrix(singular, 3, &f), 0);
}

}  // namespace

namespace {

// Collects the command's standard output. If the pipe cannot be opened the result is empty, which
// the caller notices when the JSON fails to parse.
std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Difference in degrees by the short way round: 359.5 and 0.5 are 1 apart.
double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// The daemon's fixed axis matrices for the direction calculation.
const int16_t kMagMatrix[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
// Entry by entry the negative of the magnetic matrix. Taken row by row, (x, y, z) becomes (-y, x,
// -z) here and (y, -x, z) there.
const int16_t kAccMatrix[9] = {0, -1, 0, 1, 0, 0, 0, 0, -1};

// The simulator script computes field and acceleration vectors for a grid of poses in 10 degree
// steps, along with the true angles. Each pair goes through the direction calculation, whose
// angles are divided by 64 to compare in degrees. The field offset is zero, so the vectors are
// used as they come.
TEST(QmscDirection, GridTracksTheRotationMatrixReference) {
    ProfileGuard guard(kQM7163Profile);
    std::string json = runCommand(std::string("/usr/bin/python3 ") + SENSORSIM_PY + " reference --yaw-step 10 --tilt-step 10");
    cJSON* root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr) << json.substr(0, 200);
    const cJSON* cases = cJSON_GetObjectItem(root, "cases");
    int checked = 0;
    const cJSON* c;
    cJSON_ArrayForEach(c, cases) {
        const cJSON* t = cJSON_GetObjectItem(c, "truth");
        double yaw = cJSON_GetArrayItem(t, 0)->valuedouble, pitch = cJSON_GetArrayItem(t, 1)->valuedouble,
               roll = cJSON_GetArrayItem(t, 2)->valuedouble;
        int16_t h[3], a[3];
        for (int k = 0; k < 3; ++k) {
            h[k] = static_cast<int16_t>(cJSON_GetArrayItem(cJSON_GetObjectItem(c, "h"), k)->valueint);
            a[k] = static_cast<int16_t>(cJSON_GetArrayItem(cJSON_GetObjectItem(c, "a"), k)->valueint);
        }
        const int16_t d[3] = {0, 0, 0};
        int16_t oyaw = 0, incl, hr, hrh, ar, p180, p90, r180, r90, mat[9], quat[4];
        int16_t drs = QMSC_Direction6D(h, a, d, kMagMatrix, kAccMatrix, &oyaw, &incl, &hr, &hrh, &ar, &p180, &p90, &r180,
                                       &r90, mat, quat);
        // The heading is not defined for a screen facing straight down, and
        // pitch flips between its two branches where the screen is vertical.
        double upZ = a[2] / 720.0;
        // An acceleration of 720 units is full gravity, so these limits leave out poses within
        // about 20 degrees of face down and about 3 degrees of vertical.
        if (upZ < -0.94 || std::fabs(upZ) < 0.05) continue;
        SCOPED_TRACE("yaw " + std::to_string(yaw) + " pitch " + std::to_string(pitch) + " roll " + std::to_string(roll));
        ASSERT_EQ(drs, 3);
        EXPECT_LE(angleDiff(oyaw / 64.0, yaw), 1.0) << oyaw / 64.0;
        EXPECT_LE(angleDiff(p180 / 64.0, pitch), 1.0) << p180 / 64.0;
        // The roll output compared here has the opposite sign to the reference.
        EXPECT_LE(angleDiff(-r90 / 64.0, roll), 1.0) << -r90 / 64.0 << " roll180 " << r180 / 64.0;
        EXPECT_NEAR(incl / 64.0, 60.0, 1.0);
        EXPECT_NEAR(hr, 833, 2);
        EXPECT_NEAR(ar, 720, 2);
        // EXPECT does not leave the loop by itself; stopping at the first bad pose keeps the log
        // short and still frees the JSON below.
        if (HasFailure()) break;
        ++checked;
    }
    cJSON_Delete(root);
    // Keeps the test from passing on an empty or mostly skipped case list.
    EXPECT_GT(checked, 1000);
}

}  // namespace

namespace {

// Lays out a raw sample as the decomposition takes it: one byte per 16-bit word, low byte before
// high byte for each axis, then the status in word 7. For example, -1000 is 0xFC18 and is stored
// as 24 and 252.
int16_t measurement(int16_t data[8], int x, int y, int z, int st2) {
    const int v[3] = {x, y, z};
    data[0] = 1;
    for (int k = 0; k < 3; ++k) {
        data[1 + 2 * k] = static_cast<int16_t>(v[k] & 0xFF);
        data[2 + 2 * k] = static_cast<int16_t>((v[k] >> 8) & 0xFF);
    }
    data[7] = static_cast<int16_t>(st2);
    return 0;
}

// Holds what QMSC_Decomp carries from one sample to the next, the vector history and the base, so
// successive push() calls act as one stream. The history must be marked empty before the first
// push, which the constructor does.
struct DecompRun {
    int16_t hdata[32][3];
    int32_t hbase[3] = {0, 0, 0};
    int16_t hn = 0, have[3] = {0, 0, 0}, overrun = 0, error = 0, overflow = 0, moved = 0;
    DecompRun() { QMSC_InitDataBuffer(hdata); }
    int16_t push(int x, int y, int z, int st2, int16_t n, const int16_t asa[3]) {
        int16_t data[8];
        measurement(data, x, y, z, st2);
        return QMSC_Decomp(data, n, asa, hdata, hbase, &hn, have, &overrun, &error, &overflow, &moved);
    }
};

// The expected values are in steps of 0.06 uT: 1000 counts of 0.15 uT are 150 uT, or 2500 steps.
// On the QM7163 status bit 0x10 tells the 16-bit output from the 14-bit one, whose counts weigh
// four times as much. An adjustment value of 128 leaves the axis unscaled.
TEST(QmscDecomp, SensitivityAndWidthPerChip) {
    const int16_t asa128[3] = {128, 128, 128};
    struct Case {
        const CompassChipProfile* p;
        int raw;
        int st2;
        int16_t want;
    } cases[] = {
        {&kQM7163Profile, 1000, 0x10, 2500},   // 16-bit output: 0.15 uT per count
        {&kQM7163Profile, 1000, 0x00, 10000},  // 14-bit output: 0.6 uT per count
        {&kQM7163Profile, -1000, 0x10, -2500},
        {&kQM7175Profile, 1000, 0x00, 5000},   // 0.3 uT per count
        {&kQM7175Profile, -4096, 0x00, -20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p->program) + " raw " + std::to_string(c.raw));
        ProfileGuard g(*c.p);
        DecompRun r;
        ASSERT_EQ(r.push(c.raw, 0, 0, c.st2, 8, asa128), 1);
        EXPECT_EQ(r.have[0], c.want);
        EXPECT_EQ(r.hn, 1);
    }
    ProfileGuard g(kQM7175Profile);
    DecompRun r;
    // The factors follow (asa + 128) / 256. Raw 1000 is 5000 before adjustment, and 5000 * 383 /
    // 256 = 7480.47 comes out as 7480.
    const int16_t asa[3] = {0, 255, 192};  // factors 0.5, 1.496, 1.25
    ASSERT_EQ(r.push(1000, 1000, 1000, 0, 1, asa), 1);
    EXPECT_EQ(r.have[0], 2500);
    EXPECT_EQ(r.have[1], 7480);
    EXPECT_EQ(r.have[2], 6250);
}

TEST(QmscDecomp, AveragesThePowerOfTwoOfValidVectors) {
    ProfileGuard g(kQM7175Profile);
    const int16_t asa[3] = {128, 128, 128};
    DecompRun r;
    EXPECT_EQ(r.push(100, 0, 0, 0, 3, asa), 0);  // n must be a power of two
    ASSERT_EQ(r.push(100, 0, 0, 0, 8, asa), 1);
    EXPECT_EQ(r.have[0], 500);  // one valid vector: the newest alone
    for (int v : {200, 300, 400}) r.push(v, 0, 0, 0, 8, asa);
    // Eight were asked for but only four slots are filled, so the average falls back to the next
    // power of two that is: 5000 / 4 = 1250.
    EXPECT_EQ(r.have[0], (500 + 1000 + 1500 + 2000) / 4);  // four valid, slot 7 empty
    ASSERT_EQ(r.push(500, 0, 0, 0, 1, asa), 1);
    EXPECT_EQ(r.have[0], 2500);
    ASSERT_EQ(r.push(1, 0, 0, 0, 4, asa), 1);
    // The four newest count, so the two oldest samples drop out: 6005 / 4 is cut to 1501.
    EXPECT_EQ(r.have[0], (5 + 2500 + 2000 + 1500) / 4);
}

// Status bit 0x08 raises the overflow flag and 0x04 the error flag. The call still returns 1, but
// the sample is not stored: after three pushes only slot 0 is filled, and the average stays as it
// was.
TEST(QmscDecomp, FlagsLeaveTheVectorAlone) {
    ProfileGuard g(kQM7163Profile);
    const int16_t asa[3] = {128, 128, 128};
    DecompRun r;
    r.push(100, 100, 100, 0x10, 8, asa);
    int16_t before = r.have[0];
    ASSERT_EQ(r.push(5000, 0, 0, 0x10 | 0x08, 8, asa), 1);
    EXPECT_EQ(r.overflow, 1);
    EXPECT_EQ(r.have[0], before);
    ASSERT_EQ(r.push(5000, 0, 0, 0x10 | 0x04, 8, asa), 1);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.have[0], before);
    EXPECT_FALSE(QMSC_IsEmpty(r.hdata[0]));
    EXPECT_TRUE(QMSC_IsEmpty(r.hdata[1]));
}

// Stored vectors are 16-bit differences from a 32-bit base. When a value passes 29999 the base
// moves to it, the stored vector becomes zero and the older slots are empty. At 2.5 units per
// count, 11999 gives 29997 and stays, while 12000 gives 30000 and moves.
TEST(QmscDecomp, BaseMovesBeyond29999) {
    ProfileGuard g(kQM7163Profile);
    const int16_t asa[3] = {128, 128, 128};
    DecompRun r;
    r.push(4000, 0, 0, 0x00, 8, asa);  // 14-bit: 4000 -> 40000 (x, beyond 29999)
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.hbase[0], 40000);
    EXPECT_EQ(r.have[0], 0);
    EXPECT_TRUE(QMSC_IsEmpty(r.hdata[1]));
    r.push(3999, 0, 0, 0x00, 8, asa);  // 39990: 10 below the base
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.hdata[0][0], -10);
    DecompRun s;
    s.push(11999, 0, 0, 0x10, 8, asa);  // 29997: stays
    EXPECT_EQ(s.moved, 0);
    s.push(12000, 0, 0, 0x10, 8, asa);  // 30000: moves
    EXPECT_EQ(s.moved, 1);
    EXPECT_EQ(s.hbase[0], 30000);
}

TEST(QmscDecomp, BufferStatsAndVNorm) {
    const int16_t v[2][3] = {{1, 2, 3}, {4, 5, 7}};
    int16_t mx[3], mn[3], c[3], span[3];
    QMSC_BufferStats(v, 2, mx, mn, c, span);
    EXPECT_EQ(std::vector<int16_t>(mx, mx + 3), (std::vector<int16_t>{4, 5, 7}));
    EXPECT_EQ(std::vector<int16_t>(mn, mn + 3), (std::vector<int16_t>{1, 2, 3}));
    // The centre is the midpoint of the extremes with halves rounded up: (1 + 4) / 2 = 2.5 gives
    // 3.
    EXPECT_EQ(std::vector<int16_t>(c, c + 3), (std::vector<int16_t>{3, 4, 5}));
    EXPECT_EQ(std::vector<int16_t>(span, span + 3), (std::vector<int16_t>{3, 3, 4}));
    const int16_t wide[2][3] = {{-30000, 0, 0}, {30000, 0, 0}};
    QMSC_BufferStats(wide, 2, mx, mn, c, span);
    // The true span is 60000, which is held at the 16-bit maximum.
    EXPECT_EQ(span[0], 32767);

    const int16_t have[3] = {1000, -2000, 30000}, ho[3] = {250, -400, -2767}, hs[3] = {833, 833, 833};
    int16_t out[3];
    // The offset is subtracted and each axis scaled by 833 / hs, which is 1 here: -2000 + 400 =
    // -1600. On z, 30000 + 2767 is exactly 32767, the largest value that fits.
    ASSERT_EQ(QMSC_VNorm(have, ho, hs, 833, out), 1);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{750, -1600, 32767}));
    const int16_t far[3] = {-30000, 0, 0}, off[3] = {10000, 0, 0};
    // -30000 - 10000 is below the 16-bit range, and the call reports failure.
    EXPECT_EQ(QMSC_VNorm(far, off, hs, 833, out), 0);
    ProfileGuard g(kQM7163Profile);
    const int16_t zero[3] = {833, 0, 833};
    EXPECT_EQ(QMSC_VNorm(have, ho, zero, 833, out), 0);
    EXPECT_EQ(QMSC_VNorm(have, ho, hs, 0, out), 0);
}

// Random attitudes on a sphere around a hard-iron offset.
struct SphereWalk {
    explicit SphereWalk(unsigned seed) : rng(seed) {}
    // Three normal deviates scaled to length one give directions spread evenly over the sphere.
    // Whole-number noise from -noise to noise is then added per axis. The generator keeps its
    // state, so a given seed repeats the same walk.
    void next(const int16_t centre[3], int radius, int noise, int16_t out[3]) {
        std::normal_distribution<double> n(0.0, 1.0);
        std::uniform_int_distribution<int> e(-noise, noise);
        double d[3] = {n(rng), n(rng), n(rng)};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; ++k) out[k] = static_cast<int16_t>(std::lround(centre[k] + radius * d[k] / len) + e(rng));
    }
    std::mt19937 rng;
};

// Feeds one vector at a time from a sphere of radius 700 until level 3 is reached or 3000 have
// been used. State is zeroed and the level set before the first step, and ho and hdst carry the
// estimate from step to step.
TEST(QmscHdoe, ConvergesOnTheSphereCentreWithRisingLevel) {
    for (const CompassChipProfile* p : {&kQM7163Profile, &kQM7175Profile}) {
        SCOPED_TRACE(p->program);
        ProfileGuard g(*p);
        CompassHdoeState hdoe;
        std::memset(&hdoe, 0, sizeof hdoe);
        int16_t ho[3] = {0, 0, 0};
        int32_t hdst = 0;
        EXPECT_EQ(QMSC_HDOEChangeLevel(&hdoe, nullptr, nullptr, 1, ho, 0), 249);
        const int16_t centre[3] = {250, -400, 120};
        SphereWalk walk(7);
        std::vector<int32_t> levels;
        for (int i = 0; i < 3000 && hdst < 3; ++i) {
            int16_t v[1][3];
            walk.next(centre, 700, 3, v[0]);
            QMSC_HDOEStep(&hdoe, v, 1, 0, 1, ho, &hdst);
            // Only changes are recorded, so a skipped level or a fall back would both show in the
            // sequence.
            if (levels.empty() || levels.back() != hdst) levels.push_back(hdst);
        }
        EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 2, 3}));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ho[k], centre[k], 10) << k;
        EXPECT_NEAR(hdoe.fitRadius, 700, 15);
        EXPECT_EQ(hdoe.parameterSet, 1);  // 700 is above 640: the "Normal" set
    }
}

TEST(QmscHdoe, NoFitWithoutEnoughDistinctVectors) {
    ProfileGuard g(kQM7163Profile);
    CompassHdoeState hdoe;
    int16_t ho[3] = {0, 0, 0};
    int32_t hdst = 0;
    QMSC_HDOEChangeLevel(&hdoe, nullptr, nullptr, 1, ho, 0);
    // Vectors that move by less than the level's step are not buffered.
    for (int i = 0; i < 100; ++i) {
        // x alternates between 700 and 710, a move too small for the buffer, so the third fit slot
        // must still be empty afterwards.
        const int16_t v[1][3] = {{static_cast<int16_t>(700 + (i % 2) * 10), 0, 0}};
        EXPECT_EQ(QMSC_HDOEStep(&hdoe, v, 1, 0, 1, ho, &hdst), 0);
    }
    EXPECT_TRUE(QMSC_IsEmpty(hdoe.fit[2]));
    EXPECT_EQ(hdst, 0);
    // Vectors on a plane (a circle) never pass the thickness test.
    for (int i = 0; i < 400; ++i) {
        double a = i * 0.7;
        // z stays at 5 while x and y go round: there are many distinct vectors, but they have no
        // depth along z to fix the centre.
        const int16_t v[1][3] = {{static_cast<int16_t>(700 * std::cos(a)), static_cast<int16_t>(700 * std::sin(a)), 5}};
        QMSC_HDOEStep(&hdoe, v, 1, 0, 1, ho, &hdst);
    }
    EXPECT_EQ(hdst, 0);
    EXPECT_EQ(QMSC_HDOEStep(&hdoe, nullptr, 0, 0, 1, ho, &hdst), 0);
}

// A stored level above zero counts as accepted and maps to the internal level one below it, capped
// at 2, so 3 and 7 both give 2. The stored offset then seeds the history; at level 0 the history
// starts empty.
TEST(QmscHdoe, InitRestoresTheStoredLevel) {
    CompassHdoeState hdoe;
    const int16_t ho[3] = {1, 2, 3};
    struct Case {
        int16_t level;
        int16_t accepted, internal;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 1, 2}, {7, 1, 2}};
    for (const Case& c : cases) {
        QMSC_HDOEInit(&hdoe, ho, c.level, 1);
        EXPECT_EQ(hdoe.accepted, c.accepted) << c.level;
        EXPECT_EQ(hdoe.level, c.internal) << c.level;
        EXPECT_EQ(hdoe.offsetHistory[0][2], c.level > 0 ? 3 : kQmscEmpty);
    }
}

// A negative threshold is refused and stored as 0. The comparison is per axis, not by length:
// (2499, -2499, 0) is about 3534 long and still passes. Reaching 2500 on one axis reports 1 and
// makes that vector the new reference, so the same vector again reports 0.
TEST(QmscFluctuation, ResetsOnAStepOf2500) {
    CompassFlucState f;
    const int16_t zero[3] = {0, 0, 0};
    EXPECT_EQ(QMSC_InitFluctuationCheck(&f, zero, -5), 0);
    EXPECT_EQ(f.threshold, 0);
    ASSERT_EQ(QMSC_InitFluctuationCheck(&f, zero, 2500), 1);
    const int16_t near[3] = {2499, -2499, 0}, far[3] = {2500, 0, 0};
    EXPECT_EQ(QMSC_CheckFluctuation(&f, near), 0);
    EXPECT_EQ(f.reference[0], 0);
    EXPECT_EQ(QMSC_CheckFluctuation(&f, far), 1);
    EXPECT_EQ(f.reference[0], 2500);
    EXPECT_EQ(QMSC_CheckFluctuation(&f, far), 0);
}

// The absolute position, base plus offset, must not change when the base moves, so ho32 takes up
// old base minus new base. ho is the same value clipped to 16 bits: from 30000 to 0 with 5000
// gives 35000, held at 32767 with clipped set.
TEST(QmscBase, UpdateBaseMovesAndClipsTheOffset) {
    struct Case {
        int32_t oldBase, newBase, ho32;
        int16_t ho, clipped;
    } cases[] = {
        {0, 40000, 0, -32768, 1},
        {0, 30000, 100, -29900, 0},
        {30000, 0, 5000, 32767, 1},
        {-30000, 30000, 28000, -32000, 0},
    };
    for (const Case& c : cases) {
        const int32_t ob[3] = {c.oldBase, 0, 0}, nb[3] = {c.newBase, 0, 0};
        // ho starts at 0 and clipped at 9, values that differ from the results, so the test sees
        // that both are written.
        int16_t ho[3] = {0, 7, 7}, clipped = 9;
        int32_t ho32[3] = {c.ho32, 7, 7};
        QMSC_UpdateBase(ob, nb, ho, ho32, &clipped);
        EXPECT_EQ(ho[0], c.ho) << c.oldBase << "->" << c.newBase;
        EXPECT_EQ(ho32[0], c.ho32 + c.oldBase - c.newBase);
        EXPECT_EQ(clipped, c.clipped);
        EXPECT_EQ(ho[1], 7);
    }
}

}  // namespace

namespace {

// The integer root is the floor of the real one everywhere, the squares and
// their neighbours included.
TEST(QmscKernels, ISqrtIsTheFloorOfTheRoot) {
    for (int64_t r = 1; r <= 32767; r += 7) {
        for (int64_t d : {-1, 0, 1}) {
            // For r = 8 this tries 63, 64 and 65, whose roots must be 7, 8 and 8.
            int64_t a = r * r + d;
            int64_t want = r - (d < 0 ? 1 : 0);
            ASSERT_EQ(QMSC_ISqrt(static_cast<int32_t>(a)), want) << a;
        }
    }
    EXPECT_EQ(QMSC_ISqrt(0), 0);
    EXPECT_EQ(QMSC_ISqrt(1), 1);
}

// The arctangent of every ratio in the interpolated range is the one the
// tangent table and the 15-step restoring division give.
TEST(QmscKernels, AtanRatioFollowsTheTangentTableEverywhere) {
    // Gives a / b in units of 2^-15, cut down, one quotient bit per round. It needs 0 <= a < b,
    // which holds for a position inside a table interval: 1 / 2 sets only the first bit, 16384.
    auto restoringQ15 = [](int32_t a, int32_t b) {
        int32_t q = 0;
        for (int i = 0; i < 15; ++i) {
            a <<= 1;
            q <<= 1;
            if (a >= b) {
                a -= b;
                q |= 1;
            }
        }
        return q;
    };
    // The range runs from entry 1 of the tangent table to just below entry 45, so the search finds
    // an interval before it leaves the table.
    for (int32_t r = 285; r <= 32199; ++r) {
        int i = 1;
        while (!(QMSC_TanTable[i] <= r && r < QMSC_TanTable[i + 1])) ++i;
        int32_t frac = restoringQ15(r - QMSC_TanTable[i], QMSC_TanTable[i + 1] - QMSC_TanTable[i]);
        // Entry i stands for i - 0.5 degrees, hence the -32, and the fraction is rounded from
        // 2^-15 to 64ths of a degree. For r = 285, i is 1 and the fraction 0, giving 32, half a
        // degree.
        ASSERT_EQ(QMSC_AtanRatio(static_cast<int16_t>(r)), 64 * i + ((frac + 256) >> 9) - 32) << r;
    }
}

// Rows whose products add up beyond 32 bits saturate on the chip that
// saturates and keep the true sum's low 16 bits on the other.
TEST(QmscDirection, RotateVectorOfLargeEntries) {
    // The first row sums to 3221028867, above the 32-bit maximum of 2147483647. Saturated, it
    // becomes 32767; wrapped, its low 16 bits are 3. The second row gives -32768 either way, and
    // the third, 1 * 32767, shows that small sums pass unchanged.
    const int16_t m[9] = {32767, 32767, 32767, -32768, -32768, -32768, 1, 0, 0};
    const int64_t sum = 3 * int64_t{32767} * 32767, negative = -3 * int64_t{32768} * 32767;
    struct Case {
        const CompassChipProfile* profile;
        int16_t want[3];
    } cases[] = {
        {&kQM7163Profile, {32767, -32768, 32767}},
        {&kQM7175Profile,
         {static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF)),
          static_cast<int16_t>(static_cast<uint16_t>(negative & 0xFFFF)), 32767}},
    };
    for (const Case& c : cases) {
        ProfileGuard g(*c.profile);
        int16_t v[3] = {32767, 32767, 32767};
        QMSC_RotateVector(v, m);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], c.want[k]) << c.profile->program << " " << k;
    }
}

}  // namespace

