// The listener interface: the notify transaction as a client's listener sees
// it on the wire, the same-process shortcut, and listeners hosted by client
// processes that a service process (the listener hub) notifies.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "BinderTestEnv.h"
#include "ListenerHubProtocol.h"
#include "ipc/DrmServiceListenerProxy.h"
#include "ipc/IDrmServiceListener.h"

using namespace android;
using drm::DrmEventRecord;
using drm::IDrmServiceListener;

namespace {

// What a listener saw of one notification.
struct Seen {
    // Flags and leftover start at -1 because a correct notification has 0 in both, so a field left
    // unset can't pass for a good one.
    int32_t code = 0;
    int32_t flags = -1;
    int32_t tokenOk = 0;
    int32_t leftover = -1;  // bytes after the fields
    int32_t uniqueId = 0;
    int32_t type = 0;
    std::string message;

    bool operator==(const Seen& o) const {
        return code == o.code && flags == o.flags && tokenOk == o.tokenOk && leftover == o.leftover &&
               uniqueId == o.uniqueId && type == o.type && message == o.message;
    }
};

// gtest prints both sides of a failed EXPECT_EQ through this, also for elements of a vector of
// Seen.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{code " << s.code << ", flags " << s.flags << ", token " << s.tokenOk << ", leftover "
              << s.leftover << ", id " << s.uniqueId << ", type " << s.type << ", \"" << s.message << "\"}";
}

// The notification that WireListener should record for e: a two-way call (flags 0), a valid token
// and no bytes after the message.
Seen expectedFor(const DrmEventRecord& e) {
    Seen s;
    s.code = IDrmServiceListener::DRM_LISTENER_NOTIFY;
    s.flags = 0;
    s.tokenOk = 1;
    s.leftover = 0;
    s.uniqueId = e.GetUniqueId();
    s.type = e.GetType();
    // The size is passed along so that a message with a NUL inside is compared in full, not cut at
    // the NUL.
    s.message.assign(e.GetMessage().string(), e.GetMessage().size());
    return s;
}

// What the test listeners answer, so that each answer names its event.
int32_t answerFor(int32_t uniqueId, int32_t type) {
    // Unsigned arithmetic makes overflow wrap instead of being undefined. Id 77 with type 1002
    // gives 77 * 31 + 1002 = 3389; id 77 with INT32_MAX passes the top of the range and wraps to
    // -2147481262.
    return static_cast<int32_t>(static_cast<uint32_t>(uniqueId) * 31u + static_cast<uint32_t>(type));
}

// Edge cases for each field: zero, negative and extreme integers, an empty message, a newline with
// a two-byte UTF-8 character, an embedded NUL and 3000 bytes. The NUL case needs its explicit
// length of 10, since a plain C string would end after "nul". The across-process test also counts
// on no listener being registered under these ids.
const std::vector<DrmEventRecord>& events() {
    static const std::vector<DrmEventRecord> kEvents = {
        DrmEventRecord(1, 1002, String8("rights installed")),
        DrmEventRecord(4096, 0, String8("")),
        DrmEventRecord(8191, -3, String8("line one\nline two \xc3\xbc")),
        DrmEventRecord(0, INT32_MIN, String8("nul\0inside", 10)),
        DrmEventRecord(-1, INT32_MAX, String8(std::string(3000, 'm').c_str())),
    };
    return kEvents;
}

