// The app-request and FOTA-command senders, posted into the real server
// framework and received by recording stand-ins of the two app-tools agents
// (events drained on the test thread, as the DM thread does after a signal).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DMClientAdaptor.h"
#include "DMClientAdaptorExt.h"
#include "PDS_AppRequests.h"
#include "PDS_DMSvc.h"
#include "PDS_PluginClientAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"
#include "senders_doubles.hpp"

namespace {

// What an agent received: the event id, the kind word and a copy of the
// request record's fields.
struct Received {
    // The plug-in id given by the handler that took the event.
    uint32_t agent;
    uint32_t eventId;
    uintptr_t kind;
    // Taken from the request record and not from the event; the two can differ, as for the alert
    // acknowledgement (event 17, code 32).
    uint32_t code;
    // The raw word. Where it was a pointer, receive() has already freed the memory, so it may be
    // compared but not followed.
    uintptr_t data;
    // For a FOTA command this is the command's second word.
    uint32_t profileId;
    // Stays 0 for a FOTA command, whose record is read without such a field.
    uint32_t sessionType;
    std::vector<uint32_t> dataWords; // when the data is a record of words
    std::u16string dataText;         // when it is a UTF-16 string
    std::string dataBytes;           // SAN holder bytes
};

// Filled by receive() and emptied by drain().
std::vector<Received> g_received;
// How the data of each code is to be read.
enum class Data { Value, Words1, Words2, Words3, Text, San, Event, Alert };
// The choice decides what receive() follows and frees. A plain value listed as a pointer, such as
// the 7 of a FOTA code 102, would be used as an address; a pointer left as Value would leak. A new
// request that carries a record needs its code here.
Data dataKind(uint32_t agent, uint32_t code)
{
    if (agent == PDS_FOTAATTA_PLUGIN_ID)
        return code == 110 || code == 122 ? Data::Words2 : Data::Value;
    switch (code) {
    case 30: return Data::Words3;
    case 36: case 37: case 38: case 42: return Data::Words1;
    case 14: case 40: return Data::Text;
    case 35: return Data::San;
    case 21: case 22: return Data::Event;
    case 34: return Data::Alert;
    default: return Data::Value;
    }
}

// Copies up to the terminator and gives "" for null. It does not free the source; the callers do.
std::u16string text(const void *p)
{
    std::u16string out;
    for (auto *s = static_cast<const char16_t *>(p); s != nullptr && *s != 0; ++s)
        out.push_back(*s);
    return out;
}

// Stands for the agent's handler and, like it, owns what arrives: the event, the request record in
// payload[1] and whatever the record's data points to. Everything is copied into a Received before
// it is freed.
DM_Status receive(uint32_t agent, PPMS_SvrSvcEvent *ev)
{
    Received r{agent, ev->eventId, ev->payload[0], 0, 0, 0, 0, {}, {}, {}};
    uintptr_t data = 0;
    // The handler set in SetUp passes PPMS_PLUGIN_FOTAATAPP, so this branch relies on both
    // constants having the same value. The two kinds of record have different layouts, and the
    // wrong branch would misread the fields.
    if (agent == PDS_FOTAATTA_PLUGIN_ID) {
        auto *cmd = reinterpret_cast<PDS_FOTA_APP_CmdInfo_S *>(ev->payload[1]);
        r.code = cmd->code;
        r.profileId = cmd->one;
        data = cmd->data;
        free(cmd);
    } else {
        auto *req = reinterpret_cast<PDS_AppBaseEvt *>(ev->payload[1]);
        r.code = req->code;
        r.profileId = req->profileId;
        r.sessionType = req->sessionType;
        // Saved before the record is freed, because the switch below still needs it.
        data = req->data;
        free(req);
    }
    r.data = data;
    auto *words = reinterpret_cast<uint32_t *>(data);
    switch (dataKind(agent, r.code)) {
    case Data::Value: break;
    case Data::Words1: r.dataWords.assign(words, words + 1); free(words); break;
    case Data::Words2: r.dataWords.assign(words, words + 2); free(words); break;
    case Data::Words3: r.dataWords.assign(words, words + 3); free(words); break;
    case Data::Text: r.dataText = text(words); free(words); break;
    // The holder and its bytes are two allocations, and the bytes must go first. The length comes
    // from the holder because the message may contain zero bytes.
    case Data::San: {
        auto *h = reinterpret_cast<PDS_DMSvc_SANHolder *>(data);
        r.dataBytes.assign(reinterpret_cast<char *>(h->bytes), h->length);
        free(h->bytes);
        free(h);
        break;
    }
    case Data::Event: {
        auto *e = reinterpret_cast<PPMS_SvrSvcEvent *>(data);
        // The payload slots are as wide as a pointer; these hold small numbers and are cut to 32
        // bits.
        r.dataWords = {e->eventId, static_cast<uint32_t>(e->payload[0]), static_cast<uint32_t>(e->payload[1]),
                       static_cast<uint32_t>(e->payload[2])};
        // Event 2003 has its answer in slot 5, which is added as a fifth word: an answer of 1
        // gives {2003, 0, 0, 0, 1}.
        if (e->eventId == 2003)
            r.dataWords.push_back(static_cast<uint32_t>(e->payload[5]));
        PPMS_SvrSvcEvent_destroy(e);
        break;
    }
    case Data::Alert: {
        auto *e = reinterpret_cast<PPMS_SvrSvcEvent *>(data);
        // Four strings, each followed by a bar even when the slot is null, so an absent one shows
        // as two bars in a row: "./FUMO|org.x||200|". Each string is freed on its own before the
        // event that holds it.
        for (int i = 0; i < 4; ++i) {
            r.dataText += text(reinterpret_cast<void *>(e->payload[i])) + u"|";
            free(reinterpret_cast<void *>(e->payload[i]));
        }
        r.dataWords = {static_cast<uint32_t>(e->payload[4])};
        PPMS_SvrSvcEvent_destroy(e);
        break;
    }
    }
    g_received.push_back(r);
    PPMS_SvrSvcEvent_destroy(ev);
    return 0;
}

class Senders : public ::testing::Test {
protected:
    // The services are reset before the handlers are set, and the handlers are in place before the
    // server starts. The server manager is asked for only after the adaptor's start. The lists are
    // cleared last, so anything recorded during start-up is not counted in a test.
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::setHandler(PPMS_PLUGIN_DMATTA, [](PPMS_IPlugin *, PPMS_SvrSvcEvent *e) {
            return receive(PPMS_PLUGIN_DMATTA, e);
        });
        dmtest::setHandler(PPMS_PLUGIN_FOTAATAPP, [](PPMS_IPlugin *, PPMS_SvrSvcEvent *e) {
            return receive(PPMS_PLUGIN_FOTAATAPP, e);
        });
        dmtest::adaptorInit();
        DMClientAdaptor_getSvrMgr(&svrMgr_);
        ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
        PPMS_ISvrMgr_getSvr(svrMgr_, PPMS_PLUGIN_DMSVR, &server_);
        ASSERT_NE(server_, nullptr);
        g_received.clear();
        senderstest::g_released.clear();
    }
    // Draining first lets receive() free the records a test left in the queue, while the server
    // and the handlers are still there.
    void TearDown() override
    {
        drain();
        PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
        dmtest::adaptorUninit();
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }
    // Delivers the waiting events on the calling thread and hands over what was received since the
    // last call. The swap leaves g_received empty, so each call starts afresh.
    std::vector<Received> drain()
    {
        PPMS_ISvrContext_handleEvent(server_);
        std::vector<Received> out;
        out.swap(g_received);
        return out;
    }
    std::string root_;
    PPMS_ISvrMgr *svrMgr_ = nullptr;
    PPMS_ISvrContext *server_ = nullptr;
};

