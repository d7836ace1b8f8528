/*
 * Builds the location control, lends it the application manager's URL builder and system
 * information, and links it to an existing map core; storing it in the slot stays with the caller.
 */
#include "LocationReceiver.h"

#include <new>

#include "MapControl.h"

namespace zmengine {

IVLocationReceiver* MakeLocation() {
    CVMainGlobalMan* man = GetGlobalMan();
    CSDKAppMan* app = man ? man->m_pAppMan : nullptr;
    if (!app) return nullptr;
    CLocationReceiver* r = new (std::nothrow) CLocationReceiver();
    if (!r) return nullptr;
    r->Control()->SetServices(tagLocationServices{&app->m_urlTrans, &app->m_sysInfo});
    if (CMapControl* map = app->m_pMapControl ? app->m_pMapControl->Control() : nullptr)
        map->m_core.m_pLocControl = r->Control();
    return r;
}

}  // namespace zmengine
