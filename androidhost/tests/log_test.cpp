/*
 * Exercises the Android log calls along two outlets: a hook that receives each line, and a file
 * named by ANDROIDHOST_LOG. The fixture installs a hook that collects lines into its own vector,
 * which most of the tests then inspect. The file test takes the hook out first and reads back what
 * was written.
 */
#include <android/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
    int prio;
    std::string tag;
    std::string text;
};

void capture(int prio, const char* tag, const char* text, void* ctx) {
    // Line copies both strings, so the records outlive the call. Building a std::string needs a
    // non-null pointer, so the logger has to turn null into "" before it calls the hook.
    static_cast<std::vector<Line>*>(ctx)->push_back({prio, tag, text});
}

class AndroidLog : public ::testing::Test {
protected:
    void SetUp() override { androidhost_log_set_hook(capture, &lines); }
    // The hook holds a pointer to this fixture's vector, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override {
        androidhost_log_set_hook(nullptr, nullptr);
        unsetenv("ANDROIDHOST_LOG");
    }
    std::vector<Line> lines;
};

TEST_F(AndroidLog, HookReceivesFormattedLines) {
    __android_log_print(ANDROID_LOG_INFO, "DMCORE", "\n %d: %s: %d: %s", 3, "a.c", 12, "hi");
    __android_log_write(ANDROID_LOG_ERROR, "QMVD2", "main:10 Error.");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].tag, "DMCORE");
    EXPECT_EQ(lines[0].text, "\n 3: a.c: 12: hi");
    EXPECT_EQ(lines[1].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[1].text, "main:10 Error.");
}

TEST_F(AndroidLog, NullTagAndTextAreEmptyNotCrashes) {
    __android_log_write(ANDROID_LOG_WARN, nullptr, nullptr);
    __android_log_print(ANDROID_LOG_WARN, "t", nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "");
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[1].text, "");
}

TEST_F(AndroidLog, LongMessagesAreTruncatedNotOverflowed) {
    std::string big(5000, 'x');
    __android_log_print(ANDROID_LOG_DEBUG, "t", "%s", big.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The formatted message keeps 1023 of its 5000 characters. The limit belongs to the print
    // call: the write call further down passes 3000 characters whole.
    EXPECT_EQ(lines[0].text.size(), 1023u);
}

TEST_F(AndroidLog, WritesPriorityLetterTagAndMessageToFile) {
    androidhost_log_set_hook(nullptr, nullptr);
    char path[] = "/tmp/androidhost-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ANDROIDHOST_LOG", path, 1);
    const struct {
        int prio;
        const char* expected;
    } cases[] = {
        {ANDROID_LOG_VERBOSE, "V/tag: m"}, {ANDROID_LOG_DEBUG, "D/tag: m"},
        {ANDROID_LOG_INFO, "I/tag: m"},    {ANDROID_LOG_WARN, "W/tag: m"},
        {ANDROID_LOG_ERROR, "E/tag: m"},   {ANDROID_LOG_FATAL, "F/tag: m"},
    };
    for (const auto& c : cases) {
        __android_log_write(c.prio, "tag", "m");
    }
    // Written whole at any length, and each line in the file by the time
    // the call returns.
    const std::string longText(3000, 'y');
    // The return value counts the bytes of the whole line: "I/DMCORE: " is 10, the text 3000 and
    // the newline 1.
    EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "DMCORE", longText.c_str()), 3011);
    // With empty tag and text, "I/: " and the newline still make 5 bytes.
    EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "", ""), 5);
    {
        std::ifstream now(path);
        std::stringstream all;
        all << now.rdbuf();
        // Each of the six short lines, such as "V/tag: m" with its newline, is 9 bytes, so the
        // total is 54 + 3011 + 5 = 3070.
        EXPECT_EQ(all.str().size(), 6 * 9 + 3011 + 5u);
    }
    unsetenv("ANDROIDHOST_LOG");
    std::ifstream in(path);
    std::string line;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, c.expected);
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "I/DMCORE: " + longText);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "I/: ");
    // A further line here would mean that some call had written more than one.
    EXPECT_FALSE(std::getline(in, line));
    std::remove(path);
}

}  // namespace