TEST_F(Senders, AppRequestsCarryTheirCodeKindAndData)
{
    struct Case {
        const char *name;
        std::function<DM_Status()> send;
        // What the sender returns, which is not a sign of posting: the viewer read answers 1 and
        // its request still arrives.
        DM_Status status;
        uint32_t eventId;
        uint32_t code;
        uintptr_t kind;
        uintptr_t data; // for value requests
    } cases[] = {
        {"all profiles", [] { return DmUiInterface_getAllProfileInfo(2); }, 0, 2, 2, 2, 2},
        {"all profiles twin", [] { return DmUiInterface_getAllProfiles(3); }, 0, 2, 2, 2, 3},
        {"one profile", [] { return DmUiInterface_getProfilebyID(4); }, 0, 4, 4, 2, 4},
        {"delete", [] { return DmUiInterface_deleteProfilebyID(5); }, 0, 5, 5, 2, 5},
        {"viewer read answers 1", [] { return DmUiInterface_readPSTProfileInfo(6); }, 1, 9, 9, 2, 6},
        {"register to SAN", [] { return DmUiInterface_RegToSANReq(7); }, 0, 13, 13, 1, 7},
        {"active session", [] { return DmUiInterface_GetActiveSessionReq(); }, 0, 15, 15, 1, 0},
        {"register to active", [] { return DmUiInterface_RegToActiveSessionReq(8); }, 0, 16, 16, 1, 8},
        {"stop", [] { return DmUiInterface_StopSessionReq(2); }, 0, 17, 17, 1, 2},
        {"log", [] { return DmUiInterface_GetLogInfoReq(9); }, 0, 19, 19, 1, 9},
        {"background", [] { return DmUiInterface_RunInBackGroundReq(); }, 0, 25, 25, 1, 0},
        {"alert ack: code 32 posted as 17", [] { return DmUiInterface_GenericAlertAck(); }, 0, 17, 32, 1, 0},
        {"start-up", [] { return DMClientAdaptor_handleDeviceStartup(); }, 0, 28, 28, 1, 0},
    };
    // Each request is drained before the next is sent, so an extra or missing event is blamed on
    // the right case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.send());
        auto got = drain();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(PPMS_PLUGIN_DMATTA, got[0].agent);
        EXPECT_EQ(c.eventId, got[0].eventId);
        EXPECT_EQ(c.code, got[0].code);
        EXPECT_EQ(c.kind, got[0].kind);
        EXPECT_EQ(c.data, got[0].data);
    }
    // The values on both sides of each change: 10 is kind 2 and 11 kind 1, then 101 is kind 2 and
    // 102 kind 1.
    EXPECT_EQ(2u, PDS_AppRequests_kind(10));
    EXPECT_EQ(1u, PDS_AppRequests_kind(11));
    EXPECT_EQ(2u, PDS_AppRequests_kind(101));
    EXPECT_EQ(1u, PDS_AppRequests_kind(102));
}

