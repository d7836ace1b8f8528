// The FOTA package store when memory runs out, in SQLite's manner: one run
// adds a package, reads it, updates it, lists it through the handler and
// deletes it, again and again with the k-th allocation failing (the
// store's, the registry's and SQLite's through its allocator hook), until a
// run makes fewer than k. Every step answers success or a no-memory status
// and stores all of its change or nothing of it; the AddressSanitizer
// build's leak check covers every run.
#include <climits>

#include "fotasettings_fixture.hpp"
#include "sqlite_allocfail.hpp"

namespace {

using fotaset::narrow;
using fotaset::ustr;

bool noMemory(DM_Status st) { return st == PLANG_E_NO_MEMORY || st == PPMS_REG_E_NO_MEMORY || st == PPMS_REG_E_DB; }

// A stored record as the test builds it (strings owned).
void fillRecord(PDS_FOTACompletePkgInfo &r, const char *version)
{
    memset(&r, 0, sizeof r);
    r.pkgName = ustr("Flash");
    r.pkgPath = ustr("/data/pkg.bin");
    r.correlator = ustr("corr");
    r.pkgVersion = ustr(version);
    r.noPendingReq = 1;
    r.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
    r.eDldType = 3;
}

// The stored version of package 1, or "" when no package 1 is stored.
std::string storedVersion()
{
    PDS_FOTACompletePkgInfo r;
    memset(&r, 0, sizeof r);
    std::string v = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&r, 1) == PLANG_OK ? narrow(r.pkgVersion) : "";
    PDS_FOTACompletePkgInfo_clear(&r);
    return v;
}

// Keys left under PACKAGEDATA and in package 1's folder.
uint32_t keysLeft()
{
    PPMS_IPluginContext *pc = nullptr;
    DM_PPMS_IPluginContext_getContext(&pc);
    PPMS_IRegFolder *base = nullptr, *data = nullptr, *one = nullptr;
    uint32_t left = 0;
    if (pc != nullptr &&
        PPMS_IRegistrySvc_getRegFolder(pc->registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base) == 0 &&
        PPMS_IRegFolder_getFolderByPath(base, reinterpret_cast<const PLang_UChar *>(u"FOTASettings/PACKAGEDATA"),
                                        &data) == 0 &&
        PPMS_IRegFolder_getFolderByPath(data, reinterpret_cast<const PLang_UChar *>(u"1"), &one) == 0) {
        for (PPMS_IRegFolder *f : {data, one}) {
            uint32_t *keys = nullptr, count = 0;
            PPMS_IRegFolder_getKeys(f, &keys, &count);
            left += count;
            free(keys);
        }
    } else {
        left = 1000;
    }
    for (PPMS_IRegFolder *f : {base, data, one})
        PPMS_IRegFolder_destroyIns(f);
    return left;
}

// A running DM server over a registry in memory where the host allows.
class FotaAllocFail : public ::testing::Test {
protected:
    void SetUp() override
    {
        dmtest::routeSqliteThroughCountdown();
        root_ = dmtest::makeMemoryRoot("dm-fota-allocfail");
        ASSERT_FALSE(root_.empty());
        dmtest::resetServices();
        dmtest::adaptorInit();
        DMClientAdaptor_getSvrMgr(&svrMgr_);
        ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
    }
    void TearDown() override
    {
        PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
        dmtest::adaptorUninit();
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }

    // One run with the k-th allocation failing (0: none); the count of
    // allocations it made. The checks between the steps are not counted.
    long runOnce(long k, bool persistent)
    {
        std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
        PDS_FOTACompletePkgInfo add, update, read;
        fillRecord(add, "1.0");
        fillRecord(update, "2.0");
        memset(&read, 0, sizeof read);
        allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);

