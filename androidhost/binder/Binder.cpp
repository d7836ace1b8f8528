/*
 * Gives binder objects their in-process behaviour and the defaults that subclasses override. A
 * call enters BBinder::transact, which answers a ping itself and passes other codes to onTransact,
 * where the base class handles the descriptor and dump requests. The proxy side in BpBinder writes
 * its parcels in the order read here, so the two must change together. The asBinder overloads lead
 * from an interface back to its binder and accept null.
 */
#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include "ParcelLists.h"

namespace android {

IBinder::IBinder() = default;
IBinder::~IBinder() = default;

sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }
BBinder* IBinder::localBinder() { return nullptr; }
BpBinder* IBinder::remoteBinder() { return nullptr; }

BBinder::BBinder() = default;
BBinder::~BBinder() = default;

const String16& BBinder::getInterfaceDescriptor() const {
    // Made once and never deleted, so the returned reference stays valid even while statics are
    // destroyed at exit.
    static const String16* const empty = new String16();
    return *empty;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
status_t BBinder::dump(int, const Vector<String16>&) { return NO_ERROR; }

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The caller may have just written this parcel, which leaves its position at the end; reading
    // has to start from the front.
    data.setDataPosition(0);
    status_t err = NO_ERROR;
    switch (code) {
    case PING_TRANSACTION:
        // The ping result travels inside the reply, while transact itself still returns NO_ERROR.
        if (reply != nullptr) reply->writeInt32(pingBinder());
        break;
    default:
        err = onTransact(code, data, reply, flags);
        break;
    }
    // Rewound so that the caller reads the reply from its first value.
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) { return INVALID_OPERATION; }

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

BBinder* BBinder::localBinder() { return this; }

status_t BBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) {
    switch (code) {
    case INTERFACE_TRANSACTION:
        if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
        return NO_ERROR;
    case DUMP_TRANSACTION: {
        const int fd = data.readFileDescriptor();
        Vector<String16> args;
        // Arguments are read in full before dump runs, so a malformed list never reaches it.
        const status_t err = readStringList(data, &args);
        if (err != NO_ERROR) return err;
        return dump(fd, args);
    }
    default:
        return UNKNOWN_TRANSACTION;
    }
}

status_t readStringList(const Parcel& data, Vector<String16>* out) {
    // The count is the peer's word: every string takes at least one word, so
    // a count beyond what the parcel holds is a lie, and a read that fails or
    // takes nothing ends the list as a malformed one.
    int32_t count = 0;
    if (data.readInt32(&count) != NO_ERROR || count < 0 ||
        static_cast<size_t>(count) > data.dataAvail() / sizeof(int32_t)) {
        return BAD_VALUE;
    }
    for (int32_t i = 0; i < count; ++i) {
        const size_t before = data.dataPosition();
        String16 s;
        if (data.readString16(&s) != NO_ERROR || data.dataPosition() == before) return BAD_VALUE;
        // Strings are appended as they are read: out is not cleared first, and after BAD_VALUE it
        // may hold the part that was read.
        out->add(s);
    }
    return NO_ERROR;
}

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o) {}
BpRefBase::~BpRefBase() = default;

IInterface::IInterface() = default;
IInterface::~IInterface() = default;

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

sp<IBinder> IInterface::asBinder() { return onAsBinder(); }

}  // namespace android
