/*
 * Maps the ALOG macros to __android_log_print, one priority per macro; a source file picks its own
 * LOG_TAG and LOG_NDEBUG by defining them before the include.
 */
#ifndef ANDROIDHOST_UTILS_LOG_H
#define ANDROIDHOST_UTILS_LOG_H

// Log macros over the Android log, with the file's LOG_TAG.
#include <android/log.h>

#ifndef LOG_TAG
#define LOG_TAG NULL
#endif

#ifndef LOG_NDEBUG
#define LOG_NDEBUG 1
#endif

#if LOG_NDEBUG
// The arguments vanish in this form and are not evaluated, so a call must not rely on their side
// effects.
#define ALOGV(...) ((void)0)
#else
#define ALOGV(...) ((void)__android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__))
#endif
#define ALOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__))
#define ALOGI(...) ((void)__android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__))
#define ALOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__))
#define ALOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__))

#endif
