/* The package manager: turns a FUMO Exec into a pending request, waits for
 * the DM session to end, asks the application side for network details,
 * drives the download manager through the descriptor and the package, asks
 * the user for consent, starts the update through the update manager and
 * reports progress, results and generic alerts through the FOTA server
 * service's server session. Its lasting data are the package records and
 * pending requests of the FOTA settings server. A six-state machine; every
 * input becomes an internal event offered to the handler of the current
 * state. Everything runs on the DM thread; nothing is locked. */
#ifndef PDS_PACKAGEMGR_H
#define PDS_PACKAGEMGR_H
#include "DM_Types.h"
#include "PDS_DldMgr.h"
#include "PDS_FOTASettingSvc.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

/* Manager states. */
enum {
    PACKAGEMGR_IDLE_ST = 0,
    PACKAGEMGR_HEADERDOWNLOAD_ST = 1,
    PACKAGEMGR_DOWNLOADUSERRES_ST = 2,
    PACKAGEMGR_DOWNLOAD_ST = 3,
    PACKAGEMGR_UPDATECONFIRM_ST = 4,
    PACKAGEMGR_INITIATEUPDATE_ST = 5
};

/* Package states of the package record. */
enum {
    PDS_FOTA_SETTINGSVC_NOWORK_ST = 0,
    PDS_FOTA_SETTINGSVC_DOWNLOADFAILED_ST = 1,
    PDS_FOTA_SETTINGSVC_DOWNLOADSTARTED_ST = 2,
    PDS_FOTA_SETTINGSVC_DOWNLOADCOMPLETE_ST = 3,
    PDS_FOTA_SETTINGSVC_READYTOUPDATE_ST = 4,
    PDS_FOTA_SETTINGSVC_UPDATESTARTED_ST = 5,
    PDS_FOTA_SETTINGSVC_UPDATEFAILED_ST = 7,
    PDS_FOTA_SETTINGSVC_UPDATESUCCESS_ST = 9
};

/* Exec types. */
enum {
    PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOAD = 0,
    PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE = 1,
    PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE = 2
};

/* Internal events. */
enum {
    PDS_PACKAGEMGR_EXECREQ_EVT = 4001,
    PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT = 4004,
    PDS_PACKAGEMGR_DELETEPENDINGREQ_EVT = 4006,
    PDS_PACKAGEMGR_USERRES_EVT = 4007,
    PDS_PACKAGEMGR_USERABORT_EVT = 4008,
    PDS_PACKAGEMGR_CHECKUPDATE_EVT = 4009,
    PDS_PACKAGEMGR_CONTENTTYPE_EVT = 4010,
    PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT = 4012,
    PDS_PACKAGEMGR_STARTEXEC_EVT = 4019,
    PDS_PACKAGEMGR_SUSPENDEXEC_EVT = 4020,
    PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT = 4021,
    PDS_PACKAGEMGR_NWDETAILS_EVT = 4022,
    PDS_PACKAGEMGR_USERPROMPT_EVT = 4123,
    PDS_PACKAGEMGR_HANDLENETWORK_DETAILS_EVT = 4124,
    PDS_PACKAGEMGR_SEND_GENERICALERT = 4125
};

/* Execution statuses of event 3012. */
enum {
    PDS_PKGMGR_STATUS_DLD_PROGRESS = 1,
    PDS_PKGMGR_STATUS_DLD_COMPLETE = 2,
    PDS_PKGMGR_STATUS_DLD_FAILED = 3,
    PDS_PKGMGR_STATUS_UPDATE_WITHDRAWN = 8,
    PDS_PKGMGR_STATUS_UPDATE_REJECTED = 9,
    PDS_PKGMGR_STATUS_UPDATE_POSTPONED = 10,
    PDS_PKGMGR_STATUS_SUSPENDED = 11,
    PDS_PKGMGR_STATUS_REPORT_SENT = 12
};

/* User answers of event 3025. */
enum { PDS_PKGMGR_USER_LATER0 = 0, PDS_PKGMGR_USER_LATER1 = 1, PDS_PKGMGR_USER_ACCEPT = 2, PDS_PKGMGR_USER_REJECT = 3 };

/* Generic-alert codes beyond the FUMO result codes: no alert. */
#define PDS_PKGMGR_NO_ALERT 999u
/* Alert kinds of PDS_PackageMgr_fillGenericAlertData. */
enum { PDS_PKGMGR_ALERT_RESULT = 1, PDS_PKGMGR_ALERT_USER_REQUEST = 2 };
/* A failed deletion of pending work. */
#define PDS_PKGMGR_E_DELETE 4122u

/* The network details the application side hands to the 3017 callback;
 * the callback takes the strings and frees the record. */
typedef struct PDS_PkgMgrNwDetails {
    PLang_UChar *proxyAddress[3];
    uint16_t proxyPort;
    uint16_t proxyProfile;
    uint16_t accessPoint;
    uint16_t dmProfileId;
} PDS_PkgMgrNwDetails;

/* The confirmation record of request 3011 (the receiver's). */
typedef struct PDS_PkgMgrConfirmInfo {
    PLang_UChar *name;
    PLang_UChar *vendor;
    PLang_UChar *type;
    PLang_UChar *description;
    uint32_t size;
    uint32_t timeoutMs;
    uint32_t downloadTime;
    uint32_t installTime;
} PDS_PkgMgrConfirmInfo;
void PDS_PackageMgr_destroyConfirmInfo(PDS_PkgMgrConfirmInfo *info);

/* The update-log record of answer 3034 (the receiver's). */
typedef struct PDS_PkgMgrUpdateLog {
    PLang_UChar *pkgName;
    uint32_t spare;
    uint64_t time;
    PLang_UChar *pkgVersion;
    uint8_t flag;
} PDS_PkgMgrUpdateLog;
void PDS_PackageMgr_destroyUpdateLog(PDS_PkgMgrUpdateLog *log);

