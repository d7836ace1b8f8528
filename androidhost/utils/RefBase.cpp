#include <utils/RefBase.h>

namespace android {

namespace {
// The strong count starts here so that the first incStrong can be told apart
// from later ones (onFirstRef) and "never strongly referenced" stays visible.
constexpr int32_t INITIAL_STRONG_VALUE = 1 << 28;
}  // namespace

class RefBase::weakref_impl : public RefBase::weakref_type {
public:
    explicit weakref_impl(RefBase* base) : mStrong(INITIAL_STRONG_VALUE), mWeak(0), mBase(base), mDestroyed(false) {}

    std::atomic<int32_t> mStrong;
    std::atomic<int32_t> mWeak;
    RefBase* const mBase;
    // Set when an object that never had a strong reference was deleted while
    // weak references remained: the last of them frees this block.
    std::atomic<bool> mDestroyed;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    if (mRefs->mStrong.load(std::memory_order_acquire) == INITIAL_STRONG_VALUE) {
        if (mRefs->mWeak.load(std::memory_order_acquire) == 0) {
            delete mRefs;
        } else {
            mRefs->mDestroyed.store(true, std::memory_order_release);
        }
    }
    // Otherwise the object died through decStrong, which still holds a weak
    // reference; the last decWeak frees the block.
}

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void*) {}

void RefBase::incStrong(const void* id) const {
    weakref_impl* const refs = mRefs;
    refs->incWeak(id);
    const int32_t c = refs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (c != INITIAL_STRONG_VALUE) {
        return;
    }
    refs->mStrong.fetch_sub(INITIAL_STRONG_VALUE, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::forceIncStrong(const void* id) const { incStrong(id); }

void RefBase::decStrong(const void* id) const {
    weakref_impl* const refs = mRefs;
    // acq_rel rather than release plus a fence: the same ordering, in a form
    // the thread sanitizer follows.
    const int32_t c = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (c == 1) {
        const_cast<RefBase*>(this)->onLastStrongRef(id);
        delete this;
    }
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const { return mRefs->mStrong.load(std::memory_order_relaxed); }

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const { return mRefs; }

RefBase* RefBase::weakref_type::refBase() const { return static_cast<const weakref_impl*>(this)->mBase; }

void RefBase::weakref_type::incWeak(const void*) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void*) {
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    const int32_t c = impl->mWeak.fetch_sub(1, std::memory_order_acq_rel);
    if (c != 1) {
        return;
    }
    const int32_t strong = impl->mStrong.load(std::memory_order_acquire);
    if (strong == INITIAL_STRONG_VALUE) {
        // Never strongly referenced: the object owns this block unless it is
        // already gone.
        if (impl->mDestroyed.load(std::memory_order_acquire)) {
            delete impl;
        }
        return;
    }
    if (strong == 0) {
        delete impl;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    incWeak(id);
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    if (impl->mDestroyed.load(std::memory_order_acquire)) {
        decWeak(id);
        return false;
    }
    int32_t cur = impl->mStrong.load(std::memory_order_relaxed);
    for (;;) {
        if (cur <= 0) {
            decWeak(id);
            return false;
        }
        if (cur == INITIAL_STRONG_VALUE) {
            if (impl->mStrong.compare_exchange_weak(cur, 1, std::memory_order_relaxed)) {
                impl->mBase->onFirstRef();
                return true;
            }
            continue;
        }
        if (impl->mStrong.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed);
}

}  // namespace android
