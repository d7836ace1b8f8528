// The management engine on the static tree and test plug-ins: names,
// access types, formats and ACLs, merging of requests for one plug-in,
// Atomic and Sequence groups, alerts and the user's answers, the ACL events
// and the device details.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "PLang_UString.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"
#include "me_doubles.hpp"

using namespace metest;

namespace {

// Drives the engine through command lists and checks the status left on each node, the requests
// the plug-ins got and the journal. The fixture sets up an engine over a scripted DevInfo plug-in.
// A test adds commands with make, group or alert, starts them with PDS_IME_doOperation and feeds
// events until the completion callback has counted in done. Statuses are read back from the trees
// the test itself built, so these must live until TearDown, which frees them through owned_. The
// three bits joined here show up as 142 in the recorded request lines.
const uint32_t kGetBits = PDS_ME_PROP_VALUE | PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE;

// Widens a narrow string into a malloc'd one whose ownership passes on with the event or alert it
// is put in. "old" takes 4 units, as the loop runs up to and including the terminator. The cast to
// unsigned char keeps bytes above 0x7F from being sign-extended.
PLang_UString owned(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    for (size_t i = 0; i <= n; ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// Counts completions instead of setting a flag, so a test that expects 1 catches both a list that
// does not finish and one that reports its end twice.
struct Completion {
    int calls = 0;
    uint32_t reboot = 0;
};

// The registered callback: arg is the fixture's done, and reboot is the flag the engine passes on
// at the end of a list.
DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t reboot)
{
    auto *c = static_cast<Completion *>(arg);
    c->calls++;
    c->reboot = reboot;
    return 0;
}

// Holds one engine, one main command list and the scripted plug-in. Commands are owned by the
// fixture and not by the lists, so a test may clear a list or use a second one without losing
// track of memory.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        // DevInfo: DevId and Mod (Replace allowed on Mod), a Dynamic Ext/<x>/Val.
        PDS_VP_DMDFNode *val = desc("Val", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3);
        // A null name makes this the dynamic child: any name under Ext matches it, so
        // "./DevInfo/Ext/one/Val" resolves through x to val, and the engine asks the plug-in
        // whether "one" exists.
        PDS_VP_DMDFNode *x = desc(nullptr, PDS_ME_CMD_GET | PDS_ME_CMD_ADD, PDS_ME_FORMAT_NODE, {val},
                                  PDS_ME_SCOPE_DYNAMIC, nullptr, 2);
        PDS_VP_DMDFNode *ext = desc("Ext", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, {x}, 0, nullptr);
        devInfo.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                            {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3),
                             desc("Num", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 4), ext},
                            0, nullptr);
        setPlugin(0x5010001, devInfo);
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me));
        PDS_IME_registerCallback(me, completed, &done);
        PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &list);
    }
    void TearDown() override
    {
        // The commands go before the engine, so the engine must not reach into them when it is
        // destroyed. owned_ keeps its stale pointers afterwards; whoever runs TearDown by hand
        // must clear it.
        for (PDS_MECommand *c : owned_)
            freeCommand(c);
        PUtil_ArrayList_destroyArrayList(list);
        PDS_IME_destroyMEInstance(me);
        // Checked after the engine is gone and before reset() frees the descriptions the plug-ins
        // work on: each plug-in created during the test must have been destroyed by now.
        EXPECT_EQ(0, livePlugins());
        reset();
    }
    static void freeCommand(PDS_MECommand *c)
    {
        if (c->type == PDS_ME_CMD_ALERT) {
            // The payload of an alert changes type during its life. It starts as the event to send
            // and, once handled is set, is the result, so the flag picks the matching free
            // function.
            if (c->handled)
                PDS_ME_freeAlertResult(static_cast<PDS_MEAlertResult *>(c->payload));
            else
                PDS_ME_freeUserAlertEvent(static_cast<PPMS_SvrSvcEvent *>(c->payload));
        } else if (c->type != PDS_ME_CMD_ATOMIC && c->type != PDS_ME_CMD_SEQUENCE) {
            PDS_IMENode_destroyNode(static_cast<PDS_IMENode *>(c->payload));
        }
        // Frees just the list. The sub-commands are in owned_ themselves and are deleted by their
        // own turn in TearDown.
        if (c->subCommands != nullptr)
            PUtil_ArrayList_destroyArrayList(c->subCommands);
        PLang_UString_destoryUString(c->correlator);
        delete c;
    }
    // Adds a command to the main list, or to a group's list when into is given, and records it in
    // owned_. The tree becomes the command's payload and is destroyed with it, so a test must not
    // free it.
    PDS_MECommand *make(uint32_t type, PDS_IMENode *tree, PUtil_ArrayList *into = nullptr)
    {
        auto *c = new PDS_MECommand();
        c->type = type;
        c->payload = tree;
        owned_.push_back(c);
        PUtil_ArrayList_add(into != nullptr ? into : list, c);
        return c;
    }
    // An Atomic or Sequence carries no tree: its payload stays null and its work sits in
    // subCommands, which callers pass to make or alert as the target list.
    PDS_MECommand *group(uint32_t type)
    {
        PDS_MECommand *g = make(type, nullptr);
        PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &g->subCommands);
        return g;
    }
    // Builds a user alert as a ready-made event with the alert structure in payload[0]. calloc
    // leaves defaultResponse null, which the recorder of sent events reports as "-".
    PDS_MECommand *alert(uint32_t code, PUtil_ArrayList *into)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_USER_ANSWER, 1);
        auto *ui = static_cast<PDS_MEUserAlert *>(calloc(1, sizeof(PDS_MEUserAlert)));
        ui->alertCode = code;
        ui->displayText = owned("Go on?");
        ev->payload[0] = reinterpret_cast<uintptr_t>(ui);
        auto *c = new PDS_MECommand();
        c->type = PDS_ME_CMD_ALERT;
        c->payload = ev;
        owned_.push_back(c);
        PUtil_ArrayList_add(into != nullptr ? into : list, c);
        return c;
    }
    // Plays the application's reply: it has the same event type and id as the outgoing alert, but
    // payload[0] is a PDS_MEAlertResult. Nothing is freed here after the call, since the engine
    // takes over the event and the result.
    DM_Status answer(uint32_t code, uint32_t kind, const char *textValue)
    {
        PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_ME_EVT_USER_ANSWER, 1);
        auto *a = static_cast<PDS_MEAlertResult *>(calloc(1, sizeof(PDS_MEAlertResult)));
        a->alertCode = code;
        a->kind = kind;
        a->text = textValue != nullptr ? owned(textValue) : nullptr;
        ev->payload[0] = reinterpret_cast<uintptr_t>(a);
        return PDS_IME_handleEvent(me, ev);
    }
    DM_Status event(uint32_t id)
    {
        return PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, id, 5));
    }
    // The plug-ins here answer inside handleRequest; the framework would
    // bring their continuation back as event 2051.
    void drain()
    {
        // Stops at completion, or when the engine waits for the user, whom a continue event cannot
        // replace. The limit of 20 ends a run that makes no progress. Because done.calls must be 0
        // to enter the loop, a test that runs a second list has to reset done first.
        for (int i = 0; i < 20 && done.calls == 0 && !PDS_IME_isWait(me); ++i)
            ASSERT_EQ(0u, event(PDS_ME_EVT_CONTINUE));
    }
    // Returns the status of the start, not of the continuations. Those are asserted in drain,
    // which is a separate void method because ASSERT_EQ needs a void function.
    DM_Status run()
    {
        DM_Status st = PDS_IME_doOperation(me, list);
        drain();
        return st;
    }

    int service = 0;
    // Tests change this script and then call setPlugin again, before the first command makes the
    // engine create the plug-in.
    PluginScript devInfo;
    PDS_IME *me = nullptr;
    PUtil_ArrayList *list = nullptr;
    Completion done;
    std::vector<PDS_MECommand *> owned_;
};

