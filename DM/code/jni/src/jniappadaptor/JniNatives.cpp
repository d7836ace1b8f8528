// The natives through which Java drives the core. Each converts its
// arguments and posts one request to the DM thread through the senders of
// the client side, so it returns before the request is handled; its result
// says only whether the request was posted.
#include "JniInternal.h"

#include <cstdlib>

#include "DMClientAdaptorExt.h"
#include "JniAppAdaptor.h"
#include "PDS_AppRequests.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PLang_Status.h"
#include "PPMS_Event.h"
#include "PPMS_Framework.h"

// The test firmware update (a package placed as "temp.app" installed as if
// downloaded) exists only in the test builds of the library.
extern "C" DM_Status jniappadaptor_startTestUpdate(void) __attribute__((weak));

using namespace jniadaptor;

namespace {

// The portability layer's out-of-memory status.
constexpr jint kNoMemory = 119;

void invoked(const char *fn) { JLOGI("%s Invoked \n", fn); }

jint status(DM_Status st) { return static_cast<jint>(st); }

} // namespace

extern "C" {

// Only the low byte of startStatus is passed on: 0x101 arrives as 1 and -1 as 255. The result is a
// fixed 0 and tells Java nothing about the request.
JNI_NATIVE jint Java_JniAppAdaptor_handleDeviceReady(JNIEnv *, jobject, jint requestType, jint startStatus,
                                                     jint failReason)
{
    invoked("Java_JniAppAdaptor_handleDeviceReady");
    DMClientAdaptor_handleDeviceReady(static_cast<uint32_t>(requestType), static_cast<uint32_t>(startStatus) & 0xFFu,
                                      static_cast<uint32_t>(failReason));
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_suspendDataSession(JNIEnv *, jobject, jint value)
{
    invoked("Java_JniAppAdaptor_suspendDataSession");
    DMClientAdaptor_suspendDataSession(static_cast<uint32_t>(value));
    return 0;
}

JNI_NATIVE void Java_JniAppAdaptor_handleDeviceStartup(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_handleDeviceStartup");
    DMClientAdaptor_handleDeviceStartup();
}

JNI_NATIVE jint Java_JniAppAdaptor_handleExecResp(JNIEnv *, jobject, jint execType, jint answer)
{
    invoked("Java_JniAppAdaptor_handleExecResp");
    // Here the sender's own status goes back to Java, unlike in the natives that return a fixed 0.
    return status(FotaUiInterface_sendUserResp(static_cast<uint32_t>(execType), static_cast<uint32_t>(answer)));
}

// The notification goes on whole and unparsed; the DM thread checks it.
JNI_NATIVE jint Java_JniAppAdaptor_handleSANIndication(JNIEnv *env, jobject, jbyteArray bytes)
{
    JLOGI("%s invoked", "Java_JniAppAdaptor_handleSANIndication");
    if (bytes == nullptr) {
        JLOGE("%s: no notification %d", "Java_JniAppAdaptor_handleSANIndication", __LINE__);
        // A null array is answered with a status of its own, so Java can tell it from running out
        // of memory.
        return static_cast<jint>(PPMS_E_NULL);
    }
    jsize n = env->GetArrayLength(bytes);
    // An empty array still gets one byte, because malloc(0) may return null and would then be
    // mistaken for a lack of memory.
    auto *copy = static_cast<uint8_t *>(malloc(n > 0 ? static_cast<size_t>(n) : 1u));
    if (copy == nullptr)
        return kNoMemory;
    // The bytes are copied out rather than pinned, so there is nothing to release and the Java
    // array is not needed afterwards.
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(copy));
    // The sender posts a copy of its own.
    DMClientAdaptor_processSAN(copy, static_cast<uint32_t>(n));
    free(copy);
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_apnSetResp(JNIEnv *, jobject, jint result)
{
    invoked("Java_JniAppAdaptor_apnSetResp");
    return status(DMClientAdaptor_SetAPNStatus(static_cast<uint32_t>(result)));
}

JNI_NATIVE jint Java_JniAppAdaptor_apnUnSetResp(JNIEnv *, jobject, jint result)
{
    invoked("Java_JniAppAdaptor_apnUnSetResp");
    return status(DMClientAdaptor_UnsetAPNStatus(static_cast<uint32_t>(result)));
}

JNI_NATIVE jint Java_JniAppAdaptor_checkForFirmwareUpdate(JNIEnv *, jobject, jint profileId)
{
    invoked("Java_JniAppAdaptor_checkForFirmwareUpdate");
    // The profile id is cut to 16 bits, so 65537 would address profile 1 and -1 would become
    // 65535.
    return status(DmUiInterface_StartSessionReq(static_cast<uint32_t>(profileId) & 0xFFFFu, nullptr, 3));
}

JNI_NATIVE jint Java_JniAppAdaptor_getAllPendingReq(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_getAllPendingReq");
    FotaUiInterface_getAllPendingReq();
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_executePendingReq(JNIEnv *, jobject, jint requestId)
{
    invoked("Java_JniAppAdaptor_executePendingReq");
    // The request id is cut to 16 bits as well; values from 0 to 65535 pass unchanged.
    FotaUiInterface_executePendingReq(static_cast<uint32_t>(requestId) & 0xFFFFu);
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_abortDownload(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_abortDownload");
    return status(FotaUiInterface_abortDownload());
}

// A package placed on the device would be installed as if it had come
// through the download and its checks: the library as shipped refuses.
JNI_NATIVE void Java_JniAppAdaptor_startUpdate(JNIEnv *, jobject)
{
    JLOGI("%s: Invoked, Starting Test Firmware Update", "Java_JniAppAdaptor_startUpdate");
    // The function is declared weak, so its address is null when no definition is linked in. This
    // test must stay ahead of the call, which would otherwise jump to address zero.
    if (jniappadaptor_startTestUpdate == nullptr) {
        JLOGE("%s: the test firmware update is not in this build", "Java_JniAppAdaptor_startUpdate");
        return;
    }
    DM_Status st = jniappadaptor_startTestUpdate();
    if (st != PLANG_OK)
        JLOGE("%s: test firmware update not posted: %u", "Java_JniAppAdaptor_startUpdate", st);
}

JNI_NATIVE jint Java_JniAppAdaptor_updateLangChange(JNIEnv *env, jobject, jstring language)
{
    invoked("Java_JniAppAdaptor_updateLangChange");
    if (language == nullptr) {
        JLOGE("jstr IS null %d", __LINE__);
        return -1;
    }
    // The length is fetched separately because the characters from GetStringChars need not end in
    // a zero.
    jsize n = env->GetStringLength(language);
    const jchar *units = env->GetStringChars(language, nullptr);
    if (units == nullptr) {
        env->ExceptionClear();
        JLOGE("GetStringUTFChars failed %d", __LINE__);
        return -1;
    }
    // The copy must be made before the release, since units may not be used after it. The request
    // outlives this call and therefore needs memory of its own.
    PLang_UChar *copy = copyUnits(units, n);
    env->ReleaseStringChars(language, units);
    // The sender frees the string when it cannot post it.
    if (copy == nullptr || DmUiInterface_updateLangChange(copy) != PLANG_OK)
        JLOGE("Update of language failed %d", __LINE__);
    // By now only the log tells of a failed copy or post; -1 is kept for a string that is null or
    // cannot be read.
    return 0;
}

JNI_NATIVE jint Java_JniAppAdaptor_writeProfile(JNIEnv *env, jobject, jint profileId, jobject profile)
{
    invoked("Java_JniAppAdaptor_writeProfile");
    // The record has to start zeroed, as jniappadaptor_fillProfileInfo requires, and it is on the
    // heap because it outlives this call once posted.
    auto *info = static_cast<PDS_DMProfileInfo *>(calloc(1, sizeof(PDS_DMProfileInfo)));
    if (info == nullptr)
        return -1;
    // The conversion can fail with some fields already filled, so the contents are cleared before
    // the record itself is freed.
    if (profile == nullptr || !jniappadaptor_fillProfileInfo(env, profile, profileId, info)) {
        PDS_DMProfileInfo_clear(info);
        free(info);
        return -1;
    }
    // A posted record belongs to the receiving side and must not be touched here again. Only when
    // posting fails is it still ours to free, and the native returns 0 in both cases.
    if (DmUiInterface_setProfilebyID(info) != PLANG_OK) {
        PDS_DMProfileInfo_clear(info);
        free(info);
    }
    return 0;
}

JNI_NATIVE void Java_JniAppAdaptor_memdump(JNIEnv *, jobject)
{
    JLOGI("%s: Function Invoked\n", "Java_JniAppAdaptor_memdump");
}

JNI_NATIVE void Java_JniAppAdaptor_sendSanResponse(JNIEnv *, jobject, jint answer)
{
    invoked("Java_JniAppAdaptor_sendSanResponse");
    DmUiInterface_HandleSANRes(static_cast<uint32_t>(answer));
}

JNI_NATIVE jint Java_JniAppAdaptor_handleUserAlertResponse(JNIEnv *env, jobject, jobject answer)
{
    const char fn[] = "Java_JniAppAdaptor_handleUserAlertResponse";
    JLOGI("Entering Java_JniAppAdaptor_handleAlertResponse");
    // The class of the answer is not among the cached ones, so it is taken from the object itself,
    // and the field ids are looked up on each call.
    jclass cls = answer != nullptr ? env->GetObjectClass(answer) : nullptr;
    if (cls == nullptr) {
        JLOGE("%s: NewGlobalRef method for DMAlertResEvt Failed %d", fn, __LINE__);
        return -1;
    }
    jfieldID alertType = env->GetFieldID(cls, "m_iAlertType", "I");
    if (alertType == nullptr) {
        // Each failed lookup has to clear its exception before returning, or it would be thrown in
        // Java in place of the -1.
        env->ExceptionClear();
        env->DeleteLocalRef(cls);
        JLOGE("%s: Get FieldID m_iAlertType failed", fn);
        return -1;
    }
    jfieldID answerType = env->GetFieldID(cls, "m_iAlertRespType", "I");
    if (answerType == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(cls);
        JLOGE("%s: Get FieldID m_iAlertRespType failed", fn);
        return -1;
    }
    jfieldID options = env->GetFieldID(cls, "m_strUserSelectedOptions", "Ljava/lang/String;");
    // The class reference is no longer needed after the last lookup, so it is dropped before the
    // result is tested, which covers both outcomes. The field ids stay valid, because the answer
    // object keeps its class loaded.
    env->DeleteLocalRef(cls);
    if (options == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Get FieldID of m_strUserSelectedOptions failed", fn);
        return -1;
    }
    // Values are read only once all three ids are known, so an answer of the wrong shape is
    // refused before any text is allocated.
    auto a = static_cast<uint32_t>(env->GetIntField(answer, alertType));
    auto b = static_cast<uint32_t>(env->GetIntField(answer, answerType));
    PLang_UChar *text = nullptr;
    if (jniappadaptorGetUstring(env, options, answer, &text) != 0)
        return -1;
    // The text travels as an integer holding its address. Once posted, it belongs to the receiver
    // and must not be freed here.
    DM_Status st = DmUiInterface_HandleUserInputRes(a, b, reinterpret_cast<uintptr_t>(text));
    // A request that was not posted leaves the options with us.
    if (st != PLANG_OK)
        free(text);
    // Java gets the sender's status here, while the failures before the post give -1.
    return status(st);
}

JNI_NATIVE jint Java_JniAppAdaptor_getAllProfiles(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_getAllProfiles");
    return status(DmUiInterface_getAllProfileInfo(2));
}

// Registered nowhere and not exported: Java cannot reach it.
jint Java_JniAppAdaptor_getProfile(JNIEnv *, jobject)
{
    invoked("Java_JniAppAdaptor_getProfile");
    return status(DmUiInterface_readPSTProfileInfo(1));
}

} // extern "C"
