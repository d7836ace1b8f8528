#ifndef ZMENGINE_VARRAY_H
#define ZMENGINE_VARRAY_H

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "VMem.h"

namespace zmengine {

// Growable array over engine memory. Plain element types (trivial ones) are
// zero-filled and never destroyed; other types are zero-filled, then
// default-constructed, destroyed in place and copied by assignment. Elements
// move between storages bitwise, so every element type must stay valid when
// its bytes move. Users read m_nSize and m_pData directly.
template <class TYPE, class ARG_TYPE>
class CVArray {
public:
    // Elements are taken by const reference where the argument type is a
    // reference, so that temporaries may be passed.
    typedef typename std::conditional<std::is_reference<ARG_TYPE>::value,
                                      const typename std::remove_reference<ARG_TYPE>::type&,
                                      ARG_TYPE>::type arg_type;

    CVArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
    CVArray(const CVArray& other) : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {
        Copy(other);
    }
    virtual ~CVArray() {
        Destroy(0, m_nSize);
        CVMem::Deallocate(m_pData);
    }

    int GetSize() const { return m_nSize; }
    TYPE* GetData() const { return m_pData; }
    TYPE& operator[](int i) const { return m_pData[i]; }

    // 1 on success; 0 for a negative size, a byte count that overflows or
    // memory that cannot be had, and the array stays as it was.
    int SetSize(int newSize, int growBy = -1);
    void SetAtGrow(int index, arg_type value);
    void InsertAt(int index, arg_type value, int count = 1);
    void RemoveAt(int index, int count = 1);
    void Copy(const CVArray& other);
    CVArray& operator=(const CVArray& other) {
        Copy(other);
        return *this;
    }
    // The former size, or -1 when the array could not grow.
    int Append(const CVArray& other);

    TYPE* m_pData;
    int m_nSize;
    int m_nMaxSize;
    int m_nGrowBy;

private:
    static const bool kPlain = std::is_trivial<TYPE>::value;

