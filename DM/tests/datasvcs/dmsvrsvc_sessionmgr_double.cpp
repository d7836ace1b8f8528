// The recording session manager, apart from the other doubles so that a
// test can run the real one in its place.
#include "dmsvrsvc_doubles.hpp"

#include "PDS_IME.h"
#include "PDS_ISessionMgr.h"
#include "PPMS_Event.h"

extern "C" {

// Keeps the service pointer so that a test can check which service the manager was created for.
DM_Status PDS_SessionMgr_createSessionMgr(void *service, PDS_ISessionMgr **out)
{
    svrdbl::rec().calls.push_back("create");
    svrdbl::rec().service = service;
    *out = svrdbl::sessionMgrHandle();
    return 0;
}

DM_Status PDS_ISessionMgr_destroySessionMgr(PDS_ISessionMgr *sm)
{
    svrdbl::rec().calls.push_back(sm == svrdbl::sessionMgrHandle() ? "destroy" : "destroy other");
    return 0;
}

// Takes the event and destroys it. The 7 is an unusual status, so a test can see that the service
// passes it on unchanged.
DM_Status PDS_ISessionMgr_handleEvent(PDS_ISessionMgr *sm, PPMS_SvrSvcEvent *event)
{
    svrdbl::rec().calls.push_back((sm == svrdbl::sessionMgrHandle() ? "event " : "event other ") +
                                  std::to_string(event->eventId));
    PPMS_SvrSvcEvent_destroy(event);
    return 7;
}

DM_Status PDS_ISessionMgr_resetExecInd(PDS_ISessionMgr *)
{
    svrdbl::rec().calls.push_back("reset");
    return 0;
}

// Hands out the stack a test placed in the record, or the bare handle if there is none.
DM_Status PDS_ISessionMgr_getSyncStk(PDS_ISessionMgr *, PDS_ISyncStk **out)
{
    *out = svrdbl::rec().syncStack != nullptr ? svrdbl::rec().syncStack : svrdbl::syncStackHandle();
    return 0;
}

// Succeeds either way; a null engine is how the service learns that no session is running.
DM_Status PDS_ISessionMgr_getMEReference(PDS_ISessionMgr *, PDS_IME **out)
{
    *out = svrdbl::rec().engine ? static_cast<PDS_IME *>(svrdbl::engineHandle()) : nullptr;
    return 0;
}

} // extern "C"
