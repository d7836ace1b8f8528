/*
 * Pins down the integer arithmetic of points, sizes and rectangles with small values worked out by
 * hand. The tests go from operators on points and sizes to questions about a rectangle, then to
 * combining two rectangles and moving single edges. Several cases fix what happens at the borders:
 * null rectangle pointers, shared edges, swapped sides, and calls that leave their target as it
 * was.
 */
#include <gtest/gtest.h>

#include <climits>

#include "VGeometry.h"

using namespace zmengine;

namespace {
// Uses EXPECT and not ASSERT, so one failure still reports the other edges.
void ExpectRect(const _VRect& r, int l, int t, int rt, int b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rt);
    EXPECT_EQ(r.bottom, b);
}
}  // namespace

TEST(CVPoint, ConstructionAndArithmetic) {
    // The low half becomes x and the high half y, each read as a signed 16-bit value, so 0xFFFF is
    // -1.
    CVPoint packed(static_cast<unsigned long>(0xFFFF0001u));
    EXPECT_EQ(packed.x, 1);
    EXPECT_EQ(packed.y, -1);
    CVPoint p(3, 4);
    CVSize d = p - CVPoint(1, 1);
    EXPECT_EQ(d.cx, 2);
    EXPECT_EQ(d.cy, 3);
    EXPECT_TRUE((p + CVSize(1, 1)) == CVPoint(4, 5));
    EXPECT_TRUE((p - CVSize(1, 1)) == CVPoint(2, 3));
    EXPECT_TRUE(-p == CVPoint(-3, -4));
    p += CVPoint(1, 1);
    p -= CVSize(2, 2);
    EXPECT_TRUE(p == CVPoint(2, 3));
    EXPECT_TRUE(p != CVPoint(2, 4));
    CVPoint wrap(INT_MAX, 0);
    // Expects the sum to wrap around from the largest int to the smallest.
    wrap.Offset(1, 0);
    EXPECT_EQ(wrap.x, INT_MIN);
    CVRect r(0, 0, 2, 2);
    ExpectRect(p + static_cast<const _VRect*>(r), 2, 3, 4, 5);
    ExpectRect(p - static_cast<const _VRect*>(r), -2, -3, 0, -1);
    // A null rectangle gives an all-zero result, not one placed at the point.
    ExpectRect(p + static_cast<const _VRect*>(nullptr), 0, 0, 0, 0);
    CVSize s(5, 6);
    EXPECT_TRUE((s + CVPoint(1, 1)) == CVPoint(6, 7));
    // The size is taken away from the point, not the reverse: 1 - 5 and 1 - 6.
    EXPECT_TRUE((s - CVPoint(1, 1)) == CVPoint(-4, -5));
    EXPECT_TRUE((s + CVSize(1, 1)) == CVSize(6, 7));
    ExpectRect(s - static_cast<const _VRect*>(r), -5, -6, -3, -4);
}

TEST(CVRect, Queries) {
    CVRect r(0, 0, 10, 10);
    // The right edge lies outside the rectangle, while the left and top edges belong to it.
    EXPECT_FALSE(r.PtInRect(CVPoint(10, 0)));
    EXPECT_TRUE(r.PtInRect(CVPoint(0, 0)));
    EXPECT_TRUE(CVRect(0, 0, 5, 5).CenterPoint() == CVPoint(2, 2));
    EXPECT_TRUE(CVRect(-5, -5, 0, 0).CenterPoint() == CVPoint(-2, -2));  // truncates
    CVRect reversed(10, 0, 0, 10);
    // Sides in the wrong order do not make a rectangle empty, but a width of zero does, as the
    // case with left and right both 3 shows.
    EXPECT_FALSE(reversed.IsRectEmpty());
    reversed.NormalizeRect();
    ExpectRect(reversed, 0, 0, 10, 10);
    EXPECT_TRUE(CVRect(3, 1, 3, 9).IsRectEmpty());
    EXPECT_TRUE(CVRect().IsRectNull());
    EXPECT_EQ(r.Size().cx, 10);
    EXPECT_TRUE(r.EqualRect(r));
    EXPECT_FALSE(r.EqualRect(nullptr));
    // The order of arguments matters: the small rectangle lying within the large one gives true,
    // and the same two swapped give false.
    EXPECT_TRUE(CVRect::IsEqual(CVRect(1, 1, 2, 2), r));
    EXPECT_FALSE(CVRect::IsEqual(r, CVRect(1, 1, 2, 2)));
    CVRect fromSize(CVPoint(1, 2), CVSize(3, 4));
    ExpectRect(fromSize, 1, 2, 4, 6);
    ExpectRect(CVRect(static_cast<const _VRect*>(nullptr)), 0, 0, 0, 0);
}

