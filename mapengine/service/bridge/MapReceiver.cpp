#include "MapReceiver.h"

#include "MapLayer.h"

namespace zmengine {

long CMapControlReceiver::MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) {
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
