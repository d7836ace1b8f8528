// Plug-in requests to Java and their answers. One request waits at a time;
// an answer reaches the plug-in only while its request still waits for it,
// and a request Java leaves unanswered gets the failure answer when its
// timer runs out, so a silent or late Java side can neither stall the engine
// nor write into a plug-in that has moved on. An exec request is ended by
// whichever comes first: Java's acceptance (a parameter answer with the
// exec's event id) or the operation's result (handleExecResponse), which
// the plug-in then hears as the status of its one parameter; a result that
// follows an acceptance still goes out as the generic alert.
#include "JniInternal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "DMClientAdaptor.h"
#include "DM_PSvc_Rex_Timer.h"
#include "JniAppAdaptor.h"
#include "PLang_Status.h"
#include "PPMS_Framework.h"

using namespace jniadaptor;

namespace {

// Filled by jniappadaptor_PluginInit. The classes are held as global references, so they outlast
// the native call that found them and keep their classes loaded, which is what keeps the method
// and field ids beside them valid.
struct PluginCache {
    jclass execParamInfo;
    jmethodID execParamInfoCtor;
    jclass execResponse;
    jfieldID execLocUri, execCorrelator, execData, execParamId;
    jclass configParam;
    jmethodID configParamCtor;
    jfieldID paramCount, paramInfoArray;
    jclass paramInfo;
    jmethodID paramInfoCtor;
    jfieldID paramValue, profileName, paramId, respStatus;
};
// Written at load, read-only afterwards.
PluginCache g_plugin;

// The request waiting for Java. Guards g_pending and g_serial: the DM thread
// installs a request and times it out, an answering native (any Java
// thread, or the DM thread inside the callback) claims it. Never held while
// Java or the plug-in adaptor is called.
std::mutex g_pluginLock;
// Owns its two strings and the weak reference but has no destructor, and a copy duplicates only
// the pointers. Whoever takes a Pending out with claim must therefore finish with dropRequestRef
// exactly once, after handing on or nulling any string that now belongs elsewhere.
struct Pending {
    bool waiting = false;
    bool exec = false;
    uint32_t serial = 0;
    uint32_t eventId = 0;
    void *pluginReference = nullptr;
    jweak request = nullptr;          // the DMPluginParam handed to Java
    PLang_UChar *correlator = nullptr; // exec: what the answer must name
    PLang_UChar *locUri = nullptr;
    std::vector<uint32_t> paramIds;   // for the failure answer
};
Pending g_pending;
// Raised by one for each request, so a timer can tell its own request from a later one. If request
// 5 is answered and request 6 installed, the timer of 5 finds serial 6 and leaves it alone.
uint32_t g_serial = 0;
// Correlators of the exec requests Java accepted whose result has not come
// yet, oldest first; guarded by g_pluginLock. Kept few: a result that never
// comes must not make the list grow.
std::vector<PLang_UChar *> g_accepted;
// When the ninth correlator arrives the oldest is freed, and a result that then names it is
// dropped as unknown.
constexpr size_t kMaxAccepted = 8;
// Read when a request starts its timer, so a change affects later requests and not timers already
// running.
uint32_t g_timeoutMs = 60000; // DM thread

// The handback of one answer timer. It carries the serial and not a pointer to the request,
// because the request may be answered or replaced long before the timer fires.
struct AnswerTimer {
    uint32_t serial;
    DM_PSvc_Rex_Timer_Timer *timer;
    AnswerTimer *next;
};

// Every answer timer not yet expired, so that the end of the DM thread can
// free what the timer service will never hand back. DM thread only.
AnswerTimer *g_answerTimers = nullptr;

// Unlinks the record without freeing it. The walk goes over the links themselves, so removing the
// head needs no special case, and a record that is not in the list changes nothing.
void forgetAnswerTimer(AnswerTimer *t)
{
    for (AnswerTimer **at = &g_answerTimers; *at != nullptr; at = &(*at)->next) {
        if (*at == t) {
            *at = t->next;
            return;
        }
    }
}

// Copies a zero-terminated string of PLang_UChar units, terminator included. The result belongs to
// the caller and is released with free; it is null for null input and also when memory runs out.
PLang_UChar *dupUnits(const PLang_UChar *s)
{
    if (s == nullptr)
        return nullptr;
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    if (out != nullptr)
        memcpy(out, s, (n + 1) * sizeof(PLang_UChar));
    return out;
}

bool sameText(const PLang_UChar *a, const PLang_UChar *b)
{
    // Two null strings count as equal, and a null never equals a real string, not even an empty
    // one.
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    // The loop stops at the first difference or at the end of a, so this last comparison decides.
    // For "ab" and "abc" it compares the terminator with 'c' and gives false.
    return *a == *b;
}

// Takes the waiting request out (the lock held); the caller answers it.
Pending claim()
{
    Pending out = std::move(g_pending);
    // The move empties only the vector; the flags and raw pointers are merely copied. Without this
    // reset the request would still look like it is waiting, and its strings would have two
    // owners.
    g_pending = Pending();
    return out;
}

// Releases what a claimed request still owns. It also works on a default Pending and on one whose
// strings were handed on and nulled, since free accepts null. Without an env the weak reference
// cannot be deleted and only the pointer is cleared.
void dropRequestRef(JNIEnv *env, Pending &p)
{
    if (p.request != nullptr && env != nullptr)
        env->DeleteWeakGlobalRef(p.request);
    p.request = nullptr;
    free(p.correlator);
    free(p.locUri);
    p.correlator = p.locUri = nullptr;
}

PLang_UChar *ascii(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(malloc((n + 1) * sizeof(PLang_UChar)));
    // Running up to and including n copies the terminator. The cast to unsigned char keeps bytes
    // above 127 from being sign-extended in the wider unit.
    if (out != nullptr)
        for (size_t i = 0; i <= n; ++i)
            out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// Every parameter of the request answered with one status, no value.
void answerAll(const Pending &p, uint32_t status)
{
    // Both vectors get their final size before any address is taken, so the pointers in slots stay
    // valid through the call. They are locals, which means the adaptor may use the records only
    // until it returns.
    std::vector<PDS_PluginParamInfo> records(p.paramIds.size());
    std::vector<PDS_PluginParamInfo *> slots(p.paramIds.size());
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = PDS_PluginParamInfo{p.paramIds[i], nullptr, nullptr, status};
        slots[i] = &records[i];
    }
    // A request without parameters passes an explicit null with count 0, because data() of an
    // empty vector need not be null.
    PDS_pluginAdaptor_handleResponse(p.pluginReference, slots.empty() ? nullptr : slots.data(),
                                     static_cast<uint32_t>(slots.size()), p.eventId);
}

// The plug-in's failure answer to a request Java did not answer in time
// (or that a newer request replaced); an exec's also goes to the server.
void answerFailure(Pending &p)
{
    PLOGE("plug-in request %u (event %u) unanswered: failure answer", p.serial, p.eventId);
    answerAll(p, JNIAPPADAPTOR_PLUGIN_TIMEOUT_STATUS);
    if (p.exec) {
        auto *alert = static_cast<PDS_DM_PLUGIN_GENERICALERT_S *>(calloc(1, sizeof(PDS_DM_PLUGIN_GENERICALERT_S)));
        if (alert != nullptr) {
            alert->sourceURI = p.locUri;
            alert->correlator = p.correlator;
            // The strings now belong to the alert and are freed with it below. Leaving them in p
            // would have dropRequestRef free them a second time. If the alert could not be
            // allocated they stay in p and are freed there.
            p.locUri = p.correlator = nullptr;
            alert->resultCode = ascii("500");
            PDS_pluginAdaptor_writeGenericAlert(alert);
            free(alert->sourceURI);
            free(alert->alertType);
            free(alert->correlator);
            free(alert->resultCode);
            free(alert);
        }
    }
}

// The status an operation's result code gives its exec request: the code
// itself when it is a number, else the failure status.
uint32_t resultStatus(const PLang_UChar *code)
{
    uint32_t v = 0;
    size_t n = 0;
    // At most nine digits are taken, so the value stays below 1000000000 and cannot overflow 32
    // bits.
    for (; code != nullptr && code[n] >= '0' && code[n] <= '9' && n < 9; ++n)
        v = v * 10 + (code[n] - '0');
    // The whole string must have been digits. "200" gives 200, while an empty string, "20x" or a
    // ten-digit number gives the failure status, the last because a digit still stands where the
    // terminator should be.
    return n > 0 && code[n] == 0 ? v : JNIAPPADAPTOR_PLUGIN_TIMEOUT_STATUS;
}

// Remembers an accepted exec's correlator (the lock held), taking it over.
void rememberAccepted(PLang_UChar *correlator)
{
    // Room is made before the insertion, so the list never exceeds kMaxAccepted entries.
    if (g_accepted.size() == kMaxAccepted) {
        free(g_accepted.front());
        g_accepted.erase(g_accepted.begin());
    }
    g_accepted.push_back(correlator);
}

// Forgets an accepted exec whose result has come (the lock held).
bool takeAccepted(const PLang_UChar *correlator)
{
    // The search starts at the oldest entry and removes a single match, so if two accepted
    // requests share a correlator each result uses up one of them.
    for (auto it = g_accepted.begin(); it != g_accepted.end(); ++it) {
        if (sameText(*it, correlator)) {
            free(*it);
            g_accepted.erase(it);
            return true;
        }
    }
    return false;
}

// Runs for every timer that expires, also when its request was answered long ago, since an answer
// does not cancel the timer. The request is failed only if it is still waiting under the same
// serial; the timer record is released in either case.
DM_Status onAnswerTimeout(void *handback)
{
    auto *t = static_cast<AnswerTimer *>(handback);
    Pending p;
    bool expired = false;
    {
        std::lock_guard<std::mutex> g(g_pluginLock);
        if (g_pending.waiting && g_pending.serial == t->serial) {
            p = claim();
            expired = true;
        }
    }
    // The answer goes out after the lock is released, because answerFailure calls the plug-in
    // adaptor. From the claim onwards a late Java answer finds nothing waiting, so the plug-in
    // cannot hear both.
    if (expired) {
        answerFailure(p);
        dropRequestRef(g_pJNIEnv, p);
    }
    // The service is done with a timer whose callback runs.
    forgetAnswerTimer(t);
    free(t->timer);
    free(t);
    return PLANG_OK;
}

// Installs the request that is about to go to Java; an older one still
// waiting gets its failure answer first (one request waits at a time).
void beginRequest(JNIEnv *env, uint32_t eventId, void *ref, bool exec, jobject request,
                  const PDS_PluginExecReq *execReq, const PDS_PluginReqData *paramReq)
{
    Pending old;
    bool replaced = false;
    uint32_t serial;
    {
        std::lock_guard<std::mutex> g(g_pluginLock);
        if (g_pending.waiting) {
            old = claim();
            replaced = true;
        }
        serial = ++g_serial;
        g_pending.waiting = true;
        g_pending.exec = exec;
        g_pending.serial = serial;
        g_pending.eventId = eventId;
        g_pending.pluginReference = ref;
        // A weak reference lets Java drop the parameter object while the request waits. An answer
        // must be that very object, so once it has been collected no answer can match and the
        // timer ends the request.
        g_pending.request = request != nullptr ? env->NewWeakGlobalRef(request) : nullptr;
        if (execReq != nullptr) {
            g_pending.correlator = dupUnits(execReq->pusCorrelator);
            g_pending.locUri = dupUnits(execReq->pusLocURI);
            g_pending.paramIds.push_back(execReq->eParameterID);
        }
        // A null record still takes a place, with id 0, so the failure answer has as many entries
        // as the request had parameters.
        if (paramReq != nullptr)
            for (uint32_t i = 0; i < paramReq->count; ++i)
                g_pending.paramIds.push_back(paramReq->params[i] != nullptr ? paramReq->params[i]->uiParameterID : 0);
    }
    // The old request's timer is left running; when it fires it finds another serial and only
    // cleans up after itself.
    if (replaced) {
        answerFailure(old);
        dropRequestRef(env, old);
    }
    // Starting from failure makes a missing timer service, a failed allocation and a refused timer
    // end in the same branch below.
    DM_Status st = PLANG_FAILURE;
    DM_PSvc_Rex_Timer_TimerSvc *svc = nullptr;
    PPMS_IPluginContext_getTimerSvc(nullptr, reinterpret_cast<void **>(&svc));
    auto *t = static_cast<AnswerTimer *>(calloc(1, sizeof(AnswerTimer)));
    if (svc != nullptr && t != nullptr) {
        t->serial = serial;
        st = DM_PSvc_Rex_Timer_TimerSvc_setRelTimer(svc, onAnswerTimeout, t, g_timeoutMs, DM_TIMER_ONESHOT,
                                                    &t->timer);
    }
    // Without a timer the request still goes to Java, but then only an answer or the next request
    // can end it.
    if (st != PLANG_OK) {
        free(t);
        PLOGE("no answer timer for plug-in request %u", serial);
    } else {
        t->next = g_answerTimers;
        g_answerTimers = t;
    }
}

// The four groups of event ids do not overlap and together cover 200 to 231: these, the exec and
// value events below, and 227 to 231, which are sent on without data. The group also decides how
// the data pointer is read and released, so a new id must be put in the group that matches its
// data.
bool isParamEvent(uint32_t id)
{
    return (id >= 200 && id <= 207) || id == 211 || id == 215 || (id >= 216 && id <= 226);
}
bool isExecEvent(uint32_t id) { return id == 208 || id == 212; }
bool isValueEvent(uint32_t id) { return id == 209 || id == 210 || id == 213 || id == 214; }

// The event id is not passed here; it was stored in g_jObject's field beforehand. An exception
// thrown by the callback is cleared, since most JNI calls are not allowed while one is pending.
void callJava(JNIEnv *env, jobject obj)
{
    env->CallVoidMethod(g_jObject, g_MID_JniAdaptor_CallBack_DMThread, obj);
    clearException(env);
}

jobject reqObj(JNIEnv *env, const PDS_PluginParamInfo *p)
{
    if (p == nullptr) {
        PLOGE("pstConfigParam is Null");
        return nullptr;
    }
    jobject o = env->NewObject(g_plugin.paramInfo, g_plugin.paramInfoCtor);
    if (o == nullptr) {
        env->ExceptionClear();
        PLOGE("%s: NewObject failed %d", "jniappadaptor_ReqObj", __LINE__);
        return nullptr;
    }
    if (p->pszParamValue != nullptr) {
        jstring s = newJStringUtf8(env, p->pszParamValue);
        env->SetObjectField(o, g_plugin.paramValue, s);
        // Local references otherwise live until control returns to Java, so a request with many
        // parameters would pile them up.
        if (s != nullptr)
            env->DeleteLocalRef(s);
    }
    if (p->pszProfileName != nullptr) {
        jstring s = newJStringUtf8(env, p->pszProfileName);
        env->SetObjectField(o, g_plugin.profileName, s);
        if (s != nullptr)
            env->DeleteLocalRef(s);
    }
    env->SetIntField(o, g_plugin.paramId, static_cast<jint>(p->uiParameterID));
    env->SetIntField(o, g_plugin.respStatus, static_cast<jint>(p->uiResponseStatusCode));
    return o;
}

// Gives a local reference the caller must delete, or null. It is all or nothing: a single record
// that is null or cannot be converted discards the whole array, so Java never sees an array with
// gaps. A count of zero gives an empty array and not null.
jobjectArray reqArrObj(JNIEnv *env, PDS_PluginParamInfo **records, int count)
{
    static const char kFn[] = "jniappadaptor_ReqArrObj";
    if (records == nullptr && count > 0) {
        PLOGE("%s: Input Arg NULL %d", kFn, __LINE__);
        return nullptr;
    }
    jsize n = count > 0 ? count : 0;
    jobjectArray arr = env->NewObjectArray(n, g_plugin.paramInfo, nullptr);
    if (arr == nullptr) {
        env->ExceptionClear();
        PLOGE("%s: NewObject failed %d", kFn, __LINE__);
        return nullptr;
    }
    for (jsize i = 0; i < n; ++i) {
        jobject o = reqObj(env, records[i]);
        if (o == nullptr) {
            PLOGE("%s: jniappadaptor_ReqObj return NULL %d", kFn, __LINE__);
            env->DeleteLocalRef(arr);
            return nullptr;
        }
        env->SetObjectArrayElement(arr, i, o);
        PLOGI("SetObjectArrayElement invoked and array element set");
        env->DeleteLocalRef(o);
    }
    return arr;
}

void paramRequest(JNIEnv *env, uint32_t id, PDS_PluginReqData *req)
{
    PLOGI("Get MO data");
    if (req == nullptr) {
        PLOGE("pstDMPluginReqdata is null");
        return;
    }
    // respStatus is the last id that jniappadaptor_PluginInit looks up, and it stops at the first
    // failure, so a non-null respStatus shows that the whole cache was filled.
    jobject o = g_plugin.configParam != nullptr && g_plugin.paramInfoArray != nullptr && g_plugin.respStatus != nullptr
                    ? env->NewObject(g_plugin.configParam, g_plugin.configParamCtor)
                    : nullptr;
    if (o == nullptr) {
        env->ExceptionClear();
        PLOGE("%s: NewObject failed %d", "jniappadaptorHandlePluginRequest", __LINE__);
        free(req);
        return;
    }
    env->SetIntField(o, g_plugin.paramCount, static_cast<jint>(req->count));
    PLOGI("Param count is set to : %d ", static_cast<int>(req->count));
    jobjectArray arr = reqArrObj(env, req->params, static_cast<int>(req->count));
    if (arr == nullptr) {
        PLOGE("%s: Array Object failed %d", "jniappadaptorHandlePluginRequest", __LINE__);
        env->DeleteLocalRef(o);
        free(req);
        return;
    }
    env->SetObjectField(o, g_plugin.paramInfoArray, arr);
    // Installed before the callback, because Java may answer from inside it; an answer that came
    // before the request was waiting would be dropped.
    beginRequest(env, id, req->pluginReference, false, o, nullptr, req);
    callJava(env, o);
    env->DeleteLocalRef(o);
    env->DeleteLocalRef(arr);
    free(req);
}

// An exec request holds three separately allocated strings, unlike a parameter request, which is
// released with one free. The request itself must not be null.
void freeExecReq(PDS_PluginExecReq *req)
{
    free(req->pusCorrelator);
    free(req->pusLocURI);
    free(req->pszEvtData);
    free(req);
}

void execRequest(JNIEnv *env, uint32_t id, PDS_PluginExecReq *req)
{
    if (req == nullptr)
        return;
    PLOGI("Exec MO data");
    // execParamId is the last of the exec ids to be looked up, so the two checks cover all that is
    // used here, even if a later lookup for parameter requests failed.
    jobject o = g_plugin.execParamInfo != nullptr && g_plugin.execParamId != nullptr
                    ? env->NewObject(g_plugin.execParamInfo, g_plugin.execParamInfoCtor)
                    : nullptr;
    if (o == nullptr) {
        env->ExceptionClear();
        PLOGE("%s: NewObject failed %d", "jniappadaptorHandlePluginRequest", __LINE__);
        freeExecReq(req);
        return;
    }
    jstring uri = newJString(env, req->pusLocURI);
    jstring corr = newJString(env, req->pusCorrelator);
    jstring data = nullptr;
    if (req->pszEvtData != nullptr)
        data = newJStringUtf8(env, req->pszEvtData);
    else
        PLOGI("pstDMPluginReq->pszEvtData is null");
    env->SetObjectField(o, g_plugin.execLocUri, uri);
    env->SetObjectField(o, g_plugin.execCorrelator, corr);
    env->SetObjectField(o, g_plugin.execData, data);
    env->SetIntField(o, g_plugin.execParamId, static_cast<jint>(req->eParameterID));
    // No Java object is recorded for an exec request. Its acceptance is matched by event id and
    // its result by correlator, and both are copied here before freeExecReq runs.
    beginRequest(env, id, req->pluginReference, true, nullptr, req, nullptr);
    callJava(env, o);
    for (jobject r : {static_cast<jobject>(uri), static_cast<jobject>(corr), static_cast<jobject>(data), o})
        if (r != nullptr)
            env->DeleteLocalRef(r);
    freeExecReq(req);
}

// Here data is not a pointer but the number itself, passed to Java as an Integer, so it must never
// be freed or read through. No request is installed and no timer started, as no answer is awaited.
void valueRequest(JNIEnv *env, void *data)
{
    PLOGI("Start/Cancel request received");
    jclass integer = env->FindClass("java/lang/Integer");
    jmethodID ctor = integer != nullptr ? env->GetMethodID(integer, "<init>", "(I)V") : nullptr;
    jobject o = ctor != nullptr ? env->NewObject(integer, ctor, static_cast<jint>(reinterpret_cast<uintptr_t>(data)))
                                : nullptr;
    if (o == nullptr) {
        env->ExceptionClear();
        PLOGE("%s: NewObject failed %d", "jniappadaptorHandlePluginRequest", __LINE__);
    } else {
        callJava(env, o);
        env->DeleteLocalRef(o);
    }
    if (integer != nullptr)
        env->DeleteLocalRef(integer);
}

// Fills one record from an answer element; false when its value cannot
// be read.
void resObj(JNIEnv *env, jobject element, PDS_PluginParamInfo *record)
{
    record->uiParameterID = static_cast<uint32_t>(env->GetIntField(element, g_plugin.paramId));
    auto value = static_cast<jstring>(env->GetObjectField(element, g_plugin.paramValue));
    // A missing value is logged but is not a failure: the value stays null and the status Java set
    // is still taken over below.
    if (value == nullptr) {
        PLOGE("getObject Field returned NULL %d", __LINE__);
    } else {
        bool failed = false;
        record->pszParamValue = utf8Of(env, value, &failed);
        env->DeleteLocalRef(value);
        if (failed) {
            PLOGE("GetStringUTFChars failed %d", __LINE__);
            // A value that cannot be converted turns this one parameter into a failure, whatever
            // status Java gave it; the other parameters keep theirs.
            record->uiResponseStatusCode = 500;
            return;
        }
    }
    record->uiResponseStatusCode = static_cast<uint32_t>(env->GetIntField(element, g_plugin.respStatus));
}

} // namespace

