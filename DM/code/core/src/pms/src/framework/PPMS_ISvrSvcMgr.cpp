// The service manager: services by plug-in id, routing of events by type,
// and synchronous sends that keep handling events until their reply comes.
#include <cstddef>
#include <cstdlib>

#include "MHA_ILogger.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"

namespace {

// The id itself becomes the pointer's value, so a key owns no memory and can be rebuilt for each
// map call. It must not be dereferenced.
void *key(uint32_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }

// A missing map, an absent id and a stored null all come back as nullptr, so callers need a single
// test. The cast checks nothing: T has to be the type that was put into this particular map.
template <typename T> T *lookup(PUtil_HashMap *map, uint32_t id)
{
    void *value = nullptr;
    if (map == nullptr || PUtil_HashMap_get(map, key(id), &value) != PLANG_OK)
        return nullptr;
    return static_cast<T *>(value);
}

PUtil_HashMap *makeMap()
{
    PUtil_HashMap *map = nullptr;
    // The status is dropped because the pointer tells enough: map stays null unless the call fills
    // it, and PPMS_ISvrSvcMgr_createIns tests all three maps for that.
    PUtil_HashMap_createHashMap(2, 80, PLang_Integer_voidEquals, PLang_Integer_voidGetHashcode, nullptr, &map);
    return map;
}

// These are the types that can end a wait in PPMS_ISvrSvcMgr_send, which also compares the
// sequence number before it accepts one.
bool isReplyType(uint16_t type)
{
    return type == PPMS_EVT_SESSION_CREATED || type == PPMS_EVT_SESSION_CLOSED || type == PPMS_EVT_ANSWER ||
           type == PPMS_EVT_ERROR_ANSWER;
}

PPMS_ISvrContext *ownServer(PPMS_ISvrSvcMgr *mgr) { return mgr->server; }

// Handles the service side of PPMS_ISvrSvcMgr_createSession, whose payload order it must match:
// word 0 the service's plug-in id, word 1 the requesting server context, word 2 the requester's
// session id. It owns ev and frees it on each way out.
DM_Status routeCreateSession(PPMS_ISvrSvcMgr *mgr, PPMS_SvrSvcEvent *ev)
{
    uint32_t pluginId = static_cast<uint32_t>(ev->payload[0]);
    auto *peer = reinterpret_cast<PPMS_ISvrContext *>(ev->payload[1]);
    auto peerSession = static_cast<uint16_t>(ev->payload[2]);
    PPMS_ISvrSvcContext *svc = lookup<PPMS_ISvrSvcContext>(mgr->services, pluginId);
    DM_Status mapStatus = PLANG_OK;
    // A service that is not running yet is started by its first session and then stays in the map
    // for later ones.
    if (svc == nullptr) {
        DM_Status st = PPMS_ISvrSvcContext_createIns(pluginId, &svc);
        if (st != PLANG_OK || svc == nullptr) {
            PPMS_SvrSvcEvent_destroy(ev);
            return st != PLANG_OK ? st : PLANG_FAILURE;
        }
        // The result is kept instead of acted on at once, because it decides below whether the map
        // or this function is responsible for the new context.
        mapStatus = PUtil_HashMap_put(mgr->services, key(pluginId), svc);
    }
    uint16_t own = PPMS_ISvrSvcMgr_nextSessionId(mgr);
    PPMS_ISvrSession *session = nullptr;
    DM_Status st = PPMS_ISvrSession_createIns(mgr, svc, peer, own, peerSession, &session);
    if (st != PLANG_OK) {
        // Only a context that the map refused is released. One the map holds, whether found or
        // just added, goes on serving others.
        if (mapStatus != PLANG_OK)
            PPMS_ISvrSvcContext_destoryIns(svc);
        PPMS_SvrSvcEvent_destroy(ev);
        return st;
    }
    PPMS_ISvrSvcContext_sessionCreated(svc, session);
    PUtil_HashMap_put(mgr->serverSessions, key(own), session);
    if (mapStatus != PLANG_OK) {
        PPMS_SvrSvcEvent_destroy(ev);
        return mapStatus;
    }
    PPMS_SvrSvcEvent *reply = PPMS_SvrSvcEvent_create(PPMS_EVT_SESSION_CREATED, ev->eventId, 1);
    if (reply == nullptr) {
        PPMS_SvrSvcEvent_destroy(ev);
        return PLANG_E_NO_MEMORY;
    }
    // The requester waits for its own sequence number, so the reply has to carry it.
    // PPMS_ISvrSvcMgr_sendEvent numbers only requests and indications and leaves this value as it
    // is.
    reply->sequence = ev->sequence;
    // PPMS_ISvrSvcMgr_createSession reads this word as the id under which the service side knows
    // the session.
    reply->payload[0] = own;
    PPMS_SvrSvcEvent_destroy(ev);
    return PPMS_ISvrSvcMgr_sendEvent(mgr, peer, reply, PPMS_ISvrSvc_serializeSvrSvcEvent);
}

// Server sessions of a service that is gone would hand a later event or
// close of their clients to the freed service: they go with it, and what
// still comes for them finds no session.
void forgetSessionsOf(PPMS_ISvrSvcMgr *mgr, const void *service)
{
    // The walk goes through the buckets directly because sessions are keyed by their own id, not
    // by service. The service pointer is only compared as an address and never read, since
    // stopSvrSvc has already released the context by then.
    PUtil_HashMap *map = mgr->serverSessions;
    if (map == nullptr)
        return;
    for (uint32_t b = 0; b < map->bucketCount; ++b) {
        for (PUtil_HashMapEntry *e = map->buckets[b]; e != nullptr;) {
            auto *session = static_cast<PPMS_ISvrSession *>(e->value);
            void *k = e->key;
            // Step on before the removal: it takes the current entry out of the chain, so neither
            // its next pointer nor its key may be read afterwards.
            e = e->next;
            if (session != nullptr && static_cast<const void *>(session->service) == service) {
                PUtil_HashMap_remove(map, k);
                PPMS_ISvrSession_destroyIns(session);
            }
        }
    }
}

// Both maps take their ids from the same counter, so one target id is enough to search them in
// turn. Ownership of ev differs by branch: the app branch and the not-found path free it here,
// while a server session's handler frees it itself.
DM_Status routeClose(PPMS_ISvrSvcMgr *mgr, PPMS_SvrSvcEvent *ev)
{
    uint32_t id = ev->target;
    if (PPMS_IAppSession *app = lookup<PPMS_IAppSession>(mgr->appSessions, id)) {
        PPMS_IAppSession_handleEvent(app, ownServer(mgr), ev);
        // The app session goes whatever its handler returned; its status is not looked at, unlike
        // that of a server session below.
        PUtil_HashMap_remove(mgr->appSessions, key(id));
        PPMS_IAppSession_destroyIns(app);
        PPMS_SvrSvcEvent_destroy(ev);
        return PLANG_OK;
    }
    if (PPMS_ISvrSession *session = lookup<PPMS_ISvrSession>(mgr->serverSessions, id)) {
        // The session's handler frees the close event.
        DM_Status st = PPMS_ISvrSession_handleEvent(session, ownServer(mgr), ev);
        // A handler that reports failure keeps its session registered and alive, and the caller
        // gets that status.
        if (st == PLANG_OK) {
            PUtil_HashMap_remove(mgr->serverSessions, key(id));
            PPMS_ISvrSession_destroyIns(session);
        }
        return st;
    }
    PPMS_SvrSvcEvent_destroy(ev);
    return PUTIL_E_NOT_FOUND;
}

} // namespace

