// The FOTA app-tools agent between recording stand-ins of the integration
// layer and the client adaptor, and a FOTA server service stand-in that
// records what the FOTA service proxy sends and routes the setting requests
// to the real FOTA settings server over a fresh registry.
#include <cstdlib>
#include <string>
#include <vector>

#include "JniAppAdaptor.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_FOTASettingSvrSvcHandler.h"
#include "PDS_FotaAppToolsAgent.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "dmsettings_fixture.hpp"

namespace {

struct Offer {
    uint32_t code, group, eventId; // eventId 0: no data
    uint8_t error;
};

struct Sent {
    uint32_t coreEventId;
    bool hasRecord;
    PDS_PendingReqInfo info;
};

// What the stand-ins saw; reset by each test.
struct Seen {
    std::vector<Offer> offers;     // handleFOTAResponse
    std::vector<Sent> sent;        // DMClientAdaptor_sendResp
    std::vector<uint32_t> freed;   // PDS_DMMemory_destroyBaseEvent, by event id
    std::vector<uint32_t> offered; // handleFotaRequest, by command code
    uint32_t takeCommand = 0;      // the code handleFotaRequest takes, 0 none
    int inits = 0, uninits = 0;
    void *initService = nullptr, *initSetting = reinterpret_cast<void *>(1);
    bool failSettingProxy = false;
} g_seen;

} // namespace

extern "C" {

DM_Status PDS_DMIVLayer_init(PDS_FOTASvc *svc, PDS_FOTASettingSvc *settings)
{
    ++g_seen.inits;
    g_seen.initService = svc;
    g_seen.initSetting = settings;
    return 0;
}
void PDS_DMIVLayer_uninit(void) { ++g_seen.uninits; }
DM_Status PDS_DMIVLayer_handleFotaRequest(PDS_FOTA_APP_CmdInfo_S *cmd)
{
    g_seen.offered.push_back(cmd->code);
    if (cmd->code != g_seen.takeCommand)
        return 0;
    // The layer owns what the command carries once it takes it.
    if (cmd->code == 110)
        free(reinterpret_cast<void *>(cmd->data));
    return 1;
}
DM_Status PDS_DMIVLayer_handleFOTAResponse(PDS_DMResponseEvent *w)
{
    auto *ev = static_cast<PPMS_SvrSvcEvent *>(w->data);
    EXPECT_EQ(w->source, PDS_FOTAATTA_PLUGIN_ID);
    g_seen.offers.push_back({w->requestCode, w->type, ev != nullptr ? ev->eventId : 0, w->error});
    PPMS_SvrSvcEvent_destroy(ev);
    free(w);
    return 0;
}
DM_Status DMClientAdaptor_sendResp(PDS_DMResponseEvent *w)
{
    auto *resp = static_cast<PDS_AppRespEvt *>(w->data);
    EXPECT_EQ(w->requestCode, 101u);
    EXPECT_EQ(w->type, 101u);
    EXPECT_EQ(w->error, 0u);
    Sent s{resp->coreEventId, resp->data != nullptr, {}};
    if (resp->data != nullptr)
        s.info = *static_cast<PDS_PendingReqInfo *>(resp->data);
    g_seen.sent.push_back(s);
    free(resp->data);
    free(resp);
    free(w);
    return 0;
}
void PDS_DMMemory_destroyBaseEvent(PPMS_SvrSvcEvent *ev)
{
    if (ev != nullptr)
        g_seen.freed.push_back(ev->eventId);
    PPMS_SvrSvcEvent_destroy(ev);
}

DM_Status __real_PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy);
DM_Status __wrap_PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy)
{
    if (!g_seen.failSettingProxy)
        return __real_PDS_FOTASettingSvc_createIns(proxy);
    *proxy = nullptr;
    return 1;
}

} // extern "C"

// The FOTA server service's class as the function group sees it.
namespace {
struct FotaSvrSvcDouble {
    DM_PBase_Object head;
};
} // namespace
extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_FOTASvrSvc, .slotCount = PPMS_PLUGIN_SLOTS, .instanceSize = sizeof(FotaSvrSvcDouble))
}

