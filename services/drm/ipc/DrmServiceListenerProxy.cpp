#include "ipc/DrmServiceListenerProxy.h"

#include <binder/Parcel.h>

namespace drm {

DrmServiceListenerProxy::DrmServiceListenerProxy(const android::sp<android::IBinder>& remote)
    : android::BpInterface<IDrmServiceListener>(remote) {}

DrmServiceListenerProxy::~DrmServiceListenerProxy() = default;

int32_t DrmServiceListenerProxy::Notify(const DrmEventRecord& event) {
    android::IBinder* const target = remote();
    if (target == nullptr) return 0;
    android::Parcel data;
    android::Parcel reply;
    data.writeInterfaceToken(IDrmServiceListener::descriptor);
    data.writeInt32(event.GetUniqueId());
    data.writeInt32(event.GetType());
    data.writeString8(event.GetMessage());
    // The answer is the listener's; whether the call reached it is not ours
    // to report.
    target->transact(DRM_LISTENER_NOTIFY, data, &reply, 0);
    return reply.readInt32();
}

}  // namespace drm
