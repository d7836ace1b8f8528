// The FOTA server service and its package manager without the DM thread:
// the service's routing table, the manager's state table (every event in
// every state), and the faults mended in them.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fotasvr_fixture.hpp"

namespace {

using fotasvr::adaptor;
using fotasvr::idsOf;
using fotasvr::narrow;
using fotasvr::ustr;
using fotasvr::Sent;
using fotasvr::service;

class FotaSvrSvc : public fotasvr::Service {
protected:
    PDS_PackageMgr *mgr() { return service()->pkgMgr; }
    // The manager in `state` with package 1 in work.
    void enter(uint32_t state)
    {
        PDS_PackageMgr *m = mgr();
        PDS_PackageMgr_destroyDownLoadMgr(m);
        m->eState = state;
        m->workPkgId = m->reqPkgId = 1;
        m->abort = 0;
        m->lastUserAnswer = 0;
        if (state >= PACKAGEMGR_HEADERDOWNLOAD_ST && state <= PACKAGEMGR_DOWNLOAD_ST) {
            ASSERT_EQ(PDS_PackageMgr_getDownLoadMgrInstance(m), 0u);
        }
    }
    // One internal event as its source gives it: the download manager's
    // reports through its callback, the others straight to the handler.
    void offer(uint32_t id)
    {
        PDS_PackageMgr *m = mgr();
        PDS_DldRespRecord r = {};
        switch (id) {
        case PDS_PACKAGEMGR_DOWNLOADPROGRESS_EVT:
            r.downloadedLength = 10;
            r.totalLength = 100;
            PDS_PackageMgr_dlMgrCallbackHandler(m, PDS_DLD_RESP_TYPE_DLD_INPROGRESS, &r);
            return;
        case PDS_PACKAGEMGR_USERPROMPT_EVT: {
            auto *sum = static_cast<OMADL_DDSummary *>(calloc(1, sizeof(OMADL_DDSummary)));
            sum->name = "Firmware 7";
            sum->vendor = "Quenor";
            sum->type = "application/octet-stream";
            sum->description = "Faster radio";
            sum->size = 4096;
            r.summary = sum;
            PDS_PackageMgr_dlMgrCallbackHandler(m, PDS_DLD_RESP_TYPE_USER_PROMPT, &r);
            return;
        }
        case PDS_PACKAGEMGR_DOWNLOADSUSPENDED_EVT:
            PDS_PackageMgr_dlMgrCallbackHandler(m, PDS_DLD_RESP_TYPE_DLD_SUSPEND, &r);
            return;
        case PDS_PACKAGEMGR_CONTENTTYPE_EVT:
            PDS_PackageMgr_dlMgrCallbackHandler(m, PDS_DLD_RESP_TYPE_GET_CONTENTTYPE, &r);
            return;
        default: {
            PDS_PkgMgrEvent e = {};
            e.id = id;
            if (id == PDS_PACKAGEMGR_EXECREQ_EVT) {
                e.field[0] = PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE;
                e.field[1] = 1;
            } else if (id == PDS_PACKAGEMGR_USERRES_EVT) {
                e.field[0] = PDS_PKGMGR_USER_ACCEPT;
            }
            PDS_PackageMgr_dispatch(m, &e);
        }
        }
    }
};

// Every event in every state: what goes to the application side and the
// state that follows. The download manager is idle, so what it answers at
// once (a suspension) is part of the outcome; the package's download
// address is empty, so a download that starts fails at once (3012, status
// 3 reason 13).
TEST_F(FotaSvrSvc, StateTableTakesEveryEventInEveryState)
{
    struct Row {
        uint32_t state, event;
        std::vector<uint32_t> sent;
        uint32_t next;
    };
    const std::vector<Row> table = {
        {0, 4001, {3016}, 0},       {0, 4004, {3017}, 0},       {0, 4006, {3027, 3019}, 0},
        {0, 4007, {}, 0},           {0, 4008, {}, 0},           {0, 4009, {3020}, 5},
        {0, 4010, {}, 0},           {0, 4012, {3027, 3019}, 0}, {0, 4019, {3012}, 0},
        {0, 4020, {3012}, 0},       {0, 4021, {}, 0},           {0, 4022, {3010}, 0},
        {0, 4123, {}, 0},           {0, 4124, {}, 0},           {0, 4125, {3027, 3019}, 0},
        {1, 4001, {}, 1},           {1, 4004, {}, 1},           {1, 4006, {3027, 3019}, 1},
        {1, 4007, {}, 1},           {1, 4008, {}, 1},           {1, 4009, {}, 1},
        {1, 4010, {}, 1},           {1, 4012, {3012}, 1},       {1, 4019, {}, 1},
        {1, 4020, {3012}, 0},       {1, 4021, {3012}, 0},       {1, 4022, {}, 1},
        {1, 4123, {3011}, 2},       {1, 4124, {}, 1},           {1, 4125, {}, 1},
        {2, 4001, {}, 2},           {2, 4004, {}, 2},           {2, 4006, {}, 2},
        {2, 4007, {}, 3},           {2, 4008, {}, 2},           {2, 4009, {}, 2},
        {2, 4010, {}, 2},           {2, 4012, {3012}, 2},       {2, 4019, {}, 2},
        {2, 4020, {3012}, 0},       {2, 4021, {3012}, 0},       {2, 4022, {}, 2},
        {2, 4123, {}, 2},           {2, 4124, {}, 2},           {2, 4125, {}, 2},
        {3, 4001, {}, 3},           {3, 4004, {3012}, 0},       {3, 4006, {}, 3},
        {3, 4007, {}, 3},           {3, 4008, {}, 3},           {3, 4009, {}, 3},
        {3, 4010, {}, 3},           {3, 4012, {3012}, 3},       {3, 4019, {}, 3},
        {3, 4020, {3012}, 0},       {3, 4021, {3012}, 0},       {3, 4022, {}, 3},
        {3, 4123, {}, 3},           {3, 4124, {}, 3},           {3, 4125, {}, 3},
        {4, 4001, {}, 4},           {4, 4004, {}, 4},           {4, 4006, {}, 4},
        {4, 4007, {}, 0},           {4, 4008, {}, 4},           {4, 4009, {}, 4},
        {4, 4010, {}, 4},           {4, 4012, {}, 4},           {4, 4019, {3011}, 4},
        {4, 4020, {3012}, 0},       {4, 4021, {}, 4},           {4, 4022, {}, 4},
        {4, 4123, {}, 4},           {4, 4124, {}, 4},           {4, 4125, {}, 4},
        {5, 4001, {}, 5},           {5, 4004, {3012}, 0},       {5, 4006, {3027, 3019}, 5},
        {5, 4007, {2001}, 5},       {5, 4008, {}, 5},           {5, 4009, {3020}, 5},
        {5, 4010, {}, 5},           {5, 4012, {}, 5},           {5, 4019, {}, 5},
        {5, 4020, {3012}, 0},       {5, 4021, {}, 5},           {5, 4022, {}, 5},
        {5, 4123, {}, 5},           {5, 4124, {}, 5},           {5, 4125, {}, 5},
    };
    ASSERT_EQ(storePackage(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0, true), 1u);
    for (const Row &row : table) {
        resetPackage1(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0);
        enter(row.state);
        take();
        offer(row.event);
        pump();
        std::vector<Sent> sent = take();
        EXPECT_EQ(idsOf(sent), row.sent) << "state " << row.state << " event " << row.event;
        EXPECT_EQ(mgr()->eState, row.next) << "state " << row.state << " event " << row.event;
    }
}

// The confirmations and statuses carry the payload words each event is defined with.
TEST_F(FotaSvrSvc, ConfirmationsAndStatusesCarryTheirFields)
{
    storePackage(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0, true);
    enter(PACKAGEMGR_HEADERDOWNLOAD_ST);
    offer(PDS_PACKAGEMGR_USERPROMPT_EVT);
    pump();
    std::vector<Sent> sent = take();
    ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3011});
    EXPECT_EQ(sent[0].w[0], 180000u); // the answer timeout in ms
    EXPECT_EQ(sent[0].w[1], 0u);      // download
    EXPECT_EQ(sent[0].w[3], 1u);      // package id
    EXPECT_EQ(sent[0].texts, (std::vector<std::string>{"Firmware 7", "Quenor", "application/octet-stream", "Faster radio"}));
    // The description replaced the stored prompt.
    PDS_FOTAPkgInfo *p = package(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(narrow(p->promptBeforeDownload), "Faster radio");
    PDS_FotaSettingSvc_DestroyPkgInfo(p);

    // Update prompt answers 0 and 1 both postpone, with reasons 2 and 8.
    for (uint32_t answer : {0u, 1u}) {
        enter(PACKAGEMGR_UPDATECONFIRM_ST);
        PDS_PkgMgrEvent e = {};
        e.id = PDS_PACKAGEMGR_USERRES_EVT;
        e.field[0] = answer;
        e.field[1] = 300000;
        PDS_PackageMgr_dispatch(mgr(), &e);
        pump();
        sent = take();
        ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3012});
        EXPECT_EQ(sent[0].w[0], 10u);
        EXPECT_EQ(sent[0].w[2], answer == 0 ? 2u : 8u);
        p = package(1);
        EXPECT_EQ(p->deferralTime, 300000u);
        PDS_FotaSettingSvc_DestroyPkgInfo(p);
    }
}

