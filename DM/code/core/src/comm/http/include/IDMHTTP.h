/* The HTTP/1.1 engine of the client: one process-wide record, one exchange
 * at a time, on the DM thread only. This header holds the record, the
 * entry operations, URL parsing and request formatting. */
#ifndef IDMHTTP_H
#define IDMHTTP_H

#include "DM_Types.h"

DM_BEGIN_DECLS

struct PComm_ISocket;
struct DM_PSvc_Rex_Timer_Timer;
struct PPMS_ISvrContext;
struct PPMS_ContextRecord;

enum { IDMHTTP_GET = 0, IDMHTTP_POST = 1, IDMHTTP_HEAD = 2, IDMHTTP_CONNECT = 3 };
enum { IDMHTTP_PROTO_HTTP = 0, IDMHTTP_PROTO_HTTPS = 1, IDMHTTP_PROTO_UNKNOWN = 3 };

/* Stack statuses of an exchange. */
enum {
    IDMHTTP_STACK_IDLE = 2,
    IDMHTTP_STACK_NEED_CONNECT = 3,
    IDMHTTP_STACK_CONNECTING = 4,
    IDMHTTP_STACK_CONNECTED = 5,
    IDMHTTP_STACK_HANDSHAKED = 6,
    IDMHTTP_STACK_SENDING = 7,
    IDMHTTP_STACK_RECEIVING = 9,
    IDMHTTP_STACK_CLOSING = 11
};

/* Callback kinds. */
enum {
    IDMHTTP_CB_RESPONSE = 1,
    IDMHTTP_CB_PROGRESS = 2,
    IDMHTTP_CB_ERROR = 3,
    IDMHTTP_CB_CONNECTED = 4,
    IDMHTTP_CB_CLOSED = 5
};

#define IDMHTTP_TEXT 256
#define IDMHTTP_HEADER_SIZE 2048
#define IDMHTTP_MAX_BODY 20480
#define IDMHTTP_REPLY_NAME 128
#define IDMHTTP_URL_SIZE 1024

typedef DM_Status (*IDMHTTP_CallbackFn)(void *context, uint32_t kind, void *data);

typedef struct IDMHTTP_Result {
    uint32_t code;
    void *data;
} IDMHTTP_Result;

typedef struct IDMHTTP_Data {
    uint32_t kind; /* 0: bytes in memory; 1 is refused */
    uint32_t length;
    uint32_t spare;
    const uint8_t *buffer;
} IDMHTTP_Data;

/* Body of a delivered response (kind 1): the reply file holds it when the
 * exchange has a spool file, else `data` holds the last piece (owned by the
 * engine until the next exchange). */
typedef struct IDMHTTP_BodyDesc {
    uint32_t kind; /* always 1 */
    uint32_t total;
    uint32_t lastLength;
    const char *replyFile;
    uint8_t *data;
} IDMHTTP_BodyDesc;

typedef struct IDMHTTP_Response {
    uint32_t statusCode; /* 0: the status line could not be parsed */
    const char *header;
    IDMHTTP_BodyDesc *body;
    uint8_t partial;
    IDMHTTP_BodyDesc desc;
} IDMHTTP_Response;

/* Progress (kind 2 inside {2, record}): the data points into the engine's
 * window and is valid during the callback only; it is set when there is no
 * spool file, and always for chunk pieces. */
typedef struct IDMHTTP_Progress {
    uint64_t total; /* 0 when unknown */
    uint64_t received;
    const uint8_t *data;
    uint32_t length;
    uint32_t spare;
} IDMHTTP_Progress;

typedef struct IDMHTTP_StatusLine {
    uint32_t version; /* 0: 0.9, 1: 1.0, 2: 1.1 */
    uint32_t code;
    char reason[32];
} IDMHTTP_StatusLine;

/* How long each step of an exchange may wait, in milliseconds (the timer
 * service counts whole seconds). Tests shorten them. */
