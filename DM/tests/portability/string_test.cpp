// Byte strings, byte characters and the byte formatter.
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PLang_String.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

namespace {

// Formats into a 64-byte buffer through the va_list entry point.
struct Formatted {
    DM_Status status;
    std::string text;
    // Starts at 0xDEAD in fmt, so a call that never sets the count shows up as that value instead
    // of a plausible zero.
    uint32_t count;
};

// Runs one format call and gathers status, text and count so a test can check them together. The
// size is only what the formatter is told; the real buffer stays at 64 bytes, so a PLANG_TO_END
// call must produce short text.
Formatted fmt(uint32_t size, const char *format, ...)
{
    char buf[64];
    // The '#' fill exposes a missing terminator: the text would run on into '#' characters. The
    // zero in the last byte still ends the string copy inside the buffer in that case.
    memset(buf, '#', sizeof buf);
    buf[sizeof buf - 1] = 0;
    uint32_t count = 0xDEAD;
    va_list args;
    va_start(args, format);
    DM_Status st = PLang_String_vprintf(buf, size, &count, format, args);
    va_end(args);
    return {st, std::string(buf), count};
}

// Copies the library's string and then releases it, in that order, so the caller's pointer is dead
// afterwards. A null becomes "<null>", which fails a comparison readably instead of crashing.
std::string take(char *s)
{
    std::string r = s != nullptr ? s : "<null>";
    PLang_String_destoryString(s);
    return r;
}

} // namespace

// Uses snprintf as the reference, so the table holds only conversions on which both formatters
// agree.
TEST(PLangStringFormatter, AgreesWithSnprintfWhereItShould)
{
    struct Case {
        const char *format;
        // One signed type feeds every conversion. The unsigned ones reinterpret the bits, so "%u"
        // with -1 gives 4294967295.
        int32_t value;
    } cases[] = {
        {"%d", -5},   {"%d", 0},      {"%+d", 7},      {"%5d", 42},     {"%-5d|", 42},  {"%05u", 42},
        {"%x", 255},  {"%X", 255},    {"%o", 8},       {"%i", 2147483647}, {"%d", INT32_MIN}, {"%u", -1},
        {"%08X", 48879}, {"[%3d]", 1234}, {"%5d", -42}, {"%-6d|", -42}, {"%05d", -42},
    };
    for (const Case &c : cases) {
        char expected[64];
        snprintf(expected, sizeof expected, c.format, c.value);
        Formatted got = fmt(PLANG_TO_END, c.format, c.value);
        EXPECT_EQ(0u, got.status) << c.format;
        EXPECT_EQ(std::string(expected), got.text) << c.format << " with " << c.value;
        // The count leaves out the terminator, as strlen does.
        EXPECT_EQ(strlen(expected), got.count) << c.format;
    }
    char expected[64];
    snprintf(expected, sizeof expected, "a%sb%-6s|%%", "xyz", "ab");
    // The left-aligned field pads "ab" to six characters, giving "axyzbab    |%".
    EXPECT_EQ(std::string(expected), fmt(PLANG_TO_END, "a%sb%-6s|%%", "xyz", "ab").text);
}