namespace {

using dmset::ustr;

struct Arrival {
    uint16_t kind;
    uint32_t id;
    uintptr_t word0, word1, word2;
};

class FotaAgent : public dmset::Store {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        dmset::Store::SetUp();
        dmtest::setHandler(PPMS_PLUGIN_FOTASVRSVC, [this](PPMS_IPlugin *self, PPMS_SvrSvcEvent *req) {
            bool setting = req->eventId >= PDS_FOTASettingSvc_GET_ALL_PKGINFO_REQ &&
                           req->eventId <= PDS_FOTASettingSvc_DELETE_PKGINFO_REQ;
            if (!setting)
                arrivals_.push_back({req->type, req->eventId, req->payload[0], word(req, 1), word(req, 2)});
            DM_Status st = setting ? PDS_FOTASettingSvrSvcHandler_handleEvent(self, req) : PLANG_OK;
            PPMS_SvrSvcEvent_destroy(req);
            return st;
        });
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        start();
    }
    void TearDown() override
    {
        stop();
        dmset::Store::TearDown();
    }
    void start()
    {
        ASSERT_EQ(PDS_FOTAFunGroup_createPlugin(PPMS_PLUGIN_FOTAATAPP, &plugin_), 0u);
        agent_ = static_cast<PDS_FotaAppToolsAgent *>(plugin_);
        ASSERT_EQ(PDS_FotaAppToolsAgent_startImpl(agent_), 0u);
    }
    void stop()
    {
        if (agent_ == nullptr)
            return;
        PDS_FotaAppToolsAgent_stopImpl(agent_);
        DM_PBase_Object_destoryInsSelf(agent_);
        agent_ = nullptr;
    }
    // Only the sizes a request was made with are read.
    static uintptr_t word(const PPMS_SvrSvcEvent *ev, int i)
    {
        return ev->eventId == PDS_FOTASVC_HANDLEUSERALERT_RES ? ev->payload[i] : 0;
    }
    void pump()
    {
        for (int i = 0; i < 50 && q_cnt(&server_->eventQueue) > 0; ++i)
            PPMS_ISvrContext_handleEvent(server_);
    }
    // A command event as the FOTA senders post it.
    DM_Status sendCommand(uint32_t code, uintptr_t data, uint32_t kind = 1)
    {
        auto *cmd = static_cast<PDS_FOTA_APP_CmdInfo_S *>(calloc(1, sizeof(PDS_FOTA_APP_CmdInfo_S)));
        *cmd = {code, 1, data};
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
        ev->payload[PDS_DMATTA_WORD_CLASS] = kind;
        ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(cmd);
        DM_Status st = PDS_FotaAppToolsAgent_FotaAppHandler(agent_, ev);
        pump();
        return st;
    }
    DM_Status userAnswer(uint32_t answer, uint32_t deferral)
    {
        auto *r = static_cast<PDS_FOTA_UserResp_S *>(calloc(1, sizeof(PDS_FOTA_UserResp_S)));
        *r = {answer, deferral};
        return sendCommand(110, reinterpret_cast<uintptr_t>(r));
    }
    DM_Status serviceEvent(uint32_t id, uint16_t type = PPMS_EVT_INDICATION, uintptr_t word0 = 0)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(type, id, 2);
        ev->payload[0] = word0;
        return PDS_FotaAppToolsAgent_FOTASvcCallback(agent_, ev);
    }
    void storePending(const std::string &name, uint32_t dldType, uint32_t state, uint32_t retries)
    {
        PDS_FOTAPkgInfo p = {};
        p.pkgName = ustr(name);
        p.ePkgState = state;
        p.eDldType = dldType;
        ASSERT_EQ(PDS_FOTASettingSvc_setPkgInfo(agent_->settingProxy, &p), 0u);
        free(p.pkgName);
        PDS_FOTAPendingReq q = {};
        q.pkgName = ustr(name);
        q.retryCount = retries;
        q.eDldType = dldType;
        q.usPkgID = p.usPkgID;
        ASSERT_EQ(PDS_FOTASettingSvc_setPendingReq(agent_->settingProxy, p.usPkgID, &q), 0u);
        free(q.pkgName);
    }
    PPMS_ISvrContext *server_ = nullptr;
    PPMS_IPlugin *plugin_ = nullptr;
    PDS_FotaAppToolsAgent *agent_ = nullptr;
    std::vector<Arrival> arrivals_;
};

