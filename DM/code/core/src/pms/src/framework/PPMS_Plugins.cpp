// Plug-ins by id from the module table, plug-in contexts and the server
// manager.
#include <cstdlib>
#include <mutex>

#include "DMClientAdaptor.h"
#include "DM_Task.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "PPMS_ISvrContext.h"

namespace {

// A row with kind 0 ends each table, and queryPlugin stops there, so new rows go before it.
const PPMS_PluginInfo kPmsPlugins[] = {
    {PPMS_PLUGIN_REGISTRY, 4, "SqliteRegistrySvc"},
    {0, 0, nullptr},
};
const PPMS_PluginInfo kDataSvcsPlugins[] = {
    {PPMS_PLUGIN_DMSVR, 2, "DMSvr"},
    {PPMS_PLUGIN_DMSVRSVC, 3, "DMSvrSvc"},
    {PPMS_PLUGIN_DMATTA, 3, "DMATTASvrSvc"},
    {PPMS_PLUGIN_FOTASVRSVC, 3, "FOTASvrSvc"},
    {PPMS_PLUGIN_FOTAATAPP, 3, "FOTAATAPPSvrSvc"},
    {0, 0, nullptr},
};
const PPMS_PluginInfo kSecurityPlugins[] = {
    {PPMS_PLUGIN_MD5, 1, "MD5"},
    {PPMS_PLUGIN_BASIC, 1, "Basic"},
    {0, 0, nullptr},
};
const PPMS_PluginInfo kCustomPlugins[] = {
    {0x5010001, 3, "DevInfoPlugin"},   {0x5010002, 3, "DevDetailPlugin"}, {0x5010003, 3, "DMAccPlugin"},
    {0x5010005, 3, "FUMOPlugin"},      {0x5010010, 3, "GPRSPlugin"},      {0x5010011, 3, "PIMPlugin"},
    {0x5010012, 3, "WAPPlugin"},       {0x5010013, 3, "MMSPlugin"},       {0x5010014, 3, "AGPSPlugin"},
    {0x5010015, 3, "PushMailPlugin"},  {0x5010016, 3, "StreamingPlugin"}, {0x5010018, 3, "DmConnRefPlugin"},
    {0, 0, nullptr},
};

// Each module pairs its id table with the factory for those ids. An id must be known to both: the
// table decides whether the factory is asked at all.
const PPMS_ModuleInfo kPms = {kPmsPlugins, PPMS_RegistryFunGroup_createPlugin};
const PPMS_ModuleInfo kDataSvcs = {kDataSvcsPlugins, PDS_DataSvcsPluginModule_createPlugin};
const PPMS_ModuleInfo kSecurity = {kSecurityPlugins, PDS_SecurityPluginModule_createPlugin};
const PPMS_ModuleInfo kCustom = {kCustomPlugins, PDS_CustomPluginModule_createPlugin};

// Kind 4 (the registry service) is a plain record, not an object of the
// class model: it has no class block whose init slot could be called.
constexpr uint32_t kKindRegistry = 4;

// The posting gate of each server slot. A poster holds the lock for the
// whole post, so once stop has closed the gate no poster is still reading
// the context that stop is about to free.
std::mutex gGateLock;
// Both gates start closed. Entry 0 is the DM server and entry 1 stands for every other id, the
// same split as the two slots in PPMS_ISvrMgr. Access only under gGateLock.
bool gGateOpen[2];

size_t gateOf(uint32_t serverId) { return serverId == PPMS_PLUGIN_DMSVR ? 0 : 1; }

void setGate(uint32_t serverId, bool open)
{
    // Waits for a post in progress to finish. The mutex is not recursive, so this must not be
    // called from inside PPMS_ISvrMgr_postToServer.
    std::lock_guard<std::mutex> guard(gGateLock);
    gGateOpen[gateOf(serverId)] = open;
}

} // namespace

extern "C" {

// Searched in this order up to the closing null.
const PPMS_ModuleInfo *const g_PPMS_IPluginManager_gStaticModules[] = {&kPms, &kDataSvcs, &kSecurity, &kCustom,
                                                                       nullptr};

DM_Status PPMS_RegistryFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    if (id != PPMS_PLUGIN_REGISTRY)
        return PPMS_E_UNKNOWN_MANAGER;
    return PPMS_IRegistrySvc_createIns(reinterpret_cast<PPMS_IRegistrySvc **>(out));
}

