// The plug-in base: its class record, the default handleRequest, the
// Replace walk, the helpers; and test plug-ins on the base serving DDF
// fixtures through the management engine.
#include <map>
#include <set>

#include "PLang_UString.h"
#include "PPMS_IRegistrySvc.h"
#include "ddf_fixture.hpp"
#include "me_doubles.hpp"

using namespace ddftest;

namespace {

// ---- a test plug-in on the base ----

struct DdfMO {
    // Has to stay the first member: the same instance pointer is cast to DdfMO in the slots here
    // and handed to the base's functions as a plug-in, so both views must begin at one address.
    PDS_DMPluginBase base;
    // Key into gScripts. makePlugin sets it after the instance is created, since createIns is
    // given no id.
    uint32_t id;
};

// What a plug-in of a class id reads and answers: every item 200 and a Get
// value "v:<name>", unless the name is listed.
struct Script {
    std::string file;
    // Node name to the status its item gets. serve consults it for commands other than EXISTS, so
    // a name listed here still counts as an existing node.
    std::map<std::string, uint32_t> fail;
    std::map<std::string, std::string> values;
    // Names that answer 404 to EXISTS. The other commands ignore this set.
    std::set<std::string> gone;
};
// Shared by the fixture and the plug-in slots. The slots index it with operator[], which would
// insert an empty Script for an unknown id; makePlugin refuses such ids, so an entry is there as
// long as it is not cleared under a living plug-in.
std::map<uint32_t, Script> gScripts;
// Raised in makePlugin and lowered in moDestroy; TearDown expects it back at 0 once the engine is
// gone.
int gLive = 0;

// Declared ahead because moClass stores it in a slot, while its body needs DdfMO_getClassInfo,
// which comes from the class definition that itself names moClass.
DM_Status moDestroy(PDS_IDMPlugin *p);
DM_Status moDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    auto *mo = static_cast<DdfMO *>(p);
    DM_Status st = 0;
    // The DDF is loaded on the first call and kept in the base. Later calls return the same
    // pointer with status 0, so the caller must not free it; moDestroy does.
    if (mo->base.descriptor == nullptr) {
        std::u16string file = u16(gScripts[mo->id].file);
        st = PDS_VP_GetPluginDescriptor(units(file), &mo->base.descriptor);
    }
    *out = mo->base.descriptor;
    return st;
}
DM_Status moStart(PDS_IDMPlugin *p, PDS_IME *me)
{
    // The base helpers that ask about the server, such as checkIsBootstrapServer, work from this
    // pointer.
    static_cast<DdfMO *>(p)->base.engine = me;
    return 0;
}
// Answers each item in place. EXISTS is decided first and from gone alone: "Lang" with a scripted
// 404 still exists, and its Get is what fails.
void serve(const Script &s, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        std::string name = text(item->node->name);
        auto f = s.fail.find(name);
        if (list->commandType == PDS_VP_CMD_EXISTS) {
            item->status = s.gone.count(name) ? 404 : 200;
        } else if (f != s.fail.end()) {
            item->status = f->second;
        } else {
            item->status = 200;
            if (list->commandType == PDS_VP_CMD_GET) {
                auto v = s.values.find(name);
                // A scripted value wins even when it is empty, because the test is for the entry
                // and not for its content. "Man" therefore serves "", while the unlisted "Mod"
                // serves "v:Mod".
                std::u16string value = u16(v != s.values.end() ? v->second : "v:" + name);
                // The local string ends with this block, so the item needs a copy of its own.
                PLang_UString_copy(units(value), PLANG_TO_END, &item->result);
            }
        }
    }
}
DM_Status moRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    auto *mo = static_cast<DdfMO *>(p);
    PDS_VP_PluginCommands *list = nullptr;
    DM_Status st = PDS_VP_HandleCommand(p, type, tree, &list);
    // PDS_VP_SERVE_ITEMS is the one answer that leaves a list to serve. With any other status the
    // request goes no further here, and that status is the plug-in's answer.
    if (st != PDS_VP_SERVE_ITEMS)
        return st;
    // Statuses and results must be in the items before HandleCommandComplete gets the list back.
    serve(gScripts[mo->id], list);
    return PDS_VP_HandleCommandComplete(p, list);
}
DM_Status moStartAtomic(PDS_IDMPlugin *p)
{
    // The base's Replace walk reads this flag: after a refused property it skips the branch below
    // the node while the flag is 1.
    static_cast<DdfMO *>(p)->base.inAtomic = 1;
    return 0;
}
DM_Status moEndAtomic(PDS_IDMPlugin *p, uint32_t, uint8_t)
{
    static_cast<DdfMO *>(p)->base.inAtomic = 0;
    return 0;
}
DM_Status moClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    // Slots that are not set here come from the parent class named in the class definition.
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_DESTROY, moDestroy);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, moDescriptor);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_MGMT_OP, moStart);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, moRequest);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_ATOMIC, moStartAtomic);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_END_ATOMIC, moEndAtomic);
    return 0;
}

