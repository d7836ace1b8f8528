/* The request and response message adapter of one DM session: turns the
 * commands of a received SyncML message into engine commands with request
 * trees, runs the engine, and builds the reply's Status and Results. DM
 * thread only. */
#ifndef PDS_IRMADAPTER_H
#define PDS_IRMADAPTER_H

#include "PDS_IME.h"
#include "PDS_ISyncMsg.h"

DM_BEGIN_DECLS

typedef struct PDS_IRMAdapter PDS_IRMAdapter;
typedef struct PDS_ISession PDS_ISession;

/* Adapter states. */
#define PDS_RMA_READY 1u
#define PDS_RMA_ENGINE_RUNNING 2u
#define PDS_RMA_LARGE_OBJECT 4u
#define PDS_RMA_NEXT_MESSAGE 5u
#define PDS_RMA_SERVER_ABORT 10u
#define PDS_RMA_USER_ABORT 11u

#define PDS_RMA_MAX_MSG_SIZE 20000u
#define PDS_RMA_MAX_OBJ_SIZE 40000u

/* context: the session's sync session's SyncML context (PDS_ISyncMLContext),
 * through which an oversize reply's parts are numbered; null in a session
 * that never cuts its replies. */
DM_Status PDS_RMAdapter_createRMA(PDS_ISession *session, PDS_IME *engine, void *context, PDS_IRMAdapter **out);
DM_Status PDS_IRMAdapter_destroyRMA(PDS_IRMAdapter *rma);
DM_Status PDS_IRMAdapter_processMessage(PDS_IRMAdapter *rma, PDS_ISyncMsg *received, PDS_ISyncMsg *reply);
DM_Status PDS_IRMAdapter_handleUserAbort(PDS_IRMAdapter *rma);
uint32_t PDS_IRMAdapter_getState(PDS_IRMAdapter *rma);
/* The chunk file of a large object being received; null when none. */
const char *PDS_IRMAdapter_getChunkFile(PDS_IRMAdapter *rma);

/* The session operations the adapter calls. */
DM_Status PDS_ISession_messageComplete(PDS_ISession *session, PDS_ISyncMsg *received, PDS_ISyncMsg *reply,
                                       uint32_t authenticationFailed, uint32_t abort);
DM_Status PDS_ISession_handleABORT(PDS_ISession *session, uint32_t reason);
DM_Status PDS_ISession_setSessionState(PDS_ISession *session, uint32_t state, DM_Status status);
DM_Status PDS_ISession_setMgmtCmdRecd(PDS_ISession *session);
DM_Status PDS_ISession_setRebootFlag(PDS_ISession *session);
/* Numbers the command ids of the context's message (and writes it with
 * write 1); context is a PDS_ISyncMLContext. */
DM_Status PDS_ISyncSession_processLargeRequest(void *context, const char *fileName, uint8_t write);

DM_END_DECLS

#endif
