/*
 * Serves DRM requests by finding a plugin engine, by mime type, file path or session id, and
 * calling it while mTablesLock keeps the engines loaded. A client allocates a unique id first,
 * since attaching it to the engines and setting a listener both need its owner. Ids and sessions
 * are counted per uid and per process until released, closed or reclaimed. Engine events arrive in
 * OnInfo, wait in a queue per id and are delivered by a separate thread. Locks nest as
 * mTablesLock, then mManagerLock, mDecryptLock or mConvertLock, then mListenerLock, with
 * mClientsLock innermost.
 */
#include "core/DrmManagerCore.h"

#include <pthread.h>
#include <strings.h>
#include <sys/random.h>

#include <cassert>
#include <system_error>
#include <thread>

#include <android/log.h>
#include <binder/IPCThreadState.h>

namespace drm {

namespace {

constexpr uid_t kSystemUid = 1000;
// 4096 ids for each kind, the same range as the 0xFFF mask in AllocateUniqueId. The two must
// change together, or the search there repeats some ids and skips others.
constexpr int32_t kIdsPerKind = 0x1000;
const char* const kTag = "DrmManagerService(Native)";

// Root and the system uid are not held to the per-uid limits. Took still counts what they hold,
// because the observer depends on those counts.
bool unlimited(uid_t uid) { return uid == 0 || uid == kSystemUid; }

// Ids come from the kernel's generator: never seeded from the time, so
// nobody can guess another client's id or session.
uint32_t unguessable() {
    uint32_t value = 0;
    // getrandom returns the number of bytes written, or -1 when interrupted, so anything but the
    // full 4 bytes is drawn again instead of using a partly filled value.
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return value;
}

// A positive session id not yet in the map.
template <typename Map>
int32_t freshSessionId(const Map& sessions) {
    // The mask clears the sign bit: 0xFFFFFFFF becomes 2147483647, so an id never looks like the
    // -1 that OpenConvertSession returns on failure. 0 is drawn again. The lock that guards the
    // map must stay held until the id is stored, or two calls could pick the same one.
    for (;;) {
        const int32_t id = static_cast<int32_t>(unguessable() & 0x7FFFFFFFu);
        if (id != 0 && sessions.find(id) == sessions.end()) return id;
    }
}

}  // namespace

// What a listener's death notice needs of the core, cut off when the core
// goes away.
struct DrmManagerCore::Lifeline {
    // Held for the whole of a death notice, so the core's destructor waits for one in progress
    // before it clears the pointer.
    std::mutex lock;
    // Null once the core's destructor has begun; a notice that comes later does nothing.
    DrmManagerCore* core;
};

// Forgets a listener whose process died, so that nothing more is sent to
// it; the binder layer lets go of its connections to that process then.
class DrmManagerCore::ListenerDeath : public android::IBinder::DeathRecipient {
public:
    ListenerDeath(const std::shared_ptr<Lifeline>& lifeline, int32_t uniqueId)
        : mLifeline(lifeline), mUniqueId(uniqueId) {}
    void binderDied(const android::wp<android::IBinder>& who) override {
        const std::shared_ptr<Lifeline> line = mLifeline.lock();
        if (line == nullptr) return;
        std::lock_guard<std::mutex> lock(line->lock);
        // ListenerDied only compares this pointer with the current listener's binder and never
        // dereferences it, so no strong reference is needed.
        if (line->core != nullptr) line->core->ListenerDied(mUniqueId, who.unsafe_get());
    }

private:
    // Weak, so that a recipient still linked to some binder does not keep the lifeline alive after
    // the core.
    const std::weak_ptr<Lifeline> mLifeline;
    const int32_t mUniqueId;
};

DrmManagerCore::DrmManagerCore(const android::Vector<android::String8>& pluginDirectories,
                               uid_t trustedOwner, int64_t listenerDeadlineMs)
    : mPlugins(pluginDirectories, trustedOwner),
      mLifeline(std::make_shared<Lifeline>()),
      mListenerDeadlineMs(listenerDeadlineMs) {
    mLifeline->core = this;
}

// The order matters. Death notices are cut off first, then listeners are removed and the delivery
// threads waited for, since those threads use the core's members. Plugins are unloaded last.
DrmManagerCore::~DrmManagerCore() {
    {
        std::lock_guard<std::mutex> lock(mLifeline->lock);
        mLifeline->core = nullptr;
    }
    Removed removed;
    {
        std::unique_lock<std::mutex> lock(mListenerLock);
        // Makes OnInfo turn events away, so no new delivery thread starts while the wait below
        // counts the running ones down to zero.
        mStopping = true;
        while (!mListeners.empty()) RemoveListenerLocked(mListeners.begin()->first, &removed);
        // Each thread still delivering ends after its notification, which
        // the listener call deadline bounds.
        mDrainersDone.wait(lock, [this] { return mDrainers == 0; });
    }
    LetGo(removed);
    UnloadAllPlugins();
}

// Null turns the reports off. Setting an observer tells it nothing about processes that already
// hold something. It is called with mClientsLock held, so it must not call back into a method that
// takes that lock, and the destructor can still reach it through UnloadAllPlugins.
void DrmManagerCore::SetHoldingsObserver(DrmHoldingsObserver* observer) {
    std::lock_guard<std::mutex> lock(mClientsLock);
    mObserver = observer;
}

// The limit is shared by all processes of a uid, with ids, decrypt sessions and convert sessions
// counted apart. The check and the later Took are separate steps, so the caller must hold the lock
// of that kind across both (mManagerLock, mDecryptLock or mConvertLock), or two calls could both
// pass at one below the limit.
bool DrmManagerCore::MayTake(const DrmCaller& caller, Holding kind) {
    if (unlimited(caller.uid)) return true;
    const int limit = kind == kIds ? kMaxIdsPerUid : kMaxSessionsPerUid;
    std::lock_guard<std::mutex> lock(mClientsLock);
    const auto it = mUidUsage.find(caller.uid);
    return it == mUidUsage.end() || it->second.held[kind] < limit;
}

void DrmManagerCore::Took(const DrmCaller& caller, Holding kind) {
    std::lock_guard<std::mutex> lock(mClientsLock);
    ++mUidUsage[caller.uid].held[kind];
    // Only the step from 0 to 1 is reported: a process that takes an id and then two sessions has
    // a count of 3 but causes one Holding call.
    if (mHeld[caller]++ == 0 && mObserver != nullptr) mObserver->Holding(caller);
}

// Undoes count calls of Took. The amount must match what was really taken, as the per-uid and
// per-process counts have no other source.
void DrmManagerCore::Gave(const DrmCaller& caller, Holding kind, int count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(mClientsLock);
    const auto usage = mUidUsage.find(caller.uid);
    if (usage != mUidUsage.end()) {
        usage->second.held[kind] -= count;
        assert(usage->second.held[kind] >= 0);
        // The uid's entry goes once every kind is back at zero, so the map does not keep uids that
        // hold nothing. MayTake reads a missing entry as zero.
        bool none = true;
        for (int n : usage->second.held) none = none && n == 0;
        if (none) mUidUsage.erase(usage);
    }
    const auto held = mHeld.find(caller);
    if (held == mHeld.end()) return;
    held->second -= count;
    assert(held->second >= 0);
    // With an id and a session held, closing the session leaves 1 and returns here; releasing the
    // id then reaches 0 and reports NotHolding.
    if (held->second > 0) return;
    mHeld.erase(held);
    if (mObserver != nullptr) mObserver->NotHolding(caller);
}

// Exclusive, because the call fills the tables that other methods read under the shared lock. The
// drm:: prefix picks the free function; without it the name would find this member.
int32_t DrmManagerCore::LoadAllPlugins() {
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    return drm::LoadAllPlugins(mPlugins, mSupportInfos);
}

// The exclusive lock waits until no method is using an engine under the shared one. Sessions hold
// engine pointers, so they are forgotten and given back before the engines go. Unique ids and
// listeners stay.
int32_t DrmManagerCore::UnloadAllPlugins() {
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    {
        std::lock_guard<std::mutex> lock(mDecryptLock);
        for (const auto& session : mDecryptSessions) Gave(session.second.owner, kDecryptSessions);
        mDecryptSessions.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mConvertLock);
        for (const auto& session : mConvertSessions) Gave(session.second.owner, kConvertSessions);
        mConvertSessions.clear();
    }
    mPlugins.UnloadAllPlugins();
    mSupportInfos.clear();
    return 0;
}

