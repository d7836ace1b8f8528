// The device side of the stand-in bridge: the device queries answered by
// "J_GetDevInfo", the frame push into a Java short array, the natives that
// fill the GPS and cell inputs, and probes that read them back through the
// engine's sources.
#include <jni.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "VJavaBridge.h"
#include "VMem.h"
#include "VSysInfo.h"
#include "VUtil.h"
#include "VWnd.h"

using namespace zmengine;

// Provided by scheduler_jni.cpp: the kept VM's environment for this thread
// and the kept Mj object.
JNIEnv* StandInEnv();
jobject StandInObject();

namespace {

// A global reference to the Java array that receives pushed frames, or null when there is none;
// g_frameUnits is its length in shorts and has to change together with it.
jshortArray g_frame = nullptr;
jsize g_frameUnits = 0;

// Both sides use UTF-16 units, so the text is copied without conversion. A null or empty Java
// string gives an empty result, and the reference s stays with the caller.
CVString FromJava(JNIEnv* env, jstring s) {
    CVString out;
    if (!s) return out;
    const jsize n = env->GetStringLength(s);
    if (n <= 0) return out;
    unsigned short* units = out.GetBufferSetLength(n);
    if (units) env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units));
    return out;
}

// J_GetDevInfo(kind) and the Bundle it answers.
jobject DevInfo(JNIEnv* env, int kind) {
    jobject mj = StandInObject();
    if (!env || !mj) return nullptr;
    jclass cls = env->GetObjectClass(mj);
    jmethodID m = env->GetMethodID(cls, "J_GetDevInfo", "(I)Landroid/os/Bundle;");
    // The method ID stays valid after this, because the object itself keeps its class loaded.
    env->DeleteLocalRef(cls);
    // The Bundle is a new local reference that the caller has to delete.
    return m ? env->CallObjectMethod(mj, m, jint(kind)) : nullptr;
}

// A null bundle gives an empty text before env is touched, which lets StringOfKind pass on a
// failed query without a test of its own.
CVString BundleString(JNIEnv* env, jobject bundle, const char* key) {
    if (!bundle) return CVString();
    jclass cls = env->GetObjectClass(bundle);
    jmethodID m = env->GetMethodID(cls, "getString", "(Ljava/lang/String;)Ljava/lang/String;");
    jstring k = env->NewStringUTF(key);
    jstring v = static_cast<jstring>(env->CallObjectMethod(bundle, m, k));
    CVString out = FromJava(env, v);
    // Local references are released by hand because these calls may run on an attached native
    // thread, where no return to Java would free them.
    env->DeleteLocalRef(k);
    if (v) env->DeleteLocalRef(v);
    env->DeleteLocalRef(cls);
    return out;
}

// The bundle must not be null here; SystemInfo tests it first. A missing key reads as 0, the
// default of Bundle.getInt.
int BundleInt(JNIEnv* env, jobject bundle, const char* key) {
    jclass cls = env->GetObjectClass(bundle);
    jmethodID m = env->GetMethodID(cls, "getInt", "(Ljava/lang/String;)I");
    jstring k = env->NewStringUTF(key);
    const int v = env->CallIntMethod(bundle, m, k);
    env->DeleteLocalRef(k);
    env->DeleteLocalRef(cls);
    return v;
}

CVString StringOfKind(int kind, const char* key) {
    JNIEnv* env = StandInEnv();
    jobject b = DevInfo(env, kind);
    CVString s = BundleString(env, b, key);
    if (b) env->DeleteLocalRef(b);
    return s;
}

int SystemInfo(CVString& model, CVString& os, CVSize& screen, CVSize& density) {
    JNIEnv* env = StandInEnv();
    jobject b = DevInfo(env, 3);
    // The outputs are left as they were when Java gives no bundle.
    if (!b) return 0;
    model = BundleString(env, b, "mb");
    os = BundleString(env, b, "os");
    screen = CVSize(BundleInt(env, b, "cx"), BundleInt(env, b, "cy"));
    density = CVSize(BundleInt(env, b, "xd"), BundleInt(env, b, "yd"));
    env->DeleteLocalRef(b);
    return 1;
}

