// The XML stream writer on its own: output bytes of call sequences, the
// statuses of calls that do not fit, and the escaping of text and values.
#include <gtest/gtest.h>

#include "PLang_Status.h"
#include "writer_test_util.hpp"

using namespace writertest;

namespace {

class XmlWriter : public xmltest::CharsetFixture {};

// One row of the table. Only the status of the last call is returned by calls; a failure of an
// earlier one shows just through the output. The expected text is taken after the document was
// ended, so it includes end tags that no call of the row wrote.
struct Case {
    const char *what;
    uint32_t format;
    uint8_t escape;
    PLang_UChar quote;
    std::function<DM_Status(BufferWriter &)> calls;   // the status of the call under test
    DM_Status status;
    std::string out;                                  // the whole document
};

// Holds both kinds of quote, so the rows show which one is escaped when. Between double quotes the
// apostrophe stays as it is under either escape setting. Between apostrophes, escape 1 replaces
// both quotes and escape 0 only the apostrophe.
const std::string kValue = "a<b&\"c'";

TEST_F(XmlWriter, CallSequencesGiveTheirBytesAndStatuses)
{
    // The same calls appear under several settings so that one parameter can be compared at a
    // time: in these rows format 0 is compact, 1 indented and 2 canonical. For refused calls the
    // output matters as much as the status, as it shows how much was written before the refusal.
    const Case cases[] = {
        {"empty element, indented", 1, 1, '"', [](BufferWriter &b) { b.start("a"); return b.end(); }, 0,
         "<a/>\r\n\r\n"},
        {"empty element, compact", 0, 1, '"', [](BufferWriter &b) { b.start("a"); return b.end(); }, 0, "<a/>"},
        {"empty element, canonical", 2, 1, '"', [](BufferWriter &b) { b.start("a"); return b.end(); }, 0,
         "<a></a>"},
        {"value, escape 1, double quote", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", kValue); }, 0,
         "<a v=\"a&lt;b&amp;&quot;c'\"/>"},
        {"value, escape 0, double quote", 0, 0, '"',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", kValue); }, 0,
         "<a v=\"a&lt;b&amp;&quot;c'\"/>"},
        {"value, escape 1, apostrophe", 0, 1, '\'',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", kValue); }, 0,
         "<a v='a&lt;b&amp;&quot;c&apos;'/>"},
        {"value, escape 0, apostrophe", 0, 0, '\'',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", kValue); }, 0,
         "<a v='a&lt;b&amp;\"c&apos;'/>"},
        {"canonical TAB CR LF in a value", 2, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", "1\t2\r3\n"); }, 0,
         "<a v=\"1&#9;2&#13;3&#10;\"></a>"},
        {"canonical with escape 0 keeps TAB CR LF", 2, 0, '"',
         [](BufferWriter &b) { b.start("a"); return b.attr("v", "1\t2\n"); }, 0, "<a v=\"1\t2\n\"></a>"},
        {"escape 0 still escapes markup in text", 0, 0, '\'',
         [](BufferWriter &b) { b.start("Data"); return b.text("</Data><Exec/>&x"); }, 0,
         "<Data>&lt;/Data&gt;&lt;Exec/&gt;&amp;x</Data>"},
        {"empty value gives two quotes", 0, 1, '"', [](BufferWriter &b) { b.start("a"); return b.attr("v", ""); },
         0, "<a v=\"\"/>"},
        {"attribute after characters", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); b.text("x"); return b.attr("v", "1"); }, PXML_E_STATE, "<a>x</a>"},
        {"start document after an element", 0, 1, '"',
         [](BufferWriter &b) {
             b.start("a");
             // A declaration may stand only at the very start. The refused call leaves no bytes,
             // and the open element is still ended as an empty one.
             return b.w->ops->writeStartDocument(b.w, nullptr, nullptr, nullptr);
         },
         PXML_E_STATE, "<a/>"},
        {"empty characters close the start tag and succeed", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.text(""); }, 0, "<a></a>"},
        {"three open elements are ended innermost first", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); b.start("b"); b.text("t"); return b.start("c"); }, 0,
         "<a><b>t<c/></b></a>"},
        {"end element on an empty stack", 0, 1, '"', [](BufferWriter &b) { return b.end(); }, PXML_E_STATE, ""},
        {"PI target XML", 0, 1, '"',
         [](BufferWriter &b) { return b.w->ops->writePI(b.w, u("XML").c_str(), nullptr); }, PXML_E_NULL, ""},
        {"PI data holding ?>", 0, 1, '"',
         [](BufferWriter &b) {
             b.start("a");
             // The data is refused before anything is written. Had the call closed the start tag
             // first, the output would be "<a></a>" instead of "<a/>".
             return b.w->ops->writePI(b.w, u("t").c_str(), u("x?><b/>").c_str());
         },
         PXML_E_NULL, "<a/>"},
        {"comment holding --", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.w->ops->writeComment(b.w, u("x--y").c_str()); }, PXML_E_NULL,
         "<a/>"},
        {"comment ending in -", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.w->ops->writeComment(b.w, u("x-").c_str()); }, PXML_E_NULL,
         "<a/>"},
        {"comment and PI", 0, 1, '"',
         [](BufferWriter &b) {
             b.start("a");
             // The comment is the first content of the element and closes its start tag, so the
             // output begins with "<a>". Its status is not looked at; the expected bytes show that
             // it was written.
             b.w->ops->writeComment(b.w, u(" c ").c_str());
             return b.w->ops->writePI(b.w, u("t").c_str(), u("d").c_str());
         },
         0, "<a><!-- c --><?t d?></a>"},
        {"CDATA holding ]]> is split", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.w->ops->writeCData(b.w, u("x]]>y]]>").c_str()); }, 0,
         "<a><![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]></a>"},
        {"element name that is no XML name", 0, 1, '"', [](BufferWriter &b) { return b.start("a><b"); },
         PXML_E_NULL, ""},
        {"element name starting with a digit", 0, 1, '"', [](BufferWriter &b) { return b.start("1a"); },
         PXML_E_NULL, ""},
        {"name letter only XML 1.1 knows", 0, 1, '"', [](BufferWriter &b) { return b.start("\xE0\xA0\x80"); },
         PXML_E_NULL, ""},
        {"attribute name that is no XML name", 0, 0, '\'',
         [](BufferWriter &b) { b.start("a"); return b.attr("x='1' y", "2"); }, PXML_E_NULL, "<a/>"},
        {"control character in text", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.text(std::string("x\x01", 2)); }, PXML_E_NULL, "<a/>"},
        {"lone surrogate in a value", 0, 1, '"',
         [](BufferWriter &b) {
             b.start("a");
             // 0xD800 opens a surrogate pair, but the terminator follows, so there is no character
             // to write. Unlike a bad attribute name, which leaves "<a/>", the bad value is met
             // after the name was written. The attribute then stays with an empty value, without
             // even the leading x.
             const PLang_UChar v[] = {'x', 0xD800, 0};
             return b.w->ops->writeAttribute(b.w, u("v").c_str(), v);
         },
         PXML_E_NULL, "<a v=\"\"/>"},
        {"entity references", 0, 1, '"',
         [](BufferWriter &b) {
             b.start("a");
             // Names that read as numbers become character references: "x41" is hexadecimal and
             // "65" decimal, and both mean the letter A. Other names, such as "amp", become entity
             // references.
             b.w->ops->writeEntityRef(b.w, u("x41").c_str());
             b.w->ops->writeEntityRef(b.w, u("65").c_str());
             return b.w->ops->writeEntityRef(b.w, u("amp").c_str());
         },
         0, "<a>&#x41;&#65;&amp;</a>"},
        {"entity reference to no character", 0, 1, '"',
         [](BufferWriter &b) { b.start("a"); return b.w->ops->writeEntityRef(b.w, u("1;<b").c_str()); },
         PXML_E_NULL, "<a/>"},
        {"DOCTYPE left by a failed call is dropped at the end", 0, 1, '"',
         [](BufferWriter &b) { return b.w->ops->writeDTD(b.w, u("r").c_str(), nullptr, u("-//P").c_str(), nullptr); },
         PXML_E_NULL, ""},
        {"system id holding the quote", 0, 1, '"',
         [](BufferWriter &b) { return b.w->ops->writeDTD(b.w, u("r").c_str(), u("a\"b").c_str(), nullptr, nullptr); },
         PXML_E_NULL, ""},
        {"namespaces", 0, 1, '"',
         [](BufferWriter &b) {
             // The expected bytes fix the order as well: the element's own declaration comes right
             // after its name, q:b comes before the declaration of q, and the default namespace is
             // last. XML allows a prefix to be declared later in the same start tag.
             b.w->ops->writeStartElementNS(b.w, u("p").c_str(), u("a").c_str(), u("urn:x").c_str());
             b.w->ops->writeAttributeNS(b.w, u("q").c_str(), u("urn:y").c_str(), u("b").c_str(), u("1").c_str());
             return b.w->ops->writeDefaultNamespace(b.w, u("urn:z").c_str());
         },
         0, "<p:a xmlns:p=\"urn:x\" q:b=\"1\" xmlns:q=\"urn:y\" xmlns=\"urn:z\"/>"},
    };
    for (const Case &c : cases) {
        // A writer per row, so that an error state or an open element cannot reach the next row.
        BufferWriter b(PXML_StreamWriter_createStreamWriter);
        auto *p = b.params<PXML_StreamWriter_Params>();
        p->format = c.format;
        p->escape = c.escape;
        p->quote = c.quote;
        // The calls have to run before out(), which ends the document and also sets the endStatus
        // checked last.
        EXPECT_EQ(c.status, c.calls(b)) << c.what;
        EXPECT_EQ(c.out, b.out()) << c.what;
        // Nothing written: the byte-array stream's own status.
        EXPECT_EQ(c.out.empty() ? PLANG_E_NOTHING_WRITTEN : 0u, b.endStatus) << c.what;
    }
}

