/*
 * Serves engine memory in two ways. General allocations come from the C library behind a 16-byte
 * front that records their size, so freeing and resizing need only the pointer. The idle heap
 * carves blocks out of one attached range, whose free blocks form a list in address order guarded
 * by a mutex; until a range is attached its requests return null.
 */
#include "VMem.h"

#include <cstddef>
#include <cstdlib>

#include "VGlobalMan.h"

namespace zmengine {

namespace {

// Bytes in front of the pointer handed out: padding, then the size word.
const size_t kFront = 16;

// Blocks start on 16 bytes, like the 64-bit C library's, so kFront keeps the
// handed-out pointer aligned for every element type on a 32-bit target too
// (whose malloc aligns to 8 only).
void* AlignedBlock(size_t size) {
    if (alignof(std::max_align_t) >= 16) return std::malloc(size);  // already 16-aligned
    void* p = nullptr;
    return posix_memalign(&p, 16, size) == 0 ? p : nullptr;
}

// Counted per thread, so FailureCount tells a caller only about its own thread; zero-size requests
// are not counted.
thread_local unsigned long t_failures = 0;

CVMemData* Allocator() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    return man ? man->m_pMemData : nullptr;
}

}  // namespace

// Memory taken before the global manager exists, or after it is gone (a
// static string freed at exit), comes straight from the C library; the
// allocator object does the same, so a block may be freed on either side.
void* CVMem::Allocate(unsigned long n) {
    if (n == 0) return nullptr;
    CVMemData* data = Allocator();
    char* block = nullptr;
    // The limit keeps n + 16 and the stored n + 4 within 32 bits; a larger request counts as a
    // failure.
    if (n <= 0xFFFFFFFFul - kFront)
        block = static_cast<char*>(data ? data->Allocate(n + kFront) : AlignedBlock(n + kFront));
    if (!block) {
        ++t_failures;
        return nullptr;
    }
    // For n = 100 the word at block + 12 holds 104, its own four bytes included.
    const uint32_t size = static_cast<uint32_t>(n + 4);
    std::memcpy(block + kFront - 4, &size, 4);
    return block + kFront;
}

void CVMem::Deallocate(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - kFront;
    CVMemData* data = Allocator();
    if (data)
        data->Deallocate(block, BlockSize(p) - 4 + kFront);
    else
        std::free(block);
}

void* CVMem::Reallocate(void* p, unsigned long n) {
    if (!p) return Allocate(n);
    if (n == 0) {
        Deallocate(p);
        return nullptr;
    }
    // The data moves to a new block even when shrinking, so pointers into the old one end with
    // success.
    void* fresh = Allocate(n);
    if (!fresh) return nullptr;  // the old block stays valid
    unsigned long old = BlockSize(p) - 4;
    std::memcpy(fresh, p, old < n ? old : n);
    Deallocate(p);
    return fresh;
}

unsigned long CVMem::FailureCount() { return t_failures; }

void* CVMem::GlobalAllocate(unsigned long n) {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (!man || !man->m_pAllocData) return nullptr;
    return man->m_pAllocData->GlobalAllocate(n);
}

CVMemData::CVMemData()
    : m_pSmallFree(),
      m_pSmallChunkPos(nullptr),
      m_pSmallChunkEnd(nullptr),
      m_nSmallTotal(0),
      m_pMediumFree(),
      m_pMediumChunkPos(nullptr),
      m_pMediumChunkEnd(nullptr),
      m_nMediumTotal(0),
      m_pMutex(m_mutex.Create(nullptr)),
      m_nSpare(0) {}

CVMemData::~CVMemData() {}

void* CVMemData::Allocate(unsigned long size) {
    return AlignedBlock(size);
}

void CVMemData::Deallocate(void* p, unsigned long) {
    std::free(p);
}

// ---- idle heap --------------------------------------------------------------

namespace {

const uintptr_t kHeader = sizeof(CVAllocData::FreeBlock);

// The mask works because an alignment is a power of two: with 8, 13 becomes 16.
uintptr_t RoundUp(unsigned long n) {
    return (static_cast<uintptr_t>(n) + (alignof(CVAllocData::FreeBlock) - 1)) &
           ~static_cast<uintptr_t>(alignof(CVAllocData::FreeBlock) - 1);
}

}  // namespace

// The sentinel stands before the first free block, so unlinking that block needs no special case.
CVAllocData::CVAllocData() : m_pBlock(nullptr), m_pFreeHead(&m_sentinel), m_nBlockSize(0) {
    m_sentinel.pNext = nullptr;
    m_sentinel.nSize = kHeader;
}

CVAllocData::~CVAllocData() {}

