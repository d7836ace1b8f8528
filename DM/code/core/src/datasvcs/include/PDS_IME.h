/* The management engine of one DM session: runs the command lists that the
 * message adapter builds against the static tree description and the
 * management-object plug-ins mounted in it, with Atomic and Sequence groups
 * and user-interaction alerts, and is re-entered through events. DM thread
 * only. */
#ifndef PDS_IME_H
#define PDS_IME_H

#include "DM_PBase_Object.h"
#include "PDS_IMENode.h"
#include "PPMS_Event.h"
#include "PUtil_ArrayList.h"

DM_BEGIN_DECLS

/* Engine command types; the AccessType of a description uses bits 1 to 32. */
#define PDS_ME_CMD_ADD 1u
#define PDS_ME_CMD_COPY 2u
#define PDS_ME_CMD_DELETE 4u
#define PDS_ME_CMD_EXEC 8u
#define PDS_ME_CMD_GET 16u
#define PDS_ME_CMD_REPLACE 32u
#define PDS_ME_CMD_ALERT 64u
#define PDS_ME_CMD_ATOMIC 128u
#define PDS_ME_CMD_SEQUENCE 256u

/* Event ids the engine takes. */
#define PDS_ME_EVT_APP_UP 1004u
#define PDS_ME_EVT_APP_SILENT 1005u
#define PDS_ME_EVT_USER_ANSWER 2009u
#define PDS_ME_EVT_DELETE_SERVER_ACL 2028u
#define PDS_ME_EVT_PLUGIN_RESPONSE 2031u
#define PDS_ME_EVT_CONTINUE 2051u
#define PDS_ME_EVT_UPDATE_SERVER_ACL 2054u

/* Occurrence and scope codes of a description. */
#define PDS_ME_OCC_ONE 0u
#define PDS_ME_SCOPE_DYNAMIC 255u
#define PDS_ME_FORMAT_NODE 5u

/* A node description, of the static tree and of the plug-ins' DDF files. */
typedef struct PDS_VP_DMDFNode {
    PLang_UString name;
    uint32_t accessType;
    PLang_UString description;
    uint32_t format;
    uint32_t occurrence;
    uint32_t scope;
    PLang_UString title;
    PLang_UString type;
    uint32_t caseSense;
    /* Null-terminated children, or at a mount point a PDS_ME_PluginBinding. */
    struct PDS_VP_DMDFNode **children;
} PDS_VP_DMDFNode;

#define PDS_ME_BINDING_MARK 0xFFFFFFFFu
typedef struct PDS_ME_PluginBinding {
    uint32_t mark; /* PDS_ME_BINDING_MARK */
    uint32_t classId;
} PDS_ME_PluginBinding;

/* What a plug-in's getPluginDescriptor hands out. */
typedef struct PDS_VP_PluginDescriptor {
    PDS_VP_DMDFNode *root;
    uint32_t supportedProperties;
    uint32_t servingMode; /* 2 for DDF files; 4 is never batched */
} PDS_VP_PluginDescriptor;

/* The static tree record of PDS_IME_getMgmtTree. */
typedef struct PDS_IME_MgmtTree {
    void *deviceDetails;
    void *spare;
    PDS_VP_DMDFNode *root;
} PDS_IME_MgmtTree;

/* One engine command, made by the message adapter. */
typedef struct PDS_MECommand {
    uint32_t type;
    uint32_t status;              /* Atomic and Sequence */
    void *payload;                /* request tree root, or the alert's event / result */
    PLang_UString correlator;     /* Exec only */
    PUtil_ArrayList *subCommands; /* Atomic and Sequence */
    uint8_t handled;
    uint8_t wholeNode;
} PDS_MECommand;

/* The user's answer (payload word 0 of event 2009) and an Alert's result. */
#define PDS_ME_ANSWER_ANSWERED 1u
#define PDS_ME_ANSWER_CANCELLED 2u
#define PDS_ME_ANSWER_CONFIRMED 3u
#define PDS_ME_ANSWER_NOT_EXECUTED 4u
#define PDS_ME_ANSWER_ROLLED_BACK 5u
typedef struct PDS_MEAlertResult {
    PLang_UString text;
    uint32_t alertCode;
    uint32_t kind;
} PDS_MEAlertResult;

