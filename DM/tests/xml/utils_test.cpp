// Character classes, name tests and the string helpers; the XML 1.0 classes
// are checked unit by unit against libxml2's tables of the same productions.
#include "xml_test_util.hpp"

#include <libxml/chvalid.h>

#include "PLang_Status.h"
#include "PXML_Utils.h"

using namespace xmltest;

namespace {

// Runs the PXML_Utils helpers over fixed inputs, from single UTF-16 units up to whole names, token
// lists, DTD buffer positions and URLs. The predicates answer 1 or 0; the other helpers, the hash
// aside, return a status, with 0 for success, and hand results back through pointers. Literals go
// through u16 before a call and results through utf8 for comparison. The tests share no state, and
// each frees what the helpers allocate for it.
TEST(PXMLUtils, Xml10ClassesMatchLibxml2ForEveryBmpUnit)
{
    // Differences are summed, so a wrong range gives a few failures instead of thousands.
    int letterDiff = 0, digitDiff = 0, nameDiff = 0;
    // The counter is wider than a UTF-16 unit; a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (uint32_t c = 0; c < 0x10000; ++c) {
        auto u = static_cast<PLang_UChar>(c);
        bool letter = xmlIsBaseChar(c) || xmlIsIdeographic(c);
        // The colon counts as a name character here, although an NCName may not contain one.
        bool name = letter || xmlIsDigit(c) || xmlIsCombining(c) || xmlIsExtender(c) || c == '.' || c == '-' ||
                    c == '_' || c == ':';
        letterDiff += (PXML_Utils_isLetter(u, 0) != 0) != letter;
        digitDiff += (PXML_Utils_isDigit(u) != 0) != (xmlIsDigit(c) != 0);
        nameDiff += (PXML_Utils_isNCNameChar(u, 0) != 0) != name;
        // The sum stays at 1 while later units agree, so the second condition ties the message to
        // the unit that differs.
        if (letterDiff + digitDiff + nameDiff == 1 && ((PXML_Utils_isNCNameChar(u, 0) != 0) != name ||
                                                      (PXML_Utils_isLetter(u, 0) != 0) != letter))
            ADD_FAILURE() << "first difference at U+" << std::hex << c;
    }
    EXPECT_EQ(0, letterDiff);
    EXPECT_EQ(0, digitDiff);
    EXPECT_EQ(0, nameDiff);
}

TEST(PXMLUtils, CharacterClassEdges)
{
    struct Case {
        PLang_UChar c;
        // Expected answers for a second argument of 0 and of 1; they agree in each row. The set is
        // narrower than XML 1.0's Char production, which also admits 0x7F, 0x84, 0x86 and 0xFDD0.
        uint32_t v0, v1;
    } chars[] = {{0x84, 0, 0}, {0x85, 1, 1}, {0x86, 0, 0}, {0x1, 0, 0}, {0x9, 1, 1},   {0xD800, 0, 0},
                 {0xFDD0, 0, 0}, {0xFFFE, 0, 0}, {0xFFFD, 1, 1}, {0x20, 1, 1}, {0x7F, 0, 0}};
    for (const Case &c : chars) {
        EXPECT_EQ(c.v0, PXML_Utils_isCharacter(c.c, 0)) << std::hex << c.c;
        EXPECT_EQ(c.v1, PXML_Utils_isCharacter(c.c, 1)) << std::hex << c.c;
    }
    // Since the colon passes under both flags, isNCName has to refuse "a:b" by a check of its own.
    EXPECT_EQ(1u, PXML_Utils_isNCNameChar(':', 0));
    EXPECT_EQ(1u, PXML_Utils_isNCNameChar(':', 1));
    EXPECT_EQ(1u, PXML_Utils_isNameStartCharxml1p1(0x37F));
    // 0x37E, the Greek question mark, is the gap just below the name-start range that opens at
    // 0x37F.
    EXPECT_EQ(0u, PXML_Utils_isNameStartCharxml1p1(0x37E));
    EXPECT_EQ(1u, PXML_Utils_isNameCharxml1p1(0xB7));
    EXPECT_EQ(0u, PXML_Utils_isNameStartCharxml1p1(0xD800));
    EXPECT_EQ(1u, PXML_Utils_isSpaceByte('\r'));
    EXPECT_EQ(0u, PXML_Utils_isNewLineChar('\r'));
    EXPECT_EQ(0u, PXML_Utils_isContentChar('&'));
}

