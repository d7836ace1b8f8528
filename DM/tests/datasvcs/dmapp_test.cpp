// The DM service proxy and the DM app-tools agent on the framework, in
// front of the DM server service with its settings server and a fresh
// registry; the session manager, the integration layer and the adaptor are
// recording stand-ins, and the service's answers are posted on its server
// session as the session manager would.
#include <cstring>
#include <functional>
#include <vector>

#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_IME.h"
#include "PLang_Status.h"
#include "PPMS_ISvrContext.h"
#include "PSec_MsgDigest.h"
#include "dmapp_doubles.hpp"
#include "dmsettings_fixture.hpp"
#include "dmsvrsvc_doubles.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

// Allocation failure of one event id, through the linker's wrap.
uint32_t g_failId = 0;

} // namespace

// With the linker's wrap option, calls to the plain name reach the __wrap_ function, and the
// __real_ name reaches the wrapped definition.
extern "C" PPMS_SvrSvcEvent *__real_PPMS_SvrSvcEvent_create(uint16_t type, uint32_t id, uint32_t words);
// The real module factories; the framework's calls reach stand-ins.
extern "C" DM_Status __real_PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
extern "C" DM_Status __real_PDS_SecurityPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
extern "C" PPMS_SvrSvcEvent *__wrap_PPMS_SvrSvcEvent_create(uint16_t type, uint32_t id, uint32_t words)
{
    // Only the chosen id fails; 0 switches this off, and all other events are still created, so a
    // test can break one request while the framework keeps running.
    if (g_failId != 0 && id == g_failId)
        return nullptr;
    return __real_PPMS_SvrSvcEvent_create(type, id, words);
}

namespace {

// A copy of a request taken before the real service handles it, since the event may be gone
// afterwards. Words that a request does not carry stay 0.
struct Arrival {
    uint16_t type;
    uint32_t id;
    uintptr_t words[4];
    uint32_t wordCount;
};

struct Seen {
    void *context;
    uint16_t type;
    uint32_t id;
    uintptr_t word0;
};
std::vector<Seen> g_seen;

// Plays the proxy's owner and therefore frees each event it receives. A successful log answer also
// carries a heap record in word 1, which is freed separately; an error answer has its status in
// word 0 and no such record, hence the check of the type.
DM_Status collect(void *context, PPMS_SvrSvcEvent *ev)
{
    g_seen.push_back({context, ev->type, ev->eventId, ev->payload[0]});
    if (ev->eventId == PDS_DMSVRSVC_LOGINFO && ev->type == PPMS_EVT_ANSWER)
        PDS_DMSvrSvc_destroyLoginfo(reinterpret_cast<PDS_DMSvrSvcLogInfo *>(ev->payload[1]));
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

// The payload words each request of the proxy carries; -1 for events that
// are none of them.
int serviceRequestWords(uint32_t id)
{
    // No count may exceed the 4 slots of Arrival::words, which the recording loop fills without a
    // check of its own. A 0 marks a known request without words, which is still recorded, unlike
    // -1.
    switch (id) {
    case 1009: case 2005:
        return 0;
    case 2001: case 2003: case 2010: case 2012:
        return 1;
    case 2101:
        return 2;
    case 2009:
        return 3;
    case 2002: case 2007:
        return 4;
    default:
        return -1;
    }
}

class App : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_seen.clear();
        g_failId = 0;
        // The doubles are emptied before the service is created and started, so that whatever
        // starting it records belongs to this test.
        svrdbl::reset();
        appdbl::reset();
        ASSERT_EQ(DM_PBase_Object_createIns(PDS_DMSvrSvc_getClassInfo, &svc_), 0u);
        ASSERT_EQ(DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(svc_), 0u);
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *req) {
            int words = serviceRequestWords(req->eventId);
            // Service requests are passed on unrecorded, and so are events whose id is not in the
            // table.
            if (words >= 0 && req->type != PPMS_EVT_SERVICE_REQUEST) {
                Arrival a{req->type, req->eventId, {}, 0};
                for (int i = 0; i < words; ++i)
                    a.words[i] = req->payload[i];
                arrivals_.push_back(a);
                // Remembers the session of the latest recorded request; fromService() sends on it
                // and fails as long as it is null.
                PPMS_ISvrSession_getSession(&serviceSession_);
                if (req->eventId == PDS_DMSVRSVC_SESSIONCONNECT) {
                    serverIds_.push_back(narrow(reinterpret_cast<PLang_UChar *>(req->payload[2])));
                    // The string is copied, freed and cleared here, so the service behind finds no
                    // server id to use or free again. The Arrival was filled earlier and still
                    // holds the old address, which is good only for a test against 0.
                    free(reinterpret_cast<void *>(req->payload[2]));
                    req->payload[2] = 0;
                }
            }
            return DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(svc_, req);
        });
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        log_.start();
    }
    void TearDown() override
    {
        log_.stop();
        g_failId = 0;
        // The handler installed in SetUp calls into svc_, so the service outlives the base
        // fixture's teardown and is stopped and destroyed only after it.
        dmset::Store::TearDown();
        DM_PBASE_CALL(svc_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(svc_);
        DM_PBase_Object_destoryIns(PDS_DMSvrSvc_getClassInfo, svc_);
    }
    void pump()
    {
        // Handling one event may queue others, so the count is read again each round. The limit of
        // 50 ends the loop even if two sides keep answering each other.
        for (int i = 0; i < 50 && q_cnt(&server_->eventQueue) > 0; ++i)
            PPMS_ISvrContext_handleEvent(server_);
    }
    // An event the service sends on its server session, as the session
    // manager would.
    void fromService(uint16_t type, uint32_t id, std::vector<uintptr_t> words = {})
    {
        ASSERT_NE(serviceSession_, nullptr);
        // At least one word is allocated even when none are given, because receivers such as
        // collect() read word 0 without asking for the count.
        PPMS_SvrSvcEvent *ev =
            PPMS_SvrSvcEvent_create(type, id, words.empty() ? 1 : static_cast<uint32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i)
            ev->payload[i] = words[i];
        PPMS_ISvrSession_sendReq(serviceSession_, ev, nullptr, nullptr, nullptr);
        pump();
    }
    bool logHas(const std::string &needle) { return log_.has(needle); }
    void *svc_ = nullptr;
    PPMS_ISvrContext *server_ = nullptr;
    PPMS_ISvrSession *serviceSession_ = nullptr;
    std::vector<Arrival> arrivals_;
    std::vector<std::string> serverIds_;
    dmset::LogLines log_;
};

