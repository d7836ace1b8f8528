// The FOTA service proxy and the FOTA setting-service proxy against a
// service at 0x4020001 that routes the setting requests to the FOTA
// settings server over a fresh registry, or answers nothing.
#include <functional>
#include <vector>

#include "PDS_FOTASettingSvc.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PDS_FOTASvc.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::narrow;
using dmset::ustr;

// Values copied out of an event while it is still alive. The service handler and toOwner both
// destroy the event right after recording it, so a test can't keep the event pointer itself. word0
// is payload[0], which carries the id argument for the calls that take one.
struct Arrival {
    uint16_t kind;
    uint32_t id;
    uintptr_t word0;
};

class FotaProxies : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        // As the FOTA server service does: the request is the receiver's.
        dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, [this](PPMS_IPlugin *self, PPMS_SvrSvcEvent *req) {
            // Recorded before the choice to answer, so a request that gets no answer still counts
            // as having arrived.
            arrivals_.push_back({req->type, req->eventId, req->payload[0]});
            // The current session is fetched while a request is being handled and kept, so that a
            // test can later send an indication over it from outside the handler. Each request
            // overwrites it with its own.
            PPMS_ISvrSession_getSession(&serviceSession_);
            // Silence still returns PLANG_OK. The failure a caller then sees comes from the absent
            // answer and not from this status.
            DM_Status st = answering_ ? PDS_FOTASettingSvrSvcHandler_handleEvent(self, req) : PLANG_OK;
            PPMS_SvrSvcEvent_destroy(req);
            return st;
        });
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(PDS_FOTASettingSvc_createIns(&settings_), 0u);
        ASSERT_NE(settings_, nullptr);
    }
    // Both proxies go before the base fixture takes down what they were created on. service_ is
    // still null in most tests, and settings_ may be if SetUp stopped early; destroying null is
    // accepted and returns 0.
    void TearDown() override
    {
        PDS_FOTASettingSvc_destroy(settings_);
        PDS_FOTASvc_destroy(service_);
        dmset::Store::TearDown();
    }
    // Handles queued events on the test's own thread until the queue is empty. Handling one event
    // may queue others, so the limit of 50 rounds keeps a test from looping for ever.
    void pump()
    {
        for (int i = 0; i < 50 && q_cnt(&server_->eventQueue) > 0; ++i)
            PPMS_ISvrContext_handleEvent(server_);
    }
    // Stores a package and returns the id that setPkgInfo writes back into the caller's record,
    // which starts zeroed. The strings remain the caller's and are freed after the call. The
    // status check is an EXPECT because a fatal assertion can't be used in a function that returns
    // a value.
    uint16_t storePackage(const std::string &name)
    {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = ustr(name);
        p.nodeName = ustr("FwPkg1");
        p.deferralTime = PDS_FOTASETTING_NEW_DEFERRAL;
        EXPECT_EQ(PDS_FOTASettingSvc_setPkgInfo(settings_, &p), 0u);
        free(p.pkgName);
        free(p.nodeName);
        return p.usPkgID;
    }
    // Static so that it can serve as a plain callback; self is the fixture pointer given to
    // PDS_FOTASvc_createIns. The event belongs to the owner once it gets here, so it must be
    // destroyed here.
    static DM_Status toOwner(void *self, PPMS_SvrSvcEvent *ev)
    {
        static_cast<FotaProxies *>(self)->owned_.push_back({ev->type, ev->eventId, ev->payload[0]});
        PPMS_SvrSvcEvent_destroy(ev);
        return 0;
    }
    PPMS_ISvrContext *server_ = nullptr;
    // Null until the service has received its first request.
    PPMS_ISvrSession *serviceSession_ = nullptr;
    PDS_FOTASettingSvc *settings_ = nullptr;
    PDS_FOTASvc *service_ = nullptr;
    bool answering_ = true;
    // arrivals_ holds what reached the service, owned_ what the service proxy handed back to its
    // owner.
    std::vector<Arrival> arrivals_, owned_;
};