void CVAllocData::LockHeap() {
    // Lock returns 0 when its time runs out, so only the loop ensures that the mutex is held on
    // return.
    while (!m_mutex.Lock(500)) {
    }
}

void CVAllocData::AttachMemory(void* block, unsigned int size) {
    LockHeap();
    m_pBlock = nullptr;
    m_nBlockSize = 0;
    m_sentinel.pNext = nullptr;
    // A refused range leaves the heap empty.
    if (block && size >= kHeader && reinterpret_cast<uintptr_t>(block) % alignof(FreeBlock) == 0) {
        FreeBlock* b = static_cast<FreeBlock*>(block);
        b->pNext = nullptr;
        b->nSize = size & ~static_cast<uintptr_t>(alignof(FreeBlock) - 1);
        m_sentinel.pNext = b;
        m_pBlock = block;
        m_nBlockSize = size;
    }
    m_mutex.Unlock();
}

// The range is forgotten, not freed. Blocks taken from it must not be handed back afterwards,
// since Insert would list them again.
void CVAllocData::DetachMemory() {
    LockHeap();
    m_sentinel.pNext = nullptr;
    m_pBlock = nullptr;
    m_nBlockSize = 0;
    m_mutex.Unlock();
}

// Free blocks record their whole size, header included; a block handed out
// records the bytes behind its header.
void* CVAllocData::HeapAllocate(unsigned long n) {
    const uintptr_t need = RoundUp(n) + kHeader;
    LockHeap();
    void* result = nullptr;
    for (FreeBlock* prev = m_pFreeHead; prev->pNext; prev = prev->pNext) {
        FreeBlock* b = prev->pNext;
        if (b->nSize == need) {
            prev->pNext = b->pNext;
        } else if (b->nSize > need + kHeader) {
            // The front is handed out and the rest stays listed in its place. With a 16-byte
            // header and n = 40, need is 56, so a block of 160 leaves 104 at offset 56.
            FreeBlock* rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(b) + need);
            rest->pNext = b->pNext;
            rest->nSize = b->nSize - need;
            prev->pNext = rest;
        } else {
            // The block is too small, or its remainder would hold no more than a header, so the
            // search goes on.
            continue;
        }
        b->pNext = nullptr;
        b->nSize = need - kHeader;
        result = b;
        break;
    }
    m_mutex.Unlock();
    return result;
}

void* CVAllocData::HeapAllocateEx(unsigned long n) {
    FreeBlock* b = static_cast<FreeBlock*>(HeapAllocate(RoundUp(n) + kHeader));
    return b ? b + 1 : nullptr;
}

// The caller must hold the lock. Keeping the list in address order lets touching neighbours be
// found and merged.
void CVAllocData::Insert(FreeBlock* b) {
    b->nSize += kHeader;
    FreeBlock* prev = m_pFreeHead;
    while (prev->pNext && prev->pNext < b) prev = prev->pNext;
    FreeBlock* next = prev->pNext;
    b->pNext = next;
    prev->pNext = b;
    if (next && reinterpret_cast<char*>(b) + b->nSize == reinterpret_cast<char*>(next)) {
        b->nSize += next->nSize;
        b->pNext = next->pNext;
    }
    // This comes after the merge with next, so prev takes over the grown size. The sentinel is no
    // part of the range and must not absorb a block.
    if (prev != &m_sentinel && reinterpret_cast<char*>(prev) + prev->nSize == reinterpret_cast<char*>(b)) {
        prev->nSize += b->nSize;
        prev->pNext = b->pNext;
    }
}

void CVAllocData::HeapDeallocate(void* p) {
    if (!p) return;
    LockHeap();
    Insert(static_cast<FreeBlock*>(p));
    m_mutex.Unlock();
}

void CVAllocData::HeapDeallocateEx(void* p) {
    if (p) HeapDeallocate(static_cast<FreeBlock*>(p) - 1);
}

// Cuts from the end of the last free block only, so that its header stays put: 160 bytes less 40
// leaves 120, and the result starts at offset 120. The memory carries no header, so it cannot go
// back through HeapDeallocate.
void* CVAllocData::GlobalAllocate(unsigned long n) {
    const uintptr_t need = RoundUp(n);
    LockHeap();
    FreeBlock* prev = m_pFreeHead;
    while (prev->pNext && prev->pNext->pNext) prev = prev->pNext;
    FreeBlock* last = prev->pNext;
    void* result = nullptr;
    if (last && last->nSize > need + kHeader) {
        last->nSize -= need;
        result = reinterpret_cast<char*>(last) + last->nSize;
    } else if (last && last->nSize == need + kHeader) {
        prev->pNext = nullptr;
        result = last;
    }
    m_mutex.Unlock();
    return result;
}

}  // namespace zmengine
