#include "VGlobalMan.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VCMMap.h"
#include "VMem.h"

namespace zmengine {

namespace {

std::atomic<CVGlobalMan*> g_instance{nullptr};

// The registry's own objects come from the C library, zero-filled, so that
// they exist before the engine allocator does.
template <class T>
T* CreateZeroed() {
    void* p = std::malloc(sizeof(T));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return new (p) T();
}

template <class T>
void DestroyFreed(T*& p) {
    if (!p) return;
    p->~T();
    std::free(p);
    p = nullptr;
}

}  // namespace

// The SDK entry zero-fills the manager before constructing it; clearing every
// member here gives the same state to a manager made any other way.
CVGlobalMan::CVGlobalMan()
    : m_pCMMap(nullptr),
      m_pAllocData(nullptr),
      m_pMemData(nullptr),
      m_nUnused(0),
      m_pScheduler(nullptr),
      m_pWnd(nullptr),
      m_nBitsPerPixel(0),
      m_pBlock(nullptr) {}

CVGlobalMan::~CVGlobalMan() {}

int CVGlobalMan::InitCVGlobalMan(char* block, unsigned long) {
    m_pBlock = block;
    m_pAllocData = CreateZeroed<CVAllocData>();
    m_pMemData = CreateZeroed<CVMemData>();
    m_pCMMap = CreateZeroed<CVCMMap>();
    return m_pAllocData && m_pMemData ? 1 : 0;
}

// The code-page map frees its tables through the engine allocator, so it goes
// first, while the allocator still exists.
int CVGlobalMan::UnInitCVGlobalMan() {
    DestroyFreed(m_pCMMap);
    DestroyFreed(m_pMemData);
    DestroyFreed(m_pAllocData);
    if (m_pBlock) {
        std::free(m_pBlock);
        m_pBlock = nullptr;
    }
    return 1;
}

CVGlobalMan* CVGlobalMan::GetInstance() {
    return g_instance.load(std::memory_order_acquire);
}

void CVGlobalMan::SetInstance(CVGlobalMan* man) {
    g_instance.store(man, std::memory_order_release);
}

}  // namespace zmengine
