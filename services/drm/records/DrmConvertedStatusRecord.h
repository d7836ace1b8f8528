#ifndef DRM_RECORDS_DRMCONVERTEDSTATUSRECORD_H
#define DRM_RECORDS_DRMCONVERTEDSTATUSRECORD_H

#include <cstdint>

#include "records/DrmDataBuffer.h"

namespace drm {

// An engine's answer to converting data or closing a convert session. The
// converted data, when there is any, passes to the receiver with its bytes:
// the destructor leaves them alone, the receiver frees them (DrmFreeDataBuffer).
class DrmConvertedStatusRecord {
public:
    DrmConvertedStatusRecord(int32_t status, DrmDataBuffer* converted, int32_t at)
        : statusCode(status), convertedData(converted), offset(at) {}
    virtual ~DrmConvertedStatusRecord();

    int32_t statusCode;
    DrmDataBuffer* convertedData;  // may be null
    int32_t offset;
};

}  // namespace drm

#endif
