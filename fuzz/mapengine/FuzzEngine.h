#ifndef ZMENGINE_FUZZ_ENGINE_H
#define ZMENGINE_FUZZ_ENGINE_H

#include <cstdlib>
#include <new>

#include "VCMMap.h"
#include "VGlobalMan.h"

namespace zmfuzz {

// The engine as the SDK entry sets it up, once per fuzzing process.
inline void Engine() {
    static zmengine::CVGlobalMan* man = [] {
        zmengine::CVGlobalMan* m = new (std::calloc(1, sizeof(zmengine::CVGlobalMan))) zmengine::CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        zmengine::CVGlobalMan::SetInstance(m);
        m->m_pCMMap->InitVCMMap(nullptr);
        return m;
    }();
    (void)man;
}

}  // namespace zmfuzz

#endif
