// The TNDS codec: the document the encoder writes (element order, Format
// and Type forms, Size only with status 200, names only below a node with
// nothing handled), xmllint's judgement of the XML, and decode(encode(tree))
// in both encodings rebuilding the ancestors from Path.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "PDS_ITNDS.h"
#include "PLang_Charset.h"
#include "PXML_WBXML_PullParser.h"
#include "syncml_dump.hpp"
#include "syncml_test_util.hpp"
#include "tnds_dump.hpp"

using namespace syncml_test;

namespace {

// Builds management trees by hand, encodes them and checks the result in three ways: as literal
// text, through xmllint, and by decoding it again and comparing dumps. The helpers child(),
// setValue() and leaf() fill a node, and its handled set decides what the encoder writes. The
// fixture sets up the character set support before a test and releases it afterwards.
class Tnds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

PDS_IMENode *child(PDS_IMENode *parent, const char16_t *name)
{
    PDS_IMENode *c = nullptr;
    EXPECT_EQ(0u, PDS_IMENode_addChildNode(parent, u(name), &c));
    return c;
}

void setValue(PDS_IMENode *n, const std::string &v)
{
    // The extra byte gives an empty value a real allocation, so that it stays distinct from no
    // value at all.
    auto *b = static_cast<uint8_t *>(malloc(v.size() + 1));
    memcpy(b, v.data(), v.size());
    PDS_IMENode_setNodeValue(n, b, static_cast<uint32_t>(v.size()), 0);
}

// Format, Type and a value; the handled set lists what gets written.
void leaf(PDS_IMENode *n, const char16_t *format, const char16_t *type, const std::string *value)
{
    PDS_IMEProp_setFormatProperty(n->props, reinterpret_cast<const PLang_UChar *>(format));
    PDS_IMEProp_setTypeProperty(n->props, reinterpret_cast<const PLang_UChar *>(type));
    // This assignment replaces the whole set, so callers add further flags only after leaf() has
    // run.
    n->handledProperties = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE;
    // A null pointer means no value; a pointer to an empty string means an empty value that is
    // still written.
    if (value != nullptr) {
        setValue(n, *value);
        n->handledProperties |= PDS_ME_PROP_VALUE;
    }
}

struct Encoded {
    DM_Status status = 0;
    std::string bytes;
};

Encoded encode(PDS_IMENode *root, uint32_t encoding)
{
    Encoded e;
    uint8_t *b = nullptr;
    uint32_t n = 0;
    e.status = PDS_ITNDS_encodeTNDSData(root, encoding, &b, &n);
    if (b != nullptr)
        e.bytes.assign(reinterpret_cast<char *>(b), n);
    free(b);
    return e;
}

bool xmllintAccepts(const std::string &xml)
{
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char path[] = "/tmp/tndsXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    FILE *f = fdopen(fd, "w");
    fwrite(xml.data(), 1, xml.size(), f);
    // Closing flushes the text to disk; xmllint, a separate process, would otherwise read an empty
    // or partial file.
    fclose(f);
    int st = system(("xmllint --noout --nonet " + std::string(path) + " 2>/dev/null").c_str());
    remove(path);
    // system() returns a wait status, not an exit code. If xmllint is not installed the shell
    // exits with 127, which counts as not accepted.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

using tndstest::dump;

TEST_F(Tnds, LeafInXmlHasTheDocumentsShapeAndPassesXmllint)
{
    PDS_IMENode *r = nullptr;
    ASSERT_EQ(0u, PDS_MENode_createNode(u(u"Lang"), &r));
    std::string v = "en";
    leaf(r, u"chr", u"text/plain", &v);
    Encoded e = encode(r, PDS_TNDS_XML);
    ASSERT_EQ(0u, e.status);
    // Cutting at the root element leaves out the XML declaration, whose start is checked
    // separately below.
    EXPECT_EQ("<SyncML xmlns='syncml:dmddf1.2'><MgmtTree><VerDTD>1.2</VerDTD><Node><NodeName>Lang</NodeName>"
              "<RTProperties><Format><chr/></Format><Type><MIME>text/plain</MIME></Type></RTProperties>"
              "<Value>en</Value></Node></MgmtTree></SyncML>",
              e.bytes.substr(e.bytes.find("<SyncML")));
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    EXPECT_EQ(0u, e.bytes.rfind("<?xml version='1.0' encoding='UTF-8'", 0)) << e.bytes;
    EXPECT_TRUE(xmllintAccepts(e.bytes)) << e.bytes;
    PDS_IMENode_destroyNode(r);
}

TEST_F(Tnds, InteriorTypeSizeRuleAndNamesOnlyBelowAnUnhandledNode)
{
    PDS_IMENode *r = nullptr;
    ASSERT_EQ(0u, PDS_MENode_createNode(u(u"App"), &r));
    // For the format "node" the type is written as DDFName, where the leaf in the test above gets
    // MIME.
    leaf(r, u"node", u"urn:x-app", nullptr);
    PDS_IMEProp_setSizeProperty(r->props, reinterpret_cast<const PLang_UChar *>(u"12"));
    // Size is now set and handled but has no status 200 yet, so the first encoding must leave it
    // out.
    r->handledProperties |= PDS_ME_PROP_SIZE;
    // Quiet keeps an empty handled set. Below is filled completely, with a value too, to show that
    // its parent's empty set silences it.
    PDS_IMENode *quiet = child(r, u"Quiet");
    std::string v = "hidden";
    PDS_IMENode *below = child(quiet, u"Below");
    leaf(below, u"chr", u"text/plain", &v);
    std::string xml = encode(r, PDS_TNDS_XML).bytes;
    EXPECT_NE(std::string::npos, xml.find("<Type><DDFName>urn:x-app</DDFName></Type>")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("<Size>")) << xml;
    // The children of a node with nothing handled: names and structure only.
    EXPECT_NE(std::string::npos,
              xml.find("<Node><NodeName>Quiet</NodeName><RTProperties/><Node><NodeName>Below</NodeName>"
                       "<RTProperties/></Node></Node>"))
        << xml;
    r->propertyFlags |= PDS_ME_PROP_SIZE;
    // With the flag and status 200 in place, the same tree now yields Size, ahead of Format.
    PDS_IMENode_setCommandStatus(r, PDS_ME_PROP_SIZE, 200, 0);
    xml = encode(r, PDS_TNDS_XML).bytes;
    EXPECT_NE(std::string::npos, xml.find("<RTProperties><Size>12</Size><Format><node/></Format>")) << xml;
    PDS_IMENode_destroyNode(r);
}

TEST_F(Tnds, DecodeOfEncodeGivesTheTreeWithItsAncestorsInBothEncodings)
{
    PDS_IMENode *top = nullptr, *leafNode = nullptr;
    // The call creates ".", "Vendor" and "App". Encoding starts at App, so the two ancestors can
    // come back only through Path.
    ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"./Vendor/App"), &top, &leafNode));
    leaf(leafNode, u"node", u"urn:x-app", nullptr);
    // Markup characters, both quotes, a space and a two-byte UTF-8 letter test the escaping; the
    // empty string tests that an empty value survives.
    std::string markup = "<&'\"> \xC3\xA9", empty;
    leaf(child(leafNode, u"Text"), u"chr", u"text/plain", &markup);
    leaf(child(leafNode, u"Empty"), u"chr", u"text/plain", &empty);
    PDS_IMENode *full = child(leafNode, u"Full");
    leaf(full, u"int", u"text/plain", nullptr);
    const char16_t *texts[] = {u"Full name", u"Get=*", u"T", u"20260101T000000Z", u"3"};
    PDS_IMEProp_setNameProperty(full->props, reinterpret_cast<const PLang_UChar *>(texts[0]));
    PDS_IMEProp_setACLProperty(full->props, reinterpret_cast<const PLang_UChar *>(texts[1]));
    PDS_IMEProp_setTitleProperty(full->props, reinterpret_cast<const PLang_UChar *>(texts[2]));
    PDS_IMEProp_setTstampProperty(full->props, reinterpret_cast<const PLang_UChar *>(texts[3]));
    PDS_IMEProp_setVerNoProperty(full->props, reinterpret_cast<const PLang_UChar *>(texts[4]));
    full->handledProperties |= PDS_ME_PROP_NAME | PDS_ME_PROP_ACL | PDS_ME_PROP_TITLE | PDS_ME_PROP_TSTAMP |
                               PDS_ME_PROP_VERNO;
    // What the decoder sets is the property flags: give the original the same.
    for (PDS_IMENode *n : {leafNode, full})
        n->propertyFlags = n->handledProperties;
    // This reaches Text and Empty, which have no variable of their own. dump() prints the flags,
    // so without this step the comparison would fail.
    for (PUtil_LinkNode *l = leafNode->children->head; l != nullptr; l = l->next) {
        auto *c = static_cast<PDS_IMENode *>(l->element);
        c->propertyFlags = c->handledProperties;
    }
    // The ancestors carry no flags and eight empty properties. In the ending ";);)" the first pair
    // ends App and closes Vendor's children, the second ends Vendor and closes those of the root.
    std::string want = ".[0]{}{}{}{}{}{}{}{}(Vendor[0]{}{}{}{}{}{}{}{}(" + dump(leafNode) + ";);)";
    for (uint32_t encoding : {PDS_TNDS_XML, PDS_TNDS_WBXML}) {
        Encoded e = encode(leafNode, encoding);
        ASSERT_EQ(0u, e.status) << encoding;
        if (encoding == PDS_TNDS_XML) {
            // Path names the parent only; App itself comes from NodeName.
            EXPECT_NE(std::string::npos, e.bytes.find("<Path>./Vendor</Path>")) << e.bytes;
            EXPECT_NE(std::string::npos, e.bytes.find("&lt;&amp;")) << e.bytes;
            EXPECT_TRUE(xmllintAccepts(e.bytes)) << e.bytes;
        } else {
            EXPECT_EQ(0x01, e.bytes[0]);   // WBXML version 1
        }
        PDS_IMENode *back = nullptr;
        ASSERT_EQ(0u, PDS_ITNDS_decodeTNDSData(reinterpret_cast<const uint8_t *>(e.bytes.data()),
                                               static_cast<uint32_t>(e.bytes.size()), encoding, &back))
            << encoding;
        EXPECT_EQ(want, dump(back)) << encoding;
        PDS_IMENode *app = nullptr;
        // back is the root ".", its first child is Vendor, and child 0 of that is App.
        ASSERT_EQ(0u, PDS_IMENode_getChildByIndex(back->children->head != nullptr
                                                      ? static_cast<PDS_IMENode *>(back->children->head->element)
                                                      : back,
                                                  0, &app));
        // The uri is not part of the dump, so it needs its own check.
        EXPECT_EQ("./Vendor/App", utf8(app->uri));
        PDS_IMENode_destroyNode(back);
    }
    PDS_IMENode_destroyNode(top);
}

