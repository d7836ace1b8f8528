// A small library that a JVM loads to prove the registration path: its
// JNI_OnLoad registers natives through the platform helper, one native calls
// back into Java.
#include <androidhost/jnihelp.h>

namespace {

const char kClass[] = "androidhost/test/JniProbe";

jint nativeAdd(JNIEnv*, jclass, jint a, jint b) { return a + b; }

// Calls the static Java method onNative(String) and returns what it returned.
jint nativeCallBack(JNIEnv* env, jclass clazz, jstring message) {
    jmethodID cb = env->GetStaticMethodID(clazz, "onNative", "(Ljava/lang/String;)I");
    if (cb == nullptr) {
        return -1;
    }
    return env->CallStaticIntMethod(clazz, cb, message);
}

jint registerOnMissingClass(JNIEnv* env, jclass) {
    static const JNINativeMethod m[] = {
        {const_cast<char*>("x"), const_cast<char*>("()V"), reinterpret_cast<void*>(nativeAdd)}};
    return jniRegisterNativeMethods(env, "androidhost/test/NoSuchClass", m, 1);
}

jboolean runtimeKnowsVm(JNIEnv* env, jclass) {
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    return android::AndroidRuntime::getJavaVM() == vm ? JNI_TRUE : JNI_FALSE;
}

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("nativeAdd"), const_cast<char*>("(II)I"),
     reinterpret_cast<void*>(nativeAdd)},
    {const_cast<char*>("nativeCallBack"), const_cast<char*>("(Ljava/lang/String;)I"),
     reinterpret_cast<void*>(nativeCallBack)},
    {const_cast<char*>("registerOnMissingClass"), const_cast<char*>("()I"),
     reinterpret_cast<void*>(registerOnMissingClass)},
    {const_cast<char*>("runtimeKnowsVm"), const_cast<char*>("()Z"),
     reinterpret_cast<void*>(runtimeKnowsVm)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        return -1;
    }
    if (android::AndroidRuntime::registerNativeMethods(
            env, kClass, kMethods, sizeof kMethods / sizeof kMethods[0]) < 0) {
        return -1;
    }
    return JNI_VERSION_1_4;
}