// An exec request for an update stores package state 4 at once, the
// others 0; each waits for the end of the DM session (3016).
TEST_F(FotaSvrSvc, ExecRequestStoresItsPendingRequestAndWaitsForTheSession)
{
    for (uint32_t exec : {0u, 1u, 2u}) {
        uint16_t id = storePackage(exec, 3, false);
        post(PDS_FOTASVRSVC_EXECPKG_REQ, {id, exec});
        std::vector<Sent> sent = take();
        ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3016}) << exec;
        EXPECT_EQ(sent[0].w[1], 1u);  // profile id
        EXPECT_EQ(sent[0].w[3], id);  // package id
        EXPECT_EQ(sent[0].w[4], 2u);
        EXPECT_EQ(stateOf(id), exec == 1 ? 4u : 0u) << exec;
        EXPECT_TRUE(hasPending(id)) << exec;
    }
}

// The routing table: 3022 is answered by the package manager's 3027 and by
// the common 3027; 3057 and 3045 run the same execution, only 3057 is
// answered (3046); an unknown id is freed and answered with nothing.
TEST_F(FotaSvrSvc, RoutesEachEventAndAnswersAsItsTableSays)
{
    struct Case {
        uint32_t id;
        std::vector<uint32_t> sent;
    };
    const Case cases[] = {
        {3022, {3027, 3019, 3027}}, {3057, {3017, 3046}}, {3045, {3017}}, {3007, {}},
        {3021, {3034}},             {3013, {3012}},       {3030, {3020}},
    };
    for (const Case &c : cases) {
        resetPackage1(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0);
        enter(PACKAGEMGR_IDLE_ST);
        take();
        post(c.id, {1});
        std::vector<Sent> sent = take();
        EXPECT_EQ(idsOf(sent), c.sent) << c.id;
        if (c.id == 3022 && sent.size() == 3) {
            EXPECT_EQ(sent[0].w[0], 1u);    // the package deleted
            EXPECT_EQ(sent[1].texts[3], "401");
            EXPECT_EQ(sent[2].w[0], 0u);    // the request's status
            EXPECT_FALSE(hasPending(1));
        }
        if (c.id == 3057 && sent.size() == 2) {
            EXPECT_EQ(sent[1].w[0], 0u);
        }
    }
    // A null instance keeps its event.
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 3007, 1);
    EXPECT_EQ(PDS_FOTASvrSvc_handleEventImpl(nullptr, ev), PPMS_E_NULL);
    PPMS_SvrSvcEvent_destroy(ev);
}

