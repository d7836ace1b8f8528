// The test peer of ListenerHubProtocol.h, in a process of its own.
#include <map>
#include <mutex>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "ListenerHubProtocol.h"
#include "ipc/IDrmServiceListener.h"

using namespace android;

namespace {

// Holds one listener per unique id. SET_LISTENER stores, replaces or erases an entry, and FIRE
// looks one up and passes the event on. Calls arrive on several binder threads, so mLock guards
// mListeners.
class ListenerHub : public BBinder {
public:
    ListenerHub() : mDescriptor(hub::kDescriptor) {}
    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != hub::SET_LISTENER && code != hub::FIRE) return BBinder::onTransact(code, data, reply, flags);
        // Reads past the interface token too, so the next read starts at the unique id.
        if (!data.checkInterface(this)) return -1;
        Parcel noReply;  // a one-way call: the work is done, the answer dropped
        if (reply == nullptr) reply = &noReply;
        const int32_t uniqueId = data.readInt32();
        if (code == hub::SET_LISTENER) {
            const sp<drm::IDrmServiceListener> listener = drm::IDrmServiceListener::asInterface(data.readStrongBinder());
            std::lock_guard<std::mutex> g(mLock);
            // A null binder means removal. Erasing an id that was never registered does nothing
            // and still answers NONE.
            if (listener == nullptr) {
                mListeners.erase(uniqueId);
                reply->writeInt32(hub::NONE);
            } else {
                mListeners[uniqueId] = listener;
                const bool remote = IInterface::asBinder(listener)->remoteBinder() != nullptr;
                reply->writeInt32(remote ? hub::PROXY : hub::LOCAL);
            }
            return NO_ERROR;
        }
        // Read into a local first: the order in which constructor arguments are evaluated is
        // unspecified, and type must leave the parcel before the message.
        const int32_t type = data.readInt32();
        const drm::DrmEventRecord event(uniqueId, type, data.readString8());
        sp<drm::IDrmServiceListener> listener;
        {
            // Only the lookup is locked. The strong pointer keeps the listener alive if its entry
            // is erased meanwhile, and a slow Notify holds up no other caller.
            std::lock_guard<std::mutex> g(mLock);
            const auto it = mListeners.find(uniqueId);
            if (it != mListeners.end()) listener = it->second;
        }
        if (listener == nullptr) {
            reply->writeInt32(0);
            return NO_ERROR;
        }
        // A delivered event answers two integers, 1 and the listener's answer; an undelivered one
        // answers a single 0.
        reply->writeInt32(1);
        reply->writeInt32(listener->Notify(event));
        return NO_ERROR;
    }

private:
    const String16 mDescriptor;
    std::mutex mLock;
    std::map<int32_t, sp<drm::IDrmServiceListener>> mListeners;
};

}  // namespace

int main() {
    sp<ProcessState> proc(ProcessState::self());
    if (defaultServiceManager()->addService(String16(hub::kServiceName), new ListenerHub()) != NO_ERROR) return 1;
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool(true);
    return 0;
}
