/*
 * A request is filled with attributes through Put and then read by an engine through Get or Keys,
 * all from the one text map it holds.
 */
#include "records/DrmInfoRequestRecord.h"

namespace drm {

const android::String8 DrmInfoRequestRecord::ACCOUNT_ID("account_id");
const android::String8 DrmInfoRequestRecord::SUBSCRIPTION_ID("subscription_id");

DrmInfoRequestRecord::DrmInfoRequestRecord(int32_t infoType, const android::String8& mimeType)
    : mInfoType(infoType), mMimeType(mimeType) {}

DrmInfoRequestRecord::~DrmInfoRequestRecord() = default;

int32_t DrmInfoRequestRecord::Put(const android::String8& key, const android::String8& value) {
    // The map's Put answers nothing, so there is no failure to report and the answer is fixed.
    mAttributes.Put(key, value);
    return 0;
}

}  // namespace drm