    void Construct(int from, int to) {
        std::memset(static_cast<void*>(m_pData + from), 0, sizeof(TYPE) * static_cast<size_t>(to - from));
        if (!kPlain)
            for (int i = from; i < to; ++i) new (static_cast<void*>(m_pData + i)) TYPE();
    }
    void Destroy(int from, int to) {
        if (!kPlain)
            for (int i = from; i < to; ++i) m_pData[i].~TYPE();
    }
    // A value given by reference may lie inside the storage that growing is
    // about to free.
    bool Inside(const TYPE* p) const {
        std::less<const TYPE*> lt;
        return m_pData && !lt(p, m_pData) && lt(p, m_pData + m_nSize);
    }
    static TYPE* Storage(long long slots) {
        if (slots <= 0 || static_cast<unsigned long long>(slots) > (0xFFFFFF00ull / sizeof(TYPE)))
            return nullptr;
        return static_cast<TYPE*>(CVMem::Allocate(static_cast<unsigned long>(slots) * sizeof(TYPE)));
    }
};

template <class TYPE, class ARG_TYPE>
int CVArray<TYPE, ARG_TYPE>::SetSize(int newSize, int growBy) {
    if (newSize < 0) return 0;
    const int step = growBy != -1 ? growBy : m_nGrowBy;
    if (newSize == 0) {
        Destroy(0, m_nSize);
        CVMem::Deallocate(m_pData);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
    } else if (!m_pData) {
        TYPE* data = Storage(newSize);
        if (!data) return 0;
        m_pData = data;
        Construct(0, newSize);
        m_nSize = m_nMaxSize = newSize;
    } else if (newSize <= m_nMaxSize) {
        if (newSize > m_nSize)
            Construct(m_nSize, newSize);
        else
            Destroy(newSize, m_nSize);
        m_nSize = newSize;
    } else {
        long long g = step;
        if (g == 0) {
            g = m_nSize / 8;
            if (g < 4) g = 4;
            if (g > 1024) g = 1024;
        }
        long long capacity = static_cast<long long>(m_nMaxSize) + g;
        if (capacity < newSize || capacity > INT_MAX) capacity = newSize;
        TYPE* data = Storage(capacity);
        if (!data) return 0;
        std::memcpy(static_cast<void*>(data), static_cast<const void*>(m_pData), sizeof(TYPE) * static_cast<size_t>(m_nSize));
        CVMem::Deallocate(m_pData);  // the moved elements live on in data
        m_pData = data;
        Construct(m_nSize, newSize);
        m_nMaxSize = static_cast<int>(capacity);
        m_nSize = newSize;
    }
    m_nGrowBy = step;
    return 1;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::SetAtGrow(int index, arg_type value) {
    if (index < 0) return;
    if (index >= m_nSize) {
        if (std::is_reference<ARG_TYPE>::value && Inside(&value)) {
            TYPE copy;
            copy = value;
            SetAtGrow(index, copy);
            return;
        }
        if (index == INT_MAX || !SetSize(index + 1, -1)) return;
    }
    m_pData[index] = value;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::InsertAt(int index, arg_type value, int count) {
    if (index < 0 || count <= 0) return;
    if (std::is_reference<ARG_TYPE>::value && Inside(&value)) {
        TYPE copy;
        copy = value;
        InsertAt(index, copy, count);
        return;
    }
    if (index < m_nSize) {
        const int old = m_nSize;
        if (count > INT_MAX - old || !SetSize(old + count, -1)) return;
        Destroy(old, old + count);
        std::memmove(static_cast<void*>(m_pData + index + count), static_cast<const void*>(m_pData + index),
                     sizeof(TYPE) * static_cast<size_t>(old - index));
        Construct(index, index + count);
    } else {
        if (count > INT_MAX - index || !SetSize(index + count, -1)) return;
    }
    for (int i = index; i < index + count; ++i) m_pData[i] = value;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::RemoveAt(int index, int count) {
    Destroy(index, index + count);
    const int moved = m_nSize - (index + count);
    if (moved > 0)
        std::memmove(static_cast<void*>(m_pData + index), static_cast<const void*>(m_pData + index + count),
                     sizeof(TYPE) * static_cast<size_t>(moved));
    m_nSize -= count;
}

template <class TYPE, class ARG_TYPE>
void CVArray<TYPE, ARG_TYPE>::Copy(const CVArray& other) {
    if (this == &other || !SetSize(other.m_nSize, -1)) return;
    for (int i = 0; i < other.m_nSize; ++i) m_pData[i] = other.m_pData[i];
}

template <class TYPE, class ARG_TYPE>
int CVArray<TYPE, ARG_TYPE>::Append(const CVArray& other) {
    const int old = m_nSize, n = other.m_nSize;
    if (n > INT_MAX - old || !SetSize(old + n, -1)) return -1;
    // other may be this array, whose storage has just moved.
    for (int i = 0; i < n; ++i) m_pData[old + i] = other.m_pData[i];
    return old;
}

// Doubly linked list whose nodes come from blocks of m_nBlockSize nodes; all
// blocks are freed when the last element goes. Iteration runs from
// m_pNodeHead along pNext.
template <class TYPE, class ARG_TYPE>
class CVList {
public:
    struct CVNode {
        CVNode* pNext;
        CVNode* pPrev;
        TYPE data;
    };
    typedef typename std::conditional<std::is_reference<ARG_TYPE>::value,
                                      const typename std::remove_reference<ARG_TYPE>::type&,
                                      ARG_TYPE>::type arg_type;

    explicit CVList(int blockSize = 10)
        : m_pNodeHead(nullptr),
          m_pNodeTail(nullptr),
          m_nCount(0),
          m_pNodeFree(nullptr),
          m_pBlocks(nullptr),
          m_nBlockSize(blockSize < 1 ? 1 : blockSize) {}
    virtual ~CVList() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // The new node, or null when no node could be had.
    CVNode* AddTail(arg_type value) {
        CVNode* node = NewNode(m_pNodeTail, nullptr);
        if (!node) return nullptr;
        node->data = value;
        if (m_pNodeTail)
            m_pNodeTail->pNext = node;
        else
            m_pNodeHead = node;
        m_pNodeTail = node;
        return node;
    }

    // The list must not be empty; an empty one gives a default element.
    TYPE RemoveHead() {
        CVNode* node = m_pNodeHead;
        if (!node) return TYPE();
        TYPE value = node->data;
        m_pNodeHead = node->pNext;
        if (m_pNodeHead)
            m_pNodeHead->pPrev = nullptr;
        else
            m_pNodeTail = nullptr;
        FreeNode(node);
        return value;
    }

    void RemoveAll() {
        if (!std::is_trivially_destructible<TYPE>::value)
            for (CVNode* n = m_pNodeHead; n; n = n->pNext) n->data.~TYPE();
        m_pNodeHead = m_pNodeTail = nullptr;
        m_nCount = 0;
        m_pNodeFree = nullptr;
        V_FreeBlocks(m_pBlocks);
    }

    CVNode* NewNode(CVNode* prev, CVNode* next) {
        if (!m_pNodeFree) {
            char* block = V_AddBlock(m_pBlocks, sizeof(CVNode) * static_cast<unsigned long>(m_nBlockSize));
            if (!block) return nullptr;
            CVNode* nodes = reinterpret_cast<CVNode*>(block);
            for (int i = m_nBlockSize - 1; i >= 0; --i) {
                nodes[i].pNext = m_pNodeFree;
                m_pNodeFree = &nodes[i];
            }
        }
        CVNode* node = m_pNodeFree;
        m_pNodeFree = node->pNext;
        node->pNext = next;
        node->pPrev = prev;
        std::memset(static_cast<void*>(&node->data), 0, sizeof(TYPE));
        new (static_cast<void*>(&node->data)) TYPE();
        ++m_nCount;
        return node;
    }

    void FreeNode(CVNode* node) {
        node->data.~TYPE();
        node->pNext = m_pNodeFree;
        m_pNodeFree = node;
        if (--m_nCount == 0) RemoveAll();
    }

    CVNode* m_pNodeHead;
    CVNode* m_pNodeTail;
    int m_nCount;
    CVNode* m_pNodeFree;
    void* m_pBlocks;
    int m_nBlockSize;

    CVList(const CVList&) = delete;
    CVList& operator=(const CVList&) = delete;
};

}  // namespace zmengine

#endif