TEST(PLangStringFormatter, FollowsItsOwnRules)
{
    // Of the 8 bytes one is kept for the terminator, so seven of the ten letters survive and the
    // count reports those seven, not the length that was wanted.
    Formatted f = fmt(8, "abcdefghij");
    EXPECT_EQ(PLANG_E_FULL, f.status);
    EXPECT_EQ("abcdefg", f.text);
    EXPECT_EQ(7u, f.count);
    EXPECT_EQ("abcdefghij", fmt(PLANG_TO_END, "abcdefghij").text);

    // Here "%l" is a complete conversion, so the 'd' in "%ld" below is ordinary text and "300d"
    // comes out. The casts matter because a variadic call does not convert an argument to suit its
    // format.
    EXPECT_EQ("300", fmt(PLANG_TO_END, "%l", static_cast<int64_t>(300)).text);
    EXPECT_EQ("300d", fmt(PLANG_TO_END, "%ld", static_cast<int64_t>(300)).text);
    EXPECT_EQ("total size 44", fmt(PLANG_TO_END, "total size %l", static_cast<int64_t>(44)).text);
    EXPECT_EQ("-1", fmt(PLANG_TO_END, "%l", static_cast<int64_t>(0x1FFFFFFFFll)).text); // low 32 bits, signed

    // Four bytes are an exact fit for "abc" and its terminator; one byte less cuts the text and
    // turns the status to full.
    f = fmt(4, "%s", "abc");
    EXPECT_EQ(0u, f.status);
    EXPECT_EQ("abc", f.text);
    f = fmt(3, "%s", "abc");
    EXPECT_EQ(PLANG_E_FULL, f.status);
    EXPECT_EQ("ab", f.text);
    EXPECT_EQ(2u, f.count);
    EXPECT_EQ("abc", fmt(PLANG_TO_END, "%5s", "abc").text); // not padded without '-'

    // If the unknown conversion consumed an argument, the 9 would be gone before "%d" could print
    // it.
    f = fmt(PLANG_TO_END, "%q|%d", 9);
    EXPECT_EQ("|9", f.text); // 'q' takes no argument
    EXPECT_EQ("100%", fmt(PLANG_TO_END, "100%%").text);
    // "100%" needs five bytes with its terminator, so four are not enough even though the format
    // is longer than its result.
    EXPECT_EQ(PLANG_E_FULL, fmt(4, "100%%").status);
    // A zero flag with no width after it is refused, whereas "%05d" is accepted.
    EXPECT_EQ(PLANG_E_NOT_NUMBER, fmt(PLANG_TO_END, "%0d", 5).status);

    // A number that does not fit is left out whole.
    f = fmt(6, "ab%d", 12345);
    // "ab12345" needs eight bytes and only six are offered. The digits are not cut as text would
    // be: the result is "ab", not "ab123".
    EXPECT_EQ(PLANG_E_FULL, f.status);
    EXPECT_EQ("ab", f.text);
    EXPECT_EQ(2u, f.count);
    f = fmt(5, "%-4s|", "ab");
    EXPECT_EQ(PLANG_E_FULL, f.status);
    EXPECT_EQ("ab  ", f.text); // the padding counts against the room
    EXPECT_EQ("5", fmt(PLANG_TO_END, "%.3d", 5).text); // precision is read and ignored
    // With size 0 there is no room even for a terminator, and the call reports full.
    EXPECT_EQ(PLANG_E_FULL, fmt(0, "x").status);

    // Pointers: every hexadecimal digit of the pointer, no prefix.
    void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0xBEEF12345678ull & UINTPTR_MAX));
    char expected[32];
    // The expected text is built from the pointer itself, because the mask shortens the value
    // where pointers are 32 bits wide: 0xBEEF12345678 becomes 0x12345678 there.
    snprintf(expected, sizeof expected, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(std::string(expected), fmt(PLANG_TO_END, "%p", p).text);

    uint32_t count = 0;
    char buf[8];
    // The buffer, the count and a "%s" argument are each required. The SkipNull entry point also
    // rejects a null string, despite its name.
    EXPECT_EQ(PLANG_E_NULL, PLang_String_printf(nullptr, 8, &count, "x"));
    EXPECT_EQ(PLANG_E_NULL, PLang_String_printf(buf, 8, nullptr, "x"));
    EXPECT_EQ(PLANG_E_NULL, PLang_String_printf(buf, 8, &count, "%s", static_cast<char *>(nullptr)));
    EXPECT_EQ(PLANG_E_NULL, PLang_String_printfSkipNull(buf, 8, &count, "%s", static_cast<char *>(nullptr)));
    // In "%lx" the 'x' belongs to the conversion, unlike the 'd' of "%ld". Only the low 32 bits
    // are printed, so 0x1000000ff gives "ff".
    EXPECT_EQ(0u, PLang_String_printfSkipNull(buf, 8, &count, "%lx", static_cast<uint64_t>(0x1000000ffull)));
    EXPECT_STREQ("ff", buf);
    EXPECT_EQ(0u, PLang_String_printf(buf, 8, &count, "./%d/%d", 1, 2));
    EXPECT_STREQ("./1/2", buf);
}