// Finds the id in the static module tables, has that module's factory build the plug-in and runs
// its init slot. *out is written only on success. If no factory delivered a plug-in the answer is
// PPMS_E_NO_PLUGIN; a factory's own error code is not passed on.
DM_Status PPMS_IPluginMgr_queryPlugin(PPMS_IPluginMgr *, uint32_t id, PPMS_IPlugin **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    bool created = false;
    DM_Status last = PPMS_E_NO_PLUGIN;
    PPMS_IPlugin *plugin = nullptr;
    for (const PPMS_ModuleInfo *const *m = g_PPMS_IPluginManager_gStaticModules; *m != nullptr; ++m) {
        for (const PPMS_PluginInfo *p = (*m)->plugins; p->kind != 0; ++p) {
            if (p->id != id)
                continue;
            PPMS_IPlugin *made = nullptr;
            last = (*m)->createPlugin(id, &made);
            if (last != PLANG_OK || made == nullptr)
                break;
            created = true;
            plugin = made;
            // The init slot may only be read from objects that have a class block, which a
            // registry record lacks. Init's status is not examined, and the context it receives is
            // null while no DM server exists.
            if (p->kind != kKindRegistry) {
                PPMS_IPluginContext *context = nullptr;
                DM_PPMS_IPluginContext_getContext(&context);
                auto init = DM_PBASE_SLOT(made, PPMS_PLUGIN_SLOT_INIT, PPMS_PluginInitFn);
                if (init != nullptr)
                    init(made, context);
                else
                    DM_PBase_ReturnOK();
            }
            // Leaves this module's table only; the outer loop goes on with the remaining modules.
            break;
        }
    }
    if (!created)
        return PPMS_E_NO_PLUGIN;
    if (last == PLANG_OK)
        *out = plugin;
    return last;
}

// The manager has no state of its own, as lookups use the static tables. *out is not written, so a
// caller's pointer keeps its earlier value.
DM_Status PPMS_IPluginMgr_createIns(PPMS_IPluginMgr **) { return PLANG_OK; }
DM_Status PPMS_IPluginMgr_destoryIns(PPMS_IPluginMgr *) { return PLANG_OK; }
DM_Status PPMS_IPlugin_free(void *record)
{
    free(record);
    return PLANG_OK;
}

// Stop runs while the object is still whole, then destroy or, without that slot, the class model's
// own release. Only the status of the release is returned. The plug-in must not be used
// afterwards.
DM_Status PPMS_IPlugin_stopAndDestroy(PPMS_IPlugin *plugin)
{
    if (plugin == nullptr)
        return PLANG_E_NULL;
    auto stop = DM_PBASE_SLOT(plugin, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn);
    if (stop != nullptr)
        stop(plugin);
    auto destroy = DM_PBASE_SLOT(plugin, PPMS_PLUGIN_SLOT_DESTROY, PPMS_PluginFn);
    if (destroy != nullptr)
        return destroy(plugin);
    return DM_PBase_Object_destoryInsSelf(plugin);
}

// The context owns just the registry service it creates here; the managers and spare pointers are
// borrowed and outlive or die by their own owners.
DM_Status PPMS_IPluginContext_createIns(PPMS_IPluginMgr *pluginMgr, PPMS_ISvrMgr *svrMgr, PPMS_ISvrSvcMgr *svcMgr,
                                        void *spare4, void *spare5, PPMS_IPluginContext **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    PPMS_IRegistrySvc *registry = nullptr;
    PPMS_IRegistrySvc_createIns(&registry);
    auto *ctx = static_cast<PPMS_IPluginContext *>(calloc(1, sizeof(PPMS_IPluginContext)));
    if (ctx == nullptr) {
        // The registry was created first and has no context to hold it now, so it is released
        // here.
        PPMS_IRegistrySvc_destroyIns(registry);
        return PLANG_E_NO_MEMORY;
    }
    ctx->pluginMgr = pluginMgr;
    ctx->svrMgr = svrMgr;
    ctx->svcMgr = svcMgr;
    ctx->spare4 = spare4;
    ctx->spare5 = spare5;
    ctx->registry = registry;
    *out = ctx;
    return PLANG_OK;
}

