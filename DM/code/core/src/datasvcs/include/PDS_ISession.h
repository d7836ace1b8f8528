/* One DM session with one management server, as the session manager
 * creates, starts, aborts and destroys it. DM thread only. */
#ifndef PDS_ISESSION_H
#define PDS_ISESSION_H
#include "PDS_DMProfile.h"
#include "PDS_ISessionAuth.h"
#include "PDS_IRMAdapter.h"
#include "PDS_ISessionMgr.h"
#include "PDS_ISyncSession.h"

DM_BEGIN_DECLS

struct PDS_IME;
struct PDS_DMSettingSvc;

#define PDS_SESSION_SERVERID_UNITS 17u /* 16 units and a terminator */
#define PDS_SESSION_TEXT_UNITS 32u
#define PDS_SESSION_E_CORRUPTED 0x401003Bu
#define PDS_DM_GENERICALERT_SEND_SUCESS_EVT 2063u

/* Session states and actions (PDS_ISession_setSessionState). */
#define PDS_SM_IDLE 0u
#define PDS_SM_SETUP_RESPONSE_WAIT_1 1u
#define PDS_SM_SETUP_RESPONSE_WAIT_2 2u
#define PDS_SM_SETUP_RESPONSE_WAIT_3 3u
#define PDS_SM_NORMAL_RESPONSE_WAIT 5u
#define PDS_SM_INVALID_CLIENT_CRED 7u
#define PDS_SM_SESSION_END 12u
#define PDS_SM_SESSION_CLEANUP 13u
#define PDS_SM_SERVER_ABORT 14u
#define PDS_SM_USER_ABORT_WAIT 16u
#define PDS_SM_SESSION_CLOSED 18u
#define PDS_SM_SESSION_UNKNOWN 19u
#define PDS_SM_SESSION_SERVERR 20u
#define PDS_SM_VERPROTO_MISMATCH 21u
#define PDS_SM_VERDTD_MISMATCH 22u
#define PDS_SM_SERVERERR_MISSING_CRED 23u

/* Who ends a session. */
enum { PDS_SESSION_ABORT_USER = 0, PDS_SESSION_ABORT_SERVER = 1, PDS_SESSION_ABORT_NORMAL = 2 };

/* Texts are cut to 31 units. In the sync parameters the manager fills the
 * server URI, port, proxy and network access point; the session adds the
 * versions and the SessionID. */
typedef struct PDS_ISession_ConnectParams {
    uint16_t reserved;
    PLang_UChar serverId[PDS_SESSION_TEXT_UNITS];
    PLang_UChar serverPassword[PDS_SESSION_TEXT_UNITS];
    PLang_UChar clientUserName[PDS_SESSION_TEXT_UNITS];
    PLang_UChar clientPassword[PDS_SESSION_TEXT_UNITS];
    PLang_UChar serverAuthName[PDS_SESSION_TEXT_UNITS];
    PDS_ISyncSessionParams sync;
} PDS_ISession_ConnectParams;

typedef struct PDS_ISession {
    uint8_t closeRequested;
    uint8_t userAbort;
    uint8_t abortWhileProcessing;
    uint8_t clientInitiated;
    uint8_t processing;
    uint8_t connected;
    uint8_t networkError;
    PLang_UChar serverId[PDS_SESSION_SERVERID_UNITS];
    uint32_t state;
    uint32_t curStatus;
    PDS_ISessionAuth auth;
    PLang_UChar *sessionId; /* hexadecimal text */
    PDS_ISessionMgr *sessionMgr;
    struct PDS_DMSettingSvc *settingSvc;
    struct PDS_IME *me;
    void *dmSvrSvc;
    void *appSession;
    PDS_ISyncSession *syncSession; /* owned */
    PDS_DMProfile profile; /* owned copy */
    void *rma;             /* owned RM adapter */
    uint8_t genericAlertsSent;
    uint8_t reboot;
    uint8_t mgmtCmdRecd;
} PDS_ISession;

DM_Status PDS_ISession_startSession(PDS_ISession *session, PDS_ISession_ConnectParams *params);
DM_Status PDS_ISession_handleABORT(PDS_ISession *session, uint32_t who);
/* Accepts null. */
void PDS_ISession_destroySession(PDS_ISession *session);
uint32_t PDS_ISession_getCurSessionStatus(PDS_ISession *session);
uint32_t PDS_ISession_getSessionState(PDS_ISession *session);
void *PDS_ISession_getAppSession(PDS_ISession *session);
PDS_ISyncSession *PDS_ISession_getSyncSession(PDS_ISession *session);
/* The session id text as a decimal number; 0 when it does not parse. */
uint32_t PDS_ISession_getSessionID(PDS_ISession *session);
/* Progress: 6, 7 and 8 close the session (the close answer after a user
 * abort, else 2026 to the session manager); others go as 2019. */
DM_Status PDS_ISession_sendIndEvent(PDS_ISession *session, uint32_t status);
DM_Status ISession_sendErrorEvent(PDS_ISession *session, DM_Status code);
/* At most once: stops the sync session, writes the outcome into the stored
 * profile when the session connected or failed on the network, releases
 * the engine objects. */
void ISession_endSession(PDS_ISession *session);
/* The server's Status for the client's SyncHdr: the one with CmdRef "0"
 * (the body keeps it); a body without one is corrupted. */
/* Fills a response message (or a new request when `msg` is null) with
 * package 1: credentials, device details and generic alerts. */
DM_Status ISession_createPackage1(PDS_ISession *session, PDS_ISyncMsg *msg);
/* A Status with `code` for every non-Status command of the server body,
 * Atomic and Sequence included, into the reply. */
DM_Status ISession_addStatusToAll(PDS_ISyncMsg *serverMsg, PDS_ISyncMsg *reply, uint32_t code);
uint8_t ISession_hasAnyManagementCommand(PDS_ISyncMsg *msg);
/* Event 2063 and the stored alerts deleted, once per package 1. */
void ISession_reportGenericAlerts(PDS_ISession *session);
DM_Status ISession_getHeaderStatus(PDS_ISyncBody *body, PDS_ICommand **out);

DM_END_DECLS
#endif
