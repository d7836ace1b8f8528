/*
 * Ties an object's strong count to the lifetime of pointer values: a non-null sp accounts for one
 * reference and gives it back when it is destroyed or reassigned. Copies raise the count, while
 * moves hand the reference over without touching it. The count lives with the object, so separate
 * sp made from the same raw pointer still share it.
 */
#ifndef ANDROIDHOST_UTILS_STRONGPOINTER_H
#define ANDROIDHOST_UTILS_STRONGPOINTER_H

#include <cstddef>

namespace android {

template <typename T> class wp;

// Strong pointer: holds one strong reference on a reference-counted object
// (anything with incStrong/decStrong, usually a RefBase).
template <typename T>
class sp {
public:
    sp() : m_ptr(nullptr) {}
    sp(std::nullptr_t) : m_ptr(nullptr) {}
    // Not explicit, so a raw pointer passed to a function taking an sp makes a temporary owner. If
    // the count was 0, the end of that temporary drops the last reference and the object is
    // deleted.
    sp(T* other) : m_ptr(other) {
        if (other) other->incStrong(this);
    }
    sp(const sp<T>& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    // The count stays as it is; nulling other keeps its destructor from giving back the reference
    // that moved here.
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
    sp(U* other) : m_ptr(other) {
        if (other) static_cast<T*>(other)->incStrong(this);
    }
    template <typename U>
    sp(const sp<U>& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    template <typename U>
    sp(sp<U>&& other) : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }

    ~sp() {
        if (m_ptr) m_ptr->decStrong(this);
    }

    sp& operator=(const sp<T>& other) {
        // Read out first, because the decStrong below can destroy an object that contains other.
        T* otherPtr = other.m_ptr;
        // Raising before dropping matters when both sides hold the same object: a count of 1 goes
        // to 2 and back to 1, where the reverse order would reach 0 and delete it.
        if (otherPtr) otherPtr->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = otherPtr;
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        // Without this test, moving an sp onto itself would drop its reference and leave it null.
        if (this != &other) {
            if (m_ptr) m_ptr->decStrong(this);
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }
    sp& operator=(T* other) {
        if (other) other->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = other;
        return *this;
    }
    template <typename U>
    sp& operator=(const sp<U>& other) {
        // Compiles just when U* converts implicitly to T*, so going from a base to a derived class
        // needs a cast by the caller.
        T* otherPtr(other.m_ptr);
        if (otherPtr) otherPtr->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = otherPtr;
        return *this;
    }
    template <typename U>
    sp& operator=(U* other) {
        T* otherPtr(other);
        if (otherPtr) otherPtr->incStrong(this);
        if (m_ptr) m_ptr->decStrong(this);
        m_ptr = otherPtr;
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    void clear() {
        if (m_ptr) {
            T* old = m_ptr;
            // Nulled before decStrong, which can run a destructor that reaches this same sp; it
            // then finds null and doesn't release twice.
            m_ptr = nullptr;
            old->decStrong(this);
        }
    }

    // There is no null check, so the caller must know that the pointer is set.
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <typename U> bool operator==(const sp<U>& o) const { return m_ptr == o.m_ptr; }
    template <typename U> bool operator!=(const sp<U>& o) const { return m_ptr != o.m_ptr; }
    template <typename U> bool operator<(const sp<U>& o) const { return m_ptr < o.m_ptr; }
    template <typename U> bool operator==(const U* o) const { return m_ptr == o; }
    template <typename U> bool operator!=(const U* o) const { return m_ptr != o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }
    // The raw pointer is enough here, as it is compared and not followed.
    template <typename U> bool operator==(const wp<U>& o) const { return m_ptr == o.unsafe_get(); }
    template <typename U> bool operator!=(const wp<U>& o) const { return m_ptr != o.unsafe_get(); }

    // Takes over a strong reference that the caller already holds (used by
    // wp::promote once it has won the reference).
    void force_set(T* other) { m_ptr = other; }

private:
    // sp<U> is a different class from sp<T>, so the converting constructors and assignments need
    // this to read its m_ptr.
    template <typename Y> friend class sp;
    template <typename Y> friend class wp;
    T* m_ptr;
};

}  // namespace android

#endif
