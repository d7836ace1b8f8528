/* The HTTP interface of the client: a service with the user's callback,
 * its connection with options, and the request and response messages.
 * Everything after a send reaches the callback as a service response
 * record, which the receiver frees (and the response message in it). */
#ifndef PCOMM_HTTPSVC_H
#define PCOMM_HTTPSVC_H

#include "DM_PBase_Object.h"
#include "IDMHTTP.h"
#include "PComm_ProxySettingSvc.h"

/* A user makes a service with a callback, makes a connection from it, sets options, connects, then
   creates, fills and sends request messages. The connection drives an IDMHTTP engine, whose events
   come back through PComm_IConnection_handleStkResponse and reach the service's callback as
   PComm_HTTPSvcRes records. Options that shape the connect, such as proxy, port, user agent and
   address, are read when connecting, so they must be set first. Requests and responses both begin
   with a PComm_HTTPMsg, so the shared setters and the release function work on either. */
DM_BEGIN_DECLS

/* Statuses of the connection and its records. */
#define PCOMM_HTTP_RESPONSE 5000u
#define PCOMM_HTTP_E_UNKNOWN 5005u
#define PCOMM_HTTP_E_HEADER 5006u
#define PCOMM_HTTP_E_FAILED 5008u
#define PCOMM_HTTP_E_BODY_SIZE 5011u
#define PCOMM_HTTP_PROGRESS 5019u
#define PCOMM_HTTP_CONNECTED 11u
#define PCOMM_HTTP_CLOSED 13u
#define PCOMM_HTTP_E_NO_CONNECTION 0x10004u

#define PCOMM_HTTP_MAX_FILE_BODY 20479u

enum {
    /* The number fixes how many bytes are read behind the value pointer: 0, 8 and 12 take a text,
       11 and 13 one byte, 4, 5, 6 and 9 four bytes, and the rest two. Option 10 is set from two
       bytes but read back as four, so its reader must offer a 32-bit variable. */
    PCOMM_OPT_URL = 0,
    PCOMM_OPT_PROXY_ID = 1,
    PCOMM_OPT_2 = 2,
    PCOMM_OPT_3 = 3,
    PCOMM_OPT_4 = 4,
    PCOMM_OPT_5 = 5,
    PCOMM_OPT_6 = 6,
    PCOMM_OPT_PORT = 7,
    PCOMM_OPT_HOST = 8,
    PCOMM_OPT_9 = 9,
    PCOMM_OPT_NETREF = 10,
    PCOMM_OPT_HMAC = 11,
    PCOMM_OPT_USER_AGENT = 12,
    PCOMM_OPT_PROGRESS = 13
};

/* With kind 1 the content is a file name, opened at send time and freed with the message. With
   kind 2 it is a buffer that stays the caller's and is sent with contentLength bytes. */
enum { PCOMM_CONTENT_FILE = 1, PCOMM_CONTENT_BUFFER = 2 };

/* The record and its three pointers are heap blocks that belong to the message holding it. A
   request gets an empty record at construction, a response only when its header block carries a
   usable HMAC. */
typedef struct PComm_HMACRecord {
    char *mac;
    /* Room for 31 characters and the closing zero. */
    char userName[32];
    char *nonce; /* owned, the whole Base64 nonce */
    /* On a request this is the sender's own credential, which the send uses up when it signs the
       body. */
    char *userCredential; /* received responses: the body credential */
} PComm_HMACRecord;

/* Starts zero-filled. The three texts are copies owned here, and one set to an empty text is kept
   as null. */
typedef struct PComm_ConnOptions {
    uint32_t opt4, opt5, opt6, opt9;
    uint32_t networkRef; /* option 10 */
    char *host;          /* option 8 */
    char *url;           /* option 0 */
    char *userAgent;     /* option 12 */
    uint16_t opt3;
    uint16_t proxyId; /* option 1 */
    uint16_t opt2;
    uint16_t port; /* option 7 */
    uint8_t hmac;     /* option 11 */
    uint8_t progress; /* option 13 */
} PComm_ConnOptions;

/* The object head must stay first here, and this struct first in both message types, because the
   code casts between the object, base and derived pointers. */
typedef struct PComm_HTTPMsg {
    DM_PBase_Object head;
    uint32_t contentLength;
    char *transferEncoding; /* owned */
    char *contentType;      /* owned, built from an id */
    char *rangeText;        /* owned */
    /* The number behind rangeText, which the send also gives the engine as its resume offset. */
    uint32_t rangeStart;
    const char *cacheCtrl;  /* the caller's */
    PComm_HMACRecord *hmac;
    uint32_t contentKind;
    void *content; /* owned unless kind 2 */
} PComm_HTTPMsg;

