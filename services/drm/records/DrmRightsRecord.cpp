/*
 * Copies the request's fields at construction; the bytes behind the buffer are not copied, so they
 * must outlive the record's use.
 */
#include "records/DrmRightsRecord.h"

namespace drm {

DrmRightsRecord::DrmRightsRecord(const DrmDataBuffer& data, const android::String8& mimeType,
                                 const android::String8& accountId, const android::String8& subscriptionId)
    : mData(data), mMimeType(mimeType), mAccountId(accountId), mSubscriptionId(subscriptionId) {}

DrmRightsRecord::~DrmRightsRecord() = default;

}  // namespace drm
