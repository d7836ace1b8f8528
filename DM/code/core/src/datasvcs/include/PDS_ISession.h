/* One DM session with one management server, as the session manager
 * creates, starts, aborts and destroys it. DM thread only. */
#ifndef PDS_ISESSION_H
#define PDS_ISESSION_H
#include "PDS_DMProfile.h"
#include "PDS_ISessionAuth.h"
#include "PDS_IRMAdapter.h"
#include "PDS_ISessionMgr.h"

DM_BEGIN_DECLS

struct PDS_IME;
struct PDS_DMSettingSvc;

#define PDS_SESSION_SERVERID_UNITS 17u /* 16 units and a terminator */
#define PDS_SESSION_TEXT_UNITS 32u
#define PDS_SESSION_E_CORRUPTED 0x401003Bu

/* Who ends a session. */
enum { PDS_SESSION_ABORT_USER = 0, PDS_SESSION_ABORT_SERVER = 1, PDS_SESSION_ABORT_NORMAL = 2 };

/* The sync session's settings that come from the profile; the session adds
 * the versions and the SessionID. */
typedef struct PDS_ISession_SyncParams {
    PLang_UChar verDTD[9];
    PLang_UChar verProto[13];
    PLang_UChar sessionId[17];
    PLang_UChar serverURI[256];
    uint16_t serverPort;
    uint16_t proxyId;
    uint8_t napId;
} PDS_ISession_SyncParams;

/* Texts are cut to 31 units. */
typedef struct PDS_ISession_ConnectParams {
    uint16_t reserved;
    PLang_UChar serverId[PDS_SESSION_TEXT_UNITS];
    PLang_UChar serverPassword[PDS_SESSION_TEXT_UNITS];
    PLang_UChar clientUserName[PDS_SESSION_TEXT_UNITS];
    PLang_UChar clientPassword[PDS_SESSION_TEXT_UNITS];
    PLang_UChar serverAuthName[PDS_SESSION_TEXT_UNITS];
    PDS_ISession_SyncParams sync;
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
    void *syncSession; /* owned */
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
/* The server's Status for the client's SyncHdr: the one with CmdRef "0"
 * (the body keeps it); a body without one is corrupted. */
DM_Status ISession_getHeaderStatus(PDS_ISyncBody *body, PDS_ICommand **out);

DM_END_DECLS
#endif
