// The DM thread. Every signal that carries work is blocked on this thread
// and taken by sigwaitinfo here, so timer, socket and init work runs on the
// DM thread itself and never inside a handler on some other thread of the
// host (inside a Java VM that would be a Java thread holding VM locks).
#include "DM_Task.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "DMClientAdaptor.h"
#include "DM_PSvc_Rex_Timer.h"
#include "DM_Signals.h"
#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"

namespace {

std::atomic<pthread_t> g_dmThreadID{};
std::atomic<int> g_dmKernelTid{0};
// Set by the poster that sends the event signal, cleared by the DM thread
// when it takes it: every record queued in between is drained after that
// signal, so a second one would only be merged with it by the kernel.
std::atomic<bool> g_eventsSignalled{false};
// What the DM thread notes for itself in place of that signal when it is
// the poster: its loop takes the note as it would take the signal, after
// the other signals and with the same lines, without a round trip through
// the kernel. Only the DM thread reads or writes it.
bool g_selfWake = false;
std::atomic<int> g_waiting{0};
std::atomic<int> dm_initialized{0};
std::atomic<DM_Task_SocketSignalFn> g_socketSignal{nullptr};
PPMS_ISvrContext *g_cachedServer = nullptr;

PPMS_ISvrContext *currentServer()
{
    if (g_cachedServer == nullptr)
        DMClientAdaptor_getCurrentSvr(&g_cachedServer);
    return g_cachedServer;
}

// The value that marks this process's own stop requests. Some kernels
// report a tgkill as SI_USER, like a process-directed kill, so the request
// is queued with a value only this process knows.
int stopCookie()
{
    static const int cookie = [] {
        int v = 0;
        if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
            v = static_cast<int>(getpid()) ^ 0x5a17c0de;
        return v;
    }();
    return cookie;
}

// A stop is honoured only when this process sent it to this thread, so a
// thread-dump request or any other sender of a process-directed SIGQUIT
// cannot stop the engine.
bool isOwnStopRequest(const siginfo_t &info)
{
    if (info.si_pid != getpid())
        return false;
    if (info.si_code == SI_TKILL)
        return true;
    return info.si_code == SI_QUEUE && info.si_value.sival_int == stopCookie();
}

void onInit(int signal)
{
    DM_LOG(MHA_MODULE_DM, 4, "%s Recived %d", "dm_task_InitHandler", signal);
    DM_LOG(MHA_MODULE_DM, 4, "%s DM_INIT_TASK evt Recieved %d", "dm_task_InitHandler", signal);
    // A repeated request keeps the running adaptor and server: they stay
    // reachable, and Java is told again that the client is up.
    if (!dm_initialized.load())
        DMClientAdaptor_init();
    dmtask_init();
    g_cachedServer = nullptr;
    jniappadaptorHandleAppResp(nullptr, 900, nullptr);
}

void onTimer()
{
    DM_LOG(MHA_MODULE_DM, 4, "PPMS_SVRMGR_TIMER_SIG Signal recieved in function %s", "dm_task_InitHandler");
    PPMS_ISvrContext *server = currentServer();
    if (server != nullptr && server->timerSvc != nullptr)
        DM_PSvc_Rex_Timer_TimerSvc_handleOSTimerExpiry(server->timerSvc);
}

void onSocket(int signal)
{
    DM_LOG(MHA_MODULE_DM, 4, "%s: Received Signal %d", "dm_task_sigioHandler", signal);
    DM_Task_SocketSignalFn fn = g_socketSignal.load();
    if (fn != nullptr)
        fn();
}

} // namespace