// A pipe may accept only part of the data, so this goes on from where the last write stopped. A
// length of 0 succeeds without a call, which covers empty messages.
bool writeAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads len bytes, waiting at most 10 s for each part.
bool readAll(int fd, void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        pollfd pfd{fd, POLLIN, 0};
        // A timeout and a poll error both give up, so a client that hangs fails the test rather
        // than blocking it forever.
        if (::poll(&pfd, 1, 10000) <= 0) return false;
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: the writer has gone before sending all len bytes.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Writes seven int32_t in host byte order, then the message bytes without a terminator. Both ends
// of the pipe run this same program, so no conversion is needed. The order must match readSeen.
bool writeSeen(int fd, const Seen& s) {
    const int32_t head[] = {s.code, s.flags, s.tokenOk, s.leftover, s.uniqueId, s.type,
                            static_cast<int32_t>(s.message.size())};
    return writeAll(fd, head, sizeof head) && writeAll(fd, s.message.data(), s.message.size());
}

bool readSeen(int fd, Seen* s) {
    int32_t head[7];
    // A negative length is refused here because the cast to size_t below would turn it into a huge
    // allocation.
    if (!readAll(fd, head, sizeof head) || head[6] < 0) return false;
    s->code = head[0];
    s->flags = head[1];
    s->tokenOk = head[2];
    s->leftover = head[3];
    s->uniqueId = head[4];
    s->type = head[5];
    // The string gets its final size first and is then filled in place.
    s->message.assign(static_cast<size_t>(head[6]), '\0');
    return readAll(fd, &s->message[0], s->message.size());
}

// A client's listener written from the wire form alone, not from our
// interface classes. Each notification is kept, and also written to reportFd
// when one is given.
class WireListener : public BBinder {
public:
    explicit WireListener(int reportFd = -1) : mReportFd(reportFd) {}

    // Returns a copy made under the lock, since onTransact may be appending on a binder thread.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> g(mLock);
        return mSeen;
    }

protected:
    // Reads the fields in wire order and records whatever it finds. A bad token is noted in
    // tokenOk rather than refused, so the test can show everything that differed.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        Seen s;
        s.code = static_cast<int32_t>(code);
        s.flags = static_cast<int32_t>(flags);
        s.tokenOk = data.enforceInterface(String16("drm.IDrmServiceListener")) ? 1 : 0;
        s.uniqueId = data.readInt32();
        s.type = data.readInt32();
        const String8 message = data.readString8();
        s.message.assign(message.string(), message.size());
        // Has to follow the last field read, as dataAvail counts the bytes not yet consumed.
        s.leftover = static_cast<int32_t>(data.dataAvail());
        {
            std::lock_guard<std::mutex> g(mLock);
            mSeen.push_back(s);
        }
        // The report is written before the transaction returns, so once the notifier has its
        // answer the record is already in the pipe. The tests rely on this order.
        if (mReportFd >= 0) writeSeen(mReportFd, s);
        if (reply != nullptr) reply->writeInt32(answerFor(s.uniqueId, s.type));
        return NO_ERROR;
    }

private:
    const int mReportFd;
    std::mutex mLock;
    std::vector<Seen> mSeen;
};

// A listener living in the caller's process.
class LocalListener : public BnInterface<IDrmServiceListener> {
public:
    int32_t Notify(const DrmEventRecord& event) override {
        // The two counters tell the paths apart: direct rises with each Notify call, transactions
        // with each call that comes in through the binder interface.
        ++direct;
        lastMessage = event.GetMessage().string();
        return answerFor(event.GetUniqueId(), event.GetType());
    }
    std::atomic<int> direct{0};
    std::atomic<int> transactions{0};
    std::string lastMessage;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        ++transactions;
        return BBinder::onTransact(code, data, reply, flags);
    }
};

// ---- in one process ----------------------------------------------------------

TEST(DrmServiceListener, ProxyNotifiesWithTokenUniqueIdTypeAndMessageAndAnswersTheReply) {
    const sp<WireListener> wire = new WireListener();
    // WireListener offers no local interface for the descriptor, so asInterface has to wrap it in
    // a proxy even though it lives in this process.
    const sp<IDrmServiceListener> listener = IDrmServiceListener::asInterface(wire);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(dynamic_cast<drm::DrmServiceListenerProxy*>(listener.get()), nullptr);
    EXPECT_EQ(IInterface::asBinder(listener).get(), static_cast<IBinder*>(wire.get()));

    std::vector<Seen> want;
    for (const DrmEventRecord& e : events()) {
        // The binder is local, so onTransact runs on this thread inside Notify and the record is
        // complete before the next event.
        EXPECT_EQ(listener->Notify(e), answerFor(e.GetUniqueId(), e.GetType()));
        want.push_back(expectedFor(e));
    }
    EXPECT_EQ(wire->seen(), want);
    EXPECT_EQ(listener->getInterfaceDescriptor(), String16("drm.IDrmServiceListener"));
}

TEST(DrmServiceListener, ListenerOfTheSameProcessIsCalledWithoutATransaction) {
    const sp<LocalListener> local = new LocalListener();

    // Directly, and after travelling through a parcel as a received binder.
    Parcel parcel;
    parcel.writeStrongBinder(sp<IBinder>(local));
    parcel.setDataPosition(0);
    // A parcel carries a binder of the same process as a reference to the object itself, so both
    // entries should lead back to local. One Notify for each makes the direct count 2.
    for (const sp<IBinder>& binder : {sp<IBinder>(local), parcel.readStrongBinder()}) {
        const sp<IDrmServiceListener> listener = IDrmServiceListener::asInterface(binder);
        EXPECT_EQ(listener.get(), static_cast<IDrmServiceListener*>(local.get()));
        EXPECT_EQ(listener->Notify(DrmEventRecord(12, 3, String8("direct"))), answerFor(12, 3));
    }
    EXPECT_EQ(local->direct.load(), 2);
    EXPECT_EQ(local->transactions.load(), 0);
    EXPECT_EQ(local->lastMessage, "direct");
}

