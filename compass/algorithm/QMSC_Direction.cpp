/*
 * Builds an orientation matrix from the magnetic and acceleration vectors and reads the angles out
 * of it. QMSC_Direction6D drives the sequence: both vectors are scaled to length 2048, turned by
 * their layout matrices and combined into the matrix, from which yaw, pitch and roll follow; the
 * inclination comes from the two vectors themselves. The scaling must come first, since the fixed
 * shifts in the later steps count on that length. A failing step clears its validity bit and the
 * rest still runs. QMSC_SmoothAngle stands apart and filters an angle over time.
 */
#include "algorithm/QMSC_Direction.h"

#include "algorithm/QMSC_Math.h"
#include "daemon/ChipProfile.h"

namespace {

// Just under 2^30, so the sum of squares fits 32 bits and its root is at most 32767.
constexpr int64_t kSquareLimit = 0x3FFFFFFF;

// (p >> s) plus the last bit shifted out.
int32_t roundShift(int64_t p, int s) { return static_cast<int32_t>((p >> s) + ((p >> (s - 1)) & 1)); }

// Removes the 15 fraction bits of a sine or cosine product, rounding to nearest: 49152, or 1.5,
// gives 2.
int16_t rounded15(int64_t p) { return static_cast<int16_t>((p + 0x4000) >> 15); }

}  // namespace

// Works in place; on failure both v and *length keep their old contents.
int16_t QMSC_NormalizeVector(int16_t v[3], int16_t* length) {
    if (v[0] == -32768) return 0;
    int64_t xy = static_cast<int64_t>(v[0]) * v[0] + static_cast<int64_t>(v[1]) * v[1];
    int64_t sq = xy + static_cast<int64_t>(v[2]) * v[2];
    if (xy > kSquareLimit || sq > kSquareLimit) return 0;
    *length = QMSC_ISqrt(static_cast<int32_t>(sq));
    int16_t e;
    int32_t m = QMSC_InvSqrt(static_cast<int32_t>(sq), &e);
    int s = e + 3;
    int64_t k = m >> (16 - e);
    for (int i = 0; i < 3; ++i) {
        // Adding half the divisor before the shift rounds to nearest; the clamp below then bounds
        // the component by the nominal length.
        int64_t c = (k * v[i] + (int64_t{1} << (s - 1))) >> s;
        v[i] = static_cast<int16_t>(c > 2048 ? 2048 : (c < -2048 ? -2048 : c));
    }
    return 1;
}

void QMSC_RotateVector(int16_t v[3], const int16_t m[9]) {
    const bool saturate = CompassProfile().libSaturates;
    // Copied first, as v is overwritten row by row. The products are not shifted back, so m holds
    // plain integers: a row {0, -1, 0} yields -y.
    const int32_t x = v[0], y = v[1], z = v[2];
    for (int i = 0; i < 3; ++i) {
        // At most 3 * 2^30 in magnitude: the sum is formed in 64 bits.
        const int64_t r = static_cast<int64_t>(m[3 * i] * x) + m[3 * i + 1] * y + static_cast<int64_t>(m[3 * i + 2] * z);
        v[i] = saturate ? QMSC_Sat16(r) : static_cast<int16_t>(r);
    }
}

// East is h x a and north is a x east. With inputs of length 2048 the shift by 8 brings east to
// 16384 times the sine of the angle between h and a.
void QMSC_BuildFrame(const int16_t h[3], const int16_t a[3], int16_t mat[9]) {
    auto cross = [](int32_t p) { return static_cast<int16_t>(roundShift(p, 8)); };
    int16_t e[3] = {cross(h[1] * a[2] - h[2] * a[1]), cross(a[0] * h[2] - h[0] * a[2]),
                    cross(h[0] * a[1] - a[0] * h[1])};
    auto cross2 = [](int32_t p) { return static_cast<int16_t>(roundShift(p, 11)); };
    int16_t n[3] = {cross2(a[1] * e[2] - e[1] * a[2]), cross2(e[0] * a[2] - e[2] * a[0]),
                    cross2(e[1] * a[0] - e[0] * a[1])};
    // One length serves both rows: a is perpendicular to e and 2048 long, so the shift by 11
    // leaves n as long as e.
    int32_t len2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    int16_t ex;
    int32_t m = QMSC_InvSqrt(len2, &ex);
    int64_t k = (m >> (16 - ex)) + ((m >> (15 - ex)) & 1);
    auto scale = [&](int16_t c) -> int16_t {
        int64_t p = k * c;
        int64_t r = p >> ex;
        // Rounds on the last bit shifted out; with ex = 0 there is none and the shift count would
        // be negative.
        if (ex >= 1) r += (p >> (ex - 1)) & 1;
        return QMSC_Sat16(r);
    };
    for (int i = 0; i < 3; ++i) {
        mat[i] = scale(n[i]);
        mat[3 + i] = scale(e[i]);
        // Down is opposite to a, and 8 * 2048 gives the row length of 16384.
        mat[6 + i] = static_cast<int16_t>(-8 * a[i]);
    }
}

