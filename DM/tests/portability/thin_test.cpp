// The thin helper layer: its UTF-8 codec against Python's strict codec
// (with this codec's departures marked), the byte-string bounds, the TBL
// errno table, the files and the 0xFD switch as the charset layer sees it.
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "TIO.h"
#include "TLang.h"
#include "io_test_util.hpp"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Only the pointer type changes, so PLang_UChar has to be a 16-bit unit like char16_t for the
// literals to read correctly.
const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// Gives two digits per byte, so 0xC3 becomes "c3". The loop variable is unsigned because a
// negative char would index before the digit table.
std::string hex(const std::string &bytes)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Python's strict UTF-8 decoding of the bytes as space-separated code
// points, or "ERR".
std::string pythonDecode(const std::string &bytes)
{
    // The bytes travel as a hexadecimal argument, so no quote or control character among them can
    // disturb the shell command.
    std::string cmd = std::string("/usr/bin/python3 -c \"import sys\ntry: print(' '.join('%x' % ord(c) for c in "
                           "bytes.fromhex(sys.argv[1]).decode('utf-8')))\nexcept UnicodeDecodeError: print('ERR')\" " +
                           hex(bytes));
    std::string out = iotest::capture(cmd);
    // print ends its line with a newline, which would spoil the comparison. The empty check comes
    // first because back() needs at least one character.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Decodes and prints the units in the same form as pythonDecode. The status is 0 even when
// decoding ends early, so the early end has to be worked out from the count.
std::string ourDecode(const std::string &bytes, bool *stopped)
{
    PLang_UChar *out = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(0u, TLang_UString_createUStringFromCharset(bytes.c_str(), PLANG_TO_END, 0, &out, &count));
    std::string text;
    for (uint32_t i = 0; out[i] != 0; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%x", i ? " " : "", out[i]);
        text += buf;
    }
    // Every unit decoded, so a shorter count means the decode stopped.
    uint32_t expected = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), one per expected unit. The
    // returned count includes the terminator, hence the + 1: "AB" gives 3 and is complete, while
    // "x\xC3" expects 3 but gets 2 and has stopped.
    for (size_t i = 0; i < bytes.size(); ++i)
        expected += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    *stopped = count != expected + 1;
    free(out);
    return text;
}

TEST(TLangUtf8, DecodesLikePythonExceptForTheMarkedForms)
{
    // python: what Python's strict decoder gives when it differs from ours
    // (null: the same); a stopped decode keeps the units before the stop.
    struct Case {
        const char *bytes, *ours;
        bool stops;
        const char *python;
    } cases[] = {
        {"AB", "41 42", false, nullptr},
        {"\x7F", "7f", false, nullptr},
        {"\xC3\xA9t\xC3\xA9", "e9 74 e9", false, nullptr},
        {"\xE2\x82\xAC", "20ac", false, nullptr},
        {"\xEF\xBF\xBF", "ffff", false, nullptr},
        {"\xC0\xAF", "", true, "ERR"},                    // overlong two-byte lead
        {"\xE0\x80\xAF", "", true, "ERR"},                // overlong three-byte form
        {"x\xC3", "78", true, "ERR"},                      // truncated
        {"\xC3(", "", true, "ERR"},                        // bad continuation
        {"\xED\xA0\x80", "d800", false, "ERR"},            // departure: surrogate kept as one unit
        {"a\xF0\x9F\x98\x80z", "61", true, "61 1f600 7a"}, // departure: above 0xFFFF ends the decode
        {"\xF8\x88\x80\x80\x80", "", true, "ERR"},         // five-byte form read, above 0xFFFF
        {"\xFC\x84\x80\x80\x80\x80", "", true, "ERR"},
    };
    for (const Case &c : cases) {
        // Names the input bytes in any failure, including one raised inside ourDecode.
        SCOPED_TRACE(hex(c.bytes));
        bool stopped = false;
        EXPECT_EQ(c.ours, ourDecode(c.bytes, &stopped));
        EXPECT_EQ(c.stops, stopped);
        // Checking Python as well keeps the marked differences honest: a row fails if its stated
        // Python result is wrong.
        EXPECT_EQ(c.python != nullptr ? c.python : c.ours, pythonDecode(c.bytes));
    }
}

