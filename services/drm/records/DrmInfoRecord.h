#ifndef DRM_RECORDS_DRMINFORECORD_H
#define DRM_RECORDS_DRMINFORECORD_H

#include <cstdint>

#include <utils/String8.h>

#include "records/DrmDataBuffer.h"
#include "records/DrmKeyIterator.h"
#include "records/DrmTextMap.h"

namespace drm {

// Info a client hands over for processing, or info an engine answers to a
// request. The data buffer is held by value; its bytes are never freed here
// (those of acquired info are the receiver's to free).
class DrmInfoRecord {
public:
    DrmInfoRecord(int32_t infoType, const DrmDataBuffer& data, const android::String8& mimeType);
    virtual ~DrmInfoRecord();

    int32_t GetInfoType() const { return mInfoType; }
    const DrmDataBuffer& GetData() const { return mData; }
    android::String8 GetMimeType() const { return mMimeType; }
    int32_t GetCount() const { return mAttributes.Count(); }

    // Adds or replaces an attribute; answers 0.
    int32_t Put(const android::String8& key, const android::String8& value);
    // A copy of the attribute's value, or the empty text when it is absent.
    android::String8 Get(const android::String8& key) const { return mAttributes.Get(key); }
    // The attribute keys in byte order.
    DrmKeyIterator Keys() const { return DrmKeyIterator(&mAttributes); }

private:
    int32_t mInfoType;
    DrmDataBuffer mData;
    android::String8 mMimeType;
    DrmTextMap mAttributes;
};

}  // namespace drm

#endif
