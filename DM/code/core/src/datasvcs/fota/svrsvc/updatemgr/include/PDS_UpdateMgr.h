/* The update manager: the package manager's link to the FOTA porting
 * adaptor. It starts the firmware update with the downloaded package,
 * reads the result the updater left after the restart and resets it once
 * reported. No state of its own; runs on the DM thread. */
#ifndef PDS_UPDATEMGR_H
#define PDS_UPDATEMGR_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* The result of the last update as the package manager reports it: 2 to 5
 * are sent to the server as 402 to 405, 6 (any other failure) as 410. */
typedef enum PDS_UPDATEMGR_UPDATESTATUS_E {
    PDS_UPDATEMGR_NO_RESULT = 0,
    PDS_UPDATEMGR_UPDATE_SUCCESS = 1,
    PDS_UPDATEMGR_UPDATE_FAILED_402 = 2,
    PDS_UPDATEMGR_UPDATE_FAILED_403 = 3,
    PDS_UPDATEMGR_UPDATE_FAILED_404 = 4,
    PDS_UPDATEMGR_UPDATE_FAILED_405 = 5,
    PDS_UPDATEMGR_UPDATE_FAILED = 6
} PDS_UPDATEMGR_UPDATESTATUS_E;

/* 114 for a null path (the adaptor is not called), 1 when the adaptor
 * refuses, 0 once the package was handed to the restart. */
DM_Status PDS_UpdateMgr_startFirmwareUpdate(const PLang_UChar *path);
/* The adaptor's result (1 success, 0 failure, and 0 for a null out
 * pointer); on failure *status is 6. */
uint32_t PDS_UpdateMgr_getUpdateStatus(PDS_UPDATEMGR_UPDATESTATUS_E *status);
/* The adaptor's result (1 success). */
uint32_t PDS_UpdateMgr_resetUpdateStatus(void);

DM_END_DECLS
#endif
