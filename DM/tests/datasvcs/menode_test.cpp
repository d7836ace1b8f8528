// Management-tree nodes: tree building and URIs, statuses and the pending
// bits, the plug-in iteration over both child lists, and a deep destroy on
// a small stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "PDS_DMUtilNode.h"
#include "PDS_IMENode.h"
#include "syncml_dump.hpp"
#include "syncml_test_util.hpp"

using namespace syncml_test;

namespace {

// Returns the existing node when the parent already has a child of that name. A failed add is
// reported without stopping the test, and the result may then be null.
PDS_IMENode *child(PDS_IMENode *parent, const char16_t *name)
{
    PDS_IMENode *c = nullptr;
    EXPECT_EQ(0u, PDS_IMENode_addChildNode(parent, u(name), &c));
    return c;
}

// Makes a node without a parent, whose URI equals its name. Destroying it takes its whole child
// tree along, but not nodes in an attached list.
PDS_IMENode *root(const char16_t *name)
{
    PDS_IMENode *r = nullptr;
    EXPECT_EQ(0u, PDS_MENode_createNode(u(name), &r));
    return r;
}

TEST(MENode, GetTreeBuildsTheUriChain)
{
    PDS_IMENode *r = nullptr, *leaf = nullptr;
    ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"./DevInfo/Mod"), &r, &leaf));
    EXPECT_EQ(".", utf8(r->name));
    EXPECT_EQ(".", utf8(r->uri));
    PDS_IMENode *mid = nullptr;
    // The path has three segments, so the root's first child is the middle node, DevInfo.
    ASSERT_EQ(0u, PDS_IMENode_getChildByIndex(r, 0, &mid));
    EXPECT_EQ("./DevInfo", utf8(mid->uri));
    EXPECT_EQ("Mod", utf8(leaf->name));
    EXPECT_EQ("./DevInfo/Mod", utf8(leaf->uri));
    EXPECT_EQ(mid, leaf->parent);
    PDS_IMENode_destroyNode(r);
    // Cleared so that the null check below cannot be confused by the tree just destroyed.
    r = leaf = nullptr;
    // A path that does not start at "." is refused, and no partial tree is handed back.
    EXPECT_EQ(PDS_ME_E_NULL, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"DevInfo"), &r, &leaf));
    EXPECT_EQ(nullptr, r);
}

// Names, URIs and parents of the tree in child order.
std::string shape(PDS_IMENode *n)
{
    // A root "." with one child "A" gives ".@.^{A@./A^.{}}". Nesting and order are part of the
    // text, so equal strings mean equal trees in names, URIs, parents and child order.
    std::string out = utf8(n->name) + "@" + utf8(n->uri) + "^" + (n->parent != nullptr ? utf8(n->parent->uri) : "") + "{";
    PDS_IMENode *c = nullptr;
    // Either an error status or a null child ends the walk, so the index may run one past the last
    // child.
    for (uint32_t i = 0; PDS_IMENode_getChildByIndex(n, i, &c) == 0 && c != nullptr; ++i)
        out += shape(c);
    return out + "}";
}

// Exact, case-sensitive search among the direct children; null when there is no match. It does the
// duplicate check that PDS_IMENode_addNewChildNode leaves to its caller.
PDS_IMENode *named(PDS_IMENode *parent, const std::string &name)
{
    PDS_IMENode *c = nullptr;
    for (uint32_t i = 0; PDS_IMENode_getChildByIndex(parent, i, &c) == 0 && c != nullptr; ++i)
        if (utf8(c->name) == name)
            return c;
    return nullptr;
}