TEST_F(XmlWriter, SyncMLSettingsGiveTheDeclarationAndCompactElements)
{
    BufferWriter b(PXML_StreamWriter_createStreamWriter);
    auto *p = b.params<PXML_StreamWriter_Params>();
    p->format = 0;
    p->escape = 0;
    p->quote = '\'';
    // The null standalone argument comes out as standalone='no', and the declaration ends with CR
    // LF although the elements are compact.
    ASSERT_EQ(0u, b.w->ops->writeStartDocument(b.w, u("1.0").c_str(), u("UTF-8").c_str(), nullptr));
    // With a null prefix the namespace becomes the default one, written as a plain xmlns
    // attribute.
    ASSERT_EQ(0u, b.w->ops->writeStartElementNS(b.w, nullptr, u("SyncML").c_str(), u("SYNCML:SYNCML1.2").c_str()));
    b.start("SyncBody");
    b.start("Final");
    // Only Final is ended by hand. SyncBody and SyncML are left open and get their end tags when
    // out() ends the document.
    b.end();
    EXPECT_EQ("<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\r\n"
              "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncBody><Final/></SyncBody></SyncML>",
              b.out());
    EXPECT_EQ(0u, b.endStatus);
}

TEST_F(XmlWriter, IndentedExampleAndDoctypeByteForByte)
{
    // No parameter is set here, so this pins the settings a new writer starts with: indented, with
    // double quotes.
    BufferWriter b(PXML_StreamWriter_createStreamWriter);
    // The system identifier is passed before the public one, but the output has them the other way
    // round, as the DOCTYPE syntax asks.
    ASSERT_EQ(0u, b.w->ops->writeDTD(b.w, u("SyncML").c_str(), u("S").c_str(),
                                     u("-//SYNCML//DTD SyncML 1.2//EN").c_str(), nullptr));
    b.start("a");
    b.start("b");
    // Text keeps the end tag on the same line, giving "<b>x</b>". The end of a stands on its own
    // line because its last child was an element.
    b.text("x");
    b.end();
    b.start("c");
    b.end();
    b.end();
    EXPECT_EQ("<!DOCTYPE SyncML\nPUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\"\n       \"S\">\r\n"
              "<a>\r\n    <b>x</b>\r\n    <c/>\r\n</a>\r\n\r\n",
              b.out());
}

