#ifndef DRM_SERVICE_DRMMANAGERSERVICE_H
#define DRM_SERVICE_DRMMANAGERSERVICE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "core/DrmManagerCore.h"

namespace drm {

// The binder face of the manager core, "drm.IDrmManagerService": reads each
// request, hands it to the core on behalf of the calling process and writes
// the answer. Lengths a client or an engine names are checked against what is
// really there; a request with a bad length is answered BAD_VALUE with an
// empty reply.
class DrmManagerService : public android::BBinder {
public:
    enum {
        DRM_TXN_ALLOCATE_UNIQUE_ID = 1,
        DRM_TXN_RELEASE_UNIQUE_ID,
        DRM_TXN_ATTACH_CLIENT,
        DRM_TXN_DETACH_CLIENT,
        DRM_TXN_SET_LISTENER,
        DRM_TXN_INSTALL_PLUGIN,
        DRM_TXN_GET_CONSTRAINTS,
        DRM_TXN_GET_METADATA,
        DRM_TXN_CAN_HANDLE,
        DRM_TXN_PROCESS_INFO,
        DRM_TXN_ACQUIRE_INFO,
        DRM_TXN_SAVE_RIGHTS,
        DRM_TXN_GET_ORIGINAL_MIME_TYPE,
        DRM_TXN_GET_OBJECT_TYPE,
        DRM_TXN_CHECK_RIGHTS_STATUS,
        DRM_TXN_CONSUME_RIGHTS,
        DRM_TXN_SET_PLAYBACK_STATUS,
        DRM_TXN_VALIDATE_ACTION,
        DRM_TXN_REMOVE_RIGHTS,
        DRM_TXN_REMOVE_ALL_RIGHTS,
        DRM_TXN_OPEN_CONVERT_SESSION,
        DRM_TXN_CONVERT_DATA,
        DRM_TXN_CLOSE_CONVERT_SESSION,
        DRM_TXN_GET_ALL_SUPPORT_INFO,
        DRM_TXN_OPEN_DECRYPT_SESSION_FD,
        DRM_TXN_OPEN_DECRYPT_SESSION_URI,
        DRM_TXN_CLOSE_DECRYPT_SESSION,
        DRM_TXN_INIT_DECRYPT_UNIT,
        DRM_TXN_DECRYPT,
        DRM_TXN_FINALIZE_DECRYPT_UNIT,
        DRM_TXN_READ_DECRYPTED,
    };

    // The largest output a client may ask codes 29 and 31 to produce.
    static constexpr int32_t kMaxOutputSize = 1 << 20;

    static const android::String16 descriptor;

    // Loads the plug-ins of the directories.
    DrmManagerService(const android::Vector<android::String8>& pluginDirectories, uid_t trustedOwner,
                      int64_t listenerDeadlineMs);
    ~DrmManagerService() override;

    const android::String16& getInterfaceDescriptor() const override;
    android::status_t dump(int fd, const android::Vector<android::String16>& args) override;

    // The calling uid may open decrypt sessions: a trusted uid, or an
    // application's (above 10000).
    bool IsDecryptCallerAllowed() const;

    DrmManagerCore& Core() { return *mCore; }

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

private:
    class ClientDeath;

    android::status_t Serve(uint32_t code, const android::Parcel& data, android::Parcel* reply);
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