// A download failure without a package in work deletes nothing and sends
// nothing (the pending request of package 1 stays).
TEST_F(FotaSvrSvc, DownloadFailWithoutPackageInWorkActsOnNothing)
{
    storePackage(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 2, true);
    mgr()->workPkgId = 0;
    dmset::LogLines log;
    log.start();
    post(PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ, {PDS_DLD_FAIL_HOST});
    log.stop();
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(hasPending(1));
    EXPECT_EQ(stateOf(1), 2u);
    EXPECT_TRUE(log.has("no package in work"));
    // With the package in work: deleted, alerted with the reason's code,
    // stored as failed.
    mgr()->workPkgId = 1;
    post(PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ, {PDS_DLD_FAIL_HOST});
    std::vector<Sent> sent = take();
    ASSERT_EQ(idsOf(sent), (std::vector<uint32_t>{3027, 3019}));
    EXPECT_EQ(sent[1].texts[3], "412");
    EXPECT_FALSE(hasPending(1));
    EXPECT_EQ(stateOf(1), 1u);
}

TEST_F(FotaSvrSvc, FailureReasonsMapToAlertCodes)
{
    const uint32_t codes[] = {999, 412, 407, 412, 501, 503, 409, 409, 401, 409, 403, 409, 503, 411, 409, 450, 503, 503};
    for (uint32_t r = 0; r < sizeof codes / sizeof codes[0]; ++r)
        EXPECT_EQ(PDS_PackageMgr_failureAlertCode(r), codes[r]) << r;
    // Reason 0 deletes the request and its files, and alerts nobody.
    storePackage(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 2, true);
    mgr()->workPkgId = 1;
    post(PDS_FOTASettingSvc_DLDFAIL_DELPKG_REQ, {0});
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(hasPending(1));
}

