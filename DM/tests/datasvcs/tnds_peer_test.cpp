// TNDS in WBXML read under kXML2 (whose DM tables carry the DDF page) as
// the same tree's TNDS in XML reads under expat.
#include "../xml/peer_util.hpp"
#include "PDS_ITNDS.h"
#include "PLang_Charset.h"
#include "syncml_test_util.hpp"

using namespace syncml_test;

namespace {

// Writes one small tree in both encodings, has an independent parser read each, and compares the
// two event lists. encode() supplies the bytes and frees the codec's buffer; files in a temporary
// directory carry them to the parsers. Agreement shows that the binary form says the same as the
// textual one.
std::string encode(PDS_IMENode *root, uint32_t encoding)
{
    uint8_t *b = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(0u, PDS_ITNDS_encodeTNDSData(root, encoding, &b, &n));
    std::string s(reinterpret_cast<char *>(b), n);
    free(b);
    return s;
}

class TndsPeer : public xmltest::CharsetFixture {};

TEST_F(TndsPeer, WbxmlReadsUnderKxml2AsTheXmlUnderExpat)
{
    PDS_IMENode *top = nullptr, *app = nullptr, *c = nullptr;
    // top is the root of the new path and app its last node. Only top is destroyed at the end,
    // which takes app and c with it.
    ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"./Vendor/App"), &top, &app));
    PDS_IMEProp_setFormatProperty(app->props, reinterpret_cast<const PLang_UChar *>(u"node"));
    PDS_IMEProp_setTypeProperty(app->props, reinterpret_cast<const PLang_UChar *>(u"urn:x-app"));
    PDS_IMEProp_setACLProperty(app->props, reinterpret_cast<const PLang_UChar *>(u"Get=*"));
    // Setting a property is not enough: the encoder writes what the handled set lists.
    app->handledProperties = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE | PDS_ME_PROP_ACL;
    ASSERT_EQ(0u, PDS_IMENode_addChildNode(app, u(u"Lang"), &c));
    PDS_IMEProp_setFormatProperty(c->props, reinterpret_cast<const PLang_UChar *>(u"chr"));
    PDS_IMEProp_setTypeProperty(c->props, reinterpret_cast<const PLang_UChar *>(u"text/plain"));
    // The value is two bytes with no terminating zero; the size given to the node marks its end.
    auto *v = static_cast<uint8_t *>(malloc(2));
    memcpy(v, "en", 2);
    PDS_IMENode_setNodeValue(c, v, 2, 0);
    c->handledProperties = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE | PDS_ME_PROP_VALUE;

    xmltest::TempDir dir;
    xmltest::writeFile(dir / "t.xml", encode(app, PDS_TNDS_XML));
    xmltest::writeFile(dir / "t.wbxml", encode(app, PDS_TNDS_WBXML));
    xmltest::Command peer = xmltest::run(std::string(DM_WBXML_PEER) + " events dm '" + (dir / "t.wbxml") + "' '" +
                                         (dir / "t.events") + "' 2>&1");
    // The command sends its error output to the same stream, so a failing peer explains itself
    // here.
    ASSERT_EQ(0, peer.exitCode) << peer.out;
    std::istringstream in(xmltest::readFile(dir / "t.events"));
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);)
        got.push_back(l);
    std::vector<std::string> want = peerutil::namesAndTexts(peerutil::expatEvents(dir / "t.xml"));
    // Without a minimum, two empty lists would compare equal and the test would pass having read
    // nothing.
    ASSERT_GT(want.size(), 20u);
    EXPECT_EQ(want, peerutil::namesAndTexts(got));
    PDS_IMENode_destroyNode(top);
}

} // namespace
