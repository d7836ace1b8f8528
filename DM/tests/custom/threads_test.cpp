// A plug-in's answers arrive on Java threads while the DM thread takes
// them: the kept answer is handed over whole or not at all (also run in the
// ThreadSanitizer build). No server runs, so each answer's post is refused
// and the answer dropped again, which races with the taking too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "PDS_PluginClientAdaptor.h"

namespace {

TEST(PluginAnswerThreads, AnswersAreTakenWholeOrNotAtAll)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> java;
    for (int t = 0; t < 3; ++t)
        java.emplace_back([&stop, t] {
            PDS_PluginParamInfo a{}, b{};
            a.uiResponseStatusCode = 200;
            a.pszParamValue = const_cast<char *>("v");
            b.uiResponseStatusCode = 200;
            PDS_PluginParamInfo *answers[2] = {&a, &b};
            while (!stop.load())
                PDS_pluginAdaptor_handleResponse(reinterpret_cast<void *>(uintptr_t(t + 1)), answers, 2, 202);
        });
    uint32_t taken = 0;
    for (int i = 0; i < 2000; ++i) {
        PDS_PluginParamInfo p0{}, p1{};
        PDS_PluginParamInfo *pending[2] = {&p0, &p1};
        uint32_t n = PDS_pluginAdaptor_takeAnswers(uintptr_t(i % 3 + 1), 202, pending, 2);
        ASSERT_TRUE(n == 0 || n == 2);
        if (n == 2) {
            EXPECT_STREQ("v", p0.pszParamValue);
            EXPECT_EQ(200u, p1.uiResponseStatusCode);
            ++taken;
        }
        free(p0.pszParamValue);
    }
    stop.store(true);
    for (std::thread &t : java)
        t.join();
    PDS_pluginAdaptor_dropAnswers();
    (void)taken;
}

} // namespace