TEST(PXMLUtils, NamesAndLexicalForms)
{
    using Test = uint32_t (*)(const PLang_UChar *);
    // One function type lets a single loop drive all the predicates; what names the one that
    // failed. Empty input is no common case: "" is a valid NMTOKEN here but neither a Name nor a
    // token.
    struct Case {
        Test f;
        const char *what;
        const char *s;
        uint32_t want;
    } cases[] = {
        {PXML_Utils_isNCName, "NCName", "a:b", 0},        {PXML_Utils_isNCName, "NCName", "_a.b-c", 1},
        {PXML_Utils_isValidNMTOKEN, "NMTOKEN", "", 1},    {PXML_Utils_isValidName, "Name", "", 0},
        {PXML_Utils_isValidName, "Name", ":a", 1},         {PXML_Utils_isValidName, "Name", "1a", 0},
        {PXML_Utils_isToken, "token", "", 0},              {PXML_Utils_isToken, "token", " a", 0},
        {PXML_Utils_isToken, "token", "a ", 0},            {PXML_Utils_isToken, "token", "a  b", 0},
        {PXML_Utils_isToken, "token", "a\tb", 0},          {PXML_Utils_isToken, "token", "a b", 1},
        {PXML_Utils_isQualifiedName, "QName", "p:l", 1},   {PXML_Utils_isQualifiedName, "QName", ":l", 0},
        {PXML_Utils_isQualifiedName, "QName", "a:b:c", 0}, {PXML_Utils_isQualifiedName, "QName", "x", 1},
        {PXML_Utils_isValidLanguageID, "lang", "en", 1},   {PXML_Utils_isValidLanguageID, "lang", "en-GB", 1},
        {PXML_Utils_isValidLanguageID, "lang", "x-klingon", 1}, {PXML_Utils_isValidLanguageID, "lang", "e", 0},
        {PXML_Utils_isValidLanguageID, "lang", "en-", 0},  {PXML_Utils_isBoolean, "boolean", "true", 1},
        {PXML_Utils_isBoolean, "boolean", "0", 1},         {PXML_Utils_isBoolean, "boolean", "yes", 0},
        {PXML_Utils_isNormalizedString, "normalized", "a\nb", 0}, {PXML_Utils_isEmptyString, "empty", " \t\n", 1},
    };
    for (const Case &c : cases) {
        auto s = u16(c.s);
        EXPECT_EQ(c.want, c.f(s.data())) << c.what << " '" << c.s << "'";
    }
    EXPECT_EQ(0u, PXML_Utils_isNCName(nullptr));
    EXPECT_EQ(1u, PXML_Utils_isEmptyBytes("  "));
    // The name xml is refused in any letter case, but only as a whole: a fourth unit of '-' makes
    // it acceptable. sheet has no terminator, so the answer must come from its four units.
    PLang_UChar xml[] = {'x', 'm', 'l', 0}, xmlmixed[] = {'X', 'm', 'L', 0}, sheet[] = {'x', 'm', 'l', '-'};
    EXPECT_EQ(0u, PXML_Utils_isValidPITargetChar(xml, 0));
    EXPECT_EQ(0u, PXML_Utils_isValidPITargetChar(xmlmixed, 0));
    EXPECT_EQ(1u, PXML_Utils_isValidPITargetChar(sheet, 0));
    uint32_t count = 0;
    auto toks = u16(" a b ");
    EXPECT_EQ(1u, PXML_Utils_isValidNameTokens(toks.data(), &count));
    EXPECT_EQ(2u, count);
    // "1b" starts with a digit, which a Name may not do but an NMTOKEN may.
    auto bad = u16("a 1b");
    EXPECT_EQ(0u, PXML_Utils_isValidNameTokens(bad.data(), &count));
    EXPECT_EQ(1u, PXML_Utils_isValidNMTOKENS(bad.data(), &count));
}

