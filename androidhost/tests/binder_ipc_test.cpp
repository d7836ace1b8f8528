// Binder IPC between real processes: a service manager and echo services run
// as their own programs; clients are this process or forked children (some
// under other uids).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IInterface.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "BinderTestEnv.h"
#include "EchoProtocol.h"
#include "RawPeer.h"
#include "Wire.h"

using namespace android;
using binder_test::runInChild;
using binder_test::waitFor;

namespace {

binder_test::Env gEnv;

// The tests share one manager and one echo service, so whatever the service keeps (death count,
// appended list, barrier count) carries over from test to test. Tests that count either read a
// starting value first or are the only user of that state.
class BinderIpc : public ::testing::Test {
protected:
    // The steps depend on each other: the folder must exist before the table is written into it,
    // and the variable must be set before startService so that the service's process inherits it.
    static void SetUpTestSuite() {
        gEnv.start();
        const std::string table = gEnv.dir + "/permissions.table";
        FILE* f = std::fopen(table.c_str(), "w");
        // Uid 10001 gets these two permissions and no other uid has a row.
        // PermissionsComeFromTheTableForTheCallersUid takes its expected values from here, so the
        // two change together.
        std::fputs("# uid permission...\n10001 android.permission.DUMP androidhost.permission.OTHER\n", f);
        std::fclose(f);
        // chmod is not cut down by the umask as the mode of a new file is, so processes under
        // other uids can read the table.
        chmod(table.c_str(), 0644);
        setenv("ANDROIDHOST_PERMISSIONS", table.c_str(), 1);
        gEnv.startService({ECHO_SERVICE_PATH, echo::kServiceName}, echo::kServiceName);
    }
    static void TearDownTestSuite() { gEnv.stopAll(); }

    static sp<IBinder> echoService() {
        return defaultServiceManager()->getService(String16(echo::kServiceName));
    }

    static void token(Parcel& p) { p.writeInterfaceToken(String16(echo::kDescriptor)); }

    // A two-way call with only the token and an optional int.
    static status_t call(const sp<IBinder>& b, uint32_t code, Parcel* reply) {
        Parcel data;
        token(data);
        return b->transact(code, data, reply);
    }
};

// The object a client hosts for CALLBACK and WATCH; it answers with twice the int it was sent. It
// checks no interface token, so callers write the bare int. The fields are atomic because calls
// may come in on runtime threads while the test thread reads.
class Listener : public BBinder {
public:
    std::atomic<int> calls{0};
    // Starts at a value other than root's 0, so a callback that never came cannot pass for one
    // made by the root service.
    std::atomic<uid_t> lastUid{12345};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != echo::LISTENER_NOTIFY) return BBinder::onTransact(code, data, reply, flags);
        ++calls;
        lastUid = IPCThreadState::self()->getCallingUid();
        const int32_t doubled = data.readInt32() * 2;
        if (reply != nullptr) reply->writeInt32(doubled);
        return NO_ERROR;
    }
};

class Recipient : public IBinder::DeathRecipient {
public:
    std::atomic<int> deaths{0};
    wp<IBinder> who;
    void binderDied(const wp<IBinder>& w) override {
        // who is set before deaths goes up, so a test that has seen the new count can read who.
        // Swapped, the test could read it too early or while it is being written.
        who = w;
        ++deaths;
    }
};

