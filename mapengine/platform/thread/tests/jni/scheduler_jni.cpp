// JNI library of the scheduler's JVM test. It stands where the engine's Java
// bridge will be: it keeps the VM and the Mj object, installs the calls up
// into Java (posts through "JNI_MapcallBackProc", codes through
// "JNI_callBackProc", attaching native threads on their first call), exports
// the native MsgMapProc, and gives the test a few probes.
#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "AndroidScheduler.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VJavaBridge.h"
#include "VMem.h"

using namespace zmengine;

namespace {

// Set by bind and kept after unbind, so VmKnown goes on answering 1 once a VM has been seen.
// Before the first bind it is null and no call up gets past EnvOfThisThread.
JavaVM* gs_jvm = nullptr;
jobject gs_object = nullptr;
// Set only on threads that EnvOfThisThread attached itself. Threads the VM already knew, such as
// the test's Java threads, keep false and are therefore never detached from here.
thread_local bool t_attachedHere = false;
std::atomic<int> g_detaches{0};

// Asks the VM for an existing env first, so a thread is attached at most once and a Java thread is
// left as it is. Returns null before bind or when attaching fails; callers have to check.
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

// Looks the method up on the object's class on every call, as the engine does.
template <class... Args>
void CallJava(const char* name, const char* sig, Args... args) {
    // The arguments go on through C varargs, so callers must pass exact JNI types that match sig;
    // nothing checks this at compile time.
    JNIEnv* env = EnvOfThisThread();
    if (!env || !gs_object) return;
    jclass cls = env->GetObjectClass(gs_object);
    jmethodID m = cls ? env->GetMethodID(cls, name, sig) : nullptr;
    if (m) env->CallVoidMethod(gs_object, m, args...);
    // Runs even when m is null, because a failed GetMethodID leaves a NoSuchMethodError pending.
    // An exception left pending would make the next JNI calls on this thread invalid.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    // An attached native thread has no Java frame to return to, so its local references would pile
    // up until it detaches.
    if (cls) env->DeleteLocalRef(cls);
}

void MsgCallBack(int bus, int message, int wparam, int lparam) {
    CallJava("JNI_MapcallBackProc", "(IIII)V", jint(bus), jint(message), jint(wparam), jint(lparam));
}

void CodeCallBack(int code, int a, int b) {
    CallJava("JNI_callBackProc", "(III)V", jint(code), jint(a), jint(b));
}

// Does nothing on a thread that was not attached here, and a second call is harmless because the
// flag is cleared. g_detaches therefore counts real detaches, not calls. A native thread must do
// this before it exits, since the VM does not accept an attached thread ending.
void DetachThisThread() {
    if (!t_attachedHere || !gs_jvm) return;
    gs_jvm->DetachCurrentThread();
    t_attachedHere = false;
    g_detaches++;
}

int VmKnown() {
    return gs_jvm ? 1 : 0;
}

}  // namespace

// These two sit outside the unnamed namespace so that other source files can link to them.
JNIEnv* StandInEnv() { return EnvOfThisThread(); }
jobject StandInObject() { return gs_object; }
void InstallDeviceStandIns();

namespace {

// ---- the engine side the test drives

struct Delivery {
    // onPoster is 1 when the message was delivered on the native poster thread itself and 0 when
    // another thread ran the procedure.
    int message, wparam, lparam, onPoster;
};
// Guards g_deliveries, since EngineProc may run on a different thread from the one that reads or
// clears the list.
std::mutex g_mu;
std::vector<Delivery> g_deliveries;
std::atomic<pthread_t> g_posterThread{0};
std::atomic<int> g_posterDone{0};

CVGlobalMan* g_man = nullptr;
CVScheduler* g_sched = nullptr;
CVThread* g_poster = nullptr;

// Narrowing lparam to int brings back negative values: a post with -3 arrives as a huge unsigned
// long and is stored as -3 again.
long EngineProc(void*, unsigned int message, unsigned int wparam, unsigned long lparam) {
    std::lock_guard<std::mutex> g(g_mu);
    g_deliveries.push_back({int(message), int(wparam), int(lparam), pthread_self() == g_posterThread.load() ? 1 : 0});
    return 1;
}

struct PosterArgs {
    int count;
};
// Static rather than local, because the poster thread reads it after postFromNativeThread has
// returned.
PosterArgs g_posterArgs;

// Stores its own id before the first post so that EngineProc can compare against it. It detaches
// before raising g_posterDone, so a test that waited for the flag sees the detach already counted.
// With count 3 it posts (0, 0), (1, -1) and (2, -2).
unsigned long PosterProc(void* p) {
    const PosterArgs* a = static_cast<PosterArgs*>(p);
    g_posterThread.store(pthread_self());
    for (int i = 0; i < a->count; ++i) g_sched->PostMessage(EMSGTYPE_ENGINE, 1002, unsigned(i), -i);
    DetachThisThread();
    g_posterDone.store(1);
    return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
    VJavaBridgeHooks hooks = {MsgCallBack, CodeCallBack, DetachThisThread, VmKnown};
    VJava_InstallHooks(&hooks);
    InstallDeviceStandIns();
    return JNI_VERSION_1_6;
}

// Only the low byte of bus picks the procedure, so 0x101 is sent as bus 1. The answer is 1
// whenever a global manager exists, even with no scheduler, and the procedure's own result is
// dropped.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_Mj_MsgMapProc(JNIEnv*, jobject, jint bus, jint message,
                                                             jint wparam, jint lparam) {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (!man) return 0;
    if (man->m_pScheduler)
        man->m_pScheduler->SendMessage(static_cast<EMSGTYPE>(bus & 0xFF), unsigned(message), unsigned(wparam),
                                       lparam);
    return 1;
}

