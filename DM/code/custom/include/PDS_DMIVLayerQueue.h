/* The integration layer's object and the routines its state machine stands
 * on: the queue of sessions that could not start, the exec list of actions
 * that run after a management session, the three one-shot retry timers and
 * the idle entry. One object per process (g_PDS_DMIVRef), created by the
 * first of the two app-tools agents to start. DM thread only: nothing here
 * is locked. */
#ifndef PDS_DMIVLAYERQUEUE_H
#define PDS_DMIVLAYERQUEUE_H
#include "DMClientAdaptorExt.h"
#include "DM_PSvc_Rex_Timer.h"
#include "DM_Types.h"
#include "PDS_DMIVLayer.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

struct PDS_FOTASvc;
struct PDS_FOTASettingSvc;

#define PDS_DMIVLAYER_QUEUE_SIZE 10u

/* Queue values: the kind of session waiting to run. */
enum { DMIV_DM_SAN_SESSION = 1, DMIV_GA_SESSION = 2, DMIV_FOTA_SESSION = 3 };

/* States. */
enum {
    DMIV_STATE_IDLE = 0,
    DMIV_STATE_STARTUP = 1,
    DMIV_STATE_DATA_SESSION = 2,
    DMIV_STATE_USER_WAIT = 3,
    DMIV_STATE_APP_WAIT = 4,
    DMIV_STATE_BUSY = 5,
    DMIV_STATE_APN_WAIT = 6,
    DMIV_STATE_ABORT_WAIT = 7
};

/* Exec types. */
enum { DMIV_EXEC_LAWMO = 1, DMIV_EXEC_FIRMWARE = 2, DMIV_EXEC_DCMO = 3 };

typedef void (*PDS_DMIVLayer_FwExecFn)(void *argument);
typedef void (*PDS_DMIVLayer_PluginExecFn)(uint32_t eventId, void *argument);

typedef struct PDS_DMIVLayer_ExecNode {
    uint32_t execType;
    PDS_DMIVLayer_FwExecFn function;     /* type 2 */
    PDS_DMIVLayer_PluginExecFn callback; /* types 1 and 3 */
    uintptr_t argument;                  /* type 1: the LAWMO sub-type, its priority */
    struct PDS_DMIVLayer_ExecNode *next;
    struct PDS_DMIVLayer_ExecNode *prev;
} PDS_DMIVLayer_ExecNode;

struct PDS_DMIVLayer;
typedef void (*PDS_DMIVLayer_ExpiryFn)(struct PDS_DMIVLayer *layer);

/* What a timer hands back on expiry. */
typedef struct PDS_DMIVLayer_TimerClient {
    struct PDS_DMIVLayer *layer;
    PDS_DMIVLayer_ExpiryFn expiry;
} PDS_DMIVLayer_TimerClient;

typedef struct PDS_DMIVLayer_Timer {
    DM_PSvc_Rex_Timer_Timer *handle;
    PDS_DMIVLayer_TimerClient *client;
} PDS_DMIVLayer_Timer;

typedef struct PDS_DMIVLayer {
    struct PDS_DMSvc *dmSvc;
    struct PDS_FOTASvc *fotaSvc;
    struct PDS_FOTASettingSvc *fotaSettingSvc;
    struct PDS_DMSettingSvc *dmSettingSvc;
    DM_PSvc_Rex_Timer_TimerSvc *timerSvc;
    PDS_DMIVLayer_Timer sanTimer;
    PDS_DMIVLayer_Timer gaTimer;
    PDS_DMIVLayer_Timer execTimer;
    /* The exec request being inserted. */
    PDS_DMIVLayer_FwExecFn insertFunction;
    PDS_DMIVLayer_PluginExecFn insertCallback;
    PDS_DMIVLayer_ExecNode *execHead;
    uint16_t sanProfileId; /* of the notification being answered (2017) */
    uint16_t sanSessionId;
    uintptr_t insertArgument;
    uint32_t lastExecType; /* 0 download, 1 update */
    uint32_t state;
    uint32_t dataKind; /* 0 DM session, 1 FOTA session */
    uint32_t insertExecType;
    uint32_t sanUiMode;
    uint32_t sessionType; /* 0 none, 1 SAN, 2 generic alert, 3 download, 4 update */
    DMClientAdaptor_ConfigParams config;
    uint32_t waitingRequest; /* 0 none, 1 download, 2 update, 4 DM session */
    uint32_t failStatus;
    uint32_t reportedSessionType;
    uint32_t deferralTime;
    uint32_t userAnswer;
    uint32_t queue[PDS_DMIVLAYER_QUEUE_SIZE];
    uint16_t packageId;
    uint16_t gaProfileId;
    uint8_t queueCount;
} PDS_DMIVLayer;

