#ifndef DRM_IPC_BPDRMMANAGERSERVICE_H
#define DRM_IPC_BPDRMMANAGERSERVICE_H

#include <binder/IInterface.h>

#include "ipc/IDrmManagerService.h"

namespace drm {

// A client's hold on "drm.IDrmManagerService" in another process: each
// operation is one two-way transaction. A call that fails in transport gets
// the operation's failure value (null, false, -1, or -2000 where the
// manager answers that), never bytes that did not arrive; bytes copied into
// a caller's array never exceed the room it named.
class BpDrmManagerService : public android::BpInterface<IDrmManagerService> {
public:
    explicit BpDrmManagerService(const android::sp<android::IBinder>& remote);
    ~BpDrmManagerService() override;

    DRM_MANAGER_SERVICE_OPERATIONS(override)
};

}  // namespace drm

#endif
