#ifndef ZMENGINE_COFFLINEDATACACHE_H
#define ZMENGINE_COFFLINEDATACACHE_H

#include <cstdint>

#include "CGridDataCache.h"
#include "VFile.h"
#include "VString.h"

namespace zmengine {

// The 32 bytes after the validity word of a ".dat" file.
struct stFileHeader {
    uint32_t nMultiLevel;
    uint32_t nDatasetId;
    uint32_t nReserved;
    uint32_t nDatasetValue;
    uint32_t nCurCnt;
    uint32_t nReserved2[3];
};

class COfflineDataCache {
public:
    static const uint32_t kValid = 0xFFFFFFFFu;
    static const uint32_t kWriting = 0xCCCCCCCCu;
    // Every tile arrives through the batch reply buffer, so none is longer.
    static const int kMaxTileBytes = 256000;

    COfflineDataCache();
    virtual ~COfflineDataCache();

    int SetOfflineDataParam(const CVString& offlineDir, const CVString& id, int value);
    void SetGridDataCache(CGridDataCache* cache) { m_pCache = cache; }
    int GetDatFilePath(CVString& path, const CVString& key);
    int GetDatFilePath(CVString& path, const CVString& tileXY, int level, int base);
    int CreateOfflineDat(int base, CVString key, int first, int last, int& count);
    int WriteGridData(int base, CVString tileXY, int first, int last, int level, const unsigned char* bytes, int length);
    int ReadGridData(int base, CVString tileXY, int level, unsigned char** bytes, int& length);
    int AskForGridOfflineDataCache(CVArray<tagGirdData, tagGirdData&>& tiles);
    int DeleteDat(int, CVString key, int, int);
    int GetFileValidFlag();
    int SetFileValidFlag(int valid);

    int packGrid() { return 1; }
    int getGrid() { return 1; }
    int ResetCurData() { return 1; }
    int ClearMem() { return 0; }

    const CVString& GetDataDir() const { return m_dataDir; }
    int GetCurCount() const { return m_nCurCnt; }

    // A file or tile name "A_B" or "A_B_18" with A and B decimal int32 values;
    // 0 for anything else.
    static int ParseGridKey(const CVString& key, int& a, int& b, int& level18);

    COfflineDataCache(const COfflineDataCache&) = delete;
    COfflineDataCache& operator=(const COfflineDataCache&) = delete;

private:
    int MakeDir(const CVString& dir);
    int OpenTileFile(int base, const CVString& tileXY, int level, unsigned long mode, int& t);

    CVString m_dataDir;
    CVString m_datasetId;
    int m_nCurCnt;
    int m_nDatasetValue;
    [[maybe_unused]] int m_nReserved;  // reserved: set, never read
    CVFile m_file;
    CGridDataCache* m_pCache;
};

}  // namespace zmengine

#endif
