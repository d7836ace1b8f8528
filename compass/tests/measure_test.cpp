// The measurement thread's pieces: interval table, sleep, axis patterns, the
// result record and the processing's status per measurement.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algorithm/QMSC_Decomp.h"
#include "console/ConsoleIO.h"
#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"
#include "measure/MeasureThread.h"

namespace {

// Tests the measurement pieces on a parameter block filled by hand, without a simulator. A test
// picks a chip with use(), packs raw counts into the driver's eight values with raw(), and reads
// back the status and the fields that the processing changed. The status tests are sequences:
// reference, base and offset left by one measurement decide the next result, so their steps can't
// be reordered. TearDown puts the QM7163 profile back for whatever test runs next.
class MeasureTest : public ::testing::Test {
protected:
    // Clears the whole block before setting the start values, so calling it again within a test
    // also drops everything the test had stored in b.
    void use(const CompassChipProfile& p) {
        CompassSetProfile(p);
        std::memset(&b, 0, sizeof b);
        for (int k = 0; k < 3; ++k) b.hs[k] = 833;
        b.decomp_n = p.decompN;
        for (int k = 0; k < 3; ++k) b.asa[k] = 128;
        static const int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        static const int16_t kMag[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
        std::memcpy(b.hlayout[0], kMag, sizeof kMag);
        std::memcpy(b.alayout[0], kIdentity, sizeof kIdentity);
        QMSC_InitDataBuffer(b.hdata);
        std::memset(b.fluc.reference, 0, sizeof b.fluc.reference);
        // Together with the zero reference this makes a first measurement of 3000 units count as a
        // fluctuation.
        b.fluc.threshold = 2500;
    }
    void TearDown() override { CompassSetProfile(kQM7163Profile); }
    // A measurement of raw counts with the given ST2.
    static void raw(int16_t d[8], int x, int y, int z, int st2) {
        const int v[3] = {x, y, z};
        d[0] = 1;
        // Splits each count into low and high byte, as the chip delivers them. 1200 is 0x04B0 and
        // becomes 0xB0, 0x04; -13108 becomes 0xCC, 0xCC.
        for (int k = 0; k < 3; ++k) {
            d[1 + 2 * k] = static_cast<int16_t>(v[k] & 0xFF);
            d[2 + 2 * k] = static_cast<int16_t>((v[k] >> 8) & 0xFF);
        }
        d[7] = static_cast<int16_t>(st2);
    }
    CompassParameterBlock b;
};

// A request between two rows gets the longer interval, as 20001 gives 25000. Requests below the
// shortest or above the longest row get that end row, and the lookup still returns 1.
TEST_F(MeasureTest, IntervalTableLookup) {
    struct Case {
        int32_t request;
        int32_t interval, decimation;
    } cases[] = {{0, 10000, 10},      {20000, 20000, 5},  {20001, 25000, 4},
                 {200000, 125000, 1}, {60000, 60000, 2},  {12500, 12500, 8}};
    for (const Case& c : cases) {
        CompassIntervalRow r;
        EXPECT_EQ(LookupInterval(c.request, &r), 1);
        EXPECT_EQ(r.interval_us, c.interval) << c.request;
        EXPECT_EQ(r.decimation, c.decimation) << c.request;
    }
}

TEST_F(MeasureTest, SleepStaysWithinTheInterval) {
    EXPECT_EQ(RemainingSleep(20000, 3000), 17000);
    EXPECT_EQ(RemainingSleep(20000, 25000), 0);  // a long cycle starts the next at once
    // A clock that went backwards cannot make a cycle sleep longer than its interval.
    EXPECT_EQ(RemainingSleep(20000, -5000000), 20000);
    // 3000 seconds are 3000000000 microseconds, more than int32_t holds. Cut to 32 bits the
    // elapsed time would turn negative and the cycle would sleep its full interval.
    EXPECT_EQ(RemainingSleep(125000, int64_t{3000} * 1000000), 0);
}

TEST_F(MeasureTest, AxisPatterns) {
    struct Case {
        int32_t pattern;
        std::vector<int16_t> want;
    } cases[] = {
        {1, {1, 2, 3}},  {2, {2, -1, 3}},  {3, {-1, -2, 3}},  {4, {-2, 1, 3}},
        {5, {-1, 2, -3}}, {6, {2, 1, -3}}, {7, {1, -2, -3}}, {8, {-2, -1, -3}},
        {0, {1, 2, 3}},  {9, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Three different values show for each pattern which axis went where and with which sign.
        int16_t v[3] = {1, 2, 3};
        // Patterns 0 and 9 lie just outside the valid range: the result is 0 and the vector stays
        // as it was.
        EXPECT_EQ(ApplyLayout(c.pattern, v), (c.pattern >= 1 && c.pattern <= 8) ? 1 : 0);
        EXPECT_EQ(std::vector<int16_t>(v, v + 3), c.want) << c.pattern;
    }
}

TEST_F(MeasureTest, ResultRecordPerChip) {
    for (const CompassChipProfile* p : {&kQM7163Profile, &kQM7175Profile}) {
        use(*p);
        b.yaw = 100;
        b.pitch180 = -200;
        b.roll90 = 300;
        // 65538 is 0x10002, and the record's fifth value is expected to be 2, its low 16 bits.
        b.hdst = 65538;
        const int16_t a[3] = {1, 2, 3}, h[3] = {4, 5, 6};
        std::memcpy(b.avec, a, sizeof a);
        std::memcpy(b.hvec, h, sizeof h);
        int16_t r[12];
        BuildResultRecord(&b, r);
        // The two chips report roll with opposite signs.
        int16_t roll = p == &kQM7163Profile ? 300 : -300;
        EXPECT_EQ(std::vector<int16_t>(r, r + 12), (std::vector<int16_t>{100, -200, roll, 25, 2, 3, 1, 2, 3, 4, 5, 6}))
            << p->program;
    }
}

TEST_F(MeasureTest, Qmvd7163StatusPerMeasurement) {
    use(kQM7163Profile);
    b.layout = 1;
    int16_t d[8];
    // On this chip a count is worth 2.5 units in 16-bit output, which bit 0x10 of ST2 announces:
    // 1200 * 2.5 = 3000.
    raw(d, 1200, 0, 0, 0x10);  // 3000 units
    b.hdst = 2;
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagFluctuation);  // 2500 or more from the reference 0
    EXPECT_EQ(b.hdst, 0) << "a fluctuation restarts the estimation";
    // The same field again is no longer a fluctuation, since the first measurement moved the
    // reference.
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagReady);
    EXPECT_EQ(b.hvec[0], 3000);
    raw(d, 400, 0, 0, 0x10 | 0x04);
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagDataError);
    raw(d, 400, 0, 0, 0x10 | 0x08);
    // Set again because the fluctuation cleared it; otherwise the check for 0 below would prove
    // nothing.
    b.hdst = 2;
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagOverflow);
    EXPECT_EQ(b.hdst, 0);
    raw(d, 12000, 0, 0, 0x10);  // 30000: the base moves, the offset follows
    b.ho[0] = b.ho32[0] = 100;
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagBase);
    EXPECT_EQ(b.hbase[0], 30000);
    EXPECT_EQ(b.ho[0], 100 - 30000);
    // The offset follows the base by the same distance: -29900 + 62770 = 32870, which int16 can't
    // hold, so it stops at 32767 and the status says so.
    raw(d, -13108, 0, 0, 0x10);  // -32770 units: 62770 from the base, offset clipped
    EXPECT_EQ(GetMagneticVector(d, &b, 0, 1), kMagBaseClipped);
    EXPECT_EQ(b.ho[0], 32767);
    // The third argument changes from 0 to 1, and that alone turns the same data into a formation
    // change.
    EXPECT_EQ(GetMagneticVector(d, &b, 1, 1), kMagFormation);
    EXPECT_EQ(b.suspend_count, 8);
    b.decomp_n = 3;
    EXPECT_EQ(GetMagneticVector(d, &b, 1, 1), kMagDecompFailed);
}

