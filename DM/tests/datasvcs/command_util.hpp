// Running the Python peers of the tests and reading what they print.
#ifndef COMMAND_UTIL_HPP
#define COMMAND_UTIL_HPP

#include <stdio.h>

#include <string>

namespace dmtest_cmd {

inline std::string output(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[512];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

inline std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace dmtest_cmd

#endif
