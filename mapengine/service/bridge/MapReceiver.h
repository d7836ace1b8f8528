#ifndef ZMENGINE_MAPRECEIVER_H
#define ZMENGINE_MAPRECEIVER_H

#include "MapControl.h"
#include "SdkBridge.h"

namespace zmengine {

// The map control in the application manager's map slot. Its grid
// downloader reaches the offline engine and the scheduler through here, looked
// up at each call: the offline engines are made and freed after the map.
class CMapControlReceiver : public IVMapReceiver, private IOLCommand, private IOLGridTimer {
public:
    // The grid downloader starts with the download permission stored so far.
    CMapControlReceiver();
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) override;
    void UpDateBKG(unsigned int, unsigned int, unsigned long) override { m_control.UpDateBKG(); }
    void ReqFirstLayer() override;
    void Req() override { m_control.m_core.Req(); }
    void DrawMap(CVDC* dc) override { m_control.DrawMap(dc); }
    void OnMoveSlowDown() override { m_control.m_core.OnMoveSlowDown(); }
    void OnMoveTo() override { m_control.m_core.OnMoveTo(); }
    void OnLineMoveTo(unsigned int wparam, unsigned long lparam) override;
    int ShowResult(int resultType) override;
    CMapControl* Control() override { return &m_control; }

private:
    int OnCommand(int action, void* in, void** out) override;
    void SetTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void SendUiMessage(unsigned int msg, unsigned int w, long l) override;
    void PostUiMessage(unsigned int msg, unsigned int w, long l) override;

    CMapControl m_control;
};

// The shared device context, lent to the map animations as their scratch
// frame.
CVDC* SharedScratchVDC();

}  // namespace zmengine

#endif