TEST_F(FotaAgent, StartGivesTheLayerBothProxiesAndStopTakesThemBack)
{
    EXPECT_EQ(g_seen.inits, 1);
    EXPECT_EQ(g_seen.initService, agent_->serviceProxy);
    EXPECT_EQ(g_seen.initSetting, agent_->settingProxy);
    EXPECT_NE(agent_->settingProxy, nullptr);
    EXPECT_EQ(agent_->outstanding, 0u);
    EXPECT_EQ(agent_->outstandingCommand, PDS_FOTAATTA_NO_COMMAND);
    stop();
    EXPECT_EQ(g_seen.uninits, 1);
}

// Commands 101 to 113: what the service hears and whether an answer is
// awaited afterwards.
TEST_F(FotaAgent, CommandsBecomeServiceRequests)
{
    const struct {
        uint32_t code;
        uintptr_t data;
        DM_Status answer;
        uint32_t request; // 0: nothing sent
        uintptr_t word0;
        bool outstanding;
    } cases[] = {
        {102, 0x10005, 0, 3045, 5, true},
        {103, 0, 0, 3024, 0, true},
        {104, 0, 0, 3013, 0, true},
        {105, 0x2, 0, 3022, 2, true},
        {106, 0, 0, 3021, 0, true},
        {111, 0, 0, 3030, 0, true},
        {113, 0, 0, 0, 0, false},
        {107, 0, 1, 0, 0, false},
        {108, 0, 1, 0, 0, false},
        {109, 0, 1, 0, 0, false},
        {112, 0, 1, 0, 0, false},
        {122, 0, 1, 0, 0, false},
    };
    for (const auto &c : cases) {
        agent_->outstanding = 0;
        agent_->outstandingCommand = PDS_FOTAATTA_NO_COMMAND;
        arrivals_.clear();
        g_seen.offered.clear();
        EXPECT_EQ(sendCommand(c.code, c.data), c.answer) << c.code;
        EXPECT_EQ(g_seen.offered, std::vector<uint32_t>{c.code}) << "offered to the layer first: " << c.code;
        if (c.request == 0) {
            EXPECT_TRUE(arrivals_.empty()) << c.code;
        } else {
            ASSERT_EQ(arrivals_.size(), 1u) << c.code;
            EXPECT_EQ(arrivals_[0].id, c.request) << c.code;
            EXPECT_EQ(arrivals_[0].word0, c.word0) << c.code;
        }
        EXPECT_EQ(agent_->outstanding, c.outstanding ? 1u : 0u) << c.code;
        EXPECT_EQ(agent_->outstandingCommand, c.outstanding ? c.code : PDS_FOTAATTA_NO_COMMAND) << c.code;
    }
    EXPECT_TRUE(g_seen.offers.empty()) << "a refused code reaches nobody";
    EXPECT_TRUE(g_seen.sent.empty());
}

// 110: the user's answer goes as answer 3025 with the answer and the
// deferral where the FOTA server service reads them; nothing is awaited.
TEST_F(FotaAgent, UserAnswerIsSentAsAnswer3025)
{
    EXPECT_EQ(userAnswer(2, 300), 0u);
    ASSERT_EQ(arrivals_.size(), 1u);
    EXPECT_EQ(arrivals_[0].kind, PPMS_EVT_ANSWER);
    EXPECT_EQ(arrivals_[0].id, 3025u);
    EXPECT_EQ(arrivals_[0].word1, 2u);
    EXPECT_EQ(arrivals_[0].word2, 300u);
    EXPECT_EQ(agent_->outstanding, 0u);
    // A later download indication is offered at once.
    serviceEvent(3010);
    ASSERT_EQ(g_seen.offers.size(), 1u);
    EXPECT_EQ(g_seen.offers[0].eventId, 3010u);
}

