// The DOM tree: the behaviour cases of data/dom/minidom_cases.py run on ours
// and compared with xml.dom.minidom (our documented departures and the
// checks minidom leaves out in their own table), then what minidom cannot
// show: defaults, read-only nodes, ownership and destruction.
#include <functional>
#include <map>

#include "PXML_DOM.h"
#include "writer_test_util.hpp"

namespace {

using writertest::u;
using Node = PXML_DOM_Node;

// Returns a malloc'd, zero-terminated copy of the text. Calls such as createElement and
// setAttribute take such a string over when they succeed; after a refusal it still belongs to the
// caller, which has to free it, as createNS does.
PLang_UChar *S(const std::string &s)
{
    writertest::U w = u(s);
    // One unit more than w.size() leaves room for the terminating zero. The memory comes from
    // malloc because the strings are released with free().
    auto *out = static_cast<PLang_UChar *>(malloc((w.size() + 1) * sizeof(PLang_UChar)));
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    return out;
}

std::string str(const PLang_UChar *s) { return xmltest::utf8(s); }

// Turns a status into the exception name the Python cases print, so that both sides can be
// compared as plain text.
std::string domError(DM_Status st)
{
    static const std::map<DM_Status, std::string> names = {
        {0, "ok"},
        {PXML_DOM_E_INDEX, "IndexSizeErr"},
        {PXML_DOM_E_HIERARCHY, "HierarchyRequestErr"},
        {PXML_DOM_E_WRONG_DOCUMENT, "WrongDocumentErr"},
        {PXML_DOM_E_INVALID_NAME, "InvalidCharacterErr"},
        {PXML_DOM_E_READ_ONLY, "NoModificationAllowedErr"},
        {PXML_DOM_E_NOT_FOUND, "NotFoundErr"},
        {PXML_DOM_E_NOT_SUPPORTED, "NotSupportedErr"},
        {PXML_DOM_E_IN_USE, "InuseAttributeErr"},
        {PXML_DOM_E_NAMESPACE, "NamespaceErr"},
    };
    // A status outside the table becomes "status N", so an unexpected code shows its number in the
    // failure message.
    auto it = names.find(st);
    return it != names.end() ? it->second : "status " + std::to_string(st);
}

// One document for a case; destroyed with the case.
struct Doc {
    PXML_DOM_Implementation *impl = nullptr;
    Node *d = nullptr;
    // Builds the implementation and one document whose element is named by root. Initialisation
    // comes first, because no node can be created before it, as the last test of this file shows.
    explicit Doc(const char *root = "r")
    {
        PXML_DOM_initDOM();
        PLang_UChar *f = S("core"), *v = S("2.0");
        PXML_DOM_Implementation_createImplementation(f, v, nullptr, &impl);
        // The feature and version strings stay with the caller and are freed here, unlike the root
        // name given to createDocument below.
        free(f);
        free(v);
        EXPECT_EQ(0u, PXML_DOM_Implementation_createDocument(impl, nullptr, root != nullptr ? S(root) : nullptr,
                                                             nullptr, &d));
    }
    // Takes things down in the reverse order of creation. unInitDOM has to come last: the
    // document's ops point into the tables that the last unInitDOM drops.
    ~Doc()
    {
        PXML_DOM_NODE_OPS(d)->destroyNode(d);
        PXML_DOM_Implementation_destroyImplementation(impl);
        PXML_DOM_unInitDOM();
    }
    const PXML_DOM_DocumentOps *ops() const { return PXML_DOM_DOCUMENT_OPS(d); }
    // Asks the document on each call, so the result follows changes and is null once the document
    // element is removed.
    Node *root() const
    {
        Node *r = nullptr;
        ops()->getDocumentElement(d, &r);
        return r;
    }
    // The new element belongs to the document but hangs in no tree yet: the case either appends it
    // or destroys it itself.
    Node *el(const std::string &name)
    {
        Node *n = nullptr;
        EXPECT_EQ(0u, ops()->createElement(d, S(name), &n));
        return n;
    }
    // Both strings are copies made for the node, which takes them over.
    Node *elNS(const std::string &ns, const std::string &qname)
    {
        Node *n = nullptr;
        EXPECT_EQ(0u, ops()->createElementNS(d, S(ns), S(qname), &n));
        return n;
    }
    Node *text(const std::string &data)
    {
        Node *n = nullptr;
        EXPECT_EQ(0u, ops()->createTextNode(d, S(data), &n));
        return n;
    }
};

// Returns only the status; the node the call hands back is not needed. After success the parent
// holds the child, after a refusal the caller still does.
DM_Status append(Node *parent, Node *child)
{
    Node *out = nullptr;
    return PXML_DOM_NODE_OPS(parent)->appendChild(parent, child, &out);
}

// Frees a node that a refused call left with the caller.
std::string appendOrFree(Node *parent, Node *child)
{
    DM_Status st = append(parent, child);
    if (st != 0)
        PXML_DOM_NODE_OPS(child)->destroyNode(child);
    // An accepted child needs no release here, since it goes with the tree that took it.
    return domError(st);
}

// Lists the children in order, separated by commas, with "=value" after a text node. A text "ab"
// followed by an element e gives "#text=ab,e".
std::string names(Node *n)
{
    PXML_DOM_NodeList *l = nullptr;
    PXML_DOM_NODE_OPS(n)->getChildNodes(n, &l);
    uint32_t len = 0;
    PXML_DOM_NodeList_getLength(l, &len);
    std::string out;
    for (uint32_t i = 0; i < len; ++i) {
        Node *c = nullptr;
        PXML_DOM_NodeList_getItem(l, i, &c);
        out += (i ? "," : "") + str(c->name);
        if (c->type == PXML_DOM_TEXT)
            out += "=" + str(c->value);
    }
    // The list is an object of its own: destroying it leaves the children in the tree.
    PXML_DOM_NodeList_destroyNodeList(l);
    return out;
}

// Reads the length and destroys the list, so the caller must not use the list afterwards.
uint32_t count(PXML_DOM_NodeList *l)
{
    uint32_t n = 0;
    PXML_DOM_NodeList_getLength(l, &n);
    PXML_DOM_NodeList_destroyNodeList(l);
    return n;
}

// Tries one namespaced name in a fresh document and returns the outcome as text. A null ns is
// passed on as null, which is a different case from an empty string.
std::string createNS(bool attribute, const char *ns, const char *qname)
{
    Doc x;
    Node *n = nullptr;
    PLang_UChar *a = ns != nullptr ? S(ns) : nullptr, *b = S(qname);
    DM_Status st = attribute ? x.ops()->createAttributeNS(x.d, a, b, &n) : x.ops()->createElementNS(x.d, a, b, &n);
    if (st == 0) {
        // The node was put into no tree, so it is destroyed here, while its document still exists.
        // Its name strings go with it.
        PXML_DOM_NODE_OPS(n)->destroyNode(n);
    } else {
        // A refused call has not taken the strings over, so they are freed here.
        free(a);
        free(b);
    }
    return domError(st);
}

// A document r > (a > b, a, p:x, p:y in urn:1, q:x in urn:2).
void fillTree(Doc &x)
{
    // The second a is left empty, so the tag name a is found twice and b once, at different
    // depths. Only the last three elements carry namespace information.
    Node *r = x.root(), *a = x.el("a");
    append(r, a);
    append(a, x.el("b"));
    append(r, x.el("a"));
    append(r, x.elNS("urn:1", "p:x"));
    append(r, x.elNS("urn:1", "p:y"));
    append(r, x.elNS("urn:2", "q:x"));
}

using Case = std::function<std::string()>;

// Maps each case name to a function that returns its result as text. The names have to match those
// printed by minidom_cases.py. Each case builds its own Doc, so cases share no state and their
// order does not matter.
std::map<std::string, Case> ourCases()
{
    std::map<std::string, Case> c;
    // The document already has its element r when x is offered.
    c["second_element"] = [] {
        Doc x;
        return appendOrFree(x.d, x.el("x"));
    };
    c["text_under_document"] = [] {
        Doc x;
        return appendOrFree(x.d, x.text("t"));
    };
    // Appending a fragment moves its children, not the fragment itself. With w already in place
    // the children become w,x,y,z, and the fragment reports 0 for hasChildNodes.
    c["fragment_moves_in_order"] = [] {
        Doc x;
        Node *r = x.root(), *f = nullptr;
        append(r, x.el("w"));
        x.ops()->createDocumentFragment(x.d, &f);
        for (const char *n : {"x", "y", "z"})
            append(f, x.el(n));
        EXPECT_EQ(0u, append(r, f));
        std::string out = names(r) + "|" + std::to_string(PXML_DOM_NODE_OPS(f)->hasChildNodes(f));
        // The emptied fragment stays with the case. It is destroyed only after hasChildNodes has
        // read it.
        PXML_DOM_NODE_OPS(f)->destroyNode(f);
        return out;
    };
    // The node c goes under a and then under b without being removed in between. The second append
    // has to detach it from a, which gives "a,b||c".
    c["append_moves_from_old_parent"] = [] {
        Doc x;
        Node *r = x.root(), *a = x.el("a"), *b = x.el("b"), *cc = x.el("c");
        append(r, a);
        append(r, b);
        append(a, cc);
        append(b, cc);
        return names(r) + "|" + names(a) + "|" + names(b);
    };
    // Putting r under its own child would close a cycle. Plain append is used instead of
    // appendOrFree, because after the refusal r is still the document's element and must not be
    // destroyed here.
    c["append_ancestor"] = [] {
        Doc x;
        Node *r = x.root(), *a = x.el("a");
        append(r, a);
        return domError(append(a, r));
    };
    // The element x has no parent at all, and r has a different child, so the removal has a list
    // to search. After the refusal x is still the case's to destroy.
    c["remove_not_a_child"] = [] {
        Doc x;
        Node *r = x.root(), *e = x.el("x"), *out = nullptr;
        append(r, x.el("y"));
        std::string s = domError(PXML_DOM_NODE_OPS(r)->removeChild(r, e, &out));
        PXML_DOM_NODE_OPS(e)->destroyNode(e);
        return s;
    };
    c["element_prefix_without_namespace"] = [] { return createNS(false, nullptr, "p:a"); };
    c["element_xml_prefix_other_namespace"] = [] { return createNS(false, "urn:x", "xml:a"); };
    c["attribute_xmlns_without_namespace"] = [] { return createNS(true, nullptr, "xmlns"); };
    c["attribute_xmlns_other_namespace"] = [] { return createNS(true, "urn:x", "xmlns"); };
    // The four getters hand out pointers that the case does not free. They are copied into out
    // before destroyNode ends the node they came from. The result is "p:a|p|a|urn:x".
    c["element_namespace_parts"] = [] {
        Doc x;
        Node *e = x.elNS("urn:x", "p:a");
        const PXML_DOM_NodeOps *o = PXML_DOM_NODE_OPS(e);
        PXML_DOM_CStr name, prefix, local, ns;
        o->getNodeName(e, &name);
        o->getPrefix(e, &prefix);
        o->getLocalName(e, &local);
        o->getNamespaceURI(e, &ns);
        std::string out = str(name) + "|" + str(prefix) + "|" + str(local) + "|" + str(ns);
        o->destroyNode(e);
        return out;
    };
    // Splitting "abc" at 2 leaves "ab" and makes a new node "c" right behind it, before z:
    // "#text=ab,#text=c,z".
    c["split_text_at_last_unit"] = [] {
        Doc x;
        Node *t = x.text("abc"), *n = nullptr;
        append(x.root(), t);
        append(x.root(), x.el("z"));
        EXPECT_EQ(0u, PXML_DOM_CHARDATA_OPS(t)->splitText(t, 2, &n));
        return names(x.root());
    };
    // An offset equal to the length is allowed and gives an empty second node, so the result ends
    // in "|0".
    c["split_text_at_length"] = [] {
        Doc x;
        Node *t = x.text("abc"), *n = nullptr;
        append(x.root(), t);
        EXPECT_EQ(0u, PXML_DOM_CHARDATA_OPS(t)->splitText(t, 3, &n));
        // Starts at 9 so that a length that was not written cannot pass for 0.
        uint32_t len = 9;
        PXML_DOM_CHARDATA_OPS(n)->getLength(n, &len);
        Node *last = nullptr;
        PXML_DOM_NODE_OPS(x.root())->getLastChild(x.root(), &last);
        EXPECT_EQ(n, last);
        return names(x.root()) + "|" + std::to_string(len);
    };
    // Offset 4 lies one past the end of "abc" (3 is still allowed), so the split is refused and t,
    // which has no parent, is destroyed here.
    c["split_text_beyond_length"] = [] {
        Doc x;
        Node *t = x.text("abc"), *n = nullptr;
        std::string s = domError(PXML_DOM_CHARDATA_OPS(t)->splitText(t, 4, &n));
        PXML_DOM_NODE_OPS(t)->destroyNode(t);
        return s;
    };
    // Traced on "hello": substring (1,3) is "ell" and (3,99) is cut at the end to "lo". Inserting
    // "!" at 4 gives "hell!o", deleting one unit at 0 gives "ell!o", replacing two units at 1
    // gives "eXY!o", and deleting 99 units from 2 leaves "eX".
    c["character_data_edits"] = [] {
        Doc x;
        Node *t = x.text("hello");
        auto *o = PXML_DOM_CHARDATA_OPS(t);
        PLang_UChar *a = nullptr, *b = nullptr;
        o->subStringData(t, 1, 3, &a);
        o->subStringData(t, 3, 99, &b);
        std::string out = str(a) + "," + str(b);
        // subStringData returns new strings that the caller frees.
        free(a);
        free(b);
        // The edits are given temporaries that end with the statement, so no ownership passes
        // here, unlike with the strings made by S().
        o->insertData(t, 4, u("!").c_str());
        o->deleteData(t, 0, 1);
        o->replaceData(t, 1, 2, u("XY").c_str());
        out += "," + str(t->value);
        o->deleteData(t, 2, 99);
        out += "," + str(t->value);
        o->node.destroyNode(t);
        return out;
    };
    // Offset 3 lies beyond the two units of "ab". The call is refused as a whole, so there is no
    // string to free.
    c["substring_beyond_length"] = [] {
        Doc x;
        Node *t = x.text("ab");
        PLang_UChar *s = nullptr;
        std::string out = domError(PXML_DOM_CHARDATA_OPS(t)->subStringData(t, 3, 1, &s));
        PXML_DOM_NODE_OPS(t)->destroyNode(t);
        return out;
    };
    // The search from the root element looks only below it, yet finds the same two a elements as
    // the search from the document. The result is "2,2,1".
    c["tag_name_lists"] = [] {
        Doc x;
        fillTree(x);
        PXML_DOM_NodeList *l1 = nullptr, *l2 = nullptr, *l3 = nullptr;
        x.ops()->getElementsByTagName(x.d, u("a").c_str(), &l1);
        PXML_DOM_ELEMENT_OPS(x.root())->getElementsByTagName(x.root(), u("a").c_str(), &l2);
        x.ops()->getElementsByTagName(x.d, u("b").c_str(), &l3);
        return std::to_string(count(l1)) + "," + std::to_string(count(l2)) + "," + std::to_string(count(l3));
    };
    // In the tree of fillTree, local name x occurs in two namespaces (2), urn:1 holds two elements
    // (2), the two wildcards match the three namespaced elements (3), and urn:2 has no y (0).
    // minidom counts all seven elements for the wildcards.
    c["namespace_lists"] = [] {
        Doc x;
        fillTree(x);
        std::string out;
        for (auto q : {std::make_pair("*", "x"), std::make_pair("urn:1", "*"), std::make_pair("*", "*"),
                       std::make_pair("urn:2", "y")}) {
            PXML_DOM_NodeList *l = nullptr;
            x.ops()->getElementsByTagNameNS(x.d, u(q.first).c_str(), u(q.second).c_str(), &l);
            out += (out.empty() ? "" : ",") + std::to_string(count(l));
        }
        return out;
    };
    // The pairs in capitals check that letter case does not matter in a feature name.
    c["has_feature"] = [] {
        Doc x;
        std::string out;
        for (auto q : {std::make_pair("core", "2.0"), std::make_pair("CORE", "2.0"), std::make_pair("xml", "1.0"),
                       std::make_pair("XML", "1.0"), std::make_pair("core", "3.0")})
            out += std::string(out.empty() ? "" : ",") +
                   std::to_string(PXML_DOM_Implementation_hasFeature(x.impl, u(q.first).c_str(), u(q.second).c_str()));
        return out;
    };
    // The second value for x replaces the first instead of adding an attribute, so the count is 2
    // and the value 3. True and False are spelled as Python prints them.
    c["attributes_by_name"] = [] {
        Doc x;
        Node *e = x.root();
        auto *o = PXML_DOM_ELEMENT_OPS(e);
        o->setAttribute(e, S("x"), S("1"));
        o->setAttribute(e, S("y"), S("2"));
        o->setAttribute(e, S("x"), S("3"));
        uint32_t n = 0;
        PXML_DOM_NamedNodeMap_getLength(e, &n);
        PXML_DOM_CStr v = nullptr;
        o->getAttribute(e, u("x").c_str(), &v);
        return std::to_string(n) + "," + str(v) + "," + (o->hasAttribute(e, u("y").c_str()) ? "True" : "False") +
               "," + (o->hasAttribute(e, u("z").c_str()) ? "True" : "False");
    };
    // Sets the same prefixed name twice and asks whether the attribute node is still the same one.
    // Only the address of before is compared; the node is not read after the second call.
    c["set_attribute_ns_existing_prefixed"] = [] {
        Doc x;
        Node *e = x.root(), *before = nullptr, *after = nullptr;
        auto *o = PXML_DOM_ELEMENT_OPS(e);
        EXPECT_EQ(0u, o->setAttributeNS(e, S("urn:1"), S("p:a"), S("1")));
        o->getAttributeNodeNS(e, u("urn:1").c_str(), u("a").c_str(), &before);
        EXPECT_EQ(0u, o->setAttributeNS(e, S("urn:1"), S("p:a"), S("2")));
        o->getAttributeNodeNS(e, u("urn:1").c_str(), u("a").c_str(), &after);
        uint32_t n = 0;
        PXML_DOM_NamedNodeMap_getLength(e, &n);
        return std::string(before == after ? "same" : "replaced") + "," + std::to_string(n) + "," +
               str(after->value);
    };
    // Three texts in a row, the middle one blank, then an element and a last blank text. Ours
    // drops the blanks and joins the rest into "ab"; minidom joins all three and keeps the last
    // blank.
    c["normalize_white_space_text"] = [] {
        Doc x;
        Node *r = x.root();
        for (const char *s : {"a", "  ", "b"})
            append(r, x.text(s));
        append(r, x.el("e"));
        append(r, x.text(" "));
        EXPECT_EQ(0u, PXML_DOM_NODE_OPS(r)->normalize(r));
        return names(r);
    };
    // The list is made while there is no a element and is read again after one was added. Ours
    // searches on each call and goes from 0 to 1.
    c["node_list_follows_changes"] = [] {
        Doc x;
        PXML_DOM_NodeList *l = nullptr;
        x.ops()->getElementsByTagName(x.d, u("a").c_str(), &l);
        uint32_t before = 0, after = 0;
        PXML_DOM_NodeList_getLength(l, &before);
        append(x.root(), x.el("a"));
        PXML_DOM_NodeList_getLength(l, &after);
        PXML_DOM_NodeList_destroyNodeList(l);
        return std::to_string(before) + "," + std::to_string(after);
    };
    return c;
}

// The environment variable wins; the fallback is relative to the working directory.
std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

// Where ours and minidom differ on purpose: {ours, minidom}.
const std::map<std::string, std::pair<std::string, std::string>> kDifferences = {
    // Our documented departures.
    {"set_attribute_ns_existing_prefixed", {"replaced,1,2", "same,1,2"}}, // lookup by the whole qualified name
    {"normalize_white_space_text", {"#text=ab,e", "#text=a  b,e,#text= "}}, // white-space-only text dropped
    {"node_list_follows_changes", {"0,1", "0,0"}},                           // lists computed per call
    {"namespace_lists", {"2,2,3,0", "2,2,7,0"}}, // elements without namespace info never match
    // Checks that minidom leaves out.
    {"append_ancestor", {"HierarchyRequestErr", "ok"}},
    {"element_prefix_without_namespace", {"NamespaceErr", "ok"}},
    {"element_xml_prefix_other_namespace", {"NamespaceErr", "ok"}},
    {"attribute_xmlns_without_namespace", {"NamespaceErr", "ok"}},
    {"attribute_xmlns_other_namespace", {"NamespaceErr", "ok"}},
};

// Runs the Python cases once, then each of ours, and compares them by name.
TEST(PXMLDom, BehaviourCasesAgreeWithMinidomApartFromTheTabledDifferences)
{
    std::map<std::string, std::string> peer;
    std::istringstream in(xmltest::run("/usr/bin/python3 " + dataDir() + "/dom/minidom_cases.py").out);
    // Each line is a name, a space and the result. Only the first space divides, so a result may
    // hold spaces itself, such as "#text=a  b,e,#text= ".
    for (std::string l; std::getline(in, l);)
        peer[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    auto cases = ourCases();
    // Equal sizes here and the lookup of each name below together mean that both sides have the
    // same cases. A script that fails and prints nothing is caught here as well.
    ASSERT_EQ(cases.size(), peer.size());
    for (auto &[name, run] : cases) {
        ASSERT_TRUE(peer.count(name)) << name;
        std::string ours = run();
        auto diff = kDifferences.find(name);
        // A case without an entry has to agree with minidom. For one with an entry both results
        // are fixed, so a change on either side makes the test fail and the table cannot go stale.
        if (diff == kDifferences.end()) {
            EXPECT_EQ(peer[name], ours) << name;
        } else {
            EXPECT_EQ(diff->second.first, ours) << name;
            EXPECT_EQ(diff->second.second, peer[name]) << name;
        }
    }
}

TEST(PXMLDom, DocumentHoldsOneDocumentTypeAndRefusesOtherDocumentsNodes)
{
    // Two documents can live at once because initialisation is counted.
    Doc x, y;
    PXML_DOM_Node *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(0u, PXML_DOM_Implementation_createDocumentType(x.impl, S("r"), nullptr, S("r.dtd"), &t1));
    ASSERT_EQ(0u, PXML_DOM_Implementation_createDocumentType(x.impl, S("r"), nullptr, S("r.dtd"), &t2));
    // The owner is set by hand, so that both types count as nodes of x.d and the second is refused
    // for being a second document type, not for its owner.
    t1->ownerDocument = x.d;
    t2->ownerDocument = x.d;
    EXPECT_EQ(0u, append(x.d, t1));
    EXPECT_EQ(PXML_DOM_E_HIERARCHY, append(x.d, t2));
    PXML_DOM_NODE_OPS(t2)->destroyNode(t2);
    Node *doctype = nullptr;
    x.ops()->getDocType(x.d, &doctype);
    EXPECT_EQ(t1, doctype);
    // A node of another document, and a public id without system id.
    EXPECT_EQ("WrongDocumentErr", appendOrFree(x.root(), y.el("z")));
    // The refused call leaves both strings here, so they are held in variables to be freed. No
    // system id goes with the public id.
    PLang_UChar *pub = S("p"), *name = S("r");
    EXPECT_EQ(PXML_DOM_E_NULL, PXML_DOM_Implementation_createDocumentType(x.impl, name, pub, nullptr, &t2));
    free(pub);
    free(name);
    // A document type that already has a document.
    PLang_UChar *q = S("s");
    // t1 was appended to x.d above, so it cannot serve a new document. It stays with x.d and is
    // destroyed along with it.
    EXPECT_EQ(PXML_DOM_E_WRONG_DOCUMENT, PXML_DOM_Implementation_createDocument(x.impl, nullptr, q, t1, &t2));
    free(q);
}

TEST(PXMLDom, AFragmentThatDoesNotFitMovesNothingAndOnlyOwnAttributesAreRemoved)
{
    Doc x;
    Node *f = nullptr, *out = nullptr;
    x.ops()->createDocumentFragment(x.d, &f);
    append(f, x.el("second"));
    append(f, x.text("t"));
    // The document already has its element: nothing of the fragment moves.
    EXPECT_EQ(PXML_DOM_E_HIERARCHY, append(x.d, f));
    // Both children are still there and in order, so the whole fragment is checked before the
    // first child moves; the text alone would not fit either.
    EXPECT_EQ("second,#text=t", names(f));
    EXPECT_EQ("r", names(x.d));
    PXML_DOM_NODE_OPS(f)->destroyNode(f);
    // A namesake attribute of another element is not this element's to remove.
    Node *e = x.root(), *other = x.el("o"), *theirs = nullptr;
    append(e, other);
    PXML_DOM_ELEMENT_OPS(e)->setAttribute(e, S("k"), S("mine"));
    PXML_DOM_ELEMENT_OPS(other)->setAttribute(other, S("k"), S("theirs"));
    PXML_DOM_ELEMENT_OPS(other)->getAttributeNode(other, u("k").c_str(), &theirs);
    // Both attributes are called k, so a lookup by name alone would remove the wrong one. The
    // check has to compare the node itself.
    EXPECT_EQ(PXML_DOM_E_NOT_FOUND, PXML_DOM_ELEMENT_OPS(e)->removeAttributeNode(e, theirs, &out));
    EXPECT_EQ(1u, PXML_DOM_ELEMENT_OPS(e)->hasAttribute(e, u("k").c_str()));
}

TEST(PXMLDom, RemovingADefaultLeavesAnUnspecifiedCopyInPlace)
{
    Doc x;
    Node *e = x.root(), *attr = nullptr, *removed = nullptr, *now = nullptr;
    ASSERT_EQ(0u, x.ops()->createAttribute(x.d, S("mode"), &attr));
    attr->value = S("auto");
    // Clearing specified by hand turns the attribute into a default, with no DTD needed.
    reinterpret_cast<PXML_DOM_Attribute *>(attr)->specified = 0;
    ASSERT_EQ(0u, PXML_DOM_NamedNodeMap_setNamedItem(e, attr, nullptr));
    ASSERT_EQ(0u, PXML_DOM_NamedNodeMap_removeNamedItem(e, u("mode").c_str(), &removed));
    // The caller gets the very node that was set, and the element keeps a new one with the same
    // value, still marked as unspecified. The removed node has no owner any more and is the
    // caller's to destroy.
    EXPECT_EQ(attr, removed);
    PXML_DOM_NamedNodeMap_getNamedItem(e, u("mode").c_str(), &now);
    ASSERT_NE(nullptr, now);
    EXPECT_NE(removed, now);
    EXPECT_EQ("auto", str(now->value));
    EXPECT_EQ(0u, PXML_DOM_ATTRIBUTE_OPS(now)->getSpecified(now));
    EXPECT_EQ(nullptr, reinterpret_cast<PXML_DOM_Attribute *>(removed)->ownerElement);
    PXML_DOM_NODE_OPS(removed)->destroyNode(removed);
    // A specified attribute goes for good; one that is not there is not found.
    PXML_DOM_ELEMENT_OPS(e)->setAttribute(e, S("k"), S("v"));
    EXPECT_EQ(0u, PXML_DOM_ELEMENT_OPS(e)->removeAttribute(e, u("k").c_str()));
    EXPECT_EQ(0u, PXML_DOM_ELEMENT_OPS(e)->hasAttribute(e, u("k").c_str()));
    EXPECT_EQ(PXML_DOM_E_NOT_FOUND, PXML_DOM_ELEMENT_OPS(e)->removeAttribute(e, u("k").c_str()));
    // An attribute that already has an element, and the map of a non-element.
    Node *other = x.el("o");
    append(e, other);
    // The copy now still belongs to e, so another element may not take it.
    EXPECT_EQ(PXML_DOM_E_IN_USE, PXML_DOM_NamedNodeMap_setNamedItem(other, now, nullptr));
    uint32_t n = 0;
    Node *t = x.text("t");
    append(e, t);
    // The map functions take the element itself as the map, and a text node has no attributes to
    // offer.
    EXPECT_EQ(PXML_DOM_E_NOT_SUPPORTED, PXML_DOM_NamedNodeMap_getLength(t, &n));
}

TEST(PXMLDom, ReadOnlyNodesRefuseChanges)
{
    Doc x;
    Node *ref = nullptr, *out = nullptr;
    ASSERT_EQ(0u, x.ops()->createEntityReference(x.d, S("ent"), &ref));
    append(x.root(), ref);
    Node *t = x.text("a");
    // The refused text stays unattached and in the test's hands, so it can be reused for the next
    // checks.
    EXPECT_EQ(PXML_DOM_E_READ_ONLY, append(ref, t));
    // Access is set directly on the node; from here on both the character data edits and
    // setNodeValue have to refuse.
    t->access = PXML_DOM_READ_ONLY;
    EXPECT_EQ(PXML_DOM_E_READ_ONLY, PXML_DOM_CHARDATA_OPS(t)->deleteData(t, 0, 1));
    PLang_UChar *v = S("b");
    EXPECT_EQ(PXML_DOM_E_READ_ONLY, PXML_DOM_NODE_OPS(t)->setNodeValue(t, v));
    free(v);
    PXML_DOM_NODE_OPS(t)->destroyNode(t);
    // The reference has no children, and the answer expected here is PXML_DOM_E_NULL, not the
    // read-only code.
    EXPECT_EQ(PXML_DOM_E_NULL, PXML_DOM_NODE_OPS(ref)->removeChild(ref, x.root(), &out));
    // An entity name after '#', and one that is no name at all.
    PLang_UChar *bad = S("#1x");
    EXPECT_EQ(PXML_DOM_E_INVALID_NAME, x.ops()->createEntityReference(x.d, bad, &out));
    free(bad);
}

TEST(PXMLDom, GettersAndSettersOfTheCommonSlots)
{
    Doc x;
    Node *r = x.root(), *a = x.el("a"), *b = x.el("b"), *got = nullptr;
    append(r, a);
    append(r, b);
    // The table taken from a is used below for b, r, the document and n too: these common slots
    // work on the node they are given.
    const PXML_DOM_NodeOps *o = PXML_DOM_NODE_OPS(a);
    o->getPreviousSibling(a, &got);
    EXPECT_EQ(nullptr, got);
    o->getNextSibling(a, &got);
    EXPECT_EQ(b, got);
    o->getNextSibling(b, &got);
    EXPECT_EQ(nullptr, got);
    o->getFirstChild(r, &got);
    EXPECT_EQ(a, got);
    // got still holds a from the call before, so null shows that the getter wrote its result.
    o->getOwnerDocument(x.d, &got);
    EXPECT_EQ(nullptr, got);
    // An element stands for its own attribute map, which is why the NamedNodeMap calls in this
    // file are given elements.
    o->getAttributes(a, &got);
    EXPECT_EQ(a, got);
    EXPECT_EQ(PXML_DOM_E_NULL, o->getNodeName(a, nullptr));
    EXPECT_EQ(PXML_DOM_E_NOT_SUPPORTED, x.ops()->getElementByID(x.d, u("i").c_str(), &got));
    EXPECT_EQ(1u, o->isSupported(a, u("Core").c_str(), u("2.0").c_str()));
    // setPrefix on a namespaced element renames it.
    Node *n = x.elNS("urn:x", "p:e");
    ASSERT_EQ(0u, o->setPrefix(n, S("q")));
    EXPECT_EQ("q:e", str(n->name));
    PLang_UChar *xmlPrefix = S("xml");
    // The prefix xml is bound to its own namespace, and n is in urn:x. The refused string stays
    // here and is freed.
    EXPECT_EQ(PXML_DOM_E_NAMESPACE, o->setPrefix(n, xmlPrefix));
    free(xmlPrefix);
    PLang_UChar *p = S("q");
    // The element a was created without a namespace, so it can have no prefix.
    EXPECT_EQ(PXML_DOM_E_NAMESPACE, o->setPrefix(a, p));
    free(p);
    o->destroyNode(n);
    // Removing the document element clears it.
    EXPECT_EQ(0u, o->removeChild(x.d, r, &got));
    x.ops()->getDocumentElement(x.d, &got);
    EXPECT_EQ(nullptr, got);
    o->destroyNode(r);
}

TEST(PXMLDom, InitialisationIsCountedAndNeededForNodes)
{
    // Holds only if each earlier user of the DOM has balanced its initDOM with an unInitDOM, as
    // Doc does.
    ASSERT_EQ(nullptr, g_PXML_DOM_Vtables);
    PXML_DOM_Node *doc = nullptr;
    EXPECT_NE(0u, PXML_DOM_Document_createDocument(nullptr, &doc));
    PXML_DOM_initDOM();
    // The second call only raises the count: the tables survive the first unInitDOM below and go
    // with the second.
    PXML_DOM_initDOM();
    ASSERT_NE(nullptr, g_PXML_DOM_Constants);
    EXPECT_EQ("http://www.w3.org/2000/xmlns/", str(g_PXML_DOM_Constants->xmlnsNamespace));
    ASSERT_EQ(0u, PXML_DOM_Document_createDocument(nullptr, &doc));
    EXPECT_EQ(&g_PXML_DOM_Vtables->document->node, doc->ops);
    // The document goes before the tables that its ops point to.
    PXML_DOM_NODE_OPS(doc)->destroyNode(doc);
    PXML_DOM_unInitDOM();
    EXPECT_NE(nullptr, g_PXML_DOM_Vtables);
    PXML_DOM_unInitDOM();
    EXPECT_EQ(nullptr, g_PXML_DOM_Vtables);
}

} // namespace
