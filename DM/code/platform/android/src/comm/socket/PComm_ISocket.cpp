// The asynchronous socket. SIGIO is directed at the DM thread alone and
// taken in its signal loop, which calls PComm_ISocket_SignalCallBack; that
// only queues one static call-back record, and the state machine runs when
// the DM thread drains its queue.
#include "PComm_ISocket.h"
#include "DM_Task.h"
#include "MHA_ILogger.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Same number as EAGAIN on Linux, so a status taken straight from errno and this constant mean the
// same thing to the caller: wait for the next SIGIO and go on from there.
constexpr DM_Status kWouldBlock = 11;
constexpr uint32_t kMaxConnects = 3;

// Default for the lookup seam. Gives 0 with the address filled in, or a getaddrinfo error code,
// and in that case out is left untouched. getaddrinfo blocks the calling thread until it has an
// answer.
int systemLookup(const char *host, struct in_addr *out)
{
    struct addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r != 0)
        return r;
    // From here on the result stands for "no usable entry": a list that holds no IPv4 address must
    // not be reported as success.
    r = EAI_NONAME;
    // Only an IPv4 result of exactly four bytes is taken.
    for (struct addrinfo *a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen == sizeof(struct sockaddr_in)) {
            *out = reinterpret_cast<struct sockaddr_in *>(a->ai_addr)->sin_addr;
            r = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return r;
}

// connect, close, read and the name lookup go through this table. The plain write and the clean-up
// close in PComm_ISocket_Createsocket call the system directly, so replacing a seam does not
// affect them.
PComm_ISocket_Seams gSeams = {::connect, ::close, ::read, systemLookup};
// Address of the owner's socket field, not a copy of the socket pointer: when the owner empties
// its field, the signal path and the poster see that at once.
PComm_ISocket **gHolder = nullptr;
// A socket its owner has let go of while the close was still waiting. There is room for one;
// finishClose destroys it, or PComm_ISocket_destoryIns does when another needs the place.
PComm_ISocket *gParked = nullptr;
bool gSslLibInited = false;
// The one record PComm_ISocket_SignalCallBack queues. Being static, it needs no allocation, but it
// must not be queued again while it is still linked in a queue; signalPending guards that.
PPMS_CallbackEvent gSignalRecord;

PComm_ISocket *held() { return gHolder != nullptr ? *gHolder : nullptr; }

// Call it directly after the failing call, since a log or clean-up call in between may change
// errno.
DM_Status errnoStatus() { return static_cast<DM_Status>(errno); }

// Takes over the record. A null one is the caller's failed calloc, which lets postConnect and
// postReady leave their allocation check to this place.
DM_Status post(PComm_ISocket *s, void *record)
{
    if (record == nullptr)
        return PLANG_E_NO_MEMORY;
    return PComm_ISocket_sendCallbackEvent(s, s->serverContextHandle, record);
}

DM_Status postConnect(PComm_ISocket *s, uint32_t code)
{
    auto *r = static_cast<PComm_ISocket_ConnectRecord *>(calloc(1, sizeof(PComm_ISocket_ConnectRecord)));
    if (r != nullptr) {
        r->type = PPMS_EVT_ANSWER;
        r->code = code;
        r->socket = s;
    }
    return post(s, r);
}

DM_Status postReady(PComm_ISocket *s, uint32_t code)
{
    auto *r = static_cast<PComm_ISocket_ReadyRecord *>(calloc(1, sizeof(PComm_ISocket_ReadyRecord)));
    if (r != nullptr) {
        r->type = PPMS_EVT_INDICATION;
        r->code = code;
    }
    return post(s, r);
}

// Ends the object for good: the TLS object, then the context that outlives single connections,
// then the instance. The descriptor is not closed here; that is the work of the close steps.
void destroyNow(PComm_ISocket *s)
{
    if (s->tls != nullptr) {
        SSL_free(s->tls);
        s->tls = nullptr;
    }
    if (s->tlsContext != nullptr)
        SSL_CTX_free(s->tlsContext);
    DM_PBase_Object_destoryIns(PComm_ISocket_getClassInfo, s);
}

// No TLS object counts as success, so plain connections pass straight through. Anything but 1 from
// DMHTTP_SSLFreeObject becomes an errno status, though the object is gone by then as well.
DM_Status freeTls(PComm_ISocket *s)
{
    if (s->tls != nullptr && DMHTTP_SSLFreeObject(s) != 1)
        return errnoStatus();
    return PLANG_OK;
}

// What a handshake left behind belongs to its connection: the next one
// starts without a TLS object and without a verdict.
void freshHandshake(PComm_ISocket *s)
{
    if (s->tls != nullptr) {
        SSL_free(s->tls);
        s->tls = nullptr;
    }
    s->handshakeCount = 0;
    s->handshakeDone = 0;
    s->handshakeFailed = 0;
}

// Back to the state of a new socket, ready for another connect. The descriptor is dropped without
// a close, so the callers run this after their close call. The TLS context, the address and
// tlsHost stay.
void forget(PComm_ISocket *s)
{
    freshHandshake(s);
    s->fd = -1;
    s->connectCount = 0;
    s->waitingEvent = DM_SOCKET_EVENT_NONE;
    s->state = PCOMM_ISOCKET_STATE_IDLE;
}