TEST(DrmServiceListener, NullBinderGivesNoListener) {
    EXPECT_EQ(IDrmServiceListener::asInterface(nullptr), nullptr);
    Parcel parcel;
    parcel.writeStrongBinder(nullptr);
    parcel.setDataPosition(0);
    // A null binder survives the trip through the parcel as null, so a listener can be taken away
    // over the wire.
    EXPECT_EQ(IDrmServiceListener::asInterface(parcel.readStrongBinder()), nullptr);
    // A proxy made over nothing answers 0 instead of crashing.
    const sp<IDrmServiceListener> orphan = new drm::DrmServiceListenerProxy(nullptr);
    EXPECT_EQ(orphan->Notify(DrmEventRecord(1, 1, String8("x"))), 0);
}

// ---- across processes --------------------------------------------------------

binder_test::Env gEnv;

class DrmListenerAcrossProcesses : public ::testing::Test {
protected:
    // One hub serves the whole suite and keeps its registrations from test to test. Each test
    // therefore uses unique ids of its own: 77, then 5 and 4101, then 900 and 901.
    static void SetUpTestSuite() {
        gEnv.start();
        gEnv.startService({LISTENER_HUB_PATH}, hub::kServiceName);
    }
    static void TearDownTestSuite() { gEnv.stopAll(); }
};

sp<IBinder> hubService() { return defaultServiceManager()->getService(String16(hub::kServiceName)); }

// The parcel order of token, id, binder is the order in which the hub reads. *kind is taken from
// the reply whatever the status, so it means something only when NO_ERROR is returned.
status_t setListener(int32_t uniqueId, const sp<IBinder>& listener, int32_t* kind) {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(String16(hub::kDescriptor));
    data.writeInt32(uniqueId);
    data.writeStrongBinder(listener);
    const status_t err = hubService()->transact(hub::SET_LISTENER, data, &reply);
    *kind = reply.readInt32();
    return err;
}

// Asks the hub to notify; answers whether a listener was there, and its answer.
bool fire(const DrmEventRecord& e, int32_t* answer) {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(String16(hub::kDescriptor));
    data.writeInt32(e.GetUniqueId());
    data.writeInt32(e.GetType());
    data.writeString8(e.GetMessage());
    // A failed call to the hub also gives false, and leaves *answer as it was.
    if (hubService()->transact(hub::FIRE, data, &reply) != NO_ERROR) return false;
    // When no listener was found the reply ends after this integer, and the next read yields 0.
    const bool delivered = reply.readInt32() == 1;
    *answer = reply.readInt32();
    return delivered;
}

// A client process (uid 10001) that hosts a WireListener and registers it
// with the hub under uniqueId. It reports the kind the hub answered, then
// every notification, on its report pipe; on its command pipe 'n' makes it
// register a null binder (acknowledged with one byte), 'q' ends it.
struct ListenerClient {
    // Above 0 only while a child is running; the destructor goes by this to decide whether to
    // kill.
    pid_t pid = -1;
    int report = -1;
    int command = -1;

