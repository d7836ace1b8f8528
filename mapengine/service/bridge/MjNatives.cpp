/*
 * Implements the Java class's native methods and owns the objects behind them: the SDK object, the
 * global manager and the map window. InitMapApiEngine has to come first, because calls that need
 * an engine reach it through the global manager and its application manager, and give 0 or null or
 * do nothing when either is absent. The location, search and offline engines are made on request
 * through the EngineMakers table and stay in the application manager's slots. CVMem counts failed
 * allocations, so several functions compare the count before and after their work and discard a
 * result made while memory ran out.
 */
#include <androidhost/devpath.h>
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "BridgeState.h"
#include "BundleCommands.h"
#include "CoordTrans.h"
#include "LocationControl.h"
#include "MapReceiver.h"
#include "SearchControl.h"
#include "VCMMap.h"
#include "VMem.h"
#include <cstdio>

#include "VUtil.h"
#include "VWnd.h"

namespace zmengine {

CZorvanMapsSDKUI* g_pSDK = nullptr;
// Holds "host:port" as SetProxyInfo last stored it, or is empty when the host given was null.
CVString g_strProxyName;

namespace {

// Constructed by Init inside calloc memory, so UnInit has to pair an explicit destructor call with
// free; plain delete would not match.
CVMainGlobalMan* g_GlobalMan = nullptr;

CSDKAppMan* AppMan() {
    CVMainGlobalMan* man = GetGlobalMan();
    return man ? man->m_pAppMan : nullptr;
}

// The bytes of the string in UTF-8 with a terminating zero, in engine
// memory; null for an empty string.
char* jstringToVChar(JNIEnv* env, jstring s) {
    if (!s) return nullptr;
    jclass cls = env->FindClass("java/lang/String");
    jmethodID m = cls ? env->GetMethodID(cls, "getBytes", "(Ljava/lang/String;)[B") : nullptr;
    jstring charset = env->NewStringUTF("utf-8");
    jbyteArray bytes = (m && charset) ? static_cast<jbyteArray>(env->CallObjectMethod(s, m, charset)) : nullptr;
    // JNI forbids calls such as GetArrayLength while an exception is pending. After clearing it
    // the bytes count as absent, so the caller gets the same null as for an empty string.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        bytes = nullptr;
    }
    char* out = nullptr;
    const jsize n = bytes ? env->GetArrayLength(bytes) : 0;
    if (n > 0) {
        // GetByteArrayRegion copies no terminator, so one more byte is taken for it: three bytes
        // of text need four, with the zero at out[3].
        out = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(n) + 1));
        if (out) {
            env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(out));
            out[n] = 0;
        }
    }
    if (bytes) env->DeleteLocalRef(bytes);
    if (charset) env->DeleteLocalRef(charset);
    if (cls) env->DeleteLocalRef(cls);
    return out;
}

void FreeVChar(char* p) {
    // The text came from CVMem::Allocate, so it has to go back there and not to free.
    if (p) CVMem::Deallocate(p);
}

// A Java string's units in `into`; false, leaving `into` empty, when memory
// ran out.
bool ReadUnits(JNIEnv* env, jstring s, CVString& into) {
    into.Empty();
    // A null or empty string is a success with an empty result; false is kept for a failed buffer,
    // so callers can tell "no text" from "no memory".
    if (!s) return true;
    const jsize n = env->GetStringLength(s);
    if (n <= 0) return true;
    unsigned short* units = into.GetBufferSetLength(n);
    if (!units) return false;
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units));
    return true;
}

template <class T>
T* MakeEngine(T* (*maker)()) {
    // An entry missing from the maker table gives the same null as a maker that failed, so callers
    // need one check.
    return maker ? maker() : nullptr;
}

CMapControl* MapControl() {
    CSDKAppMan* app = AppMan();
    return app && app->m_pMapControl ? app->m_pMapControl->Control() : nullptr;
}

CLocationControl* LocationControl() {
    CSDKAppMan* app = AppMan();
    return app && app->m_pLocation ? app->m_pLocation->Control() : nullptr;
}

