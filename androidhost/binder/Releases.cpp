// Giving references back. A proxy can die on any thread, a serving one
// included, and the owner it reports to may be slow or hostile: the report
// goes to a background sender, which waits on peers only up to a deadline.
#include "Runtime.h"

#include <map>
#include <pthread.h>
#include <thread>

namespace android {
namespace binder_host {

namespace {

// How long the sender waits for one owner to take its releases.
constexpr int64_t kReleaseTimeoutMs = 1000;
// Releases beyond this many waiting are dropped: the owner then keeps its
// object until it exits, which is what it does for any holder that died.
constexpr size_t kMaxQueuedReleases = 65536;

}  // namespace

void Runtime::sendRelease(const std::string& endpoint, uint64_t token, uint32_t count) {
    std::lock_guard<std::mutex> g(mReleaseLock);
    if (mReleases.size() >= kMaxQueuedReleases) return;
    mReleases.push_back(Release{endpoint, token, count});
    if (!mReleaseStarted) {
        mReleaseStarted = true;
        startThread("BinderRelease", [this] { releaseLoop(); });
    }
    mReleaseCond.notify_one();
}

void Runtime::releaseLoop() {
    leaveBusy();
    for (;;) {
        {
            std::unique_lock<std::mutex> g(mReleaseLock);
            mReleaseCond.wait(g, [this] { return !mReleases.empty(); });
        }
        enterBusy();
        sendReleases();
        leaveBusy();
    }
}

void Runtime::sendReleases() {
    std::deque<Release> batch;
    {
        std::lock_guard<std::mutex> g(mReleaseLock);
        batch.swap(mReleases);
    }
    {
        // One connection per owner for all that is due to it.
        std::map<std::string, std::vector<Frame>> byOwner;
        for (const Release& r : batch) {
            Frame f;
            f.type = kFrameRelease;
            f.code = r.count;
            f.target = r.token;
            byOwner[r.endpoint].push_back(std::move(f));
        }
        for (const auto& owner : byOwner) {
            const int64_t deadline = nowMs() + kReleaseTimeoutMs;
            int err = 0;
            std::unique_ptr<Connection> conn = connectTo(owner.first, &err, deadline);
            for (size_t i = 0; conn && i < owner.second.size(); ++i) {
                bool nothingSent = true;
                if (writeFrame(conn->fd, owner.second[i], nullptr, 0, &nothingSent, deadline) != IoResult::Ok) break;
            }
        }
    }
}

}  // namespace binder_host
}  // namespace android
