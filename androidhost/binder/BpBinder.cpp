/*
 * Stands in for an object in another process, known by endpoint name and token, and sends calls to
 * it through the process-wide Runtime. The peer's death is learned either from a call that finds
 * nobody listening or from the end of the watch connection; both lead to sendObituary, which marks
 * the proxy dead and tells its recipients once. mLock guards the descriptor cache and the obituary
 * list, and is let go before calling Runtime or a recipient, since either may come back and take
 * it.
 */
#include <binder/BpBinder.h>

#include <binder/Parcel.h>

#include "Runtime.h"

namespace android {

BpBinder::BpBinder(const std::string& endpoint, uint64_t token)
    : mEndpoint(endpoint),
      mToken(token),
      mAlive(true),
      mObitsSent(false),
      mWatched(false),
      mReceived(0),
      mForwarded(false),
      mToManager(endpoint == binder_host::kContextManagerName),
      mPoolKept(false),
      mHaveDescriptor(false) {}

BpBinder::~BpBinder() {
    binder_host::Runtime& rt = binder_host::Runtime::get();
    rt.forgetProxy(this);
    const uint32_t held = mReceived.load();
    // All references received are given back in one message: with 3 held, a single release of 3.
    // Nothing is sent when none are held, when the proxy was forwarded, or when the peer is dead.
    if (held > 0 && !mForwarded.load() && mAlive) rt.sendRelease(mEndpoint, mToken, held);
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        std::lock_guard<std::mutex> g(mLock);
        if (mHaveDescriptor) return mDescriptorCache;
    }
    Parcel data;
    Parcel reply;
    // Runs without the lock because Runtime's transact may take it. Two threads may both ask; the
    // first answer is kept.
    const status_t err = const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    std::lock_guard<std::mutex> g(mLock);
    if (err == NO_ERROR && !mHaveDescriptor) {
        mDescriptorCache = reply.readString16();
        mHaveDescriptor = true;
    }
    // After a failed call this is still the empty string, and the next caller asks again. Once
    // filled the cache is not rewritten, so the reference stays good outside the lock.
    return mDescriptorCache;
}

bool BpBinder::isBinderAlive() const {
    std::lock_guard<std::mutex> g(mLock);
    return mAlive;
}

status_t BpBinder::pingBinder() {
    Parcel data;
    Parcel reply;
    const status_t err = transact(PING_TRANSACTION, data, &reply);
    if (err != NO_ERROR) return err;
    // A reply too short to hold a status still proves that the peer answered.
    return reply.dataSize() >= sizeof(int32_t) ? reply.readInt32() : NO_ERROR;
}

status_t BpBinder::dump(int fd, const Vector<String16>& args) {
    Parcel data;
    Parcel reply;
    data.writeFileDescriptor(fd);
    data.writeInt32(static_cast<int32_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) data.writeString16(args[i]);
    return transact(DUMP_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // Spares a known dead peer a connection attempt; a death not yet noticed is found during the
    // call.
    if (!mAlive.load()) return DEAD_OBJECT;
    return binder_host::Runtime::get().transact(this, code, data, reply, flags);
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    bool needWatch = false;
    {
        std::lock_guard<std::mutex> g(mLock);
        if (!mAlive) return DEAD_OBJECT;
        mObituaries.push_back(Obituary{recipient, cookie, flags});
        // One watch serves the whole proxy, so only the first link asks for it.
        if (!mWatched) {
            mWatched = true;
            needWatch = true;
        }
    }
    if (needWatch) {
        const status_t err = binder_host::Runtime::get().watch(this);
        if (err != NO_ERROR) {
            // The peer is gone already: no obituary will come for it.
            std::lock_guard<std::mutex> g(mLock);
            // Cleared so that a later link tries the watch again.
            mWatched = false;
            for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
                if (it->recipient == recipient.get() && it->cookie == cookie) {
                    mObituaries.erase(it);
                    break;
                }
            }
            return err;
        }
    }
    return NO_ERROR;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> g(mLock);
    // The list has been handed over for delivery by now, so there is nothing left to take back.
    if (mObitsSent) return DEAD_OBJECT;
    for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
        // A null recipient matches on cookie and flags alone. Only the first match goes, so a
        // recipient linked twice must be unlinked twice.
        const bool match = (recipient == nullptr || it->recipient == recipient) && it->cookie == cookie &&
                           it->flags == flags;
        if (match) {
            if (outRecipient != nullptr) *outRecipient = it->recipient;
            mObituaries.erase(it);
            return NO_ERROR;
        }
    }
    return NAME_NOT_FOUND;
}

BpBinder* BpBinder::remoteBinder() { return this; }

void BpBinder::sendObituary() {
    std::vector<Obituary> obits;
    {
        std::lock_guard<std::mutex> g(mLock);
        mAlive = false;
        if (mObitsSent) return;
        mObitsSent = true;
        // Taking the whole list lets binderDied run unlocked, so a recipient may call
        // unlinkToDeath on this proxy without deadlock.
        obits.swap(mObituaries);
    }
    const wp<IBinder> who(static_cast<IBinder*>(this));
    for (const Obituary& o : obits) {
        // Recipients are held weakly: linking does not keep one alive, and one already gone is
        // skipped.
        const sp<DeathRecipient> r = o.recipient.promote();
        if (r != nullptr) r->binderDied(who);
    }
}

}  // namespace android