// Creates the location control when absent; `before` runs on a new one
// ahead of its Init. Null without an application manager or on a failed
// allocation.
template <class F>
CLocationControl* LocationOnDemand(F before) {
    CSDKAppMan* app = AppMan();
    if (!app) return nullptr;
    // A control that already exists comes back without `before` being run on it. Callers that must
    // also act on an existing control, such as EnableProviderCC, look for it themselves first.
    if (app->m_pLocation) return app->m_pLocation->Control();
    app->m_pLocation = MakeEngine(EngineMakers().location);
    CLocationControl* control = app->m_pLocation ? app->m_pLocation->Control() : nullptr;
    if (control) {
        // The order matters: Init picks its mode from the provider flags, so a flag set after it
        // would come too late for that choice.
        before(*control);
        control->Init();
    }
    return control;
}

CLocationControl* LocationOnDemand() {
    return LocationOnDemand([](CLocationControl&) {});
}

// A new, empty Bundle of the cached class (its constructor cached), or null
// with any pending exception cleared.
jobject NewBundle(JNIEnv* env) {
    // The caller must have checked that the cached object and constructor are present, since
    // neither is tested here.
    jclass cls = env->GetObjectClass(g_BundleObject);
    jobject bundle = cls ? env->NewObject(cls, g_BundleMethods[Bundle_BundleFunc]) : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (!bundle) env->ExceptionClear();
    return bundle;
}

// A new Bundle of the cached class with int and float items, or null.
struct BundleItem {
    const char* key;
    // Chooses which value is stored: f through putFloat when true, i through putInt when false.
    // The other one is not read.
    bool isFloat;
    float f;
    int i;
};

jobject NewItemBundle(JNIEnv* env, const BundleItem* items, int count) {
    if (!g_BundleObject || !g_BundleMethods[Bundle_BundleFunc] || !g_BundleMethods[Bundle_putIntFunc] ||
        !g_BundleMethods[Bundle_putFloatFunc])
        return nullptr;
    jobject bundle = NewBundle(env);
    if (!bundle) return nullptr;
    for (int n = 0; n < count; ++n) {
        jstring key = env->NewStringUTF(items[n].key);
        if (key && items[n].isFloat)
            env->CallVoidMethod(bundle, g_BundleMethods[Bundle_putFloatFunc], key, jfloat(items[n].f));
        else if (key)
            env->CallVoidMethod(bundle, g_BundleMethods[Bundle_putIntFunc], key, jint(items[n].i));
        // An item whose key or put fails is skipped and the Bundle is still returned, so it may
        // hold fewer items than were asked for. The exception has to be cleared before the next
        // JNI call.
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (key) env->DeleteLocalRef(key);
    }
    return bundle;
}

int32_t SatInt(double v) { return MapSatD(v); }

// Takes longitude first, then latitude, both in degrees; the result is a point in the map's own
// projected units.
CVPoint DegreesToMap(double lon, double lat) {
    const _VDPoint mc = ll2mc(_VDPoint{lon, lat});
    return CVPoint(SatInt(mc.x), SatInt(mc.y));
}

// The window the map control draws into; made with the map control.
CVWnd* g_pMapWnd = nullptr;

}  // namespace

// Null until CZorvanMapsSDKUI::Init has run and again after UnInit, so callers test it at each
// use.
CVMainGlobalMan* GetGlobalMan() { return g_GlobalMan; }
CUrlTranslater* GetUrlTransMan() { return g_GlobalMan ? g_GlobalMan->m_pUrlTranslater : nullptr; }

