/* The FOTA service proxy: requests posted on an app session to the FOTA
 * server service (plug-in 0x4020001) without waiting; its answers and
 * indications reach the owner's callback later, which then owns them.
 * Everything runs on the DM thread. */
#ifndef PDS_FOTASVC_H
#define PDS_FOTASVC_H
#include "DM_Types.h"
#include "PPMS_Framework.h"

DM_BEGIN_DECLS

#define PDS_FOTASVC_SUSPEND_EXECUTION 3013u
#define PDS_FOTASVC_GETUPDATELOG_REQ 3021u
#define PDS_FOTASVC_DELETEPENDING_REQ 3022u
#define PDS_FOTASVC_ABORTOP_REQ 3024u
#define PDS_FOTASVC_HANDLEUSERALERT_RES 3025u
#define PDS_FOTASVC_CHECKFIRMWAREUPDATE_REQ 3030u
#define PDS_FOTASVC_EXEC_PENDING_REQ 3045u
#define PDS_FOTASVC_DLDFAIL_DELPKG_REQ 3048u
#define PDS_FOTASVC_EXEC_APP_PENDING_REQ 3057u

/* The owner's callback: takes the event. */
typedef DM_Status (*PDS_FOTASvc_Callback)(void *context, PPMS_SvrSvcEvent *event);

typedef struct PDS_FOTASvc {
    PPMS_IAppSession *session;
    PDS_FOTASvc_Callback callback;
    void *context;
} PDS_FOTASvc;

/* 0x10003 for a null callback or out pointer, 1 when memory runs out; a
 * session that cannot be opened leaves no proxy and is the answer. */
DM_Status PDS_FOTASvc_createIns(PDS_FOTASvc_Callback callback, void *context, PDS_FOTASvc **proxy);
DM_Status PDS_FOTASvc_destroy(PDS_FOTASvc *proxy);

/* Each answers the send's status, 1 when the request cannot be allocated
 * and 0x10003 for a null proxy unless noted. */
DM_Status PDS_FOTASvc_executePendingReq(PDS_FOTASvc *proxy, uint16_t id);
DM_Status PDS_FOTASvc_executeAppPendingReq(PDS_FOTASvc *proxy, uint16_t id);
DM_Status PDS_FOTASvc_deletePendingReq(PDS_FOTASvc *proxy, uint16_t id);
DM_Status PDS_FOTASvc_deletePkgDldFail(PDS_FOTASvc *proxy, uint32_t value);
DM_Status PDS_FOTASvc_getUpdateLog(PDS_FOTASvc *proxy);
DM_Status PDS_FOTASvc_checkForUpdates(PDS_FOTASvc *proxy); /* 1 for a null proxy */
DM_Status PDS_FOTASvc_handleFirmwareUpdateReq(PDS_FOTASvc *proxy);
DM_Status PDS_FOTASvc_SuspendExecution(PDS_FOTASvc *proxy); /* 1 for a null proxy */
DM_Status PDS_FOTASvc_abortOperation(PDS_FOTASvc *proxy);
/* Sends the caller's user-response event as answer 3025; the service frees
 * it. A null proxy or event sends nothing (0x10003). */
DM_Status PDS_FOTASvc_handleUserResponce(PDS_FOTASvc *proxy, PPMS_SvrSvcEvent *response);

/* The session's callback: hands the event to the owner. */
DM_Status PDS_FOTASvc_CallbackHandler(void *proxy, PPMS_SvrSvcEvent *event);

DM_END_DECLS
#endif
