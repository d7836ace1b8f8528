/* Every signal the DM thread takes, in one place. The DM thread blocks them
 * all and takes them in its own wait, so no handler ever runs on another
 * thread. A Java VM that hosts the library must keep its own suspend signal
 * off DM_SIG_TIMER (HotSpot: _JAVA_SR_SIGNUM). */
#ifndef DM_SIGNALS_H
#define DM_SIGNALS_H
#include <signal.h>

#define DM_SIG_EVENTS SIGUSR1 /* events are queued */
#define DM_SIG_STOP SIGQUIT   /* stop, only from this process to the DM thread */
#define DM_SIG_TIMER SIGUSR2  /* the server context's timer expired */
#define DM_SIG_SOCKET SIGIO   /* a socket is ready */
#define DM_SIG_INIT 57        /* bring the engine up */
#define DM_SIG_SPARE 58       /* logged only */
#define DM_SIG_SYSTEM_TIMER SIGALRM /* the process-wide timer (never armed) */

/* Fills set with the signals above that the DM thread waits for. */
static inline void DM_Signals_fillWaitSet(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, DM_SIG_EVENTS);
    sigaddset(set, DM_SIG_STOP);
    sigaddset(set, DM_SIG_TIMER);
    sigaddset(set, DM_SIG_SOCKET);
    sigaddset(set, DM_SIG_INIT);
    sigaddset(set, DM_SIG_SPARE);
}
#endif
