/*
 * Tests the engine's memory layer from the bottom up: raw blocks, counted arrays, the global
 * manager that owns shared tables, a first-fit heap over caller memory, and a recursive lock with
 * timeouts. Many of the tests put an EngineEnv on the stack first, so a manager exists for the
 * whole body and is torn down after it; others leave it out to show what works with no manager.
 * Sizes are checked through the words stored in front of each block, so these tests fix the memory
 * layout as well as the results.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "EngineEnv.h"
#include "VCMMap.h"
#include "VMem.h"
#include "VString.h"

using namespace zmengine;

namespace {

// Numbers its objects in construction order and records the order in which they die. The counters
// are static and outlive a test, so a test must reset them before it creates any.
struct Tracked {
    static int constructed;
    static int destroyedOrder[8];
    static int destroyed;
    int id;
    void* pointerMember;  // forces 8-byte alignment
    Tracked() : id(constructed++), pointerMember(this) {}
    ~Tracked() {
        // Past eight destructions only the counter grows, which keeps the write inside the array.
        if (destroyed < 8) destroyedOrder[destroyed] = id;
        ++destroyed;
    }
};
int Tracked::constructed = 0;
int Tracked::destroyedOrder[8];
int Tracked::destroyed = 0;

// Needs 16-byte alignment, so its elements cannot simply follow a 4-byte count word at the start
// of an aligned block.
struct alignas(16) Wide16 {
    long double v;
};

}  // namespace

TEST(CVMem, AllocateZeroAndFreeNullAreNoOps) {
    zmtest::EngineEnv env;
    EXPECT_EQ(CVMem::Allocate(0), nullptr);
    CVMem::Deallocate(nullptr);
}

TEST(CVMem, SizeWordBeforeBlockHoldsSizePlusFour) {
    zmtest::EngineEnv env;
    for (unsigned long n : {1ul, 7ul, 100ul, 4096ul}) {
        void* p = CVMem::Allocate(n);
        ASSERT_NE(p, nullptr);
        // The size word counts itself: a request for 100 bytes reads back as 104.
        EXPECT_EQ(CVMem::BlockSize(p), n + 4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, 0xAB, n);
        CVMem::Deallocate(p);
    }
}

TEST(CVMem, ReallocateKeepsTheContentThatFits) {
    zmtest::EngineEnv env;
    char* p = static_cast<char*>(CVMem::Allocate(8));
    std::memcpy(p, "abcdefgh", 8);
    char* grown = static_cast<char*>(CVMem::Reallocate(p, 32));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcdefgh", 8), 0);
    EXPECT_EQ(CVMem::BlockSize(grown), 36u);
    // Each Reallocate result replaces the old pointer, which must not be used again. Shrinking to
    // 3 keeps just "abc".
    char* shrunk = static_cast<char*>(CVMem::Reallocate(grown, 3));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::memcmp(shrunk, "abc", 3), 0);
    CVMem::Deallocate(shrunk);
}

TEST(CVMem, WorksWithoutGlobalManagerBeforeAndAfterIt) {
    // The test needs a start with no manager, so an earlier test that left one behind would stop
    // it here.
    ASSERT_EQ(CVGlobalMan::GetInstance(), nullptr);
    void* early = CVMem::Allocate(16);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(CVMem::BlockSize(early), 20u);
    // Created before the manager and destroyed after it, so its text must not depend on the
    // manager's lifetime.
    CVString survivor("kept across the manager's life");
    {
        zmtest::EngineEnv env;
        CVMem::Deallocate(early);  // taken before, freed while the manager exists
        early = CVMem::Allocate(5);
    }
    CVMem::Deallocate(early);  // taken while it existed, freed after
    EXPECT_EQ(survivor.GetLength(), 30);
}

TEST(EngineArray, CountWordAndOrderedDestruction) {
    zmtest::EngineEnv env;
    Tracked::constructed = Tracked::destroyed = 0;
    Tracked* a = V_New<Tracked>(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(V_ArrayCount(a), 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(Tracked), 0u);
    EXPECT_EQ(a[0].id, 0);
    EXPECT_EQ(a[2].id, 2);
    // The count word tells V_Delete how many destructors to run. They run first to last, the
    // reverse of what delete[] does, and the checks below fix that order.
    V_Delete(a);
    ASSERT_EQ(Tracked::destroyed, 3);
    EXPECT_EQ(Tracked::destroyedOrder[0], 0);
    EXPECT_EQ(Tracked::destroyedOrder[1], 1);
    EXPECT_EQ(Tracked::destroyedOrder[2], 2);
}

TEST(EngineArray, ZeroFilledAndAlignedForEveryElementType) {
    zmtest::EngineEnv env;
    Wide16* w = V_New<Wide16>(2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 16, 0u);
    EXPECT_EQ(V_ArrayCount(w), 2u);
    V_Delete(w);
    // Byte arrays keep the count word right before the bytes and at the
    // block's start, so the text - 4 convention frees them.
    char* bytes = V_New<char>(5);
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], 0);
    EXPECT_EQ(V_ArrayCount(bytes), 5u);
    // 4 bytes of count, 5 of text and 4 for the size word make 13. Chars have no destructors, so
    // freeing the block directly skips nothing.
    EXPECT_EQ(CVMem::BlockSize(bytes - 4), 4u + 5u + 4u);
    CVMem::Deallocate(bytes - 4);
    EXPECT_EQ(V_New<char>(0), nullptr);
}

TEST(CVGlobalMan, InitCreatesObjectsAndUnInitClearsThem) {
    CVGlobalMan man;
    EXPECT_EQ(man.m_pScheduler, nullptr);
    EXPECT_EQ(man.InitCVGlobalMan(nullptr, 0), 1);
    EXPECT_NE(man.m_pAllocData, nullptr);
    EXPECT_NE(man.m_pMemData, nullptr);
    EXPECT_NE(man.m_pCMMap, nullptr);
    // UnInit must reset the pointers as well as free the objects, because the second call below
    // relies on finding them null.
    EXPECT_EQ(man.UnInitCVGlobalMan(), 1);
    EXPECT_EQ(man.m_pAllocData, nullptr);
    EXPECT_EQ(man.m_pMemData, nullptr);
    EXPECT_EQ(man.m_pCMMap, nullptr);
    EXPECT_EQ(man.UnInitCVGlobalMan(), 1);  // already empty: nothing else
}

TEST(CVGlobalMan, TablesAreFreedWhileTheAllocatorExists) {
    zmtest::EngineEnv env;
    EXPECT_EQ(CVGlobalMan::GetInstance(), env.man());
    EXPECT_NE(env.man()->m_pCMMap->m_pMMSections, nullptr);
    // UnInit in the destructor frees the tables through CVMem; ASan checks it.
}

TEST(CVAllocData, HeapWithoutBlockAnswersNull) {
    CVAllocData heap;
    EXPECT_EQ(heap.HeapAllocate(16), nullptr);
    EXPECT_EQ(heap.HeapAllocateEx(16), nullptr);
    EXPECT_EQ(heap.GlobalAllocate(16), nullptr);
}

TEST(CVAllocData, FirstFitSplitsAndMergesBack) {
    alignas(16) static char arena[1024];
    CVAllocData heap;
    heap.AttachMemory(arena, sizeof arena);
    void* a = heap.HeapAllocate(64);
    void* b = heap.HeapAllocate(64);
    // The first block starts at the arena's first byte, so no header sits in front of it.
    ASSERT_EQ(a, arena);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b, a);
    void* tail = heap.GlobalAllocate(100);
    ASSERT_NE(tail, nullptr);
    EXPECT_GT(tail, b);
    // Two 64-byte blocks give only 128 bytes, too few for the 200 asked next, so the free space
    // behind b has to join them.
    heap.HeapDeallocate(a);
    heap.HeapDeallocate(b);
    // Both freed blocks merged with the rest: the front is taken again.
    EXPECT_EQ(heap.HeapAllocate(200), arena);
    void* ex = heap.HeapAllocateEx(8);
    ASSERT_NE(ex, nullptr);
    heap.HeapDeallocateEx(ex);
    heap.DetachMemory();
    EXPECT_EQ(heap.HeapAllocate(8), nullptr);
}

// ---- CVMutex ---------------------------------------------------------------

TEST(CVMutex, OwnerLocksRecursivelyAndOthersWaitForLastUnlock) {
    CVMutex m;
    ASSERT_EQ(m.Create(nullptr), &m);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m.Lock(CVMutex::kInfinite), 1);
    EXPECT_EQ(m.GetHandle(), 3);
    std::atomic<int> got{-1};
    // Tries the lock from a second thread, because the owner's own Lock(0) would succeed by
    // recursion. The join makes the result final before it is read.
    auto tryOther = [&] {
        std::thread t([&] {
            got = m.Lock(0);
            if (got == 1) m.Unlock();
        });
        t.join();
        return got.load();
    };
    // Two unlocks bring the depth from 3 to 1, so the other thread is still refused. Only the
    // third one lets it in.
    m.Unlock();
    m.Unlock();
    EXPECT_EQ(tryOther(), 0);
    m.Unlock();
    EXPECT_EQ(m.GetHandle(), 0);
    EXPECT_EQ(tryOther(), 1);
}

TEST(CVMutex, UnlockOnFreeLockStaysFree) {
    CVMutex m;
    // Unlocking a free lock reports success and must not push the depth below zero.
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.GetHandle(), 0);
    EXPECT_EQ(m.Lock(0), 1);
    m.Unlock();
}

TEST(CVMutex, TimedLockGivesUpAfterItsSleeps) {
    CVMutex m;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        m.Lock(CVMutex::kInfinite);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m.Unlock();
    });
    while (!held) std::this_thread::yield();
    auto t0 = std::chrono::steady_clock::now();
    // Waiting goes in 10 ms steps, so 25 ms rounds up to three of them; two would cover only 20.
    EXPECT_EQ(m.Lock(25), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(30));  // three 10 ms sleeps
    // Must come before the join, since the holder keeps the lock until it sees this flag.
    release = true;
    holder.join();
    EXPECT_EQ(m.Lock(500), 1);
    m.Unlock();
}

TEST(CVMutex, TimedLockSucceedsWhenFreedDuringTheWait) {
    CVMutex m;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        m.Lock(CVMutex::kInfinite);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        m.Unlock();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(m.Lock(500), 1);
    m.Unlock();
    holder.join();
}

TEST(CVMutex, NeverHeldByTwoThreads) {
    CVMutex m;
    // Plain variables on purpose of the check: the lock alone guards them, so a failure of
    // exclusion can show as two threads inside or as a total below 3 * 200 = 600.
    int inside = 0, maxInside = 0;
    long total = 0;
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            m.Lock(CVMutex::kInfinite);
            ++inside;
            if (inside > maxInside) maxInside = inside;
            ++total;
            --inside;
            m.Unlock();
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(total, 600);
}