DM_Status PPMS_IPluginContext_destoryIns(PPMS_IPluginContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_OK;
    PPMS_IRegistrySvc_destroyIns(ctx->registry);
    free(ctx);
    return PLANG_OK;
}

// Indexes 1 to 5 are readable, while setManager accepts only 1 to 3. For example, index 4 reads
// spare4 here but gives PPMS_E_UNKNOWN_MANAGER there. An unknown index leaves *out untouched.
DM_Status DM_PPMS_IPluginContext_getManager(PPMS_IPluginContext *ctx, uint32_t index, void **out)
{
    if (ctx == nullptr || out == nullptr)
        return PPMS_E_NULL;
    switch (index) {
    case 1: *out = ctx->pluginMgr; return PLANG_OK;
    case 2: *out = ctx->svrMgr; return PLANG_OK;
    case 3: *out = ctx->svcMgr; return PLANG_OK;
    case 4: *out = ctx->spare4; return PLANG_OK;
    case 5: *out = ctx->spare5; return PLANG_OK;
    default: return PPMS_E_UNKNOWN_MANAGER;
    }
}

// The pointer replaced is not released, since the context does not own its managers.
DM_Status PPMS_IPluginContext_setManager(PPMS_IPluginContext *ctx, uint32_t index, void *value)
{
    if (ctx == nullptr)
        return PPMS_E_NULL;
    switch (index) {
    case 1: ctx->pluginMgr = value; return PLANG_OK;
    case 2: ctx->svrMgr = static_cast<PPMS_ISvrMgr *>(value); return PLANG_OK;
    case 3: ctx->svcMgr = static_cast<PPMS_ISvrSvcMgr *>(value); return PLANG_OK;
    default: return PPMS_E_UNKNOWN_MANAGER;
    }
}

DM_Status PPMS_IPluginContext_getRegistrySvc(PPMS_IPluginContext *ctx, PPMS_IRegistrySvc **out)
{
    if (ctx == nullptr || out == nullptr)
        return PPMS_E_NULL;
    *out = ctx->registry;
    return PLANG_OK;
}

DM_Status PPMS_IPluginContext_getContextMgr(PPMS_IPluginContext *ctx, PPMS_ISvrSvcMgr **out)
{
    if (ctx == nullptr || out == nullptr)
        return PPMS_E_NULL;
    *out = ctx->svcMgr;
    return PLANG_OK;
}

