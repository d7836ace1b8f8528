// The management engine with the real security manager: ACLs stored in the
// registry decide the commands, the ACL property is read and replaced, Add
// and Delete keep the ACLs, an Atomic is one registry transaction, and the
// account events change the stored ACLs.
#include <gtest/gtest.h>

#include "PLang_UString.h"
#include "me_doubles.hpp"
#include "secmgr_fixture.hpp"

using namespace acltest;
using metest::find;
using metest::status;

namespace {

// The bits a plain Get asks for here; the ACL bit is left out and is asked for by itself in the
// property test.
constexpr uint32_t kGetBits = PDS_ME_PROP_VALUE | PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE;
constexpr uint32_t kAll = 0x3F;

// The count goes up through arg, which SetUp points at done_, so that run() can tell one
// completion from none or from several.
DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t)
{
    ++*static_cast<int *>(arg);
    return 0;
}

// The fixture runs a real engine for server "srv" over one scripted plug-in mounted at DevInfo. A
// test stores ACLs, queues commands with command() or atomic(), calls run() and reads the statuses
// from the returned request trees. The commands belong to commands_, not to the lists that pass
// them to the engine, so the trees stay readable until TearDown.
class EngineAcls : public Registry {
protected:
    void SetUp() override
    {
        Registry::SetUp();
        // reset() drops the descriptions and scripts of earlier tests, so it has to come before
        // desc() and setPlugin().
        metest::reset();
        using metest::desc;
        PDS_VP_DMDFNode *val = desc("Val", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3);
        // The node without a name is Dynamic and stands for whatever child is asked under Ext, so
        // "./DevInfo/Ext/x1/Val" goes through it to Val.
        PDS_VP_DMDFNode *x = desc(nullptr, kAll, PDS_ME_FORMAT_NODE, {val}, PDS_ME_SCOPE_DYNAMIC, nullptr, 2);
        PDS_VP_DMDFNode *ext = desc("Ext", PDS_ME_CMD_GET | PDS_ME_CMD_ADD, PDS_ME_FORMAT_NODE, {x}, 0, nullptr);
        script_.root = desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE,
                            {desc("DevId", PDS_ME_CMD_GET, 3), desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3),
                             desc("Lang", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3), ext},
                            0, nullptr);
        // The plug-in sets no status for the ACL bit, so a status read for it comes from the
        // engine.
        script_.leaveAcl = true;
        metest::setPlugin(0x5010001, script_);
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service_, u("srv").c_str(), &me_));
        PDS_IME_registerCallback(me_, completed, &done_);
        PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &list_);
    }
    void TearDown() override
    {
        PDS_IME_destroyMEInstance(me_);
        for (PDS_MECommand *c : commands_) {
            // A command made by atomic() has a sub-list and no payload, any other has a request
            // tree. The commands inside a group are in commands_ themselves, so only the list is
            // destroyed here.
            if (c->subCommands != nullptr)
                PUtil_ArrayList_destroyArrayList(c->subCommands);
            else
                PDS_IMENode_destroyNode(static_cast<PDS_IMENode *>(c->payload));
            delete c;
        }
        PUtil_ArrayList_destroyArrayList(list_);
        metest::reset();
        Registry::TearDown();
    }
    PDS_IMENode *command(uint32_t type, const std::string &uri, uint32_t bits, PUtil_ArrayList *into = nullptr)
    {
        PDS_IMENode *tree = metest::requestTree({{uri, bits}});
        auto *c = new PDS_MECommand();
        c->type = type;
        c->payload = tree;
        commands_.push_back(c);
        PUtil_ArrayList_add(into != nullptr ? into : list_, c);
        return tree;
    }
    PUtil_ArrayList *atomic()
    {
        auto *g = new PDS_MECommand();
        g->type = PDS_ME_CMD_ATOMIC;
        PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &g->subCommands);
        commands_.push_back(g);
        PUtil_ArrayList_add(list_, g);
        return g->subCommands;
    }
    void run()
    {
        ASSERT_EQ(0u, PDS_IME_doOperation(me_, list_));
        // Work left over after doOperation goes on with CONTINUE events until the callback has
        // fired or the engine waits. The limit of 20 makes an engine that never finishes fail at
        // the count below and not hang the test.
        for (int i = 0; i < 20 && done_ == 0 && !PDS_IME_isWait(me_); ++i)
            ASSERT_EQ(0u, PDS_IME_handleEvent(me_, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST,
                                                                           PDS_ME_EVT_CONTINUE, 5)));
        EXPECT_EQ(1, done_);
    }
    // A second message's commands on the same engine.
    void again()
    {
        done_ = 0;
        // Only the list is emptied. The first message's commands stay in commands_, so trees from
        // before this call can still be read.
        PUtil_ArrayList_clear(list_);
        PDS_IME_resetME(me_);
    }
    bool pluginAsked(const std::string &part)
    {
        for (const std::string &r : metest::requests())
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }
    static std::string aclText(PDS_IMENode *n)
    {
        return n->props == nullptr || n->props->ACL == nullptr ? "<unset>" : narrow(n->props->ACL);
    }

    int service_ = 0;
    metest::PluginScript script_;
    PDS_IME *me_ = nullptr;
    PUtil_ArrayList *list_ = nullptr;
    int done_ = 0;
    std::vector<PDS_MECommand *> commands_;
};

} // namespace