TEST(PXMLUtils, StringHelpers)
{
    // A run of blanks and tabs is one separator, and those at either end yield no empty token,
    // hence three tokens.
    auto text = u16("  one\t \ttwo  three\t");
    PLang_UChar **tokens = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, PXML_Utils_stringtoken(text.data(), &tokens, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ("one", utf8(tokens[0]));
    EXPECT_EQ("three", utf8(tokens[2]));
    // A null entry follows the last token, so index 3 is readable although count is 3.
    EXPECT_EQ(nullptr, tokens[3]);
    PXML_Utils_destroyStrToken(tokens);
    auto blank = u16("  ");
    tokens = nullptr;
    EXPECT_EQ(0u, PXML_Utils_stringtoken(blank.data(), &tokens, &count));
    // Blank input succeeds with no array at all, so callers must look at the count or pointer
    // before indexing.
    EXPECT_EQ(nullptr, tokens);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(PXML_E_NULL, PXML_Utils_stringtoken(nullptr, nullptr, &count));

    auto q = u16("p:l"), plain = u16("l"), lead = u16(":l");
    PLang_UChar *out = nullptr;
    ASSERT_EQ(0u, PXML_Utils_getLocalName(q.data(), &out));
    EXPECT_EQ("l", utf8(out));
    free(out);
    ASSERT_EQ(0u, PXML_Utils_getPrefix(q.data(), &out));
    EXPECT_EQ("p", utf8(out));
    free(out);
    // The old string is freed, so the pointer is cleared before the null check that follows the
    // failing call.
    out = nullptr;
    EXPECT_EQ(PLANG_E_NOT_FOUND, PXML_Utils_getPrefix(plain.data(), &out));
    EXPECT_EQ(nullptr, out);
    // A leading colon gives status 0 and a null prefix, while no colon gives PLANG_E_NOT_FOUND;
    // status 0 alone does not promise a string.
    EXPECT_EQ(0u, PXML_Utils_getPrefix(lead.data(), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(PXML_E_NULL, PXML_Utils_getLocalName(nullptr, &out));

    // The helper takes the address of the pointer, so the text must be a heap copy, and s is read
    // again afterwards.
    char *s = strdup("a\rb\r\nc");
    ASSERT_EQ(0u, PXML_Utils_normalizeLFs(&s));
    EXPECT_STREQ("a\nb\nc", s);
    free(s);
    // Each character is added to 31 times the hash so far, starting from 0: 31 * 97 + 98 = 3105.
    EXPECT_EQ(31u * 'a' + 'b', PXML_Utils_hashString("ab"));
    EXPECT_EQ(0u, PXML_Utils_hashString(""));
}

TEST(PXMLUtils, DtdBufferSteps)
{
    PLang_UChar buf[PXML_UTILS_DTD_BUFFER] = {'a', 'b', 'c', 'd'};
    uint32_t pos = 1;
    EXPECT_EQ(0u, PXML_Utils_moveBy(&pos, 3));
    EXPECT_EQ(4u, pos);
    // A step of 4 is refused although position 8 lies well inside the buffer; the step of 3 above
    // passed.
    EXPECT_EQ(PXML_E_LOOK_BACK, PXML_Utils_moveBy(&pos, 4));
    EXPECT_EQ(PXML_E_LOOK_BACK, PXML_Utils_moveBy(&pos, -5 + 0));
    pos = 1;
    EXPECT_EQ(PXML_E_LOOK_BACK, PXML_Utils_moveBy(&pos, -2));
    pos = 1021;
    // 1021 + 3 = 1024 is out of range, and the status is PXML_E_LOOK_BACK even for a forward move.
    EXPECT_EQ(PXML_E_LOOK_BACK, PXML_Utils_moveBy(&pos, 3));
    PLang_UChar c = 0;
    // peekAt reads at position plus offset, 1 + 2 = 3, and takes the position by value, so it
    // cannot move it.
    EXPECT_EQ(0u, PXML_Utils_peekAt(buf, 1, 2, &c));
    EXPECT_EQ('d', c);
    EXPECT_EQ(0u, PXML_Utils_peekAt(buf, 3, -3, &c));
    EXPECT_EQ('a', c);
    // 1 - 2 falls before the buffer; peekAt reports PXML_E_LOOK_AHEAD in both directions.
    EXPECT_EQ(PXML_E_LOOK_AHEAD, PXML_Utils_peekAt(buf, 1, -2, &c));
    EXPECT_EQ(PXML_E_LOOK_AHEAD, PXML_Utils_peekAt(buf, 1022, 2, &c));
}

TEST(PXMLUtils, Urls)
{
    // An IPv4 host passes only in brackets, and not as multicast 224.1.1.1. A relative form needs
    // a leading "/" or "./", a colon needs a port after it, and '@' in a path needs a backslash
    // before it.
    struct Case {
        const char *url;
        uint32_t want;
    } cases[] = {
        {"http://192.168.0.1/x", 0},          {"http://[192.168.0.1]/x", 1},    {"http://[224.1.1.1]/", 0},
        {"https://dm.example.com:8080/a/b", 1}, {"http://dm.example.com:/a", 0}, {"abc/def", 0},
        {"/relative/path", 1},                 {"./rel?q=1#f", 1},               {"HTTP://Host.Com", 1},
        {"http://-a.com/", 0},                 {"http://a..com/", 0},            {"http://localhost/", 0},
        {"http://a.com/x..y", 0},              {"http://a.com/p\\@q", 1},        {"http://a.com/p@q", 0},
        {"http://a.com/\"q\"", 1},             {"http:///x", 0},                 {"ftp://a.com/", 0},
    };
    for (const Case &c : cases) {
        auto u = u16(c.url);
        EXPECT_EQ(c.want, PXML_Utils_isValid_URL(u.data())) << c.url;
    }
}

} // namespace
