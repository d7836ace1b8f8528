#ifndef ANDROIDHOST_BINDER_RUNTIME_H
#define ANDROIDHOST_BINDER_RUNTIME_H

// The process-wide machinery behind ProcessState: the endpoint this process
// listens on, its exported objects, the proxies of remote objects, the
// connections to peers, the thread pool and the death watcher.
//
// Threads and locks. Every public entry may be called from any thread: the
// application's, a pool thread serving a transaction, the release sender or
// the death watcher. Five mutexes guard the state, each named where it is
// declared below:
//   mLock            the endpoint, the object tables, the proxies, the pool
//                    table and the thread pool's settings
//   PeerPool::lock   one peer's idle client connections
//   mConnsLock       the served connections and what each caller uid holds
//   mReleaseLock     the queue of references to give back
//   mWatchLock       the death watches
// A served connection is owned, without a lock, by the pool thread that
// claimed its slot (ConnSlot::wakes); a proxy's one setting of its pool is
// under its own lock, taken with none of these held.
// Lock order: only mLock is ever held while another is taken, and then only
// a PeerPool::lock (the sweep in poolFor). No lock is held across a socket
// call that can block, a transaction, a call into an object's onTransact or
// an obituary; such work copies what it needs and lets go first. The
// counters that are std::atomic are read without a lock. Around fork the
// runtime's threads are held back (beforeFork) so that no lock is copied
// while held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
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
// The folder, inside the runtime folder, that holds the manager's socket:
// only the manager's uid may write there.
constexpr const char* kManagerFolder = "manager";

struct ParcelAccess {
    // Describes the parcel's objects for the wire, exporting local binders.
    // recipient is the receiving process: it now holds a reference to each
    // local binder exported.
    static status_t toWire(const Parcel& p, pid_t recipient, std::vector<WireObject>* objects, std::vector<int>* fds);
    // Fills the parcel from a received frame (takes its data and descriptors).
    static status_t fromWire(Parcel* p, Frame& f);
    // Swaps the parcel's byte buffer with *bytes: a serving thread lends a
    // reply parcel the buffer the last reply used, and takes it back.
    static void swapData(Parcel* p, std::vector<uint8_t>* bytes);
};

// Byte buffers a served connection keeps from one request to the next, up
// to this size: most calls are small, and a big one's buffer is not held.
constexpr size_t kSpareBufferMax = 64 * 1024;

// One peer's idle client connections. A proxy keeps the pool of its peer
// once it has called it, so that a call looks nothing up.
struct PeerPool {
    // Guards idle. Taken alone, or under mLock by the pool sweep.
    std::mutex lock;
    std::vector<std::unique_ptr<Connection>> idle;
    // The peer has gone (forgetPool): a proxy that keeps this pool asks
    // the table again.
    std::atomic<bool> retired{false};
};

// Per caller uid, what its connections hold of a serving process; see the
// limits in Server.cpp.
struct UidUsage {
    int connections = 0;
    size_t bytes = 0;
    size_t fds = 0;
    int pending = 0;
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
    // Queues references to give back; a background thread sends them.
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

    // The setting for two-way calls: milliseconds, 0 for no deadline.
    int64_t callTimeoutMs() const { return mCallTimeoutMs; }

    // After fork: drop every inherited socket and start over in the child.
    static void resetInChild();
    // Around fork: hold the runtime's threads back so that none is inside
    // an allocation or a lock when the process is copied.
    static void beforeFork();
    static void afterForkInParent();

private:
    Runtime();

