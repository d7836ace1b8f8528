// Probes beside the bridge for its JVM test: they read back what the natives
// stored (the GPS fix through the GPS source, the cell texts, the proxy the
// socket manager got), push a drawn frame through the window, and reach the
// map view's hit test and route focus, which no native exposes.
#include <jni.h>

#include <cstring>

#include "BridgeState.h"
#include "COfflineDataCache.h"
#include "GeoElement.h"
#include "MapControl.h"
#include "ServiceHosts.h"
#include "VJavaBridge.h"
#include "VMem.h"
#include "VWnd.h"

using namespace zmengine;

namespace {

jstring ToJava(JNIEnv* env, const CVString& s) {
    return env->NewString(reinterpret_cast<const jchar*>(static_cast<const unsigned short*>(s)), s.GetLength());
}

// The numbers as decimal text, then the texts, in one String[].
jobjectArray Strings(JNIEnv* env, const int* numbers, int n, const CVString* texts, int m) {
    jclass str = env->FindClass("java/lang/String");
    jobjectArray out = env->NewObjectArray(n + m, str, nullptr);
    for (int i = 0; i < n + m; ++i) {
        char text[16];
        if (i < n) std::snprintf(text, sizeof text, "%d", numbers[i]);
        jstring s = i < n ? env->NewStringUTF(text) : ToJava(env, texts[i - n]);
        env->SetObjectArrayElement(out, i, s);
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(str);
    return out;
}

CMapControl* MapControl() {
    CVMainGlobalMan* man = GetGlobalMan();
    IVMapReceiver* map = man && man->m_pAppMan ? man->m_pAppMan->m_pMapControl : nullptr;
    return map ? map->Control() : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jintArray JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_gpsFix(JNIEnv* env, jclass) {
    CGPSMan gps;
    gps.GPSManProc(nullptr);
    const CGpsDetailInfo fix = gps.GetLastLocation();
    jint v[7];
    v[0] = fix.nState;
    std::memcpy(&v[1], &fix.fLongitude, 4);
    std::memcpy(&v[2], &fix.fLatitude, 4);
    v[3] = jint(fix.nSpeed);
    v[4] = jint(fix.nDirection);
    v[5] = jint(fix.nAccuracy);
    v[6] = fix.nCount;
    jintArray a = env->NewIntArray(7);
    env->SetIntArrayRegion(a, 0, 7, v);
    return a;
}

// Cell id, area, country, network, then the five texts and the proxy.
JNIEXPORT jobjectArray JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_cellAndProxy(JNIEnv* env, jclass) {
    CVMainGlobalMan* man = GetGlobalMan();
    const CVString proxy = man && man->m_pSocketMan ? man->m_pSocketMan->GetProxyName() : CVString();
    const CVString texts[] = {g_CellInfo.strCellText, g_CellInfo.strDataA, g_CellInfo.strDataB,
                              g_CellInfo.strDataC,    g_CellInfo.strWifi,  g_strProxyName, proxy};
    const int numbers[] = {g_CellInfo.nCellId, g_CellInfo.nLac, g_CellInfo.nMcc, g_CellInfo.nMnc};
    return Strings(env, numbers, 4, texts, 7);
}

// Fills a w x h window frame with its pixel index (padding units too) and
// pushes it to the kept frame array as the window does; the bridge's answer.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_pushFrame(JNIEnv*, jclass, jint w, jint h) {
    CVWnd* wnd = V_New<CVWnd>(1);
    static int handle;
    CVSize size(w, h);
    jint r = -1;
    if (wnd && wnd->CreateVWindow(&handle, 0, nullptr) && wnd->SetVWindowParam(CVPoint(0, 0), size)) {
        const tagGDIBITMAP* f = static_cast<tagGDIBITMAP*>(wnd->GetVDC()->GetCurrentBitmap());
        unsigned short* px = reinterpret_cast<unsigned short*>(f->pBits);
        const int units = f->bmWidthBytes / 2 * f->bmHeight;
        for (int i = 0; i < units; ++i) px[i] = static_cast<unsigned short>(i + 1);
        r = JNI_Invalidate(px, f->bmWidth, f->bmHeight);
    }
    V_Delete(wnd);
    return r;
}

// Points one service host at the test's fixture.
JNIEXPORT void JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_setServiceHost(JNIEnv* env, jclass, jint which,
                                                                                 jstring host) {
    const char* text = host ? env->GetStringUTFChars(host, nullptr) : nullptr;
    SetServiceHost(static_cast<EServiceHost>(which), text);
    if (text) env->ReleaseStringUTFChars(host, text);
}

// The map's hit test at a window point, as a touch-down asks it: null
// without a map, else {hit, kind, index, style, x, y, name} with the hit
// point in map units.
JNIEXPORT jobjectArray JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_clickOnVector(JNIEnv* env, jclass, jint x,
                                                                                       jint y) {
    CMapControl* map = MapControl();
    if (!map) return nullptr;
    Attribute hit;
    const int r = map->ClickOnVector(CVPoint(x, y), hit);
    const int numbers[] = {r, hit.kind, hit.index, hit.style, hit.position.x, hit.position.y};
    return Strings(env, numbers, 6, &hit.name, 1);
}

// Focuses one part of the shown route (kind 0 a step or bus line, 1 a walk)
// and draws the map again; whether there was a map.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_setRouteFocus(JNIEnv*, jclass, jint plan, jint kind,
                                                                               jint index) {
    CMapControl* map = MapControl();
    if (!map) return 0;
    map->SetRouteIndex(plan, static_cast<uint8_t>(kind), index);
    map->m_core.Req();
    CVMainGlobalMan* man = GetGlobalMan();
    if (man->m_pScheduler) man->m_pScheduler->SendMessage(EMSGTYPE_UI, 9, 0, 0);
    return 1;
}

// Leaves region file X_Y of base 11 (levels 11 to 17) in the offline data
// folder as an interrupted download would: every tile in file order but the
// last `leave`, each the given picture. The tiles written, or -1.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_BridgeProbe_fillRegion(JNIEnv* env, jclass, jstring dir, jint x,
                                                                             jint y, jint leave, jbyteArray tile) {
    const char* text = env->GetStringUTFChars(dir, nullptr);
    COfflineDataCache cache;
    int ok = cache.SetOfflineDataParam(CVString(text), CVString("10000001"), 0);
    env->ReleaseStringUTFChars(dir, text);
    const jsize length = env->GetArrayLength(tile);
    jbyte* bytes = env->GetByteArrayElements(tile, nullptr);
    CVString key;
    key.Format(CVString("%d_%d"), x, y);
    int present = 0, written = 0;
    ok = ok && cache.CreateOfflineDat(11, key, 11, 17, present);
    const int want = 5461 - leave;
    for (int level = 11; ok && level <= 17 && written < want; ++level) {
        const int s = 1 << (level - 11);
        for (int i = 0; ok && i < s * s && written < want; ++i) {
            CVString name;
            name.Format(CVString("%d_%d"), x * s + i / s, y * s + i % s);
            ok = cache.WriteGridData(11, name, 11, 17, level, reinterpret_cast<unsigned char*>(bytes), length);
            written += ok;
        }
    }
    env->ReleaseByteArrayElements(tile, bytes, JNI_ABORT);
    return ok ? written : -1;
}

}  // extern "C"
