// UTF-16 strings: operations on surrogate pairs, the class and case tables'
// range edges, the UTF-16 formatter and the charset conversions.
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lends the literal's own units without a copy, so the result must not be written to or freed.
const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// Takes over a heap string: copies up to its first zero unit, then frees it, so the pointer is
// dead afterwards. Null becomes "<null>", which fails a comparison instead of crashing.
std::u16string take(PLang_UChar *s)
{
    std::u16string r = s != nullptr ? reinterpret_cast<const char16_t *>(s) : u"<null>";
    free(s);
    return r;
}

class PLangUString : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one set of charsets.
    static void SetUpTestSuite() { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    static void TearDownTestSuite() { PLang_Charset_uninitCharset(); }
};

PLang_UChar upper(PLang_UChar c)
{
    PLang_UChar out = 0;
    EXPECT_EQ(0u, PLang_UChar_toUpperCase(c, &out));
    return out;
}
PLang_UChar lower(PLang_UChar c)
{
    PLang_UChar out = 0;
    EXPECT_EQ(0u, PLang_UChar_toLowerCase(c, &out));
    return out;
}
uint32_t type(PLang_UChar c)
{
    uint32_t t = 99;
    EXPECT_EQ(0u, PLang_UChar_getType(c, &t));
    return t;
}

} // namespace

TEST_F(PLangUString, CaseTablesAtTheirRangeEdges)
{
    const uint32_t S = PLANG_UCHAR_SMALL, C = PLANG_UCHAR_CAPITAL, O = PLANG_UCHAR_OTHER;
    // Mapping and class are independent: 0x178 is a capital that maps to itself both ways, while
    // 0x3B1 goes up to 0x391 yet stays in the other class, and 0x391 does not come back down.
    struct Case {
        PLang_UChar unit, up, low;
        uint32_t type;
    } cases[] = {
        {0x40, 0x40, 0x40, O},     {0x41, 0x41, 0x61, C},     {0x5A, 0x5A, 0x7A, C},     {0x5B, 0x5B, 0x5B, O},
        {0x60, 0x60, 0x60, O},     {0x61, 0x41, 0x61, S},     {0x7A, 0x5A, 0x7A, S},     {0x7B, 0x7B, 0x7B, O},
        {0xBF, 0xBF, 0xBF, O},     {0xC0, 0xC0, 0xE0, C},     {0xDE, 0xDE, 0xFE, C},     {0xDF, 0xDF, 0xDF, O},
        {0xE0, 0xC0, 0xE0, S},     {0xFE, 0xDE, 0xFE, S},
        // The signs and y-diaeresis keep their units (no x<->/ or y->sharp s)
        // but stay in the classes of their Latin-1 rows.
        {0xD7, 0xD7, 0xD7, C},     {0xF7, 0xF7, 0xF7, S},     {0xFF, 0xFF, 0xFF, S},
        {0x100, 0x100, 0x101, C},  {0x101, 0x100, 0x101, S},  {0x136, 0x136, 0x137, C},  {0x137, 0x136, 0x137, S},
        {0x138, 0x138, 0x138, S},  {0x139, 0x139, 0x13A, C},  {0x13A, 0x139, 0x13A, S},  {0x147, 0x147, 0x148, C},
        {0x148, 0x147, 0x148, S},  {0x149, 0x149, 0x149, S},  {0x14A, 0x14A, 0x14B, C},  {0x177, 0x176, 0x177, S},
        {0x178, 0x178, 0x178, C},  {0x179, 0x179, 0x17A, C},  {0x17E, 0x17D, 0x17E, S},  {0x17F, 0x17F, 0x17F, O},
        {0x1AF, 0x1AF, 0x1B0, C},  {0x1B0, 0x1AF, 0x1B0, S},  {0x1CD, 0x1CD, 0x1CE, C},  {0x1DC, 0x1DB, 0x1DC, S},
        {0x1FA, 0x1FA, 0x1FB, C},  {0x1FF, 0x1FE, 0x1FF, S},  {0x1E80, 0x1E80, 0x1E81, C}, {0x1EF9, 0x1EF8, 0x1EF9, S},
        {0x3B1, 0x391, 0x3B1, O},  {0x3C1, 0x3A1, 0x3C1, O},  {0x3C2, 0x3C2, 0x3C2, O},  {0x3C3, 0x3A3, 0x3C3, O},
        {0x3CB, 0x3AB, 0x3CB, O},  {0x391, 0x391, 0x391, O},  {0x3AC, 0x386, 0x3AC, O},  {0x3AD, 0x388, 0x3AD, O},
        {0x3AF, 0x38A, 0x3AF, O},  {0x3CC, 0x38C, 0x3CC, O},  {0x3CD, 0x38E, 0x3CD, O},  {0x3CE, 0x38F, 0x3CE, O},
        {0x400, 0x400, 0x450, C},  {0x40F, 0x40F, 0x45F, C},  {0x410, 0x410, 0x430, C},  {0x42F, 0x42F, 0x44F, C},
        {0x430, 0x410, 0x430, S},  {0x44F, 0x42F, 0x44F, S},  {0x450, 0x400, 0x450, S},  {0x45F, 0x40F, 0x45F, S},
        {0x460, 0x460, 0x461, C},  {0x481, 0x480, 0x481, S},  {0x482, 0x482, 0x482, O},  {0x48A, 0x48A, 0x48B, C},
        {0x4BF, 0x4BE, 0x4BF, S},  {0x4C0, 0x4C0, 0x4CF, C},  {0x4C1, 0x4C1, 0x4C2, C},  {0x4CE, 0x4CD, 0x4CE, S},
        {0x4CF, 0x4C0, 0x4CF, S},  {0x4D0, 0x4D0, 0x4D1, C},  {0x4FF, 0x4FE, 0x4FF, S},  {0x500, 0x500, 0x500, O},
        {0xD83D, 0xD83D, 0xD83D, O}, {0xDE00, 0xDE00, 0xDE00, O},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.up, upper(c.unit)) << std::hex << c.unit;
        EXPECT_EQ(c.low, lower(c.unit)) << std::hex << c.unit;
        EXPECT_EQ(c.type, type(c.unit)) << std::hex << c.unit;
        // The predicates must agree with the class: alpha means small or capital, so 0x3B1 is not
        // alpha although it has an upper form.
        EXPECT_EQ(c.type == C ? 1 : 0, PLang_UChar_isUpperCase(c.unit)) << std::hex << c.unit;
        EXPECT_EQ(c.type == S ? 1 : 0, PLang_UChar_isLowerCase(c.unit)) << std::hex << c.unit;
        EXPECT_EQ(c.type != O ? 1 : 0, PLang_UChar_isAlpha(c.unit)) << std::hex << c.unit;
    }
    EXPECT_EQ(PLANG_E_NULL, PLang_UChar_toUpperCase('a', nullptr));
}

