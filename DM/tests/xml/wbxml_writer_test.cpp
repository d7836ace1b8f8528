// The WBXML stream writer: bytes of small documents built from the tables'
// own tokens, the header, the string table, SyncML rules, nested DevInf
// documents, and documents of the parser's fixtures written back.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "PLang_Status.h"
#include "PXML_WBStreamWriter.h"
#include "wbxml_fixtures.hpp"
#include "writer_test_util.hpp"

using namespace writertest;
using wbxmltest::Bytes;
using wbxmltest::hex;
using wbxmltest::wbxmlEvents;

namespace {

class WbxmlWriter : public xmltest::CharsetFixture {};

struct Wbw : BufferWriter {
    Wbw() : BufferWriter(PXML_WBStreamWriter_createWBStreamWriter) {}
    PXML_WBStreamWriter_Params *prm() { return params<PXML_WBStreamWriter_Params>(); }
    DM_Status dtd(const std::string &root, const std::string &publicId)
    {
        return w->ops->writeDTD(w, u(root).c_str(), nullptr, u(publicId).c_str(), nullptr);
    }
};

const PXML_WbxmlLanguage *language(uint32_t publicId)
{
    return PXML_wbxmlTablesSearchTableWithPublicID(PXML_wbxmlTablesGetMain(), publicId);
}

const char kSyncML12[] = "-//SYNCML//DTD SyncML 1.2//EN";
const char kSyncML11[] = "-//SYNCML//DTD SyncML 1.1//EN";
const char kSyncML10[] = "-//SYNCML//DTD SyncML 1.0//EN";
// A row's text that stands for a text ending at the end of a readable page.
const char kAtPageEdge[] = "(at the page edge)";

TEST_F(WbxmlWriter, TagBitsFollowAttributesAndContent)
{
    // SI: the tag with token 0x05 and one with 0x06 on page 0, an attribute
    // start that stands for its name alone; all taken from the tables.
    const PXML_WbxmlLanguage *si = language(5);
    ASSERT_NE(nullptr, si);
    std::string t5, t6;
    for (const PXML_WbxmlTagEntry *t = si->tags; t->name != nullptr; ++t) {
        if (t->codePage == 0 && t->token == 0x05)
            t5 = xmltest::utf8(t->name);
        if (t->codePage == 0 && t->token == 0x06)
            t6 = xmltest::utf8(t->name);
    }
    const PXML_WbxmlAttrEntry *bare = nullptr;
    for (const PXML_WbxmlAttrEntry *a = si->attrs; a->name != nullptr && bare == nullptr; ++a)
        if (a->valuePrefix == nullptr && a->codePage == 0 && a->token != 0x0A && a->token != 0x10)
            bare = a; // not one of the date attributes
    ASSERT_FALSE(t5.empty());
    ASSERT_FALSE(t6.empty());
    ASSERT_NE(nullptr, bare);
    const char *pub = "-//WAPFORUM//DTD SI 1.0//EN";
    {
        Wbw b;
        ASSERT_EQ(0u, b.dtd(t5, pub));
        b.start(t5);
        ASSERT_EQ(0u, b.w->ops->writeAttribute(b.w, bare->name, u("q").c_str()));
        b.text("x");
        b.end();
        std::string doc = b.out();
        std::string body = std::string("\xC5", 1) + static_cast<char>(bare->token) + "\x03q" + std::string(1, '\0') +
                           "\x01\x03x" + std::string(1, '\0') + "\x01";
        ASSERT_GE(doc.size(), body.size());
        EXPECT_EQ(hex(body), hex(doc.substr(doc.size() - body.size())));
        EXPECT_EQ("03056A00", hex(doc.substr(0, 4)));
    }
    {
        Wbw b;
        b.dtd(t5, pub);
        b.start(t6);
        b.end();
        EXPECT_EQ("03056A0006", hex(b.out()));
    }
    {
        // Attributes only: the attribute list's END and no second END.
        Wbw b;
        b.dtd(t5, pub);
        b.start(t6);
        b.w->ops->writeAttribute(b.w, bare->name, u("").c_str());
        b.end();
        EXPECT_EQ(hex(std::string("\x03\x05\x6A\x00\x86", 5) + static_cast<char>(bare->token) + "\x01"), hex(b.out()));
    }
}

TEST_F(WbxmlWriter, LiteralNamesShareOneStringTableEntry)
{
    Wbw b;
    b.start("ab");
    b.start("cd");
    b.end();
    b.start("cd");
    b.attr("ab", "1");
    b.end();
    b.text("xaby");
    b.end();
    // No DOCTYPE: public identifier 1 (unknown), not 0, which would announce
    // a string-table index.
    EXPECT_EQ("03016A06" "616200" "636400"
              "4400" "0403" "8403" "0400" "03" "3100" "01"
              "03" "7800" "8300" "03" "7900" "01",
              hex(b.out()));
}

TEST_F(WbxmlWriter, SyncMLDmHeaderPagesAndNamespaces)
{
    Wbw b;
    b.prm()->version = 1;
    b.prm()->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    ASSERT_EQ(0u, b.w->ops->writeStartDocument(b.w, nullptr, u("UTF-8").c_str(), nullptr));
    ASSERT_EQ(0u, b.dtd("SyncML", kSyncML12));
    EXPECT_EQ(0x1201u, b.prm()->publicId);
    ASSERT_EQ(0u, b.w->ops->writeStartElementNS(b.w, nullptr, u("SyncML").c_str(), u("SYNCML:SYNCML1.2").c_str()));
    b.start("SyncBody");
    b.start("Item");
    b.start("Meta");
    b.start("Type");
    EXPECT_EQ(0u, b.attr("xmlns", "syncml:metinf"));
    EXPECT_EQ(PXML_E_CHARSET, b.attr("lang", "en"));
    b.text("text/plain");
    b.end();
    b.start("Format");
    b.text("chr");
    b.end();
    b.end();
    b.start("Data");
    b.text("x");
    b.end();
    b.end();
    b.start("Final");
    b.end();
    b.end();
    b.end();
    std::string doc = b.out();
    EXPECT_EQ("01A4016A00", hex(doc.substr(0, 5)));
    // One switch to MetInf for Type, none for Format, one back for Data.
    const std::string body = doc.substr(5);
    EXPECT_EQ("6D6B545A" "0001" "53" "03746578742F706C61696E00" "01" "47" "0363687200" "01" "01" "0000" "4F" "037800"
              "01" "01" "12" "01" "01",
              hex(body));
    // The reader gives each page its namespace again.
    EXPECT_EQ(wbxmlEvents(doc, PXML_wbxmlTablesGetDMSyncML12()).joined(),
              "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS SyncBody\nS Item\nS Meta\n"
              "S Type xmlns=syncml:metinf\nT text/plain\nE Type\nS Format\nT chr\nE Format\nE Meta\n"
              "S Data xmlns=syncml:SYNCML1.2\nT x\nE Data\nE Item\nS Final\nE Final\nE SyncBody\nE SyncML\n");
}

TEST_F(WbxmlWriter, RefusedCharsetsLanguagesAndOrder)
{
    Wbw b;
    EXPECT_EQ(PXML_E_CHARSET, b.w->ops->writeStartDocument(b.w, nullptr, u("ISO-8859-1").c_str(), nullptr));
    EXPECT_EQ(PXML_E_NO_WBXML_TABLE, b.dtd("nothing", "-//NOBODY//DTD None//EN"));
    EXPECT_EQ(PXML_E_STATE, b.end());
    // An attribute needs its start tag still pending.
    b.start("a");
    b.text("t");
    EXPECT_EQ(PXML_E_STATE, b.attr("k", "v"));
    EXPECT_EQ(PXML_E_STATE, b.dtd("SyncML", kSyncML12));
}

TEST_F(WbxmlWriter, EndDocumentEndsOpenElements)
{
    Wbw b;
    b.prm()->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    b.dtd("SyncML", kSyncML12);
    b.start("SyncML");
    b.start("SyncBody");
    b.start("Final");
    EXPECT_EQ(wbxmlEvents(b.out(), PXML_wbxmlTablesGetDMSyncML12()).joined(),
              "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS SyncBody\nS Final\nE Final\nE SyncBody\nE SyncML\n");
    EXPECT_EQ(0u, b.endStatus);
}

TEST_F(WbxmlWriter, SyncML11DevInfIsANestedDocument)
{
    Wbw b;
    b.prm()->version = 2;
    ASSERT_EQ(0u, b.dtd("SyncML", kSyncML11));
    EXPECT_EQ(0xFD3u, b.prm()->publicId);
    b.start("SyncML");
    b.start("Item");
    b.start("Data");
    b.start("DevInf");
    EXPECT_EQ(0u, b.attr("xmlns", "syncml:devinf"));
    b.start("Man");
    b.text("Acme");
    b.end();
    b.start("VerDTD");
    b.text("1.1");
    b.end();
    b.end();
    b.end();
    b.start("Data");
    b.text("application/vnd.syncml-devinf+xml");
    b.end();
    b.end();
    b.end();
    std::string doc = b.out();
    ASSERT_EQ(0u, b.endStatus);
    // The opaque data is a whole DevInf 1.1 document (4052 = 9F 54).
    size_t at = doc.find('\xC3');
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ("029F546A", hex(doc.substr(at + 2, 4)));
    EXPECT_NE(std::string::npos, doc.find("application/vnd.syncml-devinf+wbxml"));
    EXPECT_EQ(wbxmlEvents(doc, nullptr).joined(),
              "DOCTYPE SyncML\nS SyncML\nS Item\nS Data\nS DevInf xmlns=syncml:devinf\nS Man\nT Acme\nE Man\n"
              "S VerDTD\nT 1.1\nE VerDTD\nE DevInf\nE Data\nS Data\nT application/vnd.syncml-devinf+xml\n"
              "E Data\nE Item\nE SyncML\n");
}

// Events of our parser, replayed into our writer.
std::string writeBack(const std::string &bytes, const PXML_WbxmlLanguage *set, const char *publicId)
{
    PXML_PullParser *p = nullptr;
    PXML_WBXML_PullParser_createPullParser(0, nullptr, set, &p);
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()), 0);
    Wbw b;
    b.prm()->languageTableSet = set;
    b.dtd("SyncML", publicId);
    uint32_t ev = 0;
    while (p->ops->next(p, &ev) == 0 && ev != PXML_END_DOCUMENT) {
        xmltest::Owned a;
        if (ev == PXML_START_TAG) {
            p->ops->getName(p, &a);
            b.w->ops->writeStartElement(b.w, a.s);
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            for (uint32_t i = 0; i < n; ++i) {
                xmltest::Owned k, v;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &v);
                b.w->ops->writeAttribute(b.w, k.s, v.s);
            }
        } else if (ev == PXML_END_TAG) {
            b.w->ops->writeEndElement(b.w);
        } else if (ev == PXML_TEXT) {
            p->ops->getText(p, &a);
            b.w->ops->writeCharacters(b.w, a.s);
        } else if (ev == PXML_CDSECT) {
            std::string d = wbxmltest::textBytes(p);
            b.w->ops->writeCDataBytes(b.w, reinterpret_cast<const uint8_t *>(d.data()),
                                      static_cast<uint32_t>(d.size()));
        }
    }
    p->ops->destroyPullParser(p);
    return b.out();
}