// A command the layer takes goes no further (the sanitizer build checks
// that its answer record is freed once).
TEST_F(FotaAgent, CommandTakenByTheLayerIsNotSent)
{
    g_seen.takeCommand = 110;
    EXPECT_EQ(userAnswer(2, 0), 0u);
    g_seen.takeCommand = 102;
    EXPECT_EQ(sendCommand(102, 4), 0u);
    EXPECT_TRUE(arrivals_.empty());
    EXPECT_EQ(agent_->outstanding, 0u);
}

TEST_F(FotaAgent, ServiceEventsBecomeWrappers)
{
    const struct {
        uint32_t event, code, group;
        bool kept;
    } cases[] = {
        {3010, 116, 103, true}, {3011, 110, 106, true}, {3012, 117, 103, true}, {3015, 118, 103, true},
        {3016, 120, 104, true}, {3017, 119, 104, true}, {3019, 0, 0, true},     {3027, 105, 101, true},
        {3028, 103, 101, false}, {3032, 111, 101, false}, {3034, 106, 101, true}, {3046, 102, 101, false},
        {3051, 112, 101, false}, {3052, 107, 101, true}, {3056, 115, 101, true}, {3099, 0, 0, false},
    };
    for (const auto &c : cases) {
        g_seen.offers.clear();
        g_seen.freed.clear();
        EXPECT_EQ(serviceEvent(c.event), 0u) << c.event;
        ASSERT_EQ(g_seen.offers.size(), 1u) << c.event;
        const Offer &o = g_seen.offers[0];
        EXPECT_EQ(o.code, c.code) << c.event;
        EXPECT_EQ(o.group, c.group) << c.event;
        EXPECT_EQ(o.eventId, c.kept ? c.event : 0u) << c.event;
        EXPECT_EQ(o.error, 0u) << c.event;
        EXPECT_EQ(g_seen.freed, c.kept ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.event}) << c.event;
    }
}

// 3010 and 3052 wait while a command is awaited; the answer goes first,
// then they follow in the order they came; other indications pass.
TEST_F(FotaAgent, IndicationsWaitBehindTheAwaitedAnswer)
{
    EXPECT_EQ(sendCommand(103, 0), 0u);
    ASSERT_EQ(agent_->outstanding, 1u);
    serviceEvent(3010, PPMS_EVT_INDICATION, 1);
    serviceEvent(3052);
    serviceEvent(3010, PPMS_EVT_INDICATION, 2);
    EXPECT_TRUE(g_seen.offers.empty());
    EXPECT_EQ(agent_->heldCount, 3u);
    serviceEvent(3028, PPMS_EVT_ANSWER);
    std::vector<uint32_t> order;
    for (const Offer &o : g_seen.offers)
        order.push_back(o.eventId != 0 ? o.eventId : o.code);
    EXPECT_EQ(order, (std::vector<uint32_t>{103, 3010, 3052, 3010}));
    EXPECT_EQ(agent_->outstanding, 0u);
    EXPECT_EQ(agent_->outstandingCommand, PDS_FOTAATTA_NO_COMMAND);
    EXPECT_EQ(agent_->heldCount, 0u);
    g_seen.offers.clear();
    serviceEvent(3010);
    EXPECT_EQ(g_seen.offers.size(), 1u) << "nothing awaited any more";
}

// An error answer ends the awaited command too: it reaches nobody, and what
// waited for the answer is delivered. A zero code is an answer without data.
TEST_F(FotaAgent, ErrorAnswersEndTheAwaitedCommand)
{
    EXPECT_EQ(sendCommand(102, 7), 0u);
    serviceEvent(3052);
    EXPECT_EQ(serviceEvent(0, PPMS_EVT_ERROR_ANSWER, 0x4010014), 0x4010014u);
    ASSERT_EQ(g_seen.offers.size(), 1u);
    EXPECT_EQ(g_seen.offers[0].eventId, 3052u);
    EXPECT_EQ(agent_->outstanding, 0u);

    g_seen.offers.clear();
    EXPECT_EQ(sendCommand(106, 0), 0u);
    EXPECT_EQ(serviceEvent(0, PPMS_EVT_ERROR_ANSWER, 0), 0u);
    ASSERT_EQ(g_seen.offers.size(), 1u);
    EXPECT_EQ(g_seen.offers[0].eventId, 0u);
    EXPECT_EQ(g_seen.offers[0].code, 0u);
    EXPECT_EQ(agent_->outstanding, 0u);
}