// A class on the base that keeps the default handleRequest.
DM_Status plainDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    (void)p;
    // Loads a new descriptor on every call and keeps nothing. Caching is left to the default
    // handleRequest, which is what DefaultHandleRequestCachesTheDescriptor checks.
    return load("DevInfoPlugin.ddf", out);
}
DM_Status plainClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, plainDescriptor);
    return 0;
}

} // namespace

extern "C" {
// instanceSize must cover the derived struct, not just the base, or id would lie outside the
// allocation. PlainMO adds no fields and so uses the size of the base.
DM_PBASE_DEFINE_CLASS(DdfMO, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(DdfMO),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = moClass)
DM_PBASE_DEFINE_CLASS(PlainMO, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(PDS_DMPluginBase),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = plainClass)
}

namespace {

DM_Status moDestroy(PDS_IDMPlugin *p)
{
    auto *mo = static_cast<DdfMO *>(p);
    // The descriptor goes first, while the base fields can still be read, and the instance itself
    // last, because mo points into it.
    PDS_VP_DestroyPluginDescriptor(mo->base.descriptor);
    PDS_DMPluginBase_destroyimpl(&mo->base);
    --gLive;
    return DM_PBase_Object_destoryIns(DdfMO_getClassInfo, p);
}

DM_Status makePlugin(uint32_t id, PPMS_IPlugin **out)
{
    // An id without a script is refused and out is left untouched, so the scripts a test sets up
    // also decide which plug-ins exist.
    if (gScripts.count(id) == 0)
        return PPMS_E_NOT_SUPPORTED;
    void *inst = nullptr;
    DM_Status st = DM_PBase_Object_createIns(DdfMO_getClassInfo, &inst);
    if (st != 0)
        return st;
    // Needed before the first descriptor or request call, as both look up their script by id.
    static_cast<DdfMO *>(inst)->id = id;
    ++gLive;
    *out = inst;
    return 0;
}

// Gives "-" when the node or its property block is missing, so that case cannot pass for an empty
// property.
std::string prop(PDS_IMENode *n, PLang_UString PDS_IMEProp::*field)
{
    return n != nullptr && n->props != nullptr ? text(n->props->*field) : "-";
}
std::string value(PDS_IMENode *n)
{
    // Built from valueSize and not from a terminator, so zero bytes inside a value are kept and
    // compared.
    return n != nullptr && n->value != nullptr ? std::string(reinterpret_cast<char *>(n->value), n->valueSize) : "-";
}

// A UTF-16 value (without terminator) under a folder of the tree's area.
DM_Status storeValue(PPMS_IRegistrySvc *reg, const char16_t *path, uint32_t key, const std::u16string &v)
{
    PPMS_IRegFolder *base = nullptr, *folder = nullptr;
    DM_Status st = PPMS_IRegistrySvc_getRegFolder(reg, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
    if (st == 0)
        st = PPMS_IRegFolder_createFolderByPath(base, units(path), &folder);
    // The size is passed in bytes and leaves out the terminator: u"boot" has 4 units and is stored
    // as 8 bytes.
    if (st == 0)
        st = PPMS_IRegFolder_setValue(folder, key, 8, v.c_str(), static_cast<uint32_t>(v.size() * 2));
    // Reached on failure too, when one or both folder pointers may still be null. The inner folder
    // is released before the one it was made from.
    PPMS_IRegFolder_destroyIns(folder);
    PPMS_IRegFolder_destroyIns(base);
    return st;
}

// ---- through the engine ----

DM_Status completed(void *arg, PUtil_ArrayList *, uint32_t)
{
    // Counts instead of setting a flag, so that run() can tell one completion from two.
    ++*static_cast<int *>(arg);
    return 0;
}

class BaseUnderEngine : public DdfTest {
protected:
    void SetUp() override
    {
        DdfTest::SetUp();
        metest::reset();
        metest::sec().quiet = true;
        // The scripts are global and would otherwise carry over from the test before.
        gScripts.clear();
        // The fields are file, fail, values, gone. Here a Get of Lang fails with 404 and Man has
        // an empty value; the other nodes get the default "v:" value.
        gScripts[0x5010001] = Script{"DevInfoPlugin.ddf", {{"Lang", 404}}, {{"Man", ""}}, {}};
        gScripts[0x5010003] = Script{"DMAcc.ddf", {}, {}, {}};
        dmtest::setCustomPluginFactory(makePlugin);
        // "srv" is the identifier that getCurrentServerIdentifier is expected to give back later.
        ASSERT_EQ(0u, PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me));
        PDS_IME_registerCallback(me, completed, &done);
        PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &list);
    }
    void TearDown() override
    {
        // The fixture owns the commands and their request trees. Tests keep bare pointers into
        // those trees, which are valid until this loop.
        for (PDS_MECommand *c : commands) {
            PDS_IMENode_destroyNode(static_cast<PDS_IMENode *>(c->payload));
            delete c;
        }
        PUtil_ArrayList_destroyArrayList(list);
        PDS_IME_destroyMEInstance(me);
        // Checked after the engine is destroyed, so plug-ins that the engine held until its end
        // are counted as well.
        EXPECT_EQ(0, gLive);
        metest::reset();
        DdfTest::TearDown();
    }
    // Queues one command with a tree of its own and returns that tree. The engine writes statuses
    // and values into it, so the caller reads its answers there after run().
    PDS_IMENode *command(uint32_t type, const std::string &uri, uint32_t bits)
    {
        auto *c = new PDS_MECommand();
        c->type = type;
        c->payload = metest::requestTree({{uri, bits}});
        commands.push_back(c);
        PUtil_ArrayList_add(list, c);
        return static_cast<PDS_IMENode *>(c->payload);
    }
    void run()
    {
        EXPECT_EQ(0u, PDS_IME_doOperation(me, list));
        // The plug-ins continue the engine through the framework; here the
        // continuation is brought back by hand.
        for (int i = 0; i < 40 && done == 0; ++i)
            PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 5));
        // The loop gives up after 40 continuations, so an engine that does not finish shows up
        // here as 0 and does not hang the test. A second completion would show as 2.
        EXPECT_EQ(1, done);
    }
    int service = 0;
    PDS_IME *me = nullptr;
    PUtil_ArrayList *list = nullptr;
    int done = 0;
    std::vector<PDS_MECommand *> commands;
};

