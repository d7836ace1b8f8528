// Event queues and the server context. Posting takes only the queue's mutex
// and signals the DM thread; every signal is taken by the DM thread's own
// wait, so no queue operation is ever interrupted by a handler of ours.
#include "PPMS_ISvrContext.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "DM_PSvc_Rex_Timer.h"
#include "DM_Signals.h"
#include "DM_Task.h"
#include "MHA_ILogger.h"
#include "PLang_Status.h"

extern "C" {

// Not set up here: PPMS_ISvrContext_createIns runs q_init on it, so it must not be used before a
// context has been created.
PPMS_EventQueue app_cmd_q;

// Sets the queue to empty without looking at its old content. Records still linked would be lost
// and a held mutex overwritten, so it belongs before first use, not on a live queue.
PPMS_EventQueue *q_init(PPMS_EventQueue *q)
{
    q->head = nullptr;
    q->tail = nullptr;
    q->count = 0;
    pthread_mutex_init(&q->mutex, nullptr);
    return q;
}

// The list runs through the records themselves: each link field holds the address of the next link
// field. Putting A and then B gives head = &A.link, A.link = &B.link and tail = &B.link. Nothing
// is allocated or copied, so a record must stay alive until it is taken and can sit in only one
// queue at a time.
void q_put(PPMS_EventQueue *q, void **link)
{
    pthread_mutex_lock(&q->mutex);
    *link = nullptr;
    if (q->tail == nullptr)
        q->head = link;
    else
        *q->tail = link;
    q->tail = link;
    // Written under the lock, read by q_cnt without it.
    __atomic_fetch_add(&q->count, 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&q->mutex);
}

void **q_get(PPMS_EventQueue *q)
{
    pthread_mutex_lock(&q->mutex);
    void **link = nullptr;
    if (q->count > 0) {
        link = q->head;
        q->head = static_cast<void **>(*link);
        // The last record has left. With a stale tail the next q_put would write through the link
        // of a record that may already be freed, and head would stay null.
        if (q->head == nullptr)
            q->tail = nullptr;
        __atomic_fetch_sub(&q->count, 1, __ATOMIC_RELAXED);
        *link = nullptr;
    }
    pthread_mutex_unlock(&q->mutex);
    return link;
}

// Peeks without taking. The lock is gone on return, so another thread may take the record;
// handleEvent uses the result only to see whether the queue is empty.
void **q_check(PPMS_EventQueue *q)
{
    pthread_mutex_lock(&q->mutex);
    void **link = q->count > 0 ? q->head : nullptr;
    pthread_mutex_unlock(&q->mutex);
    return link;
}

// A snapshot that may be out of date at once. Callers must still accept a null from q_get, as the
// loop in handleEvent does.
int32_t q_cnt(PPMS_EventQueue *q) { return __atomic_load_n(&q->count, __ATOMIC_RELAXED); }

// Steps back from the link field to the start of its record: with the field at offset 16, a link
// at 0x1010 belongs to the record at 0x1000. Null needs its own test, since subtracting the offset
// from it would give a bad non-null pointer.
PPMS_EventHeader *PPMS_EventQueue_record(void **link)
{
    if (link == nullptr)
        return nullptr;
    return reinterpret_cast<PPMS_EventHeader *>(reinterpret_cast<char *>(link) - offsetof(PPMS_EventHeader, link));
}

// Builds the service manager before the plugin context that carries it, and writes the output only
// on success. The zeroed allocation matters: a null serverPlugin tells destoryIns there is nothing
// to stop, and a null timerSvc makes the timer service allocate itself.
DM_Status PPMS_ISvrContext_createIns(PPMS_ISvrMgr *svrMgr, PPMS_IPluginMgr *pluginMgr, PPMS_SvrHandlerFn handler,
                                     PPMS_ISvrContext **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    auto *ctx = static_cast<PPMS_ISvrContext *>(calloc(1, sizeof(PPMS_ISvrContext)));
    if (ctx == nullptr)
        return PLANG_E_NO_MEMORY;
    PPMS_ISvrSvcMgr *svcMgr = nullptr;
    PPMS_ISvrSvcMgr_createIns(ctx, &svcMgr);
    PPMS_IPluginContext_createIns(pluginMgr, svrMgr, svcMgr, nullptr, nullptr, &ctx->pluginContext);
    ctx->handler = handler;
    q_init(&app_cmd_q);
    q_init(&ctx->eventQueue);
    q_init(&ctx->syncQueue);
    // The timer signal goes to the DM thread only, so that it is taken by its
    // wait and never lands on a thread of the host.
    if (DM_PSvc_Rex_Timer_createPosixTimer(dm_task_kernelThreadId(), &ctx->posixTimer) != PLANG_OK) {
        PPMS_IPluginContext_destoryIns(ctx->pluginContext);
        PPMS_ISvrSvcMgr_destoryIns(svcMgr);
        free(ctx);
        return PLANG_FAILURE;
    }
    // The timer service only borrows the POSIX timer. The context stays its owner and deletes it
    // in destoryIns.
    DM_PSvc_Rex_Timer_TimerSvc_createTimerSvcWithOSTimer(&ctx->timerSvc, PPMS_SVRCONTEXT_TIMERS, ctx->posixTimer);
    *out = ctx;
    return PLANG_OK;
}

// Looks up the plugin for serverId and runs the function in its start slot, returning that
// function's status. If the slot is empty the plugin stays in the context, so destoryIns still
// stops and destroys it.
DM_Status PPMS_ISvrContext_start(PPMS_ISvrContext *ctx, PPMS_IPluginMgr *pluginMgr, uint32_t serverId)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    ctx->serverId = serverId;
    PPMS_IPluginMgr_queryPlugin(pluginMgr, serverId, &ctx->serverPlugin);
    if (ctx->serverPlugin == nullptr)
        return PLANG_E_NULL;
    auto start = DM_PBASE_SLOT(ctx->serverPlugin, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn);
    if (start == nullptr)
        return PLANG_E_NULL;
    return start(ctx->serverPlugin);
}

