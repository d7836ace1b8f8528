#ifndef ZMENGINE_CELLLOCCACHE_H
#define ZMENGINE_CELLLOCCACHE_H

// The positions of up to 100 cells of one operator network, kept in a file
// per coordinate type so that a known cell is located without a request.
#include <cstdint>

#include "ComplexPt.h"
#include "UrlTranslater.h"
#include "VString.h"
#include "VSysInfo.h"

namespace zmengine {

struct tagCellLocEntry {
    double x, y;  // map units
    int32_t cellId;
    int32_t lac;
    int32_t radius;
    int32_t spare;
};

class CCellLocCache {
public:
    static constexpr int kMaxEntries = 100;
    static constexpr int kVersion = 14;
    static constexpr int kHeaderSize = 16;
    static constexpr int kEntrySize = 32;

    CCellLocCache();
    ~CCellLocCache();

    // Where the cache directory is read from when a file path is built.
    void SetSysInfo(const CSysInfo* info) { m_pSysInfo = info; }

    int GetCellInfo(const RILCELLTOWERINFO& cell, _VDPoint& point, int& radius);
    void AddCellInfo(const RILCELLTOWERINFO& cell, const _VDPoint& point, int radius);
    void SetCoordinateType(EN_COORDINATE_TYPE type);
    EN_COORDINATE_TYPE GetCoordinateType() const { return m_nCoorType; }
    int LoadFromFile();
    int SaveToFile();
    CVString GetCacheFileNameByCoorType(EN_COORDINATE_TYPE type) const;

    int Count() const { return m_nCount; }

    CCellLocCache(const CCellLocCache&) = delete;
    CCellLocCache& operator=(const CCellLocCache&) = delete;

private:
    bool Allocate();
    void FreeEntries();
    // The file is read once, on first use.
    void EnsureLoaded();

    tagCellLocEntry* m_pEntries;
    int32_t m_nCount;  // -1 until the file was read
    int32_t m_nMcc;
    int32_t m_nMnc;
    CVString m_strPath;
    EN_COORDINATE_TYPE m_nCoorType;
    const CSysInfo* m_pSysInfo;
};

// Reads a cell cache file image: 1 and the entries when it is whole and
// well formed (version 14, 1 to 100 entries, the length matching), else 0
// with nothing taken. Shared by the cache and the fuzz target.
int ParseCellCacheImage(const unsigned char* data, unsigned long length, int32_t& count, int32_t& mcc,
                        int32_t& mnc, tagCellLocEntry* entries);

}  // namespace zmengine

#endif