// Size is worked out from the served value: "v:Mod" has 5 characters and gives "5", the empty Man
// gives "0". The item for Lang fails with 404, and its Size is then answered with 500, not with
// the item's own status.
TEST_F(BaseUnderEngine, PropertiesValuesAndRefusalsFromTheDdf)
{
    using P = PDS_IMEProp;
    struct Row {
        const char *what;
        uint32_t type;
        const char *uri;
        uint32_t bits;
        uint32_t status;              // of the asked bit
        PLang_UString P::*field;      // null: check the value
        const char *expected;         // null: nothing to compare
    } rows[] = {
        {"Format of a leaf", PDS_ME_CMD_GET, "./DevInfo/DevId", PDS_ME_PROP_FORMAT, 200, &P::Format, "chr"},
        {"Type of a leaf", PDS_ME_CMD_GET, "./DevInfo/DevId", PDS_ME_PROP_TYPE, 200, &P::Type, "text/plain"},
        {"Name of a leaf", PDS_ME_CMD_GET, "./DevInfo/DevId", PDS_ME_PROP_NAME, 200, &P::Name, "DevId"},
        {"Size of a served value", PDS_ME_CMD_GET, "./DevInfo/Mod", PDS_ME_PROP_SIZE, 200, &P::Size, "5"},
        {"Size of an empty value", PDS_ME_CMD_GET, "./DevInfo/Man", PDS_ME_PROP_SIZE, 200, &P::Size, "0"},
        {"Size after a failed item", PDS_ME_CMD_GET, "./DevInfo/Lang", PDS_ME_PROP_SIZE, 500, nullptr, nullptr},
        {"Name of a dynamic node", PDS_ME_CMD_GET, "./DMAcc/acc1", PDS_ME_PROP_NAME, 200, &P::Name, "acc1"},
        {"Type of a dynamic node", PDS_ME_CMD_GET, "./DMAcc/acc1", PDS_ME_PROP_TYPE, 200, &P::Type, "org.example/1.0/w7"},
        {"dynamic child matched", PDS_ME_CMD_GET, "./DMAcc/acc1/ServerID", PDS_ME_PROP_VALUE, 200, nullptr, "v:ServerID"},
        {"leaf Get through the item list", PDS_ME_CMD_GET, "./DevInfo/Mod", PDS_ME_PROP_VALUE, 200, nullptr, "v:Mod"},
        {"unmatched child", PDS_ME_CMD_GET, "./DevInfo/Bogus", PDS_ME_PROP_VALUE, 404, nullptr, nullptr},
        {"Replace of Title", PDS_ME_CMD_REPLACE, "./DevInfo/Lang", PDS_ME_PROP_TITLE, 406, nullptr, nullptr},
        {"Replace of Format", PDS_ME_CMD_REPLACE, "./DMAcc/acc1/Name", PDS_ME_PROP_FORMAT, 405, nullptr, nullptr},
        {"command outside the AccessType", PDS_ME_CMD_REPLACE, "./DevInfo/DevId", PDS_ME_PROP_VALUE, 405, nullptr, nullptr},
    };
    // Index i ties a tree to its row. All commands are queued first and go through the engine in a
    // single operation.
    std::vector<PDS_IMENode *> trees;
    for (const Row &r : rows)
        trees.push_back(command(r.type, r.uri, r.bits));
    run();
    for (size_t i = 0; i < trees.size(); ++i) {
        const Row &r = rows[i];
        PDS_IMENode *n = metest::find(trees[i], r.uri);
        // Stops the test here, as the status lookup and the comparison below need the node.
        ASSERT_NE(nullptr, n) << r.what;
        EXPECT_EQ(r.status, metest::status(trees[i], r.uri, r.bits)) << r.what;
        if (r.expected != nullptr) {
            // A row with a field compares that property; a row without one compares the node's
            // value.
            EXPECT_EQ(r.expected, r.field != nullptr ? prop(n, r.field) : value(n)) << r.what;
        }
    }
}

