// The XML and WBXML converters on their edge cases: the language choice,
// texts kept as they are both ways, character references, comments, the
// namespace option of file input, charsets, WBXML opaque data and the output
// form of WBXML to XML.
#include "PXML_Converter.h"
#include "dom_test_util.hpp"
#include "wbxml_fixtures.hpp"
#include "wbxml_test_util.hpp"

namespace {

using namespace wbxmltest;
using writertest::u;

// Holds the result of one conversion: the first non-zero status from setting the input or
// converting, and a copy of the output. The bytes stay empty when the converter hands back no
// buffer.
struct Out {
    DM_Status status = 0;
    std::string bytes;
};

enum class Input { Buffer, File };

// Runs one XML to WBXML conversion from creation to destruction. The converter is given the
// addresses of the local pointer and length and fills them later, so both must stay in scope until
// convert returns. If setting the input fails, convert is skipped and that status is returned. The
// set comes before the input kind in the parameters, so a caller that wants file input has to pass
// the tables too.
Out toWbxml(const std::string &xml, const PXML_WbxmlLanguage *set = PXML_wbxmlTablesGetMain(),
            Input input = Input::Buffer)
{
    Out o;
    PXML_WbConverter *c = nullptr;
    EXPECT_EQ(0u, PXML_WbConverter_createConverter(&c, set));
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(0u, PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length));
    // Declared outside the branch so that the directory and its file still exist when convert
    // runs, whichever call opens the file.
    xmltest::TempDir dir;
    if (input == Input::File) {
        xmltest::writeFile(dir / "in.xml", xml);
        o.status = PXML_WbConverter_setInputSourceFileName(c, u(dir / "in.xml").c_str());
    } else {
        o.status = PXML_WbConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(xml.data()),
                                                         static_cast<uint32_t>(xml.size()), 1);
    }
    if (o.status == 0)
        o.status = PXML_WbConverter_convert(c);
    // Copied by length and not as a C string, because WBXML holds zero bytes. The buffer is
    // released here with free, which accepts the null left by a refusal.
    if (bytes != nullptr)
        o.bytes.assign(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    PXML_WbConverter_destroyConverter(c);
    return o;
}

// Uses the same order of calls as toWbxml. The set is null by default, and the documents below
// with public id 0xFD3 still come out with their tag names.
Out toXml(const std::string &wbxml, const PXML_WbxmlLanguage *set = nullptr)
{
    Out o;
    PXML_XMLConverter *c = nullptr;
    EXPECT_EQ(0u, PXML_XMLConverter_createConverter(&c, set));
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(0u, PXML_XMLConverter_setOutputSourceBuffer(c, &bytes, &length));
    o.status = PXML_XMLConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(wbxml.data()),
                                                      static_cast<uint32_t>(wbxml.size()), 0);
    if (o.status == 0)
        o.status = PXML_XMLConverter_convert(c);
    if (bytes != nullptr)
        o.bytes.assign(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    PXML_XMLConverter_destroyConverter(c);
    return o;
}

std::string events(const std::string &wbxml) { return wbxmlEvents(wbxml, nullptr).joined(); }

// The bytes after the header (version, public id, charset, string table).
std::string bodyHex(const std::string &wbxml)
{
    // Index 0 is the version byte; the header fields after it are multi-byte integers.
    size_t i = 1;
    // Reads a multi-byte integer: seven bits per byte, with the high bit set on each byte but the
    // last. For 9F 53 the loop yields 0x1F, and the last step gives (0x1F << 7) | 0x53 = 0xFD3.
    auto mb = [&] {
        uint32_t v = 0;
        while (i < wbxml.size() && (wbxml[i] & 0x80))
            v = (v << 7) | (wbxml[i++] & 0x7F);
        v = (v << 7) | (wbxml[i++] & 0x7F);
        return v;
    };
    // A public id of 0 means that the id is a string, and its string table index follows. That
    // extra integer has to be consumed, or it would be taken for the charset.
    if (mb() == 0)
        mb();
    mb();
    // The table length counts bytes, so the body starts that many bytes after the current index;
    // with a length of 0 it starts right here.
    uint32_t table = mb();
    return hex(wbxml.substr(i + table));
}