typedef struct PComm_IHTTPReqMsg {
    PComm_HTTPMsg msg;
    const char *acceptCharset; /* the caller's */
    char *accept;              /* owned */
    /* Any nonzero value is passed to the engine as 1 when the message is sent. */
    uint32_t noResponse;
} PComm_IHTTPReqMsg;

typedef struct PComm_HTTPRespMsg {
    PComm_HTTPMsg msg;
    uint32_t fullContentLength;
    /* A response delivered by the connection holds 5000 here, not the number from the HTTP status
       line. */
    uint32_t statusCode;
    char *statusPhrase;
} PComm_HTTPRespMsg;

/* Test message for null before using it: progress, error, connect and close records carry none,
   and only a 200 or 206 answer gets one. */
typedef struct PComm_HTTPSvcRes {
    PComm_HTTPRespMsg *message;
    uint32_t status;
    uint32_t total;
    uint32_t received;
    uint32_t responseFlag;
    uint32_t partial;
    /* Points at the engine's own data and is not a copy, so the receiver must not free it with the
       record. */
    const uint8_t *data;
    uint32_t dataLength;
} PComm_HTTPSvcRes;

/* The callback takes over the record. Its return value is ignored by the connection. */
typedef DM_Status (*PComm_HTTPSvcCallbackFn)(void *context, PComm_HTTPSvcRes *record);

/* Connections keep a plain pointer to the service, so it must outlive them. */
typedef struct PComm_HTTPSvc {
    PComm_HTTPSvcCallbackFn callback;
    void *context;
} PComm_HTTPSvc;

typedef struct PComm_IConnection {
    DM_PBase_Object head;
    PComm_ConnOptions *options;
    PComm_HTTPSvc *service;
    PComm_ProxySettingSvc *proxySvc;
    IDMHTTP_Engine *engine;
    char spoolFile[IDMHTTP_TEXT];
    char replyFile[IDMHTTP_TEXT];
    /* Kept from the last send, because the response is handled later and HEAD and POST answers are
       treated differently. */
    uint32_t method;
    /* A failure record held back until the engine reports its close. */
    PComm_HTTPSvcRes *pending;
    /* The CONNECT request that the connection sends by itself to open a proxy tunnel. It is owned
       here and null at other times. */
    PComm_IHTTPReqMsg *connectMsg;
    uint8_t connectInProgress;
    uint8_t closeAsked; /* the last request went out with "Connection: close" */
} PComm_IConnection;

/* Connection slots. */
enum {
    /* Slots count from 1 and the last one doubles as the slot count, so a slot added at the end
       must move PCOMM_CONN_SLOTS too. */
    PCOMM_CONN_SET_OPTION = 1,
    PCOMM_CONN_GET_OPTION,
    PCOMM_CONN_GET_OPTION_PARA,
    PCOMM_CONN_CONNECT,
    PCOMM_CONN_CLOSE,
    PCOMM_CONN_CREATE_REQ,
    PCOMM_CONN_CREATE_RESP,
    PCOMM_CONN_DISCONNECT,
    PCOMM_CONN_SEND,
    PCOMM_CONN_SLOTS = PCOMM_CONN_SEND
};

DM_Status PComm_HTTPSvc_createIns(PComm_HTTPSvc **out, PComm_HTTPSvcCallbackFn callback, void *context);
void PComm_HTTPSvc_destroy(PComm_HTTPSvc *svc);
DM_Status PComm_HTTPSvc_createConnection(PComm_HTTPSvc *svc, PComm_IConnection **out);
DM_Status PComm_HTTPSvc_destroyConnection(PComm_HTTPSvc *svc, PComm_IConnection *connection);
PComm_HTTPSvcRes *PComm_HTTPSvcRes_destroy(PComm_HTTPSvcRes *record);

DM_Status PComm_IConnection_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PComm_IConnection_setOptionImpl(PComm_IConnection *c, uint32_t id, const void *value);
DM_Status PComm_IConnection_getOptionImpl(PComm_IConnection *c, uint32_t id, void *out);
DM_Status PComm_IConnection_getOptionParaImpl(PComm_IConnection *c, uint32_t id, const char **out);
DM_Status PComm_IConnection_connectReqImpl(PComm_IConnection *c);
DM_Status PComm_IConnection_closeHttpImpl(PComm_IConnection *c);
DM_Status PComm_IConnection_createReqMessageImpl(PComm_IConnection *c, PComm_IHTTPReqMsg **out);
DM_Status PComm_IConnection_createRespMessageImpl(PComm_IConnection *c, PComm_HTTPRespMsg **out);
DM_Status PComm_IConnection_disconnectImpl(PComm_IConnection *c);
DM_Status PComm_IConnection_sendMessageReqImpl(PComm_IConnection *c, PComm_IHTTPReqMsg *message, uint32_t method,
                                               const char *spoolFile, const char *replyFile);