TEST_F(BaseUnderEngine, CommandsAskingDifferentPropertiesOfOneNodeEachGetTheirOwn)
{
    // The engine hands both commands to the plug-in as one merged request;
    // each must still be answered for the property it asked.
    using P = PDS_IMEProp;
    struct Row {
        uint32_t bit;
        PLang_UString P::*field;
        const char *expected;
    } rows[] = {
        {PDS_ME_PROP_FORMAT, &P::Format, "chr"},
        {PDS_ME_PROP_TYPE, &P::Type, "text/plain"},
        {PDS_ME_PROP_NAME, &P::Name, "DevId"},
        {PDS_ME_PROP_SIZE, &P::Size, "7"}, // of the served "v:DevId"
    };
    const char *uri = "./DevInfo/DevId";
    std::vector<PDS_IMENode *> trees;
    for (const Row &r : rows)
        trees.push_back(command(PDS_ME_CMD_GET, uri, r.bit));
    run();
    for (size_t i = 0; i < trees.size(); ++i) {
        // Each status is read from the command's own tree and for its own bit, so an answer that
        // landed in a neighbour's tree is noticed.
        EXPECT_EQ(200u, metest::status(trees[i], uri, rows[i].bit)) << rows[i].expected;
        EXPECT_EQ(rows[i].expected, prop(metest::find(trees[i], uri), rows[i].field));
    }
}

TEST_F(BaseUnderEngine, ContinuingWithoutARunningServerFreesTheEventOnce)
{
    // The framework drops the event itself when no server takes it.
    EXPECT_NE(0u, PDS_IDMSession_continue(me));
    // A null session has the exact answer 1, while the call above is held only to being nonzero.
    EXPECT_EQ(1u, PDS_IDMSession_continue(nullptr));
}

TEST_F(BaseUnderEngine, BootstrapQuestionsGoToTheEngine)
{
    {
        PPMS_IRegistrySvc *reg = nullptr;
        ASSERT_EQ(0u, PPMS_IRegistrySvc_createIns(&reg));
        // Stored, and the service released, before the engine is asked, so the answer has to come
        // from what the registry kept.
        ASSERT_EQ(0u, storeValue(reg, u"DM/BOOTSTRAPPROFILES", 3, u"boot"));
        PPMS_IRegistrySvc_destroyIns(reg);
    }
    // A bare base with all fields zero; the engine pointer is all these helpers are given.
    PDS_DMPluginBase b{};
    b.engine = me;
    uint8_t flag = 0;
    EXPECT_EQ(0u, PDS_DMPluginBase_checkIsBootstrapServer(&b, units(u"boot"), &flag));
    EXPECT_EQ(1, flag);
    flag = 0;
    // "boot" is a prefix of "bootx", so this passes only if whole identifiers are compared.
    EXPECT_EQ(0u, PDS_DMPluginBase_checkIsBootstrapServer(&b, units(u"bootx"), &flag));
    EXPECT_EQ(0, flag);
    const PLang_UChar *id = nullptr;
    // 7 is neither of the flag's own values, which makes an untouched flag visible.
    flag = 7;
    EXPECT_EQ(0u, PDS_DMPluginBase_getCurrentServerIdentifier(&b, &id, &flag));
    EXPECT_EQ("srv", text(id));
    EXPECT_EQ(7, flag); // "srv" is no bootstrap server: the flag is left
    EXPECT_EQ(1u, PDS_DMPluginBase_checkIsBootstrapServer(nullptr, units(u"boot"), &flag));
}

// ---- the base alone ----