TEST_F(WbxmlWriter, FixturesWrittenBackReadTheSame)
{
    const PXML_WbxmlLanguage *dm = PXML_wbxmlTablesGetDMSyncML12();
    for (const wbxmltest::Fixture &f : wbxmltest::syncMLFixtures()) {
        std::string again = writeBack(f.bytes, dm, kSyncML12);
        auto strip = [](std::string s) { return s.rfind("DOCTYPE", 0) == 0 ? s.substr(s.find('\n') + 1) : s; };
        EXPECT_EQ(strip(wbxmlEvents(f.bytes, dm).joined()), strip(wbxmlEvents(again, dm).joined())) << f.name;
    }
}

TEST_F(WbxmlWriter, OpaqueEntitiesAndProcessingInstructions)
{
    Wbw b;
    b.prm()->header = 0;
    b.start("a");
    const uint8_t raw[] = {0x00, 0xFF};
    b.w->ops->writeCDataBytes(b.w, raw, 2);
    b.w->ops->writeCharacterEntityRef(b.w, 0x20AC);
    b.w->ops->writePI(b.w, u("t").c_str(), u("d").c_str());
    b.end();
    // Without header: the string-table length first.
    EXPECT_EQ("04" "6100" "7400" "4400" "C30200FF" "02C12C" "43" "0402" "036400" "01" "01", hex(b.out()));
}

