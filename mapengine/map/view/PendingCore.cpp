// Placeholders for the parts of the core that the tile and drawing work
// brings (requests, drawing, reply parsing, the city update and the tile
// cache rebuild). They let the gestures be built and tested now; the real
// bodies replace this file when that work is merged.
#include "MapCore.h"
#include "MapLayer.h"

namespace zmengine {

void CMapCore::Req() {
    if (m_pGridLayer) m_pGridLayer->Req();
    ReqVectors();
}
void CMapCore::UpdateCity() {}
void CMapCore::ScreenChange(CVRect screen) { SetScreen(screen); }
void CMapCore::Draw(CVDC*) {}
void CMapCore::ParseData(int, unsigned int) {}
void CMapCore::ReqCache(int) {}
int CMapCore::TilesBack() { return 1; }
CVDC* CMapCore::FrameDC() { return m_offDC.Get(m_mapStates.m_screenSize); }

}  // namespace zmengine
