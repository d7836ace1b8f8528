/*
 * Moves values between C++ and one Java Bundle over JNI. A read or write first checks that the
 * environment, the bundle and the cached method id are there, then wraps the key in a short-lived
 * Java string, calls the Bundle method and clears what it threw. Failure therefore shows only as a
 * default value or a missing key, and no exception is left pending for the next JNI call. Lists of
 * bundles are gathered in a Parcelable array first and put under their key as a whole.
 */
#include "BundleAccess.h"

#include <cstring>

#include "VCMMap.h"

namespace zmengine {

namespace {

// Tells whether the last JNI call threw, and drops the exception. It has to run before the next
// ordinary JNI call, since most of them must not be made while an exception is pending.
bool Cleared(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// A key as a Java string for the length of one call.
class Key {
public:
    // When the string cannot be made the exception is cleared here and get() gives null, so
    // callers test get() before passing the key on.
    Key(JNIEnv* env, const char* key) : m_env(env), m_key(env->NewStringUTF(key)) { Cleared(env); }
    ~Key() {
        if (m_key) m_env->DeleteLocalRef(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    jstring get() const { return m_key; }

private:
    JNIEnv* m_env;
    jstring m_key;
};

jmethodID M(EBundleMethod m) { return g_BundleMethods[m]; }

void DeleteLocal(JNIEnv* env, jobject o) {
    if (o) env->DeleteLocalRef(o);
}

}  // namespace

bool BundleIO::Ok() const { return m_env && m_bundle; }

int BundleIO::GetInt(const char* key) const {
    if (!Ok() || !M(Bundle_getIntFunc)) return 0;
    Key k(m_env, key);
    if (!k.get()) return 0;
    const jint v = m_env->CallIntMethod(m_bundle, M(Bundle_getIntFunc), k.get());
    return Cleared(m_env) ? 0 : v;
}

bool BundleIO::GetString(const char* key, CVString& out) const {
    // Emptied before any check, so a failed read never leaves the caller's old text in place.
    out.Empty();
    if (!Ok() || !M(Bundle_getStringFunc)) return false;
    Key k(m_env, key);
    if (!k.get()) return false;
    jstring v = static_cast<jstring>(m_env->CallObjectMethod(m_bundle, M(Bundle_getStringFunc), k.get()));
    if (Cleared(m_env) || !v) return false;
    const jsize n = m_env->GetStringLength(v);
    // An empty Java string needs no buffer: out stays empty and the result is still true, which
    // sets it apart from a missing key.
    unsigned short* units = n > 0 ? out.GetBufferSetLength(n) : nullptr;
    if (units) m_env->GetStringRegion(v, 0, n, reinterpret_cast<jchar*>(units));
    m_env->DeleteLocalRef(v);
    return true;
}

int BundleIO::GetBytes(const char* key, char* buffer, int limit) const {
    std::memset(buffer, 0, static_cast<size_t>(limit));
    if (!Ok() || !M(Bundle_getByteArrayFunc)) return 0;
    Key k(m_env, key);
    if (!k.get()) return 0;
    jbyteArray v = static_cast<jbyteArray>(m_env->CallObjectMethod(m_bundle, M(Bundle_getByteArrayFunc), k.get()));
    if (Cleared(m_env) || !v) return 0;
    const jsize n = m_env->GetArrayLength(v);
    int copied = 0;
    // Staying below the limit keeps at least one zero after the data, so the buffer can be read as
    // a C string. With a limit of 33, 32 bytes are copied whole, while 33 bytes are not cut short
    // but left out.
    if (n >= 1 && n < limit) {
        m_env->GetByteArrayRegion(v, 0, n, reinterpret_cast<jbyte*>(buffer));
        copied = n;
    }
    m_env->DeleteLocalRef(v);
    return copied;
}

void BundleIO::PutInt(const char* key, int value) const {
    if (!Ok() || !M(Bundle_putIntFunc)) return;
    Key k(m_env, key);
    if (!k.get()) return;
    m_env->CallVoidMethod(m_bundle, M(Bundle_putIntFunc), k.get(), jint(value));
    Cleared(m_env);
}

void BundleIO::PutText(const char* key, const char* gbk) const {
    if (!Ok() || !M(Bundle_putStringFunc)) return;
    Key k(m_env, key);
    jstring v = GbkToJava(m_env, gbk);
    if (k.get() && v) m_env->CallVoidMethod(m_bundle, M(Bundle_putStringFunc), k.get(), v);
    Cleared(m_env);
    DeleteLocal(m_env, v);
}

void BundleIO::PutUnits(const char* key, const CVString& text) const {
    if (!Ok() || !M(Bundle_putStringFunc)) return;
    Key k(m_env, key);
    static const jchar kEmpty = 0;
    const unsigned short* units = text;
    // NewString gets a valid pointer even for length 0, hence the one static unit in place of an
    // empty text's buffer.
    jstring v = m_env->NewString(text.IsEmpty() ? &kEmpty : reinterpret_cast<const jchar*>(units), text.GetLength());
    if (!Cleared(m_env) && k.get() && v) m_env->CallVoidMethod(m_bundle, M(Bundle_putStringFunc), k.get(), v);
    Cleared(m_env);
    DeleteLocal(m_env, v);
}

void BundleIO::PutTexts(const char* key, int count, const std::function<const char*(int)>& textAt) const {
    if (!Ok() || !M(Bundle_putStringArrayFunc) || count < 0) return;
    jclass str = m_env->FindClass("java/lang/String");
    jobjectArray a = str ? m_env->NewObjectArray(count, str, nullptr) : nullptr;
    DeleteLocal(m_env, str);
    if (Cleared(m_env) || !a) return;
    for (int i = 0; i < count; ++i) {
        jstring s = GbkToJava(m_env, textAt(i));
        if (s) m_env->SetObjectArrayElement(a, i, s);
        DeleteLocal(m_env, s);
        // A throw ends the filling, but the array is still put, with null in the places not
        // reached.
        if (Cleared(m_env)) break;
    }
    Key k(m_env, key);
    if (k.get()) m_env->CallVoidMethod(m_bundle, M(Bundle_putStringArrayFunc), k.get(), a);
    Cleared(m_env);
    m_env->DeleteLocalRef(a);
}

void BundleIO::PutInts(const char* key, const std::vector<int>& values) const {
    if (!Ok() || !M(Bundle_putIntArrayFunc)) return;
    const jsize n = static_cast<jsize>(values.size());
    jintArray a = m_env->NewIntArray(n);
    if (Cleared(m_env) || !a) return;
    // An empty list skips the copy and still puts an array of length 0.
    if (n > 0) m_env->SetIntArrayRegion(a, 0, n, reinterpret_cast<const jint*>(values.data()));
    Key k(m_env, key);
    if (k.get()) m_env->CallVoidMethod(m_bundle, M(Bundle_putIntArrayFunc), k.get(), a);
    Cleared(m_env);
    m_env->DeleteLocalRef(a);
}

void BundleIO::PutBundle(const char* key, jobjectArray bundles) const {
    if (!Ok() || !bundles || !M(Bundle_putParcelableArrayFunc)) return;
    Key k(m_env, key);
    if (k.get()) m_env->CallVoidMethod(m_bundle, M(Bundle_putParcelableArrayFunc), k.get(), bundles);
    Cleared(m_env);
}

BundleList::BundleList(JNIEnv* env, int count) : m_env(env), m_array(nullptr) {
    if (count < 0) return;
    jclass parcelable = env->FindClass("android/os/Parcelable");
    if (!Cleared(env) && parcelable) m_array = env->NewObjectArray(count, parcelable, nullptr);
    Cleared(env);
    DeleteLocal(env, parcelable);
}

BundleList::~BundleList() { DeleteLocal(m_env, m_array); }

// The reference is deleted even when nothing was stored, so the caller must not use the bundle
// afterwards. An index outside the array makes JNI throw, which is cleared here and leaves the
// array as it was.
void BundleList::Set(int index, jobject bundle) {
    if (m_array && bundle) m_env->SetObjectArrayElement(m_array, index, bundle);
    Cleared(m_env);
    DeleteLocal(m_env, bundle);
}

jobject NewBundle(JNIEnv* env) {
    jmethodID init = M(Bundle_BundleFunc);
    if (!env || !g_BundleObject || !init) return nullptr;
    // The class comes from the kept Bundle object, so no lookup by name is needed.
    jclass cls = env->GetObjectClass(g_BundleObject);
    jobject b = cls ? env->NewObject(cls, init) : nullptr;
    DeleteLocal(env, cls);
    if (Cleared(env)) {
        DeleteLocal(env, b);
        return nullptr;
    }
    return b;
}

// Converts in two passes: the first call, without a buffer, gives the number of UTF-16 units, the
// second fills them. Null, empty or unconvertible text becomes an empty Java string; null comes
// back only when Java fails to make one.
jstring GbkToJava(JNIEnv* env, const char* gbk) {
    const int len = gbk ? static_cast<int>(std::strlen(gbk)) : 0;
    std::vector<unsigned short> units;
    if (len > 0) {
        const int n = VUtil_MultiByteToWideChar(0, gbk, len, nullptr, 0);
        if (n > 0) {
            units.resize(static_cast<size_t>(n));
            VUtil_MultiByteToWideChar(0, gbk, len, units.data(), n);
        }
    }
    static const jchar kEmpty = 0;
    jstring s = env->NewString(units.empty() ? &kEmpty : reinterpret_cast<const jchar*>(units.data()),
                               static_cast<jsize>(units.size()));
    if (Cleared(env)) return nullptr;
    return s;
}

}  // namespace zmengine
