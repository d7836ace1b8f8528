// The WBXML language tables against the published code pages, and the WBXML
// pull parser on hand-made documents: header, string table, tokens, tags,
// attributes, texts, the language bindings and the errors.
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PXML_Validator.h"
#include "wbxml_fixtures.hpp"

using namespace wbxmltest;
using xmltest::u16;
using xmltest::utf8;

// The largest single allocation made through operator new, to show that an
// announced length is refused before it is allocated.
static size_t gLargestNew = 0;
static void *counted(size_t n) noexcept
{
    if (n > gLargestNew)
        gLargestNew = n;
    return std::malloc(n != 0 ? n : 1);
}
void *operator new(size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n)
{
    if (void *p = counted(n))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return counted(n); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string dataDir()
{
    const char *d = getenv("DM_XML_TEST_DATA");
    return d != nullptr ? d : "DM/tests/xml/data";
}

const PXML_WbxmlLanguage *dm12() { return PXML_wbxmlTablesGetDMSyncML12(); }

std::string joined(std::initializer_list<const char *> lines)
{
    std::string s;
    for (const char *l : lines)
        s += std::string(l) + "\n";
    return s;
}

const PXML_WbxmlLanguage *languageById(const PXML_WbxmlLanguage *set, uint32_t id)
{
    for (const PXML_WbxmlLanguage *e = set; e->publicId != nullptr; ++e)
        if (e->languageId == id)
            return e;
    return nullptr;
}

// --- tables ------------------------------------------------------------------

// Which built-in languages carry a code page of the published standards.
std::vector<const PXML_WbxmlLanguage *> holders(const std::string &language)
{
    const PXML_WbxmlLanguage *m = PXML_wbxmlTablesGetMain();
    std::vector<const PXML_WbxmlLanguage *> dm = {PXML_wbxmlTablesGetDMTnds(), PXML_wbxmlTablesGetDMSyncML12(),
                                                  PXML_wbxmlTablesGetDMSyncML11()};
    if (language == "SyncML 1.0" || language == "MetInf 1.0")
        return {languageById(m, PXML_WBXML_LANG_SYNCML10)};
    if (language == "SyncML 1.1")
        return {languageById(m, PXML_WBXML_LANG_SYNCML11)};
    if (language == "MetInf 1.1")
        return {languageById(m, PXML_WBXML_LANG_SYNCML11), languageById(m, PXML_WBXML_LANG_METINF11)};
    if (language == "DevInf 1.0")
        return {languageById(m, PXML_WBXML_LANG_DEVINF10)};
    if (language == "DevInf 1.1")
        return {languageById(m, PXML_WBXML_LANG_DEVINF11)};
    if (language == "SI 1.0")
        return {languageById(m, PXML_WBXML_LANG_SI10)};
    if (language == "SL 1.0")
        return {languageById(m, PXML_WBXML_LANG_SL10)};
    if (language == "EMN 1.0")
        return {languageById(m, PXML_WBXML_LANG_EMN10)};
    if (language == "SyncML 1.2" || language == "MetInf 1.2" || language == "DM DDF 1.2")
        return dm;
    return {};
}

bool hasTag(const PXML_WbxmlLanguage *l, int page, int token, const std::string &name)
{
    for (const PXML_WbxmlTagEntry *t = l->tags; t != nullptr && t->name != nullptr; ++t)
        if (t->codePage == page && t->token == token && utf8(t->name) == name)
            return true;
    return false;
}

bool hasAttr(const PXML_WbxmlLanguage *l, int page, int token, const std::string &name, const std::string &prefix)
{
    for (const PXML_WbxmlAttrEntry *a = l->attrs; a != nullptr && a->name != nullptr; ++a)
        if (a->codePage == page && a->token == token && utf8(a->name) == name &&
            (a->valuePrefix == nullptr ? prefix.empty() : utf8(a->valuePrefix) == prefix))
            return true;
    return false;
}

bool hasValue(const PXML_WbxmlLanguage *l, int page, int token, const std::string &value)
{
    for (const PXML_WbxmlAttrValueEntry *v = l->attrValues; v != nullptr && v->value != nullptr; ++v)
        if (v->codePage == page && v->token == token && utf8(v->value) == value)
            return true;
    return false;
}

TEST(WbxmlTables, HoldEveryPublishedCodePageEntry)
{
    std::ifstream in(dataDir() + "/wbxml/code-pages.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            f.push_back(cell);
        f.resize(6);
        int page = std::stoi(f[1]), token = std::stoi(f[3], nullptr, 16);
        // The tables name the reserved SyncML token as the client always has.
        std::string name = f[4] == "Reserved for future use" ? "Reservedforfutu" : f[4];
        auto langs = holders(f[0]);
        ASSERT_FALSE(langs.empty()) << line;
        for (const PXML_WbxmlLanguage *l : langs) {
            ASSERT_NE(l, nullptr) << line;
            bool found = f[2] == "tag"    ? hasTag(l, page, token, name)
                         : f[2] == "attr" ? hasAttr(l, page, token, name, f[5])
                                          : hasValue(l, page, token, name);
            EXPECT_TRUE(found) << line;
            ++checked;
        }
    }
    EXPECT_GT(checked, 400);
}

TEST(WbxmlTables, DmTagTablesHave129EntriesOnThreePages)
{
    for (const PXML_WbxmlLanguage *set : {PXML_wbxmlTablesGetDMTnds(), PXML_wbxmlTablesGetDMSyncML12(),
                                          PXML_wbxmlTablesGetDMSyncML11()}) {
        int n = 0;
        for (const PXML_WbxmlTagEntry *t = set[0].tags; t->name != nullptr; ++t)
            ++n;
        EXPECT_EQ(n, 129);
        EXPECT_EQ(set[0].languageId, PXML_WBXML_LANG_END);
        EXPECT_EQ(set[1].publicId, nullptr);
        EXPECT_TRUE(hasTag(&set[0], 0, 0x30, "Reservedforfutu"));
        EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(set, PXML_WBXML_LANG_END), 1u);
        EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(set, PXML_WBXML_LANG_SYNCML11), 1u);
    }
    EXPECT_EQ(PXML_wbxmlTablesGetDMSyncML11()[0].publicId->wbxmlPublicId, 0xFD3u);
}

TEST(WbxmlTables, MainSetOrderAndSearches)
{
    const PXML_WbxmlLanguage *m = PXML_wbxmlTablesGetMain();
    const uint32_t order[] = {1, 2, 3, 4, 5, 10, 14, 15, 16, 11, 12, 6, 9, 8, 7, 17, 18, 19};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
        EXPECT_EQ(m[i].languageId, order[i]) << i;
    EXPECT_EQ(PXML_wbxmlTablesSearchTableWithPublicID(m, 0xFD3)->languageId, PXML_WBXML_LANG_SYNCML11);
    EXPECT_EQ(PXML_wbxmlTablesSearchTableWithPublicID(m, 1)->languageId, PXML_WBXML_LANG_OTA);
    EXPECT_EQ(PXML_wbxmlTablesSearchTableWithPublicID(m, 0x1201), nullptr);
    EXPECT_EQ(PXML_wbxmlTablesSearchTableWithPublicID(nullptr, 1), nullptr);
    EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(m, PXML_WBXML_LANG_WVCSP11), 0x10u);
    EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(m, PXML_WBXML_LANG_WVCSP12), 1u);
    EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(m, PXML_WBXML_LANG_METINF11), 1u);
    EXPECT_EQ(PXML_wbxmlTablesGetWbxmlPublicid(nullptr, 14), 1u);
    // WV-CSP 1.2 shares the tables of 1.1.
    const PXML_WbxmlLanguage *w11 = languageById(m, 17), *w12 = languageById(m, 18);
    EXPECT_EQ(w11->tags, w12->tags);
    EXPECT_EQ(w11->attrs, w12->attrs);
    EXPECT_EQ(w11->exts, w12->exts);

    EXPECT_EQ(PXML_wbxmlTablesSearchTable(m, nullptr, nullptr, u16("wml").data())->languageId, PXML_WBXML_LANG_WML10);
    EXPECT_EQ(PXML_wbxmlTablesSearchTable(m, u16("-//WAPFORUM//DTD WML 1.3//EN").data(), nullptr,
                                          u16("wml").data())->languageId,
              PXML_WBXML_LANG_WML13);
    EXPECT_EQ(PXML_wbxmlTablesSearchTable(m, u16("nope").data(), u16("characteristic-list.dtd").data(), nullptr)
                  ->languageId,
              PXML_WBXML_LANG_OTA);
    EXPECT_EQ(PXML_wbxmlTablesSearchTable(m, nullptr, nullptr, u16("none").data()), nullptr);
}

TEST(WbxmlTables, NamespacesAndCharsets)
{
    PLang_Char *ns = PXML_wbxmlTablesGetXmlns(dm12()->namespaces, 2);
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(ns, "syncml:dmddf1.2");
    free(ns);
    EXPECT_EQ(PXML_wbxmlTablesGetXmlns(dm12()->namespaces, 5), nullptr);
    EXPECT_EQ(PXML_wbxmlTablesGetXmlns(nullptr, 0), nullptr);
    ns = PXML_wbxmlTablesGetXmlns(languageById(PXML_wbxmlTablesGetMain(), 11)->namespaces, 0);
    EXPECT_STREQ(ns, "syncml:SYNCML1.0");
    free(ns);

    PLang_UChar *name = reinterpret_cast<PLang_UChar *>(1);
    EXPECT_EQ(PXML_wbxmlGetPUCharCharset(4, &name), PXML_E_CHARSET);
    EXPECT_EQ(name, nullptr);
    const struct {
        uint32_t mib;
        const char *name;
    } known[] = {{3, "ASCII"}, {106, "UTF-8"}, {1015, "UTF-16"}, {2025, "GB2312"}};
    for (const auto &k : known) {
        ASSERT_EQ(PXML_wbxmlGetPUCharCharset(k.mib, &name), 0u);
        EXPECT_EQ(utf8(name), k.name);
        uint32_t mib = 0;
        EXPECT_EQ(PXML_wbxmlGetPUIntCharset(name, &mib), 0u);
        EXPECT_EQ(mib, k.mib);
        free(name);
    }
    uint32_t mib = 0;
    EXPECT_EQ(PXML_wbxmlGetPUIntCharset(u16("ISO-8859-1").data(), &mib), PLANG_E_UNKNOWN_CHARSET);
}

