/* The client's one network connection: a non-blocking IPv4 TCP socket whose
 * readiness arrives as SIGIO on the DM thread, with optional TLS. Every
 * operation runs on the DM thread; a would-block returns 11 and the next
 * SIGIO re-runs the state machine with what was awaited. Events reach the
 * owner as call-back records posted to the current server context. */
#ifndef PCOMM_ISOCKET_H
#define PCOMM_ISOCKET_H

#include <netinet/in.h>
#include <sys/types.h>

#include "DM_PBase_Object.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

enum {
    PCOMM_ISOCKET_STATE_IDLE = 0,
    PCOMM_ISOCKET_STATE_CONNECTED = 3,
    PCOMM_ISOCKET_STATE_CLOSE_REQUEST = 4,
    PCOMM_ISOCKET_STATE_SSLHANDSHAKE = 5
};

enum {
    DM_SOCKET_EVENT_NONE = 0,
    DM_SOCKET_EVENT_CONNECT = 1,
    DM_SOCKET_EVENT_WRITE = 3,
    DM_SOCKET_EVENT_READ = 4,
    DM_SOCKET_EVENT_CLOSE = 5,
    DM_SOCKET_EVENT_SSLHANDSHAKE = 6,
    DM_SOCKET_EVENT_RECONNECT = 16,
    PCOMM_ISOCKET_EVENT_CLOSE_REQUEST = 64
};

/* Codes of the records sent to the owner. */
#define PCOMM_ISOCKET_CONNECT_EVENT 0x300001u
#define PCOMM_ISOCKET_CONNECT_ERR_EVENT 0x300002u
#define PCOMM_ISOCKET_HANDSHAKED_EVENT 0x300003u
#define PCOMM_ISOCKET_WRITE_EVENT 0u
#define PCOMM_ISOCKET_READ_EVENT 1u
#define PCOMM_ISOCKET_CLOSE_EVENT 2u

/* Stream slots of the class block. */
enum {
    PCOMM_ISOCKET_SLOT_CLOSE = 2,
    PCOMM_ISOCKET_SLOT_READ = 3,
    PCOMM_ISOCKET_SLOT_WRITE = 4,
    PCOMM_ISOCKET_SLOT_ISOPEN = 5,
    PCOMM_ISOCKET_SLOTS = 5
};

struct PPMS_ISvrContext;
struct PPMS_ContextRecord;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

typedef struct PComm_ISocket {
    DM_PBase_Object head;
    int fd;
    PPMS_CallbackFn ownerCallback;
    void *ownerContext;
    struct PPMS_ISvrContext *serverContext;
    struct PPMS_ContextRecord *serverContextHandle;
    struct sockaddr_in address;
    uint32_t state;
    uint32_t waitingEvent;
    uint8_t signalPending;
    uint32_t connectCount;
    uint32_t handshakeCount;
    SSL_CTX *tlsContext;
    SSL *tls;
    uint8_t handshakeDone;
    /* The handshake of this connection failed for good (a refused
     * certificate, an alert): trying it again cannot succeed. */
    uint8_t handshakeFailed;
    uint8_t tlsFlag;
    /* The name the server certificate must carry: the origin server's,
     * also through a proxy tunnel. */
    char tlsHost[256];
} PComm_ISocket;

typedef struct PComm_ConnectTarget {
    char host[256];
    uint16_t port;
} PComm_ConnectTarget;

typedef DM_Status (*PComm_ISocket_StreamFn)(PComm_ISocket *s, void *buffer, uint32_t length, int32_t *count);
typedef DM_Status (*PComm_ISocket_CloseFn)(PComm_ISocket *s);

/* Connection record (type 0x700B) and readiness record (type 0x700D). */
typedef struct PComm_ISocket_ConnectRecord {
    uint16_t type;
    uint32_t code;
    PComm_ISocket *socket;
} PComm_ISocket_ConnectRecord;
typedef struct PComm_ISocket_ReadyRecord {
    uint16_t type;
    uint32_t code;
} PComm_ISocket_ReadyRecord;

/* The system calls the socket makes, replaceable by tests (a close that
 * would block, a name that does not resolve). Null members keep the
 * system's own. lookup gives 0 and an IPv4 address in network order. */
typedef struct PComm_ISocket_Seams {
    int (*connect)(int fd, const struct sockaddr *address, socklen_t length);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, size_t length);
    int (*lookup)(const char *host, struct in_addr *out);
} PComm_ISocket_Seams;
void PComm_ISocket_setSeams(const PComm_ISocket_Seams *seams);

/* The owner's field that holds the one live socket (the HTTP engine's);
 * the SIGIO path and the poster find the socket there. */
void PComm_ISocket_setHolder(PComm_ISocket **holder);

DM_Status PComm_ISocket_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PComm_ISocket_createIns(PPMS_CallbackFn callback, void *context, PComm_ISocket **out);
DM_Status PComm_ISocket_destoryIns(PComm_ISocket *s);
DM_Status PComm_ISocket_Createsocket(int *fd);
DM_Status PComm_ISocket_connectReq(PComm_ISocket *s, const PComm_ConnectTarget *target, uint8_t tls);
DM_Status PComm_ISocket_setTlsHost(PComm_ISocket *s, const char *host);
DM_Status PComm_ISocket_doHandShake(PComm_ISocket *s, uint8_t tls);
DM_Status PComm_ISocket_closeReqImpl(PComm_ISocket *s);
DM_Status PComm_ISocket_readReqImpl(PComm_ISocket *s, void *buffer, uint32_t length, int32_t *count);
DM_Status PComm_ISocket_writeReqImpl(PComm_ISocket *s, void *buffer, uint32_t length, int32_t *count);
DM_Status PComm_ISocket_isOpenImpl(PComm_ISocket *s);
DM_Status PComm_ISocket_getAIOStream(PComm_ISocket *s, void **out);
DM_Status PComm_ISocket_resetSocket(PComm_ISocket *s);
DM_Status PComm_ISocket_handleEvent(PComm_ISocket *s, uint32_t event);
DM_Status PComm_ISocket_sendCallbackEvent(PComm_ISocket *s, struct PPMS_ContextRecord *handle, void *record);
void PComm_ISocket_SignalCallBack(void);
DM_Status PComm_ISocket_selfEventCALLBACK(void *socket, void *unused, void *manager);
DM_Status DMHTTPAgent_destroySocket(void);
/* Exported without callers: the state machine run straight from the
 * signal, the address getter, and the time-out teardown. */
void PComm_ISocket_SignalCallBack_Org(void);
int32_t DMHTTP_GetIP_Value(void);
DM_Status PComm_ISocket_netlibTimeOut(PComm_ISocket *s);
DM_Status PComm_ISocket_Closenetlib(PComm_ISocket *s);
/* The socket parked while its close completes, or null. */
PComm_ISocket *PComm_ISocket_parked(void);

/* TLS. Selector and mode as the client passes them (mode 3: verify the
 * server and present the client certificate). */
SSL_CTX *DMHTTP_SSLCreateCtx(int32_t selector, int32_t mode, const char *caFile, const char *caDir,
                             const char *chainFile, const char *keyFile, const char *keyPassword);
int32_t DMHTTP_SSLCreateObject(PComm_ISocket *s);
int32_t DMHTTP_SSLFreeObject(PComm_ISocket *s);

DM_END_DECLS

#endif
