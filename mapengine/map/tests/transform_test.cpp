/*
 * Checks the coordinate conversions in three ways: against stored reference rows, at hand-picked
 * limits, and through sequences of wgtochina_lb calls. The plain conversions depend on their
 * arguments alone, so one loop can run several of them from a table of function pointers.
 * wgtochina_lb keeps state between calls: a call with flag 0 hands the position back unchanged and
 * sets the starting point, and calls with flag 1 convert and are measured from there. Each
 * sequence therefore opens with a flag 0 call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CoordTrans.h"
#include "RefTable.h"

using namespace zmengine;

namespace {

const double kRel = 1e-9;
// Units per degree in the integer positions of wgtochina_lb: 3600 * 1024, so half a degree is
// 1843200.
const double kUnits = 3686400.0;

_VDPoint P(double x, double y) { return _VDPoint{x, y}; }

}  // namespace

TEST(CoordTrans, MatchesReferenceTables) {
    struct Pair {
        const char* kind;
        _VDPoint (*fn)(const _VDPoint&);
    } pairs[] = {{"ll2mc", ll2mc}, {"mc2ll", mc2ll}};
    for (const Pair& pair : pairs) {
        const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("transform_reference.txt", pair.kind);
        // A missing or shortened table would otherwise let the loop below pass without comparing
        // anything.
        ASSERT_GE(rows.size(), 200u) << pair.kind;
        for (const zmtest::RefRow& r : rows) {
            const _VDPoint out = pair.fn(P(r.d(1), r.d(2)));
            EXPECT_TRUE(zmtest::Near(out.x, r.d(3), kRel)) << pair.kind << " " << r.t[1] << " " << r.t[2] << ": " << out.x;
            EXPECT_TRUE(zmtest::Near(out.y, r.d(4), kRel)) << pair.kind << " " << r.t[1] << " " << r.t[2] << ": " << out.y;
        }
    }
    // Kept apart from the pairs above because zvn_encrypt returns a status and writes its point
    // through a pointer.
    for (const zmtest::RefRow& r : zmtest::LoadRefRows("transform_reference.txt", "zvn")) {
        _VDPoint out;
        ASSERT_EQ(zvn_encrypt(P(r.d(1), r.d(2)), &out), 1);
        EXPECT_TRUE(zmtest::Near(out.x, r.d(3), kRel));
        EXPECT_TRUE(zmtest::Near(out.y, r.d(4), kRel));
    }
    struct Fn {
        const char* kind;
        double (*fn)(double, double);
    } fns[] = {{"yj5", Transform_yj5}, {"yjy5", Transform_yjy5}, {"jy5", Transform_jy5}, {"jyj5", Transform_jyj5}};
    for (const Fn& f : fns) {
        const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("transform_reference.txt", f.kind);
        ASSERT_GE(rows.size(), 100u) << f.kind;
        for (const zmtest::RefRow& r : rows)
            EXPECT_TRUE(zmtest::Near(f.fn(r.d(1), r.d(2)), r.d(3), kRel)) << f.kind << " " << r.t[1] << " " << r.t[2];
    }
    const std::vector<zmtest::RefRow> sines = zmtest::LoadRefRows("transform_reference.txt", "sin2");
    ASSERT_GE(sines.size(), 100u);
    for (const zmtest::RefRow& r : sines) EXPECT_TRUE(zmtest::Near(yj_sin2(r.d(1)), r.d(2), kRel)) << r.t[1];
}

TEST(CoordTrans, BandEdgesAndClamps) {
    // At longitude 0 the slope term drops out, so x is the bare constant of the band's row.
    const _VDPoint origin = ll2mc(P(0, 0));
    EXPECT_DOUBLE_EQ(origin.x, -0.0003218135878613132);
    EXPECT_NEAR(origin.y, 0.00369383431289, 1e-9);

    // 75 degrees lies in the second band, just above it in the first: the
    // two rows disagree there, so the band shows in the result.
    const double lon = 116.404;
    const _VDPoint at75 = ll2mc(P(lon, 75));
    const _VDPoint above = ll2mc(P(lon, 75.000001));
    const double c1row1 = 111320.7020463578, c1row0 = 111320.7020616939;
    // x is a constant plus a slope times the longitude. The two rows give results about 0.0006
    // apart here, far more than the few last-place units EXPECT_DOUBLE_EQ forgives, so a wrong
    // band fails.
    EXPECT_DOUBLE_EQ(at75.x, 0.0008277824516172526 + c1row1 * lon);
    EXPECT_DOUBLE_EQ(above.x, -0.0015702102444 + c1row0 * lon);
    const _VDPoint south = ll2mc(P(lon, -40));
    EXPECT_DOUBLE_EQ(south.x, 0.00220636496208 + 111320.7020209128 * lon);
    EXPECT_LT(south.y, 0);

    // An x beyond 20037508.342 on either side converts as the limit itself.
    EXPECT_DOUBLE_EQ(mc2ll(P(3e7, 0)).x, mc2ll(P(20037508.342, 0)).x);
    EXPECT_DOUBLE_EQ(mc2ll(P(-3e7, 0)).x, mc2ll(P(-20037508.342, 0)).x);
    // A y too close to zero is moved out to 1e-6 and keeps its sign: 0 counts as 1e-6, and -5e-7
    // as -1e-6.
    EXPECT_DOUBLE_EQ(mc2ll(P(1e6, 0)).y, mc2ll(P(1e6, 1e-6)).y);
    EXPECT_DOUBLE_EQ(mc2ll(P(1e6, -5e-7)).y, mc2ll(P(1e6, -1e-6)).y);
    EXPECT_DOUBLE_EQ(mc2ll(P(1e6, 4e7)).y, mc2ll(P(1e6, 20037508.342)).y);
    EXPECT_LT(mc2ll(P(1e6, -4e7)).y, -80);

    // A round trip through both directions stays within a metre.
    const _VDPoint beijing = P(116.404, 39.915);
    const _VDPoint back = mc2ll(ll2mc(beijing));
    EXPECT_NEAR(back.x, beijing.x, 1e-5);
    EXPECT_NEAR(back.y, beijing.y, 1e-5);
}

TEST(CoordTrans, ZvnEncryptNeedsAnOutput) {
    EXPECT_EQ(zvn_encrypt(P(116.4, 39.9), nullptr), 0);
    _VDPoint out = {0, 0};
    EXPECT_EQ(zvn_encrypt(P(116.4, 39.9), &out), 1);
    // The shift is about 0.0065 and 0.006 degrees, so a tolerance of 0.001 still fails a point
    // copied through unshifted.
    EXPECT_NEAR(out.x, 116.4065, 1e-3);
    EXPECT_NEAR(out.y, 39.906, 1e-3);
}

TEST(CoordTrans, SeriesSine) {
    const double pi = 3.141592653589793;
    EXPECT_NEAR(yj_sin2(-pi / 2), -1.0, 1e-6);
    // 7 * pi / 2 less two full turns is -pi / 2, so this only holds if the angle is reduced first.
    EXPECT_NEAR(yj_sin2(7 * pi / 2), -1.0, 1e-6);
    EXPECT_NEAR(yj_sin2(pi / 6), 0.5, 1e-9);
    EXPECT_EQ(yj_sin2(0.0), 0.0);
    EXPECT_EQ(r_yj(), 0);
}

TEST(WgsToChina, RefusalsAndFlagZero) {
    const unsigned lon = unsigned(116.4 * kUnits), lat = unsigned(39.9 * kUnits);
    // Each case puts one value out of range and leaves the others acceptable, so a refusal can be
    // traced to a single check.
    struct Case {
        unsigned lon, lat;
        int height;
    } refused[] = {
        {lon, lat, 5001},
        {unsigned(70 * kUnits), lat, 0},
        {unsigned(137.9 * kUnits), lat, 0},
        {lon, unsigned(0.8 * kUnits), 0},
        {lon, unsigned(56 * kUnits), 0},
    };
    for (const Case& c : refused)
        for (int flag : {0, 1}) {
            // Starting from 7 shows that a refusal writes zeros and doesn't merely leave the
            // outputs alone.
            unsigned ox = 7, oy = 7;
            EXPECT_EQ(wgtochina_lb(flag, c.lon, c.lat, c.height, 0, 0, &ox, &oy), kWgsRefused);
            EXPECT_EQ(ox, 0u);
            EXPECT_EQ(oy, 0u);
        }
    unsigned ox = 0, oy = 0;
    // 5000 is the last height accepted, against 5001 refused above.
    EXPECT_EQ(wgtochina_lb(0, lon, lat, 5000, 0, 0, &ox, &oy), 0);
    EXPECT_EQ(ox, lon);
    EXPECT_EQ(oy, lat);
    EXPECT_EQ(casm_f, 3);
}

TEST(WgsToChina, SpeedCheckAfterTwoMinutes) {
    const unsigned lon = unsigned(116.4 * kUnits), lat = unsigned(39.9 * kUnits);
    unsigned ox, oy;
    // Times are in milliseconds: from 1000 to 201000 is 200 s, which is past the two minutes.
    ASSERT_EQ(wgtochina_lb(0, lon, lat, 0, 0, 1000, &ox, &oy), 0);
    // 200 s later and half a degree away: 1843200 units in 200 s is far
    // beyond 3185 units a second.
    EXPECT_EQ(wgtochina_lb(1, lon + 1843200, lat, 0, 0, 201000, &ox, &oy), kWgsRefused);
    // Starts over, so that the second measurement doesn't depend on the refused call. 1000 units
    // in 200 s is 5 a second, well within the limit.
    ASSERT_EQ(wgtochina_lb(0, lon, lat, 0, 0, 1000, &ox, &oy), 0);
    EXPECT_EQ(wgtochina_lb(1, lon + 1000, lat, 0, 0, 201000, &ox, &oy), 0);
    EXPECT_EQ(casm_t1, 201000u);
    EXPECT_EQ(casm_f, 3);
}

// The noise of the transform moves no output by a metre or more from the
// noise-free reference, and only ever adds to the offsets.
TEST(WgsToChina, NoiseStaysBelowOneMetre) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("transform_reference.txt", "wgs");
    ASSERT_GE(rows.size(), 100u);
    for (const zmtest::RefRow& r : rows) {
        const unsigned lon = unsigned(r.i(1)), lat = unsigned(r.i(2)), time = unsigned(r.i(4));
        const int height = int(r.i(3));
        const unsigned quietX = unsigned(r.i(5)), quietY = unsigned(r.i(6));
        const double B = lat / kUnits;
        // One metre east and north at this latitude, in output units.
        const double east = Transform_jy5(B, 1.0) * kUnits, north = Transform_jyj5(B, 1.0) * kUnits;
        unsigned ox, oy;
        // Starting at the row's own position and time leaves no movement for the speed check to
        // refuse.
        ASSERT_EQ(wgtochina_lb(0, lon, lat, height, 0, time, &ox, &oy), 0);
        // Repeated on the same input so that noise which changes between calls is sampled more
        // than once.
        for (int call = 0; call < 20; ++call) {
            ASSERT_EQ(wgtochina_lb(1, lon, lat, height, 0, time, &ox, &oy), 0);
            // One unit of slack for the truncation on either side.
            EXPECT_GE(double(ox) + 1, double(quietX));
            EXPECT_GE(double(oy) + 1, double(quietY));
            // Both sides become double before the subtraction: an output one unit below the
            // reference must give -1, where unsigned arithmetic would wrap to a huge value.
            EXPECT_LT(double(ox) - double(quietX), east + 1) << r.t[1] << " " << r.t[2];
            EXPECT_LT(double(oy) - double(quietY), north + 1) << r.t[1] << " " << r.t[2];
        }
    }
}