namespace jniadaptor {

int jniappadaptor_PluginInit(JNIEnv *env)
{
    static const char kFn[] = "jniappadaptor_PluginInit";
    auto findClass = [&](const char *path, jclass *out, const char *findMsg, const char *globalMsg) {
        jclass local = env->FindClass(path);
        if (local == nullptr) {
            env->ExceptionClear();
            PLOGE(findMsg, kFn, __LINE__);
            return false;
        }
        *out = static_cast<jclass>(env->NewGlobalRef(local));
        // The global reference alone keeps the class, so the local one can go whether or not
        // NewGlobalRef succeeded.
        env->DeleteLocalRef(local);
        if (*out == nullptr)
            PLOGE(globalMsg, kFn, __LINE__);
        return *out != nullptr;
    };
    auto ctor = [&](jclass c, jmethodID *out, const char *msg) {
        *out = env->GetMethodID(c, "<init>", "()V");
        if (*out == nullptr) {
            env->ExceptionClear();
            PLOGE(msg, kFn, __LINE__);
        }
        return *out != nullptr;
    };
    auto field = [&](jclass c, const char *name, const char *sig, jfieldID *out, const char *msg) {
        *out = env->GetFieldID(c, name, sig);
        if (*out == nullptr) {
            env->ExceptionClear();
            PLOGE(msg, kFn);
        }
        return *out != nullptr;
    };
    const char *S = "Ljava/lang/String;";
    PluginCache &c = g_plugin;
    // The order matters. Each && runs its right side only after the left succeeded, so a class is
    // in the cache before its constructor and fields are looked up, and the first failure leaves
    // the later entries null. The request functions rely on this when they test only the last
    // entry they need.
    bool ok =
        findClass("com/quenor/android/dmclient/dmdataclass/DMPluginExecParamInfo", &c.execParamInfo,
                  "%s: Find Class DMPluginExecParamInfo Failed %d", "%s: NewGlobalRef method g_cls_ExecParamInfo Failed %d") &&
        ctor(c.execParamInfo, &c.execParamInfoCtor, "%s: Get Init Func of g_MID_ExecParamInfo_Constructor Failed %d") &&
        findClass("com/quenor/android/dmclient/dmdataclass/DMPluginExecResponse", &c.execResponse,
                  "%s: GetObjectClass failed %d", "%s: NewGlobalRef method for g_cls_ExecResponse Failed %d") &&
        field(c.execParamInfo, "m_sLocURI", S, &c.execLocUri, "%s: Get FieldID of g_FID_Exec_LocURI failed") &&
        field(c.execParamInfo, "m_sCorrelator", S, &c.execCorrelator, "%s: Get FieldID of g_FID_Exec_Correlator failed") &&
        field(c.execParamInfo, "m_sProvisionData", S, &c.execData, "%s: Get FieldID of g_FID_Exec_Data failed") &&
        field(c.execParamInfo, "mIParamID", "I", &c.execParamId, "%s: Get FieldID of g_FID_Exec_ParamId failed") &&
        findClass("com/quenor/android/dmclient/dmdataclass/DMPluginParam", &c.configParam,
                  "%s: Find Class DMPluginParam Failed %d", "%s: NewGlobalRef method g_cls_ConfigParam Failed %d") &&
        ctor(c.configParam, &c.configParamCtor, "%s: Get Init Func of g_MID_ConfigParam_Constructor Failed %d") &&
        field(c.configParam, "m_iParamCount", "I", &c.paramCount, "%s: Get FieldID of g_FID_Config_Param_ParamCount failed") &&
        field(c.configParam, "m_objParamInfo", "[Lcom/quenor/android/dmclient/dmdataclass/DMPluginParamInfo;",
              &c.paramInfoArray, "%s: Get FieldID of g_FID_Config_Param_info_Array failed") &&
        findClass("com/quenor/android/dmclient/dmdataclass/DMPluginParamInfo", &c.paramInfo,
                  "%s: Find Class DMPluginParamInfo Failed %d", "%s: NewGlobalRef method DMPluginParamInfo Failed %d") &&
        ctor(c.paramInfo, &c.paramInfoCtor, "%s: Get Init Func of g_MID_ConfigParamInfo_Constructor Failed %d") &&
        field(c.paramInfo, "mSParamValue", S, &c.paramValue, "%s: Get FieldID of g_FID_Config_ParamValue failed") &&
        field(c.paramInfo, "mSProfileName", S, &c.profileName, "%s: Get FieldID of g_FID_Config_ProfileName failed") &&
        field(c.paramInfo, "mIParamID", "I", &c.paramId, "%s: Get FieldID of g_FID_Config_ParamId failed") &&
        field(c.paramInfo, "mIResponseStatusCode", "I", &c.respStatus, "%s: Get FieldID of g_FID_Config_RespStatus failed");
    if (!ok)
        return -1;
    PLOGI("%s: Init Completed", kFn);
    return 0;
}

// The server's stop took the timer service and its timers along; the
// records of the timers that never expired go here.
void jniappadaptor_pluginDMThreadEnd()
{
    // The next link is read before the record is freed. Call this only once the timer service has
    // stopped, since a timer firing later would hand onAnswerTimeout a freed record.
    while (g_answerTimers != nullptr) {
        AnswerTimer *t = g_answerTimers;
        g_answerTimers = t->next;
        free(t);
    }
}

} // namespace jniadaptor

