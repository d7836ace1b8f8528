#ifndef ANDROIDHOST_BINDER_ISERVICEMANAGER_H
#define ANDROIDHOST_BINDER_ISERVICEMANAGER_H

#include <binder/IInterface.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

// The registry of named services, served by the service manager process.
class IServiceManager : public IInterface {
public:
    DECLARE_META_INTERFACE(ServiceManager)

    // The named service, waiting up to five seconds for it to appear.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // The named service, or null at once.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // Registers a service. Answers NO_ERROR, PERMISSION_DENIED (an app uid,
    // or a name that a live service of another uid holds), BAD_VALUE, or a
    // transport error when no service manager runs.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;
    virtual Vector<String16> listServices() = 0;

    enum {
        GET_SERVICE_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION,
        CHECK_SERVICE_TRANSACTION,
        ADD_SERVICE_TRANSACTION,
        LIST_SERVICES_TRANSACTION,
    };
};

sp<IServiceManager> defaultServiceManager();

template <typename INTERFACE>
status_t getService(const String16& name, sp<INTERFACE>* outService) {
    const sp<IServiceManager> sm = defaultServiceManager();
    if (sm != nullptr) {
        *outService = interface_cast<INTERFACE>(sm->getService(name));
        if ((*outService) != nullptr) return NO_ERROR;
    }
    return NAME_NOT_FOUND;
}

// Whether the caller of the current transaction holds the permission.
// Granted to this process itself and to root; any other uid needs a line in
// the permission table ($ANDROIDHOST_PERMISSIONS, else
// "/system/etc/permissions.table" under the device-path mapping), each line
// "<uid> <permission> [<permission>...]", '#' starting a comment.
bool checkCallingPermission(const String16& permission);
bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid);
bool checkPermission(const String16& permission, pid_t pid, uid_t uid);

}  // namespace android

#endif
