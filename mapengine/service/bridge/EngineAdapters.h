#ifndef ZMENGINE_ENGINEADAPTERS_H
#define ZMENGINE_ENGINEADAPTERS_H

#include "CVerDatsetEngine.h"
#include "CommonEngine.h"
#include "OLEngine.h"
#include "OLGridMan.h"
#include "SdkBridge.h"

namespace zmengine {

// The system user-data manager in the bridge's engine slot; it takes no bus
// messages.
class CSysUserDataReceiver : public IVEngineReceiver {
public:
    long MsgProc(unsigned int, unsigned int, unsigned long) override { return 0; }
    CSysUserDataMan& Man() { return m_man; }

private:
    CSysUserDataMan m_man;
};

// The offline engine in its slot; what it reaches outside itself is looked
// up in the application manager at each call, so an engine made or freed
// later is never held.
class COLEngineReceiver : public IVEngineReceiver, public IOLEngineHost {
public:
    COLEngineReceiver() : m_engine(this) {}
    long MsgProc(unsigned int, unsigned int, unsigned long) override { return 0; }
    COLEngine& Engine() { return m_engine; }

    void PostMessage(int bus, unsigned int message, unsigned int wparam, long lparam) override;
    int OfflineTaskSearch(CVArray<int, int>& cityIds) override;
    void ConfigureFileUpdated(const CVString& fileName) override;
    // To the map control's grid downloader, when there is a map.
    void GridManCommand(int command, int arg) override;

private:
    COLEngine m_engine;
};

// The common download engine in its slot, handing replies to the offline
// engine and the version data set found at that moment.
class CCommonEngineReceiver : public IVEngineReceiver, public ICommonEngineHost {
public:
    CCommonEngineReceiver() { m_engine.SetHost(this); }
    ~CCommonEngineReceiver() override;
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) override {
        return m_engine.MsgProc(message, wparam, lparam);
    }
    CCommonEngine& Engine() { return m_engine; }

    int OfflineCommand(int action, void* in, void** out) override;
    int LoadVerDatsetData(char* bytes, int length) override;

private:
    CCommonEngine m_engine;
};

// The offline engine loaded from the application manager's offline
// directory; null when the allocation fails or there is no application
// manager.
IVEngineReceiver* MakeOfflineEngine();

// The common download engine armed and queued with the offline version
// query and the version data set; it queues the configuration files the
// version data set finds changed, and waits for the search control's
// clients. Null when the allocation fails or there is no application
// manager.
IVEngineReceiver* MakeCommonEngine();

// Creates the manager and loads the version list from the application
// manager's offline directory; null only when the allocation fails or there
// is no application manager. A missing or broken list leaves the defaults,
// which is no failure.
IVEngineReceiver* MakeSysUserData();

// The search control with its engine set up on the application manager's
// URL builder; null when the allocation fails or there is no application
// manager.
IVSearchReceiver* MakeSearchControl();

// The offline engine in the application manager's slot, or null.
COLEngine* AppOfflineEngine();

// The map control's grid downloader, or null without a map control.
COLGridMan* AppGridMan();

// Frees what the built-in makers made.
void DestroyEngine(IVEngineReceiver* engine);

}  // namespace zmengine

#endif