TEST_F(Senders, RequestsWithRecords)
{
    std::u16string server = u"srv";
    // receive() frees the text it is given, so the sender has to post a heap copy and not the
    // address of this string's buffer.
    EXPECT_EQ(0u, DmUiInterface_StartSessionReq(3, reinterpret_cast<const PLang_UChar *>(server.c_str()), 4));
    EXPECT_EQ(0u, DmUiInterface_HandleSANRes(1));
    EXPECT_EQ(0u, DmUiInterface_HandleUserInputRes(11, 12, 13));
    EXPECT_EQ(0u, DMClientAdaptor_handleDeviceReady(1, 2, 3));
    EXPECT_EQ(0u, DMClientAdaptor_SetAPNStatus(5));
    EXPECT_EQ(0u, DMClientAdaptor_UnsetAPNStatus(6));
    EXPECT_EQ(0u, DMClientAdaptor_suspendDataSession(7));
    EXPECT_EQ(0u, DmUiInterface_handleUserResp(8));
    const uint8_t san[] = {0xAB, 0x00, 0x01};
    EXPECT_EQ(0u, DMClientAdaptor_processSAN(san, sizeof san));
    // This string is given away: it comes from calloc, the test does not free it after the call,
    // and the receiving side ends its life.
    auto *lang = static_cast<PLang_UChar *>(calloc(3, sizeof(PLang_UChar)));
    lang[0] = 'd';
    lang[1] = 'e';
    EXPECT_EQ(0u, DmUiInterface_updateLangChange(lang));
    // The fields not set below stay null; one of them shows as the empty third part of the alert's
    // text.
    PDS_DM_PLUGIN_GENERICALERT_S alert{};
    std::u16string uri = u"./FUMO", type = u"org.x", result = u"200";
    // The casts only fit the record's non-const fields. The strings still belong to the test, and
    // since receive() frees those it gets, the sender must post copies.
    alert.sourceURI = const_cast<PLang_UChar *>(reinterpret_cast<const PLang_UChar *>(uri.c_str()));
    alert.alertType = const_cast<PLang_UChar *>(reinterpret_cast<const PLang_UChar *>(type.c_str()));
    alert.resultCode = const_cast<PLang_UChar *>(reinterpret_cast<const PLang_UChar *>(result.c_str()));
    EXPECT_EQ(0u, PDS_pluginAdaptor_writeGenericAlert(&alert));

    auto got = drain();
    // All eleven were queued before this one drain, and the indexes below rely on their arriving
    // in the order sent.
    ASSERT_EQ(11u, got.size());
    EXPECT_EQ(14u, got[0].code);
    EXPECT_EQ(u"srv", got[0].dataText);
    EXPECT_EQ(3u, got[0].profileId);
    EXPECT_EQ(4u, got[0].sessionType);
    EXPECT_EQ((std::vector<uint32_t>{2003, 0, 0, 0, 1}), got[1].dataWords);
    // The third argument travels first: (11, 12, 13) arrives as 13, 11, 12 behind the event id.
    EXPECT_EQ((std::vector<uint32_t>{2009, 13, 11, 12}), got[2].dataWords);
    // The first two arguments change places: (1, 2, 3) arrives as 2, 1, 3.
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 3}), got[3].dataWords);
    EXPECT_EQ(30u, got[3].code);
    // Code and argument of the four requests whose record is a single word, at places 4 to 7.
    const std::pair<uint32_t, uint32_t> single[] = {{36, 5}, {37, 6}, {38, 7}, {42, 8}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(single[i].first, got[4 + i].code);
        EXPECT_EQ(std::vector<uint32_t>{single[i].second}, got[4 + i].dataWords);
    }
    EXPECT_EQ(35u, got[8].code);
    // The length is given because the second byte is zero and would otherwise end the expected
    // string.
    EXPECT_EQ(std::string("\xAB\x00\x01", 3), got[8].dataBytes);
    EXPECT_EQ(40u, got[9].code);
    EXPECT_EQ(u"de", got[9].dataText);
    EXPECT_EQ(34u, got[10].code);
    EXPECT_EQ(u"./FUMO|org.x||200|", got[10].dataText);
    EXPECT_EQ(std::vector<uint32_t>{1}, got[10].dataWords);
}