/* The user-interaction record an Alert's event (0x700A, 2009) carries in
 * payload word 0. */
#define PDS_ME_MAX_CHOICES 9
typedef struct PDS_MEUserAlert {
    PLang_UString displayText;
    PLang_UString choices[PDS_ME_MAX_CHOICES];
    uint32_t alertCode;
    int32_t minDT;
    int32_t maxDT;
    int32_t maxLen;
    uint32_t echo;
    PLang_UString defaultResponse;
    uint32_t inputType;
    uint8_t choiceCount;
} PDS_MEUserAlert;
void PDS_ME_freeUserAlertEvent(PPMS_SvrSvcEvent *event);
void PDS_ME_freeAlertResult(PDS_MEAlertResult *result);

/* The management-object plug-in slots. */
enum {
    PDS_DMPLUGIN_SLOT_DESTROY = 3,
    PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR = 4,
    PDS_DMPLUGIN_SLOT_START_MGMT_OP = 5,
    PDS_DMPLUGIN_SLOT_HANDLE_REQUEST = 6,
    PDS_DMPLUGIN_SLOT_START_ATOMIC = 7,
    PDS_DMPLUGIN_SLOT_END_ATOMIC = 8,
    PDS_DMPLUGIN_SLOT_END_MGMT_OP = 9,
    PDS_DMPLUGIN_SLOT_SPARE = 10,
    PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE = 11,
    PDS_DMPLUGIN_SLOT_SET_CORRELATOR = 12,
    PDS_DMPLUGIN_SLOTS = 12
};
typedef struct PDS_IME PDS_IME;
typedef void PDS_IDMPlugin;
typedef DM_Status (*PDS_DMPlugin_DestroyFn)(PDS_IDMPlugin *p);
typedef DM_Status (*PDS_DMPlugin_GetDescriptorFn)(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out);
typedef DM_Status (*PDS_DMPlugin_StartMgmtOpFn)(PDS_IDMPlugin *p, PDS_IME *me);
typedef DM_Status (*PDS_DMPlugin_HandleRequestFn)(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree);
typedef DM_Status (*PDS_DMPlugin_StartAtomicFn)(PDS_IDMPlugin *p);
/* commit 1 when no command of the Atomic failed; failed: the engine's own
 * failure flag, which stays 0 when the user ended the group. */
typedef DM_Status (*PDS_DMPlugin_EndAtomicFn)(PDS_IDMPlugin *p, uint32_t commit, uint8_t failed);
typedef DM_Status (*PDS_DMPlugin_HandleResponseFn)(PDS_IDMPlugin *p, PPMS_SvrSvcEvent *event);
typedef DM_Status (*PDS_DMPlugin_SetCorrelatorFn)(PDS_IDMPlugin *p, PLang_UString correlator);

/* completion(argument, command list, reboot flag) */
typedef DM_Status (*PDS_IME_Callback)(void *argument, PUtil_ArrayList *commands, uint32_t reboot);

DM_Status PDS_ME_createMEInstance(void *dmService, const PLang_UChar *serverId, PDS_IME **out);
DM_Status PDS_IME_destroyMEInstance(PDS_IME *me);
DM_Status PDS_IME_registerCallback(PDS_IME *me, PDS_IME_Callback callback, void *argument);
DM_Status PDS_IME_doOperation(PDS_IME *me, PUtil_ArrayList *commands);
DM_Status PDS_IDMSession_continue(PDS_IME *me);
DM_Status PDS_IDMSession_setRebootFlag(PDS_IME *me);
DM_Status PDS_IME_resetME(PDS_IME *me);
DM_Status PDS_ME_checkStatusList(PDS_IME *me, PDS_IMENode *node, uint32_t slot);

