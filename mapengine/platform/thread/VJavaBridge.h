#ifndef ZMENGINE_VJAVABRIDGE_H
#define ZMENGINE_VJAVABRIDGE_H

#include "VGeometry.h"
#include "VString.h"

namespace zmengine {

// The calls the platform library makes up into the Java side. The Java
// bridge installs them when the library is loaded; until then posts and
// timer requests go nowhere.
struct VJavaBridgeHooks {
    // "JNI_MapcallBackProc" (bus, message, wparam, lparam); attaches the
    // calling thread to the VM when needed.
    void (*msgCallBack)(int bus, int message, int wparam, int lparam);
    // "JNI_callBackProc" (code, a, b); attaches the calling thread as above.
    void (*callBack)(int code, int a, int b);
    // Detaches the calling thread when one of the calls above attached it.
    void (*detachCurrentThread)();
    // Non-zero once the bridge knows the Java VM.
    int (*isVmKnown)();
};

// Copies the hooks; null removes them.
void VJava_InstallHooks(const VJavaBridgeHooks* hooks);

// 1 when the call reached an installed hook, else 0.
int VJava_MsgCallBack(int bus, int message, int wparam, int lparam);
int VJava_CallBack(int code, int a, int b);
void VJava_DetachCurrentThread();
int VJava_IsVmKnown();

// The device queries ("J_GetDevInfo") and the frame push ("JNI_Invalidate"),
// installed by the bridge beside the hooks above.
struct VJavaDeviceHooks {
    // Kind 3: model, OS text, screen size and density; 0 when Java gave none.
    int (*systemInfo)(CVString& model, CVString& os, CVSize& screen, CVSize& density);
    // Kinds 1 and 2: IMEI and IMSI; empty when Java gives none.
    CVString (*imei)();
    CVString (*imsi)();
    // Copies the frame's pixels into the Java frame array; 0 without one.
    int (*invalidate)(const unsigned short* pixels, int width, int height);
};

// Copies the hooks; null removes them.
void VJava_InstallDeviceHooks(const VJavaDeviceHooks* hooks);

// Without an installed hook: 0, or empty texts and sizes.
int JNI_GetSystemInfo(CVString& model, CVString& os, CVSize& screen, CVSize& density);
CVString JNI_GetImeiNum();
CVString JNI_GetImsiNum();
int JNI_Invalidate(const unsigned short* pixels, int width, int height);

// The frame's rows are padded to 4 bytes (a row of an odd width carries one
// unused pixel); Java's frame array holds width pixels a row, unpadded. Calls
// put(array index, row pixels, count) once per row, for at most `units`
// array elements in all (the last row given may be cut).
template <class Put>
void VJava_ForEachFrameRow(const unsigned short* pixels, int width, int height, long long units, Put put) {
    if (!pixels || width <= 0 || height <= 0) return;
    const long long stride = (static_cast<long long>(width) + 1) & ~1ll;
    for (long long y = 0, at = 0; y < height && at < units; ++y, at += width) {
        const long long n = units - at < width ? units - at : width;
        put(at, pixels + y * stride, n);
    }
}

}  // namespace zmengine

#endif
