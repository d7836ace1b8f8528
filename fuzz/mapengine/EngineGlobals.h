// The engine's global manager and code-page tables, set up once per fuzz
// process as the engine's start does.
#ifndef FUZZ_MAPENGINE_ENGINEGLOBALS_H
#define FUZZ_MAPENGINE_ENGINEGLOBALS_H

#include <cstdlib>
#include <new>

#include "VCMMap.h"
#include "VGlobalMan.h"

namespace fuzz {

inline void startEngineGlobals() {
    static zmengine::CVGlobalMan* man = [] {
        auto* m = new (std::calloc(1, sizeof(zmengine::CVGlobalMan))) zmengine::CVGlobalMan();
        m->InitCVGlobalMan(nullptr, 0);
        zmengine::CVGlobalMan::SetInstance(m);
        m->m_pCMMap->InitVCMMap(nullptr);
        return m;
    }();
    (void)man;
}

}  // namespace fuzz

#endif