int16_t QMSC_CalcTiltAngles(const int16_t mat[9], int16_t* a, int16_t* b, int16_t* c) {
    // With both elements zero the angle has no direction, so it is taken as 0 and the whole turn
    // falls to a. QMSC_Atan2 takes the cosine side first.
    int16_t cc = (mat[2] == 0 && mat[5] == 0) ? 0 : QMSC_Atan2(mat[2], mat[5]);
    int32_t s = QMSC_Sin(cc), k = QMSC_Cos(cc);
    // Turning by c first folds the third column's two horizontal parts into one, leaving b as a
    // plain two-argument angle.
    int16_t bb = QMSC_Atan2(mat[8], rounded15(static_cast<int64_t>(mat[2]) * k + static_cast<int64_t>(mat[5]) * s));
    int16_t aa = QMSC_Atan2(rounded15(k * mat[4] - s * static_cast<int64_t>(mat[1])),
                            rounded15(k * mat[3] - s * static_cast<int64_t>(mat[0])));
    *a = aa;
    *b = bb;
    *c = cc;
    return (aa == -1 || bb == -1) ? 0 : 1;
}

// Near level, a and c can each swing widely while their sum stays steady, so only the sum is used.
int16_t QMSC_CalcHeading(const int16_t mat[9], int16_t* yaw) {
    int16_t a, b, c;
    if (!QMSC_CalcTiltAngles(mat, &a, &b, &c)) return 0;
    *yaw = QMSC_WrapAngle(-static_cast<int32_t>(a) - c, 0);
    return 1;
}

int16_t QMSC_CalcAzimuth(const int16_t mat[9], const int16_t d[3], int16_t* yaw) {
    // Projects d on the north and east rows. The shift by 7 leaves 128 per unit of d, so a d
    // longer than 255 can saturate below and bend the angle.
    int64_t dn = static_cast<int64_t>(d[0]) * mat[0] + static_cast<int64_t>(d[1]) * mat[1] +
                 static_cast<int64_t>(d[2]) * mat[2];
    int64_t de = static_cast<int64_t>(d[0]) * mat[3] + static_cast<int64_t>(d[1]) * mat[4] +
                 static_cast<int64_t>(d[2]) * mat[5];
    int16_t y = QMSC_Atan2(QMSC_Sat16((dn + 64) >> 7), QMSC_Sat16(-((de + 64) >> 7)));
    if (y == -1) return 0;
    *yaw = y;
    return 1;
}

void QMSC_CalcInclination(const int16_t h[3], const int16_t a[3], int16_t* inclination) {
    // Two vectors of length 2048 give a product of up to 2^22, so the shift by 7 leaves the sine
    // with 15 fraction bits. The limits below give plus or minus 90 degrees and keep the root's
    // argument from going negative.
    int32_t s = (h[0] * a[0] + h[1] * a[1] + h[2] * a[2] + 64) >> 7;
    if (s > 32767) {
        *inclination = 5760;
    } else if (s < -32767) {
        *inclination = -5760;
    } else if (s == 0) {
        *inclination = 0;
    } else {
        int32_t c = QMSC_Atan2(QMSC_ISqrt((int32_t{1} << 30) - s * s), static_cast<int16_t>(s));
        // A negative sine comes back as an angle in the last quadrant: 21120 becomes -1920, or -30
        // degrees.
        if (c > 5760) c -= kQmscFullCircle;
        *inclination = static_cast<int16_t>(c);
    }
}

int16_t QMSC_CalcPitchRoll(const int16_t mat[9], int16_t* pitch180, int16_t* pitch90, int16_t* roll180,
                           int16_t* roll90) {
    int16_t p = QMSC_Atan2(QMSC_ISqrt(mat[7] * mat[7] + mat[8] * mat[8]), QMSC_Sat16(-static_cast<int32_t>(mat[6])));
    if (p == -1) return 0;
    *pitch90 = QMSC_WrapAngle(p, 1);
    int16_t r = QMSC_Atan2(QMSC_ISqrt(mat[8] * mat[8] + mat[6] * mat[6]), mat[7]);
    *roll90 = QMSC_WrapAngle(r, 1);
    // Past the vertical the 90-degree angles fold back, so they are mirrored about 180 degrees: a
    // pitch90 of 640 (10 degrees) gives 10880 (170 degrees).
    if (mat[8] < 0) {
        *pitch180 = static_cast<int16_t>((*pitch90 < 0 ? -11520 : 11520) - *pitch90);
        *roll180 = static_cast<int16_t>(*roll90 < 0 ? -*roll90 - 11520 : 11520 - *roll90);
    } else {
        *pitch180 = *pitch90;
        *roll180 = *roll90;
    }
    return 1;
}

