/*
 * Walks a key source by index, asking it for its count at each step.
 */
#include "records/DrmKeyIterator.h"

namespace drm {

DrmKeySource::~DrmKeySource() = default;

DrmKeyIterator::DrmKeyIterator(const DrmKeySource* source) : mSource(source), mIndex(0) {}

DrmKeyIterator::~DrmKeyIterator() = default;

bool DrmKeyIterator::HasNext() const { return mSource != nullptr && mIndex < mSource->KeyCount(); }

const android::String8& DrmKeyIterator::Next() {
    // Next answers a reference, so the empty text must outlive the call.
    static const android::String8 kNone;
    if (!HasNext()) return kNone;
    return mSource->KeyAt(mIndex++);
}

}  // namespace drm
