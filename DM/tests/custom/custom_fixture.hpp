// A private data directory for each test: ANDROIDHOST_ROOT points at a new
// temporary folder, removed with everything in it when the test ends.
#ifndef DM_TESTS_CUSTOM_FIXTURE_HPP
#define DM_TESTS_CUSTOM_FIXTURE_HPP

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "custom_doubles.hpp"
#include "io_test_util.hpp"

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root_.path().empty());
        setenv("ANDROIDHOST_ROOT", root_.path().c_str(), 1);
        std::filesystem::create_directories(dataDir());
        customtest::reset();
    }
    void TearDown() override { unsetenv("ANDROIDHOST_ROOT"); }

    std::string dataDir() const { return root_.path() + "/data/data/com.quenor.android.dmclient"; }
    std::string data(const std::string &name) const { return dataDir() + "/" + name; }
    std::string mapped(const std::string &devicePath) const { return root_.path() + devicePath; }

    iotest::TempDir root_;
};

#endif
