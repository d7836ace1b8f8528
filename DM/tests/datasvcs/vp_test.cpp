// The DDF reader on the fixtures and its edge cases, and the dispatch of a
// plug-in's commands into item lists and back into the tree.
#include <set>

#include "MHA_ILogger.h"
#include "PLang_UString.h"
#include "android/log.h"
#include "ddf_fixture.hpp"
#include "me_doubles.hpp"

using namespace ddftest;

namespace {

// Has no bounds check, so tests assert childCount before indexing.
PDS_VP_DMDFNode *child(PDS_VP_DMDFNode *n, size_t i) { return n->children[i]; }
// The children array ends with a null pointer. A leaf has no array at all and counts as 0.
size_t childCount(PDS_VP_DMDFNode *n)
{
    size_t c = 0;
    while (n->children != nullptr && n->children[c] != nullptr)
        ++c;
    return c;
}

// Shared by hook and logs(); hook ignores its context argument, so the lines need a global home.
std::vector<std::string> gLog;
void hook(int, const char *, const char *line, void *) { gLog.push_back(line); }

// Whether running f logs a line containing want.
template <typename F> bool logs(const std::string &want, F f)
{
    // Lines from an earlier call must go, or they could satisfy this search.
    gLog.clear();
    MHA_ILogger_createClientLoggers();
    androidhost_log_set_hook(hook, nullptr);
    f();
    // The hook comes off before the loggers are destroyed, so only lines written up to the end of
    // f are searched.
    androidhost_log_set_hook(nullptr, nullptr);
    MHA_ILogger_destroyClientLoggers();
    for (const std::string &l : gLog)
        if (l.find(want) != std::string::npos)
            return true;
    return false;
}

using VpReader = DdfTest;

TEST_F(VpReader, DevInfoFixtureBecomesTheDescriptorTree)
{
    PDS_VP_PluginDescriptor *d = nullptr;
    // An ASSERT inside the lambda leaves only the lambda, not the test, so the null check that
    // follows is what protects the later dereferences.
    EXPECT_TRUE(logs("PDS_VP_GetPluginDescriptor() returned with errorcode = 0",
                     [&] { ASSERT_EQ(0u, load("DevInfoPlugin.ddf", &d)); }));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0xFFu, d->supportedProperties);
    EXPECT_EQ(2u, d->servingMode);
    PDS_VP_DMDFNode *r = d->root;
    EXPECT_EQ("DevInfo", text(r->name));
    EXPECT_EQ(PDS_ME_CMD_GET, r->accessType);
    EXPECT_EQ(PDS_VP_FORMAT_NODE, r->format);
    EXPECT_EQ("Device information", text(r->title));
    EXPECT_EQ("org.example/1.0/DevInfo", text(r->type));
    ASSERT_EQ(5u, childCount(r));
    const char *names[] = {"DevId", "Man", "Mod", "Lang", "Ext"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(names[i], text(child(r, i)->name));
    PDS_VP_DMDFNode *devId = child(r, 0);
    // The entity reference does not split the description.
    EXPECT_EQ("Unique device id & more", text(devId->description));
    EXPECT_EQ(PDS_VP_FORMAT_CHR, devId->format);
    EXPECT_EQ("text/plain", text(devId->type));
    // A leaf's children pointer is null, not an empty array.
    EXPECT_EQ(nullptr, devId->children);
    PDS_VP_DMDFNode *lang = child(r, 3);
    // Access types are bits combined with OR, one for each command the node allows.
    EXPECT_EQ(PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, lang->accessType);
    EXPECT_EQ(PDS_VP_CASE_INSENSE, lang->caseSense);
    EXPECT_EQ(PDS_VP_OCC_ZERO_OR_ONE, child(r, 4)->occurrence);
    // An element without a type keeps a null pointer, not an empty string.
    EXPECT_EQ(nullptr, child(r, 4)->type);
    // Comes last because r, devId and lang were all reached through d.
    PDS_VP_DestroyPluginDescriptor(d);
}

TEST_F(VpReader, AccountFixtureHasANamelessDynamicNode)
{
    PDS_VP_PluginDescriptor *d = nullptr;
    ASSERT_EQ(0u, load("DMAcc.ddf", &d));
    ASSERT_EQ(1u, childCount(d->root));
    PDS_VP_DMDFNode *x = child(d->root, 0);
    // A null name marks a node whose name comes from the request tree; the dispatch tests below
    // match "./DMAcc/acc1" to this one.
    EXPECT_EQ(nullptr, x->name);
    EXPECT_EQ(PDS_VP_SCOPE_DYNAMIC, x->scope);
    EXPECT_EQ(PDS_ME_CMD_ADD | PDS_ME_CMD_DELETE | PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, x->accessType);
    EXPECT_EQ(PDS_VP_OCC_ZERO_OR_MORE, x->occurrence);
    EXPECT_EQ("An account", text(x->title));
    EXPECT_EQ("org.example/1.0/w7", text(x->type));
    ASSERT_EQ(3u, childCount(x));
    EXPECT_EQ("PortNbr", text(child(x, 2)->name));
    EXPECT_EQ(PDS_VP_FORMAT_INT, child(x, 2)->format);
    PDS_VP_DestroyPluginDescriptor(d);
}

TEST_F(VpReader, FormatAndOccurrenceCodes)
{
    PDS_VP_PluginDescriptor *d = nullptr;
    ASSERT_EQ(0u, load("Formats.ddf", &d));
    // Plain numbers pin the stored values themselves, so renumbering the constants would show up
    // here.
    struct Row {
        const char *name;
        uint32_t format, occurrence, scope;
    } rows[] = {
        {"Ratio", 255, 255, 0}, // float and OneOrN are 255, not the next codes
        {"Limit", 4, 4, 0},     // ZeroOrN's number is dropped
        {"Stamp", 9, 3, 255},
    };
    ASSERT_EQ(3u, childCount(d->root));
    for (size_t i = 0; i < 3; ++i) {
        PDS_VP_DMDFNode *n = child(d->root, i);
        EXPECT_EQ(rows[i].name, text(n->name));
        EXPECT_EQ(rows[i].format, n->format) << rows[i].name;
        EXPECT_EQ(rows[i].occurrence, n->occurrence) << rows[i].name;
        EXPECT_EQ(rows[i].scope, n->scope) << rows[i].name;
    }
    PDS_VP_DestroyPluginDescriptor(d);
}

TEST_F(VpReader, EdgeCasesOfTheFile)
{
    // Each row gives a file's text and the root it leaves. With two top-level nodes the later one,
    // B, ends up as root. A tree without any Node loads successfully but has a null root, whereas
    // input that ends early or is malformed fails.
    struct Row {
        const char *what;
        const char *contents; // null: no file
        bool ok;
        const char *rootName; // "-" for no root
    } rows[] = {
        {"missing file", nullptr, false, "-"},
        {"two top-level nodes", "<MgmtTree><Node><NodeName>A</NodeName></Node><Node><NodeName>B</NodeName></Node></MgmtTree>",
         true, "B"},
        {"ends inside Node", "<MgmtTree><Node><NodeName>A</NodeName><Node><NodeName>B</NodeName></Node>", false, "-"},
        {"ends inside DFProperties", "<MgmtTree><Node><NodeName>A</NodeName><DFProperties><Get/>", false, "-"},
        {"no Node at all", "<MgmtTree><VerDTD>1.2</VerDTD></MgmtTree>", true, "-"},
        {"not XML", "<MgmtTree><Node></Nod></MgmtTree>", false, "-"},
        {"last name text wins, unknown elements skipped",
         "<MgmtTree><Node><Whatever>x</Whatever><NodeName>A<!-- c -->B</NodeName></Node></MgmtTree>", true, "B"},
    };
    int i = 0;
    for (const Row &r : rows) {
        // Each row gets its own file name, so the row without contents asks for edge0.ddf, which
        // this loop never writes, and can't pick up another row's file.
        std::string name = "edge" + std::to_string(i++) + ".ddf";
        if (r.contents != nullptr)
            writeDdf(name, r.contents);
        PDS_VP_PluginDescriptor *d = nullptr;
        DM_Status st = load(name, &d);
        // Only success or failure is compared here; the exact error code is pinned for the missing
        // file alone.
        EXPECT_EQ(r.ok, st == 0) << r.what << " " << st;
        if (r.contents == nullptr) {
            EXPECT_EQ(PDS_VP_E_NO_DDF, st);
        }
        if (!r.ok) {
            // A failed load leaves the pointer null, so the caller has nothing to destroy and the
            // loop can move on.
            EXPECT_EQ(nullptr, d) << r.what;
            continue;
        }
        ASSERT_NE(nullptr, d) << r.what;
        EXPECT_EQ(r.rootName, d->root != nullptr ? text(d->root->name) : std::string("-")) << r.what;
        PDS_VP_DestroyPluginDescriptor(d);
    }
    // Null arguments give the general failure 1, and destroying a null descriptor is accepted.
    EXPECT_EQ(1u, PDS_VP_GetPluginDescriptor(nullptr, nullptr));
    PDS_VP_DestroyPluginDescriptor(nullptr);
}

TEST(VpElementTable, EveryNameHasABucketOfItsOwn)
{
    const char *names[] = {"Node", "NodeName", "DFProperties", "Add", "Copy", "Delete", "Exec", "Get", "Replace",
                           "b64", "bin", "bool", "chr", "int", "node", "null", "xml", "date", "time", "float",
                           "One", "ZeroOrOne", "ZeroOrMore", "OneOrMore", "ZeroOrN", "OneOrN", "Permanent",
                           "Dynamic", "CS", "CIS", "Description", "DFTitle", "MIME", "DDFName", "DefaultValue",
                           "RTProperties"};
    // insert() reports false in second when the bucket is already taken, which is how a collision
    // between two names is found. The 36 names must spread over buckets 0 to 38.
    std::set<uint32_t> buckets;
    for (const char *n : names) {
        uint32_t b = PDS_VP_elementBucket(units(u16(n)));
        EXPECT_LT(b, 39u);
        EXPECT_TRUE(buckets.insert(b).second) << n;
    }
    // Bucket 0 belongs to a real name, so 0 can't be read as "not found".
    EXPECT_EQ(0u, PDS_VP_elementBucket(units(u16("Copy"))));
}

// ---- dispatch ----

class VpDispatch : public DdfTest {
protected:
    void SetUp() override
    {
        DdfTest::SetUp();
        metest::reset();
    }
    // Descriptors and trees are freed here and not in the tests, so a test that stops at a failed
    // ASSERT still releases them. The base fixture's TearDown runs last, mirroring SetUp.
    void TearDown() override
    {
        for (PDS_VP_PluginDescriptor *d : descs)
            PDS_VP_DestroyPluginDescriptor(d);
        for (PDS_IMENode *t : trees)
            PDS_IMENode_destroyNode(t);
        DdfTest::TearDown();
    }
    // Returns the fixture's single base object, reset on each call. A loop thus starts every row
    // with clean flags, but a pointer from an earlier call then refers to the new state. Earlier
    // descriptors stay alive in descs until TearDown. EXPECT is used because ASSERT can't appear
    // in a function that returns a value.
    PDS_DMPluginBase *plugin(const std::string &file)
    {
        PDS_VP_PluginDescriptor *d = nullptr;
        EXPECT_EQ(0u, load(file, &d));
        descs.push_back(d);
        base = PDS_DMPluginBase{};
        base.descriptor = d;
        return &base;
    }
    // Each pair is a URI and the property bits requested on it. The fixture keeps the tree and
    // destroys it in TearDown, so tests must not.
    PDS_IMENode *tree(const std::vector<std::pair<std::string, uint32_t>> &leaves)
    {
        trees.push_back(metest::requestTree(leaves));
        return trees.back();
    }
    std::vector<PDS_VP_PluginDescriptor *> descs;
    std::vector<PDS_IMENode *> trees;
    PDS_DMPluginBase base{};
};

// Takes a pointer to member so that one helper reads any string property. A missing node or
// property block gives "-".
std::string prop(PDS_IMENode *n, PLang_UString PDS_IMEProp::*field)
{
    return n != nullptr && n->props != nullptr ? text(n->props->*field) : "-";
}

// The length comes from valueSize, not from a terminator. The node itself must not be null.
std::string value(PDS_IMENode *n) { return n->value != nullptr ? std::string(reinterpret_cast<char *>(n->value), n->valueSize) : "-"; }

// Shows the full round trip: HandleCommand turns the tree into an item list, the test plays the
// plug-in by filling in status and result, and HandleCommandComplete writes both back to the node.
TEST_F(VpDispatch, LeafGetIsServedAndItsResultStoredAsUtf8)
{
    PDS_DMPluginBase *p = plugin("DevInfoPlugin.ddf");
    PDS_IMENode *t = tree({{"./DevInfo/Man", PDS_ME_PROP_VALUE}});
    PDS_VP_PluginCommands *list = nullptr;
    // PDS_VP_SERVE_ITEMS is the answer that comes with a list for the plug-in to work through.
    ASSERT_EQ(PDS_VP_SERVE_ITEMS, PDS_VP_HandleCommand(p, PDS_ME_CMD_GET, metest::find(t, "./DevInfo"), &list));
    EXPECT_EQ(PDS_ME_CMD_GET, p->command);
    ASSERT_EQ(1u, list->count);
    EXPECT_EQ(PDS_VP_CMD_GET, list->commandType);
    EXPECT_EQ("./DevInfo/Man", text(list->items[0]->uri));
    EXPECT_EQ(PDS_VP_SCOPE_PERMANENT, list->items[0]->scope);
    list->items[0]->status = 200;
    // Six UTF-16 units become seven bytes, since the accented letter takes two in UTF-8; the value
    // is checked in that form below.
    std::u16string result = u"Qu\u00e9nor";
    PLang_UString_copy(units(result), PLANG_TO_END, &list->items[0]->result);
    EXPECT_EQ(0u, PDS_VP_HandleCommandComplete(p, list));
    PDS_IMENode *man = metest::find(t, "./DevInfo/Man");
    EXPECT_EQ("Qu\xc3\xa9nor", value(man));
    EXPECT_EQ(200u, metest::status(t, "./DevInfo/Man", PDS_ME_PROP_VALUE));
    EXPECT_EQ(1u, PDS_VP_HandleCommandComplete(nullptr, nullptr));
}

TEST_F(VpDispatch, GetPropertiesAreAnsweredFromTheDdf)
{
    PDS_DMPluginBase *p = plugin("DMAcc.ddf");
    // Title is requested along with three properties that can be answered, so one request shows
    // both outcomes on the same node.
    const uint32_t props = PDS_ME_PROP_FORMAT | PDS_ME_PROP_NAME | PDS_ME_PROP_TYPE | PDS_ME_PROP_TITLE;
    PDS_IMENode *t = tree({{"./DMAcc/acc1", props}, {"./DMAcc/acc1/PortNbr", props}, {"./DMAcc", PDS_ME_PROP_SIZE}});
    PDS_VP_PluginCommands *list = nullptr;
    // Nothing is left for the plug-in: properties only, and Size of an interior node.
    EXPECT_EQ(0u, PDS_VP_HandleCommand(p, PDS_ME_CMD_GET, metest::find(t, "./DMAcc"), &list));
    EXPECT_EQ(nullptr, list);
    PDS_IMENode *acc = metest::find(t, "./DMAcc/acc1"), *port = metest::find(t, "./DMAcc/acc1/PortNbr");
    EXPECT_EQ("node", prop(acc, &PDS_IMEProp::Format));
    EXPECT_EQ("acc1", prop(acc, &PDS_IMEProp::Name)); // dynamic: the tree's own name
    EXPECT_EQ("org.example/1.0/w7", prop(acc, &PDS_IMEProp::Type));
    EXPECT_EQ("int", prop(port, &PDS_IMEProp::Format));
    // PortNbr is named in the DDF, unlike acc1, whose DDF node has no name.
    EXPECT_EQ("PortNbr", prop(port, &PDS_IMEProp::Name));
    for (const char *uri : {"./DMAcc/acc1", "./DMAcc/acc1/PortNbr"}) {
        EXPECT_EQ(200u, metest::status(t, uri, PDS_ME_PROP_FORMAT)) << uri;
        EXPECT_EQ(200u, metest::status(t, uri, PDS_ME_PROP_NAME)) << uri;
        EXPECT_EQ(200u, metest::status(t, uri, PDS_ME_PROP_TYPE)) << uri;
        // The DMAcc.ddf node does have a title, as the reader test shows, yet asking for it as a
        // property is refused.
        EXPECT_EQ(406u, metest::status(t, uri, PDS_ME_PROP_TITLE)) << uri;
    }
    EXPECT_EQ(406u, metest::status(t, "./DMAcc", PDS_ME_PROP_SIZE));
    EXPECT_EQ(1, p->propertyRefused); // Title, not the interior Size
    EXPECT_EQ(1, p->propertyAnswerMode);
}

TEST_F(VpDispatch, SizeOfALeafComesFromTheServedValue)
{
    struct Row {
        uint32_t status;
        const char16_t *result;
        const char *size;
        uint32_t sizeStatus;
    } rows[] = {{200, u"", "0", 200}, {200, u"abc\u00e9", "5", 200}, {200, nullptr, "0", 200}, {404, nullptr, "-", 500},
                {404, u"x", "-", 500}};
    for (const Row &r : rows) {
        PDS_DMPluginBase *p = plugin("DevInfoPlugin.ddf");
        PDS_IMENode *t = tree({{"./DevInfo/Mod", PDS_ME_PROP_SIZE}});
        PDS_VP_PluginCommands *list = nullptr;
        ASSERT_EQ(PDS_VP_SERVE_ITEMS, PDS_VP_HandleCommand(p, PDS_ME_CMD_GET, metest::find(t, "./DevInfo"), &list));
        ASSERT_EQ(1u, list->count);
        // A Size request reaches the plug-in as an ordinary Get, because the size is worked out
        // from the value it returns.
        EXPECT_EQ(PDS_VP_CMD_GET, list->commandType);
        list->items[0]->status = r.status;
        // For the null rows the item's result is left as HandleCommand set it up.
        if (r.result != nullptr)
            PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(r.result), PLANG_TO_END, &list->items[0]->result);
        PDS_VP_HandleCommandComplete(p, list);
        PDS_IMENode *mod = metest::find(t, "./DevInfo/Mod");
        EXPECT_EQ(r.sizeStatus, metest::status(t, "./DevInfo/Mod", PDS_ME_PROP_SIZE)) << r.status;
        // Without a 200 there is no size to compare, so the "-" in the failing rows is only a
        // filler.
        if (r.sizeStatus == 200) {
            EXPECT_EQ(r.size, prop(mod, &PDS_IMEProp::Size)) << r.status;
        }
    }
}

