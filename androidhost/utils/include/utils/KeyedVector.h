/*
 * Maps keys to values by storing pairs in a SortedVector whose order looks at the key alone.
 * Lookups and removals wrap the bare key in a probe pair, and a binary search finds the entry.
 * Additions go through the same kind of search. Indexes are positions in key order, so they shift
 * when entries before them come or go. DefaultKeyedVector reuses all of this and changes just the
 * answer for an absent key.
 */
#ifndef ANDROIDHOST_UTILS_KEYEDVECTOR_H
#define ANDROIDHOST_UTILS_KEYEDVECTOR_H

#include <cstdlib>

#include <utils/Errors.h>
#include <utils/SortedVector.h>

namespace android {

template <typename KEY, typename VALUE>
struct key_value_pair_t {
    KEY key;
    VALUE value;
    key_value_pair_t() : key(), value() {}
    key_value_pair_t(const KEY& k, const VALUE& v) : key(k), value(v) {}
    // Builds the probe for a search by key, which needs a VALUE that can be default constructed.
    explicit key_value_pair_t(const KEY& k) : key(k), value() {}
    // Leaves value out, so pairs with equal keys count as one entry whatever they hold; this is
    // what makes add replace instead of insert.
    bool operator<(const key_value_pair_t& o) const { return key < o.key; }
};

// A map kept sorted by key (operator< on KEY). Adding a key that is present
// replaces its value.
template <typename KEY, typename VALUE>
class KeyedVector {
public:
    typedef KEY key_type;
    typedef VALUE value_type;

    KeyedVector() = default;
    virtual ~KeyedVector() = default;

    size_t size() const { return mVector.size(); }
    bool isEmpty() const { return mVector.isEmpty(); }
    size_t capacity() const { return mVector.capacity(); }
    ssize_t setCapacity(size_t size) { return mVector.setCapacity(size); }
    void clear() { mVector.clear(); }

    // Index of key, or NAME_NOT_FOUND.
    ssize_t indexOfKey(const KEY& key) const { return mVector.indexOf(Pair(key)); }
    // The value of a present key (aborts for an absent one).
    const VALUE& valueFor(const KEY& key) const {
        const ssize_t i = indexOfKey(key);
        if (i < 0) std::abort();
        return mVector.itemAt(static_cast<size_t>(i)).value;
    }
    const VALUE& valueAt(size_t index) const { return mVector.itemAt(index).value; }
    const KEY& keyAt(size_t index) const { return mVector.itemAt(index).key; }
    const VALUE& operator[](size_t index) const { return valueAt(index); }

    // The reference points into the vector's storage, so adding or removing entries can invalidate
    // it.
    VALUE& editValueFor(const KEY& key) {
        const ssize_t i = indexOfKey(key);
        if (i < 0) std::abort();
        return mVector.edit(static_cast<size_t>(i)).value;
    }
    VALUE& editValueAt(size_t index) { return mVector.edit(index).value; }

    // Answers the entry's sorted position: adding key 5 to keys 3 and 9 gives 1.
    ssize_t add(const KEY& key, const VALUE& value) { return mVector.add(Pair(key, value)); }
    ssize_t replaceValueFor(const KEY& key, const VALUE& value) { return add(key, value); }
    // Needs no search or reordering, because the key stays as it is.
    ssize_t replaceValueAt(size_t index, const VALUE& item) {
        if (index >= size()) return BAD_INDEX;
        mVector.edit(index).value = item;
        return static_cast<ssize_t>(index);
    }
    // Index the key had, or NAME_NOT_FOUND.
    ssize_t removeItem(const KEY& key) { return mVector.remove(Pair(key)); }
    ssize_t removeItemsAt(size_t index, size_t count = 1) { return mVector.removeItemsAt(index, count); }

private:
    typedef key_value_pair_t<KEY, VALUE> Pair;
    // Derives from SortedVector to reach its protected editItemAt. Code using edit may change
    // value but not key, or the order breaks and the binary search misses entries.
    class Store : public SortedVector<Pair> {
    public:
        Pair& edit(size_t index) { return this->editItemAt(index); }
    };
    Store mVector;
};

// A KeyedVector whose valueFor answers a default for an absent key.
template <typename KEY, typename VALUE>
class DefaultKeyedVector : public KeyedVector<KEY, VALUE> {
public:
    explicit DefaultKeyedVector(const VALUE& defValue = VALUE()) : mDefault(defValue) {}
    // Hides the base valueFor, which is not virtual, so a call through a KeyedVector reference
    // still aborts for an absent key.
    const VALUE& valueFor(const KEY& key) const {
        const ssize_t i = this->indexOfKey(key);
        return i >= 0 ? KeyedVector<KEY, VALUE>::valueAt(static_cast<size_t>(i)) : mDefault;
    }
    void setDefaultValue(const VALUE& v) { mDefault = v; }
    const VALUE& getDefaultValue() const { return mDefault; }

private:
    VALUE mDefault;
};

}  // namespace android

#endif
