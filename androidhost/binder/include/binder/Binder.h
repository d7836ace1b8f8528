#ifndef ANDROIDHOST_BINDER_BINDER_H
#define ANDROIDHOST_BINDER_BINDER_H

#include <binder/IBinder.h>

namespace android {

// The serving side of a binder object. Subclasses override onTransact and
// pass codes they do not know to BBinder::onTransact.
class BBinder : public IBinder {
public:
    BBinder();

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16>& args) override;

    // Rewinds data, runs onTransact and rewinds the reply.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr, uint32_t flags = 0,
                           wp<DeathRecipient>* outRecipient = nullptr) override;

    BBinder* localBinder() override;

protected:
    ~BBinder() override;

    // The default handler: INTERFACE_TRANSACTION answers the descriptor,
    // DUMP_TRANSACTION calls dump with the passed fd and arguments, and every
    // other code is UNKNOWN_TRANSACTION.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

// Base of interface proxies: holds the remote binder.
class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& o);
    ~BpRefBase() override;

    IBinder* remote() const { return mRemote.get(); }

private:
    BpRefBase(const BpRefBase&) = delete;
    BpRefBase& operator=(const BpRefBase&) = delete;
    sp<IBinder> mRemote;
};

}  // namespace android

#endif
