/* The FOTA app-tools agent (plug-in 0x4020002): the application's FOTA
 * commands carried out through the FOTA service and setting-service
 * proxies, and the FOTA server service's answers and indications turned
 * into response wrappers for the integration layer. DM thread only. */
#ifndef PDS_FOTAAPPTOOLSAGENT_H
#define PDS_FOTAAPPTOOLSAGENT_H
#include "DM_PBase_Object.h"
#include "PDS_AppRequests.h"
#include "PDS_DMIVLayer.h"
#include "PDS_FOTASettingSvc.h"
#include "PDS_FOTASvc.h"
#include "PPMS_Framework.h"
#include "PUtil_HashMap.h"

DM_BEGIN_DECLS

/* No command awaits its answer. */
#define PDS_FOTAATTA_NO_COMMAND 100u

/* Groups of a response wrapper (PDS_DMResponseEvent.type). */
#define PDS_FOTAATTA_GROUP_ANSWER 101u   /* answers to commands */
#define PDS_FOTAATTA_GROUP_PROGRESS 103u /* download and update progress */
#define PDS_FOTAATTA_GROUP_DETAILS 104u  /* network and execution details */
#define PDS_FOTAATTA_GROUP_CONFIRM 106u  /* confirmation requests */

typedef struct PDS_FotaAppToolsAgent {
    DM_PBase_Object head;
    PPMS_ISvrSession *svrSession;
    PDS_FOTASettingSvc *settingProxy; /* null when it could not be created */
    PDS_FOTASvc *serviceProxy;
    PUtil_HashMap *held; /* arrival number -> PDS_DMResponseEvent, made on first use */
    uint32_t heldCount;
    uint32_t outstandingCommand; /* PDS_FOTAATTA_NO_COMMAND when none */
    uint8_t outstanding;
} PDS_FotaAppToolsAgent;

DM_Status PDS_FotaAppToolsAgent_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_FotaAppToolsAgent_startImpl(void *agent);
DM_Status PDS_FotaAppToolsAgent_stopImpl(void *agent);
/* Takes the command event and its command record over; 1 for a null agent
 * or event. */
DM_Status PDS_FotaAppToolsAgent_FotaAppHandler(void *agent, PPMS_SvrSvcEvent *event);
/* The FOTA service proxy's callback; takes the event over. */
DM_Status PDS_FotaAppToolsAgent_FOTASvcCallback(void *agent, PPMS_SvrSvcEvent *event);

/* Command 110's record as the FOTA server service reads answer 3025: an
 * event with the answer in payload word 1 and the deferral in word 2. The
 * record stays the caller's; null when memory runs out. */
PPMS_SvrSvcEvent *PDS_FotaAppToolsAgent_userResponseEvent(const PDS_FOTA_UserResp_S *record);

/* 0x4020001 the FOTA server service, 0x4020002 this agent; 0x10002 for any
 * other id or for a service this build does not have. */
DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);

/* What the agent asks of the integration layer. */
DM_Status PDS_DMIVLayer_init(PDS_FOTASvc *fotaSvc, PDS_FOTASettingSvc *fotaSettingSvc);
void PDS_DMIVLayer_uninit(void);
/* Non-zero: the layer took the command (the agent still frees the record). */
DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *command);
/* Takes the wrapper over; its data may be null. */
DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *wrapper);

DM_END_DECLS
#endif
