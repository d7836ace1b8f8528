/*
 * Joins the native engine to one kept Java object. Calls into Java go through WithObject, which
 * attaches the thread if needed, pins the object with a local reference and counts the call, so
 * that ReleaseJavaObject can wait for calls on other threads. Device queries take the same path,
 * fetch a Bundle from Java and read it with the method IDs that BundleCacheInit stored. Nothing
 * reaches Java until KeepJavaObject has recorded the VM and the object, and Bundle reads give
 * defaults until the cache is filled. The engine reaches these functions through hook tables
 * installed by a static object.
 */
#include <android/log.h>
#include <jni.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "BridgeState.h"
#include "VJavaBridge.h"
#include "VUtil.h"
#include "VWnd.h"

namespace zmengine {

jobject g_BundleObject = nullptr;
jmethodID g_BundleMethods[Bundle_MethodCount] = {};
jshortArray g_jArr = nullptr;
int g_nSizeZorvanMap = 0;
int g_nbyteZorvanMap = 0;
int sWindowWidth = 0;
int sWindowHeight = 0;

namespace {

JavaVM* gs_jvm = nullptr;
jobject gs_object = nullptr;

// Callbacks come from Java threads, timers and the socket thread while the
// kept object may be released; each call holds the object for its run.
std::mutex g_refLock;
std::condition_variable g_refIdle;
// Calls now inside WithObject on all threads; t_inFlight is the current thread's share of it. Both
// change only under g_refLock, so ReleaseJavaObject can compare them.
int g_inFlight = 0;
thread_local int t_inFlight = 0;
thread_local bool t_attachedHere = false;

// GetEnv comes first, so a thread the VM already knows is used as it is. Only a thread attached
// here sets t_attachedHere, which later lets DetachThisThread undo exactly that attachment.
JNIEnv* EnvOfThisThread() {
    if (!gs_jvm) return nullptr;
    JNIEnv* env = nullptr;
    if (gs_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) return env;
    JavaVMAttachArgs args;
    args.version = JNI_VERSION_1_6;
    args.name = const_cast<char*>("zmengine native");
    args.group = nullptr;
    if (gs_jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
    t_attachedHere = true;
    return env;
}

// An early test for WithObject, so that a thread is not attached to the VM when there is no object
// to call.
bool ObjectKept() {
    std::lock_guard<std::mutex> g(g_refLock);
    return gs_object != nullptr;
}

// Runs f(env, mj) with a local reference to the kept object; nothing when
// there is none.
template <class F>
void WithObject(F f) {
    if (!ObjectKept()) return;
    JNIEnv* env = EnvOfThisThread();
    if (!env) return;
    jobject mj;
    {
        std::lock_guard<std::mutex> g(g_refLock);
        // The object may have been released since the first test, while this thread was attaching,
        // so it is tested again under the lock.
        if (!gs_object) return;
        // Taken under the lock: KeepJavaObject and ReleaseJavaObject swap the pointer under it
        // before deleting the global reference, so the reference copied here is still valid.
        mj = env->NewLocalRef(gs_object);
        ++g_inFlight;
        ++t_inFlight;
    }
    if (mj) {
        f(env, mj);
        // An exception left pending would make later JNI calls on this thread invalid or surface
        // in the Java caller, so it is logged and dropped here.
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
        }
        env->DeleteLocalRef(mj);
    }
    // Runs even when NewLocalRef gave null, because the counters were already raised. Without the
    // notification a waiting ReleaseJavaObject would not recheck its condition.
    std::lock_guard<std::mutex> g(g_refLock);
    --g_inFlight;
    --t_inFlight;
    g_refIdle.notify_all();
}

// The method is looked up on the object's own class at each call, so a replacement object of
// another class works too. The arguments must match sig in number and type, as JNI does not
// convert them. If the name is not found, the call is skipped and WithObject clears the error.
template <class... Args>
void CallVoid(const char* name, const char* sig, Args... args) {
    WithObject([&](JNIEnv* env, jobject mj) {
        jclass cls = env->GetObjectClass(mj);
        jmethodID m = cls ? env->GetMethodID(cls, name, sig) : nullptr;
        if (m) env->CallVoidMethod(mj, m, args...);
        if (cls) env->DeleteLocalRef(cls);
    });
}

// Copies UTF-16 units without conversion, so n counts units, not characters or bytes. A null or
// empty Java string gives an empty CVString.
CVString FromJava(JNIEnv* env, jstring s) {
    CVString out;
    if (!s) return out;
    const jsize n = env->GetStringLength(s);
    if (n <= 0) return out;
    unsigned short* units = out.GetBufferSetLength(n);
    if (units) env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units));
    return out;
}

// Returns a local reference that the caller deletes, or null if the lookup or the call failed. The
// class reference can go before the call because mj keeps its class loaded.
jobject DevInfo(JNIEnv* env, jobject mj, int kind) {
    jclass cls = env->GetObjectClass(mj);
    jmethodID m = cls ? env->GetMethodID(cls, "J_GetDevInfo", "(I)Landroid/os/Bundle;") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    jobject b = m ? env->CallObjectMethod(mj, m, jint(kind)) : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        b = nullptr;
    }
    return b;
}

