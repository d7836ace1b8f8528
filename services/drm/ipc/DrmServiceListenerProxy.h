#ifndef DRM_IPC_DRMSERVICELISTENERPROXY_H
#define DRM_IPC_DRMSERVICELISTENERPROXY_H

#include <cstdint>

#include <binder/IInterface.h>

#include "ipc/IDrmServiceListener.h"

namespace drm {

// The service's hold on a listener in a client's process: notifying it is a
// two-way DRM_LISTENER_NOTIFY transaction to the client's binder.
class DrmServiceListenerProxy : public android::BpInterface<IDrmServiceListener> {
public:
    explicit DrmServiceListenerProxy(const android::sp<android::IBinder>& remote);
    ~DrmServiceListenerProxy() override;

    // Request: interface token, i32 unique id, i32 event type, str8 message.
    // Answers the reply's i32; a failed transaction leaves an empty reply,
    // which reads as 0.
    int32_t Notify(const DrmEventRecord& event) override;
};

}  // namespace drm

#endif
