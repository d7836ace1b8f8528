/*
 * Stores tiles in a data file of fixed-size blocks, with an index file holding the records and the
 * free block list. A tile is a chain of blocks: each starts with a length word and the number of
 * the next block, and the first also carries the key, so the records can be rebuilt from the data
 * file alone. Start loads the index if it was closed cleanly and agrees with the data file, and
 * otherwise scans the blocks. While running, the index on disk is marked open and changes stay in
 * memory until shutdown writes it whole. Records are linked by last use, and the oldest give up
 * their blocks when space runs out.
 */
#include "CGridDataFileCache.h"

#include <cstring>

#include "GridCacheCommon.h"
#include "VMem.h"

namespace zmengine {

using gridcache::GetKey;
using gridcache::Locked;
using gridcache::GetLE32;
using gridcache::PutKey;
using gridcache::PutLE32;

namespace {

// Blocks fetched by one read while a rebuild scans the data file.
const int kScanRun = 10;

// A zero-filled scratch array in engine memory, freed with its scope; empty
// (and !ok()) when memory ran out. The cache's work never throws.
template <class T>
class Scratch {
public:
    // A size of 0 takes no memory and still counts as ok, so ok() is false only when an allocation
    // failed.
    explicit Scratch(size_t n)
        : m_p(n ? static_cast<T*>(CVMem::Allocate(static_cast<unsigned long>(n * sizeof(T)))) : nullptr),
          m_n(m_p ? n : 0),
          m_ok(n == 0 || m_p != nullptr) {
        if (m_p) std::memset(static_cast<void*>(m_p), 0, n * sizeof(T));
    }
    ~Scratch() { CVMem::Deallocate(m_p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return m_ok; }
    T* data() const { return m_p; }
    size_t size() const { return m_n; }
    T& operator[](size_t i) const { return m_p[i]; }

private:
    T* m_p;
    size_t m_n;
    bool m_ok;
};

// Layout of an index record: key at 0, first block at 64, length at 72, little-endian; the bytes
// in between stay zero. LoadIndex reads the same offsets, so both must change together.
void PutRecord(unsigned char* p, const tagMemIndex& r) {
    std::memset(p, 0, CGridDataFileCache::kRecordSize);
    PutKey(p, r.key);
    PutLE32(p + 64, r.nFirstBlock);
    // The data pointer and the two links are meaningless on disk.
    PutLE32(p + 72, static_cast<uint32_t>(r.nLength));
}

// Keeps offsets within 31 bits so that the cast to long holds even where long has 32 bits.
bool SeekTo(CVFile& f, int64_t offset) {
    if (offset < 0 || offset > 0x7FFFFFFF) return false;
    return f.Seek(static_cast<long>(offset), VFILE_SEEK_BEGIN) == static_cast<long>(offset);
}

bool ReadAt(CVFile& f, int64_t offset, void* out, unsigned long n) {
    return SeekTo(f, offset) && f.Read(out, n) == n;
}

bool WriteAt(CVFile& f, int64_t offset, const void* data, unsigned long n) {
    return SeekTo(f, offset) && f.Write(data, n) == n;
}

bool WriteWordAt(CVFile& f, int64_t offset, uint32_t v) {
    unsigned char b[4];
    PutLE32(b, v);
    return WriteAt(f, offset, b, 4);
}

// Multiplies in 64 bits, so a large block number from a damaged file gives a large offset that
// SeekTo refuses, not a wrapped one.
int64_t BlockOffset(uint32_t block) { return static_cast<int64_t>(block) * CGridDataFileCache::kBlockSize; }

}  // namespace

CGridDataFileCache::CGridDataFileCache()
    : m_map(10),
      m_pRecords(nullptr),
      m_nCount(0),
      m_nCapacity(0),
      m_nBlockCeiling(0),
      m_pBlock(nullptr),
      m_nRebuilds(0) {}

CGridDataFileCache::~CGridDataFileCache() { UnInitGridDataCache(); }

// An emptied record gathers at the oldest end and stops counting, so that the
// saved index holds only records with tiles.
void CGridDataFileCache::ForgetRecord(tagMemIndex* r) {
    // Only the record is dropped here. Its blocks are lost to the free list unless ReleaseChain
    // ran first, as it needs the first block and length cleared below.
    if (r->key[0]) {
        m_map.RemoveKey(r->key);
        if (m_nCount > 0) --m_nCount;
    }
    std::memset(r->key, 0, sizeof r->key);
    r->nFirstBlock = 0;
    r->nLength = 0;
    m_list.PushOldest(r);
}

// Needs m_dataFile open. Counts whole blocks including block 0, which holds no tile, so valid
// block numbers run from 1 to the count minus 1.
uint32_t CGridDataFileCache::DataBlockCount() {
    const long len = m_dataFile.GetLength();
    return len > 0 ? static_cast<uint32_t>(len / kBlockSize) : 0;
}

int CGridDataFileCache::InitGridDataCache(const CVString& indexPath, const CVString& dataPath, int records, int maxBytes) {
    Locked lock(m_mutex);
    if (m_pRecords) UnInitGridDataCache();
    if (records < 1) return 0;
    m_pRecords = static_cast<tagMemIndex*>(CVMem::Allocate(sizeof(tagMemIndex) * static_cast<unsigned long>(records)));
    m_pBlock = static_cast<unsigned char*>(CVMem::Allocate(kBlockSize));
    if (!m_pRecords || !m_pBlock) {
        CVMem::Deallocate(m_pRecords);
        CVMem::Deallocate(m_pBlock);
        m_pRecords = nullptr;
        m_pBlock = nullptr;
        return 0;
    }
    std::memset(static_cast<void*>(m_pRecords), 0, sizeof(tagMemIndex) * static_cast<unsigned long>(records));
    m_indexPath = indexPath;
    m_dataPath = dataPath;
    m_nCapacity = records;
    m_nCount = 0;
    m_map.InitHashTable(static_cast<unsigned int>(records), 0);
    // The ceiling counts block 0 as well, so tiles can use one block fewer than maxBytes allows
    // for.
    m_nBlockCeiling = maxBytes > 0 ? static_cast<uint32_t>(maxBytes / kBlockSize) : 0;
    m_freeBlocks.SetSize(0, records / 2 > 0 ? records / 2 : 1);
    // Memory that runs out while the files are read fails the start and
    // leaves both files as they were: an index read short would otherwise
    // be saved over the whole one, and a data file that could not be opened
    // for want of memory would be made anew.
    const unsigned long failures = CVMem::FailureCount();
    if ((!LoadIndex() && (CVMem::FailureCount() != failures || !RebuildFrom(true))) ||
        CVMem::FailureCount() != failures) {
        m_indexFile.Close();
        m_dataFile.Close();
        Release();
        return 0;
    }
    // Marks the index as in use. If the program ends without UnInitGridDataCache, the next start
    // finds no clean state and rebuilds from the data file, since the index no longer matches it.
    if (m_indexFile.Open(m_indexPath, CVFile::kReadWrite)) {
        WriteWordAt(m_indexFile, 4, 0);
        m_indexFile.Close();
    }
    return 1;
}

// 1 when a cleanly closed index passed every check against the data file; the
// records are then loaded, newest first, and linked in array order.
int CGridDataFileCache::LoadIndex() {
    m_map.RemoveAll();
    m_freeBlocks.SetSize(0);
    std::memset(static_cast<void*>(m_pRecords), 0, sizeof(tagMemIndex) * static_cast<unsigned long>(m_nCapacity));
    m_nCount = 0;
    m_list.Relink(m_pRecords, m_nCapacity);

    if (!m_indexFile.Open(m_indexPath, CVFile::kRead)) return 0;
    const long indexLength = m_indexFile.GetLength();
    unsigned char header[kHeaderSize];
    bool ok = indexLength >= kHeaderSize + 4 && m_indexFile.Read(header, kHeaderSize) == kHeaderSize &&
              GetLE32(header + 4) == kCleanState;
    const uint32_t stored = ok ? GetLE32(header + 8) : 0;
    const int64_t countAt = kHeaderSize + static_cast<int64_t>(kRecordSize) * stored;
    // The free block count follows the last record, so the file must reach at least 4 bytes past
    // the records it claims to hold.
    ok = ok && countAt + 4 <= indexLength;
    Scratch<unsigned char> image(ok ? static_cast<size_t>(indexLength - kHeaderSize) : 0);
    ok = ok && image.ok() && m_indexFile.Read(image.data(), static_cast<unsigned long>(image.size())) == image.size();
    m_indexFile.Close();
    if (!ok) return 0;

    if (!m_dataFile.Open(m_dataPath, CVFile::kRead)) return 0;
    const long dataLength = m_dataFile.GetLength();
    if (dataLength <= 0 || dataLength % kBlockSize) {
        m_dataFile.Close();
        return 0;
    }
    const uint32_t blocks = DataBlockCount();
    Scratch<unsigned char> used(blocks);
    if (!used.ok()) {
        m_dataFile.Close();
        return 0;
    }
    // With a smaller capacity than last time only the first records load, and these are the most
    // recently used, because the index is saved newest first.
    const uint32_t r = stored < static_cast<uint32_t>(m_nCapacity) ? stored : static_cast<uint32_t>(m_nCapacity);
    for (uint32_t i = 0; ok && i < r; ++i) {
        tagMemIndex& rec = m_pRecords[i];
        const unsigned char* p = image.data() + static_cast<size_t>(i) * kRecordSize;
        void* seen = nullptr;
        ok = GetKey(p, rec.key) && !m_map.Lookup(rec.key, seen);
        rec.nFirstBlock = GetLE32(p + 64);
        const uint32_t length = GetLE32(p + 72);
        // Compared while unsigned, so a length with its top bit set is refused before the cast
        // could turn it negative.
        ok = ok && length > 0 && length < static_cast<uint32_t>(0x7FFFFFFF) - 2103;
        rec.nLength = static_cast<int32_t>(length);
        const uint32_t need = ok ? static_cast<uint32_t>(BlocksFor(rec.nLength)) : 0;
        // Strictly less, because block 0 is in both counts but cannot hold tile data.
        ok = ok && need < blocks && need < m_nBlockCeiling;
        uint32_t b = rec.nFirstBlock;
        // Follows the chain on disk and claims each block once, so two tiles cannot share one. A
        // tile of three blocks 5, 9, 6 must read (length, 9), (0, 6), (0, kLastBlock); a length
        // word in a later block or an end too early or too late fails the whole index.
        for (uint32_t k = 0; ok && k < need; ++k) {
            unsigned char head[8];
            ok = b >= 1 && b < blocks && !used[b] && ReadAt(m_dataFile, BlockOffset(b), head, 8) &&
                 GetLE32(head) == (k == 0 ? length : 0u);
            if (!ok) break;
            used[b] = 1;
            b = GetLE32(head + 4);
        }
        ok = ok && b == kLastBlock;
        if (ok) {
            m_map.SetAt(rec.key, &rec);
            ++m_nCount;
        }
    }
    m_dataFile.Close();
    const size_t freeAt = static_cast<size_t>(countAt - kHeaderSize);
    const uint32_t freeCount = ok ? GetLE32(image.data() + freeAt) : 0;
    ok = ok && freeCount < blocks && freeAt + 4 + static_cast<size_t>(freeCount) * 4 <= image.size();
    for (uint32_t i = 0; ok && i < freeCount; ++i) {
        const uint32_t b = GetLE32(image.data() + freeAt + 4 + static_cast<size_t>(i) * 4);
        // Marking free blocks as used too catches a block listed twice or one that belongs to a
        // tile; either could later be overwritten with another tile's data.
        ok = b >= 1 && b < blocks && !used[b];
        if (ok) {
            used[b] = 1;
            m_freeBlocks.SetAtGrow(m_freeBlocks.GetSize(), b);
        }
    }
    // The records keep what was read so far; RebuildFrom wipes and relinks them before they are
    // used.
    if (!ok) {
        m_map.RemoveAll();
        m_freeBlocks.SetSize(0);
        m_nCount = 0;
    }
    return ok ? 1 : 0;
}

int CGridDataFileCache::RebuildDataTab() {
    Locked lock(m_mutex);
    return RebuildFrom(true);
}

// Builds the records and the free list by scanning the data file, or starts a new one if it is
// missing. mayClean allows one detour through InnerCleanGridData for a file of impossible length;
// that calls back with false, which creates the file anew and so ends the recursion.
int CGridDataFileCache::RebuildFrom(bool mayClean) {
    ++m_nRebuilds;
    m_map.RemoveAll();
    m_freeBlocks.SetSize(0);
    std::memset(static_cast<void*>(m_pRecords), 0, sizeof(tagMemIndex) * static_cast<unsigned long>(m_nCapacity));
    m_nCount = 0;
    m_list.Relink(m_pRecords, m_nCapacity);

    bool created = false;
    const unsigned long failures = CVMem::FailureCount();
    if (m_dataFile.Open(m_dataPath, CVFile::kReadWrite)) {
        const long length = m_dataFile.GetLength();
        if (length <= 0 || length % kBlockSize) {
            m_dataFile.Close();
            if (mayClean) return InnerCleanGridData();
            created = true;
        }
    } else if (CVMem::FailureCount() != failures) {
        return 0;  // not known to be missing: left as it is
    } else {
        created = true;
    }
    if (created) {
        if (m_dataFile.Open(m_dataPath, CVFile::kWrite | CVFile::kCreate)) {
            // A new data file is one zeroed block, the reserved block 0, so its length is already
            // a valid multiple of kBlockSize.
            std::memset(m_pBlock, 0, kBlockSize);
            m_dataFile.Write(m_pBlock, kBlockSize);
            m_dataFile.Close();
        }
    } else {
        const uint32_t blocks = DataBlockCount();
        Scratch<unsigned char> used(blocks), chain(blocks);
        Scratch<unsigned char> run(static_cast<size_t>(kScanRun) * kBlockSize);
        Scratch<uint32_t> collected(blocks);
        if (!used.ok() || !chain.ok() || !run.ok() || !collected.ok()) {
            m_dataFile.Close();
            return 0;
        }
        // Ends early once the records are used up. Blocks of tiles not reached stay unmarked and
        // go on the free list below.
        for (uint32_t first = 1; first < blocks && m_nCount < m_nCapacity; first += kScanRun) {
            const uint32_t inRun = blocks - first < static_cast<uint32_t>(kScanRun) ? blocks - first : kScanRun;
            if (!ReadAt(m_dataFile, BlockOffset(first), run.data(), inRun * kBlockSize)) break;
            for (uint32_t j = 0; j < inRun && m_nCount < m_nCapacity; ++j) {
                const uint32_t b = first + j;
                const unsigned char* p = run.data() + static_cast<size_t>(j) * kBlockSize;
                const uint32_t length = GetLE32(p);
                // A zero length word means a free block or a later block of a chain, so no tile
                // starts there.
                if (used[b] || length == 0 || length >= static_cast<uint32_t>(0x7FFFFFFF) - 2103) continue;
                tagMemIndex& rec = m_pRecords[m_nCount];
                void* seen = nullptr;
                // When two tiles carry the same key, the one at the lower block number wins.
                if (!GetKey(p + 8, rec.key) || m_map.Lookup(rec.key, seen)) continue;
                const uint32_t need = static_cast<uint32_t>(BlocksFor(static_cast<int32_t>(length)));
                if (need >= blocks) continue;
                // A chain that loops, runs into another tile's blocks or ends
                // early holds no whole tile; its blocks stay free.
                uint32_t links = 0;
                collected[links++] = b;
                chain[b] = 1;
                uint32_t next = GetLE32(p + 4);
                // used holds blocks of accepted tiles, chain those of the tile being followed.
                // With 4 linking to 7 and 7 back to 4, chain[4] is set and the walk stops at two
                // links; next is not kLastBlock, so the tile is refused whatever its length.
                while (links < need && next >= 1 && next < blocks && !used[next] && !chain[next]) {
                    unsigned char head[8];
                    if (!ReadAt(m_dataFile, BlockOffset(next), head, 8)) break;
                    collected[links++] = next;
                    chain[next] = 1;
                    next = GetLE32(head + 4);
                }
                const bool whole = links == need && next == kLastBlock;
                for (uint32_t c = 0; c < links; ++c) {
                    chain[collected[c]] = 0;
                    if (whole) used[collected[c]] = 1;
                }
                if (!whole) continue;
                rec.nFirstBlock = b;
                rec.nLength = static_cast<int32_t>(length);
                rec.pData = nullptr;
                m_map.SetAt(rec.key, &rec);
                ++m_nCount;
            }
        }
        // GetKey writes into the next record before the candidate has passed, so a refused one can
        // leave its key behind. A key that is not empty would make the record look taken.
        for (int i = m_nCount; i < m_nCapacity; ++i) std::memset(m_pRecords[i].key, 0, sizeof m_pRecords[i].key);
        for (uint32_t b = 1; b < blocks; ++b)
            if (!used[b]) m_freeBlocks.SetAtGrow(m_freeBlocks.GetSize(), b);
        m_dataFile.Close();
    }
    WriteFreshIndex();
    return 1;
}

// Writes a record for the full capacity under a header of zeros. The zero state word keeps it from
// loading as a clean index and lets UnInitGridDataCache recognise it and put the final one in its
// place.
int CGridDataFileCache::WriteFreshIndex() {
    Scratch<unsigned char> image(kHeaderSize + static_cast<size_t>(kRecordSize) * static_cast<size_t>(m_nCapacity));
    if (!image.ok()) return 0;
    for (int i = 0; i < m_nCapacity; ++i)
        PutRecord(image.data() + kHeaderSize + static_cast<size_t>(i) * kRecordSize, m_pRecords[i]);
    if (!m_indexFile.Open(m_indexPath, CVFile::kWrite | CVFile::kCreate)) return 0;
    const bool ok = m_indexFile.Write(image.data(), static_cast<unsigned long>(image.size())) == image.size();
    m_indexFile.Close();
    return ok ? 1 : 0;
}

int CGridDataFileCache::InnerCleanGridData() {
    Locked lock(m_mutex);
    m_indexFile.Close();
    m_dataFile.Close();
    CVFile::Remove(m_indexPath);
    CVFile::Remove(m_dataPath);
    // A file that could not be deleted is truncated instead, so that a
    // damaged data file never leads back here.
    return RebuildFrom(false);
}

int CGridDataFileCache::CleanGridData() {
    Locked lock(m_mutex);
    if (!m_pRecords) return 1;
    InnerCleanGridData();
    return 1;
}

// Follows the chain and gathers the tile in a new buffer, which the caller then owns through
// record->pData; on failure that is null. m_pBlock is the shared work buffer, so the lock must be
// held throughout.
int CGridDataFileCache::ReadGridData(tagMemIndex* record) {
    Locked lock(m_mutex);
    if (!record) return 0;
    record->pData = nullptr;
    if (record->nLength <= 0 || !m_dataFile.Open(m_dataPath, CVFile::kRead)) return 0;
    const uint32_t blocks = DataBlockCount();
    const int need = BlocksFor(record->nLength);
    // Checked before allocating, so a damaged length cannot ask for more memory than the data file
    // could fill.
    unsigned char* bytes = static_cast<unsigned long>(need) < blocks
                               ? static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned long>(record->nLength)))
                               : nullptr;
    bool ok = bytes != nullptr;
    uint32_t b = record->nFirstBlock;
    int32_t got = 0;
    for (int i = 0; ok && i < need; ++i) {
        ok = b >= 1 && b < blocks && ReadAt(m_dataFile, BlockOffset(b), m_pBlock, kBlockSize);
        if (!ok) break;
        if (i == 0) ok = GetLE32(m_pBlock) == static_cast<uint32_t>(record->nLength);
        const int payload = i == 0 ? kFirstPayload : kNextPayload;
        // The last block is usually part full, so the copy is cut to the bytes still missing and
        // stays inside the buffer.
        const int32_t take = record->nLength - got < payload ? record->nLength - got : payload;
        std::memcpy(bytes + got, m_pBlock + (i == 0 ? 72 : 8), static_cast<size_t>(take));
        got += take;
        b = GetLE32(m_pBlock + 4);
    }
    m_dataFile.Close();
    if (!ok || got != record->nLength) {
        CVMem::Deallocate(bytes);
        return 0;
    }
    record->pData = bytes;
    return 1;
}

