#ifndef DRM_RECORDS_DRMINFOSTATUSRECORD_H
#define DRM_RECORDS_DRMINFOSTATUSRECORD_H

#include <cstdint>

#include <utils/String8.h>

#include "records/DrmDataBuffer.h"

namespace drm {

// An engine's answer to processing info. A data buffer it carries, and that
// buffer's bytes, pass to the receiver with the record: the destructor leaves
// them alone, the receiver frees them (DrmFreeDataBuffer).
class DrmInfoStatusRecord {
public:
    DrmInfoStatusRecord(int32_t status, int32_t type, DrmDataBuffer* buffer, const android::String8& mime)
        : statusCode(status), infoType(type), data(buffer), mimeType(mime) {}
    virtual ~DrmInfoStatusRecord();

    int32_t statusCode;
    int32_t infoType;
    DrmDataBuffer* data;  // may be null
    android::String8 mimeType;
};

}  // namespace drm

#endif
