#ifndef DRM_RECORDS_DRMKEYITERATOR_H
#define DRM_RECORDS_DRMKEYITERATOR_H

#include <cstdint>

#include <utils/String8.h>

namespace drm {

// What a DrmKeyIterator walks: a counted run of texts (the keys of a map in
// key order, or the items of a list in list order).
class DrmKeySource {
public:
    virtual ~DrmKeySource();
    virtual int32_t KeyCount() const = 0;
    // index is below KeyCount().
    virtual const android::String8& KeyAt(int32_t index) const = 0;
};

// Walks the attribute keys of an info record, the keys of a constraints or
// metadata record, or the mime types or file suffixes of a support info.
// The walked record must outlive the iterator and stay unchanged meanwhile.
class DrmKeyIterator {
public:
    explicit DrmKeyIterator(const DrmKeySource* source);
    virtual ~DrmKeyIterator();

    bool HasNext() const;
    // The key at the index, then the index moves on. Past the end it answers
    // an empty text and stays where it is.
    const android::String8& Next();

private:
    const DrmKeySource* mSource;
    int32_t mIndex;
};

}  // namespace drm

#endif