// The proxy alone, with a recording owner.
class DMSvc : public App {
protected:
    void SetUp() override
    {
        App::SetUp();
        // The address of owner_ serves only as a recognisable context; its value is never used.
        ASSERT_EQ(PDS_DMSvc_createIns(&proxy_, collect, &owner_), 0u);
        ASSERT_NE(proxy_, nullptr);
    }
    void TearDown() override
    {
        // Goes first, while the server and the service it talks to still exist.
        PDS_DMSvc_destroy(proxy_);
        App::TearDown();
    }
    PDS_DMSvc *proxy_ = nullptr;
    int owner_ = 0;
};

// Makes the kind of event an owner hands back as its answer. Type and id are 0 on purpose: the
// cases for 2003 and 2009 expect PPMS_EVT_ANSWER and their own id, so those must come from the
// proxy. Three words are enough for 2009, the longer of the two.
PPMS_SvrSvcEvent *callerRecord(uint32_t word0)
{
    PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(0, 0, 3);
    ev->payload[0] = word0;
    return ev;
}

TEST_F(DMSvc, EachRequestPostsItsEventKindAndWords)
{
    struct Case {
        const char *name;
        // Holds a plain function for requests that need just the proxy, and a lambda for those
        // that need fixed arguments as well.
        std::function<DM_Status(PDS_DMSvc *)> call;
        uint32_t id;
        uint16_t type;
        std::vector<uintptr_t> words;
    };
    // Words are listed in payload order. For 2002 these are the profile id, 0, the server id and
    // the session type, so profile 2 with type 5 gives {2, 0, 1, 5}; the 1 only says that a server
    // id is present.
    const Case cases[] = {
        {"bootstrap", PDS_DMSvc_Bootstrap, 1009, PPMS_EVT_REQUEST, {}},
        {"stop", [](PDS_DMSvc *p) { return PDS_DMSvc_StopSessionReq(p, 3); }, 2001, PPMS_EVT_REQUEST, {3}},
        {"start", [](PDS_DMSvc *p) { return PDS_DMSvc_StartSessionReq(p, 2, ustr("srv.x"), 5); }, 2002,
         PPMS_EVT_REQUEST, {2, 0, 1, 5}},
        {"start without server id", [](PDS_DMSvc *p) { return PDS_DMSvc_StartSessionReq(p, 4, nullptr, 1); }, 2002,
         PPMS_EVT_REQUEST, {4, 0, 0, 1}},
        {"SAN answer", [](PDS_DMSvc *p) { return PDS_DMSvc_HandleSANRes(p, callerRecord(77)); }, 2003,
         PPMS_EVT_ANSWER, {77}},
        {"active session", PDS_DMSvc_GetActiveSessionReq, 2005, PPMS_EVT_REQUEST, {}},
        {"background", PDS_DMSvc_RunInBackGroundReq, 2007, PPMS_EVT_REQUEST, {0, 0, 0, 0}},
        {"user input", [](PDS_DMSvc *p) { return PDS_DMSvc_HandleUserInputRes(p, callerRecord(88)); }, 2009,
         PPMS_EVT_ANSWER, {88}},
        {"register", [](PDS_DMSvc *p) { return PDS_DMSvc_RegToActiveSessionReq(p, 0xBEEF); }, 2010,
         PPMS_EVT_REQUEST, {0xBEEF}},
        {"log info", [](PDS_DMSvc *p) { return PDS_DMSvc_GetLogInfoReq(p, 6); }, 2012, PPMS_EVT_REQUEST, {6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrivals_.clear();
        serverIds_.clear();
        EXPECT_EQ(c.call(proxy_), 0u) << "posting never waits";
        // The call has merely queued the request; it reaches the recording handler here.
        pump();
        ASSERT_EQ(arrivals_.size(), 1u);
        EXPECT_EQ(arrivals_[0].id, c.id);
        EXPECT_EQ(arrivals_[0].type, c.type);
        for (size_t i = 0; i < c.words.size(); ++i) {
            // The server id travels as a heap address that no table could foresee, so only its
            // presence is compared. The text itself is checked below through serverIds_.
            if (c.id == 2002 && i == 2)
                EXPECT_EQ(arrivals_[0].words[2] != 0, c.words[2] != 0) << "the server id rides in word 2";
            else
                EXPECT_EQ(arrivals_[0].words[i], c.words[i]) << "word " << i;
        }
        if (c.id == 2002 && c.words[2] != 0) {
            EXPECT_EQ(serverIds_, std::vector<std::string>{"srv.x"});
        }
        // The lambda builds its arguments anew on each call, so this one does not reuse a string
        // or record that the first call has handed over.
        EXPECT_EQ(c.call(nullptr), PPMS_E_NULL) << "a null proxy";
    }
}

TEST_F(DMSvc, TheNotificationHolderIsHandedOverWithItsBytes)
{
    // Holder and bytes are separate heap blocks because the proxy takes them both over; the test
    // frees neither.
    auto *holder = static_cast<PDS_DMSvc_SANHolder *>(malloc(sizeof(PDS_DMSvc_SANHolder)));
    holder->bytes = static_cast<uint8_t *>(malloc(5));
    // The escape ends at 's', which is no hex digit, so the text is the byte 1 and four letters.
    // Five bytes are copied without the terminator, and the length field alone marks the end.
    memcpy(holder->bytes, "\x01san!", 5);
    holder->length = 5;
    ASSERT_EQ(PDS_DMSvc_HandleSANFromAndroid(proxy_, holder), 0u);
    pump();
    ASSERT_EQ(arrivals_.size(), 1u);
    EXPECT_EQ(arrivals_[0].id, PDS_DMSVRSVC_SANIND);
    EXPECT_EQ(arrivals_[0].words[1], 5u);
    // The service's raw path gave the bytes to the sync stack.
    EXPECT_EQ(svrdbl::rec().sanMessage, std::string("\x01san!", 5));
    EXPECT_EQ(PDS_DMSvc_HandleSANFromAndroid(proxy_, nullptr), 1u);
}

TEST_F(DMSvc, AnswersReachTheOwnerUnchangedWithItsContext)
{
    ASSERT_EQ(PDS_DMSvc_Bootstrap(proxy_), 0u);
    // Pumping after each request lets its answer arrive before the next one is posted, which fixes
    // the order in g_seen.
    pump();
    ASSERT_EQ(PDS_DMSvc_GetLogInfoReq(proxy_, 4), 0u);
    pump();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].context, &owner_);
    EXPECT_EQ(g_seen[0].id, PDS_DMSVRSVC_BOOTSTRAP_DONE);
    EXPECT_EQ(g_seen[1].id, PDS_DMSVRSVC_LOGINFO);
    EXPECT_EQ(g_seen[1].type, PPMS_EVT_ERROR_ANSWER) << "no profile 4";
    // In an error answer word 0 is the status rather than data.
    EXPECT_EQ(g_seen[1].word0, PDS_DMPROFILE_E_NOT_FOUND);
    EXPECT_EQ(PDS_DMSvc_CallbackHandler(nullptr, nullptr), PPMS_E_NULL);
    EXPECT_EQ(PDS_DMSvc_CallbackHandler(proxy_, nullptr), PPMS_E_NULL);
    EXPECT_EQ(PDS_DMSvc_createIns(nullptr, collect, nullptr), 0u);
}

