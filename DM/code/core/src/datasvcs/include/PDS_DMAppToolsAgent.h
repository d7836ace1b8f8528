/* The DM app-tools agent (plug-in 0x4010003): the engine's door for the
 * application's DM requests, and the module and group factories of the data
 * services and the security module. DM thread only. */
#ifndef PDS_DMAPPTOOLSAGENT_H
#define PDS_DMAPPTOOLSAGENT_H
#include "DM_PBase_Object.h"
#include "PDS_DMIVLayer.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvc.h"
#include "PPMS_Framework.h"
#include "PUtil_HashMap.h"

DM_BEGIN_DECLS

#define PDS_DMATTA_PLUGIN_ID 0x4010003u

/* The request class in payload word 0 of a service request; the request
 * record (PDS_AppBaseEvt) rides in payload word 1, a pointer being wider
 * than the sequence word on a 64-bit host. */
#define PDS_DMATTA_CLASS_SERVICE 1u
#define PDS_DMATTA_CLASS_SETTINGS 2u
#define PDS_DMATTA_WORD_CLASS 0
#define PDS_DMATTA_WORD_RECORD 1

typedef struct PDS_DMAppToolsAgent {
    DM_PBase_Object head;
    PPMS_ISvrSession *svrSession;
    PDS_DMSettingSvc *settingProxy;
    PDS_DMSvc *serviceProxy;
    PUtil_HashMap *held;
    uint32_t heldCount;
    uint32_t awaitedCode;
    uint8_t waiting;
} PDS_DMAppToolsAgent;

/* The alert record of a user-interaction alert (event 2009, payload word
 * 0): the options the alert announces are counted even past the ten it
 * can carry. */
#define PDS_DMATTA_MAX_OPTIONS 10u
typedef struct PDS_DMAppTA_UserAlert {
    PLang_UChar *displayMessage;
    PLang_UChar *options[PDS_DMATTA_MAX_OPTIONS];
    uint32_t alertType;
    uint32_t minDisplayTime;
    uint32_t maxDisplayTime;
    uint32_t maxLength;
    uint8_t echoType;
    PLang_UChar *defaultResponse;
    uint32_t inputType;
    uint32_t optionCount;
} PDS_DMAppTA_UserAlert;

DM_Status PDS_DMAppToolsAgent_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMAppToolsAgent_startImpl(void *agent);
DM_Status PDS_DMAppToolsAgent_stopImpl(void *agent);
/* Takes the event and its request record over. */
DM_Status PDS_DMAppToolsAgent_DMAppHandler(void *agent, PPMS_SvrSvcEvent *event);
/* The DM service proxy's callback; takes the event over. */
DM_Status PDS_DMAppToolsAgent_DMSvcCallback(void *agent, PPMS_SvrSvcEvent *event);
void PDS_DMAppTA_destroyGenericAlertReqEvt(PPMS_SvrSvcEvent *event);
/* The application result code of an engine status. */
uint32_t PDS_DMAppToolsAgent_resultCode(DM_Status status);

DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_DMFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_SecurityPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_SECFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);
/* The FOTA function group's factory. */
DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);

/* The profile viewer of the application's first account. */
DM_Status PDS_DMProfileViewer_getProfile(PDS_DMSettingSvc *settingProxy, void **record);
DM_Status PDS_DMProfileViewer_updateProfile(PDS_DMSettingSvc *settingProxy, void *record);
void PDS_DMProfileViewer_destroyPSTProfileInfo(void *record);

DM_END_DECLS
#endif
