/* The DM server service's dispatcher and its way to the application side.
 * Every request that a sender waits for gets an answer. */
#ifndef PDS_DMSVRSVC_H
#define PDS_DMSVRSVC_H
#include "PDS_DMProfile.h"
#include "DM_PBase_Object.h"
#include "PDS_ISessionMgr.h"
#include "PDS_ISyncSAN.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

#define PDS_DMSVRSVC_PLUGIN_ID 0x4010002u
#define PDS_DMSVRSVC_FACTORY_BOOTSTRAP 1009u
#define PDS_DMSVRSVC_CLOSEDMSESSION 2001u
#define PDS_DMSVRSVC_SESSIONCONNECT 2002u
#define PDS_DMSVRSVC_SANRESPONSE 2003u
#define PDS_DMSVRSVC_GETACTIVESESSION 2005u
#define PDS_DMSVRSVC_REGTOACTSESSION 2010u
#define PDS_DMSVRSVC_CLIENT_PROVISIONING 2037u
#define PDS_DMSVRSVC_BOOTSTRAP_DONE 2060u
#define PDS_DMSVRSVC_START_FIRST_SAN_EVT 2062u
#define PDS_DMSVRSVC_RESET_EXEC_IND 3009u
#define PDS_DMSVRSVC_LOGINFO 2012u
#define PDS_DMSVRSVC_CPBOOTSTRAP 2056u
#define PDS_DMSVRSVC_PARSEDSAN 2061u
#define PDS_DMSVRSVC_SANIND 2101u

/* The answer of 2012. */
typedef struct PDS_DMSvrSvcLogInfo {
    uint32_t profileId;
    PLang_UChar *pwcProfileName;
    PLang_UChar *pwcServerID;
    uint32_t lastSessionStatus;
    uint32_t lastSessionResultDetail;
    int64_t lastSessionStartTime;
    int64_t lastSessionEndTime;
} PDS_DMSvrSvcLogInfo;

/* The plug-in instance. */
typedef struct PDS_DMSvrSvc {
    DM_PBase_Object head;
    struct PPMS_ISvrSession *svrSession;
    PDS_ISessionMgr *sessionMgr;
    uint8_t activeSession;
    uint8_t secondEvents;
} PDS_DMSvrSvc;

/* Completion of client provisioning: 1 on success, 0 otherwise. */
typedef void (*PDS_DMSvrSvc_ProvisionedFn)(int32_t succeeded);

DM_Status PDS_DMSvrSvc_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMSvrSvc_startImpl(void *svc);
DM_Status PDS_DMSvrSvc_stopImpl(void *svc);
DM_Status PDS_DMSvrSvc_svrSessionCreatedImpl(void *svc, struct PPMS_ISvrSession *session);
DM_Status PDS_DMSvrSvc_svrSessionDestroyedImpl(void *svc, struct PPMS_ISvrSession *session);
uint8_t PDS_DMSvrSvc_isAppRecievesEvents(void *svc, uint32_t which);

/* Sends the event (taken) on the current server session. */
DM_Status PDS_DMSvrSvc_sendSvcData(void *svc, PPMS_SvrSvcEvent *event);
void PDS_DMSvrSvc_destroyLoginfo(PDS_DMSvrSvcLogInfo *record);
/* The dispatcher, `svc` being a PDS_DMSvrSvc. Parsed notifications are
 * refused: a notification enters only raw, where its digest is checked.
 * Ids that are not its own are freed. */
DM_Status PDS_DMSvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event);
/* The management engine of the running session, or null (also when no
 * server service has started). */
DM_Status PDS_DMSvrSvc_getRunningME(struct PDS_IME **out);

DM_END_DECLS
#endif