int CZorvanMapsSDKUI::Init() {
    g_GPSInfo = tagGPSInput();
    // A global manager that is already there is kept, and only the application manager below is
    // made anew.
    if (!g_GlobalMan) {
        void* p = std::calloc(1, sizeof(CVMainGlobalMan));
        if (!p) return 0;
        g_GlobalMan = new (p) CVMainGlobalMan();
        CVGlobalMan::SetInstance(g_GlobalMan);
        g_GlobalMan->InitCVGlobalMan(nullptr, 0);
        unsigned short path[CSysInfo::kModuleDirBuffer] = {};
        CVUtil::GetModuleFileName(path, CSysInfo::kModuleDirBuffer);
        CVString dir(path);
        dir.Replace('\\', '/');
        const int slash = dir.ReverseFind('/');
        // Cuts the module's file name off but keeps the slash: "/a/b/lib.so" becomes "/a/b/". A
        // path without any slash gives an empty directory.
        dir = slash >= 0 ? dir.Left(slash + 1) : CVString();
        if (g_GlobalMan->m_pCMMap) g_GlobalMan->m_pCMMap->InitVCMMap(dir.GetBuffer(0));
    }
    CSDKAppMan* app = V_New<CSDKAppMan>(1);
    if (app) app->InitAppMan();
    // Stored before the check below, so that UnInit can release the application manager even when
    // Init answers 0.
    m_pAppMan = app;
    if (!g_GlobalMan || !app) return 0;
    // The built-in directory is a device path, which lives under the host's
    // device root.
    std::string offline;
    // The exception is caught here because it must not cross the JNI boundary; the 0 makes
    // InitMapApiEngine undo everything.
    try {
        offline = androidhost::devicePath("/sdcard/ZorvanMapSdk/");
    } catch (const std::bad_alloc&) {
        return 0;
    }
    CVString dir(offline.c_str());
    app->SetOfflineCacheDirectory(dir);
    return 1;
}

void CZorvanMapsSDKUI::UnInit() {
    // The application manager goes first, because its teardown still reads the global manager to
    // detach the window.
    if (m_pAppMan) UnInitAppMan();
    if (g_GlobalMan) {
        g_GlobalMan->UnInitCVGlobalMan();
        CVGlobalMan::SetInstance(nullptr);
        g_GlobalMan->~CVMainGlobalMan();
        std::free(g_GlobalMan);
        g_GlobalMan = nullptr;
    }
}

void CZorvanMapsSDKUI::UnInitAppMan() {
    // The caller has checked that m_pAppMan is not null. The manager shuts down first, and the
    // receivers are destroyed while the object itself still exists.
    m_pAppMan->UnInitAppMan();
    const tagEngineMakers& mk = EngineMakers();
    if (mk.destroy) {
        if (m_pAppMan->m_pMapControl) mk.destroy(m_pAppMan->m_pMapControl);
        if (m_pAppMan->m_pLocation) mk.destroy(m_pAppMan->m_pLocation);
        if (m_pAppMan->m_pSearch) mk.destroy(m_pAppMan->m_pSearch);
    }
    if (g_pMapWnd) {
        SetMapScratchSource(nullptr);
        // The global manager shares the window pointer, and the notifier draws through it on
        // message 9, so it is cleared before the window is deleted.
        if (g_GlobalMan && g_GlobalMan->m_pWnd == g_pMapWnd) g_GlobalMan->m_pWnd = nullptr;
        V_Delete(g_pMapWnd);
        g_pMapWnd = nullptr;
    }
    m_pAppMan->m_pMapControl = nullptr;
    m_pAppMan->m_pLocation = nullptr;
    m_pAppMan->m_pSearch = nullptr;
    V_Delete(m_pAppMan);
    m_pAppMan = nullptr;
}

int CZorvanMapsSDKUI::start(const char* a, const char* b) {
    // The first text is required and the second may be null. As jstringToVChar gives null for an
    // empty string, an empty first text also answers 0.
    if (!a || !m_pAppMan) return 0;
    return m_pAppMan->start(a, b);
}

int CZorvanMapsSDKUI::stop() { return m_pAppMan ? m_pAppMan->stop() : 0; }

int CZorvanMapsSDKUI::SetCacheDirectory(const unsigned short* path) {
    return m_pAppMan ? m_pAppMan->SetCacheDirectory(path) : 0;
}

