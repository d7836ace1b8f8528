// Conversions from several threads at once: every thread shares the same
// charset handles, as the Java threads of the client and the DM thread do.
// Run under ThreadSanitizer as well (label tsan).
#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Text long enough that a pass takes a while, with characters of one to
// four UTF-8 bytes so that a converter's state matters.
std::u16string sampleText()
{
    std::u16string chunk = u"abc \u00e9\u00fc \u4e2d\u6587 \U0001F600 xyz\n";
    std::u16string s;
    while (s.size() < 4000)
        s += chunk;
    return s;
}

const PLang_UChar *units(const std::u16string &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }

struct Encoded {
    uint32_t charset;
    std::string bytes;
};

std::string encodeOnce(const std::u16string &text, uint32_t charset)
{
    PLang_Char *out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(0u, PLang_UString_getBytes(units(text), static_cast<uint32_t>(text.size()), charset, &out, &len));
    std::string bytes(out != nullptr ? out : "", len);
    free(out);
    return bytes;
}

// One thread's work: encode, decode into an allocated and into a given
// buffer, and read through a reader; counts every mismatch.
int convertRounds(const std::u16string &text, const std::vector<Encoded> &expected, int rounds)
{
    int bad = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const Encoded &e : expected) {
            if (encodeOnce(text, e.charset) != e.bytes)
                ++bad;
            PLang_UChar *back = nullptr;
            uint32_t n = 0;
            DM_Status st = PLang_UString_createUStringFromCharset(
                e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), e.charset, &back, &n);
            if (st != 0 || std::u16string(reinterpret_cast<char16_t *>(back), n) != text)
                ++bad;
            free(back);

            // A given buffer a little too small: the pass reports it and
            // writes nothing behind the buffer (ASan watches the bound).
            std::vector<PLang_UChar> small(text.size() / 2);
            PLang_UChar *given = small.data();
            uint32_t cap = static_cast<uint32_t>(small.size());
            st = PLang_UString_createUStringFromCharset(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()),
                                                        e.charset, &given, &cap);
            if (st != PLANG_E_CONV_OUTPUT_FULL || cap > small.size())
                ++bad;

            PIO_IStream *in = nullptr;
            PIO_Reader *reader = nullptr;
            if (PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(e.bytes.data()),
                                                            static_cast<uint32_t>(e.bytes.size()), 1, &in) != 0 ||
                PIO_Reader_createReaderWithCharset(in, e.charset, &reader) != 0) {
                ++bad;
                continue;
            }
            std::u16string got;
            PLang_UChar buf[97];
            for (;;) {
                uint32_t k = 0;
                st = PIO_READER_OPS(reader)->readUCharArr(reader, buf, 97, &k);
                got.append(reinterpret_cast<char16_t *>(buf), k);
                if (st != 0)
                    break;
            }
            if (st != PLANG_E_END_OF_STREAM || got != text)
                ++bad;
            PIO_READER_OPS(reader)->destroy(reader);
        }
    }
    return bad;
}

class CharsetThreads : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(CharsetThreads, ConvertAtOnceWithoutDisturbingEachOther)
{
    const std::u16string text = sampleText();
    std::vector<Encoded> expected;
    for (uint32_t id : {PLANG_CHARSET_UTF8, PLANG_CHARSET_GB18030, PLANG_CHARSET_UTF16BE, PLANG_CHARSET_UTF16LE})
        expected.push_back({id, encodeOnce(text, id)});
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam(); ++t)
        threads.emplace_back([&] { bad += convertRounds(text, expected, 12); });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
}

TEST_P(CharsetThreads, HandlesAreMadeOnceWhenFirstAskedFromManyThreads)
{
    PLang_Charset_uninitCharset(); // an empty cache, filled by the threads
    std::vector<PLang_Charset *> seen(static_cast<size_t>(GetParam()) * 9);
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam(); ++t)
        threads.emplace_back([&seen, t] {
            for (uint32_t id = 0; id < 9; ++id)
                PLang_Charset_queryCharset(id, &seen[static_cast<size_t>(t) * 9 + id]);
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 1; t < GetParam(); ++t)
        for (uint32_t id = 0; id < 9; ++id)
            EXPECT_EQ(seen[id], seen[static_cast<size_t>(t) * 9 + id]) << id;
}

INSTANTIATE_TEST_SUITE_P(Threads, CharsetThreads, ::testing::Values(2, 8));

} // namespace
