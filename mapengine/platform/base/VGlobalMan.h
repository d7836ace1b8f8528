#ifndef ZMENGINE_VGLOBALMAN_H
#define ZMENGINE_VGLOBALMAN_H

#include <cstdint>

namespace zmengine {

class CVCMMap;
class CVAllocData;
class CVMemData;
class CVScheduler;
class CVWnd;

// Base of the engine's process-wide manager: the registry through which the
// engine reaches its allocator, code-page maps, scheduler and window.
class CVGlobalMan {
public:
    CVGlobalMan();
    virtual ~CVGlobalMan();

    int InitCVGlobalMan(char* block, unsigned long size);
    int UnInitCVGlobalMan();

    // The process-wide manager; null before the SDK entry has made one.
    static CVGlobalMan* GetInstance();
    // Called by the SDK entry once it has constructed the process-wide
    // manager, and with null after destroying it.
    static void SetInstance(CVGlobalMan* man);

    CVCMMap* m_pCMMap;
    CVAllocData* m_pAllocData;
    CVMemData* m_pMemData;
    uintptr_t m_nUnused;
    CVScheduler* m_pScheduler;
    CVWnd* m_pWnd;
    int32_t m_nBitsPerPixel;
    char* m_pBlock;
};

}  // namespace zmengine

#endif
