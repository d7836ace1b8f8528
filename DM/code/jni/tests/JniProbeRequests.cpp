// Probes of the Java requests for the JVM tests: every app request and FOTA
// command that reaches an app-tools agent is written to the probe log (with
// whether it arrived on the DM thread) as the integration layer is offered
// it, and a FOTA server service stand-in records what the FOTA service proxy
// sends and serves the setting requests from the real FOTA settings server.
// The library links with --wrap for the two integration-layer entries.
#include <jni.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "DM_Task.h"
#include "JniAppAdaptor.h"
#include "PDS_DMProfile.h"
#include "PDS_DMSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PDS_FotaAppToolsAgent.h"
#include "PLang_Status.h"
#include "PPMS_Event.h"

extern "C" void JniProbe_note(const char *line);
extern "C" bool JniProbe_onDMThread(PPMS_CallbackFn fn, void *arg1, void *arg2);
extern "C" DM_Status __real_PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *request);
extern "C" DM_Status __real_PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *command);

namespace {

std::string where()
{
    return static_cast<int>(syscall(SYS_gettid)) == dm_task_kernelThreadId() ? " on dm" : " off dm";
}

std::string text(const PLang_UChar *s)
{
    if (s == nullptr)
        return "null";
    std::string out;
    for (; *s != 0; ++s)
        out += *s < 128 ? std::string(1, static_cast<char>(*s)) : "\\u" + std::to_string(*s);
    return out;
}

std::string words(uintptr_t record, int n)
{
    auto *w = reinterpret_cast<const uint32_t *>(record);
    std::string out;
    for (int i = 0; i < n; ++i)
        out += " " + (w != nullptr ? std::to_string(w[i]) : std::string("-"));
    return out;
}

void note(const std::string &line) { JniProbe_note(line.c_str()); }

// The FOTA server service stand-in (plug-in 0x4020001).
struct FotaService {
    DM_PBase_Object head;
};

DM_Status serviceStart(PPMS_IPlugin *) { return PLANG_OK; }

DM_Status serviceEvent(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
{
    DM_Status st = PLANG_OK;
    if (req->eventId >= PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ && req->eventId <= PDS_FOTASettingSvc_DELETE_PKGINFO_REQ) {
        st = PDS_FOTASettingSvrSvcHandler_handleEvent(self, req);
    } else {
        std::string line = "fota service " + std::to_string(req->eventId) + " " + std::to_string(req->payload[0]);
        if (req->eventId == PDS_FOTASVC_HANDLEUSERALERT_RES)
            line += " " + std::to_string(req->payload[1]) + " " + std::to_string(req->payload[2]);
        note(line + where());
    }
    PPMS_SvrSvcEvent_destroy(req);
    return st;
}

DM_Status serviceClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_START, serviceStart);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_HANDLE_EVENT, serviceEvent);
    return PLANG_OK;
}

// Stores three packages with a pending request each, on the DM thread.
DM_Status storePending(void *, void *, void *)
{
    PDS_FOTASettingSvc *settings = nullptr;
    DM_Status st = PDS_FOTASettingSvc_createIns(&settings);
    static const char16_t *const kNames[] = {u"First", u"Second", u"Third"};
    for (uint32_t i = 0; st == PLANG_OK && i < 3; ++i) {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = const_cast<PLang_UChar *>(reinterpret_cast<const PLang_UChar *>(kNames[i]));
        p.ePkgState = 3 + i;
        p.eDldType = 2 - (i == 0 ? 1 : 0);
        st = PDS_FOTASettingSvc_setPkgInfo(settings, &p);
        PDS_FOTAPendingReq q = {};
        q.pkgName = p.pkgName;
        q.retryCount = 2 + i;
        q.eDldType = p.eDldType;
        q.usPkgID = p.usPkgID;
        if (st == PLANG_OK)
            st = PDS_FOTASettingSvc_setPendingReq(settings, p.usPkgID, &q);
    }
    PDS_FOTASettingSvc_destroy(settings);
    note("stored pending " + std::to_string(st));
    return PLANG_OK;
}

