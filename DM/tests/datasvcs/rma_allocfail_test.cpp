// A whole server message through the message adapter, the management
// engine and a test plug-in when memory runs out, in SQLite's manner: the
// message (Gets, a Replace, an Atomic, a Sequence, a user alert the
// application leaves unanswered, and a Results too long for one message)
// runs again and again with the k-th allocation failing (and, in the second
// pass, every one after it) until a run makes fewer than k. Each run must
// answer success, the adapter's failure (1) or the platform's no-memory
// status (119, from its lists), end every plug-in and every
// Atomic it started, free everything (the AddressSanitizer build's leak
// check), and leave the engine able to run the same message to the same
// answers. The stand-ins of the other components are not counted.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "PDS_IRMAdapter.h"
#include "PLang_Status.h"
#include "allocfail.h"
#include "dm_doubles.hpp"
#include "me_doubles.hpp"
#include "rma_messages.hpp"

using namespace metest;
using namespace rmatest;

namespace {

std::string serverMessage()
{
    std::string alert = "<Alert><CmdID>20</CmdID><Data>1101</Data><Item><Data>MINDT=5</Data></Item>"
                        "<Item><Data>Go on?</Data></Item></Alert>";
    return message(get("3", {"./DevInfo/DevId", "./DevInfo/Gone1"}) + get("4", {"./DevInfo?list=Struct"}) +
                       replace("5", "./DevInfo/Mod", "new") + "<Atomic><CmdID>6</CmdID>" +
                       replace("7", "./DevInfo/Mod", "a") + replace("8", "./DevInfo/Big", "b") + "</Atomic>" +
                       "<Sequence><CmdID>9</CmdID>" + get("10", {"./DevInfo/Mod"}) + alert + "</Sequence>" +
                       get("11", {"./DevInfo/Big"}) + get("12", {"./Nowhere"}),
                   "<MaxMsgSize xmlns=\"syncml:metinf\">1600</MaxMsgSize>");
}

int count(const std::string &prefix)
{
    int n = 0;
    for (const std::string &l : journal())
        n += l.rfind(prefix, 0) == 0;
    return n;
}

struct Outcome {
    DM_Status status = 0;       // of the first processMessage
    bool sessionFailed = false; // the adapter ended the session
    bool stuck = false;         // the engine never handed the list back
    std::vector<std::string> lines;
};

class AdapterAllocFail : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dmtest::makeRoot();
        system(("mkdir -p '" + root + "/data/data/com.quenor.android.dmclient'").c_str());
        reset();
        PluginScript s;
        s.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                      {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3),
                       desc("Big", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3)},
                      0, nullptr);
        s.fail = {{"Gone1", 404}};
        s.values = {{"Big", std::string(1500, 'b')}, {"DevInfo", "DevId/Mod/Big"}};
        s.formats = {{"DevInfo", "node"}, {"DevId", "chr"}, {"Mod", "chr"}, {"Big", "chr"}};
        s.quiet = true;
        setPlugin(0x5010001, s);
        sec().quiet = true;
        doubleHooks().enter = allocfail_pause;
        doubleHooks().leave = allocfail_resume;
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me));
        ASSERT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
    }
    void TearDown() override
    {
        doubleHooks() = DoubleHooks();
        PDS_ISyncMsg_destroyMsg(takeReply());
        PDS_IRMAdapter_destroyRMA(rma);
        PDS_IME_destroyMEInstance(me);
        EXPECT_EQ(0, livePlugins());
        reset();
        dmtest::removeTree(root);
    }

    // The message and the server's requests for the reply's further parts,
    // with the countdown armed from the first processMessage to the end.
    Outcome runOnce(long k, bool persistent, long *made)
    {
        Outcome r;
        journal().clear();
        PDS_ISyncMsg *in = parse(serverMessage()), *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
        r.status = PDS_IRMAdapter_processMessage(rma, in, out);
        for (int i = 0; i < 40 && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING; ++i) {
            PPMS_SvrSvcEvent *ev = nullptr;
            {
                allocfail::Pause p;
                ev = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST,
                                             PDS_IME_isWait(me) ? PDS_ME_EVT_APP_SILENT : PDS_ME_EVT_CONTINUE, 0);
            }
            PDS_IME_handleEvent(me, ev);
        }
        r.stuck = PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING;
        for (int part = 0; part < 40 && !r.stuck; ++part) {
            PDS_ISyncMsg *reply = nullptr, *next = nullptr, *nextOut = nullptr;
            {
                allocfail::Pause p;
                reply = takeReply();
                std::vector<std::string> l = lines(reply);
                r.lines.insert(r.lines.end(), l.begin(), l.end());
                PDS_ISyncMsg_destroyMsg(reply);
                if (PDS_IRMAdapter_getState(rma) != PDS_RMA_NEXT_MESSAGE)
                    break;
                next = parse(message("<Alert><CmdID>" + std::to_string(30 + part) + "</CmdID><Data>1222</Data></Alert>"));
                PDS_ISyncMsg_createMessage(&nextOut);
            }
            PDS_IRMAdapter_processMessage(rma, next, nextOut);
        }
        long n = allocfail_disarm();
        if (made != nullptr)
            *made = n;
        r.sessionFailed = count("session state 19 1") > 0;
        if (r.sessionFailed) {
            // The session ends and takes the adapter with it; a new session
            // gets a new one on the same engine.
            PDS_ISyncMsg_destroyMsg(takeReply());
            PDS_IRMAdapter_destroyRMA(rma);
            rma = nullptr;
            EXPECT_EQ(0u, PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma));
        }
        return r;
    }

    std::string root;
    int service = 0, session = 0;
    PDS_IME *me = nullptr;
    PDS_IRMAdapter *rma = nullptr;
};

TEST_F(AdapterAllocFail, EachAllocationFailingAnswersOrFailsTheSessionAndLeavesTheEngineUsable)
{
    long total = 0;
    Outcome full = runOnce(0, false, &total);
    ASSERT_EQ(0u, full.status);
    ASSERT_FALSE(full.sessionFailed);
    ASSERT_FALSE(full.stuck);
    // The reference answers: every command, the Results in several parts.
    ASSERT_GT(full.lines.size(), 12u);
    EXPECT_EQ(1, count("plugin atomic"));
    EXPECT_EQ(1, count("plugin end atomic"));
    ASSERT_GT(total, 50);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            Outcome r = runOnce(k, persistent != 0, nullptr);
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == PLANG_E_NO_MEMORY) << at << ": " << r.status;
            EXPECT_FALSE(r.stuck) << at;
            EXPECT_EQ(0, livePlugins()) << at;
            // What an Atomic started in a plug-in or the ACL store is ended.
            EXPECT_EQ(count("plugin atomic"), count("plugin end atomic")) << at;
            EXPECT_EQ(count("begin atomic"), count("end atomic")) << at;
            if (!r.sessionFailed && r.lines == full.lines)
                continue;
            // Then the same message on the same engine answers as before.
            Outcome again = runOnce(0, false, nullptr);
            EXPECT_EQ(full.lines, again.lines) << at;
            if (HasFailure())
                return;
        }
}

} // namespace