int InitMapControlCC(int width, int height) {
    CSDKAppMan* app = AppMan();
    // A window the engine cannot hold is refused before anything is made for it.
    if (!CMapCore::ScreenFits(width, height) || !app) return 0;
    // A repeated call keeps the present map and ignores the new size; renderUpdateScreen is the
    // way to resize it.
    if (app->m_pMapControl) return 1;
    const unsigned long failures = CVMem::FailureCount();
    CMapControlReceiver* map = new (std::nothrow) CMapControlReceiver();
    if (!map) return 0;
    // InitMapControl below is not handed the map, so the slot has to be filled before that call;
    // the failure path empties it again.
    app->m_pMapControl = map;
    // Remembers whether this call made the window, so that the failure path does not delete one
    // that was there before.
    const bool newWindow = !g_pMapWnd;
    if (newWindow) {
        g_pMapWnd = V_New<CVWnd>(1);
        if (g_pMapWnd) g_pMapWnd->CreateVWindow(g_pMapWnd, 0, nullptr);
    }
    if (g_pMapWnd) {
        CVSize size(width, height);
        g_pMapWnd->SetVWindowParam(CVPoint(0, 0), size);
        SetMapScratchSource(SharedScratchVDC);
        app->InitMapControl(g_pMapWnd, CVPoint(12958162, 4825907), CVRect(0, 0, width, height), 12);
        // A search control made before the map gets its results drawn too.
        if (CSearchControl* search = dynamic_cast<CSearchControl*>(app->m_pSearch))
            map->Control()->m_core.SetSearchControl(search);
    }
    // Some allocations fail without an error reaching this function, so a count that moved since
    // the start is treated like a missing window.
    if (g_pMapWnd && CVMem::FailureCount() == failures) return 1;
    // Out of memory: a map without all its layers or buffers is not kept, so
    // that a later call makes it again.
    app->m_pMapControl = nullptr;
    // The slot is already empty here, so lookups through the application manager during the
    // destructor no longer find this map.
    delete map;
    if (newWindow && g_pMapWnd) {
        SetMapScratchSource(nullptr);
        if (g_GlobalMan && g_GlobalMan->m_pWnd == g_pMapWnd) g_GlobalMan->m_pWnd = nullptr;
        V_Delete(g_pMapWnd);
        g_pMapWnd = nullptr;
    }
    return 0;
}

int UninitOfflineCC() {
    CSDKAppMan* app = AppMan();
    if (!app) return 0;
    const tagEngineMakers& mk = EngineMakers();
    // The user data goes before the common engine, whose destructor looks for the version data set
    // in that slot and finds it empty. The search control that initOfflineCC can also make is not
    // in this list and stays; UnInitAppMan frees it.
    IVEngineReceiver** slots[] = {&app->m_pUserData, &app->m_pOffline, &app->m_pCommon};
    for (IVEngineReceiver** s : slots) {
        if (*s && mk.destroy) mk.destroy(*s);
        *s = nullptr;
    }
    return 1;
}

}  // namespace zmengine

using namespace zmengine;

// The JVM finds a native by its exported name, so MJ(jint, MapProc) becomes
// Java_com_zorvan_mapapi_Mj_MapProc. The name has to match the Java declaration letter for letter,
// odd spellings included.
#define MJ(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_zorvan_mapapi_Mj_##name

MJ(jint, InitMapApiEngine)(JNIEnv* env, jobject self) {
    // Runs before the check for an existing engine, so a repeated call passes its Java object on
    // too.
    KeepJavaObject(env, self);
    if (g_pSDK) return 1;
    void* p = std::calloc(1, sizeof(CZorvanMapsSDKUI));
    if (!p) return 0;
    g_pSDK = new (p) CZorvanMapsSDKUI();
    const unsigned long failures = CVMem::FailureCount();
    if (g_pSDK->Init() && CVMem::FailureCount() == failures) return 1;
    // Out of memory: nothing half-made is kept, so that the next call starts
    // afresh instead of answering 1 for an engine without its parts.
    g_pSDK->UnInit();
    g_pSDK->~CZorvanMapsSDKUI();
    std::free(g_pSDK);
    g_pSDK = nullptr;
    return 0;
}

// Drops the Java references and the three offline engines, while g_pSDK, the map, the location and
// the search control stay. A later InitMapApiEngine therefore finds g_pSDK set and answers 1 at
// once.
MJ(jint, UnInitMapApiEngine)(JNIEnv* env, jobject) {
    ReleaseJavaObject(env);
    ReleaseBundleCache(env);
    UninitOfflineCC();
    return 0;
}

