#ifndef ANDROIDHOST_BINDER_RUNTIME_H
#define ANDROIDHOST_BINDER_RUNTIME_H

// The process-wide machinery behind ProcessState: the endpoint this process
// listens on, its exported objects, the proxies of remote objects, the
// connections to peers, the thread pool and the death watcher.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Wire.h"

namespace android {
namespace binder_host {

constexpr const char* kContextManagerName = "servicemanager";

struct ParcelAccess {
    // Describes the parcel's objects for the wire, exporting local binders.
    // recipient is the receiving process: it now holds a reference to each
    // local binder exported.
    static status_t toWire(const Parcel& p, pid_t recipient, std::vector<WireObject>* objects, std::vector<int>* fds);
    // Fills the parcel from a received frame (takes its data and descriptors).
    static status_t fromWire(Parcel* p, Frame& f);
};

class Runtime {
public:
    static Runtime& get();

    const std::string& directory() const { return mDir; }
    std::string endpointName();

    // Local objects handed out: their token in this process's endpoint.
    // Each export counts one reference held by the recipient process; the
    // object stays in the table until every recipient has given its
    // references back.
    status_t exportBinder(const sp<IBinder>& local, pid_t recipient, std::string* endpoint, uint64_t* token);
    // The object a wire reference names: local for this endpoint, else a
    // proxy. Null for an unknown local token. received: the reference came in
    // a message (and is to be given back one day).
    sp<IBinder> resolve(const std::string& endpoint, uint64_t token, bool received = false);
    void sendRelease(const std::string& endpoint, uint64_t token, uint32_t count);
    sp<IBinder> contextObject();
    status_t becomeContextManager(const sp<IBinder>& manager);

    status_t transact(BpBinder* target, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    status_t watch(BpBinder* proxy);
    void forgetProxy(BpBinder* proxy);

    void startThreadPool();
    status_t setMaxThreads(size_t n);
    void spawnPooledThread(bool isMain);
    void joinThreadPool(bool isMain);

    // After fork: drop every inherited socket and start over in the child.
    static void resetInChild();
    // Around fork: hold the runtime's threads back so that none is inside
    // an allocation or a lock when the process is copied.
    static void beforeFork();
    static void afterForkInParent();

private:
    Runtime();

    struct PeerPool {
        std::mutex lock;
        std::vector<std::unique_ptr<Connection>> idle;
    };
    struct ServerConn {
        Connection conn;
        struct ucred cred;
    };
    struct WatchEntry {
        int fd = -1;
        std::vector<wp<BpBinder>> proxies;
    };

    status_t ensureEndpointLocked();
    status_t bindEndpointLocked(const std::string& name);
    std::string pathFor(const std::string& name) const;
    std::shared_ptr<PeerPool> poolFor(const std::string& endpoint);
    std::unique_ptr<Connection> connectTo(const std::string& endpoint, int* err);
    void poolLoop();
    void acceptAll();
    // Serves what is readable on c; answers false when c was closed.
    bool serve(ServerConn* c);
    void handleTransaction(ServerConn* c, Frame& f, bool* closeIt);
    void handleRelease(ServerConn* c, const Frame& f);
    std::unique_ptr<Connection> checkout(PeerPool& pool, bool* reused);
    void checkin(PeerPool& pool, std::unique_ptr<Connection> conn);
    void rearm(int fd, void* ptr);
    void dropServerConn(ServerConn* c);
    void watcherLoop();
    void endpointDied(const std::string& endpoint);

    const std::string mDir;
    const pid_t mPid;

    std::mutex mLock;
    std::string mEndpoint;
    int mListenFd = -1;
    int mEpollFd = -1;
    bool mContextManager = false;
    std::unordered_map<uint64_t, sp<IBinder>> mExported;
    std::unordered_map<IBinder*, uint64_t> mTokens;
    std::unordered_map<uint64_t, std::unordered_map<pid_t, uint32_t>> mHolders;
    std::map<std::pair<std::string, uint64_t>, wp<BpBinder>> mProxies;
    std::unordered_map<std::string, std::shared_ptr<PeerPool>> mPools;

    // Thread pool.
    bool mPoolStarted = false;
    size_t mMaxThreads = 15;
    std::atomic<int> mThreads{0};
    std::atomic<int> mIdle{0};

    // Threads of the runtime at work (not waiting for an event), and the
    // request to hold back while a fork is under way.
    std::atomic<int> mBusy{0};
    std::atomic<bool> mForkPending{false};
    void enterBusy();
    void leaveBusy();

    // Death watcher.
    std::mutex mWatchLock;
    int mWatchEpoll = -1;
    bool mWatcherStarted = false;
    std::map<std::string, WatchEntry> mWatches;
    std::unordered_map<int, std::string> mWatchFds;

    friend struct ParcelAccess;
};

}  // namespace binder_host
}  // namespace android

#endif
