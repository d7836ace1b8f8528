/* Visibility of the library's C entry points. Everything is hidden by the
 * build; only what the audio host calls (svk_main and the stage operations)
 * carries SVK_EXPORT. */
#ifndef SVK_EXPORT_H
#define SVK_EXPORT_H

#if defined(__GNUC__)
#define SVK_EXPORT __attribute__((visibility("default")))
#else
#define SVK_EXPORT
#endif

#ifdef __cplusplus
#define SVK_EXTERN_C_BEGIN extern "C" {
#define SVK_EXTERN_C_END }
#else
#define SVK_EXTERN_C_BEGIN
#define SVK_EXTERN_C_END
#endif

#endif