extern "C" {

// Header and payload share one zeroed block, so a single free releases both. With 3 payload words
// and 8-byte pointers the block is the header size plus 24 bytes. Words the caller does not set
// read as 0.
PPMS_SvrSvcEvent *PPMS_SvrSvcEvent_create(uint16_t type, uint32_t eventId, uint32_t payloadWords)
{
    auto *ev = static_cast<PPMS_SvrSvcEvent *>(
        calloc(1, sizeof(PPMS_SvrSvcEvent) + static_cast<size_t>(payloadWords) * sizeof(uintptr_t)));
    if (ev == nullptr)
        return nullptr;
    ev->type = type;
    ev->eventId = eventId;
    ev->eventClass = PPMS_EVENT_CLASS;
    return ev;
}

// Null is accepted, as free accepts it, and callers here rely on that for missing events and
// replies. Pointers carried in payload words are not followed.
void PPMS_SvrSvcEvent_destroy(void *event) { free(event); }

// Events pass between servers as plain pointers, so these three hand back what they get. Even the
// third frees nothing; PPMS_SvrSvcEvent_destroy does that.
void *PPMS_ISvrSvc_serializeSvrSvcEvent(void *event) { return event; }
void *PPMS_ISvrSvc_deserializeSvrSvcEvent(void *event) { return event; }
void *PPMS_ISvrSvc_destorySvrSvcEvent(void *event) { return event; }

// Hands out a context only once its plug-in has been created and has started. On failure *out is
// left untouched, so callers set their pointer to null first and test it as well as the status.
DM_Status PPMS_ISvrSvcContext_createIns(uint32_t pluginId, PPMS_ISvrSvcContext **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    auto *ctx = static_cast<PPMS_ISvrSvcContext *>(calloc(1, sizeof(PPMS_ISvrSvcContext)));
    if (ctx == nullptr)
        return PLANG_E_NO_MEMORY;
    ctx->pluginId = pluginId;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    // pc is null while no DM server context exists. The query still works then, as
    // PPMS_IPluginMgr_queryPlugin searches static tables and ignores its manager argument.
    DM_Status st = PPMS_IPluginMgr_queryPlugin(pc != nullptr ? pc->pluginMgr : nullptr, pluginId, &ctx->plugin);
    if (st != PLANG_OK || ctx->plugin == nullptr) {
        free(ctx);
        return st != PLANG_OK ? st : PPMS_E_NO_PLUGIN;
    }
    auto start = DM_PBASE_SLOT(ctx->plugin, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn);
    // Start is not optional: a plug-in whose start slot is empty is treated like one whose start
    // failed.
    st = start != nullptr ? start(ctx->plugin) : PLANG_E_NULL;
    // Stop is not called on this path, only destroy. PPMS_IPlugin_stopAndDestroy, which does both,
    // is for plug-ins that did start.
    if (st != PLANG_OK) {
        // A service that did not start is not kept anywhere: release it.
        auto destroy = DM_PBASE_SLOT(ctx->plugin, PPMS_PLUGIN_SLOT_DESTROY, PPMS_PluginFn);
        if (destroy != nullptr)
            destroy(ctx->plugin);
        else
            DM_PBase_Object_destoryInsSelf(ctx->plugin);
        free(ctx);
        return st;
    }
    *out = ctx;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSvcContext_destoryIns(PPMS_ISvrSvcContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_OK;
    PPMS_IPlugin_stopAndDestroy(ctx->plugin);
    free(ctx);
    return PLANG_OK;
}

// The event passes to the plug-in's handler, and callers do not touch it afterwards. It is freed
// here only when there is no handler to take it.
DM_Status PPMS_ISvrSvcContext_handleEvent(PPMS_ISvrSvcContext *ctx, PPMS_SvrSvcEvent *event)
{
    auto fn = DM_PBASE_SLOT(ctx->plugin, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn);
    if (fn == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NOT_SUPPORTED;
    }
    return fn(ctx->plugin, event);
}

// The hook is optional, so a plug-in without it counts as having agreed.
DM_Status PPMS_ISvrSvcContext_sessionCreated(PPMS_ISvrSvcContext *ctx, PPMS_ISvrSession *session)
{
    auto fn = DM_PBASE_SLOT(ctx->plugin, PPMS_PLUGIN_SLOT_SESSION_CREATED, PPMS_PluginSessionFn);
    return fn != nullptr ? fn(ctx->plugin, session) : PLANG_OK;
}

DM_Status PPMS_ISvrSvcContext_sessionDestoryed(PPMS_ISvrSvcContext *ctx, PPMS_ISvrSession *session)
{
    auto fn = DM_PBASE_SLOT(ctx->plugin, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, PPMS_PluginSessionFn);
    return fn != nullptr ? fn(ctx->plugin, session) : PLANG_OK;
}

DM_Status PPMS_ISvrSvcMgr_createIns(PPMS_ISvrContext *server, PPMS_ISvrSvcMgr **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    auto *mgr = static_cast<PPMS_ISvrSvcMgr *>(calloc(1, sizeof(PPMS_ISvrSvcMgr)));
    if (mgr == nullptr)
        return PLANG_E_NO_MEMORY;
    // calloc has already set the sequence number, the waiting flag and the active context to zero;
    // only fields that need another start value are set here.
    mgr->server = server;
    mgr->services = makeMap();
    mgr->appSessions = makeMap();
    mgr->serverSessions = makeMap();
    mgr->sessionCounter = 1;
    if (mgr->services == nullptr || mgr->appSessions == nullptr || mgr->serverSessions == nullptr) {
        // Some maps may exist and others not; destoryIns tests each one, so it also serves for a
        // half-built manager.
        PPMS_ISvrSvcMgr_destoryIns(mgr);
        return PLANG_E_NO_MEMORY;
    }
    *out = mgr;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSvcMgr_destoryIns(PPMS_ISvrSvcMgr *mgr)
{
    if (mgr == nullptr)
        return PLANG_OK;
    if (mgr->services != nullptr)
        PUtil_HashMap_destroyHashMap(mgr->services);
    if (mgr->appSessions != nullptr)
        PUtil_HashMap_destroyHashMap(mgr->appSessions);
    if (mgr->serverSessions != nullptr)
        PUtil_HashMap_destroyHashMap(mgr->serverSessions);
    free(mgr);
    return PLANG_OK;
}

// App sessions and server sessions of this manager both draw from here, which is what lets events
// be routed by a bare id. When the increment wraps to 0, the id returned is still the last one
// before the wrap and the next call gives 1.
uint16_t PPMS_ISvrSvcMgr_nextSessionId(PPMS_ISvrSvcMgr *mgr)
{
    uint16_t id = mgr->sessionCounter++;
    if (mgr->sessionCounter == 0) // 0 names no session
        mgr->sessionCounter = 1;
    return id;
}

// Apart from a null manager the answer is PLANG_OK, even when the service did not start, so
// success does not prove that it runs. A service already in the map is not started again.
DM_Status PPMS_ISvrSvcMgr_startSvrSvc(PPMS_ISvrSvcMgr *mgr, uint32_t pluginId)
{
    if (mgr == nullptr)
        return PLANG_E_NULL;
    if (lookup<PPMS_ISvrSvcContext>(mgr->services, pluginId) != nullptr)
        return PLANG_OK;
    PPMS_ISvrSvcContext *ctx = nullptr;
    if (PPMS_ISvrSvcContext_createIns(pluginId, &ctx) != PLANG_OK || ctx == nullptr) {
        // Nothing goes into the map: a later request starts the service on
        // demand instead of finding a null context.
        DM_LOG(MHA_MODULE_DM, 1, "service %x did not start", static_cast<unsigned>(pluginId));
        return PLANG_OK;
    }
    // With no place in the map nothing else would hold the context, so it is stopped and released
    // at once.
    if (PUtil_HashMap_put(mgr->services, key(pluginId), ctx) != PLANG_OK)
        PPMS_ISvrSvcContext_destoryIns(ctx);
    return PLANG_OK;
}

DM_Status PPMS_ISvrSvcMgr_stopSvrSvc(PPMS_ISvrSvcMgr *mgr, uint32_t pluginId)
{
    if (mgr == nullptr)
        return PLANG_E_NULL;
    void *value = nullptr;
    // The service leaves the map before it is stopped, so an event handled during its stop can no
    // longer be routed to the context being torn down.
    if (PUtil_HashMap_removeElement(mgr->services, key(pluginId), &value) == PLANG_OK && value != nullptr) {
        // The service's stop may close sessions of its own; it runs first.
        PPMS_ISvrSvcContext_destoryIns(static_cast<PPMS_ISvrSvcContext *>(value));
        forgetSessionsOf(mgr, value);
    }
    return PLANG_OK;
}

// Addresses a service by plug-in id, without a session. The fields set here overwrite what the
// caller put there, and the receiving manager's handleEvent looks the service up by target. The
// event belongs to the post from here on, even when that fails.
DM_Status PPMS_ISvrSvcMgr_sendReq(uint32_t serverId, uint32_t pluginId, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return PLANG_OK;
    event->type = PPMS_EVT_SERVICE_REQUEST;
    event->target = pluginId;
    event->eventClass = PPMS_EVENT_CLASS;
    return PPMS_ISvrMgr_postToServer(serverId, event);
}

DM_Status PPMS_ISvrSvcMgr_sendEvent(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrContext *target, PPMS_SvrSvcEvent *event,
                                    PPMS_SerializeFn)
{
    if (mgr == nullptr || event == nullptr)
        return PLANG_OK;
    event->eventClass = PPMS_EVENT_CLASS;
    // Only messages that open an exchange get a new number. Replies keep the one their sender
    // copied from the request, without which the waiting side would not recognise them.
    if (event->type == PPMS_EVT_REQUEST || event->type == PPMS_EVT_INDICATION)
        event->sequence = mgr->sequence++;
    // With no target there is nobody to pass ownership to, so the event ends here, and the caller
    // still sees success.
    if (target == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PLANG_OK;
    }
    // While a wait runs, the event is sent with the flag PPMS_ISvrSvcMgr_send uses for its own
    // event; otherwise with 0.
    return PPMS_ISvrContext_send(target, event, mgr->waiting ? 1 : 0);
}

// Posts the event, then reads this server's own events until the matching reply arrives, handling
// the others in place. Handlers can therefore run, and even start another send, before this call
// returns, so callers must expect manager state to change across it. The event is consumed; a
// reply handed out belongs to the caller.
DM_Status PPMS_ISvrSvcMgr_send(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrContext *target, PPMS_SvrSvcEvent *event,
                               PPMS_SerializeFn, PPMS_SerializeFn, PPMS_SerializeFn, PPMS_SvrSvcEvent **reply)
{
    if (mgr == nullptr || event == nullptr || reply == nullptr) {
        PPMS_SvrSvcEvent_destroy(event);
        return PPMS_E_NULL;
    }
    *reply = nullptr;
    event->eventClass = PPMS_EVENT_CLASS;
    // The number is kept in a local: the event is out of reach once sent, and a nested send moves
    // mgr->sequence on.
    uint32_t seq = mgr->sequence++;
    event->sequence = seq;
    PPMS_ISvrContext *own = ownServer(mgr);
    PPMS_ISvrContext_send(target, event, 1);
    // Waits nest: each one puts back what it found, on every way out, so an
    // outer wait (or the signal loop) is never left thinking a wait runs.
    uint8_t wasWaiting = mgr->waiting;
    uint8_t wasReceiving = own->receiving;
    mgr->waiting = 1;
    DM_Status st = PLANG_OK;
    for (;;) {
        PPMS_SvrSvcEvent *rec = nullptr;
        st = PPMS_ISvrContext_recv(own, &rec);
        if (st != PLANG_OK)
            break;
        // Type and number must both fit. While waiting for number 7, an answer numbered 6 does not
        // end the wait; it goes through handleEvent like any other event.
        if (isReplyType(rec->type) && rec->sequence == seq) {
            *reply = rec;
            break;
        }
        // An unrelated event whose handling fails also ends the wait. The caller then gets that
        // status and a null reply.
        st = PPMS_ISvrSvcMgr_handleEvent(mgr, rec);
        if (st != PLANG_OK)
            break;
    }
    own->receiving = wasReceiving;
    mgr->waiting = wasWaiting;
    // What was posted into the wait after its reply would otherwise sit on
    // the synchronous queue until some later wait.
    if (!wasReceiving)
        PPMS_ISvrContext_requeueSynchronous(own);
    return st;
}

// Opens the session with a service on the DM server, using the manager from the current plug-in
// context. A success without a session is turned into an error, so PLANG_OK means *out can be
// used.
DM_Status PPMS_ISvrSvcMgr_openDMServerSession(uint32_t servicePluginId, PPMS_ResponseFn callback,
                                              void *callbackContext, PPMS_IAppSession **out)
{
    if (out == nullptr)
        return PPMS_E_NULL;
    *out = nullptr;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    if (pc == nullptr)
        return PPMS_E_NULL;
    DM_Status st = PPMS_ISvrSvcMgr_createSession(pc->svcMgr, PPMS_PLUGIN_DMSVR, servicePluginId, callback,
                                                 callbackContext, out);
    if (st != PLANG_OK)
        return st;
    return *out != nullptr ? PLANG_OK : PPMS_E_NULL;
}

DM_Status PPMS_ServicePlugin_initClass(DM_PBase_ObjectClass *block, const PPMS_ServicePluginSlots *slots)
{
    if (block == nullptr)
        return PPMS_E_NULL;
    // Empty init and destroy slots are allowed: queryPlugin skips a missing init, and
    // PPMS_IPlugin_stopAndDestroy falls back to DM_PBase_Object_destoryInsSelf. The slots argument
    // itself must not be null.
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_INIT, nullptr);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_DESTROY, nullptr);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_START, slots->start);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_STOP, slots->stop);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_SESSION_CREATED, slots->sessionCreated);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_SESSION_DESTROYED, slots->sessionDestroyed);
    DM_PBASE_SET_SLOT(block, PPMS_PLUGIN_SLOT_HANDLE_EVENT, slots->handleEvent);
    return PLANG_OK;
}

