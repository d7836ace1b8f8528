/*
 * Tests the geometry routines: line simplification, nearest point on a segment, clipping against a
 * box, and distance on the globe. Inputs are written as plain vectors, turned into engine arrays
 * by Line, and turned back by Points so that Same can compare them exactly. Expected values come
 * either from small tables worked out by hand or from reference files read through LoadRefRows.
 * The clipping tests share the box kBox, and each test builds its own geometry, so they can run in
 * any order.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <vector>

#include "GeoAlgorithm.h"
#include "RefTable.h"

using namespace zmengine;

namespace {

// SetAtGrow writes at index GetSize(), one past the last point, so the array grows in input order
// and an empty vector gives an empty array.
CVPointArray Line(const std::vector<_VPoint>& pts) {
    CVPointArray a;
    for (const _VPoint& p : pts) a.SetAtGrow(a.GetSize(), p);
    return a;
}

std::vector<_VPoint> Points(const CVPointArray& a) {
    std::vector<_VPoint> v;
    for (int i = 0; i < a.GetSize(); ++i) v.push_back(a[i]);
    return v;
}

// Order counts as well as content. The sizes are compared first because the loop indexes both
// vectors by the length of a.
bool Same(const std::vector<_VPoint>& a, const std::vector<_VPoint>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Both axes run from 0 to 1000, so the clipped ends expected below have a 0 or a 1000 wherever a
// line was cut.
const tagMBR kBox = {0, 0, 1000, 1000};

}  // namespace

TEST(DouglasPeucker, MatchesReference) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("dp_reference.txt", "dp");
    // Without a minimum row count, an empty list would skip the loop and the test would pass
    // having compared nothing.
    ASSERT_GE(rows.size(), 15u);
    for (const zmtest::RefRow& r : rows) {
        const double tol = r.d(1);
        // A row holds the tolerance in field 1, the input count n in field 2, n coordinate pairs,
        // the output count m and m pairs. With n = 3 the pairs fill fields 3 to 8, m is field 9
        // and the expected points start at 10.
        size_t k = 2;
        const long long n = r.i(k++);
        std::vector<_VPoint> in;
        for (long long i = 0; i < n; ++i, k += 2) in.push_back(_VPoint{int32_t(r.i(k)), int32_t(r.i(k + 1))});
        const long long m = r.i(k++);
        std::vector<_VPoint> want;
        for (long long i = 0; i < m; ++i, k += 2) want.push_back(_VPoint{int32_t(r.i(k)), int32_t(r.i(k + 1))});

        CVPointArray out;
        EXPECT_EQ(douglas_peucker(Line(in), out, tol), m) << "tolerance " << tol << ", " << n << " points";
        EXPECT_TRUE(Same(Points(out), want)) << "tolerance " << tol << ", " << n << " points";
    }
}

TEST(DouglasPeucker, TwoKeptPointsComeBackAsThree) {
    CVPointArray out;
    ASSERT_EQ(douglas_peucker(Line({{0, 0}, {500, 500}}), out, 4.0), 3);
    EXPECT_TRUE(Same(Points(out), {{0, 0}, {500, 500}, {500, 500}}));

    // The 50 points lie on one line, so only the ends survive: 49 * 1000 = 49000 and 49 * 10 =
    // 490. The array out is reused, which also shows that earlier results are replaced.
    std::vector<_VPoint> straight;
    for (int i = 0; i < 50; ++i) straight.push_back(_VPoint{i * 1000, i * 10});
    ASSERT_EQ(douglas_peucker(Line(straight), out, 4.0), 3);
    EXPECT_TRUE(Same(Points(out), {{0, 0}, {49000, 490}, {49000, 490}}));

    // Fewer than two points make no line, and the call answers -1 instead of a count.
    EXPECT_EQ(douglas_peucker(Line({{1, 1}}), out, 4.0), -1);
    EXPECT_EQ(douglas_peucker(Line({}), out, 4.0), -1);
}

namespace {

// A zig-zag whose amplitude shrinks by one unit a point: every split falls on
// the point right after the span's first, so a split per point.
std::vector<_VPoint> ShrinkingZigZag(int n) {
    // With n = 6000 the heights run -120000, 119990, -119980 and so on; the last is still 60010
    // from the axis, so the swings stay large to the end.
    std::vector<_VPoint> v;
    for (int i = 0; i < n; ++i) v.push_back(_VPoint{i * 10, (i % 2 ? 1 : -1) * (2 * n - i) * 10});
    return v;
}

// Carries the input to the thread and the result back. The initial -2 is neither a point count nor
// the -1 for short input, so a result that was never stored shows up.
struct SmallStackRun {
    CVPointArray in, out;
    int result = -2;
};

// The tolerance of 0.01 is small enough to keep every zig-zag point, which the expected count of n
// relies on.
void* RunDp(void* arg) {
    SmallStackRun* run = static_cast<SmallStackRun*>(arg);
    run->result = douglas_peucker(run->in, run->out, 0.01);
    return nullptr;
}

}  // namespace

// A thread with a small stack, like the Java threads the engine runs on: a
// split per point must not cost a stack frame per point.
TEST(DouglasPeucker, DeepSplitsRunOnASmallStack) {
    // 128 KB shared among 6000 points is about 21 bytes each, too little for a stack frame per
    // split.
    const int n = 6000;
    SmallStackRun run;
    run.in = Line(ShrinkingZigZag(n));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, RunDp, &run), 0);
    // The thread writes into run, which lives on this stack, so it must have ended before the
    // results are read.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.result, n);
    EXPECT_EQ(run.out.GetSize(), n);
}

TEST(DouglasPeucker, FirstOfEqualDistancesSplits) {
    // Points 1 and 3 lie equally far from the chord 0-4. Splitting at 1
    // leaves 2 and 3 close to the chord 1-4 (as splitting at 3 would leave 1
    // and 2 close to 0-3), so the kept set shows which of the two split.
    std::vector<_VPoint> in = {{0, 0}, {100, 100}, {200, 0}, {300, 100}, {400, 0}};
    // Every flag starts at 1 and the call clears those of dropped points; the outcome is in keep,
    // not in the return value.
    int keep[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(_douglas_peucker(Line(in), keep, 0, 4, 0.8), 0);
    EXPECT_EQ(keep[0], 1);
    EXPECT_EQ(keep[1], 1);
    EXPECT_EQ(keep[2], 0);
    EXPECT_EQ(keep[3], 0);
    EXPECT_EQ(keep[4], 1);
}

TEST(Distance2, NearestPointRules) {
    struct Case {
        _VPoint p, a, b;
        double d2;
        _VPoint nearest;
    } cases[] = {
        {{5, 5}, {0, 0}, {0, 0}, 50, {0, 0}},     // degenerate segment
        {{-3, 4}, {0, 0}, {10, 0}, 25, {0, 0}},   // before a
        {{13, 4}, {0, 0}, {10, 0}, 25, {10, 0}},  // past b
        {{5, 4}, {0, 0}, {10, 0}, 16, {5, 0}},    // foot of the perpendicular
        {{3, 7}, {0, 0}, {10, 10}, 8, {5, 5}},
        {{1, 0}, {0, 0}, {3, 3}, 0.5, {0, 0}},    // the foot (0.5, 0.5) truncated
    };
    // For (3, 7) the foot on the diagonal is (5, 5), giving 4 + 4 = 8. In the last row the
    // distance uses the exact foot, 0.25 + 0.25 = 0.5, although the reported point is cut to (0,
    // 0), from which it would be 1.
    for (const Case& c : cases) {
        MinDistResult r;
        const double d = _distance2(c.p, c.a, c.b, r);
        EXPECT_DOUBLE_EQ(d, c.d2);
        EXPECT_EQ(r.dist2, d);
        EXPECT_TRUE(r.nearest == c.nearest) << r.nearest.x << "," << r.nearest.y;
        EXPECT_TRUE(r.query == c.p);
    }
}

TEST(SmoothDp, LevelsAndParts) {
    EXPECT_DOUBLE_EQ(level_to_precision(0, SMOOTH_POWER_OF_TWO), 4.0);
    EXPECT_DOUBLE_EQ(level_to_precision(10, SMOOTH_POWER_OF_TWO), 4096.0);
    EXPECT_NEAR(level_to_precision(3, SMOOTH_LINEAR_LOG), 65 * 3 * std::log(2.6) + 100, 1e-9);
    EXPECT_NEAR(level_to_precision(3, SMOOTH_SQUARED_LOG), 2.6 * std::pow(3 * std::log(2.6), 2) + 100, 1e-9);
    // An unknown method leaves just the constant 100 that the two logarithmic formulas also add.
    EXPECT_DOUBLE_EQ(level_to_precision(3, static_cast<SmoothMethod>(7)), 100.0);

    CComplexPt in;
    in.SetType(VECTOR_LINE);
    CVPointArray one = Line({{1, 1}});
    CVPointArray bend = Line({{0, 0}, {100000, 0}, {100000, 100000}});
    in.AddPart(&one);
    in.AddPart(&bend);

    // Starts with one part, so that refused calls (levels 0 and 19, null input) can be seen to
    // leave the output alone.
    CComplexPt out(_VPoint{7, 7});
    EXPECT_EQ(smooth_dp(&in, 0, &out), 0);
    EXPECT_EQ(smooth_dp(&in, 19, &out), 0);
    EXPECT_EQ(smooth_dp(nullptr, 10, &out), 0);
    EXPECT_EQ(out.GetPartSize(), 1);
    // Level 18: 4 map units; the bend stays, the one-point part goes, and the
    // output keeps what it had.
    EXPECT_EQ(smooth_dp(&in, 18, &out), 2);
    // Part 0 is still the initial point, so the bend is part 1, and the 2 returned above counts
    // both.
    EXPECT_EQ(out.GetPartContentSize(1), 3);
    EXPECT_EQ(out.GetType(), VECTOR_POINT);
    // Level 1: 4 * 2^17 map units swallow the bend.
    CComplexPt coarse;
    // The corner lies about 70711 units from the chord, well under the tolerance of 524288.
    EXPECT_EQ(smooth_dp(&in, 1, &coarse), 1);
    EXPECT_TRUE(Same(Points(*coarse.GetPart(0)), {{0, 0}, {100000, 100000}, {100000, 100000}}));
}

TEST(LiangBarsky, CodesAndClippedEnds) {
    // The units digit of the code says that the first end was moved to the border, the tens digit
    // that the second was; 11 means both, 0 neither, and -1 that nothing is left.
    struct Case {
        _VPoint p0, p1;
        int code;
        _VPoint c0, c1;
    } cases[] = {
        {{100, 100}, {900, 500}, 0, {100, 100}, {900, 500}},
        {{-100, 1500}, {900, 1500}, -1, {-100, 1500}, {900, 1500}},   // parallel, outside
        {{-500, -500}, {-100, 2000}, -1, {-500, -500}, {-100, 2000}}, // misses
        {{-500, 500}, {500, 500}, 1, {0, 500}, {500, 500}},
        {{500, 500}, {500, 1500}, 10, {500, 500}, {500, 1000}},
        {{-500, 500}, {1500, 500}, 11, {0, 500}, {1000, 500}},
        {{-100, -100}, {1100, 1100}, 11, {0, 0}, {1000, 1000}},
        {{0, 0}, {1000, 0}, 0, {0, 0}, {1000, 0}},                    // along an edge
    };
    for (const Case& c : cases) {
        _VPoint c0, c1;
        EXPECT_EQ(liang_barsky(c.p0, c.p1, kBox, &c0, &c1), c.code) << c.p0.x << "," << c.p0.y;
        if (c.code >= 0) {
            EXPECT_TRUE(c0 == c.c0) << c0.x << "," << c0.y;
            EXPECT_TRUE(c1 == c.c1) << c1.x << "," << c1.y;
        }
    }
    struct Status {
        int code, entered, left;
    } st[] = {{1, 1, 0}, {10, 0, 1}, {11, 1, 1}, {0, 0, 0}, {-1, 0, 0}, {5, 0, 0}};
    for (const Status& s : st) {
        // Starting from 9 shows that both flags are written even for codes that set neither, such
        // as -1 and 5.
        int e = 9, l = 9;
        _get_status_(s.code, e, l);
        EXPECT_EQ(e, s.entered);
        EXPECT_EQ(l, s.left);
    }
}

TEST(LineClip, PolylinesAgainstABox) {
    struct Case {
        std::vector<_VPoint> in;
        int result;
        std::vector<_VPoint> out;
    } cases[] = {
        {{{100, 100}, {200, 200}, {300, 100}}, 3, {{100, 100}, {200, 200}, {300, 100}}},
        {{{100, 1500}, {900, 1500}, {900, 2000}}, 0, {}},
        // Starts inside and leaves once: the inside run and the exit point.
        {{{100, 100}, {200, 200}, {500, 200}, {500, 1500}, {600, 2000}}, 4, {{100, 100}, {200, 200}, {500, 200}, {500, 1000}}},
        // Crosses twice: both pieces in one array.
        {{{-500, 500}, {1500, 500}, {1500, 700}, {500, 700}, {500, 1500}},
         5, {{0, 500}, {1000, 500}, {1000, 700}, {500, 700}, {500, 1000}}},
        // Enters and ends inside.
        {{{-500, 500}, {500, 500}, {600, 600}}, 3, {{0, 500}, {500, 500}, {600, 600}}},
        {{{1, 1}}, -1, {}},
    };
    // The result is the number of points written. In the row that crosses twice, the first segment
    // gives two points, the second lies outside, the third gives two more and the last adds the
    // exit (500, 1000): five in all.
    for (const Case& c : cases) {
        CVPointArray in = Line(c.in), out;
        EXPECT_EQ(line_clip(&in, kBox, &out), c.result);
        if (c.result >= 0) {
            EXPECT_TRUE(Same(Points(out), c.out)) << c.in.size() << " points";
        }
    }
    CVPointArray out;
    // The cast picks the overload, since a bare nullptr would fit both the array and the complex
    // version.
    EXPECT_EQ(line_clip(static_cast<const CVPointArray*>(nullptr), kBox, &out), -1);

    CComplexPt g;
    g.SetType(VECTOR_LINE);
    CVPointArray a = Line(cases[2].in), b = Line(cases[1].in), c = Line({{5, 5}});
    g.AddPart(&a);
    g.AddPart(&b);
    CComplexPt clipped(_VPoint{1, 1});
    // Only part a leaves a piece, and the point that clipped held before is replaced, whereas
    // smooth_dp appends to its output.
    EXPECT_EQ(line_clip(&g, kBox, &clipped), 1);
    EXPECT_EQ(clipped.GetPartContentSize(0), 4);
    g.AddPart(&c);
    // One part with a single point turns the whole result into -2.
    EXPECT_EQ(line_clip(&g, kBox, &clipped), -2);
    EXPECT_EQ(clipped.GetPartSize(), 1);
    EXPECT_EQ(line_clip(static_cast<const CComplexPt*>(nullptr), kBox, &clipped), -1);
}

TEST(PointClip, KeepsOnlyPointsStrictlyInside) {
    CComplexPt g;
    g.SetType(VECTOR_POINT);
    CVPointArray a = Line({{0, 500}, {500, 500}, {1000, 500}, {500, 0}, {500, 1000}, {1, 999}});
    CVPointArray b = Line({{0, 0}, {-5, 5}});
    g.AddPart(&a);
    g.AddPart(&b);
    CComplexPt out(_VPoint{3, 3});
    // Points on the border are dropped. Part b has none inside and yields no part, so the count is
    // 1.
    EXPECT_EQ(point_clip(&g, kBox, &out), 1);
    EXPECT_TRUE(Same(Points(*out.GetPart(0)), {{500, 500}, {1, 999}}));
    EXPECT_EQ(point_clip(nullptr, kBox, &out), -1);
    EXPECT_EQ(point_clip(&g, kBox, nullptr), -1);
}

namespace {

// The sign is taken from the degrees and applied after minutes and seconds are added: -37, 57,
// 3.7203 gives about -37.95103. An angle between 0 and -1 degree needs -0.0 as its degrees.
double Dms(double d, double m, double s) { return std::copysign(std::fabs(d) + m / 60.0 + s / 3600.0, d); }

}  // namespace

TEST(DistanceBetween, FlindersPeakToBuninyong) {
    const _VDPoint flinders = {Dms(144, 25, 29.52440), Dms(-37, 57, 3.72030)};
    const _VDPoint buninyong = {Dms(143, 55, 35.38390), Dms(-37, 39, 10.15610)};
    EXPECT_NEAR(distance_between(flinders, buninyong), 54972.271, 0.005);
    // Identical points must give exactly 0; a NaN would fail this comparison too.
    EXPECT_EQ(distance_between(flinders, flinders), 0.0);
}

TEST(DistanceBetween, MatchesGeographiclib) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("geodesic_reference.txt", "geod");
    ASSERT_GE(rows.size(), 200u);
    for (const zmtest::RefRow& r : rows) {
        // Fields 1 to 4 are the two points, longitude first, and field 5 is the distance in
        // metres, matched to a millimetre.
        const double d = distance_between(_VDPoint{r.d(1), r.d(2)}, _VDPoint{r.d(3), r.d(4)});
        EXPECT_NEAR(d, r.d(5), 0.001) << r.t[1] << " " << r.t[2] << " " << r.t[3] << " " << r.t[4];
    }
}