// Returns the cache's own record with freshly read bytes. The caller must take pData and set it to
// null, as the next read of the record overwrites the pointer without freeing it.
tagMemIndex* CGridDataFileCache::AskForGridMemData(const CVString& key) {
    Locked lock(m_mutex);
    if (!m_pRecords) return nullptr;
    unsigned short k[32];
    gridcache::CopyKey(k, key);
    void* found = nullptr;
    if (!m_map.Lookup(k, found) || !found) return nullptr;
    tagMemIndex* rec = static_cast<tagMemIndex*>(found);
    if (rec->nLength == 0) return nullptr;
    if (!ReadGridData(rec)) {
        // Its blocks stay unused until the next rebuild.
        ForgetRecord(rec);
        return nullptr;
    }
    m_list.PushNewest(rec);
    return rec;
}

// Walks at most the blocks a tile of the record's length takes, so that a
// damaged chain cannot loop.
int CGridDataFileCache::ReleaseChain(tagMemIndex* r, CVArray<uint32_t, uint32_t>& collected) {
    const uint32_t blocks = DataBlockCount();
    const int need = r->nLength > 0 ? BlocksFor(r->nLength) : 1;
    uint32_t b = r->nFirstBlock;
    r->nFirstBlock = 0;
    for (int i = 0; i < need && b >= 1 && b < blocks; ++i) {
        unsigned char head[8];
        // The length word is cleared first, so that a rebuild no longer finds a tile here once its
        // blocks are reused.
        if (i == 0 && !WriteWordAt(m_dataFile, BlockOffset(b), 0)) return 0;
        if (!ReadAt(m_dataFile, BlockOffset(b), head, 8)) return 0;
        collected.SetAtGrow(collected.GetSize(), b);
        b = GetLE32(head + 4);
    }
    return 1;
}

