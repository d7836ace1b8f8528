#include "EngineAdapters.h"

#include <new>

namespace zmengine {

IVEngineReceiver* MakeSysUserData() {
    CVMainGlobalMan* man = GetGlobalMan();
    CSDKAppMan* app = man ? man->m_pAppMan : nullptr;
    if (!app) return nullptr;
    CSysUserDataReceiver* r = new (std::nothrow) CSysUserDataReceiver();
    if (r) r->Man().Init(app->m_sysInfo.m_strOfflineDir);
    return r;
}

void DestroyEngine(IVEngineReceiver* engine) { delete engine; }

}  // namespace zmengine
