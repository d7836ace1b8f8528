// The FOTA server service: routes the firmware-update events to the
// package manager and the settings server, and answers on the server
// session the application side opened.
#include "PDS_FOTASvrSvc.h"

#include <cstddef>
#include <cstdlib>

#include "MHA_ILogger.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PLang_Status.h"

namespace {

// What an event that goes nowhere hands over to its receiver.
void releasePayload(PPMS_SvrSvcEvent *ev)
{
    // Reached from sendSvcData when there is no session. The words freed here are the ones the
    // receiver would otherwise own, so an event that gains an owned pointer needs a case here, or
    // its data leaks whenever no session is open.
    switch (ev->eventId) {
    case PDS_FOTASVRSVC_CONFIRM_REQ:
        PDS_PackageMgr_destroyConfirmInfo(reinterpret_cast<PDS_PkgMgrConfirmInfo *>(ev->payload[0]));
        break;
    case PDS_FOTASVRSVC_GENERICALERT_REQ:
        // Stops at word 3: the fifth word is the profile id, a number, and must not be freed.
        for (int i = 0; i < 4; ++i)
            free(reinterpret_cast<void *>(ev->payload[i]));
        break;
    case PDS_FOTASVRSVC_UPDATE_RESULT_IND:
        // The 64-bit time fills words 0 and 1, so the name and version strings sit in words 2 and
        // 3.
        free(reinterpret_cast<void *>(ev->payload[2]));
        free(reinterpret_cast<void *>(ev->payload[3]));
        break;
    case PDS_FOTASVRSVC_GETUPDATELOG_RES:
        // Word 0 is the status; the record follows it.
        PDS_PackageMgr_destroyUpdateLog(reinterpret_cast<PDS_PkgMgrUpdateLog *>(ev->payload[1]));
        break;
    // The other events sent on the session carry numbers, callback contexts or function pointers,
    // none of which this service frees.
    default:
        break;
    }
}

} // namespace

extern "C" {

DM_Status PDS_FOTASvrSvc_sendSvcData(PPMS_SvrSvcEvent *event, PPMS_ISvrSession *session)
{
    if (event == nullptr)
        return 1;
    // The payload goes before the event, since the pointers to free are read from the event
    // itself.
    if (session == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Error in PDS_FOTASvrSvc_sendSvcData");
        releasePayload(event);
        PPMS_SvrSvcEvent_destroy(event);
        return 1;
    }
    // From here the event belongs to the session, whatever status comes back. The two callbacks
    // handed along serialize it and destroy it.
    return PPMS_ISvrSession_sendReq(session, event, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                    PPMS_ISvrSvc_destorySvrSvcEvent, nullptr);
}

DM_Status PDS_FOTASvrSvc_send_Common_Response(void *svc, DM_Status status, uint32_t eventId)
{
    if (svc == nullptr)
        return 1;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, eventId, 1);
    if (ev == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory error occured in  PDS_FOTASvrSvc_send_Common_Response");
        return 1;
    }
    // The status is the only word. A status of 1 for event id 3027 leaves as an answer 3027 whose
    // word 0 is 1.
    ev->payload[0] = status;
    return PDS_FOTASvrSvc_sendSvcData(ev, static_cast<PDS_FOTASvrSvc *>(svc)->svrSession);
}

DM_Status PDS_FOTASvrSvc_GetUpdateLogRequestCase(void *svc)
{
    auto *self = static_cast<PDS_FOTASvrSvc *>(svc);
    if (self == nullptr)
        return 1;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, PDS_FOTASVRSVC_GETUPDATELOG_RES, 2);
    // Zero-filled, so the strings stay null until the package manager sets them. Destroying the
    // record after a failed query then meets no stray pointers.
    auto *log = static_cast<PDS_PkgMgrUpdateLog *>(calloc(1, sizeof(PDS_PkgMgrUpdateLog)));
    // Both allocations are checked together, so one of them may have succeeded; free accepts the
    // null one.
    if (ev == nullptr || log == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Memory error for Logevent in FOTASvrSvc_handleEventImpl ");
        free(ev);
        free(log);
        return 1;
    }
    // A failed query is still answered: its status goes in word 0 and the record, perhaps empty,
    // in word 1. The return value is that of the send, not of the query.
    ev->payload[0] = PDS_PackageMgr_getUpdateLogInfo(self->pkgMgr, log);
    ev->payload[1] = reinterpret_cast<uintptr_t>(log);
    return PDS_FOTASvrSvc_sendSvcData(ev, self->svrSession);
}

DM_Status PDS_FOTASvrSvc_sendRejectEvt(uintptr_t word)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_REJECT_REQ, 1);
    if (ev == nullptr)
        return 1;
    ev->payload[0] = word;
    // Goes to the DM server service through the service manager, not on the kept session, which is
    // why no service instance is needed. The word is passed on unchanged.
    return PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, ev);
}

