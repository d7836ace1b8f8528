#include "Runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <android/log.h>
#include <androidhost/devpath.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

namespace android {
namespace binder_host {

namespace {

constexpr const char* kTag = "binder";
constexpr int kServerIoTimeoutSec = 10;
constexpr size_t kMaxIdlePerPeer = 16;

// The runtime is created on first use and never destroyed: pool threads may
// still run while the process exits.
std::atomic<Runtime*> gRuntime{nullptr};
pthread_mutex_t gRuntimeLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gAtforkInstalled{false};

std::string runtimeDirectory() {
    const char* env = std::getenv("ANDROIDHOST_BINDER_DIR");
    if (env != nullptr && *env != '\0') return env;
    return androidhost::devicePath("/dev/socket/binder");
}

uint64_t randomToken() {
    uint64_t t = 0;
    while (t == 0) {
        if (getrandom(&t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) {
            // Without the kernel's generator, fall back to something unique.
            static std::atomic<uint64_t> counter{1};
            t = (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&t);
        }
    }
    return t;
}

// Creates the folder and its parents; a folder this process creates is
// open to every uid (sticky, as /tmp) so that clients of any uid can host
// their own endpoint next to the services'.
bool makeDirectory(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (!makeDirectory(dir.substr(0, slash))) return false;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    ::chmod(dir.c_str(), 01777);
    return true;
}

bool fillAddress(const std::string& path, struct sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void setIoTimeouts(int fd) {
    struct timeval tv;
    tv.tv_sec = kServerIoTimeoutSec;
    tv.tv_usec = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void childAfterFork() { Runtime::resetInChild(); }
void prepareFork() { Runtime::beforeFork(); }
void parentAfterFork() { Runtime::afterForkInParent(); }

// Whether this thread counts in mBusy.
thread_local bool tBusy = false;

// How long a fork waits for the runtime's threads to reach a quiet point: a
// thread inside a long transaction is not waited for beyond this.
constexpr int kForkQuietWaitMs = 500;

}  // namespace

Runtime& Runtime::get() {
    Runtime* r = gRuntime.load(std::memory_order_acquire);
    if (r != nullptr) return *r;
    pthread_mutex_lock(&gRuntimeLock);
    r = gRuntime.load(std::memory_order_relaxed);
    if (r == nullptr) {
        if (!gAtforkInstalled.exchange(true)) pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
        r = new Runtime();
        gRuntime.store(r, std::memory_order_release);
    }
    pthread_mutex_unlock(&gRuntimeLock);
    return *r;
}

Runtime::Runtime() : mDir(runtimeDirectory()), mPid(getpid()) {}

void Runtime::resetInChild() {
    // Only this thread survived the fork. Close every socket inherited from
    // the parent, so that the parent's peers see its death on time and this
    // process never answers or reads on the parent's behalf, then start
    // afresh. The old state is left as it is (its locks may be held).
    Runtime* old = gRuntime.exchange(nullptr);
    gRuntimeLock = PTHREAD_MUTEX_INITIALIZER;
    if (old == nullptr) return;
    if (old->mListenFd >= 0) ::close(old->mListenFd);
    if (old->mEpollFd >= 0) ::close(old->mEpollFd);
    if (old->mWatchEpoll >= 0) ::close(old->mWatchEpoll);
    for (auto& w : old->mWatches) {
        if (w.second.fd >= 0) ::close(w.second.fd);
    }
    for (auto& p : old->mPools) {
        for (auto& c : p.second->idle) {
            ::close(c->fd);
            c->fd = -1;
        }
    }
    if (IPCThreadState* t = IPCThreadState::selfOrNull()) t->clearCaller();
}

void Runtime::beforeFork() {
    Runtime* r = gRuntime.load();
    if (r == nullptr) return;
    r->mForkPending.store(true);
    const int self = tBusy ? 1 : 0;
    for (int i = 0; i < kForkQuietWaitMs && r->mBusy.load() > self; ++i) usleep(1000);
}

void Runtime::afterForkInParent() {
    Runtime* r = gRuntime.load();
    if (r != nullptr) r->mForkPending.store(false);
}

void Runtime::enterBusy() {
    for (;;) {
        mBusy.fetch_add(1);
        if (!mForkPending.load()) break;
        mBusy.fetch_sub(1);
        while (mForkPending.load()) usleep(200);
    }
    tBusy = true;
}

void Runtime::leaveBusy() {
    tBusy = false;
    mBusy.fetch_sub(1);
}

std::string Runtime::pathFor(const std::string& name) const { return mDir + "/" + name; }

std::string Runtime::endpointName() {
    std::lock_guard<std::mutex> g(mLock);
    return mEndpoint;
}

status_t Runtime::bindEndpointLocked(const std::string& name) {
    if (!makeDirectory(mDir)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot create runtime folder %s: %s", mDir.c_str(),
                            std::strerror(errno));
        return -errno ? -errno : UNKNOWN_ERROR;
    }
    // The socket is made under a passing name and renamed once it listens,
    // so that whoever finds the name can connect.
    struct sockaddr_un addr;
    const std::string path = pathFor(name);
    const std::string temp = pathFor(name + ".new");
    if (!fillAddress(temp, &addr)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "runtime folder path too long: %s", path.c_str());
        return BAD_VALUE;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    ::unlink(temp.c_str());
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(temp.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), std::strerror(e));
        return -e;
    }
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return -e;
    }
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = nullptr;  // the listener
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    mListenFd = fd;
    mEpollFd = ep;
    mEndpoint = name;
    return NO_ERROR;
}

status_t Runtime::ensureEndpointLocked() {
    if (!mEndpoint.empty()) return NO_ERROR;
    char name[48];
    std::snprintf(name, sizeof name, "p%d-%016llx", static_cast<int>(mPid),
                  static_cast<unsigned long long>(randomToken()));
    const status_t err = bindEndpointLocked(name);
    if (err == NO_ERROR) {
        static std::atomic<bool> cleanupInstalled{false};
        if (!cleanupInstalled.exchange(true)) {
            std::atexit([] {
                Runtime* r = gRuntime.load();
                if (r != nullptr && r->mPid == getpid() && !r->mEndpoint.empty()) {
                    ::unlink(r->pathFor(r->mEndpoint).c_str());
                }
            });
        }
    }
    return err;
}

status_t Runtime::becomeContextManager(const sp<IBinder>& manager) {
    if (manager == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> g(mLock);
    if (!mEndpoint.empty()) return INVALID_OPERATION;
    if (!makeDirectory(mDir)) return -errno;
    const std::string path = pathFor(kContextManagerName);
    struct sockaddr_un addr;
    if (!fillAddress(path, &addr)) return BAD_VALUE;
    // A live manager answers a connect; a stale socket file does not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const int rc = ::connect(probe, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
        ::close(probe);
        if (rc == 0) return ALREADY_EXISTS;
    }
    ::unlink(path.c_str());
    const status_t err = bindEndpointLocked(kContextManagerName);
    if (err != NO_ERROR) return err;
    mContextManager = true;
    mExported[0] = manager;
    mTokens[manager.get()] = 0;
    return NO_ERROR;
}

status_t Runtime::exportBinder(const sp<IBinder>& local, pid_t recipient, std::string* endpoint, uint64_t* token) {
    bool startPool = false;
    {
        std::lock_guard<std::mutex> g(mLock);
        const status_t err = ensureEndpointLocked();
        if (err != NO_ERROR) return err;
        *endpoint = mEndpoint;
        auto it = mTokens.find(local.get());
        if (it != mTokens.end()) {
            *token = it->second;
        } else {
            uint64_t t;
            do {
                t = randomToken();
            } while (mExported.count(t) != 0);
            mExported[t] = local;
            mTokens[local.get()] = t;
            *token = t;
        }
        if (recipient > 0 && recipient != mPid) ++mHolders[*token][recipient];
        startPool = !mPoolStarted;
    }
    // Someone else may now call this object: make sure a thread serves.
    if (startPool) startThreadPool();
    return NO_ERROR;
}

sp<IBinder> Runtime::resolve(const std::string& endpoint, uint64_t token, bool received) {
    // Declared before the lock: should this be the last reference, the
    // proxy's destructor (which takes the lock) runs after it is released.
    sp<BpBinder> existing;
    std::lock_guard<std::mutex> g(mLock);
    if (!mEndpoint.empty() && endpoint == mEndpoint) {
        // One of ours came back: the object itself, no transaction needed.
        auto it = mExported.find(token);
        return it != mExported.end() ? it->second : nullptr;
    }
    const auto key = std::make_pair(endpoint, token);
    auto it = mProxies.find(key);
    if (it != mProxies.end()) {
        existing = it->second.promote();
        if (existing != nullptr && (existing->isBinderAlive() || endpoint != kContextManagerName)) {
            if (received) existing->mReceived.fetch_add(1);
            return existing;
        }
    }
    sp<BpBinder> proxy = new BpBinder(endpoint, token);
    if (received) proxy->mReceived.store(1);
    mProxies[key] = proxy;
    return proxy;
}

sp<IBinder> Runtime::contextObject() {
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mContextManager) return mExported[0];
    }
    return resolve(kContextManagerName, 0);
}

