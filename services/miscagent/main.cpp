// mirelagent: publishes "MiscAgent", through which the system asks for a
// factory data wipe on the next boot.
#include <cstdlib>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "MiscAgentService.h"

int main() {
    android::sp<android::ProcessState> proc(android::ProcessState::self());
    if (miscagent::RegisterMiscAgent() != android::NO_ERROR) exit(1);
    proc->startThreadPool();
    android::IPCThreadState::self()->joinThreadPool(true);
    return 0;
}