// Needs m_dataFile open for writing. The oldest record gives up its blocks even if enough are
// free, because the new tile will take that record. Still short, it first adds block numbers
// beyond the end of the file up to the ceiling, and only then empties further records from the
// oldest on. Returns 1 when the free list holds at least need blocks.
int CGridDataFileCache::FreeLastBlock(unsigned need) {
    Locked lock(m_mutex);
    CVArray<uint32_t, uint32_t> collected;
    if (m_list.oldest && m_list.oldest->nFirstBlock) {
        tagMemIndex* r = m_list.oldest;
        const int ok = ReleaseChain(r, collected);
        ForgetRecord(r);
        if (!ok) return 0;
    }
    auto have = [&] { return static_cast<unsigned>(m_freeBlocks.GetSize() + collected.GetSize()); };
    if (have() < need) {
        const long length = m_dataFile.GetLength();
        if (length < kBlockSize) return 0;
        uint32_t next = static_cast<uint32_t>(length / kBlockSize);
        // Blocks past the end may already be on the free list from a write that failed. With 5
        // blocks in the file and block 5 listed, next starts at 6, so no block is handed out
        // twice.
        for (int i = 0; i < m_freeBlocks.GetSize(); ++i)
            if (m_freeBlocks[i] >= next) next = m_freeBlocks[i] + 1;
        for (int i = 0; i < collected.GetSize(); ++i)
            if (collected[i] >= next) next = collected[i] + 1;
        for (; next < m_nBlockCeiling && have() < need; ++next) collected.SetAtGrow(collected.GetSize(), next);
        for (tagMemIndex* r = m_list.oldest; r && have() < need;) {
            // Saved first, because ForgetRecord moves r to the oldest end and changes its links.
            tagMemIndex* newer = r->pNewer;
            if (r->nFirstBlock) {
                const int ok = ReleaseChain(r, collected);
                ForgetRecord(r);
                if (!ok) return 0;
            }
            r = newer;
        }
    }
    if (collected.GetSize() && m_freeBlocks.Append(collected) < 0) return 0;
    return m_freeBlocks.GetSize() >= static_cast<int>(need) ? 1 : 0;
}

