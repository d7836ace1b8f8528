// Timer service. Timers are ordered by their absolute CLOCK_MONOTONIC due
// time, ties by the order they were set, so a timer set later never shifts
// one set earlier, and equal durations are both accepted. Durations keep the
// one-second resolution: milliseconds are cut to whole seconds and anything
// shorter than a second waits one second. The POSIX timer is armed with an
// absolute time, never with zero (which would disarm it).
#include "DM_PSvc_Rex_Timer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "DM_Signals.h"
#include "MHA_ILogger.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "Posal.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000LL;

// Due times use this clock because changes to the wall clock do not move it.
int64_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

int64_t wallSeconds()
{
    int64_t now = 0;
    PLang_System_getCurrentTime(&now);
    return now;
}

// Key 0 stands for a wait under one second and becomes a full second, so a repeating timer with
// key 0 still moves forward each time. Widening to 64 bits before multiplying matters: 5 seconds
// is already 5000000000 ns, beyond 32 bits.
int64_t delayNanos(uint32_t keySeconds)
{
    return static_cast<int64_t>(keySeconds == 0 ? 1 : keySeconds) * kNanosPerSecond;
}

// Orders by due time and then by sequence: two timers due at the same nanosecond with sequences 3
// and 4 compare as -1, so the earlier one goes first. A null counts as due 0, sequence 0.
int32_t compareTimers(void *, const void *a, const void *b)
{
    auto *x = static_cast<const DM_PSvc_Rex_Timer_Timer *>(a);
    auto *y = static_cast<const DM_PSvc_Rex_Timer_Timer *>(b);
    int64_t dx = x != nullptr ? x->due : 0, dy = y != nullptr ? y->due : 0;
    if (dx != dy)
        return dx < dy ? -1 : 1;
    uint64_t sx = x != nullptr ? x->sequence : 0, sy = y != nullptr ? y->sequence : 0;
    return sx < sy ? -1 : (sx > sy ? 1 : 0);
}

// Compares addresses, not due times, so that a removal can only mean this very timer and not one
// that merely sorts the same.
int32_t identityEquals(void *, const void *element, const void *key) { return element == key ? 1 : 0; }

// Handed to the heap as its element destructor, so timers put into it must come from malloc or
// calloc.
void freeTimer(void *, void *element, void **) { free(element); }

DM_PSvc_Rex_Timer_Timer *first(DM_PSvc_Rex_Timer_TimerSvc *svc)
{
    void *top = nullptr;
    if (PUtil_PriorityHeap_peek(svc->heap, &top) != PLANG_OK)
        return nullptr;
    return static_cast<DM_PSvc_Rex_Timer_Timer *>(top);
}

// A zero it_value stops a POSIX timer. Services without one, such as the system service, skip
// this.
void disarm(DM_PSvc_Rex_Timer_TimerSvc *svc)
{
    if (!svc->hasPosixTimer)
        return;
    itimerspec value{};
    timer_settime(svc->posixTimer, 0, &value, nullptr);
    DM_LOG(MHA_MODULE_DM, 4, "Timer Cleared");
}

// Arms the POSIX timer for the first timer, or disarms it when there is none.
void armForFirst(DM_PSvc_Rex_Timer_TimerSvc *svc)
{
    DM_PSvc_Rex_Timer_Timer *top = first(svc);
    if (top == nullptr) {
        disarm(svc);
        return;
    }
    if (!svc->hasPosixTimer)
        return;
    // The interval stays zero, so the POSIX timer fires once per arming. Repetition comes from
    // putting the timer back into the heap and arming again.
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(top->due / kNanosPerSecond);
    value.it_value.tv_nsec = static_cast<long>(top->due % kNanosPerSecond);
    if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0)
        value.it_value.tv_nsec = 1;
    // A due time already past makes the timer expire at once. Several overdue timers are therefore
    // worked off one signal at a time.
    timer_settime(svc->posixTimer, TIMER_ABSTIME, &value, nullptr);
    int64_t left = top->due - monotonicNow();
    // Rounded up for the log: 1.2 seconds left is shown as 2, and an overdue timer as 0.
    DM_LOG(MHA_MODULE_DM, 4, "Timer is set for %d Seconds",
           static_cast<int>(left <= 0 ? 0 : (left + kNanosPerSecond - 1) / kNanosPerSecond));
}

