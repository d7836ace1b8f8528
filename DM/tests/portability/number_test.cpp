// Number parsing and formatting: radix, range codes at each type's limits,
// the floating and decimal rules, and agreement with strtol / strtod.
#include "PLang_Boolean.h"
#include "PLang_Float.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"

#include <gtest/gtest.h>

#include <limits>
#include <math.h>
#include <stdlib.h>
#include <string>

namespace {

// Only the pointer type changes and nothing is copied, so the 16-bit text must stay alive for as
// long as the result is used.
const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// Each byte becomes one 16-bit unit with no UTF-8 decoding, which is right only for ASCII text
// such as the tables below hold.
std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Takes over a heap text: the characters are copied first and the buffer is then freed. The
// pointer is dead afterwards, and a stack buffer must not be passed.
std::string take(PLang_Char *s)
{
    std::string r(s);
    free(s);
    return r;
}

} // namespace

TEST(PLangInteger, ToTextInEveryRadix)
{
    // A null out pointer asks the formatter for a heap buffer, which the test has to free. The
    // length comes back in len without the terminator, so -FF gives 3.
    PLang_Char *out = nullptr;
    uint32_t len = PLANG_TO_END;
    ASSERT_EQ(0u, PLang_Integer_toASCIIString(-255, 16, &out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ("-FF", take(out));
    PLang_UChar *uout = nullptr;
    // The call before left 3 in len, so it is set again before each new request.
    len = PLANG_TO_END;
    ASSERT_EQ(0u, PLang_Integer_uintToString(0, 2, &uout, &len));
    EXPECT_EQ(u"0", std::u16string(reinterpret_cast<char16_t *>(uout)));
    free(uout);
    // With a buffer of the caller's own, len carries its capacity in. Two bytes cannot hold -FF,
    // and nothing here is to be freed.
    char small[2];
    out = small;
    len = 2;
    EXPECT_EQ(PLANG_E_RANGE, PLang_Integer_toASCIIString(-255, 16, &out, &len));
    EXPECT_EQ(3u, len); // the room needed
    // The refused call replaced the capacity with 3. Left so, the next call would be told of more
    // room than small has.
    len = 2;
    EXPECT_EQ(PLANG_E_RANGE, PLang_Integer_uintToASCIIString(255, 10, &out, &len));
    EXPECT_EQ(PLANG_E_BAD_RADIX, PLang_Integer_toASCIIString(1, 17, &out, &len));
    EXPECT_EQ(PLANG_E_NULL, PLang_Short_toASCIIString(1, 10, &out, nullptr));

    // Each value makes a round trip: the text is checked against the C library and then read back
    // by the layer's own parser. The count must equal the formatted length, sign included, so -1
    // gives 2.
    for (uint32_t radix = 2; radix <= 16; ++radix) {
        for (int64_t v : {int64_t(INT32_MIN), int64_t(-1), int64_t(0), int64_t(7), int64_t(INT32_MAX)}) {
            out = nullptr;
            len = PLANG_TO_END;
            ASSERT_EQ(0u, PLang_Integer_toASCIIString(static_cast<int32_t>(v), radix, &out, &len));
            EXPECT_EQ(v, strtoll(out, nullptr, static_cast<int>(radix))) << out << " radix " << radix;
            int32_t back = 0;
            uint32_t count = 0;
            EXPECT_EQ(0u, PLang_Integer_parseIntFromStr(out, PLANG_TO_END, radix, &back, &count));
            EXPECT_EQ(v, back);
            EXPECT_EQ(len, count);
            free(out);
        }
        out = nullptr;
        len = PLANG_TO_END;
        // The largest 64-bit value gives the longest text, 64 digits in radix 2.
        ASSERT_EQ(0u, PLang_Long_ulongToASCIIString(UINT64_MAX, radix, &out, &len));
        EXPECT_EQ(UINT64_MAX, strtoull(out, nullptr, static_cast<int>(radix)));
        uint64_t u64 = 0;
        EXPECT_EQ(0u, PLang_Long_parseULongFromStr(out, PLANG_TO_END, radix, &u64, nullptr));
        EXPECT_EQ(UINT64_MAX, u64);
        free(out);
    }
    out = nullptr;
    len = PLANG_TO_END;
    // The magnitude of INT64_MIN is one more than INT64_MAX, so formatting it by plain signed
    // negation would overflow.
    ASSERT_EQ(0u, PLang_Long_toASCIIString(INT64_MIN, 10, &out, &len));
    EXPECT_EQ("-9223372036854775808", take(out));
}

TEST(PLangInteger, ParsersAndTheirRangeCodes)
{
    struct Case {
        const char *text;
        uint32_t radix;
        DM_Status status;
        int64_t value;
        uint32_t count;
    };
    // Status 110 is text that is not a number, 112 a value above the range and 113 one below it.
    // The count is the characters accepted before the stop: 2 for 12ab, 1 for a lone minus, and 0
    // for +5, because this parser takes no plus sign.
    const Case ints[] = {
        {"12ab", 10, 110, 0, 2},        {"2147483647", 10, 0, INT32_MAX, 10}, {"-2147483648", 10, 0, INT32_MIN, 11},
        {"2147483648", 10, 112, 0, 10}, {"-2147483649", 10, 113, 0, 11},      {"-", 10, 110, 0, 1},
        {"+5", 10, 110, 0, 0},          {"0007", 8, 0, 7, 4},                 {"7fffffff", 16, 0, INT32_MAX, 8},
        {"1010", 2, 0, 10, 4},          {"12", 2, 110, 0, 1},                 {"z", 10, 110, 0, 0},
    };
    for (const Case &c : ints) {
        // Neither start value is an expected result. A surviving -7 shows that a failed parse
        // leaves the output alone, while 99 must be overwritten on failure too, if only with 0.
        int32_t v = -7;
        uint32_t count = 99;
        EXPECT_EQ(c.status, PLang_Integer_parseIntFromStr(c.text, PLANG_TO_END, c.radix, &v, &count)) << c.text;
        EXPECT_EQ(c.status == 0 ? c.value : -7, v) << c.text;
        EXPECT_EQ(c.count, count) << c.text;
        std::u16string w = widen(c.text);
        v = -7;
        // The 16-bit parser must return the same status for the same text, and it accepts a null
        // count.
        EXPECT_EQ(c.status, PLang_Integer_parseInt(U(w.c_str()), PLANG_TO_END, c.radix, &v, nullptr)) << c.text;
        // strtol agrees on every text it reads whole.
        if (c.status == 0) {
            EXPECT_EQ(c.value, strtol(c.text, nullptr, static_cast<int>(c.radix)));
        }
    }
    int32_t v = 0;
    // The text itself is a valid number in these calls, so each status comes from the length, the
    // radix or the null pointer alone.
    EXPECT_EQ(PLANG_E_INVALID, PLang_Integer_parseIntFromStr("1", 0, 10, &v, nullptr));
    EXPECT_EQ(PLANG_E_INVALID, PLang_Integer_parseIntFromStr("1", 0x80000001u, 10, &v, nullptr));
    EXPECT_EQ(PLANG_E_BAD_RADIX, PLang_Integer_parseIntFromStr("1", PLANG_TO_END, 1, &v, nullptr));
    EXPECT_EQ(PLANG_E_NULL, PLang_Integer_parseIntFromStr(nullptr, PLANG_TO_END, 10, &v, nullptr));
    // Only two characters are looked at, so the 3 left over is no error, unlike the letters in
    // 12ab when the whole text is read.
    EXPECT_EQ(0u, PLang_Integer_parseIntFromStr("123", 2, 10, &v, nullptr));
    EXPECT_EQ(12, v); // the length bounds the digits

    uint32_t u = 0, count = 0;
    // The unsigned 8-bit parser is lenient: it stops at the first letter and succeeds with 12,
    // provided there is at least one digit. The signed parser refuses the same text, and so does
    // the 16-bit unsigned one below, so they cannot be swapped freely.
    EXPECT_EQ(0u, PLang_Integer_parseUIntFromStr("12ab", PLANG_TO_END, 10, &u, &count));
    EXPECT_EQ(12u, u);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Integer_parseUIntFromStr("ab", PLANG_TO_END, 10, &u, &count));
    EXPECT_EQ(0u, PLang_Integer_parseUIntFromStr("4294967295", PLANG_TO_END, 10, &u, &count));
    EXPECT_EQ(UINT32_MAX, u);
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Integer_parseUIntFromStr("4294967296", PLANG_TO_END, 10, &u, &count));
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Integer_parseUInt(U(u"12ab"), PLANG_TO_END, 10, &u, &count));

    int64_t l = 0;
    // The 64-bit parser does take a leading plus, which the 32-bit one refuses.
    EXPECT_EQ(0u, PLang_Long_parseLongFromStr("+9223372036854775807", PLANG_TO_END, 10, &l, nullptr));
    EXPECT_EQ(INT64_MAX, l);
    EXPECT_EQ(0u, PLang_Long_parseLong(U(u"-9223372036854775808"), PLANG_TO_END, 10, &l, nullptr));
    EXPECT_EQ(INT64_MIN, l);
    // The digits 9223372036854775808 are in range only behind a minus sign, so the limit depends
    // on the sign already read.
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Long_parseLong(U(u"9223372036854775808"), PLANG_TO_END, 10, &l, nullptr));
    EXPECT_EQ(PLANG_E_TOO_SMALL, PLang_Long_parseLong(U(u"-9223372036854775809"), PLANG_TO_END, 10, &l, nullptr));
    uint64_t ul = 0;
    // A negative text is reported as too small. It is not wrapped to the largest value, as
    // strtoull would do.
    EXPECT_EQ(PLANG_E_TOO_SMALL, PLang_Long_parseULong(U(u"-1"), PLANG_TO_END, 10, &ul, nullptr));
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Long_parseULong(U(u"18446744073709551616"), PLANG_TO_END, 10, &ul, nullptr));
    // Here the failure status comes with a usable result: the value and count of the digits before
    // the bad character, 77 and 2.
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Long_parseULongForceFromError(U(u"77x9"), PLANG_TO_END, 10, &ul, &count));
    EXPECT_EQ(77u, ul);
    EXPECT_EQ(2u, count);

    // The prefix is optional but counted: 0x1F is 1 * 16 + 15 = 31, with all 4 characters used.
    ASSERT_EQ(0u, PLang_Integer_parseHexBin(U(u"0x1F"), PLANG_TO_END, &ul, &count));
    EXPECT_EQ(31u, ul);
    EXPECT_EQ(4u, count);
    ASSERT_EQ(0u, PLang_Integer_parseHexBin(U(u"FFFFFFFFFFFFFFFF"), PLANG_TO_END, &ul, &count));
    EXPECT_EQ(UINT64_MAX, ul);
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Integer_parseHexBin(U(u"0X10000000000000000"), PLANG_TO_END, &ul, &count));
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Integer_parseHexBin(U(u"0x1G"), PLANG_TO_END, &ul, &count));
    EXPECT_EQ(PLANG_E_INVALID, PLang_Integer_parseHexBin(U(u"1"), 0, &ul, &count));
}

