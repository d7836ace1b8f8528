#ifndef DRM_RECORDS_DRMRIGHTSRECORD_H
#define DRM_RECORDS_DRMRIGHTSRECORD_H

#include <utils/String8.h>

#include "records/DrmDataBuffer.h"

namespace drm {

// Rights a client asks to have saved. The data buffer is held by value and
// points at bytes the record does not own.
class DrmRightsRecord {
public:
    DrmRightsRecord(const DrmDataBuffer& data, const android::String8& mimeType,
                    const android::String8& accountId, const android::String8& subscriptionId);
    virtual ~DrmRightsRecord();

    // Chooses the plug-in that saves the rights.
    android::String8 GetMimeType() const { return mMimeType; }
    // For the engine that saves them.
    const DrmDataBuffer& GetData() const { return mData; }
    android::String8 GetAccountId() const { return mAccountId; }
    android::String8 GetSubscriptionId() const { return mSubscriptionId; }

private:
    DrmDataBuffer mData;
    android::String8 mMimeType;
    android::String8 mAccountId;
    android::String8 mSubscriptionId;
};

}  // namespace drm

#endif