// Puts all the rows in one list, so it also shows that a refused command does not stop those after
// it outside a group. Each row names the bit to check, as one node can get different answers: the
// size of "./Settings" is refused with 406 while its format is answered with 200.
TEST_F(Engine, NamesAccessFormatsAndAclsByTable)
{
    struct Row {
        const char *what;
        uint32_t type;
        const char *uri;
        uint32_t bits;
        const char *format;
        uint32_t aclStatus;
        uint32_t bit;
        uint32_t expected;
    } rows[] = {
        {"unknown name", PDS_ME_CMD_GET, "./Nothing/Here", kGetBits, nullptr, 0, PDS_ME_PROP_VALUE, 404},
        {"unknown leaf in a plug-in", PDS_ME_CMD_GET, "./DevInfo/Nope", kGetBits, nullptr, 0, PDS_ME_PROP_VALUE, 404},
        {"leaf value", PDS_ME_CMD_GET, "./DevInfo/DevId", kGetBits, nullptr, 0, PDS_ME_PROP_VALUE, 200},
        {"size of an interior node", PDS_ME_CMD_GET, "./Settings", PDS_ME_PROP_SIZE | PDS_ME_PROP_FORMAT, nullptr, 0,
         PDS_ME_PROP_SIZE, 406},
        {"format of an interior node", PDS_ME_CMD_GET, "./Settings", PDS_ME_PROP_SIZE | PDS_ME_PROP_FORMAT, nullptr, 0,
         PDS_ME_PROP_FORMAT, 200},
        {"outside the AccessType", PDS_ME_CMD_REPLACE, "./DevInfo/DevId", PDS_ME_PROP_VALUE, nullptr, 0,
         PDS_ME_PROP_VALUE, 405},
        {"interior outside the AccessType", PDS_ME_CMD_DELETE, "./Settings", PDS_ME_PROP_VALUE, nullptr, 0,
         PDS_ME_PROP_VALUE, 405},
        {"format mismatch", PDS_ME_CMD_REPLACE, "./DevInfo/Num", PDS_ME_PROP_VALUE, "chr", 0, PDS_ME_PROP_VALUE, 415},
        {"format matches", PDS_ME_CMD_REPLACE, "./DevInfo/Num", PDS_ME_PROP_VALUE, "int", 0, PDS_ME_PROP_VALUE, 200},
        {"ACL refuses", PDS_ME_CMD_GET, "./DevInfo/Mod", kGetBits, nullptr, 425, PDS_ME_PROP_VALUE, 425},
        {"ACL unreadable", PDS_ME_CMD_GET, "./DevInfo/Ext", kGetBits, nullptr, 403, PDS_ME_PROP_VALUE, 403},
        {"ACL on an interior node", PDS_ME_CMD_GET, ".", PDS_ME_PROP_FORMAT, nullptr, 425, PDS_ME_PROP_FORMAT, 425},
        {"copy", PDS_ME_CMD_COPY, "./DevInfo/DevId", PDS_ME_PROP_VALUE, nullptr, 0, PDS_ME_PROP_VALUE, 406},
    };
    std::vector<PDS_IMENode *> trees;
    for (const Row &r : rows) {
        PDS_IMENode *t = requestTree({{r.uri, r.bits}});
        if (r.format != nullptr) {
            PDS_IMEProp *props = nullptr;
            PDS_IMENode_getRTProperties(find(t, r.uri), &props);
            // The row's format is plain ASCII, so copying char by char into 16-bit units is
            // enough. Rows with a null format skip this and send no format property at all.
            std::u16string f(r.format, r.format + strlen(r.format));
            PDS_IMEProp_setFormatProperty(props, reinterpret_cast<const PLang_UChar *>(f.c_str()));
        }
        if (r.aclStatus != 0)
            sec().validate[r.uri] = r.aclStatus;
        make(r.type, t);
        trees.push_back(t);
    }
    // One command per row; each ACL answer is keyed by a URI no other row uses.
    EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
    drain();
    EXPECT_EQ(1, done.calls);
    for (size_t i = 0; i < trees.size(); ++i) {
        const Row &r = rows[i];
        EXPECT_EQ(r.expected, status(trees[i], r.uri, r.bit)) << r.what;
    }
    // Index 2 is the "leaf value" row; it must be adjusted when rows are added before it.
    ASSERT_NE(nullptr, find(trees[2], "./DevInfo/DevId")->value);
    EXPECT_EQ("v:DevId", std::string(reinterpret_cast<char *>(find(trees[2], "./DevInfo/DevId")->value)));
    // The 404 for "./Nothing/Here" has to come from the engine's own name lookup, without a
    // plug-in being asked.
    for (const std::string &req : requests())
        EXPECT_EQ(std::string::npos, req.find("Nothing")) << req;
}

