#ifndef ZMENGINE_TEST_ENGINEENV_H
#define ZMENGINE_TEST_ENGINEENV_H

#include "VGlobalMan.h"

namespace zmtest {

// Sets the engine up as the SDK entry does: a zero-filled manager, its
// allocator objects, the code-page tables, and the process-wide pointer.
class EngineEnv {
public:
    explicit EngineEnv(bool loadTables = true);
    ~EngineEnv();
    zmengine::CVGlobalMan* man() const { return m_man; }

    EngineEnv(const EngineEnv&) = delete;
    EngineEnv& operator=(const EngineEnv&) = delete;

private:
    zmengine::CVGlobalMan* m_man;
};

}  // namespace zmtest

#endif
