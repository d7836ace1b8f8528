// The cell position cache reads "loc*.dat" files that may come from outside.
// A file is taken whole or not at all: an accepted one holds 1 to 100
// entries and exactly their bytes, every entry it held is found again, and
// what the cache writes after a change reads back as a well-formed file. The
// image reader never reads past the bytes it is given (they sit in a block
// of exactly their size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/FuzzScratch.h"
#include "CellLocCache.h"
#include "FuzzEngine.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    if (size > 8192) return 0;
    unsigned char* exact = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(exact, data, size);
    std::vector<tagCellLocEntry> parsed(CCellLocCache::kMaxEntries);
    int32_t count = -7, mcc = 0, mnc = 0;
    const int ok = ParseCellCacheImage(exact, size, count, mcc, mnc, parsed.data());
    std::free(exact);
    if (ok && (count < 1 || count > CCellLocCache::kMaxEntries ||
               size != static_cast<size_t>(CCellLocCache::kHeaderSize + count * CCellLocCache::kEntrySize)))
        std::abort();
    if (!ok && count != -7) std::abort();

    static const std::string path = fuzz::scratchPath("loc.dat");
    static CSysInfo* sys = [] {
        CSysInfo* s = new CSysInfo();
        s->m_strCacheDir = CVString(path.substr(0, path.size() - 7).c_str());
        return s;
    }();
    fuzz::writeFile(path, data, size);
    CCellLocCache cache;
    cache.SetSysInfo(sys);
    const int loaded = cache.LoadFromFile();
    if (loaded != ok || cache.Count() != (ok ? count : 0)) std::abort();
    for (int i = 0; ok && i < count; ++i) {
        if (parsed[i].cellId == 0) continue;
        RILCELLTOWERINFO cell;
        std::memset(&cell, 0, sizeof cell);
        cell.dwCellID = static_cast<uint32_t>(parsed[i].cellId);
        cell.dwLocationAreaCode = static_cast<uint32_t>(parsed[i].lac);
        cell.dwMobileCountryCode = static_cast<uint32_t>(mcc);
        cell.dwMobileNetworkCode = static_cast<uint32_t>(mnc);
        _VDPoint p{0, 0};
        int radius = 0;
        if (!cache.GetCellInfo(cell, p, radius)) std::abort();
    }
    RILCELLTOWERINFO add;
    std::memset(&add, 0, sizeof add);
    add.dwCellID = 77;
    add.dwLocationAreaCode = 7;
    add.dwMobileCountryCode = static_cast<uint32_t>(mcc);
    add.dwMobileNetworkCode = static_cast<uint32_t>(mnc);
    cache.AddCellInfo(add, _VDPoint{1, 2}, 3);
    CCellLocCache again;
    again.SetSysInfo(sys);
    if (!again.LoadFromFile()) std::abort();
    _VDPoint p{0, 0};
    int radius = 0;
    if (!again.GetCellInfo(add, p, radius) || radius != 3) std::abort();
    return 0;
}
