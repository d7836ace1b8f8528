#include "EngineAdapters.h"

#include <new>

#include "MapControl.h"
#include "SearchControl.h"

namespace zmengine {

IVEngineReceiver* MakeSysUserData() {
    CVMainGlobalMan* man = GetGlobalMan();
    CSDKAppMan* app = man ? man->m_pAppMan : nullptr;
    if (!app) return nullptr;
    CSysUserDataReceiver* r = new (std::nothrow) CSysUserDataReceiver();
    if (r) r->Man().Init(app->m_sysInfo.m_strOfflineDir);
    return r;
}

IVSearchReceiver* MakeSearchControl() {
    CVMainGlobalMan* man = GetGlobalMan();
    CSDKAppMan* app = man ? man->m_pAppMan : nullptr;
    if (!app) return nullptr;
    CSearchControl* s = new (std::nothrow) CSearchControl();
    if (!s) return nullptr;
    s->Engine().SetUrlTrans(&app->m_urlTrans);
    CMapControl* map = app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
    s->Init(map ? &map->m_core : nullptr);
    return s;
}

void DestroyEngine(IVEngineReceiver* engine) { delete engine; }

}  // namespace zmengine
