// The adapter's measure of a terminated text against the unit-by-unit one,
// for every length up to a few blocks at every place of a 16-byte block,
// with units that are only almost a terminator around it; texts that start
// or end at the edge of a page whose neighbours cannot be read; and a
// node's value made the text of its Results against the UTF-8 decoder
// alone, with each kind of byte at every place of values of up to three
// blocks.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PDS_IRMAdapterInternal.hpp"
#include "PLang_Charset.h"
#include "PLang_UString.h"

namespace {

TEST(AdapterUnits, EveryLengthAtEveryPlaceOfABlock)
{
    // Units whose bytes are zero in one half, so that a scan of bytes, not
    // units, would stop at them.
    const char16_t fills[] = {u'a', 0x0100, 0x0001, 0xFF00, 0x00FF, 0xFFFF};
    for (char16_t fill : fills) {
        for (size_t offset = 0; offset < 8; ++offset) {
            for (size_t n = 0; n <= 40; ++n) {
                alignas(16) char16_t buf[64];
                for (char16_t &u : buf)
                    u = fill;
                // Terminators before the text must not count.
                for (size_t i = 0; i < offset; ++i)
                    buf[i] = 0;
                buf[offset + n] = 0;
                const char16_t *s = buf + offset;
                EXPECT_EQ(pds_rma::unitsOf(s), std::char_traits<char16_t>::length(s))
                    << "fill " << fill << " offset " << offset << " length " << n;
                EXPECT_EQ(pds_rma::view(reinterpret_cast<const PLang_UChar *>(s)).size(), n);
            }
        }
    }
    EXPECT_TRUE(pds_rma::view(nullptr).empty());
}

TEST(AdapterUnits, TextsAtTheEdgesOfAPageWithUnreadableNeighbours)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *base = static_cast<char *>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    auto *units = reinterpret_cast<char16_t *>(base + page);
    const size_t count = page / sizeof(char16_t);
    for (size_t n = 0; n <= 20; ++n) {
        // A text whose terminator is the page's last unit.
        for (size_t i = 0; i < count; ++i)
            units[i] = u'x';
        units[count - 1] = 0;
        EXPECT_EQ(pds_rma::unitsOf(units + count - 1 - n), n) << "ending at the page's end, length " << n;
        // A text from the page's first unit.
        units[n] = 0;
        EXPECT_EQ(pds_rma::unitsOf(units), n) << "starting at the page's start, length " << n;
    }
    munmap(map, 3 * page);
}

// The value's text as the decoder alone gives it, or null.
std::u16string decoded(const std::string &bytes, bool &made)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    auto *v = static_cast<PLang_UChar *>(malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    uint32_t units = n;
    made = v != nullptr && PLang_UString_createUStringFromCharset(bytes.data(), n, PLANG_CHARSET_UTF8, &v, &units) == 0;
    std::u16string text;
    if (made) {
        v[units] = 0;
        text = reinterpret_cast<const char16_t *>(v);
    }
    free(v);
    return text;
}

TEST(AdapterUnits, ValuesGiveTheTextTheDecoderGives)
{
    ASSERT_EQ(0u, PLang_Charset_initCharset());
    // Each kind of byte: the ends of ASCII, zero, a lone continuation byte,
    // the lead of a two-byte form (whole, or cut at the end), a byte UTF-8
    // never has.
    const std::string kinds[] = {"\x01", "\x7F", std::string(1, '\0'), "\x80", "\xC3\xA9", "\xC3", "\xFF"};
    std::vector<std::string> values;
    for (size_t n = 0; n <= 48; ++n) {
        std::string letters;
        for (size_t i = 0; i < n; ++i)
            letters += static_cast<char>('a' + i % 26);
        values.push_back(letters);
        for (const std::string &k : kinds)
            for (size_t at = 0; at <= n; ++at)
                values.push_back(letters.substr(0, at) + k + letters.substr(at));
    }
    for (const std::string &v : values) {
        bool made = false;
        std::u16string expected = decoded(v, made);
        PLang_UString got = pds_rma::decodedValue(reinterpret_cast<const uint8_t *>(v.data()), static_cast<uint32_t>(v.size()));
        ASSERT_EQ(made, got != nullptr) << testing::PrintToString(v);
        if (got != nullptr) {
            EXPECT_EQ(expected, std::u16string(reinterpret_cast<const char16_t *>(got))) << testing::PrintToString(v);
        }
        free(got);
    }
}

} // namespace