// Success returns the number of bytes in the sequence and 21 reports failure, so a caller must
// tell 21 apart from the lengths 1 to 6.
TEST(TLangUtf8, SequenceLengthsOfTheLongForms)
{
    uint32_t cp = 0;
    EXPECT_EQ(5, _utf8_to_ucs4(&cp, reinterpret_cast<const uint8_t *>("\xF8\x88\x80\x80\x80"), 5));
    // The second byte contributes 0x08 shifted left by 18 bits, which is 0x200000, the first value
    // that needs five bytes.
    EXPECT_EQ(0x200000u, cp);
    EXPECT_EQ(6, _utf8_to_ucs4(&cp, reinterpret_cast<const uint8_t *>("\xFD\xBF\xBF\xBF\xBF\xBF"), 6));
    EXPECT_EQ(0x7FFFFFFFu, cp);
    // The lead announces six bytes but only three are offered, so the decoder refuses. 0xFE below
    // is no lead byte at all.
    EXPECT_EQ(21, _utf8_to_ucs4(&cp, reinterpret_cast<const uint8_t *>("\xFC\x84\x80"), 3));
    EXPECT_EQ(21, _utf8_to_ucs4(&cp, reinterpret_cast<const uint8_t *>("\xFE"), 1));
    uint8_t out[6];
    // The values lie at the edges where the length changes: 0x7FF still takes two bytes and 0x800
    // takes three. Each is encoded and decoded back.
    const uint32_t points[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000};
    const int32_t lengths[] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 6};
    for (size_t i = 0; i < sizeof points / sizeof points[0]; ++i) {
        EXPECT_EQ(lengths[i], _ucs4_to_utf8(out, points[i]));
        // All six bytes are offered, so the returned length must come from the lead byte, not from
        // the room; leftovers of earlier rounds are ignored.
        EXPECT_EQ(lengths[i], _utf8_to_ucs4(&cp, out, 6));
        EXPECT_EQ(points[i], cp);
    }
    // The value needs a 32nd bit, one more than the six-byte form can carry.
    EXPECT_EQ(21, _ucs4_to_utf8(nullptr, 0x80000000u));
}

TEST(TLangUtf8, EncodesWithTheTerminatorCounted)
{
    char *bytes = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(0u, TLang_UString_getBytes(U(u"AB"), PLANG_TO_END, 0, &bytes, &count));
    // Two letters and the terminator make 3.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0, memcmp(bytes, "AB\0", 3));
    free(bytes);
    bytes = nullptr;
    EXPECT_EQ(0u, TLang_UString_getBytes(U(u"\u00e9\u20ac"), PLANG_TO_END, 0, &bytes, &count));
    EXPECT_STREQ("\xC3\xA9\xE2\x82\xAC", bytes);
    free(bytes);
    bytes = nullptr;
    // A lone surrogate cannot be encoded, although the decoder accepts one. The failed call still
    // hands over a block, which the caller must free.
    EXPECT_EQ(21u, TLang_UString_getBytes(U(u"a\xD800"), PLANG_TO_END, 0, &bytes, &count));
    EXPECT_STREQ("a", bytes); // what was converted stays
    free(bytes);
    bytes = nullptr;
    // An unsupported charset number returns 0 with no bytes, so the status alone does not prove
    // that there is a result.
    EXPECT_EQ(0u, TLang_UString_getBytes(U(u"AB"), PLANG_TO_END, 5, &bytes, &count));
    EXPECT_EQ(nullptr, bytes);

    PLang_UChar *units = nullptr;
    EXPECT_EQ(0u, TLang_UString_createUStringFromCharset("abcdefghijklmnopqrst", PLANG_TO_END, 0, &units, &count));
    // Twenty letters plus the terminator.
    EXPECT_EQ(21u, count);
    free(units);
    // A null source is an error, unlike the early stops above, which return 0.
    EXPECT_EQ(1u, TLang_UString_createUStringFromCharset(nullptr, PLANG_TO_END, 0, &units, &count));
}