MJ(jint, StartApiEngineCC)(JNIEnv* env, jobject, jstring a, jstring b) {
    if (!g_pSDK) return 0;
    char* ta = jstringToVChar(env, a);
    char* tb = b ? jstringToVChar(env, b) : nullptr;
    const int r = g_pSDK->start(ta, tb);
    // The copies live just until start has returned; null is accepted here for a text that was
    // absent or empty.
    FreeVChar(ta);
    FreeVChar(tb);
    return r;
}

MJ(jint, StopApiEngineCC)(JNIEnv*, jobject) { return g_pSDK ? g_pSDK->stop() : 0; }

MJ(jint, SetCacheDirectoryCC)(JNIEnv* env, jobject, jstring path) {
    if (!g_pSDK) return 0;
    char* t = jstringToVChar(env, path);
    // An empty path looks the same as a null one here, so it answers 0 and the directory stays
    // unchanged.
    if (!t) return 0;
    CVString dir;
    const int len = static_cast<int>(std::strlen(t));
    // 65001 is the UTF-8 code page. The first call, without a buffer, returns the number of units
    // needed, and the second fills a buffer of that size.
    const int units = VUtil_MultiByteToWideChar(65001, t, len, nullptr, 0);
    unsigned short* buf = units > 0 ? dir.GetBufferSetLength(units) : nullptr;
    if (buf) VUtil_MultiByteToWideChar(65001, t, len, buf, units);
    FreeVChar(t);
    return g_pSDK->SetCacheDirectory(dir);
}

MJ(jint, InitMapControlCC)(JNIEnv*, jobject, jint w, jint h) { return InitMapControlCC(w, h); }

// A size the engine cannot hold leaves everything as it was: the kept array,
// the window and the frame.
MJ(void, renderUpdateScreen)(JNIEnv* env, jobject, jshortArray frame, jint w, jint h) {
    if (!CMapCore::ScreenFits(w, h)) return;
    // Widened before multiplying so that the product is formed in 64 bits. The frame has one short
    // per pixel: 480 by 800 gives 384000 pixels and 768000 bytes.
    const long long pixels = static_cast<long long>(w) * h;
    g_nbyteZorvanMap = static_cast<int>(pixels * 2);
    g_nSizeZorvanMap = static_cast<int>(pixels);
    sWindowWidth = w;
    sWindowHeight = h;
    if (g_jArr) env->DeleteGlobalRef(g_jArr);
    // The array passed in is a local reference that ends with this call, so a global one is taken
    // to keep it, after the previous one has been released.
    g_jArr = frame ? static_cast<jshortArray>(env->NewGlobalRef(frame)) : nullptr;
    CVMainGlobalMan* man = GetGlobalMan();
    if (CMapControl* map = man ? MapControl() : nullptr) map->OnSizeChange(CVRect(0, 0, w, h));
    // Message 9 makes the notifier draw the map at the new size, copy the frame out and tell Java.
    // It is posted, so this call does not wait for the drawing.
    if (man && man->m_pScheduler) man->m_pScheduler->PostMessage(EMSGTYPE_UI, 9, 0, 0);
}

// Answers 1 for message 4098 alone; the other messages answer 0 whether handled or not, as does a
// missing map, so 0 is no sign of failure.
MJ(jint, MapProc)(JNIEnv*, jobject, jint type, jint a, jint b) {
    CMapControl* map = MapControl();
    if (!map) return 0;
    switch (type) {
        case 3: map->OnMouseMove(CVPoint(a, b)); break;
        case 4: map->OnLButtonDown(CVPoint(a, b)); break;
        case 5: map->OnLButtonUp(CVPoint(a, b)); break;
        case 4098: map->ZoomTo(a, b, 1); return 1;
        // The numbers are millionths of a degree, longitude first: 12500000 stands for 12.5
        // degrees.
        case 4102: map->MoveTo(DegreesToMap(a / 1e6, b / 1e6), 0, 1, 1); break;
        case 4103: map->MoveToScrPt(CVPoint(a, b)); break;
        case 4353: map->MoveTo(DegreesToMap(a / 1e6, b / 1e6), 1, 1, 1); break;
        case 4354: {
            const CVPoint c = CMapCore::m_mapStates.m_center;
            const _VDPoint ll = mc2ll(_VDPoint{double(c.x), double(c.y)});
            // Here a and b are the full width and height to show, in millionths of a degree, so
            // dividing by 2e6 gives half of each in degrees: 2000000 reaches one degree to either
            // side. The corners are worked out in degrees around the current centre and then
            // projected one by one.
            const CVPoint low = DegreesToMap(ll.x - a / 2e6, ll.y - b / 2e6);
            const CVPoint high = DegreesToMap(ll.x + a / 2e6, ll.y + b / 2e6);
            map->ZoomToBound(CVRect(low.x, low.y, high.x, high.y));
            break;
        }
        case 4355: map->StopMoveSlow(a); break;
        default: break;
    }
    return 0;
}

