// The FOTA app-tools agent between recording stand-ins of the integration
// layer and the client adaptor, and a FOTA server service stand-in that
// records what the FOTA service proxy sends and routes the setting requests
// to the real FOTA settings server over a fresh registry.
#include "fotaapp_fixture.hpp"

namespace {

using namespace fotaapp;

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
