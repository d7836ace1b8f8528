/* NUL-terminated byte strings (ASCII or UTF-8), the byte-character helpers
 * and the printf-style formatter.
 *
 * Lengths are byte counts; PLANG_TO_END means up to the terminator. An out
 * argument that holds null asks the callee to allocate (zero-filled and
 * terminated; free with PLang_String_destoryString); a given buffer must be
 * large enough, and an operation given an explicit length then writes no
 * terminator. */
#ifndef PLANG_STRING_H
#define PLANG_STRING_H

#include <stdarg.h>

#include "DM_Types.h"

DM_BEGIN_DECLS

DM_Status PLang_String_length(const PLang_Char *s, uint32_t *len);
DM_Status PLang_String_createString(const PLang_Char *s, uint32_t n, PLang_Char **out);
DM_Status PLang_String_copy(const PLang_Char *s, uint32_t n, PLang_Char **out);
DM_Status PLang_String_safeCopy(const PLang_Char *s, uint32_t n, PLang_Char **out);
DM_Status PLang_String_destoryString(PLang_Char *s);
DM_Status PLang_String_append(PLang_Char *dst, uint32_t pos, const PLang_Char *src, uint32_t m);
DM_Status PLang_String_insert(PLang_Char **buf, uint32_t *len, uint32_t *capacity, uint32_t pos,
                              const PLang_Char *src, uint32_t m, uint32_t grow);
DM_Status PLang_String_substring(const PLang_Char *s, uint32_t begin, uint32_t end, PLang_Char **out,
                                 uint32_t *outLen);
int32_t PLang_String_compareTo(const PLang_Char *a, uint32_t n, const PLang_Char *b);
int32_t PLang_String_equals(const PLang_Char *a, uint32_t n, const PLang_Char *b, uint32_t m);
int32_t PLang_String_equalsIgnoreCase(const PLang_Char *a, uint32_t n, const PLang_Char *b, uint32_t m);
int32_t PLang_String_voidEquals(const void *a, const void *b);
DM_Status PLang_String_voidGetHashcode(const void *s, uint32_t *hash);
int32_t PLang_String_startsWith(const PLang_Char *s, uint32_t n, const PLang_Char *prefix, uint32_t m);
int32_t PLang_String_endsWith(const PLang_Char *s, uint32_t n, const PLang_Char *suffix, uint32_t m);
DM_Status PLang_String_indexOfChar(const PLang_Char *s, uint32_t n, uint32_t from, PLang_Char c, uint32_t *idx);
DM_Status PLang_String_lastIndexOfChar(const PLang_Char *s, uint32_t n, uint32_t from, PLang_Char c, uint32_t *idx);
DM_Status PLang_String_indexOf(const PLang_Char *s, uint32_t n, uint32_t from, const PLang_Char *sub, uint32_t m,
                               uint32_t *idx);
DM_Status PLang_String_lastIndexOf(const PLang_Char *s, uint32_t n, uint32_t from, const PLang_Char *sub, uint32_t m,
                                   uint32_t *idx);
DM_Status PLang_String_indexOfIgnoreCase(const PLang_Char *s, uint32_t n, uint32_t from, const PLang_Char *sub,
                                         uint32_t m, uint32_t *idx);
DM_Status PLang_String_replaceChar(PLang_Char *s, uint32_t n, PLang_Char oldChar, PLang_Char newChar);
DM_Status PLang_String_toLowerCase(const PLang_Char *s, uint32_t n, PLang_Char **out, uint32_t *outLen);
DM_Status PLang_String_toUpperCase(const PLang_Char *s, uint32_t n, PLang_Char **out, uint32_t *outLen);
DM_Status PLang_String_toFirstLetterUpperCase(const PLang_Char *s, uint32_t n, PLang_Char **out, uint32_t *outLen);
DM_Status PLang_String_removeWhiteSpaces(const PLang_Char *s, uint32_t n, PLang_Char **out);

/* Formatter: size counts the terminator (PLANG_TO_END: unbounded); *count
 * gets the characters written on 0 and on 107 (output full). */
DM_Status PLang_String_vprintf(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *format, va_list args);
DM_Status PLang_String_printf(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *format, ...);
/* As vprintf, but a null string argument gives 114, %S takes a UTF-16
 * string (written as UTF-8) and 'l' is a 64-bit length modifier. */
DM_Status PLang_String_vprintfSkipNull(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *format,
                                       va_list args);
DM_Status PLang_String_printfSkipNull(PLang_Char *out, uint32_t size, uint32_t *count, const PLang_Char *format, ...);

/* Byte characters: ASCII letters, digits of radix 2 to 16. */
int32_t PLang_Char_isLowerCase(PLang_Char c);
int32_t PLang_Char_isUpperCase(PLang_Char c);
int32_t PLang_Char_isAlpha(PLang_Char c);
int32_t PLang_Char_isDigit(PLang_Char c, uint32_t radix);
DM_Status PLang_Char_toLowerCase(PLang_Char c, PLang_Char *out);
DM_Status PLang_Char_toUpperCase(PLang_Char c, PLang_Char *out);
DM_Status PLang_Char_getDigit(PLang_Char c, uint32_t radix, uint32_t *value);
DM_Status PLang_Char_getChar(uint32_t value, uint32_t radix, PLang_Char *out);

DM_END_DECLS

#endif
