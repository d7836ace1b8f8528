#ifndef ZMENGINE_VIEWTESTUTIL_H
#define ZMENGINE_VIEWTESTUTIL_H

#include "MapCore.h"

namespace zmtest {

// One view of the process-wide state, set up and recomputed as the core does.
inline zmengine::CMapStates& SetTestView(zmengine::CMapCore& core, zmengine::CVPoint centre, int level, int w,
                                         int h) {
    core.SetScreen(zmengine::CVRect(0, 0, w, h));
    zmengine::CMapStates& st = zmengine::CMapCore::m_mapStates;
    st.m_center = centre;
    st.m_nLevel = level;
    st.m_nZoomUnits = core.GetZoomUnits();
    core.CalTheBound();
    core.CalScreeDif();
    return st;
}

}  // namespace zmtest

#endif
