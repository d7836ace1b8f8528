/*
 * Gathers device facts and location inputs for the engine. The CSysInfo constructor settles the
 * data directory, and a later Init adds the identifiers and screen data through CSysOSAPI. GPS and
 * cell data arrive in the two globals g_GPSInfo and g_CellInfo. CGPSMan keeps a snapshot of the
 * first, which changes only when GPSManProc runs, while CCellMan and CWifiMan read the second
 * afresh at each call.
 */
#include <cstring>

#include "VJavaBridge.h"
#include "VSysInfo.h"
#include "VUtil.h"

namespace zmengine {

tagGPSInput g_GPSInfo;
tagCellInput g_CellInfo;

int CSysOSAPI::GetSystemVersion(tagVersionInfo& info) {
    JNI_GetSystemInfo(info.m_strModel, info.m_strOS, info.m_screenSize, info.m_screenDensity);
    info.m_nBitsPerPixel = 16;
    // The text is spelled out in 16-bit units because an L literal has 32-bit units on Linux and
    // Android; the final 0 ends it.
    static const unsigned short kFormat[] = {'%', 'd', '.', '%', 'd', '.', '%', 'd', 0};
    info.m_strVersion.Format(kFormat, 1, 2, 1);
    return 1;
}

CVString CSysOSAPI::GetDeviceIMEI() { return JNI_GetImeiNum(); }

CVString CSysOSAPI::GetDeviceIMSI() { return JNI_GetImsiNum(); }

CSysInfo::CSysInfo() : m_nSpare1(0), m_nSpare2(0), m_nOfflinePermission(255) {
    m_nBitsPerPixel = 0;
    unsigned short buffer[kModuleDirBuffer];
    std::memset(buffer, 0, sizeof buffer);
    // An n of 511 is the largest accepted, which keeps the terminator written at buffer[n] inside
    // the 512 units.
    const unsigned long n = CVUtil::GetModuleFileName(buffer, kModuleDirBuffer);
    // A longer directory would be cut into another one: it is refused.
    if (n == 0 || n > static_cast<unsigned long>(kModuleDirBuffer - 1)) return;
    buffer[n] = 0;
    CVString dir(buffer);
    dir.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    const int slash = dir.ReverseFind('/');
    if (slash < 0) return;
    // Keeps everything up to the last slash, so "\data\maps\" becomes "/data/maps/", and text
    // after the last slash would be dropped.
    m_strModuleDir = dir.Left(slash + 1);
    m_strCacheDir = m_strModuleDir;
    if (!CVFile::IsDirectoryExit(m_strModuleDir)) CVFile::CreateDirectory(m_strModuleDir);
}

CSysInfo::~CSysInfo() {}

void CSysInfo::Init() {
    m_strIMEI = CSysOSAPI::GetDeviceIMEI();
    m_strIMSI = CSysOSAPI::GetDeviceIMSI();
    // Fills the tagVersionInfo base of this object in place; bits per pixel go from 0 to 16 here.
    CSysOSAPI::GetSystemVersion(*this);
    m_strResId = "01";
}

CGPSMan::CGPSMan() : m_bPause(0), m_nGPSState(0) { std::memset(&m_fix, 0, sizeof m_fix); }

int CGPSMan::Initialize() {
    VJava_CallBack(5000, 1, 0);
    return 1;
}

int CGPSMan::UnInitialize() {
    VJava_CallBack(5000, 0, 0);
    return 1;
}

int CGPSMan::GPSManProc(void*) {
    // Field by field and bit for bit: NaN payloads and signed zeros survive.
    std::memcpy(&m_fix.fLongitude, &g_GPSInfo.fLongitude, 4);
    std::memcpy(&m_fix.fLatitude, &g_GPSInfo.fLatitude, 4);
    m_fix.nDirection = g_GPSInfo.nDirection;
    m_fix.nSpeed = g_GPSInfo.nSpeed;
    m_fix.nAccuracy = g_GPSInfo.nAccuracy;
    m_fix.nCount = g_GPSInfo.nCount;
    // Zero of either sign in either coordinate gives 2. NaN compares unequal to zero, so it counts
    // as a fix and gives 3.
    m_fix.nState = m_fix.fLongitude != 0.0f && m_fix.fLatitude != 0.0f ? 3 : 2;
    return 0;
}

int CGPSMan::Pause(int pause) {
    const int old = m_bPause;
    m_bPause = pause;
    return old;
}

RILCELLTOWERINFO CCellMan::GetLastCellInfo() const {
    RILCELLTOWERINFO r;
    // Clears dwWord0 and dwWord1, which no assignment below sets.
    std::memset(&r, 0, sizeof r);
    r.dwMobileCountryCode = static_cast<uint32_t>(g_CellInfo.nMcc);
    r.dwMobileNetworkCode = static_cast<uint32_t>(g_CellInfo.nMnc);
    r.dwLocationAreaCode = static_cast<uint32_t>(g_CellInfo.nLac);
    r.dwCellID = static_cast<uint32_t>(g_CellInfo.nCellId);
    return r;
}

int CCellMan::Pause(int pause) {
    const int old = m_bPause;
    m_bPause = pause;
    return old;
}

// Both texts come from the cell input; the list passed in plays no part.
int CWifiMan::GetWiFiDetailStr(const tag_celldcAPList&, CVString& a, CVString& b) {
    a = g_CellInfo.strDataB;
    b = g_CellInfo.strDataC;
    return 1;
}

tag_celldcAPList CWifiMan::GetLastWifiInfo() const {
    tag_celldcAPList list;
    std::memset(&list, 0, sizeof list);
    return list;
}

}  // namespace zmengine
