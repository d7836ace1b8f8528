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

DM_END_DECLS
#endif
