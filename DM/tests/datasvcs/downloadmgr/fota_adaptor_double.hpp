// The FOTA adaptor double's settings (see fota_adaptor_double.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace dltest {
// Non-zero: what getAvailableSize answers instead of the file system's free space.
extern std::atomic<uint64_t> gAvailable;
extern std::atomic<int> gCompleteCalls;
// The append keeps its file open between blocks (open, write, close each
// block otherwise).
extern std::atomic<bool> gKeepOpen;
// A file of the data directory under the current ANDROIDHOST_ROOT.
std::string dataFile(const char *name);
} // namespace dltest
