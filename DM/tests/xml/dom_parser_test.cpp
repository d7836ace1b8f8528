// The DOM parser and writer: documents parsed and written back as compact
// XML keep their canonical form under xmllint; the WBXML paths, entity
// references, attribute order and the refusals.
#include "PXML_WBXML_PullParser.h"
#include "dom_test_util.hpp"
#include "wbxml_fixtures.hpp"
#include "wbxml_test_util.hpp"

namespace {

using domtest::Parsed;
using domtest::writeDom;
using wbxmltest::Bytes;
using namespace wbxmltest;

class PXMLDomParser : public xmltest::CharsetFixture {};

// Has line breaks and indentation between some elements and none between others. Canonical form
// keeps such white space, so the parser and the writer must neither drop nor add any.
const char kDdf[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MgmtTree><VerDTD>1.2</VerDTD><Man>Example</Man><Mod>M1</Mod>\n"
    "  <Node><NodeName>DevInfo</NodeName><DFProperties><AccessType><Get/></AccessType>"
    "<DFFormat><node/></DFFormat><Occurrence><One/></Occurrence><DFType><DDFName/></DFType></DFProperties>\n"
    "    <Node><NodeName>Lang</NodeName><DFProperties><AccessType><Get/><Replace/></AccessType>"
    "<DFFormat><chr/></DFFormat><DFType><MIME>text/plain</MIME></DFType></DFProperties></Node>\n"
    "  </Node>\n"
    "</MgmtTree>\n";

// The root uses the prefix b in b:attr before xmlns:b appears in the same tag, so prefixes can be
// resolved only once the whole tag has been read. The rest mixes a default namespace, escaped
// attribute values, a comment, a processing instruction and a CDATA section with markup
// characters.
const char kNamespaced[] =
    "<?xml version=\"1.0\"?>\n"
    "<a:root xmlns:a=\"urn:a\" xmlns=\"urn:default\" b:attr=\"x &amp; y\" xmlns:b=\"urn:b\">\n"
    "  <child plain=\"1\" a:q=\"&lt;q&gt;\">text &gt; more<!-- note --><?pi some data?></child>\n"
    "  <![CDATA[raw <cdata> & ]]><b:empty/>\n"
    "</a:root>\n";

TEST_F(PXMLDomParser, ParsedDocumentsWrittenAsCompactXmlKeepTheirCanonicalForm)
{
    const std::vector<std::pair<std::string, std::string>> fixtures = {
        {"syncml", xmltest::readFile(domtest::dataDir() + "/wbxml/dm12.xml")},
        {"metinf", xmltest::readFile(domtest::dataDir() + "/wbxml/metinf.xml")},
        {"ddf", kDdf},
        {"namespaced", kNamespaced},
    };
    xmltest::TempDir dir;
    // Each fixture runs in both modes with a new parser, so no state passes from one run to the
    // next; the files in the directory are simply overwritten in the second round.
    for (bool namespaces : {false, true}) {
        for (auto &[name, xml] : fixtures) {
            ASSERT_FALSE(xml.empty()) << name;
            Parsed p(1);
            // Without namespaces a prefix has no namespace, which a prefixed name needs.
            if (name == "namespaced" && !namespaces) {
                EXPECT_EQ(PXML_DOM_E_NAMESPACE, p.parse(xml, namespaces));
                continue;
            }
            ASSERT_EQ(0u, p.parse(xml, namespaces)) << name;
            // The second argument of writeDom selects the output: true gives compact XML, false
            // gives WBXML.
            domtest::Written w = writeDom(p.doc(), true);
            ASSERT_EQ(0u, w.status) << name;
            xmltest::writeFile(dir / (name + ".in.xml"), xml);
            xmltest::writeFile(dir / (name + ".out.xml"), w.bytes);
            std::string want = domtest::c14n(dir / (name + ".in.xml"));
            // Guards the comparison below: if canonicalization failed for both files, two empty
            // results would be equal and the test would pass without checking anything.
            ASSERT_GT(want.size(), 20u) << want;
            EXPECT_EQ(want, domtest::c14n(dir / (name + ".out.xml"))) << name << " namespaces " << namespaces
                                                                      << "\n" << w.bytes;
        }
    }
}

TEST_F(PXMLDomParser, NamespacedNodesCarryTheirParts)
{
    Parsed p(1);
    ASSERT_EQ(0u, p.parse(kNamespaced, true));
    PXML_DOM_Node *root = nullptr, *attr = nullptr;
    PXML_DOM_DOCUMENT_OPS(p.doc())->getDocumentElement(p.doc(), &root);
    auto *e = reinterpret_cast<PXML_DOM_Element *>(root);
    ASSERT_NE(nullptr, e->nsInfo);
    EXPECT_EQ("urn:a", xmltest::utf8(e->nsInfo->namespaceURI));
    EXPECT_EQ("root", xmltest::utf8(e->nsInfo->localName));
    // The lookup goes by namespace URI and local name, so the prefix b plays no part in it. The
    // value found is the unescaped text, "x & y" for the source "x &amp; y".
    PXML_DOM_ELEMENT_OPS(root)->getAttributeNodeNS(root, writertest::u("urn:b").c_str(), writertest::u("attr").c_str(),
                                                   &attr);
    ASSERT_NE(nullptr, attr);
    EXPECT_EQ("x & y", xmltest::utf8(attr->value));
    EXPECT_EQ(1u, PXML_DOM_ATTRIBUTE_OPS(attr)->getSpecified(attr));
}

TEST_F(PXMLDomParser, AttributesKeepTheirOrderAndCanonicalFormatSortsThem)
{
    Parsed p(1);
    ASSERT_EQ(0u, p.parse("<e x='1' y='2'/>"));
    // There is no doctype here, and the root element is the last child of the document.
    PXML_DOM_Node *root = p.doc()->lastChild;
    uint32_t n = 0;
    PXML_DOM_NamedNodeMap_getLength(root, &n);
    EXPECT_EQ(2u, n);
    // The search starts at 1 to step over the "<" of the XML declaration, so the comparison begins
    // at the root element.
    EXPECT_EQ("<e x=\"1\" y=\"2\"/>", writeDom(p.doc(), true).bytes.substr(writeDom(p.doc(), true).bytes.find('<', 1)));
    // From here on p holds a new document, so the root pointer taken from the first one must not
    // be used again.
    ASSERT_EQ(0u, p.parse("<e y='2' b:x='1' xmlns:b='urn:b' a='0'/>", true));
    // getParameter hands out the writer's own parameter block, so changing the format in place
    // takes effect without a call to set it back.
    auto canonical = [](PXML_StreamWriter *w) {
        void *prm = nullptr;
        w->ops->getParameter(w, &prm);
        static_cast<PXML_StreamWriter_Params *>(prm)->format = PXML_WRITER_FORMAT_CANONICAL;
    };
    // Sorted by local name: xmlns:b has the local name b.
    EXPECT_EQ("<e a=\"0\" xmlns:b=\"urn:b\" b:x=\"1\" y=\"2\"></e>", writeDom(p.doc(), true, canonical).bytes);
}

TEST_F(PXMLDomParser, EntityReferencesInTreesAndInOutput)
{
    // XML: a predefined reference becomes an entity-reference node over read-only text.
    Parsed x(1);
    ASSERT_EQ(0u, x.parse("<r>a&amp;b&#233;</r>"));
    PXML_DOM_Node *r = x.doc()->lastChild;
    std::vector<std::pair<uint32_t, std::string>> kids;
    // Siblings form a ring in which the last child points on to the first, so
    // lastChild->nextSibling is where the walk starts. The end test comes after the body so that
    // the last child is visited too; the loop needs a parent with at least one child.
    for (PXML_DOM_Node *c = r->lastChild->nextSibling;; c = c->nextSibling) {
        kids.emplace_back(c->type, xmltest::utf8(c->type == PXML_DOM_ENTITY_REFERENCE ? c->name : c->value));
        if (c->type == PXML_DOM_ENTITY_REFERENCE) {
            ASSERT_NE(nullptr, c->lastChild);
            EXPECT_EQ(PXML_DOM_READ_ONLY, c->lastChild->access);
            EXPECT_EQ("&", xmltest::utf8(c->lastChild->value));
        }
        if (c == r->lastChild)
            break;
    }
    // The character reference &#233; gives a text node of its own and is not joined to the "b"
    // before it. Unlike &amp; it leaves no reference node, so the writer puts out the plain UTF-8
    // character.
    std::vector<std::pair<uint32_t, std::string>> want = {
        {PXML_DOM_TEXT, "a"}, {PXML_DOM_ENTITY_REFERENCE, "amp"}, {PXML_DOM_TEXT, "b"}, {PXML_DOM_TEXT, "\xC3\xA9"}};
    EXPECT_EQ(want, kids);
    EXPECT_NE(std::string::npos, writeDom(x.doc(), true).bytes.find("<r>a&amp;b\xC3\xA9</r>"));

    // WBXML: the ENTITY token gives a marked text node, written as a decimal reference.
    Bytes b;
    b.header(0xFD3).u8({kSyncML | C, kData | C, 0x03}).str("x").u8({0x02}).mb(233).u8({0x01, 0x01});
    // The parsers in these tests are built with 1 for XML text and 2 for WBXML bytes.
    Parsed w(2);
    ASSERT_EQ(0u, w.parse(b.b));
    // The last child of the document is SyncML and its last child is Data. The character from the
    // ENTITY token is the last node in Data, after the text "x".
    PXML_DOM_Node *data = w.doc()->lastChild->lastChild;
    ASSERT_NE(nullptr, data);
    PXML_DOM_Node *marked = data->lastChild;
    // The value 1 in spare is the mark, and the node's text is the character itself, 0xE9 = 233.
    // The mark is what makes the writer choose &#233; here, where the XML tree above gave the
    // plain character.
    EXPECT_EQ(1u, reinterpret_cast<PXML_DOM_Text *>(marked)->spare);
    EXPECT_EQ(0xE9, marked->value[0]);
    domtest::dropDocType(w.doc());
    EXPECT_NE(std::string::npos, writeDom(w.doc(), true).bytes.find("<Data>x&#233;</Data>")) << writeDom(w.doc(), true).bytes;
    // A WBXML writer cannot take a marked character.
    EXPECT_EQ(PXML_DOM_E_WRITER_KIND, writeDom(w.doc(), false).status);
}

TEST_F(PXMLDomParser, WbxmlOutputDropsCommentsAndBlankTextAndReadsBack)
{
    Parsed p(1);
    // Covers three kinds of blank: text of white space only, which disappears, a comment, which
    // disappears with it, and "  text  ", which is trimmed to "text". SyncHdr holds nothing but
    // blanks and so ends up empty.
    ASSERT_EQ(0u, p.parse("<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" \"x\">"
                          "<SyncML>\n  <!-- c --><SyncHdr>\n  </SyncHdr><SyncBody> <Final/>  text  </SyncBody></SyncML>"));
    domtest::Written w = writeDom(p.doc(), false);
    ASSERT_EQ(0u, w.status);
    // The first 15 characters are the line "DOCTYPE SyncML" with its line end, which is cut off
    // before comparing.
    EXPECT_EQ("S SyncML\nS SyncHdr\nE SyncHdr\nS SyncBody\nS Final\nE Final\nT text\nE SyncBody\nE SyncML\n",
              wbxmltest::wbxmlEvents(w.bytes, nullptr).joined().substr(15));
    // The tree read back from those bytes is the same tree, blanks aside.
    Parsed q(2);
    ASSERT_EQ(0u, q.parse(w.bytes));
    domtest::dropDocType(q.doc());
    EXPECT_NE(std::string::npos, writeDom(q.doc(), true).bytes.find("<SyncHdr/><SyncBody><Final/>text</SyncBody>")) << writeDom(q.doc(), true).bytes << writeDom(q.doc(), true).status;
}

TEST_F(PXMLDomParser, RefusalsLeaveNothingWritten)
{
    Parsed p(1);
    ASSERT_EQ(0u, p.parse("<r><c/></r>"));
    // Passes the root element where the writer expects the document node.
    domtest::Written w = writeDom(p.doc()->lastChild, true);
    EXPECT_EQ(PXML_DOM_E_WRONG_DOCUMENT, w.status);
    EXPECT_EQ("", w.bytes);
    // Nulls, the parameter that always answers 1056, a long path.
    uint8_t flag = 0;
    EXPECT_EQ(PXML_DOM_E_NULL, PXML_DOM_Parser_setParameter(p.p, &flag));
    // The flag is set to 1 although the call returns an error, so a caller cannot take the error
    // to mean that its variable was left alone.
    EXPECT_EQ(1u, flag);
    EXPECT_EQ(PXML_DOM_E_NULL, PXML_DOM_Parser_parseBuffer(p.p, nullptr));
    PXML_DOMWriter *dw = nullptr;
    ASSERT_EQ(0u, PXML_DOMWriter_CreateDOMWriter(nullptr, &dw));
    writertest::U longPath(200, 'a');
    EXPECT_EQ(PXML_DOM_E_PATH_LENGTH, PXML_DOMWriter_setOuputSourceFileName(dw, longPath.c_str()));
    // The refused path has left the writer without an output, and Write reports that as a null
    // error even though the document is valid.
    EXPECT_EQ(PXML_E_NULL, PXML_DOMWriter_Write(dw, p.doc()));
    PXML_DOMWriter_DestroyDOMWriter(dw);
    // A failed parse leaves no document; an entity reference without '#' cannot go to WBXML.
    EXPECT_NE(0u, p.parse("<r><c></r>"));
    EXPECT_EQ(nullptr, p.doc());
    ASSERT_EQ(0u, p.parse("<r/>"));
    PXML_DOM_Node *ref = nullptr, *out = nullptr;
    // Four units hold the three letters and the terminating zero. The test leaves the block with
    // the new node and does not free it.
    auto *name = static_cast<PLang_UChar *>(malloc(4 * sizeof(PLang_UChar)));
    name[0] = 'e', name[1] = 'n', name[2] = 't', name[3] = 0;
    ASSERT_EQ(0u, PXML_DOM_EntityRef_createEntityRef(p.doc(), name, &ref));
    PXML_DOM_NODE_OPS(p.doc())->appendChild(p.doc()->lastChild, ref, &out);
    EXPECT_EQ(PXML_DOM_E_NOT_SUPPORTED, writeDom(p.doc(), false).status);
}

TEST_F(PXMLDomParser, RepeatedParsesReuseTheBlockPool)
{
    Parsed p(1);
    std::string big = "<r>";
    for (int i = 0; i < 300; ++i)
        big += "<item n='" + std::to_string(i) + "'>value " + std::to_string(i) + "</item>";
    big += "</r>";
    for (int round = 0; round < 20; ++round) {
        // Rounds 2, 5, 8, 11, 14 and 17 parse a document that ends with two elements open and a
        // text pending. The half-built tree has to be given back, or the next good round would
        // start with blocks still in use.
        if (round % 3 == 2) {
            EXPECT_NE(0u, p.parse("<broken><a x='1'>text"));
            EXPECT_EQ(nullptr, p.doc());
            continue;
        }
        ASSERT_EQ(0u, p.parse(big)) << round;
        PXML_DOM_NodeList *l = nullptr;
        PXML_DOM_DOCUMENT_OPS(p.doc())->getElementsByTagName(p.doc(), writertest::u("item").c_str(), &l);
        uint32_t n = 0;
        PXML_DOM_NodeList_getLength(l, &n);
        // The count is read first, and the list is destroyed before the next parse replaces the
        // document it was taken from.
        PXML_DOM_NodeList_destroyNodeList(l);
        EXPECT_EQ(300u, n);
        // Checked after each good round: the number of blocks stays within the limit however many
        // trees have been built and dropped before.
        EXPECT_LE(p.p->memoryManager->blockCount, PXML_DOM_PARSER_MAX_BLOCKS);
    }
}

} // namespace
