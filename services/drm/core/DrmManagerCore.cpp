#include "core/DrmManagerCore.h"

#include <strings.h>
#include <sys/random.h>

#include <binder/IPCThreadState.h>

namespace drm {

namespace {

constexpr uid_t kSystemUid = 1000;
constexpr int32_t kIdsPerKind = 0x1000;

// Ids come from the kernel's generator: never seeded from the time, so
// nobody can guess another client's id or session.
uint32_t unguessable() {
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return value;
}

// A positive session id not yet in the map.
template <typename Map>
int32_t freshSessionId(const Map& sessions) {
    for (;;) {
        const int32_t id = static_cast<int32_t>(unguessable() & 0x7FFFFFFFu);
        if (id != 0 && sessions.find(id) == sessions.end()) return id;
    }
}

}  // namespace

DrmManagerCore::DrmManagerCore(const android::Vector<android::String8>& pluginDirectories,
                               uid_t trustedOwner, int64_t listenerDeadlineMs)
    : mPlugins(pluginDirectories, trustedOwner),
      mListenerDeadlineMs(listenerDeadlineMs),
      mDelivery([this] { DeliverEvents(); }) {}

DrmManagerCore::~DrmManagerCore() {
    {
        std::lock_guard<std::mutex> lock(mEventLock);
        mStopping = true;
    }
    mEventReady.notify_all();
    mDelivery.join();
    UnloadAllPlugins();
}

int32_t DrmManagerCore::LoadAllPlugins() {
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    return drm::LoadAllPlugins(mPlugins, mSupportInfos);
}

int32_t DrmManagerCore::UnloadAllPlugins() {
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    {
        std::lock_guard<std::mutex> lock(mDecryptLock);
        mDecryptSessions.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mConvertLock);
        mConvertSessions.clear();
    }
    mPlugins.UnloadAllPlugins();
    mSupportInfos.clear();
    return 0;
}

int32_t DrmManagerCore::AllocateUniqueId(const DrmCaller& caller, bool isNative) {
    std::lock_guard<std::mutex> lock(mManagerLock);
    const int32_t base = isNative ? kNativeBit : 0;
    // A random start, then the next free id: bounded even when nearly full.
    const int32_t start = static_cast<int32_t>(unguessable() & 0xFFFu);
    for (int32_t step = 0; step < kIdsPerKind; ++step) {
        const int32_t id = base | ((start + step) & 0xFFF);
        if (mUniqueIds.find(id) == mUniqueIds.end()) {
            mUniqueIds[id] = caller;
            return id;
        }
    }
    return -1;
}

bool DrmManagerCore::OwnsUniqueId(const DrmCaller& caller, int32_t uniqueId) const {
    std::lock_guard<std::mutex> lock(mManagerLock);
    const auto it = mUniqueIds.find(uniqueId);
    return it != mUniqueIds.end() && it->second == caller;
}

void DrmManagerCore::ReleaseUniqueId(const DrmCaller& caller, int32_t uniqueId) {
    std::lock_guard<std::mutex> lock(mManagerLock);
    const auto it = mUniqueIds.find(uniqueId);
    if (it != mUniqueIds.end() && it->second == caller) mUniqueIds.erase(it);
}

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

int32_t DrmManagerCore::SetListener(const DrmCaller& caller, int32_t uniqueId,
                                    const android::sp<IDrmServiceListener>& listener) {
    if (!OwnsUniqueId(caller, uniqueId)) return -1;
    std::lock_guard<std::mutex> lock(mListenerLock);
    if (listener != nullptr) {
        mListeners[uniqueId] = listener;
    } else {
        mListeners.erase(uniqueId);
    }
    return 0;
}

int32_t DrmManagerCore::InstallPlugin(const DrmCaller& caller, int32_t uniqueId,
                                      const android::String8& path) {
    std::unique_lock<std::shared_mutex> tables(mTablesLock);
    return drm::InstallPlugin(mPlugins, mSupportInfos, caller.uid, uniqueId, path, this);
}

void DrmManagerCore::ReclaimCaller(const DrmCaller& caller) {
    std::vector<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(mManagerLock);
        for (const auto& entry : mUniqueIds) {
            if (entry.second == caller) ids.push_back(entry.first);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mListenerLock);
        for (int32_t id : ids) mListeners.erase(id);
    }
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    {
        std::lock_guard<std::mutex> lock(mDecryptLock);
        for (auto it = mDecryptSessions.begin(); it != mDecryptSessions.end();) {
            if (!(it->second.owner == caller)) {
                ++it;
                continue;
            }
            auto* handle = new DrmDecryptHandle();
            handle->decryptId = it->first;
            it->second.engine->CloseDecryptSession(ids.empty() ? 0 : ids.front(), handle);
            it = mDecryptSessions.erase(it);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mConvertLock);
        for (auto it = mConvertSessions.begin(); it != mConvertSessions.end();) {
            if (!(it->second.owner == caller)) {
                ++it;
                continue;
            }
            delete it->second.engine->CloseConvertSession(ids.empty() ? 0 : ids.front(), it->first);
            it = mConvertSessions.erase(it);
        }
    }
    std::lock_guard<std::mutex> lock(mManagerLock);
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    for (int32_t id : ids) {
        for (size_t i = 0; i < paths.size(); ++i) mPlugins.GetPluginEngine(paths[i])->TerminateClient(id);
        mUniqueIds.erase(id);
    }
}

