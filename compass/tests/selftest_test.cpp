// The factory shipment self-test and the fuse ROM read against the simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "SimFixture.h"
#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"
#include "driver/QMD_Driver.h"
#include "selftest/SelfTest.h"

namespace {

// Runs the factory self-test and the fuse ROM read against the simulated driver, then checks the
// verdict, the requests sent and the state the chip is left in. A scenario starts the simulator,
// injects a value or a failing request, opens the devices and only then calls the code under test.
// The plain SelfTestValues tests need no simulator; they check the scaling, limits and table lines
// that the verdict rests on.
class SelfTestTest : public CompassSimTest {
protected:
    // Hides the base fixture's start so that each scenario also begins with a cleared block; the
    // base version must be called by its qualified name, or this one would call itself.
    void start(const CompassChipProfile& profile) {
        CompassSimTest::start(profile);
        std::memset(&block, 0, sizeof block);
    }
    CompassParameterBlock block;
};

// The verdict is 1 when all items pass, -1 when a value lies outside its window, and 0 when a
// driver request fails.
TEST_F(SelfTestTest, VerdictPerScenario) {
    struct Case {
        const char* what;
        const CompassChipProfile* profile;
        const char* setup;
        int16_t verdict;
    } cases[] = {
        {"all pass", &kQM7163Profile, nullptr, 1},
        {"all pass", &kQM7175Profile, nullptr, 1},
        {"ASAX 255", &kQM7163Profile, R"({"cmd":"set","asa":[255,128,128]})", -1},
        {"ASAX 255", &kQM7175Profile, R"({"cmd":"set","asa":[255,128,128]})", -1},
        {"failing reset", &kQM7163Profile, R"({"cmd":"fail","request":"MSENSOR_REQ_RESET"})", 0},
        {"failing power-down", &kQM7175Profile, R"({"cmd":"fail","request":"MSENSOR_REQ_SET_MODE","count":1})", 0},
        {"wrong device id", &kQM7175Profile, R"({"cmd":"set","regs":{"0x00":71}})", -1},
        {"weak self-test field", &kQM7175Profile, R"({"cmd":"set","selftest_field":[0,0,-200]})", -1},
        {"strong self-test field", &kQM7163Profile, R"({"cmd":"set","selftest_field":[6000,0,-3000]})", -1},
        // Raw HX 0x4000 in 14-bit output is 65536 once scaled; in 16 bits it
        // would read as 0, inside the window.
        {"self-test x far out of range", &kQM7163Profile, R"({"cmd":"set","selftest_field":[65536,0,-3000]})", -1},
        {"failing register read", &kQM7163Profile, R"({"cmd":"fail","request":"MSENSOR_REQ_READ","skip":2})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile->program) + ": " + c.what);
        start(*c.profile);
        // Sent after start and before the devices are opened, so the setup applies from the first
        // request of the test.
        if (c.setup != nullptr) sim->command(c.setup);
        ASSERT_EQ(QMD_OpenDevices(), 1);
        EXPECT_EQ(FctShipmntTestProcess_Body(&block), c.verdict);
        JsonPtr st = sim->state();
        EXPECT_EQ(cJSON_GetObjectItem(st.get(), "astc")->valueint, 0);
    }
}

// Whatever step fails, the self-test field is switched off again before the
// test returns.
TEST_F(SelfTestTest, FailedCallLeavesTheSelfTestFieldOff) {
    for (const CompassChipProfile* p : {&kQM7163Profile, &kQM7175Profile}) {
        SCOPED_TRACE(p->program);
        start(*p);
        // The second measurement read is the one with the field on.
        sim->command(R"({"cmd":"fail","request":"MSENSOR_REQ_GET_DATA","skip":1,"count":1})");
        ASSERT_EQ(QMD_OpenDevices(), 1);
        EXPECT_EQ(FctShipmntTestProcess_Body(&block), 0);
        JsonPtr st = sim->state();
        EXPECT_EQ(cJSON_GetObjectItem(st.get(), "astc")->valueint, 0);
        JsonPtr recs = sim->records();
        auto writes = RecordsNamed(recs.get(), "MSENSOR_REQ_WRITE");
        // Stops here on a wrong count, since the next lines index both entries.
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(RecordText(writes[0], "in").substr(0, 6), "020c40");
        // The same register is written again without the 0x40, although the read between the two
        // writes failed.
        EXPECT_EQ(RecordText(writes[1], "in").substr(0, 6), "020c00");
    }
}

TEST_F(SelfTestTest, RunsTheStepsInOrder) {
    start(kQM7163Profile);
    ASSERT_EQ(QMD_OpenDevices(), 1);
    // Taken after opening, so the requests made while opening the devices stay out of the
    // comparison.
    int first = sim->recordCount();
    ASSERT_EQ(FctShipmntTestProcess_Body(&block), 1);
    JsonPtr recs = sim->records(first);
    std::vector<std::string> seen;
    const cJSON* r;
    cJSON_ArrayForEach(r, recs.get()) {
        std::string name = RecordText(r, "request");
        std::string in = RecordText(r, "in");
        // Cuts the 12 characters of MSENSOR_REQ_ and keeps two bytes of the input. Both writes
        // therefore read 020c; the value that switches the field on or off is checked in the test
        // above.
        seen.push_back(name.substr(12) + (in.empty() ? "" : " " + in.substr(0, 4)));
    }
    std::vector<std::string> expected = {
        "RESET",         "READ 0700", "READ 0607", "READ 010f", "SET_MODE 0f", "READ 0310", "READ 010a",
        "SET_MODE 00",   "SET_MODE 01", "GET_DATA", "WRITE 020c", "SET_MODE 08", "GET_DATA", "WRITE 020c",
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(SelfTestTest, FuseRomFillsTheSensitivityBytes) {
    struct Case {
        const CompassChipProfile* profile;
        // The success code differs per chip, and 0 means success on one and failure on the other,
        // so callers need FuseRomReadSucceeded instead of comparing with a constant.
        int16_t ok;
    } cases[] = {{&kQM7163Profile, 0}, {&kQM7175Profile, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile->program);
        start(*c.profile);
        sim->command(R"({"cmd":"set","asa":[100,150,200]})");
        ASSERT_EQ(QMD_OpenDevices(), 1);
        EXPECT_EQ(ReadFUSEROM(&block), c.ok);
        EXPECT_TRUE(FuseRomReadSucceeded(c.ok));
        EXPECT_EQ(block.asa[0], 100);
        EXPECT_EQ(block.asa[1], 150);
        EXPECT_EQ(block.asa[2], 200);
        JsonPtr st = sim->state();
        // Mode 0 shows that the chip is powered down again after the read.
        EXPECT_EQ(cJSON_GetObjectItem(st.get(), "mode")->valueint, 0);

        sim->command(R"({"cmd":"fail","request":"MSENSOR_REQ_READ","count":1})");
        int16_t failed = ReadFUSEROM(&block);
        EXPECT_FALSE(FuseRomReadSucceeded(failed));
        EXPECT_EQ(failed, c.ok == 0 ? 0x80 : 0);
    }
}

TEST(SelfTestValues, AxisValuesAndAdjustment) {
    CompassSetProfile(kQM7175Profile);
    struct Adj {
        int raw, asa;
        int16_t expect;
    } adj[] = {{-600, 128, -600}, {-600, 192, -750}, {-200, 128, -200}, {100, 0, 50}, {-3, 255, -4}};
    // The value is raw * (asa + 128) / 256, cut towards zero. An asa of 128 changes nothing, -600
    // with 192 gives -750, and -3 with 255 gives -1149 / 256 = -4, where rounding down would give
    // -5.
    for (const Adj& a : adj) EXPECT_EQ(AdjustSelfTestValue(a.raw, a.asa), a.expect) << a.raw << " " << a.asa;
    EXPECT_EQ(MeasuredAxisValue(0x00, 0xF0, 0x00), -4096);

    CompassSetProfile(kQM7163Profile);
    EXPECT_EQ(MeasuredAxisValue(16000 & 0xFF, 16000 >> 8, 0x10), 16000);
    // Without bit 0x10 the output has 14 bits and is multiplied by 4 to match the 16-bit scale:
    // 8190 * 4 = 32760.
    EXPECT_EQ(MeasuredAxisValue(8190 & 0xFF, 8190 >> 8, 0x00), 32760);
    // 0x4000 * 4 = 65536 needs more than 16 bits on its whole way through the adjustment; an int16
    // step would make it 0 and let it pass.
    EXPECT_EQ(AdjustedSelfTestValue(MeasuredAxisValue(0x00, 0x40, 0x00), 128), 65536);
    int16_t verdict = 1;
    EXPECT_EQ(CheckTestItem("2-4", "SNG_HX", 32760, -32759, 32759, &verdict), -1);
    EXPECT_EQ(verdict, -1);
    verdict = 0;
    // A passing item leaves the verdict alone, so it can't cover up an earlier failure.
    EXPECT_EQ(CheckTestItem("2-4", "SNG_HX", 0, -32759, 32759, &verdict), 1);
    EXPECT_EQ(verdict, 0);
}

TEST(SelfTestValues, TableLinesOfQmvd7163) {
    // The last argument selects the mark, F for a failed item and a dot for a passed one. The
    // column widths are part of the expected text.
    EXPECT_EQ(FormatTestItem("1-18", "ASAX", 255, 1, 254, false),
              "    1-18  ASAX            F          255    [        1          254]\n");
    EXPECT_EQ(FormatTestItem("2-19", "SLF_REVSHZ", -3000, -5000, 5000, true),
              "    2-19  SLF_REVSHZ      .        -3000    [    -5000         5000]\n");
}

}  // namespace