// Returns -1 when the uid is at its limit or no id of this kind is free. mManagerLock covers the
// check, the search and the insert, so an id cannot be handed out twice.
int32_t DrmManagerCore::AllocateUniqueId(const DrmCaller& caller, bool isNative) {
    std::lock_guard<std::mutex> lock(mManagerLock);
    if (!MayTake(caller, kIds)) return -1;
    const int32_t base = isNative ? kNativeBit : 0;
    // A random start, then the next free id: bounded even when nearly full.
    const int32_t start = static_cast<int32_t>(unguessable() & 0xFFFu);
    // The mask wraps the search round: from start 0xFFE it tries 0xFFE, 0xFFF, 0x000 and so on,
    // reaching each of the 4096 ids once. Native ids have kNativeBit added on top.
    for (int32_t step = 0; step < kIdsPerKind; ++step) {
        const int32_t id = base | ((start + step) & 0xFFF);
        if (mUniqueIds.find(id) == mUniqueIds.end()) {
            mUniqueIds[id] = caller;
            Took(caller, kIds);
            return id;
        }
    }
    return -1;
}

// False for an unknown id as well as for one owned by another process, even of the same uid. It
// takes mManagerLock itself, so it must not be called with that lock held.
bool DrmManagerCore::OwnsUniqueId(const DrmCaller& caller, int32_t uniqueId) const {
    std::lock_guard<std::mutex> lock(mManagerLock);
    const auto it = mUniqueIds.find(uniqueId);
    return it != mUniqueIds.end() && it->second == caller;
}

