/*
 * Binds native methods to a Java class by name and remembers the process's VM on the way. The
 * class method notes the VM, then passes its arguments on to the C function, which does the
 * checking, lookup and logging. Calling the C function directly leaves mJavaVM untouched.
 */
#include <androidhost/jnihelp.h>

#include <android/log.h>

namespace android {
JavaVM* AndroidRuntime::mJavaVM = nullptr;

int AndroidRuntime::registerNativeMethods(JNIEnv* env, const char* className,
                                          const JNINativeMethod* methods, int numMethods) {
    // Kept from the first successful GetJavaVM on, even if the registration below then fails.
    if (env != nullptr && mJavaVM == nullptr) {
        JavaVM* vm = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK) {
            mJavaVM = vm;
        }
    }
    return jniRegisterNativeMethods(env, className, methods, numMethods);
}
}  // namespace android

extern "C" int jniRegisterNativeMethods(JNIEnv* env, const char* className,
                                        const JNINativeMethod* methods, int numMethods) {
    static const char kTag[] = "JNIHelp";
    if (env == nullptr || className == nullptr || (methods == nullptr && numMethods > 0) ||
        numMethods < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Bad arguments registering natives");
        return -1;
    }
    __android_log_print(ANDROID_LOG_VERBOSE, kTag, "Registering %s natives", className);
    jclass clazz = env->FindClass(className);
    if (clazz == nullptr) {
        // A failed FindClass leaves a Java exception pending, which would otherwise surface once
        // control returns to Java.
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Native registration unable to find class '%s'", className);
        return -1;
    }
    int result = 0;
    if (env->RegisterNatives(clazz, methods, numMethods) < 0) {
        env->ExceptionClear();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "RegisterNatives failed for '%s'", className);
        result = -1;
    }
    // Reached on success and failure alike, so the local reference does not pile up over repeated
    // registrations.
    env->DeleteLocalRef(clazz);
    return result;
}
