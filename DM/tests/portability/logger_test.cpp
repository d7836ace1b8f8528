// The module logger: lines as the Android log receives them (captured
// through the log layer's hook), the 255-byte cut, registration and the
// service layer's start.
#include "MHA_ILogger.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "Posal.h"

#include <android/log.h>

#include "io_test_util.hpp"

#include <stdlib.h>

namespace {

struct Line {
    int prio;
    std::string tag;
    std::string text;
};

void capture(int prio, const char *tag, const char *text, void *ctx)
{
    static_cast<std::vector<Line> *>(ctx)->push_back({prio, tag, text});
}

class MHALoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ANDROIDHOST_ROOT", root.path().c_str(), 1);
        androidhost_log_set_hook(capture, &lines);
    }
    void TearDown() override
    {
        androidhost_log_set_hook(nullptr, nullptr);
        MHA_ILogger_destroyClientLoggers();
        g_pFilename = nullptr;
        unsetenv("ANDROIDHOST_ROOT");
    }
    iotest::TempDir root;
    std::vector<Line> lines;
};

} // namespace

TEST_F(MHALoggerTest, WritesTheLineOfAKnownCall)
{
    ASSERT_EQ(0u, MHA_ILogger_createClientLoggers());
    // The log file is opened in the data directory (through the host mapping).
    EXPECT_TRUE(iotest::exists(root / "data/data/com.quenor.android.dmclient/DMLog.txt"));
    int32_t level = 0;
    ASSERT_EQ(0u, MHA_ILogger_getLogLevel(MHA_MODULE_FOTA, 0, &level));
    EXPECT_EQ(4, level);

    MHA_Logger_setLoggingInfo("/build/tree/src/a.c", 42);
    MHA_Logger_setLevel(3);
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "x=%d", 5);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ANDROID_LOG_INFO, lines[0].prio);
    EXPECT_EQ("DMCORE", lines[0].tag);
    EXPECT_EQ("\n 3: a.c: 42: x=5", lines[0].text);

    // The site macro records its own file and line.
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "%s Invoked,errcode=%d", "f", 7);
    ASSERT_EQ(2u, lines.size());
    // The file's base name only: no build path reaches the log.
    EXPECT_EQ(0u, lines[1].text.find("\n 1: logger_test.cpp: "));
    EXPECT_EQ(0u, lines[1].text.rfind("\n 1: ", 0));
    EXPECT_NE(std::string::npos, lines[1].text.find(": f Invoked,errcode=7"));

    // Without a recorded source file the message goes alone.
    g_pFilename = nullptr;
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "Adaptor Inited");
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Adaptor Inited", lines[2].text);
}

TEST_F(MHALoggerTest, CutsLongLinesAt255Bytes)
{
    ASSERT_EQ(MHA_MODULE_DM, MHA_ILogger_Create(MHA_MODULE_DM, (root / "log").c_str(), 1));
    std::string longText(400, 'y');
    g_pFilename = nullptr;
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "%s", longText.c_str());
    MHA_Logger_setLoggingInfo("src/dm.c", 7);
    MHA_Logger_setLevel(4);
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "%s", longText.c_str());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string(254, 'y'), lines[0].text); // 255 bytes with the terminator
    std::string prefix = "\n 4: dm.c: 7: ";
    EXPECT_EQ(prefix + std::string(254 - prefix.size(), 'y'), lines[1].text);
    // A format error ends the call without a line.
    EXPECT_EQ(PLANG_E_NULL, MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "%s", static_cast<const char *>(nullptr)));
    EXPECT_EQ(2u, lines.size());
}

TEST_F(MHALoggerTest, OnlyRegisteredModulesLog)
{
    MHA_Logger_setLoggingInfo("a.c", 1);
    MHA_ILogger_logImpl(0x4030000, 0, "never");
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "not yet");
    EXPECT_TRUE(lines.empty());
    int32_t level = 0;
    EXPECT_EQ(1u, MHA_ILogger_getLogLevel(MHA_MODULE_DM, 0, &level));
    EXPECT_EQ(1u, MHA_ILogger_setLogLevel(MHA_MODULE_DM, 0, 2));

    ASSERT_EQ(MHA_MODULE_DM, MHA_ILogger_Create(MHA_MODULE_DM, (root / "log").c_str(), 1));
    MHA_ILogger_logImpl(MHA_MODULE_DM, 1, "other sub-module");
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "now");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, MHA_ILogger_destroy(MHA_MODULE_DM, 0));
    EXPECT_EQ(0u, MHA_ILogger_destroy(MHA_MODULE_DM, 0)); // none left: still 0
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "gone");
    EXPECT_EQ(1u, lines.size());
    ASSERT_EQ(MHA_MODULE_DM, MHA_ILogger_Create(MHA_MODULE_DM, (root / "log").c_str(), 1));
    MHA_ILogger_logImpl(MHA_MODULE_DM, 0, "back");
    EXPECT_EQ(2u, lines.size());
    MHA_ILogger_destroy(MHA_MODULE_DM, 0);

    // A log file that cannot be opened leaves the module unregistered.
    iotest::writeFile(root / "plain", "");
    EXPECT_EQ(MHA_LOGGER_FAILED, MHA_ILogger_Create(MHA_MODULE_FOTA, (root / "plain/log").c_str(), 1));
    ASSERT_EQ(0, mkdir((root / "dir").c_str(), 0700));
    EXPECT_EQ(MHA_LOGGER_FAILED, MHA_ILogger_Create(MHA_MODULE_FOTA, (root / "dir").c_str(), 1));
    MHA_ILogger_logImpl(MHA_MODULE_FOTA, 0, "unregistered");
    EXPECT_EQ(2u, lines.size());

    // Ten entries: the eleventh registration fails.
    for (uint32_t m = 0; m < MHA_LOGGER_ENTRIES; ++m)
        EXPECT_EQ(0x100u + m, MHA_ILogger_Create(0x100u + m, (root / "log").c_str(), 1));
    EXPECT_EQ(MHA_LOGGER_FAILED, MHA_ILogger_Create(0x200u, (root / "log").c_str(), 1));
    for (uint32_t m = 0; m < MHA_LOGGER_ENTRIES; ++m)
        MHA_ILogger_destroy(0x100u + m, 0);
}

namespace {
int gTimerStarts;
int gTimerStops;
DM_Status startTimers() { return ++gTimerStarts, 0u; }
DM_Status stopTimers() { return ++gTimerStops, 0u; }
} // namespace

TEST_F(MHALoggerTest, ServiceLayerStartsTheTimerServiceOnce)
{
    PSvc_setTimerService(startTimers, stopTimers);
    ASSERT_EQ(0u, Posal_initPosal());
    EXPECT_EQ(0u, PSvc_initPSvc()); // counted: no second start
    EXPECT_EQ(1, gTimerStarts);
    EXPECT_EQ(0u, Posal_uninitPosal());
    EXPECT_EQ(1, gTimerStops);
    // The platform started again brings the timers back.
    ASSERT_EQ(0u, Posal_initPosal());
    EXPECT_EQ(2, gTimerStarts);
    EXPECT_EQ(0u, Posal_uninitPosal());
    PSvc_setTimerService(nullptr, nullptr);
}