void Runtime::forgetProxy(BpBinder* proxy) {
    std::lock_guard<std::mutex> g(mLock);
    auto it = mProxies.find(std::make_pair(proxy->endpoint(), proxy->token()));
    if (it != mProxies.end() && it->second.unsafe_get() == proxy) mProxies.erase(it);
}

std::shared_ptr<Runtime::PeerPool> Runtime::poolFor(const std::string& endpoint) {
    std::lock_guard<std::mutex> g(mLock);
    std::shared_ptr<PeerPool>& p = mPools[endpoint];
    if (!p) p = std::make_shared<PeerPool>();
    return p;
}

std::unique_ptr<Connection> Runtime::connectTo(const std::string& endpoint, int* err) {
    struct sockaddr_un addr;
    if (!validEndpointName(endpoint) || !fillAddress(pathFor(endpoint), &addr)) {
        *err = ENOENT;
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *err = errno;
        ::close(fd);
        return nullptr;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->uid = geteuid();
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->peerPid = cred.pid;
    return c;
}

std::unique_ptr<Connection> Runtime::checkout(PeerPool& pool, bool* reused) {
    // A connection made before this process changed its uid would still
    // speak with the old identity: drop those.
    const uid_t euid = geteuid();
    std::lock_guard<std::mutex> g(pool.lock);
    while (!pool.idle.empty()) {
        std::unique_ptr<Connection> c = std::move(pool.idle.back());
        pool.idle.pop_back();
        if (c->uid == euid) {
            *reused = true;
            return c;
        }
    }
    *reused = false;
    return nullptr;
}

void Runtime::checkin(PeerPool& pool, std::unique_ptr<Connection> conn) {
    std::lock_guard<std::mutex> g(pool.lock);
    if (pool.idle.size() < kMaxIdlePerPeer) pool.idle.push_back(std::move(conn));
}

status_t Runtime::transact(BpBinder* target, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    Frame out;
    out.type = kFrameTransaction;
    out.code = code;
    out.flags = flags;
    out.target = target->token();

    std::shared_ptr<PeerPool> pool = poolFor(target->endpoint());
    bool reused = false;
    std::unique_ptr<Connection> conn = checkout(*pool, &reused);
    bool described = false;
    for (int attempt = 0;; ++attempt) {
        if (!conn) {
            int e = 0;
            conn = connectTo(target->endpoint(), &e);
            if (!conn) {
                if (e == ECONNREFUSED || e == ENOENT) {
                    // Nobody listens there any more: the process is gone.
                    target->sendObituary();
                    endpointDied(target->endpoint());
                    return DEAD_OBJECT;
                }
                return -e;
            }
            reused = false;
        }
        if (!described) {
            // The peer process is known now: it becomes a holder of what we
            // export to it.
            const status_t err = ParcelAccess::toWire(data, conn->peerPid, &out.objects, &out.fds);
            if (err != NO_ERROR) {
                checkin(*pool, std::move(conn));
                return err;
            }
            described = true;
        }
        bool nothingSent = true;
        const IoResult w = writeFrame(conn->fd, out, data.data(), data.dataSize(), &nothingSent);
        if (w == IoResult::Ok) break;
        conn.reset();
        // An idle connection the peer has since closed: one more try on a
        // fresh one, as long as the peer got nothing of this call.
        if (!(reused && nothingSent && attempt == 0)) return DEAD_OBJECT;
    }

    if (flags & IBinder::FLAG_ONEWAY) {
        checkin(*pool, std::move(conn));
        return NO_ERROR;
    }

    Frame in;
    const IoResult r = readFrame(*conn, &in);
    if (r != IoResult::Ok || in.type != kFrameReply || conn->hasBufferedBytes() || !conn->fds.empty()) {
        closeFds(in.fds);
        if (r == IoResult::Malformed || (r == IoResult::Ok)) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "malformed reply from %s, connection closed",
                                target->endpoint().c_str());
            return FAILED_TRANSACTION;
        }
        return DEAD_OBJECT;
    }
    checkin(*pool, std::move(conn));
    if (reply != nullptr) {
        ParcelAccess::fromWire(reply, in);
    } else {
        // Nobody reads the reply, but the references in it are ours to give
        // back.
        Parcel discard;
        ParcelAccess::fromWire(&discard, in);
    }
    closeFds(in.fds);
    return in.status;
}