// Without the Bundle cache a query gives an empty text or 0.
CVString BundleString(JNIEnv* env, jobject bundle, const char* key) {
    jmethodID m = g_BundleMethods[Bundle_getStringFunc];
    if (!bundle || !m) return CVString();
    jstring k = env->NewStringUTF(key);
    jstring v = k ? static_cast<jstring>(env->CallObjectMethod(bundle, m, k)) : nullptr;
    // Cleared before FromJava, whose string calls are not allowed while an exception is pending.
    if (env->ExceptionCheck()) env->ExceptionClear();
    CVString out = FromJava(env, v);
    if (k) env->DeleteLocalRef(k);
    if (v) env->DeleteLocalRef(v);
    return out;
}

int BundleInt(JNIEnv* env, jobject bundle, const char* key) {
    jmethodID m = g_BundleMethods[Bundle_getIntFunc];
    if (!bundle || !m) return 0;
    jstring k = env->NewStringUTF(key);
    const int v = k ? env->CallIntMethod(bundle, m, k) : 0;
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (k) env->DeleteLocalRef(k);
    return v;
}

// The lambda runs before WithObject returns, so out can be captured by reference. It stays empty
// if there is no object, Bundle or cached getString.
CVString StringOfKind(int kind, const char* key) {
    CVString out;
    WithObject([&](JNIEnv* env, jobject mj) {
        jobject b = DevInfo(env, mj, kind);
        out = BundleString(env, b, key);
        if (b) env->DeleteLocalRef(b);
    });
    return out;
}

// Returns 1 only when Java gave a Bundle; otherwise the four outputs keep the caller's values. A
// key absent from the Bundle reads as 0, so a result of 1 does not promise a non-zero screen or
// density.
int SystemInfo(CVString& model, CVString& os, CVSize& screen, CVSize& density) {
    int got = 0;
    WithObject([&](JNIEnv* env, jobject mj) {
        jobject b = DevInfo(env, mj, 3);
        if (!b) return;
        model = BundleString(env, b, "mb");
        os = BundleString(env, b, "os");
        screen = CVSize(BundleInt(env, b, "cx"), BundleInt(env, b, "cy"));
        density = CVSize(BundleInt(env, b, "xd"), BundleInt(env, b, "yd"));
        env->DeleteLocalRef(b);
        got = 1;
    });
    return got;
}

CVString Imei() { return StringOfKind(1, "im"); }
CVString Imsi() { return StringOfKind(2, "is"); }

// Copies no more than the frame holds and no more than the Java array
// takes, width pixels a row.
int Invalidate(const unsigned short* pixels, int width, int height) {
    JNIEnv* env = gs_jvm ? EnvOfThisThread() : nullptr;
    if (!env || !g_jArr || !pixels || width < 0 || height < 0) return 0;
    VJava_ForEachFrameRow(pixels, width, height, env->GetArrayLength(g_jArr),
                          [&](long long at, const unsigned short* row, long long n) {
                              env->SetShortArrayRegion(g_jArr, jsize(at), jsize(n), reinterpret_cast<const jshort*>(row));
                          });
    return 1;
}

// Leaves threads that Java or other code attached alone, since detaching those would invalidate an
// environment still in use. Clearing the flag lets a later callback attach again.
void DetachThisThread() {
    if (!t_attachedHere || !gs_jvm) return;
    gs_jvm->DetachCurrentThread();
    t_attachedHere = false;
}

int VmKnown() { return gs_jvm ? 1 : 0; }

void MsgHook(int bus, int message, int wparam, int lparam) { JNI_MsgcallBackProc(bus, message, wparam, lparam); }
void CodeHook(int code, int a, int b) { JNI_callBackProc(code, a, b); }

struct HookInstaller {
    HookInstaller() { InstallBridgeHooks(); }
};
HookInstaller g_installAtLoad;

}  // namespace

// The VM is recorded before the object is published under the lock, so a thread that sees the
// object also finds the VM.
void KeepJavaObject(JNIEnv* env, jobject mj) {
    if (!gs_jvm) env->GetJavaVM(&gs_jvm);
    jobject fresh = env->NewGlobalRef(mj);
    jobject old;
    {
        std::lock_guard<std::mutex> g(g_refLock);
        old = gs_object;
        gs_object = fresh;
    }
    // Callbacks under way hold local references of their own.
    if (old) env->DeleteGlobalRef(old);
}

void ReleaseJavaObject(JNIEnv* env) {
    // The pointer is cleared before the wait, so no new call can enter and the count can only
    // fall. With two calls running elsewhere and one on this thread the totals are 3 and 1, and
    // the wait ends when the others finish and both are 1. Waiting frees the lock, which those
    // calls need in order to finish.
    std::unique_lock<std::mutex> g(g_refLock);
    jobject old = gs_object;
    gs_object = nullptr;
    // A callback that calls back into this native on its own thread is not
    // waited for.
    g_refIdle.wait(g, [] { return g_inFlight == t_inFlight; });
    g.unlock();
    if (old) env->DeleteGlobalRef(old);
}