// The values are written in the order the ECHO case reads them, and the answer is read in that
// order again. A field added on one side needs its match at the same place on the other, or the
// later reads are off.
TEST_F(BinderIpc, EchoRoundTripsEveryParcelType) {
    const sp<IBinder> svc = echoService();
    ASSERT_NE(svc, nullptr);
    ASSERT_NE(svc->remoteBinder(), nullptr);

    char path[] = "/tmp/ahfdXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // With its name gone the file lives only as long as a descriptor is open, so an assertion that
    // returns early leaves nothing in /tmp.
    unlink(path);
    const sp<IBinder> local = new Listener();
    const uint8_t raw[5] = {0, 1, 0xFE, 0xFF, 7};

    Parcel data;
    Parcel reply;
    token(data);
    data.writeInt32(-123456789);
    data.writeUint32(0xFEDCBA98u);
    data.writeInt64(INT64_MIN + 5);
    data.writeUint64(0x0123456789ABCDEFull);
    data.writeFloat(1.5f);
    data.writeDouble(-2.25e100);
    data.writeBool(true);
    data.writeCString("c string");
    // The length counts bytes: 6 for the start up to and including the space, 2 for each accented
    // letter and 1 for the t make 11.
    data.writeString8(String8("8-bit \xC3\xA9t\xC3\xA9", 11));
    // U+1F600 takes two UTF-16 units, so this string also covers a surrogate pair.
    data.writeString16(String16(u"utf-16 \u00e9\U0001F600"));
    data.writeInt32(5);
    data.write(raw, sizeof raw);
    data.writeStrongBinder(local);
    data.writeFileDescriptor(fd);
    ASSERT_EQ(svc->transact(echo::ECHO, data, &reply), NO_ERROR);

    EXPECT_EQ(reply.readInt32(), -123456789);
    EXPECT_EQ(reply.readUint32(), 0xFEDCBA98u);
    EXPECT_EQ(reply.readInt64(), INT64_MIN + 5);
    EXPECT_EQ(reply.readUint64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(reply.readFloat(), 1.5f);
    EXPECT_EQ(reply.readDouble(), -2.25e100);
    EXPECT_TRUE(reply.readBool());
    EXPECT_STREQ(reply.readCString(), "c string");
    EXPECT_EQ(reply.readString8(), String8("8-bit \xC3\xA9t\xC3\xA9", 11));
    EXPECT_EQ(reply.readString16(), String16(u"utf-16 \u00e9\U0001F600"));
    ASSERT_EQ(reply.readInt32(), 5);
    const void* back = reply.readInplace(5);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, raw, 5), 0);
    // Our own binder comes back as the very object, not a proxy.
    EXPECT_EQ(reply.readStrongBinder().get(), local.get());
    const int fdBack = reply.readFileDescriptor();
    ASSERT_GE(fdBack, 0);
    // A different number with the same inode below means that a descriptor for the same file came
    // back, not the bare number.
    EXPECT_NE(fdBack, fd);
    struct stat a, b;
    ASSERT_EQ(fstat(fd, &a), 0);
    ASSERT_EQ(fstat(fdBack, &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(reply.dataAvail(), 0u);
    close(fd);
}

TEST_F(BinderIpc, CallerIdentityComesFromTheConnection) {
    struct Case {
        uid_t uid;
    } cases[] = {{0}, {1000}, {10001}, {10077}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        // Each uid gets its own child, since a process that has dropped root cannot take it back.
        // A failed gtest check in a child would not reach this process, so the lambda returns a
        // different number for each step that can fail, and 0 for success.
        const int rc = runInChild([&] {
            if (!binder_test::becomeUid(c.uid)) return 10;
            Parcel reply;
            if (call(echoService(), echo::WHOAMI, &reply) != NO_ERROR) return 11;
            // getpid runs in the child, so the service must have seen the child's pid and not that
            // of the process it was forked from.
            if (reply.readInt32() != getpid()) return 12;
            if (static_cast<uid_t>(reply.readInt32()) != c.uid) return 13;
            return 0;
        });
        EXPECT_EQ(rc, 0);
    }
    // Outside a transaction a thread is its own caller.
    EXPECT_EQ(IPCThreadState::self()->getCallingPid(), getpid());
    EXPECT_EQ(IPCThreadState::self()->getCallingUid(), getuid());
}

TEST_F(BinderIpc, IdentityFollowsAUidChangeWithinTheProcess) {
    // Connections made as root must not carry root's identity once the
    // process has dropped to another uid.
    const int rc = runInChild([] {
        // This call connects while the process is still root; without it the second call would
        // have no older connection to wrongly reuse.
        Parcel first;
        if (call(echoService(), echo::WHOAMI, &first) != NO_ERROR) return 10;
        first.readInt32();
        if (first.readInt32() != 0) return 11;
        if (!binder_test::becomeUid(10003)) return 12;
        Parcel second;
        if (call(echoService(), echo::WHOAMI, &second) != NO_ERROR) return 13;
        second.readInt32();
        return second.readInt32() == 10003 ? 0 : 14;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(BinderIpc, FileDescriptorsPassBothWays) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "hello fd", 8), 8);
    // READ_FD reads to end of file. With this write end left open in the test, the service would
    // wait for more and the call would not return.
    close(p[1]);
    struct stat pipeStat;
    ASSERT_EQ(fstat(p[0], &pipeStat), 0);
    {
        Parcel data;
        Parcel reply;
        token(data);
        // true hands p[0] to the parcel, which closes it when the inner block ends.
        data.writeFileDescriptor(p[0], true);
        ASSERT_EQ(echoService()->transact(echo::READ_FD, data, &reply), NO_ERROR);
        EXPECT_EQ(reply.readString8(), String8("hello fd"));
    }
    // The parcel owned the read end and closed it (the runtime's own threads
    // may have taken the number since).
    struct stat now;
    EXPECT_TRUE(fstat(p[0], &now) != 0 || now.st_ino != pipeStat.st_ino);

    Parcel data;
    Parcel reply;
    token(data);
    data.writeString8(String8("made by the service"));
    ASSERT_EQ(echoService()->transact(echo::OPEN_FD, data, &reply), NO_ERROR);
    const int fd = reply.readFileDescriptor();
    ASSERT_GE(fd, 0);
    char buf[64] = {};
    // The 19 bytes are the whole text, read from its start because the service moved the offset,
    // which this descriptor shares, back to 0.
    ASSERT_EQ(read(fd, buf, sizeof buf - 1), 19);
    EXPECT_STREQ(buf, "made by the service");
}

TEST_F(BinderIpc, LargeRequestsAndRepliesArriveWhole) {
    // Near the frame limit each way: written and read in many pieces.
    std::string big(1800u << 10, '\0');
    // 7919 % 26 is 15, so the text runs a, p, e, t and repeats only after 26 bytes. Losing a piece
    // of 4096 bytes would shift the pattern by 14 places and fail the compare.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
    Parcel data;
    Parcel reply;
    token(data);
    data.writeString8(String8(big.data(), big.size()));
    ASSERT_EQ(echoService()->transact(echo::OPEN_FD, data, &reply), NO_ERROR);
    const int fd = reply.readFileDescriptor();
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), big.size());

    Parcel back;
    Parcel text;
    token(back);
    back.writeFileDescriptor(fd);
    ASSERT_EQ(echoService()->transact(echo::READ_FD, back, &text), NO_ERROR);
    const String8 got = text.readString8();
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(std::memcmp(got.string(), big.data(), big.size()), 0);

    // Beyond the limit a request is refused before it is sent.
    Parcel huge;
    Parcel none;
    token(huge);
    huge.writeString8(String8(std::string(3u << 20, 'x').c_str()));
    EXPECT_EQ(echoService()->transact(echo::OPEN_FD, huge, &none), BAD_VALUE);
    EXPECT_EQ(echoService()->pingBinder(), NO_ERROR);
}

