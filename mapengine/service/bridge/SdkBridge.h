#ifndef ZMENGINE_SDKBRIDGE_H
#define ZMENGINE_SDKBRIDGE_H

#include <cstdint>

#include "AndroidScheduler.h"
#include "AndroidSocket.h"
#include "NetMan.h"
#include "UrlTranslater.h"
#include "VGlobalMan.h"
#include "VSysInfo.h"

namespace zmengine {

// The engines the bridge drives. They arrive in later steps; until then the
// bridge reaches them only through these receivers, and a missing one is a
// missing engine.
class IVEngineReceiver {
public:
    virtual ~IVEngineReceiver() {}
    virtual long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) = 0;
};

class CMapControl;

class IVMapReceiver : public IVEngineReceiver {
public:
    // The map control behind the receiver, for the natives that drive it
    // directly; null for a receiver without one.
    virtual CMapControl* Control() { return nullptr; }
    virtual void UpDateBKG(unsigned int message, unsigned int wparam, unsigned long lparam) = 0;
    // The first layer's request (engine start) and the request of every
    // visible layer (network restart).
    virtual void ReqFirstLayer() = 0;
    virtual void Req() = 0;
    virtual void DrawMap(CVDC* dc) = 0;
    virtual void OnMoveSlowDown() = 0;
    virtual void OnMoveTo() = 0;
    virtual void OnLineMoveTo(unsigned int wparam, unsigned long lparam) = 0;
    // Puts a result that has just arrived (its result type) on the map;
    // gives 1 when the map shows it, 0 for a result the map does not draw.
    virtual int ShowResult(int resultType) {
        (void)resultType;
        return 0;
    }
};

class IVSearchReceiver : public IVEngineReceiver {
public:
    virtual void RepeatLastReq() = 0;
};

class CLocationControl;

class IVLocationReceiver : public IVEngineReceiver {
public:
    virtual void ResetLocation() = 0;
    // The location control behind the receiver, for the natives that drive
    // it directly; null for a receiver without one.
    virtual CLocationControl* Control() { return nullptr; }
};

// Makes the engines the natives create on demand; a null maker or a null
// result counts as a failed allocation. Null restores the built-in makers.
struct tagEngineMakers {
    IVSearchReceiver* (*search)();
    IVLocationReceiver* (*location)();
    IVEngineReceiver* (*offline)();
    IVEngineReceiver* (*userData)();
    IVEngineReceiver* (*common)();
    void (*destroy)(IVEngineReceiver* engine);
};
void SetEngineMakers(const tagEngineMakers* makers);
const tagEngineMakers& EngineMakers();

class CSDKAppMan;

// The process registry with the bridge's services added to the base slots.
class CVCoreGlobalMan : public CVGlobalMan {
public:
    CVCoreGlobalMan() {}
    ~CVCoreGlobalMan() override {}
};

class CVMainGlobalMan : public CVCoreGlobalMan {
public:
    CVMainGlobalMan();
    ~CVMainGlobalMan() override {}

    CVSocketMan* m_pSocketMan;
    CUrlTranslater* m_pUrlTranslater;
    CNetMan* m_pNetMan;
    CSysInfo* m_pSysInfo;
    CDNSCache* m_pDNSCache;
    CSDKAppMan* m_pAppMan;
};

CVMainGlobalMan* GetGlobalMan();
CUrlTranslater* GetUrlTransMan();

class CVNotifier {
public:
    static long SdkUIMsgProc(void* context, unsigned int message, unsigned int wparam, unsigned long lparam);
    static int OnMsgAppDataOK(void* context, unsigned int message, int resultType, int error);
};

class CSDKAppMan {
public:
    CSDKAppMan();
    ~CSDKAppMan();

    int InitAppMan();
    void UnInitAppMan();
    int start(const char* a, const char* b);
    int stop();
    static long EngineMsgProc(void* context, unsigned int message, unsigned int wparam, unsigned long lparam);
    int NetMsgProc(void* context, unsigned int message, unsigned int wparam, unsigned long lparam);
    int InitMapControl(CVWnd* wnd, const CVPoint& centre, const CVRect& rect, int level);
    int SetCacheDirectory(const unsigned short* path);
    int SetOfflineCacheDirectory(const unsigned short* path);
    CVDC* GetSharedVDC();
    void SelectShared(CVBitmap* bitmap);
    int InitOfflineSem() { return 1; }

    CVSocketMan m_socketMan;
    CNetMan m_netMan;
    CUrlTranslater m_urlTrans;
    CVScheduler m_scheduler;
    CDNSCache m_dnsCache;
    CSysInfo m_sysInfo;
    CVNotifier m_notifier;
    IVLocationReceiver* m_pLocation;
    IVSearchReceiver* m_pSearch;
    IVEngineReceiver* m_pOffline;
    IVEngineReceiver* m_pUserData;
    IVEngineReceiver* m_pCommon;
    IVMapReceiver* m_pMapControl;
    CVDC m_sharedDC;
    CVBitmap* m_pSharedBitmap;
    int m_bNetErrorNotice;
};

// The calls into Java; each returns without effect once the kept object is
// released.
void JNI_callBackProc(int code, int a, int b);
void JNI_MsgcallBackProc(int bus, int message, int wparam, int lparam);
int JNI_GetModuleFileName();
void JNI_OpenGPS();
void JNI_CloseGPS();
void __VPrint(const char* text);
CVString JNI_GetMudleFileName();

// Installs the bridge's platform hooks (done when the library loads).
void InstallBridgeHooks();

}  // namespace zmengine

#endif
