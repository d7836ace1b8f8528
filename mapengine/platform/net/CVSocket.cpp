/*
 * Runs non-blocking TCP connections from one thread that polls them and tells their owners of each
 * step. An owner's Create, Connect and Close only queue commands; each pass of the manager first
 * runs the queues, then polls the descriptors, turns readiness into state changes and callbacks,
 * and last applies the time-outs. Send and Recv work on the descriptor at once and set the state
 * that the next pass waits on. The table is guarded by the manager's lock and each socket by its
 * own, taken in that order. An ESocketKeepAlive connection survives Close and serves a later
 * Connect to the same host and port.
 */
#include "AndroidSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "AndroidScheduler.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VMem.h"

namespace zmengine {

namespace {

const unsigned int kInfinite = CVMutex::kInfinite;

// Holds are nested on the same mutex, for example when DoClose calls CloseDescriptor, so CVMutex
// has to let its owning thread lock it again.
typedef CVMutexHold Hold;

// Blocks until the lookup ends, and takes the first IPv4 address of the answer, already in network
// byte order. Returns 1 on success; on 0 the address is left untouched.
int SystemResolver(const char* host, uint32_t* address) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
    *address = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return 1;
}

// Atomic because SetResolver may swap it while the socket thread is about to call it.
std::atomic<CVSocketMan::Resolver> g_resolver{SystemResolver};

// Nothing moves on the network while the engine's scheduler is stopped or
// not there yet.
bool SchedulerStopped() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    CVScheduler* s = man ? man->m_pScheduler : nullptr;
    return !s || s->IsStopped();
}