class PXMLConverter : public xmltest::CharsetFixture {};

TEST_F(PXMLConverter, LanguageComesFromTheDoctypeOrASyncMLRootWithOneXmlns)
{
    // A SyncML root selects a language only if xmlns is its sole attribute and names 1.0 or 1.1.
    // In the other cases the public id is 1, unknown, and the tags are written as literals. The
    // last case gives doctype and xmlns different versions, so 53 rather than 51 shows which one
    // was used.
    struct Case {
        const char *name;
        std::string xml;
        std::string headerHex;   // version, public id
        bool tokens;             // SyncML 1.1 tag tokens rather than literals
    } cases[] = {
        {"syncml 1.1 by xmlns", "<SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr/></SyncML>", "039F53", true},
        {"syncml 1.0 by xmlns", "<SyncML xmlns='SYNCML:SYNCML1.0'><SyncHdr/></SyncML>", "039F51", true},
        {"syncml 1.2: no language", "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr/></SyncML>", "0301", false},
        {"second attribute: no language", "<SyncML xmlns='SYNCML:SYNCML1.1' a='b'><SyncHdr/></SyncML>", "0301",
         false},
        {"doctype wins", "<!DOCTYPE SyncML PUBLIC '-//SYNCML//DTD SyncML 1.1//EN' 'x.dtd'>"
                         "<SyncML xmlns='SYNCML:SYNCML1.0'><SyncHdr/></SyncML>",
         "039F53", true},
    };
    for (const Case &c : cases) {
        Out o = toWbxml(c.xml);
        ASSERT_EQ(0u, o.status) << c.name;
        // Two hex digits stand for one byte, so "039F53" compares three bytes and "0301" two.
        EXPECT_EQ(c.headerHex, hex(o.bytes.substr(0, c.headerHex.size() / 2))) << c.name;
        std::string body = bodyHex(o.bytes);
        if (c.tokens) {
            // SyncML with content and no attributes, then an empty SyncHdr: the xmlns attribute is gone.
            EXPECT_EQ("6D2C01", body) << c.name;
        } else {
            // The body is hex text, so its first character is the upper half of the first byte:
            // 0x80 for attributes plus 0x40 for content gives C.
            EXPECT_EQ('C', body[0]) << c.name << " " << body;   // LITERAL with attributes and content
            // The terminator is part of the search because literal names are zero-terminated
            // entries of the string table.
            EXPECT_NE(std::string::npos, o.bytes.find(std::string("SyncML") + '\0')) << c.name;
        }
    }
}

TEST_F(PXMLConverter, TextIsKeptAsItIsAndCharacterReferencesBecomeEntityTokens)
{
    const std::string head = "<SyncML xmlns='SYNCML:SYNCML1.1'><SyncHdr><VerDTD>";
    const std::string tail = "</VerDTD></SyncHdr></SyncML>";
    // In the expected events T is a text and R a character reference with its decimal code; tabs
    // and line ends are shown escaped. Both &#233; and &#xE9; give R 233, so the notation used in
    // the source does not survive.
    struct Case {
        const char *content, *events;
    } cases[] = {
        {"  abc  ", "T   abc  "},
        {"   ", "T    "},
        {"a &amp; b", "T a & b"},
        {"Example Maker &amp; Co", "T Example Maker & Co"},
        {"  spaced  text  ", "T   spaced  text  "},
        {"\t\n x \n", "T \\t\\n x \\n"},
        {"&#233;", "R 233"},
        {"&#xE9;", "R 233"},
        {"x<!-- gone -->y", "T xy"},
    };
    for (const Case &c : cases) {
        Out o = toWbxml(head + c.content + tail);
        ASSERT_EQ(0u, o.status) << c.content;
        // The event list joins neighbouring strings into one T line, so it cannot show how the
        // text was split. The byte checks after the loop do that.
        std::string ev = events(o.bytes);
        std::string want = "DOCTYPE SyncML\nS SyncML\nS SyncHdr\nS VerDTD\n" +
                           std::string(c.events) + (c.events[0] ? "\n" : "") + "E VerDTD\nE SyncHdr\nE SyncML\n";
        EXPECT_EQ(want, ev) << c.content;
    }
    // Three inline strings, blanks kept, for "a &amp; b".
    std::string body = bodyHex(toWbxml(head + "a &amp; b" + tail).bytes);
    // Reads as 03 "a " 00, 03 "&" 00, 03 " b" 00, then 01 for the end of VerDTD.
    EXPECT_NE(std::string::npos, body.find("036120000326000320620001")) << body;
    // 02 is the ENTITY token, and 233 = 1 * 128 + 0x69 is written as 81 69.
    EXPECT_NE(std::string::npos, bodyHex(toWbxml(head + "&#233;" + tail).bytes).find("028169")) << "ENTITY 233";
    // White space between elements is text too.
    Out o = toWbxml("<SyncML xmlns='SYNCML:SYNCML1.1'>\n  <SyncHdr/>\n</SyncML>");
    ASSERT_EQ(0u, o.status);
    EXPECT_EQ("DOCTYPE SyncML\nS SyncML\nT \\n  \nS SyncHdr\nE SyncHdr\nT \\n\nE SyncML\n", events(o.bytes));
}