// The request-tree builder's entry, which skips the sibling scan and the
// measuring, makes the same nodes as addChildNode, in the same order.
TEST(MENode, NewChildNodeMatchesAddChildNode)
{
    // Shared prefixes make the loop meet both known and new nodes; "Other" comes back to
    // DevDetail/Ext after unrelated paths. The accented segment is three UTF-16 units but five
    // UTF-8 bytes, so a length counted in bytes would show up.
    const std::vector<std::vector<const char16_t *>> paths = {
        {u"DevInfo", u"Mod"},
        {u"DevInfo", u"Lang"},
        {u"DevDetail", u"Ext", u"Conf", u"Parameter"},
        {u"A"},
        {u"x", u"\u00e9t\u00e9", u"y"},
        {u"DevDetail", u"Ext", u"Other"},
    };
    PDS_IMENode *viaAdd = root(u"."), *viaNew = root(u".");
    for (const auto &path : paths) {
        PDS_IMENode *a = viaAdd, *b = viaNew;
        for (const char16_t *seg : path) {
            a = child(a, seg);
            // Looked up first because adding blindly would give the second tree two siblings of
            // the same name, where addChildNode returns the first one.
            PDS_IMENode *known = named(b, utf8(a->name));
            if (known == nullptr) {
                // The caller supplies both lengths, in 16-bit units without the terminator. For
                // DevInfo under "." they are 1 and 7; the child's URI is built from them, so a
                // wrong count would spoil it.
                uint32_t pl = 0;
                PLang_UString_length(b->uri, &pl);
                PLang_UString name = u(seg);
                uint32_t nl = static_cast<uint32_t>(std::char_traits<char16_t>::length(seg));
                ASSERT_EQ(0u, PDS_IMENode_addNewChildNode(b, pl, name, nl, &known));
            }
            // Both cursors move down together, so the next segment is added at the same place in
            // each tree.
            b = known;
        }
    }
    EXPECT_EQ(shape(viaAdd), shape(viaNew));
    PDS_IMENode *none = nullptr;
    EXPECT_EQ(PDS_ME_E_NULL, PDS_IMENode_addNewChildNode(nullptr, 0, u(u"n"), 1, &none)); // the name is freed
    PDS_IMENode_destroyNode(viaAdd);
    PDS_IMENode_destroyNode(viaNew);
}

// URIs short and long (kept with the node or on their own), made by every
// builder and replaced both ways, read back whole; the leak checker and
// AddressSanitizer see each freed once.
TEST(MENode, UrisOfEveryLengthSurviveBuildAndReplace)
{
    // The values are dense from 93 to 97. A child's URI is two units longer than its name, so the
    // name of 94 units gives a URI of 96 under ".", while the root made from the same name stays
    // at 94.
    const size_t lengths[] = {1, 2, 60, 93, 94, 95, 96, 97, 128, 400};
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        // The letters cycle through the alphabet, so cut or shifted text differs from the expected
        // one; a name of 60 units ends in 'h'.
        std::u16string name;
        for (size_t i = 0; i < len; ++i)
            name += static_cast<char16_t>(u'a' + i % 26);
        const std::u16string under = u"./" + name;
        PDS_IMENode *top = root(name.c_str());
        EXPECT_EQ(utf8(top->name), utf8(top->uri));
        PDS_IMENode *r = root(u"."), *viaAdd = child(r, name.c_str()), *viaNew = nullptr;
        PDS_IMENode *r2 = root(u".");
        // The 1 is the length of the parent's URI, ".".
        ASSERT_EQ(0u, PDS_IMENode_addNewChildNode(r2, 1, u(name.c_str()), static_cast<uint32_t>(len), &viaNew));
        PDS_IMENode *treeRoot = nullptr, *leaf = nullptr;
        ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(under.c_str()), &treeRoot, &leaf));
        // Added before viaAdd's URI is replaced below, since a child's URI is built from its
        // parent's. For 400 units it is 803 long: "./", the name, "/" and the name again.
        PDS_IMENode *deeper = child(viaAdd, name.c_str());
        for (PDS_IMENode *n : {viaAdd, viaNew, leaf})
            EXPECT_EQ(utf8(reinterpret_cast<const PLang_UChar *>(under.c_str())), utf8(n->uri));
        EXPECT_EQ(utf8(reinterpret_cast<const PLang_UChar *>((under + u"/" + name).c_str())), utf8(deeper->uri));
        // Replaced by a short URI and a long one, and by its own text.
        const std::u16string shortUri = u"./s", longUri = u"./" + name + name;
        for (PDS_IMENode *n : {top, viaAdd, viaNew, leaf}) {
            // The argument is the node's own buffer, so the setter must not release the old text
            // before it has been copied.
            ASSERT_EQ(0u, PDS_IMENode_setNodeURI(n, n->uri));
            EXPECT_EQ(utf8(reinterpret_cast<const PLang_UChar *>(n == top ? name.c_str() : under.c_str())),
                      utf8(n->uri));
            // Going to three units and then to 2 + 2 * len takes each node through a shrinking and
            // a growing replacement; at 400 the long URI has 802 units.
            ASSERT_EQ(0u, PDS_IMENode_setNodeURI(n, reinterpret_cast<const PLang_UChar *>(shortUri.c_str())));
            EXPECT_EQ("./s", utf8(n->uri));
            ASSERT_EQ(0u, PDS_IMENode_setNodeURI(n, reinterpret_cast<const PLang_UChar *>(longUri.c_str())));
            EXPECT_EQ(utf8(reinterpret_cast<const PLang_UChar *>(longUri.c_str())), utf8(n->uri));
        }
        // Only the four roots are destroyed; viaAdd, viaNew, leaf and deeper go with the trees
        // they belong to.
        for (PDS_IMENode *n : {top, r, r2, treeRoot})
            PDS_IMENode_destroyNode(n);
    }
}

