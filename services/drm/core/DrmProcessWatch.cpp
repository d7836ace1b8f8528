/*
 * Turns the end of a client process into one call of the handler. Watch opens a pidfd for the
 * process and adds it to an epoll set; Run, on the object's own thread, sleeps on that set,
 * collects the dead under mLock and reports them after letting go of it. An eventfd in the same
 * set wakes the thread for stopping and for processes already gone when Watch looked. The two
 * tables mirror each other, so they change together under mLock.
 */
#include "core/DrmProcessWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <android/log.h>

namespace drm {

namespace {

const char* const kTag = "DrmManagerService(Native)";

int openPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd turns readable when its process has ended.
bool ended(int pidFd) {
    // With a timeout of 0, poll only reads the present state, so this can be asked under mLock
    // without blocking.
    struct pollfd p = {pidFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// The thread starts last, when both descriptors exist and mWake is in the set. If either is
// lacking no thread runs, which is why the destructor asks joinable().
DrmProcessWatch::DrmProcessWatch(DeathHandler died) : mDied(std::move(died)) {
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWake < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot watch client processes: %s", strerror(errno));
        return;
    }
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = mWake;
    epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &ev);
    mThread = std::thread([this] { Run(); });
}

// The flag is set before the wake-up, so the woken thread is sure to see it. The descriptors are
// closed only after the join, because Run uses them until it returns.
DrmProcessWatch::~DrmProcessWatch() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
    }
    Wake();
    if (mThread.joinable()) mThread.join();
    for (const auto& entry : mByFd) close(entry.first);
    if (mWake >= 0) close(mWake);
    if (mEpoll >= 0) close(mEpoll);
}

void DrmProcessWatch::Wake() {
    const uint64_t one = 1;
    if (mWake >= 0 && write(mWake, &one, sizeof one) < 0) {
        // The counter is already set: the thread wakes all the same.
    }
}

void DrmProcessWatch::Watch(const DrmCaller& caller) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mEpoll < 0 || mWatched.count(caller) != 0) return;
    // The caller is inside a call to us, so its pid names it still, unless
    // it died meanwhile.
    const int fd = openPidFd(caller.pid);
    if (fd < 0) {
        // Queued for the thread instead of calling mDied here: the caller may hold the core's
        // client lock, and the handler leads back into the core.
        if (errno == ESRCH) {
            mGone.push_back(caller);
            Wake();
        } else if (!mWarned) {
            // Said once: a kernel without pidfds would say it on every call.
            mWarned = true;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot watch pid %d: %s", static_cast<int>(caller.pid),
                                strerror(errno));
        }
        return;
    }
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot watch pid %d: %s", static_cast<int>(caller.pid),
                            strerror(errno));
        close(fd);
        return;
    }
    // The process may end before these entries exist, but Run needs mLock to look the descriptor
    // up, so it finds both.
    mWatched[caller] = fd;
    mByFd[fd] = caller;
}

// An event Run has fetched but not yet looked up finds no entry after this and is dropped. A death
// already moved to Run's own list is still reported.
void DrmProcessWatch::Unwatch(const DrmCaller& caller) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto it = mWatched.find(caller);
    if (it == mWatched.end()) return;
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second, nullptr);
    close(it->second);
    mByFd.erase(it->second);
    mWatched.erase(it);
}

size_t DrmProcessWatch::WatchedCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWatched.size();
}

void DrmProcessWatch::Run() {
    pthread_setname_np(pthread_self(), "DrmClientWatch");
    for (;;) {
        struct epoll_event evs[32];
        // The set is level-triggered: with 40 deaths at once, 32 come now and the rest on the next
        // round.
        const int n = epoll_wait(mEpoll, evs, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::vector<DrmCaller> dead;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mStopping) return;
            for (int i = 0; i < n; ++i) {
                const int fd = evs[i].data.fd;
                if (fd == mWake) {
                    uint64_t count;
                    // Reading sets the counter back to 0; otherwise epoll would report mWake again
                    // at once.
                    if (read(mWake, &count, sizeof count) < 0) {
                        // Nothing to take: another wake-up already did.
                    }
                    dead.insert(dead.end(), mGone.begin(), mGone.end());
                    mGone.clear();
                    continue;
                }
                // The descriptor may have been closed and its number given
                // to another process's watch since epoll answered.
                const auto it = mByFd.find(fd);
                if (it == mByFd.end() || !ended(fd)) continue;
                dead.push_back(it->second);
                epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                // mWatched goes first, since the key it is erased by lives in the mByFd entry.
                mWatched.erase(it->second);
                mByFd.erase(it);
            }
        }
        // The dead are out of both tables by now, so an Unwatch from the handler finds nothing and
        // returns.
        for (const DrmCaller& caller : dead) mDied(caller);
    }
}

}  // namespace drm
