/* The thin byte-string, UTF-16 and conversion helpers used by the download
 * code and the Java-side package adaptors, with their own UTF-8 codec
 * (5- and 6-byte forms read, surrogates kept as single units, code points
 * above 0xFFFF ending a decode), and the two switches of the embedding
 * application. */
#ifndef TLANG_H
#define TLANG_H

#include <stdarg.h>

#include "DM_Types.h"

DM_BEGIN_DECLS

#define TLANG_E_MALFORMED 21

/* Switches; nothing in the client sets them. While the first is on, the
 * charset layer's UTF-8 conversions take the single byte 0xFD as U+00FD. */
extern int32_t g_bIgnoreInvalidChar;
extern int32_t g_bIgnoreAllInvalidChar;
__attribute__((visibility("default"))) void set_utf8_ignore_certain_invalid_char(int32_t flag);
__attribute__((visibility("default"))) void set_utf8_ignore_all_invalid_char(int32_t flag);
int32_t TLang_ignoreCertainInvalidChar(void);

int32_t _utf8_to_ucs4(uint32_t *codePoint, const uint8_t *bytes, uint32_t available);
int32_t _ucs4_to_utf8(uint8_t *bytes, uint32_t codePoint);
DM_Status TLang_UString_getBytes(const PLang_UChar *s, uint32_t length, uint32_t charset, PLang_Char **bytes,
                                 uint32_t *count);
DM_Status TLang_UString_createUStringFromCharset(const PLang_Char *s, uint32_t length, uint32_t charset,
                                                 PLang_UChar **out, uint32_t *count);

uint32_t TLang_strlen(const char *s);
char *TLang_strcpy(char *dest, const char *src);
char *TLang_strcat(char *dest, const char *src);
int32_t TLang_strcmp(const char *a, const char *b);
void *TLang_memcpy(void *dest, const void *src, uint32_t n);
char *TLang_strdup(const char *s);
char *TLang_strupr(char *s);
char *TLang_strlwr(char *s);
int32_t TLang_toupper(int32_t c);
int32_t TLang_tolower(int32_t c);
int32_t TLang_strncmp(const char *a, const char *b, uint32_t n);
int32_t TLang_strnicmp(const char *a, const char *b, uint32_t n);
int32_t TLang_stricmp(const char *a, const char *b);
/* Writes at most n bytes: zero-filled up to byte n - 1 when the source is
 * shorter, unterminated when it is not. */
char *TLang_strncpy(char *dest, const char *src, uint32_t n);
char *TLang_strncat(char *dest, const char *src, uint32_t n);
char *TLang_strchr(const char *s, int32_t c);
char *TLang_strrchr(const char *s, int32_t c);
char *TLang_strstr(const char *haystack, const char *needle);
int32_t TLang_indexofChar(const char *s, int32_t c);
int32_t TLang_atoi(const char *s);
int32_t TLang_vsprintf(char *buffer, const char *format, va_list args);

uint32_t TLang_wstrlen(const PLang_UChar *s);
PLang_UChar *TLang_wstrcpy(PLang_UChar *dest, const PLang_UChar *src);
int32_t TLang_wStringEquals(const PLang_UChar *a, const PLang_UChar *b);
int32_t TLang_indexOfwChar(const PLang_UChar *s, int32_t start, PLang_UChar unit, int32_t *index);
int32_t TLang_wSubstring(const PLang_UChar *s, int32_t first, int32_t last, PLang_UChar **result, int32_t *length);

DM_END_DECLS

#endif