TEST(PluginBaseClass, SlotsOfTheBaseAndOfAClassOnIt)
{
    void *plain = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(PlainMO_getClassInfo, &plain));
    // PlainMO sets no handleRequest, so finding the base's function here shows that unset slots
    // are inherited.
    EXPECT_EQ(reinterpret_cast<DM_PBase_Slot>(PDS_DMPluginBase_handleRequestimpl),
              DM_PBase_Object_getSlot(plain, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST));
    EXPECT_EQ(reinterpret_cast<DM_PBase_Slot>(plainDescriptor),
              DM_PBase_Object_getSlot(plain, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR));
    // Neither the base nor PlainMO fills these, and an unfilled slot must read as null for callers
    // to be able to test it.
    for (uint32_t slot : {PDS_DMPLUGIN_SLOT_SPARE, PDS_DMPLUGIN_SLOT_START_ATOMIC, PDS_DMPLUGIN_SLOT_SET_CORRELATOR})
        EXPECT_EQ(nullptr, DM_PBase_Object_getSlot(plain, slot)) << slot;
    DM_PBase_Object_destoryIns(PlainMO_getClassInfo, plain);

    void *base = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(PDS_DMPluginBaseClass_getClassInfo, &base));
    EXPECT_EQ(nullptr, DM_PBase_Object_getSlot(base, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR));
    EXPECT_NE(nullptr, DM_PBase_Object_getSlot(base, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST));
    void *same = nullptr;
    EXPECT_EQ(0u, DM_PBase_Object_queryIns(base, PDS_DMPluginBaseClass_getClassInfo, &same));
    EXPECT_EQ(base, same);
    // Cleared so that the second query cannot pass on the pointer left by the first.
    same = nullptr;
    EXPECT_EQ(0u, DM_PBase_Object_queryInterface(base, PDS_DMPluginBaseClass_getClassInfo, &same));
    EXPECT_EQ(base, same);
    DM_PBase_Object_destoryIns(PDS_DMPluginBaseClass_getClassInfo, base);
}

using PluginBase = DdfTest;

TEST_F(PluginBase, DefaultHandleRequestCachesTheDescriptor)
{
    PPMS_IRegistrySvc *reg = nullptr;
    ASSERT_EQ(0u, PPMS_IRegistrySvc_createIns(&reg));
    PDS_IMENode *t = metest::requestTree({{"./DevInfo/DevId", PDS_ME_PROP_VALUE}});
    // Without a plug-in context the registry cannot be fetched.
    void *plain = nullptr, *base = nullptr;
    ASSERT_EQ(0u, DM_PBase_Object_createIns(PlainMO_getClassInfo, &plain));
    auto *p = static_cast<PDS_DMPluginBase *>(plain);
    // A missing plug-in or a missing tree means nothing to do and counts as success.
    EXPECT_EQ(0u, PDS_DMPluginBase_handleRequestimpl(nullptr, PDS_ME_CMD_GET, t));
    EXPECT_EQ(0u, PDS_DMPluginBase_handleRequestimpl(p, PDS_ME_CMD_GET, nullptr));
    EXPECT_NE(0u, PDS_DMPluginBase_handleRequestimpl(p, PDS_ME_CMD_GET, t));
    // The registry is fetched before the descriptor, so the failure above must leave nothing
    // cached.
    EXPECT_EQ(nullptr, p->descriptor);
    p->registry = reg;
    // Set to a nonzero value first, so that the reset to 0 checked below can be seen.
    p->propertyAnswerMode = 1;
    EXPECT_EQ(0u, PDS_DMPluginBase_handleRequestimpl(p, PDS_ME_CMD_GET, t));
    ASSERT_NE(nullptr, p->descriptor);
    EXPECT_EQ("DevInfo", text(p->descriptor->root->name));
    EXPECT_EQ(PDS_ME_CMD_GET, p->command);
    EXPECT_EQ(t, p->node);
    EXPECT_EQ(0, p->propertyAnswerMode);
    PDS_VP_PluginDescriptor *first = p->descriptor;
    // Another command on the same plug-in must reuse the descriptor: the pointer stays the same,
    // although plainDescriptor would load a new one if asked.
    EXPECT_EQ(0u, PDS_DMPluginBase_handleRequestimpl(p, PDS_ME_CMD_REPLACE, t));
    EXPECT_EQ(first, p->descriptor);
    // destroyimpl does not free the cached descriptor, so it is released first, as moDestroy does.
    PDS_VP_DestroyPluginDescriptor(p->descriptor);
    PDS_DMPluginBase_destroyimpl(p);
    EXPECT_EQ(nullptr, p->registry);
    DM_PBase_Object_destoryIns(PlainMO_getClassInfo, plain);
    // The base alone has no getPluginDescriptor.
    ASSERT_EQ(0u, DM_PBase_Object_createIns(PDS_DMPluginBaseClass_getClassInfo, &base));
    // With the registry supplied, the failure that follows comes from the empty descriptor slot
    // and not from the registry fetch.
    static_cast<PDS_DMPluginBase *>(base)->registry = reg;
    EXPECT_EQ(1u, PDS_DMPluginBase_handleRequestimpl(static_cast<PDS_DMPluginBase *>(base), PDS_ME_CMD_GET, t));
    DM_PBase_Object_destoryIns(PDS_DMPluginBaseClass_getClassInfo, base);
    PDS_IMENode_destroyNode(t);
    PPMS_IRegistrySvc_destroyIns(reg);
}