// Answers 0 if already bound, so each bind needs its unbind first. The global reference keeps mj
// usable from other threads after this call returns.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_bind(JNIEnv* env, jclass, jobject mj) {
    if (g_man) return 0;
    env->GetJavaVM(&gs_jvm);
    gs_object = env->NewGlobalRef(mj);
    // Raw storage with placement new, so unbind must pair it with an explicit destructor call and
    // free, not delete.
    void* p = std::malloc(sizeof(CVGlobalMan));
    std::memset(p, 0, sizeof(CVGlobalMan));
    g_man = new (p) CVGlobalMan();
    g_man->InitCVGlobalMan(nullptr, 0);
    CVGlobalMan::SetInstance(g_man);
    g_man->m_pCMMap->InitVCMMap(nullptr);
    g_sched = V_New<CVScheduler>(1);
    g_man->m_pScheduler = g_sched;
    g_sched->Init();
    g_sched->start(EngineProc, nullptr);
    g_poster = V_New<CVThread>(1);
    return 1;
}

// Tears down in the reverse order of bind. The scheduler is stopped and unhooked from the manager
// before it is deleted, so MsgMapProc finds null instead of a dead object. The Java object goes
// last, so earlier steps can still call up.
JNIEXPORT void JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_unbind(JNIEnv* env, jclass) {
    if (!g_man) return;
    g_sched->stop();
    g_man->m_pScheduler = nullptr;
    V_Delete(g_poster);
    V_Delete(g_sched);
    g_poster = nullptr;
    g_sched = nullptr;
    g_man->UnInitCVGlobalMan();
    CVGlobalMan::SetInstance(nullptr);
    g_man->~CVGlobalMan();
    std::free(g_man);
    g_man = nullptr;
    env->DeleteGlobalRef(gs_object);
    gs_object = nullptr;
}

// Wait for the previous poster before calling this again: all runs share g_posterArgs,
// g_posterDone and the one CVThread.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_postFromNativeThread(JNIEnv*, jclass,
                                                                                        jint count) {
    if (!g_poster) return 0;
    g_poster->TerminateThread(0);  // forget the previous, finished poster
    // Must come before CreateThread; a 1 left from the last run would end the next waitPosterDone
    // at once, and a later reset could wipe out the new thread's signal.
    g_posterDone.store(0);
    g_posterArgs.count = count;
    return g_poster->CreateThread(PosterProc, &g_posterArgs, EThreadCreateRunning);
}

// Checks before each sleep. With ms = 12 it looks at 0, 5 and 10, then gives up after about 15 ms;
// with 0 it still looks once.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_waitPosterDone(JNIEnv*, jclass, jint ms) {
    for (int waited = 0; waited <= ms; waited += 5) {
        if (g_posterDone.load()) return 1;
        V_Sleep(5);
    }
    return 0;
}

// Returns four ints per delivery in arrival order: message, wparam, lparam, onPoster. The copy is
// made under the lock, and the Java array is built after it is released, so deliveries are not
// held up by the VM.
JNIEXPORT jintArray JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_received(JNIEnv* env, jclass) {
    std::vector<jint> flat;
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (const Delivery& d : g_deliveries) {
            flat.push_back(d.message);
            flat.push_back(d.wparam);
            flat.push_back(d.lparam);
            flat.push_back(d.onPoster);
        }
    }
    jintArray a = env->NewIntArray(jsize(flat.size()));
    if (a && !flat.empty()) env->SetIntArrayRegion(a, 0, jsize(flat.size()), flat.data());
    return a;
}

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_clearReceived(JNIEnv*, jclass) {
    std::lock_guard<std::mutex> g(g_mu);
    g_deliveries.clear();
}

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_stopScheduler(JNIEnv*, jclass) {
    if (g_sched) g_sched->stop();
}

JNIEXPORT void JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_startScheduler(JNIEnv*, jclass) {
    if (g_sched) g_sched->start(EngineProc, nullptr);
}

// Here and in the two timer probes, -1 means there is no scheduler because the test is not bound.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_postNow(JNIEnv*, jclass, jint bus, jint m,
                                                                           jint w, jint l) {
    return g_sched ? jint(g_sched->PostMessage(static_cast<EMSGTYPE>(bus), unsigned(m), unsigned(w), l)) : -1;
}

JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_setTimer(JNIEnv*, jclass, jint id, jint ms) {
    return g_sched ? jint(g_sched->SetTimer(unsigned(id), unsigned(ms))) : -1;
}

JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_killTimer(JNIEnv*, jclass, jint id) {
    return g_sched ? g_sched->KillTimer(unsigned(id)) : -1;
}

JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_probe_SchedulerProbe_detachCount(JNIEnv*, jclass) {
    return g_detaches.load();
}

}  // extern "C"