    struct ServerConn;
    // A served connection's place in the poll set. Connections stay armed
    // (edge-triggered) instead of being armed again after each request:
    // the thread that takes wakes from 0 owns the connection, and those
    // woken meanwhile only count themselves in, so that the owner reads
    // again before it gives the connection back. A slot outlives its
    // connection (slots are reused, never freed), so a wake-up that comes
    // late finds a free slot or, at worst, reads a reused one for nothing.
    struct ConnSlot {
        static constexpr uint32_t kFree = 1u << 31;
        // A wake-up reported the end of the connection or an error: the
        // owner reads until the socket says so, since no later wake-up
        // comes for a state that has already come.
        static constexpr uint32_t kHangup = 1u << 30;
        // Being armed by the accepting thread: a wake-up waits the moment
        // it takes, then claims the connection as usual.
        static constexpr uint32_t kSetUp = 1u << 29;
        std::atomic<uint32_t> wakes{kFree};
        // Read and written by the owner only.
        ServerConn* conn = nullptr;
    };
    // A served connection belongs to the one pool thread that owns its slot;
    // its own fields need no lock. What it shares with its uid's other
    // connections (usage) is under mConnsLock.
    struct ServerConn {
        ConnSlot* slot = nullptr;
        // Armed for room to write (a reply waits) instead of for bytes.
        bool armedForOut = false;
        Connection conn;
        struct ucred cred;
        std::shared_ptr<UidUsage> usage;
        // When the frame being assembled began to arrive (nowMs), 0 when none.
        std::atomic<int64_t> partialSince{0};
        // What the frame being assembled is charged to its uid, and whether
        // it counts among the uid's two-way calls under way.
        size_t chargedBytes = 0;
        bool chargedCall = false;
        size_t chargedFds = 0;
        // A refused frame: its bytes still to be read and dropped, and what
        // its header said, to answer it.
        size_t skipLeft = 0;
        status_t refusal = 0;
        uint32_t refusedType = 0;
        uint32_t refusedCode = 0;
        uint32_t refusedFlags = 0;
        // Descriptors beyond the uid's limit were dropped: the frame they
        // came with is answered with an error and the connection closed.
        bool fdsRefused = false;
        // A reply the caller has not taken yet: nothing more is read from
        // it until it has.
        Outgoing pending;
        // The buffers of the last request and reply, emptied, for the next.
        std::vector<uint8_t> spareIn;
        std::vector<uint8_t> spareOut;
        size_t chargedPending = 0;
    };
    struct WatchEntry {
        int fd = -1;
        std::vector<wp<BpBinder>> proxies;
    };
    struct Release {
        std::string endpoint;
        uint64_t token;
        uint32_t count;
    };

    // Endpoint.cpp
    status_t ensureEndpointLocked();
    status_t bindEndpointLocked(const std::string& name, const std::string& path);
    std::string pathFor(const std::string& name) const;
    void removeStaleEndpoints();

    // ClientPool.cpp
    std::shared_ptr<PeerPool> poolFor(const std::string& endpoint);
    void forgetPool(const std::string& endpoint);
    std::unique_ptr<Connection> connectTo(const std::string& endpoint, int* err, int64_t deadlineMs);
    std::unique_ptr<Connection> checkout(PeerPool& pool, bool* reused);
    void checkin(PeerPool& pool, std::unique_ptr<Connection> conn);
    int64_t callDeadline(bool toManager) const;

    // Server.cpp
    void poolLoop(bool startedBusy);
    bool acceptAll();
    void tick();
    bool serve(ServerConn* c);
    // Serves the connection of a slot this thread owns until it is given
    // back (or dropped).
    void serveOwned(ConnSlot* s);
    static bool claim(ConnSlot* s, uint32_t events);
    static bool giveBack(ConnSlot* s);
    ConnSlot* takeSlotLocked();
    bool serveFrame(ServerConn* c, Frame& f);
    bool beginFrame(ServerConn* c);
    bool finishRefused(ServerConn* c);
    bool answerStatus(ServerConn* c, uint32_t code, status_t status);
    void uncharge(ServerConn* c);
    bool chargeFds(ServerConn* c);
    bool chargePending(ServerConn* c);
    void handleTransaction(ServerConn* c, Frame& f, bool* closeIt);
    void handleRelease(ServerConn* c, const Frame& f);
    void arm(int op, int fd, void* ptr, uint32_t events);
    void dropServerConn(ServerConn* c);
    std::shared_ptr<UidUsage> usageFor(uid_t uid);