uint8_t PDS_FOTASvrSvc_isAppRecievesEvents(void *svc)
{
    return svc == nullptr ? 0 : static_cast<PDS_FOTASvrSvc *>(svc)->appReceivesEvents;
}

DM_Status PDS_FOTASvrSvc_startImpl(void *svc)
{
    if (svc == nullptr)
        return 1;
    // The service passes itself as the manager's owner; the manager reports to the application
    // side through its owner's session.
    return PDS_PackageMgr_create(&static_cast<PDS_FOTASvrSvc *>(svc)->pkgMgr, svc);
}

DM_Status PDS_FOTASvrSvc_stopImpl(void *svc)
{
    if (svc != nullptr) {
        auto *self = static_cast<PDS_FOTASvrSvc *>(svc);
        PDS_PackageMgr_destroy(self->pkgMgr);
        // Cleared because destruct runs this function again after a normal stop; the second pass
        // must not hand over a freed manager.
        self->pkgMgr = nullptr;
    }
    return PLANG_OK;
}

namespace {
// The first session answers until it goes; another one's end leaves it.
const uint32_t kKeeping = PPMS_SESSION_KEEP_FIRST | PPMS_SESSION_FORGET_OWN;
} // namespace

DM_Status PDS_FOTASvrSvc_svrSessionCreatedImpl(void *svc, PPMS_ISvrSession *session)
{
    // Takes the same flags as the forget call below, so both follow one rule about which session
    // is held.
    return PPMS_ServicePlugin_keepSession(svc, session, kKeeping);
}

// The kept session goes with its owner: a later send must fail, never reach
// a freed session.
DM_Status PDS_FOTASvrSvc_svrSessionDestroyedImpl(void *svc, PPMS_ISvrSession *session)
{
    return PPMS_ServicePlugin_forgetSession(svc, session, kKeeping);
}