// Writes the tile into the first need blocks of the free list, each linked to the one after it in
// the list, and sets record->nFirstBlock. The caller keeps pData.
int CGridDataFileCache::WriteGridData(tagMemIndex* record) {
    Locked lock(m_mutex);
    if (!record || record->nLength <= 0 || !record->pData) return 0;
    const int need = BlocksFor(record->nLength);
    // Refused before any older tile is given up, since block 0 leaves one block fewer than the
    // ceiling.
    if (static_cast<uint32_t>(need) >= m_nBlockCeiling) return 0;
    if (!m_dataFile.Open(m_dataPath, CVFile::kReadWrite)) return 0;
    bool ok = FreeLastBlock(static_cast<unsigned>(need)) == 1;
    int32_t put = 0;
    for (int i = 0; ok && i < need; ++i) {
        std::memset(m_pBlock, 0, kBlockSize);
        PutLE32(m_pBlock + 4, i + 1 < need ? m_freeBlocks[i + 1] : kLastBlock);
        const int payload = i == 0 ? kFirstPayload : kNextPayload;
        const int32_t take = record->nLength - put < payload ? record->nLength - put : payload;
        if (i == 0) PutKey(m_pBlock + 8, record->key);
        std::memcpy(m_pBlock + (i == 0 ? 72 : 8), record->pData + put, static_cast<size_t>(take));
        put += take;
        ok = WriteAt(m_dataFile, BlockOffset(m_freeBlocks[i]), m_pBlock, kBlockSize);
    }
    // The length word goes last: until then the blocks begin no tile.
    ok = ok && m_dataFile.Flush() == 0 &&
         WriteWordAt(m_dataFile, BlockOffset(m_freeBlocks[0]), static_cast<uint32_t>(record->nLength)) &&
         m_dataFile.Flush() == 0;
    // Blocks leave the free list only after success, so a failed write can use them again.
    if (ok) {
        record->nFirstBlock = m_freeBlocks[0];
        m_freeBlocks.RemoveAt(0, need);
    }
    m_dataFile.Close();
    return ok ? 1 : 0;
}

