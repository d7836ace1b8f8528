#ifndef ANDROIDHOST_UTILS_SORTEDVECTOR_H
#define ANDROIDHOST_UTILS_SORTEDVECTOR_H

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <utils/Errors.h>

namespace android {

// Values kept sorted by operator<; two values neither of which is less than
// the other are the same entry (adding one replaces the other).
template <class TYPE>
class SortedVector {
public:
    typedef TYPE value_type;

    SortedVector() = default;
    virtual ~SortedVector() = default;

    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    size_t capacity() const { return mItems.capacity(); }
    ssize_t setCapacity(size_t size) {
        if (size < mItems.size()) return static_cast<ssize_t>(mItems.capacity());
        mItems.reserve(size);
        return static_cast<ssize_t>(size);
    }
    void clear() { mItems.clear(); }

    const TYPE* array() const { return mItems.data(); }

    // Index of item, or NAME_NOT_FOUND.
    ssize_t indexOf(const TYPE& item) const {
        auto it = std::lower_bound(mItems.begin(), mItems.end(), item);
        if (it != mItems.end() && !(item < *it)) return static_cast<ssize_t>(it - mItems.begin());
        return NAME_NOT_FOUND;
    }
    // Where item is or would be inserted.
    size_t orderOf(const TYPE& item) const {
        return static_cast<size_t>(std::lower_bound(mItems.begin(), mItems.end(), item) - mItems.begin());
    }

    const TYPE& operator[](size_t index) const { return itemAt(index); }
    const TYPE& itemAt(size_t index) const {
        if (index >= mItems.size()) std::abort();
        return mItems[index];
    }
    const TYPE& top() const { return itemAt(size() - 1); }

    // Adds item, replacing an equal one; answers its index.
    ssize_t add(const TYPE& item) {
        auto it = std::lower_bound(mItems.begin(), mItems.end(), item);
        if (it != mItems.end() && !(item < *it)) {
            *it = item;
        } else {
            it = mItems.insert(it, item);
        }
        return static_cast<ssize_t>(it - mItems.begin());
    }

    // Index the item had, or NAME_NOT_FOUND.
    ssize_t remove(const TYPE& item) {
        const ssize_t i = indexOf(item);
        if (i >= 0) mItems.erase(mItems.begin() + i);
        return i;
    }
    ssize_t removeItemsAt(size_t index, size_t count = 1) {
        if (index > mItems.size() || count > mItems.size() - index) return BAD_INDEX;
        mItems.erase(mItems.begin() + index, mItems.begin() + index + count);
        return static_cast<ssize_t>(index);
    }
    ssize_t removeAt(size_t index) { return removeItemsAt(index); }

protected:
    // For KeyedVector: direct access to an entry that keeps its sort key.
    TYPE& editItemAt(size_t index) {
        if (index >= mItems.size()) std::abort();
        return mItems[index];
    }

private:
    std::vector<TYPE> mItems;
};

}  // namespace android

#endif
