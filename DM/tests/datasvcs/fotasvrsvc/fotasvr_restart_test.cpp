// A client killed (SIGKILL) with its package in each state 0-5 resumes as
// its stored state says once it runs again and the application asks for
// the pending request (3045): the record read back from reg.db with the
// sqlite3 tool, the update log decoded by Python's struct.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fotasvr_fixture.hpp"

namespace {

using fotasvr::adaptor;
using fotasvr::idsOf;
using fotasvr::Sent;
using fotasvr::service;

// The package the FUMO object announced for DownloadAndUpdate, its exec
// request taken (3023) and its state then moved to `state`; then the
// process dies without any shutdown, once it has told its root on `fd`.
class Seeder : public fotasvr::Service {
public:
    void TestBody() override {}
    [[noreturn]] void run(uint32_t state, int fd)
    {
        SetUp();
        uint16_t id = storePackage(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0, false);
        post(PDS_FOTASVRSVC_EXECPKG_REQ, {id, PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE});
        PDS_FOTAPkgInfo *p = package(id);
        if (p != nullptr && state != 0) {
            p->ePkgState = state;
            PDS_FOTASettingSvc_setPkgInfo(settings_, p);
        }
        PDS_FotaSettingSvc_DestroyPkgInfo(p);
        std::string line = root_ + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(4);
        raise(SIGKILL);
        _exit(3);
    }
};

const char kDataDir[] = "/data/data/com.quenor.android.dmclient/";

class FotaRestart : public fotasvr::Service {
protected:
    void SetUp() override {}
    void TearDown() override
    {
        if (app_ != nullptr)
            fotasvr::Service::TearDown();
        app_ = nullptr;
        if (!killed_.empty())
            dmtest::removeTree(killed_);
        killed_.clear();
    }
    // Runs the seeder in a child; the root it left in killed_.
    void killedIn(uint32_t state)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Seeder().run(state, fds[1]);
        }
        close(fds[1]);
        char buf[512];
        ssize_t n = read(fds[0], buf, sizeof buf);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(WTERMSIG(status), SIGKILL);
        ASSERT_GT(n, 1);
        killed_.assign(buf, static_cast<size_t>(n) - 1);
    }
    std::map<std::string, std::string> stored(const std::string &db)
    {
        std::string hex = dmtest::sqliteCli(
            db, "\"select hex(value) from registry_table where path='./16777216/16908288/FOTASettings/PACKAGEDATA/1' "
                "and keyId=1;\"");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
            hex.pop_back();
        return dmset::decodeWith(FOTA_PKG_DECODER, hex);
    }
    // The restart: a fresh framework over the killed client's registry.
    void restart()
    {
        fotasvr::adaptor() = fotasvr::Adaptor();
        dmset::Store::SetUp();
        PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
        ASSERT_EQ(system(("cp '" + killed_ + kDataDir + "reg.db' '" + data("reg.db") + "'").c_str()), 0);
        ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server_->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                PPMS_PLUGIN_FOTASVRSVC, record, this, &app_),
                  0u);
        pump();
        ASSERT_EQ(PDS_FOTASettingSvc_createIns(&settings_), 0u);
    }
    // The application side's answer to 3017: the network details.
    void giveNetworkDetails(const Sent &request)
    {
        auto *details = static_cast<PDS_PkgMgrNwDetails *>(calloc(1, sizeof(PDS_PkgMgrNwDetails)));
        details->accessPoint = 1;
        details->dmProfileId = 1;
        auto fn = reinterpret_cast<PDS_PkgMgrExecCallbackFn>(request.w[2]);
        fn(reinterpret_cast<void *>(request.w[0]), details, 1);
        pump();
    }
    // The `name=value` lines of a command.
    static std::map<std::string, std::string> fields(const std::string &cmd)
    {
        std::map<std::string, std::string> out;
        std::string text = dmtest::commandOutput(cmd);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                out[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 1;
        }
        return out;
    }
    std::string killed_;
};

