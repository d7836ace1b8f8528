#ifndef ZMENGINE_CGRIDDATAFILECACHE_H
#define ZMENGINE_CGRIDDATAFILECACHE_H

#include <cstdint>

#include "GridCacheCommon.h"
#include "VArray.h"
#include "VFile.h"
#include "VMap.h"
#include "VMutex.h"
#include "VString.h"

namespace zmengine {

// The tile file cache.
//
// Locking: m_mutex (recursive) guards every field and both files: the
// paths, the key map, the free-block list, the records and their recency list, the
// counts and the block buffer. Every entry takes it for its whole run, the
// inspection getters included, so the cache may be called from any thread.
// Its one owner, the tile memory cache, calls it with its own lock held; the
// order is always the memory cache's lock first, then this one, and nothing
// here calls out while holding it. The record AskForGridMemData returns is
// this cache's own: the caller takes its bytes (and clears its data pointer)
// before it calls in again, as the memory cache does under its lock.
class CGridDataFileCache {
public:
    static const int kBlockSize = 2048;
    static const int kFirstPayload = 1976;
    static const int kNextPayload = 2040;
    static const int kRecordSize = 84;
    static const int kHeaderSize = 64;
    static const uint32_t kCleanState = 1010;
    static const uint32_t kLastBlock = 0xFFFFFFFFu;

    CGridDataFileCache();
    virtual ~CGridDataFileCache();

    int InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int records, int maxBytes);
    tagMemIndex* AskForGridMemData(const CVString& key);
    int AddGridMemData(const CVString& key, tagMemIndex* image);
    int RemoveAtGridData(const CVString& key);
    int CleanGridData();
    int UnInitGridDataCache();
    long GetGridSize();
    long GetCacheSize();

    static int BlocksFor(int32_t length) { return static_cast<int>((static_cast<int64_t>(length) + 2103) / 2040); }

    // Inspection for tests and tools.
    int GetCount() const {
        gridcache::Locked lock(m_mutex);
        return m_nCount;
    }
    int GetFreeCount() const {
        gridcache::Locked lock(m_mutex);
        return m_freeBlocks.GetSize();
    }
    uint32_t GetFreeBlock(int i) const {
        gridcache::Locked lock(m_mutex);
        return m_freeBlocks[i];
    }
    const tagMemIndex* GetNewest() const {
        gridcache::Locked lock(m_mutex);
        return m_list.newest;
    }
    int GetRebuildCount() const {
        gridcache::Locked lock(m_mutex);
        return m_nRebuilds;
    }

    int ReadGridData(tagMemIndex* record);
    int WriteGridData(tagMemIndex* record);
    int FreeLastBlock(unsigned blocks);
    int RebuildDataTab();
    int InnerCleanGridData();

    CGridDataFileCache(const CGridDataFileCache&) = delete;
    CGridDataFileCache& operator=(const CGridDataFileCache&) = delete;

private:
    int LoadIndex();
    int RebuildFrom(bool mayClean);
    int WriteFreshIndex();
    void ForgetRecord(tagMemIndex* r);
    int ReleaseChain(tagMemIndex* r, CVArray<uint32_t, uint32_t>& collected);
    uint32_t DataBlockCount();
    // Frees the records and the block buffer: the cache is closed.
    void Release();

    CVString m_indexPath;
    CVString m_dataPath;
    CVMapStringToPtr m_map;
    CVFile m_indexFile;
    CVFile m_dataFile;
    CVArray<uint32_t, uint32_t> m_freeBlocks;
    mutable CVMutex m_mutex;  // guards every field of the cache and both files
    tagMemIndex* m_pRecords;
    int m_nCount;
    gridcache::Recency m_list;
    int m_nCapacity;
    uint32_t m_nBlockCeiling;
    unsigned char* m_pBlock;
    int m_nRebuilds;
};

}  // namespace zmengine

#endif