TEST_F(MeasureTest, Qmvd7175StatusPerMeasurement) {
    use(kQM7175Profile);
    int16_t d[8];
    raw(d, 600, 0, 0, 0);  // 3000 units
    EXPECT_EQ(MeasuringEventProcess(d, &b, 0, 1, 8), kEventFluctuation);
    const int16_t a[3] = {0, 0, -720};
    std::memcpy(b.avec, a, sizeof a);
    EXPECT_EQ(MeasuringEventProcess(d, &b, 0, 1, 8), kEventReady);
    EXPECT_EQ(b.hvec[0], 3000);
    raw(d, 200, 0, 0, 0x04);
    EXPECT_EQ(MeasuringEventProcess(d, &b, 0, 1, 8), kEventDataError);
    raw(d, 200, 0, 0, 0x08);
    EXPECT_EQ(MeasuringEventProcess(d, &b, 0, 1, 8), kEventOverflow);
    // The data still carry the overflow bit from the step before, so a formation change is
    // reported ahead of an overflow.
    EXPECT_EQ(MeasuringEventProcess(d, &b, 1, 1, 8), kEventFormation);
    EXPECT_EQ(b.suspend_count, 8);
    b.decomp_n = 5;
    EXPECT_EQ(MeasuringEventProcess(d, &b, 1, 1, 8), kEventFailed);
}

TEST_F(MeasureTest, Qmvd7163MeasurementPrintout) {
    use(kQM7163Profile);
    b.form = 0;
    // With drs at 3 the angles are printed; at 0, further down, dashes take their place.
    b.drs = 3;
    // Angles are stored in 1/64 degree, so 5760 prints as 90.0. Field values are in units of 0.06
    // uT, so 833 prints as 50.0.
    b.yaw = 5760;
    b.pitch180 = -640;
    b.pitch90 = -640;
    b.roll180 = 320;
    b.roll90 = 320;
    b.hr = 833;
    b.hr_horiz = 417;
    b.inclination = 3840;
    b.hdoe.parameterSet = 1;
    b.hdst = 2;
    // The printed offset is the sum of offset and base: (250 + 1000) * 0.06 = 75.0.
    b.ho[0] = 250;
    b.hbase[0] = 1000;
    b.hdoe.radius = 700;
    EXPECT_EQ(FormatMeasurement(&b),
              "FORMATION = 0\n"
              "THETA[deg]=  90.0, PITCH[deg]= -10.0( -10.0), ROLL[deg]=   5.0(   5.0)\n"
              "HR[uT]= 50.0\n"
              "HR HORIZ[uT]= 25.0\n"
              "INCLINATION[deg]=  60.0\n"
              "HDOE Parameter Set:Normal\n"
              "LEVEL= 2\n"
              "HOFFSET[uT]:  x=    75.0, y=     0.0, z=     0.0\n"
              "DOE HR[uT]= 42.0\n"
              "\n");
    b.drs = 0;
    b.hdoe.parameterSet = 0;
    std::string text = FormatMeasurement(&b);
    EXPECT_NE(text.find("THETA[deg]= -    , PITCH[deg]= -    ( -    ), ROLL[deg]= -    ( -    )\n"), std::string::npos);
    EXPECT_NE(text.find("HDOE Parameter Set:Small\n"), std::string::npos);
    use(kQM7175Profile);
    EXPECT_EQ(FormatMeasurement(&b), "");
}

}  // namespace
