#ifndef ZMENGINE_VMEM_H
#define ZMENGINE_VMEM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "VMutex.h"

namespace zmengine {

// Every block of the engine. Allocate(n) hands out a pointer whose preceding
// 32-bit word holds n + 4. The pointer is aligned for any type on this host:
// the block starts with padding in front of that word.
class CVMem {
public:
    CVMem() {}

    static void* Allocate(unsigned long n);
    static void Deallocate(void* p);
    // The old content is carried over (min of the old and new sizes).
    static void* Reallocate(void* p, unsigned long n);
    static void* GlobalAllocate(unsigned long n);
    // How many allocations have failed on the calling thread so far: an
    // operation on engine containers, which drop what they cannot hold,
    // compares it before and after to tell a short result from a whole one.
    static unsigned long FailureCount();

    // The size word of a block (n + 4 for a block of n bytes).
    static uint32_t BlockSize(const void* p) {
        uint32_t v;
        std::memcpy(&v, static_cast<const char*>(p) - 4, 4);
        return v;
    }
};

// The allocator object the global manager holds. Its pools are laid out but
// never used: every allocation goes to the C library.
class CVMemData {
public:
    CVMemData();
    virtual ~CVMemData();

    void* Allocate(unsigned long size);
    void Deallocate(void* p, unsigned long size);

    void* m_pSmallFree[32];
    char* m_pSmallChunkPos;
    char* m_pSmallChunkEnd;
    unsigned long m_nSmallTotal;
    void* m_pMediumFree[64];
    char* m_pMediumChunkPos;
    char* m_pMediumChunkEnd;
    unsigned long m_nMediumTotal;
    // Guards the free lists and chunk positions above (unused while every
    // allocation goes to the C library); any engine thread allocates.
    CVMutex m_mutex;
    CVMutex* m_pMutex;
    uint32_t m_nSpare;
};

// A first-fit heap over a block handed to AttachMemory. Nothing in the engine
// attaches one; without a block every allocation answers null.
class CVAllocData {
public:
    struct FreeBlock {
        FreeBlock* pNext;
        uintptr_t nSize;
    };

    CVAllocData();
    virtual ~CVAllocData();

    void AttachMemory(void* block, unsigned int size);
    void DetachMemory();
    void* HeapAllocate(unsigned long n);
    void HeapDeallocate(void* p);
    void* HeapAllocateEx(unsigned long n);
    void HeapDeallocateEx(void* p);
    void* GlobalAllocate(unsigned long n);

    // Guards the attached block and its free list; any engine thread.
    CVMutex m_mutex;
    void* m_pBlock;
    FreeBlock* m_pFreeHead;
    FreeBlock m_sentinel;
    unsigned int m_nBlockSize;

private:
    void LockHeap();
    void Insert(FreeBlock* b);
};

// Engine arrays: one CVMem block holding the element count in the 32-bit word
// before element 0, then the elements. Elements are zero-filled, then
// constructed in order; destruction runs in order and frees the block once.
// For element types aligned to more than 4 bytes the count word is preceded by
// padding so that element 0 keeps the block's alignment.
template <class T>
constexpr size_t VArrayPad() {
    return alignof(T) <= 4 ? 0 : (alignof(T) > 16 ? alignof(T) : 16) - 4;
}

template <class T>
inline uint32_t V_ArrayCount(const T* p) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(p) - 4, 4);
    return v;
}

template <class T>
T* V_New(unsigned int count = 1) {
    static_assert(alignof(T) <= 16, "engine arrays align elements to 16 bytes");
    const size_t pad = VArrayPad<T>();
    if (count == 0 || count > (0xFFFFFFF0u - pad - 4 - 8) / sizeof(T)) return nullptr;
    const size_t bytes = pad + 4 + size_t(count) * sizeof(T);
    char* block = static_cast<char*>(CVMem::Allocate(bytes));
    if (!block) return nullptr;
    std::memset(block, 0, bytes);
    std::memcpy(block + pad, &count, 4);
    T* first = reinterpret_cast<T*>(block + pad + 4);
    for (unsigned int i = 0; i < count; ++i) new (static_cast<void*>(first + i)) T();
    return first;
}

template <class T>
void V_Delete(T* first) {
    if (!first) return;
    const uint32_t count = V_ArrayCount(first);
    if (!std::is_trivially_destructible<T>::value)
        for (uint32_t i = 0; i < count; ++i) first[i].~T();
    CVMem::Deallocate(reinterpret_cast<char*>(first) - 4 - VArrayPad<T>());
}

// Chains of node blocks (lists and hash maps): each block is one CVMem block
// starting with a link to the block allocated before it; the owner points at
// the newest block's link.
inline char* V_AddBlock(void*& chain, unsigned long payload) {
    char* block = static_cast<char*>(CVMem::Allocate(sizeof(void*) + payload));
    if (!block) return nullptr;
    std::memcpy(block, &chain, sizeof chain);
    chain = block;
    return block + sizeof(void*);
}

inline void V_FreeBlocks(void*& chain) {
    while (chain) {
        void* next;
        std::memcpy(&next, chain, sizeof next);
        CVMem::Deallocate(chain);
        chain = next;
    }
}

}  // namespace zmengine

#endif
