// mirelagent as a real daemon: a service manager and the agent run as their
// own programs, and every request comes from a forked client process, most
// of them under another uid.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "BinderTestEnv.h"
#include "MiscPartition.h"

using namespace android;

namespace {

// setresuid reads -1 as "leave unchanged", so the value can't clash with a uid that a test wants
// to switch to.
constexpr uid_t kAsIs = static_cast<uid_t>(-1);

// What a client saw: the transaction's status and the reply's int, if any.
struct Outcome {
    // The starting values are ones no test expects, so a client that dies before reporting can't
    // pass for a real answer: 12345 is neither a status nor a reply used here, and no parcel has
    // size -1.
    int32_t status = 12345;
    int32_t replySize = -1;
    int32_t reply = 12345;
    String16 descriptor;
};

// One transaction from a forked client, run as uid unless kAsIs.
Outcome request(uid_t uid, const char* token, uint32_t code = 1) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The switch comes before the service lookup, so both the lookup and the transaction run
        // under the requested uid.
        if (uid != kAsIs && !binder_test::becomeUid(uid)) _exit(10);
        sp<IBinder> agent = defaultServiceManager()->getService(String16("MiscAgent"));
        if (agent == nullptr) _exit(11);
        Parcel data;
        Parcel reply;
        data.writeInterfaceToken(String16(token));
        // Braced initialisers are evaluated left to right, so transact has filled the reply before
        // its size is taken.
        int32_t out[3] = {agent->transact(code, data, &reply), static_cast<int32_t>(reply.dataSize()), 0};
        if (code == IBinder::INTERFACE_TRANSACTION) {
            const String8 d(reply.readString16());
            // For the descriptor query the third int is the length of the text that follows, 9 for
            // "MiscAgent", which tells the parent how much more to read.
            out[2] = static_cast<int32_t>(d.size());
            if (write(fds[1], out, sizeof out) != sizeof out || write(fds[1], d.string(), d.size()) < 0) _exit(12);
        } else {
            // An empty reply also gives 0 here, so a rejected call and a refused caller differ in
            // replySize: 0 against 4.
            out[2] = reply.dataSize() >= 4 ? reply.readInt32() : 0;
            if (write(fds[1], out, sizeof out) != sizeof out) _exit(12);
        }
        // _exit keeps the child from running the test program's exit handlers or flushing output
        // buffers copied by the fork.
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would wait forever when the child
    // exits without writing.
    close(fds[1]);
    Outcome o;
    int32_t in[3];
    if (read(fds[0], in, sizeof in) == sizeof in) {
        o.status = in[0];
        o.replySize = in[1];
        o.reply = in[2];
        if (code == IBinder::INTERFACE_TRANSACTION) {
            std::string d(static_cast<size_t>(in[2]), '\0');
            if (read(fds[0], d.data(), d.size()) == static_cast<ssize_t>(d.size())) o.descriptor = String16(d.c_str());
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit codes from the child: 10 the uid switch failed, 11 the service was not found, 12 the
    // report could not be written.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client failed: " << status;
    return o;
}

misc_test::ScratchRoot gRoot;
binder_test::Env gEnv;

class MiscAgentDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The scratch root comes first because it sets ANDROIDHOST_ROOT, which the agent needs in
        // its environment to map "/dev/misc" into the scratch folder.
        gRoot.create();
        gEnv.start();
        gEnv.startService({MIRELAGENT_PATH}, "MiscAgent");
    }
    static void TearDownTestSuite() {
        gEnv.stopAll();
        gRoot.remove();
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "clients of other uids need root";
        // Each test starts from 4096 bytes of 0xFF, so even a zero byte written by the agent shows
        // up.
        gRoot.fill();
    }
};

TEST_F(MiscAgentDaemon, SystemAndRootArmTheWipe) {
    for (const uid_t uid : {uid_t{1000}, uid_t{0}}) {
        SCOPED_TRACE(uid);
        // Refilled for each uid, so the second caller can't pass on the message left by the first.
        gRoot.fill();
        const Outcome o = request(uid, "MiscAgent");
        EXPECT_EQ(o.status, NO_ERROR);
        EXPECT_EQ(o.replySize, 4);
        EXPECT_EQ(o.reply, 1);
        misc_test::expectWipeMessage(gRoot.read());
    }
    // A second request writes the same message again.
    EXPECT_EQ(request(1000, "MiscAgent").reply, 1);
    misc_test::expectWipeMessage(gRoot.read());
}

