// The lock tests again under ThreadSanitizer: the lock's own words, the data
// it guards, events and the scheduler's ring-queue lock must show no race.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "AndroidScheduler.h"
#include "VMutex.h"
#include "VThread.h"

using namespace zmengine;

namespace {

// A plain int is enough because Check is called on the main thread only.
int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

// Four threads add 100 each, giving 400. Each takes the lock twice, so the inner Unlock must not
// let another thread in early.
void RecursiveLockGuardsPlainData() {
    CVMutex m;
    long counter = 0;  // deliberately not atomic: the lock must order it
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                m.Lock(CVMutex::kInfinite);
                m.Lock(CVMutex::kInfinite);
                ++counter;
                m.Unlock();
                m.Unlock();
            }
        });
    for (auto& t : ts) t.join();
    Check(counter == 400, "counter under the recursive lock");
    Check(m.GetHandle() == 0, "lock free at the end");
}

void TimedLocksAgainstAHolder() {
    CVMutex m;
    int shared = 0;
    // The flags only steer the two threads. The holder writes shared = 2 after seeing release, so
    // the lock alone orders that write before the read below.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        m.Lock(CVMutex::kInfinite);
        shared = 1;
        held = true;
        while (!release) std::this_thread::yield();
        shared = 2;
        m.Unlock();
    });
    while (!held) std::this_thread::yield();
    Check(m.Lock(25) == 0, "Lock(25) against a holder");
    release = true;
    Check(m.Lock(1000) == 1, "Lock(1000) once released");
    Check(shared == 2, "holder's write seen after taking the lock");
    m.Unlock();
    holder.join();
}

// payload is a plain int on purpose: SetEvent and Wait must themselves order the write before the
// read, or ThreadSanitizer reports a race.
void EventsHandOverData() {
    CVEvent e;
    e.CreateEvent(0, nullptr);
    int payload = 0;
    std::thread setter([&] {
        payload = 42;
        e.SetEvent();
    });
    Check(e.Wait(CVEvent::kInfinite) == 1, "event wait");
    Check(payload == 42, "payload after the event");
    setter.join();
    e.CloseEvent();
}

// Nothing is checked by value here; the race detector is the judge. Each thread removes one
// message after every insert, so at most three are queued and the ring never fills.
void RingQueueUnderContention() {
    static CVScheduler s;
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; ++t)
        ts.emplace_back([] {
            for (unsigned i = 0; i < 60; ++i) {
                tagV_MSG m = {i, 0, 0};
                CVScheduler::InsertQuey(&s.m_engineQueue, m);
                tagV_MSG out;
                CVScheduler::GetFromQuery(&s.m_engineQueue, &out);
            }
        });
    for (auto& t : ts) t.join();
}

}  // namespace

// The exit code reflects failed checks only; ThreadSanitizer reports races by itself.
int main() {
    RecursiveLockGuardsPlainData();
    TimedLocksAgainstAHolder();
    EventsHandOverData();
    RingQueueUnderContention();
    if (g_failures == 0) std::puts("lock tests clean under ThreadSanitizer");
    return g_failures == 0 ? 0 : 1;
}
