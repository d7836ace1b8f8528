/*
 * Checks the fixed-point square root, division and base-10 logarithm on raw integers that carry a
 * count of fractional bits. Roots must match bit for bit, both in a small table and in rows read
 * from kernel_vectors.txt, while quotients and logarithms are compared with double arithmetic
 * within a small tolerance. Zero, negative and overflowing arguments have fixed answers of their
 * own. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "FixedPointMath.h"
#include "VectorFile.h"

namespace {

TEST(FixedSqrt, KnownValues)
{
    struct Case {
        int32_t x, q, expected;
    };
    // The root keeps the Q of its input, so for x >= 0 the raw result is sqrt(x * 2^q) rounded
    // down: 2^30 in Q31 gives sqrt(2^61), about 1518500249.98, stored as 0x5a827999.
    const Case cases[] = {
        {0x40000000, 30, 0x40000000},  // sqrt(1.0) in Q30
        {0x10000000, 30, 0x20000000},  // sqrt(0.25)
        {0, 30, 0},
        {0x10000000, 28, 0x10000000},  // sqrt(1.0) in Q28
        {0x40000000, 28, 0x20000000},  // sqrt(4.0) = 2.0 in Q28
        {1 << 29, 29, 1 << 29},        // odd q: sqrt(1.0) in Q29
        {1 << 30, 31, 0x5a827999},     // sqrt(0.5) in Q31
        {81, 0, 9},
        {-4, 0, static_cast<int32_t>(Fixed_SqrtBits(0x7ffffffc, 15))},  // sign bit dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fixed_Sqrt(c.x, c.q), c.expected) << c.x << " Q" << c.q;
    }
}

TEST(FixedSqrt, MatchesTheExactIntegerRootOnRandomValues)
{
    int rows = 0;
    for (const auto& line : svktest::readVectorFile("kernel_vectors.txt")) {
        if (line.tag != "sqrt") {
            continue;
        }
        ++rows;
        const auto x = static_cast<int32_t>(line.integer(0));
        const auto q = static_cast<int32_t>(line.integer(1));
        EXPECT_EQ(Fixed_Sqrt(x, q), static_cast<int32_t>(line.integer(2))) << x << " Q" << q;
    }
    // Without this, a file that holds no sqrt rows would pass with nothing checked.
    EXPECT_GT(rows, 0);
}

TEST(FixedSqrt, BitsConsumesTheWordThenZeros)
{
    // 15 iterations = 16 steps = exactly the 32 bits of x.
    EXPECT_EQ(Fixed_SqrtBits(144, 15), 12u);
    EXPECT_EQ(Fixed_SqrtBits(0xffffffffu, 15), 65535u);
    // One more step appends two zero bits: sqrt(4x) = 2 sqrt(x).
    EXPECT_EQ(Fixed_SqrtBits(144, 16), 24u);
}

TEST(NRDiv, AgreesWithDivisionToAFewLsb)
{
    struct Case {
        int32_t n, d, q;
    };
    const Case cases[] = {
        {1 << 28, 3 << 28, 28}, {-(1 << 20), 7 << 20, 30}, {12345, -678, 16}, {-5, -7, 31},
        {INT32_MIN, 3, 0},     {1000000, 1, 8},            {1, INT32_MAX, 31},
    };
    for (const Case& c : cases) {
        const double exact = static_cast<double>(c.n) / c.d * std::ldexp(1.0, c.q);
        const double clamped = std::fmin(std::fmax(exact, INT32_MIN), INT32_MAX);
        const int32_t got = NR_Div(c.n, c.d, c.q);
        // The allowance grows with the quotient: INT32_MIN / 3 in Q0 is about -715827883, which
        // allows some 7 units plus the fixed 2.
        EXPECT_NEAR(got, clamped, std::fabs(clamped) * 1e-8 + 2.0) << c.n << "/" << c.d << " Q" << c.q;
    }
    EXPECT_EQ(NR_Div(0, 5, 10), 0);
    // A zero divisor gives 0, not a saturated value.
    EXPECT_EQ(NR_Div(5, 0, 10), 0);
    EXPECT_EQ(NR_Div(1 << 30, 1, 30), INT32_MAX);  // saturates
    EXPECT_EQ(NR_Div(-(1 << 30), 1, 30), INT32_MIN);
}

TEST(Log10Fixed, AgreesWithTheFloatingLogarithm)
{
    struct Case {
        int64_t x;
        int32_t qIn, qOut;
    };
    const Case cases[] = {
        {1 << 30, 30, 24}, {10 << 20, 20, 24}, {1, 0, 24},         {3, 31, 24},
        {INT32_MAX, 0, 26}, {int64_t{1} << 62, 0, 24}, {123456789, 16, 28}, {7, 3, 16},
    };
    for (const Case& c : cases) {
        const double exact = std::log10(static_cast<double>(c.x) / std::ldexp(1.0, c.qIn)) * std::ldexp(1.0, c.qOut);
        // Of these inputs 2^62 alone exceeds INT32_MAX, so it is the one that exercises the 64-bit
        // version.
        const int32_t got = c.x <= INT32_MAX ? log10_fixed(static_cast<int32_t>(c.x), c.qIn, c.qOut)
                                             : log10_fixed64(c.x, c.qIn, c.qOut);
        EXPECT_NEAR(got, exact, std::ldexp(1.0, c.qOut) * 2e-7 + 1.0) << c.x << " Q" << c.qIn;
    }
    EXPECT_EQ(log10_fixed(0, 10, 10), INT32_MIN);
    EXPECT_EQ(log10_fixed(-5, 10, 10), INT32_MIN);
}

}  // namespace
