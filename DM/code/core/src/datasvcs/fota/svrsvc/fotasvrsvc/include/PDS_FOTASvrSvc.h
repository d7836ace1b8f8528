/* The FOTA server service (plug-in 0x4020001): owns the package manager and
 * receives every firmware-update event of the client, the FOTA setting
 * requests included; it answers and reports on the server session that the
 * application side opened to it. Runs on the DM thread.
 *
 * Payload words of what it sends (from word 0 of the event's payload; a
 * 64-bit time takes two words, low word first):
 *   3010 0x700D  exec type, Severity, spare, package id
 *   3011 0x700A  PDS_PkgMgrConfirmInfo*, 0 download or 1 update, Severity,
 *                package id, retry count, download type
 *   3012 0x700B  status, exec type, reason, spare, total, downloaded,
 *                retry count, download type
 *   3015 0x700D  time (2 words), package name, package version, update
 *                status, success flag
 *   3016 0x700D  callback context, profile id, PDS_PkgMgrRegCallbackFn,
 *                package id, 2
 *   3017 0x700D  callback context, profile id, PDS_PkgMgrExecCallbackFn
 *   3019 0x700A  source URI, alert type, correlator, result code text,
 *                profile id (strings UTF-16, the receiver's)
 *   3020 0x700A  none
 *   3027 0x700B  status (the answer to 3022), or package id and 0
 *   3034 0x700B  status, PDS_PkgMgrUpdateLog*
 *   3046 0x700B  status
 *   2001 0x700A  0 */
#ifndef PDS_FOTASVRSVC_H
#define PDS_FOTASVRSVC_H
#include "DM_PBase_Object.h"
#include "PDS_PackageMgr.h"
#include "PPMS_Framework.h"

DM_BEGIN_DECLS

#define PDS_FOTASVRSVC_PLUGIN_ID 0x4020001u

/* Received. */
#define PDS_FOTASVRSVC_START_EXECUTION 3003u
#define PDS_FOTASVRSVC_SUSPEND_EXECUTION_APP 3004u
#define PDS_FOTASVRSVC_OMADL_RESPONSE 3005u
#define PDS_FOTASVRSVC_SUSPEND_EXECUTION 3013u
#define PDS_FOTASVRSVC_GETUPDATELOG_REQ 3021u
#define PDS_FOTASVRSVC_DELETEPENDING_REQ 3022u
#define PDS_FOTASVRSVC_EXECPKG_REQ 3023u
#define PDS_FOTASVRSVC_ABORTOP_REQ 3024u
#define PDS_FOTASVRSVC_HANDLEUSERALERT_RES 3025u
#define PDS_FOTASVRSVC_CHECKFIRMWAREUPDATE_REQ 3030u
#define PDS_FOTASVRSVC_APPREADY_STARTEXECREQ_EVT 3033u
#define PDS_FOTASettingSvc_EXEC_PENDING_REQ 3045u
#define PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ 3048u
#define PDS_FOTASettingSvc_EXEC_APP_PENDING_REQ 3057u
#define PDS_FOTASVRSVC_PENDINGREQ_EXEC_EVT 4004u

/* Sent. */
#define PDS_FOTASVRSVC_USERRES_REQ 2001u
#define PDS_FOTASVRSVC_EXEC_IND_EVT 3010u
#define PDS_FOTASVRSVC_CONFIRM_REQ 3011u
#define PDS_FOTASVRSVC_EXEC_STATUS_RES 3012u
#define PDS_FOTASVRSVC_UPDATE_RESULT_IND 3015u
#define PDS_FOTASVRSVC_REGISTER_IND 3016u
#define PDS_FOTASVRSVC_NWDETAILS_IND 3017u
#define PDS_FOTASVRSVC_REJECT_REQ 3018u
#define PDS_FOTASVRSVC_GENERICALERT_REQ 3019u
#define PDS_FOTASVRSVC_USERGENERICALERT_REQ 3020u
#define PDS_FOTASVRSVC_DELETEPENDING_RES 3027u
#define PDS_FOTASVRSVC_GETUPDATELOG_RES 3034u
#define PDS_FOTASVRSVC_EXEC_PENDING_RES 3046u

/* Payload words of the event 3019 and 3015 records. */
#define PDS_FOTASVRSVC_ALERT_WORDS 5u
#define PDS_FOTASVRSVC_RESULT_WORDS 6u

typedef struct PDS_FOTASvrSvc {
    DM_PBase_Object head;
    PPMS_ISvrSession *svrSession; /* the first one created; cleared when it goes */
    PDS_PackageMgr *pkgMgr;
    uint8_t appReceivesEvents;
} PDS_FOTASvrSvc;

DM_Status PDS_FOTASvrSvc_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_FOTASvrSvc_startImpl(void *svc);
DM_Status PDS_FOTASvrSvc_stopImpl(void *svc);
DM_Status PDS_FOTASvrSvc_svrSessionCreatedImpl(void *svc, PPMS_ISvrSession *session);
DM_Status PDS_FOTASvrSvc_svrSessionDestroyedImpl(void *svc, PPMS_ISvrSession *session);
/* Takes the event (except with a null instance: 0x10003). */
DM_Status PDS_FOTASvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event);
/* Sends the event (taken) on the session; 1 without one (the event is
 * freed). */
DM_Status PDS_FOTASvrSvc_sendSvcData(PPMS_SvrSvcEvent *event, PPMS_ISvrSession *session);
DM_Status PDS_FOTASvrSvc_send_Common_Response(void *svc, DM_Status status, uint32_t eventId);
DM_Status PDS_FOTASvrSvc_GetUpdateLogRequestCase(void *svc);
DM_Status PDS_FOTASvrSvc_sendRejectEvt(uintptr_t word);
uint8_t PDS_FOTASvrSvc_isAppRecievesEvents(void *svc);

DM_END_DECLS
#endif
