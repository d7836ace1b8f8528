// The DM session record on its own: its state actions, the profile written
// at the end, aborts, progress and error events, and its accessors. The
// engine objects, the sync session, the profile store and the session
// manager are recorded.
#include "DMClientAdaptor.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_ISession.h"
#include "PDS_GenericAlert.h"
#include "PDS_ISyncSession.h"
#include "PSec_MsgDigest.h"
#include "PUtil_LinkList.h"
#include "syncml_test_util.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using syncml_test::str;
using syncml_test::u;

namespace {

// A kept copy of one event, taken before the event itself is destroyed. What the words mean
// depends on the id: in an error event word 1 is the progress number, word 4 the error and word 6
// the profile id.
struct Event {
    uint16_t kind;
    uint32_t id;
    // Raw payload words. Word 0 of a progress event is the address of a string already freed by
    // the time the event is kept, so it must not be followed; read serverId instead.
    std::vector<uintptr_t> words;
    std::u16string serverId; // of a progress event, whose copy the receiver frees
};

// Both the log the doubles write and the switches that steer them. SetUp replaces the whole
// object, so a test sets its switches after SetUp, and again after each restart within a loop.
struct World {
    std::vector<Event> sent;       // to the application
    std::vector<Event> toManager;  // straight to the session manager
    std::vector<uint32_t> managerStates;
    // The structs are copied member by member, so their string pointers still belong to the
    // profile that was passed in and may be stale later. Compare numbers here and use the two
    // nonce strings below for text.
    std::vector<PDS_DMProfile> stored; // copies of the stored profile's numbers
    std::u16string storedClientNonce, storedServerNonce;
    int stops = 0, rmaDestroyed = 0, meDestroyed = 0, userAborts = 0, syncDestroyed = 0;
    bool profileMissing = false;
    std::vector<std::string> sentMsgs; // summaries of the messages sent
    std::vector<uint8_t> noResponse;
    // What the sendMessage double returns. It records the message first, so a failing send still
    // shows up in sentMsgs.
    DM_Status sendResult = 0;
    bool storedAlert = false;
    // The sync session double is not handed the DM session, so the doubles reach it through this
    // pointer to read its flags during a call.
    PDS_ISession *session = nullptr;
    // Sampled inside the send, because messageComplete has cleared the flag again by the time it
    // returns to the test.
    std::vector<uint8_t> authenticatedAtSend;
    PDS_ISyncSessionParams params;
    std::string header; // of the last message sent
    int alertStatusReads = 0, alertsDeleted = 0;
    // Messages parked by the processMessage double. While they are set the fixture owns them and
    // TearDown destroys them; a test that passes them to messageComplete must clear both, or they
    // would be freed twice.
    PDS_ISyncMsg *processed = nullptr, *processReply = nullptr; // with the adapter
    uint32_t sessionType = 0, alertType = 0;                     // the manager's
    std::string genericAlerts; // "format/type/data" of each 1226 Alert's first item, last message
};
World g;

// Consumes the event: the caller must not touch it afterwards. The words argument has to be no
// larger than the payload really is, since that many words are read without a check.
Event record(PPMS_SvrSvcEvent *ev, uint32_t words)
{
    // Copies the payload out before the destroy call on the next line makes it unreadable.
    Event e{ev->type, ev->eventId, std::vector<uintptr_t>(ev->payload, ev->payload + words), {}};
    PPMS_SvrSvcEvent_destroy(ev);
    return e;
}

// Only the addresses matter: they serve as non-null handles for the engine objects, and the
// doubles do not look inside them.
int g_rma, g_me, g_manager;
PDS_ISyncSession g_sync;

// Narrows UTF-16 text for comparing and printing. Null and empty text both give an empty string,
// so a test cannot tell them apart through this; units above 0xFF would lose their high byte.
std::string ascii(const PLang_UChar *t)
{
    std::string out;
    for (; t != nullptr && *t != 0; ++t)
        out += static_cast<char>(*t);
    return out;
}

// Renders a message as text, one word per command: a letter, the CmdRef for a Status, the item
// count if above zero, "=" and the data, then "+chal" if challenged. "S0=212+chal A=1200 R4= F"
// reads as a challenged Status 212 for CmdRef 0, an Alert 1200, a Replace of four items without
// data, and the Final flag.
std::string summary(PDS_ISyncMsg *m)
{
    std::string out;
    // Statuses are printed before commands, whatever order they were added in across the two
    // lists.
    PUtil_LinkList *lists[] = {m->SyncBody->statusList, m->SyncBody->commandList};
    for (PUtil_LinkList *l : lists) {
        // Stays 0 for a missing list, so the loop below is skipped.
        uint32_t n = 0;
        if (l != nullptr)
            PUtil_LinkList_getSize(l, &n);
        for (uint32_t i = 0; i < n; ++i) {
            void *e = nullptr;
            PUtil_LinkList_get(l, i, &e);
            auto *c = static_cast<PDS_ICommand *>(e);
            // The types other than Status, Alert and Replace share the letter C, so a summary does
            // not tell those apart.
            out += c->type == PDS_CMD_STATUS    ? "S" + ascii(c->CmdRef)
                   : c->type == PDS_CMD_ALERT   ? std::string("A")
                   : c->type == PDS_CMD_REPLACE ? std::string("R")
                                                : std::string("C");
            uint32_t items = 0;
            PDS_ICommand_getItemCount(c, &items);
            // A count of zero is left out, which is why an Alert without items prints "A=1201" and
            // one with a single item "A1=1226".
            if (items > 0)
                out += std::to_string(items);
            out += "=" + ascii(c->Data);
            if (c->Chal != nullptr)
                out += "+chal";
            out += " ";
        }
    }
    return out + (m->SyncBody->Final ? "F" : "");
}

// Picks out the 1226 Alerts and joins them with single spaces, in list order. Looks at the first
// item of each only; a missing item, Meta or field leaves its place between the slashes empty.
std::string genericAlerts(PDS_ISyncMsg *m)
{
    std::string out;
    uint32_t n = 0;
    PUtil_LinkList_getSize(m->SyncBody->commandList, &n);
    for (uint32_t i = 0; i < n; ++i) {
        void *e = nullptr;
        PUtil_LinkList_get(m->SyncBody->commandList, i, &e);
        auto *c = static_cast<PDS_ICommand *>(e);
        if (c->type != PDS_CMD_ALERT || ascii(c->Data) != "1226")
            continue;
        // Remains null when the Alert has no item list, and the expressions below then print empty
        // parts instead of following it.
        void *first = nullptr;
        if (c->items != nullptr)
            PUtil_LinkList_get(c->items, 0, &first);
        auto *item = static_cast<PDS_IItem *>(first);
        PDS_IMeta *meta = item != nullptr ? item->Meta : nullptr;
        out += (out.empty() ? "" : " ") + ascii(meta != nullptr ? meta->Format : nullptr) + "/" +
               ascii(meta != nullptr ? meta->Type : nullptr) + "/" + ascii(item != nullptr ? item->Data : nullptr);
    }
    return out;
}
} // namespace