android::String8 DrmManagerCore::FindPluginByPath(int32_t uniqueId, const android::String8& path) {
    const android::String8 extension = path.getPathExtension();
    for (size_t i = 0; i < mSupportInfos.size(); ++i) {
        if (!mSupportInfos.keyAt(i).IsSupportedFileSuffix(extension)) continue;
        const android::String8& plugin = mSupportInfos.valueAt(i);
        if (mPlugins.GetPluginEngine(plugin)->CanHandle(uniqueId, path)) return plugin;
    }
    return android::String8();
}

android::String8 DrmManagerCore::FindPluginByMime(const android::String8& mimeType) const {
    if (mimeType.isEmpty()) return android::String8();
    for (size_t i = 0; i < mSupportInfos.size(); ++i) {
        if (mSupportInfos.keyAt(i).IsSupportedMimeType(mimeType)) return mSupportInfos.valueAt(i);
    }
    return android::String8();
}

android::String8 DrmManagerCore::FindPlugin(int32_t uniqueId, const android::String8& path,
                                            const android::String8& mimeType) {
    return mimeType.isEmpty() ? FindPluginByPath(uniqueId, path) : FindPluginByMime(mimeType);
}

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

DrmPluginEngine* DrmManagerCore::ConvertEngine(const DrmCaller& caller, int32_t convertId) const {
    const auto it = mConvertSessions.find(convertId);
    return it != mConvertSessions.end() && it->second.owner == caller ? it->second.engine : nullptr;
}

int32_t DrmManagerCore::OpenConvertSession(const DrmCaller& caller, int32_t uniqueId,
                                           const android::String8& mimeType) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mConvertLock);
    const android::String8 plugin = FindPluginByMime(mimeType);
    if (plugin.isEmpty()) return -1;
    DrmPluginEngine* engine = mPlugins.GetPluginEngine(plugin);
    const int32_t convertId = freshSessionId(mConvertSessions);
    if (engine->OpenConvertSession(uniqueId, convertId) != 0) return -1;
    mConvertSessions[convertId] = Session{engine, caller};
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
    mConvertSessions.erase(convertId);
    return answer;
}

template <typename Open>
DrmDecryptHandle* DrmManagerCore::OpenDecryptSession(const DrmCaller& caller, Open open) {
    std::shared_lock<std::shared_mutex> tables(mTablesLock);
    std::lock_guard<std::mutex> lock(mDecryptLock);
    const android::Vector<android::String8> paths = mPlugins.GetPathList();
    auto* handle = new DrmDecryptHandle();
    handle->decryptId = freshSessionId(mDecryptSessions);
    for (size_t i = 0; i < paths.size(); ++i) {
        DrmPluginEngine* engine = mPlugins.GetPluginEngine(paths[i]);
        if (open(engine, handle) == 0) {
            mDecryptSessions[handle->decryptId] = Session{engine, caller};
            return handle;
        }
    }
    delete handle;
    return nullptr;
}

DrmDecryptHandle* DrmManagerCore::OpenDecryptSessionFd(const DrmCaller& caller, int32_t uniqueId, int fd,
                                                       int64_t offset, int64_t length) {
    return OpenDecryptSession(caller, [&](DrmPluginEngine* engine, DrmDecryptHandle* handle) {
        return engine->OpenDecryptSessionFd(uniqueId, handle, fd, offset, length);
    });
}

DrmDecryptHandle* DrmManagerCore::OpenDecryptSessionUri(const DrmCaller& caller, int32_t uniqueId,
                                                        const char* uri) {
    return OpenDecryptSession(caller, [&](DrmPluginEngine* engine, DrmDecryptHandle* handle) {
        return engine->OpenDecryptSessionUri(uniqueId, handle, uri);
    });
}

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
    const int32_t decryptId = handle->decryptId;
    const int32_t status = engine->CloseDecryptSession(uniqueId, handle);
    if (status == 0) mDecryptSessions.erase(decryptId);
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

void DrmManagerCore::OnInfo(const DrmEventRecord& event) {
    {
        std::lock_guard<std::mutex> lock(mEventLock);
        mEvents.push_back(event);
    }
    mEventReady.notify_one();
}

void DrmManagerCore::DeliverEvents() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mEventLock);
        mEventReady.wait(lock, [this] { return mStopping || !mEvents.empty(); });
        if (mEvents.empty()) return;
        const DrmEventRecord event = mEvents.front();
        mEvents.pop_front();
        lock.unlock();

        android::sp<IDrmServiceListener> listener;
        {
            std::lock_guard<std::mutex> listeners(mListenerLock);
            const auto it = mListeners.find(event.GetUniqueId());
            if (it != mListeners.end()) listener = it->second;
        }
        if (listener == nullptr) continue;
        android::ScopedCallTimeout bound(mListenerDeadlineMs);
        listener->Notify(event);
    }
}

}  // namespace drm
