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

// The tile memory cache, optionally in front of a tile file cache.
//
// Locking: m_mutex (recursive) guards the key map, the slots and their
// recency list, the retired blocks and the file cache, which it calls only
// while holding it (so the order is this lock, then the file cache's). Every
// entry but FormatGridDataLocalPath takes it for its whole run.
//
// Lifetime of a handed-out tile: the bytes AskForGridDataCache gives (either
// form) belong to the cache and stay readable, unchanged, until the next
// AskForGridDataCache with a tile list, CleanGridData or UnInitGridDataCache
// on this cache, whatever is added or removed in between: a slot given up
// meanwhile keeps its bytes aside (retired) until then. A request pass asks
// with its tile list first, may add (offline tiles) and remove (bad bytes)
// while it works through them, and is done with them before its next pass;
// the engine runs its passes on one thread at a time.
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
    // Bytes of a slot that may have been handed out: freed at the next
    // tile-list ask, clean or uninit.
    bool ReserveRetire();
    void Retire(unsigned char* bytes);
    void FreeRetired();

    CVMapStringToPtr m_map;
    CVMutex m_mutex;  // guards every field below and the file cache
    tagMemIndex* m_pSlots;
    int m_nSlots;
    gridcache::Recency m_list;
    CGridDataFileCache* m_pFileCache;
    CVArray<void*, void*&> m_retired;
};

}  // namespace zmengine

#endif
