// Library load, the class cache, native registration and the DM thread.
#include "JniInternal.h"

#include <androidhost/jnihelp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "JniAppAdaptor.h"
#include "PLang_UString.h"

namespace jniadaptor {

// Brings up the native side of the client when the library loads, runs the engine's thread and
// converts strings and fields between C++ and Java. JNI_OnLoad stores the VM, fills the class
// cache and registers two tables of native methods. createDMThread later starts the one DM thread,
// which attaches to the VM, publishes its environment, stays in dm_task until that returns and
// then clears what it published; initDMClient only signals it. Code without an environment at hand
// asks dispatchEnv, which prefers the calling thread's override to the DM thread's environment.
ClassCache g_cache;
// Belongs to the DM thread and is set only from its attach until its cleanup. A JNIEnv is valid on
// its own thread alone, so other threads need their own through setDispatchEnv.
JNIEnv *g_pJNIEnv = nullptr;
// Looked up anew by each DM thread once it has attached; the AppContext one is filled by
// classInitDMNative.
jmethodID g_MID_JniAdaptor_CallBack_DMThread = nullptr;
jmethodID g_MID_JniAdaptor_CallBack_AppContext = nullptr;
// A global reference, since the local one passed to createDMThread dies when that call returns.
// The DM thread deletes it at its end.
jobject g_jObject = nullptr;

namespace {

// The DM thread's record. Guards g_threadRecorded, g_thread, g_started and
// the hand-over of g_jObject: createDMThread and initDMClient run on any
// Java thread, the DM thread takes it at its start and end. Never held
// while Java is called or while waiting for anything but g_startCv.
std::mutex g_threadLock;
std::condition_variable g_startCv;
// True from a successful pthread_create until the thread's last locked block. It keeps a second
// thread from being created and tells whether g_thread may be signalled.
bool g_threadRecorded = false;
pthread_t g_thread;
bool g_started = false; // the DM thread has attached (or given up)
JavaVM *g_vm = nullptr; // the DM thread's VM while it runs

// Indexed by the same constants as g_cache.cls, so the order here must follow them; a swapped pair
// would cache the wrong class without any error.
const char *const kClassPaths[kCachedClasses] = {
    "com/quenor/profilemanager/dm/DMAllProfiles",
    "com/quenor/profilemanager/dm/DMProfileInfo",
    "com/quenor/android/dmclient/fotadataclass/DownloadStatusEvt",
    "com/quenor/android/dmclient/dmdataclass/DMSessionIndEvt",
    "com/quenor/android/dmclient/fotadataclass/FotaPendingReq",
    "com/quenor/android/dmclient/jniadaptor/JniAppAdaptor",
    "com/quenor/android/dmclient/fotadataclass/ExecConfirmInfo",
    "com/quenor/android/dmclient/dmdataclass/DMDevInfo",
    "com/quenor/android/dmclient/dmdataclass/DMDevDetail",
    "com/quenor/android/dmclient/dmdataclass/DMDeviceStatus",
    "com/quenor/android/dmclient/dmdataclass/CanStartReqType",
    "com/quenor/android/dmclient/fotadataclass/FotaUpdateStatus",
    "com/quenor/android/dmclient/dmdataclass/SANIndEvt",
    "com/quenor/android/dmclient/dmdataclass/StartSessionIndEvt",
    "com/quenor/android/dmclient/dmdataclass/DMAlertEvtInfo",
};

struct CacheMessages {
    const char *find;
    const char *global;
};
// Runs parallel to kClassPaths. Each text must take a string and then an int, because cacheClass
// passes the function name and i + 1; entry 0 is logged as 1.
const CacheMessages kCacheMessages[kCachedClasses] = {
    {"%s: Find Class DMAllProfiles Failed %d", "%s: NewGlobalRef method for DMAllProfiles Failed %d"},
    {"%s: Find Class DMProfileInfo Failed %d", "%s: NewGlobalRef method for DMProfileInfo Failed %d"},
    {"%s: Find Class DownloadStatusEvt Failed %d", "%s: NewGlobalRef method for DownloadStatusEvt Failed %d"},
    {"%s: Find Class SessionStatusEvt Failed %d", "%s: NewGlobalRef method for g_cls_SessionStatusEvt Failed %d"},
    {"%s: Find Class FotaPendingReq Failed %d", "%s: NewGlobalRef method for g_cls_FotaPendingReq Failed %d"},
    {"%s: Find Class JniAppAdaptor Failed %d", "%s: NewGlobalRef method JniAppAdaptor Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for ExecConfirmInfo Failed %d"},
    {"%s: FindClass failed %d", "%s: NewGlobalRef method for DMDevInfo Failed %d"},
    {"%s:  FindClass failed %d", "%s: NewGlobalRef method for DMDevDetail Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for DMDeviceStatus Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for CanStartReqType Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for g_Cls_FOTAUpdateStatus Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for g_Cls_SANIndication Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for g_Cls_StartSessionIndication Failed %d"},
    {"%s: GetObjectClass failed %d", "%s: NewGlobalRef method for g_Cls_DMAlertEvtInfo Failed %d"},
};

// Promotes the local reference to a global one so that the class can be used after JNI_OnLoad and
// from other threads. On failure the slot is null and no exception is pending.
bool cacheClass(JNIEnv *env, int i)
{
    static const char kFn[] = "jniappadaptor_Init";
    jclass local = env->FindClass(kClassPaths[i]);
    if (local == nullptr) {
        env->ExceptionClear();
        JLOGE(kCacheMessages[i].find, kFn, i + 1);
        return false;
    }
    g_cache.cls[i] = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (g_cache.cls[i] == nullptr) {
        JLOGE(kCacheMessages[i].global, kFn, i + 1);
        return false;
    }
    return true;
}

// Set while a thread other than the DM thread dispatches with its own environment; being
// thread-local, it cannot leak into another thread.
thread_local JNIEnv *t_dispatchEnv = nullptr;

} // namespace

// Gives null when the thread has no override and no DM thread is attached.
JNIEnv *dispatchEnv() { return t_dispatchEnv != nullptr ? t_dispatchEnv : g_pJNIEnv; }

// Returns the former override so that the caller can put it back afterwards, which keeps nested
// dispatches correct. Passing null falls back to the DM thread's environment.
JNIEnv *setDispatchEnv(JNIEnv *env)
{
    JNIEnv *saved = t_dispatchEnv;
    t_dispatchEnv = env;
    return saved;
}

// Stops at the first class or member that is missing, leaving the later cache slots unfilled. The
// constructor and field lookups sit between the two loops because they need classes from the first
// one.
int jniappadaptor_Init(JNIEnv *env)
{
    static const char kFn[] = "jniappadaptor_Init";
    JLOGI("%s: Invoked ", kFn);
    for (int i = kDMAllProfiles; i <= kCanStartReqType; ++i)
        if (!cacheClass(env, i))
            return -1;
    g_cache.downloadStatusCtor = env->GetMethodID(g_cache.cls[kDownloadStatusEvt], "<init>", "()V");
    if (g_cache.downloadStatusCtor == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Get Init Func of DownloadStatusEvt Failed %d", kFn, 12);
        return -1;
    }
    g_cache.evtId = env->GetFieldID(g_cache.cls[kJniAppAdaptor], "m_iEvtID", "I");
    if (g_cache.evtId == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Get FieldID of JniAdaptor failed", kFn);
        return -1;
    }
    g_cache.errCode = env->GetStaticFieldID(g_cache.cls[kJniAppAdaptor], "m_iErrCode", "I");
    // Unlike the lookups above, a missing m_iErrCode does not fail the initialisation; only the
    // exception is cleared, so that the FindClass calls that follow are allowed.
    if (g_cache.errCode == nullptr)
        env->ExceptionClear();
    for (int i = kFotaUpdateStatus; i <= kDMAlertEvtInfo; ++i)
        if (!cacheClass(env, i))
            return -1;
    JLOGI("%s: Init Completed", kFn);
    return 0;
}

// ---- strings ----

PLang_UChar *copyUnits(const jchar *units, jsize n)
{
    // One extra unit holds the terminator: 3 units allocate 4, which is 8 bytes. The cast comes
    // before the addition so that the sum is made in size_t and cannot overflow jsize.
    auto *out = static_cast<PLang_UChar *>(malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    if (out == nullptr)
        return nullptr;
    if (n > 0)
        memcpy(out, units, static_cast<size_t>(n) * sizeof(PLang_UChar));
    out[n] = 0;
    return out;
}

namespace {

// Reads a String field into UTF-16; 0 with *out untouched for null, -1
// when the characters cannot be had.
int readStringField(JNIEnv *env, jfieldID field, jobject obj, PLang_UChar **out, bool nullIsError)
{
    auto s = static_cast<jstring>(env->GetObjectField(obj, field));
    if (s == nullptr) {
        JLOGE("getObject Field returned NULL %d", __LINE__);
        return nullIsError ? -1 : 0;
    }
    // Counts UTF-16 units, not characters: one character outside the basic plane counts as 2,
    // which is the count copyUnits expects.
    jsize n = env->GetStringLength(s);
    const jchar *units = env->GetStringChars(s, nullptr);
    if (units == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(s);
        JLOGE("GetStringUTFChars failed %d", __LINE__);
        return -1;
    }
    PLang_UChar *copy = copyUnits(units, n);
    // The characters are given back before the reference to their string goes, and both happen
    // before the copy is tested, so a failed allocation leaks neither.
    env->ReleaseStringChars(s, units);
    env->DeleteLocalRef(s);
    if (copy == nullptr) {
        JLOGE("PLang_UString_createUString failed %d", __LINE__);
        return -1;
    }
    *out = copy;
    return 0;
}

} // namespace

// A null Java field is a success that leaves *out as it was, so the caller has to initialise it. A
// returned copy is released with free.
int jniappadaptorGetUstring(JNIEnv *env, jfieldID field, jobject obj, PLang_UChar **out)
{
    return readStringField(env, field, obj, out, false);
}

// Here a null field is an error, in contrast to jniappadaptorGetUstring. *out is written only on
// success, and its owner releases it with free.
int jniappadaptor_getString(JNIEnv *env, jfieldID field, jobject obj, char **out)
{
    auto s = static_cast<jstring>(env->GetObjectField(obj, field));
    if (s == nullptr) {
        JLOGE("getObject Field returned NULL %d", __LINE__);
        return -1;
    }
    bool failed = false;
    char *copy = utf8Of(env, s, &failed);
    env->DeleteLocalRef(s);
    if (failed) {
        JLOGE("GetStringUTFChars failed %d", __LINE__);
        return -1;
    }
    *out = copy;
    return 0;
}

// A null result has two meanings, told apart by *failed: false for a null string, true when the
// conversion failed. The text is converted from a UTF-16 copy instead of using GetStringUTFChars,
// whose modified UTF-8 encodes supplementary characters as two surrogates.
char *utf8Of(JNIEnv *env, jstring s, bool *failed)
{
    *failed = false;
    if (s == nullptr)
        return nullptr;
    jsize n = env->GetStringLength(s);
    const jchar *units = env->GetStringChars(s, nullptr);
    if (units == nullptr) {
        env->ExceptionClear();
        *failed = true;
        return nullptr;
    }
    PLang_UChar *wide = copyUnits(units, n);
    env->ReleaseStringChars(s, units);
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    // An empty string skips the converter: with n = 0 a single zeroed byte from calloc is the
    // whole result. Any other length goes through PLang_UString_getBytes, where an error code and
    // a null buffer both count as failure.
    if (wide == nullptr ||
        (n == 0 ? (bytes = static_cast<PLang_Char *>(calloc(1, 1))) == nullptr
                : PLang_UString_getBytes(wide, static_cast<uint32_t>(n), 0, &bytes, &len) != 0 || bytes == nullptr)) {
        // Either pointer may still be null here, which free accepts.
        free(wide);
        free(bytes);
        *failed = true;
        return nullptr;
    }
    free(wide);
    return reinterpret_cast<char *>(bytes);
}

// The input must end in a zero unit. Null gives null, and so does a failed allocation with its
// exception cleared, so a caller cannot tell the two apart. The result is a local reference.
jstring newJString(JNIEnv *env, const PLang_UChar *s)
{
    if (s == nullptr)
        return nullptr;
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    static_assert(sizeof(jchar) == sizeof(PLang_UChar), "UTF-16 units");
    jstring out = env->NewString(reinterpret_cast<const jchar *>(s), static_cast<jsize>(n));
    if (out == nullptr)
        env->ExceptionClear();
    return out;
}

jstring newJStringUtf8(JNIEnv *env, const char *s)
{
    if (s == nullptr)
        return nullptr;
    // Keeps an empty text distinct from null: Java receives a string of length 0, and the
    // converter is not called.
    static const PLang_UChar kEmpty[1] = {0};
    if (*s == 0)
        return newJString(env, kEmpty);
    PLang_UChar *wide = nullptr;
    uint32_t n = 0;
    if (PLang_UString_createUString(reinterpret_cast<const PLang_Char *>(s), PLANG_TO_END, &wide, &n) != 0 ||
        wide == nullptr) {
        free(wide);
        return nullptr;
    }
    jstring out = newJString(env, wide);
    free(wide);
    return out;
}

jstring jniappadaptor_getjString(const PLang_UChar *s) { return newJString(dispatchEnv(), s); }

// ---- field helpers ----

namespace {
// Yields null for a class that is not cached as well as for an unknown field. Clearing is harmless
// when nothing is pending, so both cases share one path.
jfieldID fieldOf(JNIEnv *env, jclass cls, const char *name, const char *sig)
{
    jfieldID f = cls != nullptr ? env->GetFieldID(cls, name, sig) : nullptr;
    if (f == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Native operation getFieldID failed  %d (%s)", "jniappadaptorHandleAppResp", __LINE__, name);
    }
    return f;
}
} // namespace

// The field is looked up by name on every call. The result says whether it exists; when it does
// not, the object is unchanged and no exception is pending, so the caller may carry on with other
// fields.
bool setIntField(JNIEnv *env, jclass cls, jobject obj, const char *name, jint v)
{
    jfieldID f = fieldOf(env, cls, name, "I");
    if (f != nullptr)
        env->SetIntField(obj, f, v);
    return f != nullptr;
}

bool setBoolField(JNIEnv *env, jclass cls, jobject obj, const char *name, bool v)
{
    jfieldID f = fieldOf(env, cls, name, "Z");
    if (f != nullptr)
        env->SetBooleanField(obj, f, v ? JNI_TRUE : JNI_FALSE);
    return f != nullptr;
}

// The value must already be a jlong: an unsigned 32-bit number above 2147483647 stays positive
// only if it was widened without passing through a signed int.
bool setLongField(JNIEnv *env, jclass cls, jobject obj, const char *name, jlong v)
{
    jfieldID f = fieldOf(env, cls, name, "J");
    if (f != nullptr)
        env->SetLongField(obj, f, v);
    return f != nullptr;
}

// Consumes the local reference v whether or not the field exists, so the caller must not use it
// afterwards. This allows a freshly made string to be passed directly; a null v stores null in the
// field.
bool setStringField(JNIEnv *env, jclass cls, jobject obj, const char *name, jstring v)
{
    jfieldID f = fieldOf(env, cls, name, "Ljava/lang/String;");
    if (f != nullptr)
        env->SetObjectField(obj, f, v);
    if (v != nullptr)
        env->DeleteLocalRef(v);
    return f != nullptr;
}

// The class needs a constructor without arguments. NewObject also returns null when that
// constructor throws, which is why the exception is cleared there too. The caller owns the local
// reference returned.
jobject newObjectOf(JNIEnv *env, jclass cls, const char *what)
{
    if (cls == nullptr) {
        JLOGE("%s: GetMethodID failed %d (%s not cached)", "jniappadaptorHandleAppResp", __LINE__, what);
        return nullptr;
    }
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (ctor == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: GetMethodID failed %d", "jniappadaptorHandleAppResp", __LINE__);
        return nullptr;
    }
    jobject obj = env->NewObject(cls, ctor);
    if (obj == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: NewObject failed %d", "jniappadaptorHandleAppResp", __LINE__);
        return nullptr;
    }
    JLOGI("New Object created successfully");
    return obj;
}

// For use after a call into Java: nearly all JNI functions are forbidden while an exception is
// pending. The description is printed first because clearing discards it.
void clearException(JNIEnv *env)
{
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

} // namespace jniadaptor

using namespace jniadaptor;

// ---- the DM thread ----

namespace {

// Attach, announce the outcome, run the engine, clean up, detach. A failed attach skips the engine
// but still passes through the final block, so that another thread can be created later.
void *dm_thread(void *)
{
    static const char kFn[] = "dm_thread";
    JLOGI("%s DM Thread created", kFn);
    JLOGI("DM Thread PID %d\n", static_cast<int>(getpid()));
    JavaVM *vm = android::AndroidRuntime::mJavaVM;
    JNIEnv *env = nullptr;
    // A missing VM is treated as a failed attach, so both take the same way out.
    int attached = vm != nullptr ? vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) : JNI_ERR;
    {
        std::lock_guard<std::mutex> g(g_threadLock);
        g_vm = vm;
        // The environment is published in the same locked block as g_started, so it is already
        // visible when createDMThread wakes.
        if (attached == JNI_OK)
            g_pJNIEnv = env;
        g_started = true;
    }
    // Sent after a failed attach as well, since createDMThread is waiting for the outcome and not
    // for success.
    g_startCv.notify_all();
    if (attached != JNI_OK) {
        JLOGE("%s: AttachCurrentThread() failed", kFn);
        JLOGE("%s: dm_thread returning as JVM attached failed", kFn);
    } else {
        g_MID_JniAdaptor_CallBack_DMThread =
            g_cache.cls[kJniAppAdaptor] != nullptr
                ? env->GetMethodID(g_cache.cls[kJniAppAdaptor], "jniAppAdaptorCallback", "(Ljava/lang/Object;)V")
                : nullptr;
        if (g_MID_JniAdaptor_CallBack_DMThread == nullptr)
            env->ExceptionClear();
        JLOGI("%s: Get JniAppAdaptorCB method ID reference \n", kFn);
        dm_task(nullptr);
        // Must come while the thread is still attached and before g_pJNIEnv and g_jObject are
        // cleared below.
        jniappadaptor_pluginDMThreadEnd();
        jobject adaptor;
        {
            std::lock_guard<std::mutex> g(g_threadLock);
            // The reference is taken out under the lock and deleted after it. g_threadRecorded is
            // still true at this point, so no createDMThread can install a new object in between.
            adaptor = g_jObject;
            g_jObject = nullptr;
            g_pJNIEnv = nullptr;
        }
        if (adaptor != nullptr)
            env->DeleteGlobalRef(adaptor);
        // Comes after the last JNI call, because env is invalid from here on. Android aborts the
        // process if an attached thread exits without detaching.
        if (vm->DetachCurrentThread() != JNI_OK)
            JLOGE("%s: DetachCurrentThread() failed", kFn);
    }
    {
        // From here on nobody signals this thread: its id is no longer known.
        std::lock_guard<std::mutex> g(g_threadLock);
        g_vm = nullptr;
        g_threadRecorded = false;
        g_started = false;
    }
    JLOGI("%s: DM Thread Terminated %d\n", kFn, attached);
    return nullptr;
}

} // namespace

extern "C" {

// Answers 0 when the callback method was found and -1 otherwise. It keeps only the method ID, not
// cls, which is a local reference.
JNI_NATIVE jint Java_JniAppAdaptor_classInitDMNative(JNIEnv *env, jclass cls)
{
    static const char kFn[] = "Java_JniAppAdaptor_classInitDMNative";
    JLOGI("%s: Function Invoked\n", kFn);
    JLOGI("%s: JVM retrieved\n", kFn);
    g_MID_JniAdaptor_CallBack_AppContext = env->GetMethodID(cls, "jniAppAdaptorCallback", "(Ljava/lang/Object;)V");
    if (g_MID_JniAdaptor_CallBack_AppContext == nullptr) {
        env->ExceptionClear();
        JLOGI("Get Method ID Native operation failed at line %d", __LINE__);
    } else {
        JLOGI("%s: Method ID retrieved\n", kFn);
    }
    JLOGI("JNI_OnLoad Function Returned - line %d", __LINE__);
    return g_MID_JniAdaptor_CallBack_AppContext != nullptr ? 0 : -1;
}

// Returns 0 both for a new thread and for one that already runs, and -1 when none could be
// created. A new thread is waited for until its attach has succeeded or failed, and only then is
// 10000 sent to Java.
JNI_NATIVE jint Java_JniAppAdaptor_createDMThread(JNIEnv *env, jobject, jobject adaptor)
{
    static const char kFn[] = "Java_JniAppAdaptor_createDMThread";
    JLOGI("%s Invoked \n", kFn);
    std::unique_lock<std::mutex> lock(g_threadLock);
    // A repeated call leaves here, so it neither replaces g_jObject nor sends 10000 again.
    if (g_threadRecorded) {
        JLOGE("%s DM Thread already created, hence not required to create again\n", kFn);
        return 0;
    }
    JLOGI("JNI interface invoked in Parent PID %d\n", static_cast<int>(getpid()));
    JLOGI("%s Setting jObject as Global reference in JVM\n", kFn);
    if (g_jObject != nullptr)
        env->DeleteGlobalRef(g_jObject); // left by an earlier failed creation
    // Made before pthread_create because the new thread may run at once and takes this object over
    // at its end.
    g_jObject = env->NewGlobalRef(adaptor);
    JLOGI("%s Create DM thread \n", kFn);
    // The thread is born with the engine's signals blocked (it inherits this
    // mask), so signal 57 or an event signal sent at any time after this
    // call waits for its sigwaitinfo instead of ending the process.
    sigset_t engine, saved;
    DM_Signals_fillWaitSet(&engine);
    pthread_sigmask(SIG_BLOCK, &engine, &saved);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the DM thread; it releases its own resources as it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    g_started = false;
    int rc = pthread_create(&g_thread, &attr, dm_thread, nullptr);
    pthread_attr_destroy(&attr);
    // Gives the calling Java thread its own mask back. It stands before the test of rc so that a
    // failed creation restores it too.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // pthread_create returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        JLOGE("%s: pthread_create() failed: %s", kFn, strerror(rc));
        return -1;
    }
    // The lock has been held since the check above, so the new thread cannot pass its first locked
    // block before the wait releases it. This assignment therefore always precedes the one that
    // clears the flag. Testing the flag in the wait covers a thread that ended, and reset
    // g_started, before the waiter woke.
    g_threadRecorded = true;
    // Java answers 10000 with initDMClient: the thread should be attached by
    // then, so that the answer to it (900) can reach Java.
    g_startCv.wait(lock, [] { return g_started || !g_threadRecorded; });
    // Java may call initDMClient from within the callback below, on this same thread. That takes
    // g_threadLock, which is not recursive, so holding it here would deadlock.
    lock.unlock();
    JLOGI("%s: DM Thread created.", kFn);
    // Runs on the calling Java thread and therefore passes that thread's environment, not
    // g_pJNIEnv.
    jniappadaptorHandleAppResp(env, 10000, nullptr);
    return 0;
}

// Without a recorded thread the call does nothing. The signal is sent under the lock so that the
// thread cannot end, and its id become invalid, between the test and pthread_kill.
JNI_NATIVE void Java_JniAppAdaptor_initDMClient(JNIEnv *, jobject)
{
    JLOGI("%s: Invoked, Sending DM_INIT_TASK signal", "Java_JniAppAdaptor_initDMClient");
    std::lock_guard<std::mutex> g(g_threadLock);
    if (g_threadRecorded)
        pthread_kill(g_thread, DM_SIG_INIT);
}

} // extern "C"

