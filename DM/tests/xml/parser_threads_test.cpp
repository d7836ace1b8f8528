// Parsers used by their own threads at once: each has its own state, the
// charset handles below them are shared. Also run under ThreadSanitizer.
#include "xml_test_util.hpp"

#include <atomic>
#include <thread>

namespace {

class ParserThreads : public xmltest::CharsetFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ParserThreads, EachThreadReadsItsDocumentWhole)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>";
    for (int i = 0; i < 400; ++i)
        doc += "<i n=\"" + std::to_string(i) + "\">caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80</i>";
    doc += "</r>";
    const xmltest::Parse reference = xmltest::parseEvents(doc);
    ASSERT_EQ(0u, reference.status);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam(); ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                xmltest::Parse p = xmltest::parseEvents(doc);
                if (p.status != 0 || p.lines != reference.lines)
                    ++bad;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
}

INSTANTIATE_TEST_SUITE_P(Threads, ParserThreads, ::testing::Values(2, 8));

} // namespace