TEST(TLangStrings, StrncpyWritesAtMostN)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    TLang_strncpy(buf, "abcdef", 3);
    EXPECT_EQ(0, memcmp(buf, "abc#####", 8)); // byte n untouched
    memset(buf, '#', sizeof buf);
    TLang_strncpy(buf, "ab", 5);
    // A source shorter than n is padded with zeros up to n, and the bytes after that keep their
    // '#'.
    EXPECT_EQ(0, memcmp(buf, "ab\0\0\0###", 8));
    memset(buf, '#', sizeof buf);
    // Here n limits the characters taken from the source; the terminator is written in addition to
    // them.
    TLang_strncat(strcpy(buf, "ab"), "cdef", 2);
    EXPECT_STREQ("abcd", buf);
}

TEST(TLangStrings, ComparesSearchesAndReadsNumbers)
{
    EXPECT_EQ(0, TLang_stricmp("HeLLo", "hello"));
    // Letters are matched without case, but the result uses the raw bytes: 72 - 106 = -34, where
    // lowered letters would give -2.
    EXPECT_EQ('H' - 'j', TLang_stricmp("H", "j")); // difference of the bytes as given
    EXPECT_EQ(0, TLang_strnicmp("abcX", "ABCy", 3));
    EXPECT_GT(0, TLang_strncmp("abc", "abd", 5));
    EXPECT_EQ(0, TLang_strncmp("abc", "abd", 2));
    const char *s = "a/b/c";
    EXPECT_EQ(s + 1, TLang_strchr(s, '/'));
    // The terminator counts as part of the string, so searching for 0 finds the end.
    // TLang_indexofChar follows the same rule and returns the length, 5.
    EXPECT_EQ(s + 5, TLang_strchr(s, 0));
    EXPECT_EQ(s + 3, TLang_strrchr(s, '/'));
    EXPECT_EQ(nullptr, TLang_strrchr(s, 'z'));
    EXPECT_EQ(s, TLang_strstr(s, ""));
    EXPECT_EQ(s + 2, TLang_strstr(s, "b/c"));
    EXPECT_EQ(nullptr, TLang_strstr(s, "c/"));
    EXPECT_EQ(5, TLang_indexofChar(s, 0));
    EXPECT_EQ(-1, TLang_indexofChar(s, 'q'));
    EXPECT_EQ(-12, TLang_atoi("-12x"));
    EXPECT_EQ(0, TLang_atoi("+"));
    // Leading white space is not skipped as the standard atoi would do, so " 5" reads as 0.
    EXPECT_EQ(0, TLang_atoi(" 5"));
    EXPECT_EQ(nullptr, TLang_strdup(nullptr));
}