TEST_F(DMSvc, ARequestThatCannotBeAllocatedReportsOne)
{
    // One id for each way a request is built: without words, with one, with a string, and with a
    // holder of bytes.
    for (uint32_t id : {1009u, 2001u, 2002u, 2005u, 2101u}) {
        SCOPED_TRACE(id);
        g_failId = id;
        DM_Status st = 0;
        switch (id) {
        case 1009:
            st = PDS_DMSvc_Bootstrap(proxy_);
            break;
        case 2001:
            st = PDS_DMSvc_StopSessionReq(proxy_, 1);
            break;
        case 2002:
            st = PDS_DMSvc_StartSessionReq(proxy_, 1, ustr("srv"), 0); // the server id is freed
            break;
        case 2005:
            st = PDS_DMSvc_GetActiveSessionReq(proxy_);
            break;
        default: {
            auto *holder = static_cast<PDS_DMSvc_SANHolder *>(calloc(1, sizeof(PDS_DMSvc_SANHolder)));
            holder->bytes = static_cast<uint8_t *>(malloc(3));
            holder->length = 3;
            st = PDS_DMSvc_HandleSANFromAndroid(proxy_, holder);
        }
        }
        EXPECT_EQ(st, 1u);
        // Allocation works again before pumping, so a request that had been queued in spite of the
        // failure would now arrive and be noticed.
        g_failId = 0;
        pump();
        EXPECT_TRUE(arrivals_.empty());
    }
}

