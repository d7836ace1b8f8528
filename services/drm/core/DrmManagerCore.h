#ifndef DRM_CORE_DRMMANAGERCORE_H
#define DRM_CORE_DRMMANAGERCORE_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <utils/String8.h>

#include "core/DrmCaller.h"
#include "ipc/IDrmServiceListener.h"
#include "plugins/DrmPluginLoading.h"
#include "plugins/DrmPluginManager.h"

namespace drm {

// Told when a process comes to hold a unique id or a session, and when it
// holds none any more: what a process holds is taken back when it dies
// (ReclaimCaller), so the process must be watched exactly while it holds
// something. Called with the core's client lock held, which is taken after
// every other core lock: an observer must not call into the core.
class DrmHoldingsObserver {
public:
    virtual ~DrmHoldingsObserver() = default;
    virtual void Holding(const DrmCaller& caller) = 0;
    virtual void NotHolding(const DrmCaller& caller) = 0;
};

// Routes clients' requests to the plug-in engines and keeps the clients'
// ids, listeners and sessions.
//
// Locks, always taken in this order: the plug-in tables (shared by readers,
// exclusive while installing or unloading); then one of the manager lock
// (ids, and every call routed by path or mime type), the decrypt lock or the
// convert lock; then either the client lock (what each uid and process
// holds) or the listener lock (the listeners and their event queues). The
// client and listener locks are never held together nor across a call out.
//
// Each listener has its own queue of at most kMaxQueuedEvents events (the
// oldest is dropped, and counted, when a new one finds it full) and, while
// that queue is not empty, a thread of its own that hands the events over
// one by one, holding no core lock, each notification bounded by the
// listener call deadline. So a listener may call back into the service, and
// a slow or stuck one delays only its own events.
//
// Per uid other than root and system, at most kMaxIdsPerUid unique ids and
// kMaxSessionsPerUid decrypt sessions and as many convert sessions are held
// at once; beyond that the allocation or opening answers its failure value.
class DrmManagerCore : public DrmInfoEventSink {
public:
    static constexpr int32_t kUnknownFailure = -2000;
    static constexpr int32_t kNativeBit = 0x1000;
    static constexpr int kMaxIdsPerUid = 128;
    static constexpr int kMaxSessionsPerUid = 64;
    static constexpr size_t kMaxQueuedEvents = 64;

    DrmManagerCore(const android::Vector<android::String8>& pluginDirectories, uid_t trustedOwner,
                   int64_t listenerDeadlineMs);
    ~DrmManagerCore() override;
    DrmManagerCore(const DrmManagerCore&) = delete;
    DrmManagerCore& operator=(const DrmManagerCore&) = delete;

    int32_t LoadAllPlugins();
    int32_t UnloadAllPlugins();

    // Set before the core serves; null for none.
    void SetHoldingsObserver(DrmHoldingsObserver* observer);

    // -1 when every id of the kind is in use, or the caller's uid holds its
    // limit.
    int32_t AllocateUniqueId(const DrmCaller& caller, bool isNative);
    bool OwnsUniqueId(const DrmCaller& caller, int32_t uniqueId) const;
    // Drops the id's listener too: the id may soon name another client.
    void ReleaseUniqueId(const DrmCaller& caller, int32_t uniqueId);
    void AttachClient(const DrmCaller& caller, int32_t uniqueId);
    void DetachClient(const DrmCaller& caller, int32_t uniqueId);
    // 0, or -1 for an id the caller does not own.
    int32_t SetListener(const DrmCaller& caller, int32_t uniqueId,
                        const android::sp<IDrmServiceListener>& listener);
    int32_t InstallPlugin(const DrmCaller& caller, int32_t uniqueId, const android::String8& path);
    // Everything a process that died still held.
    void ReclaimCaller(const DrmCaller& caller);
    // Events dropped so far because the id's listener was behind.
    uint64_t DroppedEvents(int32_t uniqueId);

    DrmConstraintsRecord* GetConstraints(int32_t uniqueId, const android::String8& path, int32_t action);
    DrmMetadataRecord* GetMetadata(int32_t uniqueId, const android::String8& path);
    bool CanHandle(int32_t uniqueId, const android::String8& path, const android::String8& mimeType);
    DrmInfoStatusRecord* ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info);
    DrmInfoRecord* AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request);
    int32_t SaveRights(int32_t uniqueId, const DrmRightsRecord& rights,
                       const android::String8& rightsPath, const android::String8& contentPath);
    android::String8 GetOriginalMimeType(int32_t uniqueId, const android::String8& path);
    int32_t GetObjectType(int32_t uniqueId, const android::String8& path, const android::String8& mimeType);
    int32_t CheckRightsStatus(int32_t uniqueId, const android::String8& path, int32_t action);
    bool ValidateAction(int32_t uniqueId, const android::String8& path, int32_t action,
                        const DrmActionDescription& description);
    int32_t RemoveRights(int32_t uniqueId, const android::String8& path);
    // Only the system uid and root may wipe every plug-in's rights.
    int32_t RemoveAllRights(const DrmCaller& caller, int32_t uniqueId);
    // The array is new[]-allocated (left untouched when the count is 0).
    int32_t GetAllSupportInfo(int32_t uniqueId, int32_t* count, DrmPluginSupportInfo** array);

    int32_t OpenConvertSession(const DrmCaller& caller, int32_t uniqueId, const android::String8& mimeType);
    DrmConvertedStatusRecord* ConvertData(const DrmCaller& caller, int32_t uniqueId, int32_t convertId,
                                          const DrmDataBuffer* input);
    DrmConvertedStatusRecord* CloseConvertSession(const DrmCaller& caller, int32_t uniqueId,
                                                  int32_t convertId);

    DrmDecryptHandle* OpenDecryptSessionFd(const DrmCaller& caller, int32_t uniqueId, int fd,
                                           int64_t offset, int64_t length);
    DrmDecryptHandle* OpenDecryptSessionUri(const DrmCaller& caller, int32_t uniqueId, const char* uri);
    int32_t CloseDecryptSession(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle);
    int32_t ConsumeRights(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                          int32_t action, bool reserve);
    int32_t SetPlaybackStatus(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                              int32_t playbackStatus, int64_t position);
    int32_t InitDecryptUnit(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                            int32_t unitId, const DrmDataBuffer* header);
    int32_t Decrypt(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                    const DrmDataBuffer* input, DrmDataBuffer** output, DrmDataBuffer* iv);
    int32_t FinalizeDecryptUnit(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                                int32_t unitId);
    int32_t ReadDecrypted(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                          void* buffer, int32_t byteCount, int64_t offset);

    // From the engines, on any thread, perhaps inside a core call.
    void OnInfo(const DrmEventRecord& event) override;

