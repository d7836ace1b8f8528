/*
 * Keeps tile bytes in a fixed array of slots, found through a key map and reused in order of last
 * use. A lookup tries the slots first and then the optional file cache, whose bytes move into a
 * slot on the way out. Adding copies the caller's bytes, to the file cache too if asked. A slot
 * that is reused or removed does not free its bytes but puts them on the retired list, and room on
 * that list has to be reserved before the slot is touched.
 */
#include "CGridDataCache.h"

#include <cstring>
#include <new>

#include "GridCacheCommon.h"
#include "VMem.h"

namespace zmengine {

using gridcache::Locked;

CGridDataCache::CGridDataCache()
    : m_map(10), m_pSlots(nullptr), m_nSlots(0), m_pFileCache(nullptr) {}

CGridDataCache::~CGridDataCache() { UnInitGridDataCache(); }

// Level 12, x 3, y 7 gives "/12_3_7". The file cache stores the same text with the tile, so
// another format would no longer find tiles already on disk.
CVString CGridDataCache::FormatGridDataLocalPath(const tagGirdData& tile) {
    CVString key;
    key.Format(CVString("/%d_%d_%d"), tile.level, tile.x, tile.y);
    return key;
}

int CGridDataCache::InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int slots, int fileRecords,
                                      int fileBytes) {
    Locked lock(m_mutex);
    if (m_pSlots || m_pFileCache) UnInitGridDataCache();
    if (slots <= 0) return 0;
    const unsigned long bytes = sizeof(tagMemIndex) * static_cast<unsigned long>(slots);
    // Dividing back catches a product that wrapped around, which would allocate too few slots.
    if (bytes / sizeof(tagMemIndex) != static_cast<unsigned long>(slots)) return 0;
    m_pSlots = static_cast<tagMemIndex*>(CVMem::Allocate(bytes));
    if (!m_pSlots) return 0;
    std::memset(static_cast<void*>(m_pSlots), 0, bytes);
    m_nSlots = slots;
    m_map.InitHashTable(static_cast<unsigned int>(slots), 0);
    m_list.Relink(m_pSlots, m_nSlots);
    // The file cache is optional: if it cannot be created or started, the call still returns 1 and
    // the memory slots work alone.
    if (fileRecords > 0 && fileBytes > 0) {
        m_pFileCache = new (std::nothrow) CGridDataFileCache();
        if (m_pFileCache) m_pFileCache->InitGridDataCache(indexPath, dataPath, fileRecords, fileBytes);
    }
    return 1;
}

// Room for one more retired block, taken before a slot is given up: a
// block that found no room could neither be kept nor freed.
bool CGridDataCache::ReserveRetire() {
    const int n = m_retired.GetSize();
    if (n > 0 && !m_retired[n - 1]) return true;
    m_retired.SetAtGrow(n, nullptr);
    return m_retired.GetSize() == n + 1;
}

// Fills the empty entry left by ReserveRetire, so nothing has to be allocated at this point. A
// null block is ignored and the entry stays for the next one.
void CGridDataCache::Retire(unsigned char* bytes) {
    void* p = bytes;
    if (!p) return;
    const int n = m_retired.GetSize();
    if (n > 0 && !m_retired[n - 1])
        m_retired[n - 1] = p;
    else
        m_retired.SetAtGrow(n, p);
}

void CGridDataCache::FreeRetired() {
    for (int i = 0; i < m_retired.GetSize(); ++i) CVMem::Deallocate(m_retired[i]);
    m_retired.SetSize(0);
}

int CGridDataCache::UnInitGridDataCache() {
    Locked lock(m_mutex);
    FreeRetired();
    m_map.RemoveAll();
    for (int i = 0; i < m_nSlots; ++i) CVMem::Deallocate(m_pSlots[i].pData);
    CVMem::Deallocate(m_pSlots);
    m_pSlots = nullptr;
    m_nSlots = 0;
    m_list = gridcache::Recency();
    if (m_pFileCache) {
        m_pFileCache->UnInitGridDataCache();
        delete m_pFileCache;
        m_pFileCache = nullptr;
    }
    return 1;
}

tagMemIndex* CGridDataCache::AskForGridMemData(const unsigned short* key) {
    void* found = nullptr;
    if (!m_nSlots || !m_map.Lookup(key, found) || !found) return nullptr;
    tagMemIndex* s = static_cast<tagMemIndex*>(found);
    if (!s->pData) return nullptr;
    m_list.PushNewest(s);
    return s;
}

// Takes ownership of the image's bytes: they are kept, or released when the
// key is already cached.
void CGridDataCache::AddGridMemData(const unsigned short* key, tagMemIndex& image) {
    void* found = nullptr;
    if (!m_nSlots || m_map.Lookup(key, found)) {
        CVMem::Deallocate(image.pData);
        image.pData = nullptr;
        return;
    }
    // Emptied slots are kept at the oldest end, so a free slot is used before a tile is pushed
    // out. An empty key marks a free slot.
    tagMemIndex* s = m_list.oldest;
    if (s->key[0]) {
        Retire(s->pData);
        m_map.RemoveKey(s->key);
        std::memset(s->key, 0, sizeof s->key);
    }
    m_list.PushNewest(s);
    s->nFirstBlock = image.nFirstBlock;
    s->pData = image.pData;
    s->nLength = image.nLength;
    gridcache::CopyKey(s->key, key);
    m_map.SetAt(s->key, s);
    image.pData = nullptr;
}

