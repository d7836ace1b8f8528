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

CVDC* SharedScratchVDC() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man && man->m_pAppMan ? man->m_pAppMan->GetSharedVDC() : nullptr;
}

}  // namespace zmengine
