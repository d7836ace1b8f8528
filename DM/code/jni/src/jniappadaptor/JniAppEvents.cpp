// Core events to Java: one dispatcher writes the Java event id, builds the
// event's object, calls jniAppAdaptorCallback and releases what it made.
#include "JniInternal.h"

#include <cstdlib>

#include "JniAppAdaptor.h"
#include "PDS_DMProfile.h"

using namespace jniadaptor;

namespace {

// The helpers log under this name too, so lines written by buildObject appear in the log as the
// dispatcher's.
const char kFn[] = "jniappadaptorHandleAppResp";

// Some events carry a plain number in the pointer itself instead of a record. The cast goes
// through uintptr_t because a pointer cannot be cast directly to a narrower integer; the low 32
// bits are kept, so a data pointer of 0x2 gives 2.
uint32_t value(void *data) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)); }

// Frees the record of an event once Java has seen it (or could not).
void releaseData(uint32_t id, void *data)
{
    // The id is the only clue to what data is, so the cases here must agree with the casts in
    // buildObject. Events that carry a number, such as 1014 or 1024, must stay out of the freeing
    // cases: free would take the number for an address.
    switch (id) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1018:
        free(data);
        break;
    case 1009:
        // Only the member access needs the null test, as free accepts null. The server id goes
        // first because it can be reached only through the record.
        if (data != nullptr)
            free(static_cast<PDS_SANIndInfo *>(data)->serverId);
        free(data);
        break;
    case 1023:
        // Both strings are owned by the record and are freed before it, while their pointers can
        // still be read.
        if (auto *u = static_cast<PDS_UpdateStatusInfo *>(data)) {
            free(u->spare);
            free(u->firmwareVersion);
            free(u);
        }
        break;
    case 1007:
        // The alert is untyped here, so its own release function frees it.
        Java_JniAppAdaptor_freeUserAlertData(data);
        break;
    default:
        break; // values, nothing, or records their sender releases (1020, 1026)
    }
}

