/*
 * Carries traffic between the map control and the rest of the engine in both directions. Messages,
 * moves and drawing go in to the control or its core, while the grid downloader's commands, timers
 * and UI messages go out to the offline engine and the scheduler. Outward calls do nothing, or
 * answer 0, when their target is absent. ShowResult refreshes the layer for a search result, and
 * its answer tells the notifier whether to post a redraw.
 */
#include "MapReceiver.h"

#include <string>

#include "EngineAdapters.h"
#include "MapLayer.h"
#include "androidhost/devpath.h"

namespace zmengine {

namespace {

CSDKAppMan* App() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man ? man->m_pAppMan : nullptr;
}

int StoredPermission() {
    CSDKAppMan* app = App();
    // Exactly 1 means permitted; any other stored value, or no application manager, counts as 0.
    return app && app->m_sysInfo.m_nOfflinePermission == 1 ? 1 : 0;
}

}  // namespace

CMapControlReceiver::CMapControlReceiver() : m_control(this, StoredPermission(), this) {
    // The packages' folder is a device path.
    try {
        // Building the path can throw when memory runs out; the map is then still made, with the
        // downloader's destination left as it was.
        const std::string root = androidhost::devicePath("/sdcard/ZorvanMap/");
        m_control.m_gridMan.SetOffLineDestination(CVString(root.c_str()));
    } catch (const std::bad_alloc&) {
    }
}

int CMapControlReceiver::OnCommand(int action, void* in, void** out) {
    COLEngine* engine = AppOfflineEngine();
    return engine ? engine->OnCommand(action, in, out) : 0;
}

void CMapControlReceiver::SetTimer(int id, int ms) {
    if (CSDKAppMan* app = App()) app->m_scheduler.SetTimer(static_cast<unsigned long>(id), static_cast<unsigned int>(ms));
}

void CMapControlReceiver::KillTimer(int id) {
    if (CSDKAppMan* app = App()) app->m_scheduler.KillTimer(static_cast<unsigned long>(id));
}

void CMapControlReceiver::SendUiMessage(unsigned int msg, unsigned int w, long l) {
    if (CSDKAppMan* app = App()) app->m_scheduler.SendMessage(EMSGTYPE_UI, msg, w, l);
}

void CMapControlReceiver::PostUiMessage(unsigned int msg, unsigned int w, long l) {
    if (CSDKAppMan* app = App()) app->m_scheduler.PostMessage(EMSGTYPE_UI, msg, w, l);
}

long CMapControlReceiver::MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) {
    // The low 32 bits are read as a signed number, so 0xFFFFFFFF arrives as -1 even where long has
    // 64 bits.
    return m_control.MsgProc(message, wparam, static_cast<long>(static_cast<int32_t>(lparam)));
}

void CMapControlReceiver::ReqFirstLayer() {
    auto* head = m_control.m_core.m_layers.m_pNodeHead;
    if (head && head->data) head->data->Req();
}

void CMapControlReceiver::OnLineMoveTo(unsigned int wparam, unsigned long lparam) {
    m_control.m_core.OnLineMoveTo(static_cast<int>(wparam), static_cast<int>(lparam));
}

// Places go to the POI layer (its data type 1), a bus line, a car, bus or
// foot route to the route layer (3 to 6).
int CMapControlReceiver::ShowResult(int resultType) {
    static const struct {
        int resultType;
        int dataType;
    } kShown[] = {{11, 1}, {12, 1}, {21, 1}, {45, 1}, {18, 3}, {20, 4}, {14, 5}, {31, 6}};
    // Result type 20, for example, refreshes data type 4 and answers 1; a type outside the table
    // touches no layer and answers 0.
    for (const auto& e : kShown) {
        if (e.resultType != resultType) continue;
        m_control.UpdateVectorData(e.dataType);
        return 1;
    }
    return 0;
}

CVDC* SharedScratchVDC() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man && man->m_pAppMan ? man->m_pAppMan->GetSharedVDC() : nullptr;
}

}  // namespace zmengine