TEST(MENode, ExistingChildIsReturnedAndCaseMatters)
{
    PDS_IMENode *r = root(u".");
    PDS_IMENode *a = child(r, u"Acc");
    // A marker that could not come from the name: a newly built node would read "./Acc", so
    // finding "./kept" later proves that the node was returned untouched.
    PDS_IMENode_setNodeURI(a, reinterpret_cast<const PLang_UChar *>(u"./kept"));
    EXPECT_EQ(a, child(r, u"Acc")); // the second name is freed (leak checker)
    EXPECT_EQ("./kept", utf8(a->uri));
    PDS_IMENode *b = child(r, u"acc");
    EXPECT_NE(a, b);
    uint32_t n = 0;
    PDS_IMENode_getChildCount(r, &n);
    // Two, not three: asking for "Acc" again added nothing, while "acc" did.
    EXPECT_EQ(2u, n);
    EXPECT_EQ(1, PDS_IMENode_hasChild(r));
    EXPECT_EQ(0, PDS_IMENode_hasChild(a));
    PDS_IMENode_destroyNode(r);
}

TEST(MENode, StatusesFillOnlyPendingSlotsRecursively)
{
    PDS_IMENode *r = root(u".");
    PDS_IMENode *c = child(r, u"c");
    PDS_IMENode *g = child(c, u"g");
    PDS_IMENode *att = root(u"att");
    // Puts att in c's attached list, the second list that the recursive call has to follow besides
    // the children.
    PUtil_ArrayList_createArrayList(4, nullptr, nullptr, &c->attached);
    PUtil_ArrayList_add(c->attached, att);
    // 0x101 sets bits 0 and 8, so slots 0 and 8 are pending on every node.
    for (PDS_IMENode *n : {r, c, g, att})
        PDS_IMENode_setPropertyFlags(n, 0x101);
    // Flags are added to those already set: g keeps bits 0 and 8 and gains the type bit, which is
    // slot 6. Bit 16 has no slot and must be gone after the status call.
    PDS_IMENode_setPropertyFlags(g, PDS_ME_PROP_TYPE | 0x10000);
    // Asks for bits 0 to 9, but only pending ones take the 404. The last argument makes the call
    // recursive, so it reaches g and att from r.
    ASSERT_EQ(0u, PDS_IMENode_setCommandStatus(r, 0x3ff, 404, 1));
    for (PDS_IMENode *n : {r, c, g, att}) {
        uint32_t *all = nullptr;
        PDS_IMENode_getAllStatus(n, &all);
        ASSERT_NE(nullptr, all);
        for (int i = 0; i < PDS_ME_STATUS_SLOTS; ++i)
            EXPECT_EQ(i == 0 || i == 8 || (n == g && i == 6) ? 404u : 0u, all[i]) << utf8(n->name) << " slot " << i;
        EXPECT_EQ(0u, n->propertyFlags) << "pending bits cleared, high bits dropped";
    }
    // A bit no longer pending keeps its first status.
    PDS_IMENode_setCommandStatus(r, PDS_ME_PROP_VALUE, 500, 0);
    // 7 is a value no call here stores, so it shows whether the getter wrote anything.
    uint32_t st = 7;
    PDS_IMENode_getCommandStatus(r, PDS_ME_PROP_VALUE, &st);
    EXPECT_EQ(404u, st);
    // The exists flag has no status slot, so the getter succeeds without touching the output.
    st = 7;
    PDS_IMENode_getCommandStatus(r, PDS_ME_PROP_EXISTS, &st);
    EXPECT_EQ(7u, st);
    uint32_t found = 0;
    EXPECT_EQ(0u, PDS_IMENode_checkCommandStatus(r, &found));
    EXPECT_EQ(1u, found);
    PDS_IMENode_removeTempCmd(g, 0x100);
    PDS_IMENode_destroyNode(r);
    PDS_IMENode_destroyNode(att); // attached nodes are not freed with the node
}

