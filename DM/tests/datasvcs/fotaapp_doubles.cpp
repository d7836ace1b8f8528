// Recording stand-ins of what the FOTA app-tools agent reaches beyond the
// FOTA proxies: the integration layer, the client adaptor's response path,
// the release of service events, the FOTA server service's class, and the
// setting proxy's creation failing on demand (through the linker's wrap).
#include "fotaapp_fixture.hpp"

namespace fotaapp {
Seen g_seen;
}

using fotaapp::g_seen;
using fotaapp::Sent;

extern "C" {

DM_Status PDS_DMIVLayer_init(PDS_FOTASvc *svc, PDS_FOTASettingSvc *settings)
{
    ++g_seen.inits;
    g_seen.initService = svc;
    g_seen.initSetting = settings;
    return 0;
}
void PDS_DMIVLayer_uninit(void) { ++g_seen.uninits; }
DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *cmd)
{
    g_seen.offered.push_back(cmd->code);
    if (cmd->code != g_seen.takeCommand)
        return 0;
    // The layer owns what the command carries once it takes it.
    if (cmd->code == 110)
        free(reinterpret_cast<void *>(cmd->data));
    return 1;
}
DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *w)
{
    auto *ev = static_cast<PPMS_SvrSvcEvent *>(w->data);
    EXPECT_EQ(w->source, PDS_FOTAATTA_PLUGIN_ID);
    g_seen.offers.push_back({w->requestCode, w->type, ev != nullptr ? ev->eventId : 0, w->error});
    PPMS_SvrSvcEvent_destroy(ev);
    free(w);
    return 0;
}
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *w)
{
    auto *resp = static_cast<PDS_AppRespEvt *>(w->data);
    EXPECT_EQ(w->requestCode, 101u);
    EXPECT_EQ(w->type, 101u);
    EXPECT_EQ(w->error, 0u);
    Sent s{resp->coreEventId, resp->data != nullptr, {}};
    if (resp->data != nullptr)
        s.info = *static_cast<PDS_PendingReqInfo *>(resp->data);
    g_seen.sent.push_back(s);
    free(resp->data);
    free(resp);
    free(w);
    return 0;
}
void PDS_DMMemory_destroyBaseEvent(PPMS_SvrSvcEvent *ev)
{
    if (ev != nullptr)
        g_seen.freed.push_back(ev->eventId);
    PPMS_SvrSvcEvent_destroy(ev);
}

DM_Status __real_PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy);
DM_Status __wrap_PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy)
{
    if (!g_seen.failSettingProxy)
        return __real_PDS_FOTASettingSvc_createIns(proxy);
    *proxy = nullptr;
    return 1;
}

} // extern "C"

// The FOTA server service's class as the function group sees it.
namespace {
struct FotaSvrSvcDouble {
    DM_PBase_Object head;
};
} // namespace
extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_FOTASvrSvc, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(FotaSvrSvcDouble))
}

