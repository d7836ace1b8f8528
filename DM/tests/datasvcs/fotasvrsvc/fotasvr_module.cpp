// The data-services module of the FOTA server service's tests: the real
// service (kept for the tests to reach), stand-ins for the other services;
// the session manager's profile id.
#include "PDS_FOTASvrSvc.h"
#include "dm_doubles.hpp"

namespace {
PDS_FOTASvrSvc *gService = nullptr;
}

namespace fotasvr {
PDS_FOTASvrSvc *service() { return gService; }
} // namespace fotasvr

extern "C" {

// The data-services module: the real FOTA server service, stand-ins for
// the others.
DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id != PDS_FOTASVRSVC_PLUGIN_ID)
        return dmtest::standInServicePlugin(id, out);
    DM_Status st = DM_PBase_Object_createIns(PDS_FOTASvrSvc_getClassInfo, out);
    if (st == 0)
        gService = static_cast<PDS_FOTASvrSvc *>(*out);
    return st;
}

uint32_t PDS_SessionMgr_getCurrentSessionProfileId(void) { return 1; }

} // extern "C"