TEST_F(FotaRestart, ResumesEachPackageStateAfterAKill)
{
    for (uint32_t state = 0; state <= 5; ++state) {
        SCOPED_TRACE("state " + std::to_string(state));
        killedIn(state);
        // What the killed client left: the request pending, the state.
        auto rec = stored(killed_ + kDataDir + "reg.db");
        EXPECT_EQ(rec["noPending"], "0");
        EXPECT_EQ(rec["state"], std::to_string(state));
        EXPECT_EQ(rec["execType"], "2");
        EXPECT_EQ(rec["correlator"], "corr-42");

        restart();
        const std::string db = data("reg.db");
        take();
        post(PDS_FOTASettingSvc_EXEC_PENDING_REQ, {1});
        std::vector<Sent> sent = take();
        if (state <= 3) {
            // Before the update: network details first, then the download
            // indication, and the application's start.
            ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3017});
            giveNetworkDetails(sent[0]);
            sent = take();
            ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3010});
            EXPECT_EQ(sent[0].w[0], 0u);
            post(PDS_FOTASVRSVC_START_EXECUTION);
            sent = take();
            if (state == 3) {
                // Downloaded: ready to update, the update prompt follows.
                ASSERT_EQ(idsOf(sent), (std::vector<uint32_t>{3012, 3010}));
                EXPECT_EQ(sent[0].w[0], 2u);
                EXPECT_EQ(sent[1].w[0], 1u);
                EXPECT_EQ(service()->pkgMgr->eState, 4u);
                EXPECT_EQ(stored(db)["state"], "4");
            } else {
                // The download starts again (a started one first stored as
                // failed) and fails: the package has no address.
                ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3012});
                EXPECT_EQ(sent[0].w[0], 3u);
                EXPECT_EQ(stored(db)["state"], "2");
                EXPECT_EQ(service()->pkgMgr->eState, 0u);
            }
            EXPECT_EQ(stored(db)["noPending"], "0");
        } else if (state == 4) {
            ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3010});
            EXPECT_EQ(sent[0].w[0], 1u);
            EXPECT_EQ(service()->pkgMgr->eState, 4u);
        } else {
            // Back from the update: its result (200 from the updater), the
            // log, the request deleted and the alert for the server.
            ASSERT_EQ(idsOf(sent), (std::vector<uint32_t>{3015, 3027, 3019}));
            EXPECT_EQ(sent[0].w[4], 1u); // updated
            EXPECT_EQ(sent[0].w[5], 1u); // success
            EXPECT_EQ(sent[0].texts, (std::vector<std::string>{"Firmware7", "7.1"}));
            EXPECT_EQ(sent[2].texts[0], "./FwUpdate/FwPkg1/DownloadAndUpdate");
            EXPECT_EQ(sent[2].texts[1], "org.openmobilealliance.dm.firmwareupdate.downloadandupdate");
            EXPECT_EQ(sent[2].texts[2], "corr-42");
            EXPECT_EQ(sent[2].texts[3], "200");
            auto after = stored(db);
            EXPECT_EQ(after["state"], "9");
            EXPECT_EQ(after["noPending"], "1");
            EXPECT_EQ(after["timeStamp"], "1767225600");
            auto log = fields(std::string("python3 ") + PKGMGR_LOG_DECODER + " '" + data("pkgmgr.log") + "'");
            EXPECT_EQ(log["name"], "Firmware7");
            EXPECT_EQ(log["version"], "7.1");
            EXPECT_EQ(log["time"], "1767225600");
            EXPECT_EQ(log["flag"], "0");
            EXPECT_EQ(log["size_ok"], "True");
            // The package files go with the download manager before and
            // after the result is taken and reset.
            const std::vector<std::string> calls = {"clear", "status", "reset", "clear", "clear"};
            EXPECT_EQ(adaptor().calls, calls);
        }
        TearDown();
    }
}

} // namespace
