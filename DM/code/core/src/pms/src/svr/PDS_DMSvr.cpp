// The DM server plug-in: starts the four services of the client in their
// order and stops them in the reverse one.
#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

namespace {

// Start order, read front to back by startImpl. stopImpl does not use this table but spells out
// the mirrored order by hand, so a service added here also needs its own stop call there: the
// first entry, PPMS_PLUGIN_DMSVRSVC, is the last one stopped.
const uint32_t kServices[] = {PPMS_PLUGIN_DMSVRSVC, PPMS_PLUGIN_FOTASVRSVC, PPMS_PLUGIN_FOTAATAPP,
                              PPMS_PLUGIN_DMATTA};

// Looked up afresh on each start and stop, since the plug-in object has no field to keep it in.
// Null when the context call leaves pc at its initial null.
PPMS_ISvrSvcMgr *serviceManager()
{
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    return pc != nullptr ? pc->svcMgr : nullptr;
}

// Must name the same class info as PDS_DMSvr_createPlugin, which made the object.
DM_Status destroyImpl(PPMS_IPlugin *self) { return DM_PBase_Object_destoryIns(PDS_DMSvr_getClassInfo, self); }

DM_Status startImpl(PPMS_IPlugin *)
{
    PPMS_ISvrSvcMgr *mgr = serviceManager();
    DM_Status st = PLANG_OK;
    for (uint32_t id : kServices)
        st = PPMS_ISvrSvcMgr_startSvrSvc(mgr, id);
    return st;
}

// The status of each stop call is dropped, so one failure does not keep the remaining services
// from being stopped, and the result is PLANG_OK regardless.
DM_Status stopImpl(PPMS_IPlugin *)
{
    PPMS_ISvrSvcMgr *mgr = serviceManager();
    DM_LOG(MHA_MODULE_DM, 3, "PDS_DMSvr_stopImpl : Stoping PDS_DMATTA_PLUGIN_ID server service");
    PPMS_ISvrSvcMgr_stopSvrSvc(mgr, PPMS_PLUGIN_DMATTA);
    DM_LOG(MHA_MODULE_DM, 3, "PDS_DMSvr_stopImpl : Stoping PDS_FOTAATAPP_PLUGIN_ID server service");
    PPMS_ISvrSvcMgr_stopSvrSvc(mgr, PPMS_PLUGIN_FOTAATAPP);
    DM_LOG(MHA_MODULE_DM, 3, "PDS_DMSvr_stopImpl : Stoping PDS_FOTASVRSVC_PLUGIN_ID server service");
    PPMS_ISvrSvcMgr_stopSvrSvc(mgr, PPMS_PLUGIN_FOTASVRSVC);
    DM_LOG(MHA_MODULE_DM, 3, "PDS_DMSvr_stopImpl : Stoping PDS_DMSVRSVC_PLUGIN_ID server service");
    PPMS_ISvrSvcMgr_stopSvrSvc(mgr, PPMS_PLUGIN_DMSVRSVC);
    DM_LOG(MHA_MODULE_DM, 3, "End of PDS_DMSvr_stopImpl function");
    return PLANG_OK;
}

// The three functions above are reached only through these slots.
DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_DESTROY, destroyImpl);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_START, startImpl);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_STOP, stopImpl);
    return PLANG_OK;
}

} // namespace

extern "C" {

// The instance is a bare DM_PBase_Object; per-plug-in state would need a larger instanceSize.
DM_PBASE_DEFINE_CLASS(PDS_DMSvr, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(DM_PBase_Object),
                      .parent = nullptr, .initClass = initClass, .uninitClass = nullptr,
                      .queryIns = DM_PBase_Object_querySelf, .queryInterface = DM_PBase_Object_querySelf)

DM_Status PDS_DMSvr_createPlugin(PPMS_IPlugin **out) { return DM_PBase_Object_createIns(PDS_DMSvr_getClassInfo, out); }

} // extern "C"
