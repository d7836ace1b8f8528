// The offline engine's files: the city lists arrive from the service and
// every file may have been changed outside. A record file loads only records
// with both grid lists, and what is saved from it reads back as the same
// records; a city list is replaced only by bytes that are a list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../common/FuzzScratch.h"
#include "FuzzEngine.h"
#include "OLUpdate.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    if (size > 65536) return 0;
    static const std::string file = fuzz::scratchPath("offline/OfflineUpdate.dat");
    static const CVString dir(file.substr(0, file.size() - 17).c_str());
    fuzz::writeFile(file, data, size);

    COLUpdate update;
    update.Init(dir);
    for (int i = 0; i < update.m_records.GetSize(); ++i)
        if (update.m_records[i].local.grids.GetSize() == 0 || update.m_records[i].server.grids.GetSize() == 0)
            std::abort();
    const std::string first = COLUpdate::Serialise(update.m_records);
    if (!update.Save()) std::abort();
    COLUpdate again;
    if (!again.Init(dir) || again.m_records.GetSize() != update.m_records.GetSize()) std::abort();
    if (COLUpdate::Serialise(again.m_records) != first) std::abort();

    COLSearch search;
    search.Init(dir, static_cast<int>(size & 1));
    const int replaced = search.Init(reinterpret_cast<const char*>(data), static_cast<int>(size));
    search.GetData();
    if (replaced) {
        COLSearch reread;
        if (!reread.Init(dir, 0)) std::abort();
    }
    COLWifilog log;
    log.Init(dir);
    COLVersion version;
    version.Init(dir);
    return 0;
}