extern "C" {
DM_Status PDS_DMSvrSvc_sendSvcData(void *, PPMS_SvrSvcEvent *ev)
{
    // Seven words are read for progress and error events. Others, such as 2001 and 2063, are kept
    // by id alone, so a test must not index their words.
    uint32_t words = ev->eventId == PDS_DMSVRSVC_SESSIONSTATUS || ev->eventId == PDS_DMSVRSVC_ERR ? 7 : 0;
    std::u16string serverId;
    // The string is checked and copied while it is still alive, before the event is recorded and
    // destroyed.
    if (ev->eventId == PDS_DMSVRSVC_SESSIONSTATUS) {
        auto *copy = reinterpret_cast<PLang_UChar *>(ev->payload[0]);
        EXPECT_NE(g.session != nullptr ? g.session->serverId : nullptr, copy) << "a copy, not the session's own";
        serverId = str(copy);
        // The receiver owns this copy and releases it here, as the application would; destroying
        // the event is not relied on for that.
        free(copy);
    }
    g.sent.push_back(record(ev, words));
    g.sent.back().serverId = serverId;
    return 0;
}
// The direct route to the manager, kept apart from g.sent so a test can tell which way the end of
// a session was announced. The two words are the closing status and the profile id.
DM_Status PDS_ISessionMgr_handleEvent(PDS_ISessionMgr *, PPMS_SvrSvcEvent *ev)
{
    g.toManager.push_back(record(ev, 2));
    return 0;
}
void PDS_ISessionMgr_setState(PDS_ISessionMgr *, uint32_t state) { g.managerStates.push_back(state); }
// Answers from the World switches; with both left at 0, package 1 opens without a generic alert of
// its own.
DM_Status PDS_ISessionMgr_getSessionType(PDS_ISessionMgr *, uint32_t *sessionType, uint32_t *alertType)
{
    *sessionType = g.sessionType;
    *alertType = g.alertType;
    return 0;
}
DM_Status PDS_IRMAdapter_destroyRMA(PDS_IRMAdapter *)
{
    ++g.rmaDestroyed;
    return 0;
}
DM_Status PDS_IRMAdapter_handleUserAbort(PDS_IRMAdapter *)
{
    ++g.userAborts;
    return 0;
}
DM_Status PDS_IME_destroyMEInstance(PDS_IME *)
{
    ++g.meDestroyed;
    return 0;
}
void PDS_ISyncSession_stopSession(PDS_ISyncSession *) { ++g.stops; }
// Counts real sessions only, so a call with null does not disturb the expected count of one.
void PDS_ISyncSession_destroySyncSession(PDS_ISyncSession *ss)
{
    if (ss != nullptr)
        ++g.syncDestroyed;
}
// Hands out a newly allocated record on each call, which then belongs to the caller: at the end of
// a session it becomes the session's own profile. With profileMissing set it fails and leaves the
// out pointer untouched.
DM_Status PDS_DMSettingSvc_getProfilebyID(PDS_DMSettingSvc *, uint32_t id, PDS_DMProfile **out)
{
    if (g.profileMissing)
        return 0x4010014u;
    auto *p = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)));
    p->profileId = static_cast<uint16_t>(id);
    // The client type 2, preference 9, nonce and address differ from what the fixture puts in the
    // session, so a test can see whether a value was kept from the store or written from the
    // session.
    p->clientAuthType = 2;
    p->authPref = 9;
    p->pwcClientNonce = u(u"old");
    p->pwcServerAddress = u(u"http://stored");
    *out = p;
    return 0;
}
// Takes the numbers as a struct copy and the nonces as text, because the caller keeps the record
// and may change or free its strings later.
DM_Status PDS_DMSettingSvc_setProfilebyID(PDS_DMSettingSvc *, PDS_DMProfile *p)
{
    g.stored.push_back(*p);
    g.storedClientNonce = str(p->pwcClientNonce);
    g.storedServerNonce = str(p->pwcServerNonce);
    return 0;
}
// Needs more than 32 bits on purpose of the checks: the profile must hold the full value, while
// word 3 of a progress event holds the low half, 0x23456789.
int64_t DMClientAdaptor_GetCurrentSystemTime(void) { return 0x123456789LL; }
// Gives back the same handle the fixture installs, so the counters mean the same whether a session
// was started or built by hand.
DM_Status PDS_ME_createMEInstance(void *, const PLang_UChar *, PDS_IME **out)
{
    *out = reinterpret_cast<PDS_IME *>(&g_me);
    return 0;
}
DM_Status PDS_RMAdapter_createRMA(PDS_ISession *, PDS_IME *, void *, PDS_IRMAdapter **out)
{
    *out = reinterpret_cast<PDS_IRMAdapter *>(&g_rma);
    return 0;
}
// Keeps the parameters by struct copy so that the start test can read them after the call.
void PDS_ISyncSession_setSessionParams(PDS_ISyncSession *, const PDS_ISyncSessionParams *p) { g.params = *p; }
DM_Status PDS_ISyncSession_startSession(PDS_ISyncSession *) { return 0; }
DM_Status PDS_ISyncSession_createRequestMsg(PDS_ISyncSession *, PDS_ISyncMsg **out)
{
    return PDS_ISyncMsg_createMessage(out);
}
// Fills five entries but leaves the last value null. Package 1 sends only details that have a
// value, hence the "R4" in the expected summaries. Adding a value here changes all of those
// strings.
DM_Status PDS_IME_getDeviceDetails(void *, PDS_IME_DeviceDetails *dd)
{
    static const char16_t *const uris[] = {u"./DevInfo/DevId", u"./DevInfo/Man", u"./DevInfo/Mod", u"./DevInfo/DmV",
                                           u"./DevInfo/Lang"};
    static const char16_t *const values[] = {u"IMEI:1234", u"maker", u"model", u"1.2", nullptr};
    for (int i = 0; i < 5; ++i) {
        dd->items[i].format = reinterpret_cast<const PLang_UChar *>(u"chr");
        dd->items[i].type = reinterpret_cast<const PLang_UChar *>(u"text/plain");
        dd->items[i].uri = reinterpret_cast<const PLang_UChar *>(uris[i]);
        // Only the value is a heap copy; format, type and uri point at literals.
        dd->items[i].value = values[i] != nullptr ? u(values[i]) : nullptr;
    }
    return 0;
}
// Frees just what the function above allocated, the values. The null value of the last entry is
// harmless to free().
void PDS_IME_freeDeviceDetails(PDS_IME_DeviceDetails *dd)
{
    for (auto &item : dd->items)
        free(item.value);
}
// Yields one alert when storedAlert is set, printed by genericAlerts as
// "chr/org.example.alert/ok". Otherwise it returns an error without touching the list, which
// package 1 must take as having nothing to add.
DM_Status PDS_GenericAlert_getAllGenericAlert(PDS_GenericAlertList *list, uint16_t)
{
    if (!g.storedAlert)
        return 0x4010014u;
    list->alerts = static_cast<PDS_GenericAlertInfo **>(calloc(1, sizeof(PDS_GenericAlertInfo *)));
    auto *a = static_cast<PDS_GenericAlertInfo *>(calloc(1, sizeof(PDS_GenericAlertInfo)));
    a->pwcFormat = u(u"chr");
    a->pwcAlertType = u(u"org.example.alert");
    a->pwcData = u(u"ok");
    a->pwcSourceURI = u(u"./Fw/Pkg");
    a->pwcCorrelator = u(u"c1");
    list->alerts[0] = a;
    list->count = 1;
    return 0;
}
// Releases the strings, then each record, then the array. Resetting the count and pointer lets a
// second call on the same list do nothing but free null.
void PDS_GenericAlert_freeAllGenericAlert(PDS_GenericAlertList *list)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        PDS_GenericAlertInfo *a = list->alerts[i];
        for (PLang_UChar *t : {a->pwcFormat, a->pwcAlertType, a->pwcData, a->pwcSourceURI, a->pwcCorrelator})
            free(t);
        free(a);
    }
    free(list->alerts);
    list->alerts = nullptr;
    list->count = 0;
}
// Returns a blank reply and ignores the request, so whatever a test finds in a sent response was
// put there by the session's code.
DM_Status PDS_ISyncSession_createResponseMsg(PDS_ISyncSession *, PDS_ISyncMsg *, PDS_ISyncMsg **out)
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    *out = m;
    return 0;
}
// Reads the message without keeping it, since the session frees it after sending; everything a
// test needs is turned into text here. The result comes from the World and can simulate a
// transport failure.
DM_Status PDS_ISyncSession_sendMessage(PDS_ISyncSession *, PDS_ISyncMsg *msg, uint8_t noResponse)
{
    g.sentMsgs.push_back(summary(msg));
    g.genericAlerts = genericAlerts(msg);
    PDS_ISyncHdr *h = msg->SyncHdr;
    // The header text is rebuilt for each message. The "cred=" and "max=" parts appear only when
    // the message has a Cred or a Meta, so their absence can be tested too.
    g.header = "src=" + (h->Source != nullptr ? ascii(h->Source->LocURI) + "/" + ascii(h->Source->LocName) : "");
    if (h->Cred != nullptr)
        g.header += " cred=" + ascii(h->Cred->Meta != nullptr ? h->Cred->Meta->Type : nullptr) + ":" +
                    ascii(h->Cred->Data);
    if (h->Meta != nullptr)
        g.header += " max=" + ascii(h->Meta->MaxMsgSize) + "/" + ascii(h->Meta->MaxObjSize);
    g.noResponse.push_back(noResponse);
    // Asks the session while the send is still running, the moment at which the real sync session
    // would look.
    g.authenticatedAtSend.push_back(PDS_ISession_isMessageAuthenticated(g.session));
    return g.sendResult;
}
// Parks the pair and returns at once, like an adapter that finishes later. The session therefore
// stays in its processing state until the test calls messageComplete.
DM_Status PDS_IRMAdapter_processMessage(PDS_IRMAdapter *, PDS_ISyncMsg *received, PDS_ISyncMsg *reply)
{
    g.processed = received;
    g.processReply = reply;
    return 0;
}
// Reports 200 for each alert, so whether alerts are confirmed depends on the session's checks and
// not on this answer.
DM_Status PDS_GenericAlert_getGenericAlertStatusCode(uint16_t, uint32_t *code)
{
    ++g.alertStatusReads;
    *code = 200;
    return 0;
}
// Counts the removal of alerts from the store, which should follow only once an authenticated
// server has answered them.
DM_Status PDS_GenericAlert_destroyGenericAlert(uint16_t)
{
    ++g.alertsDeleted;
    return 0;
}
}

