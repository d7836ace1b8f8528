#include "ipc/IDrmServiceListener.h"

#include "ipc/DrmServiceListenerProxy.h"

namespace drm {

const android::String16 IDrmServiceListener::descriptor("drm.IDrmServiceListener");

IDrmServiceListener::IDrmServiceListener() = default;

IDrmServiceListener::~IDrmServiceListener() = default;

const android::String16& IDrmServiceListener::getInterfaceDescriptor() const { return descriptor; }

android::sp<IDrmServiceListener> IDrmServiceListener::asInterface(const android::sp<android::IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    // A listener of this very process is called directly, without a
    // transaction to ourselves.
    const android::sp<android::IInterface> local = binder->queryLocalInterface(descriptor);
    if (local != nullptr) return static_cast<IDrmServiceListener*>(local.get());
    return new DrmServiceListenerProxy(binder);
}

}  // namespace drm
