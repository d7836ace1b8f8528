/*
 * Starts the daemon and tests it from outside, through forked clients that take on chosen uids.
 * Parcels written by hand check the wire form, the proxy checks the same calls as a client sees
 * them, and the plug-in's trace file tells which of them reached an engine. A child reports
 * through its exit status: 0 is success, and other numbers name the step that failed. One daemon
 * serves the whole suite, so its ids, trace lines and loaded plug-ins carry over from one test to
 * the next.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "BinderTestEnv.h"
#include "ipc/IDrmManagerService.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;
using android::String8;
using android::status_t;
using drm::DrmDataBuffer;
using drm::DrmDecryptHandle;
using drm::IDrmManagerService;
using drm::IDrmServiceListener;

// Written out as numbers instead of being taken from the interface, so a renumbering there makes
// these tests fail.
enum { ALLOCATE = 1, ATTACH = 3, SET_LISTENER = 5, PROCESS_INFO = 10, ACQUIRE_INFO = 11, SAVE_RIGHTS = 12,
       REMOVE_ALL_RIGHTS = 20, CONVERT_DATA = 22, GET_ALL_SUPPORT_INFO = 24, OPEN_URI = 26, CLOSE_DECRYPT = 27,
       DECRYPT = 29, READ_DECRYPTED = 31 };

const String8 kAlphaMime("application/x-alpha");

// Goes first into each request. With another token the service answers -1 and leaves the reply
// empty.
const String16 kToken("drm.IDrmManagerService");

// Asks the service manager each time, so no proxy is kept here across a fork.
sp<IBinder> drmService() {
    return android::defaultServiceManager()->getService(String16("drm.drmManager"));
}

// Writes a handle that names a session by its id alone, with the other fields empty, zero or -1.
// Parcels are read by position, so a field left out here would shift everything written after the
// handle.
void writeHandle(Parcel& p, int32_t decryptId) {
    p.writeInt32(decryptId);
    p.writeString8(String8());
    p.writeInt32(0);
    p.writeInt32(0);
    p.writeInt32(0);
    p.writeInt32(0);
    p.writeInt32(-1);
}

// One call with the interface token; answers the status.
template <typename Fill>
status_t call(uint32_t code, Fill fill, Parcel* reply) {
    // The token has to precede what fill writes. The status answered is that of the transaction;
    // the call's own result is in the reply.
    Parcel data;
    data.writeInterfaceToken(kToken);
    fill(data);
    return drmService()->transact(code, data, reply);
}

sp<IDrmManagerService> manager() { return android::interface_cast<IDrmManagerService>(drmService()); }

// A refused allocation comes back as a negative id, so tests that depend on the id check it or
// what follows from it.
int32_t allocateAndAttach() {
    const sp<IDrmManagerService> service = manager();
    const int32_t id = service->AllocateUniqueId(false);
    service->AttachClient(id);
    return id;
}

// The decrypt id of a new session, or -1 when none was opened.
int32_t openSession(int32_t id) {
    // The address ends in ".alp", the suffix that the alpha plug-in lists in its support info.
    DrmDecryptHandle* handle = manager()->OpenDecryptSessionUri(id, "file:///sdcard/movie.alp");
    const int32_t decryptId = handle != nullptr ? handle->decryptId : -1;
    // Frees only this process's copy of the handle. The session stays open in the daemon and can
    // still be named by the id returned.
    delete handle;
    return decryptId;
}

int32_t readDecrypted(int32_t id, int32_t decryptId, int32_t count, std::string* out) {
    // A new handle with just the decrypt id filled in is enough to name the session.
    DrmDecryptHandle handle;
    handle.decryptId = decryptId;
    // The extra byte keeps the vector from being empty when count is 0.
    std::vector<char> bytes(static_cast<size_t>(count) + 1);
    const int32_t n = manager()->ReadDecrypted(id, &handle, bytes.data(), count, 0);
    if (n > 0 && out) out->assign(bytes.data(), static_cast<size_t>(n));
    return n;
}

// A negative or zero length gives the empty text without touching the data pointer.
std::string textOf(const DrmDataBuffer& buffer) {
    return buffer.length > 0 ? std::string(buffer.data, static_cast<size_t>(buffer.length)) : std::string();
}

// Reads a length and then that many bytes. readInplace also steps over the padding to four bytes,
// so the next read starts at the right field: after the 5 bytes of "alpha" it has moved on by 8.
// It gives null when the parcel holds less than the length says.
std::string blockOf(const Parcel& reply) {
    const int32_t n = reply.readInt32();
    const void* bytes = n > 0 ? reply.readInplace(static_cast<size_t>(n)) : nullptr;
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(n)) : std::string();
}

// A client's own listener: takes notifications off the wire, holding each
// for a while first when asked to.
class ClientListener : public android::BBinder {
public:
    explicit ClientListener(std::chrono::milliseconds hold = std::chrono::milliseconds(0)) : mHold(hold) {}

    // Whether n notifications came within the time.
    bool await(size_t n, std::chrono::milliseconds within) {
        // The count is checked before the first wait, so notifications that came earlier are
        // included. Use seconds generously: the time covers the listener's own hold too.
        std::unique_lock<std::mutex> lock(mLock);
        return mArrived.wait_for(lock, within, [&] { return events.size() >= n; });
    }
    // Added to under mLock on binder threads. Tests look at the entries after await has seen
    // enough of them.
    std::vector<std::pair<int32_t, std::string>> events;  // unique id, message

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // An unknown code, or a request without the listener interface's token, is left to the
        // base class and never counted as an event.
        if (code != IDrmServiceListener::DRM_LISTENER_NOTIFY || !data.enforceInterface(IDrmServiceListener::descriptor)) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        const int32_t id = data.readInt32();
        // Read only to step over it: the message comes after this number in the parcel.
        data.readInt32();
        const String8 message = data.readString8();
        // Sleeps before taking the lock, so a held notification neither blocks await nor shows up
        // in events before its time.
        std::this_thread::sleep_for(mHold);
        {
            std::lock_guard<std::mutex> lock(mLock);
            events.emplace_back(id, std::string(message.string(), message.size()));
        }
        mArrived.notify_all();
        // A one-way notification comes without a reply parcel, so there may be nothing to write
        // to.
        if (reply != nullptr) reply->writeInt32(0);
        return android::NO_ERROR;
    }

private:
    const std::chrono::milliseconds mHold;
    std::mutex mLock;
    std::condition_variable mArrived;
};

// Registers the listener and has the plug-in raise an event for the id.
bool listenAndRaise(int32_t id, const sp<ClientListener>& listener) {
    const sp<IDrmManagerService> service = manager();
    // The listener has to be in place before the event is raised, or there is nobody to hand it
    // to.
    if (service->SetListener(id, IDrmServiceListener::asInterface(listener)) != 0) return false;
    drm::DrmInfoRecord info(1, DrmDataBuffer(), kAlphaMime);
    // An info without attributes is enough, because the engine raises its event before it looks at
    // them. The answer is not needed, and deleting null is harmless.
    delete service->ProcessInfo(id, &info);
    return true;
}

// A client process of a uid: it runs its first part, reports what that
// gave to the test, and waits for the test's word before its last part.
class HeldClient {
public:
    // Two pipes join the processes. "up" brings a count and then that many numbers from the child,
    // and "down" carries one byte that lets the child go on. The constructor returns once the
    // first part has reported or the child is gone.
    HeldClient(uid_t uid, const std::function<std::vector<int32_t>()>& first,
               const std::function<int()>& last = [] { return 0; }) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) std::abort();
        mPid = fork();
        if (mPid == 0) {
            // The child must give up its own write end of "down". While it held that open, its
            // read below could not see the end of the pipe when the test closes its side.
            close(up[0]);
            close(down[1]);
            if (!binder_test::becomeUid(uid)) _exit(90);
            const std::vector<int32_t> got = first();
            const int32_t n = static_cast<int32_t>(got.size());
            if (write(up[1], &n, sizeof n) != sizeof n ||
                write(up[1], got.data(), got.size() * sizeof(int32_t)) != static_cast<ssize_t>(got.size() * sizeof(int32_t))) {
                _exit(91);
            }
            char go;
            // One byte means go on to the last part. The end of the pipe means the test has let
            // go, and the child leaves without it. _exit skips the exit handlers and buffered
            // output inherited from the test process.
            _exit(read(down[0], &go, 1) == 1 ? last() : 0);
        }
        // With this copy closed, the read below ends when the child dies instead of waiting for
        // good.
        close(up[1]);
        close(down[0]);
        mGo = down[1];
        int32_t n = 0;
        if (read(up[0], &n, sizeof n) == sizeof n && n >= 0) {
            values.resize(static_cast<size_t>(n));
            const ssize_t want = static_cast<ssize_t>(values.size() * sizeof(int32_t));
            // A short report leaves values empty, as does a child that died before reporting.
            // Tests therefore check the size of values before using them.
            if (read(up[0], values.data(), static_cast<size_t>(want)) != want) values.clear();
        }
        close(up[0]);
    }
    ~HeldClient() { kill(); }
    // Runs the last part and answers the exit status (-1 when it did not
    // end within 20 s).
    int finish() {
        if (write(mGo, "g", 1) != 1) return -1;
        close(mGo);
        mGo = -1;
        int status = 0;
        // Asks without blocking, over and over, so a child that hangs costs the test 20 s at most.
        const bool ended = binder_test::waitFor([&] { return waitpid(mPid, &status, WNOHANG) == mPid; },
                                                std::chrono::seconds(20));
        // mPid stays set here, so the destructor still kills and reaps the child.
        if (!ended) return -1;
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends the process at once, without its last part.
    void kill() {
        // Can be called repeatedly and after finish: a pipe end or pid already dealt with is -1
        // and skipped. So a test may kill the client early and leave the rest to the destructor.
        if (mGo >= 0) close(mGo);
        mGo = -1;
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        mPid = -1;
    }
    std::vector<int32_t> values;

private:
    pid_t mPid = -1;
    int mGo = -1;
};

// Holds the state that the tests share: the daemon's environment, the folder it works in and the
// path of the trace file.
class DrmService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/drm_service_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The temporary folder may be reached through a symlink; root keeps the resolved path, so
        // paths built from it match those the daemon sees.
        char* real = realpath(tmpl, nullptr);
        root = real;
        free(real);
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/system/lib/drm' && chmod -R 755 '" + root + "'").c_str()), 0);
        const std::string plugin = root + "/system/lib/drm/alpha.so";
        std::ifstream in(PLUGIN_ALPHA_PATH, std::ios::binary);
        std::ofstream(plugin, std::ios::binary) << in.rdbuf();
        // Sets the mode outright and does not rely on the umask, as a library that group or others
        // can write to is refused.
        chmod(plugin.c_str(), 0644);
        tracePath = root + "/trace";
        std::ofstream(tracePath).close();
        // Open to all uids. It needs chmod because the umask would take bits away when the file is
        // created.
        chmod(tracePath.c_str(), 0666);
        // A process gets its environment when it starts, so these variables have to be set before
        // the daemon is launched further down.
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
        setenv("DRM_TEST_TRACE", tracePath.c_str(), 1);
        // The copied library belongs to whoever runs the tests, so that uid is the one named here
        // as the plug-in owner.
        setenv("DRMMANAGERD_PLUGIN_OWNER", std::to_string(getuid()).c_str(), 1);
        const std::string permissions = root + "/permissions.table";
        // Grants the dump permission to uid 1000 alone, which DumpNeedsThePermission relies on.
        std::ofstream(permissions) << "1000 android.permission.DUMP\n";
        chmod(permissions.c_str(), 0644);
        setenv("ANDROIDHOST_PERMISSIONS", permissions.c_str(), 1);
        env.start();
        env.startService({DRMMANAGERD_PATH}, "drm.drmManager");
    }
    static void TearDownTestSuite() {
        // The daemon goes first, so that it is not running while its folder is removed.
        env.stopAll();
        std::system(("rm -rf '" + root + "'").c_str());
    }
    static std::vector<std::string> trace() {
        std::ifstream in(tracePath);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Compares whole lines, so id 1 is not mistaken for id 12. It looks at the entire file,
    // including lines from earlier tests.
    static bool traced(const std::string& line) {
        for (const std::string& l : trace()) {
            if (l == line) return true;
        }
        return false;
    }
    // The engine calls made for the unique id from the trace line "from" on.
    static std::vector<std::string> callsFor(int32_t id, size_t from) {
        // The third word is the id: "alpha CloseDecryptSession 12" counts for 12. Starting at
        // "from" leaves out calls made earlier, among them those for a former holder of the same
        // number.
        const std::vector<std::string> lines = trace();
        std::vector<std::string> calls;
        for (size_t i = from; i < lines.size(); ++i) {
            std::istringstream words(lines[i]);
            std::string plugin, slot, uniqueId;
            words >> plugin >> slot >> uniqueId;
            if (uniqueId == std::to_string(id)) calls.push_back(lines[i]);
        }
        return calls;
    }
    // Runs body as uid in a child and answers its exit status.
    static int asUid(uid_t uid, const std::function<int()>& body) {
        return binder_test::runInChildWithin(std::chrono::seconds(20), [&] {
            // 90 stands apart from the numbers the bodies use for their steps, so a failed change
            // of uid can be told from a failed check.
            if (!binder_test::becomeUid(uid)) return 90;
            return body();
        });
    }
    static binder_test::Env env;
    static std::string root, tracePath;
};

binder_test::Env DrmService::env;
std::string DrmService::root, DrmService::tracePath;

TEST_F(DrmService, BadTokenGivesMinusOneAndAnEmptyReply) {
    EXPECT_EQ(asUid(10001, [] {
        for (uint32_t code = 1; code <= 31; ++code) {
            Parcel data, reply;
            data.writeInterfaceToken(String16("drm.IOther"));
            data.writeInt32(1);
            // The code is part of the exit status: a failure for code 5 ends the child with 15.
            if (drmService()->transact(code, data, &reply) != -1 || reply.dataSize() != 0) return static_cast<int>(10 + code);
        }
        sp<android::BBinder> plain = new android::BBinder();
        // 0 and 32 lie just outside the known codes. A plain BBinder gets the same request, and
        // the service must answer as it does, which shows that it passes unknown codes on to its
        // base.
        for (uint32_t code : {0u, 32u}) {
            Parcel data, reply, plainReply;
            data.writeInterfaceToken(kToken);
            data.setDataPosition(0);
            if (drmService()->transact(code, data, &reply) != plain->transact(code, data, &plainReply)) return 50;
        }
        return 0;
    }), 0);
}

TEST_F(DrmService, DecryptRoundTripForAnApplication) {
    EXPECT_EQ(asUid(10001, [] {
        const int32_t id = allocateAndAttach();
        if (id < 0 || id > 4095) return 1;
        Parcel infos;
        call(GET_ALL_SUPPORT_INFO, [&](Parcel& d) { d.writeInt32(id); }, &infos);
        // The reply must match this byte for byte. The suffixes and mime types come as lists, each
        // with its length before it, followed by the description.
        Parcel expected;
        expected.writeInt32(1);
        expected.writeInt32(1);
        expected.writeString8(String8(".alp"));
        expected.writeInt32(1);
        expected.writeString8(String8("application/x-alpha"));
        expected.writeString8(String8("alpha"));
        expected.writeInt32(0);
        if (infos.dataSize() != expected.dataSize() ||
            memcmp(infos.data(), expected.data(), infos.dataSize()) != 0) {
            return 2;
        }
        const int32_t session = openSession(id);
        if (session <= 0) return 3;
        // The second round adds an initialisation vector after the input. The service must accept
        // the request with and without it and give the same text.
        for (bool withIv : {false, true}) {
            Parcel reply;
            const char cipher[3] = {'x' ^ 0x5a, 'y' ^ 0x5a, 'z' ^ 0x5a};
            call(DECRYPT, [&](Parcel& d) {
                d.writeInt32(id);
                writeHandle(d, session);
                // Unit id 1 has the engine write into the record it was given. There is room for
                // 16 bytes but only 3 go in, so the reply must say 3 and not 16.
                d.writeInt32(1);
                d.writeInt32(16);
                d.writeInt32(3);
                d.write(cipher, 3);
                if (withIv) {
                    d.writeInt32(2);
                    d.write("iv", 2);
                }
            }, &reply);
            if (reply.readInt32() != 0 || reply.readInt32() != 3) return 4;
            if (memcmp(reply.readInplace(3), "xyz", 3) != 0) return 5;
        }
        std::string plain;
        if (readDecrypted(id, session, 5, &plain) != 5 || plain != "abcde") return 6;
        Parcel closed;
        call(CLOSE_DECRYPT, [&](Parcel& d) {
            d.writeInt32(id);
            writeHandle(d, session);
        }, &closed);
        if (closed.readInt32() != 0) return 7;
        // The id worked a moment ago, so -1 here shows that closing really ended the session.
        return readDecrypted(id, session, 5, nullptr) == -1 ? 0 : 8;
    }), 0);
}

TEST_F(DrmService, DecryptOpeningDependsOnTheUid) {
    // 10000 and 10001 are neighbours with different answers, so the line is drawn exactly between
    // them.
    const struct {
        uid_t uid;
        bool granted;
    } cases[] = {{10001, true}, {1013, true}, {1000, true}, {10000, false}, {2000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(asUid(c.uid, [&] { return (openSession(allocateAndAttach()) > 0) == c.granted ? 0 : 1; }), 0);
    }
}

TEST_F(DrmService, AnotherProcessCannotUseASession) {
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        binder_test::becomeUid(10001);
        // The owner opens the session, sends both ids to the test and then waits, so the session
        // is still open while the others try to use it.
        int32_t ids[2] = {allocateAndAttach(), 0};
        ids[1] = openSession(ids[0]);
        if (write(toParent[1], ids, sizeof ids) != sizeof ids) _exit(1);
        char go;
        if (read(toChild[0], &go, 1) != 1) _exit(2);
        // Checked after the strangers' attempts: none of them, the close included, may have ended
        // the owner's session.
        _exit(readDecrypted(ids[0], ids[1], 4, nullptr) == 4 ? 0 : 3);
    }
    int32_t ids[2] = {};
    ASSERT_EQ(read(toParent[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    ASSERT_GT(ids[1], 0);
    // 10001 is the owner's own uid, so a session belongs to the process that opened it and sharing
    // its uid is not enough.
    for (uid_t uid : {10001u, 10002u}) {
        EXPECT_EQ(asUid(uid, [&] {
            if (readDecrypted(ids[0], ids[1], 4, nullptr) != -1) return 1;
            Parcel reply;
            call(CLOSE_DECRYPT, [&](Parcel& d) {
                d.writeInt32(ids[0]);
                writeHandle(d, ids[1]);
            }, &reply);
            // -2000 is the refusal here, while reading answers -1; each call has its own failure
            // value.
            return reply.readInt32() == -2000 ? 0 : 2;
        }), 0);
    }
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DrmService, ADeadClientsSessionIsReclaimed) {
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t client = fork();
    if (client == 0) {
        binder_test::becomeUid(10001);
        // Gives the client binder threads, so that it can serve calls on the listener it hands
        // over.
        android::ProcessState::self()->startThreadPool();
        const int32_t id = allocateAndAttach();
        sp<android::BBinder> listener = new android::BBinder();
        Parcel reply;
        call(SET_LISTENER, [&](Parcel& d) {
            d.writeInt32(id);
            d.writeStrongBinder(listener);
        }, &reply);
        int32_t ids[2] = {id, openSession(id)};
        if (write(toParent[1], ids, sizeof ids) != sizeof ids) _exit(1);
        // Stays alive with its session open until the test kills it.
        pause();
        _exit(0);
    }
    int32_t ids[2] = {};
    ASSERT_EQ(read(toParent[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    ASSERT_GT(ids[1], 0);
    // SIGKILL cannot be caught, so the client has no chance to close anything itself and the
    // clean-up is left to the daemon.
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    const std::string closed = "alpha CloseDecryptSession " + std::to_string(ids[0]);
    // The daemon learns of the death some time after it, so the test waits for the line instead of
    // looking once.
    EXPECT_TRUE(binder_test::waitFor([&] { return traced(closed); }));
    // The plug-in hears of the death after the session is closed; the trace
    // line can land a moment later.
    const std::string terminated = "alpha TerminateClient " + std::to_string(ids[0]);
    EXPECT_TRUE(binder_test::waitFor([&] { return traced(terminated); }));
}

TEST_F(DrmService, BadLengthsAreRefused) {
    EXPECT_EQ(asUid(10001, [] {
        const int32_t id = allocateAndAttach();
        const int32_t session = openSession(id);
        Parcel reply;
        if (call(READ_DECRYPTED, [&](Parcel& d) {
                d.writeInt32(id);
                writeHandle(d, session);
                d.writeInt32(-1);
                d.writeInt64(0);
            }, &reply) != android::BAD_VALUE || reply.dataSize() != 0) {
            return 1;
        }
        // Both ends of the range: a negative size, and 1 << 30, which would ask for a buffer of
        // one GiB.
        for (int32_t outputSize : {-1, 1 << 30}) {
            Parcel r;
            if (call(DECRYPT, [&](Parcel& d) {
                    d.writeInt32(id);
                    writeHandle(d, session);
                    d.writeInt32(1);
                    d.writeInt32(outputSize);
                    d.writeInt32(0);
                }, &r) != android::BAD_VALUE) {
                return 2;
            }
        }
        // -5 is negative, and 4096 promises far more than the 4 bytes that follow it. A length has
        // to be checked against what the parcel still holds, not only for its sign.
        for (int32_t n : {-5, 4096}) {
            Parcel r;
            if (call(PROCESS_INFO, [&](Parcel& d) {
                    d.writeInt32(id);
                    d.writeInt32(1);
                    d.writeInt32(n);
                    d.write("abcd", 4);
                }, &r) != android::BAD_VALUE) {
                return 3;
            }
        }
        Parcel r;
        call(REMOVE_ALL_RIGHTS, [&](Parcel& d) { d.writeInt32(id); }, &r);
        // The id is the caller's own, so this refusal is about the application uid and comes as an
        // ordinary answer in the reply, not as a failed transaction.
        return r.readInt32() == -2000 ? 0 : 4;
    }), 0);
}

// An engine that replaces the output record or claims more bytes than it
// was given: the reply holds only real bytes and every array is freed once.
TEST_F(DrmService, EngineLengthsAreChecked) {
    EXPECT_EQ(asUid(10001, [] {
        const int32_t id = allocateAndAttach();
        const int32_t session = openSession(id);
        // Goes round three times, so that an array freed twice has further allocations to disturb.
        for (int round = 0; round < 3; ++round) {
            Parcel reply;
            const char cipher[2] = {'o' ^ 0x5a, 'k' ^ 0x5a};
            call(DECRYPT, [&](Parcel& d) {
                d.writeInt32(id);
                writeHandle(d, session);
                // Unit id 2 with 1 byte of room: the engine puts its own record in place, as long
                // as the 2 bytes of input. The reply must carry both bytes, "ok", taken from the
                // engine's record.
                d.writeInt32(2);
                d.writeInt32(1);
                d.writeInt32(2);
                d.write(cipher, 2);
            }, &reply);
            if (reply.readInt32() != 0 || reply.readInt32() != 2) return 1;
            if (memcmp(reply.readInplace(2), "ok", 2) != 0) return 2;
        }
        Parcel reply;
        call(READ_DECRYPTED, [&](Parcel& d) {
            d.writeInt32(id);
            writeHandle(d, session);
            d.writeInt32(4);
            // At offset 99 the engine claims 104 bytes for a count of 4. The reply may state and
            // hold just the 4 asked for.
            d.writeInt64(99);
        }, &reply);
        if (reply.readInt32() != 4 || reply.dataAvail() != 4) return 3;
        return openSession(id) > 0 ? 0 : 4;  // the daemon is still serving
    }), 0);
}

TEST_F(DrmService, DumpNeedsThePermission) {
    const struct {
        uid_t uid;
        bool denied;
    } cases[] = {{1000, false}, {10001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(asUid(c.uid, [&] {
            int fds[2];
            if (pipe(fds) != 0) return 1;
            // A denied caller gets NO_ERROR as well; the refusal is a line of text written to the
            // descriptor.
            if (drmService()->dump(fds[1], android::Vector<String16>()) != android::NO_ERROR) return 2;
            // Without closing this end, the read below would wait for ever when the daemon has
            // written nothing.
            close(fds[1]);
            char text[256] = {};
            const ssize_t n = read(fds[0], text, sizeof text - 1);
            // Runs in the child, so getpid is the pid the daemon saw as its caller.
            const std::string expected = "Permission Denial: can't dump DrmManagerService from pid=" +
                                         std::to_string(getpid()) + ", uid=" + std::to_string(c.uid) + "\n";
            if (c.denied) return n > 0 && text == expected ? 0 : 3;
            return n == 0 ? 0 : 4;
        }), 0);
    }
}

// A daemon nobody can reach must not keep running.
TEST_F(DrmService, DaemonExitsWhenRegistrationFails) {
    EXPECT_EQ(asUid(10001, [] {
        // The daemon takes the child's place, so its exit status is what asUid answers: 1 for the
        // failed registration. 99 is only reached when it could not be started.
        execl(DRMMANAGERD_PATH, DRMMANAGERD_PATH, static_cast<char*>(nullptr));
        return 99;
    }), 1);
}

// A one-way request gets no reply parcel: it is served all the same and the
// daemon goes on serving.
TEST_F(DrmService, AOneWayRequestIsServedWithoutAReply) {
    EXPECT_EQ(asUid(10001, [] {
        const int32_t id = allocateAndAttach();
        // Each parcel holds just an id, which is far too little for READ_DECRYPTED. Neither the
        // short request nor the absent reply may bring the daemon down.
        for (uint32_t code : {ALLOCATE, ATTACH, GET_ALL_SUPPORT_INFO, READ_DECRYPTED}) {
            Parcel data;
            data.writeInterfaceToken(kToken);
            data.writeInt32(id);
            if (drmService()->transact(code, data, nullptr, IBinder::FLAG_ONEWAY) != android::NO_ERROR) return 1;
        }
        // One-way calls return before they are served, so success above says little. Only a
        // session opened afterwards shows that the daemon lives on.
        return binder_test::waitFor([] { return openSession(allocateAndAttach()) > 0; }) ? 0 : 2;
    }), 0);
}

// Attribute values reading "NULL" stand for the empty text on the way in,
// and an empty value goes out as "NULL"; the proxy speaks the same form.
TEST_F(DrmService, NullStandsForAnEmptyText) {
    EXPECT_EQ(asUid(10001, [] {
        const sp<IDrmManagerService> service = manager();
        const int32_t id = allocateAndAttach();
        // The same two attributes for both raw calls, a as "NULL" and b as "x".
        const auto attributes = [](Parcel& d) {
            d.writeInt32(2);
            d.writeString8(String8("a"));
            d.writeString8(String8("NULL"));
            d.writeString8(String8("b"));
            d.writeString8(String8("x"));
        };
        Parcel processed;
        call(PROCESS_INFO, [&](Parcel& d) {
            d.writeInt32(id);
            d.writeInt32(7);
            d.writeInt32(0);
            d.writeString8(kAlphaMime);
            attributes(d);
        }, &processed);
        if (processed.readInt32() != 0 || processed.readInt32() != 7 || processed.readString8() != kAlphaMime) return 1;
        // The engine lists what it received: nothing after "a=", so "NULL" was turned into the
        // empty text on the way.
        if (blockOf(processed) != "a=;b=x;" || processed.dataAvail() != 0) return 2;

        drm::DrmInfoRecord info(7, DrmDataBuffer(), kAlphaMime);
        info.Put(String8("a"), String8());
        info.Put(String8("b"), String8("x"));
        drm::DrmInfoStatusRecord* status = service->ProcessInfo(id, &info);
        if (status == nullptr || status->data == nullptr || textOf(*status->data) != "a=;b=x;") return 3;
        // Two steps, because deleting the status leaves its buffer to the receiver.
        drm::DrmFreeDataBuffer(status->data);
        delete status;

        Parcel acquired;
        call(ACQUIRE_INFO, [&](Parcel& d) {
            d.writeInt32(id);
            d.writeInt32(3);
            d.writeString8(kAlphaMime);
            attributes(d);
        }, &acquired);
        if (acquired.readInt32() != 3 || blockOf(acquired) != "alpha" || acquired.readString8() != kAlphaMime) return 4;
        if (acquired.readInt32() != 2) return 5;
        // The engine copies the request's attributes into its answer, so the empty value of a has
        // to leave the service as "NULL" again.
        for (const char* text : {"a", "NULL", "b", "x"}) {
            if (acquired.readString8() != text) return 6;
        }
        drm::DrmInfoRequestRecord request(3, kAlphaMime);
        request.Put(String8("a"), String8());
        drm::DrmInfoRecord* answer = service->AcquireInfo(id, &request);
        if (answer == nullptr || answer->GetCount() != 1 || answer->Get(String8("a")) != "") return 7;
        // The record does not own its bytes, so the array is freed separately and before the
        // record that points at it.
        delete[] answer->GetData().data;
        delete answer;

        Parcel saved;
        call(SAVE_RIGHTS, [&](Parcel& d) {
            d.writeInt32(id);
            d.writeInt32(2);
            d.write("rr", 2);
            // In wire order: mime type, account id, subscription id, rights path and content path.
            // The account and the rights path are to reach the engine empty.
            for (const char* text : {"application/x-alpha", "NULL", "sub", "NULL", "/c"}) d.writeString8(String8(text));
        }, &saved);
        if (saved.readInt32() != 0) return 8;
        const String8 none;
        const drm::DrmRightsRecord rights(DrmDataBuffer(), kAlphaMime, none, none);
        if (service->SaveRights(id, rights, none, String8("/d")) != 0) return 9;
        const std::string prefix = "alpha SaveRightsFields " + std::to_string(id) + " |application/x-alpha|";
        // The trace shows what the engine got. The raw call gives "||sub||/c" after the mime type,
        // and the proxy's, with three empty texts, gives "||||/d".
        return traced(prefix + "|sub||/c") && traced(prefix + "|||/d") ? 0 : 10;
    }), 0);
}

// The converted status's 32-bit offset travels sign-extended as an i64.
TEST_F(DrmService, ConvertedOffsetMinusOneTravelsAsI64) {
    EXPECT_EQ(asUid(10001, [] {
        const sp<IDrmManagerService> service = manager();
        const int32_t id = allocateAndAttach();
        const int32_t convertId = service->OpenConvertSession(id, kAlphaMime);
        if (convertId <= 0) return 1;
        const char cipher[2] = {'o' ^ 0x5a, 'k' ^ 0x5a};
        Parcel reply;
        call(CONVERT_DATA, [&](Parcel& d) {
            d.writeInt32(id);
            d.writeInt32(convertId);
            d.writeInt32(2);
            d.write(cipher, 2);
        }, &reply);
        // The engine always answers offset -1. Widened without its sign it would arrive as
        // 4294967295.
        if (reply.readInt32() != 0 || reply.readInt64() != -1 || blockOf(reply) != "ok") return 2;
        char bytes[2] = {cipher[0], cipher[1]};
        const DrmDataBuffer input(bytes, 2);
        drm::DrmConvertedStatusRecord* status = service->ConvertData(id, convertId, &input);
        if (status == nullptr || status->offset != -1 || status->convertedData == nullptr) return 3;
        const bool same = textOf(*status->convertedData) == "ok";
        // The buffer is compared before this, as nothing of it may be used once it is freed.
        drm::DrmFreeDataBuffer(status->convertedData);
        delete status;
        return same ? 0 : 4;
    }), 0);
}

// The proxy copies no more than the room its caller named, whatever the
// service or the engine claims.
TEST_F(DrmService, TheProxyFillsOnlyTheCallersRoom) {
    EXPECT_EQ(asUid(10001, [] {
        const sp<IDrmManagerService> service = manager();
        const int32_t id = allocateAndAttach();
        DrmDecryptHandle* handle = service->OpenDecryptSessionUri(id, "file:///sdcard/movie.alp");
        if (handle == nullptr) return 1;
        char cipher[3] = {'x' ^ 0x5a, 'y' ^ 0x5a, 'z' ^ 0x5a};
        const DrmDataBuffer input(cipher, 3);
        char room[3] = {'-', '-', '-'};
        // The array has 3 bytes, but the record admits to 2. The third stays '-' as a marker: from
        // the 3 decrypted bytes "xyz" only "xy" may be copied.
        DrmDataBuffer plain(room, 2);
        DrmDataBuffer* output = &plain;
        if (service->Decrypt(id, handle, 1, &input, &output, nullptr) != 0) return 2;
        if (output != &plain || plain.length != 2 || memcmp(room, "xy-", 3) != 0) return 3;
        char read[5] = {};
        // The engine claims 104 at this offset. The fifth byte of the array was not offered, so it
        // has to stay 0.
        if (service->ReadDecrypted(id, handle, read, 4, 99) != 4 || read[4] != 0) return 4;
        if (service->CloseDecryptSession(id, handle) != 0) return 5;  // the handle went with the session
        return 0;
    }), 0);
}

// A listener living in a client process hears its own id's event.
TEST_F(DrmService, AClientsListenerIsCalledBackAcrossProcesses) {
    EXPECT_EQ(asUid(10001, [] {
        const int32_t id = allocateAndAttach();
        const sp<ClientListener> listener = new ClientListener();
        if (!listenAndRaise(id, listener)) return 1;
        if (!listener->await(1, std::chrono::seconds(10))) return 2;
        // The engine sends its description as the message, so "alpha" with the right id shows that
        // the whole notification came through.
        return listener->events[0] == std::make_pair(id, std::string("alpha")) ? 0 : 3;
    }), 0);
}

// A client whose listener does not answer for 30 s does not hold up
// another uid's events (its own notifications are cut off by the listener
// call deadline, 2 s in the daemon).
TEST_F(DrmService, ASlowListenerIsCutOffByTheDeadline) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t slow = fork();
    if (slow == 0) {
        binder_test::becomeUid(10001);
        const sp<ClientListener> listener = new ClientListener(std::chrono::seconds(30));
        // The event is raised before the byte is sent, so the daemon already has a notification
        // for the slow listener when the other client starts.
        const char raised = listenAndRaise(allocateAndAttach(), listener) ? 'r' : 'x';
        if (write(ready[1], &raised, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char raised = 0;
    ASSERT_EQ(read(ready[0], &raised, 1), 1);
    ASSERT_EQ(raised, 'r');
    EXPECT_EQ(asUid(10002, [] {
        const int32_t id = allocateAndAttach();
        const sp<ClientListener> listener = new ClientListener();
        if (!listenAndRaise(id, listener)) return 1;
        // 12 s is well over the 2 s deadline and well under the 30 s hold, so this passes only if
        // the slow listener is not waited for to the end.
        return listener->await(1, std::chrono::seconds(12)) ? 0 : 2;
    }), 0);
    kill(slow, SIGKILL);
    waitpid(slow, nullptr, 0);
}

// Ids and sessions an application process held are taken back when it
// dies, though it never set a listener; until then its uid holds at most
// its limit of each, and only root and system go beyond it.
TEST_F(DrmService, AUidHoldsAtMostItsLimitAndADeadClientsHoldingsAreReclaimed) {
    HeldClient holder(10001, [] {
        const sp<IDrmManagerService> service = manager();
        std::vector<int32_t> ids;
        // Stops by itself after 4097 ids, so the test fails on the numbers instead of running on
        // if there were no limit.
        for (int32_t id; ids.size() <= 4096 && (id = service->AllocateUniqueId(false)) >= 0;) ids.push_back(id);
        int32_t sessions = 0;
        while (sessions <= 4096 && openSession(ids[0]) > 0) ++sessions;
        // The sessions were all opened under the first id, so that id is handed back for finding
        // their close lines in the trace.
        return std::vector<int32_t>{static_cast<int32_t>(ids.size()), sessions, ids[0]};
    });
    ASSERT_EQ(holder.values.size(), 3u);
    EXPECT_EQ(holder.values[0], 128) << "ids held by one uid";
    EXPECT_EQ(holder.values[1], 64) << "decrypt sessions held by one uid";
    // A new process with the same uid is refused while the holder lives, so processes cannot add
    // up their shares.
    EXPECT_EQ(asUid(10001, [] { return manager()->AllocateUniqueId(false) == -1 ? 0 : 1; }), 0)
        << "the limit is the uid's";
    EXPECT_EQ(asUid(10002, [] { return openSession(allocateAndAttach()) > 0 ? 0 : 1; }), 0);
    EXPECT_EQ(asUid(1000, [] {
        // 200 is past the 128 that stop an application uid.
        for (int i = 0; i < 200; ++i) {
            if (manager()->AllocateUniqueId(true) < 0) return 1;
        }
        return 0;
    }), 0);

    holder.kill();
    const int32_t first = holder.values[2];
    // The plug-in hears of the client's end after its sessions are closed, so once this line is
    // there the 64 close lines can be counted.
    EXPECT_TRUE(binder_test::waitFor([&] { return traced("alpha TerminateClient " + std::to_string(first)); }));
    const std::string closed = "alpha CloseDecryptSession " + std::to_string(first);
    size_t closes = 0;
    for (const std::string& line : trace()) closes += line == closed;
    EXPECT_EQ(closes, 64u);
    // Every id of the dead process is free again for its uid.
    EXPECT_EQ(asUid(10001, [] {
        const sp<IDrmManagerService> service = manager();
        const bool full = binder_test::waitFor([&] {
            std::vector<int32_t> ids;
            for (int32_t id; (id = service->AllocateUniqueId(false)) >= 0;) ids.push_back(id);
            if (ids.size() == 128) return true;
            // Gives the ids back before the next try. Kept, they would count against the limit
            // themselves and the full 128 could not be reached.
            for (int32_t id : ids) service->ReleaseUniqueId(id);
            return false;
        });
        return full ? 0 : 1;
    }), 0);
}

// The listener and id of a HeldClient's process, between its two parts.
sp<ClientListener> gHeldListener;
// Set in the forked child's memory, so the test process still sees -1 and has to take the id from
// the values the child reports.
int32_t gHeldId = -1;

// Every call naming another process's unique id, in the name of one of the
// calls above; true when it got the call's failure answer.
bool refusedEverywhere(int32_t victim, std::string* which) {
    const sp<IDrmManagerService> service = manager();
    const int32_t own = allocateAndAttach();
    // The caller's own handle and convert session are real, so in the calls below the foreign
    // unique id is the only thing wrong.
    DrmDecryptHandle* handle = service->OpenDecryptSessionUri(own, "file:///sdcard/movie.alp");
    const int32_t convertId = service->OpenConvertSession(own, kAlphaMime);
    if (handle == nullptr || convertId <= 0) {
        *which = "own sessions";
        delete handle;
        return false;
    }
    const String8 path("/sdcard/alpha.alp");
    const String8 none;
    char bytes[4] = {1, 2, 3, 4};
    DrmDataBuffer data(bytes, 4);
    const sp<ClientListener> mine = new ClientListener();
    // Each entry answers whether the call gave its own failure value. Attach, detach and release
    // return nothing, and SetListener answers 0 even here. For these, the trace and the owner's
    // last part show that nothing happened.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"AttachClient", [&] { service->AttachClient(victim); return true; }},
        {"DetachClient", [&] { service->DetachClient(victim); return true; }},
        {"SetListener", [&] { return service->SetListener(victim, IDrmServiceListener::asInterface(mine)) == 0; }},
        {"InstallPlugin", [&] { return service->InstallPlugin(victim, String8("/system/lib/drm/alpha.so")) == -1; }},
        {"GetConstraints", [&] { return service->GetConstraints(victim, path, 1) == nullptr; }},
        {"GetMetadata", [&] { return service->GetMetadata(victim, path) == nullptr; }},
        {"CanHandle", [&] { return !service->CanHandle(victim, path, none); }},
        {"ProcessInfo", [&] {
             drm::DrmInfoRecord info(1, DrmDataBuffer(), kAlphaMime);
             info.Put(String8("k"), String8("v"));
             return service->ProcessInfo(victim, &info) == nullptr;
         }},
        {"AcquireInfo", [&] {
             drm::DrmInfoRequestRecord request(1, kAlphaMime);
             request.Put(String8("k"), String8("v"));
             return service->AcquireInfo(victim, &request) == nullptr;
         }},
        {"SaveRights", [&] {
             const drm::DrmRightsRecord rights(data, kAlphaMime, none, none);
             return service->SaveRights(victim, rights, none, path) == -2000;
         }},
        {"GetOriginalMimeType", [&] { return service->GetOriginalMimeType(victim, path).isEmpty(); }},
        {"GetObjectType", [&] { return service->GetObjectType(victim, path, none) == 0; }},
        {"CheckRightsStatus", [&] { return service->CheckRightsStatus(victim, path, 1) == 1; }},
        {"ValidateAction", [&] { return !service->ValidateAction(victim, path, 1, drm::DrmActionDescription(0, 0)); }},
        {"RemoveRights", [&] { return service->RemoveRights(victim, path) == -2000; }},
        {"RemoveAllRights", [&] { return service->RemoveAllRights(victim) == -2000; }},
        {"OpenConvertSession", [&] { return service->OpenConvertSession(victim, kAlphaMime) == -1; }},
        {"ConvertData", [&] { return service->ConvertData(victim, convertId, &data) == nullptr; }},
        {"CloseConvertSession", [&] { return service->CloseConvertSession(victim, convertId) == nullptr; }},
        {"GetAllSupportInfo", [&] {
             int32_t count = -1;
             drm::DrmPluginSupportInfo* infos = nullptr;
             // This refusal looks like success with nothing in it: status 0 and a count of 0.
             // count starts at -1, so a value left untouched would be noticed.
             const bool refused = service->GetAllSupportInfo(victim, &count, &infos) == 0 && count == 0;
             delete[] infos;
             return refused;
         }},
        {"OpenDecryptSessionUri", [&] {
             return service->OpenDecryptSessionUri(victim, "file:///sdcard/movie.alp") == nullptr;
         }},
        {"ConsumeRights", [&] { return service->ConsumeRights(victim, handle, 1, false) == -2000; }},
        {"SetPlaybackStatus", [&] { return service->SetPlaybackStatus(victim, handle, 1, 0) == -2000; }},
        {"InitDecryptUnit", [&] { return service->InitDecryptUnit(victim, handle, 1, &data) == -2000; }},
        {"Decrypt", [&] {
             char room[4];
             DrmDataBuffer plain(room, 4);
             DrmDataBuffer* out = &plain;
             return service->Decrypt(victim, handle, 1, &data, &out, nullptr) == -2000;
         }},
        {"FinalizeDecryptUnit", [&] { return service->FinalizeDecryptUnit(victim, handle, 1) == -2000; }},
        {"ReadDecrypted", [&] {
             char room[4];
             return service->ReadDecrypted(victim, handle, room, 4, 0) == -1;
         }},
        {"CloseDecryptSession", [&] { return service->CloseDecryptSession(victim, handle) == -2000; }},
        {"ReleaseUniqueId", [&] { service->ReleaseUniqueId(victim); return true; }},
    };
    for (const auto& call : calls) {
        if (!call.second()) {
            *which = call.first;
            return false;
        }
    }
    // The refused close left the handle with its caller, so it is freed here. After a close that
    // succeeds it must not be.
    delete handle;
    return true;
}

TEST_F(DrmService, AnotherCallersIdIsRefusedEverywhere) {
    HeldClient owner(10001, [] {
        gHeldId = allocateAndAttach();
        gHeldListener = new ClientListener();
        if (manager()->SetListener(gHeldId, IDrmServiceListener::asInterface(gHeldListener)) != 0) {
            return std::vector<int32_t>{};
        }
        return std::vector<int32_t>{gHeldId};
    }, [] {
        // The id is still ours, and so is its listener; events come in
        // order, so a forged one would have come before ours.
        drm::DrmInfoRecord info(1, DrmDataBuffer(), kAlphaMime);
        // Raises one event of the owner's own. Had another client's listener taken over the id,
        // this event would go there and the wait below would run out.
        delete manager()->ProcessInfo(gHeldId, &info);
        if (!gHeldListener->await(1, std::chrono::seconds(10))) return 1;
        return gHeldListener->events[0] == std::make_pair(gHeldId, std::string("alpha")) ? 0 : 2;
    });
    ASSERT_EQ(owner.values.size(), 1u);
    const int32_t victim = owner.values[0];
    // Taken after the owner has set itself up, so only calls made by the strangers can show up in
    // the comparison.
    const size_t from = trace().size();
    // 10001 is the owner's uid in another process, which is refused like a stranger.
    for (uid_t uid : {10002u, 10001u}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(asUid(uid, [&] {
            std::string which;
            if (refusedEverywhere(victim, &which)) return 0;
            fprintf(stderr, "%s with another's id was not refused\n", which.c_str());
            return 1;
        }), 0);
    }
    EXPECT_EQ(callsFor(victim, from), std::vector<std::string>{});
    EXPECT_EQ(owner.finish(), 0);
}

// Each listener has its own queue: a client whose listener takes 1.9 s per
// notification, with five events waiting for it, does not hold back an
// event for another uid.
TEST_F(DrmService, ASlowListenerDelaysOnlyItsOwnEvents) {
    HeldClient slow(10001, [] {
        const int32_t id = allocateAndAttach();
        // 1.9 s stays just below the 2 s deadline, so none of these calls is meant to be cut off.
        // Five of them take 9.5 s, far more than the 3 s the other client waits.
        gHeldListener = new ClientListener(std::chrono::milliseconds(1900));
        if (manager()->SetListener(id, IDrmServiceListener::asInterface(gHeldListener)) != 0) return std::vector<int32_t>{};
        for (int i = 0; i < 5; ++i) {
            drm::DrmInfoRecord info(1, DrmDataBuffer(), kAlphaMime);
            delete manager()->ProcessInfo(id, &info);
        }
        return std::vector<int32_t>{id};
    });
    ASSERT_EQ(slow.values.size(), 1u);
    EXPECT_EQ(asUid(10002, [] {
        const sp<ClientListener> listener = new ClientListener();
        if (!listenAndRaise(allocateAndAttach(), listener)) return 1;
        return listener->await(1, std::chrono::seconds(3)) ? 0 : 2;
    }), 0);
}

// What the daemon's /proc entry shows of its resources. The binder pool's
// threads are counted apart: the pool grows with the load up to its bound
// of 15 and keeps its threads.
struct DaemonUse {
    // -1 stays when the value could not be read.
    long rssKb = -1;
    int fds = -1;
    int poolThreads = 0;
    int otherThreads = 0;
    std::string threadNames;
};

DaemonUse useOf(pid_t pid) {
    DaemonUse use;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // From "VmRSS:    5120 kB" the text after the colon is parsed: stol skips the blanks and
        // stops before " kB", giving 5120.
        if (line.rfind("VmRSS:", 0) == 0) use.rssKb = std::stol(line.substr(6));
    }
    use.fds = 0;
    // Each entry is one open descriptor; "." and ".." are left out by their first character.
    if (DIR* d = opendir((proc + "/fd").c_str())) {
        while (const struct dirent* e = readdir(d)) use.fds += e->d_name[0] != '.';
        closedir(d);
    }
    if (DIR* d = opendir((proc + "/task").c_str())) {
        while (const struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // A thread can end between the listing and this read. Its name is then empty and it
            // counts among the other threads, so a single reading may be a little high.
            std::ifstream comm(proc + "/task/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            (name.rfind("Binder_", 0) == 0 ? use.poolThreads : use.otherThreads) += 1;
            use.threadNames += name + " ";
        }
        closedir(d);
    }
    return use;
}

// Ten calls that leave ids, sessions, a listener and an event behind, and
// then the process ends: by exiting, or killed.
int dyingClient(int k) {
    const sp<IDrmManagerService> service = manager();
    const int32_t id = service->AllocateUniqueId(false);
    const int32_t native = service->AllocateUniqueId(true);
    service->AttachClient(id);
    const sp<ClientListener> listener = new ClientListener();
    service->SetListener(id, IDrmServiceListener::asInterface(listener));
    DrmDecryptHandle* handle = service->OpenDecryptSessionUri(id, "file:///sdcard/movie.alp");
    delete service->OpenDecryptSessionUri(native, "file:///sdcard/movie.alp");
    service->OpenConvertSession(id, kAlphaMime);
    drm::DrmInfoRecord info(1, DrmDataBuffer(), kAlphaMime);
    delete service->ProcessInfo(id, &info);
    char plain[8];
    service->ReadDecrypted(id, handle, plain, 8, 0);
    int32_t count = 0;
    drm::DrmPluginSupportInfo* infos = nullptr;
    service->GetAllSupportInfo(id, &count, &infos);
    // Odd clients die by a signal and even ones exit, so the daemon meets both kinds of death.
    // Nothing is released first; that is the point of the exercise.
    if (k % 2 == 1) kill(getpid(), SIGKILL);
    _exit(id >= 0 && handle != nullptr ? 0 : 1);
}

// Runs clients of ten calls each, eight at a time, under two application
// uids; answers how many failed.
int runDyingClients(int clients) {
    const int kAtOnce = 8;
    int failed = 0;
    // The next batch starts once the whole of this one has been reaped, so at most eight clients
    // live at a time.
    for (int first = 0; first < clients; first += kAtOnce) {
        std::vector<pid_t> batch;
        for (int k = first; k < first + kAtOnce && k < clients; ++k) {
            const pid_t pid = fork();
            if (pid == 0) {
                // By k % 4, numbers 0 and 1 run as 10001 and 2 and 3 as 10002. Each uid so gets
                // one client that exits and one that is killed.
                if (!binder_test::becomeUid(k % 4 < 2 ? 10001 : 10002)) _exit(90);
                dyingClient(k);
            }
            batch.push_back(pid);
        }
        for (pid_t pid : batch) {
            int status = 0;
            waitpid(pid, &status, 0);
            // Death by a signal is intended for half of them and does not count; only an exit
            // status other than 0 does.
            failed += WIFEXITED(status) && WEXITSTATUS(status) != 0;
        }
    }
    return failed;
}

// Both application uids can take all their ids again: what the dead
// clients held has been reclaimed (ids last).
bool reclaimed() {
    for (uid_t uid : {10001u, 10002u}) {
        const int rc = binder_test::runInChildWithin(std::chrono::seconds(20), [uid] {
            if (!binder_test::becomeUid(uid)) return 90;
            const sp<IDrmManagerService> service = manager();
            return binder_test::waitFor([&] {
                std::vector<int32_t> ids;
                for (int32_t id; (id = service->AllocateUniqueId(false)) >= 0;) ids.push_back(id);
                // All ids are given back after each try, so a try that falls short leaves room for
                // the next. The vector keeps its size, so the count can be compared afterwards.
                for (int32_t id : ids) service->ReleaseUniqueId(id);
                return ids.size() == 128;
            }) ? 0 : 1;
        });
        if (rc != 0) return false;
    }
    return true;
}

// 10,000 calls from clients that die holding ids, sessions and listeners
// leave the daemon's memory, descriptors and threads where they were.
TEST_F(DrmService, DyingClientsLeaveTheDaemonFlat) {
    const pid_t daemon = env.services.at(0);
    // A first round brings the binder pool and the allocator to their
    // working size.
    ASSERT_EQ(runDyingClients(300), 0);
    // The leftovers of the first round must be gone before measuring, or they would hide growth of
    // the same size later.
    ASSERT_TRUE(reclaimed());
    const DaemonUse warm = useOf(daemon);

    // 1000 clients of ten calls each make the 10,000 calls.
    ASSERT_EQ(runDyingClients(1000), 0);
    EXPECT_TRUE(reclaimed());
    // Threads that hand events to dead listeners end soon after.
    EXPECT_TRUE(binder_test::waitFor([&] {
        const DaemonUse now = useOf(daemon);
        return now.fds <= warm.fds && now.otherThreads <= warm.otherThreads;
    }));
    const DaemonUse after = useOf(daemon);
    printf("daemon before: %ld kB, %d descriptors, threads %s\n", warm.rssKb, warm.fds, warm.threadNames.c_str());
    printf("daemon after 10,000 calls: %ld kB, %d descriptors, threads %s\n", after.rssKb, after.fds,
           after.threadNames.c_str());
    EXPECT_LE(after.fds, warm.fds);
    EXPECT_LE(after.otherThreads, warm.otherThreads);
    // Pool threads are held to their bound and not to the earlier figure, since the pool may still
    // have grown.
    EXPECT_LE(after.poolThreads, 15);
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer keeps freed memory in quarantine.)
    EXPECT_LT(after.rssKb - warm.rssKb, 1024) << "kB grown";
#endif
}

// A client that lives on and sets a new listener on every call leaves the
// daemon's memory where it was: each listener it drops, and the death watch
// on it, are let go.
TEST_F(DrmService, ALiveClientSettingNewListenersLeavesTheDaemonFlat) {
    const pid_t daemon = env.services.at(0);
    // Sets new listeners for one id in a single living process, so no death helps the daemon to
    // clean up.
    const auto churn = [](int listeners) {
        return asUid(10001, [listeners] {
            const sp<IDrmManagerService> service = manager();
            const int32_t id = allocateAndAttach();
            for (int i = 0; i < listeners; ++i) {
                const sp<ClientListener> listener = new ClientListener();
                if (service->SetListener(id, IDrmServiceListener::asInterface(listener)) != 0) return 1;
            }
            return 0;
        });
    };
    // Warms the daemon up, so the figures taken next already include its working memory.
    ASSERT_EQ(churn(2000), 0);
    const DaemonUse warm = useOf(daemon);
    ASSERT_EQ(churn(50000), 0);
    const DaemonUse after = useOf(daemon);
    printf("daemon before: %ld kB, %d descriptors; after 50,000 listeners: %ld kB, %d descriptors\n", warm.rssKb,
           warm.fds, after.rssKb, after.fds);
    // Dropped listeners may be let go with a delay, so the descriptors are watched for a while.
    EXPECT_TRUE(binder_test::waitFor([&] { return useOf(daemon).fds <= warm.fds; }));
#if !defined(__SANITIZE_ADDRESS__)
    // 512 kB over 50,000 listeners is about 10 bytes each, so even a small leftover per listener
    // would show.
    EXPECT_LT(after.rssKb - warm.rssKb, 512) << "kB grown";
#endif
}

// Last: the installed plug-in stays loaded for the daemon's lifetime.
TEST_F(DrmService, InstallingOverTheWireNeedsTheSystemUid) {
    const std::string path = root + "/system/lib/drm/beta.so";
    {
        // Copied while the daemon is already running, so its scan at the start cannot have picked
        // the library up. The inner block closes the input, and the output is written out at the
        // end of its statement, before the file is installed.
        std::ifstream in(PLUGIN_BETA_PATH, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // The last number is the count of plug-ins afterwards: alpha alone, or alpha and beta. The
    // permitted uid comes last because its install stays and would change the count for the
    // others.
    const struct {
        uid_t uid;
        int32_t answer;
        int32_t plugins;
    } cases[] = {{1013, -1, 1}, {10001, -1, 1}, {1000, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(asUid(c.uid, [&] {
            const sp<IDrmManagerService> service = manager();
            const int32_t id = allocateAndAttach();
            if (service->InstallPlugin(id, String8(path.c_str())) != c.answer) return 1;
            int32_t count = 0;
            drm::DrmPluginSupportInfo* infos = nullptr;
            if (service->GetAllSupportInfo(id, &count, &infos) != 0) return 2;
            delete[] infos;
            return count == c.plugins ? 0 : 3;
        }), 0);
    }
    EXPECT_TRUE(traced("beta create 0"));
}

}  // namespace