TEST_F(Senders, RefusedAndEmptyRequestsPostNothing)
{
    // A FOTA plug-in id is refused by the app-request sender with status 1. The record then
    // remains the caller's, so the test frees it.
    auto *rec = static_cast<PDS_AppBaseEvt *>(calloc(1, sizeof(PDS_AppBaseEvt)));
    EXPECT_EQ(1u, PDS_DMATAdaptor_sendRequest(PDS_FOTAATTA_PLUGIN_ID, 2, rec));
    free(rec);
    // Null input is refused with two different statuses, PPMS_E_NULL or 1, depending on the
    // function. What they share is that nothing reaches the queue.
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_setProfilebyID(nullptr));
    EXPECT_EQ(PPMS_E_NULL, DmUiInterface_addProfilebyID(nullptr));
    EXPECT_EQ(1u, DmUiInterface_writePSTProfileInfo(nullptr));
    EXPECT_EQ(PPMS_E_NULL, DMClientAdaptor_processSAN(nullptr, 3));
    EXPECT_EQ(1u, PDS_pluginAdaptor_writeGenericAlert(nullptr));
    EXPECT_TRUE(drain().empty());
}

TEST_F(Senders, FotaCommands)
{
    EXPECT_EQ(0u, FotaUiInterface_getAllPendingReq());
    EXPECT_EQ(0u, FotaUiInterface_executePendingReq(7));
    EXPECT_EQ(0u, FotaUiInterface_abortDownload());
    EXPECT_EQ(0u, FotaUiInterface_suspendDownload());
    EXPECT_EQ(0u, FotaUiInterface_deletePendingReq(8));
    EXPECT_EQ(0u, FotaUiInterface_getLastUpdatedLog());
    EXPECT_EQ(0u, FotaUiInterface_sendUserResp(1, 30));
    EXPECT_EQ(0u, FotaUiInterface_updateStatus(5, 6));
    auto got = drain();
    ASSERT_EQ(8u, got.size());
    // In the order of the calls above; the event id repeats the command's code.
    const uint32_t codes[] = {101, 102, 103, 104, 105, 106, 110, 122};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(PPMS_PLUGIN_FOTAATAPP, got[i].agent);
        EXPECT_EQ(codes[i], got[i].code);
        EXPECT_EQ(codes[i], got[i].eventId);
        // 101 is the one command here of kind 2.
        EXPECT_EQ(codes[i] == 101 ? 2u : 1u, got[i].kind);
        EXPECT_EQ(1u, got[i].profileId) << "the command's second word";
    }
    // A single argument travels as the data word itself, without a record.
    EXPECT_EQ(7u, got[1].data);
    EXPECT_EQ(8u, got[4].data);
    EXPECT_EQ((std::vector<uint32_t>{1, 30}), got[6].dataWords);
    // The two arguments of updateStatus are stored in reverse, (5, 6) as {6, 5}, while
    // sendUserResp keeps its order.
    EXPECT_EQ((std::vector<uint32_t>{6, 5}), got[7].dataWords);
}

} // namespace

