/* The senders through which the Java natives and the adaptors put requests
 * into the engine: app requests (2 to 44) to the DM app-tools agent and FOTA
 * commands (101 to 122) to the FOTA app-tools agent, and the release of a
 * service event by its id. The senders run on any thread and only allocate
 * and post; the receiver frees what was posted. */
#ifndef PDS_APPREQUESTS_H
#define PDS_APPREQUESTS_H
#include "DM_Types.h"
#include "JniAppAdaptor.h"
#include "PDS_DMIVLayer.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

#define PDS_FOTAATTA_PLUGIN_ID 0x4020002u

/* A FOTA command. */
typedef struct PDS_FOTA_APP_CmdInfo_S {
    uint32_t code;
    uint32_t one; /* 1 */
    uintptr_t data;
} PDS_FOTA_APP_CmdInfo_S;

/* Command 110's record. */
typedef struct PDS_FOTA_UserResp_S {
    uint32_t answer;
    uint32_t deferral;
} PDS_FOTA_UserResp_S;

/* Command 122's record. */
typedef struct PDS_FOTA_UpdateStatus_S {
    uint32_t b;
    uint32_t a;
} PDS_FOTA_UpdateStatus_S;

/* Records of the device events. */
typedef struct PDS_DeviceReadyInfo {
    uint32_t startStatus;
    uint32_t requestType;
    uint32_t failStatus;
} PDS_DeviceReadyInfo;
typedef struct PDS_StatusInfo {
    uint32_t status;
} PDS_StatusInfo;

/* The kind (payload word 0) of a request: 2 for app requests 1 to 10 and
 * FOTA command 101, 1 otherwise. */
uint32_t PDS_AppRequests_kind(uint32_t code);

/* 0 when posted; 1 for another plug-in than the DM app-tools agent or when
 * no event can be made; else the post's status. The record is the
 * receiver's once posted, still the caller's otherwise. */
DM_Status PDS_DMATAdaptor_sendRequest(uint32_t pluginId, uint32_t code, PDS_AppBaseEvt *record);
DM_Status PDS_FOTAATAdaptor_sendRequest(uint32_t code, PDS_FOTA_APP_CmdInfo_S *command);

DM_Status DmUiInterface_getAllProfileInfo(uint32_t arg);
DM_Status DmUiInterface_getAllProfiles(uint32_t arg);
DM_Status DmUiInterface_getProfilebyID(uint32_t id);
DM_Status DmUiInterface_deleteProfilebyID(uint32_t id);
/* The profile (PDS_DMProfileInfo) is the receiver's once posted. */
DM_Status DmUiInterface_addProfilebyID(void *profile);
DM_Status DmUiInterface_setProfilebyID(void *profile);
DM_Status DmUiInterface_readPSTProfileInfo(uint32_t arg);
DM_Status DmUiInterface_writePSTProfileInfo(void *profile);
DM_Status DmUiInterface_RegToSANReq(uint32_t value);
/* The server id (may be null) is copied. */
DM_Status DmUiInterface_StartSessionReq(uint32_t profileId, const PLang_UChar *serverId, uint32_t sessionType);
DM_Status DmUiInterface_GetActiveSessionReq(void);
DM_Status DmUiInterface_RegToActiveSessionReq(uint32_t value);
DM_Status DmUiInterface_StopSessionReq(uint32_t reason);
DM_Status DmUiInterface_GetLogInfoReq(uint32_t value);
DM_Status DmUiInterface_HandleSANRes(uint32_t answer);
DM_Status DmUiInterface_HandleUserInputRes(uintptr_t a, uintptr_t b, uintptr_t c);
DM_Status DmUiInterface_RunInBackGroundReq(void);
DM_Status DmUiInterface_GenericAlertAck(void);
/* The language is taken over when posted. */
DM_Status DmUiInterface_updateLangChange(PLang_UChar *language);
DM_Status DmUiInterface_handleUserResp(uint32_t value);
DM_Status DmUiInterface_AtSendSanReq(const char *text, uint16_t a, uint16_t b);

DM_Status FotaUiInterface_getAllPendingReq(void);
DM_Status FotaUiInterface_executePendingReq(uint32_t id);
DM_Status FotaUiInterface_abortDownload(void);
DM_Status FotaUiInterface_suspendDownload(void);
DM_Status FotaUiInterface_deletePendingReq(uint32_t id);
DM_Status FotaUiInterface_getLastUpdatedLog(void);
DM_Status FotaUiInterface_sendUserResp(uint32_t answer, uint32_t deferral);
DM_Status FotaUiInterface_updateStatus(uint32_t a, uint32_t b);
DM_Status FotaClientAdaptor_OMADldStatus(uint32_t status, uint32_t value, const PLang_UChar *text);

/* Releases a service event with what it carries, by its event id; null is
 * accepted. */
void PDS_DMMemory_destroyBaseEvent(PPMS_SvrSvcEvent *event);

/* Plug-in adaptors. */
void PDS_pluginAdaptor_handleCommand(void *plugin, uint32_t eventId, PDS_PluginParamInfo **parameters,
                                     uint32_t count);
void PDS_pluginAdaptor_handleExecCmd(uint32_t eventId, void *record);
void PDS_pluginAdaptor_handleExecReq(uint32_t eventId, void *record);
/* The record of app request 44: an operation the integration layer runs
 * when the DM session ends (its fourth and fifth fields). Posted, it is the
 * receiver's; a refused post leaves it with the sender. */
#define PDS_PLUGIN_BEHAVIOR_LAWMO 1u /* LAWMO external lock */
typedef struct PDS_PluginBehaviorRecord {
    uint32_t reserved[3];
    uint32_t execType;  /* PDS_PLUGIN_BEHAVIOR_LAWMO */
    uintptr_t argument; /* LAWMO: the operation's parameter id, also its priority */
} PDS_PluginBehaviorRecord;
DM_Status PDS_pluginAdaptor_regBehavior(void *record);

DM_END_DECLS
#endif