// Text, strings, padding and "%%" are cut unit by unit: at every size the
// result is the whole text's first size - 1 bytes, full when that is short
// of it; the count is what was written.
TEST(PLangStringFormatter, CutsTextAtEverySize)
{
    struct Case {
        const char *format;
        // Both strings are passed for every format; one with fewer "%s" conversions leaves the
        // rest unread.
        const char *a;
        const char *b;
    } cases[] = {
        {"plain text without conversions", "", ""},
        {"\n %s: %s", "dm_task.cpp", "Signal Received"},
        {"%s%s", "abc", "defgh"},
        {"[%-6s|%s]", "ab", ""},
        {"100%% of %s%%", "it", ""},
    };
    for (const Case &c : cases) {
        Formatted whole = fmt(PLANG_TO_END, c.format, c.a, c.b);
        // The uncut text is the yardstick for every smaller size, so a failure here ends the test.
        ASSERT_EQ(0u, whole.status) << c.format;
        const uint32_t length = static_cast<uint32_t>(whole.text.size());
        // The range runs past the exact fit at length + 1 to one spare byte. For "abcdefgh", size
        // 5 keeps "abcd" and is full, while size 9 holds all eight letters and returns 0.
        for (uint32_t size = 1; size <= length + 2; ++size) {
            Formatted got = fmt(size, c.format, c.a, c.b);
            uint32_t kept = length < size - 1 ? length : size - 1;
            EXPECT_EQ(kept < length ? PLANG_E_FULL : 0u, got.status) << c.format << " in " << size;
            EXPECT_EQ(whole.text.substr(0, kept), got.text) << c.format << " in " << size;
            EXPECT_EQ(kept, got.count) << c.format << " in " << size;
        }
    }
}

// After the value and buffer come the room and the radix; the length comes back through the last
// argument.
TEST(PLangIntegerFormatField, WritesOnlyWhenItFits)
{
    char buf[16] = {0};
    uint32_t len = 0;
    EXPECT_EQ(PLANG_E_FULL, PLang_Integer_uintToFormatStr(12345, buf, 4, 10, 0, 0, &len));
    // The first byte is still zero, so a number that is too long leaves no leading digits behind.
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(0u, PLang_Integer_uintToFormatStr(8080, buf, PLANG_TO_END, 10, 0, 0, &len));
    EXPECT_EQ(4u, len);
    // Compares exactly the digits; whether a terminator follows is not part of this check.
    EXPECT_EQ(0, memcmp(buf, "8080", 4));
    EXPECT_EQ(PLANG_E_BAD_RADIX, PLang_Integer_toFormatStr(1, buf, 8, 17, 0, 0, &len));
    EXPECT_EQ(PLANG_E_NULL, PLang_Integer_toFormatStr(1, nullptr, 8, 10, 0, 0, &len));
    EXPECT_EQ(0u, PLang_Integer_uintToFormatStr(5, buf, 8, 2, 0, 0, &len));
    EXPECT_EQ(0, memcmp(buf, "101", 3));
}

