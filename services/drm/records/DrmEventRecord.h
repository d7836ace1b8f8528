#ifndef DRM_RECORDS_DRMEVENTRECORD_H
#define DRM_RECORDS_DRMEVENTRECORD_H

#include <cstdint>

#include <utils/String8.h>

namespace drm {

// An info event an engine raises for one client. It stays the engine's: the
// core and the listener proxy only read it while it is being delivered.
class DrmEventRecord {
public:
    DrmEventRecord(int32_t uniqueId, int32_t eventType, const android::String8& message)
        : mUniqueId(uniqueId), mEventType(eventType), mMessage(message) {}

    int32_t GetUniqueId() const { return mUniqueId; }
    int32_t GetType() const { return mEventType; }
    const android::String8& GetMessage() const { return mMessage; }

private:
    int32_t mUniqueId;
    int32_t mEventType;
    android::String8 mMessage;
};

}  // namespace drm

#endif