TEST_F(PluginBase, ReplaceWalkRefusesPropertiesAndStopsInsideAnAtomic)
{
    PDS_VP_PluginDescriptor *d = nullptr;
    ASSERT_EQ(0u, load("DMAcc.ddf", &d));
    // The same tree is walked outside and inside an Atomic. In both passes acc1 gets 406 for Title
    // and 405 for TStamp, and Other gets 404; the passes differ in what happens to Name.
    for (uint8_t atomic : {0, 1}) {
        PDS_IMENode *t = metest::requestTree({{"./DMAcc/acc1", PDS_ME_PROP_TITLE | PDS_ME_PROP_TSTAMP},
                                              {"./DMAcc/acc1/Name", PDS_ME_PROP_FORMAT | PDS_ME_PROP_VERNO},
                                              {"./DMAcc/acc1/Other", PDS_ME_PROP_FORMAT}});
        PDS_DMPluginBase b{};
        b.descriptor = d;
        b.inAtomic = atomic;
        b.command = PDS_ME_CMD_REPLACE;
        // The walk starts at the node that matches the descriptor's root, not at the root of the
        // request tree.
        b.node = metest::find(t, "./DMAcc");
        // Refusals do not make the call fail. They are reported through the node statuses and
        // propertyRefused.
        EXPECT_EQ(0u, PDS_DMPluginBase_continueImpl(&b, nullptr));
        EXPECT_EQ(1, b.propertyRefused);
        EXPECT_EQ(406u, metest::status(t, "./DMAcc/acc1", PDS_ME_PROP_TITLE));
        EXPECT_EQ(405u, metest::status(t, "./DMAcc/acc1", PDS_ME_PROP_TSTAMP));
        // After a refusal inside an Atomic the branch below is skipped.
        EXPECT_EQ(atomic ? 0u : 405u, metest::status(t, "./DMAcc/acc1/Name", PDS_ME_PROP_FORMAT));
        // A status of 0 means the property was not answered. With atomic 1 the refusal at acc1
        // leaves both of Name's bits at 0; with atomic 0 each becomes 405.
        EXPECT_EQ(atomic ? 0u : 405u, metest::status(t, "./DMAcc/acc1/Name", PDS_ME_PROP_VERNO));
        // Not described, and no dynamic sibling in the DDF: it does not exist.
        EXPECT_EQ(404u, metest::status(t, "./DMAcc/acc1/Other", PDS_ME_PROP_FORMAT));
        PDS_IMENode_destroyNode(t);
    }
    PDS_VP_DestroyPluginDescriptor(d);
}

TEST_F(PluginBase, GetModeFormatsAndUnsupportedProperties)
{
    // Leaf and descriptor live on the stack and are filled by hand, so each row can change the
    // format and the mask without loading a DDF, and neither is freed.
    PDS_VP_DMDFNode leaf{};
    PDS_VP_PluginDescriptor d{};
    d.root = &leaf;
    PDS_DMPluginBase b{};
    b.descriptor = &d;
    // Bit 0 of the mask stands for Format. 0xFF has it set, so the format is written and the
    // request flag cleared; 0xFE has it clear, so format 3 gives "" and the flag stays set.
    struct Row {
        uint32_t format, mask;
        const char *expected;
    } rows[] = {{255, 0xFF, "float"}, {77, 0xFF, "invalid"}, {7, 0xFF, "xml"}, {0, 0xFF, "b64"}, {3, 0xFE, ""}};
    for (const Row &r : rows) {
        leaf.format = r.format;
        d.supportedProperties = r.mask;
        // Answering clears the request flag, so each row needs a new tree.
        PDS_IMENode *t = metest::requestTree({{"./X", PDS_ME_PROP_FORMAT}});
        PDS_IMENode *x = metest::find(t, "./X");
        EXPECT_EQ(0u, PDS_DMPluginBase_handleNodeProperties(&b, x, &leaf));
        EXPECT_EQ(r.expected, prop(x, &PDS_IMEProp::Format)) << r.format;
        // An unsupported property is left outstanding.
        EXPECT_EQ(r.mask & 1 ? 0u : PDS_ME_PROP_FORMAT, x->propertyFlags) << r.format;
        EXPECT_EQ(0, b.propertyAnswerMode);
        PDS_IMENode_destroyNode(t);
    }
}

