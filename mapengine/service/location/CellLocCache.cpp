/*
 * Keeps known cell positions in memory and mirrors them to a small little-endian file, one per
 * coordinate type. A lookup or an addition first loads the file if that has not been tried yet;
 * after that lookups are answered from memory, and an addition rewrites the whole file. The file
 * header names one operator network, so entries carry only cell id and area code, and an addition
 * from another network discards the previous set. Changing the coordinate type drops the entries
 * and makes the next use load the other file.
 */
#include "CellLocCache.h"

#include <cassert>
#include <cstring>

#include "VFile.h"
#include "VMem.h"

namespace zmengine {

namespace {

// The size of a full file, 16 + 100 * 32 = 3216 bytes. It bounds the stack buffers used for
// loading and saving.
const int kMaxFile = CCellLocCache::kHeaderSize + CCellLocCache::kMaxEntries * CCellLocCache::kEntrySize;

// Assembles the value byte by byte, so the result depends on neither host byte order nor
// alignment: 0E 00 00 00 gives 14. Widening to unsigned first keeps the shift by 24 out of the
// sign bit of an int.
int32_t GetLE32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void PutLE32(unsigned char* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Shifts the bytes in from the highest down, then copies the bit pattern with memcpy, because
// reading the integer through a double pointer would break the aliasing rules.
double GetLEDouble(const unsigned char* p) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

void PutLEDouble(unsigned char* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Country and network codes are not compared here; callers must have matched them against m_nMcc
// and m_nMnc first.
bool SameCell(const tagCellLocEntry& e, const RILCELLTOWERINFO& cell) {
    return e.cellId == static_cast<int32_t>(cell.dwCellID) && e.lac == static_cast<int32_t>(cell.dwLocationAreaCode);
}

}  // namespace

// The entries array must have room for kMaxEntries, as all of it is cleared whatever the count.
// Outputs are written only after every check has passed, so a refused image leaves the caller's
// values as they were.
int ParseCellCacheImage(const unsigned char* data, unsigned long length, int32_t& count, int32_t& mcc,
                        int32_t& mnc, tagCellLocEntry* entries) {
    if (!data || length < static_cast<unsigned long>(CCellLocCache::kHeaderSize)) return 0;
    const int32_t n = GetLE32(data);
    if (GetLE32(data + 4) != CCellLocCache::kVersion || n < 1 || n > CCellLocCache::kMaxEntries) return 0;
    // The count is already limited to 1 to 100, so this sum cannot overflow. Three entries need
    // exactly 16 + 3 * 32 = 112 bytes; a shorter or longer image is refused.
    if (length != static_cast<unsigned long>(CCellLocCache::kHeaderSize + n * CCellLocCache::kEntrySize)) return 0;
    std::memset(entries, 0, sizeof(tagCellLocEntry) * CCellLocCache::kMaxEntries);
    for (int i = 0; i < n; ++i) {
        const unsigned char* p = data + CCellLocCache::kHeaderSize + i * CCellLocCache::kEntrySize;
        entries[i].x = GetLEDouble(p);
        entries[i].y = GetLEDouble(p + 8);
        entries[i].cellId = GetLE32(p + 16);
        entries[i].lac = GetLE32(p + 20);
        entries[i].radius = GetLE32(p + 24);
        entries[i].spare = GetLE32(p + 28);
    }
    count = n;
    mcc = GetLE32(data + 8);
    mnc = GetLE32(data + 12);
    return 1;
}

CCellLocCache::CCellLocCache()
    : m_pEntries(nullptr), m_nCount(-1), m_nMcc(0), m_nMnc(0), m_nCoorType(COOR_NONE), m_pSysInfo(nullptr) {}

CCellLocCache::~CCellLocCache() { FreeEntries(); }

// Does nothing when the array already exists, so callers can ask for it before each use. Fresh
// memory is zeroed.
bool CCellLocCache::Allocate() {
    if (m_pEntries) return true;
    const unsigned long bytes = sizeof(tagCellLocEntry) * kMaxEntries;
    m_pEntries = static_cast<tagCellLocEntry*>(CVMem::Allocate(bytes));
    if (m_pEntries) std::memset(m_pEntries, 0, bytes);
    return m_pEntries != nullptr;
}

void CCellLocCache::FreeEntries() {
    if (m_pEntries) CVMem::Deallocate(m_pEntries);
    m_pEntries = nullptr;
}

// The name is appended without a separator, so the directory string has to end with one. With no
// system info set, the result is the bare file name.
CVString CCellLocCache::GetCacheFileNameByCoorType(EN_COORDINATE_TYPE type) const {
    CVString dir = m_pSysInfo ? m_pSysInfo->m_strCacheDir : CVString();
    const char* name = type == COOR_WGS84 ? "loc_w.dat" : type == COOR_GCJ02 ? "loc_g.dat" : "loc.dat";
    return dir + name;
}

// Entries are dropped without saving because AddCellInfo writes the file after each change. The
// count of -1 is what makes EnsureLoaded read the file of the new type.
void CCellLocCache::SetCoordinateType(EN_COORDINATE_TYPE type) {
    if (type == m_nCoorType) return;
    FreeEntries();
    m_nCount = -1;
    m_nCoorType = type;
    m_strPath = GetCacheFileNameByCoorType(type);
}

void CCellLocCache::EnsureLoaded() {
    if (m_nCount == -1) LoadFromFile();
}

int CCellLocCache::LoadFromFile() {
    if (!Allocate()) {
        m_nCount = 0;
        return 0;
    }
    // The path is built once and kept until the type changes, so SetSysInfo has to come before the
    // first load to take effect.
    if (m_strPath.IsEmpty()) m_strPath = GetCacheFileNameByCoorType(m_nCoorType);
    // Set before the file is opened: a missing or refused file then counts as an empty cache, and
    // EnsureLoaded does not try it again on each lookup.
    m_nCount = 0;
    CVFile f;
    if (!f.Open(m_strPath, CVFile::kRead)) return 0;
    // The file comes from outside: it is read whole, within the largest
    // size a valid one has, and taken only when every field agrees.
    const long length = f.GetLength();
    if (length < kHeaderSize || length > kMaxFile) return 0;
    unsigned char image[kMaxFile];
    if (f.Read(image, static_cast<unsigned long>(length)) != static_cast<unsigned long>(length)) return 0;
    int32_t count = 0, mcc = 0, mnc = 0;
    if (!ParseCellCacheImage(image, static_cast<unsigned long>(length), count, mcc, mnc, m_pEntries)) {
        std::memset(m_pEntries, 0, sizeof(tagCellLocEntry) * kMaxEntries);
        return 0;
    }
    m_nCount = count;
    m_nMcc = mcc;
    m_nMnc = mnc;
    return 1;
}

// Writes the layout ParseCellCacheImage reads: count, version, country and network codes, then 32
// bytes per entry. A cache that was never loaded or has no array is not written. An empty one
// would be written with count 0, which the parser refuses, so it still loads as empty.
int CCellLocCache::SaveToFile() {
    if (m_strPath.IsEmpty()) m_strPath = GetCacheFileNameByCoorType(m_nCoorType);
    if (!m_pEntries || m_nCount < 0) return 0;
    assert(m_nCount <= kMaxEntries);
    unsigned char image[kMaxFile];
    PutLE32(image, m_nCount);
    PutLE32(image + 4, kVersion);
    PutLE32(image + 8, m_nMcc);
    PutLE32(image + 12, m_nMnc);
    for (int i = 0; i < m_nCount; ++i) {
        unsigned char* p = image + kHeaderSize + i * kEntrySize;
        PutLEDouble(p, m_pEntries[i].x);
        PutLEDouble(p + 8, m_pEntries[i].y);
        PutLE32(p + 16, m_pEntries[i].cellId);
        PutLE32(p + 20, m_pEntries[i].lac);
        PutLE32(p + 24, m_pEntries[i].radius);
        PutLE32(p + 28, m_pEntries[i].spare);
    }
    CVFile f;
    if (!f.Open(m_strPath, CVFile::kReadWrite | CVFile::kCreate)) return 0;
    const unsigned long n = static_cast<unsigned long>(kHeaderSize + m_nCount * kEntrySize);
    // Only the filled part of the buffer is written, and a short write or a failed flush counts as
    // failure.
    return f.Write(image, n) == n && f.Flush() ? 1 : 0;
}

// Returns 1 and fills the outputs on a hit; on a miss they stay untouched. Cell id 0 stands for no
// cell. A cell of another network is a miss but does not disturb the stored entries.
int CCellLocCache::GetCellInfo(const RILCELLTOWERINFO& cell, _VDPoint& point, int& radius) {
    if (cell.dwCellID == 0) return 0;
    EnsureLoaded();
    if (!m_pEntries || m_nCount <= 0) return 0;
    if (static_cast<int32_t>(cell.dwMobileCountryCode) != m_nMcc ||
        static_cast<int32_t>(cell.dwMobileNetworkCode) != m_nMnc)
        return 0;
    for (int i = 0; i < m_nCount; ++i) {
        if (!SameCell(m_pEntries[i], cell)) continue;
        point = _VDPoint{m_pEntries[i].x, m_pEntries[i].y};
        radius = m_pEntries[i].radius;
        return 1;
    }
    return 0;
}

void CCellLocCache::AddCellInfo(const RILCELLTOWERINFO& cell, const _VDPoint& point, int radius) {
    if (cell.dwCellID == 0) return;
    EnsureLoaded();
    if (!Allocate()) return;
    if (m_nCount < 0) m_nCount = 0;
    if (static_cast<int32_t>(cell.dwMobileCountryCode) != m_nMcc ||
        static_cast<int32_t>(cell.dwMobileNetworkCode) != m_nMnc) {
        // The header holds a single country and network pair, so the entries of the previous
        // network cannot be kept beside the new ones.
        m_nCount = 0;
        m_nMcc = static_cast<int32_t>(cell.dwMobileCountryCode);
        m_nMnc = static_cast<int32_t>(cell.dwMobileNetworkCode);
    }
    for (int i = 0; i < m_nCount; ++i) {
        // A known cell is updated in its slot and not moved to the end, so the order stays that of
        // first insertion.
        if (!SameCell(m_pEntries[i], cell)) continue;
        m_pEntries[i].x = point.x;
        m_pEntries[i].y = point.y;
        m_pEntries[i].radius = radius;
        SaveToFile();
        return;
    }
    // When full, the oldest entry is dropped: entries 1 to 99 move down to 0 to 98, and the new
    // one takes index 99. memmove is needed because the ranges overlap.
    if (m_nCount >= kMaxEntries) {
        std::memmove(m_pEntries, m_pEntries + 1, sizeof(tagCellLocEntry) * (kMaxEntries - 1));
        m_nCount = kMaxEntries - 1;
    }
    tagCellLocEntry& e = m_pEntries[m_nCount++];
    e.x = point.x;
    e.y = point.y;
    e.cellId = static_cast<int32_t>(cell.dwCellID);
    e.lac = static_cast<int32_t>(cell.dwLocationAreaCode);
    e.radius = radius;
    e.spare = 0;
    // The result is ignored: if the write fails, the entry still serves lookups from memory.
    SaveToFile();
}

}  // namespace zmengine