// Every pair of pending and asked bits over the slots and one bit beyond:
// the slots set and the bits left pending are those of a slot-by-slot walk,
// and each single bit (and a few that are not) reads back its slot.
TEST(MENode, StatusSlotsByEveryBitPattern)
{
    // Covers the slot bits and one more, so patterns with a bit that has no slot are included.
    const uint32_t kSpan = 1u << (PDS_ME_STATUS_SLOTS + 1);
    // The strides of 7 and 5 sample the patterns to keep the run short; not every pair is visited.
    for (uint32_t pending = 0; pending < kSpan; pending += 7)
        for (uint32_t asked = 0; asked < kSpan; asked += 5) {
            PDS_IMENode *n = root(u".");
            PDS_IMENode_setPropertyFlags(n, pending);
            // The slots are read directly below, so they must exist even when asked and pending
            // share no bit.
            ASSERT_EQ(0u, PDS_IMENode_setCommandStatus(n, 0, 0, 0)); // the slots, all 0
            PDS_IMENode_setPropertyFlags(n, pending);
            ASSERT_EQ(0u, PDS_IMENode_setCommandStatus(n, asked, 207, 0));
            // With pending 7 and asked 5, slots 0 and 2 become 207, slot 1 stays 0, and bit 1,
            // value 2, is left pending.
            for (uint32_t i = 0; i < PDS_ME_STATUS_SLOTS; ++i)
                EXPECT_EQ((asked & pending & (1u << i)) != 0 ? 207u : 0u, n->statuses[i]) << pending << " " << asked;
            // Only the low 16 bits of the flags are kept.
            EXPECT_EQ((pending & ~asked) & 0xFFFFu, n->propertyFlags) << pending << " " << asked;
            // Mixes single bits with 0, the combined masks 3 and 0x180, and bits beyond the slots.
            // 0x180 is bits 7 and 8 together, equals no single bit, and so must leave the output
            // alone.
            for (uint32_t bit : {0u, 1u, 2u, 3u, 1u << 8, 1u << 9, 1u << 10, 0x180u, 1u << 31}) {
                uint32_t got = 12345;
                ASSERT_EQ(0u, PDS_IMENode_getCommandStatus(n, bit, &got));
                uint32_t expected = 12345; // left as it was for anything but one of the nine bits
                for (uint32_t i = 0; i < 9; ++i)
                    if (bit == (1u << i))
                        expected = n->statuses[i];
                EXPECT_EQ(expected, got) << bit;
            }
            PDS_IMENode_destroyNode(n);
        }
}

