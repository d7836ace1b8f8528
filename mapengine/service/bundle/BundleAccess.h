#ifndef ZMENGINE_BUNDLEACCESS_H
#define ZMENGINE_BUNDLEACCESS_H

// Reads and writes of one Java Bundle through the cached method ids. Every
// call deletes the local references it makes, so that a loop over a long
// list never fills the JVM's local-reference table; a pending Java exception
// is cleared and the call counts as failed.
#include <jni.h>

#include <functional>
#include <vector>

#include "BridgeState.h"

namespace zmengine {

class BundleIO {
public:
    BundleIO(JNIEnv* env, jobject bundle) : m_env(env), m_bundle(bundle) {}
    JNIEnv* env() const { return m_env; }
    jobject bundle() const { return m_bundle; }

    // A missing key reads as the Bundle's default (0, empty).
    int GetInt(const char* key) const;
    // False when the key holds no string.
    bool GetString(const char* key, CVString& out) const;
    // The byte array into a zero-filled buffer of `limit` bytes, copied only
    // when its length is at least 1 and below the limit; the length copied,
    // else 0 (the buffer stays empty).
    int GetBytes(const char* key, char* buffer, int limit) const;

    void PutInt(const char* key, int value) const;
    // Code page 0 text as a Java string.
    void PutText(const char* key, const char* gbk) const;
    // Engine text (UTF-16) as a Java string.
    void PutUnits(const char* key, const CVString& text) const;
    void PutTexts(const char* key, int count, const std::function<const char*(int)>& textAt) const;
    void PutInts(const char* key, const std::vector<int>& values) const;
    void PutBundle(const char* key, jobjectArray bundles) const;

private:
    bool Ok() const;

    JNIEnv* m_env;
    jobject m_bundle;
};

// A Parcelable array of Bundles filled one at a time; elements not set stay
// null. Set takes over (deletes) the element's local reference.
class BundleList {
public:
    BundleList(JNIEnv* env, int count);
    ~BundleList();
    BundleList(const BundleList&) = delete;
    BundleList& operator=(const BundleList&) = delete;
    bool Ok() const { return m_array != nullptr; }
    void Set(int index, jobject bundle);
    void Put(const BundleIO& io, const char* key) const { io.PutBundle(key, m_array); }

private:
    JNIEnv* m_env;
    jobjectArray m_array;
};

// A new Bundle of the cached class, or null (with no exception pending).
jobject NewBundle(JNIEnv* env);
// Code page 0 text as a Java string (a local reference), or null.
jstring GbkToJava(JNIEnv* env, const char* gbk);

}  // namespace zmengine

#endif
