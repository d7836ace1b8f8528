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

    // How long a two-way call this thread makes waits for its reply, in
    // milliseconds: 0 waits as long as the service takes, -1 (the default)
    // takes the process's setting, ANDROIDHOST_BINDER_CALL_TIMEOUT_MS. A call
    // that runs out answers TIMED_OUT. Connecting is bounded as well.
    void setCallTimeout(int64_t ms);
    int64_t callTimeout() const;
    // The process's setting: milliseconds, 0 for none.
    static int64_t defaultCallTimeout();

    // Used by the runtime around each transaction it serves.
    void setCallingIdentity(pid_t pid, uid_t uid);
    void clearCaller();

private:
    IPCThreadState();
    bool mHasCaller;
    int64_t mCallTimeout;
    pid_t mCallingPid;
    uid_t mCallingUid;
};

// Sets the calling thread's call timeout for as long as it lives:
//   { ScopedCallTimeout bound(500); listener->transact(...); }
class ScopedCallTimeout {
public:
    explicit ScopedCallTimeout(int64_t ms);
    ~ScopedCallTimeout();
    ScopedCallTimeout(const ScopedCallTimeout&) = delete;
    ScopedCallTimeout& operator=(const ScopedCallTimeout&) = delete;

private:
    int64_t mSaved;
};

}  // namespace android

#endif
