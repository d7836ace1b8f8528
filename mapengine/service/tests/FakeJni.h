// A JNI environment without a JVM, for the natives' allocation-failure
// tests: Bundles, strings and arrays are plain objects of the test, made and
// kept with allocation-failure counting paused, so that only the engine's own
// allocations are counted. No JavaVM is offered, so nothing calls up into
// Java. Single-threaded.
#ifndef ZMENGINE_TESTS_FAKEJNI_H
#define ZMENGINE_TESTS_FAKEJNI_H

#include <jni.h>

#include <string>

namespace zmtest {

class FakeJni {
public:
    FakeJni();
    ~FakeJni();
    FakeJni(const FakeJni&) = delete;
    FakeJni& operator=(const FakeJni&) = delete;

    JNIEnv* env() { return &m_env; }

    // A new empty Bundle; a Java string.
    jobject NewBundle();
    jstring NewString(const char* utf8);
    void PutInt(jobject bundle, const char* key, int value);
    void PutString(jobject bundle, const char* key, const char* utf8);

    // Everything a Bundle holds, nested Bundles and arrays included, as text
    // ("" for null).
    static std::string Dump(jobject o);
    // Frees every object made so far.
    void Reset();

private:
    JNINativeInterface_ m_table;
    JNIEnv m_env;
};

}  // namespace zmtest

#endif
