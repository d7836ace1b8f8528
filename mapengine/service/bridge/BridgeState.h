#ifndef ZMENGINE_BRIDGESTATE_H
#define ZMENGINE_BRIDGESTATE_H

#include <jni.h>

#include "SdkBridge.h"

namespace zmengine {

class CZorvanMapsSDKUI {
public:
    CZorvanMapsSDKUI() : m_pAppMan(nullptr) {}
    int Init();
    // Also after an Init that failed part way.
    void UnInit();
    int start(const char* a, const char* b);
    int stop();
    int SetCacheDirectory(const unsigned short* path);

    CSDKAppMan* m_pAppMan;

private:
    void UnInitAppMan();
};

// The Bundle method cache, in lookup order.
enum EBundleMethod {
    Bundle_BundleFunc,
    Bundle_getIntFunc,
    Bundle_getFloatFunc,
    Bundle_putIntFunc,
    Bundle_putFloatFunc,
    Bundle_getDoubleFunc,
    Bundle_putDoubleFunc,
    Bundle_getStringFunc,
    Bundle_putStringFunc,
    Bundle_getStringArrayFunc,
    Bundle_putStringArrayFunc,
    Bundle_putByteArrayFunc,
    Bundle_getByteArrayFunc,
    Bundle_putIntArrayFunc,
    Bundle_putFloatArrayFunc,
    Bundle_putDoubleArrayFunc,
    Bundle_putParcelableArrayFunc,
    Bundle_clearFunc,
    Bundle_MethodCount
};

extern jobject g_BundleObject;
extern jmethodID g_BundleMethods[Bundle_MethodCount];
extern CZorvanMapsSDKUI* g_pSDK;
extern jshortArray g_jArr;
extern int g_nSizeZorvanMap;
extern int g_nbyteZorvanMap;
extern int sWindowWidth;
extern int sWindowHeight;
extern CVString g_strProxyName;

// Keeps the Mj object; replacing it releases the old reference, releasing it
// waits until no callback still uses it.
void KeepJavaObject(JNIEnv* env, jobject mj);
void ReleaseJavaObject(JNIEnv* env);

int initClass(JNIEnv* env, jobject bundle, jobject* outRef, jclass* outClass);
jint BundleCacheInit(JNIEnv* env, jobject bundle, jint flag);
void ReleaseBundleCache(JNIEnv* env);

int InitMapControlCC(int width, int height);
int UninitOfflineCC();

}  // namespace zmengine

#endif
