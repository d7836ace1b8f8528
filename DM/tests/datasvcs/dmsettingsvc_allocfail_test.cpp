// The setting proxy and the settings server when memory runs out, in
// SQLite's manner: with one profile stored, reading it, listing, storing a
// second and deleting the first is repeated with the k-th allocation failing
// (and, in the second pass, every one after it) until a run makes fewer than
// k. Each call answers success or a failure status, everything is freed (the
// AddressSanitizer build's leak check: a request whose answer could not be
// made was left behind), the store answers afterwards, and the stored rows
// (read with the sqlite3 tool) are those of a deletion that went through or
// of none.
#include <climits>
#include <string>

#include "PDS_DMSettingSvc.h"
#include "PDS_DMSettingSvrSvcHandler.h"
#include "PDS_ISessionMgr.h"
#include "PLang_Status.h"
#include "allocfail.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;

// The management engine's side of the rights requests, which is not under
// test: it always answers.
DM_Status serve(PPMS_IPlugin *self, PPMS_SvrSvcEvent *req)
{
    if (req->eventId != PDS_DMSETTING_ACL_BOOTSTRAP && req->eventId != PDS_DMSETTING_ACL_ADD)
        return PDS_DMSettingSvrSvcHandler_handleEvent(self, req);
    allocfail::Pause pause;
    bool boot = req->eventId == PDS_DMSETTING_ACL_BOOTSTRAP;
    free(reinterpret_cast<void *>(req->payload[0]));
    free(reinterpret_cast<void *>(req->payload[boot ? 3 : 1]));
    PPMS_SvrSvcEvent *a = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, req->eventId, 1);
    a->sequence = req->sequence;
    a->payload[0] = 0;
    PPMS_ISvrSession *session = nullptr;
    PPMS_ISvrSession_getSession(&session);
    PPMS_ISvrSession_sendReq(session, a, nullptr, nullptr, nullptr);
    PPMS_SvrSvcEvent_destroy(req);
    return 0;
}

class SettingsAllocFail : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, serve);
        ASSERT_EQ(PDS_DMSettingSvc_createIns(&proxy_), 0u);
    }
    void TearDown() override
    {
        PDS_DMSettingSvc_destroy(proxy_);
        dmset::Store::TearDown();
    }
    std::string rows() { return sql("select path, keyId, hex(value) from registry_table order by path, keyId;"); }

    struct Run {
        DM_Status get = 1, all = 1, info = 1, set = 1, remove = 1;
        std::string afterDelete; // the rows once the deletion returned
    };
    // Profile 1 stored and nothing else; `before` its rows.
    void reset(std::string *before)
    {
        for (uint32_t id = 1; id <= 2; ++id)
            PDS_DMSettingSvc_deleteProfilebyID(proxy_, id);
        ASSERT_EQ(add("srv.a", "A"), 1);
        *before = rows();
    }
    Run once(long k, bool persistent, long *made)
    {
        Run r;
        PDS_DMProfile *p = nullptr;
        PDS_DMProfileList *list = nullptr;
        PDS_DMProfileInfoList *infos = nullptr;
        PDS_DMProfile second;
        fill(second, "srv.b", "B");
        allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
        r.get = PDS_DMSettingSvc_getProfilebyID(proxy_, 1, &p);
        r.all = PDS_DMSettingSvc_getAllProfiles(proxy_, 1, &list);
        r.info = PDS_DMSettingSvc_getAllProfileInfo(proxy_, PDS_DMPROFILE_SELECT_ALL, &infos);
        long n = allocfail_disarm();
        PDS_DMSettingSvc_DestroyProfile(p);
        PDS_DMSettingSvc_DestroyAllProfiles(list);
        PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
        allocfail_arm(k > n ? k - n : (persistent ? 1 : LONG_MAX), persistent ? 1 : 0);
        r.set = PDS_DMSettingSvc_setProfilebyID(proxy_, &second);
        n += allocfail_disarm();
        PDS_DMProfile_clear(&second);
        // The deletion alone, so that its rows can be told.
        PDS_DMSettingSvc_deleteProfilebyID(proxy_, 2);
        std::string before;
        reset(&before);
        allocfail_arm(k > n ? k - n : (persistent ? 1 : LONG_MAX), persistent ? 1 : 0);
        r.remove = PDS_DMSettingSvc_deleteProfilebyID(proxy_, 1);
        n += allocfail_disarm();
        r.afterDelete = rows();
        if (made != nullptr)
            *made = n;
        return r;
    }
    PDS_DMSettingSvc *proxy_ = nullptr;
};

TEST_F(SettingsAllocFail, EveryCallAnswersItsStatusFreesAllAndDeletesWholly)
{
    std::string stored;
    reset(&stored);
    long total = 0;
    Run full = once(0, false, &total);
    ASSERT_EQ(0u, full.get);
    ASSERT_EQ(0u, full.all);
    ASSERT_EQ(0u, full.info);
    ASSERT_EQ(0u, full.set);
    ASSERT_EQ(0u, full.remove);
    ASSERT_NE(stored, full.afterDelete);
    ASSERT_GT(total, 10);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            std::string before;
            reset(&before);
            ASSERT_EQ(stored, before) << at;
            Run r = once(k, persistent != 0, nullptr);
            // A deletion that failed before the profile went keeps all of
            // it; one that failed after (the rights request) keeps none.
            if (r.remove == 0)
                EXPECT_EQ(full.afterDelete, r.afterDelete) << at;
            else
                EXPECT_TRUE(r.afterDelete == stored || r.afterDelete == full.afterDelete) << at << ": " << r.remove;
            PDS_DMProfileInfoList *infos = nullptr;
            DM_Status st = PDS_DMSettingSvc_getAllProfileInfo(proxy_, PDS_DMPROFILE_SELECT_ALL, &infos);
            EXPECT_TRUE(st == 0 || st == PDS_DMPROFILE_E_NONE) << at << ": the store answers afterwards " << st;
            PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
        }
}

} // namespace

// The session manager's notification entry, which no run here reaches.
DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *, const PDS_ISyncSAN *) { return 0; }