TEST(PLangString, CopiesAndSubstrings)
{
    // A null target asks the copy to allocate, and take releases that block. A non-null target is
    // written in place, as with buf below.
    char *out = nullptr;
    ASSERT_EQ(0u, PLang_String_copy("hello", 3, &out));
    EXPECT_EQ("hel", take(out));
    char buf[8];
    memset(buf, 'x', sizeof buf);
    out = buf;
    ASSERT_EQ(0u, PLang_String_copy("hello", 3, &out));
    EXPECT_EQ(0, memcmp(buf, "helx", 4)); // explicit length: no terminator
    ASSERT_EQ(0u, PLang_String_copy("hi", PLANG_TO_END, &out));
    EXPECT_STREQ("hi", buf);
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(0u, PLang_String_safeCopy("hi", PLANG_TO_END, &out));
    // Unlike PLang_String_copy, safeCopy adds no terminator even for PLANG_TO_END, so the 'x'
    // after "hi" survives.
    EXPECT_EQ('x', buf[2]);
    // Source and target overlap by one position. A plain forward byte copy would smear the first
    // letter into "aaaaaf"; the expected "aabcdf" needs the source bytes preserved.
    char overlap[] = "abcdef";
    char *target = overlap + 1;
    ASSERT_EQ(0u, PLang_String_safeCopy(overlap, 4, &target));
    EXPECT_STREQ("aabcdf", overlap);

    uint32_t len = 0;
    out = nullptr;
    ASSERT_EQ(0u, PLang_String_substring("hello", 1, 3, &out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ("ell", take(out));
    // take has released the block that out still points to, so the pointer is cleared before it is
    // passed again.
    out = nullptr;
    ASSERT_EQ(0u, PLang_String_substring("hello", 1, PLANG_TO_END, &out, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ("ello", take(out));
    out = nullptr;
    // Start 4 plus length 2 runs past the five letters; the request is refused, not shortened.
    EXPECT_EQ(PLANG_E_RANGE, PLang_String_substring("hello", 4, 2, &out, &len));
    // An empty result succeeds without an allocation, so callers must accept a null string
    // together with status 0.
    EXPECT_EQ(0u, PLang_String_substring("", 0, PLANG_TO_END, &out, &len));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(0u, PLang_String_destoryString(nullptr));
}

TEST(PLangString, AppendAndInsert)
{
    char buf[16] = "abc";
    EXPECT_EQ(0u, PLang_String_append(buf, PLANG_TO_END, "de", PLANG_TO_END));
    EXPECT_STREQ("abcde", buf);
    // The stated length 9 exceeds the five characters present, so it is rejected.
    EXPECT_EQ(PLANG_E_INVALID, PLang_String_append(buf, 9, "x", 1));
    // The length is where writing starts, not a check on the end: "XY" overwrites "bc", and the
    // old tail "de" stays because no terminator is added.
    EXPECT_EQ(0u, PLang_String_append(buf, 1, "XY", 2));
    EXPECT_STREQ("aXYde", buf);

    char *heap = nullptr;
    ASSERT_EQ(0u, PLang_String_createString("held", PLANG_TO_END, &heap));
    uint32_t length = PLANG_TO_END, capacity = 4;
    // The last argument decides whether the string may grow. With 0 and a capacity of 4 the insert
    // is refused and the text stays as it was.
    EXPECT_EQ(PLANG_E_FULL, PLang_String_insert(&heap, &length, &capacity, 2, "ZZ", 2, 0));
    EXPECT_STREQ("held", heap);
    EXPECT_EQ(PLANG_E_INVALID, PLang_String_insert(&heap, &length, &capacity, 9, "ZZ", 2, 1));
    // Growing may move the string, which is why its address is passed. Length and capacity are
    // updated too: four characters plus two make 6.
    ASSERT_EQ(0u, PLang_String_insert(&heap, &length, &capacity, 2, "ZZ", 2, 1));
    EXPECT_STREQ("heZZld", heap);
    EXPECT_EQ(6u, length);
    EXPECT_EQ(6u, capacity);
    // A null capacity is accepted, and PLANG_TO_END as the position appends.
    ASSERT_EQ(0u, PLang_String_insert(&heap, &length, nullptr, PLANG_TO_END, "!", PLANG_TO_END, 1));
    EXPECT_EQ("heZZld!", take(heap));
}

TEST(PLangString, CompareAndSearch)
{
    EXPECT_LT(PLang_String_compareTo("abc", PLANG_TO_END, "abd"), 0);
    // The shorter string ends first, so the result is its zero terminator minus 'c', which is 99.
    EXPECT_EQ(-99, PLang_String_compareTo("ab", PLANG_TO_END, "abc"));
    EXPECT_EQ(0, PLang_String_compareTo("abX", 2, "abY"));
    EXPECT_EQ(0, PLang_String_compareTo("abX", 0x10002, "abY")); // only the low 16 bits count
    // Null compares like an empty string: zero minus 'a'.
    EXPECT_EQ(-'a', PLang_String_compareTo(nullptr, PLANG_TO_END, "a"));
    EXPECT_EQ(0, PLang_String_compareTo(nullptr, PLANG_TO_END, nullptr));
    EXPECT_GT(PLang_String_compareTo("\xC3", PLANG_TO_END, "a"), 0); // bytes are unsigned

    uint32_t hash = 0;
    ASSERT_EQ(0u, PLang_String_voidGetHashcode("ab", &hash));
    // The hash multiplies by 31 and adds each byte: 97 * 31 + 98 = 3105.
    EXPECT_EQ(3105u, hash);
    EXPECT_EQ(0, PLang_String_equals("a", PLANG_TO_END, nullptr, PLANG_TO_END));
    EXPECT_EQ(1, PLang_String_equals("", PLANG_TO_END, "", 0));
    EXPECT_EQ(0, PLang_String_equals("ab", PLANG_TO_END, "abc", PLANG_TO_END));
    EXPECT_EQ(1, PLang_String_equalsIgnoreCase("Content-Length", PLANG_TO_END, "content-length", PLANG_TO_END));
    EXPECT_EQ(1, PLang_String_startsWith(nullptr, PLANG_TO_END, nullptr, PLANG_TO_END));
    EXPECT_EQ(0, PLang_String_startsWith("a", PLANG_TO_END, nullptr, PLANG_TO_END));
    EXPECT_EQ(1, PLang_String_startsWith("http://x", PLANG_TO_END, "http://", PLANG_TO_END));
    EXPECT_EQ(1, PLang_String_endsWith("file.xml", PLANG_TO_END, ".xml", PLANG_TO_END));
    EXPECT_EQ(0, PLang_String_endsWith("ml", PLANG_TO_END, ".xml", PLANG_TO_END));

    uint32_t idx = 0;
    const char *s = "a=b; c=d";
    // Starting at 2 skips the '=' at index 1. The result counts from the start of the string, not
    // from the starting point.
    EXPECT_EQ(0u, PLang_String_indexOfChar(s, PLANG_TO_END, 2, '=', &idx));
    EXPECT_EQ(6u, idx);
    EXPECT_EQ(PLANG_E_NOT_FOUND, PLang_String_indexOfChar(s, PLANG_TO_END, 0, '#', &idx));
    EXPECT_EQ(0u, PLang_String_lastIndexOfChar(s, PLANG_TO_END, PLANG_TO_END, '=', &idx));
    EXPECT_EQ(6u, idx);
    // The backward search starts at index 5, so the '=' at 6 is out of reach and the one at 1 is
    // found.
    EXPECT_EQ(0u, PLang_String_lastIndexOfChar(s, PLANG_TO_END, 5, '=', &idx));
    EXPECT_EQ(1u, idx);
    EXPECT_EQ(PLANG_E_NOT_FOUND, PLang_String_lastIndexOfChar("", PLANG_TO_END, PLANG_TO_END, '=', &idx));
    EXPECT_EQ(0u, PLang_String_indexOf(s, PLANG_TO_END, 0, "c=", PLANG_TO_END, &idx));
    EXPECT_EQ(5u, idx);
    // An empty pattern is invalid, while a start beyond the end or a pattern longer than the text
    // is a range error. Only a real search that fails gives PLANG_E_NOT_FOUND.
    EXPECT_EQ(PLANG_E_INVALID, PLang_String_indexOf(s, PLANG_TO_END, 0, "", PLANG_TO_END, &idx));
    EXPECT_EQ(PLANG_E_RANGE, PLang_String_indexOf(s, PLANG_TO_END, 9, "c", PLANG_TO_END, &idx));
    EXPECT_EQ(PLANG_E_RANGE, PLang_String_indexOf("ab", PLANG_TO_END, 0, "abc", PLANG_TO_END, &idx));
    EXPECT_EQ(PLANG_E_NOT_FOUND, PLang_String_indexOf(s, PLANG_TO_END, 6, "c=", PLANG_TO_END, &idx));
    EXPECT_EQ(0u, PLang_String_lastIndexOf("abcabc", PLANG_TO_END, PLANG_TO_END, "bc", 2, &idx));
    EXPECT_EQ(4u, idx);
    // The start limits where a match may begin: from 3 the "bc" at 4 is skipped and the one at 1
    // wins.
    EXPECT_EQ(0u, PLang_String_lastIndexOf("abcabc", PLANG_TO_END, 3, "bc", 2, &idx));
    EXPECT_EQ(1u, idx);
    EXPECT_EQ(0u, PLang_String_indexOfIgnoreCase("Text/XML; charset", PLANG_TO_END, 0, "CHARSET", PLANG_TO_END, &idx));
    EXPECT_EQ(10u, idx);
}

TEST(PLangString, CaseAndWhiteSpace)
{
    char *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, PLang_String_toFirstLetterUpperCase("hELLO wORLD\tbYE", PLANG_TO_END, &out, &len));
    EXPECT_EQ(15u, len);
    // Only the space begins a new word here. After the tab "bYE" is lowered to "bye", and letters
    // inside a word are lowered as well.
    EXPECT_EQ("Hello World\tbye", take(out));
    out = nullptr;
    ASSERT_EQ(0u, PLang_String_toUpperCase("abc-\xC3\xA9", PLANG_TO_END, &out, &len));
    EXPECT_EQ("ABC-\xC3\xA9", take(out)); // ASCII only
    out = nullptr;
    ASSERT_EQ(0u, PLang_String_toLowerCase("ABC", 2, &out, &len));
    EXPECT_EQ("ab", take(out));
    out = nullptr;
    ASSERT_EQ(0u, PLang_String_removeWhiteSpaces(" a\tb\r\nc ", PLANG_TO_END, &out));
    EXPECT_EQ("abc", take(out));
    // A writable array is needed because the replacement happens in place.
    char s[] = "a.b.c";
    PLang_String_replaceChar(s, PLANG_TO_END, '.', '/');
    EXPECT_STREQ("a/b/c", s);
}

TEST(PLangChar, DigitsAndLetters)
{
    // The cases sit at the edges: '8' is just outside octal, ':' follows '9' in ASCII, and 'g'
    // follows the last hexadecimal letter. Radix 1 and 36 are refused outright.
    struct Case {
        char c;
        uint32_t radix;
        DM_Status status;
        uint32_t value;
    } cases[] = {
        {'7', 8, 0, 7},  {'8', 8, PLANG_E_NOT_NUMBER, 0}, {'f', 16, 0, 15}, {'F', 16, 0, 15},
        {'g', 16, PLANG_E_NOT_NUMBER, 0}, {':', 16, PLANG_E_NOT_NUMBER, 0}, {'z', 36, PLANG_E_BAD_RADIX, 0},
        {'1', 1, PLANG_E_BAD_RADIX, 0},
    };
    for (const Case &c : cases) {
        uint32_t v = 99;
        EXPECT_EQ(c.status, PLang_Char_getDigit(c.c, c.radix, &v)) << c.c;
        // The value is compared only on success; what a failed call leaves in v is not fixed by
        // this test.
        if (c.status == 0) {
            EXPECT_EQ(c.value, v) << c.c;
        }
    }
    // 'b' stands for 11, which is a digit in radix 12 but equals the radix in 11.
    EXPECT_EQ(1, PLang_Char_isDigit('b', 12));
    EXPECT_EQ(0, PLang_Char_isDigit('b', 11));
    EXPECT_EQ(0, PLang_Char_isDigit(' ', 16));
    char out = 0;
    EXPECT_EQ(0u, PLang_Char_getChar(11, 16, &out));
    EXPECT_EQ('B', out);
    EXPECT_EQ(PLANG_E_INVALID, PLang_Char_getChar(8, 8, &out));
    EXPECT_EQ(PLANG_E_NULL, PLang_Char_toUpperCase('a', nullptr));
    EXPECT_EQ(1, PLang_Char_isAlpha('Q'));
    EXPECT_EQ(0, PLang_Char_isAlpha('\xC3'));
}