/* The event side. */
DM_Status PDS_IME_handleEvent(PDS_IME *me, PPMS_SvrSvcEvent *event);
DM_Status PDS_IME_stopOperation(PDS_IME *me);
DM_Status PDS_IME_handleUsrAbort(PDS_IME *me);
DM_Status PDS_IME_handleUserAlertResponse(PDS_IME *me, void *value);
uint32_t PDS_IME_isWait(PDS_IME *me);
/* A handle for the plug-in the engine serves now, for records that leave
 * the engine (an application's answer comes back with it); handles are
 * never reused in a process. 1 when no plug-in is served. */
DM_Status PDS_IME_getServedPluginHandle(PDS_IME *me, uint32_t *handle);
/* The live plug-in of a handle; 1 (and null) once the engine has destroyed
 * it or for a handle it never gave out. */
DM_Status PDS_IME_getPluginByHandle(PDS_IME *me, uint32_t handle, PDS_IDMPlugin **plugin);
DM_Status PDS_IME_ResetWaitState(PDS_IME *me);

/* The device details of a session's first package. */
typedef struct PDS_IME_DevDetailItem {
    const PLang_UChar *format;
    const PLang_UChar *type;
    PLang_UString value;
    const PLang_UChar *uri;
} PDS_IME_DevDetailItem;
typedef struct PDS_IME_DeviceDetails {
    PDS_IME_DevDetailItem items[5];
    PLang_UString maxObjSize;
    PLang_UString maxMsgSize;
} PDS_IME_DeviceDetails;
DM_Status PDS_IME_getDeviceDetails(void *anything, PDS_IME_DeviceDetails *details);
/* Sets *isBootstrap to 1 when serverId is among the bootstrap profiles; leaves
 * it as it was otherwise. */
DM_Status PDS_IME_checkServerIdentifierforBootstrap(PDS_IME *me, const PLang_UChar *serverId, uint8_t *isBootstrap);
DM_Status PDS_IME_checkIsBootstrapServer(PDS_IME *me, const PLang_UChar *serverId, uint8_t *isBootstrap);
/* *serverId stays the engine's own string. */
DM_Status PDS_IME_getCurrentServerIdentifier(PDS_IME *me, const PLang_UChar **serverId, uint8_t *isBootstrap);
void PDS_IME_freeDeviceDetails(PDS_IME_DeviceDetails *details);
void PDS_IME_getCurrntDeviceDetails(PDS_IME *me, void **details);


/* The neighbours the engine calls. */
typedef void PDS_ISecMgr;
DM_Status PDS_SecMgr_createSecurityManager(PDS_ISecMgr **out);
DM_Status PDS_ISecMgr_destroySecurityManager(PDS_ISecMgr *sm);
DM_Status PDS_ISecMgr_validateACL(PDS_ISecMgr *sm, const PLang_UChar *serverId, uint32_t type, PDS_IMENode *node,
                                  PDS_VP_DMDFNode *desc);
DM_Status PDS_ISecMgr_getACLValue(PDS_ISecMgr *sm, PDS_IMENode *node);
DM_Status PDS_ISecMgr_updateAcl(PDS_ISecMgr *sm, PDS_IMENode *node, const PLang_UChar *serverId,
                                PDS_VP_DMDFNode *desc, uint32_t type);
DM_Status PDS_ISecMgr_beginAtomic(PDS_ISecMgr *sm);
DM_Status PDS_ISecMgr_endAtomic(PDS_ISecMgr *sm, uint32_t commit);
/* base: the area's base folder when sm is null (no engine running). */
DM_Status PDS_ISecMgr_deleteServerFromACL(PDS_ISecMgr *sm, struct PPMS_IRegFolder *base, PPMS_SvrSvcEvent *event);
DM_Status PDS_ISecMgr_updateServerinACL(PDS_ISecMgr *sm, PPMS_SvrSvcEvent *event);
/* Takes the event over. */
DM_Status PDS_ISecMgr_updateDMAccACLInfo(void *service, PPMS_SvrSvcEvent *event);
DM_Status PDS_IME_getMgmtTree(PDS_IME_MgmtTree **out);
DM_Status PDS_DMIVLayer_GetDevInfo(PLang_UString record[5]);
void PDS_DMAdaptor_kickDog(void);
DM_Status PDS_DMSvrSvc_sendSvcData(void *service, PPMS_SvrSvcEvent *event);

DM_END_DECLS

#endif
