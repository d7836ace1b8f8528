// A private data directory with a "ddf/" folder: the test's fixture files
// copied in, or texts written there; and a plug-in instance on the plug-in
// base whose descriptor is read from one of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "PDS_DMPluginBase.h"
#include "PDS_VP.h"
#include "PIO_File.h"
#include "PLang_Charset.h"
#include "dm_doubles.hpp"

namespace ddftest {

inline std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }
inline const PLang_UChar *units(const std::u16string &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }
inline std::string text(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

inline std::string ddfDir()
{
    PLang_Char *dir = nullptr;
    PIO_DataDir_getPath("ddf/", &dir);
    std::string out = reinterpret_cast<char *>(dir);
    free(dir);
    return out;
}

inline void writeDdf(const std::string &name, const std::string &contents)
{
    std::string dir = ddfDir();
    dmtest::commandOutput("mkdir -p '" + dir + "'");
    std::ofstream(dir + name, std::ios::binary) << contents;
}

inline void copyFixture(const std::string &name)
{
    std::ifstream in(std::string(DM_DDF_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    ASSERT_FALSE(all.str().empty()) << name;
    writeDdf(name, all.str());
}

inline DM_Status load(const std::string &name, PDS_VP_PluginDescriptor **out)
{
    std::u16string n = u16(name);
    return PDS_VP_GetPluginDescriptor(units(n), out);
}

// The fixtures installed under a fresh ANDROIDHOST_ROOT for each test.
class DdfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dmtest::makeRoot();
        // As the client's start does: a file without a declaration is read
        // in the default charset.
        ASSERT_EQ(0u, PLang_Charset_initCharset());
        for (const char *f : {"DevInfoPlugin.ddf", "DMAcc.ddf", "Formats.ddf"})
            copyFixture(f);
    }
    void TearDown() override
    {
        PLang_Charset_uninitCharset();
        dmtest::removeTree(root);
    }
    std::string root;
};

} // namespace ddftest
