/*
 * Client side of the service manager: each call packs an interface token and its arguments into a
 * Parcel, sends it through transactToManager and unpacks the reply. The arguments must be written
 * in the order the receiver reads them. getService is a polling loop over checkService, and
 * defaultServiceManager wraps the process's context object in this proxy.
 */
#include <binder/IServiceManager.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <binder/BpBinder.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "ParcelLists.h"

namespace android {

class BpServiceManager : public BpInterface<IServiceManager> {
public:
    explicit BpServiceManager(const sp<IBinder>& impl) : BpInterface<IServiceManager>(impl) {}

    sp<IBinder> getService(const String16& name) const override {
        // Bounded polling: a service that is starting gets five seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            sp<IBinder> svc = checkService(name);
            if (svc != nullptr) return svc;
            // The clock is tested after a look-up, so even a slow first try is made in full, and
            // the last sleep and look-up may end a little past the deadline.
            if (std::chrono::steady_clock::now() >= deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    sp<IBinder> checkService(const String16& name) const override {
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        // A failed transaction gives the same null as an unknown name, which lets getService keep
        // polling while the manager itself is away.
        if (transactToManager(CHECK_SERVICE_TRANSACTION, data, &reply) != NO_ERROR) return nullptr;
        return reply.readStrongBinder();
    }

    status_t addService(const String16& name, const sp<IBinder>& service, bool allowIsolated) override {
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        data.writeStrongBinder(service);
        data.writeInt32(allowIsolated ? 1 : 0);
        const status_t err = transactToManager(ADD_SERVICE_TRANSACTION, data, &reply);
        // Two results are merged here: a transport error if the call did not get through,
        // otherwise the manager's own status from the reply.
        return err == NO_ERROR ? reply.readInt32() : err;
    }

    Vector<String16> listServices() override {
        Vector<String16> res;
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        if (transactToManager(LIST_SERVICES_TRANSACTION, data, &reply) != NO_ERROR) return res;
        // A list that breaks off halfway is dropped whole, so callers get the full list or an
        // empty one.
        if (readStringList(reply, &res) != NO_ERROR) res.clear();
        return res;
    }

private:
    // The service manager may have restarted since this proxy was made: a
    // dead one is replaced by a fresh look-up of the context object.
    status_t transactToManager(uint32_t code, const Parcel& data, Parcel* reply) const {
        sp<IBinder> target = remote();
        if (target->remoteBinder() != nullptr && !target->isBinderAlive()) {
            // The fresh object serves this call only; remote() still holds the dead one, so the
            // next call looks up again.
            target = ProcessState::self()->getContextObject(nullptr);
        }
        return target->transact(code, data, reply);
    }
};

IMPLEMENT_META_INTERFACE(ServiceManager, "android.os.IServiceManager")

sp<IServiceManager> defaultServiceManager() {
    return interface_cast<IServiceManager>(ProcessState::self()->getContextObject(nullptr));
}

}  // namespace android