// The agent created by its group factory and started, behind plug-in
// 0x4010003.
class Agent : public App {
protected:
    // The agent is created and started on top of the running service, and its events are led
    // through a handler that keeps the status of the last one for request() to return.
    void SetUp() override
    {
        App::SetUp();
        ASSERT_EQ(PDS_DMFunGroup_createPlugin(PDS_DMATTA_PLUGIN_ID, &agent_), 0u);
        ASSERT_EQ(DM_PBASE_CALL(agent_, PPMS_PLUGIN_SLOT_START, PPMS_PluginFn)(agent_), 0u);
        dmtest::setHandler(PDS_DMATTA_PLUGIN_ID, [this](PPMS_IPlugin *, PPMS_SvrSvcEvent *ev) {
            lastStatus_ = DM_PBASE_CALL(agent_, PPMS_PLUGIN_SLOT_HANDLE_EVENT, PPMS_PluginEventFn)(agent_, ev);
            return lastStatus_;
        });
        // The service learns the agent's session with a first request.
        PDS_DMSvc_GetActiveSessionReq(self()->serviceProxy);
        // Handling this request also sets serviceSession_, without which fromService() could not
        // send. Its arrival is then cleared, so tests count their own from index 0.
        pump();
        arrivals_.clear();
    }
    void TearDown() override
    {
        DM_PBASE_CALL(agent_, PPMS_PLUGIN_SLOT_STOP, PPMS_PluginFn)(agent_);
        DM_PBase_Object_destoryInsSelf(agent_);
        App::TearDown();
    }
    PDS_DMAppToolsAgent *self() { return static_cast<PDS_DMAppToolsAgent *>(agent_); }
    // An application request as the client adaptor posts it.
    DM_Status request(uint32_t code, uintptr_t data = 0, uint32_t profileId = 0, uint32_t sessionType = 0)
    {
        // Allocated on the heap because the agent takes the record over and frees it, even when
        // the layer consumes the request.
        auto *r = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
        *r = {code, data, profileId, sessionType};
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, code, 2);
        // Codes 1 to 10 belong to the settings class and all others to the service class: 10 is
        // sent as settings, 14 as service.
        ev->payload[PDS_DMATTA_WORD_CLASS] =
            code >= 1 && code <= 10 ? PDS_DMATTA_CLASS_SETTINGS : PDS_DMATTA_CLASS_SERVICE;
        ev->payload[PDS_DMATTA_WORD_RECORD] = reinterpret_cast<uintptr_t>(r);
        // Shows that the handler ran: if the event never reached the agent, the caller would see
        // 0xFFFF and not the status of an earlier request.
        lastStatus_ = 0xFFFF;
        EXPECT_EQ(PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PDS_DMATTA_PLUGIN_ID, ev), 0u);
        pump();
        return lastStatus_;
    }
    std::vector<appdbl::Response> &responses() { return appdbl::rec().responses; }
    // "to type code error result event" of each response, for compact checks.
    std::vector<std::string> summary()
    {
        // "layer 1 14 0 0 2002" reads as type 1, request code 14, no error, result 0 and service
        // event 2002. For the adaptor the last number is the core event id instead.
        std::vector<std::string> out;
        for (const appdbl::Response &r : responses())
            out.push_back(r.to + " " + std::to_string(r.type) + " " + std::to_string(r.code) + " " +
                          std::to_string(r.error) + " " + std::to_string(r.result) + " " +
                          std::to_string(r.to == "adaptor" ? r.coreEventId : r.eventId));
        return out;
    }
    PPMS_IPlugin *agent_ = nullptr;
    DM_Status lastStatus_ = 0;
};

TEST_F(Agent, StartHandsBothProxiesToTheLayerAndTheFactoriesKnowTheirIds)
{
    EXPECT_EQ(appdbl::rec().setCalls, 1);
    EXPECT_EQ(appdbl::rec().setService, self()->serviceProxy);
    EXPECT_EQ(appdbl::rec().setSetting, self()->settingProxy);
    EXPECT_NE(self()->settingProxy, nullptr);
    EXPECT_EQ(PDS_DMAppToolsAgent_startImpl(nullptr), 1u);

    struct Case {
        DM_Status (*factory)(uint32_t, PPMS_IPlugin **);
        uint32_t id;
        DM_Status status;
        DM_PBase_GetClassInfo klass; // null: nothing made
    };
    // The data and security module factories are wrapped, so the __real_ names are needed to reach
    // them; the group factories are called directly. Status and object are checked apart because
    // 0x1020001 returns 0 and yet makes nothing.
    const Case cases[] = {
        {__real_PDS_DataSvcsPluginModule_createPlugin, PPMS_PLUGIN_DMSVRSVC, 0, PDS_DMSvrSvc_getClassInfo},
        {__real_PDS_DataSvcsPluginModule_createPlugin, PPMS_PLUGIN_DMATTA, 0, PDS_DMAppToolsAgent_getClassInfo},
        {__real_PDS_DataSvcsPluginModule_createPlugin, PPMS_PLUGIN_DMSVR, 0, PDS_DMSvr_getClassInfo},
        {__real_PDS_DataSvcsPluginModule_createPlugin, PPMS_PLUGIN_FOTASVRSVC, PPMS_E_NOT_SUPPORTED, nullptr},
        {__real_PDS_DataSvcsPluginModule_createPlugin, 0x1030001, PPMS_E_NOT_SUPPORTED, nullptr},
        {PDS_DMFunGroup_createPlugin, 0x4010004, PPMS_E_NOT_SUPPORTED, nullptr},
        {__real_PDS_SecurityPluginModule_createPlugin, PPMS_PLUGIN_MD5, 0, DM_PSec_MD5_getClassInfo},
        {__real_PDS_SecurityPluginModule_createPlugin, PPMS_PLUGIN_BASIC, 0, PSec_BasicAuth_getClassInfo},
        {__real_PDS_SecurityPluginModule_createPlugin, 0x1020001, 0, nullptr},
        {PDS_SECFunGroup_createPlugin, 0x1030003, PPMS_E_NOT_SUPPORTED, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id));
        PPMS_IPlugin *made = nullptr;
        EXPECT_EQ(c.factory(c.id, &made), c.status);
        if (c.klass == nullptr) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        void *same = nullptr;
        // Asks the new object for the expected class, which proves its kind and not merely that
        // something was made.
        EXPECT_EQ(DM_PBase_Object_queryIns(made, c.klass, &same), 0u);
        DM_PBase_Object_destoryInsSelf(made);
    }
}