int16_t QMSC_MatrixToQuaternion(const int16_t mat[9], int16_t quat[4]) {
    const int32_t a = mat[0], b = mat[4], c = mat[8];
    const int32_t sums[4] = {a + b + c, a - b - c, b - a - c, c - b - a};
    int16_t q[4];
    for (int i = 0; i < 4; ++i) {
        // Each sum plus one is four times a squared component. The shift by 12 makes the root come
        // out with 16384 as 1: for the identity the first v is 65536, which takes the fixed
        // 0x4000. Rounding can push a v below zero, hence the floor.
        int32_t v = sums[i] + 0x4000;
        q[i] = v <= 0 ? 0 : (v < 0x10000 ? QMSC_ISqrt(v << 12) : 0x4000);
    }
    // Sign of each other component relative to the largest one, from the
    // off-diagonal sums and differences of the matrix.
    int ref = 0;
    for (int i = 1; i < 4; ++i)
        if (q[i] > q[ref]) ref = i;
    const int32_t sign[4][4] = {
        {1, mat[7] - mat[5], mat[2] - mat[6], mat[3] - mat[1]},
        {mat[7] - mat[5], 1, mat[1] + mat[3], mat[2] + mat[6]},
        {mat[2] - mat[6], mat[1] + mat[3], 1, mat[5] + mat[7]},
        {mat[3] - mat[1], mat[2] + mat[6], mat[5] + mat[7], 1},
    };
    // The diagonal of sign is 1, so the largest component stays positive.
    for (int i = 0; i < 4; ++i) quat[i] = sign[ref][i] < 0 ? static_cast<int16_t>(-q[i]) : q[i];
    return 1;
}

int16_t QMSC_Direction6D(const int16_t h[3], const int16_t a[3], const int16_t d[3], const int16_t hlayout[9],
                         const int16_t alayout[9], int16_t* yaw, int16_t* inclination, int16_t* hr, int16_t* hr_horiz,
                         int16_t* ar, int16_t* pitch180, int16_t* pitch90, int16_t* roll180, int16_t* roll90,
                         int16_t mat[9], int16_t quat[4]) {
    const CompassChipProfile& p = CompassProfile();
    // Copies, because scaling and rotation both work in place and the inputs are const.
    int16_t hv[3] = {h[0], h[1], h[2]};
    int16_t av[3] = {a[0], a[1], a[2]};
    bool hOk = QMSC_NormalizeVector(hv, hr) == 1;
    bool aOk = QMSC_NormalizeVector(av, ar) == 1;
    int16_t result;
    if (!aOk) {
        result = (p.libYawWithoutAccel && hOk) ? kDirYawValid : 0;
    } else {
        result = hOk ? (kDirYawValid | kDirPitchRollValid) : kDirPitchRollValid;
    }
    QMSC_RotateVector(hv, hlayout);
    QMSC_RotateVector(av, alayout);
    QMSC_BuildFrame(hv, av, mat);
    if (p.libQuaternion && quat != nullptr) QMSC_MatrixToQuaternion(mat, quat);
    // Starts from the caller's yaw, which therefore survives when no new one can be found.
    int16_t y = *yaw;
    // An all-zero d selects the heading from the tilt angles; otherwise yaw is the direction in
    // which d points.
    bool yawOk = (d[0] != 0 || d[1] != 0 || d[2] != 0) ? QMSC_CalcAzimuth(mat, d, &y) : QMSC_CalcHeading(mat, &y);
    if (yawOk) {
        *yaw = y;
    } else {
        result = static_cast<int16_t>(result & ~kDirYawValid);
    }
    QMSC_CalcInclination(hv, av, inclination);
    // Needs the inclination just computed: the horizontal part is the magnitude times its cosine.
    int32_t ch = static_cast<int32_t>(QMSC_Cos(*inclination)) * *hr;
    *hr_horiz = static_cast<int16_t>((ch >> 15) + ((ch >> 14) & 1));
    if (!QMSC_CalcPitchRoll(mat, pitch180, pitch90, roll180, roll90))
        result = static_cast<int16_t>(result & ~kDirPitchRollValid);
    return result;
}

// Moves old toward next along the shorter way round. From 22720 (355 degrees) to 320 (5 degrees)
// the difference is 640, and a sixteenth of it gives 22760.
int16_t QMSC_SmoothAngle(int16_t next, int16_t old, int16_t factor) {
    int16_t n = QMSC_WrapAngle(next, 1), o = QMSC_WrapAngle(old, 1);
    int16_t e = QMSC_WrapAngle(static_cast<int32_t>(n) - o, 1);
    int32_t f = QMSC_Abs16(e);
    int32_t step;
    // A small difference has a large cosine and takes the slow step of 1/16; a large one, or a
    // factor below 1, takes about half. In the slow step differences under 8 round to no movement.
    if (factor >= 1 && static_cast<int64_t>(factor) * QMSC_Cos(static_cast<int16_t>(f)) > 0x7FFFFFF) {
        step = (4096 * f + 0x8000) >> 16;
    } else {
        step = (32767 * f + 0x8000) >> 16;
    }
    return QMSC_WrapAngle(static_cast<int32_t>(o) + (e < 0 ? -step : step), 0);
}
