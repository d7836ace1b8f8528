#ifndef ZMENGINE_CGRIDDATACACHE_H
#define ZMENGINE_CGRIDDATACACHE_H

#include <cstdint>

#include "CGridDataFileCache.h"
#include "VArray.h"
#include "VMap.h"
#include "VMutex.h"
#include "VString.h"

namespace zmengine {

// One tile of a request: its place and, once found, its encoded bytes.
struct tagGirdData {
    int32_t level;
    int32_t x;
    int32_t y;
    unsigned char* data;
    int32_t length;
};

class CGridDataCache {
public:
    CGridDataCache();
    virtual ~CGridDataCache();

    int InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int slots, int fileRecords, int fileBytes);
    int AskForGridDataCache(CVArray<tagGirdData, tagGirdData&>& tiles);
    int AddToGridDataCache(CVArray<tagGirdData, tagGirdData&>& tiles, int toFile);
    int AddToGridDataCache(const CVString& key, unsigned char* bytes, int length, int toFile);
    unsigned char* AskForGridDataCache(const CVString& key, int& length);
    int RemoveAtGridData(tagGirdData& tile, int alsoFile);
    int RemoveAtGridData(const CVString& key, int alsoFile);
    int CleanGridData();
    int UnInitGridDataCache();
    long GetGridSize();
    long GetCacheSize();
    static CVString FormatGridDataLocalPath(const tagGirdData& tile);

    CGridDataFileCache* GetFileCache() const { return m_pFileCache; }
    int GetSlotCount() const { return m_nSlots; }

    CGridDataCache(const CGridDataCache&) = delete;
    CGridDataCache& operator=(const CGridDataCache&) = delete;

private:
    tagMemIndex* AskForGridMemData(const unsigned short* key);
    void AddGridMemData(const unsigned short* key, tagMemIndex& image);
    unsigned char* Lookup(const CVString& key, int32_t& length);
    void AddOne(const CVString& key, const unsigned char* bytes, int length, int toFile);

    CVMapStringToPtr m_map;
    CVMutex m_mutex;
    tagMemIndex* m_pSlots;
    int m_nSlots;
    gridcache::Recency m_list;
    CGridDataFileCache* m_pFileCache;
};

}  // namespace zmengine

#endif