// Builds the object of one event; *made tells whether the event has a
// callback at all, *extra is a second local reference to delete.
jobject buildObject(JNIEnv *env, uint32_t id, void *data, bool *callback, jobject *extra)
{
    *callback = true;
    *extra = nullptr;
    const jclass *cls = g_cache.cls;
    // A case ends in one of two ways. A return leaves *callback true, so Java is called even when
    // the object is null; a break reaches the end of the function, which turns the callback off. A
    // new case must choose between them on purpose.
    switch (id) {
    // This event and the next four have no object: the null return still leads to a callback, and
    // the id in m_iEvtID is all that Java gets.
    case 900:
        JLOGI("DM task Init Signal is recived successfully and sent to DM JavaService %d", 900);
        return nullptr;
    case 1019:
        JLOGI("Sending Postpone Indication");
        return nullptr;
    case 1022:
        JLOGI("%s, jniAppAdaptorCallback for DMClientAdaptor_Application_UnsetAPN_Req = %d ", kFn, 4);
        return nullptr;
    case 1025:
        return nullptr;
    case 10000:
        JLOGI("Line: %d, DM Thread created, Send request to Java Service to start DM thread initialization",
              __LINE__);
        return nullptr;
    case 1000: {
        // A missing record and a failed construction both end as a null object, and the event is
        // then dropped without a callback.
        auto *r = static_cast<PDS_SessionIndInfo *>(data);
        jobject o = r != nullptr ? newObjectOf(env, cls[kDMSessionIndEvt], "DMSessionIndEvt") : nullptr;
        if (o == nullptr)
            break;
        // The chain stops at the first field that cannot be set. The half-filled object is then
        // deleted and no callback follows, so Java never sees an object with only some of its
        // values.
        if (setIntField(env, cls[kDMSessionIndEvt], o, "m_ISessionStatus", static_cast<jint>(r->status)) &&
            setIntField(env, cls[kDMSessionIndEvt], o, "m_iFailreason", static_cast<jint>(r->failReason)) &&
            setIntField(env, cls[kDMSessionIndEvt], o, "m_iSessionType", static_cast<jint>(r->sessionType)) &&
            setIntField(env, cls[kDMSessionIndEvt], o, "m_iAction", static_cast<jint>(r->action)) &&
            setBoolField(env, cls[kDMSessionIndEvt], o, "m_bIsReachedMaxRty", r->reachedMaxRetries != 0))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1001:
    case 1003: {
        auto *r = static_cast<PDS_ExecConfirmInfo *>(data);
        // Event 1001 cannot do without its record, but 1003 may come with none; its object then
        // has only m_ieExecType set.
        if (id == 1001 && r == nullptr)
            break;
        jobject o = newObjectOf(env, cls[kExecConfirmInfo], "ExecConfirmInfo");
        if (o == nullptr)
            break;
        // Both events share one Java class and are told apart by this field: 1001 gives 1 and 1003
        // gives 2.
        bool ok = setIntField(env, cls[kExecConfirmInfo], o, "m_ieExecType", id == 1001 ? 1 : 2);
        if (ok && r != nullptr)
            ok = setIntField(env, cls[kExecConfirmInfo], o, "m_IsMaxPostponeReached",
                             static_cast<jint>(r->maxPostponeReached));
        // The download type is set for 1001 only. Reading r is fine here, since a null record with
        // that id has already left the case.
        if (ok && id == 1001)
            ok = setIntField(env, cls[kExecConfirmInfo], o, "m_iDldType", static_cast<jint>(r->downloadType));
        if (ok)
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1002: {
        auto *r = static_cast<PDS_DownloadStatusInfo *>(data);
        // The constructor id comes from the class cache, so this event needs no method lookup, but
        // both cached values must be present before NewObject.
        if (r == nullptr || cls[kDownloadStatusEvt] == nullptr || g_cache.downloadStatusCtor == nullptr) {
            JLOGE("%s: GetMethodID failed %d", kFn, __LINE__);
            break;
        }
        jobject o = env->NewObject(cls[kDownloadStatusEvt], g_cache.downloadStatusCtor);
        if (o == nullptr) {
            // A failed NewObject leaves a Java exception pending, and most JNI calls are not
            // allowed until it is cleared.
            env->ExceptionClear();
            JLOGE("%s: NewObject failed %d", kFn, __LINE__);
            break;
        }
        const jclass c = cls[kDownloadStatusEvt];
        if (setIntField(env, c, o, "m_ieFailStatus", static_cast<jint>(r->failStatus)) &&
            setIntField(env, c, o, "m_iTotalSize", static_cast<jint>(r->totalSize)) &&
            setIntField(env, c, o, "m_iDownloadedSize", static_cast<jint>(r->downloadedSize)) &&
            setIntField(env, c, o, "m_ieDlStatus", static_cast<jint>(r->status)) &&
            setIntField(env, c, o, "m_iDownloadType", static_cast<jint>(r->downloadType)))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1007: {
        // The conversion takes no environment argument; the dispatcher has set the one for this
        // thread through setDispatchEnv beforehand.
        jobject o = jniappadaptor_GetDMAlertEvtInfoObj(data);
        if (o == nullptr)
            JLOGE("%s: jniappadaptor_GetDMAlertEvtInfoObj return NULL %d", kFn, __LINE__);
        if (o != nullptr)
            return o;
        break;
    }
    case 1009: {
        auto *r = static_cast<PDS_SANIndInfo *>(data);
        jobject o = r != nullptr ? newObjectOf(env, cls[kSANIndEvt], "SANIndEvt") : nullptr;
        if (o == nullptr)
            break;
        if (setIntField(env, cls[kSANIndEvt], o, "mISANType", static_cast<jint>(r->sanType)))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1014:
    case 1015:
    case 1016:
    case 1021: {
        jobject o = newObjectOf(env, cls[kCanStartReqType], "CanStartReqType");
        if (o == nullptr)
            break;
        // Only 1015 sets m_iDldType. For the other three ids the left side is already true, the
        // setter is skipped and the field keeps what the constructor gave it.
        bool ok = id != 1015 || setIntField(env, cls[kCanStartReqType], o, "m_iDldType", 1);
        // Here data is the request type itself, not an address: a data value of 3 puts 3 into
        // m_ieReqType. Null is therefore a valid value, 0, and is not rejected.
        if (ok && setIntField(env, cls[kCanStartReqType], o, "m_ieReqType", static_cast<jint>(value(data))))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1018: {
        auto *r = static_cast<PDS_PendingReqInfo *>(data);
        jobject o = newObjectOf(env, cls[kFotaPendingReq], "FotaPendingReq");
        if (o == nullptr)
            break;
        const jclass c = cls[kFotaPendingReq];
        // A null record is reported as a count of 0 and still reaches Java. The other fields are
        // filled only when there is a record to read.
        bool ok = setIntField(env, c, o, "m_ICount", r != nullptr ? static_cast<jint>(r->count) : 0);
        if (ok && r != nullptr)
            ok = setIntField(env, c, o, "m_IDldType", static_cast<jint>(r->downloadType)) &&
                 setIntField(env, c, o, "m_IPkgState", static_cast<jint>(r->packageState)) &&
                 setIntField(env, c, o, "m_IPostponeCount", static_cast<jint>(r->postponeCount));
        if (ok)
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1020: {
        JLOGI("PDS_DM_APP_REQ_HDMGETALL Evt Recieved %s", kFn);
        auto *list = static_cast<PDS_DMProfileInfoList *>(data);
        const jclass c = cls[kDMAllProfiles];
        // A null class gives a null constructor id, so the test below covers both a class that was
        // not cached and a failed lookup. ExceptionClear does no harm when nothing is pending.
        jmethodID ctor = c != nullptr ? env->GetMethodID(c, "<init>", "()V") : nullptr;
        if (ctor == nullptr) {
            env->ExceptionClear();
            JLOGE("%s: Get Init Func of DMAllProfiles Failed %d", kFn, __LINE__);
            *callback = false;
            return nullptr;
        }
        jfieldID count = env->GetFieldID(c, "m_iCount", "I");
        // The second lookup runs only if the first succeeded, because a failed GetFieldID leaves
        // an exception pending. A null array id therefore stands for either failure.
        jfieldID array = count != nullptr
                             ? env->GetFieldID(c, "m_DMArrayprofile", "[Lcom/quenor/profilemanager/dm/DMProfileInfo;")
                             : nullptr;
        if (array == nullptr) {
            env->ExceptionClear();
            JLOGE("%s: Get FieldID of DMAllProfile failed", kFn);
            *callback = false;
            return nullptr;
        }
        // Without a list the callback is still made, with a null object; the lookup failures above
        // suppress it instead.
        if (list == nullptr)
            return nullptr;
        jobject o = env->NewObject(c, ctor);
        if (o == nullptr) {
            env->ExceptionClear();
            JLOGE("%s: NewObject failed %d", kFn, __LINE__);
            break;
        }
        env->SetIntField(o, count, static_cast<jint>(list->count));
        JLOGI("%s: Total Profile Count = %d", kFn, static_cast<int>(list->count));
        jobjectArray arr = jniappadaptor_GetAllProfileArrObj(list->profiles, static_cast<int>(list->count));
        if (arr == nullptr) {
            JLOGE("%s: jniappadaptor_GetAllProfileArrObj failed  %d", kFn, __LINE__);
            env->DeleteLocalRef(o);
            break;
        }
        // The object now refers to the array, but the local reference to it remains. It goes back
        // through *extra so that the dispatcher can delete it after the callback.
        env->SetObjectField(o, array, arr);
        *extra = arr;
        return o;
    }
    case 1023: {
        auto *r = static_cast<PDS_UpdateStatusInfo *>(data);
        const jclass c = cls[kFotaUpdateStatus];
        if (c == nullptr) {
            JLOGE("%s: Find Class FotaUpdateStatus Failed %d", kFn, __LINE__);
            break;
        }
        jobject o = r != nullptr ? newObjectOf(env, c, "FotaUpdateStatus") : nullptr;
        if (o == nullptr)
            break;
        jstring version = newJString(env, r->firmwareVersion);
        if (version == nullptr)
            JLOGI("pucFirmwareversion is NULL");
        // The version goes first because setStringField also deletes its local reference. Placed
        // later in the chain, it would be skipped when an earlier field failed, and the reference
        // would stay behind.
        if (setStringField(env, c, o, "m_szVersion", version) &&
            setBoolField(env, c, o, "m_bStatus", r->status != 0) &&
            setIntField(env, c, o, "m_iCode", static_cast<jint>(r->resultCode)) &&
            setLongField(env, c, o, "m_lDateAndTime", static_cast<jlong>(static_cast<uint64_t>(r->dateAndTime))))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1024: {
        jobject o = newObjectOf(env, cls[kStartSessionIndEvt], "StartSessionIndEvt");
        if (o == nullptr)
            break;
        // As with the request types, the session type is the pointer's own value, so 0 is
        // accepted.
        if (setIntField(env, cls[kStartSessionIndEvt], o, "mIStartSsnType", static_cast<jint>(value(data))))
            return o;
        env->DeleteLocalRef(o);
        break;
    }
    case 1026: {
        JLOGI("PDS_DM_APP_REQ_HDMGETALL Evt Recieved %s", kFn);
        jobject o = jniappadaptor_GetProfileObj(data);
        if (o == nullptr)
            JLOGE("%s: jniappadaptor_GetProfileObj return NULL %d", kFn, __LINE__);
        return o; // called back even with null
    }
    default:
        if (id == 1027)
            JLOGI("%s: profile write status %u", kFn, value(data));
        JLOGE("%s: Error: going to default case Event ID: %d", kFn, static_cast<int>(id));
        *callback = false;
        return nullptr;
    }
    *callback = false;
    // Reached by every break above: the event is dropped, but the dispatcher still cleans up.
    return nullptr;
}

} // namespace

extern "C" {

// Turns a core event id into the number Java knows. The mapping is not one to one, so a Java id
// cannot be turned back into a core id.
uint32_t jniappadaptor_returnJavaEvtID(uint32_t coreEventId)
{
    uint32_t java;
    switch (coreEventId) {
    case 900: java = 900; break;
    case 1000: java = 105; break;
    case 1001: java = 102; break;
    case 1002: java = 101; break;
    case 1003: java = 103; break;
    case 1007: java = 30; break;
    case 1009: java = 50; break;
    // Three core events share Java id 2. What remains to tell them apart is in the object:
    // m_ieReqType, and m_iDldType, which is set for 1015.
    case 1014: case 1015: case 1016: java = 2; break;
    case 1017: java = 104; break;
    case 1018: java = 106; break;
    case 1019: java = 107; break;
    case 1020: java = 117; break;
    case 1021: java = 3; break;
    case 1022: java = 4; break;
    case 1023: java = 108; break;
    case 1024: java = 51; break;
    case 1025: java = 52; break;
    case 1026: java = 119; break;
    case 1027: java = 118; break;
    case 10000: java = 10000; break;
    // An unknown id becomes 0, and the dispatcher writes that 0 to m_iEvtID like any other result.
    default:
        JLOGE("%s: DM Service CB Invoked with CoreEVTID = %d", kFn, static_cast<int>(coreEventId));
        java = 0;
        break;
    }
    JLOGI("Sending the event to service:Eventid: %d", static_cast<int>(java));
    return java;
}

// Sends one event to Java on the calling thread. It takes charge of data on every path, the early
// returns included, so the sender must not touch a record that releaseData frees. The result is 0
// even when nothing was delivered.
DM_Status jniappadaptorHandleAppResp(void *callerEnv, uint32_t id, void *data)
{
    JLOGI("%s: DM Service CB Invoked Event Id %d", kFn, static_cast<int>(id));
    if (data != nullptr)
        JLOGI("Evt recieved in the jniappadaptorHandleAppResp is not NULL");
    JNIEnv *env;
    jmethodID method;
    jfieldID evtField;
    // A JNIEnv is valid only on its own thread. An event raised on a Java thread must bring that
    // thread's environment; with null, the call has to be on the DM thread, whose environment is
    // the global one.
    if (callerEnv != nullptr) {
        JLOGI("%s: pJNIEnv not null, Invoked from Service Thread context ", kFn);
        env = static_cast<JNIEnv *>(callerEnv);
        method = g_MID_JniAdaptor_CallBack_AppContext;
        evtField = g_cache.cls[kJniAppAdaptor] != nullptr ? env->GetFieldID(g_cache.cls[kJniAppAdaptor], "m_iEvtID", "I")
                                                           : nullptr;
        if (evtField == nullptr) {
            // The failed lookup leaves an exception pending, which would otherwise be thrown in
            // the Java caller once the native returns.
            env->ExceptionClear();
            JLOGE("%s: m_iEvtID static field not present  %d", kFn, __LINE__);
            releaseData(id, data);
            return 0;
        }
    } else {
        JLOGI("%s: pJNIEnv null global JNIEnv used", kFn);
        env = g_pJNIEnv;
        method = g_MID_JniAdaptor_CallBack_DMThread;
        evtField = g_cache.evtId;
        if (env == nullptr || evtField == nullptr) {
            releaseData(id, data);
            return 0;
        }
    }
    if (g_jObject == nullptr) {
        releaseData(id, data);
        return 0;
    }
    // The conversion helpers without an env parameter depend on this setting, so it must come
    // before buildObject. The old value is kept and put back at the end, so a dispatch started
    // inside another leaves the outer one's environment intact.
    JNIEnv *savedEnv = setDispatchEnv(env);
    // The callback passes only the object, so the id travels in this field and must be written
    // before the call. Core event 1023, for example, stores 108.
    env->SetIntField(g_jObject, evtField, static_cast<jint>(jniappadaptor_returnJavaEvtID(id)));
    if (callerEnv == nullptr)
        JLOGI("%s: m_iEvtID field data set ", kFn);
    bool callback = false;
    jobject extra = nullptr;
    jobject obj = buildObject(env, id, data, &callback, &extra);
    if (callback && method != nullptr) {
        JLOGI("Calling JNI Callback function");
        // The call returns only when the Java method has finished, so the references and the
        // record can be released right after it.
        env->CallVoidMethod(g_jObject, method, obj);
        clearException(env);
        if (id == 1022)
            JLOGI("DMClientAdaptor_Application_UnsetAPN_Req = %d ", 4);
    }
    // The DM thread does not return to Java after each event, so local references would pile up
    // there if they were not deleted by hand.
    if (obj != nullptr)
        env->DeleteLocalRef(obj);
    if (extra != nullptr)
        env->DeleteLocalRef(extra);
    setDispatchEnv(savedEnv);
    // The record goes last, because buildObject reads its fields and strings from it.
    releaseData(id, data);
    return 0;
}

} // extern "C"
