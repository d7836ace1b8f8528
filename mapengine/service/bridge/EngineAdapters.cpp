/*
 * Links the engines in the application manager's slots to one another. The small helpers find a
 * neighbour by casting its slot to the receiver class used here, and give null for an empty slot
 * or another class. The makers build a receiver, set up its engine and hand it to the caller, who
 * stores it in the slot. Common engine, version data set and search control may be made in any
 * order: each maker links to the partners it finds, so the one made later completes the link.
 */
#include "EngineAdapters.h"

#include <new>

#include "MapControl.h"
#include "SearchControl.h"

namespace zmengine {

namespace {

CSDKAppMan* App() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man ? man->m_pAppMan : nullptr;
}

COLEngine* OfflineEngineOf(CSDKAppMan* app) {
    COLEngineReceiver* r = app ? dynamic_cast<COLEngineReceiver*>(app->m_pOffline) : nullptr;
    return r ? &r->Engine() : nullptr;
}

CVerDatsetEngine* VerDatsetOf(CSDKAppMan* app) {
    CSysUserDataReceiver* r = app ? dynamic_cast<CSysUserDataReceiver*>(app->m_pUserData) : nullptr;
    return r ? &r->Man().Engine() : nullptr;
}

CCommonEngine* CommonOf(CSDKAppMan* app) {
    CCommonEngineReceiver* r = app ? dynamic_cast<CCommonEngineReceiver*>(app->m_pCommon) : nullptr;
    return r ? &r->Engine() : nullptr;
}

CSearchControl* SearchOf(CSDKAppMan* app) { return app ? dynamic_cast<CSearchControl*>(app->m_pSearch) : nullptr; }

// A background download waits while the search control's clients work.
void RegisterSearchClients(CCommonEngine* common, CSearchControl* search) {
    // The first of the two to be made finds no partner and registers nothing; the maker of the
    // second one passes both.
    if (!common || !search) return;
    common->AddMutexClient(&search->Engine().SearchClient());
    common->AddMutexClient(&search->Engine().CityClient());
}

// One axis above 180 is enough, and 180 itself does not count: 160 by 240 gives 1, 180 by 180
// gives 0.
int HighDensity(const CSysInfo& info) { return info.m_screenDensity.cx > 180 || info.m_screenDensity.cy > 180; }

}  // namespace

void COLEngineReceiver::PostMessage(int bus, unsigned int message, unsigned int wparam, long lparam) {
    // Any bus number other than kBusUI ends up on the engine bus; without an application manager
    // the message is dropped.
    if (CSDKAppMan* app = App())
        app->m_scheduler.PostMessage(bus == COLEngine::kBusUI ? EMSGTYPE_UI : EMSGTYPE_ENGINE, message, wparam, lparam);
}

int COLEngineReceiver::OfflineTaskSearch(CVArray<int, int>& cityIds) {
    CSearchControl* search = SearchOf(App());
    return search ? search->OfflineTaskSearch(nullptr, 0, cityIds) : 0;
}

// Called under the offline engine's lock; the downloader's command 21 only
// drops its risks and cancels its batch, it does not call back.
void COLEngineReceiver::GridManCommand(int command, int arg) {
    if (COLGridMan* grid = AppGridMan()) grid->OnCommand(command, arg);
}

COLEngine* AppOfflineEngine() { return OfflineEngineOf(App()); }

COLGridMan* AppGridMan() {
    CSDKAppMan* app = App();
    CMapControl* map = app && app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
    return map ? &map->m_gridMan : nullptr;
}

void COLEngineReceiver::ConfigureFileUpdated(const CVString& fileName) {
    if (CVerDatsetEngine* v = VerDatsetOf(App())) v->SetUpdatedFlag(fileName);
}

CCommonEngineReceiver::~CCommonEngineReceiver() {
    CVerDatsetEngine* v = VerDatsetOf(App());
    // The version data set holds a bare pointer to this engine as its queue, so the pointer is
    // taken back before the engine goes. The comparison leaves a queue that belongs to another
    // common engine alone.
    if (v && v->ConfigureFileQueue() == &m_engine) v->SetConfigureFileQueue(nullptr);
    m_engine.UnInit();
}

int CCommonEngineReceiver::OfflineCommand(int action, void* in, void** out) {
    COLEngine* engine = OfflineEngineOf(App());
    return engine ? engine->OnCommand(action, in, out) : 0;
}

int CCommonEngineReceiver::LoadVerDatsetData(char* bytes, int length) {
    CVerDatsetEngine* v = VerDatsetOf(App());
    return v ? v->LoadVerDatsetData(bytes, length) : 0;
}

IVEngineReceiver* MakeSysUserData() {
    CSDKAppMan* app = App();
    if (!app) return nullptr;
    CSysUserDataReceiver* r = new (std::nothrow) CSysUserDataReceiver();
    if (!r) return nullptr;
    r->Man().Init(app->m_sysInfo.m_strOfflineDir);
    // Null when the common engine does not exist yet; MakeCommonEngine then sets the queue itself.
    r->Man().Engine().SetConfigureFileQueue(CommonOf(app));
    return r;
}

IVEngineReceiver* MakeOfflineEngine() {
    CSDKAppMan* app = App();
    if (!app) return nullptr;
    COLEngineReceiver* r = new (std::nothrow) COLEngineReceiver();
    if (r) r->Engine().Init(app->m_sysInfo.m_strOfflineDir, HighDensity(app->m_sysInfo));
    return r;
}

IVEngineReceiver* MakeCommonEngine() {
    CSDKAppMan* app = App();
    if (!app) return nullptr;
    CCommonEngineReceiver* r = new (std::nothrow) CCommonEngineReceiver();
    if (!r) return nullptr;
    CCommonEngine& common = r->Engine();
    common.SetUrlTrans(&app->m_urlTrans);
    // On failure the receiver is freed before any partner has been told of it, so nothing is left
    // pointing to it.
    if (!common.Init()) {
        delete r;
        return nullptr;
    }
    common.AddOfflineVerTask(2);
    common.AddConfigureFileTask(CVString("VerDatset.dat"), 0);
    if (CVerDatsetEngine* v = VerDatsetOf(app)) v->SetConfigureFileQueue(&common);
    RegisterSearchClients(&common, SearchOf(app));
    return r;
}

IVSearchReceiver* MakeSearchControl() {
    CSDKAppMan* app = App();
    if (!app) return nullptr;
    CSearchControl* s = new (std::nothrow) CSearchControl();
    if (!s) return nullptr;
    s->Engine().SetUrlTrans(&app->m_urlTrans);
    CMapControl* map = app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
    // Without a map the search control starts with a null core; InitMapControlCC introduces the
    // two when the map is made later.
    s->Init(map ? &map->m_core : nullptr);
    // The offline engine is looked up inside the call and not captured, because a search control
    // can be made before it and outlive it.
    s->SetOfflineCommand([](int action, void* in, void** out) {
        COLEngine* engine = OfflineEngineOf(App());
        return engine ? engine->OnCommand(action, in, out) : 0;
    });
    RegisterSearchClients(CommonOf(app), s);
    return s;
}

void DestroyEngine(IVEngineReceiver* engine) { delete engine; }

}  // namespace zmengine
