/*
 * Checks the element-wise vector kernels (shifts, copy, add, multiplies) and the two-word bit
 * count for exact results. The emphasis is on what happens at the edges of int32: shifts and
 * additions wrap or run out of bits, while the scalar multiply saturates. Multiplies are also
 * compared with reference rows from kernel_vectors.txt, one element at a time.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "VectorFile.h"
#include "VectorOps.h"

namespace {

TEST(VectorOps, RightShiftIsArithmeticAndSaturatesLargeShifts)
{
    struct Case {
        int32_t x, shift, expected;
    };
    // Results round toward minus infinity, so -257 >> 8 is -2 while -256 >> 8 is -1. C++ leaves
    // shifts of 32 or more undefined, so the kernel must handle them itself: only the sign
    // remains, -1 or 0.
    const Case cases[] = {
        {-5, 40, -1}, {5, 40, 0},  {-5, 32, -1},       {INT32_MIN, 31, -1}, {INT32_MAX, 31, 0},
        {-5, 1, -3},  {256, 8, 1}, {-256, 8, -1},      {-257, 8, -2},       {77, 0, 77},
    };
    for (const Case& c : cases) {
        // Odd lengths cover both the four-at-a-time part and the rest.
        std::vector<int32_t> src(7, c.x), dst(7, 0);
        Vector_Rshift(dst.data(), src.data(), 7, c.shift);
        EXPECT_EQ(dst, std::vector<int32_t>(7, c.expected)) << c.x << " >> " << c.shift;
    }
}

TEST(VectorOps, LeftShiftWrapsWithoutSaturation)
{
    std::vector<int32_t> src = {0x00800000, -1, 0x7fffffff, 3}, dst(4);
    Vector_Lshift(dst.data(), src.data(), 4, 8);
    // Bits pushed out at the top are lost: 0x7fffffff << 8 is 0xffffff00, which reads as -256.
    EXPECT_EQ(dst, (std::vector<int32_t>{INT32_MIN, -256, -256, 768}));
    Vector_Lshift(dst.data(), src.data(), 4, 32);
    EXPECT_EQ(dst, std::vector<int32_t>(4, 0));
}

TEST(VectorOps, CopyAndAdd)
{
    std::vector<int32_t> src(19);
    for (int i = 0; i < 19; ++i) {
        src[i] = i * 1000003 - 7;
    }
    std::vector<int32_t> dst(19, 0);
    Vector_Copy(dst.data(), src.data(), 19);
    EXPECT_EQ(dst, src);
    Vector_Copy(dst.data(), src.data(), 0);
    EXPECT_EQ(dst, src);

    const std::vector<int32_t> a = {INT32_MAX, INT32_MIN, 5}, b = {1, -1, -7};
    std::vector<int32_t> sum(3);
    Vector_Add(sum.data(), a.data(), b.data(), 3);
    // The sum wraps modulo 2^32, so INT32_MAX + 1 comes out as INT32_MIN.
    EXPECT_EQ(sum, (std::vector<int32_t>{INT32_MIN, INT32_MAX, -2}));
}

TEST(VectorOps, MultipliesMatchTheReference)
{
    int rows = 0;
    for (const auto& line : svktest::readVectorFile("kernel_vectors.txt")) {
        if (line.tag != "mpy") {
            continue;
        }
        ++rows;
        const auto a = static_cast<int32_t>(line.integer(0));
        const auto b = static_cast<int32_t>(line.integer(1));
        const auto q = static_cast<int32_t>(line.integer(2));
        int32_t hi = 0, scaled = 0;
        Vector_Vector_Mpy(&hi, &a, &b, 1);
        Vector_Scalar_Mpy(&scaled, &a, b, 1, q);
        // A row holds a, b, q and then the two expected products; the first does not depend on q.
        EXPECT_EQ(hi, line.integer(3)) << a << " * " << b;
        EXPECT_EQ(scaled, line.integer(4)) << a << " * " << b << " Q" << q;
    }
    EXPECT_GT(rows, 0);
}

TEST(VectorOps, ScalarMultiplySaturatesTheOneOverflowingProduct)
{
    const int32_t src[4] = {INT32_MIN, INT32_MIN, 1 << 30, -(1 << 30)};
    int32_t dst[4];
    Vector_Scalar_Mpy(dst, src, INT32_MIN, 4, 31);  // -1.0 in Q31
    // (-2^31 * -2^31) >> 31 is 2^31, one more than int32 can hold, so it is clamped.
    EXPECT_EQ(dst[0], INT32_MAX);
    EXPECT_EQ(dst[1], INT32_MAX);
    EXPECT_EQ(dst[2], -(1 << 30));
    EXPECT_EQ(dst[3], 1 << 30);
    // Q28 gain 2.0: twice the input.
    const int32_t x = 1000;
    int32_t y;
    Vector_Scalar_Mpy(&y, &x, 2 << 28, 1, 28);
    EXPECT_EQ(y, 2000);
}

TEST(VectorOps, NumberOfOnesCountsBothWords)
{
    EXPECT_EQ(GetNumberOfOnes(0x3f, 0), 6u);
    EXPECT_EQ(GetNumberOfOnes(0, 0), 0u);
    EXPECT_EQ(GetNumberOfOnes(0xffffffffu, 0xffffffffu), 64u);
    EXPECT_EQ(GetNumberOfOnes(0x6, 0x80000000u), 3u);
}

}  // namespace