    bool start(int32_t uniqueId) {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return false;
        pid = fork();
        // Each side closes the pipe ends it doesn't use. If the child kept the write end of its
        // own command pipe, its read could never see end of file.
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            // _exit leaves without running the static destructors and exit handlers copied from
            // the test process.
            _exit(run(uniqueId, up[1], down[0]));
        }
        ::close(up[1]);
        ::close(down[0]);
        report = up[0];
        command = down[1];
        return pid > 0;
    }

    // Runs in the child. Each failing step has its own exit status, 10 to 14, which finish() hands
    // to the test.
    static int run(int32_t uniqueId, int reportFd, int commandFd) {
        if (!binder_test::becomeUid(10001)) return 10;
        const sp<WireListener> listener = new WireListener(reportFd);
        int32_t kind = -1;
        if (setListener(uniqueId, listener, &kind) != NO_ERROR) return 11;
        // Sent only after the hub has answered, so a parent that has read the kind knows that the
        // listener is registered and may fire.
        if (!writeAll(reportFd, &kind, sizeof kind)) return 12;
        for (;;) {
            char c = 0;
            // The hub's notifications arrive on the binder threads meanwhile.
            const ssize_t n = ::read(commandFd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // End of file counts as 'q', so the client also ends when nobody holds the command
            // pipe open any more.
            if (n <= 0 || c == 'q') return 0;
            if (c == 'n') {
                if (setListener(uniqueId, nullptr, &kind) != NO_ERROR) return 13;
                // The acknowledgement is the new kind as a whole int32_t, so the parent has to
                // read sizeof kind bytes.
                if (!writeAll(reportFd, &kind, sizeof kind)) return 14;
            }
        }
    }

    bool send(char c) { return writeAll(command, &c, 1); }

    // Ends the client and answers its exit status.
    int finish() {
        send('q');
        int status = 0;
        // A client killed by a signal has no exit status and is answered as -1, which none of the
        // codes of run() can equal.
        const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status);
        ::close(report);
        ::close(command);
        // The child has been waited for, so the destructor must not signal this pid, which may by
        // now belong to another process.
        pid = -1;
        return ok ? WEXITSTATUS(status) : -1;
    }

    // Covers a test that a failed ASSERT ended before finish(): the client is killed and reaped
    // rather than left running.
    ~ListenerClient() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(DrmListenerAcrossProcesses, ClientsListenerGetsEachEventAndItsAnswerComesBack) {
    ListenerClient client;
    ASSERT_TRUE(client.start(77));
    int32_t kind = -1;
    // Waits for the registration; firing earlier could find no listener.
    ASSERT_TRUE(readAll(client.report, &kind, sizeof kind));
    EXPECT_EQ(kind, hub::PROXY);

    for (const DrmEventRecord& e : events()) {
        // Each event goes to the listener of unique id 77; the rest are dropped.
        const DrmEventRecord forClient(77, e.GetType(), e.GetMessage());
        int32_t answer = 0;
        ASSERT_TRUE(fire(forClient, &answer));
        EXPECT_EQ(answer, answerFor(77, e.GetType()));
        Seen seen;
        ASSERT_TRUE(readSeen(client.report, &seen));
        EXPECT_EQ(seen, expectedFor(forClient));
        if (e.GetUniqueId() != 77) {
            // Nothing is registered under the event's own id, so the hub must report that it was
            // not delivered.
            EXPECT_FALSE(fire(e, &answer)) << e.GetUniqueId();
        }
    }

    // A null binder takes the registration away: nothing reaches the client.
    ASSERT_TRUE(client.send('n'));
    // Firing before this acknowledgement could still reach the old registration.
    ASSERT_TRUE(readAll(client.report, &kind, sizeof kind));
    EXPECT_EQ(kind, hub::NONE);
    int32_t answer = 0;
    EXPECT_FALSE(fire(DrmEventRecord(77, 1, String8("after removal")), &answer));
    pollfd pfd{client.report, POLLIN, 0};
    // No waiting is needed: a listener writes its report before the hub answers, so a wrong
    // delivery would already be readable.
    EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "the removed listener was notified";

    EXPECT_EQ(client.finish(), 0);
}

TEST_F(DrmListenerAcrossProcesses, TwoClientsEachHearOnlyTheirOwnUniqueId) {
    ListenerClient first;
    ListenerClient second;
    ASSERT_TRUE(first.start(5));
    ASSERT_TRUE(second.start(4101));
    int32_t kind = -1;
    ASSERT_TRUE(readAll(first.report, &kind, sizeof kind));
    ASSERT_TRUE(readAll(second.report, &kind, sizeof kind));

    int32_t answer = 0;
    // Both clients are registered by now, and the second is notified first, so a mix-up of ids
    // would show in the answers and in the reports.
    ASSERT_TRUE(fire(DrmEventRecord(4101, 2, String8("to second")), &answer));
    EXPECT_EQ(answer, answerFor(4101, 2));
    ASSERT_TRUE(fire(DrmEventRecord(5, 1, String8("to first")), &answer));
    EXPECT_EQ(answer, answerFor(5, 1));

    Seen seen;
    ASSERT_TRUE(readSeen(first.report, &seen));
    EXPECT_EQ(seen, expectedFor(DrmEventRecord(5, 1, String8("to first"))));
    ASSERT_TRUE(readSeen(second.report, &seen));
    EXPECT_EQ(seen, expectedFor(DrmEventRecord(4101, 2, String8("to second"))));
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);
}

TEST_F(DrmListenerAcrossProcesses, ListenerWhoseProcessDiedAnswersZeroAndTheNotifierGoesOn) {
    ListenerClient client;
    ASSERT_TRUE(client.start(900));
    int32_t kind = -1;
    ASSERT_TRUE(readAll(client.report, &kind, sizeof kind));
    // finish() returns after the process has ended, without a removal sent to the hub, which
    // therefore still holds a proxy for id 900.
    ASSERT_EQ(client.finish(), 0);

    int32_t answer = -1;
    // The entry still exists, so this counts as delivered although nobody receives it. Starting
    // answer at -1 shows that the 0 came from the reply.
    EXPECT_TRUE(fire(DrmEventRecord(900, 1, String8("nobody home")), &answer));
    EXPECT_EQ(answer, 0);
    // The hub still serves.
    EXPECT_FALSE(fire(DrmEventRecord(901, 1, String8("")), &answer));
}

}  // namespace
