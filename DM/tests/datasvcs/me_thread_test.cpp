// Server messages on a real DM thread: the plug-in's continuation (2051),
// the application's answers (2009) and its indications (1004, 1005) and the
// ACL requests (2028, 2054) travel through the framework and the DM server
// service into the engine; the alerts and answers reach the application's
// session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_IRMAdapter.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"
#include "dm_svrsvc_thread.hpp"
#include "me_doubles.hpp"

using namespace metest;

namespace {

// The session manager of the running session: its engine (DM thread only).
PDS_IME *g_engine = nullptr;
// Only the address matters: it is handed out as the session manager handle, and the functions
// below ignore the handle they get.
int g_sessionMgr;

// Widens each byte to one PLang_UChar, so only text whose bytes are its code points comes out
// right; multi-byte UTF-8 would not. calloc supplies the terminator: "old" becomes four units, the
// last 0. The caller owns the result.
PLang_UChar *owned(const std::string &s)
{
    auto *out = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

} // namespace

extern "C" {
// This and the functions after it take the place of the session layer, so no real session runs
// beside the engine. As nothing is allocated here, the destroy function has nothing to release.
DM_Status PDS_SessionMgr_createSessionMgr(void *, PDS_ISessionMgr **out)
{
    *out = &g_sessionMgr;
    return 0;
}
DM_Status PDS_ISessionMgr_destroySessionMgr(PDS_ISessionMgr *) { return 0; }
// The event belongs to the handler once delivered, so it has to be destroyed even though nothing
// is done with it.
DM_Status PDS_ISessionMgr_handleEvent(PDS_ISessionMgr *, PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}
DM_Status PDS_ISessionMgr_resetExecInd(PDS_ISessionMgr *) { return 0; }
DM_Status PDS_ISessionMgr_getSyncStk(PDS_ISessionMgr *, PDS_ISyncStk **out)
{
    *out = nullptr;
    return 0;
}
// Lends the fixture's engine without passing ownership. The result is null before SetUp has built
// the engine and again once TearDown has begun.
DM_Status PDS_ISessionMgr_getMEReference(PDS_ISessionMgr *, PDS_IME **out)
{
    *out = g_engine;
    return 0;
}
// The message goes first because its pointer lives in the buffer. The request itself is left to
// the caller.
DM_Status PDS_ISyncStk_handleSAN(PDS_ISyncStk *, PDS_ISyncStk_SANRequest *request)
{
    free(request->buffer->message);
    free(request->buffer);
    return 0;
}
DM_Status PDS_DMBootstrap_handleFactoryBootstrap(uint8_t *) { return 0; }
DM_Status PDS_DMClientProvisioning(uint8_t, PDS_DMProfile *, void *) { return 1; }
DM_Status PDS_ISecMgr_AddSvrIDinACLInfo(PPMS_SvrSvcEvent *event)
{
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}
} // extern "C"

namespace {

using dmtest::waitFor;

// What reached the application's session.
struct AppEvent {
    uint16_t type;
    uint32_t id;
    // For a user alert this is the address of a record that fromService has already freed, so it
    // may be compared but not followed.
    uintptr_t word0;
    // Stays 0 for every other event, which is how alertsSeen tells alerts apart.
    uint32_t alertCode; // of a user-interaction alert
};

// Runs a real DM task with the server service, an engine and an adapter on it. The test thread
// reaches them only through onDm; what the service sends to the application arrives in
// fromService, which records it and may trigger onAlert_.
class EngineThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        system(("mkdir -p '" + root_ + "/data/data/com.quenor.android.dmclient'").c_str());
        dmtest::resetServices();
        dmtest::clearJournal();
        reset();
        sec().quiet = true;
        PluginScript s;
        // DevId allows only Get while Mod also allows Replace, which is why the Atomic test writes
        // to Mod.
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                      {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3)}, 0,
                      nullptr);
        s.continues = true;
        setPlugin(0x5010001, s);
        // The DM server's first service is the real DM server service.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, dmtest::toDmSvrSvc(&svc_));
        dmtest::startDmTask(&thread_, &running_);
        // A fatal assertion inside startDmTask only leaves that helper. This check keeps SetUp
        // from queueing work for a task that did not start.
        ASSERT_FALSE(HasFatalFailure());
        // The order follows the dependencies: the engine needs svc_ and the adapter needs me_. An
        // ASSERT in here ends the lambda, not SetUp.
        onDm([this] {
            dmtest::startDmSvrSvc(&svc_, &app_, fromService, this);
            ASSERT_EQ(0u, PDS_ME_createMEInstance(svc_, reinterpret_cast<const PLang_UChar *>(u"srv"), &me_));
            ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session_), me_, nullptr, &rma_));
            g_engine = me_;
        });
        // The application registers for session events, which opens the
        // service's session to it.
        post(PDS_DMSVRSVC_REGTOACTSESSION);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, and then there may be no DM thread to run the
        // cleanup.
        if (running_) {
            onDm([this] {
                // Cleared before anything is destroyed, so a lookup through
                // PDS_ISessionMgr_getMEReference cannot return a dying engine. The adapter, the
                // engine and the service then go in the reverse of their creation order.
                g_engine = nullptr;
                PDS_ISyncMsg_destroyMsg(takeReply());
                PDS_IRMAdapter_destroyRMA(rma_);
                PDS_IME_destroyMEInstance(me_);
                dmtest::stopDmSvrSvc(&svc_, &app_);
            });
            dmtest::stopDmTask(thread_);
        }
        // Checked after the engine is gone and the task has stopped: every plug-in instance opened
        // for the test must have been released by then.
        EXPECT_EQ(0, livePlugins());
        dmtest::resetServices();
        reset();
        dmtest::removeTree(root_);
    }

    // Runs fn on the DM thread and waits for it.
    void onDm(std::function<void()> fn) { ASSERT_TRUE(dmtest::onDmThread(std::move(fn))); }

    // The application posts a request to the DM server service.
    void post(uint32_t id, std::vector<uintptr_t> words = {})
    {
        onDm([&] { postHere(id, words); });
    }
    // Must run on the DM thread. Reactions in onAlert_ already do, so they call this directly;
    // post would queue to that same thread and wait for it.
    void postHere(uint32_t id, const std::vector<uintptr_t> &words)
    {
        // The payload is sized to the words given, so an indication without data carries none,
        // while the ACL update carries four.
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, static_cast<uint32_t>(words.size()));
        ASSERT_NE(ev, nullptr);
        for (size_t i = 0; i < words.size(); ++i)
            ev->payload[i] = words[i];
        PPMS_IAppSession_sendReq(app_, ev, nullptr, nullptr, nullptr);
    }
    // Builds the record that travels as a payload word; the test does not free it after posting.
    // Empty text becomes a null pointer, not an empty string: ("", 1101, PDS_ME_ANSWER_CANCELLED)
    // gives a null text with code 1101.
    uintptr_t answerRecord(const std::string &text, uint32_t code, uint32_t kind)
    {
        auto *a = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
        a->text = text.empty() ? nullptr : owned(text);
        a->alertCode = code;
        a->kind = kind;
        return reinterpret_cast<uintptr_t>(a);
    }

    // The application's session: events are recorded; a user-interaction
    // alert sets off the test's reaction.
    static DM_Status fromService(void *context, PPMS_SvrSvcEvent *ev)
    {
        auto *self = static_cast<EngineThread *>(context);
        AppEvent seen{ev->type, ev->eventId, ev->payload[0], 0};
        // The same id serves both directions: as a request arriving here it is an alert for the
        // user, and the tests post it back with an answerRecord as the reply.
        bool alert = ev->type == PPMS_EVT_REQUEST && ev->eventId == PDS_ME_EVT_USER_ANSWER;
        if (alert) {
            // The application side reads its own alert record.
            auto *ui = reinterpret_cast<PDS_DMAppTA_UserAlert *>(ev->payload[0]);
            seen.alertCode = ui != nullptr ? ui->alertType : 0;
            // The application owns the alert record, so its strings are freed before the record
            // that points to them. Null options need no check, since free ignores null.
            if (ui != nullptr) {
                free(ui->displayMessage);
                free(ui->defaultResponse);
                for (PLang_UChar *o : ui->options)
                    free(o);
                free(ui);
            }
            PPMS_SvrSvcEvent_destroy(ev);
        } else {
            PPMS_SvrSvcEvent_destroy(ev);
        }
        // Recorded before the reaction runs, so the alert is already in the list when the reaction
        // posts its answer.
        self->appSeen_.push_back(seen);
        if (alert && self->onAlert_)
            self->onAlert_(seen.alertCode);
        return 0;
    }

    // Processes one server message on the DM thread and waits for its reply.
    std::vector<std::string> exchange(const std::string &xml)
    {
        // Processing only starts here. Continuations and user answers can complete the message
        // later, so the reply is collected separately below.
        onDm([&] {
            PDS_ISyncMsg *in = parseXml(reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
            // On a parse failure this leaves only the lambda; the wait below then runs out and
            // reports a missing reply as well.
            ASSERT_NE(in, nullptr) << xml;
            PDS_ISyncMsg *out = nullptr;
            PDS_ISyncMsg_createMessage(&out);
            EXPECT_EQ(0u, PDS_IRMAdapter_processMessage(rma_, in, out));
        });
        PDS_ISyncMsg *reply = nullptr;
        // Each try is a separate short visit to the DM thread, which leaves it free between tries
        // to handle the continuations and answers the reply depends on.
        bool done = waitFor([&] {
            onDm([&] { reply = takeReply(); });
            return reply != nullptr;
        });
        // Not fatal: with a null reply statusLines returns an empty list, so the caller's
        // comparison fails too.
        EXPECT_TRUE(done) << "no reply for " << xml;
        std::vector<std::string> out;
        onDm([&] {
            out = statusLines(reply);
            PDS_ISyncMsg_destroyMsg(reply);
        });
        return out;
    }
    // Flattens a reply to comparable text such as "Status 3 Get 200" or "Results
    // ./DevInfo/DevId=v:DevId". The status list is walked before the command list, which fixes the
    // order of the expected lines; other command types are skipped.
    static std::vector<std::string> statusLines(PDS_ISyncMsg *reply)
    {
        std::vector<std::string> out;
        if (reply == nullptr)
            return out;
        for (PUtil_LinkList *list : {reply->SyncBody->statusList, reply->SyncBody->commandList}) {
            uint32_t n = 0;
            if (list == nullptr || PUtil_LinkList_getSize(list, &n) != 0)
                continue;
            for (uint32_t i = 0; i < n; ++i) {
                void *e = nullptr;
                PUtil_LinkList_get(list, i, &e);
                auto *c = static_cast<PDS_ICommand *>(e);
                if (c->type == PDS_CMD_STATUS) {
                    out.push_back("Status " + text(c->CmdRef) + " " + text(c->Cmd) + " " + text(c->Data));
                } else if (c->type == PDS_CMD_RESULTS) {
                    // Only the first item is read, and it must have a Source.
                    void *it = nullptr;
                    PUtil_LinkList_get(c->items, 0, &it);
                    auto *item = static_cast<PDS_IItem *>(it);
                    out.push_back("Results " + text(item->Source->LocURI) + "=" + text(item->Data));
                }
            }
        }
        return out;
    }
    std::vector<AppEvent> appSeen()
    {
        std::vector<AppEvent> copy;
        // appSeen_ is changed on the DM thread without a lock, so the copy is taken there as well.
        onDm([&] { copy = appSeen_; });
        return copy;
    }
    std::vector<uint32_t> alertsSeen()
    {
        std::vector<uint32_t> codes;
        for (const AppEvent &e : appSeen())
            if (e.alertCode != 0)
                codes.push_back(e.alertCode);
        return codes;
    }

    static std::string message(const std::string &body)
    {
        // The body is inserted unescaped and must already be valid XML with its own CmdIDs.
        // Session and message ids are the same in every message.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr>"
               "<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID><MsgID>2</MsgID>"
               "<Target><LocURI>IMEI:1</LocURI></Target><Source><LocURI>srv</LocURI></Source></SyncHdr><SyncBody>" +
               body + "<Final/></SyncBody></SyncML>";
    }
    static std::string get(const std::string &id, const std::string &uri)
    {
        return "<Get><CmdID>" + id + "</CmdID><Item><Target><LocURI>" + uri + "</LocURI></Target></Item></Get>";
    }
    static std::string replace(const std::string &id, const std::string &uri)
    {
        return "<Replace><CmdID>" + id + "</CmdID><Item><Target><LocURI>" + uri +
               "</LocURI></Target><Meta><Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>x</Data></Item>"
               "</Replace>";
    }
    static std::string confirm(const std::string &id)
    {
        // The first item carries display options and the second the question shown to the user.
        return "<Alert><CmdID>" + id + "</CmdID><Data>1101</Data><Item><Data>MINDT=5</Data></Item>"
               "<Item><Data>Go on?</Data></Item></Alert>";
    }

    std::string root_;
    pthread_t thread_{};
    bool running_ = false;
    void *svc_ = nullptr;
    PPMS_IAppSession *app_ = nullptr;
    PDS_IME *me_ = nullptr;
    PDS_IRMAdapter *rma_ = nullptr;
    // Its address passes as the session handle when the adapter is created.
    int session_ = 0;
    std::vector<AppEvent> appSeen_;             // DM thread only
    std::function<void(uint32_t)> onAlert_;     // runs on the DM thread
};