typedef struct DMHTTP_Timings {
    uint32_t connectMs;
    uint32_t handshakeMs;
    uint32_t readMs;
    uint32_t writeMs;
    uint32_t closeMs;
} DMHTTP_Timings;
extern DMHTTP_Timings g_dmhttp_timings;
/* How long a whole exchange may take, from the request to the end of its
 * answer, however steadily the server trickles (milliseconds; 0 means the
 * default of three minutes). Tests shorten it. */
#define DMHTTP_EXCHANGE_MS_DEFAULT 180000u
extern uint32_t g_dmhttp_exchangeMs;

/* Answers whether `size` bytes of storage are free (non-zero: yes). */
typedef int32_t (*DMHTTP_FreeSpaceFn)(uint64_t size);
/* Null restores the default, which asks the file system holding "/data". */
void DMHTTP_setFreeSpaceCheck(DMHTTP_FreeSpaceFn fn);

#define DMHTTP_WINDOW 10240
#define DMHTTP_TURN_BYTES 20480

typedef struct IDMHTTP_Target {
    char host[IDMHTTP_TEXT];
    uint16_t port;
} IDMHTTP_Target;

typedef struct IDMHTTP_Engine {
    uint32_t connectionRef;
    uint16_t proxyPort;
    char proxyAddress[IDMHTTP_TEXT];
    char proxyUser[IDMHTTP_TEXT];
    char proxyPassword[IDMHTTP_TEXT];
    char location[IDMHTTP_URL_SIZE];
    uint32_t method;
    char replyFile[IDMHTTP_REPLY_NAME];
    char addedHeaders[IDMHTTP_HEADER_SIZE];
    char staticHeader[IDMHTTP_HEADER_SIZE];
    char responseHeader[IDMHTTP_HEADER_SIZE];
    IDMHTTP_CallbackFn callback;
    void *callbackContext;
    uint8_t body[IDMHTTP_MAX_BODY];
    uint32_t bodyLength;
    uint32_t bodyKind;
    IDMHTTP_Target target;
    struct PComm_ISocket *socket;
    void *stream;
    void *timerSvc;
    struct DM_PSvc_Rex_Timer_Timer *deferredCall;
    struct DM_PSvc_Rex_Timer_Timer *exchangeTimer;
    char serverHost[IDMHTTP_TEXT];
    uint16_t serverPort;
    char urlUser[IDMHTTP_TEXT];
    char urlPassword[IDMHTTP_TEXT];
    char path[IDMHTTP_TEXT];
    char authority[IDMHTTP_TEXT];
    char userInfo[IDMHTTP_TEXT];
    char requestHeader[IDMHTTP_HEADER_SIZE];
    char authEncoded[766];
    char authJoined[512];
    uint32_t prevStatus;
    uint32_t stackStatus;
    uint32_t sendStatus;
    uint32_t receivePhase;
    uint16_t attempts;
    IDMHTTP_Result result;
    uint16_t redirectCount;
    char redirectCompare[IDMHTTP_URL_SIZE]; /* the previous request's URL */
    uint32_t prevConnectionRef;
    /* A request that came while a close was under way, sent when it ends. */
    uint8_t deferredPending;
    char deferredUrl[IDMHTTP_URL_SIZE];
    uint32_t deferredMethod;
    IDMHTTP_Data deferredData;
    char deferredReplyFile[IDMHTTP_REPLY_NAME];
    const char *spoolFile;
    struct PPMS_ISvrContext *serverContext;
    struct PPMS_ContextRecord *serverContextHandle;
    uint8_t resume;
    uint32_t resumeOffset;
    uint8_t noResponse;
    uint8_t abruptClose;
    uint32_t protocol;
    uint8_t proxyInUse;
    /* The request being sent. */
    const char *sendHeader;
    uint32_t sendHeaderLength;
    const uint8_t *sendBody;
    uint32_t sendBodyLength;
    uint32_t sentCount;
    char spoolCopy[IDMHTTP_TEXT];
    /* Reading the response. */
    uint32_t headerLength;
    uint32_t bodyMode; /* 1 chunked, 2 length known, 3 until the server closes */
    uint64_t contentLength; /* the resource's full size, for progress */
    uint64_t bodyEnd;       /* stored count at which the body is complete */
    uint32_t windowFill;
    uint64_t storedCount;
    uint8_t headerComplete;
    uint8_t window[DMHTTP_WINDOW];
    uint32_t chunkState;
    uint64_t chunkRemaining;
    char chunkSizeText[64];
    uint32_t chunkSizeLength;
    uint32_t trailerLineLength;
    char statusLine[IDMHTTP_TEXT];
    char spoolName[IDMHTTP_TEXT];
    IDMHTTP_Response response;
    IDMHTTP_Progress bodyProgress;
    IDMHTTP_Progress chunkProgress;
    uint32_t turnCount;
    uint8_t timerRunning;
    /* The overall deadline of the exchange in progress. */
    struct DM_PSvc_Rex_Timer_Timer *deadlineTimer;
    uint8_t deadlineRunning;
    uint8_t storeBody; /* 0: this response's body is not written to the spool file */
    int spoolFd;
} IDMHTTP_Engine;

