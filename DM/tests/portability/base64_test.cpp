// Base64 against the base64 tool (lines of 76, LF turned into CR LF), and
// the decoder's lenient rules.
#include "PLang_Status.h"
#include "PUtil_Base64Codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// What `base64 -w 76` writes for data, with every LF turned into CR LF.
std::string base64Tool(const std::string &data)
{
    char dir[] = "/tmp/dmb64XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so dir has to be a writable array
    // and the paths below must be built after this call.
    EXPECT_NE(nullptr, mkdtemp(dir));
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell command reads it.
    std::ofstream(in, std::ios::binary) << data;
    std::string cmd = "base64 -w 76 " + in + " > " + out;
    EXPECT_EQ(0, system(cmd.c_str()));
    std::stringstream text;
    text << std::ifstream(out, std::ios::binary).rdbuf();
    unlink(in.c_str());
    unlink(out.c_str());
    // rmdir removes only an empty directory, so both files have to be unlinked first.
    rmdir(dir);
    std::string crlf;
    for (char c : text.str()) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string encode(const std::string &data)
{
    PLang_Char *text = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(0u, PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>(data.data()),
                                           static_cast<uint32_t>(data.size()), &text, &len));
    // The string is built from the reported length, so a NUL counted in len would show up in the
    // comparisons; the terminator is checked separately at text[len].
    std::string r(text, len);
    EXPECT_EQ('\0', text[len]);
    free(text);
    return r;
}

struct Decoded {
    DM_Status status;
    std::string bytes;
};

Decoded decode(const std::string &text)
{
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    DM_Status st = PUtil_Base64Codec_decode(text.data(), static_cast<uint32_t>(text.size()), &bytes, &n);
    // The output buffer is read only after status 0. A failed decode yields an empty string, which
    // is what the table of cases expects beside each non-zero status.
    Decoded d{st, st == 0 ? std::string(reinterpret_cast<char *>(bytes), n) : ""};
    free(bytes);
    return d;
}

} // namespace

TEST(PUtilBase64, EncodesLikeTheBase64Tool)
{
    // A fixed seed gives the same bytes in each run, so a failing size can be reproduced.
    std::mt19937 rng(76);
    // The sizes lie around multiples of 57, because 57 bytes are 19 groups of three and so exactly
    // 76 characters, one full line. 56 stays below the break, 57 ends on it and 58 starts a second
    // line; 113 to 115 do the same around two lines.
    for (size_t size : {1, 2, 3, 56, 57, 58, 113, 114, 115, 171, 1000}) {
        std::string data(size, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        std::string tool = base64Tool(data);
        std::string ours = encode(data);
        // The tool ends every text with a line break; ours breaks only after
        // each full line of 76.
        if (size % 57 != 0)
            tool.resize(tool.size() - 2);
        EXPECT_EQ(tool, ours) << size << " bytes";
        Decoded back = decode(ours);
        EXPECT_EQ(0u, back.status);
        EXPECT_EQ(data, back.bytes) << size << " bytes";
    }
    EXPECT_EQ("YWJj", encode("abc"));
    EXPECT_EQ("YWI=", encode("ab"));
    EXPECT_EQ("YQ==", encode("a"));
    EXPECT_EQ(78u, encode(std::string(57, 'x')).size());
    // 58 bytes give a full line of 76, CR LF and one padded group of four: 76 + 2 + 4 = 82. The 57
    // bytes above give 76 + 2 = 78, since the break follows a full line even when no data comes
    // after it.
    EXPECT_EQ(82u, encode(std::string(58, 'x')).size());
    EXPECT_EQ("", encode(""));
}

TEST(PUtilBase64, DecodesLeniently)
{
    // Status 153 goes with a bad group: "YWJ" is too short, "YW=j" has padding before a character,
    // "!WJj" starts with a foreign character. What follows good data is treated differently:
    // "YWJj!!!!" still gives "abc", and the text after the padded group in "YWJjZA==x===" is
    // ignored.
    struct Case {
        const char *text;
        DM_Status status;
        const char *bytes;
    } cases[] = {
        {"YWJj", 0, "abc"},   {"YWI=", 0, "ab"},     {"YQ==", 0, "a"},      {"YW\r\nJj", 0, "abc"},
        {"YWJ", 153, ""},     {"Y===", 153, ""},     {"YWJj!!!!", 0, "abc"}, {"YW=j", 153, ""},
        {"!WJj", 153, ""},    {"YWI", 153, ""},      {"YWJjZA==x===", 0, "abcd"},
    };
    for (const Case &c : cases) {
        Decoded d = decode(c.text);
        EXPECT_EQ(c.status, d.status) << c.text;
        EXPECT_EQ(std::string(c.bytes), d.bytes) << c.text;
    }
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    // The length decides, not the text: zero is an error here although the pointer is valid, while
    // encoding an empty string succeeds.
    EXPECT_EQ(PLANG_E_INVALID, PUtil_Base64Codec_decode("YWJj", 0, &bytes, &n));
    EXPECT_EQ(PLANG_E_NULL, PUtil_Base64Codec_decode(nullptr, 4, &bytes, &n));

    PLang_UChar *units = nullptr;
    // The sextets 63, 62 and 60 join to the bytes FF EF. Both have the top bit set, so a
    // sign-extended byte would appear as 0xFFFF instead of 0xFF.
    const char16_t *text = u"/+8=";
    ASSERT_EQ(0u, PUtil_Base64Codec_decodeFromUStr(reinterpret_cast<const PLang_UChar *>(text), PLANG_TO_END, &units, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(0xFF, units[0]);
    EXPECT_EQ(0xEF, units[1]);
    EXPECT_EQ(0, units[2]);
    free(units);
    units = nullptr;
    // The UTF-16 entry point is stricter than the byte one: the same text with CR LF inside
    // decodes to "abc" in the table above.
    EXPECT_EQ(PLANG_E_BAD_BASE64, PUtil_Base64Codec_decodeFromUStr(
                                      reinterpret_cast<const PLang_UChar *>(u"YW\r\nJj"), PLANG_TO_END, &units, &n));
    // The low byte of 0x0159 is 0x59, the letter Y, so a decoder that cut units down to bytes
    // would wrongly accept this as "YWJj".
    EXPECT_EQ(PLANG_E_BAD_BASE64, PUtil_Base64Codec_decodeFromUStr(
                                      reinterpret_cast<const PLang_UChar *>(u"\x0159WJj"), PLANG_TO_END, &units, &n));
    EXPECT_EQ(nullptr, units);
}
