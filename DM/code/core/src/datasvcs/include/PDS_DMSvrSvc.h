/* The DM server service's dispatcher and its way to the application side.
 * Every request that a sender waits for gets an answer. */
#ifndef PDS_DMSVRSVC_H
#define PDS_DMSVRSVC_H
#include "PDS_DMProfile.h"
#include "PDS_ISyncSAN.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

#define PDS_DMSVRSVC_PLUGIN_ID 0x4010002u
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

/* Sends the event (taken) on the current server session. */
DM_Status PDS_DMSvrSvc_sendSvcData(void *svc, PPMS_SvrSvcEvent *event);
void PDS_DMSvrSvc_destroyLoginfo(PDS_DMSvrSvcLogInfo *record);
/* The rows that stand without the session manager, the management engine,
 * the security manager, the bootstrap and the sync stack: the profile
 * requests, log information, the provisioned-profile indication, and the
 * refusal of parsed notifications (a notification enters only raw, where
 * its digest is checked). Other ids are freed. */
DM_Status PDS_DMSvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event);
void PDS_ISyncSAN_destroySANContent(PDS_ISyncSAN *san);

DM_END_DECLS
#endif