void Runtime::sendRelease(const std::string& endpoint, uint64_t token, uint32_t count) {
    std::shared_ptr<PeerPool> pool = poolFor(endpoint);
    bool reused = false;
    std::unique_ptr<Connection> conn = checkout(*pool, &reused);
    Frame out;
    out.type = kFrameRelease;
    out.code = count;
    out.target = token;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!conn) {
            int e = 0;
            conn = connectTo(endpoint, &e);
            if (!conn) return;  // gone: nothing to give back to
        }
        bool nothingSent = true;
        if (writeFrame(conn->fd, out, nullptr, 0, &nothingSent) == IoResult::Ok) {
            checkin(*pool, std::move(conn));
            return;
        }
        conn.reset();
        if (!(reused && nothingSent)) return;
    }
}

// ---- serving -------------------------------------------------------------

void Runtime::startThreadPool() {
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mPoolStarted) return;
        if (ensureEndpointLocked() != NO_ERROR) return;
        mPoolStarted = true;
    }
    spawnPooledThread(false);
}

status_t Runtime::setMaxThreads(size_t n) {
    std::lock_guard<std::mutex> g(mLock);
    mMaxThreads = n == 0 ? 1 : n;
    return NO_ERROR;
}

void Runtime::spawnPooledThread(bool) {
    // Counted before it runs, so that a burst of wake-ups spawns only as
    // many threads as are missing.
    mThreads.fetch_add(1);
    mIdle.fetch_add(1);
    std::thread t([this] {
        static std::atomic<int> seq{1};
        char name[16];
        std::snprintf(name, sizeof name, "Binder_%d", seq.fetch_add(1));
        pthread_setname_np(pthread_self(), name);
        poolLoop();
    });
    t.detach();
}