// The profile store's code stands on the framework, whose stand-ins come
// in with the adaptor.
extern DM_Status (*const g_keepFrameworkDoubles)(struct PPMS_ISvrMgr **);
// A const at namespace scope would be local to this source; the extern declaration before it gives
// it external linkage. Its initializer then keeps a reference to the adaptor, which makes the
// linker take that code in.
DM_Status (*const g_keepFrameworkDoubles)(struct PPMS_ISvrMgr **) = DMClientAdaptor_getSvrMgr;

namespace {

constexpr uint16_t kProfileId = 7;

// Builds an open session by hand instead of starting one, so that each test can set single fields.
// Tests with a case table call TearDown and SetUp themselves; both are virtual, so a derived
// fixture's version runs there too.
class SessionDM : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forgets any parked messages without freeing them, so TearDown has to have run first when
        // a test restarts.
        g = World{};
        // Zeroed memory: fields not set below are null or 0, among them connected, userAbort,
        // sessionId and processing.
        s = static_cast<PDS_ISession *>(calloc(1, sizeof(PDS_ISession)));
        s->rma = &g_rma;
        s->me = reinterpret_cast<PDS_IME *>(&g_me);
        s->syncSession = &g_sync;
        s->sessionMgr = &g_manager;
        s->profile.profileId = kProfileId;
        s->profile.clientAuthType = 1;
        // The strings are heap copies, as the session releases them itself and tests replace them
        // with free() and a new copy.
        s->profile.pwcClientAuthName = u(u"alice");
        s->auth.clientNonce = u(u"Y2xpZW50");
        s->auth.serverNonce = u(u"c2VydmVy");
        // An open state that the session should still show after an action that must not change
        // it.
        s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
        // Eight bytes are the three characters and the terminator, at two bytes each.
        memcpy(s->serverId, u"srv", 8);
        // Set after the reset of g above, which would otherwise clear it.
        g.session = s;
    }
    // Destroying a session that is still open also ends it, so the doubles can be called and g can
    // change during this. The session pointer may be null when a test has destroyed it already.
    void TearDown() override
    {
        PDS_ISyncMsg_destroyMsg(g.processed);
        PDS_ISyncMsg_destroyMsg(g.processReply);
        g.processed = g.processReply = nullptr;
        PDS_ISession_destroySession(s);
    }

    // The ids in sending order; comparing the whole list also proves that nothing else was sent to
    // the application.
    std::vector<uint32_t> sentIds() const
    {
        std::vector<uint32_t> ids;
        for (const Event &e : g.sent)
            ids.push_back(e.id);
        return ids;
    }
    // Searches from the newest event backwards and returns word 4 of the first error event found.
    // 0 means that no error was reported, which the case tables use for success.
    DM_Status lastError() const
    {
        for (auto it = g.sent.rbegin(); it != g.sent.rend(); ++it)
            if (it->id == PDS_DMSVRSVC_ERR)
                return static_cast<DM_Status>(it->words[4]);
        return 0;
    }

    PDS_ISession *s = nullptr;
};

// The actions that end a session: profile status and result, the one error
// event, the engine objects released once.
TEST_F(SessionDM, FailingActionsEndWithOneError)
{
    // For a network error the detail selects the reported error: 6003, 6004 and 6002 give
    // 0x401003E, 0x401003D and 0x401003C, while the stored outcome stays status 2, result 2 for
    // the three of them.
    struct Case {
        uint32_t code;
        DM_Status detail;
        uint32_t status, result;
        DM_Status error;
    } cases[] = {
        {PDS_SM_INVALID_CLIENT_CRED, 0, 2, 1, 0x401003A},
        {PDS_SM_UNTRUSTED_SERVER, 0, 2, 1, 0x4010037},
        {PDS_SM_SYNCML_CORRUPTEDMSG, 0, 2, 6, 0x401003B},
        {PDS_SM_DM_NETWORK_ERROR, 6003, 2, 2, 0x401003E},
        {PDS_SM_DM_NETWORK_ERROR, 6004, 2, 2, 0x401003D},
        {PDS_SM_DM_NETWORK_ERROR, 6002, 2, 2, 0x401003C},
        {PDS_SM_SESSION_SERVERR, 0, 2, 6, 0x4010041},
        {PDS_SM_SERVERERR_MISSING_CRED, 0, 2, 1, 0x4010044},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " detail " << c.detail);
        // Starts each case with a fresh session and an empty log. The first pass discards the one
        // the framework has just set up.
        TearDown();
        SetUp();
        ASSERT_EQ(0u, PDS_ISession_setSessionState(s, c.code, c.detail));
        EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
        EXPECT_EQ(c.status, s->profile.lastSessionStatus);
        EXPECT_EQ(c.result, s->profile.lastSessionResultDetail);
        // Exactly one event: ending the session must not add a progress event or a second error.
        EXPECT_EQ(std::vector<uint32_t>{PDS_DMSVRSVC_ERR}, sentIds());
        EXPECT_EQ(c.error, lastError());
        EXPECT_EQ(8u, g.sent[0].words[1]);
        EXPECT_EQ(kProfileId, g.sent[0].words[6]);
        // The status read back from the session is the same error the application was told.
        EXPECT_EQ(c.error, PDS_ISession_getCurSessionStatus(s));
        EXPECT_EQ(1, g.stops);
        EXPECT_EQ(1, g.rmaDestroyed);
        EXPECT_EQ(1, g.meDestroyed);
        EXPECT_EQ(c.code == PDS_SM_DM_NETWORK_ERROR ? 1 : 0, s->networkError);
        // Only a network failure of a session never connected writes the profile.
        EXPECT_EQ(c.code == PDS_SM_DM_NETWORK_ERROR ? 1u : 0u, g.stored.size());
    }
}

// Stored states report progress; unknown codes and codes past 23 do nothing.
TEST_F(SessionDM, StoredStatesReportProgress)
{
    // Two states may share one progress number: 2 and 3 both report 3, 5 and 6 both report 5.
    // State 0 is stored silently.
    struct Case {
        uint32_t code;
        uint32_t progress; // 0: none
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {5, 5}, {6, 5}, {4, 0}, {11, 0}, {24, 0}, {99, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        TearDown();
        SetUp();
        ASSERT_EQ(0u, PDS_ISession_setSessionState(s, c.code, 0));
        // Codes 0 to 6 except 4 must read back as the new state; after the other codes the
        // fixture's state must still be there.
        if (c.code <= 6 && c.code != 4)
            EXPECT_EQ(c.code, PDS_ISession_getSessionState(s));
        else
            EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
        if (c.progress == 0) {
            EXPECT_TRUE(g.sent.empty());
            continue;
        }
        ASSERT_EQ(1u, g.sent.size());
        const Event &e = g.sent[0];
        EXPECT_EQ(PDS_DMSVRSVC_SESSIONSTATUS, e.id);
        // The event kind shared by progress events, checked along with the payload because the
        // receiver sees both.
        EXPECT_EQ(0x700D, e.kind);
        EXPECT_EQ(c.progress, e.words[1]);
        EXPECT_EQ(str(s->serverId), e.serverId);
        EXPECT_EQ(kProfileId, e.words[6]);
        EXPECT_EQ(0, g.stops);
    }
}

TEST_F(SessionDM, ConnectedTransportKeepsStateAndStampsTime)
{
    // Detail 6006 arrives under the network error code but announces a connection: the session is
    // marked connected, stays in its state, and sends progress 2 and then 3.
    ASSERT_EQ(0u, PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, 6006));
    EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
    EXPECT_EQ(1, s->connected);
    EXPECT_EQ(std::vector<uint32_t>{PDS_SESSIONMGR_CONNECTED}, g.managerStates);
    EXPECT_EQ(0x123456789LL, s->profile.lastSessionStartTime);
    ASSERT_EQ(2u, g.sent.size());
    EXPECT_EQ(2u, g.sent[0].words[1]);
    EXPECT_EQ(3u, g.sent[1].words[1]);
    // The low 32 bits of the start time 0x123456789.
    EXPECT_EQ(0x23456789u, g.sent[1].words[3]);
    EXPECT_EQ(0, g.stops);
}

