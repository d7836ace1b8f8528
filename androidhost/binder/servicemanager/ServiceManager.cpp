/*
 * Keeps the map from service name to binder and registering uid, and answers the lookups,
 * registrations and listings that arrive as transactions. onTransact checks the interface token,
 * reads the arguments in their written order and hands registrations to add with the caller's uid.
 * add links to the death of remote binders, and binderDied then drops their entries. mLock guards
 * the map and is let go before linking or unlinking, since binderDied takes it too.
 */
#include "ServiceManager.h"

#include "RegistrationPolicy.h"

#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

namespace android {

namespace {
constexpr uid_t kFirstAppUid = 10000;
constexpr size_t kMaxNameLength = 127;
}  // namespace

ServiceManager::ServiceManager() = default;

const String16& ServiceManager::getInterfaceDescriptor() const { return IServiceManager::descriptor; }

status_t ServiceManager::add(const String16& name, const sp<IBinder>& binder, uid_t uid) {
    if (name.size() == 0 || name.size() > kMaxNameLength || binder == nullptr) return BAD_VALUE;
    if (uid != 0 && uid >= kFirstAppUid) return PERMISSION_DENIED;
    if (!registrationAllowed(String8(name).string(), uid)) return PERMISSION_DENIED;
    sp<IBinder> old;
    {
        std::lock_guard<std::mutex> g(mLock);
        auto it = mServices.find(name);
        if (it != mServices.end()) {
            // A live service of uid 1000 cannot be replaced by uid 1001, but can be by uid 1000 or
            // root; once its binder is dead, the name is free to any uid that passed the checks
            // above.
            if (it->second.uid != uid && uid != 0 && it->second.binder->isBinderAlive()) return PERMISSION_DENIED;
            // Holds the replaced binder past the overwrite, so that it can be unlinked outside the
            // lock.
            old = it->second.binder;
        }
        mServices[name] = Entry{binder, uid};
    }
    if (old != nullptr && old != binder && old->remoteBinder() != nullptr) {
        old->unlinkToDeath(wp<IBinder::DeathRecipient>(static_cast<IBinder::DeathRecipient*>(this)));
    }
    if (binder->remoteBinder() != nullptr && old != binder) {
        if (binder->linkToDeath(sp<IBinder::DeathRecipient>(static_cast<IBinder::DeathRecipient*>(this))) == DEAD_OBJECT) {
            std::lock_guard<std::mutex> g(mLock);
            auto it = mServices.find(name);
            // The binder died before the link was made, so no obituary will remove the entry. The
            // lock was free meanwhile: another thread may have put a different binder under the
            // name, and that one must stay.
            if (it != mServices.end() && it->second.binder == binder) mServices.erase(it);
            return DEAD_OBJECT;
        }
    }
    return NO_ERROR;
}

void ServiceManager::binderDied(const wp<IBinder>& who) {
    std::vector<sp<IBinder>> gone;  // let go after the lock
    std::lock_guard<std::mutex> g(mLock);
    // Walks the whole map, as one binder may be registered under several names.
    for (auto it = mServices.begin(); it != mServices.end();) {
        if (it->second.binder == who) {
            gone.push_back(it->second.binder);
            it = mServices.erase(it);
        } else {
            ++it;
        }
    }
}

status_t ServiceManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    switch (code) {
    case IServiceManager::GET_SERVICE_TRANSACTION:
    case IServiceManager::CHECK_SERVICE_TRANSACTION: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        const String16 name = data.readString16();
        sp<IBinder> binder;
        {
            std::lock_guard<std::mutex> g(mLock);
            auto it = mServices.find(name);
            if (it != mServices.end()) binder = it->second.binder;
        }
        // An unknown name is answered at once with a null binder and NO_ERROR; there is no waiting
        // here for either code.
        if (reply != nullptr) reply->writeStrongBinder(binder);
        return NO_ERROR;
    }
    case IServiceManager::ADD_SERVICE_TRANSACTION: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        const String16 name = data.readString16();
        const sp<IBinder> binder = data.readStrongBinder();
        data.readInt32();  // allowIsolated: no isolated processes here
        const status_t err = add(name, binder, IPCThreadState::self()->getCallingUid());
        // The outcome travels in the reply while the transaction itself succeeds, so a refusal
        // shows only to a caller that reads this word.
        if (reply != nullptr) reply->writeInt32(err);
        return NO_ERROR;
    }
    case IServiceManager::LIST_SERVICES_TRANSACTION: {
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        std::lock_guard<std::mutex> g(mLock);
        if (reply != nullptr) {
            reply->writeInt32(static_cast<int32_t>(mServices.size()));
            for (const auto& e : mServices) reply->writeString16(e.first);
        }
        return NO_ERROR;
    }
    default:
        return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