TEST(CVRect, IntersectUnionAndSubtract) {
    const CVRect a(0, 0, 10, 10);
    EXPECT_FALSE(CVRect::IsIntersect(a, CVRect(10, 0, 20, 10)));
    EXPECT_FALSE(CVRect::IsIntersect(a, nullptr));
    CVRect i(7, 7, 7, 7);
    EXPECT_EQ(i.IntersectRect(a, CVRect(5, 5, 20, 20)), 1);
    ExpectRect(i, 5, 5, 10, 10);
    // Rectangles that share only an edge do not intersect. The call returns 0 and leaves the
    // earlier result in place, so callers must look at the return value.
    EXPECT_EQ(i.IntersectRect(a, CVRect(10, 0, 20, 10)), 0);
    ExpectRect(i, 5, 5, 10, 10);
    CVRect u;
    // The empty rectangle is left out of the union, or its zeros would pull left and top down to
    // 0.
    EXPECT_EQ(u.UnionRect(CVRect(), CVRect(1, 1, 2, 2)), 1);
    ExpectRect(u, 1, 1, 2, 2);
    EXPECT_EQ(u.UnionRect(CVRect(0, 0, 1, 1), CVRect(5, 5, 6, 6)), 1);
    ExpectRect(u, 0, 0, 6, 6);
    EXPECT_EQ(u.UnionRect(nullptr, a), 0);
    struct Case {
        CVRect cut;
        int l, t, r, b, result;
    } cases[] = {
        {CVRect(0, 0, 10, 4), 0, 4, 10, 10, 1},   // top strip
        {CVRect(0, 0, 3, 10), 3, 0, 10, 10, 1},   // left strip
        {CVRect(0, 6, 10, 10), 0, 0, 10, 6, 1},   // bottom strip
        {CVRect(8, 0, 10, 10), 0, 0, 8, 10, 1},   // right strip
        {CVRect(0, 0, 20, 20), 0, 0, 10, 10, 1},  // covers all corners: unchanged
        {CVRect(2, 2, 4, 4), 0, 0, 10, 10, 1},    // inside: unchanged
        {CVRect(0, 0, 10, 10), 0, 0, 10, 10, 1},
    };
    // Only a cut that takes off a whole side shortens the rectangle. Otherwise it comes back
    // unchanged, still with result 1, even when the cut covers it completely.
    for (const Case& c : cases) {
        CVRect s;
        EXPECT_EQ(s.SubtractRect(a, c.cut), c.result);
        ExpectRect(s, c.l, c.t, c.r, c.b);
    }
    CVRect s;
    EXPECT_EQ(s.SubtractRect(nullptr, a), 0);
}

TEST(CVRect, InflateDeflateAndOffset) {
    CVRect r(0, 0, 10, 10);
    r.InflateRect(1, 2);
    ExpectRect(r, -1, -2, 11, 12);
    // Takes one amount per side: -1 + 1, -2 + 2, 11 - 3 and 12 - 4.
    r.DeflateRect(1, 2, 3, 4);
    ExpectRect(r, 0, 0, 8, 8);
    r += static_cast<const _VRect*>(nullptr);
    ExpectRect(r, 0, 0, 8, 8);
    r.OffsetRect(CVPoint(1, 1));
    ExpectRect(r, 1, 1, 9, 9);
    r -= CVSize(1, 1);
    ExpectRect(r, 0, 0, 8, 8);
    // Adding a rectangle pushes each side outwards by its own amount, and subtracting pulls the
    // sides in. The conversion operator is called by name to reach the pointer overload.
    ExpectRect(r + CVRect(1, 1, 1, 1).operator const _VRect*(), -1, -1, 9, 9);
    ExpectRect(r - CVRect(1, 1, 1, 1), 1, 1, 7, 7);
    // Unlike +=, which leaves r alone on null, the binary operator returns an all-zero rectangle.
    ExpectRect(r - static_cast<const _VRect*>(nullptr), 0, 0, 0, 0);
    CVRect::SwapLeftRight(nullptr);
    r.SwapTopBottom();
    ExpectRect(r, 0, 8, 8, 0);
}
