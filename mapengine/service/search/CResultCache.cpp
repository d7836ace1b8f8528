/*
 * Two stores for results that were already fetched. The first keeps finished records in memory
 * under a text key: new ones go in at the front, the oldest leave from the back, and a hook hears
 * of a record just before it is destroyed. The second keeps POI background data per keyword in
 * temporary files, with the byte offset of each tile's block held in memory, so a lookup reads
 * just the tiles asked for and lists the unknown ones for fetching. Neither lookup changes the
 * order of entries, so eviction goes by age of insertion and not by use.
 */
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "ResultCache.h"
#include "VFile.h"
#include "VMem.h"
#include "VUtil.h"

namespace zmengine {

namespace {

// Records are engine arrays of one element.
template <class T>
void Destroy(void*& record) {
    // The cast has to name the type the record was created with, since its destructor is what
    // frees the nested lists and strings.
    V_Delete(static_cast<T*>(record));
    record = nullptr;
}

}  // namespace

// Picks the record type from the result type, because a void pointer alone can't run the right
// destructor. The pointer is taken by reference and nulled after the delete, so a second call
// returns at once. A result type without a case leaves both record and pointer as they were, so a
// newly cached type needs its case here.
void APPDataDestructCallBack(void*& record, int16_t resultType) {
    if (!record) return;
    switch (resultType) {
        case 6: Destroy<tag_PoiDeInfo>(record); break;
        case 11:
        case 12:
        case 21:
        case 44: Destroy<tag_PoiRst>(record); break;
        case 14: Destroy<tag_BusRouteRst>(record); break;
        case 20:
        case 31: Destroy<tag_CarRouteRst>(record); break;
        case 45: Destroy<tag_MultiPoiRst>(record); break;
        case 506: Destroy<tag_SuggestionResult>(record); break;
        case 503: Destroy<tag_LocReqRst>(record); break;
        default: break;
    }
}

// ------------------------------------------------------------ CAppDataCache

void CAppDataCache::DropLast() {
    // Needs at least one entry; the callers check the size first. New entries go in at index 0, so
    // the last one is the oldest.
    const int last = m_entries.GetSize() - 1;
    tag_CacheElem& e = m_entries[last];
    // The hook runs while the record is still whole, which lets its owner copy the contents or
    // forget the pointer. After DestructData it would be handed freed memory.
    if (m_pfnDrop && e.pData) m_pfnDrop(m_pDropContext, e.pData);
    e.DestructData();
    m_entries.RemoveAt(last);
}

// Takes over the record in both outcomes: it is either stored or destroyed, so the caller must not
// free it. An equal key is not looked for; a second entry with the same key simply hides the older
// one, because the search starts at the front.
int CAppDataCache::AddCacheElem(const CVString& key, void* record, int16_t resultType, AppDataDestructFn destruct) {
    // With a capacity of 0 the loop below would empty the cache and the insert would still add an
    // entry. With 3 entries and a capacity of 3, one is dropped and the insert brings the size
    // back to 3.
    assert(m_nCapacity >= 1);
    while (m_entries.GetSize() > 0 && static_cast<unsigned>(m_entries.GetSize()) >= m_nCapacity) DropLast();
    tag_CacheElem e;
    e.key = key;
    e.pData = record;
    e.nType = resultType;
    e.pfnDestruct = destruct;
    // A failed insert shows only in the size, so it is compared before and after.
    const int before = m_entries.GetSize();
    m_entries.InsertAt(0, e);
    if (m_entries.GetSize() == before) {
        // No room for the entry: the record is not kept, so it goes now.
        e.DestructData();
        return 0;
    }
    return 1;
}

// Searches from the newest entry on. On a miss the two output arguments keep their values, so the
// caller must go by the return value. The returned address points into the entry array and holds
// only until entries are added or dropped.
const void* CAppDataCache::FindCacheElem(const CVString& key, void*& record, int16_t& resultType) const {
    for (int i = 0; i < m_entries.GetSize(); ++i) {
        const tag_CacheElem& e = m_entries[i];
        if (e.key.Compare(key) == 0) {
            record = e.pData;
            resultType = e.nType;
            return &e;
        }
    }
    return nullptr;
}

// Goes through DropLast so that the hook hears of each record, which freeing the array directly
// would skip.
int CAppDataCache::Clear() {
    while (m_entries.GetSize() > 0) DropLast();
    return 1;
}

// --------------------------------------------------------- CPoiBkgDataCache

void CPoiBkgDataCache::FormatLocalKey(CVString& out, int level, int x, int y) {
    // Three ints of at most 11 characters, two underscores and the NUL come to 36, so 40 bytes are
    // enough. Level 12, x -5 and y 7 give "12_-5_7".
    char text[40];
    std::snprintf(text, sizeof text, "%d_%d_%d", level, x, y);
    out = text;
}

// The reverse of FormatLocalKey: "12_-5_7" gives 12, -5 and 7. The outputs are written only after
// the whole pattern has matched, so a bad key leaves them unchanged.
int CPoiBkgDataCache::UnFormatLocalKey(const CVString& key, int& level, int& x, int& y) {
    char text[64];
    const int n = key.GetLength() < 63 ? key.GetLength() : 63;
    // Narrows the key for sscanf. A character outside ASCII becomes '?', which can't pass as a
    // digit or an underscore, where plain truncation could turn it into one.
    for (int i = 0; i < n; ++i) text[i] = key[i] < 128 ? static_cast<char>(key[i]) : '?';
    text[n] = 0;
    int l = 0, a = 0, b = 0;
    char s1 = 0, s2 = 0;
    if (std::sscanf(text, "%d%c%d%c%d", &l, &s1, &a, &s2, &b) != 5 || s1 != '_' || s2 != '_') return 0;
    level = l;
    x = a;
    y = b;
    return 1;
}

int CPoiBkgDataCache::GetCacheIndexByKeyWd(const CVString& keyword) const {
    for (int i = 0; i < m_entries.GetSize(); ++i)
        if (m_entries[i]->keyword.Compare(keyword) == 0) return i;
    return -1;
}

int CPoiBkgDataCache::RemoveCacheByIndex(int index) {
    if (index < 0 || index >= m_entries.GetSize()) return 0;
    tag_PoiBkgCacheElem* e = m_entries[index];
    // The file goes first, because its path is stored in the element that is deleted next.
    CVFile::Remove(e->path);
    V_Delete(e);
    m_entries.RemoveAt(index);
    return 1;
}

int CPoiBkgDataCache::RemoveAllCache() {
    while (m_entries.GetSize() > 0) RemoveCacheByIndex(m_entries.GetSize() - 1);
    return 1;
}

namespace {

CVString CellKey(const tag_PoiBkgDataElem& cell) {
    CVString key;
    CPoiBkgDataCache::FormatLocalKey(key, cell.tileId[0], cell.tileId[1], cell.tileId[2]);
    return key;
}

CVString ModuleDir() {
    unsigned short buffer[512];
    CVUtil::GetModuleFileName(buffer, 512);
    return CVString(buffer);
}

}  // namespace

// Appends the cells to the keyword's file, creating entry and file for a new keyword. Each block
// is a 4-byte count followed by the raw 152-byte records, so a cell with 3 POIs takes 4 + 456 =
// 460 bytes.
int CPoiBkgDataCache::AddPoiBkgDataToCache(const CVString& keyword, const RecList<tag_PoiBkgDataElem>& cells) {
    if (cells.GetSize() == 0) return 0;
    if (m_entries.GetSize() >= kCapacity) RemoveCacheByIndex(m_entries.GetSize() - 1);
    // Looked up only after the eviction above, which could otherwise remove the very entry this
    // index stands for.
    int index = GetCacheIndexByKeyWd(keyword);
    if (index < 0) {
        // File numbers run from 0 to 4 and then start again at 0.
        if (m_nFileCounter > 4) m_nFileCounter = 0;
        char name[32];
        std::snprintf(name, sizeof name, "POIBKGDATA%d.TMP", m_nFileCounter++);
        tag_PoiBkgCacheElem* e = V_New<tag_PoiBkgCacheElem>();
        if (!e) return 0;
        e->keyword = keyword;
        // The file name follows the directory text directly; no separator is added here.
        e->path = ModuleDir() + name;
        const int before = m_entries.GetSize();
        m_entries.InsertAt(0, e);
        if (m_entries.GetSize() == before) {
            V_Delete(e);
            return 0;
        }
        index = 0;
    }
    tag_PoiBkgCacheElem* e = m_entries[index];
    CVFile f;
    // An existing file is tried first, since the offsets already recorded for this keyword point
    // into it. Creating one is the second attempt.
    if (!f.Open(e->path, CVFile::kReadWrite) && !f.Open(e->path, CVFile::kReadWrite | CVFile::kCreate)) return 0;
    f.SeekToEnd();
    for (int i = 0; i < cells.GetSize(); ++i) {
        const tag_PoiBkgDataElem& cell = cells[i];
        // The offset is the real end of the file, so bytes already there do no harm: blocks are
        // found by offset, not by counting from the start.
        const long offset = f.GetPosition();
        e->offsets.SetAt(CellKey(cell), reinterpret_cast<void*>(static_cast<intptr_t>(offset)));
        const uint32_t n = static_cast<uint32_t>(cell.pois.GetSize());
        const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                        static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        f.Write(count, 4);
        // A cell without POIs still gets its offset and a zero count. It then counts as known and
        // empty, and isn't reported as missing on the next lookup.
        if (n) f.Write(cell.pois.GetData(), n * sizeof(tag_PoiBkgBaseData));
    }
    f.Close();
    return 1;
}

// Fills the POIs of the given cells in place and copies those with no recorded block to the
// missing list. A return of 1 means the file was read, not that each cell was found, so the caller
// has to look at the missing list as well.
int CPoiBkgDataCache::GetPoiBkgData(const CVString& keyword, RecList<tag_PoiBkgDataElem>& cells,
                                    RecList<tag_PoiBkgDataElem>& missing) {
    missing.SetSize(0);
    const int index = GetCacheIndexByKeyWd(keyword);
    if (index < 0) {
        missing.Copy(cells);
        return 0;
    }
    tag_PoiBkgCacheElem* e = m_entries[index];
    CVFile f;
    if (!f.Open(e->path, CVFile::kRead)) return 0;
    const long length = f.GetLength();
    for (int i = 0; i < cells.GetSize(); ++i) {
        tag_PoiBkgDataElem& cell = cells[i];
        void* at = nullptr;
        // The return value decides, not the pointer: the first block of a new file has offset 0,
        // which is stored as a null pointer.
        if (!e->offsets.Lookup(CellKey(cell), at)) {
            missing.SetAtGrow(missing.GetSize(), cell);
            continue;
        }
        const long offset = static_cast<long>(reinterpret_cast<intptr_t>(at));
        unsigned char count[4] = {};
        // Emptied before reading, so that each early exit below leaves an empty list and not what
        // the caller passed in.
        cell.pois.SetSize(0);
        if (f.Seek(offset, VFILE_SEEK_BEGIN) < 0 || f.Read(count, 4) != 4) continue;
        // The top byte is widened to unsigned before the shift, as a value of 128 or more shifted
        // by 24 would overflow a signed int.
        const uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | static_cast<uint32_t>(count[3]) << 24;
        // A block that the file cannot hold (it was changed under us) reads as empty.
        if (n == 0 || n > static_cast<uint32_t>((length - offset - 4) / sizeof(tag_PoiBkgBaseData))) continue;
        if (!cell.pois.SetSize(static_cast<int>(n))) continue;
        // A short read would leave a mix of real and blank records, so the whole list is dropped.
        if (f.Read(cell.pois.GetData(), n * sizeof(tag_PoiBkgBaseData)) != n * sizeof(tag_PoiBkgBaseData))
            cell.pois.SetSize(0);
    }
    f.Close();
    return 1;
}

}  // namespace zmengine