// What a consumed request carries is the consumer's to free.
void release(PDS_AppBaseEvt *r)
{
    switch (r->code) {
    case 14:
    case 40:
    case 30:
    case 36:
    case 37:
    case 38:
        free(reinterpret_cast<void *>(r->data));
        break;
    case 35: {
        auto *h = reinterpret_cast<PDS_DMSvc_SANHolder *>(r->data);
        if (h != nullptr)
            free(h->bytes);
        free(h);
        break;
    }
    case 22: {
        auto *ev = reinterpret_cast<PPMS_SvrSvcEvent *>(r->data);
        if (ev != nullptr)
            free(reinterpret_cast<void *>(ev->payload[0]));
        PPMS_SvrSvcEvent_destroy(ev);
        break;
    }
    case 21:
        PPMS_SvrSvcEvent_destroy(reinterpret_cast<void *>(r->data));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// Weak, so that the real service cannot clash with it where both are linked.
DM_Status PDS_FOTASvrSvc_getClassInfo(DM_PBase_ClassInfo **out) __attribute__((weak));
DM_PBASE_DEFINE_CLASS(PDS_FOTASvrSvc, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(FotaService),
                      .parent = nullptr, .initClass = serviceClass)

DM_Status __wrap_PDS_DMIVLayer_handleDMRequest(PDS_AppBaseEvt *r)
{
    if (r == nullptr)
        return __real_PDS_DMIVLayer_handleDMRequest(r);
    std::string line = "request " + std::to_string(r->code);
    switch (r->code) {
    case 30: line += words(r->data, 3); break;
    case 36: case 37: case 38: line += words(r->data, 1); break;
    case 14:
        line += " profile " + std::to_string(r->profileId) + " type " + std::to_string(r->sessionType) + " server " +
                text(reinterpret_cast<const PLang_UChar *>(r->data));
        break;
    case 40: line += " " + text(reinterpret_cast<const PLang_UChar *>(r->data)); break;
    case 35: {
        auto *h = reinterpret_cast<const PDS_DMSvc_SANHolder *>(r->data);
        line += " length " + std::to_string(h->length);
        if (h->length > 0)
            line += " first " + std::to_string(h->bytes[0]) + " last " + std::to_string(h->bytes[h->length - 1]);
        break;
    }
    case 21: {
        auto *ev = reinterpret_cast<const PPMS_SvrSvcEvent *>(r->data);
        line += " event " + std::to_string(ev->eventId) + " answer " + std::to_string(ev->payload[5]);
        break;
    }
    case 22: {
        auto *ev = reinterpret_cast<const PPMS_SvrSvcEvent *>(r->data);
        line += " event " + std::to_string(ev->eventId) + " " + std::to_string(ev->payload[1]) + " " +
                std::to_string(ev->payload[2]) + " " + text(reinterpret_cast<const PLang_UChar *>(ev->payload[0]));
        break;
    }
    case 8: line += " profile " + std::to_string(reinterpret_cast<PDS_DMProfileInfo *>(r->data)->profileId); break;
    default: line += " " + std::to_string(r->data); break;
    }
    note(line + where());
    // Start-up, profiles and profile lists go on as the library has them;
    // the others stop here, their senders having been heard.
    if (r->code == 2 || r->code == 8 || r->code == 9 || r->code == 28)
        return __real_PDS_DMIVLayer_handleDMRequest(r);
    release(r);
    r->data = 0;
    return 1;
}

DM_Status __wrap_PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *c)
{
    std::string line = "fota " + std::to_string(c->code);
    if (c->code == 110)
        line += words(c->data, 2);
    else
        line += " " + std::to_string(c->data);
    note(line + where());
    return __real_PDS_DMIVLayer_handleFotaRequest(c);
}

JNIEXPORT jboolean JNICALL Java_com_quenor_android_dmclient_harness_Probe_storePendingRequests(JNIEnv *, jclass)
{
    return JniProbe_onDMThread(storePending, nullptr, nullptr) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
