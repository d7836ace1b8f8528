/*
 * Checks the conversions between GBK, 16-bit units and UTF-8, along with URL encoding, hex parsing
 * and the module path. The tests without the fixture read the raw "MM" and "WM" tables or build an
 * environment with no tables, while the others run against the map that the environment owns.
 * Results are held against three kinds of reference: numbers written in the test, the output of
 * iconv and Python run as child processes, and a slower conversion in two steps that the one-pass
 * converter must match byte for byte. Files handed to a child process are closed before the
 * command starts and removed once its output has been read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "TestText.h"
#include "VCMMap.h"
#include "VMem.h"
#include "VString.h"
#include "VUtil.h"

using namespace zmengine;
using zmtest::U16;
using zmtest::W;

namespace {

class CodePage : public ::testing::Test {
protected:
    // Built afresh for each test and torn down after it, so a test may replace or release a table
    // in the map without touching the next one. It is protected because gtest makes every test
    // body a member of a class derived from the fixture.
    zmtest::EngineEnv env;
};

// Reads a little-endian word byte by byte, so the tables need no alignment and the host's byte
// order does not matter. The shift binds tighter than the OR: bytes 40 81 give 0x40 | 0x8100 =
// 0x8140.
unsigned Get16(const unsigned char* p) { return p[0] | p[1] << 8; }

// Summary of one table. A hole is a value of 0xFFFF, which still takes up a place in the values,
// and last is inclusive.
struct TableShape {
    unsigned sections = 0, values = 0, holes = 0;
    unsigned first = 0, last = 0;
};

// Walks the layout that both tables share: an 8-byte header with the section count at offset 4,
// then four bytes per section (first code, number of codes), then the values of the sections one
// after another. The table needs at least one section, since the last record is found at sections
// - 1, which would wrap at zero.
TableShape Shape(const unsigned char* t) {
    TableShape s;
    s.sections = Get16(t + 4);
    for (unsigned i = 0; i < s.sections; ++i) s.values += Get16(t + 10 + 4 * i);
    const unsigned char* v = t + 8 + 4 * s.sections;
    for (unsigned i = 0; i < s.values; ++i) s.holes += Get16(v + 2 * i) == 0xFFFF;
    s.first = Get16(t + 8);
    // A section starting at 0x4E00 with 3 codes ends at 0x4E02, hence the minus one.
    s.last = Get16(t + 8 + 4 * (s.sections - 1)) + Get16(t + 10 + 4 * (s.sections - 1)) - 1;
    return s;
}

// Every code of the "MM" table's sections, in order.
std::vector<unsigned> GbkCells() {
    std::vector<unsigned> cells;
    const unsigned n = Get16(g_MPData + 4);
    for (unsigned i = 0; i < n; ++i) {
        unsigned first = Get16(g_MPData + 8 + 4 * i), count = Get16(g_MPData + 10 + 4 * i);
        for (unsigned c = first; c < first + count; ++c) cells.push_back(c);
    }
    return cells;
}

// The process id keeps test processes that run side by side off each other's files, and the name
// separates the tests within one process. An empty TMPDIR counts as unset.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// A command that cannot start and one that prints nothing both give an empty string, and the exit
// status is dropped. Callers therefore have to assert on the amount of output before they compare
// it.
std::string ReadCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Converts with code page 0, which stands for GBK here. One unit per input byte is the most that
// can come out, so the buffer cannot run short. The extra element also keeps it non-empty for
// empty input, because a null buffer of size zero asks for a count instead of a conversion.
std::u16string Gbk2Wide(const std::string& gbk) {
    std::vector<unsigned short> out(gbk.size() + 1);
    int n = VUtil_MultiByteToWideChar(0, gbk.data(), static_cast<int>(gbk.size()), out.data(),
                                      static_cast<int>(out.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), size_t(n));
}

// The way back, with room for two bytes per unit, the longest GBK form. Units without a GBK form
// are dropped, so the result may be shorter than the input or empty.
std::string Wide2Gbk(const std::u16string& w) {
    std::vector<char> out(w.size() * 2 + 1);
    W text(w);
    int n = VUtil_WideCharToMultiByte(0, text, static_cast<int>(w.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    return std::string(out.data(), size_t(n));
}

std::u16string Unit(unsigned u) { return std::u16string(1, static_cast<char16_t>(u)); }

}  // namespace

TEST(CodePageTables, GbkToWideTableHasTheExpectedShape) {
    // The size follows from the shape checked below: 8 + 4 * 127 + 2 * 22175 = 44866.
    ASSERT_EQ(g_MPData_size, 44866u);
    EXPECT_EQ(std::memcmp(g_MPData, "MM", 2), 0);
    EXPECT_EQ(Get16(g_MPData + 2), 0x0200u);
    TableShape s = Shape(g_MPData);
    EXPECT_EQ(s.sections, 127u);
    EXPECT_EQ(s.values, 22175u);
    EXPECT_EQ(s.holes, 0u);
    EXPECT_EQ(s.first, 0x8140u);
    EXPECT_EQ(s.last, 0xFEA0u);
}

TEST(CodePageTables, WideToGbkTableHasTheDerivedShape) {
    EXPECT_EQ(std::memcmp(g_WPData, "WM", 2), 0);
    EXPECT_EQ(Get16(g_WPData + 2), 0x0200u);
    TableShape s = Shape(g_WPData);
    EXPECT_EQ(s.first, 0x00A2u);
    EXPECT_EQ(s.last, 0xFFE5u);
    // Ties the size to the section records, holes included, so stray bytes at the end or a wrong
    // count in a section would show here.
    EXPECT_EQ(8 + 4 * s.sections + 2 * s.values, g_WPData_size);
    // 22056 units read back from the "MM" table plus two best-fit cells.
    EXPECT_EQ(s.values - s.holes, 22058u);
    // Of the 22175 cells in the "MM" table, the 119 with trail byte 0x7F convert to a question
    // mark and have no way back, which leaves the 22056 named above.
    EXPECT_EQ(s.sections, 29u);
}

// The index is the section's place in the table, so the 127 sections run from 0 to 126. Codes just
// past the end, before the start or in a gap give -1, not the nearest section.
TEST_F(CodePage, SectionLookupFindsFirstLastAndMiddle) {
    const CVCMMap* map = env.man()->m_pCMMap;
    EXPECT_EQ(map->FindSectionIndex(0x8140, EV_MULTIBYTE_TO_WIDE), 0);
    EXPECT_EQ(map->FindSectionIndex(0xFEA0, EV_MULTIBYTE_TO_WIDE), 126);
    EXPECT_EQ(map->FindSectionIndex(0xFEA1, EV_MULTIBYTE_TO_WIDE), -1);
    EXPECT_EQ(map->FindSectionIndex(0x8100, EV_MULTIBYTE_TO_WIDE), -1);
    EXPECT_EQ(map->FindSectionIndex(0xA140, EV_MULTIBYTE_TO_WIDE), -1);  // between sections
    EXPECT_GE(map->FindSectionIndex(0xB0A1, EV_MULTIBYTE_TO_WIDE), 0);
    // The same code was found a line earlier, so the -1 comes from the direction alone. A map
    // without tables answers in the same way.
    EXPECT_EQ(map->FindSectionIndex(0xB0A1, static_cast<EVConversionType>(3)), -1);
    CVCMMap empty;
    EXPECT_EQ(empty.FindSectionIndex(0xB0A1, EV_MULTIBYTE_TO_WIDE), -1);
}

// The real peer: iconv(1) over every pair of the table, one pair a line.
TEST_F(CodePage, EveryPairGlibcMapsAgreesWithIconv) {
    // Writes each pair on its own line so that line i of iconv's output belongs to cell i, even
    // where iconv yields nothing for the pair.
    const std::vector<unsigned> cells = GbkCells();
    const std::string in = TempPath("zm_gbk_pairs");
    {
        std::ofstream f(in, std::ios::binary);
        for (unsigned c : cells) f << static_cast<char>(c >> 8) << static_cast<char>(c & 0xFF) << '\n';
    }
    // With -c iconv skips what it cannot convert and goes on, where it would otherwise stop at the
    // first such pair. Naming the byte order in UTF-16LE keeps a byte order mark out of the first
    // line.
    const std::string out = ReadCommand("iconv -c -f GBK -t UTF-16LE '" + in + "' 2>/dev/null");
    std::remove(in.c_str());
    // Starts with one empty line so that back() is valid from the first unit on. The newline after
    // the last pair opens one more line, which is why the check below asks for at least as many
    // lines as cells.
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8);
        if (u == u'\n')
            lines.emplace_back();
        else
            lines.back().push_back(u);
    }
    ASSERT_GE(lines.size(), cells.size());

    unsigned agreed = 0, trail7F = 0, from18030 = 0, privateUse = 0, other = 0;
    // Cells that glibc lacks take consecutive units from here on in table order. The counter moves
    // only on an exact match, so one cell out of sequence also sends the private cells after it to
    // other.
    unsigned nextPrivate = 0xE766;
    for (size_t i = 0; i < cells.size(); ++i) {
        const unsigned c = cells[i];
        const std::string pair{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
        const std::u16string ours = Gbk2Wide(pair);
        // Has to stop the test, as ours[0] is read further down.
        ASSERT_EQ(ours.size(), 1u) << std::hex << c;
        // iconv -c drops a bad lead byte and may pass the trail on as ASCII.
        const bool mapped = lines[i].size() == 1 && lines[i][0] >= 0x80;
        // For a mapped pair both directions must agree, so the reverse table is covered in the
        // same pass.
        if (mapped) {
            EXPECT_EQ(ours, lines[i]) << std::hex << c;
            // ...and the reverse table gives the same pair back.
            EXPECT_EQ(Wide2Gbk(ours), pair) << std::hex << c;
            ++agreed;
        } else if ((c & 0xFF) == 0x7F) {
            EXPECT_EQ(ours, u"?");
            ++trail7F;
        } else if (c >= 0xA767 && c <= 0xA770) {
            // The row adds 96 units per lead byte and the column starts at trail 0x40. For 0xA767
            // that is 0xE4C6 + 6 * 96 + 0x27 = 0xE72D.
            EXPECT_EQ(ours[0], 0xE4C6 + (0xA7 - 0xA1) * 96 + (c & 0xFF) - 0x40) << std::hex << c;
            ++from18030;
        } else if (ours[0] == nextPrivate) {
            ++nextPrivate;
            ++privateUse;
        } else {
            ++other;
        }
    }
    // The cells this table defines where glibc's GBK has no pair.
    EXPECT_EQ(agreed, 21791u);
    EXPECT_EQ(trail7F, 119u);
    EXPECT_EQ(from18030, 10u);
    EXPECT_EQ(privateUse, 255u);
    // With no cell left over, the other four counts add up to the whole table: 21791 + 119 + 10 +
    // 255 = 22175.
    EXPECT_EQ(other, 0u);
    // The first cell of the private run. Its 255 units reach from 0xE766 to 0xE864.
    EXPECT_EQ(Gbk2Wide("\xa2\xab"), Unit(0xE766));
}

TEST_F(CodePage, GbkEdgeCases) {
    EXPECT_EQ(Gbk2Wide("\xb0\xa1"), u"\u554a");
    EXPECT_EQ(Wide2Gbk(u"\u554a"), "\xb0\xa1");
    // The single byte 0x80 reads as the euro sign, but the euro sign writes nothing, so this
    // mapping goes one way only.
    EXPECT_EQ(Gbk2Wide("\x80"), u"\u20ac");
    EXPECT_EQ(Wide2Gbk(u"\u20ac"), "");
    // A pair with trail 0x7F has a cell and gives a question mark, while a lone 0xFF gives no unit
    // at all.
    EXPECT_EQ(Gbk2Wide("\x81\x7f"), u"?");
    EXPECT_EQ(Gbk2Wide("\xff"), u"");
    EXPECT_EQ(Gbk2Wide("a\xb0"), u"a");  // lead byte cut by the end
    EXPECT_EQ(Wide2Gbk(u"\u00a2"), "\xa1\xe9");  // best fit
    EXPECT_EQ(Gbk2Wide("\xa1\xe9"), u"\uffe0");
    // Another unit that does not survive the round trip: U+00C0 is written as the pair that reads
    // back as U+00E0, so the accent stays and the capital is lost.
    EXPECT_EQ(Wide2Gbk(u"\u00c0"), "\xa8\xa4");
    EXPECT_EQ(Gbk2Wide("\xa8\xa4"), u"\u00e0");
    EXPECT_EQ(Wide2Gbk(u"\u0100"), "");  // no GBK form
}

// Counting goes by the shape of the bytes and does not ask whether a pair has a cell. 0x81 0x30
// therefore counts as one unit though nothing is written, and a buffer sized by the count may be
// larger than needed.
TEST_F(CodePage, GbkCountingIsAnUpperBoundOfWriting) {
    // Some literals are split because a hex escape takes every hex digit that follows it: written
    // in one piece, "\xffAb" would be a single escape.
    struct Case {
        const char* text;
        int count;
        const char16_t* written;
        int length;  // -1: up to the terminator
    } cases[] = {
        {"ab", 2, u"ab", -1},
        {"\xb0\xa1z", 2, u"\u554az", -1},
        {"\xff" "A" "b", 1, u"b", -1},  // 0xFF takes its follower along
        {"\x81\x30", 1, u"", -1},       // pair outside the table
        {"a\0b", 1, u"a", 3},
        {"A\xff\0B", 1, u"A", 4},       // but never the terminator
        {"A\xff", 1, u"A", 2},           // nor the end
    };
    for (const Case& c : cases) {
        // strlen stops at the first zero, so the cases with a zero inside, or with a length that
        // matters, carry it themselves.
        const int len = c.length >= 0 ? c.length : static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(VUtil_MultiByteToWideChar(0, c.text, len, nullptr, 0), c.count) << c.text;
        EXPECT_EQ(Gbk2Wide(std::string(c.text, size_t(len))), c.written) << c.text;
    }
    EXPECT_EQ(VUtil_MultiByteToWideChar(0, "abc", 0, nullptr, 0), 0);
    // On this side a length of -1 does not mean "up to the terminator". It gives 0, as a length of
    // 0 and a null text do.
    EXPECT_EQ(VUtil_MultiByteToWideChar(0, "abc", -1, nullptr, 0), 0);
    EXPECT_EQ(VUtil_MultiByteToWideChar(0, nullptr, 3, nullptr, 0), 0);
    unsigned short two[2];
    // A full buffer ends the conversion, and the result is the number of units written, here 2 of
    // 4.
    EXPECT_EQ(VUtil_MultiByteToWideChar(0, "abcd", 4, two, 2), 2);
}

// The pair B0 A1 is consumed whole and yields nothing, so its trail byte does not turn up as a
// character. 0x80 still gives the euro sign, which shows that this mapping does not depend on the
// tables.
TEST(CodePageNoTables, OnlyAsciiConvertsBeforeTablesLoad) {
    zmtest::EngineEnv env(false);
    EXPECT_EQ(Gbk2Wide("a\xb0\xa1" "b\x80"), u"ab\u20ac");
    EXPECT_EQ(Wide2Gbk(u"x\u554ay"), "xy");
}

// From UTF-8 the result is the number of input bytes used, not the number of units written.
// Callers may use it as an upper bound for the units.
TEST_F(CodePage, Utf8ConversionIsLaxAndCountsBytes) {
    unsigned short out[8] = {};
    EXPECT_EQ(VUtil_MultiByteToWideChar(65001, "\xf0\x9f\x98\x80", 4, out, 8), 4);
    // F0 9F 98 80 encodes 0x1F600. Only its low 16 bits are kept and no surrogate pair is made, so
    // the next unit stays zero.
    EXPECT_EQ(out[0], 0xF600);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(VUtil_MultiByteToWideChar(65001, "\xe4\xb8\xad" "a", 4, nullptr, 0), 4);
    EXPECT_EQ(VUtil_MultiByteToWideChar(65001, "\x80z", 2, out, 8), 2);  // stray byte passes
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(VUtil_MultiByteToWideChar(65001, "a\xe4\xb8", 3, out, 8), 1);  // cut character
    // Towards UTF-8 the count includes the terminator even when a length is given: two letters
    // make 3. Empty and null text give 0, not 1.
    EXPECT_EQ(VUtil_WideCharToMultiByte(65001, W(u"ab"), 2, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(VUtil_WideCharToMultiByte(65001, W(u""), -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(VUtil_WideCharToMultiByte(65001, nullptr, -1, nullptr, 0, nullptr, nullptr), 0);
    char bytes[8] = {};
    // 0xE9 takes two bytes, the lone surrogate 0xD83D three and the terminator one, which makes 6.
    EXPECT_EQ(VUtil_WideCharToMultiByte(65001, W(std::vector<unsigned short>{0xE9, 0xD83D}), -1, bytes, 8, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(bytes), "\xc3\xa9\xed\xa0\xbd");  // each unit by itself
}

// Takes one text through the whole chain, UTF-8 to GBK to 16-bit units and back to UTF-8, with
// iconv as the judge of the middle step.
TEST_F(CodePage, MixedChineseCorpusRoundTripsAndMatchesIconv) {
    const std::string utf8 =
        "\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82\xe6\xb5\xb7\xe6\xb7\x80\xe5\x8c\xba "
        "Zhongguancun 27\xe5\x8f\xb7\xef\xbc\x8c\xe9\xa4\x90\xe5\x8e\x85\xe3\x80\x81"
        "\xe5\x85\xac\xe4\xba\xa4\xe7\xab\x99 (A-B) \xc2\xb7 \xe2\x80\x94 100%";
    const std::string in = TempPath("zm_corpus");
    {
        std::ofstream f(in, std::ios::binary);
        f << utf8;
    }
    const std::string peer = ReadCommand("iconv -f UTF-8 -t GBK '" + in + "'");
    std::remove(in.c_str());
    ASSERT_FALSE(peer.empty());

    unsigned outCount = 0;
    char* gbk = Utf8ToAnsic(utf8.data(), static_cast<unsigned>(utf8.size()), outCount);
    ASSERT_NE(gbk, nullptr);
    EXPECT_EQ(std::string(gbk), peer);
    // The count includes the terminator, and the array's own count word has to say the same.
    EXPECT_EQ(outCount, peer.size() + 1);
    EXPECT_EQ(V_ArrayCount(gbk), peer.size() + 1);
    EXPECT_EQ(gbk[peer.size()], 0);

    // Back: GBK into the engine string, out as UTF-8.
    CVString wide(gbk);
    // The returned pointer is to the text, which has a 4-byte count word ahead of it, so freeing
    // the block directly means stepping back to its start. The wide string is already built and
    // gbk is not used again.
    CVMem::Deallocate(gbk - 4);
    const int n = VUtil_WideCharToMultiByte(65001, wide, wide.GetLength(), nullptr, 0, nullptr, nullptr);
    // n already includes the terminator, so back.data() can be read as a C string below.
    std::vector<char> back(size_t(n), 0);
    VUtil_WideCharToMultiByte(65001, wide, wide.GetLength(), back.data(), n, nullptr, nullptr);
    EXPECT_EQ(std::string(back.data()), utf8);
}

// Empty input still returns a block, holding nothing but the terminator, so the caller has
// something to free. Starting outCount at 99 proves that it is written.
TEST_F(CodePage, Utf8ToAnsicOfEmptyInput) {
    unsigned outCount = 99;
    char* gbk = Utf8ToAnsic("", 0, outCount);
    ASSERT_NE(gbk, nullptr);
    EXPECT_EQ(outCount, 1u);
    EXPECT_EQ(gbk[0], 0);
    V_Delete(gbk);
}

namespace {

// The conversion the one-pass converter replaced: the whole text to 16-bit
// units, then the units to GBK, each unit looked up by section search.
std::string ByUnits(const std::string& in) {
    const int length = static_cast<int>(in.size());
    // The count is in bytes and so may exceed the number of units: E5 95 8A counts 3 for a single
    // unit.
    const int u = VUtil_MultiByteToWideChar(65001, in.data(), length, nullptr, 0);
    // Zeroed because the whole length u is handed on below, and the places past the last real unit
    // must not hold garbage.
    std::vector<unsigned short> units(size_t(u) + 1, 0);
    VUtil_MultiByteToWideChar(65001, in.data(), length, units.data(), u + 1);
    const int n = VUtil_WideCharToMultiByte(0, units.data(), u, nullptr, 0, nullptr, nullptr);
    std::vector<char> out(size_t(n) + 1, 0);
    VUtil_WideCharToMultiByte(0, units.data(), u, out.data(), n + 1, nullptr, nullptr);
    return std::string(out.data(), size_t(n));
}

::testing::AssertionResult SameAsByUnits(const std::string& in) {
    const std::string want = ByUnits(in);
    unsigned outCount = 0;
    char* gbk = Utf8ToAnsic(in.data(), static_cast<unsigned>(in.size()), outCount);
    if (!gbk) return ::testing::AssertionFailure() << "no text";
    // Guards against a count of zero, where outCount - 1 would wrap to a huge length.
    const std::string got(gbk, outCount ? outCount - 1 : 0);
    // The block holds exactly the text, its terminator and the count word.
    const bool same = got == want && outCount == want.size() + 1 && V_ArrayCount(gbk) == outCount &&
                      gbk[want.size()] == 0 && CVMem::BlockSize(gbk - 4) == outCount + 8;
    // Freed only after the last look at the block, and got is a copy that the message can still
    // use. In the condition above, the length checks come before the read of the terminator, which
    // keeps that read inside the block.
    V_Delete(gbk);
    if (same) return ::testing::AssertionSuccess();
    std::ostringstream m;
    m << "input";
    // Prints at most 48 bytes, since some inputs run to nearly 200,000. The unsigned char stops
    // bytes from 0x80 up from being sign-extended in the hex output.
    for (unsigned char c : in.substr(0, 48)) m << ' ' << std::hex << unsigned(c);
    m << " (" << std::dec << in.size() << " bytes): " << got.size() << " bytes, by units " << want.size();
    return ::testing::AssertionFailure() << m.str();
}

// Code point cp in len bytes of the lax form (longer forms than needed too).
std::string LaxUtf8(unsigned cp, int len) {
    // Indexed by length. The first two entries are fillers, as a length of 1 has no marker bits.
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    std::string out(size_t(len), 0);
    // Fills from the back, six bits at a time, and leaves the top bits for the lead byte. 0x20AC
    // in 3 bytes gives AC, then 82, and the remaining 2 makes the lead E2. A cp too large for len
    // would spill into the marker bits, so callers cut it down first.
    for (int k = len - 1; k > 0; --k, cp >>= 6) out[size_t(k)] = static_cast<char>(0x80 | (cp & 0x3F));
    out[0] = static_cast<char>(len == 1 ? cp : kLead[len] | cp);
    return out;
}

// Begins at 1, so the text has no zero byte. Surrogates are included as three-byte forms of their
// own. The whole comes to 127 + 2 * 1920 + 3 * 63488 = 194431 bytes.
std::string AllUnits() {
    std::string all;
    for (unsigned u = 1; u < 0x10000; ++u) all += LaxUtf8(u, u < 0x80 ? 1 : u < 0x800 ? 2 : 3);
    return all;
}

}  // namespace

TEST_F(CodePage, OnePassConversionMatchesUnitByUnitOnEveryUnit) {
    const std::string all = AllUnits();
    EXPECT_TRUE(SameAsByUnits(all));
    // Cut into pieces: characters cut at either end of a piece.
    std::mt19937 rng(41);
    for (size_t at = 0; at < all.size();) {
        // Pieces are measured in bytes, not characters, so one may end inside a character and the
        // next begin with its leftover continuation bytes.
        const size_t len = std::uniform_int_distribution<size_t>(1, 40)(rng);
        ASSERT_TRUE(SameAsByUnits(all.substr(at, len)));
        at += len;
    }
    // Longer forms than needed, whose low 16 bits are what counts.
    for (unsigned low : {0x0041u, 0x00A2u, 0x554Au, 0x20ACu, 0xFFE5u, 0xD83Du, 0x0000u})
        for (unsigned high : {0x0u, 0x1u, 0x10u, 0x3FFu})
            for (int len = 2; len <= 6; ++len) {
                // Cuts the value to the bits that the length can carry: 11 for two bytes, then 16,
                // 21, 26 and 31 for three to six. With high 0x10 and low 0x41, three bytes keep
                // only 0x41 and four keep 0x100041.
                const unsigned cp = (high << 16 | low) & ((1u << (len == 2 ? 11 : 5 * len + 1)) - 1);
                // The text around the odd form shows whether both converters resume at the same
                // byte after it.
                ASSERT_TRUE(SameAsByUnits("a" + LaxUtf8(cp, len) + "\xe5\x95\x8a" "b")) << std::hex << cp;
            }
}

TEST_F(CodePage, OnePassConversionMatchesUnitByUnitOnBrokenText) {
    // A zero byte, a high byte or a cut character at each place of a text
    // longer than one 8-byte step.
    const std::string plain = "abcdefghijklmnopqr";
    for (size_t at = 0; at < plain.size(); ++at)
        // A stray 0xB0 stands for U+00B0, two bytes in GBK.
        for (const char* odd : {"\x00", "\x80", "\xb0", "\xc3", "\xe5\x95", "\xe5\x95\x8a", "\xff", "\xc0\x80"}) {
            std::string text = plain;
            // strlen gives 0 for the zero byte, so the minimum of 1 is what puts a real zero into
            // the text.
            text.replace(at, 1, std::string(odd, std::max<size_t>(1, std::strlen(odd))));
            ASSERT_TRUE(SameAsByUnits(text)) << at;
            // Ends the text right after the first odd byte, so a lead byte also gets tested as the
            // very last one.
            ASSERT_TRUE(SameAsByUnits(text.substr(0, at + 1))) << at;
        }
    // 64 input bytes become 128 in GBK, so output that outgrows its input is covered too.
    EXPECT_TRUE(SameAsByUnits(std::string(64, '\xb0')));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> kind(0, 5), byte(0, 255), length(0, 48);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int n = length(rng); n > 0; --n) {
            switch (kind(rng)) {
                case 0: text += static_cast<char>('a' + byte(rng) % 26); break;
                case 1: text += static_cast<char>(0x80 + byte(rng) % 0x40); break;  // stray continuation
                case 2: text += static_cast<char>(0xC0 + byte(rng) % 0x40); break;  // any lead
                // Reaches from 0x4E00 to 0x4E00 + 255 * 80 = 0x9DB0, which stays within the
                // three-byte range.
                case 3: text += LaxUtf8(0x4E00 + unsigned(byte(rng)) * 80, 3); break;
                // A zero turns up in only 8 of 256 draws of this kind, which leaves most texts
                // long enough to mix the other kinds.
                case 4: text += byte(rng) < 8 ? '\0' : '"'; break;
                default: text += static_cast<char>(byte(rng)); break;
            }
        }
        ASSERT_TRUE(SameAsByUnits(text)) << round;
    }
}

// Builds a small table by hand so that the one-pass converter is tested on shapes the built-in
// table may not have. The rule is agreement with the section search, whichever of two overlapping
// sections that search picks.
TEST_F(CodePage, OnePassConversionFollowsAnyLoadedTable) {
    // Sections out of order and overlapping are read as the section search
    // reads them; cells below 0x80, in 0x80..0xFF and holes as the writer
    // treats them.
    const unsigned sections[][2] = {{0x00A0, 1}, {0x4E00, 3}, {0x0100, 2}, {0x4E01, 3}, {0xFF00, 1}};
    // Handed out to the sections in the order listed, 1 + 3 + 2 + 3 + 1 = 10 values. U+4E01 thus
    // has two cells, a hole in the second section and 0xA3B3 in the fourth.
    const unsigned values[] = {0xA1B0, 0x0041, 0xFFFF, 0x00C8, 0xB0A1, 0xA2B2, 0xA3B3, 0xA4B4, 0x3412, 0xC5C5};
    // The header that Shape reads: the tag, the word 0x0200 and the section count 5, low byte
    // first, with two zero bytes to fill up to 8.
    std::vector<unsigned char> table = {'W', 'M', 0x00, 0x02, 5, 0, 0, 0};
    auto put16 = [&](unsigned v) {
        table.push_back(static_cast<unsigned char>(v & 0xFF));
        table.push_back(static_cast<unsigned char>(v >> 8));
    };
    for (const auto& s : sections) put16(s[0]), put16(s[1]);
    for (unsigned v : values) put16(v);
    CVCMMap* map = env.man()->m_pCMMap;
    map->InitializeMapData(reinterpret_cast<const char*>(table.data()), EV_WIDE_TO_MULTIBYTE);
    std::string text = "x";
    for (unsigned u : {0x00A0u, 0x0100u, 0x0101u, 0x4DFFu, 0x4E00u, 0x4E01u, 0x4E02u, 0x4E03u, 0x4E04u, 0xFF00u})
        text += LaxUtf8(u, u < 0x800 ? 2 : 3) + "y";
    EXPECT_TRUE(SameAsByUnits(text));
    unsigned outCount = 0;
    char* gbk = Utf8ToAnsic(text.data(), static_cast<unsigned>(text.size()), outCount);
    ASSERT_NE(gbk, nullptr);
    // The x, the ten y and the terminator make 12, so anything above that came through the table.
    EXPECT_GT(outCount, 12u);  // the table was used at all
    V_Delete(gbk);
    // The lookup cells belong to the table and must go with it. The last comparison then runs both
    // converters without a wide-to-GBK table.
    map->ReleaseData(EV_WIDE_TO_MULTIBYTE);
    EXPECT_EQ(map->m_pWMCells, nullptr);
    EXPECT_TRUE(SameAsByUnits(text));
}

// Repeats the comparison where neither table was loaded, so the one-pass converter must drop the
// same units as the two-step one.
TEST(CodePageNoTables, OnePassConversionKeepsOnlyAscii) {
    zmtest::EngineEnv env(false);
    EXPECT_TRUE(SameAsByUnits("a\xe5\x95\x8a" "b\xc2\xa2" "c"));
    EXPECT_TRUE(SameAsByUnits(AllUnits()));
}

// The expected text comes from Python's quote. The inputs leave out the punctuation on which the
// two differ, which the next test covers.
TEST_F(CodePage, UrlEncodeAgreesWithPythonQuote) {
    const std::vector<std::u16string> inputs = {
        u"abcXYZ019",
        u"a b",
        u"\u4e2d",
        u"\u4e2d\u6587 1+1=2?&",
        u"/path/to/x y@host:80#frag",
        u"\u00e9t\u00e9 100%",
    };
    const std::string in = TempPath("zm_url");
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& s : inputs) {
            CVString c{W(s)};
            int n = VUtil_WideCharToMultiByte(65001, c, c.GetLength(), nullptr, 0, nullptr, nullptr);
            // At least one zero byte, so that b.data() stays a valid empty string when the count
            // is 0.
            std::vector<char> b(size_t(n > 0 ? n : 1), 0);
            VUtil_WideCharToMultiByte(65001, c, c.GetLength(), b.data(), n, nullptr, nullptr);
            f << b.data() << '\n';
        }
    }
    // Each input is one line, and [:-1] drops the empty piece after the last newline. An empty
    // safe set makes Python encode the slash too, as the engine does.
    const std::string py = ReadCommand(
        "/usr/bin/python3 -c \"import sys,urllib.parse\n"
        "for l in open(sys.argv[1],encoding='utf-8').read().split('\\n')[:-1]: print(urllib.parse.quote(l, safe=''))\" '" +
        in + "'");
    std::remove(in.c_str());
    std::istringstream lines(py);
    for (const auto& s : inputs) {
        std::string expect;
        // Also catches a Python that did not run, since its empty output fails on the first line.
        ASSERT_TRUE(std::getline(lines, expect));
        EXPECT_EQ(U16(UrlEncode(CVString(W(s)))), U16(CVString(expect.c_str()))) << expect;
    }
}

TEST_F(CodePage, UrlEncodeRulesPythonDoesNotShare) {
    // Python leaves _.-~ alone; the engine encodes every non-alphanumeric.
    EXPECT_EQ(U16(UrlEncode(CVString(W(u"a_b.c-d~")))), u"a%5Fb%2Ec%2Dd%7E");
    // A letter right after a multi-byte character is sent encoded too.
    EXPECT_EQ(U16(UrlEncode(CVString(W(u"\u4e2db")))), u"%E4%B8%AD%62");
    // Next to the case above this shows that the rule depends on the letter: b becomes %62 while A
    // stays as it is.
    EXPECT_EQ(U16(UrlEncode(CVString(W(u"\u4e2dA")))), u"%E4%B8%ADA");
    EXPECT_TRUE(UrlEncode(CVString()).IsEmpty());
}

// A failure gives -1, but so does "ffffffff", whose 32 bits are all set, so the result alone
// cannot tell the two apart. Empty text is 0, not a failure. A 0x prefix or a trailing space makes
// the whole text fail.
TEST(Hex2Int, ParsesHexDigitsOnly) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"1f", 31}, {"1F", 31}, {"", 0}, {"0x1f", -1}, {"ffffffff", -1}, {"7fffffff", 0x7fffffff}, {"12 ", -1}};
    for (const Case& c : cases) EXPECT_EQ(Hex2Int(c.text), c.value) << c.text;
}

TEST(CVUtil, ModuleFileNameComesFromTheJavaSideWithASlash) {
    zmtest::EngineEnv env;
    CVUtil::SetModuleDirSource([] { return CVString("/data/app/lib"); });
    unsigned short buffer[512] = {};
    // Thirteen characters plus the added slash. The result is the full length even when the buffer
    // is too small, so a caller can detect the cut by comparing it with the size.
    EXPECT_EQ(CVUtil::GetModuleFileName(buffer, 512), 14u);
    EXPECT_EQ(U16(buffer), u"/data/app/lib/");
    unsigned short small[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(CVUtil::GetModuleFileName(small, 5), 14u);
    // Five places hold four characters and the terminator, so a cut path still ends properly.
    EXPECT_EQ(U16(small), u"/dat");
    // The source is static and would outlive this test, so it is taken out again. Without one the
    // directory is empty and only the slash remains.
    CVUtil::SetModuleDirSource(nullptr);
    EXPECT_EQ(CVUtil::GetModuleFileName(buffer, 512), 1u);
    EXPECT_EQ(U16(buffer), u"/");
    EXPECT_EQ(CVUtil::GetLastErrorNumber(), 0u);
    EXPECT_EQ(CVUtil::SetLastErrorNumber(7), 7u);
    EXPECT_TRUE(CVUtil::GetLastErrorInfo().IsEmpty());
}