TEST_F(MiscAgentDaemon, OtherCallersAreRefusedAndThePartitionIsLeftAlone) {
    // A refusal is an ordinary reply: status NO_ERROR with a 4-byte 0. The partition is not
    // refilled between uids, so a write for one of them would also fail the checks after it.
    for (const uid_t uid : {uid_t{1001}, uid_t{2000}, uid_t{10001}}) {
        SCOPED_TRACE(uid);
        const Outcome o = request(uid, "MiscAgent");
        EXPECT_EQ(o.status, NO_ERROR);
        EXPECT_EQ(o.replySize, 4);
        EXPECT_EQ(o.reply, 0);
        EXPECT_EQ(gRoot.read(), misc_test::untouched());
    }
}

TEST_F(MiscAgentDaemon, OneWayRequestsFollowTheCallerRuleAndTheDaemonKeepsServing) {
    // A one-way call has no reply parcel: the request is still a request.
    const struct {
        uid_t uid;
        bool arms;
    } cases[] = {{10001, false}, {1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        gRoot.fill();
        // The partition is read as soon as this child ends, so the check for uid 1000 relies on
        // the ping being answered after the one-way write is done.
        const int rc = binder_test::runInChildWithin(std::chrono::seconds(10), [&] {
            if (!binder_test::becomeUid(c.uid)) return 10;
            sp<IBinder> agent = defaultServiceManager()->getService(String16("MiscAgent"));
            if (agent == nullptr) return 11;
            Parcel data;
            data.writeInterfaceToken(String16("MiscAgent"));
            if (agent->transact(1, data, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) return 12;
            // Served after the one-way call on the same connection.
            return agent->pingBinder() == NO_ERROR ? 0 : 13;
        });
        EXPECT_EQ(rc, 0);
        if (c.arms) {
            misc_test::expectWipeMessage(gRoot.read());
        } else {
            EXPECT_EQ(gRoot.read(), misc_test::untouched());
        }
        // The refill removes the one-way call's message before an ordinary request shows that the
        // agent still answers 1.
        gRoot.fill();
        EXPECT_EQ(request(1000, "MiscAgent").reply, 1);
    }
}

// The token is checked before the caller. Uids 1000 and 0 could arm the wipe, so the token alone
// stops them, and uid 10001 gets -1 instead of the NO_ERROR and 0 it would get with the right
// token. The near misses differ in case or by one character more or less.
TEST_F(MiscAgentDaemon, WrongInterfaceTokenIsRejectedWithoutAWrite) {
    const struct {
        uid_t uid;
        const char* token;
    } cases[] = {
        {1000, ""}, {1000, "miscagent"}, {1000, "MiscAgen"}, {1000, "MiscAgent2"}, {0, "android.os.IServiceManager"},
        {10001, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + " as " + std::to_string(c.uid));
        const Outcome o = request(c.uid, c.token);
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.replySize, 0);
        EXPECT_EQ(gRoot.read(), misc_test::untouched());
    }
}

TEST_F(MiscAgentDaemon, PartitionThatCannotBeWrittenAnswersZero) {
    const struct {
        const char* name;
        void (*arrange)(const std::string& misc);
    } cases[] = {
        {"absent", [](const std::string&) {}},
        {"a directory", [](const std::string& misc) { ASSERT_EQ(mkdir(misc.c_str(), 0755), 0); }},
        {"cannot be synced", [](const std::string& misc) { ASSERT_EQ(mkfifo(misc.c_str(), 0600), 0); }},
    };
    // Each case fails at a different point. The absent name is not created by the open, a
    // directory can't be opened for writing, and the FIFO opens but is turned away by the file
    // type check before any write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gRoot.clear();
        c.arrange(gRoot.misc);
        const Outcome o = request(1000, "MiscAgent");
        EXPECT_EQ(o.status, NO_ERROR);
        EXPECT_EQ(o.reply, 0);
    }
}

