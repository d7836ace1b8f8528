#ifndef ZMENGINE_OLGRIDMAN_H
#define ZMENGINE_OLGRIDMAN_H

// The offline grid downloader: fills the region files of one city at a time
// from the map service, in batches of at most ten tiles in file order, and
// yields to the map view's own tiles.
#include <atomic>
#include <cstdint>
#include <thread>

#include "CMapReqMan.h"
#include "COfflineDataCache.h"
#include "MapCore.h"
#include "OLEngine.h"
#include "VArray.h"
#include "VString.h"

namespace zmengine {

// One region file still to fill.
struct tag_GridRisk {
    int32_t base;
    int32_t first;
    int32_t last;
    int32_t x;
    int32_t y;
};

// Timer 1005 of the map control, as the downloader sets and kills it, and
// the user-interface messages of the package import.
class IOLGridTimer {
public:
    virtual ~IOLGridTimer() {}
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    // Delivered at once, on the calling thread (the folder import's count).
    virtual void SendUiMessage(unsigned int /*msg*/, unsigned int /*w*/, long /*l*/) {}
    // From the zip import thread, which must not enter Java's side of the
    // engine itself: queued for a Java thread.
    virtual void PostUiMessage(unsigned int msg, unsigned int w, long l) { SendUiMessage(msg, w, l); }
};

// One file of an offline package's checksum list.
struct tag_CheckInfo {
    CVString name;
    int32_t size = 0;
    char smd5[50] = {};
    char emd5[50] = {};
};
typedef CVArray<tag_CheckInfo, tag_CheckInfo&> tag_OLCheckInfo;

// Summary of a zip package.
struct tagOffLineFileInfo {
    int32_t id = 0;
    int32_t size = 0;
    CVString name;
    CVString version;  // city "." picture "." task version
};

class COLGridMan : public CMapGridDownloader {
public:
    enum { kTimerWatchdog = 1005, kWatchdogMs = 8000, kBatch = 10, kMsgTimer = 8 };
    enum { kTiles3 = 21845, kTiles11 = 5461, kTiles18 = 16384 };

    // permission: the application manager's stored download permission flag.
    COLGridMan(IOLCommand* engine, int permission, IOLGridTimer* timer = nullptr);
    ~COLGridMan() override;

    void InitGridMan(CMapReqMan* req, COfflineDataCache* cache) override;
    int UnInitGridMan() { return 1; }
    void setNetReq(CMapReqMan* req) { m_pReq = req; }
    void setOfflineDataCache(COfflineDataCache* cache) { m_pCache = cache; }
    uint32_t CurrentReqId() const override { return m_nAskedId; }
    int IsImporting() const override { return m_bImporting.load(); }
    int WriteGridData(const unsigned char* bytes, int length, const CVString& tile, int level) override;
    void DownloadOfflineDataProc(int a) override;

    int OnCommand(int type, int a);
    int MsgProc(unsigned int msg, unsigned int w, long l);

    int SetGridRisk();
    int ClearGridRisk();
    int IsCurGridRiskComplete(int& done);
    int CalGridParam(int done);
    int CaltheURLArr();
    int AskNet(int a);
    int DirectDeleteOfflineData(COLUpdateRecord* r);
    int DeleteOfflineData(COLUpdateRecord* r);
    // Deletes the region files of r that no other complete city lists.
    int DeleteUnsharedOfflineData(COLUpdateRecord* r);
    static int FormatGridScript(const CVString& name, int& x, int& y);
    int GetMapDownLoadState() const { return m_pReq ? m_pReq->GetMapDownLoadState() : 0; }
    void SetMapDownLoadState(int s) {
        if (m_pReq) m_pReq->SetMapDownLoadState(s);
    }
    int Req() { return 1; }

    // The package import from a copied city folder under root.
    int ScanOfflineMap(const CVString& root);
    static int GetUpdateCityRecord(const CVString& path, COLUpdateRecord& record);
    static int GetOLCheckInfo(const CVString& path, tag_OLCheckInfo& checks);
    int IsNewOfflineMap(COLUpdateRecord& record);
    // A region file name of a package, "X_Y.map" or "X_Y_18.map": its folder
    // "X/10_Y/10/" and its name rebuilt from the numbers; 0 for any other.
    static int PackageFileName(const CVString& name, CVString& folder, CVString& map, CVString& dat);

    // The zip package import (command 14) on a thread of its own.
    static void UnZipThreadFun(COLGridMan* man);
    int ScanZipPath(const CVString& dir, const CVString& pattern);
    int UnCompressZipData(const CVString& package);
    // 0: no descriptor, 1: unreadable descriptor, 2: the device holds newer
    // data, 3: importable.
    int JudgeZipState(const CVString& package, tagOffLineFileInfo* info);
    int UpdateCityRecord(const CVString& package);
    const CVString& GetOffLineDestination() const { return m_destination; }
    // The packages' root, "/sdcard/ZorvanMap/" unless set.
    void SetOffLineDestination(const CVString& root) { m_destination = root; }
    // Waits for a running zip import to end.
    void JoinImport();

    // For the tests and the bridge.
    const COLUpdateRecord& Current() const { return m_cur; }
    int RiskCount() const { return m_risks.GetSize(); }
    const tag_GridRisk& RiskAt(int i) const { return m_risks[i]; }
    int Done() const { return m_nDone; }
    int Total() const { return m_nTotal; }
    int RiskDone() const { return m_nRiskDone; }
    int Permission() const { return m_nPermission; }
    const CVArray<CVString, CVString&>& BatchNames() const { return m_names; }
    int BatchLevel() const { return m_nLevel; }
    int Strikes() const { return m_nStrikes; }
    void SetImporting(int on) { m_bImporting = on; }

    COLGridMan(const COLGridMan&) = delete;
    COLGridMan& operator=(const COLGridMan&) = delete;

private:
    int StartNext();
    void Report();
    void CancelAll();
    void Restart();
    // The region file names of a grid name, or 0 when it is not numeric.
    int RegionKeys(const COLUpdateElement& e, const CVString& grid, CVString keys[2], int& n) const;

    IOLCommand* m_pEngine;
    IOLGridTimer* m_pTimer;
    COLUpdateRecord m_cur;
    CVArray<tag_GridRisk, tag_GridRisk&> m_risks;
    int m_nDone = 0;
    int m_nTotal = 0;
    CVArray<CVString, CVString&> m_names;
    CVArray<tagGirdData, tagGirdData&> m_tiles;
    int m_nLevel = 0;
    int m_nXFirst = 0, m_nXLast = 0, m_nYFirst = 0, m_nYLast = 0;
    int m_nCurX = 0, m_nCurY = 0;
    int m_nRiskX = 0, m_nRiskY = 0;
    int m_nPermission;
    int m_nRiskDone = 0;
    std::atomic<int> m_bImporting{0};  // the import thread clears it
    int m_nStrikes = 0;
    int m_nLastDone = -1;
    uint32_t m_nReqCounter = 1000000;
    uint32_t m_nAskedId = 0;
    CMapReqMan* m_pReq = nullptr;
    COfflineDataCache* m_pCache = nullptr;
    // The import: its record, counter, failure flag and command argument.
    COLUpdateRecord m_import;
    int m_nImported = 0;
    int m_bImportFailed = 0;
    int m_nImportArg = 0;
    CVString m_destination;
    std::thread m_importThread;
};

}  // namespace zmengine

#endif