// Frees the records still queued: nobody is left to take them.
static void dropQueued(PPMS_EventQueue *q)
{
    while (void **link = q_get(q)) {
        PPMS_EventHeader *h = PPMS_EventQueue_record(link);
        // A callback record marked keep belongs to its poster. It is unlinked here but not freed.
        if (h->type == PPMS_EVT_CALLBACK && reinterpret_cast<PPMS_CallbackEvent *>(h)->keep)
            continue;
        free(h);
    }
}

// The server plugin goes first, while managers, timers and queues still exist; whatever it posts
// while stopping is collected by the dropQueued calls near the end. The service manager is
// destroyed before the plugin context because its pointer is read from there, and the timer
// service before timer_delete because it still disarms that timer.
DM_Status PPMS_ISvrContext_destoryIns(PPMS_ISvrContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    if (ctx->serverPlugin != nullptr)
        PPMS_IPlugin_stopAndDestroy(ctx->serverPlugin);
    ctx->serverPlugin = nullptr;
    if (ctx->pluginContext != nullptr) {
        PPMS_ISvrSvcMgr_destoryIns(ctx->pluginContext->svcMgr);
        PPMS_IPluginContext_destoryIns(ctx->pluginContext);
    }
    if (ctx->timerSvc != nullptr)
        DM_PSvc_Rex_Timer_TimerSvc_destoryTimerSvc(ctx->timerSvc);
    timer_delete(ctx->posixTimer);
    dropQueued(&ctx->eventQueue);
    dropQueued(&ctx->syncQueue);
    free(ctx);
    return PLANG_OK;
}

static void signalEvents() { dm_task_signalEvents(); }

