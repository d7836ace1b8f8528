#ifndef COMPASS_QMSC_MATH_H
#define COMPASS_QMSC_MATH_H

#include <cmath>
#include <cstdint>

// Fixed-point kernels of the compass algorithm. Angles are in 1/64 degree
// (5760 = 90 degrees, 23040 = 360 degrees); sines and ratios are Q15.

constexpr int32_t kQmscFullCircle = 23040;
constexpr int32_t kQmscQuarter = 5760;

extern const int16_t QMSC_SinTable[91];      // [k]: angle k - 0.5 degrees, k = 1..90
extern const int16_t QMSC_TanTable[46];      // [k]: angle k - 0.5 degrees, k = 1..45
extern const int16_t QMSC_InvSqrtTable[49];  // [i]: 1 / sqrt(1 + i/16)

int16_t QMSC_Sin(int16_t a);
int16_t QMSC_Cos(int16_t a);
int16_t QMSC_AtanRatio(int16_t r);
int16_t QMSC_Atan2(int16_t x, int16_t y);
int32_t QMSC_InvSqrt(int32_t a, int16_t* e);
int16_t QMSC_DivNorm(int16_t a, int16_t b, int16_t* e);

// The small kernels are inline: every angle and fit calls them many times.

inline int16_t QMSC_ISqrt(int32_t a) {
    if (a < 0) return 0;
    // The floor of the root, as the digit-by-digit method gives it. For a
    // below 2^31 the correctly rounded double root is never rounded up to
    // the next integer (it stays at least 1/(2 sqrt a) below it, far more
    // than the rounding step), so truncating it is exact.
    return static_cast<int16_t>(static_cast<int32_t>(std::sqrt(static_cast<double>(a))));
}

// Angles of a moving device fall on either side of each bound at random, so
// the bounds are applied with masks rather than branches.
inline int16_t QMSC_WrapAngle(int32_t a, int16_t signed_range) {
    // Most angles arrive already in [0, 23040): no remainder is needed.
    int32_t w = static_cast<uint32_t>(a) < static_cast<uint32_t>(kQmscFullCircle) ? a : a % kQmscFullCircle;
    w += kQmscFullCircle & -static_cast<int32_t>(w < 0);
    w -= kQmscFullCircle & -static_cast<int32_t>(signed_range == 1 && w > 11519);
    return static_cast<int16_t>(w);
}

int16_t QMSC_DivQ15Restoring(int16_t a, int16_t b);
inline int16_t QMSC_DivQ15(int16_t a, int16_t b) {
    // Within its range (0 <= a < b) the restoring division is the floor of
    // the quotient.
    if (a >= 0 && a < b) return static_cast<int16_t>((static_cast<int32_t>(a) << 15) / b);
    return QMSC_DivQ15Restoring(a, b);
}

// Leading zero bits of a non-zero 32-bit value.
inline int QMSC_LeadingZeros(uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clz(v);
#else
    int n = 0;
    while ((v & 0x80000000u) == 0) {
        v <<= 1;
        ++n;
    }
    return n;
#endif
}

inline int16_t QMSC_Norm16(int16_t a) {
    if (a == 0 || a == -1) return 15;
    uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
    return static_cast<int16_t>(QMSC_LeadingZeros(v) - 17);
}

inline int16_t QMSC_Norm32(int32_t a) {
    if (a == 0 || a == -1) return 31;
    uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
    return static_cast<int16_t>(QMSC_LeadingZeros(v) - 1);
}

inline int16_t QMSC_Abs16(int16_t a) {
    if (a == -32768) return 32767;
    return static_cast<int16_t>(a < 0 ? -a : a);
}

// Cholesky factor of a symmetric positive n x n system (n = 2 or 3, rows of
// three entries). The factor keeps its entries in 1/65536 units and the
// reciprocal square root of each pivot. 1 on success, 0 on a pivot below 1.
struct QMSC_Factor {
    int16_t n;
    int64_t l[3][3];
};
int16_t QMSC_FactorMatrix(const int16_t m[][3], int16_t n, QMSC_Factor* factor);
// Solves A x = b with the factor of A; x comes out in units of 2^-13.
void QMSC_SolveFactored(const QMSC_Factor* factor, const int16_t b[], int16_t x[]);

// Saturation to the int16 range.
inline int16_t QMSC_Sat16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

#endif
