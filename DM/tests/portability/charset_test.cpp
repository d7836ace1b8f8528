// Charsets through the C library's iconv: names and aliases, the statuses of
// a pass, "UTF-16" output bytes, and round trips of text that the iconv
// command-line tool converts at test time.
#include "PLang_Charset.h"
#include "PLang_Error.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// Only the pointer type changes, nothing is copied, so this relies on PLang_UChar being a 16-bit
// unit like char16_t.
const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

class PLangCharset : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }

    // The handle is borrowed: the tests do not release it, and it is used only between SetUp and
    // TearDown.
    static PLang_Charset *handle(uint32_t id)
    {
        PLang_Charset *h = nullptr;
        EXPECT_EQ(0u, PLang_Charset_queryCharset(id, &h));
        return h;
    }

    // Bytes of the UTF-8 text converted by the iconv program.
    static std::string iconvTool(const std::string &utf8, const char *to)
    {
        char dir[] = "/tmp/dmcharsetXXXXXX";
        EXPECT_NE(nullptr, mkdtemp(dir));
        std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
        // The stream closes at the end of the statement, so the file is complete before the iconv
        // program opens it.
        std::ofstream(in, std::ios::binary) << utf8;
        std::string cmd = std::string("iconv -f UTF-8 -t ") + to + " " + in + " > " + out;
        // The iconv program exits with an error when a character does not exist in the target, so
        // 0 also confirms that the test text fits the charset.
        EXPECT_EQ(0, system(cmd.c_str())) << cmd;
        std::stringstream bytes;
        bytes << std::ifstream(out, std::ios::binary).rdbuf();
        unlink(in.c_str());
        unlink(out.c_str());
        rmdir(dir);
        return bytes.str();
    }
};

} // namespace