/* The internal event: a reserved word, the id and up to nine fields. */
typedef struct PDS_PkgMgrEvent {
    uint32_t reserved;
    uint32_t id;
    uintptr_t field[9];
} PDS_PkgMgrEvent;

typedef struct PDS_PackageMgr {
    uint16_t reqPkgId;   /* the request being handled */
    uint32_t reqExecType;
    PLang_UChar *proxyAddress[3];
    uint16_t proxyPort;
    uint16_t proxyProfile;
    uint16_t accessPoint;
    uint32_t lastIdleEvent;
    uint32_t downloadedLength;
    uint32_t lastResult;
    void *timerSvc;
    PDS_FOTASettingSvc *settings;
    PDS_DldMgr *dldMgr;
    void *owner; /* the FOTA server service */
    uint32_t spare;
    uint32_t eState;
    uint16_t workPkgId; /* the package in work, 0 for none */
    uint16_t dmProfileId;
    uint8_t abort;
    uint32_t lastUserAnswer;
} PDS_PackageMgr;

/* 1 for a null argument or a package id outside 1-10; otherwise the
 * handler's status. */
DM_Status PDS_PackageMgr_create(PDS_PackageMgr **out, void *owner);
DM_Status PDS_PackageMgr_destroy(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_handleExecRequest(PDS_PackageMgr *mgr, uint32_t execType, uint16_t pkgId);
DM_Status PDS_PackageMgr_handleUserResponse(PDS_PackageMgr *mgr, const PPMS_SvrSvcEvent *event);
DM_Status PDS_PackageMgr_handleUserAbort(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_initiateFirmwareUpdate(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_deletePendingRequest(PDS_PackageMgr *mgr, uint16_t pkgId);
DM_Status PDS_PackageMgr_executePendingRequest(PDS_PackageMgr *mgr, uint16_t pkgId);
DM_Status PDS_PackageMgr_handleStartExecution(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_handleSuspendExecution(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_handlePendingReqExec(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_sendGenericAlert(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_downloadFail(PDS_PackageMgr *mgr, uint32_t reason);
DM_Status PDS_PackageMgr_getUpdateLogInfo(PDS_PackageMgr *mgr, PDS_PkgMgrUpdateLog *out);
/* The download manager's callback. */
DM_Status PDS_PackageMgr_dlMgrCallbackHandler(void *mgr, uint32_t type, PDS_DldRespRecord *record);
/* The 3017 callback: takes the record; a non-zero flag continues with the
 * download indication. */
DM_Status PDS_PACKAGEMGR_S_ExecCallbackHandler(void *mgr, PDS_PkgMgrNwDetails *details, uint32_t flag);
/* The 3016 callback, once the DM session has ended: posts 4004 to the FOTA
 * server service through the DM server's manager. */
DM_Status PDS_PACKAGEMGR_S_FotaRegCallbackHandler(void);
typedef DM_Status (*PDS_PkgMgrExecCallbackFn)(void *mgr, PDS_PkgMgrNwDetails *details, uint32_t flag);
typedef DM_Status (*PDS_PkgMgrRegCallbackFn)(void);

/* The offer of one internal event to the handler of the current state. */
DM_Status PDS_PackageMgr_dispatch(PDS_PackageMgr *mgr, PDS_PkgMgrEvent *event);

/* Stored work (resume, deletion, alerts, update log, files). */
DM_Status PDS_PackageMgr_execPendingReq(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_deletePendingPkg(PDS_PackageMgr *mgr, uint16_t pkgId, uint32_t alertCode);
DM_Status PDS_PackageMgr_deletePRequestWOBackupFiles(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_fillGenericAlertData(uint32_t resultCode, uint32_t alertKind, const PDS_FOTAPkgInfo *record,
                                              PDS_PackageMgr *mgr);
/* Takes the path. Only the client's own work files are ever removed: a
 * path that names anything else is freed and nothing is deleted. */
DM_Status PDS_PackageMgr_deleteFile(PLang_UChar *path);
/* The alert code of a download failure reason. */
uint32_t PDS_PackageMgr_failureAlertCode(uint32_t reason);
/* The longest source URI "./FwUpdate/<node>/DownloadAndUpdate", with a node
 * name of the longest segment (31 units), in UTF-16 units with its
 * terminator; a node name that does not fit is refused. */
#define PDS_PKGMGR_SOURCE_URI_UNITS 61u

/* Helpers shared by the two halves of the manager. */
DM_Status PDS_PackageMgr_getFotaSettingSvcInstance(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_getDownLoadMgrInstance(PDS_PackageMgr *mgr);
void PDS_PackageMgr_destroyDownLoadMgr(PDS_PackageMgr *mgr);
DM_Status PDS_PackageMgr_initDldUpdate(PDS_PackageMgr *mgr, uint32_t execType, uint16_t pkgId);
DM_Status PDS_PackageMgr_startDownloadProcess(PDS_PackageMgr *mgr, PDS_FOTAPkgInfo *record);
DM_Status PDS_PackageMgr_SendExecutionStatusToAPP(PDS_PackageMgr *mgr, uint32_t status, uint32_t reason);
/* Sends the event (taken) to the application side on the owner's session. */
DM_Status PDS_PackageMgr_send(PDS_PackageMgr *mgr, PPMS_SvrSvcEvent *event);
/* The client's own package file, "package_temp.app" in its data folder
 * (a new string, null when memory is short). */
PLang_UChar *PDS_PackageMgr_ownPackagePath(void);

DM_END_DECLS
#endif