        DM_Status st = PDS_FOTASettingSvrSvc_setCompletePkgInfo(&add, 1);
        int armed = allocfail_pause();
        EXPECT_TRUE(st == PLANG_OK || noMemory(st)) << at << ": add 0x" << std::hex << st;
        EXPECT_EQ(storedVersion(), st == PLANG_OK ? "1.0" : "") << at << ": all of the add or nothing";
        EXPECT_EQ(keysLeft(), st == PLANG_OK ? 2u : 0u) << at << ": the id's key and the record, or neither";
        EXPECT_EQ(add.usPkgID, st == PLANG_OK ? 1u : 0u) << at;
        bool stored = st == PLANG_OK;
        allocfail_resume(armed);

        if (stored) {
            st = PDS_FOTASettingSvrSvc_getCompletePkgInfo(&read, 1);
            armed = allocfail_pause();
            EXPECT_TRUE(st == PLANG_OK || noMemory(st)) << at << ": read 0x" << std::hex << st;
            if (st == PLANG_OK) {
                EXPECT_EQ(narrow(read.pkgPath), "/data/pkg.bin") << at;
                EXPECT_EQ(read.eDldType, 3u) << at;
            }
            allocfail_resume(armed);

            update.usPkgID = 1;
            st = PDS_FOTASettingSvrSvc_setCompletePkgInfo(&update, 0);
            armed = allocfail_pause();
            EXPECT_TRUE(st == PLANG_OK || noMemory(st)) << at << ": update 0x" << std::hex << st;
            EXPECT_EQ(storedVersion(), st == PLANG_OK ? "2.0" : "1.0") << at << ": all of the update or nothing";
            allocfail_resume(armed);

            // Outside a session no answer can go out: what the reads hand
            // out is freed again.
            for (uint32_t id : {PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ, PDS_FOTASettingSvc_GET_PKGINFO_REQ}) {
                PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 2);
                if (ev == nullptr)
                    continue;
                ev->payload[0] = 1;
                st = PDS_FOTASettingSvrSvcHandler_handleEvent(nullptr, ev);
                EXPECT_TRUE(st == PPMS_E_NULL || noMemory(st)) << at << ": request " << id << " 0x" << std::hex << st;
                PPMS_SvrSvcEvent_destroy(ev);
            }

            st = PDS_FOTASettingSvrSvc_deleteCompletePkgInfo(1);
            armed = allocfail_pause();
            EXPECT_TRUE(st == PLANG_OK || noMemory(st)) << at << ": delete 0x" << std::hex << st;
            EXPECT_EQ(keysLeft(), st == PLANG_OK ? 0u : 2u) << at << ": all of the delete or nothing";
            allocfail_resume(armed);
        }
        long made = allocfail_disarm();
        PDS_FOTACompletePkgInfo_clear(&add);
        PDS_FOTACompletePkgInfo_clear(&update);
        PDS_FOTACompletePkgInfo_clear(&read);
        PDS_FOTASettingSvrSvc_deleteCompletePkgInfo(1);
        EXPECT_EQ(keysLeft(), 0u) << at;
        return made;
    }

    void everyK(bool persistent)
    {
        long total = runOnce(0, false);
        ASSERT_GT(total, 20) << "the run allocates through every path";
        for (long k = 1; k <= total && !HasFailure(); ++k)
            runOnce(k, persistent);
    }
    std::string root_;
    PPMS_ISvrMgr *svrMgr_ = nullptr;
};

TEST_F(FotaAllocFail, EachAllocationFailingOnceStoresAllOfAChangeOrNothing) { everyK(false); }

TEST_F(FotaAllocFail, MemoryRunningOutForGoodStoresAllOfAChangeOrNothing) { everyK(true); }

} // namespace