TEST(MENode, PluginIterationSkipsAclOnlyAndWalksBothLists)
{
    PDS_IMENode *r = root(u".");
    // Creation order matters, because the expected sequence at the end follows it.
    PDS_IMENode *aclOnly = child(r, u"aclOnly");
    PDS_IMENode *deep = child(r, u"deep");
    PDS_IMENode *grand = child(deep, u"grand");
    PDS_IMENode *idle = child(r, u"idle");
    PDS_IMENode *value = child(r, u"value");
    PDS_IMENode *attIdle = root(u"attIdle");
    PDS_IMENode *attGet = root(u"attGet");
    PUtil_ArrayList_createArrayList(4, nullptr, nullptr, &r->attached);
    PUtil_ArrayList_add(r->attached, attIdle);
    PUtil_ArrayList_add(r->attached, attGet);
    PDS_IMENode_setPropertyFlags(aclOnly, PDS_ME_PROP_ACL);
    // deep itself gets no flag; it is visited only because its child has work pending.
    PDS_IMENode_setPropertyFlags(grand, PDS_ME_PROP_VALUE);
    PDS_IMENode_setPropertyFlags(value, PDS_ME_PROP_VALUE | PDS_ME_PROP_ACL);
    PDS_IMENode_setPropertyFlags(attGet, PDS_ME_PROP_FORMAT);
    (void)idle;

    std::vector<PDS_IMENode *> seen;
    PDS_IMENode *c = nullptr;
    // Init places the cursor on the first child that qualifies, Current reads it without moving,
    // and Next advances and returns the following one, or null at the end. The cursor is kept in
    // the node, so r can carry one iteration at a time.
    ASSERT_EQ(0u, PDS_IDMEngineNode_iterateChildInit(r));
    PDS_IDMEngineNode_iterateChildCurrent(r, &c);
    while (c != nullptr) {
        seen.push_back(c);
        PDS_IDMEngineNode_iterateChildNext(r, &c);
    }
    // Children come first and attached nodes after them. aclOnly drops out because the ACL bit
    // alone does not count, idle and attIdle because nothing is pending, while value stays since
    // it has a value request beside the ACL bit.
    EXPECT_EQ((std::vector<PDS_IMENode *>{deep, value, attGet}), seen);
    uint32_t n = 0;
    PDS_IDMEngineNode_getChildCount(r, &n);
    // The count ignores the filter: four children and two attached nodes.
    EXPECT_EQ(6u, n);
    PDS_IMENode_destroyNode(r);
    PDS_IMENode_destroyNode(attIdle);
    PDS_IMENode_destroyNode(attGet);
}

TEST(MEProp, SettersCopyAndReplace)
{
    PDS_IMENode *r = root(u"n");
    PDS_IMEProp *p = nullptr;
    ASSERT_EQ(0u, PDS_IMENode_getRTProperties(r, &p));
    const PLang_UChar *acl = reinterpret_cast<const PLang_UChar *>(u"Add=*&Get=*&Replace=*");
    // Set twice so that the second, shorter text must fully replace the first, which the property
    // has to release.
    EXPECT_EQ(0u, PDS_IMEProp_setACLProperty(p, acl));
    EXPECT_EQ(0u, PDS_IMEProp_setACLProperty(p, reinterpret_cast<const PLang_UChar *>(u"Get=*")));
    PLang_UString out = nullptr;
    // The string still belongs to the property, so it is read but not freed here.
    PDS_IMEProp_getACLProperty(p, &out);
    EXPECT_EQ("Get=*", utf8(out));
    EXPECT_EQ(PDS_ME_E_NULL, PDS_IMEProp_setVerNoProperty(p, nullptr));
    EXPECT_EQ(PDS_ME_E_NULL, PDS_IMEProp_getFormatProperty(nullptr, &out));
    // With 0 as the last argument the node takes over the malloc'ed buffer, so the test does not
    // free it.
    uint8_t *v = static_cast<uint8_t *>(malloc(2));
    PDS_IMENode_setNodeValue(r, v, 2, 0);
    // Static storage must not reach free; the 1 passed as the last argument tells the node that
    // the buffer is only lent.
    static uint8_t borrowed[1] = {1};
    PDS_IMENode_setNodeValue(r, borrowed, 1, 1); // frees v
    PDS_IMENode_destroyNode(r);
}