// The kept session goes when the application side closes it; a later send
// fails instead of using it.
TEST_F(FotaSvrSvc, ClosedSessionIsForgottenAndSendsFail)
{
    ASSERT_NE(service()->svrSession, nullptr);
    PPMS_IAppSession_close(app_);
    app_ = nullptr;
    pump();
    EXPECT_EQ(service()->svrSession, nullptr);
    EXPECT_EQ(PDS_FOTASvrSvc_send_Common_Response(service(), 0, PDS_FOTASVRSVC_DELETEPENDING_RES), 1u);
    EXPECT_EQ(PDS_FOTASvrSvc_GetUpdateLogRequestCase(service()), 1u);
}

// A completed download of exec type 0 is reported (3012 status 2, 3027, the
// alert with 200) and its pending request stays deleted; a completed
// download-and-update keeps its request and asks for the update.
TEST_F(FotaSvrSvc, CompletedDownloadEndsItsRequestOrAsksForTheUpdate)
{
    for (uint32_t exec : {0u, 2u}) {
        resetPackage1(exec, 2);
        enter(PACKAGEMGR_DOWNLOAD_ST);
        take();
        PDS_DldRespRecord r = {};
        r.filePath = PDS_PackageMgr_ownPackagePath();
        PDS_PackageMgr_dlMgrCallbackHandler(mgr(), PDS_DLD_RESP_TYPE_DLD_COMPLETE, &r);
        pump();
        std::vector<Sent> sent = take();
        if (exec == 0) {
            ASSERT_EQ(idsOf(sent), (std::vector<uint32_t>{3012, 3027, 3019}));
            EXPECT_EQ(sent[2].texts[0], "./FwUpdate/FwPkg1/Download");
            EXPECT_EQ(sent[2].texts[1], "org.openmobilealliance.dm.firmwareupdate.download");
            EXPECT_EQ(sent[2].texts[2], "corr-42");
            EXPECT_EQ(sent[2].texts[3], "200");
            EXPECT_FALSE(hasPending(1));
            EXPECT_EQ(stateOf(1), 3u);
            EXPECT_EQ(mgr()->eState, 0u);
        } else {
            ASSERT_EQ(idsOf(sent), (std::vector<uint32_t>{3012, 3010}));
            EXPECT_EQ(sent[1].w[0], 1u); // update indication
            EXPECT_TRUE(hasPending(1));
            EXPECT_EQ(stateOf(1), 4u);
            EXPECT_EQ(mgr()->eState, 4u);
        }
        EXPECT_EQ(mgr()->dldMgr, nullptr);
    }
}

