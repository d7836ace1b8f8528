// Serving: the thread pool, the connections of callers, and the limits that
// keep one caller from taking what the others need. No serving thread waits
// for a caller's bytes: frames are put together from what has arrived, and a
// connection goes back to the poll set until more comes.
#include "Runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

#include <android/log.h>
#include <androidhost/endian.h>
#include <binder/IPCThreadState.h>

namespace android {
namespace binder_host {

namespace {

// What one caller uid may hold of this process at a time. Root is the
// system itself and is not held to them.
constexpr int kMaxConnectionsPerUid = 64;
constexpr size_t kMaxBytesPerUid = 8u << 20;
constexpr size_t kMaxFdsPerUid = 512;
// Bytes of frames being read or served, every caller together.
constexpr size_t kMaxBytesInFlight = 32u << 20;
// After running out of descriptors, the listener rests this long: the
// connection waiting in the backlog would wake it again at once.
constexpr int64_t kListenBackoffMs = 100;

bool limited(uid_t uid) { return uid != 0; }

}  // namespace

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
    mMaxThreads.store(n == 0 ? 1 : n);
    return NO_ERROR;
}

void Runtime::spawnPooledThread(bool) {
    // Counted before it runs, so that a burst of wake-ups spawns only as
    // many threads as are missing.
    mThreads.fetch_add(1);
    mIdle.fetch_add(1);
    static std::atomic<int> seq{1};
    char name[16];
    std::snprintf(name, sizeof name, "Binder_%d", seq.fetch_add(1));
    startThread(name, [this] { poolLoop(true); });
}

void Runtime::joinThreadPool(bool) {
    {
        std::lock_guard<std::mutex> g(mLock);
        if (ensureEndpointLocked() != NO_ERROR) return;
        mPoolStarted = true;
    }
    mThreads.fetch_add(1);
    mIdle.fetch_add(1);
    poolLoop(false);
}

void Runtime::arm(int op, int fd, void* ptr, uint32_t events) {
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = ptr;
    if (ptr != nullptr) handOver(ptr);
    armUnseen(mEpollFd, op, fd, &ev);
}

void Runtime::poolLoop(bool startedBusy) {
    if (startedBusy) leaveBusy();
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
            const size_t max = mMaxThreads.load();
            if (static_cast<size_t>(mThreads.load()) < max + 1) spawnPooledThread(false);  // + the joined main thread
        }
        if (ev.data.ptr == nullptr) {
            if (acceptAll()) arm(EPOLL_CTL_MOD, mListenFd, nullptr, EPOLLIN);
        } else if (ev.data.ptr == &mTimerFd) {
            takeOver(ev.data.ptr);
            uint64_t ticks;
            if (::read(mTimerFd, &ticks, sizeof ticks) < 0) {
                // nothing due yet
            }
            tick();
            arm(EPOLL_CTL_MOD, mTimerFd, &mTimerFd, EPOLLIN);
        } else {
            ConnSlot* s = static_cast<ConnSlot*>(ev.data.ptr);
            if (claim(s, ev.events)) serveOwned(s);
        }
        leaveBusy();
        mIdle.fetch_add(1);
    }
}

bool Runtime::claim(ConnSlot* s, uint32_t events) {
    const uint32_t hangup = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 ? ConnSlot::kHangup : 0;
    uint32_t w = s->wakes.load();
    for (;;) {
        if ((w & ConnSlot::kFree) != 0) return false;  // a late wake-up
        if ((w & ConnSlot::kSetUp) != 0) {
            std::this_thread::yield();
            w = s->wakes.load();
            continue;
        }
        if (s->wakes.compare_exchange_weak(w, (w + 1) | hangup)) return (w & ~ConnSlot::kHangup) == 0;
    }
}

bool Runtime::giveBack(ConnSlot* s) {
    uint32_t w = s->wakes.load();
    for (;;) {
        if (w == 1) {
            if (s->wakes.compare_exchange_weak(w, 0)) return true;
            continue;
        }
        // Woken again while serving: bytes may have come after the last
        // read. The owner serves once more for all of them.
        if (s->wakes.compare_exchange_weak(w, 1 | (w & ConnSlot::kHangup))) return false;
    }
}