TEST_F(Agent, ServiceRequestsReachTheServiceAndTheirAnswersTheLayer)
{
    // The data word is the server id, 3 the profile and 2 the session type. They arrive as words
    // 2, 0 and 3 of the connect request.
    EXPECT_EQ(request(14, reinterpret_cast<uintptr_t>(ustr("srv.a")), 3, 2), 0u);
    EXPECT_TRUE(self()->waiting);
    EXPECT_EQ(self()->awaitedCode, 14u);
    // The matching answer clears both the waiting flag and the awaited code. The requests below
    // are likewise answered one at a time before the next is made.
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_SESSIONCONNECT, {0});
    EXPECT_FALSE(self()->waiting);
    EXPECT_EQ(self()->awaitedCode, 0u);
    EXPECT_EQ(request(15), 0u);
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_GETACTIVESESSION, {1});
    // The profile id is cut to 16 bits: 0x10007 arrives as 7, and 0x20002 in the log request below
    // as 2.
    EXPECT_EQ(request(16, 0x10007), 0u);
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_REGTOACTSESSION, {0});
    EXPECT_EQ(request(19, 0x20002), 0u);
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_LOGINFO, {0});
    EXPECT_EQ(request(17, 2), 0u);
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_CLOSEDMSESSION, {0});
    EXPECT_EQ(request(99), 0u) << "an unknown code does nothing";

    ASSERT_EQ(arrivals_.size(), 5u);
    EXPECT_EQ(arrivals_[0].id, PDS_DMSVRSVC_SESSIONCONNECT);
    EXPECT_EQ(arrivals_[0].words[0], 3u);
    EXPECT_EQ(arrivals_[0].words[3], 2u);
    EXPECT_EQ(serverIds_, std::vector<std::string>{"srv.a"});
    EXPECT_EQ(arrivals_[1].id, PDS_DMSVRSVC_GETACTIVESESSION);
    EXPECT_EQ(arrivals_[2].words[0], 7u) << "the low 16 bits";
    EXPECT_EQ(arrivals_[3].words[0], 2u);
    EXPECT_EQ(arrivals_[4].id, PDS_DMSVRSVC_CLOSEDMSESSION);
    EXPECT_EQ(arrivals_[4].words[0], 0u) << "profile 2 is sent as 0";
    // Each answer is reported under the application's request code with the service's event id
    // beside it, so code 14 is paired with 2002 and code 17 with 2001.
    EXPECT_EQ(summary(), (std::vector<std::string>{"layer 1 14 0 0 2002", "layer 1 15 0 0 2005", "layer 1 16 0 0 2010",
                                                   "layer 1 19 0 0 2012", "layer 1 17 0 0 2001"}));
    for (const appdbl::Response &r : responses())
        EXPECT_EQ(r.source, PDS_DMATTA_PLUGIN_ID);
    EXPECT_TRUE(logHas("PDS_DMAppToolsAgent_DMAppHandler : EvtType received is 14"));
    // The layer is offered each request before the agent acts on it, the unknown code 99 included,
    // although 99 leads to no arrival and no response.
    EXPECT_EQ(appdbl::rec().offered, (std::vector<uint32_t>{14, 15, 16, 19, 17, 99}));
}

