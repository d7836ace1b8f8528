#include "algorithm/QMSC_Math.h"

#include <cmath>

// Entry k (k = 1..90) holds sin((k - 0.5) degrees) in Q15; entry 0 is unused.
const int16_t QMSC_SinTable[91] = {
    0,
    286, 858, 1429, 2000, 2571, 3141, 3709, 4277, 4843, 5408,
    5971, 6533, 7092, 7649, 8204, 8757, 9306, 9853, 10397, 10938,
    11475, 12009, 12539, 13066, 13588, 14107, 14621, 15130, 15635, 16135,
    16631, 17121, 17606, 18085, 18559, 19028, 19491, 19947, 20398, 20842,
    21280, 21712, 22137, 22555, 22967, 23371, 23768, 24158, 24541, 24916,
    25284, 25644, 25996, 26340, 26676, 27004, 27324, 27635, 27938, 28233,
    28519, 28796, 29065, 29324, 29575, 29817, 30049, 30273, 30487, 30692,
    30888, 31074, 31250, 31418, 31575, 31723, 31862, 31990, 32109, 32218,
    32318, 32407, 32487, 32556, 32616, 32666, 32706, 32736, 32756, 32766,
};

// Entry k (k = 1..45) holds tan((k - 0.5) degrees) in Q15; entry 0 is unused.
constexpr int16_t QMSC_TanTable[46] = {
    0,
    285, 858, 1430, 2004, 2578, 3155, 3733, 4313, 4897, 5483,
    6073, 6666, 7264, 7866, 8474, 9087, 9706, 10331, 10963, 11603,
    12251, 12907, 13572, 14247, 14932, 15629, 16337, 17057, 17791, 18538,
    19301, 20079, 20874, 21688, 22520, 23372, 24246, 25143, 26064, 27011,
    27985, 28989, 30025, 31094, 32200,
};

const int16_t QMSC_InvSqrtTable[49] = {
    32767, 31790, 30894, 30070, 29309, 28602, 27945, 27330, 26755, 26214,
    25705, 25225, 24770, 24339, 23930, 23541, 23170, 22817, 22479, 22155,
    21845, 21548, 21263, 20988, 20724, 20470, 20225, 19988, 19760, 19539,
    19326, 19119, 18919, 18725, 18536, 18354, 18176, 18004, 17837, 17674,
    17515, 17361, 17211, 17064, 16921, 16782, 16646, 16514, 16384,
};

int16_t QMSC_Sin(int16_t angle) {
    int32_t a = QMSC_WrapAngle(angle, 0);
    const int32_t negate = -static_cast<int32_t>(a >= 11520);
    a -= 11520 & negate;
    int32_t c = a > kQmscQuarter ? 11520 - a : a;
    int32_t f = (c + 31) >> 6;
    int32_t r;
    if (f == 0) {
        r = static_cast<int32_t>((static_cast<int64_t>(c) * 0x8F000) >> 16);
    } else if (c > 5728) {
        r = static_cast<int32_t>((static_cast<int64_t>(c - 64 * f + 0xFFFE0) << 11) >> 16);
    } else {
        int64_t mix = static_cast<int64_t>(c - 64 * f + 32) * QMSC_SinTable[f + 1] +
                      static_cast<int64_t>(64 * f - c + 32) * QMSC_SinTable[f];
        r = static_cast<int32_t>((mix << 10) >> 16);
    }
    return static_cast<int16_t>((r ^ negate) - negate);
}

int16_t QMSC_Cos(int16_t angle) {
    int32_t a = angle;
    if (a >= 17280) a -= kQmscFullCircle;
    return QMSC_Sin(QMSC_WrapAngle(a + kQmscQuarter, 0));
}

int16_t QMSC_DivQ15Restoring(int16_t a, int16_t b) {
    int32_t rem = a, q = 0;
    for (int i = 0; i < 15; ++i) {
        rem <<= 1;
        q <<= 1;
        if (rem >= b) {
            rem -= b;
            q |= 1;
        }
    }
    return static_cast<int16_t>(q);
}

namespace {

// Tangent-table entry i (1..44) with t[i] <= r < t[i+1], found from r's block
// of 128: the entries lie more than 128 apart, so at most one step follows.
struct AtanIndex {
    uint8_t first[256];
    uint32_t reciprocal[46];  // ceil(2^32 / (2 (t[i+1] - t[i])))
    constexpr AtanIndex() : first(), reciprocal() {
        int i = 1;
        for (int b = 0; b < 256; ++b) {
            while (i < 44 && QMSC_TanTable[i + 1] <= b * 128) ++i;
            first[b] = static_cast<uint8_t>(i);
        }
        for (int k = 1; k < 45; ++k) {
            uint64_t d = 2 * static_cast<uint64_t>(QMSC_TanTable[k + 1] - QMSC_TanTable[k]);
            reciprocal[k] = static_cast<uint32_t>(((uint64_t{1} << 32) + d - 1) / d);
        }
    }
};
constexpr AtanIndex kAtanIndex;

}  // namespace

