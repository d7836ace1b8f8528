// The FOTA user-interface interface: each sender wraps one FOTA command in a
// framework event for the FOTA app-tools agent and posts it. Java threads;
// the agent frees the command and its data.
#include <cstdlib>
#include <cstring>

#include "CustomUtil.h"
#include "MHA_ILogger.h"
#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// Posts a command; 1 when its record cannot be made or the post fails (the
// record and its data are freed then).
DM_Status command(const char *sender, uint32_t code, uintptr_t data, bool dataOwned)
{
    auto *cmd = static_cast<PDS_FOTA_APP_CmdInfo_S *>(calloc(1, sizeof(PDS_FOTA_APP_CmdInfo_S)));
    if (cmd == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory error in %s", sender);
        if (dataOwned)
            free(reinterpret_cast<void *>(data));
        return 1;
    }
    cmd->code = code;
    cmd->one = 1;
    cmd->data = data;
    if (PDS_FOTAATAdaptor_sendRequest(code, cmd) != PLANG_OK) {
        if (dataOwned)
            free(reinterpret_cast<void *>(data));
        free(cmd);
        return 1;
    }
    return 0;
}

// A command whose data is a record of two words (110, 122).
DM_Status pairCommand(const char *sender, uint32_t code, uint32_t first, uint32_t second)
{
    static_assert(sizeof(PDS_FOTA_UserResp_S) == 2 * sizeof(uint32_t) &&
                      sizeof(PDS_FOTA_UpdateStatus_S) == 2 * sizeof(uint32_t),
                  "two-word records");
    auto *rec = static_cast<uint32_t *>(calloc(2, sizeof(uint32_t)));
    if (rec == nullptr)
        return PPMS_E_NULL;
    rec[0] = first;
    rec[1] = second;
    return command(sender, code, reinterpret_cast<uintptr_t>(rec), true);
}

} // namespace

extern "C" {

DM_Status PDS_FOTAATAdaptor_sendRequest(uint32_t code, PDS_FOTA_APP_CmdInfo_S *cmd)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
    if (ev == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR,
               "Memory error for PDS_DMATTA_SendReq_Event_S in PDS_FOTAATAdaptor_sendRequest");
        return 1;
    }
    ev->payload[PDS_DMATTA_WORD_CLASS] = PDS_AppRequests_kind(code);
    ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(cmd);
    // A refused post has destroyed the event already; the command is left.
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PDS_FOTAATTA_PLUGIN_ID, ev);
}

DM_Status FotaUiInterface_getAllPendingReq(void) { return command("FotaUiInterface_getAllPendingReq", 101, 0, false); }
DM_Status FotaUiInterface_executePendingReq(uint32_t id)
{
    return command("FotaUiInterface_executePendingReq", 102, id, false);
}
DM_Status FotaUiInterface_abortDownload(void) { return command("FotaUiInterface_abortDownload", 103, 0, false); }
DM_Status FotaUiInterface_suspendDownload(void) { return command("FotaUiInterface_suspendDownload", 104, 0, false); }
DM_Status FotaUiInterface_deletePendingReq(uint32_t id)
{
    return command("FotaUiInterface_deletePendingReq", 105, id, false);
}
DM_Status FotaUiInterface_getLastUpdatedLog(void)
{
    return command("FotaUiInterface_getLastUpdatedLog", 106, 0, false);
}

DM_Status FotaUiInterface_sendUserResp(uint32_t answer, uint32_t deferral)
{
    return pairCommand("FotaUiInterface_sendUserResp", 110, answer, deferral);
}

DM_Status FotaUiInterface_updateStatus(uint32_t a, uint32_t b)
{
    return pairCommand("FotaUiInterface_updateStatus", 122, b, a);
}

DM_Status FotaClientAdaptor_OMADldStatus(uint32_t status, uint32_t value, const PLang_UChar *text)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 3005u, 3);
    if (ev == nullptr)
        return 1;
    PLang_UChar *copy = status == 0 && text != nullptr ? dmcustom::udup(text) : nullptr;
    ev->payload[0] = status;
    ev->payload[1] = value;
    ev->payload[2] = reinterpret_cast<uintptr_t>(copy);
    DM_Status st = PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, ev);
    if (st != PLANG_OK)
        free(copy);
    return st;
}

} // extern "C"