// Host names are kept as ASCII text of at most 127 bytes; anything else is
// refused rather than cut.
bool StoreHost(const CVString& host, char* out) {
    // out must hold kMaxHost + 1 bytes: a name of 127 characters puts its terminator at out[127].
    // After a refusal out may be partly filled, so callers use it only when this returns true.
    const int n = host.GetLength();
    if (n <= 0 || n > CVSocket::kMaxHost) return false;
    for (int i = 0; i < n; ++i) {
        const unsigned short u = host.GetAt(i);
        // A zero inside the name would end the C string early and connect to a shorter name.
        if (u == 0 || u >= 0x80) return false;
        out[i] = static_cast<char>(u);
    }
    out[n] = 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- CVSocket

CVSocket::CVSocket()
    : m_pfnCallback(nullptr),
      m_nPort(0),
      m_bClosing(0),
      m_hSocket(-1),
      m_nState(ESocketNone),
      m_pObj(nullptr),
      m_nTimeOut(10000),
      m_nLastActivity(0),
      m_bBadHost(0) {
    std::memset(m_szHost, 0, sizeof m_szHost);
}

// Closes the descriptor but does not touch the manager's table, so a registered socket has to be
// removed there before it is destroyed.
CVSocket::~CVSocket() {
    CloseDescriptor();
    m_nState.store(ESocketNone);
}

// Restarts the clock that Pass measures the time-outs and the idle limit against.
void CVSocket::Touch() {
    m_nLastActivity.store(V_GetMonotonicTick());
}

// The exchange leaves -1 behind, so a second call finds nothing to close and cannot hit a
// descriptor number that the system has given out again.
void CVSocket::CloseDescriptor() {
    Hold h(m_lock);
    const int fd = m_hSocket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

// Keeps ESocketKeepAlive, because DoCreate reads that state later to leave the open connection in
// place. Any other state is reset, and the descriptor itself is made on the socket thread.
int CVSocket::Create(VSOCK_TYPE, void* owner, StateCallback callback) {
    Hold h(m_lock);
    if (m_nState.load() != ESocketKeepAlive) m_nState.store(ESocketNone);
    m_pObj = owner;
    m_pfnCallback = callback;
    m_arrCmd.SetAtGrow(m_arrCmd.GetSize(), kCmdCreate);
    return 1;
}

int CVSocket::Connect(CVString& host, unsigned short port) {
    Hold h(m_lock);
    char narrow[kMaxHost + 1];
    const bool valid = StoreHost(host, narrow);
    // Reuse needs the same host text and port as the stored ones. The state then stays
    // ESocketKeepAlive, which makes the queued create and connect skip the real work.
    if (m_nState.load() == ESocketKeepAlive && valid && !m_bBadHost && port == m_nPort &&
        std::strcmp(narrow, m_szHost) == 0) {
        m_arrCmd.SetAtGrow(m_arrCmd.GetSize(), kCmdConnect);  // reuse the open connection
        return 0;
    }
    // An idle connection to another peer cannot be reused: the create command
    // replaces its descriptor before the connect runs.
    if (m_nState.load() == ESocketKeepAlive && m_hSocket.load() >= 0) {
        // After Create the queue already holds a create command and none is added. When Connect is
        // called alone, one is queued here, since the old descriptor is still tied to the other
        // peer.
        bool haveCreate = false;
        for (int i = 0; i < m_arrCmd.GetSize(); ++i) haveCreate |= m_arrCmd[i] == kCmdCreate;
        if (!haveCreate) m_arrCmd.SetAtGrow(m_arrCmd.GetSize(), kCmdCreate);
    }
    // Leaving ESocketKeepAlive is what lets DoCreate replace the descriptor and DoConnect really
    // connect.
    m_nState.store(ESocketNone);
    if (valid) {
        std::memcpy(m_szHost, narrow, sizeof narrow);
        m_bBadHost = 0;
    } else {
        // The connect command is queued even so: Resolve turns the refusal into a failure, and the
        // owner hears of it through the callback like any other.
        m_szHost[0] = 0;
        m_bBadHost = 1;
    }
    m_nPort = port;
    m_arrCmd.SetAtGrow(m_arrCmd.GetSize(), kCmdConnect);
    return 0;
}

// Drops commands that have not run yet and leaves only the close. The descriptor stays open and
// the state unchanged until the socket thread gets to DoClose, which also clears m_bClosing.
int CVSocket::Close() {
    Hold h(m_lock);
    m_bClosing = 1;
    // Emptied in place: every block of a reply queues commands again.
    m_arrCmd.RemoveAt(0, m_arrCmd.GetSize());
    m_arrCmd.SetAtGrow(0, kCmdClose);
    return 1;
}

// One send at a time: while the state is ESocketSending, another call gets -1 until the pass
// reports ESocketSendDone or the time-out. The result is that of send(), which on a non-blocking
// socket may be less than length; the rest is left to the caller.
int CVSocket::Send(const char* data, int length) {
    Hold h(m_lock);
    const int fd = m_hSocket.load();
    if (fd < 0 || m_nState.load() == ESocketSending) return -1;
    m_nState.store(ESocketSending);
    Touch();
    if (!data || length < 0) return -1;
    // A peer that has gone must not raise SIGPIPE in the host process.
    return static_cast<int>(::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

// Reading takes turns with the socket thread. The first call only moves to ESocketWaitData and
// returns -2; the pass reports ESocketReadable once there is data, and the next call reads one
// block and waits again. Calls in between get -1. A result of 0 is the end of the stream.
int CVSocket::Recv(char* buffer, int size) {
    Hold h(m_lock);
    const int fd = m_hSocket.load();
    if (fd < 0) return -1;
    const uint8_t state = m_nState.load();
    if (state == ESocketWaitData) return -1;
    if (state != ESocketReadable) {
        m_nState.store(ESocketWaitData);
        return -2;
    }
    // Cleared first because a call with no buffer makes no recv(), and an old EAGAIN would
    // otherwise be taken for its result.
    errno = 0;
    int r = (buffer && size > 0) ? static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0)) : -1;
    if (r > 0) {
        m_nState.store(ESocketWaitData);
    } else {
        m_nState.store(ESocketRecvEnd);
        if (errno == EAGAIN) {
            errno = 0;
            r = -1;
        }
    }
    Touch();
    return r;
}

// Returns the former limit. Connecting is allowed only half of it: the default of 10000 ms gives
// up a connect after more than 5000 ms.
unsigned long CVSocket::SetTimeOut(unsigned long ms) {
    return m_nTimeOut.exchange(static_cast<uint32_t>(ms));
}

// Changes the state without a callback. No method of this class enters ESocketKeepAlive by itself,
// so an owner that wants its connection kept can set it here, before Close.
void CVSocket::SetSocketState(ESOCKETSTATES state) {
    Hold h(m_lock);
    m_nState.store(state);
}

// State first, then the owner's callback, without the socket's lock. The
// owner may call Create again meanwhile: the callback and its owner are
// taken together under the lock, with the state.
void CVSocket::Notify(ESOCKETSTATES state) {
    StateCallback callback;
    void* owner;
    {
        Hold h(m_lock);
        m_nState.store(state);
        callback = m_pfnCallback;
        owner = m_pObj;
    }
    // The owner may call Create, Connect or Close from here. They only queue, and what they queue
    // runs in the next pass at the earliest, since each queue is taken once per pass.
    if (callback) callback(owner);
}

void* CVSocket::GetObj() const {
    Hold h(m_lock);
    return m_pObj;
}

// Takes the whole queue under the lock and runs it without, because the commands may resolve names
// and call the owner. The order is kept: a connect relies on the create before it.
void CVSocket::RunCommands(CVSocketMan* man) {
    int cmds[16];
    int n = 0;
    CVArray<int, int> more;  // only when a queue is longer than usual
    {
        Hold h(m_lock);
        n = m_arrCmd.GetSize();
        if (n <= 16) {
            for (int i = 0; i < n; ++i) cmds[i] = m_arrCmd[i];
        } else {
            more.Copy(m_arrCmd);
        }
        // Emptied under the same hold as the copy, so a command queued meanwhile is neither lost
        // nor run twice.
        m_arrCmd.RemoveAt(0, n);
    }
    for (int i = 0; i < n; ++i) {
        switch (n <= 16 ? cmds[i] : more[i]) {
            case kCmdCreate:
                DoCreate();
                break;
            case kCmdConnect:
                DoConnect(man);
                break;
            case kCmdClose:
                DoClose();
                break;
            default:
                break;
        }
    }
}

void CVSocket::DoCreate() {
    // A kept connection goes on with its descriptor; the connect command that follows takes it
    // over.
    if (m_nState.load() == ESocketKeepAlive) return;
    // A descriptor still held (an idle connection given up, or a create
    // without a close) is closed rather than leaked.
    CloseDescriptor();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        const int fl = fcntl(fd, F_GETFL);
        // Set before the connect, so that connect() returns at once with EINPROGRESS and the pass
        // learns the outcome from poll().
        fcntl(fd, F_SETFL, (fl < 0 ? 0 : fl) | O_NONBLOCK);
        // Lingering off: close() returns at once and the system still sends what is queued, so
        // closing cannot hold up the socket thread.
        struct linger lg = {0, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    Hold h(m_lock);
    // May store -1 when no socket could be made; DoConnect then reports ESocketConnectFailed.
    m_hSocket.store(fd);
}

void CVSocket::DoConnect(CVSocketMan* man) {
    // The connection is already open, so only the state changes. The poll of the same pass
    // normally finds it writable and reports ESocketConnected, just as for a new one.
    if (m_nState.load() == ESocketKeepAlive) {
        {
            Hold h(m_lock);
            m_nState.store(ESocketConnecting);
        }
        Touch();
        return;
    }
    {
        Hold h(m_lock);
        m_nState.store(ESocketConnecting);
    }
    const int fd = m_hSocket.load();
    if (fd < 0) {
        Notify(ESocketConnectFailed);
        return;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    // A name that is not cached is looked up right here, with the manager's lock held, so the
    // other sockets wait for the answer.
    if (!man->Resolve(this, &address, &port)) {
        Notify(ESocketConnectFailed);
        return;
    }
    // After the lookup, so that its duration does not count against the connect time-out.
    Touch();
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    // An immediate success is treated like EINPROGRESS: the state stays ESocketConnecting until
    // the pass sees the socket writable.
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS)
        Notify(ESocketConnectFailed);
}

void CVSocket::DoClose() {
    // A kept connection stays open through a close, until a new peer is asked for, the idle limit
    // passes or the other side ends it.
    if (m_nState.load() != ESocketKeepAlive) {
        // Held over both steps, so no other thread sees the descriptor gone while the old state
        // still stands.
        Hold h(m_lock);
        CloseDescriptor();
        m_nState.store(ESocketNone);
    }
    Hold h(m_lock);
    m_bClosing = 0;
}

// ---------------------------------------------------------------- CVSocketMan

CVSocketMan::CVSocketMan()
    : m_ppSockets(nullptr), m_nCount(0), m_nMax(0), m_bRun(0), m_bThreadEnded(1), m_pDns(nullptr) {}

CVSocketMan::~CVSocketMan() {
    // First of all, because the socket thread uses the table and the poll records until it has
    // ended.
    UnInitSocketMan();
    FreePollRoom();
    m_nCount = 0;
    m_nMax = 0;
}

void CVSocketMan::SetResolver(Resolver r) {
    g_resolver.store(r ? r : SystemResolver);
}

int CVSocketMan::InitSocketMan() {
    // Returns 0 and starts nothing when a thread exists already.
    if (m_thread.GetHandle() != 0) return 0;
    // Both flags are set before the thread starts: it reads m_bRun at once and would end if it
    // still found 0.
    m_bRun.store(1);
    m_bThreadEnded.store(0);
    const int ok = m_thread.CreateThread(SocketThreadProc, this, EThreadCreateRunning);
    if (!ok) m_bThreadEnded.store(1);
    return ok;
}

// Forgets every registered socket, so it belongs before the first AddSocket. The bound keeps the
// byte count below 0x80000000 with 8-byte pointers. With n of 0 or less there is no table, and
// AddSocket refuses.
int CVSocketMan::SetSocketMax(long n) {
    Hold h(m_lock);
    CVMem::Deallocate(m_ppSockets);
    m_ppSockets = nullptr;
    m_nCount = 0;
    m_nMax = 0;
    if (n > 0 && static_cast<unsigned long>(n) < 0x10000000ul) {
        m_ppSockets = static_cast<CVSocket**>(CVMem::Allocate(sizeof(CVSocket*) * static_cast<unsigned long>(n)));
        if (m_ppSockets) m_nMax = static_cast<int>(n);
    }
    return m_ppSockets ? 1 : 0;
}

// Stores the bare pointer: the socket stays the caller's and must live until it is removed.
// Duplicates are not looked for, and a full table gives 0.
int CVSocketMan::AddSocket(CVSocket* s) {
    Hold h(m_lock);
    if (!s || !m_ppSockets || m_nCount >= m_nMax) return 0;
    m_ppSockets[m_nCount++] = s;
    return 1;
}

// Takes out the first match and closes the gap, keeping the order. The lock waits for a running
// pass to finish, so a caller on another thread may free a socket that was added once as soon as
// this returns.
int CVSocketMan::RemoveSocket(CVSocket* s) {
    Hold h(m_lock);
    for (int i = 0; i < m_nCount; ++i) {
        if (m_ppSockets[i] != s) continue;
        for (int j = i + 1; j < m_nCount; ++j) m_ppSockets[j - 1] = m_ppSockets[j];
        --m_nCount;
        return 1;
    }
    return 0;
}

int CVSocketMan::RemoveAllSocket() {
    Hold h(m_lock);
    m_nCount = 0;
    return 1;
}

int CVSocketMan::GetSocketCount() {
    Hold h(m_lock);
    return m_nCount;
}

// The copy is made before the lock, and replaces the kept name only whole.
int CVSocketMan::SetProxyName(CVString& proxy) {
    const unsigned long failures = CVMem::FailureCount();
    CVString copy(proxy);
    // A copy cut short by lack of memory shows only in the failure count, so the count is compared
    // with the one from before.
    if (CVMem::FailureCount() != failures) return 0;
    Hold h(m_lock);
    m_strProxy.Swap(copy);
    return 1;
}

CVString CVSocketMan::GetProxyName() {
    Hold h(m_lock);
    return m_strProxy;
}

// The lock is not held while waiting: the socket thread needs it to see the
// cleared run flag and end.
void CVSocketMan::UnInitSocketMan() {
    {
        Hold h(m_lock);
        m_bRun.store(0);
    }
    const pthread_t t = m_thread.GetHandle();
    // Called on the socket thread itself, for example from a callback, the wait would never end;
    // the thread then finishes by itself at its next look at m_bRun.
    if (t != 0 && !pthread_equal(t, pthread_self())) {
        while (!m_bThreadEnded.load(std::memory_order_acquire)) V_Sleep(10);
        m_thread.TerminateThread(0);
    }
    Hold h(m_lock);
    CVMem::Deallocate(m_ppSockets);
    m_ppSockets = nullptr;
    m_nCount = 0;
    m_nMax = 0;
}

// Compares pointers without following them, so it also works for a socket that has been freed. The
// caller holds the manager's lock.
bool CVSocketMan::IsRegistered(const CVSocket* s) const {
    for (int i = 0; i < m_nCount; ++i)
        if (m_ppSockets[i] == s) return true;
    return false;
}

int CVSocketMan::Resolve(CVSocket* s, uint32_t* address, uint16_t* portOut) {
    char host[CVSocket::kMaxHost + 1];
    uint16_t port;
    {
        Hold h(s->m_lock);
        if (s->m_bBadHost || !s->m_szHost[0]) return 0;
        std::memcpy(host, s->m_szHost, sizeof host);
        port = s->m_nPort;
    }
    *portOut = port;  // host and port of one Connect, taken together
    CVString name(host);
    // Loaded once, so that the lookup and the later entry go to the same cache even if SetDnsCache
    // is called between them.
    IVDnsCache* cache = m_pDns.load();
    unsigned int cachedAddress = 0, cachedPort = 0;
    if (cache && cache->GetHostByName(name, cachedAddress, cachedPort)) {
        *address = cachedAddress;
        return 1;
    }
    // Works on the local copy of the host, with the socket's lock released, so the owner's Send,
    // Close or Create need not wait for a slow lookup.
    if (!g_resolver.load()(host, address)) return 0;
    // The cache takes the port in network order. It stores the port on a miss, but a hit uses only
    // the address; the port is the one given to Connect.
    if (cache) cache->AddHostAndName(name, *address, htons(port));
    return 1;
}

namespace {

// The readiness sets as select() would report them.
const short kReadable = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
// A hang-up alone counts as readable but not as writable, while an error counts as both and so
// reaches whichever check fits the state.
const short kWritable = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

}  // namespace

// One pass over the registered sockets, with the manager's lock held.
void CVSocketMan::Pass(unsigned int& waitBudgetMs) {
    // The pass works on its own copy of the table: callbacks may remove
    // sockets, which is checked before each socket is touched again.
    const int count = m_nCount;
    m_passSockets.SetSize(count);
    for (int i = 0; i < count; ++i) m_passSockets[i] = m_ppSockets[i];

    // All queues run before the poll, so a connect started here is already watched in this pass.
    for (int i = 0; i < count; ++i)
        if (IsRegistered(m_passSockets[i])) m_passSockets[i]->RunCommands(this);

    // One more than needed, so the request is never for zero records. Without memory the poll and
    // the time-outs are left out, but the commands have run.
    if (!PollRoom(count + 1)) return;
    struct pollfd* pfds = static_cast<struct pollfd*>(m_pPollFds);
    CVSocket** polled = m_ppPolled;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        CVSocket* s = m_passSockets[i];
        if (!IsRegistered(s)) continue;
        const int fd = s->m_hSocket.load();
        if (fd < 0) continue;
        pfds[n].fd = fd;
        pfds[n].events = POLLIN | POLLOUT;
        pfds[n].revents = 0;
        polled[n++] = s;
    }
    if (n > 0) {
        // select() lowers its time-out record by the time waited and the
        // socket thread never resets it: the first waits share 3 seconds,
        // every later one only polls.
        const unsigned int t0 = V_GetMonotonicTick();
        const int ready = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(waitBudgetMs));
        const unsigned int waited = V_GetMonotonicTick() - t0;
        // With 3000 ms left, a wait of 1200 leaves 1800; a wait of 3005 leaves 0 and does not wrap
        // below it.
        waitBudgetMs = waited >= waitBudgetMs ? 0 : waitBudgetMs - waited;
        // After a time-out or an error no record may count as ready, as the time-out loop below
        // reads revents again.
        if (ready <= 0)
            for (int k = 0; k < n; ++k) pfds[k].revents = 0;

        if (ready > 0) {
            for (int k = 0; k < n; ++k) {
                CVSocket* s = polled[k];
                // A callback for an earlier socket may have removed this one or changed its
                // descriptor; the readiness recorded here would then belong to something else.
                if (!IsRegistered(s) || s->m_hSocket.load() != pfds[k].fd) continue;
                const bool rd = (pfds[k].revents & kReadable) != 0;
                const bool wr = (pfds[k].revents & kWritable) != 0;
                const int fd = pfds[k].fd;
                if (rd && s->GetSocketState() == ESocketConnecting) {
                    struct sockaddr_in peer;
                    socklen_t len = sizeof peer;
                    // Readable while connecting but without a peer means that the connect failed.
                    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN) {
                        s->Notify(ESocketConnectFailed);
                        continue;
                    }
                }
                if (rd && s->GetSocketState() == ESocketWaitData) {
                    s->Notify(ESocketReadable);
                    continue;
                }
                if (wr && s->GetSocketState() == ESocketConnecting) {
                    // Writable only says that the connect has finished. SO_ERROR tells how: 0 is
                    // success, anything else the reason of the failure.
                    int err = 0;
                    socklen_t len = sizeof err;
                    const bool failed = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0;
                    s->Notify(failed ? ESocketConnectFailed : ESocketConnected);
                }
                // The state is read afresh: if the owner sends from its ESocketConnected callback
                // just above, the socket is now ESocketSending and ESocketSendDone follows in the
                // same round.
                if (wr && s->GetSocketState() == ESocketSending) s->Notify(ESocketSendDone);
                // A kept connection that is ready but not writable is given up. The owner gets no
                // callback, because it has already finished with it.
                if (!wr && s->GetSocketState() == ESocketKeepAlive) {
                    Hold h(s->m_lock);
                    s->CloseDescriptor();
                    s->m_nState.store(ESocketNone);
                }
            }
        }

        const unsigned int now = V_GetMonotonicTick();
        for (int k = 0; k < n; ++k) {
            CVSocket* s = polled[k];
            if (!IsRegistered(s) || s->m_hSocket.load() != pfds[k].fd) continue;
            // Unsigned subtraction survives the wrap of the counter: 5 - 0xFFFFFFF0 gives 21 ms.
            const unsigned int elapsed = now - s->m_nLastActivity.load();
            const unsigned int timeout = s->m_nTimeOut.load();
            switch (s->GetSocketState()) {
                case ESocketConnecting:
                    if (elapsed > timeout / 2) s->Notify(ESocketConnectFailed);
                    break;
                // An owner that never fetches reported data runs into the same limit as a silent
                // peer.
                case ESocketReadable:
                case ESocketWaitData:
                    if (elapsed > timeout) s->Notify(ESocketRecvEnd);
                    break;
                case ESocketSending:
                    if (elapsed > timeout) s->Notify(ESocketSendTimeOut);
                    break;
                case ESocketKeepAlive: {
                    Hold h(s->m_lock);
                    if (elapsed > CVSocket::kIdleLimitMs) {
                        s->CloseDescriptor();
                        s->m_nState.store(ESocketNone);
                    } else if (pfds[k].revents & kReadable) {
                        // Nothing is due on an idle connection: a byte read
                        // here is dropped, an end of stream or an error ends it.
                        char c;
                        // The descriptor is non-blocking, so this cannot hang.
                        const ssize_t r = ::recv(pfds[k].fd, &c, 1, 0);
                        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                            s->CloseDescriptor();
                            s->m_nState.store(ESocketNone);
                        }
                        errno = 0;
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
}

// Both arrays are allocated before the old ones go, so a failure leaves the former room usable.
// Nothing is copied over, since each pass fills the records anew; the room only grows until the
// thread ends.
bool CVSocketMan::PollRoom(int n) {
    if (n <= m_nPollRoom) return true;
    void* fds = CVMem::Allocate(sizeof(struct pollfd) * static_cast<unsigned long>(n));
    CVSocket** polled = static_cast<CVSocket**>(CVMem::Allocate(sizeof(CVSocket*) * static_cast<unsigned long>(n)));
    if (!fds || !polled) {
        CVMem::Deallocate(fds);
        CVMem::Deallocate(polled);
        return false;
    }
    FreePollRoom();
    m_pPollFds = fds;
    m_ppPolled = polled;
    m_nPollRoom = n;
    return true;
}

void CVSocketMan::FreePollRoom() {
    CVMem::Deallocate(m_pPollFds);
    CVMem::Deallocate(m_ppPolled);
    m_pPollFds = nullptr;
    m_ppPolled = nullptr;
    m_nPollRoom = 0;
}

unsigned long CVSocketMan::SocketThreadProc(void* p) {
    CVSocketMan* man = static_cast<CVSocketMan*>(p);
    // Lives as long as the thread and is never refilled: all waits in poll() together get 3
    // seconds.
    unsigned int waitBudgetMs = 3000;
    for (;;) {
        while (man->m_bRun.load() && SchedulerStopped()) V_Sleep(100);
        man->m_lock.Lock(kInfinite);
        // Read under the lock, as UnInitSocketMan clears it under the same lock: no pass can start
        // once the flag is down.
        if (!man->m_bRun.load()) {
            // The thread gives up its own arrays itself, while the manager is certain to exist.
            man->m_passSockets.SetSize(0);
            man->FreePollRoom();
            man->m_lock.Unlock();
            VJava_DetachCurrentThread();
            // The last touch of the manager: from here on it may be freed.
            man->m_bThreadEnded.store(1, std::memory_order_release);
            return 0;
        }
        // Asked again under the lock: a stop that came after the wait above
        // but before a socket was added must keep that socket's commands
        // queued.
        if (man->m_nCount > 0 && !SchedulerStopped()) man->Pass(waitBudgetMs);
        man->m_lock.Unlock();
        // Slept without the lock; this gap is when other threads get to add and remove sockets.
        V_Sleep(100);
    }
}

}  // namespace zmengine