TEST_F(BinderIpc, ServiceCallsBackAListenerTheClientHosts) {
    // From this process and from a child of another uid.
    const sp<Listener> listener = new Listener();
    Parcel data;
    Parcel reply;
    token(data);
    data.writeStrongBinder(listener);
    data.writeInt32(21);
    // This thread is still waiting in transact when the callback arrives, so the process has to
    // serve an incoming call in the middle of its own. The reply holds the callback's status, then
    // its answer, 21 * 2 = 42.
    ASSERT_EQ(echoService()->transact(echo::CALLBACK, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), 42);
    EXPECT_EQ(listener->calls.load(), 1);
    // The service process is the caller of the callback.
    EXPECT_EQ(listener->lastUid.load(), 0u);

    // fork copies only the calling thread, so no pool thread of the parent exists in the child,
    // and the callback has to be served by what the child's runtime sets up itself.
    const int rc = runInChild([] {
        if (!binder_test::becomeUid(10005)) return 10;
        const sp<Listener> l = new Listener();
        Parcel d;
        Parcel r;
        token(d);
        d.writeStrongBinder(l);
        d.writeInt32(-4);
        if (echoService()->transact(echo::CALLBACK, d, &r) != NO_ERROR) return 11;
        // The || fixes the order of the two reads: status first, then the answer, -4 * 2 = -8.
        if (r.readInt32() != NO_ERROR || r.readInt32() != -8) return 12;
        return l->calls.load() == 1 ? 0 : 13;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(BinderIpc, ServiceIsToldWhenAClientDies) {
    Parcel before;
    ASSERT_EQ(call(echoService(), echo::DEATHS, &before), NO_ERROR);
    // The count runs for the life of the service, so only the increase tells something about this
    // child.
    const int deathsBefore = before.readInt32();

    const int rc = runInChild([] {
        if (!binder_test::becomeUid(10009)) return 10;
        const sp<Listener> l = new Listener();
        Parcel d;
        Parcel r;
        token(d);
        d.writeStrongBinder(l);
        if (echoService()->transact(echo::WATCH, d, &r) != NO_ERROR) return 11;
        return r.readInt32() == NO_ERROR ? 0 : 12;
    });
    ASSERT_EQ(rc, 0);
    // The notice travels on its own after the child has gone, so the count is asked for again
    // until it arrives.
    EXPECT_TRUE(waitFor([&] {
        Parcel r;
        return call(echoService(), echo::DEATHS, &r) == NO_ERROR && r.readInt32() == deathsBefore + 1;
    }));
}

TEST_F(BinderIpc, ClientIsToldWhenAServiceDiesAndTheManagerDropsIt) {
    const std::string name = "androidhost.test.mortal";
    pid_t pid = gEnv.startService({ECHO_SERVICE_PATH, name}, name);
    const sp<IBinder> svc = defaultServiceManager()->getService(String16(name.c_str()));
    ASSERT_NE(svc, nullptr);
    const sp<Recipient> r = new Recipient();
    ASSERT_EQ(svc->linkToDeath(r), NO_ERROR);
    EXPECT_TRUE(svc->isBinderAlive());

    kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return r->deaths.load() == 1; }));
    EXPECT_EQ(r->who.promote().get(), svc.get());
    EXPECT_FALSE(svc->isBinderAlive());
    Parcel reply;
    EXPECT_EQ(call(svc, echo::WHOAMI, &reply), DEAD_OBJECT);
    // Linking to a dead object is refused rather than answered with a late notice; the check below
    // that deaths is still 1 relies on this too.
    EXPECT_EQ(svc->linkToDeath(r), DEAD_OBJECT);
    // The manager learns of the death separately from this process, so the name may stay known a
    // moment longer.
    EXPECT_TRUE(waitFor([&] { return defaultServiceManager()->checkService(String16(name.c_str())) == nullptr; }));
    EXPECT_EQ(r->deaths.load(), 1);
    waitpid(pid, nullptr, 0);
}

