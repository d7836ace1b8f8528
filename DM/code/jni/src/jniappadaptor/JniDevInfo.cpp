// Device information from the Java side's static DMDevInfo and DMDevDetail.
#include "JniInternal.h"

#include <cstdlib>

#include "JniAppAdaptor.h"

using namespace jniadaptor;

namespace {

const char kFn[] = "jniappadaptorHandleGenericAppRequest";

// Reads the named String fields of obj into the slots in order; a missing
// field ends the reading.
void readSlots(JNIEnv *env, jclass cls, jobject obj, const char *const *names, int n, PLang_UChar **slots)
{
    // Slot i belongs to names[i], so the order of the name tables fixes the layout of the caller's
    // record. When a field is missing, that slot and the unread ones after it keep their null.
    for (int i = 0; i < n; ++i) {
        if (slots[i] != nullptr)
            continue; // already read (the device id)
        jfieldID f = cls != nullptr ? env->GetFieldID(cls, names[i], "Ljava/lang/String;") : nullptr;
        if (f == nullptr) {
            env->ExceptionClear();
            JLOGE("%s: %s failed %d", kFn, names[i], __LINE__);
            return;
        }
        jniappadaptorGetUstring(env, f, obj, &slots[i]);
    }
}

// Widens the text one character to one PLang_UChar. The size counts the terminator: 5 characters
// of prefix, 15 digits and the final zero make 21 units. The caller owns the copy, which is null
// when memory runs out.
PLang_UChar *fallbackImei()
{
    static const char kImei[] = "IMEI:000000000000000";
    auto *out = static_cast<PLang_UChar *>(malloc(sizeof kImei * sizeof(PLang_UChar)));
    if (out != nullptr)
        for (size_t i = 0; i < sizeof kImei; ++i)
            out[i] = static_cast<unsigned char>(kImei[i]);
    return out;
}

} // namespace

// Fills record with newly read strings that then belong to the caller. It uses the DM thread's
// environment, so it must run on that thread, and record needs room for four slots for device info
// or five for device detail.
extern "C" void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    JLOGI("%s: Invoked ", kFn);
    if (record == nullptr) {
        JLOGE("%s: INPUT PARAM NULL %d", kFn, __LINE__);
        return;
    }
    static const char *const kInfo[] = {"m_szDevIMEI", "m_szManufacturer", "m_szModel", "m_szLang"};
    static const char *const kDetail[] = {"m_szDeviceType", "m_szOEM", "m_szFWVersion", "m_szSWVersion",
                                          "m_szHWVersion"};
    bool info = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO);
    if (!info && requestId != static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVDETAIL)) {
        JLOGE("%s: Default case Event ID: %d", kFn, static_cast<int>(requestId));
        return;
    }
    // These counts must match the lengths of kInfo and kDetail. The slots are cleared before
    // anything can fail, so after an early return the caller finds nulls, and readSlots can take a
    // non-null slot as already read.
    const int slots = info ? 4 : 5;
    for (int i = 0; i < slots; ++i)
        record[i] = nullptr;
    JNIEnv *env = g_pJNIEnv;
    jclass adaptor = g_cache.cls[kJniAppAdaptor];
    if (env == nullptr || adaptor == nullptr)
        return;
    const char *field = info ? "m_DevInfo" : "m_Devdetail";
    jfieldID sf = env->GetStaticFieldID(adaptor, field,
                                        info ? "Lcom/quenor/android/dmclient/dmdataclass/DMDevInfo;"
                                             : "Lcom/quenor/android/dmclient/dmdataclass/DMDevDetail;");
    if (sf == nullptr) {
        env->ExceptionClear();
        JLOGE("%s: %s static field not present  %d", kFn, field, __LINE__);
        return;
    }
    JLOGI("%s: Static Field retrieved ", kFn);
    jobject obj = env->GetStaticObjectField(adaptor, sf);
    if (obj == nullptr) {
        JLOGE("%s: GetStaticObjectField retrival failed %d", kFn, __LINE__);
        return;
    }
    JLOGI("%s: GetObjectClass returned successfully", kFn);
    JLOGI("%s: Class retrieved ", kFn);
    jclass cls = g_cache.cls[info ? kDMDevInfo : kDMDevDetail];
    if (info) {
        // The device id is read apart from the other fields because it alone has a second attempt
        // and a default value.
        jfieldID imei = cls != nullptr ? env->GetFieldID(cls, kInfo[0], "Ljava/lang/String;") : nullptr;
        if (imei == nullptr) {
            env->ExceptionClear();
            JLOGE("%s: m_szDevIMEI failed %d", kFn, __LINE__);
            env->DeleteLocalRef(obj);
            return;
        }
        jniappadaptorGetUstring(env, imei, obj, &record[0]);
        if (record[0] == nullptr) {
            JLOGE("%s: Device ID NULL, Retrieve again %d", kFn, __LINE__);
            // AllocObject creates the instance without running a constructor; it serves only as a
            // receiver for getDeviceId.
            jobject fresh = env->AllocObject(adaptor);
            if (fresh == nullptr) {
                env->ExceptionClear();
                JLOGE("%s: Object creation Error", kFn);
            } else {
                jmethodID get = env->GetMethodID(adaptor, "getDeviceId", "()V");
                if (get == nullptr) {
                    env->ExceptionClear();
                    JLOGE("%s: getDeviceId MID Retrival Failed, Setting default IMEI value", kFn);
                } else {
                    env->CallVoidMethod(fresh, get);
                    clearException(env);
                    // getDeviceId returns nothing, so its effect is looked for in the same
                    // m_DevInfo object as before.
                    jniappadaptorGetUstring(env, imei, obj, &record[0]);
                }
                env->DeleteLocalRef(fresh);
            }
            // One test covers each way the second attempt can fail: no object, no method, or an id
            // that is still null.
            if (record[0] == nullptr)
                record[0] = fallbackImei();
        }
    }
    // For device info, a filled slot 0 is skipped here, so reading goes on with the manufacturer.
    readSlots(env, cls, obj, info ? kInfo : kDetail, slots, record);
    env->DeleteLocalRef(obj);
}
