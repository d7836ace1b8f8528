// Helpers of the file, stream and logger tests: a private temporary folder,
// whole-file reads and writes, and a command's standard output.
#ifndef DM_TESTS_IO_TEST_UTIL_HPP
#define DM_TESTS_IO_TEST_UTIL_HPP

#include "DM_Types.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace iotest {

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dmio-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr)
            path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The standard output of a command run by the shell (the test's own fixed
// command lines only).
inline std::string capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(0, pclose(p)) << cmd;
    return out;
}

// UTF-16 units of an ASCII or UTF-8 literal's code points below U+10000.
inline std::vector<PLang_UChar> units(const std::u16string &s)
{
    std::vector<PLang_UChar> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

} // namespace iotest

#endif
