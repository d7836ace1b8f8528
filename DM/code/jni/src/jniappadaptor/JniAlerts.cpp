// The user-interaction alert as a Java object, and its release.
#include "JniInternal.h"

#include <cstdlib>

#include "JniAppAdaptor.h"
#include "PDS_DMAppToolsAgent.h"

using namespace jniadaptor;

namespace jniadaptor {

// Turns a native user-interaction alert into a Java DMAlertEvtInfo object, and separately frees
// such an alert. The builder resolves the fields and the constructor before it creates anything,
// then copies the record member by member through the environment dispatchEnv gives it. It only
// reads the record, so the alert still has to be released with the second function afterwards. The
// object comes back as a local reference that belongs to the caller; a null result means nothing
// was built and no exception is left pending.
jobject jniappadaptor_GetDMAlertEvtInfoObj(const void *userAlert)
{
    auto *alert = static_cast<const PDS_DMAppTA_UserAlert *>(userAlert);
    static const char kFn[] = "jniappadaptor_GetDMAlertEvtInfoObj";
    JNIEnv *env = dispatchEnv();
    jclass cls = g_cache.cls[kDMAlertEvtInfo];
    if (alert == nullptr || cls == nullptr)
        return nullptr;
    // The setters below address these entries by position, f[0] to f[8], so a new field goes at
    // the end or the indexes move with it.
    struct {
        const char *name, *sig;
        jfieldID id;
    } f[] = {{"m_strDisplayMessage", "Ljava/lang/String;", nullptr}, {"m_strAlertOptions", "[Ljava/lang/String;", nullptr},
             {"m_iAlertType", "I", nullptr},   {"m_iMINDT", "I", nullptr},
             {"m_iMAXDT", "I", nullptr},       {"m_iMaxLength", "I", nullptr},
             {"m_strDefaultResponse", "Ljava/lang/String;", nullptr}, {"m_InputType", "I", nullptr},
             {"m_iEchoType", "I", nullptr}};
    for (auto &x : f) {
        x.id = env->GetFieldID(cls, x.name, x.sig);
        if (x.id == nullptr) {
            env->ExceptionClear();
            return nullptr;
        }
    }
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (ctor == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Get Init Func of DMAlertEvtInfo Failed %d", kFn, __LINE__);
        return nullptr;
    }
    jobject o = env->NewObject(cls, ctor);
    if (o == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: NewObject failed %d", kFn, __LINE__);
        return nullptr;
    }
    jstring msg = newJString(env, alert->displayMessage);
    env->SetObjectField(o, f[0].id, msg);
    if (msg != nullptr)
        env->DeleteLocalRef(msg);
    // n ends as the index of the last filled slot plus one, so gaps survive: with only slots 0 and
    // 2 filled it is 3 and element 1 stays null. With no option at all the array is empty, not
    // null.
    jsize n = 0;
    for (jsize i = 0; i < static_cast<jsize>(PDS_DMATTA_MAX_OPTIONS); ++i)
        if (alert->options[i] != nullptr)
            n = i + 1;
    JLOGI("%s: Option array size %d", kFn, static_cast<int>(n));
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray options = stringClass != nullptr ? env->NewObjectArray(n, stringClass, nullptr) : nullptr;
    if (options == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: String array creation failed %d", kFn, __LINE__);
        if (stringClass != nullptr)
            env->DeleteLocalRef(stringClass);
        env->DeleteLocalRef(o);
        return nullptr;
    }
    for (jsize i = 0; i < n; ++i) {
        jstring s = newJString(env, alert->options[i]);
        if (s != nullptr) {
            env->SetObjectArrayElement(options, i, s);
            env->DeleteLocalRef(s);
        }
    }
    env->SetObjectField(o, f[1].id, options);
    env->DeleteLocalRef(options);
    env->DeleteLocalRef(stringClass);
    env->SetIntField(o, f[2].id, static_cast<jint>(alert->alertType));
    env->SetIntField(o, f[3].id, static_cast<jint>(alert->minDisplayTime));
    env->SetIntField(o, f[4].id, static_cast<jint>(alert->maxDisplayTime));
    env->SetIntField(o, f[5].id, static_cast<jint>(alert->maxLength));
    jstring def = newJString(env, alert->defaultResponse);
    env->SetObjectField(o, f[6].id, def);
    if (def != nullptr)
        env->DeleteLocalRef(def);
    env->SetIntField(o, f[7].id, static_cast<jint>(alert->inputType));
    env->SetIntField(o, f[8].id, alert->echoType);
    return o;
}

} // namespace jniadaptor

extern "C" {

// Accepts null. The record and its texts must come from malloc, and the pointer is dead after the
// call.
void Java_JniAppAdaptor_freeUserAlertData(void *record)
{
    auto *alert = static_cast<PDS_DMAppTA_UserAlert *>(record);
    if (alert == nullptr)
        return;
    free(alert->defaultResponse);
    free(alert->displayMessage);
    // Walks the whole array instead of stopping at the first null, because a filled slot may
    // follow an empty one.
    for (auto &o : alert->options) {
        free(o);
        o = nullptr;
    }
    free(alert);
}

} // extern "C"
