/*
 * Stores values in a std::vector and answers positions as ssize_t, so one result carries either an
 * index or a negative status. An index that is refused leaves the contents as they were. Short
 * forms lean on fuller ones: appendVector and push_front insert at the end and at the front, and
 * removeAt removes a run of one. Growth can move the storage, after which earlier pointers,
 * references and iterators are stale.
 */
#ifndef ANDROIDHOST_UTILS_VECTOR_H
#define ANDROIDHOST_UTILS_VECTOR_H

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <utils/Errors.h>

namespace android {

// A growable array of values. Operations that take an index answer BAD_INDEX
// when it is out of range; element access out of range aborts.
template <class TYPE>
class Vector {
public:
    typedef TYPE value_type;
    typedef typename std::vector<TYPE>::iterator iterator;
    typedef typename std::vector<TYPE>::const_iterator const_iterator;

    Vector() = default;
    Vector(const Vector<TYPE>&) = default;
    Vector(Vector<TYPE>&&) noexcept = default;
    virtual ~Vector() = default;
    Vector& operator=(const Vector<TYPE>&) = default;
    Vector& operator=(Vector<TYPE>&&) noexcept = default;

    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    size_t capacity() const { return mItems.capacity(); }
    // Reserves room but doesn't shrink it. With 5 items and room for 8, asking for 3 answers 8,
    // and asking for 6 answers 6 though the room is still 8.
    ssize_t setCapacity(size_t size) {
        if (size < mItems.size()) return static_cast<ssize_t>(mItems.capacity());
        mItems.reserve(size);
        return static_cast<ssize_t>(size);
    }
    void clear() { mItems.clear(); }

    const TYPE* array() const { return mItems.data(); }
    // Writes through this pointer are not checked, so the caller must stay below size().
    TYPE* editArray() { return mItems.data(); }

    const TYPE& operator[](size_t index) const { return itemAt(index); }
    const TYPE& itemAt(size_t index) const {
        check(index);
        return mItems[index];
    }
    TYPE& editItemAt(size_t index) {
        check(index);
        return mItems[index];
    }
    // On an empty vector size() - 1 wraps to the largest size_t, which the range check rejects, so
    // this aborts instead of reading outside the array.
    const TYPE& top() const { return itemAt(size() - 1); }
    TYPE& editTop() { return editItemAt(size() - 1); }

    ssize_t insertVectorAt(const Vector<TYPE>& vector, size_t index) {
        // An index equal to the size is allowed and means appending.
        if (index > mItems.size()) return BAD_INDEX;
        mItems.insert(mItems.begin() + index, vector.mItems.begin(), vector.mItems.end());
        return static_cast<ssize_t>(index);
    }
    ssize_t appendVector(const Vector<TYPE>& vector) { return insertVectorAt(vector, size()); }

    // The index comes first here but second in the overload that takes an item.
    ssize_t insertAt(size_t index, size_t numItems = 1) { return insertAt(TYPE(), index, numItems); }
    ssize_t insertAt(const TYPE& item, size_t index, size_t numItems = 1) {
        if (index > mItems.size()) return BAD_INDEX;
        mItems.insert(mItems.begin() + index, numItems, item);
        return static_cast<ssize_t>(index);
    }

    void pop() {
        // pop_back on an empty std::vector is undefined, so an empty one is left alone.
        if (!mItems.empty()) mItems.pop_back();
    }
    void push() { mItems.emplace_back(); }
    void push(const TYPE& item) { mItems.push_back(item); }

    ssize_t add() {
        mItems.emplace_back();
        return static_cast<ssize_t>(mItems.size() - 1);
    }
    ssize_t add(const TYPE& item) {
        mItems.push_back(item);
        return static_cast<ssize_t>(mItems.size() - 1);
    }
    ssize_t replaceAt(size_t index) { return replaceAt(TYPE(), index); }
    ssize_t replaceAt(const TYPE& item, size_t index) {
        // Unlike inserting, an index equal to the size is refused, as there is no item there to
        // replace.
        if (index >= mItems.size()) return BAD_INDEX;
        mItems[index] = item;
        return static_cast<ssize_t>(index);
    }

    ssize_t removeItemsAt(size_t index, size_t count = 1) {
        // Comparing count with what is left avoids index + count, which could wrap for a huge
        // count. With 5 items, index 3 and count 3 fail, since 3 is more than 2. The first test
        // keeps the subtraction from wrapping; index 5 with count 0 passes and removes nothing.
        if (index > mItems.size() || count > mItems.size() - index) return BAD_INDEX;
        mItems.erase(mItems.begin() + index, mItems.begin() + index + count);
        return static_cast<ssize_t>(index);
    }
    ssize_t removeAt(size_t index) { return removeItemsAt(index); }

    // Sorts with a comparison function answering negative, 0 or positive.
    typedef int (*compar_t)(const TYPE* lhs, const TYPE* rhs);
    status_t sort(compar_t cmp) {
        // A stable sort keeps items that cmp calls equal in their earlier order. The algorithm
        // wants a strict less-than, hence the test for a negative answer; cmp must order items
        // consistently.
        std::stable_sort(mItems.begin(), mItems.end(),
                         [cmp](const TYPE& a, const TYPE& b) { return cmp(&a, &b) < 0; });
        return NO_ERROR;
    }

    iterator begin() { return mItems.begin(); }
    const_iterator begin() const { return mItems.begin(); }
    iterator end() { return mItems.end(); }
    const_iterator end() const { return mItems.end(); }
    void push_back(const TYPE& item) { add(item); }
    void push_front(const TYPE& item) { insertAt(item, 0); }
    // pos is not checked: it must point at an item of this vector and not be end(). The result
    // points at the item after the removed one.
    iterator erase(iterator pos) { return mItems.erase(pos); }

private:
    void check(size_t index) const {
        if (index >= mItems.size()) std::abort();
    }
    std::vector<TYPE> mItems;
};

}  // namespace android

#endif