// Does nothing unless the caller owns the id. The engines are not told here; that is
// DetachClient's part, and it needs the id still owned, so it has to come first.
void DrmManagerCore::ReleaseUniqueId(const DrmCaller& caller, int32_t uniqueId) {
    {
        std::lock_guard<std::mutex> lock(mManagerLock);
        const auto it = mUniqueIds.find(uniqueId);
        if (it == mUniqueIds.end() || !(it->second == caller)) return;
        mUniqueIds.erase(it);
        Gave(caller, kIds);
    }
    Removed removed;
    {
        std::lock_guard<std::mutex> lock(mListenerLock);
        RemoveListenerLocked(uniqueId, &removed);
    }
    LetGo(removed);
}

// Introduces the id to each loaded engine and makes this core the receiver of its events, which
// then arrive in OnInfo. Without any registered plugin there is nothing to attach to.
void DrmManagerCore::AttachClient(const DrmCaller& caller, int32_t uniqueId) {
    if (!OwnsUniqueId(caller, uniqueId)) return;
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mManagerLock);
    if (mSupportInfos.isEmpty()) return;
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    for (size_t i = 0; i < paths.size(); ++i) {
        DrmPluginEngine* engine = mPlugins.GetPluginEngine(paths[i]);
        engine->InitializeClient(uniqueId);
        engine->SetInfoListener(uniqueId, this);
    }
}

void DrmManagerCore::DetachClient(const DrmCaller& caller, int32_t uniqueId) {
    if (!OwnsUniqueId(caller, uniqueId)) return;
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mManagerLock);
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    for (size_t i = 0; i < paths.size(); ++i) mPlugins.GetPluginEngine(paths[i])->TerminateClient(uniqueId);
}

// Sets, replaces or, with a null listener, removes the listener of an id. Returns -1 if the caller
// does not own the id, which is checked early to avoid a needless link and again under the lock,
// since the id may have changed hands meanwhile.
int32_t DrmManagerCore::SetListener(const DrmCaller& caller, int32_t uniqueId,
                                    const android::sp<IDrmServiceListener>& listener) {
    if (!OwnsUniqueId(caller, uniqueId)) return -1;
    // Linking may wait for the listener's process: before any lock.
    android::sp<ListenerDeath> death;
    const android::sp<android::IBinder> binder =
        listener != nullptr ? android::IInterface::asBinder(listener) : nullptr;
    // A listener living in this process has no remote binder and gets no death notice, as it
    // cannot die separately.
    if (binder != nullptr && binder->remoteBinder() != nullptr) {
        death = new ListenerDeath(mLifeline, uniqueId);
        // Linking fails when the listener's process is already dead. The answer is still 0, and
        // the table is left as it was.
        if (binder->linkToDeath(death) != android::NO_ERROR) return 0;  // gone already
    }
    Removed removed;
    bool owned;
    {
        // The id is still the caller's while the listener goes in: a release
        // or a reclaim cannot leave it behind for the id's next owner.
        std::lock_guard<std::mutex> manager(mManagerLock);
        const auto owner = mUniqueIds.find(uniqueId);
        owned = owner != mUniqueIds.end() && owner->second == caller;
        std::lock_guard<std::mutex> lock(mListenerLock);
        if (!owned) {
            // The id was lost while linking: the new listener is not stored, and LetGo undoes the
            // link just made.
            removed.emplace_back(listener, death);
        } else if (listener == nullptr) {
            RemoveListenerLocked(uniqueId, &removed);
        } else {
            std::shared_ptr<ListenerQueue>& queue = mListeners[uniqueId];
            if (queue == nullptr) queue = std::make_shared<ListenerQueue>();
            // The old pair goes to LetGo so that its death link is undone. For a queue just
            // created both are null, and LetGo skips them.
            removed.emplace_back(queue->listener, queue->death);
            // Events already waiting are the id's: the new listener gets them.
            queue->listener = listener;
            queue->death = death;
        }
    }
    LetGo(removed);
    return owned ? 0 : -1;
}

