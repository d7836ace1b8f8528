/* Timer service: one-second timers in a heap ordered by absolute monotonic
 * expiry (ties kept in setting order), driven by one POSIX timer armed for
 * the first of them. On the DM thread the expiry runs from the signal loop,
 * never inside a signal handler. */
#ifndef DM_PSVC_REX_TIMER_H
#define DM_PSVC_REX_TIMER_H
#include <time.h>
#include "PUtil_PriorityHeap.h"

DM_BEGIN_DECLS

typedef DM_Status (*DM_PSvc_Rex_Timer_CallbackFn)(void *handback);

enum { DM_TIMER_ARMED = 0, DM_TIMER_CANCELLED = 2 };
enum { DM_TIMER_PERIODIC0 = 0, DM_TIMER_PERIODIC = 1, DM_TIMER_ONESHOT = 2 };

struct DM_PSvc_Rex_Timer_TimerSvc;

typedef struct DM_PSvc_Rex_Timer_Timer {
    int32_t state;
    struct DM_PSvc_Rex_Timer_TimerSvc *service;
    DM_PSvc_Rex_Timer_CallbackFn callback;
    void *handback;
    int64_t expiry;    /* seconds since the epoch, for callers */
    int64_t due;       /* CLOCK_MONOTONIC nanoseconds: the heap's order */
    uint64_t sequence; /* breaks ties between equal due times */
    uint32_t key;      /* seconds; the period of periodic timers */
    uint32_t option;
    uint8_t inHeap;
} DM_PSvc_Rex_Timer_Timer;

#define DM_PSVC_TIMER_SLOTS 100u

typedef struct DM_PSvc_Rex_Timer_TimerSvc {
    PUtil_PriorityHeap *heap;
    void *slots[DM_PSVC_TIMER_SLOTS];
    timer_t posixTimer;
    uint8_t hasPosixTimer;
    uint64_t nextSequence;
    uint8_t owned; /* allocated by createTimerSvc */
} DM_PSvc_Rex_Timer_TimerSvc;

DM_Status DM_PSvc_Rex_Timer_TimerSvc_createTimerSvc(DM_PSvc_Rex_Timer_TimerSvc **inOut, uint32_t capacity);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_createTimerSvcWithOSTimer(DM_PSvc_Rex_Timer_TimerSvc **inOut,
                                                               uint32_t capacity, timer_t posixTimer);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_destoryTimerSvc(DM_PSvc_Rex_Timer_TimerSvc *service);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(DM_PSvc_Rex_Timer_TimerSvc *service,
                                                 DM_PSvc_Rex_Timer_CallbackFn callback, void *handback,
                                                 uint64_t milliseconds, uint32_t option,
                                                 DM_PSvc_Rex_Timer_Timer **inOut);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setRelTimerFrom(DM_PSvc_Rex_Timer_TimerSvc *service,
                                                     DM_PSvc_Rex_Timer_CallbackFn callback, void *handback,
                                                     int64_t expiry, uint32_t keySeconds, uint32_t option,
                                                     DM_PSvc_Rex_Timer_Timer **inOut);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setAbsTimer(DM_PSvc_Rex_Timer_TimerSvc *service,
                                                 DM_PSvc_Rex_Timer_CallbackFn callback, void *handback,
                                                 int64_t expiry, DM_PSvc_Rex_Timer_Timer **inOut);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setImmTimer(DM_PSvc_Rex_Timer_TimerSvc *service,
                                                 DM_PSvc_Rex_Timer_CallbackFn callback, void *handback,
                                                 DM_PSvc_Rex_Timer_Timer **inOut);
DM_Status DM_PSvc_Rex_Timer_Timer_cancel(DM_PSvc_Rex_Timer_Timer *timer);
DM_Status DM_PSvc_Rex_Timer_Timer_destroyTimer(DM_PSvc_Rex_Timer_Timer *timer);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_destoryTimer(DM_PSvc_Rex_Timer_TimerSvc *service,
                                                  DM_PSvc_Rex_Timer_Timer *timer);
DM_Status DM_PSvc_Rex_Timer_Timer_restart(DM_PSvc_Rex_Timer_Timer *timer, uint32_t seconds);
int32_t DM_PSvc_Rex_Timer_Timer_isActive(const DM_PSvc_Rex_Timer_Timer *timer);
DM_Status DM_PSvc_Rex_Timer_Timer_getTimerOptions(const DM_PSvc_Rex_Timer_Timer *timer, uint32_t *out);
DM_Status DM_PSvc_Rex_Timer_Timer_getHandback(const DM_PSvc_Rex_Timer_Timer *timer, void **out);
DM_Status DM_PSvc_Rex_Timer_Timer_getRemainingTime(const DM_PSvc_Rex_Timer_Timer *timer, uint32_t *out);
DM_Status DM_PSvc_Rex_Timer_Timer_restartFrom(int64_t value);
/* One expired timer per call: takes it off, re-arms for the next and runs
 * its callback. */
DM_Status DM_PSvc_Rex_Timer_TimerSvc_handleOSTimerExpiry(DM_PSvc_Rex_Timer_TimerSvc *service);
/* Seconds the POSIX timer is armed for (rounded up), 0 when disarmed. */
DM_Status DM_PSvc_Rex_Timer_TimerSvc_armedSeconds(DM_PSvc_Rex_Timer_TimerSvc *service, uint32_t *out);

DM_Status DM_PSvc_Rex_Timer_TimerSvc_getTimerSvcOfSystem(DM_PSvc_Rex_Timer_TimerSvc **out);
DM_Status DM_PSvc_Rex_Timer_initTimerSvc(void);
DM_Status DM_PSvc_Rex_Timer_TimerSvc_uninitTimerSvc(void);
DM_Status DM_PSvc_Rex_Timer_uninitTimerSvc(void);

/* The process-wide service of the portability layer (registered with
 * PSvc_setTimerService). */
DM_Status PSvc_Rex_Timer_initTimerSvc(void);
DM_Status PSvc_Rex_Timer_uninitTimerSvc(void);
void PSvc_Rex_Timer_registerService(void);

/* The device-management wrapper: the handback record of every DM timer. */
typedef DM_Status (*PSvc_TimerAppCallbackFn)(void *data);
typedef struct PSvc_TimerClientContext {
    void *clientContext;
    void *serverContext;
    void *callbackData;
    PSvc_TimerAppCallbackFn callback;
} PSvc_TimerClientContext;

DM_Status DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(void *clientRecord);
DM_Status PSvc_Rex_Timer_Timer_invokeCallback(void *clientRecord, void *unused, void *manager);
DM_Status PSvc_ITimerSvc_getSvr(PSvc_TimerClientContext *record);
DM_Status PSvc_ITimerSvc_getClientContext(PSvc_TimerClientContext *record);

/* A POSIX timer on CLOCK_MONOTONIC that signals DM_SIG_TIMER to the thread
 * with kernel id tid (0: the calling thread). */
DM_Status DM_PSvc_Rex_Timer_createPosixTimer(int tid, timer_t *out);

DM_END_DECLS
#endif
