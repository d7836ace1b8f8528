#ifndef ZMENGINE_ENGINEADAPTERS_H
#define ZMENGINE_ENGINEADAPTERS_H

#include "CVerDatsetEngine.h"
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

// Creates the manager and loads the version list from the application
// manager's offline directory; null only when the allocation fails or there
// is no application manager. A missing or broken list leaves the defaults,
// which is no failure.
IVEngineReceiver* MakeSysUserData();

// The search control with its engine set up on the application manager's
// URL builder; null when the allocation fails or there is no application
// manager.
IVSearchReceiver* MakeSearchControl();

// Frees what the built-in makers made.
void DestroyEngine(IVEngineReceiver* engine);

}  // namespace zmengine

#endif