// The normal end writes the outcome, the nonces and the authentication
// preference into the stored profile and tells the session manager.
TEST_F(SessionDM, NormalEndWritesProfile)
{
    // A session that has been connected writes its profile at the end; an unconnected one does so
    // only after a network failure.
    s->connected = 1;
    // Differs from the stored preference 9, the stored client type 2 and the profile's client type
    // 1, so a 3 in the stored record can only have come from here.
    s->auth.clientAuthType = 3;
    ASSERT_EQ(0u, PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_NORMAL));
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
    ASSERT_EQ(1u, g.stored.size());
    const PDS_DMProfile &p = g.stored[0];
    EXPECT_EQ(1u, p.lastSessionStatus);
    EXPECT_EQ(3u, p.lastSessionResultDetail);
    EXPECT_EQ(3u, p.authPref);
    EXPECT_EQ(0x123456789LL, p.lastSessionEndTime);
    EXPECT_EQ(u"Y2xpZW50", g.storedClientNonce);
    EXPECT_EQ(u"c2VydmVy", g.storedServerNonce);
    // The nonces move into the stored record and the session gives up its pointer, so they have
    // one owner when both are released.
    EXPECT_EQ(nullptr, s->auth.clientNonce);
    // The stored record becomes the session's profile.
    EXPECT_EQ(u"http://stored", str(s->profile.pwcServerAddress));
    // A normal end is announced to the session manager directly and not as an event to the
    // application.
    EXPECT_TRUE(g.sent.empty());
    ASSERT_EQ(1u, g.toManager.size());
    EXPECT_EQ(PDS_DMSVRSVC_CLOSESESSION_INT, g.toManager[0].id);
    // The first word is the closing status, the same 7 that getCurSessionStatus returns below; the
    // second is the profile id, which happens to be 7 too.
    EXPECT_EQ(7u, g.toManager[0].words[0]);
    EXPECT_EQ(kProfileId, g.toManager[0].words[1]);
    EXPECT_EQ(7u, PDS_ISession_getCurSessionStatus(s));

    // Ended once: a later action neither stops nor stores again.
    PDS_ISession_setSessionState(s, PDS_SM_SESSION_SERVERR, 0);
    EXPECT_EQ(1, g.stops);
    EXPECT_EQ(1u, g.stored.size());
    EXPECT_EQ(1, g.rmaDestroyed);
}

// An authentication type of 0 says nothing worth storing. After an untrusted server the stored 9
// is kept; after another failure the profile's client type, 1 from the fixture, is written
// instead.
TEST_F(SessionDM, AuthenticationFailureKeepsPreference)
{
    s->connected = 1;
    s->auth.clientAuthType = 0;
    PDS_ISession_setSessionState(s, PDS_SM_UNTRUSTED_SERVER, 0);
    ASSERT_EQ(1u, g.stored.size());
    EXPECT_EQ(9u, g.stored[0].authPref);
    TearDown();
    SetUp();
    s->connected = 1;
    s->auth.clientAuthType = 0;
    PDS_ISession_setSessionState(s, PDS_SM_SESSION_SERVERR, 0);
    ASSERT_EQ(1u, g.stored.size());
    EXPECT_EQ(1u, g.stored[0].authPref); // the profile's client type
}

// When the stored record cannot be read nothing is written back, yet the session still closes and
// holds its outcome, status 3 and result 5, in its own profile.
TEST_F(SessionDM, MissingStoredProfileStillEnds)
{
    s->connected = 1;
    g.profileMissing = true;
    PDS_ISession_setSessionState(s, PDS_SM_SESSION_CLEANUP, 0);
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
    EXPECT_TRUE(g.stored.empty());
    EXPECT_EQ(3u, s->profile.lastSessionStatus);
    EXPECT_EQ(5u, s->profile.lastSessionResultDetail);
}

TEST_F(SessionDM, ServerAbortAndUnknownErrorKeepEngine)
{
    // A server abort reaches the manager with closing status 6, and leaves the engine objects
    // alone.
    PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_SERVER);
    EXPECT_EQ(3u, s->profile.lastSessionStatus);
    EXPECT_EQ(4u, s->profile.lastSessionResultDetail);
    ASSERT_EQ(1u, g.toManager.size());
    EXPECT_EQ(6u, g.toManager[0].words[0]);
    // Still acts on the same session, which shows that the server abort did not finish it. The
    // unknown error replaces the result 4 with 6 and again releases nothing; that is left to the
    // session's destruction in TearDown.
    PDS_ISession_setSessionState(s, PDS_SM_SESSION_UNKNOWN, 0);
    EXPECT_EQ(0x4010033u, lastError());
    EXPECT_EQ(6u, s->profile.lastSessionResultDetail);
    EXPECT_EQ(0, g.rmaDestroyed);
    EXPECT_NE(PDS_SM_SESSION_CLOSED, s->state);
}

// A user abort: with the adapter busy it is told; while connected the
// session waits for the server; progress stops, the close answer follows.
TEST_F(SessionDM, UserAbort)
{
    // Stands for an adapter in the middle of a message. Only then is it told of the abort; the
    // second half, with the flag clear, expects no such call.
    s->processing = 1;
    PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_USER);
    EXPECT_EQ(1, g.userAborts);
    EXPECT_EQ(1, s->abortWhileProcessing);
    EXPECT_EQ(1, PDS_ISession_isUserAborted(s));
    // Once the user has aborted, progress is no longer passed on.
    PDS_ISession_sendIndEvent(s, 5);
    EXPECT_TRUE(g.sent.empty());
    // The later normal end keeps result 5 of the user abort instead of writing 3, and the
    // application gets 2001, the answer to its close request.
    PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_NORMAL);
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
    EXPECT_EQ(5u, s->profile.lastSessionResultDetail);
    EXPECT_EQ(std::vector<uint32_t>{2001}, sentIds());

    TearDown();
    SetUp();
    s->connected = 1;
    PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_USER);
    EXPECT_EQ(PDS_SM_USER_ABORT_WAIT, s->state);
    EXPECT_EQ(0, g.userAborts);
    // A normal end does not close a connected session that waits for the server after a user
    // abort; nothing is stopped yet.
    PDS_ISession_handleABORT(s, PDS_SESSION_ABORT_NORMAL);
    EXPECT_EQ(PDS_SM_USER_ABORT_WAIT, s->state);
    EXPECT_EQ(0, g.stops);
    // The lost connection ends the wait. It counts as the user's abort, status 3 and result 5, and
    // not as a network failure, so 2001 is sent and no error.
    PDS_ISession_setSessionState(s, PDS_SM_DM_NETWORK_ERROR, 6002);
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
    EXPECT_EQ(3u, s->profile.lastSessionStatus);
    EXPECT_EQ(5u, s->profile.lastSessionResultDetail);
    EXPECT_EQ(std::vector<uint32_t>{2001}, sentIds());
    EXPECT_TRUE(g.toManager.empty());
}

TEST_F(SessionDM, Accessors)
{
    EXPECT_EQ(u"alice", str(PDS_ISession_getClientUserName(s)));
    EXPECT_EQ(&s->auth, PDS_ISession_getAuth(s));
    EXPECT_EQ(&g_sync, PDS_ISession_getSyncSession(s));
    // The fixture leaves the application session unset, so the accessor returns the null from the
    // zeroed memory.
    EXPECT_EQ(nullptr, PDS_ISession_getAppSession(s));
    s->auth.serverAuthenticatedInMessage = 1;
    EXPECT_EQ(1, PDS_ISession_isMessageAuthenticated(s));
    PDS_ISession_setRebootFlag(s);
    PDS_ISession_setMgmtCmdRecd(s);
    EXPECT_EQ(1, s->reboot);
    EXPECT_EQ(1, s->mgmtCmdRecd);
    // The id is read as a decimal 32-bit number. 4294967295 is the largest that fits; one more
    // overflows and gives 0, as do a letter and empty text.
    struct {
        const char16_t *text;
        uint32_t number;
    } ids[] = {{u"123", 123}, {u"4294967295", 4294967295u}, {u"4294967296", 0}, {u"1A", 0}, {u"", 0}};
    for (const auto &c : ids) {
        free(s->sessionId);
        s->sessionId = u(c.text);
        EXPECT_EQ(c.number, PDS_ISession_getSessionID(s)) << c.number;
    }
    // The accessors and the destroy function must accept a null session.
    EXPECT_EQ(0u, PDS_ISession_getSessionID(nullptr));
    EXPECT_EQ(nullptr, PDS_ISession_getAuth(nullptr));
    PDS_ISession_destroySession(nullptr);
}