TEST_F(FotaProxies, SettingProxyReadsBackWhatItStored)
{
    // Ids count up from 1 in a fresh registry, so id 2 below must read back as "Second".
    EXPECT_EQ(storePackage("First"), 1u);
    EXPECT_EQ(storePackage("Second"), 2u);
    EXPECT_EQ(storePackage("Third"), 3u);

    PDS_FOTAPkgInfo *one = nullptr;
    ASSERT_EQ(PDS_FOTASettingSvc_getPkgInfo(settings_, 2, &one), 0u);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(narrow(one->pkgName), "Second");
    EXPECT_EQ(narrow(one->nodeName), "FwPkg1");
    PDS_FotaSettingSvc_DestroyPkgInfo(one);

    // Three records in one block; the release frees every string (the
    // sanitizer build reports what it would leave).
    PDS_FOTAPkgInfoList *all = nullptr;
    ASSERT_EQ(PDS_FOTASettingSvc_getAllPkgInfo(settings_, &all), 0u);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->count, 3u);
    EXPECT_EQ(narrow(all->records[2]->pkgName), "Third");
    PDS_FotaSettingSvc_DestroyAllPkgInfo(all);

    // The pending request is attached to package 2, which already exists; the third test case
    // below shows that an unknown package gives a different error from a package without a
    // request.
    PDS_FOTAPendingReq q = {};
    q.retryCount = 2;
    q.deferralTime = 300000;
    q.execType = 1;
    q.pkgName = ustr("Second");
    q.usPkgID = 2;
    EXPECT_EQ(PDS_FOTASettingSvc_setPendingReq(settings_, 2, &q), 0u);
    free(q.pkgName);
    PDS_FOTAPendingReq *req = nullptr;
    ASSERT_EQ(PDS_FOTASettingSvc_getPendingReq(settings_, 2, &req), 0u);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->retryCount, 2u);
    EXPECT_EQ(req->execType, 1u);
    PDS_FotaSettingSvc_DestroyPendingReq(req);
    PDS_FOTAPendingReqList *pending = nullptr;
    ASSERT_EQ(PDS_FOTASettingSvc_getAllPendingReq(settings_, &pending), 0u);
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->count, 1u);
    EXPECT_EQ(pending->records[0]->usPkgID, 2u);
    PDS_FotaSettingSvc_DestroyAllPendingReq(pending);

    EXPECT_EQ(PDS_FOTASettingSvc_deletePendingReq(settings_, 2), 0u);
    EXPECT_EQ(PDS_FOTASettingSvc_deletePkgInfo(settings_, 2), 0u);
    // The pointer still holds the address of the record destroyed above, and a failing call leaves
    // it alone. Without this reset the null check below would compare a stale address.
    one = nullptr;
    EXPECT_EQ(PDS_FOTASettingSvc_getPkgInfo(settings_, 2, &one), PPMS_REG_E_NO_KEY);
    EXPECT_EQ(one, nullptr);

    std::vector<uint32_t> ids;
    for (const Arrival &a : arrivals_)
        ids.push_back(a.id);
    // One request per call, in call order: three stores (3039), get one (3038), get all (3037),
    // then set, get and get all pending (3042, 3041, 3040), delete pending (3043), delete package
    // (3044), and the last failing get (3038).
    EXPECT_EQ(ids, (std::vector<uint32_t>{3039, 3039, 3039, 3038, 3037, 3042, 3041, 3040, 3043, 3044, 3038}));
}

// Error answers are the result, and the out pointer keeps what it held.
TEST_F(FotaProxies, ServiceErrorsAreTheStatusAndLeaveTheOutPointer)
{
    // A non-null marker that is only compared, never followed. Starting from null would hide a
    // call that wrote null on failure.
    auto *const untouched = reinterpret_cast<PDS_FOTAPendingReqList *>(0x1);
    PDS_FOTAPendingReqList *pending = untouched;
    EXPECT_EQ(PDS_FOTASettingSvc_getAllPendingReq(settings_, &pending), PPMS_REG_E_NO_KEY);
    storePackage("Only");
    // The same call gives two errors: with nothing stored the key is missing, while with a package
    // stored but no request for it the answer is that none is pending. Deleting for the unknown
    // package 9 below gives the missing key again.
    EXPECT_EQ(PDS_FOTASettingSvc_getAllPendingReq(settings_, &pending), PDS_FOTASETTING_E_NO_PENDING);
    EXPECT_EQ(pending, untouched);
    PDS_FOTAPendingReq *one = nullptr;
    EXPECT_EQ(PDS_FOTASettingSvc_getPendingReq(settings_, 1, &one), PDS_FOTASETTING_E_NO_PENDING);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(PDS_FOTASettingSvc_deletePendingReq(settings_, 9), PPMS_REG_E_NO_KEY);
}

