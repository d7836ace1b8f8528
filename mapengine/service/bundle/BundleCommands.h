#ifndef ZMENGINE_BUNDLECOMMANDS_H
#define ZMENGINE_BUNDLECOMMANDS_H

// The commands Java sends in a Bundle ("act", "opt" and their keys) and the
// Bundles it fetches for stored results.
#include <jni.h>

namespace zmengine {

enum EN_BUNDLE_ACTION {
    BUNDLE_MAP = 1001,
    BUNDLE_POI_SEARCH = 11010203,
    BUNDLE_ROUTE_SEARCH = 11020203,
    BUNDLE_POI_RESULT = 11010204,
    BUNDLE_ROUTE_RESULT = 11020204,
};

jint sendBundle(JNIEnv* env, jobject bundle);
// A new local Bundle, or null.
jobject getNewBundle(JNIEnv* env, jint type, jint resultType, jint index);

int MapAction(JNIEnv* env, jobject bundle, int act, int opt);
int PoiSearchAction(JNIEnv* env, jobject bundle, int act, int opt);
int NavSearchAction(JNIEnv* env, jobject bundle, int act, int opt);
int UtilAction(JNIEnv* env, jobject bundle, int act, int opt);
int OfflineAction(JNIEnv* env, jobject bundle, int act, int opt);

}  // namespace zmengine

#endif
