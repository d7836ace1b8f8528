/*
 * Builds info records and stores their attributes. Copying the buffer copies its pointer, not the
 * bytes, so the array must outlive its readers.
 */
#include "records/DrmInfoRecord.h"

namespace drm {

DrmInfoRecord::DrmInfoRecord(int32_t infoType, const DrmDataBuffer& data, const android::String8& mimeType)
    : mInfoType(infoType), mData(data), mMimeType(mimeType) {}

DrmInfoRecord::~DrmInfoRecord() = default;

int32_t DrmInfoRecord::Put(const android::String8& key, const android::String8& value) {
    mAttributes.Put(key, value);
    return 0;
}

}  // namespace drm
