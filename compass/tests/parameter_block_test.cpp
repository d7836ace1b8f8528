// The parameter block's start values and axis matrices per chip and layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SimFixture.h"
#include "daemon/ParameterBlock.h"
#include "driver/QMD_Driver.h"

namespace {

using ParameterBlockTest = CompassSimTest;

// Compares the block that InitParameterBlock fills with the values expected for each chip and
// layout, using row() to turn nine matrix entries into a vector that gtest can compare and print
// whole. The simulator has to be started and given its layout before the devices are opened, and
// the block is initialised last. ResetCalibration is tested on a block filled by hand.
std::vector<int16_t> row(const int16_t* m) { return std::vector<int16_t>(m, m + 9); }

TEST_F(ParameterBlockTest, StartValuesPerChip) {
    struct Case {
        const CompassChipProfile* profile;
        int16_t decompN;
    } cases[] = {{&kQM7163Profile, 8}, {&kQM7175Profile, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile->program);
        start(*c.profile);
        ASSERT_EQ(QMD_OpenDevices(), 1);
        CompassParameterBlock b;
        // A non-zero fill, so the zeros checked below must have been written by
        // InitParameterBlock.
        std::memset(&b, 0x77, sizeof b);
        InitParameterBlock(&b);
        EXPECT_EQ(b.hs[0], 833);
        EXPECT_EQ(b.hs[2], 833);
        EXPECT_EQ(b.decomp_n, c.decompN);
        EXPECT_EQ(b.ho[0], 0);
        EXPECT_EQ(b.hdst_form[1], 0);
        EXPECT_EQ(b.hbase_form[1][2], 0);
    }
}

// The layout holds a kind and one row number per form. Row 0 with kind 1 and row 9 with kind 2
// select nothing and leave a zero matrix.
TEST_F(ParameterBlockTest, Qmvd7175TakesItsMatricesFromTheLayout) {
    const std::vector<int16_t> zero(9, 0);
    const std::vector<int16_t> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* layout;
        std::vector<int16_t> form0, form1;
    } cases[] = {
        // Kind 2 picks rows of table B: row 3 is table A's row 7, row 5 table A's row 1.
        {"[2,3,5]", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 0, 0, -1}},
        {"[1,4,0]", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, zero},
        {"[2,8,9]", row(CompassLayoutTableA[3]), zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        start(kQM7175Profile);
        sim->command(std::string(R"({"cmd":"set","layout":)") + c.layout + "}");
        ASSERT_EQ(QMD_OpenDevices(), 1);
        CompassParameterBlock b;
        InitParameterBlock(&b);
        EXPECT_EQ(row(b.hlayout[0]), c.form0);
        EXPECT_EQ(row(b.hlayout[1]), c.form1);
        // The acceleration matrices are the same in all three cases, so they do not depend on the
        // layout words.
        EXPECT_EQ(row(b.alayout[0]), identity);
        EXPECT_EQ(row(b.alayout[1]), (std::vector<int16_t>{0, -1, 0, 1, 0, 0, 0, 0, 1}));
    }
}

TEST_F(ParameterBlockTest, ResetCalibrationClearsOnlyTheStoredValues) {
    CompassSetProfile(kQM7163Profile);
    CompassParameterBlock b;
    std::memset(&b, 0, sizeof b);
    b.ho[0] = 5;
    b.hdst = 2;
    b.ho_form[1][2] = 7;
    b.href_form[0][0] = 8;
    b.hdst_form[1] = 3;
    b.hbase_form[0][1] = 9;
    ResetCalibration(&b);
    EXPECT_EQ(b.ho_form[1][2], 0);
    EXPECT_EQ(b.href_form[0][0], 0);
    EXPECT_EQ(b.hdst_form[1], 0);
    EXPECT_EQ(b.hbase_form[0][1], 0);
    // The values in use survive; only the copies kept per form are cleared.
    EXPECT_EQ(b.ho[0], 5);
    EXPECT_EQ(b.hdst, 2);
}

}  // namespace