// Due time and sequence must be set before the put, since the heap orders by them and they must
// not change while the timer is inside. Each insertion takes a new sequence, so a repeated or
// restarted timer queues behind others with the same due time. On failure inHeap and state are
// left as they were.
DM_Status insert(DM_PSvc_Rex_Timer_TimerSvc *svc, DM_PSvc_Rex_Timer_Timer *t, int64_t due)
{
    t->due = due;
    t->sequence = svc->nextSequence++;
    DM_Status st = PUtil_PriorityHeap_put(svc->heap, t);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, 1, "PUT RETURNED ERROR=%d", static_cast<int>(st));
        return st;
    }
    t->inHeap = 1;
    t->state = DM_TIMER_ARMED;
    armForFirst(svc);
    return PLANG_OK;
}

// Removes without re-arming the POSIX timer; that is left to the caller. The inHeap flag makes a
// second call harmless.
void takeOut(DM_PSvc_Rex_Timer_TimerSvc *svc, DM_PSvc_Rex_Timer_Timer *t)
{
    if (t->inHeap) {
        PUtil_PriorityHeap_remove(svc->heap, t);
        t->inHeap = 0;
    }
}

// Common end of the set functions. A null *inOut gets a new record; a non-null one is reused and
// must be a valid timer, because its service and inHeap fields are read. If the insert fails, a
// new record is freed, a reused one is only marked cancelled and stays allocated, and *inOut
// becomes null in both cases.
DM_Status setTimer(DM_PSvc_Rex_Timer_TimerSvc *svc, DM_PSvc_Rex_Timer_CallbackFn cb, void *handback,
                   int64_t expiry, uint32_t key, int64_t due, uint32_t option, DM_PSvc_Rex_Timer_Timer **inOut)
{
    DM_PSvc_Rex_Timer_Timer *t = *inOut;
    bool allocated = false;
    if (t == nullptr) {
        t = static_cast<DM_PSvc_Rex_Timer_Timer *>(calloc(1, sizeof *t));
        if (t == nullptr)
            return PLANG_E_NO_MEMORY;
        allocated = true;
    } else {
        // A record handed back for reuse may still be waiting.
        if (t->service != nullptr)
            takeOut(t->service, t);
    }
    t->callback = cb;
    t->handback = handback;
    t->expiry = expiry;
    t->key = key;
    t->service = svc;
    t->option = option;
    *inOut = t;
    DM_Status st = insert(svc, t, due);
    if (st != PLANG_OK) {
        if (allocated)
            free(t);
        else
            t->state = DM_TIMER_CANCELLED;
        *inOut = nullptr;
    }
    return st;
}

DM_PSvc_Rex_Timer_TimerSvc gSystemService;
bool gSystemServiceReady = false;
timer_t gTimerID;
bool gTimerIDValid = false;

void onSystemAlarm(int signal) { signalHandler(signal); }

} // namespace

extern "C" {

// *inOut is read, so it must be null or point to storage for a service. Null makes this allocate
// one and mark it owned, which is what lets destoryTimerSvc free it. The heap works in the slots
// array inside the service, hence the limit on capacity.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_createTimerSvc(DM_PSvc_Rex_Timer_TimerSvc **inOut, uint32_t capacity)
{
    if (inOut == nullptr)
        return PLANG_E_NULL;
    if (capacity > DM_PSVC_TIMER_SLOTS)
        return PLANG_E_INVALID;
    DM_PSvc_Rex_Timer_TimerSvc *svc = *inOut;
    bool owned = false;
    if (svc == nullptr) {
        svc = static_cast<DM_PSvc_Rex_Timer_TimerSvc *>(calloc(1, sizeof *svc));
        if (svc == nullptr)
            return PLANG_E_NO_MEMORY;
        owned = true;
    }
    // Clears caller-supplied storage completely, including any heap pointer, so a service still
    // holding timers must be destroyed first.
    memset(svc, 0, sizeof *svc);
    svc->owned = owned ? 1 : 0;
    DM_Status st = PUtil_PriorityHeap_createPriorityHeapWithBuf(nullptr, compareTimers, 0, svc->slots, capacity,
                                                               &svc->heap);
    if (st != PLANG_OK) {
        if (owned)
            free(svc);
        return st;
    }
    svc->heap->equals = identityEquals;
    svc->heap->destructor = freeTimer;
    *inOut = svc;
    return PLANG_OK;
}

// Adds the POSIX timer after creation, because createTimerSvc zeroes the structure. Without
// hasPosixTimer the heap still keeps its order but nothing is ever armed.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_createTimerSvcWithOSTimer(DM_PSvc_Rex_Timer_TimerSvc **inOut,
                                                               uint32_t capacity, timer_t posixTimer)
{
    if (inOut == nullptr)
        return PLANG_E_NULL;
    DM_Status st = DM_PSvc_Rex_Timer_TimerSvc_createTimerSvc(inOut, capacity);
    if (st != PLANG_OK)
        return st;
    (*inOut)->posixTimer = posixTimer;
    (*inOut)->hasPosixTimer = 1;
    return PLANG_OK;
}

