/* The neighbours the DM server service hands events to: the session
 * manager, the sync stack behind it, and the bootstrap. */
#ifndef PDS_ISESSIONMGR_H
#define PDS_ISESSIONMGR_H
#include "PDS_DMProfile.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

typedef void PDS_ISessionMgr;
typedef void PDS_ISyncStk;

/* The session manager keeps `service` for its own answers. */
DM_Status PDS_SessionMgr_createSessionMgr(void *service, PDS_ISessionMgr **out);
DM_Status PDS_ISessionMgr_destroySessionMgr(PDS_ISessionMgr *sm);
/* Takes the event over. */
DM_Status PDS_ISessionMgr_handleEvent(PDS_ISessionMgr *sm, PPMS_SvrSvcEvent *event);
DM_Status PDS_ISessionMgr_resetExecInd(PDS_ISessionMgr *sm);
DM_Status PDS_ISessionMgr_getSyncStk(PDS_ISessionMgr *sm, PDS_ISyncStk **out);
/* The running session's management engine, or null between sessions. */
DM_Status PDS_ISessionMgr_getMEReference(PDS_ISessionMgr *sm, struct PDS_IME **out);

/* Adds the server id of payload word 0 to the ACLs; takes the event and
 * its strings over. */
DM_Status PDS_ISecMgr_AddSvrIDinACLInfo(PPMS_SvrSvcEvent *event);

/* A raw notification as the sync stack receives it. */
typedef struct PDS_ISyncStk_SANBuffer {
    uint8_t *message;
    uint32_t length;
    uintptr_t reserved[2];
    uint32_t kind; /* 1 */
} PDS_ISyncStk_SANBuffer;
typedef struct PDS_ISyncStk_SANRequest {
    uintptr_t reserved;
    PDS_ISyncStk_SANBuffer *buffer;
} PDS_ISyncStk_SANRequest;
/* Takes the buffer record and its message bytes over. */
DM_Status PDS_ISyncStk_handleSAN(PDS_ISyncStk *stk, PDS_ISyncStk_SANRequest *request);

DM_Status PDS_DMBootstrap_handleFactoryBootstrap(uint8_t *done);
/* Takes the profile over. */
DM_Status PDS_DMClientProvisioning(uint8_t mode, PDS_DMProfile *profile, void *proxyProfile);

/* The session manager's own events and answers. */
#define PDS_DMSVRSVC_SANALERT 2017u
#define PDS_DMSVRSVC_SESSIONSTATUS 2019u
#define PDS_DMSVRSVC_ERR 2024u
#define PDS_DMSVRSVC_CLOSESESSION_INT 2026u
#define PDS_DMSVRSVC_CLOSEDMSESSION_ACK 2032u
#define PDS_FOTASVRSVC_CHECKACTIVESESSIONRES 3007u
#define PDS_SESSIONMGR_KIND_ERROR 0x700Fu

enum {
    PDS_SESSIONMGR_IDLE = 0,
    PDS_SESSIONMGR_ALERTING = 1,
    PDS_SESSIONMGR_CONNECTED = 2,
    PDS_SESSIONMGR_STARTING = 3
};

struct PDS_ISyncSAN;
struct PDS_DMSanInfo;

/* Hands a parsed notification to the queue, which validates it. */
DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *sm, const struct PDS_ISyncSAN *san);
void PDS_ISessionMgr_setState(PDS_ISessionMgr *sm, uint32_t state);
/* The type of the connect request that started the session (1 for a
 * notification) and the alert type of the last accepted notification;
 * either out may be null. */
DM_Status PDS_ISessionMgr_getSessionType(PDS_ISessionMgr *sm, uint32_t *sessionType, uint32_t *alertType);
uint8_t PDS_ISessionMgr_isWait(PDS_ISessionMgr *sm);
/* The running session's RM adapter, or null between sessions. */
DM_Status PDS_ISessionMgr_getRMAdapter(PDS_ISessionMgr *sm, void **out);
uint32_t PDS_SessionMgr_getCurrentSessionProfileId(void);
/* `connect` (kept by the caller) for a connect request, else `san` for an
 * accepted notification. */
DM_Status PDS_SessionMgr_handleConnect(PDS_ISessionMgr *sm, PPMS_SvrSvcEvent *connect,
                                       const struct PDS_DMSanInfo *san);
DM_Status PDS_SessionMgr_sendSANAlert(PDS_ISessionMgr *sm, const struct PDS_DMSanInfo *san);

DM_END_DECLS
#endif