// ---- registration ----

extern "C" {
// These prototypes have to agree with the definitions and with the descriptors in the tables
// below; C linkage carries no parameter types, so the linker will not notice a difference.
jint Java_JniAppAdaptor_handleDeviceReady(JNIEnv *, jobject, jint, jint, jint);
jint Java_JniAppAdaptor_suspendDataSession(JNIEnv *, jobject, jint);
void Java_JniAppAdaptor_handleDeviceStartup(JNIEnv *, jobject);
jint Java_JniAppAdaptor_handleExecResp(JNIEnv *, jobject, jint, jint);
jint Java_JniAppAdaptor_handleSANIndication(JNIEnv *, jobject, jbyteArray);
jint Java_JniAppAdaptor_apnSetResp(JNIEnv *, jobject, jint);
jint Java_JniAppAdaptor_apnUnSetResp(JNIEnv *, jobject, jint);
jint Java_JniAppAdaptor_checkForFirmwareUpdate(JNIEnv *, jobject, jint);
jint Java_JniAppAdaptor_getAllPendingReq(JNIEnv *, jobject);
jint Java_JniAppAdaptor_executePendingReq(JNIEnv *, jobject, jint);
jint Java_JniAppAdaptor_abortDownload(JNIEnv *, jobject);
void Java_JniAppAdaptor_startUpdate(JNIEnv *, jobject);
jint Java_JniAppAdaptor_updateLangChange(JNIEnv *, jobject, jstring);
jint Java_JniAppAdaptor_writeProfile(JNIEnv *, jobject, jint, jobject);
void Java_JniAppAdaptor_memdump(JNIEnv *, jobject);
void Java_JniAppAdaptor_sendSanResponse(JNIEnv *, jobject, jint);
jint Java_JniAppAdaptor_handleUserAlertResponse(JNIEnv *, jobject, jobject);
jint Java_JniAppAdaptor_getAllProfiles(JNIEnv *, jobject);
void Java_JniAppAdaptor_handleConfigResponse(JNIEnv *, jobject, jint, jobject);
void Java_JniAppAdaptor_handleExecResponse(JNIEnv *, jobject, jint, jobject);
}