// Stops the POSIX timer but does not delete it, so its owner must do that afterwards. Storage
// supplied by the caller is left allocated with a null heap.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_destoryTimerSvc(DM_PSvc_Rex_Timer_TimerSvc *svc)
{
    if (svc == nullptr)
        return PLANG_E_NULL;
    disarm(svc);
    if (svc->heap != nullptr)
        PUtil_PriorityHeap_destoryPriorityHeap(svc->heap);
    svc->heap = nullptr;
    if (svc->owned)
        free(svc);
    return PLANG_OK;
}

// 2999 ms gives key 2 and a wait of two seconds; 999 ms gives key 0, which delayNanos turns into
// one second. The recorded expiry uses the key itself, so for 999 ms it is the current second.
// DM_TIMER_ONESHOT is the highest option accepted.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(DM_PSvc_Rex_Timer_TimerSvc *svc,
                                                 DM_PSvc_Rex_Timer_CallbackFn cb, void *handback,
                                                 uint64_t milliseconds, uint32_t option,
                                                 DM_PSvc_Rex_Timer_Timer **inOut)
{
    if (svc == nullptr || cb == nullptr || inOut == nullptr)
        return PLANG_E_NULL;
    if (option > DM_TIMER_ONESHOT)
        return PLANG_E_INVALID;
    uint64_t seconds = milliseconds / 1000u;
    if (seconds > 0x7FFFFFFFu)
        return PLANG_E_INVALID;
    uint32_t key = static_cast<uint32_t>(seconds);
    return setTimer(svc, cb, handback, wallSeconds() + key, key, monotonicNow() + delayNanos(key), option, inOut);
}

// Same wait as setRelTimer, but the caller supplies the expiry to record. That value does not
// affect when the timer fires: only keySeconds counted from now does.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_setRelTimerFrom(DM_PSvc_Rex_Timer_TimerSvc *svc,
                                                     DM_PSvc_Rex_Timer_CallbackFn cb, void *handback,
                                                     int64_t expiry, uint32_t keySeconds, uint32_t option,
                                                     DM_PSvc_Rex_Timer_Timer **inOut)
{
    if (svc == nullptr || cb == nullptr || inOut == nullptr)
        return PLANG_E_NULL;
    if (option > DM_TIMER_ONESHOT || keySeconds > 0x7FFFFFFFu)
        return PLANG_E_INVALID;
    return setTimer(svc, cb, handback, expiry, keySeconds, monotonicNow() + delayNanos(keySeconds), option, inOut);
}

DM_Status DM_PSvc_Rex_Timer_TimerSvc_setAbsTimer(DM_PSvc_Rex_Timer_TimerSvc *svc,
                                                 DM_PSvc_Rex_Timer_CallbackFn cb, void *handback, int64_t expiry,
                                                 DM_PSvc_Rex_Timer_Timer **inOut)
{
    if (svc == nullptr || cb == nullptr || inOut == nullptr)
        return PLANG_E_NULL;
    // The expiry is wall-clock seconds; the wait is measured on the
    // monotonic clock from now, at least one second.
    int64_t left = expiry - wallSeconds();
    // With the wall clock at 990, an expiry of 1000 waits 10 seconds, while 985 or 991 waits one.
    // The upper bound keeps the value within the range the other set functions accept.
    uint32_t wait = left <= 1 ? 1u : (left > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(left));
    return setTimer(svc, cb, handback, expiry, 0, monotonicNow() + delayNanos(wait), DM_TIMER_ONESHOT, inOut);
}