TEST_F(WbxmlWriter, SiDatesAttributeValueTokensAndPlainStrings)
{
    const PXML_WbxmlLanguage *si = language(5);
    const PXML_WbxmlAttrEntry *created = nullptr;
    for (const PXML_WbxmlAttrEntry *a = si->attrs; a->name != nullptr; ++a)
        if (a->codePage == 0 && a->token == 0x0A)
            created = a;
    ASSERT_NE(nullptr, created);
    ASSERT_NE(nullptr, si->attrValues);
    const PXML_WbxmlAttrValueEntry &v = si->attrValues[0];
    Wbw b;
    b.prm()->header = 0;
    b.dtd(xmltest::utf8(si->publicId->rootElement), "-//WAPFORUM//DTD SI 1.0//EN");
    b.start("x");
    ASSERT_EQ(0u, b.w->ops->writeAttribute(b.w, created->name, u("2011-03-01T12:00:00Z").c_str()));
    // A literal attribute whose value holds the first attribute-value string.
    ASSERT_EQ(0u, b.w->ops->writeAttribute(b.w, u("k").c_str(), (u("a") + v.value + u("b")).c_str()));
    EXPECT_EQ(PXML_E_WBXML_VALUE, b.w->ops->writeAttribute(b.w, created->name, u("2011/03/01").c_str()));
    b.end();
    // The failed date leaves its attribute start, then the attribute list's END.
    const std::string doc = b.out();
    std::string page = v.codePage != 0 ? std::string("\x00", 1) + static_cast<char>(v.codePage) : std::string();
    EXPECT_EQ(hex(std::string("\x04" "x\0" "k\0", 5) + "\x84" + std::string(1, '\0') + static_cast<char>(created->token) +
                  "\xC3\x05\x20\x11\x03\x01\x12" + "\x04\x02" + "\x03" "a" + std::string(1, '\0') + page +
                  static_cast<char>(v.token) + "\x03" "b" + std::string(1, '\0') + static_cast<char>(created->token) + "\x01"),
              hex(doc));
}