TEST_F(FotaAgent, HeldIndicationsAreReleasedAtStop)
{
    EXPECT_EQ(sendCommand(104, 0), 0u);
    serviceEvent(3010);
    serviceEvent(3052);
    stop();
    EXPECT_TRUE(g_seen.offers.empty());
    EXPECT_EQ(g_seen.freed, (std::vector<uint32_t>{3010, 3052}));
}

// 101: core event 1018 from the first of the stored pending requests.
TEST_F(FotaAgent, PendingRequestsBecomeCoreEvent1018)
{
    EXPECT_EQ(sendCommand(101, 0, 2), PPMS_REG_E_NO_KEY);
    ASSERT_EQ(g_seen.sent.size(), 1u);
    EXPECT_EQ(g_seen.sent[0].coreEventId, 1018u);
    EXPECT_FALSE(g_seen.sent[0].hasRecord) << "nothing stored: no record";

    storePending("First", 1, 3, 2);
    storePending("Second", 2, 4, 0);
    storePending("Third", 2, 5, 1);
    g_seen.sent.clear();
    EXPECT_EQ(sendCommand(101, 0, 2), 0u);
    ASSERT_EQ(g_seen.sent.size(), 1u);
    EXPECT_EQ(g_seen.sent[0].coreEventId, 1018u);
    ASSERT_TRUE(g_seen.sent[0].hasRecord);
    EXPECT_EQ(g_seen.sent[0].info.count, 3u);
    EXPECT_EQ(g_seen.sent[0].info.downloadType, 1u);
    EXPECT_EQ(g_seen.sent[0].info.packageState, 3u);
    EXPECT_EQ(g_seen.sent[0].info.postponeCount, 2u);
    EXPECT_EQ(agent_->outstanding, 0u);

    // Any other setting command is refused and answers nobody.
    g_seen.sent.clear();
    EXPECT_EQ(sendCommand(102, 0, 2), 1u);
    EXPECT_EQ(sendCommand(101, 0, 7), 1u);
    EXPECT_TRUE(g_seen.sent.empty());
    EXPECT_TRUE(arrivals_.empty());
}

// Without a setting proxy the agent runs on: the layer starts without
// settings access and 1018 carries no record.
TEST_F(FotaAgent, RunsWithoutSettingAccess)
{
    stop();
    g_seen.failSettingProxy = true;
    start();
    EXPECT_EQ(agent_->settingProxy, nullptr);
    EXPECT_EQ(g_seen.initSetting, nullptr);
    EXPECT_NE(g_seen.initService, nullptr);
    sendCommand(101, 0, 2);
    ASSERT_EQ(g_seen.sent.size(), 1u);
    EXPECT_FALSE(g_seen.sent[0].hasRecord);
    EXPECT_EQ(sendCommand(103, 0), 0u);
    EXPECT_EQ(arrivals_.size(), 1u);
}

TEST_F(FotaAgent, FunctionGroupCreatesByPluginId)
{
    PPMS_IPlugin *p = nullptr;
    ASSERT_EQ(PDS_FOTAFunGroup_createPlugin(PPMS_PLUGIN_FOTASVRSVC, &p), 0u);
    DM_PBase_ClassInfo *want = nullptr;
    PDS_FOTASvrSvc_getClassInfo(&want);
    EXPECT_EQ(static_cast<DM_PBase_Object *>(p)->classBlock[0].classInfo, want);
    DM_PBase_Object_destoryInsSelf(p);
    p = nullptr;
    EXPECT_EQ(PDS_FOTAFunGroup_createPlugin(0x4020003u, &p), PPMS_E_NOT_SUPPORTED);
    EXPECT_EQ(PDS_FOTAFunGroup_createPlugin(PPMS_PLUGIN_DMATTA, &p), PPMS_E_NOT_SUPPORTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(PDS_FotaAppToolsAgent_FotaAppHandler(agent_, nullptr), 1u);
    EXPECT_EQ(PDS_FotaAppToolsAgent_FOTASvcCallback(nullptr, nullptr), 1u);
}

} // namespace