DM_Status DM_PSvc_Rex_Timer_TimerSvc_setImmTimer(DM_PSvc_Rex_Timer_TimerSvc *svc,
                                                 DM_PSvc_Rex_Timer_CallbackFn cb, void *handback,
                                                 DM_PSvc_Rex_Timer_Timer **inOut)
{
    if (svc == nullptr || cb == nullptr || inOut == nullptr)
        return PLANG_E_NULL;
    cb(nullptr);
    return setTimer(svc, cb, handback, wallSeconds(), 0, monotonicNow() + delayNanos(0), DM_TIMER_ONESHOT, inOut);
}

// A timer that is not armed is left alone and PLANG_OK returned, so cancelling twice does no harm.
// The record is not freed and can be reused or restarted.
DM_Status DM_PSvc_Rex_Timer_Timer_cancel(DM_PSvc_Rex_Timer_Timer *t)
{
    if (t == nullptr)
        return PLANG_E_NULL;
    DM_PSvc_Rex_Timer_TimerSvc *svc = t->service;
    if (t->state != DM_TIMER_ARMED)
        return PLANG_OK;
    t->state = DM_TIMER_CANCELLED;
    // A one-shot that has fired keeps the armed state but is no longer in the heap, so only its
    // state changes here.
    if (svc == nullptr || !t->inHeap)
        return PLANG_OK;
    // The first timer must be noted before the removal. Only when the cancelled timer was first
    // does the POSIX timer point at the wrong time and need arming again, or disarming if the heap
    // is now empty.
    DM_PSvc_Rex_Timer_Timer *before = first(svc);
    takeOut(svc, t);
    if (before == t)
        armForFirst(svc);
    return PLANG_OK;
}

