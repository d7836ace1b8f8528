#ifndef ZMENGINE_ANDROIDSCHEDULER_H
#define ZMENGINE_ANDROIDSCHEDULER_H

#include <atomic>
#include <cstdint>

#include "VThread.h"

namespace zmengine {

// The two buses of the scheduler; any other value reaches no procedure.
enum EMSGTYPE : int {
    EMSGTYPE_ENGINE = 1,
    EMSGTYPE_UI = 2,
};

typedef long (*VMsgProc)(void* context, unsigned int message, unsigned int wparam, unsigned long lparam);

struct tagV_MSG {
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
};

// A ring of 50 messages; one slot stays empty, so at most 49 are held.
struct tagMessageQuery {
    static constexpr int kSlots = 50;
    tagV_MSG msgs[kSlots];
    int32_t head;
    int32_t tail;
    std::atomic<int32_t> lock;  // 0 free, 1 held
};

struct tagTimerEntry {
    uint32_t id;
    uint32_t periodMs;
    uint32_t lastTick;
};

// The engine's message bus. A sent message runs at once on the caller's
// thread; a posted message and every timer travel through the Java side,
// which hands them back on a Java thread (MsgMapProc -> SendMessage), so that
// engine work always runs on Java threads.
class CVScheduler {
public:
    CVScheduler();
    ~CVScheduler();

    int Init();
    int start(VMsgProc engineProc, VMsgProc uiProc);
    int stop();
    void UnInit();
    int IsStopped() const { return m_bStopped.load(std::memory_order_acquire); }

    long SendMessage(EMSGTYPE bus, unsigned int message, unsigned int wparam, long lparam);
    // Always 0; nothing is posted while stopped.
    long PostMessage(EMSGTYPE bus, unsigned int message, unsigned int wparam, long lparam);
    unsigned long SetTimer(unsigned long id, unsigned int periodMs);
    int KillTimer(unsigned long id);

    // The optional ring queues (the engine itself does not use them).
    int GetMessage(EMSGTYPE bus, tagV_MSG* out);
    static int InsertQuey(tagMessageQuery* q, tagV_MSG& msg);
    static int GetFromQuery(tagMessageQuery* q, tagV_MSG* out);
    static void LockMsg(tagMessageQuery* q);
    static void UnLockMsg(tagMessageQuery* q);

    // The optional timer loop, run as a thread procedure with the scheduler
    // as its argument; the engine does not start it.
    static unsigned long MsgProcess(void* scheduler);

    CVScheduler(const CVScheduler&) = delete;
    CVScheduler& operator=(const CVScheduler&) = delete;

    std::atomic<VMsgProc> m_pfnEngineProc;
    std::atomic<VMsgProc> m_pfnUIProc;
    CVThread m_thread;
    tagMessageQuery m_engineQueue;
    tagMessageQuery m_uiQueue;
    std::atomic<int> m_bStopped;
    std::atomic<int> m_bLoopRun;
    tagTimerEntry* m_pTimers;  // engine array, or null
    int32_t m_nTimerCount;
    int32_t m_nSpare;
    std::atomic<int32_t> m_nTimerLock;

private:
    static void ClearQueue(tagMessageQuery* q);
    void LockTimers();
    void UnLockTimers();
};

}  // namespace zmengine

#endif