// Needs mListenerLock held. The listener and its death link are handed over in removed rather than
// dropped here, so the caller can pass them to LetGo after unlocking. An id without a listener is
// ignored.
void DrmManagerCore::RemoveListenerLocked(int32_t uniqueId, Removed* removed) {
    const auto it = mListeners.find(uniqueId);
    if (it == mListeners.end()) return;
    ListenerQueue& queue = *it->second;
    // A thread still delivering finds the listener gone and ends.
    removed->emplace_back(queue.listener, queue.death);
    // A delivery thread may share this queue and keep it alive after the erase, so it has to be
    // emptied and not just taken out of the map. The erase comes last because it may destroy the
    // queue.
    queue.listener = nullptr;
    queue.death = nullptr;
    queue.events.clear();
    if (queue.dropped > 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "listener of unique id %d missed %llu events",
                            static_cast<int>(uniqueId), static_cast<unsigned long long>(queue.dropped));
    }
    mListeners.erase(it);
}

// Call it without mListenerLock: unlinking and dropping the references go into the binder layer.
// Entries with no listener or no death link need no unlinking and are simply dropped.
void DrmManagerCore::LetGo(Removed& removed) {
    for (auto& entry : removed) {
        if (entry.second == nullptr || entry.first == nullptr) continue;
        const android::sp<android::IBinder> binder = android::IInterface::asBinder(entry.first);
        if (binder != nullptr) binder->unlinkToDeath(entry.second);
    }
    removed.clear();
}

void DrmManagerCore::ListenerDied(int32_t uniqueId, const android::IBinder* binder) {
    Removed removed;
    {
        std::lock_guard<std::mutex> lock(mListenerLock);
        // A notice can arrive after its listener was replaced. Comparing binders keeps a late
        // notice for the old listener from removing the new one.
        const auto it = mListeners.find(uniqueId);
        if (it == mListeners.end() || it->second->listener == nullptr ||
            android::IInterface::asBinder(it->second->listener).get() != binder) {
            return;
        }
        RemoveListenerLocked(uniqueId, &removed);
    }
    // The binder is dead: nothing to unlink.
    removed.clear();
}

// Counts events lost since the id's queue was created. Replacing the listener keeps the count,
// while removing it ends the queue, after which this returns 0.
uint64_t DrmManagerCore::DroppedEvents(int32_t uniqueId) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    const auto it = mListeners.find(uniqueId);
    return it != mListeners.end() ? it->second->dropped : 0;
}

int32_t DrmManagerCore::InstallPlugin(const DrmCaller& caller, int32_t uniqueId,
                                      const android::String8& path) {
    // Exclusive, since the plugin tables are handed over for change and no other method may be
    // reading them.
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    return drm::InstallPlugin(mPlugins, mSupportInfos, caller.uid, uniqueId, path, this);
}

// Takes back what a process held: first its sessions, then its ids, because closing a session uses
// the unique id it was opened with.
void DrmManagerCore::ReclaimCaller(const DrmCaller& caller) {
    std::vector<int32_t> ids;
    {
        // The ids are listed and this lock is released before mTablesLock is taken. Waiting for
        // the tables while holding mManagerLock would reverse the usual order and could deadlock
        // with a routed call.
        std::lock_guard<std::mutex> lock(mManagerLock);
        for (const auto& entry : mUniqueIds) {
            if (entry.second == caller) ids.push_back(entry.first);
        }
    }
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    {
        std::lock_guard<std::mutex> lock(mDecryptLock);
        int closed = 0;
        for (auto it = mDecryptSessions.begin(); it != mDecryptSessions.end();) {
            if (!(it->second.owner == caller)) {
                ++it;
                continue;
            }
            // The caller's own handle is not at hand, so a new one carrying the session's id
            // stands for it. The entry is erased whatever the engine answers.
            auto* handle = new DrmDecryptHandle();
            handle->decryptId = it->first;
            it->second.engine->CloseDecryptSession(it->second.uniqueId, handle);
            it = mDecryptSessions.erase(it);
            ++closed;
        }
        Gave(caller, kDecryptSessions, closed);
    }
    {
        std::lock_guard<std::mutex> lock(mConvertLock);
        int closed = 0;
        for (auto it = mConvertSessions.begin(); it != mConvertSessions.end();) {
            if (!(it->second.owner == caller)) {
                ++it;
                continue;
            }
            DrmConvertedStatusRecord* answer = it->second.engine->CloseConvertSession(it->second.uniqueId, it->first);
            // Nobody is left to receive the final converted data, so its buffer and record are
            // freed here. The engine may also answer null.
            if (answer != nullptr) DrmFreeDataBuffer(answer->convertedData);
            delete answer;
            it = mConvertSessions.erase(it);
            ++closed;
        }
        Gave(caller, kConvertSessions, closed);
    }
    Removed removed;
    {
        std::lock_guard<std::mutex> lock(mManagerLock);
        const android::Vector<android::String8> paths = mPlugins.GetPathList();
        for (int32_t id : ids) {
            for (size_t i = 0; i < paths.size(); ++i) mPlugins.GetPluginEngine(paths[i])->TerminateClient(id);
            mUniqueIds.erase(id);
        }
        Gave(caller, kIds, static_cast<int>(ids.size()));
        // With the ids, under the same lock: no listener of theirs is set
        // after this.
        std::lock_guard<std::mutex> listeners(mListenerLock);
        for (int32_t id : ids) RemoveListenerLocked(id, &removed);
    }
    LetGo(removed);
    // A call of the dead process served meanwhile may have left it holding
    // something: watching it again finds it gone and reclaims that too.
    std::lock_guard<std::mutex> lock(mClientsLock);
    if (mHeld.count(caller) != 0 && mObserver != nullptr) mObserver->Holding(caller);
}

