/*
 * Builds the manager in zero-filled raw memory, so teardown needs an explicit destructor call and
 * free; UnInitCVGlobalMan runs while the process-wide pointer is still set.
 */
#include "EngineEnv.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VCMMap.h"

namespace zmtest {

EngineEnv::EngineEnv(bool loadTables) {
    void* p = std::malloc(sizeof(zmengine::CVGlobalMan));
    std::memset(p, 0, sizeof(zmengine::CVGlobalMan));
    m_man = new (p) zmengine::CVGlobalMan();
    m_man->InitCVGlobalMan(nullptr, 0);
    zmengine::CVGlobalMan::SetInstance(m_man);
    if (loadTables) m_man->m_pCMMap->InitVCMMap(nullptr);
}

EngineEnv::~EngineEnv() {
    m_man->UnInitCVGlobalMan();
    zmengine::CVGlobalMan::SetInstance(nullptr);
    m_man->~CVGlobalMan();
    std::free(m_man);
}

}  // namespace zmtest
