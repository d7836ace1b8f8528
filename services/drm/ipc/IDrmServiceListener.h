#ifndef DRM_IPC_IDRMSERVICELISTENER_H
#define DRM_IPC_IDRMSERVICELISTENER_H

#include <cstdint>

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include "records/DrmEventRecord.h"

namespace drm {

// A client's listener for the info events of its unique id. It lives in the
// client's process; the service reaches it through DrmServiceListenerProxy.
class IDrmServiceListener : public android::IInterface {
public:
    enum { DRM_LISTENER_NOTIFY = android::IBinder::FIRST_CALL_TRANSACTION };

    // "drm.IDrmServiceListener"
    static const android::String16 descriptor;

    // The listener behind a binder a client sent: null for a null binder,
    // the object itself when it lives in this process, else a new proxy.
    static android::sp<IDrmServiceListener> asInterface(const android::sp<android::IBinder>& binder);

    virtual const android::String16& getInterfaceDescriptor() const;

    // Hands the event to the listener and answers what it answered. Blocks
    // until a remote listener has returned.
    virtual int32_t Notify(const DrmEventRecord& event) = 0;

protected:
    IDrmServiceListener();
    ~IDrmServiceListener() override;
};

}  // namespace drm

#endif