// Destroying an open, connected session must first end it properly: stop, store the profile,
// release the engine objects, and then destroy the sync session, each once.
TEST_F(SessionDM, DestroyEndsAndReleases)
{
    s->connected = 1;
    PDS_ISession_destroySession(s);
    // Keeps TearDown from destroying the same session a second time; it then passes null.
    s = nullptr;
    EXPECT_EQ(1, g.stops);
    EXPECT_EQ(1u, g.stored.size());
    EXPECT_EQ(1, g.rmaDestroyed);
    EXPECT_EQ(1, g.syncDestroyed);
}


// Message handling: a server speaking Basic to a Basic account.
class SessionMessages : public SessionDM {
protected:
    // Adds accounts for both sides to the base session. Runs again for each case of a table, so
    // changes a test makes to the authentication fields do not leak into the next case.
    void SetUp() override
    {
        SessionDM::SetUp();
        s->auth.serverAuthType = PDS_AUTH_BASIC;
        s->auth.clientAuthType = PDS_AUTH_BASIC;
        // Also derives the values the helpers use: serverBasic for a valid Cred and serverDigest
        // for a valid MAC. Tests that need another scheme change the type afterwards.
        ASSERT_EQ(0u, ISession_setCredentials(&s->auth, reinterpret_cast<const PLang_UChar *>(u"server"),
                                              reinterpret_cast<const PLang_UChar *>(u"spw"),
                                              reinterpret_cast<const PLang_UChar *>(u"alice"),
                                              reinterpret_cast<const PLang_UChar *>(u"apw")));
        // The state a session is in once its first package has been sent, waiting for the first
        // answer.
        s->state = PDS_SM_SETUP_RESPONSE_WAIT_1;
    }

    // Appends one command as if it had been received. With a CmdRef it also refers to message 1;
    // null arguments leave the field unset.
    static void add(PDS_ISyncMsg *m, uint32_t type, const char16_t *cmdRef, const char16_t *data)
    {
        PDS_ICommand *c = nullptr;
        PDS_ISyncMsg_createCommand(type, &c);
        // Counts on across messages and tests, so CmdIDs are unique but depend on which tests ran
        // before. Expectations must therefore not name the CmdID of a server command.
        static int id = 10;
        std::string digits = std::to_string(++id);
        PDS_ICommand_setCmdID(c, u(std::u16string(digits.begin(), digits.end()).c_str()));
        if (cmdRef != nullptr) {
            PDS_ICommand_setCmdRef(c, u(cmdRef));
            PDS_ICommand_setMsgRef(c, u(u"1"));
        }
        if (data != nullptr)
            PDS_ICommand_setData(c, u(data));
        // As the reader leaves it: every received command, in order, in the
        // body's status list.
        c->received = 1;
        PDS_ISyncBody_addCommand(m->SyncBody, c);
    }

    // A server message: the SyncHdr Status, then any commands ("get").
    PDS_ISyncMsg *server(const char16_t *hdrStatus, bool cred, bool get, const char16_t *verDTD = u"1.2",
                         const char16_t *verProto = u"DM/1.2")
    {
        PDS_ISyncMsg *m = nullptr;
        PDS_ISyncMsg_createMessage(&m);
        m->SyncHdr->VerDTD = u(verDTD);
        m->SyncHdr->VerProto = u(verProto);
        // The base fixture gives the session no id, and such a session takes this message. A test
        // that sets an id has to replace this one with a match.
        m->SyncHdr->SessionID = u(u"1");
        m->SyncHdr->MsgID = u(u"1");
        // The Cred is valid by construction, as its data is the value the session itself computed
        // for the server.
        if (cred) {
            PDS_ICred *c = nullptr;
            PDS_ISyncMsg_createCred(&c);
            PDS_IMeta *meta = nullptr;
            PDS_ISyncMsg_createMeta(&meta);
            PDS_IMeta_setType(meta, u(u"syncml:auth-basic"));
            PDS_ICred_setMeta(c, meta);
            std::u16string data;
            // Widens the credential text from char to UTF-16, unit by unit.
            for (const char *p = s->auth.serverBasic; *p != 0; ++p)
                data += static_cast<char16_t>(*p);
            PDS_ICred_setData(c, u(data.c_str()));
            m->SyncHdr->Cred = c;
        }
        // The header Status goes in first, ahead of any other command. Passing null leaves it out,
        // so a test can add its own or have none.
        if (hdrStatus != nullptr)
            add(m, PDS_CMD_STATUS, u"0", hdrStatus);
        if (get)
            add(m, PDS_CMD_GET, nullptr, nullptr);
        return m;
    }
};

TEST_F(SessionMessages, AuthenticatedServerIsProcessedAndAnswered212)
{
    // The session takes the message over; the test gets it back only through the adapter double.
    ASSERT_EQ(0u, PDS_ISession_handleMessage(s, server(u"212", true, true)));
    ASSERT_NE(nullptr, g.processed);
    EXPECT_EQ(1, s->processing);
    EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
    EXPECT_EQ(PDS_CLIENT_AUTH_ACCEPTED, s->auth.clientAuthStatus);
    EXPECT_EQ(1, PDS_ISession_isMessageAuthenticated(s));
    // Takes the two messages back from the World and clears its pointers, because messageComplete
    // frees both.
    PDS_ISyncMsg *received = g.processed, *reply = g.processReply;
    g.processed = g.processReply = nullptr;
    ASSERT_EQ(0u, PDS_ISession_messageComplete(s, received, reply, 0, 0));
    // Compares only the number of messages, one; the check after it looks at how the text begins,
    // since the Status for the Get holds a varying CmdID.
    EXPECT_EQ(std::vector<std::string>{"S0=212 F"}.size(), g.sentMsgs.size());
    EXPECT_EQ(0u, g.sentMsgs[0].find("S0=212"));
    // The sync session still sees the reply authenticated when it sends.
    EXPECT_EQ(std::vector<uint8_t>{1}, g.authenticatedAtSend);
    EXPECT_EQ(0, s->processing);
    // The flag covers one message and is cleared on completion, whereas the server's standing
    // authentication lasts, as the next message without a Cred shows.
    EXPECT_EQ(0, PDS_ISession_isMessageAuthenticated(s));

    // Later messages of an authenticated Basic server are not checked again.
    ASSERT_EQ(0u, PDS_ISession_handleMessage(s, server(u"200", false, true)));
    EXPECT_NE(nullptr, g.processed);
}

