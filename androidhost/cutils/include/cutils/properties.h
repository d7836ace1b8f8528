#ifndef ANDROIDHOST_CUTILS_PROPERTIES_H
#define ANDROIDHOST_CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

/* Reads a system property into value (at least PROPERTY_VALUE_MAX bytes).
 * Answers the value's length; a property that is not set gives the default
 * (or "" when default_value is NULL). Values are cut to PROPERTY_VALUE_MAX - 1
 * bytes.
 *
 * Properties come from a key=value file: the one named by the environment
 * variable ANDROIDHOST_PROPERTIES, else the built-in "/system/build.prop"
 * under the device-path mapping. Lines starting with '#' are comments; when a
 * key appears twice the last line wins. */
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif

#endif
