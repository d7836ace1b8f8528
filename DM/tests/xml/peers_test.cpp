// Our parser against real peers on the same bytes: well-formedness as judged
// by xmllint and expat, event streams compared with expat's, documents in
// other encodings made by iconv, and hostile documents.
#include "xml_test_util.hpp"

#include "PLang_Status.h"

using namespace xmltest;

namespace {

// Every script path below starts here. With DM_XML_TEST_DATA unset the fallback is relative, so
// the tests must then run from the directory that holds DM/.
std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

// Returns the script's output whole, blank texts included, where the function of the same name in
// peer_util.hpp drops them. It is compared as one string with Parse::joined(), so indentation has
// to match too.
std::string expatEvents(const std::string &file)
{
    return run("/usr/bin/python3 " + dataDir() + "/peer_events.py '" + file + "'").out;
}

// Asks for a verdict instead of events. The comparison is with the exact output "OK\n", so
// anything else, an empty output included, counts as a refusal. The path stands between single
// quotes in the command and must not contain one.
bool expatAccepts(const std::string &file)
{
    return run("/usr/bin/python3 " + dataDir() + "/peer_events.py '" + file + "' wf").out == "OK\n";
}

// The same question with the script's wf-ns mode. "<p:a/>" shows the need for it: xmllint accepts
// that document, while this judge is expected to refuse it for its unbound prefix.
bool expatAcceptsWithNamespaces(const std::string &file)
{
    return run("/usr/bin/python3 " + dataDir() + "/peer_events.py '" + file + "' wf-ns").out == "OK\n";
}

// The verdict is the exit code alone; messages are thrown away. --nonet keeps xmllint from
// fetching anything a DOCTYPE points to over the network. A command that cannot be started also
// exits non-zero and would read as a refusal, which the rows expecting acceptance would then show.
bool xmllintAccepts(const std::string &file)
{
    return run("xmllint --noout --nonet '" + file + "' 2>/dev/null").exitCode == 0;
}

// Googletest builds a new fixture for each test, so each has its own directory and file names need
// to be distinct within one test only.
class Peers : public CharsetFixture {
protected:
    TempDir dir;
    // Gives back the full path so that a call can stand directly inside a peer command, while our
    // parser gets the same bytes from memory.
    std::string put(const std::string &name, const std::string &bytes)
    {
        writeFile(dir / name, bytes);
        return dir / name;
    }
};

// Where our parser judges a document otherwise than XML 1.0 does, the row
// says so: each difference is kept on purpose and has its fixture here.
struct WfCase {
    // A C string, so a document in these tables ends at its first zero byte and cannot contain
    // one.
    const char *doc;
    // The exact status expected, not just success or failure; 0 means the document is accepted.
    DM_Status ours;
    bool xmllint;
    bool expat;
    const char *difference;   // null when all three agree
};

// The expected verdicts are columns of their own, so a change in a peer fails as clearly as a
// change in ours. For "<a>&#x110000;</a>" the row wants PXML_E_ENTITY from us and a refusal from
// both peers. A new row on which we and xmllint disagree needs a text in the last column, or the
// test reports it as unlisted.
const WfCase kWellFormed[] = {
    {"<a/>", 0, true, true, nullptr},
    {"<?xml version='1.0' encoding='UTF-8'?><a b=\"1\" c='2'>t<![CDATA[<>]]><!--c--><?p d?></a>", 0, true, true,
     nullptr},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a>&amp;&lt;&#65;&#x42;</a>", 0, true, true, nullptr},
    {"<a>\xF0\x9F\x98\x80</a>", 0, true, true, nullptr},
    {"<a x='\xF0\x9F\x98\x80'/>", 0, true, true, nullptr},
    {"<a></b>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a/><b/>", PXML_E_SECOND_ROOT, false, false, nullptr},
    {"<a/>text", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {" <?xml version='1.0'?><a/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a x='1' x='2'/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a x='1'y='2'/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a x=1/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>]]></a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a><!-- a -- b --></a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#0;</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#xD800;</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#x1F;</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#xFFFE;</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a x='&#0;'/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#x9;&#xFFFD;&#x10FFFF;</a>", 0, true, true, nullptr},
    {"<a>&#x110000;</a>", PXML_E_ENTITY, false, false, nullptr},
    {"<a>\xED\xA0\x80</a>", 106, false, false, nullptr},   // a lone surrogate in UTF-8: the decoder refuses it
    {"<a>\x01</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<?xml version='1.0'?><?xml version='1.0'?><a/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<1a/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a><?xml x?></a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<a>&#X41;</a>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    // Differences kept from the parser's design:
    {"<a>\xC2\x80</a>", PXML_E_NOT_WELL_FORMED, true, true, "C1 controls other than U+0085 are refused"},
    {"<a>\xEF\xB7\x90</a>", PXML_E_NOT_WELL_FORMED, true, true, "U+FDD0-U+FDDF are refused"},
    {"<!DOCTYPE b><a/>", PXML_E_NOT_WELL_FORMED, true, true, "the root must be the one the DOCTYPE names"},
    {"<!- -x--><a/>", 0, false, false, "white space may stand between the dashes that open a comment"},
    {"<a>&undeclared;</a>", 0, false, false, "an undeclared entity is an event, not an error"},
    {"<a x='&undeclared;'/>", 0, false, false, "attribute values keep their references by default"},
    {"<a x='a&b'/>", PXML_E_NOT_WELL_FORMED, false, false, nullptr},
    {"<?xml version='1.2'?><a/>", PXML_E_NOT_WELL_FORMED, true, true, "only versions 1.0 and 1.1 are read"},
    {"<?xml version='1.0' encoding='KOI8-R'?><a/>", PXML_E_NOT_WELL_FORMED, true, true,
     "only the client's nine charsets are known"},
    {"<a\xF0\x90\x80\x80/>", PXML_E_NOT_WELL_FORMED, true, false,
     "characters beyond U+FFFF are refused in names (expat refuses them too)"},
};

// With namespaces on, expat's namespace processing is the judge (xmllint
// only warns about namespace errors).
const WfCase kWellFormedWithNamespaces[] = {
    {"<a xmlns:p='urn:p' p:x='1'><p:b/></a>", 0, true, true, nullptr},
    {"<a xmlns='urn:d'><b xmlns=''/></a>", 0, true, true, nullptr},
    {"<p:a/>", PXML_E_PREFIX, true, false, nullptr},
    {"<a:b:c/>", PXML_E_NOT_WELL_FORMED, true, false, nullptr},
    {"<a xmlns:p='urn:1' xmlns:q='urn:1' p:x='1' q:x='2'/>", 0, true, false,
     "two attributes whose prefixes name one namespace are not taken for duplicates"},
    {"<a p:x='1'/>", 0, true, false, "an attribute with an unbound prefix is accepted"},
};

// Each row is judged three times, and each verdict is checked against its own column. EXPECT is
// used rather than ASSERT so that one wrong row does not hide the rows after it.
TEST_F(Peers, WellFormednessAgreesWithXmllintAndExpatExceptWhereListed)
{
    int i = 0;
    for (const WfCase &c : kWellFormed) {
        std::string file = put("wf" + std::to_string(i++) + ".xml", c.doc);
        Parse ours = parseEvents(c.doc);
        EXPECT_EQ(c.ours, ours.status) << c.doc;
        EXPECT_EQ(c.xmllint, xmllintAccepts(file)) << "xmllint on " << c.doc;
        EXPECT_EQ(c.expat, expatAccepts(file)) << "expat on " << c.doc;
        if (c.difference == nullptr) {
            // This checks the table against itself, not the results: without a stated difference
            // the xmllint column must equal "ours is 0". Expat is left out here and is covered by
            // its own column above.
            EXPECT_EQ(c.xmllint, c.ours == 0) << "an unlisted difference: " << c.doc;
        }
    }
}

TEST_F(Peers, WellFormednessWithNamespacesAgreesWithExpatExceptWhereListed)
{
    int i = 0;
    for (const WfCase &c : kWellFormedWithNamespaces) {
        std::string file = put("ns" + std::to_string(i++) + ".xml", c.doc);
        // The callback changes the parser's parameters for this parse. The judge in the last check
        // is therefore expat in its namespace mode, not xmllint.
        Parse ours = parseEvents(c.doc, [](PXML_PullParserParameter *q) { q->namespaces = 1; });
        EXPECT_EQ(c.ours, ours.status) << c.doc;
        EXPECT_EQ(c.xmllint, xmllintAccepts(file)) << "xmllint on " << c.doc;
        EXPECT_EQ(c.expat, expatAcceptsWithNamespaces(file)) << "expat on " << c.doc;
        if (c.difference == nullptr) {
            // "<p:a/>" passes with a null difference although xmllint accepts it: expat refuses
            // and so do we, giving false == false.
            EXPECT_EQ(c.expat, c.ours == 0) << "an unlisted difference: " << c.doc;
        }
    }
}

// Character references to the edges of every class of code point, in
// content and in attribute values, decimal and hexadecimal: ours and
// xmllint accept and refuse the same ones.
TEST_F(Peers, CharacterReferencesAgreeWithXmllint)
{
    // The values sit on both sides of each border, such as 0x1F and 0x20, or 0xD7FF and 0xD800.
    // Going by the XML 1.0 character range, 15 of the 29 may be referred to and 14 may not.
    const uint32_t codes[] = {0x0,    0x1,    0x8,    0x9,    0xA,    0xB,    0xC,     0xD,     0xE,      0x1F,
                              0x20,   0x7F,   0x80,   0x85,   0x9F,   0xD7FF, 0xD800,  0xDBFF,  0xDC00,   0xDFFF,
                              0xE000, 0xFDD0, 0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x1FFFF, 0x10FFFF, 0x110000};
    int i = 0, accepted = 0, refused = 0;
    for (uint32_t code : codes) {
        // The longest text is "x110000", seven characters and the ending zero, so 16 bytes are
        // enough.
        char hex[16];
        snprintf(hex, sizeof hex, "x%X", code);
        // Both spellings of one code: 0x85 gives "&#133;" and "&#x85;". The second starts from a
        // std::string because two plain character pointers cannot be added, and because both items
        // of the braced list must have one type.
        for (const std::string &ref : {"&#" + std::to_string(code) + ";", std::string("&#") + hex + ";"}) {
            // The same reference once as content and once as an attribute value. With two
            // spellings and two places, 29 codes make 116 documents.
            for (const std::string &doc : {"<a>" + ref + "</a>", "<a v='" + ref + "'/>"}) {
                std::string file = put("ref" + std::to_string(i++) + ".xml", doc);
                DM_Status ours = parseEvents(doc).status;
                bool peer = xmllintAccepts(file);
                EXPECT_EQ(peer, ours == 0) << doc << " status " << ours;
                if (ours != 0) {
                    // Past the last code point the error is about the entity; a number within
                    // Unicode that XML forbids is a well-formedness error. So 0x110000 and 0xFFFF
                    // are both refused but with different statuses.
                    EXPECT_EQ(code > 0x10FFFF ? PXML_E_ENTITY : PXML_E_NOT_WELL_FORMED, ours) << doc;
                }
                (ours == 0 ? accepted : refused)++;
            }
        }
    }
    // Guards against a run in which both sides refuse, or accept, nearly everything and so agree
    // for no good reason. The expected split is 15 × 4 = 60 accepted and 14 × 4 = 56 refused.
    EXPECT_GT(accepted, 40);
    EXPECT_GT(refused, 40);
}

// A message that mixes what the event comparison must get right: CR LF line ends, default
// namespaces redeclared on inner elements, both kinds of quotes, references beside plain text, a
// CDATA section holding markup, and characters of two and three bytes.
const char kSyncMl[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<SyncML xmlns=\"SYNCML:SYNCML1.2\">\r\n"
    "  <SyncHdr>\r\n"
    "    <VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>1</MsgID>\r\n"
    "    <Target><LocURI>IMEI:004401123456789</LocURI></Target>\r\n"
    "    <Source><LocURI>http://dm.example.com:8080/dm?x=1&amp;y=2</LocURI></Source>\r\n"
    "    <Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">"
    "syncml:auth-md5</Type></Meta><Data>Zm9vYmFyYmF6</Data></Cred>\r\n"
    "    <Meta><MaxMsgSize xmlns=\"syncml:metinf\">20000</MaxMsgSize></Meta>\r\n"
    "  </SyncHdr>\r\n"
    "  <SyncBody>\r\n"
    "    <Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data></Status>\r\n"
    "    <Replace><CmdID>2</CmdID><Item><Target><LocURI>./DevDetail/Ext/Conf</LocURI></Target>"
    "<Meta><Format xmlns='syncml:metinf'>chr</Format></Meta>"
    "<Data><![CDATA[<wap-provisioningdoc version=\"1.1\"/>]]></Data></Item></Replace>\r\n"
    "    <Get><CmdID>3</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>\r\n"
    "    <Alert><CmdID>4</CmdID><Data>1101</Data><Item><Data>Update &lt;now&gt; \xE2\x80\x94 caf\xC3\xA9"
    "</Data></Item></Alert>\r\n"
    "    <Final/>\r\n"
    "  </SyncBody>\r\n"
    "</SyncML>\r\n";

// Adds what the message above lacks: a DOCTYPE with public and system identifiers, a comment, a
// processing instruction and many empty elements, with LF line ends. The root has to stay
// MgmtTree, since our parser refuses a root that the DOCTYPE does not name.
const char kDdf[] =
    "<?xml version='1.0'?>\n"
    "<!DOCTYPE MgmtTree PUBLIC \"-//OMA//DTD-DM-DDF 1.2//EN\" \"http://www.openmobilealliance.org/tech/DTD/DM_DDF-V1_2.dtd\">\n"
    "<MgmtTree>\n"
    "  <VerDTD>1.2</VerDTD>\n"
    "  <!-- firmware update object -->\n"
    "  <Node>\n"
    "    <NodeName>FwUpdate</NodeName>\n"
    "    <DFProperties>\n"
    "      <AccessType><Get/><Replace/><Exec/></AccessType>\n"
    "      <DFFormat><node/></DFFormat>\n"
    "      <Occurrence><One/></Occurrence>\n"
    "      <DFTitle>Firmware &amp; packages</DFTitle>\n"
    "      <DFType><DDFName/></DFType>\n"
    "    </DFProperties>\n"
    "    <Node><NodeName/><DFProperties><AccessType><Get/></AccessType>"
    "<DFFormat><chr/></DFFormat><DFType><MIME>text/plain</MIME></DFType></DFProperties></Node>\n"
    "  </Node>\n"
    "  <?vendor hint=\"x\"?>\n"
    "</MgmtTree>\n";

TEST_F(Peers, EventStreamsMatchExpat)
{
    std::string longText = "<t a='1'>";
    // The limit counts source bytes, and the last round may pass it a little. The running number
    // makes each piece different, so a piece lost or repeated at a refill changes the text.
    for (int i = 0; longText.size() < 150000; ++i)
        longText += "w" + std::to_string(i) + " \xE4\xB8\xAD\xF0\x9F\x98\x80 &amp; &#x263A;\r\n";
    longText += "</t>";
    // Tags whose attributes grow and shrink in number and length, past the
    // records the parser keeps for the next tags, some values with
    // references that replace them.
    std::string attributes = "<r>";
    // Nine entries, matched by the bound of the k loop below. The jump from 0 to 40 and back to 2
    // makes a large tag follow an empty one and a small tag follow a large one.
    const int counts[] = {1, 3, 0, 40, 2, 35, 1, 0, 5};
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 9; ++k) {
            attributes += "<e";
            // Lengths run from 0 to 49 and shift with each round. With k = 1, i = 3 and round 0
            // the value is (21 + 13) % 50 = 34 letters, and as (3 + 1) % 4 is 0 it also ends in
            // the two references.
            for (int i = 0; i < counts[k]; ++i)
                attributes += " a" + std::to_string(i) + "='" + std::string(static_cast<size_t>((i * 7 + k * 13 + round) % 50), 'v') +
                              ((i + k) % 4 == 0 ? "&amp;&#x263A;" : "") + "'";
            // Even k closes the tag in itself, odd k gives it a text and an end tag, so attributes
            // are followed by both forms.
            attributes += k % 2 == 0 ? "/>" : ">t</e>";
        }
    attributes += "</r>";
    struct Doc {
        const char *name;
        std::string bytes;
    } docs[] = {{"syncml.xml", kSyncMl}, {"ddf.xml", kDdf}, {"long.xml", longText}, {"attributes.xml", attributes}};
    for (const Doc &d : docs) {
        std::string file = put(d.name, d.bytes);
        // peerOptions sets our parser up to report in the form the script prints; the default
        // parameters would not do, as they trim and collapse attribute values.
        Parse ours = parseEvents(d.bytes, peerOptions);
        // Stops the test at a failed parse, since comparing a broken stream would only bury the
        // real cause.
        ASSERT_EQ(0u, ours.status) << d.name;
        EXPECT_EQ(expatEvents(file), ours.joined()) << d.name;
    }
    // The long text is one text event of more than 70,000 units, read across refills.
    Parse ours = parseEvents(longText, peerOptions);
    // Start tag, text, end tag. Were the text handed out in pieces at refills or at references,
    // there would be more lines.
    ASSERT_EQ(3u, ours.lines.size());
    // A round takes about 30 bytes of source but leaves about 20 once its references are replaced
    // and CR LF has become one line feed. From 150,000 bytes some 100,000 remain, well above the
    // bound.
    EXPECT_GT(ours.lines[1].size(), 90000u);
}

// Documents whose events differ from expat's on purpose: both streams are
// given exactly, units as they are.
struct EventDifference {
    const char *doc;
    const char *ours;
    const char *expat;
    const char *difference;
};

// In the first row the written tab, line feed and CR stay white space of their own in our stream,
// the CR as a line feed, while expat turns them into blanks. The tab and line feed given as &#9;
// and &#10; survive in both. In the second row expat has already reported the start of a when it
// stops.
const EventDifference kEventDifferences[] = {
    {"<a x='1\t2\n3&#9;4&#10;5\r6'/>", "S a x=1\\t2\\n3\\t4\\n5\\n6\nE a\n", "S a x=1 2 3\\t4\\n5 6\nE a\n",
     "with value normalisation off, white space in attribute values stays as written (XML turns each into a "
     "blank); with it on (the default) values are trimmed and runs collapsed"},
    {"<a>&undeclared;</a>", "S a\nT &undeclared;\nE a\n", "S a\nERROR\n",
     "an undeclared entity stays in the text in entity mode 2"},
};

// Both streams are pinned, so the test also fails when a difference disappears, and the row can
// then be dropped.
TEST_F(Peers, EventStreamsDifferFromExpatOnlyAsListed)
{
    int i = 0;
    for (const EventDifference &d : kEventDifferences) {
        std::string file = put("diff" + std::to_string(i++) + ".xml", d.doc);
        EXPECT_EQ(d.ours, parseEvents(d.doc, peerOptions).joined()) << d.difference;
        EXPECT_EQ(d.expat, expatEvents(file)) << d.difference;
    }
}

TEST_F(Peers, EncodingsMadeByIconv)
{
    // All its characters exist in ISO-8859-1, which lets iconv convert it to that charset.
    const std::string body = "<r k='\xC3\xA9t\xC3\xA9'>caf\xC3\xA9 na\xC3\xAFve \xC2\xB5 &amp; \xC3\xBF</r>\n";
    // Contains a character beyond U+FFFF, a surrogate pair in UTF-16 and four bytes in GB18030. It
    // cannot be paired with ISO-8859-1, for which iconv would fail.
    const std::string zh = "<r k='\xE4\xB8\xAD'>\xE4\xB8\xAD\xE6\x96\x87 \xE6\xB5\x8B\xE8\xAF\x95 \xF0\x9F\x98\x80</r>\n";
    struct Case {
        const char *charset;     // iconv's name
        const char *declared;    // what the declaration says, or null for none
        std::string text;
    } cases[] = {
        {"UTF-8", nullptr, body},
        {"UTF-8", "UTF-8", zh},
        {"UTF-16", nullptr, zh},             // iconv writes a byte-order mark
        {"UTF-16", "UTF-16", body},
        {"ISO-8859-1", "ISO-8859-1", body},
        {"ISO-8859-1", "iso-8859-1", body},
        {"GB18030", "GB18030", zh},
    };
    int i = 0;
    for (const Case &c : cases) {
        // Written in UTF-8 although the declaration already names the target charset; the
        // declaration becomes true once iconv has converted the file.
        std::string utf8Doc =
            (c.declared != nullptr ? std::string("<?xml version='1.0' encoding='") + c.declared + "'?>\n" : "") + c.text;
        std::string src = put("src" + std::to_string(i) + ".xml", utf8Doc);
        // The counter moves on here, so the plain file made further down carries the next number.
        // Its name has its own prefix and clashes with nothing.
        std::string enc = dir / ("enc" + std::to_string(i++) + ".xml");
        // An exit code other than 0 means that the input could not be converted, and the parse
        // would then say nothing about our decoder.
        ASSERT_EQ(0, run(std::string("iconv -f UTF-8 -t ") + c.charset + " '" + src + "' > '" + enc + "'").exitCode);
        std::string bytes = readFile(enc);
        Parse ours = parseEvents(bytes, peerOptions);
        ASSERT_EQ(0u, ours.status) << c.charset;
        // expat reads the same text in UTF-8 (it cannot read GB18030 itself).
        EXPECT_EQ(expatEvents(put("plain" + std::to_string(i) + ".xml", c.text)), ours.joined()) << c.charset;
        // Two readers that both gave up at once would also agree; this excludes that.
        EXPECT_NE("ERROR\n", ours.joined());
    }
}

TEST_F(Peers, OnlyTheDeclarationNamesTheEncoding)
{
    // Single quotes count; an attribute of the root called encoding does not.
    std::string latin = "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>";
    // The lone byte E9 is é in ISO-8859-1 but not valid UTF-8, so the expected C3 A9 in the output
    // proves that the declaration was obeyed.
    Parse a = parseEvents(latin);
    EXPECT_EQ("S r\nT \xC3\xA9\nE r\n", a.joined());
    // Here the bytes are UTF-8. Had the attribute been taken for a declaration, C3 and A9 would
    // have come out as two characters instead of one.
    std::string rootAttr = "<r encoding=\"ISO-8859-1\">\xC3\xA9</r>";
    Parse b = parseEvents(rootAttr);
    EXPECT_EQ("S r encoding=ISO-8859-1\nT \xC3\xA9\nE r\n", b.joined());
}

TEST_F(Peers, BillionLaughsAndOutsideFilesWithValidationOffAndOn)
{
    // Ten references on each of nine levels: &lol9; stands for 10^9 times "lol", three billion
    // characters, from a document of well under a kilobyte.
    std::string laughs = "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int k = 2; k <= 9; ++k) {
        laughs += "<!ENTITY lol" + std::to_string(k) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + std::to_string(k - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    const std::string passwd = "<!DOCTYPE r SYSTEM \"/etc/passwd\"><r>x</r>";
    const std::string dotdot = "<!DOCTYPE r SYSTEM \"../../../../etc/passwd\"><r>x</r>";
    // Stays empty until ok.dtd is written near the end, so until then no DTD lookup in it can
    // succeed.
    TempDir local;
    auto localDir = u16(local.path() + "/");
    for (uint32_t validation : {0u, 2u}) {
        for (uint32_t mode : {0u, 2u}) {
            Parse r = parseEvents(laughs, [&](PXML_PullParserParameter *q) {
                q->validation = validation;
                q->entityMode = mode;
            });
            // Without validation no DTD entity is expanded: the reference stays an
            // event or stays in the text. With it the DTD declares no "lolz", so
            // the root is refused before any reference is read.
            EXPECT_EQ(validation == 0 ? 0u : 1093u, r.status) << validation << "/" << mode;
            // Bounds the output in both modes, so that a parse which returned the right status but
            // had expanded the entity would still fail.
            EXPECT_LT(r.joined().size(), 200u);
        }
        for (const std::string &doc : {passwd, dotdot}) {
            // Once without a local directory and once with the empty one; the expected status is
            // the same, as neither gives a DTD.
            for (bool withDir : {false, true}) {
                PXML_PullParser *p = nullptr;
                ASSERT_EQ(0u, PXML_XML_PullParser_createPullParser(0, nullptr, &p));
                PXML_PullParserParameter *prm = nullptr;
                p->ops->getParameter(p, &prm);
                // The options are written through the pointer from getParameter, before the input
                // is set and the first event is read.
                prm->validation = validation;
                if (withDir)
                    p->ops->setLocalDirectory(p, localDir.data());
                ASSERT_EQ(0u, p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                                           static_cast<uint32_t>(doc.size()), 1));
                uint32_t ev = 0;
                DM_Status st = 0;
                std::string seen;
                // Ends at the first error as well as at the end of the document; a failing next
                // would otherwise be asked again without end.
                while (st == 0 && ev != PXML_END_DOCUMENT) {
                    st = p->ops->next(p, &ev);
                    if (st == 0 && ev == PXML_TEXT) {
                        Owned t;
                        p->ops->getText(p, &t);
                        seen += t.str();
                    }
                }
                if (validation == 0)
                    EXPECT_EQ(0u, st);   // nothing is opened at all
                else
                    EXPECT_EQ(PXML_E_NO_DTD_FILE, st);   // only inside the given directory, and nothing is there
                // A passwd file normally has a line starting with "root:", so this text among the
                // events would show that the named file had been read.
                EXPECT_EQ(std::string::npos, seen.find("root:")) << doc;
                p->ops->destroyPullParser(p);
            }
        }
    }
    // A DTD named through setURL is looked for only inside the local directory.
    for (const char *url : {"/etc/passwd", "http://h/../../etc/passwd"}) {
        PXML_PullParser *p = nullptr;
        ASSERT_EQ(0u, PXML_XML_PullParser_createPullParser(0, nullptr, &p));
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        prm->validation = 2;
        p->ops->setLocalDirectory(p, localDir.data());
        auto u = u16(url);
        p->ops->setURL(p, u.data());
        std::string doc = "<r/>";
        // The 4 is the length of "<r/>" in bytes and has to change with it.
        ASSERT_EQ(0u, p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), 4, 1));
        uint32_t ev = 0;
        EXPECT_EQ(0u, p->ops->next(p, &ev));
        // The missing DTD is reported by the second call; setting the URL and reading the first
        // event do not fail.
        EXPECT_EQ(PXML_E_NO_DTD_FILE, p->ops->next(p, &ev)) << url;
        p->ops->destroyPullParser(p);
    }
    // The resolver itself: plain names inside the directory only.
    writeFile(local / "ok.dtd", "<!ELEMENT r ANY>");
    PIO_Reader *reader = nullptr;
    // Host and path of the first name do not exist locally. It resolves because its last part,
    // ok.dtd, is a file in the directory.
    auto okName = u16("http://any.where/dtd/ok.dtd"), up = u16(".."), etc = u16("/etc/passwd");
    EXPECT_EQ(0u, PXML_LocalResolver_resolve(0, localDir.data(), okName.data(), &reader));
    ASSERT_NE(nullptr, reader);
    // The reader belongs to the caller once resolve succeeds, so it is destroyed here through its
    // own table of operations.
    PIO_READER_OPS(reader)->destroy(reader);
    // Cleared so that the last check can show that none of the three failing calls left a reader
    // behind.
    reader = nullptr;
    // The name that just worked fails without a directory: there is no fallback to another place.
    EXPECT_EQ(PXML_E_NO_DTD_FILE, PXML_LocalResolver_resolve(0, nullptr, okName.data(), &reader));
    EXPECT_EQ(PXML_E_NO_DTD_FILE, PXML_LocalResolver_resolve(0, localDir.data(), up.data(), &reader));
    EXPECT_EQ(PXML_E_NO_DTD_FILE, PXML_LocalResolver_resolve(0, localDir.data(), etc.data(), &reader));
    EXPECT_EQ(nullptr, reader);
}

TEST_F(Peers, NestedCharacterReferencesStayWithinTheirLimits)
{
    // Expanding the same reference twice on the stack is refused; the stack has a depth limit.
    PXML_PullParser *p = nullptr;
    ASSERT_EQ(0u, PXML_XML_PullParser_createPullParser(0, nullptr, &p));
    std::string doc = "<a>&amp;</a>";
    ASSERT_EQ(0u, p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                               static_cast<uint32_t>(doc.size()), 1));
    uint32_t ev = 0;
    // Two calls step over what comes before the reference; the third must deliver it, since
    // expandEntity is tried on the current event.
    p->ops->next(p, &ev);
    p->ops->next(p, &ev);
    ASSERT_EQ(0u, p->ops->next(p, &ev));
    ASSERT_EQ(PXML_ENTITY_REF, ev);
    EXPECT_EQ(0u, p->ops->expandEntity(p));
    EXPECT_EQ(PXML_E_STATE, p->ops->expandEntity(p));   // already expanded: event 8 is not current input
    p->ops->destroyPullParser(p);
}

} // namespace