TEST(PluginBaseHelpers, DdfChildLookup)
{
    PDS_VP_DMDFNode a{}, b{}, dyn{}, parent{}, leaf{};
    std::u16string an = u"A", bn = u"B";
    a.name = const_cast<PLang_UChar *>(units(an));
    b.name = const_cast<PLang_UChar *>(units(bn));
    // The dynamic child has no name and is recognised by its scope alone.
    dyn.scope = PDS_VP_SCOPE_DYNAMIC;
    // Ends with a null entry. The dynamic child stands before B, so finding B proves that an exact
    // name wins over a dynamic child met earlier.
    PDS_VP_DMDFNode *kids[] = {&a, &dyn, &b, nullptr};
    parent.children = kids;
    std::u16string lower = u"a", other = u"Z";
    struct Row {
        const std::u16string *name;
        // held is what the result contains before the call. An exact match replaces it (A over a
        // held B), but a dynamic child does not (Z keeps B). Without any match, a held result
        // gives 0 and an empty one 404.
        PDS_VP_DMDFNode *ddf, *held, *expected;
        DM_Status status;
    } rows[] = {
        {&bn, &parent, nullptr, &b, 0},        {&an, &parent, &b, &a, 0},
        {&lower, &parent, nullptr, &dyn, 0},   // case-sensitive: the dynamic child
        {&other, &parent, &b, &b, 0},          // a held result stays
        {&other, &leaf, nullptr, nullptr, 404}, {&other, &leaf, &a, &a, 0},
    };
    for (const Row &r : rows) {
        PDS_VP_DMDFNode *result = r.held;
        EXPECT_EQ(r.status, PDS_DMPluginBase_getDDFNode(units(*r.name), r.ddf, &result));
        EXPECT_EQ(r.expected, result);
    }
    // The list becomes A, B, null. With the dynamic child gone, the unknown name Z has nothing to
    // fall back on.
    kids[1] = &b;
    kids[2] = nullptr;
    PDS_VP_DMDFNode *result = nullptr;
    EXPECT_EQ(404u, PDS_DMPluginBase_getDDFNode(units(other), &parent, &result));
}

TEST(PluginBaseHelpers, ValidatorsByTable)
{
    // 0x10003 answers a character that is no digit, as in "8a0" or "-1"; 0x10002 answers empty
    // text or a number outside 1 to 65535. Leading zeros are accepted: "00080" passes as 80.
    struct Port {
        const char *text;
        DM_Status expected;
    } ports[] = {{"0", 0x10002}, {"65536", 0x10002}, {"65535", 0}, {"80", 0}, {"8a0", 0x10003},
                 {"123456", 0x10002}, {"", 0x10002}, {"-1", 0x10003}, {"00080", 0}};
    for (const Port &p : ports)
        EXPECT_EQ(p.expected, PDS_DMPluginBase_ValidatePortNbr(reinterpret_cast<const PLang_Char *>(p.text))) << p.text;
    EXPECT_EQ(0u, PDS_DMPluginBase_ValidatePortNbr(nullptr));
    // A dot, blank or slash is refused by both checks; "=", "*" and "&" are refused for a server
    // ID but allowed in a name. The last two rows pin the length limit: 31 characters pass and 32
    // do not.
    struct Id {
        const char *text;
        uint32_t server, name;
    } ids[] = {{"", 1, 1},
               {"srv1", 1, 1},
               {"a.b", 0, 0},
               {"a b", 0, 0},
               {"a/b", 0, 0},
               {"a=b", 0, 1},
               {"a*", 0, 1},
               {"a&b", 0, 1},
               {"0123456789012345678901234567890", 1, 1},
               {"01234567890123456789012345678901", 0, 0}};
    for (const Id &i : ids) {
        EXPECT_EQ(i.server, PDS_DMPluginBase_isValidServerID(reinterpret_cast<const PLang_Char *>(i.text))) << i.text;
        EXPECT_EQ(i.name, PDS_DMPluginBase_isValidName(reinterpret_cast<const PLang_Char *>(i.text))) << i.text;
    }
    EXPECT_EQ(1u, PDS_DMPluginBase_isValidServerID(nullptr));
    EXPECT_EQ(1u, PDS_DMPluginBase_isValidName(nullptr));
    struct Bool {
        const char *text;
        DM_Status status;
        uint8_t flag;
    } bools[] = {{"TRUE", 0, 1}, {"true", 0, 1}, {"False", 0, 0}, {"yes", 404, 7}, {"truex", 404, 7}, {"fals", 404, 7}};
    for (const Bool &b : bools) {
        // Starts at 7 so that text which is no boolean can be seen to leave the flag alone.
        // "truex" and "fals" show that the whole word must match, in either case.
        uint8_t flag = 7;
        EXPECT_EQ(b.status, PDS_DMPluginBase_getBooleanValue(reinterpret_cast<const PLang_Char *>(b.text),
                                                             static_cast<uint32_t>(strlen(b.text)), &flag))
            << b.text;
        EXPECT_EQ(b.flag, flag) << b.text;
    }
}