TEST_F(VpDispatch, ExistenceChecksAndCommandTypes)
{
    // The list's type depends on the command and the requested bits together: Get with only the
    // existence bit becomes PDS_VP_CMD_EXISTS, while the value rows map command to command.
    struct Row {
        uint32_t command, bits, type;
    } rows[] = {
        {PDS_ME_CMD_GET, PDS_ME_PROP_EXISTS, PDS_VP_CMD_EXISTS}, {PDS_ME_CMD_REPLACE, PDS_ME_PROP_VALUE, PDS_VP_CMD_REPLACE},
        {PDS_ME_CMD_ADD, PDS_ME_PROP_VALUE, PDS_VP_CMD_ADD},     {PDS_ME_CMD_DELETE, PDS_ME_PROP_VALUE, PDS_VP_CMD_DELETE},
        {PDS_ME_CMD_EXEC, PDS_ME_PROP_VALUE, PDS_VP_CMD_EXEC},   {PDS_ME_CMD_COPY, PDS_ME_PROP_VALUE, PDS_VP_CMD_COPY},
    };
    for (const Row &r : rows) {
        PDS_DMPluginBase *p = plugin("DMAcc.ddf");
        PDS_IMENode *t = tree({{"./DMAcc/acc1/ServerID", r.bits}});
        PDS_VP_PluginCommands *list = nullptr;
        ASSERT_EQ(PDS_VP_SERVE_ITEMS, PDS_VP_HandleCommand(p, r.command, metest::find(t, "./DMAcc"), &list));
        ASSERT_EQ(1u, list->count);
        EXPECT_EQ(r.type, list->commandType) << r.command;
        // The scope is that of the leaf itself: ServerID is permanent even though it sits below
        // the dynamic acc1.
        EXPECT_EQ(PDS_VP_SCOPE_PERMANENT, list->items[0]->scope);
        // 201 is set by the test, so finding it in the node afterwards shows that the item's own
        // status was carried back.
        list->items[0]->status = 201;
        PDS_VP_HandleCommandComplete(p, list);
        PDS_IMENode *n = metest::find(t, "./DMAcc/acc1/ServerID");
        // The existence slot is the tenth, past what getCommandStatus reads.
        EXPECT_EQ(201u, r.bits == PDS_ME_PROP_EXISTS ? n->statuses[9] : metest::status(t, "./DMAcc/acc1/ServerID", r.bits))
            << r.command;
    }
}

