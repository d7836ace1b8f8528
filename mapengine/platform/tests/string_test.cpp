/*
 * Fixes the behaviour of CVString, a string of 16-bit units, one group of methods at a time. Texts
 * go in through W and come back through U16, so results can be compared with UTF-16 literals. The
 * first tests settle storage: the length limit, the buffer layout, conversion from narrow text and
 * deep copies. The middle ones settle return values and how out-of-range arguments are clamped,
 * and the last runs random edits on a CVString and a std::u16string side by side, comparing them
 * after each step.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "EngineEnv.h"
#include "TestText.h"
#include "VCMMap.h"
#include "VMem.h"
#include "VString.h"

using namespace zmengine;
using zmtest::U16;
using zmtest::W;

namespace {

// The environment is a member, so it is built before the test body and destroyed after the body's
// local strings have released their buffers.
class CVStringTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
};

std::vector<unsigned short> Units(int n, unsigned short u) { return std::vector<unsigned short>(size_t(n), u); }

}  // namespace

TEST_F(CVStringTest, WideConstructorKeepsUpTo65534Units) {
    CVString kept(W(Units(65534, 'a')));
    EXPECT_EQ(kept.GetLength(), 65534);
    // One unit over the limit drops the whole text instead of cutting it, and no buffer is kept.
    CVString dropped(W(Units(65535, 'a')));
    EXPECT_TRUE(dropped.IsEmpty());
    EXPECT_EQ(static_cast<const unsigned short*>(dropped), nullptr);
    // Starts with content to show that assigning an overlong text also clears what was there.
    CVString s(W(u"x"));
    s = static_cast<const unsigned short*>(W(Units(65535, 'b')));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(CVString(static_cast<const unsigned short*>(nullptr)).IsEmpty());
    EXPECT_TRUE(CVString(W(u"")).IsEmpty());
}

// Assigning a wide text gives what a copy of a string made from it gives,
// also when the text lies inside the string it replaces.
TEST_F(CVStringTest, WideAssignmentGivesWhatACopyOfTheTextGives) {
    const std::u16string longest(65534, 'c'), tooLong(65535, 'd');
    struct Case {
        const char* name;
        std::u16string before;
        const char16_t* text;  // null: the text is the string's own, from `at`
        int at;
    };
    // A null text with `at` of -1 means a null pointer; from 0 up, `at` is an offset into the
    // string's own buffer. Offset 5 in "hello" points at the closing zero and so reads as an empty
    // text.
    const Case cases[] = {
        {"null text", u"abc", nullptr, -1},
        {"empty text", u"abc", u"", 0},
        {"into an empty string", u"", u"xyz", 0},
        {"shorter", u"abcdef", u"xy", 0},
        {"same length", u"abcd", u"wxyz", 0},
        {"longer", u"a", u"\u554a-long text", 0},
        {"longest kept", u"a", longest.c_str(), 0},
        {"too long", u"abc", tooLong.c_str(), 0},
        {"own text", u"hello", nullptr, 0},
        {"own tail", u"hello", nullptr, 2},
        {"own end", u"hello", nullptr, 5},
    };
    for (const Case& c : cases) {
        // Both strings start from the same content, so any difference at the end comes from the
        // way the new text was assigned.
        CVString viaCopy(W(c.before)), direct(W(c.before));
        const W given(c.text ? c.text : u"");
        // For the own-text cases the pointer leads into the buffer of `direct`, so it has to be
        // taken after `direct` is built and read before `direct` is assigned.
        const unsigned short* text = c.text ? static_cast<const unsigned short*>(given)
                                            : (c.at < 0 ? nullptr : static_cast<const unsigned short*>(direct) + c.at);
        // The copy is made from units of its own, which read as the text does.
        std::u16string units;
        if (text)
            for (const unsigned short* u = text; *u; ++u) units.push_back(static_cast<char16_t>(*u));
        const W same(units);
        viaCopy = CVString(text ? static_cast<const unsigned short*>(same) : nullptr);
        // The assignment under test. Where text lies in this string's own buffer, releasing or
        // overwriting that buffer too early would destroy the source.
        direct = text;
        EXPECT_EQ(U16(direct), U16(viaCopy)) << c.name;
        EXPECT_EQ(direct.GetLength(), viaCopy.GetLength()) << c.name;
        // An empty string may have a null pointer or a real buffer, and both routes must agree on
        // which.
        EXPECT_EQ(static_cast<const unsigned short*>(direct) == nullptr,
                  static_cast<const unsigned short*>(viaCopy) == nullptr)
            << c.name;
        // A string assigned from another stays a copy of its own.
        CVString fromString(W(c.before));
        fromString = viaCopy;
        EXPECT_EQ(U16(fromString), U16(viaCopy)) << c.name;
        // Empty results are left out: they have no first unit to change, and two null pointers
        // would compare equal.
        if (!viaCopy.IsEmpty()) {
            EXPECT_NE(static_cast<const unsigned short*>(fromString), static_cast<const unsigned short*>(viaCopy));
            viaCopy.SetAt(0, '#');
            EXPECT_NE(fromString[0], '#') << c.name;
            EXPECT_EQ(static_cast<const unsigned short*>(fromString)[fromString.GetLength()], 0) << c.name;
        }
    }
}

TEST_F(CVStringTest, BufferLayoutIsLengthUnitsAndZero) {
    CVString s(W(u"abc"));
    const unsigned short* p = s;
    ASSERT_NE(p, nullptr);
    int32_t length;
    // The length is a 32-bit value directly before the first unit. Copying it out with memcpy
    // avoids reading it through a pointer of another type.
    std::memcpy(&length, reinterpret_cast<const char*>(p) - 4, 4);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(p[3], 0);
    // Three units take 6 bytes, the length word 4 and the closing zero 2, which makes 12; the
    // allocator's size word brings it to 16.
    EXPECT_EQ(CVMem::BlockSize(reinterpret_cast<const char*>(p) - 4), 2u * 3 + 6 + 4);
}

TEST_F(CVStringTest, NarrowTextConvertsFromGbk) {
    // The literal is split because a hex escape takes as many hex digits as follow, and A is one
    // of them.
    CVString s("\xb0\xa1" "A");  // U+554A then A
    EXPECT_EQ(U16(s), u"\u554a" u"A");
    EXPECT_TRUE(CVString("").IsEmpty());
    EXPECT_TRUE(CVString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(s.Compare("\xb0\xa1" "A"), 0);
}

// Narrow texts, ASCII or not, give the units the code-page converter gives.
TEST_F(CVStringTest, NarrowTextGivesTheConvertersUnits) {
    std::string allAscii;
    // Starts at 1, since a zero byte would end the text.
    for (int b = 1; b < 0x80; ++b) allAscii.push_back(static_cast<char>(b));
    // Beside plain ASCII the list has a two-byte character, the single bytes 0x80 and 0xff, and a
    // text ending in a lead byte with no second byte.
    const std::string texts[] = {"a",          "Host",  allAscii,          "\x7f\x01 end", "x\xb0\xa1y",
                                 "\x80 euro", "\xff!", std::string(300, 'q'), "tail \xb0"};
    for (const std::string& t : texts) {
        std::vector<unsigned short> units(t.size() + 1, 0);
        // The byte count leaves out the closing zero, so n counts text units only and can be
        // compared with GetLength.
        const int n = VUtil_MultiByteToWideChar(0, t.c_str(), static_cast<int>(t.size()), units.data(),
                                                static_cast<int>(units.size()));
        units.resize(static_cast<size_t>(n));
        const CVString s(t.c_str());
        // Asserted, not just expected, so that the loop below never indexes past the end of a
        // shorter string.
        ASSERT_EQ(s.GetLength(), n) << t;
        for (int i = 0; i < n; ++i) EXPECT_EQ(s[i], units[static_cast<size_t>(i)]) << t << " at " << i;
        if (n > 0) {
            EXPECT_EQ(static_cast<const unsigned short*>(s)[n], 0) << t;
        }
    }
}

TEST_F(CVStringTest, CopiesAreDeepAndSelfAssignmentKeepsText) {
    CVString a(W(u"hello"));
    CVString b(a);
    EXPECT_NE(static_cast<const unsigned short*>(a), static_cast<const unsigned short*>(b));
    b.SetAt(0, 'J');
    EXPECT_EQ(U16(a), u"hello");
    // Going through a reference makes this a real self-assignment. An assignment that freed its
    // old buffer first would lose the text here.
    const CVString& self = a;
    a = self;
    EXPECT_EQ(U16(a), u"hello");
    a = CVString();
    EXPECT_TRUE(a.IsEmpty());
}

TEST_F(CVStringTest, Compare) {
    // Results are only -1, 0 or 1, and a null text counts as an empty one. An empty string gives 1
    // against "a", just as "abc" gives 1 against "", so the sign does not order empty strings
    // before others.
    CVString empty, abc(W(u"abc"));
    struct Case {
        const CVString* s;
        const char16_t* text;  // null stays null
        int expect;
    } cases[] = {
        {&empty, u"a", 1},       {&empty, u"", 0},   {&empty, nullptr, 0},
        {&abc, nullptr, 1},      {&abc, u"", 1},     {&abc, u"abc", 0},
        {&abc, u"abd", -1},      {&abc, u"abb", 1},  {&abc, u"ab", 1},
        {&abc, u"abcd", -1},     {&abc, u"\uffff", -1},
    };
    for (const Case& c : cases) {
        if (c.text)
            EXPECT_EQ(c.s->Compare(W(c.text)), c.expect);
        else
            EXPECT_EQ(c.s->Compare(static_cast<const unsigned short*>(nullptr)), c.expect);
    }
}

TEST_F(CVStringTest, CompareNoCaseGivesDifferenceOfLowerForms) {
    EXPECT_EQ(CVString(W(u"HeLLo")).CompareNoCase(W(u"hello")), 0);
    EXPECT_EQ(CVString(W(u"a")).CompareNoCase(W(u"B")), 'a' - 'b');
    // The end of the shorter text counts as zero, so "ab" against "abc" gives 0 - 'c' = -99.
    EXPECT_EQ(CVString(W(u"ab")).CompareNoCase(W(u"abc")), -'c');
    EXPECT_EQ(CVString(W(u"abc")).CompareNoCase(W(u"AB")), 'c');
    // Shows that lower forms are compared: '[' - 'a' is 91 - 97 = -6, while upper forms would give
    // 91 - 65 = 26 and turn the sign.
    EXPECT_EQ(CVString(W(u"[")).CompareNoCase(W(u"a")), '[' - 'a');  // not a letter: as is
    // An empty string skips the difference and answers 1, not -'x'.
    EXPECT_EQ(CVString().CompareNoCase(W(u"x")), 1);
}

TEST_F(CVStringTest, SubstringsClampTheirArguments) {
    CVString s(W(u"abc"));
    EXPECT_EQ(U16(s.Mid(1, 100)), u"bc");
    // A negative start becomes 0 without shortening the count, so two units still come back.
    EXPECT_EQ(U16(s.Mid(-5, 2)), u"ab");
    EXPECT_TRUE(s.Mid(3, 1).IsEmpty());
    EXPECT_TRUE(s.Mid(1, 0).IsEmpty());
    EXPECT_EQ(U16(s.Mid(1)), u"bc");
    EXPECT_TRUE(s.Left(0).IsEmpty());
    EXPECT_TRUE(s.Right(0).IsEmpty());
    EXPECT_EQ(U16(s.Right(2)), u"bc");
    EXPECT_EQ(U16(s.Right(10)), u"abc");
    EXPECT_EQ(U16(s.Left(10)), u"abc");
    EXPECT_TRUE(CVString().Mid(0).IsEmpty());
}

TEST_F(CVStringTest, Find) {
    CVString s(W(u"abcabc"));
    EXPECT_EQ(s.Find(W(u"ca"), 0), 2);
    EXPECT_EQ(s.Find(W(u"abc"), 1), 3);
    // A negative start searches from 0. A start at or past the length gives -1, even for an empty
    // text, unlike std::u16string.
    EXPECT_EQ(s.Find(W(u"abc"), -3), 0);
    EXPECT_EQ(s.Find(W(u""), 0), 0);
    EXPECT_EQ(s.Find(W(u""), 6), -1);  // nothing is found at the end, an empty text neither
    EXPECT_EQ(s.Find(W(u""), 5), 5);
    EXPECT_EQ(s.Find(W(u"a"), 6), -1);
    EXPECT_EQ(s.Find(W(u"a"), 7), -1);
    EXPECT_EQ(CVString().Find(W(u""), 0), -1);
    EXPECT_EQ(s.Find('c', 3), 5);
    EXPECT_EQ(s.Find('c', 6), -1);
    EXPECT_EQ(s.Find('z', 0), -1);
    EXPECT_EQ(s.ReverseFind('a'), 3);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    // The argument is a set: x does not occur, so the answer is the first c, at 2.
    EXPECT_EQ(s.FindOneOf(W(u"xc")), 2);
    EXPECT_EQ(s.FindOneOf(W(u"xy")), -1);
    // Reading outside the text on either side gives 0.
    EXPECT_EQ(s.GetAt(6), 0);
    EXPECT_EQ(s.GetAt(-1), 0);
}

TEST_F(CVStringTest, TrimOnlyTheUnitsAsked) {
    CVString s(W(u"  \tab  "));
    // Without an argument only spaces go. The tab stays and ends the trimming, so this does not
    // remove white space in general.
    s.TrimLeft();
    EXPECT_EQ(U16(s), u"\tab  ");
    s.TrimRight();
    EXPECT_EQ(U16(s), u"\tab");
    CVString spaces(W(u"    "));
    spaces.TrimLeft();
    EXPECT_TRUE(spaces.IsEmpty());
    // Trimming everything away also gives up the buffer, so the pointer becomes null.
    EXPECT_EQ(static_cast<const unsigned short*>(spaces), nullptr);
    CVString x(W(u"xxaxx"));
    x.TrimLeft(static_cast<unsigned char>('x'));
    x.TrimRight(static_cast<unsigned char>('x'));
    EXPECT_EQ(U16(x), u"a");
    CVString set(W(u"-+a+-"));
    set.TrimLeft(W(u"+-"));
    EXPECT_EQ(U16(set), u"a+-");
    // An empty set matches no unit, so nothing is trimmed.
    set.TrimRight(W(u""));
    EXPECT_EQ(U16(set), u"a+-");
    set.TrimRight(W(u"+-"));
    EXPECT_EQ(U16(set), u"a");
}

TEST_F(CVStringTest, InsertReturnsNewLengthPlusOne) {
    CVString s;
    // Inserting into an empty string answers 0, not the new length plus one, and the index is
    // ignored, as the insert at 3 further down shows too.
    EXPECT_EQ(s.Insert(0, static_cast<unsigned short>('x')), 0);
    EXPECT_EQ(U16(s), u"x");
    CVString two(W(u"ab"));
    EXPECT_EQ(two.Insert(0, static_cast<unsigned short>('z')), 4);
    EXPECT_EQ(U16(two), u"zab");
    // Index 99 is clamped to the end: "zab12" has 5 units, so the result is 6. A negative index is
    // clamped to the front in the same way.
    EXPECT_EQ(two.Insert(99, W(u"12")), 6);
    EXPECT_EQ(U16(two), u"zab12");
    EXPECT_EQ(two.Insert(-4, W(u"<")), 7);
    EXPECT_EQ(U16(two), u"<zab12");
    // An empty or null text is refused with -1, and the string stays as it was.
    EXPECT_EQ(two.Insert(1, W(u"")), -1);
    EXPECT_EQ(two.Insert(1, static_cast<const unsigned short*>(nullptr)), -1);
    CVString e;
    EXPECT_EQ(e.Insert(3, W(u"hi")), 0);
    EXPECT_EQ(U16(e), u"hi");
}

TEST_F(CVStringTest, DeleteFollowsItsClampingRules) {
    // The result is the length after the call, whether or not anything was removed. In "abcd",
    // index 1 with count 100 is cut to the 3 units that remain and leaves 1; index 5 lies outside
    // and leaves 4.
    struct Case {
        const char16_t* text;
        int index, count, result;
        const char16_t* after;
    } cases[] = {
        {u"abcd", -1, 2, 2, u"cd"},  {u"abcd", 1, 100, 1, u"a"}, {u"abcd", 5, 1, 4, u"abcd"},
        {u"abcd", 1, 0, 4, u"abcd"}, {u"abcd", -1, 9, 0, u""},   {u"abcd", 0, 4, 0, u""},
        {u"abcd", 1, 2, 2, u"ad"},   {u"", 0, 1, 0, u""},
    };
    for (const Case& c : cases) {
        CVString s(W(c.text));
        EXPECT_EQ(s.Delete(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(U16(s), c.after);
    }
}

TEST_F(CVStringTest, ReplaceTexts) {
    CVString s(W(u"aaaa"));
    // Matches do not overlap: "aa" fits at 0, 1 and 2 in "aaaa", but after the match at 0 the
    // search goes on at 2, giving two.
    EXPECT_EQ(s.Replace(W(u"aa"), W(u"b")), 2);
    EXPECT_EQ(U16(s), u"bb");
    CVString only(W(u"xxx"));
    EXPECT_EQ(only.Replace(W(u"x"), W(u"")), 3);
    EXPECT_TRUE(only.IsEmpty());
    CVString t(W(u"a.b.c"));
    EXPECT_EQ(t.Replace(W(u"."), W(u"::")), 2);
    EXPECT_EQ(U16(t), u"a::b::c");
    EXPECT_EQ(t.Replace(W(u"zz"), W(u"y")), 0);
    EXPECT_EQ(t.Replace(static_cast<const unsigned short*>(nullptr), W(u"y")), 0);
    // A null replacement does nothing, whereas the empty one above deletes each match.
    EXPECT_EQ(t.Replace(W(u":"), static_cast<const unsigned short*>(nullptr)), 0);
    EXPECT_EQ(t.Replace(W(u""), W(u"y")), 0);
    EXPECT_EQ(U16(t), u"a::b::c");
    EXPECT_EQ(t.Replace(static_cast<unsigned short>(':'), static_cast<unsigned short>('-')), 4);
    // Replacing a unit with itself counts as 0, although the text holds four of them.
    EXPECT_EQ(t.Replace(static_cast<unsigned short>('-'), static_cast<unsigned short>('-')), 0);
    EXPECT_EQ(U16(t), u"a--b--c");
}

TEST_F(CVStringTest, ReplaceStopsAtAnEmbeddedZeroUnit) {
    CVString s(W(u"abab"));
    // Raising the length from 4 to 6 leaves the old zero at index 4, so the length now says more
    // than the text up to that zero.
    unsigned short* p = s.GetBufferSetLength(6);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ(p[4], 0);
    // The search covers "abab" only, and its two matches each grow by one unit, giving "accacc".
    EXPECT_EQ(s.Replace(W(u"b"), W(u"cc")), 2);
    EXPECT_EQ(U16(s), u"accacc");
    unsigned short* cut = s.GetBufferSetLength(2);
    EXPECT_EQ(cut, s.GetBuffer(0));
    EXPECT_EQ(U16(s), u"ac");
    s.GetBufferSetLength(0);
    EXPECT_TRUE(s.IsEmpty());
    // Setting the length to 0 keeps a buffer, so an empty string does not always mean a null
    // pointer.
    EXPECT_NE(s.GetBuffer(0), nullptr);
}

TEST_F(CVStringTest, ConcatenationForms) {
    CVString a(W(u"ab"));
    EXPECT_EQ(U16(a + CVString(W(u"c"))), u"abc");
    EXPECT_EQ(U16(a + W(u"d")), u"abd");
    EXPECT_EQ(U16(a + "e"), u"abe");
    EXPECT_EQ(U16(W(u"<") + a), u"<ab");
    EXPECT_EQ(U16("[" + a), u"[ab");
    // The appended text is the string's own buffer, so it must still be readable while that string
    // grows.
    a += a;
    EXPECT_EQ(U16(a), u"abab");
    a += "";
    a += static_cast<const char*>(nullptr);
    EXPECT_EQ(U16(a), u"abab");
    CVString e;
    e += "\xb0\xa1";
    EXPECT_EQ(U16(e), u"\u554a");
}

TEST_F(CVStringTest, CaseAndReverseInPlace) {
    CVString s(W(u"aZ\u00e9!"));
    // Kept to show at the end that all three calls worked in the same buffer.
    const unsigned short* before = s;
    s.MakeUpper();
    EXPECT_EQ(U16(s), u"AZ\u00e9!");
    s.MakeLower();
    EXPECT_EQ(U16(s), u"az\u00e9!");
    s.MakeReverse();
    EXPECT_EQ(U16(s), u"!\u00e9za");
    EXPECT_EQ(static_cast<const unsigned short*>(s), before);
}

TEST_F(CVStringTest, FormatMatchesSnprintf) {
    // Arguments are passed as int, double and text, so each format must use them in that order.
    // Although the format is wide, %s takes a narrow GBK string, which lets snprintf supply the
    // expected text.
    struct Case {
        const char16_t* format;
        int i;
        double d;
        const char* s;
        const char* narrow;
    } cases[] = {
        {u"%d|%.3f|%s", 42, 3.14159, "gbk", "%d|%.3f|%s"},
        {u"%08x-%5.1e-%-4s|", -1, 12345.678, "ab", "%08x-%5.1e-%-4s|"},
        {u"[%+d] %g %s", 7, 0.0001, "", "[%+d] %g %s"},
    };
    for (const Case& c : cases) {
        char expect[512];
        std::snprintf(expect, sizeof expect, c.narrow, c.i, c.d, c.s);
        CVString s;
        s.Format(W(c.format), c.i, c.d, c.s);
        EXPECT_EQ(U16(s), U16(CVString(expect)));
    }
    CVString chinese;
    chinese.Format(W(u"%s=%d"), "\xb0\xa1", 5);
    EXPECT_EQ(U16(chinese), u"\u554a=5");
}

TEST_F(CVStringTest, FormatKeepsOnly511NarrowBytes) {
    std::string longText(600, 'q');
    CVString s(W(u"old"));
    // 2 + 600 = 602 bytes are cut to 511, so the last index is 510.
    s.Format(W(u"ab%s"), longText.c_str());
    EXPECT_EQ(s.GetLength(), 511);
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[510], 'q');
    // A double-byte character cut by the limit converts to nothing.
    std::string gbk(2, 'x');
    for (int i = 0; i < 300; ++i) gbk += "\xb0\xa1";
    // After the two x's 509 bytes are left, enough for 254 pairs and one lone lead byte. That byte
    // yields no unit, so the length is 256.
    s.Format(W(u"%s"), gbk.c_str());
    EXPECT_EQ(s.GetLength(), 2 + 254);
}

// Random operation sequences against std::u16string.
TEST_F(CVStringTest, AgreesWithU16StringUnderRandomOperations) {
    // A fixed seed repeats the same sequence on each run, so the round and step in a failure
    // message lead back to the same state.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1, so n must be above zero; callers add 2 or 3 to the length to keep it so
    // for an empty string.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char16_t alphabet[] = u"ab A\u554a";
    auto randomText = [&] {
        std::u16string t;
        // Texts have 0 to 4 units, drawn from the five in the alphabet and never its closing zero.
        for (int n = pick(5); n > 0; --n) t.push_back(alphabet[pick(5)]);
        return t;
    };
    for (int round = 0; round < 40; ++round) {
        CVString s;
        std::u16string m;
        for (int step = 0; step < 200; ++step) {
            const int len = static_cast<int>(m.size());
            switch (pick(9)) {
                case 0: {
                    std::u16string t = randomText();
                    s += W(t);
                    m += t;
                    break;
                }
                case 1: {
                    // The index runs from -1 to len + 1 and the count from -1 to 2, which reaches
                    // both sides of each clamp.
                    int i = pick(len + 3) - 1, c = pick(4) - 1;
                    int r = s.Delete(i, c);
                    if (len > 0 && c > 0 && i < len) {
                        int at = i < 0 ? 0 : i;
                        int cnt = (i < 0 && c > len) ? len : c;
                        // Cuts the count to what is left: with length 3, index 2 and count 2, one
                        // unit goes.
                        if (cnt > len - at) cnt = len - at;
                        m.erase(size_t(at), size_t(cnt));
                    }
                    EXPECT_EQ(r, static_cast<int>(m.size()));
                    break;
                }
                case 2: {
                    std::u16string t = randomText();
                    int i = pick(len + 3) - 1;
                    int r = s.Insert(i, W(t));
                    // Checked before the empty text, because an empty string answers 0 even when
                    // there is nothing to insert.
                    if (len == 0) {
                        m = t;
                        EXPECT_EQ(r, 0);
                    } else if (t.empty()) {
                        EXPECT_EQ(r, -1);
                    } else {
                        m.insert(size_t(i < 0 ? 0 : (i > len ? len : i)), t);
                        EXPECT_EQ(r, static_cast<int>(m.size()) + 1);
                    }
                    break;
                }
                case 3: {
                    std::u16string from(1, alphabet[pick(5)]), to = randomText();
                    int n = s.Replace(W(from), W(to));
                    int expectN = 0;
                    if (!m.empty()) {
                        // Moving on by the length of the replacement keeps inserted units from
                        // matching again: replacing a with "ab" would otherwise never end. An
                        // empty replacement leaves p in place, where the next unit has moved up.
                        for (size_t p = 0; (p = m.find(from, p)) != std::u16string::npos; p += to.size()) {
                            m.replace(p, from.size(), to);
                            ++expectN;
                        }
                    }
                    EXPECT_EQ(n, expectN);
                    break;
                }
                case 4: {
                    std::u16string t = randomText();
                    int st = pick(len + 2) - 1;
                    size_t f = m.find(t, size_t(st < 0 ? 0 : st));
                    // std::u16string finds an empty text at its very end, CVString does not, so a
                    // start at the length is turned into -1 here.
                    int expect = (m.empty() || st >= len || f == std::u16string::npos) ? -1 : static_cast<int>(f);
                    EXPECT_EQ(s.Find(W(t), st), expect);
                    break;
                }
                case 5: {
                    int first = pick(len + 2) - 1, count = pick(len + 2) - 1;
                    int f = first < 0 ? 0 : first;
                    // Counts of 0 or less are handled first, because -1 turned into size_t would
                    // ask substr for the whole rest.
                    std::u16string expect = (count <= 0 || f >= len) ? u"" : m.substr(size_t(f), size_t(count));
                    EXPECT_EQ(U16(s.Mid(first, count)), expect);
                    break;
                }
                case 6:
                    s.TrimLeft();
                    // A text of nothing but spaces gives npos, and then the full size is erased.
                    m.erase(0, m.find_first_not_of(u' ') == std::u16string::npos ? m.size() : m.find_first_not_of(u' '));
                    break;
                case 7: {
                    size_t e = m.find_last_not_of(u' ');
                    s.TrimRight();
                    m.erase(e == std::u16string::npos ? 0 : e + 1);
                    break;
                }
                case 8: {
                    CVString copy(s);
                    s = copy.Left(pick(len + 2));
                    // The model takes its new length from s, so the comparison below checks that
                    // the units kept are the front ones. The count may exceed the length by one.
                    m = m.substr(0, s.GetLength());
                    break;
                }
            }
            // Stops at the first difference, since later steps would start from texts that no
            // longer match.
            ASSERT_EQ(U16(s), m) << "round " << round << " step " << step;
            ASSERT_EQ(s.GetLength(), static_cast<int>(m.size()));
            if (m.empty()) {
                ASSERT_TRUE(s.IsEmpty());
            }
        }
    }
}
