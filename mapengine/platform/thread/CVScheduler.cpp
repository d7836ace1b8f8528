/*
 * Routes engine and UI messages to two registered procedures. A sent message runs its procedure
 * directly, while posts and timer requests leave through the Java bridge hooks and come back later
 * as sends. The stopped flag gates sending and posting, so start must run before either has an
 * effect. The ring queues and the polling timer loop stand beside this path, each guarded by its
 * own lock word.
 */
#include "AndroidScheduler.h"

#include "VJavaBridge.h"
#include "VMem.h"

namespace zmengine {

namespace {

// Test-and-set of a lock word; waiters poll every 10 ms.
void TakeWord(std::atomic<int32_t>& word) {
    while (word.exchange(1, std::memory_order_acquire) != 0) V_Sleep(10);
}

void FreeWord(std::atomic<int32_t>& word) {
    // The release store pairs with the acquire exchange in TakeWord, so the next holder sees all
    // that was written under the lock.
    word.store(0, std::memory_order_release);
}

int NextSlot(int i) {
    return i + 1 >= tagMessageQuery::kSlots ? 0 : i + 1;
}

}  // namespace

// A new scheduler is stopped, so messages are dropped until start, while the loop flag is already
// set for MsgProcess.
CVScheduler::CVScheduler()
    : m_pfnEngineProc(nullptr),
      m_pfnUIProc(nullptr),
      m_bStopped(1),
      m_bLoopRun(1),
      m_pTimers(nullptr),
      m_nTimerCount(0),
      m_nSpare(0),
      m_nTimerLock(0) {
    ClearQueue(&m_engineQueue);
    ClearQueue(&m_uiQueue);
}

CVScheduler::~CVScheduler() {
    V_Delete(m_pTimers);
    m_pTimers = nullptr;
    m_nTimerCount = 0;
}

int CVScheduler::Init() {
    return 1;
}

void CVScheduler::ClearQueue(tagMessageQuery* q) {
    for (int i = 0; i < tagMessageQuery::kSlots; ++i) q->msgs[i] = tagV_MSG{0, 0, 0};
    q->head = 0;
    q->tail = 0;
    // The lock is freed as well, so no other thread may be using the queue during a clear.
    q->lock.store(0);
}

// The procedures are replaced even while running, but the queues are cleared only when leaving the
// stopped state. The flag is lowered last, so a thread that sees it at 0 also sees the new
// procedures and the empty queues.
int CVScheduler::start(VMsgProc engineProc, VMsgProc uiProc) {
    m_pfnEngineProc.store(engineProc);
    m_pfnUIProc.store(uiProc);
    if (m_bStopped.load()) {
        ClearQueue(&m_engineQueue);
        ClearQueue(&m_uiQueue);
        m_bStopped.store(0, std::memory_order_release);
    }
    return 1;
}

int CVScheduler::stop() {
    // Only bars new messages; a procedure that is already running is not waited for.
    m_bStopped.store(1, std::memory_order_release);
    return 1;
}

void CVScheduler::UnInit() {
    // Ends the MsgProcess loop at its next test, up to one 100 ms sleep later. start does not
    // raise this flag again.
    m_bLoopRun.store(0);
}

long CVScheduler::SendMessage(EMSGTYPE bus, unsigned int message, unsigned int wparam, long lparam) {
    if (m_bStopped.load(std::memory_order_acquire)) return 0;
    VMsgProc proc = nullptr;
    if (bus == EMSGTYPE_ENGINE)
        proc = m_pfnEngineProc.load();
    else if (bus == EMSGTYPE_UI)
        proc = m_pfnUIProc.load();
    if (!proc) return 0;
    return proc(nullptr, message, wparam, static_cast<unsigned long>(lparam));
}

// The four values cross to Java as 32-bit ints, bit for bit.
long CVScheduler::PostMessage(EMSGTYPE bus, unsigned int message, unsigned int wparam, long lparam) {
    if (m_bStopped.load(std::memory_order_acquire)) return 0;
    VJava_MsgCallBack(static_cast<int>(bus), static_cast<int>(message), static_cast<int>(wparam),
                      static_cast<int>(lparam));
    return 0;
}

// The request goes out even while stopped, and the id is returned whether or not a hook took it.
unsigned long CVScheduler::SetTimer(unsigned long id, unsigned int periodMs) {
    VJava_CallBack(511, static_cast<int>(id), static_cast<int>(periodMs));
    return id;
}

int CVScheduler::KillTimer(unsigned long id) {
    VJava_CallBack(512, static_cast<int>(id), 0);
    return 1;
}

int CVScheduler::GetMessage(EMSGTYPE bus, tagV_MSG* out) {
    if (bus == EMSGTYPE_ENGINE) return GetFromQuery(&m_engineQueue, out);
    if (bus == EMSGTYPE_UI) return GetFromQuery(&m_uiQueue, out);
    return 0;
}

void CVScheduler::LockMsg(tagMessageQuery* q) {
    TakeWord(q->lock);
}

void CVScheduler::UnLockMsg(tagMessageQuery* q) {
    FreeWord(q->lock);
}

// When the ring is full the oldest message is dropped.
int CVScheduler::InsertQuey(tagMessageQuery* q, tagV_MSG& msg) {
    if (!q) return 0;
    LockMsg(q);
    q->msgs[q->tail] = msg;
    q->tail = NextSlot(q->tail);
    // With head 0 and tail 49 the message lands in slot 49 and tail wraps to 0. That would look
    // empty, so head moves to 1 and 49 messages remain.
    if (q->tail == q->head) q->head = NextSlot(q->head);
    UnLockMsg(q);
    return 1;
}

int CVScheduler::GetFromQuery(tagMessageQuery* q, tagV_MSG* out) {
    if (!q) return 0;
    LockMsg(q);
    // Adding the slot count keeps the difference positive after a wrap: head 48 and tail 2 give 54
    // - 50 = 4 messages.
    const int held = (q->tail + tagMessageQuery::kSlots - q->head) % tagMessageQuery::kSlots;
    if (held == 0) {
        UnLockMsg(q);
        return 0;
    }
    // A null out still removes the message.
    if (out) *out = q->msgs[q->head];
    q->head = NextSlot(q->head);
    UnLockMsg(q);
    return 1;
}

void CVScheduler::LockTimers() {
    TakeWord(m_nTimerLock);
}

void CVScheduler::UnLockTimers() {
    FreeWord(m_nTimerLock);
}

unsigned long CVScheduler::MsgProcess(void* p) {
    CVScheduler* s = static_cast<CVScheduler*>(p);
    if (!s || !VJava_IsVmKnown()) return 0;
    while (s->m_bLoopRun.load()) {
        if (!s->IsStopped()) {
            const unsigned int now = V_GetMonotonicTick();
            s->LockTimers();
            for (int i = 0; s->m_pTimers && i < s->m_nTimerCount; ++i) {
                tagTimerEntry& t = s->m_pTimers[i];
                // The unsigned difference survives the tick counter's wrap. Because lastTick is
                // set to now, missed periods are not made up.
                if (now - t.lastTick >= t.periodMs) {
                    t.lastTick = now;
                    s->PostMessage(EMSGTYPE_ENGINE, 8, t.id, 0);
                }
            }
            s->UnLockTimers();
        }
        V_Sleep(100);
    }
    // Posting may have attached this thread to the VM, so it is detached before the thread ends.
    VJava_DetachCurrentThread();
    return 0;
}

}  // namespace zmengine