TEST_F(VpDispatch, ReplaceOfNameIsServedOnlyOnDynamicNodes)
{
    PDS_DMPluginBase *p = plugin("DMAcc.ddf");
    // Two Name replacements in one request, one on a dynamic node and one on a permanent node
    // below it, so that the two can be told apart by their scope.
    PDS_IMENode *t = tree({{"./DMAcc/acc1", PDS_ME_PROP_NAME}, {"./DMAcc/acc1/Name", PDS_ME_PROP_NAME}});
    PDS_IMEProp *props = nullptr;
    // For a Replace the new value travels in the node's properties, so it has to be set before the
    // command is handled.
    for (const char *uri : {"./DMAcc/acc1", "./DMAcc/acc1/Name"}) {
        PDS_IMENode_getRTProperties(metest::find(t, uri), &props);
        PDS_IMEProp_setNameProperty(props, reinterpret_cast<const PLang_UChar *>(u"acc\u00e92"));
    }
    PDS_VP_PluginCommands *list = nullptr;
    ASSERT_EQ(PDS_VP_SERVE_ITEMS, PDS_VP_HandleCommand(p, PDS_ME_CMD_REPLACE, metest::find(t, "./DMAcc"), &list));
    // Only acc1 reaches the plug-in; the request on the permanent leaf is held back from the list.
    ASSERT_EQ(1u, list->count);
    EXPECT_EQ("./DMAcc/acc1", text(list->items[0]->uri));
    // The item's data is UTF-8 and is read here up to its terminator. The literal is split because
    // a hex escape takes in every hex digit that follows, so the 2 would otherwise become part of
    // \xa9.
    EXPECT_EQ("acc\xc3\xa9" "2", std::string(reinterpret_cast<char *>(list->items[0]->data)));
    list->items[0]->status = 200;
    PDS_VP_HandleCommandComplete(p, list);
    EXPECT_EQ(200u, metest::status(t, "./DMAcc/acc1", PDS_ME_PROP_NAME));
    // The permanent node is refused by the base when the engine is continued.
    EXPECT_EQ(406u, metest::status(t, "./DMAcc/acc1/Name", PDS_ME_PROP_NAME));
}