extern "C" {

// Zero does not mean an immediate or endless wait; it restores the default of 60000 milliseconds.
void jniappadaptor_setPluginAnswerTimeoutMs(uint32_t milliseconds) { g_timeoutMs = milliseconds != 0 ? milliseconds : 60000; }

// Takes over data whatever happens: it is freed according to the event's group after the callback,
// or at once when Java cannot be reached. For value events it is a plain number and nothing is
// freed.
void jniappadaptorHandlePluginRequest(uint32_t id, void *data)
{
    JNIEnv *env = g_pJNIEnv;
    if (env == nullptr || g_jObject == nullptr || g_MID_JniAdaptor_CallBack_DMThread == nullptr ||
        g_cache.evtId == nullptr) {
        PLOGE("penvJNI is NULL");
        if (isParamEvent(id))
            free(data);
        else if (isExecEvent(id) && data != nullptr)
            freeExecReq(static_cast<PDS_PluginExecReq *>(data));
        return;
    }
    // Set before any callback, because the callback receives only the data object and this field
    // is where the event id is handed over.
    env->SetIntField(g_jObject, g_cache.evtId, static_cast<jint>(id));
    PLOGI("iEvtType = %d ", static_cast<int>(id));
    if (isParamEvent(id))
        paramRequest(env, id, static_cast<PDS_PluginReqData *>(data));
    else if (isExecEvent(id))
        execRequest(env, id, static_cast<PDS_PluginExecReq *>(data));
    else if (isValueEvent(id))
        valueRequest(env, data);
    else if (id >= 227 && id <= 231)
        callJava(env, nullptr);
    else
        PLOGI("Defualt Hit in iEvtType Switch in jniappadaptorHandlePluginRequest");
}

// Frees the records, their strings and the array. Null entries are skipped, so an array that was
// only partly filled can be passed with its full count.
void Java_JniAppAdaptor_destroyResponseCmd(PDS_PluginParamInfo **records, uint32_t count)
{
    if (records == nullptr)
        return;
    for (uint32_t i = count; i-- > 0;) {
        if (records[i] == nullptr)
            continue;
        free(records[i]->pszParamValue);
        free(records[i]->pszProfileName);
        free(records[i]);
    }
    free(records);
}

// Strings that were never set are null from calloc, so a partly filled alert can be released here
// too.
void Java_JniAppAdaptor_destroyGenericAlert(PDS_DM_PLUGIN_GENERICALERT_S *alert)
{
    if (alert == nullptr)
        return;
    free(alert->sourceURI);
    free(alert->alertType);
    free(alert->correlator);
    free(alert->resultCode);
    free(alert);
}

// Takes Java's answer to a parameter request or its acceptance of an exec request. The answer is
// first copied into native records, then the waiting request is claimed under the lock, and only
// the thread that claimed it calls the adaptor. The records are freed here in both outcomes, so
// the adaptor does not own them.
JNI_NATIVE void Java_JniAppAdaptor_handleConfigResponse(JNIEnv *env, jobject, jint event, jobject answer)
{
    static const char kFn[] = "Java_JniAppAdaptor_handleConfigResponse";
    PLOGI("Response : Java_JniAppAdaptor_handleConfigResponse");
    if (answer == nullptr || g_plugin.paramInfoArray == nullptr || g_plugin.respStatus == nullptr) {
        PLOGE("%s: GetObjectClass failed %d", kFn, __LINE__);
        return;
    }
    jclass cls = env->GetObjectClass(answer);
    jfieldID countField = env->GetFieldID(cls, "m_iParamCount", "I");
    env->DeleteLocalRef(cls);
    jint n = 0;
    if (countField == nullptr) {
        env->ExceptionClear();
        PLOGE("%s, Native operation getFieldID failed  %d", kFn, __LINE__);
    } else {
        n = env->GetIntField(answer, countField);
    }
    auto array = static_cast<jobjectArray>(env->GetObjectField(answer, g_plugin.paramInfoArray));
    jsize have = array != nullptr ? env->GetArrayLength(array) : 0;
    // The count comes from Java: only what the array holds is read.
    if (n < 0 || n > have) {
        PLOGE("%s: answer to event %d refused: count %d, %d elements", kFn, static_cast<int>(event),
              static_cast<int>(n), static_cast<int>(have));
        if (array != nullptr)
            env->DeleteLocalRef(array);
        return;
    }
    // At least one slot is allocated, because calloc may return null for size zero and that would
    // look like a failed allocation.
    auto **records = static_cast<PDS_PluginParamInfo **>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(void *)));
    if (records == nullptr) {
        PLOGE("%s: MALLOC failed for PDS_DMProfilesInfo allocation %d", kFn, __LINE__);
        if (array != nullptr)
            env->DeleteLocalRef(array);
        return;
    }
    for (jsize i = 0; i < n; ++i) {
        // Zeroed memory leaves the strings null, so the record can be freed even if resObj never
        // fills it.
        records[i] = static_cast<PDS_PluginParamInfo *>(calloc(1, sizeof(PDS_PluginParamInfo)));
        if (records[i] == nullptr)
            break;
        jobject element = env->GetObjectArrayElement(array, i);
        if (element == nullptr) {
            PLOGE("Arrayelement is NULL %d", __LINE__);
            break;
        }
        resObj(env, element, records[i]);
        env->DeleteLocalRef(element);
    }
    Pending p;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> g(g_pluginLock);
        // An exec request handed Java no parameter object: its event id
        // is what the acceptance names.
        if (g_pending.waiting && g_pending.eventId == static_cast<uint32_t>(event) &&
            (g_pending.exec ||
             (g_pending.request != nullptr && env->IsSameObject(answer, g_pending.request)))) {
            // Claiming under the lock decides between this answer and the timer: whichever comes
            // second finds nothing waiting.
            p = claim();
            accepted = true;
            if (p.exec) {
                rememberAccepted(p.correlator);
                // The list of accepted requests owns the correlator now, so dropRequestRef must
                // not free it.
                p.correlator = nullptr;
            }
        }
    }
    if (array != nullptr)
        env->DeleteLocalRef(array);
    if (accepted) {
        PLOGI("Now call PDS_ConfigAdaptor_handleResponse");
        PDS_pluginAdaptor_handleResponse(p.pluginReference, records, static_cast<uint32_t>(n), p.eventId);
        dropRequestRef(env, p);
    } else {
        PLOGE("%s: answer to event %d has no waiting request: dropped", kFn, static_cast<int>(event));
    }
    Java_JniAppAdaptor_destroyResponseCmd(records, static_cast<uint32_t>(n));
}

