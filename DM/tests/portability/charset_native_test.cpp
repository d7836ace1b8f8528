// The native UTF-8 and UTF-16LE conversions against the iconv-only pass:
// every case, every cut of it and every output size must give the same
// status and the same bytes, with the 0xFD switch off and on.
#include "CharsetIconvPass.hpp"
#include "PLang_Charset.h"
#include "TLang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plang_charset::Path;

struct Outcome {
    DM_Status status;
    std::string bytes;
    bool operator==(const Outcome &o) const { return status == o.status && bytes == o.bytes; }
};

Outcome runPass(PLang_Charset *h, bool encode, const std::string &in, size_t capacity, Path path)
{
    // One byte more than the capacity keeps a real buffer behind the pointer when the capacity is
    // 0; the pass itself is told only the capacity.
    std::vector<char> out(capacity + 1, '\x5A');
    size_t produced = 0;
    DM_Status st = plang_charset::pass(h, encode, in.data(), in.size(), out.data(), capacity, &produced, path);
    // The bytes produced are kept whatever the status, so output written before an error has to
    // match between the two paths as well.
    return {st, std::string(out.data(), produced)};
}

std::string units(std::initializer_list<uint16_t> list)
{
    std::string s;
    for (uint16_t u : list) {
        // The low byte goes first whatever the host's byte order, so 0xD83D becomes 3D D8.
        s += static_cast<char>(u & 0xFF);
        s += static_cast<char>(u >> 8);
    }
    return s;
}

// Compares every prefix of the input at every output size up to a little
// beyond what the whole input needs; returns the number of mismatches.
int compareAllCuts(PLang_Charset *h, bool encode, const std::string &in)
{
    int mismatches = 0;
    // Encoding is cut between 16-bit units, decoding after each byte, so UTF-8 sequences are also
    // cut in their middle. An input of 3 bytes is tried whole only when decoding; encoding stops
    // at length 2.
    const size_t unit = encode ? 2 : 1;
    for (size_t len = 0; len <= in.size(); len += unit) {
        std::string cut = in.substr(0, len);
        // A UTF-8 byte decodes to at most one unit of 2 bytes, and a unit of 2 bytes encodes to at
        // most 3, so 2 * len covers the largest output and the extra 6 go past it. Smaller values
        // stop the output at each possible place.
        for (size_t cap = 0; cap <= 2 * len + 6; ++cap) {
            Outcome native = runPass(h, encode, cut, cap, Path::Native);
            Outcome reference = runPass(h, encode, cut, cap, Path::IconvOnly);
            if (!(native == reference)) {
                ++mismatches;
                // ADD_FAILURE records the mismatch and lets the loops go on, so one run lists each
                // differing cut and size.
                ADD_FAILURE() << "encode " << encode << " length "
                              << len << " capacity " << cap << ": native " << native.status << "/"
                              << native.bytes.size() << " iconv " << reference.status << "/" << reference.bytes.size();
            }
        }
    }
    return mismatches;
}

class CharsetNative : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, PLang_Charset_initCharset());
        set_utf8_ignore_certain_invalid_char(GetParam());
    }
    void TearDown() override
    {
        // The switch is set by a plain function call outside of any handle, so it is put back to 0
        // here to keep it from reaching later tests.
        set_utf8_ignore_certain_invalid_char(0);
        PLang_Charset_uninitCharset();
    }
    static PLang_Charset *handle(uint32_t id)
    {
        PLang_Charset *h = nullptr;
        EXPECT_EQ(0u, PLang_Charset_queryCharset(id, &h));
        return h;
    }
};

} // namespace