namespace {
// The field is reached by its offset: the instance is the service's own
// record, which only shares this head's layout.
PPMS_ISvrSession **keptSession(PPMS_IPlugin *plugin)
{
    return reinterpret_cast<PPMS_ISvrSession **>(static_cast<char *>(plugin) +
                                                 offsetof(PPMS_ServicePlugin, svrSession));
}
} // namespace

DM_Status PPMS_ServicePlugin_keepSession(PPMS_IPlugin *plugin, PPMS_ISvrSession *session, uint32_t how)
{
    if (plugin == nullptr)
        return PLANG_OK;
    PPMS_ISvrSession **kept = keptSession(plugin);
    // With the flag, the first session stays: if A is kept and B arrives, A remains. Without it, B
    // replaces A.
    if ((how & PPMS_SESSION_KEEP_FIRST) == 0 || *kept == nullptr)
        *kept = session;
    return PLANG_OK;
}

DM_Status PPMS_ServicePlugin_forgetSession(PPMS_IPlugin *plugin, PPMS_ISvrSession *session, uint32_t how)
{
    // The close comes before the plug-in test, so the session is closed even when there is no
    // plug-in record to update.
    if ((how & PPMS_SESSION_CLOSE) != 0)
        PPMS_ISvrSession_close(session);
    if (plugin == nullptr)
        return PLANG_OK;
    PPMS_ISvrSession **kept = keptSession(plugin);
    // With the flag, only the session being forgotten is cleared: if B is kept and A goes, B
    // stays. Without it the field becomes null in both cases.
    if ((how & PPMS_SESSION_FORGET_OWN) == 0 || *kept == session)
        *kept = nullptr;
    return PLANG_OK;
}