TEST_F(EngineThread, PluginContinuationsComeBackThroughTheServerService)
{
    // Two Gets hit scripted nodes; "Nothing" is not in the plug-in's tree, so it yields 404 and no
    // Results line.
    std::vector<std::string> expected = {"Status 3 Get 200", "Status 4 Get 200", "Status 5 Get 404",
                                         "Results ./DevInfo/DevId=v:DevId", "Results ./DevInfo/Mod=v:Mod"};
    EXPECT_EQ(expected, exchange(message(get("3", "./DevInfo/DevId") + get("4", "./DevInfo/Mod") +
                                         get("5", "./DevInfo/Nothing"))));
    EXPECT_TRUE(alertsSeen().empty());
}

TEST_F(EngineThread, TheUsersAnswerTravelsBackIntoTheEngine)
{
    // Each row answers the alert inside the Atomic differently. Accepting lets the Replace run.
    // Refusing gives the alert 304 and cancelling gives it 214; in both cases the Replace is not
    // executed, 215, and the Atomic fails with 507.
    struct Row {
        const char *answer;
        uint32_t kind;
        std::vector<std::string> expected;
    } rows[] = {
        {"1", PDS_ME_ANSWER_ANSWERED,
         {"Status 7 Atomic 200", "Status 8 Alert 200", "Status 9 Replace 200"}},
        {"0", PDS_ME_ANSWER_ANSWERED,
         {"Status 7 Atomic 507", "Status 8 Alert 304", "Status 9 Replace 215"}},
        {"", PDS_ME_ANSWER_CANCELLED,
         {"Status 7 Atomic 507", "Status 8 Alert 214", "Status 9 Replace 215"}},
    };
    for (const Row &r : rows) {
        // Answers from within the alert callback and returns the code it received, so the answer
        // names the alert it belongs to.
        onAlert_ = [&](uint32_t code) {
            postHere(PDS_ME_EVT_USER_ANSWER, {answerRecord(r.answer, code, r.kind)});
        };
        EXPECT_EQ(r.expected, exchange(message("<Atomic><CmdID>7</CmdID>" + confirm("8") +
                                               replace("9", "./DevInfo/Mod") + "</Atomic>")))
            << r.answer;
        EXPECT_EQ(std::vector<uint32_t>{1101}, alertsSeen()) << r.answer;
        // Without this the second row would see 1101 twice.
        onDm([this] { appSeen_.clear(); });
    }
}

