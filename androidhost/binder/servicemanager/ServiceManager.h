#ifndef ANDROIDHOST_BINDER_SERVICEMANAGER_H
#define ANDROIDHOST_BINDER_SERVICEMANAGER_H

#include <map>
#include <mutex>

#include <binder/Binder.h>
#include <utils/String16.h>

namespace android {

// The registry behind the context object: names to binders. Registration is
// open to root and system uids (below 10000); a name held by a live service
// of one uid is not taken over by another (root excepted), and a well-known
// name only by the uids its registration policy names (RegistrationPolicy.h).
// Services whose process dies are dropped.
class ServiceManager : public BBinder, public IBinder::DeathRecipient {
public:
    ServiceManager();

    const String16& getInterfaceDescriptor() const override;
    void binderDied(const wp<IBinder>& who) override;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

private:
    struct Entry {
        sp<IBinder> binder;
        uid_t uid;
    };
    status_t add(const String16& name, const sp<IBinder>& binder, uid_t uid);

    // Guards mServices. Taken by the pool threads serving clients and by the
    // death notice of a registrant; linking to death and the callers'
    // answers happen outside it.
    std::mutex mLock;
    std::map<String16, Entry> mServices;
};

}  // namespace android

#endif
