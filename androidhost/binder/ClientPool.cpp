// Calls to other processes: connections per peer endpoint, kept for reuse,
// and the deadlines that bound every wait on a peer.
#include "Runtime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <android/log.h>
#include <binder/IPCThreadState.h>

namespace android {
namespace binder_host {

namespace {

constexpr size_t kMaxIdlePerPeer = 16;
// Connecting waits at most this long for room in a peer's backlog.
constexpr int64_t kConnectTimeoutMs = 5000;
// The service manager answers from a table: a call to it that takes longer
// than this finds it stalled.
constexpr int64_t kManagerCallTimeoutMs = 5000;

int64_t earlier(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

}  // namespace

std::shared_ptr<PeerPool> Runtime::poolFor(const std::string& endpoint) {
    std::lock_guard<std::mutex> g(mLock);
    std::shared_ptr<PeerPool>& p = mPools[endpoint];
    if (!p) p = std::make_shared<PeerPool>();
    std::shared_ptr<PeerPool> found = p;
    if (mPools.size() >= mPoolSweepAt) {
        // Peers come and go: let go of those nobody uses and nothing is kept
        // for, so that the table follows the live peers only.
        for (auto it = mPools.begin(); it != mPools.end();) {
            bool unused = it->second.use_count() == 1;
            if (unused) {
                std::lock_guard<std::mutex> pg(it->second->lock);
                unused = it->second->idle.empty();
            }
            it = unused ? mPools.erase(it) : std::next(it);
        }
        mPoolSweepAt = mPools.size() * 2 < 64 ? 64 : mPools.size() * 2;
    }
    return found;
}

void Runtime::forgetPool(const std::string& endpoint) {
    std::shared_ptr<PeerPool> gone;  // let go after the lock
    std::lock_guard<std::mutex> g(mLock);
    auto it = mPools.find(endpoint);
    if (it == mPools.end()) return;
    gone = it->second;
    gone->retired.store(true);
    mPools.erase(it);
}

int64_t Runtime::callDeadline(bool toManager) const {
    int64_t ms = IPCThreadState::self()->callTimeout();
    if (ms < 0) ms = mCallTimeoutMs;
    if (ms <= 0 && !toManager) return -1;
    const int64_t now = nowMs();
    int64_t deadline = ms > 0 ? now + ms : -1;
    if (toManager) deadline = earlier(deadline, now + kManagerCallTimeoutMs);
    return deadline;
}

std::unique_ptr<Connection> Runtime::connectTo(const std::string& endpoint, int* err, int64_t deadlineMs) {
    struct sockaddr_un addr;
    if (!validEndpointName(endpoint) || !fillAddress(pathFor(endpoint), &addr)) {
        *err = ENOENT;
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    // A peer whose backlog is full makes a connect wait: poll for room
    // until the deadline instead.
    deadlineMs = earlier(deadlineMs, nowMs() + kConnectTimeoutMs);
    for (int delayMs = 1;;) {
        if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN && nowMs() < deadlineMs) {
            ::poll(nullptr, 0, delayMs);
            delayMs = delayMs < 32 ? delayMs * 2 : 32;
            continue;
        }
        *err = e == EAGAIN ? ETIMEDOUT : e;
        ::close(fd);
        return nullptr;
    }
    // Reads of replies block (each bounded by the call's deadline); writes
    // never do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->uid = geteuid();
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        *err = errno;
        return nullptr;
    }
    c->peerPid = cred.pid;
    // The manager's socket is trusted only when the manager's uid holds it:
    // anyone else listening there is standing in for it.
    if (endpoint == kContextManagerName && cred.uid != mManagerUid) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "the service manager's socket is held by pid %d uid %u, not the manager's uid %u",
                            static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid),
                            static_cast<unsigned>(mManagerUid));
        *err = EPERM;
        return nullptr;
    }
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
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    const int64_t deadline = callDeadline(target->mToManager);

    // The proxy keeps its peer's pool after the first call; a pool whose
    // peer has gone is asked for again, as it was before the first.
    if (!target->mPoolKept.load(std::memory_order_acquire)) {
        std::shared_ptr<PeerPool> found = poolFor(target->endpoint());
        std::lock_guard<std::mutex> g(target->mLock);
        if (!target->mPoolKept.load(std::memory_order_relaxed)) {
            target->mPool = std::move(found);
            target->mPoolKept.store(true, std::memory_order_release);
        }
    }
    std::shared_ptr<PeerPool> asked;
    PeerPool* pool = target->mPool.get();
    if (pool->retired.load()) {
        asked = poolFor(target->endpoint());
        pool = asked.get();
    }
    bool reused = false;
    std::unique_ptr<Connection> conn = checkout(*pool, &reused);
    bool described = false;
    for (int attempt = 0;; ++attempt) {
        if (!conn) {
            int e = 0;
            conn = connectTo(target->endpoint(), &e, deadline);
            if (!conn) {
                if (e == ECONNREFUSED || e == ENOENT) {
                    // Nobody listens there any more: the process is gone.
                    target->sendObituary();
                    endpointDied(target->endpoint());
                    return DEAD_OBJECT;
                }
                if (e == ETIMEDOUT) return TIMED_OUT;
                if (e == EPERM) return PERMISSION_DENIED;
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
        const IoResult w = writeFrame(conn->fd, out, data.data(), data.dataSize(), &nothingSent, deadline);
        if (w == IoResult::Ok) break;
        conn.reset();
        if (w == IoResult::Timeout) return TIMED_OUT;
        // An idle connection the peer has since closed: one more try on a
        // fresh one, as long as the peer got nothing of this call.
        if (!(reused && nothingSent && attempt == 0)) return DEAD_OBJECT;
    }

    if (oneway) {
        checkin(*pool, std::move(conn));
        return NO_ERROR;
    }

    Frame in;
    const IoResult r = readFrame(*conn, &in, deadline);
    if (r != IoResult::Ok || in.type != kFrameReply || conn->hasBufferedBytes() || !conn->fds.empty()) {
        closeFds(in.fds);
        if (r == IoResult::Timeout) {
            // The reply may still come: this connection is out of step now.
            __android_log_print(ANDROID_LOG_WARN, kTag, "call %u to %s ran out of time", code,
                                target->endpoint().c_str());
            return TIMED_OUT;
        }
        if (r == IoResult::Malformed || r == IoResult::Ok) {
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

}  // namespace binder_host
}  // namespace android