MJ(jint, MsgMapProc)(JNIEnv*, jobject, jint bus, jint message, jint wparam, jint lparam) {
    CVMainGlobalMan* man = GetGlobalMan();
    if (!man) return 0;
    // Only the low byte of the bus number counts, so 0x101 means bus 1. The answer is 1 even when
    // there is no scheduler to take the message.
    if (man->m_pScheduler)
        man->m_pScheduler->SendMessage(static_cast<EMSGTYPE>(bus & 0xFF), unsigned(message), unsigned(wparam),
                                       lparam);
    return 1;
}

MJ(jint, initClass)(JNIEnv* env, jobject, jobject bundle, jint flag) { return BundleCacheInit(env, bundle, flag); }

// The Bundle code builds its arrays in standard containers: running out of
// memory there is an answer of 0.
MJ(jint, sendBundle)(JNIEnv* env, jobject, jobject bundle) {
    try {
        return zmengine::sendBundle(env, bundle);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// A result Bundle is given whole or not at all.
MJ(jobject, getNewBundle)(JNIEnv* env, jobject, jint type, jint resultType, jint index) {
    const unsigned long failures = CVMem::FailureCount();
    jobject b = nullptr;
    try {
        b = zmengine::getNewBundle(env, type, resultType, index);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The catch above sees standard containers running out of memory, while engine allocations
    // show up just in the failure count, so both checks are needed.
    if (b && CVMem::FailureCount() != failures) {
        env->DeleteLocalRef(b);
        b = nullptr;
    }
    return b;
}

MJ(jobject, GetMapStatus)(JNIEnv* env, jobject) {
    // The map control is tested for presence only; the centre itself is read from the map core's
    // static state.
    if (!MapControl() || !g_BundleObject || !g_BundleMethods[Bundle_BundleFunc] || !g_BundleMethods[Bundle_putIntFunc])
        return nullptr;
    jobject bundle = NewBundle(env);
    if (!bundle) return nullptr;
    const CVPoint c = CMapCore::m_mapStates.m_center;
    const _VDPoint ll = mc2ll(_VDPoint{double(c.x), double(c.y)});
    const struct {
        const char* key;
        double value;
    } items[] = {{"x", ll.x}, {"y", ll.y}};
    for (const auto& it : items) {
        jstring key = env->NewStringUTF(it.key);
        // Stored as whole millionths of a degree, so 12.5 becomes 12500000, the same unit that
        // MapProc takes for its moves.
        if (key) env->CallVoidMethod(bundle, g_BundleMethods[Bundle_putIntFunc], key, jint(SatInt(it.value * 1e6)));
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (key) env->DeleteLocalRef(key);
    }
    return bundle;
}

MJ(jobject, GetGPSStatus)(JNIEnv* env, jobject) {
    CLocationControl* loc = LocationControl();
    if (!loc) return nullptr;
    const tagLocationInfo info = loc->GetLocationInfo();
    // Without a valid position Java gets null, not a Bundle with zeros in it.
    if (info.state != LOC_STATE_VALID) return nullptr;
    // The position goes in as floats here, while GetMapStatus stores integers. Item "t" is 1 for a
    // network position and 2 for any other source.
    const BundleItem items[] = {
        {"x", true, static_cast<float>(info.longitude), 0},
        {"y", true, static_cast<float>(info.latitude), 0},
        {"r", false, 0, info.radius},
        {"t", false, 0, info.source == LOC_SOURCE_NET ? 1 : 2},
    };
    return NewItemBundle(env, items, 4);
}

MJ(jint, initSearchCC)(JNIEnv*, jobject) {
    CSDKAppMan* app = AppMan();
    if (!app) return 0;
    // A control already in the slot is kept, so calling this again is harmless and a failed
    // attempt can be repeated.
    if (!app->m_pSearch) app->m_pSearch = MakeEngine(EngineMakers().search);
    return app->m_pSearch ? 1 : 0;
}

MJ(jint, InitLocationCC)(JNIEnv*, jobject) {
    CSDKAppMan* app = AppMan();
    if (!app) return 0;
    if (app->m_pLocation) {
        // An existing control has had its Init, so this only sets timer 1000 again with an
        // interval of 1000 ms.
        app->m_scheduler.SetTimer(1000, 1000);
        return 1;
    }
    return LocationOnDemand() ? 1 : 0;
}

MJ(jint, initOfflineCC)(JNIEnv*, jobject) {
    CSDKAppMan* app = AppMan();
    if (!app) return 0;
    const tagEngineMakers& mk = EngineMakers();
    // The user data and offline engines come before the common engine, so that its maker finds the
    // version data set, and the search control comes last to register with the common engine.
    // Slots already filled are left alone, so a call after a partial failure makes just what is
    // missing.
    if (!app->m_pUserData) app->m_pUserData = MakeEngine(mk.userData);
    if (!app->m_pOffline) app->m_pOffline = MakeEngine(mk.offline);
    if (!app->m_pCommon) app->m_pCommon = MakeEngine(mk.common);
    if (!app->m_pSearch) app->m_pSearch = MakeEngine(mk.search);
    return app->m_pUserData && app->m_pOffline && app->m_pCommon && app->m_pSearch ? 1 : 0;
}

// An existing control switches the provider; a new one only takes the flag
// before its Init picks the mode from the flags.
MJ(jint, EnableProviderCC)(JNIEnv*, jobject, jint provider) {
    const int p = provider & 0xFF;
    if (CLocationControl* loc = LocationControl()) return loc->EnableProvider(p);
    int r = 0;
    // The lambda writes r while LocationOnDemand runs; when no control could be made it does not
    // run, and r stays 0.
    LocationOnDemand([&](CLocationControl& c) { r = c.EnableProviderFlagOnly(p); });
    return r;
}

MJ(jint, DisableProviderCC)(JNIEnv*, jobject, jint provider) {
    const int p = provider & 0xFF;
    if (CLocationControl* loc = LocationControl()) return loc->DisableProvider(p);
    int r = 0;
    LocationOnDemand([&](CLocationControl& c) { r = c.DisableProviderFlagOnly(p); });
    return r;
}

MJ(jobject, GetNoitifyInternal)(JNIEnv* env, jobject) {
    // Asking for the values creates and starts the location control when there is none, so the
    // answer then comes from a new control.
    CLocationControl* loc = LocationOnDemand();
    if (!loc) return nullptr;
    int max = 0, min = 0;
    loc->GetNoitifyInternal(max, min);
    const BundleItem items[] = {{"max", false, 0, max}, {"min", false, 0, min}};
    return NewItemBundle(env, items, 2);
}

MJ(jint, SetNoitifyInternal)(JNIEnv*, jobject, jint max, jint min) {
    CLocationControl* loc = LocationOnDemand();
    return loc ? loc->SetNoitifyInternal(max, min) : 0;
}

MJ(void, SetLocationCoordinateType)(JNIEnv*, jobject, jint type) {
    if (CLocationControl* loc = LocationOnDemand()) loc->SetCoordinateType(CoordinateTypeOf(type & 0xFF));
}

MJ(void, UpdataGPS)(JNIEnv*, jobject, jdouble lon, jdouble lat, jfloat speed, jfloat direction, jfloat accuracy,
                    jint count) {
    g_GPSInfo.fLongitude = static_cast<float>(lon);
    g_GPSInfo.fLatitude = static_cast<float>(lat);
    // The four bytes of each float are copied unchanged, not converted to a number of another
    // type: 1.0 is stored as the bits 0x3F800000. A reader has to copy them back into a float.
    std::memcpy(&g_GPSInfo.nSpeed, &speed, 4);
    std::memcpy(&g_GPSInfo.nDirection, &direction, 4);
    std::memcpy(&g_GPSInfo.nAccuracy, &accuracy, 4);
    // Keeps the low 16 bits, so 65537 would be stored as 1.
    g_GPSInfo.nCount = static_cast<uint16_t>(count);
}

// Cannot fail, so callers use it after all their texts have been read; calling it earlier would
// leave new numbers beside old texts if a text failed.
static void SetCellNumbers(jint cellId, jint lac, jint mcc, jint mnc) {
    g_CellInfo.nCellId = cellId;
    g_CellInfo.nLac = lac;
    g_CellInfo.nMcc = mcc;
    g_CellInfo.nMnc = mnc;
}

// The cell and Wi-Fi inputs are taken whole: when memory runs out for one
// of their texts, the inputs before the call stay.
MJ(void, SetCellInfo)(JNIEnv* env, jobject, jint cellId, jint lac, jint mcc, jint mnc, jstring text) {
    CVString t;
    if (!ReadUnits(env, text, t)) return;
    SetCellNumbers(cellId, lac, mcc, mnc);
    g_CellInfo.strCellText.Swap(t);
}

MJ(void, SetCellData)(JNIEnv* env, jobject, jint cellId, jint lac, jint mcc, jint mnc, jstring a, jstring b,
                      jstring c) {
    CVString ta, tb, tc;
    // Each text goes into a local string first, and the first failure returns before any of the
    // shared cell data has changed.
    if (!ReadUnits(env, a, ta) || !ReadUnits(env, b, tb) || !ReadUnits(env, c, tc)) return;
    SetCellNumbers(cellId, lac, mcc, mnc);
    g_CellInfo.strDataA.Swap(ta);
    g_CellInfo.strDataB.Swap(tb);
    g_CellInfo.strDataC.Swap(tc);
}

MJ(void, SetUpdateWifi)(JNIEnv* env, jobject, jstring wifi) {
    CVString t;
    // A null string reads as an empty text, so passing null clears the stored Wi-Fi text.
    if (ReadUnits(env, wifi, t)) g_CellInfo.strWifi.Swap(t);
}

// A proxy that cannot be stored whole leaves the one before it.
MJ(void, SetProxyInfo)(JNIEnv* env, jobject, jstring host, jint port) {
    CVString name;
    // A null host skips this block and leaves the name empty, which then replaces the earlier
    // proxy. An empty but non-null host still gets its port, giving ":80" for port 80.
    if (host) {
        const unsigned long failures = CVMem::FailureCount();
        if (!ReadUnits(env, host, name)) return;
        char num[16];
        // Sixteen bytes hold the longest case, ":-2147483648", which needs 13 with its terminating
        // zero.
        std::snprintf(num, sizeof num, ":%d", static_cast<int>(port));
        name += num;
        // Appending reports no failure here, so the count shows whether the port was added in
        // full.
        if (CVMem::FailureCount() != failures) return;
    }
    CVMainGlobalMan* man = GetGlobalMan();
    // The socket manager is asked first; if it refuses, g_strProxyName keeps its old value and the
    // two stay in step.
    if (man && man->m_pSocketMan && !man->m_pSocketMan->SetProxyName(name)) return;
    g_strProxyName.Swap(name);
}

// A native method declared in Java needs an exported function even if there is nothing to do;
// without one its first call throws UnsatisfiedLinkError. The bodies from here on are empty for
// that reason.
MJ(void, nativeInit)(JNIEnv*, jobject) {}
MJ(void, nativeResize)(JNIEnv*, jobject, jint, jint) {}
MJ(void, nativeRender)(JNIEnv*, jobject) {}
MJ(void, nativeDone)(JNIEnv*, jobject) {}
MJ(void, renderZorvanMap)(JNIEnv*, jobject) {}
MJ(void, renderFlsScreenPos)(JNIEnv*, jobject) {}
MJ(void, renderCalDisScreenPos)(JNIEnv*, jobject) {}
MJ(void, sendPhoneInfo)(JNIEnv*, jobject) {}