TEST_F(PLangUString, DigitsOfTheUtf16Classes)
{
    EXPECT_EQ(1, PLang_UChar_isDigit('9', 10));
    EXPECT_EQ(1, PLang_UChar_isDigit('F', 16));
    EXPECT_EQ(0, PLang_UChar_isDigit('f', 16)); // small letters never count here
    EXPECT_EQ(0, PLang_UChar_isDigit(0xC0, 16));
    uint32_t v = 0;
    // getDigit is wider than isDigit: it reads the small f just refused for the same radix.
    EXPECT_EQ(0u, PLang_UChar_getDigit('f', 16, &v));
    EXPECT_EQ(15u, v);
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_UChar_getDigit(0xFF10, 10, &v)); // full-width digit
    EXPECT_EQ(PLANG_E_BAD_RADIX, PLang_UChar_getDigit('1', 17, &v));
    PLang_UChar u = 0;
    EXPECT_EQ(0u, PLang_UChar_getUChar(12, 16, &u));
    EXPECT_EQ('c', u);
    EXPECT_EQ(PLANG_E_INVALID, PLang_UChar_getUChar(2, 2, &u));
    PLang_Char b = 0;
    // Only the low byte is kept, so 0x1E41 becomes 0x41.
    PLang_UChar_toChar(0x1E41, &b);
    EXPECT_EQ(0x41, b);
}