// Takes the result of an exec operation, matched by correlator; the event id serves only for the
// log. A result is passed on if its request still waits or was accepted earlier, and it uses up
// that match, so repeating it sends nothing unless another request has the same correlator.
JNI_NATIVE void Java_JniAppAdaptor_handleExecResponse(JNIEnv *env, jobject, jint event, jobject result)
{
    static const char kFn[] = "Java_JniAppAdaptor_handleExecResponse";
    auto *alert = static_cast<PDS_DM_PLUGIN_GENERICALERT_S *>(calloc(1, sizeof(PDS_DM_PLUGIN_GENERICALERT_S)));
    if (alert == nullptr) {
        PLOGE("%s: MALLOC failed for PDS_DM_PLUGIN_GENERICALERT_S allocation %d", kFn, __LINE__);
        return;
    }
    PLOGI("Response : Java_JniAppAdaptor_handleExecResponse");
    jclass cls = result != nullptr ? env->GetObjectClass(result) : nullptr;
    if (cls == nullptr) {
        PLOGE("%s: GetObjectClass failed %d", kFn, __LINE__);
        free(alert);
        return;
    }
    struct {
        const char *name;
        PLang_UChar **to;
    } fields[] = {{"m_sLocURI", &alert->sourceURI},
                  {"m_sAlertType", &alert->alertType},
                  {"m_sCorrelator", &alert->correlator},
                  {"m_sResultCode", &alert->resultCode}};
    // The alert starts zeroed, so a missing field can end the loop at any point and the strings
    // read so far are freed with the alert.
    for (auto &f : fields) {
        jfieldID id = env->GetFieldID(cls, f.name, "Ljava/lang/String;");
        if (id == nullptr) {
            env->ExceptionClear();
            PLOGE("%s: Native operation getFieldID failed %s %d", kFn, f.name, __LINE__);
            env->DeleteLocalRef(cls);
            Java_JniAppAdaptor_destroyGenericAlert(alert);
            return;
        }
        jniappadaptorGetUstring(env, id, result, f.to);
    }
    env->DeleteLocalRef(cls);
    Pending p;
    bool waited = false, accepted = false;
    {
        std::lock_guard<std::mutex> g(g_pluginLock);
        // The waiting request is tried first and the accepted list only after it. A match here
        // means Java skipped the acceptance, so waited records that the plug-in has yet to get its
        // answer.
        if (g_pending.waiting && g_pending.exec && sameText(g_pending.correlator, alert->correlator)) {
            p = claim();
            waited = accepted = true;
        } else {
            accepted = takeAccepted(alert->correlator);
        }
    }
    if (accepted) {
        PDS_pluginAdaptor_writeGenericAlert(alert);
        // Java went straight to the result: the plug-in still waits.
        if (waited)
            answerAll(p, resultStatus(alert->resultCode));
        // When the match came from the accepted list, p is still a default Pending and this call
        // does nothing.
        dropRequestRef(env, p);
    } else {
        PLOGE("%s: result for event %d has no waiting request: dropped", kFn, static_cast<int>(event));
    }
    Java_JniAppAdaptor_destroyGenericAlert(alert);
}

} // extern "C"
