/*
 * Tests the manager core directly, without binder: the caller is passed as plain data, so one
 * process can play several clients. Two test plug-ins record the calls they get in a trace file,
 * and counting its lines shows whether a request reached an engine or was stopped before it. The
 * tests cover routing, ownership of ids and sessions, limits per uid, event delivery, and
 * reclaiming after a death. The process watch is tested on its own with real child processes, and
 * a last test runs sessions on several threads during installation.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <binder/IInterface.h>

#include "PluginFolders.h"
#include "core/DrmManagerCore.h"
#include "core/DrmProcessWatch.h"

namespace drm {
namespace {

// These pids need not exist, since the core only compares them. Owner and stranger differ in uid
// as well as pid, so they share neither holdings nor limits.
const DrmCaller kOwner{10001, 4242};
const DrmCaller kStranger{10002, 4343};
const DrmCaller kSystem{1000, 100};

// Alpha serves "application/x-alpha" and ".alp", beta "application/x-beta"
// and ".bet"; each says it can handle a path that holds its own name.
class Core : public PluginFolders {
protected:
    // Must come before the first core() call, which loads the folder's plug-ins once.
    void withPlugins() {
        place(PLUGIN_ALPHA_PATH, system, "alpha.so");
        place(PLUGIN_BETA_PATH, system, "beta.so");
    }
    DrmManagerCore& core() {
        if (!mCore) {
            // The last argument is the listener deadline in milliseconds.
            mCore.reset(new DrmManagerCore(DefaultPluginDirectories(), getuid(), 500));
            mCore->LoadAllPlugins();
        }
        return *mCore;
    }
    int count(const std::string& line) const {
        int n = 0;
        // The comparison adds 1 for a line that is equal as a whole, so "alpha CanHandle 3" does
        // not count "alpha CanHandle 30".
        for (const std::string& l : trace()) n += l == line;
        return n;
    }
    void TearDown() override {
        // The core goes first, while the plug-in files and the trace variable it was started with
        // are still there.
        mCore.reset();
        PluginFolders::TearDown();
    }
    std::unique_ptr<DrmManagerCore> mCore;
};

// A listener in this process that keeps the messages it gets. Delivery comes from another thread
// than the test's, hence the lock and the waiting in await.
class RecordingListener : public android::BnInterface<IDrmServiceListener> {
public:
    int32_t Notify(const DrmEventRecord& event) override {
        // Called before the lock is taken and before the message is stored. A callback may thus
        // block or call back into the core while received() still answers, and an event stuck in
        // it does not count as received.
        if (onEvent) onEvent();
        std::lock_guard<std::mutex> lock(mLock);
        messages.push_back(event.GetMessage().string());
        return 0;
    }
    size_t received() {
        std::lock_guard<std::mutex> lock(mLock);
        return messages.size();
    }
    // Waits up to two seconds for n events.
    bool await(size_t n) {
        for (int i = 0; i < 200 && received() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return received() >= n;
    }
    std::function<void()> onEvent;
    std::vector<std::string> messages;

private:
    std::mutex mLock;
};

// No plug-in is placed, so what comes back is each operation's own answer for "nobody serves
// this".
TEST_F(Core, DefaultsWithoutPlugins) {
    DrmManagerCore& c = core();
    const String8 path("/sdcard/a.alp");
    EXPECT_EQ(c.GetConstraints(1, path, 1), nullptr);
    EXPECT_EQ(c.GetMetadata(1, path), nullptr);
    EXPECT_EQ(c.CheckRightsStatus(1, path, 1), 1);
    EXPECT_EQ(c.GetObjectType(1, path, String8()), 0);
    DrmRightsRecord rights(DrmDataBuffer(), String8("application/x-alpha"), String8(), String8());
    EXPECT_EQ(c.SaveRights(1, rights, String8(), path), -2000);
    EXPECT_EQ(c.RemoveRights(1, path), -2000);
    EXPECT_EQ(c.GetOriginalMimeType(1, path), String8(""));
    EXPECT_FALSE(c.CanHandle(1, path, String8("application/x-alpha")));
    EXPECT_EQ(c.OpenConvertSession(kOwner, 1, String8("application/x-alpha")), -1);
    EXPECT_EQ(c.OpenDecryptSessionFd(kOwner, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(c.OpenDecryptSessionUri(kOwner, 1, "file:///a"), nullptr);
    EXPECT_EQ(c.RemoveAllRights(kSystem, 1), -2000);
    // Starts at a value other than 0 to show that the call itself clears it.
    int32_t n = 5;
    DrmPluginSupportInfo* infos = nullptr;
    EXPECT_EQ(c.GetAllSupportInfo(1, &n, &infos), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(infos, nullptr);
}

// A mime type that is given decides alone; without one the path's extension decides. The cases
// vary letter case, unknown extensions and missing ones.
TEST_F(Core, RoutesByMimeTypeAndByExtension) {
    withPlugins();
    DrmManagerCore& c = core();
    const struct {
        const char* path;
        const char* mime;
        bool canHandle;
    } cases[] = {
        {"", "application/x-alpha", true},
        {"", "APPLICATION/X-BETA", true},
        {"", "application/x-none", false},
        {"/sdcard/alpha.ALP", "", true},
        {"/sdcard/beta.bet", "", true},
        {"/sdcard/other.alp", "", false},
        {"/sdcard/beta.xyz", "", true},  // any engine is asked for an unknown extension
        {"/sdcard/beta", "", false},
        {"/sdcard/x.alp", "application/x-alpha", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + k.mime);
        EXPECT_EQ(c.CanHandle(3, String8(k.path), String8(k.mime)), k.canHandle);
    }
    // The sum is 1 for alpha.ALP, 2 each for beta.bet, other.alp and beta.xyz, and 1 for x.alp,
    // where the mime type picks alpha alone. Without a mime type alpha is asked first, then beta,
    // stopping at the first yes. The path without an extension adds none.
    EXPECT_EQ(count("alpha CanHandle 3") + count("beta CanHandle 3"), 8)
        << "an empty path never reaches an engine";
    EXPECT_EQ(c.GetObjectType(3, String8("/sdcard/alpha.alp"), String8()), 1);
    // The extension would lead to alpha, but the unknown mime type wins and nobody is asked.
    EXPECT_EQ(c.GetObjectType(3, String8("/sdcard/alpha.alp"), String8("text/none")), 0);
    EXPECT_EQ(c.GetOriginalMimeType(3, String8("/sdcard/beta.BET")), String8("application/x-beta"));
    int32_t n = 0;
    DrmPluginSupportInfo* infos = nullptr;
    EXPECT_EQ(c.GetAllSupportInfo(3, &n, &infos), 0);
    ASSERT_EQ(n, 2);
    // The array belongs to the caller and was made with new[].
    delete[] infos;
}

TEST_F(Core, UniqueIdsAreBoundedAndBelongToTheirCaller) {
    DrmManagerCore& c = core();
    std::set<int32_t> seen;
    // The system uid has no limit of its own: it can fill the table.
    for (int i = 0; i < 4096; ++i) {
        const int32_t id = c.AllocateUniqueId(kSystem, false);
        ASSERT_GE(id, 0);
        ASSERT_LE(id, 4095);
        // insert answers false for a number seen before, so 4096 successes within 0 to 4095 mean
        // that each id was given exactly once.
        ASSERT_TRUE(seen.insert(id).second);
    }
    EXPECT_EQ(c.AllocateUniqueId(kSystem, false), -1) << "a full table must not spin";
    // Plain ids end at 4095, which is 0xfff, so bit 0x1000 marks a native one. The native id is
    // still granted although the plain ones are used up.
    const int32_t native = c.AllocateUniqueId(kOwner, true);
    EXPECT_EQ(native & 0x1000, 0x1000);

    // A release by a process that does not hold the id is ignored without an answer, so ownership
    // is asked for afterwards.
    c.ReleaseUniqueId(kStranger, native);
    EXPECT_TRUE(c.OwnsUniqueId(kOwner, native));
    EXPECT_EQ(c.SetListener(kStranger, native, new RecordingListener()), -1);
    c.ReleaseUniqueId(kOwner, native);
    EXPECT_FALSE(c.OwnsUniqueId(kOwner, native));
}

TEST_F(Core, DecryptSessionsBelongToTheirOpener) {
    withPlugins();
    DrmManagerCore& c = core();
    const int32_t id = c.AllocateUniqueId(kOwner, false);
    DrmDecryptHandle* first = c.OpenDecryptSessionUri(kOwner, id, "file:///a");
    DrmDecryptHandle* second = c.OpenDecryptSessionUri(kOwner, id, "file:///b");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->decryptId, second->decryptId);
    // Two sessions opened in a row must not simply get 1 and 2, which another process could work
    // out.
    EXPECT_FALSE(first->decryptId == 1 && second->decryptId == 2) << "session ids must not be a count";

    // The input is the expected text with each byte combined by exclusive or with 0x5a, and alpha
    // undoes that: 'a' is 0x61, which becomes 0x3b here and 0x61 again after Decrypt.
    char in[4] = {'a' ^ 0x5a, 'b' ^ 0x5a, 'c' ^ 0x5a, 'd' ^ 0x5a};
    char out[4] = {};
    DrmDataBuffer input(in, 4), output(out, 4);
    DrmDataBuffer* outp = &output;
    EXPECT_EQ(c.Decrypt(kStranger, id, first, 1, &input, &outp, nullptr), -2000);
    EXPECT_EQ(c.ReadDecrypted(kStranger, id, first, out, 4, 0), -1);
    EXPECT_EQ(c.CloseDecryptSession(kStranger, id, first), -2000);
    // The refusals came from the core: the engine saw no Decrypt for this id.
    EXPECT_EQ(count("alpha Decrypt " + std::to_string(id)), 0);

    EXPECT_EQ(c.Decrypt(kOwner, id, first, 1, &input, &outp, nullptr), 0);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(c.ReadDecrypted(kOwner, id, first, out, 4, 1), 4);
    EXPECT_EQ(c.CloseDecryptSession(kOwner, id, first), 0);
    // A handle of the test's own carries the session id past the close, because the original
    // handle is not touched again once it is closed. Reading with it must fail by the id alone.
    DrmDecryptHandle stale;
    stale.decryptId = second->decryptId;
    EXPECT_EQ(c.CloseDecryptSession(kOwner, id, second), 0);
    EXPECT_EQ(c.ReadDecrypted(kOwner, id, &stale, out, 4, 0), -1);
}

TEST_F(Core, ConvertSessionsBelongToTheirOpenerAndCloseOnce) {
    withPlugins();
    DrmManagerCore& c = core();
    const int32_t convertId = c.OpenConvertSession(kOwner, 1, String8("application/x-beta"));
    ASSERT_GT(convertId, 0);
    EXPECT_EQ(c.CloseConvertSession(kStranger, 1, convertId), nullptr);
    EXPECT_EQ(count("beta CloseConvertSession 1"), 0);
    // Beta answers null for a close, just as the core does for a refusal, so the return values
    // cannot tell the three calls apart. The trace can: no line after the stranger's attempt, and
    // one after the owner's two.
    EXPECT_EQ(c.CloseConvertSession(kOwner, 1, convertId), nullptr);
    EXPECT_EQ(c.CloseConvertSession(kOwner, 1, convertId), nullptr);
    EXPECT_EQ(count("beta CloseConvertSession 1"), 1) << "the session ends even on a null answer";
}

TEST_F(Core, RemoveAllRightsNeedsTheSystemUid) {
    withPlugins();
    DrmManagerCore& c = core();
    EXPECT_EQ(c.RemoveAllRights(kOwner, 1), -2000);
    EXPECT_EQ(count("alpha RemoveAllRights 1"), 0);
    EXPECT_EQ(c.RemoveAllRights(kSystem, 1), 0);
    // Uid 0 passes like the system uid, so the trace ends with two lines, one for each accepted
    // call.
    EXPECT_EQ(c.RemoveAllRights(DrmCaller{0, 1}, 1), 0);
    EXPECT_EQ(count("alpha RemoveAllRights 1"), 2);
}

TEST_F(Core, EventsReachOnlyTheirListenerAndMayCallBack) {
    withPlugins();
    DrmManagerCore& c = core();
    const int32_t mine = c.AllocateUniqueId(kOwner, false);
    const int32_t theirs = c.AllocateUniqueId(kStranger, false);
    c.AttachClient(kOwner, mine);
    c.AttachClient(kStranger, theirs);
    android::sp<RecordingListener> myListener = new RecordingListener();
    android::sp<RecordingListener> theirListener = new RecordingListener();
    // A handler that calls back into the core while its event is delivered.
    myListener->onEvent = [&] {
        int32_t n = 0;
        DrmPluginSupportInfo* infos = nullptr;
        c.GetAllSupportInfo(mine, &n, &infos);
        delete[] infos;
        // Setting a listener from inside a delivery would deadlock if the core held the listener
        // table's lock while notifying.
        c.SetListener(kOwner, mine, myListener);
    };
    ASSERT_EQ(c.SetListener(kOwner, mine, myListener), 0);
    ASSERT_EQ(c.SetListener(kStranger, theirs, theirListener), 0);

    DrmInfoRecord info(1, DrmDataBuffer(), String8("application/x-alpha"));
    // Beta and alpha answer null for some calls even when they act; here the event is the proof
    // that alpha processed the info.
    EXPECT_EQ(c.ProcessInfo(mine, &info), nullptr);
    ASSERT_TRUE(myListener->await(1));
    EXPECT_EQ(myListener->messages[0], "alpha");
    // Leaves time for a wrongly addressed event to arrive before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(theirListener->received(), 0u);
}

TEST_F(Core, ADeadCallersIdsAndSessionsAreReclaimed) {
    withPlugins();
    DrmManagerCore& c = core();
    const int32_t id = c.AllocateUniqueId(kOwner, false);
    c.AttachClient(kOwner, id);
    android::sp<RecordingListener> listener = new RecordingListener();
    c.SetListener(kOwner, id, listener);
    DrmDecryptHandle* handle = c.OpenDecryptSessionUri(kOwner, id, "file:///a");
    ASSERT_NE(handle, nullptr);
    const int32_t convertId = c.OpenConvertSession(kOwner, id, String8("application/x-beta"));
    ASSERT_GT(convertId, 0);
    const int32_t other = c.AllocateUniqueId(kStranger, false);

    // Called directly, in place of the process watch that would report the death. The stranger's
    // id is there to show that only the dead caller's holdings go.
    c.ReclaimCaller(kOwner);
    EXPECT_FALSE(c.OwnsUniqueId(kOwner, id));
    EXPECT_TRUE(c.OwnsUniqueId(kStranger, other));
    // Both engines are told to end their sessions, and alpha that the client is gone, each once
    // and under the dead client's id.
    EXPECT_EQ(count("alpha CloseDecryptSession " + std::to_string(id)), 1);
    EXPECT_EQ(count("beta CloseConvertSession " + std::to_string(id)), 1);
    EXPECT_EQ(count("alpha TerminateClient " + std::to_string(id)), 1);
    char buf[4];
    EXPECT_EQ(c.ReadDecrypted(kOwner, id, handle, buf, 4, 0), -1);
    // Reclaiming ends the session but leaves the handle object to the one who received it, so the
    // test frees it.
    delete handle;
    // One strong reference is left, the test's own.
    EXPECT_EQ(listener->getStrongCount(), 1) << "the core let go of the listener";
}

// What one uid holds is bounded, for each kind on its own; another uid, and
// root and system, are not held back by it.
TEST_F(Core, EachUidHoldsAtMostItsLimit) {
    withPlugins();
    DrmManagerCore& c = core();
    const DrmCaller sameUid{kOwner.uid, kOwner.pid + 1};
    std::vector<int32_t> ids;
    // Takes ids until one is refused, native and plain by turns starting with native, so the limit
    // is shown to cover both sorts together.
    for (int32_t id; (id = c.AllocateUniqueId(kOwner, ids.size() % 2 == 0)) >= 0;) ids.push_back(id);
    EXPECT_EQ(ids.size(), static_cast<size_t>(DrmManagerCore::kMaxIdsPerUid));
    EXPECT_EQ(c.AllocateUniqueId(sameUid, false), -1) << "the limit is the uid's, not the process's";
    EXPECT_GE(c.AllocateUniqueId(kStranger, false), 0);
    for (const DrmCaller& exempt : {kSystem, DrmCaller{0, 1}}) {
        // The loop runs once more than the limit allows, so an exempt uid must get past the number
        // at which others stop.
        for (int i = 0; i <= DrmManagerCore::kMaxIdsPerUid; ++i) ASSERT_GE(c.AllocateUniqueId(exempt, false), 0);
    }
    c.ReleaseUniqueId(kOwner, ids.back());
    EXPECT_GE(c.AllocateUniqueId(sameUid, false), 0) << "a released id makes room";

    std::vector<DrmDecryptHandle*> handles;
    for (DrmDecryptHandle* h; (h = c.OpenDecryptSessionUri(kOwner, ids[0], "file:///a")) != nullptr;) {
        handles.push_back(h);
    }
    EXPECT_EQ(handles.size(), static_cast<size_t>(DrmManagerCore::kMaxSessionsPerUid));
    // The core opens a session under id 1 without asking who holds the id; that check is made with
    // OwnsUniqueId by the service in front of it.
    DrmDecryptHandle* theirs = c.OpenDecryptSessionUri(kStranger, 1, "file:///a");
    EXPECT_NE(theirs, nullptr);
    delete theirs;
    // The session just closed is replaced at once, so the uid is back at its limit and the vector
    // holds open handles only.
    EXPECT_EQ(c.CloseDecryptSession(kOwner, ids[0], handles.back()), 0);
    handles.back() = c.OpenDecryptSessionUri(kOwner, ids[0], "file:///a");
    EXPECT_NE(handles.back(), nullptr) << "a closed session makes room";
    for (DrmDecryptHandle* h : handles) delete h;

    // Deleting the handles did not go through CloseDecryptSession, so the decrypt sessions still
    // count. Convert sessions reach their full number all the same, because the two kinds are
    // counted apart.
    int converts = 0;
    while (c.OpenConvertSession(kOwner, ids[0], String8("application/x-beta")) > 0) ++converts;
    EXPECT_EQ(converts, DrmManagerCore::kMaxSessionsPerUid);
    EXPECT_GT(c.OpenConvertSession(kStranger, 1, String8("application/x-beta")), 0);
}

// The observer hears of a process when it comes to hold its first id or
// session and again when it holds nothing, however it let go.
TEST_F(Core, HoldingsAreReportedPerProcess) {
    withPlugins();
    struct Recorder : DrmHoldingsObserver {
        void Holding(const DrmCaller& c) override { calls.push_back("holding " + std::to_string(c.pid)); }
        void NotHolding(const DrmCaller& c) override { calls.push_back("free " + std::to_string(c.pid)); }
        std::vector<std::string> calls;
    } recorder;
    DrmManagerCore& c = core();
    // Set before the first allocation, so that no holding goes unreported.
    c.SetHoldingsObserver(&recorder);
    const int32_t first = c.AllocateUniqueId(kOwner, false);
    const int32_t second = c.AllocateUniqueId(kOwner, true);
    DrmDecryptHandle* handle = c.OpenDecryptSessionUri(kOwner, first, "file:///a");
    ASSERT_NE(handle, nullptr);
    // Both ids go while the session stays open, so "free 4242" may appear only after the close
    // that follows.
    c.ReleaseUniqueId(kOwner, first);
    c.ReleaseUniqueId(kOwner, second);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"holding 4242"}) << "the session is still held";
    EXPECT_EQ(c.CloseDecryptSession(kOwner, first, handle), 0);
    c.AllocateUniqueId(kStranger, false);
    c.OpenConvertSession(kStranger, 1, String8("application/x-beta"));
    c.ReclaimCaller(kStranger);
    // The second reclaim finds nothing held and must not report "free 4343" again.
    c.ReclaimCaller(kStranger);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"holding 4242", "free 4242", "holding 4343", "free 4343"}));
    // The recorder lives on this test's stack, while the core lives until TearDown, so the core
    // must let go of it here.
    c.SetHoldingsObserver(nullptr);
}

// A listener that does not answer keeps only its own events waiting: the
// others' are delivered meanwhile, and its own queue keeps the newest.
TEST_F(Core, AStuckListenerDelaysOnlyItselfAndDropsItsOldest) {
    DrmManagerCore& c = core();
    const int32_t stuck = c.AllocateUniqueId(kOwner, false);
    const int32_t other = c.AllocateUniqueId(kStranger, false);
    std::mutex gate;
    // The test holds the gate, so the stuck listener's callback blocks on it inside its first
    // delivery until the test unlocks it.
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> entered{false};
    android::sp<RecordingListener> stuckListener = new RecordingListener();
    stuckListener->onEvent = [&] {
        entered = true;
        std::lock_guard<std::mutex> wait(gate);
    };
    android::sp<RecordingListener> otherListener = new RecordingListener();
    ASSERT_EQ(c.SetListener(kOwner, stuck, stuckListener), 0);
    ASSERT_EQ(c.SetListener(kStranger, other, otherListener), 0);

    c.OnInfo(DrmEventRecord(stuck, 1, String8("0")));
    // Waits until event "0" is being delivered and has left the queue. If it were still queued, it
    // would take a place and the count of dropped events would not be certain.
    for (int i = 0; i < 200 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(entered);
    // Counts event "0" as well, so 99 more are raised while the listener is stuck.
    const int raised = 100;
    for (int i = 1; i < raised; ++i) c.OnInfo(DrmEventRecord(stuck, 1, String8(std::to_string(i).c_str())));
    c.OnInfo(DrmEventRecord(other, 1, String8("other")));
    EXPECT_TRUE(otherListener->await(1)) << "held up by another listener";
    EXPECT_EQ(stuckListener->received(), 0u);
    const size_t kept = DrmManagerCore::kMaxQueuedEvents;
    // Of the 99 waiting events the queue keeps the newest. If it held 10, for example, 89 would be
    // dropped and "90" to "99" kept.
    EXPECT_EQ(c.DroppedEvents(stuck), static_cast<uint64_t>(raised - 1 - kept));

    closed.unlock();
    // One event was in delivery and the rest were queued, so 1 + kept arrive. The pause after it
    // would let a surplus event show itself.
    ASSERT_TRUE(stuckListener->await(1 + kept));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> expected{"0"};
    // Starts at the oldest event that was kept, so the comparison checks order as well as number.
    for (size_t i = raised - kept; i < static_cast<size_t>(raised); ++i) expected.push_back(std::to_string(i));
    std::lock_guard<std::mutex> lock(gate);
    EXPECT_EQ(stuckListener->messages, expected);
}

// A released id may soon name another client: its listener goes with it.
TEST_F(Core, ReleasingAnIdDropsItsListener) {
    DrmManagerCore& c = core();
    const int32_t id = c.AllocateUniqueId(kOwner, false);
    android::sp<RecordingListener> listener = new RecordingListener();
    ASSERT_EQ(c.SetListener(kOwner, id, listener), 0);
    c.ReleaseUniqueId(kOwner, id);
    // A count of 1 is the test's own reference.
    EXPECT_EQ(listener->getStrongCount(), 1) << "the core let go of the listener";
}

// A child that waits for a byte on a pipe and exits when the pipe closes.
struct Child {
    Child() {
        if (pipe(gate) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            // The child must close its copy of the writing end, or its own read would never see
            // the pipe close.
            close(gate[1]);
            char c;
            // read answers 0 when the pipe closes, which becomes the exit status. _exit skips the
            // exit handlers and buffered output that the child inherited from the test process.
            _exit(static_cast<int>(read(gate[0], &c, 1)));
        }
        close(gate[0]);
    }
    // May be called twice, as the destructor does after an explicit end: the descriptor is closed
    // once, and a second waitpid fails at once. After the first call the child is reaped and its
    // pid names no process.
    void end() {
        if (gate[1] >= 0) close(gate[1]);
        gate[1] = -1;
        waitpid(pid, nullptr, 0);
    }
    ~Child() { end(); }
    int gate[2];
    pid_t pid;
};

TEST(DrmProcessWatch, ReportsEachWatchedProcessOnceWhenItEnds) {
    // A child made later inherits the open writing ends of earlier ones, so "unwatched" keeps the
    // pipe of "watched" open. The later child must therefore end first, or end() would wait
    // forever. Destruction in reverse order keeps to this.
    Child watched, unwatched;
    Child gone;
    gone.end();
    // Declared before the watch, and so destroyed after it, because the watch's callback uses both
    // the lock and the list.
    std::mutex lock;
    std::vector<pid_t> died;
    DrmProcessWatch watch([&](const DrmCaller& caller) {
        std::lock_guard<std::mutex> g(lock);
        died.push_back(caller.pid);
    });
    // Answers a copy made under the lock, so the test can compare it while the callback may still
    // add to the list.
    const auto deaths = [&] {
        std::lock_guard<std::mutex> g(lock);
        return died;
    };
    watch.Watch(DrmCaller{10001, watched.pid});
    // Watching the same process again adds nothing, hence the count of 2 for three calls.
    watch.Watch(DrmCaller{10001, watched.pid});
    watch.Watch(DrmCaller{10001, unwatched.pid});
    EXPECT_EQ(watch.WatchedCount(), 2u);
    watch.Unwatch(DrmCaller{10001, unwatched.pid});
    watch.Watch(DrmCaller{10002, gone.pid});  // reaped already: reported at once
    for (int i = 0; i < 500 && deaths().size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(deaths(), std::vector<pid_t>{gone.pid});

    // Its death must go unreported, because it was unwatched. It also has to come before
    // watched.end(), which would otherwise hang on the inherited pipe end.
    unwatched.end();
    watched.end();
    for (int i = 0; i < 500 && deaths().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Time for a second report, or one for the unwatched child, to turn up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(deaths(), (std::vector<pid_t>{gone.pid, watched.pid}));
    EXPECT_EQ(watch.WatchedCount(), 0u);
}

// Sessions opened, used and closed on several threads while plug-ins are
// installed: the plug-in tables have one lock.
TEST_F(Core, SessionsDuringInstallation) {
    withPlugins();
    std::vector<std::string> extra;
    for (int i = 0; i < 6; ++i) extra.push_back(place(PLUGIN_BETA_PATH, system, "extra" + std::to_string(i)));
    unsetenv("DRM_TEST_TRACE");
    // Made here, before the threads start, because core() creates the core on first use without a
    // lock.
    DrmManagerCore& c = core();
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            // Each thread is its own uid, so they do not share a limit, and closing the sessions
            // in each round keeps one thread from reaching it.
            const DrmCaller me{static_cast<uid_t>(10100 + t), 5000 + t};
            const int32_t id = c.AllocateUniqueId(me, false);
            for (int i = 0; i < 50; ++i) {
                DrmDecryptHandle* h = c.OpenDecryptSessionUri(me, id, "file:///x");
                if (h == nullptr) {
                    // Failures are counted and checked once at the end, since a thread may meet
                    // them at any time during the installation.
                    ++failures;
                    continue;
                }
                char buf[8];
                if (c.ReadDecrypted(me, id, h, buf, 8, 0) != 8) ++failures;
                if (c.CloseDecryptSession(me, id, h) != 0) ++failures;
                // Refused for these uids. The answer is ignored, as the call only adds to the
                // traffic.
                c.RemoveAllRights(me, id);
                const int32_t cid = c.OpenConvertSession(me, id, String8("application/x-beta"));
                // The caller owns the record that a close answers, and deleting null does nothing.
                delete c.CloseConvertSession(me, id, cid);
            }
        });
    }
    // Runs on the test's thread while the clients work, so the plug-in tables grow under their
    // open sessions.
    for (const std::string& path : extra) c.InstallPlugin(kSystem, 1, String8(path.c_str()));
    // All clients are joined before the count is read and before their captured references end.
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace drm