TEST_F(EngineAcls, StoredAclsDecideEachCommand)
{
    putAcl(".", {{"srv", PDS_ME_CMD_GET}});
    // Mod's own ACL names only "other", so the Get that srv has from the root does not help it
    // there: both commands give 425.
    putAcl("./DevInfo/Mod", {{"other", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE}});
    // The entry is cut to its first nine bytes. The Get of x1/Val has to meet it on the way up and
    // give 403; falling through to the root's ACL, which lets srv Get, would give 200.
    putRaw("./DevInfo/Ext", 8, aclBytes({{"srv", kAll}}).substr(0, 9));
    PDS_IMENode *inherits = command(PDS_ME_CMD_GET, "./DevInfo/DevId", kGetBits);
    PDS_IMENode *refused = command(PDS_ME_CMD_GET, "./DevInfo/Mod", kGetBits);
    PDS_IMENode *notReplaced = command(PDS_ME_CMD_REPLACE, "./DevInfo/Mod", PDS_ME_PROP_VALUE);
    PDS_IMENode *unreadable = command(PDS_ME_CMD_GET, "./DevInfo/Ext/x1/Val", kGetBits);
    run();
    EXPECT_EQ(200u, status(inherits, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    EXPECT_EQ(425u, status(refused, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_EQ(425u, status(notReplaced, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_EQ(403u, status(unreadable, "./DevInfo/Ext/x1/Val", PDS_ME_PROP_VALUE));
    EXPECT_FALSE(pluginAsked("Mod"));
    EXPECT_FALSE(pluginAsked("Val"));
}

TEST_F(EngineAcls, WithoutAnyAclOnlyABootstrapServerGets)
{
    PDS_IMENode *before = command(PDS_ME_CMD_GET, "./DevInfo/DevId", kGetBits);
    run();
    EXPECT_EQ(425u, status(before, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
    putBootstrap(1, "srv");
    again();
    PDS_IMENode *after = command(PDS_ME_CMD_GET, "./DevInfo/DevId", kGetBits);
    run();
    EXPECT_EQ(200u, status(after, "./DevInfo/DevId", PDS_ME_PROP_VALUE));
}

TEST_F(EngineAcls, TheAclPropertyIsReadAndReplaced)
{
    putAcl(".", {{"srv", kAll}});
    putAcl("./DevInfo/Mod", {{"srv", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE}, {"*", PDS_ME_CMD_GET}});
    PDS_IMENode *get = command(PDS_ME_CMD_GET, "./DevInfo/Mod", PDS_ME_PROP_ACL);
    PDS_IMENode *set = command(PDS_ME_CMD_REPLACE, "./DevInfo/Lang", PDS_ME_PROP_ACL);
    PDS_IMEProp *props = nullptr;
    PDS_IMENode_getRTProperties(find(set, "./DevInfo/Lang"), &props);
    PDS_IMEProp_setACLProperty(props, u("Get=*&Replace=srv+other").c_str());
    PDS_IMENode *bad = command(PDS_ME_CMD_REPLACE, "./DevInfo/Mod", PDS_ME_PROP_ACL);
    PDS_IMENode_getRTProperties(find(bad, "./DevInfo/Mod"), &props);
    // Nothing stands between the two plus signs, so the text is no valid ACL: the command gets 415
    // and Mod's stored entries stay as they were.
    PDS_IMEProp_setACLProperty(props, u("Get=a++b").c_str());
    run();
    EXPECT_EQ(200u, status(get, "./DevInfo/Mod", PDS_ME_PROP_ACL));
    // The property text is grouped by command: srv 48 is Replace 32 and Get 16, * is 16, so srv
    // shows up under both.
    EXPECT_EQ("Replace=srv&Get=srv+*", aclText(find(get, "./DevInfo/Mod")));
    EXPECT_EQ(200u, status(set, "./DevInfo/Lang", PDS_ME_PROP_ACL));
    EXPECT_EQ((std::vector<std::string>{"* 16", "end=ok", "other 32", "srv 32"}), sortedAcl("./DevInfo/Lang"));
    EXPECT_EQ(415u, status(bad, "./DevInfo/Mod", PDS_ME_PROP_ACL));
    EXPECT_EQ((std::vector<std::string>{"srv 48", "* 16", "end=ok"}), acl("./DevInfo/Mod"));
}

TEST_F(EngineAcls, AddAndDeleteOfAnInteriorNodeKeepItsAcl)
{
    putAcl(".", {{"srv", kAll}});
    PDS_IMENode *add = command(PDS_ME_CMD_ADD, "./DevInfo/Ext/x1", PDS_ME_PROP_VALUE);
    PDS_IMEProp *props = nullptr;
    PDS_IMENode_getRTProperties(find(add, "./DevInfo/Ext/x1"), &props);
    PDS_IMEProp_setFormatProperty(props, u("node").c_str());
    run();
    EXPECT_EQ(200u, status(add, "./DevInfo/Ext/x1", PDS_ME_PROP_VALUE));
    // The adding server gets an ACL of its own on the new node: 53 is 32 + 16 + 4 + 1, not the
    // root's full 63.
    EXPECT_EQ((std::vector<std::string>{"srv 53", "end=ok"}), acl("./DevInfo/Ext/x1"));

    again();
    PDS_IMENode *del = command(PDS_ME_CMD_DELETE, "./DevInfo/Ext/x1", PDS_ME_PROP_VALUE);
    run();
    EXPECT_EQ(200u, status(del, "./DevInfo/Ext/x1", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(acl("./DevInfo/Ext/x1").empty());
}

TEST_F(EngineAcls, AFailedAtomicLeavesNoRegistryWriteOfAPlugIn)
{
    putAcl(".", {{"srv", kAll}});
    script_.onRequest = [this](uint32_t, PDS_IMENode *tree) { putRaw(narrow(tree->uri), 3, "plug-in"); };
    // setPlugin stores a copy of the script, so the hook counts only after a second call.
    metest::setPlugin(0x5010001, script_);
    std::string before = rows();
    PUtil_ArrayList *group = atomic();
    PDS_IMENode *ok = command(PDS_ME_CMD_REPLACE, "./DevInfo/Mod", PDS_ME_PROP_VALUE, group);
    // The description has no Nope, so this Delete fails and takes the whole group with it.
    command(PDS_ME_CMD_DELETE, "./DevInfo/Nope", PDS_ME_PROP_VALUE, group);
    run();
    EXPECT_EQ(216u, status(ok, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
    EXPECT_TRUE(pluginAsked("Mod"));
    EXPECT_EQ(before, rows());

    // The same Replace without the failing Delete has to change the rows, which shows that the
    // hook does write and that the equality above means a rollback.
    again();
    group = atomic();
    command(PDS_ME_CMD_REPLACE, "./DevInfo/Mod", PDS_ME_PROP_VALUE, group);
    run();
    EXPECT_NE(before, rows());
}

TEST_F(EngineAcls, AccountEventsChangeTheStoredAcls)
{
    auto event = [](uint32_t id, std::initializer_list<uintptr_t> words) {
        PPMS_SvrSvcEvent *e = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, id, 5);
        int i = 0;
        for (uintptr_t w : words)
            e->payload[i++] = w;
        return e;
    };
    auto text = [](const char *s) { return reinterpret_cast<uintptr_t>(owned(s)); };
    // With 0 as the last word the server has 61 at the root afterwards, next to Get for everyone.
    EXPECT_EQ(0u, PDS_IME_handleEvent(me_, event(PDS_ME_EVT_DELETE_SERVER_ACL, {text("m"), 0, 3, text("accM"), 0})));
    EXPECT_EQ((std::vector<std::string>{"m 61", "* 16", "end=ok"}), acl("."));
    EXPECT_EQ(0u, PDS_IME_handleEvent(me_, event(PDS_ME_EVT_UPDATE_SERVER_ACL, {text("m"), text("n"), 3})));
    EXPECT_EQ((std::vector<std::string>{"n 61", "end=ok"}), acl("./DMAcc/accM"));
    // With 1 as the last word the server is gone from the root's ACL, and so is the account's own
    // row.
    EXPECT_EQ(0u, PDS_IME_handleEvent(me_, event(PDS_ME_EVT_DELETE_SERVER_ACL, {text("n"), 0, 3, text("accM"), 1})));
    EXPECT_EQ((std::vector<std::string>{"* 16", "end=ok"}), acl("."));
    EXPECT_EQ("", sql("select keyId from registry_table where path='" + full("./DMAcc/accM") + "';"));
    ASSERT_EQ(3u, metest::sent().size());
    for (const metest::SentEvent &s : metest::sent())
        EXPECT_EQ(PPMS_EVT_ANSWER, s.type);
}