TEST_P(CharsetNative, Utf8BytesDecodeAsIconvDecodesThem)
{
    // The literals with ASCII runs are split after a hex escape because the escape would otherwise
    // swallow the digits that follow. The case with a NUL inside passes its length of 10, as the
    // constructor would stop at the NUL without it.
    const std::string cases[] = {
        "plain ascii text, longer than one word at a time",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF \xEF\xBB\xBF",
        "\xC0\xAF \xC1\xBF \xE0\x80\xAF \xE0\x9F\xBF \xF0\x80\x80\xAF \xF0\x8F\xBF\xBF", // overlong forms
        "\xED\xA0\x80 \xED\xBF\xBF \xED\xA0\xBD\xED\xB8\x80",                         // encoded surrogates
        "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xF7\xBF\xBF\xBF \xF8\x88\x80\x80\x80 \xFC\x84\x80\x80\x80\x80",
        "\x80 \xBF \xC3 \xC3\xC3\xA9 \xE2\x82 \xE2\x28\xA1 \xFE \xFF",
        "\xFD \xC3\xFD \xE2\x82\xFD \xF0\x9F\xFD x\xFDy",                             // the switch's byte
        std::string("nul\0inside", 10),
        // ASCII runs of sixteen and more broken inside a run and at its edges
        "0123456789abcdef\xC3\xA9" "0123456789abcdefX\xE2\x82\xAC" "0123456789abcde\x80" "0123456789abcdef0",
    };
    for (const std::string &c : cases)
        EXPECT_EQ(0, compareAllCuts(handle(PLANG_CHARSET_UTF8), false, c)) << c;
}

TEST_P(CharsetNative, Utf16UnitsEncodeAndCopyAsIconvDoes)
{
    // The first case takes both sides of the points where UTF-8 grows by a byte, 0x7F/0x80 and
    // 0x7FF/0x800, and the units next to the surrogate range, 0xD7FF and 0xE000. The pair 0xD83D
    // 0xDE00 is one character of four UTF-8 bytes.
    const std::string cases[] = {
        units({'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xFEFF, 0xFFFE, 0xD7FF, 0xE000}),
        units({0xD83D, 0xDE00, 'x', 0xDBFF, 0xDFFF}),                 // pairs
        units({0xD83D, 'x', 0xDE00, 'y', 0xDC00, 0xD800, 0xD800, 0xDC00}), // lone halves
        units({0xFD, 0xD83D, 0xFD, 0xDE00, 0xFD, 0xC3, 0x00}),         // the switch's unit
        std::string("odd", 3),
    };
    for (uint32_t id : {PLANG_CHARSET_UTF8, PLANG_CHARSET_UTF16LE}) {
        for (const std::string &c : cases) {
            EXPECT_EQ(0, compareAllCuts(handle(id), true, c)) << "id " << id;
            // UTF-16LE is run in both directions on the same bytes; UTF-8 is only encoded here
            // because these inputs are not UTF-8 text.
            if (id == PLANG_CHARSET_UTF16LE) {
                EXPECT_EQ(0, compareAllCuts(handle(id), false, c)) << "decode, id " << id;
            }
        }
    }
}

TEST_P(CharsetNative, EveryTwoByteInputDecodesAsIconvDecodesIt)
{
    int mismatches = 0;
    PLang_Charset *h = handle(PLANG_CHARSET_UTF8);
    for (int a = 0; a < 256; ++a) {
        // Starting at 0x70 keeps sixteen ASCII values as second bytes that cannot continue a
        // sequence, then covers 0x80 to 0xFF in full. The fixed BF 80 behind them lets three- and
        // four-byte sequences complete, as in E2 82 BF.
        for (int b = 0x70; b < 256; ++b) {
            std::string in{static_cast<char>(a), static_cast<char>(b), '\xBF', '\x80'};
            // Room for no unit, one unit, two units, and more than the 8 bytes that four input
            // bytes can give.
            for (size_t cap : {size_t{0}, size_t{2}, size_t{4}, size_t{16}})
                mismatches += !(runPass(h, false, in, cap, Path::Native) == runPass(h, false, in, cap, Path::IconvOnly));
        }
    }
    // Mismatches are only counted in the loops, so a broken path gives one failure with a total,
    // not thousands of messages.
    EXPECT_EQ(0, mismatches);
}

// Each test of the suite runs twice, with GetParam() giving SetUp the switch value 0 and then 1.
INSTANTIATE_TEST_SUITE_P(FdSwitch, CharsetNative, ::testing::Values(0, 1));