// A key already stored returns 1 and keeps its old bytes. The image gets its key and first block
// filled in, but its bytes stay with the caller. If the write fails, older tiles may already be
// gone, since room is made before writing.
int CGridDataFileCache::AddGridMemData(const CVString& key, tagMemIndex* image) {
    Locked lock(m_mutex);
    if (!m_pRecords || !image) return 0;
    unsigned short k[32];
    gridcache::CopyKey(k, key);
    if (!k[0]) return 0;
    void* found = nullptr;
    if (m_map.Lookup(k, found)) return 1;
    std::memcpy(image->key, k, sizeof k);
    if (!WriteGridData(image)) return 0;
    // FreeLastBlock has normally emptied this record already; the key check covers one that held a
    // key but no blocks.
    tagMemIndex* r = m_list.oldest;
    if (r->key[0]) ForgetRecord(r);
    m_list.PushNewest(r);
    std::memcpy(r->key, k, sizeof k);
    r->nFirstBlock = image->nFirstBlock;
    r->nLength = image->nLength;
    r->pData = nullptr;
    m_map.SetAt(r->key, r);
    m_nCount = m_nCount + 1 < m_nCapacity ? m_nCount + 1 : m_nCapacity;
    return 1;
}

int CGridDataFileCache::RemoveAtGridData(const CVString& key) {
    Locked lock(m_mutex);
    if (!m_pRecords) return 0;
    unsigned short k[32];
    gridcache::CopyKey(k, key);
    void* found = nullptr;
    if (!m_map.Lookup(k, found) || !found) return 0;
    tagMemIndex* r = static_cast<tagMemIndex*>(found);
    CVArray<uint32_t, uint32_t> collected;
    if (r->nFirstBlock && m_dataFile.Open(m_dataPath, CVFile::kReadWrite)) {
        // Has to run before ForgetRecord, which clears the first block and the length that the
        // walk needs.
        ReleaseChain(r, collected);
        m_dataFile.Close();
        if (collected.GetSize()) m_freeBlocks.Append(collected);
    }
    ForgetRecord(r);
    return 1;
}

