// The update manager over the real FOTA porting adaptor: the result text the
// updater leaves becomes the status the package manager reports, and a
// start restarts only into a package staged in full.
#include <gtest/gtest.h>

#include <string>

#include "PDS_PortingAdaptor.h"
#include "PDS_UpdateMgr.h"
#include "PLang_Status.h"
#include "androidhost/updater.h"
#include "custom_fixture.hpp"

namespace {

class UpdateMgrOverAdaptor : public DataDirTest {};

TEST_F(UpdateMgrOverAdaptor, TheUpdatersResultBecomesTheReportedStatus)
{
    struct Case {
        const char *text; // null: no result left
        PDS_UPDATEMGR_UPDATESTATUS_E status;
    } cases[] = {
        {"200", PDS_UPDATEMGR_UPDATE_SUCCESS},    {"402", PDS_UPDATEMGR_UPDATE_FAILED_402},
        {"403", PDS_UPDATEMGR_UPDATE_FAILED_403}, {"404", PDS_UPDATEMGR_UPDATE_FAILED_404},
        {"405", PDS_UPDATEMGR_UPDATE_FAILED_405}, {"410", PDS_UPDATEMGR_UPDATE_FAILED},
        {"411", PDS_UPDATEMGR_UPDATE_FAILED},     {"garbage", PDS_UPDATEMGR_UPDATE_FAILED},
        {nullptr, PDS_UPDATEMGR_UPDATE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        ASSERT_EQ(0, c.text != nullptr ? androidhost_write_update_result(c.text) : androidhost_clear_update_result());
        PDS_UPDATEMGR_UPDATESTATUS_E status = PDS_UPDATEMGR_NO_RESULT;
        EXPECT_EQ(PDS_UpdateMgr_getUpdateStatus(&status), 1u);
        EXPECT_EQ(status, c.status);
    }
    // Once reset, the success is not reported a second time.
    ASSERT_EQ(0, androidhost_write_update_result("200"));
    EXPECT_EQ(PDS_UpdateMgr_resetUpdateStatus(), 1u);
    PDS_UPDATEMGR_UPDATESTATUS_E status = PDS_UPDATEMGR_NO_RESULT;
    PDS_UpdateMgr_getUpdateStatus(&status);
    EXPECT_EQ(status, PDS_UPDATEMGR_UPDATE_FAILED);
}

TEST_F(UpdateMgrOverAdaptor, StartsOnlyWithAPackageStagedInFull)
{
    const PLang_UChar path[] = {'p', 'k', 'g', 0};
    EXPECT_EQ(PDS_UpdateMgr_startFirmwareUpdate(path), PLANG_FAILURE) << "nothing downloaded";
    EXPECT_FALSE(iotest::exists(mapped(ANDROIDHOST_REBOOT_REQUESTS)));
    ASSERT_EQ(0u, PDS_FOTAAdaptor_setExpectedPackageSize(5));
    iotest::writeFile(data("package_temp.app"), "12345");
    EXPECT_EQ(PDS_UpdateMgr_startFirmwareUpdate(path), PLANG_OK);
    EXPECT_EQ(iotest::readFile(mapped(ANDROIDHOST_REBOOT_REQUESTS)), "update " + data("package.app") + "\n");
}

} // namespace