// A call without an answer fails and hands nothing out, for every call.
TEST_F(FotaProxies, NoAnswerIsAFailure)
{
    // Stored while the service still answers. It gives the later calls a real package 1 to aim at
    // and accounts for the first of the nine arrivals.
    storePackage("Only");
    answering_ = false;
    void *const untouched = reinterpret_cast<void *>(0x1);
    PDS_FOTAPkgInfoList *pkgs = static_cast<PDS_FOTAPkgInfoList *>(untouched);
    PDS_FOTAPkgInfo *pkg = static_cast<PDS_FOTAPkgInfo *>(untouched);
    PDS_FOTAPendingReqList *reqs = static_cast<PDS_FOTAPendingReqList *>(untouched);
    PDS_FOTAPendingReq *req = static_cast<PDS_FOTAPendingReq *>(untouched);
    PDS_FOTAPkgInfo p = {};
    PDS_FOTAPendingReq q = {};
    const struct {
        const char *name;
        std::function<DM_Status()> call;
    } cases[] = {
        {"getAllPkgInfo", [&] { return PDS_FOTASettingSvc_getAllPkgInfo(settings_, &pkgs); }},
        {"getPkgInfo", [&] { return PDS_FOTASettingSvc_getPkgInfo(settings_, 1, &pkg); }},
        {"setPkgInfo", [&] { return PDS_FOTASettingSvc_setPkgInfo(settings_, &p); }},
        {"getAllPendingReq", [&] { return PDS_FOTASettingSvc_getAllPendingReq(settings_, &reqs); }},
        {"getPendingReq", [&] { return PDS_FOTASettingSvc_getPendingReq(settings_, 1, &req); }},
        {"setPendingReq", [&] { return PDS_FOTASettingSvc_setPendingReq(settings_, 1, &q); }},
        {"deletePendingReq", [&] { return PDS_FOTASettingSvc_deletePendingReq(settings_, 1); }},
        {"deletePkgInfo", [&] { return PDS_FOTASettingSvc_deletePkgInfo(settings_, 1); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), PPMS_E_NO_REPLY) << c.name;
    // The one store above plus eight unanswered calls: each call sent its request exactly once,
    // with no retry.
    EXPECT_EQ(arrivals_.size(), 1u + 8u);
    EXPECT_EQ(pkgs, untouched);
    EXPECT_EQ(pkg, untouched);
    EXPECT_EQ(reqs, untouched);
    EXPECT_EQ(req, untouched);
    // Nothing was changed behind the silence.
    answering_ = true;
    // Package 1 is still there although a delete was among the unanswered calls. pkg still holds
    // the marker, so the next check must stop the test before the marker could be dereferenced.
    EXPECT_EQ(PDS_FOTASettingSvc_getPkgInfo(settings_, 1, &pkg), 0u);
    ASSERT_NE(pkg, untouched);
    EXPECT_EQ(narrow(pkg->pkgName), "Only");
    PDS_FotaSettingSvc_DestroyPkgInfo(pkg);
}

TEST_F(FotaProxies, SettingProxyRefusesNullArgumentsWithoutSending)
{
    PDS_FOTAPkgInfo p = {};
    PDS_FOTAPendingReq q = {};
    PDS_FOTAPkgInfo *pkg = nullptr;
    const struct {
        const char *name;
        std::function<DM_Status()> call;
    } cases[] = {
        {"getAllPkgInfo out", [&] { return PDS_FOTASettingSvc_getAllPkgInfo(settings_, nullptr); }},
        {"getAllPkgInfo proxy", [&] { return PDS_FOTASettingSvc_getAllPkgInfo(nullptr, nullptr); }},
        {"getPkgInfo out", [&] { return PDS_FOTASettingSvc_getPkgInfo(settings_, 1, nullptr); }},
        {"getPkgInfo proxy", [&] { return PDS_FOTASettingSvc_getPkgInfo(nullptr, 1, &pkg); }},
        {"setPkgInfo record", [&] { return PDS_FOTASettingSvc_setPkgInfo(settings_, nullptr); }},
        {"setPkgInfo proxy", [&] { return PDS_FOTASettingSvc_setPkgInfo(nullptr, &p); }},
        {"getAllPendingReq out", [&] { return PDS_FOTASettingSvc_getAllPendingReq(settings_, nullptr); }},
        {"getPendingReq out", [&] { return PDS_FOTASettingSvc_getPendingReq(settings_, 1, nullptr); }},
        {"setPendingReq record", [&] { return PDS_FOTASettingSvc_setPendingReq(settings_, 1, nullptr); }},
        {"setPendingReq proxy", [&] { return PDS_FOTASettingSvc_setPendingReq(nullptr, 1, &q); }},
        {"deletePendingReq proxy", [&] { return PDS_FOTASettingSvc_deletePendingReq(nullptr, 1); }},
        {"deletePkgInfo proxy", [&] { return PDS_FOTASettingSvc_deletePkgInfo(nullptr, 1); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), PDS_FOTASETTINGSVC_E_NULL) << c.name;
    // The list was never cleared, so this also shows that creating the setting proxy in SetUp
    // sends the service nothing.
    EXPECT_TRUE(arrivals_.empty());
    EXPECT_EQ(PDS_FOTASettingSvc_createIns(nullptr), 1u);
    EXPECT_EQ(PDS_FOTASettingSvc_destroy(nullptr), 0u);
}

TEST_F(FotaProxies, ServiceProxyPostsEachRequestAndHandsAnswersToItsOwner)
{
    ASSERT_EQ(PDS_FOTASvc_createIns(toOwner, this, &service_), 0u);
    ASSERT_NE(service_, nullptr);
    arrivals_.clear();
    answering_ = false;
    // The arguments 4 to 7 differ so that a swapped call would show in word0; calls without an
    // argument must send 0. Two different calls share request 3030.
    const struct {
        std::function<DM_Status()> call;
        uint32_t id;
        uintptr_t word0;
    } cases[] = {
        {[&] { return PDS_FOTASvc_executePendingReq(service_, 4); }, 3045, 4},
        {[&] { return PDS_FOTASvc_executeAppPendingReq(service_, 5); }, 3057, 5},
        {[&] { return PDS_FOTASvc_deletePendingReq(service_, 6); }, 3022, 6},
        {[&] { return PDS_FOTASvc_deletePkgDldFail(service_, 7); }, 3048, 7},
        {[&] { return PDS_FOTASvc_getUpdateLog(service_); }, 3021, 0},
        {[&] { return PDS_FOTASvc_checkForUpdates(service_); }, 3030, 0},
        {[&] { return PDS_FOTASvc_handleFirmwareUpdateReq(service_); }, 3030, 0},
        {[&] { return PDS_FOTASvc_SuspendExecution(service_); }, 3013, 0},
        {[&] { return PDS_FOTASvc_abortOperation(service_); }, 3024, 0},
    };
    for (const auto &c : cases) {
        arrivals_.clear();
        ASSERT_EQ(c.call(), 0u) << c.id;
        // These calls only queue the request and return, unlike the setting calls, so nothing
        // arrives until the queue is pumped.
        pump();
        ASSERT_EQ(arrivals_.size(), 1u) << c.id;
        EXPECT_EQ(arrivals_[0].kind, PPMS_EVT_REQUEST) << c.id;
        EXPECT_EQ(arrivals_[0].id, c.id);
        EXPECT_EQ(arrivals_[0].word0, c.word0) << c.id;
    }

    // The caller's user answer goes as it is, marked as answer 3025.
    arrivals_.clear();
    EXPECT_EQ(PDS_FOTASvc_handleUserResponce(service_, nullptr), PPMS_E_NULL);
    pump();
    EXPECT_TRUE(arrivals_.empty());
    PPMS_SvrSvcEvent *answer = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 0, 3);
    answer->payload[0] = 2;
    ASSERT_EQ(PDS_FOTASvc_handleUserResponce(service_, answer), 0u);
    pump();
    ASSERT_EQ(arrivals_.size(), 1u);
    EXPECT_EQ(arrivals_[0].kind, PPMS_EVT_ANSWER);
    EXPECT_EQ(arrivals_[0].id, 3025u);
    EXPECT_EQ(arrivals_[0].word0, 2u);

    // What the service sends on its session reaches the owner.
    ASSERT_NE(serviceSession_, nullptr);
    // Sent over the session kept from the last request handled. toOwner destroys the event once it
    // has been delivered.
    PPMS_SvrSvcEvent *ind = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, 3010, 4);
    ind->payload[0] = 1;
    PPMS_ISvrSession_sendReq(serviceSession_, ind, nullptr, nullptr, nullptr);
    pump();
    ASSERT_EQ(owned_.size(), 1u);
    EXPECT_EQ(owned_[0].kind, PPMS_EVT_INDICATION);
    EXPECT_EQ(owned_[0].id, 3010u);
    EXPECT_EQ(owned_[0].word0, 1u);
}

