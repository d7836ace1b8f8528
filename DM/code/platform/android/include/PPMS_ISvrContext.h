/* Event queues and the server context. Posting (q_put, PPMS_ISvrContext_send)
 * is safe from any thread; everything else runs on the DM thread. */
#ifndef PPMS_ISVRCONTEXT_H
#define PPMS_ISVRCONTEXT_H
#include <pthread.h>
#include <time.h>
#include "PPMS_Framework.h"

DM_BEGIN_DECLS

typedef struct PPMS_EventQueue {
    void **head; /* link words */
    void **tail;
    int32_t count;
    /* Guards head, tail and count. Any thread posts; the DM thread alone
       takes. Held only for the link change, never with another lock. */
    pthread_mutex_t mutex;
} PPMS_EventQueue;

PPMS_EventQueue *q_init(PPMS_EventQueue *queue);
void q_put(PPMS_EventQueue *queue, void **link);
void **q_get(PPMS_EventQueue *queue);
void **q_check(PPMS_EventQueue *queue);
int32_t q_cnt(PPMS_EventQueue *queue);
/* The record whose link word is `link`. */
PPMS_EventHeader *PPMS_EventQueue_record(void **link);

/* The client adaptor's application command queue (not used by the client). */
extern PPMS_EventQueue app_cmd_q;

struct DM_PSvc_Rex_Timer_TimerSvc;

typedef DM_Status (*PPMS_SvrHandlerFn)(void);

typedef struct PPMS_ISvrContext {
    uint32_t serverId;
    PPMS_IPlugin *serverPlugin;
    PPMS_IPluginContext *pluginContext;
    PPMS_EventQueue eventQueue;
    PPMS_EventQueue syncQueue;
    uint8_t receiving;
    struct DM_PSvc_Rex_Timer_TimerSvc *timerSvc;
    PPMS_SvrHandlerFn handler;
    timer_t posixTimer;
    PPMS_ContextRecord *activeContext;
} PPMS_ISvrContext;

#define PPMS_SVRCONTEXT_TIMERS 30u

DM_Status PPMS_ISvrContext_createIns(PPMS_ISvrMgr *svrMgr, PPMS_IPluginMgr *pluginMgr, PPMS_SvrHandlerFn handler,
                                     PPMS_ISvrContext **out);
DM_Status PPMS_ISvrContext_start(PPMS_ISvrContext *context, PPMS_IPluginMgr *pluginMgr, uint32_t serverId);
DM_Status PPMS_ISvrContext_destoryIns(PPMS_ISvrContext *context);
DM_Status PPMS_ISvrContext_send(PPMS_ISvrContext *context, void *event, uint32_t synchronous);
DM_Status PPMS_ISvrContext_sendSvrEvent(PPMS_ISvrContext *context, void *event);
/* Moves what is left on the synchronous queue to the front of the event
 * queue and signals; run when the outermost synchronous wait ends. */
DM_Status PPMS_ISvrContext_requeueSynchronous(PPMS_ISvrContext *context);
/* Handles the records queued when it starts; raises the event signal again
 * when more remain. */
DM_Status PPMS_ISvrContext_handleEvent(PPMS_ISvrContext *context);
/* PPMS_E_NO_REPLY when the synchronous queue is empty. */
DM_Status PPMS_ISvrContext_recv(PPMS_ISvrContext *context, PPMS_SvrSvcEvent **out);
DM_Status PPMS_ISvrContext_recvComplete(PPMS_ISvrContext *context);
DM_Status PPMS_ISvrContext_getContext(PPMS_ISvrContext *context, PPMS_ContextRecord **out);
DM_Status PPMS_ISvrContext_activateContext(PPMS_ISvrContext *context, PPMS_ContextRecord *record,
                                           PPMS_ContextRecord **prevServer, PPMS_ContextRecord **prevManager);
DM_Status PPMS_ISvrContext_deactivateContext(PPMS_ISvrContext *context, PPMS_ContextRecord *record,
                                             PPMS_ContextRecord *prevServer, PPMS_ContextRecord *prevManager);

DM_END_DECLS
#endif