void Runtime::joinThreadPool(bool) {
    {
        std::lock_guard<std::mutex> g(mLock);
        if (ensureEndpointLocked() != NO_ERROR) return;
        mPoolStarted = true;
    }
    mThreads.fetch_add(1);
    mIdle.fetch_add(1);
    poolLoop();
}

void Runtime::rearm(int fd, void* ptr) {
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = ptr;
    ::epoll_ctl(mEpollFd, EPOLL_CTL_MOD, fd, &ev);
}

void Runtime::poolLoop() {
    for (;;) {
        struct epoll_event ev;
        const int n = ::epoll_wait(mEpollFd, &ev, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "thread pool wait failed: %s", std::strerror(errno));
            return;
        }
        if (n == 0) continue;
        enterBusy();
        // This thread is busy now; keep one waiting while there is room.
        if (mIdle.fetch_sub(1) == 1) {
            size_t max;
            {
                std::lock_guard<std::mutex> g(mLock);
                max = mMaxThreads;
            }
            if (static_cast<size_t>(mThreads.load()) < max + 1) spawnPooledThread(false);  // + the joined main thread
        }
        if (ev.data.ptr == nullptr) {
            acceptAll();
            struct epoll_event lev;
            std::memset(&lev, 0, sizeof lev);
            lev.events = EPOLLIN | EPOLLONESHOT;
            lev.data.ptr = nullptr;
            ::epoll_ctl(mEpollFd, EPOLL_CTL_MOD, mListenFd, &lev);
        } else {
            ServerConn* c = static_cast<ServerConn*>(ev.data.ptr);
            if (serve(c)) rearm(c->conn.fd, c);
        }
        leaveBusy();
        mIdle.fetch_add(1);
    }
}

void Runtime::acceptAll() {
    for (;;) {
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: all taken; anything else: try on the next wake
        }
        auto* c = new ServerConn();
        c->conn.fd = fd;
        socklen_t len = sizeof c->cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c->cred, &len) != 0) {
            delete c;
            continue;
        }
        setIoTimeouts(fd);
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = c;
        if (::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &ev) != 0) delete c;
    }
}

void Runtime::dropServerConn(ServerConn* c) {
    ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, c->conn.fd, nullptr);
    delete c;
}

