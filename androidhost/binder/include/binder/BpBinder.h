#ifndef ANDROIDHOST_BINDER_BPBINDER_H
#define ANDROIDHOST_BINDER_BPBINDER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/IBinder.h>

namespace android {

namespace binder_host {
class Runtime;
struct ParcelAccess;
struct PeerPool;
}

// A binder object living in another process. Made by the runtime when a
// binder arrives from a peer; one proxy per remote object in a process.
class BpBinder : public IBinder {
public:
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16>& args) override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr, uint32_t flags = 0,
                           wp<DeathRecipient>* outRecipient = nullptr) override;
    BpBinder* remoteBinder() override;

    // Where the object lives: the peer's endpoint name and the object's token.
    const std::string& endpoint() const { return mEndpoint; }
    uint64_t token() const { return mToken; }

    // Marks the object dead and tells every linked recipient once.
    void sendObituary();

protected:
    ~BpBinder() override;

private:
    friend class binder_host::Runtime;
    friend struct binder_host::ParcelAccess;
    BpBinder(const std::string& endpoint, uint64_t token);

    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const std::string mEndpoint;
    const uint64_t mToken;
    // Guards the liveness flags, the obituary list and the one setting of
    // mPool (taken after the runtime's locks are let go). Any thread may link,
    // unlink or ask; the death watcher sends the obituaries, outside the
    // lock, so that a recipient may call back into this proxy.
    mutable std::mutex mLock;
    // Read without the lock by every call.
    std::atomic<bool> mAlive;
    bool mObitsSent;
    bool mWatched;
    std::vector<Obituary> mObituaries;
    // References the exporter handed to this process for this object; given
    // back when the proxy goes, unless it was passed on to another process
    // (which then relies on the exporter keeping the object).
    std::atomic<uint32_t> mReceived;
    std::atomic<bool> mForwarded;
    // Calls to the service manager have a deadline of their own.
    const bool mToManager;
    // The peer's idle connections, set once under mLock by the first call.
    std::atomic<bool> mPoolKept;
    std::shared_ptr<binder_host::PeerPool> mPool;
    mutable bool mHaveDescriptor;
    mutable String16 mDescriptorCache;
};

}  // namespace android

#endif