// Leaves length unset on some misses, so callers start it at 0. Bytes read from the file cache
// change owner here: rec->pData is cleared once image holds it, and AddGridMemData then puts it
// into a slot. If no room can be reserved, the bytes are freed and the lookup is a miss.
unsigned char* CGridDataCache::Lookup(const CVString& text, int32_t& length) {
    unsigned short key[32];
    gridcache::CopyKey(key, text);
    // An empty key is a key that could not be formatted (no memory): it
    // names no tile, and must never match another such one.
    if (!key[0]) return nullptr;
    if (tagMemIndex* s = AskForGridMemData(key)) {
        length = s->nLength;
        return s->pData;
    }
    if (!m_pFileCache) return nullptr;
    tagMemIndex* rec = m_pFileCache->AskForGridMemData(text);
    if (!rec || !rec->pData || !m_nSlots || !ReserveRetire()) {
        if (rec) {
            CVMem::Deallocate(rec->pData);
            rec->pData = nullptr;
        }
        length = 0;
        return nullptr;
    }
    tagMemIndex image = *rec;
    rec->pData = nullptr;
    AddGridMemData(key, image);
    tagMemIndex* s = AskForGridMemData(key);
    length = s ? s->nLength : 0;
    return s ? s->pData : nullptr;
}

int CGridDataCache::AskForGridDataCache(CVArray<tagGirdData, tagGirdData&>& tiles) {
    Locked lock(m_mutex);
    // A new pass: what the last one was handed and was given up since goes.
    FreeRetired();
    for (int i = 0; i < tiles.GetSize(); ++i) {
        tagGirdData& t = tiles[i];
        int32_t length = 0;
        unsigned char* data = Lookup(FormatGridDataLocalPath(t), length);
        // With a file cache a miss clears the tile's data and length; without one they stay as the
        // caller set them. With 2 slots and 3 tiles read from file, the third pushes out the
        // first, whose bytes stay readable on the retired list.
        if (data || m_pFileCache) {
            t.data = data;
            t.length = data ? length : 0;
        }
    }
    return 0;
}

// Does not free retired blocks, so pointers from the current pass survive single lookups.
unsigned char* CGridDataCache::AskForGridDataCache(const CVString& key, int& length) {
    Locked lock(m_mutex);
    int32_t n = 0;
    unsigned char* data = Lookup(key, n);
    length = data ? n : 0;
    return data;
}

void CGridDataCache::AddOne(const CVString& text, const unsigned char* bytes, int length, int toFile) {
    if (!m_nSlots || !bytes || length <= 0 || !ReserveRetire()) return;
    unsigned short key[32];
    gridcache::CopyKey(key, text);
    if (!key[0]) return;
    tagMemIndex image;
    std::memset(static_cast<void*>(&image), 0, sizeof image);
    image.pData = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned long>(length)));
    if (!image.pData) return;
    std::memcpy(image.pData, bytes, static_cast<size_t>(length));
    image.nLength = length;
    gridcache::CopyKey(image.key, key);
    // Must come before the memory add, which takes image.pData and sets it to null. In both caches
    // a key already present keeps its old bytes, so replacing a tile means removing it first.
    if (toFile && m_pFileCache) m_pFileCache->AddGridMemData(text, &image);
    AddGridMemData(key, image);
}

int CGridDataCache::AddToGridDataCache(CVArray<tagGirdData, tagGirdData&>& tiles, int toFile) {
    Locked lock(m_mutex);
    for (int i = 0; i < tiles.GetSize(); ++i)
        AddOne(FormatGridDataLocalPath(tiles[i]), tiles[i].data, tiles[i].length, toFile);
    return 1;
}

int CGridDataCache::AddToGridDataCache(const CVString& key, unsigned char* bytes, int length, int toFile) {
    Locked lock(m_mutex);
    AddOne(key, bytes, length, toFile);
    return 1;
}

int CGridDataCache::RemoveAtGridData(tagGirdData& tile, int alsoFile) {
    return RemoveAtGridData(FormatGridDataLocalPath(tile), alsoFile);
}

int CGridDataCache::RemoveAtGridData(const CVString& text, int alsoFile) {
    Locked lock(m_mutex);
    unsigned short key[32];
    gridcache::CopyKey(key, text);
    // Reserved before anything changes: on 0 the tile is still cached in memory and on file. An
    // unknown key still returns 1.
    if (!ReserveRetire()) return 0;
    if (tagMemIndex* s = AskForGridMemData(key)) {
        Retire(s->pData);
        s->pData = nullptr;
        s->nLength = 0;
        m_map.RemoveKey(s->key);
        std::memset(s->key, 0, sizeof s->key);
        m_list.PushOldest(s);
    }
    if (alsoFile && m_pFileCache) m_pFileCache->RemoveAtGridData(text);
    return 1;
}

int CGridDataCache::CleanGridData() {
    Locked lock(m_mutex);
    FreeRetired();
    if (!m_nSlots) return 1;
    m_map.RemoveAll();
    // The walk may stop at the first slot without bytes because empty slots gather at the oldest
    // end. The memset below also wipes the links, hence the Relink after it.
    for (tagMemIndex* s = m_list.newest; s && s->pData; s = s->pOlder) CVMem::Deallocate(s->pData);
    std::memset(static_cast<void*>(m_pSlots), 0, sizeof(tagMemIndex) * static_cast<unsigned long>(m_nSlots));
    m_list.Relink(m_pSlots, m_nSlots);
    if (m_pFileCache) m_pFileCache->CleanGridData();
    return 1;
}

long CGridDataCache::GetGridSize() {
    Locked lock(m_mutex);
    return m_pFileCache ? m_pFileCache->GetGridSize() : 0;
}

long CGridDataCache::GetCacheSize() { return m_pFileCache ? m_pFileCache->GetCacheSize() : 0; }

}  // namespace zmengine
