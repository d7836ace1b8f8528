#ifndef DRM_IPC_IDRMMANAGERSERVICE_H
#define DRM_IPC_IDRMMANAGERSERVICE_H

#include <cstdint>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/String8.h>

#include "ipc/IDrmServiceListener.h"
#include "records/DrmActionDescription.h"
#include "records/DrmConstraintsRecord.h"
#include "records/DrmConvertedStatusRecord.h"
#include "records/DrmDataBuffer.h"
#include "records/DrmDecryptHandle.h"
#include "records/DrmInfoRecord.h"
#include "records/DrmInfoRequestRecord.h"
#include "records/DrmInfoStatusRecord.h"
#include "records/DrmMetadataRecord.h"
#include "records/DrmPluginSupportInfo.h"
#include "records/DrmRightsRecord.h"

// The 31 operations in transaction order; TAIL is "= 0" in the interface
// and "override" in the classes that implement it.
#define DRM_MANAGER_SERVICE_OPERATIONS(TAIL) \
    virtual int32_t AllocateUniqueId(bool isNative) TAIL; \
    virtual void ReleaseUniqueId(int32_t uniqueId) TAIL; \
    virtual void AttachClient(int32_t uniqueId) TAIL; \
    virtual void DetachClient(int32_t uniqueId) TAIL; \
    virtual int32_t SetListener(int32_t uniqueId, const android::sp<IDrmServiceListener>& listener) TAIL; \
    virtual int32_t InstallPlugin(int32_t uniqueId, const android::String8& path) TAIL; \
    virtual DrmConstraintsRecord* GetConstraints(int32_t uniqueId, const android::String8& path, \
                                                 int32_t action) TAIL; \
    virtual DrmMetadataRecord* GetMetadata(int32_t uniqueId, const android::String8& path) TAIL; \
    virtual bool CanHandle(int32_t uniqueId, const android::String8& path, const android::String8& mimeType) TAIL; \
    virtual DrmInfoStatusRecord* ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) TAIL; \
    virtual DrmInfoRecord* AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) TAIL; \
    virtual int32_t SaveRights(int32_t uniqueId, const DrmRightsRecord& rights, const android::String8& rightsPath, \
                               const android::String8& contentPath) TAIL; \
    virtual android::String8 GetOriginalMimeType(int32_t uniqueId, const android::String8& path) TAIL; \
    virtual int32_t GetObjectType(int32_t uniqueId, const android::String8& path, \
                                  const android::String8& mimeType) TAIL; \
    virtual int32_t CheckRightsStatus(int32_t uniqueId, const android::String8& path, int32_t action) TAIL; \
    virtual int32_t ConsumeRights(int32_t uniqueId, DrmDecryptHandle* handle, int32_t action, bool reserve) TAIL; \
    virtual int32_t SetPlaybackStatus(int32_t uniqueId, DrmDecryptHandle* handle, int32_t playbackStatus, \
                                      int64_t position) TAIL; \
    virtual bool ValidateAction(int32_t uniqueId, const android::String8& path, int32_t action, \
                                const DrmActionDescription& description) TAIL; \
    virtual int32_t RemoveRights(int32_t uniqueId, const android::String8& path) TAIL; \
    virtual int32_t RemoveAllRights(int32_t uniqueId) TAIL; \
    virtual int32_t OpenConvertSession(int32_t uniqueId, const android::String8& mimeType) TAIL; \
    virtual DrmConvertedStatusRecord* ConvertData(int32_t uniqueId, int32_t convertId, \
                                                  const DrmDataBuffer* input) TAIL; \
    virtual DrmConvertedStatusRecord* CloseConvertSession(int32_t uniqueId, int32_t convertId) TAIL; \
    virtual int32_t GetAllSupportInfo(int32_t uniqueId, int32_t* count, DrmPluginSupportInfo** array) TAIL; \
    virtual DrmDecryptHandle* OpenDecryptSessionFd(int32_t uniqueId, int fd, int64_t offset, int64_t length) TAIL; \
    virtual DrmDecryptHandle* OpenDecryptSessionUri(int32_t uniqueId, const char* uri) TAIL; \
    virtual int32_t CloseDecryptSession(int32_t uniqueId, DrmDecryptHandle* handle) TAIL; \
    virtual int32_t InitDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId, \
                                    const DrmDataBuffer* header) TAIL; \
    virtual int32_t Decrypt(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId, const DrmDataBuffer* input, \
                            DrmDataBuffer** output, DrmDataBuffer* iv) TAIL; \
    virtual int32_t FinalizeDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId) TAIL; \
    virtual int32_t ReadDecrypted(int32_t uniqueId, DrmDecryptHandle* handle, void* buffer, int32_t byteCount, \
                                  int64_t offset) TAIL;

namespace drm {

// The manager's binder interface, "drm.IDrmManagerService". The service
// implements it over the core; a client process holds a BpDrmManagerService
// that sends each call as a transaction.
//
// Ownership: every record an operation answers (and, for AcquireInfo, the
// info's data array; for status records, their data buffer and its bytes)
// belongs to the caller. CloseDecryptSession takes the handle when it
// answers 0 and leaves it to the caller otherwise. GetAllSupportInfo's array
// is new[]-allocated (null when the count is 0). For Decrypt,
// (*output)->length is the room in (*output)->data and, on return, the
// number of bytes produced; the serving side may replace *output.
class IDrmManagerService : public android::IInterface {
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

    // The largest output a client may ask Decrypt and ReadDecrypted to
    // produce.
    static constexpr int32_t kMaxOutputSize = 1 << 20;

    DECLARE_META_INTERFACE(DrmManagerService)

    DRM_MANAGER_SERVICE_OPERATIONS(= 0)
};

// The serving side: reads each request, calls the operation and writes the
// answer. A request with a bad length is answered BAD_VALUE with an empty
// reply; lengths an operation reports are checked against the arrays it was
// given before anything is written.
class BnDrmManagerService : public android::BnInterface<IDrmManagerService> {
protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

private:
    android::status_t Serve(uint32_t code, const android::Parcel& data, android::Parcel* reply);
    android::status_t ServeOnHandle(uint32_t code, const android::Parcel& data, android::Parcel* reply);
    android::status_t ServeDecrypt(int32_t uniqueId, DrmDecryptHandle* handle, const android::Parcel& data,
                                   android::Parcel* reply);
};

}  // namespace drm

#endif
