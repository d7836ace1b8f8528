#ifndef ZMENGINE_LOCATIONCONTROL_H
#define ZMENGINE_LOCATIONCONTROL_H

// The location engine: GPS fixes and the cell and Wi-Fi data Java pushes in,
// position requests for the cell, the cell position cache, batched uploads,
// and notifications of a changed position bounded by a shortest and a
// longest interval. Everything runs on the location timer and the network
// events of request types 2 (position) and 5 (upload).
#include <cstdint>

#include "CellLocCache.h"
#include "LocationHttp.h"
#include "MapLayerParts.h"
#include "UploadApp.h"
#include "VMutex.h"
#include "VSysInfo.h"

namespace zmengine {

enum ELOCATIONTYPE {
    LOC_MODE_OFF = 1,
    LOC_MODE_GPS_NET = 2,
    LOC_MODE_NET = 3,
    LOC_MODE_NET_NO_WIFI = 4,
    LOC_MODE_GPS = 5,
};

enum ELocProvider { LOC_PROVIDER_GPS = 0, LOC_PROVIDER_NET = 1 };

enum { LOC_SOURCE_NONE = 1, LOC_SOURCE_NET = 3, LOC_SOURCE_GPS = 5 };
enum { LOC_STATE_RESET = 1, LOC_STATE_NONE = 2, LOC_STATE_VALID = 3 };

const unsigned int kLocationTimer = 1000;

// A coordinate type from outside: anything but WGS-84 and GCJ-02 means the
// service's offset coordinates.
inline EN_COORDINATE_TYPE CoordinateTypeOf(int type) {
    return type == COOR_WGS84 ? COOR_WGS84 : type == COOR_GCJ02 ? COOR_GCJ02 : COOR_NONE;
}

// Where the engine finds the URL builder and the cache directory (not owned).
struct tagLocationServices {
    CUrlTranslater* url;
    const CSysInfo* sysInfo;
};

class CAppLocation {
public:
    static constexpr int kMaxRadius = 2000;

    CAppLocation();
    virtual ~CAppLocation();

    void SetServices(const tagLocationServices& services);
    int Initialize();
    int UnInitialize();
    int SetLocationMode(int mode);
    ELOCATIONTYPE GetLocationMode() const { return static_cast<ELOCATIONTYPE>(m_nMode); }
    int ResetGPSMode();
    void ResetLocation();
    void GetNoitifyInternal(int& max, int& min) const;
    int SetNoitifyInternal(int max, int min);
    void LocationJavaProc();
    void UpdateGPSData();
    void SetCoordinateType(EN_COORDINATE_TYPE type);
    EN_COORDINATE_TYPE GetCoordinateType() const { return m_nCoorType; }

    static _VDPoint CoordinateEncryptByType(const CGpsDetailInfo& fix, EN_COORDINATE_TYPE type);

    tagLocationInfo GetLocationInfo();
    void LocationProc();
    void NetMsgProc(unsigned int message, unsigned int wparam, unsigned long lparam);

    // For the tests: the parts the engine is made of.
    CCellLocCache& CellCache() { return m_cellCache; }
    UploadApp& Uploader() { return m_upload; }
    CLocationHttp& Http() { return m_http; }
    tagLocationInfo NetRecord();
    int CellCountdown() const { return m_nCellCountdown; }
    int UploadCountdown() const { return m_nUploadCountdown; }
    int RequestPending() const { return m_bRequestPending; }

    CAppLocation(const CAppLocation&) = delete;
    CAppLocation& operator=(const CAppLocation&) = delete;

private:
    void Notify();
    void NotifyAtMostEveryShortest();
    bool ShortestPassed() const;
    void OnPositionReply();

    uint8_t m_nMode;
    CGPSMan m_gps;
    CCellMan m_cell;
    CWifiMan m_wifi;
    UploadApp m_upload;
    tagLocationInfo m_out;
    tagLocationInfo m_gpsRecord;
    tagLocationInfo m_netRecord;
    // The WGS-84 degrees of the fix behind m_gpsRecord. The offset transform
    // adds noise of its own to every conversion, so a standing device is told
    // from a moving one by the fix itself.
    float m_fGpsLon;
    float m_fGpsLat;
    int m_nUploadCountdown;
    int m_nCellCountdown;
    CLocationHttp m_http;
    CVString m_strLastCell;
    CVString m_strLastWifi;
    RILCELLTOWERINFO m_pendingCell;
    int m_bRequestPending;
    CCellLocCache m_cellCache;
    // Guards m_netRecord and m_out: the timer and network messages write
    // them on the Java thread that delivers them, GetLocationInfo reads them
    // from the natives and the map drawing. Nothing else is taken under it.
    CVMutex m_lock;
    int m_nMaxInterval;  // seconds
    int m_nMinInterval;  // seconds
    unsigned int m_nLastNotify;  // ms
    EN_COORDINATE_TYPE m_nCoorType;
};

class CLocationControl {
public:
    CLocationControl();
    ~CLocationControl();

    void SetServices(const tagLocationServices& services) { m_engine.SetServices(services); }
    unsigned long Init();
    void UnInit();
    int EnableProviderFlagOnly(int provider);
    int DisableProviderFlagOnly(int provider);
    int EnableProvider(int provider);
    int DisableProvider(int provider);
    int SetProvider();
    int GetProviderFlags() const { return m_nProviders; }

    ELOCATIONTYPE GetLocationMode() const { return m_engine.GetLocationMode(); }
    int SetLocationMode(int mode) { return m_engine.SetLocationMode(mode); }
    int ResetGPSMode() { return m_engine.ResetGPSMode(); }
    tagLocationInfo GetLocationInfo() { return m_engine.GetLocationInfo(); }
    void GetNoitifyInternal(int& max, int& min) const { m_engine.GetNoitifyInternal(max, min); }
    int SetNoitifyInternal(int max, int min) { return m_engine.SetNoitifyInternal(max, min); }
    void ResetLocation() { m_engine.ResetLocation(); }
    void SetCoordinateType(EN_COORDINATE_TYPE type) { m_engine.SetCoordinateType(type); }

    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam);

    int EnableCompass(int on) { return on; }
    int IsHaveCompassSensor() { return 0; }
    int IsCompassEnable() { return 1; }
    int GetCompassInfo(tag_CompassInfo&) { return 0; }
    int SetCompassInfo(tag_CompassInfo&) { return 0; }

    CAppLocation& Engine() { return m_engine; }

    CLocationControl(const CLocationControl&) = delete;
    CLocationControl& operator=(const CLocationControl&) = delete;

private:
    CAppLocation m_engine;
    int m_nProviders;
};

}  // namespace zmengine

#endif
