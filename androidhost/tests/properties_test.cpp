/*
 * Checks property_get against a temporary properties file that the fixture creates for each test
 * and names in the ANDROIDHOST_PROPERTIES environment variable. A test rewrites or removes the
 * file, then reads keys back and compares both the copied text and the returned length. The
 * variable belongs to the whole process, so TearDown unsets it once the file is gone.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cutils/properties.h>

namespace {

class Properties : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ahpropXXXXXX";
        // mkstemp fills in the X's in place, so the template has to be a writable array. The
        // descriptor only reserves the name; write() opens the file again by path.
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        setenv("ANDROIDHOST_PROPERTIES", path.c_str(), 1);
    }
    void TearDown() override {
        unlink(path.c_str());
        unsetenv("ANDROIDHOST_PROPERTIES");
    }
    void write(const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string path;
};

TEST_F(Properties, ReadsValuesAndFallsBackToTheDefault) {
    const std::string longValue(200, 'v');
    write("# build properties\n"
          "drm.service.enabled=true\n"
          "  spaced.key = spaced value  \r\n"
          "empty.key=\n"
          "twice=first\n"
          "twice=second\n"
          "long.key=" + longValue + "\n"
          "no equals sign\n");
    // A null def means that a key without a value yields an empty string. The empty.key rows
    // expect a key set to nothing to take the default, just as a missing key does.
    struct Case {
        const char* key;
        const char* def;
        const char* value;
    } cases[] = {
        {"drm.service.enabled", nullptr, "true"},
        {"spaced.key", nullptr, "spaced value"},
        {"twice", nullptr, "second"},
        {"missing", nullptr, ""},
        {"missing", "fallback", "fallback"},
        {"empty.key", "fallback", "fallback"},
        {"no equals sign", nullptr, ""},
        {"", "d", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        char value[PROPERTY_VALUE_MAX];
        // The filler holds no terminator, so an untouched buffer cannot pass for an empty result.
        std::memset(value, 'x', sizeof value);
        const int len = property_get(c.key, value, c.def);
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.value)));
    }
    // Values are cut to the platform's limit.
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("long.key", value, nullptr), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longValue.substr(0, PROPERTY_VALUE_MAX - 1));
    const std::string longDefault(150, 'd');
    EXPECT_EQ(property_get("missing", value, longDefault.c_str()), PROPERTY_VALUE_MAX - 1);
}

TEST_F(Properties, MissingFileMeansNothingIsSet) {
    unlink(path.c_str());
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("drm.service.enabled", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(property_get("drm.service.enabled", value, "false"), 5);
    EXPECT_STREQ(value, "false");
}

}  // namespace
