#ifndef ZMENGINE_VJAVABRIDGE_H
#define ZMENGINE_VJAVABRIDGE_H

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

}  // namespace zmengine

#endif