namespace {

inline int16_t atanRatio(int16_t r) {
    if (r <= 284) return static_cast<int16_t>((static_cast<int32_t>(QMSC_DivQ15(r, 285)) * 64 + 0x8000) >> 16);
    if (r > 32199) return static_cast<int16_t>(((QMSC_DivQ15(static_cast<int16_t>(r - 32200), 567) + 512) >> 10) + 2848);
    int i = kAtanIndex.first[r >> 7];
    if (i < 44 && QMSC_TanTable[i + 1] <= r) ++i;
    // ((DivQ15(x, d) + 256) >> 9) is the nearest integer to 64 x / d, that
    // is floor((128 x + d) / (2 d)); the numerator stays below 2^18, where
    // the rounded-up reciprocal gives the exact quotient.
    uint32_t x = static_cast<uint32_t>(r - QMSC_TanTable[i]);
    uint32_t d = static_cast<uint32_t>(QMSC_TanTable[i + 1] - QMSC_TanTable[i]);
    uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(128 * x + d) * kAtanIndex.reciprocal[i]) >> 32);
    return static_cast<int16_t>(64 * i + static_cast<int32_t>(step) - 32);
}

inline int16_t divNorm(int16_t a, int16_t b, int16_t* e) {
    int16_t na = QMSC_Norm16(a), nb = QMSC_Norm16(b);
    int32_t an = static_cast<int32_t>(a) * (1 << na);
    int32_t bn = static_cast<int32_t>(b) * (1 << nb);
    const int32_t halve = an >= bn;
    an >>= halve;
    *e = static_cast<int16_t>(na - nb - halve);
    return QMSC_DivQ15(static_cast<int16_t>(an), static_cast<int16_t>(bn));
}

}  // namespace

int16_t QMSC_AtanRatio(int16_t r) { return atanRatio(r); }

int16_t QMSC_DivNorm(int16_t a, int16_t b, int16_t* e) { return divNorm(a, b, e); }

int16_t QMSC_Atan2(int16_t x, int16_t y) {
    if (x == 0 && y == 0) return -1;
    int16_t ax = QMSC_Abs16(x), ay = QMSC_Abs16(y);
    bool yMinor = ay <= ax;
    int16_t lo = yMinor ? ay : ax, hi = yMinor ? ax : ay;
    int16_t e;
    int16_t q = divNorm(lo, hi, &e);
    int32_t ratio = e >= 0 ? (q >> e) : (static_cast<int32_t>(q) << -e);
    if (ratio > 32767) ratio = 32767;
    int32_t t = atanRatio(static_cast<int16_t>(ratio));
    // The signs of x and y (negative, zero, positive) and which magnitude is
    // the smaller one pick the base the ratio's angle is added to or taken
    // from: quadrant 0 (x > 0, y >= 0) from 0, 1 (x <= 0, y > 0) from 5760,
    // 2 (x < 0, y <= 0) from 11520, the rest from 17280.
    static const int16_t kBase[18] = {17280, 11520, 17280, 11520, 5760, 11520,   // x < 0
                                      17280, 23040, 17280, 23040, 5760, 11520,   // x = 0
                                      17280, 23040, 5760, 0, 5760, 0};           // x > 0
    static const int8_t kSign[18] = {-1, 1, -1, 1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, -1, 1, -1, 1};
    const int sx = (x > 0) - (x < 0) + 1, sy = (y > 0) - (y < 0) + 1;
    const int index = 2 * (3 * sx + sy) + (yMinor ? 1 : 0);
    int32_t r = kBase[index] + kSign[index] * t;
    r -= kQmscFullCircle & -static_cast<int32_t>(r >= kQmscFullCircle);
    return static_cast<int16_t>(r);
}

int32_t QMSC_InvSqrt(int32_t a, int16_t* e) {
    if (a < 1) {
        *e = 0;
        return 0x40000000;
    }
    int16_t n = QMSC_Norm32(a);
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(a) << n);
    if ((n & 1) == 0) v >>= 1;
    int16_t exp = static_cast<int16_t>(((30 - n) >> 1) + 1);
    int32_t i = (v >> 25) - 16;
    int32_t frac = (v >> 10) & 0x7FFF;
    int32_t ti = QMSC_InvSqrtTable[i];
    int32_t tn = i + 1 < 49 ? QMSC_InvSqrtTable[i + 1] : QMSC_InvSqrtTable[48];
    int64_t m = (static_cast<int64_t>(ti) * 32768 - static_cast<int64_t>(frac) * (ti - tn)) << 1;
    *e = exp;
    return static_cast<int32_t>(m >> exp);
}

