/*
 * Counts references to shared objects, with or without a weak side. A wp pairs the raw object
 * pointer with the weakref_type obtained from createWeak, and does its later copying and releasing
 * through that record, so it need not touch an object that may be gone. To use the object, promote
 * asks the record for a strong reference and wraps it in an sp. LightRefBase is a counter on its
 * own, which works with sp but offers nothing for wp.
 */
#ifndef ANDROIDHOST_UTILS_REFBASE_H
#define ANDROIDHOST_UTILS_REFBASE_H

#include <atomic>
#include <cstdint>

#include <utils/StrongPointer.h>

namespace android {

// Reference counting with strong and weak references. An object is deleted
// when its last strong reference goes; weak references (wp) can outlive it and
// then fail to promote. An object that was never strongly referenced is owned
// by whoever created it and is destroyed by a plain delete.
class RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    void forceIncStrong(const void* id) const;
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference when the object is still alive.
        bool attemptIncStrong(const void* id);
        int32_t getWeakCount() const;

    protected:
        weakref_type() = default;
        ~weakref_type() = default;
    };

    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

protected:
    RefBase();
    // Virtual, so a delete through a RefBase pointer reaches the derived destructor; protected, so
    // outside code can't write such a delete.
    virtual ~RefBase();

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);

private:
    friend class weakref_type;
    class weakref_impl;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    weakref_impl* const mRefs;
};

// Strong counting only, for small value-like objects.
template <class T>
class LightRefBase {
public:
    // A new object has no owner yet; the first sp raises the count to 1.
    LightRefBase() : mCount(0) {}
    // Relaxed order is enough, as whoever adds a reference already has access to the object and
    // reads nothing on the strength of the new count.
    void incStrong(const void*) const { mCount.fetch_add(1, std::memory_order_relaxed); }
    void decStrong(const void*) const {
        // fetch_sub gives the value before the decrement, so 1 means the last reference just went.
        // Acquire-release order makes the writes of threads that let go earlier visible before the
        // delete.
        if (mCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete static_cast<const T*>(this);
        }
    }
    int32_t getStrongCount() const { return mCount.load(std::memory_order_relaxed); }

protected:
    // Not virtual, which is why decStrong casts to T before deleting. T must therefore be the
    // class deriving from LightRefBase<T>, and a class derived further from T needs T's destructor
    // to be virtual.
    ~LightRefBase() = default;

private:
    mutable std::atomic<int32_t> mCount;
};

// Weak pointer: does not keep the object alive; promote() gives a strong
// pointer while the object lives and null afterwards.
template <typename T>
class wp {
public:
    typedef typename RefBase::weakref_type weakref_type;

    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(T* other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}
    // Shares the existing record instead of calling createWeak, because the object may already be
    // destroyed and m_ptr must not be followed.
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }
    wp(const sp<T>& other) : m_ptr(other.m_ptr), m_refs(m_ptr ? m_ptr->createWeak(this) : nullptr) {}
    template <typename U>
    wp(U* other) : m_ptr(other), m_refs(other ? m_ptr->createWeak(this) : nullptr) {}
    template <typename U>
    wp(const sp<U>& other) : m_ptr(other.m_ptr), m_refs(m_ptr ? m_ptr->createWeak(this) : nullptr) {}
    template <typename U>
    wp(const wp<U>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_ptr) m_refs->incWeak(this);
    }

    ~wp() {
        if (m_ptr) m_refs->decWeak(this);
    }

    wp& operator=(const wp<T>& other) {
        // The new weak reference is taken before the old one is dropped, so assigning a wp to
        // itself can't release its only reference in between.
        if (other.m_ptr) other.m_refs->incWeak(this);
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.m_ptr;
        m_refs = other.m_refs;
        return *this;
    }
    wp& operator=(T* other) {
        weakref_type* newRefs = other ? other->createWeak(this) : nullptr;
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other;
        m_refs = newRefs;
        return *this;
    }
    wp& operator=(const sp<T>& other) {
        weakref_type* newRefs = other != nullptr ? other->createWeak(this) : nullptr;
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.get();
        m_refs = newRefs;
        return *this;
    }
    template <typename U>
    wp& operator=(const sp<U>& other) {
        T* otherPtr(other.get());
        weakref_type* newRefs = otherPtr ? otherPtr->createWeak(this) : nullptr;
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = otherPtr;
        m_refs = newRefs;
        return *this;
    }

    sp<T> promote() const {
        sp<T> result;
        // Asking and taking are one call, which leaves no gap between a liveness check and the use
        // of the object.
        if (m_ptr && m_refs->attemptIncStrong(&result)) {
            // attemptIncStrong has already raised the count, so the pointer is stored without
            // raising it again. A plain assignment would add a second reference that no one gives
            // back.
            result.force_set(m_ptr);
        }
        return result;
    }

    void clear() {
        if (m_ptr) {
            m_refs->decWeak(this);
            m_ptr = nullptr;
            m_refs = nullptr;
        }
    }

    weakref_type* get_refs() const { return m_refs; }
    // The object may be gone: the pointer serves for comparing, and may be followed only while a
    // strong reference is known to exist.
    T* unsafe_get() const { return m_ptr; }

    // Compares addresses alone, so a wp to a destroyed object can equal a pointer to a new object
    // at the same address.
    template <typename U> bool operator==(const wp<U>& o) const { return m_ptr == o.m_ptr; }
    template <typename U> bool operator!=(const wp<U>& o) const { return m_ptr != o.m_ptr; }
    template <typename U> bool operator<(const wp<U>& o) const { return m_ptr < o.m_ptr; }
    template <typename U> bool operator==(const sp<U>& o) const { return m_ptr == o.get(); }
    template <typename U> bool operator!=(const sp<U>& o) const { return m_ptr != o.get(); }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }

private:
    template <typename Y> friend class wp;
    T* m_ptr;
    // Null whenever m_ptr is null; the two change together, so members test m_ptr before using
    // this.
    weakref_type* m_refs;
};

}  // namespace android

#endif