TEST_F(BinderIpc, UnlinkedRecipientHearsNothing) {
    const std::string name = "androidhost.test.mortal2";
    pid_t pid = gEnv.startService({ECHO_SERVICE_PATH, name}, name);
    const sp<IBinder> svc = defaultServiceManager()->getService(String16(name.c_str()));
    const sp<Recipient> kept = new Recipient();
    const sp<Recipient> dropped = new Recipient();
    ASSERT_EQ(svc->linkToDeath(kept), NO_ERROR);
    ASSERT_EQ(svc->linkToDeath(dropped, reinterpret_cast<void*>(7)), NO_ERROR);
    // The cookie is part of what names a link: 8 matches none, 7 is the one given above.
    EXPECT_EQ(svc->unlinkToDeath(dropped, reinterpret_cast<void*>(8)), NAME_NOT_FOUND);
    EXPECT_EQ(svc->unlinkToDeath(dropped, reinterpret_cast<void*>(7)), NO_ERROR);
    kill(pid, SIGKILL);
    // Waiting for kept first shows that the news has come in; without it, a zero in dropped could
    // just mean that it was too early.
    ASSERT_TRUE(waitFor([&] { return kept->deaths.load() == 1; }));
    EXPECT_EQ(dropped->deaths.load(), 0);
    waitpid(pid, nullptr, 0);
}