TEST_F(EngineThread, AnApplicationThatIsUpButSilentCancelsTheAlert)
{
    // The application says it is up (the alert is not sent twice), then
    // that it will not answer.
    onAlert_ = [this](uint32_t) {
        postHere(PDS_ME_EVT_APP_UP, {});
        postHere(PDS_ME_EVT_APP_SILENT, {});
    };
    // Outside an Atomic a cancelled alert does not hold back later commands: the Get after it
    // still returns 200 and its data.
    std::vector<std::string> expected = {"Status 8 Alert 214", "Status 10 Get 200", "Results ./DevInfo/DevId=v:DevId"};
    EXPECT_EQ(expected, exchange(message(confirm("8") + get("10", "./DevInfo/DevId"))));
    EXPECT_EQ(std::vector<uint32_t>{1101}, alertsSeen());
}

TEST_F(EngineThread, AclRequestsDuringASessionAreAnsweredToTheApplication)
{
    // The strings are separate allocations that travel with the request; the test does not free
    // them afterwards.
    post(PDS_ME_EVT_UPDATE_SERVER_ACL, {reinterpret_cast<uintptr_t>(owned("old")),
                                        reinterpret_cast<uintptr_t>(owned("new")), 2,
                                        reinterpret_cast<uintptr_t>(owned("Profile"))});
    post(PDS_ME_EVT_DELETE_SERVER_ACL, {reinterpret_cast<uintptr_t>(owned("gone")), 0, 3,
                                        reinterpret_cast<uintptr_t>(owned("acc")), 1});
    std::vector<AppEvent> seen;
    // The wait accepts two or more events, and the exact count is asserted afterwards, so a
    // surplus answer already received fails the test. seen keeps the last snapshot for the checks
    // below.
    ASSERT_TRUE(waitFor([&] {
        seen = appSeen();
        return seen.size() >= 2;
    }));
    ASSERT_EQ(2u, seen.size());
    // The answers must come in the order the requests were posted.
    EXPECT_EQ(PDS_ME_EVT_UPDATE_SERVER_ACL, seen[0].id);
    EXPECT_EQ(PDS_ME_EVT_DELETE_SERVER_ACL, seen[1].id);
    for (const AppEvent &e : seen) {
        EXPECT_EQ(PPMS_EVT_ANSWER, e.type);
        EXPECT_EQ(0u, e.word0);
    }
    // The answers alone would not show that the ACL work was done; the journal does, and the
    // update appears there as a rename of the old server.
    onDm([] {
        EXPECT_TRUE(journalHas("acl rename server old"));
        EXPECT_TRUE(journalHas("acl delete server gone"));
    });
}

} // namespace
