/* The DM thread: dm_task waits for its signals with sigwaitinfo and does all
 * the work on its own thread. */
#ifndef DM_TASK_H
#define DM_TASK_H
#include <pthread.h>
#include "DM_Types.h"

DM_BEGIN_DECLS

/* Runs until a stop request; returns then. */
void *dm_task(void *unused);
DM_Status dmtask_signalhandler(void);
DM_Status dmtask_init(void);
DM_Status dmtask_uninit(void);

/* Asks the DM thread to stop: SIGQUIT queued to it with this process's own
 * mark. A SIGQUIT from anywhere else is ignored by the DM thread. */
DM_Status dm_task_requestStop(void);

/* The DM thread's id (target of every event signal) and its kernel thread id
 * (target of the timer and socket signals). */
pthread_t dm_task_threadId(void);
int dm_task_kernelThreadId(void);
/* 1 once dm_task has blocked its signals and waits; 0 before and after. */
int dm_task_isWaiting(void);
int dm_task_isInitialized(void);
/* Signals the DM thread that events are queued, unless it is not waiting or
 * a signal it has not taken yet stands for them already. Any thread; on the
 * DM thread itself the signal is a note its loop takes in the same way. */
void dm_task_signalEvents(void);

/* The socket layer's SIGIO call-back (posts its static call-back record). */
typedef void (*DM_Task_SocketSignalFn)(void);
void dm_task_setSocketSignalCallBack(DM_Task_SocketSignalFn fn);

DM_END_DECLS
#endif