bool Runtime::serve(ServerConn* c) {
    do {
        Frame f;
        const IoResult r = readFrame(c->conn, &f);
        if (r == IoResult::Ok && f.type == kFrameRelease) {
            handleRelease(c, f);
            closeFds(f.fds);
            continue;
        }
        if (r != IoResult::Ok || f.type != kFrameTransaction) {
            if (r == IoResult::Malformed || r == IoResult::Ok || (r == IoResult::Error && c->conn.hasBufferedBytes())) {
                __android_log_print(ANDROID_LOG_WARN, kTag, "malformed message from pid %d uid %u, connection closed",
                                    static_cast<int>(c->cred.pid), static_cast<unsigned>(c->cred.uid));
            }
            closeFds(f.fds);
            dropServerConn(c);
            return false;
        }
        bool closeIt = false;
        handleTransaction(c, f, &closeIt);
        closeFds(f.fds);
        if (closeIt) {
            dropServerConn(c);
            return false;
        }
    } while (c->conn.hasBufferedBytes());
    return true;
}

void Runtime::handleTransaction(ServerConn* c, Frame& f, bool* closeIt) {
    const bool oneway = (f.flags & IBinder::FLAG_ONEWAY) != 0;
    sp<IBinder> target;
    {
        std::lock_guard<std::mutex> g(mLock);
        auto it = mExported.find(f.target);
        if (it != mExported.end()) target = it->second;
    }
    status_t status;
    Parcel reply;
    if (target == nullptr) {
        status = DEAD_OBJECT;
    } else {
        Parcel data;
        ParcelAccess::fromWire(&data, f);
        IPCThreadState* self = IPCThreadState::self();
        const int64_t saved = self->clearCallingIdentity();
        self->setCallingIdentity(c->cred.pid, c->cred.uid);
        status = target->transact(f.code, data, oneway ? nullptr : &reply, f.flags);
        self->restoreCallingIdentity(saved);
    }
    if (oneway) return;

    Frame out;
    out.type = kFrameReply;
    out.code = f.code;
    out.status = status;
    // A failed call answers its status only; what it wrote is dropped.
    bool withData = status == NO_ERROR;
    if (withData) {
        const status_t err = ParcelAccess::toWire(reply, c->cred.pid, &out.objects, &out.fds);
        if (err != NO_ERROR) {
            out.objects.clear();
            out.fds.clear();
            out.status = err;
            withData = false;
        }
    }
    bool nothingSent;
    if (writeFrame(c->conn.fd, out, withData ? reply.data() : nullptr, withData ? reply.dataSize() : 0,
                   &nothingSent) != IoResult::Ok) {
        *closeIt = true;
    }
    out.fds.clear();  // the reply parcel owns them
}

void Runtime::handleRelease(ServerConn* c, const Frame& f) {
    // Counted per holder process, as the kernel names it: a process can
    // only give back what was handed to it, never another's references.
    sp<IBinder> dropped;
    std::lock_guard<std::mutex> g(mLock);
    auto h = mHolders.find(f.target);
    if (h == mHolders.end()) return;
    auto byPid = h->second.find(c->cred.pid);
    if (byPid == h->second.end()) return;
    byPid->second -= f.code < byPid->second ? f.code : byPid->second;
    if (byPid->second == 0) h->second.erase(byPid);
    if (!h->second.empty()) return;
    mHolders.erase(h);
    if (f.target == 0) return;  // the context object stays
    auto e = mExported.find(f.target);
    if (e == mExported.end()) return;
    dropped = e->second;  // let go after the lock (declared before it)
    mTokens.erase(e->second.get());
    mExported.erase(e);
}

// ---- death notification ------------------------------------------------------

status_t Runtime::watch(BpBinder* proxy) {
    std::unique_lock<std::mutex> g(mWatchLock);
    if (mWatchEpoll < 0) {
        mWatchEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (mWatchEpoll < 0) return -errno;
    }
    WatchEntry& e = mWatches[proxy->endpoint()];
    if (e.fd < 0) {
        int err = 0;
        std::unique_ptr<Connection> c = connectTo(proxy->endpoint(), &err);
        if (!c) {
            mWatches.erase(proxy->endpoint());
            return (err == ECONNREFUSED || err == ENOENT) ? DEAD_OBJECT : -err;
        }
        e.fd = c->fd;
        c->fd = -1;
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = e.fd;
        ::epoll_ctl(mWatchEpoll, EPOLL_CTL_ADD, e.fd, &ev);
        mWatchFds[e.fd] = proxy->endpoint();
    }
    e.proxies.push_back(wp<BpBinder>(proxy));
    if (!mWatcherStarted) {
        mWatcherStarted = true;
        std::thread([this] {
            pthread_setname_np(pthread_self(), "BinderDeath");
            watcherLoop();
        }).detach();
    }
    return NO_ERROR;
}

