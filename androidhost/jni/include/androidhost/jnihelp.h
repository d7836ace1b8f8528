#ifndef ANDROIDHOST_JNIHELP_H
#define ANDROIDHOST_JNIHELP_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers natives on a class: 0 on success, -1 when the class is not
 * found or RegisterNatives fails (the reason goes to the log with tag
 * "JNIHelp" and any pending Java exception is cleared). */
int jniRegisterNativeMethods(JNIEnv* env, const char* className,
                             const JNINativeMethod* methods, int numMethods);

#ifdef __cplusplus
}

namespace android {

/* The part of the platform runtime that libraries loaded into an app use:
 * native registration and the process's Java VM. On a host the VM is the
 * one that loaded us; it is noted at the first registration. */
class AndroidRuntime {
public:
    static int registerNativeMethods(JNIEnv* env, const char* className,
                                     const JNINativeMethod* methods, int numMethods);
    static JavaVM* getJavaVM() { return mJavaVM; }
    static JavaVM* mJavaVM;
};

}  // namespace android
#endif

#endif
