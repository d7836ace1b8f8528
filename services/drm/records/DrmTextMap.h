#ifndef DRM_RECORDS_DRMTEXTMAP_H
#define DRM_RECORDS_DRMTEXTMAP_H

#include <cstdint>

#include <utils/KeyedVector.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include "records/DrmKeyIterator.h"

namespace drm {

// Text-to-text map kept sorted by key in byte order; putting a key that is
// present replaces its value. The attribute, constraint and metadata maps.
class DrmTextMap : public DrmKeySource {
public:
    int32_t Count() const { return static_cast<int32_t>(mEntries.size()); }
    void Put(const android::String8& key, const android::String8& value) { mEntries.add(key, value); }
    // A copy of the value, or the empty text when the key is absent.
    android::String8 Get(const android::String8& key) const;
    // The stored value's characters, or null when the key is absent.
    const char* Find(const android::String8& key) const;
    const android::String8& ValueAt(int32_t index) const { return mEntries.valueAt(static_cast<size_t>(index)); }
    void Clear() { mEntries.clear(); }

    int32_t KeyCount() const override { return Count(); }
    const android::String8& KeyAt(int32_t index) const override { return mEntries.keyAt(static_cast<size_t>(index)); }

private:
    android::KeyedVector<android::String8, android::String8> mEntries;
};

// Texts in the order they were added.
class DrmTextList : public DrmKeySource {
public:
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    void Add(const android::String8& item) { mItems.push(item); }
    const android::Vector<android::String8>& Items() const { return mItems; }

    int32_t KeyCount() const override { return Count(); }
    const android::String8& KeyAt(int32_t index) const override { return mItems[static_cast<size_t>(index)]; }

private:
    android::Vector<android::String8> mItems;
};

// A record whose one field is a text map: what engines answer for constraints
// and metadata.
class DrmTextMapRecord {
public:
    DrmTextMapRecord();
    virtual ~DrmTextMapRecord();

    int32_t GetCount() const { return mMap.Count(); }
    // Adds or replaces an entry; answers 0.
    int32_t Put(const android::String8& key, const android::String8& value);
    // The value's zero-terminated characters, or null for an absent or null
    // key. Valid while the record lives and the key is not put again.
    const char* GetValue(const android::String8* key) const;
    // The keys in byte order.
    DrmKeyIterator Keys() const { return DrmKeyIterator(&mMap); }

private:
    DrmTextMap mMap;
};

}  // namespace drm

#endif