CVString Imei() { return StringOfKind(1, "im"); }
CVString Imsi() { return StringOfKind(2, "is"); }
// This text is handed to CVUtil as its module directory source and not to the bridge hooks.
CVString ModuleDir() { return StringOfKind(4, "na"); }

int Invalidate(const unsigned short* pixels, int width, int height) {
    JNIEnv* env = StandInEnv();
    if (!env || !g_frame || !pixels) return 0;
    // g_frameUnits caps the copy so that no region runs past the Java array, which would raise an
    // exception. For a 3 by 2 frame and 5 units, row 0 copies 3 pixels to index 0; row 1 starts at
    // pixel 4 because of the padding and copies 2 to index 3.
    VJava_ForEachFrameRow(pixels, width, height, g_frameUnits,
                          [&](long long at, const unsigned short* row, long long n) {
                              env->SetShortArrayRegion(g_frame, jsize(at), jsize(n), reinterpret_cast<const jshort*>(row));
                          });
    return 1;
}

jstring ToJava(JNIEnv* env, const CVString& s) {
    return env->NewString(reinterpret_cast<const jchar*>(static_cast<const unsigned short*>(s)), s.GetLength());
}

}  // namespace

void InstallDeviceStandIns() {
    // A local struct is enough, since the install call copies the pointers out of it.
    VJavaDeviceHooks hooks = {SystemInfo, Imei, Imsi, Invalidate};
    VJava_InstallDeviceHooks(&hooks);
    CVUtil::SetModuleDirSource(ModuleDir);
}

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_Mj_UpdataGPS(JNIEnv*, jobject, jdouble lon, jdouble lat, jfloat speed,
                                                           jfloat direction, jfloat accuracy, jint count) {
    // The coordinates are narrowed from double to float, which keeps about seven significant
    // digits.
    g_GPSInfo.fLongitude = static_cast<float>(lon);
    g_GPSInfo.fLatitude = static_cast<float>(lat);
    // Speed, direction and accuracy are stored as raw float bits and not converted to integers:
    // 1.0f is kept as 0x3F800000. Readers have to turn the bits back into a float.
    std::memcpy(&g_GPSInfo.nSpeed, &speed, 4);
    std::memcpy(&g_GPSInfo.nDirection, &direction, 4);
    std::memcpy(&g_GPSInfo.nAccuracy, &accuracy, 4);
    // Only the low 16 bits of the count are kept.
    g_GPSInfo.nCount = static_cast<uint16_t>(count);
}

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_Mj_SetCellInfo(JNIEnv* env, jobject, jint cellId, jint lac, jint mcc,
                                                             jint mnc, jstring text) {
    g_CellInfo.nCellId = cellId;
    g_CellInfo.nLac = lac;
    g_CellInfo.nMcc = mcc;
    g_CellInfo.nMnc = mnc;
    g_CellInfo.strCellText = FromJava(env, text);
}

JNIEXPORT jobjectArray JNICALL Java_com_zorvan_mapapi_probe_DeviceProbe_sysInfo(JNIEnv* env, jclass) {
    CSysInfo* info = V_New<CSysInfo>(1);
    if (!info) return nullptr;
    info->Init();
    const CVString texts[] = {info->m_strModuleDir, info->m_strCacheDir, info->m_strModel, info->m_strOS,
                              info->m_strVersion,   info->m_strIMEI,     info->m_strIMSI,  info->m_strResId};
    const int numbers[] = {int(info->m_screenSize.cx), int(info->m_screenSize.cy), int(info->m_screenDensity.cx),
                           int(info->m_screenDensity.cy), info->m_nBitsPerPixel, info->m_nOfflinePermission};
    jclass str = env->FindClass("java/lang/String");
    // Eight texts followed by six numbers make the 14 entries. Java reads them by position, so the
    // order of both lists is part of the contract.
    jobjectArray out = env->NewObjectArray(14, str, nullptr);
    for (int i = 0; i < 8; ++i) {
        jstring s = ToJava(env, texts[i]);
        env->SetObjectArrayElement(out, i, s);
        // Releasing each string at once keeps the number of live local references constant through
        // the loop.
        env->DeleteLocalRef(s);
    }
    for (int i = 0; i < 6; ++i) {
        jstring s = env->NewStringUTF(std::to_string(numbers[i]).c_str());
        env->SetObjectArrayElement(out, 8 + i, s);
        env->DeleteLocalRef(s);
    }
    V_Delete(info);
    return out;
}

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_probe_DeviceProbe_setFrame(JNIEnv* env, jclass, jshortArray frame) {
    if (g_frame) env->DeleteGlobalRef(g_frame);
    // The frame argument is a local reference that ends with this call, so a global one is taken
    // for later pushes. Null leaves no array, and Invalidate then returns 0.
    g_frame = frame ? static_cast<jshortArray>(env->NewGlobalRef(frame)) : nullptr;
    g_frameUnits = frame ? env->GetArrayLength(frame) : 0;
}

