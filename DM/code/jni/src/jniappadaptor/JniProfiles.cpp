// Profiles as Java objects. Java never sees a password: a
// secret crosses as the empty text, and an empty secret coming back means
// "keep the stored one".
#include "JniInternal.h"

#include <cstdlib>
#include <cstring>

#include "JniAppAdaptor.h"
#include "PDS_DMProfile.h"
#include "PDS_DMProfileViewer.h"
#include "PDS_DMSettingSvc.h"
#include "PLang_Status.h"

using namespace jniadaptor;

namespace {

const char kProfileClass[] = "com/quenor/profilemanager/dm/DMProfileInfo";
const PLang_UChar kNoSecret[1] = {0};

// The string fields of both profile classes, in the order they are set.
enum { kName, kServerId, kServerUser, kServerPass, kClientUser, kClientPass, kAddress, kPort, kStrings };
// The position in this table is the index that the enum, isSecret and the string tables of the
// three conversion functions share. A field moved here alone would be paired with another member,
// and at index 3 or 5 that decides whether a password is blanked.
const char *const kStringFields[kStrings] = {"m_szProfileName",    "m_szServerID",      "m_szServerUserName",
                                             "m_szServerPasswd",   "m_szClientUserName", "m_szClientPasswd",
                                             "m_szServerAddress",  "m_szServerPort"};
// True for index 3 and index 5, the two password slots; a new secret field has to be added here,
// or putString would hand its text to Java.
bool isSecret(int i) { return i == kServerPass || i == kClientPass; }

// Field IDs found afresh for each conversion. The contents count only after lookUpProfileFields
// has returned true; after false some members are still unset.
struct ProfileFields {
    jfieldID str[kStrings];
    jfieldID start, end, status, infMode, bgMode, proxy, nap;
    jfieldID locked, alerts, enabled, readOnly, invisible;
};

// The twenty fields shared by DMProfileInfo and EditedProfileInfo.
bool lookUpProfileFields(JNIEnv *env, jclass cls, ProfileFields *f, const char *what)
{
    for (int i = 0; i < kStrings; ++i) {
        f->str[i] = env->GetFieldID(cls, kStringFields[i], "Ljava/lang/String;");
        if (f->str[i] == nullptr) {
            // GetFieldID leaves a Java exception pending when the field is missing, and few JNI
            // calls are allowed until it is cleared. The caller therefore sees only false.
            env->ExceptionClear();
            if (i == kName)
                JLOGE("%s: Get FieldID of %s failed", "jniappadaptor_GetProfileObject", what);
            return false;
        }
    }
    struct {
        jfieldID *to;
        const char *name, *sig;
    } rest[] = {{&f->start, "m_lLastOpStartTime", "J"}, {&f->end, "m_lLastOpEndTime", "J"},
                {&f->status, "m_iLastOpStatus", "I"},   {&f->infMode, "m_iAllowInfUIMode", "I"},
                {&f->bgMode, "m_iAllowBgUIMode", "I"},  {&f->proxy, "m_iProxyID", "I"},
                {&f->nap, "m_iNapID", "I"},             {&f->locked, "m_bIsLocked", "Z"},
                {&f->alerts, "m_bAllowServerAlert", "Z"}, {&f->enabled, "m_bIsEnabled", "Z"},
                {&f->readOnly, "m_bIsReadOnly", "Z"},   {&f->invisible, "m_bIsInvisible", "Z"}};
    for (auto &r : rest) {
        *r.to = env->GetFieldID(cls, r.name, r.sig);
        if (*r.to == nullptr) {
            env->ExceptionClear();
            return false;
        }
    }
    return true;
}

// Runs the class's constructor without arguments and returns a local reference the caller owns. On
// failure the Java exception is cleared and null comes back, so callers test the result only.
jobject newProfileObject(JNIEnv *env, jclass cls)
{
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (ctor == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: Get Init Func of DMProfileInfo Failed %d", "jniappadaptor_GetProfileObject", __LINE__);
        return nullptr;
    }
    jobject o = env->NewObject(cls, ctor);
    if (o == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: NewObject failed %d", "jniappadaptor_GetProfileObject", __LINE__);
    }
    return o;
}

// Stores a string field; a present secret goes out as the empty text.
void putString(JNIEnv *env, jobject o, jfieldID f, int i, jstring s)
{
    // A null string is stored as null even for a secret; only a string that exists is replaced.
    if (s != nullptr && isSecret(i)) {
        // The reference to the real text goes before s is reused, since nothing else would release
        // it afterwards.
        env->DeleteLocalRef(s);
        s = newJString(env, kNoSecret);
    }
    env->SetObjectField(o, f, s);
    // The object keeps the string alive by now. Without the release each profile would hold eight
    // more local references, so an array of 20 profiles would pile up 160, while JNI promises room
    // for only 16 unless more is asked for.
    if (s != nullptr)
        env->DeleteLocalRef(s);
}

} // namespace

