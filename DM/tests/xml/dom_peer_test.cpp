// The DOM writer's and the XML-to-WBXML converter's WBXML read under kXML2
// as the source XML reads under expat; kXML2's WBXML converted back by ours
// keeps the canonical form of the source (xmllint --c14n). kXML2's tables
// spell NumberOfChanges as NumberOfChanged.
#include "PXML_Converter.h"
#include "dom_test_util.hpp"
#include "peer_util.hpp"

namespace {

using peerutil::expatEvents;
using peerutil::namesAndTexts;

std::vector<std::string> peerEvents(const std::string &wbxml, const std::string &dir)
{
    xmltest::writeFile(dir + "/p.wbxml", wbxml);
    xmltest::Command c = xmltest::run(std::string(DM_WBXML_PEER) + " events syncml '" + dir + "/p.wbxml' '" + dir +
                                      "/p.events' 2>&1");
    EXPECT_EQ(0, c.exitCode) << c.out;
    std::istringstream in(xmltest::readFile(dir + "/p.events"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l == "S NumberOfChanged" || l == "E NumberOfChanged" ? l.substr(0, 2) + "NumberOfChanges" : l);
    return namesAndTexts(lines);
}

void expectSame(const std::vector<std::string> &want, const std::vector<std::string> &got)
{
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
        ASSERT_EQ(want[i], got[i]) << "event " << i;
    EXPECT_EQ(want.size(), got.size());
}

// The DOM path trims each text: the same on its expected side. The
// converter keeps every text as it is.
std::vector<std::string> trimmed(std::vector<std::string> lines)
{
    for (std::string &l : lines) {
        if (l.rfind("T ", 0) != 0)
            continue;
        std::string t = l.substr(2);
        auto blankAt = [&](size_t i) { return t.compare(i, 2, "\\n") == 0 || t.compare(i, 2, "\\t") == 0; };
        while (!t.empty() && (t.back() == ' ' || (t.size() >= 2 && blankAt(t.size() - 2))))
            t.erase(t.back() == ' ' ? t.size() - 1 : t.size() - 2);
        while (!t.empty() && (t[0] == ' ' || (t.size() >= 2 && blankAt(0))))
            t.erase(0, t[0] == ' ' ? 1 : 2);
        l = "T " + t;
    }
    return lines;
}

class DomPeers : public xmltest::CharsetFixture {};

TEST_F(DomPeers, DomTreeAndConverterWbxmlReadUnderKxml2AsTheXmlUnderExpat)
{
    xmltest::TempDir dir;
    std::string src = domtest::dataDir() + "/wbxml/syncml11.xml";
    std::vector<std::string> exact = namesAndTexts(expatEvents(src));
    std::vector<std::string> want = trimmed(exact);
    ASSERT_GT(want.size(), 30u);
    std::string xml = xmltest::readFile(src);

    // DOM tree with the SyncML 1.1 document type, written as WBXML.
    domtest::Parsed p(1);
    ASSERT_EQ(0u, p.parse("<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" \"syncml.dtd\">" + xml));
    domtest::Written w = domtest::writeDom(p.doc(), false);
    ASSERT_EQ(0u, w.status);
    expectSame(want, peerEvents(w.bytes, dir.path()));

    // The converter, the language chosen by the root's xmlns.
    PXML_WbConverter *c = nullptr;
    ASSERT_EQ(0u, PXML_WbConverter_createConverter(&c, PXML_wbxmlTablesGetMain()));
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0u, PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length));
    ASSERT_EQ(0u, PXML_WbConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(xml.data()),
                                                        static_cast<uint32_t>(xml.size()), 0));
    ASSERT_EQ(0u, PXML_WbConverter_convert(c));
    std::string wbxml(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    PXML_WbConverter_destroyConverter(c);
    expectSame(exact, peerEvents(wbxml, dir.path()));
}

TEST_F(DomPeers, Kxml2WbxmlConvertedBackKeepsTheCanonicalForm)
{
    xmltest::TempDir dir;
    std::string src = domtest::dataDir() + "/wbxml/syncml11.xml";
    xmltest::Command enc = xmltest::run(std::string(DM_WBXML_PEER) + " encode syncml '" + src + "' '" +
                                        (dir / "k.wbxml") + "' 2>&1");
    ASSERT_EQ(0, enc.exitCode) << enc.out;
    std::string wbxml = xmltest::readFile(dir / "k.wbxml");
    PXML_XMLConverter *c = nullptr;
    // The peer's header names no language (public identifier 1): the SyncML 1.1 set fixes it.
    ASSERT_EQ(0u, PXML_XMLConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML11()));
    ASSERT_EQ(0u, PXML_XMLConverter_setOutputSourceFileName(c, writertest::u(dir / "back.xml").c_str()));
    ASSERT_EQ(0u, PXML_XMLConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(wbxml.data()),
                                                         static_cast<uint32_t>(wbxml.size()), 1));
    ASSERT_EQ(0u, PXML_XMLConverter_convert(c));
    PXML_XMLConverter_destroyConverter(c);
    // The peer writes no attributes: set aside, with any white space between tags.
    auto plain = [](const std::string &s) {
        std::string out;
        for (size_t i = 0; i < s.size();) {
            if (s.compare(i, 8, " xmlns=\"") == 0) {
                i = s.find('"', i + 8) + 1;
                continue;
            }
            if (s[i] == '>') {
                size_t j = s.find_first_not_of(" \t\r\n", i + 1);
                if (j != std::string::npos && j > i + 1 && s[j] == '<') {
                    out += '>';
                    i = j;
                    continue;
                }
            }
            out += s[i++];
        }
        return out;
    };
    std::string want = plain(domtest::c14n(src));
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(want, plain(domtest::c14n(dir / "back.xml"))) << xmltest::readFile(dir / "back.xml");
}

} // namespace
