// The update manager over the FOTA porting adaptor, which answers 1 for
// success and 0 for failure.
#include "PDS_UpdateMgr.h"

#include "MHA_ILogger.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"

namespace {

// Stands between the package manager and the FOTA porting adaptor and translates in both
// directions. The start of an update turns the adaptor's answer into a DM_Status, while the status
// calls hand that answer back unchanged. The result code the updater left is mapped to the enum
// from which the package manager derives its alert.
constexpr uint32_t kAdaptorOk = 1;

// Narrows the updater's code to the values the package manager knows: 403 becomes the enum value
// 3, from which outcomeOf makes alert 403 again. A code without a case, such as 500, becomes
// UPDATE_FAILED.
PDS_UPDATEMGR_UPDATESTATUS_E fromResultCode(uint32_t code)
{
    switch (code) {
    case 200:
        return PDS_UPDATEMGR_UPDATE_SUCCESS;
    case 402:
        return PDS_UPDATEMGR_UPDATE_FAILED_402;
    case 403:
        return PDS_UPDATEMGR_UPDATE_FAILED_403;
    case 404:
        return PDS_UPDATEMGR_UPDATE_FAILED_404;
    case 405:
        return PDS_UPDATEMGR_UPDATE_FAILED_405;
    default:
        return PDS_UPDATEMGR_UPDATE_FAILED;
    }
}

} // namespace

DM_Status PDS_UpdateMgr_startFirmwareUpdate(const PLang_UChar *path)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Entered in Update Mgr PDS_UpdateMgr_startFirmwareUpdate");
    if (path == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "File path is null in the function PDS_UpdateMgr_startFirmwareUpdate");
        return PLANG_E_NULL;
    }
    // The adaptor's success is 1 while PLANG_FAILURE is also 1, so its answer is compared here and
    // not passed on.
    if (PDS_FOTAAdaptor_startFotaUpdate(path) != kAdaptorOk) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "PDS_FOTAAdaptor_startFotaUpdate is written error in the function PDS_UpdateMgr_startFirmwareUpdate");
        return PLANG_FAILURE;
    }
    return PLANG_OK;
}

uint32_t PDS_UpdateMgr_getUpdateStatus(PDS_UPDATEMGR_UPDATESTATUS_E *status)
{
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Entered PDS_UpdateMgr_getUpdateStatus");
    if (status == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "PDS_UPDATEMGR_UPDATESTATUS_E is null in the function PDS_UpdateMgr_getUpdateStatus");
        return 0;
    }
    uint32_t code = 0;
    uint32_t result = PDS_FOTAAdaptor_getFotaUpdateStatus(&code);
    // When the call fails the code is not looked at, and the caller sees a failed update.
    if (result != kAdaptorOk) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "PDS_FOTAAdaptor_getFotaUpdateState return error in the function PDS_UpdateMgr_getUpdateStatus");
        *status = PDS_UPDATEMGR_UPDATE_FAILED;
        return result;
    }
    *status = fromResultCode(code);
    return result;
}

// A failure is only logged and returned; resumeAfterUpdate ignores it and goes on with its report.
uint32_t PDS_UpdateMgr_resetUpdateStatus(void)
{
    uint32_t result = PDS_FOTAAdaptor_resetFOTAUpdateStatus();
    if (result != kAdaptorOk)
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "PDS_FOTAAdaptor_resetFOTAUpdateStatus return error in the function PDS_UpdateMgr_resetUpdateStatus");
    return result;
}