TEST_F(BinderIpc, ConcurrentClientsAreServedAtOnceByThePool) {
    // Each call waits inside the service until all are inside together:
    // only a pool that serves them at once lets them through.
    constexpr int kClients = 8;
    std::vector<pid_t> kids;
    for (int i = 0; i < kClients; ++i) {
        // This is a plain fork because runInChild waits for its child: the first client would sit
        // in the barrier alone.
        const pid_t pid = fork();
        if (pid == 0) {
            Parcel d;
            Parcel r;
            token(d);
            d.writeInt32(kClients);
            const status_t err = echoService()->transact(echo::BARRIER, d, &r);
            // _exit leaves without running the exit handlers copied from the parent. If the pool
            // is too small, the service's wait runs out, the answer is 0 and the child reports 1.
            _exit(err == NO_ERROR && r.readInt32() == 1 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(BinderIpc, OneWayCallsArriveInOrderWithoutAReply) {
    const sp<IBinder> svc = echoService();
    for (int32_t i = 0; i < 200; ++i) {
        Parcel d;
        token(d);
        d.writeInt32(i);
        // NO_ERROR only says that the call was sent, since there is no reply that could carry the
        // service's own result.
        ASSERT_EQ(svc->transact(echo::APPEND, d, nullptr, IBinder::FLAG_ONEWAY), NO_ERROR);
    }
    Parcel reply;
    // LIST is a two-way call sent after the 200 one-way calls, so finding all of them means they
    // ran before it. APPEND has no other user in the suite, which the count of 200 depends on.
    ASSERT_EQ(call(svc, echo::LIST, &reply), NO_ERROR);
    ASSERT_EQ(reply.readInt32(), 200);
    for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(reply.readInt32(), i);
}

TEST_F(BinderIpc, WrongTokenUnknownCodesAndTheDefaultHandler) {
    const sp<IBinder> svc = echoService();
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(String16("androidhost.test.INotEcho"));
    EXPECT_EQ(svc->transact(echo::WHOAMI, data, &reply), -1);
    // WHOAMI writes two ints when it runs, so an empty reply shows that the token was checked
    // before any work.
    EXPECT_EQ(reply.dataSize(), 0u);

    Parcel empty;
    // The empty parcel has no token, yet the answer is not -1: a code outside the echo range
    // reaches BBinder before the token check.
    EXPECT_EQ(svc->transact(0x4242, empty, &reply), UNKNOWN_TRANSACTION);
    EXPECT_EQ(svc->getInterfaceDescriptor(), String16(echo::kDescriptor));
    EXPECT_EQ(svc->pingBinder(), NO_ERROR);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Vector<String16> args;
    args.add(String16("a"));
    args.add(String16("b"));
    EXPECT_EQ(svc->dump(p[1], args), NO_ERROR);
    close(p[1]);
    char buf[64] = {};
    EXPECT_GT(read(p[0], buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "echo dump a b\n");
    close(p[0]);
}

TEST_F(BinderIpc, AShortDumpRequestGetsAQuickErrorFromEveryService) {
    // An fd word pair, a huge argument count and two bytes: no string can
    // be read from what is left.
    const sp<IBinder> manager = IInterface::asBinder(defaultServiceManager());
    for (const sp<IBinder>& target : {echoService(), manager}) {
        const int rc = binder_test::runInChildWithin(std::chrono::seconds(10), [&] {
            if (!binder_test::becomeUid(10001)) return 10;
            Parcel data;
            Parcel reply;
            data.writeInt32(0);
            data.writeInt32(0);
            // A reader that looped up to this count, 2147483647, without looking at what is left
            // could run past the 10 seconds the child is given.
            data.writeInt32(0x7FFFFFFF);
            data.writeInt32(0);
            // Four ints make 16 bytes; cutting to 14 leaves the descriptor pair (8), the count (4)
            // and half of the last int (2).
            data.setDataSize(14);
            if (target->transact(IBinder::DUMP_TRANSACTION, data, &reply) == NO_ERROR) return 11;
            return target->pingBinder() == NO_ERROR ? 0 : 12;
        });
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(echoService()->pingBinder(), NO_ERROR);
    EXPECT_FALSE(defaultServiceManager()->listServices().isEmpty());
}

TEST_F(BinderIpc, PermissionsComeFromTheTableForTheCallersUid) {
    struct Case {
        uid_t uid;
        const char* perm;
        int granted;
    } cases[] = {
        {10001, "android.permission.DUMP", 1},
        {10001, "androidhost.permission.OTHER", 1},
        {10001, "android.permission.INTERNET", 0},
        {10002, "android.permission.DUMP", 0},
        {0, "android.permission.DUMP", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.perm);
        const int rc = runInChild([&] {
            if (!binder_test::becomeUid(c.uid)) return 10;
            Parcel d;
            Parcel r;
            token(d);
            d.writeString16(String16(c.perm));
            if (echoService()->transact(echo::PERMISSION, d, &r) != NO_ERROR) return 11;
            // The answer 0 or 1 is the child's exit code itself, so the failures must use other
            // numbers, here 10 and 11.
            return r.readInt32();
        });
        EXPECT_EQ(rc, c.granted);
    }
}

TEST_F(BinderIpc, ServiceManagerRulesForRegistering) {
    const sp<IBinder> mine = new Listener();
    // An app uid may not register.
    EXPECT_EQ(runInChild([&] {
                  if (!binder_test::becomeUid(10001)) return 100;
                  return defaultServiceManager()->addService(String16("androidhost.test.app"), new Listener()) ==
                                 PERMISSION_DENIED
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("androidhost.test.app")), nullptr);

    // A system uid may; another system uid may not take the name over.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The name must stay registered while another uid tries to take it, and the manager drops the
    // names of dead processes. So this child lives on until the parent closes its end of go.
    const pid_t holder = fork();
    if (holder == 0) {
        // Were this copy of the write end left open, the read below would never see end of file.
        close(go[1]);
        if (!binder_test::becomeUid(1000)) _exit(10);
        if (defaultServiceManager()->addService(String16("androidhost.test.sys"), new Listener()) != NO_ERROR) {
            _exit(11);
        }
        char c;
        // Nothing is ever written to go: read returns 0 once the parent has closed its end, and
        // only an interrupting signal repeats it.
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(go[0]);
    ASSERT_TRUE(waitFor([] { return defaultServiceManager()->checkService(String16("androidhost.test.sys")) != nullptr; }));
    EXPECT_EQ(runInChild([] {
                  if (!binder_test::becomeUid(1001)) return 100;
                  return defaultServiceManager()->addService(String16("androidhost.test.sys"), new Listener()) ==
                                 PERMISSION_DENIED
                             ? 0
                             : 1;
              }),
              0);
    // This ends the holder's read and lets it exit; the uid 1001 child, which had a copy of this
    // end, is gone by now.
    close(go[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Bad requests.
    EXPECT_EQ(defaultServiceManager()->addService(String16(""), mine), BAD_VALUE);
    EXPECT_EQ(defaultServiceManager()->addService(String16("androidhost.test.null"), nullptr), BAD_VALUE);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("androidhost.test.none")), nullptr);
}

TEST_F(BinderIpc, ASameProcessServiceIsResolvedLocally) {
    const sp<Listener> mine = new Listener();
    ASSERT_EQ(defaultServiceManager()->addService(String16("androidhost.test.local"), mine), NO_ERROR);
    const sp<IBinder> got = defaultServiceManager()->getService(String16("androidhost.test.local"));
    // The lookup gives this process its own object back, not a proxy through which it would call
    // itself.
    ASSERT_EQ(got.get(), static_cast<IBinder*>(mine.get()));
    EXPECT_NE(got->localBinder(), nullptr);
    Parcel d;
    Parcel r;
    d.writeInt32(5);
    EXPECT_EQ(got->transact(echo::LISTENER_NOTIFY, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), 10);
    EXPECT_EQ(mine->lastUid.load(), getuid());
    Vector<String16> names = defaultServiceManager()->listServices();
    bool listed = false;
    for (size_t i = 0; i < names.size(); ++i) listed |= names[i] == String16("androidhost.test.local");
    EXPECT_TRUE(listed);

    // Another process gets a proxy that reaches this one.
    EXPECT_EQ(runInChild([] {
                  // The child has a copy of mine in its memory but must not get that copy: a
                  // non-null remoteBinder shows a proxy. The parent's runtime answers 8 * 2 = 16
                  // while its test thread waits for the child.
                  const sp<IBinder> b = defaultServiceManager()->getService(String16("androidhost.test.local"));
                  if (b == nullptr || b->remoteBinder() == nullptr) return 1;
                  Parcel dd;
                  Parcel rr;
                  dd.writeInt32(8);
                  return b->transact(echo::LISTENER_NOTIFY, dd, &rr) == NO_ERROR && rr.readInt32() == 16 ? 0 : 2;
              }),
              0);
}

// Raises a flag from its destructor, so a test can see when the last reference to an object it has
// let go of is gone.
class Tracked : public Listener {
public:
    explicit Tracked(std::atomic<bool>* gone) : mGone(gone) {}
    ~Tracked() override { *mGone = true; }

private:
    std::atomic<bool>* mGone;
};

TEST_F(BinderIpc, AnObjectHandedOutLivesWhileAPeerHoldsIt) {
    std::atomic<bool> tempGone{false};
    std::atomic<bool> keptGone{false};
    {
        // The service uses this one during the call only.
        sp<Tracked> temp = new Tracked(&tempGone);
        Parcel d;
        Parcel r;
        token(d);
        d.writeStrongBinder(temp);
        d.writeInt32(1);
        ASSERT_EQ(echoService()->transact(echo::CALLBACK, d, &r), NO_ERROR);
    }
    {
        // The service keeps this one.
        sp<Tracked> kept = new Tracked(&keptGone);
        Parcel d;
        Parcel r;
        token(d);
        d.writeStrongBinder(kept);
        ASSERT_EQ(echoService()->transact(echo::WATCH, d, &r), NO_ERROR);
    }
    // The service's release may arrive after the call has returned, hence the wait. Seeing it for
    // temp first gives the later check on kept its meaning: releases do come through.
    EXPECT_TRUE(waitFor([&] { return tempGone.load(); }));
    Parcel r;
    ASSERT_EQ(call(echoService(), echo::WHOAMI, &r), NO_ERROR);
    EXPECT_FALSE(keptGone.load());

    // A reference passed on by a holder (the service manager here) stays
    // good after those it was passed to have let theirs go.
    const sp<Listener> registered = new Listener();
    ASSERT_EQ(defaultServiceManager()->addService(String16("androidhost.test.kept"), registered), NO_ERROR);
    // The second round is the one that matters: the first child has given its reference back by
    // then, and the manager must still be able to hand out a working one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(runInChild([] {
                      sp<IBinder> b = defaultServiceManager()->getService(String16("androidhost.test.kept"));
                      if (b == nullptr) return 1;
                      Parcel dd;
                      Parcel rr;
                      dd.writeInt32(3);
                      const bool ok = b->transact(echo::LISTENER_NOTIFY, dd, &rr) == NO_ERROR && rr.readInt32() == 6;
                      b.clear();  // gives its reference back
                      return ok ? 0 : 2;
                  }),
                  0);
    }
    EXPECT_EQ(registered->calls.load(), 2);
}

// An interface written the platform's way, with the meta-interface macros.
class IAdder : public IInterface {
public:
    DECLARE_META_INTERFACE(Adder)
    virtual int32_t add(int32_t a, int32_t b) = 0;
    enum { ADD = IBinder::FIRST_CALL_TRANSACTION };
};

// The client side packs token, a and b in the order BnAdder::onTransact unpacks them. A call that
// fails gives -1 instead of a sum.
class BpAdder : public BpInterface<IAdder> {
public:
    explicit BpAdder(const sp<IBinder>& impl) : BpInterface<IAdder>(impl) {}
    int32_t add(int32_t a, int32_t b) override {
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(IAdder::getInterfaceDescriptor());
        data.writeInt32(a);
        data.writeInt32(b);
        if (remote()->transact(ADD, data, &reply) != NO_ERROR) return -1;
        return reply.readInt32();
    }
};

// This has to stand after BpAdder, because the asInterface it defines creates a BpAdder when the
// binder is not local.
IMPLEMENT_META_INTERFACE(Adder, "androidhost.test.IAdder")

class BnAdder : public BnInterface<IAdder> {
public:
    int32_t add(int32_t a, int32_t b) override { return a + b; }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != ADD) return BBinder::onTransact(code, data, reply, flags);
        if (!data.checkInterface(this)) return -1;
        // a is read in a statement of its own because the order in which function arguments are
        // evaluated is not fixed; two reads inside the call could swap.
        const int32_t a = data.readInt32();
        const int32_t sum = add(a, data.readInt32());
        if (reply != nullptr) reply->writeInt32(sum);
        return NO_ERROR;
    }
};

TEST_F(BinderIpc, InterfaceCastGivesTheLocalObjectOrAProxy) {
    const sp<BnAdder> impl = new BnAdder();
    const sp<IAdder> local = interface_cast<IAdder>(sp<IBinder>(impl));
    EXPECT_EQ(local.get(), static_cast<IAdder*>(impl.get()));
    EXPECT_EQ(IInterface::asBinder(local).get(), static_cast<IBinder*>(impl.get()));
    EXPECT_EQ(interface_cast<IAdder>(nullptr), nullptr);
    ASSERT_EQ(defaultServiceManager()->addService(String16("androidhost.test.adder"), impl), NO_ERROR);

    EXPECT_EQ(runInChild([] {
                  sp<IAdder> adder;
                  if (getService(String16("androidhost.test.adder"), &adder) != NO_ERROR) return 1;
                  // The child also has a copy of impl in memory, so this makes sure that add goes
                  // through a proxy to the parent.
                  if (IInterface::asBinder(adder)->remoteBinder() == nullptr) return 2;
                  if (adder->getInterfaceDescriptor() != String16("androidhost.test.IAdder")) return 3;
                  if (IInterface::asBinder(adder)->getInterfaceDescriptor() != String16("androidhost.test.IAdder")) {
                      return 4;
                  }
                  return adder->add(40, 2) == 42 ? 0 : 5;
              }),
              0);
}

// ---- malformed input ----------------------------------------------------------

int connectRaw(const std::string& endpoint) { return raw_peer::connectPath(gEnv.dir + "/" + endpoint); }

using raw_peer::frameBytes;

// Sends the bytes as they are on a fresh connection and waits for the service to answer or close.
// passFd stays with the caller.
void sendRaw(const std::string& endpoint, const std::vector<uint8_t>& bytes, int passFd = -1) {
    const int fd = connectRaw(endpoint);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
        raw_peer::sendWithFds(fd, bytes.data(), bytes.size(), passFd >= 0 ? std::vector<int>{passFd} : std::vector<int>{});
    }
    // Tells the service that no more will come; otherwise it could go on waiting for the rest of a
    // cut message.
    shutdown(fd, SHUT_WR);
    // Whatever comes back (a reply or the close), then go.
    char buf[512];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
}

TEST_F(BinderIpc, MalformedAndTruncatedMessagesLeaveTheServiceRunning) {
    const sp<IBinder> svc = echoService();
    BpBinder* bp = svc->remoteBinder();
    ASSERT_NE(bp, nullptr);
    const std::string ep = bp->endpoint();

    Parcel whoami;
    token(whoami);
    binder_host::Frame valid;
    valid.type = binder_host::kFrameTransaction;
    valid.code = echo::WHOAMI;
    valid.target = bp->token();
    const std::vector<uint8_t> data(whoami.data(), whoami.data() + whoami.dataSize());
    const std::vector<uint8_t> good = frameBytes(valid, data);

    // Takes the vector by value, so good stays whole for the next case. It writes x low byte
    // first: 9 at offset 4 becomes 09 00 00 00.
    auto put32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
        return v;
    };
    binder_host::Frame withFd = valid;
    binder_host::WireObject fdObj;
    fdObj.kind = binder_host::kWireFd;
    withFd.objects.push_back(fdObj);
    binder_host::Frame badName = valid;
    binder_host::WireObject nameObj;
    nameObj.kind = binder_host::kWireBinder;
    nameObj.endpoint = "ok";
    badName.objects.push_back(nameObj);
    // The name is changed in the finished bytes: its two characters stand 10 and 9 bytes from the
    // end, with 8 bytes of the frame after them.
    std::vector<uint8_t> traversal = frameBytes(badName, data);
    // Turn the endpoint name "ok" into "..".
    traversal[traversal.size() - 10] = '.';
    traversal[traversal.size() - 9] = '.';

    // The offsets given to put32 are places in the 48-byte header: 4 type, 8 code, 16 target, 28
    // data size, 32 object count, 44 the reserved word. A change to the header's layout moves
    // them, and the cases would then test something else.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"nothing", {}},
        {"garbage", {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"body cut short", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"data size beyond the limit", put32(good, 28, 0xFFFFFFF0u)},
        {"more objects than the table holds", put32(good, 32, 3)},
        {"unknown frame type", put32(good, 4, 9)},
        {"a reply sent to a service", put32(good, 4, binder_host::kFrameReply)},
        {"reserved word set", put32(good, 44, 1)},
        {"descriptor announced but not passed", frameBytes(withFd, data)},
        {"endpoint name leaving the folder", traversal},
        {"unknown target", put32(good, 16, 0x12345678)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sendRaw(ep, c.bytes);
        Parcel reply;
        // The normal client must get its answer after each bad message, which ties a failure to
        // the case that caused it.
        ASSERT_EQ(call(svc, echo::WHOAMI, &reply), NO_ERROR);
        EXPECT_EQ(reply.readInt32(), getpid());
    }

    // A descriptor that the header does not announce is dropped with the
    // connection.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    sendRaw(ep, good, p[0]);
    close(p[0]);
    close(p[1]);

    // Mutated copies of a valid message, each on its own connection.
    std::mt19937 rng(20261221);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> m = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        // Keep the call a quick one whatever else changed.
        m = put32(m, 8, echo::WHOAMI);
        // About one message in four is cut, to a length from 0 to one less than the whole. The cut
        // comes last because put32 writes bytes 8 to 11 and needs them to exist.
        if (rng() % 4 == 0) m.resize(rng() % m.size());
        sendRaw(ep, m);
    }
    Parcel reply;
    ASSERT_EQ(call(svc, echo::WHOAMI, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), getpid());
}

