#ifndef DRM_RECORDS_DRMDECRYPTHANDLE_H
#define DRM_RECORDS_DRMDECRYPTHANDLE_H

#include <cstdint>

#include <utils/KeyedVector.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

namespace drm {

struct DrmDecryptInfo {
    int32_t decryptBufferLength;
};

// Names one decrypt session. Owned through a plain pointer and destroyed
// with delete, never through strong references.
class DrmDecryptHandle : public android::RefBase {
public:
    DrmDecryptHandle();
    ~DrmDecryptHandle() override;

    // Frees and forgets the decrypt info and empties both maps; harmless to
    // repeat.
    void Clear();

    int32_t decryptId;
    android::String8 mimeType;
    int32_t decryptApiType;
    int32_t status;
    DrmDecryptInfo* decryptInfo;  // owned by the handle, may be null
    android::KeyedVector<int32_t, int32_t> copyControl;
    android::KeyedVector<android::String8, android::String8> extendedData;
};

}  // namespace drm

#endif
