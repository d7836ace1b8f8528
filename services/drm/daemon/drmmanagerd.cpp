// drmmanagerd: publishes "drm.drmManager", through which applications reach
// the DRM plug-ins.
#include <cstdlib>

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "plugins/DrmPluginLoading.h"
#include "service/DrmManagerService.h"

namespace {

// How long one notification may wait for a client's listener.
constexpr int64_t kListenerDeadlineMs = 2000;

// Plug-in files must belong to root; DRMMANAGERD_PLUGIN_OWNER names one more
// owner to trust (a test's own uid).
uid_t trustedOwner() {
    const char* owner = getenv("DRMMANAGERD_PLUGIN_OWNER");
    return owner != nullptr && owner[0] != '\0' ? static_cast<uid_t>(strtoul(owner, nullptr, 10)) : 0;
}

}  // namespace

int main() {
    android::sp<android::ProcessState> proc(android::ProcessState::self());
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    __android_log_print(ANDROID_LOG_INFO, nullptr, "ServiceManager: %p", manager.get());
    if (drm::RegisterDrmManagerService(drm::DefaultPluginDirectories(), trustedOwner(), kListenerDeadlineMs) !=
        android::NO_ERROR) {
        exit(1);
    }
    proc->startThreadPool();
    android::IPCThreadState::self()->joinThreadPool(true);
    return 0;
}