namespace {

const char kAdaptorClass[] = "com/quenor/android/dmclient/jniadaptor/JniAppAdaptor";

// The cast to void * removes all type checking, so descriptor and function must be matched by
// hand: "(II)I" needs two jint parameters after the environment and object, and a jint result.
#define NATIVE(name, sig, fn) {const_cast<char *>(name), const_cast<char *>(sig), reinterpret_cast<void *>(fn)}
// The first column is the name Java declares and may differ from the C++ one: handleDeviceStartUp
// is served by Java_JniAppAdaptor_handleDeviceStartup.
const JNINativeMethod kTable1[] = {
    NATIVE("createDMThread", "(Lcom/quenor/android/dmclient/jniadaptor/JniAppAdaptor;)I",
           Java_JniAppAdaptor_createDMThread),
    NATIVE("classInitDMNative", "()I", Java_JniAppAdaptor_classInitDMNative),
    NATIVE("handleDeviceReady", "(III)I", Java_JniAppAdaptor_handleDeviceReady),
    NATIVE("suspendDataSession", "(I)I", Java_JniAppAdaptor_suspendDataSession),
    NATIVE("initDMClient", "()V", Java_JniAppAdaptor_initDMClient),
    NATIVE("handleDeviceStartUp", "()V", Java_JniAppAdaptor_handleDeviceStartup),
    NATIVE("handleExecResp", "(II)I", Java_JniAppAdaptor_handleExecResp),
    NATIVE("handleSANIndication", "([B)I", Java_JniAppAdaptor_handleSANIndication),
    NATIVE("apnSetResp", "(I)I", Java_JniAppAdaptor_apnSetResp),
    NATIVE("apnUnSetResp", "(I)I", Java_JniAppAdaptor_apnUnSetResp),
    NATIVE("checkForFirmwareUpdate", "(I)I", Java_JniAppAdaptor_checkForFirmwareUpdate),
    NATIVE("getAllPendingReq", "()I", Java_JniAppAdaptor_getAllPendingReq),
    NATIVE("executePendingReq", "(I)I", Java_JniAppAdaptor_executePendingReq),
    NATIVE("abortDownload", "()I", Java_JniAppAdaptor_abortDownload),
    NATIVE("startUpdate", "()V", Java_JniAppAdaptor_startUpdate),
    NATIVE("updateLangChange", "(Ljava/lang/String;)I", Java_JniAppAdaptor_updateLangChange),
    NATIVE("writeProfile", "(ILcom/quenor/profilemanager/dm/EditedProfileInfo;)I", Java_JniAppAdaptor_writeProfile),
    NATIVE("memdump", "()V", Java_JniAppAdaptor_memdump),
    NATIVE("sendSanResponse", "(I)V", Java_JniAppAdaptor_sendSanResponse),
    NATIVE("handleUserAlertResponse", "(Lcom/quenor/android/dmclient/dmdataclass/DMAlertResEvt;)I",
           Java_JniAppAdaptor_handleUserAlertResponse),
    NATIVE("getAllProfiles", "()I", Java_JniAppAdaptor_getAllProfiles),
};
// Bound to the same Java class as kTable1, but registered on its own after
// jniappadaptor_PluginInit.
const JNINativeMethod kTable2[] = {
    NATIVE("handleConfigResponse", "(ILcom/quenor/android/dmclient/dmdataclass/DMPluginParam;)V",
           Java_JniAppAdaptor_handleConfigResponse),
    NATIVE("handleExecResponse", "(ILcom/quenor/android/dmclient/dmdataclass/DMPluginExecResponse;)V",
           Java_JniAppAdaptor_handleExecResponse),
};
#undef NATIVE

} // namespace