private:
    struct Session {
        DrmPluginEngine* engine;
        DrmCaller owner;
        int32_t uniqueId;  // the opener's, for closing it in its name
    };
    enum Holding { kIds, kDecryptSessions, kConvertSessions, kHoldingKinds };
    struct UidUsage {
        int held[kHoldingKinds] = {};
    };
    class ListenerDeath;
    struct Lifeline;
    // One listener and the events waiting for it.
    struct ListenerQueue {
        android::sp<IDrmServiceListener> listener;  // null once removed
        android::sp<ListenerDeath> death;           // linked while a remote listener is set
        std::deque<DrmEventRecord> events;
        uint64_t dropped = 0;
        bool draining = false;  // a thread is handing events over
    };
    // Listeners taken out of the table, let go after the lock.
    using Removed = std::vector<std::pair<android::sp<IDrmServiceListener>, android::sp<ListenerDeath>>>;

    android::String8 FindPluginByPath(int32_t uniqueId, const android::String8& path);
    android::String8 FindPluginByMime(const android::String8& mimeType) const;
    android::String8 FindPlugin(int32_t uniqueId, const android::String8& path,
                                const android::String8& mimeType);
    DrmPluginEngine* EngineByPath(int32_t uniqueId, const android::String8& path);
    // The session's engine when the caller opened it; null otherwise.
    DrmPluginEngine* DecryptEngine(const DrmCaller& caller, const DrmDecryptHandle* handle) const;
    DrmPluginEngine* ConvertEngine(const DrmCaller& caller, int32_t convertId) const;
    template <typename Open>
    DrmDecryptHandle* OpenDecryptSession(const DrmCaller& caller, int32_t uniqueId, Open open);

    // Each takes the client lock. MayTake: whether the caller's uid is below
    // its limit of the kind.
    bool MayTake(const DrmCaller& caller, Holding kind);
    void Took(const DrmCaller& caller, Holding kind);
    void Gave(const DrmCaller& caller, Holding kind, int count = 1);

    // Takes the listener out of the table; under the listener lock.
    void RemoveListenerLocked(int32_t uniqueId, Removed* removed);
    // Without the lock: unlinks the death notices of what was taken out.
    static void LetGo(Removed& removed);
    void ListenerDied(int32_t uniqueId, const android::IBinder* binder);
    // The body of a listener's delivering thread.
    void Drain(const std::shared_ptr<ListenerQueue>& queue);

    // Locks. Binder pool threads call every entry; the process watch's
    // thread calls ReclaimCaller, each listener's delivering thread Drain.
    //   mTablesLock    the plug-ins and their support records: shared by
    //                  every call that reaches an engine, exclusive to load,
    //                  unload and install
    //   mManagerLock   the unique ids and their owners
    //   mDecryptLock, mConvertLock  the open sessions of each kind; engines
    //                  are called under them
    //   mClientsLock   what each uid and process holds, and the observer,
    //                  which is told under it
    //   mListenerLock  the listeners, their queues and delivering threads
    // Order: mTablesLock, then one of mManagerLock / mDecryptLock /
    // mConvertLock, then mListenerLock (after mManagerLock only) or
    // mClientsLock, then the observer's own lock. No listener is called
    // under any of them.
    mutable std::shared_mutex mTablesLock;
    DrmPluginManager mPlugins;
    DrmSupportInfoMap mSupportInfos;

    mutable std::mutex mManagerLock;
    std::map<int32_t, DrmCaller> mUniqueIds;

    mutable std::mutex mDecryptLock;
    std::map<int32_t, Session> mDecryptSessions;
    mutable std::mutex mConvertLock;
    std::map<int32_t, Session> mConvertSessions;

    std::mutex mClientsLock;
    std::map<uid_t, UidUsage> mUidUsage;
    std::map<DrmCaller, int> mHeld;  // ids and sessions per process
    DrmHoldingsObserver* mObserver = nullptr;

    // mListenerLock guards the table, each queue's fields and the count of
    // delivering threads; mDrainersDone is signalled when that count drops.
    std::mutex mListenerLock;
    std::map<int32_t, std::shared_ptr<ListenerQueue>> mListeners;
    int mDrainers = 0;
    std::condition_variable mDrainersDone;
    bool mStopping = false;
    // Death notices may still arrive while the core goes away.
    std::shared_ptr<Lifeline> mLifeline;

    const int64_t mListenerDeadlineMs;
};

}  // namespace drm

#endif
