#ifndef ZMENGINE_LOCATIONRECEIVER_H
#define ZMENGINE_LOCATIONRECEIVER_H

#include "LocationControl.h"
#include "SdkBridge.h"

namespace zmengine {

// The location control in the application manager's location slot.
class CLocationReceiver : public IVLocationReceiver {
public:
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) override {
        return m_control.MsgProc(message, wparam, lparam);
    }
    void ResetLocation() override { m_control.ResetLocation(); }
    CLocationControl* Control() override { return &m_control; }

private:
    CLocationControl m_control;
};

// Makes the location control with the application manager's URL builder and
// cache directory, and registers it with the map core when a map control
// exists. Init is left to the caller: some natives set a provider flag first.
IVLocationReceiver* MakeLocation();

}  // namespace zmengine

#endif
