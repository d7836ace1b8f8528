#ifndef DRM_SERVICE_DRMMANAGERSERVICE_H
#define DRM_SERVICE_DRMMANAGERSERVICE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <utils/String16.h>
#include <utils/Vector.h>

#include "core/DrmManagerCore.h"
#include "ipc/IDrmManagerService.h"

namespace drm {

// The manager core behind "drm.IDrmManagerService": each operation is the
// core's, made on behalf of the calling process.
class DrmManagerService : public BnDrmManagerService {
public:
    // Loads the plug-ins of the directories.
    DrmManagerService(const android::Vector<android::String8>& pluginDirectories, uid_t trustedOwner,
                      int64_t listenerDeadlineMs);
    ~DrmManagerService() override;

    android::status_t dump(int fd, const android::Vector<android::String16>& args) override;

    // The calling uid may open decrypt sessions: a trusted uid, or an
    // application's (above 10000).
    bool IsDecryptCallerAllowed() const;

    DrmManagerCore& Core() { return *mCore; }

    // SetListener answers 0 whatever the core answered; a listener in another
    // process is watched, so that its process's death frees what it held.
    // The decrypt openings give no handle, without asking the core, to a
    // caller the decrypt rule refuses.
    DRM_MANAGER_SERVICE_OPERATIONS(override)

private:
    class ClientDeath;

    void WatchClient(const android::sp<android::IBinder>& binder, const DrmCaller& caller);

    std::unique_ptr<DrmManagerCore> mCore;
    std::mutex mWatchLock;
    std::vector<android::sp<ClientDeath>> mWatches;
};

// Publishes a new service as "drm.drmManager"; answers the registration's
// status.
android::status_t RegisterDrmManagerService(const android::Vector<android::String8>& pluginDirectories,
                                            uid_t trustedOwner, int64_t listenerDeadlineMs);

}  // namespace drm

#endif
