#include "FixedPointMath.h"

#include <cmath>

namespace {

// Floor of the square root of n < 2^62: the double root is within one of
// it, and the integer checks make it exact.
uint64_t isqrt62(uint64_t n)
{
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) {
        --r;
    }
    while ((r + 1) * (r + 1) <= n) {
        ++r;
    }
    return r;
}

int leadingZeros64(uint64_t v)
{
    return v == 0 ? 64 : __builtin_clzll(v);
}

int32_t saturate32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Shift a non-negative 64-bit magnitude by `shift` (left when positive)
// and saturate it into 0 .. 2^31.
uint64_t shiftMagnitude(uint64_t v, int shift)
{
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    if (shift >= 0) {
        if (v != 0 && (shift >= 63 || leadingZeros64(v) <= shift + 32)) {
            return kLimit;
        }
        v <<= shift;
    } else {
        v = -shift >= 64 ? 0 : v >> -shift;
    }
    return v > kLimit ? kLimit : v;
}

}  // namespace

extern "C" {

uint32_t Fixed_SqrtBits(uint32_t x, int32_t iterations)
{
    // Once every bit of x is in, the digit loop is the exact floor root of
    // x followed by zero bit pairs.
    if (iterations >= 15 && iterations <= 30) {
        return static_cast<uint32_t>(isqrt62(static_cast<uint64_t>(x) << (2 * (iterations + 1) - 32)));
    }
    // The remainder can pass 32 bits on the last steps; a wider register
    // keeps it exact.
    uint64_t r = 0;
    uint64_t rem = 0;
    for (int32_t i = 0; i <= iterations; ++i) {
        rem = (rem << 2) | (x >> 30);
        x <<= 2;
        const uint64_t t = 4 * r + 1;
        if (rem >= t) {
            rem -= t;
            r = 2 * r + 1;
        } else {
            r = 2 * r;
        }
    }
    return static_cast<uint32_t>(r);
}

int32_t Fixed_Sqrt(int32_t x, int32_t q)
{
    if ((q & 1) == 0) {
        return static_cast<int32_t>(Fixed_SqrtBits(static_cast<uint32_t>(x) & 0x7fffffffu, q / 2 + 15));
    }
    const uint32_t r = Fixed_SqrtBits(static_cast<uint32_t>(x) << 1, (q + 1) / 2 + 15);
    return static_cast<int32_t>((r >> 1) & 0x7fffffffu);
}

int32_t NR_Div(int32_t numerator, int32_t denominator, int32_t q)
{
    if (numerator == 0 || denominator == 0) {
        return 0;
    }
    const bool negative = (numerator < 0) != (denominator < 0);
    const uint64_t num = numerator < 0 ? uint64_t{0} - static_cast<uint32_t>(numerator) : static_cast<uint32_t>(numerator);
    const uint64_t den = denominator < 0 ? uint64_t{0} - static_cast<uint32_t>(denominator)
                                         : static_cast<uint32_t>(denominator);
    const uint32_t num32 = static_cast<uint32_t>(num);
    const uint32_t den32 = static_cast<uint32_t>(den);
    // d: the denominator normalised into [0.5, 1) as Q32.
    const int s = __builtin_clz(den32);
    const uint64_t d = static_cast<uint64_t>(den32) << s;
    // r ~ 1/d in Q30, from the linear estimate 48/17 - 32/17 d and three
    // Newton-Raphson steps r = r (2 - d r).
    constexpr uint64_t k48over17 = 3031741621u;  // 48/17 * 2^30
    constexpr uint64_t k32over17 = 2021161080u;  // 32/17 * 2^30
    uint64_t r = k48over17 - ((k32over17 * d) >> 32);
    for (int step = 0; step < 3; ++step) {
        const uint64_t dr = (d * r) >> 32;  // Q30
        const uint64_t e = (uint64_t{2} << 30) - dr;
        r = (r * e) >> 30;
    }
    // num / den = num * r * 2^(s - 62); in Qq that is one more 2^q.
    const uint64_t product = static_cast<uint64_t>(num32) * r;
    const uint64_t magnitude = shiftMagnitude(product, q + s - 62);
    const int64_t signedValue = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return saturate32(signedValue);
}

int32_t log10_fixed64(int64_t x, int32_t q_in, int32_t q_out)
{
    if (x <= 0) {
        return INT32_MIN;
    }
    // x = m * 2^e with m in [1, 2) as Q30.
    const int msb = 63 - leadingZeros64(static_cast<uint64_t>(x));
    const uint64_t m = msb >= 30 ? static_cast<uint64_t>(x) >> (msb - 30) : static_cast<uint64_t>(x) << (30 - msb);
    // ln m = 2 (z + z^3/3 + ... + z^11/11), z = (m - 1) / (m + 1) in [0, 1/3).
    constexpr int64_t kOne = int64_t{1} << 30;
    const int64_t z = static_cast<int64_t>(((m - kOne) << 30) / (m + kOne));
    const int64_t z2 = (z * z) >> 30;
    int64_t series = 0;
    for (int k = 11; k >= 1; k -= 2) {
        series = ((series * z2) >> 30) + kOne / k;
    }
    const int64_t lnM = 2 * ((series * z) >> 30);  // Q30
    // log10 x = (e - q_in) log10 2 + ln m log10 e, formed in Q30.
    constexpr int64_t kLog10Of2 = 323228497;   // log10(2) * 2^30
    constexpr int64_t kLog10OfE = 466320149;   // log10(e) * 2^30
    const int64_t value = static_cast<int64_t>(msb - q_in) * kLog10Of2 + ((lnM * kLog10OfE) >> 30);
    // Q30 to Q(q_out), rounding to nearest.
    const int shift = q_out - 30;
    if (shift >= 0) {
        if (shift > 30) {
            return value > 0 ? INT32_MAX : (value < 0 ? INT32_MIN : 0);
        }
        const int64_t limit = INT64_MAX >> shift;
        if (value > limit || value < -limit) {
            return value > 0 ? INT32_MAX : INT32_MIN;
        }
        return saturate32(value * (int64_t{1} << shift));
    }
    if (-shift >= 62) {
        return 0;
    }
    return saturate32((value + (int64_t{1} << (-shift - 1))) >> -shift);
}

int32_t log10_fixed(int32_t x, int32_t q_in, int32_t q_out)
{
    return log10_fixed64(x, q_in, q_out);
}

}  // extern "C"