// The event must begin with a PPMS_EventHeader, whose link field joins it to the queue. A null
// context or event also returns PLANG_OK, with nothing queued and nothing freed. The record is
// queued before the signal, so the woken thread finds it.
DM_Status PPMS_ISvrContext_send(PPMS_ISvrContext *ctx, void *event, uint32_t synchronous)
{
    if (ctx == nullptr || event == nullptr)
        return PLANG_OK;
    auto *h = static_cast<PPMS_EventHeader *>(event);
    q_put(synchronous ? &ctx->syncQueue : &ctx->eventQueue, &h->link);
    signalEvents();
    return PLANG_OK;
}

// Moves the whole synchronous queue to the front of the event queue, keeping its order: A, B ahead
// of C, D gives A, B, C, D. The two mutexes are taken one after the other, never together, so no
// lock order arises between the queues.
DM_Status PPMS_ISvrContext_requeueSynchronous(PPMS_ISvrContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    PPMS_EventQueue *sync = &ctx->syncQueue;
    pthread_mutex_lock(&sync->mutex);
    void **head = sync->head;
    void **tail = sync->tail;
    int32_t n = sync->count;
    sync->head = sync->tail = nullptr;
    __atomic_store_n(&sync->count, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&sync->mutex);
    if (n <= 0 || head == nullptr)
        return PLANG_OK;
    // In front: these were posted before anything still in the event queue
    // could be handled.
    PPMS_EventQueue *events = &ctx->eventQueue;
    pthread_mutex_lock(&events->mutex);
    *tail = events->head;
    // With an empty event queue the moved chain is the whole list, so its last link also becomes
    // the tail; the line above has then stored null in that link.
    if (events->tail == nullptr)
        events->tail = tail;
    events->head = head;
    __atomic_fetch_add(&events->count, n, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&events->mutex);
    signalEvents();
    return PLANG_OK;
}

DM_Status PPMS_ISvrContext_sendSvrEvent(PPMS_ISvrContext *ctx, void *event)
{
    return PPMS_ISvrContext_send(ctx, event, 0);
}

// Runs one round over the event queue and returns the status of the last record dispatched, so
// earlier failures are not reported. Between recv and recvComplete it refuses with
// PPMS_E_QUEUE_BUSY and leaves the records queued.
DM_Status PPMS_ISvrContext_handleEvent(PPMS_ISvrContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    if (ctx->receiving)
        return PPMS_E_QUEUE_BUSY;
    DM_Status st = PLANG_OK;
    // Only what is queued now: records posted meanwhile wait for the next
    // round, so a fast poster cannot keep timers, sockets and stop waiting.
    int32_t budget = q_cnt(&ctx->eventQueue);
    while (budget-- > 0) {
        void **link = q_get(&ctx->eventQueue);
        if (link == nullptr)
            break;
        PPMS_EventHeader *h = PPMS_EventQueue_record(link);
        void *manager = nullptr;
        DM_PPMS_IPluginContext_getManager(ctx->pluginContext, h->eventClass, &manager);
        if (h->type == PPMS_EVT_CALLBACK) {
            auto *cb = reinterpret_cast<PPMS_CallbackEvent *>(h);
            // Read before the call: a kept record belongs to its poster, and the function may
            // release it, so the record is not touched afterwards.
            bool keep = cb->keep != 0;
            st = cb->function != nullptr ? cb->function(cb->arg1, cb->arg2, &manager) : PLANG_E_NULL;
            if (!keep)
                free(cb);
        } else if (h->eventClass == PPMS_EVENT_CLASS) {
            st = PPMS_ISvrSvcMgr_handleEvent(static_cast<PPMS_ISvrSvcMgr *>(manager),
                                             reinterpret_cast<PPMS_SvrSvcEvent *>(h));
        } else {
            DM_LOG(MHA_MODULE_DM, 3, "PPMS_ISvrContext_handleEvent Default Case");
            free(h);
        }
    }
    // Records beyond the budget need a new signal, because the one that started this round is used
    // up. With three queued and one posted by a handler, three run now and the fourth in the next
    // round.
    if (q_check(&ctx->eventQueue) != nullptr)
        signalEvents();
    return st;
}