TEST_F(WbxmlWriter, PlainStringsKeepTextWhole)
{
    for (uint8_t plain : {0, 1}) {
        Wbw b;
        b.prm()->header = 0;
        b.prm()->plainStrings = plain;
        b.start("ab");
        b.text("xaby");
        b.end();
        EXPECT_EQ(plain != 0 ? "03616200" "4400" "0378616279" "0001" : "03616200" "4400" "037800" "8300" "037900" "01",
                  hex(b.out()))
            << int(plain);
    }
}

// Texts are narrowed eight units at a time while they are ASCII: every
// length around those blocks, with a wider character at each place, gives
// the UTF-8 of the text.
TEST_F(WbxmlWriter, TextsOfEveryLengthAndWidthAreUtf8)
{
    const char *const wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
    for (size_t n = 1; n <= 34; ++n)
        for (const char *w : wide)
            for (size_t at = 0; at <= n; ++at) {
                std::string t;
                for (size_t i = 0; i < n; ++i) {
                    if (i == at)
                        t += w;
                    t += static_cast<char>('c' + i % 20);
                }
                Wbw b;
                b.prm()->header = 0;
                b.prm()->plainStrings = 1;
                b.start("ab");
                ASSERT_EQ(0u, b.text(t));
                b.end();
                EXPECT_EQ("03616200" "4400" "03" + hex(t) + "00" "01", hex(b.out())) << n << " " << at;
            }
}