DM_Status PPMS_ServicePlugin_sessionCreated(PPMS_IPlugin *plugin, PPMS_ISvrSession *session)
{
    return PPMS_ServicePlugin_keepSession(plugin, session, 0);
}

DM_Status PPMS_ServicePlugin_sessionClosed(PPMS_IPlugin *plugin, PPMS_ISvrSession *session)
{
    return PPMS_ServicePlugin_forgetSession(plugin, session, PPMS_SESSION_CLOSE);
}

// Creates both ends of a session: the service end through a synchronous request to the target
// server, then the app end here once the reply names its partner. Because it waits in
// PPMS_ISvrSvcMgr_send, other events are handled before it returns.
DM_Status PPMS_ISvrSvcMgr_createSession(PPMS_ISvrSvcMgr *mgr, uint32_t serverId, uint32_t servicePluginId,
                                        PPMS_ResponseFn callback, void *callbackContext, PPMS_IAppSession **out)
{
    if (mgr == nullptr || out == nullptr)
        return PPMS_E_NULL;
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    PPMS_ISvrContext *target = nullptr;
    DM_Status st = PPMS_ISvrMgr_getSvr(pc != nullptr ? pc->svrMgr : nullptr, serverId, &target);
    if (st != PLANG_OK)
        return st;
    // PPMS_ISvrMgr_getSvr reports success with a null context for a server that is not running, so
    // the pointer needs its own test.
    if (target == nullptr)
        return PPMS_E_NULL;
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_CREATE_SESSION, 0, 3);
    if (ev == nullptr)
        return PLANG_E_NO_MEMORY;
    // The id is drawn before the request goes out, because the service end needs it as its peer's
    // id when it is created.
    uint16_t requester = PPMS_ISvrSvcMgr_nextSessionId(mgr);
    ev->payload[0] = servicePluginId;
    ev->payload[1] = reinterpret_cast<uintptr_t>(ownServer(mgr));
    ev->payload[2] = requester;
    PPMS_SvrSvcEvent *reply = nullptr;
    st = PPMS_ISvrSvcMgr_send(mgr, target, ev, PPMS_ISvrSvc_serializeSvrSvcEvent, PPMS_ISvrSvc_destorySvrSvcEvent,
                              PPMS_ISvrSvc_deserializeSvrSvcEvent, &reply);
    if (st != PLANG_OK || reply == nullptr || reply->type != PPMS_EVT_SESSION_CREATED) {
        // No service-side session: no app session either.
        PPMS_SvrSvcEvent_destroy(reply);
        return st != PLANG_OK ? st : PPMS_E_NO_REPLY;
    }
    auto serviceId = static_cast<uint16_t>(reply->payload[0]);
    PPMS_SvrSvcEvent_destroy(reply);
    PPMS_IAppSession *app = nullptr;
    st = PPMS_IAppSession_createIns(mgr, ownServer(mgr), target, serviceId, callback, callbackContext, &app);
    if (st != PLANG_OK)
        return st;
    // createIns is not given this id. The field and the map key must be the same value, the one
    // already sent to the service end, or events addressed to it would not find this session.
    app->ownId = requester;
    PUtil_HashMap_put(mgr->appSessions, key(requester), app);
    *out = app;
    return PLANG_OK;
}

