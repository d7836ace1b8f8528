#ifndef ZMENGINE_VSYSINFO_H
#define ZMENGINE_VSYSINFO_H

#include <cstdint>

#include "VFile.h"
#include "VGeometry.h"
#include "VString.h"
#include "VWnd.h"

namespace zmengine {

struct tagVersionInfo {
    CVString m_strModel;
    CVString m_strOS;
    CVString m_strVersion;
    CVSize m_screenSize;
    CVSize m_screenDensity;  // horizontal and vertical dpi
    int32_t m_nBitsPerPixel;
};

class CSysOSAPI {
public:
    CSysOSAPI() {}
    virtual ~CSysOSAPI() {}

    // Model, OS text, screen size and density from Java; 16 bits per pixel;
    // engine version 1.2.1.
    static int GetSystemVersion(tagVersionInfo& info);
    static CVString GetDeviceIMEI();
    static CVString GetDeviceIMSI();
    static int GetSpaceInfo() { return 0; }
    static int GetMemoryInfo() { return 0; }
    static int SetUpSoftWare() { return 0; }
    static int GetSystemMetrics() { return 1; }
};

// The device information the application manager keeps.
class CSysInfo : public tagVersionInfo {
public:
    // Longest module directory taken from Java, its slash included.
    static const int kModuleDirBuffer = 512;

    CSysInfo();
    ~CSysInfo();
    void Init();

    CVString m_strModuleDir;   // the data directory
    CVString m_strCacheDir;    // starts as a copy of the data directory
    CVString m_strOfflineDir;
    CVString m_strIMEI;
    CVString m_strIMSI;
    CVString m_strResId;       // "01" after Init
    int32_t m_nSpare1;
    int32_t m_nSpare2;
    int32_t m_nOfflinePermission;  // 0 not allowed, 1 allowed, 255 not set
};

// ---- location inputs, written by the Java bridge's natives ----------------

// The GPS input. Direction, speed and accuracy are float bit patterns kept
// as they came from Java.
struct tagGPSInput {
    float fLongitude;
    float fLatitude;
    uint32_t nDirection;
    uint32_t nSpeed;
    uint32_t nWord;
    uint32_t nAccuracy;
    uint16_t nWord16;
    uint16_t nCount;
    tagCVTime time;
};

struct tagCellInput {
    int32_t nCellId;
    int32_t nLac;
    int32_t nMcc;
    int32_t nMnc;
    CVString strCellText;
    CVString strDataA;
    CVString strDataB;
    CVString strDataC;
    CVString strWifi;
};

extern tagGPSInput g_GPSInfo;
extern tagCellInput g_CellInfo;

struct CGpsDetailInfo {
    uint8_t nState;  // 3 fix, 2 no fix
    float fLongitude;
    float fLatitude;
    uint32_t nDirection;
    uint32_t nSpeed;
    uint32_t nAltitude;  // never set
    uint32_t nAccuracy;
    uint16_t nWord16;
    uint16_t nCount;
    uint32_t nSpare[3];
};

// The cell record: the engine uses 32-bit words 2 to 5.
struct RILCELLTOWERINFO {
    uint32_t dwWord0;
    uint32_t dwWord1;
    uint32_t dwMobileCountryCode;
    uint32_t dwMobileNetworkCode;
    uint32_t dwLocationAreaCode;
    uint32_t dwCellID;
};

struct tag_celldcAPList {
    uint8_t entry[3][44];
};

class CGPSMan {
public:
    CGPSMan();
    virtual ~CGPSMan() {}

    int Initialize();
    int UnInitialize();
    int GPSManProc(void* unused);
    CGpsDetailInfo GetLastLocation() const { return m_fix; }
    int Pause(int pause);
    // No operation sets the state this reads.
    int GetGPSState() const { return m_nGPSState; }

private:
    CGpsDetailInfo m_fix;
    int m_bPause;
    int m_nGPSState;
    CVFile m_file;
    CVString m_strSpare;
    tagCVTime m_time1;
    tagCVTime m_time2;
};

class CCellMan {
public:
    CCellMan() : m_bPause(0) {}
    virtual ~CCellMan() {}
    int Initialize() { return 1; }
    int UnInitialize() { return 1; }
    RILCELLTOWERINFO GetLastCellInfo() const;
    int GetCellInfo() { return 0; }
    int Pause(int pause);

private:
    int m_bPause;
};

class CWifiMan {
public:
    CWifiMan() {}
    virtual ~CWifiMan() {}
    int Initialize() { return 1; }
    int UnInitialize() { return 1; }
    int GetWifiInfo() { return 0; }
    int GetWiFiDetailStr(const tag_celldcAPList& list, CVString& a, CVString& b);
    tag_celldcAPList GetLastWifiInfo() const;
};

}  // namespace zmengine

#endif
