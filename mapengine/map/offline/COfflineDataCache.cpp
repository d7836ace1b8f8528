/*
 * Keeps map tiles in ".dat" files, each holding tiles below one cell of a base level: an index of
 * offset and length pairs, then the tile bytes appended behind it. CreateOfflineDat lays out an
 * empty index, WriteGridData fills it strictly in order, and ReadGridData looks tiles up for
 * AskForGridOfflineDataCache, which passes them through the memory cache. The word at offset 0
 * marks a file as valid or being written, and tiles are not read from or added to an invalid one.
 * These operations share the single m_file, opening and closing it within a call, so they must not
 * overlap.
 */
#include "COfflineDataCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "GridCacheCommon.h"
#include "VMem.h"

namespace zmengine {

using gridcache::GetLE32;
using gridcache::PutLE32;

namespace {

// 4 bytes of validity word plus the 32 bytes of stFileHeader.
const int kHeaderEnd = 36;
// Handed out for a tile stored with length 0; the remaining 16 bytes are zero.
const unsigned char kEmptyTile[20] = {'t', 'a', 'o', 'n'};

// Number of tiles below one cell after d levels: Pow4(2) is 16. The range check keeps the shift
// inside 32 bits.
uint32_t Pow4(int d) { return d >= 0 && d < 16 ? 1u << (2 * d) : 0; }

// Levels of one base: 3..10 for base 3, 11..18 for base 11.
bool LevelOfBase(int base, int level) {
    return (base == 3 && level >= 3 && level <= 10) || (base == 11 && level >= 11 && level <= 18);
}

// Only the files the grid downloader makes: a base's levels from the base on,
// or level 18 alone.
bool FileShape(int base, int first, int last) {
    if (!LevelOfBase(base, first) || !LevelOfBase(base, last) || first > last) return false;
    return first == base || (base == 11 && first == 18 && last == 18);
}

// Index entries of the levels from first up to, but not including, level. For base 3 and first 3,
// level 6 gives 1 + 4 + 16 = 21; passing last + 1 gives the file's total.
uint32_t TilesBefore(int base, int first, int level) {
    uint32_t n = 0;
    for (int i = first; i < level; ++i) n += Pow4(i - base);
    return n;
}

bool SeekTo(CVFile& f, int64_t at) {
    return at >= 0 && at <= 0x7FFFFFFF && f.Seek(static_cast<long>(at), VFILE_SEEK_BEGIN) == static_cast<long>(at);
}

bool ReadWords(CVFile& f, int64_t at, uint32_t* out, int n) {
    unsigned char b[32];
    if (n > 8 || !SeekTo(f, at) || f.Read(b, 4ul * static_cast<unsigned long>(n)) != 4ul * static_cast<unsigned long>(n))
        return false;
    for (int i = 0; i < n; ++i) out[i] = GetLE32(b + 4 * i);
    return true;
}

bool WriteWords(CVFile& f, int64_t at, const uint32_t* words, int n) {
    unsigned char b[32];
    if (n > 8) return false;
    for (int i = 0; i < n; ++i) PutLE32(b + 4 * i, words[i]);
    return SeekTo(f, at) && f.Write(b, 4ul * static_cast<unsigned long>(n)) == 4ul * static_cast<unsigned long>(n);
}

bool ReadHeader(CVFile& f, stFileHeader& h) {
    uint32_t w[8];
    if (!ReadWords(f, 4, w, 8)) return false;
    h.nMultiLevel = w[0];
    h.nDatasetId = w[1];
    h.nReserved = w[2];
    h.nDatasetValue = w[3];
    h.nCurCnt = w[4];
    h.nReserved2[0] = w[5];
    h.nReserved2[1] = w[6];
    h.nReserved2[2] = w[7];
    return true;
}

bool WriteHeader(CVFile& f, const stFileHeader& h) {
    const uint32_t w[8] = {h.nMultiLevel, h.nDatasetId, h.nReserved,
                           h.nDatasetValue, h.nCurCnt, h.nReserved2[0], h.nReserved2[1], h.nReserved2[2]};
    return WriteWords(f, 4, w, 8);
}

// Reads a decimal int32 with an optional '-' from units[i...]; false when
// there are no digits or the value leaves int32.
bool ReadInt(const unsigned short* s, int& i, int& out) {
    const bool negative = s[i] == '-';
    if (negative) ++i;
    int64_t v = 0;
    int digits = 0;
    while (s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
        ++i;
        ++digits;
    }
    if (!digits) return false;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
}

CVString NumberKey(int a, int b, bool level18) {
    CVString key;
    key.Format(CVString(level18 ? "%d_%d_18" : "%d_%d"), a, b);
    return key;
}

}  // namespace

COfflineDataCache::COfflineDataCache()
    : m_dataDir("/sdcard/sd/Pack_11"), m_datasetId("10000001"), m_nCurCnt(0), m_nDatasetValue(0), m_nReserved(0),
      m_pCache(nullptr) {}

COfflineDataCache::~COfflineDataCache() { m_file.Close(); }

// Accepts the whole text or nothing: "12_-7_18" gives 12, -7 and level18 = 1, while "12_7_17"
// fails. a and b may already be written when 0 is returned.
int COfflineDataCache::ParseGridKey(const CVString& key, int& a, int& b, int& level18) {
    const unsigned short* s = key;
    if (!s) return 0;
    int i = 0;
    if (!ReadInt(s, i, a) || s[i++] != '_' || !ReadInt(s, i, b)) return 0;
    level18 = 0;
    if (s[i] == 0) return 1;
    if (s[i] == '_' && s[i + 1] == '1' && s[i + 2] == '8' && s[i + 3] == 0) {
        level18 = 1;
        return 1;
    }
    return 0;
}

int COfflineDataCache::MakeDir(const CVString& dir) {
    char narrow[CVFile::kStaticPathBuffer];
    if (!CVFile::NarrowPath(dir, narrow, sizeof narrow, 1)) return 0;
    // A directory that is already there counts as success; mkdir creates just the last component,
    // so the parent must exist.
    return mkdir(narrow, 0700) == 0 || errno == EEXIST ? 1 : 0;
}

int COfflineDataCache::SetOfflineDataParam(const CVString& offlineDir, const CVString& id, int value) {
    // offlineDir must end with a separator, since "data/" is appended directly.
    m_dataDir = offlineDir + "data/";
    MakeDir(m_dataDir);
    m_datasetId = id;
    m_nDatasetValue = value;
    return 1;
}

int COfflineDataCache::GetDatFilePath(CVString& path, const CVString& key) {
    int a = 0, b = 0, level18 = 0;
    if (!ParseGridKey(key, a, b, level18)) return 0;
    CVString folder;
    // Files are grouped by tens: key "123_45" goes to folder "12_4/" as "123_45.dat". The folders
    // are created even when the caller merely reads or deletes.
    folder.Format(CVString("%d_%d/"), a / 10, b / 10);
    if (!MakeDir(m_dataDir)) return 0;
    if (!MakeDir(m_dataDir + folder)) return 0;
    // The name is made from the numbers, never taken as it came.
    path = m_dataDir + folder + NumberKey(a, b, level18 != 0) + ".dat";
    return 1;
}

int COfflineDataCache::GetDatFilePath(CVString& path, const CVString& tileXY, int level, int base) {
    int x = 0, y = 0, level18 = 0;
    if (level < 3 || level > 18 || !LevelOfBase(base, level)) return 0;
    if (!ParseGridKey(tileXY, x, y, level18) || level18 || x < 0 || y < 0) return 0;
    const int d = level - base;
    // Dropping the d low bits gives the base cell: tile "45_30" at level 13, base 11, belongs to
    // file "11_7". Level 18 gets the "_18" name.
    return GetDatFilePath(path, NumberKey(x >> d, y >> d, level == 18));
}

// An invalid or unreadable file is closed here, so callers may return without closing it;
// otherwise the old position is restored.
int COfflineDataCache::GetFileValidFlag() {
    uint32_t w = 0;
    const long at = m_file.GetPosition();
    if (!ReadWords(m_file, 0, &w, 1) || w != kValid) {
        m_file.Close();
        return 0;
    }
    SeekTo(m_file, at);
    return 1;
}

int COfflineDataCache::SetFileValidFlag(int valid) {
    const long at = m_file.GetPosition();
    const uint32_t w = valid ? kValid : kWriting;
    // Flushed at once, so the mark is written out before the changes that follow it.
    if (!WriteWords(m_file, 0, &w, 1) || m_file.Flush() != 0) {
        m_file.Close();
        return 0;
    }
    SeekTo(m_file, at);
    return 1;
}

// A valid existing file is kept, and count reports how many tiles it already holds, so that
// writing can continue there. A damaged one, or one claiming more tiles than total, is removed and
// laid out anew. key must come without "_18"; the suffix is added when last is 18.
int COfflineDataCache::CreateOfflineDat(int base, CVString key, int first, int last, int& count) {
    count = 0;
    if (!FileShape(base, first, last)) return 0;
    int a = 0, b = 0, level18 = 0;
    if (!ParseGridKey(key, a, b, level18) || level18) return 0;
    CVString path;
    if (!GetDatFilePath(path, NumberKey(a, b, last == 18))) return 0;

    const uint32_t total = TilesBefore(base, first, last + 1);
    if (m_file.Open(path, CVFile::kRead)) {
        stFileHeader h;
        if (GetFileValidFlag() && ReadHeader(m_file, h) && h.nCurCnt <= total) {
            count = static_cast<int>(h.nCurCnt);
            m_file.Close();
            return 1;
        }
        m_file.Close();
        CVFile::Remove(path);
    }

    // The whole file is laid out in memory and written marked as being
    // written; the validity word goes last.
    std::vector<unsigned char> image(kHeaderEnd, 0);
    auto put = [&image](uint32_t v) {
        const size_t at = image.size();
        image.resize(at + 4);
        PutLE32(&image[at], v);
    };
    // Both words of an entry become 0xFFFFFFFF, which ReadGridData takes as a tile not yet
    // written.
    auto missing = [&image](uint32_t entries) { image.resize(image.size() + 8ul * entries, 0xFF); };
    if (first == last) {
        put(Pow4(first - base));
        missing(Pow4(first - base));
    } else {
        const int k = last - first + 1;
        put(static_cast<uint32_t>(first));
        put(static_cast<uint32_t>(k));
        const size_t table = image.size();
        missing(static_cast<uint32_t>(k));
        for (int i = first; i <= last; ++i) {
            const uint32_t n = Pow4(i - base);
            // The offset is taken before put appends the count, so it points at the count word.
            // For levels 3 to 10 the table fills bytes 44 to 107, level 3's block of 12 bytes
            // starts at 108 and level 4's at 120.
            PutLE32(&image[table + 8 * static_cast<size_t>(i - first)], static_cast<uint32_t>(image.size()));
            PutLE32(&image[table + 8 * static_cast<size_t>(i - first) + 4], 4 + 8 * n);
            put(n);
            missing(n);
        }
    }
    PutLE32(&image[0], kWriting);
    PutLE32(&image[4], first == last ? 0 : 1);
    uint32_t id = 0;
    for (const unsigned short* s = m_datasetId; s && *s >= '0' && *s <= '9'; ++s) id = id * 10 + (*s - '0');
    PutLE32(&image[8], id);
    PutLE32(&image[16], static_cast<uint32_t>(m_nDatasetValue));
    if (!m_file.Open(path, CVFile::kWrite | CVFile::kCreate)) return 0;
    if (m_file.Write(image.data(), static_cast<unsigned long>(image.size())) != image.size() || m_file.Flush() != 0 ||
        !SetFileValidFlag(1)) {
        m_file.Close();
        return 0;
    }
    m_file.Close();
    return 1;
}

int COfflineDataCache::OpenTileFile(int base, const CVString& tileXY, int level, unsigned long mode, int& t) {
    int x = 0, y = 0, level18 = 0;
    if (!ParseGridKey(tileXY, x, y, level18) || level18 || x < 0 || y < 0) return 0;
    CVString path;
    if (!GetDatFilePath(path, tileXY, level, base)) return 0;
    const int d = level - base;
    const int side = 1 << d;
    // Position within the base cell, counted along y first: "45_30" with d = 2 gives 1 * 4 + 2 =
    // 6.
    t = (x % side) * side + (y % side);
    if (!m_file.Open(path, mode)) return 0;
    if (!GetFileValidFlag()) {
        // Removed when opened for writing, leaving it to CreateOfflineDat to lay out a new one; a
        // reader leaves it in place. GetFileValidFlag has closed it already.
        if (mode != CVFile::kRead) CVFile::Remove(path);
        return 0;
    }
    return 1;
}

// Appends one tile to a file CreateOfflineDat has made; length 0 records an empty tile without
// adding bytes. A tile out of turn is refused and the file stays as it was.
int COfflineDataCache::WriteGridData(int base, CVString tileXY, int first, int last, int level,
                                     const unsigned char* bytes, int length) {
    if (length < 0 || length > kMaxTileBytes || (length > 0 && !bytes)) return 0;
    if (!FileShape(base, first, last) || level < first || level > last) return 0;
    int t = 0;
    if (!OpenTileFile(base, tileXY, level, CVFile::kReadWrite, t)) return 0;
    stFileHeader h;
    uint32_t shape[2] = {0, 0};
    const uint32_t total = TilesBefore(base, first, last + 1);
    bool ok = ReadHeader(m_file, h) && ReadWords(m_file, 36, shape, 2) && h.nCurCnt < total;
    ok = ok && (first == last ? shape[0] == Pow4(first - base)
                              : shape[0] == static_cast<uint32_t>(first) && shape[1] == static_cast<uint32_t>(last - first + 1));
    // Tiles arrive in file order: levels ascending, then x, then y.
    const uint32_t expected = first == last ? static_cast<uint32_t>(t) : TilesBefore(base, first, level) + static_cast<uint32_t>(t);
    ok = ok && h.nCurCnt == expected;
    if (!ok) {
        m_file.Close();
        return 0;
    }
    m_nCurCnt = static_cast<int>(h.nCurCnt);
    const long end = m_file.SeekToEnd();
    // Marked as being written before anything else changes; a failure while appending leaves that
    // mark, and later opens refuse the file.
    ok = SetFileValidFlag(0) && end > 0 && SeekTo(m_file, end) &&
         (length == 0 || m_file.Write(bytes, static_cast<unsigned long>(length)) == static_cast<unsigned long>(length));
    // Behind the level table lie one count word per level up to this one and the entries of all
    // earlier tiles. For the tile above, with 11 stored: 44 + 56 + 8 + 4 + 88 = 200.
    const int64_t entry = first == last ? 40 + 8 * static_cast<int64_t>(h.nCurCnt)
                                        : 44 + 8 * static_cast<int64_t>(last - first + 1) + 4 * (level - first) + 4 +
                                              8 * static_cast<int64_t>(h.nCurCnt);
    const uint32_t words[2] = {static_cast<uint32_t>(end), static_cast<uint32_t>(length)};
    ++h.nCurCnt;
    ok = ok && WriteWords(m_file, entry, words, 2) && WriteHeader(m_file, h) && SetFileValidFlag(1);
    m_file.Close();
    if (ok) m_nCurCnt = static_cast<int>(h.nCurCnt);
    return ok ? 1 : 0;
}

// On success the caller owns the buffer and frees it with CVMem::Deallocate; on failure the
// pointer is null and length 0.
int COfflineDataCache::ReadGridData(int base, CVString tileXY, int level, unsigned char** bytes, int& length) {
    length = 0;
    if (!bytes) return 0;
    *bytes = nullptr;
    int t = 0;
    if (!OpenTileFile(base, tileXY, level, CVFile::kRead, t)) return 0;
    stFileHeader h;
    uint32_t shape[2] = {0, 0};
    int64_t entryAt = -1;
    if (ReadHeader(m_file, h) && ReadWords(m_file, 36, shape, 2)) {
        // A level 18 file is read with its entry count at 36 and its entries from 40; the others
        // have the first level and the number of levels there, so the level's block is found
        // through the table.
        if (level == 18) {
            if (static_cast<uint32_t>(t) < shape[0]) entryAt = 40 + 8 * static_cast<int64_t>(t);
        } else if (static_cast<uint32_t>(level) >= shape[0] &&
                   static_cast<uint32_t>(level) - shape[0] < shape[1]) {
            uint32_t table[2], n = 0;
            if (ReadWords(m_file, 44 + 8 * static_cast<int64_t>(level - static_cast<int>(shape[0])), table, 2) &&
                ReadWords(m_file, table[0], &n, 1) && static_cast<uint32_t>(t) < n)
                entryAt = static_cast<int64_t>(table[0]) + 4 + 8 * static_cast<int64_t>(t);
        }
    }
    uint32_t entry[2] = {0, kValid};
    if (entryAt < 0 || !ReadWords(m_file, entryAt, entry, 2) || entry[1] == kValid ||
        entry[1] > static_cast<uint32_t>(kMaxTileBytes)) {
        m_file.Close();
        return 0;
    }
    const int n = entry[1] == 0 ? static_cast<int>(sizeof kEmptyTile) : static_cast<int>(entry[1]);
    unsigned char* out = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned long>(n)));
    bool ok = out != nullptr;
    if (ok && entry[1] == 0) std::memcpy(out, kEmptyTile, sizeof kEmptyTile);
    else ok = ok && SeekTo(m_file, entry[0]) && m_file.Read(out, static_cast<unsigned long>(n)) == static_cast<unsigned long>(n);
    m_file.Close();
    if (!ok) {
        CVMem::Deallocate(out);
        return 0;
    }
    *bytes = out;
    length = n;
    return 1;
}