void Runtime::serveOwned(ConnSlot* s) {
    for (;;) {
        ServerConn* c = s->conn;
        c->conn.readToEnd = (s->wakes.fetch_and(~ConnSlot::kHangup) & ConnSlot::kHangup) != 0;
        if (!serve(c)) return;  // dropped, and the slot with it
        // A reply that waits for its caller: wait for room instead of for
        // more requests, as long as it waits.
        const bool out = !c->pending.empty();
        if (out != c->armedForOut) {
            c->armedForOut = out;
            struct epoll_event ev;
            std::memset(&ev, 0, sizeof ev);
            ev.events = (out ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLET;
            ev.data.ptr = s;
            armUnseen(mEpollFd, EPOLL_CTL_MOD, c->conn.fd, &ev);
        }
        if (giveBack(s)) return;
    }
}

Runtime::ConnSlot* Runtime::takeSlotLocked() {
    if (mFreeSlots.empty()) {
        mSlots.push_back(std::make_unique<ConnSlot>());
        return mSlots.back().get();
    }
    ConnSlot* s = mFreeSlots.back();
    mFreeSlots.pop_back();
    return s;
}

std::shared_ptr<UidUsage> Runtime::usageFor(uid_t uid) {
    std::shared_ptr<UidUsage>& u = mUsage[uid];
    if (!u) u = std::make_shared<UidUsage>();
    return u;
}

bool Runtime::acceptAll() {
    for (;;) {
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (mListenPausedUntil.exchange(nowMs() + kListenBackoffMs) == 0) {
                    __android_log_print(ANDROID_LOG_WARN, kTag, "cannot take connections: %s", std::strerror(errno));
                }
                return false;
            }
            return true;  // EAGAIN: all taken; anything else: try on the next wake
        }
        struct ucred cred;
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        ServerConn* c = nullptr;
        {
            std::lock_guard<std::mutex> g(mConnsLock);
            std::shared_ptr<UidUsage> usage = usageFor(cred.uid);
            if (!limited(cred.uid) || usage->connections < kMaxConnectionsPerUid) {
                ++usage->connections;
                c = new ServerConn();
                c->conn.fd = fd;
                c->cred = cred;
                c->usage = usage;
                c->slot = takeSlotLocked();
                c->slot->conn = c;
                c->slot->wakes.store(ConnSlot::kSetUp);
                mConns[c] = true;
            } else if (usage->connections == 0) {
                mUsage.erase(cred.uid);
            }
        }
        if (c == nullptr) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "uid %u holds %d connections: pid %d refused",
                                static_cast<unsigned>(cred.uid), kMaxConnectionsPerUid, static_cast<int>(cred.pid));
            ::close(fd);
            continue;
        }
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = c->slot;
        ConnSlot* s = c->slot;
        armUnseen(mEpollFd, EPOLL_CTL_ADD, fd, &ev);
        // Whoever epoll wakes for it serves it; this thread goes on taking
        // connections (a call served here could hold up the backlog).
        s->wakes.store(0);
    }
}

void Runtime::tick() {
    const int64_t now = nowMs();
    int64_t paused = mListenPausedUntil.load();
    if (paused != 0 && now >= paused && mListenPausedUntil.compare_exchange_strong(paused, 0)) {
        arm(EPOLL_CTL_MOD, mListenFd, nullptr, EPOLLIN);
    }
    if (mFrameTimeoutMs <= 0) return;
    // A frame has a deadline as a whole, however its bytes trickle in. The
    // connection is shut, not freed, here: its poll wakes the thread that
    // then drops it.
    std::lock_guard<std::mutex> g(mConnsLock);
    for (const auto& e : mConns) {
        const int64_t since = e.first->partialSince.load();
        if (since != 0 && now - since > mFrameTimeoutMs) {
            e.first->partialSince.store(0);
            ::shutdown(e.first->conn.fd, SHUT_RDWR);
        }
    }
}

void Runtime::dropServerConn(ServerConn* c) {
    ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, c->conn.fd, nullptr);
    uncharge(c);
    c->pending.bytes.clear();
    c->pending.sent = 0;
    chargePending(c);
    {
        std::lock_guard<std::mutex> g(mConnsLock);
        mConns.erase(c);
        if (--c->usage->connections == 0) mUsage.erase(c->cred.uid);
        c->usage->fds -= c->chargedFds;
        c->chargedFds = 0;
        c->slot->conn = nullptr;
        c->slot->wakes.store(ConnSlot::kFree);
        mFreeSlots.push_back(c->slot);
    }
    delete c;
}

void Runtime::uncharge(ServerConn* c) {
    std::lock_guard<std::mutex> g(mConnsLock);
    if (c->chargedCall) {
        --c->usage->pending;
        c->chargedCall = false;
    }
    c->usage->bytes -= c->chargedBytes;
    mBytesInFlight -= c->chargedBytes;
    c->chargedBytes = 0;
    // Descriptors no longer waiting on the connection have gone with their
    // frame (claimed, or closed).
    const size_t waiting = c->conn.fds.size();
    if (waiting < c->chargedFds) {
        c->usage->fds -= c->chargedFds - waiting;
        c->chargedFds = waiting;
    }
}

