// A firmware package on a real DM thread, from the FUMO object's exec
// request (3023, posted through the server manager) to the platform's
// update hook, against nginx on loopback: the wait for the end of the DM
// session (3016), the network details (3017), the download indication
// (3010), the descriptor and the package, the confirmations (3011); and
// after the service has started again, the result alert (3019) for the
// server. The application side is an app session that answers as the
// integration layer would; the porting adaptors are the custom layers'.
#include <fstream>
#include <mutex>
#include <sys/stat.h>

#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_FOTASvrSvc.h"
#include "PIO_File.h"
#include "androidhost/updater.h"
#include "dl_fixture.hpp"

// A fixed time, so that nothing the service stamps depends on the host's clock.
extern "C" int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return 1767225600; }

namespace {

using socktest::waitFor;

// Null gives an empty string. Each unit is cut down to a char, which is enough for the ASCII texts
// used here.
std::string narrow(const PLang_UChar *u)
{
    std::string s;
    for (; u != nullptr && *u != 0; ++u)
        s.push_back(static_cast<char>(*u));
    return s;
}

PLang_UChar *wide(const std::string &s)
{
    // calloc's extra zeroed unit is the terminator. The caller frees the result.
    auto *u = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; i < s.size(); ++i)
        u[i] = static_cast<unsigned char>(s[i]);
    return u;
}

// An id of 0 with zero words is also what waitSent returns when it times out.
struct Sent {
    uint32_t id = 0;
    uintptr_t w[6] = {};
    std::vector<std::string> texts;
};