TEST_F(Agent, IndicationsHeldWhileAStartIsAwaitedFollowItInArrivalOrder)
{
    // This request leaves the agent waiting for the connect answer; the three indications that
    // follow arrive in that state.
    ASSERT_EQ(request(14, 0, 1), 0u);
    fromService(PPMS_EVT_INDICATION, 2017, {11});
    fromService(PPMS_EVT_INDICATION, 1001, {12});
    fromService(PPMS_EVT_INDICATION, 2019, {reinterpret_cast<uintptr_t>(malloc(4))});
    EXPECT_TRUE(responses().empty());
    EXPECT_EQ(self()->heldCount, 3u);
    EXPECT_TRUE(logHas("ToolsAgent wait state, cannot process indication"));
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_SESSIONCONNECT, {0});
    // The awaited answer comes first and the held indications follow in arrival order. Each kind
    // has its own response type, 2, 4 and 5 here, with request code 0 because no request asked for
    // them.
    EXPECT_EQ(summary(), (std::vector<std::string>{"layer 1 14 0 0 2002", "layer 2 0 0 0 2017", "layer 4 0 0 0 1001",
                                                   "layer 5 0 0 0 2019"}));
    free(reinterpret_cast<void *>(responses()[3].word0));
    EXPECT_EQ(self()->heldCount, 0u);
    // Once all are passed on, the list is empty and its head null, so a later wait starts afresh.
    EXPECT_EQ(self()->held, nullptr);
    // Not waiting: an indication goes straight on.
    fromService(PPMS_EVT_INDICATION, 2017, {13});
    EXPECT_EQ(responses().size(), 5u);
}

TEST_F(Agent, IndicationsWhileAStopIsAwaitedAreDropped)
{
    // Code 17 also makes the agent wait, but unlike after a start, an indication that arrives now
    // is not kept for later.
    ASSERT_EQ(request(17, 1), 0u);
    EXPECT_EQ(self()->awaitedCode, 17u);
    fromService(PPMS_EVT_INDICATION, 2017, {11});
    fromService(PPMS_EVT_INDICATION, 2019, {reinterpret_cast<uintptr_t>(malloc(4))});
    fromService(PPMS_EVT_INDICATION, 2024, {0});
    EXPECT_EQ(self()->heldCount, 0u);
    fromService(PPMS_EVT_ANSWER, PDS_DMSVRSVC_CLOSEDMSESSION, {0});
    // The stop's own answer is the single response; none of the three indications appears after
    // it.
    EXPECT_EQ(summary(), (std::vector<std::string>{"layer 1 17 0 0 2001"}));
}

TEST_F(Agent, FailedCallsAreAnsweredWithTheirResultCode)
{
    // The agent's call to the proxy fails because the event cannot be created, so no service
    // answer can ever come and the agent has to report the failure itself.
    g_failId = PDS_DMSVRSVC_SESSIONCONNECT;
    EXPECT_EQ(request(14, reinterpret_cast<uintptr_t>(ustr("srv"))), 1u);
    g_failId = PDS_DMSVRSVC_SANIND;
    auto *holder = static_cast<PDS_DMSvc_SANHolder *>(calloc(1, sizeof(PDS_DMSvc_SANHolder)));
    EXPECT_EQ(request(35, reinterpret_cast<uintptr_t>(holder)), 1u) << "a call without answer is only returned";
    g_failId = 0;
    EXPECT_FALSE(self()->waiting);
    // Only code 14 is answered, with error 1, result 1 and event 0, since no service event exists.
    // Code 35 has no answer by design, and its failure shows in the returned status alone.
    EXPECT_EQ(summary(), (std::vector<std::string>{"layer 1 14 1 1 0"}));

    struct Code {
        DM_Status status;
        uint32_t result;
    };
    // Statuses with a meaning for the application get their own number, and two of them share 20.
    // Statuses without one become 1, as 7 and 0x4010012 do, and 0 stays 0.
    for (const Code &c : {Code{0x401000f, 15}, Code{0x4010010, 20}, Code{0x4010013, 20}, Code{0x4010011, 21},
                          Code{0x4010014, 11}, Code{0x4010018, 12}, Code{0x4010012, 1}, Code{7, 1}, Code{0, 0}})
        EXPECT_EQ(PDS_DMAppToolsAgent_resultCode(c.status), c.result) << std::hex << c.status;
}

TEST_F(Agent, AnErrorAnswerNeverReachesTheAdaptorWithoutData)
{
    ASSERT_EQ(request(19, 4), 0u);
    fromService(PPMS_EVT_ERROR_ANSWER, PDS_DMSVRSVC_LOGINFO, {PDS_DMPROFILE_E_NOT_FOUND});
    EXPECT_TRUE(responses().empty()) << "the adaptor requires a data record";
    EXPECT_TRUE(logHas("without data not sent, result 11"));
    // A zero status ends the wait with an empty response.
    fromService(PPMS_EVT_ERROR_ANSWER, PDS_DMSVRSVC_LOGINFO, {0});
    // All fields are 0, the request code included, and the response goes to the layer, which
    // accepts one without data.
    EXPECT_EQ(summary(), (std::vector<std::string>{"layer 0 0 0 0 0"}));
    EXPECT_FALSE(self()->waiting);
    EXPECT_EQ(PDS_DMAppToolsAgent_DMSvcCallback(nullptr, nullptr), PPMS_E_NULL);
}

TEST_F(Agent, TheLayerMayTakeARequestWhichIsStillFreed)
{
    // The layer's non-zero answer ends the handling: nothing is posted to the service, and the
    // agent must not start to wait for an answer that cannot come.
    appdbl::rec().consume = 1;
    EXPECT_EQ(request(15), 0u);
    EXPECT_TRUE(arrivals_.empty());
    EXPECT_FALSE(self()->waiting);
}

