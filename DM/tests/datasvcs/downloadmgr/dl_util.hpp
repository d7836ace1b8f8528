// What the download manager's tests share besides their peers.
#pragma once
#include <string>

namespace dltest {
// A file of the data directory under the current ANDROIDHOST_ROOT.
std::string dataFile(const char *name);
} // namespace dltest