TEST_F(PLangUString, SurrogatePairsAreTwoUnits)
{
    // U+1F600 is D83D DE00; U+1F601 is D83D DE01.
    const PLang_UChar *s = U(u"a\U0001F600b\U0001F601");
    uint32_t len = 0;
    ASSERT_EQ(0u, PLang_UString_length(s, &len));
    // Lengths count units: a, D83D, DE00, b, D83D, DE01 are six.
    EXPECT_EQ(6u, len);
    uint32_t idx = 0;
    EXPECT_EQ(0u, PLang_UString_indexOfUChar(s, PLANG_TO_END, 2, 0xD83D, &idx));
    EXPECT_EQ(4u, idx);
    // Both pairs start with D83D. From the end, the candidate at 4 fails on its second unit, DE01
    // against DE00, so the answer is 1.
    EXPECT_EQ(0u, PLang_UString_lastIndexOf(s, PLANG_TO_END, PLANG_TO_END, U(u"\U0001F600"), 2, &idx));
    EXPECT_EQ(1u, idx);
    EXPECT_EQ(-1, PLang_UString_compareTo(U(u"\U0001F600"), PLANG_TO_END, U(u"\U0001F601")));
    PLang_UChar *out = nullptr;
    // The numbers are the first and last index, both included: 1, 2 takes units 1 and 2, and 2, 3
    // below gives two units, not three.
    ASSERT_EQ(0u, PLang_UString_substring(s, 1, 2, &out, &len));
    EXPECT_EQ(u"\U0001F600", take(out));
    out = nullptr;
    ASSERT_EQ(0u, PLang_UString_substring(s, 2, 3, &out, &len)); // cuts the pair: nothing checks
    EXPECT_EQ(std::u16string({char16_t(0xDE00), u'b'}), take(out));
    out = nullptr;
    // Reversal goes unit by unit, so the halves of the pair come out swapped.
    ASSERT_EQ(0u, PLang_UString_ReverseString(U(u"x\U0001F600"), PLANG_TO_END, &out));
    EXPECT_EQ(std::u16string({char16_t(0xDE00), char16_t(0xD83D), u'x'}), take(out));
    out = nullptr;
    ASSERT_EQ(0u, PLang_UString_toUpperCase(s, PLANG_TO_END, &out, &len));
    EXPECT_EQ(u"A\U0001F600B\U0001F601", take(out));
    EXPECT_EQ(1, PLang_UString_equalsIgnoreCase(U(u"\U0001F600Ab"), PLANG_TO_END, U(u"\U0001F600aB"), PLANG_TO_END));

    // To UTF-8 and back: the pair becomes one four-byte sequence.
    PLang_Char *utf8 = nullptr;
    // A null output pointer makes the call allocate, and the test must free the result. The length
    // is in bytes without a terminator: 1 + 4 + 1 + 4 = 10.
    ASSERT_EQ(0u, PLang_UString_getBytes(s, PLANG_TO_END, PLANG_CHARSET_UTF8, &utf8, &len));
    EXPECT_EQ(10u, len);
    // The literal is split because a hex escape swallows every hex digit after it, and b is one.
    EXPECT_STREQ("a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x81", utf8);
    PLang_UChar *back = nullptr;
    ASSERT_EQ(0u, PLang_UString_createUString(utf8, PLANG_TO_END, &back, &len));
    EXPECT_EQ(6u, len);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(s)), take(back));
    free(utf8);
    // A lone surrogate cannot be encoded.
    utf8 = nullptr;
    EXPECT_EQ(PLANG_E_CONV_INVALID, PLang_UString_getBytes(U(u"a\xD83D" u"b"), PLANG_TO_END, 0, &utf8, &len));
    EXPECT_EQ(nullptr, utf8);
}