// Saves the index as header, records newest first, free count and free blocks. With 2 records and
// 3 free blocks it is kHeaderSize + 2 * kRecordSize + 4 + 12 bytes. It is saved only if the file
// on disk still has the zero state word set at start; memory is released either way.
int CGridDataFileCache::UnInitGridDataCache() {
    Locked lock(m_mutex);
    if (!m_pRecords) return 0;
    m_indexFile.Close();
    m_dataFile.Close();
    unsigned char state[4];
    const bool marked = m_indexFile.Open(m_indexPath, CVFile::kRead) && ReadAt(m_indexFile, 4, state, 4) &&
                        GetLE32(state) == 0;
    m_indexFile.Close();
    if (marked) {
        const size_t n = static_cast<size_t>(m_nCount);
        const size_t f = static_cast<size_t>(m_freeBlocks.GetSize());
        // Without the memory for the image the index stays marked as not
        // closed cleanly, and the next start rebuilds it from the data file.
        Scratch<unsigned char> image(kHeaderSize + kRecordSize * n + 4 + 4 * f);
        if (image.ok()) {
            PutLE32(image.data() + 8, static_cast<uint32_t>(n));
            size_t i = 0;
            // Emptied records sit at the oldest end, so the first n from the newest are those that
            // hold tiles.
            for (const tagMemIndex* r = m_list.newest; r && i < n; r = r->pOlder, ++i)
                PutRecord(image.data() + kHeaderSize + kRecordSize * i, *r);
            unsigned char* tail = image.data() + kHeaderSize + kRecordSize * n;
            PutLE32(tail, static_cast<uint32_t>(f));
            for (size_t j = 0; j < f; ++j) PutLE32(tail + 4 + 4 * j, m_freeBlocks[static_cast<int>(j)]);
            if (m_indexFile.Open(m_indexPath, CVFile::kWrite | CVFile::kCreate)) {
                // The clean mark is written only after everything else has been flushed, so an
                // interrupted save leaves a zero state word and leads to a rebuild, not to a
                // half-written index.
                if (m_indexFile.Write(image.data(), static_cast<unsigned long>(image.size())) == image.size() &&
                    m_indexFile.Flush() == 0)
                    WriteWordAt(m_indexFile, 4, kCleanState);
                m_indexFile.Close();
            }
        }
    }
    Release();
    return 1;
}

// Leaves both files alone; callers close them first. A null m_pRecords afterwards is what the
// other methods test to see that the cache is not running.
void CGridDataFileCache::Release() {
    m_map.RemoveAll();
    m_freeBlocks.SetSize(0);
    CVMem::Deallocate(m_pRecords);
    CVMem::Deallocate(m_pBlock);
    m_pRecords = nullptr;
    m_pBlock = nullptr;
    m_list = gridcache::Recency();
    m_nCount = 0;
    m_nCapacity = 0;
}

// Opens the data file through its own CVFile, leaving m_dataFile as it is, and gives 0 when it
// cannot be opened.
long CGridDataFileCache::GetGridSize() {
    Locked lock(m_mutex);
    CVFile f;
    return f.Open(m_dataPath, CVFile::kRead) ? f.GetLength() : 0;
}

long CGridDataFileCache::GetCacheSize() {
    Locked lock(m_mutex);
    CVFile f;
    return f.Open(m_indexPath, CVFile::kRead) ? f.GetLength() : 0;
}

}  // namespace zmengine