TEST(TLangWide, IndexAndSubstring)
{
    int32_t index = -1;
    // The search starts at 2 and so passes over the 'b' at index 1.
    EXPECT_EQ(0, TLang_indexOfwChar(U(u"abcb"), 2, 'b', &index));
    EXPECT_EQ(3, index);
    EXPECT_EQ(5, TLang_indexOfwChar(U(u"abc"), 1, 'z', &index));
    // A failed search leaves the index from the previous call untouched, so the status must be
    // checked first.
    EXPECT_EQ(3, index);
    EXPECT_EQ(2, TLang_indexOfwChar(nullptr, 0, 'a', nullptr));
    PLang_UChar *sub = nullptr;
    int32_t len = 0;
    // The third argument is the last index, included, and not a length: 1 to 3 gives "ell". That
    // is why 3 to 2 is refused below, although two characters from index 3 would exist.
    EXPECT_EQ(0, TLang_wSubstring(U(u"hello"), 1, 3, &sub, &len));
    EXPECT_EQ(3, len);
    EXPECT_EQ(1, TLang_wStringEquals(sub, U(u"ell")));
    free(sub);
    sub = nullptr;
    // A last index of -1 means up to the end of the string.
    EXPECT_EQ(0, TLang_wSubstring(U(u"hello"), 2, -1, &sub, &len));
    EXPECT_EQ(1, TLang_wStringEquals(sub, U(u"llo")));
    free(sub);
    sub = nullptr;
    EXPECT_EQ(6, TLang_wSubstring(U(u"hello"), 3, 2, &sub, &len));
    EXPECT_EQ(6, TLang_wSubstring(U(u"hello"), 0, 9, &sub, &len));
    EXPECT_EQ(0, TLang_wSubstring(U(u""), 0, 0, &sub, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, TLang_wStringEquals(U(u"a"), nullptr));
}

// Several errno values share one code, and values without an entry of their own, such as 99 or -2,
// come out as 1.
TEST(TIOErrors, MapsErrnoToTblCodes)
{
    const struct {
        int32_t err, code;
    } table[] = {{0, 0},        {-1, 13},      {EPERM, 13},  {ENOENT, 17},  {ESRCH, 1},         {EBADF, 14},
                 {ENOMEM, 7},   {EACCES, 13},  {EBUSY, 19},  {EEXIST, 16},  {EFBIG, 14},        {ENOSPC, 18},
                 {ENAMETOOLONG, 15}, {ENOTEMPTY, 20}, {ELOOP, 13}, {EAGAIN, 1}, {ENOSYS, 1},     {99, 1},
                 {-2, 1},       {41, 1}};
    for (const auto &row : table) {
        EXPECT_EQ(row.code, TBL_mapPlatformErrToTBL(row.err)) << row.err;
        // Each mapping also stores its code in the global, and mapping 0 clears it.
        EXPECT_EQ(row.code, g_IO_File_Error);
    }
}

TEST(TIOFiles, ReadsWritesSeeksAndTruncates)
{
    iotest::TempDir dir;
    std::string path = dir / "pkg.bin";
    // The pattern runs through all byte values, zeros included, and repeats every 256 bytes, so
    // text handling or most misplaced pieces would show in the comparison.
    std::string data(3000, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    TIO_File *f = TIO_fopen(path.c_str(), TIO_MODE_WRITE);
    ASSERT_NE(nullptr, f);
    // Writing returns the number of items, 1000 of three bytes each, while TIO_fread below returns
    // bytes.
    EXPECT_EQ(1000u, TIO_fwrite(data.data(), 3, 1000, f));
    EXPECT_EQ(3, TIO_fprintf(f, "%d", 123));
    // A zero move from the current position returns the position itself: 3000 bytes plus the three
    // digits. A SEEK_SET call returns 0 instead, as seen below.
    EXPECT_EQ(3003, TIO_fseek(f, 0, SEEK_CUR));
    TIO_fclose(f);

    f = TIO_fopen(path.c_str(), 2);
    std::string back(4000, 0);
    EXPECT_EQ(3003u, TIO_fread(&back[0], 4, 1000, f)); // bytes, across the bounce pieces
    EXPECT_EQ(data, back.substr(0, 3000));
    EXPECT_EQ("123", back.substr(3000, 3));
    EXPECT_EQ(0, TIO_fseek(f, 10, SEEK_SET));
    EXPECT_EQ(10, TIO_fseek(f, 0, SEEK_CUR));
    TIO_fclose(f);

    TIO_FileInfo info{};
    EXPECT_EQ(0, TIO_GET_INFO_Ex(path.c_str(), &info));
    EXPECT_EQ(3003u, info.size);
    // The copy takes its target first, whereas TIO_frename takes the source first.
    EXPECT_EQ(0, TIO_fcopy((dir / "copy").c_str(), path.c_str()));
    EXPECT_EQ(iotest::readFile(path), iotest::readFile(dir / "copy"));
    EXPECT_EQ(0, TIO_FILE_TRUNCATE(path.c_str(), 0));
    EXPECT_EQ(0, TIO_GET_INFO(nullptr, path.c_str(), &info));
    EXPECT_EQ(0u, info.size);
    EXPECT_EQ(0, TIO_frename(path.c_str(), (dir / "moved").c_str()));
    EXPECT_EQ(1, TIO_fcheck(path.c_str()));
    // The old name is gone after the rename, which gives the code that ENOENT maps to.
    EXPECT_EQ(17, TIO_GET_INFO(nullptr, path.c_str(), &info));
    EXPECT_EQ(0, TIO_fremove((dir / "moved").c_str()));
    EXPECT_FALSE(iotest::exists(dir / "moved"));

    // Cleared first so that the code read afterwards comes from this failed open.
    g_IO_File_Error = 0;
    EXPECT_EQ(nullptr, TIO_fopen((dir / "no/such").c_str(), 2));
    // A failed open reports 13 even though the directory is missing; it does not give the 17 seen
    // for a missing path above.
    EXPECT_EQ(13, g_IO_File_Error);
    EXPECT_EQ(0u, TIO_fread(&back[0], 1, 1, nullptr));
}

// The charset layer and the switches are process-wide state, so each test starts the layer and
// puts it back afterwards.
class TLangSwitch : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without an initialised charset
    // layer.
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override
    {
        set_utf8_ignore_certain_invalid_char(0);
        PLang_Charset_uninitCharset();
    }
};

TEST_F(TLangSwitch, CharsetLayerPassesFdOnlyWhileOn)
{
    PLang_UChar *units = nullptr;
    uint32_t n = 0;
    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    EXPECT_NE(0u, PLang_UString_createUStringFromCharset("a\xFD" "b", PLANG_TO_END, PLANG_CHARSET_UTF8, &units, &n));
    free(units);
    units = nullptr;
    char *bytes = nullptr;
    // With the switch off, U+00FD is an ordinary character and takes its two-byte form.
    ASSERT_EQ(0u, PLang_UString_getBytes(U(u"\u00fd"), PLANG_TO_END, PLANG_CHARSET_UTF8, &bytes, &n));
    EXPECT_STREQ("\xC3\xBD", bytes);
    free(bytes);
    bytes = nullptr;

    set_utf8_ignore_certain_invalid_char(7);
    // Any nonzero argument is stored as 1, here from 7.
    EXPECT_EQ(1, g_bIgnoreInvalidChar);
    ASSERT_EQ(0u, PLang_UString_createUStringFromCharset("a\xFD\xC3\xA9\xFD", PLANG_TO_END, PLANG_CHARSET_UTF8, &units,
                                                         &n));
    // Each lone 0xFD becomes the unit U+00FD, in the middle and at the end, while the valid pair
    // between them still decodes normally.
    EXPECT_EQ(1, TLang_wStringEquals(units, U(u"a\u00fd\u00e9\u00fd")));
    free(units);
    ASSERT_EQ(0u, PLang_UString_getBytes(U(u"\u00fdx\u00e9"), PLANG_TO_END, PLANG_CHARSET_UTF8, &bytes, &n));
    // The switch works in both directions: U+00FD now leaves as the single byte 0xFD, and U+00E9
    // keeps its two bytes.
    EXPECT_STREQ("\xFDx\xC3\xA9", bytes);
    free(bytes);
    units = nullptr;
    // The exception covers 0xFD alone; 0xFE is still refused with the switch on.
    EXPECT_NE(0u, PLang_UString_createUStringFromCharset("\xFE", PLANG_TO_END, PLANG_CHARSET_UTF8, &units, &n));
    free(units);
    set_utf8_ignore_all_invalid_char(1);
    EXPECT_EQ(1, g_bIgnoreAllInvalidChar);
    // TearDown resets only the other switch, so this one has to be turned off here.
    set_utf8_ignore_all_invalid_char(0);
}

} // namespace
