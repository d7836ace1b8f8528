#ifndef DRM_CORE_DRMPROCESSWATCH_H
#define DRM_CORE_DRMPROCESSWATCH_H

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DrmCaller.h"

namespace drm {

// Tells when watched client processes end, so that what they held can be
// taken back even from a client that never handed us a binder of its own.
//
// Each watched process has a pidfd in one epoll set; one thread waits on it
// and calls the handler, holding no lock of its own, once per death. A
// process found gone when it is watched is reported as soon as the thread
// wakes. The handler may call Watch and Unwatch.
//
// mLock guards the table of watched processes and the deaths waiting to be
// reported; it is never held across the handler.
class DrmProcessWatch {
public:
    using DeathHandler = std::function<void(const DrmCaller&)>;

    explicit DrmProcessWatch(DeathHandler died);
    // Stops the thread after the handler call under way, if any.
    ~DrmProcessWatch();
    DrmProcessWatch(const DrmProcessWatch&) = delete;
    DrmProcessWatch& operator=(const DrmProcessWatch&) = delete;

    // Starts watching the caller's process; nothing when already watched.
    void Watch(const DrmCaller& caller);
    void Unwatch(const DrmCaller& caller);
    size_t WatchedCount() const;

private:
    void Run();
    void Wake();

    const DeathHandler mDied;
    int mEpoll = -1;
    int mWake = -1;  // eventfd: stop, or deaths found at watch time

    // Guards the watch tables, the deaths found and the stop flag. Taken by
    // the core's callers (under the core's mClientsLock) and by the watch
    // thread, which lets go of it before it hands a death to the core.
    mutable std::mutex mLock;
    std::map<DrmCaller, int> mWatched;  // caller to pidfd
    std::map<int, DrmCaller> mByFd;
    std::vector<DrmCaller> mGone;
    bool mStopping = false;
    bool mWarned = false;

    std::thread mThread;
};

}  // namespace drm

#endif
