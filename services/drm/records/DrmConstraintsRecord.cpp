/*
 * Defines the key texts under which engines can file constraints in the inherited text map. They
 * are objects built during static initialization, whose order across source files is not fixed, so
 * static initializers elsewhere must not rely on them.
 */
#include "records/DrmConstraintsRecord.h"

namespace drm {

const android::String8 DrmConstraintsRecord::MAX_REPEAT_COUNT("max_repeat_count");
const android::String8 DrmConstraintsRecord::REMAINING_REPEAT_COUNT("remaining_repeat_count");
const android::String8 DrmConstraintsRecord::LICENSE_START_TIME("license_start_time");
const android::String8 DrmConstraintsRecord::LICENSE_EXPIRY_TIME("license_expiry_time");
const android::String8 DrmConstraintsRecord::LICENSE_AVAILABLE_TIME("license_available_time");
const android::String8 DrmConstraintsRecord::EXTENDED_METADATA("extended_metadata");
const android::String8 DrmConstraintsRecord::IS_AUTO_USE("is_auto_use");
const android::String8 DrmConstraintsRecord::RIGHTS_COUNT("rights_count");

DrmConstraintsRecord::DrmConstraintsRecord() = default;

DrmConstraintsRecord::~DrmConstraintsRecord() = default;

}  // namespace drm