namespace {

// Builds one heap record with its own copy of the value; a null value stays null. freeParams()
// releases both.
PDS_PluginParamInfo *param(uint32_t id, const char *value, uint32_t status)
{
    auto *p = static_cast<PDS_PluginParamInfo *>(calloc(1, sizeof(PDS_PluginParamInfo)));
    p->uiParameterID = id;
    p->pszParamValue = value != nullptr ? strdup(value) : nullptr;
    p->uiResponseStatusCode = status;
    return p;
}

// Clearing the vector leaves no dangling pointers and lets a test fill it again.
void freeParams(std::vector<PDS_PluginParamInfo *> &v)
{
    for (PDS_PluginParamInfo *p : v) {
        free(p->pszParamValue);
        free(p);
    }
    v.clear();
}

// Java's answer is kept for the plug-in by its handle and taken on the DM
// thread when request 43 reaches it; the answer's own records stay Java's.
TEST_F(Senders, PluginAnswersWaitForThePluginThatAsked)
{
    std::vector<PDS_PluginParamInfo *> answers = {param(11, "apn.example", 200), param(12, nullptr, 404),
                                                  param(13, "extra", 200)};
    // A number posing as a pointer: it is only compared and carried as the request's data, where
    // 77 turns up again.
    void *handle = reinterpret_cast<void *>(uintptr_t{77});
    EXPECT_EQ(0u, PDS_pluginAdaptor_handleResponse(handle, answers.data(), 3, 202));
    // Freed before the event is even drained, so the answers taken later must come from copies
    // made inside handleResponse.
    freeParams(answers);
    auto got = drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(43u, got[0].code);
    EXPECT_EQ(77u, got[0].data);

    // Only 11 and 12 are waiting; the answer for 13 finds no taker and is not counted.
    std::vector<PDS_PluginParamInfo *> pending = {param(11, "old", 0), param(12, "keep", 0)};
    // The handle and the request type must both match. A miss returns 0 and does not use the
    // answers up, since the third call still gets them.
    EXPECT_EQ(0u, PDS_pluginAdaptor_takeAnswers(78, 202, pending.data(), 2)) << "another plug-in";
    EXPECT_EQ(0u, PDS_pluginAdaptor_takeAnswers(77, 203, pending.data(), 2)) << "another request";
    // Returns how many waiting parameters were filled. The value of 11 is replaced, and as
    // freeParams() frees it later, the new one must be a heap string too.
    EXPECT_EQ(2u, PDS_pluginAdaptor_takeAnswers(77, 202, pending.data(), 2));
    EXPECT_STREQ("apn.example", pending[0]->pszParamValue);
    EXPECT_EQ(200u, pending[0]->uiResponseStatusCode);
    // An answer without a value changes only the status: 12 keeps "keep" and gets 404.
    EXPECT_STREQ("keep", pending[1]->pszParamValue);
    EXPECT_EQ(404u, pending[1]->uiResponseStatusCode);
    EXPECT_EQ(0u, PDS_pluginAdaptor_takeAnswers(77, 202, pending.data(), 2)) << "taken once";
    freeParams(pending);

    // Unknown request types and empty answers post nothing; a kept answer
    // can be dropped.
    answers = {param(1, "x", 200)};
    // An unknown type is an error, whereas a null handle or a null list returns 0. The status
    // alone therefore does not tell whether a request was posted.
    EXPECT_NE(0u, PDS_pluginAdaptor_handleResponse(handle, answers.data(), 1, 210));
    EXPECT_EQ(0u, PDS_pluginAdaptor_handleResponse(nullptr, answers.data(), 1, 202));
    EXPECT_EQ(0u, PDS_pluginAdaptor_handleResponse(handle, nullptr, 1, 202));
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(0u, PDS_pluginAdaptor_handleResponse(handle, answers.data(), 1, 225));
    freeParams(answers);
    // The drain consumes the event but not the kept answer, so there is still something to drop.
    EXPECT_EQ(1u, drain().size());
    PDS_pluginAdaptor_dropAnswers();
    pending = {param(1, nullptr, 0)};
    EXPECT_EQ(0u, PDS_pluginAdaptor_takeAnswers(77, 225, pending.data(), 1));
    freeParams(pending);

    // A local variable can serve as the record because code 44 is read as a plain value: receive()
    // compares its address and neither follows nor frees it.
    int record = 0;
    EXPECT_EQ(0u, PDS_pluginAdaptor_regBehavior(&record));
    got = drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(44u, got[0].code);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&record), got[0].data);
}

} // namespace
