// Death notification: one connection to each watched peer, on which
// nothing is ever sent; its end is the peer's death.
#include "Runtime.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace android {
namespace binder_host {

namespace {

// Watching is asked for on serving threads (the manager watches every
// service it registers): a peer that does not take the connection soon is
// not waited for.
constexpr int64_t kWatchConnectTimeoutMs = 1000;

}  // namespace

status_t Runtime::watch(BpBinder* proxy) {
    const std::string& endpoint = proxy->endpoint();
    // Let go after the lock: the last reference to one of them may be ours.
    std::vector<sp<BpBinder>> alive;
    std::unique_lock<std::mutex> g(mWatchLock);
    if (mWatchEpoll < 0) {
        mWatchEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (mWatchEpoll < 0) return -errno;
    }
    auto it = mWatches.find(endpoint);
    if (it == mWatches.end() || it->second.fd < 0) {
        // Connect without the lock: watches of other peers go on meanwhile.
        g.unlock();
        int err = 0;
        std::unique_ptr<Connection> c = connectTo(endpoint, &err, nowMs() + kWatchConnectTimeoutMs);
        g.lock();
        if (!c) return (err == ECONNREFUSED || err == ENOENT) ? DEAD_OBJECT : -err;
        WatchEntry& e = mWatches[endpoint];
        if (e.fd < 0) {
            e.fd = c->fd;
            c->fd = -1;
            struct epoll_event ev;
            std::memset(&ev, 0, sizeof ev);
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = e.fd;
            ::epoll_ctl(mWatchEpoll, EPOLL_CTL_ADD, e.fd, &ev);
            mWatchFds[e.fd] = endpoint;
        }
        it = mWatches.find(endpoint);
    }
    // Proxies of a peer come and go while it lives: keep only those that
    // still exist, or a peer that hands out ever new binders grows the list.
    std::vector<wp<BpBinder>>& proxies = it->second.proxies;
    size_t kept = 0;
    for (size_t i = 0; i < proxies.size(); ++i) {
        sp<BpBinder> p = proxies[i].promote();
        if (p == nullptr) continue;
        alive.push_back(p);
        proxies[kept++] = proxies[i];
    }
    proxies.resize(kept);
    proxies.push_back(wp<BpBinder>(proxy));
    if (!mWatcherStarted) {
        mWatcherStarted = true;
        startThread("BinderDeath", [this] { watcherLoop(); });
    }
    return NO_ERROR;
}

void Runtime::watcherLoop() {
    leaveBusy();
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
    forgetPool(endpoint);
    for (const wp<BpBinder>& w : proxies) {
        const sp<BpBinder> p = w.promote();
        if (p != nullptr) p->sendObituary();
    }
}

}  // namespace binder_host
}  // namespace android
