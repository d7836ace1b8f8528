#ifndef ANDROIDHOST_BINDER_PROCESSSTATE_H
#define ANDROIDHOST_BINDER_PROCESSSTATE_H

#include <cstddef>

#include <binder/IBinder.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

namespace android {

// The process's binder state. On this host a process reaches others over
// Unix domain sockets in the runtime folder ($ANDROIDHOST_BINDER_DIR, else
// "/dev/socket/binder" under the device-path mapping); a process that serves
// binder objects listens there on an endpoint of its own.
class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // The service manager's object (the local one in the service manager).
    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    // Starts serving with one pool thread; more are spawned while all are
    // busy, up to the maximum. Calling it again does nothing. A process that
    // hands one of its binders to another process starts the pool itself.
    void startThreadPool();
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    void spawnPooledThread(bool isMain);

    // Makes this process the service manager: it listens on the well-known
    // endpoint and manager answers transactions to the context object.
    // ALREADY_EXISTS when a live service manager holds the endpoint.
    status_t becomeContextManager(const sp<IBinder>& manager);

    // This process's endpoint name in the runtime folder ("" until it serves).
    String8 endpointName() const;
    // The runtime folder this process uses.
    String8 runtimeDirectory() const;

private:
    friend class sp<ProcessState>;
    ProcessState();
    ~ProcessState() override;
};

}  // namespace android

#endif
