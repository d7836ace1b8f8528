#ifndef DRM_RECORDS_DRMCONSTRAINTSRECORD_H
#define DRM_RECORDS_DRMCONSTRAINTSRECORD_H

#include <utils/String8.h>

#include "records/DrmTextMap.h"

namespace drm {

// The constraints an engine reports for content and an action. The service
// passes on whatever keys the engine put; the constants are for engines.
class DrmConstraintsRecord : public DrmTextMapRecord {
public:
    static const android::String8 MAX_REPEAT_COUNT;        // "max_repeat_count"
    static const android::String8 REMAINING_REPEAT_COUNT;  // "remaining_repeat_count"
    static const android::String8 LICENSE_START_TIME;      // "license_start_time"
    static const android::String8 LICENSE_EXPIRY_TIME;     // "license_expiry_time"
    static const android::String8 LICENSE_AVAILABLE_TIME;  // "license_available_time"
    static const android::String8 EXTENDED_METADATA;       // "extended_metadata"
    static const android::String8 IS_AUTO_USE;             // "is_auto_use"
    static const android::String8 RIGHTS_COUNT;            // "rights_count"

    DrmConstraintsRecord();
    ~DrmConstraintsRecord() override;
};

}  // namespace drm

#endif