DM_Status PDS_FOTASvrSvc_handleEventImpl(void *svc, PPMS_SvrSvcEvent *event)
{
    // The event is not freed on this path; it stays with the caller. Past these two checks it
    // belongs to this function.
    if (svc == nullptr) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "Invalid Argument in PDS_FOTASvrSvc_handleEventImpl ");
        return PPMS_E_NULL;
    }
    if (event == nullptr)
        return PPMS_E_NULL;
    auto *self = static_cast<PDS_FOTASvrSvc *>(svc);
    PDS_PackageMgr *pm = self->pkgMgr;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Entering PDS_FOTASvrSvc_handleEventImpl %u", event->eventId);
    DM_Status st = PLANG_OK;
    // Read ahead of the switch for all ids, but it has a meaning only in the cases that use it.
    const uintptr_t w0 = event->payload[0];
    // Cases leave by break, never by return, so that the event is destroyed once at the end.
    // Handlers only borrow the event and must neither free it nor keep pointers to it.
    switch (event->eventId) {
    case PDS_FOTASVRSVC_START_EXECUTION:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_START_EXECUTION event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_handleStartExecution(pm);
        break;
    case PDS_FOTASVRSVC_SUSPEND_EXECUTION_APP:
    case PDS_FOTASVRSVC_SUSPEND_EXECUTION:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_SUSPEND_EXECUTION event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_handleSuspendExecution(pm);
        break;
    case PDS_FOTASVRSVC_OMADL_RESPONSE:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_OMADL_RESPONSE event has come to PDS_FOTASvrSvc_handleEventImpl");
        // The response matters only while a download manager exists; otherwise it is dropped.
        // Either way st stays PLANG_OK.
        if (pm != nullptr && pm->dldMgr != nullptr)
            PDS_DldMgr_mapOMADLDownloadStatus(pm->dldMgr, static_cast<uint32_t>(w0),
                                              static_cast<uint32_t>(event->payload[1]),
                                              reinterpret_cast<const PLang_UChar *>(event->payload[2]));
        break;
    case PDS_FOTASVRSVC_GETUPDATELOG_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_GETUPDATELOG_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_FOTASvrSvc_GetUpdateLogRequestCase(svc);
        break;
    case PDS_FOTASVRSVC_DELETEPENDING_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_DELETEPENDING_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_deletePendingRequest(pm, static_cast<uint16_t>(w0));
        // The send result is ignored, so the caller gets the status of the deletion even if the
        // answer could not be delivered.
        PDS_FOTASvrSvc_send_Common_Response(svc, st, PDS_FOTASVRSVC_DELETEPENDING_RES);
        break;
    case PDS_FOTASVRSVC_EXECPKG_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_EXECPKG_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        // The argument order is the reverse of the payload's: word 0 is the package id, word 1 the
        // exec type. Words {3, 2} become a call with type 2, download and update, for package 3.
        st = PDS_PackageMgr_handleExecRequest(pm, static_cast<uint32_t>(event->payload[1]), static_cast<uint16_t>(w0));
        break;
    case PDS_FOTASVRSVC_ABORTOP_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_ABORTOP_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_handleUserAbort(pm);
        break;
    case PDS_FOTASVRSVC_HANDLEUSERALERT_RES:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_HANDLEUSERALERT_RES event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_handleUserResponse(pm, event);
        break;
    case PDS_FOTASVRSVC_CHECKFIRMWAREUPDATE_REQ:
    case PDS_FOTASVRSVC_APPREADY_STARTEXECREQ_EVT:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASVRSVC_CHECKFIRMWAREUPDATE_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_initiateFirmwareUpdate(pm);
        break;
    case PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ:
    case PDS_FOTASettingSvc_GET_PKGINFO_REQ:
    case PDS_FOTASettingSvc_SET_PKGINFO_REQ:
    case PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ:
    case PDS_FOTASettingSvc_GET_PENDINGREQ_REQ:
    case PDS_FOTASettingSvc_SET_PENDINGREQ_REQ:
    case PDS_FOTASettingSvc_DELETE_PENDINGREQ_REQ:
    case PDS_FOTASettingSvc_DELETE_PKGINFO_REQ:
        // Gets the service and the whole event, not the package manager, because the settings
        // requests read their own payload layouts.
        st = PDS_FOTASettingSvrSvcHandler_handleEvent(svc, event);
        break;
    case PDS_FOTASettingSvc_EXEC_PENDING_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASettingSvc_EXEC_PENDING_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        // Same work as the application's variant below, but without an answer event; only the
        // return value tells the outcome.
        st = PDS_PackageMgr_executePendingRequest(pm, static_cast<uint16_t>(w0));
        break;
    case PDS_FOTASettingSvc_EXEC_APP_PENDING_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASettingSvc_EXEC_APP_PENDING_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_executePendingRequest(pm, static_cast<uint16_t>(w0));
        // The application side waits on its session, so it is told the result in 3046.
        PDS_FOTASvrSvc_send_Common_Response(svc, st, PDS_FOTASVRSVC_EXEC_PENDING_RES);
        break;
    case PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ event has come to PDS_FOTASvrSvc_handleEventImpl");
        // Word 0 is a failure reason here, not a package id, so it keeps its 32 bits.
        st = PDS_PackageMgr_downloadFail(pm, static_cast<uint32_t>(w0));
        break;
    case PDS_FOTASVRSVC_PENDINGREQ_EXEC_EVT:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_PACKAGEMGR_PENDINGREQ_EXEC_EVT event has come to PDS_FOTASvrSvc_handleEventImpl");
        // Arrives as a service event, posted by the manager's registration callback, so stored
        // work resumes in a fresh call on the event path.
        st = PDS_PackageMgr_handlePendingReqExec(pm);
        break;
    // This id comes from the package manager's internal enum. It shares the switch with the
    // service's own ids, so the numbers must stay distinct or the switch will not compile.
    case PDS_PACKAGEMGR_SEND_GENERICALERT:
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "PDS_PACKAGEMGR_SEND_GENERICALERT event has come to PDS_FOTASvrSvc_handleEventImpl");
        st = PDS_PackageMgr_sendGenericAlert(pm);
        break;
    default:
        // An unknown id is not an error for the caller: st is still PLANG_OK, and the event is
        // freed below like the others.
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "unknown event %u freed in PDS_FOTASvrSvc_handleEventImpl", event->eventId);
        break;
    }
    PPMS_SvrSvcEvent_destroy(event);
    return st;
}

} // extern "C"

namespace {

// The keep and forget calls get the instance as a plain pointer and work on the framework's
// layout, while this service reads svrSession through its own struct. A field inserted ahead of it
// would split the two, so the build stops instead.
static_assert(offsetof(PDS_FOTASvrSvc, svrSession) == offsetof(PPMS_ServicePlugin, svrSession),
              "the framework keeps the session in the plug-in's head");

// Filled by position: start, stop, session created, session destroyed, event. Start and stop share
// a signature, as do the two session slots, so swapping either pair would compile unnoticed.
const PPMS_ServicePluginSlots kSlots = {PDS_FOTASvrSvc_startImpl, PDS_FOTASvrSvc_stopImpl,
                                        PDS_FOTASvrSvc_svrSessionCreatedImpl,
                                        PDS_FOTASvrSvc_svrSessionDestroyedImpl, PDS_FOTASvrSvc_handleEventImpl};

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    return PPMS_ServicePlugin_initClass(block, &kSlots);
}

// A service stopped without its stop slot still frees its manager.
DM_Status destruct(void *svc)
{
    PDS_FOTASvrSvc_stopImpl(svc);
    return PLANG_OK;
}

} // namespace

extern "C" {
// The instance size is that of the full struct, not just the framework's head, so that pkgMgr and
// appReceivesEvents have room behind the session.
DM_PBASE_DEFINE_CLASS(PDS_FOTASvrSvc, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(PDS_FOTASvrSvc),
                      .parent = nullptr, .initClass = initClass, .queryIns = DM_PBase_Object_querySelf,
                      .queryInterface = DM_PBase_Object_querySelf, .destructor = destruct)
}