// Yields the DM server's context whichever server the caller runs on. *out is set to null when
// there is none, so callers can test the pointer and ignore the status.
DM_Status DM_PPMS_IPluginContext_getContext(PPMS_IPluginContext **out)
{
    if (out == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrMgr *mgr = nullptr;
    DMClientAdaptor_getSvrMgr(&mgr);
    if (mgr == nullptr || mgr->dmServer == nullptr) {
        *out = nullptr;
        return PPMS_E_NULL;
    }
    *out = mgr->dmServer->pluginContext;
    return PLANG_OK;
}

// The context argument is ignored; the timer service comes from the DM server. Unlike getContext,
// a failure without a server leaves *out as it was.
DM_Status PPMS_IPluginContext_getTimerSvc(PPMS_IPluginContext *, void **out)
{
    if (out == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrMgr *mgr = nullptr;
    DMClientAdaptor_getSvrMgr(&mgr);
    if (mgr == nullptr || mgr->dmServer == nullptr)
        return PPMS_E_NULL;
    *out = mgr->dmServer->timerSvc;
    return PLANG_OK;
}

DM_Status PPMS_ISvrMgr_createIns(PPMS_ISvrMgr **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    // Zeroed memory leaves both server slots null, which startSvr reads as not started.
    auto *mgr = static_cast<PPMS_ISvrMgr *>(calloc(1, sizeof(PPMS_ISvrMgr)));
    if (mgr == nullptr)
        return PLANG_E_NO_MEMORY;
    *out = mgr;
    return PLANG_OK;
}

// Frees the record only, so servers still in its slots have to be stopped with stopSvr beforehand.
DM_Status PPMS_ISvrMgr_destoryIns(PPMS_ISvrMgr *mgr)
{
    free(mgr);
    return PLANG_OK;
}

DM_Status PPMS_ISvrMgr_getSvrMgr(PPMS_ISvrMgr **out) { return DMClientAdaptor_getSvrMgr(out); }

// Any id other than the DM server's selects the second slot. A server that is not running gives
// PLANG_OK with a null context.
DM_Status PPMS_ISvrMgr_getSvr(PPMS_ISvrMgr *mgr, uint32_t serverId, PPMS_ISvrContext **out)
{
    if (mgr == nullptr || out == nullptr)
        return PPMS_E_NULL;
    *out = serverId == PPMS_PLUGIN_DMSVR ? mgr->dmServer : mgr->otherServer;
    return PLANG_OK;
}

// Takes over the event whatever the outcome: it is either sent on or destroyed, and a caller
// seeing an error must not free it again.
DM_Status PPMS_ISvrMgr_postToServer(uint32_t serverId, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PLANG_OK;
    // Held until return, so the gate test, the slot read and the send form one step that stopSvr
    // cannot cut into.
    std::lock_guard<std::mutex> guard(gGateLock);
    PPMS_ISvrContext *server = nullptr;
    if (gGateOpen[gateOf(serverId)]) {
        PPMS_ISvrMgr *svrMgr = nullptr;
        PPMS_ISvrMgr_getSvrMgr(&svrMgr);
        if (svrMgr != nullptr)
            PPMS_ISvrMgr_getSvr(svrMgr, serverId, &server);
    }
    if (server == nullptr) {
        // No running server to take it: the request ends here.
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    return PPMS_ISvrContext_send(server, event, 0);
}

DM_Status PPMS_ISvrMgr_getCurrentSvrContext(PPMS_ISvrMgr *mgr, PPMS_ISvrContext **out)
{
    if (mgr == nullptr || out == nullptr)
        return PPMS_E_NULL;
    *out = mgr->dmServer;
    return PLANG_OK;
}

DM_Status PPMS_ISvrMgr_startSvr(PPMS_ISvrMgr *mgr, uint32_t serverId)
{
    if (mgr == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrContext **slot = serverId == PPMS_PLUGIN_DMSVR ? &mgr->dmServer : &mgr->otherServer;
    // Two different ids can share the second slot, so a server there also blocks the start of
    // another.
    if (*slot != nullptr)
        return PLANG_E_ALREADY_STARTED;
    PPMS_ISvrContext *ctx = nullptr;
    // Only the DM server is given the signal handler.
    DM_Status st = PPMS_ISvrContext_createIns(
        mgr, mgr->pluginMgr, serverId == PPMS_PLUGIN_DMSVR ? dmtask_signalhandler : nullptr, &ctx);
    if (st != PLANG_OK)
        return st;
    // Stored first: the server plug-in's start finds its context through it.
    *slot = ctx;
    PPMS_ISvrContext_start(ctx, mgr->pluginMgr, serverId);
    // Opened last, so requests posted while the server is still starting are destroyed by
    // postToServer instead of reaching a half-started context.
    setGate(serverId, true);
    return PLANG_OK;
}

DM_Status PPMS_ISvrMgr_stopSvr(PPMS_ISvrMgr *mgr, uint32_t serverId)
{
    if (mgr == nullptr)
        return PPMS_E_NULL;
    PPMS_ISvrContext **slot = serverId == PPMS_PLUGIN_DMSVR ? &mgr->dmServer : &mgr->otherServer;
    PPMS_ISvrContext *ctx = *slot;
    if (ctx == nullptr)
        return PLANG_OK;
    // Returns only after a running post has ended. The lock is free again before the teardown, so
    // a plug-in that posts while stopping finds the gate closed rather than blocking on the mutex.
    setGate(serverId, false);
    // The context stays reachable while its plug-ins stop.
    PPMS_ISvrContext_destoryIns(ctx);
    *slot = nullptr;
    return PLANG_OK;
}

} // extern "C"