// First attempt at a close. When it succeeds at once the result is just the return value and no
// event is posted; when it would block it returns 11, and finishClose later posts
// PCOMM_ISOCKET_CLOSE_EVENT.
DM_Status closeStep(PComm_ISocket *s)
{
    s->waitingEvent = DM_SOCKET_EVENT_CLOSE;
    // TLS goes first because its shutdown message still has to travel over the descriptor.
    // SSL_set_fd does not hand the descriptor to OpenSSL, so freeing the TLS object leaves it open
    // for the close below.
    DM_Status st = freeTls(s);
    if (s->fd < 0) {
        DM_LOG(MHA_MODULE_DM, 3, "Socket Close: have already do before");
        return st;
    }
    if (gSeams.close(s->fd) == -1) {
        if (errno == EAGAIN) {
            DM_LOG(MHA_MODULE_DM, 3, "PComm_ISocket_handleEvent: Socket Close: WOULDBLOCK");
            // waitingEvent is already DM_SOCKET_EVENT_CLOSE, so the next SIGIO leads to the
            // CLOSE_REQUEST state with that event.
            s->state = PCOMM_ISOCKET_STATE_CLOSE_REQUEST;
            return kWouldBlock;
        }
        st = errnoStatus();
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        s->state = PCOMM_ISOCKET_STATE_IDLE;
        DM_LOG(MHA_MODULE_DM, 1, "PComm_ISocket_handleEvent: Error Occured while Closing the socket");
        return st;
    }
    DM_LOG(MHA_MODULE_DM, 3, "PComm_ISocket_handleEvent: Socket CloseD SUCCESSFULLY");
    forget(s);
    return st;
}

// Ends a close that was waiting; a parked socket is destroyed, any other
// tells its owner.
DM_Status finishClose(PComm_ISocket *s)
{
    if (s == gParked) {
        gParked = nullptr;
        destroyNow(s);
        return PLANG_OK;
    }
    // Reset before the owner is told, so that the socket is idle again and can take a new connect
    // when the event arrives.
    forget(s);
    DM_LOG(MHA_MODULE_DM, 3, "waitingEvent Make it as DM_SOCKET_EVENT_NONE");
    return postReady(s, PCOMM_ISOCKET_CLOSE_EVENT);
}

// Starts a connect and is also run again by each SIGIO until the outcome is known; connect is
// simply called once more on the same descriptor to ask for it.
DM_Status connectStep(PComm_ISocket *s)
{
    // Re-runs count as well as first attempts: entries 1, 2 and 3 reach connect, the fourth makes
    // the count 4, which is above 3, and returns before touching the socket. A successful connect
    // sets the count back to 0.
    if (++s->connectCount > kMaxConnects) {
        DM_LOG(MHA_MODULE_DM, 3, "Maximum connect count exceeded. Need to inform the application %d",
               static_cast<int>(s->connectCount));
        return PLANG_OK;
    }
    // A re-run keeps the descriptor of the attempt under way; a new one is made just when none is
    // held.
    if (s->fd < 0) {
        PComm_ISocket_Createsocket(&s->fd);
        if (s->fd < 0) {
            DM_LOG(MHA_MODULE_DM, 1, "Socket Creation Failed %d Err %d", s->fd, errno);
            return errnoStatus();
        }
    }
    // Set before the call, so that an attempt still in progress leaves the right event for the
    // next SIGIO to repeat.
    s->waitingEvent = DM_SOCKET_EVENT_CONNECT;
    int r = gSeams.connect(s->fd, reinterpret_cast<struct sockaddr *>(&s->address), sizeof s->address);
    // Calling connect again after the connection came up fails with EISCONN, which is success
    // here. r is tested first because errno means something just after a failure.
    if (r == 0 || errno == EISCONN) {
        DM_LOG(MHA_MODULE_DM, 3, "TCP Connect is Success");
        s->connectCount = 0;
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        // A new connection starts with plain bytes, whatever connectReq was given;
        // PComm_ISocket_doHandShake turns the flag on. This leaves room for a plain exchange with
        // a proxy before TLS begins.
        s->tlsFlag = 0;
        s->state = PCOMM_ISOCKET_STATE_CONNECTED;
        return postConnect(s, PCOMM_ISOCKET_CONNECT_EVENT);
    }
    // Kept at once, because the logging and posting below may change errno.
    int err = errno;
    // These results leave waitingEvent at CONNECT, so the next SIGIO tries again. Others, such as
    // ECONNREFUSED, clear it and send the owner PCOMM_ISOCKET_CONNECT_ERR_EVENT.
    if (err == EALREADY || err == EINPROGRESS || err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH) {
        DM_LOG(MHA_MODULE_DM, 3, "Connect returned would block %d Err %d", r, err);
        return static_cast<DM_Status>(err);
    }
    s->waitingEvent = DM_SOCKET_EVENT_NONE;
    postConnect(s, PCOMM_ISOCKET_CONNECT_ERR_EVENT);
    return static_cast<DM_Status>(err);
}

