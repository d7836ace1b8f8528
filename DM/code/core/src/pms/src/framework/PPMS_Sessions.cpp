// App sessions (the client end) and server sessions (the service end).
#include <cstdlib>

#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"

namespace {

// The id becomes the pointer value itself, so id 7 gives address 7. Nothing is allocated, and the
// result must never be dereferenced.
void *key(uint32_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }

// Shared by both close functions. It addresses a close event to the other end's session id and
// returns the status of the send; the callers decide what that status means.
DM_Status sendClose(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrContext *target, uint16_t targetId)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_CLOSE_SESSION, 0, 0);
    if (ev == nullptr)
        return PLANG_E_NO_MEMORY;
    ev->target = targetId;
    PPMS_SvrSvcEvent *reply = nullptr;
    DM_Status st = PPMS_ISvrSvcMgr_send(mgr, target, ev, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                        PPMS_ISvrSvc_destorySvrSvcEvent, PPMS_ISvrSvc_deserializeSvrSvcEvent, &reply);
    // The callers need only the status, so the reply is released unread.
    PPMS_SvrSvcEvent_destroy(reply);
    return st;
}

} // namespace

extern "C" {

// ownId stays 0 from calloc. Whoever enters the session in appSessions must also store its id
// there, or close looks under 0 and leaves the real entry pointing at freed memory. On failure
// *out is not written.
DM_Status PPMS_IAppSession_createIns(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrContext *client, PPMS_ISvrContext *service,
                                     uint16_t sessionId, PPMS_ResponseFn callback, void *callbackContext,
                                     PPMS_IAppSession **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    auto *s = static_cast<PPMS_IAppSession *>(calloc(1, sizeof(PPMS_IAppSession)));
    if (s == nullptr)
        return PLANG_E_NO_MEMORY;
    s->mgr = mgr;
    s->service = service;
    s->serviceSessionId = sessionId;
    s->callback = callback;
    s->callbackContext = callbackContext;
    s->clientContext = client != nullptr ? client->activeContext : nullptr;
    *out = s;
    return PLANG_OK;
}

// Any target the caller set in the event is overwritten with the service's session id.
DM_Status PPMS_IAppSession_send(PPMS_IAppSession *s, PPMS_SvrSvcEvent *event, PPMS_SerializeFn serialiser,
                                PPMS_SerializeFn destroyer, PPMS_SerializeFn deserialiser, PPMS_SvrSvcEvent **reply)
{
    if (s == nullptr || event == nullptr) {
        // The event is consumed on this early failure too, so the caller must not destroy it
        // again.
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    event->target = s->serviceSessionId;
    return PPMS_ISvrSvcMgr_send(s->mgr, s->service, event, serialiser, destroyer, deserialiser, reply);
}

// One-way counterpart of send: no reply is collected, and the last two parameters are ignored.
DM_Status PPMS_IAppSession_sendReq(PPMS_IAppSession *s, PPMS_SvrSvcEvent *event, PPMS_SerializeFn serialiser,
                                   PPMS_SerializeFn, void *)
{
    if (s == nullptr || event == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    event->target = s->serviceSessionId;
    return PPMS_ISvrSvcMgr_sendEvent(s->mgr, s->service, event, serialiser);
}

// The session is freed even when the close event could not be sent, so the caller must drop its
// pointer whatever non-null session's status comes back. Sending comes first because it reads the
// manager, service and id from the session.
DM_Status PPMS_IAppSession_close(PPMS_IAppSession *s)
{
    if (s == nullptr)
        return PPMS_E_NULL;
    DM_Status st = sendClose(s->mgr, s->service, s->serviceSessionId);
    // Events still addressed to this session find nothing and are ignored.
    void *found = nullptr;
    // The comparison with s keeps an entry that belongs to another session under the same id.
    if (PUtil_HashMap_get(s->mgr->appSessions, key(s->ownId), &found) == PLANG_OK && found == s)
        PUtil_HashMap_remove(s->mgr->appSessions, key(s->ownId));
    PPMS_IAppSession_destroyIns(s);
    return st;
}

DM_Status PPMS_IAppSession_handleEvent(PPMS_IAppSession *s, PPMS_ISvrContext *, PPMS_SvrSvcEvent *event)
{
    if (s == nullptr || event == nullptr || event->type == PPMS_EVT_CLOSE_SESSION)
        return PLANG_OK;
    // With a callback the event is handed over and not touched again here; without one it is
    // destroyed on the spot.
    if (s->callback != nullptr)
        s->callback(s->callbackContext, event);
    else
        PPMS_SvrSvcEvent_destroy(event);
    return PLANG_OK;
}

// Despite its name this hands nothing back: it replaces the context recorded at creation with the
// server's current one.
DM_Status PPMS_IAppSession_getClientContext(PPMS_IAppSession *s, PPMS_ISvrContext *server)
{
    if (s == nullptr || server == nullptr)
        return PPMS_E_NULL;
    s->clientContext = server->activeContext;
    return PLANG_OK;
}

// Frees only the structure. The map entry is not removed here, which is why close does that first.
DM_Status PPMS_IAppSession_destroyIns(PPMS_IAppSession *s)
{
    free(s);
    return PLANG_OK;
}

DM_Status PPMS_IAppSession_sendCancel(PPMS_IAppSession *) { return PPMS_E_NOT_SUPPORTED; }

DM_Status PPMS_ISvrSession_createIns(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrSvcContext *service, PPMS_ISvrContext *peer,
                                     uint16_t ownId, uint16_t peerSessionId, PPMS_ISvrSession **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    auto *s = static_cast<PPMS_ISvrSession *>(calloc(1, sizeof(PPMS_ISvrSession)));
    if (s == nullptr)
        return PLANG_E_NO_MEMORY;
    s->mgr = mgr;
    s->service = service;
    s->peer = peer;
    s->peerSessionId = peerSessionId;
    // The embedded record points back at its session. getSession relies on the kind before casting
    // the object.
    s->context.kind = PPMS_CONTEXT_SESSION;
    s->context.object = s;
    s->ownId = ownId;
    *out = s;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSession_sendReq(PPMS_ISvrSession *s, PPMS_SvrSvcEvent *event, PPMS_SerializeFn serialiser,
                                   PPMS_SerializeFn, void *)
{
    if (s == nullptr || event == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    event->target = s->peerSessionId;
    return PPMS_ISvrSvcMgr_sendEvent(s->mgr, s->peer, event, serialiser);
}

// Any status other than the missing reply is returned unchanged, but the session is unregistered
// and destroyed in every non-null case.
DM_Status PPMS_ISvrSession_close(PPMS_ISvrSession *s)
{
    if (s == nullptr)
        return PPMS_E_NULL;
    DM_Status st = sendClose(s->mgr, s->peer, s->peerSessionId);
    // A close that reaches the app session is answered by nobody: the wait
    // ending on an empty queue is this close's normal end.
    if (st == PPMS_E_NO_REPLY)
        st = PLANG_OK;
    void *found = nullptr;
    if (PUtil_HashMap_get(s->mgr->serverSessions, key(s->ownId), &found) == PLANG_OK && found == s)
        PUtil_HashMap_remove(s->mgr->serverSessions, key(s->ownId));
    PPMS_ISvrSession_destroyIns(s);
    return st;
}

// Makes the session's record active while the event is dispatched, then restores the earlier
// contexts. Calls may nest, so each one links its saved contexts into the manager's list.
DM_Status PPMS_ISvrSession_handleEvent(PPMS_ISvrSession *s, PPMS_ISvrContext *server, PPMS_SvrSvcEvent *event)
{
    if (s == nullptr || event == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    PPMS_ISvrContext *ctx = server != nullptr ? server : s->mgr->server;
    // The handler may close this very session: nothing of it is read after.
    PPMS_ISvrSvcMgr *mgr = s->mgr;
    PPMS_ContextRecord *record = &s->context;
    // This frame lives on the stack and links to the outer one. If session B's handler runs inside
    // A's and closes A, destroyIns finds A's record in B's frame and clears it, so B does not put
    // back a freed record.
    PPMS_SavedContexts saved{nullptr, nullptr, mgr->saved};
    PPMS_ISvrContext_activateContext(ctx, record, &saved.server, &saved.manager);
    mgr->saved = &saved;
    DM_Status st = PLANG_OK;
    if (event->type == PPMS_EVT_CLOSE_SESSION) {
        PPMS_ISvrSvcContext_sessionDestoryed(s->service, s);
        PPMS_SvrSvcEvent *reply = PPMS_SvrSvcEvent_create(PPMS_EVT_SESSION_CLOSED, event->eventId, 0);
        if (reply == nullptr) {
            st = PLANG_E_NO_MEMORY;
        } else {
            // The reply repeats the request's event id and sequence number.
            reply->sequence = event->sequence;
            PPMS_ISvrSvcMgr_sendEvent(s->mgr, s->peer, reply, PPMS_ISvrSvc_serializeSvrSvcEvent);
        }
        PPMS_SvrSvcEvent_destroy(event);
    } else {
        // The service receives the event here, so only the close branch destroys it. The service's
        // own result is not passed on.
        PPMS_ISvrSvcContext_handleEvent(s->service, event);
    }
    // The frame must be unlinked before returning, or the manager would keep a pointer into a dead
    // stack frame.
    mgr->saved = saved.outer;
    PPMS_ISvrContext_deactivateContext(ctx, record, saved.server, saved.manager);
    return st;
}

// PLANG_OK does not mean a session was found: *out stays null when no context is active or the
// active one is of another kind.
DM_Status PPMS_ISvrSession_getSession(PPMS_ISvrSession **out)
{
    if (out == nullptr)
        return PPMS_E_NULL;
    *out = nullptr;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    if (pc == nullptr || pc->svcMgr == nullptr)
        return PPMS_E_NULL;
    PPMS_ContextRecord *rec = pc->svcMgr->activeContext;
    if (rec != nullptr && rec->kind == PPMS_CONTEXT_SESSION)
        *out = static_cast<PPMS_ISvrSession *>(rec->object);
    return PLANG_OK;
}

// Only the pointer is stored. Neither replacing it nor destroying the session frees the old data.
DM_Status PPMS_ISvrSession_setSessionData(PPMS_ISvrSession *s, void *data)
{
    if (s == nullptr)
        return PPMS_E_NULL;
    s->sessionData = data;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSession_getSessionData(PPMS_ISvrSession *s, void **out)
{
    if (s == nullptr || out == nullptr)
        return PPMS_E_NULL;
    *out = s->sessionData;
    return PLANG_OK;
}

// Does not touch serverSessions, so a registered session has to be removed from the map first, as
// close does.
DM_Status PPMS_ISvrSession_destroyIns(PPMS_ISvrSession *s)
{
    if (s == nullptr)
        return PLANG_OK;
    // Nothing may keep the record of a session that is gone: neither the
    // active contexts nor what running handlers will put back.
    PPMS_ContextRecord *gone = &s->context;
    if (PPMS_ISvrSvcMgr *mgr = s->mgr) {
        if (mgr->activeContext == gone)
            mgr->activeContext = nullptr;
        if (mgr->server != nullptr && mgr->server->activeContext == gone)
            mgr->server->activeContext = nullptr;
        // Walks every frame from the innermost outwards, since nested handlers can have saved the
        // same record more than once. Both fields are checked separately because one frame may
        // hold it in each.
        for (PPMS_SavedContexts *f = mgr->saved; f != nullptr; f = f->outer) {
            if (f->server == gone)
                f->server = nullptr;
            if (f->manager == gone)
                f->manager = nullptr;
        }
    }
    free(s);
    return PLANG_OK;
}

DM_Status PPMS_ISvrSession_sendCancel(PPMS_ISvrSession *) { return PPMS_E_NOT_SUPPORTED; }

} // extern "C"
