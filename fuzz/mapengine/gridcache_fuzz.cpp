// The tile file cache reads its own files back at start; a damaged or
// planted "Data.Index" and "Grid.ca" must lead to a rebuild or a clean
// start, never a fault, a hang or a read outside the files. The input is a
// 2-byte index length, the index, then the data file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../common/FuzzScratch.h"
#include "CGridDataFileCache.h"
#include "FuzzEngine.h"
#include "VMem.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    if (size < 2 || size > (1u << 18)) return 0;
    size_t indexLength = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    if (indexLength > size - 2) indexLength = size - 2;
    static const std::string indexPath = fuzz::scratchPath("Data.Index");
    static const std::string dataPath = fuzz::scratchPath("Grid.ca");
    fuzz::writeFile(indexPath, data + 2, indexLength);
    fuzz::writeFile(dataPath, data + 2 + indexLength, size - 2 - indexLength);

    CGridDataFileCache cache;
    if (!cache.InitGridDataCache(CVString(indexPath.c_str()), CVString(dataPath.c_str()), 16, 64 * 2048)) return 0;
    // Every loaded record is read back, then the cache is used and saved.
    CVString keys[16];
    int n = 0;
    for (const tagMemIndex* r = cache.GetNewest(); r && n < 16; r = r->pOlder)
        if (r->key[0]) keys[n++] = CVString(r->key);
    for (int i = 0; i < n; ++i)
        if (tagMemIndex* r = cache.AskForGridMemData(keys[i])) {
            CVMem::Deallocate(r->pData);
            r->pData = nullptr;
        }
    unsigned char tile[5000];
    std::memset(tile, 0x5A, sizeof tile);
    tagMemIndex image;
    std::memset(&image, 0, sizeof image);
    image.pData = tile;
    image.nLength = sizeof tile;
    cache.AddGridMemData(CVString("/10_1_1"), &image);
    if (n) cache.RemoveAtGridData(keys[0]);
    cache.UnInitGridDataCache();
    return 0;
}
