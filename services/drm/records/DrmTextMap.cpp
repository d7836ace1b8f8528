/*
 * Looks texts up by key for the records built on a text map. Get and Find differ in that only Find
 * tells an absent key from an empty value.
 */
#include "records/DrmTextMap.h"

namespace drm {

android::String8 DrmTextMap::Get(const android::String8& key) const {
    // indexOfKey answers a negative number for an absent key, so the sign is checked before the
    // cast to size_t.
    const ssize_t i = mEntries.indexOfKey(key);
    return i < 0 ? android::String8() : mEntries.valueAt(static_cast<size_t>(i));
}

const char* DrmTextMap::Find(const android::String8& key) const {
    const ssize_t i = mEntries.indexOfKey(key);
    return i < 0 ? nullptr : mEntries.valueAt(static_cast<size_t>(i)).string();
}

DrmTextMapRecord::DrmTextMapRecord() = default;

DrmTextMapRecord::~DrmTextMapRecord() = default;

int32_t DrmTextMapRecord::Put(const android::String8& key, const android::String8& value) {
    mMap.Put(key, value);
    return 0;
}

const char* DrmTextMapRecord::GetValue(const android::String8* key) const {
    return key == nullptr ? nullptr : mMap.Find(*key);
}

}  // namespace drm