TEST_F(VpDispatch, AChildTheDdfDoesNotDescribeIsAnswered404)
{
    PDS_DMPluginBase *p = plugin("DevInfoPlugin.ddf");
    // Bogus stands between two described leaves and has a child of its own, which shows that the
    // walk refuses the whole branch and still goes on to Mod.
    PDS_IMENode *t = tree({{"./DevInfo/DevId", PDS_ME_PROP_VALUE},
                           {"./DevInfo/Bogus", PDS_ME_PROP_VALUE},
                           {"./DevInfo/Bogus/Deeper", PDS_ME_PROP_VALUE},
                           {"./DevInfo/Mod", PDS_ME_PROP_VALUE}});
    PDS_VP_PluginCommands *list = nullptr;
    ASSERT_EQ(PDS_VP_SERVE_ITEMS, PDS_VP_HandleCommand(p, PDS_ME_CMD_GET, metest::find(t, "./DevInfo"), &list));
    // Bogus is not served as its sibling DevId.
    ASSERT_EQ(2u, list->count);
    EXPECT_EQ("./DevInfo/DevId", text(list->items[0]->uri));
    EXPECT_EQ("./DevInfo/Mod", text(list->items[1]->uri));
    // Both 404s are in place as soon as HandleCommand returns, before the plug-in's results are
    // completed.
    EXPECT_EQ(404u, metest::status(t, "./DevInfo/Bogus", PDS_ME_PROP_VALUE));
    EXPECT_EQ(404u, metest::status(t, "./DevInfo/Bogus/Deeper", PDS_ME_PROP_VALUE));
    // Only the listed items are given a status, so the refused nodes play no part in completion.
    for (uint16_t i = 0; i < list->count; ++i)
        list->items[i]->status = 200;
    PDS_VP_HandleCommandComplete(p, list);
    EXPECT_EQ(200u, metest::status(t, "./DevInfo/Mod", PDS_ME_PROP_VALUE));
}

TEST_F(VpDispatch, WithoutARootOrDescriptorEveryCommandFails)
{
    // An empty tree loads without error but leaves the descriptor's root null, so plugin()
    // succeeds and the failure first appears at dispatch.
    writeDdf("Empty.ddf", "<MgmtTree/>");
    PDS_DMPluginBase *p = plugin("Empty.ddf");
    PDS_IMENode *t = tree({{"./DevInfo/DevId", PDS_ME_PROP_VALUE}});
    PDS_VP_PluginCommands *list = nullptr;
    EXPECT_TRUE(logs("PDS_VP_HandleNodes() pCurrentNodeDDF pointer is NULL", [&] {
        EXPECT_EQ(1u, PDS_VP_HandleCommand(p, PDS_ME_CMD_GET, metest::find(t, "./DevInfo"), &list));
    }));
    // On failure the list pointer stays null, so there is nothing to complete.
    EXPECT_EQ(nullptr, list);
    // Value-initialised, so its descriptor is null: the step before a missing root, with the same
    // result of 1.
    PDS_DMPluginBase none{};
    EXPECT_EQ(1u, PDS_VP_HandleCommand(&none, PDS_ME_CMD_GET, metest::find(t, "./DevInfo"), &list));
}

} // namespace