TEST_F(FotaProxies, ServiceProxyRefusesNullArguments)
{
    PDS_FOTASvc *p = reinterpret_cast<PDS_FOTASvc *>(0x1);
    EXPECT_EQ(PDS_FOTASvc_createIns(nullptr, this, &p), PPMS_E_NULL);
    EXPECT_EQ(PDS_FOTASvc_createIns(toOwner, this, nullptr), PPMS_E_NULL);
    EXPECT_EQ(PDS_FOTASvc_executePendingReq(nullptr, 1), PPMS_E_NULL);
    EXPECT_EQ(PDS_FOTASvc_abortOperation(nullptr), PPMS_E_NULL);
    EXPECT_EQ(PDS_FOTASvc_getUpdateLog(nullptr), PPMS_E_NULL);
    // Null proxies are not refused with one common status: these two calls return 1 where the ones
    // above return PPMS_E_NULL.
    EXPECT_EQ(PDS_FOTASvc_checkForUpdates(nullptr), 1u);
    EXPECT_EQ(PDS_FOTASvc_SuspendExecution(nullptr), 1u);
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_INDICATION, 3010, 1);
    EXPECT_EQ(PDS_FOTASvc_CallbackHandler(nullptr, ev), PPMS_E_NULL);
    // The refused event was not consumed, so it is still the caller's to destroy.
    PPMS_SvrSvcEvent_destroy(ev);
    EXPECT_EQ(PDS_FOTASvc_destroy(nullptr), 0u);
}

} // namespace
