#ifndef ZMENGINE_RESULTCACHE_H
#define ZMENGINE_RESULTCACHE_H

// Service results kept so that a repeated request needs no network: parsed
// records in memory keyed by request URL, and POI background cells per
// keyword in temporary files. All entries run on the engine thread.
#include <cstdint>

#include "ResultRecords.h"
#include "VArray.h"
#include "VMap.h"
#include "VString.h"

namespace zmengine {

// Frees a cached record by its result type and nulls the pointer; a type it
// does not know frees nothing and leaves the pointer.
typedef void (*AppDataDestructFn)(void*& record, int16_t resultType);
void APPDataDestructCallBack(void*& record, int16_t resultType);

struct tag_CacheElem {
    tag_CacheElem() : pData(nullptr), nType(-1), pfnDestruct(nullptr) {}
    CVString key;
    void* pData;
    int16_t nType;
    AppDataDestructFn pfnDestruct;

    void DestructData() {
        if (pfnDestruct) pfnDestruct(pData, nType);
    }
};

class CAppDataCache {
public:
    // Told of every record just before the cache destroys it, so that no
    // one keeps a pointer to it.
    typedef void (*DropHook)(void* context, const void* record);

    CAppDataCache() : m_nCapacity(0), m_pfnDrop(nullptr), m_pDropContext(nullptr) {}
    ~CAppDataCache() { Clear(); }

    void SetCacheSize(unsigned n) { m_nCapacity = n; }
    void SetDropHook(DropHook hook, void* context) {
        m_pfnDrop = hook;
        m_pDropContext = context;
    }
    // Newest first; the oldest entries go while the cache is full. A key
    // already present stays behind the new entry.
    int AddCacheElem(const CVString& key, void* record, int16_t resultType, AppDataDestructFn destruct);
    // Non-null (the entry) when the key is there; does not reorder.
    const void* FindCacheElem(const CVString& key, void*& record, int16_t& resultType) const;
    int Clear();
    int GetCount() const { return m_entries.GetSize(); }

    CAppDataCache(const CAppDataCache&) = delete;
    CAppDataCache& operator=(const CAppDataCache&) = delete;

private:
    void DropLast();

    unsigned m_nCapacity;
    CVArray<tag_CacheElem, tag_CacheElem&> m_entries;
    DropHook m_pfnDrop;
    void* m_pDropContext;
};

struct tag_PoiBkgCacheElem {
    CVString keyword;
    CVString path;
    CVMapStringToPtr offsets;  // cell key -> file offset of its block
};


class CPoiBkgDataCache {
public:
    static const int kCapacity = 5;

    CPoiBkgDataCache() : m_nFileCounter(0) {}
    ~CPoiBkgDataCache() { RemoveAllCache(); }

    int AddPoiBkgDataToCache(const CVString& keyword, const RecList<tag_PoiBkgDataElem>& cells);
    int GetPoiBkgData(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells,
                      RecList<tag_PoiBkgDataElem>& missing);
    int GetCacheIndexByKeyWd(const CVString& keyword) const;
    int RemoveCacheByIndex(int index);
    int RemoveAllCache();
    int GetCount() const { return m_entries.GetSize(); }
    const tag_PoiBkgCacheElem* Entry(int i) const { return i >= 0 && i < GetCount() ? m_entries[i] : nullptr; }

    static void FormatLocalKey(CVString& out, int level, int x, int y);
    static int UnFormatLocalKey(const CVString& key, int& level, int& x, int& y);

    CPoiBkgDataCache(const CPoiBkgDataCache&) = delete;
    CPoiBkgDataCache& operator=(const CPoiBkgDataCache&) = delete;

private:
    // Owned entries, newest first (the map inside is not copyable).
    CVArray<tag_PoiBkgCacheElem*, tag_PoiBkgCacheElem*> m_entries;
    int m_nFileCounter;
};

}  // namespace zmengine

#endif
