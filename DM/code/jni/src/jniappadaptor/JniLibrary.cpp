// libdmtalvo.so: the adaptor's archive brings the library entry and,
// through it, the whole client. This reference keeps JNI_OnLoad's object.
#include <jni.h>

extern "C" jint JNI_OnLoad(JavaVM *vm, void *reserved);
extern "C" __attribute__((used)) jint (*const g_dmtalvoEntry)(JavaVM *, void *) = JNI_OnLoad;