// A text is measured while it is narrowed, from its terminator: placed at
// every alignment and ending at the last unit before a page that cannot be
// read, each length around the blocks of eight and sixteen units and the
// steps of 64, ASCII or with a wider character, as the text of an element
// or in one call with its element, gives its own UTF-8 and no read beyond
// its terminator.
TEST_F(WbxmlWriter, TextsEndingAtAnUnreadablePageAreWhole)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    ASSERT_EQ(0, mprotect(static_cast<char *>(map) + page, page, PROT_NONE));
    auto *end = reinterpret_cast<PLang_UChar *>(static_cast<char *>(map) + page);
    struct Case {
        const char *name;
        PLang_UChar wide; // 0: ASCII throughout
    };
    const Case cases[] = {{"ascii", 0}, {"latin", 0xE9}, {"cjk", 0x4E2D}};
    for (const Case &c : cases)
        for (size_t n = 1; n <= 140; ++n) {
            PLang_UChar *text = end - (n + 1);
            std::string utf8;
            for (size_t i = 0; i < n; ++i) {
                text[i] = static_cast<PLang_UChar>(c.wide != 0 && i == n / 2 ? c.wide : 'a' + i % 26);
                utf8 += text[i] == 0xE9 ? "\xC3\xA9" : text[i] == 0x4E2D ? "\xE4\xB8\xAD" : std::string(1, char(text[i]));
            }
            text[n] = 0;
            Wbw b;
            b.prm()->header = 0;
            b.prm()->plainStrings = 1;
            b.start("ab");
            ASSERT_EQ(0u, b.w->ops->writeCharacters(b.w, text)) << c.name << " " << n;
            b.end();
            EXPECT_EQ("03616200" "4400" "03" + hex(utf8) + "00" "01", hex(b.out())) << c.name << " " << n;
            Wbw one;
            one.prm()->header = 0;
            ASSERT_EQ(0u, one.dtd("SyncML", kSyncML12));
            ASSERT_EQ(0u, PXML_StreamWriter_writeTextElement(one.w, u("Data").c_str(), text)) << c.name << " " << n;
            EXPECT_EQ("00" "4F" "03" + hex(utf8) + "00" "01", hex(one.out())) << c.name << " " << n;
        }
    munmap(map, 2 * page);
}

// The writer remembers where a name was found; one buffer that holds each
// name in turn, a longer or shorter one or a prefix of the last, still gets
// each name's own token or string-table entry.
TEST_F(WbxmlWriter, ANameBufferHoldingOtherNamesGetsEachOnesToken)
{
    Wbw b;
    b.prm()->header = 0;
    b.prm()->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    ASSERT_EQ(0u, b.dtd("SyncML", kSyncML12));
    const char *const names[] = {"SyncML", "CmdID", "CmdRef", "Cmd", "CmdRef", "Cmdx", "CmdID"};
    PLang_UChar buffer[16];
    for (const char *n : names) {
        size_t i = 0;
        for (; n[i] != 0; ++i)
            buffer[i] = static_cast<unsigned char>(n[i]);
        buffer[i] = 0;
        ASSERT_EQ(0u, b.w->ops->writeStartElement(b.w, buffer)) << n;
    }
    for (size_t k = 0; k < sizeof names / sizeof names[0]; ++k)
        b.end();
    // SyncML, CmdID, CmdRef, Cmd, CmdRef with content; "Cmdx" literally;
    // the innermost CmdID empty.
    EXPECT_EQ("05" "436D647800" "6D" "4B" "4C" "4A" "4C" "44" "00" "0B" "01" "01" "01" "01" "01" "01", hex(b.out()));
}

// A start tag refused for its name (a lone surrogate cannot go into the
// string table) writes nothing and leaves no tag pending: the text after it
// goes out as it stands, an attribute finds no tag to join.
TEST_F(WbxmlWriter, ARefusedStartTagLeavesTheContentAfterItAlone)
{
    Wbw b;
    ASSERT_EQ(0u, b.dtd("SyncML", kSyncML12));
    ASSERT_EQ(0u, b.start("SyncML"));
    const PLang_UChar bad[] = {'N', 0xD800, 0};
    EXPECT_NE(0u, b.w->ops->writeStartElement(b.w, bad));
    EXPECT_EQ(0u, b.w->ops->writeCharacters(b.w, u("hi").c_str()));
    EXPECT_EQ(PXML_E_STATE, b.w->ops->writeAttribute(b.w, u("a").c_str(), u("v").c_str()));
    EXPECT_EQ(0u, b.end());
    EXPECT_EQ(0u, b.end());
    EXPECT_EQ("039F536A00" "6D" "03" "686900" "01" "01", hex(b.out()));
}

