/* The sync session, a DM session's message pump: builds request and
 * response messages, numbers their commands, spools them as WBXML, sends
 * them through the DM transport and hands each parsed reply back to the DM
 * session. The sync stack creates sync sessions and takes raw
 * notifications. DM thread only. */
#ifndef PDS_ISYNCSESSION_H
#define PDS_ISYNCSESSION_H

#include "PDS_IRMAdapter.h"
#include "PDS_ISessionAuth.h"
#include "PDS_ISessionMgr.h"
#include "PDS_ISyncSAN.h"
#include "PDS_ITransport.h"
#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"

DM_BEGIN_DECLS

/* One file for every message this system sends; truncated before each
 * write. */
#define PDS_SYNCSESSION_SPOOL_FILE "/data/data/com.quenor.android.dmclient/msgsyncml.xml"

/* A reply whose content type is neither XML nor WBXML. */
#define PDS_SYNCSESSION_E_CONTENT_TYPE 0x4010029u

/* Session actions the sync session asks for (PDS_ISession_setSessionState). */
#define PDS_SM_SYNCML_CORRUPTEDMSG 9u
#define PDS_SM_DM_NETWORK_ERROR 10u

/* Filled by the DM session; texts UTF-16, zero-terminated. */
typedef struct PDS_ISyncSessionParams {
    PLang_UChar VerDTD[9];
    PLang_UChar VerProto[13];
    PLang_UChar SessionID[17];
    PLang_UChar serverURI[256];
    uint16_t serverPort;
    uint16_t proxyRef;
    uint8_t networkRef;
} PDS_ISyncSessionParams;

/* Shared by the reader and the writer of one sync session. */
typedef struct PDS_ISyncMLContext {
    uint32_t reserved;
    uint32_t skipDepth;
    uint8_t encoding; /* 1 XML, else WBXML */
    uint8_t emptyDataMarker;
    uint32_t messageCounter; /* the last MsgID used */
    PUtil_LLStack *stack;
    PXML_PullParser *parser;
    PXML_StreamWriter *writer;
    PDS_ISyncMsg *message; /* not owned while writing */
} PDS_ISyncMLContext;

typedef struct PDS_ISyncSession {
    PDS_ITransport *transport;
    PDS_ISyncStk *syncStk;
    PDS_ISession *session;
    PDS_ISyncSessionParams params;
    PDS_ISyncMLContext context;
    PLang_UString respURI; /* owned: the first RespURI of an authenticated reply */
    uint8_t encoding;
    /* owned: the last reply's RespURI, adopted on the next send only once
     * that reply proved authenticated and kept the server URI's scheme */
    PLang_UString pendingRespURI;
} PDS_ISyncSession;

typedef struct PDS_SyncStk {
    PDS_ITransport *transport; /* none: notifications need no HTTP */
    PDS_ISessionMgr *sessionMgr;
} PDS_SyncStk;

DM_Status PDS_SyncStk_createSyncStk(PDS_ISessionMgr *sessionMgr, PDS_ISyncStk **out);
void PDS_ISyncStk_destroySyncStack(PDS_ISyncStk *stk);
/* A zeroed sync session bound to the stack and the session. */
DM_Status PDS_ISyncStk_createSyncSession(PDS_ISyncStk *stk, PDS_ISession *session, PDS_ISyncSession **out);

void PDS_ISyncSession_setSessionParams(PDS_ISyncSession *ss, const PDS_ISyncSessionParams *params);
/* Creates the transport and sets its options; messages go out as WBXML. */
DM_Status PDS_ISyncSession_startSession(PDS_ISyncSession *ss);
DM_Status PDS_ISyncSession_createRequestMsg(PDS_ISyncSession *ss, PDS_ISyncMsg **out);
/* 1 and no message when the server message has no SyncHdr Target. */
DM_Status PDS_ISyncSession_createResponseMsg(PDS_ISyncSession *ss, PDS_ISyncMsg *serverMsg, PDS_ISyncMsg **out);
/* The caller keeps the message. */
DM_Status PDS_ISyncSession_sendMessage(PDS_ISyncSession *ss, PDS_ISyncMsg *msg, uint8_t noResponse);
/* The transport's callback; `context` is the sync session. */
DM_Status ISyncSession_processResponse(void *context, PDS_ITransportResult *result);
/* Numbers the CmdIDs of the status list, then the command list (top level):
 * 1, 2, ...; an existing but empty list ends it with 1. */
DM_Status ISyncSession_resolveCommandID(PDS_ISyncMsg *msg);
/* The HMAC record of the next request: the client user name (cut to 31
 * bytes), the whole client nonce and a copy of the client MD5 digest. */
DM_Status ISyncSession_createHMACRecord(PDS_ISyncSession *ss, PComm_HMACRecord **out);
void PDS_ISyncSession_stopSession(PDS_ISyncSession *ss);
/* Destroys the transport, frees the RespURI and the record; null accepted. */
void PDS_ISyncSession_destroySyncSession(PDS_ISyncSession *ss);

/* scheme://host/path with port p becomes scheme://host:p/path; port 0 a
 * copy. 0 and no output for URIs of 250 units or more; 1 when there is no
 * path. */
DM_Status ISession_ResolveURI(const PLang_UChar *uri, uint32_t port, PLang_UString *out);
/* Decimal text, allocated for the caller. */
DM_Status PDS_UTIL_convertUIntToChar(uint32_t number, char **out);


/* What the sync session reads from and hands to its DM session; the DM
 * session implements these. */
DM_Status PDS_ISession_handleMessage(PDS_ISession *session, PDS_ISyncMsg *msg);
/* The session's authentication record: client authentication type, the
 * client MD5 digest and nonce; the server MAC and body digest of a reply
 * move into it. */
PDS_ISessionAuth *PDS_ISession_getAuth(PDS_ISession *session);
/* The client user name of the session's profile. */
const PLang_UChar *PDS_ISession_getClientUserName(PDS_ISession *session);
/* 1 when the user aborted the session. */
uint8_t PDS_ISession_isUserAborted(PDS_ISession *session);
uint8_t PDS_ISession_isMessageAuthenticated(PDS_ISession *session);

DM_END_DECLS

#endif