// Builds a profile as the application would pass it, with each text in a heap string of its own.
// The request that carries it takes it over, so callers do not free it. calloc leaves the fields
// not set here at zero.
PDS_DMProfileInfo *appProfile(const std::string &serverId, const std::string &name)
{
    auto *p = static_cast<PDS_DMProfileInfo *>(calloc(1, sizeof(PDS_DMProfileInfo)));
    p->pwcServerID = ustr(serverId);
    p->pwcProfileName = ustr(name);
    p->pwcServerAddress = ustr("http://127.0.0.1/dm");
    p->pwcServerPort = ustr("80");
    p->pwcServerAuthName = ustr(serverId);
    p->pwcServerAuthSecret = ustr("s");
    p->pwcClientAuthName = ustr("u");
    p->pwcClientAuthSecret = ustr("c");
    p->enabled = 1;
    return p;
}

TEST_F(Agent, ProfileRequestsAnswerWithTheirCoreEventsAndResultCodes)
{
    PDS_DMProfile locked;
    fill(locked, "srv.locked", "Locked");
    locked.locked = 1;
    int32_t isNew = 0;
    // Stored directly through the settings service, not by a request, so it adds no response to
    // the list checked below. It takes id 1, and the local copy is cleared right away.
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&locked, &isNew), 0u);
    PDS_DMProfile_clear(&locked);

    EXPECT_EQ(request(2, 2), 0u);
    // Here too the low 16 bits name the profile: 0x10001 means profile 1, which exists, while 3 in
    // the next request does not yet.
    EXPECT_EQ(request(4, 0x10001), 0u);
    EXPECT_EQ(request(4, 3), PDS_DMPROFILE_E_NOT_FOUND);
    EXPECT_EQ(request(5, 1), PDS_DMPROFILE_E_LOCKED);
    EXPECT_EQ(request(7, reinterpret_cast<uintptr_t>(appProfile("srv.b", "B"))), 0u);
    // Profiles 3, 4 and 5 fill the remaining places after 1 and 2, so the next new profile finds
    // no free id.
    for (int i = 3; i <= 5; ++i)
        ASSERT_EQ(request(8, reinterpret_cast<uintptr_t>(appProfile("s" + std::to_string(i), "N" + std::to_string(i)))),
                  0u);
    EXPECT_EQ(request(7, reinterpret_cast<uintptr_t>(appProfile("srv.f", "F"))), PDS_DMPROFILE_E_NO_FREE_ID);
    EXPECT_EQ(request(9), 0u);
    appdbl::rec().viewerStatus = 0x4010014;
    // The failure is returned by the handler, but the adaptor is still answered with event 1026,
    // error 0 and a null record. The application must therefore look at the record and not at the
    // error.
    EXPECT_EQ(request(9), 0x4010014u);
    appdbl::rec().viewerStatus = 0;
    void *written = malloc(8);
    EXPECT_EQ(request(10, reinterpret_cast<uintptr_t>(written)), 0u);
    EXPECT_EQ(request(3), 0u) << "no core event answers code 3";

    // Successes go to the adaptor with a core event, failures to the layer with error 1 and a
    // result code: 11 for not found, 15 for locked, 21 for no free id. After a successful store
    // the result is the profile's id, hence 2 for code 7 and then 3, 4 and 5 for code 8.
    EXPECT_EQ(summary(), (std::vector<std::string>{
                             "adaptor 1 2 0 0 1020",
                             "adaptor 1 4 0 0 2014",
                             "layer 1 4 1 11 0",
                             "layer 1 5 1 15 0",
                             "adaptor 1 7 0 2 2015",
                             "adaptor 1 8 0 3 1027",
                             "adaptor 1 8 0 4 1027",
                             "adaptor 1 8 0 5 1027",
                             "layer 1 7 1 21 0",
                             "adaptor 1 9 0 0 1026",
                             "adaptor 1 9 0 0 1026",
                             "adaptor 1 10 0 0 1027",
                         }));
    // Indexes 9 and 10 are the two reads with code 9, the first with a good viewer status and the
    // second with the failing one.
    EXPECT_EQ(responses()[9].coreData, reinterpret_cast<uintptr_t>(appdbl::viewerRecord()));
    EXPECT_EQ(responses()[10].coreData, 0u) << "no record after a failed read";
    EXPECT_EQ(appdbl::rec().viewerWrites, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(written)});
    EXPECT_TRUE(logHas("End of PDS_DM_APP_REQ_PST_PROFILE_WRITE req"));
}

// Builds an alert whose strings are all heap blocks that pass to the agent with it. Option i is
// one letter repeated, so 3 bytes at index 1 give "bbb".
PDS_DMAppTA_UserAlert *userAlert(uint32_t type, uint32_t options, size_t optionBytes)
{
    auto *a = static_cast<PDS_DMAppTA_UserAlert *>(calloc(1, sizeof(PDS_DMAppTA_UserAlert)));
    a->alertType = type;
    a->displayMessage = ustr("Pick one");
    a->defaultResponse = ustr("1");
    a->optionCount = options;
    // optionCount keeps the number asked for while the loop stops at the array's end, so an alert
    // can claim eleven options without a write past the array.
    for (uint32_t i = 0; i < options && i < PDS_DMATTA_MAX_OPTIONS; ++i)
        a->options[i] = ustr(std::string(optionBytes, static_cast<char>('a' + i)));
    return a;
}