// The suffix only narrows the choice; the engine's own CanHandle decides. The first plugin in
// table order that passes both wins, and an empty string means none. Needs mTablesLock held, as it
// calls engines.
android::String8 DrmManagerCore::FindPluginByPath(int32_t uniqueId, const android::String8& path) {
    const android::String8 extension = path.getPathExtension();
    for (size_t i = 0; i < mSupportInfos.size(); ++i) {
        if (!mSupportInfos.keyAt(i).IsSupportedFileSuffix(extension)) continue;
        const android::String8& plugin = mSupportInfos.valueAt(i);
        if (mPlugins.GetPluginEngine(plugin)->CanHandle(uniqueId, path)) return plugin;
    }
    return android::String8();
}

// Uses the support table alone and asks no engine. An empty mime type matches nothing, and an
// empty result means no plugin.
android::String8 DrmManagerCore::FindPluginByMime(const android::String8& mimeType) const {
    if (mimeType.isEmpty()) return android::String8();
    for (size_t i = 0; i < mSupportInfos.size(); ++i) {
        if (mSupportInfos.keyAt(i).IsSupportedMimeType(mimeType)) return mSupportInfos.valueAt(i);
    }
    return android::String8();
}

// A given mime type decides alone: if no plugin supports it, the path is not tried.
android::String8 DrmManagerCore::FindPlugin(int32_t uniqueId, const android::String8& path,
                                            const android::String8& mimeType) {
    return mimeType.isEmpty() ? FindPluginByPath(uniqueId, path) : FindPluginByMime(mimeType);
}

// Null when no plugin takes the path. The engine may only be used while mTablesLock is still held,
// since unloading needs that lock exclusively.
DrmPluginEngine* DrmManagerCore::EngineByPath(int32_t uniqueId, const android::String8& path) {
    const android::String8 plugin = FindPluginByPath(uniqueId, path);
    return plugin.isEmpty() ? nullptr : mPlugins.GetPluginEngine(plugin);
}

// Path- and mime-routed calls: the tables shared, the manager lock across the
// engine call.
#define DRM_ROUTED_LOCKS                                               \
    std::shared_lock<std::shared_mutex> tables(mTablesLock);           \
    std::lock_guard<std::mutex> manager(mManagerLock)

DrmConstraintsRecord* DrmManagerCore::GetConstraints(int32_t uniqueId, const android::String8& path,
                                                     int32_t action) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->GetConstraints(uniqueId, path, action) : nullptr;
}

DrmMetadataRecord* DrmManagerCore::GetMetadata(int32_t uniqueId, const android::String8& path) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->GetMetadata(uniqueId, path) : nullptr;
}

// With no path, it only asks whether some plugin supports the mime type. With a path and a
// supported mime type, that plugin's engine decides. Otherwise each engine is asked in turn,
// without the suffix table, but a path with no extension is refused first.
bool DrmManagerCore::CanHandle(int32_t uniqueId, const android::String8& path,
                               const android::String8& mimeType) {
    DRM_ROUTED_LOCKS;
    const android::String8 plugin = FindPluginByMime(mimeType);
    if (path.isEmpty()) return !plugin.isEmpty();
    if (!plugin.isEmpty()) return mPlugins.GetPluginEngine(plugin)->CanHandle(uniqueId, path);
    if (path.getPathExtension().isEmpty()) return false;
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (mPlugins.GetPluginEngine(paths[i])->CanHandle(uniqueId, path)) return true;
    }
    return false;
}

DrmInfoStatusRecord* DrmManagerCore::ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) {
    DRM_ROUTED_LOCKS;
    // A null record counts as having no plugin, so the answer is null and the record is never
    // read.
    const android::String8 plugin = info ? FindPluginByMime(info->GetMimeType()) : android::String8();
    return plugin.isEmpty() ? nullptr : mPlugins.GetPluginEngine(plugin)->ProcessInfo(uniqueId, info);
}