TEST_F(PXMLConverter, NamespacesAreCheckedForFileInputOnlyAndCharsetsAreRefused)
{
    // The prefix p is not bound to any namespace. The same text passes from a buffer and fails
    // from a file, while an unprefixed document passes from a file, so the refusal comes from the
    // prefix and not from reading the file.
    const std::string undeclared = "<p:a>t</p:a>";
    EXPECT_EQ(0u, toWbxml(undeclared).status);
    EXPECT_NE(0u, toWbxml(undeclared, PXML_wbxmlTablesGetMain(), Input::File).status);
    EXPECT_EQ(0u, toWbxml("<a>t</a>", PXML_wbxmlTablesGetMain(), Input::File).status);
    // The content is plain ASCII, so the declared encoding alone causes the refusal, and no output
    // is left behind.
    Out latin = toWbxml("<?xml version='1.0' encoding='ISO-8859-1'?><a>t</a>");
    EXPECT_EQ(PXML_E_CHARSET, latin.status);
    EXPECT_EQ("", latin.bytes);
    // Argument checks.
    PXML_XMLConverter *x = nullptr;
    EXPECT_EQ(PXML_CONVERTER_E_NULL_OUT, PXML_XMLConverter_createConverter(nullptr, nullptr));
    PXML_WbConverter *w = nullptr;
    ASSERT_EQ(0u, PXML_WbConverter_createConverter(&w, nullptr));
    // Neither input nor output has been set at this point, and convert reports that as a null
    // error. The failed calls that follow leave the converter fit to be destroyed.
    EXPECT_EQ(PXML_E_NULL, PXML_WbConverter_convert(w));
    EXPECT_EQ(PXML_E_NULL, PXML_WbConverter_setInputSourceFileName(w, u("").c_str()));
    EXPECT_EQ(PXML_CONVERTER_E_PATH_LENGTH, PXML_WbConverter_setInputSourceFileName(w, u(std::string(201, 'a')).c_str()));
    PXML_WbConverter_destroyConverter(w);
    ASSERT_EQ(0u, PXML_XMLConverter_createConverter(&x, nullptr));
    EXPECT_EQ(PXML_E_NULL, PXML_XMLConverter_convert(x));
    PXML_XMLConverter_destroyConverter(x);
}