TEST_F(XmlWriter, OutputPathsAreBoundedAndTheFileIsWrittenAtTheEnd)
{
    xmltest::TempDir dir;
    // The writer is made by hand here because BufferWriter would send the output to a buffer, so
    // the test must also destroy it.
    PXML_StreamWriter *w = nullptr;
    ASSERT_EQ(0u, PXML_StreamWriter_createStreamWriter(&w));
    // One character over the limit of 200. An empty path is refused too, but with a different
    // status.
    EXPECT_EQ(PLANG_E_RANGE, w->ops->setOutputSourceFileName(w, u(std::string(201, 'p')).c_str()));
    EXPECT_EQ(PXML_E_NULL, w->ops->setOutputSourceFileName(w, u("").c_str()));
    std::string path = dir / "out.xml";
    // Pads the path to exactly 200 characters, the longest one accepted: a path of 30 gets 170
    // more. The temporary folder's path must be short enough that the subtraction does not go
    // below zero.
    path += std::string(200 - path.size(), 'x');
    ASSERT_EQ(0u, w->ops->setOutputSourceFileName(w, u(path).c_str()));
    w->ops->writeStartElement(w, u("a").c_str());
    w->ops->writeCharacters(w, u("\xC3\xA9\xE2\x82\xAC").c_str());
    // The output is held back until the document ends, so the file must not exist yet after these
    // calls.
    EXPECT_FALSE(iotest::exists(path));
    // Ends the open element as well, then writes the file in UTF-8, with two bytes for the first
    // character and three for the second.
    ASSERT_EQ(0u, w->ops->writeEndDocument(w));
    EXPECT_EQ("<a>\xC3\xA9\xE2\x82\xAC</a>\r\n\r\n", xmltest::readFile(path));
    w->ops->destroy(w);
}

TEST_F(XmlWriter, RawDtdSectionAndEncodedData)
{
    BufferWriter b(PXML_StreamWriter_createStreamWriter);
    b.params<PXML_StreamWriter_Params>()->format = 0;
    // The raw section is copied as given, which is allowed only before the first element. The
    // second attempt fails and its "x" is missing from the output.
    EXPECT_EQ(0u, PXML_StreamWriter_writeDTDSection(b.w, u("<!DOCTYPE a>").c_str()));
    b.start("a");
    EXPECT_EQ(PXML_E_STATE, PXML_StreamWriter_writeDTDSection(b.w, u("x").c_str()));
    // Empty characters close the start tag, so the encoded data that follows stands as element
    // content.
    b.text("");
    const uint8_t bytes[] = {'f', 'o', 'o'};
    // The data is written as base64: the three bytes of "foo" give the four characters "Zm9v",
    // without padding.
    EXPECT_EQ(0u, PXML_XML_StreamWriter_writeEncodedData(b.w, bytes, 3));
    EXPECT_EQ("<!DOCTYPE a><a>Zm9v</a>", b.out());
}

} // namespace