// However a caller's requests reach the socket (many in one write, one cut
// across writes, one with descriptors and the next right behind it, the end
// of the connection behind the last), each is answered, in order.
TEST_F(BinderIpc, RequestsComingTogetherOrInPiecesAreAllAnswered) {
    const sp<IBinder> svc = echoService();
    BpBinder* bp = svc->remoteBinder();
    ASSERT_NE(bp, nullptr);
    const std::string ep = bp->endpoint();

    // Requests to an object that is not there: a reply of a header alone,
    // whatever the data; 16 bytes of data make a 64-byte frame.
    const std::vector<uint8_t> data(16, 0x5a);
    // The code serves as a serial number: the service sends it back in the reply, which lets the
    // test check the order.
    auto request = [&](uint32_t code, bool withFd) {
        binder_host::Frame f;
        f.type = binder_host::kFrameTransaction;
        f.code = code;
        f.target = 0x5eed5eed5eed;
        if (withFd) {
            binder_host::WireObject o;
            o.kind = binder_host::kWireFd;
            f.objects.push_back(o);
        }
        return frameBytes(f, data);
    };
    // One send of the frames for codes [from, to), with a descriptor on the
    // first when asked, and then the first cut bytes of the next frame.
    auto sends = [&](uint32_t from, uint32_t to, bool fd = false, size_t cut = 0) {
        std::vector<uint8_t> bytes;
        for (uint32_t code = from; code < to; ++code) {
            const std::vector<uint8_t> one = request(code, fd && code == from);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        if (cut > 0) {
            const std::vector<uint8_t> next = request(to, false);
            bytes.insert(bytes.end(), next.begin(), next.begin() + cut);
        }
        return bytes;
    };
    // The frame for code past its first cut bytes.
    auto rest = [&](uint32_t code, size_t cut) {
        const std::vector<uint8_t> whole = request(code, false);
        return std::vector<uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end());
    };
    struct Step {
        std::vector<uint8_t> bytes;
        bool withFd;
        uint32_t answered;  // replies expected after this step, in all
    };
    // A frame is 48 + 16 = 64 bytes, so 64 of them make 4096. In the cut case the first write
    // holds frame 0 and 30 bytes of frame 1, so one reply is due; the other 34 bytes bring the
    // total to 2. The descriptor case expects 0 after its first step, so the next frames go out
    // without waiting for a reply.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool endAfter;
    } cases[] = {
        {"one frame", {{sends(0, 1), false, 1}}, false},
        // 64 frames fill a read of 4096 bytes to the last byte.
        {"a read's worth of frames", {{sends(0, 64), false, 64}}, false},
        {"more than a read's worth", {{sends(0, 200), false, 200}}, false},
        {"a frame cut across two writes",
         {{sends(0, 1, false, 30), false, 1}, {rest(1, 30), false, 2}},
         false},
        {"descriptors, then a frame right behind", {{sends(0, 1, true), true, 0}, {sends(1, 3), false, 3}}, false},
        {"frames and the end of the connection together", {{sends(0, 3), false, 3}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectRaw(ep);
        ASSERT_GE(fd, 0);
        binder_host::Connection conn;
        conn.fd = fd;
        uint32_t next = 0;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        for (const Step& s : c.steps) {
            const std::vector<int> fds = s.withFd ? std::vector<int>{p[0]} : std::vector<int>{};
            ASSERT_TRUE(raw_peer::sendWithFds(fd, s.bytes.data(), s.bytes.size(), fds));
            // Comparing addresses finds the last step. Shutting down right behind the send lets
            // the end arrive with frames still unanswered, and their replies must come all the
            // same.
            if (&s == &c.steps.back() && c.endAfter) shutdown(fd, SHUT_WR);
            for (; next < s.answered; ++next) {
                binder_host::Frame reply;
                // The limit of 10 seconds turns a swallowed request into a failure instead of a
                // hang.
                ASSERT_EQ(binder_host::readFrame(conn, &reply, binder_host::nowMs() + 10000), binder_host::IoResult::Ok)
                    << "reply " << next;
                EXPECT_EQ(reply.type, binder_host::kFrameReply);
                EXPECT_EQ(reply.code, next);
                EXPECT_EQ(reply.status, DEAD_OBJECT);
                binder_host::closeFds(reply.fds);
            }
        }
        close(p[0]);
        close(p[1]);
        if (c.endAfter) {
            binder_host::Frame none;
            // After the last reply that is due comes only the close, so no request was answered
            // twice.
            EXPECT_EQ(binder_host::readFrame(conn, &none, binder_host::nowMs() + 10000), binder_host::IoResult::Eof);
        }
    }
    Parcel reply;
    ASSERT_EQ(call(svc, echo::WHOAMI, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), getpid());
}

}  // namespace
