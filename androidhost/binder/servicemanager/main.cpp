// The service manager: the process that daemons register their services
// with and clients look them up from.
#include <cstdio>
#include <cstring>

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "ServiceManager.h"

using namespace android;

int main() {
    sp<ProcessState> proc = ProcessState::self();
    sp<ServiceManager> manager = new ServiceManager();
    const status_t err = proc->becomeContextManager(manager);
    if (err != NO_ERROR) {
        __android_log_print(ANDROID_LOG_ERROR, "servicemanager", "cannot become the service manager in %s: %d",
                            proc->runtimeDirectory().string(), static_cast<int>(err));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, "servicemanager", "serving in %s", proc->runtimeDirectory().string());
    IPCThreadState::self()->joinThreadPool(true);
    return 0;
}