bool Runtime::chargeFds(ServerConn* c) {
    const size_t waiting = c->conn.fds.size();
    if (waiting <= c->chargedFds) return true;
    const size_t more = waiting - c->chargedFds;
    std::lock_guard<std::mutex> g(mConnsLock);
    if (limited(c->cred.uid) && c->usage->fds + more > kMaxFdsPerUid) {
        for (size_t i = 0; i < more; ++i) {
            ::close(c->conn.fds.back().second);
            c->conn.fds.pop_back();
        }
        c->fdsRefused = true;
        return false;
    }
    c->usage->fds += more;
    c->chargedFds = waiting;
    return true;
}

bool Runtime::chargePending(ServerConn* c) {
    // A reply waiting for its caller counts as the caller's: one that reads
    // none of its replies does not fill this process with them.
    const size_t now = c->pending.empty() ? 0 : c->pending.bytes.size();
    std::lock_guard<std::mutex> g(mConnsLock);
    const bool fresh = c->chargedPending == 0;
    c->usage->bytes -= c->chargedPending;
    mBytesInFlight -= c->chargedPending;
    c->chargedPending = 0;
    if (fresh && now > 0 && limited(c->cred.uid) &&
        (c->usage->bytes + now > kMaxBytesPerUid || mBytesInFlight + now > kMaxBytesInFlight)) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "pid %d uid %u does not take its replies: connection closed",
                            static_cast<int>(c->cred.pid), static_cast<unsigned>(c->cred.uid));
        return false;
    }
    c->usage->bytes += now;
    mBytesInFlight += now;
    c->chargedPending = now;
    return true;
}

bool Runtime::beginFrame(ServerConn* c) {
    // The header is there: check it, and charge what the frame announces
    // before its bytes are let in.
    const uint8_t* h = c->conn.in.data();
    size_t consumed = 0;
    uint32_t fdCount = 0;
    Frame probe;
    if (decodeFrame(h, kHeaderSize, &consumed, &probe, &fdCount) == DecodeResult::Malformed) return false;
    c->refusedType = androidhost::getLe32(h + 4);
    c->refusedCode = androidhost::getLe32(h + 8);
    c->refusedFlags = androidhost::getLe32(h + 12);
    const size_t total = announcedFrameSize(c->conn);
    std::lock_guard<std::mutex> g(mConnsLock);
    if (limited(c->cred.uid) &&
        (c->usage->bytes + total > kMaxBytesPerUid || mBytesInFlight + total > kMaxBytesInFlight)) {
        c->skipLeft = total;
        c->refusal = FAILED_TRANSACTION;
        return true;
    }
    c->usage->bytes += total;
    mBytesInFlight += total;
    c->chargedBytes = total;
    return true;
}

bool Runtime::answerStatus(ServerConn* c, uint32_t code, status_t status) {
    Frame out;
    out.type = kFrameReply;
    out.code = code;
    out.status = status;
    return sendFrameNow(c->conn.fd, out, nullptr, 0, &c->pending) == IoResult::Ok;
}

bool Runtime::finishRefused(ServerConn* c) {
    // A refused frame's bytes are all read and dropped: answer it.
    const status_t status = c->refusal;
    c->refusal = 0;
    __android_log_print(ANDROID_LOG_WARN, kTag, "request from pid %d uid %u refused: the uid holds too much",
                        static_cast<int>(c->cred.pid), static_cast<unsigned>(c->cred.uid));
    if (c->refusedType != kFrameTransaction || (c->refusedFlags & IBinder::FLAG_ONEWAY) != 0) return true;
    return answerStatus(c, c->refusedCode, status);
}

