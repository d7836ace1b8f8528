// State and helpers shared by the adaptor's files.
#pragma once
#include <jni.h>

#include <android/log.h>

#include "DM_Types.h"
#include "PDS_DMProfile.h"

#define JNI_TAG "JNIAPPADAPTOR-CPP"
#define JNIPLUGIN_TAG "JNIPLUGIN-CPP"
#define JLOGI(...) __android_log_print(ANDROID_LOG_INFO, JNI_TAG, __VA_ARGS__)
#define JLOGE(...) __android_log_print(ANDROID_LOG_ERROR, JNI_TAG, __VA_ARGS__)
#define PLOGI(...) __android_log_print(ANDROID_LOG_INFO, JNIPLUGIN_TAG, __VA_ARGS__)
#define PLOGE(...) __android_log_print(ANDROID_LOG_ERROR, JNIPLUGIN_TAG, __VA_ARGS__)

// The entry points the VM reaches: JNI_OnLoad and the registered natives.
#define JNI_NATIVE __attribute__((visibility("default")))

namespace jniadaptor {

// The fifteen classes of the class cache, in the order they are looked up.
enum CachedClass {
    kDMAllProfiles,
    kDMProfileInfo,
    kDownloadStatusEvt,
    kDMSessionIndEvt,
    kFotaPendingReq,
    kJniAppAdaptor,
    kExecConfirmInfo,
    kDMDevInfo,
    kDMDevDetail,
    kDMDeviceStatus,
    kCanStartReqType,
    kFotaUpdateStatus,
    kSANIndEvt,
    kStartSessionIndEvt,
    kDMAlertEvtInfo,
    kCachedClasses
};

// Written at load (on the loading thread, before any native can run) and
// read-only afterwards.
struct ClassCache {
    jclass cls[kCachedClasses];
    jmethodID downloadStatusCtor;
    jfieldID evtId;   // JniAppAdaptor.m_iEvtID
    jfieldID errCode; // JniAppAdaptor.m_iErrCode (kept only)
};
extern ClassCache g_cache;

// The DM thread's side: written by the DM thread at its start and end while
// no callback can run, read only on the DM thread.
extern JNIEnv *g_pJNIEnv;
extern jmethodID g_MID_JniAdaptor_CallBack_DMThread;
// Written by classInitDMNative before the DM thread exists.
extern jmethodID g_MID_JniAdaptor_CallBack_AppContext;
// The adaptor object: set by createDMThread before the thread starts,
// deleted by the DM thread as it ends.
extern jobject g_jObject;

int jniappadaptor_Init(JNIEnv *env);
int jniappadaptor_PluginInit(JNIEnv *env);
// On the DM thread once dm_task has returned.
void jniappadaptor_pluginDMThreadEnd();
int register_com_quenor_android_dmclient_jniadaptor_JniAppAdaptor(JNIEnv *env);
int register_com_quenor_android_dmclient_plugin_JniAppAdaptor(JNIEnv *env);

// Strings. Java strings cross as UTF-16 both ways, so characters outside
// the BMP pass intact; 8-bit strings of the core are UTF-8.
int jniappadaptorGetUstring(JNIEnv *env, jfieldID field, jobject obj, PLang_UChar **out);
int jniappadaptor_getString(JNIEnv *env, jfieldID field, jobject obj, char **out);
jstring jniappadaptor_getjString(const PLang_UChar *s);
jstring newJString(JNIEnv *env, const PLang_UChar *s);
jstring newJStringUtf8(JNIEnv *env, const char *s);
PLang_UChar *copyUnits(const jchar *units, jsize n);
// A new UTF-8 copy of a Java string (null for null or when out of memory).
char *utf8Of(JNIEnv *env, jstring s, bool *failed);

// Sets a field by name on an object of class cls; false (logged) when the
// field is missing.
bool setIntField(JNIEnv *env, jclass cls, jobject obj, const char *name, jint v);
bool setBoolField(JNIEnv *env, jclass cls, jobject obj, const char *name, bool v);
bool setLongField(JNIEnv *env, jclass cls, jobject obj, const char *name, jlong v);
// Stores the string (deleting its local reference); a null string is stored
// as null.
bool setStringField(JNIEnv *env, jclass cls, jobject obj, const char *name, jstring v);
// A new object of a cached class through its no-argument constructor.
jobject newObjectOf(JNIEnv *env, jclass cls, const char *what);

// Clears a pending Java exception (a callback that threw), so the DM thread
// can go on with JNI calls.
void clearException(JNIEnv *env);

// Profile and alert conversions.
// (The app-form profile and the user alert are passed untyped: their two
// headers cannot meet in one file.)
jobject jniappadaptor_GetProfileObject(const PDS_DMProfileInfo *info);
jobjectArray jniappadaptor_GetAllProfileArrObj(PDS_DMProfileInfo **infos, int count);
jobject jniappadaptor_GetProfileObj(const void *pstProfile);
jobject jniappadaptor_GetDMAlertEvtInfoObj(const void *userAlert);
// Fills a zeroed record from an EditedProfileInfo; false when the object
// cannot be read.
bool jniappadaptor_fillProfileInfo(JNIEnv *env, jobject profile, jint profileId, PDS_DMProfileInfo *info);

// The environment of the dispatch running on this thread: the Java
// thread's own for an event raised there, else the DM thread's.
JNIEnv *dispatchEnv();
// Sets this thread's dispatch environment; returns the one it replaces.
JNIEnv *setDispatchEnv(JNIEnv *env);

} // namespace jniadaptor
