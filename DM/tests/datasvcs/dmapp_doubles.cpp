/*
 * Records what the DM app-tools agent sends out of the engine and answers with values the tests
 * choose. Calls made through the C functions end in one shared record, which a test reads
 * afterwards and which reset() must renew between tests. The two response sinks take ownership:
 * they copy the fields first and then free the response with what it carries. The plug-in
 * factories and the handle lookup stand in for the framework's and the running engine's.
 */
#include "dmapp_doubles.hpp"

#include <cstdlib>

#include "PDS_DMAppToolsAgent.h"
#include "PDS_IME.h"
#include "PDS_DMProfile.h"
#include "dm_doubles.hpp"
#include "dmsvrsvc_doubles.hpp"

namespace appdbl {

namespace {
Record g_rec;
int g_viewerRecord;

// Frees what a service event carries, as the integration layer would.
void freeServiceEvent(PPMS_SvrSvcEvent *ev)
{
    // An alert request owns a nested record with its own strings, so it needs the agent's
    // destroyer; other events go to the general one.
    if (ev->eventId == 2009u)
        PDS_DMAppTA_destroyGenericAlertReqEvt(ev);
    else
        PPMS_SvrSvcEvent_destroy(ev);
}
} // namespace

Record &rec() { return g_rec; }
std::atomic<int> &layerResponses()
{
    // Atomic because another thread may poll it while the DM thread adds responses; the rest of
    // the record has no such protection.
    static std::atomic<int> count{0};
    return count;
}
void reset()
{
    // Drops the recorded addresses without freeing what they point to, so a test must first free
    // any block it still owns.
    g_rec = Record();
    layerResponses() = 0;
}
void *viewerRecord() { return &g_viewerRecord; }

} // namespace appdbl

extern "C" {

DM_Status PDS_DMIVLayer_setDMSvc(PDS_DMSvc *serviceProxy, PDS_DMSettingSvc *settingProxy)
{
    appdbl::rec().setService = serviceProxy;
    appdbl::rec().setSetting = settingProxy;
    appdbl::rec().setCalls++;
    // The pointers are recorded before the check, so a test can see what was handed over even when
    // the answer is 1.
    return serviceProxy == nullptr || settingProxy == nullptr ? 1 : 0;
}

DM_Status PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *request)
{
    // Only the code is kept and the request is not freed here, whichever answer is given; a
    // non-zero consume tells the agent that the layer has taken it.
    appdbl::rec().offered.push_back(request->code);
    return appdbl::rec().consume;
}

DM_Status PDS_DMIVLayer_handleDMResponse(PDS_DMResponseEvent *r)
{
    if (r == nullptr)
        return 1;
    auto *ev = static_cast<PPMS_SvrSvcEvent *>(r->data);
    // The event's id and first word must be copied before the event is freed below; without an
    // event both are recorded as 0.
    appdbl::rec().responses.push_back({"layer", r->source, r->requestCode, r->type, r->error, r->result,
                                       ev != nullptr ? ev->eventId : 0, ev != nullptr ? ev->payload[0] : 0, 0, 0});
    if (ev != nullptr)
        appdbl::freeServiceEvent(ev);
    free(r);
    // Counted last, so a thread that sees the new count knows that the response is already
    // recorded.
    ++appdbl::layerResponses();
    return 0;
}

DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *r)
{
    auto *resp = static_cast<PDS_AppRespEvt *>(r->data);
    // The adaptor's contract: a response always carries its data record.
    if (resp == nullptr)
        abort();
    // coreData keeps the address as a number. For events 1020 and 2014 the data is freed just
    // below, so the number may be compared but not followed.
    appdbl::rec().responses.push_back({"adaptor", r->source, r->requestCode, r->type, r->error, r->result, 0, 0,
                                       resp->coreEventId, reinterpret_cast<uintptr_t>(resp->data)});
    switch (resp->coreEventId) {
    case 1020:
        PDS_DMSettingSvc_DestroyAllProfileInfo(static_cast<PDS_DMProfileInfoList *>(resp->data));
        break;
    case 2014:
        PDS_DMProfile_destroy(static_cast<PDS_DMProfile *>(resp->data));
        break;
    default:
        break;
    }
    free(resp);
    free(r);
    return 0;
}

DM_Status PDS_DMProfileViewer_getProfile(PDS_DMSettingSvc *, void **record)
{
    // On a failed status the output is left as the caller set it.
    if (appdbl::rec().viewerStatus == 0)
        *record = appdbl::viewerRecord();
    return appdbl::rec().viewerStatus;
}

DM_Status PDS_DMProfileViewer_updateProfile(PDS_DMSettingSvc *, void *record)
{
    appdbl::rec().viewerWrites.push_back(reinterpret_cast<uintptr_t>(record));
    return appdbl::rec().viewerStatus;
}

void PDS_DMProfileViewer_destroyPSTProfileInfo(void *record)
{
    // The viewer's own record is a static int and must not reach free(); any other address is
    // taken as a heap block.
    if (record != appdbl::viewerRecord())
        free(record);
}

DM_Status PDS_FOTAFunGroup_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }

// The framework starts stand-in services here (the linker wraps its calls
// of the module factories), while the tests call the real factories.
DM_Status __wrap_PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out)
{
    return dmtest::standInServicePlugin(id, out);
}
DM_Status __wrap_PDS_SecurityPluginModule_createPlugin(uint32_t, PPMS_IPlugin **) { return PPMS_E_NOT_SUPPORTED; }

DM_Status PDS_IME_getPluginByHandle(PDS_IME *me, uint32_t handle, PDS_IDMPlugin **plugin)
{
    *plugin = nullptr;
    auto it = appdbl::rec().handles.find(handle);
    // Both the engine and the handle must match. The output is already null by then, so a failed
    // lookup never leaves an old plug-in behind.
    if (me != svrdbl::engineHandle() || it == appdbl::rec().handles.end())
        return 1;
    *plugin = it->second;
    return 0;
}

} // extern "C"
