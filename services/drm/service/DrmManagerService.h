#ifndef DRM_SERVICE_DRMMANAGERSERVICE_H
#define DRM_SERVICE_DRMMANAGERSERVICE_H

#include <cstdint>
#include <memory>

#include <utils/String16.h>
#include <utils/Vector.h>

#include "core/DrmManagerCore.h"
#include "core/DrmProcessWatch.h"
#include "ipc/IDrmManagerService.h"

namespace drm {

// The manager core behind "drm.IDrmManagerService": each operation is the
// core's, made on behalf of the calling process, and only with a unique id
// that process holds (any other id gets the operation's failure answer,
// without an engine being asked). Every process holding an id or a session
// is watched, and what it held is reclaimed when it dies.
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

    // SetListener answers 0 whatever the core answered. The decrypt openings
    // give no handle, without asking the core, to a caller the decrypt rule
    // refuses.
    DRM_MANAGER_SERVICE_OPERATIONS(override)

private:
    class Watcher;

    std::unique_ptr<DrmManagerCore> mCore;
    // Destroyed first: its thread reclaims into the core.
    std::unique_ptr<Watcher> mWatcher;
};

// Publishes a new service as "drm.drmManager"; answers the registration's
// status.
android::status_t RegisterDrmManagerService(const android::Vector<android::String8>& pluginDirectories,
                                            uid_t trustedOwner, int64_t listenerDeadlineMs);

}  // namespace drm

#endif