bool Runtime::serve(ServerConn* c) {
    Connection& conn = c->conn;
    const auto drop = [&](bool malformed) {
        if (malformed) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "malformed message from pid %d uid %u, connection closed",
                                static_cast<int>(c->cred.pid), static_cast<unsigned>(c->cred.uid));
        }
        dropServerConn(c);
        return false;
    };
    for (;;) {
        if (!c->pending.empty()) {
            if (!chargePending(c)) return drop(false);
            if (flushNow(conn.fd, &c->pending) != IoResult::Ok) return drop(false);
            if (!c->pending.empty()) {
                if (c->partialSince.load() == 0) c->partialSince.store(nowMs());
                return true;
            }
            chargePending(c);
            if (!conn.hasBufferedBytes() && c->skipLeft == 0) c->partialSince.store(0);
        }
        if (c->skipLeft > 0) {
            const size_t n = c->skipLeft < conn.in.size() ? c->skipLeft : conn.in.size();
            conn.skip(n);
            c->skipLeft -= n;
            if (c->skipLeft == 0) {
                uncharge(c);
                if (!finishRefused(c)) return drop(false);
                continue;
            }
        } else if (conn.hasBufferedBytes()) {
            if (conn.in.size() >= kHeaderSize && c->chargedBytes == 0) {
                if (!beginFrame(c)) return drop(true);
                if (c->skipLeft > 0) continue;
            }
            Frame f;
            f.data.swap(c->spareIn);
            const DecodeResult r = takeFrame(conn, &f);
            if (r == DecodeResult::Malformed) {
                if (c->fdsRefused && c->refusedType == kFrameTransaction &&
                    (c->refusedFlags & IBinder::FLAG_ONEWAY) == 0) {
                    // Its descriptors were more than the uid may have in flight.
                    answerStatus(c, c->refusedCode, FAILED_TRANSACTION);
                    return drop(false);
                }
                return drop(true);
            }
            if (r == DecodeResult::Ok) {
                c->partialSince.store(0);
                c->fdsRefused = false;
                const bool keep = serveFrame(c, f);
                closeFds(f.fds);
                f.data.clear();
                if (f.data.capacity() <= kSpareBufferMax) c->spareIn.swap(f.data);
                uncharge(c);
                if (!keep) return drop(false);
                // Nothing left over, and the last read found the socket
                // empty: the poll set tells when more comes, without a read
                // that finds nothing.
                if (!conn.hasBufferedBytes() && c->pending.empty() && conn.drained && !conn.readToEnd) return true;
                continue;
            }
        }
        const size_t have = conn.in.size();
        const size_t total = c->skipLeft > 0 ? c->skipLeft : announcedFrameSize(conn);
        const size_t want = c->skipLeft > 0 ? (total < 65536 ? total : 65536) : (total > have ? total - have : kHeaderSize - have);
        const IoResult io = fillOnce(conn, want);
        if (io == IoResult::Ok) {
            chargeFds(c);
            continue;
        }
        if (io == IoResult::Again) {
            if ((conn.hasBufferedBytes() || c->skipLeft > 0) && c->partialSince.load() == 0) {
                c->partialSince.store(nowMs());
            }
            return true;
        }
        // The end of the connection, or a read that failed: a frame cut
        // short by it is a malformed one.
        return drop(io == IoResult::Malformed || conn.hasBufferedBytes() || c->skipLeft > 0);
    }
}

bool Runtime::serveFrame(ServerConn* c, Frame& f) {
    if (f.type == kFrameRelease) {
        handleRelease(c, f);
        return true;
    }
    if (f.type != kFrameTransaction) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "malformed message from pid %d uid %u, connection closed",
                            static_cast<int>(c->cred.pid), static_cast<unsigned>(c->cred.uid));
        return false;
    }
    const bool oneway = (f.flags & IBinder::FLAG_ONEWAY) != 0;
    if (!oneway) {
        // Two-way calls of one uid may hold at most two thirds of the pool.
        const size_t threads = mMaxThreads.load() + 1;
        const int maxPending = threads * 2 / 3 < 2 ? 2 : static_cast<int>(threads * 2 / 3);
        bool refused = false;
        {
            std::lock_guard<std::mutex> g(mConnsLock);
            if (limited(c->cred.uid) && c->usage->pending >= maxPending) {
                refused = true;
            } else {
                ++c->usage->pending;
            }
        }
        if (refused) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "uid %u has %d calls under way: pid %d refused",
                                static_cast<unsigned>(c->cred.uid), maxPending, static_cast<int>(c->cred.pid));
            return answerStatus(c, f.code, FAILED_TRANSACTION);
        }
    }
    // A two-way call stays counted until uncharge, which lets go of the
    // frame's bytes in the same step.
    c->chargedCall = !oneway;
    bool closeIt = false;
    handleTransaction(c, f, &closeIt);
    return !closeIt;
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
    if (!oneway) {
        c->spareOut.clear();
        ParcelAccess::swapData(&reply, &c->spareOut);
    }
    // The request lives until the reply is out: what its disposal sets off
    // (references given back) must not hold up the caller's answer. Its
    // bytes go back to the frame then, for the connection's next request.
    Parcel data;
    struct GiveBytesBack {
        Parcel* data;
        Frame* f;
        ~GiveBytesBack() {
            if (data != nullptr) ParcelAccess::swapData(data, &f->data);
        }
    } bytesBack{nullptr, &f};
    if (target == nullptr) {
        status = DEAD_OBJECT;
    } else {
        ParcelAccess::fromWire(&data, f);
        bytesBack.data = &data;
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
    // What the caller does not take at once waits on the connection, with
    // the frame deadline, instead of on this thread.
    if (sendFrameNow(c->conn.fd, out, withData ? reply.data() : nullptr, withData ? reply.dataSize() : 0,
                     &c->pending) != IoResult::Ok) {
        *closeIt = true;
    }
    out.fds.clear();  // the reply parcel owns them
    ParcelAccess::swapData(&reply, &c->spareOut);
    if (c->spareOut.capacity() > kSpareBufferMax) std::vector<uint8_t>().swap(c->spareOut);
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

}  // namespace binder_host
}  // namespace android