// One step of the TLS handshake, run first by PComm_ISocket_doHandShake and then by every SIGIO
// while DM_SOCKET_EVENT_SSLHANDSHAKE is awaited.
DM_Status handshakeStep(PComm_ISocket *s)
{
    // Built on the first handshake and kept for later connections of the same socket:
    // freshHandshake drops the TLS object but not the context. CA file, client chain and key must
    // each have a path, because mode 3 uses them all.
    if (s->tlsContext == nullptr) {
        PLang_Char *ca = nullptr, *chain = nullptr, *key = nullptr;
        PIO_DataDir_getPath("ssl/ca-cert.pem", &ca);
        PIO_DataDir_getPath("ssl/client-cert.pem", &chain);
        PIO_DataDir_getPath("ssl/client-key.pem", &key);
        if (ca != nullptr && chain != nullptr && key != nullptr)
            s->tlsContext = DMHTTP_SSLCreateCtx(0, 3, ca, nullptr, chain, key, nullptr);
        free(ca);
        free(chain);
        free(key);
        if (s->tlsContext == nullptr) {
            DM_LOG(MHA_MODULE_DM, 1, "PCOMM_ISOCKET_STATE_SSLHANDSHAKE: creating the SSL context failed");
            PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_READ);
            return static_cast<DM_Status>(-1);
        }
    }
    // A null TLS object marks the first step of a connection. Later steps must go on with the same
    // object, since it holds the progress of the handshake.
    if (s->tls == nullptr) {
        DMHTTP_SSLCreateObject(s);
        s->handshakeCount = 1;
    } else {
        ++s->handshakeCount;
    }
    // Every readiness event continues the handshake; only the engine's
    // handshake timer limits how long it may take.
    if (s->tls == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "PCOMM_ISOCKET_STATE_SSLHANDSHAKE state: Reached MAX Retry");
        s->connectCount = 0;
        s->handshakeCount = 0;
        return errnoStatus();
    }
    s->waitingEvent = DM_SOCKET_EVENT_SSLHANDSHAKE;
    // SSL_get_error also looks at this thread's OpenSSL error queue, so an old entry left there
    // could turn a harmless "want read" into a failure.
    ERR_clear_error();
    int r = SSL_connect(s->tls);
    if (r == 1) {
        DM_LOG(MHA_MODULE_DM, 3, "PCOMM_ISOCKET_STATE_SSLHANDSHAKE state: SSL_connect Sucess");
        s->connectCount = 0;
        s->handshakeCount = 0;
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        s->handshakeDone = 1;
        s->state = PCOMM_ISOCKET_STATE_CONNECTED;
        return postConnect(s, PCOMM_ISOCKET_HANDSHAKED_EVENT);
    }
    int e = SSL_get_error(s->tls, r);
    DM_LOG(MHA_MODULE_DM, 3, "SSLHANDSHAKE state: error %d, errSSLCode %d", errno, e);
    // Wanting to read or write means the handshake is merely unfinished, and waitingEvent stays
    // set for the next SIGIO. Any other error is final: nothing is awaited any more and
    // handshakeFailed tells the engine not to try again.
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        s->handshakeFailed = 1;
    }
    return errnoStatus();
}

// Shared body of read and write; the two callables do the plain or the TLS transfer. Say a read
// finds no data: it gives -1 with EAGAIN, returns 11 and leaves waitingEvent at 4. The next SIGIO
// makes PComm_ISocket_handleEvent post the read event, and the owner calls read again.
template <typename PlainFn, typename TlsFn>
DM_Status transfer(PComm_ISocket *s, uint32_t waiting, int32_t *count, PlainFn plain, TlsFn tls)
{
    s->waitingEvent = waiting;
    if (!s->tlsFlag) {
        ssize_t n = plain();
        *count = static_cast<int32_t>(n);
        // Zero bytes is a success too; for a read with a non-zero length it is the end of the
        // stream, which the owner recognises by PLANG_OK with a count of 0.
        if (n >= 0) {
            s->waitingEvent = DM_SOCKET_EVENT_NONE;
            return PLANG_OK;
        }
        if (errno == EAGAIN)
            return kWouldBlock;
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        return errnoStatus();
    }
    if (s->tls == nullptr)
        return 1;
    ERR_clear_error();
    int n = tls();
    *count = n;
    // Unlike the plain path, 0 is not a success by itself in OpenSSL; SSL_get_error has to tell an
    // orderly end from a retry or a failure.
    if (n >= 1) {
        s->waitingEvent = DM_SOCKET_EVENT_NONE;
        return PLANG_OK;
    }
    int e = SSL_get_error(s->tls, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return kWouldBlock;
    s->waitingEvent = DM_SOCKET_EVENT_NONE;
    // The peer closed its TLS side in an orderly way: reported like a plain end of stream, with
    // PLANG_OK and a count below 1.
    return e == SSL_ERROR_ZERO_RETURN ? PLANG_OK : errnoStatus();
}

DM_Status PComm_ISocket_initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info)
{
    (void)info;
    DM_PBASE_SET_SLOT(block, PCOMM_ISOCKET_SLOT_CLOSE, PComm_ISocket_closeReqImpl);
    DM_PBASE_SET_SLOT(block, PCOMM_ISOCKET_SLOT_READ, PComm_ISocket_readReqImpl);
    DM_PBASE_SET_SLOT(block, PCOMM_ISOCKET_SLOT_WRITE, PComm_ISocket_writeReqImpl);
    DM_PBASE_SET_SLOT(block, PCOMM_ISOCKET_SLOT_ISOPEN, PComm_ISocket_isOpenImpl);
    return PLANG_OK;
}

