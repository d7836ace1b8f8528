#ifndef DRM_PLUGINS_DRMPLUGINENGINE_H
#define DRM_PLUGINS_DRMPLUGINENGINE_H

#include <cstdint>

#include <utils/String8.h>

#include "records/DrmActionDescription.h"
#include "records/DrmConstraintsRecord.h"
#include "records/DrmConvertedStatusRecord.h"
#include "records/DrmDataBuffer.h"
#include "records/DrmDecryptHandle.h"
#include "records/DrmEventRecord.h"
#include "records/DrmInfoRecord.h"
#include "records/DrmInfoRequestRecord.h"
#include "records/DrmInfoStatusRecord.h"
#include "records/DrmMetadataRecord.h"
#include "records/DrmPluginSupportInfo.h"
#include "records/DrmRightsRecord.h"

namespace drm {

// Where an engine sends the info events it raises, on any thread.
class DrmInfoEventSink {
public:
    virtual ~DrmInfoEventSink() = default;
    virtual void OnInfo(const DrmEventRecord& event) = 0;
};

// What a plug-in library creates. Plug-ins are built apart from the service
// and call these slots by position, so the order of declaration is part of
// the interface: never reorder, insert or remove a slot. Every slot takes the
// client's unique id first. Records answered as pointers are new (or null)
// and belong to the caller.
class DrmPluginEngine {
public:
    virtual ~DrmPluginEngine() = default;

    virtual int32_t InitializeClient(int32_t uniqueId) = 0;
    virtual int32_t SetInfoListener(int32_t uniqueId, DrmInfoEventSink* sink) = 0;
    virtual int32_t TerminateClient(int32_t uniqueId) = 0;
    virtual DrmConstraintsRecord* GetConstraints(int32_t uniqueId, const android::String8& path,
                                                 int32_t action) = 0;
    virtual DrmMetadataRecord* GetMetadata(int32_t uniqueId, const android::String8& path) = 0;
    virtual bool CanHandle(int32_t uniqueId, const android::String8& path) = 0;
    virtual DrmInfoStatusRecord* ProcessInfo(int32_t uniqueId, const DrmInfoRecord* info) = 0;
    virtual DrmInfoRecord* AcquireInfo(int32_t uniqueId, const DrmInfoRequestRecord* request) = 0;
    virtual int32_t SaveRights(int32_t uniqueId, const DrmRightsRecord& rights,
                               const android::String8& rightsPath,
                               const android::String8& contentPath) = 0;
    virtual android::String8 GetOriginalMimeType(int32_t uniqueId, const android::String8& path) = 0;
    virtual int32_t GetObjectType(int32_t uniqueId, const android::String8& path,
                                  const android::String8& mimeType) = 0;
    virtual int32_t CheckRightsStatus(int32_t uniqueId, const android::String8& path,
                                      int32_t action) = 0;
    virtual int32_t ConsumeRights(int32_t uniqueId, DrmDecryptHandle* handle, int32_t action,
                                  bool reserve) = 0;
    virtual int32_t SetPlaybackStatus(int32_t uniqueId, DrmDecryptHandle* handle,
                                      int32_t playbackStatus, int64_t position) = 0;
    virtual bool ValidateAction(int32_t uniqueId, const android::String8& path, int32_t action,
                                const DrmActionDescription& description) = 0;
    virtual int32_t RemoveRights(int32_t uniqueId, const android::String8& path) = 0;
    virtual int32_t RemoveAllRights(int32_t uniqueId) = 0;
    virtual int32_t OpenConvertSession(int32_t uniqueId, int32_t convertId) = 0;
    virtual DrmConvertedStatusRecord* ConvertData(int32_t uniqueId, int32_t convertId,
                                                  const DrmDataBuffer* input) = 0;
    virtual DrmConvertedStatusRecord* CloseConvertSession(int32_t uniqueId, int32_t convertId) = 0;
    virtual DrmPluginSupportInfo* GetSupportInfo(int32_t uniqueId) = 0;
    virtual int32_t OpenDecryptSessionFd(int32_t uniqueId, DrmDecryptHandle* handle, int fd,
                                         int64_t offset, int64_t length) = 0;
    virtual int32_t OpenDecryptSessionUri(int32_t uniqueId, DrmDecryptHandle* handle,
                                          const char* uri) = 0;
    // The engine takes the handle over.
    virtual int32_t CloseDecryptSession(int32_t uniqueId, DrmDecryptHandle* handle) = 0;
    virtual int32_t InitDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                                    const DrmDataBuffer* header) = 0;
    // Plain bytes go into *output within its size; the engine may replace
    // the record *output points at.
    virtual int32_t Decrypt(int32_t uniqueId, DrmDecryptHandle* handle, int32_t unitId,
                            const DrmDataBuffer* input, DrmDataBuffer** output,
                            DrmDataBuffer* iv) = 0;
    virtual int32_t FinalizeDecryptUnit(int32_t uniqueId, DrmDecryptHandle* handle,
                                        int32_t unitId) = 0;
    // Bytes placed in buffer, at most byteCount; negative on failure.
    virtual int32_t ReadDecrypted(int32_t uniqueId, DrmDecryptHandle* handle, void* buffer,
                                  int32_t byteCount, int64_t offset) = 0;
};

// The two functions a plug-in library exports by the names "create" and
// "destroy".
using DrmPluginCreateFunction = DrmPluginEngine* (*)();
using DrmPluginDestroyFunction = void (*)(DrmPluginEngine*);

}  // namespace drm

#endif
