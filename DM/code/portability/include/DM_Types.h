/* Basic types of the device-management client: statuses, text units and
 * the "to the terminator" length. */
#ifndef DM_TYPES_H
#define DM_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DM_BEGIN_DECLS extern "C" {
#define DM_END_DECLS }
#else
#define DM_BEGIN_DECLS
#define DM_END_DECLS
#endif

/* Every operation returns one of these: 0 for success (see PLang_Status.h). */
typedef uint32_t DM_Status;

/* One byte of ASCII or UTF-8 text, and one UTF-16 unit in host (little-endian) order. */
typedef char PLang_Char;
typedef uint16_t PLang_UChar;
typedef PLang_Char *PLang_String;
typedef PLang_UChar *PLang_UString;

/* A length of all ones means "up to the terminator". */
#define PLANG_TO_END ((uint32_t)0xFFFFFFFFu)

#endif
