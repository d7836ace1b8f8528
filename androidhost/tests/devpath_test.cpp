/*
 * Checks how a device path is placed under the directory named by ANDROIDHOST_ROOT, through both
 * the call that returns a string and the one that fills a caller's buffer. The variable is
 * process-wide state, so each case sets or unsets it before calling, and the fixture removes it
 * after each test.
 */
#include <androidhost/devpath.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class DevicePath : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("ANDROIDHOST_ROOT"); }
};

TEST_F(DevicePath, MapsUnderRootWhenSet) {
    const struct {
        const char* root;
        const char* path;
        const char* expected;
    } cases[] = {
        {nullptr, "/dev/misc", "/dev/misc"},
        {"", "/dev/misc", "/dev/misc"},
        {"/tmp/r", "/dev/misc", "/tmp/r/dev/misc"},
        {"/tmp/r/", "/data/data/com.quenor.android.dmclient/",
         "/tmp/r/data/data/com.quenor.android.dmclient/"},
        {"/tmp/r//", "/sdcard/ZorvanMapSdk/", "/tmp/r/sdcard/ZorvanMapSdk/"},
        {"/tmp/r", "relative", "/tmp/r/relative"},
    };
    // An unset root and an empty one both leave the path alone. Trailing slashes on the root
    // collapse, and a relative path gains the joining slash.
    for (const auto& c : cases) {
        if (c.root) {
            setenv("ANDROIDHOST_ROOT", c.root, 1);
        } else {
            unsetenv("ANDROIDHOST_ROOT");
        }
        EXPECT_EQ(androidhost::devicePath(c.path), c.expected) << c.path;
        char buf[256];
        int n = androidhost_device_path(c.path, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.expected);
        EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
    }
}

TEST_F(DevicePath, ReportsTooSmallBufferAndNull) {
    setenv("ANDROIDHOST_ROOT", "/tmp/root", 1);
    // The buffer starts non-empty so that the check below proves a failed call leaves an empty
    // string.
    char buf[8] = "garbage";
    EXPECT_EQ(androidhost_device_path("/dev/misc", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(androidhost_device_path(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(androidhost_device_path("/dev/misc", nullptr, 10), -1);
    // The result has 18 characters and sizeof adds the terminator, so 19 bytes is the smallest
    // buffer that works.
    char exact[sizeof "/tmp/root/dev/misc"];
    EXPECT_EQ(androidhost_device_path("/dev/misc", exact, sizeof exact), 18);
}

}  // namespace
