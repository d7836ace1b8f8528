#ifndef ANDROIDHOST_BINDER_IPCTHREADSTATE_H
#define ANDROIDHOST_BINDER_IPCTHREADSTATE_H

#include <cstdint>
#include <sys/types.h>

#include <binder/ProcessState.h>

namespace android {

// Per-thread binder state: who is calling, and the thread's part in the
// pool. The caller's pid and uid come from the kernel's credentials of the
// connection the transaction came on, never from the message.
class IPCThreadState {
public:
    static IPCThreadState* self();
    static IPCThreadState* selfOrNull();

    sp<ProcessState> process();

    // Inside a transaction from another process: that process's pid and uid;
    // otherwise this process's own.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    // Makes the thread act as itself until restored with the answered token.
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    // Serves transactions on this thread; does not return while the process
    // serves.
    void joinThreadPool(bool isMain = true);
    // Nothing is queued on this host; kept for callers that flush.
    void flushCommands();

    // Used by the runtime around each transaction it serves.
    void setCallingIdentity(pid_t pid, uid_t uid);
    void clearCaller();

private:
    IPCThreadState();
    bool mHasCaller;
    pid_t mCallingPid;
    uid_t mCallingUid;
};

}  // namespace android

#endif