TEST(WbxmlTables, AttributeEncodingTakesTheLongestValuePrefix)
{
    const PXML_WbxmlLanguage *si = languageById(PXML_wbxmlTablesGetMain(), PXML_WBXML_LANG_SI10);
    const struct {
        const char *name;
        const char *value;   // null: no value
        int token;           // -1: no entry
        const char *rest;    // null: no rest
    } cases[] = {
        {"href", "https://www.example.org/", 0x0F, "example.org/"},
        {"href", "http://", 0x0C, nullptr},
        {"href", "http://x", 0x0C, "x"},
        {"href", "ftp://example.org", 0x0B, "ftp://example.org"},
        {"href", nullptr, 0x0B, nullptr},
        {"action", "signal-high", 0x08, nullptr},
        {"action", nullptr, 0x05, nullptr},
        {"colour", "red", -1, nullptr},
    };
    for (const auto &c : cases) {
        auto name = u16(c.name);
        auto value = u16(c.value != nullptr ? c.value : "");
        const PLang_UChar *rest = reinterpret_cast<const PLang_UChar *>(1);
        const PXML_WbxmlAttrEntry *a =
            PXML_wbxmlTablesGetAttrFromXml(si, name.data(), c.value != nullptr ? value.data() : nullptr, &rest);
        if (c.token < 0) {
            EXPECT_EQ(a, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(a, nullptr) << c.name << " " << (c.value ? c.value : "");
        EXPECT_EQ(a->token, c.token) << c.value;
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr) << c.value;
        else
            EXPECT_EQ(utf8(rest), c.rest);
    }
    EXPECT_EQ(PXML_wbxmlTablesContainsAttrValueFromXml(si, u16("http://a.org/x").data()), 1u);
    EXPECT_EQ(PXML_wbxmlTablesContainsAttrValueFromXml(si, u16("http://a.de/").data()), 0u);
    EXPECT_EQ(PXML_wbxmlTablesGetTagFromXml(dm12(), u16("DDFName").data())->codePage, 2);
    EXPECT_EQ(PXML_wbxmlTablesGetTagFromXml(dm12(), u16("Nothing").data()), nullptr);
    EXPECT_EQ(PXML_wbxmlTablesGetExtFromXml(si, u16("x").data()), nullptr);
}

// --- parser --------------------------------------------------------------------

class WbxmlParser : public xmltest::CharsetFixture {};

// A parser over bytes, driven step by step.
struct Wb {
    PXML_PullParser *p = nullptr;
    std::string keep;
    explicit Wb(const std::string &bytes, const PXML_WbxmlLanguage *set = nullptr, const Tweak &tweak = {},
                uint32_t charset = PLANG_CHARSET_UTF8)
        : keep(bytes)
    {
        EXPECT_EQ(PXML_WBXML_PullParser_createPullParser(charset, nullptr, set, &p), 0u);
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        if (tweak)
            tweak(prm);
        EXPECT_EQ(p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(keep.data()),
                                               static_cast<uint32_t>(keep.size()), 0),
                  0u);
    }
    ~Wb() { p->ops->destroyPullParser(p); }
    uint32_t next()
    {
        uint32_t ev = 0;
        DM_Status st = p->ops->next(p, &ev);
        return st != 0 ? 1000000 + st : ev;
    }
    // Events up to the first of the given kind (returned as the status).
    uint32_t until(uint32_t event)
    {
        for (int i = 0; i < 1000; ++i) {
            uint32_t ev = next();
            if (ev == event || ev > 1000000)
                return ev;
        }
        return 0;
    }
    std::string text() { return textBytes(p); }
    std::string name()
    {
        Owned n;
        p->ops->getName(p, &n);
        return n.str();
    }
};