TEST(PLangInteger, GenericKindsAtTheirLimits)
{
    // The kind number selects the range, and the rows set accepted limits beside the first refused
    // values. Kind 1 runs from -128 to 127; kind 5 takes negative values only, so -1 passes and 0
    // gives 112; kind 8 also takes 0. Kind 10 is refused with 115 although its text is a plain
    // number.
    struct Case {
        const char *text;
        uint32_t kind;
        DM_Status status;
    } cases[] = {
        {"127", 1, 0},         {"128", 1, 112},        {"-128", 1, 0},        {"-129", 1, 113},
        {"32767", 0, 0},       {"32768", 0, 112},      {"-32769", 0, 113},    {"65535", 2, 0},
        {"65536", 2, 112},     {"-1", 2, 113},         {"255", 3, 0},         {"256", 3, 112},
        {"4294967295", 4, 0},  {"4294967296", 6, 112}, {"-1", 5, 0},          {"0", 5, 112},
        {"-2147483648", 5, 0}, {"-2147483649", 8, 113}, {"0", 8, 0},          {"1", 8, 112},
        {"2147483647", 9, 0},  {"2147483648", 9, 112}, {"1", 10, 115},        {"1x", 9, 110},
    };
    for (const Case &c : cases) {
        // The 64-bit result holds both 4294967295 of kind 4 and -2147483648 of kind 5, so one
        // variable serves every row.
        int64_t v = 0;
        std::u16string w = widen(c.text);
        EXPECT_EQ(c.status, PLang_Integer_parseIntegerGeneric(U(w.c_str()), PLANG_TO_END, c.kind, &v))
            << c.text << " kind " << c.kind;
        EXPECT_EQ(c.status, PLang_Integer_parseIntegerGenericFromStr(c.text, PLANG_TO_END, c.kind, &v))
            << c.text << " kind " << c.kind;
        if (c.status == 0) {
            EXPECT_EQ(strtoll(c.text, nullptr, 10), v);
        }
    }
    int8_t b = 0;
    // Read in radix 16 this text would be -18.
    EXPECT_EQ(0u, PLang_Byte_parseByte(U(u"-12"), PLANG_TO_END, 16, &b));
    EXPECT_EQ(-12, b); // decimal whatever the radix
    uint16_t us = 0;
    EXPECT_EQ(PLANG_E_TOO_SMALL, PLang_Short_parseUShort(U(u"-5"), PLANG_TO_END, 10, &us));
    EXPECT_EQ(0u, PLang_Short_parseUShortFromStr("65535", PLANG_TO_END, 10, &us));
    EXPECT_EQ(65535, us);
}