TEST_F(Agent, UserAlertsAreCheckedBeforeTheyReachTheUser)
{
    struct Case {
        const char *name;
        PDS_DMAppTA_UserAlert *alert;
        bool passed;
    };
    PDS_DMAppTA_UserAlert *longMessage = userAlert(1100, 0, 0);
    // The default text is freed before the long one takes its place, because the agent will free
    // only what the field holds at the end.
    free(longMessage->displayMessage);
    longMessage->displayMessage = ustr(std::string(257, 'm'));
    // The cases sit on both sides of the limits: ten options pass and eleven fail, 31 bytes pass
    // and 32 fail. Types 1103 and 1104 are choices; 1102 is not, so its eleven options of 40 bytes
    // do not matter.
    const Case cases[] = {
        {"eleven options", userAlert(1104, 11, 3), false},
        {"ten options of 31 bytes", userAlert(1104, 10, 31), true},
        {"an option of 32 bytes", userAlert(1103, 2, 32), false},
        {"a message of 257 bytes", longMessage, false},
        {"options do not count outside choices", userAlert(1102, 11, 40), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrivals_.clear();
        responses().clear();
        // Read before sending, since the alert is handed over and may be freed by the time the
        // call returns.
        uint32_t type = c.alert->alertType;
        fromService(PPMS_EVT_REQUEST, 2009, {reinterpret_cast<uintptr_t>(c.alert)});
        if (c.passed) {
            EXPECT_EQ(summary(), std::vector<std::string>{"layer 6 24 0 0 2009"});
            EXPECT_TRUE(arrivals_.empty());
        } else {
            EXPECT_TRUE(responses().empty());
            // The service is waiting for the user's reply, so a refused alert must be answered by
            // the agent itself. The answer repeats the alert type in word 1 and has 0 in word 2.
            ASSERT_EQ(arrivals_.size(), 1u) << "answered at once";
            EXPECT_EQ(arrivals_[0].type, PPMS_EVT_ANSWER);
            EXPECT_EQ(arrivals_[0].id, 2009u);
            EXPECT_EQ(arrivals_[0].words[1], type);
            EXPECT_EQ(arrivals_[0].words[2], 0u);
            // The answer's result record (no text) is the service's to free.
            free(reinterpret_cast<void *>(arrivals_[0].words[0]));
        }
    }
    EXPECT_TRUE(logHas("Generic alert validation failed"));
    EXPECT_TRUE(logHas("Generic alert validation success"));
    // A null event must be accepted without a crash; there is nothing else to check.
    PDS_DMAppTA_destroyGenericAlertReqEvt(nullptr);
}

// A management-object plug-in that counts its answers.
struct AnsweredPlugin {
    // Must stay the first member: the plug-in base treats the object's address as that of its
    // header.
    DM_PBase_Object head;
    int calls;
    bool nullEvent;
};
DM_Status answered(PDS_IDMPlugin *p, PPMS_SvrSvcEvent *ev)
{
    static_cast<AnsweredPlugin *>(p)->calls++;
    // Notes whether the event was null, because the agent calls the plug-in without one.
    static_cast<AnsweredPlugin *>(p)->nullEvent = ev == nullptr;
    return 0;
}
DM_Status answeredClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    // Fills only the response slot, the one slot this test expects the agent to call.
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE, answered);
    return 0;
}
extern "C" {
DM_PBASE_DEFINE_CLASS(AnsweredPlugin, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(AnsweredPlugin),
                      .parent = nullptr, .initClass = answeredClass)
}

TEST_F(Agent, APluginAnswerGoesByHandleToALivePluginOnly)
{
    void *plugin = nullptr;
    ASSERT_EQ(DM_PBase_Object_createIns(AnsweredPlugin_getClassInfo, &plugin), 0u);
    auto *mo = static_cast<AnsweredPlugin *>(plugin);
    // Without an engine the handle cannot be resolved, so the request fails before any plug-in is
    // looked for.
    EXPECT_EQ(request(43, 5), 1u) << "no session, no engine";
    svrdbl::rec().engine = true;
    appdbl::rec().handles[5] = plugin;
    EXPECT_EQ(request(43, 5), 0u);
    EXPECT_EQ(mo->calls, 1);
    EXPECT_TRUE(mo->nullEvent);
    // Only the handle goes away; the object itself lives until the end of the test. A call by a
    // remembered pointer would thus still succeed and raise the count, which the check for 1 call
    // would catch.
    appdbl::rec().handles.erase(5); // the engine destroyed it
    EXPECT_EQ(request(43, 5), 1u);
    // The address is a valid object but no key in the handle table, so it must be refused like any
    // unknown handle.
    EXPECT_EQ(request(43, reinterpret_cast<uintptr_t>(plugin)), 1u) << "a raw pointer names nothing";
    EXPECT_EQ(mo->calls, 1);
    EXPECT_TRUE(logHas("plug-in response dropped"));
    DM_PBase_Object_destoryInsSelf(plugin);
}

} // namespace
