// The adapter's measure of a terminated text against the unit-by-unit one,
// for every length up to a few blocks at every place of a 16-byte block,
// with units that are only almost a terminator around it; and texts that
// start or end at the edge of a page whose neighbours cannot be read.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PDS_IRMAdapterInternal.hpp"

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

} // namespace