TEST_F(PXMLConverter, WbxmlToXmlWritesTheDeclarationCompactContentAndCharacterReferences)
{
    Bytes b;
    // VerDTD holds an inline string "1.1" followed by ENTITY 233; the three 0x01 bytes below close
    // VerDTD, SyncHdr and SyncML.
    b.header(0xFD3).u8({kSyncML | C, kSyncHdr | C, kVerDTD | C, 0x03}).str("1.1").u8({0x02}).mb(233);
    b.u8({0x01, 0x01, 0x01});
    Out o = toXml(b.b);
    ASSERT_EQ(0u, o.status) << o.bytes;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(0u, o.bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"", 0)) << o.bytes;
    EXPECT_NE(std::string::npos, o.bytes.find("?>\r\n")) << o.bytes;
    // No indentation: it would be text that the WBXML does not hold.
    EXPECT_NE(std::string::npos, o.bytes.find("<SyncML><SyncHdr><VerDTD>1.1")) << o.bytes;
    EXPECT_NE(std::string::npos, o.bytes.find("&#233;")) << o.bytes;
}

// The XML written from WBXML reads back with the WBXML's own events: no
// blank added around or inside a text, none taken away.
TEST_F(PXMLConverter, WbxmlToXmlKeepsEveryTextAsItIs)
{
    struct Case {
        const char *name;
        std::vector<std::string> texts;   // the texts of Data, between empty Meta children
    } cases[] = {
        {"plain", {"1.1"}},
        {"blanks around", {"  spaced  text  "}},
        {"blanks only", {"   "}},
        {"line ends and tabs", {"\n\ta\n"}},
        {"mixed content", {"x ", " y", ""}},
        {"markup characters", {"Example Maker & Co <x>"}},
    };
    for (const Case &c : cases) {
        Bytes b;
        b.header(0xFD3).u8({kSyncML | C, kSyncBody | C, kData | C});
        // An empty Meta goes between two texts, and an empty text writes no string at all. For {"x
        // ", " y", ""} the content is "x ", Meta, " y", Meta, so the element ends with a child and
        // not with a text.
        for (size_t i = 0; i < c.texts.size(); ++i) {
            if (i > 0)
                b.u8({kMeta});
            if (!c.texts[i].empty())
                b.u8({0x03}).str(c.texts[i]);
        }
        b.u8({0x01, 0x01, 0x01});
        Out o = toXml(b.b);
        ASSERT_EQ(0u, o.status) << c.name;
        Parse back = xmltest::parseEvents(o.bytes, xmltest::peerOptions);
        ASSERT_EQ(0u, back.status) << c.name << "\n" << o.bytes;
        // Both sides are event lists, one read from the WBXML and one from the XML made of it, so
        // a blank added or lost anywhere shows up as a difference.
        EXPECT_EQ(events(b.b), back.joined()) << c.name << "\n" << o.bytes;
    }
}

TEST_F(PXMLConverter, OpaqueDataThatIsNotUtf8IsRefusedAndUtf8BecomesCData)
{
    // Builds a document with one opaque block: 0xC3, the length as a multi-byte integer, then the
    // raw data. The length delimits the data, so it may contain zero bytes.
    auto doc = [](const std::string &data) {
        Bytes b;
        b.header(0xFD3).u8({kSyncML | C, 0x0F | C, 0xC3}).mb(static_cast<uint32_t>(data.size()));
        b.b += data;
        b.u8({0x01, 0x01});
        return b.b;
    };
    // Binary bytes, a lone continuation byte, an overlong form, a surrogate.
    for (const std::string &bad : {std::string("\x00\xFF\x10", 3), std::string("\x80"), std::string("\xC0\xAF"),
                                  std::string("\xED\xA0\x80")}) {
        Out o = toXml(doc(bad));
        EXPECT_EQ(PXML_E_CHARSET, o.status) << hex(bad);
        EXPECT_EQ("", o.bytes) << hex(bad);
    }
    // The data contains "]]>", which would end a CDATA section early, so it cannot be copied into
    // a single one.
    Out o = toXml(doc("x]]>y \xC3\xA9"));
    ASSERT_EQ(0u, o.status);
    xmltest::TempDir dir;
    xmltest::writeFile(dir / "o.xml", o.bytes);
    // Canonical form replaces CDATA sections with escaped text. The check therefore holds however
    // the data was divided into sections, as long as the characters are complete and in order.
    std::string canon = domtest::c14n(dir / "o.xml");
    EXPECT_NE(std::string::npos, canon.find("x]]&gt;y \xC3\xA9")) << canon << o.bytes;
}

} // namespace
