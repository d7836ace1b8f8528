#ifndef DM_TESTS_SENDERS_DOUBLES_HPP
#define DM_TESTS_SENDERS_DOUBLES_HPP
#include <string>
#include <vector>

namespace senderstest {
// The release doubles called, in order ("pst", "alert", ...).
extern std::vector<std::string> g_released;
} // namespace senderstest

#endif
