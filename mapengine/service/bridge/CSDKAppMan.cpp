/*
 * Owns the engine's shared services, routes messages between them and the engines, and keeps the
 * bitmap and device context used for drawing. InitAppMan publishes the services in the global
 * manager, and start hands EngineMsgProc to the scheduler. That static function finds the object
 * again through the global manager, so InitAppMan has to come before messages can be routed.
 * Network messages go on to NetMsgProc, which picks a receiver by the low byte of wparam.
 * InitMapControl connects the map to these services and makes the first shared bitmap, which
 * GetSharedVDC later fits to the window.
 */
#include <cstring>

#include "EngineAdapters.h"
#include "LocationReceiver.h"
#include "MapControl.h"
#include "SdkBridge.h"
#include "ServiceHosts.h"
#include "VGDI.h"
#include "VFile.h"
#include "VMem.h"
#include "VString.h"
#include "VWnd.h"

namespace zmengine {

namespace {

constexpr tagEngineMakers kBuiltInMakers = {MakeSearchControl, MakeLocation, MakeOfflineEngine, MakeSysUserData,
                                            MakeCommonEngine, DestroyEngine};
// The table is copied, so the struct given to SetEngineMakers need not outlive the call.
// UnInitAppMan destroys with whichever table is set at that time, so the table should not change
// between making an engine and destroying it.
tagEngineMakers g_makers = kBuiltInMakers;

// Failures while the socket layer is still connecting are dropped.
constexpr int kConnecting = 1;

// Engines are optional: a message for one that does not exist is dropped.
void Deliver(IVEngineReceiver* r, unsigned int m, unsigned int w, unsigned long l) {
    if (r) r->MsgProc(m, w, l);
}

}  // namespace

void SetEngineMakers(const tagEngineMakers* makers) {
    if (makers)
        g_makers = *makers;
    else
        g_makers = kBuiltInMakers;
}

const tagEngineMakers& EngineMakers() { return g_makers; }

CVMainGlobalMan::CVMainGlobalMan()
    : m_pSocketMan(nullptr),
      m_pUrlTranslater(nullptr),
      m_pNetMan(nullptr),
      m_pSysInfo(nullptr),
      m_pDNSCache(nullptr),
      m_pAppMan(nullptr) {}

// The error notice starts at 0, so failures of type 1 post nothing to the UI until start or a data
// message sets it to 1.
CSDKAppMan::CSDKAppMan()
    : m_pLocation(nullptr),
      m_pSearch(nullptr),
      m_pOffline(nullptr),
      m_pUserData(nullptr),
      m_pCommon(nullptr),
      m_pMapControl(nullptr),
      m_pSharedBitmap(nullptr),
      m_bNetErrorNotice(0) {
    m_urlTrans.SetSysInfo(&m_sysInfo);
    m_socketMan.SetDnsCache(&m_dnsCache);
    SetNetServices(&m_socketMan, &m_netMan);
}

// The socket thread stops before the DNS cache it reads goes away.
CSDKAppMan::~CSDKAppMan() {
    if (m_pSharedBitmap) V_Delete(m_pSharedBitmap);
    m_socketMan.UnInitSocketMan();
    m_socketMan.SetDnsCache(nullptr);
    // Another CSDKAppMan may have registered its own services since, and those must stay
    // registered.
    if (NetManager() == &m_netMan) SetNetServices(nullptr, nullptr);
}

// Without a global manager the services are still started and the result is still 1, but
// EngineMsgProc then finds no object and ignores its messages.
int CSDKAppMan::InitAppMan() {
    CVMainGlobalMan* man = GetGlobalMan();
    if (man) {
        man->m_pAppMan = this;
        man->m_pSocketMan = &m_socketMan;
        man->m_pNetMan = &m_netMan;
        man->m_pUrlTranslater = &m_urlTrans;
        man->m_pSysInfo = &m_sysInfo;
        man->m_pScheduler = &m_scheduler;
        man->m_pDNSCache = &m_dnsCache;
    }
    m_scheduler.Init();
    m_sysInfo.Init();
    m_socketMan.InitSocketMan();
    m_socketMan.SetSocketMax(30);
    return 1;
}

void CSDKAppMan::UnInitAppMan() {
    m_scheduler.UnInit();
    if (m_pSharedBitmap) {
        V_Delete(m_pSharedBitmap);
        // Cleared so that the destructor does not free the bitmap a second time.
        m_pSharedBitmap = nullptr;
    }
    m_sharedDC.DeleteDC();
    if (m_pOffline) {
        if (g_makers.destroy) g_makers.destroy(m_pOffline);
        m_pOffline = nullptr;
    }
}

// Both arguments are ignored. If the scheduler does not start, 0 is returned before the map or
// location engine is touched.
int CSDKAppMan::start(const char*, const char*) {
    m_bNetErrorNotice = 1;
    if (!m_scheduler.start(EngineMsgProc, CVNotifier::SdkUIMsgProc)) return 0;
    if (m_pMapControl) {
        m_pMapControl->ReqFirstLayer();
        m_scheduler.SendMessage(EMSGTYPE_UI, 9, 0, 0);
    }
    if (m_pLocation) m_pLocation->ResetLocation();
    return 1;
}

int CSDKAppMan::stop() {
    m_scheduler.stop();
    return 1;
}

// Every path returns 0, so the result does not tell whether a message was handled.
long CSDKAppMan::EngineMsgProc(void*, unsigned int message, unsigned int wparam, unsigned long lparam) {
    CVMainGlobalMan* man = GetGlobalMan();
    CSDKAppMan* app = man ? man->m_pAppMan : nullptr;
    if (!app) return 0;
    // For message 8, wparam names the receiver instead of carrying a request type; values other
    // than these three are dropped.
    if (message == 8) {
        if (wparam == 1000) Deliver(app->m_pLocation, message, wparam, lparam);
        if (wparam == 1004) Deliver(app->m_pCommon, message, wparam, lparam);
        if (wparam == 1005) Deliver(app->m_pMapControl, message, wparam, lparam);
    } else if ((message >= 1000 && message <= 1007) || (message >= 1100 && message <= 1102) || message == 1120) {
        app->NetMsgProc(nullptr, message, wparam, lparam);
    } else if (message == 8008 || message == 8009 || message == 8013) {
        Deliver(app->m_pMapControl, message, wparam, lparam);
    } else if (message == 8010) {
        if (app->m_pMapControl) app->m_pMapControl->UpDateBKG(message, wparam, lparam);
    }
    return 0;
}

// Only the low byte selects the receiver, while the full wparam is normally passed on: 0x10B has
// type 11 and goes to the map control as 0x10B.
int CSDKAppMan::NetMsgProc(void*, unsigned int message, unsigned int wparam, unsigned long lparam) {
    const unsigned int type = wparam & 0xFF;
    const bool data = (message >= 1000 && message <= 1003) || message == 1007 || message == 1120;
    if (data) {
        // Data has arrived, so the next failure of type 1 may notify the UI again.
        m_bNetErrorNotice = 1;
        // The map control's reply parser tells replies apart by request id
        // only, so search and city-update replies stay with the search.
        switch (type) {
            case 0:
            case 3: Deliver(m_pSearch, message, wparam, lparam); break;
            case 1:
            case 11: Deliver(m_pMapControl, message, wparam, lparam); break;
            case 2:
            case 5: Deliver(m_pLocation, message, wparam, lparam); break;
            case 9: Deliver(m_pCommon, message, wparam, lparam); break;
            default: break;
        }
        return 0;
    }
    if (message >= 1004 && message <= 1006) {
        if (m_socketMan.GetConnectStatus() == kConnecting) return 0;
        switch (type) {
            case 0:
                // Posted at each failure of type 0, unlike type 1 below. The search then gets a
                // plain 0 as wparam, without the upper bits; type 3 likewise gets a plain 3.
                m_scheduler.PostMessage(EMSGTYPE_UI, 2000, static_cast<unsigned int>(-1), 2);
                Deliver(m_pSearch, message, 0, lparam);
                break;
            case 1:
                // Limits the UI to one notice per outage. Three failures in a row post message
                // 2000 once, yet all three reach the map control.
                if (m_bNetErrorNotice == 1) {
                    m_bNetErrorNotice = 0;
                    m_scheduler.PostMessage(EMSGTYPE_UI, 2000, static_cast<unsigned int>(-1), 2);
                }
                Deliver(m_pMapControl, message, wparam, lparam);
                break;
            case 11: Deliver(m_pMapControl, message, wparam, lparam); break;
            case 2:
            case 5: Deliver(m_pLocation, message, wparam, lparam); break;
            case 3: Deliver(m_pSearch, message, 3, lparam); break;
            default: break;
        }
        return 0;
    }
    // Has the search and the map control issue their requests again and passes the message to the
    // location engine. 1101 and 1102 also get this far but have no effect.
    if (message == 1100) {
        if (m_pSearch) m_pSearch->RepeatLastReq();
        if (m_pMapControl) m_pMapControl->Req();
        Deliver(m_pLocation, message, wparam, lparam);
    }
    return 0;
}

// Returns 0 before changing anything if the window, the map control or the global manager is
// missing. Later failures, such as having no bitmap, still give 1.
int CSDKAppMan::InitMapControl(CVWnd* wnd, const CVPoint& centre, const CVRect& rect, int level) {
    CVMainGlobalMan* man = GetGlobalMan();
    if (!wnd || !m_pMapControl || !man) return 0;
    man->m_pWnd = wnd;
    man->m_nBitsPerPixel = 16;
    CVStringArray images;
    CVString base = CVString("http://") + GetServiceHost(SERVICE_IMAGE) + "/";
    images.SetAtGrow(0, base);
    m_urlTrans.SetMapImageUrls(images);
    // One axis above 180 is enough, and 180 itself does not count: 180 by 180 selects m256, 240 by
    // 180 selects m256H. The density comes from m_sysInfo, so InitAppMan has to run first.
    const bool high = m_sysInfo.m_screenDensity.cx > 180 || m_sysInfo.m_screenDensity.cy > 180;
    m_urlTrans.SetMapStyle(CVString(high ? "m256H" : "m256"));
    CVBitmap* bitmap = V_New<CVBitmap>(1);
    if (bitmap && bitmap->CreateBitmap(rect.Width(), rect.Height(), 1, 16, nullptr)) {
        m_sharedDC.CreateDC();
        SelectShared(bitmap);
    } else if (bitmap) {
        V_Delete(bitmap);
    }
    if (CMapControl* map = m_pMapControl->Control()) {
        // The URL translator and the offline directory are set before Init, so the map has both
        // when it starts.
        map->m_core.m_reqMan.SetUrlTransMan(&m_urlTrans);
        map->m_core.SetOfflineDir(m_sysInfo.m_strOfflineDir);
        map->Init(centre, rect, level);
    }
    return 1;
}

// The bitmap selected before is freed: the shared one it replaces, or the
// device context's own first bitmap.
void CSDKAppMan::SelectShared(CVBitmap* bitmap) {
    // Takes ownership of bitmap. The new one is selected before the old is freed, so the context
    // does not keep a freed bitmap. If the handle that comes back belongs to m_pSharedBitmap,
    // V_Delete below frees it, and GDIDeleteBitmap would free it twice.
    void* before = m_sharedDC.SelectObject(bitmap);
    if (before && (!m_pSharedBitmap || before != m_pSharedBitmap->Bitmap())) GDIDeleteBitmap(before);
    if (m_pSharedBitmap) V_Delete(m_pSharedBitmap);
    m_pSharedBitmap = bitmap;
}

// Returns the member context, not null, and the caller must not delete it. The bitmap is replaced
// only when the window size differs: turning 480 by 800 into 800 by 480 makes a new one. If that
// fails, the old bitmap stays selected and the next call tries again.
CVDC* CSDKAppMan::GetSharedVDC() {
    CVMainGlobalMan* man = GetGlobalMan();
    CVWnd* wnd = man ? man->m_pWnd : nullptr;
    if (!wnd) return &m_sharedDC;
    _VRect r = {};
    wnd->GetWindowRect(&r);
    CVSize want(r.right - r.left, r.bottom - r.top);
    CVSize have = m_pSharedBitmap ? m_pSharedBitmap->GetBitmapSize() : CVSize(0, 0);
    if (want.cx != have.cx || want.cy != have.cy) {
        CVBitmap* bitmap = V_New<CVBitmap>(1);
        if (bitmap && bitmap->CreateCompatibleBitmap(want)) {
            SelectShared(bitmap);
        } else if (bitmap) {
            V_Delete(bitmap);
        }
    }
    return &m_sharedDC;
}

// Stores the path with forward slashes and one at the end, so file names can be appended directly:
// \data\maps becomes /data/maps/. The empty test comes first because the last character is read at
// length minus 1; an empty path becomes a single slash.
int CSDKAppMan::SetCacheDirectory(const unsigned short* path) {
    if (!path) return 0;
    CVString dir(path);
    dir.Replace('\\', '/');
    if (dir.IsEmpty() || dir[dir.GetLength() - 1] != '/') dir += "/";
    m_sysInfo.m_strCacheDir = dir;
    return 1;
}

// Unlike the cache directory, the path is stored as given, with no slash added. The result is 1
// even if the directory could not be created. InitMapControl hands the stored value to the map, so
// a later change is not passed on from here.
int CSDKAppMan::SetOfflineCacheDirectory(const unsigned short* path) {
    if (!path) return 0;
    m_sysInfo.m_strOfflineDir = path;
    if (!CVFile::IsDirectoryExit(path)) CVFile::CreateDirectory(path);
    return 1;
}

}  // namespace zmengine