TEST_F(WbxmlParser, DmMessageWithMetInfAndDdfPages)
{
    Bytes b;
    b.header(0x1201);
    b.u8({kSyncML | C, kSyncHdr | C, kVerDTD | C, 0x03}).str("1.2").u8({0x01, 0x01});
    b.u8({kSyncBody | C, kItem | C, kMeta | C, 0x00, 0x01, kMetType | C, 0x03}).str("text/plain").u8({0x01});
    b.u8({0x00, 0x00, 0x01, kData | C, 0x00, 0x02, 0x20 | C, 0x24 | C, 0x26 | C, 0x03}).str("n");
    b.u8({0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01, kFinal, 0x01, 0x01});
    Parse r = wbxmlEvents(b.b, dm12());
    EXPECT_EQ(r.joined(), joined({"DOCTYPE SyncML", "S SyncML xmlns=syncml:SYNCML1.2", "S SyncHdr", "S VerDTD",
                                  "T 1.2", "E VerDTD", "E SyncHdr", "S SyncBody", "S Item", "S Meta",
                                  "S Type xmlns=syncml:metinf", "T text/plain", "E Type", "E Meta",
                                  "S Data xmlns=syncml:SYNCML1.2", "S MgmtTree", "S Node", "S NodeName", "T n",
                                  "E NodeName", "E Node", "E MgmtTree", "E Data", "E Item", "S Final xmlns=syncml:SYNCML1.2", "E Final",
                                  "E SyncBody", "E SyncML"}));

    Wb w(b.b, dm12());
    EXPECT_EQ(w.next(), PXML_START_DOCUMENT);
    EXPECT_EQ(w.p->declaredCharset, PLANG_CHARSET_UTF8);
    EXPECT_EQ(w.next(), PXML_DOCDECL);
    Owned pub, sys, root, subset;
    EXPECT_EQ(w.p->ops->getPublicId(w.p, &pub), 0u);
    EXPECT_EQ(pub.str(), "-//SYNCML//DTD SyncML 1.2//EN");
    EXPECT_EQ(w.p->ops->getSystemId(w.p, &sys), 0u);
    // No published DTD address is on record for this language: no system identifier.
    EXPECT_TRUE(sys.str().empty());
    EXPECT_EQ(w.p->ops->getDTDRootName(w.p, &root), 0u);
    EXPECT_EQ(root.str(), "SyncML");
    EXPECT_EQ(w.p->ops->getInternalSubSet(w.p, &subset), 0u);
    EXPECT_EQ(subset.s, nullptr);
    EXPECT_EQ(w.next(), PXML_START_TAG);
    uint32_t count = 0;
    EXPECT_EQ(w.p->ops->getAttributeCount(w.p, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(w.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
    // After the end: 1035, where the XML kind would give 10 again.
    EXPECT_EQ(w.next(), 1000000 + PXML_E_AFTER_END);
}

TEST_F(WbxmlParser, HandMadeSyncMLFixtures)
{
    const char *expected[] = {
        "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS SyncHdr\nS VerDTD\nT 1.2\nE VerDTD\nE SyncHdr\n"
        "S Final\nE Final\nE SyncML\n",
        "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS SyncBody\nS Data\nT ab\nE Data\nE SyncBody\nE SyncML\n",
        "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS SyncBody\nS Item\nS Meta\nS Type xmlns=syncml:metinf\n"
        "T text/plain\nE Type\nS Format\nT chr\nE Format\nE Meta\nS Data xmlns=syncml:SYNCML1.2\nT x\nE Data\n"
        "E Item\nE SyncBody\nE SyncML\n",
    };
    auto fixtures = syncMLFixtures();
    ASSERT_EQ(fixtures.size(), 3u);
    for (size_t i = 0; i < fixtures.size(); ++i)
        EXPECT_EQ(wbxmlEvents(fixtures[i].bytes, dm12()).joined(), expected[i]) << fixtures[i].name;
    // The string-table public identifier also chooses in the main set.
    const std::string table = std::string("-//SYNCML//DTD SyncML 1.1//EN") + '\0';
    Bytes b;
    b.u8({0x03, 0x00, 0x00, 0x6A}).mb(static_cast<uint32_t>(table.size()));
    b.b += table;
    b.u8({kSyncML | C, kFinal, 0x01});
    EXPECT_EQ(wbxmlEvents(b.b, nullptr).joined(), "DOCTYPE SyncML\nS SyncML\nS Final\nE Final\nE SyncML\n");
}

TEST_F(WbxmlParser, StrIThenStrTAreOneTextEvent)
{
    Wb w(syncMLFixtures()[1].bytes, dm12());
    EXPECT_EQ(w.until(PXML_TEXT), PXML_TEXT);
    EXPECT_EQ(w.text(), "ab");
    EXPECT_EQ(w.next(), PXML_END_TAG);
}

TEST_F(WbxmlParser, FiveByteIntegersAndLongerOnes)
{
    // 0xFFFFFFFF in five bytes as a character reference.
    Bytes ok;
    ok.header(0x1201).u8({kSyncML | C, kData | C, 0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x01});
    Wb w(ok.b, dm12());
    EXPECT_EQ(w.until(PXML_ENTITY_REF), PXML_ENTITY_REF);
    EXPECT_EQ(w.name(), "4294967295");
    EXPECT_EQ(w.p->ops->expandEntity(w.p), PXML_E_ENTITY);

    const std::vector<std::vector<int>> bad = {
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},   // six bytes
        {0x90, 0x80, 0x80, 0x80, 0x00},         // beyond 32 bits
        {0x80, 0x80},                           // the input ends inside it
    };
    for (const auto &m : bad) {
        Bytes b;
        b.header(0x1201).u8({kSyncML | C, kData | C, 0x02});
        for (int x : m)
            b.u8({x});
        EXPECT_EQ(wbxmlEvents(b.b, dm12()).lines.back(), "ERROR 1073");
    }
}

TEST_F(WbxmlParser, CharacterEntityExpands)
{
    Bytes b;
    b.header(0x1201).u8({kSyncML | C, kData | C, 0x02}).mb(233).u8({0x01, 0x01});
    Wb w(b.b, dm12());
    EXPECT_EQ(w.until(PXML_ENTITY_REF), PXML_ENTITY_REF);
    EXPECT_EQ(w.name(), "233");
    EXPECT_EQ(w.p->ops->isCharEntity(w.p), 1u);
    EXPECT_EQ(w.p->ops->expandEntity(w.p), 0u);
    EXPECT_EQ(w.next(), PXML_TEXT);
    EXPECT_EQ(w.text(), "\xC3\xA9");
    EXPECT_EQ(w.next(), PXML_END_ENTITY_REF);
    EXPECT_EQ(w.next(), PXML_END_TAG);

    // Not expanded: event 12 follows directly.
    Wb plain(b.b, dm12());
    EXPECT_EQ(plain.until(PXML_ENTITY_REF), PXML_ENTITY_REF);
    EXPECT_EQ(plain.next(), PXML_END_ENTITY_REF);
    EXPECT_EQ(plain.p->ops->isCharEntity(plain.p), 0u);
    EXPECT_EQ(plain.next(), PXML_END_TAG);
    EXPECT_EQ(plain.p->ops->expandEntity(plain.p), PXML_E_STATE);
}

// An ENTITY token whose code is no XML character makes the document not
// well-formed, in content and in attribute values, expanded or not.
TEST_F(WbxmlParser, EntityTokensThatNameNoCharacterAreRefused)
{
    const std::string table = std::string("e") + '\0' + "x" + '\0';
    auto content = [](uint32_t code) {
        Bytes b;
        b.header(0x1201).u8({kSyncML | C, kData | C, 0x02}).mb(code).u8({0x01, 0x01});
        return b.b;
    };
    auto attribute = [&](uint32_t code) {
        Bytes b;
        b.header(0x1201, table).u8({kSyncML | C, 0x84, 0x00, 0x04, 0x02, 0x03}).str("v").u8({0x02}).mb(code);
        b.u8({0x01, 0x01});
        return b.b;
    };
    for (uint32_t code : {0u, 0x1Fu, 0x8u, 0xFFFEu, 0xFFFFu, 0xD800u, 0xDFFFu}) {
        EXPECT_EQ("ERROR 1013", wbxmlEvents(content(code), dm12()).lines.back()) << code;
        for (uint8_t expand : {0, 1})
            EXPECT_EQ("ERROR 1013", wbxmlEvents(attribute(code), dm12(), [&](PXML_PullParserParameter *prm) {
                                        prm->expandAttrEntities = expand;
                                    }).lines.back())
                << code << " expand " << int(expand);
    }
    for (uint32_t code : {0x9u, 0x20u, 0xFFFDu, 0x10FFFFu}) {
        EXPECT_EQ("E SyncML", wbxmlEvents(content(code), dm12()).lines.back()) << code;
        EXPECT_EQ("E SyncML", wbxmlEvents(attribute(code), dm12()).lines.back()) << code;
    }
    EXPECT_EQ("S e x=v&#233;",
              wbxmlEvents(attribute(233), dm12()).lines[2]);
    EXPECT_EQ("S e x=v\xC3\xA9", wbxmlEvents(attribute(233), dm12(), [](PXML_PullParserParameter *prm) {
                                      prm->expandAttrEntities = 1;
                                  }).lines[2]);
}

// SI: si(indication(created=OPAQUE)). Dates become their ISO text.
std::string siWithCreated(const std::vector<int> &date)
{
    Bytes b;
    b.header(0x05).u8({0x45, 0xC6, 0x0A, 0xC3}).mb(static_cast<uint32_t>(date.size()));
    for (int x : date)
        b.u8({x});
    b.u8({0x0D, 0x03}).str("example").u8({0x85, 0x01, 0x03}).str("Hi").u8({0x01, 0x01});
    return b.b;
}

TEST_F(WbxmlParser, SiDatesAndAttributeValuePrefixes)
{
    EXPECT_EQ(wbxmlEvents(siWithCreated({0x20, 0x24, 0x01, 0x15}), nullptr).joined(),
              "DOCTYPE si\nS si\nS indication created=2024-01-15T00:00:00Z href=http://www.example.com/\nT Hi\n"
              "E indication\nE si\n");
    EXPECT_NE(wbxmlEvents(siWithCreated({0x20, 0x24, 0x01, 0x15, 0x12}), nullptr).joined().find(
                  "created=2024-01-15T12:00:00Z"),
              std::string::npos);
    EXPECT_NE(wbxmlEvents(siWithCreated({0x20, 0x24, 0x01, 0x15, 0x12, 0x30, 0x05}), nullptr).joined().find(
                  "created=2024-01-15T12:30:05Z"),
              std::string::npos);
    EXPECT_EQ(wbxmlEvents(siWithCreated({0x20, 0x24, 0x01}), nullptr).lines.back(), "ERROR 1062");
}

TEST_F(WbxmlParser, SlAndEmnDocuments)
{
    Bytes sl;
    sl.header(0x06).u8({0x85, 0x0A, 0x03}).str("example").u8({0x87, 0x07, 0x01});
    EXPECT_EQ(wbxmlEvents(sl.b, nullptr).joined(),
              "DOCTYPE sl\nS sl action=cache href=http://www.example.net/\nE sl\n");
    Bytes emn;
    emn.header(0x0D).u8({0x85, 0x07, 0x03}).str("u@example").u8({0x85, 0x05, 0xC3, 0x04, 0x20, 0x24, 0x12, 0x31, 0x01});
    EXPECT_EQ(wbxmlEvents(emn.b, nullptr).joined(),
              "DOCTYPE emn\nS emn mailbox=mailat:u@example.com timestamp=2024-12-31T00:00:00Z\nE emn\n");
}

// A WV-CSP table set of the test's own: the integer elements by page and token.
const PXML_WbxmlTagEntry kCspTags[] = {
    {reinterpret_cast<const PLang_UChar *>(u"Message"), 0, 0x05},
    {reinterpret_cast<const PLang_UChar *>(u"Code"), 0, 0x0B},
    {reinterpret_cast<const PLang_UChar *>(u"Hex"), 1, 0x26},
    {nullptr, 0, 0}};
const PXML_WbxmlPublicID kCspId = {0x10, nullptr, reinterpret_cast<const PLang_UChar *>(u"Message"), nullptr};
const PXML_WbxmlLanguage kCspSet[] = {{PXML_WBXML_LANG_WVCSP11, &kCspId, kCspTags, nullptr, nullptr, nullptr, nullptr},
                                      {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

TEST_F(WbxmlParser, WvCspIntegersAndExtensions)
{
    Bytes b;
    b.header(0x10).u8({0x45, 0x4B, 0xC3, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x01, 0x66, 0xC3, 0x02, 0x01, 0x2C, 0x01});
    b.u8({0x01});
    // Tag 0x26 of page 1 is hexadecimal after "0x", read back as the same number.
    EXPECT_EQ(wbxmlEvents(b.b, kCspSet).joined(), "DOCTYPE Message\nS Message\nS Code\nT 300\nE Code\nS Hex\n"
                                                  "T 0x12C\nE Hex\nE Message\n");
    EXPECT_EQ(std::strtoul("0x12C", nullptr, 16), 300ul);
    Bytes ext;
    ext.header(0x10).u8({0x45, 0x80, 0x01, 0x01});
    EXPECT_EQ(wbxmlEvents(ext.b, kCspSet).lines.back(), "ERROR 1063");
    Bytes other;
    other.header(0x10).u8({0x45, 0x40}).str("x").u8({0x01});
    EXPECT_EQ(wbxmlEvents(other.b, kCspSet).lines.back(), "ERROR 1007");
}

TEST_F(WbxmlParser, WmlVariablesThroughLiteralTags)
{
    // No WML code pages are built in: the tags are literals.
    const std::string table = std::string("wml") + '\0' + "p" + '\0' + "name" + '\0';
    Bytes b;
    b.header(0x04, table).u8({0x44, 0x00, 0x44, 0x04, 0x03}).str("Hi ").u8({0x40}).str("user");
    b.u8({0x82, 0x06, 0x01, 0x01});
    EXPECT_EQ(wbxmlEvents(b.b, nullptr).joined(),
              "DOCTYPE wml\nS wml\nS p\nT Hi $(user:escape)$(name:noesc)\nE p\nE wml\n");
    Bytes bad;
    bad.header(0x04, table).u8({0x44, 0x00, 0xC0, 0x01});
    EXPECT_EQ(wbxmlEvents(bad.b, nullptr).lines.back(), "ERROR 1066");
}

TEST_F(WbxmlParser, DrmrelKeyValueIsBase64)
{
    const std::string table = std::string("o-ex:rights") + '\0' + "ds:KeyValue" + '\0' + "other" + '\0';
    Bytes b;
    b.header(0x0E, table).u8({0x44, 0x00, 0x44, 0x0C, 0xC3, 0x03, 'a', 'b', 'c', 0x01});
    b.u8({0x44, 0x18, 0xC3, 0x02, 0x01, 0x02, 0x01, 0x01});
    EXPECT_EQ(wbxmlEvents(b.b, nullptr).joined(),
              "DOCTYPE o-ex:rights\nS o-ex:rights\nS ds:KeyValue\nT YWJj\nE ds:KeyValue\nS other\nE other\n"
              "E o-ex:rights\n");
}

TEST_F(WbxmlParser, ExtensionOperandsOfOtherLanguagesAreRead)
{
    // Without reading them, "x" and the index would be taken for tokens.
    Bytes b;
    b.header(0x1201).u8({kSyncML | C, kData | C, 0x40}).str("x").u8({0x81, 0x85, 0x03, 0xC2, 0x01, kFinal, 0x01});
    EXPECT_EQ(wbxmlEvents(b.b, dm12()).joined(),
              "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS Data\nE Data\nS Final\nE Final\nE SyncML\n");
}

TEST_F(WbxmlParser, DevInfContentTypeRenamedOnlyWhereDevInfIsInline)
{
    Bytes b12;
    b12.header(0x1201).u8({kSyncML | C, kData | C, 0x03}).str("application/vnd.syncml-devinf+wbxml").u8({0x01, 0x01});
    EXPECT_NE(wbxmlEvents(b12.b, dm12()).joined().find("T application/vnd.syncml-devinf+wbxml\n"), std::string::npos);
    Bytes b11;
    b11.header(0xFD3).u8({kSyncML | C, kData | C, 0x03}).str("application/vnd.syncml-devinf+wbxml").u8({0x01, 0x01});
    EXPECT_NE(wbxmlEvents(b11.b, nullptr).joined().find("T application/vnd.syncml-devinf+xml\n"), std::string::npos);
}

TEST_F(WbxmlParser, EmbeddedDevInfReadsInLineWithItsOwnStringTable)
{
    // DevInf 1.1: DevInf(Man(STR_T 0), VerDTD "1.1") with its own table.
    Bytes inner;
    inner.u8({0x02, 0x9F, 0x54, 0x6A}).mb(4);
    inner.b += std::string("Acm") + '\0';
    inner.u8({0x4A, 0x51, 0x83, 0x00, 0x01, 0x65, 0x03}).str("1.1").u8({0x01, 0x01});
    Bytes b;
    b.header(0xFD3, std::string("outer") + '\0');
    b.u8({kSyncML | C, kItem | C, kData | C, 0xC3}).mb(static_cast<uint32_t>(inner.b.size()));
    b.b += inner.b;
    b.u8({0x01, kData | C, 0x83, 0x00, 0x01, 0x01, 0x01});
    EXPECT_EQ(wbxmlEvents(b.b, nullptr).joined(),
              "DOCTYPE SyncML\nS SyncML\nS Item\nS Data\nS DevInf xmlns=syncml:devinf\nS Man\nT Acm\nE Man\n"
              "S VerDTD\nT 1.1\nE VerDTD\nE DevInf\nE Data\nS Data\nT outer\nE Data\nE Item\nE SyncML\n");
}

TEST_F(WbxmlParser, TextRules)
{
    Bytes b;
    b.header(0x1201).u8({kSyncML | C, kData | C, 0x03}).str(" a\r\nb ").u8({0x01, kData | C, 0x03}).str("  ");
    b.u8({0x01, 0x01});
    Wb w(b.b, dm12(), [](PXML_PullParserParameter *prm) { prm->whiteSpaceInText = 0; });
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {PXML_IGNORABLE_WHITESPACE, " "}, {PXML_TEXT, "a"}, {PXML_IGNORABLE_WHITESPACE, "\n"},
        {PXML_TEXT, "b"}, {PXML_IGNORABLE_WHITESPACE, " "}};
    EXPECT_EQ(w.until(PXML_START_TAG), PXML_START_TAG);
    EXPECT_EQ(w.next(), PXML_START_TAG);
    for (const auto &e : want) {
        EXPECT_EQ(w.next(), e.first);
        EXPECT_EQ(w.text(), e.second);
    }
    EXPECT_EQ(w.next(), PXML_END_TAG);
    EXPECT_EQ(w.next(), PXML_START_TAG);
    EXPECT_EQ(w.next(), PXML_IGNORABLE_WHITESPACE);
    EXPECT_EQ(w.p->ops->isWhiteSpace(w.p), 1u);

    // Entity references inside strings with entityMode 2; binary opaque data.
    Bytes e;
    e.header(0x1201).u8({kSyncML | C, kData | C, 0x03}).str("x&amp;y").u8({0x01, kData | C, 0xC3, 0x02, 0x00, 0xFF});
    e.u8({0x01, 0x01});
    EXPECT_EQ(wbxmlEvents(e.b, dm12(), [](PXML_PullParserParameter *prm) { prm->entityMode = 2; }).joined(),
              "DOCTYPE SyncML\nS SyncML xmlns=syncml:SYNCML1.2\nS Data\nT x&y\nE Data\nS Data\nD 00FF\nE Data\n"
              "E SyncML\n");
}

TEST_F(WbxmlParser, NamespacesPrefixesAndProcessingInstructions)
{
    const std::string table = std::string("a:root") + '\0' + "xmlns:a" + '\0' + "target" + '\0';
    Bytes b;
    // PI in the prolog, then a literal root with an attribute from the string table.
    b.header(0x1201, table).u8({0x43, 0x04, 0x0F, 0x03}).str("data").u8({0x01});
    b.u8({0xC4, 0x00, 0x04, 0x07, 0x03}).str("urn:a").u8({0x01, 0x01});
    Parse r = wbxmlEvents(b.b, dm12(), [](PXML_PullParserParameter *prm) { prm->namespaces = 1; });
    EXPECT_EQ(r.joined(), "DOCTYPE SyncML\nP target data\nERROR 1013\n");   // the root is not SyncML

    Bytes ns;
    ns.header(0x1201, table).u8({kSyncML | C, 0xC4, 0x00, 0x04, 0x07, 0x03}).str("urn:a").u8({0x01, 0x01, 0x01});
    Wb w(ns.b, dm12(), [](PXML_PullParserParameter *prm) { prm->namespaces = 1; });
    EXPECT_EQ(w.next(), PXML_START_DOCUMENT);
    EXPECT_EQ(w.next(), PXML_DOCDECL);
    EXPECT_EQ(w.next(), PXML_START_TAG);
    EXPECT_EQ(w.next(), PXML_START_TAG);
    Owned prefix, local, uri;
    w.p->ops->getPrefix(w.p, &prefix);
    w.p->ops->getLocalName(w.p, &local);
    EXPECT_EQ(w.p->ops->getNamespaceURI(w.p, &uri), 0u);
    EXPECT_EQ(prefix.str(), "a");
    EXPECT_EQ(local.str(), "root");
    EXPECT_EQ(uri.str(), "urn:a");
    uint32_t nsCount = 0;
    // The root's own namespace and the declaration of "a".
    w.p->ops->getNamespaceCount(w.p, &nsCount);
    EXPECT_EQ(nsCount, 2u);
    EXPECT_EQ(w.next(), PXML_END_TAG);
    EXPECT_EQ(w.next(), PXML_END_TAG);
    w.p->ops->getNamespaceCount(w.p, &nsCount);
    EXPECT_EQ(nsCount, 1u);
}

// A declaration leaves the scope with its element, in both kinds: once the
// element that rebinds "a" (among more declarations than the first index
// holds) has ended, "a" means the outer binding again.
TEST_F(WbxmlParser, NamespaceScopesEndWithTheirElementInBothKinds)
{
    const int kMany = 40;
    std::string inner = " xmlns:a=\"urn:inner\"";
    for (int i = 0; i < kMany; ++i)
        inner += " xmlns:b" + std::to_string(i) + "=\"urn:b" + std::to_string(i) + "\"";
    const std::string xml = "<SyncML xmlns:a=\"urn:outer\"><a:x" + inner + "><a:y/><b7:w/></a:x><a:z/></SyncML>";

    // The same document in WBXML, through literal tags and attributes.
    std::string table;
    std::map<std::string, uint32_t> at;
    auto entry = [&](const std::string &s) {
        at[s] = static_cast<uint32_t>(table.size());
        table += s;
        table += '\0';
    };
    for (const char *s : {"SyncML", "a:x", "a:y", "a:z", "b7:w", "xmlns:a"})
        entry(s);
    for (int i = 0; i < kMany; ++i)
        entry("xmlns:b" + std::to_string(i));
    Bytes w;
    w.header(0x1201, table);
    auto tag = [&](const std::string &name, int flags) { w.u8({0x04 | flags}).mb(at[name]); };
    auto attr = [&](const std::string &name, const std::string &value) { w.u8({0x04}).mb(at[name]).u8({0x03}).str(value); };
    tag("SyncML", 0xC0);
    attr("xmlns:a", "urn:outer");
    w.u8({0x01});
    tag("a:x", 0xC0);
    attr("xmlns:a", "urn:inner");
    for (int i = 0; i < kMany; ++i)
        attr("xmlns:b" + std::to_string(i), "urn:b" + std::to_string(i));
    w.u8({0x01});
    tag("a:y", 0);
    tag("b7:w", 0);
    w.u8({0x01});
    tag("a:z", 0);
    w.u8({0x01});

    const std::string want = "SyncML= 1\na:x=urn:inner 42\na:y=urn:inner 42\nb7:w=urn:b7 42\na:z=urn:outer 1\n";
    for (int kind = 1; kind <= 2; ++kind) {
        SCOPED_TRACE(kind == 1 ? "XML" : "WBXML");
        PXML_PullParser *p = nullptr;
        ASSERT_EQ(kind == 1 ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                            : PXML_WBXML_PullParser_createPullParser(0, nullptr, dm12(), &p),
                  0u);
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        prm->namespaces = 1;
        ASSERT_EQ(feed(p, kind == 1 ? xml : w.b, Input::Copy), 0u);
        std::string got;
        uint32_t ev = 0;
        DM_Status st = 0;
        while (ev != PXML_END_DOCUMENT && (st = p->ops->next(p, &ev)) == 0) {
            if (ev != PXML_START_TAG)
                continue;
            Owned name, uri;
            uint32_t count = 0;
            p->ops->getName(p, &name);
            EXPECT_EQ(p->ops->getNamespaceURI(p, &uri), 0u);
            p->ops->getNamespaceCount(p, &count);
            got += name.str() + "=" + uri.str() + " " + std::to_string(count) + "\n";
        }
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(got, want);
        p->ops->destroyPullParser(p);
    }
}

TEST_F(WbxmlParser, HeaderCharsets)
{
    const struct {
        uint32_t mib;
        uint32_t status;
        uint32_t charset;
    } cases[] = {{106, 0, PLANG_CHARSET_UTF8}, {2025, 0, PLANG_CHARSET_EUC_CN}, {3, 0, PLANG_CHARSET_US_ASCII},
                 {4, PXML_E_CHARSET, 0}};
    for (const auto &c : cases) {
        Bytes b;
        b.u8({0x03}).mb(0x1201).mb(c.mib).u8({0x00, kSyncML, 0x01});
        Wb w(b.b, dm12());
        uint32_t ev = w.next();
        if (c.status != 0) {
            EXPECT_EQ(ev, 1000000 + c.status);
            continue;
        }
        EXPECT_EQ(ev, PXML_START_DOCUMENT);
        EXPECT_EQ(w.p->declaredCharset, c.charset) << c.mib;
    }
}

TEST_F(WbxmlParser, ErrorTable)
{
    const struct {
        const char *what;
        std::string bytes;
        DM_Status status;
    } cases[] = {
        {"tag token unknown", Bytes().header(0x1201).u8({kSyncML | C, 0x3E, 0x01}).b, PXML_E_TAG},
        {"literal beyond the table", Bytes().header(0x1201, std::string("x") + '\0').u8({0x04, 0x09}).b,
         PXML_E_LITERAL},
        {"mb_u_int32 of six bytes", Bytes().header(0x1201).u8({kSyncML | C, 0x83, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}).b,
         PXML_E_MB_UINT32},
        {"STR_T beyond the table", Bytes().header(0x1201, std::string("x") + '\0').u8({kSyncML | C, 0x83, 0x02}).b,
         PXML_E_STRTAB_OFFSET},
        {"public identifier string beyond the table", Bytes().u8({0x03, 0x00, 0x05, 0x6A, 0x00}).b,
         PXML_E_STRTAB_OFFSET},
        {"no language", Bytes().header(0x99).u8({0x45}).b, PXML_E_NO_LANGUAGE},
        {"WBXML 1.0", Bytes().u8({0x00, 0x05, 0x00, 0x45, 0x01}).b, PXML_E_CHARSET},
        {"attribute value token unknown", Bytes().header(0x05).u8({0x85, 0x0B, 0xF0, 0x01}).b, PXML_E_ATTR_VALUE},
        {"opaque length unreadable", Bytes().header(0x1201).u8({kSyncML | C, 0xC3, 0x80}).b, PXML_E_OPAQUE_LENGTH},
    };
    for (const auto &c : cases) {
        const PXML_WbxmlLanguage *set = c.what == std::string("no language") || c.bytes[1] == 0x05 ||
                                                c.bytes[1] == 0x00
                                            ? nullptr
                                            : dm12();
        Parse r = wbxmlEvents(c.bytes, set);
        EXPECT_EQ(r.lines.back(), "ERROR " + std::to_string(c.status)) << c.what;
    }
    // A failed next keeps its status; reset makes the parser usable again.
    Bytes bad;
    bad.header(0x1201).u8({kSyncML | C, 0x3E, 0x01});
    Wb w(bad.b, dm12());
    EXPECT_EQ(w.until(PXML_END_DOCUMENT), 1000000 + PXML_E_TAG);
    EXPECT_EQ(w.next(), 1000000 + PXML_E_TAG);
    EXPECT_EQ(w.p->ops->resetPullParser(w.p), 0u);
    std::string good = syncMLFixtures()[0].bytes;
    EXPECT_EQ(w.p->ops->setInputSourceBuffer(w.p, reinterpret_cast<const uint8_t *>(good.data()),
                                             static_cast<uint32_t>(good.size()), 1),
              0u);
    EXPECT_EQ(w.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
}

TEST_F(WbxmlParser, AnnouncedLengthsAreCheckedBeforeAllocation)
{
    // A string table of 256 MB over 20 bytes of input.
    Bytes huge;
    huge.u8({0x03}).mb(0x1201).mb(106).mb(256u * 1024 * 1024);
    huge.b += std::string(20 - huge.b.size(), 'x');
    ASSERT_EQ(huge.b.size(), 20u);
    gLargestNew = 0;
    EXPECT_EQ(wbxmlEvents(huge.b, dm12()).lines.back(), "ERROR " + std::to_string(PLANG_E_TOO_LARGE));
    EXPECT_LT(gLargestNew, 64u * 1024);
    // Under the limit but beyond the input; with the limit raised the same.
    Bytes small;
    small.u8({0x03}).mb(0x1201).mb(106).mb(3u * 1024 * 1024).u8({'x', 'y'});
    gLargestNew = 0;
    EXPECT_EQ(wbxmlEvents(small.b, dm12()).lines.back(), "ERROR " + std::to_string(PLANG_E_END_OF_STREAM));
    EXPECT_LT(gLargestNew, 64u * 1024);
    Wb raised(huge.b, dm12());
    EXPECT_EQ(PXML_WBXML_PullParser_setMaxLength(raised.p, 512u * 1024 * 1024), 0u);
    gLargestNew = 0;
    EXPECT_EQ(raised.next(), 1000000 + PLANG_E_END_OF_STREAM);
    EXPECT_LT(gLargestNew, 64u * 1024);
    // Opaque data the same way.
    Bytes opaque;
    opaque.header(0x1201).u8({kSyncML | C, kData | C, 0xC3}).mb(100000).u8({1, 2, 3});
    EXPECT_EQ(wbxmlEvents(opaque.b, dm12()).lines.back(), "ERROR " + std::to_string(PLANG_E_END_OF_STREAM));
}

// A buffer is read in place, yet every document and every cut of one gives
// the events and the failure that the same bytes give through a stream;
// likewise with namespaces on and with the string table in use.
TEST_F(WbxmlParser, BufferInputReadsAsAStreamDoes)
{
    std::vector<std::string> docs;
    for (const Fixture &f : syncMLFixtures())
        docs.push_back(f.bytes);
    Bytes strtab;
    strtab.header(0x1201, std::string("ab") + '\0' + "Loc" + '\0')
        .u8({kSyncML | C, kSyncBody | C, kData | C, 0x83, 0x00, 0x03, "x"[0], 0x00, 0x83, 0x03, 0x01})
        .u8({0x44, 0x03, 0x03}).str("in literal").u8({0x01, 0x01, 0x01});
    docs.push_back(strtab.b);
    const Tweak tweaks[] = {Tweak{}, [](PXML_PullParserParameter *p) { p->namespaces = 1; }};
    for (const std::string &doc : docs)
        for (size_t cut = 1; cut <= doc.size(); ++cut)
            for (const Tweak &t : tweaks) {
                std::string bytes = doc.substr(0, cut);
                Parse stream = wbxmlEvents(bytes, dm12(), t, Input::Stream);
                for (Input in : {Input::Copy, Input::InPlace}) {
                    Parse buffer = wbxmlEvents(bytes, dm12(), t, in);
                    EXPECT_EQ(buffer.status, stream.status) << hex(bytes);
                    EXPECT_EQ(buffer.lines, stream.lines) << hex(bytes);
                }
            }
    // An empty buffer is refused as an empty stream is; a started parser
    // takes no new input; after a reset it does.
    Wb w(docs[0], dm12());
    const uint8_t one = 0;
    EXPECT_EQ(w.p->ops->setInputSourceBuffer(w.p, &one, 0, 0), PLANG_E_INVALID);
    EXPECT_EQ(w.until(PXML_START_TAG), PXML_START_TAG);
    EXPECT_EQ(w.p->ops->setInputSourceBuffer(w.p, &one, 1, 1), PXML_E_STATE);
    EXPECT_EQ(w.p->ops->resetPullParser(w.p), 0u);
    EXPECT_EQ(feed(w.p, docs[0], Input::InPlace), 0u);
    EXPECT_EQ(w.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
}

// Plain tags, ENDs and one-string texts are read by a short path, a tag
// after one SWITCH_PAGE too (with the namespace attribute a change of page
// gives it); after two SWITCH_PAGEs in a row, the second to the page the
// first set (which changes nothing), the full reader reads the same token.
// Each document below is read both ways, every token of the second preceded
// by two such switches, and must give the same events, names, lent names,
// tag tokens, attributes and texts, at every cut, also with attribute
// values normalised (which the short path leaves to the full reader) and
// with line ends kept.
TEST_F(WbxmlParser, TagsReadByTheShortPathReadAsTheFullReaderReadsThem)
{
    // One token list per document; a token is (page, byte) for tags and
    // ENDs, page -1 for the bytes of a text.
    struct Tok {
        int page;
        std::string bytes;
    };
    auto tag = [](int page, int t) { return Tok{page, std::string(1, static_cast<char>(t))}; };
    auto text = [](const std::string &t) { return Tok{-1, std::string("\x03") + t + '\0'}; };
    auto table = [](int offset) { return Tok{-1, std::string("\x83") + static_cast<char>(offset)}; };
    const Tok end = Tok{-2, "\x01"};
    constexpr int kMetInf = 0x0E, kDdfReplace = 0x2E;   // MetInf page, DDF page
    const std::string strtab = std::string("tab") + '\0' + "c\rr" + '\0';
    const std::vector<std::vector<Tok>> docs = {
        {tag(0, kSyncBody | C), tag(0, kData | C), text("one"), end, tag(0, kFinal), tag(0, kData), end},
        {tag(0, kItem | C), tag(0, kMeta | C), tag(1, kMetType | C), text("text/plain"), end,
         tag(1, kMetFormat | C), text("chr"), end, end, tag(0, kData | C), text("v"), end, end,
         tag(0, kItem | C), tag(0, kItem | C), tag(0, kItem), end, end},
        // A tag the page lacks, and one with attributes, stay with the full reader.
        {tag(0, kData | C), table(0), end, tag(0, kData | C), table(4), end, tag(0, kData | C), text("a\r\nb"), end,
         tag(0, kData | C), text("jo"), text("ined"), table(0), end, tag(0, kData | C), text(""), end},
        {tag(0, kData | C), end, tag(0, 0x3F), end},
        // Texts after an END that the full reader joins or normalises.
        {tag(0, kItem | C), tag(0, kData | C), end, text("jo"), text("ined"), tag(0, kData | C), end, table(4),
         tag(0, kData | C), end, text("a\r\nb"), tag(0, kData | C), end, table(0), text("x"), end},
        {tag(0, kData | 0x80 | C), end},
        // Pages switched to and fro: the namespace page, the SyncML page
        // (each giving the tag its namespace attribute, the first time
        // through the full reader) and the DDF page, which gives none.
        {tag(0, kItem | C), tag(1, kMetType | C), text("t"), end, tag(2, kDdfReplace | C), end, tag(0, kData | C),
         table(0), end, end, tag(0, kItem | C), tag(1, kMetType | C), text("t"), end, tag(2, kDdfReplace | C), end,
         tag(0, kData | C), text("v"), end, end, tag(1, kMetFormat), tag(0, kFinal), tag(2, kDdfReplace),
         tag(1, kMetFormat | C), end, tag(0, kData), tag(2, kDdfReplace | C), tag(2, kDdfReplace), end},
        // Switches to the SyncML page from the DDF page, which keeps the
        // namespace: the short path takes the attribute its last such
        // switch left in place, until an attribute of the document (here a
        // literal one) has taken the record.
        {tag(0, kItem | C), tag(2, kDdfReplace), tag(0, kData), tag(2, kDdfReplace), tag(0, kData),
         tag(2, kDdfReplace), tag(0, kData), Tok{0, std::string("\xCF\x04") + '\0' + "\x03v" + '\0' + "\x01"}, end,
         tag(2, kDdfReplace), tag(0, kData), tag(2, kDdfReplace), tag(0, kData), end},
        // After a switch: an END, a text, a page's root, a literal, a tag
        // the page lacks, one with attributes.
        {tag(0, kData | C), end, tag(1, kMetFormat), tag(0, 0x01), tag(1, kMetType), tag(2, 0x01)},
        {tag(0, kData | C), end, tag(1, kMetFormat), Tok{0, std::string("\x03t") + '\0'}, tag(1, kMetType),
         Tok{2, std::string("\x83") + '\0'}, end},
        {tag(0, kData | C), end, tag(1, kMetInf | C), end, tag(0, kData | C), end, tag(1, kMetInf | C), end},
        {tag(1, kMetFormat), Tok{0, std::string("\x44") + '\0'}, end, tag(1, kMetType), Tok{2, std::string("\x04") + '\0'}},
        {tag(1, kMetFormat), tag(0, kData), tag(1, 0x3F), end},
        {tag(1, kMetFormat), tag(0, kData), tag(1, kMetType | 0x80 | C), end},
        // Character entities between tags, texts and ENDs: the events after
        // them report no entity kind.
        {tag(0, kData | C), Tok{0, std::string("\x02\x81\x69")}, end, tag(0, kItem | C), tag(0, kData),
         Tok{0, std::string("\x02\x41")}, text("t"), Tok{0, std::string("\x02\x42")}, end, tag(0, kData | C),
         end},
        // Texts of many strings, as an encoder that keeps every repeated
        // piece in the string table writes them: longer than the text's
        // room at first, then within it; more pieces than the short path
        // takes; followed by an extension; with a carriage return last.
        {tag(0, kData | C), table(0), text("0123456789abcdef"), table(0), end, tag(0, kData | C), table(0),
         text("0123456789abcdef"), table(0), end, tag(0, kData | C), table(0), table(0), table(0), end},
        {tag(0, kData | C), table(0), table(0), table(0), table(0), table(0), table(0), table(0), table(0), table(0),
         table(0), table(0), table(0), table(0), table(0), table(0), table(0), table(0), table(0), end,
         tag(0, kData | C), table(0), text("x"), Tok{-1, "\xC0"}, end, tag(0, kData | C), table(0), table(4), end,
         tag(0, kData | C), text("ab"), table(0), end, tag(0, kData | C), text("ab"), table(0), end},
        // Texts whose end or carriage return lies in a later block of the
        // scan than the first.
        {tag(0, kData | C), text("0123456789abcdef\rghij"), end, tag(0, kData | C),
         text("0123456789abcdefghij\r\nklmnopqrstuvwxyz"), end, tag(0, kData | C),
         text("0123456789abcdefghijklmnopqrstu\rv"), end, tag(0, kData | C),
         text("0123456789abcdefghijklmnopqrstuvwxyz0123456789"), end},
    };
    for (const auto &doc : docs) {
        Bytes quick, full;
        quick.header(0x1201, strtab).u8({kSyncML | C});
        full.header(0x1201, strtab).u8({kSyncML | C});
        int page = 0, fullPage = 0;
        bool afterText = false;
        for (const Tok &t : doc) {
            if (t.page >= 0 && t.page != page) {
                quick.u8({0x00, t.page});
                page = t.page;
            }
            quick.b += t.bytes;
            // Not between strings that join into one text.
            int want = t.page >= 0 ? t.page : fullPage;
            if (!(t.page == -1 && afterText))
                full.u8({0x00, want, 0x00, want});
            fullPage = want;
            afterText = t.page == -1;
            full.b += t.bytes;
        }
        quick.u8({0x01});
        full.u8({0x00, fullPage, 0x00, fullPage, 0x01});
        auto read = [](const std::string &bytes, const Tweak &tweak) {
            std::vector<std::string> out;
            Wb w(bytes, dm12(), tweak);
            for (uint32_t ev = w.next(); ev < 1000000; ev = w.next()) {
                const PLang_Char *lent = nullptr;
                uint32_t n = 0;
                PXML_WBXML_PullParser_peekASCIIName(w.p, &lent, &n);
                const PXML_WbxmlLanguage *language = nullptr;
                uint32_t code = 0;
                PXML_WBXML_PullParser_peekTagToken(w.p, &language, &code);
                uint32_t depth = w.p->depth, count = 99, entity = w.p->entityKind;
                // Expanded, a character entity is its text and then the end
                // of the reference, which leaves its kind behind.
                if (ev == PXML_ENTITY_REF)
                    w.p->ops->expandEntity(w.p);
                w.p->ops->getAttributeCount(w.p, &count);
                std::string attrs;
                for (uint32_t i = 0; i < count && i < 4; ++i) {
                    Owned k, v;
                    w.p->ops->getAttributeName(w.p, i, &k);
                    w.p->ops->getAttributeValueIndex(w.p, i, &v);
                    attrs += " " + k.str() + "=" + v.str();
                }
                out.push_back(std::to_string(ev) + " " + w.name() + " " + (lent != nullptr ? std::string(lent, n) : "-") +
                              " " + std::to_string(language != nullptr ? code : 0) + " " + w.text() + " " +
                              std::to_string(depth) + " " + std::to_string(count) + " " +
                              std::to_string(entity) + attrs);
                if (ev == PXML_END_DOCUMENT)
                    break;
            }
            return out;
        };
        for (const Tweak &tweak : {Tweak{}, Tweak([](PXML_PullParserParameter *p) { p->normalizeAttrValues = 1; }),
                                   Tweak([](PXML_PullParserParameter *p) { p->normalizeLineEnds = 0; })}) {
            std::vector<std::string> want = read(full.b, tweak);
            EXPECT_EQ(read(quick.b, tweak), want) << hex(quick.b);
        }
        for (size_t cut = 1; cut < quick.b.size(); ++cut)
            EXPECT_EQ(wbxmlEvents(quick.b.substr(0, cut), dm12(), {}, Input::Stream).lines,
                      wbxmlEvents(quick.b.substr(0, cut), dm12(), {}, Input::InPlace).lines)
                << cut;
    }
}

// A parser of US-ASCII never takes the short path, so for documents whose
// strings are ASCII it is the full reader to hold the UTF-8 parser to:
// events, names, texts, attributes, depths and statuses, for each document
// of a row read in turn by one parser (reset between them), and at every
// kind of input.
struct TwoWays {
    const char *what;
    const PXML_WbxmlLanguage *set;
    std::vector<std::string> docs;
    Tweak tweak;
    uint32_t maxLength;
};

static std::vector<std::string> readEachDocument(const TwoWays &row, uint32_t charset, Input input)
{
    std::vector<std::string> out;
    PXML_PullParser *p = nullptr;
    EXPECT_EQ(PXML_WBXML_PullParser_createPullParser(charset, nullptr, row.set, &p), 0u);
    for (const std::string &doc : row.docs) {
        if (!out.empty()) {
            EXPECT_EQ(p->ops->resetPullParser(p), 0u);
        }
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        if (row.tweak)
            row.tweak(prm);
        if (row.maxLength != 0)
            PXML_WBXML_PullParser_setMaxLength(p, row.maxLength);
        DM_Status st = feed(p, doc, input);
        uint32_t ev = 0;
        for (int i = 0; i < 10000 && st == 0 && ev != PXML_END_DOCUMENT; ++i) {
            if ((st = p->ops->next(p, &ev)) != 0)
                break;
            // Expanded, an entity is its text and then the end of the
            // reference; its kind must not hold the short path back after.
            if (ev == PXML_ENTITY_REF)
                p->ops->expandEntity(p);
            Owned name, uri, prefix;
            p->ops->getName(p, &name);
            p->ops->getNamespaceURI(p, &uri);
            p->ops->getPrefix(p, &prefix);
            uint32_t count = 0;
            p->ops->getAttributeCount(p, &count);
            std::string line = std::to_string(ev) + " " + name.str() + " " + uri.str() + " " + prefix.str() + " " +
                               esc(textBytes(p)) + " " + std::to_string(p->depth);
            for (uint32_t a = 0; a < count && a < 4; ++a) {
                Owned k, v;
                p->ops->getAttributeName(p, a, &k);
                p->ops->getAttributeValueIndex(p, a, &v);
                line += " " + k.str() + "=" + v.str();
            }
            out.push_back(line);
        }
        out.push_back("status " + std::to_string(st));
    }
    p->ops->destroyPullParser(p);
    return out;
}

static void expectAsTheFullReader(const std::vector<TwoWays> &rows)
{
    for (const TwoWays &row : rows) {
        for (Input input : {Input::Copy, Input::InPlace, Input::Stream}) {
            std::vector<std::string> full = readEachDocument(row, PLANG_CHARSET_US_ASCII, input);
            EXPECT_EQ(readEachDocument(row, PLANG_CHARSET_UTF8, input), full)
                << row.what << " input " << static_cast<int>(input);
        }
    }
}

// Where the short path must stand aside and where it may take over again:
// inside and after an embedded DevInf document, inside and after an element
// that declares a namespace, after an expanded entity, in the next document
// after a reset.
TEST_F(WbxmlParser, ShortPathGivesWayAndResumesAsTheFullReaderReads)
{
    // DevInf 1.1: DevInf(Man(STR_T 0), VerDTD "1.1", Mod) with its own
    // table; its tags are plain tags of another language.
    Bytes inner;
    inner.u8({0x02, 0x9F, 0x54, 0x6A}).mb(4);
    inner.b += std::string("Acm") + '\0';
    inner.u8({0x4A, 0x51, 0x83, 0x00, 0x01, 0x65, 0x03}).str("1.1").u8({0x01, 0x53, 0x01});
    Bytes devinf;
    devinf.header(0xFD3, std::string("outer") + '\0');
    devinf.u8({kSyncML | C, kItem | C, kData | C, 0xC3}).mb(static_cast<uint32_t>(inner.b.size()));
    devinf.b += inner.b;
    devinf.u8({0x01, kData | C, 0x83, 0x00, 0x01, kItem | C, kData | C, 0x03}).str("v").u8({0x01, kData, 0x01});
    devinf.u8({kItem | C, kData | C, 0xC3}).mb(static_cast<uint32_t>(inner.b.size()));
    devinf.b += inner.b;
    devinf.u8({0x01, kMeta, kData | C, 0x83, 0x00, 0x01, 0x01, 0x01});

    // A literal element declaring a prefix, with plain tags and texts
    // inside it and after it.
    const std::string table =
        std::string("a:root") + '\0' + "xmlns:a" + '\0' + "target" + '\0' + "xmlns" + '\0' + "root" + '\0';
    Bytes ns;
    ns.header(0x1201, table).u8({kSyncML | C, kData | C, 0x03}).str("before").u8({0x01, kItem | C, kData, 0x01});
    ns.u8({0xC4, 0x00, 0x04, 0x07, 0x03}).str("urn:a").u8({0x01});
    ns.u8({kItem | C, kData | C, 0x03}).str("in").u8({0x01, kData, kMeta | C, kData | C, 0x83, 0x0F, 0x01, 0x01, 0x01});
    ns.u8({0x01, kItem | C, kData | C, 0x03}).str("after").u8({0x01, kData, 0x01, kData | C, 0x03}).str("x");
    ns.u8({0x01});
    // The same with the default namespace declared.
    ns.u8({0xC4, 0x1C, 0x04, 0x16, 0x03}).str("urn:b").u8({0x01});
    ns.u8({kItem | C, kData | C, 0x03}).str("in").u8({0x01, kData, 0x01, 0x01, kData, 0x01});

    // Entities right before a tag, an END, a text and the end of the
    // document, the next document read by the same parser.
    Bytes ent;
    ent.header(0x1201, table).u8({kSyncML | C, kData | C, 0x02, 0x41, kItem, 0x03}).str("t").u8({0x02, 0x7E});
    ent.u8({0x01, kItem | C, kData | C, 0x02, 0x42, 0x01, kData | C, 0x03}).str("u").u8({0x01, 0x01});
    ent.u8({kData | C, 0x02, 0x43, 0x01, 0x01});
    Bytes plain;
    plain.header(0x1201, table).u8({kSyncML | C, kItem | C, kData | C, 0x03}).str("p").u8({0x01, kData, 0x01});
    plain.u8({kData | C, 0x83, 0x0F, 0x01, 0x01});

    const Tweak namespaces = [](PXML_PullParserParameter *p) { p->namespaces = 1; };
    expectAsTheFullReader({
        {"embedded DevInf", nullptr, {devinf.b}, {}, 0},
        {"embedded DevInf, namespaces", nullptr, {devinf.b}, namespaces, 0},
        {"embedded DevInf, then another document", nullptr, {devinf.b, devinf.b, plain.b}, {}, 0},
        {"namespace declared", dm12(), {ns.b}, namespaces, 0},
        {"namespace declared, then documents", dm12(), {ns.b, plain.b, ns.b}, namespaces, 0},
        {"namespace attribute, namespaces off", dm12(), {ns.b, plain.b}, {}, 0},
        {"entities", dm12(), {ent.b}, {}, 0},
        {"entities, documents in turn", dm12(), {ent.b, plain.b, ent.b, ent.b, plain.b}, {}, 0},
        {"entities, namespaces", dm12(), {ent.b, plain.b}, namespaces, 0},
    });
}

// Texts of several strings, which the short path joins: pieces it must
// leave to the full reader, whose status stands, and pieces it may take,
// at every kind of input (a stream lends no inline string).
TEST_F(WbxmlParser, JoinedTextsReadAsTheFullReaderReadsThem)
{
    // A text of many pieces first, read by the full reader, gives the text
    // string the room the short path joins within.
    auto doc = [](const std::string &table, std::initializer_list<std::initializer_list<int>> texts) {
        Bytes b;
        b.header(0x1201, table).u8({kSyncML | C, kData | C});
        for (int i = 0; i < 10; ++i)
            b.u8({0x03}).str("abcdefg");
        b.u8({0x01});
        for (const auto &t : texts)
            b.u8({kData | C}).u8(t).u8({0x01});
        b.u8({0x01});
        return b.b;
    };
    const int I = 0x03, T = 0x83;   // STR_I "x" below is {I, 'x', 0}
    const std::string unterminated = std::string("ab") + '\0' + "cd";
    const std::string ab = std::string("ab") + '\0' + "target" + '\0';
    std::string wide;   // "tail" at 140, a two-byte offset; short entries below it
    for (int i = 0; i < 70; ++i)
        wide += std::string("p") + '\0';
    wide += std::string("tail") + '\0';
    // A table piece and then an inline one of n bytes (the most is 20
    // below), in room enough for both.
    auto afterTable = [&](uint32_t n) {
        std::string d = doc(ab, {{T, 0}});
        d.insert(d.size() - 2, std::string(1, static_cast<char>(I)) + std::string(n, 'o') + '\0');
        return d;
    };
    expectAsTheFullReader({
        {"last entry unterminated", dm12(),
         {doc(unterminated, {{I, 'x', 0, T, 3}, {T, 0, T, 3}, {T, 3, I, 'y', 0}})}, {}, 0},
        {"offset at the table's end, later piece", dm12(), {doc(ab, {{T, 0, I, 'x', 0}, {I, 'x', 0, T, 10}})}, {}, 0},
        {"offset at the table's end after two", dm12(), {doc(ab, {{T, 0, T, 0, T, 10}})}, {}, 0},
        {"offset past the table's end", dm12(), {doc(ab, {{T, 3, T, 0x7F}})}, {}, 0},
        {"two-byte offset", dm12(),
         {doc(wide, {{I, 'x', 0, T, 0x81, 0x0C}, {T, 0x81, 0x0C, T, 0x81, 0x0C}, {T, 0x81, 0x0C, I, 'y', 0}})}, {}, 0},
        {"two-byte offset past the end", dm12(), {doc(wide, {{T, 0, T, 0x81, 0x12}})}, {}, 0},
        {"inline piece over the most", dm12(), {afterTable(21)}, {}, 20},
        {"inline piece at the most", dm12(), {afterTable(20)}, {}, 20},
        {"entity after the pieces", dm12(), {doc(ab, {{I, 'x', 0, T, 0, 0x02, 0x41}, {T, 0, T, 0, 0x02, 0x42}})}, {}, 0},
        {"processing instruction after the pieces", dm12(),
         {doc(ab, {{I, 'x', 0, T, 0, 0x43, 0x04, 3, 0x03, 'd', 0, 0x01}, {T, 0, T, 0, 0x43, 0x04, 3, 0x01}})}, {}, 0},
        {"table pieces only, then inline ones", dm12(),
         {doc(ab, {{T, 0, T, 3, T, 0}, {I, 'a', 0, I, 'b', 0}, {T, 0, I, 'c', 0, T, 3}})}, {}, 0},
    });
}

// getText widens ASCII many bytes a step and decodes anything else byte by
// byte: every length around the step sizes, with a two-byte or a four-byte
// character first, inside or last, or none, gives the UTF-16 of the bytes,
// and getTextBytes (whose copy works by widths too) the bytes themselves.
TEST_F(WbxmlParser, Utf16TextsOfEveryLengthAndPlace)
{
    const std::vector<std::pair<std::string, std::u16string>> chars = {{"\xC3\xA9", u"\u00E9"},
                                                                       {"\xF0\x9F\x98\x80", u"\U0001F600"}};
    for (size_t length = 0; length <= 40; ++length)
        for (int where : {-1, 0, 1, 2}) {
            for (const auto &c : chars) {
                if (where >= 0 && length == 0)
                    continue;
                std::string bytes;
                std::u16string want;
                size_t at = where == 0 ? 0 : where == 1 ? length / 2 : length - 1;
                for (size_t i = 0; i < length; ++i) {
                    if (where >= 0 && i == at) {
                        bytes += c.first;
                        want += c.second;
                    } else {
                        bytes += static_cast<char>('a' + i % 26);
                        want += static_cast<char16_t>('a' + i % 26);
                    }
                }
                Bytes b;
                b.header(0x1201).u8({kSyncML | C, kData | C, 0x03}).str(bytes).u8({0x01, 0x01});
                Wb w(b.b, dm12());
                ASSERT_EQ(w.until(PXML_START_TAG), PXML_START_TAG);
                ASSERT_EQ(w.next(), PXML_START_TAG);
                if (length == 0) {
                    EXPECT_EQ(w.next(), PXML_TEXT);
                    continue;
                }
                ASSERT_EQ(w.next(), PXML_TEXT) << length << " " << where;
                Owned u;
                ASSERT_EQ(w.p->ops->getText(w.p, &u), 0u);
                std::u16string got;
                for (const PLang_UChar *q = u.s; q != nullptr && *q != 0; ++q)
                    got += static_cast<char16_t>(*q);
                EXPECT_TRUE(got == want) << length << " " << where;
                // The byte copy, which short texts take without a call.
                PLang_Char *raw = nullptr;
                uint32_t n = 0;
                ASSERT_EQ(w.p->ops->getTextBytes(w.p, &raw, &n), 0u);
                EXPECT_EQ(std::string(raw, n), bytes) << length << " " << where;
                EXPECT_EQ(raw[n], 0);
                std::free(raw);
                if (where < 0)
                    break;   // one ASCII text per length
            }
        }
}

// Texts of a buffer read in place are lent from it where they are one
// string; a stream's are always copied. Every text getter answers the same
// for both, on every event, under the options that make a text be worked
// on (joined, normalised, entities replaced, cut into pieces).
TEST_F(WbxmlParser, TextsLentFromABufferReadAsCopiedOnes)
{
    std::string table = std::string("from the table") + '\0' + "cr\rin table" + '\0' + " " + '\0';
    Bytes b;
    b.header(0x1201, table).u8({kSyncML | C});
    const std::vector<std::string> inlines = {"plain", "", " a b ", "x&amp;y", "c\r\nd", "\xC3\xA9t\xC3\xA9", "  "};
    for (const std::string &t : inlines)
        b.u8({kData | C, 0x03}).str(t).u8({0x01});
    b.u8({kData | C, 0x83, 0x00, 0x01, kData | C, 0x83}).mb(15).u8({0x01, kData | C, 0x83}).mb(27).u8({0x01});
    // Strings that join: inline then table, table then inline, two inline.
    b.u8({kData | C, 0x03}).str("in").u8({0x83, 0x00, 0x01, kData | C, 0x83, 0x00, 0x03}).str("line").u8({0x01});
    b.u8({kData | C, 0x03}).str("one").u8({0x03}).str(" two").u8({0x01, 0x01});
    const Tweak tweaks[] = {
        Tweak{},
        [](PXML_PullParserParameter *p) { p->whiteSpaceInText = 0; },
        [](PXML_PullParserParameter *p) { p->entityMode = 2; },
        [](PXML_PullParserParameter *p) { p->normalizeLineEnds = 0; },
    };
    auto texts = [](const std::string &bytes, const Tweak &t, Input in) {
        std::vector<std::string> out;
        PXML_PullParser *p = nullptr;
        EXPECT_EQ(PXML_WBXML_PullParser_createPullParser(0, nullptr, dm12(), &p), 0u);
        PXML_PullParserParameter *prm = nullptr;
        p->ops->getParameter(p, &prm);
        if (t)
            t(prm);
        EXPECT_EQ(feed(p, bytes, in), 0u);
        uint32_t ev = 0;
        DM_Status st = 0;
        while (ev != PXML_END_DOCUMENT && (st = p->ops->next(p, &ev)) == 0) {
            Owned u;
            DM_Status su = p->ops->getText(p, &u);
            out.push_back(std::to_string(ev) + " " + std::to_string(su) + " " + esc(u.str()) + " " +
                          esc(textBytes(p)) + " " + std::to_string(p->ops->isWhiteSpace(p)));
        }
        out.push_back("status " + std::to_string(st));
        p->ops->destroyPullParser(p);
        return out;
    };
    for (const Tweak &t : tweaks) {
        std::vector<std::string> copied = texts(b.b, t, Input::Stream);
        EXPECT_EQ(texts(b.b, t, Input::InPlace), copied);
        EXPECT_EQ(texts(b.b, t, Input::Copy), copied);
    }
    // A lent inline string is held to the length limit as a copied one.
    for (uint32_t limit : {4u, 5u}) {
        Bytes l;
        l.header(0x1201).u8({kSyncML | C, kData | C, 0x03}).str("abcde").u8({0x01, 0x01});
        for (Input in : {Input::Stream, Input::InPlace}) {
            Wb w(l.b, dm12());
            if (in == Input::Stream) {
                EXPECT_EQ(w.p->ops->resetPullParser(w.p), 0u);
                EXPECT_EQ(feed(w.p, l.b, in), 0u);
            }
            EXPECT_EQ(PXML_WBXML_PullParser_setMaxLength(w.p, limit), 0u);
            EXPECT_EQ(w.until(PXML_TEXT), limit == 4 ? 1000000 + PLANG_E_TOO_LARGE : PXML_TEXT) << limit;
        }
    }
}

// The name lent without a copy is getName's, prefix included, while it is
// ASCII; other names, other events and the XML kind are left to getName.
TEST_F(WbxmlParser, LendsAsciiNamesAsGetNameGivesThem)
{
    Bytes b;
    b.header(0x1201, std::string("x:Ab") + '\0' + "\xC3\x84" + '\0')
        .u8({kSyncML | C, 0x44, 0x00, kData | C, 0x03}).str("t").u8({0x01, 0x44, 0x05, 0x01, 0x01, 0x01});
    for (uint8_t namespaces : {0, 1}) {
        Wb w(b.b, dm12(), [&](PXML_PullParserParameter *p) { p->namespaces = namespaces; });
        std::vector<std::string> lent;
        std::vector<int> codes;
        const PXML_WbxmlLanguage *tokenLanguage = nullptr;
        for (uint32_t ev = w.next(); ev != PXML_END_DOCUMENT && ev < 1000000; ev = w.next()) {
            const PLang_Char *name = nullptr;
            uint32_t n = 0;
            DM_Status st = PXML_WBXML_PullParser_peekASCIIName(w.p, &name, &n);
            if (ev != PXML_START_TAG && ev != PXML_END_TAG) {
                if (ev == PXML_TEXT) {
                    EXPECT_EQ(st, PXML_E_STATE);
                }
                continue;
            }
            EXPECT_EQ(st, 0u);
            lent.push_back(name != nullptr ? std::string(name, n) : "(none)");
            if (name != nullptr) {
                EXPECT_EQ(std::string(name, n), w.name());
            }
            // Only tags from tokens carry one, always under the same language.
            const PXML_WbxmlLanguage *language = nullptr;
            uint32_t code = 99;
            EXPECT_EQ(PXML_WBXML_PullParser_peekTagToken(w.p, &language, &code), 0u);
            if (language != nullptr) {
                if (tokenLanguage == nullptr)
                    tokenLanguage = language;
                EXPECT_EQ(language, tokenLanguage);
            }
            codes.push_back(language != nullptr ? static_cast<int>(code) : -1);
        }
        EXPECT_EQ(lent, (std::vector<std::string>{"SyncML", "x:Ab", "Data", "Data", "(none)", "(none)", "x:Ab",
                                                  "SyncML"}))
            << int(namespaces);
        EXPECT_EQ(codes, (std::vector<int>{kSyncML, -1, kData, kData, -1, -1, -1, kSyncML})) << int(namespaces);
    }
    PXML_PullParser *xml = nullptr;
    ASSERT_EQ(PXML_XML_PullParser_createPullParser(0, nullptr, &xml), 0u);
    const PLang_Char *name = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(PXML_WBXML_PullParser_peekASCIIName(xml, &name, &n), PXML_E_STATE);
    EXPECT_EQ(PXML_WBXML_PullParser_peekASCIIName(nullptr, &name, &n), PXML_E_NULL);
    const PXML_WbxmlLanguage *language = nullptr;
    EXPECT_EQ(PXML_WBXML_PullParser_peekTagToken(xml, &language, &n), PXML_E_STATE);
    xml->ops->destroyPullParser(xml);
}

// A parser of another charset reads the same events, names and texts, and
// lends no name and no tag code: those are of UTF-8.
TEST_F(WbxmlParser, ParsersOfOtherCharsetsReadAlikeAndLendNoNames)
{
    auto read = [](const std::string &bytes, uint32_t charset, bool &lent) {
        std::vector<std::string> out;
        Wb w(bytes, dm12(), {}, charset);
        for (uint32_t ev = w.next(); ev < 1000000; ev = w.next()) {
            const PLang_Char *name = nullptr;
            uint32_t n = 0, code = 0, count = 99;
            const PXML_WbxmlLanguage *language = nullptr;
            DM_Status peek = PXML_WBXML_PullParser_peekASCIIName(w.p, &name, &n);
            PXML_WBXML_PullParser_peekTagToken(w.p, &language, &code);
            lent = lent || name != nullptr || language != nullptr;
            w.p->ops->getAttributeCount(w.p, &count);
            out.push_back(std::to_string(ev) + " " + std::to_string(peek) + " " + w.name() + " " + w.text() + " " +
                          std::to_string(w.p->depth) + " " + std::to_string(count) + " " +
                          std::to_string(w.p->entityKind));
            if (ev == PXML_END_DOCUMENT)
                break;
        }
        return out;
    };
    for (const auto &f : syncMLFixtures()) {
        bool utf8Lent = false;
        std::vector<std::string> want = read(f.bytes, PLANG_CHARSET_UTF8, utf8Lent);
        EXPECT_TRUE(utf8Lent) << f.name;
        for (uint32_t charset : {PLANG_CHARSET_ISO_8859_1, PLANG_CHARSET_US_ASCII}) {
            bool lent = false;
            EXPECT_EQ(read(f.bytes, charset, lent), want) << f.name << " " << charset;
            EXPECT_FALSE(lent) << f.name << " " << charset;
        }
    }
}

TEST_F(WbxmlParser, GettersOffTheirEvents)
{
    Wb w(syncMLFixtures()[0].bytes, dm12());
    Owned t;
    EXPECT_EQ(w.p->ops->getText(w.p, &t), PXML_E_STATE);
    uint32_t n = 0;
    EXPECT_EQ(w.p->ops->getAttributeCount(w.p, &n), PXML_E_EVENT);
    EXPECT_EQ(w.p->ops->hasNext(w.p), 1u);
    EXPECT_EQ(w.until(PXML_START_TAG), PXML_START_TAG);
    Owned v;
    EXPECT_EQ(w.p->ops->getAttributeValueIndex(w.p, 1, &v), PXML_E_INDEX);
    EXPECT_EQ(w.p->ops->getAttributeValueIndex(w.p, 0, &v), 0u);
    EXPECT_EQ(v.str(), "syncml:SYNCML1.2");
    Owned byName;
    EXPECT_EQ(w.p->ops->getAttributeValueNsLN(w.p, nullptr, u16("xmlns").data(), &byName), 0u);
    EXPECT_EQ(byName.str(), "syncml:SYNCML1.2");
    EXPECT_EQ(w.p->ops->getPITarget(w.p, &t), PXML_E_STATE);
    EXPECT_EQ(PXML_WBXML_PullParser_createPullParser(0, nullptr, nullptr, nullptr), PXML_E_NULL);
    EXPECT_EQ(w.p->ops->setInputSource(w.p, nullptr), PXML_E_NULL);
}

} // namespace

namespace {

std::string gResolved;
DM_Status recordingResolver(uint32_t, const PLang_UChar *, const PLang_UChar *systemId, PIO_Reader **reader)
{
    gResolved = utf8(systemId);
    *reader = nullptr;
    return 0;
}

TEST_F(WbxmlParser, ValidationOpensTheDtdOnlyThroughTheResolver)
{
    // An OTA settings document (public identifier 1, UTF-8): the one language
    // whose DTD address is on record. Its root comes as a literal tag.
    const std::string name = "CHARACTERISTIC-LIST";
    std::string doc = std::string("\x03\x01\x6A", 3) + static_cast<char>(name.size() + 1) + name +
                      std::string("\0\x04\x00", 3);
    const PXML_WbxmlLanguage *set = PXML_wbxmlTablesGetMain();
    auto validate = [](PXML_PullParserParameter *prm) { prm->validation = 2; };
    // Without a local directory the default resolver opens nothing.
    Wb none(doc, set, validate);
    EXPECT_EQ(none.next(), PXML_START_DOCUMENT);
    EXPECT_EQ(none.next(), 1000000 + PXML_E_NO_DTD_FILE);
    // A directory without the DTD: the same; a resolver of the caller's is asked for the DTD address.
    iotest::TempDir dir;
    auto d = u16(dir.path() + "/");
    Wb empty(doc, set, validate);
    empty.p->ops->setLocalDirectory(empty.p, d.data());
    EXPECT_EQ(empty.until(PXML_DOCDECL), 1000000 + PXML_E_NO_DTD_FILE);
    Wb own(doc, set, validate);
    own.p->ops->setResolver(own.p, recordingResolver);
    EXPECT_EQ(own.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
    EXPECT_EQ(gResolved, "characteristic-list.dtd");
    // With the DTD in the directory the document is checked against it.
    std::ofstream(dir / "characteristic-list.dtd") << "<!ELEMENT CHARACTERISTIC-LIST (CHARACTERISTIC)*>";
    Wb valid(doc, set, validate);
    valid.p->ops->setLocalDirectory(valid.p, d.data());
    EXPECT_EQ(valid.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
    std::ofstream(dir / "characteristic-list.dtd") << "<!ELEMENT OTHER EMPTY>";
    Wb invalid(doc, set, validate);
    invalid.p->ops->setLocalDirectory(invalid.p, d.data());
    EXPECT_EQ(invalid.until(PXML_END_DOCUMENT), 1000000 + PXML_E_ELEMENT_INVALID);
    // Without validation nothing is opened.
    gResolved.clear();
    Wb plain(doc, set);
    plain.p->ops->setResolver(plain.p, recordingResolver);
    EXPECT_EQ(plain.until(PXML_END_DOCUMENT), PXML_END_DOCUMENT);
    EXPECT_TRUE(gResolved.empty());
}

} // namespace
