/*
 * Pins down the engine's string helpers by their exact results: 16-bit text, double-byte narrow
 * text, number parsing, the tick counter and wide formatting. The cases dwell on the places where
 * these helpers part from the C library functions of the same name, so the expected values are the
 * contract that callers rely on. Wide literals pass through W to become engine text, and U16 turns
 * a buffer back into something gtest can compare.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>

#include "EngineEnv.h"
#include "TestText.h"
#include "VStrUtil.h"
#include "VString.h"

using namespace zmengine;
using zmtest::U16;
using zmtest::W;

// The copy returns the address of the terminator it wrote, not the start of the buffer as the C
// library does; wcscat does return the start. For "ab" the end is buf + 2, so the next copy
// overwrites that terminator and gives "abcd".
TEST(WideText, CopyReturnsTheEndSoCopiesChain) {
    unsigned short buf[16] = {};
    unsigned short* end = zmengine::wcscpy(buf, W(u"ab"));
    EXPECT_EQ(end, buf + 2);
    zmengine::wcscpy(end, W(u"cd"));
    EXPECT_EQ(U16(buf), u"abcd");
    EXPECT_EQ(zmengine::wcscat(buf, W(u"e")), buf);
    EXPECT_EQ(U16(buf), u"abcde");
    EXPECT_EQ(zmengine::wcslen(buf), 5);
    unsigned short n[8];
    // Filling with 0xFF makes every unit 0xFFFF, so a terminator that was written can be told from
    // a unit that was never touched.
    std::memset(n, 0xFF, sizeof n);
    zmengine::wcsncpy(n, W(u"xy"), 5);
    EXPECT_EQ(U16(n), u"xy");
    std::memset(n, 0xFF, sizeof n);
    zmengine::wcsncpy(n, W(u"xyz"), 2);
    EXPECT_EQ(n[1], 'y');
    EXPECT_EQ(n[2], 0xFFFF);  // no terminator when the text is not shorter
}

// wcscmp reduces its result to -1, 0 or 1, while _wcsicmp returns the difference of the
// lower-cased units. "abc" against "ab" therefore gives 1 from the first and 'c' - 0 = 99 from the
// second. The 0xffff row shows that units compare as unsigned values.
TEST(WideText, Comparisons) {
    struct Case {
        const char16_t *a, *b;
        int cmp, icmp;
    } cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ab", 1, 'c'},
        {u"ab", u"abc", -1, -'c'},
        {u"ABC", u"abc", -1, 0},
        {u"a", u"B", 1, 'a' - 'b'},
        {u"\uffff", u"a", 1, 0xffff - 'a'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zmengine::wcscmp(W(c.a), W(c.b)), c.cmp);
        EXPECT_EQ(_wcsicmp(W(c.a), W(c.b)), c.icmp);
    }
    EXPECT_EQ(V_wcsncmp(W(u"abX"), W(u"abY"), 2), 0);
    EXPECT_EQ(V_wcsncmp(W(u"abX"), W(u"abY"), 3), 'X' - 'Y');
    EXPECT_EQ(V_wcsncmp(W(u"a"), W(u"b"), 0), 0);
    // A limit beyond the end is harmless because equal texts end the comparison at their
    // terminators.
    EXPECT_EQ(V_wcsncmp(W(u"a"), W(u"a"), 10), 0);
}

TEST(WideText, Searches) {
    W s(u"hello world");
    const unsigned short* p = s;
    EXPECT_EQ(zmengine::wcschr(p, 'o'), p + 4);
    // Searching for 0 finds the terminator, at index 11 for these eleven characters.
    EXPECT_EQ(zmengine::wcschr(p, 0), p + 11);
    EXPECT_EQ(zmengine::wcschr(p, 'z'), nullptr);
    EXPECT_EQ(zmengine::wcsrchr(p, 'o'), p + 7);
    EXPECT_EQ(zmengine::wcsrchr(p, 0), p + 11);
    EXPECT_EQ(zmengine::wcsstr(p, W(u"wor")), p + 6);
    EXPECT_EQ(zmengine::wcsstr(p, W(u"")), p);
    // An empty pattern matches at the start of a text that has characters, but an empty text gives
    // null even for an empty pattern.
    EXPECT_EQ(zmengine::wcsstr(W(u""), W(u"")), nullptr);
    EXPECT_EQ(zmengine::wcsstr(p, W(u"worlds")), nullptr);
    EXPECT_EQ(zmengine::wcspbrk(p, W(u"wr")), p + 6);
    EXPECT_EQ(zmengine::wcspbrk(p, W(u"xyz")), nullptr);
}

// The three calls change the same buffer in place, so each expectation builds on the one before.
// The accented letter keeps its value through both case changes.
TEST(WideText, CaseReverseAndSpace) {
    W s(u"aB\u00e9z");
    EXPECT_EQ(U16(_wcsupr(s.data())), u"AB\u00e9Z");
    EXPECT_EQ(U16(_wcslwr(s.data())), u"ab\u00e9z");
    EXPECT_EQ(U16(_wcsrev(s.data())), u"z\u00e9ba");
    EXPECT_TRUE(zmengine::iswspace(0x20));
    // A tab and the ideographic space U+3000 do not count as space here, unlike in many library
    // versions.
    EXPECT_FALSE(zmengine::iswspace('\t'));
    EXPECT_FALSE(VIsSpace(0x3000));
}

// The end value is the index at which parsing stopped. A lone "-" is consumed and gives value 0
// with end 1, while " 7" stops at 0 because leading blanks are not skipped.
TEST(WideText, NumberParsing) {
    struct Case {
        const char16_t* text;
        int value, end;
    } cases[] = {{u"123", 123, 3}, {u"-45x", -45, 3}, {u"-", 0, 1}, {u"", 0, 0}, {u" 7", 0, 0}, {u"12ab", 12, 2}};
    for (const Case& c : cases) {
        int end = -1;
        EXPECT_EQ(_wtol(W(c.text), &end), c.value);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(_wtoi(W(c.text)), c.value);
    }
    int count = -1;
    // A "0x" prefix is not understood: the 0 is read as a digit and x stops the parse, leaving a
    // count of 1.
    EXPECT_EQ(V_wtol16(W(u"0x1F"), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(V_wtol16(W(u"1fA"), &count), 0x1FA);
    EXPECT_EQ(count, 3);
    W text(u"ff;");
    unsigned short* end = nullptr;
    {
        // An empty engine string has no buffer at all.
        const CVString empty;
        ASSERT_EQ(static_cast<const unsigned short*>(empty), nullptr);
        int n = -1;
        EXPECT_EQ(_wtoi(empty), 0);
        EXPECT_EQ(_wtol(empty, &n), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(V_wtol16(empty, &n), 0);
        EXPECT_EQ(n, 0);
        for (int base : {10, 16}) {
            // Starts non-null, so the null expected below proves that the call wrote the end
            // pointer.
            unsigned short* stop = text.data();
            EXPECT_EQ(_vcstol(empty, &stop, base), 0);
            EXPECT_EQ(stop, nullptr);
        }
    }
    EXPECT_EQ(_vcstol(text, &end, 16), 255);
    EXPECT_EQ(end, text.data() + 2);
    EXPECT_EQ(_vcstol(W(u"-9"), &end, 10), -9);
    // Cleared so that a pointer left by the base 10 call cannot be taken for one set by the base 8
    // call, which yields 0.
    end = nullptr;
    EXPECT_EQ(_vcstol(text, &end, 8), 0);
    EXPECT_EQ(end, nullptr);
}

TEST(NarrowText, CaseCompareAndReverseKeepDoubleByteCharacters) {
    char s[] = "aBc\xb0\xa1";
    EXPECT_STREQ(V_strupr(s), "ABC\xb0\xa1");
    EXPECT_STREQ(V_strlwr(s), "abc\xb0\xa1");
    EXPECT_EQ(V_stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(V_stricmp("abc", "abd"), 0);
    EXPECT_LT(V_stricmp("ab", "abc"), 0);  // a prefix is the smaller
    // A trail byte that looks like a letter is compared exactly.
    EXPECT_NE(V_stricmp("\x81" "a", "\x81" "A"), 0);
    EXPECT_EQ(_strnicmp(reinterpret_cast<const unsigned char*>("abX"), reinterpret_cast<const unsigned char*>("ABy"), 2), 0);
    zmtest::EngineEnv env;
    // The literal is split because c is a hex digit and would otherwise become part of the \xa1
    // escape. Reversal moves the pair b0 a1 as one character and keeps its byte order.
    char r[] = "ab\xb0\xa1" "c";
    EXPECT_STREQ(V_strrev(r), "c\xb0\xa1" "ba");
}

TEST(TickCount, FollowsTheTimeOfDayInMilliseconds) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    const unsigned t = V_GetTickCount();
    gettimeofday(&after, nullptr);
    const unsigned lo = static_cast<unsigned>(before.tv_sec * 1000ull + before.tv_usec / 1000);
    const unsigned hi = static_cast<unsigned>(after.tv_sec * 1000ull + after.tv_usec / 1000);
    // Unsigned differences stay right across the 32-bit wrap: with lo = 0xFFFFFFFE, t = 1 and hi =
    // 3 the check reads 3 <= 5.
    EXPECT_LE(t - lo, hi - lo);  // wraps like the clock
}

namespace {
// Gives the tests a variadic way in, since the engine's formatter takes a va_list. No buffer size
// is passed along, so out has to be large enough for the longest result.
int Format(unsigned short* out, const unsigned short* format, ...) {
    va_list args;
    va_start(args, format);
    int n = zmengine::vswprintf(out, format, args);
    va_end(args);
    return n;
}
}  // namespace

TEST(WideFormat, ConvertsThroughTheNarrowFormatter) {
    zmtest::EngineEnv env;
    unsigned short out[512] = {};
    // The format is wide but %s takes narrow double-byte text. The bytes b0 a1 become the single
    // unit U+554A, so "12-" plus that character makes 4 units.
    EXPECT_EQ(Format(out, W(u"%d-%s"), 12, "\xb0\xa1"), 4);
    EXPECT_EQ(U16(out), u"12-\u554a");
    std::string big(700, 'z');
    // 700 characters are cut to 511, which puts the terminator in the last of the 512 units.
    EXPECT_EQ(Format(out, W(u"%s"), big.c_str()), 511);
    EXPECT_EQ(out[511], 0);
}