namespace {

constexpr int kFactorShift = 16;   // factor entries in 1/65536
constexpr int kGuardBits = 8;      // extra bits carried through the substitution
constexpr int kSolutionShift = 13; // the solution's own scale

int64_t isqrt64(int64_t v) {
    if (v <= 0) return 0;
    // Exact floor of the root: the estimate is corrected by whole steps.
    // Roots of int64 values stay below 2^32, so their squares fit uint64
    // and the checks need no division.
    const uint64_t u = static_cast<uint64_t>(v);
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
    while (r > 0 && r * r > u) --r;
    while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= u) ++r;
    return static_cast<int64_t>(r);
}

int64_t clampWide(int64_t v) {
    constexpr int64_t kLimit = int64_t{1} << 37;
    return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v);
}

// num / den truncated, for den > 0. Below 2^53 the quotient of the doubles
// is within one of the truncated one, and the remainder settles it, which is
// far cheaper than a 64-bit division on a 32-bit target.
void divTrunc(int64_t num, int64_t den, int64_t* q, int64_t* r) {
    constexpr int64_t kExact = int64_t{1} << 53;
    if (num > -kExact && num < kExact && den < kExact) {
        int64_t qq = static_cast<int64_t>(static_cast<double>(num) / static_cast<double>(den));
        int64_t rr = num - qq * den;
        if (num >= 0) {
            if (rr < 0) {
                --qq;
                rr += den;
            } else if (rr >= den) {
                ++qq;
                rr -= den;
            }
        } else {
            if (rr > 0) {
                ++qq;
                rr -= den;
            } else if (rr <= -den) {
                --qq;
                rr += den;
            }
        }
        *q = qq;
        *r = rr;
        return;
    }
    *q = num / den;
    *r = num % den;
}

int64_t roundQuotient(int64_t num, int64_t den, int64_t q, int64_t r) {
    if (2 * (r < 0 ? -r : r) >= den) q += (num < 0) ? -1 : 1;
    return q;
}

int64_t divRound(int64_t num, int64_t den) { return roundQuotient(num, den, num / den, num % den); }

// The same by a pivot of the factor (positive, not a constant).
int64_t divRoundByPivot(int64_t num, int64_t den) {
    int64_t q, r;
    divTrunc(num, den, &q, &r);
    return roundQuotient(num, den, q, r);
}

}  // namespace

int16_t QMSC_FactorMatrix(const int16_t m[][3], int16_t n, QMSC_Factor* f) {
    if (n < 2 || n > 3) return 0;
    f->n = n;
    const int64_t one = int64_t{1} << kFactorShift;
    for (int j = 0; j < n; ++j) {
        int64_t d = static_cast<int64_t>(m[j][j]) * one * one;
        for (int k = 0; k < j; ++k) d -= f->l[j][k] * f->l[j][k];
        if (d < one * one) return 0;
        f->l[j][j] = isqrt64(d);
        for (int i = j + 1; i < n; ++i) {
            int64_t s = static_cast<int64_t>(m[i][j]) * one * one;
            for (int k = 0; k < j; ++k) s -= f->l[i][k] * f->l[j][k];
            f->l[i][j] = divRoundByPivot(s, f->l[j][j]);
        }
    }
    return 1;
}

void QMSC_SolveFactored(const QMSC_Factor* f, const int16_t b[], int16_t x[]) {
    const int n = f->n;
    const int64_t one = int64_t{1} << kFactorShift;
    int64_t y[3], z[3];
    for (int i = 0; i < n; ++i) {
        int64_t s = static_cast<int64_t>(b[i]) * one * (int64_t{1} << (kSolutionShift + kGuardBits));
        for (int k = 0; k < i; ++k) s -= f->l[i][k] * y[k];
        y[i] = clampWide(divRoundByPivot(s, f->l[i][i]));
    }
    for (int i = n - 1; i >= 0; --i) {
        int64_t s = y[i] * one;
        for (int k = i + 1; k < n; ++k) s -= f->l[k][i] * z[k];
        z[i] = clampWide(divRoundByPivot(s, f->l[i][i]));
    }
    for (int i = 0; i < n; ++i) x[i] = QMSC_Sat16(divRound(z[i], int64_t{1} << kGuardBits));
}