void Runtime::watcherLoop() {
    for (;;) {
        struct epoll_event evs[16];
        const int n = ::epoll_wait(mWatchEpoll, evs, 16, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        enterBusy();
        for (int i = 0; i < n; ++i) {
            const int fd = evs[i].data.fd;
            char buf[256];
            const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
            std::string endpoint;
            {
                std::lock_guard<std::mutex> g(mWatchLock);
                auto it = mWatchFds.find(fd);
                if (it == mWatchFds.end()) continue;
                endpoint = it->second;
            }
            endpointDied(endpoint);
        }
        leaveBusy();
    }
}

void Runtime::endpointDied(const std::string& endpoint) {
    std::vector<wp<BpBinder>> proxies;
    {
        std::lock_guard<std::mutex> g(mWatchLock);
        auto it = mWatches.find(endpoint);
        if (it != mWatches.end()) {
            if (it->second.fd >= 0) {
                ::epoll_ctl(mWatchEpoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
                mWatchFds.erase(it->second.fd);
                ::close(it->second.fd);
            }
            proxies.swap(it->second.proxies);
            mWatches.erase(it);
        }
    }
    {
        std::shared_ptr<PeerPool> pool = poolFor(endpoint);
        std::lock_guard<std::mutex> g(pool->lock);
        pool->idle.clear();
    }
    for (const wp<BpBinder>& w : proxies) {
        const sp<BpBinder> p = w.promote();
        if (p != nullptr) p->sendObituary();
    }
}

}  // namespace binder_host

// ---- ProcessState and IPCThreadState ------------------------------------------

using binder_host::Runtime;

ProcessState::ProcessState() = default;
ProcessState::~ProcessState() = default;

sp<ProcessState> ProcessState::self() {
    static ProcessState* const gProcess = [] {
        ProcessState* p = new ProcessState();
        p->incStrong(p);  // lives as long as the process
        return p;
    }();
    Runtime::get();
    return gProcess;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>&) { return Runtime::get().contextObject(); }
void ProcessState::startThreadPool() { Runtime::get().startThreadPool(); }
status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) { return Runtime::get().setMaxThreads(maxThreads); }
void ProcessState::spawnPooledThread(bool isMain) { Runtime::get().spawnPooledThread(isMain); }
status_t ProcessState::becomeContextManager(const sp<IBinder>& manager) {
    return Runtime::get().becomeContextManager(manager);
}
String8 ProcessState::endpointName() const { return String8(Runtime::get().endpointName().c_str()); }
String8 ProcessState::runtimeDirectory() const { return String8(Runtime::get().directory().c_str()); }

namespace {
thread_local IPCThreadState* tState = nullptr;
}

IPCThreadState::IPCThreadState() : mHasCaller(false), mCallingPid(0), mCallingUid(0) {}

IPCThreadState* IPCThreadState::self() {
    if (tState == nullptr) {
        tState = new IPCThreadState();
        // Freed with the thread.
        static thread_local struct Reaper {
            ~Reaper() {
                delete tState;
                tState = nullptr;
            }
        } reaper;
        (void)reaper;
    }
    return tState;
}

IPCThreadState* IPCThreadState::selfOrNull() { return tState; }

sp<ProcessState> IPCThreadState::process() { return ProcessState::self(); }

pid_t IPCThreadState::getCallingPid() const { return mHasCaller ? mCallingPid : getpid(); }
uid_t IPCThreadState::getCallingUid() const { return mHasCaller ? mCallingUid : getuid(); }

int64_t IPCThreadState::clearCallingIdentity() {
    const int64_t token = mHasCaller ? static_cast<int64_t>((static_cast<uint64_t>(mCallingUid) << 32) |
                                                            static_cast<uint32_t>(mCallingPid))
                                     : -1;
    mHasCaller = false;
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    if (token == -1) {
        mHasCaller = false;
        return;
    }
    mHasCaller = true;
    mCallingUid = static_cast<uid_t>(static_cast<uint64_t>(token) >> 32);
    mCallingPid = static_cast<pid_t>(static_cast<uint32_t>(token));
}

void IPCThreadState::setCallingIdentity(pid_t pid, uid_t uid) {
    mHasCaller = true;
    mCallingPid = pid;
    mCallingUid = uid;
}

void IPCThreadState::clearCaller() { mHasCaller = false; }

void IPCThreadState::joinThreadPool(bool isMain) { Runtime::get().joinThreadPool(isMain); }

void IPCThreadState::flushCommands() {}

}  // namespace android