// Central dispatch, reached directly and from the wait loop in PPMS_ISvrSvcMgr_send. It takes over
// ev: each branch either passes it to a handler or frees it, so callers must not use it
// afterwards.
DM_Status PPMS_ISvrSvcMgr_handleEvent(PPMS_ISvrSvcMgr *mgr, PPMS_SvrSvcEvent *ev)
{
    if (mgr == nullptr || ev == nullptr) {
        PPMS_SvrSvcEvent_destroy(ev);
        return PPMS_E_NULL;
    }
    switch (ev->type) {
    case PPMS_EVT_SERVICE_REQUEST: {
        if (PPMS_ISvrSvcContext *svc = lookup<PPMS_ISvrSvcContext>(mgr->services, ev->target))
            return PPMS_ISvrSvcContext_handleEvent(svc, ev);
        // A service that is not running is started for this one event and destroyed right after.
        // It never enters the map, and its handler's status is dropped.
        PPMS_ISvrSvcContext *once = nullptr;
        DM_Status st = PPMS_ISvrSvcContext_createIns(ev->target, &once);
        if (st != PLANG_OK || once == nullptr) {
            PPMS_SvrSvcEvent_destroy(ev);
            return st != PLANG_OK ? st : PPMS_E_NO_PLUGIN;
        }
        PPMS_ISvrSvcContext_handleEvent(once, ev);
        PPMS_ISvrSvcContext_destoryIns(once);
        return PLANG_OK;
    }
    case PPMS_EVT_CREATE_SESSION:
        return routeCreateSession(mgr, ev);
    case PPMS_EVT_CLOSE_SESSION:
        return routeClose(mgr, ev);
    default:
        break;
    }
    // The test relies on the numeric order of the event types: a new session event has to lie
    // between these two bounds to reach a session.
    if (ev->type >= PPMS_EVT_REQUEST && ev->type <= PPMS_EVT_SESSION_LAST) {
        if (PPMS_IAppSession *app = lookup<PPMS_IAppSession>(mgr->appSessions, ev->target))
            PPMS_IAppSession_handleEvent(app, ownServer(mgr), ev);
        else if (PPMS_ISvrSession *session = lookup<PPMS_ISvrSession>(mgr->serverSessions, ev->target))
            PPMS_ISvrSession_handleEvent(session, ownServer(mgr), ev);
        else
            PPMS_SvrSvcEvent_destroy(ev); // a closed or unknown session: ignored
        // Session handlers' statuses are not passed on, so a failing one does not break off a wait
        // that was handling this event.
        return PLANG_OK;
    }
    // Replies that no wait took, and anything else nobody handles, end here.
    PPMS_SvrSvcEvent_destroy(ev);
    return PLANG_OK;
}

// The previous record goes back to the caller, which must hand it to deactivateContext. Nested
// activations thus unwind in reverse order without a stack kept here.
DM_Status PPMS_ISvrSvcMgr_activateContext(PPMS_ISvrSvcMgr *mgr, PPMS_ContextRecord *record,
                                          PPMS_ContextRecord **previous)
{
    if (mgr == nullptr || previous == nullptr)
        return PPMS_E_NULL;
    *previous = mgr->activeContext;
    mgr->activeContext = record;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSvcMgr_deactivateContext(PPMS_ISvrSvcMgr *mgr, PPMS_ContextRecord *, PPMS_ContextRecord *previous)
{
    if (mgr == nullptr)
        return PPMS_E_NULL;
    // The record being left is not checked; whatever the caller passes as previous becomes active.
    mgr->activeContext = previous;
    return PLANG_OK;
}

DM_Status PPMS_ISvrSvcMgr_sendPendingQueEvt(void) { return PLANG_OK; }

} // extern "C"
