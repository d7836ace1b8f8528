#ifndef DRM_RECORDS_DRMINFOREQUESTRECORD_H
#define DRM_RECORDS_DRMINFOREQUESTRECORD_H

#include <cstdint>

#include <utils/String8.h>

#include "records/DrmKeyIterator.h"
#include "records/DrmTextMap.h"

namespace drm {

// A client's request for info from the engine that serves its mime type.
class DrmInfoRequestRecord {
public:
    // Attribute keys that clients commonly send.
    static const android::String8 ACCOUNT_ID;       // "account_id"
    static const android::String8 SUBSCRIPTION_ID;  // "subscription_id"

    DrmInfoRequestRecord(int32_t infoType, const android::String8& mimeType);
    virtual ~DrmInfoRequestRecord();

    int32_t GetInfoType() const { return mInfoType; }
    android::String8 GetMimeType() const { return mMimeType; }

    // Adds or replaces an attribute; answers 0.
    int32_t Put(const android::String8& key, const android::String8& value);
    // For the engine that serves the request: the attributes as put.
    int32_t GetCount() const { return mAttributes.Count(); }
    android::String8 Get(const android::String8& key) const { return mAttributes.Get(key); }
    DrmKeyIterator Keys() const { return DrmKeyIterator(&mAttributes); }

private:
    int32_t mInfoType;
    android::String8 mMimeType;
    DrmTextMap mAttributes;
};

}  // namespace drm

#endif
