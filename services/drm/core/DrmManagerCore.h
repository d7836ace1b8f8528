#ifndef DRM_CORE_DRMMANAGERCORE_H
#define DRM_CORE_DRMMANAGERCORE_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <utils/String8.h>

#include "ipc/IDrmServiceListener.h"
#include "plugins/DrmPluginLoading.h"
#include "plugins/DrmPluginManager.h"

namespace drm {

// Who makes a request: ids, listeners and sessions belong to the process
// that created them.
struct DrmCaller {
    uid_t uid;
    pid_t pid;
    bool operator==(const DrmCaller& o) const { return uid == o.uid && pid == o.pid; }
};

// Routes clients' requests to the plug-in engines and keeps the clients'
// ids, listeners and sessions.
//
// Locks, always taken in this order: the plug-in tables (shared by readers,
// exclusive while installing or unloading); then one of the manager lock
// (ids, and every call routed by path or mime type), the decrypt lock or the
// convert lock; then the listener lock, which never covers a call out.
// Events are delivered by a thread of their own holding no core lock, each
// notification bounded by a call deadline, so a listener may call back into
// the service and a slow one only delays the others by that deadline.
class DrmManagerCore : public DrmInfoEventSink {
public:
    static constexpr int32_t kUnknownFailure = -2000;
    static constexpr int32_t kNativeBit = 0x1000;

    DrmManagerCore(const android::Vector<android::String8>& pluginDirectories, uid_t trustedOwner,
                   int64_t listenerDeadlineMs);
    ~DrmManagerCore() override;
    DrmManagerCore(const DrmManagerCore&) = delete;
    DrmManagerCore& operator=(const DrmManagerCore&) = delete;

    int32_t LoadAllPlugins();
    int32_t UnloadAllPlugins();

    // -1 when every id of the kind is in use.
    int32_t AllocateUniqueId(const DrmCaller& caller, bool isNative);
    bool OwnsUniqueId(const DrmCaller& caller, int32_t uniqueId) const;
    void ReleaseUniqueId(const DrmCaller& caller, int32_t uniqueId);
    void AttachClient(const DrmCaller& caller, int32_t uniqueId);
    void DetachClient(const DrmCaller& caller, int32_t uniqueId);
    // 0, or -1 for an id the caller does not own.
    int32_t SetListener(const DrmCaller& caller, int32_t uniqueId,
                        const android::sp<IDrmServiceListener>& listener);
    int32_t InstallPlugin(const DrmCaller& caller, int32_t uniqueId, const android::String8& path);
    // Everything a process that died still held.
    void ReclaimCaller(const DrmCaller& caller);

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
    };

    android::String8 FindPluginByPath(int32_t uniqueId, const android::String8& path);
    android::String8 FindPluginByMime(const android::String8& mimeType) const;
    android::String8 FindPlugin(int32_t uniqueId, const android::String8& path,
                                const android::String8& mimeType);
    DrmPluginEngine* EngineByPath(int32_t uniqueId, const android::String8& path);
    // The session's engine when the caller opened it; null otherwise.
    DrmPluginEngine* DecryptEngine(const DrmCaller& caller, const DrmDecryptHandle* handle) const;
    DrmPluginEngine* ConvertEngine(const DrmCaller& caller, int32_t convertId) const;
    template <typename Open>
    DrmDecryptHandle* OpenDecryptSession(const DrmCaller& caller, Open open);
    void DeliverEvents();

    mutable std::shared_mutex mTablesLock;
    DrmPluginManager mPlugins;
    DrmSupportInfoMap mSupportInfos;

    mutable std::mutex mManagerLock;
    std::map<int32_t, DrmCaller> mUniqueIds;

    mutable std::mutex mDecryptLock;
    std::map<int32_t, Session> mDecryptSessions;
    mutable std::mutex mConvertLock;
    std::map<int32_t, Session> mConvertSessions;

    std::mutex mListenerLock;
    std::map<int32_t, android::sp<IDrmServiceListener>> mListeners;

    const int64_t mListenerDeadlineMs;
    std::mutex mEventLock;
    std::condition_variable mEventReady;
    std::deque<DrmEventRecord> mEvents;
    bool mStopping = false;
    std::thread mDelivery;
};

}  // namespace drm

#endif
