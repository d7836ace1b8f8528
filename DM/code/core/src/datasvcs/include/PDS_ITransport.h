/* The DM transport: one HTTP connection to the DM server for a sync
 * session, SyncML messages (a spool file or a buffer) sent as POSTs, and
 * every outcome reported to the owner through one callback with a result
 * code. DM thread only. */
#ifndef PDS_ITRANSPORT_H
#define PDS_ITRANSPORT_H

#include "PComm_HTTPSvc.h"

DM_BEGIN_DECLS

enum {
    PDS_TRANSPORT_DMHTTP = 0,
    PDS_TRANSPORT_NONE = 1 /* asked for by the notification path: no transport */
};

enum {
    PDS_TRANSPORT_NOT_CONNECTED = 0,
    PDS_TRANSPORT_IDLE = 2, /* connected, a reply was received */
    PDS_TRANSPORT_SENDING = 3,
    PDS_TRANSPORT_WAITING = 4,
    PDS_TRANSPORT_ABORTING = 5,
    PDS_TRANSPORT_FAILED = 6
};

/* Result codes given to the owner's callback. */
#define PDS_TRANSPORT_HOST_NOT_FOUND 6000u
#define PDS_TRANSPORT_CONNECTION_ERROR 6002u
#define PDS_TRANSPORT_NO_RESPONSE 6003u
#define PDS_TRANSPORT_HTTP_ERROR 6004u
#define PDS_TRANSPORT_READ_FAILED 6005u
#define PDS_TRANSPORT_SUCCESS 6006u
#define PDS_TRANSPORT_ENDED 6007u

/* Statuses of a send. */
#define PDS_TRANSPORT_E_BUSY 5009u
#define PDS_TRANSPORT_E_FAILED 5010u
#define PDS_TRANSPORT_E_ABORTED 0x401003Fu

/* The maximum message size the client declares to every server; a server
 * reply longer than PDS_TRANSPORT_REPLY_LIMIT_PROPERTY (default 4) times
 * this many bytes is refused unread with PDS_TRANSPORT_READ_FAILED. */
#define PDS_TRANSPORT_DECLARED_MAX_MSG 20000u
#define PDS_TRANSPORT_REPLY_LIMIT_PROPERTY "dm.reply.limit.factor"
#define PDS_TRANSPORT_REPLY_LIMIT_DEFAULT 4u

/* The longest reply taken, in bytes, from the property (a whole number
 * from 1 to 1000; another value gives the default). */
uint64_t PDS_ITransport_replyLimit(void);

enum { PDS_TRANSMSG_XML = 1, PDS_TRANSMSG_WBXML = 2 };
enum { PDS_TRANSMSG_FILE = 0, PDS_TRANSMSG_BUFFER = 1 };

/* A request or a reply. File content is a UTF-16 file name; buffer content
 * is bytes with their length. The HMAC record of a request moves to the
 * HTTP request on send; that of a reply belongs to the HTTP response. */
typedef struct PDS_ITransMsg {
    void *content;
    uint32_t contentLength;
    uint32_t contentType;
    PComm_HMACRecord *hmac;
    uint32_t contentKind;
} PDS_ITransMsg;

typedef struct PDS_ITransportResult {
    uint32_t code;
    PDS_ITransMsg *message; /* the reply, or null */
} PDS_ITransportResult;

/* The result record is the callback's for the call only. */
typedef DM_Status (*PDS_ITransportCallbackFn)(void *context, PDS_ITransportResult *result);

typedef struct PDS_ITransportOptions {
    char serverAddress[256];
    uint32_t serverPort;
    uint32_t proxyRef;
    uint32_t networkRef;
    uint8_t hmac;
} PDS_ITransportOptions;

typedef struct PDS_ITransport {
    uint32_t kind;
    uint32_t state;
    PComm_HTTPSvc *service;
    PComm_IConnection *connection;
    void *context;
    PDS_ITransportCallbackFn callback;
    PDS_ITransMsg *message;
    PComm_IHTTPReqMsg *request;
    PComm_HTTPRespMsg *response;
    uint32_t requestOutstanding;
    uint8_t pendingNoResponse;
} PDS_ITransport;

DM_Status PDS_ITransport_create(void *context, PDS_ITransportCallbackFn callback, PDS_ITransport **out,
                                uint32_t kind);
void PDS_ITransport_destroy(PDS_ITransport *transport);
DM_Status PDS_ITransport_setOptions(PDS_ITransport *transport, const PDS_ITransportOptions *options);
DM_Status PDS_ITransport_getOptions(PDS_ITransport *transport, PDS_ITransportOptions *options);
DM_Status PDS_ITransport_createMessage(PDS_ITransport *transport, PDS_ITransMsg **out);
DM_Status PDS_ITransport_sendMessage(PDS_ITransport *transport, PDS_ITransMsg *message, uint8_t noResponse);
DM_Status PDS_ITransport_sendMessageHandler(PDS_ITransport *transport, uint8_t noResponse);
DM_Status PDS_ITransport_handleSvcResp(void *transport, PComm_HTTPSvcRes *response);
void PDS_ITransport_destroyRequest(PDS_ITransport *transport);
void PDS_ITransport_destroyResponse(PDS_ITransport *transport, PDS_ITransMsg *reply);
DM_Status PDS_ITransport_handleAbruptClose(PDS_ITransport *transport, uint8_t reason);

DM_Status PDS_ITransMsg_setContentType(PDS_ITransMsg *message, uint32_t type);
DM_Status PDS_ITransMsg_getContentType(PDS_ITransMsg *message, uint32_t *type);
/* Kind 0: a UTF-16 file name; kind 1: a buffer (set its length too). The
 * content stays the caller's. */
DM_Status PDS_ITransMsg_setContent(PDS_ITransMsg *message, uint32_t kind, void *content);
DM_Status PDS_ITransMsg_getContent(PDS_ITransMsg *message, void **content);
/* Buffer content only; 1 for a file. */
DM_Status PDS_ITransMsg_setContentLength(PDS_ITransMsg *message, uint32_t length);
DM_Status PDS_ITransMsg_getContentLength(PDS_ITransMsg *message, uint32_t *length);

/* The HTTP User-Agent header line as a new UTF-8 string (integration
 * layer). */
DM_Status PDS_DMIVLayer_GetUserAgent(char **out);

DM_END_DECLS

#endif