// Thread entry that takes over the tree, so the creating thread must not use it afterwards.
void *destroyDeep(void *arg)
{
    PDS_IMENode_destroyNode(static_cast<PDS_IMENode *>(arg));
    return nullptr;
}

TEST(MENode, DeepTreeIsDestroyedOnASmallStack)
{
    PDS_IMENode *r = root(u".");
    PDS_IMENode *cur = r;
    // Builds 2000 levels, each an "n" with a "side" leaf: 4001 nodes with the root. The side
    // branches make the destroy handle siblings as well as a plain chain.
    for (int i = 0; i < 2000; ++i) {
        cur = child(cur, u"n");
        child(cur, u"side");
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 32 KiB over 2000 levels is about 16 bytes a level, less than a call frame needs, so a
    // destroy that recursed once per level would overflow. The size must not fall below the
    // platform's minimum thread stack, or this call fails.
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 32 * 1024));
    pthread_t t;
    ASSERT_EQ(0, pthread_create(&t, &attr, destroyDeep, r));
    // The join makes the test wait until the whole tree has been destroyed.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DMUtilNode, AncestorNamesByTable)
{
    PDS_IMENode *r = nullptr, *leaf = nullptr;
    ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"./DMAcc/Srv/AppAddr"), &r, &leaf));
    PDS_IMENode *mid = leaf->parent;
    // One signature for all three getters lets the table pair each of them with a node, an
    // expected status and a name.
    typedef DM_Status (*Getter)(PDS_IDMEngineNode *, PLang_UString *);
    struct Row {
        Getter get;
        PDS_IMENode *node;
        DM_Status status;
        const char *name;
    } rows[] = {
        {PDS_DMUtil_getParentNodeName, leaf, 0, "Srv"},
        {PDS_DMUtil_getPParentNodeName, leaf, 0, "DMAcc"},
        {PDS_DMUtil_getPPParentNodeName, leaf, 0, "."},
        {PDS_DMUtil_getParentNodeName, mid, 0, "DMAcc"},
        {PDS_DMUtil_getPParentNodeName, mid, 0, "."},
        {PDS_DMUtil_getPPParentNodeName, mid, PDS_ME_E_NULL, nullptr},
        {PDS_DMUtil_getParentNodeName, r, PDS_ME_E_NULL, nullptr},
        {PDS_DMUtil_getParentNodeName, nullptr, PDS_ME_E_NULL, nullptr},
    };
    // From AppAddr one, two and three steps up give Srv, DMAcc and ".". From Srv the third step
    // leaves the tree, and the root has no parent at all, so both give PDS_ME_E_NULL, as does a
    // null node.
    for (const Row &row : rows) {
        PLang_UString name = nullptr;
        EXPECT_EQ(row.status, row.get(row.node, &name));
        // Rows that expect an error check only the status.
        if (row.name != nullptr) {
            EXPECT_EQ(row.name, utf8(name));
        }
    }
    // A null output pointer is refused even though the node has a parent.
    EXPECT_EQ(PDS_ME_E_NULL, PDS_DMUtil_getParentNodeName(leaf, nullptr));
    PDS_IMENode_destroyNode(r);
}

} // namespace