// Serves both query entries of the class and answers with the instance itself, whichever class is
// asked for.
DM_Status PComm_ISocket_queryInsImpl(void *instance, DM_PBase_ClassInfo *target, void **out)
{
    (void)target;
    *out = instance;
    return PLANG_OK;
}

// Logs the outcome and returns OpenSSL's own verdict unchanged, so a refused certificate stays
// refused. Returning 1 on failure would switch off the server check.
int verify_cb(int preverify, X509_STORE_CTX *store)
{
    if (preverify) {
        DM_LOG(MHA_MODULE_DM, 3, "Certificate verification Successs %d", preverify);
        return preverify;
    }
    char subject[256] = "";
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr)
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    int err = X509_STORE_CTX_get_error(store);
    DM_LOG(MHA_MODULE_DM, 1, "Certificate verification failed, error %d (%s) depth %d for '%s'", err,
           X509_verify_cert_error_string(err), X509_STORE_CTX_get_error_depth(store), subject);
    return preverify;
}

// Hands OpenSSL the password of the private key, cut to fit the buffer with its terminator: with
// size 8 and a password of 10 characters, 7 are copied and 7 is returned. Without a password the
// length is 0.
int passwd_cb(char *buffer, int size, int flag, void *data)
{
    (void)flag;
    if (buffer == nullptr)
        return 1;
    if (data == nullptr || size <= 0) {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    size_t n = strnlen(static_cast<const char *>(data), static_cast<size_t>(size) - 1);
    memcpy(buffer, data, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace

extern "C" {

DM_PBASE_DEFINE_CLASS(PComm_ISocket,
    .slotCount = PCOMM_ISOCKET_SLOTS,
    .instanceSize = sizeof(PComm_ISocket),
    .parent = NULL,
    .initClass = PComm_ISocket_initClass,
    .uninitClass = NULL,
    .queryIns = PComm_ISocket_queryInsImpl,
    .queryInterface = PComm_ISocket_queryInsImpl)

void PComm_ISocket_setSeams(const PComm_ISocket_Seams *seams)
{
    // Each call sets the whole table: a member left null goes back to the system's function, even
    // if an earlier call had replaced it. A null table restores all four.
    gSeams.connect = seams != nullptr && seams->connect != nullptr ? seams->connect : ::connect;
    gSeams.close = seams != nullptr && seams->close != nullptr ? seams->close : ::close;
    gSeams.read = seams != nullptr && seams->read != nullptr ? seams->read : ::read;
    gSeams.lookup = seams != nullptr && seams->lookup != nullptr ? seams->lookup : systemLookup;
}

void PComm_ISocket_setHolder(PComm_ISocket **holder) { gHolder = holder; }

PComm_ISocket *PComm_ISocket_parked(void) { return gParked; }

// The new socket is not put into the holder here. The owner must store it there itself, because
// PComm_ISocket_sendCallbackEvent drops records while the holder is empty.
DM_Status PComm_ISocket_createIns(PPMS_CallbackFn callback, void *context, PComm_ISocket **out)
{
    if (out == nullptr)
        return 1;
    void *obj = nullptr;
    if (DM_PBase_Object_createIns(PComm_ISocket_getClassInfo, &obj) != PLANG_OK || obj == nullptr)
        return 1;
    auto *s = static_cast<PComm_ISocket *>(obj);
    // 0 is a valid descriptor, so "none" has to be a negative number; the steps test for fd < 0.
    s->fd = -1;
    s->ownerCallback = callback;
    s->ownerContext = context;
    // Notes the server context that is current now; later events of this socket are posted to that
    // one.
    PPMS_IPluginContext *pc = nullptr;
    void *svrMgr = nullptr;
    if (DM_PPMS_IPluginContext_getContext(&pc) == PLANG_OK &&
        DM_PPMS_IPluginContext_getManager(pc, 2, &svrMgr) == PLANG_OK &&
        PPMS_ISvrMgr_getCurrentSvrContext(static_cast<PPMS_ISvrMgr *>(svrMgr), &s->serverContext) == PLANG_OK &&
        s->serverContext != nullptr)
        PPMS_ISvrContext_getContext(s->serverContext, &s->serverContextHandle);
    dm_task_setSocketSignalCallBack(PComm_ISocket_SignalCallBack);
    *out = s;
    return PLANG_OK;
}

// Gives up the owner's socket. One whose close is still waiting is parked instead of destroyed,
// because the next SIGIO has yet to finish it.
DM_Status PComm_ISocket_destoryIns(PComm_ISocket *s)
{
    if (s == nullptr)
        return PLANG_OK;
    // Emptied before anything is freed, so the signal path cannot find a socket that is on its way
    // out.
    if (held() == s)
        *gHolder = nullptr;
    if (s->state == PCOMM_ISOCKET_STATE_CLOSE_REQUEST) {
        // Only one socket can be parked; an older one gives way and is destroyed without waiting
        // any longer for its close.
        if (gParked != nullptr && gParked != s)
            destroyNow(gParked);
        gParked = s;
        return PLANG_OK;
    }
    if (gParked == s)
        gParked = nullptr;
    destroyNow(s);
    return PLANG_OK;
}

// Makes a non-blocking descriptor that raises SIGIO. It gives 0 or more in fd on success and -1 on
// failure; a half-configured descriptor is closed again, since without its signal the state
// machine would not move on.
DM_Status PComm_ISocket_Createsocket(int *fd)
{
    int d = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    *fd = d;
    if (d < 0) {
        DM_LOG(MHA_MODULE_DM, 1, "createSocket: ERROR opening socket %d", errno);
        return 1;
    }
    int on = 1;
    const char *failed = nullptr;
    int flags = 0;
    struct f_owner_ex owner{};
    // Ownership by thread id needs the DM thread to be running already: a kernel thread id of 0 or
    // less makes the creation fail.
    owner.type = F_OWNER_TID;
    owner.pid = dm_task_kernelThreadId();
    if (setsockopt(d, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        failed = "setsockopt: ERROR opening socket %d";
    else if ((flags = fcntl(d, F_GETFL)) == -1)
        failed = "createSocket:Error in F_GETFL: fcntl [%d]";
    else if (fcntl(d, F_SETFL, flags | O_NONBLOCK | O_ASYNC) == -1)
        failed = "createSocket:Error in F_SETFL: fcntl[%d]";
    else if (owner.pid <= 0 || fcntl(d, F_SETOWN_EX, &owner) == -1)
        // SIGIO goes to the DM thread alone, never to the process.
        failed = "createSocket:Error in F_SETOWN: fcntl[%d]";
    if (failed == nullptr)
        return PLANG_OK;
    DM_LOG(MHA_MODULE_DM, 1, failed, errno);
    ::close(d);
    *fd = -1;
    return 1;
}

DM_Status PComm_ISocket_connectReq(PComm_ISocket *s, const PComm_ConnectTarget *target, uint8_t tls)
{
    if (s == nullptr || target == nullptr)
        return PLANG_OK;
    s->tlsFlag = tls;
    memset(&s->address, 0, sizeof s->address);
    s->address.sin_family = AF_INET;
    s->address.sin_port = htons(target->port);
    // A bounded copy with a forced terminator at index 255, so that a target name filling all 256
    // bytes cannot run past its end.
    char host[sizeof target->host];
    memcpy(host, target->host, sizeof host);
    host[sizeof host - 1] = 0;
    // A name set beforehand wins. Through a proxy the target is the proxy, so the caller sets the
    // origin server's name first; otherwise the connect host is used. The name stays for later
    // connects, so a change of origin needs PComm_ISocket_setTlsHost.
    if (s->tlsHost[0] == 0)
        PComm_ISocket_setTlsHost(s, host);
    // An address literal is taken as it is; the lookup runs just for names.
    if (inet_pton(AF_INET, host, &s->address.sin_addr) != 1) {
        int r = gSeams.lookup(host, &s->address.sin_addr);
        if (r != 0) {
            DM_LOG(MHA_MODULE_DM, 1, "gethostbyname() returned errno= %d", r);
            return PLANG_OK;
        }
    }
    // Of the states, IDLE (0) alone is below 2. In the others RECONNECT opens nothing: CONNECTED
    // and SSLHANDSHAKE ignore it, and CLOSE_REQUEST uses it to push the waiting close on.
    if (s->state < 2) {
        s->state = PCOMM_ISOCKET_STATE_IDLE;
        freshHandshake(s);
        PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_NONE);
    } else {
        PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_RECONNECT);
    }
    return PLANG_OK;
}

DM_Status PComm_ISocket_setTlsHost(PComm_ISocket *s, const char *host)
{
    // At most 255 characters, which leaves room for the terminator and makes the strcpy below fit.
    if (s == nullptr || host == nullptr || strlen(host) >= sizeof s->tlsHost)
        return 1;
    strcpy(s->tlsHost, host);
    return PLANG_OK;
}

// Moves a connected socket to TLS and runs the first step. The return value does not carry the
// outcome: success arrives as PCOMM_ISOCKET_HANDSHAKED_EVENT, a final failure sets
// handshakeFailed.
DM_Status PComm_ISocket_doHandShake(PComm_ISocket *s, uint8_t tls)
{
    if (s == nullptr)
        return 1;
    s->tlsFlag = tls;
    // A waiting close must not be overwritten by the handshake state, or it would not be finished.
    if (s->state != PCOMM_ISOCKET_STATE_CLOSE_REQUEST) {
        s->state = PCOMM_ISOCKET_STATE_SSLHANDSHAKE;
        s->waitingEvent = DM_SOCKET_EVENT_SSLHANDSHAKE;
        PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_SSLHANDSHAKE);
    }
    return PLANG_OK;
}

// PLANG_OK means closed now with no event to follow; 11 means the close event comes later.
DM_Status PComm_ISocket_closeReqImpl(PComm_ISocket *s)
{
    return PComm_ISocket_handleEvent(s, PCOMM_ISOCKET_EVENT_CLOSE_REQUEST);
}

// count receives the raw result of the read, so it is negative on failure and when the read would
// block. TLS takes the length as an int, so it must not exceed INT_MAX.
DM_Status PComm_ISocket_readReqImpl(PComm_ISocket *s, void *buffer, uint32_t length, int32_t *count)
{
    return transfer(
        s, DM_SOCKET_EVENT_READ, count, [&] { return gSeams.read(s->fd, buffer, length); },
        [&] { return SSL_read(s->tls, buffer, static_cast<int>(length)); });
}

DM_Status PComm_ISocket_writeReqImpl(PComm_ISocket *s, void *buffer, uint32_t length, int32_t *count)
{
    // A peer that has gone away must fail the write, not end the process:
    // SIGPIPE is held back for the write and a pending one taken away.
    sigset_t pipe, saved;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    DM_Status st = transfer(
        s, DM_SOCKET_EVENT_WRITE, count, [&] { return ::write(s->fd, buffer, length); },
        [&] { return SSL_write(s->tls, buffer, static_cast<int>(length)); });
    // The signal calls below may change errno, which the caller may still want to read after a
    // failed write.
    int saveErrno = errno;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero time-out takes the pending signal without waiting. It has to happen before the
        // old mask returns, because unblocking SIGPIPE with one pending would deliver it.
        struct timespec none = {0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = saveErrno;
    return st;
}

DM_Status PComm_ISocket_isOpenImpl(PComm_ISocket *s)
{
    (void)s;
    return PLANG_OK;
}

// The socket is its own stream; read, write and close are reached through the slots of its class
// block.
DM_Status PComm_ISocket_getAIOStream(PComm_ISocket *s, void **out)
{
    if (out == nullptr)
        return 1;
    *out = s;
    return PLANG_OK;
}

// Forgets the connection without closing the descriptor, so whoever calls it must have dealt with
// that. Unlike forget, it leaves waitingEvent as it was.
DM_Status PComm_ISocket_resetSocket(PComm_ISocket *s)
{
    if (s == nullptr)
        return 1;
    freshHandshake(s);
    s->fd = -1;
    s->connectCount = 0;
    s->state = PCOMM_ISOCKET_STATE_IDLE;
    return PLANG_OK;
}

// The state machine: what an event does depends on the state. Events come from the requests above,
// or from SIGIO, which replays waitingEvent as the event.
DM_Status PComm_ISocket_handleEvent(PComm_ISocket *s, uint32_t event)
{
    if (s == nullptr)
        return 1;
    DM_LOG(MHA_MODULE_DM, 4, "PComm_ISocket_handleEvent state %u event %u", s->state, event);
    switch (s->state) {
    case PCOMM_ISOCKET_STATE_IDLE:
        if (event == DM_SOCKET_EVENT_NONE || event == DM_SOCKET_EVENT_CONNECT || event == DM_SOCKET_EVENT_RECONNECT)
            return connectStep(s);
        // A connect still under way holds a descriptor too; the owner
        // forgets it after the close.
        if (event == PCOMM_ISOCKET_EVENT_CLOSE_REQUEST && s->fd >= 0)
            return closeStep(s);
        DM_LOG(MHA_MODULE_DM, 3, "UnHandled event %u", event);
        return PLANG_OK;
    case PCOMM_ISOCKET_STATE_CONNECTED:
        if (event == DM_SOCKET_EVENT_WRITE || event == DM_SOCKET_EVENT_READ) {
            // Cleared before the owner hears of it, so further SIGIOs stay quiet until its next
            // read or write would block again.
            s->waitingEvent = DM_SOCKET_EVENT_NONE;
            return postReady(s, event == DM_SOCKET_EVENT_WRITE ? PCOMM_ISOCKET_WRITE_EVENT : PCOMM_ISOCKET_READ_EVENT);
        }
        if (event == PCOMM_ISOCKET_EVENT_CLOSE_REQUEST)
            return closeStep(s);
        if (event == DM_SOCKET_EVENT_CLOSE) {
            // Changes state and handles the same event once more there; the second call ends in
            // the CLOSE_REQUEST case, so this goes one level deep.
            s->state = PCOMM_ISOCKET_STATE_CLOSE_REQUEST;
            return PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_CLOSE);
        }
        return PLANG_OK;
    case PCOMM_ISOCKET_STATE_SSLHANDSHAKE:
        if (event == DM_SOCKET_EVENT_CLOSE) {
            s->state = PCOMM_ISOCKET_STATE_CLOSE_REQUEST;
            DM_LOG(MHA_MODULE_DM, 3, "PCOMM_ISOCKET_STATE_SSLHANDSHAKE: calling PComm_ISocket_handleEvent with event "
                                     "type is DM_SOCKET_EVENT_CLOSE");
            return PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_CLOSE);
        }
        if (event == PCOMM_ISOCKET_EVENT_CLOSE_REQUEST)
            return closeStep(s);
        if (event == DM_SOCKET_EVENT_SSLHANDSHAKE)
            return handshakeStep(s);
        return PLANG_OK;
    case PCOMM_ISOCKET_STATE_CLOSE_REQUEST: {
        if (event != DM_SOCKET_EVENT_CLOSE) {
            DM_LOG(MHA_MODULE_DM, 3, "PComm_ISocket_handleEvent: State CLOSE_REQUEST, Event other than close %u",
                   event);
            s->waitingEvent = DM_SOCKET_EVENT_CLOSE;
        }
        freeTls(s);
        if (s->fd < 0)
            return PLANG_OK;
        // close is called in every case; the other tests just judge its result. A repeated request
        // (64) that would block again returns 11 and goes on waiting, while the CLOSE event
        // replayed by SIGIO (5) ends the wait whatever close gives.
        if (gSeams.close(s->fd) == -1 && errno == EAGAIN && event != DM_SOCKET_EVENT_CLOSE)
            return kWouldBlock;
        return finishClose(s);
    }
    default:
        return PLANG_OK;
    }
}

// Takes over the record: it is freed here when it cannot be queued, otherwise it reaches the
// owner's call-back as arg2, with ownerContext as arg1. An empty holder means no owner is left to
// listen, and dropping the record then counts as success.
DM_Status PComm_ISocket_sendCallbackEvent(PComm_ISocket *s, struct PPMS_ContextRecord *handle, void *record)
{
    if (held() == nullptr || s == nullptr) {
        free(record);
        return PLANG_OK;
    }
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    if (ev == nullptr) {
        free(record);
        return PLANG_E_NO_MEMORY;
    }
    ev->type = PPMS_EVT_CALLBACK;
    ev->target = handle;
    ev->function = s->ownerCallback;
    ev->arg1 = s->ownerContext;
    ev->arg2 = record;
    ev->keep = 0;
    return PPMS_ISvrContext_sendSvrEvent(s->serverContext, ev);
}

void PComm_ISocket_SignalCallBack(void)
{
    PComm_ISocket *s = held();
    // The record is posted through the held socket when there is one, else through the parked one,
    // whose close still needs the signal.
    PComm_ISocket *owner = s != nullptr ? s : gParked;
    if (owner == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "PComm_ISocket_SignalCallBack : g_pdm_httpObject is NULL");
        return;
    }
    bool parkedWaits = gParked != nullptr && gParked->waitingEvent != DM_SOCKET_EVENT_NONE;
    bool heldWaits = s != nullptr && s->waitingEvent != DM_SOCKET_EVENT_NONE;
    // A burst of SIGIOs gives one queued record, which also keeps the static record from being
    // linked twice. A signal nobody waits for is dropped.
    if (owner->signalPending || (!parkedWaits && !heldWaits))
        return;
    owner->signalPending = 1;
    gSignalRecord.type = PPMS_EVT_CALLBACK;
    gSignalRecord.function = PComm_ISocket_selfEventCALLBACK;
    gSignalRecord.arg1 = owner;
    gSignalRecord.arg2 = nullptr;
    // Set for the static record, while the calloc'd ones in PComm_ISocket_sendCallbackEvent carry
    // 0.
    gSignalRecord.keep = 1;
    gSignalRecord.link = nullptr;
    PPMS_ISvrContext_sendSvrEvent(owner->serverContext, &gSignalRecord);
}

// Runs from the DM thread's queue. The sockets are looked up afresh, because the holder or the
// parked place may have changed since the record was posted.
DM_Status PComm_ISocket_selfEventCALLBACK(void *socket, void *unused, void *manager)
{
    (void)unused;
    (void)manager;
    auto *owner = static_cast<PComm_ISocket *>(socket);
    PComm_ISocket *s = held();
    if (owner == nullptr || (s == nullptr && gParked == nullptr)) {
        DM_LOG(MHA_MODULE_DM, 1, "PComm_ISocket_selfEventCALLBACK : g_pdm_httpObject is NULL");
        return 1;
    }
    // Cleared before the work, so that a SIGIO raised by the steps below can queue the record
    // again.
    owner->signalPending = 0;
    // A parked socket only finishes its close.
    if (gParked != nullptr && gParked != s && gParked->waitingEvent != DM_SOCKET_EVENT_NONE)
        PComm_ISocket_handleEvent(gParked, DM_SOCKET_EVENT_CLOSE);
    // waitingEvent remembers what would have blocked; replaying it as the event resumes exactly
    // that step.
    if (s != nullptr && s->waitingEvent != DM_SOCKET_EVENT_NONE)
        PComm_ISocket_handleEvent(s, s->waitingEvent);
    return PLANG_OK;
}

void PComm_ISocket_SignalCallBack_Org(void)
{
    PComm_ISocket *s = held();
    if (s != nullptr && s->waitingEvent != DM_SOCKET_EVENT_NONE)
        PComm_ISocket_handleEvent(s, s->waitingEvent);
}

int32_t DMHTTP_GetIP_Value(void) { return 0; }

// The argument is just a null check: the socket destroyed is the one in the holder.
DM_Status PComm_ISocket_netlibTimeOut(PComm_ISocket *s)
{
    return s != nullptr ? DMHTTPAgent_destroySocket() : PLANG_OK;
}

DM_Status DMHTTPAgent_destroySocket(void)
{
    PComm_ISocket *s = held();
    if (s != nullptr) {
        PComm_ISocket_destoryIns(s);
        *gHolder = nullptr;
    }
    return PLANG_OK;
}

DM_Status PComm_ISocket_Closenetlib(PComm_ISocket *s)
{
    return s != nullptr ? DMHTTPAgent_destroySocket() : PLANG_OK;
}

// Mode 1 verifies the server, 2 presents the client certificate, 3 does both, and any other value
// does neither. ok gathers the result of each step, so a failure skips the later ones and ends in
// the one clean-up that frees the context and gives null.
SSL_CTX *DMHTTP_SSLCreateCtx(int32_t selector, int32_t mode, const char *caFile, const char *caDir,
                             const char *chainFile, const char *keyFile, const char *keyPassword)
{
    (void)selector; // every selector gets the version-flexible method, TLS 1.2 and newer
    if (!gSslLibInited) {
        OPENSSL_init_ssl(0, nullptr);
        gSslLibInited = true;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "Create Failed Pointer is NULL");
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
    int verifyMode = SSL_VERIFY_NONE;
    if (ok && (mode == 1 || mode == 3)) {
        // At least one CA source is required. The library's default verify paths are added to it,
        // so certificates that chain to those are accepted as well as those of the given CA.
        ok = (caFile != nullptr || caDir != nullptr) && SSL_CTX_load_verify_locations(ctx, caFile, caDir) == 1 &&
             SSL_CTX_set_default_verify_paths(ctx) == 1;
        if (!ok)
            DM_LOG(MHA_MODULE_DM, 1, "Fatal: Can't load CA cert path");
        // For a client SSL_VERIFY_PEER is the flag that counts: it ends the handshake when the
        // check fails. The other two affect servers.
        verifyMode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
    }
    if (ok && (mode == 2 || mode == 3)) {
        if (keyPassword != nullptr) {
            DM_LOG(MHA_MODULE_DM, 3, "DMHTTP_SSLCreateCtx: Setting the password");
            SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(keyPassword));
            SSL_CTX_set_default_passwd_cb(ctx, passwd_cb);
        }
        // The certificate is loaded before the key, since OpenSSL then checks that the key belongs
        // to it and refuses a mismatch.
        if (chainFile == nullptr || SSL_CTX_use_certificate_chain_file(ctx, chainFile) != 1) {
            DM_LOG(MHA_MODULE_DM, 1, "Fatal: Can't load Client Cert");
            ok = false;
        } else if (keyFile == nullptr || SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1) {
            DM_LOG(MHA_MODULE_DM, 1, "Fatal: Can't load client key path");
            ok = false;
        }
        // The context outlives this call but the password string belongs to the caller, so the
        // pointer is not kept once the key is loaded.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    }
    if (ok && SSL_CTX_set_cipher_list(ctx, "DEFAULT") != 1) {
        DM_LOG(MHA_MODULE_DM, 1, "FAild is SSL_CTX_set_cipher_list");
        ok = false;
    }
    if (!ok) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: err occur in create SSL CTX");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, verifyMode, verify_cb);
    return ctx;
}

// Gives 1 with s->tls set, or -1 with s->tls still null, which is how handshakeStep notices the
// failure. It needs the context and a connected descriptor.
int32_t DMHTTP_SSLCreateObject(PComm_ISocket *s)
{
    if (s->tlsContext == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: SSL CTX is NULL");
        return -1;
    }
    SSL *tls = SSL_new(s->tlsContext);
    if (tls == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: Can not create SSL Object");
        return -1;
    }
    if (SSL_set_fd(tls, s->fd) != 1) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: Can not Bind Socket fd to SSL Object");
        SSL_free(tls);
        return -1;
    }
    // The certificate must name the origin host: an address literal as an
    // address, a name exactly or through a whole-label wildcard.
    struct in_addr literal;
    // Without a name there is nothing to compare the certificate with, so no TLS object is made at
    // all.
    bool ok = s->tlsHost[0] != 0;
    if (ok && inet_pton(AF_INET, s->tlsHost, &literal) == 1) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), s->tlsHost) == 1;
    } else if (ok) {
        SSL_set_hostflags(tls, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The first call sets the name the certificate is checked against; the second sends it to
        // the server (SNI), so that a host serving several names picks the matching certificate.
        // SNI is not meant for address literals, so the branch above leaves it out.
        ok = SSL_set1_host(tls, s->tlsHost) == 1 && SSL_set_tlsext_host_name(tls, s->tlsHost) == 1;
    }
    if (!ok) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: no host name to check the server certificate against");
        SSL_free(tls);
        return -1;
    }
    s->tls = tls;
    return 1;
}

// Frees the TLS object whatever the result. 1 means a clean end, which is what freeTls looks for.
int32_t DMHTTP_SSLFreeObject(PComm_ISocket *s)
{
    if (s->tls == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "Fatal: SSL pstSslObj is NULL");
        return 0;
    }
    int32_t r;
    // The closing message is sent just when the peer has sent its own. SSL_shutdown may give 0 or
    // 1 here and both count as success; a negative value is a failure.
    if (SSL_get_shutdown(s->tls) & SSL_RECEIVED_SHUTDOWN) {
        r = SSL_shutdown(s->tls) < 0 ? -1 : 1;
        if (r < 0)
            DM_LOG(MHA_MODULE_DM, 1, "SSL shutdown failed.");
    } else {
        r = SSL_clear(s->tls);
    }
    SSL_free(s->tls);
    s->tls = nullptr;
    return r;
}

} // extern "C"