extern IDMHTTP_Engine g_dm_httpObject;
extern IDMHTTP_Engine *g_pdm_httpObject;

DM_Status IDMHTTP_CreateInstance(IDMHTTP_Engine **out);
DM_Status IDMHTTP_Init(IDMHTTP_Engine *e, uint32_t transport, uint32_t connectionRef, const char *proxyAddress,
                       uint16_t proxyPort, const char *proxyUser, const char *proxyPassword, uint16_t serverPort,
                       const char *staticHeader, IDMHTTP_CallbackFn callback, void *context);
DM_Status IDMHTTP_SendRequest(IDMHTTP_Engine *e, const char *url, uint32_t method, const IDMHTTP_Data *data,
                              const char *spoolFile, const char *replyFile);
/* Names and values holding CR or LF are refused with 4. */
DM_Status IDMHTTP_AddHeader(IDMHTTP_Engine *e, const char *name, const char *value);
DM_Status IDMHTTP_Close(IDMHTTP_Engine *e);
DM_Status IDMHTTP_Release(IDMHTTP_Engine *e);
DM_Status IDMHTTP_handleAbruptClose(IDMHTTP_Engine *e, uint8_t flag);
DM_Status IDMHTTP_Connect(IDMHTTP_Engine *e, const char *host, uint16_t port);
DM_Status DMHTTPAgent_Connect(IDMHTTP_Engine *e, const char *url, const char *user, const char *password);
DM_Status DMHTTP_Redirect(IDMHTTP_Engine *e, const char *host, uint16_t port, const char *path);
uint32_t DMHTTP_GetProtocolType(const char *scheme);
/* Output buffers hold IDMHTTP_TEXT bytes each; user and password are
 * written only when the URL carries user information. */
DM_Status DMHTTP_ParseURL(IDMHTTP_Engine *e, const char *url, char *host, uint16_t *port, char *path, char *user,
                          char *password, uint32_t *protocol);
/* The host unchanged unless it is a dotted IPv4 address, which is written
 * back in plain decimal ("010.1.2.3" -> "10.1.2.3"). */
void DMHTTP_NormaliseHost(const char *host, char *out, size_t size);
/* Builds e->requestHeader for the stored method; 1 when it does not fit. */
DM_Status DMHTTP_PackRequest(IDMHTTP_Engine *e, const char *host, uint16_t port, const char *path);
/* Standard alphabet, '=' padding, no line breaks; 1 when the encoded form
 * needs `size` bytes or more. */
DM_Status DMHTTP_Base64Encode(const uint8_t *in, size_t length, char *out, size_t size);

/* The exchange over the socket: the request is kept until the connection
 * (and its handshake) is up, a close that completes sends a request that
 * waited for it. */