// Two threads meet here. The test body runs on its own thread and reaches the session and the
// settings only through onDm; record runs on the DM thread and queues copies in sent_, which
// waitSent polls. onDm has finished its work when it returns, as the lambdas fill locals that are
// read straight afterwards.
class FotaThread : public socktest::SocketWorld {
protected:
    void SetUp() override
    {
        SocketWorld::SetUp();
        // The device details are stored before the application side opens and cleared again in
        // TearDown, both on the DM thread.
        onDm([] { ASSERT_EQ(0u, PDS_DMIVLayer_storeDevDetails()); });
        PLang_Char *data = nullptr;
        // An empty name gives the data directory itself, ending in a slash: the test appends
        // "package.app" to it directly.
        ASSERT_EQ(0u, PIO_DataDir_getPath("", &data));
        dataDir_ = data;
        free(data);
        PIO_File_mkdir_Ex(dataDir_.c_str());
        dir_ = root_ + "/peers";
        mkdir(dir_.c_str(), 0700);
        openAppSide();
    }
    void TearDown() override
    {
        onDm([this] {
            PDS_FOTASettingSvc_destroy(settings_);
            // Null when a test stopped between closing its session and opening the next one.
            if (app_ != nullptr)
                PPMS_IAppSession_close(app_);
            PDS_DMIVLayer_clearDevDetails();
        });
        // An empty turn on the DM thread, so that what closing the session queued there can run
        // before the world is torn down.
        onDm([] {});
        SocketWorld::TearDown();
    }
    // Called from SetUp and again after the service has been restarted, when the old session is
    // gone.
    void openAppSide()
    {
        onDm([this] {
            PPMS_ISvrMgr *mgr = nullptr;
            PPMS_ISvrContext *server = nullptr;
            PPMS_ISvrMgr_getSvrMgr(&mgr);
            PPMS_ISvrMgr_getSvr(mgr, PPMS_PLUGIN_DMSVR, &server);
            ASSERT_NE(server, nullptr);
            svcMgr_ = server->pluginContext->svcMgr;
            ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(svcMgr_, PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, record, this,
                                                    &app_),
                      0u);
            // Created only when there is none, so the call after a restart makes a new one only
            // because the test has set settings_ to null.
            if (settings_ == nullptr) {
                ASSERT_EQ(PDS_FOTASettingSvc_createIns(&settings_), 0u);
            }
        });
    }
    // The application side's events, on the DM thread; what they hand
    // over is freed here.
    static DM_Status record(void *self, PPMS_SvrSvcEvent *ev)
    {
        Sent s;
        s.id = ev->eventId;
        switch (ev->eventId) {
        case PDS_FOTASVRSVC_CONFIRM_REQ:
            // Word 1 tells which prompt this is: 0 for the download, 1 for the update. The info
            // record is destroyed unread.
            s.w[1] = ev->payload[1];
            PDS_PackageMgr_destroyConfirmInfo(reinterpret_cast<PDS_PkgMgrConfirmInfo *>(ev->payload[0]));
            break;
        case PDS_FOTASVRSVC_GENERICALERT_REQ:
            // The texts come in the order the test checks them: the node's path, the alert type,
            // the correlator and the result code.
            for (int i = 0; i < 4; ++i) {
                s.texts.push_back(narrow(reinterpret_cast<PLang_UChar *>(ev->payload[i])));
                free(reinterpret_cast<PLang_UChar *>(ev->payload[i]));
            }
            s.w[4] = ev->payload[4];
            break;
        case PDS_FOTASVRSVC_UPDATE_RESULT_IND:
            // Only the two flags are kept; the name and version are freed without being read.
            s.w[4] = ev->payload[4];
            s.w[5] = ev->payload[5];
            free(reinterpret_cast<PLang_UChar *>(ev->payload[2]));
            free(reinterpret_cast<PLang_UChar *>(ev->payload[3]));
            break;
        case PDS_FOTASVRSVC_EXEC_STATUS_RES:
        case PDS_FOTASVRSVC_EXEC_IND_EVT:
        case PDS_FOTASVRSVC_REGISTER_IND:
        case PDS_FOTASVRSVC_NWDETAILS_IND:
            // Three words are enough: for the register and network details events word 2 is the
            // callback to call, and for the latter word 0 is the context to hand back to it.
            memcpy(s.w, ev->payload, 3 * sizeof(uintptr_t));
            break;
        default:
            s.w[0] = ev->payload[0];
            break;
        }
        auto *me = static_cast<FotaThread *>(self);
        {
            // Held just for the push, since waitSent reads the same vector from the test's thread.
            std::lock_guard<std::mutex> g(me->lock_);
            me->sent_.push_back(s);
        }
        PPMS_SvrSvcEvent_destroy(ev);
        return 0;
    }
    // The next event `id` the application side received after those seen.
    Sent waitSent(uint32_t id, double seconds = 30)
    {
        Sent out;
        bool got = socktest::waitFor(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                // Events with another id are passed over for good, so waits must follow the order
                // of arrival. With 3012 and 3010 queued, waiting for 3010 moves seen_ from 0 to 2,
                // and a later wait for 3012 would time out.
                for (; seen_ < sent_.size(); ++seen_) {
                    if (sent_[seen_].id == id) {
                        out = sent_[seen_++];
                        return true;
                    }
                }
                return false;
            },
            seconds);
        // A gtest ASSERT cannot be used in a function that returns a value, so the test goes on
        // with an empty Sent; callers check a callback word before they call it.
        EXPECT_TRUE(got) << "no event " << id;
        return out;
    }
    void send(uint32_t id, std::initializer_list<uintptr_t> words = {}, uint16_t kind = PPMS_EVT_REQUEST)
    {
        onDm([&] {
            // The payload is created with four words, so words may hold at most four. Answers to a
            // prompt must pass PPMS_EVT_ANSWER as the kind.
            PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(kind, id, 4);
            size_t i = 0;
            for (uintptr_t w : words)
                ev->payload[i++] = w;
            ASSERT_EQ(PPMS_IAppSession_sendReq(app_, ev, PPMS_ISvrSvc_serializeSvrSvcEvent,
                                               PPMS_ISvrSvc_destorySvrSvcEvent, nullptr),
                      0u);
        });
    }
    uint32_t stateOf(uint16_t id)
    {
        // 99 stands for a package that could not be read; the states this test expects are 4, 5
        // and 9.
        uint32_t state = 99;
        onDm([&] {
            PDS_FOTAPkgInfo *p = nullptr;
            if (PDS_FOTASettingSvc_getPkgInfo(settings_, id, &p) == 0)
                state = p->ePkgState;
            PDS_FotaSettingSvc_DestroyPkgInfo(p);
        });
        return state;
    }

    std::string dataDir_, dir_;
    PPMS_ISvrSvcMgr *svcMgr_ = nullptr;
    PPMS_IAppSession *app_ = nullptr;
    PDS_FOTASettingSvc *settings_ = nullptr;
    // Guards sent_. seen_ needs no lock of its own, as waitSent alone uses it, on the test's
    // thread.
    std::mutex lock_;
    std::vector<Sent> sent_;
    size_t seen_ = 0;
};