// a and b ask for different leaves of one plug-in and can share a request. c wants the value bit
// of Mod, which b already has pending, so merging it would mix two answers on one node. It goes
// out in a second request.
TEST_F(Engine, TwoGetsOfOnePluginMergeAndAnOverlappingThirdWaits)
{
    PDS_IMENode *a = requestTree({{"./DevInfo/DevId", kGetBits}});
    PDS_IMENode *b = requestTree({{"./DevInfo/Mod", kGetBits}});
    PDS_IMENode *c = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    make(PDS_ME_CMD_GET, a);
    make(PDS_ME_CMD_GET, b);
    make(PDS_ME_CMD_GET, c);
    EXPECT_EQ(0u, run());
    ASSERT_EQ(2u, requests().size());
    // The bits after the equals sign are a mask: 142 is value, format and type together, and 100
    // is value alone.
    EXPECT_EQ("5010001 16 ./DevInfo: ./DevInfo/DevId=142,./DevInfo/Mod=142", requests()[0]);
    EXPECT_EQ("5010001 16 ./DevInfo: ./DevInfo/Mod=100", requests()[1]);
    EXPECT_EQ(200u, status(a, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    EXPECT_EQ(200u, status(b, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_EQ(200u, status(b, "./DevInfo/Mod", PDS_ME_PROP_TYPE));
    EXPECT_EQ(200u, status(c, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    // b and c asked for the same leaf in separate requests, and each must end up with the value in
    // its own tree.
    for (PDS_IMENode *t : {b, c}) {
        ASSERT_NE(nullptr, find(t, "./DevInfo/Mod")->value);
        EXPECT_EQ("v:Mod", std::string(reinterpret_cast<char *>(find(t, "./DevInfo/Mod")->value)));
    }
    EXPECT_EQ(1, done.calls);
    EXPECT_TRUE(journalHas("destroy 5010001"));
}

// A plug-in whose start fails is still destroyed, and each bit asked of it is answered with 500.
// The second leaf covers the neighbouring case, a mount point for which the test has no plug-in.
TEST_F(Engine, APluginThatFailsToStartAnswers500AndIsDestroyed)
{
    devInfo.startStatus = 7;
    setPlugin(0x5010001, devInfo);
    PDS_IMENode *t = requestTree({{"./DevInfo/DevId", kGetBits}, {"./DevDetail/FwV", kGetBits}});
    make(PDS_ME_CMD_GET, t);
    run();
    EXPECT_EQ(500u, status(t, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    EXPECT_EQ(500u, status(t, "./DevInfo/DevId", PDS_ME_PROP_FORMAT));
    // No plug-in exists for DevDetail at all.
    EXPECT_EQ(500u, status(t, "./DevDetail/FwV", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(journalHas("destroy 5010001"));
    EXPECT_EQ(1, done.calls);
}

// The failed binding is the command's Status, not the operation's: the
// engine goes on to the end of the list with nothing to bring it back (a
// missing description file would otherwise leave the session waiting).
TEST_F(Engine, APluginThatCannotBindStillLetsTheListFinish)
{
    devInfo.startStatus = 1802; // as for a description file that is missing
    setPlugin(0x5010001, devInfo);
    PDS_IMENode *t = requestTree({{"./DevInfo/DevId", kGetBits}});
    PDS_IMENode *after = requestTree({{"./DevInfo/Mod", kGetBits}});
    make(PDS_ME_CMD_GET, t);
    make(PDS_ME_CMD_GET, after);
    // Called without drain on purpose: the completion has to arrive within this call, as no
    // plug-in is left that could trigger a continue event.
    EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(500u, status(t, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    EXPECT_EQ(500u, status(after, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
}

// A name matched by the dynamic child is known only to the plug-in, so the engine first asks
// whether "one" or "gone" exists. A missing one is answered with 404 and its leaf is left out of
// the value request.
TEST_F(Engine, DynamicNodesAreCheckedForExistenceFirst)
{
    devInfo.gone = {"gone"};
    setPlugin(0x5010001, devInfo);
    PDS_IMENode *there = requestTree({{"./DevInfo/Ext/one/Val", kGetBits}});
    PDS_IMENode *gone = requestTree({{"./DevInfo/Ext/gone/Val", kGetBits}});
    make(PDS_ME_CMD_GET, there);
    make(PDS_ME_CMD_GET, gone);
    run();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(200u, status(there, "./DevInfo/Ext/one/Val", PDS_ME_PROP_VALUE));
    EXPECT_EQ(404u, status(gone, "./DevInfo/Ext/gone/Val", PDS_ME_PROP_VALUE));
    // The two Gets batch: both checks run before the one merged request.
    std::vector<std::string> expected = {"5010001 16 ./DevInfo: ./DevInfo/Ext/one=200",
                                         "5010001 16 ./DevInfo: ./DevInfo/Ext/gone=200",
                                         "5010001 16 ./DevInfo: ./DevInfo/Ext/one/Val=142"};
    // The 200 in the first two lines is the mask of the existence bit on the dynamic node, not a
    // status.
    EXPECT_EQ(expected, requests());
}

// Follows one Atomic through a failure. Replace on Mod succeeds first and is turned into 216 by
// the rollback, Delete on an unknown name gives 404, and the third command gets 215. The group
// reports 507, and the Get after the group still runs.
TEST_F(Engine, AFailedAtomicRollsBackAndLeavesTheRestNotExecuted)
{
    PDS_MECommand *g = group(PDS_ME_CMD_ATOMIC);
    PDS_IMENode *ok = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    PDS_IMENode *bad = requestTree({{"./DevInfo/Nope", PDS_ME_PROP_VALUE}});
    PDS_IMENode *later = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    PDS_IMEProp *props = nullptr;
    PDS_IMENode_getRTProperties(find(ok, "./DevInfo/Mod"), &props);
    PDS_IMEProp_setFormatProperty(props, reinterpret_cast<const PLang_UChar *>(u"chr"));
    make(PDS_ME_CMD_REPLACE, ok, g->subCommands);
    make(PDS_ME_CMD_DELETE, bad, g->subCommands);
    // Mod does not allow Delete, so running this command would give 405. The 215 expected below
    // shows that it was not even checked.
    make(PDS_ME_CMD_DELETE, later, g->subCommands);
    PDS_IMENode *after = requestTree({{"./DevInfo/DevId", kGetBits}});
    make(PDS_ME_CMD_GET, after);
    run();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(507u, g->status);
    EXPECT_EQ(216u, status(ok, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_EQ(404u, status(bad, "./DevInfo/Nope", PDS_ME_PROP_VALUE));
    EXPECT_EQ(215u, status(later, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(journalHas("plugin atomic 5010001"));
    // The two figures are the commit flag and the failure flag: 0 1 after a failed command, 1 0
    // after success, and 0 0 when the user cancels.
    EXPECT_TRUE(journalHas("plugin end atomic 5010001 0 1"));
    EXPECT_TRUE(journalHas("end atomic 0"));
    EXPECT_EQ(200u, status(after, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
}

// The Replace carries no format property, and that alone is no mismatch: it is answered with 200
// and both the plug-in and the security manager are told to commit.
TEST_F(Engine, AnAtomicThatSucceedsCommits)
{
    PDS_MECommand *g = group(PDS_ME_CMD_ATOMIC);
    PDS_IMENode *ok = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    make(PDS_ME_CMD_REPLACE, ok, g->subCommands);
    run();
    EXPECT_EQ(200u, g->status);
    EXPECT_EQ(200u, status(ok, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(journalHas("plugin end atomic 5010001 1 0"));
    EXPECT_TRUE(journalHas("end atomic 1"));
}

// Both rows use the kind "answered", so it is the text that decides: "0" refuses and "1" agrees.
// The alert stands first in the group, so after a refusal the leaf is at 215, not executed, rather
// than 216, rolled back.
TEST_F(Engine, AlertsWaitForTheUserAndTheAnswerDecidesTheAtomic)
{
    struct Row {
        const char *answer;
        uint32_t kind;
        uint32_t groupStatus;
        uint32_t leafStatus;
        uint32_t commit;
    } rows[] = {{"0", PDS_ME_ANSWER_ANSWERED, 507, 215, 0}, {"1", PDS_ME_ANSWER_ANSWERED, 200, 200, 1}};
    for (const Row &r : rows) {
        // Restarts the fixture for each row. owned_ must be cleared or its commands would be freed
        // twice, and done must be zeroed or drain would see the previous row's completion and stop
        // at once.
        TearDown();
        owned_.clear();
        done = Completion();
        SetUp();
        PDS_MECommand *g = group(PDS_ME_CMD_ATOMIC);
        PDS_MECommand *a = alert(1101, g->subCommands);
        PDS_IMENode *leaf = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
        make(PDS_ME_CMD_REPLACE, leaf, g->subCommands);
        EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
        // The start returns success while the list is held up: one alert is sent, the engine
        // reports that it waits, and no completion has been counted.
        EXPECT_EQ(1u, PDS_IME_isWait(me));
        ASSERT_EQ(1u, sent().size());
        EXPECT_EQ(1101u, sent()[0].alertCode);
        EXPECT_EQ(0, done.calls);
        EXPECT_EQ(0u, answer(1101, r.kind, r.answer));
        drain();
        EXPECT_EQ(1, done.calls) << r.answer;
        EXPECT_EQ(r.groupStatus, g->status) << r.answer;
        EXPECT_EQ(r.leafStatus, status(leaf, "./DevInfo/Mod", PDS_ME_PROP_VALUE)) << r.answer;
        EXPECT_TRUE(journalHas("end atomic " + std::to_string(r.commit))) << r.answer;
        // Needed before the cast below, because the payload is a result only once the alert is
        // handled.
        ASSERT_TRUE(a->handled);
        EXPECT_EQ(r.kind, static_cast<PDS_MEAlertResult *>(a->payload)->kind);
    }
}

// Here the plug-in has already carried out the Replace when the alert comes up. The cancel must
// undo it, giving 507 and no commit, yet the plug-in is told 0 0, as none of its own work failed.
TEST_F(Engine, ACancelAfterAPluginTookPartEndsItsAtomicUncommittedButNotFailed)
{
    PDS_MECommand *g = group(PDS_ME_CMD_ATOMIC);
    PDS_IMENode *leaf = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    make(PDS_ME_CMD_REPLACE, leaf, g->subCommands);
    alert(1101, g->subCommands);
    EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
    // The first drain carries the plug-in's answer back and ends when the engine starts to wait
    // for the user. The second, after the answer, runs to completion.
    drain();
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(0u, answer(1101, PDS_ME_ANSWER_CANCELLED, ""));
    drain();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(507u, g->status);
    EXPECT_TRUE(journalHas("plugin atomic 5010001"));
    EXPECT_TRUE(journalHas("plugin end atomic 5010001 0 0"));
    EXPECT_TRUE(journalHas("end atomic 0"));
}

// A cancel ends just the Sequence it belongs to: the leaf behind the alert gets 215, while the Get
// that follows the group is carried out. The answer has a null text here, so the engine must
// decide by the kind.
TEST_F(Engine, ACancelledAlertEndsTheSequence)
{
    PDS_MECommand *g = group(PDS_ME_CMD_SEQUENCE);
    PDS_MECommand *a = alert(1102, g->subCommands);
    PDS_IMENode *leaf = requestTree({{"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    make(PDS_ME_CMD_REPLACE, leaf, g->subCommands);
    PDS_IMENode *after = requestTree({{"./DevInfo/DevId", kGetBits}});
    make(PDS_ME_CMD_GET, after);
    PDS_IME_doOperation(me, list);
    EXPECT_EQ(0u, answer(1102, PDS_ME_ANSWER_CANCELLED, nullptr));
    drain();
    EXPECT_EQ(1, done.calls);
    EXPECT_EQ(215u, status(leaf, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_EQ(PDS_ME_ANSWER_CANCELLED, static_cast<PDS_MEAlertResult *>(a->payload)->kind);
    EXPECT_EQ(200u, status(after, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
}

// With no answer from the application, the engine has to make the result itself, taking the code
// 1103 from the alert it sent. The alert is the last command, so this single event also completes
// the list.
TEST_F(Engine, ASilentApplicationCancelsTheAlertItWasSent)
{
    PDS_MECommand *a = alert(1103, nullptr);
    PDS_IME_doOperation(me, list);
    EXPECT_EQ(0u, event(PDS_ME_EVT_APP_SILENT));
    EXPECT_EQ(1, done.calls);
    auto *res = static_cast<PDS_MEAlertResult *>(a->payload);
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(PDS_ME_ANSWER_CANCELLED, res->kind);
    EXPECT_EQ(1103u, res->alertCode);
}

// The engine is stopped while it waits for an answer. The next event finishes the list whatever
// its id: the alert counts as handled, the remaining Get is marked 215 and no plug-in is asked.
TEST_F(Engine, AfterStopAnyEventIsAUserAbort)
{
    PDS_MECommand *a = alert(1101, nullptr);
    PDS_IMENode *later = requestTree({{"./DevInfo/DevId", kGetBits}});
    make(PDS_ME_CMD_GET, later);
    PDS_IME_doOperation(me, list);
    PDS_IME_stopOperation(me);
    // 4242 is an arbitrary id, chosen to show that the content of the event does not matter after
    // a stop.
    EXPECT_EQ(0u, event(4242));
    EXPECT_EQ(1, done.calls);
    EXPECT_TRUE(a->handled);
    EXPECT_EQ(215u, status(later, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(requests().empty());
}

// Sends the three ACL events in turn. The strings and the events are handed over to the engine, so
// the test frees none of them.
TEST_F(Engine, AclEventsReachTheSecurityManagerAndAreAnswered)
{
    PPMS_SvrSvcEvent *del = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_DELETE_SERVER_ACL, 5);
    del->sequence = 7;
    del->payload[0] = reinterpret_cast<uintptr_t>(owned("old"));
    del->payload[3] = reinterpret_cast<uintptr_t>(owned("acc"));
    // This word selects the path for the shared event id: 1 leads to the removal of the server,
    // and the 0 sent further down leads to the account information instead.
    del->payload[4] = 1;
    EXPECT_EQ(0u, PDS_IME_handleEvent(me, del));
    EXPECT_TRUE(journalHas("acl delete server old"));
    ASSERT_EQ(1u, sent().size());
    EXPECT_EQ(PPMS_EVT_ANSWER, sent()[0].type);
    EXPECT_EQ(PDS_ME_EVT_DELETE_SERVER_ACL, sent()[0].id);
    // The answer must carry the sequence number of the request, so that the sender can match the
    // two.
    EXPECT_EQ(7u, sent()[0].sequence);

    // A stored master profile (flag other than 1) gets its bootstrap entry and ACLs.
    PPMS_SvrSvcEvent *store = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_DELETE_SERVER_ACL, 5);
    store->payload[0] = reinterpret_cast<uintptr_t>(owned("new"));
    store->payload[3] = reinterpret_cast<uintptr_t>(owned("acc"));
    store->payload[4] = 0;
    EXPECT_EQ(0u, PDS_IME_handleEvent(me, store));
    EXPECT_TRUE(journalHas("acl account info new"));

    // As the setting proxy sends it: old and new server id, profile id, name.
    PPMS_SvrSvcEvent *ren = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_UPDATE_SERVER_ACL, 4);
    ren->payload[0] = reinterpret_cast<uintptr_t>(owned("a"));
    ren->payload[1] = reinterpret_cast<uintptr_t>(owned("b"));
    ren->payload[3] = reinterpret_cast<uintptr_t>(owned("Profile"));
    EXPECT_EQ(0u, PDS_IME_handleEvent(me, ren));
    EXPECT_TRUE(journalHas("acl rename server a"));
    // Two answers after three events: the delete and the rename are answered, the stored profile
    // is not.
    ASSERT_EQ(2u, sent().size());
    EXPECT_EQ(PDS_ME_EVT_UPDATE_SERVER_ACL, sent()[1].id);
}

// The send to the application takes its event even when it fails; the
// engine must neither free it again nor lose the alert it carries.
TEST_F(Engine, FailedSendsToTheApplicationFreeEachThingOnce)
{
    // Puts the global switch back on every way out of the test, including an early return from a
    // failed ASSERT, so that later tests can send again.
    struct Restore {
        ~Restore() { sendFails() = false; }
    } restore;
    sendFails() = true;

    // As the setting proxy sends it: old and new server id, profile id, name.
    PPMS_SvrSvcEvent *ren = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_UPDATE_SERVER_ACL, 4);
    ren->payload[0] = reinterpret_cast<uintptr_t>(owned("a"));
    ren->payload[1] = reinterpret_cast<uintptr_t>(owned("b"));
    ren->payload[3] = reinterpret_cast<uintptr_t>(owned("Profile"));
    // The rename is done and reported as success even though its answer could not be sent.
    EXPECT_EQ(0u, PDS_IME_handleEvent(me, ren));
    EXPECT_TRUE(journalHas("acl rename server a"));

    PDS_MECommand *g = group(PDS_ME_CMD_ATOMIC);
    alert(1101, g->subCommands);
    // A failed send destroys the event record but leaves the alert structure with the engine.
    // TearDown then frees the command by its handled flag, so the flag and the payload must still
    // agree after the failure.
    EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
    EXPECT_TRUE(sent().empty());
}

// The order of the five items is part of the contract, since callers address them by index. Each
// also needs its format and type, and the structure is released with its own free function.
TEST_F(Engine, DeviceDetailsInOrder)
{
    PDS_IME_DeviceDetails d;
    ASSERT_EQ(0u, PDS_IME_getDeviceDetails(me, &d));
    const char *uris[] = {"./DevInfo/DevId", "./DevInfo/Man", "./DevInfo/Mod", "./DevInfo/DmV", "./DevInfo/Lang"};
    const char *values[] = {"IMEI:004999010640000", "Quenor", "Q7", "1.2", "en-US"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(uris[i], text(d.items[i].uri));
        EXPECT_EQ(values[i], text(d.items[i].value));
        EXPECT_EQ("chr", text(d.items[i].format));
        EXPECT_EQ("text/plain", text(d.items[i].type));
    }
    EXPECT_EQ("40000", text(d.maxObjSize));
    EXPECT_EQ("20000", text(d.maxMsgSize));
    PDS_IME_freeDeviceDetails(&d);
    EXPECT_EQ(1u, PDS_IME_getDeviceDetails(nullptr, &d));
}

TEST_F(Engine, NullArgumentsAndTheRebootFlag)
{
    PDS_IME *none = nullptr;
    EXPECT_EQ(PDS_ME_E_NULL, PDS_ME_createMEInstance(nullptr, reinterpret_cast<const PLang_UChar *>(u"s"), &none));
    EXPECT_EQ(1u, PDS_IME_doOperation(nullptr, list));
    // An empty list is accepted but does not call the completion callback, so a caller must not
    // wait for one.
    EXPECT_EQ(0u, PDS_IME_doOperation(me, list)); // empty list
    EXPECT_EQ(0, done.calls);
    EXPECT_EQ(0u, PDS_IME_destroyMEInstance(nullptr));
    EXPECT_EQ(0u, PDS_IME_handleEvent(me, nullptr));
    make(PDS_ME_CMD_GET, requestTree({{"./DevInfo/DevId", kGetBits}}));
    // Takes the engine itself as its session argument. The flag is kept until the next list ends
    // and reaches the caller through the reboot argument of the callback.
    EXPECT_EQ(1u, PDS_IDMSession_setRebootFlag(me));
    run();
    EXPECT_EQ(1u, done.reboot);
}

// Twelve named children and one dynamic child sit under the same node. L11 is found by name, "any"
// falls back to the dynamic child, and "gone" falls back too but is then refused by the existence
// check.
TEST_F(Engine, WideDescriptionsFindNamesAndFallBackToTheDynamicChild)
{
    std::vector<PDS_VP_DMDFNode *> kids;
    for (int i = 0; i < 12; ++i)
        kids.push_back(desc(("L" + std::to_string(i)).c_str(), PDS_ME_CMD_GET, 3));
    kids.push_back(desc(nullptr, PDS_ME_CMD_GET, 3, {}, PDS_ME_SCOPE_DYNAMIC));
    PluginScript wide;
    wide.root = desc("DMAcc", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, kids, 0, nullptr);
    wide.gone = {"gone"};
    setPlugin(0x5010003, wide);
    PDS_IMENode *t = requestTree({{"./DMAcc/L11", kGetBits}, {"./DMAcc/any", kGetBits}, {"./DMAcc/gone", kGetBits}});
    make(PDS_ME_CMD_GET, t);
    run();
    EXPECT_EQ(200u, status(t, "./DMAcc/L11", PDS_ME_PROP_VALUE));
    EXPECT_EQ(200u, status(t, "./DMAcc/any", PDS_ME_PROP_VALUE));
    EXPECT_EQ(404u, status(t, "./DMAcc/gone", PDS_ME_PROP_VALUE));

    // Twelve Gets merge into one request through the wide node; a repeat waits.
    requests().clear();
    // Empties the list for a second run. The first command stays in owned_ and is freed in
    // TearDown.
    PUtil_ArrayList_clear(list);
    std::vector<PDS_IMENode *> trees;
    for (int i = 0; i < 13; ++i) {
        // Indexes 0 to 11 ask for L0 to L11, and index 12 asks for L3 again, which overlaps a
        // pending leaf and so has to wait for a second request.
        trees.push_back(requestTree({{"./DMAcc/L" + std::to_string(i == 12 ? 3 : i), kGetBits}}));
        make(PDS_ME_CMD_GET, trees.back());
    }
    // Without this, drain would find the completion of the first list and not send a single
    // continue event.
    done = Completion();
    run();
    EXPECT_EQ(1, done.calls);
    ASSERT_EQ(2u, requests().size());
    EXPECT_NE(std::string::npos, requests()[0].find("./DMAcc/L11=142"));
    EXPECT_EQ("5010003 16 ./DMAcc: ./DMAcc/L3=142", requests()[1]);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(200u, status(trees[i], "./DMAcc/L" + std::to_string(i == 12 ? 3 : i), PDS_ME_PROP_VALUE)) << i;
}

} // namespace

TEST_F(Engine, BootstrapServersAreThoseOfTheBootstrapProfiles)
{
    std::string root = dmtest::makeRoot();
    const char16_t kSrv[] = u"srv";
    // 7 is neither of the two answers, so it shows whether the flag was written at all.
    uint8_t flag = 7;
    // No profiles folder at all: the flag stays as it was.
    EXPECT_EQ(0u, PDS_IME_checkIsBootstrapServer(me, reinterpret_cast<const PLang_UChar *>(kSrv), &flag));
    EXPECT_EQ(7, flag);
    {
        PPMS_IRegistrySvc *reg = nullptr;
        PPMS_IRegFolder *base = nullptr, *profiles = nullptr;
        ASSERT_EQ(0u, PPMS_IRegistrySvc_createIns(&reg));
        ASSERT_EQ(0u, PPMS_IRegistrySvc_getRegFolder(reg, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base));
        ASSERT_EQ(0u, PPMS_IRegFolder_createFolderByPath(
                          base, reinterpret_cast<const PLang_UChar *>(u"DM/BOOTSTRAPPROFILES"), &profiles));
        // Stored without terminator, one entry per profile id.
        ASSERT_EQ(0u, PPMS_IRegFolder_setValue(profiles, 3, 8, u"other", 10));
        // The length is in bytes: three units of two bytes make 6, which leaves the terminator
        // out. "other" above is 10 for the same reason.
        ASSERT_EQ(0u, PPMS_IRegFolder_setValue(profiles, 4, 8, u"srv", 6));
        PPMS_IRegFolder_destroyIns(profiles);
        PPMS_IRegFolder_destroyIns(base);
        PPMS_IRegistrySvc_destroyIns(reg);
    }
    // The comparison has to cover the whole id and its case. As the stored text has no terminator,
    // "sr" and "srvx" test that a mere prefix does not match in either direction.
    struct Row {
        const char16_t *id;
        uint8_t expected;
    } rows[] = {{u"srv", 1}, {u"other", 1}, {u"sr", 0}, {u"srvx", 0}, {u"Srv", 0}};
    for (const Row &r : rows) {
        uint8_t f = 0;
        EXPECT_EQ(0u, PDS_IME_checkIsBootstrapServer(me, reinterpret_cast<const PLang_UChar *>(r.id), &f));
        EXPECT_EQ(r.expected, f) << text(reinterpret_cast<const PLang_UChar *>(r.id));
    }
    // The id belongs to the engine, so it is read here and not freed. It is the "srv" given at
    // creation in SetUp, which by now has a stored profile, hence the flag of 1.
    const PLang_UChar *id = nullptr;
    flag = 0;
    EXPECT_EQ(0u, PDS_IME_getCurrentServerIdentifier(me, &id, &flag));
    EXPECT_EQ("srv", text(id));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(PDS_ME_E_NULL, PDS_IME_checkIsBootstrapServer(me, nullptr, &flag));
    dmtest::removeTree(root);
}

// A handle lets later code find a plug-in without holding a pointer that may have gone stale. The
// plug-in takes its handle during each request and looks itself up at once; the test then tries
// the handle again after the list has ended.
TEST_F(Engine, APluginHandleNamesItsPluginOnlyWhileTheEngineKeepsIt)
{
    devInfo.takeHandle = true;
    setPlugin(0x5010001, devInfo);
    uint32_t none = 7;
    EXPECT_EQ(1u, PDS_IME_getServedPluginHandle(me, &none)) << "no plug-in is served between requests";
    make(PDS_ME_CMD_GET, requestTree({{"./DevInfo/DevId", kGetBits}}));
    EXPECT_EQ(0u, run());
    // A second command list gets a new plug-in.
    PUtil_ArrayList *second = nullptr;
    PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &second);
    make(PDS_ME_CMD_GET, requestTree({{"./DevInfo/Mod", kGetBits}}), second);
    // Lets drain run again for the second list.
    done.calls = 0;
    EXPECT_EQ(0u, PDS_IME_doOperation(me, second));
    drain();
    ASSERT_EQ(2u, handles().size());
    EXPECT_NE(0u, handles()[0].handle);
    EXPECT_TRUE(handles()[0].foundItself);
    EXPECT_TRUE(handles()[1].foundItself);
    EXPECT_NE(handles()[0].handle, handles()[1].handle) << "a new plug-in never gets an old handle";
    // Starts as a non-null dummy that is not dereferenced, so that the null expected below proves
    // the failed lookup cleared it.
    PDS_IDMPlugin *plugin = reinterpret_cast<PDS_IDMPlugin *>(1);
    EXPECT_EQ(1u, PDS_IME_getPluginByHandle(me, handles()[1].handle, &plugin)) << "destroyed with its list";
    EXPECT_EQ(nullptr, plugin);
    // Zero is no plug-in's handle, so it can serve as "none".
    EXPECT_EQ(1u, PDS_IME_getPluginByHandle(me, 0, &plugin));
    PUtil_ArrayList_destroyArrayList(second);
}