// One call for an element and its text against the three calls it stands
// for, in SyncML 1.2 and in 1.1 (where a DevInf element opens a nested
// document and the DevInf type is renamed): the same statuses, call by
// call, and the same document. A null text writes no content, an empty one
// marks content; a refused name stops before any text.
TEST_F(WbxmlWriter, TextElementInOneCallIsTheThreeCalls)
{
    struct Step {
        const char *name; // null: end the element opened last
        const char *text; // null: none
    };
    const std::vector<Step> steps = {
        {"SyncML", "1"}, {"SyncML", nullptr}, {"SyncBody", nullptr}, {"Status", nullptr}, {"CmdID", "3"},
        {"Data", ""},    {"Data", nullptr},   {"LocURI", "./a/\xC3\xA9\xE2\x82\xAC/b"}, {"", "x"},
        {"Data", "\xED\xA0\x80"}, {"CmdRef", "after a refused text"},
        {"Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {"Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef and a longer text after"},
        {"Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\xC3\xA9 wider after a step"},
        {"Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\xED\xA0\x80"},
        {"Type", "application/vnd.syncml-devinf+xml"}, {"DevInf", nullptr}, {"DevInf", "x"},
        {"Vendor", "Vendor text"}, {"Final", nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
    };
    for (const char *pub : {kSyncML12, kSyncML11}) {
        std::string docs[2];
        std::vector<DM_Status> statuses[2];
        for (int way = 0; way < 2; ++way) {
            Wbw b;
            b.prm()->version = 1;
            ASSERT_EQ(0u, b.dtd("SyncML", pub));
            ASSERT_EQ(0u, b.start("SyncML"));
            for (const Step &s : steps) {
                if (s.name == nullptr) {
                    statuses[way].push_back(b.end());
                    continue;
                }
                const U name = u(s.name), text = u(s.text != nullptr ? s.text : "");
                const PLang_UChar *t = s.text != nullptr ? text.c_str() : nullptr;
                if (way == 0) {
                    statuses[way].push_back(PXML_StreamWriter_writeTextElement(b.w, name.c_str(), t));
                    continue;
                }
                DM_Status st = b.w->ops->writeStartElement(b.w, name.c_str());
                if (st == 0 && t != nullptr)
                    st = b.w->ops->writeCharacters(b.w, t);
                statuses[way].push_back(st != 0 ? st : b.w->ops->writeEndElement(b.w));
            }
            docs[way] = b.out();
            EXPECT_EQ(0u, b.endStatus) << pub << " " << way;
        }
        EXPECT_EQ(statuses[1], statuses[0]) << pub;
        EXPECT_EQ(hex(docs[1]), hex(docs[0])) << pub;
        EXPECT_NE(std::string::npos, docs[0].find(" text")) << pub;
    }
    EXPECT_EQ(PXML_E_NULL, PXML_StreamWriter_writeTextElement(nullptr, u("Data").c_str(), nullptr));
}

// Steps against the calls they stand for, for both writer kinds and in
// SyncML 1.2 and 1.1 (where DevInf opens a nested document and the DevInf
// type is renamed): step by step, the same statuses and document; all in
// one run, the steps stop at the first failure as the calls stopping there
// do. Tokens and string-table names, kept names and others, texts with and
// without content, wider and refused ones (a refused text leaves its
// element open), an end with nothing open and an unknown kind.
TEST_F(WbxmlWriter, StepsAreTheCallsTheyStandFor)
{
    const uint32_t S = PXML_STEP_START, T = PXML_STEP_TEXT, E = PXML_STEP_END, K = PXML_STEP_KEPT_NAME;
    struct Row {
        uint32_t kind;
        const char *name; // null: none
        const char *text; // null: none
    };
    const std::vector<Row> rows = {
        {S | K, "SyncBody", nullptr}, {S, "Status", nullptr}, {T | K, "CmdID", "3"}, {T, "Data", ""},
        {T | K, "Data", nullptr}, {T, "LocURI", "./a/\xC3\xA9\xE2\x82\xAC/b"}, {T | K, "Vendor", "v"},
        {T | K, "Vendor", nullptr}, {T | K, "Type", "application/vnd.syncml-devinf+xml"}, {T, "Data", "\xED\xA0\x80"},
        {E, nullptr, nullptr}, {T | K, "DevInf", "x"}, {S | K, "DevInf", nullptr}, {T | K, "Man", "m"},
        {E, nullptr, nullptr}, {S, "", nullptr}, {T, nullptr, "x"}, {7, "Data", nullptr}, {S | K, "Item", nullptr},
        {T | K, "Data", "after the refusals"}, {E, nullptr, nullptr}, {E, nullptr, nullptr}, {E, nullptr, nullptr},
        {E, nullptr, nullptr}, {E, nullptr, nullptr},
        // A kept name in both languages at one address before, in and after
        // an in-place DevInf; a literal name and a text holding it (the
        // string table); texts of a step and more, one ending at a page edge.
        {S | K, "Item", nullptr}, {T | K, "VerDTD", "1.2"}, {S | K, "DevInf", nullptr}, {T | K, "VerDTD", "1.2"},
        {E, nullptr, nullptr}, {T | K, "VerDTD", "1.2"}, {S, "Ext", nullptr}, {T, "Data", "in Ext the Ext"},
        {E, nullptr, nullptr}, {T | K, "Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {T, "Data", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef and on, past a step"},
        {T | K, "Data", kAtPageEdge}, {E, nullptr, nullptr},
    };
    // One address for each name, unchanged while the writers live, as names
    // from a table have; the calls are given a name of their own each time,
    // so that what the writer found at an address before cannot stand in
    // for the name. The text at the page edge is followed by an unreadable
    // page.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    ASSERT_EQ(0, mprotect(static_cast<char *>(map) + page, page, PROT_NONE));
    const U edge = u("./Vendor/a text of seventy units that ends where its page ends, no more");
    PLang_UChar *atEdge = reinterpret_cast<PLang_UChar *>(static_cast<char *>(map) + page) - (edge.size() + 1);
    std::copy(edge.c_str(), edge.c_str() + edge.size() + 1, atEdge);
    std::map<std::string, U> names;
    std::vector<U> texts, ownNames;
    std::vector<PXML_StreamWriter_Step> steps, callSteps;
    texts.reserve(rows.size());
    ownNames.reserve(rows.size());
    for (const Row &r : rows) {
        const PLang_UChar *name = r.name != nullptr ? names.emplace(r.name, u(r.name)).first->second.c_str() : nullptr;
        ownNames.push_back(u(r.name != nullptr ? r.name : ""));
        texts.push_back(u(r.text != nullptr ? r.text : ""));
        const PLang_UChar *text = r.text == kAtPageEdge ? atEdge : r.text != nullptr ? texts.back().c_str() : nullptr;
        steps.push_back({r.kind, name, text});
        callSteps.push_back({r.kind, r.name != nullptr ? ownNames.back().c_str() : nullptr, text});
    }
    // The calls a step stands for.
    auto calls = [](PXML_StreamWriter *w, const PXML_StreamWriter_Step &p) -> DM_Status {
        switch (p.kind & ~PXML_STEP_KEPT_NAME) {
        case PXML_STEP_START:
            return w->ops->writeStartElement(w, p.name);
        case PXML_STEP_TEXT: {
            DM_Status st = w->ops->writeStartElement(w, p.name);
            if (st == 0 && p.text != nullptr)
                st = w->ops->writeCharacters(w, p.text);
            return st != 0 ? st : w->ops->writeEndElement(w);
        }
        case PXML_STEP_END:
            return w->ops->writeEndElement(w);
        default:
            return PXML_E_STATE;
        }
    };
    struct Variant {
        bool wbxml;
        const char *pub;
        const char *charset; // null: UTF-8 by default
        uint8_t plainStrings;
    };
    const Variant variants[] = {
        {true, kSyncML12, nullptr, 0}, {true, kSyncML11, nullptr, 0}, {true, kSyncML10, nullptr, 0},
        {true, kSyncML12, "US-ASCII", 0}, {true, kSyncML11, "UTF-16", 0}, {true, kSyncML12, nullptr, 1},
        {false, kSyncML12, nullptr, 0},
    };
    for (const Variant &v : variants) {
            const bool wbxml = v.wbxml;
            const char *pub = v.pub;
            // 0: a step per run, 1: the calls, 2: one run, 3: the calls up to the first failure.
            std::string docs[4];
            std::vector<DM_Status> statuses[4];
            for (int way = 0; way < 4; ++way) {
                Wbw wb;
                BufferWriter xml(PXML_StreamWriter_createStreamWriter);
                BufferWriter &b = wbxml ? static_cast<BufferWriter &>(wb) : xml;
                if (wbxml) {
                    wb.prm()->version = 1;
                    wb.prm()->plainStrings = v.plainStrings;
                    if (v.charset != nullptr) {
                        ASSERT_EQ(0u, wb.w->ops->writeStartDocument(wb.w, nullptr, u(v.charset).c_str(), nullptr));
                    }
                    ASSERT_EQ(0u, wb.dtd("SyncML", pub));
                }
                ASSERT_EQ(0u, b.start("SyncML"));
                if (way == 2) {
                    statuses[way].push_back(
                        PXML_StreamWriter_writeSteps(b.w, steps.data(), static_cast<uint32_t>(steps.size())));
                } else {
                    for (size_t i = 0; i < steps.size(); ++i) {
                        statuses[way].push_back(way == 0 ? PXML_StreamWriter_writeSteps(b.w, &steps[i], 1)
                                                         : calls(b.w, callSteps[i]));
                        if (way == 3 && statuses[way].back() != 0)
                            break;
                    }
                }
                docs[way] = b.out();
                EXPECT_EQ(0u, b.endStatus) << wbxml << pub << way;
            }
            const std::string at = std::string(wbxml ? "WBXML " : "XML ") + pub + " " +
                                   (v.charset != nullptr ? v.charset : "") + " " + std::to_string(v.plainStrings);
            EXPECT_EQ(statuses[1], statuses[0]) << at;
            EXPECT_EQ(hex(docs[1]), hex(docs[0])) << at;
            ASSERT_FALSE(statuses[3].empty());
            EXPECT_NE(0u, statuses[3].back()) << at;
            EXPECT_EQ(std::vector<DM_Status>{statuses[3].back()}, statuses[2]) << at;
            EXPECT_EQ(hex(docs[3]), hex(docs[2])) << at;
            if (v.charset == nullptr) {
                EXPECT_NE(std::string::npos, docs[0].find("after the refusals")) << at;
            }
        }
    munmap(map, 2 * page);
    Wbw b;
    EXPECT_EQ(PXML_E_NULL, PXML_StreamWriter_writeSteps(nullptr, steps.data(), 1));
    EXPECT_EQ(PXML_E_NULL, PXML_StreamWriter_writeSteps(b.w, nullptr, 1));
    EXPECT_EQ(0u, PXML_StreamWriter_writeSteps(b.w, nullptr, 0));
}

// A name given as kept is still checked where a caller that does not keep
// its names left it: one buffer holds CmdID for such a caller, then CmdRef
// for good.
TEST_F(WbxmlWriter, AKeptNameIsCheckedWhereAnotherCallerLeftIt)
{
    Wbw b;
    b.prm()->header = 0;
    b.prm()->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    ASSERT_EQ(0u, b.dtd("SyncML", kSyncML12));
    ASSERT_EQ(0u, b.start("SyncML"));
    PLang_UChar buffer[8] = {'C', 'm', 'd', 'I', 'D', 0};
    const PXML_StreamWriter_Step given = {PXML_STEP_START, buffer, nullptr};
    const PXML_StreamWriter_Step kept = {PXML_STEP_START | PXML_STEP_KEPT_NAME, buffer, nullptr};
    ASSERT_EQ(0u, PXML_StreamWriter_writeSteps(b.w, &given, 1));
    buffer[3] = 'R';
    buffer[4] = 'e';
    buffer[5] = 'f';
    buffer[6] = 0;
    ASSERT_EQ(0u, PXML_StreamWriter_writeSteps(b.w, &kept, 1));
    ASSERT_EQ(0u, PXML_StreamWriter_writeSteps(b.w, &kept, 1));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0u, b.end());
    EXPECT_EQ("00" "6D" "4B" "4C" "0C" "01" "01" "01", hex(b.out()));
}

} // namespace