TEST(PLangNumbers, BooleansBytesAndKeys)
{
    // Text that is not the word true in some mix of cases counts as false with status 0, not as an
    // error. The length decides what is seen: TRUEX cut to 4 is true, while TRUE with its trailing
    // space, length 5, is false.
    struct Case {
        const char *text;
        uint32_t len;
        int32_t value;
    } cases[] = {{"true", PLANG_TO_END, 1}, {"TRUE", PLANG_TO_END, 1}, {"tRuE", 4, 1},
                 {"yes", PLANG_TO_END, 0},  {"TRUE ", 5, 0},           {"TRUEX", 4, 1}, {"false", PLANG_TO_END, 0}};
    for (const Case &c : cases) {
        // 7 is neither result, so a false must really have been written.
        int32_t v = 7;
        EXPECT_EQ(0u, PLang_Boolean_parseBooleanFromStr(c.text, c.len, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
        std::u16string w = widen(c.text);
        EXPECT_EQ(0u, PLang_Boolean_parseBoolean(U(w.c_str()), c.len, &v));
        EXPECT_EQ(c.value, v) << c.text;
    }
    PLang_Char *out = nullptr;
    // The length starts at 0 here, not at PLANG_TO_END, and the call still allocates the text and
    // reports 5.
    uint32_t len = 0;
    ASSERT_EQ(0u, PLang_Boolean_toASCIIString(0, &out, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ("FALSE", take(out));
    EXPECT_EQ(PLANG_E_NULL, PLang_Boolean_parseBooleanFromStr(nullptr, 4, nullptr));

    uint8_t a[] = {1, 2, 3}, b2[] = {1, 2, 9};
    // The result is the difference of the first unequal bytes, 3 - 9 = -6, so callers should test
    // its sign and not expect -1.
    EXPECT_EQ(-6, PLang_Byte_compareTo(a, 3, b2));
    EXPECT_EQ(0, PLang_Byte_compareTo(a, 2, b2));
    uint32_t index = 0;
    EXPECT_EQ(0u, PLang_Byte_indexOf(a, 3, 3, &index));
    EXPECT_EQ(2u, index);
    // With length 0 nothing is searched, so even the first byte's value is not found.
    EXPECT_EQ(PLANG_E_NOT_FOUND, PLang_Byte_indexOf(a, 0, 1, &index));
    uint8_t *copy = nullptr;
    // The source has a 3 after the two copied bytes; a 0 in that place shows that a terminator was
    // added.
    ASSERT_EQ(0u, PLang_Byte_copy_for_NullTerm(a, 2, &copy));
    EXPECT_EQ(0, copy[2]);
    free(copy);
    EXPECT_EQ(1, PLang_Integer_voidEquals(reinterpret_cast<void *>(5), reinterpret_cast<void *>(5)));
    EXPECT_EQ(0, PLang_Integer_voidEquals(nullptr, nullptr)); // key 0 never matches
    uint32_t aligned = 0;
    // Rounding goes up and keeps a value that is already aligned. Both cases would fit a step of
    // 4, 8 or 16, so they do not fix the step.
    PLang_MemoryManager_align(13, &aligned);
    EXPECT_EQ(16u, aligned);
    PLang_MemoryManager_align(16, &aligned);
    EXPECT_EQ(16u, aligned);
    EXPECT_EQ(PLANG_E_NULL, PLang_MemoryManager_align(1, nullptr));
}

TEST(PLangFloat, LexicalFormsAndScaling)
{
    // The count includes leading white space: two blanks and 1.5E2 make 7. A semicolon ends the
    // number cleanly, but an x spoils it with 110. A zero mantissa is in range with any exponent
    // shown, so 0E100 is plain 0.
    struct Case {
        const char16_t *text;
        DM_Status status;
        float value;
        uint32_t count;
    } cases[] = {
        {u"  1.5E2", 0, 150.0f, 7}, {u"1.5x", 110, 0, 3},     {u"1E400", 112, 0, 5}, {u"-0.25", 0, -0.25f, 5},
        {u".5", 0, 0.5f, 2},        {u"5.", 0, 5.0f, 2},      {u"1e-3", 0, 0.001f, 4}, {u"2E+1;", 0, 20.0f, 4},
        {u"", 110, 0, 0},           {u"e5", 110, 0, 0},       {u"1E", 110, 0, 2},      {u"INF", 110, 0, 0},
        {u"0E100", 0, 0.0f, 5},     {u"\n\t3", 0, 3.0f, 3},
    };
    for (const Case &c : cases) {
        float v = -1;
        uint32_t count = 99;
        DM_Status st = PLang_Float_parseFloat(U(c.text), PLANG_TO_END, &v, &count);
        // Counts are compared for successful rows only; in the others the column just helps to
        // name the row in this message.
        EXPECT_EQ(c.status, st) << "case with count " << c.count;
        if (c.status == 0) {
            EXPECT_FLOAT_EQ(c.value, v);
            EXPECT_EQ(c.count, count);
        }
    }
    float v = 1;
    // On overflow the output is set to 0, whereas the 32-bit integer parser keeps the old value.
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Float_parseFloat(U(u"1E400"), PLANG_TO_END, &v, nullptr));
    EXPECT_EQ(0.0f, v);

    // Doubles: close to strtod on ordinary texts; this layer's own range limits.
    for (const char *text : {"0", "1", "3.14159", "-2.5e10", "123456.789", "1e-5", "6.02214076E23"}) {
        std::u16string w = widen(text);
        double d = 0;
        ASSERT_EQ(0u, PLang_Double_parseDouble(U(w.c_str()), PLANG_TO_END, &d, nullptr)) << text;
        double ref = strtod(text, nullptr);
        // The tolerance is relative: about 6e11 for 6.02214076E23, and none at all for 0, which
        // must be exact.
        EXPECT_NEAR(ref, d, fabs(ref) * 1e-12) << text;
    }
    double d = 0;
    // Unlike the float parser, the double parser wants a digit before the point.
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Double_parseDouble(U(u".5"), PLANG_TO_END, &d, nullptr));
    EXPECT_EQ(PLANG_E_TOO_SMALL, PLang_Double_parseDouble(U(u"1e-400"), PLANG_TO_END, &d, nullptr));
    EXPECT_EQ(PLANG_E_TOO_LARGE, PLang_Double_parseDouble(U(u"1e400"), PLANG_TO_END, &d, nullptr));
    // Zero stays zero whatever its exponent, so the range check that refuses 1e-400 must not
    // refuse this.
    EXPECT_EQ(0u, PLang_Double_parseDouble(U(u"0e-400"), PLANG_TO_END, &d, nullptr));
    EXPECT_EQ(PLANG_E_INVALID, PLang_Double_parseDouble(U(u"1"), 0, &d, nullptr));
    uint32_t fraction = 0, count = 0;
    // The fraction count is of digits as written: 12.250 gives 3, although the last 0 adds nothing
    // to the value.
    ASSERT_EQ(0u, PLang_Double_parseDoubleWithoutExp(U(u"12.250"), PLANG_TO_END, &d, &fraction, &count));
    EXPECT_DOUBLE_EQ(12.25, d);
    EXPECT_EQ(3u, fraction);
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Double_parseDoubleWithoutExp(U(u"1e5"), PLANG_TO_END, &d, &fraction, &count));
}

TEST(PLangFloat, ComparisonAndEquality)
{
    // The two kinds of test differ on NaN: compare ranks it above infinity and equal to itself,
    // which gives sorting a full order, while equals keeps the usual rule that NaN equals nothing.
    // Both treat 0.0 and -0.0 as equal.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(0, PLang_Float_compare(0.0f, -0.0f));
    EXPECT_EQ(1, PLang_Float_compare(nan, inf));
    EXPECT_EQ(-1, PLang_Float_compare(-inf, nan));
    EXPECT_EQ(0, PLang_Float_compare(nan, nan));
    EXPECT_EQ(-1, PLang_Float_compare(-1.0f, 0.5f));
    EXPECT_EQ(1, PLang_Double_compare(2.0, 1.0));
    EXPECT_EQ(0, PLang_Float_equals(nan, nan));
    EXPECT_EQ(1, PLang_Float_equals(0.0f, -0.0f));
    EXPECT_EQ(1, PLang_Double_equals(1.5, 1.5));
    // The second number is the next double above 1.5, so equality allows no tolerance.
    EXPECT_EQ(0, PLang_Double_equals(1.5, 1.5000000000000002));
}

TEST(PLangDecimal, ParseAndCompare)
{
    PLang_Decimal d{};
    uint32_t scale = 0, digits = 0;
    // Outer zeros are dropped: the digits kept are 1234, with a scale of 2, hence 4 digits and
    // 1234 / 100.
    ASSERT_EQ(0u, PLang_Decimal_parseDecimal(U(u"-012.3400"), PLANG_TO_END, &d, &scale, &digits));
    EXPECT_EQ(2u, scale);
    EXPECT_EQ(4u, digits);
    EXPECT_EQ(1234u, d.low);
    // The lowest bit of signScale is the sign and the bits above it hold the scale, so this value
    // packs as 2 * 2 + 1 = 5.
    EXPECT_EQ(1, d.signScale & 1);
    EXPECT_EQ(2, d.signScale >> 1);
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Decimal_parseDecimal(U(u"1.2.3"), PLANG_TO_END, &d, &scale, &digits));
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Decimal_parseDecimal(U(u"1."), PLANG_TO_END, &d, &scale, &digits));
    EXPECT_EQ(PLANG_E_NOT_NUMBER, PLang_Decimal_parseDecimal(U(u"1e3"), PLANG_TO_END, &d, &scale, &digits));
    // Each of the three words holds eight decimal digits, filled from the right. That makes 24
    // digits the limit, and the 25-digit text below is out of range.
    ASSERT_EQ(0u, PLang_Decimal_parseDecimal(U(u"123456789012345678901234"), PLANG_TO_END, &d, &scale, &digits));
    EXPECT_EQ(78901234u, d.low);
    EXPECT_EQ(90123456u, d.middle);
    EXPECT_EQ(12345678u, d.high);
    EXPECT_EQ(PLANG_E_RANGE,
              PLang_Decimal_parseDecimal(U(u"1234567890123456789012345"), PLANG_TO_END, &d, &scale, &digits));
    ASSERT_EQ(0u, PLang_Decimal_parseDecimal(U(u"1.0000000000000000000000000000"), PLANG_TO_END, &d, &scale,
                                             &digits)); // trailing zeros do not count
    EXPECT_EQ(1u, digits);

    // A failed parse is reported with EXPECT because the ASSERT macros need a function that
    // returns void, and this one returns the decimal.
    auto dec = [](const char16_t *text) {
        PLang_Decimal r{};
        uint32_t s = 0, n = 0;
        EXPECT_EQ(0u, PLang_Decimal_parseDecimal(U(text), PLANG_TO_END, &r, &s, &n));
        return r;
    };
    // The order is by value and not by scale: 1.20 equals 1.2, and -0 equals 0. In the long pair
    // the fractions compare as .123456789 against .123456790.
    struct Case {
        const char16_t *a, *b;
        int32_t order;
    } cases[] = {
        {u"1.25", u"1.2", 1},   {u"1.20", u"1.2", 0},  {u"-1.25", u"-1.2", -1}, {u"-0.5", u"0", -1},
        {u"0", u"0.05", -1},     {u"-0", u"0", 0},      {u"10", u"9.99", 1},     {u"0.05", u"0.5", -1},
        {u"123456789.123456789", u"123456789.12345679", -1}, {u"+7", u"7.000", 0}, {u"-3", u"2", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.order, PLang_Decimal_compare(dec(c.a), dec(c.b)));
        // Swapping the operands must exactly reverse the sign, which catches a comparison that
        // handles only one side's scale or sign properly.
        EXPECT_EQ(-c.order, PLang_Decimal_compare(dec(c.b), dec(c.a)));
    }
}
