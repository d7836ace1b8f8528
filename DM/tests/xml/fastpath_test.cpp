// The getters' short cuts against the forms they replace: the unit-packing
// narrowing and widening against the plain loops they replaced, the
// scanner's lane loops against its unit loops, and, on
// every document of the test data and the fuzz corpora plus random ones,
// each byte getter against its UTF-16 twin converted through the string
// layer (and the other way round on WBXML), which is the general path.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PXML_Converter.h"
#include "PXML_Internal.hpp"
#include "PXML_PullParser.h"
#include "PXML_WBXML_PullParser.h"
#include "PXML_WBXML_Tables.h"
#include "XmlScan.hpp"
#include "wbxml_convert_util.hpp"

namespace {

// The loops the packed forms replaced, kept as they were.
bool referenceNarrow(const PLang_UChar *s, uint32_t n, char *out)
{
    uint16_t odd = 0;
    for (uint32_t i = 0; i < n; ++i) {
        odd |= static_cast<uint16_t>(static_cast<uint16_t>(s[i] - 1) >= 0x7F);
        out[i] = static_cast<char>(s[i]);
    }
    return odd == 0;
}

void referenceWiden(const unsigned char *b, size_t n, PLang_UChar *u)
{
    for (size_t i = 0; i < n; ++i)
        u[i] = b[i];
}

// Units around every edge the test of a lane can meet.
PLang_UChar pickUnit(std::mt19937 &rng)
{
    static const PLang_UChar edges[] = {0, 1, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x100, 0x17F, 0x180,
                                        0x7FFF, 0x8000, 0xD800, 0xDFFF, 0xFF7F, 0xFF80, 0xFFFF};
    if (rng() % 4 == 0)
        return edges[rng() % (sizeof edges / sizeof edges[0])];
    return static_cast<PLang_UChar>(1 + rng() % 0x7F);
}

TEST(XmlFastPaths, NarrowingMatchesTheUnitLoop)
{
    std::mt19937 rng(58);
    for (int round = 0; round < 20000; ++round) {
        const uint32_t n = rng() % 40;
        std::vector<PLang_UChar> s(n + 1, 0);
        // Mostly ASCII, so that the all-ASCII answer is met often enough.
        const bool clean = rng() % 2 == 0;
        for (uint32_t i = 0; i < n; ++i)
            s[i] = clean ? static_cast<PLang_UChar>(1 + rng() % 0x7F) : pickUnit(rng);
        std::string a(n, '\0'), b(n, '\0');
        const bool fast = pxml::narrowAscii(s.data(), n, a.data());
        const bool slow = referenceNarrow(s.data(), n, b.data());
        ASSERT_EQ(fast, slow) << "round " << round;
        if (slow) {
            ASSERT_EQ(a, b) << "round " << round;
            // Units known to be ASCII are packed without the test.
            std::string c(n, '\0');
            pxml::packUnits(s.data(), n, c.data());
            ASSERT_EQ(b, c) << "round " << round;
        }
    }
}

TEST(XmlFastPaths, WideningMatchesTheByteLoop)
{
    std::mt19937 rng(74);
    for (int round = 0; round < 5000; ++round) {
        const size_t n = rng() % 40;
        std::vector<unsigned char> b(n);
        for (auto &c : b)
            c = static_cast<unsigned char>(rng());
        std::vector<PLang_UChar> fast(n + 1, 0xAAAA), slow(n + 1, 0xAAAA);
        pxml::widenBytes(b.data(), n, fast.data());
        referenceWiden(b.data(), n, slow.data());
        ASSERT_EQ(fast, slow) << "round " << round;
    }
}

// The scanner's lane loops against its unit loops, from every start in
// runs that put each stop unit (and its neighbours) at every lane and at
// the tails, with each option combination.
TEST(XmlFastPaths, ScansStopWhereTheUnitLoopsStop)
{
    static const PLang_UChar edges[] = {0,    '\t', '\n', '\r', 0x1F, ' ',  '!',    '&',    '%',    '\'',
                                        '<',  '=',  '>',  ']',  '\\', '^',  0x7E,   0x7F,   0x80,   0xFF,
                                        0x100, 0x7FFF, 0x8000, 0xD800, 0xDFFF, 0xFFFE, 0xFFFF};
    std::mt19937 rng(1161);
    for (int round = 0; round < 4000; ++round) {
        const uint32_t n = rng() % 48;
        std::vector<PLang_UChar> s(n + 1, 0);
        const uint32_t density = 1 + rng() % 24;   // one edge unit in density, on average
        for (uint32_t i = 0; i < n; ++i)
            s[i] = rng() % density == 0 ? edges[rng() % (sizeof edges / sizeof edges[0])]
                                        : static_cast<PLang_UChar>('a' + rng() % 26);
        const PLang_UChar d = edges[rng() % (sizeof edges / sizeof edges[0])];
        for (uint32_t from = 0; from <= n; ++from) {
            for (int opts = 0; opts < 4; ++opts) {
                const bool amp = (opts & 1) != 0, ws = (opts & 2) != 0;
                ASSERT_EQ(pxml::plainTextEnd(s.data(), from, n, amp, ws),
                          pxml::plainTextEndUnits(s.data(), from, n, amp, ws))
                    << "round " << round << " from " << from << " options " << opts;
            }
            ASSERT_EQ(pxml::findEither(s.data(), from, n, d, '\r'), pxml::findEitherUnits(s.data(), from, n, d, '\r'))
                << "round " << round << " from " << from << " unit " << d;
        }
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(readFile(dir + "/" + e->d_name));
        closedir(d);
    }
    return out;
}

std::string env(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

std::string toWbxml(const std::string &xml) { return toDmWbxml(xml); }

// Random documents whose names and texts mix ASCII with Latin-1, CJK and
// astral characters, so that both sides of every short cut are taken;
// with attributes, prefixed names and their declarations too (the XML to
// WBXML converter takes no attribute without a table for it).
std::string randomDocument(std::mt19937 &rng, bool attributes)
{
    static const char *const pieces[] = {"a", "Item", "LocURI", "x1", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                         "_", "-", "."};
    // Names take no astral characters: XML 1.0 names have none.
    auto name = [&] {
        std::string n = rng() % 3 == 0 ? "\xC3\xA9" : "n";
        for (int i = rng() % 5; i > 0; --i) {
            const char *piece = pieces[rng() % 10];
            n += piece[0] == '\xF0' ? "z" : piece;
        }
        return n;
    };
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::vector<std::string> open;
    open.push_back(name());
    d += "<" + open.back() + (attributes && rng() % 2 ? " p:q='v' xmlns:p='urn:p'" : "") + ">";
    for (int step = 0; step < 60; ++step) {
        switch (rng() % 4) {
        case 0:
            open.push_back((attributes && rng() % 4 == 0 ? "p:" : "") + name());
            d += "<" + open.back() + (open.back()[0] == 'p' && open.back()[1] == ':' ? " xmlns:p='urn:p'" : "") + ">";
            break;
        case 1:
            if (open.size() > 1) {
                d += "</" + open.back() + ">";
                open.pop_back();
            }
            break;
        default:
            for (int i = rng() % 8; i >= 0; --i)
                d += rng() % 6 == 0 ? " &amp; " : pieces[rng() % 10];
            break;
        }
    }
    while (!open.empty()) {
        d += "</" + open.back() + ">";
        open.pop_back();
    }
    return d;
}

std::string fromU(const PLang_UChar *u)
{
    std::string s;
    for (; u != nullptr && *u != 0; ++u)
        s += std::to_string(*u) + ",";
    return s;
}

// Reads the document to its end or first failure; at every event, each
// byte getter is compared with its UTF-16 twin through the string layer.
// Returns the first difference, empty when none.
std::string compareGetters(int kind, const std::string &doc, uint32_t namespaces)
{
    PXML_PullParser *p = nullptr;
    const DM_Status made = kind == 1 ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                                     : PXML_WBXML_PullParser_createPullParser(0, nullptr,
                                                                              PXML_wbxmlTablesGetDMSyncML12(), &p);
    if (made != 0)
        return "create " + std::to_string(made);
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    prm->namespaces = namespaces;
    std::string diff;
    if (p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()),
                                     static_cast<uint32_t>(doc.size()), 1) == 0) {
        uint32_t ev = 0;
        for (int n = 0; diff.empty() && n < 100000 && p->ops->next(p, &ev) == 0 && ev != PXML_END_DOCUMENT; ++n) {
            using UGet = DM_Status (*)(PXML_PullParser *, PLang_UChar **);
            using BGet = DM_Status (*)(PXML_PullParser *, PLang_Char **, uint32_t *);
            const struct {
                const char *what;
                UGet u;
                BGet b;
            } pairs[] = {{"name", p->ops->getName, p->ops->getNameBytes}, {"text", p->ops->getText, p->ops->getTextBytes}};
            for (const auto &g : pairs) {
                PLang_UChar *u = nullptr;
                PLang_Char *b = nullptr;
                uint32_t bn = 0;
                const DM_Status su = g.u(p, &u), sb = g.b(p, &b, &bn);
                std::string want, got;
                if (kind == 1) {
                    // The byte getter against the UTF-16 one converted.
                    PLang_Char *r = nullptr;
                    uint32_t rn = 0;
                    if (u != nullptr && PLang_UString_getBytes(u, pxml::ulen(u), p->charset, &r, &rn) == 0)
                        want.assign(r, rn);
                    std::free(r);
                    if (b != nullptr)
                        got.assign(b, bn);
                } else {
                    // The UTF-16 getter against the byte one made UTF-16.
                    PLang_UChar *r = nullptr;
                    uint32_t rn = 0;
                    if (b != nullptr && PLang_UString_createUString(b, bn, &r, &rn) == 0)
                        want = fromU(r);
                    PLang_UString_destoryUString(r);
                    got = fromU(u);
                }
                if (su != sb || (u == nullptr) != (b == nullptr) || want != got)
                    diff = std::string(g.what) + " at event " + std::to_string(n) + " (" + std::to_string(ev) +
                           "): statuses " + std::to_string(su) + "/" + std::to_string(sb);
                std::free(u);
                std::free(b);
            }
        }
    }
    p->ops->destroyPullParser(p);
    return diff;
}