// A command the adapter answered 401 or 407 asks the server to
// authenticate again: the response carries 407 with a challenge (unless
// the server has just authenticated in this message) and the next server
// message must hold valid credentials.
TEST_F(SessionMessages, CompletedResponseWithFailedAuthenticationChallenges)
{
    // The third case is the exception: credentials in the answered message itself make the header
    // Status 212, but the challenge is still attached.
    struct Case {
        bool credNow;  // the message being answered authenticated the server
        bool credNext; // the next one carries valid credentials
        const char *hdr;
    } cases[] = {
        {false, true, "S0=407+chal"},
        {false, false, "S0=407+chal"},
        {true, true, "S0=212+chal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.credNow << c.credNext);
        TearDown();
        SetUp();
        s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
        s->auth.clientAuthStatus = PDS_CLIENT_AUTH_ACCEPTED;
        // Lets a message without credentials through by marking the server as authenticated
        // earlier.
        if (!c.credNow)
            s->auth.serverAuthStatus = PDS_SERVER_AUTH_OK;
        ASSERT_EQ(0u, PDS_ISession_handleMessage(s, server(u"200", c.credNow, true)));
        ASSERT_NE(nullptr, g.processed);
        PDS_ISyncMsg *received = g.processed, *reply = g.processReply;
        g.processed = g.processReply = nullptr;
        // The fourth argument tells the session that the adapter answered a command with an
        // authentication failure.
        ASSERT_EQ(0u, PDS_ISession_messageComplete(s, received, reply, 1, 0));
        ASSERT_EQ(1u, g.sentMsgs.size());
        EXPECT_EQ(0u, g.sentMsgs[0].find(c.hdr)) << g.sentMsgs[0];
        // This state overrides the earlier authentication: without it a Basic server would not be
        // asked for credentials again.
        EXPECT_EQ(PDS_SM_AUTH_CHALLENGE_SENT, s->state);
        EXPECT_EQ(0, s->processing);

        // The server's credentials are checked again, however it was
        // authenticated before.
        ASSERT_EQ(0u, PDS_ISession_handleMessage(s, server(u"200", c.credNext, true)));
        // Valid credentials bring back the normal state and an ordinary 212. Missing ones end the
        // session as an untrusted server, with no further retry.
        if (c.credNext) {
            ASSERT_NE(nullptr, g.processed);
            EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
            received = g.processed, reply = g.processReply;
            g.processed = g.processReply = nullptr;
            ASSERT_EQ(0u, PDS_ISession_messageComplete(s, received, reply, 0, 0));
            EXPECT_EQ(0u, g.sentMsgs.back().find("S0=212")) << g.sentMsgs.back();
            EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
            EXPECT_EQ(0u, lastError());
        } else {
            EXPECT_EQ(nullptr, g.processed);
            EXPECT_EQ(0x4010037u, lastError());
            EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
            EXPECT_EQ(1u, s->profile.lastSessionResultDetail);
        }
    }
}

// The send failure 0x4010043 from the transport chain is a network error
// that ends the session; any other send failure is an unknown error that
// leaves the engine objects for the session's destruction. Both messages
// are freed either way.
TEST_F(SessionMessages, CompletedResponseSendFailures)
{
    // Note that 6002 as a send result is an unknown error here, though the same number as the
    // detail of a network error action means a failed connection.
    struct Case {
        DM_Status sendResult;
        uint8_t userAbort;
        uint32_t authFailed;
        uint32_t state, status, result;
        DM_Status error; // 0: none
        std::vector<uint32_t> ids;
    } cases[] = {
        {0x4010043u, 0, 0, PDS_SM_SESSION_CLOSED, 2, 2, 0x401003Cu, {PDS_DMSVRSVC_ERR}},
        {0x4010043u, 1, 0, PDS_SM_SESSION_CLOSED, 3, 5, 0, {2001}},
        {0x4010043u, 0, 1, PDS_SM_SESSION_CLOSED, 2, 2, 0x401003Cu, {PDS_DMSVRSVC_ERR}},
        {6002u, 0, 0, PDS_SM_NORMAL_RESPONSE_WAIT, 2, 6, 0x4010033u, {PDS_DMSVRSVC_ERR}},
        // The next state is kept, so the server must still authenticate.
        {6002u, 0, 1, PDS_SM_AUTH_CHALLENGE_SENT, 2, 6, 0x4010033u, {PDS_DMSVRSVC_ERR}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sendResult << " abort " << int(c.userAbort) << " auth "
                                        << c.authFailed);
        TearDown();
        SetUp();
        s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
        s->connected = 1;
        ASSERT_EQ(0u, PDS_ISession_handleMessage(s, server(u"200", true, true)));
        ASSERT_NE(nullptr, g.processed);
        PDS_ISyncMsg *received = g.processed, *reply = g.processReply;
        g.processed = g.processReply = nullptr;
        // Set only after the message was accepted, so it stands for an abort that came while the
        // adapter was at work.
        s->userAbort = c.userAbort;
        g.sendResult = c.sendResult;
        // Drops the events of handling the message, so the id list below covers the completion
        // alone.
        g.sent.clear();
        PDS_ISession_messageComplete(s, received, reply, c.authFailed, 0);
        EXPECT_EQ(1u, g.sentMsgs.size());
        EXPECT_EQ(c.state, s->state);
        EXPECT_EQ(c.status, s->profile.lastSessionStatus);
        EXPECT_EQ(c.result, s->profile.lastSessionResultDetail);
        EXPECT_EQ(c.ids, sentIds());
        EXPECT_EQ(c.error, lastError());
        // With the user abort pending, the same transport failure is recorded as status 3 and
        // result 5, and the session is not marked as having a network error.
        EXPECT_EQ(c.sendResult == 0x4010043u && !c.userAbort ? 1 : 0, s->networkError);
        // The engine objects go with the closed state: released once if the session closed,
        // untouched if it stayed open.
        EXPECT_EQ(c.state == PDS_SM_SESSION_CLOSED ? 1 : 0, g.rmaDestroyed);
        EXPECT_EQ(0, s->processing);
    }
}

// Only the Status with CmdRef "0" answers the client's SyncHdr; a message
// without one is corrupted.
TEST_F(SessionMessages, HeaderStatusIsTheOneForCmdRefZero)
{
    // Built without a header Status, so the 500 for CmdRef 3 comes first. Code that took the first
    // Status would see 500 instead of the 200 that belongs to the header.
    PDS_ISyncMsg *m = server(nullptr, true, true);
    add(m, PDS_CMD_STATUS, u"3", u"500");
    add(m, PDS_CMD_STATUS, u"0", u"200");
    PDS_ISession_handleMessage(s, m);
    EXPECT_NE(nullptr, g.processed);
    // Progress events are allowed here; only an error would mean that the wrong Status was used.
    EXPECT_TRUE(g.sent.empty() || lastError() == 0);

    TearDown();
    SetUp();
    // Now the sole Status is for CmdRef 3, and even its 200 must not stand in for the missing one.
    m = server(nullptr, true, true);
    add(m, PDS_CMD_STATUS, u"3", u"200");
    PDS_ISession_handleMessage(s, m);
    EXPECT_EQ(nullptr, g.processed);
    EXPECT_EQ(PDS_SESSION_E_CORRUPTED, lastError());
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
}

TEST_F(SessionMessages, BadStatusOrVersionEnds)
{
    // The DTD version must be 1.2 and the protocol must be DM, but DM/1.1 is accepted. A bad
    // header Status is a server error, a bad version a corrupted message.
    struct Case {
        const char16_t *status, *verDTD, *verProto;
        DM_Status error; // 0: processed
    } cases[] = {
        {u"417", u"1.2", u"DM/1.2", 0x4010041},
        {u"200", u"1.1", u"DM/1.2", 0x401003B},
        {u"200", u"1.2", u"SM/1.2", 0x401003B},
        {u"200", u"1.2", u"DM/1.1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ascii(reinterpret_cast<const PLang_UChar *>(c.verProto)));
        TearDown();
        SetUp();
        PDS_ISession_handleMessage(s, server(c.status, true, true, c.verDTD, c.verProto));
        EXPECT_EQ(c.error, lastError());
        EXPECT_EQ(c.error == 0, g.processed != nullptr);
    }
}

// A message whose SessionID is not the session's own (hexadecimal digits
// compared without regard to case) is corrupted: nothing of it is
// processed or answered.
TEST_F(SessionMessages, AMessageOfAnotherSessionIsCorrupted)
{
    // "1F0" makes sure that a longer id with the same beginning does not match; empty and absent
    // ids are refused as well.
    struct Case {
        const char16_t *id; // null: none
        DM_Status error;    // 0: processed
    } cases[] = {{u"1F", 0}, {u"1f", 0}, {u"77", 0x401003B}, {u"1F0", 0x401003B}, {u"", 0x401003B}, {nullptr, 0x401003B}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id != nullptr ? ascii(reinterpret_cast<const PLang_UChar *>(c.id)) : "none");
        TearDown();
        SetUp();
        free(s->sessionId);
        s->sessionId = u(u"1F");
        PDS_ISyncMsg *m = server(u"212", true, true);
        free(m->SyncHdr->SessionID);
        m->SyncHdr->SessionID = c.id != nullptr ? u(c.id) : nullptr;
        PDS_ISession_handleMessage(s, m);
        EXPECT_EQ(c.error, lastError());
        EXPECT_EQ(c.error == 0, g.processed != nullptr);
        // Holds for the accepted ids too, because the adapter double has not completed the message
        // and so no reply has gone out.
        EXPECT_TRUE(g.sentMsgs.empty());
    }
}

// A rejected client sends package 1 again, twice; the third rejection by an
// authenticated server ends the session.
TEST_F(SessionMessages, ChallengesRepeatPackage1ThenGiveUp)
{
    // Valid server credentials with a 401: the server is accepted while the client is refused, so
    // each case tests the client's retries alone.
    PDS_ISyncMsg *m = server(u"401", true, false);
    PDS_IChal *chal = nullptr;
    PDS_ISyncMsg_createChal(&chal);
    PDS_IMeta *meta = nullptr;
    PDS_ISyncMsg_createMeta(&meta);
    PDS_IMeta_setType(meta, u(u"syncml:auth-md5"));
    PDS_IMeta_setNextNonce(meta, u(u"bm9uY2U="));
    chal->Meta = meta;
    PDS_ICommand *hdr = nullptr;
    // Finds the Status that server() added for CmdRef 0, so the challenge can be attached where
    // the session looks for it.
    ISession_getHeaderStatus(m->SyncBody, &hdr);
    PDS_ICommand_setChal(hdr, chal);
    PDS_ISession_handleMessage(s, m);
    // The challenge changes both the scheme, from Basic to MD5, and the nonce used for the next
    // attempt.
    EXPECT_EQ(PDS_AUTH_MD5, s->auth.clientAuthType);
    EXPECT_EQ(u"bm9uY2U=", str(s->auth.clientNonce));
    EXPECT_EQ(PDS_SM_SETUP_RESPONSE_WAIT_2, s->state);
    ASSERT_EQ(1u, g.sentMsgs.size());
    // The resent package 1 starts with the Status for the server's header, then the Alert and the
    // four device details. The second resend carries no challenge.
    EXPECT_EQ("S0=212+chal A=1200 R4= F", g.sentMsgs[0]);
    PDS_ISession_handleMessage(s, server(u"401", true, false));
    EXPECT_EQ(PDS_SM_SETUP_RESPONSE_WAIT_3, s->state);
    EXPECT_EQ("S0=212 A=1200 R4= F", g.sentMsgs[1]);
    // The three setup states count the attempts: the first two refusals move on to the next state,
    // and in the third there is none left.
    PDS_ISession_handleMessage(s, server(u"401", true, false));
    EXPECT_EQ(0x401003Au, lastError());
    EXPECT_EQ(1u, s->profile.lastSessionResultDetail);
}

// A server that never sends credentials is challenged (407) until its
// retries are spent.
TEST_F(SessionMessages, MissingServerCredentials)
{
    PDS_ISession_handleMessage(s, server(u"200", false, true));
    EXPECT_EQ(nullptr, g.processed);
    ASSERT_EQ(1u, g.sentMsgs.size());
    // Checked in two parts because the CmdRef of the Get's Status varies. The Get is refused with
    // 407 like the header and does not reach the adapter.
    EXPECT_EQ(0u, g.sentMsgs[0].find("S0=407+chal S"));
    EXPECT_NE(std::string::npos, g.sentMsgs[0].find("=407 F"));
    EXPECT_EQ(PDS_SM_SETUP_RESPONSE_WAIT_2, s->state);
    PDS_ISession_handleMessage(s, server(u"200", false, true));
    EXPECT_EQ(PDS_SM_SETUP_RESPONSE_WAIT_3, s->state);
    PDS_ISession_handleMessage(s, server(u"200", false, true));
    EXPECT_EQ(0x4010044u, lastError());
    EXPECT_EQ(nullptr, g.processed);
}

// Generic alerts are reported delivered only by an authenticated server; a
// Status-only reply of an unauthenticated one still ends the session.
TEST_F(SessionMessages, OnlyTrustedServerConfirmsAlerts)
{
    // Runs the same reply with and without credentials, with alerts marked as sent, so the
    // difference comes from authentication alone.
    for (bool cred : {false, true}) {
        SCOPED_TRACE(cred);
        TearDown();
        SetUp();
        s->genericAlertsSent = 1;
        s->connected = 1;
        PDS_ISession_handleMessage(s, server(u"200", cred, false));
        EXPECT_EQ(cred ? 1 : 0, g.alertsDeleted);
        std::vector<uint32_t> ids = sentIds();
        // Event 2063 tells the application that alerts were delivered; it must come exactly once,
        // and not at all without authentication.
        EXPECT_EQ(cred ? 1 : 0, std::count(ids.begin(), ids.end(), 2063u));
        EXPECT_EQ(cred ? 0 : 1, s->genericAlertsSent);
        if (cred) {
            EXPECT_NE(nullptr, g.processed);
        } else {
            EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
            // Result 3 is that of a normal end: the reply holds no commands, so there is nothing
            // to refuse.
            EXPECT_EQ(3u, s->profile.lastSessionResultDetail);
        }
    }
}

TEST_F(SessionMessages, UserAbortAnswers215AndAlert1223)
{
    // Puts the session where a user abort leaves it while connected, waiting for the next server
    // message.
    s->state = PDS_SM_USER_ABORT_WAIT;
    s->userAbort = 1;
    PDS_ISession_handleMessage(s, server(u"200", true, true));
    ASSERT_EQ(1u, g.sentMsgs.size());
    // The Get is answered 215, not run, and Alert 1223 tells the server that the client is
    // leaving. The send is marked as expecting no response.
    EXPECT_NE(std::string::npos, g.sentMsgs[0].find("=215"));
    EXPECT_NE(std::string::npos, g.sentMsgs[0].find("A=1223"));
    EXPECT_EQ(1, g.noResponse[0]);
    EXPECT_EQ(nullptr, g.processed);
    // With a close request pending, the next server message finishes the session and sends the
    // 2001 answer.
    s->closeRequested = 1;
    PDS_ISession_handleMessage(s, server(u"200", true, false));
    EXPECT_EQ(std::vector<uint32_t>{2001}, sentIds());
    EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
    EXPECT_EQ(5u, s->profile.lastSessionResultDetail);
}

// Under HMAC every server message must carry a valid MAC: one without is
// refused with a challenge, runs nothing and counts a retry.
TEST_F(SessionMessages, HmacChecksEveryMessage)
{
    s->auth.serverAuthType = PDS_AUTH_HMAC;
    // Marked authenticated on purpose: for Basic this would be enough to skip the check, under
    // HMAC it must not be.
    s->auth.serverAuthStatus = PDS_SERVER_AUTH_OK;
    s->auth.clientAuthStatus = PDS_CLIENT_AUTH_ACCEPTED;
    s->state = PDS_SM_NORMAL_RESPONSE_WAIT;
    // Leaves in the session what it compares for a signed message: the body digest and the MAC
    // received. It must run before each message that should be signed, and reads the nonce at that
    // moment.
    auto sign = [this](bool valid) {
        free(s->auth.bodyDigest);
        s->auth.bodyDigest = strdup("Ym9keQ==");
        char *mac = nullptr;
        std::string nonce = ascii(s->auth.serverNonce);
        ASSERT_EQ(0u, ISession_createHMACDigest(s->auth.serverDigest, nonce.c_str(), s->auth.bodyDigest, &mac));
        // Changes the first character to one that is certain to differ, keeping the length, so
        // only the value is wrong.
        if (!valid)
            mac[0] = mac[0] == 'A' ? 'B' : 'A';
        free(s->auth.serverMAC);
        s->auth.serverMAC = mac;
    };
    sign(true);
    PDS_ISession_handleMessage(s, server(u"200", false, true));
    ASSERT_NE(nullptr, g.processed);
    PDS_ISession_messageComplete(s, g.processed, g.processReply, 0, 0);
    g.processed = g.processReply = nullptr;
    EXPECT_EQ(0u, g.sentMsgs.back().find("S0=212"));

    // Passes 1 and 3 have no MAC, pass 2 has a wrong one. Each raises the retry count by one and
    // is answered with a challenge, while the state stays the same.
    for (int retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        sign(retry != 2); // unsigned messages and a wrong MAC alike
        if (retry != 2) {
            free(s->auth.serverMAC);
            s->auth.serverMAC = nullptr;
        }
        PDS_ISession_handleMessage(s, server(u"200", false, true));
        EXPECT_EQ(nullptr, g.processed);
        EXPECT_EQ(retry, s->auth.serverRetries);
        // Matches any header Status from 400 to 409, because the code for a wrong MAC need not be
        // the one for a missing MAC.
        EXPECT_EQ(0u, g.sentMsgs.back().find("S0=40")) << g.sentMsgs.back();
        EXPECT_NE(std::string::npos, g.sentMsgs.back().find("+chal"));
        EXPECT_EQ(PDS_SM_NORMAL_RESPONSE_WAIT, s->state);
    }
    // The fourth bad message finds the three retries used up and ends the session as an untrusted
    // server.
    PDS_ISession_handleMessage(s, server(u"200", false, true));
    EXPECT_EQ(0x4010037u, lastError());
    EXPECT_EQ(nullptr, g.processed);
}


// Package 1: the SyncHdr after the authentication type, the session's
// Alert, the stored generic alerts and the device details that have values.
TEST_F(SessionMessages, Package1)
{
    // Here sessionType is the authentication type the session currently uses, not the manager's
    // session type. The header is a prefix to match and the body a full summary; a
    // client-initiated session sends Alert 1201, otherwise 1200.
    struct Case {
        uint32_t pref, sessionType;
        uint8_t clientInitiated;
        bool stored;
        const char *header, *body;
    } cases[] = {
        {0, 0, 1, false, "src=IMEI:1234/ cred=syncml:auth-basic:YWxpY2U6YXB3 max=20000/40000", "A=1201 R4= F"},
        {2, 0, 0, true, "src=IMEI:1234/alice cred=syncml:auth-md5:", "A=1200 A1=1226 R4= F"},
        {0, 3, 1, false, "src=IMEI:1234/", "A=1201 R4= F"},
        // An HMAC account the session has not switched to HMAC: the Cred
        // names the scheme and carries no credential.
        {3, 0, 1, false, "src=IMEI:1234/ cred=syncml:auth-MAC: max=20000/40000", "A=1201 R4= F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        TearDown();
        SetUp();
        s->profile.authPref = c.pref;
        s->auth.clientAuthType = c.sessionType;
        s->clientInitiated = c.clientInitiated;
        free(s->auth.clientNonce);
        // A fixed nonce for the MD5 case. Its digest is not spelled out in the table, so the
        // expected text stops after the scheme.
        s->auth.clientNonce = u(u"bm9uY2U=");
        g.storedAlert = c.stored;
        ASSERT_EQ(0u, ISession_createPackage1(s, nullptr));
        ASSERT_EQ(1u, g.sentMsgs.size());
        // Only the beginning has to match, which would let an unexpected Cred pass; the check at
        // the end of the loop covers that for a session using HMAC.
        EXPECT_EQ(0u, g.header.find(c.header)) << g.header;
        EXPECT_EQ(c.body, g.sentMsgs[0]);
        EXPECT_EQ(c.stored ? 1 : 0, s->genericAlertsSent);
        if (c.sessionType == PDS_AUTH_HMAC) {
            EXPECT_EQ(std::string::npos, g.header.find("cred="));
        }
    }
}

// The generic alert that opens package 1 after the session type, or after
// the alert type a notification brought; it comes before the stored ones.
TEST_F(SessionMessages, Package1GenericAlertOfTheSessionType)
{
    const std::string fw = "int/org.openmobilealliance.dm.firmwareupdate.userrequest/";
    const std::string prl = "int/org.openmobilealliance.dm.prlupdate.userrequest/";
    const std::string hfa = "int/org.openmobilealliance.dm.deviceconfiguration.hfa/";
    // Types 3 and 5 share the firmware alert, 4 and 6 have their own, and the rest, including
    // values far out of range, must give none.
    struct Case {
        uint32_t sessionType, alertType;
        uint8_t clientInitiated;
        bool stored;
        std::string alerts;
    } cases[] = {
        {0, 0, 1, false, ""},
        {1, 0, 1, false, ""},
        {2, 0, 1, false, ""},
        {3, 0, 1, false, fw},
        {4, 0, 1, false, prl},
        {5, 0, 1, false, fw},
        {6, 0, 1, false, hfa},
        {7, 0, 1, false, ""},
        {8, 0, 1, false, ""},
        {9, 0, 1, false, ""},
        {10, 0, 1, false, ""},
        {0xFFFFFFFFu, 0, 1, false, ""},
        {3, 4, 1, false, fw},   // a connect request keeps its own type
        {1, 6, 0, false, hfa},  // the notification's alert type
        {1, 0, 0, false, ""},   // a notification without one
        {1, 12, 0, false, ""},  // past the table
        {4, 0, 0, false, prl},
        {6, 0, 1, true, hfa + " chr/org.example.alert/ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "session type " << c.sessionType << " alert type " << c.alertType
                                        << " client " << int(c.clientInitiated));
        TearDown();
        SetUp();
        // Set after the restart, which cleared the World; the manager double returns them when
        // package 1 asks.
        g.sessionType = c.sessionType;
        g.alertType = c.alertType;
        g.storedAlert = c.stored;
        s->clientInitiated = c.clientInitiated;
        ASSERT_EQ(0u, ISession_createPackage1(s, nullptr));
        ASSERT_EQ(1u, g.sentMsgs.size());
        // In the last case both kinds are present: the alert of the session type comes first and
        // the stored one second, separated by a space.
        EXPECT_EQ(c.alerts, g.genericAlerts);
        EXPECT_EQ(0u, g.sentMsgs[0].find(c.clientInitiated ? "A=1201 " : "A=1200 ")) << g.sentMsgs[0];
        // Only stored alerts wait for the server's confirmation.
        EXPECT_EQ(c.stored ? 1 : 0, s->genericAlertsSent);
    }
}

TEST_F(SessionMessages, StartSendsPackage1OrFailsAsNetworkError)
{
    // Null connect parameters are refused with 1, before the session is used for anything the loop
    // relies on.
    EXPECT_EQ(1u, PDS_ISession_startSession(s, nullptr));
    for (DM_Status sendResult : {0u, 6002u}) {
        SCOPED_TRACE(sendResult);
        TearDown();
        SetUp();
        s->state = PDS_SM_IDLE;
        s->clientInitiated = 1;
        s->sessionId = u(u"1F");
        s->profile.serverAuthType = PDS_AUTH_MD5;
        // Must replace the nonce that the fixture put into the session, since a start takes its
        // nonces and server type from the profile.
        s->profile.pwcClientNonce = u(u"Y24=");
        g.sendResult = sendResult;
        PDS_ISession_ConnectParams c = {};
        // Fifty-four bytes are 26 characters and a terminator. The session keeps the first 16
        // characters, "a-server-id-long", so a long id is cut and not refused.
        memcpy(c.serverId, u"a-server-id-longer-than-16", 54);
        memcpy(c.clientUserName, u"alice", 12);
        memcpy(c.clientPassword, u"apw", 8);
        memcpy(c.sync.serverURI, u"http://127.0.0.1/dm", 40);
        c.sync.serverPort = 8080;
        // The send result is returned unchanged, although the event sent to the application
        // carries the translated error.
        EXPECT_EQ(sendResult, PDS_ISession_startSession(s, &c));
        EXPECT_EQ(u"1.2", str(g.params.VerDTD));
        EXPECT_EQ(u"DM/1.2", str(g.params.VerProto));
        EXPECT_EQ(u"1F", str(g.params.SessionID));
        EXPECT_EQ(u"http://127.0.0.1/dm", str(g.params.serverURI));
        EXPECT_EQ(8080, g.params.serverPort);
        EXPECT_EQ(u"a-server-id-long", str(s->serverId));
        // A failed start hands the nonces back to the stored profile.
        EXPECT_EQ(u"Y24=", sendResult == 0 ? str(s->auth.clientNonce) : g.storedClientNonce);
        EXPECT_EQ(PDS_AUTH_MD5, s->auth.serverAuthType);
        ASSERT_EQ(1u, g.sentMsgs.size());
        EXPECT_EQ("A=1201 R4= F", g.sentMsgs[0]);
        EXPECT_EQ(0u, g.header.find("src=IMEI:1234/ cred=syncml:auth-basic:YWxpY2U6YXB3")) << g.header;
        if (sendResult == 0) {
            EXPECT_EQ(PDS_SM_SETUP_RESPONSE_WAIT_1, s->state);
            EXPECT_EQ(0, g.rmaDestroyed);
        } else {
            // Unlike a failed send of a later response, 6002 at the start counts as a network
            // error: the session closes, reports 0x401003C and releases the engine objects.
            EXPECT_EQ(PDS_SM_SESSION_CLOSED, s->state);
            EXPECT_EQ(0x401003Cu, lastError());
            EXPECT_EQ(1, g.rmaDestroyed);
            EXPECT_EQ(1, s->networkError);
        }
    }
}

} // namespace