namespace jniadaptor {

// The count is computed from the table's size, so a new row needs no other change here. A negative
// result makes JNI_OnLoad fail.
int register_com_quenor_android_dmclient_jniadaptor_JniAppAdaptor(JNIEnv *env)
{
    return android::AndroidRuntime::registerNativeMethods(env, kAdaptorClass, kTable1,
                                                          static_cast<int>(sizeof kTable1 / sizeof kTable1[0]));
}

int register_com_quenor_android_dmclient_plugin_JniAppAdaptor(JNIEnv *env)
{
    PLOGI("INFO: Register JNI method for Plugin Config, Invoked \n");
    return android::AndroidRuntime::registerNativeMethods(env, kAdaptorClass, kTable2,
                                                          static_cast<int>(sizeof kTable2 / sizeof kTable2[0]));
}

} // namespace jniadaptor

// Returning -1 makes the VM refuse the library, so loading it throws in Java. Success must return
// a JNI version the VM supports, here the one GetEnv was asked for.
extern "C" JNI_NATIVE jint JNI_OnLoad(JavaVM *vm, void *)
{
    JLOGI("INFO: GetEnv before \n");
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
        JLOGI("ERROR: GetEnv failed\n");
        return -1;
    }
    // dm_thread reads the VM from here to attach itself, so it has to be stored before Java can
    // call createDMThread.
    android::AndroidRuntime::mJavaVM = vm;
    // The classes are cached here because FindClass then uses the loader of the class that loads
    // the library; on a natively created thread it would see only the system's classes. The result
    // is not tested, so loading goes on with slots empty, and users of the cache have to check for
    // null.
    jniappadaptor_Init(env);
    if (register_com_quenor_android_dmclient_jniadaptor_JniAppAdaptor(env) < 0) {
        JLOGI("ERROR: DM JNIAdaptor native registration failed\n");
        return -1;
    }
    JLOGI("jniappadaptor_PluginInit Invoked\n");
    jniappadaptor_PluginInit(env);
    JLOGI("Register Plugin Invoked\n");
    if (register_com_quenor_android_dmclient_plugin_JniAppAdaptor(env) < 0) {
        JLOGI("ERROR: DM JNIAdaptor native registration failed\n");
        return -1;
    }
    JLOGI("INFO: Register Native func SuC\n");
    return JNI_VERSION_1_4;
}
