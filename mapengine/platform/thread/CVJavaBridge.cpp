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

}  // namespace

void VJava_InstallHooks(const VJavaBridgeHooks* hooks) {
    g_msgCallBack.store(hooks ? hooks->msgCallBack : nullptr);
    g_callBack.store(hooks ? hooks->callBack : nullptr);
    g_detach.store(hooks ? hooks->detachCurrentThread : nullptr);
    g_vmKnown.store(hooks ? hooks->isVmKnown : nullptr);
}

int VJava_MsgCallBack(int bus, int message, int wparam, int lparam) {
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

}  // namespace zmengine