extern PDS_DMIVLayer *g_PDS_DMIVRef;

/* The queue. A value that does not fit is refused to Java (session
 * indication {3, 2, the kind's session type}); 0 when queued. */
DM_Status PDS_DMIVLayer_queueEventToBeProcessed(PDS_DMIVLayer *layer, uint32_t value);
void PDS_DMIVLayer_removeFirstQueuedEvent(PDS_DMIVLayer *layer);
void PDS_DMIVLayer_processFirstQueuedEvent(PDS_DMIVLayer *layer);

/* The exec list: the request is the layer's insert fields. */
DM_Status PDS_DMIVLayer_InsertExecRequest(PDS_DMIVLayer *layer);
uint32_t PDS_DMIVLayer_ProcessExecList(PDS_DMIVLayer *layer);
void PDS_DMIVLayer_DeleteExecRequest(PDS_DMIVLayer_ExecNode **head);
uint32_t PDS_DMIVLayer_getExecType(const PDS_DMIVLayer_ExecNode *node);

void PDS_DMIVLayer_enterIdleState(PDS_DMIVLayer *layer);

/* Timers: a delay in milliseconds; the timer service counts whole seconds,
 * so a shorter delay waits one second. */
void PDS_DMIVLayer_setPendingRequestTimer(PDS_DMIVLayer *layer, uint32_t ms);
void PDS_DMIVLayer_setGenericAlertTimer(PDS_DMIVLayer *layer, uint32_t ms);
void PDS_DMIVLayer_setSanTimer(PDS_DMIVLayer *layer, uint32_t ms);
void PDS_DMIVLayer_cancelTimer(PDS_DMIVLayer_Timer *timer);
uint32_t PDS_DMIVLayer_retrySANSession(PDS_DMIVLayer *layer);
void PDS_DMIVLayer_retryGASession(PDS_DMIVLayer *layer);
void PDS_DMIVLayer_checkDMAppserviceRegistration(PDS_DMIVLayer *layer);
uint32_t PDS_DMIVLayer_checkIfSANExists(void);

/* Generic alerts and notifications. */
void PDS_DMIVLayer_writeGenericAlert(PDS_DMIVLayer *layer, PPMS_SvrSvcEvent *alert);
void PDS_DMIVLayer_ProcessGenericAlert(PDS_DMIVLayer *layer);
void PDS_DMIVLayer_sendSanResponse(PDS_DMIVLayer *layer, uint32_t answer);
DM_Status PDS_DMIVLayer_postReqToDmCore(uint32_t pluginId, uint32_t eventId);

/* Core events to Java from the layer itself (not in answer to a service
 * event): the record is handed over. */
void PDS_DMIVLayer_toJava(uint32_t coreEventId, void *data);
void PDS_DMIVLayer_sendSessionInd(uint32_t status, uint32_t failReason, uint32_t sessionType);
void PDS_DMIVLayer_sendStartIndtoApplication(uint32_t type);

/* Asking Java whether a connection may be used for the request type (4 DM
 * session, 1 download, 2 update). */
void PDS_DMIVLayer_askJava(PDS_DMIVLayer *layer, uint32_t requestType);
/* Runs the first pending firmware request; 1 when there was one. */
uint32_t PDS_DMIVLayer_executeFirstPending(PDS_DMIVLayer *layer);

DM_END_DECLS
#endif