TEST_F(FotaThread, FumoExecGoesThroughDownloadAndConfirmationToTheUpdateAndItsAlert)
{
    dltest::DlNginx nginx(dir_);
    ASSERT_TRUE(nginx.ready());
    // The descriptor's size element is taken from this string, and the downloaded file is later
    // compared with it byte for byte.
    const std::string package(150000, 'p');
    std::ofstream(nginx.www() + "/fw.bin", std::ios::binary) << package;
    std::ofstream(nginx.www() + "/fw.dd")
        << "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n"
           "<type>application/octet-stream</type>\n<objectURI>"
        << nginx.url("/fw.bin") << "</objectURI>\n<size>" << package.size()
        << "</size>\n<name>Firmware 7</name>\n<vendor>Quenor</vendor>\n</media>\n";

    // The FUMO object's package and its Exec on DownloadAndUpdate.
    uint16_t id = 0;
    onDm([&] {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = wide("Firmware7");
        p.pkgVersion = wide("7.1");
        p.nodeName = wide("FwPkg1");
        // The address is the descriptor's, not the package's: the service has to find fw.bin
        // through objectURI, and the server's log must show both requests.
        p.downloadAndUpdateUrl = wide(nginx.url("/fw.dd"));
        p.correlator = wide("corr-42");
        p.askTimeoutBeforeDownload = 180;
        p.deferralTime = 60000;
        p.dmProfileId = 1;
        ASSERT_EQ(PDS_FOTASettingSvc_setPkgInfo(settings_, &p), 0u);
        // The id went in as 0 and the setter fills in the new one, which is 1 on a fresh registry.
        id = p.usPkgID;
        for (PLang_UChar *s : {p.pkgName, p.pkgVersion, p.nodeName, p.downloadAndUpdateUrl, p.correlator})
            free(s);
    });
    ASSERT_EQ(id, 1u);
    // Sent through the server manager and not through app_, the way the FUMO object posts it, and
    // straight from the test's thread.
    PPMS_SvrSvcEvent *exec = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_FOTASVRSVC_EXECPKG_REQ, 2);
    exec->payload[0] = id;
    exec->payload[1] = PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE;
    ASSERT_EQ(PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, exec), 0u);

    // The DM session ends: the application side calls back.
    Sent reg = waitSent(PDS_FOTASVRSVC_REGISTER_IND);
    // Stops here after a timed-out wait, where the word would be 0 and the call below would jump
    // to null.
    ASSERT_NE(reg.w[2], 0u);
    // The callback enters the service, so it must run on the DM thread.
    onDm([&] { reinterpret_cast<PDS_PkgMgrRegCallbackFn>(reg.w[2])(); });
    Sent nw = waitSent(PDS_FOTASVRSVC_NWDETAILS_IND);
    onDm([&] {
        // Zeroed, so that fields not set here hold 0. The record goes to the callback and is not
        // freed here.
        auto *d = static_cast<PDS_PkgMgrNwDetails *>(calloc(1, sizeof(PDS_PkgMgrNwDetails)));
        d->accessPoint = 1;
        d->dmProfileId = 1;
        reinterpret_cast<PDS_PkgMgrExecCallbackFn>(nw.w[2])(reinterpret_cast<void *>(nw.w[0]), d, 1);
    });
    Sent ind = waitSent(PDS_FOTASVRSVC_EXEC_IND_EVT);
    EXPECT_EQ(ind.w[0], 0u); // download
    send(PDS_FOTASVRSVC_START_EXECUTION);

    // The descriptor's prompt, accepted; the package downloads.
    Sent ask = waitSent(PDS_FOTASVRSVC_CONFIRM_REQ);
    EXPECT_EQ(ask.w[1], 0u);
    send(PDS_FOTASVRSVC_HANDLEUSERALERT_RES, {0, PDS_PKGMGR_USER_ACCEPT, 0}, PPMS_EVT_ANSWER);
    // A longer wait than the default, as the whole package is downloaded before this event comes.
    Sent upd = waitSent(PDS_FOTASVRSVC_EXEC_IND_EVT, 60);
    EXPECT_EQ(upd.w[0], 1u); // update
    // State 4 means downloaded and waiting for the update; it becomes 5 once the update has been
    // started.
    EXPECT_EQ(stateOf(id), 4u);
    send(PDS_FOTASVRSVC_START_EXECUTION);
    Sent askUpdate = waitSent(PDS_FOTASVRSVC_CONFIRM_REQ);
    EXPECT_EQ(askUpdate.w[1], 1u);
    send(PDS_FOTASVRSVC_HANDLEUSERALERT_RES, {0, PDS_PKGMGR_USER_ACCEPT, 0}, PPMS_EVT_ANSWER);

    // The platform was asked to restart into its updater with the package.
    const std::string requests = root_ + ANDROIDHOST_REBOOT_REQUESTS;
    // Polled, because the request is written on the DM thread some time after send has returned.
    ASSERT_TRUE(waitFor([&] { return httptest::readFile(requests).find("update ") != std::string::npos; }, 10));
    EXPECT_NE(httptest::readFile(requests).find("package.app"), std::string::npos);
    EXPECT_EQ(httptest::readFile(dataDir_ + "package.app"), package);
    EXPECT_EQ(stateOf(id), 5u);
    EXPECT_NE(nginx.log().find("GET /fw.dd"), std::string::npos);
    EXPECT_NE(nginx.log().find("GET /fw.bin"), std::string::npos);

    // The updater ran; the service starts again and the application asks
    // for the pending request.
    ASSERT_EQ(androidhost_write_update_result("200"), 0);
    // Every session to the service goes before it stops.
    onDm([&] {
        PPMS_IAppSession_close(app_);
        // Both pointers are set to null so that openAppSide makes new ones, and TearDown does not
        // close the session twice if the test stops in between.
        app_ = nullptr;
        PDS_FOTASettingSvc_destroy(settings_);
        settings_ = nullptr;
    });
    // A separate turn, so that what the closing queued on the DM thread can be handled before the
    // service is stopped.
    onDm([&] {
        ASSERT_EQ(PPMS_ISvrSvcMgr_stopSvrSvc(svcMgr_, PPMS_PLUGIN_FOTASVRSVC), 0u);
        ASSERT_EQ(PPMS_ISvrSvcMgr_startSvrSvc(svcMgr_, PPMS_PLUGIN_FOTASVRSVC), 0u);
    });
    openAppSide();
    send(PDS_FOTASettingSvc_EXEC_PENDING_REQ, {id});
    Sent result = waitSent(PDS_FOTASVRSVC_UPDATE_RESULT_IND);
    EXPECT_EQ(result.w[4], 1u);
    EXPECT_EQ(result.w[5], 1u);
    Sent alert = waitSent(PDS_FOTASVRSVC_GENERICALERT_REQ);
    ASSERT_EQ(alert.texts.size(), 4u);
    EXPECT_EQ(alert.texts[0], "./FwUpdate/FwPkg1/DownloadAndUpdate");
    EXPECT_EQ(alert.texts[1], "org.openmobilealliance.dm.firmwareupdate.downloadandupdate");
    EXPECT_EQ(alert.texts[2], "corr-42");
    EXPECT_EQ(alert.texts[3], "200");
    EXPECT_EQ(alert.w[4], 1u);
    EXPECT_EQ(stateOf(id), 9u);
    // The result is reported once and the package files are gone.
    char text[16];
    // A negative return means that no result is left, so another start would not report the same
    // update again.
    EXPECT_LT(androidhost_update_result(text, sizeof text), 0);
    EXPECT_NE(access((dataDir_ + "package.app").c_str(), F_OK), 0);
}

} // namespace