DM_Status DMHTTP_Write(IDMHTTP_Engine *e, const char *header, const uint8_t *body, uint32_t bodyLength);
DM_Status DMHTTP_WriteCallBack(IDMHTTP_Engine *e);
DM_Status DMHTTP_Close(IDMHTTP_Engine *e);
DM_Status DMHTTP_Close_Timer(IDMHTTP_Engine *e);
DM_Status DMHTTP_CALLBACK(void *engine, void *record, void *manager);
DM_Status DMHTTP_TCPConnected(IDMHTTP_Engine *e);
DM_Status DMHTTP_DoHandShake(IDMHTTP_Engine *e);
DM_Status DMHTTP_Read(IDMHTTP_Engine *e);
DM_Status DMHTTP_ReadHeader(IDMHTTP_Engine *e);
DM_Status DMHTTP_ReadBody(IDMHTTP_Engine *e);
DM_Status DMHTTP_ReadChunkedBody(IDMHTTP_Engine *e);
DM_Status DMHTTP_WriteDataToFile(IDMHTTP_Engine *e, const uint8_t *data, uint32_t length, uint64_t offset,
                                 const char *fileName);
DM_Status DMHTTP_MakeReadAsyncFlow(IDMHTTP_Engine *e);
DM_Status DMHTTP_ReadAsyncFlowCB(void *engine, void *unused, void *manager);
DM_Status DMHTTP_ReadAsyncChunkedBody(IDMHTTP_Engine *e);
DM_Status DMHTTP_selfcallback(void *engine, void *unused, void *manager);
DM_Status DMHTTP_sendUserRespToApp(IDMHTTP_Engine *e);
int32_t DMHTTP_GetFreeSpace(IDMHTTP_Engine *e, uint64_t size);
DM_Status DMHTTP_ConnectTimeOut(void *engine);
DM_Status DMHTTP_HandshakeTimeOut(void *engine);
DM_Status DMHTTP_ResponseTimeOut(void *engine);
DM_Status DMHTTP_WriteTimeOut(void *engine);
DM_Status DMHTTP_CloseTimeOut(void *engine);
/* The exchange took longer than its deadline: it fails as a read time-out
 * (3); an engine with no exchange in progress ignores it. */
DM_Status DMHTTP_ExchangeTimeOut(void *engine);
/* A chunk-size line (without its line end): hex digits up to ";" or blanks.
 * 0 and the size, or 7 for anything else or a size above 32 bits. */
DM_Status DMHTTP_ParseChunkSize(const char *line, size_t length, uint32_t *size);

/* Framing of a received header. On a folded block (after DMHTTP_SkipLWS):
 * the body's length from every Content-Length, 0 when there is none, 1 with
 * the length (repeats of one number count as one), -1 when one does not
 * parse or two differ; the transfer codings, 0 without Transfer-Encoding,
 * 1 for chunked alone (the only one decoded), -1 for anything else. On the
 * header as received: 1 when a field has white space before its colon
 * (folded continuation lines are not fields). The status line is never
 * looked at. */
int32_t DMHTTP_ContentLengths(const char *block, uint64_t *length);
int32_t DMHTTP_TransferCoding(const char *block);
int32_t DMHTTP_BlankBeforeColon(const char *raw);

/* Response parsing and judgement. */
void DMHTTP_SkipLWS(char *text);
DM_Status DMHTTP_GetHeaderLine(const char *text, char *out, size_t size);
/* Names match at the start of a header line only. */
DM_Status IDMHTTP_GetHeaderValue(IDMHTTP_Engine *e, const char *block, const char *name, char *out, size_t size);
DM_Status DMHTTP_GetStatus(IDMHTTP_Engine *e, IDMHTTP_StatusLine *out);
DM_Status DMHTTP_ParseData(IDMHTTP_Engine *e);
DM_Status DMHTTP_GetData(IDMHTTP_Engine *e, const char *spoolName);
DM_Status DMHTTP_ParseHeaderOK(void *engine);
DM_Status DMHTTP_ProcessChunkedData(IDMHTTP_Engine *e);

DM_END_DECLS

#endif
