/*
 * Holds the function pointers through which the platform code calls up into Java, so that this
 * code needs no JNI itself. The bridge stores its hooks once it is ready; the wrappers load the
 * matching pointer and call it, or return a neutral result when it is null.
 */
#include "VJavaBridge.h"

#include <atomic>

namespace zmengine {

namespace {

// Every hook is its own atomic word, so a hook read on the socket thread
// while the bridge installs them is either the old or the new one.
std::atomic<void (*)(int, int, int, int)> g_msgCallBack{nullptr};
std::atomic<void (*)(int, int, int)> g_callBack{nullptr};
std::atomic<void (*)()> g_detach{nullptr};
std::atomic<int (*)()> g_vmKnown{nullptr};
std::atomic<int (*)(CVString&, CVString&, CVSize&, CVSize&)> g_systemInfo{nullptr};
std::atomic<CVString (*)()> g_imei{nullptr};
std::atomic<CVString (*)()> g_imsi{nullptr};
std::atomic<int (*)(const unsigned short*, int, int)> g_invalidate{nullptr};

}  // namespace

// The pointers are copied one by one, so the caller's struct may be a local. The stores are not
// one transaction: a call made meanwhile can meet some new hooks and some old ones.
void VJava_InstallHooks(const VJavaBridgeHooks* hooks) {
    g_msgCallBack.store(hooks ? hooks->msgCallBack : nullptr);
    g_callBack.store(hooks ? hooks->callBack : nullptr);
    g_detach.store(hooks ? hooks->detachCurrentThread : nullptr);
    g_vmKnown.store(hooks ? hooks->isVmKnown : nullptr);
}

int VJava_MsgCallBack(int bus, int message, int wparam, int lparam) {
    // Loaded once into a local, so the pointer that is tested is also the one that is called, even
    // if the hooks are removed in between.
    auto fn = g_msgCallBack.load();
    if (!fn) return 0;
    fn(bus, message, wparam, lparam);
    return 1;
}

int VJava_CallBack(int code, int a, int b) {
    auto fn = g_callBack.load();
    if (!fn) return 0;
    fn(code, a, b);
    return 1;
}

void VJava_DetachCurrentThread() {
    auto fn = g_detach.load();
    if (fn) fn();
}

int VJava_IsVmKnown() {
    auto fn = g_vmKnown.load();
    return fn ? fn() : 0;
}

void VJava_InstallDeviceHooks(const VJavaDeviceHooks* hooks) {
    g_systemInfo.store(hooks ? hooks->systemInfo : nullptr);
    g_imei.store(hooks ? hooks->imei : nullptr);
    g_imsi.store(hooks ? hooks->imsi : nullptr);
    g_invalidate.store(hooks ? hooks->invalidate : nullptr);
}

// Without a hook the four outputs keep whatever the caller had in them.
int JNI_GetSystemInfo(CVString& model, CVString& os, CVSize& screen, CVSize& density) {
    auto fn = g_systemInfo.load();
    return fn ? fn(model, os, screen, density) : 0;
}

CVString JNI_GetImeiNum() {
    auto fn = g_imei.load();
    return fn ? fn() : CVString();
}

CVString JNI_GetImsiNum() {
    auto fn = g_imsi.load();
    return fn ? fn() : CVString();
}

int JNI_Invalidate(const unsigned short* pixels, int width, int height) {
    auto fn = g_invalidate.load();
    return fn ? fn(pixels, width, height) : 0;
}

}  // namespace zmengine