TEST_F(MiscAgentDaemon, APlantedLinkIsNeitherMadeByAnAppNorWrittenThrough) {
    // An app cannot put a name beside the partition.
    gRoot.clear();
    const std::string target = gRoot.root + "/root-owned";
    EXPECT_EQ(binder_test::runInChildWithin(std::chrono::seconds(5), [&] {
                  if (!binder_test::becomeUid(10001)) return 10;
                  // EACCES is required by name so that a failure for another reason, such as
                  // EEXIST, doesn't count; that is also why the name is cleared first.
                  return symlink(target.c_str(), gRoot.misc.c_str()) != 0 && errno == EACCES ? 0 : 11;
              }),
              0);
    // A link that is there all the same leaves what it names alone.
    {
        // A copy with misc pointed at the target lets fill() and read() work on that file
        // directly, without going through the link.
        misc_test::ScratchRoot other = gRoot;
        other.misc = target;
        other.fill();
    }
    ASSERT_EQ(symlink(target.c_str(), gRoot.misc.c_str()), 0);
    // O_NOFOLLOW makes the agent's open fail on the link, which the caller sees as 0.
    EXPECT_EQ(request(1000, "MiscAgent").reply, 0);
    misc_test::ScratchRoot readBack = gRoot;
    readBack.misc = target;
    EXPECT_EQ(readBack.read(), misc_test::untouched());
    // And the agent still serves the system.
    gRoot.fill();
    // fill() has removed the link itself, not its target, and put a plain file at the name, so the
    // open succeeds again.
    EXPECT_EQ(request(1000, "MiscAgent").reply, 1);
}

TEST_F(MiscAgentDaemon, OtherCodesGoToTheDefaultHandler) {
    EXPECT_EQ(request(1000, "MiscAgent", 2).status, UNKNOWN_TRANSACTION);
    // The code is compared before the token and the caller, so an application uid with an empty
    // token still gets the descriptor.
    const Outcome o = request(10001, "", IBinder::INTERFACE_TRANSACTION);
    EXPECT_EQ(o.status, NO_ERROR);
    EXPECT_EQ(o.descriptor, String16("MiscAgent"));
    EXPECT_EQ(gRoot.read(), misc_test::untouched());
}

TEST_F(MiscAgentDaemon, RequestsAtOnceLeaveOneMessage) {
    std::vector<pid_t> clients;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        // Each forked process runs request(), which forks its own client. Expectation failures
        // inside it don't reach this test process, so the result travels back as the exit status.
        if (pid == 0) _exit(request(1000, "MiscAgent").reply == 1 ? 0 : 1);
        clients.push_back(pid);
    }
    for (pid_t pid : clients) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All four write the same 1088 bytes from offset 0, so the order in which they finish can't
    // change the final content.
    misc_test::expectWipeMessage(gRoot.read());
}

// Runs mirelagent with the binder folder dir as uid (unless kAsIs) and
// answers its exit status, or -1 when it is still running after ten seconds.
int runAgent(const std::string& dir, uid_t uid) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Set in the child only, so the test process keeps its own binder folder for later
        // requests.
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        if (uid != kAsIs && !binder_test::becomeUid(uid)) _exit(100);
        execl(MIRELAGENT_PATH, MIRELAGENT_PATH, static_cast<char*>(nullptr));
        // Reached only when execl fails. 127 and the 100 above stay clear of the agent's own exit
        // status 1.
        _exit(127);
    }
    int status = 0;
    const bool ended = binder_test::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        // The killed child still has to be reaped, and this blocking wait does that before -1 is
        // returned.
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MiscAgentDaemon, RefusedRegistrationEndsWithStatusOne) {
    const std::string empty = binder_test::makeScratchDir();
    const struct {
        const char* name;
        std::string dir;
        uid_t uid;
    } cases[] = {
        {"no service manager", empty, kAsIs},
        {"an application uid", gEnv.dir, 10001},
        {"name held by a live agent of another uid", gEnv.dir, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An agent that managed to register would go on serving and give -1 after the wait, so 1
        // shows that it gave up at registration.
        EXPECT_EQ(runAgent(c.dir, c.uid), 1);
    }
    rmdir(empty.c_str());
    // The registered agent still serves.
    EXPECT_EQ(request(1000, "MiscAgent").reply, 1);
}

}  // namespace