DrmInfoRecord* DrmManagerCore::AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) {
    DRM_ROUTED_LOCKS;
    const android::String8 plugin = request ? FindPluginByMime(request->GetMimeType()) : android::String8();
    return plugin.isEmpty() ? nullptr : mPlugins.GetPluginEngine(plugin)->AcquireInfo(uniqueId, request);
}

int32_t DrmManagerCore::SaveRights(int32_t uniqueId, const DrmRightsRecord& rights,
                                   const android::String8& rightsPath,
                                   const android::String8& contentPath) {
    DRM_ROUTED_LOCKS;
    const android::String8 plugin = FindPluginByMime(rights.GetMimeType());
    return plugin.isEmpty() ? kUnknownFailure
                            : mPlugins.GetPluginEngine(plugin)->SaveRights(uniqueId, rights, rightsPath,
                                                                           contentPath);
}

android::String8 DrmManagerCore::GetOriginalMimeType(int32_t uniqueId, const android::String8& path) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->GetOriginalMimeType(uniqueId, path) : android::String8();
}

int32_t DrmManagerCore::GetObjectType(int32_t uniqueId, const android::String8& path,
                                      const android::String8& mimeType) {
    DRM_ROUTED_LOCKS;
    const android::String8 plugin = FindPlugin(uniqueId, path, mimeType);
    return plugin.isEmpty() ? 0 : mPlugins.GetPluginEngine(plugin)->GetObjectType(uniqueId, path, mimeType);
}

// Also answers 1 when no plugin takes the path, so callers cannot tell that case from an engine
// that answers 1.
int32_t DrmManagerCore::CheckRightsStatus(int32_t uniqueId, const android::String8& path, int32_t action) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->CheckRightsStatus(uniqueId, path, action) : 1;
}

bool DrmManagerCore::ValidateAction(int32_t uniqueId, const android::String8& path, int32_t action,
                                    const DrmActionDescription& description) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->ValidateAction(uniqueId, path, action, description) : false;
}

int32_t DrmManagerCore::RemoveRights(int32_t uniqueId, const android::String8& path) {
    DRM_ROUTED_LOCKS;
    DrmPluginEngine* engine = EngineByPath(uniqueId, path);
    return engine ? engine->RemoveRights(uniqueId, path) : kUnknownFailure;
}

#undef DRM_ROUTED_LOCKS

// Open to root and the system uid only. Engines are asked in order until one fails: answers of 0
// and then 5 return 5, and a third engine is not asked, though the first has already removed its
// rights. With no plugins the result is kUnknownFailure.
int32_t DrmManagerCore::RemoveAllRights(const DrmCaller& caller, int32_t uniqueId) {
    if (caller.uid != 0 && caller.uid != kSystemUid) return kUnknownFailure;
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    int32_t result = kUnknownFailure;
    for (size_t i = 0; i < paths.size(); ++i) {
        result = mPlugins.GetPluginEngine(paths[i])->RemoveAllRights(uniqueId);
        if (result != 0) break;
    }
    return result;
}

// The caller owns *array and must free it with delete[]. Engines that answer null are skipped, so
// three plugins with one null give a count of 2. With a count of 0, *array is not written.
int32_t DrmManagerCore::GetAllSupportInfo(int32_t, int32_t* count, DrmPluginSupportInfo** array) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mManagerLock);
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    std::vector<DrmPluginSupportInfo> infos;
    for (size_t i = 0; i < paths.size(); ++i) {
        DrmPluginSupportInfo* info = mPlugins.GetPluginEngine(paths[i])->GetSupportInfo(0);
        if (info == nullptr) continue;
        infos.push_back(*info);
        delete info;
    }
    *count = static_cast<int32_t>(infos.size());
    if (!infos.empty()) {
        *array = new DrmPluginSupportInfo[infos.size()];
        for (size_t i = 0; i < infos.size(); ++i) (*array)[i] = infos[i];
    }
    return 0;
}

// Needs mConvertLock held. An unknown session and one owned by another process both give null.
DrmPluginEngine* DrmManagerCore::ConvertEngine(const DrmCaller& caller, int32_t convertId) const {
    const auto it = mConvertSessions.find(convertId);
    return it != mConvertSessions.end() && it->second.owner == caller ? it->second.engine : nullptr;
}

int32_t DrmManagerCore::OpenConvertSession(const DrmCaller& caller, int32_t uniqueId,
                                           const android::String8& mimeType) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mConvertLock);
    const android::String8 plugin = FindPluginByMime(mimeType);
    if (plugin.isEmpty() || !MayTake(caller, kConvertSessions)) return -1;
    DrmPluginEngine* engine = mPlugins.GetPluginEngine(plugin);
    const int32_t convertId = freshSessionId(mConvertSessions);
    // The session is recorded and counted only after the engine accepts it, so a refusal leaves
    // nothing to undo.
    if (engine->OpenConvertSession(uniqueId, convertId) != 0) return -1;
    mConvertSessions[convertId] = Session{engine, caller, uniqueId};
    Took(caller, kConvertSessions);
    return convertId;
}