int COfflineDataCache::AskForGridOfflineDataCache(CVArray<tagGirdData, tagGirdData&>& tiles) {
    for (int i = 0; i < tiles.GetSize(); ++i) {
        tagGirdData& tile = tiles[i];
        if (tile.data || tile.level < 3 || !m_pCache) continue;
        const int base = tile.level > 10 ? 11 : 3;
        unsigned char* bytes = nullptr;
        int length = 0;
        if (!ReadGridData(base, NumberKey(tile.x, tile.y, false), tile.level, &bytes, length)) continue;
        const CVString key = CGridDataCache::FormatGridDataLocalPath(tile);
        m_pCache->AddToGridDataCache(key, bytes, length, 0);
        CVMem::Deallocate(bytes);
        int held = 0;
        // tile.data comes from the cache rather than from bytes, which has just been freed. If the
        // cache returns nothing, the length is 0 too.
        tile.data = m_pCache->AskForGridDataCache(key, held);
        tile.length = tile.data ? length : 0;
    }
    return 0;
}

// Only key is used; it must carry "_18" to reach a level 18 file.
int COfflineDataCache::DeleteDat(int, CVString key, int, int) {
    CVString path;
    if (!GetDatFilePath(path, key)) return 0;
    return CVFile::Remove(path);
}

}  // namespace zmengine