// Draws a frame through the window's context, pushes it and answers the
// CRC-32 of the native frame's pixels, width a row, without the rows'
// padding; -1 on failure.
JNIEXPORT jlong JNICALL Java_com_zorvan_mapapi_probe_DeviceProbe_drawAndPush(JNIEnv*, jclass, jint w, jint h) {
    CVWnd* wnd = V_New<CVWnd>(1);
    // Static so that the address handed over as the window handle stays valid after the call.
    static int handle;
    CVSize size(w, h);
    // Stays -1 unless the window is created, sized and pushed successfully.
    jlong crc = -1;
    if (wnd && wnd->CreateVWindow(&handle, 0, nullptr) && wnd->SetVWindowParam(CVPoint(0, 0), size)) {
        CVDC* dc = wnd->GetVDC();
        CVRect all(0, 0, w, h);
        dc->EraseBackgrond(all, GDIRGB(20, 60, 200));
        CVBrush brush;
        brush.CreateSolidBrush(GDIRGB(250, 200, 10));
        CVBrush old;
        // Keeps the brush that was selected before, so it can be put back after the shapes are
        // drawn and the context does not go on using the local one.
        old.Attach(dc->SelectObject(&brush));
        dc->Rectangle(17, 33, 120, 77, 200);
        dc->Ellipse(100, 200, 300, 420, 255);
        dc->SelectObject(&old);
        const tagGDIBITMAP* f = static_cast<tagGDIBITMAP*>(dc->GetCurrentBitmap());
        if (wnd->SetBitsToDevice() == 1) {
            // With a null buffer zlib returns the starting value for a checksum.
            uLong sum = crc32(0L, nullptr, 0);
            // Rows are bmWidthBytes apart but only bmWidth * 2 bytes of each are summed. A row 3
            // pixels wide takes 8 bytes and feeds 6, which matches the unpadded layout of the Java
            // array.
            for (int y = 0; y < f->bmHeight; ++y) sum = crc32(sum, f->pBits + y * f->bmWidthBytes, uInt(f->bmWidth) * 2);
            // A 64-bit result keeps a checksum of 0xFFFFFFFF apart from the -1 that reports
            // failure.
            crc = jlong(sum);
        }
    }
    V_Delete(wnd);
    return crc;
}

JNIEXPORT jintArray JNICALL Java_com_zorvan_mapapi_probe_DeviceProbe_gpsFix(JNIEnv* env, jclass) {
    CGPSMan gps;
    gps.GPSManProc(nullptr);
    const CGpsDetailInfo fix = gps.GetLastLocation();
    jint v[7];
    v[0] = fix.nState;
    // The coordinates travel as float bits in an int array, so Java has to decode them with
    // Float.intBitsToFloat. Speed, direction and accuracy arrive from UpdataGPS as bits already,
    // which is why a plain cast is used for them.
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

JNIEXPORT jintArray JNICALL Java_com_zorvan_mapapi_probe_DeviceProbe_cellWords(JNIEnv* env, jclass) {
    CCellMan cell;
    const RILCELLTOWERINFO r = cell.GetLastCellInfo();
    jint v[6];
    // Copies the first 24 bytes of the record as six words, so the order of its fields fixes the
    // order Java sees.
    std::memcpy(v, &r, sizeof v);
    jintArray a = env->NewIntArray(6);
    env->SetIntArrayRegion(a, 0, 6, v);
    g_CellInfo.strCellText.Empty();  // engine memory goes before the manager does
    return a;
}

}  // extern "C"
