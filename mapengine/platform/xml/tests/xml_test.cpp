/*
 * Checks the XML reader on text built in memory and on files written to a temporary directory.
 * Most tree shapes are compared as strings: ParseDump parses a document, lets Dump flatten the
 * nodes and frees them again. The other tests walk the node links directly, to cover the lookup
 * functions, the choice of file encoding, the depth bound and a very long sibling list. Units and
 * Text convert between engine strings and UTF-16 literals for all of them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "EngineEnv.h"
#include "VXml.h"

using namespace zmengine;

namespace {

// Fills the buffer directly with the whole length, which lets the large tests build strings of
// several million units.
CVString Units(const std::u16string& s) {
    CVString out;
    if (s.empty()) return out;
    unsigned short* p = out.GetBufferSetLength(static_cast<int>(s.size()));
    if (p) std::memcpy(p, s.data(), s.size() * 2);
    return out;
}

std::u16string Text(const CVString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(static_cast<const unsigned short*>(s)),
                          static_cast<size_t>(s.GetLength()));
}

// Each unit outside ASCII becomes "#", so two Chinese characters show as "##" in the expected
// trees.
std::string Ascii(const CVString& s) {
    std::string out;
    for (char16_t c : Text(s)) out += c < 0x80 ? char(c) : '#';
    return out;
}

// E:name{children}, A:name{value}, T:text, C:text; siblings joined by ",".
std::string Dump(const tag_XML_NodeInfo* n) {
    // Indexed by the node type's value, so the letters must keep the order of tag_XML_NodeType:
    // element, text, attribute, comment.
    static const char kType[] = "ETAC";
    std::string out;
    for (; n; n = n->next) {
        if (!out.empty()) out += ",";
        out += kType[n->type];
        out += ":" + Ascii(n->text);
        if (n->children) out += "{" + Dump(n->children) + "}";
    }
    return out;
}

std::string ParseDump(const std::u16string& doc) {
    CVString s = Units(doc);
    tag_XML_NodeInfo* root = xmlParseBuff(s);
    std::string d = root ? Dump(root) : "null";
    // Also reached with a null root, for which xmlFreeDoc does nothing.
    xmlFreeDoc(root);
    return d;
}

class XmlTest : public ::testing::Test {
protected:
    zmtest::EngineEnv m_env;
};

// Several rows pin down where a parse stops and what survives. In "<a><b></c></a><d/>" the wrong
// closing name ends it, so d never appears; "<a/b>" reads "/b" as an attribute name and stops for
// want of "=". Blanks between tags leave no node, and "&amp;" stays as written.
TEST_F(XmlTest, DocumentsBecomeTheseTrees) {
    const struct {
        const char16_t* doc;
        const char* tree;
    } cases[] = {
        {u"<?xml version=\"1.0\"?><a/>", "E:?xml{A:version{T:1.0}},E:a"},
        {u"<A><b>x</B></a>", "E:A{E:b{T:x}}"},
        {u"<a><b></c></a><d/>", "E:a{E:b}"},
        {u"<a x='1' y=two/>", "E:a{A:x{T:1},A:y{T:two}}"},
        {u"<a x/><b/>", "E:a{A:x}"},
        {u"<a>\n  <b/>\r\n\t</a>", "E:a{E:b}"},
        {u"<a>text  </a>", "E:a{T:text  }"},
        {u"<!-- hi --><a/>", "C: hi ,E:a"},
        {u"<!DOCTYPE wml PUBLIC \"x\"><wml/>", "C:DOCTYPE wml PUBLIC \"x\",E:wml"},
        {u"<a b=\"1\"/><c/>", "E:a{A:b{T:1}},E:c"},
        {u"<a>&amp;&#32;</a>", "E:a{T:&amp;&#32;}"},
        {u"<a><b>", "E:a{E:b}"},
        {u"<a x=\"open", "E:a{A:x}"},
        {u"<a><!-- open", "E:a"},
        {u"</a>", "null"},
        {u"   ", "null"},
        {u"", "null"},
        {u"<a/b>", "E:a{A:/b}"},
        {u"<a>\u5730\u56fe</a>", "E:a{T:##}"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDump(c.doc), c.tree) << std::string(c.doc, c.doc + 10);
}

TEST_F(XmlTest, BlankNodesAreEverythingButElements) {
    CVString s = Units(u"<a x=\"1\">t<!--c--></a>");
    tag_XML_NodeInfo* root = xmlParseBuff(s);
    ASSERT_TRUE(root);
    EXPECT_EQ(xmlIsBlankNode(root), 0);
    int blanks = 0;
    for (tag_XML_NodeInfo* n = root->children; n; n = n->next) blanks += xmlIsBlankNode(n);
    // The attribute x, the text t and the comment: all three are children of a, in document order.
    EXPECT_EQ(blanks, 3);
    EXPECT_EQ(xmlIsBlankNode(root->children->children), 1);
    EXPECT_EQ(xmlNodeListGetString(nullptr, root, 0), nullptr);
    xmlFreeDoc(root);
}

// The forward link of a gateway page, found as the HTTP client looks for it.
TEST_F(XmlTest, GatewayPageYieldsItsForwardLink) {
    CVString s = Units(
        u"<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"wml_1.1.xml\">\n"
        u"<wml><card id=\"c1\" onenterforward=\"http://gw.example/p?u=1&amp;x=2\">"
        u"<onevent type=\"onenterforward\"><go href=\"http://gw.example/next\"/></onevent>"
        u"<p>Loading</p></card></wml>");
    tag_XML_NodeInfo* root = xmlParseBuff(s);
    // The XML declaration and the document type are top-level nodes ahead of wml, so the root is
    // not the element wanted.
    tag_XML_NodeInfo* wml = root;
    while (wml && Ascii(wml->text) != "wml") wml = wml->next;
    ASSERT_TRUE(wml);
    tag_XML_NodeInfo* card = wml->children;
    ASSERT_TRUE(card);
    EXPECT_EQ(Ascii(card->text), "card");
    // The card's own attributes precede its child elements in the list, so the search meets the
    // attribute before it reaches onevent.
    CVString* fwd = xmlGetProp(root, card->children, reinterpret_cast<const unsigned short*>(u"onenterforward"));
    ASSERT_TRUE(fwd);
    EXPECT_EQ(Ascii(*fwd), "http://gw.example/p?u=1&amp;x=2");
    tag_XML_NodeInfo* onevent = card->children;
    // The type is tested too, because the card's attributes id and onenterforward are passed on
    // the way to the element.
    while (onevent && !(onevent->type == XML_NODE_ELEMENT && Ascii(onevent->text) == "onevent"))
        onevent = onevent->next;
    ASSERT_TRUE(onevent);
    tag_XML_NodeInfo* go = onevent->children;
    while (go && go->type != XML_NODE_ELEMENT) go = go->next;
    ASSERT_TRUE(go);
    CVString* href = xmlGetProp(root, go->children, reinterpret_cast<const unsigned short*>(u"href"));
    ASSERT_TRUE(href);
    EXPECT_EQ(Ascii(*href), "http://gw.example/next");
    // Lookups are case-sensitive, unlike the matching of closing tags.
    EXPECT_EQ(xmlGetProp(root, go->children, reinterpret_cast<const unsigned short*>(u"HREF")), nullptr);
    xmlFreeDoc(root);
}

TEST_F(XmlTest, FilesAreDecodedByMarkOrDeclaration) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zmxmlXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    const std::string src = dir + "/src.xml";
    // The octal escapes are the marks FF FE and EF BB BF. The last row declares an encoding that
    // DecodeFile does not search for, so it goes through code page 0.
    const struct {
        const char* name;
        const char* decl;
        const char* make;  // from $SRC (UTF-8) to $OUT
    } cases[] = {
        {"utf16 mark", "", "(printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE $SRC) > $OUT"},
        {"utf8 mark", "", "(printf '\\357\\273\\277'; cat $SRC) > $OUT"},
        {"utf8 declared", " encoding=\"UTF-8\"", "cp $SRC $OUT"},
        {"gbk", " encoding=\"GBK\"", "iconv -f UTF-8 -t GBK $SRC > $OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The stream lives in its own block so that the file is closed and complete before the
            // command reads it.
            std::ofstream f(src, std::ios::binary);
            f << "<?xml version=\"1.0\"" << c.decl << "?><a t=\"\xe5\x8c\x97\xe4\xba\xac\">\xe5\x9c\xb0\xe5\x9b\xbe</a>";
        }
        std::string cmd = c.make;
        for (auto [k, v] : {std::pair<std::string, std::string>{"$SRC", src}, {"$OUT", dir + "/f.xml"}})
            for (size_t at; (at = cmd.find(k)) != std::string::npos;) cmd.replace(at, k.size(), v);
        ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
        CVString path(("" + dir + "/f.xml").c_str());
        tag_XML_NodeInfo* root = xmlParseFile(path);
        ASSERT_TRUE(root);
        // The declaration is the root, so a is its next sibling; within a, the attribute t comes
        // first and the text second.
        tag_XML_NodeInfo* a = root->next;
        ASSERT_TRUE(a);
        EXPECT_EQ(Text(*xmlGetProp(root, a->children, reinterpret_cast<const unsigned short*>(u"t"))),
                  u"\u5317\u4eac");
        tag_XML_NodeInfo* t = a->children->next;
        ASSERT_TRUE(t);
        EXPECT_EQ(Text(t->text), u"\u5730\u56fe");
        xmlFreeDoc(root);
    }
    {
        // Opening the stream is enough to create a file of length 0, which xmlParseFile refuses
        // before it allocates.
        std::ofstream f(dir + "/empty.xml");
    }
    {
        // More units than an engine string holds: nothing is parsed.
        std::ofstream f(dir + "/big.xml");
        f << "<a>" << std::string(70000, 'x') << "</a>";
    }
    CVString big((dir + "/big.xml").c_str());
    EXPECT_EQ(xmlParseFile(big), nullptr);
    CVString empty((dir + "/empty.xml").c_str());
    EXPECT_EQ(xmlParseFile(empty), nullptr);
    CVString missing((dir + "/missing.xml").c_str());
    EXPECT_EQ(xmlParseFile(missing), nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(XmlTest, DeepDocumentStopsAtTheDepthBound) {
    std::u16string doc;
    // 200000 elements are opened and none closed. The 1025th is refused, so following the first
    // children from the root counts exactly 1024 nodes.
    for (int i = 0; i < 200000; ++i) doc += u"<a>";
    CVString s = Units(doc);
    tag_XML_NodeInfo* root = xmlParseBuff(s);
    int depth = 0;
    for (tag_XML_NodeInfo* n = root; n; n = n->children) depth++;
    EXPECT_EQ(depth, kXmlMaxDepth);
    xmlFreeDoc(root);
}

// Shows that appending does not walk the sibling list, which would take quadratic time here. The
// 1000001 elements stay below kXmlMaxNodes, which is 2097152.
TEST_F(XmlTest, MillionSiblingsParseAndFree) {
    std::u16string doc = u"<r>";
    for (int i = 0; i < 1000000; ++i) doc += u"<a/>";
    doc += u"</r>";
    CVString s = Units(doc);
    // 3 + 4 * 1000000 + 4 = 4000007 units; a string cut short would otherwise show up only as a
    // wrong count.
    ASSERT_EQ(s.GetLength(), static_cast<int>(doc.size()));
    tag_XML_NodeInfo* root = xmlParseBuff(s);
    ASSERT_TRUE(root);
    int n = 0;
    for (tag_XML_NodeInfo* c = root->children; c; c = c->next) n++;
    EXPECT_EQ(n, 1000000);
    xmlFreeDoc(root);
}

}  // namespace