void InstallBridgeHooks() {
    VJavaBridgeHooks hooks = {MsgHook, CodeHook, DetachThisThread, VmKnown};
    VJava_InstallHooks(&hooks);
    VJavaDeviceHooks device = {SystemInfo, Imei, Imsi, Invalidate};
    VJava_InstallDeviceHooks(&device);
    CVUtil::SetModuleDirSource(JNI_GetMudleFileName);
}

void JNI_callBackProc(int code, int a, int b) {
    CallVoid("JNI_callBackProc", "(III)V", jint(code), jint(a), jint(b));
}

// The Java method is spelled JNI_MapcallBackProc, unlike this function; the string has to follow
// the Java class.
void JNI_MsgcallBackProc(int bus, int message, int wparam, int lparam) {
    CallVoid("JNI_MapcallBackProc", "(IIII)V", jint(bus), jint(message), jint(wparam), jint(lparam));
}

CVString JNI_GetMudleFileName() { return StringOfKind(4, "na"); }
int JNI_GetModuleFileName() { return 0; }
void JNI_OpenGPS() {}
void JNI_CloseGPS() {}
void __VPrint(const char* text) { __android_log_write(ANDROID_LOG_DEBUG, "zorvanmap", text ? text : ""); }

// Rows must stay in the order of EBundleMethod, because BundleCacheInit stores row i in slot i:
// getString is row 7 and Bundle_getStringFunc is 7. A new method needs the same position in both.
static const struct {
    const char* name;
    const char* sig;
} kBundleMethods[Bundle_MethodCount] = {
    {"<init>", "()V"},
    {"getInt", "(Ljava/lang/String;)I"},
    {"getFloat", "(Ljava/lang/String;)F"},
    {"putInt", "(Ljava/lang/String;I)V"},
    {"putFloat", "(Ljava/lang/String;F)V"},
    {"getDouble", "(Ljava/lang/String;)D"},
    {"putDouble", "(Ljava/lang/String;D)V"},
    {"getString", "(Ljava/lang/String;)Ljava/lang/String;"},
    {"putString", "(Ljava/lang/String;Ljava/lang/String;)V"},
    {"getStringArray", "(Ljava/lang/String;)[Ljava/lang/String;"},
    {"putStringArray", "(Ljava/lang/String;[Ljava/lang/String;)V"},
    {"putByteArray", "(Ljava/lang/String;[B)V"},
    {"getByteArray", "(Ljava/lang/String;)[B"},
    {"putIntArray", "(Ljava/lang/String;[I)V"},
    {"putFloatArray", "(Ljava/lang/String;[F)V"},
    {"putDoubleArray", "(Ljava/lang/String;[D)V"},
    {"putParcelableArray", "(Ljava/lang/String;[Landroid/os/Parcelable;)V"},
    {"clear", "()V"},
};

// On success the caller owns a global reference in outRef and a local one in outClass. A null env
// or bundle leaves both outputs untouched.
int initClass(JNIEnv* env, jobject bundle, jobject* outRef, jclass* outClass) {
    if (!env || !bundle) return 0;
    *outRef = env->NewGlobalRef(bundle);
    if (!*outRef) return 0;
    *outClass = env->GetObjectClass(*outRef);
    return *outClass ? 1 : 0;
}

// A non-zero flag returns 0 and leaves the present cache as it is. Otherwise the old reference and
// IDs go first, so a failed fill leaves no stale entries: if row 5 is not found, slots 0 to 4 are
// set, 5 to 17 are null, and BundleString then gives empty text.
jint BundleCacheInit(JNIEnv* env, jobject bundle, jint flag) {
    if (flag != 0) return 0;
    ReleaseBundleCache(env);
    std::fill(g_BundleMethods, g_BundleMethods + Bundle_MethodCount, nullptr);
    jclass cls = nullptr;
    if (!initClass(env, bundle, &g_BundleObject, &cls)) return 0;
    jint ok = 1;
    for (int i = 0; i < Bundle_MethodCount; ++i) {
        jmethodID m = env->GetMethodID(cls, kBundleMethods[i].name, kBundleMethods[i].sig);
        if (!m) {
            // GetMethodID raises a Java error when it fails; cleared here, the failure reaches the
            // caller only as the result 0.
            env->ExceptionClear();
            ok = 0;
            break;
        }
        g_BundleMethods[i] = m;
    }
    env->DeleteLocalRef(cls);
    return ok;
}

void ReleaseBundleCache(JNIEnv* env) {
    if (g_BundleObject) env->DeleteGlobalRef(g_BundleObject);
    g_BundleObject = nullptr;
}

}  // namespace zmengine