// Does not wait: an empty synchronous queue gives PPMS_E_NO_REPLY at once. The receiving flag
// stays set on that path too, so recvComplete has to follow either result before handleEvent will
// work again.
DM_Status PPMS_ISvrContext_recv(PPMS_ISvrContext *ctx, PPMS_SvrSvcEvent **out)
{
    if (ctx == nullptr || out == nullptr)
        return PLANG_E_NULL;
    ctx->receiving = 1;
    *out = nullptr;
    for (;;) {
        void **link = q_get(&ctx->syncQueue);
        if (link == nullptr)
            return PPMS_E_NO_REPLY;
        PPMS_EventHeader *h = PPMS_EventQueue_record(link);
        if (h->eventClass == PPMS_EVENT_CLASS) {
            *out = reinterpret_cast<PPMS_SvrSvcEvent *>(h);
            return PLANG_OK;
        }
        // Not a framework event: nothing on the synchronous path can use it.
        if (!(h->type == PPMS_EVT_CALLBACK && reinterpret_cast<PPMS_CallbackEvent *>(h)->keep))
            free(h);
    }
}

DM_Status PPMS_ISvrContext_recvComplete(PPMS_ISvrContext *ctx)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    ctx->receiving = 0;
    return PLANG_OK;
}

DM_Status PPMS_ISvrContext_getContext(PPMS_ISvrContext *ctx, PPMS_ContextRecord **out)
{
    if (ctx == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = ctx->activeContext;
    return PLANG_OK;
}

static bool isSession(const PPMS_ContextRecord *record)
{
    return record != nullptr && record->kind == PPMS_CONTEXT_SESSION;
}

// Hands the caller both previous contexts, to be passed back to deactivateContext. The manager
// follows only sessions: with session S active, activating a record T of another kind makes T the
// server's active context while the manager keeps S.
DM_Status PPMS_ISvrContext_activateContext(PPMS_ISvrContext *ctx, PPMS_ContextRecord *record,
                                           PPMS_ContextRecord **prevServer, PPMS_ContextRecord **prevManager)
{
    if (ctx == nullptr || prevServer == nullptr || prevManager == nullptr)
        return PLANG_E_NULL;
    PPMS_ISvrSvcMgr *mgr = ctx->pluginContext != nullptr ? ctx->pluginContext->svcMgr : nullptr;
    *prevServer = ctx->activeContext;
    *prevManager = mgr != nullptr ? mgr->activeContext : nullptr;
    if (record == ctx->activeContext)
        return PLANG_OK; // already active: the matching deactivation changes nothing
    ctx->activeContext = record;
    if (mgr != nullptr && isSession(record))
        mgr->activeContext = record;
    return PLANG_OK;
}

// Undoes one activation, so nested activations must be undone in reverse order. If S was the first
// session and both saved values are null, the server's context becomes null and the manager keeps
// S.
DM_Status PPMS_ISvrContext_deactivateContext(PPMS_ISvrContext *ctx, PPMS_ContextRecord *,
                                             PPMS_ContextRecord *prevServer, PPMS_ContextRecord *prevManager)
{
    if (ctx == nullptr)
        return PLANG_E_NULL;
    PPMS_ISvrSvcMgr *mgr = ctx->pluginContext != nullptr ? ctx->pluginContext->svcMgr : nullptr;
    ctx->activeContext = prevServer;
    // The manager gets back a session, its own saved one first; with no
    // session saved it keeps the one just handled, so the service still
    // finds its current session after the handler returns.
    if (mgr != nullptr) {
        if (isSession(prevManager))
            mgr->activeContext = prevManager;
        else if (isSession(prevServer))
            mgr->activeContext = prevServer;
    }
    return PLANG_OK;
}

} // extern "C"