DrmConvertedStatusRecord* DrmManagerCore::ConvertData(const DrmCaller& caller, int32_t uniqueId,
                                                      int32_t convertId, const DrmDataBuffer* input) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mConvertLock);
    DrmPluginEngine* engine = ConvertEngine(caller, convertId);
    return engine ? engine->ConvertData(uniqueId, convertId, input) : nullptr;
}

DrmConvertedStatusRecord* DrmManagerCore::CloseConvertSession(const DrmCaller& caller, int32_t uniqueId,
                                                              int32_t convertId) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mConvertLock);
    DrmPluginEngine* engine = ConvertEngine(caller, convertId);
    if (engine == nullptr) return nullptr;
    DrmConvertedStatusRecord* answer = engine->CloseConvertSession(uniqueId, convertId);
    // Forgotten whatever the engine answered, even null, so a convert session cannot be closed
    // twice.
    mConvertSessions.erase(convertId);
    Gave(caller, kConvertSessions);
    return answer;
}

// Offers one new handle to the engines in list order, and the first whose open returns 0 gets the
// session. The handle then belongs to the caller; if every engine refuses, it is deleted and null
// is returned.
template <typename Open>
DrmDecryptHandle* DrmManagerCore::OpenDecryptSession(const DrmCaller& caller, int32_t uniqueId, Open open) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mDecryptLock);
    if (!MayTake(caller, kDecryptSessions)) return nullptr;
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    auto* handle = new DrmDecryptHandle();
    // Set before the engines are tried, so that the accepting engine and mDecryptSessions know the
    // session by the same id.
    handle->decryptId = freshSessionId(mDecryptSessions);
    for (size_t i = 0; i < paths.size(); ++i) {
        DrmPluginEngine* engine = mPlugins.GetPluginEngine(paths[i]);
        if (open(engine, handle) == 0) {
            mDecryptSessions[handle->decryptId] = Session{engine, caller, uniqueId};
            Took(caller, kDecryptSessions);
            return handle;
        }
    }
    delete handle;
    return nullptr;
}

DrmDecryptHandle* DrmManagerCore::OpenDecryptSessionFd(const DrmCaller& caller, int32_t uniqueId, int fd,
                                                       int64_t offset, int64_t length) {
    // Capturing by reference is enough, as the lambda runs only inside OpenDecryptSession, before
    // this method returns.
    return OpenDecryptSession(caller, uniqueId, [&](DrmPluginEngine* engine, DrmDecryptHandle* handle) {
        return engine->OpenDecryptSessionFd(uniqueId, handle, fd, offset, length);
    });
}

DrmDecryptHandle* DrmManagerCore::OpenDecryptSessionUri(const DrmCaller& caller, int32_t uniqueId,
                                                        const char* uri) {
    return OpenDecryptSession(caller, uniqueId, [&](DrmPluginEngine* engine, DrmDecryptHandle* handle) {
        return engine->OpenDecryptSessionUri(uniqueId, handle, uri);
    });
}

// Needs mDecryptLock held. Only the id inside the handle is looked up, so it need not be the
// object that the open call returned, but the session must be the caller's own.
DrmPluginEngine* DrmManagerCore::DecryptEngine(const DrmCaller& caller, const DrmDecryptHandle* handle) const {
    if (handle == nullptr) return nullptr;
    const auto it = mDecryptSessions.find(handle->decryptId);
    return it != mDecryptSessions.end() && it->second.owner == caller ? it->second.engine : nullptr;
}

// Session calls: the tables shared, the decrypt lock across the engine call,
// the caller's own session only.
#define DRM_SESSION_ENGINE                                             \
    std::shared_lock<std::shared_mutex> tables(mTablesLock);           \
    std::lock_guard<std::mutex> decrypt(mDecryptLock);                 \
    DrmPluginEngine* engine = DecryptEngine(caller, handle)

int32_t DrmManagerCore::CloseDecryptSession(const DrmCaller& caller, int32_t uniqueId,
                                            DrmDecryptHandle* handle) {
    DRM_SESSION_ENGINE;
    if (engine == nullptr) return kUnknownFailure;
    // Copied before the engine gets the handle, so that the erase below does not read the handle
    // after that call.
    const int32_t decryptId = handle->decryptId;
    const int32_t status = engine->CloseDecryptSession(uniqueId, handle);
    // If the engine reports a failure, the session stays open and keeps counting against the uid's
    // limit, so the close can be tried again.
    if (status == 0) {
        mDecryptSessions.erase(decryptId);
        Gave(caller, kDecryptSessions);
    }
    return status;
}

