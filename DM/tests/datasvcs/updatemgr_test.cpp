// The update manager over a recording double of the FOTA porting adaptor:
// the result codes the updater leaves become the update statuses the
// package manager reports.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DMClientAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_PortingAdaptor.h"
#include "PDS_UpdateMgr.h"
#include "PLang_Status.h"
#include "Posal.h"
#include "dm_doubles.hpp"

namespace {

// What the double answers and what it saw.
struct Adaptor {
    // The defaults describe a successful update: with 1 a start yields PLANG_OK, and 200 is the
    // code that maps to PDS_UPDATEMGR_UPDATE_SUCCESS. A test changes only the field it is about.
    uint32_t result = 1;
    uint32_t code = 200;
    std::vector<std::string> calls;
    std::u16string path;
};
// Global because the C functions below receive no context pointer through which a test could reach
// its own instance.
Adaptor gAdaptor;

} // namespace

extern "C" {
// Copies the path unit by unit up to its terminator, so the test compares content and not a
// pointer. A null path would be recorded as a call with an empty path.
uint32_t PDS_FOTAAdaptor_startFotaUpdate(const PLang_UChar *path)
{
    gAdaptor.calls.push_back("start");
    gAdaptor.path.clear();
    while (path != nullptr && *path != 0)
        gAdaptor.path.push_back(static_cast<char16_t>(*path++));
    return gAdaptor.result;
}

// The code is written even when the result is 0, which lets a test pair a failing adaptor with a
// code that looks successful.
uint32_t PDS_FOTAAdaptor_getFotaUpdateStatus(uint32_t *out)
{
    gAdaptor.calls.push_back("status");
    *out = gAdaptor.code;
    return gAdaptor.result;
}

uint32_t PDS_FOTAAdaptor_resetFOTAUpdateStatus(void)
{
    gAdaptor.calls.push_back("reset");
    return gAdaptor.result;
}
} // extern "C"

namespace {

class UpdateMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The double outlives each test, so results and recorded calls must be reset here.
        gAdaptor = Adaptor();
        root_ = dmtest::makeRoot();
        Posal_initPosal();
        MHA_ILogger_createClientLoggers();
        // The hook is a plain function pointer, so the lambda can't capture; lines_ travels
        // through the self argument instead.
        androidhost_log_set_hook(
            [](int, const char *, const char *text, void *self) {
                static_cast<std::vector<std::string> *>(self)->push_back(text);
            },
            &lines_);
    }
    void TearDown() override
    {
        // Unhooked first, because the hook holds a pointer to lines_, which dies with the fixture.
        // The rest is undone in reverse order of SetUp.
        androidhost_log_set_hook(nullptr, nullptr);
        MHA_ILogger_destroyClientLoggers();
        Posal_uninitPosal();
        dmtest::removeTree(root_);
    }
    // Searches every line since SetUp, so a match doesn't tell which call logged it.
    bool logged(const std::string &needle) const
    {
        for (const std::string &l : lines_)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
    std::string root_;
    std::vector<std::string> lines_;
};

TEST_F(UpdateMgr, ResultCodesBecomeUpdateStatuses)
{
    struct Case {
        uint32_t adaptorResult, code;
        PDS_UPDATEMGR_UPDATESTATUS_E expected;
    } cases[] = {
        {1, 200, PDS_UPDATEMGR_UPDATE_SUCCESS},    {1, 402, PDS_UPDATEMGR_UPDATE_FAILED_402},
        {1, 403, PDS_UPDATEMGR_UPDATE_FAILED_403}, {1, 404, PDS_UPDATEMGR_UPDATE_FAILED_404},
        {1, 405, PDS_UPDATEMGR_UPDATE_FAILED_405}, {1, 410, PDS_UPDATEMGR_UPDATE_FAILED},
        {1, 411, PDS_UPDATEMGR_UPDATE_FAILED},     {1, 0, PDS_UPDATEMGR_UPDATE_FAILED},
        {1, 500, PDS_UPDATEMGR_UPDATE_FAILED},     {0, 200, PDS_UPDATEMGR_UPDATE_FAILED},
    };
    // The return value and the status are separate: {1, 410} returns 1 with a failed status, while
    // {0, 200} returns 0 and still reports failure despite the code.
    for (const Case &c : cases) {
        gAdaptor.result = c.adaptorResult;
        gAdaptor.code = c.code;
        // Starts from a value that no row expects, so a call that left it unwritten would fail the
        // comparison.
        PDS_UPDATEMGR_UPDATESTATUS_E status = PDS_UPDATEMGR_NO_RESULT;
        EXPECT_EQ(PDS_UpdateMgr_getUpdateStatus(&status), c.adaptorResult) << c.code;
        EXPECT_EQ(status, c.expected) << c.code << " adaptor " << c.adaptorResult;
    }
    EXPECT_TRUE(logged("PDS_FOTAAdaptor_getFotaUpdateState return error in the function PDS_UpdateMgr_getUpdateStatus"));
    EXPECT_TRUE(logged("Entered PDS_UpdateMgr_getUpdateStatus"));

    // Drops the calls recorded by the loop, so the check below concerns the null argument alone.
    gAdaptor.calls.clear();
    EXPECT_EQ(PDS_UpdateMgr_getUpdateStatus(nullptr), 0u);
    EXPECT_TRUE(gAdaptor.calls.empty());
    EXPECT_TRUE(logged("PDS_UPDATEMGR_UPDATESTATUS_E is null in the function PDS_UpdateMgr_getUpdateStatus"));
}

TEST_F(UpdateMgr, StartHandsThePackageToTheAdaptor)
{
    EXPECT_EQ(PDS_UpdateMgr_startFirmwareUpdate(nullptr), PLANG_E_NULL);
    EXPECT_TRUE(gAdaptor.calls.empty()) << "a null path never reaches the adaptor";
    EXPECT_TRUE(logged("File path is null in the function PDS_UpdateMgr_startFirmwareUpdate"));

    // 0x00E9 lies outside ASCII, so a path narrowed to ASCII on the way would not compare equal.
    const PLang_UChar path[] = {'/', 'p', 'k', 'g', 0x00E9, 0};
    EXPECT_EQ(PDS_UpdateMgr_startFirmwareUpdate(path), PLANG_OK);
    EXPECT_EQ(gAdaptor.path, u"/pkg\u00e9");
    gAdaptor.result = 0;
    EXPECT_EQ(PDS_UpdateMgr_startFirmwareUpdate(path), PLANG_FAILURE);
    EXPECT_TRUE(logged("PDS_FOTAAdaptor_startFotaUpdate is written error in the function PDS_UpdateMgr_startFirmwareUpdate"));
    // The failing start is recorded too: the failure comes from the adaptor's answer, not from an
    // earlier check.
    EXPECT_EQ(gAdaptor.calls, (std::vector<std::string>{"start", "start"}));
}

TEST_F(UpdateMgr, ResetGivesTheAdaptorsResult)
{
    EXPECT_EQ(PDS_UpdateMgr_resetUpdateStatus(), 1u);
    // Has to come before the failing reset, since captured lines are kept until the test ends.
    EXPECT_FALSE(logged("PDS_FOTAAdaptor_resetFOTAUpdateStatus return error"));
    gAdaptor.result = 0;
    EXPECT_EQ(PDS_UpdateMgr_resetUpdateStatus(), 0u);
    EXPECT_TRUE(logged("PDS_FOTAAdaptor_resetFOTAUpdateStatus return error in the function PDS_UpdateMgr_resetUpdateStatus"));
    EXPECT_EQ(gAdaptor.calls, (std::vector<std::string>{"reset", "reset"}));
}

} // namespace