TEST(PluginBaseHelpers, ValueSetters)
{
    PDS_IMENode *t = metest::requestTree({{"./X", PDS_ME_PROP_VALUE}});
    PDS_IMENode *x = metest::find(t, "./X");
    // A setter answers the outstanding request for the value, so the flag is raised again before
    // the next setter is tried.
    auto again = [&] { PDS_IMENode_setPropertyFlags(x, PDS_ME_PROP_VALUE); };
    // In UTF-8 the letters take 2 + 1 + 2 bytes, the blank 1 and the euro sign 3. That makes 9
    // bytes from 5 UTF-16 units, so a length taken from the units would cut the text short.
    const char16_t wide[] = u"\u00e9t\u00e9 \u20ac";
    EXPECT_EQ(0u, PDS_DMPluginBase_setConstValueStatus(x, 200, wide, PLANG_TO_END, 1));
    EXPECT_EQ("\xc3\xa9t\xc3\xa9 \xe2\x82\xac", value(x)); // the full UTF-8 length, 9 bytes
    EXPECT_EQ(0, x->valueBorrowed);
    EXPECT_EQ(200u, metest::status(t, "./X", PDS_ME_PROP_VALUE));
    again();
    // The node borrows this pointer and makes no copy, so the text must outlive the node; hence
    // static.
    static const char kConst[] = "constant";
    EXPECT_EQ(0u, PDS_DMPluginBase_setConstValueStatus(x, 201, kConst, PLANG_TO_END, 0));
    EXPECT_EQ("constant", value(x));
    EXPECT_EQ(1, x->valueBorrowed);
    EXPECT_EQ(201u, metest::status(t, "./X", PDS_ME_PROP_VALUE));
    // Only 1 becomes "true"; the other nonzero value, 2, gives "false".
    for (uint32_t v : {1u, 0u, 2u}) {
        again();
        EXPECT_EQ(0u, PDS_DMPluginBase_setBooleanStatus(x, 200, v));
        EXPECT_EQ(v == 1 ? "true" : "false", value(x));
    }
    again();
    const uint8_t bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(0u, PDS_DMPluginBase_setCharValue(x, 200, bytes, 3));
    // The length is given explicitly because a string built from the literal alone would stop at
    // the zero byte.
    EXPECT_EQ(std::string("a\0b", 3), value(x));
    EXPECT_EQ(0, x->valueBorrowed);
    again();
    // The length 2 counts UTF-16 units: the first two letters become 3 bytes of UTF-8.
    EXPECT_EQ(0u, PDS_DMPluginBase_setWideCharValue(x, 202, reinterpret_cast<const PLang_UChar *>(wide), 2));
    EXPECT_EQ("\xc3\xa9t", value(x));
    EXPECT_EQ(202u, metest::status(t, "./X", PDS_ME_PROP_VALUE));
    PLang_UString uri = nullptr;
    EXPECT_EQ(0u, PDS_DMPluginBase_getNodeURI(x, &uri));
    EXPECT_EQ("./X", text(uri));
    PDS_IMENode_destroyNode(t);
}

TEST_F(PluginBase, RenameNodeMovesTheRegistryFolder)
{
    PPMS_IRegistrySvc *reg = nullptr;
    ASSERT_EQ(0u, PPMS_IRegistrySvc_createIns(&reg));
    ASSERT_EQ(0u, storeValue(reg, u"DM/ACC/acc1", 1, u"x"));
    // Folder a holds no value of its own, just the folder b below it, for the second rename.
    ASSERT_EQ(0u, storeValue(reg, u"DM/ONLYSUB/a/b", 2, u"y"));
    PDS_DMPluginBase b{};
    b.registry = reg;
    auto name = [](const char *s) { return reinterpret_cast<const PLang_Char *>(s); };
    // Without a new name the call succeeds and changes nothing; acc1 is still there for the rename
    // that follows.
    EXPECT_EQ(0u, PDS_DMPluginBase_renameNode(&b, units(u"DM/ACC/acc1"), nullptr));
    EXPECT_EQ(1u, PDS_DMPluginBase_renameNode(&b, units(u"DM/ACC/none"), name("acc9")));
    EXPECT_EQ(0u, PDS_DMPluginBase_renameNode(&b, units(u"DM/ACC/acc1"), name("acc2")));
    // A folder holding only folders below it moves too.
    EXPECT_EQ(0u, PDS_DMPluginBase_renameNode(&b, units(u"DM/ONLYSUB/a"), name("c")));
    char *db = nullptr;
    ASSERT_EQ(0u, PPMS_IRegistrySvc_getDbPath(&db));
    // Reads the table straight from the database file, so the check does not rest on the registry
    // service's own view. Columns come out separated by "|", as in "DM/ACC/acc2|1".
    std::string rows = dmtest::sqliteCli(db, "'SELECT path, keyId FROM registry_table ORDER BY path'");
    free(db);
    EXPECT_NE(std::string::npos, rows.find("DM/ACC/acc2|1")) << rows;
    EXPECT_NE(std::string::npos, rows.find("DM/ONLYSUB/c/b|2")) << rows;
    // The old paths must be gone as well, which tells a move from a copy.
    EXPECT_EQ(std::string::npos, rows.find("acc1")) << rows;
    EXPECT_EQ(std::string::npos, rows.find("ONLYSUB/a")) << rows;
    PPMS_IRegistrySvc_destroyIns(reg);
}

} // namespace