// The source URI holds the longest node path a segment may have (31 units)
// with its terminator; a longer node name is refused and sends nothing.
TEST_F(FotaSvrSvc, SourceUriFitsTheLongestNodeAndRefusesLonger)
{
    const std::string longest(31, 'n'), tooLong(32, 'n');
    for (const std::string &node : {longest, tooLong}) {
        resetPackage1(PDS_FOTA_SETTINGSVC_EXECTYPE_DOWNLOADANDUPDATE, 0, node);
        PDS_FOTAPkgInfo *p = package(1);
        ASSERT_NE(p, nullptr);
        take();
        DM_Status st = PDS_PackageMgr_fillGenericAlertData(200, PDS_PKGMGR_ALERT_RESULT, p, mgr());
        PDS_FotaSettingSvc_DestroyPkgInfo(p);
        pump();
        std::vector<Sent> sent = take();
        if (node == longest) {
            EXPECT_EQ(st, 0u);
            ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3019});
            EXPECT_EQ(sent[0].texts[0], "./FwUpdate/" + longest + "/DownloadAndUpdate");
            EXPECT_EQ(sent[0].texts[0].size() + 1, PDS_PKGMGR_SOURCE_URI_UNITS);
        } else {
            EXPECT_NE(st, 0u);
            EXPECT_TRUE(sent.empty());
        }
    }
}

// The update log's texts are bounded by their 48-byte buffer: 47 bytes are
// read, 48 refused with an empty record.
TEST_F(FotaSvrSvc, UpdateLogReadRefusesTextsOverItsBuffer)
{
    auto write = [&](size_t nameLength) {
        std::string name(nameLength, 'a');
        std::string bytes;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<char>(v >> (8 * i)));
        };
        u32(static_cast<uint32_t>(name.size()));
        bytes += name;
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<char>(i == 0 ? 7 : 0));
        u32(3);
        bytes += "1.0";
        bytes.push_back('\0');
        std::ofstream(data("pkgmgr.log"), std::ios::binary) << bytes;
    };
    write(47);
    post(PDS_FOTASVRSVC_GETUPDATELOG_REQ);
    std::vector<Sent> sent = take();
    ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3034});
    EXPECT_EQ(sent[0].w[0], 0u);
    EXPECT_EQ(sent[0].texts, (std::vector<std::string>{std::string(47, 'a'), "1.0"}));
    EXPECT_EQ(sent[0].w[1], 7u);
    write(48);
    post(PDS_FOTASVRSVC_GETUPDATELOG_REQ);
    sent = take();
    ASSERT_EQ(idsOf(sent), std::vector<uint32_t>{3034});
    EXPECT_NE(sent[0].w[0], 0u);
    EXPECT_EQ(sent[0].texts, (std::vector<std::string>{"", ""}));
    // No log at all: a failure with an empty record.
    unlink(data("pkgmgr.log").c_str());
    post(PDS_FOTASVRSVC_GETUPDATELOG_REQ);
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].w[0], 0u);
}

// The server's PkgData is never a path the client deletes or installs: a
// package path naming "Config.xml" leaves the file, and the update takes
// the client's own package.
TEST_F(FotaSvrSvc, ServerGivenPackagePathIsNeitherDeletedNorInstalled)
{
    const std::string config = data("Config.xml");
    std::ofstream(config) << "<config/>";
    resetPackage1(PDS_FOTA_SETTINGSVC_EXECTYPE_UPDATE, 4, "FwPkg1", config);
    enter(PACKAGEMGR_UPDATECONFIRM_ST);
    PDS_PkgMgrEvent e = {};
    e.id = PDS_PACKAGEMGR_USERRES_EVT;
    e.field[0] = PDS_PKGMGR_USER_ACCEPT;
    PDS_PackageMgr_dispatch(mgr(), &e);
    ASSERT_FALSE(adaptor().calls.empty());
    EXPECT_EQ(adaptor().calls.back(), "start " + data("package_temp.app"));
    EXPECT_EQ(stateOf(1), 5u);
    // Back from the update: the path is dropped, the file stays.
    take();
    post(PDS_FOTASettingSvc_EXEC_PENDING_REQ, {1});
    EXPECT_EQ(access(config.c_str(), F_OK), 0);
    EXPECT_EQ(PDS_PackageMgr_deleteFile(ustr(config)), 0u);
    EXPECT_EQ(access(config.c_str(), F_OK), 0);
    unlink(config.c_str());
}

} // namespace
