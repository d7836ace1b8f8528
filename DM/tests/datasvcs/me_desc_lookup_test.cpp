// The engine's lookup of a child description by name, held against the
// lookup it replaced (a hash map of name views for wide descriptions, a
// unit-by-unit walk for narrow ones) over a table of names near the
// children's own: equal, a prefix, longer, shorter, the same length with
// another last unit, empty and absent; and the engine's name comparison
// against the unit-by-unit one it replaced; and the descriptions kept with
// request nodes against the lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PDS_IMEInternal.hpp"

namespace {

const PLang_UChar *units(const std::u16string &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }

// The former name comparison and lookup, kept here as the reference.
bool formerSame(const PLang_UChar *a, const PLang_UChar *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

PDS_VP_DMDFNode *formerLookup(PDS_VP_DMDFNode *d, const PLang_UChar *name)
{
    if (d == nullptr || d->children == nullptr || pds_me::isBinding(d))
        return nullptr;
    size_t count = 0;
    while (d->children[count] != nullptr)
        ++count;
    if (count > 8) {
        std::unordered_map<std::u16string_view, PDS_VP_DMDFNode *> byName;
        PDS_VP_DMDFNode *dynamic = nullptr;
        for (size_t i = 0; i < count; ++i) {
            PDS_VP_DMDFNode *c = d->children[i];
            if (c->name != nullptr)
                byName.emplace(pds_me::view(c->name), c);
            if (c->scope == PDS_ME_SCOPE_DYNAMIC)
                dynamic = c;
        }
        auto found = byName.find(pds_me::view(name));
        return found != byName.end() ? found->second : dynamic;
    }
    PDS_VP_DMDFNode *dynamic = nullptr;
    for (PDS_VP_DMDFNode **c = d->children; *c != nullptr; ++c) {
        if (formerSame((*c)->name, name))
            return *c;
        if ((*c)->scope == PDS_ME_SCOPE_DYNAMIC)
            dynamic = *c;
    }
    return dynamic;
}

// A description with children of the given names ("\x01" for an unnamed
// child); a name starting with '*' is a Dynamic child of the rest.
struct Described {
    std::vector<std::u16string> names;
    std::vector<std::unique_ptr<PDS_VP_DMDFNode>> kids;
    std::vector<PDS_VP_DMDFNode *> array;
    PDS_VP_DMDFNode parent = {};

    explicit Described(const std::vector<std::u16string> &given)
    {
        names.reserve(given.size());
        for (const std::u16string &g : given) {
            auto k = std::make_unique<PDS_VP_DMDFNode>();
            std::u16string n = g;
            if (!n.empty() && n[0] == u'*') {
                k->scope = PDS_ME_SCOPE_DYNAMIC;
                n.erase(0, 1);
            }
            names.push_back(n);
            k->name = n == u"\x01" ? nullptr : const_cast<PLang_UChar *>(units(names.back()));
            kids.push_back(std::move(k));
        }
        for (auto &k : kids)
            array.push_back(k.get());
        array.push_back(nullptr);
        parent.children = array.data();
    }
};

std::vector<std::u16string> prefixed(const std::u16string &prefix, int count)
{
    std::vector<std::u16string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + static_cast<char16_t>(u'a' + i % 26) + std::u16string(i / 26, u'z'));
    return out;
}

TEST(ChildDescription, GivesTheFormerAnswersForNamesNearTheChildren)
{
    const std::u16string p = u"Parameterqwertyuiopasdfghjklzx";
    struct Case {
        const char *what;
        std::vector<std::u16string> children;
    } cases[] = {
        {"narrow", {p + u"a", p + u"b", p + u"c"}},
        {"narrow with a Dynamic child", {p + u"a", u"*" + p + u"d", p + u"b"}},
        {"narrow with unnamed, empty and repeated names", {u"\x01", u"", p + u"a", p + u"a", u"*x"}},
        {"eight", prefixed(p, 8)},
        {"nine", prefixed(p, 9)},
        {"wide with a Dynamic child last", [&] {
             auto v = prefixed(p, 40);
             v.push_back(u"*dyn");
             return v;
         }()},
        {"wide with unnamed, empty and repeated names", [&] {
             auto v = prefixed(p, 12);
             v.push_back(u"\x01");
             v.push_back(u"");
             v.push_back(p + u"b");
             v.push_back(u"*" + p + u"c");
             return v;
         }()},
        {"none", {}},
    };
    const std::u16string asked[] = {
        p + u"a", p + u"b", p + u"c", p + u"d",     // equal
        p, p.substr(0, 9), u"P",                      // prefixes
        p + u"aa", p + u"a" + u"\xffff",              // longer
        p.substr(0, p.size() - 1) + u"y",             // the same length, another last unit
        (p + u"a").substr(0, p.size()) + u"\x0100",   // a wide last unit
        u"", u"dyn", u"x", p + u"az", p + u"bz",
    };
    for (const Case &c : cases) {
        Described d(c.children), other({p + u"a", p + u"b"});
        PDS_IME me;
        for (int pass = 0; pass < 2; ++pass) { // the second from the kept index
            for (const std::u16string &a : asked) {
                EXPECT_EQ(formerLookup(&d.parent, units(a)), pds_me::childDescription(&me, &d.parent, units(a)))
                    << c.what << ": " << std::string(a.begin(), a.end());
                // Another description asked in between.
                EXPECT_EQ(formerLookup(&other.parent, units(a)), pds_me::childDescription(&me, &other.parent, units(a)))
                    << std::string(a.begin(), a.end());
            }
            EXPECT_EQ(formerLookup(&d.parent, nullptr), pds_me::childDescription(&me, &d.parent, nullptr))
                << c.what << ": absent name";
        }
    }
}

// What a Get found for a request node, kept with the node, is what the
// lookup gives, asked again, under another parent, from a node made
// elsewhere and, for other commands, never kept; a new epoch reads a
// description that changed in place afresh.
TEST(ChildDescription, KeptDescriptionsAnswerAsTheLookupDoes)
{
    const std::u16string p = u"Parameterqwertyuiopasdfghjklzx";
    Described narrow({p + u"a", u"*" + p + u"d", p + u"b", p + u"a"});
    Described wide([&] {
        auto v = prefixed(p, 12);
        v.push_back(u"*dyn");
        return v;
    }());
    Described other({p + u"b", p + u"c"});
    const std::u16string asked[] = {p + u"a", p + u"b", p + u"c", p + u"d", p, u"", u"x", p + u"aa", p + u"ba"};
    // Names the nodes take.
    auto taken = [](const std::u16string &s) {
        auto *t = static_cast<PLang_UChar *>(malloc((s.size() + 1) * sizeof(PLang_UChar)));
        memcpy(t, s.c_str(), (s.size() + 1) * sizeof(PLang_UChar));
        return t;
    };
    PDS_IMENode *root = nullptr;
    ASSERT_EQ(0u, PDS_MENode_createNode(taken(u"."), &root));
    std::vector<PDS_IMENode *> nodes;
    for (const std::u16string &a : asked) {
        PDS_IMENode *c = nullptr;
        ASSERT_EQ(0u, PDS_IMENode_addChildNode(root, taken(a), &c));
        nodes.push_back(c);
    }
    for (uint32_t type : {PDS_ME_CMD_GET, PDS_ME_CMD_REPLACE}) {
        PDS_IME me;
        me.cmdType = type;
        pds_me::newDescEpoch(&me);
        for (int pass = 0; pass < 3; ++pass) // the later ones from what was kept
            for (PDS_IMENode *c : nodes)
                for (Described *d : {&narrow, &wide, &other}) {
                    EXPECT_EQ(formerLookup(&d->parent, c->name), pds_me::childDescriptionOf(&me, &d->parent, c))
                        << type << " " << pass << ": " << pds_me::str(c->name).size();
                    // A node of the same name made elsewhere.
                    PDS_IMENode loose = {};
                    loose.name = c->name;
                    EXPECT_EQ(formerLookup(&d->parent, c->name), pds_me::childDescriptionOf(&me, &d->parent, &loose));
                }
        // Changed in place, as binding a plug-in or an Add may: the first of
        // the two children of one name is now the other one, and the Dynamic
        // child gives way to a named one. A command other than a Get sees it
        // at once; a Get in the next epoch.
        const PDS_IMENode *firstA = nodes[0];
        PDS_VP_DMDFNode *before = pds_me::childDescriptionOf(&me, &narrow.parent, nodes[0]);
        std::swap(narrow.array[0], narrow.array[3]);
        PDS_VP_DMDFNode *dynamic = narrow.array[1];
        narrow.array[1] = other.array[1];
        ASSERT_NE(before, formerLookup(&narrow.parent, firstA->name));
        if (type != PDS_ME_CMD_GET) {
            for (PDS_IMENode *c : nodes)
                EXPECT_EQ(formerLookup(&narrow.parent, c->name), pds_me::childDescriptionOf(&me, &narrow.parent, c))
                    << type << " same epoch: " << pds_me::str(c->name).size();
        }
        pds_me::newDescEpoch(&me);
        for (PDS_IMENode *c : nodes)
            EXPECT_EQ(formerLookup(&narrow.parent, c->name), pds_me::childDescriptionOf(&me, &narrow.parent, c))
                << type << " next epoch: " << pds_me::str(c->name).size();
        narrow.array[1] = dynamic;
        std::swap(narrow.array[0], narrow.array[3]);
    }
    PDS_IMENode_destroyNode(root);
}

TEST(ChildDescription, NamesCompareAsTheyDidUnitByUnit)
{
    const std::u16string p = u"Parameterqwertyuiopasdfghjklzx";
    const std::u16string names[] = {u"", u"P", u"Pa", u"Pb", p, p + u"a", p + u"b", p + u"aa", p + u"ab",
                                    p.substr(0, 9), p.substr(0, 10), u"\xffff", u"\x0100"};
    for (const std::u16string &a : names) {
        for (const std::u16string &b : names)
            EXPECT_EQ(formerSame(units(a), units(b)), pds_me::same(units(a), units(b)))
                << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
        EXPECT_FALSE(pds_me::same(units(a), nullptr));
        EXPECT_FALSE(pds_me::same(nullptr, units(a)));
    }
    EXPECT_FALSE(pds_me::same(nullptr, nullptr));
}

TEST(ChildDescription, ANarrowDescriptionThatGrowsIsReadAgain)
{
    const std::u16string a = u"Parameterone", b = u"Parametertwo", c = u"Parameterthree";
    PDS_VP_DMDFNode one = {}, two = {}, three = {}, parent = {};
    one.name = const_cast<PLang_UChar *>(units(a));
    two.name = const_cast<PLang_UChar *>(units(b));
    three.name = const_cast<PLang_UChar *>(units(c));
    PDS_VP_DMDFNode *array[4] = {&one, &two, nullptr, nullptr};
    parent.children = array;
    PDS_IME me;
    EXPECT_EQ(&two, pds_me::childDescription(&me, &parent, units(b)));
    EXPECT_EQ(nullptr, pds_me::childDescription(&me, &parent, units(c)));
    // Grown in place, as a plug-in adding a node may.
    array[2] = &three;
    EXPECT_EQ(&three, pds_me::childDescription(&me, &parent, units(c)));
    // A child replaced in place.
    array[0] = &three;
    EXPECT_EQ(&three, pds_me::childDescription(&me, &parent, units(c)));
    EXPECT_EQ(nullptr, pds_me::childDescription(&me, &parent, units(a)));
}

} // namespace