namespace jniadaptor {

// Returns a new local reference, or null when the class is not cached, a field is missing, info is
// null or the object cannot be made. The fields are looked up before info is tested, so a class
// that does not match is noticed even for a null info.
jobject jniappadaptor_GetProfileObject(const PDS_DMProfileInfo *info)
{
    JNIEnv *env = dispatchEnv();
    jclass cls = g_cache.cls[kDMProfileInfo];
    ProfileFields f;
    if (cls == nullptr || !lookUpProfileFields(env, cls, &f, "DMProfileInfo") || info == nullptr)
        return nullptr;
    jobject o = newProfileObject(env, cls);
    if (o == nullptr)
        return nullptr;
    // Listed in the order of the enum, because the loop pairs entry i with field ID i.
    const PLang_UChar *strings[kStrings] = {info->pwcProfileName,      info->pwcServerID,
                                            info->pwcServerAuthName,   info->pwcServerAuthSecret,
                                            info->pwcClientAuthName,   info->pwcClientAuthSecret,
                                            info->pwcServerAddress,    info->pwcServerPort};
    for (int i = 0; i < kStrings; ++i)
        putString(env, o, f.str[i], i, newJString(env, strings[i]));
    env->SetLongField(o, f.start, static_cast<jlong>(info->lastSessionStartTime));
    env->SetLongField(o, f.end, static_cast<jlong>(info->lastSessionEndTime));
    env->SetIntField(o, f.status, static_cast<jint>(info->lastSessionStatus));
    env->SetIntField(o, f.infMode, static_cast<jint>(info->allowInformativeUIMode));
    env->SetIntField(o, f.bgMode, static_cast<jint>(info->allowBackgroundUIMode));
    env->SetIntField(o, f.proxy, info->proxyId);
    env->SetIntField(o, f.nap, info->napId);
    // Comparing with 0 yields a clean true or false for the 8-bit jboolean; a plain narrowing
    // would turn a flag value such as 256 into 0.
    env->SetBooleanField(o, f.locked, info->locked != 0);
    env->SetBooleanField(o, f.alerts, info->allowServerAlerts != 0);
    env->SetBooleanField(o, f.enabled, info->enabled != 0);
    env->SetBooleanField(o, f.readOnly, info->readOnly != 0);
    env->SetBooleanField(o, f.invisible, info->invisible != 0);
    return o;
}

// Builds the array by calling jniappadaptor_GetProfileObject for each entry. The result is
// complete or null: a single entry that is null or cannot be converted discards the whole array.
// The records in infos are only read.
jobjectArray jniappadaptor_GetAllProfileArrObj(PDS_DMProfileInfo **infos, int count)
{
    static const char kFn[] = "jniappadaptor_GetAllProfileArrObj";
    JNIEnv *env = dispatchEnv();
    // A null infos is refused only when entries are promised; with a count of 0 it gives an empty
    // array.
    if (infos == nullptr && count > 0) {
        JLOGE("%s: Input Arg NULL %d", kFn, __LINE__);
        return nullptr;
    }
    if (g_cache.cls[kDMProfileInfo] == nullptr)
        return nullptr;
    // A negative count becomes 0, because NewObjectArray does not accept a negative length.
    jsize n = count > 0 ? count : 0;
    jobjectArray arr = env->NewObjectArray(n, g_cache.cls[kDMProfileInfo], nullptr);
    if (arr == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: NewObject failed %d", kFn, __LINE__);
        return nullptr;
    }
    for (jsize i = 0; i < n; ++i) {
        jobject o = jniappadaptor_GetProfileObject(infos[i]);
        if (o == nullptr) {
            JLOGE("%s: jniappadaptor_GetProfileObj return NULL %d", kFn, __LINE__);
            env->DeleteLocalRef(arr);
            return nullptr;
        }
        env->SetObjectArrayElement(arr, i, o);
        // The array holds its own reference to the element, so the local one is dropped on each
        // round to keep the number of live references constant however long the list is.
        env->DeleteLocalRef(o);
    }
    return arr;
}

// Converts the other profile record, whose strings are char text and go through newJStringUtf8. It
// sets the eight strings and the two authentication types; the times, modes and flags keep what
// the Java constructor gave them. The argument must really point to a PDS_PSTProfileInfo, since
// the cast from void cannot check it.
jobject jniappadaptor_GetProfileObj(const void *pstProfile)
{
    auto *info = static_cast<const PDS_PSTProfileInfo *>(pstProfile);
    static const char kFn[] = "jniappadaptor_GetProfileObj";
    JNIEnv *env = dispatchEnv();
    jclass cls = g_cache.cls[kDMProfileInfo];
    if (cls == nullptr)
        return nullptr;
    jfieldID str[kStrings];
    for (int i = 0; i < kStrings; ++i) {
        str[i] = env->GetFieldID(cls, kStringFields[i], "Ljava/lang/String;");
        if (str[i] == nullptr) {
            env->ExceptionClear();
            if (i == kName)
                JLOGE("%s: Get FieldID of DMProfileInfo failed", kFn);
            return nullptr;
        }
    }
    jfieldID serverAuth = env->GetFieldID(cls, "m_iServerAuthType", "I");
    // The second lookup is skipped when the first failed, because GetFieldID must not be called
    // with an exception pending. A null clientAuth thus stands for either failure.
    jfieldID clientAuth = serverAuth != nullptr ? env->GetFieldID(cls, "m_iClientAuthType", "I") : nullptr;
    if (clientAuth == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    if (info == nullptr) {
        JLOGE("%s: DM info is NULL %d", kFn, __LINE__);
        return nullptr;
    }
    jobject o = newProfileObject(env, cls);
    if (o == nullptr)
        return nullptr;
    const char *strings[kStrings] = {info->pcName,             info->pcServerID,       info->pcServerAuthName,
                                     info->pcServerAuthSecret, info->pcClientAuthName, info->pcClientAuthSecret,
                                     info->pcServerAddr,       info->pcServerPort};
    for (int i = 0; i < kStrings; ++i)
        putString(env, o, str[i], i, newJStringUtf8(env, strings[i]));
    env->SetIntField(o, clientAuth, static_cast<jint>(info->clientAuthType));
    env->SetIntField(o, serverAuth, static_cast<jint>(info->serverAuthType));
    return o;
}

// The way back from Java: reads the twenty fields of the object into info. Neither profile nor
// info may be null. When it returns false, strings read before the failure are still in info and
// belong to its owner.
bool jniappadaptor_fillProfileInfo(JNIEnv *env, jobject profile, jint profileId, PDS_DMProfileInfo *info)
{
    jclass cls = env->GetObjectClass(profile);
    if (cls == nullptr) {
        JLOGE("%s: NewGlobalRef method for EditedProfileInfo Failed %d", "Java_JniAppAdaptor_writeProfile", __LINE__);
        return false;
    }
    ProfileFields f;
    bool ok = lookUpProfileFields(env, cls, &f, "EditedProfileInfo");
    // The field IDs outlive this reference, because profile itself keeps its class loaded.
    env->DeleteLocalRef(cls);
    if (!ok)
        return false;
    // Addresses of the members, so that the loop can store new strings in info and reset a secret
    // to null.
    PLang_UChar **strings[kStrings] = {&info->pwcProfileName,    &info->pwcServerID,
                                       &info->pwcServerAuthName, &info->pwcServerAuthSecret,
                                       &info->pwcClientAuthName, &info->pwcClientAuthSecret,
                                       &info->pwcServerAddress,  &info->pwcServerPort};
    for (int i = 0; i < kStrings; ++i) {
        if (jniappadaptorGetUstring(env, f.str[i], profile, strings[i]) != 0)
            return false;
        // Java holds no secret: the empty text it sends back keeps the
        // stored one (a null member).
        if (isSecret(i) && *strings[i] != nullptr && (*strings[i])[0] == 0) {
            // The null left behind is the mark by which jniappadaptor_keepStoredSecrets knows that
            // a secret has to come from the store.
            free(*strings[i]);
            *strings[i] = nullptr;
        }
    }
    // Only the low 16 bits survive: 65537 would become 1. An id of 0 makes
    // jniappadaptor_keepStoredSecrets skip the store.
    info->profileId = static_cast<uint16_t>(profileId);
    info->lastSessionStartTime = env->GetLongField(profile, f.start);
    info->lastSessionEndTime = env->GetLongField(profile, f.end);
    // Keeps the low 16 bits: 200 stays 200, and a Java value of -1 becomes 65535.
    info->lastSessionStatus = static_cast<uint32_t>(env->GetIntField(profile, f.status)) & 0xFFFFu;
    info->allowInformativeUIMode = static_cast<uint32_t>(env->GetIntField(profile, f.infMode));
    info->allowBackgroundUIMode = static_cast<uint32_t>(env->GetIntField(profile, f.bgMode));
    info->proxyId = static_cast<uint16_t>(env->GetIntField(profile, f.proxy));
    // The narrowest of the numbers, 8 bits wide: 255 is the largest that passes unchanged, and 300
    // would become 44.
    info->napId = static_cast<uint8_t>(env->GetIntField(profile, f.nap));
    info->locked = env->GetBooleanField(profile, f.locked) ? 1 : 0;
    info->allowServerAlerts = env->GetBooleanField(profile, f.alerts) ? 1 : 0;
    info->enabled = env->GetBooleanField(profile, f.enabled) ? 1 : 0;
    info->readOnly = env->GetBooleanField(profile, f.readOnly) ? 1 : 0;
    info->invisible = env->GetBooleanField(profile, f.invisible) ? 1 : 0;
    return true;
}

} // namespace jniadaptor

extern "C" {

// Fills the secrets that are null in info from the stored profile of the same id. A secret already
// present is a new one and is left alone: with a new server secret and a null client secret, only
// the client secret is taken over. A non-OK result leaves info unchanged.
DM_Status jniappadaptor_keepStoredSecrets(PDS_DMSettingSvc *settingProxy, PDS_DMProfileInfo *info)
{
    if (info == nullptr)
        return PLANG_E_NULL;
    // The store is not asked when there is no id to look up or when both secrets are present. For
    // id 0 a null secret simply stays null.
    if (info->profileId == 0 || (info->pwcServerAuthSecret != nullptr && info->pwcClientAuthSecret != nullptr))
        return PLANG_OK;
    PDS_DMProfile *stored = nullptr;
    DM_Status st = PDS_DMSettingSvc_getProfilebyID(settingProxy, info->profileId, &stored);
    if (st != PLANG_OK || stored == nullptr) {
        // A record handed out together with an error status still has to be released.
        if (stored != nullptr)
            PDS_DMSettingSvc_DestroyProfile(stored);
        // A lookup that reports success but gives no record must not pass as OK, so it becomes
        // PLANG_FAILURE.
        return st != PLANG_OK ? st : PLANG_FAILURE;
    }
    // The stored strings move over; the record of the store is freed.
    if (info->pwcServerAuthSecret == nullptr) {
        info->pwcServerAuthSecret = stored->pwcServerAuthSecret;
        // Clearing the source leaves the string with one owner; otherwise info would point to text
        // that belongs to the record destroyed below. If the store has no secret either, info
        // keeps null.
        stored->pwcServerAuthSecret = nullptr;
    }
    if (info->pwcClientAuthSecret == nullptr) {
        info->pwcClientAuthSecret = stored->pwcClientAuthSecret;
        stored->pwcClientAuthSecret = nullptr;
    }
    PDS_DMSettingSvc_DestroyProfile(stored);
    return PLANG_OK;
}

} // extern "C"