/* Passes the flag straight to the engine, and gives 1 when there is no engine. */
DM_Status PComm_IConnection_handleAbruptClose(PComm_IConnection *c, uint8_t flag);
DM_Status PComm_IConnection_handleStkResponse(void *connection, uint32_t kind, void *data);

DM_Status PComm_HTTPMsg_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PComm_IHTTPReqMsg_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PComm_HTTPRespMsg_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PComm_HTTPMsg_setContentTypeImpl(PComm_HTTPMsg *m, uint32_t id);
DM_Status PComm_HTTPMsg_getContentTypeImpl(PComm_HTTPMsg *m, uint32_t *id);
DM_Status PComm_HTTPMsg_setCacheCtrlImpl(PComm_HTTPMsg *m, const char *value);
DM_Status PComm_HTTPMsg_getCacheCtrlImpl(PComm_HTTPMsg *m, const char **out);
DM_Status PComm_HTTPMsg_setTransferEncodImpl(PComm_HTTPMsg *m, char *value);
DM_Status PComm_HTTPMsg_getTransferEncodImpl(PComm_HTTPMsg *m, const char **out);
DM_Status PComm_HTTPMsg_setContentLengthImpl(PComm_HTTPMsg *m, uint32_t length);
DM_Status PComm_HTTPMsg_getContentLengthImpl(PComm_HTTPMsg *m, uint32_t *out);
DM_Status PComm_HTTPMsg_setContentImpl(PComm_HTTPMsg *m, uint32_t kind, void *content);
DM_Status PComm_HTTPMsg_getContentImpl(PComm_HTTPMsg *m, uint32_t *kind, void **content);
DM_Status PComm_HTTPMsg_setHMAC(PComm_HTTPMsg *m, PComm_HMACRecord *record);
DM_Status PComm_HTTPMsg_getHMAC(PComm_HTTPMsg *m, PComm_HMACRecord **out);
DM_Status PComm_HTTPMsg_setContentRange(PComm_HTTPMsg *m, uint32_t start);
DM_Status PComm_HTTPMsg_destroy(PComm_HTTPMsg *m);
DM_Status PComm_IHTTPReqMsg_setAcceptReq(PComm_IHTTPReqMsg *m, char *value);
DM_Status PComm_IHTTPReqMsg_getAcceptReq(PComm_IHTTPReqMsg *m, const char **out);
DM_Status PComm_IHTTPReqMsg_setAcceptCharset(PComm_IHTTPReqMsg *m, const char *value);
DM_Status PComm_IHTTPReqMsg_getAcceptCharset(PComm_IHTTPReqMsg *m, const char **out);
DM_Status PComm_HTTPMsg_setServerResponseFlag(PComm_IHTTPReqMsg *m, uint32_t flag);
DM_Status PComm_HTTPRespMsg_getFullContentLengthImpl(PComm_HTTPRespMsg *m, uint32_t *out);
DM_Status PComm_HTTPRespMsg_getStatusCodeImpl(PComm_HTTPRespMsg *m, uint32_t *out);
DM_Status PComm_HTTPRespMsg_getStatusPhraseImpl(PComm_HTTPRespMsg *m, const char **out);
DM_Status PComm_HTTPRespMsg_setStatusCodeImpl(PComm_HTTPRespMsg *m, uint32_t code);
/* Content type and "x-syncml-hmac" of a received header block; an HMAC
 * user name that does not fit its field leaves no HMAC record. */
DM_Status PComm_HTTPRespMsg_setDefaultHeaders(PComm_HTTPRespMsg *m, PComm_IConnection *c, const char *header);
/* The addresses of the four interface identifiers. */
const void *PComm_IConnection_getInterfaceClassInfo(void);
const void *PComm_IHTTPMsg_getInterfaceClassInfo(void);
const void *PComm_IHTTPReqMsg_getInterfaceClassInfo(void);
const void *PComm_IHTTPRespMsg_getInterfaceClassInfo(void);
/* queryIns and queryInterface of the connection and message classes: the
 * instance itself. */
DM_Status PComm_selfQuery(void *instance, DM_PBase_ClassInfo *target, void **out);
/* Destroys a request or response message (null does nothing). */
void PComm_HTTPMsg_release(PComm_HTTPMsg *m);

DM_END_DECLS

#endif