// Takes the timer out of the heap before freeing it, so the heap keeps no dangling pointer. The
// caller's pointer is dead afterwards; null gives PLANG_E_NULL.
DM_Status DM_PSvc_Rex_Timer_Timer_destroyTimer(DM_PSvc_Rex_Timer_Timer *t)
{
    DM_Status st = DM_PSvc_Rex_Timer_Timer_cancel(t);
    if (st != PLANG_OK)
        return st;
    free(t);
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_TimerSvc_destoryTimer(DM_PSvc_Rex_Timer_TimerSvc *, DM_PSvc_Rex_Timer_Timer *t)
{
    return DM_PSvc_Rex_Timer_Timer_destroyTimer(t);
}

// Counts the new period from now, not from the old due time, and makes it the period for later
// repeats. One-shot timers are refused. The cancel comes first because a timer must leave the heap
// before its due time changes.
DM_Status DM_PSvc_Rex_Timer_Timer_restart(DM_PSvc_Rex_Timer_Timer *t, uint32_t seconds)
{
    if (t == nullptr || t->service == nullptr)
        return PLANG_E_NULL;
    if (t->option == DM_TIMER_ONESHOT || seconds > 0x7FFFFFFFu)
        return PLANG_E_INVALID;
    DM_PSvc_Rex_Timer_Timer_cancel(t);
    t->key = seconds;
    t->expiry = wallSeconds() + seconds;
    return insert(t->service, t, monotonicNow() + delayNanos(seconds));
}

int32_t DM_PSvc_Rex_Timer_Timer_isActive(const DM_PSvc_Rex_Timer_Timer *t)
{
    return t != nullptr && t->state <= 0 ? 1 : 0;
}

DM_Status DM_PSvc_Rex_Timer_Timer_getTimerOptions(const DM_PSvc_Rex_Timer_Timer *t, uint32_t *out)
{
    if (t == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = t->option;
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_Timer_getHandback(const DM_PSvc_Rex_Timer_Timer *t, void **out)
{
    if (t == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = t->handback;
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_Timer_getRemainingTime(const DM_PSvc_Rex_Timer_Timer *t, uint32_t *out)
{
    return t == nullptr || out == nullptr ? PLANG_E_NULL : PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_Timer_restartFrom(int64_t value) { return value > 0 ? PLANG_OK : PLANG_E_NULL; }

// Fires at most one timer per call. If others are overdue too, arming for the next one with a past
// time brings another signal straight away.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_handleOSTimerExpiry(DM_PSvc_Rex_Timer_TimerSvc *svc)
{
    if (svc == nullptr)
        return PLANG_E_NULL;
    DM_PSvc_Rex_Timer_Timer *t = first(svc);
    if (t == nullptr)
        return PLANG_OK;
    // A signal that was already on its way when the timer was re-armed for a
    // later first timer must not fire that timer early.
    if (t->due > monotonicNow()) {
        armForFirst(svc);
        return PLANG_OK;
    }
    void *popped = nullptr;
    if (PUtil_PriorityHeap_get(svc->heap, &popped) != PLANG_OK)
        return PLANG_OK;
    t->inHeap = 0;
    DM_Status st = PLANG_OK;
    if (t->option != DM_TIMER_ONESHOT) {
        t->expiry += t->key == 0 ? 1 : t->key;
        // The next due time builds on the previous one, so delays in handling do not add up: due
        // at 10 s with key 5 and handled at 10.3 s, it is next due at 15 s. After a long delay the
        // missed periods fire one after another.
        st = insert(svc, t, t->due + delayNanos(t->key));
    }
    if (st == PLANG_OK)
        armForFirst(svc);
    // The callback comes last, with the timer already back in the heap if it repeats, so it may
    // cancel, restart or destroy its own timer. Nothing may read t after this call.
    return t->callback(t->handback);
}

// Gives the time left until the POSIX timer fires, rounded up: 1.2 seconds becomes 2. The result
// is 0 when the timer is disarmed or the service has none. timer_gettime reports remaining time
// even though arming uses absolute times.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_armedSeconds(DM_PSvc_Rex_Timer_TimerSvc *svc, uint32_t *out)
{
    if (svc == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = 0;
    if (!svc->hasPosixTimer)
        return PLANG_OK;
    itimerspec value{};
    if (timer_gettime(svc->posixTimer, &value) != 0)
        return PLANG_FAILURE;
    int64_t ns = static_cast<int64_t>(value.it_value.tv_sec) * kNanosPerSecond + value.it_value.tv_nsec;
    *out = static_cast<uint32_t>((ns + kNanosPerSecond - 1) / kNanosPerSecond);
    return PLANG_OK;
}

// Thread id 0 means the calling thread. SIGEV_THREAD_ID is the Linux way to direct the signal at
// one thread instead of the whole process. The timer is created disarmed and starts only through
// armForFirst.
DM_Status DM_PSvc_Rex_Timer_createPosixTimer(int tid, timer_t *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = DM_SIG_TIMER;
    ev.sigev_value.sival_ptr = nullptr;
    ev._sigev_un._tid = tid != 0 ? tid : static_cast<int>(syscall(SYS_gettid));
    return timer_create(CLOCK_MONOTONIC, &ev, out) == 0 ? PLANG_OK : PLANG_FAILURE;
}

// Creates the system service on first use, in static storage, so it is not owned and never freed.
// It has no POSIX timer: timers set on it are ordered but raise no signal by themselves.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_getTimerSvcOfSystem(DM_PSvc_Rex_Timer_TimerSvc **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (!gSystemServiceReady) {
        DM_PSvc_Rex_Timer_TimerSvc *svc = &gSystemService;
        DM_Status st = DM_PSvc_Rex_Timer_TimerSvc_createTimerSvc(&svc, DM_PSVC_TIMER_SLOTS);
        if (st != PLANG_OK)
            return st;
        gSystemServiceReady = true;
    }
    *out = &gSystemService;
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_initTimerSvc(void)
{
    if (gSystemServiceReady && gSystemService.heap != nullptr)
        PUtil_PriorityHeap_destoryPriorityHeap(gSystemService.heap);
    memset(&gSystemService, 0, sizeof gSystemService);
    gSystemServiceReady = false;
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_TimerSvc_uninitTimerSvc(void)
{
    gSystemServiceReady = false;
    return PLANG_OK;
}

DM_Status DM_PSvc_Rex_Timer_uninitTimerSvc(void) { return PLANG_OK; }

// The handler is installed before the timer exists, so its signal cannot meet the default action.
// Unlike createPosixTimer, SIGEV_SIGNAL addresses the process, not a chosen thread. The timer is
// only created here, not armed.
DM_Status PSvc_Rex_Timer_initTimerSvc(void)
{
    struct sigaction sa{};
    sa.sa_handler = onSystemAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(DM_SIG_SYSTEM_TIMER, &sa, nullptr);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = DM_SIG_SYSTEM_TIMER;
    if (timer_create(CLOCK_MONOTONIC, &ev, &gTimerID) != 0)
        return PLANG_FAILURE;
    gTimerIDValid = true;
    return PLANG_OK;
}

// The flag guards against deleting a timer that was never created or is already deleted, so
// repeated calls are harmless.
DM_Status PSvc_Rex_Timer_uninitTimerSvc(void)
{
    if (gTimerIDValid)
        timer_delete(gTimerID);
    gTimerIDValid = false;
    return PLANG_OK;
}

void PSvc_Rex_Timer_registerService(void)
{
    PSvc_setTimerService(PSvc_Rex_Timer_initTimerSvc, PSvc_Rex_Timer_uninitTimerSvc);
}

// The service layer starts the process-wide timer service through this hook;
// registering it when the library is loaded puts it there before any start.
__attribute__((constructor)) static void registerTimerServiceAtLoad() { PSvc_Rex_Timer_registerService(); }

// Does not run the application's callback itself. It posts a callback event, and
// PPMS_ISvrContext_handleEvent later calls PSvc_Rex_Timer_Timer_invokeCallback with the record as
// first argument. The client record must therefore outlive the queued event.
DM_Status DM_PSvc_Rex_Timer_TimerSvc_handleExpiry(void *clientRecord)
{
    auto *record = static_cast<PSvc_TimerClientContext *>(clientRecord);
    auto *cb = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    if (cb == nullptr) {
        DM_LOG(MHA_MODULE_DM, 0, "Timer Expired %d", 119);
        return PLANG_E_NO_MEMORY;
    }
    cb->type = PPMS_EVT_CALLBACK;
    cb->target = record != nullptr ? record->clientContext : nullptr;
    cb->function = PSvc_Rex_Timer_Timer_invokeCallback;
    cb->arg1 = record;
    // With keep at 0, handleEvent frees the event after the call. If there is no server to post
    // to, it is freed below instead.
    cb->keep = 0;
    DM_LOG(MHA_MODULE_DM, 4, "Timer Expired %d", 0);
    auto *server = record != nullptr ? static_cast<PPMS_ISvrContext *>(record->serverContext) : nullptr;
    if (server == nullptr) {
        free(cb);
        return PLANG_E_NULL;
    }
    return PPMS_ISvrContext_sendSvrEvent(server, cb);
}

// Called from handleEvent; the second argument and the manager pointer are not used. A record
// without callback or callback data is logged and still counts as handled, so the data must be
// non-null for the callback to run.
DM_Status PSvc_Rex_Timer_Timer_invokeCallback(void *clientRecord, void *, void *)
{
    auto *record = static_cast<PSvc_TimerClientContext *>(clientRecord);
    if (record == nullptr || record->callbackData == nullptr || record->callback == nullptr) {
        DM_LOG(MHA_MODULE_DM, 1, "Timer Application Callback appCBData or appCBData->appCallbackData is null");
        return PLANG_OK;
    }
    DM_LOG(MHA_MODULE_DM, 4, "Timer Application Callback");
    record->callback(record->callbackData);
    return PLANG_OK;
}

// Stores the current server context in the record. That pointer may be null even when PLANG_OK is
// returned, and getClientContext and handleExpiry both check for it.
DM_Status PSvc_ITimerSvc_getSvr(PSvc_TimerClientContext *record)
{
    if (record == nullptr)
        return PLANG_E_NULL;
    PPMS_IPluginContext *pc = nullptr;
    if (DM_PPMS_IPluginContext_getContext(&pc) != PLANG_OK || pc == nullptr || pc->svrMgr == nullptr)
        return PLANG_E_NULL;
    PPMS_ISvrContext *server = nullptr;
    PPMS_ISvrMgr_getCurrentSvrContext(pc->svrMgr, &server);
    record->serverContext = server;
    return PLANG_OK;
}

// Needs serverContext, so PSvc_ITimerSvc_getSvr has to run first. It records the context active at
// this moment; later activations do not change the record.
DM_Status PSvc_ITimerSvc_getClientContext(PSvc_TimerClientContext *record)
{
    if (record == nullptr || record->serverContext == nullptr)
        return PLANG_E_NULL;
    record->clientContext = static_cast<PPMS_ISvrContext *>(record->serverContext)->activeContext;
    return PLANG_OK;
}

} // extern "C"