extern "C" {

pthread_t dm_task_threadId(void) { return g_dmThreadID.load(); }
int dm_task_kernelThreadId(void) { return g_dmKernelTid.load(); }
int dm_task_isWaiting(void) { return g_waiting.load(); }
int dm_task_isInitialized(void) { return dm_initialized.load(); }
void dm_task_setSocketSignalCallBack(DM_Task_SocketSignalFn fn) { g_socketSignal.store(fn); }

void dm_task_signalEvents(void)
{
    if (!g_waiting.load())
        return;
    if (g_eventsSignalled.exchange(true, std::memory_order_acq_rel))
        return;
    if (pthread_equal(pthread_self(), g_dmThreadID.load())) {
        g_selfWake = true;
        return;
    }
    if (pthread_kill(g_dmThreadID.load(), DM_SIG_EVENTS) != 0)
        g_eventsSignalled.store(false);
}

DM_Status dm_task_requestStop(void)
{
    if (!g_waiting.load())
        return PLANG_E_NULL;
    union sigval value;
    value.sival_int = stopCookie();
    return pthread_sigqueue(g_dmThreadID.load(), DM_SIG_STOP, value) == 0 ? PLANG_OK : PLANG_FAILURE;
}

void *dm_task(void *)
{
    stopCookie();
    sigset_t set;
    DM_Signals_fillWaitSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The thread's ids are known before anyone can be told to signal it.
    g_dmThreadID.store(pthread_self());
    g_dmKernelTid.store(static_cast<int>(syscall(SYS_gettid)));
    dmtask_signalhandler();
    // The set stays blocked while the thread ends: an event signal posted
    // during the stop would otherwise take its default action and end the
    // whole process. Whatever is still pending goes with the thread.
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    return nullptr;
}

DM_Status dmtask_signalhandler(void)
{
    sigset_t set;
    DM_Signals_fillWaitSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    DM_LOG(MHA_MODULE_DM, 3, "%s Invoked", "dmtask_signalhandler");
    g_cachedServer = nullptr;
    // Everything but the event signal is taken first when pending, so a
    // steady stream of events never holds back a stop, a timer or a socket.
    sigset_t others = set;
    sigdelset(&others, DM_SIG_EVENTS);
    const timespec now{0, 0};
    // An event signal the last run took with it is not pending here.
    g_eventsSignalled.store(false);
    g_selfWake = false;
    g_waiting.store(1);
    for (;;) {
        currentServer();
        siginfo_t info;
        memset(&info, 0, sizeof info);
        int sig = sigtimedwait(&others, &info, &now);
        if (sig < 0 && g_selfWake) {
            g_selfWake = false;
            sig = DM_SIG_EVENTS;
        } else if (sig < 0) {
            sig = sigwaitinfo(&set, &info);
        }
        if (sig < 0)
            continue;
        // Taken before the drain: whatever is posted from here on signals
        // again, and whatever was posted before is in this drain.
        if (sig == DM_SIG_EVENTS)
            g_eventsSignalled.exchange(false, std::memory_order_acq_rel);
        DM_LOG(MHA_MODULE_DM, 4, "%s Signal Received %d", "dmtask_signalhandler", sig);
        if (currentServer() != nullptr)
            DM_LOG(MHA_MODULE_DM, 4, "%s Svr Context Not NULL", "dmtask_signalhandler");
        else
            DM_LOG(MHA_MODULE_DM, 4, "%s Svr Context NULL", "dmtask_signalhandler");
        if (sig == DM_SIG_EVENTS) {
            DM_LOG(MHA_MODULE_DM, 4, "PPMS_SVRMGR_EVENT_Q_SIG Signal recieved in function dmtask_signalhandler");
            if (PPMS_ISvrContext *server = currentServer())
                PPMS_ISvrContext_handleEvent(server);
        } else if (sig == DM_SIG_STOP) {
            if (!isOwnStopRequest(info)) {
                DM_LOG(MHA_MODULE_DM, 3, "%s ignores signal %d from pid %d", "dmtask_signalhandler", sig,
                       static_cast<int>(info.si_pid));
                continue;
            }
            dmtask_uninit();
            DM_LOG(MHA_MODULE_DM, 3, "%s Received STOP event %d", "dmtask_signalhandler", sig);
            g_waiting.store(0);
            g_cachedServer = nullptr;
            return PLANG_OK;
        } else if (sig == DM_SIG_INIT) {
            onInit(sig);
        } else if (sig == DM_SIG_TIMER) {
            onTimer();
        } else if (sig == DM_SIG_SOCKET) {
            onSocket(sig);
        } else {
            DM_LOG(MHA_MODULE_DM, 3, "Default Case Unhandled in %s at %d EvtID", "dm_task_InitHandler", sig);
        }
    }
}

DM_Status dmtask_init(void)
{
    DM_LOG(MHA_MODULE_DM, 3, "dmtask_init Invoked");
    g_dmThreadID.store(pthread_self());
    if (!dm_initialized.load()) {
        DMClientAdaptor_startSvr(PPMS_PLUGIN_DMSVR);
        dm_initialized.store(1);
    }
    return PLANG_OK;
}

DM_Status dmtask_uninit(void)
{
    if (dm_initialized.load()) {
        DMClientAdaptor_stopSvr(PPMS_PLUGIN_DMSVR);
        DMClientAdaptor_uninit();
    }
    dm_initialized.store(0);
    g_cachedServer = nullptr;
    return PLANG_OK;
}

} // extern "C"