TEST_F(Tnds, RefusalsAndBrokenDocuments)
{
    PDS_IMENode *r = nullptr, *out = nullptr;
    ASSERT_EQ(0u, PDS_MENode_createNode(u(u"R"), &r));
    uint8_t *b = nullptr;
    uint32_t n = 0;
    // The calls below pass sizeof doc - 1 to leave out the literal's terminating zero.
    const uint8_t doc[] = "<SyncML/>";
    // The four calls each spoil something different: an unknown encoding 3, a null tree, an
    // encoding of 0, and a null document of length 0.
    EXPECT_EQ(PDS_TNDS_E_ARGUMENT, PDS_ITNDS_encodeTNDSData(r, 3, &b, &n));
    EXPECT_EQ(PDS_TNDS_E_ARGUMENT, PDS_ITNDS_encodeTNDSData(nullptr, PDS_TNDS_XML, &b, &n));
    EXPECT_EQ(PDS_TNDS_E_ARGUMENT, PDS_ITNDS_decodeTNDSData(doc, sizeof doc - 1, 0, &out));
    EXPECT_EQ(PDS_TNDS_E_ARGUMENT, PDS_ITNDS_decodeTNDSData(nullptr, 0, PDS_TNDS_XML, &out));
    // The first document has no MgmtTree, the second stops inside an open Node, and the third
    // holds a Node without a NodeName.
    for (const std::string bad : {"<SyncML/>", "<SyncML><MgmtTree><Node><NodeName>a</NodeName>",
                                  "<SyncML><MgmtTree><Node><NodeName>a</NodeName><Node><Value>v</Value></Node>"
                                  "</Node></MgmtTree></SyncML>"}) {
        // A failed decode may still hand out the part it built, which is destroyed below. The
        // reset keeps a tree freed in the previous turn from being destroyed again.
        out = nullptr;
        EXPECT_NE(0u, PDS_ITNDS_decodeTNDSData(reinterpret_cast<const uint8_t *>(bad.data()),
                                               static_cast<uint32_t>(bad.size()), PDS_TNDS_XML, &out))
            << bad;
        PDS_IMENode_destroyNode(out);
    }
    PDS_IMENode_destroyNode(r);
}

} // namespace