TEST_F(PLangUString, ByteFamilyMirrors)
{
    // At index 2 the terminator meets c, and 0 - 99 = -99.
    EXPECT_EQ(-99, PLang_UString_compareTo(U(u"ab"), PLANG_TO_END, U(u"abc")));
    uint32_t hash = 0;
    ASSERT_EQ(0u, PLang_UString_voidGetHashcode(U(u"ab"), &hash));
    // With the units 97 and 98, 97 * 32 + 98 = 3202.
    EXPECT_EQ(3202u, hash);
    uint32_t count = 0;
    ASSERT_EQ(0u, PLang_UString_countNewLine(U(u"\na\n"), 3, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1, PLang_UString_equals(nullptr, PLANG_TO_END, nullptr, PLANG_TO_END));
    EXPECT_EQ(0, PLang_UString_equals(U(u"a"), PLANG_TO_END, nullptr, PLANG_TO_END));
    // Unlike equals, this comparison does not take two nulls as equal.
    EXPECT_EQ(0, PLang_UString_equalsIgnoreCase(nullptr, PLANG_TO_END, nullptr, PLANG_TO_END));
    EXPECT_EQ(PLANG_E_NULL, PLang_UString_destoryUString(nullptr));
    EXPECT_EQ(1, PLang_UString_startsWith(U(u"./DM/x"), 0x10000 + 4, U(u"./DM"), PLANG_TO_END));
    EXPECT_EQ(1, PLang_UString_endsWith(U(u"a.xml"), PLANG_TO_END, U(u".xml"), PLANG_TO_END));
    uint32_t idx = 0;
    // The units are 0416, x, -, 0436, Y; ignoring case, 0416 y matches at 3.
    EXPECT_EQ(0u, PLang_UString_indexOfIgnoreCase(U(u"\x0416x-\x0436Y"), PLANG_TO_END, 1, U(u"\x0416y"),
                                                  PLANG_TO_END, &idx));
    EXPECT_EQ(3u, idx);

    PLang_UChar *out = nullptr;
    uint32_t len = 0;
    // In each word the first letter goes up and the rest go down, so 0436 0416 becomes 0416 0436.
    ASSERT_EQ(0u, PLang_UString_toFirstLetterUpperCase(U(u"\x0436\x0416 \x0101X"), PLANG_TO_END, &out, &len));
    EXPECT_EQ(u"\x0416\x0436 \x0100x", take(out));
    out = nullptr;
    ASSERT_EQ(0u, PLang_UString_trim(U(u" \t ab c\r\n"), PLANG_TO_END, &out, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(u"ab c", take(out));
    out = nullptr;
    // trim also strips the control unit 1, so nothing remains. That is a range error, while the
    // empty string two calls on succeeds; both leave the output null.
    EXPECT_EQ(PLANG_E_RANGE, PLang_UString_trim(U(u"  \x01 "), PLANG_TO_END, &out, &len));
    EXPECT_EQ(PLANG_E_RANGE, PLang_UString_trimWhiteSpaces(U(u" \r\n\t"), PLANG_TO_END, &out, &len));
    EXPECT_EQ(0u, PLang_UString_trim(U(u""), PLANG_TO_END, &out, &len));
    EXPECT_EQ(nullptr, out);
    // The unit 1 is not white space to this call, so it stops the trimming at both ends and the
    // inner spaces stay.
    ASSERT_EQ(0u, PLang_UString_trimWhiteSpaces(U(u"\x01 x \x01"), PLANG_TO_END, &out, &len));
    EXPECT_EQ(u"\x01 x \x01", take(out));

    PLang_UChar *heap = nullptr;
    // removeWhiteSpaces changes the string behind the pointer, so it gets a heap copy. Spaces, tab
    // and line feed go but the carriage return stays, which makes four units.
    ASSERT_EQ(0u, PLang_UString_copy(U(u" a\tb\r\nc "), PLANG_TO_END, &heap));
    ASSERT_EQ(0u, PLang_UString_removeWhiteSpaces(&heap, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(u"ab\rc", take(heap));
    out = nullptr;
    ASSERT_EQ(0u, PLang_UString_removeNewLine(U(u"a\nb\n"), PLANG_TO_END, &out, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(u"ab", take(out));

    // The x filling shows which units a copy writes: with a count of 5 and two source units, units
    // 2 to 4 become zero and unit 5 stays x.
    PLang_UChar buf[6];
    for (PLang_UChar &u : buf)
        u = 'x';
    ASSERT_EQ(0u, PLang_UString_simpleCopy(U(u"ab"), 5, buf));
    EXPECT_EQ(std::u16string({u'a', u'b', 0, 0, 0, u'x'}), std::u16string(reinterpret_cast<char16_t *>(buf), 6));
    // The count ends the copy after c; unit 3 is already zero from the padding before.
    ASSERT_EQ(0u, PLang_UString_simpleCopy(U(u"abcdef"), 3, buf));
    EXPECT_EQ(u'c', buf[2]);
    EXPECT_EQ(0, buf[3]);

    heap = nullptr;
    ASSERT_EQ(0u, PLang_UString_copy(U(u"ac"), PLANG_TO_END, &heap));
    // Two units of capacity cannot hold the four of the result, so insert has to enlarge the heap
    // block, which may move; hence the address of the pointer.
    uint32_t length = 2, capacity = 2;
    ASSERT_EQ(0u, PLang_UString_insert(&heap, &length, &capacity, 1, U(u"\U0001F600"), PLANG_TO_END, 1));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(u"a\U0001F600c", take(heap));
    PLang_UChar dst[8] = {'x', 'y', 0};
    ASSERT_EQ(0u, PLang_UString_append(dst, PLANG_TO_END, U(u"z"), PLANG_TO_END));
    EXPECT_EQ(u"xyz", std::u16string(reinterpret_cast<char16_t *>(dst)));
    PLang_UChar rep[] = {'a', '/', 'b', 0};
    PLang_UString_replaceUChar(rep, PLANG_TO_END, '/', '.');
    EXPECT_EQ(u"a.b", std::u16string(reinterpret_cast<char16_t *>(rep)));
}

TEST_F(PLangUString, Formatter)
{
    PLang_UChar buf[32];
    uint32_t count = 0;
    // The size counts the terminator, so 4 leaves room for three units of abcd. The cut text is
    // still terminated.
    EXPECT_EQ(PLANG_E_FULL, PLang_UString_printf(buf, 4, &count, U(u"%S%S"), U(u"ab"), U(u"cd")));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(u"abc", std::u16string(reinterpret_cast<char16_t *>(buf)));

    // Each format gets the one argument -42. Conversions unknown to the formatter write nothing:
    // in %ld the l ends the conversion and d is plain text.
    struct Case {
        const char16_t *format;
        const char16_t *expected;
    } cases[] = {
        {u"n=%d;", u"n=-42;"}, {u"[%5d]", u"[  -42]"}, {u"%ld", u"d"}, {u"%x%u|", u"|"}, {u"100%%", u"100%"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0u, PLang_UString_printf(buf, 32, &count, U(c.format), -42)) << (const char *)c.format;
        EXPECT_EQ(std::u16string(c.expected), std::u16string(reinterpret_cast<char16_t *>(buf)));
    }
    ASSERT_EQ(0u, PLang_UString_printf(buf, 32, &count, U(u"%s=%-4s|%S"), "k", "v", U(u"\x0416")));
    EXPECT_EQ(u"k=v   |\x0416", std::u16string(reinterpret_cast<char16_t *>(buf)));
    EXPECT_EQ(PLANG_E_NULL, PLang_UString_printf(buf, 32, &count, U(u"%S"), static_cast<PLang_UChar *>(nullptr)));
    EXPECT_EQ(PLANG_E_NULL, PLang_UString_printf(buf, 32, &count, U(u"%s"), static_cast<char *>(nullptr)));

    // Text and strings are cut unit by unit at every size.
    const std::u16string whole = u"k=v   |\x0416 tail";
    // whole has 13 units, so sizes 1 to 13 cut it and 14 is the first that fits with the
    // terminator. Size 5 keeps four units; size 1 writes the terminator alone and counts 0.
    for (uint32_t size = 1; size <= whole.size() + 2; ++size) {
        PLang_UChar cut[32];
        DM_Status st = PLang_UString_printf(cut, size, &count, U(u"%s=%-4s|%S tail"), "k", "v", U(u"\x0416"));
        size_t kept = whole.size() < size - 1 ? whole.size() : size - 1;
        EXPECT_EQ(kept < whole.size() ? PLANG_E_FULL : 0u, st) << size;
        EXPECT_EQ(whole.substr(0, kept), std::u16string(reinterpret_cast<char16_t *>(cut))) << size;
        EXPECT_EQ(kept, count) << size;
    }

    // The byte formatter's skip-null variant writes UTF-16 arguments as UTF-8.
    char bytes[16];
    ASSERT_EQ(0u, PLang_String_printfSkipNull(bytes, 16, &count, "<%S>", U(u"\x00E9")));
    EXPECT_STREQ("<\xC3\xA9>", bytes);
    EXPECT_EQ(4u, count);
}

TEST_F(PLangUString, CharsetConversions)
{
    PLang_UChar *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, PLang_UString_createUString("\xC3\xA9", PLANG_TO_END, &out, &len));
    EXPECT_EQ(1u, len);
    EXPECT_EQ(u"\x00E9", take(out));

    PLang_Char *bytes = nullptr;
    // toString writes 00E9 as the one byte E9, not as the two of UTF-8, so the length is 2.
    ASSERT_EQ(0u, PLang_UString_toString(U(u"a\x00E9"), PLANG_TO_END, &bytes, &len));
    EXPECT_EQ(2u, len);
    EXPECT_STREQ("a\xE9", bytes);
    free(bytes);
    bytes = nullptr;
    EXPECT_EQ(PLANG_E_NULL, PLang_UString_toString(U(u"a"), PLANG_TO_END, &bytes, nullptr));
    EXPECT_EQ(PLANG_E_CONV_INVALID, PLang_UString_getBytes(U(u"a\x00E9"), PLANG_TO_END, PLANG_CHARSET_US_ASCII,
                                                           &bytes, &len));
    EXPECT_EQ(PLANG_E_UNKNOWN_CHARSET, PLang_UString_getBytes(U(u"a"), PLANG_TO_END, 9, &bytes, &len));

    // A given buffer: its capacity comes in through the length.
    char small[3];
    PLang_Char *given = small;
    len = sizeof small;
    EXPECT_EQ(PLANG_E_CONV_OUTPUT_FULL, PLang_UString_getBytes(U(u"abcd"), PLANG_TO_END, 0, &given, &len));
    // The length is also an output, so the capacity is set again. Three bytes fill the buffer with
    // no room for a terminator, hence memcmp below.
    len = sizeof small;
    ASSERT_EQ(0u, PLang_UString_getBytes(U(u"abc"), PLANG_TO_END, 0, &given, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(0, memcmp(small, "abc", 3));

    uint32_t max = 0;
    // An upper bound, not the real size: four bytes for each of three units.
    ASSERT_EQ(0u, PLang_UString_getMaxBytesCount(U(u"abc"), PLANG_TO_END, PLANG_CHARSET_GB18030, &max));
    EXPECT_EQ(12u, max);
    EXPECT_EQ(PLANG_E_UNKNOWN_CHARSET, PLang_UString_getMaxBytesCount(U(u"abc"), PLANG_TO_END, 12, &max));

    PLang_UChar units[4];
    PLang_UChar *into = units;
    len = 4;
    // into points at the array, so the call fills it instead of allocating; len brings in its
    // capacity in units.
    ASSERT_EQ(0u, PLang_UString_createUStringFromCharset("\xC4\xE3", 2, PLANG_CHARSET_EUC_CN, &into, &len));
    EXPECT_EQ(1u, len);
    EXPECT_EQ(0x4F60, units[0]); // the EUC-CN code of U+4F60
    out = nullptr;
    // C3 opens a longer sequence and the input ends there; the a before it is not handed over
    // either.
    EXPECT_EQ(PLANG_E_CONV_TRUNCATED, PLang_UString_createUStringFromCharset("a\xC3", PLANG_TO_END, 0, &out, &len));
    EXPECT_EQ(nullptr, out);
}

// Plain TEST with another suite name keeps the fixture's set-up away. The test holds only while no
// charsets are initialized, so the other suite must have released them if it ran first.
TEST(PLangUStringNoCharsets, CreateUStringNeedsTheDefaultCharset)
{
    PLang_UChar *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(PLANG_E_NO_DEFAULT_CHARSET, PLang_UString_createUString("abc", PLANG_TO_END, &out, &len));
    EXPECT_EQ(nullptr, out);
}