    // Releases.cpp
    void releaseLoop();
    void sendReleases();

    // DeathWatcher.cpp
    void watcherLoop();
    void endpointDied(const std::string& endpoint);

    const std::string mDir;
    const pid_t mPid;
    const int64_t mCallTimeoutMs;
    const int64_t mFrameTimeoutMs;
    const uid_t mManagerUid;

    // Guards everything from here to the thread-pool counters: the endpoint
    // and its descriptors, the export, token and holder tables, the proxies,
    // the peer pools' table and the pool's settings. Never held while
    // blocking on a socket or calling into an object.
    std::mutex mLock;
    std::string mEndpoint;
    int mListenFd = -1;
    int mEpollFd = -1;
    int mTimerFd = -1;
    bool mContextManager = false;
    std::unordered_map<uint64_t, sp<IBinder>> mExported;
    std::unordered_map<IBinder*, uint64_t> mTokens;
    std::unordered_map<uint64_t, std::unordered_map<pid_t, uint32_t>> mHolders;
    std::map<std::pair<std::string, uint64_t>, wp<BpBinder>> mProxies;
    std::unordered_map<std::string, std::shared_ptr<PeerPool>> mPools;
    size_t mPoolSweepAt = 64;

    // Thread pool: the started flag under mLock; the size is atomic so that
    // serving a call reads it without the lock, as are the counters.
    bool mPoolStarted = false;
    std::atomic<size_t> mMaxThreads{15};
    std::atomic<int> mThreads{0};
    std::atomic<int> mIdle{0};

    // Connections being served, for the frame deadline; what each caller
    // uid holds; the listener's pause after running out of descriptors.
    // mConnsLock guards mConns, mUsage, every UidUsage they share with the
    // served connections, and mBytesInFlight; taken by pool threads (serving a
    // connection or on the timer's tick), never with another lock held.
    std::mutex mConnsLock;
    std::unordered_map<ServerConn*, bool> mConns;
    // Every slot made (never freed: a late wake-up may still name one) and
    // those free.
    std::vector<std::unique_ptr<ConnSlot>> mSlots;
    std::vector<ConnSlot*> mFreeSlots;
    std::unordered_map<uid_t, std::shared_ptr<UidUsage>> mUsage;
    size_t mBytesInFlight = 0;
    std::atomic<int64_t> mListenPausedUntil{0};

    // Threads of the runtime at work (not waiting for an event), and the
    // request to hold back while a fork is under way.
    std::atomic<int> mBusy{0};
    std::atomic<bool> mForkPending{false};
    void enterBusy();
    void leaveBusy();
    // Starts a thread of the runtime, counted busy until its body first
    // calls leaveBusy: a fork never copies one half set up.
    void startThread(const char* name, std::function<void()> body);

    // Releases waiting for the background sender. mReleaseLock guards the
    // queue and the started flag; any thread queues, the sender alone takes.
    std::mutex mReleaseLock;
    std::condition_variable mReleaseCond;
    std::deque<Release> mReleases;
    bool mReleaseStarted = false;

    // Death watcher. mWatchLock guards everything below; watch() lets go of
    // it while it connects, and the watcher thread lets go of it before it
    // forgets the peer's pool or delivers obituaries.
    std::mutex mWatchLock;
    int mWatchEpoll = -1;
    bool mWatcherStarted = false;
    std::map<std::string, WatchEntry> mWatches;
    std::unordered_map<int, std::string> mWatchFds;

    friend struct ParcelAccess;
};

// Small pieces shared by the runtime's files.
uint64_t randomToken();
bool fillAddress(const std::string& path, struct sockaddr_un* addr);
extern const char* const kTag;

// Hands an object between threads through epoll: the thread that arms a
// descriptor gives up what it did to the object, the one woken takes it.
void handOver(void* object);
void takeOver(void* object);
// epoll_ctl for such a hand-over.
void armUnseen(int epfd, int op, int fd, struct epoll_event* ev);

}  // namespace binder_host
}  // namespace android

#endif