class GetterShortCuts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_F(GetterShortCuts, ByteAndUtf16GettersAgreeOnEveryDocument)
{
    const std::string data = env("DM_XML_TEST_DATA", "DM/tests/xml/data");
    // The fuzz corpora live at the top of the tree, four levels above.
    const std::string corpus = data + "/../../../../fuzz/DM/corpus";
    std::vector<std::string> xml = filesIn(data + "/wbxml");
    for (const auto &f : filesIn(corpus + "/dm_xml_pull_parser_fuzz"))
        xml.push_back(f);
    std::mt19937 rng(2026);
    for (int i = 0; i < 200; ++i)
        xml.push_back(randomDocument(rng, i % 2 == 0));
    std::vector<std::string> wbxml = filesIn(corpus + "/dm_wbxml_pull_parser_fuzz");
    size_t converted = 0;
    for (const auto &d : xml) {
        const std::string w = toWbxml(d);
        if (!w.empty()) {
            wbxml.push_back(w);
            ++converted;
        }
    }
    ASSERT_GT(xml.size(), 250u);
    ASSERT_GT(converted, 100u);
    for (size_t i = 0; i < xml.size(); ++i)
        for (uint32_t ns : {0u, 1u})
            EXPECT_EQ(compareGetters(1, xml[i], ns), "") << "XML document " << i << ", namespaces " << ns;
    for (size_t i = 0; i < wbxml.size(); ++i)
        for (uint32_t ns : {0u, 1u})
            EXPECT_EQ(compareGetters(2, wbxml[i], ns), "") << "WBXML document " << i << ", namespaces " << ns;
}

} // namespace
