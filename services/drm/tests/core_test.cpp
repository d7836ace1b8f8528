#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <binder/IInterface.h>

#include "PluginFolders.h"
#include "core/DrmManagerCore.h"

namespace drm {
namespace {

const DrmCaller kOwner{10001, 4242};
const DrmCaller kStranger{10002, 4343};
const DrmCaller kSystem{1000, 100};

// Alpha serves "application/x-alpha" and ".alp", beta "application/x-beta"
// and ".bet"; each says it can handle a path that holds its own name.
class Core : public PluginFolders {
protected:
    void withPlugins() {
        place(PLUGIN_ALPHA_PATH, system, "alpha.so");
        place(PLUGIN_BETA_PATH, system, "beta.so");
    }
    DrmManagerCore& core() {
        if (!mCore) {
            mCore.reset(new DrmManagerCore(DefaultPluginDirectories(), getuid(), 500));
            mCore->LoadAllPlugins();
        }
        return *mCore;
    }
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : trace()) n += l == line;
        return n;
    }
    void TearDown() override {
        mCore.reset();
        PluginFolders::TearDown();
    }
    std::unique_ptr<DrmManagerCore> mCore;
};

class RecordingListener : public android::BnInterface<IDrmServiceListener> {
public:
    int32_t Notify(const DrmEventRecord& event) override {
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
    int32_t n = 5;
    DrmPluginSupportInfo* infos = nullptr;
    EXPECT_EQ(c.GetAllSupportInfo(1, &n, &infos), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(infos, nullptr);
}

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
    EXPECT_EQ(count("alpha CanHandle 3") + count("beta CanHandle 3"), 8)
        << "an empty path never reaches an engine";
    EXPECT_EQ(c.GetObjectType(3, String8("/sdcard/alpha.alp"), String8()), 1);
    EXPECT_EQ(c.GetObjectType(3, String8("/sdcard/alpha.alp"), String8("text/none")), 0);
    EXPECT_EQ(c.GetOriginalMimeType(3, String8("/sdcard/beta.BET")), String8("application/x-beta"));
    int32_t n = 0;
    DrmPluginSupportInfo* infos = nullptr;
    EXPECT_EQ(c.GetAllSupportInfo(3, &n, &infos), 0);
    ASSERT_EQ(n, 2);
    delete[] infos;
}

TEST_F(Core, UniqueIdsAreBoundedAndBelongToTheirCaller) {
    DrmManagerCore& c = core();
    std::set<int32_t> seen;
    for (int i = 0; i < 4096; ++i) {
        const int32_t id = c.AllocateUniqueId(kOwner, false);
        ASSERT_GE(id, 0);
        ASSERT_LE(id, 4095);
        ASSERT_TRUE(seen.insert(id).second);
    }
    EXPECT_EQ(c.AllocateUniqueId(kOwner, false), -1) << "a full table must not spin";
    const int32_t native = c.AllocateUniqueId(kOwner, true);
    EXPECT_EQ(native & 0x1000, 0x1000);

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
    EXPECT_FALSE(first->decryptId == 1 && second->decryptId == 2) << "session ids must not be a count";

    char in[4] = {'a' ^ 0x5a, 'b' ^ 0x5a, 'c' ^ 0x5a, 'd' ^ 0x5a};
    char out[4] = {};
    DrmDataBuffer input(in, 4), output(out, 4);
    DrmDataBuffer* outp = &output;
    EXPECT_EQ(c.Decrypt(kStranger, id, first, 1, &input, &outp, nullptr), -2000);
    EXPECT_EQ(c.ReadDecrypted(kStranger, id, first, out, 4, 0), -1);
    EXPECT_EQ(c.CloseDecryptSession(kStranger, id, first), -2000);
    EXPECT_EQ(count("alpha Decrypt " + std::to_string(id)), 0);

    EXPECT_EQ(c.Decrypt(kOwner, id, first, 1, &input, &outp, nullptr), 0);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(c.ReadDecrypted(kOwner, id, first, out, 4, 1), 4);
    EXPECT_EQ(c.CloseDecryptSession(kOwner, id, first), 0);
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
        c.SetListener(kOwner, mine, myListener);
    };
    ASSERT_EQ(c.SetListener(kOwner, mine, myListener), 0);
    ASSERT_EQ(c.SetListener(kStranger, theirs, theirListener), 0);

    DrmInfoRecord info(1, DrmDataBuffer(), String8("application/x-alpha"));
    EXPECT_EQ(c.ProcessInfo(mine, &info), nullptr);
    ASSERT_TRUE(myListener->await(1));
    EXPECT_EQ(myListener->messages[0], "alpha");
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

    c.ReclaimCaller(kOwner);
    EXPECT_FALSE(c.OwnsUniqueId(kOwner, id));
    EXPECT_TRUE(c.OwnsUniqueId(kStranger, other));
    EXPECT_EQ(count("alpha CloseDecryptSession " + std::to_string(id)), 1);
    EXPECT_EQ(count("beta CloseConvertSession " + std::to_string(id)), 1);
    EXPECT_EQ(count("alpha TerminateClient " + std::to_string(id)), 1);
    char buf[4];
    EXPECT_EQ(c.ReadDecrypted(kOwner, id, handle, buf, 4, 0), -1);
    delete handle;
    EXPECT_EQ(listener->getStrongCount(), 1) << "the core let go of the listener";
}

// Sessions opened, used and closed on several threads while plug-ins are
// installed: the plug-in tables have one lock.
TEST_F(Core, SessionsDuringInstallation) {
    withPlugins();
    std::vector<std::string> extra;
    for (int i = 0; i < 6; ++i) extra.push_back(place(PLUGIN_BETA_PATH, system, "extra" + std::to_string(i)));
    unsetenv("DRM_TEST_TRACE");
    DrmManagerCore& c = core();
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            const DrmCaller me{static_cast<uid_t>(10100 + t), 5000 + t};
            const int32_t id = c.AllocateUniqueId(me, false);
            for (int i = 0; i < 50; ++i) {
                DrmDecryptHandle* h = c.OpenDecryptSessionUri(me, id, "file:///x");
                if (h == nullptr) {
                    ++failures;
                    continue;
                }
                char buf[8];
                if (c.ReadDecrypted(me, id, h, buf, 8, 0) != 8) ++failures;
                if (c.CloseDecryptSession(me, id, h) != 0) ++failures;
                c.RemoveAllRights(me, id);
                const int32_t cid = c.OpenConvertSession(me, id, String8("application/x-beta"));
                delete c.CloseConvertSession(me, id, cid);
            }
        });
    }
    for (const std::string& path : extra) c.InstallPlugin(kSystem, 1, String8(path.c_str()));
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace drm