int32_t DrmManagerCore::ConsumeRights(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                                      int32_t action, bool reserve) {
    DRM_SESSION_ENGINE;
    return engine ? engine->ConsumeRights(uniqueId, handle, action, reserve) : kUnknownFailure;
}

int32_t DrmManagerCore::SetPlaybackStatus(const DrmCaller& caller, int32_t uniqueId,
                                          DrmDecryptHandle* handle, int32_t playbackStatus,
                                          int64_t position) {
    DRM_SESSION_ENGINE;
    return engine ? engine->SetPlaybackStatus(uniqueId, handle, playbackStatus, position) : kUnknownFailure;
}

int32_t DrmManagerCore::InitDecryptUnit(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                                        int32_t unitId, const DrmDataBuffer* header) {
    DRM_SESSION_ENGINE;
    return engine ? engine->InitDecryptUnit(uniqueId, handle, unitId, header) : kUnknownFailure;
}

// One mDecryptLock serves every session: a slow engine call here holds up the others, but no
// session can be closed while one of its calls is running.
int32_t DrmManagerCore::Decrypt(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                                int32_t unitId, const DrmDataBuffer* input, DrmDataBuffer** output,
                                DrmDataBuffer* iv) {
    DRM_SESSION_ENGINE;
    return engine ? engine->Decrypt(uniqueId, handle, unitId, input, output, iv) : kUnknownFailure;
}

int32_t DrmManagerCore::FinalizeDecryptUnit(const DrmCaller& caller, int32_t uniqueId,
                                            DrmDecryptHandle* handle, int32_t unitId) {
    DRM_SESSION_ENGINE;
    return engine ? engine->FinalizeDecryptUnit(uniqueId, handle, unitId) : kUnknownFailure;
}

int32_t DrmManagerCore::ReadDecrypted(const DrmCaller& caller, int32_t uniqueId, DrmDecryptHandle* handle,
                                      void* buffer, int32_t byteCount, int64_t offset) {
    DRM_SESSION_ENGINE;
    return engine ? engine->ReadDecrypted(uniqueId, handle, buffer, byteCount, offset) : -1;
}

#undef DRM_SESSION_ENGINE

// Takes mListenerLock only, so an engine may report an event from inside a call that holds
// mTablesLock and mManagerLock. Events for an id without a listener are discarded.
void DrmManagerCore::OnInfo(const DrmEventRecord& event) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    const auto it = mListeners.find(event.GetUniqueId());
    if (it == mListeners.end() || mStopping) return;
    const std::shared_ptr<ListenerQueue> queue = it->second;
    // A full queue loses its oldest event to make room for the new one. Only the first loss is
    // logged here; the total is logged when the listener is removed.
    if (queue->events.size() >= kMaxQueuedEvents) {
        if (queue->dropped++ == 0) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "listener of unique id %d is behind, dropping its oldest events",
                                static_cast<int>(event.GetUniqueId()));
        }
        queue->events.pop_front();
    }
    queue->events.push_back(event);
    // At most one thread delivers from a queue, which keeps its events in order. A running thread
    // will find the event just added.
    if (queue->draining) return;
    try {
        std::thread([this, queue] { Drain(queue); }).detach();
    } catch (const std::system_error&) {
        // No thread now: the events wait for the next one to try again.
        return;
    }
    // Set after the thread has started, yet in time: Drain first waits for mListenerLock, which is
    // held here until both updates are done. If no thread could be started, neither is touched.
    queue->draining = true;
    ++mDrainers;
}

void DrmManagerCore::Drain(const std::shared_ptr<ListenerQueue>& queue) {
    pthread_setname_np(pthread_self(), "DrmEvents");
    std::unique_lock<std::mutex> lock(mListenerLock);
    // Ends when the queue is empty, the listener was removed or the core is stopping, each checked
    // under the lock.
    while (!queue->events.empty() && queue->listener != nullptr && !mStopping) {
        {
            const DrmEventRecord event = queue->events.front();
            queue->events.pop_front();
            // Own copies of the event and the listener, so the call can finish even if the
            // listener is replaced or removed meanwhile.
            const android::sp<IDrmServiceListener> listener = queue->listener;
            // Notify runs without the lock. Otherwise a slow listener would block OnInfo, and with
            // it any engine call that is reporting an event.
            lock.unlock();
            android::ScopedCallTimeout bound(mListenerDeadlineMs);
            listener->Notify(event);
            // The listener is let go here, before the lock.
        }
        lock.lock();
    }
    // Cleared under the same hold of the lock as the loop's last check, so an event added
    // afterwards sees false and starts a new thread rather than being left waiting.
    queue->draining = false;
    // The last touch of the core: its destructor waits for this.
    --mDrainers;
    // Signalled with the lock still held, so the waiting destructor cannot go on and destroy the
    // condition variable during this call.
    mDrainersDone.notify_all();
}

}  // namespace drm