TEST_F(PLangCharset, NamesAndAliasesMapToIds)
{
    // Matching ignores case but needs a known name: "utf8" and "Utf-8" both give id 0, while "GBK"
    // is refused although "gb18030" is known. A refused name gives status 102 together with id 9.
    struct Case {
        const char *name;
        DM_Status status;
        uint32_t id;
    } cases[] = {
        {"utf8", 0, 0},         {"Utf-8", 0, 0},       {"UTF-8", 0, 0},        {"latin1", 0, 5},
        {"GBK", 102, 9},        {"ucs-2", 102, 9},     {"ansi_x3.4-1968", 0, 4}, {"UTF8", 0, 0},
        {"us", 0, 4},           {"big-five", 0, 7},    {"csGB2312", 0, 6},     {"iso_8859-1:1987", 0, 5},
        {"utf-16", 0, 1},       {"UTF-16be", 0, 3},    {"utf-16le", 0, 2},     {"gb18030", 0, 8},
        {"", 102, 9},           {"ZZZ", 102, 9},
    };
    for (const Case &c : cases) {
        // Starting from 77 shows that the id is written on failure too, where it becomes 9.
        uint32_t id = 77;
        EXPECT_EQ(c.status, PLang_CharsetName_getCharsetNameFromStr(c.name, &id)) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }
    EXPECT_EQ(0u, PLang_CharsetName_isSupported("BIG-FIVE"));
    EXPECT_EQ(102u, PLang_CharsetName_isSupported("KOI8-R"));
    uint32_t id = 0;
    EXPECT_EQ(0u, PLang_CharsetName_getCharsetNameFromUStr(U(u"iso-ir-100"), &id));
    EXPECT_EQ(5u, id);
    PLang_Char *name = nullptr;
    ASSERT_EQ(0u, PLang_CharsetName_getCharsetNameAsStr(6, &name));
    EXPECT_STREQ("EUC-CN", name);
    free(name);
    EXPECT_EQ(102u, PLang_CharsetName_getCharsetNameAsStr(9, &name));
    PLang_UChar *uname = nullptr;
    ASSERT_EQ(0u, PLang_CharsetName_getCharsetNameAsUStr(8, &uname));
    // This constructor reads up to a zero unit, so the check also depends on the returned name
    // being terminated.
    EXPECT_EQ(std::u16string(u"GB18030"), std::u16string(reinterpret_cast<char16_t *>(uname)));
    free(uname);
    PLang_Charset *h = nullptr;
    ASSERT_EQ(0u, PLang_Charset_queryCharsetByName("Latin1", &h));
    name = nullptr;
    ASSERT_EQ(0u, PLang_Charset_getEncodingName(h, &name));
    EXPECT_STREQ("ISO-8859-1", name);
    free(name);
    // The id 9 that a failed name lookup leaves behind is itself refused, so it cannot be turned
    // into a handle.
    EXPECT_EQ(102u, PLang_Charset_queryCharset(9, &h));
    PLang_Charset *none = nullptr;
    EXPECT_EQ(102u, PLang_Charset_createCharset(12, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(114u, PLang_Charset_queryCharset(0, nullptr));
    PLang_Charset *def = nullptr;
    PLang_Charset_getDefaultCharset(&def);
    // Comparing pointers shows that the default charset is the very handle a query for id 0
    // returns, not a second one.
    EXPECT_EQ(handle(0), def);
    uint32_t max = 0;
    ASSERT_EQ(0u, PLang_CharsetName_getMaxBytesPerUChar(7, &max));
    EXPECT_EQ(2u, max);
    ASSERT_EQ(0u, PLang_CharsetName_getMaxUCharsPerByte(8, &max));
    EXPECT_EQ(1u, max);
}

TEST_F(PLangCharset, PassStatuses)
{
    char out[8];
    uint32_t written = 99;
    // U+00E9 is the single byte E9 in ISO-8859-1, so two units give two bytes. The same text fails
    // below for id 4, which has no such character.
    ASSERT_EQ(0u, PLang_Charset_encodeBuffer(handle(5), U(u"a\x00E9"), 2, out, sizeof out, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(0, memcmp(out, "\x61\xE9", 2));
    written = 99;
    EXPECT_EQ(106u, PLang_Charset_encodeBuffer(handle(4), U(u"a\x00E9"), 2, out, sizeof out, &written));
    EXPECT_EQ(99u, written); // not set on failure
    // Three ASCII characters need three bytes and only two are offered: 104 is the status for
    // output that is too small.
    EXPECT_EQ(104u, PLang_Charset_encodeBuffer(handle(0), U(u"abc"), 3, out, 2, &written));
    // The input ends after the first half of a surrogate pair. That is 105, input cut short, and
    // not 106, input that cannot be converted.
    EXPECT_EQ(105u, PLang_Charset_encodeBuffer(handle(0), U(u"a\xD83D"), 2, out, sizeof out, &written));

    PLang_UChar units[4];
    written = 99;
    // C3 opens a two-byte sequence that never comes, the decoding counterpart of the lone half
    // above. Unlike encoding, decoding sets the count on failure, here from 99 to 0.
    EXPECT_EQ(105u, PLang_Charset_decodeBuffer(handle(0), "\xC3", 1, units, 4, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(106u, PLang_Charset_decodeBuffer(handle(0), "a\xFF", 2, units, 4, &written));
    EXPECT_EQ(1u, written); // what came before is counted
    // Four of the five characters fill the buffer before the pass stops, and the count reports
    // them.
    EXPECT_EQ(104u, PLang_Charset_decodeBuffer(handle(0), "abcde", 5, units, 4, &written));
    EXPECT_EQ(4u, written);
    // The handle works again after a failure: every pass starts from a reset.
    ASSERT_EQ(0u, PLang_Charset_decodeBuffer(handle(0), "\xC3\xA9", 2, units, 4, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(0xE9, units[0]);
    EXPECT_EQ(114u, PLang_Charset_decodeBuffer(handle(0), nullptr, 2, units, 4, &written));

    PLang_Char *converted = nullptr;
    uint32_t srcLen = 3, outLen = 0;
    // Equal source and target charsets give status 1 and no output, so a caller has to go on using
    // its own input.
    EXPECT_EQ(1u, PLang_Charset_convertFromCharsetToCharset("abc", &srcLen, 0, 0, &converted, &outLen));
    EXPECT_EQ(nullptr, converted);
    EXPECT_EQ(102u, PLang_Charset_convertFromCharsetToCharset("abc", &srcLen, 0, 9, &converted, &outLen));
    srcLen = 5;
    // The five input bytes become four because C3 A9 shrinks to E9. EXPECT_STREQ below also needs
    // a zero byte behind the output, which outLen does not count.
    ASSERT_EQ(0u, PLang_Charset_convertFromCharsetToCharset("caf\xC3\xA9", &srcLen, 0, 5, &converted, &outLen));
    EXPECT_EQ(4u, outLen);
    EXPECT_STREQ("caf\xE9", converted);
    free(converted);
    srcLen = 4;
    // UTF-16LE text contains zero bytes, so the input can only be measured by srcLen: four bytes
    // are the two units 0x0061 and 0x00E9.
    ASSERT_EQ(0u, PLang_Charset_convertFromCharsetToCharset("\x61\0\xE9\0", &srcLen, 2, 0, &converted, &outLen));
    EXPECT_STREQ("a\xC3\xA9", converted);
    free(converted);
}

TEST_F(PLangCharset, Utf16WritesAMarkAndBigEndianUnitsEveryPass)
{
    char out[16];
    uint32_t written = 0;
    // The second round uses the same handle and must write the mark again. Two units take 2 + 4 =
    // 6 bytes.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(0u, PLang_Charset_encodeBuffer(handle(1), U(u"A\x4F60"), 2, out, sizeof out, &written));
        ASSERT_EQ(6u, written);
        EXPECT_EQ(0, memcmp(out, "\xFE\xFF\x00\x41\x4F\x60", 6)) << "pass " << pass;
    }
    // The mark counts against the capacity: one unit needs 2 + 2 = 4 bytes, so 3 are too few.
    EXPECT_EQ(104u, PLang_Charset_encodeBuffer(handle(1), U(u"A"), 1, out, 3, &written));
    // With the byte order fixed by the charset, as in ids 3 and 2, no mark is written and the unit
    // itself comes first.
    ASSERT_EQ(0u, PLang_Charset_encodeBuffer(handle(3), U(u"A"), 1, out, sizeof out, &written));
    EXPECT_EQ(0, memcmp(out, "\x00\x41", 2));
    ASSERT_EQ(0u, PLang_Charset_encodeBuffer(handle(2), U(u"A"), 1, out, sizeof out, &written));
    EXPECT_EQ(0, memcmp(out, "\x41\x00", 2));

    // Reading "UTF-16" follows the mark; without one it is big-endian.
    PLang_UChar units[4];
    // The mark sets the byte order and is not delivered as a unit, so four bytes give one unit.
    ASSERT_EQ(0u, PLang_Charset_decodeBuffer(handle(1), "\xFF\xFE\x41\x00", 4, units, 4, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(0x41, units[0]);
    ASSERT_EQ(0u, PLang_Charset_decodeBuffer(handle(1), "\xFE\xFF\x4F\x60", 4, units, 4, &written));
    EXPECT_EQ(0x4F60, units[0]);
    ASSERT_EQ(0u, PLang_Charset_decodeBuffer(handle(1), "\x4F\x60", 2, units, 4, &written));
    EXPECT_EQ(0x4F60, units[0]);
    // Every pass reads its own mark, not only the converter's first.
    for (int pass = 0; pass < 2; ++pass) {
        // Without its mark 60 4F would be read big-endian as 0x604F, so the second round fails if
        // the order is remembered wrongly or the mark is skipped only once.
        ASSERT_EQ(0u, PLang_Charset_decodeBuffer(handle(1), "\xFF\xFE\x60\x4F", 4, units, 4, &written));
        EXPECT_EQ(0x4F60, units[0]) << "pass " << pass;
    }

    // Through the string layer: mark, units and a zero byte behind.
    PLang_Char *bytes = nullptr;
    ASSERT_EQ(0u, PLang_UString_getBytes(U(u"hi"), PLANG_TO_END, 1, &bytes, &written));
    EXPECT_EQ(6u, written);
    // Seven bytes are compared although six were reported; the seventh is the literal's own NUL
    // and checks the terminator.
    EXPECT_EQ(0, memcmp(bytes, "\xFE\xFF\0h\0i", 7));
    free(bytes);
}

TEST_F(PLangCharset, RoundTripsWithTheIconvTool)
{
    // The ISO-8859-1 text is split into two literals because the letter e after \x9F would be read
    // as another hex digit.
    struct Case {
        const char *tool; // the iconv program's name for the charset
        uint32_t id;
        std::string utf8;
    } cases[] = {
        {"GB18030", 8, "中文测试 ABC € é \xF0\x9F\x98\x80 ㄅ"},
        {"BIG5", 7, "繁體中文 測試 ABC"},
        {"EUC-CN", 6, "简体中文 测试 abc"},
        {"ISO-8859-1", 5, "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9 \xC3\xBF\xC3\x97"},
    };
    for (const Case &c : cases) {
        std::string expected = iconvTool(c.utf8, c.tool);
        // An empty result from the tool would make the comparison meaningless, so the test stops
        // here.
        ASSERT_FALSE(expected.empty()) << c.tool;
        PLang_UChar *units = nullptr;
        uint32_t n = 0;
        // The text goes from UTF-8 to units and on to the charset, where the bytes must equal the
        // tool's. Decoding then starts from the tool's bytes and not from ours, so a matching pair
        // of mistakes in both directions cannot cancel out.
        ASSERT_EQ(0u, PLang_UString_createUString(c.utf8.c_str(), PLANG_TO_END, &units, &n)) << c.tool;
        PLang_Char *encoded = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(0u, PLang_UString_getBytes(units, n, c.id, &encoded, &len)) << c.tool;
        EXPECT_EQ(expected, std::string(encoded, len)) << c.tool;
        PLang_UChar *decoded = nullptr;
        uint32_t m = 0;
        ASSERT_EQ(0u, PLang_UString_createUStringFromCharset(expected.data(), static_cast<uint32_t>(expected.size()),
                                                             c.id, &decoded, &m))
            << c.tool;
        // Both strings are built with their reported lengths, so a wrong count fails too. The
        // emoji in the GB18030 case counts as two units.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(units), n),
                  std::u16string(reinterpret_cast<char16_t *>(decoded), m))
            << c.tool;
        free(units);
        free(encoded);
        free(decoded);
    }
    // Characters a target cannot hold.
    PLang_Char *encoded = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(106u, PLang_UString_getBytes(U(u"\x0416"), PLANG_TO_END, 5, &encoded, &len));
    // The same character that ISO-8859-1 holds as E9 has no place in Big5, so the status depends
    // on the target and not on the text.
    EXPECT_EQ(106u, PLang_UString_getBytes(U(u"\x00E9"), PLANG_TO_END, 7, &encoded, &len));
}
