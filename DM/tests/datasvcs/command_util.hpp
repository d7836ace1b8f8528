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

// A background notification of DM version 1.2, signed by the test DM
// server `script` with the account's password over the decoded nonce.
inline std::string signedNotification(const char *script, const std::string &serverId, const std::string &password,
                                      const char *nonce, unsigned session)
{
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "python3 %s notify '%s' '%s' '%s' %u 0 1 12 '' 0", script, serverId.c_str(),
             password.c_str(), nonce, session);
    return fromHex(output(cmd));
}

} // namespace dmtest_cmd

#endif