namespace {

// The reads through the server session with each allocation failing in
// turn: an answer that arrives is whole, and a shortage that the handler
// meets comes back as an error answer, never as an empty success.
class FotaAnswerAllocFail : public fotaset::Requests {
protected:
    void SetUp() override
    {
        dmtest::routeSqliteThroughCountdown();
        fotaset::Requests::SetUp();
    }
    // One request with the k-th allocation failing (0: none); the count of
    // allocations. *errors counts error answers with a no-memory status.
    long readOnce(uint32_t id, long k, int *errors)
    {
        std::string at = std::to_string(id) + " failing allocation " + std::to_string(k);
        PPMS_SvrSvcEvent *req = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, 2);
        req->payload[0] = 1;
        PPMS_SvrSvcEvent *reply = nullptr;
        allocfail_arm(k > 0 ? k : LONG_MAX, 0);
        DM_Status st = PPMS_IAppSession_send(app_, req, nullptr, nullptr, nullptr, &reply);
        long made = allocfail_disarm();
        PPMS_SvrSvcEvent_destroy(req);
        if (k == 0) {
            EXPECT_EQ(st, 0u) << at;
            EXPECT_NE(reply, nullptr) << at;
        }
        if (reply == nullptr)
            return made; // the framework could not carry it
        uintptr_t data = reply->payload[1];
        if (reply->type == PPMS_EVT_ANSWER) {
            EXPECT_NE(data, 0u) << at;
            switch (id) {
            case PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ: {
                auto *list = reinterpret_cast<PDS_FOTAPkgInfoList *>(data);
                EXPECT_EQ(list->count, 1u) << at;
                EXPECT_EQ(narrow(list->records[0]->pkgName), "Flash") << at;
                PDS_FotaSettingSvc_DestroyAllPkgInfo(list);
                break;
            }
            case PDS_FOTASettingSvc_GET_PKGINFO_REQ:
                EXPECT_EQ(narrow(reinterpret_cast<PDS_FOTAPkgInfo *>(data)->pkgName), "Flash") << at;
                PDS_FotaSettingSvc_DestroyPkgInfo(reinterpret_cast<PDS_FOTAPkgInfo *>(data));
                break;
            case PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ: {
                auto *list = reinterpret_cast<PDS_FOTAPendingReqList *>(data);
                EXPECT_EQ(list->count, 1u) << at;
                EXPECT_EQ(list->records[0]->retryCount, 4u) << at;
                PDS_FotaSettingSvc_DestroyAllPendingReq(list);
                break;
            }
            default:
                EXPECT_EQ(reinterpret_cast<PDS_FOTAPendingReq *>(data)->retryCount, 4u) << at;
                PDS_FotaSettingSvc_DestroyPendingReq(reinterpret_cast<PDS_FOTAPendingReq *>(data));
                break;
            }
        } else {
            EXPECT_EQ(reply->type, PPMS_EVT_ERROR_ANSWER) << at;
            EXPECT_TRUE(noMemory(static_cast<DM_Status>(reply->payload[0]))) << at << ": 0x" << std::hex
                                                                              << reply->payload[0];
            EXPECT_EQ(data, 0u) << at;
            ++*errors;
        }
        PPMS_SvrSvcEvent_destroy(reply);
        return made;
    }
};

TEST_F(FotaAnswerAllocFail, AShortageIsAnErrorAnswerAndEveryAnswerIsWhole)
{
    PDS_FOTAPkgInfo p = {};
    p.pkgName = ustr("Flash");
    p.pkgPath = ustr("/data/pkg.bin");
    ASSERT_EQ(store(p), 1u);
    free(p.pkgName);
    free(p.pkgPath);
    PDS_FOTAPendingReq q = {};
    q.pkgName = ustr("Flash");
    q.retryCount = 4;
    expectDone(PDS_FOTASettingSvc_SET_PENDINGREQ_REQ, 1, reinterpret_cast<uintptr_t>(&q));
    free(q.pkgName);
    for (uint32_t id : {PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ, PDS_FOTASettingSvc_GET_PKGINFO_REQ,
                        PDS_FOTASettingSvc_GET_ALL_PENDINGREQ_REQ, PDS_FOTASettingSvc_GET_PENDINGREQ_REQ}) {
        int errors = 0;
        long total = readOnce(id, 0, &errors);
        for (long k = 1; k <= total && !HasFailure(); ++k)
            readOnce(id, k, &errors);
        EXPECT_GT(errors, 0) << id << ": some shortage reached the handler";
    }
}

} // namespace
